// CPLD algorithm: the declared steps.
#include "pgme_cpld_algorithm.h"

// Builds the CPLD algorithm for family 26 on the pending base; jtag_chain must not be null,
// because its device chain is taken before the body runs.
PGME_CPLD_ALGORITHM::PGME_CPLD_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id,
                                         bool quiet)
    : PGME_PENDING_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "CPLD",
                             "JTAG ISP multi-device CPLD programming algorithm", "1.0", {26}, quiet)
{
    reset_active_devices();
}
