/*
 * Checks that data survives compression and decompression unchanged, through the pointer and the
 * vector forms, and that small buffers and damaged input give the right error. Both tests draw
 * their input from sample, which yields the same bytes on every run. Buffers are made larger than
 * the capacity that is passed and filled with 0xCC, so a write past the capacity shows up as a
 * changed byte.
 */
#include "core_zlib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Mixes a fast and a slow pattern, so the data is neither constant nor random. Byte 32, for
// example, is 224 ^ 1 = 225.
std::vector<std::uint8_t> sample(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 5));
    return v;
}
}  // namespace

TEST(Zlib, RoundTripSizes)
{
    // Zero checks that an empty input makes a valid stream. 300000 is more than four of the
    // 65536-byte chunks of zlib_uncompress_vector, so its loop has to run several times.
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(1000), std::size_t(300000)}) {
        SCOPED_TRACE(n);
        std::vector<std::uint8_t> in = sample(n);
        // The caller sizing of the key-programming writer: twice the size plus 12.
        std::vector<std::uint8_t> packed(2 * n + 12);
        unsigned long packed_len = packed.size();
        ASSERT_EQ(zlib_compress(packed.data(), &packed_len, in.data(), in.size()), ZLIB_OK);
        EXPECT_GT(packed_len, 0u);
        // One byte more than needed keeps the buffer non-empty for n = 0 and shows that the
        // returned length is the real one, not the capacity.
        std::vector<std::uint8_t> out(n + 1);
        unsigned long out_len = out.size();
        ASSERT_EQ(zlib_uncompress(out.data(), &out_len, packed.data(), packed_len), ZLIB_OK);
        ASSERT_EQ(out_len, n);
        out.resize(out_len);
        EXPECT_EQ(out, in);

        std::vector<std::uint8_t> v_packed, v_out;
        ASSERT_EQ(zlib_compress_vector(in, v_packed), ZLIB_OK);
        ASSERT_EQ(zlib_uncompress_vector(v_packed, v_out), ZLIB_OK);
        EXPECT_EQ(v_out, in);
    }
}

TEST(Zlib, BoundedOutputAndBadInput)
{
    std::vector<std::uint8_t> in = sample(5000);
    std::vector<std::uint8_t> packed(zlib_compress_bound(in.size()));
    unsigned int packed_len = static_cast<unsigned int>(packed.size());
    ASSERT_EQ(zlib_compress(packed.data(), &packed_len, in.data(), static_cast<unsigned int>(in.size())), ZLIB_OK);

    // Output buffer one byte short: error, and nothing written past it.
    std::vector<std::uint8_t> out(in.size() + 16, 0xCC);
    unsigned long small = in.size() - 1;
    EXPECT_EQ(zlib_uncompress(out.data(), &small, packed.data(), packed_len), ZLIB_BUF_ERROR);
    // Starts at index 4999, the first byte beyond the capacity passed, and covers the 17 bytes up
    // to the end of the buffer.
    for (std::size_t i = in.size() - 1; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << i;
    // Exactly the right size is enough.
    unsigned long exact = in.size();
    EXPECT_EQ(zlib_uncompress(out.data(), &exact, packed.data(), packed_len), ZLIB_OK);

    // A compression target that is too small fails instead of overrunning.
    std::vector<std::uint8_t> tiny(8, 0xCC);
    // The capacity passed is half of the real buffer, so an overrun would land in tiny[4] and be
    // seen.
    unsigned long tiny_len = 4;
    EXPECT_EQ(zlib_compress(tiny.data(), &tiny_len, in.data(), in.size()), ZLIB_BUF_ERROR);
    EXPECT_EQ(tiny[4], 0xCC);

    // Truncated and garbage inputs.
    unsigned long len = out.size();
    // Half a stream uses up its input before the end marker, which must be told apart from a lack
    // of room.
    EXPECT_EQ(zlib_uncompress(out.data(), &len, packed.data(), packed_len / 2), ZLIB_DATA_ERROR);
    const std::string junk = "this is not compressed";
    len = out.size();
    EXPECT_EQ(zlib_uncompress(out.data(), &len, junk.data(), junk.size()), ZLIB_DATA_ERROR);
    std::vector<std::uint8_t> v_out;
    std::vector<std::uint8_t> v_in(packed.begin(), packed.begin() + packed_len);
    // The 5000 bytes of output pass the limit of 100, and nothing of them may remain in v_out.
    EXPECT_EQ(zlib_uncompress_vector(v_in, v_out, 100), ZLIB_BUF_ERROR);
    EXPECT_TRUE(v_out.empty());
    EXPECT_EQ(zlib_compress(nullptr, &len, junk.data(), junk.size()), ZLIB_ARG_ERROR);
}
