// Conversion output writer, programming-object road: programming object
// files read back by the reader, the automatic raw programming data files
// against the flash image, the file names, the map report note, and the
// failures that write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_conversion_writer_export.h"
#include "pgmio_device_export.h"
#include "pgmio_options_export.h"
#include "pgmio_pofio_export.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr unsigned END = 0xFFFFFFFFu;
constexpr uint32_t FLASH_BYTES = 2u << 20;  // KRDQ16
constexpr uint32_t QSPI_BYTES = 16u << 20;  // QSPI128MB, a flash of the family flash database only

Bytes pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

Bytes bytes_of(const std::string& path)
{
    const std::string text = PGM_TEST::read_file(path);
    return Bytes(text.begin(), text.end());
}

uint8_t rev(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
    return r;
}

PGMIO_BIT_VECTOR* vec(const Bytes& bytes)
{
    auto* bv = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(bytes.size() * 8), false, PGMIO_GENERAL_BV_FRAME);
    std::copy(bytes.begin(), bytes.end(), bv->get_base_address());
    return bv;
}

// A serial-flash job (active serial) of n_pages pages, each with the
// sample SRAM object file in chain 0 and a data line of two vectors: a JTAG
// indirect configuration file for a flash of the family flash database,
// written through the helper device TMB52.
struct SerialJob {
    PGM_TEST::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    std::vector<std::unique_ptr<PGMIO_LOGICAL_PAGE>> owned;
    std::vector<PGMIO_LOGICAL_PAGE*> pages;
    std::vector<PGMIO_LOGICAL_PAGE*> pr_pages;
    std::vector<Bytes> data;  // page data in data order

    explicit SerialJob(unsigned n_pages = 1, const std::string& output = "out.jic", bool with_files = true)
    {
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH(dir.file(output)), "QSPI128MB", &options, 1, n_pages, false, 10.0,
                                          1.0, false, false);
        options.set_mode(PGMIO_CONFIG_AS);
        options.set_configuration_eprom("QSPI128MB");
        options.set_create_pfl_file(true);
        ccf->set_hlpr_device("TMB52");
        for (unsigned p = 0; p < n_pages; ++p) {
            if (with_files) {
                const FIO_PATH sof(std::string(PGM_SAMPLE_DIR) + "/tmb52.sof");
                EXPECT_TRUE(ccf->add_sof_file(&sof, END, 0, p));
            }
            const Bytes head = pattern(300 + 40 * p, 10 + p), tail = pattern(212, 20 + p);
            auto page = std::make_unique<PGMIO_LOGICAL_PAGE>(1);
            page->set_bv_list({vec(tail), vec(head)}, 0);  // the start of the data at the back
            Bytes all = head;
            all.insert(all.end(), tail.begin(), tail.end());
            data.push_back(all);
            pages.push_back(page.get());
            owned.push_back(std::move(page));
        }
    }
    bool write(std::vector<std::string>* written = nullptr)
    {
        return pgmio_write_conversion_outputs(pages, pr_pages, *ccf, written, 0);
    }
};

std::unique_ptr<PGMIO_BITFIELD> read_back(const std::string& path, const char* device = "KRDQ16",
                                          const char* kind = "pof")
{
    PGMIO_POFIO pofio(DIZ_IVOICE_INDEX::lookup_device(device), kind);
    PGMIO_BITFIELD* image = nullptr;
    EXPECT_TRUE(pofio.read_pof(path, &image, nullptr, nullptr, nullptr)) << path;
    return std::unique_ptr<PGMIO_BITFIELD>(image);
}

class PofRoad : public ::testing::Test {
protected:
    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR};
    PGM_TEST::MessageCapture m_messages;
};

// The flash image of a written JTAG indirect configuration file.
const PGMIO_SEC_BITFIELD* flash_of(const std::unique_ptr<PGMIO_BITFIELD>& image)
{
    if (image == nullptr) return nullptr;
    const PGMIO_SEC_BITFIELD* flash = image->get_sec_bitfield();
    EXPECT_NE(flash, nullptr);
    return flash;
}

