// Design-security key programming over JTAG: writes the key of an
// encryption-key image (.ekp) into FPGAs, one device at a time: a volatile
// key (battery-backed register) or a non-volatile key (fuses), optionally
// the exclusive-secure lock and, for one family group, the tamper-protection
// fuse. Before writing it reads the device's key state and reports it;
// states that forbid a new key stop the run. Six sequences (variants 0 to 5)
// serve the families. The key bits go from the image straight into the scan
// and are never traced, shown or copied.
#pragma once

#include <cstdint>
#include <vector>

#include "pgme_phase.h"

class PGME_JTAG_EKP_ALGORITHM : public PGME_JTAG_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    PGME_JTAG_EKP_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
    ~PGME_JTAG_EKP_ALGORITHM();

    // ---- The phase interface of engage: PROGRAM answers the number of
    // devices programmed, END and UNLOCK 0/1.
    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return n_operations(mask, qspi, nand, index);
    }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;

    // ---- The steps.
    bool set_active_device(unsigned index, unsigned op_mask) override;
    void reset_active_devices() override { set_active_device(PGME_ALL_DEVICES, 0); }
    bool init(unsigned index) override;
    bool program(unsigned index) override { return program_devices(index) != 0; }
    // Every selected device in chain order; the number programmed, 0 when one failed.
    unsigned program_devices(unsigned index);
    bool end(unsigned index) override;
    // Reads the key status register (after the entry instruction and its
    // wait when after_entry) into status() and key_state().
    bool read_key_status(bool after_entry, uint32_t ignore_mask, int64_t expected);
    void decode_key_state(uint32_t word);

    int variant() const { return m_variant; }
    uint32_t status() const { return m_status; }
    unsigned key_state() const { return m_key_state; }
    bool is_volatile() const { return m_volatile; }

private:
    PJI_OPEN* handle();
    bool load(unsigned slot, unsigned mode = 1);
    bool wait_us(uint32_t us);
    bool idle(uint32_t clocks);
    bool pins(uint32_t value);
    bool shift(uint32_t n_bits, const uint8_t* data);
    bool zero_bit();
    bool report_state(bool tck_alone);
    bool set_tck();
    bool sequence_a();  // variants 0 to 4
    bool sequence_b();  // variant 5
    bool lock_requested() const;
    // Fails with a message when a slot the run needs has no code of the
    // device's instruction length (or a register slot only BYPASS).
    bool check_instructions();

    PGM_CHAIN_ELEMENT* m_element = nullptr;
    std::vector<int> m_claims;
    int m_variant = -1;
    bool m_volatile = true;
    uint32_t m_idle_clocks = 1024;
    uint32_t m_n_verify_bits = 4;
    uint32_t m_status = 0x200000;
    unsigned m_key_state = 23;
    bool m_tamper = false;
    bool m_prefix = false;
    bool m_tck_set = false;
};
