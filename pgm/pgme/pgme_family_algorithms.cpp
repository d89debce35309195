// The declared flash-loader and device-family algorithm classes and the
// default phase factory of engage.
#include "pgme_family_algorithms.h"

#include "pgme_asc_algorithm.h"
#include "pgme_engage_phases.h"
#include "pgme_internal.h"
#include "pgme_pr_algorithm.h"

namespace {

// Maps each engage phase to an algorithm object and gives the pending families one shared
// behaviour. PGME_ENGAGE_FACTORY::create picks the class from the phase, and a pending class's
// constructor only passes its name, version and families to PGME_PENDING_ALGORITHM. Counting and
// device selection go on to the inherited helpers, while step accepts bookkeeping and sends real
// work to pending, which fails it. The m_reported flag is shared by step and the flash name
// queries, so one object posts its message at most once. The remaining factory methods forward to
// the programmer.
constexpr const char* k_source = "pgm/pgme/pgme_family_algorithms";

// What a run asks that no algorithm of this build can do yet.
void post_pending(const std::string& what)
{
    pgme_post(pgme_msg_processing_error(what + " is not available in this build"));
}

}  // namespace

// ---- The pending classes ----------------------------------------------------

PGME_PENDING_ALGORITHM::PGME_PENDING_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id,
                                               PGME_JTAG_CHAIN* jtag_chain, const char* name, const char* description,
                                               const char* version, std::initializer_list<unsigned> families,
                                               bool quiet)
    : PGME_JTAG_ALGORITHM(programmer, chain, chain_id, jtag_chain, name, description, version, quiet)
{
    // This runs after the PGME_JTAG_ALGORITHM constructor and before the body of the derived
    // class, so a reset_active_devices call there already sees the families. An empty list, as for
    // EKP, QPFL and NPFL, registers none.
    for (unsigned family : families) set_family(family);
}

unsigned PGME_PENDING_ALGORITHM::count(unsigned mask, bool qspi, bool nand, unsigned index)
{
    // Operations are counted by the inherited helper even though the work itself is pending, so a
    // count above zero doesn't mean that a step will succeed.
    return n_operations(mask, qspi, nand, index);
}

bool PGME_PENDING_ALGORITHM::set_active_device(unsigned index, unsigned op_mask)
{
    return shared_set_active_device(index, op_mask);
}

// Fails every call but posts only on the first, since m_reported is never cleared here. For TX7S,
// the first working step posts "The TX7S programming algorithm is not available in this build"; a
// second one fails silently. A caller must therefore go by the result and not wait for a message.
bool PGME_PENDING_ALGORITHM::pending()
{
    if (!m_reported) post_pending(std::string("The ") + get_name() + " programming algorithm");
    m_reported = true;
    return false;
}

// Sorts steps into three groups: bookkeeping that succeeds, questions answered with 0, and work
// that fails through pending. The index and the other arguments play no part in the result. The
// out pointer is never written, even when 1 is returned, so a caller has to initialise its target
// before the call.
unsigned PGME_PENDING_ALGORITHM::step(PGME_STEP step, unsigned /*index*/, unsigned /*a*/, unsigned /*b*/,
                                      uint32_t* /*out*/)
{
    switch (step) {
        // Bookkeeping that does no work on a device.
        case PGME_STEP::UNLOCK:
        // These steps report success so that a sequence can select, set options and close down
        // without setting off the pending message. A step that starts to touch a device has to
        // leave this group, or it would be reported as done.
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
        // Here 0 is the answer "no" and not a failure: nothing is posted and m_reported stays as
        // it was.
        case PGME_STEP::KRD2_PROBE:
        case PGME_STEP::EXTRA_BLANK_CHECK:
            return 0;
        default:
            // A step not listed above lands here, so a newly added PGME_STEP value fails until it
            // is given a case. As pending returns false, the result is 0.
            return pending() ? 1 : 0;
    }
}

