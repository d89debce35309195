// PGME_PROGRAMMER::engage: one programming run. The prologue and epilogue
// (time messages, stop flag, progress, cable), the dispatch by mode, the
// active-serial run, the byte-code path and the fixed order of JTAG phases
// with their count, skip and stop rules.
#include <cstdio>
#include <ctime>

#include "core_settings.h"
#include "pgme_phase.h"
#include "pgme_internal.h"
#include "pgmio_adapter_export.h"
#include "pgmio_bitfield_export.h"

namespace {

// Drives the phase algorithms that a factory supplies through one run over a device chain. The
// entry function resets the stop flag and the progress, has the chain checked and hands it to a
// RUN object, which holds the chain, the cable's ids and the status pointer for its phases. A
// phase is asked how much work it claims for an operation mask and is then stepped. One ok flag,
// passed by reference from phase to phase, turns later work off once something fails. The JTAG
// chain object must exist before a JTAG phase is created, because the phase receives a raw pointer
// to it.
constexpr const char* k_engage_source = "pgm/pgme/pgme_engage";
// With every bit set, this mask asks a phase whether it has any work at all, whatever the
// operation.
constexpr unsigned k_all_ops = 0xFFFFFFFFu;
// Erase steps run when a phase claims work for this mask. The loader mask below contains it: 0x8F
// is 0x81 | 0x0E.
constexpr unsigned k_erase_work = 0x81;
constexpr unsigned k_loader_ops = 0x8F;

using CHAIN = PGME_ALGORITHM::CHAIN;
using PHASE = std::unique_ptr<PGME_PHASE_ALGORITHM>;

std::string now_text()
{
    // The layout is that of ctime, but with a zero-padded day and without the trailing newline.
    // localtime_r fills the local tm, so no static buffer is shared with other callers.
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &tm);
    return text;
}

bool is_stapl_file(const PGM_CHAIN_ELEMENT* element)
{
    std::string ext = element->get_path().extension();
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    // With the lower-casing, "JAM" and "jam" are treated alike; the comparison expects the
    // extension without its dot.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "jam" || ext == "jbc";
}

// A bool step: ok becomes its result.
void bool_step(bool& ok, PGME_PHASE_ALGORITHM& a, PGME_STEP s, unsigned index = PGME_ALL_DEVICES, unsigned x = 0,
               unsigned y = 0)
{
    // Once ok is false the step is not even called, so a sequence of these lines stops at its
    // first failure without any branches in the caller.
    if (ok) ok = a.step(s, index, x, y) != 0;
}

// A count step: runs only when the claim for mask is not 0; ok when the
// units done equal the claim.
void count_step(bool& ok, PGME_PHASE_ALGORITHM& a, PGME_STEP s, unsigned mask, unsigned x = 0)
{
    // The claim is read before the step and compared after it. With a claim of 3, a step that
    // returns 2 fails the run, although two units were served. A claim of 0 leaves ok as it was
    // and skips the step.
    if (!ok) return;
    const unsigned claimed = a.count(mask);
    if (claimed == 0) return;
    ok = a.step(s, PGME_ALL_DEVICES, x) == claimed;
}

// Holds the state of one run and is built anew for each engage. It borrows the programmer,
// factory, chain and status pointer, which must outlive it, and owns just the JTAG chain object,
// which it can replace in the middle of a run.
class RUN {
public:
    RUN(PGME_PROGRAMMER* programmer, PGME_ENGAGE_FACTORY& factory, PGM_PROGRAMMING_MODE mode, CHAIN* chain,
        bool two_pass, uint32_t* status)
        : m_programmer(programmer),
          m_factory(factory),
          m_mode(mode),
          m_chain(chain),
          m_two_pass(two_pass),
          m_status(status),
          m_chain_id(programmer->get_chain_id()),
          m_hardware_id(programmer->get_pji_pid())
    {}

    bool active_serial();
    bool jtag();

private:
    PGME_PHASE_ARGS args(CHAIN* chain = nullptr) const
    {
        // The JTAG chain goes in as a raw pointer taken at this moment. It is null in an
        // active-serial run, which builds no such chain, and a phase created after a rebuild gets
        // the new one.
        PGME_PHASE_ARGS a;
        a.programmer = m_programmer;
        a.chain = chain ? chain : m_chain;
        a.jtag_chain = m_jtag_chain.get();
        a.chain_id = m_chain_id;
        a.hardware_id = m_hardware_id;
        a.mode = m_mode;
        return a;
    }
    PHASE create(PGME_PHASE phase, CHAIN* chain = nullptr) { return m_factory.create(phase, args(chain)); }
    void final_message(bool ok) const
    {
        // The stop flag is looked at only after a failure, so a run that finished in spite of a
        // late stop request still reports success. A failed run counts as cancelled when the flag
        // is set.
        if (ok)
            pgme_post(pgme_msg_operation_succeeded());
        else if (m_programmer->get_user_stop())
            pgme_post(pgme_msg_operation_cancelled());
        else
            pgme_post(pgme_msg_operation_failed());
    }

    bool phases();
    void tx7s_phase(bool& ok, PGME_PHASE_ALGORITHM& tx7s);
    void tx7ae_phase(bool& ok, PGME_PHASE_ALGORITHM& tx7ae);
    void tevii_phase(bool& ok, PGME_PHASE_ALGORITHM& tevii);
    bool krd1_phase(bool& ok, PGME_PHASE_ALGORITHM& krd1);
    void tev10_phase(bool& ok, PGME_PHASE_ALGORITHM& tev10);
    void brv_dreskan_phase(bool& ok, PGME_PHASE_ALGORITHM& brv);
    void sfl_phase(bool& ok);
    void qpfl_phase(bool& ok);
    void npfl_phase(bool& ok);
    void pfl_phase(bool& ok);
    void pr_phase(bool& ok);
    void unified_stage(bool& ok, PGME_PHASE_ALGORITHM& unified, unsigned stage)
    {
        // Stages go through this helper so that a failed run starts no further stage. The stage
        // number travels as the step's first extra argument.
        if (ok) ok = unified.step(PGME_STEP::STAGE, PGME_ALL_DEVICES, stage) != 0;
    }

