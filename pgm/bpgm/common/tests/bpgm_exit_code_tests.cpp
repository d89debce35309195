// The exit codes and messages of brenmor_convert and brenmor_program: one
// table of whole command lines per program, each row with the exit code
// (0 success, 1 the run failed, 2 the command line was refused) and the
// error that says why. The first rows are the reproducers of faults seen by
// a new user: failures reported as success, silent refusals, addresses that
// wrapped round and misleading messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bcpg_cmd.h"
#include "bpgm_cmd.h"
#include "bpgm_program_fixture.h"
#include "exe_framework.h"
#include "pgm_test_support.h"

namespace {

struct ROW {
    std::vector<std::string> args;  // "@/" stands for the sample folder, "$/" for a scratch folder
    int exit_code;
    unsigned error;         // an error id the run must post (0: none at all)
    std::string text = "";  // a piece of that error's text ("" = not checked)
};

std::string expand(const std::string& text, const std::string& scratch)
{
    std::string out = text;
    for (size_t p = out.find("@/"); p != std::string::npos; p = out.find("@/", p))
        out.replace(p, 2, std::string(PGM_SAMPLE_DIR) + "/");
    for (size_t p = out.find("$/"); p != std::string::npos; p = out.find("$/", p)) out.replace(p, 2, scratch + "/");
    return out;
}

std::string joined(const std::vector<std::string>& args)
{
    std::string s;
    for (const std::string& a : args) s += a + " ";
    return s;
}

// Whether the captured messages hold the row's error (with its text piece),
// and no run ends with a non-zero code without an error.
void check_messages(const ROW& row, int code, const PGM_TEST::MessageCapture& capture)
{
    EXPECT_EQ(row.exit_code, code) << capture.dump();
    // A one-answer prompt is a refusal too.
    const size_t refusals = capture.count(MSG_KIND::ERROR) + capture.count(MSG_KIND::PROMPT);
    if (code != 0) { EXPECT_GT(refusals, 0u) << "a silent failure"; }
    if (row.error == 0) {
        EXPECT_EQ(0u, refusals) << capture.dump();
        return;
    }
    bool found = false;
    for (const PGM_TEST::CapturedMessage& m : capture.messages())
        if (m.id == row.error && m.kind != MSG_KIND::INFO && m.text.find(row.text) != std::string::npos) found = true;
    EXPECT_TRUE(found) << "expected error " << row.error << " \"" << row.text << "\"\n" << capture.dump();
}

// ---- brenmor_convert -------------------------------------------------------------------

int run_convert(const std::vector<std::string>& args, const std::string& scratch, const std::string& answers = "")
{
    BCPG_FRAMEWORK::reset_instance();
    std::vector<std::string> words = {"brenmor_convert"};
    for (const std::string& a : args) words.push_back(expand(a, scratch));
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::istringstream in(answers);
    std::streambuf* previous = std::cin.rdbuf(in.rdbuf());
    testing::internal::CaptureStdout();
    const int code = bcpg_main_callback(static_cast<int>(words.size()), argv.data());
    testing::internal::GetCapturedStdout();
    std::cin.rdbuf(previous);
    std::cin.clear();
    return code;
}

TEST(ConvertExitCodes, CommandLinesAsTable)
{
    PGM_TEST::TempDir scratch;
    const ROW rows[] = {
        // Addresses that do not fit, are no number or run past 0xFFFFFFFF.
        {{"-c", "-a", "0xFFFFF000", "@/orb140.sof", "$/a.hexout"}, 1, 210070, "exceeds memory size"},
        {{"-c", "-a", "0xFFFFF000", "@/orb140.sof", "$/a.hexout"},
         1,
         213033,
         "0xFFFFF000 in option -a/--start_address on the command line: counting up, the "},
        {{"-c", "-u", "down", "@/orb140.sof", "$/b.hexout"},
         1,
         213033,
         "0x00000000 in the default start address: counting down (-u/--count_dir down)"},
        {{"-c", "-a", "0x100000000", "@/orb140.sof", "$/c.hexout"},
         2,
         213033,
         "0x100000000 in option -a/--start_address on the command line"},
        {{"-c", "-a", "0xFFFFFFFFFF", "@/orb140.sof", "$/c.hexout"}, 2, 213033},
        {{"-c", "-a", "0x12G", "@/orb140.sof", "$/c.hexout"}, 2, 213033},
        {{"-c", "-a", "zz", "@/orb140.sof", "$/c.hexout"}, 2, 213033, "zz in option -a/--start_address"},
        {{"-c", "-a", "", "@/orb140.sof", "$/c.hexout"}, 2, 213033},
        {{"-c", "-a", "0x1000", "@/orb140.sof", "$/d.hexout"}, 0, 0},
        {{"-c", "-a", "0xFFFFFFFF", "-u", "down", "@/orb140.sof", "$/e.hexout"}, 0, 0},
        // The SVF options named as the program takes them.
        {{"-c", "-n", "p", "@/orb140.sof", "$/a.svf"}, 2, 213027, "missing -g/--voltage option"},
        {{"-c", "-n", "p", "-g", "3.3", "@/orb140.sof", "$/a.svf"}, 2, 213030, "using -q/--frequency option"},
        {{"-c", "-n", "p", "-g", "3.3", "-q", "fast", "@/orb140.sof", "$/a.svf"}, 2, 213089, "fast"},
        {{"-c", "-n", "p", "-g", "3.3", "-q", "10", "@/orb140.sof", "$/a.svf"}, 2, 213089},
        {{"-c", "-d", "KRDQ64", "-a", "0x100", "@/tmb52.sof", "$/a.pof"}, 2, 213032},
        {{"-c", "-a", "0x100", "-d", "KRDQ64", "@/tmb52.sof", "$/a.pof"}, 2, 213032},
        {{"-c", "-n", "p", "-g", "3.1", "-q", "10MHz", "@/orb140.sof", "$/a.svf"}, 2, 213029},
        {{"-c", "-n", "p", "-g", "3.3", "-q", "10XHz", "@/orb140.sof", "$/a.svf"}, 2, 213089, "10XHz"},
        // An SRAM FPGA has neither verify nor blank check; -n b alone names no operation.
        {{"-c", "-n", "v", "-g", "3.3", "-q", "10MHz", "@/orb140.sof", "$/v.svf"}, 1, 210959, "ORB140"},
        {{"-c", "-n", "pb", "-g", "3.3", "-q", "10MHz", "@/orb140.sof", "$/b.svf"}, 1, 210960, "ORB140"},
        {{"-c", "-n", "b", "-g", "3.3", "-q", "10MHz", "@/orb140.sof", "$/b.svf"}, 2, 213031},
        // A configuration device the design does not fit: the reason, then 213050.
        {{"-c", "-d", "KRD2S16", "@/orb140.sof", "$/a.pof"}, 1, 210009, "KRD2S16"},
        {{"-c", "-d", "KRD2", "@/orb140.sof", "$/a.pof"}, 1, 210009, "KRD2"},
        // -i selects no output type.
        {{"-i", "$/x.rbf"}, 1, 213057},
        // Missing inputs fail the run, in both programs.
        {{"-c", "$/missing.sof", "$/a.rbf"}, 1, 213009},
        {{"-c", "$/missing.sof", "$/a.pof", "-d", "KRD2P20"}, 1, 213009},
        // The option-file dialogue without answers says why no file came.
        {{"-w", "$/opts.txt"}, 1, 19444, "the standard input ended"},
    };
    PGM_TEST::MessageCapture capture;
    for (const ROW& row : rows) {
        SCOPED_TRACE(joined(row.args));
        capture.clear();
        const int code = run_convert(row.args, scratch.path());
        check_messages(row, code, capture);
    }
    // The refused HEX outputs leave no file.
    for (const char* name : {"a.hexout", "b.hexout", "a.svf", "v.svf", "b.svf"}) EXPECT_FALSE(std::filesystem::exists(scratch.file(name))) << name;
}

// ---- brenmor_program ---------------------------------------------------------------------

class ProgramExitCodes : public BPGM_TEST::ProgramFixture {};

TEST_F(ProgramExitCodes, CommandLinesAsTable)
{
    PGM_TEST::SettingOverride no_wait("BPGM_FIND_HW_TIMEOUT_MS", 0);
    PGM_TEST::TempDir scratch;
    const std::string cdf_head = "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(DD);\n";
    scratch.write("missing_file.cdf", cdf_head +
                                          "P ActionCode(Cfg) Device PartName(ORB140) Path(\"\") "
                                          "File(\"nothere.sof\") MfrSpec(OpMask(1));\nChainEnd;\n");
    scratch.write("syntax.cdf", cdf_head + "P ActionCode(Cfg) Device PartName(ORB140) MfrSpec(Foo(1));\nChainEnd;\n");
    scratch.write("ignore.cdf", cdf_head +
                                    "P ActionCode(Ign) Device PartName(ORB140) MfrSpec(OpMask(0));\n"
                                    "P ActionCode(Ign) Device PartName(TEV3A36) MfrSpec(OpMask(0));\nChainEnd;\n");
    std::filesystem::create_directory(scratch.file("folder.sof"));
    std::filesystem::create_directory(scratch.file("folder.cdf"));
    ASSERT_EQ(::mkfifo(scratch.file("fifo.pof").c_str(), 0644), 0);
    scratch.write("unknown_device.cdf",
                  cdf_head + "P ActionCode(Ign) Device PartName(NOSUCH) MfrSpec(OpMask(0));\nChainEnd;\n");
    const ROW rows[] = {
        // An examined file that cannot be written fails before the flash is read, with the reason.
        {{"-c", "USB-Fennick", "-m", "AS", "-o", "E;/nonexistent/x.pof;KRDQ64"}, 1, 16109, "/nonexistent/x.pof: No such file or directory"},
        {{"-c", "USB-Fennick", "-m", "AS", "-o", "E;$/no_folder/x.pof;KRDQ64"}, 1, 16109},
        {{"-c", "USB-Fennick", "-m", "AS", "-o", "E;@/orb140.sof/x.pof;KRDQ64"}, 1, 16109, "x.pof: Not a directory"},
        // A FIFO at the examined file's name is refused before the flash is read, too.
        {{"-c", "USB-Fennick", "-m", "AS", "-o", "E;$/fifo.pof;KRDQ64"}, 1, 16109,
         "fifo.pof: it is a FIFO, not a regular file"},
        // Index errors quote the index as typed.
        {{"-c", "USB-Fennick", "-m", "JTAG", "-o", "P;@/orb140.sof@abc"}, 2, 213008, "orb140.sof@abc"},
        {{"-c", "USB-Fennick", "-m", "JTAG", "-o", "P;@/orb140.sof@1x"}, 2, 213008},
        {{"-c", "USB-Fennick", "-m", "JTAG", "-o", "P;@/orb140.sof@-1"}, 2, 21792, "Device index -1 is invalid"},
        {{"-c", "USB-Fennick", "-m", "JTAG", "-o", "P;@/orb140.sof@0"}, 2, 21792, "Device index 0 is invalid"},
        // A file for another device than the one detected at the position.
        {{"-c", "USB-Fennick", "-m", "JTAG", "-o", "P;@/tmb52.sof@1"}, 1, 213004, "detected in the hardware"},
        // What is not there fails the run: a missing file, a missing cable.
        {{"-c", "USB-Fennick", "-m", "JTAG", "-o", "P;$/missing.sof"}, 1, 213009},
        // A folder named as a file: its name, then why it cannot be read.
        {{"-c", "USB-Fennick", "-m", "JTAG", "-o", "P;$/folder.sof"}, 1, 213100,
         "folder.sof: it is a folder, not a regular file"},
        {{"-c", "USB-Fennick", "$/folder.cdf"}, 1, 213100, "folder.cdf: it is a folder, not a regular file"},
        {{"-c", "No-Such-Cable", "-m", "JTAG", "-o", "P;@/orb140.sof"}, 1, 213013},
        // A chain description that does not read fails the run, as in the converter.
        {{"-c", "USB-Fennick", "$/missing_file.cdf"}, 1, 210007, "nothere.sof"},
        {{"-c", "USB-Fennick", "$/syntax.cdf"}, 1, 210008, "Line 4"},
        {{"-c", "USB-Fennick", "$/unknown_device.cdf"}, 1, 210009},
        // Refusals of the command line.
        {{"-c", "USB-Fennick", "-m", "XYZ", "-o", "P;@/orb140.sof"}, 2, 213000},
        // Operations beside a chain description file are not dropped: the two are refused together.
        {{"-c", "USB-Fennick", "$/ignore.cdf", "-o", "P;@/orb140.sof"}, 2, 213007},
        {{"-c", "USB-Fennick", "-o", "P;@/orb140.sof", "$/ignore.cdf"}, 2, 213007},
        {{"-c", "USB-Fennick", "$/ignore.cdf", "--pr", "$/missing.rbf"}, 2, 213007},
        {{"-c", "USB-Fennick", "$/ignore.cdf", "--trace", "$/trace.txt"}, 2, 213007},
        {{"-c", "USB-Fennick", "-m", "JTAG", "-o", "Q;@/orb140.sof"}, 2, 213002},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(joined(row.args));
        TearDown();
        SetUp();
        load("cable USB-Fennick USB-0 features=0x2000\ndevice ORB140 flash KRDQ64\nhub\nnode sfl\ndevice TEV3A36\n");
        std::vector<std::string> args;
        for (const std::string& a : row.args) args.push_back(expand(a, scratch.path()));
        check_messages(row, run(args), m_messages);
    }
}

// -l runs the set-up tool; a listing that fails (here the tool is not beside
// the test program) fails the run with a message.
TEST_F(ProgramExitCodes, FailedHardwareListFailsTheRun)
{
    const ROW row{{"-l"}, 1, 213013};
    check_messages(row, run({"-l"}), m_messages);
}

}  // namespace
