// PGME_BKP_ENGINE: the context that a key-provisioning plug-in receives. It
// answers the plug-in's configuration questions from the run's options,
// turns its log lines into messages, passes its packets to the device
// through a custom object of the algorithm engine and stores the wrapped key
// the plug-in pushes back (in a file, or in the device's flash when the
// settings ask for it).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jtag_link.h"
#include "pgmbkp_plugin.h"
#include "pgmio_chain_element_export.h"

class PGMALGO;
class PGME_UNIFIED_CUSTOM_ALGORITHM;

class PGME_BKP_ENGINE : public BrenmorContext {
public:
    // The chain must not be null and must outlive the context.
    PGME_BKP_ENGINE(std::vector<PGM_CHAIN_ELEMENT*>* device_chain, PJI_CHAIN* chain_id);
    // Ends the run and wipes the pass phrase and the proxy password.
    ~PGME_BKP_ENGINE() override;
    PGME_BKP_ENGINE(const PGME_BKP_ENGINE&) = delete;
    PGME_BKP_ENGINE& operator=(const PGME_BKP_ENGINE&) = delete;

    // Starts a provisioning run for the device at index: true with a started
    // engine (or, when no engine elements can be made, without one); false
    // when the engine does not start.
    bool init(PGMBKP_OPTIONS options, unsigned device_index);
    // Stops and deletes the engine; always true.
    bool end(unsigned unused = 0);

    bool do_send_packet(const unsigned* words, unsigned n_words, unsigned** reply, unsigned& n_reply);
    bool do_push_wrapped_key(const unsigned* words, unsigned n_words, unsigned** reply, unsigned& n_reply);

    void log(LogLevel_t level, const std::string& text) override;
    Status_t send_message(unsigned command, const unsigned* words, unsigned n_words, unsigned** reply,
                          unsigned& n_reply) override;
    std::string get_config(std::string key) override;
    unsigned get_supported_commands() override;

    PGMALGO* get_engine() const { return m_engine.get(); }
    unsigned get_device_index() const { return m_device_index; }

private:
    void wipe_secrets();

    PJI_CHAIN* m_chain_id;                            // not owned
    std::vector<PGM_CHAIN_ELEMENT*>* m_device_chain;  // not owned
    unsigned m_device_index = static_cast<unsigned>(-1);
    std::unique_ptr<PGME_UNIFIED_CUSTOM_ALGORITHM> m_custom;
    std::unique_ptr<PGMALGO> m_engine;
    PGMBKP_OPTIONS m_options;
};
