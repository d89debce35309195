// Option frames of the shipped devices: the values placed by the option
// records, read back, changed, and the frame CRC after every change.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bitstream_test_support.h"
#include "bitstream_test_helpers.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "prog_ctrlfile.h"

namespace {

using BITSTREAM_TEST::GeometryBuilder;
using PGM_TEST::expect_internal_error;
using BITSTREAM_TEST::F2P_SOURCE;

using BITSTREAM_TEST::bit_at;
uint16_t option_crc16_model(const uint8_t* d, uint64_t start, uint64_t n)
{
    uint16_t crc = 0xFFFF;
    for (uint64_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>((crc >> 1) ^ (((crc ^ bit_at(d, start + i)) & 1u) ? 0xA001u : 0u));
    return crc;
}

uint32_t option_bits_value(const uint8_t* d, uint64_t start, uint32_t n)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= bit_at(d, start + i) << i;
    return v;
}

PGMIO_PCF_OPTIONS_ENUM opt(int id)
{
    return static_cast<PGMIO_PCF_OPTIONS_ENUM>(id);
}

// A shipped device with an element holding an image and an option register.
class OptionFrame : public ::testing::Test {
protected:
    void TearDown() override { PGM_TEST::reset_device_database(); }

    void load(const std::string& name, uint32_t frame_bits)
    {
        m_device = PGM_TEST::find_indexed_device(name);
        ASSERT_NE(m_device, nullptr);
        m_element = std::make_unique<PGM_CHAIN_ELEMENT>(m_device);
        auto* image = new PGMIO_BITFIELD(name, 1024);
        image->set_jtag_user_code(0xCAFE0001);
        auto* reg = new uint8_t[9]();
        reg[8] = 0x20 | 0x02;  // array bit 69 set (option 167 = 0b01), bit 65 set (option 127)
        image->set_option_reg_base_address(reg);
        image->set_option_reg_bit_size(72);
        m_element->set_bitfield(image);
        m_builder = std::make_unique<PGMIO_F2P>(m_device, name);
        m_frame = std::make_unique<PGMIO_BIT_VECTOR>(frame_bits, false, PGMIO_OPTION_FRAME);
    }

    // The frame CRC field (option 74, linear) equals an independent CRC-16
    // of the frame after the two excluded bytes.
    void expect_frame_crc(uint32_t crc_addr)
    {
        const uint8_t* d = m_frame->get_base_address();
        EXPECT_EQ(option_bits_value(d, crc_addr, 16), option_crc16_model(d, 16, crc_addr - 16));
    }

