// PR instructions and the PR bitstream generator: instruction words against
// a model of the word layout and CRC written here, the fixed groups and the
// fault-injection bitstreams, frame regions with their skips, the program's
// bytes and text forms, compressed and aligned streams against the
// compressors' own output, the generator flow's mask arrays against a bit
// model, care and dummy care frames, generator-flow regions, the refusals,
// and both PR flows read back from the written files by a reader of the
// instruction words (stage and group orders, EDCRC modes, PR base), with the
// frame EDCRC and K4 mask frames against the bitstream builder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_options_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_mask_data_sys.h"
#include "prog_common.h"

namespace {

using Words = std::vector<uint32_t>;
constexpr const char* INST_SRC = "pgm/pgmio/pgmio_pr_inst";
constexpr const char* BITS_SRC = "pgm/pgmio/pgmio_pr_bits";
constexpr uint32_t ONES = 0xFFFFFFFFu;

// CRC-16 as the device checks it (reflected 0x8005, initial 0xFFFF, no
// final inversion), bit by bit over the words' bytes and the lower half of
// the closing zero word, in the upper half of the CRC word.
uint32_t crc_word(Words words)
{
    words.push_back(0);
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i + 2 < bytes.size(); ++i) {
        crc ^= bytes[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return uint32_t(crc) << 16;
}

PGMIO_PR_INST inst(uint32_t type, uint32_t kind = 0, uint32_t size = 0, uint32_t filler = 0)
{
    return PGMIO_PR_INST(PGMIO_PR_INST_CODE{type, kind, size}, filler);
}

Words words_of(const PGMIO_PR_INST& i)
{
    Words w;
    i.append_to(w);
    return w;
}

Words words_of(const PGMIO_BIT_VECTOR& bv)
{
    Words w(bv.get_bit_size() / 32);
    for (size_t i = 0; i < w.size() * 4; ++i) w[i / 4] |= uint32_t(bv.get_base_address()[i]) << (8 * (i % 4));
    return w;
}

Words cat(std::initializer_list<Words> parts)
{
    Words out;
    for (const Words& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Words zeros(size_t n, uint32_t v = 0) { return Words(n, v); }

TEST(PrInstruction, CrcModelMatchesTheCheckValue)
{
    // The library CRC gives the CRC-16/MODBUS check value of "123456789".
    std::vector<uint8_t> b{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(PGM_COMMON::calculate_crc16(b.data(), 0, 72, 0xFFFF, 0xA001), 0x4B37);
    const Words w{0x34333231, 0x38373635, 0x39, 0};
    EXPECT_EQ(pgmio_pr_compute_crc_word(w.data(), 4), crc_word({0x34333231, 0x38373635, 0x39}));
    EXPECT_EQ(pgmio_pr_compute_crc_word(w.data(), 4) & 0xFFFF, 0u);
}

TEST(PrInstruction, OpcodesByTypeKindAndSize)
{
    const struct {
        uint32_t type, kind, size, opcode;
    } cases[] = {
        {PR_AND, 2, PR_FIRST, 0x3438C}, {PR_AND, 1, PR_FIRST, 0x02B4D},  {PR_OR, 1, PR_SINGLE, 0x07DD7},
        {PR_SCRUB, 2, PR_REG, 0x00000}, {PR_AND_NOT, 2, PR_REG, 0x32760}, {PR_LOAD_FIRST, 0, 0, 0x1C52A},
        {PR_READ_FRAME, 0, 0, 0x1C52A}, {PR_WRITE_LAST_VALUE, 0, 0, 0x064EC}, {PR_DONE, 0, 0, 0x0FBAE},
        {PR_CLEAR_AR, 0, 0, 0x193B0},  {PR_SKIP_UP, 0, 0, 0x10CF2},      {PR_SKIP_RIGHT, 0, 0, 0x0AD34},
        {PR_ASSERT_AR, 0, 0, 0x03276}, {PR_ERAM_DATA, 2, PR_LAST, 0x3F783}, {PR_K4_OR, 1, PR_FIRST, 0x1A1C6},
        {PR_K4_AND, 1, PR_REG, 0},     {PR_K4_SCRUB, 1, PR_LAST, 0x09F42}, {PR_ERAM_WRITE_LAST, 0, 0, 0x18A8B},
    };
    for (const auto& c : cases) EXPECT_EQ(inst(c.type, c.kind, c.size).get_opcode(), c.opcode) << c.type;
    PGM_TEST::expect_internal_error("Illegal Frame Size", INST_SRC, [] { inst(PR_AND, 2, 0).get_opcode(); });
    PGM_TEST::expect_internal_error("Illegal Frame Size", INST_SRC, [] { inst(PR_K4_OR, 1, PR_SINGLE).get_opcode(); });
    PGM_TEST::expect_internal_error("Illegal Instruction", INST_SRC, [] { inst(PR_SYNC_7).get_opcode(); });
}

TEST(PrInstruction, WordLayouts)
{
    PGMIO_PR_INST skip = inst(PR_SKIP_RIGHT);
    skip.build_ar_instruction(3);
    EXPECT_EQ(words_of(skip), cat({{0x0AD34, 3, crc_word({0x0AD34, 3})}, zeros(3)}));
    PGMIO_PR_INST done = inst(PR_DONE);
    done.build_cb_instruction(0, 10);
    EXPECT_EQ(words_of(done), cat({{0x0FBAE, 0, crc_word({0x0FBAE, 0})}, zeros(10)}));
    PGMIO_PR_INST load = inst(PR_LOAD_FIRST);
    load.build_cb_instruction(2, 4);
    EXPECT_EQ(words_of(load), (Words{0x1C52A, 0, 0, crc_word({0x1C52A, 0, 0})}));
    PGMIO_PR_INST read = inst(PR_READ_FRAME);
    read.build_cb_value_instruction(2, 688);
    EXPECT_EQ(words_of(read), (Words{0x1C52A, 688u << 16 | 2, crc_word({0x1C52A, 688u << 16 | 2}), 0, 0}));
    PGMIO_PR_INST eram_last = inst(PR_ERAM_WRITE_LAST);
    eram_last.build_eram_write_last_instruction();
    EXPECT_EQ(words_of(eram_last), cat({{0x18A8B}, zeros(20)}));
    PGMIO_PR_INST eram_done = inst(PR_ERAM_CONFIG_DONE);
    eram_done.build_eram_done_instruction();
    EXPECT_EQ(words_of(eram_done), (Words{0x02B4D, crc_word({0x02B4D})}));
    // Data: bytes packed least significant first, trailing bytes dropped.
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    PGMIO_PR_INST d = inst(PR_OR, 2, PR_SINGLE);
    d.build_data_instruction(data, 10, 7);
    EXPECT_EQ(words_of(d), (Words{0x31516, 0x04030201, 0x08070605, crc_word({0x31516, 0x04030201, 0x08070605})}));
    PGMIO_PR_INST k4 = inst(PR_K4_AND, 1, PR_FIRST);
    k4.build_data_instruction_with_op_word(data, 4, 2, 0x12345);
    const uint32_t op = (0x2345u << 4) | 8;
    EXPECT_EQ(words_of(k4), (Words{0x1A1C6, op, 0x04030201, crc_word({0x1A1C6, op, 0x04030201})}));
    PGMIO_PR_INST ids = inst(PR_PAD_6);
    ids.build_header_with_list(5, 64, 0, {0, 7, 8});
    EXPECT_EQ(words_of(ids), (Words{64, ONES, ONES, ONES, ONES}));
    PGMIO_PR_INST e = inst(PR_EMODE_2);
    e.build_emode_header(true, true, true, true, false, false, true);
    EXPECT_EQ(words_of(e), (Words{0, 0, 0x3C, 0xA}));
    Words data_only;
    e.append_data_to(data_only);
    EXPECT_TRUE(data_only.empty());
    std::string text;
    PGMIO_PR_INST up = inst(PR_SKIP_UP);
    up.build_ar_instruction(12);
    up.dump(text);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", up.get_crc());
    EXPECT_EQ(text, std::string("SKIP_UP NONE NO_SIZE 12 ") + crc);
}

TEST(PrInstruction, RefusedBuilds)
{
    PGM_TEST::expect_internal_error(
        "(pr_done_filler_count == 4) || (pr_done_filler_count == 10) || (pr_done_filler_count == 36)", INST_SRC,
        [] { inst(PR_DONE).build_cb_instruction(0, 5); });
    PGM_TEST::expect_internal_error("m_instruction_code.is_ar_instruction()", INST_SRC,
                                    [] { inst(PR_DONE).build_ar_instruction(1); });
    PGM_TEST::expect_internal_error("m_pr_body.empty()", INST_SRC, [] {
        PGMIO_PR_INST s = inst(PR_SKIP_LEFT);
        s.build_ar_instruction(1);
        s.build_ar_instruction(1);
    });
    PGM_TEST::expect_internal_error("!m_pr_body.empty()", INST_SRC, [] {
        PGMIO_PR_INST s = inst(PR_SKIP_LEFT);
        s.build_ar_instruction(0);
        Words w;
        s.append_to(w);
    });
    PGMIO_PR_INST other = inst(PR_PAD_8);
    EXPECT_FALSE(other.set_pad7_length(9));
    PGM_TEST::SettingOverride full("pgm_gen_full_change_mask_pr_bitstream", "on");
    PGMIO_PR_INST clear = inst(PR_CLEAR_AR);
    clear.build_ar_instruction(PR_ILLEGAL_VALUE);
    EXPECT_EQ(clear.get_crc(), 0xFFFF0000u);
}

// A one-element conversion job of the named device.
struct PrJob {
    PGM_TEST::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    PGM_CHAIN_ELEMENT* element = nullptr;
    explicit PrJob(const std::string& device, uint64_t image_bits = 64)
    {
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH(dir.file("x.rbf")), "NONE", &options, 1, 1, false, 10.0, 1.0,
                                          false, false);
        element = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(device));
        element->set_bitfield(new PGMIO_BITFIELD("test", image_bits));
        element->set_pr_read_count(5);
        element->set_pr_write_count(3);
        element->set_cram_non_k4_frame_size(40);
        EXPECT_TRUE(ccf->add_chain_element(element, PGMIO_CCF::END, 0, 0));
    }
};

uint32_t frame_size_of(const char* device)
{
    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(device);
    return d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front()->get_f2p_constants()->m_parallel_frame_size;
}

Words ar(uint32_t id = 0)
{
    return {0x193B0, id, crc_word({0x193B0, id}), 0x03276, 0, crc_word({0x03276, 0})};
}

TEST(PrGenerator, FrameFlowBitstreams)
{
    PrJob job("KVV86");
    job.element->get_bitfield()->set_prpof_id(0xA5A5);
    PGM_TEST::MessageCapture capture;
    PGMIO_PR_BITS gen(job.ccf.get());
    EXPECT_TRUE(capture.has_id(14757)) << capture.dump();  // the PR id is shown
    ASSERT_FALSE(gen.m_fbgen_flow);
    const uint32_t d = frame_size_of("KVV86");
    ASSERT_GT(d, 0u);
    EXPECT_EQ(gen.m_parallel_frame_size, d);
    EXPECT_EQ(words_of(*gen.get_header_data_bitstream()), ar(0xA5A5));
    EXPECT_EQ(words_of(*gen.get_header_data_bitstream()), ar(0xA5A5));  // the same again
    const Words load = words_of(*gen.get_load_first_frame_bitstream());
    ASSERT_EQ(load.size(), d + 9);
    EXPECT_EQ(load.front(), 0x1C52Au);
    EXPECT_EQ(load.back(), crc_word(cat({{0x1C52A}, zeros(d + 7)})));
    const uint32_t w = gen.m_write_count;
    EXPECT_EQ(words_of(*gen.get_tail_data_bitstream()),
              cat({{0x064EC}, zeros(w), {crc_word(cat({{0x064EC}, zeros(w)}))}, {0x0FBAE, 0, crc_word({0x0FBAE, 0})},
                   zeros(4)}));
    PGM_TEST::expect_internal_error("m_fbgen_flow == true", BITS_SRC, [&] { gen.get_header_bottom_data_bitstream(); });
    PGM_TEST::expect_internal_error("m_fbgen_flow == true", BITS_SRC, [&] { gen.get_header_mode_bitstream(1, 0); });
}

TEST(PrGenerator, GeneratorFlowBitstreams)
{
    PrJob job("BRM38");
    job.element->get_bitfield()->set_prpof_id_data({1, 0x11, 0x22});
    PGMIO_PR_BITS gen(job.ccf.get());
    ASSERT_TRUE(gen.m_fbgen_flow);
    EXPECT_EQ(gen.m_read_count, 5u);
    EXPECT_EQ(words_of(*gen.get_header_mode_bitstream(true, false)), (Words{0, 0, 0, 2}));
    EXPECT_EQ(words_of(*gen.get_header_mode_bitstream(false, false)), (Words{0, 0, 0x10, 2}));
    EXPECT_EQ(words_of(*gen.get_header_mode_bitstream(false, true)), (Words{0, 0, 0x30, 2}));
    // PAD_6 (43 words: 64, the HPR list, ones), SYNC_8, IV, PAD_7, SYNC_9, AR.
    const Words bottom = words_of(*gen.get_header_bottom_data_bitstream());
    EXPECT_EQ(bottom, cat({{64, 1, 0x11, 0x22}, zeros(39, ONES), {0x6A6A6A6A}, zeros(64, ONES),
                           {0, ONES, ONES, ONES}, zeros(8), zeros(3, ONES), {0x6A6A6A6A}, ar()}));
    const Words header = words_of(*gen.get_generator_header_data_bitstream());
    ASSERT_EQ(header.size(), 32u + 33u + 1u);
    EXPECT_EQ(header[0], 0x8001A65Cu);
    EXPECT_EQ(header[32], 0x3D24959Bu);
    EXPECT_EQ(header.back(), 0x6A6A6A6Au);
    EXPECT_EQ(words_of(*gen.get_load_first_frame_bitstream()),
              cat({{0x1C52A, 688u << 16 | 5, crc_word({0x1C52A, 688u << 16 | 5})}, zeros(5)}));
    const Words tail = words_of(*gen.get_tail_data_bitstream());
    const Words expected_head = cat({{0x064EC, 3, crc_word({0x064EC, 3})}, zeros(3),
                                     {0x193B0, 0, crc_word({0x193B0, 0})}, {0x0FBAE, 4, crc_word({0x0FBAE, 4})},
                                     zeros(4), {0x02B4D, crc_word({0x02B4D})}, {64}, zeros(14, ONES), {0x6A6A6A6A}});
    ASSERT_EQ(tail.size(), expected_head.size() + 64 + 31 + 31 + 1);
    EXPECT_EQ(Words(tail.begin(), tail.begin() + expected_head.size()), expected_head);
    EXPECT_EQ(tail.back(), 0x6A6A6A6Au);
    PGM_TEST::expect_internal_error("m_fbgen_flow != true", BITS_SRC, [&] { gen.get_header_data_bitstream(); });
}

TEST(PrGenerator, SetupChecks)
{
    PrJob two("KVV86");
    auto* second = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device("KVV86"));
    second->set_bitfield(new PGMIO_BITFIELD("test", 64));
    ASSERT_TRUE(two.ccf->add_chain_element(second, PGMIO_CCF::END, 0, 0));
    PGM_TEST::expect_internal_error("chain.size() == 1", BITS_SRC, [&] { PGMIO_PR_BITS gen(two.ccf.get()); });
    PrJob generic("GENERIC");
    PGMIO_PR_BITS gen(generic.ccf.get());
    EXPECT_TRUE(gen.m_fbgen_flow);
    EXPECT_EQ(gen.m_write_count, 128u);
    EXPECT_EQ(gen.m_read_count, 0u);
    PrJob other("UNL36");
    PGM_TEST::expect_internal_error("Unknown family for PR bitstream generation", BITS_SRC,
                                    [&] { PGMIO_PR_BITS g(other.ccf.get()); });
    PGM_TEST::expect_internal_error("Unknown family for PR bitstream generation", BITS_SRC,
                                    [&] { PGMIO_PR_BITS g(generic.element, generic.ccf.get()); });
}

TEST(PrGenerator, DynamicPadAndTail)
{
    PrJob job("BRM38");
    PGMIO_PR_BITS gen(job.ccf.get());
    const struct {
        uint32_t sum, pad;
    } cases[] = {{0, 504}, {252, 504}, {253, 755}};  // 253: one word past a multiple, as 1
    for (const auto& c : cases) {
        gen.m_pr_inst_list.clear();
        PGMIO_PR_INST pad7 = inst(PR_PAD_7);
        pad7.build_pad7_header();
        gen.add_instruction(pad7);
        if (c.sum != 0) {
            PGMIO_PR_INST load = inst(PR_LOAD_FIRST);
            load.build_cb_instruction(c.sum - 2, 4);  // opcode, body, CRC
            gen.add_instruction(load);
        }
        gen.add_tail_instructions(false);
        EXPECT_EQ(gen.m_pr_inst_list[0].body()[0], c.sum + c.pad) << c.sum;
        const PGMIO_PR_INST& dyn = gen.m_pr_inst_list[c.sum != 0 ? 2 : 1];
        EXPECT_EQ(dyn.code().type, uint32_t(PR_DYNAMIC_PAD));
        EXPECT_EQ(dyn.body().size(), c.pad);
    }
    gen.m_pr_inst_list.clear();
    gen.add_tail_instructions(true);
    ASSERT_EQ(gen.m_pr_inst_list.size(), 6u);
    EXPECT_EQ(gen.m_pr_inst_list[0].code().type, uint32_t(PR_PAD_8));
    EXPECT_TRUE(gen.stage_enabled(7));
    gen.m_upto_pr_stage = 3;
    EXPECT_TRUE(gen.stage_enabled(3));
    EXPECT_FALSE(gen.stage_enabled(4));
    gen.m_upto_pr_stage = 0;
    gen.m_pr_stage = 2;
    EXPECT_TRUE(gen.stage_enabled(2));
    EXPECT_FALSE(gen.stage_enabled(1));
}

// Core frames of the frame flow: 7 header words, d data words, EDCRC and
// tail; the data of the frames in `care` hold a 1 bit.
struct Frames {
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> owned;
    PGMIO_BV_LIST list;
    Frames(uint32_t n, uint32_t d, std::initializer_list<uint32_t> care)
    {
        for (uint32_t i = 0; i < n; ++i) {
            owned.push_back(std::make_unique<PGMIO_BIT_VECTOR>(32 * (d + 9), false, PGMIO_CORE_FRAME));
            list.push_back(owned.back().get());
        }
        for (uint32_t c : care) owned[c]->get_base_address()[4 * 7] = static_cast<uint8_t>(0x10 + c);
    }
};

// The instruction program as "TYPE[value]" words.
std::vector<std::string> program(const PGMIO_PR_BITS& gen)
{
    std::vector<std::string> out;
    static const char* names[] = {"AND", "AND_NOT", "OR", "SCRUB", "LOAD", "WL", "WLV", "EWL", "DONE", "CCD", "ECD",
                                  "CLR", "SL", "SR", "SU", "SD", "ASR"};
    for (const PGMIO_PR_INST& i : gen.m_pr_inst_list) {
        std::string t = i.code().type < 17 ? names[i.code().type] : std::to_string(i.code().type);
        if (i.code().type >= 12 && i.code().type <= 15) t += std::to_string(i.get_value());
        if (i.code().type <= 3) {
            t += '@';
            t += std::to_string(i.get_frame_number());
            t += '/';
            t += std::to_string(i.code().size);
        }
        out.push_back(t);
    }
    return out;
}

TEST(PrGenerator, FrameRegionsAndSkips)
{
    PrJob job("KVV86");
    PGMIO_PR_BITS gen(job.element, job.ccf.get());
    // The device's ERAM locations: a type-1 frame 4 and a type-3 frame 64.
    EXPECT_EQ(gen.m_eram_frame_sets.type1_eram, (std::set<uint32_t>{4}));
    EXPECT_EQ(gen.m_eram_frame_sets.type3_eram, (std::set<uint32_t>{64}));
    EXPECT_EQ(gen.m_eram_frame_sets.post_eram, (std::set<uint32_t>{5, 6, 65, 66}));
    EXPECT_EQ(gen.m_eram_frame_sets.type1_other.size(), 31u);
    const uint32_t d = gen.m_parallel_frame_size;
    const struct {
        std::initializer_list<uint32_t> care;
        std::vector<std::string> expected;
    } cases[] = {
        {{8, 9}, {"CLR", "ASR", "SR8", "LOAD", "OR@8/3", "OR@9/2", "WL"}},
        {{2, 9}, {"CLR", "ASR", "SR2", "LOAD", "OR@2/4", "WL", "SR7", "LOAD", "OR@9/4", "WL"}},
        // Frame 5 follows an ERAM frame: two frames further and back.
        {{5}, {"CLR", "ASR", "SR7", "SL2", "LOAD", "OR@5/4", "WL"}},
        {{0, 1, 2}, {"CLR", "ASR", "LOAD", "OR@0/3", "OR@1/1", "OR@2/2", "WL"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        Frames f(12, d, c.care);
        gen.m_pr_inst_list.clear();
        gen.emit_frame_flow_instructions(f.list, {}, INST_OR);
        EXPECT_EQ(program(gen), c.expected);
    }
    // A care LUTRAM frame 8 after LUTRAM frames 6 and 7: the region starts
    // at 6; it goes on over the two frames after the LUTRAM run to care 11.
    gen.m_eram_frame_sets.type3_eram = {6, 7, 8};
    gen.m_eram_frame_sets.post_eram.clear();
    Frames f(14, d, {8, 11});
    gen.m_pr_inst_list.clear();
    gen.emit_frame_flow_instructions(f.list, {}, INST_OR);
    EXPECT_EQ(program(gen), (std::vector<std::string>{"CLR", "ASR", "SR6", "LOAD", "OR@6/3", "OR@7/1", "OR@8/1",
                                                      "OR@9/1", "OR@10/1", "OR@11/2", "WL"}));
    gen.m_pr_allow_skips_within_lutrams = true;
    gen.m_pr_inst_list.clear();
    gen.emit_frame_flow_instructions(f.list, {}, INST_OR);
    EXPECT_EQ(program(gen), (std::vector<std::string>{"CLR", "ASR", "SR8", "LOAD", "OR@8/4", "WL", "SR3", "LOAD",
                                                      "OR@11/4", "WL"}));
    gen.m_pr_allow_skips_within_lutrams = false;
    gen.m_pr_inst_list.clear();
    gen.emit_frame_flow_instructions(f.list, {}, INST_OR);
    // The data of a region frame: the frame without header and tail words.
    const PGMIO_PR_INST& data = gen.m_pr_inst_list[4];
    EXPECT_EQ(data.body().size(), 6 + d + 1);  // extra words, data, EDCRC
    EXPECT_EQ(gen.m_pr_inst_list[6].body()[6], 0x18u);  // frame 8's marker after the six extra words
}

TEST(PrGenerator, IdOnceScrubAndAndNot)
{
    PrJob job("KVV86");
    job.element->get_bitfield()->set_prpof_id(0x77);
    PGMIO_PR_BITS gen(job.element, job.ccf.get());
    const uint32_t d = gen.m_parallel_frame_size;
    Frames f(10, d, {8});
    gen.emit_frame_flow_instructions(f.list, {}, INST_OR);
    gen.emit_frame_flow_instructions(f.list, {}, INST_OR);
    EXPECT_EQ(gen.m_pr_inst_list[0].get_value(), PR_ILLEGAL_VALUE);
    Words first;
    gen.m_pr_inst_list[0].append_to(first);
    EXPECT_EQ(first[1], 0x77u);  // the id in the first AR header only
    Words second;
    gen.m_pr_inst_list[6].append_to(second);
    EXPECT_EQ(second[0], 0x193B0u);
    EXPECT_EQ(second[1], 0u);
    // SCRUB takes its care frames from the list; AND of mostly-ones data
    // becomes AND_NOT with inverted bytes.
    gen.m_pr_inst_list.clear();
    gen.emit_frame_flow_instructions(f.list, {3}, INST_SCRUB);
    EXPECT_EQ(program(gen), (std::vector<std::string>{"CLR", "ASR", "SR3", "LOAD", "SCRUB@3/4", "WL"}));
    PGM_TEST::expect_internal_error("frame_vec.empty() || (inst_type == INST_SCRUB)", BITS_SRC,
                                    [&] { gen.emit_frame_flow_instructions(f.list, {3}, INST_OR); });
    Frames ones(3, d, {});
    for (auto& bv : ones.owned) std::fill(bv->get_base_address(), bv->get_base_address() + bv->get_bit_size() / 8, 0xFF);
    ones.owned[1]->get_base_address()[4 * 7] = 0xF0;
    gen.m_pr_inst_list.clear();
    gen.emit_frame_flow_instructions(ones.list, {}, INST_AND);
    ASSERT_EQ(program(gen), (std::vector<std::string>{"CLR", "ASR", "SR1", "LOAD", "AND_NOT@1/4", "WL"}));
    const std::vector<uint32_t>& body = gen.m_pr_inst_list[4].body();
    EXPECT_EQ(body[0], 0u);                       // the extra words stay zero
    EXPECT_EQ(body[6] & 0xFF, 0x0Fu);              // 0xF0 inverted
    EXPECT_EQ(body[6 + d], 0u);                   // the EDCRC word stays zero
}

TEST(PrGenerator, ProgramToBytesAndTextForms)
{
    PrJob job("KVV86");
    PGMIO_PR_BITS gen(job.ccf.get());
    gen.add_clear_and_assert_ar();
    gen.add_pr_done();
    gen.add_write_last_instruction();
    gen.add_pr_done();
    gen.create_bit_vector_lists();
    ASSERT_EQ(gen.m_vec_of_bv_list.size(), 2u);
    EXPECT_EQ(words_of(*gen.m_vec_of_bv_list[0].m_bv_list[0]), ar());
    EXPECT_EQ(gen.m_vec_of_bv_list[1].m_bv_list.size(), 2u);
    gen.merge_vec_of_bv_list();
    EXPECT_EQ(gen.m_vec_of_bv_list[0].m_bv_list.size(), 4u);
    gen.m_vec_of_bv_list.clear();

    // Memory initialisation file with comments: each word as two lines.
    PGM_TEST::SettingOverride form("pgmio_write_pr_text_file", "MIF_C");
    ASSERT_TRUE(gen.write_text_file());
    std::ifstream in(job.dir.file("x.mif"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 10u);
    size_t total = 0;
    for (const PGMIO_PR_INST& i : gen.m_pr_inst_list) total += words_of(i).size();
    EXPECT_EQ(lines[0], "WIDTH= 16;");
    EXPECT_EQ(lines[1], "DEPTH= " + std::to_string(2 * total) + ";");
    EXPECT_EQ(lines[4], "CONTENT BEGIN");
    EXPECT_EQ(lines[5].rfind("--INFO: bitstream framesize = ", 0), 0u);
    EXPECT_EQ(lines[7].rfind("--CLEAR_AR NONE NO_SIZE ", 0), 0u);
    EXPECT_EQ(lines[8], "0\t:\t93B0;");  // opcode 0x193B0: low half first
    EXPECT_EQ(lines[9], "1\t:\t0001;");
    EXPECT_EQ(lines.back(), "END;");

    // Read back from a raw file of 5 bytes: DEPTH 3, last high byte 0.
    std::ofstream(job.dir.file("x.rbf"), std::ios::binary) << std::string("\x4D\x3C\xAB\x12\x7E", 5);
    ASSERT_TRUE(gen.write_text_file_from_rbf(false));
    EXPECT_EQ(PGM_TEST::read_file(job.dir.file("x.pttf")), "3C4D\n12AB\n007E\n");
    ASSERT_TRUE(gen.write_text_file_from_rbf(true));
    const std::string mif = PGM_TEST::read_file(job.dir.file("x.mif"));
    EXPECT_NE(mif.find("DEPTH= 3;"), std::string::npos);
    EXPECT_NE(mif.find("2\t:\t007E;\nEND;"), std::string::npos);

    // A text form that cannot be written (a folder in its place) and a raw
    // file that cannot be read: the error names the file and why.
    const struct {
        std::string file;
        bool from_rbf;
    } refused[] = {{job.dir.file("x.pttf"), false}, {job.dir.file("x.rbf"), true}};
    for (const auto& r : refused) {
        std::filesystem::remove(r.file);
        if (!r.from_rbf) std::filesystem::create_directory(r.file);
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(r.from_rbf ? gen.write_text_file_from_rbf(false)
                                : gen.write_text_file_from_instructions(false, false));
        ASSERT_EQ(capture.messages().size(), 1u) << capture.dump();
        EXPECT_EQ(capture.messages()[0].text.rfind("Can't save or open file " + r.file + ": ", 0), 0u)
            << capture.dump();
    }
}

TEST(PrGenerator, HpsDataProgramIsWritten)
{
    PrJob job("BRM38", 32 * 40);  // 40 words of HPS data
    job.options.set_create_rbf_file(true);
    for (uint32_t i = 0; i < 160; ++i) job.element->get_bitfield()->get_base_address()[i] = static_cast<uint8_t>(i);
    PGMIO_PR_BITS gen(job.ccf.get());
    ASSERT_TRUE(gen.build_hps_data_instructions());
    // Three frames of 14, 14 and 12 words, each behind a length word.
    std::vector<const PGMIO_PR_INST*> data;
    for (const PGMIO_PR_INST& i : gen.m_pr_inst_list)
        if (i.code().type == PR_K4_SCRUB) data.push_back(&i);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0]->body().size(), 15u);
    EXPECT_EQ(data[0]->body()[0], (2u << 18) | (4u << 4));  // 14 words: 2 + 3 x 4
    EXPECT_EQ(data[0]->body()[1], 0x03020100u);
    EXPECT_EQ(data[2]->body().size(), 13u);
    EXPECT_EQ(data[2]->code().size, uint32_t(PR_LAST));
    PGM_TEST::MessageCapture capture;
    ASSERT_TRUE(gen.generate()) << capture.dump();
    Words all;
    for (const PGMIO_PR_INST& i : gen.m_pr_inst_list) i.append_to(all);
    const std::string file = PGM_TEST::read_file(job.dir.file("x.rbf"));
    ASSERT_EQ(file.size(), 4 * all.size());
    EXPECT_EQ(uint8_t(file[0]), 0x5Cu);  // CB_HEADER_2's first word, least significant byte first
    EXPECT_EQ(uint8_t(file[file.size() - 1]), 0x6Au);

    PrJob odd("BRM38", 8 * 10);
    PGMIO_PR_BITS g2(odd.ccf.get());
    PGM_TEST::MessageCapture refused;
    EXPECT_FALSE(g2.build_hps_data_instructions());
    EXPECT_TRUE(refused.has_id(20398)) << refused.dump();
}

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const PGMIO_BIT_VECTOR& bv)
{
    return Bytes(bv.get_base_address(), bv.get_base_address() + bv.get_bit_size() / 8);
}

Bytes file_bytes(const std::string& path)
{
    const std::string text = PGM_TEST::read_file(path);
    return Bytes(text.begin(), text.end());
}

// The standard compressor's output for copies of the parts (in stream order).
Bytes compressed(const DIZ_IVOICE* device, std::initializer_list<const PGMIO_BIT_VECTOR*> parts, bool generator)
{
    PGMIO_BV_LIST list;
    for (const PGMIO_BIT_VECTOR* p : parts) list.push_back(new PGMIO_BIT_VECTOR(*p));
    bool not_compressed = false;
    EXPECT_TRUE(PGMIO_F2P::compress_bitstream(not_compressed, list, device, !generator, PGMIO_CONFIG_SCHEME(0),
                                              generator));
    EXPECT_EQ(list.size(), 1u);
    const Bytes out = bytes_of(*list.front());
    for (PGMIO_BIT_VECTOR* bv : list) delete bv;
    return out;
}

TEST(PrGenerator, CompressedFrameFlowCarriesTheId)
{
    PrJob job("KVV86");
    job.options.set_create_rbf_file(true);
    PGMIO_PR_BITS gen(job.ccf.get());
    gen.m_use_compression = true;
    gen.m_prpof_id = 0x0A0B0C0D;
    gen.add_clear_and_assert_ar();
    gen.add_load_first_instruction();
    gen.add_write_last_instruction();
    gen.add_pr_done();
    // 640 zero bits and the body compressed, then the done instruction
    // compressed on its own; the id in bytes 4 to 7.
    const PGMIO_BIT_VECTOR lead(640, false, PGMIO_GENERAL_BV_FRAME);
    const DIZ_IVOICE* device = job.element->get_device();
    Bytes expected = compressed(device, {&lead, gen.concatenate_instructions(0, 4).get()}, false);
    const Bytes tail = compressed(device, {gen.concatenate_instructions(4, 5).get()}, false);
    ASSERT_GE(expected.size(), 8u);
    ASSERT_EQ(Bytes(expected.begin() + 4, expected.begin() + 8), Bytes(4, 0));
    expected[4] = 0x0D;
    expected[5] = 0x0C;
    expected[6] = 0x0B;
    expected[7] = 0x0A;
    expected.insert(expected.end(), tail.begin(), tail.end());
    PGM_TEST::MessageCapture capture;
    ASSERT_TRUE(gen.generate()) << capture.dump();
    EXPECT_EQ(file_bytes(job.dir.file("x.rbf")), expected);
}

TEST(PrGenerator, EnhancedCompressionAlignment)
{
    for (const char* device : {"KVV86", "BRM38"}) {
        for (int align : {8, 16, 32}) {
            SCOPED_TRACE(std::string(device) + " " + std::to_string(align));
            PrJob job(device);
            job.options.set_create_rbf_file(true);
            PGMIO_PR_BITS gen(job.ccf.get());
            gen.m_use_enhanced_compression = true;
            if (gen.m_fbgen_flow) {
                gen.add_generator_header(false, false);
                gen.add_read_frame_instruction(688);
                gen.add_tail_instructions(false);
            } else {
                gen.add_clear_and_assert_ar();
                gen.add_pr_done();
            }
            // The enhanced compressor's output of the whole program.
            PGMIO_BV_LIST list{gen.concatenate_instructions(0, gen.m_pr_inst_list.size()).release()};
            ASSERT_TRUE(PGMIO_F2P::adv_dynamic_compress_bitstream(list, true));
            ASSERT_EQ(list.size(), 1u);
            Bytes expected = bytes_of(*list.front());
            delete list.front();
            // The alignment rule: the generator flow drops a last odd byte
            // (always at 8-bit alignment), else pads with 0x77 bytes; the
            // frame flow always pads, a whole unit when already aligned.
            const size_t r = (8 * expected.size()) % size_t(align);
            if (gen.m_fbgen_flow && (r == 8 || align == 8)) expected.pop_back();
            else if (!gen.m_fbgen_flow || r != 0) expected.insert(expected.end(), (size_t(align) - r) / 8, 0x77);
            PGM_TEST::SettingOverride unit("pgmio_pr_align_enhanced_compression_to_bit", std::to_string(align));
            PGM_TEST::MessageCapture capture;
            ASSERT_TRUE(gen.generate()) << capture.dump();
            EXPECT_EQ(file_bytes(job.dir.file("x.rbf")), expected);
        }
    }
    PrJob job("KVV86");
    PGMIO_PR_BITS gen(job.ccf.get());
    gen.m_use_enhanced_compression = true;
    gen.add_clear_and_assert_ar();
    gen.add_pr_done();
    PGM_TEST::SettingOverride unit("pgmio_pr_align_enhanced_compression_to_bit", "12");
    PGM_TEST::MessageCapture capture;
    EXPECT_FALSE(gen.generate());
    EXPECT_NE(capture.dump().find("must be 8, 16 or 32 bits"), std::string::npos) << capture.dump();
}

TEST(PrGenerator, PrBaseWritesTheEnableFileFirst)
{
    PrJob job("BRM38");
    job.options.set_create_rbf_file(true);
    PGMIO_PR_BITS gen(job.ccf.get());
    gen.m_pr_use_base = true;
    // The first program (header, CRAM done, tail without pad), then the
    // second one (header, a read, the closing groups and the tail).
    gen.add_generator_header(false, false);
    gen.add_cram_config_done_group();
    gen.add_tail_instructions(true);
    const size_t first = gen.m_pr_inst_list.size();
    gen.add_generator_header(false, true);
    gen.add_read_frame_instruction(688);
    gen.add_cram_config_done_group();
    gen.add_eram_config_done();
    gen.add_tail_instructions(false);
    const Bytes enable = bytes_of(*gen.concatenate_instructions(0, first));
    const Bytes main = bytes_of(*gen.concatenate_instructions(first, gen.m_pr_inst_list.size()));
    PGM_TEST::MessageCapture capture;
    ASSERT_TRUE(gen.generate()) << capture.dump();
    EXPECT_EQ(file_bytes(job.dir.file("es_enable.rbf")), enable);
    EXPECT_EQ(file_bytes(job.dir.file("x.rbf")), main);
    EXPECT_EQ(job.ccf->get_output_file().fullpath(), job.dir.file("x.rbf"));

    // An enable file that cannot be written fails the generation, reported.
    PrJob blocked("BRM38");
    blocked.options.set_create_rbf_file(true);
    ASSERT_EQ(::mkdir(blocked.dir.file("es_enable.rbf").c_str(), 0700), 0);
    PGMIO_PR_BITS g2(blocked.ccf.get());
    g2.m_pr_use_base = true;
    g2.add_generator_header(false, false);
    g2.add_cram_config_done_group();
    g2.add_tail_instructions(true);
    g2.add_generator_header(false, true);
    g2.add_read_frame_instruction(688);
    g2.add_cram_config_done_group();
    g2.add_tail_instructions(false);
    PGM_TEST::MessageCapture refused;
    EXPECT_FALSE(g2.generate());
    EXPECT_NE(refused.dump().find("es_enable.rbf"), std::string::npos) << refused.dump();
    EXPECT_FALSE(std::ifstream(blocked.dir.file("x.rbf")).good());
}

TEST(PrGenerator, EncryptionWithoutKeyIsRefused)
{
    PrJob job("KVV86");
    job.options.set_create_rbf_file(true);
    PGMIO_PR_BITS gen(job.ccf.get());
    gen.m_use_encryption = true;
    gen.m_pr_debug_encryption = false;
    gen.add_clear_and_assert_ar();
    gen.add_pr_done();
    PGM_TEST::MessageCapture capture;
    EXPECT_FALSE(gen.generate());
    EXPECT_TRUE(capture.has_id(210171)) << capture.dump();
    EXPECT_FALSE(std::ifstream(job.dir.file("x.rbf")).good());
}

// A generator-flow element whose PR mask has every buffer, filled from a
// fixed pseudo-random sequence.
struct MaskJob : PrJob {
    static constexpr size_t N = 128, E = 8;  // four CRAM frames, one ERAM frame
    uint32_t seed = 12345;
    Bytes next(size_t n)
    {
        Bytes out(n);
        for (uint8_t& b : out) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
        return out;
    }
    PGMIO_MASK_BYTES* buffer(size_t n) { return new PGMIO_MASK_BYTES(next(n)); }
    // cram_bytes: the image size (a whole device image for a file of it).
    explicit MaskJob(bool lutram = true, const char* device = "BRM38", size_t cram_bytes = N)
        : PrJob(device, 8 * cram_bytes)
    {
        const size_t n = cram_bytes;
        const Bytes cram = next(n);
        std::copy(cram.begin(), cram.end(), element->get_bitfield()->get_base_address());
        auto* eram = new uint8_t[E];
        const Bytes e = next(E);
        std::copy(e.begin(), e.end(), eram);
        element->get_bitfield()->set_eram_data(8 * E, eram);
        auto* m = new PGMIO_PR_MASK("region", buffer(n), buffer(E), buffer(n), buffer(n), buffer(n), buffer(n));
        m->set_eram_mask_buffer(buffer(E));
        if (lutram) m->set_lutram_high_buffer(buffer(n));
        m->set_lutram_prev_high_buffer(buffer(n));
        m->set_bidir_low_buffer(buffer(n));
        element->set_pr_mask(m);
    }
};

TEST(PrGenerator, GeneratorFlowRefusals)
{
    const struct {
        uint32_t id;
        bool bidir_low;
        const char* device;
        int message;
        const char* text;
    } cases[] = {
        {0x6A6A6A6A, true, "BRM38", 19250, ""},  // the sync word as PR id
        {0x1234, false, "BRM38", 20358, ""},     // no bidirectional-low mask
        {0x1234, true, "VLG47", 0, ""},          // a family-15 device with generator data of its own
        {0x1234, true, "BRM38", 0, ""},          // the stages through the generator's K4 frames
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        MaskJob job(true, c.device);
        job.element->get_bitfield()->set_prpof_id(c.id);
        if (!c.bidir_low) job.element->get_pr_mask()->set_bidir_low_buffer(nullptr);
        PGM_TEST::MessageCapture capture;
        PGMIO_PR_BITS gen(job.element, job.ccf.get());
        EXPECT_EQ(gen.process_pr_commands_flow(), c.message == 0) << capture.dump();
        if (c.message != 0) EXPECT_TRUE(capture.has_id(c.message)) << capture.dump();
        else EXPECT_FALSE(gen.m_pr_inst_list.empty());
        EXPECT_NE(capture.dump().find(c.text), std::string::npos) << capture.dump();
    }
}

TEST(PrGenerator, MaskArraysOfTheGeneratorFlow)
{
    MaskJob job;
    PGMIO_PR_BITS gen(job.element, job.ccf.get());
    ASSERT_TRUE(gen.prepare_mask_arrays_with_fbgen());
    const PGMIO_PR_MASK& m = *job.element->get_pr_mask();
    const PGMIO_PR_MASK_ARRAYS& a = *gen.m_masks;
    // Bit by bit from the masks (no MLAB RAM bits in the control data).
    for (size_t bit = 0; bit < 8 * MaskJob::N; ++bit) {
        const auto at = [&](const PGMIO_MASK_BYTES* v) { return ((*v)[bit / 8] >> (bit % 8)) & 1; };
        const auto of = [&](const Bytes& v) { return (v[bit / 8] >> (bit % 8)) & 1; };
        const int sof = (job.element->get_bitfield()->get_base_address()[bit / 8] >> (bit % 8)) & 1;
        const int chg = at(m.get_mask_buffer_ptr()), frz = at(m.get_freeze_high_buffer_ptr()) |
                                                            at(m.get_freeze_ram_high_buffer_ptr());
        const int lut = at(m.get_lutram_high_buffer_ptr()), lutp = at(m.get_lutram_prev_high_buffer_ptr());
        const int up = at(m.get_bidir_high_buffer_ptr()), v27 = at(m.get_bidir_low_buffer_ptr()) | up;
        EXPECT_EQ(of(a.freeze_mask), frz) << bit;
        EXPECT_EQ(of(a.v27_mask), v27) << bit;
        const int pchg = chg && !frz && !lut && !lutp && !v27;
        EXPECT_EQ(of(a.programming_change_mask), pchg) << bit;
        EXPECT_EQ(of(a.programming_clear_mask), !(sof && v27) && pchg) << bit;
        EXPECT_EQ(of(a.programming_sof_cram), (sof || frz) && !lut && !lutp) << bit;
        EXPECT_EQ(of(a.v27_up_clear_mask), !sof && up) << bit;
    }
    EXPECT_EQ(a.eram_mask, *m.get_eram_mask_buffer_ptr());
    EXPECT_EQ(a.original_sof_eram.size(), MaskJob::E);
    PGM_TEST::expect_internal_error("m_original_sof_cram_array == 0", BITS_SRC,
                                    [&] { gen.prepare_mask_arrays_with_fbgen(); });

    MaskJob lacking(false);
    PGMIO_PR_BITS refused(lacking.element, lacking.ccf.get());
    PGM_TEST::MessageCapture capture;
    EXPECT_FALSE(refused.prepare_mask_arrays_with_fbgen());
    EXPECT_NE(capture.dump().find("no \"lutram\" mask"), std::string::npos) << capture.dump();
}

TEST(PrGenerator, DummyCareFrames)
{
    PrJob job("KVV86");
    PGMIO_PR_BITS gen(job.ccf.get());
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> frames;
    PGMIO_BV_LIST list;
    for (int i = 0; i < 16; ++i) {
        frames.push_back(std::make_unique<PGMIO_BIT_VECTOR>(32 * 12, false, PGMIO_CORE_FRAME));
        list.push_back(frames.back().get());
    }
    const struct {
        std::vector<uint32_t> care;
        bool fail_last;
        std::set<uint32_t> dummy;
    } cases[] = {
        {{0}, false, {1, 2}},
        {{10}, false, {9, 8}},
        {{0, 1}, false, {2}},
        {{3, 6}, false, {4, 5}},              // the gap closes, the regions merge
        {{0, 1, 2, 4, 5, 6}, false, {}},      // long regions keep their one-frame gap
        {{0, 1, 2, 4, 5, 6}, true, {3}},      // unless the last frame is not written
        {{0, 1, 2, 5, 6, 7}, true, {}},       // a gap of two stays
        {{2, 3, 4, 8, 12}, false, {6, 7, 10, 11}},  // single-frame regions after long gaps
    };
    for (const auto& c : cases) {
        gen.m_pr_fail_to_write_last_frame = c.fail_last;
        std::set<uint32_t> dummy;
        gen.find_dummy_care_frames(dummy, list, c.care, INST_SCRUB, c.care.back());
        EXPECT_EQ(dummy, c.dummy) << c.care.back();
    }
    std::set<uint32_t> dummy;
    PGM_TEST::expect_internal_error("found_start && care_frame", BITS_SRC,
                                    [&] { gen.find_dummy_care_frames(dummy, list, {3}, INST_SCRUB, 5); });
}

TEST(PrGenerator, MaskFramesAndEdcrcWords)
{
    PrJob job("KVV86");
    PGMIO_PR_BITS gen(job.ccf.get());
    // Core frames of 12 words: 7 header words, 3 data words, 2 trailer words.
    const auto frame = [](std::initializer_list<std::pair<uint32_t, uint8_t>> bytes) {
        auto bv = std::make_unique<PGMIO_BIT_VECTOR>(32 * 12, false, PGMIO_CORE_FRAME);
        for (const auto& [at, v] : bytes) bv->get_base_address()[at] = v;
        return bv;
    };
    const auto sof0 = frame({{28, 0xF0}, {30, 0x3C}}), sof1 = frame({{29, 0xFF}});
    const auto mask0 = frame({}), mask1 = frame({{29, 0x0F}});
    const PGMIO_BV_LIST sof{sof0.get(), sof1.get()}, mask{mask0.get(), mask1.get()};
    gen.combine_sof_and_mask_frames(sof, mask, INST_SCRUB);
    // An all-zero mask frame needs no write, but keeps the design's frame
    // for a region that takes it in.
    EXPECT_EQ(gen.m_frame_vec, (std::vector<uint32_t>{1}));
    EXPECT_EQ(bytes_of(*gen.m_tmp_bv_list.m_bv_list[0]), bytes_of(*sof0));
    EXPECT_EQ(bytes_of(*gen.m_tmp_bv_list.m_bv_list[1]), bytes_of(*sof1));
    gen.m_tmp_bv_list.clear_and_delete();
    gen.m_frame_vec.clear();
    gen.combine_sof_and_mask_frames(sof, mask, INST_OR);
    EXPECT_EQ(bytes_of(*gen.m_tmp_bv_list.m_bv_list[1]), bytes_of(*frame({{29, 0x0F}})));
    gen.m_tmp_bv_list.clear_and_delete();
    gen.combine_sof_and_mask_frames(sof, mask, INST_AND);
    Bytes inverted(48, 0xFF);
    inverted[29] = 0xF0;
    EXPECT_EQ(bytes_of(*gen.m_tmp_bv_list.m_bv_list[1]), inverted);
    std::vector<uint32_t> care;
    gen.collect_care_frames(sof, care);
    EXPECT_EQ(care, (std::vector<uint32_t>{0, 1}));

    // K4 frames of 24 bytes: an 8-byte EDCRC (byte 8 bit 0 set) and a
    // 4-byte one, both ending 4 bytes before the end.
    auto k4a = std::make_unique<PGMIO_BIT_VECTOR>(8 * 24, false, PGMIO_CORE_K4_FRAME);
    auto k4b = std::make_unique<PGMIO_BIT_VECTOR>(8 * 24, false, PGMIO_CORE_K4_FRAME);
    for (uint32_t i = 0; i < 24; ++i) {
        k4a->get_base_address()[i] = static_cast<uint8_t>(i | 0x40);
        k4b->get_base_address()[i] = static_cast<uint8_t>(i | 0x80);
    }
    k4a->get_base_address()[8] = 0x41;
    k4b->get_base_address()[8] = 0x80;
    const Bytes a0 = bytes_of(*k4a), b0 = bytes_of(*k4b);
    PGMIO_PR_BV_LIST edcrc;
    gen.save_edcrc_words({k4a.get(), k4b.get()}, edcrc);
    ASSERT_EQ(edcrc.m_bv_list.size(), 2u);
    EXPECT_EQ(bytes_of(*edcrc.m_bv_list[0]), Bytes(a0.begin() + 12, a0.begin() + 20));
    EXPECT_EQ(bytes_of(*edcrc.m_bv_list[1]), Bytes(b0.begin() + 16, b0.begin() + 20));
    std::fill(k4a->get_base_address() + 12, k4a->get_base_address() + 20, 0);
    std::fill(k4b->get_base_address() + 16, k4b->get_base_address() + 20, 0);
    gen.restore_edcrc_words({k4a.get(), k4b.get()}, edcrc);
    EXPECT_EQ(bytes_of(*k4a), a0);
    EXPECT_EQ(bytes_of(*k4b), b0);
    PGM_TEST::expect_internal_error("edcrc_bv_size_in_bytes == 4", BITS_SRC,
                                    [&] { gen.restore_edcrc_words({k4b.get(), k4a.get()}, edcrc); });
}

// The program as "type:value" items (value: skip amount, frame number of a
// data instruction, nothing for the others).
std::vector<std::string> typed_program(const PGMIO_PR_BITS& gen)
{
    std::vector<std::string> out;
    for (const PGMIO_PR_INST& i : gen.m_pr_inst_list) {
        const uint32_t t = i.code().type;
        std::string item = std::to_string(t);
        if (t >= PR_SKIP_LEFT && t <= PR_SKIP_DOWN) {
            item += ':';
            item += std::to_string(i.get_value());
        }
        if (i.get_frame_number() >= 0) {
            item += ':';
            item += std::to_string(i.get_frame_number());
        }
        out.push_back(item);
    }
    return out;
}

TEST(PrGenerator, GeneratorFlowRegions)
{
    PrJob job("BRM38");
    PGMIO_PR_BITS gen(job.ccf.get());
    gen.m_pr_allow_skips_within_lutrams = gen.m_pr_dont_apply_skip_ar_workaround = true;
    gen.m_pr_insert_dummy_care_frames = false;
    gen.m_nonK4_frame_size = 40;
    // Frames of 10 words (3 header, 5 data, EDCRC and tail); a care frame has
    // a 1 in its first data byte. The K4 staging list mirrors them.
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> core;
    const auto frames = [&](uint32_t n, std::initializer_list<uint32_t> care, bool eram) {
        core.clear();
        gen.m_tmp_k4_bv_list.clear_and_delete();
        gen.m_pr_inst_list.clear();
        PGMIO_BV_LIST list;
        for (uint32_t i = 0; i < n; ++i) {
            core.push_back(std::make_unique<PGMIO_BIT_VECTOR>(320, false, PGMIO_CORE_FRAME));
            list.push_back(core.back().get());
            if (!eram)
                gen.m_tmp_k4_bv_list.m_bv_list.push_back(
                    std::make_unique<PGMIO_BIT_VECTOR>(320, false, PGMIO_CORE_K4_FRAME));
        }
        for (uint32_t c : care) core[c]->get_base_address()[12] = 1;
        return list;
    };
    const std::vector<std::string> ar = {"11", "16"}, eram_close = {"7"};
    const auto cram_region = [](uint32_t first, uint32_t n) {
        std::vector<std::string> out = {"17"};
        for (uint32_t f = first; f < first + n; ++f) out.push_back("21:" + std::to_string(f));
        out.push_back("6");
        return out;
    };
    const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // A skip of one frame to frame 94 (94 mod 92 = 2): SKIP_UP 3, SKIP_DOWN 4.
    gen.emit_generator_flow_instructions(frames(100, {90, 91, 92, 94, 95, 96}, false), {}, INST_OR, false);
    EXPECT_EQ(typed_program(gen), join({ar, {"15:90"}, cram_region(90, 3), {"14:3", "15:4"}, cram_region(94, 3)}));
    // A two-frame region at frame 10 without dummy care frames: it begins two
    // frames earlier and holds four frames.
    gen.emit_generator_flow_instructions(frames(20, {10, 11}, false), {}, INST_OR, false);
    EXPECT_EQ(typed_program(gen), join({ar, {"15:10", "14:2"}, cram_region(8, 4)}));
    // With dummy care frames a lone frame at 10 takes 9 and 8 into its region.
    gen.m_pr_insert_dummy_care_frames = true;
    gen.emit_generator_flow_instructions(frames(20, {10}, false), {}, INST_OR, false);
    EXPECT_EQ(typed_program(gen), join({ar, {"15:8"}, cram_region(8, 3)}));
    // ERAM: a first region at frame 66,048 is 129 units of 512 frames away;
    // a one-frame region takes a first and a last instruction.
    std::vector<uint32_t> care = {66048};
    gen.emit_generator_flow_instructions(frames(66050, {}, true), care, INST_SCRUB, true);
    EXPECT_EQ(typed_program(gen), join({ar, {"15:127", "15:2", "18:66048", "18:66048"}, eram_close}));
    // Nothing to write, nothing appended.
    gen.emit_generator_flow_instructions(frames(8, {}, false), {}, INST_OR, false);
    EXPECT_TRUE(gen.m_pr_inst_list.empty());
}

TEST(PrGenerator, FrameOperations)
{
    PrJob job("KVV86");
    PGMIO_PR_BITS gen(job.element, job.ccf.get());
    PGMIO_PR_BV_LIST a, b;
    for (int i = 0; i < 2; ++i) {
        a.m_bv_list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(16, 0x0F0Fu, PGMIO_CORE_FRAME));
        b.m_bv_list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(16, 0x3C3Cu, PGMIO_CORE_FRAME));
    }
    a.bitwise_op(a, 0);
    EXPECT_EQ(a.m_bv_list[0]->get_base_address()[0], 0x0F);
    a.bitwise_op(b, 1);
    EXPECT_EQ(a.m_bv_list[1]->get_base_address()[1], 0x3F);
    PGMIO_PR_BV_LIST n;
    a.negate_to(n);
    EXPECT_EQ(n.m_bv_list[0]->get_base_address()[0], 0xC0);
    b.m_bv_list.pop_back();
    PGM_TEST::expect_internal_error("m_bv_list.size() == rhs.m_bv_list.size()", BITS_SRC, [&] { a.bitwise_op(b, 0); });
    // A frame with a 1 bit in its trailer is refused by the padding check.
    const uint32_t d = gen.m_parallel_frame_size;
    PGMIO_PR_BV_LIST frames;
    frames.m_bv_list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(32 * (d + 9), false, PGMIO_CORE_FRAME));
    frames.m_bv_list[0]->get_base_address()[4 * 7] = 0x81;
    EXPECT_EQ(gen.count_list_ones(frames, false), 2u);
    frames.m_bv_list[0]->get_base_address()[4 * (d + 9) - 1] = 1;
    PGM_TEST::expect_internal_error("base_address[i] == 0", BITS_SRC, [&] { gen.count_list_ones(frames, false); });
    gen.clear_frame_padding(frames, false);
    EXPECT_EQ(gen.count_list_ones(frames, false), 2u);
}

