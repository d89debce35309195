// The manager on the simulated cable: hardware, chain access, commands,
// USERCODEs, the chain tests and the report, read from the session log and
// the JTAG server's call log.
#include "chaindbg_test_fixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <tuple>

#include "pgmtq_chain_integrity.h"
#include "pgmtq_msg.h"
#include "prog_window.h"
#include "ui_settings.h"

namespace {

// The smallest chain with a neighbour to pad for; many expected numbers below, such as 20
// instruction bits and 64 IDCODE bits, follow from these two devices.
const std::string TWO_DEVICES = "cable USB-Fennick USB-0\ndevice ORB140\ndevice KRN58\n";

// The calls of one function, with the handle numbers left out ("open#").
std::vector<std::string> calls(const std::string& prefix)
{
    // The callers pass the name with its opening bracket, so a function whose name merely starts
    // the same way is not picked up.
    std::vector<std::string> out;
    for (std::string c : pji_sim_call_log()) {
        if (c.rfind(prefix, 0) != 0) continue;
        // Handle numbers depend on how often a chain was opened before, so "open#12" becomes
        // "open#". The search goes on behind each shortened handle, in case a line holds more than
        // one.
        for (std::size_t at = c.find("open#"); at != std::string::npos; at = c.find("open#", at + 5)) {
            std::size_t end = at + 5;
            while (end < c.size() && std::isdigit(static_cast<unsigned char>(c[end]))) ++end;
            c.erase(at + 5, end - at - 5);
        }
        out.push_back(c);
    }
    return out;
}

// Gives the tests that drive a manager a suite name of their own; the pure report tests further
// down use the base fixture directly.
class ChainDbgManager : public ChainDbgTest {};

// A loaded cable alone is not a choice: the manager takes its cable from the persistent id the
// programmer window saved. Without that id each chain access must fail with its own code and leave
// the output list null; with it the manager adopts the cable and stores the id under its own key.
TEST_F(ChainDbgManager, StartsFromTheProgrammerWindowsChoiceOrWithoutHardware)
{
    const PJI_HARDWARE hw = load(TWO_DEVICES);
    {
        // The inner block destroys this manager before the id is written, so the second one is
        // built from the configuration alone.
        PGMTQ_MANAGER none(&m_log, &m_scene);
        EXPECT_EQ(none.current_hardware(), "No Hardware");
        EXPECT_EQ(none.hardware_pid(), 0u);
        EXPECT_EQ(none.open_chain(0), PJI_UNKNOWN_HARDWARE);
        EXPECT_TRUE(m_messages.has_id(211000));  // "Specify programming hardware setup"
        DWORD count = 0;
        PJI_DEVICE* list = nullptr;
        EXPECT_EQ(none.scan_chain(&count, &list), PJI_HARDWARE_UNAVAILABLE);
        PGMTQ_CHAIN_ERROR result = PGMTQ_CHAIN_READ;
        EXPECT_EQ(none.test_chain_integrity(&result, &count), nullptr);
        EXPECT_EQ(result, PGMTQ_CHAIN_NO_RESULT);
    }
    // Opening and scanning added no line; the single one comes from the one-shot test.
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"Error: Can't initialize chain - Error locking chain or hardware is not set"});
    // Must precede the construction of the next manager, which reads the id in its constructor.
    ASSERT_TRUE(cfgq_write_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMWQ_PJI_PID, hw.persistent_id));
    PGMTQ_MANAGER chosen(&m_log, &m_scene);
    EXPECT_EQ(chosen.current_hardware(), "USB-Fennick");
    EXPECT_EQ(cfgq_read_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMTQ_PJI_PID), hw.persistent_id);
    EXPECT_EQ(chosen.close_chain(), PJI_NO_ERROR);  // closing a closed chain is no error
}

// Covers both sides of the 8 kHz limit. At 5 kHz no parameter may be sent and tck_control stays
// false; at 1000 kHz the frequency is set first and the control switch second. The last argument
// of the lock call changes with it, 1 without a clock of our own and 0 with one.
TEST_F(ChainDbgManager, ClockRequestsSetTheCableOnlyFromEightKilohertz)
{
    struct CASE {
        unsigned khz;
        bool clock_set;
        const char* lock;
    };
    for (const CASE& c : {CASE{5, false, ", 1000, 1)"}, CASE{1000, true, ", 1000, 0)"}}) {
        SCOPED_TRACE(c.khz);
        PGMTQ_MANAGER& m = manager_on(TWO_DEVICES);
        // Recording starts after the manager has been set up, so the counts below hold just the
        // calls of open_chain.
        pji_sim_enable_call_log(true);
        pji_sim_clear_call_log();
        ASSERT_EQ(m.open_chain(c.khz), PJI_NO_ERROR);
        EXPECT_EQ(m.tck_control(), c.clock_set);
        const auto params = calls("pji_set_parameter(");
        ASSERT_EQ(params.size(), c.clock_set ? 2u : 0u);
        if (c.clock_set) {
            EXPECT_NE(params[0].find("\"Set_TCK_Frequency_KHz\", 1000"), std::string::npos) << params[0];
            EXPECT_NE(params[1].find("\"Set_TCK_Frequency_Control\", 1"), std::string::npos) << params[1];
        }
        const auto locks = calls("pji_lock(");
        ASSERT_EQ(locks.size(), 1u);
        EXPECT_NE(locks[0].find(c.lock), std::string::npos) << locks[0];
        EXPECT_EQ(m.tap_state(), PGMTQ_TLR);
        // The chain is closed and the manager destroyed before the simulator is reset, since both
        // still refer to the simulated cable. The next case then loads it afresh.
        m.close_chain();
        m_manager.reset();
        pji_sim_reset();
    }
}

// Two properties of scan_chain in one chain: a server that has not scanned yet is asked to scan
// once and then read again, and a dummy bit the programmer knows of appears as a position of its
// own. The list therefore has 3 entries for 2 real devices.
TEST_F(ChainDbgManager, AnUnscannedChainIsScannedOnceAndDummyBitsAreMerged)
{
    PGMTQ_MANAGER& m = manager_on("cable USB-Fennick USB-0\ndevice ORB140\ndummy\ndevice KRN58\n");
    pji_sim_enable_call_log(true);
    pji_sim_clear_call_log();
    // The server answers that the chain has not been scanned yet.
    pji_sim_inject_fault("pji_read_device_chain", 1, PJI_CHAIN_NOT_READY);
    DWORD count = 0;
    PJI_DEVICE* list = nullptr;
    ASSERT_EQ(m.scan_chain(&count, &list), PJI_NO_ERROR);
    std::unique_ptr<PJI_DEVICE[]> owned(list);
    EXPECT_EQ(calls("pji_scan_device_chain(").size(), 1u);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(list[0].device_name, "ORB140");
    // The dummy record is recognised by its values, IDCODE 1 and instruction length 1; the report
    // uses that length to decide against reading USERCODEs.
    EXPECT_TRUE(pgmtq_is_dummy_bit(list[1]));
    EXPECT_EQ(list[1].device_id, 1u);
    EXPECT_EQ(list[1].instruction_length, 1u);
    EXPECT_STREQ(list[2].device_name, "KRN58");
    // Read again: the server has the chain now.
    pji_sim_clear_call_log();
    ASSERT_EQ(m.scan_chain(&count, &list), PJI_NO_ERROR);
    // The second scan returns a new array, while owned still holds the first one, so this one is
    // freed by hand.
    delete[] list;
    EXPECT_EQ(calls("pji_scan_device_chain(").size(), 0u);
}

