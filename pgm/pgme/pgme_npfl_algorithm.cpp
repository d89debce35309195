// NPFL algorithm: the declared steps.
#include "pgme_npfl_algorithm.h"

// Builds the NAND loader with an empty family list and leaves the hardware ID unused; its steps
// come from the base class.
PGME_NPFL_ALGORITHM::PGME_NPFL_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id,
                                         uint32_t /*hardware_id*/)
    : PGME_PENDING_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "NPFL",
                             "NAND flash loader algorithm", "1.0", {})
{}