    PGME_PROGRAMMER* m_programmer;
    PGME_ENGAGE_FACTORY& m_factory;
    PGM_PROGRAMMING_MODE m_mode;
    CHAIN* m_chain;
    bool m_two_pass;
    uint32_t* m_status;
    PJI_CHAIN* m_chain_id;
    uint32_t m_hardware_id;
    std::unique_ptr<PGME_JTAG_CHAIN> m_jtag_chain;
};

// ---- Active serial ----------------------------------------------------------

bool RUN::active_serial()
{
    PHASE asc = create(PGME_PHASE::ASC);
    // A chain without work for this phase counts as a success, and the device is left without even
    // an INIT.
    if (asc->count(k_all_ops) == 0) {
        pgme_post(pgme_msg_operation_succeeded());
        return true;
    }
    bool ok = true;
    bool_step(ok, *asc, PGME_STEP::INIT);
    bool_step(ok, *asc, PGME_STEP::FOUR_BYTE_MODE, PGME_ALL_DEVICES, 1);
    bool_step(ok, *asc, PGME_STEP::KRDQ_SETUP);
    // Protection is dealt with before the erase and only when an erase is due. A run that just
    // examines or verifies therefore never reaches the SECTOR_PROTECTION step.
    if (ok && asc->count(k_erase_work) != 0) {
        bool_step(ok, *asc, PGME_STEP::SECTOR_PROTECTION);
        bool_step(ok, *asc, PGME_STEP::ERASE);
    }
    if (ok && asc->count(PGM_OP_EXAMINE)) bool_step(ok, *asc, PGME_STEP::EXAM);
    if (ok && asc->count(PGM_OP_BLANK_CHECK)) bool_step(ok, *asc, PGME_STEP::BLANK_CHECK);
    if (ok && asc->count(PGM_OP_PROGRAM)) bool_step(ok, *asc, PGME_STEP::PROGRAM);
    if (ok && asc->count(PGM_OP_VERIFY)) bool_step(ok, *asc, PGME_STEP::VERIFY);
    // The argument 0 undoes the 1 given before the operations, and END follows. Both are skipped
    // after a failure; the UNLOCK below is what runs in that case.
    bool_step(ok, *asc, PGME_STEP::FOUR_BYTE_MODE, PGME_ALL_DEVICES, 0);
    bool_step(ok, *asc, PGME_STEP::END);
    if (!ok) asc->step(PGME_STEP::UNLOCK, PGME_ALL_DEVICES, 1);
    final_message(ok);
    return ok;
}

// ---- JTAG and in-socket runs ------------------------------------------------

bool RUN::jtag()
{
    // This has to come before the first create(), since args() passes the pointer on. The phases
    // live in locals of the calls below, so they are gone by the time the object is reset at the
    // end.
    m_jtag_chain = std::make_unique<PGME_JTAG_CHAIN>(*m_chain);
    unsigned n_stapl = 0;
    for (const PGM_CHAIN_ELEMENT* element : *m_chain)
        if (element && is_stapl_file(element)) ++n_stapl;
    bool result = false;
    if (n_stapl > 0) {
        // A byte-code file is played only when its element is the whole chain. One such file among
        // several elements refuses the run with a message, and the other elements are not
        // programmed either.
        if (m_chain->size() > 1) {
            pgme_post(pgme_msg_multiple_chains());
        } else {
            PHASE player = create(PGME_PHASE::BYTE_CODE);
            result = player->step(PGME_STEP::PLAY, 0) != 0;
        }
    } else {
        result = phases();
    }
    // The callback is told about the chain after failed runs as well as good ones, so it must not
    // take the call as a sign of success.
    if (auto done = m_programmer->get_programming_done_device_chain_callback()) done(*m_chain);
    m_jtag_chain.reset();
    return result;
}

void RUN::tx7s_phase(bool& ok, PGME_PHASE_ALGORITHM& tx7s)
{
    // In JTAG mode a single step handles the whole chain. The step-by-step sequence below, with
    // its release of the hardware, belongs to the in-socket mode.
    if (m_mode == PGM_PROGRAMMING_MODE_JTAG) {
        bool_step(ok, tx7s, PGME_STEP::PROGRAM_JTAG_CHAIN);
        return;
    }
    bool_step(ok, tx7s, PGME_STEP::INIT);
    bool_step(ok, tx7s, PGME_STEP::ERASE);
    // EXTRA_BLANK_CHECK is a question: a result other than 0 asks for one more check after the
    // erase. READ_BACK then does that check, and its 0 means the device is not blank, which stops
    // the run before PROGRAM.
    if (ok && tx7s.step(PGME_STEP::EXTRA_BLANK_CHECK) != 0) {
        m_programmer->set_percent_complete(0);
        pgme_post(pgme_msg_performing_blank_check_on_device(1));
        if (tx7s.step(PGME_STEP::READ_BACK, PGME_ALL_DEVICES, 0) == 0) {
            pgme_post(pgme_msg_device_blank_check_error(1));
            ok = false;
        }
    }
    bool_step(ok, tx7s, PGME_STEP::PROGRAM);
    bool_step(ok, tx7s, PGME_STEP::VERIFY);
    bool_step(ok, tx7s, PGME_STEP::SECURE);
    // From here on the steps do not look at ok. The adapter session is ended, the parameter set
    // and the hardware released after a failure too, or the cable would stay claimed.
    PGMIO_ADAPTER_MANAGER::get_instance()->end();
    pji_set_parameter(m_chain_id, "E", 255);
    tx7s.step(PGME_STEP::RELEASE_HARDWARE);
}

