// The TX7AE CPLD algorithm (families 41, 43 and 44), built by engage: per
// device position init, the silicon-ID read, the locked bulk erase, blank
// check, program, examine, verify, margin verify, secure, unlock and end.
// Its procedures are completed by the loader and family work; until then
// each working step fails with a message (PGME_PENDING_ALGORITHM).
#pragma once

#include "pgme_pending_algorithm.h"

class PGME_TX7AE_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_TX7AE_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
};
