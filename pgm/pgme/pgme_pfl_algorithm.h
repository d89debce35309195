// The parallel (CFI) flash loader algorithm: the target collection, init,
// the erase and program passes, the blank-check and verify passes,
// examine and end, and the CFI naming queries.
// Its procedures are completed by the loader and family work; until then
// each working step fails with a message (PGME_PENDING_ALGORITHM).
#pragma once

#include "pgme_pending_algorithm.h"

class PGME_PFL_ALGORITHM : public PGME_PENDING_ALGORITHM {
public:
    PGME_PFL_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id,
                       uint32_t hardware_id, bool flag);
    // The CFI density name of the element's flash, and the number of CFI
    // flash devices behind its parallel loader.
    std::string get_cfi_name(unsigned index);
    unsigned get_n_cfi_flash(unsigned index);
    // With the query flag set a missing loader is not an error.
    void set_query(bool on) { m_query = on; }
    // The size in bytes of cascaded flash j that init found (0 until the
    // loader runs).
    uint32_t found_size(unsigned flash) const { return flash < m_found_sizes.size() ? m_found_sizes[flash] : 0; }

private:
    bool m_query = false;
    std::vector<uint32_t> m_found_sizes;
};
