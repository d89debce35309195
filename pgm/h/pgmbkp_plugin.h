// The key-provisioning plug-in interface: the options record of a
// provisioning run and the context through which a plug-in talks to the
// programmer (configuration values, log lines, packets to the device and the
// wrapped key it pushes back).
//
// A plug-in is a shared library that exports, unmangled, the function
// "bkp_provision" (BKP_PROVISION_FUNC): it is called with the context and
// returns BKP_STATUS_SUCCESS when the provisioning succeeded. Reply buffers
// handed out by send_message belong to the context and stay valid until its
// next send_message call or its destruction.
#pragma once

#include <string>

enum Status_t : int {
    BKP_STATUS_SUCCESS = 0,
    BKP_STATUS_FAILURE = 1,
};

enum LogLevel_t : int {
    BKP_LOG_DEBUG = 0,
    BKP_LOG_INFO = 1,
    BKP_LOG_WARNING = 2,
    BKP_LOG_ERROR = 3,
};

// Commands of send_message (bit n of get_supported_commands is command n).
enum : unsigned {
    BKP_COMMAND_SEND_PACKET = 0,
    BKP_COMMAND_PUSH_WRAPPED_KEY = 1,
};

// The callback interface a plug-in receives.
class BrenmorContext {
public:
    virtual ~BrenmorContext() = default;
    virtual void log(LogLevel_t level, const std::string& text) = 0;
    virtual Status_t send_message(unsigned command, const unsigned* words, unsigned n_words, unsigned** reply,
                                  unsigned& n_reply) = 0;
    virtual std::string get_config(std::string key) = 0;
    virtual unsigned get_supported_commands() = 0;
};

// The settings of one provisioning run; copied member by member.
struct PGMBKP_OPTIONS {
    std::string m_bkp_cfg_id;
    std::string m_bkp_plugin;
    std::string m_bkp_ip;
    std::string m_bkp_port;
    std::string m_bkp_tls_ca_cert;
    std::string m_bkp_tls_prog_cert;
    std::string m_bkp_tls_prog_key;
    std::string m_bkp_tls_prog_key_pass;
    std::string m_bkp_proxy_address;
    std::string m_bkp_proxy_user;
    std::string m_bkp_proxy_password;
};

// The configuration keys a context answers, with the member each one reads
// ("bkp_plugin" is not among them: a plug-in is not told its own path).
struct PGMBKP_CONFIG_KEY {
    const char* key;
    std::string PGMBKP_OPTIONS::*member;
};
inline constexpr PGMBKP_CONFIG_KEY PGMBKP_CONFIG_KEYS[] = {
    {"bkp_cfg_id", &PGMBKP_OPTIONS::m_bkp_cfg_id},
    {"bkp_ip", &PGMBKP_OPTIONS::m_bkp_ip},
    {"bkp_port", &PGMBKP_OPTIONS::m_bkp_port},
    {"bkp_tls_ca_cert", &PGMBKP_OPTIONS::m_bkp_tls_ca_cert},
    {"bkp_tls_prog_cert", &PGMBKP_OPTIONS::m_bkp_tls_prog_cert},
    {"bkp_tls_prog_key", &PGMBKP_OPTIONS::m_bkp_tls_prog_key},
    {"bkp_tls_prog_key_pass", &PGMBKP_OPTIONS::m_bkp_tls_prog_key_pass},
    {"bkp_proxy_address", &PGMBKP_OPTIONS::m_bkp_proxy_address},
    {"bkp_proxy_user", &PGMBKP_OPTIONS::m_bkp_proxy_user},
    {"bkp_proxy_password", &PGMBKP_OPTIONS::m_bkp_proxy_password},
};

// The value of a configuration key (exact, case-sensitive); "" for any other.
inline std::string pgmbkp_config_value(const PGMBKP_OPTIONS& options, const std::string& key)
{
    for (const PGMBKP_CONFIG_KEY& entry : PGMBKP_CONFIG_KEYS)
        if (key == entry.key) return options.*entry.member;
    return {};
}

using BKP_PROVISION_FUNC = Status_t (*)(BrenmorContext&);
