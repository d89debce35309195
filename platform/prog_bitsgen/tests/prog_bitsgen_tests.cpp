#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "prog_bitsgen.h"

namespace {

// A generator of the shipped family "veldrin10gx" (8-bit control words; the
// option-bits block has 64 words and is followed by a 1024-word pad; CRAM
// and ERAM frames are 4 words).
std::unique_ptr<FBGEN_IGEN> veldrin10gx()
{
    std::unique_ptr<FBGEN_IGEN> gen(fbgen_get_factory()->create_generator());
    gen->set_family_control_file("veldrin10gx");
    gen->set_device_control_file("vlg47");
    EXPECT_EQ(gen->initialise(1, 0, 1, nullptr, 73), FBGEN_NO_ERROR);
    return gen;
}

std::vector<uint8_t> bytes_of(const FBGEN_BLOCK& block)
{
    std::vector<uint8_t> out(block.get_size());
    block.copy(out.data());
    return out;
}

bool bit(const std::vector<uint8_t>& data, size_t k)
{
    return (data[k / 8] >> (k % 8)) & 1u;
}

TEST(ProgBitsgen, InitialisationValues)
{
    const struct {
        const char* family;
        int version, option_only, revision;
        int expected;
    } cases[] = {
        {"veldrin10gx", 1, 0, 73, FBGEN_NO_ERROR},         {"VELDRIN10GX", 1, 1, 73, FBGEN_NO_ERROR},
        {"veldrin10gx", 2, 0, 73, FBGEN_ERR_BAD_ARGUMENT}, {"veldrin10gx", 1, 2, 73, FBGEN_ERR_BAD_ARGUMENT},
        {"veldrin10gx", 1, 0, 72, FBGEN_ERR_BAD_ARGUMENT}, {"nofamily", 1, 0, 73, FBGEN_ERR_NO_CONTROL_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.version) + " " + std::to_string(c.revision));
        FBGEN_IGEN gen;
        gen.set_family_control_file(c.family);
        EXPECT_EQ(gen.initialise(c.version, c.option_only, 1, nullptr, c.revision), c.expected);
        EXPECT_EQ(gen.find_block("OPTION_BITS") != nullptr, c.expected == FBGEN_NO_ERROR);
        EXPECT_EQ(gen.generate(), c.expected == FBGEN_NO_ERROR);
    }
}

TEST(ProgBitsgen, CramFramesCarryTheirCrc)
{
    auto gen = veldrin10gx();
    const std::vector<uint8_t> cram = {0x31, 0x32, 0x33, 0x34, 0xA5, 0x5A, 0x00, 0xFF, 0x0F, 0xF0};
    gen->find_block("CRAM")->write_design_data(FBGEN_DATA_CRAM, cram.data(), 80, 0);
    ASSERT_TRUE(gen->generate());
    const FBGEN_BLOCK* block = nullptr;
    for (uint32_t i = 0; i < gen->get_output_block_count(); ++i)
        if (gen->get_output_block(i)->get_name() == "CRAM") block = gen->get_output_block(i);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->get_kind(), unsigned(FBGEN_KIND_CRAM));
    ASSERT_EQ(block->get_frame_count(), 3u);  // 32-bit frames, the last one zero-padded
    for (uint32_t f = 0; f < 3; ++f) {
        ASSERT_EQ(block->get_frame_size(f), 6u);
        std::vector<uint8_t> frame(6);
        block->copy_frame(f, frame.data());
        std::vector<uint8_t> data(frame.begin(), frame.begin() + 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(data[i], 4 * f + i < cram.size() ? cram[4 * f + i] : 0);
        const long crc = PGM_TEST::crcmod_crc(data, "crcmod.predefined.mkCrcFun('modbus')");
        ASSERT_GE(crc, 0) << "python3 crcmod";
        EXPECT_EQ(frame[4] | frame[5] << 8, crc) << f;
    }
    const FBGEN_RESULT& r = gen->result();
    EXPECT_EQ(r.pr_write_count, 3u);
    EXPECT_EQ(r.cram_frame_size, 32u);
    // The list CRC is the CRC-32 of every output byte.
    std::vector<uint8_t> all;
    for (uint32_t i = 0; i < gen->get_output_block_count(); ++i) {
        const auto b = bytes_of(*gen->get_output_block(i));
        all.insert(all.end(), b.begin(), b.end());
    }
    const long crc32 = PGM_TEST::crcmod_crc(all, "crcmod.predefined.mkCrcFun('crc-32')");
    ASSERT_GE(crc32, 0) << "python3 crcmod";
    EXPECT_EQ(r.bv_list_crc, uint32_t(crc32));
}

