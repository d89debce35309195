// Bit strings on 64-bit words: bit i is bit i % 64 of word i / 64.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pji_bits {

using WORDS = std::vector<std::uint64_t>;

// Rounds up, so a partly used last word counts: 0 bits need 0 words, 64 need 1, 65 need 2.
inline std::uint64_t n_words(std::uint64_t n_bits)
{
    return (n_bits + 63) / 64;
}

// From 64 on the full mask is returned directly, because shifting a 64-bit value by 64 is
// undefined; n = 0 gives an empty mask.
inline std::uint64_t low_mask(unsigned n)
{
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

inline bool get_bit(const std::uint64_t* w, std::uint64_t i)
{
    return (w[i >> 6] >> (i & 63)) & 1u;
}

inline void set_bit(std::uint64_t* w, std::uint64_t i, bool v)
{
    const std::uint64_t m = std::uint64_t{1} << (i & 63);
    w[i >> 6] = v ? (w[i >> 6] | m) : (w[i >> 6] & ~m);
}

// take (1..64) bits from bit s on.
inline std::uint64_t get_bits(const std::uint64_t* src, std::uint64_t s, unsigned take)
{
    const std::uint64_t w = s >> 6;
    const unsigned b = static_cast<unsigned>(s & 63);
    std::uint64_t v = src[w] >> b;
    // The next word is read only when the field crosses into it, so a field ending at the array's
    // last bit reads nothing past it. With s = 60 and take = 8, four bits come from word 0 and
    // src[1] << 4 supplies the other four.
    if (b != 0 && b + take > 64) v |= src[w + 1] << (64 - b);
    return v & low_mask(take);
}

// Writes the low take (1..64) bits of v at bit d; higher bits of v are ignored and the
// neighbouring bits of dst stay as they were.
inline void put_bits(std::uint64_t* dst, std::uint64_t d, std::uint64_t v, unsigned take)
{
    const std::uint64_t w = d >> 6;
    const unsigned b = static_cast<unsigned>(d & 63);
    const std::uint64_t m = low_mask(take);
    v &= m;
    dst[w] = (dst[w] & ~(m << b)) | (v << b);
    if (b != 0 && b + take > 64) {
        // hi counts the bits that spill into the next word: d = 60 and take = 8 give hi = 4, and v
        // >> 4 lands in its low four bits.
        const unsigned hi = b + take - 64;
        dst[w + 1] = (dst[w + 1] & ~low_mask(hi)) | (v >> (64 - b));
    }
}

// Copies n bits from src bit s to dst bit d, word by word. dst may be src
// when d <= s (the copy runs forward).
inline void copy_bits(std::uint64_t* dst, std::uint64_t d, const std::uint64_t* src, std::uint64_t s, std::uint64_t n)
{
    // Without this return, an empty copy to an unaligned d would still read src and rewrite a word
    // of dst.
    if (n == 0) return;
    // A short head brings d to a word boundary, so the main loop can store whole words. For d =
    // 60, s = 3, n = 200 it moves 4 bits, leaving d = 64, s = 7 and 196 bits: three full words and
    // a tail of 4.
    if (const unsigned db = static_cast<unsigned>(d & 63); db != 0) {
        const unsigned take = static_cast<unsigned>(std::min<std::uint64_t>(64 - db, n));
        put_bits(dst, d, get_bits(src, s, take), take);
        d += take;
        s += take;
        n -= take;
    }
    std::uint64_t* out = dst + (d >> 6);
    const std::uint64_t* in = src + (s >> 6);
    const unsigned sb = static_cast<unsigned>(s & 63);
    const std::uint64_t full = n >> 6;
    if (sb == 0) {
        if (full != 0 && out != in) std::memmove(out, in, full * 8);
    } else {
        // When dst is src, out is not ahead of in, so in[i + 1] is still unwritten when it is
        // read.
        for (std::uint64_t i = 0; i < full; ++i) out[i] = (in[i] >> sb) | (in[i + 1] << (64 - sb));
    }
    if (const unsigned rem = static_cast<unsigned>(n & 63); rem != 0)
        put_bits(dst, d + full * 64, get_bits(src, s + full * 64, rem), rem);
}

inline void fill_bits(std::uint64_t* dst, std::uint64_t d, std::uint64_t n, bool v)
{
    const std::uint64_t pattern = v ? ~std::uint64_t{0} : 0;
    while (n != 0) {
        // Stopping at the word's end keeps put_bits from ever spilling into a second word.
        const unsigned take = static_cast<unsigned>(std::min<std::uint64_t>(64 - (d & 63), n));
        put_bits(dst, d, pattern, take);
        d += take;
        n -= take;
    }
}

// Bytes (bit i = bit i % 8 of byte i / 8) to and from words, 64 bits a
// step: on a little-endian machine eight bytes are one word.
inline std::uint64_t load_word(const std::uint8_t* bytes)
{
    // Eight bytes are always read, so callers use this for whole words only; memcpy lets bytes
    // have any alignment.
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, bytes, 8);
    } else {
        for (unsigned k = 0; k < 8; ++k) v |= std::uint64_t{bytes[k]} << (8 * k);
    }
    return v;
}