// Four codes are returned unchanged together with one prompt that names the reason. The unreadable
// chain is returned silently, because the callers answer it with a diagnosis of their own instead
// of a message.
TEST_F(ChainDbgManager, ServerErrorsOfTheScanArePromptedExceptAnUnreadableChain)
{
    PGMTQ_MANAGER& m = manager_on(TWO_DEVICES);
    struct CASE {
        PJI_ERROR code;
        const char* reason;  // null: no prompt
    };
    for (const CASE& c : {CASE{PJI_CHAIN_IN_USE, "Chain is in use."}, CASE{PJI_PORT_IN_USE, "Port is in use."},
                          CASE{PJI_HARDWARE_UNAVAILABLE, "Hardware is not connected."},
                          CASE{PJI_HARDWARE_DISABLED, "On-board programming hardware is disabled."},
                          CASE{PJI_BAD_JTAG_CHAIN, nullptr}}) {
        SCOPED_TRACE(c.code);
        // Each case counts its own prompts, so those of the case before have to go.
        m_messages.clear();
        pji_sim_inject_fault("pji_read_device_chain", 1, c.code);
        DWORD count = 0;
        PJI_DEVICE* list = nullptr;
        EXPECT_EQ(m.scan_chain(&count, &list), c.reason ? c.code : PJI_BAD_JTAG_CHAIN);
        // On failure the caller has nothing to free.
        EXPECT_EQ(list, nullptr);
        const auto prompts = m_messages.of_kind(MSG_KIND::PROMPT);
        if (c.reason) {
            ASSERT_EQ(prompts.size(), 1u);
            EXPECT_EQ(prompts[0].id, 211001u);
            EXPECT_EQ(prompts[0].text, std::string("Unable to scan device chain. ") + c.reason);
        } else {
            EXPECT_TRUE(prompts.empty());
        }
    }
}

// The persistent id and the chain number belong to one attachment of a cable, but its name stays.
// refresh_hardware must therefore replace the stored record by one looked up under the name.
TEST_F(ChainDbgManager, ARenumberedCableIsFoundAgainByName)
{
    PGMTQ_MANAGER& m = manager_on(TWO_DEVICES);
    const std::uint32_t before = m.hardware_pid();
    // The same cable attached anew (another persistent id, another chain).
    pji_sim_reset();
    // Another cable comes first this time, so the known one cannot get its old place by chance.
    load("cable Other USB-9\ndevice KRN58\n" + TWO_DEVICES);
    ASSERT_NE(m.refresh_hardware(), nullptr);
    EXPECT_NE(m.hardware_pid(), before);
    // The expected id is asked from the server by name, not written as a number, since the
    // simulator hands it out.
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware("USB-Fennick", &hw, 0), PJI_NO_ERROR);
    EXPECT_EQ(m.hardware_pid(), hw.persistent_id);
}

// Follows the TMS bits sent for a move: a state that cannot be held gives NO_TRANSITION and no
// traffic, Run-Test/Idle is held with TMS 0, and Test-Logic-Reset with TMS 1. execute_command
// opens the chain on first use, so no open_chain is needed here.
TEST_F(ChainDbgManager, CommandsFollowTheTapPathTable)
{
    PGMTQ_MANAGER& m = manager_on(TWO_DEVICES);
    pji_sim_enable_call_log(true);
    // Update-DR to itself sends nothing.
    ASSERT_EQ(m.execute_command(PGMTQ_CMD_GOTO_STATE, PGMTQ_UPDATE_DR, 0, nullptr, nullptr), PGMTQ_CMD_DONE);
    // The first move, which opened the chain, is dropped from the record; what counts is that the
    // second one sends nothing.
    pji_sim_clear_call_log();
    EXPECT_EQ(m.execute_command(PGMTQ_CMD_GOTO_STATE, PGMTQ_UPDATE_DR, 0, nullptr, nullptr), PGMTQ_CMD_NO_TRANSITION);
    EXPECT_TRUE(calls("pji_any_sequence(").empty());
    // Run-Test/Idle to itself: one clock with TMS 0.
    ASSERT_EQ(m.execute_command(PGMTQ_CMD_GOTO_STATE, PGMTQ_RTI, 0, nullptr, nullptr), PGMTQ_CMD_DONE);
    pji_sim_clear_call_log();
    ASSERT_EQ(m.execute_command(PGMTQ_CMD_GOTO_STATE, PGMTQ_RTI, 0, nullptr, nullptr), PGMTQ_CMD_DONE);
    EXPECT_EQ(calls("pji_any_sequence("), std::vector<std::string>{"pji_any_sequence(open#, 1, null, 00, out)"});
    // Run test of 20 clocks in Test-Logic-Reset: TMS high throughout, 12
    // clocks without capture and 8 with.
    pji_sim_clear_call_log();
    ASSERT_EQ(m.execute_command(PGMTQ_CMD_RUN_TEST, PGMTQ_TLR, 20, nullptr, nullptr), PGMTQ_CMD_DONE);
    // Five clocks with TMS high (1F) reach Test-Logic-Reset from any TAP state. The 20 clocks of
    // the run follow as 12 + 8, with TMS still high so that the state is kept.
    EXPECT_EQ(calls("pji_any_sequence("), (std::vector<std::string>{"pji_any_sequence(open#, 5, null, 1F, out)",
                                                                    "pji_any_sequence(open#, 12, null, FFFF, null)",
                                                                    "pji_any_sequence(open#, 8, null, FF, out)"}));
    EXPECT_EQ(m.tap_state(), PGMTQ_TLR);
    m.close_chain();
}

