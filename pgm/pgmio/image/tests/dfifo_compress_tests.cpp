// Decompression-FIFO compression: the golden cases, and decompression (by an
// independent decoder here) of the compressed data giving the data back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_dfifo_compress.h"

namespace {

using Bits = std::vector<int>;

std::unique_ptr<PGMIO_BITFIELD> image_of(const Bits& bits)
{
    auto image = std::make_unique<PGMIO_BITFIELD>("Test", bits.size(), false);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) image->get_base_address()[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return image;
}

Bits bits_of(const PGMIO_BITFIELD& image, uint64_t n)
{
    Bits b(n);
    for (uint64_t i = 0; i < n; ++i) b[i] = (image.get_base_address()[i / 8] >> (i % 8)) & 1;
    return b;
}

struct Result {
    std::unique_ptr<PGMIO_BITFIELD> image;
    uint32_t last_group = 0;
};

Result compress(const Bits& bits, uint32_t alignment, bool early, bool last_group, bool no_overflow)
{
    auto src = image_of(bits);
    PGMIO_BITFIELD* out = nullptr;
    Result r;
    EXPECT_TRUE(pgmio_compress_for_decompression_fifo(src.get(), 0, &out, &r.last_group, 4, alignment, early,
                                                      last_group, no_overflow));
    r.image.reset(out);
    return r;
}

// The device's reading of a compressed stream: a 4-bit header, then for
// each header bit a stored 4-bit chunk (1) or four zero bits (0), until n
// data bits are out.
Bits decompress(const Bits& c, size_t n)
{
    Bits out;
    size_t p = 0;
    auto take = [&](size_t k) {
        Bits v;
        for (size_t i = 0; i < k; ++i) v.push_back(p < c.size() ? c[p++] : 1);
        return v;
    };
    while (out.size() < n) {
        const Bits header = take(4);
        for (int i = 0; i < 4 && out.size() < n; ++i) {
            const Bits chunk = header[i] ? take(4) : Bits(4, 0);
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
    }
    out.resize(n);
    return out;
}

Bits from_string(const char* s)
{
    Bits b;
    for (; *s; ++s)
        if (*s == '0' || *s == '1') b.push_back(*s - '0');
    return b;
}

TEST(DfifoCompression, GoldenCases)
{
    struct Row {
        const char* what;
        Bits input;
        uint32_t alignment;
        bool last_group;
        bool no_overflow;
        const char* expected;  // compressed bits, bit 0 first; null: the copy
    };
    Bits b32(32, 0);
    for (int i = 0; i < 4; ++i) b32[i] = 1;
    Bits tail(24, 0);
    for (int i = 16; i < 24; ++i) tail[i] = i % 2;
    const Row rows[] = {
        {"16 zero bits, last group compressed", Bits(16, 0), 0, true, false, "0000"},
        {"16 zero bits, last group plain: 20 bits, not smaller", Bits(16, 0), 0, false, false, nullptr},
        {"bits 0-3 of 32 set", b32, 0, true, false, "1000 1111 0000"},
        {"no-overflow tail of 8 bits", tail, 0, false, true, "0000 1100 0101 0101"},
    };
    for (const Row& r : rows) {
        Result c = compress(r.input, r.alignment, false, r.last_group, r.no_overflow);
        if (r.expected == nullptr) {
            EXPECT_EQ(c.image->get_qword_bit_size(), r.input.size()) << r.what;
            EXPECT_EQ(bits_of(*c.image, r.input.size()), r.input) << r.what;
            continue;
        }
        const Bits want = from_string(r.expected);
        ASSERT_EQ(c.image->get_qword_bit_size(), want.size()) << r.what;
        EXPECT_EQ(bits_of(*c.image, want.size()), want) << r.what;
        // The rest of the last byte stays 1.
        const uint64_t n = want.size();
        if (n % 8) {
            EXPECT_EQ(c.image->get_base_address()[n / 8] >> (n % 8), (0xFF >> (n % 8))) << r.what;
        }
    }
    EXPECT_EQ(compress(tail, 0, false, false, true).last_group, 8u);
}

TEST(DfifoCompression, AlignedVariantPadsWithStoredZeroChunksOrFallsBack)
{
    // Four groups, chunk 0 of each set: 4 headers + 4 chunks = 32 bits,
    // already a multiple of 16, so 16 more bits of stored zero chunks: 48.
    Bits data(64, 0);
    for (int g = 0; g < 4; ++g) data[g * 16] = 1;
    for (bool early : {false, true}) {
        Result c = compress(data, 16, early, false, false);
        EXPECT_EQ(c.image->get_qword_bit_size(), 48u);
        EXPECT_EQ(c.last_group, 16u);
        EXPECT_EQ(decompress(bits_of(*c.image, 48), data.size()), data);
        // Early: the stored zero chunks are the last ones; late: the first.
        const Bits header0 = Bits(bits_of(*c.image, 4));
        EXPECT_EQ(header0, early ? (Bits{1, 0, 0, 0}) : (Bits{1, 1, 1, 1})) << early;
    }
    // No zero chunks: the data cannot be aligned; the data come back as
    // they are (the conversion goes on).
    Bits dense(64, 1);
    Result c = compress(dense, 16, false, false, false);
    EXPECT_EQ(c.image->get_qword_bit_size(), 64u);
    EXPECT_EQ(bits_of(*c.image, 64), dense);
}

TEST(DfifoCompression, RoundTripOnRandomData)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        const size_t n = 8 * (1 + rng() % 64);
        const int density = static_cast<int>(rng() % 5);  // 0: sparse ... 4: dense
        Bits data(n);
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<int>(rng() % 8) < density ? 1 : 0;
        const bool last_group = rng() % 2;
        const bool no_overflow = rng() % 2;
        const uint32_t alignment = (rng() % 3 == 0) ? 4 * (1 + rng() % 20) : 0;
        const bool early = rng() % 2;
        Result c = compress(data, alignment, early, last_group, no_overflow);
        const uint64_t size = c.image->get_qword_bit_size();
        if (size == n) {
            EXPECT_EQ(bits_of(*c.image, n), data);
            continue;
        }
        ASSERT_LT(size, n);
        if (alignment) {
            EXPECT_EQ(size % alignment, 0u) << n << " " << alignment;
        }
        EXPECT_EQ(decompress(bits_of(*c.image, size), n), data) << "trial " << trial << " n " << n << " A " << alignment
                                                                << " last " << last_group << " no_ovf " << no_overflow;
    }
}

