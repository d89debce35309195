// Programming-file information of a chain element (header values, option
// frame values, K4 frames, ICB backups, speed-mode images) and the image
// traits that build on it (partial-reconfiguration image, ICB integrity).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devdb_strings.h"
#include "pgm_enum_name_tables.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_services.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "prog_devices.h"

namespace {

using PGM_TEST::expect_internal_error;

// Answers of the services that other parts of the library will give: option
// values by option, child pages, a legacy reader that counts its calls.
class FAKE_SERVICES : public PGMIO_CHAIN_SERVICES {
public:
    FAKE_SERVICES() { m_previous = pgmio_chain_set_services(this); }
    ~FAKE_SERVICES() override { pgmio_chain_set_services(m_previous); }

    void read_legacy_pgm_file(const std::string& path, uint16_t* crc, std::string* creator,
                              std::string* comment) override
    {
        ++legacy_reads;
        legacy_path = path;
        *crc = 0xBEEF;
        *creator = "legacy creator";
        *comment = "legacy comment";
    }
    bool get_option_data(const PGM_CHAIN_ELEMENT&, const PGMIO_BIT_VECTOR&, PGMIO_PCF_OPTIONS_ENUM option,
                         uint32_t& value) override
    {
        ++option_reads;
        value = options[int(option)];
        return true;
    }
    uint32_t pcf_option_to_fbgen_option(PGMIO_PCF_OPTIONS_ENUM option) override { return int(option) == 131 ? 7 : 451; }
    bool get_fbgen_option_bits(const PGM_CHAIN_ELEMENT&, std::vector<PGMIO_FBGEN_OPTION_BIT>& bits) override
    {
        bits = fbgen_bits;
        return true;
    }
    bool get_child_pages(const PGM_CHAIN_ELEMENT&, std::vector<PGMIO_CHILD_PAGE>& out) override
    {
        out = pages;
        return true;
    }
    bool modify_fbgen_option_frame(const PGM_CHAIN_ELEMENT&, PGMIO_BIT_VECTOR& frame, uint32_t, const uint8_t* value,
                                   uint32_t n_bytes, uint32_t& n_bits) override
    {
        modified = &frame;
        n_bits = 8 * n_bytes;
        return value != nullptr;
    }
    bool get_child_user_display_name(const PGM_CHAIN_ELEMENT&, uint32_t, std::string& name) override
    {
        name = child_name;
        return true;
    }