// One 8-bit data scan with 3 header and 2 trailer bits, checked down to the bytes on the cable,
// the bytes returned and the statements logged. It shows that padding is added by the manager and
// that the caller passes and receives just its own 8 bits.
TEST_F(ChainDbgManager, APaddedScanShiftsOnesAroundTheCallersBits)
{
    PGMTQ_MANAGER& m = manager_on(TWO_DEVICES);
    // The order is header IR, header DR, trailer IR, trailer DR: 3 bits before the data and 2
    // behind.
    m.update_global_padding(0, 3, 0, 2);
    pji_sim_enable_call_log(true);
    pji_sim_clear_call_log();
    // A buffer holds count / 8 + 1 bytes, so 8 bits already need two. The output starts as 0xEE in
    // both, which makes an untouched byte visible.
    const std::uint8_t tdi[2] = {0xA5, 0};
    std::uint8_t tdo[2] = {0xEE, 0xEE};
    ASSERT_EQ(m.execute_command(PGMTQ_CMD_SCAN_DR, PGMTQ_RTI, 8, tdi, tdo), PGMTQ_CMD_DONE);
    // 3 ones, the 8 bits, 2 ones (the buffer's unused bits are ones too);
    // TMS 1 only on the 13th clock.
    const auto seq = calls("pji_any_sequence(");
    ASSERT_EQ(seq.size(), 4u);  // reset, to Shift-DR, the scan, to Run-Test/Idle
    // A5 moved up by 3 is 528, with the three header ones 52F, and with ones from bit 11 up FD2F;
    // sent low byte first this is 2F FD. The length is 3 + 8 + 2 = 13, so TMS has just bit 12 set,
    // bytes 00 10.
    EXPECT_EQ(seq[2], "pji_any_sequence(open#, 13, 2FFD, 0010, out)");
    EXPECT_EQ(m.tap_state(), PGMTQ_RTI);
    // Both devices in BYPASS after the reset: the 8 bits come back after the
    // three header bits and the two bypass bits, that is from bit 3 the
    // ones of the header's tail and the first bits of the caller's data.
    EXPECT_EQ(tdo[1], 0u);
    // The header lines of the first scan: padding, ENDIR and ENDDR.
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"Command: TIR 0;", "Command: TDR 2 TDI (3);", "Command: HIR 0;",
                                        "Command: HDR 3 TDI (7);", "Command: ENDIR IDLE;", "Command: ENDDR IDLE;"}));
    m.close_chain();
}

// Header statements are written when something changed or when the log was emptied. A second
// identical scan must add nothing, and after a clear the first scan must write them again, because
// a saved log has to stand by itself.
TEST_F(ChainDbgManager, AClearedLogGetsTheHeaderLinesAgain)
{
    PGMTQ_MANAGER& m = manager_on(TWO_DEVICES);
    // Twenty ones, low byte first: the two 10-bit instruction registers of the chain, both filled
    // with BYPASS.
    const std::uint8_t ir[3] = {0xFF, 0xFF, 0x0F};
    ASSERT_EQ(m.execute_command(PGMTQ_CMD_SCAN_IR, PGMTQ_RTI, 20, ir, nullptr), PGMTQ_CMD_DONE);
    // No padding was ever set here, so just the two end states are written.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"Command: ENDIR IDLE;", "Command: ENDDR IDLE;"}));
    ASSERT_EQ(m.execute_command(PGMTQ_CMD_SCAN_IR, PGMTQ_RTI, 20, ir, nullptr), PGMTQ_CMD_DONE);
    EXPECT_EQ(m_log.count(), 2);  // nothing changed: no new lines
    m_log.on_clear_log();
    ASSERT_EQ(m.execute_command(PGMTQ_CMD_SCAN_IR, PGMTQ_RTI, 20, ir, nullptr), PGMTQ_CMD_DONE);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"Command: ENDIR IDLE;", "Command: ENDDR IDLE;"}));
    m_log.on_clear_log();
    // One device is now padded and the scan itself covers the other, 10 + 10 bits for the same 20
    // as before. Once padding has been set, the four padding lines are written together, zeros
    // included.
    m.update_global_padding(10, 0, 0, 0);
    ASSERT_EQ(m.execute_command(PGMTQ_CMD_SCAN_IR, PGMTQ_RTI, 10, ir, nullptr), PGMTQ_CMD_DONE);
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"Command: TIR 0;", "Command: TDR 0;", "Command: HIR 10 TDI (3FF);",
                                        "Command: HDR 0;", "Command: ENDIR IDLE;", "Command: ENDDR IDLE;"}));
    m.close_chain();
}

// Pins the text forms that go into the SVF statements. Bytes come least significant first but are
// printed most significant first, with one digit per started group of four bits.
TEST(ChainDbgFormat, PaddingLinesAndHexText)
{
    const std::uint8_t bytes[2] = {0xFF, 0x03};
    EXPECT_EQ(PGMTQ_MANAGER::bits_to_hex(bytes, 10), "3FF");
    const std::uint8_t two[2] = {0x34, 0x12};
    EXPECT_EQ(PGMTQ_MANAGER::bits_to_hex(two, 16), "1234");
    // 13 bits need four digits, and bit 12 is the leading 1. With 12 bits that bit is outside the
    // length, so the next line expects three digits, 234.
    EXPECT_EQ(PGMTQ_MANAGER::bits_to_hex(two, 13), "1234");
    EXPECT_EQ(PGMTQ_MANAGER::bits_to_hex(two, 12), "234");
    // Padding is written as ones, so the value follows from the length: 10 bits are 3FF. A length
    // of 0 has no TDI part.
    EXPECT_EQ(PGMTQ_MANAGER::format_padding_line("HIR", 10), "HIR 10 TDI (3FF);");
    EXPECT_EQ(PGMTQ_MANAGER::format_padding_line("TDR", 0), "TDR 0;");
    EXPECT_EQ(PGMTQ_MANAGER::format_padding_line("HDR", 1), "HDR 1 TDI (1);");
}

// Reads a chain where one device of three can answer. A missing USERCODE is told by the mark bit
// and not by the value, as 0 could be a real USERCODE.
TEST_F(ChainDbgManager, UsercodesOfDevicesWithoutTheInstructionAreMarked)
{
    PGMTQ_MANAGER& m =
        manager_on("cable USB-Fennick USB-0\ndevice ORB140 usercode=0x89ABCDEF\ndevice HPS_N26\ndevice KRN58\n");
    DWORD count = 0;
    PJI_DEVICE* list = nullptr;
    ASSERT_EQ(m.scan_chain(&count, &list), PJI_NO_ERROR);
    std::unique_ptr<PJI_DEVICE[]> owned(list);
    ASSERT_EQ(count, 3u);
    // Three values and one word of marks. The fill pattern has other bits set than the expected
    // result, so a mark word that was merely added to would be noticed.
    std::vector<DWORD> words(count + 1, 0xABCDu);
    DWORD* data = words.data();
    m.request_usercode(static_cast<int>(count), list, &data);
    // HPS_N26 has no programming data and KRN58 no USERCODE instruction:
    // their bits are set; ORB140's register was read through the padding.
    EXPECT_EQ(words[3], 0x6u);
    EXPECT_EQ(words[0], 0x89ABCDEFu);
    // The read opens the chain by itself and must leave it closed for the next user.
    EXPECT_FALSE(m.chain_open());
    EXPECT_EQ(m_log.count(), 0);  // nothing of the reads reaches the log
}