// Registers families 42 and 45. The initializer list dereferences jc, so a null chain fails before
// the body is reached; the same holds for the other constructors here that take a PGME_JTAG_CHAIN.
PGME_TX7S_ALGORITHM::PGME_TX7S_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jc, PJI_CHAIN* chain_id)
    : PGME_PENDING_ALGORITHM(programmer, &jc->device_chain(), chain_id, jc, "TX7S",
                             "JTAG ISP multi-device TX7S programming algorithm", "1.0", {42, 45})
{
    reset_active_devices();
}

PGME_TX7AE_ALGORITHM::PGME_TX7AE_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jc, PJI_CHAIN* chain_id)
    : PGME_PENDING_ALGORITHM(programmer, &jc->device_chain(), chain_id, jc, "TX7AE",
                             "JTAG ISP multi-device TX7AE programming algorithm", "1.0", {41, 43, 44})
{
    reset_active_devices();
}

PGME_TEVII_ALGORITHM::PGME_TEVII_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jc, PJI_CHAIN* chain_id,
                                           bool quiet)
    : PGME_PENDING_ALGORITHM(programmer, &jc->device_chain(), chain_id, jc, "TEVII",
                             "JTAG ISP multi-device TEVII programming algorithm", "1.0", {47, 68}, quiet)
{
    reset_active_devices();
}

PGME_CPLD_ALGORITHM::PGME_CPLD_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jc, PJI_CHAIN* chain_id,
                                         bool quiet)
    : PGME_PENDING_ALGORITHM(programmer, &jc->device_chain(), chain_id, jc, "CPLD",
                             "JTAG ISP multi-device CPLD programming algorithm", "1.0", {26}, quiet)
{
    reset_active_devices();
}

PGME_KRD1_ALGORITHM::PGME_KRD1_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jc, PJI_CHAIN* chain_id)
    : PGME_PENDING_ALGORITHM(programmer, &jc->device_chain(), chain_id, jc, "KRD1",
                             "single-device KRD1 programming algorithm", "1.0", {25})
{
    reset_active_devices();
}

PGME_DRESKAN_ALGORITHM::PGME_DRESKAN_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jc, PJI_CHAIN* chain_id)
    : PGME_PENDING_ALGORITHM(programmer, &jc->device_chain(), chain_id, jc, "DRESKAN",
                             "JTAG ISP multi-device DRESKAN programming algorithm", "1.0", {69})
{
    reset_active_devices();
}

PGME_BRV_DRESKAN_ALGORITHM::PGME_BRV_DRESKAN_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jc,
                                                       PJI_CHAIN* chain_id)
    : PGME_PENDING_ALGORITHM(programmer, &jc->device_chain(), chain_id, jc, "BREVAKO DRESKAN",
                             "JTAG ISP multi-device DRESKAN/BREVAKO DRESKAN programming algorithm", "1.0", {69})
{
    reset_active_devices();
}

// Works on the plain chain and passes a null JTAG chain to the base. The key mode changes only the
// name, which then also appears in the pending message; family 72 is registered in both modes.
PGME_KELDRAVONN_ALGORITHM::PGME_KELDRAVONN_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id,
                                                     uint32_t /*hardware_id*/, bool key_mode)
    : PGME_PENDING_ALGORITHM(programmer, chain, chain_id, nullptr, key_mode ? "Tev 10 EKP" : "Tev 10",
                             "flash-based FPGA programming algorithm", "1.0", {72})
{
    reset_active_devices();
}

PGME_JTAG_EKP_ALGORITHM::PGME_JTAG_EKP_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jc, PJI_CHAIN* chain_id)
    : PGME_PENDING_ALGORITHM(programmer, &jc->device_chain(), chain_id, jc, "EKP",
                             "JTAG design-security key programming algorithm", "2.0", {})
{}

// Registers family 10 but, unlike the device-family classes above, doesn't reset the active
// devices. The JTAG chain given to the base is null.
PGME_SFL_ALGORITHM::PGME_SFL_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id,
                                       uint32_t /*hardware_id*/)
    : PGME_PENDING_ALGORITHM(programmer, chain, chain_id, nullptr, "SFL", "serial flash loader algorithm", "1.0", {10})
{}

std::string PGME_SFL_ALGORITHM::get_flash_device_name(unsigned /*tap_position*/, unsigned* silicon_id,
                                                      unsigned* flash_id)
{
    // Both outputs are optional and are zeroed before the failure is reported, so a caller never
    // reads stale IDs beside the empty name.
    if (silicon_id) *silicon_id = 0;
    if (flash_id) *flash_id = 0;
    pending();
    return "";
}

