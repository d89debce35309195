// Engage with the default phase objects on the simulated chain: an FPGA
// configured over JTAG from a sample SOF, the passive-serial road, and a
// byte-code file played through engage.
#include <cstring>

#include "pgm_jbc_assembler.h"
#include "pgme_phase.h"
#include "pgmalgo_test.h"
#include "prog_algorithms.h"
#include "pgme_jbi.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"

using PGME_TEST::EngineTest;

namespace {

std::string sample(const std::string& name)
{
    return std::string(PGM_SAMPLE_DIR) + "/" + name;
}

// Adds a lookup of message text, for checks on wording and counts that has_id cannot make.
class EngagePhasesTest : public EngineTest {
protected:
    // The text of the first message with the id ("" when none).
    std::string text_of(unsigned id) const
    {
        for (const auto& m : m_messages.messages())
            if (m.id == id) return m.text;
        return "";
    }
};

}  // namespace

// Runs one SOF through three simulated chains: the FPGA alone, the FPGA behind another device, and
// an FPGA whose CONF_DONE stays low, which must fail.
TEST_F(EngagePhasesTest, JtagRunConfiguresTheFpgaFromASampleSof)
{
    const std::string file = sample("orb140.sof");
    struct CASE {
        const char* chain;
        bool ok;
    } cases[] = {
        {"cable USB-Fennick USB-0\ndevice ORB140\n", true},
        {"cable USB-Fennick USB-0\ndevice TEV3A36\ndevice ORB140\n", true},
        {"cable USB-Fennick USB-0\ndevice ORB140 conf_done=low\n", false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.chain);
        // The simulator and the messages are cleared before the chain is loaded, so the checks of
        // a case see nothing of the one before.
        pji_sim_reset();
        m_messages.clear();
        load(c.chain);
        // Positions count from zero: 0 for the chains with one device, 1 where TEV3A36 comes
        // first. The failure message counts from one, so position 0 is "device 1" there.
        const unsigned position = std::strstr(c.chain, "TEV3A36") ? 1 : 0;
        // Logging starts after load, so the open and close counts compared below cover the
        // programming run alone.
        pji_sim_enable_call_log(true);
        const bool ok = pgme_program_device_in_chain_using(1, position, file.c_str(), 0, nullptr, -1, nullptr, nullptr);
        EXPECT_EQ(ok, c.ok) << m_messages.dump();
        if (c.ok) {
            // The count stays 1 for the chain of two devices too, because just the ORB140 is
            // configured.
            EXPECT_EQ(text_of(209007), "Configuration succeeded -- 1 device(s) configured") << m_messages.dump();
            EXPECT_TRUE(m_messages.has_id(209011));
            EXPECT_FALSE(m_messages.has_id(209012));
            // The configuration data went out in one data scan.
            EXPECT_FALSE(calls("pji_access_dr_multiple").empty());
        } else {
            // text_of gives an empty text when the message was not posted, so find returns npos
            // and a missing message fails this check too.
            EXPECT_NE(text_of(209014).find("CONF_DONE pin failed to go high in device 1."), std::string::npos)
                << m_messages.dump();
            EXPECT_FALSE(m_messages.has_id(209007));
            EXPECT_TRUE(m_messages.has_id(209012));
        }
        // No road posts the message of an algorithm that is not there.
        EXPECT_FALSE(m_messages.has_id(209004)) << m_messages.dump();
        // Every device opened by the run is closed again.
        EXPECT_EQ(calls("pji_open_device").size() + calls("pji_open_entire_device_chain").size(),
                  calls("pji_close_device").size());
        // The log is emptied after each case; calls left in it would be added to the counts of the
        // next one.
        pji_sim_enable_call_log(false);
        pji_sim_clear_call_log();
    }
}

// Plays a tiny assembled program that pushes its exit code and exits. Exit code 0 must make engage
// succeed and 3 must make it fail.
TEST_F(EngagePhasesTest, ByteCodeFilePlaysThroughEngage)
{
    struct CASE {
        int exit_code;
        bool ok;
    } cases[] = {{0, true}, {3, false}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.exit_code);
        // add puts a new element into the chain on each pass, so the old one has to go first or
        // engage would see two.
        m_elements.clear();
        m_chain.clear();
        m_messages.clear();
        load("cable USB-Fennick USB-0\ndevice KRD2P20\n");
        PGM_JBC::ASSEMBLER a(2);
        a.procedure("P", "push " + std::to_string(c.exit_code) + "; exit");
        a.action("PROGRAM", {{"P", 0}});
        const auto code = a.image();
        PGM_CHAIN_ELEMENT* e = add("KRD2P20", PGM_OP_PROGRAM);
        // The length is given in bits: an image of 100 bytes is created with 800. The memcpy below
        // counts in bytes.
        auto* image = new PGMIO_BITFIELD("JAM", static_cast<uint32_t>(code.size() * 8));
        std::memcpy(image->get_jam_buffer(), code.data(), code.size());
        image->set_jam_device_type(0x04);
        e->set_bitfield(image);
        // The path gives the element its .jbc extension; this test writes no such file, and the
        // program comes from the bit field set above.
        e->set_path(FIO_PATH(m_dir.path() + "/design.jbc"));
        // Set to 0 before the run, so the 1 expected after a good run must have been written by
        // that run.
        pgme_jbi_last_action_code = 0;
        EXPECT_EQ(m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr), c.ok) << m_messages.dump();
        EXPECT_EQ(pgme_jbi_last_action_code, c.ok ? 1 : 0);
        EXPECT_FALSE(m_messages.has_id(209004)) << m_messages.dump();
    }
}