void RUN::tx7ae_phase(bool& ok, PGME_PHASE_ALGORITHM& tx7ae)
{
    for (PGM_CHAIN_ELEMENT* element : *m_chain) {
        if (!ok) break;
        uint32_t ops = element->get_operation_mask();
        // An element with a file and just the 0x10 operation gets a verify added, so that the file
        // is compared before SECURE, the last operation, runs. The new mask is also stored in the
        // element, where later readers will see it.
        if (!element->get_path().empty() && ops == 0x10) {
            ops |= PGM_OP_VERIFY;
            element->set_operation_mask(ops);
        }
        const DIZ_IVOICE* device = element->get_device();
        const int family = device ? device->get_user_family_type() : -1;
        // Elements of other families share the chain with these devices and are passed over here.
        // A missing device yields -1, which matches none of the three numbers.
        if ((family != 41 && family != 43 && family != 44) || ops == 0) continue;
        const auto pos = static_cast<unsigned>(element->get_position());
        bool_step(ok, tx7ae, PGME_STEP::INIT, pos);
        if (ok) ok = tx7ae.step(PGME_STEP::READ_SILICON_ID, pos) == 1;
        if (ops & k_erase_work) bool_step(ok, tx7ae, PGME_STEP::BULK_ERASE, pos);
        // Each device is handled alone by its position, so an operation must report exactly 1
        // device served. Operations whose bit is not in the mask leave ok untouched.
        auto one = [&](uint32_t bit, PGME_STEP s) {
            if (ok && (ops & bit)) ok = tx7ae.step(s, pos) == 1;
        };
        one(PGM_OP_BLANK_CHECK, PGME_STEP::BLANK_CHECK);
        one(PGM_OP_PROGRAM, PGME_STEP::PROGRAM);
        one(PGM_OP_EXAMINE, PGME_STEP::EXAM);
        if (ok && (ops & PGM_OP_VERIFY)) {
            // Masks 0x02 and 0x12 take the plain verify. Any other mask with the verify bit, for
            // example one that also programs, takes the margin verify, whose result is tested for
            // non-zero instead of for exactly 1.
            if (ops == 0x02 || ops == 0x12)
                ok = tx7ae.step(PGME_STEP::VERIFY, pos) == 1;
            else
                ok = tx7ae.step(PGME_STEP::MARGIN_VERIFY, pos) != 0;
        }
        one(0x10, PGME_STEP::SECURE);
        // Without feature bit 0x400 the device is selected again and unlocked before the loop
        // moves to the next one. The results of both steps are ignored.
        if (ok && (m_programmer->get_pji_feautures() & 0x400) == 0) {
            tx7ae.step(PGME_STEP::SELECT, pos, k_all_ops);
            tx7ae.step(PGME_STEP::UNLOCK, PGME_ALL_DEVICES, 1);
        }
    }
}

void RUN::tevii_phase(bool& ok, PGME_PHASE_ALGORITHM& tevii)
{
    bool_step(ok, tevii, PGME_STEP::INIT);
    if (tevii.count(k_erase_work)) bool_step(ok, tevii, PGME_STEP::ERASE);
    count_step(ok, tevii, PGME_STEP::EXAM, PGM_OP_EXAMINE);
    count_step(ok, tevii, PGME_STEP::BLANK_CHECK, PGM_OP_BLANK_CHECK);
    count_step(ok, tevii, PGME_STEP::PROGRAM, PGM_OP_PROGRAM);
    // Program and verify are counted together, so a programmed device is verified even when its
    // mask did not ask for it.
    if (ok && tevii.count(PGM_OP_PROGRAM | PGM_OP_VERIFY) > 0) {
        if (cfg_is_on("pgme_tevii_es_stringent_verify", false)) {
            for (PGM_CHAIN_ELEMENT* element : *m_chain) {
                if (!ok) break;
                const PGMIO_BITFIELD* bitfield = element->get_bitfield();
                if (!bitfield || !bitfield->is_tevii_automotive()) continue;
                if (element->get_operation_mask() == PGM_OP_VERIFY &&
                    element->get_child_operation_mask(0) == PGM_OP_VERIFY)
                    continue;
                pgme_debug_print(2, "Performing stringent margin verify on TEVII automotive grade device");
                const auto pos = static_cast<unsigned>(element->get_position());
                // Two passes replace the single one made with 15 in the other branch: first 14,
                // then 13. The second starts only if the first reported its one device as good.
                ok = tevii.step(PGME_STEP::VERIFY, pos, 14) == 1 && tevii.step(PGME_STEP::VERIFY, pos, 13) == 1;
            }
        } else {
            count_step(ok, tevii, PGME_STEP::VERIFY, PGM_OP_PROGRAM | PGM_OP_VERIFY, 15);
        }
    }
    count_step(ok, tevii, PGME_STEP::SECURE, 0x10);
}

