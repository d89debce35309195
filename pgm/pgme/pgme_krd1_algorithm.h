// The KRD1 configuration PROM algorithm (family 25), built by engage: the
// probe chain, the hardware request, the silicon-ID read, examine, blank
// check, program, verify and the hardware release.
// Its procedures are completed by the loader and family work; until then
// each working step fails with a message (PGME_PENDING_ALGORITHM).
#pragma once

#include "pgme_pending_algorithm.h"

class PGME_KRD1_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_KRD1_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
};