TEST(ProgBitsgen, CramFramesStartWithTheFamilysFrameWords)
{
    // "bramolden": 32-bit words, CRAM frames of 8 words; frame 0 starts
    // with six words, the others with three.
    std::unique_ptr<FBGEN_IGEN> gen(fbgen_get_factory()->create_generator());
    gen->set_family_control_file("bramolden");
    ASSERT_EQ(gen->initialise(1, 0, 1, nullptr, 73), FBGEN_NO_ERROR);
    std::vector<uint8_t> cram(64);
    for (size_t i = 0; i < cram.size(); ++i) cram[i] = static_cast<uint8_t>(7 * i + 1);
    FBGEN_BLOCK* block = gen->find_block("CRAM");
    ASSERT_NE(block, nullptr);
    block->write_design_data(FBGEN_DATA_CRAM, cram.data(), 512, 0);
    ASSERT_TRUE(gen->prepare_block("CRAM"));
    ASSERT_EQ(block->get_frame_count(), 2u);
    const std::vector<std::vector<uint8_t>> heads = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0x1F, 0, 0x08, 0}};
    for (uint32_t f = 0; f < 2; ++f) {
        const size_t h = heads[f].size();
        ASSERT_EQ(block->get_frame_size(f), h + 34);
        std::vector<uint8_t> frame(h + 34);
        block->copy_frame(f, frame.data());
        EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + h), heads[f]);
        const std::vector<uint8_t> data(frame.begin() + h, frame.begin() + h + 32);
        EXPECT_EQ(data, std::vector<uint8_t>(cram.begin() + 32 * f, cram.begin() + 32 * f + 32));
        const long crc = PGM_TEST::crcmod_crc(data, "crcmod.predefined.mkCrcFun('modbus')");
        ASSERT_GE(crc, 0) << "python3 crcmod";
        EXPECT_EQ(frame[h + 32] | frame[h + 33] << 8, crc) << f;
    }
    EXPECT_EQ(gen->result().cram_frame_size, 256u);
}

