// The Tcl package in an embedded interpreter: the argument layer, the
// message routing and the device connection on simulated chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core_tclbind.h"
#include "jtag_sim.h"
#include "jtag_sim_sdm.h"
#include "pgme_programmer_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmtcl_export.h"

// libtcl keeps a few allocations of its own until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its C name and drops leaks whose stack passes through a
    // module matching the pattern. Leaks in the package's own code are still reported.
    return "leak:libtcl8.6.so\n";
}

namespace {

// Tcl is set up once for the program and finalised at its end, which frees
// what the library keeps per process.
class TCL_ENVIRONMENT : public ::testing::Environment {
public:
    // Tcl_FindExecutable sets up the library and has to run before the first interpreter is made;
    // googletest runs an environment's SetUp ahead of all tests.
    void SetUp() override { Tcl_FindExecutable(nullptr); }
    void TearDown() override { Tcl_Finalize(); }
};
// Initialising a global registers the environment before the tests start. googletest takes
// ownership of the object, so it is not deleted here.
[[maybe_unused]] ::testing::Environment* const g_tcl = ::testing::AddGlobalTestEnvironment(new TCL_ENVIRONMENT);

// ---- Argument layer ----------------------------------------------------------

TEST(PgmtclArguments, GeneratedAbbreviationsAreThePackagesTables)
{
    // The commands share these prefixes of help and long_help. "h" is left out because it is an
    // argument in its own right, and full names do not count as abbreviations.
    const std::vector<std::string> help = {"he",    "hel",    "l",       "lo",      "lon",
                                           "long", "long_", "long_h", "long_he", "long_hel"};
    auto with_help = [&](std::vector<std::string> own) {
        own.insert(own.end(), help.begin(), help.end());
        return std::set<std::string>(own.begin(), own.end());
    };
    // A prefix is listed while it fits one argument alone. For pgmtcl_send_command the lists start
    // at "cmd_c" and "cmd_p", since "cmd_" and anything shorter fits both cmd_code and cmd_param.
    const struct {
        const char* command;
        std::set<std::string> expected;
    } cases[] = {
        {"pgmtcl_start_pct", with_help({"c", "ca", "cab", "cabl", "d", "de", "dev", "devi", "devic", "device",
                                        "device_", "device_i", "device_in", "device_ind", "device_inde"})},
        {"pgmtcl_end_pct", with_help({})},
        {"pgmtcl_send_command",
         with_help({"cmd_c", "cmd_co", "cmd_cod", "cmd_p", "cmd_pa", "cmd_par", "cmd_para"})},
    };
    for (const auto& c : cases) {
        std::set<std::string> got;
        // Collecting into a set leaves the order of the table out of the comparison.
        for (const auto& [name, id] : pgmtcl_abbreviations(c.command)) got.insert(name);
        EXPECT_EQ(got, c.expected) << c.command;
    }
}

TEST(PgmtclArguments, NameLookupPerCommand)
{
    // The same text can mean different things per command: "c" is the cable for pgmtcl_start_pct
    // and unknown to pgmtcl_send_command. Null and the empty text both give the empty id, which is
    // not the unknown one.
    const struct {
        const char* command;
        const char* name;
        int32_t id;
    } cases[] = {
        {"pgmtcl_start_pct", "c", PGMTCL_ARG_CABLE},
        {"pgmtcl_start_pct", "cable", PGMTCL_ARG_CABLE},
        {"pgmtcl_start_pct", "device_inde", PGMTCL_ARG_DEVICE_INDEX},
        {"pgmtcl_start_pct", "cmd_code", PGMTCL_ARG_UNKNOWN},
        {"pgmtcl_send_command", "c", PGMTCL_ARG_UNKNOWN},
        {"pgmtcl_send_command", "cmd_", PGMTCL_ARG_UNKNOWN},
        {"pgmtcl_send_command", "cmd_c", PGMTCL_ARG_CMD_CODE},
        {"pgmtcl_send_command", "cmd_para", PGMTCL_ARG_CMD_PARAM},
        {"pgmtcl_send_command", "cable", PGMTCL_ARG_UNKNOWN},
        {"pgmtcl_end_pct", "cable", PGMTCL_ARG_UNKNOWN},
        {"pgmtcl_end_pct", "h", PGMTCL_ARG_H},
        {"pgmtcl_end_pct", "he", PGMTCL_ARG_HELP},
        {"pgmtcl_end_pct", "l", PGMTCL_ARG_LONG_HELP},
        {"pgmtcl_end_pct", "", PGMTCL_ARG_EMPTY},
        {"pgmtcl_end_pct", nullptr, PGMTCL_ARG_EMPTY},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pgmtcl_lookup_argument(c.command, c.name), c.id) << c.command << " " << (c.name ? c.name : "null");
}

TEST(PgmtclArguments, FormatDwords)
{
    const uint32_t words[] = {1, 0x2A};
    // Each word is eight capital hex digits, padded with zeros and separated by one space. A count
    // of 0 or a null pointer gives an empty text.
    EXPECT_EQ(pgmtcl_format_dwords(words, 2), "00000001 0000002A");
    EXPECT_EQ(pgmtcl_format_dwords(words, 0), "");
    EXPECT_EQ(pgmtcl_format_dwords(nullptr, 2), "");
}

// ---- Loading ----------------------------------------------------------------

std::string package_commands(Tcl_Interp* interp)
{
    // Tcl promises no order for `info commands`, so the names are sorted before they are compared.
    // "error" equals none of the expected lists.
    if (Tcl_Eval(interp, "lsort [info commands pgmtcl_*]") != TCL_OK) return "error";
    return Tcl_GetStringResult(interp);
}

// Without a host, as under Tcl's `load` into two interpreters: each unload
// removes its own interpreter's commands, and a deleted interpreter stops
// being the one packages register in.
TEST(PgmtclLoad, UnloadActsOnItsInterpreterAndADeletedOneIsForgotten)
{
    // Holds as long as no host has set an interpreter, so a test that sets one must also take it
    // back, as the fixtures do.
    ASSERT_TRUE(ptcl_is_dynamically_loading());
    Tcl_Interp* first = Tcl_CreateInterp();
    Tcl_Interp* second = Tcl_CreateInterp();
    ASSERT_EQ(Pgmtcl_Init(first), TCL_OK);
    ASSERT_EQ(Pgmtcl_Init(second), TCL_OK);
    Pgmtcl_Unload(first, TCL_UNLOAD_DETACH_FROM_INTERPRETER);
    EXPECT_EQ(package_commands(first), "");
    EXPECT_EQ(package_commands(second), "pgmtcl_end_pct pgmtcl_send_command pgmtcl_start_pct");
    // The second Pgmtcl_Init made its interpreter the current one, and unloading the package from
    // the first must not disturb that.
    ASSERT_EQ(ptcl_get_interpreter(), second);
    // Deleted without an unload: the binding has to notice by itself that its current interpreter
    // is gone, or it would keep a dangling pointer.
    Tcl_DeleteInterp(second);
    EXPECT_EQ(ptcl_get_interpreter(), nullptr);
    Tcl_DeleteInterp(first);
}

// ---- Routing -----------------------------------------------------------------

std::vector<std::string> g_printed;
// The hook receives the text through a free function, so it collects into a global that SetUp
// empties before each test.
void capture_print(Tcl_Interp*, const char* text)
{
    g_printed.emplace_back(text);
}

// Keeps the texts of posted messages. Prompts are answered with the proposed answer, so no test
// waits for input.
struct CAPTURE_SINK : MSG_SINK {
    std::vector<std::string> posted;
    void on_post(const MSG_BASE& msg) override { posted.push_back(msg.get_text()); }
    int on_prompt(const MSG_BASE&, int answer) override { return answer; }
};

// An interpreter handed to the binding as a host's, with the package
// registered in it and printed texts captured.
class PgmtclInterp : public ::testing::Test {
protected:
    // The interpreter is set before Pgmtcl_Init, as a host would do it, and the print hook is
    // replaced before the package can print anything.
    void SetUp() override
    {
        pji_sim_reset();
        g_printed.clear();
        m_previous_print = ptcl_set_print_func(capture_print);
        m_interp = Tcl_CreateInterp();
        ptcl_set_interpreter(m_interp);
        ASSERT_EQ(Pgmtcl_Init(m_interp), TCL_OK);
    }
    // The connection is ended first, while the commands are still registered and the chain still
    // loaded. Its answer is ignored, as many tests leave no connection. The print hook goes back
    // last.
    void TearDown() override
    {
        eval("pgmtcl_end_pct");
        pji_sim_clear_faults();
        pji_sim_enable_call_log(false);
        pji_sim_reset();
        Pgmtcl_Unload(m_interp, 0);
        ptcl_set_interpreter(nullptr);
        Tcl_DeleteInterp(m_interp);
        ptcl_set_print_func(m_previous_print);
    }
    void load(const std::string& chain)
    {
        std::string error;
        ASSERT_TRUE(pji_sim_load_chain_text(chain, "test", &error)) << error;
    }
    // The command's code and its result text.
    std::pair<int, std::string> eval(const std::string& script)
    {
        // The text is read at once because the next script replaces the interpreter's result.
        const int code = Tcl_Eval(m_interp, script.c_str());
        return {code, Tcl_GetStringResult(m_interp)};
    }