// ---- A test-side reader of written PR files (opcodes and word layouts of
//      the PR instructions), one token per instruction:
//      CLR AST SKU:n SKD:n SKL:n SKR:n RF LF WL DONE CD ED EWL, K4 data
//      "A"/"O"/"S" (by the op word's operation), ERAM data "E", core data
//      "a"/"n"/"o"/"s" (AND, AND-NOT, OR, SCRUB). Every CRC word is checked.
struct ReadInst {
    std::string token;
    Words body;  // the data words of a data instruction
};

struct ReadFile {
    std::vector<ReadInst> insts;
    uint32_t emode = 0;  // the mode word of a generator header
    std::string error;
};

constexpr uint32_t SYNC_WORD = 0x6A6A6A6A;

// body_words: the body size of a K4 data (generator files) or core data
// (frame files) instruction; eram_words: that of an ERAM data instruction.
ReadFile read_pr_words(const Words& w, bool generator, size_t body_words, size_t eram_words)
{
    ReadFile out;
    size_t i = 0;
    if (generator) {
        if (w.size() < 70) {
            out.error = "no header";
            return out;
        }
        out.emode = w[68];
        for (int syncs = 0; i < w.size() && syncs < 3; ++i) syncs += w[i] == SYNC_WORD;
    }
    const auto fail = [&](const std::string& why) {
        out.error = why + " at word " + std::to_string(i);
        return out;
    };
    while (i < w.size()) {
        const uint32_t op = w[i];
        if (op == ONES || (generator && op == 64)) break;  // the tail
        // (token, words in front of the CRC, CRC first then body of n words)
        std::string token;
        size_t covered = 2, after = 0;
        bool crc = true;
        const auto value_low = [&] { return i + 1 < w.size() ? size_t(w[i + 1] & 0xFFFF) : 0; };
        static const std::map<uint32_t, std::string> core = {
            {0x27D08, "a"}, {0x2E24A, "a"}, {0x3438C, "a"}, {0x3DCCE, "a"}, {0x32760, "n"}, {0x3B822, "n"},
            {0x219E4, "n"}, {0x286A6, "n"}, {0x2B4D0, "o"}, {0x22B92, "o"}, {0x38A54, "o"}, {0x31516, "o"},
            {0x00000, "s"}, {0x09F42, "s"}, {0x13E84, "s"}, {0x1A1C6, "s"}};
        if (op == 0x193B0) token = "CLR";
        else if (op == 0x03276) token = "AST";
        else if (op == 0x10CF2 || op == 0x0AD34) {
            token = std::string(generator ? (op == 0x10CF2 ? "SKU:" : "SKD:") : (op == 0x10CF2 ? "SKL:" : "SKR:")) +
                    std::to_string(value_low());
            after = value_low();
        } else if (op == 0x1C52A && generator) {
            token = "RF";
            after = value_low();
        } else if (op == 0x1C52A) {
            token = "LF";
            covered = body_words + 1;
        } else if (op == 0x064EC && generator) {
            token = "WL";
            after = value_low();
        } else if (op == 0x064EC) {
            token = "WL";
            if (i + 1 >= w.size()) return fail("short");
            size_t n = 0;
            while (i + 1 + n < w.size() && w[i + 1 + n] == 0) ++n;
            covered = 1 + n;  // the opcode and the zero words, then the CRC
        } else if (op == 0x0FBAE) {
            token = generator ? "CD" : "DONE";
            after = generator ? value_low() : 4;
        } else if (op == 0x02B4D && generator) {
            token = "ED";
            covered = 1;
        } else if (op == 0x18A8B && generator) {
            token = "EWL";
            crc = false;
            covered = 21;
        } else if (generator && (op == 0x25645 || op == 0x368C1 || op == 0x3F783)) {
            token = "E";
            covered = 1 + eram_words;
        } else if (generator && (op == 0x1A1C6 || op == 0x00000 || op == 0x09F42)) {
            if (i + 1 >= w.size()) return fail("short");
            const uint32_t nibble = w[i + 1] & 0xF;
            token = nibble == 8 ? "A" : nibble == 14 ? "O" : nibble == 12 ? "S" : "?";
            covered = 2 + body_words;
        } else if (!generator && core.count(op) != 0) {
            token = core.at(op);
            covered = 1 + body_words;
        } else {
            return fail("unknown opcode " + std::to_string(op));
        }
        if (i + covered + (crc ? 1 : 0) + after > w.size()) return fail("short " + token);
        ReadInst inst{token, {}};
        const bool k4_data = generator && (token == "A" || token == "O" || token == "S");
        if (k4_data || token == "E" || (!generator && core.count(op) != 0))
            inst.body.assign(w.begin() + static_cast<std::ptrdiff_t>(i + (k4_data ? 2 : 1)),
                             w.begin() + static_cast<std::ptrdiff_t>(i + covered));
        if (crc && w[i + covered] != crc_word(Words(w.begin() + i, w.begin() + i + covered)))
            return fail("CRC of " + token);
        out.insts.push_back(std::move(inst));
        i += covered + (crc ? 1 : 0) + after;
    }
    return out;
}

