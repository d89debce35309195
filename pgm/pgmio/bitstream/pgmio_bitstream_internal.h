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