    Tcl_Interp* m_interp = nullptr;
    PTCL_PRINT_FUNC m_previous_print = nullptr;
};

TEST_F(PgmtclInterp, MessagesGoToTheResultThePrintHookOrThePost)
{
    Tcl_ResetResult(m_interp);
    // Two errors in a row are joined in the result by a newline; the second does not replace the
    // first.
    pgmtcl_report_message(pgmtcl_msg_no_hardware_cable(), m_interp);
    pgmtcl_report_message(pgmtcl_msg_chain_is_smaller(3), m_interp);
    EXPECT_EQ(std::string(Tcl_GetStringResult(m_interp)),
              "Programming hardware cable not detected\nDevice index 3 must be less than device index of physical "
              "JTAG chain. Check board or choose legal device index.");
    // An information goes to the print hook and leaves the result alone. The "%s" in the argument
    // must come out as it went in, which it would not if the finished text were used as a format
    // again.
    pgmtcl_report_message(pgmtcl_msg_hardware_frequency_auto_adjusted("%s 6 MHz"), m_interp);
    EXPECT_EQ(g_printed, std::vector<std::string>{"Hardware frequency is auto-adjusted to %s 6 MHz"});
    CAPTURE_SINK sink;
    MSG_SINK* previous = msg_set_sink(&sink);
    // With no interpreter to hold a result the message is posted to the sink. A null message is
    // ignored and posts nothing.
    pgmtcl_report_message(pgmtcl_msg_file_io_error("/tmp/x.rpd"), nullptr);
    pgmtcl_report_message(nullptr, nullptr);
    // The earlier sink is put back before the local one goes out of scope.
    msg_set_sink(previous);
    EXPECT_EQ(sink.posted, std::vector<std::string>{"Cannot save or open file /tmp/x.rpd"});
}

TEST_F(PgmtclInterp, AllTwelveIdsAreRegistered)
{
    // The eleven errors are checked here; the twelfth id, 22588, is the one information and is
    // checked after the loop.
    for (unsigned id : {22582u, 22583u, 22584u, 22585u, 22586u, 22587u, 22589u, 22600u, 22613u, 22614u, 22650u}) {
        MSG_POST_TYPE type{};
        EXPECT_TRUE(msg_is_id_registered(id, &type)) << id;
        EXPECT_EQ(type, MSG_POST_TYPE_ERROR) << id;
    }
    MSG_POST_TYPE type{};
    EXPECT_TRUE(msg_is_id_registered(22588, &type));
    EXPECT_EQ(type, MSG_POST_TYPE_INFO);
}

// ---- Connection --------------------------------------------------------------

TEST_F(PgmtclInterp, CableSelection)
{
    // The bare name "USB-Fennick" is enough while one cable carries it; with two it is ambiguous
    // and refused.
    const struct {
        const char* chain;
        const char* fault;  // pji function answering PJI_UNKNOWN_HARDWARE once
        std::pair<int, std::string> expected;
    } cases[] = {
        {"cable USB-Fennick USB-0\ndevice GLM196\n", nullptr, {TCL_OK, ""}},
        {"cable USB-Fennick USB-0\ndevice GLM196\ncable USB-Fennick USB-1\ndevice GLM196\n", nullptr,
         {TCL_ERROR,
          "More than one programming cable found in available hardware list but correct programming cable is not "
          "specified"}},
        {"cable USB-Fennick USB-0\ndevice GLM196\n", "pji_find_hardware",
         {TCL_ERROR, "Programming hardware cable not detected"}},
    };
    for (const auto& c : cases) {
        load(c.chain);
        // The first call of the named function fails although the cable exists. Faults are cleared
        // after the row so that none reaches the next one.
        if (c.fault) pji_sim_inject_fault(c.fault, 1, PJI_UNKNOWN_HARDWARE);
        EXPECT_EQ(eval("pgmtcl_start_pct -cable USB-Fennick"), c.expected) << c.chain;
        pji_sim_clear_faults();
    }
    // A cable found under its full text.
    EXPECT_EQ(eval("pgmtcl_start_pct -cable {USB-Fennick [USB-0]}").first, TCL_OK);
    // The braces in the script keep Tcl from running [USB-0] as a command. The device then reports
    // the name together with its port.
    EXPECT_EQ(PGMTCL_MGR::get_manager()->get_device(m_interp)->get_cable_name(), "USB-Fennick [USB-0]");
}

TEST_F(PgmtclInterp, DeviceIndexes)
{
    load("cable USB-Fennick USB-0\ndevice GLM196\ndevice ORB140\n");
    // 2147483648 is 2^31 and shows as -2147483648 once held in a signed 32-bit index, so it fails
    // the same check as 0. With two devices, 3 is the first index past the chain. A failing row
    // has to stand last, because the send below relies on the state it leaves.
    const struct {
        const char* index;
        std::pair<int, std::string> expected;
    } cases[] = {
        {"1", {TCL_OK, ""}},
        {"2", {TCL_OK, ""}},
        {"0", {TCL_ERROR, "Device index 0 is invalid. The device index must start with 1."}},
        {"2147483648", {TCL_ERROR, "Device index -2147483648 is invalid. The device index must start with 1."}},
        {"3",
         {TCL_ERROR,
          "Device index 3 must be less than device index of physical JTAG chain. Check board or choose legal "
          "device index."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(std::string("pgmtcl_start_pct -cable USB-Fennick -device_index ") + c.index), c.expected)
            << c.index;
    // The failed selection left no device selected: nothing is sent.
    EXPECT_EQ(eval("pgmtcl_send_command -cmd_code 0x10"),
              std::make_pair(int(TCL_ERROR),
                             std::string("No device is selected; run pgmtcl_start_pct first\nOperation failed.")));
}

// Command codes that do not fit the header's 11 bits are refused, never cut;
// user text in the message is bounded and printable.
TEST_F(PgmtclInterp, CommandCodesBeyondTheHeaderAreRefused)
{
    // 0x7FF is the largest value of 11 bits and 0x800 the first that needs twelve. 0x100000010
    // does not fit 32 bits; cut to them it would be 0x10, a command the device answers. The last
    // code holds an escape character, which the message must show as \x1B.
    const std::pair<std::string, std::string> cases[] = {
        {"0x800", "Invalid cmd_code value 0x800. The command code is at most 0x7FF."},
        {"0xFFFFFFFF", "Invalid cmd_code value 0xFFFFFFFF. The command code is at most 0x7FF."},
        {"0x100000010", "Invalid cmd_code value 0x100000010."},
        {"\"1\x1b\"", "Invalid cmd_code value 1\\x1B."},
    };
    // No chain is connected here, yet the answer is about the code and not about a missing device:
    // the code is checked first.
    for (const auto& [code, text] : cases)
        EXPECT_EQ(eval("pgmtcl_send_command -cmd_code " + code), std::make_pair(int(TCL_ERROR), text)) << code;
    // Ten thousand digits are refused like the others, and the message must not repeat them all.
    const std::string long_code(10000, '9');
    const std::pair<int, std::string> refused = eval("pgmtcl_send_command -cmd_code " + long_code);
    EXPECT_EQ(refused.first, TCL_ERROR);
    EXPECT_LT(refused.second.size(), 4200u);
}

TEST_F(PgmtclInterp, DevicesAreFoundByNameThenIdcodeThenAsPlaceholders)
{
    // Reported as NAME/REST (found under NAME), under a name the database
    // lacks (found by IDCODE), and a TAP neither finds (the placeholder).
    load("cable USB-Fennick USB-0\ndevice GLM196 name=GLM196/ES\ndevice ORB140 name=ZQ999\n"
         "tap idcode=0x12345679 ir=6\n");
    ASSERT_EQ(eval("pgmtcl_start_pct -cable USB-Fennick").first, TCL_OK);
    PGMTCL_DEVICE* device = PGMTCL_MGR::get_manager()->get_device(m_interp);
    ASSERT_EQ(device->get_device_chain()->size(), 3u);
    // A null reported name means that the row checks the chain element alone. The placeholder's
    // name is made from the IDCODE: 0x12345679 gives UNKNOWN_12345679.
    const struct {
        const char* reported;
        const char* device;
    } cases[] = {{"GLM196/ES", "GLM196"}, {"ZQ999", "ORB140"}, {nullptr, "UNKNOWN_12345679"}};
    const std::vector<std::string> names = device->get_device_list();
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].reported) EXPECT_EQ(names[i], cases[i].reported);
        EXPECT_EQ((*device->get_device_chain())[i]->get_device()->get_name(), cases[i].device) << i;
    }
    // The information keeps the full reported name.
    ASSERT_TRUE(device->set_device_index(1));
    PGMTCL_DEVICE_INFO_MAP info;
    ASSERT_TRUE(device->get_device_info(info));
    EXPECT_EQ(info[PGMTCL_DEVICE_INFO_NAME], "GLM196/ES");
    EXPECT_EQ(info[PGMTCL_DEVICE_INFO_IDCODE], "067001BB");
}