    const DIZ_IVOICE* m_device = nullptr;
    std::unique_ptr<PGM_CHAIN_ELEMENT> m_element;
    std::unique_ptr<PGMIO_F2P> m_builder;
    std::unique_ptr<PGMIO_BIT_VECTOR> m_frame;
    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::InternalErrorTrap m_trap;
};

TEST(OptionFields, CopyOptionDataPlacement)
{
    // Lane mode: mask 0x10, 3 bits at byte 5, 32-bit words: bit 4 of bytes 5, 9, 13.
    std::vector<uint8_t> frame(16, 0);
    PGMIO_F2P::copy_option_data(frame.data(), 5, 0x10, 3, 0x7u, 32);
    for (size_t i = 0; i < frame.size(); ++i) EXPECT_EQ(frame[i], (i == 5 || i == 9 || i == 13) ? 0x10 : 0) << i;
    // Clearing leaves the other lanes of a byte alone.
    frame[9] = 0xFF;
    PGMIO_F2P::copy_option_data(frame.data(), 5, 0x10, 3, 0x5u, 32);
    EXPECT_EQ(frame[9], 0xEF);
    // Linear mode, and value bits 32 and up repeat bits 0 and up.
    std::vector<uint8_t> linear(8, 0);
    PGMIO_F2P::copy_option_data(linear.data(), 3, 0xFF, 40, 0x000000FFu, 8);
    EXPECT_EQ(option_bits_value(linear.data(), 3, 8), 0xFFu);
    EXPECT_EQ(option_bits_value(linear.data(), 11, 24), 0u);
    EXPECT_EQ(option_bits_value(linear.data(), 35, 8), 0xFFu);
    // Offset data form: field bit i takes data bit first + i.
    std::vector<uint8_t> lanes(4, 0);
    const uint8_t data[] = {0xF0};
    PGMIO_F2P::copy_option_data(lanes.data(), 0, 0x01, 4, data, 2, 8);
    EXPECT_EQ(lanes, (std::vector<uint8_t>{0, 0, 1, 1}));

    PGM_TEST::InternalErrorTrap trap;
    expect_internal_error("illegal mask", F2P_SOURCE,
                          [&] { PGMIO_F2P::copy_option_data(frame.data(), 0, 0x03, 2, 1u, 8); });
    expect_internal_error("count <= 40", F2P_SOURCE,
                          [&] { PGMIO_F2P::copy_option_data(frame.data(), 0, 0xFF, 41, 1u, 8); });
}

TEST(OptionFields, GeneratorOptionTypes)
{
    const std::vector<std::pair<int, uint32_t>> map = {{62, 41},  {66, 45},  {52, 51},  {50, 53},  {89, 60},
                                                       {106, 77}, {107, 78}, {109, 80}, {124, 90}, {127, 94},
                                                       {101, 95}, {102, 96}, {131, 97}, {149, 244}};
    for (const auto& [id, type] : map) EXPECT_EQ(pgmio_pcf_option_to_fbgen_option(opt(id)), type) << id;
    for (int id : {173, 5, 0, 200}) EXPECT_EQ(pgmio_pcf_option_to_fbgen_option(opt(id)), NPCF_OB_DATA_MAX);
}

TEST_F(OptionFrame, ByteFrameValues)
{
    load("TMB52", 512);
    m_builder->make_option_frame(m_frame.get(), m_element.get(), 0xFFFFFFFF, false, false, false, false);
    const uint8_t* d = m_frame->get_base_address();
    EXPECT_EQ(d[0], 0x6A);  // option 68: the record default
    EXPECT_EQ(d[1], 0xFF);  // option 69
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(64)), 4660u);
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(67)), 0xCAFE0001u);
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(52)), 0xFFFFFFFFu);  // the count, split 16 + 16
    uint32_t iv_bits = 0;
    std::unique_ptr<uint8_t[]> iv(m_builder->get_option_data(m_frame.get(), opt(73), 8, iv_bits));
    ASSERT_EQ(iv_bits, 64u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(iv[i], 0xFF);  // no encryption: ones
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(72)), 1u);
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(48)), 1u);      // not an active scheme: check off
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(127)), 1u);     // array bit 65
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(167)), 0b10u);  // 0b01 read back swapped
    for (uint32_t b = 38; b < 64; ++b) EXPECT_EQ(d[b], 0xFF) << b;          // option 75
    expect_frame_crc(288);
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();  // the frame builders' count posts nothing
}

TEST_F(OptionFrame, WriteThenReadEveryOptionKeepsTheFrameCrc)
{
    load("TMB52", 512);
    m_builder->make_option_frame(m_frame.get(), m_element.get(), 0x1234, false, false, false, false);
    struct Row {
        int id;
        uint32_t value;
    };
    for (const Row r : {Row{64, 0xA5A55A5A}, Row{67, 0x01020304}, Row{52, 0xFEDCBA98}, Row{65, 0x13579BDF}, Row{54, 0},
                        Row{48, 0}, Row{49, 1}, Row{50, 1}, Row{72, 0}, Row{127, 0}, Row{106, 1}, Row{107, 0},
                        Row{124, 1}, Row{73, 0x55AA33CC}}) {
        const uint8_t bytes[8] = {uint8_t(r.value),       uint8_t(r.value >> 8), uint8_t(r.value >> 16),
                                  uint8_t(r.value >> 24), uint8_t(r.value),      uint8_t(r.value >> 8),
                                  uint8_t(r.value >> 16), uint8_t(r.value >> 24)};
        uint32_t n_bits = 0;
        ASSERT_TRUE(m_builder->modify_option_frame(m_frame.get(), opt(r.id), bytes, 8, &n_bits)) << r.id;
        uint32_t total = 0;
        std::unique_ptr<uint8_t[]> back(m_builder->get_option_data(m_frame.get(), opt(r.id), 8, total));
        ASSERT_NE(back, nullptr);
        const uint32_t record_bits = n_bits;
        for (uint32_t i = 0; i < total; ++i)
            EXPECT_EQ(bit_at(back.get(), i), bit_at(bytes, i % record_bits)) << "option " << r.id << " bit " << i;
        expect_frame_crc(288);
    }
    // An option the device does not carry changes nothing.
    const std::vector<uint8_t> before(m_frame->get_base_address(), m_frame->get_base_address() + 64);
    const uint8_t one = 1;
    uint32_t n_bits = 0;
    EXPECT_FALSE(m_builder->modify_option_frame(m_frame.get(), opt(151), &one, 1, &n_bits));
    EXPECT_EQ(std::vector<uint8_t>(m_frame->get_base_address(), m_frame->get_base_address() + 64), before);

    EXPECT_EQ(m_builder->check_is_cvp(m_frame.get(), 8), 0x3);  // 106 = 1, 107 = 0, 124 = 1
}

