// The TEVII flash CPLD algorithm (families 47 and 68): init, erase,
// examine, blank check, program, verify with a margin, secure and end.
// Its procedures are completed by the loader and family work; until then
// each working step fails with a message (PGME_PENDING_ALGORITHM).
#pragma once

#include "pgme_pending_algorithm.h"

class PGME_TEVII_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_TEVII_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id, bool quiet);
};
