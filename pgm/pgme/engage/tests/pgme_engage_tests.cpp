// The engage run: phase order, count, skip and stop rules with recording
// phase objects, the byte-code and active-serial roads, the density probe,
// and the default phase objects that refuse the work they cannot do.
#include <cstdlib>
#include <functional>
#include <map>

#include "core_settings.h"
#include "pgme_phase.h"
#include "pgme_family_algorithms.h"
#include "pgme_test_fixture.h"

using PGME_TEST::EngineTest;

namespace {

// run() loads this chain whichever element a test adds. The two need not match, because the
// recording factory answers the chain check from the script.
const char* const k_one = "cable USB-Fennick USB-0 features=0x2404 clock=6000000\ndevice TEV3A36\n";

// The enum value is the index, so the table must keep the order of PGME_PHASE. A phase inserted in
// the enum alone would shift the names after it.
const char* phase_name(PGME_PHASE p)
{
    static const char* const k_names[] = {"UNIFIED", "TX7S", "SRAM",      "TX7AE",    "TEVII",       "CPLD", "KRD1",
                                          "DRESKAN", "ASC",  "TEV10_KEY", "TEV10",    "BRV_DRESKAN", "SFL",  "QPFL",
                                          "NPFL",    "PFL",  "PR",        "JTAG_EKP", "BYTE_CODE"};
    return k_names[static_cast<unsigned>(p)];
}

// Indexed by PGME_STEP in the same way. The names become log entries and the keys of
// SCRIPT::result, so a table out of order would give a scripted answer to the wrong step.
const char* step_name(PGME_STEP s)
{
    static const char* const k_names[] = {"CREATE",
                                          "STAGE",
                                          "RELEASE_ELEMENTS",
                                          "INIT",
                                          "ERASE",
                                          "EXAM",
                                          "BLANK_CHECK",
                                          "PROGRAM",
                                          "VERIFY",
                                          "MARGIN_VERIFY",
                                          "SECURE",
                                          "END",
                                          "UNLOCK",
                                          "REQUEST_HARDWARE",
                                          "RELEASE_HARDWARE",
                                          "READ_SILICON_ID",
                                          "SELECT",
                                          "PROGRAM_JTAG_CHAIN",
                                          "EXTRA_BLANK_CHECK",
                                          "READ_BACK",
                                          "BULK_ERASE",
                                          "OPEN_ACTIVE_DEVICES",
                                          "OSC_BYPASS",
                                          "SET_TWO_PASS",
                                          "KRD2_PROBE",
                                          "SAVE_PARAMETERS",
                                          "RESTORE_PARAMETERS",
                                          "IS_ACTIVE",
                                          "PROGRAM_EKP",
                                          "CHECK_ICB_BACKUP",
                                          "USE_SPEED_MODE",
                                          "SPEED_MODE_OPERATION",
                                          "CHECK_BLOCK",
                                          "FINISH_EXAM",
                                          "COMPLETE_SEQUENCE",
                                          "OPEN_CHAIN",
                                          "CLOSE_CHAIN",
                                          "CHECK_SLD_NODE",
                                          "CHECK_POF_COMPATIBILITY",
                                          "SET_SECOND_PASS",
                                          "CHECK_SINGLE_ACTIVE",
                                          "SET_BLANK_OPTION",
                                          "VBE",
                                          "CLOSE_NODE",
                                          "RELEASE_NODE",
                                          "PLAY",
                                          "FOUR_BYTE_MODE",
                                          "KRDQ_SETUP",
                                          "SECTOR_PROTECTION"};
    return k_names[static_cast<unsigned>(s)];
}

// What the recording phases claim and answer, and what they saw.
struct SCRIPT {
    std::map<PGME_PHASE, unsigned> claim;                          // units for every mask
    std::map<std::pair<PGME_PHASE, unsigned>, unsigned> claim_of;  // units for one mask
    // A key may also carry a stage number, as in "UNIFIED.STAGE 2", and then counts for that stage
    // alone.
    std::map<std::string, unsigned> result;                        // "CPLD.PROGRAM" -> answer
    std::vector<unsigned> targets;
    std::string flash_name;
    bool chain_ok = true;
    bool sfl_ok = true;
    bool ufp_ok = true;
    // Called inside each step once it is logged, so a test can change the programmer's state in
    // the middle of a run.
    std::function<void(const std::string&)> on_step;
    // One log for the factory and its phases, which is what lets a test compare the order of work
    // across phases.
    std::vector<std::string> log;

