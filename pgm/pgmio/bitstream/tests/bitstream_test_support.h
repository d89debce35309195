// Helpers of the bitstream builder tests.
#pragma once

#include <vector>

#include <memory>

#include "pgmio_f2p_export.h"
#include "prog_ctrlfile.h"

namespace BITSTREAM_TEST {

// A builder bound to no device with a chosen control-block geometry: data
// width, parallel frame size and phantom words per data line.
class GeometryBuilder : public PGMIO_F2P {
public:
    GeometryBuilder(uint32_t width, uint32_t parallel_frame_size, std::vector<uint32_t> padding)
    {
        m_cb_data_width = width;
        m_parallel_frame_size = parallel_frame_size;
        m_parallel_padding_bits = std::move(padding);
    }
    using PGMIO_F2P::compute_serial_padding;
    void set_serial(uint32_t frame_bits, uint32_t crc, uint32_t start, uint32_t phantom)
    {
        m_frame_bits = frame_bits;
        m_n_serial_crc_bits = crc;
        m_n_serial_start_bits = start;
        m_n_phantom_bits = phantom;
    }
    void set_device(const DIZ_IVOICE* device) { m_device = device; }
    // Error-detection CRC bits and the position of the LUT-RAM mode bits.
    void set_lutram(uint32_t edcrc_bits, uint32_t mode_row_offset, uint32_t count_column_offset)
    {
        m_n_edcrc_bits = edcrc_bits;
        m_lutram_mode_row_offset = mode_row_offset;
        m_count_column_offset = count_column_offset;
    }
    // The option-bits area of the frame-bits generator.
    void set_fbgen(const NPCF_DYN_DATA& description, uint32_t parallel_length)
    {
        m_fbgen_flow = true;
        m_fbgen_option_bits = std::make_unique<NPCF_DYN_DATA>(description);
        m_fbgen_option_bits_parallel_length = parallel_length;
    }
};

// The decompression FIFO's reading of compressed bits (one int per bit): a
// 4-bit header, then per header bit a stored 4-bit chunk (1) or four zero
// bits (0), until n data bits are out; bits past the end read as 1.
inline std::vector<int> fifo_decompress(const std::vector<int>& c, size_t n)
{
    std::vector<int> out;
    size_t p = 0;
    auto bit = [&] { return p < c.size() ? c[p++] : 1; };
    while (out.size() < n) {
        int header[4];
        for (int& h : header) h = bit();
        for (int i = 0; i < 4 && out.size() < n; ++i)
            for (int k = 0; k < 4; ++k) out.push_back(header[i] ? bit() : 0);
    }
    out.resize(n);
    return out;
}

}  // namespace BITSTREAM_TEST
