// Frame order rewrites, error-injection frame numbers, the forced-zero EDCRC
// of the last frame, redundancy encoding, CBI header frames and the MLAB mode
// mask, on shipped devices whose records the tests extend where the shipped
// data has no such entries.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitstream_test_helpers.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

using PGM_TEST::expect_internal_error;
using BITSTREAM_TEST::F2P_SOURCE;

using BITSTREAM_TEST::bit_at;
uint16_t crc16(const uint8_t* d, uint64_t start, uint64_t n)
{
    uint16_t crc = 0xFFFF;
    for (uint64_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>((crc >> 1) ^ (((crc ^ bit_at(d, start + i)) & 1u) ? 0xA001u : 0u));
    return crc;
}

PGMIO_PCF_FILE_INFO* record_of(const DIZ_IVOICE* device)
{
    return device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front();
}

// A builder of a shipped device whose geometry a test may change.
class TestBuilder : public PGMIO_F2P {
public:
    TestBuilder(const DIZ_IVOICE* device, const std::string& name) : PGMIO_F2P(device, name) {}
    void set_geometry(uint32_t frame_bits, uint32_t P, std::vector<uint32_t> padding)
    {
        m_frame_bits = frame_bits;
        m_parallel_frame_size = P;
        m_parallel_padding_bits = std::move(padding);
    }
    void set_lutram_mode_row_offset(uint32_t offset) { m_lutram_mode_row_offset = offset; }
    uint32_t count_column_offset() const { return m_count_column_offset; }
};

class FrameOrder : public ::testing::Test {
protected:
    // Devices with a family programming-data name take the builder's own
    // layouts too.
    void SetUp() override { PGM_TEST::reset_device_database(); }
    void TearDown() override { PGM_TEST::reset_device_database(); }
    const DIZ_IVOICE* device(const std::string& name)
    {
        const DIZ_IVOICE* d = PGM_TEST::find_indexed_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
    // An option frame and n core frames, frame k marked by its padding count.
    static PGMIO_BV_LIST numbered(uint32_t n)
    {
        PGMIO_BV_LIST list{new PGMIO_BIT_VECTOR(8u, false, PGMIO_OPTION_FRAME)};
        for (uint32_t k = 0; k < n; ++k) {
            list.push_back(new PGMIO_BIT_VECTOR(8u, false, PGMIO_CORE_FRAME));
            list.back()->set_padding(k);
        }
        return list;
    }
    static std::vector<uint32_t> order(const PGMIO_BV_LIST& list)
    {
        std::vector<uint32_t> out;
        for (size_t i = 1; i < list.size(); ++i) out.push_back(list[i]->get_padding());
        return out;
    }
    static void free_list(PGMIO_BV_LIST& list)
    {
        for (PGMIO_BIT_VECTOR* v : list) delete v;
        list.clear();
    }
    PGM_TEST::SettingOverride m_f2p_flow{"PGM_FORCE_USE_F2P_FLOW", "on"};
    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::InternalErrorTrap m_trap;
};

TEST_F(FrameOrder, AddressCounterReversalPerLocation)
{
    // HLW118: a block memory at column 4 (5 counter bits) and a LUTRAM at
    // column 48 (4 counter bits).
    const DIZ_IVOICE* d = device("HLW118");
    PGMIO_ERAM_LOCATIONS* loc = record_of(d)->get_eram_locations();
    ASSERT_EQ(record_of(d)->get_n_eram_locations(), 2);
    const PGMIO_F2P builder(d, "HLW118");
    PGMIO_BV_LIST list = numbered(60);
    builder.reverse_address_counter_frames(&list);
    std::vector<uint32_t> expected(60);
    for (uint32_t k = 0; k < 60; ++k) expected[k] = k;
    std::reverse(expected.begin() + 4, expected.begin() + 9);
    std::reverse(expected.begin() + 48, expected.begin() + 52);
    EXPECT_EQ(order(list), expected);
    free_list(list);

    // Two locations at the same position reverse the block once; a location
    // without counter bits changes nothing.
    loc[1].m_start_column = 4;
    loc[1].m_n_add_cnt_bits = 5;
    list = numbered(60);
    builder.reverse_address_counter_frames(&list);
    expected.assign(60, 0);
    for (uint32_t k = 0; k < 60; ++k) expected[k] = k;
    std::reverse(expected.begin() + 4, expected.begin() + 9);
    EXPECT_EQ(order(list), expected);
    free_list(list);
    loc[0].m_n_add_cnt_bits = 0;
    loc[1].m_n_add_cnt_bits = 0;
    list = numbered(60);
    builder.reverse_address_counter_frames(&list);
    for (uint32_t k = 0; k < 60; ++k) expected[k] = k;
    EXPECT_EQ(order(list), expected);
    free_list(list);
}

TEST_F(FrameOrder, MemoryFrameRemovalSkipsTheFirstLocation)
{
    const DIZ_IVOICE* d = device("HLW118");
    PGMIO_ERAM_LOCATIONS* loc = record_of(d)->get_eram_locations();
    const PGMIO_F2P builder(d, "HLW118");
    // Location 0 is a block memory, but index 0 is never selected; location 1
    // is a LUTRAM: nothing goes.
    PGMIO_BV_LIST list = numbered(60);
    builder.remove_memory_frames(&list);
    EXPECT_EQ(list.size(), 61u);
    free_list(list);
    // Location 1 as a block memory of 3 columns at 48 (offset 2).
    loc[1].m_mem_type = static_cast<PGMIO_MEMORY_TYPE_ENUM>(1);
    loc[1].m_col_size = 3;
    loc[1].m_add_cnt_rev_offset = 2;
    list = numbered(60);
    builder.remove_memory_frames(&list);
    std::vector<uint32_t> expected;
    for (uint32_t k = 0; k < 60; ++k)
        if (k < 50 || k > 52) expected.push_back(k);
    EXPECT_EQ(order(list), expected);
    free_list(list);
}

TEST_F(FrameOrder, FlipFrameNumbersFollowTheAddressCounter)
{
    PGM_TEST::SettingOverride flips("PGMIO_F2P_FLIP_BITS", "(7,3),(7,9),(5,1)");
    const DIZ_IVOICE* d = device("HLW118");
    const PGMIO_F2P builder(d, "HLW118");
    std::list<uint32_t> bits;
    // Frame 5 of the reversed block 4..8 is frame 7 for the device.
    EXPECT_EQ(builder.get_flipped_bits_list(5, static_cast<DEV_FAMILY_ENUM>(54), bits), 7u);
    EXPECT_EQ(bits, (std::list<uint32_t>{3, 9}));
    EXPECT_EQ(builder.get_flipped_bits_list(20, static_cast<DEV_FAMILY_ENUM>(54), bits), 20u);
    EXPECT_TRUE(bits.empty());
    // A family outside the list keeps the index.
    EXPECT_EQ(builder.get_flipped_bits_list(5, static_cast<DEV_FAMILY_ENUM>(6), bits), 5u);
    EXPECT_EQ(bits, (std::list<uint32_t>{1}));
}

TEST_F(FrameOrder, SerialErrorInjectionInvertsOneBitAndWarns)
{
    PGM_TEST::SettingOverride flips("PGMIO_F2P_FLIP_BITS", "(3,5)");
    const DIZ_IVOICE* d = device("PEL18");
    const PGMIO_F2P builder(d, "PEL18");
    PGM_CHAIN_ELEMENT element(d);
    const uint32_t C = builder.get_n_frames();
    auto* image = new PGMIO_BITFIELD("PEL18", uint64_t(builder.get_frame_bits()) * C);
    auto* reg = new uint8_t[9]();
    reg[1] = 0x03;
    image->set_option_reg_bit_size(72);
    image->set_option_reg_base_address(reg);
    element.set_bitfield(image);
    element.init_bv_list(0);
    builder.create_serial_bitstream(&element, nullptr);
    ASSERT_TRUE(m_messages.has_id(210113)) << m_messages.dump();
    EXPECT_EQ(m_messages.of_kind(MSG_KIND::WARNING).front().text, "Inserting error at bit 5 in frame 3.");
    // The image is all zeros: only frame 3 holds a one, at bit 8 + 5, and
    // its CRC covers the inverted bit.
    size_t core = 0;
    for (const PGMIO_BIT_VECTOR* v : *element.get_bv_list(0)) {
        if (v->get_type() != PGMIO_CORE_FRAME) continue;
        const uint8_t* data = v->get_base_address();
        const uint64_t area = builder.get_frame_bits() + builder.get_n_phantom_bits();
        for (uint64_t i = 8; i < 8 + area; ++i) EXPECT_EQ(bit_at(data, i), (core == 3 && i == 13) ? 1u : 0u);
        uint32_t stored = 0;
        for (uint32_t i = 0; i < 16; ++i) stored |= bit_at(data, 8 + area + i) << i;
        EXPECT_EQ(stored, crc16(data, 8, area));
        ++core;
    }
    EXPECT_EQ(core, C);
}

TEST_F(FrameOrder, LastMorvaFrameEdcrcBecomesZero)
{
    const DIZ_IVOICE* d = device("MRV14");
    TestBuilder builder(d, "MRV14");
    builder.set_geometry(1024, 128, std::vector<uint32_t>(8, 3));
    const uint32_t h = 3 + 37;
    std::mt19937 random(7);
    for (int round = 0; round < 4; ++round) {
        std::vector<uint8_t> data(140);
        for (auto& b : data) b = static_cast<uint8_t>(random());
        for (uint32_t i = h; i < h + 16; ++i) data[i] &= 0x7F;
        const uint32_t start = 8, n = 8 * 130;
        const std::vector<uint8_t> before = data;
        builder.hack_last_morva_frame_edcrc(data.data(), start, n);
        EXPECT_EQ(crc16(data.data(), start, n), 0u);
        // Only bit 7 of the 16 window bytes may change.
        for (size_t i = 0; i < data.size(); ++i)
            EXPECT_EQ(data[i] & ((i >= h && i < h + 16) ? 0x7F : 0xFF),
                      before[i] & ((i >= h && i < h + 16) ? 0x7F : 0xFF));
    }
    // A range whose CRC is already 0 stays unchanged (state 0 wins).
    std::vector<uint8_t> data(140, 0x11);
    for (uint32_t i = h; i < h + 16; ++i) data[i] = 0;
    const uint16_t prefix = crc16(data.data(), 8, 8 * 128);
    data[129] = static_cast<uint8_t>(prefix & 0xFF);
    data[130] = static_cast<uint8_t>(prefix >> 8);
    ASSERT_EQ(crc16(data.data(), 8, 8 * 130), 0u);
    const std::vector<uint8_t> before = data;
    builder.hack_last_morva_frame_edcrc(data.data(), 8, 8 * 130);
    EXPECT_EQ(data, before);
    // A frame too short for the 16 window bytes stops before reading them.
    std::vector<uint8_t> short_frame(20, 0);
    expect_internal_error("tree_bits == 16", F2P_SOURCE,
                          [&] { builder.hack_last_morva_frame_edcrc(short_frame.data(), 8, 8 * 19); });
}

TEST_F(FrameOrder, RedundancyEntriesByFamily)
{
    PGMIO_K4_CRAM_MAP map;
    std::vector<PGMIO_K4_II_STAGE*> entries;
    map[5] = &entries;
    // Family 6 counts from the last frame; family 14 never has entries.
    const DIZ_IVOICE* tmb = device("TMB52");
    const PGMIO_F2P b6(tmb, "TMB52");
    EXPECT_EQ(b6.engage_k4_red(&map, b6.get_n_frames() - 6), &entries);
    EXPECT_EQ(b6.engage_k4_red(&map, 5), nullptr);
    expect_internal_error("k4_map != NULL", F2P_SOURCE, [&] { b6.engage_k4_red(nullptr, 0); });
    const PGMIO_F2P b14(device("PEL18"), "PEL18");
    EXPECT_EQ(b14.engage_k4_red(&map, b14.get_n_frames() - 6), nullptr);
    EXPECT_EQ(b14.engage_k4_red(nullptr, 0), nullptr);
    // Family 61 uses the frame number itself.
    const PGMIO_F2P b61(device("KVV86"), "KVV86");
    EXPECT_EQ(b61.engage_k4_red(&map, 5), &entries);
}

TEST_F(FrameOrder, RedundancyCodesPerRowPair)
{
    // 8 lines of 2 words (one pair per line), 16 frame rows, 4 columns; line
    // f's pair is rows (2f + 1, 2f).
    const DIZ_IVOICE* d = device("TMB52");
    TestBuilder builder(d, "TMB52");
    builder.set_geometry(16, 2, std::vector<uint32_t>(8, 0));
    PGMIO_BITFIELD image("TMB52", 16 * 4);
    // Image bit (row 3, column 1) set: first-stage entries there match.
    image.get_base_address()[(3 * 4 + 1) / 8] |= uint8_t(1u << ((3 * 4 + 1) % 8));

    auto entry = [](uint16_t x, uint16_t y, uint8_t dist, bool up) {
        return new PGMIO_K4_I_STAGE_ADDR(x, y, dist, up);
    };
    struct Case {
        const char* what;
        uint8_t word0, word1;  // bit f of the two words of the pair
        uint16_t stage_row;    // 0xFFFF: no entry
        std::vector<PGMIO_K4_I_STAGE_ADDR*>* list;
        uint8_t code;
    };
    const uint32_t f = 1;  // data line under test; rows (3, 2)
    std::vector<Case> cases = {
        {"zero pair", 0, 0, 0xFFFF, nullptr, 0},
        {"first bit, no entry", 1, 0, 0xFFFF, nullptr, 8},
        {"second bit, no entry", 0, 1, 0xFFFF, nullptr, 4},
        {"first bit, matching entry", 1, 0, 3, new std::vector<PGMIO_K4_I_STAGE_ADDR*>{entry(1, 3, 1, true)}, 7},
        {"first bit, entry not set", 1, 0, 3, new std::vector<PGMIO_K4_I_STAGE_ADDR*>{entry(2, 3, 1, true)}, 8},
        {"second bit, matching entry", 0, 1, 2, new std::vector<PGMIO_K4_I_STAGE_ADDR*>{entry(1, 3, 2, false)}, 9},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PGMIO_K4_II_STAGE*> stages;
        if (c.list != nullptr) stages.push_back(new PGMIO_K4_II_STAGE(c.stage_row, c.list));
        PGMIO_BIT_VECTOR frame(8 * 5, false, PGMIO_CORE_FRAME);
        frame.get_base_address()[1] = static_cast<uint8_t>(c.word0 << f);
        frame.get_base_address()[2] = static_cast<uint8_t>(c.word1 << f);
        std::vector<uint8_t> red(4, 0);
        builder.create_k4_red_frame(&image, &stages, &frame, red.data());
        for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(red[t], ((c.code >> t) & 1u) ? uint8_t(1u << f) : 0u) << t;
        for (PGMIO_K4_II_STAGE* s : stages) delete s;
    }
    // A pair of two ones stops unless one of the flags allows it.
    PGMIO_BIT_VECTOR frame(8 * 5, false, PGMIO_CORE_FRAME);
    frame.get_base_address()[1] = frame.get_base_address()[2] = 0x01;
    std::vector<PGMIO_K4_II_STAGE*> none;
    std::vector<uint8_t> red(4, 0);
    expect_internal_error("two_bit_value != 0x03", F2P_SOURCE,
                          [&] { builder.create_k4_red_frame(&image, &none, &frame, red.data()); });
    builder.set_allow_11_redund();
    builder.create_k4_red_frame(&image, &none, &frame, red.data());
    EXPECT_EQ(red, (std::vector<uint8_t>{0, 0, 1, 1}));
    // Phantom words give zero codes and do not consume rows: line 0 with 2
    // phantom words of 4 reads its pair from words 2 and 3.
    builder.clear_allow_11_redund();
    builder.set_geometry(16, 4, {2, 2, 2, 2, 2, 2, 2, 2});
    PGMIO_BIT_VECTOR wide(8 * 7, false, PGMIO_CORE_FRAME);
    wide.get_base_address()[3] = 0x01;  // word 2, line 0
    std::vector<uint8_t> red2(8, 0);
    builder.create_k4_red_frame(&image, &none, &wide, red2.data());
    EXPECT_EQ(red2, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(FrameOrder, CbiHeaderFrameTriplesTheOptionBlock)
{
    const DIZ_IVOICE* d = device("TMB52");
    std::vector<PGMIO_PCF_OPTIONS*>* options = record_of(d)->get_options_list();
    const auto add = [&](int code, uint32_t addr, uint16_t size, uint8_t value) {
        options->push_back(new PGMIO_PCF_OPTIONS(static_cast<PGMIO_PCF_OPTIONS_ENUM>(code), addr, size, false,
                                                 new uint8_t[1]{value}, 0xFF, 0));
    };
    add(37, 0, 16, 0);     // preamble: bytes 0 and 1
    add(38, 16, 8, 0);     // compression: 0xFF without on-chip compression
    add(44, 24, 8, 0x5A);  // byte 3
    add(39, 32, 8, 0x21);  // CONF_DONE check: byte 4
    add(45, 88, 8, 0xC3);  // not counted: byte 11
    TestBuilder builder(d, "TMB52");
    builder.set_pgm_mode(PGMIO_CONFIG_AS);
    PGMIO_BITFIELD image("TMB52", 64);
    std::vector<uint8_t> data(12, 0);
    builder.make_cbi_header_frame(&image, data.data(), 0xFFFFFFFFul, false, false);
    EXPECT_EQ(data, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x5A, 0x21, 0xFF, 0x5A, 0x21, 0xFF, 0x5A, 0x21, 0xC3}));
    EXPECT_FALSE(m_messages.has_id(210098));
    // The check turned off by the always-ignore switch is announced only
    // when a length is given.
    std::fill(data.begin(), data.end(), 0);
    builder.make_cbi_header_frame(&image, data.data(), 0xFFFFFFFFul, false, true);
    EXPECT_EQ(data[4], 0xFF);
    EXPECT_FALSE(m_messages.has_id(210098));
    std::fill(data.begin(), data.end(), 0);
    builder.make_cbi_header_frame(&image, data.data(), 1234, false, true);
    EXPECT_TRUE(m_messages.has_id(210098));
}

TEST_F(FrameOrder, MlabModeMaskMarksEveryLutramModeBit)
{
    // HLW118's LUTRAM location: column 48, rows from 0 in steps of 4.
    const DIZ_IVOICE* d = device("HLW118");
    TestBuilder builder(d, "HLW118");
    builder.set_geometry(128, 16, std::vector<uint32_t>(8, 0));
    builder.set_lutram_mode_row_offset(3);
    const uint32_t C = 64;
    std::vector<uint8_t> mask(128 * C / 8, 0);
    mask[0] = 0x80;  // a bit already set stays set
    builder.generate_mlab_mode_mask_for_pr(&mask);
    std::vector<uint8_t> expected(mask.size(), 0);
    expected[0] = 0x80;
    const uint32_t column = 48 + builder.count_column_offset();
    for (uint32_t r = 0; r + 4 <= 128; r += 4) {
        const uint64_t bit = uint64_t(r + 3) * C + column;
        expected[bit / 8] |= uint8_t(1u << (bit % 8));
    }
    EXPECT_EQ(mask, expected);
    // A device without LUTRAM locations leaves the mask alone.
    record_of(d)->get_eram_locations()[1].m_mem_type = static_cast<PGMIO_MEMORY_TYPE_ENUM>(1);
    std::vector<uint8_t> untouched(mask.size(), 0);
    builder.generate_mlab_mode_mask_for_pr(&untouched);
    EXPECT_EQ(untouched, std::vector<uint8_t>(mask.size(), 0));
}

}  // namespace