TEST(ProgBitsgen, CramBlockClosesWithTheWriteLastFrameBlock)
{
    // "olmenv": 32-bit words, CRAM and ERAM frames of 4 words with word
    // CRCs; CRAM frames start with two zero words and the layout word (four
    // segments of one word); the last one carries the write-last-frame block.
    std::unique_ptr<FBGEN_IGEN> gen(fbgen_get_factory()->create_generator());
    gen->set_family_control_file("olmenv");
    ASSERT_EQ(gen->initialise(1, 0, 1, nullptr, 73), FBGEN_NO_ERROR);
    std::vector<uint8_t> cram(48), eram(20);
    for (size_t i = 0; i < cram.size(); ++i) cram[i] = static_cast<uint8_t>(5 * i + 3);
    for (size_t i = 0; i < eram.size(); ++i) eram[i] = static_cast<uint8_t>(0xA0 + i);
    gen->find_block("CRAM")->write_design_data(FBGEN_DATA_CRAM, cram.data(), 384, 0);
    gen->find_block("ERAM")->write_design_data(FBGEN_DATA_ERAM, eram.data(), 160, 0);
    ASSERT_TRUE(gen->generate());
    const FBGEN_BLOCK* block = gen->find_block("CRAM");
    ASSERT_EQ(block->get_frame_count(), 3u);
    auto modbus = [](const std::vector<uint8_t>& data) {
        const long crc = PGM_TEST::crcmod_crc(data, "crcmod.predefined.mkCrcFun('modbus')");
        EXPECT_GE(crc, 0) << "python3 crcmod";
        return std::vector<uint8_t>{uint8_t(crc), uint8_t(crc >> 8), 0, 0};
    };
    const std::vector<uint8_t> head = {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x04, 0x00};
    for (uint32_t f = 0; f < 3; ++f) {
        const size_t size = f < 2 ? 32 : 32 + 20 + 16;
        ASSERT_EQ(block->get_frame_size(f), size) << f;
        std::vector<uint8_t> frame(size);
        block->copy_frame(f, frame.data());
        EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 12), head);
        const std::vector<uint8_t> data(cram.begin() + 16 * f, cram.begin() + 16 * f + 16);
        EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 12, frame.begin() + 28), data);
        EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 28, frame.begin() + 32), modbus(data)) << f;
        if (f < 2) continue;
        // The block sits where the layout word puts it: 4 * 4 words + 16.
        std::vector<uint8_t> wlf = {0xEC, 0x64, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const std::vector<uint8_t> crc = modbus(wlf);
        wlf.insert(wlf.end(), crc.begin(), crc.end());
        wlf.insert(wlf.end(), {0xAE, 0xFB, 0, 0});
        wlf.resize(wlf.size() + 12, 0);
        EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 32, frame.end()), wlf);
    }
    // ERAM frames: 4 data words (the last zero-padded) and the CRC word.
    const FBGEN_BLOCK* eram_block = gen->find_block("ERAM");
    ASSERT_EQ(eram_block->get_frame_count(), 2u);
    std::vector<uint8_t> last(20);
    eram_block->copy_frame(1, last.data());
    std::vector<uint8_t> data(eram.begin() + 16, eram.end());
    data.resize(16, 0);
    EXPECT_EQ(std::vector<uint8_t>(last.begin(), last.begin() + 16), data);
    EXPECT_EQ(std::vector<uint8_t>(last.begin() + 16, last.end()), modbus(data));
}

TEST(ProgBitsgen, PreparedBlockKnowsItsFrameSizes)
{
    auto gen = veldrin10gx();
    const std::vector<uint8_t> cram(10, 0x5A);
    gen->find_block("CRAM")->write_design_data(FBGEN_DATA_CRAM, cram.data(), 80, 0);
    EXPECT_FALSE(gen->prepare_block("NO_SUCH_BLOCK"));
    ASSERT_TRUE(gen->prepare_block("CRAM"));
    const FBGEN_BLOCK* block = gen->find_block("CRAM");
    ASSERT_EQ(block->get_frame_count(), 3u);
    EXPECT_EQ(block->get_frame_size(2), 6u);
    FBGEN_IGEN fresh;
    EXPECT_FALSE(fresh.prepare_block("CRAM"));  // not initialised
}

