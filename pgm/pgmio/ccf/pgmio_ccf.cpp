// Conversion job construction and the usage-report data collector.
#include "pgmio_ccf_export.h"

#include <cstring>

#include "core_messages.h"
#include "pgmio_support.h"

PGMIO_CCF::PGMIO_CCF(PGMIO_FILE_OPTIONS* options) : m_file_options(options) {}

PGMIO_CCF::~PGMIO_CCF() = default;

PGMIO_FILE_OPTIONS* PGMIO_CCF::options() const
{
    if (m_file_options == nullptr) {
        pgmio_internal_error("m_file_options != NULL", "pgm/h/pgmio_ccf_export", __LINE__);
    }
    return m_file_options;
}

// ---------------------------------------------------------------------------
// PGMIO_FEEDLINE_DATA
// ---------------------------------------------------------------------------
const char* const PGMIO_FEEDLINE_DATA::S_NONE_STR = "None";

namespace {

// Copies at most 31 characters and a NUL; null or empty gives "None".
void copy_name(char (&target)[32], const char* name)
{
    if (name == nullptr || name[0] == '\0') name = PGMIO_FEEDLINE_DATA::S_NONE_STR;
    std::memset(target, 0, sizeof target);
    std::strncpy(target, name, sizeof target - 1);
}

}  // namespace

PGMIO_FEEDLINE_DATA::DEVICE_DATA::DEVICE_DATA(const char* name, bool f0, bool f1, bool f2, bool f3, bool f4, bool f5,
                                              bool f6, bool f7)
    : m_name{}, m_flags(0)
{
    copy_name(m_name, name);
    const bool flags[8] = {f0, f1, f2, f3, f4, f5, f6, f7};
    for (unsigned i = 0; i < 8; ++i) {
        if (flags[i]) m_flags = static_cast<uint8_t>(m_flags | (1u << i));
    }
}

PGMIO_FEEDLINE_DATA::PGMIO_FEEDLINE_DATA() : m_device_data(new std::deque<DEVICE_DATA*>()) {}

PGMIO_FEEDLINE_DATA::PGMIO_FEEDLINE_DATA(const PGMIO_FEEDLINE_DATA&) : m_device_data(new std::deque<DEVICE_DATA*>()) {}

PGMIO_FEEDLINE_DATA::~PGMIO_FEEDLINE_DATA()
{
    for (DEVICE_DATA* record : *m_device_data) delete record;
    delete m_device_data;
    m_device_data = nullptr;
}

PGMIO_FEEDLINE_DATA& PGMIO_FEEDLINE_DATA::get_instance()
{
    static PGMIO_FEEDLINE_DATA instance;
    return instance;
}

void PGMIO_FEEDLINE_DATA::set_cfg_device_name(const char* name)
{
    copy_name(m_cfg_device_name, name);
}

void PGMIO_FEEDLINE_DATA::set_config_scheme(PGMIO_CONFIG_SCHEME scheme)
{
    m_config_scheme = (scheme >= PGMIO_CONFIG_PS && scheme < PGMIO_CONFIG_ILLEGAL) ? scheme : PGMIO_CONFIG_ILLEGAL;
}