// True when the KRD1 steps ran (no KRD2 answered the probe).
bool RUN::krd1_phase(bool& ok, PGME_PHASE_ALGORITHM& krd1)
{
    // The probe comes before the parameters are saved or the hardware is requested. When it
    // answers, nothing has to be put back, and the false result keeps the caller from restoring
    // parameters that were never saved.
    if (krd1.step(PGME_STEP::KRD2_PROBE) != 0) {
        pgme_post(pgme_msg_unsupported_compatibilty_mode("KRD1", "KRD2"));
        ok = false;
        return false;
    }
    krd1.step(PGME_STEP::SELECT, PGME_ALL_DEVICES, k_all_ops);
    krd1.step(PGME_STEP::SAVE_PARAMETERS);
    // The order matters: the && chain stops at the first refusal, so the parameter is set only on
    // requested hardware and the id is read only after that. A refusal restores the saved
    // parameters, and the count steps below then do nothing because ok is false.
    ok = krd1.step(PGME_STEP::IS_ACTIVE) != 0 && krd1.step(PGME_STEP::REQUEST_HARDWARE) != 0 &&
         pji_set_parameter(m_chain_id, "F", 0) == PJI_NO_ERROR && krd1.step(PGME_STEP::READ_SILICON_ID) == 1;
    if (!ok) krd1.step(PGME_STEP::RESTORE_PARAMETERS);
    count_step(ok, krd1, PGME_STEP::EXAM, PGM_OP_EXAMINE);
    count_step(ok, krd1, PGME_STEP::BLANK_CHECK, PGM_OP_BLANK_CHECK);
    count_step(ok, krd1, PGME_STEP::PROGRAM, PGM_OP_PROGRAM);
    count_step(ok, krd1, PGME_STEP::VERIFY, PGM_OP_VERIFY);
    return true;
}

void RUN::tev10_phase(bool& ok, PGME_PHASE_ALGORITHM& tev10)
{
    ok = tev10.step(PGME_STEP::INIT) != 0;
    if (ok) {
        tev10.step(PGME_STEP::CHECK_ICB_BACKUP);
        // Speed mode replaces the block table completely. Its one step decides the result, and the
        // function returns without the closing steps below.
        if (tev10.step(PGME_STEP::USE_SPEED_MODE) != 0) {
            ok = tev10.step(PGME_STEP::SPEED_MODE_OPERATION) != 0;
            return;
        }
        struct BLOCK_STEP {
            unsigned op, first, last;
            PGME_STEP step;
            unsigned a, b;
        };
        // Row order is the order of work. Blocks 1 to 5 are programmed first, then the verify row
        // runs, and block 0 is programmed after it. Examine comes last. The columns a and b are
        // handed to the step unchanged.
        static const BLOCK_STEP k_blocks[] = {
            {k_erase_work, 0, 5, PGME_STEP::ERASE, 0, 0},     {PGM_OP_BLANK_CHECK, 0, 5, PGME_STEP::BLANK_CHECK, 0, 0},
            {PGM_OP_PROGRAM, 1, 5, PGME_STEP::PROGRAM, 1, 5}, {0x03, 0, 5, PGME_STEP::VERIFY, 15, 0},
            {PGM_OP_PROGRAM, 0, 0, PGME_STEP::PROGRAM, 0, 0}, {PGM_OP_EXAMINE, 0, 5, PGME_STEP::EXAM, 0, 0},
        };
        for (const BLOCK_STEP& b : k_blocks) {
            if (!ok) break;
            // The block range is packed into one argument, first block in the low byte and last
            // block in the next: blocks 1 to 5 give 1 | (5 << 8) = 0x501, and blocks 0 to 5 give
            // 0x500. An answer of 0 means that no work fits the row.
            if (tev10.step(PGME_STEP::CHECK_BLOCK, PGME_ALL_DEVICES, b.op, b.first | (b.last << 8)) == 0) continue;
            if (b.step == PGME_STEP::EXAM) {
                // EXAM returns the index of a device, not a success flag, and PGME_ALL_DEVICES
                // stands for failure. That is why this row cannot share the generic call below,
                // where index 0 would read as an error.
                const unsigned index = tev10.step(PGME_STEP::EXAM);
                ok = index != PGME_ALL_DEVICES;
                if (ok) {
                    PGME_CHECK(index < m_chain->size(), "device_index < UINT(this->device_chain().size())",
                               "pgm/pgme/pgme_keldravonn_algorithm");
                    tev10.step(PGME_STEP::FINISH_EXAM, index);
                }
            } else {
                ok = tev10.step(b.step, PGME_ALL_DEVICES, b.a, b.b) != 0;
            }
        }
    }
    // Mended: the closing steps' result (the done words, a dropped device)
    // decides the run instead of being ignored.
    ok = tev10.step(PGME_STEP::COMPLETE_SEQUENCE, PGME_ALL_DEVICES, ok ? 1 : 0) != 0;
    tev10.step(PGME_STEP::END);
}

void RUN::brv_dreskan_phase(bool& ok, PGME_PHASE_ALGORITHM& brv)
{
    const unsigned n = brv.count(k_all_ops);
    bool good = brv.step(PGME_STEP::OPEN_CHAIN) != 0;
    // Every claimed device must answer both the node check and the id read. With n = 2, a single
    // answer ends the phase before anything is erased.
    good = good && brv.step(PGME_STEP::CHECK_SLD_NODE) == n && brv.step(PGME_STEP::CHECK_POF_COMPATIBILITY) != 0 &&
           brv.step(PGME_STEP::READ_SILICON_ID) == n;
    // The whole sequence runs twice, and SET_SECOND_PASS tells the phase which pass it is in.
    // Selections are made again in each pass, so a device may have work in one pass and none in
    // the other. END closes each good pass.
    for (unsigned pass = 0; good && pass < 2; ++pass) {
        brv.step(PGME_STEP::SET_SECOND_PASS, PGME_ALL_DEVICES, pass);
        if (brv.step(PGME_STEP::SELECT, PGME_ALL_DEVICES, k_erase_work, 0) != 0) good = brv.step(PGME_STEP::ERASE) != 0;
        static const std::pair<unsigned, PGME_STEP> k_ops[] = {{PGM_OP_BLANK_CHECK, PGME_STEP::BLANK_CHECK},
                                                               {PGM_OP_PROGRAM, PGME_STEP::PROGRAM},
                                                               {PGM_OP_EXAMINE, PGME_STEP::EXAM},
                                                               {PGM_OP_VERIFY, PGME_STEP::VERIFY}};
        // Each step must serve every device that its selection found in this pass.
        for (const auto& [op, s] : k_ops)
            if (const unsigned selected = good ? brv.step(PGME_STEP::SELECT, PGME_ALL_DEVICES, op, 0) : 0)
                good = brv.step(s) == selected;
        good = good && brv.step(PGME_STEP::END) != 0;
    }
    // Closing does not depend on good, so the chain is closed after a failed operation too.
    brv.step(PGME_STEP::CLOSE_CHAIN);
    ok = good;
}

