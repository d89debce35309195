// The DRESKAN PROM algorithm (family 69) used under PGME_REVERT_DRESKAN_ALGO:
// init, erase, blank check, program, examine, verify and end.
// Its procedures are completed by the loader and family work; until then
// each working step fails with a message (PGME_PENDING_ALGORITHM).
#pragma once

#include "pgme_pending_algorithm.h"

class PGME_DRESKAN_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_DRESKAN_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
};
