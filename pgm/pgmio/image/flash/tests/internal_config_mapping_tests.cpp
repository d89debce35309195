// The internal configuration flash of the flash-based family, on KLDC22
// (64-bit flash words): ICB 0x000 (1024 bits), UFM1 0x080, UFM0 0x280, CFM2
// 0x480, CFM1 0xA80, CFM0 0x1080 to the end of its 8 KB flash. Expected
// images come from an independent model of the block layout.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "devdb_options.h"
#include "flash_test_helpers.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_options_export.h"

namespace {

using PAGE = PGMIO_LOGICAL_ADDR_DATA;
constexpr uint32_t ICM_NONE = 0xFFFFFFFFu;
constexpr uint32_t ICM_FLASH_BYTES = 0x2000;
constexpr uint32_t UFM_AT = 0x80, CFM2_AT = 0x480, CFM0_AT = 0x1080;
constexpr uint32_t CFM0_BITS = (ICM_FLASH_BYTES - CFM0_AT) * 8;
constexpr uint32_t CFM21_BITS = (CFM0_AT - CFM2_AT) * 8;
const char* const SOURCE = "pgm/pgmio/pgmio_flash_mapping";

bool bit_of(const uint8_t* bytes, uint64_t bit)
{
    return (bytes[bit / 8] >> (bit % 8) & 1) != 0;
}

// The model: data bits copied into a block of all ones, each word of
// `width` bits reversed.
std::vector<uint8_t> word_reversed(const std::vector<uint8_t>& data, uint64_t n_bits, uint32_t block_bytes,
                                   uint32_t width)
{
    std::vector<uint8_t> block(block_bytes, 0xFF);
    for (uint64_t j = 0; j < n_bits; ++j) {
        const uint64_t to = width * (j / width) + width - 1 - j % width;
        if (!bit_of(data.data(), j)) block[to / 8] &= static_cast<uint8_t>(~(1u << (to % 8)));
    }
    return block;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(k * 7 + seed);
    return bytes;
}

using FLASH_TEST::modbus_crc;
// The ICB record heading a CFM block: letters and CRC.
void expect_icb_record(const uint8_t* record)
{
    const char letters[] = "PGMICB";
    for (int i = 0; i < 6; ++i) EXPECT_EQ(record[2 * i], static_cast<uint8_t>(letters[i])) << i;
    uint8_t crc_input[14];
    size_t n = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 12 && i != 14) crc_input[n++] = record[i];
    const uint16_t crc = modbus_crc(crc_input, n);
    EXPECT_EQ(record[12], crc & 0xFF);
    EXPECT_EQ(record[14], crc >> 8);
}

// ICB bit i of the flash image (ICB block at 0, 32-bit words reversed).
bool image_icb_bit(const uint8_t* image, uint32_t i)
{
    return bit_of(image, 32 * (i / 32) + 31 - i % 32);
}