TEST_F(PofRoad, FlashFileReadsBackWithThePagesInPlace)
{
    SerialJob job;
    std::vector<std::string> written;
    ASSERT_TRUE(job.write(&written)) << m_messages.dump();
    EXPECT_EQ(job.options.get_n_pof_files(), 1);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find(job.dir.file("out.jic")), std::string::npos) << written[0];

    auto image = read_back(job.dir.file("out.jic"), "TMB52", "jic");
    const PGMIO_SEC_BITFIELD* flash = flash_of(image);
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(flash->get_device_name(), "QSPI128MB");
    ASSERT_EQ(flash->get_qword_bit_size(), uint64_t{QSPI_BYTES} * 8);
    const uint8_t* bytes = flash->get_base_address();
    // The page's data at address 0, in data order.
    for (size_t i = 0; i < job.data[0].size(); ++i) ASSERT_EQ(bytes[i], job.data[0][i]) << i;
    EXPECT_EQ(bytes[QSPI_BYTES - 1], 0xFF);  // erased behind the pages
    // The caller's pages keep their vectors.
    EXPECT_EQ(job.pages[0]->get_bv_list(0).size(), 2u);
}

TEST_F(PofRoad, AutomaticRawProgrammingDataFilesHoldTheUsedFlash)
{
    struct CASE {
        const char* rpd_path;
        bool little_endian;
        const char* file;
    };
    for (const CASE& c :
         {CASE{"", false, "out_auto.rpd"}, CASE{"", true, "out_auto.rpd"}, CASE{"chosen.rpd", false, "chosen.rpd"}}) {
        SCOPED_TRACE(c.file);
        SerialJob job;
        job.ccf->set_auto_create_rpd(true);
        job.ccf->set_rpd_little_endian(c.little_endian);
        if (*c.rpd_path != 0) job.ccf->set_auto_create_rpd_path(FIO_PATH(job.dir.file(c.rpd_path)));
        m_messages.clear();
        ASSERT_TRUE(job.write()) << m_messages.dump();
        EXPECT_TRUE(m_messages.has_id(19494)) << m_messages.dump();
        auto image = read_back(job.dir.file("out.jic"), "TMB52", "jic");
        const PGMIO_SEC_BITFIELD* flash = flash_of(image);
        ASSERT_NE(flash, nullptr);
        const Bytes rpd = bytes_of(job.dir.file(c.file));
        // The used part of the flash, as far as placement reports it.
        ASSERT_GE(rpd.size(), job.data[0].size());
        ASSERT_LT(rpd.size(), QSPI_BYTES);
        for (size_t i = 0; i < rpd.size(); ++i) {
            const uint8_t in_flash = flash->get_base_address()[i];
            ASSERT_EQ(rpd[i], c.little_endian ? in_flash : rev(in_flash)) << i;
        }
    }
}

TEST_F(PofRoad, MapReportNamesTheConfigurationDeviceAndMode)
{
    for (bool with_clock : {false, true}) {
        PGM_TEST::SettingOverride setting("pgmio_output_qspi_dummy_clock_in_map", with_clock ? 1 : 0);
        SerialJob job;
        job.ccf->set_mem_map_file(true);
        ASSERT_TRUE(job.write()) << m_messages.dump();
        const std::string map = PGM_TEST::read_file(job.dir.file("out.map"));
        EXPECT_NE(map.find("\n\nConfiguration device: TMB52\nConfiguration mode: Active Serial"), std::string::npos)
            << map;
        EXPECT_EQ(map.find("dummy clock cycle: ") != std::string::npos, with_clock) << map;
        EXPECT_NE(map.find("Data checksum for this conversion is 0x"), std::string::npos) << map;
    }
}

TEST_F(PofRoad, PartitionsArePlacedErased)
{
    SerialJob job;
    job.ccf->set_mem_map_file(true);
    CCF_PARTITION data;
    data.m_name = "DATA";
    data.m_address_mode = PGMIO_PAGE_ADDRESS_BLOCK;
    data.m_start_address = 0x100000;
    data.m_end_address = 0x10FFFF;
    data.m_size = 0x10000;
    ASSERT_TRUE(job.ccf->add_partition(END, data));
    ASSERT_TRUE(job.write()) << m_messages.dump();
    const std::string map = PGM_TEST::read_file(job.dir.file("out.map"));
    EXPECT_NE(map.find("DATA"), std::string::npos) << map;
    EXPECT_NE(map.find("0x00100000"), std::string::npos) << map;
    auto image = read_back(job.dir.file("out.jic"), "TMB52", "jic");
    const PGMIO_SEC_BITFIELD* flash = flash_of(image);
    ASSERT_NE(flash, nullptr);
    for (uint32_t a = 0x100000; a < 0x110000; a += 0x1000) ASSERT_EQ(flash->get_base_address()[a], 0xFF) << a;
}

