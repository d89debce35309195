// DRESKAN algorithm: the declared steps.
#include "pgme_dreskan_algorithm.h"

// Builds the alternative family 69 algorithm on the pending base, which registers the family
// before the body here resets the active devices.
PGME_DRESKAN_ALGORITHM::PGME_DRESKAN_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain,
                                               PJI_CHAIN* chain_id)
    : PGME_PENDING_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "DRESKAN",
                             "JTAG ISP multi-device DRESKAN programming algorithm", "1.0", {69})
{
    reset_active_devices();
}
