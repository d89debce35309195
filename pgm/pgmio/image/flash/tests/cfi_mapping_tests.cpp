/*
 * Checks where the CFI flash mapping puts pages, option bits, a NAND reserved block and extra HEX
 * or raw data in a 2 MB image, and which overlaps it refuses. Apart from the test that encodes
 * option bits directly, each test gets a job from job_of(), may change its addresses, then calls
 * build() and reads the images or the captured messages. job_of() has to come first, because it
 * also makes the mapping that build() works on. Page data follows a counting pattern, so one byte
 * is often enough to tell placed data from erased flash, which reads 0xFF.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_options_export.h"

namespace {

using PAGE = PGMIO_LOGICAL_ADDR_DATA;
constexpr uint32_t CFI_NONE = 0xFFFFFFFFu;
// The number in the device name counts megabits: 16 Mbit / 8 is 2 MB, or 0x200000 bytes. The dual
// flash test relies on the same rule when it expects CFI_8MB for a half of 0x100000 bytes.
constexpr uint32_t CFI_FLASH_BYTES = 2 << 20;  // CFI_16MB: 16 Mbit

// Holds the state of one job at a time. job_of() replaces m_mapping and build() replaces m_images,
// so a job must be built before the next job_of() call, and pointers into an image end with the
// next build(). Jobs receive a pointer to m_options, which the fixture owns and they share.
class CfiMapping : public ::testing::Test {
protected:
    // A CFI_16MB job with SOF pages of the given byte counts.
    std::unique_ptr<PGMIO_CCF> job_of(const std::vector<uint32_t>& pages, PGMIO_CONFIG_SCHEME scheme)
    {
        // The options object is reused by later jobs of the same test, so the scheme is set again
        // on each call, before the job is constructed.
        m_options.set_mode(scheme);
        m_options.set_configuration_eprom("CFI_16MB");
        auto job = std::make_unique<PGMIO_CCF>(FIO_PATH(m_dir.file("out.pof")), "CFI_16MB", &m_options, 1,
                                               static_cast<unsigned>(pages.size()), false, 0, 0, false, false);
        // Page i is ranked at position i and assigned to page table i, so the index a test uses
        // for a page is also the index of its option bits entry.
        for (unsigned i = 0; i < pages.size(); ++i) {
            job->get_rankings()->push_back({PGMIO_COF_SOF_PAGE, i});
            job->set_page_table(i, i);
        }
        // The checks here are EXPECT and not ASSERT because a fatal gtest assertion needs a
        // function that returns void, and this one returns the job.
        const DIZ_IVOICE* flash = DIZ_IVOICE_INDEX::lookup_device("CFI_16MB");
        EXPECT_NE(flash, nullptr);
        PGMIO_FLASH_MAPPING* made = nullptr;
        pgmio_create_flash_mapping(*job, flash, made);
        m_mapping.reset(dynamic_cast<PGMIO_CFI_MAPPING*>(made));
        EXPECT_NE(m_mapping, nullptr);
        for (size_t i = 0; i < pages.size(); ++i) {
            std::vector<uint8_t> bytes(pages[i]);
            // Byte k of page i is (k + i) modulo 256. Page 0 therefore has 0x01 at offset 1 and
            // 0x80 at offset 128, values that later tests look for in the image.
            for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k + i);
            m_mapping->add_page(
                PGMIO_MAIN, new PAGE(0, CFI_NONE, bytes.data(), pages[i] * 8, pages[i] * 8, "Page_" + std::to_string(i)));
        }
        return job;
    }
    // Runs the page builder on the current mapping and returns its verdict. Returned images are
    // taken over even when the build fails, so they are freed in either case.
    bool build(PGMIO_CCF& job)
    {
        std::vector<PGMIO_BITFIELD*> list;
        bool did_not_fit = false;
        const bool ok = m_mapping->build_pages(list, job, did_not_fit, nullptr, false, false, nullptr, nullptr);
        // Images of an earlier build are freed here, so m_images[0] is the first image of this
        // build and not a leftover.
        m_images.clear();
        for (PGMIO_BITFIELD* image : list) m_images.emplace_back(image);
        return ok;
    }

    // Declared first, so it is constructed before the other members and destroyed after them. The
    // device lookup in job_of() thus runs with the directory already set.
    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR};
    PGM_TEST::TempDir m_dir;
    PGM_TEST::MessageCapture m_messages;
    PGMIO_FILE_OPTIONS m_options;
    std::unique_ptr<PGMIO_CFI_MAPPING> m_mapping;
    std::vector<std::unique_ptr<PGMIO_BITFIELD>> m_images;
};

TEST_F(CfiMapping, OptionBitsEntriesByLoaderVersion)
{
    auto job = job_of({0x10000}, PGMIO_CONFIG_PS);
    // No build() runs in this test to place the page, so its start is set by hand. With 0x10000
    // bytes it covers 0x20000 to 0x2FFFF.
    m_mapping->set_page_start_address(PGMIO_MAIN, 0, 0x20000, true);
    struct CASE {
        uint32_t version;
        std::vector<uint8_t> entry;
    };
    // Entries are little-endian and grow from 2 to 4 to 8 bytes. Versions 1 and 3 hold addresses
    // divided by 0x1000: 0x20000 gives 0x20, and the end in version 3, 0x30000, gives 0x30.
    // Version 5 holds addresses divided by 4, with the last byte inclusive: 0x20000 gives 0x8000
    // and 0x2FFFF gives 0xBFFF.
    const CASE cases[] = {
        {1, {0x20, 0x00}}, {3, {0x20, 0x00, 0x30, 0x00}}, {5, {0x00, 0x80, 0x00, 0x00, 0xFF, 0xBF, 0x00, 0x00}}};
    for (const CASE& c : cases) {
        // The record starts as 0xFF, so the byte behind the entry shows whether the encoder wrote
        // more than the entry's own length.
        std::vector<uint8_t> record(PGMIO_CFI_MAPPING::OPTION_BYTES, 0xFF);
        PGMIO_FLASH_MAPPING options;
        EXPECT_EQ(m_mapping->set_pfl_page_option_bits(PGMIO_MAIN, c.version, options, record.data(), *job, 0), 0u);
        EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + c.entry.size()), c.entry) << c.version;
        EXPECT_EQ(record[c.entry.size()], 0xFF);
        EXPECT_EQ(options.get_page_name(PGMIO_MAIN, 0), "Page_0");
    }
}

// The option bits take the start of the flash, so even a small page begins at the next sector,
// 0x20000, and does not follow them directly.
TEST_F(CfiMapping, OptionBitsReserveTheFirstSector)
{
    auto job = job_of({0x1000}, PGMIO_CONFIG_PS);
    ASSERT_TRUE(build(*job)) << m_messages.dump();
    ASSERT_EQ(m_images.size(), 1u);
    const uint8_t* bytes = m_images[0]->get_base_address();
    EXPECT_EQ(m_mapping->get_page_start_address(PGMIO_MAIN, 0), 0x20000u);
    EXPECT_EQ(bytes[0x20001], 0x01);
    // Version 3 entry of page table 0, then byte 128 the version.
    EXPECT_EQ(bytes[0], 0x20);
    EXPECT_EQ(bytes[1], 0x00);
    // A version 3 entry is 4 bytes long, so byte 4 begins the entry of page table 1. This job has
    // no such page, and the entry stays erased.
    EXPECT_EQ(bytes[4], 0xFF);
    EXPECT_EQ(bytes[128], 3);
    const PGMIO_SEC_BITFIELD* secondary = m_images[0]->get_sec_bitfield();
    ASSERT_NE(secondary, nullptr);
    EXPECT_TRUE(secondary->is_pfl());
    const PGMIO_FLASH_MAPPING* options = secondary->get_flash_mapping();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->get_flash_options_value(), 3u);
    ASSERT_NE(options->get_option_page(), nullptr);
    EXPECT_FALSE(options->get_option_page()->is_page_locked());
    // The size is in bits: 1032 / 8 is 129 bytes, which is 128 bytes of entries plus the version
    // byte at offset 128.
    EXPECT_EQ(options->get_option_page()->get_qword_size(), 1032u);
}

// With an active scheme no version or entries are written into the image. The option page object
// still exists, but it is locked, unlike in the passive scheme.
TEST_F(CfiMapping, ActiveSchemesKeepNoOptionBits)
{
    for (PGMIO_CONFIG_SCHEME scheme : {PGMIO_CONFIG_AS, PGMIO_CONFIG_AP}) {
        auto job = job_of({0x1000}, scheme);
        ASSERT_TRUE(build(*job)) << m_messages.dump();
        const uint32_t start = scheme == PGMIO_CONFIG_AP ? 0x20000 : 0;  // the single page of AP goes to 0x20000
        EXPECT_EQ(m_mapping->get_page_start_address(PGMIO_MAIN, 0), start);
        EXPECT_EQ(m_images[0]->get_base_address()[start + 1], 0x01);
        // Offset 128 would hold the version if option bits were written. For AS the page starts at
        // 0, so its own pattern byte 0x80 is there; for AP the page starts at 0x20000 and the byte
        // stays erased.
        EXPECT_EQ(m_images[0]->get_base_address()[128], start == 0 ? 0x80 : 0xFF);
        EXPECT_TRUE(m_images[0]->get_sec_bitfield()->get_flash_mapping()->get_option_page()->is_page_locked());
    }
}

TEST_F(CfiMapping, SectorSizeSetting)
{
    struct CASE {
        const char* setting;
        uint32_t second_start;
    };
    // The option bits fill sector 0, page 0 sector 1 and page 1 sector 2, so the second start is
    // twice the sector size. "65536" shows that decimal is accepted: 2 * 0x10000 is 0x20000.
    // 0x30000 is not a power of two and is not used as given, since that would put page 1 at
    // 0x60000; the result fits sectors of 0x20000.
    const CASE cases[] = {{"0x30000", 0x40000}, {"0x10000", 0x20000}, {"", 0x40000}, {"65536", 0x20000}};
    for (const CASE& c : cases) {
        // The override lives for one pass of the loop and must exist before build(), which places
        // the pages.
        PGM_TEST::SettingOverride sector("PGMIO_FLASH_SECTOR_SIZE", c.setting);
        auto job = job_of({0x1000, 0x1000}, PGMIO_CONFIG_PS);
        ASSERT_TRUE(build(*job)) << m_messages.dump();
        EXPECT_EQ(m_mapping->get_page_start_address(PGMIO_MAIN, 1), c.second_start) << c.setting;
    }
}

TEST_F(CfiMapping, NandReservedBlock)
{
    auto job = job_of({0x1000}, PGMIO_CONFIG_PS);
    job->set_is_nrb_reg_used(true);
    job->set_nrb_addr(0x20000);
    job->set_nrb_size(0x8000);
    ASSERT_TRUE(build(*job)) << m_messages.dump();
    EXPECT_EQ(m_mapping->get_page_start_address(PGMIO_MAIN, 0), 0x28000u);  // moved behind the block
    const uint8_t* bytes = m_images[0]->get_base_address();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 0x20000), 10), "PBRPGMNAND");
    // The 8 bytes before the version byte hold the block's range as two little-endian 32-bit
    // addresses, first and last byte inclusive: 0x00020000 and 0x20000 + 0x8000 - 1 = 0x00027FFF.
    EXPECT_EQ(std::vector<uint8_t>(bytes + 120, bytes + 128),
              (std::vector<uint8_t>{0x00, 0x00, 0x02, 0x00, 0xFF, 0x7F, 0x02, 0x00}));
    const PAGE* option = m_images[0]->get_sec_bitfield()->get_flash_mapping()->get_option_page();
    EXPECT_TRUE(option->get_nand_flag());
    EXPECT_EQ(option->get_second_name(), "NRB_BITS");

    // A fixed page over the block is refused.
    auto fixed = job_of({0x1000}, PGMIO_CONFIG_PS);
    fixed->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
    fixed->set_is_nrb_reg_used(true);
    fixed->set_nrb_addr(0x20000);
    fixed->set_nrb_size(0x8000);
    fixed->set_start_address(0x21000, 0);
    EXPECT_FALSE(build(*fixed));
    EXPECT_TRUE(m_messages.has_id(210121)) << m_messages.dump();
    // A fixed page right after the block does not touch it.
    m_messages.clear();
    fixed = job_of({0x1000}, PGMIO_CONFIG_PS);
    fixed->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
    fixed->set_is_nrb_reg_used(true);
    fixed->set_nrb_addr(0x20000);
    fixed->set_nrb_size(0x8000);
    // The block ends at 0x27FFF, so 0x28000 is the first address a fixed page may use.
    fixed->set_start_address(0x28000, 0);
    m_mapping->set_page_start_address(PGMIO_MAIN, 0, 0x28000, false);
    ASSERT_TRUE(build(*fixed)) << m_messages.dump();
    EXPECT_EQ(m_images[0]->get_base_address()[0x28001], 0x01);

    // A NAND setup that names no block gets the loader's: 2 % of the flash
    // rounded up to 128 KB, at its top.
    auto plain = job_of({0x1000}, PGMIO_CONFIG_PS);
    plain->set_is_nrb_reg_used(true);
    ASSERT_TRUE(build(*plain)) << m_messages.dump();
    // 2 % of 0x200000 bytes is about 41943, which rounds up to one unit of 0x20000. The block then
    // starts at 0x200000 - 0x20000 = 0x1E0000.
    EXPECT_EQ(plain->get_nrb_size(), 0x20000u);
    EXPECT_EQ(plain->get_nrb_addr(), CFI_FLASH_BYTES - 0x20000u);
    const uint8_t* top = m_images[0]->get_base_address();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(top + CFI_FLASH_BYTES - 0x20000), 10), "PBRPGMNAND");
    // The file names the NAND flash, from which its readers take the loader.
    EXPECT_EQ(m_images[0]->get_sec_bitfield()->get_device_name(), "NAND_16MB");
}

// HEX and raw binary data and the option bits are kept out of the NAND
// reserved block (0x100000 - 0x11FFFF), which the programmer never writes;
// data that ends right before it or starts right after it is placed.
TEST_F(CfiMapping, DataInTheNandReservedBlockIsRefused)
{
    // One record with the 16 bytes 0x00 to 0x0F at address 0, then the end record. Its second data
    // byte is 0x01, which the check on placed data reads.
    const std::string hex = m_dir.write("d.hex", ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n");
    const std::string rbf = m_dir.write("d.rbf", std::string(0x20, '\x5A'));
    struct CASE {
        const char* what;
        const char* file;
        uint32_t start, option;
        bool placed;
    };
    // The HEX data is 0x10 bytes long, so a start of 0xFFFF0 ends at 0xFFFFF, just before the
    // block, while 0xFFFF8 runs on to 0x100007. The raw data is 0x20 bytes long and reaches from
    // 0x11FFF0 to 0x12000F, so an overlap at the block's end is enough for a refusal.
    const CASE cases[] = {
        {"HEX data inside", "hex", 0x108000, 0, false},
        {"HEX data ending before", "hex", 0xFFFF0, 0, true},
        {"HEX data over the start", "hex", 0xFFFF8, 0, false},
        {"HEX data starting after", "hex", 0x120000, 0, true},
        {"raw binary data over the end", "rbf", 0x11FFF0, 0, false},
        {"option bits inside", "", 0, 0x11FF80, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        auto job = job_of({0x1000}, PGMIO_CONFIG_PS);
        job->set_is_nrb_reg_used(true);
        job->set_nrb_addr(0x100000);
        job->set_nrb_size(0x20000);
        job->set_option_start_address(c.option);
        const std::string file = c.file;
        HEX_FILE entry(FIO_PATH(file == "hex" ? hex : rbf), c.start, true);
        // The record's address 0 is then counted from c.start, so the same HEX file serves each
        // start address in the table.
        entry.m_absolute = false;
        if (file == "hex") ASSERT_TRUE(job->add_hex_file(&entry, 0, c.start, 0));
        if (file == "rbf") ASSERT_TRUE(job->add_rbf_file(&entry, 0, c.start, 0));
        // Clears messages from adding the file and from the previous case, so the ID checked below
        // can only come from this build.
        m_messages.clear();
        EXPECT_EQ(build(*job), c.placed) << m_messages.dump();
        EXPECT_EQ(m_messages.has_id(210121), !c.placed) << m_messages.dump();
        if (c.placed) EXPECT_EQ(m_images[0]->get_base_address()[c.start + 1], 0x01);
    }
}

// HEX and raw binary data that shares a byte with the option bits
// (0x10000 - 0x10080) is refused: the option bits would be written over it.
// Data that ends right before them or starts right after them is placed.
TEST_F(CfiMapping, DataOverTheOptionBitsIsRefused)
{
    const std::string hex = m_dir.write("d.hex", ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n");
    // Filled with 0x01 so that the check at c.start + 1 holds for raw data as well as for the HEX
    // record.
    const std::string rbf = m_dir.write("d.rbf", std::string(0x10, '\x01'));
    struct CASE {
        const char* what;
        bool is_hex;
        uint32_t start;
        bool placed;
    };
    // The option bits are 129 bytes, so their last byte is 0x10080 and 0x10081 is the first free
    // address. Before them, 0xFFF0 + 0x10 ends at 0xFFFF and fits, while 0xFFF8 reaches 0x10007
    // and overlaps.
    const CASE cases[] = {
        {"HEX data wholly inside", true, 0x10010, false},
        {"raw binary data wholly inside", false, 0x10040, false},
        {"HEX data over the start", true, 0xFFF8, false},
        {"HEX data over the end", true, 0x10078, false},
        {"HEX data ending before", true, 0xFFF0, true},
        {"raw binary data starting after", false, 0x10081, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        auto job = job_of({0x1000}, PGMIO_CONFIG_PS);
        job->set_option_start_address(0x10000);
        HEX_FILE entry(FIO_PATH(c.is_hex ? hex : rbf), c.start, true);
        entry.m_absolute = false;
        if (c.is_hex) ASSERT_TRUE(job->add_hex_file(&entry, 0, c.start, 0));
        if (!c.is_hex) ASSERT_TRUE(job->add_rbf_file(&entry, 0, c.start, 0));
        m_messages.clear();
        EXPECT_EQ(build(*job), c.placed) << m_messages.dump();
        EXPECT_EQ(m_messages.has_id(210092), !c.placed) << m_messages.dump();
        if (c.placed) EXPECT_EQ(m_images[0]->get_base_address()[c.start + 1], 0x01);
    }
}

// The page covers 0x40 to 0x103F and so cuts into the option bits at 0 to 0x80. A page with a
// fixed address is refused, not moved, with the same message ID as overlapping HEX or raw data.
TEST_F(CfiMapping, FixedPageOverTheOptionBits)
{
    auto job = job_of({0x1000}, PGMIO_CONFIG_PS);
    job->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
    job->set_start_address(0x40, 0);
    m_mapping->set_page_start_address(PGMIO_MAIN, 0, 0x40, false);
    EXPECT_FALSE(build(*job));
    EXPECT_TRUE(m_messages.has_id(210092)) << m_messages.dump();
}

TEST_F(CfiMapping, DualFlashHalvesAndTheirHexFiles)
{
    PGM_TEST::SettingOverride dual("PGMIO_PFL_DUAL_CFI_FILE", "on");
    PGM_TEST::SettingOverride hex("PGMIO_PFL_DUAL_CFI_HEX_FILE", "on");
    auto job = job_of({0x3000}, PGMIO_CONFIG_PS);
    ASSERT_TRUE(build(*job)) << m_messages.dump();
    // The list order matters below: the whole image first, then the upper half, then the lower
    // half.
    ASSERT_EQ(m_images.size(), 3u);
    const uint8_t* image = m_images[0]->get_base_address();
    const uint8_t* upper = m_images[1]->get_base_address();
    const uint8_t* lower = m_images[2]->get_base_address();
    ASSERT_EQ(m_images[1]->get_byte_size(), CFI_FLASH_BYTES / 2);
    // The halves interleave, 16 bits each, back into the image.
    std::vector<uint8_t> joined;
    // Each 4 bytes of the image split into 2 for the lower flash and then 2 for the upper. The
    // page bytes 00 01 02 03 at 0x20000 belong to w = 0x8000: 00 01 sit at 0x10000 in the lower
    // half and 02 03 at 0x10000 in the upper.
    for (uint32_t w = 0; w < CFI_FLASH_BYTES / 4; ++w) {
        joined.insert(joined.end(), lower + 2 * w, lower + 2 * w + 2);
        joined.insert(joined.end(), upper + 2 * w, upper + 2 * w + 2);
    }
    EXPECT_EQ(joined, std::vector<uint8_t>(image, image + CFI_FLASH_BYTES));
    const PGMIO_SEC_BITFIELD* sec = m_images[2]->get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    EXPECT_TRUE(sec->get_pfl_dual_cfi());
    EXPECT_TRUE(sec->get_pfl_dual_cfi_lower_word());
    EXPECT_EQ(sec->get_device_name(), "CFI_8MB");
    EXPECT_EQ(sec->get_flash_mapping()->get_page_name(PGMIO_HEX_BLOCK, 0), "out_lower");
    EXPECT_FALSE(m_images[1]->get_sec_bitfield()->get_pfl_dual_cfi_lower_word());

    // objcopy reads the HEX files back into the halves.
    for (auto [suffix, half] : {std::pair{"_upper", upper}, std::pair{"_lower", lower}}) {
        const std::string hex = m_dir.file(std::string("out") + suffix + ".hex");
        const std::string bin = m_dir.file(std::string("out") + suffix + ".bin");
        const std::string command = "objcopy -I ihex -O binary " + hex + " " + bin;
        if (std::system(command.c_str()) != 0) GTEST_SKIP() << "objcopy is not available";
        // Comparing the full 0x100000 bytes also shows that the HEX file spans the whole half,
        // erased areas included.
        EXPECT_EQ(PGM_TEST::read_file(bin), std::string(reinterpret_cast<const char*>(half), CFI_FLASH_BYTES / 2))
            << suffix;
    }
}

TEST_F(CfiMapping, AutomaticHexFileOfThePlacedRanges)
{
    PGM_TEST::SettingOverride automatic("PGM_AUTO_GENERATE_CFI_HEX_FILE", "on");
    auto job = job_of({0x100, 0x80}, PGMIO_CONFIG_PS);
    ASSERT_TRUE(build(*job)) << m_messages.dump();
    const std::string hex = m_dir.file("out_auto_cfi_hex.hex");
    const std::string text = PGM_TEST::read_file(hex);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(text.size() - 12), ":00000001FF\n");
    // Option bits (0..0x80), page 0 at 0x20000, page 1 at 0x40000.
    const std::string bin = m_dir.file("auto.bin");
    // The gap filler differs from 0xFF, so an address the HEX file leaves out can be told from an
    // erased byte that it contains.
    if (std::system(("objcopy -I ihex -O binary --gap-fill 0xEE " + hex + " " + bin).c_str()) != 0)
        GTEST_SKIP() << "objcopy is not available";
    const std::string data = PGM_TEST::read_file(bin);
    // The binary ends with the last byte in the HEX file: page 1 starts at 0x40000 and is 0x80
    // bytes long, which gives 0x40080. The rest of the 2 MB image is not in the file.
    ASSERT_EQ(data.size(), 0x40080u);
    const uint8_t* image = m_images[0]->get_base_address();
    EXPECT_EQ(data.substr(0, 129), std::string(reinterpret_cast<const char*>(image), 129));
    // Offset 129 is the first byte after the option bits. The filler there proves that the file
    // skips to page 0 and does not write out the remainder of the sector.
    EXPECT_EQ(data[129], '\xEE');
    EXPECT_EQ(data.substr(0x20000, 0x100), std::string(reinterpret_cast<const char*>(image + 0x20000), 0x100));
    EXPECT_EQ(data.substr(0x40000), std::string(reinterpret_cast<const char*>(image + 0x40000), 0x80));
}

}  // namespace