TEST(ProgBitsgen, OptionFieldsTakeEffectAtCommit)
{
    auto gen = veldrin10gx();
    FBGEN_BLOCK* ob = gen->find_block("OPTION_BITS");
    ASSERT_NE(ob, nullptr);
    const struct {
        const char* option;
        const char* group;
        uint32_t n_bits;
        int expected;
    } cases[] = {
        {"DECOMPRESSION", "OPTION_BITS", 1, FBGEN_NO_ERROR},
        {"JTAG_ID", "JTAG_ID", 32, FBGEN_NO_ERROR},
        {"JTAG_ID", "NO_GROUP", 32, FBGEN_ERR_NO_FIELD},
        {"NO_OPTION", "OPTION_BITS", 1, FBGEN_ERR_NO_FIELD},
        {"DECOMPRESSION", "OPTION_BITS", 2, FBGEN_ERR_SIZE},
        {"DISABLE_COL_BITS_UPDATED", "OPTION_BITS", 1, FBGEN_ERR_NO_FIELD},
    };
    const uint8_t value[4] = {0x01, 0x00, 0x66, 0x5A};
    for (const auto& c : cases)
        EXPECT_EQ(ob->set_option_bits(c.option, c.group, value, c.n_bits, 0), c.expected) << c.option << c.group;
    std::vector<uint8_t> read;
    uint32_t n = 0;
    ASSERT_TRUE(ob->get_option_bits("JTAG_ID", read, n));
    EXPECT_EQ(read, std::vector<uint8_t>(4, 0));  // staged only
    ob->commit();
    ASSERT_TRUE(ob->get_option_bits("JTAG_ID", read, n));
    EXPECT_EQ(n, 32u);
    EXPECT_EQ(read, std::vector<uint8_t>(value, value + 4));
    EXPECT_EQ(ob->get_option_field_size("JTAG_ID", "OPTION_BITS"), 32u);
    EXPECT_EQ(ob->get_option_field_size("JTAG_ID", "NO_GROUP"), 0u);

    ASSERT_TRUE(gen->generate());
    const auto frame = bytes_of(*ob);
    ASSERT_EQ(frame.size(), 66u);  // 64 words of 8 bits, then the CRC
    // Logical option bit e sits at frame bit e / 64 + (e % 64) * 8.
    auto at = [](uint32_t e) { return e / 64 + (e % 64) * 8; };
    EXPECT_TRUE(bit(frame, at(60)));  // DECOMPRESSION
    for (uint32_t j = 0; j < 32; ++j) EXPECT_EQ(bit(frame, at(220 + j)), bool((value[j / 8] >> (j % 8)) & 1)) << j;
    const long crc = PGM_TEST::crcmod_crc(std::vector<uint8_t>(frame.begin(), frame.begin() + 64),
                                          "crcmod.predefined.mkCrcFun('modbus')");
    ASSERT_GE(crc, 0) << "python3 crcmod";
    EXPECT_EQ(frame[64] | frame[65] << 8, crc);
}

TEST(ProgBitsgen, SettingsShapeTheOutput)
{
    auto gen = veldrin10gx();
    const std::vector<uint8_t> cram(12, 0xFF);
    gen->find_block("CRAM")->write_design_data(FBGEN_DATA_CRAM, cram.data(), 96, 0);
    FBGEN_SETTINGS& s = gen->settings();
    s.skip_block[39] = true;                        // POSTAMBLE
    s.fault_injection_locations = {1, 3, 7, 0, 2};  // odd count: nothing injected
    ASSERT_TRUE(gen->generate());
    std::vector<std::string> names;
    for (uint32_t i = 0; i < gen->get_output_block_count(); ++i) names.push_back(gen->get_output_block(i)->get_name());
    // No ERAM data: that block is left out, and so is the skipped one.
    EXPECT_EQ(names, (std::vector<std::string>{"PAD1", "DUMMY1", "OPTION_BITS", "DYN_OB_PAD", "CRAM"}));
    EXPECT_TRUE(gen->result().cram_injected_faults.empty());

    s.fault_injection_locations = {1, 3, 9, 0, 0, 40};  // frame 9 and bit 40 lie outside: skipped
    s.start_frame_index[37] = 1;
    ASSERT_TRUE(gen->generate());
    const FBGEN_BLOCK* block = gen->get_output_block(4);
    ASSERT_EQ(block->get_frame_count(), 2u);  // frames 1 and 2 of 3
    std::vector<uint8_t> frame(6);
    block->copy_frame(0, frame.data());  // CRAM frame 1
    EXPECT_EQ(frame[0], 0xF7);           // bit 3 flipped, the CRC of the unflipped data kept
    const long crc = PGM_TEST::crcmod_crc(std::vector<uint8_t>(4, 0xFF), "crcmod.predefined.mkCrcFun('modbus')");
    ASSERT_GE(crc, 0) << "python3 crcmod";
    EXPECT_EQ(frame[4] | frame[5] << 8, crc);
    const FBGEN_RESULT& r = gen->result();
    EXPECT_EQ(r.cram_injected_faults, (std::vector<std::vector<int32_t>>{{1, 3}}));
    EXPECT_EQ(r.cram_injected_bs_faults, (std::vector<std::vector<int32_t>>{{4, 3}}));  // output frame 4
    EXPECT_EQ(r.cram_injected_edcrc_faults, (std::vector<std::vector<int32_t>>{{1, 3}}));

    s.set_cram_to_zero = true;
    ASSERT_TRUE(gen->generate());
    gen->get_output_block(4)->copy_frame(1, frame.data());
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 4), std::vector<uint8_t>(4, 0));
}

