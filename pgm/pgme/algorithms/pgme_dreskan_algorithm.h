// The older DRESKAN PROM algorithm (family 69), used instead of
// PGME_BRV_DRESKAN_ALGORITHM when the setting PGME_REVERT_DRESKAN_ALGO is
// on. It serves the plain PROMs only, speaks the same PROM command set and
// runs the same array operations, but reaches the devices through the
// engine's chain object and one open per device. engage calls init, erase,
// blank check, program, examine and verify, and end in its closing sequence.
#pragma once

#include <cstdint>
#include <vector>

#include "pgme_phase.h"

class PGME_DRESKAN_ALGORITHM : public PGME_JTAG_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    using OPENS = std::vector<PJI_OPEN*>;

    PGME_DRESKAN_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);

    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return n_operations(mask, qspi, nand, index);
    }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;

    // ---- The steps; the counted ones answer the operation count of their
    // mask, 0 on failure.
    bool init(unsigned index) override;
    bool read_silicon_id(unsigned index) override { return silicon_id_count(index) != 0; }
    unsigned silicon_id_count(unsigned index);
    bool erase(unsigned index) override;
    bool program(unsigned index) override { return program_count(index) != 0; }
    unsigned program_count(unsigned index);
    bool blank_check(unsigned index) override { return read_pass(index, PGM_OP_BLANK_CHECK) != 0; }
    bool verify(unsigned index) override { return read_pass(index, PGM_OP_VERIFY) != 0; }
    bool exam(unsigned index) override { return read_pass(index, PGM_OP_EXAMINE) != 0; }
    bool end(unsigned index) override;
    bool read_usercode(unsigned) override { return false; }
    bool secure(unsigned) override { return false; }
    bool startup_check(unsigned) override { return false; }
    bool set_active_device(unsigned index, unsigned op_mask) override
    {
        return shared_set_active_device(index, op_mask);
    }
    void reset_active_devices() override { shared_reset_active_devices(); }

    // ---- Command primitives over the opens of the active devices.
    bool collect_active_opens(OPENS& opens, uint32_t* max_bits);
    bool set_isc_mode(const OPENS& opens, unsigned mode);
    bool shift_address(uint32_t word_address, const OPENS& opens);
    bool poll_status(uint32_t wait_us, const OPENS& opens, bool after_erase);
    bool exit_isc(const OPENS& opens);
    bool program_words(uint32_t start, const OPENS& opens, bool paced);
    // Drops position (not -1) and every active device without op.
    bool deactivate_device(unsigned position, unsigned op);

    uint16_t siid(unsigned k) const { return k < m_siids.size() ? m_siids[k] : 0; }
    bool programmed() const { return m_programmed; }

private:
    PGM_CHAIN_ELEMENT* element(unsigned k) const { return (*m_device_chain)[k]; }
    unsigned n_elements() const { return static_cast<unsigned>(m_device_chain->size()); }
    bool active(unsigned k) const { return is_element_active(element(k)); }
    bool stopped() const { return m_programmer && m_programmer->get_user_stop(); }
    bool ir(unsigned slot, unsigned mode);
    // values[k] (n bits) into every active device k, with the captures when tdo.
    bool shift_all(unsigned n_bits, const std::vector<uint32_t>& values, std::vector<PGM_BIT_ARRAY>* tdo,
                   const OPENS& opens, unsigned idle);
    bool read_chunk(const OPENS& opens, std::vector<std::vector<uint8_t>>& words);
    // Releases the lock of the first open; on failure also closes every device.
    bool finish(bool ok);
    unsigned read_pass(unsigned index, unsigned op);
    bool select_chunk(unsigned index, unsigned op, uint32_t offset, uint32_t words, std::vector<uint8_t>& done,
                      bool& setup);

    PGME_JTAG_CHAIN* m_chain;
    unsigned m_read_instruction = 15;
    bool m_programmed = false;
    std::vector<uint16_t> m_siids;
    unsigned m_current_instruction = 0;
    PJI_OPEN* m_locked = nullptr;  // the open locked for the operation in progress
};
