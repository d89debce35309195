// The shared body of the declared flash-loader and device-family algorithms.
#include "pgme_pending_algorithm.h"

namespace {

// What a run asks that no algorithm of this build can do yet.
void post_pending(const std::string& what)
{
    pgme_post(pgme_msg_processing_error(what + " is not available in this build"));
}

}  // namespace

PGME_PENDING_ALGORITHM::PGME_PENDING_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id,
                                               PGME_JTAG_CHAIN* jtag_chain, const char* name, const char* description,
                                               const char* version, std::initializer_list<unsigned> families,
                                               bool quiet)
    : PGME_JTAG_ALGORITHM(programmer, chain, chain_id, jtag_chain, name, description, version, quiet)
{
    // Each listed family is claimed through set_family, so the derived class decides by its family
    // list alone which devices it takes on.
    for (unsigned family : families) set_family(family);
}

unsigned PGME_PENDING_ALGORITHM::count(unsigned mask, bool qspi, bool nand, unsigned index)
{
    return n_operations(mask, qspi, nand, index);
}

bool PGME_PENDING_ALGORITHM::set_active_device(unsigned index, unsigned op_mask)
{
    return shared_set_active_device(index, op_mask);
}

bool PGME_PENDING_ALGORITHM::pending()
{
    // The flag is kept per object: the first working step posts the message and later ones fail
    // silently, so a run of erase, program and verify shows it once and not three times.
    if (!m_reported) post_pending(std::string("The ") + get_name() + " programming algorithm");
    m_reported = true;
    return false;
}

unsigned PGME_PENDING_ALGORITHM::step(PGME_STEP step, unsigned /*index*/, unsigned /*a*/, unsigned /*b*/,
                                      uint32_t* /*out*/)
{
    // The answer falls into three groups: 1 for bookkeeping, 0 for questions, and pending() for
    // the rest. A bookkeeping step that returned 0 would look like a failure to a caller that
    // reads 0 as failed, before any working step was reached.
    switch (step) {
        // Bookkeeping that does no work on a device.
        case PGME_STEP::UNLOCK:
        case PGME_STEP::END:
        case PGME_STEP::RELEASE_HARDWARE:
        case PGME_STEP::SELECT:
        case PGME_STEP::SAVE_PARAMETERS:
        case PGME_STEP::RESTORE_PARAMETERS:
        case PGME_STEP::SET_TWO_PASS:
        case PGME_STEP::SET_SECOND_PASS:
        case PGME_STEP::SET_BLANK_OPTION:
        case PGME_STEP::CLOSE_CHAIN:
        case PGME_STEP::CLOSE_NODE:
        case PGME_STEP::CHECK_ICB_BACKUP:
        case PGME_STEP::FINISH_EXAM:
        case PGME_STEP::COMPLETE_SEQUENCE:
            return 1;
        // Questions whose answer starts no work.
        case PGME_STEP::USE_SPEED_MODE:
        case PGME_STEP::KRD2_PROBE:
        case PGME_STEP::EXTRA_BLANK_CHECK:
            return 0;
        default:
            // pending() returns false, so the result here is 0. The default also catches any step
            // added to PGME_STEP later: it fails with the message until it is listed in one of the
            // groups above.
            return pending() ? 1 : 0;
    }
}