// The groups of a read program: one letter per address-register group
// (its data kind), "C" per CRAM done group, "D" per ERAM done, "P" per done.
std::string group_kinds(const ReadFile& f)
{
    std::string out;
    const auto& v = f.insts;
    for (size_t k = 0; k < v.size(); ++k) {
        if (v[k].token == "CLR" && k + 1 < v.size() && v[k + 1].token == "CD") out += 'C';
        else if (v[k].token == "ED") out += 'D';
        else if (v[k].token == "DONE") out += 'P';
        else if (v[k].token == "CLR") {
            size_t j = k + 1;
            while (j < v.size() && v[j].token != "CLR" && v[j].body.empty()) ++j;
            if (j < v.size() && !v[j].body.empty()) out += v[j].token[0];
        }
    }
    return out;
}

ReadFile read_pr_file(const std::string& path, bool generator, size_t body_words, size_t eram_words)
{
    const std::string text = PGM_TEST::read_file(path);
    Words w(text.size() / 4);
    for (size_t k = 0; k < 4 * w.size(); ++k) w[k / 4] |= uint32_t(uint8_t(text[k])) << (8 * (k % 4));
    return read_pr_words(w, generator, body_words, eram_words);
}

// MaskJob frames (bramolden): K4 data bodies of 18 words (segment word, 16
// data words, EDCRC word), ERAM data bodies of 3 words (index word, 2 data
// words).
constexpr size_t K4_BODY = 18, ERAM_BODY = 3;