TEST(DfifoCompression, StartOffsetIsCopiedAndMisuseIsAnInternalError)
{
    Bits data(48, 0);
    data[0] = data[3] = data[7] = 1;  // the 8 uncompressed bits
    auto src = image_of(data);
    PGMIO_BITFIELD* out = nullptr;
    uint32_t last = 0;
    ASSERT_TRUE(pgmio_compress_for_decompression_fifo(src.get(), 8, &out, &last, 4, 0, false, true, false));
    std::unique_ptr<PGMIO_BITFIELD> keep(out);
    // 8 copied bits, two all-zero headers and the header of the 8-bit tail
    // group (its two missing chunks marked present): 20 bits.
    ASSERT_EQ(out->get_qword_bit_size(), 20u);
    EXPECT_EQ(bits_of(*out, 20), from_string("10010001 0000 0000 0011"));
    EXPECT_EQ(out->get_base_address()[0], 0x89);

    PGM_TEST::expect_internal_error("(start_bit_offset % n_bits_per_element) == 0", "pgm/pgmio/pgmio_pof", [&] {
        pgmio_compress_for_decompression_fifo(src.get(), 4, &out, &last, 4, 0, false, true, false);
    });
    PGM_TEST::expect_internal_error("pcn != 0", "pgm/pgmio/pgmio_pof", [&] {
        pgmio_compress_for_decompression_fifo(src.get(), 0, &out, &last, 0, 0, false, true, false);
    });
}

}  // namespace
