// The mailbox of a simulated secure-device-manager FPGA: command codes and
// the packet header form (see jtag_sdm_mailbox.def).
#pragma once

#include <cstdint>

enum SDM_MAILBOX_CMD : uint32_t {
#define SDM_MAILBOX_COMMAND(name, code, text) SDM_CMD_##name = code,
#include "jtag_sdm_mailbox.def"
};

// Error codes of a reply header.
enum SDM_MAILBOX_ERROR : uint32_t {
    SDM_ERR_OK = 0,
    SDM_ERR_BAD_ARGUMENT = 0x3FD,
    SDM_ERR_NOT_ALLOWED = 0x3FE,
    SDM_ERR_UNKNOWN_COMMAND = 0x3FF,
};

constexpr uint32_t sdm_mailbox_header(uint32_t code, uint32_t n_words, uint32_t client = 0)
{
    return (code & 0x7FFu) | ((n_words & 0x7FFu) << 12) | ((client & 0xFu) << 24);
}
constexpr uint32_t sdm_mailbox_code(uint32_t header)
{
    return header & 0x7FFu;
}
constexpr uint32_t sdm_mailbox_length(uint32_t header)
{
    return (header >> 12) & 0x7FFu;
}

// The name of a command ("" for codes not in the list).
inline const char* sdm_mailbox_command_name(uint32_t code)
{
    switch (code) {
#define SDM_MAILBOX_COMMAND(name, code, text) \
    case code:                                \
        return #name;
#include "jtag_sdm_mailbox.def"
    }
    return "";
}