class InternalConfigMapping : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device = DIZ_IVOICE_INDEX::lookup_device("KLDC22");
        ASSERT_NE(m_device, nullptr);
    }

    void make_job(unsigned n_pages, const char* eprom = "KLDC22")
    {
        m_options.set_mode(PGMIO_CONFIG_INTERNAL);
        m_options.set_configuration_eprom(eprom);
        m_job = std::make_unique<PGMIO_CCF>(FIO_PATH(m_dir.file("out.pof")), "KLDC22", &m_options, 1, n_pages, false, 0,
                                            0, false, false);
        m_job->set_internal_configuration_option(&m_ico);
        PGMIO_FLASH_MAPPING* made = nullptr;
        pgmio_create_flash_mapping(*m_job, m_device, made);
        m_mapping.reset(made);
        ASSERT_NE(dynamic_cast<PGMIO_INTERNAL_CONFIGURATION_MAPPING*>(made), nullptr);
    }
    // An SRAM object image of the mode with UFM data, on page `page`.
    PGMIO_BITFIELD* add_sof(unsigned page, PGMIO_CONFIG_SCHEME mode, uint32_t unvm_bits, uint32_t available,
                            const char* ext = "sof", uint64_t bits = 1024)
    {
        auto* element = new PGM_CHAIN_ELEMENT(m_device);
        element->set_path(FIO_PATH(m_dir.file("image" + std::to_string(page) + "." + ext)));
        auto* sof = new PGMIO_BITFIELD("test", bits, true, 0, false, unvm_bits, true);
        sof->set_prog_mode(mode);
        sof->set_unvm_available_bit_size(available);
        const std::vector<uint8_t> ufm = pattern((unvm_bits + 7) / 8, static_cast<uint8_t>(0x30 + page));
        if (unvm_bits) std::memcpy(sof->get_unvm_base_address(), ufm.data(), ufm.size());
        element->set_bitfield(sof);
        EXPECT_TRUE(m_job->add_chain_element(element, 0, 0, page));
        return sof;
    }
    std::vector<uint8_t> add_page(uint64_t n_bits, const char* name, uint8_t seed)
    {
        std::vector<uint8_t> bytes = pattern((n_bits + 7) / 8, seed);
        m_mapping->add_page(PGMIO_MAIN, new PAGE(0, ICM_NONE, bytes.data(), static_cast<uint32_t>(n_bits),
                                                 static_cast<uint32_t>(n_bits), name));
        return bytes;
    }
    bool build(bool update = false)
    {
        std::vector<PGMIO_BITFIELD*> list;
        m_did_not_fit = false;
        m_byte_count = m_gap_address = m_gap_size = 0xDEAD;
        const bool ok = m_mapping->build_pages(list, *m_job, m_did_not_fit, &m_byte_count, update, false,
                                               &m_gap_address, &m_gap_size);
        m_images.clear();
        for (PGMIO_BITFIELD* image : list) m_images.emplace_back(image);
        return ok;
    }
    const uint8_t* image() const { return m_images.at(0)->get_base_address(); }
    // The block of the flash image, with the 16 record bytes taken from the model.
    void expect_block(uint32_t at, const std::vector<uint8_t>& data, uint64_t bits, uint32_t block_bytes,
                      uint32_t width, bool record)
    {
        std::vector<uint8_t> expected = word_reversed(data, bits, block_bytes, width);
        if (record) std::memcpy(expected.data(), image() + at, 16);
        EXPECT_EQ(0, std::memcmp(image() + at, expected.data(), block_bytes)) << "block at " << at;
    }

    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR};
    PGM_TEST::TempDir m_dir;
    PGM_TEST::MessageCapture m_messages;
    const DIZ_IVOICE* m_device = nullptr;
    PGMIO_FILE_OPTIONS m_options;
    DSET_KDV_DEV_OPTIONS_INFO m_ico;
    std::unique_ptr<PGMIO_CCF> m_job;
    std::unique_ptr<PGMIO_FLASH_MAPPING> m_mapping;
    std::vector<std::unique_ptr<PGMIO_BITFIELD>> m_images;
    bool m_did_not_fit = false;
    uint32_t m_byte_count = 0, m_gap_address = 0, m_gap_size = 0;
};

