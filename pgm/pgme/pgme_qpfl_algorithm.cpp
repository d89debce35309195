// QPFL algorithm: the declared steps.
#include "pgme_qpfl_algorithm.h"

// Builds the quad-SPI loader without a JTAG chain; its naming query posts the pending message and
// returns no name.
PGME_QPFL_ALGORITHM::PGME_QPFL_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id)
    : PGME_PENDING_ALGORITHM(programmer, chain, chain_id, nullptr, "QPFL", "quad-SPI flash loader algorithm", "1.0", {})
{}

std::string PGME_QPFL_ALGORITHM::get_device_name(unsigned tap_position)
{
    // A chain of 3 accepts positions 0 to 2.
    PGME_CHECK(tap_position < device_chain()->size(), "tap_position < chain.size()", "pgm/pgme/pgme_qpfl_algorithm");
    pending();
    return "";
}