TEST(PrGenerator, GeneratorStagesInTheWrittenFile)
{
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings;
        bool empty_eram;
        const char* groups;
        bool eram_flag;
    } cases[] = {
        // Freeze, MLAB, the six V27 and CRAM rows, ERAM between its done
        // groups, Clear R_RAM_PRE, two unfreezes, set CRAM, set R_RAM.
        {"defaults", {}, false, "OAAOAOAOCEDAAAOOC", true},
        {"upto 2", {{"pgmio_upto_pr_stage", "2"}}, false, "OAC", false},
        {"stage 9 alone", {{"pgmio_pr_stage", "9"}}, false, "CEDC", true},
        {"empty ERAM mask", {}, true, "OAAOAOAOAAAOOC", false},
        {"no freeze", {{"pgmio_pr_dont_freeze_blocks", "on"}}, false, "AAOAOAOCEDAOOC", true},
        {"revert flow", {{"pgmio_pr_revert_prev_flow", "on"}}, false, "OAOAOCEDAAAOOC", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<PGM_TEST::SettingOverride>> overrides;
        for (const auto& [k, v] : c.settings) overrides.push_back(std::make_unique<PGM_TEST::SettingOverride>(k, v));
        MaskJob job;
        job.options.set_create_rbf_file(true);
        if (c.empty_eram) std::fill(job.element->get_pr_mask()->get_eram_mask_buffer_ptr()->begin(),
                                    job.element->get_pr_mask()->get_eram_mask_buffer_ptr()->end(), 0);
        PGM_TEST::MessageCapture capture;
        PGMIO_PR_BITS gen(job.element, job.ccf.get());
        ASSERT_TRUE(gen.process_pr_commands_flow()) << capture.dump();
        ASSERT_TRUE(gen.generate()) << capture.dump();
        const ReadFile f = read_pr_file(job.dir.file("x.rbf"), true, K4_BODY, ERAM_BODY);
        ASSERT_EQ(f.error, "");
        EXPECT_EQ(group_kinds(f), c.groups);
        EXPECT_EQ((f.emode & 0x8) != 0, c.eram_flag);
    }
}

