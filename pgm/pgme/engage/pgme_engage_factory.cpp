// The default phase factory of engage.
#include "pgme_asc_algorithm.h"
#include "pgme_engage_phases.h"
#include "pgme_family_algorithms.h"
#include "pgme_internal.h"
#include "pgme_pr_algorithm.h"

namespace {

// Turns a phase selector into the algorithm object that carries it out, handed back as an owning
// pointer, so the caller decides how long the phase lives. Three phases go through creation
// functions because their classes are private to another source file, and the rest are constructed
// here from the arguments. The other methods keep no state and forward to the programmer's method
// of the same name, which lets engage reach the programmer through this factory too.
constexpr const char* k_engage_factory_source = "pgm/pgme/pgme_engage_factory";

}  // namespace

std::unique_ptr<PGME_PHASE_ALGORITHM> PGME_ENGAGE_FACTORY::create(PGME_PHASE phase, const PGME_PHASE_ARGS& a)
{
    // Some constructors take this JTAG chain and others take a.chain, so the caller must fill in
    // the one that the requested phase uses. Both are passed on as they stand.
    PGME_JTAG_CHAIN* jc = a.jtag_chain;
    switch (phase) {
        case PGME_PHASE::UNIFIED:
            return pgme_create_unified_phase(a);
        case PGME_PHASE::SRAM:
            return pgme_create_sram_phase(a);
        case PGME_PHASE::ASC:
            return std::make_unique<PGME_ASC_ALGORITHM>(a.programmer, a.chain, a.chain_id);
        case PGME_PHASE::PR:
            return std::make_unique<PGME_PR_ALGORITHM>(a.programmer, jc, a.chain_id, a.hardware_id);
        case PGME_PHASE::BYTE_CODE:
            return pgme_create_byte_code_phase(a);
        case PGME_PHASE::TX7S:
            return std::make_unique<PGME_TX7S_ALGORITHM>(a.programmer, jc, a.chain_id);
        case PGME_PHASE::TX7AE:
            return std::make_unique<PGME_TX7AE_ALGORITHM>(a.programmer, jc, a.chain_id);
        case PGME_PHASE::TEVII:
            return std::make_unique<PGME_TEVII_ALGORITHM>(a.programmer, jc, a.chain_id, false);
        case PGME_PHASE::CPLD:
            return std::make_unique<PGME_CPLD_ALGORITHM>(a.programmer, jc, a.chain_id, false);
        case PGME_PHASE::KRD1:
            return std::make_unique<PGME_KRD1_ALGORITHM>(a.programmer, jc, a.chain_id);
        case PGME_PHASE::DRESKAN:
            return std::make_unique<PGME_DRESKAN_ALGORITHM>(a.programmer, jc, a.chain_id);
        case PGME_PHASE::BRV_DRESKAN:
            return std::make_unique<PGME_BRV_DRESKAN_ALGORITHM>(a.programmer, jc, a.chain_id);
        // Both phases run the same class. The last argument tells them apart: true for TEV10_KEY,
        // false for TEV10.
        case PGME_PHASE::TEV10_KEY:
        case PGME_PHASE::TEV10:
            return std::make_unique<PGME_KELDRAVONN_ALGORITHM>(a.programmer, a.chain, a.chain_id, a.hardware_id,
                                                               phase == PGME_PHASE::TEV10_KEY);
        case PGME_PHASE::JTAG_EKP:
            return std::make_unique<PGME_JTAG_EKP_ALGORITHM>(a.programmer, jc, a.chain_id);
        case PGME_PHASE::SFL:
            return std::make_unique<PGME_SFL_ALGORITHM>(a.programmer, a.chain, a.chain_id, a.hardware_id);
        case PGME_PHASE::QPFL:
            return std::make_unique<PGME_QPFL_ALGORITHM>(a.programmer, a.chain, a.chain_id);
        case PGME_PHASE::NPFL:
            return std::make_unique<PGME_NPFL_ALGORITHM>(a.programmer, jc, a.chain_id, a.hardware_id);
        case PGME_PHASE::PFL:
            return std::make_unique<PGME_PFL_ALGORITHM>(a.programmer, jc, a.chain_id, a.hardware_id, false);
    }
    // The switch has no default label, so a value without a case ends up here, and a compiler that
    // checks enum switches can point out a newly added phase that was not handled.
    MSG_INTERNAL_ERROR::report("Unknown phase", PGME_MODULE, k_engage_factory_source, __LINE__);
}

// Like the forwarders below it, this returns the programmer's answer unchanged.
bool PGME_ENGAGE_FACTORY::check_chain(PGME_PROGRAMMER* programmer, PGM_PROGRAMMING_MODE mode,
                                      PGME_ALGORITHM::CHAIN* chain)
{
    return programmer->check_chain(mode, chain);
}

bool PGME_ENGAGE_FACTORY::configure_sram(PGME_PROGRAMMER* programmer, PGME_ALGORITHM::CHAIN* chain)
{
    return programmer->configure_sram(chain);
}

bool PGME_ENGAGE_FACTORY::check_sfl_flash_devices(PGME_PROGRAMMER* programmer, PGME_ALGORITHM::CHAIN* chain)
{
    return programmer->check_sfl_flash_devices(chain);
}

bool PGME_ENGAGE_FACTORY::do_ufp(PGME_PROGRAMMER* programmer, PGM_CHAIN_ELEMENT* element, bool proceed)
{
    return programmer->do_ufp(element, proceed);
}
