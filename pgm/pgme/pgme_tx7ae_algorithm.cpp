// TX7AE algorithm: the declared steps.
#include "pgme_tx7ae_algorithm.h"

// Takes the device chain from jtag_chain, which must therefore be non-null, and calls
// reset_active_devices() only once the base is built.
PGME_TX7AE_ALGORITHM::PGME_TX7AE_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain,
                                           PJI_CHAIN* chain_id)
    : PGME_PENDING_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "TX7AE",
                             "JTAG ISP multi-device TX7AE programming algorithm", "1.0", {41, 43, 44})
{
    reset_active_devices();
}