void RUN::sfl_phase(bool& ok)
{
    // The chain with placeholders for undescribed TAPs is built by the
    // programmer's chain services; the loader works on it.
    PHASE sfl = create(PGME_PHASE::SFL);
    const int setting = cfg_get_user_ini_int_value(93, 0);
    const bool density_probe = setting != 0 && (setting & 0x400) != 0;
    // After an earlier failure the && skips the device check and the phase just leaves. On a good
    // run the check comes before the work count, so a refusal fails the run even when nothing is
    // claimed here.
    if (!(ok && m_factory.check_sfl_flash_devices(m_programmer, m_chain))) {
        ok = false;
        return;
    }
    if (sfl->count(k_all_ops) == 0) return;
    if (density_probe) {
        const std::string name = sfl->flash_device_name(0);
        uint32_t code = 0;
        if (pgme_density_probe_code(name, &code)) {
            // Bits 11 to 13 (0x3800) hold the density code and the other bits are kept. A setting
            // of 0x0C00 with KRDQ256 becomes 0x0400 after the mask and 0x1C00 with the code
            // 0x1800. The probe then returns without programming the flash, leaving ok true.
            cfg_set_user_ini_int_value(93, static_cast<int>((static_cast<uint32_t>(setting) & ~0x3800u) | code));
            cfg_write_user_ini_file();
            return;
        }
        // Mends an internal-error report for an answer from the flash: the
        // user learns the name, and the normal sequence follows.
        pgme_post(pgme_msg_processing_error("Unsupported KRDS/KRDQ device for the density probe: " + name));
    }
    pgme_post(pgme_msg_engine_info("Start Serial Flash Loader programming"));
    bool_step(ok, *sfl, PGME_STEP::INIT);
    if (sfl->count(k_erase_work)) bool_step(ok, *sfl, PGME_STEP::ERASE);
    count_step(ok, *sfl, PGME_STEP::EXAM, PGM_OP_EXAMINE);
    count_step(ok, *sfl, PGME_STEP::BLANK_CHECK, PGM_OP_BLANK_CHECK);
    count_step(ok, *sfl, PGME_STEP::PROGRAM, PGM_OP_PROGRAM);
    count_step(ok, *sfl, PGME_STEP::VERIFY, PGM_OP_VERIFY);
    sfl->step(PGME_STEP::END);
    pgme_post(pgme_msg_engine_info("End Serial Flash Loader programming"));
}

void RUN::qpfl_phase(bool& ok)
{
    PHASE qpfl = create(PGME_PHASE::QPFL);
    if (!ok || qpfl->count(k_all_ops, true, false) == 0) return;
    for (unsigned p = 0; ok && p < m_chain->size(); ++p) {
        // Positions are served one at a time. One without work, or one where nothing can be
        // selected for the loader operations, is skipped without being treated as an error.
        if (qpfl->count(k_all_ops, true, false, p) == 0) continue;
        if (qpfl->step(PGME_STEP::SELECT, p, k_loader_ops) == 0) continue;
        // SELECT does more than answer the question: it also sets what is active for the step that
        // follows. Each operation must therefore select right before it runs.
        auto selected = [&](unsigned op) { return qpfl->step(PGME_STEP::SELECT, p, op) != 0; };
        ok = qpfl->step(PGME_STEP::INIT, p) != 0;
        if (ok && selected(k_erase_work)) ok = qpfl->step(PGME_STEP::ERASE, p) != 0;
        if (ok && selected(PGM_OP_EXAMINE)) {
            const std::time_t start = std::time(nullptr);
            PGME_CHECK(qpfl->step(PGME_STEP::CHECK_SINGLE_ACTIVE, p) != 0, "this->get_total_active() == 1",
                       k_engage_source);
            qpfl->step(PGME_STEP::SET_BLANK_OPTION, p, 0);
            pgme_post(pgme_msg_performing_examine_on_device(p + 1));
            ok = qpfl->step(PGME_STEP::VBE, p, PGM_OP_EXAMINE) != 0;
            pgme_debug_print(2, "Complete QPFL exam in %d seconds at device %u",
                             static_cast<int>(std::time(nullptr) - start), p + 1);
        }
        if (ok && selected(PGM_OP_BLANK_CHECK)) {
            const std::time_t start = std::time(nullptr);
            PGME_CHECK(qpfl->step(PGME_STEP::CHECK_SINGLE_ACTIVE, p) != 0, "this->get_total_active() == 1",
                       k_engage_source);
            qpfl->step(PGME_STEP::SET_BLANK_OPTION, p, cfg_user_ini_is_on(81, false) ? 1 : 0);
            pgme_post(pgme_msg_performing_blank_check_on_device(p + 1));
            ok = qpfl->step(PGME_STEP::VBE, p, PGM_OP_BLANK_CHECK) != 0;
            pgme_debug_print(2, "Complete QPFL blank-check in %d seconds at device %u",
                             static_cast<int>(std::time(nullptr) - start), p + 1);
        }
        if (ok && selected(PGM_OP_PROGRAM)) ok = qpfl->step(PGME_STEP::PROGRAM, p) != 0;
        if (ok && selected(PGM_OP_VERIFY)) ok = qpfl->step(PGME_STEP::VERIFY, p) != 0;
        // The last operation may have left a narrower selection, or none. The full loader mask is
        // selected again so that CLOSE_NODE finds the device, and this happens after a failed
        // operation too.
        PGME_CHECK(selected(k_loader_ops),
                   "qpfl.set_active_device(DEFAULT_STATE, active, PGM_OP_ERASE | PGM_OP_BLANK_CHECK | "
                   "PGM_OP_PROGRAM | PGM_OP_VERIFY | PGM_OP_EXAMINE)",
                   k_engage_source);
        qpfl->step(PGME_STEP::CLOSE_NODE, p);
    }
}

