// Helpers shared by the bitstream builder's tests.
#pragma once

#include <cstdint>

#include "pgmio_f2p_export.h"

namespace BITSTREAM_TEST {

// The message source of the bitstream builder's internal errors.
inline constexpr const char* F2P_SOURCE = "pgm/pgmio/pgmio_f2p";

// A list of bit vectors that deletes them.
struct OwnedList {
    PGMIO_BV_LIST list;
    ~OwnedList()
    {
        for (PGMIO_BIT_VECTOR* bv : list) delete bv;
    }
};

// Bit i of a byte buffer, least significant bit of each byte first.
inline unsigned bit_at(const std::uint8_t* d, std::uint64_t i)
{
    return (d[i / 8] >> (i % 8)) & 1u;
}

}  // namespace BITSTREAM_TEST