// With 35 positions the marks take two words. The mark of device 4 is bit 3, the same number as 35
// % 32, so a failure test that looked at that bit would hide the USERCODEs of the whole chain.
TEST_F(ChainDbgManager, ALongChainReportsPositionsPast32WithoutUsercode)
{
    // 35 positions: the 4th (bit 35 % 32) and the 34th have no USERCODE instruction.
    std::string chain = "cable USB-Fennick USB-0\n";
    // Thirty-three devices, the one at index 3 without the instruction; the next line adds devices
    // 34 and 35.
    for (int i = 0; i < 33; ++i) chain += i == 3 ? "device KRN58\n" : "device ORB140 usercode=0x1234\n";
    chain += "device KRN58\ndevice ORB140 usercode=0x5678\n";
    PGMTQ_MANAGER& m = manager_on(chain);
    PGMTQ_CHAIN_ERROR result = PGMTQ_CHAIN_NO_RESULT;
    DWORD count = 0;
    std::unique_ptr<PJI_DEVICE[]> list(m.test_chain_integrity(&result, &count));
    ASSERT_EQ(count, 35u);
    const std::vector<std::string> lines = log_lines();
    // One summary line and 35 device lines, so the line of device n has index n.
    ASSERT_EQ(lines.size(), 36u);
    EXPECT_EQ(lines[2], "Info: Device 2: ORB140  (USERCODE: 0x00001234)");
    EXPECT_EQ(lines[4], "Info: Device 4: KRN58  (USERCODE: - )");
    // Device 34 is position 33, whose mark is bit 1 of the second mark word.
    EXPECT_EQ(lines[34], "Info: Device 34: KRN58  (USERCODE: - )");
    EXPECT_EQ(lines[35], "Info: Device 35: ORB140  (USERCODE: 0x00005678)");
}

// ---------------------------------------------------------------------------
// Chain tests

struct THREAD_CASE {
    // Each case gives the chain, the repetitions asked for, and the verdict and the number of
    // repetitions expected back.
    const char* name;
    std::string chain;
    int iterations;
    PGMTQ_CHAIN_ERROR result;
    int performed;
};

// Runs the test as the window does, in its own thread, on chains without a fault. A device without
// an IDCODE must not spoil the verdict: such a chain is still the same at each repetition.
TEST_F(ChainDbgManager, TheIdcodeThreadJudgesTheChain)
{
    const THREAD_CASE cases[] = {
        {"stable", TWO_DEVICES, 5, PGMTQ_CHAIN_CONSISTENT, 5},
        {"no IDCODE nearest TDO", "cable USB-Fennick USB-0\ndevice ORB140\ndevice TMB52 idcode=none\n", 2,
         PGMTQ_CHAIN_CONSISTENT, 2},
    };
    for (const THREAD_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMTQ_MANAGER& m = manager_on(c.chain);
        pji_sim_enable_call_log(true);
        pji_sim_clear_call_log();
        PGMTQ_IDCODE_THREAD thread(&m, c.iterations);
        // The spy is attached before the start, or a quick thread could finish unseen.
        QSignalSpy done(&thread, &PGMTQ_IDCODE_THREAD::emit_idcode_thread_done);
        thread.start();
        // The signal may have come before wait is entered, and wait would then sit out its full
        // time; hence the count is asked first.
        ASSERT_TRUE(done.count() > 0 || done.wait(120000));
        // The signal is sent while the thread still runs. Joining it makes its results final and
        // lets the object be destroyed.
        thread.wait();
        EXPECT_EQ(thread.result(), c.result);
        EXPECT_EQ(thread.performed(), c.performed);
        EXPECT_FALSE(m.chain_open());
        m_manager.reset();
        pji_sim_reset();
    }
}

// Checks the traffic of one capture and the three ways test_idcode ends: repetitions done, first
// capture different from the list, and stop requested.
TEST_F(ChainDbgManager, CapturesAreSeventyTwoClocksForTwoDevicesAndRepeatWithoutPause)
{
    PGMTQ_MANAGER& m = manager_on(TWO_DEVICES);
    DWORD count = 0;
    PJI_DEVICE* list = nullptr;
    ASSERT_EQ(m.scan_chain(&count, &list), PJI_NO_ERROR);
    std::unique_ptr<PJI_DEVICE[]> owned(list);
    pji_sim_enable_call_log(true);
    pji_sim_clear_call_log();
    int performed = -1;
    // test_idcode answers CHAIN_READ when nothing differed; the CONSISTENT of the other tests is
    // the verdict of the thread around it.
    EXPECT_EQ(m.test_idcode(count, list, 3, &performed), PGMTQ_CHAIN_READ);
    EXPECT_EQ(performed, 3);
    const auto seq = calls("pji_any_sequence(");
    // Three repetitions need four captures, because the first one is compared with the list and is
    // not counted.
    ASSERT_EQ(seq.size(), 1u + 2 * 4);  // the reset, then two sequences per capture
    for (int k = 0; k < 4; ++k) {
        // 5F 00, lowest bit first, is TMS 1 1 1 1 1 0 1 0 0: reset, Run-Test/Idle, Select-DR,
        // Capture-DR, Shift-DR. The reset selects the IDCODE register in devices that have one.
        EXPECT_EQ(seq[1 + 2 * k], "pji_any_sequence(open#, 9, null, 5F00, null)");
        // Two IDCODEs fill 64 of the 72 clocks, so the first 8 bits of the pattern sent on TDI
        // come out behind them.
        EXPECT_EQ(seq[2 + 2 * k].rfind("pji_any_sequence(open#, 72, AAAAAAAAAAAAAAAA...", 0), 0u) << seq[2 + 2 * k];
    }
    // A wrong IDCODE in the list: the first capture does not match.
    list[1].device_id ^= 0x10;
    EXPECT_EQ(m.test_idcode(count, list, 3, &performed), PGMTQ_CHAIN_UNCERTAIN);
    EXPECT_EQ(performed, 0);
    // An unlimited run with the stop already requested ends at once.
    list[1].device_id ^= 0x10;
    // The flag is read before a repetition begins. With -1, which sets no limit, it is what ends
    // the run.
    m.m_stop_requested = true;
    EXPECT_EQ(m.test_idcode(count, list, -1, &performed), PGMTQ_CHAIN_READ);
    EXPECT_EQ(performed, 0);
}