uint32_t crc32_model(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

TEST(PrGenerator, SetCramStageTakesTheFinalDesignsEdcrc)
{
    // The set-CRAM stage builds the original image's frames under the change
    // mask only for their EDCRC words (mode 1) and writes the programming
    // image's frames carrying them (mode 2); inside the combined set stage
    // of the clearing flow (stage 6) no EDCRC is made.
    for (const char* stage : {"13", "6"}) {
        SCOPED_TRACE(stage);
        PGM_TEST::SettingOverride only("pgmio_pr_stage", stage);
        MaskJob job;
        job.options.set_create_rbf_file(true);
        PGM_TEST::MessageCapture capture;
        PGMIO_PR_BITS gen(job.element, job.ccf.get());
        ASSERT_TRUE(gen.process_pr_commands_flow()) << capture.dump();
        const PGMIO_PR_MASK_ARRAYS& a = *gen.m_masks;
        ASSERT_TRUE(gen.generate()) << capture.dump();
        const ReadFile f = read_pr_file(job.dir.file("x.rbf"), true, K4_BODY, ERAM_BODY);
        ASSERT_EQ(f.error, "");
        EXPECT_EQ(group_kinds(f), "OC");
        std::vector<Words> bodies;
        for (const ReadInst& i : f.insts)
            if (i.token == "O") bodies.push_back(i.body);
        ASSERT_EQ(bodies.size(), 4u);  // the four frames in order
        for (size_t k = 0; k < 4; ++k) {
            Bytes written(32), final_design(32);
            for (size_t b = 0; b < 32; ++b) {
                written[b] = a.programming_change_mask[32 * k + b] & a.programming_sof_cram[32 * k + b];
                final_design[b] = a.change_mask[32 * k + b] & a.original_sof_cram[32 * k + b];
            }
            EXPECT_EQ(bodies[k][0], 0x100u);  // one segment, 4-byte EDCRC
            for (size_t d = 0; d < 8; ++d) {
                uint32_t v = 0;
                for (int b = 0; b < 4; ++b) v |= uint32_t(written[4 * d + b]) << (8 * b);
                EXPECT_EQ(bodies[k][1 + 2 * d], v) << k << " " << d;
                EXPECT_EQ(bodies[k][2 + 2 * d], ~v) << k << " " << d;
            }
            EXPECT_EQ(bodies[k][17], std::string(stage) == "13" ? crc32_model(final_design.data(), 32) : 0u) << k;
        }
    }
}

TEST(PrGenerator, PrBaseStagesScrubAgainstTheBase)
{
    // A die named BRAMOLDEN2 with a PR base image writes the enable program
    // (header, CRAM done, tail) beside the output, then every stage as SCRUB
    // data of the base with the stage applied; no READ_FRAME, no ERAM stage.
    MaskJob job(true, "BRAMOLDEN2A", 20480 / 8);
    job.options.set_create_rbf_file(true);
    PGM_TEST::MessageCapture capture;
    PGMIO_BITFIELD* image = job.element->get_bitfield();
    image->set_option_reg_bit_size(72);
    image->set_option_reg_base_address(new uint8_t[9]());
    image->set_option_reg_shadow_base_address(new uint8_t[9]());
    PGMIO_POFIO writer(job.element->get_device(), "sof");
    const FIO_PATH base(job.dir.file("base.sof"));
    ASSERT_TRUE(writer.write_pof(base, job.element->get_bitfield(), "BRAMOLDEN2A", nullptr, nullptr, nullptr, nullptr, 0,
                                 false, false, 0))
        << capture.dump();
    job.element->set_pr_base_sof_path(base);
    PGMIO_PR_BITS gen(job.element, job.ccf.get());
    ASSERT_TRUE(gen.m_pr_use_base);
    ASSERT_TRUE(gen.process_pr_commands_flow()) << capture.dump();
    ASSERT_TRUE(gen.generate()) << capture.dump();
    const ReadFile enable = read_pr_file(job.dir.file("es_enable.rbf"), true, K4_BODY, ERAM_BODY);
    ASSERT_EQ(enable.error, "");
    EXPECT_EQ(group_kinds(enable), "C");
    const ReadFile main = read_pr_file(job.dir.file("x.rbf"), true, K4_BODY, ERAM_BODY);
    ASSERT_EQ(main.error, "");
    EXPECT_EQ(group_kinds(main), "SSSSSSSSSSSSCD");
    for (const ReadInst& i : main.insts) EXPECT_NE(i.token, "RF");
}

// ---- The frame flow on KVV86, its frames widened to carry image data (4
//      data words per line, 2 of them phantom words), as the layout tests do.
struct ReshapedDevice {
    uint64_t image_bits = 0;
    ReshapedDevice()
    {
        PGM_TEST::reset_device_database();
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device("KVV86");
        PGMIO_F2P_CONSTANTS* c = d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front()->get_f2p_constants();
        c->m_frame_bits = 96;
        c->m_parallel_frame_size = 4;
        for (uint32_t l = 0; l < 32; ++l) c->set_parallel_padding_data(l, 2);
        image_bits = uint64_t(c->m_frame_bits) * c->m_n_frames;
        // The LUTRAM mode rows of the shipped record lie beyond the small
        // frames: its LUTRAM locations become plain memory of another type.
        PGMIO_PCF_FILE_INFO* r = d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front();
        for (uint16_t i = 0; i < r->get_n_eram_locations(); ++i)
            if (r->get_eram_locations()[i].m_mem_type == PGMIO_PCF_LUTRAM)
                r->get_eram_locations()[i].m_mem_type = PGMIO_PCF_ERAM2;
    }
    ~ReshapedDevice() { PGM_TEST::reset_device_database(); }
};

struct FrameJob : ReshapedDevice, PrJob {
    uint32_t seed = 777;
    Bytes next(size_t n, uint8_t keep = 0xFF)
    {
        Bytes out(n);
        for (uint8_t& b : out) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16) & keep;
        return out;
    }
    FrameJob() : PrJob("KVV86", image_bits)
    {
        PGMIO_BITFIELD* image = element->get_bitfield();
        const size_t n = image->get_byte_size();
        const Bytes sof = next(n);
        std::copy(sof.begin(), sof.end(), image->get_base_address());
        // Option register bits 8 and 9 set: no CRC auto-detection.
        auto* reg = new uint8_t[9]();
        reg[1] = 0x03;
        image->set_option_reg_bit_size(72);
        image->set_option_reg_base_address(reg);
        image->set_option_reg_shadow_base_address(new uint8_t[9]());
        image->set_cff_bit_size(1);
        image->set_cff_base_address(new uint8_t[1]{1});
        const auto mask = [&](uint8_t keep) { return new PGMIO_MASK_BYTES(next(n, keep)); };
        element->set_pr_mask(
            new PGMIO_PR_MASK("region", mask(0x11), mask(0x01), mask(0x20), mask(0x04), mask(0x40), mask(0x02)));
    }
};

