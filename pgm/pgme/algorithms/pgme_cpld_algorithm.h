// The KRD2 configuration-device algorithm (family 26): in-system
// programming over JTAG of every KRD2 of the chain at once. The device
// array is 26496 words of 64 bits behind a 15-bit word address; the older
// silicon ("A9800") needs the address again before every block of reads,
// the newer ("A9801") counts through the whole array.
//
// engage calls init (also the KRD2 probe of the KRD1 socket path), erase,
// exam, blank_check, program, verify and end; each works on all active
// devices in lock-step. end writes the done word (bit 30 of word 0 cleared)
// only after a program that no verify undid.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pgme_phase.h"

class PGME_CPLD_ALGORITHM : public PGME_JTAG_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    static constexpr unsigned N_WORDS = 26496;      // 64-bit words of the array
    static constexpr unsigned BLOCK_WORDS = 128;    // words per read block (1024 bytes)
    static constexpr unsigned ARRAY_BYTES = N_WORDS * 8;
    static constexpr unsigned DONE_BIT = 30;        // of word 0: 0 once the device is marked programmed

    PGME_CPLD_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id, bool quiet);

    // ---- The phase interface of engage.
    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return n_operations(mask, qspi, nand, index);
    }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;

    // ---- The steps (index: a chain position or PGME_ALL_DEVICES). The
    // count forms return the devices served, 0 on failure.
    bool init(unsigned index) override;
    bool read_silicon_id(unsigned index) override { return silicon_id_count(index) != 0; }
    unsigned silicon_id_count(unsigned index);
    bool read_usercode(unsigned) override { return false; }
    bool erase(unsigned index) override;
    bool exam(unsigned index) override { return exam_count(index) != 0; }
    unsigned exam_count(unsigned index);
    bool blank_check(unsigned index) override { return blank_check_count(index) != 0; }
    unsigned blank_check_count(unsigned index);
    bool program(unsigned index) override { return program_count(index) != 0; }
    unsigned program_count(unsigned index);
    bool verify(unsigned index) override { return verify_count(index) != 0; }
    unsigned verify_count(unsigned index);
    bool secure(unsigned) override { return false; }
    bool startup_check(unsigned) override { return false; }
    bool end(unsigned index) override;
    bool set_active_device(unsigned index, unsigned op_mask) override
    {
        return shared_set_active_device(index, op_mask);
    }
    void reset_active_devices() override { shared_reset_active_devices(); }

    bool rev_c() const { return m_rev_c; }
    bool programmed() const { return m_programmed; }

private:
    // Receives one block: the first word, the word count and the block's
    // bytes per chain position (null for inactive ones); false ends the read.
    using BLOCK_SINK = std::function<bool(unsigned first, unsigned words, uint8_t* const* blocks)>;

    PGM_CHAIN_ELEMENT* element(size_t i) const { return (*m_device_chain)[i]; }
    bool active(size_t i) const { return is_element_active(element(i)); }
    bool stopped() const { return m_programmer && m_programmer->get_user_stop(); }
    // Selects, then fills opens with the locked handles of the active devices.
    bool select_and_lock(unsigned index, unsigned op_mask, std::vector<PJI_OPEN*>& opens);
    // Unlocks the first handle; with ok false also closes every device.
    bool finish(bool ok, const std::vector<PJI_OPEN*>& opens);
    bool load(unsigned instruction) { return load_ir(static_cast<PGM_INSTR_NAME>(instruction), 1, nullptr); }
    // Sizes every element's scratch array: bits when active, 1 otherwise.
    std::vector<PGM_BIT_ARRAY*> scratch(unsigned bits);
    bool poll_status(uint64_t budget_us, const std::vector<PJI_OPEN*>& opens);
    bool load_address(unsigned word, const std::vector<PJI_OPEN*>& opens);
    bool read_array(const std::vector<PJI_OPEN*>& opens, const BLOCK_SINK& sink);
    // The active devices' images must cover the array; false (posted) if not.
    bool images_cover_array();
    // Writes word 0 of every active device's image (done bit cleared when
    // mark_done): instruction 8, the data, instruction 12.
    bool write_first_word(const std::vector<PJI_OPEN*>& opens, bool mark_done);
    void progress(unsigned done, unsigned total, unsigned& last);

    PGME_JTAG_CHAIN* m_chain;
    bool m_programmed = false;
    bool m_rev_c = false;
};
