// An independent model of the PCIe-core side file of a 128-column, 32-row
// option-bit image, shared by the STAPL writer's and the engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_f2p_export.h"

namespace CORE_FRAME_MODEL {

inline unsigned bit(const std::uint8_t* d, std::uint64_t i)
{
    return (d[i / 8] >> (i % 8)) & 1u;
}

// CRC-16, reflected polynomial 0xA001 from 0xFFFF, over n bits from start.
inline std::uint16_t frame_crc(const std::uint8_t* d, std::uint64_t start, std::uint64_t n)
{
    std::uint16_t crc = 0xFFFF;
    for (std::uint64_t i = 0; i < n; ++i)
        crc = std::uint16_t((crc >> 1) ^ (((crc ^ bit(d, start + i)) & 1u) ? 0xA001u : 0u));
    return crc;
}

inline std::vector<std::uint8_t> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The core as byte frames: per column, last first, the frame's start word
// (as in the whole bitstream after the head), a phantom byte, the 32 rows
// in eight lines of four and the frame CRC; then the 472 postamble ones.
inline std::vector<std::uint8_t> core_model(const PGMIO_BITFIELD& image, const PGMIO_BIT_VECTOR& whole,
                                            std::uint32_t head)
{
    const std::uint64_t C = 128, rows = 32;
    EXPECT_EQ(image.get_bit_size(), C * rows);
    EXPECT_EQ(head % 8, 0u);
    if (image.get_bit_size() != C * rows || whole.get_bit_size() < head + 64 * C) return {};
    const std::uint8_t* d = image.get_base_address();
    std::vector<std::uint8_t> out;
    for (std::uint64_t f = 0; f < C; ++f) {
        std::uint8_t frame[8] = {whole.get_base_address()[head / 8 + 8 * f]};
        for (unsigned l = 0; l < 8; ++l)
            for (unsigned i = 0; i < 4; ++i) {
                const std::uint64_t row = rows - 1 - (4 * (7 - l) + i);
                frame[2 + i] = std::uint8_t(frame[2 + i] | (bit(d, row * C + (C - 1 - f)) << l));
            }
        const std::uint16_t crc = frame_crc(frame, 8, 40);
        frame[6] = std::uint8_t(crc);
        frame[7] = std::uint8_t(crc >> 8);
        out.insert(out.end(), frame, frame + 8);
    }
    out.insert(out.end(), 472 / 8, 0xFF);
    return out;
}

}  // namespace CORE_FRAME_MODEL
