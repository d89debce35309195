// The TEVII flash CPLD algorithm (families 68 and 47): every such device of
// the chain in lock-step over JTAG in-system programming. Each device holds
// a configuration flash (CFM, one block) and a user flash (UFM, two
// sectors) of 16-bit words; image words are shifted bit 15 first.
//
// init opens the devices, refuses configuration-device controllers that
// answer like a CPLD, applies the I/O and clamp set-up, enters programming
// mode and checks the JTAG and silicon IDs; erase, examine, blank-check,
// program, verify (standard, high- or low-margin read) and secure follow;
// end writes the done bit after a program and leaves programming mode.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "pgme_phase.h"
#include "pgmio_pcf_info_export.h"

class PGME_TEVII_ALGORITHM : public PGME_JTAG_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    PGME_TEVII_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id, bool quiet);

    // ---- The phase interface of engage.
    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return n_operations(mask, qspi, nand, index);
    }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;

    // ---- Selection: block 0 the CFM, 1 and 2 the UFM sectors, anything
    // else every block; devices whose CFM holds exactly words_done words
    // drop out (boundary hit). True when a device larger than words_done is
    // active.
    bool select(unsigned block, uint32_t words_done, unsigned index, unsigned operations);
    bool set_active_device(unsigned index, unsigned op_mask) override { return select(5, 0, index, op_mask); }
    void reset_active_devices() override { select(5, 0, PGME_ALL_DEVICES, 0xFFFFFFFFu); }
    // Kind 0 the CFM start, 1 and 2 the UFM sectors, 3 the silicon ID, 4
    // past it; address -1 takes the kind's address.
    bool load_address(unsigned kind, PJI_OPEN* const* handles, unsigned index, int64_t address);

    // ---- The steps (the counted ones return the devices served, 0 on failure).
    bool init(unsigned index) override;
    unsigned read_silicon_ids(unsigned index);
    bool read_silicon_id(unsigned index) override { return read_silicon_ids(index) != 0; }
    unsigned detect_krd_controller();
    bool erase(unsigned index) override;
    unsigned blank_check_count(unsigned index);
    unsigned program_count(unsigned index);
    unsigned verify_count(unsigned index, unsigned verify_type);
    unsigned exam_count(unsigned index);
    unsigned secure_count(unsigned index);
    bool end(unsigned index) override;
    void leave_programming_mode(unsigned index);
    // The slot forms of the counted steps; the user code and start-up check
    // have no work here.
    bool blank_check(unsigned index) override { return blank_check_count(index) != 0; }
    bool program(unsigned index) override { return program_count(index) != 0; }
    bool verify(unsigned index) override { return verify_count(index, 15) != 0; }
    bool exam(unsigned index) override { return exam_count(index) != 0; }
    bool secure(unsigned index) override { return secure_count(index) != 0; }
    bool read_usercode(unsigned /*index*/) override { return false; }
    bool startup_check(unsigned /*index*/) override { return false; }

    // ---- State read by tests.
    bool boundary_hit() const { return m_boundary_hit; }
    bool programmed() const { return m_programmed; }
    bool in_programming_mode() const { return m_in_programming_mode; }
    int erase_pulses(unsigned position) const
    {
        return position < m_erase_pulses.size() ? m_erase_pulses[position] : 0;
    }

private:
    using HANDLES = std::vector<PJI_OPEN*>;
    using BUFFERS = std::vector<std::vector<uint8_t>>;  // per chain position
    PGM_CHAIN_ELEMENT* element(unsigned k) const { return (*m_device_chain)[k]; }
    bool in_family(const PGM_CHAIN_ELEMENT* e) const;
    bool active(const PGM_CHAIN_ELEMENT* e) const { return is_element_active(e); }
    bool stopped() const { return m_programmer && m_programmer->get_user_stop(); }
    // Locks the open handles of the active devices (false, nothing posted,
    // when none is active); release unlocks the first.
    bool hold(HANDLES& handles);
    void release(HANDLES& handles);
    bool relock(HANDLES& handles);
    bool ir(unsigned slot) { return load_ir(static_cast<PGM_INSTR_NAME>(slot), 1, nullptr); }
    bool flush(const HANDLES& handles);
    bool wait(const HANDLES& handles, unsigned microseconds);
    // One 16-bit word of data to every active device (1 clock).
    bool write_words(const HANDLES& handles, const std::function<uint16_t(PGM_CHAIN_ELEMENT*)>& word);
    // count 16-bit reads per active device into the buffers (bit order of the scans).
    bool read_words(const HANDLES& handles, BUFFERS& buffers, uint32_t count);
    // The CFM walk of blank-check, verify and examine: chunk(first word,
    // words, buffers) after every read; false stops the walk.
    bool cfm_walk(unsigned index, unsigned operations, unsigned instruction, HANDLES& handles,
                  const std::function<bool(uint32_t, uint32_t, BUFFERS&)>& chunk);
    // Image word w of the CFM (false) or UFM (true) of the element; words
    // past the image read erased.
    uint16_t image_word(const PGM_CHAIN_ELEMENT* e, bool ufm, uint32_t w) const;
    // The first four CFM words with the three special bits set (done,
    // security, test security; -1 leaves a bit as the image has it).
    uint16_t special_word(const PGM_CHAIN_ELEMENT* e, uint32_t w, int done, int security) const;
    void progress(uint32_t units);
    bool fail(unsigned index);
    void start_message(int kind, unsigned index, const char* margin = "");

    bool m_programmed = false;
    bool m_boundary_hit = false;
    bool m_background = false;
    bool m_override = false;
    bool m_in_programming_mode = false;
    std::array<uint32_t, 4> m_density{};
    std::vector<int> m_erase_pulses;
    uint32_t m_cfm_words = 0;
    uint32_t m_ufm_words = 0;
    uint32_t m_units_total = 0;
    uint32_t m_units_done = 0;
    unsigned m_last_percent = ~0u;
};