    // An entry for exactly this mask wins over the phase's general claim; masks that merely
    // overlap do not match. With claim 2 for CPLD and claim_of 0 for its program mask, that mask
    // gives 0 and the others give 2. A phase in neither map claims 0.
    unsigned units(PGME_PHASE p, unsigned mask) const
    {
        auto it = claim_of.find({p, mask});
        if (it != claim_of.end()) return it->second;
        auto c = claim.find(p);
        return c == claim.end() ? 0 : c->second;
    }
};

// Stands in for a real phase. It keeps a reference to the script, which must therefore outlive it.
class RECORDING_PHASE : public PGME_PHASE_ALGORITHM {
public:
    RECORDING_PHASE(PGME_PHASE phase, SCRIPT& script) : m_phase(phase), m_script(script) {}

    // Counting leaves no trace in the log, so an empty log means that no step was called, not that
    // no phase was asked.
    unsigned count(unsigned mask, bool, bool, unsigned) override { return m_script.units(m_phase, mask); }

    // Logs the step, runs the hook, zeroes the output, then answers. A scripted answer comes
    // first; otherwise the counted steps return as many units as the phase claims, so that claimed
    // and done agree and the run goes on.
    unsigned step(PGME_STEP s, unsigned index, unsigned a, unsigned, uint32_t* out) override
    {
        std::string key = std::string(phase_name(m_phase)) + "." + step_name(s);
        std::string entry = key;
        if (s == PGME_STEP::STAGE) entry += " " + std::to_string(a);
        m_script.log.push_back(entry);
        if (m_script.on_step) m_script.on_step(entry);
        if (out) *out = 0;
        // The full entry is tried before the bare key: "UNIFIED.STAGE 2" scripts one stage,
        // "UNIFIED.STAGE" the stages without an entry of their own.
        auto it = m_script.result.find(entry);
        if (it == m_script.result.end()) it = m_script.result.find(key);
        if (it != m_script.result.end()) return it->second;
        switch (s) {
            // These questions are answered with no. For KRD2_PROBE a 1 would end the run, as
            // Krd1WithKrd2Answer shows.
            case PGME_STEP::USE_SPEED_MODE:
            case PGME_STEP::KRD2_PROBE:
            case PGME_STEP::EXTRA_BLANK_CHECK:
                return 0;
            case PGME_STEP::EXAM:
                if (m_phase == PGME_PHASE::TEV10) return 0;  // the examined device index
                return m_script.units(m_phase, PGM_OP_EXAMINE);
            case PGME_STEP::BLANK_CHECK:
                return m_script.units(m_phase, PGM_OP_BLANK_CHECK);
            case PGME_STEP::PROGRAM:
                return m_script.units(m_phase, PGM_OP_PROGRAM);
            case PGME_STEP::VERIFY:
                // When a is 15 the units are looked up under mask 0x03. The two masks give
                // different answers only if claim_of lists one of them.
                return m_script.units(m_phase, a == 15 ? 0x03u : unsigned(PGM_OP_VERIFY));
            case PGME_STEP::SECURE:
                return m_script.units(m_phase, 0x10);
            case PGME_STEP::CHECK_SLD_NODE:
            case PGME_STEP::READ_SILICON_ID:
                // BRV_DRESKAN answers with its units for the full mask, so a claim of 2 gives 2;
                // other phases answer 1.
                return m_phase == PGME_PHASE::BRV_DRESKAN ? m_script.units(m_phase, 0xFFFFFFFFu) : 1;
            default:
                (void)index;
                return 1;
        }
    }
    std::vector<unsigned> targets() override { return m_script.targets; }
    std::string flash_device_name(unsigned) override { return m_script.flash_name; }

private:
    PGME_PHASE m_phase;
    SCRIPT& m_script;
};

// Answers from the script whatever a run asks of its factory. The phases it creates share that
// script, and so one log.
class RECORDING_FACTORY : public PGME_ENGAGE_FACTORY {
public:
    explicit RECORDING_FACTORY(SCRIPT& script) : m_script(script) {}
    std::unique_ptr<PGME_PHASE_ALGORITHM> create(PGME_PHASE phase, const PGME_PHASE_ARGS&) override
    {
        return std::make_unique<RECORDING_PHASE>(phase, m_script);
    }
    bool check_chain(PGME_PROGRAMMER*, PGM_PROGRAMMING_MODE, PGME_ALGORITHM::CHAIN*) override
    {
        // Not logged, unlike configure_sram and do_ufp, so a refused chain leaves the log empty.
        return m_script.chain_ok;
    }
    bool configure_sram(PGME_PROGRAMMER*, PGME_ALGORITHM::CHAIN*) override
    {
        m_script.log.push_back("CONFIGURE_SRAM");
        return true;
    }
    bool check_sfl_flash_devices(PGME_PROGRAMMER*, PGME_ALGORITHM::CHAIN*) override { return m_script.sfl_ok; }
    bool do_ufp(PGME_PROGRAMMER*, PGM_CHAIN_ELEMENT*, bool) override
    {
        m_script.log.push_back("UFP");
        return m_script.ufp_ok;
    }

private:
    SCRIPT& m_script;
};

// Outlives a test, so the test that counts calls sets it to 0 first.
int g_done_calls = 0;
void count_done(std::vector<PGM_CHAIN_ELEMENT*>)
{
    ++g_done_calls;
}

// Reports are appended in order of arrival; a test clears the list before the run it wants to
// watch.
std::vector<uint32_t> g_progress;
void record_progress(uint32_t percent)
{
    g_progress.push_back(percent);
}

class EngageTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The base set-up has run by now, and m_dir is the test's own folder, so code that reads
        // this variable is pointed there.
        setenv("BRENMOR_CONFIG_DIR", m_dir.path().c_str(), 1);
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so the variable is removed before the base
        // class tears the test down.
        unsetenv("BRENMOR_CONFIG_DIR");
        EngineTest::TearDown();
    }

    // Installs a new recording factory on each call, which replaces the one before. The chain is
    // not cleared: elements added earlier take part again unless the test removes them. With cable
    // false nothing is loaded.
    bool run(PGM_PROGRAMMING_MODE mode, bool cable = true)
    {
        if (cable) load(k_one);
        m_programmer.set_engage_factory(std::make_unique<RECORDING_FACTORY>(m_script));
        return m_programmer.engage(mode, &m_chain, false, nullptr);
    }

    // The log entries that start a phase's work, in order.
    std::vector<std::string> timeline() const
    {
        // Marks are matched as parts of an entry. JTAG_EKP.PROGRAM carries its phase name to keep
        // the program steps of other phases out of the list.
        static const char* const k_marks[] = {
            ".CREATE",     ".STAGE",      ".INIT", ".PROGRAM_JTAG_CHAIN", ".OPEN_ACTIVE_DEVICES",
            ".OPEN_CHAIN", ".KRD2_PROBE", "UFP",   "JTAG_EKP.PROGRAM",    ".RELEASE_ELEMENTS",
            ".PLAY"};
        std::vector<std::string> out;
        // The break after a match puts an entry in the result once, however many marks fit it.
        for (const std::string& e : m_script.log)
            for (const char* m : k_marks)
                if (e.find(m) != std::string::npos &&
                    (e.find(".INIT") == std::string::npos || m == std::string(".INIT"))) {
                    out.push_back(e);
                    break;
                }
        return out;
    }
    // Compares whole entries, so a stage has to be given with its number, as in "UNIFIED.STAGE 2".
    bool logged(const std::string& entry) const
    {
        return std::find(m_script.log.begin(), m_script.log.end(), entry) != m_script.log.end();
    }
    bool posted(unsigned id) const
    {
        // Kept in a variable so that both iterators below belong to the same vector.
        const auto all = ids();
        return std::find(all.begin(), all.end(), id) != all.end();
    }

    // The factory and phases hold references to this member. Tests reset it by assignment, which
    // empties its maps, log and hook but leaves the object where it is.
    SCRIPT m_script;
};

