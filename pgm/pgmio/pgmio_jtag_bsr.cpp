// Boundary-scan register construction.
#include "pgmio_jtag_bsr_export.h"

// Sizes the per-cell tables from one cell count: m_cells gets three zeroed entries per cell, so 4
// cells give 12, and pin names start as "NC".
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
}
