// prog_auxengine: the auxiliary engine's key-provisioning simulator. A
// context that serves a key-provisioning plug-in without hardware: it answers
// configuration keys from its options, device packets with canned replies
// (jtag_sdm_mailbox.def), and records the wrapped keys pushed to it and the
// plug-in's log lines. Information, warnings and errors are also printed to
// standard output ("Info: BKP PLUGIN: ..." and so on); debug lines only when
// the message library's debug channel is on.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pgmbkp_plugin.h"

class PGMBKP_SIMULATOR : public BrenmorContext {
public:
    explicit PGMBKP_SIMULATOR(const PGMBKP_OPTIONS& options);
    ~PGMBKP_SIMULATOR() override;

    void log(LogLevel_t level, const std::string& text) override;
    Status_t send_message(unsigned command, const unsigned* words, unsigned n_words, unsigned** reply,
                          unsigned& n_reply) override;
    std::string get_config(std::string key) override;
    unsigned get_supported_commands() override;

    // What the plug-in did.
    const std::vector<std::vector<unsigned>>& pushed_keys() const { return m_pushed_keys; }
    const std::vector<std::pair<LogLevel_t, std::string>>& log_lines() const { return m_log; }
    const std::vector<std::vector<unsigned>>& packets() const { return m_packets; }

    // The canned reply to a device packet (header word, then data words).
    static std::vector<unsigned> canned_reply(const unsigned* words, unsigned n_words);

private:
    PGMBKP_OPTIONS m_options;
    std::vector<unsigned> m_reply;
    std::vector<std::vector<unsigned>> m_pushed_keys;
    std::vector<std::vector<unsigned>> m_packets;
    std::vector<std::pair<LogLevel_t, std::string>> m_log;
};
