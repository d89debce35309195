// JTAG_EKP algorithm: the declared steps.
#include "pgme_ekp_algorithm.h"

// Builds the key programming algorithm with an empty family list, so the base registers no family
// and the body has no active devices to reset.
PGME_JTAG_EKP_ALGORITHM::PGME_JTAG_EKP_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain,
                                                 PJI_CHAIN* chain_id)
    : PGME_PENDING_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "EKP",
                             "JTAG design-security key programming algorithm", "2.0", {})
{}
