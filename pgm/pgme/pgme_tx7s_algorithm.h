// The TX7S socket CPLD algorithm (families 42 and 45). Engage asks for
// program_jtag_chain in JTAG mode and, in socket mode, init, erase, the
// blank-check read-back, program, verify, secure and the hardware release.
// Its procedures are completed by the loader and family work; until then
// each working step fails with a message (PGME_PENDING_ALGORITHM).
#pragma once

#include "pgme_pending_algorithm.h"

class PGME_TX7S_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_TX7S_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
};