TEST_F(InternalConfigMapping, SingleCompressedImageGoesToCfm0AndTheRestIsUserFlash)
{
    make_job(1);
    add_sof(0, PGMIO_CONFIG_SINGLE_COMP_IMAGE, 8192, 4096);
    const std::vector<uint8_t> page = add_page(2433, "Page_0", 1);
    m_job->set_user_code(0x1234ABCD);
    ASSERT_TRUE(build()) << m_messages.dump();
    ASSERT_EQ(m_images.size(), 1u);
    EXPECT_EQ(m_images[0]->get_byte_size(), ICM_FLASH_BYTES);
    EXPECT_EQ(m_byte_count, ICM_FLASH_BYTES);
    EXPECT_EQ(m_gap_address, 0u);
    EXPECT_EQ(m_gap_size, 0u);

    // The image, word-reversed in 64-bit words (image bit 0 in block bit 63),
    // headed by the ICB record.
    expect_block(CFM0_AT, page, 2433, ICM_FLASH_BYTES - CFM0_AT, 64, true);
    expect_icb_record(image() + CFM0_AT);
    // (The record covers block bits 0-127; image bit 192 lands in bit 255.)
    EXPECT_EQ(bit_of(image(), CFM0_AT * 8 + 255), bit_of(page.data(), 192));

    // UFM data of the first image in 32-bit words from UFM1 on; CFM2 and CFM1
    // belong to the user flash in this mode and stay erased past the data.
    const std::vector<uint8_t> ufm = pattern(1024, 0x30);
    expect_block(UFM_AT, ufm, 4096, CFM0_AT - UFM_AT, 32, false);

    // ICB: the CFM address field (code 36) is 1 in this mode, the dual-image
    // bit (code 37) 0.
    EXPECT_TRUE(image_icb_bit(image(), 8));
    EXPECT_FALSE(image_icb_bit(image(), 9));
    EXPECT_FALSE(image_icb_bit(image(), 10));

    // Layout: ICB, UFM and the image page, without data, in the secondary image.
    const PGMIO_SEC_BITFIELD* sec = m_images[0]->get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->get_device_name(), "KLDC22");
    const PGMIO_FLASH_MAPPING* layout = sec->get_flash_mapping();
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->get_n_pages(PGMIO_BOTTOM_BOOT), 1u);
    EXPECT_EQ(layout->get_page_name(PGMIO_BOTTOM_BOOT, 0), "ICB");
    EXPECT_EQ(layout->get_page_bit_size(PGMIO_BOTTOM_BOOT, 0), 1024u);
    ASSERT_EQ(layout->get_n_pages(PGMIO_HEX_BLOCK), 1u);
    EXPECT_EQ(layout->get_page_start_address(PGMIO_HEX_BLOCK, 0), UFM_AT);
    EXPECT_EQ(layout->get_page_bit_size(PGMIO_HEX_BLOCK, 0), 4096u);
    ASSERT_EQ(layout->get_n_pages(PGMIO_MAIN), 1u);
    EXPECT_EQ(layout->get_page_start_address(PGMIO_MAIN, 0), CFM0_AT);
    EXPECT_EQ(layout->get_page_bit_size(PGMIO_MAIN, 0), CFM0_BITS);
    EXPECT_EQ(layout->get_page(PGMIO_MAIN, 0)->get_n_bits_used(), 2433u);
    EXPECT_EQ(layout->get_page(PGMIO_MAIN, 0)->get_data(), nullptr);
    EXPECT_EQ(m_images[0]->get_jtag_user_code(), 0x1234ABCDu);
}

TEST_F(InternalConfigMapping, DualImagesGoToCfm0AndCfm2PlusCfm1)
{
    make_job(2);
    add_sof(0, PGMIO_CONFIG_DUAL_COMP_IMAGE, 8192, 8192);
    add_sof(1, PGMIO_CONFIG_DUAL_COMP_IMAGE, 8192, 8192);
    m_ico.ufm_source = DSET_KDV_DEV_OPTIONS_INFO::UFM_SECOND_IMAGE;
    const std::vector<uint8_t> first = add_page(4000, "Page_0", 1);
    const std::vector<uint8_t> second = add_page(CFM21_BITS, "Page_1", 9);
    ASSERT_TRUE(build()) << m_messages.dump();
    expect_block(CFM0_AT, first, 4000, ICM_FLASH_BYTES - CFM0_AT, 64, true);
    expect_block(CFM2_AT, second, CFM21_BITS, CFM0_AT - CFM2_AT, 64, true);
    expect_icb_record(image() + CFM2_AT);
    EXPECT_EQ(0, std::memcmp(image() + CFM0_AT, image() + CFM2_AT, 16)) << "one record for both images";
    EXPECT_TRUE(image_icb_bit(image(), 10)) << "dual-image ICB bit";
    // The second image's UFM data fills UFM1 + UFM0 exactly.
    expect_block(UFM_AT, pattern(1024, 0x31), 8192, CFM2_AT - UFM_AT, 32, false);
    EXPECT_EQ(m_mapping->get_page_start_address(PGMIO_MAIN, 1), CFM2_AT);
    EXPECT_EQ(m_mapping->get_page_bit_size(PGMIO_MAIN, 1), CFM21_BITS);
}