TEST(ProgBitsgen, OptionBitsOnlyModeIgnoresDesignData)
{
    std::unique_ptr<FBGEN_IGEN> gen(fbgen_get_factory()->create_generator());
    gen->set_family_control_file("veldrin10gx");
    ASSERT_EQ(gen->initialise(1, 1, 1, nullptr, 73), FBGEN_NO_ERROR);
    const uint8_t data[4] = {1, 2, 3, 4};
    gen->find_block("CRAM")->write_design_data(FBGEN_DATA_CRAM, data, 32, 0);
    gen->find_block("OPTION_BITS")->write_named_data("OPTION_BITS", data, 0, 32, 0);
    ASSERT_TRUE(gen->generate());
    std::vector<uint8_t> read;
    uint32_t n = 0;
    ASSERT_TRUE(gen->find_block("OPTION_BITS")->get_option_bits("SOFTWARE_ID", read, n));
    EXPECT_EQ(read, std::vector<uint8_t>(data, data + 4));
    for (uint32_t i = 0; i < gen->get_output_block_count(); ++i)
        EXPECT_NE(gen->get_output_block(i)->get_name(), "CRAM");
}

// ---- PR-stage mode (family "bramolden": 32-bit control words, CRAM frames
//      of 8 words with the address word 524319, ERAM one frame per array)

using Bytes = std::vector<uint8_t>;

