// The KRD1 configuration PROM algorithm (family 25): the one-time-
// programmable serial PROM in a socket adapter of the download cable. The
// device is not on a JTAG chain; the algorithm drives the programming unit
// through one-letter parameters of the JTAG-server chain (supply levels and
// pulse phases, silicon-ID words, group reads and group programming). One
// device is served: the chain's KRD1 element.
//
// engage first probes the socket for a KRD2 (create_probe_chain and the
// KRD2 algorithm's init); a KRD1 file is refused for a KRD2. Then: the
// hardware request (adapter preparation), the silicon ID, and examine,
// blank check, program and verify. Erase always fails: the device cannot
// be erased. The programming parameters in use are those of the silicon-ID
// candidate that matched; every failure path puts the saved ones back and
// releases the socket.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pgme_phase.h"

class PGMIO_PCF_FILE_INFO;
class PGMIO_PCF_MAPPED_DATA;
class PGMIO_PCF_MAPPED_COLUMN;
class PGMIO_PCF_PARAMETERS;

class PGME_KRD1_ALGORITHM : public PGME_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    PGME_KRD1_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);

    // ---- The phase interface of engage.
    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return n_operations(mask, qspi, nand, index);
    }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;

    // ---- The steps.
    bool init(unsigned index) override;
    bool request_hardware() override;
    bool read_silicon_id(unsigned index) override;
    bool read_usercode(unsigned) override { return false; }
    bool erase(unsigned index) override;
    bool exam(unsigned index) override;
    bool blank_check(unsigned index) override;
    bool program(unsigned index) override;
    bool verify(unsigned index) override;
    bool secure(unsigned) override { return false; }
    bool startup_check(unsigned) override { return false; }
    bool end(unsigned index) override;
    bool set_active_device(unsigned index, unsigned op_mask) override;

    // True when the words read match a silicon-ID candidate of the current
    // record; the candidate's parameters become the ones in use.
    bool check_silicon_id(const std::vector<uint32_t>& words);
    // Reads every group with data into its read-back words at a phase.
    bool read_back(unsigned phase, uint32_t pulse);
    // Words of the groups with data whose read-back differs from the
    // expected data within the read mask (or the data mask); 0 when neither
    // side shows a programmed bit.
    unsigned count_differing_words(bool use_read_mask);
    // Sets or clears the fixed security bits in the expected or read-back data.
    void patch_security_bits(bool in_expected);
    bool mask_status_bit();
    void restore_status_bit();
    // The KRD2 element of the socket probe (second record, no file).
    std::unique_ptr<PGM_CHAIN_ELEMENT> create_probe_element();
    // 1 when a KRD2 sits in the socket (the probe's init succeeds).
    unsigned probe_krd2();

    // The programming parameters in use and the saved ones.
    const PGMIO_PCF_PARAMETERS* parameters() const { return m_parameters; }
    const PGMIO_PCF_PARAMETERS* saved_parameters() const { return m_saved; }
    const PGME_ALG_OP_MASK& flags() const { return m_flags; }

private:
    PGMIO_PCF_FILE_INFO* record(uint32_t index) const;
    PGMIO_PCF_MAPPED_DATA* entry(uint32_t index) const;
    PGMIO_PCF_MAPPED_DATA* current_entry() const;
    // The groups of the current record (null entries: groups without data).
    std::vector<PGMIO_PCF_MAPPED_COLUMN*> groups() const;
    bool set(const char* name, uint32_t value);
    bool set_words(const char* name, const std::vector<uint32_t>& words);
    bool get(const char* name, uint32_t& value);
    bool phase_levels(unsigned phase, uint32_t pulse);
    bool stopped() const { return m_programmer && m_programmer->get_user_stop(); }
    void progress(unsigned i, unsigned n);
    // The device's mapped records and parameters are there; else a message.
    bool records_loaded();
    // The failure path: saved parameters back and the socket released.
    bool fail();
    void release();

    PGM_CHAIN_ELEMENT* m_element = nullptr;
    PGME_ALG_OP_MASK m_flags;
    const PGMIO_PCF_PARAMETERS* m_parameters = nullptr;
    const PGMIO_PCF_PARAMETERS* m_saved = nullptr;
    bool m_holding = false;        // the chain lock of request_hardware is held
    bool m_status_masked = false;  // mask_status_bit changed the data
};
