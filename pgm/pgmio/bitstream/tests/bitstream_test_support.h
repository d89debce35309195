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
    // The option-bits area of the frame-bits generator.
    void set_fbgen(const NPCF_DYN_DATA& description, uint32_t parallel_length)
    {
        m_fbgen_flow = true;
        m_fbgen_option_bits = std::make_unique<NPCF_DYN_DATA>(description);
        m_fbgen_option_bits_parallel_length = parallel_length;
    }
};

}  // namespace BITSTREAM_TEST