// Every phase claims one unit of every kind of work.
void claim_everything(SCRIPT& s)
{
    // BYTE_CODE has to be the last phase of the enum; one added after it would be left without a
    // claim. A claim of 1 agrees with the default answer of 1.
    for (unsigned p = 0; p <= static_cast<unsigned>(PGME_PHASE::BYTE_CODE); ++p) s.claim[PGME_PHASE(p)] = 1;
    s.targets = {0};
}

// Claims work for every phase and compares the order in which phases start. The in-socket order
// opens TX7S with INIT instead of the chain step, adds ASC, and leaves out the UFP, flash-loader
// and PR work along with unified stages 1, 2, 11 and 13.
TEST_F(EngageTest, PhaseOrderByMode)
{
    // The end that both modes share. Its stages do not run in numeric order, and the release of
    // the elements comes after the last of them.
    const std::vector<std::string> tail = {
        "UNIFIED.STAGE 6",  "UNIFIED.STAGE 4",  "UNIFIED.STAGE 8",  "UNIFIED.STAGE 10",        "UNIFIED.STAGE 7",
        "UNIFIED.STAGE 5",  "UNIFIED.STAGE 9",  "UNIFIED.STAGE 12", "UNIFIED.STAGE 14",        "UNIFIED.STAGE 15",
        "UNIFIED.STAGE 16", "UNIFIED.STAGE 17", "UNIFIED.STAGE 3",  "UNIFIED.RELEASE_ELEMENTS"};
    struct CASE {
        PGM_PROGRAMMING_MODE mode;
        std::vector<std::string> head;
    } cases[] = {
        {PGM_PROGRAMMING_MODE_JTAG,
         {"UNIFIED.CREATE",
          "TX7S.PROGRAM_JTAG_CHAIN",
          "UNIFIED.STAGE 0",
          "SRAM.OPEN_ACTIVE_DEVICES",
          "TX7AE.INIT",
          "TEVII.INIT",
          "CPLD.INIT",
          "KRD1.KRD2_PROBE",
          "TEV10_KEY.INIT",
          "TEV10.INIT",
          "BRV_DRESKAN.OPEN_CHAIN",
          "UNIFIED.STAGE 2",
          "UNIFIED.STAGE 13",
          "UFP",
          "UNIFIED.STAGE 11",
          "SFL.INIT",
          "QPFL.INIT",
          "NPFL.INIT",
          "PFL.INIT",
          "UNIFIED.STAGE 1",
          "PR.INIT",
          "JTAG_EKP.PROGRAM"}},
        {PGM_PROGRAMMING_MODE_IN_SOCKET,
         {"UNIFIED.CREATE", "TX7S.INIT", "UNIFIED.STAGE 0", "SRAM.OPEN_ACTIVE_DEVICES", "TX7AE.INIT", "TEVII.INIT",
          "CPLD.INIT", "KRD1.KRD2_PROBE", "ASC.INIT", "TEV10_KEY.INIT", "TEV10.INIT", "BRV_DRESKAN.OPEN_CHAIN",
          "JTAG_EKP.PROGRAM"}},
    };
    for (const CASE& c : cases) {
        m_script = SCRIPT{};
        claim_everything(m_script);
        m_chain.clear();
        m_elements.clear();
        // The element has a UFP child in both modes, yet just the JTAG order expects a UFP entry.
        add("TEV3A36", 0x03)->set_has_ufp_child(true);
        m_messages.clear();
        EXPECT_TRUE(run(c.mode)) << c.mode;
        std::vector<std::string> expected = c.head;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(timeline(), expected) << c.mode;
        EXPECT_TRUE(posted(209011));
        EXPECT_FALSE(logged("DRESKAN.INIT"));  // only under PGME_REVERT_DRESKAN_ALGO
    }
}

