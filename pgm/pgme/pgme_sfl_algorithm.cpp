// SFL algorithm: the declared steps.
#include "pgme_sfl_algorithm.h"

// Builds the serial flash loader for family 10; both naming queries end in one body that posts the
// pending message.
PGME_SFL_ALGORITHM::PGME_SFL_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id,
                                       uint32_t /*hardware_id*/)
    : PGME_PENDING_ALGORITHM(programmer, chain, chain_id, nullptr, "SFL", "serial flash loader algorithm", "1.0", {10})
{}

std::string PGME_SFL_ALGORITHM::get_flash_device_name(unsigned /*tap_position*/, unsigned* silicon_id,
                                                      unsigned* flash_id)
{
    // Either pointer may be null. Zeroing comes first so that callers never read a stale ID.
    if (silicon_id) *silicon_id = 0;
    if (flash_id) *flash_id = 0;
    pending();
    return "";
}

std::string PGME_SFL_ALGORITHM::flash_device_name(unsigned tap_position)
{
    // Only the name is wanted here, so both IDs are dropped.
    unsigned silicon_id = 0;
    unsigned flash_id = 0;
    return get_flash_device_name(tap_position, &silicon_id, &flash_id);
}