// Core data bodies of the widened KVV86 frames: 7 extra and header words
// (6 extra words, no header word), 4 data words, the EDCRC word.
constexpr size_t CORE_BODY = 6 + 4 + 1;

TEST(PrGenerator, FrameFlowGroupOrdersInTheWrittenFile)
{
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings;
        bool scrub;
        const char* groups;
    } cases[] = {
        {"AND, OR, done", {}, false, "aoP"},
        {"RAM contents in a second PR", {{"pgmio_pr_dont_skip_ram_contents", "on"}}, false, "aosPP"},
        {"one phase",
         {{"pgmio_pr_dont_skip_ram_contents", "on"}, {"pgmio_pr_dont_use_two_phases_for_and_or", "on"}},
         false,
         "aosP"},
        {"clear before scrub", {{"pgm_do_clear_before_scrub", "on"}}, true, "ssP"},
        {"freeze mask only", {{"pgm_gen_freeze_mask_pr_bitstream", "on"}}, false, "oP"},
        {"freeze mask only, scrub", {{"pgm_gen_freeze_mask_pr_bitstream", "on"}}, true, "sP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<PGM_TEST::SettingOverride>> overrides;
        for (const char* off : {"pgmio_pr_dont_freeze_blocks", "pgmio_pr_dont_wake_memory_arrays",
                                "pgmio_pr_dont_multipass_lutrams"})
            overrides.push_back(std::make_unique<PGM_TEST::SettingOverride>(off, "on"));
        for (const auto& [k, v] : c.settings) overrides.push_back(std::make_unique<PGM_TEST::SettingOverride>(k, v));
        FrameJob job;
        job.options.set_create_rbf_file(true);
        job.ccf->set_use_scrub(c.scrub);
        PGM_TEST::MessageCapture capture;
        PGMIO_PR_BITS gen(job.element, job.ccf.get());
        ASSERT_FALSE(gen.m_fbgen_flow);
        ASSERT_TRUE(gen.process_pr_commands_flow()) << capture.dump();
        ASSERT_TRUE(gen.generate()) << capture.dump();
        const ReadFile f = read_pr_file(job.dir.file("x.rbf"), false, CORE_BODY, 0);
        ASSERT_EQ(f.error, "");
        std::string groups = group_kinds(f);
        std::replace(groups.begin(), groups.end(), 'n', 'a');  // AND-NOT is a form of AND
        EXPECT_EQ(groups, c.groups);
    }
}