// Calls the diagnosis directly. After a reset a device with an IDCODE shifts out a 1 first and one
// without a single 0, so the middle device can be told from its neighbours. It gets a made-up
// name, and the devices behind it must still be read at the right bit.
TEST_F(ChainDbgManager, TheDiagnosisWalksAChainTheServerCannotRead)
{
    PGMTQ_MANAGER& m = manager_on("cable USB-Fennick USB-0\ndevice ORB140\ndevice TMB52 idcode=none\ndevice KRN58\n");
    DWORD count = 0;
    PJI_DEVICE* list = nullptr;
    EXPECT_EQ(m.diagnose_chain(&count, &list), PGMTQ_CHAIN_UNCERTAIN);
    std::unique_ptr<PJI_DEVICE[]> owned(list);
    ASSERT_EQ(count, 3u);
    // Named by their programming data, which the device list finds in any case.
    EXPECT_STREQ(list[0].device_name, "orb140");
    EXPECT_STREQ(list[1].device_name, "UNKNOWN_NO_JTAG_ID");
    EXPECT_STREQ(list[2].device_name, "krn58");
    // The device after the single bit has its full IDCODE, so the walk did not lose its place.
    EXPECT_EQ(list[2].device_id, 0x031001BBu);
}

// Runs the one-shot test from scan to report: result, list, log lines and the drawn chain must
// agree on two devices.
TEST_F(ChainDbgManager, TheOneShotTestReportsTheChainAndItsUsercodes)
{
    PGMTQ_MANAGER& m = manager_on(TWO_DEVICES);
    PGMTQ_CHAIN_ERROR result = PGMTQ_CHAIN_NO_RESULT;
    DWORD count = 0;
    std::unique_ptr<PJI_DEVICE[]> list(m.test_chain_integrity(&result, &count));
    EXPECT_EQ(result, PGMTQ_CHAIN_READ);
    ASSERT_EQ(count, 2u);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Info: JTAG chain connection is good. Detected 2 device(s)");
    // Compared up to the USERCODE, since the chain description gives no value for it.
    EXPECT_EQ(lines[1].rfind("Info: Device 1: ORB140  (USERCODE: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("Info: Device 2: KRN58  (USERCODE: ", 0), 0u) << lines[2];
    // The test also fills the chain view, one item per device.
    EXPECT_EQ(m_scene.chain_items().size(), 2);
    EXPECT_TRUE(m_scene.save_png(pgmtq_screenshot("chaindbg_one_shot")));
}

// ---------------------------------------------------------------------------
// The report

struct REPORT_CASE {
    // The arguments of one report, whether a dummy bit is put between the devices, and the exact
    // lines expected.
    PGMTQ_CHAIN_ERROR err;
    int iterations;
    bool dummy;
    std::vector<std::string> lines;
};

// Feeds the report directly, without a manager, so each result can be given with a freely chosen
// count. The stuck-TDI cases differ in their repetitions: 3 adds the two warnings in front, 0
// leaves them out.
TEST_F(ChainDbgTest, ReportLinesForEachResult)
{
    PJI_DEVICE orb{0x002001BB, 0, 10, 0, "ORB140"}, krn{0x031001BB, 0, 10, 0, "KRN58"};
    const REPORT_CASE cases[] = {
        {PGMTQ_CHAIN_READ,
         0,
         true,
         {"Info: JTAG chain connection is good. Detected 2 device(s)", "Info: Device 1: ORB140",
          "Info: Device 2: KRN58"}},
        {PGMTQ_CHAIN_CONSISTENT,
         5,
         true,
         {"Info: Performed 5 iteration(s) of the IDCODE test",
          "Info: JTAG chain connection is good and consistent. Detected 2 device(s)", "Info: Device 1: ORB140",
          "Info: Device 2: KRN58"}},
        {PGMTQ_CHAIN_TDI_HIGH,
         3,
         false,
         {"Warning: JTAG chain connection is inconsistent", "Warning: Performed 3 iteration(s) of the IDCODE test",
          "Error: JTAG chain problem detected",
          "Error: The TDI connection to the first detected device ORB140 might be shorted to VCC or is an open "
          "circuit",
          "Error: The TCK and TMS connections to the device before the first detected device ORB140 might have a "
          "problem",
          "Info: Detected 2 device(s)", "Info: Device 1: ORB140", "Info: Device 2: KRN58"}},
        {PGMTQ_CHAIN_TDI_LOW,
         0,
         false,
         {"Error: JTAG chain problem detected",
          "Error: TDI connection to the first detected device ORB140 might be shorted to GND",
          "Error: The TCK and TMS connections to the device before the first detected device ORB140 might have a "
          "problem",
          "Info: Detected 2 device(s)", "Info: Device 1: ORB140", "Info: Device 2: KRN58"}},
        {PGMTQ_CHAIN_UNCERTAIN,
         0,
         false,
         {"Warning: Uncertain JTAG chain. Detected 2 device(s)", "Info: Device 1: ORB140", "Info: Device 2: KRN58"}},
        {PGMTQ_CHAIN_NO_HARDWARE,
         0,
         false,
         {"Error: Can't initialize chain - Error locking chain or hardware is not set"}},
    };
    for (const REPORT_CASE& c : cases) {
        SCOPED_TRACE(c.err);
        m_log.clear();
        // With a dummy bit no USERCODE is read and the numbering skips it.
        std::vector<PJI_DEVICE> list = {orb, krn};
        // The dummy bit goes between the two devices, where a numbering by plain index would call
        // KRN58 device 3.
        if (c.dummy) list.insert(list.begin() + 1, pgmtq_dummy_bit_record());
        // Without hardware there is no list either, so this case passes 0 and null.
        const DWORD n = c.err == PGMTQ_CHAIN_NO_HARDWARE ? 0 : static_cast<DWORD>(list.size());
        // No separate names are given, so the names come from the device records.
        m_log.update_session_log(c.err, n, n ? list.data() : nullptr, nullptr, c.iterations);
        EXPECT_EQ(log_lines(), c.lines);
    }
    // No device at all behind a stuck TDI.
    m_log.clear();
    // With no device there is no name to blame, and the text reports the level seen at the pin.
    m_log.update_session_log(PGMTQ_CHAIN_TDI_LOW, 0, nullptr, nullptr, 0);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "Error: JTAG chain problem detected",
                               "Error: No device detected. Detected 000 at TDI pin. Make sure the JTAG cable is not "
                               "connected at wrong orientation."}));
}