TEST_F(EngageTest, CountRuleAndSkips)
{
    add("KRD2P20", 0x03);
    // Two units claimed, one done: the run fails and later phases do not run.
    m_script.claim[PGME_PHASE::CPLD] = 2;
    m_script.result["CPLD.PROGRAM"] = 1;
    EXPECT_FALSE(run(PGM_PROGRAMMING_MODE_JTAG));
    EXPECT_TRUE(posted(209012));
    EXPECT_FALSE(posted(209011));
    EXPECT_FALSE(logged("CPLD.VERIFY"));
    EXPECT_FALSE(logged("UNIFIED.STAGE 2"));
    // Cleaning up does not depend on success: the CPLD phase is unlocked and the unified elements
    // are released although the steps and phases between were skipped.
    EXPECT_TRUE(logged("CPLD.UNLOCK"));
    EXPECT_TRUE(logged("UNIFIED.RELEASE_ELEMENTS"));

    // A claim of 0 skips the step; the others run and the run succeeds.
    m_script = SCRIPT{};
    m_script.claim[PGME_PHASE::CPLD] = 2;
    // Takes away the program mask alone. VERIFY still finds a claim of 2 and answers 2, so the
    // count rule holds for it.
    m_script.claim_of[{PGME_PHASE::CPLD, PGM_OP_PROGRAM}] = 0;
    m_messages.clear();
    EXPECT_TRUE(run(PGM_PROGRAMMING_MODE_JTAG));
    EXPECT_FALSE(logged("CPLD.PROGRAM"));
    EXPECT_TRUE(logged("CPLD.VERIFY"));
    EXPECT_TRUE(logged("CPLD.END"));
    EXPECT_TRUE(posted(209011));
}

