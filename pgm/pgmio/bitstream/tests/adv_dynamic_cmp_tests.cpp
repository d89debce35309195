// The advanced dynamic compression: golden streams, round trips over random
// and structured data in both modes, an independent reference decoder, the
// four-byte layout, refused streams and the builder's compress-and-prove step.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "pgmio_f2p_export.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the codec over the whole input and copies the result out, so the bytes outlive the local
// codec object. A failed compression is recorded by a non-fatal check, and the helper still goes
// on to read the output.
Bytes compress(const Bytes& in, bool four)
{
    PGMIO_ADV_DYNAMIC_CMP codec(in.data(), static_cast<uint32_t>(in.size()), four);
    EXPECT_TRUE(codec.compress_data());
    return Bytes(codec.get_output_data(), codec.get_output_data() + codec.get_output_data_size());
}

// On refusal this returns false before touching out, so a caller that reuses one buffer still sees
// its earlier contents. Passing check_header as false lets a stream with any four leading bytes
// through to the record decoder.
bool decompress(const Bytes& in, bool four, Bytes& out, bool check_header = true)
{
    PGMIO_ADV_DYNAMIC_CMP codec(in.data(), static_cast<uint32_t>(in.size()), four);
    codec.set_check_dcmp_header(check_header);
    if (!codec.decompress_data()) return false;
    out.assign(codec.get_output_data(), codec.get_output_data() + codec.get_output_data_size());
    return true;
}

// One record of a stream as read by the reference model.
struct Record {
    int kind;
    size_t out;
};

// An independent decoder written from the stream description; it also lists
// the records. Returns false on any structural problem.
bool reference_decode(const Bytes& s, Bytes& out, std::vector<Record>* records = nullptr)
{
    out.clear();
    // A stream holding just its four header bytes is refused, which matches what the codec must do
    // with the same input.
    if (s.size() <= 4 || s[0] != 0 || s[1] != 2 || s[2] != 0 || s[3] != 0) return false;
    size_t p = 4;
    while (p < s.size()) {
        const uint8_t h = s[p++];
        const bool lng = h & 0x80;
        // Bit 7 of the first byte marks a long record, bits 6 to 4 give the kind and bits 3 to 0
        // the low part of the count.
        const int kind = (h >> 4) & 7;
        const unsigned c = h & 15;
        unsigned C = 0;
        if (lng) {
            if (p >= s.size()) return false;
            C = s[p++];
        }
        // The stored count is one less than the real one, so no record is empty. For 0xFF 0xFF it
        // is 15 + 16 * 255 + 1 = 4096, and for 0xF7 0x38 it is 7 + 16 * 56 + 1 = 904; together
        // they give the 5000 bytes of the golden case.
        const size_t n = lng ? c + 16 * C + 1 : c + 1;
        const size_t before = out.size();
        // The lambda captures p by reference, so each call measures from the current read
        // position, also after earlier nibble packets have moved it.
        auto need = [&](size_t k) { return p + k <= s.size(); };
        switch (kind) {
            case 0:
                out.insert(out.end(), n, 0);
                break;
            case 7:
                out.insert(out.end(), n, 0xFF);
                break;
            case 1:
            case 6: {
                const size_t k = kind == 1 ? 1 : 2;
                if (!need(k)) return false;
                // The count covers the zeros alone. The one or two odd bytes come on top, so the
                // record yields n + k bytes.
                out.insert(out.end(), n, 0);
                out.insert(out.end(), s.begin() + p, s.begin() + p + k);
                p += k;
                break;
            }
            case 2:
                if (!need(1)) return false;
                out.insert(out.end(), n, s[p++]);
                break;
            case 5:
                if (!need(n)) return false;
                out.insert(out.end(), s.begin() + p, s.begin() + p + n);
                p += n;
                break;
            case 3: {
                // Kind 3 splits the count in two: the low two bits of c with the low half of C
                // give the run length, the upper bits the number of values. For 0x3A, c is 10, so
                // L = 2 + 1 = 3 and N = 2 + 1 = 3, nine bytes in all. A long record reaches 64 for
                // both.
                const size_t L = (c & 3) + (lng ? 4 * (C & 15) : 0) + 1;
                const size_t N = (c >> 2) + (lng ? 4 * (C >> 4) : 0) + 1;
                if (!need(N)) return false;
                for (size_t i = 0; i < N; ++i) out.insert(out.end(), L, s[p + i]);
                p += N;
                break;
            }
            case 4:
                // Nibble data comes in packets of up to 16 source bytes, each with its own header
                // of two bits per byte. A last packet of b bytes has a shortened header: 5 bytes
                // need 10 bits and so take 2 header bytes.
                for (size_t done = 0; done < n; done += 16) {
                    const size_t b = std::min<size_t>(16, n - done);
                    const size_t hb = (b + 3) / 4;
                    if (!need(hb)) return false;
                    uint32_t hdr = 0;
                    for (size_t i = 0; i < hb; ++i) hdr |= uint32_t(s[p + i]) << (8 * i);
                    p += hb;
                    std::vector<uint8_t> nibbles;
                    size_t set = 0;
                    // Just the 2 * b meaningful bits are counted; spare bits at the top of a
                    // shortened header have no effect.
                    for (size_t bit = 0; bit < 2 * b; ++bit) set += (hdr >> bit) & 1;
                    if (!need((set + 1) / 2)) return false;
                    // The low half of each payload byte comes first. With an odd number of
                    // nibbles, the high half of the last byte is left unread.
                    for (size_t j = 0; j < set; ++j) nibbles.push_back(j % 2 ? s[p + j / 2] >> 4 : s[p + j / 2] & 15);
                    p += (set + 1) / 2;
                    size_t j = 0;
                    for (size_t k = 0; k < b; ++k) {
                        // An even header bit stands for the low nibble and the odd bit above it
                        // for the high one. Unmarked nibbles are zero and take nothing from the
                        // payload, so j moves on for marked ones alone.
                        uint8_t lo = (hdr >> (2 * k)) & 1 ? nibbles[j++] : 0;
                        uint8_t hi = (hdr >> (2 * k + 1)) & 1 ? nibbles[j++] : 0;
                        out.push_back(static_cast<uint8_t>(lo | hi << 4));
                    }
                }
                break;
        }
        // The size is taken from the growth of the output, so it includes the odd bytes of kinds 1
        // and 6. The list is appended to and not cleared, so callers pass a fresh one for each
        // stream.
        if (records) records->push_back({kind, out.size() - before});
    }
    return true;
}

