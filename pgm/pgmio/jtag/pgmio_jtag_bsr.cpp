// The boundary-scan register: cell settings, names, editable flags and the
// shift vector built from them.
#include "pgmio_jtag_bsr_export.h"

#include <strings.h>

#include "core_messages.h"
#include "pgmio_support.h"

namespace {

// Holds the wanted state of each boundary-scan cell and turns it into the bits shifted through the
// device. A setting character is stored as three bits, input, output enable and output, and is
// worked out from them again when read. Polarity plays no part in the stored bits; make_bsr_vector
// applies it when it builds the vector. Names and editable flags sit beside the bits under the
// same cell index.
const char* const SOURCE_JTAG_BSR = "pgm/pgmio/pgmio_jtag_bsr";

}  // namespace

// A new register has all bits 0, so each cell reads as Z, is named NC, has no user name and is not
// editable. The three offsets must differ, or two bits of a cell would share one position.
PGM_JTAG_BSR::PGM_JTAG_BSR(unsigned n_cells, unsigned char polarity_mask, unsigned input_offset, unsigned oe_offset,
                           unsigned output_offset)
    : m_cells(3 * n_cells, 0),
      m_n_bsr_cells(n_cells),
      m_input_offset(input_offset),
      m_oe_offset(oe_offset),
      m_output_offset(output_offset),
      m_pin_names(n_cells, "NC"),
      m_user_names(n_cells),
      m_editable(n_cells, 0),
      m_polarity_mask(polarity_mask)
{
    // Three bits per cell: an offset of 3 or more would reach the next cell.
    if (input_offset > 2 || oe_offset > 2 || output_offset > 2)
        pgmio_internal_error("offset < 3", SOURCE_JTAG_BSR, __LINE__);
}

void PGM_JTAG_BSR::check_index(unsigned index) const
{
    // The accessors index their arrays right after this check, so they depend on the error call
    // not returning.
    if (index >= m_n_bsr_cells) pgmio_internal_error("index < m_n_bsr_cells", SOURCE_JTAG_BSR, __LINE__);
}

unsigned PGM_JTAG_BSR::get_input_offset(unsigned index) const
{
    check_index(index);
    return m_input_offset;
}

unsigned PGM_JTAG_BSR::get_oe_offset(unsigned index) const
{
    check_index(index);
    return m_oe_offset;
}

unsigned PGM_JTAG_BSR::get_output_offset(unsigned index) const
{
    check_index(index);
    return m_output_offset;
}

char PGM_JTAG_BSR::get_bsr_setting(unsigned index) const
{
    check_index(index);
    // The input bit is tested first, so it decides the setting whatever the other two hold. The
    // output bit counts only when output enable is set.
    if (get_input(index)) return 'S';
    if (!get_oe(index)) return 'Z';
    return get_output(index) ? '1' : '0';
}

bool PGM_JTAG_BSR::is_valid_setting(char setting)
{
    switch (setting) {
        case '0':
        case '1':
        case 'S':
        case 's':
        case 'Z':
        case 'z':
            return true;
        default:
            return false;
    }
}

// Each case writes all three bits, so nothing of the previous setting survives. Lower case is
// accepted but not kept: a cell set with 's' reads back as 'S'. Text from outside must pass
// is_valid_setting first, because any other character is an internal error.
void PGM_JTAG_BSR::set_bsr_setting(unsigned index, char setting)
{
    check_index(index);
    switch (setting) {
        case '0':
        case '1':
            set_output(index, setting == '1');
            set_oe(index, true);
            set_input(index, false);
            break;
        case 'S':
        case 's':
            set_output(index, false);
            set_oe(index, false);
            set_input(index, true);
            break;
        case 'Z':
        case 'z':
            set_output(index, false);
            set_oe(index, false);
            set_input(index, false);
            break;
        default:
            pgmio_internal_error("PGM_JTAG_BSR : Invalid BSR state", SOURCE_JTAG_BSR, __LINE__);
    }
}

bool PGM_JTAG_BSR::get_is_editable(unsigned index) const
{
    check_index(index);
    return m_editable[index];
}

void PGM_JTAG_BSR::set_is_editable(unsigned index, bool editable)
{
    check_index(index);
    m_editable[index] = editable;
}

const char* PGM_JTAG_BSR::get_pin_name(unsigned index) const
{
    check_index(index);
    return m_pin_names[index].c_str();
}

const char* PGM_JTAG_BSR::get_user_name(unsigned index) const
{
    check_index(index);
    // Null means no user name was set, which differs from an empty one. The pointer lasts only
    // until the name is changed.
    return m_user_names[index] ? m_user_names[index]->c_str() : nullptr;
}

void PGM_JTAG_BSR::set_pin_name(unsigned index, const char* name)
{
    check_index(index);
    // A null name is stored as empty text, which get_bsr_index cannot find.
    m_pin_names[index] = name ? name : "";
}

void PGM_JTAG_BSR::set_user_name(unsigned index, const char* name)
{
    check_index(index);
    if (name)
        m_user_names[index] = std::string(name);
    else
        m_user_names[index].reset();
}

// The match ignores case and the lowest index wins, so looking up NC gives the first cell that
// still has that name.
unsigned PGM_JTAG_BSR::get_bsr_index(const char* pin_name) const
{
    if (!pin_name || !*pin_name) return ILLEGAL_INDEX;
    for (unsigned i = 0; i < m_n_bsr_cells; ++i)
        if (strcasecmp(m_pin_names[i].c_str(), pin_name) == 0) return i;
    return ILLEGAL_INDEX;
}

// The vector needs at least three bits per cell. For S cells the method is meant to run twice on
// one vector: first with sampling true, to release the pins, then with sampling false once the
// vector holds the captured bits.
void PGM_JTAG_BSR::make_bsr_vector(PGM_BIT_ARRAY& vector, bool sampling) const
{
    const bool oe_active_low = (m_polarity_mask >> m_oe_offset) & 1u;
    const bool disabled = oe_active_low;
    const bool enabled = !oe_active_low;
    for (unsigned i = 0; i < m_n_bsr_cells; ++i) {
        const unsigned in = 3 * i + m_input_offset;
        const unsigned oe = 3 * i + m_oe_offset;
        const unsigned out = 3 * i + m_output_offset;
        const char setting = get_bsr_setting(i);
        switch (setting) {
            case 'S':
                if (sampling) {
                    vector[out] = false;
                    vector[oe] = disabled;
                    vector[in] = true;
                } else {
                    // Drive the value sampled from the pin while it was not driven.
                    const PGM_BIT_ARRAY& sampled = vector;
                    // The reference is the same storage, not a copy, so both sampled bits must be
                    // read before the two lines below overwrite them. If output enable already
                    // reads as enabled, the output bit is kept, so a repeated call does not
                    // replace it with the cleared input bit.
                    if (sampled[oe] == disabled) vector[out] = sampled[in];
                    vector[oe] = enabled;
                    vector[in] = false;
                }
                break;
            case 'Z':
                vector[out] = false;
                vector[oe] = disabled;
                vector[in] = false;
                break;
            default:  // '0' or '1'
                vector[out] = setting == '1';
                vector[oe] = enabled;
                vector[in] = false;
                break;
        }
    }
}

bool PGM_JTAG_BSR::use_isp_clamp() const
{
    // False means that all cells are Z, or that there are none. The default setting is not
    // considered.
    for (unsigned i = 0; i < m_n_bsr_cells; ++i)
        if (get_oe(i) || get_input(i)) return true;
    return false;
}