TEST_F(PofRoad, DumpedPagesAreRawFilesOfThePageData)
{
    PGM_TEST::SettingOverride setting("PGM_DUMP_RAW_RPD_PAGE", 1);
    SerialJob job;
    ASSERT_TRUE(job.write()) << m_messages.dump();
    std::vector<std::string> dumped;
    for (const auto& entry : std::filesystem::directory_iterator(job.dir.file("")))
        if (entry.path().filename().string().find("_page") != std::string::npos)
            dumped.push_back(entry.path().filename().string());
    std::sort(dumped.begin(), dumped.end());
    ASSERT_EQ(dumped.size(), 1u);
    EXPECT_EQ(dumped[0].substr(dumped[0].size() - 10), "_page0.rpd");
    const Bytes page0 = bytes_of(job.dir.file(dumped[0]));
    // The page data as the flash holds it, bit-reversed once more for the file.
    ASSERT_EQ(page0.size(), job.data[0].size());
    for (size_t i = 0; i < page0.size(); ++i) ASSERT_EQ(page0[i], job.data[0][i]) << i;
}

TEST_F(PofRoad, FailedPrecheckWritesNoFileAtAll)
{
    // Two pages for a device that takes one: the precheck refuses the job.
    SerialJob job(2);
    job.options.set_create_rbf_file(true);
    job.ccf->set_auto_create_rpd(true);
    EXPECT_FALSE(job.write());
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(job.dir.file("")))
        files.push_back(entry.path().filename().string());
    EXPECT_TRUE(files.empty()) << files[0];
}

TEST_F(PofRoad, SeveralSdmImagesWaitForTheRemoteUpdateFirmware)
{
    SerialJob job;
    job.ccf->set_is_cmf_reg_used(true);
    // ORB140 has no firmware block size: an SDM job needs one.
    PGM_TEST::expect_internal_error("cmf_flash_block_size != 0", "pgm/pgmio/pgmio_pof", [&] { job.write(); });
}

}  // namespace

namespace {

// An update job: page 0 holds the base image of a serial flash with two
// pages (slot 0 at 0, slot 1 at 0x10000), page 1 the new image.
struct UpdateJob {
    static constexpr uint32_t SLOT_BYTES = 0x400;
    PGM_TEST::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    std::unique_ptr<PGMIO_LOGICAL_PAGE> page;
    std::vector<PGMIO_LOGICAL_PAGE*> pages;
    Bytes old_flash = Bytes(FLASH_BYTES, 0xFF);
    Bytes fresh = pattern(256, 77);

    UpdateJob()
    {
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH(dir.file("upd.pof")), "KRDQ16", &options, 1, 2, false, 10.0, 1.0,
                                          false, false);
        options.set_mode(PGMIO_CONFIG_AS);
        options.set_configuration_eprom("KRDQ16");
        ccf->set_apnd_remote_update(true);
        const Bytes slot0 = pattern(SLOT_BYTES, 1), slot1 = pattern(SLOT_BYTES, 2);
        std::copy(slot0.begin(), slot0.end(), old_flash.begin());
        std::copy(slot1.begin(), slot1.end(), old_flash.begin() + 0x10000);
        auto* base = new PGMIO_BITFIELD("test", uint64_t{FLASH_BYTES} * 8);
        std::copy(old_flash.begin(), old_flash.end(), base->get_base_address());
        auto* flash = new PGMIO_SEC_BITFIELD(uint64_t{FLASH_BYTES} * 8, true);
        auto* layout = new PGMIO_FLASH_MAPPING();
        layout->add_page(PGMIO_MAIN, new PGMIO_LOGICAL_ADDR_DATA(0, 0xFFFFFFFFu, slot0.data(), SLOT_BYTES * 8,
                                                                 SLOT_BYTES * 8, "Page_0"));
        layout->add_page(PGMIO_MAIN, new PGMIO_LOGICAL_ADDR_DATA(0x10000, 0xFFFFFFFFu, slot1.data(), SLOT_BYTES * 8,
                                                                 SLOT_BYTES * 8, "Page_1"));
        flash->set_flash_mapping(layout);
        base->set_sec_bitfield(flash);
        auto* element = new PGM_CHAIN_ELEMENT(nullptr);
        element->set_bitfield(base);
        EXPECT_TRUE(ccf->add_chain_element(element, END, 0, 0));
        page = std::make_unique<PGMIO_LOGICAL_PAGE>(1);
        page->set_bv_list({vec(fresh)}, 0);
        pages = {page.get()};
    }
};

