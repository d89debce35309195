// The BREVAKO DRESKAN algorithm (family 69, the default): the debug-hub
// node check, the file compatibility check, the silicon-ID read, then two
// passes of erase, blank check, program, examine and verify, and end.
// Its procedures are completed by the loader and family work; until then
// each working step fails with a message (PGME_PENDING_ALGORITHM).
#pragma once

#include "pgme_pending_algorithm.h"

class PGME_BRV_DRESKAN_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_BRV_DRESKAN_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id);
};