// A step that falls short while the user stop is set must be reported as cancelled, 209028, and
// not as failed, 209012.
TEST_F(EngageTest, StopGivesCancelledAndProgressEndsAt100)
{
    add("KRD2P20", 0x01);
    m_script.claim[PGME_PHASE::CPLD] = 1;
    m_script.result["CPLD.PROGRAM"] = 0;
    // The hook runs before the step returns its 0, so the flag is already set when engage looks at
    // the answer.
    m_script.on_step = [this](const std::string& e) {
        if (e == "CPLD.PROGRAM") m_programmer.set_user_stop(true);
    };
    EXPECT_FALSE(run(PGM_PROGRAMMING_MODE_JTAG));
    EXPECT_TRUE(posted(209028));
    EXPECT_FALSE(posted(209012));

    // The next run clears the flag, starts progress at 0 and ends it at 100.
    m_script = SCRIPT{};
    m_script.claim[PGME_PHASE::CPLD] = 1;
    g_progress.clear();
    // Left at 40 on purpose: the first report must then be 0 because the run starts over, not
    // because the value happened to be 0.
    pgme_last_reported_percent = 40;
    m_programmer.set_progress_func(record_progress);
    m_messages.clear();
    EXPECT_TRUE(run(PGM_PROGRAMMING_MODE_JTAG));
    EXPECT_FALSE(m_programmer.get_user_stop());
    EXPECT_EQ(g_progress, (std::vector<uint32_t>{0, 100}));
    // The last percentage is a global, so it goes back to 0 for later tests, and the programmer
    // lets go of the callback.
    m_programmer.set_progress_func(nullptr);
    pgme_last_reported_percent = 0;
}

TEST_F(EngageTest, NoCableAndRefusedChain)
{
    add("KRD2P20", 0x01);
    EXPECT_FALSE(run(PGM_PROGRAMMING_MODE_JTAG, false));
    // The exact list also fixes the order: 209060 opens and 209061 closes the run, with the cause
    // between them, 209030 without a cable and 209012 for a refused chain.
    EXPECT_EQ(ids(), (std::vector<unsigned>{209060, 209030, 209061}));
    EXPECT_TRUE(m_script.log.empty());

    m_messages.clear();
    m_script.chain_ok = false;
    EXPECT_FALSE(run(PGM_PROGRAMMING_MODE_JTAG));
    EXPECT_EQ(ids(), (std::vector<unsigned>{209060, 209012, 209061}));
    EXPECT_TRUE(m_script.log.empty());
}

TEST_F(EngageTest, ByteCodeRoad)
{
    g_done_calls = 0;
    m_programmer.set_programming_done_device_chain_callback(count_done);
    // The extension is in capitals here, while the phase tests use .jbc; both must lead to the
    // byte-code player.
    add("KRD2P20", 0x01)->set_path(FIO_PATH(m_dir.path() + "/design.JBC"));
    EXPECT_TRUE(run(PGM_PROGRAMMING_MODE_JTAG));
    // PLAY is the whole log: this road does not even create the unified phase.
    EXPECT_EQ(m_script.log, std::vector<std::string>{"BYTE_CODE.PLAY"});
    EXPECT_EQ(g_done_calls, 1);
    EXPECT_FALSE(posted(209011));

    // The first element is still in the chain, so a byte-code file now shares it with an ordinary
    // device. That is refused with 209055 before a step runs, yet the done callback is called
    // again.
    add("KRD2P20", 0x01);
    m_script.log.clear();
    m_messages.clear();
    EXPECT_FALSE(run(PGM_PROGRAMMING_MODE_JTAG));
    EXPECT_TRUE(posted(209055));
    EXPECT_TRUE(m_script.log.empty());
    EXPECT_EQ(g_done_calls, 2);
    EXPECT_FALSE(posted(209012));
}

