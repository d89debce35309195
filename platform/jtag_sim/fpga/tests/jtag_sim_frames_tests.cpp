// The frame memory of the simulated word-frame FPGA and its PR engine: a
// full configuration decodes frame by frame; PR instructions, written here
// with their own CRC and opcodes, move the address register and rewrite
// exactly their frames; a bad CRC word or instruction stops the engine.
#include "jtag_sim_frames.h"
#include "jtag_sim_hub.h"
#include "jtag_sim_sram.h"
#include "jtag_link.h"
#include "jtag_sim.h"
#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <string>
#include <vector>

namespace {

// ---- Test-side writer -------------------------------------------------------

std::uint32_t crc_word(std::vector<std::uint32_t> words)
{
    // Reflected CRC-16 (0xA001, start 0xFFFF) over every bit but the upper
    // half of the last word, in its upper half.
    std::uint32_t crc = 0xFFFF;
    // Callers append a zero word before the call, so the count takes in the low half of that last
    // word as zeros. For opcode, value and CRC word this is 3 * 32 - 16 = 80 bits: two whole words
    // and 16 zero bits. An empty vector would make the unsigned size wrap.
    const std::size_t bits = 32 * words.size() - 16;
    for (std::size_t i = 0; i < bits; ++i) {
        // Bits go in lowest first within a word, the same order in which configuration() lays
        // words into its bit stream.
        const std::uint32_t bit = (words[i / 32] >> (i % 32)) & 1u;
        crc = (crc >> 1) ^ (((crc ^ bit) & 1u) ? 0xA001u : 0u);
    }
    // The low half stays zero, so the finished word still matches the 16 zero bits the CRC was
    // computed over.
    return crc << 16;
}

// Opcodes by name (the device's table).
enum : std::uint32_t {
    LOAD_FIRST = 0x1C52A,
    WRITE_LAST = 0x064EC,
    PR_DONE = 0x0FBAE,
    CLEAR_AR = 0x193B0,
    SKIP_LEFT = 0x10CF2,
    SKIP_RIGHT = 0x0AD34,
    ASSERT_AR = 0x03276,
};
enum OP { AND = 0, AND_NOT = 1, OR = 2, SCRUB = 3 };
// The values start at 1 and follow the order of the opcode pairs in data_opcode(), which indexes
// its rows with pos - 1. Reordering them would select wrong opcodes without a compile error.
enum POS { REG = 1, LAST = 2, FIRST = 3, SINGLE = 4 };

std::uint32_t data_opcode(OP op, POS pos, bool k4 = false)
{
    // Non-K4 then K4, for regular, last, first and single frames.
    static const std::map<OP, std::vector<std::uint32_t>> table = {
        {SCRUB, {0x00000, 0x368C1, 0x09F42, 0x3F783, 0x13E84, 0x25645, 0x1A1C6, 0x2C907}},
        {AND, {0x27D08, 0x115C9, 0x2E24A, 0x18A8B, 0x3438C, 0x02B4D, 0x3DCCE, 0x0B40F}},
        {OR, {0x2B4D0, 0x1DC11, 0x22B92, 0x14353, 0x38A54, 0x0E295, 0x31516, 0x07DD7}},
        {AND_NOT, {0x32760, 0x04FA1, 0x3B822, 0x0D0E3, 0x219E4, 0x17125, 0x286A6, 0x1EE67}},
    };
    // A row holds a pair per position, non-K4 first. AND with SINGLE gives 2 * (4 - 1) = 6, so
    // 0x3DCCE, and with k4 index 7, 0x0B40F. The SCRUB row yields the start words of a full
    // configuration as well: 0x13E84 for FIRST, 0x09F42 for LAST and 0 for REG.
    return table.at(op)[2 * (pos - 1) + (k4 ? 1 : 0)];
}

// Builds a PR stream as 32-bit words in w. Instructions are appended in call order, so tests can
// spoil a known word by its index before halves() cuts the stream into the 16-bit words the engine
// takes.
struct WRITER {
    std::vector<std::uint32_t> w;

    // Takes its words by value and adds the CRC slot itself: the zero pushed first is the
    // placeholder crc_word() expects, and is then overwritten by the result.
    void closed(std::vector<std::uint32_t> words)
    {
        words.push_back(0);
        words.back() = crc_word(words);
        w.insert(w.end(), words.begin(), words.end());
    }
    // Opcode, value, CRC, then `zeros` zero words.
    void valued(std::uint32_t op, std::uint32_t value, std::uint32_t zeros)
    {
        closed({op, value});
        // These words lie after the CRC word and are not covered by it, unlike the zeros of
        // load_first() and write_last(), which are part of the checked words.
        w.insert(w.end(), zeros, 0);
    }
    // Takes exactly six words, two instructions of opcode, value and CRC. A skip that follows
    // therefore has its opcode at w[6], its value at w[7] and its CRC at w[8], the index the
    // corrupted streams rely on.
    void ar_header()
    {
        valued(CLEAR_AR, 0, 0);
        valued(ASSERT_AR, 0, 0);
    }
    // The count appears twice, as the value and as the number of zero words that follow. A skip of
    // 5 takes 3 + 5 = 8 words.
    void skip(std::uint32_t op, std::uint32_t n) { valued(op, n, n); }
    // The zeros stand for one frame body and are inside the CRC: with BODY = 10 the instruction
    // takes 12 words, as long as a data frame instruction.
    void load_first(std::uint32_t body)
    {
        std::vector<std::uint32_t> words{LOAD_FIRST};
        words.insert(words.end(), body, 0);
        closed(words);
    }
    // The body is passed whole, with its pad words in front and the EDCRC word at the end, so it
    // must have the body length of the frame memory under test.
    void data(OP op, POS pos, const std::vector<std::uint32_t>& body, bool k4 = false)
    {
        std::vector<std::uint32_t> words{data_opcode(op, pos, k4)};
        words.insert(words.end(), body.begin(), body.end());
        closed(words);
    }
    // This form has count zero words between opcode and CRC. valued(WRITE_LAST, 4, 4) is the other
    // form: opcode, the value 4, CRC, then four zeros. The engine leaves its address in a
    // different place after each, which InstructionEffects pins down.
    void write_last(std::uint32_t count = 4)
    {
        std::vector<std::uint32_t> words{WRITE_LAST};
        words.insert(words.end(), count, 0);
        closed(words);
    }
    void pr_done() { valued(PR_DONE, 0, 4); }