TEST(AdvDynamicCmp, GoldenStreams)
{
    // The last two cases show how the end of the input changes the grouping. With a trailing zero,
    // all three groups fit the single record 0x3A. Without it, 0x36 holds two groups (L = 3, N =
    // 2) and the third becomes the plain run 0x22 0x33.
    struct Case {
        Bytes in;
        Bytes out;
    };
    Bytes ff(5000, 0xFF);
    const Case cases[] = {
        {{0, 0, 0}, {0, 2, 0, 0, 0x02}},
        {ff, {0, 2, 0, 0, 0xFF, 0xFF, 0xF7, 0x38}},
        {{0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x00},
         {0, 2, 0, 0, 0x3A, 0x11, 0x22, 0x33, 0x50, 0x00}},
        {{0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33}, {0, 2, 0, 0, 0x36, 0x11, 0x22, 0x22, 0x33}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compress(c.in, false), c.out);
        Bytes back;
        // The expected stream is decoded, not the one just produced, so a fault in the compressor
        // cannot hide one in the decoder.
        ASSERT_TRUE(decompress(c.out, false, back));
        EXPECT_EQ(back, c.in);
    }
}

TEST(AdvDynamicCmp, ZeroRunWithOddByteIsOneRecord)
{
    Bytes in(20, 0);
    in[6] = 0x5A;  // six zeros, one odd byte, thirteen zeros
    std::vector<Record> records;
    Bytes back;
    ASSERT_TRUE(reference_decode(compress(in, false), back, &records));
    EXPECT_EQ(back, in);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].kind, 1);
    // Six zeros plus the odd byte make seven; the thirteen zeros after it belong to what follows.
    EXPECT_EQ(records[0].out, 7u);
}