// Ordering part numbers of the selected device's IDCODE: parts left off the
// lists (trait 7) are dropped unless they are programmer-only (trait 8).
TEST_F(PgmtclInterp, PossibleOrderingPartNumbersOfTheSelectedDevice)
{
    load("cable USB-Fennick USB-0\ndevice TMB52\ndevice TMB52H\ndevice HLW118\ndevice GLM196\n");
    ASSERT_EQ(eval("pgmtcl_start_pct -cable USB-Fennick").first, TCL_OK);
    PGMTCL_DEVICE* device = PGMTCL_MGR::get_manager()->get_device(m_interp);
    // The second device has no part left after the traits are applied; an empty list is a regular
    // answer.
    const struct {
        uint32_t index;
        std::vector<std::string> parts;
    } cases[] = {
        {1, {"TMB52F256C8", "TMB52F484I7"}},
        {2, {}},
        {3, {"HLW118F1517C2"}},
        {4, {"GLM196F2397E1"}},
    };
    // One scan serves all rows: changing the index on the connected device is enough to ask about
    // another one.
    for (const auto& c : cases) {
        ASSERT_TRUE(device->set_device_index(c.index));
        EXPECT_EQ(device->get_possible_opns(), c.parts) << c.index;
    }
}

TEST_F(PgmtclInterp, ChainLockedByAnotherClientFailsTheScanAndUnlocksAlways)
{
    load("cable USB-Fennick USB-0\ndevice GLM196\n");
    // Time moves only when the test advances this clock, so the wait for the lock runs out without
    // real seconds passing.
    auto clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    pji_sim_set_clock(clock);
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    // Logging starts after the lookup above, and the counts at the end cover the three scans.
    pji_sim_enable_call_log(true);
    {
        // The inner block bounds the foreign client's life, so its lock is gone before the next
        // two scans.
        PJI_SIM_FOREIGN_CLIENT other("Other Tool");
        ASSERT_EQ(other.lock_chain(hw.chain, 0), PJI_NO_ERROR);
        // The command waits for the lock and would block this thread, so it runs on another while
        // the loop advances the clock a second at a time until the answer is there.
        auto waiter = std::async(std::launch::async, [&] { return eval("pgmtcl_start_pct -cable USB-Fennick"); });
        while (waiter.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) clock->advance_ms(1000);
        EXPECT_EQ(waiter.get(), std::make_pair(int(TCL_ERROR), std::string("Fail to scan JTAG chain. Error code 88.")));
    }
    // A failed chain read still unlocks.
    pji_sim_inject_fault("pji_read_device_chain", 1, PJI_HARDWARE_UNAVAILABLE);
    // The injected fault hits one read. The next start succeeds, so the failed scan did not leave
    // the chain locked.
    EXPECT_EQ(eval("pgmtcl_start_pct -cable USB-Fennick"),
              std::make_pair(int(TCL_ERROR), std::string("Fail to scan JTAG chain. Error code 86.")));
    EXPECT_EQ(eval("pgmtcl_start_pct -cable USB-Fennick").first, TCL_OK);
    const std::vector<std::string> log = pji_sim_call_log();
    // Counts the log lines that begin with the given text. The opening bracket in the names keeps
    // longer function names from matching.
    const auto count = [&](const char* name) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(name, 0) == 0; });
    };
    // Three scans: the first never got the lock; the other two unlocked.
    EXPECT_EQ(count("pji_lock_chain("), 3);
    EXPECT_EQ(count("pji_unlock_chain("), 2);
}

