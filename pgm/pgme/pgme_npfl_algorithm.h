// The NAND flash loader algorithm: the target collection, init (which
// finds the flash size that the NAND naming reads), erase, the verify,
// blank-check and examine step, program and end.
// Its procedures are completed by the loader and family work; until then
// each working step fails with a message (PGME_PENDING_ALGORITHM).
#pragma once

#include "pgme_pending_algorithm.h"

class PGME_NPFL_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_NPFL_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id,
                        uint32_t hardware_id);
    // The flash size in bytes that init found (0 until the loader runs).
    uint32_t found_size() const { return m_found_size; }

private:
    uint32_t m_found_size = 0;
};
