// Design-security key programming over JTAG: program, end and unlock.
// Its procedures are completed by the loader and family work; until then
// each working step fails with a message (PGME_PENDING_ALGORITHM).
#pragma once

#include "pgme_pending_algorithm.h"

class PGME_JTAG_EKP_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_JTAG_EKP_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
};