TEST_F(InternalConfigMapping, PageLimits)
{
    {  // An image no longer than its header is refused.
        make_job(1);
        add_sof(0, PGMIO_CONFIG_SINGLE_IMAGE, 0, 0);
        add_page(2432, "Page_0", 1);
        PGM_TEST::expect_internal_error("page_bit_size > ((32 + 1 + 38 + 1 + 4) * 32)", SOURCE, [&] { build(); });
    }
    {  // An image beyond its CFM block does not fit.
        make_job(1);
        add_sof(0, PGMIO_CONFIG_SINGLE_COMP_IMAGE, 0, 0);
        add_page(CFM0_BITS + 8, "Page_0", 1);
        m_messages.clear();
        EXPECT_FALSE(build());
        EXPECT_TRUE(m_did_not_fit);
        EXPECT_TRUE(m_messages.has_id(210021)) << m_messages.dump();
        EXPECT_TRUE(m_images.empty());
    }
    {  // The same in the compiler flow is a warning.
        make_job(1);
        m_job->set_compiler_flow(true);
        add_sof(0, PGMIO_CONFIG_SINGLE_COMP_IMAGE, 0, 0);
        add_page(CFM0_BITS + 8, "Page_0", 1);
        m_messages.clear();
        EXPECT_FALSE(build());
        EXPECT_TRUE(m_messages.has_id(210053)) << m_messages.dump();
    }
    {  // A second image outside the dual-image mode.
        make_job(2);
        add_sof(0, PGMIO_CONFIG_SINGLE_IMAGE, 0, 0);
        add_sof(1, PGMIO_CONFIG_SINGLE_IMAGE, 0, 0);
        add_page(4000, "Page_0", 1);
        add_page(4000, "Page_1", 2);
        PGM_TEST::expect_internal_error("page_index == 0", SOURCE, [&] { build(); });
    }
}

TEST_F(InternalConfigMapping, FactoryTakesTheDeviceWhateverTheConfigurationDevice)
{
    make_job(1, "KRDE64");
    add_sof(0, PGMIO_CONFIG_SINGLE_COMP_IMAGE, 0, 0);
    // The build itself reads the configuration device: it must be the FPGA.
    m_options.set_configuration_eprom("KLDC22");
    add_page(4000, "Page_0", 1);
    EXPECT_TRUE(build()) << m_messages.dump();

    const DIZ_IVOICE* other = DIZ_IVOICE_INDEX::lookup_device("KRDE64");
    PGMIO_FLASH_MAPPING* made = nullptr;
    PGM_TEST::expect_internal_error("device->get_user_family_type() == DEV_FAMILY_KELDRAVONN", "pgm/pgmio/pgmio_pof",
                                    [&] { pgmio_create_flash_mapping(*m_job, other, made); });
    EXPECT_EQ(made, nullptr);
}

