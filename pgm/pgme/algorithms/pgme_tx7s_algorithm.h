// The TX7S word-line CPLD algorithm (families 42 and 45). In JTAG mode the
// chain's devices go to the byte-code player in two passes (blank-check
// only devices first, then the others). In in-socket mode one device sits
// in a socket adapter: the algorithm drives the adapter's channels with
// one-letter pin commands, queued and sent in batches as one parameter
// read of the cable, and identifies, erases, blank-checks, programs,
// verifies and secures the device row by row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pgme_phase.h"
#include "pgmio_adapter_export.h"

struct PGME_ADAPTER_CONTEXT;

class PGME_TX7S_ALGORITHM : public PGME_JTAG_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    PGME_TX7S_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
    ~PGME_TX7S_ALGORITHM();

    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return n_operations(mask, qspi, nand, index);
    }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;

    // ---- The run (the device index is not used: one device in a socket).
    bool init(unsigned index = PGME_ALL_DEVICES) override;
    bool erase(unsigned index = PGME_ALL_DEVICES) override;
    bool program(unsigned index = PGME_ALL_DEVICES) override;
    bool verify(unsigned index = PGME_ALL_DEVICES) override;
    bool secure(unsigned index = PGME_ALL_DEVICES) override;
    bool read_back(bool verify_read);
    bool program_jtag_chain();

    // ---- Command queue and batches.
    bool queue_delay(uint32_t microseconds);
    bool set_channel(int channel, uint32_t level);
    bool set_channel(const char* pin, uint32_t level) { return set_channel(find_channel(pin), level); }
    bool clock_channel(int channel, uint32_t count);
    bool clock_channel(const char* pin, uint32_t count) { return clock_channel(find_channel(pin), count); }
    bool set_group_levels(uint32_t group, uint32_t levels);
    bool set_group_bits(uint32_t group, uint32_t bits);
    bool queue_sco_read();
    // Sends the queue; the answers of its "a" commands fill results (expected
    // 16: from the last to the first; otherwise in the interleaved order of
    // an 80-value row).
    bool flush_commands(int* results, int expected);
    int find_channel(const std::string& pin) const;
    size_t queued() const { return m_queue.size(); }

    // ---- Pins and set-up sequences.
    bool set_sdin(uint32_t value);
    bool set_rdin(uint32_t value);
    bool set_sk(uint32_t level);
    bool set_bem(uint32_t level) { return set_channel("BEM", level); }
    bool set_lpt(uint32_t level);
    bool clock_rck(uint32_t count) { return clock_channel("RCK", count); }
    bool set_option_t(uint32_t value, uint32_t selector);
    bool power_up();
    bool setup_channel_groups();
    bool set_levels(uint32_t mode, uint32_t pulse, uint32_t vcc, uint32_t vmarg, uint32_t vpd, uint32_t vpg);

    // ---- Device operations.
    bool identify_device();
    bool select_address(uint32_t address);
    bool read_row(int* values, int count);
    bool program_row(int count, const int* mask, int* data);
    bool erase_pulse(uint32_t terase_ms, uint32_t mode);
    void force_security_bit();
    uint32_t extract_row_value(const int* row, unsigned value_index) const;
    void decode_programming_parameters();

    const PGMIO_ADAPTER_MAPPING* adapter() const { return m_adapter; }
    uint32_t vpp() const { return m_vpp; }
    uint32_t tprogram() const { return m_tprogram; }
    uint32_t terase() const { return m_terase; }

private:
    struct COMMAND {
        char letter;
        std::vector<uint8_t> payload;
    };

    PGM_CHAIN_ELEMENT* first() const;
    int die() const;
    const PGMIO_PIN_BIT_MASK_LIST* pins(const PGMIO_PIN_BIT_MASK_LIST* list, const char* what) const;
    bool queue(char letter, std::vector<uint8_t> payload);
    bool queue_channel(char letter, uint32_t byte, int channel);
    bool drive_bus(const PGMIO_PIN_BIT_MASK_LIST* list, uint32_t value);
    std::vector<uint32_t> groups() const;
    bool step_bit(unsigned bit) const;
    bool adapter_levels(uint32_t vcc, uint32_t vmarg, uint32_t vpd, uint32_t vpg);
    void progress(unsigned percent);
    bool stopped() const { return m_programmer && m_programmer->get_user_stop(); }

    std::unique_ptr<PGME_ADAPTER_CONTEXT> m_context;
    std::vector<COMMAND> m_queue;
    PGMIO_ADAPTER_MAPPING* m_adapter = nullptr;  // not owned
    PGMIO_CHANNEL_PIN_PAIR_LIST m_pins;
    uint32_t m_vcc = 0, m_vpp = 0, m_tprogram = 0, m_terase = 0;
    uint32_t m_pulse_width = 0;
    uint32_t m_address = 0;
    unsigned m_last_percent = 0;
    std::vector<uint32_t> m_sid_read;  // silicon-ID values read, in group order
};