// Checks how marks, values and names meet in a line. The mark word is 0x2: bit 1 takes the
// USERCODE from device 2, and bit 3, the first one behind the three positions, is clear, so the
// read counts as good.
TEST_F(ChainDbgTest, ReportShowsUsercodesWhenTheReadSucceeds)
{
    PJI_DEVICE list[3] = {{0x002001BB, 0, 10, 0, "ORB140"}, {0x056001BB, 0, 4, 0, "A/B/C"}, {0x031001BB, 0, 10, 0, ""}};
    // The manager's read stands in here: word 1 has no USERCODE.
    QObject::connect(&m_log, &PGMTQ_SESSION_LOG::emit_request_usercode, &m_log,
                     [](int count, PJI_DEVICE*, DWORD** words) {
                         (*words)[0] = 0x12345678;
                         (*words)[2] = 0xCAFE;
                         (*words)[count] = 0x2;
                     });
    // The third record has no name of its own, but this list supplies one, so its USERCODE is
    // shown. "A/.." stays short because no shared name is known for its IDCODE.
    QString names[3] = {"ORB140", "A/..", "KRN58"};
    m_log.update_session_log(PGMTQ_CHAIN_READ, 3, list, names, 0);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"Info: JTAG chain connection is good. Detected 3 device(s)",
                                                     "Info: Device 1: ORB140  (USERCODE: 0x12345678)",
                                                     "Info: Device 2: A/..  (USERCODE: - )",
                                                     "Info: Device 3: KRN58  (USERCODE: 0x0000CAFE)"}));
}

}  // namespace

namespace {

// Chain faults of the simulated cable, judged by the IDCODE thread (with the
// diagnosis behind it) and by the one-shot test.
struct FAULT_CASE {
    // Expected values of one fault: verdict and repetitions of the thread, and the positions in
    // its list, where a dummy bit counts too.
    const char* name;
    std::string chain;
    int iterations;
    PGMTQ_CHAIN_ERROR thread_result;
    int performed;
    DWORD devices;
};

// Runs the thread with the diagnosis behind it and then writes its result to the log, as the
// window would. A line stuck at one level leaves no device at all, so these cases expect 0
// positions and 0 repetitions.
TEST_F(ChainDbgManager, ChainFaultsAsTheThreadReportsThem)
{
    const FAULT_CASE cases[] = {
        {"stable", TWO_DEVICES, 5, PGMTQ_CHAIN_CONSISTENT, 5, 2},
        // The cable's dummy bit reads 1 where the thread expects it.
        {"dummy bit", "cable USB-Fennick USB-0\ndevice ORB140\ndummy\ndevice KRN58\n", 5, PGMTQ_CHAIN_CONSISTENT, 5, 3},
        {"usercode", "cable USB-Fennick USB-0\ndevice ORB140 usercode=0x1234\ndevice KRN58\n", 1,
         PGMTQ_CHAIN_CONSISTENT, 1, 2},
        // The IDCODE changes at the fourth capture (the server's scan and
        // the first capture come before): a repetition differs, and the
        // diagnosis finds a consistent chain again.
        {"changing IDCODE", "cable USB-Fennick USB-0\ndevice ORB140 idcode_change=4:0x002011BB\ndevice KRN58\n", 5,
         PGMTQ_CHAIN_UNCERTAIN, 2, 2},
        {"TDO stuck at 1", "cable USB-Fennick USB-0 tdo=stuck1\ndevice ORB140\ndevice KRN58\n", 1, PGMTQ_CHAIN_TDI_HIGH,
         0, 0},
        {"TDO stuck at 0", "cable USB-Fennick USB-0 tdo=stuck0\ndevice ORB140\ndevice KRN58\n", 1, PGMTQ_CHAIN_TDI_LOW,
         0, 0},
    };
    for (const FAULT_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        PGMTQ_MANAGER& m = manager_on(c.chain);
        PGMTQ_IDCODE_THREAD thread(&m, c.iterations);
        QSignalSpy done(&thread, &PGMTQ_IDCODE_THREAD::emit_idcode_thread_done);
        thread.start();
        ASSERT_TRUE(done.count() > 0 || done.wait(120000));
        thread.wait();
        EXPECT_EQ(thread.result(), c.thread_result);
        EXPECT_EQ(thread.performed(), c.performed);
        EXPECT_EQ(thread.count(), c.devices);
        // Reporting a good chain also reads the USERCODEs through the manager, so the manager has
        // to live until after this call.
        m_log.update_session_log(thread.result(), thread.count(), thread.device_list(), nullptr, thread.performed());
        if (c.thread_result == PGMTQ_CHAIN_TDI_LOW)
            EXPECT_EQ(log_lines().back(),
                      "Error: No device detected. Detected 000 at TDI pin. Make sure the JTAG cable is not connected "
                      "at wrong orientation.");
        if (c.thread_result == PGMTQ_CHAIN_TDI_HIGH)
            EXPECT_EQ(log_lines().back(), "Error: No device detected. Detected 111 at TDI pin.");
        if (std::string(c.name) == "usercode") {
            EXPECT_EQ(log_lines().at(2), "Info: Device 1: ORB140  (USERCODE: 0x00001234)");
            EXPECT_EQ(log_lines().at(3), "Info: Device 2: KRN58  (USERCODE: - )");
        }
        m_manager.reset();
        pji_sim_reset();
    }
}

// The same fault seen without the thread: test_idcode itself says INCONSISTENT, while the thread
// goes on to a diagnosis and may end with another verdict. The second half starts a thread on a
// manager without a cable, which must still finish and send one report.
TEST_F(ChainDbgManager, AChangingIdcodeFailsTheRepetitionAndANoHardwareThreadReportsSeven)
{
    PGMTQ_MANAGER& m = manager_on("cable USB-Fennick USB-0\ndevice ORB140 idcode_change=3:0x002011BB\n");
    DWORD count = 0;
    PJI_DEVICE* list = nullptr;
    ASSERT_EQ(m.scan_chain(&count, &list), PJI_NO_ERROR);  // the first capture
    std::unique_ptr<PJI_DEVICE[]> owned(list);
    int performed = 0;
    EXPECT_EQ(m.test_idcode(count, list, 5, &performed), PGMTQ_CHAIN_INCONSISTENT);
    // The scan was capture 1 and the reference capture 2, so the change at capture 3 falls into
    // the first repetition, which is counted.
    EXPECT_EQ(performed, 1);

    PGMTQ_MANAGER none(&m_log, &m_scene);
    PGMTQ_IDCODE_THREAD thread(&none, 1);
    QSignalSpy report(&thread, &PGMTQ_IDCODE_THREAD::emit_update_session_log);
    QSignalSpy done(&thread, &PGMTQ_IDCODE_THREAD::emit_idcode_thread_done);
    thread.start();
    ASSERT_TRUE(done.count() > 0 || done.wait(120000));
    thread.wait();
    EXPECT_EQ(thread.result(), PGMTQ_CHAIN_NO_HARDWARE);
    EXPECT_EQ(report.count(), 1);
}

// A chain of 101 devices is over the limit of the diagnosis. The result must be an empty list with
// its own code, not the first hundred devices.
TEST_F(ChainDbgManager, MoreThanAHundredDevicesEndTheDiagnosis)
{
    std::ifstream file(std::string(PGM_SOURCE_DATA_DIR) + "/sim/chain_101.chain");
    std::ostringstream text;
    text << file.rdbuf();
    PGMTQ_MANAGER& m = manager_on(text.str());
    // The server cannot read the chain: the one-shot test diagnoses it.
    pji_sim_inject_fault("pji_read_device_chain", 1, PJI_BAD_JTAG_CHAIN);
    // Result and count start with values that would look like a success, so the checks prove that
    // both were written.
    PGMTQ_CHAIN_ERROR result = PGMTQ_CHAIN_READ;
    DWORD count = 7;
    std::unique_ptr<PJI_DEVICE[]> list(m.test_chain_integrity(&result, &count));
    EXPECT_EQ(result, PGMTQ_CHAIN_TOO_LONG);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(m_log.count(), 0);  // code 5 adds nothing to the log
    EXPECT_FALSE(m.chain_open());
}

// The stop comes at an unknown moment, so the number of repetitions is left open and the verdict
// is what counts: a stopped run without a difference is consistent, even with no repetition done.
TEST_F(ChainDbgManager, AnUnlimitedRunStopsAtTheNextRepetition)
{
    PGMTQ_MANAGER& m = manager_on(TWO_DEVICES);
    PGMTQ_IDCODE_THREAD thread(&m, -1);
    QSignalSpy done(&thread, &PGMTQ_IDCODE_THREAD::emit_idcode_thread_done);
    // Cleared before the start, since clearing it while the thread runs could wipe out a request.
    m.m_stop_requested = false;
    thread.start();
    // The Stop button, while the thread runs (or before its first repetition).
    m.m_stop_requested = true;
    ASSERT_TRUE(done.count() > 0 || done.wait(120000));
    thread.wait();
    EXPECT_EQ(thread.result(), PGMTQ_CHAIN_CONSISTENT);
    EXPECT_GE(thread.performed(), 0);
}

// Start in "Run for" mode with what the entry holds: what its validator lets
// a user type yet is no number ("+", "1,0") is refused like an empty entry
// (it ended the program with an internal error).
TEST_F(ChainDbgManager, StartTakesOnlyAnIterationCountFromTheEntry)
{
    PGMTQ_MANAGER& m = manager_on(TWO_DEVICES);
    PGMTQ_CHAIN_INTEGRITY tab(&m, nullptr);
    QSignalSpy started(&tab, &PGMTQ_CHAIN_INTEGRITY::emit_idcode_test);
    QSignalSpy warned(&tab, &PGMTQ_CHAIN_INTEGRITY::emit_update_session_log);
    struct CASE {
        const char* entry;
        int iterations;  // 0: refused
        const char* entry_after;
    };
    // Text that is no number is replaced by 1. "0" is a number, so it is refused but left
    // standing, and "+5" is accepted as 5 with its sign kept in the entry.
    for (const CASE& c : {CASE{"", 0, "1"}, CASE{"+", 0, "1"}, CASE{"-", 0, "1"}, CASE{"1,0", 0, "1"},
                          CASE{"0", 0, "0"}, CASE{"+5", 5, "+5"}, CASE{"9999", 9999, "9999"}}) {
        SCOPED_TRACE(c.entry);
        // Both spies collect over the cases, so they are emptied for each one.
        started.clear();
        warned.clear();
        tab.iteration_edit()->setText(c.entry);
        // click runs the connected slot before it returns, so the outcome can be read at once.
        tab.start_button()->click();
        EXPECT_EQ(tab.start_refused(), c.iterations == 0);
        EXPECT_EQ(tab.iteration_edit()->text().toStdString(), c.entry_after);
        if (c.iterations == 0) {
            EXPECT_EQ(started.count(), 0);
            ASSERT_EQ(warned.count(), 1);
            EXPECT_EQ(warned[0][0].toString(), "Iteration must be greater than 0");
        } else {
            ASSERT_EQ(started.count(), 1);
            EXPECT_EQ(started[0][0].toInt(), c.iterations);
        }
    }
}

}  // namespace