// Structured and random inputs: runs of every kind, nibble-friendly data,
// repeated-value groups, literals and mixtures, with sizes off the 4 grid.
std::vector<Bytes> sample_inputs()
{
    // The seed is fixed and the generator is local, so both modes of the round-trip test get the
    // same inputs.
    std::mt19937 rng(1234);
    std::vector<Bytes> inputs;
    // The sizes sit on both sides of 16, the largest short count and the nibble packet size, and
    // of 4096, the largest long count.
    for (size_t n : {1u, 2u, 3u, 4u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 4095u, 4096u, 4097u, 9001u}) {
        Bytes random(n), sparse(n), runs, nibbles(n), zeros(n, 0);
        for (auto& b : random) b = static_cast<uint8_t>(rng());
        for (auto& b : sparse) b = rng() % 7 == 0 ? static_cast<uint8_t>(rng()) : 0;
        // Each byte has at least one zero half, so a nibble packet never needs to mark both.
        for (auto& b : nibbles) b = static_cast<uint8_t>(rng() % 3 == 0 ? rng() & 0xF0 : rng() & 0x0F);
        while (runs.size() < n) {
            const uint8_t values[] = {0x00, 0xFF, static_cast<uint8_t>(rng()), 0x42};
            runs.insert(runs.end(), 1 + rng() % 70, values[rng() % 4]);
        }
        // The last run can overshoot n by up to 69 bytes, so it is cut back to the wanted size.
        runs.resize(n);
        inputs.insert(inputs.end(), {random, sparse, runs, nibbles, zeros});
    }
    // Equal-length runs of many values (repeated-value sets up to and past 64).
    Bytes groups;
    for (int i = 0; i < 200; ++i) groups.insert(groups.end(), 3, static_cast<uint8_t>(i % 250 + 1));
    inputs.push_back(groups);
    Bytes long_groups;
    for (int i = 0; i < 70; ++i) long_groups.insert(long_groups.end(), 40, static_cast<uint8_t>(i + 1));
    inputs.push_back(long_groups);
    // Zero runs with one or two odd bytes between them.
    Bytes odd;
    for (int i = 0; i < 50; ++i) {
        // Zero runs of 3 to 11 bytes alternate with one or two nonzero bytes, the shapes that
        // kinds 1 and 6 describe.
        odd.insert(odd.end(), 3 + i % 9, 0);
        odd.insert(odd.end(), 1 + i % 2, static_cast<uint8_t>(0x80 + i));
    }
    inputs.push_back(odd);
    // A configuration-like image: frames of mostly zero with sparse bits.
    Bytes frames(64 * 1024, 0);
    for (size_t i = 0; i < frames.size(); i += 1 + rng() % 23) frames[i] = static_cast<uint8_t>(1u << (rng() % 8));
    inputs.push_back(frames);
    return inputs;
}

TEST(AdvDynamicCmp, RoundTripsInBothModes)
{
    for (bool four : {false, true}) {
        for (const Bytes& in : sample_inputs()) {
            const Bytes packed = compress(in, four);
            Bytes back, model;
            ASSERT_TRUE(decompress(packed, four, back)) << "size " << in.size() << " four " << four;
            EXPECT_EQ(back, in) << "size " << in.size() << " four " << four;
            std::vector<Record> records;
            ASSERT_TRUE(reference_decode(packed, model, &records));
            EXPECT_EQ(model, in);
            // What follows holds for the four-byte layout alone. There every record but the last
            // must produce a multiple of four bytes; the last may end off the grid because the
            // input size may.
            if (!four) continue;
            for (size_t i = 0; i < records.size(); ++i) {
                EXPECT_NE(records[i].kind, 1);
                EXPECT_NE(records[i].kind, 6);
                if (i + 1 < records.size()) {
                    EXPECT_EQ(records[i].out % 4, 0u) << "record " << i;
                }
            }
        }
    }
}

TEST(AdvDynamicCmp, CompressesSparseData)
{
    Bytes frames(64 * 1024, 0);
    for (size_t i = 0; i < frames.size(); i += 97) frames[i] = 0x10;
    // The image has 676 nonzero bytes, so the limit of 8192 leaves about 12 packed bytes for each
    // of them; the four-byte layout is allowed twice that.
    EXPECT_LT(compress(frames, false).size(), frames.size() / 8);
    EXPECT_LT(compress(frames, true).size(), frames.size() / 4);
}