TEST_F(PgmtclInterp, AutoAdjustedClockIsPrinted)
{
    load("cable USB-Fennick USB-0 clock=24000000 auto_adjust=1 adjusted_clock=16000000\ndevice GLM196\n");
    EXPECT_EQ(eval("pgmtcl_start_pct -cable USB-Fennick").first, TCL_OK);
    // 16000000 Hz is written as 16 MHz. The text is printed and not put in the result, as the
    // command itself succeeded.
    EXPECT_EQ(g_printed, std::vector<std::string>{"Hardware frequency is auto-adjusted to 16 MHz"});
}

TEST_F(PgmtclInterp, SendCommandAnswersTheDevicesReply)
{
    load("cable USB-Fennick USB-0\ndevice GLM196\ndevice ORB140\n");
    ASSERT_EQ(eval("pgmtcl_start_pct -cable USB-Fennick").first, TCL_OK);
    // The expected reply comes from running the same command on a second simulated state with the
    // GLM196's IDCODE. The test thus follows the reply through the JTAG path and does not fix its
    // words here.
    SDM_SIM_STATE expected_state;
    expected_state.idcode = 0x067001BB;
    const std::vector<uint32_t> reply = sdm_sim_run_command(expected_state, {0x10});
    // The answer is a Tcl list of two pairs, the command and the response, so a script can take it
    // apart with list commands.
    EXPECT_EQ(eval("pgmtcl_send_command -cmd_code 0x10"),
              std::make_pair(int(TCL_OK), "{COMMAND 00000010} {RESPONSE {" +
                                              pgmtcl_format_dwords(reply.data(), uint32_t(reply.size())) + "}}"));
    // The API opens and closes around each command: no engine stays open.
    PGMTCL_DEVICE* device = PGMTCL_MGR::get_manager()->get_device(m_interp);
    EXPECT_EQ(device->get_programmer()->get_unified_custom_engine(), nullptr);
    // Selecting the second device succeeds; that it cannot take the command shows up when the
    // command is sent.
    EXPECT_EQ(eval("pgmtcl_start_pct -cable USB-Fennick -device_index 2").first, TCL_OK);
    EXPECT_EQ(eval("pgmtcl_send_command -cmd_code 0x10"),
              std::make_pair(int(TCL_ERROR),
                             std::string("Requested operation is not supported for the target device at device index "
                                         "2.\nOperation failed.")));
}

}  // namespace