TEST_F(PofRoad, UpdateReplacesTheSelectedSlot)
{
    struct CASE {
        uint32_t flags;
        PGMIO_PAGE_ADDRESS_MODE scheme;
        uint32_t start;
        bool ok;
        uint32_t new_page_at;  // where the new image lands
    };
    for (const CASE& c : {CASE{0x02, PGMIO_PAGE_ADDRESS_AUTO, 0, true, 0x10000},
                          CASE{0x02, PGMIO_PAGE_ADDRESS_START, 0x10000, true, 0x10000},
                          CASE{0x02, PGMIO_PAGE_ADDRESS_START, 0x20000, false, 0}}) {
        SCOPED_TRACE(c.flags);
        UpdateJob job;
        job.ccf->set_page_number(1, 1);
        ASSERT_EQ(job.ccf->get_page_flags(1), c.flags);
        // The base's pages are placed in this order; the first keeps its
        // address.
        job.ccf->get_rankings()->clear();
        for (unsigned i = 0; i < 2; ++i) job.ccf->get_rankings()->push_back({PGMIO_COF_SOF_PAGE, i});
        job.ccf->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
        job.ccf->set_start_address(0, 0);
        job.ccf->set_addr_scheme(1, c.scheme);
        job.ccf->set_start_address(c.start, 1);
        m_messages.clear();
        ASSERT_EQ(write_rmt_upd_pof(job.pages, *job.ccf), c.ok) << m_messages.dump();
        if (!c.ok) {
            EXPECT_TRUE(m_messages.has_id(210090)) << m_messages.dump();
            EXPECT_EQ(PGM_TEST::read_file(job.dir.file("upd.pof")), "");
            continue;
        }
        if (c.scheme == PGMIO_PAGE_ADDRESS_AUTO) {
            EXPECT_EQ(job.ccf->get_addr_scheme(1), PGMIO_PAGE_ADDRESS_START);
            EXPECT_EQ(job.ccf->get_start_address(1), 0x10000u);
        }
        auto image = read_back(job.dir.file("upd.pof"));
        ASSERT_NE(image, nullptr);
        const uint8_t* flash = image->get_base_address();
        // Slot 0 keeps the old bytes; the new image sits at its place.
        for (uint32_t i = 0; i < UpdateJob::SLOT_BYTES; ++i) ASSERT_EQ(flash[i], job.old_flash[i]) << i;
        for (size_t i = 0; i < job.fresh.size(); ++i)
            ASSERT_EQ(flash[c.new_page_at + i], job.fresh[i]) << c.new_page_at + i;
    }
}

TEST_F(PofRoad, UpdateNeedsTwoPagesAndRefusesADifferenceFileItCannotWrite)
{
    UpdateJob job;
    job.ccf->set_page_number(1, 1);
    job.ccf->set_diff_path(FIO_PATH(job.dir.file("upd.jam")));
    EXPECT_FALSE(write_rmt_upd_pof(job.pages, *job.ccf));
    // A flash without configuration pages has no difference file.
    EXPECT_TRUE(m_messages.has_id(20398)) << m_messages.dump();
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(job.dir.file("upd.jam")));

    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF one(FIO_PATH("upd.pof"), "KRDQ16", &options, 1, 1, false, 10.0, 1.0, false, false);
    PGM_TEST::expect_internal_error("ccf.get_n_pages() == 2", "pgm/pgmio/pgmio_pof",
                                    [&] { write_rmt_upd_pof(job.pages, one); });
}

}  // namespace