TEST(AdvDynamicCmp, RefusedStreams)
{
    Bytes back;
    PGMIO_ADV_DYNAMIC_CMP empty(nullptr, 0, false);
    EXPECT_FALSE(empty.compress_data());
    EXPECT_FALSE(empty.decompress_data());
    EXPECT_FALSE(decompress({0, 2, 0, 0}, false, back));  // header only
    // A wrong header: refused while checked, accepted when not.
    const Bytes other = {9, 9, 9, 9, 0x02};
    EXPECT_FALSE(decompress(other, false, back));
    ASSERT_TRUE(decompress(other, false, back, false));
    // The four bytes of 9 are skipped, not read as records, and 0x02 alone gives three zeros.
    EXPECT_EQ(back, Bytes(3, 0));
    // Truncated records: a long header without its second byte, missing
    // payloads of every kind that has one, a nibble packet cut short.
    for (const Bytes& cut : std::vector<Bytes>{{0, 2, 0, 0, 0x80},
                                               {0, 2, 0, 0, 0x10},
                                               {0, 2, 0, 0, 0x20},
                                               {0, 2, 0, 0, 0x61, 0x01},
                                               {0, 2, 0, 0, 0x53, 1, 2, 3},
                                               {0, 2, 0, 0, 0x3C, 1, 2, 3},
                                               {0, 2, 0, 0, 0x4F, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2},
                                               {0, 2, 0, 0, 0x42, 0x3F, 0x12}}) {
        // In the last stream, 0x42 announces three bytes and the header 0x3F marks all six
        // nibbles, which need three payload bytes where one is present.
        EXPECT_FALSE(decompress(cut, false, back)) << cut.size();
    }
    // Four-byte mode: kinds 1 and 6 and a misaligned record before another.
    EXPECT_FALSE(decompress({0, 2, 0, 0, 0x13, 7}, true, back));
    EXPECT_FALSE(decompress({0, 2, 0, 0, 0x02, 0x03}, true, back));
    EXPECT_TRUE(decompress({0, 2, 0, 0, 0x03, 0x02}, true, back));
}

TEST(AdvDynamicCmp, CopiesOwnTheirOutput)
{
    const Bytes in(100, 0x33);
    PGMIO_ADV_DYNAMIC_CMP a(in.data(), 100, false);
    ASSERT_TRUE(a.compress_data());
    PGMIO_ADV_DYNAMIC_CMP b(a);
    PGMIO_ADV_DYNAMIC_CMP c(nullptr, 0, false);
    // Assignment goes onto an existing object, while b was made by the copy constructor, so both
    // ways of copying are covered before the source is reset.
    c = a;
    a.reset_all();
    EXPECT_EQ(a.get_output_data(), nullptr);
    EXPECT_EQ(Bytes(b.get_output_data(), b.get_output_data() + b.get_output_data_size()),
              Bytes(c.get_output_data(), c.get_output_data() + c.get_output_data_size()));
    // Equal contents in different buffers show that neither copy borrowed from the other or from
    // a.
    EXPECT_NE(b.get_output_data(), c.get_output_data());
}

TEST(AdvDynamicCmp, BuilderStepReplacesTheListByTheProvenStream)
{
    // A reverse-ordered list: the last vector holds the first bytes.
    std::deque<PGMIO_BIT_VECTOR*> list;
    Bytes first(300, 0), second(200, 0xFF);
    first[17] = 0x42;
    auto* a = new PGMIO_BIT_VECTOR(300 * 8, PGMIO_GENERAL_BV_FRAME);
    std::copy(first.begin(), first.end(), a->get_base_address());
    auto* b = new PGMIO_BIT_VECTOR(200 * 8, true, PGMIO_GENERAL_BV_FRAME);
    list = {b, a};
    ASSERT_TRUE(PGMIO_F2P::adv_dynamic_compress_bitstream(list, false));
    ASSERT_EQ(list.size(), 1u);
    const PGMIO_BIT_VECTOR* v = list.front();
    EXPECT_EQ(v->get_type(), PGMIO_GENERAL_BV_FRAME);
    Bytes packed(v->get_base_address(), v->get_base_address() + v->get_bit_size() / 8), back;
    ASSERT_TRUE(decompress(packed, false, back));
    Bytes expected = first;
    // The list was {b, a}, so the expected stream starts with the contents of a and ends with
    // those of b.
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(back, expected);
    // Just the replacement vector is deleted here; a and b are treated as handed over to the call.
    delete v;
}

}  // namespace