// Takes the sample SOF down the passive-serial road, once with a device that configures and once
// with CONF_DONE held low. Message 209007 must appear exactly when engage succeeds.
TEST_F(EngagePhasesTest, PassiveSerialRunDownloadsTheChain)
{
    struct CASE {
        const char* device_line;
        bool ok;
    } cases[] = {{"device ORB140\n", true}, {"device ORB140 conf_done=low\n", false}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device_line);
        m_elements.clear();
        m_chain.clear();
        m_messages.clear();
        pji_sim_reset();
        load(std::string("cable USB-Fennick USB-0\n") + c.device_line);
        PGM_CHAIN_ELEMENT* e = add("ORB140", PGM_OP_PROGRAM);
        e->set_path(FIO_PATH(sample("orb140.sof")));
        ASSERT_TRUE(
            PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
            << m_messages.dump();
        // Drops whatever creating the element posted, so the checks below judge the messages of
        // engage alone.
        m_messages.clear();
        EXPECT_EQ(m_programmer.engage(PGM_PROGRAMMING_MODE_PS, &m_chain, false, nullptr), c.ok) << m_messages.dump();
        EXPECT_EQ(m_messages.has_id(209007), c.ok) << m_messages.dump();
        EXPECT_FALSE(m_messages.has_id(209004)) << m_messages.dump();
    }
}

// The default factory's unified phase: set-up, a stage that runs the
// element's key, and the release of the engine's objects.
TEST_F(EngagePhasesTest, UnifiedPhaseOfTheDefaultFactoryRunsTheStage)
{
    load("cable USB-Fennick USB-0\ndevice SKL94\n");
    PGM_CHAIN_ELEMENT* e = add("SKL94", PGM_OP_PROGRAM);
    e->set_path(FIO_PATH(m_dir.file("x.sof")));
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        pgmalgo_test_clear();
        // The key in this database line and the key given to set_script below are the same text,
        // which ties the scripted outcome to the stage's work.
        pgmalgo_test_set_database_text("SKELAN:CONFIG:A 0x01 0x00000000 test\n");
        PGMALGO_SCRIPT script;
        script.fail = fail;
        pgmalgo_test_set_script("SKELAN:CONFIG:A", script);
        PGME_ENGAGE_FACTORY factory;
        PGME_PHASE_ARGS args;
        args.programmer = &m_programmer;
        args.chain = &m_chain;
        args.chain_id = m_programmer.get_chain_id();
        const std::unique_ptr<PGME_PHASE_ALGORITHM> unified = factory.create(PGME_PHASE::UNIFIED, args);
        EXPECT_EQ(unified->step(PGME_STEP::CREATE, PGME_ALL_DEVICES, 0, 0, nullptr), 1u);
        // Starts at 7 so that the 0 expected afterwards proves the stage wrote its output, on the
        // failing pass as well.
        uint32_t reconfigured = 7;
        EXPECT_EQ(unified->step(PGME_STEP::STAGE, PGME_ALL_DEVICES, PGMALGO_ENGINE_CONFIG, 0, &reconfigured),
                  fail ? 0u : 1u);
        EXPECT_EQ(reconfigured, 0u);
        // Both passes share the element and the good one runs first, so on the failing pass the
        // flag could be left over from before.
        if (!fail) {
            EXPECT_TRUE(e->get_use_unified_engine());
        }
        // A stage without keys of the element has nothing to do.
        EXPECT_EQ(unified->step(PGME_STEP::STAGE, PGME_ALL_DEVICES, PGMALGO_ENGINE_SPECIAL, 0, nullptr), 1u);
        // The release has to come before the count of open objects, and it must bring that count
        // to 0 after a failed stage too.
        unified->step(PGME_STEP::RELEASE_ELEMENTS, PGME_ALL_DEVICES, 0, 0, nullptr);
        EXPECT_EQ(pgmalgo_test_open_objects(), 0u);
    }
    // The database text and the scripts are held outside the fixture, so they are reset here for
    // the tests that follow in the same process.
    pgmalgo_test_set_database_text("");
    pgmalgo_test_clear();
}
