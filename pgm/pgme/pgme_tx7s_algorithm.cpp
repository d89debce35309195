// TX7S algorithm: the declared steps.
#include "pgme_tx7s_algorithm.h"

// Binds the pending base to families 42 and 45; jtag_chain is dereferenced for its device chain,
// so it cannot be null.
PGME_TX7S_ALGORITHM::PGME_TX7S_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id)
    : PGME_PENDING_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "TX7S",
                             "JTAG ISP multi-device TX7S programming algorithm", "1.0", {42, 45})
{
    reset_active_devices();
}
