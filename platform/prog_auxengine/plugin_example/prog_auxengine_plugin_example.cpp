// The example key-provisioning plug-in. It stands where a plug-in talking to
// a provisioning service would: it reads the configuration it needs, asks
// the device for its identity and a challenge, and pushes back a wrapped key
// made from them, logging each step. It never logs configuration values
// beyond the service address, since they carry key material and pass phrases.
#include <string>
#include <vector>

#include "jtag_sdm_mailbox.h"
#include "pgmbkp_plugin.h"

namespace {

// Sends one command packet; the reply words (after a successful header)
// into data. False when the context or the device refuses.
bool exchange(BrenmorContext& context, uint32_t code, std::vector<unsigned>& data)
{
    const unsigned request[] = {sdm_mailbox_header(code, 0)};
    unsigned* reply = nullptr;
    unsigned n_reply = 0;
    if (context.send_message(BKP_COMMAND_SEND_PACKET, request, 1, &reply, n_reply) != BKP_STATUS_SUCCESS ||
        reply == nullptr || n_reply == 0)
        return false;
    if (sdm_mailbox_code(reply[0]) != SDM_ERR_OK || sdm_mailbox_length(reply[0]) != n_reply - 1) return false;
    data.assign(reply + 1, reply + n_reply);
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) Status_t bkp_provision(BrenmorContext& context)
{
    context.log(BKP_LOG_DEBUG, "example plug-in started");
    static const char* const required[] = {"bkp_cfg_id",        "bkp_ip",          "bkp_port", "bkp_tls_ca_cert",
                                           "bkp_tls_prog_cert", "bkp_tls_prog_key"};
    for (const char* key : required) {
        if (context.get_config(key).empty()) {
            context.log(BKP_LOG_ERROR, std::string("missing setting ") + key);
            return BKP_STATUS_FAILURE;
        }
    }
    if (context.get_config("bkp_proxy_address").empty())
        context.log(BKP_LOG_WARNING, "no proxy set, connecting directly");
    context.log(BKP_LOG_INFO,
                "provisioning service " + context.get_config("bkp_ip") + ":" + context.get_config("bkp_port"));

    const unsigned commands = context.get_supported_commands();
    const unsigned needed = (1u << BKP_COMMAND_SEND_PACKET) | (1u << BKP_COMMAND_PUSH_WRAPPED_KEY);
    if ((commands & needed) != needed) {
        context.log(BKP_LOG_ERROR, "the context does not offer packets and key pushes");
        return BKP_STATUS_FAILURE;
    }

    std::vector<unsigned> identity;
    std::vector<unsigned> challenge;
    if (!exchange(context, SDM_CMD_GET_DEVICE_IDENTITY, identity) || identity.empty() ||
        !exchange(context, SDM_CMD_GET_CHALLENGE, challenge) || challenge.empty()) {
        context.log(BKP_LOG_ERROR, "the device did not answer the identity and challenge requests");
        return BKP_STATUS_FAILURE;
    }

    // The "wrapped key": identity words mixed with the challenge, a stand-in
    // for what the service would send back.
    std::vector<unsigned> wrapped;
    for (size_t i = 0; i < identity.size(); ++i) wrapped.push_back(identity[i] ^ challenge[i % challenge.size()]);
    unsigned* reply = nullptr;
    unsigned n_reply = 0;
    if (context.send_message(BKP_COMMAND_PUSH_WRAPPED_KEY, wrapped.data(), static_cast<unsigned>(wrapped.size()),
                             &reply, n_reply) != BKP_STATUS_SUCCESS) {
        context.log(BKP_LOG_ERROR, "the wrapped key was not accepted");
        return BKP_STATUS_FAILURE;
    }
    context.log(BKP_LOG_INFO, "wrapped key pushed");
    return BKP_STATUS_SUCCESS;
}
