// The TX7AE word-line CPLD algorithm (families 41, 43 and 44) over JTAG ISP.
// Engage drives it device by device: init (programming mode), the
// silicon-ID read and programming-parameter decode, the bulk erase, blank
// check, program (with read-back compare), examine, verify or margin
// verify, the security word line, and end, which writes the program-done
// word line and leaves programming mode. Word line 0 holds the
// program-done column, 1 the security bits, 2 and up the design.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "pgme_phase.h"

class PGMIO_PCF_FILE_INFO;
class PGMIO_PCF_MAPPED_DATA;

// The row data shared by the word-line CPLD algorithms (TX7AE over JTAG,
// TX7S in a socket adapter): the 8-bit value a of a row form (bit 7 from
// word w, bit 0 from word w + 35), alt_bits the bit rule of the dies that
// interleave their LABs; and the two code bytes a device holds turned into
// Vpp (mV), Tprogram (tenths of ms) and Terase (ms), traced.
uint32_t pgme_tx7_row_value(const uint32_t* row, size_t n_words, unsigned a, uint32_t labs, bool alt_bits);
struct PGME_TX7_TIMES {
    uint32_t vpp = 0, tprogram = 0, terase = 0;
};
PGME_TX7_TIMES pgme_tx7_decode_codes(uint32_t a, uint32_t b);

class PGME_TX7AE_ALGORITHM : public PGME_JTAG_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    // Words of the row form that pack, unpack and the fixed word tables use.
    static constexpr unsigned ROW_WORDS = 256;

    PGME_TX7AE_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);

    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return n_operations(mask, qspi, nand, index);
    }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;

    bool init(unsigned index) override;
    bool read_silicon_id(unsigned index) override;
    bool read_usercode(unsigned /*index*/) override { return false; }
    bool erase(unsigned index) override;
    bool program(unsigned index) override;
    bool blank_check(unsigned index) override;
    bool verify(unsigned index) override;
    bool exam(unsigned index) override;
    bool secure(unsigned index) override;
    bool startup_check(unsigned /*index*/) override { return false; }
    bool end(unsigned index) override;
    bool set_active_device(unsigned index, unsigned op_mask) override
    {
        return shared_set_active_device(index, op_mask);
    }
    void reset_active_devices() override { shared_reset_active_devices(); }
    bool margin_verify(unsigned index);

    // ---- Row data (word line <-> row form), silicon ID and parameters.
    uint32_t extract_row_value(unsigned value_index, PGM_CHAIN_ELEMENT* element);
    void unpack_word_line(uint32_t* words, PGM_CHAIN_ELEMENT* element);
    void pack_word_line(const uint32_t* words, PGM_CHAIN_ELEMENT* element);
    static bool match_silicon_id(const uint32_t* values, PGM_CHAIN_ELEMENT* element);
    void decode_programming_parameters(PGM_CHAIN_ELEMENT* element);
    bool read_back(unsigned index);
    bool select_word_line(int word_line);

    // Word-line fuse data of the element's selected record: differing words
    // (0 when no word line holds a programmed cell on either side), and the
    // security-bit fields forced to one state in the expected or read words.
    static unsigned count_differing_words(bool use_primary_mask, PGM_CHAIN_ELEMENT* element);
    static void patch_security_bits(bool patch_expected, PGM_CHAIN_ELEMENT* element);

    uint32_t vpp() const { return m_vpp; }
    uint32_t tprogram() const { return m_tprogram; }
    uint32_t terase() const { return m_terase; }
    int current_word_line() const { return m_current_word_line; }

private:
    PGM_CHAIN_ELEMENT* element_at(unsigned index) const;
    PJI_OPEN* handle(unsigned index) const;
    PJI_OPEN* first_handle() const { return m_open_count > 0 ? m_open_ids[0] : nullptr; }
    bool active(const PGM_CHAIN_ELEMENT* element) const { return is_element_active(element); }
    bool lock_handle(unsigned index);
    bool unlock_handle(unsigned index);
    bool delay(uint32_t microseconds);
    bool stopped() const { return m_programmer && m_programmer->get_user_stop(); }
    std::vector<int> instruction_list(const PGM_CHAIN_ELEMENT* element) const;
    bool open_active(unsigned index);
    // Sizes the read arrays (one word line for the active devices, 1 bit else).
    void size_read_arrays();
    bool read_scan();
    bool shift_write_arrays();
    unsigned max_word_lines() const;
    // The program-done words and compare masks; false (message posted) for
    // a device whose done bits this data model cannot place.
    bool program_done_words(PGM_CHAIN_ELEMENT* element, std::vector<uint32_t>& data, std::vector<uint32_t>& mask);
    bool verify_compare(unsigned index);
    void progress(unsigned done, unsigned total);
    const char* margin_word() const;

    int m_read_instruction = 15;
    bool m_programmed = false;
    int m_current_word_line = -1;
    bool m_auto_increment = true;
    uint32_t m_vpp = 0;
    uint32_t m_tprogram = 10;
    uint32_t m_terase = 100;
    uint32_t m_pulse_width = 0;
    unsigned m_last_percent = 0;
    std::map<int, std::vector<uint32_t>> m_sid_read;  // silicon-ID values read, by position
};