// A core frame of the widened KVV86 (13 words: header, 6 extra words, 4 data
// words, EDCRC, tail) with pseudo-random data words; the two words of a pair
// never share a set bit (a K4 AND/OR frame has no code for two set bits).
std::unique_ptr<PGMIO_BIT_VECTOR> core_frame(uint32_t seed, uint32_t data_words = 4)
{
    auto bv = std::make_unique<PGMIO_BIT_VECTOR>(32 * (9 + data_words), false, PGMIO_CORE_FRAME);
    for (uint32_t i = 4 * 7; i < 4 * (7 + data_words); ++i)
        bv->get_base_address()[i] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16) &
                                    ((i / 4) % 2 != 0 ? 0x55 : 0xAA);
    return bv;
}

TEST(PrGenerator, FrameEdcrcPlacementAndSwitches)
{
    FrameJob job;
    PGMIO_PR_BITS gen(job.element, job.ccf.get());
    const auto frame = core_frame(5);
    const uint32_t bits = frame->get_bit_size();
    PGMIO_F2P f2p(job.element->get_device(), job.element->get_user_display_name());
    const uint32_t crc = f2p.calculate_edcrc_for_pr(job.element, frame.get(), 7, 32 * 7, bits - 64 - 32 * 7);
    const struct {
        const char* name;
        bool zeroes, full;
        uint32_t expected;
    } cases[] = {{"the frame's EDCRC", false, false, crc},
                 {"full change", false, true, 0xFFFFFFFFu},
                 {"zeroes", true, false, 0},
                 {"zeroes win over full change", true, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PGM_TEST::SettingOverride zeroes("pgm_write_zeroes_to_edcrc_for_scrub", c.zeroes ? "on" : "off");
        gen.m_gen_full_change_mask_pr_bitstream = c.full;
        PGMIO_BIT_VECTOR out(*frame);
        gen.write_frame_edcrc(&out, 7);
        Bytes expected = bytes_of(*frame);
        for (int i = 0; i < 4; ++i) expected[(bits - 64) / 8 + i] = static_cast<uint8_t>(c.expected >> (8 * i));
        EXPECT_EQ(bytes_of(out), expected);  // the 32 bits right before the tail word, nothing else
    }
}

TEST(PrGenerator, K4MaskFramesAgainstTheBuilder)
{
    FrameJob job;
    // A redundancy entry for frame 2 whose row has no first-stage list.
    PGMIO_K4_CRAM_MAP map;
    std::vector<PGMIO_K4_II_STAGE*> stages{new PGMIO_K4_II_STAGE(40, nullptr)};
    map[2] = &stages;
    const DIZ_IVOICE* device = job.element->get_device();
    device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front()->set_redundancy_info(
        new PGMIO_ARM_REDUNDANCY(&map));
    delete stages.front();
    PGMIO_PR_BITS gen(job.element, job.ccf.get());
    ASSERT_NE(gen.m_redund, nullptr);
    PGMIO_F2P f2p(device, job.element->get_user_display_name());
    const std::vector<PGMIO_K4_II_STAGE*>* entries = f2p.engage_k4_red(gen.m_redund, 2);
    ASSERT_NE(entries, nullptr);
    const auto frame = core_frame(9);
    const uint32_t k4_bits = gen.get_k4_frame_bit_size(frame.get());
    EXPECT_EQ(k4_bits, 32u * (1 + 1 + 1 + 4) + 2 * 32 * 4);
    const auto builder_k4 = [&](bool allow_11, bool allow_all) {
        PGMIO_BIT_VECTOR k4(k4_bits, false, PGMIO_CORE_K4_FRAME);
        PGMIO_F2P b(device, job.element->get_user_display_name());
        if (allow_11) b.set_allow_11_redund();
        if (allow_all) b.set_allow_all_redund();
        b.create_k4_red_frame(job.element->get_bitfield(), entries, frame.get(), k4.get_base_address() + 4 * 5);
        return bytes_of(k4);
    };
    EXPECT_EQ(bytes_of(*gen.encode_k4_and_or_mask_frame(frame.get(), 2, INST_OR)), builder_k4(false, false));
    EXPECT_EQ(bytes_of(*gen.encode_k4_and_or_mask_frame(frame.get(), 2, INST_AND)), builder_k4(true, false));
    PGM_TEST::expect_internal_error("k4_list != 0", BITS_SRC,
                                    [&] { gen.encode_k4_and_or_mask_frame(frame.get(), 3, INST_OR); });
    PGM_TEST::expect_internal_error("inst_type != INST_SCRUB", BITS_SRC,
                                    [&] { gen.encode_k4_and_or_mask_frame(frame.get(), 2, INST_SCRUB); });
    // SCRUB: the builder's K4 frame with the frame's EDCRC written into it.
    const auto scrub = gen.encode_k4_mask_frame(frame.get(), 2, INST_SCRUB);
    Bytes with_edcrc = builder_k4(false, false);
    PGMIO_BIT_VECTOR k4_copy(k4_bits, false, PGMIO_CORE_K4_FRAME);
    std::copy(with_edcrc.begin(), with_edcrc.end(), k4_copy.get_base_address());
    const uint32_t edcrc = f2p.calculate_edcrc_for_pr(job.element, &k4_copy, 2, 32 * 5, k4_bits - 64 - 32 * 5);
    for (int i = 0; i < 4; ++i) with_edcrc[(k4_bits - 64) / 8 + i] = static_cast<uint8_t>(edcrc >> (8 * i));
    EXPECT_EQ(bytes_of(*scrub), with_edcrc);
    // A frame of the map goes into the program as its K4 mask frame.
    gen.add_cram_data_instruction(frame.get(), PR_SINGLE, INST_OR, 2);
    ASSERT_EQ(gen.m_pr_inst_list.back().code().kind, uint32_t(PR_KIND_K4));

    // The full-change switch: with 48 data bytes (6 data words), every
    // 16-byte group starts with eight 0xFF bytes over the builder's codes.
    gen.m_gen_full_change_mask_pr_bitstream = true;
    gen.m_parallel_frame_size = 6;
    const auto wide = core_frame(11, 6);
    const auto full = gen.encode_k4_mask_frame(wide.get(), 2, INST_OR);
    const Bytes got = bytes_of(*full);
    ASSERT_EQ(got.size(), 4u * (5 + 12 + 2));
    PGMIO_BIT_VECTOR k4(full->get_bit_size(), false, PGMIO_CORE_K4_FRAME);
    PGMIO_F2P b(device, job.element->get_user_display_name());
    b.set_allow_all_redund();
    b.create_k4_red_frame(job.element->get_bitfield(), entries, wide.get(), k4.get_base_address() + 4 * 5);
    Bytes expected = bytes_of(k4);
    for (size_t g = 0; g < 48; g += 16) std::fill(expected.begin() + 20 + g, expected.begin() + 20 + g + 8, 0xFF);
    EXPECT_EQ(got, expected);
}

TEST(PrGenerator, OneMaskBitLandsInOneFrame)
{
    FrameJob job;
    PGMIO_PR_BITS gen(job.element, job.ccf.get());
    const size_t n = job.element->get_bitfield()->get_byte_size();
    int landed = 0;
    for (size_t bit : {size_t(0), size_t(37), size_t(8 * n / 2 + 3), 8 * n - 1}) {
        SCOPED_TRACE(bit);
        Bytes mask(n, 0);
        mask[bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
        PGMIO_PR_BV_LIST frames;
        ASSERT_TRUE(gen.convert_mask_to_frames(mask, frames));
        EXPECT_EQ(frames.m_bv_list.size(), gen.m_n_frames);
        int with_ones = 0;
        for (const auto& f : frames.m_bv_list) with_ones += gen.count_frame_ones(f.get(), false) != 0;
        // A bit of a row the frames do not carry (an EDCRC row) lands nowhere.
        EXPECT_LE(with_ones, 1);
        EXPECT_EQ(gen.count_list_ones(frames, false), uint32_t(with_ones));
        landed += with_ones;
    }
    EXPECT_GE(landed, 2);
    // A mask of another size is refused with a message.
    PGMIO_PR_BV_LIST frames;
    PGM_TEST::MessageCapture capture;
    EXPECT_FALSE(gen.convert_mask_to_frames(Bytes(n + 1, 0), frames));
    EXPECT_TRUE(capture.has_id(20398)) << capture.dump();
}

TEST(PrGenerator, MaskAndStageDumpsGoBesideTheOutput)
{
    PGM_TEST::SettingOverride mask_dump("pgmio_dump_std_mask_in_sof", "mask");
    PGM_TEST::SettingOverride stage_dump("pgmio_gen_pr_stage_sof", "stage1_freeze");
    PGM_TEST::SettingOverride upto("pgmio_upto_pr_stage", "1");
    MaskJob job(true, "BRM38", 20480 / 8);
    PGMIO_BITFIELD* image = job.element->get_bitfield();
    image->set_option_reg_bit_size(72);
    image->set_option_reg_base_address(new uint8_t[9]());
    image->set_option_reg_shadow_base_address(new uint8_t[9]());
    PGM_TEST::MessageCapture capture;
    PGMIO_PR_BITS gen(job.element, job.ccf.get());
    ASSERT_TRUE(gen.process_pr_commands_flow()) << capture.dump();
    const auto cram_of = [&](const std::string& path) {
        PGMIO_BITFIELD* read = nullptr;
        PGMIO_POFIO reader(job.element->get_device(), "sof");
        EXPECT_TRUE(reader.read_pof(path, &read, nullptr, nullptr, nullptr)) << path << capture.dump();
        const std::unique_ptr<PGMIO_BITFIELD> owned(read);
        return read == nullptr ? Bytes() : Bytes(read->get_base_address(), read->get_base_address() + read->get_byte_size());
    };
    EXPECT_EQ(cram_of(job.dir.file("x_mask.sof")), Bytes(job.element->get_pr_mask()->get_mask_buffer_ptr()->begin(),
                                                         job.element->get_pr_mask()->get_mask_buffer_ptr()->end()));
    EXPECT_EQ(cram_of(job.dir.file("x_stage1_freeze.sof")), gen.m_masks->freeze_mask);
    EXPECT_FALSE(std::ifstream(job.dir.file("x_freeze.sof")).good());
}

}  // namespace
