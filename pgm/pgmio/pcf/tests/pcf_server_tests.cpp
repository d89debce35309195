// The programming-record server: archive first, the programming-record file
// as the fallback, write mode, and the failures that are reported instead of
// ending the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pcf_persist_fixture.h"
#include "pcfgen_text.h"
#include "pgm_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace PCF_PERSIST_TEST;
using PGM_TEST::EnvOverride;
using PGM_TEST::MessageCapture;

// A device database folder with a programmer folder, made the current one.
class PcfServer : public ::testing::Test {
protected:
    // The server finds its files through the environment variable, which points to the temporary
    // folder while the fixture lives.
    PcfServer() : m_devdb("BRENMOR_DEVDB_DIR", m_dir.path()) { fs::create_directories(m_dir.file("programmer")); }
    ~PcfServer() override
    {
        // The server keeps its mode and its open archive in static state shared by the tests.
        // Closing the archive and going back to read mode keeps a test that stopped early, perhaps
        // in write mode, from affecting the next one.
        PGMIO_PCF_DATA_SERVER::end_read();
        PGMIO_PCF_DATA_SERVER::begin_read();
    }

    std::string programmer(const std::string& name) const { return m_dir.file("programmer/" + name); }

    // A programming-record file holding one record of the given flags.
    void write_pcf(const std::string& name, std::uint16_t flags) const
    {
        std::vector<PCFGEN_RECORD> records(1);
        records[0].info = new PGMIO_PCF_FILE_INFO();
        records[0].info->set_flags(flags);
        // The field count and the field list are set separately and have to agree; here both stand
        // for one field.
        records[0].info->set_n_fields(1);
        records[0].info->set_pcf_field_list(
            new std::vector<PGMIO_PCF_FIELD*>{new PGMIO_PCF_FIELD(0, 0, 8, 1, 0, 0, 0)});
        std::string error;
        ASSERT_TRUE(PCFGEN_WRITER::write_file(records, programmer(name + ".pcf"), error)) << error;
        // The records hold raw pointers, so they have to be released explicitly once the file is
        // written.
        PCFGEN_TEXT::release(records);
    }

    // An archive holding the given records (taken over), written the way the
    // archive builder writes it.
    void write_archive(const std::string& name, PGMIO_PCF_FILE_INFO_LIST* list) const
    {
        // Write mode has to be on before the insert. The insert creates the entry, end_write
        // stores it, and the entry itself is left for the caller to delete.
        PGMIO_PCF_DATA_SERVER::begin_write();
        PGMIO_PCF_ENTRY* entry = nullptr;
        ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(name, list, &entry));
        EXPECT_TRUE(PGMIO_PCF_DATA_SERVER::end_write(entry));
        delete entry;
        // Back to read mode, as the lookups that follow expect it.
        PGMIO_PCF_DATA_SERVER::begin_read();
    }

    // Must stay declared before the override: members are built in this order, and the override
    // takes its path from this folder.
    PGM_TEST::TempDir m_dir;
    EnvOverride m_devdb;
};

TEST_F(PcfServer, ArchiveIsPreferredAndFoundByTheLowerCaseName)
{
    // Kept as a separate object because the archive takes over the list it is given; a copy goes
    // into the archive.
    std::unique_ptr<PGMIO_PCF_FILE_INFO> expected(make_full_record(4, nullptr));
    write_archive("dev_a", new PGMIO_PCF_FILE_INFO_LIST{new PGMIO_PCF_FILE_INFO(*expected)});
    // A decoy with other flags under the same name. If the lookup read the file instead of the
    // archive, the comparison below would fail.
    write_pcf("dev_a", 0x7777);
    EXPECT_TRUE(fs::exists(programmer("dev_a_pcf.ddb")));

    MessageCapture capture;
    // The name may come in upper case, lower case or with the file extension; all three must lead
    // to the same archive.
    for (const char* name : {"DEV_A", "dev_a", "Dev_A.pcf"}) {
        EXPECT_TRUE(PGM_PCF_CONTAINER::is_pcf_file_info_exists(name)) << name;
        PGM_PCF_CONTAINER container;
        PGMIO_PCF_FILE_INFO_LIST* list = container.get_pcf_file_info(name);
        ASSERT_NE(list, nullptr) << name;
        ASSERT_EQ(list->size(), 1u);
        expect_same_record(*list->front(), *expected, name);
        EXPECT_EQ(container.get_pcf_file_info(name), list);   // kept
        EXPECT_EQ(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);  // closed after the lookup
    }
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();
}

TEST_F(PcfServer, FileAloneIsRead)
{
    write_pcf("dev_b", 0x1234);
    MessageCapture capture;
    EXPECT_TRUE(PGM_PCF_CONTAINER::is_pcf_file_info_exists("DEV_B"));
    PGM_PCF_CONTAINER container;
    PGMIO_PCF_FILE_INFO_LIST* list = container.get_pcf_file_info("DEV_B");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->front()->get_flags(), 0x1234);
    // A missing archive is a normal case, so falling back to the file must not produce any
    // message.
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();
}