// The loader sequence of one NAND target (t: a position, or every device).
void npfl_target(bool& ok, PGME_PHASE_ALGORITHM& npfl, unsigned t)
{
    auto count = [&](unsigned m) { return npfl.count(m, false, true, t); };
    bool good = npfl.step(PGME_STEP::INIT, t) != 0;
    // The extra argument is 1 when a program follows the erase and 0 when the erase stands alone.
    if (good && count(k_erase_work)) good = npfl.step(PGME_STEP::ERASE, t, count(PGM_OP_PROGRAM) != 0) != 0;
    // One VBE step does three jobs, told apart by its two arguments: 0 and 1 examine, 0 and 0
    // check for blank, 1 and 0 verify.
    if (good && count(PGM_OP_EXAMINE)) good = npfl.step(PGME_STEP::VBE, t, 0, 1) != 0;
    if (good && count(PGM_OP_BLANK_CHECK)) good = npfl.step(PGME_STEP::VBE, t, 0, 0) != 0;
    if (good && count(PGM_OP_PROGRAM)) good = npfl.step(PGME_STEP::PROGRAM, t) != 0;
    if (good && count(PGM_OP_VERIFY)) good = npfl.step(PGME_STEP::VBE, t, 1, 0) != 0;
    // END stands first in the && so that it also runs when good is already false. Swapping the
    // operands would leave a failed target open.
    ok = npfl.step(PGME_STEP::END, t) != 0 && good;
}

void RUN::npfl_phase(bool& ok)
{
    PHASE first = create(PGME_PHASE::NPFL);
    const std::vector<unsigned> targets = first->targets();
    // A single target is addressed as all devices and reuses the phase object at hand. With
    // several, each gets a fresh object, so no state carries over from one target to the next.
    if (targets.size() == 1) {
        if (ok && first->count(k_all_ops, false, true) > 0) npfl_target(ok, *first, PGME_ALL_DEVICES);
        return;
    }
    for (unsigned t : targets) {
        if (!ok) break;
        PHASE npfl = create(PGME_PHASE::NPFL);
        npfl_target(ok, *npfl, t);
    }
}

void RUN::pfl_phase(bool& ok)
{
    PHASE first = create(PGME_PHASE::PFL);
    for (unsigned t : first->targets()) {
        if (!ok) break;
        PHASE pfl = create(PGME_PHASE::PFL);
        auto count = [&](unsigned m) { return pfl->count(m, false, false, t); };
        bool good = pfl->step(PGME_STEP::INIT, t) != 0;
        // PROGRAM and VERIFY each do two jobs here. PROGRAM with 0 erases and with 1 programs;
        // VERIFY with 0 checks for blank and with 1 compares. Their results must equal the count
        // claimed for the operation, while EXAM must return 1.
        if (good && count(k_erase_work)) good = pfl->step(PGME_STEP::PROGRAM, t, 0) == count(k_erase_work);
        if (good && count(PGM_OP_EXAMINE)) good = pfl->step(PGME_STEP::EXAM, t) == 1;
        if (good && count(PGM_OP_BLANK_CHECK)) good = pfl->step(PGME_STEP::VERIFY, t, 0) == count(PGM_OP_BLANK_CHECK);
        if (good && count(PGM_OP_PROGRAM)) good = pfl->step(PGME_STEP::PROGRAM, t, 1) == count(PGM_OP_PROGRAM);
        if (good && count(PGM_OP_VERIFY)) good = pfl->step(PGME_STEP::VERIFY, t, 1) == count(PGM_OP_VERIFY);
        ok = pfl->step(PGME_STEP::END, t) != 0 && good;
    }
}

void RUN::pr_phase(bool& ok)
{
    PHASE first = create(PGME_PHASE::PR);
    for (unsigned t : first->targets()) {
        if (!ok) break;
        PHASE pr = create(PGME_PHASE::PR);
        const bool r = pr->step(PGME_STEP::INIT, t) != 0 && pr->step(PGME_STEP::PROGRAM, t) != 0;
        // The release is computed on its own line, before the results are combined, so the node is
        // released even when INIT or PROGRAM failed.
        const bool released = pr->step(PGME_STEP::RELEASE_NODE, t) != 0;
        ok = released && r;
    }
}