    int legacy_reads = 0;
    std::string legacy_path;
    int option_reads = 0;
    std::map<int, uint32_t> options;
    std::vector<PGMIO_FBGEN_OPTION_BIT> fbgen_bits;
    std::vector<PGMIO_CHILD_PAGE> pages;
    const PGMIO_BIT_VECTOR* modified = nullptr;
    std::string child_name;

private:
    PGMIO_CHAIN_SERVICES* m_previous;
};

const DIZ_IVOICE* device_named(const std::string& name)
{
    const DIZ_IVOICE* d = PGM_TEST::find_indexed_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

void append(PGM_CHAIN_ELEMENT& e, uint32_t bits, PGMIO_BIT_VECTOR_TYPE type)
{
    if (e.get_bv_list(0) == nullptr) e.init_bv_list(0);
    e.get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(bits, type));
}

// CRC-16/MODBUS of bytes by python3-crcmod (the independent oracle).
uint16_t crcmod_modbus(const std::vector<uint8_t>& bytes)
{
    const long crc = PGM_TEST::crcmod_crc(bytes, "crcmod.predefined.mkCrcFun('modbus')");
    EXPECT_GE(crc, 0) << "python3 with crcmod is needed (scripts/install-deps)";
    return static_cast<uint16_t>(crc);
}

// A 16-byte ICB backup record: the letters P G M I C B at the even bytes 0
// to 10, free bytes elsewhere, and the CRC of the other 14 bytes at 12, 14.
std::vector<uint8_t> icb_record(uint8_t seed)
{
    std::vector<uint8_t> r(16);
    const char* letters = "PGMICB";
    for (int i = 0; i < 16; ++i) r[i] = static_cast<uint8_t>(seed + 17 * i);
    for (int i = 0; i < 6; ++i) r[2 * i] = static_cast<uint8_t>(letters[i]);
    std::vector<uint8_t> covered;
    for (int i = 0; i < 16; ++i)
        if (i != 12 && i != 14) covered.push_back(r[i]);
    const uint16_t crc = crcmod_modbus(covered);
    r[12] = static_cast<uint8_t>(crc & 0xFF);
    r[14] = static_cast<uint8_t>(crc >> 8);
    return r;
}

// Sets field bit b of the main data, whose bits run reversed in each word.
void set_field_bit(PGMIO_BITFIELD& image, uint32_t b)
{
    const uint32_t p = (b - b % 32) + 31 - b % 32;
    image.get_base_address()[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
}

class FileInfo : public ::testing::Test {
protected:
    void SetUp() override { PGM_TEST::reset_device_database(); }
    void TearDown() override { PGM_TEST::reset_device_database(); }

    // A flash-based-family element holding a blank programming object file.
    std::unique_ptr<PGM_CHAIN_ELEMENT> kdv_element(uint32_t bits = 4096)
    {
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device_named("KLDA06"));
        e->set_path(FIO_PATH("design.pof"));
        e->set_bitfield(new PGMIO_BITFIELD("test", bits));
        return e;
    }

    FAKE_SERVICES m_services;
    PGM_TEST::MessageCapture m_messages;
};

// ---------------------------------------------------------------------------
// Header values

TEST_F(FileInfo, HeaderValuesComeFromTheImageOrOnceFromTheLegacyReader)
{
    // With an image and a device of the legacy flow: the image's values,
    // creator and comment kept apart.
    PGM_CHAIN_ELEMENT e(device_named("KLDA06"));
    e.set_path(FIO_PATH("a.pof"));
    e.set_bitfield(new PGMIO_BITFIELD("test", 64));
    EXPECT_EQ(e.get_file_creator(), e.get_bitfield()->get_read_file_creator());
    EXPECT_EQ(e.get_file_comment(), e.get_bitfield()->get_comment());
    EXPECT_EQ(e.get_file_crc(), e.get_bitfield()->get_crc_value());
    EXPECT_EQ(0, m_services.legacy_reads);

    // Without an image: one read of the file serves all three values.
    PGM_CHAIN_ELEMENT bare(device_named("KLDA06"));
    bare.set_path(FIO_PATH("b.pof"));
    EXPECT_EQ("legacy comment", bare.get_file_comment());
    EXPECT_EQ("legacy creator", bare.get_file_creator());
    EXPECT_EQ(0xBEEF, bare.get_file_crc());
    EXPECT_EQ(1, m_services.legacy_reads);
    EXPECT_EQ(FIO_PATH("b.pof").fullpath(), m_services.legacy_path);

    // Without a file there is nothing to read.
    PGM_CHAIN_ELEMENT none(nullptr);
    EXPECT_EQ(0, none.get_file_crc());
    EXPECT_EQ("", none.get_file_creator());
    EXPECT_EQ(1, m_services.legacy_reads);
}

TEST_F(FileInfo, UserCodeWithoutAFileIsZeroAndLeavesTheImage)
{
    PGM_CHAIN_ELEMENT e(device_named("KLDA06"));
    e.set_bitfield(new PGMIO_BITFIELD("test", 64));
    EXPECT_EQ(0u, e.get_usercode());
    e.get_usercode_from_pof();  // no file: the image is not touched
    EXPECT_EQ(0u, e.get_bitfield()->get_jtag_user_code());
}

// ---------------------------------------------------------------------------
// Option-frame values

TEST_F(FileInfo, EdcrcDivisorTableIsComputedOnce)
{
    const struct {
        uint32_t value, divisor;
    } cases[] = {{0x00, 1}, {0x01, 2}, {0x06, 8}, {0x80, 256}, {0x100, 0x200}, {0x1FF, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        PGM_CHAIN_ELEMENT e(device_named("KLDA06"));
        append(e, 96, PGMIO_CORE_FRAME);
        append(e, 64, PGMIO_OPTION_FRAME);
        m_services.options[66] = c.value;
        m_services.option_reads = 0;
        EXPECT_EQ(c.divisor, e.get_edcrc_div());
        EXPECT_EQ(c.divisor, e.get_edcrc_div());
        EXPECT_EQ(1, m_services.option_reads);
    }
}

TEST_F(FileInfo, EdcrcValuesWithoutAnOptionFrame)
{
    PGM_CHAIN_ELEMENT e(device_named("KLDA06"));
    append(e, 96, PGMIO_CORE_FRAME);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(0u, e.get_edcrc_div());
        EXPECT_EQ(1u, e.get_edcrc_delay());
    }
    EXPECT_EQ(0, m_services.option_reads);
    EXPECT_FALSE(e.internal_scrubbing_enable());
}

TEST_F(FileInfo, MinimumEmrInterval)
{
    // Divisor 1, load count 0: (20 x 50 + 999) / 1000 = 1, plus 15/1000 = 0.
    PGM_CHAIN_ELEMENT small(device_named("KLDA06"));
    append(small, 64, PGMIO_OPTION_FRAME);
    m_services.options[66] = 0;
    EXPECT_EQ(1u, small.get_minimum_emr_interval());

    // Divisor 8, load count 1000 (an advanced-family core frame of 32,000
    // bits): b = 168, plus 2.
    PGM_CHAIN_ELEMENT big(device_named("HLW118"));
    ASSERT_TRUE(big.is_advanced_family());
    append(big, 64, PGMIO_OPTION_FRAME);
    append(big, 32000, PGMIO_CORE_FRAME);
    m_services.options[66] = 0x06;
    EXPECT_EQ(170u, big.get_minimum_emr_interval());
    m_services.options[66] = 0x01;  // cached: no new reading
    EXPECT_EQ(170u, big.get_minimum_emr_interval());
}

TEST_F(FileInfo, InternalScrubbingNeedsOption62ByFamily)
{
    const struct {
        const char* device;
        uint32_t scrub, option62;
        bool on;
    } cases[] = {{"TMB52", 1, 0, true}, {"TMB52", 1, 1, false}, {"TMB52", 0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.device << " " << c.scrub << " " << c.option62);
        PGM_CHAIN_ELEMENT e(device_named(c.device));
        append(e, 64, PGMIO_OPTION_FRAME);
        m_services.options[109] = c.scrub;
        m_services.options[62] = c.option62;
        EXPECT_EQ(c.on, e.internal_scrubbing_enable());
        m_services.options[109] = c.scrub ^ 1;  // determined once
        EXPECT_EQ(c.on, e.internal_scrubbing_enable());
    }
}

TEST_F(FileInfo, K4FramesAmongCoreFrames)
{
    PGM_CHAIN_ELEMENT e(device_named("KLDA06"));
    EXPECT_FALSE(e.get_k4_info(0));  // no list yet: nothing is built
    append(e, 64, PGMIO_OPTION_FRAME);
    for (PGMIO_BIT_VECTOR_TYPE t :
         {PGMIO_CORE_FRAME, PGMIO_CORE_K4_FRAME, PGMIO_CORE_FRAME, PGMIO_CORE_FRAME, PGMIO_CORE_K4_FRAME})
        append(e, 32, t);
    std::vector<uint32_t> k4;
    for (uint32_t frame = 0; frame < 8; ++frame)
        if (e.get_k4_info(frame)) k4.push_back(frame);
    EXPECT_EQ((std::vector<uint32_t>{1, 4}), k4);
}

TEST_F(FileInfo, BitstreamSizeSkipsTheDescriptorOfItsFamilies)
{
    PGM_CHAIN_ELEMENT e(device_named("KLDA06"));
    EXPECT_EQ(0u, e.get_bitstream_size(false, 0));
    append(e, 10, PGMIO_OPTION_FRAME);
    append(e, 20, PGMIO_CORE_FRAME);
    EXPECT_EQ(30u, e.get_bitstream_size(true, 0));  // family 72 keeps its first vector
    EXPECT_EQ(0u, e.get_bitstream_size(false, 1));
    expect_internal_error("index < MAX_BV_LIST_COUNT", "pgm/pgmio/pgmio_devices",
                          [&] { e.get_bitstream_size(false, 2); });
}

// ---------------------------------------------------------------------------
// ICB backups of the flash-based family

TEST_F(FileInfo, IcbRecordNeedsLettersAndCrc)
{
    const std::vector<uint8_t> good = icb_record(3);
    EXPECT_TRUE(PGM_CHAIN_ELEMENT::check_icb_backup_integrity(good.data()));
    std::vector<uint8_t> swapped = good;
    std::swap(swapped[12], swapped[14]);
    ASSERT_NE(swapped, good);
    EXPECT_FALSE(PGM_CHAIN_ELEMENT::check_icb_backup_integrity(swapped.data()));
    std::vector<uint8_t> letter = good;
    letter[10] = 'X';
    EXPECT_FALSE(PGM_CHAIN_ELEMENT::check_icb_backup_integrity(letter.data()));
    std::vector<uint8_t> data = good;
    data[13] ^= 1;  // a byte under the CRC
    EXPECT_FALSE(PGM_CHAIN_ELEMENT::check_icb_backup_integrity(data.data()));
}

TEST_F(FileInfo, IcbBackupBlockFromTheImageBits)
{
    // Option 36 (CFM address, two bits) and option 37 (dual image) of the
    // device's flash record; the record places the CFM0 block only.
    const DIZ_IVOICE* device = device_named("KLDA06");
    PGM_TEST::OptionOverride cfm_option(device, 1, 36), dual_option(device, 1, 37);
    ASSERT_TRUE(cfm_option.entry() != nullptr && dual_option.entry() != nullptr);
    const uint32_t cfm_at = cfm_option.entry()->m_addr, dual_at = dual_option.entry()->m_addr;
    uint32_t cfm0_size = 0, cfm0_address = 0;
    PGM_TEST::own_device_record(device, 1)->get_internal_flash_constants()->get_block_info(PGM_FLASH_BLOCK_CFM0, cfm0_size,
                                                                                          cfm0_address);
    ASSERT_NE(cfm0_size, 0u);
    const struct {
        bool cfm0, cfm1, dual;
        PGM_FLASH_BLOCK_TYPE block;
        int scheme;
    } cases[] = {
        {false, false, false, PGM_FLASH_BLOCK_CFM1, 15}, {true, false, false, PGM_FLASH_BLOCK_CFM0, 17},
        {false, true, false, PGM_FLASH_BLOCK_CFM2, 16},  {true, true, false, PGM_FLASH_BLOCK_CFM2, 16},
        {false, false, true, PGM_FLASH_BLOCK_CFM0, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cfm0 << c.cfm1 << c.dual);
        auto e = kdv_element();
        if (c.cfm0) set_field_bit(*e->get_bitfield(), cfm_at);
        if (c.cfm1) set_field_bit(*e->get_bitfield(), cfm_at + 1);
        if (c.dual) set_field_bit(*e->get_bitfield(), dual_at);
        uint32_t address = 0;
        bool dual = !c.dual;
        PGMIO_CONFIG_SCHEME scheme = PGMIO_CONFIG_SCHEME(25);
        EXPECT_EQ(c.block, e->get_icb_backup_block(&address, &dual, &scheme));
        EXPECT_EQ(c.dual, dual);
        EXPECT_EQ(c.scheme, int(scheme));
        // The address of the block in the record, none for a block it does not place.
        EXPECT_EQ(c.block == PGM_FLASH_BLOCK_CFM0 ? cfm0_address : 0xFFFFFFFFu, address);
    }
    PGM_CHAIN_ELEMENT other(device_named("TEV3A36"));
    other.set_bitfield(new PGMIO_BITFIELD("test", 4096));
    EXPECT_EQ(PGM_FLASH_BLOCK_INVALID, other.get_icb_backup_block(nullptr, nullptr, nullptr));
    // A CFM address above 3 in the file (the option three bits wide at bit
    // 64, for this test) and a record without the dual-image option give
    // no block.
    cfm_option.entry()->m_addr = 64;
    cfm_option.entry()->m_size = 3;
    auto wide = kdv_element();
    set_field_bit(*wide->get_bitfield(), 66);
    EXPECT_EQ(PGM_FLASH_BLOCK_INVALID, wide->get_icb_backup_block(nullptr, nullptr, nullptr));
    dual_option.entry()->m_option = PGMIO_PCF_OPTIONS_ENUM(0);
    auto bare = kdv_element();
    EXPECT_EQ(PGM_FLASH_BLOCK_INVALID, bare->get_icb_backup_block(nullptr, nullptr, nullptr));
}

TEST_F(FileInfo, KdvIntegrityOverTheBackupPages)
{
    const std::vector<uint8_t> main = icb_record(1);
    const std::vector<uint8_t> other = icb_record(2);
    auto place = [](PGM_CHAIN_ELEMENT& e, uint32_t at, const std::vector<uint8_t>& r) {
        std::copy(r.begin(), r.end(), e.get_bitfield()->get_base_address() + at);
    };

    // One valid backup and block CFM1: the flag is set, the image takes the
    // dual-image flag and the scheme.
    {
        auto e = kdv_element();
        place(*e, 32, main);
        m_services.pages = {{1, 0}, {2, 32}};
        EXPECT_TRUE(e->check_kdv_integrity(false));
        EXPECT_TRUE(e->is_good_keldravonn());
        EXPECT_EQ(15, int(e->get_bitfield()->get_prog_mode()));
        EXPECT_FALSE(e->get_bitfield()->is_remote_update());
        EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
    }
    // A second copy must equal the main backup.
    {
        auto e = kdv_element();
        place(*e, 32, main);
        place(*e, 64, main);
        m_services.pages = {{2, 32}, {4, 64}};
        EXPECT_TRUE(e->check_kdv_integrity(false));
        place(*e, 64, other);
        m_messages.clear();
        EXPECT_FALSE(e->check_kdv_integrity(false));
        EXPECT_FALSE(e->is_good_keldravonn());
        EXPECT_TRUE(m_messages.has_id(16269)) << m_messages.dump();  // "... is detected as bad POF"
        EXPECT_TRUE(e->check_kdv_integrity(true));                   // the default still answers
    }
    // No backup at all, or one past the end of the image: a bad file.
    for (const std::vector<PGMIO_CHILD_PAGE>& pages :
         {std::vector<PGMIO_CHILD_PAGE>{{1, 0}}, std::vector<PGMIO_CHILD_PAGE>{{2, 4090}}}) {
        auto e = kdv_element();
        m_services.pages = pages;
        m_messages.clear();
        EXPECT_FALSE(e->check_kdv_integrity(false));
        EXPECT_TRUE(m_messages.has_id(16269));
    }
    // An SRAM object file is not checked.
    auto sof = kdv_element();
    sof->set_path(FIO_PATH("design.sof"));
    m_messages.clear();
    EXPECT_FALSE(sof->check_kdv_integrity(false));
    EXPECT_TRUE(m_messages.messages().empty());
}

// ---------------------------------------------------------------------------
// Partial-reconfiguration image through the generator's option bits

TEST_F(FileInfo, PrImageFromTheGeneratorOptionBits)
{
    PGM_TEST::SettingOverride fbgen("PGM_FORCE_USE_FBGEN_FLOW", "on");
    const DIZ_IVOICE* device = device_named("OLV74");
    ASSERT_TRUE(device->get_fbgen_flow());
    PGM_CHAIN_ELEMENT e(device);
    EXPECT_FALSE(e.is_pr_image());  // no image
    e.set_bitfield(new PGMIO_BITFIELD("test", 64));
    m_services.fbgen_bits = {{3, 0, 1}, {7, 5, 1}};
    EXPECT_FALSE(e.is_pr_image());
    e.get_bitfield()->get_option_reg_base_address()[0] |= 1u << 5;
    EXPECT_TRUE(e.is_pr_image());
    // More bits than the one-byte buffer holds is an internal error.
    m_services.fbgen_bits = {{7, 0, 9}};
    expect_internal_error("(*n_bits) <= (n_bytes << 3)", "pgm/pgmio/pgmio_devices", [&] { e.is_pr_image(); });
    // Without the CvP option the image is no CvP image, and the flag stays off.
    m_services.fbgen_bits = {{7, 5, 1}};
    EXPECT_FALSE(e.set_cvp_pcie_enabled_flag(true));
    EXPECT_FALSE(e.get_cvp_pcie_enabled_flag());
}

TEST_F(FileInfo, ModifyOptionBitWritesTheGeneratorOptionFrame)
{
    PGM_TEST::SettingOverride fbgen("PGM_FORCE_USE_FBGEN_FLOW", "on");
    PGM_CHAIN_ELEMENT e(device_named("OLV74"));
    uint8_t value[2] = {0x0B, 0x0A};
    uint32_t written = 99;
    EXPECT_FALSE(e.modify_option_bit(7, value, 2, written));  // no list
    EXPECT_EQ(0u, written);
    append(e, 64, PGMIO_OPTION_FRAME);
    EXPECT_FALSE(e.modify_option_bit(7, value, 2, written));  // no generator option block
    append(e, 64, PGMIO_OPTION_FRAME);
    e.get_bv_list(0)->back()->set_fbgen_block_type(33);
    EXPECT_TRUE(m_messages.messages().empty());
    ASSERT_TRUE(e.modify_option_bit(7, value, 2, written));
    EXPECT_EQ(16u, written);
    EXPECT_EQ(e.get_bv_list(0)->back(), m_services.modified);
    ASSERT_EQ(1u, m_messages.messages().size());
    EXPECT_NE(std::string::npos, m_messages.messages()[0].text.find("Update " + NPCF_OB_DATA_TYPE_NAMES[7] +
                                                                    " option bit to value: 0x0A0B"))
        << m_messages.dump();
}

// The default services: option frames go through the bitstream builder of
// the element's device (no fake services installed).
TEST(FileInfoBuilder, GeneratorOptionsWrittenByTheBuilderReadBackThroughTheElement)
{
    PGM_TEST::MessageCapture messages;
    const DIZ_IVOICE* device = device_named("HLW118");
    ASSERT_TRUE(device->get_fbgen_flow());
    PGM_CHAIN_ELEMENT e(device);
    auto* image = new PGMIO_BITFIELD("HLW118", 1024);
    auto* reg = new uint8_t[32]();
    image->set_option_reg_base_address(reg);
    image->set_option_reg_bit_size(256);
    e.set_bitfield(image);
    append(e, 64 * 8 + 16, PGMIO_OPTION_FRAME);
    e.get_bv_list(0)->back()->set_fbgen_block_type(33);

    // Error-detection divisor (type 45, 8 bits) and delay (type 60, 4 bits).
    uint8_t divisor = 0x06, delay = 0x05;
    uint32_t written = 0;
    ASSERT_TRUE(e.modify_option_bit(45, &divisor, 1, written));
    EXPECT_EQ(8u, written);
    ASSERT_TRUE(e.modify_option_bit(60, &delay, 1, written));
    EXPECT_EQ(4u, written);
    EXPECT_EQ(8u, e.get_edcrc_div());
    EXPECT_EQ(5u, e.get_edcrc_delay());
    EXPECT_EQ(2u, messages.messages().size()) << messages.dump();
    // A type the family's option bits do not place is not written.
    EXPECT_FALSE(e.modify_option_bit(99, &divisor, 1, written));
    EXPECT_EQ(0u, written);

    // Record options map to the generator's fields of the option register:
    // option 52 is type 51 in two 16-bit pieces (bits 32.. and 204..),
    // option 127 is type 94 (bit 49).
    auto set_bits = [&](uint32_t at, uint32_t value, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            if ((value >> i) & 1u) reg[(at + i) / 8] |= static_cast<uint8_t>(1u << ((at + i) % 8));
    };
    set_bits(32, 0xBEEF, 16);
    set_bits(204, 0xCAFE, 16);
    set_bits(49, 1, 1);
    char buffer[4] = {};
    uint32_t n_bits = 0;
    ASSERT_TRUE(e.get_bitstream_option_data(PGMIO_PCF_OPTIONS_ENUM(52), buffer, 4, &n_bits));
    EXPECT_EQ(32u, n_bits);
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t(uint8_t(buffer[i])) << (8 * i);
    EXPECT_EQ(0xCAFEBEEFu, value);
    ASSERT_TRUE(e.get_bitstream_option_data(PGMIO_PCF_OPTIONS_ENUM(127), buffer, 1, &n_bits));
    EXPECT_EQ(1u, n_bits);
    EXPECT_EQ(1, buffer[0]);
    PGM_TEST::reset_device_database();
}

TEST(FileInfoBuilder, RecordOptionsTheDeviceLacksGiveTheNeutralValues)
{
    PGM_TEST::MessageCapture messages;
    PGM_CHAIN_ELEMENT e(device_named("TMB52"));
    append(e, 512, PGMIO_OPTION_FRAME);
    // TMB52's option records have no error-detection divisor or delay.
    EXPECT_EQ(0u, e.get_edcrc_div());
    EXPECT_EQ(1u, e.get_edcrc_delay());
    EXPECT_TRUE(messages.messages().empty()) << messages.dump();
    PGM_TEST::reset_device_database();
}

TEST_F(FileInfo, SerialConfigurationDeviceAndCascades)
{
    PGM_CHAIN_ELEMENT e(device_named("KLDA06"));
    uint32_t count = 9;
    EXPECT_EQ(nullptr, e.get_asc_dev_info(count));  // no image
    EXPECT_EQ(0u, count);
    e.set_bitfield(new PGMIO_BITFIELD("test", 64));
    const uint8_t data[1] = {0};
    ASSERT_TRUE(e.get_bitfield()->init_sec_bitfield(8, "KRDQ128", data));
    m_services.child_name = "KRDQ128";
    EXPECT_EQ(device_named("KRDQ128"), e.get_asc_dev_info(count));
    EXPECT_EQ(1u, count);
    m_services.child_name = "KRDQ64*2";
    EXPECT_EQ(device_named("KRDQ64"), e.get_asc_dev_info(count));
    EXPECT_EQ(2u, count);
    m_services.child_name = "KRDQ32*2";  // the bit counts disagree
    expect_internal_error("asc_bit_count == (cascaded_count * tree_list->at(0)->get_device_bit_count())",
                          "pgm/pgmio/pgmio_devices", [&] { e.get_asc_dev_info(count); });
}

TEST_F(FileInfo, RamColumnTablesAreBuiltOnce)
{
    PGM_CHAIN_ELEMENT e(device_named("HLW118"));
    uint32_t count = 9;
    const ERAM_INFO* eram = e.get_eram_info(count);
    ASSERT_EQ(1u, count);
    EXPECT_EQ(4u, eram[0].m_first_column);
    EXPECT_EQ(4u, eram[0].m_last_column);
    EXPECT_EQ(eram, e.get_eram_info(count));
    const ERAM_INFO* lutram = e.get_lutram_info(count);
    ASSERT_EQ(1u, count);
    EXPECT_EQ(64u, lutram[0].m_first_column);  // start column 48 + offset 16
    // No LUTRAM location: an empty table that counts as built.
    PGM_CHAIN_ELEMENT kdv(device_named("KLDA06"));
    const ERAM_INFO* none = kdv.get_lutram_info(count);
    EXPECT_NE(nullptr, none);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(none, kdv.get_lutram_info(count));
    PGM_CHAIN_ELEMENT generic(device_named("GENERIC"));
    EXPECT_EQ(nullptr, generic.get_eram_info(count));
    EXPECT_EQ(0u, count);
}

// ---------------------------------------------------------------------------
// Speed-mode helper image

TEST_F(FileInfo, SpeedModeImageFallsBackToTheShortName)
{
    const DIZ_IVOICE* device = device_named("TEV3A36");
    ASSERT_GE(int(device->get_pkg_type()), 1);
    ASSERT_LE(int(device->get_pkg_type()), 19);
    char id[16], code[16];
    snprintf(id, sizeof id, "%02x", unsigned(device->get_pof_id()));
    snprintf(code, sizeof code, "%08x", device->jtag_info()->idcode(0).idcode());
    std::string package = dstr_get_user_string(device->get_pkg_type());
    for (char& c : package) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string name = device->get_pcf();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    PGM_TEST::TempDir db;
    PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", db.path());
    std::filesystem::create_directories(db.file("programmer/helper_sofs"));
    const std::string stem = db.path() + "/programmer/helper_sofs/" + name + "_" + id + "_" + code + "_";
    const std::string longer = stem + package + std::to_string(device->get_n_pins()) + "_pof_speedmode.sof";
    const std::string shorter = stem + "pof_speedmode.sof";

    std::string path;
    EXPECT_FALSE(PGM_CHAIN_ELEMENT::get_pof_speedmode_image(device, path));
    EXPECT_EQ(shorter, path);
    db.write(shorter.substr(db.path().size() + 1), "x");
    EXPECT_TRUE(PGM_CHAIN_ELEMENT::get_pof_speedmode_image(device, path));
    EXPECT_EQ(shorter, path);
    db.write(longer.substr(db.path().size() + 1), "x");
    EXPECT_TRUE(PGM_CHAIN_ELEMENT::get_pof_speedmode_image(device, path));
    EXPECT_EQ(longer, path);
}

}  // namespace