TEST_F(OptionFrame, SchemesAndMessages)
{
    load("TMB52", 512);
    m_builder->set_pgm_mode(PGMIO_CONFIG_SCHEME(13));
    m_builder->make_option_frame(m_frame.get(), m_element.get(), 0xFFFFFFFF, false, false, true, false);
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(127)), 0u);
    EXPECT_TRUE(m_builder->check_is_asx4(m_frame.get(), 8));
    EXPECT_FALSE(m_messages.has_id(210098));  // the frame builders' count posts nothing

    // With a real count, CONF_DONE checks turned off in an active scheme are told.
    m_builder->make_option_frame(m_frame.get(), m_element.get(), 100, false, false, true, false);
    EXPECT_TRUE(m_messages.has_id(210098));
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(52)), 100u);

    m_builder->set_pgm_mode(PGMIO_CONFIG_SCHEME(7));
    m_builder->make_option_frame(m_frame.get(), m_element.get(), 100, false, false, false, false);
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(127)), 1u);
    EXPECT_FALSE(m_builder->check_is_asx4(m_frame.get(), 8));
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(48)), 1u);  // the record's default
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(49)), 0u);

    // A programming bitstream without CLKUSR keeps it off, with a warning.
    m_messages.clear();
    m_builder->set_create_pgm_bitstream(true);
    m_builder->make_option_frame(m_frame.get(), m_element.get(), 100, false, false, false, false);
    EXPECT_TRUE(m_messages.has_id(210060));
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(52)), 0u);  // count 0 when programming
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(54)), 1u);  // register bit 0 now set
}

// A device whose frame has no field that reads the register's bit 0: the
// programming bitstream's data is the same, and no warning says otherwise.
TEST_F(OptionFrame, NoClkusrWarningWhenNoFieldTakesTheBit)
{
    load("ORB140", 512);
    m_builder->set_create_pgm_bitstream(true);
    m_builder->make_option_frame(m_frame.get(), m_element.get(), 100, false, false, false, false);
    EXPECT_FALSE(m_messages.has_id(210060)) << m_messages.dump();
}

TEST_F(OptionFrame, WordFrameOfTheLargeDevice)
{
    load("KVV293", 1152);
    m_builder->make_option_frame(m_frame.get(), m_element.get(), 0x00C0FFEE, false, false, false, false);
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(52)), 0x00C0FFEEu);
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(64)), 0x0107u);
    // Lanes run through 32-bit words: bit i of the device id in byte 2 + 4i.
    const uint8_t* d = m_frame->get_base_address();
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ((d[2 + 4 * i] & 0x01) != 0, ((0x0107u >> i) & 1u) != 0) << i;
    expect_frame_crc(1024);
    const uint8_t value[4] = {0x78, 0x56, 0x34, 0x12};
    uint32_t n_bits = 0;
    ASSERT_TRUE(m_builder->modify_option_frame(m_frame.get(), opt(65), value, 4, &n_bits));
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(65)), 0x12345678u);
    expect_frame_crc(1024);
}

