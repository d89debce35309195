// The device API of devices served by a secure device manager: the
// programmer's SDM engine (engine type 18) for the selected device.
#include <algorithm>

#include "pgme_programmer_export.h"
#include "pgmtcl_export.h"
#include "prog_algorithms.h"

namespace {

constexpr const char k_source[] = "pgm/pgmtcl/pgmtcl_device_api_sdm";

PGMALGO_DO_SDM_UTIL* engine_of(PGME_PROGRAMMER* programmer)
{
    return programmer ? dynamic_cast<PGMALGO_DO_SDM_UTIL*>(programmer->get_unified_custom_engine()) : nullptr;
}

}  // namespace

PGMTCL_DEVICE_API_SDM::~PGMTCL_DEVICE_API_SDM()
{
    if (m_programmer) m_programmer->unified_custom_engine_terminate();
}

bool PGMTCL_DEVICE_API_SDM::init(PGMTCL_DEVICE* device)
{
    MSG_ASSERT(device != nullptr, PGMTCL_MODULE, k_source);
    m_interp = device->get_tcl_interp();
    m_programmer = device->get_programmer();
    m_chain = device->get_device_chain();
    m_device_index = device->get_device_index();
    MSG_ASSERT(m_device_index > 0, PGMTCL_MODULE, k_source);
    if (!m_programmer->unified_custom_engine_init(*m_chain, m_device_index - 1, PGMALGO_ENGINE_SDM_UTIL)) return false;
    PGMALGO_DO_SDM_UTIL* engine = engine_of(m_programmer);
    if (engine != nullptr) engine->m_byte_switch = 0;
    return engine != nullptr;
}

bool PGMTCL_DEVICE_API_SDM::terminate()
{
    if (m_programmer) m_programmer->unified_custom_engine_terminate();
    return true;
}

bool PGMTCL_DEVICE_API_SDM::send_command(uint32_t code, const uint32_t* params, uint32_t n_params, uint32_t** response,
                                         uint32_t* n_response, uint32_t** command, uint32_t* n_command)
{
    if (response) *response = nullptr;
    if (n_response) *n_response = 0;
    if (command) *command = nullptr;
    if (n_command) *n_command = 0;
    MSG_ASSERT(n_params != 0xFFFFFFFFu, PGMTCL_MODULE, k_source);
    PGMALGO_DO_SDM_UTIL* engine = engine_of(m_programmer);
    if (engine == nullptr) return false;
    uint32_t* words = new uint32_t[size_t{n_params} + 1]();
    words[0] = PGMALGO_DO_SDM_UTIL::build_command_header(code, n_params, 0, 0);
    if (params != nullptr) std::copy(params, params + n_params, words + 1);
    const bool ok = engine->send_command(words, n_params + 1, response, n_response);
    if (command)
        *command = words;
    else
        delete[] words;
    if (n_command) *n_command = n_params + 1;
    return ok;
}

std::string PGMTCL_DEVICE_API_SDM::decode_command(uint32_t code, const uint32_t* words, uint32_t count)
{
    return PGMALGO_DO_SDM_UTIL::decode_command(code, words, count);
}

std::string PGMTCL_DEVICE_API_SDM::decode_response(const uint32_t* words, uint32_t count)
{
    return PGMALGO_DO_SDM_UTIL::decode_response(words, count);
}