inline void store_word(std::uint8_t* bytes, std::uint64_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, &v, 8);
    } else {
        for (unsigned k = 0; k < 8; ++k) bytes[k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
}

// Reads exactly (n + 7) / 8 bytes and leaves the bits of dst outside [d, d + n) unchanged.
inline void bytes_to_bits(std::uint64_t* dst, std::uint64_t d, const std::uint8_t* bytes, std::uint64_t n)
{
    if (n == 0) return;
    const std::uint64_t whole = n / 64;  // whole words of source
    std::uint64_t* out = dst + (d >> 6);
    const unsigned db = static_cast<unsigned>(d & 63);
    if (db == 0 && std::endian::native == std::endian::little) {
        std::memcpy(out, bytes, whole * 8);
    } else if (db == 0) {
        for (std::uint64_t i = 0; i < whole; ++i) out[i] = load_word(bytes + 8 * i);
    } else if (whole != 0) {
        // Each source word fills the top of one word and the bottom of the next.
        out[0] = (out[0] & low_mask(db)) | (load_word(bytes) << db);
        for (std::uint64_t i = 1; i < whole; ++i)
            out[i] = (load_word(bytes + 8 * i) << db) | (load_word(bytes + 8 * (i - 1)) >> (64 - db));
        // The last source word's top db bits go here, and the bits above them are kept. For d = 4
        // and n = 128 this is out[2], which receives 4 bits.
        out[whole] = (out[whole] & ~low_mask(db)) | (load_word(bytes + 8 * (whole - 1)) >> (64 - db));
    }
    if (const unsigned rem = static_cast<unsigned>(n & 63); rem != 0) {
        std::uint64_t v = 0;
        const std::uint8_t* tail = bytes + whole * 8;
        // Byte by byte, since load_word could read past the end of the source; put_bits drops the
        // surplus bits of the last byte.
        for (unsigned k = 0; k < (rem + 7) / 8; ++k) v |= std::uint64_t{tail[k]} << (8 * k);
        put_bits(dst, d + whole * 64, v, rem);
    }
}

inline void bits_to_bytes(std::uint8_t* bytes, const std::uint64_t* src, std::uint64_t s, std::uint64_t n)
{
    if (n == 0) return;
    const std::uint64_t whole = n / 64;  // whole words of output
    const std::uint64_t* in = src + (s >> 6);
    const unsigned sb = static_cast<unsigned>(s & 63);
    if (sb == 0 && std::endian::native == std::endian::little) {
        std::memcpy(bytes, in, whole * 8);
    } else if (sb == 0) {
        for (std::uint64_t i = 0; i < whole; ++i) store_word(bytes + 8 * i, in[i]);
    } else {
        // in[i + 1] holds bits of the range for every whole output word.
        for (std::uint64_t i = 0; i < whole; ++i) store_word(bytes + 8 * i, (in[i] >> sb) | (in[i + 1] << (64 - sb)));
    }
    if (const unsigned rem = static_cast<unsigned>(n & 63); rem != 0) {
        const std::uint64_t v = get_bits(src, s + whole * 64, rem);
        std::uint8_t* tail = bytes + whole * 8;
        const unsigned full = rem / 8;
        for (unsigned k = 0; k < full; ++k) tail[k] = static_cast<std::uint8_t>(v >> (8 * k));
        if (const unsigned r = rem & 7; r != 0) {
            // A partly covered last byte keeps its upper bits: rem = 13 writes tail[0] whole and
            // only the low five bits of tail[1].
            const auto m = static_cast<std::uint8_t>((1u << r) - 1);
            tail[full] = static_cast<std::uint8_t>((tail[full] & ~m) | ((v >> (8 * full)) & m));
        }
    }
}

}  // namespace pji_bits