namespace {

// Sets single boundary-scan cells in the simulator and expects their levels under the right signal
// of the right device. ORB140 in the middle is not in the signal table: it gets no entry but still
// takes up its place in the chain.
TEST_F(ChainDbgManager, DebugSignalsAreSampledFromTheBoundaryScanCells)
{
    PGMTQ_MANAGER& m = manager_on("cable USB-Fennick USB-0\ndevice BRM52D\ndevice ORB140\ndevice KLDS31\n");
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware("USB-Fennick", &hw, 0), PJI_NO_ERROR);
    // nCONFIG, nSTATUS, CONF_DONE of both table devices.
    for (auto [position, cell, level] :
         {std::tuple{0u, 28u, true}, std::tuple{0u, 37u, false}, std::tuple{0u, 34u, true}, std::tuple{2u, 49u, false},
          std::tuple{2u, 22u, true}, std::tuple{2u, 13u, true}})
        ASSERT_EQ(pji_sim_set_bsr_cell(hw.chain, position, cell, level), PJI_NO_ERROR);
    std::vector<std::unique_ptr<PGMTQ_DEBUG_DEVICE>> devices;
    // The return value counts the chain, the vector holds the known devices: 3 and 2. The count is
    // what sample_debug_signals is given below.
    ASSERT_EQ(m.collect_debug_devices(devices), 3u);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->index, 0u);
    // The index is the place in the chain, not in the vector, so the second entry has 2.
    EXPECT_EQ(devices[1]->index, 2u);
    EXPECT_EQ(devices[1]->debug_signals[0]->name, "nCONFIG");
    // Three samples with a history of 2, so the oldest one has to be dropped.
    for (int sample = 0; sample < 3; ++sample) ASSERT_TRUE(m.sample_debug_signals(devices, 3, 2));
    // Gives one row per signal, in the order nCONFIG, nSTATUS, CONF_DONE, with the samples inside
    // a row oldest first.
    const auto levels = [&](int d) {
        std::vector<std::vector<std::uint32_t>> out;
        for (const auto& s : devices[d]->debug_signals) out.push_back(s->datas);
        return out;
    };
    // At most two samples are kept.
    EXPECT_EQ(levels(0), (std::vector<std::vector<std::uint32_t>>{{1, 1}, {0, 0}, {1, 1}}));
    EXPECT_EQ(levels(1), (std::vector<std::vector<std::uint32_t>>{{0, 0}, {1, 1}, {1, 1}}));
    EXPECT_FALSE(m.chain_open());
}

}  // namespace