uint32_t model_crc32(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

uint16_t model_crc16(const Bytes& p)
{
    uint16_t c = 0xFFFF;
    for (uint8_t v : p) {
        c ^= v;
        for (int b = 0; b < 8; ++b) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
    }
    return c;
}

void word(Bytes& out, uint32_t w)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

Bytes with_tail(Bytes frame)
{
    word(frame, model_crc16(frame));
    return frame;
}

std::unique_ptr<FBGEN_IGEN> bramolden()
{
    std::unique_ptr<FBGEN_IGEN> gen(fbgen_get_factory()->create_generator());
    gen->set_family_control_file("bramolden");
    EXPECT_EQ(gen->initialise(1, 0, 1, nullptr, 73), FBGEN_NO_ERROR);
    gen->settings().pr_stage = true;
    return gen;
}

std::vector<Bytes> frames_of(const FBGEN_IGEN& gen)
{
    std::vector<Bytes> out;
    const FBGEN_BLOCK* b = gen.get_output_block(0);
    for (uint32_t i = 0; b != nullptr && i < b->get_frame_count(); ++i) {
        Bytes f(b->get_frame_size(i));
        b->copy_frame(i, f.data());
        out.push_back(f);
    }
    return out;
}

TEST(ProgBitsgen, PrStageCoreFrames)
{
    // 40 bytes: one whole frame of 32 bytes and 8 bytes of a second one.
    Bytes cram(40);
    for (size_t i = 0; i < cram.size(); ++i) cram[i] = static_cast<uint8_t>(7 * i + 1);
    for (bool edcrc : {false, true})
        for (bool invert : {false, true}) {
            SCOPED_TRACE(std::to_string(edcrc) + std::to_string(invert));
            auto gen = bramolden();
            gen->settings().edcrc = edcrc;
            gen->settings().pr_invert_padding = invert;
            gen->find_block("CRAM")->write_design_data(FBGEN_DATA_CRAM, cram.data(), 320, 0);
            ASSERT_TRUE(gen->generate_block("CRAM"));
            ASSERT_EQ(gen->get_output_block_count(), 1u);
            const std::vector<Bytes> frames = frames_of(*gen);
            ASSERT_EQ(frames.size(), 2u);
            for (size_t f = 0; f < 2; ++f) {
                Bytes data(cram.begin() + 32 * f, cram.begin() + std::min<size_t>(40, 32 * f + 32));
                data.resize(32, invert ? 0xFF : 0x00);
                Bytes expected;
                word(expected, 0);
                word(expected, 0);
                word(expected, f == 0 ? 524288u : 524319u);
                expected.insert(expected.end(), data.begin(), data.end());
                word(expected, edcrc ? model_crc32(data.data(), 32) : 0);
                EXPECT_EQ(frames[f], with_tail(expected)) << f;
            }
        }
    // The option bytes are a pattern over the data; cleared, the data pass.
    auto gen = bramolden();
    gen->option_bytes()[0] = 0xFF;
    gen->find_block("CRAM")->write_design_data(FBGEN_DATA_CRAM, cram.data(), 256, 0);
    ASSERT_TRUE(gen->generate_block("CRAM"));
    EXPECT_EQ(frames_of(*gen)[0][12], static_cast<uint8_t>(~cram[0]));
    EXPECT_EQ(frames_of(*gen)[0][13], cram[1]);
    gen->option_bytes()[0] = 0;
    ASSERT_TRUE(gen->generate_block("CRAM"));
    EXPECT_EQ(frames_of(*gen)[0][12], cram[0]);
    EXPECT_FALSE(gen->generate_block("OPTION_BITS"));
    EXPECT_FALSE(gen->generate_block("NO_SUCH_BLOCK"));
}

TEST(ProgBitsgen, PrStageK4Frames)
{
    Bytes cram(32);
    for (size_t i = 0; i < cram.size(); ++i) cram[i] = static_cast<uint8_t>(0x11 * i + 3);
    const auto data_word = [&](size_t k) {
        return uint32_t(cram[4 * k]) | uint32_t(cram[4 * k + 1]) << 8 | uint32_t(cram[4 * k + 2]) << 16 |
               uint32_t(cram[4 * k + 3]) << 24;
    };
    const struct {
        int32_t segments, min;
        uint32_t expected_segments;
    } cases[] = {{0, 0, 1}, {12, 2, 2}, {16, 0, 1}, {16, 3, 3}, {4, 0, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.segments) + " " + std::to_string(c.min));
        auto gen = bramolden();
        gen->settings().k4_output = true;
        gen->settings().edcrc = true;
        gen->settings().enforce_k4_segments = c.segments;
        gen->settings().enforce_k4_segments_min = c.min;
        gen->find_block("CRAM")->write_design_data(FBGEN_DATA_CRAM, cram.data(), 256, 0);
        ASSERT_TRUE(gen->generate_block("CRAM"));
        const std::vector<Bytes> frames = frames_of(*gen);
        ASSERT_EQ(frames.size(), 1u);
        const bool long_edcrc = c.expected_segments >= 2;
        Bytes expected;
        word(expected, 0);
        word(expected, 0);
        word(expected, c.expected_segments << 8 | (long_edcrc ? 1u : 0u));
        for (size_t k = 0; k < 8; ++k) {
            word(expected, data_word(k));
            word(expected, ~data_word(k));
        }
        if (long_edcrc) {
            word(expected, model_crc32(cram.data(), 16));
            word(expected, model_crc32(cram.data() + 16, 16));
        } else {
            word(expected, model_crc32(cram.data(), 32));
        }
        EXPECT_EQ(frames[0], with_tail(expected));
        // Bit 0 of byte 8 tells the EDCRC length.
        EXPECT_EQ(frames[0][8] & 1, long_edcrc ? 1 : 0);
    }
}

TEST(ProgBitsgen, PrStageEramFrames)
{
    auto gen = bramolden();
    const Bytes eram = {1, 2, 3, 4, 5, 6};
    gen->find_block("ERAM")->write_design_data(FBGEN_DATA_ERAM, eram.data(), 48, 0);
    ASSERT_TRUE(gen->generate_block("ERAM"));
    const std::vector<Bytes> frames = frames_of(*gen);
    ASSERT_EQ(frames.size(), 1u);
    Bytes expected = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0};
    EXPECT_EQ(frames[0], with_tail(expected));
    EXPECT_EQ(gen->get_output_block(0)->get_type(), 38u);
}

}  // namespace
