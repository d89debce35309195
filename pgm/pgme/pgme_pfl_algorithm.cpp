// PFL algorithm: the declared steps.
#include "pgme_pfl_algorithm.h"

// Builds the parallel flash loader for family 40; its naming queries post the pending message and
// return an empty result.
PGME_PFL_ALGORITHM::PGME_PFL_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id,
                                       uint32_t /*hardware_id*/, bool /*flag*/)
    : PGME_PENDING_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "PFL",
                             "parallel flash loader algorithm", "1.0", {40})
{}

std::string PGME_PFL_ALGORITHM::get_cfi_name(unsigned /*index*/)
{
    pending();
    return "";
}

unsigned PGME_PFL_ALGORITHM::get_n_cfi_flash(unsigned /*index*/)
{
    // The false result is dropped because the 0 below already reports no flash.
    pending();
    return 0;
}
