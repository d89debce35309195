// BRV_DRESKAN algorithm: the declared steps.
#include "pgme_brv_dreskan_algorithm.h"

// Builds the default algorithm for family 69 on the pending base; PGME_DRESKAN_ALGORITHM registers
// the same family, so the family number alone can't tell the two apart.
PGME_BRV_DRESKAN_ALGORITHM::PGME_BRV_DRESKAN_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain,
                                                       PJI_CHAIN* chain_id)
    : PGME_PENDING_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "BREVAKO DRESKAN",
                             "JTAG ISP multi-device DRESKAN/BREVAKO DRESKAN programming algorithm", "1.0", {69})
{
    reset_active_devices();
}