TEST_F(InternalConfigMapping, UserFlashFromAHexFile)
{
    make_job(1);
    add_sof(0, PGMIO_CONFIG_SINGLE_COMP_IMAGE, 8192, 256);
    add_page(4000, "Page_0", 1);
    // Four bytes at 0x0004: the file's words, the rest erased.
    m_ico.ufm_source = DSET_KDV_DEV_OPTIONS_INFO::UFM_FILE;
    m_ico.ufm_filepath = m_dir.write("ufm.hex", ":0400040001020408E9\n:00000001FF\n");
    ASSERT_TRUE(build()) << m_messages.dump();
    std::vector<uint8_t> data(32, 0xFF);
    data[4] = 0x01, data[5] = 0x02, data[6] = 0x04, data[7] = 0x08;
    expect_block(UFM_AT, data, 256, 32, 32, false);

    // An unreadable file fails the build.
    make_job(1);
    add_sof(0, PGMIO_CONFIG_SINGLE_COMP_IMAGE, 8192, 256);
    add_page(4000, "Page_0", 1);
    m_ico.ufm_filepath = m_dir.write("bad.hex", ":04000400\n");
    m_messages.clear();
    EXPECT_FALSE(build());
    EXPECT_TRUE(m_images.empty());
}

TEST_F(InternalConfigMapping, MapReportRowsAndSettings)
{
    make_job(1);
    m_job->set_mem_map_file(true);
    add_sof(0, PGMIO_CONFIG_SINGLE_COMP_IMAGE, 8192, 4096);
    add_page(2440, "Page_0", 1);
    ASSERT_TRUE(build()) << m_messages.dump();
    m_dir.write(FIO_PATH(m_job->get_output_file()).filename(), "image");  // the output the map describes
    m_mapping.reset();  // closes the report
    std::ifstream in(m_dir.file("out.map"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("ICB                           0x00000000      0x0000007F\n"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("UFM                           0x00000080      0x0000027F\n"), std::string::npos);
    EXPECT_NE(text.str().find("Page_0                        0x00001080      0x00001FFF (0x000011B0)\n"),
              std::string::npos);
    EXPECT_NE(text.str().find("\n\nTev 10 Setting:\n\n\tIO Pullup: ON\n"), std::string::npos);
}

TEST_F(InternalConfigMapping, UpdateReplacesTheSecondImage)
{
    make_job(2);
    // The existing dual-image file, with a recognisable CFM0 record.
    PGMIO_BITFIELD* pof = add_sof(0, PGMIO_CONFIG_DUAL_COMP_IMAGE, 0, 0, "pof", ICM_FLASH_BYTES * 8);
    std::vector<uint8_t> old = pattern(ICM_FLASH_BYTES, 5);
    std::memcpy(pof->get_base_address(), old.data(), ICM_FLASH_BYTES);
    add_sof(1, PGMIO_CONFIG_DUAL_COMP_IMAGE, 0, 0);
    const std::vector<uint8_t> page = add_page(5000, "Page_1", 3);
    ASSERT_TRUE(build(true)) << m_messages.dump();
    // Everything outside the update block is the old file; the update block
    // holds the new image under the old CFM0 record.
    EXPECT_EQ(0, std::memcmp(image(), old.data(), CFM2_AT));
    EXPECT_EQ(0, std::memcmp(image() + CFM0_AT, old.data() + CFM0_AT, ICM_FLASH_BYTES - CFM0_AT));
    std::vector<uint8_t> expected = word_reversed(page, 5000, CFM0_AT - CFM2_AT, 64);
    std::memcpy(expected.data(), old.data() + CFM0_AT, 16);
    EXPECT_EQ(0, std::memcmp(image() + CFM2_AT, expected.data(), expected.size()));
    ASSERT_EQ(m_mapping->get_n_pages(PGMIO_MAIN), 2u);
    EXPECT_EQ(m_mapping->get_page_name(PGMIO_MAIN, 0), "CFM0");
    EXPECT_EQ(m_mapping->get_page_start_address(PGMIO_MAIN, 1), CFM2_AT);
    EXPECT_EQ(m_mapping->get_page_bit_size(PGMIO_HEX_BLOCK, 0), 8192u);
}

}  // namespace