TEST_F(EngageTest, ActiveSerialAndPassiveSerial)
{
    add("KRDQ256", 0x01);
    EXPECT_TRUE(run(PGM_PROGRAMMING_MODE_AS));
    EXPECT_TRUE(posted(209011));
    EXPECT_TRUE(m_script.log.empty());  // nothing claimed: the device is never opened

    m_script.claim[PGME_PHASE::ASC] = 1;
    // With 0 for this one mask the sequence below has neither sector protection nor erase, while
    // the other steps keep their claim of 1.
    m_script.claim_of[{PGME_PHASE::ASC, 0x81u}] = 0;
    m_messages.clear();
    EXPECT_TRUE(run(PGM_PROGRAMMING_MODE_AS));
    EXPECT_EQ(m_script.log, (std::vector<std::string>{"ASC.INIT", "ASC.FOUR_BYTE_MODE", "ASC.KRDQ_SETUP", "ASC.EXAM",
                                                      "ASC.BLANK_CHECK", "ASC.PROGRAM", "ASC.VERIFY",
                                                      "ASC.FOUR_BYTE_MODE", "ASC.END"}));

    m_script = SCRIPT{};
    m_script.claim[PGME_PHASE::ASC] = 1;
    // Sector protection comes before the erase, so its failure must keep ERASE from running;
    // UNLOCK is still called.
    m_script.result["ASC.SECTOR_PROTECTION"] = 0;
    m_messages.clear();
    EXPECT_FALSE(run(PGM_PROGRAMMING_MODE_AS));
    EXPECT_FALSE(logged("ASC.ERASE"));
    EXPECT_TRUE(logged("ASC.UNLOCK"));
    EXPECT_TRUE(posted(209012));

    m_script = SCRIPT{};
    EXPECT_TRUE(run(PGM_PROGRAMMING_MODE_PS));
    // Passive serial goes through the factory's configure_sram and calls no phase step at all.
    EXPECT_EQ(m_script.log, std::vector<std::string>{"CONFIGURE_SRAM"});
}

TEST_F(EngageTest, Krd1WithKrd2Answer)
{
    add("KRD1P24", 0x01);
    m_script.claim[PGME_PHASE::KRD1] = 1;
    m_script.result["KRD1.KRD2_PROBE"] = 1;
    EXPECT_FALSE(run(PGM_PROGRAMMING_MODE_IN_SOCKET));
    ASSERT_TRUE(posted(209054));
    // Index 1 is the second message, directly after the one that opens the run. The ASSERT above
    // ends the test first if 209054 was not posted.
    const std::string text = m_messages.messages()[1].text;
    EXPECT_NE(text.find("KRD1"), std::string::npos);
    EXPECT_NE(text.find("KRD2"), std::string::npos);
    EXPECT_FALSE(logged("KRD1.PROGRAM"));
    EXPECT_TRUE(posted(209012));
}

TEST_F(EngageTest, DensityProbe)
{
    add("ORB140", 0x01);
    // The start value is 0xC00. After the probe answers KRDQ256 it must be 0x1C00: bit 0x1000 is
    // added and 0x400 is kept. The probe takes the place of the SFL work, so INIT and PROGRAM are
    // absent although SFL claims a unit.
    cfg_set_user_ini_int_value(93, 0x400 | 0x0800);
    m_script.claim[PGME_PHASE::SFL] = 1;
    m_script.flash_name = "KRDQ256";
    EXPECT_TRUE(run(PGM_PROGRAMMING_MODE_JTAG));
    EXPECT_EQ(cfg_get_user_ini_int_value(93, 0), 0x400 | 0x1800);
    EXPECT_FALSE(logged("SFL.INIT"));
    EXPECT_FALSE(logged("SFL.PROGRAM"));

    // An unknown answer is reported and the normal sequence follows.
    m_script = SCRIPT{};
    m_script.claim[PGME_PHASE::SFL] = 1;
    // A name the probe does not know must leave setting 93 at the 0x1C00 of the run before.
    m_script.flash_name = "KRDQ64";
    m_messages.clear();
    EXPECT_TRUE(run(PGM_PROGRAMMING_MODE_JTAG));
    EXPECT_TRUE(posted(209004));
    EXPECT_TRUE(logged("SFL.PROGRAM"));
    EXPECT_EQ(cfg_get_user_ini_int_value(93, 0), 0x400 | 0x1800);
    cfg_set_user_ini_int_value(93, 0);

    // A failing flash-device check fails the run.
    m_script = SCRIPT{};
    // No phase claims work here, so the failure can come from the flash-device check alone.
    m_script.sfl_ok = false;
    m_messages.clear();
    EXPECT_FALSE(run(PGM_PROGRAMMING_MODE_JTAG));
    EXPECT_TRUE(posted(209012));
}

