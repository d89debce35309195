// The bit-string helpers against a bit-by-bit reference: every bit in the
// range lands where it belongs and no bit outside it changes.
#include "jtag_bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace pji_bits;

// Checks bytes_to_bits, bits_to_bytes and copy_bits over one shared table of offsets and lengths.
// Each test builds its source from pattern_bytes, runs one helper, then walks the whole
// destination bit by bit: inside the range it expects the source bit, outside it the value held
// before. The expectations rest on get_bit, byte_bit and load_word.
struct CASE {
    std::uint64_t at;  // bit offset in the words
    std::uint64_t n;   // bits moved
};

// Offsets on and off word and byte boundaries, lengths below, at and above a
// word and long enough for the word loops.
const CASE k_cases[] = {{0, 1},    {0, 8},     {0, 64},   {0, 1000},  {1, 1},    {1, 63},   {1, 64},
                        {1, 65},   {3, 127},   {7, 4099}, {8, 200},   {63, 1},   {63, 2},   {63, 129},
                        {64, 64},  {65, 4096}, {100, 7},  {127, 513}, {130, 62}, {191, 640}};

// The bytes are fixed for a given seed, so a failure repeats with the same data.
std::vector<std::uint8_t> pattern_bytes(std::size_t n, std::uint32_t seed)
{
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i + seed) * 2654435761u >> 24);
    return b;
}

bool byte_bit(const std::vector<std::uint8_t>& b, std::uint64_t i) { return (b[i / 8] >> (i % 8)) & 1u; }

TEST(JtagBits, BytesToBitsPlacesEveryBitAndKeepsTheRest)
{
    for (const CASE& c : k_cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.at << ", " << c.n << " bits");
        const std::vector<std::uint8_t> bytes = pattern_bytes((c.n + 7) / 8, 3);
        // The extra word lets a write just past the range show up as a changed bit inside the
        // vector.
        const std::uint64_t words = n_words(c.at + c.n) + 1;
        // Both fills are needed: over zeros, a helper that only sets bits would pass, and over
        // ones, one that only clears them.
        for (const std::uint64_t fill : {std::uint64_t{0}, ~std::uint64_t{0}}) {
            std::vector<std::uint64_t> w(words, fill);
            bytes_to_bits(w.data(), c.at, bytes.data(), c.n);
            for (std::uint64_t i = 0; i < words * 64; ++i) {
                const bool expected = i >= c.at && i < c.at + c.n ? byte_bit(bytes, i - c.at) : fill != 0;
                ASSERT_EQ(get_bit(w.data(), i), expected) << "bit " << i;
            }
        }
    }
}

TEST(JtagBits, BitsToBytesReadsEveryBitAndKeepsTheLastByteRest)
{
    for (const CASE& c : k_cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.at << ", " << c.n << " bits");
        const std::uint64_t words = n_words(c.at + c.n) + 1;
        std::vector<std::uint64_t> w(words);
        const std::vector<std::uint8_t> source = pattern_bytes(words * 8, 11);
        for (std::uint64_t i = 0; i < words; ++i) w[i] = load_word(source.data() + 8 * i);
        // 0xA5 puts ones and zeros in the unused bits of the last byte; with n = 1, bits 1 to 7
        // must stay 0, 1, 0, 0, 1, 0, 1.
        std::vector<std::uint8_t> bytes((c.n + 7) / 8, 0xA5);
        bits_to_bytes(bytes.data(), w.data(), c.at, c.n);
        for (std::uint64_t i = 0; i < bytes.size() * 8; ++i) {
            const bool expected = i < c.n ? get_bit(w.data(), c.at + i) : ((0xA5 >> (i % 8)) & 1u) != 0;
            ASSERT_EQ(byte_bit(bytes, i), expected) << "bit " << i;
        }
    }
}

TEST(JtagBits, CopyBitsMovesTheRangeOnly)
{
    // The source offsets vary the alignment between the two sides: at 7 from 71 both start at bit
    // 7 of a word, while at 0 from 5 the bits must be shifted.
    for (const CASE& c : k_cases)
        for (const std::uint64_t from : {std::uint64_t{0}, std::uint64_t{5}, std::uint64_t{64}, std::uint64_t{71}}) {
            SCOPED_TRACE(testing::Message() << "at " << c.at << " from " << from << ", " << c.n << " bits");
            const std::vector<std::uint8_t> source = pattern_bytes(n_words(from + c.n) * 8 + 8, 7);
            std::vector<std::uint64_t> src(n_words(from + c.n) + 1);
            for (std::size_t i = 0; i < src.size(); ++i) src[i] = load_word(source.data() + 8 * i);
            std::vector<std::uint64_t> dst(n_words(c.at + c.n) + 1, 0x0F0F0F0F0F0F0F0Full);
            const std::vector<std::uint64_t> before = dst;
            copy_bits(dst.data(), c.at, src.data(), from, c.n);
            for (std::uint64_t i = 0; i < dst.size() * 64; ++i) {
                const bool expected =
                    i >= c.at && i < c.at + c.n ? get_bit(src.data(), from + i - c.at) : get_bit(before.data(), i);
                ASSERT_EQ(get_bit(dst.data(), i), expected) << "bit " << i;
            }
        }
}

}  // namespace
