// Page data of a configuration device or flash from a logical page: data
// lines interleaved bit by bit, sized by the configuration device, padded,
// and compressed for DRESKAN devices. Each builder writes a new page through
// its out pointer; the caller deletes it.
#pragma once

#include <cstdint>

#include "pgmio_bitfield_export.h"
#include "pgmio_f2p_export.h"

class PGMIO_CCF;

// The page of the job's current page. skip drops the first vector of every
// data line for the older configuration devices behind the older FPGA
// families (true in every call but the active-parallel one). asc_mode_info
// is the active-serial mode word of an image being updated (0 otherwise).
// False, no page, when DRESKAN compression does not shrink the data outside
// the compiler flow (after the prompt; compression is switched off).
bool pgmio_build_page_data(const PGMIO_LOGICAL_PAGE* page, PGMIO_LOGICAL_ADDR_DATA** page_data, PGMIO_CCF& ccf,
                           bool skip, uint32_t asc_mode_info);

// The internal configuration flash page "CFM<page>" from data line 0.
bool pgmio_build_cfm_page_data(const PGMIO_LOGICAL_PAGE* page, PGMIO_LOGICAL_ADDR_DATA** page_data, PGMIO_CCF& ccf);

// The page of partial-reconfiguration page pr_index from a bit-vector list.
bool pgmio_build_pr_sof_page_data(const PGMIO_BV_LIST* bitstream, PGMIO_LOGICAL_ADDR_DATA** page_data, PGMIO_CCF& ccf,
                                  uint32_t pr_index);
