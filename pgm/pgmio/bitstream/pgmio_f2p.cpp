// The bitstream builder's construction and the bitstream sections' buffers.
#include "pgmio_f2p_export.h"

#include <cstring>

PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(uint32_t n_bits, PGMIO_BIT_VECTOR_TYPE type) : m_bit_size(n_bits), m_type(type)
{
    const uint32_t n_bytes = static_cast<uint32_t>((static_cast<uint64_t>(n_bits) + 7) / 8);
    if (n_bytes > 0) m_data = new uint8_t[n_bytes]();
}

PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(const PGMIO_BIT_VECTOR& o)
    : m_bit_size(o.m_bit_size),
      m_padding(o.m_padding),
      m_n_valid_last_cmp_bits(o.m_n_valid_last_cmp_bits),
      m_fbgen_block_type(o.m_fbgen_block_type),
      m_type(o.m_type),
      m_advanced_family(o.m_advanced_family),
      m_encrypted_compressed(o.m_encrypted_compressed),
      m_dev_cfg_encrypted_compressed(o.m_dev_cfg_encrypted_compressed),
      m_encrypted_only(o.m_encrypted_only),
      m_dev_cfg_encrypted_only(o.m_dev_cfg_encrypted_only),
      m_compressed_only(o.m_compressed_only),
      m_dev_cfg_compressed_only(o.m_dev_cfg_compressed_only)
{
    const uint32_t n_bytes = static_cast<uint32_t>((static_cast<uint64_t>(m_bit_size) + 7) / 8);
    if (n_bytes > 0 && o.m_data != nullptr) {
        m_data = new uint8_t[n_bytes];
        std::memcpy(m_data, o.m_data, n_bytes);
    }
}

PGMIO_BIT_VECTOR::~PGMIO_BIT_VECTOR()
{
    delete[] m_data;
    m_data = nullptr;
}

PGMIO_F2P::PGMIO_F2P(const DIZ_IVOICE* device, const std::string& name) : m_device(device), m_name(name) {}
