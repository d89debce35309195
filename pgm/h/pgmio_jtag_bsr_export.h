// The boundary-scan register of a device (PGM_JTAG_BSR): one cell per
// boundary-scan cell with its pin name, the user's name for the pin, a
// setting character and an editable flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_jtag_info_export.h"

class PGM_JTAG_BSR {
public:
    static constexpr unsigned ILLEGAL_INDEX = 0xFFFFFFFFu;

    // Every cell 'Z' (all cell bits 0), default setting 'Z', pin names "NC",
    // no user names, nothing editable.
    PGM_JTAG_BSR(unsigned n_cells, unsigned char polarity_mask, unsigned input_offset, unsigned oe_offset,
                 unsigned output_offset);
    PGM_JTAG_BSR(const PGM_JTAG_BSR&) = delete;
    PGM_JTAG_BSR& operator=(const PGM_JTAG_BSR&) = delete;
    ~PGM_JTAG_BSR() = default;

    unsigned get_n_bsr_cells() const { return m_n_bsr_cells; }
    char get_default_bsr_setting() const { return m_default_setting; }
    unsigned char get_polarity_mask() const { return m_polarity_mask; }
    const std::string& get_pin_name(unsigned index) const { return m_pin_names.at(index); }
    const std::string& get_user_name(unsigned index) const { return m_user_names.at(index); }

private:
    PGM_BIT_ARRAY m_cells;  // 3 bits per cell
    unsigned m_n_bsr_cells;
    unsigned m_input_offset;
    unsigned m_oe_offset;
    unsigned m_output_offset;
    char m_default_setting = 'Z';
    std::vector<std::string> m_pin_names;
    std::vector<std::string> m_user_names;  // empty: no user name
    PGM_BIT_ARRAY m_editable;
    unsigned char m_polarity_mask;
};
