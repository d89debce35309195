// The boundary-scan register of a device (PGM_JTAG_BSR): one cell per
// boundary-scan cell with its pin name, the user's name for the pin, a
// setting character and an editable flag.
//
// Each cell owns three bits of the cell settings (input, output enable and
// output at the three offsets); the bits are kept with active-high meaning
// and the polarity mask is applied only when the shift vector is built.
// Settings: '0' and '1' drive the pin, 'S' samples it and sustains the
// sampled value, 'Z' leaves it tri-stated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pgmio_jtag_info_export.h"

class PGM_CHAIN_ELEMENT;

class PGM_JTAG_BSR {
public:
    static constexpr unsigned ILLEGAL_INDEX = 0xFFFFFFFFu;

    // Every cell 'Z' (all cell bits 0), default setting 'Z', pin names "NC",
    // no user names, nothing editable.
    PGM_JTAG_BSR(unsigned n_cells, unsigned char polarity_mask, unsigned input_offset, unsigned oe_offset,
                 unsigned output_offset);
    // A copy owns its own names and bits.
    PGM_JTAG_BSR(const PGM_JTAG_BSR&) = default;
    PGM_JTAG_BSR& operator=(const PGM_JTAG_BSR&) = default;
    ~PGM_JTAG_BSR() = default;

    unsigned n_bsr_cells() const { return m_n_bsr_cells; }
    unsigned get_n_bsr_cells() const { return m_n_bsr_cells; }
    unsigned char get_polarity_mask() const { return m_polarity_mask; }
    // The offsets are the same for every cell; the index is checked.
    unsigned get_input_offset(unsigned index) const;
    unsigned get_oe_offset(unsigned index) const;
    unsigned get_output_offset(unsigned index) const;

    // 'S' when the input bit is set, else 'Z' when the OE bit is clear, else
    // '1' or '0' by the output bit.
    char get_bsr_setting(unsigned index) const;
    // Accepts '0', '1', 'S', 's', 'Z', 'z'; anything else is an internal
    // error. is_valid_setting tells beforehand.
    void set_bsr_setting(unsigned index, char setting);
    static bool is_valid_setting(char setting);

    char get_default_bsr_setting() const { return m_default_setting; }
    // Stores any character unchecked.
    void set_default_bsr_setting(char setting) { m_default_setting = setting; }

    bool get_is_editable(unsigned index) const;
    void set_is_editable(unsigned index, bool editable);

    // The stored names; a user name is null until one is set.
    const char* get_pin_name(unsigned index) const;
    const char* get_user_name(unsigned index) const;
    // Stores a copy (null clears the user name).
    void set_user_name(unsigned index, const char* name);

    // Index of the first cell whose pin name equals the argument ignoring
    // case; ILLEGAL_INDEX for null, empty or unknown names.
    unsigned get_bsr_index(const char* pin_name) const;

    // Writes the three bits of every cell into vector (which must hold at
    // least 3 x cell-count bits), applying the OE polarity. With sampling
    // false an 'S' cell drives the value that the vector's input bit holds
    // when the vector's OE bit is at its disabled value.
    void make_bsr_vector(PGM_BIT_ARRAY& vector, bool sampling) const;

    // True when at least one cell is not 'Z'.
    bool use_isp_clamp() const;

private:
    friend class PGM_CHAIN_ELEMENT;

    void check_index(unsigned index) const;
    void set_pin_name(unsigned index, const char* name);
    bool get_input(unsigned index) const { return m_cells[3 * index + m_input_offset]; }
    bool get_oe(unsigned index) const { return m_cells[3 * index + m_oe_offset]; }
    bool get_output(unsigned index) const { return m_cells[3 * index + m_output_offset]; }
    void set_input(unsigned index, bool on) { m_cells[3 * index + m_input_offset] = on; }
    void set_oe(unsigned index, bool on) { m_cells[3 * index + m_oe_offset] = on; }
    void set_output(unsigned index, bool on) { m_cells[3 * index + m_output_offset] = on; }

    PGM_BIT_ARRAY m_cells;  // 3 bits per cell
    unsigned m_n_bsr_cells;
    unsigned m_input_offset;
    unsigned m_oe_offset;
    unsigned m_output_offset;
    char m_default_setting = 'Z';
    std::vector<std::string> m_pin_names;
    std::vector<std::optional<std::string>> m_user_names;
    PGM_BIT_ARRAY m_editable;
    unsigned char m_polarity_mask;
};

// Applies clamp records to a register: the first record is the default
// setting, every further one "pin,user name,setting,locked" (the user name
// may hold commas) with an optional ";..." tail; locked is 1 for a cell the
// user may not change and 0 for an editable one. True when every record was
// applied (or there are none); false at the first record that cannot be
// applied: a first record that is not one setting character, more records
// than cells, a record without its four parts, an unknown pin, a setting
// other than 0, 1, S, s, Z, z, or a locked digit other than 0 and 1. Records
// before a failing one stay applied.
bool pgmio_apply_clamp_records(PGM_JTAG_BSR& jtag_bsr, const std::vector<std::string>& records);

// The chain element's init_jtag_bsr: applies the clamp records of the
// element's programming image to the element's register, building it first.
// True without change when the element has no register. The element must
// have an image (internal error).
bool pgmio_init_jtag_bsr(PGM_CHAIN_ELEMENT* element, const std::vector<std::string>& clamp_records);
