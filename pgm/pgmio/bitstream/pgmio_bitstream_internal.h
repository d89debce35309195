// Bit access helpers shared by the bitstream builder's sources (private).
#pragma once

#include <cstdint>
#include <initializer_list>

// Bit i of a buffer: bit i mod 8 of byte i / 8.
inline unsigned pgmio_bs_get_bit(const uint8_t* data, uint64_t bit)
{
    return (data[bit / 8] >> (bit % 8)) & 1u;
}

inline void pgmio_bs_put_bit(uint8_t* data, uint64_t bit, unsigned value)
{
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    if (value)
        data[bit / 8] |= mask;
    else
        data[bit / 8] &= static_cast<uint8_t>(~mask);
}

inline bool pgmio_bs_in_list(int value, std::initializer_list<int> list)
{
    for (int v : list)
        if (v == value) return true;
    return false;
}

// Whether the fast passive parallel layout knows the user family; the setup
// checks refuse the scheme for the others before the builder is reached.
bool pgmio_f2p_has_fpp_layout(int user_family);

// Families whose leading frames the compressor's plain flow knows: the
// option and CFF frames, or (17, 67) the CBI option frame.
inline bool pgmio_bs_compress_option_head(int family)
{
    return pgmio_bs_in_list(family, {6, 7, 8, 9, 14, 16, 18, 19, 54, 57, 59, 60, 61, 64, 65, 66});
}
inline bool pgmio_bs_compress_cbi_head(int family) { return family == 17 || family == 67; }

// Active Serial hold-time workaround: the next 32 MiB boundary after a flash
// byte address, and the skip count of the skip frames for the bytes left
// before a boundary after the write-last-frame block (compact: the skip
// frames then stand before the boundary with the safety data).
uint64_t pgmio_bmd5es2_next_boundary(uint64_t address);
void pgmio_bmd5es2_skip_layout(uint32_t remaining, uint32_t& skip_count, bool& compact);