TEST_F(OptionFrame, FaultsOfTheCaller)
{
    load("TMB52", 512);
    expect_internal_error("element != 0", F2P_SOURCE,
                          [&] { m_builder->make_option_frame(m_frame.get(), nullptr, 0, false, false, false, false); });
    uint32_t n_bits = 0;
    expect_internal_error("data != NULL", F2P_SOURCE,
                          [&] { m_builder->modify_option_frame(m_frame.get(), opt(64), nullptr, 4, &n_bits); });
    // A frame too short for the device's option records.
    PGMIO_BIT_VECTOR short_frame(64, false, PGMIO_OPTION_FRAME);
    expect_internal_error("option field inside the frame", F2P_SOURCE, [&] {
        m_builder->make_option_frame(&short_frame, m_element.get(), 0, false, false, false, false);
    });
}

// ---------------------------------------------------------------------------
// Frame-bits-generator option frames
// ---------------------------------------------------------------------------
TEST_F(OptionFrame, GeneratorPlacementWordsFirst)
{
    load("HLW118", 4096);
    // Four words of 32 bits: logical bit e is lane e / 4 of word e % 4.
    NPCF_DYN_DATA description;
    description.type = 10;
    description.xflip = true;
    description.total_option_bits_count = 128;
    description.ob_datas = {{44, 5, 0, 2}, {51, 8, 0, 3}, {51, 20, 1, 5}};
    GeometryBuilder b(32, 0, {});
    b.set_device(m_device);
    b.set_fbgen(description, 4);
    PGMIO_BIT_VECTOR frame(4 * 32 + 16 + 16, false, PGMIO_OPTION_FRAME);
    const uint8_t ones = 0x03;
    uint32_t n_bits = 0;
    ASSERT_TRUE(b.modify_fbgen_option_frame(&frame, 44, &ones, 1, &n_bits));
    EXPECT_EQ(n_bits, 2u);
    EXPECT_EQ(bit_at(frame.get_base_address(), 33), 1u);  // logical bit 5
    EXPECT_EQ(bit_at(frame.get_base_address(), 65), 1u);  // logical bit 6
    // Two entries of one type take data bits 0-2 and 3-7 of one write.
    const uint8_t value = 0xB5;
    ASSERT_TRUE(b.modify_fbgen_option_frame(&frame, 51, &value, 1, &n_bits));
    EXPECT_EQ(n_bits, 8u);
    EXPECT_EQ(b.get_fbgen_option_data(&frame, 51), 0xB5u);
    // The CRC after the area (plus 16 bits with 32-bit words).
    const uint32_t n = 4 * 32 + 16;
    EXPECT_EQ(option_bits_value(frame.get_base_address(), n, 16), option_crc16_model(frame.get_base_address(), 0, n));
    // An undescribed type leaves the frame alone.
    const std::vector<uint8_t> before(frame.get_base_address(), frame.get_base_address() + frame.get_byte_size());
    EXPECT_FALSE(b.modify_fbgen_option_frame(&frame, 99, &value, 1, &n_bits));
    EXPECT_EQ(std::vector<uint8_t>(frame.get_base_address(), frame.get_base_address() + frame.get_byte_size()), before);
}

