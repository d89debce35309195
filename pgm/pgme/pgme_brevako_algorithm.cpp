// TEVII algorithm: the declared steps.
#include "pgme_brevako_algorithm.h"

// Builds the TEVII algorithm by passing its name, version and families 47 and 68 to the pending
// base, then resets the active devices once those families are set.
PGME_TEVII_ALGORITHM::PGME_TEVII_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain,
                                           PJI_CHAIN* chain_id, bool quiet)
    : PGME_PENDING_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "TEVII",
                             "JTAG ISP multi-device TEVII programming algorithm", "1.0", {47, 68}, quiet)
{
    reset_active_devices();
}
