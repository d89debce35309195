// The quad-SPI flash loader algorithm: device selection, init, erase, the
// single-active check, the verify, blank-check and examine step, program,
// verify, the idle instruction with the node release, and the part name
// behind a TAP position.
// Its procedures are completed by the loader and family work; until then
// each working step fails with a message (PGME_PENDING_ALGORITHM).
#pragma once

#include "pgme_pending_algorithm.h"

class PGME_QPFL_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_QPFL_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id);
    // The quad-SPI part name behind the TAP position (inside the chain).
    std::string get_device_name(unsigned tap_position);
};