TEST_F(OptionFrame, ErrorDetectionClockDivisorOfEarlyDevices)
{
    // BRM38 (family 50) in the generator flow: error detection (type 41) in
    // bits 0-7, the divisor field (type 45) in bits 8-15. Speed grade 2 or 3
    // takes no divisor 0: it becomes 1 with warning 18890 (divisors 1 -> 2).
    const DIZ_IVOICE* brm = PGM_TEST::find_indexed_device("BRM38");
    const DIZ_IVOICE* tmb = PGM_TEST::find_indexed_device("TMB52");
    ASSERT_TRUE(brm != nullptr && tmb != nullptr);
    NPCF_DYN_DATA description;
    description.type = 10;
    description.xflip = true;
    description.total_option_bits_count = 128;
    description.ob_datas = {{41, 0, 0, 8}, {45, 8, 0, 8}};
    struct Row {
        const DIZ_IVOICE* device;
        const char* part;
        uint8_t edcrc, divisor;
        bool skip;
        uint32_t want;
    };
    for (const Row r : {Row{brm, "BRM38F256C2", 1, 0, false, 1}, Row{brm, "BRM38F256C2", 1, 3, false, 3},
                        Row{brm, "BRM38F256C2", 0, 0, false, 0}, Row{brm, "BRM38F256C2", 1, 0, true, 0},
                        Row{brm, "BRM38", 1, 0, false, 0}, Row{tmb, "BRM38F256C2", 1, 0, false, 0}}) {
        SCOPED_TRACE(std::string(r.part) + " " + std::to_string(r.edcrc) + " " + std::to_string(r.divisor));
        GeometryBuilder b(32, 0, {});
        b.set_device(r.device);
        b.set_fbgen(description, 4);
        PGM_CHAIN_ELEMENT element(r.device);
        element.set_user_display_name(r.part);
        PGMIO_BIT_VECTOR frame(4 * 32 + 16 + 16, false, PGMIO_OPTION_FRAME);
        uint32_t n_bits = 0;
        ASSERT_TRUE(b.modify_fbgen_option_frame(&frame, 41, &r.edcrc, 1, &n_bits));
        ASSERT_TRUE(b.modify_fbgen_option_frame(&frame, 45, &r.divisor, 1, &n_bits));
        m_messages.clear();
        {
            PGM_TEST::SettingOverride skip("PGMIO_SKIP_ED_CLK_DIV_UPDATE", std::string(r.skip ? "on" : "off"));
            b.update_ed_clk_div_option(&frame, &element);
        }
        EXPECT_EQ(b.get_fbgen_option_data(&frame, 45), r.want);
        EXPECT_EQ(b.get_fbgen_option_data(&frame, 41), r.edcrc);
        const bool changed = r.want != r.divisor;
        ASSERT_EQ(m_messages.has_id(18890), changed) << m_messages.dump();
        if (changed) {
            EXPECT_NE(m_messages.messages().back().text.find("changed to 2, because the previous divisor 1 "),
                      std::string::npos)
                << m_messages.dump();
            // The frame CRC follows the new field.
            const uint8_t* d = frame.get_base_address();
            EXPECT_EQ(option_bits_value(d, 4 * 32 + 16, 16), option_crc16_model(d, 0, 4 * 32 + 16));
        }
    }
}

TEST_F(OptionFrame, GeneratorFramesOfAShippedDevice)
{
    load("HLW118", 64 * 8 + 16);
    m_builder->set_pgm_mode(PGMIO_CONFIG_SCHEME(13));
    m_builder->make_fbgen_option_frame(m_frame.get(), m_element.get(), 0x0BADCAFE, false);
    EXPECT_EQ(m_builder->get_fbgen_option_data(m_frame.get(), 51), 0x0BADCAFEu);
    EXPECT_EQ(m_builder->get_fbgen_option_data(m_frame.get(), 94), 0u);   // Active Serial x4
    EXPECT_EQ(m_builder->get_fbgen_option_data(m_frame.get(), 216), 1u);  // not encrypted
    uint32_t total = 0;
    std::unique_ptr<uint8_t[]> iv(m_builder->get_fbgen_option_data(m_frame.get(), 54, 8, total));
    ASSERT_EQ(total, 64u);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(iv[i], 0xFF);
    const uint8_t* d = m_frame->get_base_address();
    EXPECT_EQ(option_bits_value(d, 512, 16), option_crc16_model(d, 0, 512));

    m_builder->make_fbgen_sof_option_frame(m_frame.get(), m_element.get());
    EXPECT_EQ(m_builder->get_fbgen_option_data(m_frame.get(), 94), 1u);
    EXPECT_EQ(m_builder->get_fbgen_option_data(m_frame.get(), 44), m_builder->get_device_id());
    EXPECT_EQ(m_builder->get_fbgen_option_data(m_frame.get(), 56), 1u);
    {
        PGM_TEST::SettingOverride skip("PGM_ENABLE_ERAM_FRAME_SKIPPING", std::string("on"));
        PGM_TEST::SettingOverride edcrc("PGMIO_OVERWRITE_PRECOMP_EDCRC", 0x1234);
        m_builder->make_fbgen_sof_option_frame(m_frame.get(), m_element.get());
        EXPECT_EQ(m_builder->get_fbgen_option_data(m_frame.get(), 56), 0u);
        EXPECT_EQ(m_builder->get_fbgen_option_data(m_frame.get(), 206), 0x1234u);
    }
    // Options of the programming records reach the generator's types.
    EXPECT_EQ(m_builder->get_option_data(m_frame.get(), opt(52)), 0x0BADCAFEu);
    EXPECT_EQ(option_bits_value(d, 512, 16), option_crc16_model(d, 0, 512));
}

}  // namespace