    // The low half of a word goes first: the opcode 0x1C52A becomes 0xC52A, then 0x0001.
    std::vector<std::uint16_t> halves() const
    {
        std::vector<std::uint16_t> h;
        for (std::uint32_t x : w) {
            h.push_back(static_cast<std::uint16_t>(x & 0xFFFF));
            h.push_back(static_cast<std::uint16_t>(x >> 16));
        }
        return h;
    }
};

// Six pad words, P data words, the EDCRC word.
constexpr std::uint32_t P = 3, BODY = 6 + P + 1, FRAMES = 12;

// Gives contents that differ by frame and by seed, so a frame written to the wrong place shows up.
// With f = 0 and seed = 0 the data words are 0x01010101, 0x11010101 and 0x21010101. Pad words stay
// zero, and the EDCRC word depends on the frame alone, so two seeds differ only in the data words.
std::vector<std::uint32_t> frame_body(std::uint32_t f, std::uint32_t seed)
{
    std::vector<std::uint32_t> b(BODY, 0);
    for (std::uint32_t i = 0; i < P; ++i) b[6 + i] = (f + 1) * 0x01010101u ^ (seed * 0x9E3779B9u) ^ (i << 28);
    b[BODY - 1] = 0xEDC00000u | f;
    return b;
}

// Gives the memory a complete set of 12 frames of 10 words. The seed must be the one a test later
// passes to frame_body() for the frames it expects unchanged.
void fill(SIM_FRAME_MEMORY& m, std::uint32_t seed)
{
    std::vector<std::uint32_t> words;
    for (std::uint32_t f = 0; f < FRAMES; ++f) {
        const auto b = frame_body(f, seed);
        words.insert(words.end(), b.begin(), b.end());
    }
    m.set(FRAMES, BODY, words);
}

// Returns a copy of the body, so comparisons show contents and a result stays valid when the
// memory changes later. The memory must hold frame f.
std::vector<std::uint32_t> frame_of(const SIM_FRAME_MEMORY& m, std::uint32_t f)
{
    return {m.frame(f), m.frame(f) + m.body_words()};
}

// A PR request on the frames m through an IP of description d: the request
// and data instructions loaded, then the stream's 16-bit words; the IP's
// status at the end.
std::uint32_t play_pr(const SIM_HUB_NODE_DESCRIPTION& d, SIM_FRAME_MEMORY& m, const std::vector<std::uint16_t>& stream)
{
    SIM_PR_IP ip(d);
    ip.attach_frames(&m);
    ip.instruction_loaded(3);
    ip.instruction_loaded(5);
    for (std::uint16_t h : stream) {
        std::uint64_t bits = h;
        ip.update(&bits);
    }
    return ip.status();
}

// Feeds the whole stream even when the engine has already failed, and reads the result at the end.
// A case that expects an error thus also checks that the words after it do not replace the error.
SIM_PR_ENGINE::RESULT run(SIM_PR_ENGINE& e, const WRITER& w, bool double_cycle = false)
{
    e.start(double_cycle);
    for (std::uint16_t h : w.halves()) e.take(h);
    return e.result();
}

// A full configuration: `lead` bits of ones, then the frames, each start
// word, body and CRC word.
std::vector<std::uint64_t> configuration(const SIM_FRAME_MEMORY& m, std::uint32_t lead, std::uint64_t& n)
{
    std::vector<std::uint32_t> words;
    for (std::uint32_t f = 0; f < m.frame_count(); ++f) {
        // The start words are the SCRUB opcodes for first, last and regular frames. The lowest bit
        // of 0x13E84 is 0, so the first bit of frame 0 is also the first 0 after the leading ones,
        // which is how the start of the data can be found.
        std::vector<std::uint32_t> frame{f == 0 ? 0x13E84u : (f + 1 == m.frame_count() ? 0x9F42u : 0u)};
        const auto b = frame_of(m, f);
        frame.insert(frame.end(), b.begin(), b.end());
        frame.push_back(0);
        frame.back() = crc_word(frame);
        words.insert(words.end(), frame.begin(), frame.end());
    }
    // With 12 frames of 1 + 10 + 1 words this is lead + 32 * 144 + 64: 4672 bits for a lead of 0
    // and 4709 for 37.
    n = lead + 32 * std::uint64_t(words.size()) + 64;  // ones after the frames too
    std::vector<std::uint64_t> bits((n + 63) / 64, 0);
    // Only sets bits and relies on the vector starting as zeros, so zero bits need no write.
    // Placing bit by bit lets a lead that is no multiple of 32 push words across the 64-bit
    // boundaries.
    auto put = [&](std::uint64_t i, bool v) {
        if (v) bits[i / 64] |= std::uint64_t(1) << (i % 64);
    };
    for (std::uint32_t i = 0; i < lead; ++i) put(i, true);
    for (std::size_t k = 0; k < words.size(); ++k)
        for (std::uint32_t b = 0; b < 32; ++b) put(lead + 32 * k + b, (words[k] >> b) & 1u);
    for (std::uint64_t i = lead + 32 * std::uint64_t(words.size()); i < n; ++i) put(i, true);
    return bits;
}

// ---- Frame memory -------------------------------------------------------------

TEST(SimFrames, FullConfigurationDecodesFrameByFrameAndBadFramesAreRefused)
{
    SIM_FRAME_MEMORY expected;
    fill(expected, 1);
    // A lead of 0 starts the frames on a word boundary; 37 shifts them so that frame words
    // straddle the 64-bit words of the stream.
    for (std::uint32_t lead : {0u, 37u}) {
        std::uint64_t n = 0;
        std::vector<std::uint64_t> bits = configuration(expected, lead, n);
        SIM_FRAME_MEMORY m;
        std::string why;
        ASSERT_TRUE(m.decode(bits.data(), n, &why)) << why;
        EXPECT_EQ(m.frame_count(), FRAMES);
        EXPECT_EQ(m.body_words(), BODY);
        for (std::uint32_t f = 0; f < FRAMES; ++f) EXPECT_EQ(frame_of(m, f), frame_of(expected, f)) << f;

        // A flipped data bit in frame 5 fails its CRC; a configuration cut
        // before the last frame is incomplete: nothing is configured.
        const std::uint64_t frame_bits = 32 * (BODY + 2);
        // A frame in the stream is its body plus start word and CRC word: 32 * 12 = 384 bits.
        struct CASE {
            // Receives copies of the bits and of the bit count, and spoils either: the first case
            // changes a bit and keeps the length, the second shortens the length and leaves the
            // bits.
            std::function<void(std::vector<std::uint64_t>&, std::uint64_t&)> spoil;
            const char* why;
        };
        const CASE cases[] = {
            {[&](std::vector<std::uint64_t>& b, std::uint64_t&) {
                 // Word 8 of the frame counts from the start word, so it is body word 7, the
                 // second data word. With a lead of 0 the flipped bit is 5 * 384 + 256 = 2176, bit
                 // 0 of stream word 34.
                 const std::uint64_t i = lead + 5 * frame_bits + 32 * 8;
                 b[i / 64] ^= std::uint64_t(1) << (i % 64);
             },
             "frame 5 fails its CRC"},
            {[&](std::vector<std::uint64_t>&, std::uint64_t& k) { k = lead + (FRAMES - 1) * frame_bits + 40; },
             "frame 11 is cut short"},
        };
        for (const CASE& c : cases) {
            std::vector<std::uint64_t> spoilt = bits;
            std::uint64_t k = n;
            c.spoil(spoilt, k);
            // m still holds the frames of the good decode on the first pass, so configured() being
            // false afterwards shows that a failed decode also drops what was there before.
            EXPECT_FALSE(m.decode(spoilt.data(), k, &why));
            EXPECT_EQ(why, c.why);
            EXPECT_FALSE(m.configured());
        }
    }
}

TEST(SimFrames, SramFpgaDecodesItsCompleteConfigurationWhenTheFramesAreWanted)
{
    SIM_FRAME_MEMORY expected;
    fill(expected, 6);
    std::uint64_t n = 0;
    const std::vector<std::uint64_t> bits = configuration(expected, 5, n);
    SIM_SRAM_DESCRIPTION d;
    d.present = true;
    // The instruction code loaded below must equal this one, or the model would neither clear the
    // frames nor count the bits. The test sets no expected length, neither bits nor config_bits.
    d.config_instruction = 2;
    SIM_SRAM_FPGA fpga(d);
    SIM_FRAME_MEMORY m;
    // The memory starts with other frames, so the clear at the configuration start can be seen and
    // old contents cannot pass for decoded ones.
    fill(m, 1);
    fpga.set_frames(&m);
    fpga.instruction_loaded(2);  // a configuration start clears the frames
    EXPECT_FALSE(m.configured());
    // The three calls follow a DR scan: capture resets the scan counters, the shift stores the
    // bits, and only the update adds them to the count and marks the frames as waiting to be
    // decoded. Without the update nothing would count as configured.
    fpga.count_captured();
    fpga.bits_shifted(bits.data(), n, 0);
    fpga.count_updated(0);
    // The decode happens here, through the callback that set_frames() installed; count_updated()
    // has only set the stale flag.
    m.refresh();
    ASSERT_TRUE(m.configured());
    for (std::uint32_t f = 0; f < FRAMES; ++f) EXPECT_EQ(frame_of(m, f), frame_of(expected, f)) << f;
    // The whole log is compared, so this also checks that the decode ran once and that nothing
    // else was logged.
    EXPECT_EQ(fpga.log(), std::vector<std::string>{"frames: 12 configured"});
    // A passive-serial load brings frames the model does not keep.
    fpga.ps_loaded(n);
    // ps_loaded() has cleared both the frames and the stale flag, so this refresh must not decode
    // the JTAG bits that came earlier.
    m.refresh();
    EXPECT_FALSE(m.configured());
}

TEST(SimFrames, StateImageRoundTripsAndBadImagesAreRefused)
{
    SIM_FRAME_MEMORY m;
    fill(m, 2);
    SIM_FRAME_MEMORY again;
    std::string error;
    ASSERT_TRUE(again.load_image(m.save_image(), &error)) << error;
    EXPECT_EQ(again.save_image(), m.save_image());
    // An empty image is valid and means a memory without frames; it must also remove the frames
    // loaded just before.
    EXPECT_TRUE(again.load_image({}, &error));
    EXPECT_FALSE(again.configured());

    std::vector<std::uint8_t> image = m.save_image();
    std::vector<std::uint8_t> huge = image;
    huge[11] = 0x7F;  // frame count beyond any device
    // The expected texts pin the order of the checks too. The image without its first byte is also
    // one byte short, yet it is refused for its start, and the one with the huge frame count is
    // refused for its size before its length is compared.
    const std::pair<std::vector<std::uint8_t>, const char*> bad[] = {
        {std::vector<std::uint8_t>(image.begin(), image.end() - 1), "the frame memory state has a wrong length"},
        {std::vector<std::uint8_t>(image.begin() + 1, image.end()), "not a frame memory state"},
        {huge, "the frame memory state has an impossible size"},
    };
    for (const auto& [bytes, text] : bad) {
        EXPECT_FALSE(again.load_image(bytes, &error));
        EXPECT_EQ(error, text);
        EXPECT_FALSE(again.configured());
    }
}

// ---- PR engine ------------------------------------------------------------------

TEST(SimPrEngine, InstructionEffects)
{
    // The masks shift by one bit per data word, 0x0F0F00FF, 0x1E1E01FE and 0x3C3C03FC, so a mask
    // applied to the wrong word gives a different result. The pad words are zero.
    const std::vector<std::uint32_t> mask = [] {
        std::vector<std::uint32_t> b(BODY, 0);
        for (std::uint32_t i = 0; i < P; ++i) b[6 + i] = 0x0F0F00FFu << i;
        b[BODY - 1] = 0x12345678;  // the EDCRC place: only SCRUB writes it
        return b;
    }();
    // Computes the body expected after an AND, AND_NOT or OR frame. It starts from seed 3, which
    // must match the fill() in the loop below, and leaves out the last word, so the EDCRC word
    // keeps its old value.
    auto with = [&](std::uint32_t f, const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& op) {
        std::vector<std::uint32_t> b = frame_body(f, 3);
        for (std::uint32_t i = 0; i + 1 < BODY; ++i) b[i] = op(b[i], mask[i]);
        return b;
    };
    // One stream and the state it must leave behind. Frames missing from changed are expected to
    // be untouched, so an empty map says that nothing was written.
    struct CASE {
        const char* name;
        std::function<void(WRITER&)> write;
        SIM_PR_ENGINE::RESULT result;
        std::uint32_t address;
        std::map<std::uint32_t, std::vector<std::uint32_t>> changed;  // frame -> its body afterwards
        bool double_cycle = false;
    };
    const std::uint32_t B = BODY;
    // The cases fix the limits of the address: it may stand at 12, just past the last frame, but a
    // skip to 13 or below 0 fails and leaves it where it was, and writing at 12 fails. They also
    // show that frame data takes effect only with WRITE_LAST, as a region without it changes no
    // frame.
    const CASE cases[] = {
        {"skips move the address",
         [](WRITER& w) { w.ar_header(), w.skip(SKIP_RIGHT, 5), w.skip(SKIP_LEFT, 2); },
         SIM_PR_ENGINE::RUNNING,
         3,
         {}},
        {"CLEAR_AR resets it", [](WRITER& w) { w.skip(SKIP_RIGHT, 5), w.ar_header(); }, SIM_PR_ENGINE::RUNNING, 0, {}},
        {"AND single",
         [&](WRITER& w) {
             // The single frame is written at address 1, and the address is still 1 afterwards:
             // this form of WRITE_LAST leaves it on the last frame of the region, not behind it.
             w.ar_header(), w.skip(SKIP_RIGHT, 1), w.load_first(B), w.data(AND, SINGLE, mask), w.write_last();
         },
         SIM_PR_ENGINE::RUNNING,
         1,
         {{1, with(1, [](auto a, auto m) { return a & m; })}}},
        {"AND_NOT single",
         [&](WRITER& w) { w.load_first(B), w.data(AND_NOT, SINGLE, mask), w.write_last(); },
         SIM_PR_ENGINE::RUNNING,
         0,
         {{0, with(0, [](auto a, auto m) { return a & ~m; })}}},
        {"OR first and last",
         [&](WRITER& w) {
             // The address moves once inside the region, from 2 for FIRST to 3 for LAST, and stays
             // at 3.
             w.skip(SKIP_RIGHT, 2), w.load_first(B), w.data(OR, FIRST, mask), w.data(OR, LAST, mask), w.write_last();
         },
         SIM_PR_ENGINE::RUNNING,
         3,
         {{2, with(2, [](auto a, auto m) { return a | m; })}, {3, with(3, [](auto a, auto m) { return a | m; })}}},
        {"SCRUB first, regular, last replace whole bodies",
         [&](WRITER& w) {
             // SCRUB takes the body as it is, so the expected frames equal the mask including its
             // EDCRC word. The seven zero words in place of the usual four show that the length of
             // WRITE_LAST may vary.
             w.skip(SKIP_RIGHT, 8), w.load_first(B), w.data(SCRUB, FIRST, mask), w.data(SCRUB, REG, mask),
                 w.data(SCRUB, LAST, mask), w.write_last(7);
         },
         SIM_PR_ENGINE::RUNNING,
         10,
         {{8, mask}, {9, mask}, {10, mask}}},
        {"the valued WRITE_LAST leaves the address after the region",
         [&](WRITER& w) { w.load_first(B), w.data(SCRUB, SINGLE, mask), w.valued(WRITE_LAST, 4, 4); },
         SIM_PR_ENGINE::RUNNING,
         1,
         {{0, mask}}},
        {"a region without WRITE_LAST writes nothing",
         [&](WRITER& w) { w.load_first(B), w.data(SCRUB, SINGLE, mask); },
         SIM_PR_ENGINE::RUNNING,
         0,
         {}},
        {"PR_DONE", [](WRITER& w) { w.ar_header(), w.pr_done(); }, SIM_PR_ENGINE::DONE, 0, {}},
        {"a double cycle waits for the second PR_DONE",
         [](WRITER& w) { w.pr_done(); },
         SIM_PR_ENGINE::RUNNING,
         0,
         {},
         true},
        {"two PR_DONE end a double cycle",
         [](WRITER& w) { w.pr_done(), w.pr_done(); },
         SIM_PR_ENGINE::DONE,
         0,
         {},
         true},
        {"unknown opcode", [](WRITER& w) { w.ar_header(), w.w.push_back(0x12345); }, SIM_PR_ENGINE::PR_ERROR, 0, {}},
        {"skip beyond the device", [](WRITER& w) { w.skip(SKIP_RIGHT, FRAMES + 1); }, SIM_PR_ENGINE::PR_ERROR, 0, {}},
        {"skip before frame 0", [](WRITER& w) { w.skip(SKIP_LEFT, 1); }, SIM_PR_ENGINE::PR_ERROR, 0, {}},
        {"frame outside the device",
         [&](WRITER& w) { w.skip(SKIP_RIGHT, FRAMES), w.load_first(B), w.data(SCRUB, SINGLE, mask), w.write_last(); },
         SIM_PR_ENGINE::PR_ERROR,
         FRAMES,
         {}},
        {"K4 frame data",
         [&](WRITER& w) { w.load_first(B), w.data(AND, SINGLE, mask, true); },
         SIM_PR_ENGINE::PR_ERROR,
         0,
         {}},
        {"frame data outside a region", [&](WRITER& w) { w.data(OR, SINGLE, mask); }, SIM_PR_ENGINE::PR_ERROR, 0, {}},
        {"a region opened twice",
         [&](WRITER& w) { w.load_first(B), w.data(OR, FIRST, mask), w.data(OR, FIRST, mask); },
         SIM_PR_ENGINE::PR_ERROR,
         1,
         {}},
        {"a wrong CRC word",
         [](WRITER& w) {
             w.skip(SKIP_RIGHT, 1);
             // Word 2 is the CRC word of the skip, and bit 16 is the lowest bit of the CRC itself.
             // The expected address of 0 shows that a skip with a bad CRC is not carried out.
             w.w[2] ^= 0x00010000;
         },
         SIM_PR_ENGINE::CRC_ERROR,
         0,
         {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // Memory and engine are new for each case, so streams without ar_header() can count on
        // starting at address 0.
        SIM_FRAME_MEMORY m;
        fill(m, 3);
        SIM_PR_ENGINE e(m);
        WRITER w;
        c.write(w);
        EXPECT_EQ(run(e, w, c.double_cycle), c.result) << e.why();
        EXPECT_EQ(e.address(), c.address);
        // Goes through the whole device and not just the changed frames, so a write that lands
        // outside its region fails the case.
        for (std::uint32_t f = 0; f < FRAMES; ++f) {
            const auto it = c.changed.find(f);
            EXPECT_EQ(frame_of(m, f), it != c.changed.end() ? it->second : frame_body(f, 3)) << "frame " << f;
        }
    }
}

// The frame-flow addressing: the first region is reached by a skip of its
// frame number, each later one by 1 + the frames in between.
WRITER frame_flow_stream(const SIM_FRAME_MEMORY& from, const SIM_FRAME_MEMORY& to)
{
    WRITER w;
    w.ar_header();
    // Holds the distance from the current address to the next differing frame. It starts at 0
    // because ar_header() has put the address on frame 0.
    std::uint32_t skip = 0;
    for (std::uint32_t f = 0; f < FRAMES;) {
        if (frame_of(from, f) == frame_of(to, f)) {
            ++skip, ++f;
            continue;
        }
        // The length of the run of differing frames, at least 1 here because frame f differs. A
        // run of 1 becomes a SINGLE; a run of 3 becomes FIRST, REG and LAST.
        std::uint32_t r = 0;
        while (f + r < FRAMES && frame_of(from, f + r) != frame_of(to, f + r)) ++r;
        // If frame 0 itself differs the distance is 0 and no skip is written, so the first region
        // follows the header directly.
        if (skip > 0) w.skip(SKIP_RIGHT, skip);
        w.load_first(BODY);
        for (std::uint32_t k = 0; k < r; ++k)
            w.data(SCRUB, r == 1 ? SINGLE : (k == 0 ? FIRST : (k + 1 == r ? LAST : REG)), frame_of(to, f + k));
        w.write_last();
        f += r;
        // After write_last() the address stands on the last frame of the region, so the next frame
        // is already one step away. For changed frames 2, 3, 4, 9 and 11 the skips are 2, then 1 +
        // 4 = 5 from frame 4 to 9, then 1 + 1 = 2 from 9 to 11.
        skip = 1;
    }
    w.pr_done();
    return w;
}

TEST(SimPrEngine, StreamChangesExactlyItsFramesThroughThePrIp)
{
    SIM_FRAME_MEMORY base, persona;
    fill(base, 4);
    fill(persona, 4);
    // The set covers a run of three frames, two lone frames and the last frame of the device.
    for (std::uint32_t f : {2u, 3u, 4u, 9u, 11u}) {
        std::vector<std::uint32_t> b = frame_body(f, 5);
        std::copy(b.begin(), b.end(), persona.frame(f));
    }
    const WRITER good = frame_flow_stream(base, persona);
    WRITER bad = good;
    // Word 8 belongs to a skip only because the first changed frame is not frame 0; with frame 0
    // in the list the stream would have no skip there and another word would be spoiled.
    bad.w[8] ^= 0x80000000;  // the CRC word of the first skip

    SIM_HUB_NODE_DESCRIPTION d;
    d.kind = SIM_NODE_KIND::PR_IP;
    for (const bool corrupt : {false, true}) {
        SCOPED_TRACE(corrupt ? "corrupted CRC word" : "good stream");
        SIM_FRAME_MEMORY m;
        fill(m, 4);
        const std::uint32_t s = play_pr(d, m, (corrupt ? bad : good).halves());
        if (corrupt) {
            // The CRC error must show in both the current bit and its register bit, with PR_DONE
            // clear. The spoiled word comes before the first region, so no frame may have changed.
            EXPECT_EQ(s & (SIM_PR_CRC_ERROR | SIM_PR_CRC_ERROR_REG | SIM_PR_PR_DONE),
                      SIM_PR_CRC_ERROR | SIM_PR_CRC_ERROR_REG);
            for (std::uint32_t f = 0; f < FRAMES; ++f) EXPECT_EQ(frame_of(m, f), frame_of(base, f)) << f;
        } else {
            EXPECT_EQ(s & (SIM_PR_PR_DONE | SIM_PR_CRC_ERROR | SIM_PR_PR_ERROR | SIM_PR_FREEZE), SIM_PR_PR_DONE);
            for (std::uint32_t f = 0; f < FRAMES; ++f) EXPECT_EQ(frame_of(m, f), frame_of(persona, f)) << f;
        }
    }

    // A compressed stream is not read as instructions: its done pattern
    // still ends the request, and the frames stay.
    SIM_FRAME_MEMORY m;
    fill(m, 4);
    const std::uint32_t status =
        play_pr(d, m, std::vector<std::uint16_t>{0xB43C, 0xBAEF, 0x000F, 0x46E0, 0x0004, 0x0000, 0x000E});
    EXPECT_EQ(status & (SIM_PR_PR_DONE | SIM_PR_PR_ERROR), SIM_PR_PR_DONE);
    for (std::uint32_t f = 0; f < FRAMES; ++f) EXPECT_EQ(frame_of(m, f), frame_of(base, f)) << f;
}

// The stream compressed for the decompression FIFO: per 16 bits a 4-bit
// header (bit i: chunk i stored) and the non-zero 4-bit chunks, packed
// lowest nibble first into 16-bit words; 640 zero bits lead in, and words 2
// and 3 (zero headers there) carry a PR bitstream ID as they are.
std::vector<std::uint16_t> fifo_compressed(const std::vector<std::uint16_t>& words)
{
    // Each of these 40 zero words shrinks to one zero header, 40 nibbles or 10 output words. That
    // is why output words 2 and 3 are known to hold only zero headers and can be overwritten below
    // without losing stream data.
    std::vector<std::uint16_t> in(40, 0);
    in.insert(in.end(), words.begin(), words.end());
    std::vector<std::uint32_t> nibbles;
    for (std::uint16_t w : in) {
        // For 0x0305 the stored chunks are 0 and 2, so the header is 5, followed by the nibbles 5
        // and 3. A zero word costs one nibble, and a word with four non-zero chunks grows to five.
        std::uint32_t header = 0;
        for (unsigned i = 0; i < 4; ++i)
            if ((w >> (4 * i)) & 0xF) header |= 1u << i;
        nibbles.push_back(header);
        for (unsigned i = 0; i < 4; ++i)
            if ((w >> (4 * i)) & 0xF) nibbles.push_back((w >> (4 * i)) & 0xFu);
    }
    while (nibbles.size() % 4 != 0) nibbles.push_back(0);  // zero groups
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < nibbles.size(); i += 4)
        out.push_back(static_cast<std::uint16_t>(nibbles[i] | nibbles[i + 1] << 4 | nibbles[i + 2] << 8 |
                                                 nibbles[i + 3] << 12));
    out[2] = 0x0A01;
    out[3] = 0x5A86;
    return out;
}

TEST(SimPrEngine, CompressedStreamChangesTheSameFramesAsThePlainOne)
{
    SIM_FRAME_MEMORY base, persona;
    fill(base, 4);
    fill(persona, 4);
    for (std::uint32_t f : {1u, 5u, 6u}) {
        std::vector<std::uint32_t> b = frame_body(f, 6);
        std::copy(b.begin(), b.end(), persona.frame(f));
    }
    const WRITER good = frame_flow_stream(base, persona);
    WRITER bad = good;
    bad.w[8] ^= 0x80000000;  // the CRC word of the first skip
    SIM_HUB_NODE_DESCRIPTION d;
    d.kind = SIM_NODE_KIND::PR_IP;
    for (const bool corrupt : {false, true}) {
        SCOPED_TRACE(corrupt ? "corrupted CRC word" : "good stream");
        // The CRC word is spoiled before compression, so the compressed form itself is well formed
        // and the error can only appear once the stream has been expanded.
        const std::vector<std::uint16_t> stream = fifo_compressed((corrupt ? bad : good).halves());
        ASSERT_NE(stream, (corrupt ? bad : good).halves());
        SIM_FRAME_MEMORY m;
        fill(m, 4);
        const std::uint32_t s = play_pr(d, m, stream);
        if (corrupt) {
            EXPECT_EQ(s & (SIM_PR_CRC_ERROR_REG | SIM_PR_PR_DONE), SIM_PR_CRC_ERROR_REG);
            for (std::uint32_t f = 0; f < FRAMES; ++f) EXPECT_EQ(frame_of(m, f), frame_of(base, f)) << f;
        } else {
            EXPECT_EQ(s & (SIM_PR_PR_DONE | SIM_PR_CRC_ERROR | SIM_PR_PR_ERROR | SIM_PR_FREEZE), SIM_PR_PR_DONE);
            for (std::uint32_t f = 0; f < FRAMES; ++f) EXPECT_EQ(frame_of(m, f), frame_of(persona, f)) << f;
        }
    }
}

// The enhanced compression: header 00 02 00|01 00, then records. This
// writer uses zero runs (kind 0), 0xFF runs (7), value runs (2) and, for
// the bytes between, literal blocks (5) and nibble blocks (4) in turn;
// the whole is padded with 0x77 to 32 bits, as the converter does.
std::vector<std::uint16_t> enhanced_compressed(const std::vector<std::uint16_t>& words, std::uint8_t flag)
{
    // The low byte of a word goes first, which the final packing into 16-bit words at the end
    // mirrors.
    std::vector<std::uint8_t> in;
    for (std::uint16_t w : words) in.push_back(static_cast<std::uint8_t>(w)), in.push_back(static_cast<std::uint8_t>(w >> 8));
    std::vector<std::uint8_t> out = {0x00, 0x02, flag, 0x00};
    // Writes a record header for 1 to 4096 units. Up to 16 fit in one byte; longer ones set 0x80
    // and spread n - 1 over 12 bits, low four first. Kind 2 with n = 100 has n - 1 = 0x63 and
    // becomes 0xA3, 0x06. Zero is not allowed, since n - 1 would wrap.
    auto header = [&](std::uint32_t kind, std::uint32_t n) {
        if (n <= 16) return out.push_back(static_cast<std::uint8_t>(kind << 4 | (n - 1)));
        out.push_back(static_cast<std::uint8_t>(0x80 | kind << 4 | ((n - 1) & 0xF)));
        out.push_back(static_cast<std::uint8_t>((n - 1) >> 4));
    };
    bool nibble = false;
    // Emits the bytes from from up to to as they stand, in pieces of at most 4096, the most a
    // header can count. An empty range writes nothing, so two runs can follow each other directly.
    auto literal = [&](std::size_t from, std::size_t to) {
        for (; from < to;) {
            const std::size_t n = std::min<std::size_t>(to - from, 4096);
            header(nibble ? 4 : 5, static_cast<std::uint32_t>(n));
            if (!nibble) out.insert(out.end(), in.begin() + static_cast<long>(from), in.begin() + static_cast<long>(from + n));
            for (std::size_t p = 0; nibble && p < n; p += 16) {
                const std::size_t b = std::min<std::size_t>(16, n - p);
                // One bit per nibble of a group of up to 16 bytes, the low nibble of a byte first,
                // which just fills 32 bits. The bytes 0x21, 0x00, 0x30, 0x00 give the bits 0, 1
                // and 5, so 0x23, and the stored nibbles 1, 2 and 3.
                std::uint32_t bits = 0;
                std::vector<std::uint8_t> nibbles;
                for (std::size_t k = 0; k < b; ++k)
                    for (unsigned half = 0; half < 2; ++half)
                        if (const std::uint8_t v = (in[from + p + k] >> (4 * half)) & 0xF) {
                            bits |= 1u << (2 * k + half);
                            nibbles.push_back(v);
                        }
                // Only as many mask bytes as the group needs are written, one per four bytes: 4
                // for a full group, 2 for a last group of 5.
                for (std::size_t k = 0; k < (b + 3) / 4; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
                for (std::size_t j = 0; j < nibbles.size(); j += 2)
                    out.push_back(static_cast<std::uint8_t>(nibbles[j] | (j + 1 < nibbles.size() ? nibbles[j + 1] << 4 : 0)));
            }
            // Switches the form after each piece, so one stream exercises both kinds of block.
            nibble = !nibble;
            from += n;
        }
    };
    // lit marks the first byte not yet written; the bytes from lit to i wait to go out as literals
    // once a run long enough is found.
    std::size_t i = 0, lit = 0;
    while (i < in.size()) {
        std::size_t r = 1;
        while (i + r < in.size() && in[i + r] == in[i] && r < 4096) ++r;
        // A run below four bytes stays among the literals: i moves on but lit does not.
        if (r < 4) {
            i += r;
            continue;
        }
        // The waiting bytes must go out before the run's header, or the expanded bytes would come
        // out in the wrong order.
        literal(lit, i);
        header(in[i] == 0 ? 0 : in[i] == 0xFF ? 7 : 2, static_cast<std::uint32_t>(r));
        if (in[i] != 0 && in[i] != 0xFF) out.push_back(in[i]);
        i += r;
        lit = i;
    }
    literal(lit, in.size());
    // At least one pad byte is written, so an output whose length is already a multiple of four
    // gets four more. The length is then even, which the loop below needs to read k + 1.
    do out.push_back(0x77);
    while (out.size() % 4 != 0);
    std::vector<std::uint16_t> stream;
    for (std::size_t k = 0; k < out.size(); k += 2) stream.push_back(static_cast<std::uint16_t>(out[k] | out[k + 1] << 8));
    return stream;
}

TEST(SimPrEngine, EnhancedDecompressorExpandsEveryKindOfRecord)
{
    struct CASE {
        const char* name;
        std::vector<std::uint8_t> records;  // after the header
        std::vector<std::uint8_t> plain;
    };
    // The last case shows the longest form: 0xFF, 0xFF is a run of 4096, and 0xF7, 0x38 has n - 1
    // = 0x387, a run of 904, together 5000.
    const std::vector<CASE> cases = {
        {"zero runs of 3 and 1", {0x02, 0x00}, {0, 0, 0, 0}},
        {"zero run and a byte", {0x12, 0xAB}, {0, 0, 0, 0xAB}},
        {"value run", {0x23, 0x5C}, {0x5C, 0x5C, 0x5C, 0x5C}},
        {"repeated values", {0x3A, 0x11, 0x22, 0x33, 0x50, 0x00}, {0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x00}},
        {"nibble block", {0x43, 0x23, 0x21, 0x03}, {0x21, 0x00, 0x30, 0x00}},
        {"literal block", {0x53, 1, 2, 3, 4}, {1, 2, 3, 4}},
        {"zero run and two bytes", {0x61, 0xAB, 0xCD}, {0, 0, 0xAB, 0xCD}},
        {"0xFF runs, long form", {0xFF, 0xFF, 0xF7, 0x38}, std::vector<std::uint8_t>(5000, 0xFF)},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = c.records;
        // The decompressor takes 16-bit words, so an odd number of record bytes needs one more. A
        // 0x00 is itself a valid record, a zero run of one, and therefore adds a zero byte to the
        // expected output.
        if (bytes.size() % 2 != 0) bytes.push_back(0x00);  // one more record: a zero
        SIM_PR_IP::ENHANCED_DECOMPRESSOR d;
        std::vector<std::uint16_t> out;
        for (std::size_t k = 0; k < bytes.size(); k += 2)
            d.take(static_cast<std::uint16_t>(bytes[k] | bytes[k + 1] << 8), out);
        std::vector<std::uint8_t> plain;
        for (std::uint16_t w : out) plain.push_back(static_cast<std::uint8_t>(w)), plain.push_back(static_cast<std::uint8_t>(w >> 8));
        std::vector<std::uint8_t> want = c.plain;
        if (c.records.size() % 2 != 0) want.push_back(0x00);
        // For the literal block the padded records expand to five bytes, of which two 16-bit words
        // can come out; the fifth, the added zero, is dropped from the expectation.
        if (want.size() % 2 != 0) want.pop_back();  // a last odd byte waits for its pair
        EXPECT_EQ(plain, want);
    }
}

TEST(SimPrEngine, EnhancedCompressedStreamChangesTheSameFramesOnAnIpWithEnhancedDecompression)
{
    SIM_FRAME_MEMORY base, persona;
    fill(base, 4);
    fill(persona, 4);
    for (std::uint32_t f : {1u, 5u, 6u, 10u}) {
        std::vector<std::uint32_t> b = frame_body(f, 9);
        std::copy(b.begin(), b.end(), persona.frame(f));
    }
    const WRITER good = frame_flow_stream(base, persona);
    WRITER bad = good;
    bad.w[8] ^= 0x80000000;  // the CRC word of the first skip
    struct CASE {
        const char* name;
        bool enhanced;
        std::uint32_t version;
        bool corrupt;
        std::uint8_t flag;
        std::uint32_t status;  // of PR_DONE and the error bits
        bool changed;
    };
    // Expansion needs both the enhanced setting and the newer version. When either is absent the
    // stream gives neither done nor an error, and the frames stay, hence the status of 0.
    const std::vector<CASE> cases = {
        {"good stream", true, 2, false, 0, SIM_PR_PR_DONE, true},
        {"good stream with the flag byte 1", true, 2, false, 1, SIM_PR_PR_DONE, true},
        {"corrupted CRC word", true, 2, true, 0, SIM_PR_CRC_ERROR_REG, false},
        {"IP without enhanced decompression", false, 2, false, 0, 0, false},
        {"IP of version 1", true, 1, false, 0, 0, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint16_t> stream = enhanced_compressed((c.corrupt ? bad : good).halves(), c.flag);
        // Makes sure the writer really compressed: a stream passed on unexpanded would be too
        // short to hold the plain instructions.
        ASSERT_LT(stream.size(), (c.corrupt ? bad : good).halves().size());
        SIM_HUB_NODE_DESCRIPTION d;
        d.kind = SIM_NODE_KIND::PR_IP;
        d.pr.enhanced = c.enhanced;
        d.version = c.version;
        SIM_FRAME_MEMORY m;
        fill(m, 4);
        const std::uint32_t status = play_pr(d, m, stream);
        EXPECT_EQ(status & (SIM_PR_PR_DONE | SIM_PR_CRC_ERROR_REG | SIM_PR_PR_ERROR_REG), c.status);
        for (std::uint32_t f = 0; f < FRAMES; ++f)
            EXPECT_EQ(frame_of(m, f), frame_of(c.changed ? persona : base, f)) << f;
    }
}

// data/sim/pr.chain with its state in folder: the shipped file, found
// upwards from the test's folder (source or build tree).
std::string pr_chain(const std::string& folder)
{
    std::ifstream file;
    // Tries the current folder and up to seven levels above it, since up grows by three characters
    // and stops at 24.
    for (std::string up; up.size() < 24 && !file.is_open(); up += "../") file.open(up + "data/sim/pr.chain");
    EXPECT_TRUE(file.is_open());
    std::stringstream text;
    text << file.rdbuf();
    std::string chain = text.str();
    const std::string clock = "clock=24000000";
    EXPECT_NE(chain.find(clock), std::string::npos);
    // EXPECT_NE lets the test go on after a failure, so the position is checked again before it is
    // used to insert. The setting goes right behind the clock value and keeps the state inside the
    // given folder.
    if (chain.find(clock) != std::string::npos) chain.insert(chain.find(clock) + clock.size(), " state=" + folder);
    return chain;
}

// Sends stream to the PR IP of the loaded chain (node 1 behind a hub of
// m_width 8: 9-bit virtual instructions) and reads its 17-bit status.
std::uint32_t pr_through_the_hub(const std::vector<std::uint16_t>& stream)
{
    PJI_HARDWARE hw{};
    EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    PJI_OPEN* open = nullptr;
    const PJI_CLAIM claims[] = {{0, 0x00C}, {0, 0x00E}};
    EXPECT_EQ(pji_open_device(hw.chain, 0, &open, claims, 2, "test"), PJI_NO_ERROR);
    // The EXPECT above does not stop the function, so a failed open must return here before the
    // handle is used.
    if (open == nullptr) return 0;
    // Selects an instruction of the node: 0x00E takes the 9-bit value, then 0x00C is loaded so
    // that the following data scans reach the node. Bit 8 is the node number and the low byte the
    // code, so code 5 is sent as 0x105, bytes 0x05 and 0x01.
    auto node_instruction = [&](std::uint32_t code) {
        const std::uint32_t v = 1u << 8 | code;
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
        EXPECT_EQ(pji_access_ir(open, 0x00E, nullptr, 0), PJI_NO_ERROR);
        EXPECT_EQ(pji_access_dr(open, 9, 0, 0, 9, bytes, 0, 0, nullptr), PJI_NO_ERROR);
        EXPECT_EQ(pji_access_ir(open, 0x00C, nullptr, 0), PJI_NO_ERROR);
    };
    // The same codes 3 and 5 that play_pr() loads directly into the IP, so both paths start a
    // request alike.
    node_instruction(3);
    node_instruction(5);
    for (std::uint16_t h : stream) {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8)};
        EXPECT_EQ(pji_access_dr(open, 16, 0, 0, 16, bytes, 0, 0, nullptr), PJI_NO_ERROR);
    }
    node_instruction(7);
    std::uint8_t status[4] = {};
    // The scan writes nothing and captures 17 bits, which fill two bytes and the lowest bit of a
    // third.
    EXPECT_EQ(pji_access_dr(open, 17, 0, 0, 0, nullptr, 0, 17, status), PJI_NO_ERROR);
    EXPECT_EQ(pji_close_device(open), PJI_NO_ERROR);
    return std::uint32_t{status[0]} | std::uint32_t{status[1]} << 8 | std::uint32_t{status[2]} << 16;
}

// data/sim/pr.chain: the frames a board kept from an earlier run take a PR
// stream through the hub's PR IP and stay for the next run.
TEST(SimPrChain, PrStreamOnThePrChainChangesTheKeptFrames)
{
    PGM_TEST::TempDir state;
    pji_sim_reset();
    // The test writes this file before the chain is loaded and reads it back afterwards, so the
    // name must be the one the simulator uses for this device inside the state folder.
    const std::string path = state.path() + "/USB-Fennick_USB-0_0.frames";
    SIM_FRAME_MEMORY base(path), persona;
    fill(base, 7);
    fill(persona, 7);
    std::string error;
    ASSERT_TRUE(base.save(&error)) << error;
    // Frame 0 is among the changed ones, so this stream opens its first region without a skip; the
    // next skip is 1 + 5 = 6, from frame 0 to frame 6.
    for (std::uint32_t f : {0u, 6u, 7u}) {
        std::vector<std::uint32_t> b = frame_body(f, 8);
        std::copy(b.begin(), b.end(), persona.frame(f));
    }
    ASSERT_TRUE(pji_sim_load_chain_text(pr_chain(state.path()), "pr.chain", &error)) << error;
    const std::uint32_t status = pr_through_the_hub(frame_flow_stream(base, persona).halves());
    EXPECT_EQ(status & (SIM_PR_PR_DONE | SIM_PR_CRC_ERROR | SIM_PR_PR_ERROR), SIM_PR_PR_DONE);
    pji_sim_reset();

    // A new object reads the file after the reset, so the comparison shows what was stored and not
    // what base or the simulator held in memory.
    SIM_FRAME_MEMORY kept(path);
    ASSERT_TRUE(kept.load(&error)) << error;
    ASSERT_EQ(kept.frame_count(), FRAMES);
    for (std::uint32_t f = 0; f < FRAMES; ++f) EXPECT_EQ(frame_of(kept, f), frame_of(persona, f)) << f;
}

// A PR bitstream fits only its base design: on a device without configured
// frames the PR IP ends the first data word's request as incompatible, not
// with PR_DONE, and no frame appears.
TEST(SimPrChain, APrOnADeviceWithoutConfiguredFramesIsIncompatible)
{
    PGM_TEST::TempDir state;
    pji_sim_reset();
    // Neither memory is saved to the state folder. They only serve to build a valid stream, and
    // the device starts without frames.
    SIM_FRAME_MEMORY base, persona;
    fill(base, 7);
    fill(persona, 7);
    for (std::uint32_t f : {2u, 3u}) {
        std::vector<std::uint32_t> b = frame_body(f, 8);
        std::copy(b.begin(), b.end(), persona.frame(f));
    }
    std::string error;
    ASSERT_TRUE(pji_sim_load_chain_text(pr_chain(state.path()), "pr.chain", &error)) << error;
    const std::uint32_t status = pr_through_the_hub(frame_flow_stream(base, persona).halves());
    // The register bit for done is set together with the incompatible one while the current
    // PR_DONE bit is clear, so a reader must not take the register bit alone as success.
    EXPECT_EQ(status & (SIM_PR_PR_DONE | SIM_PR_INCOMPATIBLE_REG | SIM_PR_PR_DONE_REG),
              SIM_PR_INCOMPATIBLE_REG | SIM_PR_PR_DONE_REG);
    pji_sim_reset();
    SIM_FRAME_MEMORY kept(state.path() + "/USB-Fennick_USB-0_0.frames");
    // Loading succeeds although no frames were configured; the absence of frames is reported by
    // configured(), not as a load error.
    ASSERT_TRUE(kept.load(&error)) << error;
    EXPECT_FALSE(kept.configured());
}

}  // namespace
