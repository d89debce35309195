// The bitstream builder's construction and the bitstream sections' buffers.
#include "pgmio_f2p_export.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core_general.h"
#include "core_messages.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"

namespace {

const char* const F2P_SOURCE = "pgm/pgmio/pgmio_f2p";

// Engineering-sample dies of the legacy flow whose option 135 is fixed.
bool is_es_die(int die)
{
    return die == 236 || die == 238 || die == 240 || die == 241 || die == 243;
}

}  // namespace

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

PGMIO_F2P::PGMIO_F2P(const DIZ_IVOICE* device, const std::string& name) : m_device(device), m_name(name)
{
    if (device != nullptr && !device->get_fbgen_flow()) {
        std::string upper_name = device->get_name();
        gen_ascii_toupper(upper_name);
        m_es_device = is_es_die(static_cast<int>(device->get_die_type())) && upper_name.find("ES") != std::string::npos;
    }
}

// ---------------------------------------------------------------------------
// Option defaults and building an element's bitstream.
// ---------------------------------------------------------------------------

uint32_t PGMIO_F2P::get_pcf_option_value(const DIZ_IVOICE* device, PGMIO_PCF_OPTIONS_ENUM option) const
{
    if (device == nullptr) pgmio_internal_error("device != NULL", F2P_SOURCE, __LINE__);
    if (device->get_pcf_info() == nullptr) pgmio_internal_error("device->get_pcf_info()!= NULL", F2P_SOURCE, __LINE__);
    const PGMIO_PCF_FILE_INFO_LIST* tree_list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    if (tree_list == nullptr || tree_list->empty() || tree_list->front() == nullptr)
        pgmio_internal_error("tree_list != NULL", F2P_SOURCE, __LINE__);
    const std::vector<PGMIO_PCF_OPTIONS*>* option_list = tree_list->front()->get_options_list();
    if (option_list == nullptr) pgmio_internal_error("option_list != NULL", F2P_SOURCE, __LINE__);

    uint64_t value = 0;
    uint32_t index = 0;
    for (const PGMIO_PCF_OPTIONS* record : *option_list) {
        if (record == nullptr || record->m_option != option) continue;
        for (uint32_t bit = 0; bit < record->m_size; ++bit) {
            if (index + bit >= 32) pgmio_internal_error("index <= 32", F2P_SOURCE, __LINE__);
            const uint8_t* data = record->m_default_data;
            if (data != nullptr && (data[bit / 8] >> (bit % 8)) & 1u) value |= uint64_t(1) << (index + bit);
        }
        index += record->m_size;
    }
    if (option == static_cast<PGMIO_PCF_OPTIONS_ENUM>(135) && m_es_device) return 4;
    return static_cast<uint32_t>(value);
}

bool PGMIO_F2P::create_bitstream(PGM_CHAIN_ELEMENT* /*element*/, std::vector<std::string>* /*lines*/,
                                 PGMIO_CCF* /*ccf*/)
{
    // Building bitstreams comes with the frame layouts of the builder; until
    // then the device's bitstream cannot be built here, and that is said.
    std::unique_ptr<MSG_E> msg(pgmio_msg_unsupported_device(m_device ? m_device->get_name() : m_name));
    if (msg) msg->post();
    return false;
}
