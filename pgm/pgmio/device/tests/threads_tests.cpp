// The device index and the record server used from several threads at once,
// as the chain debugger's and the engine's worker threads use them. Run under
// the sanitizers (and meaningful under ThreadSanitizer): a second build of the
// index or a second load of a device's records shows as a different list or
// record, a shared archive handle as another thread's handle.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

constexpr unsigned k_threads = 8;

// The name of a device of the shipped database that has programming records.
std::string device_with_records()
{
    for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list()) {
        const std::string& pcf = d->get_pcf();
        if (!pcf.empty() && pcf != "NONE" && PGM_PCF_CONTAINER::is_pcf_file_info_exists(pcf)) return d->get_name();
    }
    return std::string();
}

struct SEEN {
    const std::deque<const DIZ_IVOICE*>* list = nullptr;
    size_t n_devices = 0;
    const DIZ_IVOICE* device = nullptr;
    const PGMIO_PCF_FILE_INFO_LIST* records = nullptr;
    bool hidden = false;
    bool own_archive = false;  // the thread's archive open while it looked
};

}  // namespace

TEST(Threads, IndexAndRecordServerAreBuiltOnceFromManyThreads)
{
    PGM_TEST::EnvOverride devdb("BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR);
    PGM_TEST::reset_device_database();
    const size_t n_devices = DIZ_IVOICE_INDEX::get_device_list().size();
    const std::string name = device_with_records();
    ASSERT_FALSE(name.empty());
    const std::string pcf = DIZ_IVOICE_INDEX::lookup_device(name)->get_pcf();
    PGM_TEST::reset_device_database();

    std::vector<SEEN> seen(k_threads);
    std::barrier start(k_threads);
    std::atomic<unsigned> still_open{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            SEEN& mine = seen[t];
            start.arrive_and_wait();
            const auto& list = DIZ_IVOICE_INDEX::get_device_list();
            mine.list = &list;
            mine.n_devices = list.size();
            mine.device = DIZ_IVOICE_INDEX::lookup_device(name);
            if (mine.device) {
                mine.hidden = mine.device->is_hidden();
                mine.records = mine.device->get_pcf_info()->get_pcf_file_info(pcf);
            }
            // The server's own lookup, left open: each thread holds its own
            // archive until it ends the read.
            PGMIO_PCF_ENTRY* entry = nullptr;
            PGMIO_PCF_DATA_SERVER::get_pcf_file_info(pcf, &entry, false);
            PDB_ARCHIVE* archive = PGMIO_PCF_DATA_SERVER::s_pcf_db;
            ++still_open;
            start.arrive_and_wait();  // every thread has its archive open now
            mine.own_archive = archive != nullptr && PGMIO_PCF_DATA_SERVER::s_pcf_db == archive;
            PGMIO_PCF_DATA_SERVER::end_read();
            delete entry;
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(still_open.load(), k_threads);
    for (unsigned t = 0; t < k_threads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(seen[t].list, seen[0].list);
        EXPECT_EQ(seen[t].n_devices, n_devices);  // built once, not once per thread
        ASSERT_NE(seen[t].device, nullptr);
        EXPECT_EQ(seen[t].device, seen[0].device);
        EXPECT_EQ(seen[t].hidden, seen[0].hidden);
        EXPECT_NE(seen[t].records, nullptr);
        EXPECT_EQ(seen[t].records, seen[0].records);  // loaded once
        EXPECT_TRUE(seen[t].own_archive);
    }
    EXPECT_EQ(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);  // this thread opened none
    PGM_TEST::reset_device_database();
}