bool RUN::phases()
{
    bool ok = true;
    // Phase objects, declared in order of construction (destroyed in reverse).
    PHASE unified = create(PGME_PHASE::UNIFIED);
    const bool created = unified->step(PGME_STEP::CREATE) != 0;

    PHASE tx7s = create(PGME_PHASE::TX7S);
    // The test is on created because ok is still true at this point even if CREATE failed. That
    // failure reaches ok only further down.
    if (created && tx7s->count(k_all_ops) > 0) tx7s_phase(ok, *tx7s);

    uint32_t reconfigured = 0;
    if (!created)
        ok = false;
    else if (ok)
        ok = unified->step(PGME_STEP::STAGE, PGME_ALL_DEVICES, 0, 0, &reconfigured) != 0;
    if (reconfigured != 0) {
        m_jtag_chain.reset();
        m_jtag_chain = std::make_unique<PGME_JTAG_CHAIN>(*m_chain);
        PGME_CHECK(m_jtag_chain != nullptr, "jc_ptr", k_engage_source);
    }

    PHASE sram = create(PGME_PHASE::SRAM);
    if (ok && sram->count(k_all_ops) > 0) {
        const unsigned claims = sram->count(k_all_ops);
        bool_step(ok, *sram, PGME_STEP::OPEN_ACTIVE_DEVICES);
        bool_step(ok, *sram, PGME_STEP::OSC_BYPASS);
        if (ok) sram->step(PGME_STEP::SET_TWO_PASS, PGME_ALL_DEVICES, m_two_pass ? 1 : 0);
        // The step must complete as many units as were claimed before the devices were opened. The
        // caller's status pointer is passed straight through to it.
        if (ok) ok = sram->step(PGME_STEP::PROGRAM, PGME_ALL_DEVICES, 0, 0, m_status) == claims;
    }

    PHASE tx7ae = create(PGME_PHASE::TX7AE);
    if (ok && tx7ae->count(k_all_ops) > 0) tx7ae_phase(ok, *tx7ae);

    PHASE tevii = create(PGME_PHASE::TEVII);
    if (ok && tevii->count(k_all_ops) > 0) tevii_phase(ok, *tevii);

    PHASE cpld = create(PGME_PHASE::CPLD);
    if (ok && cpld->count(k_all_ops) > 0) {
        bool_step(ok, *cpld, PGME_STEP::INIT);
        if (cpld->count(k_erase_work)) bool_step(ok, *cpld, PGME_STEP::ERASE);
        count_step(ok, *cpld, PGME_STEP::EXAM, PGM_OP_EXAMINE);
        count_step(ok, *cpld, PGME_STEP::BLANK_CHECK, PGM_OP_BLANK_CHECK);
        count_step(ok, *cpld, PGME_STEP::PROGRAM, PGM_OP_PROGRAM);
        count_step(ok, *cpld, PGME_STEP::VERIFY, PGM_OP_VERIFY);
    }

    PHASE krd1 = create(PGME_PHASE::KRD1);
    bool krd1_ran = false;
    if (ok && krd1->count(k_all_ops) > 0) krd1_ran = krd1_phase(ok, *krd1);

    PHASE dreskan = create(PGME_PHASE::DRESKAN);
    // This setting picks one of two algorithms for the same devices: the one here or the
    // BRV_DRESKAN phase further down, never both. The object is created in either case because the
    // clean-up after a failure calls it.
    const bool revert_dreskan = cfg_is_on("PGME_REVERT_DRESKAN_ALGO", false);
    if (revert_dreskan && ok && dreskan->count(k_all_ops) > 0) {
        bool_step(ok, *dreskan, PGME_STEP::INIT);
        if (dreskan->count(k_erase_work)) bool_step(ok, *dreskan, PGME_STEP::ERASE);
        count_step(ok, *dreskan, PGME_STEP::BLANK_CHECK, PGM_OP_BLANK_CHECK);
        count_step(ok, *dreskan, PGME_STEP::PROGRAM, PGM_OP_PROGRAM);
        count_step(ok, *dreskan, PGME_STEP::EXAM, PGM_OP_EXAMINE);
        count_step(ok, *dreskan, PGME_STEP::VERIFY, PGM_OP_VERIFY);
    }

    PHASE asc = create(PGME_PHASE::ASC);
    const bool in_socket = m_mode == PGM_PROGRAMMING_MODE_IN_SOCKET;
    if (in_socket && ok && asc->count(k_all_ops) > 0) {
        bool_step(ok, *asc, PGME_STEP::INIT);
        if (asc->count(k_erase_work)) bool_step(ok, *asc, PGME_STEP::ERASE);
        if (asc->count(PGM_OP_EXAMINE)) bool_step(ok, *asc, PGME_STEP::EXAM);
        if (asc->count(PGM_OP_BLANK_CHECK)) bool_step(ok, *asc, PGME_STEP::BLANK_CHECK);
        if (asc->count(PGM_OP_PROGRAM)) bool_step(ok, *asc, PGME_STEP::PROGRAM);
        if (asc->count(PGM_OP_VERIFY)) bool_step(ok, *asc, PGME_STEP::VERIFY);
    }

    // Phase 12: the ends.
    if (ok && sram->count(k_all_ops) > 0) {
        // The ends are held back until the phases above have done their work, so a failure in any
        // of them leaves the earlier ones without an END. The UNLOCK steps at the finish cover
        // that case.
        ok = sram->step(PGME_STEP::END) != 0;
        if (ok) pgme_post(pgme_msg_configuration_succeeded(static_cast<int>(sram->count(k_all_ops))));
    }
    // Asks for the count again, so that a phase without work is not ended.
    auto end_of = [&](PGME_PHASE_ALGORITHM& a) {
        if (ok && a.count(k_all_ops) > 0) ok = a.step(PGME_STEP::END) != 0;
    };
    end_of(*tx7ae);
    end_of(*tevii);
    end_of(*cpld);
    if (revert_dreskan) end_of(*dreskan);
    if (in_socket) end_of(*asc);
    if (ok && krd1_ran && krd1->count(k_all_ops) > 0) {
        krd1->step(PGME_STEP::RESTORE_PARAMETERS);
        krd1->step(PGME_STEP::RELEASE_HARDWARE);
    }

    PHASE tev10_key = create(PGME_PHASE::TEV10_KEY);
    if (ok && tev10_key->count(k_all_ops) > 0) {
        ok = tev10_key->step(PGME_STEP::INIT) != 0 && tev10_key->step(PGME_STEP::PROGRAM_EKP) != 0;
        tev10_key->step(PGME_STEP::END);
    }
    PHASE tev10 = create(PGME_PHASE::TEV10);
    if (ok && tev10->count(k_all_ops) > 0) tev10_phase(ok, *tev10);

    PHASE brv;
    if (!revert_dreskan) {
        brv = create(PGME_PHASE::BRV_DRESKAN);
        if (ok && brv->count(k_all_ops) > 0) brv_dreskan_phase(ok, *brv);
    }

    if (m_mode == PGM_PROGRAMMING_MODE_JTAG) {
        // These stages and the flash loaders belong to JTAG mode. The order is deliberate, not
        // numeric: stages 2, 13 and 11 run before the loaders, and stage 1 between the last of
        // them and the PR phase.
        unified_stage(ok, *unified, 2);
        unified_stage(ok, *unified, 13);
        for (PGM_CHAIN_ELEMENT* element : *m_chain) {
            if (!ok) break;
            if (element->has_ufp_child()) ok = m_factory.do_ufp(m_programmer, element, true);
        }
        unified_stage(ok, *unified, 11);
        sfl_phase(ok);
        qpfl_phase(ok);
        npfl_phase(ok);
        pfl_phase(ok);
        unified_stage(ok, *unified, 1);
        pr_phase(ok);
    }

    PHASE ekp = create(PGME_PHASE::JTAG_EKP);
    if (ok) {
        const unsigned n = ekp->count(k_all_ops);
        if (n > 0) {
            const unsigned done = ekp->step(PGME_STEP::PROGRAM);
            // END runs before the count is judged, so a short count still closes the phase.
            const bool ended = ekp->step(PGME_STEP::END) != 0;
            ok = done == n && ended;
        }
    }

    // Stages run in the order listed, and the first failure stops the rest. Together with 0, 2,
    // 13, 11 and 1 above, a JTAG run goes through each number from 0 to 17 once.
    for (unsigned stage : {6u, 4u, 8u, 10u, 7u, 5u, 9u, 12u, 14u, 15u, 16u, 17u, 3u})
        unified_stage(ok, *unified, stage);

    // Phase 27: the finish.
    unified->step(PGME_STEP::RELEASE_ELEMENTS);
    // A failed run may have stopped between a phase's INIT and its END, so these phases are told
    // to unlock. The loop uses the pointers without a test, which is why the objects are created
    // even when their work is skipped.
    if (!ok) {
        for (PGME_PHASE_ALGORITHM* a :
             {sram.get(), tx7ae.get(), cpld.get(), tevii.get(), dreskan.get(), asc.get(), krd1.get(), ekp.get()})
            a->step(PGME_STEP::UNLOCK, PGME_ALL_DEVICES, 1);
    }
    final_message(ok);
    return ok;
}

}  // namespace