// Serves callers that want only the name; the two IDs are read into locals and dropped.
std::string PGME_SFL_ALGORITHM::flash_device_name(unsigned tap_position)
{
    unsigned silicon_id = 0;
    unsigned flash_id = 0;
    return get_flash_device_name(tap_position, &silicon_id, &flash_id);
}

PGME_QPFL_ALGORITHM::PGME_QPFL_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id)
    : PGME_PENDING_ALGORITHM(programmer, chain, chain_id, nullptr, "QPFL", "quad-SPI flash loader algorithm", "1.0", {})
{}

std::string PGME_QPFL_ALGORITHM::get_device_name(unsigned tap_position)
{
    // The position is checked before the pending message is posted: in a chain of 3 devices, 0 to
    // 2 pass and 3 fails the check.
    PGME_CHECK(tap_position < device_chain()->size(), "tap_position < chain.size()", k_source);
    pending();
    return "";
}

PGME_NPFL_ALGORITHM::PGME_NPFL_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jc, PJI_CHAIN* chain_id,
                                         uint32_t /*hardware_id*/)
    : PGME_PENDING_ALGORITHM(programmer, &jc->device_chain(), chain_id, jc, "NPFL", "NAND flash loader algorithm",
                             "1.0", {})
{}

PGME_PFL_ALGORITHM::PGME_PFL_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jc, PJI_CHAIN* chain_id,
                                       uint32_t /*hardware_id*/, bool /*flag*/)
    : PGME_PENDING_ALGORITHM(programmer, &jc->device_chain(), chain_id, jc, "PFL", "parallel flash loader algorithm",
                             "1.0", {40})
{}

std::string PGME_PFL_ALGORITHM::get_cfi_name(unsigned /*index*/)
{
    // This uses up the object's single message, so a working step that follows a name query fails
    // without posting one.
    pending();
    return "";
}

unsigned PGME_PFL_ALGORITHM::get_n_cfi_flash(unsigned /*index*/)
{
    pending();
    // A count of 0 gives a loop over the flash devices nothing to visit, so it ends without asking
    // for names.
    return 0;
}

// ---- The default factory ----------------------------------------------------

std::unique_ptr<PGME_PHASE_ALGORITHM> PGME_ENGAGE_FACTORY::create(PGME_PHASE phase, const PGME_PHASE_ARGS& a)
{
    // May be null only for phases that don't need it: TEV10, TEV10_KEY, SFL and QPFL are built
    // from a.chain, while the pending classes given jc dereference it at once.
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
            // The quiet argument is fixed to false for TEVII and CPLD; the other pending classes
            // built here don't take one.
            return std::make_unique<PGME_TEVII_ALGORITHM>(a.programmer, jc, a.chain_id, false);
        case PGME_PHASE::CPLD:
            return std::make_unique<PGME_CPLD_ALGORITHM>(a.programmer, jc, a.chain_id, false);
        case PGME_PHASE::KRD1:
            return std::make_unique<PGME_KRD1_ALGORITHM>(a.programmer, jc, a.chain_id);
        case PGME_PHASE::DRESKAN:
            return std::make_unique<PGME_DRESKAN_ALGORITHM>(a.programmer, jc, a.chain_id);
        case PGME_PHASE::BRV_DRESKAN:
            return std::make_unique<PGME_BRV_DRESKAN_ALGORITHM>(a.programmer, jc, a.chain_id);
        // Both phases share one class, and the comparison below selects the key mode: TEV10_KEY
        // gives the name "Tev 10 EKP", TEV10 gives "Tev 10".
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
    // Reached only when the phase matches none of the cases. The switch has no default label, so a
    // compiler that warns about unhandled enumerators can point out a new phase.
    MSG_INTERNAL_ERROR::report("Unknown phase", PGME_MODULE, k_source, __LINE__);
}

// This method and the three after it hand the call to the programmer and return its answer
// unchanged. The programmer is dereferenced without a test, so it must not be null.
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