namespace {

// The cable is chosen in a dialog shared with the programmer window, and the manager has to take
// over the result: name, id and its own saved key. A cancelled dialog must leave the choice as it
// was.
TEST_F(ChainDbgManager, HardwareSetupTakesTheCableChosenInTheProgrammerWindowsDialog)
{
    const PJI_HARDWARE first = load("cable Other USB-9\ndevice KRN58\n" + TWO_DEVICES);
    PJI_HARDWARE fennick{};
    ASSERT_EQ(pji_find_hardware("USB-Fennick", &fennick, 0), PJI_NO_ERROR);
    // Starts from the other cable, so that the later change can be seen.
    ASSERT_TRUE(cfgq_write_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMWQ_PJI_PID, first.persistent_id));
    PGMTQ_MANAGER m(&m_log, &m_scene);
    EXPECT_EQ(m.current_hardware(), "Other");
    // The dialog picks the cable as soon as it is shown.
    pgmwq_select_hardware_and_close("usb-fennick [USB-0]");
    QSignalSpy setup(&m, &PGMTQ_MANAGER::emit_update_jtag_setup_action);
    // The dialog blocks inside this call, which is why the selection had to be arranged before it.
    m.on_jtag_setup();
    EXPECT_EQ(m.current_hardware(), "USB-Fennick");
    EXPECT_EQ(m.hardware_pid(), fennick.persistent_id);
    EXPECT_EQ(cfgq_read_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMTQ_PJI_PID), fennick.persistent_id);
    // A cable the dialog does not list: cancelled, the choice stays.
    pgmwq_select_hardware_and_close("Nowhere");
    m.on_jtag_setup();
    EXPECT_EQ(m.hardware_pid(), fennick.persistent_id);
}

}  // namespace

// Three devices of the device list share one IDCODE; the name the server's
// set-up gives that IDCODE ("BRV20(|E)/TEVV20", a define line) is shown
// reduced with "/.." until the silicon ID in the device's user flash
// chooses one: "04" the family-68 device of another die, "07" the one of
// die 967, "10" with a NUL and the low byte of the software id the
// family-47 device; an ID of no known kind keeps the shared name, and the
// report then shows the whole of it.
TEST_F(ChainDbgManager, TheSiliconIdChoosesAmongDevicesSharingAnIdcode)
{
    struct CASE {
        // The silicon ID put into the simulated flash, the name expected from name_devices, and
        // the start of the report line.
        const char* siid;
        const char* name;
        const char* report;
    };
    const CASE cases[] = {
        {"PEMBRY04\\0\\0", "BRV20", "Info: Device 1: BRV20"},
        {"PEMBRY07\\0\\0", "BRV20E", "Info: Device 1: BRV20E"},
        {"PEMBRY10\\0x", "TEVV20", "Info: Device 1: TEVV20"},
        {"PEMBRY10\\0y", "BRV20/..", "Info: Device 1: BRV20(|E)/TEVV20"},
        {"PEMBRY99\\0\\0", "BRV20/..", "Info: Device 1: BRV20(|E)/TEVV20"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.siid);
        m_log.clear();
        // The doubled backslash leaves a backslash and a 0 in the chain text, where the simulator
        // reads it as a NUL; a real NUL would end the C string early.
        PGMTQ_MANAGER& m = manager_on(std::string("cable USB-Fennick USB-0\ndevice BRV20 siid=") + c.siid +
                                      "\ndevice ORB140\ndefine \"BRV20(|E)/TEVV20\" idcode=0x068101BB ir=10\n");
        DWORD count = 0;
        PJI_DEVICE* list = nullptr;
        ASSERT_EQ(m.scan_chain(&count, &list), PJI_NO_ERROR);
        std::unique_ptr<PJI_DEVICE[]> owned(list);
        ASSERT_EQ(count, 2u);
        QString names[2];
        // First without identification: the shared name is shortened to its first device and
        // marked with "/..".
        m.name_devices(count, list, names, true);
        EXPECT_EQ(names[0].toStdString(), "BRV20/..");  // no silicon-ID read
        m.name_devices(count, list, names, false);
        EXPECT_EQ(names[0].toStdString(), c.name);
        EXPECT_EQ(names[1].toStdString(), "ORB140");
        m_log.update_session_log(PGMTQ_CHAIN_READ, count, list, names, 0);
        // The USERCODE part is included in the comparison to close the name. Otherwise "BRV20"
        // would also match a line for BRV20E.
        EXPECT_EQ(log_lines().at(1).rfind(std::string(c.report) + "  (USERCODE: ", 0), 0u) << log_lines().at(1);
        m_manager.reset();
    }
}

// The programmer window's chain table: a device of the chain description
// given without a file still shows its part name in the Device cell.
TEST_F(ChainDbgManager, ProgrammerWindowNamesDevicesGivenWithoutAFile)
{
    // No manager is needed here; the window finds the simulated cable by itself.
    load(TWO_DEVICES);
    PGM_TEST::TempDir dir;
    const std::string cdf = dir.write("two.cdf",
                                      "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n"
                                      "P ActionCode(Ign) Device PartName(ORB140) MfrSpec(OpMask(0));\n"
                                      "P ActionCode(Ign) Device PartName(KRN58) MfrSpec(OpMask(0));\n"
                                      "ChainEnd;\n");
    std::string error;
    // A description that cannot be read gives null and a reason, which the next check prints.
    std::unique_ptr<QWidget> window(pgmwq_create_cdf_window(cdf, &error));
    ASSERT_NE(window, nullptr) << error;
    const auto* table = window->findChild<QTableWidget*>("pgmwq_chain");
    ASSERT_NE(table, nullptr);
    // Checked with ASSERT because item gives null for a row that does not exist, and the lines
    // below use it directly.
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text().toStdString(), "ORB140");
    EXPECT_EQ(table->item(1, 0)->text().toStdString(), "KRN58");
    EXPECT_EQ(table->item(1, 2)->text().toStdString(), "0");
}
