// The engage run's view of its phase algorithms. Engage builds every phase
// object through one factory and drives it through PGME_PHASE_ALGORITHM: its
// claims (n_operations) and its steps, each returning 0/1 (bool steps) or the
// units of work done (count steps). Tests put a factory of recording phases
// in place of the default one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pgme_algorithm.h"

enum class PGME_PHASE : unsigned {
    UNIFIED,
    TX7S,
    SRAM,
    TX7AE,
    TEVII,
    CPLD,
    KRD1,
    DRESKAN,
    ASC,
    TEV10_KEY,
    TEV10,
    BRV_DRESKAN,
    SFL,
    QPFL,
    NPFL,
    PFL,
    PR,
    JTAG_EKP,
    BYTE_CODE,
};

// The steps engage asks of a phase object. index is a device index or
// position (PGME_ALL_DEVICES for every device); a, b and out are per step.
enum class PGME_STEP : unsigned {
    CREATE,            // unified: init (create_algo_elements) -> created
    STAGE,             // unified: program (stage a, reconfigured flag into *out) -> != 0
    RELEASE_ELEMENTS,  // unified: release_algo_elements
    INIT,
    ERASE,  // NPFL: a = program requested
    EXAM,
    BLANK_CHECK,
    PROGRAM,  // TEV10: blocks a..b; PFL: a = program pass (0: erase pass); SRAM: status word *out
    VERIFY,   // TEVII/TEV10: margin a; PFL: a = verify pass (0: blank-check pass)
    MARGIN_VERIFY,
    SECURE,
    END,
    UNLOCK,
    REQUEST_HARDWARE,
    RELEASE_HARDWARE,
    READ_SILICON_ID,
    SELECT,              // set_active_device (index, mask a[, flag b]) -> bool
    PROGRAM_JTAG_CHAIN,  // TX7S in JTAG mode
    EXTRA_BLANK_CHECK,   // TX7S: blank check asked without programming (bit 6 of the first op mask)
    READ_BACK,           // TX7S: read_back (false)
    BULK_ERASE,          // TX7AE: locked bulk erase of the device at index
    OPEN_ACTIVE_DEVICES,
    OSC_BYPASS,          // SRAM: oscillator bypass of the first special element
    SET_TWO_PASS,        // SRAM: a = two passes allowed
    KRD2_PROBE,          // KRD1: 1 when a KRD2 answers the probe
    SAVE_PARAMETERS,     // KRD1: remember the element's programming parameters
    RESTORE_PARAMETERS,  // KRD1: put them back
    IS_ACTIVE,           // KRD1: bit 0 of the element's operation flags
    PROGRAM_EKP,
    CHECK_ICB_BACKUP,
    USE_SPEED_MODE,
    SPEED_MODE_OPERATION,
    CHECK_BLOCK,  // TEV10: check_block_operation (op a, blocks b & 0xFF .. b >> 8)
    FINISH_EXAM,
    COMPLETE_SEQUENCE,  // a = ok
    OPEN_CHAIN,         // BREVAKO DRESKAN: open the whole chain and lock the first handle
    CLOSE_CHAIN,
    CHECK_SLD_NODE,
    CHECK_POF_COMPATIBILITY,
    SET_SECOND_PASS,
    CHECK_SINGLE_ACTIVE,  // QPFL: check_device_active (index), get_total_active () = 1
    SET_BLANK_OPTION,     // QPFL: a = blank-check option
    VBE,                  // QPFL/NPFL: verify_blank_check_exam (index, a, b)
    CLOSE_NODE,           // QPFL: idle instruction, node and hub release for position index
    RELEASE_NODE,         // PR: release the target's node and hub
    PLAY,                 // byte-code player: the whole run for the element at index
    FOUR_BYTE_MODE,       // ASC: enter (a = 1) or leave (a = 0) 4-byte addressing when the flash needs it
    KRDQ_SETUP,           // ASC: krdq_setup
    SECTOR_PROTECTION,    // ASC: the protection check before an erase
};

class PGME_PHASE_ALGORITHM {
public:
    virtual ~PGME_PHASE_ALGORITHM() = default;
    // n_operations (mask, qspi, nand, index) of the phase's algorithm.
    virtual unsigned count(unsigned mask, bool qspi = false, bool nand = false, unsigned index = PGME_ALL_DEVICES) = 0;
    virtual unsigned step(PGME_STEP step, unsigned index = PGME_ALL_DEVICES, unsigned a = 0, unsigned b = 0,
                          uint32_t* out = nullptr) = 0;
    // Loader and PR targets (collect_target_devices), in order.
    virtual std::vector<unsigned> targets() { return {}; }
    // SFL: the flash part name of the device at the TAP position ("" when none).
    virtual std::string flash_device_name(unsigned /*tap_position*/) { return ""; }
};

struct PGME_PHASE_ARGS {
    PGME_PROGRAMMER* programmer = nullptr;
    PGME_ALGORITHM::CHAIN* chain = nullptr;  // the chain vector (or the chain with placeholders)
    PGME_JTAG_CHAIN* jtag_chain = nullptr;
    PJI_CHAIN* chain_id = nullptr;
    uint32_t hardware_id = 0;
    PGM_PROGRAMMING_MODE mode = PGM_PROGRAMMING_MODE_JTAG;
};

// Builds the phase objects of one run and offers the chain services that
// engage uses around them.
class PGME_ENGAGE_FACTORY {
public:
    virtual ~PGME_ENGAGE_FACTORY() = default;
    virtual std::unique_ptr<PGME_PHASE_ALGORITHM> create(PGME_PHASE phase, const PGME_PHASE_ARGS& args);
    virtual bool check_chain(PGME_PROGRAMMER* programmer, PGM_PROGRAMMING_MODE mode, PGME_ALGORITHM::CHAIN* chain);
    virtual bool configure_sram(PGME_PROGRAMMER* programmer, PGME_ALGORITHM::CHAIN* chain);
    virtual bool check_sfl_flash_devices(PGME_PROGRAMMER* programmer, PGME_ALGORITHM::CHAIN* chain);
    // True when element's soft-processor flash children were programmed.
    virtual bool do_ufp(PGME_PROGRAMMER* programmer, PGM_CHAIN_ELEMENT* element, bool proceed);
};

// The run behind PGME_PROGRAMMER::engage.
bool pgme_engage_run(PGME_PROGRAMMER* programmer, PGME_ENGAGE_FACTORY& factory, PGM_PROGRAMMING_MODE mode,
                     PGME_ALGORITHM::CHAIN* chain, bool two_pass, uint32_t* status);

// The density code of the density probe for a flash part name; false for a
// name the probe does not know.
bool pgme_density_probe_code(const std::string& name, uint32_t* code);

// pgme_program_device_in_chain with the private programmer's phase factory
// (null: the default).
bool pgme_program_device_in_chain_using(int hardware_id, unsigned position, const char* file, size_t image_length,
                                        uint32_t* progress_meter, int child_mask, uint32_t* status,
                                        std::unique_ptr<PGME_ENGAGE_FACTORY> factory);