// The default phase objects: work that this build cannot do yet fails with a
// message instead of succeeding.
TEST_F(EngageTest, DefaultPhasesRefuseWork)
{
    add("KRD1P24", 0x01);
    load(k_one);
    // Called directly and not through run(), which would install the recording factory; engage
    // therefore builds its default one.
    EXPECT_FALSE(m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr));
    EXPECT_TRUE(posted(209004));
    EXPECT_TRUE(posted(209012));

    // The KRD1 algorithm claims its family's work; without the device's
    // records its steps fail with a message.
    PGME_JTAG_CHAIN jc(m_chain);
    PGME_KRD1_ALGORITHM krd1(&m_programmer, &jc, m_programmer.get_chain_id());
    EXPECT_EQ(krd1.count(0xFFFFFFFFu, false, false, PGME_ALL_DEVICES), 1u);
    // Emptied so that the list below holds exactly one 209004 for each of the two steps.
    m_messages.clear();
    EXPECT_EQ(krd1.step(PGME_STEP::INIT, PGME_ALL_DEVICES, 0, 0, nullptr), 0u);
    EXPECT_EQ(krd1.step(PGME_STEP::PROGRAM, PGME_ALL_DEVICES, 0, 0, nullptr), 0u);
    EXPECT_EQ(ids(), (std::vector<unsigned>{209004, 209004}));
}

// The POF speed-mode decision of the flash-based family's phase, over the
// devices that its JTAG-API engine holds open and their per-block flags.
TEST_F(EngageTest, KeldravonnSpeedModeDecision)
{
    PGM_CHAIN_ELEMENT* e = add("KLDA06", 0x01);
    (void)e;
    load("cable USB-Fennick USB-0\ndevice KLDA06\n");
    using FLAGS = PGME_KELDRAVONN_ALGORITHM::BLOCK_FLAGS;
    // Flags are listed by block: {0x01, 0, 0, 0x08} puts 0x08 on block 3. The flags matter once a
    // device is open: 0x08 in the first case still gives true because nothing is active, while in
    // the third it gives false.
    const struct {
        const char* name;
        bool key_mode, active, setting;
        FLAGS flags;
        bool expected;
    } cases[] = {
        {"nothing active", false, false, true, FLAGS{0x08}, true},
        {"key mode", true, false, true, FLAGS{}, false},
        {"examine on block 3", false, true, true, FLAGS{0x01, 0, 0, 0x08}, false},
        {"setting off", false, true, false, FLAGS{0x01}, false},
        {"erase alone", false, true, true, FLAGS{0x80, 0x80}, false},
        // Work to do, but the device has no speed-mode image.
        {"program without an image", false, true, true, FLAGS{0x80, 0x01}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PGM_TEST::SettingOverride setting("PGM_TEV10_POF_SPEEDMODE", c.setting ? "on" : "off");
        PGME_KELDRAVONN_ALGORITHM alg(&m_programmer, &m_chain, m_programmer.get_chain_id(), 0, c.key_mode);
        // An active case needs a device that is really open. The ASSERTs stop the test otherwise,
        // since the algorithm would then see nothing active and the flags would go untested. The
        // engine is handed over by move, so it is empty afterwards.
        if (c.active) {
            auto engine = std::make_unique<JAPI_ENGINE>("test", m_programmer.get_chain_id(), 1, 1);
            ASSERT_TRUE(engine->setup_element(0, 72, 0));
            ASSERT_EQ(engine->open_pji_devices(0), PJI_NO_ERROR);
            alg.set_japi_engine(std::move(engine));
        }
        alg.set_block_flags({c.flags});
        EXPECT_EQ(alg.use_speed_mode(), c.expected);
        // The step must give the same decision as the direct call, as 1 or 0.
        EXPECT_EQ(alg.step(PGME_STEP::USE_SPEED_MODE, PGME_ALL_DEVICES, 0, 0, nullptr), c.expected ? 1u : 0u);
    }
}

}  // namespace