bool pgme_density_probe_code(const std::string& name, uint32_t* code)
{
    static const std::pair<const char*, uint32_t> k_codes[] = {
        {"KRDS128", 0x800},
        {"KRDQ128", 0x1000},
        {"KRDQ256", 0x1800},
        {"KRDQ512", 0x2000},
        {"VQ22512", 0x2000},
        {"KRDQ1024", 0x2800},
        {"", 0},
    };
    // Names must match exactly, including case. The codes are multiples of 0x800 and stay within
    // 0x3800, the bits that the caller replaces. For an unknown name *code is left as it was, so
    // callers must test the result first.
    for (const auto& [text, value] : k_codes) {
        if (name == text) {
            *code = value;
            return true;
        }
    }
    return false;
}

bool pgme_engage_run(PGME_PROGRAMMER* programmer, PGME_ENGAGE_FACTORY& factory, PGM_PROGRAMMING_MODE mode,
                     PGME_ALGORITHM::CHAIN* chain, bool two_pass, uint32_t* status)
{
    PGME_CHECK(chain != nullptr, "device_chain != NULL", k_engage_source);
    pgme_debug_print(2, "Engage");
    pgme_post(pgme_msg_prog_start_time(now_text()));
    // A stop left over from an earlier run would otherwise make a failure of this run read as
    // cancelled.
    programmer->set_user_stop(false);
    programmer->set_percent_complete(0);
    pgme_debug_print(2, "Request Hardware");

    bool result = false;
    // Without a cable only the message is posted and the result stays false. The end time is still
    // posted, so every start message has its partner.
    if (programmer->get_chain_id() == nullptr) {
        pgme_post(pgme_msg_hardware_unavailable("Unknown"));
    } else {
        pgme_debug_print(2, "Using PJI Programmer support");
        if (!factory.check_chain(programmer, mode, chain)) {
            pgme_debug_print(2, "Illegal device chain");
            // Mends a refusal reported as success: the run did nothing.
            pgme_post(pgme_msg_operation_failed());
        } else {
            RUN run(programmer, factory, mode, chain, two_pass, status);
            switch (mode) {
                case PGM_PROGRAMMING_MODE_PS:
                    result = factory.configure_sram(programmer, chain);
                    break;
                case PGM_PROGRAMMING_MODE_IN_SOCKET:
                case PGM_PROGRAMMING_MODE_JTAG:
                    result = run.jtag();
                    break;
                case PGM_PROGRAMMING_MODE_AS:
                    result = run.active_serial();
                    break;
                default:
                    MSG_INTERNAL_ERROR::report("Unknown programming mode", PGME_MODULE, k_engage_source, __LINE__);
            }
            // Progress reaches 100 only after success; a failed run keeps the last percentage its
            // phases reported.
            if (result) programmer->set_percent_complete(100);
        }
    }
    pgme_debug_print(2, "Release Hardware");
    pgme_post(pgme_msg_prog_end_time(now_text()));
    return result;
}
