/*
 * Plays the device side for a provisioning plug-in. Packets given to send_message are recorded and
 * answered with fixed data by canned_reply, while wrapped keys are only stored. Settings come from
 * the options passed at construction, and log lines are both kept and output, so a caller can
 * inspect afterwards what a plug-in did.
 */
#include "prog_auxengine.h"

#include <cstdio>

#include "core_messages.h"
#include "jtag_sdm_mailbox.h"

PGMBKP_SIMULATOR::PGMBKP_SIMULATOR(const PGMBKP_OPTIONS& options) : m_options(options) {}

PGMBKP_SIMULATOR::~PGMBKP_SIMULATOR() = default;

void PGMBKP_SIMULATOR::log(LogLevel_t level, const std::string& text)
{
    static const char* const prefixes[] = {nullptr, "Info", "Warning", "Error"};
    // Also keeps level a valid index into prefixes; a line with a level outside the range is
    // neither stored nor printed.
    if (level < BKP_LOG_DEBUG || level > BKP_LOG_ERROR) return;
    m_log.emplace_back(level, text);
    if (level == BKP_LOG_DEBUG)
        msg_local_vdebug("PGMBKP", 2, "BKP PLUGIN: %s", text.c_str());
    else
        std::printf("%s: BKP PLUGIN: %s\n", prefixes[level], text.c_str());
}

std::vector<unsigned> PGMBKP_SIMULATOR::canned_reply(const unsigned* words, unsigned n_words)
{
    if (n_words == 0 || words == nullptr) return {sdm_mailbox_header(SDM_ERR_BAD_ARGUMENT, 0)};
    // Bits 24 to 27 of the request header are echoed in the reply header, also for an unknown
    // command.
    const uint32_t client = (words[0] >> 24) & 0xF;
    std::vector<unsigned> data;
    switch (sdm_mailbox_code(words[0])) {
        case SDM_CMD_NOOP:
            break;
        case SDM_CMD_GET_IDCODE:
            data = {0x0BA5E0DDu};
            break;
        case SDM_CMD_GET_CHIPID:
            data = {0x5151A001u, 0x00C0FFEEu};
            break;
        case SDM_CMD_GET_DEVICE_IDENTITY:
            // A fixed 32-byte identity, as a device with no keys provisioned yet.
            for (unsigned i = 0; i < 8; ++i) data.push_back(0x1D000000u + i);
            break;
        case SDM_CMD_GET_CHALLENGE:
            for (unsigned i = 0; i < 4; ++i) data.push_back(0xC4A11000u + i);
            break;
        default:
            return {sdm_mailbox_header(SDM_ERR_UNKNOWN_COMMAND, 0, client)};
    }
    std::vector<unsigned> reply{sdm_mailbox_header(SDM_ERR_OK, static_cast<uint32_t>(data.size()), client)};
    reply.insert(reply.end(), data.begin(), data.end());
    return reply;
}

Status_t PGMBKP_SIMULATOR::send_message(unsigned command, const unsigned* words, unsigned n_words, unsigned** reply,
                                        unsigned& n_reply)
{
    // Cleared first, so a key push or a refused command does not leave the caller with the pointer
    // and count of an earlier reply.
    if (reply) *reply = nullptr;
    n_reply = 0;
    switch (command) {
        case BKP_COMMAND_SEND_PACKET:
            m_packets.emplace_back(words, words + (words ? n_words : 0));
            m_reply = canned_reply(words, n_words);
            // Points into m_reply, so the caller must not free it and may use it only until the
            // next packet replaces the vector. A mailbox error in the header still returns success
            // here.
            if (reply) *reply = m_reply.data();
            n_reply = static_cast<unsigned>(m_reply.size());
            return reply ? BKP_STATUS_SUCCESS : BKP_STATUS_FAILURE;
        case BKP_COMMAND_PUSH_WRAPPED_KEY:
            if (words == nullptr || n_words == 0) return BKP_STATUS_FAILURE;
            m_pushed_keys.emplace_back(words, words + n_words);
            return BKP_STATUS_SUCCESS;
        default:
            return BKP_STATUS_FAILURE;
    }
}

std::string PGMBKP_SIMULATOR::get_config(std::string key)
{
    return pgmbkp_config_value(m_options, key);
}

unsigned PGMBKP_SIMULATOR::get_supported_commands()
{
    return (1u << BKP_COMMAND_SEND_PACKET) | (1u << BKP_COMMAND_PUSH_WRAPPED_KEY);
}
