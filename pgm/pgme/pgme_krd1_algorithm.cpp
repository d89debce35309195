// KRD1 algorithm: the declared steps.
#include "pgme_krd1_algorithm.h"

// Builds the KRD1 algorithm for family 25 on the JTAG chain's own device chain, then resets the
// active devices.
PGME_KRD1_ALGORITHM::PGME_KRD1_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id)
    : PGME_PENDING_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "KRD1",
                             "single-device KRD1 programming algorithm", "1.0", {25})
{
    reset_active_devices();
}