TEST_F(PcfServer, DamagedArchiveIsReportedAndTheFileIsRead)
{
    // With a record file only the damaged archive is reported. Without one the fallback fails too,
    // which makes two errors.
    struct CASE {
        const char* name;
        bool with_file;
        std::size_t errors;
    } cases[] = {{"dev_d", true, 1}, {"dev_e", false, 2}};
    for (const CASE& c : cases) {
        m_dir.write(std::string("programmer/") + c.name + "_pcf.ddb", "BPDB this is not an archive");
        if (c.with_file) write_pcf(c.name, 0x4321);
        // The existence check is satisfied by the presence of the archive and does not look into
        // it, so it is true for "dev_e" although the lookup then returns null.
        EXPECT_TRUE(PGM_PCF_CONTAINER::is_pcf_file_info_exists(c.name));
        // Created anew for each case, so the counts do not add up across the loop.
        MessageCapture capture;
        PGM_PCF_CONTAINER container;
        PGMIO_PCF_FILE_INFO_LIST* list = container.get_pcf_file_info(c.name);
        ASSERT_EQ(capture.count(MSG_KIND::ERROR), c.errors) << c.name << capture.dump();
        // The archive is tried first, so its error has to be the first message, whether or not a
        // second one follows.
        EXPECT_NE(capture.messages().front().text.find(std::string(c.name) + "_pcf.ddb"), std::string::npos)
            << capture.dump();
        EXPECT_EQ(capture.messages().front().id_name, "EPGMIO_CORRUPTED_FILE");
        if (c.with_file) {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->front()->get_flags(), 0x4321);
        } else {
            EXPECT_EQ(list, nullptr);
        }
    }
}

TEST_F(PcfServer, NoRecordsIsAReportedFailedLookup)
{
    EXPECT_FALSE(PGM_PCF_CONTAINER::is_pcf_file_info_exists("dev_c"));
    MessageCapture capture;
    PGM_PCF_CONTAINER container;
    EXPECT_EQ(container.get_pcf_file_info("DEV_C"), nullptr);
    ASSERT_EQ(capture.count(MSG_KIND::ERROR), 1u) << capture.dump();
    EXPECT_EQ(capture.messages().front().id_name, "EPGMIO_FILE_IO_ERROR");
    // The request was made in upper case; the message shows the lower-case file name that was
    // looked for.
    EXPECT_NE(capture.messages().front().text.find("dev_c.pcf"), std::string::npos);

    // A record file that appears later is found by the next lookup.
    write_pcf("dev_c", 0x55);
    // The same container is asked again on purpose: a failed lookup must not be remembered.
    ASSERT_NE(container.get_pcf_file_info("DEV_C"), nullptr);
}

TEST_F(PcfServer, ArchiveStaysOpenUntilEndReadWithoutClose)
{
    write_archive("dev_f", new PGMIO_PCF_FILE_INFO_LIST{make_empty_record()});
    PGMIO_PCF_ENTRY* entry = nullptr;
    // The last argument asks the server not to close the archive after the lookup, so the static
    // handle stays set until end_read.
    ASSERT_NE(PGMIO_PCF_DATA_SERVER::get_pcf_file_info("dev_f", &entry, false), nullptr);
    EXPECT_NE(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);
    PGMIO_PCF_DATA_SERVER::end_read();
    EXPECT_EQ(PGMIO_PCF_DATA_SERVER::s_pcf_db, nullptr);
    delete entry;
}

// Both modes hand back an entry without records; only the result differs. In read mode a missing
// archive is a failure, in write mode it is the starting point for a new one.
TEST_F(PcfServer, MissingArchiveGivesAnEmptyEntryOnlyInWriteMode)
{
    struct CASE {
        bool write;
        bool result;
    } cases[] = {{false, false}, {true, true}};
    for (const CASE& c : cases) {
        if (c.write)
            PGMIO_PCF_DATA_SERVER::begin_write();
        else
            PGMIO_PCF_DATA_SERVER::begin_read();
        PGMIO_PCF_ENTRY* entry = nullptr;
        EXPECT_EQ(PGMIO_PCF_DATA_SERVER::init_pcf("dev_g", &entry), c.result);
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(entry->has_records());
        // The entry belongs to the caller even when the call returned false.
        delete entry;
    }
    PGMIO_PCF_DATA_SERVER::begin_read();
}

TEST_F(PcfServer, WriteModeBuildsTheArchiveFromARecordFile)
{
    // The record file lies outside the database; the archive goes to the
    // programmer folder under the file's base name.
    write_pcf("staging", 0x0BAD);
    const std::string source = m_dir.file("Dev_H.pcf");
    // The helper can only write into the programmer folder, so the file is moved out. That also
    // leaves no record file there which could be mistaken for the result.
    fs::rename(programmer("staging.pcf"), source);

    PGMIO_PCF_DATA_SERVER::begin_write();
    EXPECT_TRUE(PGMIO_PCF_DATA_SERVER::read_from_file(source, true, false));
    PGMIO_PCF_DATA_SERVER::begin_read();
    ASSERT_TRUE(fs::exists(programmer("dev_h_pcf.ddb")));

    PGMIO_PCF_ENTRY* entry = nullptr;
    // Read back in read mode, where a missing archive would give false, so success shows that the
    // records come from the new archive.
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::init_pcf("dev_h", &entry));
    ASSERT_TRUE(entry->has_records());
    EXPECT_EQ(entry->m_file_info->front()->get_flags(), 0x0BAD);
    delete entry;
}

TEST_F(PcfServer, UnsafeNamesAreRefused)
{
    // Separators of both kinds and the empty name are refused. With "../dev" the archive would end
    // up one level above the programmer folder, which is the place checked after the loop.
    for (const char* name : {"../dev", "a/b", "a\\b", ""}) {
        MessageCapture capture;
        EXPECT_FALSE(PGM_PCF_CONTAINER::is_pcf_file_info_exists(name)) << name;
        PGM_PCF_CONTAINER container;
        EXPECT_EQ(container.get_pcf_file_info(name), nullptr) << name;
        // One error is expected for the existence check and the lookup together, not one for each.
        EXPECT_EQ(capture.count(MSG_KIND::ERROR), 1u) << name << capture.dump();
    }
    // Nothing was written outside the programmer folder.
    EXPECT_FALSE(fs::exists(m_dir.file("dev_pcf.ddb")));
}

}  // namespace
