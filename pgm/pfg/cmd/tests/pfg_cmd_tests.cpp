// brenmor_imggen: in-process runs over argv tables (options, option files,
// file arguments, the setup built from them and saved with --save, listing,
// file information), and end-to-end runs of the built program.
#include "pfg_cmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "devdb_strings.h"
#include "pfg_util.h"
#include "pgm_packet_builder.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pofio_export.h"
#include "prog_bitassembler_report.h"

namespace {

// Tests the command line program at three depths: members of PFG_CMD_FRAMEWORK called directly,
// whole runs through pfg_exe_callback in this process, and the built executable started by the
// shell. Case tables hold short paths; run and run_program expand them, and shorten turns real
// folders back, so expected texts do not depend on where the temporary folder lies. run resets the
// program object before it starts and leaves it in place afterwards, which lets pairs and build
// look into it. The folder behind files() is shared, so some tests remove earlier outputs before
// they run.
std::string sample(const std::string& name)
{
    return std::string(PGM_SAMPLE_DIR) + "/" + name;
}

// The files the command lines name, in one temporary folder ("$/" stands for
// it, "@/" for the sample folder).
class Files {
public:
    Files()
    {
        // One byte is enough where the code looks at a file's name and existence alone. For x.pof
        // and p.pmsf the same byte also serves the opposite purpose: it makes a file that the
        // readers refuse.
        for (const char* name : {"a.bky", "b.bky", "c.bky", "d.bky", "a.rbf", "b.rbf", "x.pof", "p.pmsf"})
            m_dir.write(name, "x");
        // The line of blanks in the middle has to be skipped without ending the file: both options
        // around it are expected in the collected groups.
        m_dir.write("opts.txt", "mode=ASX4\n  \nbitswap=ON\n");
        // The bad option stands third of four, so the result shows that the two before it were
        // taken and that cvp after it was not.
        m_dir.write("third_bad.txt", "mode=ASX4\nbitswap=ON\nno_such_option=1\ncvp=ON\n");
        // 1022 letters and "=b" make a line of 1024 characters, just past the 1021 that the error
        // message names as the limit.
        m_dir.write("long.txt", std::string(1022, 'a') + "=b\n");
        m_dir.write("blank_only.txt", "   \n\t\n");
        m_dir.write("bad_address.txt", "start_address=0x12G\n");
        // A folder with a .txt name shows that the kind of the file system entry is examined and
        // not its extension.
        mkdir(m_dir.file("folder.txt").c_str(), 0700);
    }
    // Each search goes on at the place of the last replacement, inside the inserted text, so the
    // loops end only as long as the two folder paths do not hold the markers "$/" and "@/"
    // themselves.
    std::string expand(const std::string& text) const
    {
        std::string out = text;
        for (size_t p = out.find("$/"); p != std::string::npos; p = out.find("$/", p))
            out.replace(p, 2, m_dir.path() + "/");
        for (size_t p = out.find("@/"); p != std::string::npos; p = out.find("@/", p))
            out.replace(p, 2, std::string(PGM_SAMPLE_DIR) + "/");
        return out;
    }
    const std::string& dir() const { return m_dir.path(); }

private:
    PGM_TEST::TempDir m_dir;
};

// The folder is made at the first call and kept until the test program ends. What one test writes
// there is seen by the tests after it, so a test that checks for a missing output must use a fresh
// name or remove the old file.
const Files& files()
{
    static Files f;
    return f;
}

// The code starts at -1, a value that the tables do not expect, so a run that never reached the
// callback could not pass for a success.
struct RUN {
    int code = -1;
    std::string out;
};

// Runs one command line through the program's start callback on a fresh
// program object (the object stays for inspection until the next run).
RUN run(const std::vector<std::string>& args, PGM_TEST::MessageCapture& capture)
{
    PFG_CMD_FRAMEWORK::reset_instance();
    std::vector<std::string> words = {"brenmor_imggen"};
    // The list of words is finished before pointers into it are taken: a later push_back could
    // move the strings and leave argv pointing at freed memory.
    for (const std::string& a : args) words.push_back(files().expand(a));
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // argv ends with a null pointer as it does for main, and the count passed below leaves that
    // entry out.
    argv.push_back(nullptr);
    // Messages of an earlier run are dropped here, so after the call the capture holds this run
    // alone. Tests that share one capture among several runs rely on that.
    capture.clear();
    testing::internal::CaptureStdout();
    RUN r;
    r.code = pfg_exe_callback(static_cast<int>(words.size()), argv.data());
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// Gives the errors as "id: text", joined by line breaks without one at the end. An empty string
// therefore means that no error was posted, which is what the tables write for accepted rows.
std::string errors(const PGM_TEST::MessageCapture& capture)
{
    std::string s;
    for (const PGM_TEST::CapturedMessage& m : capture.of_kind(MSG_KIND::ERROR)) {
        if (!s.empty()) s += '\n';
        s += std::to_string(m.id);
        s += ": ";
        s += m.text;
    }
    return s;
}

// Prints the collected options with the numbers of the enumerations: "3[13=392;]" is group kind 3
// with parameter 13 set to 392, the result of mode=ASX4. Changing the enumeration values changes
// these expected texts.
std::string pairs(const PFG_CMD_FRAMEWORK& f)
{
    std::string s;
    for (const PFG_CMD_OPTION_GROUP& g : f.m_options) {
        s += std::to_string(g.kind) + "[";
        for (const PFG_PARAM_PAIR& p : g.params) s += std::to_string(p.first) + "=" + p.second + ";";
        s += "]";
    }
    return s;
}

// ---- option strings -------------------------------------------------------------

TEST(PfgCmdOptions, SplittingCases)
{
    // The name ends at the first '=' or blank, and further separators before the value are
    // skipped, so "mode==PS" gives PS. Inside the value they count as text: "key=a b=c " gives "a
    // b=c", with just the outer blanks cut. An empty name passes at this level; the collecting
    // step refuses it, as the row "=1" of the next table shows.
    struct CASE {
        const char* text;
        bool ok;
        const char* name;
        const char* value;
    };
    const CASE cases[] = {
        {"mode=PS", true, "mode", "PS"},
        {"mode = PS", true, "mode", "PS"},
        {"mode PS", true, "mode", "PS"},
        {"mode==PS", true, "mode", "PS"},
        {"\t mode=PS \r\n", true, "mode", "PS"},
        {"key=a b=c ", true, "key", "a b=c"},
        {"name=", false, "", ""},
        {"name= ", false, "", ""},
        {"name", false, "", ""},
        {"   ", true, "keep", "keep"},
        {"=PS", true, "", "PS"},
    };
    for (const CASE& c : cases) {
        // The filler word tells two results apart: a line of blanks is accepted and leaves both
        // strings at "keep", while a refused text such as "name=" empties them.
        std::string name = "keep", value = "keep";
        EXPECT_EQ(c.ok, PFG_CMD_FRAMEWORK::extract_option_value(c.text, name, value)) << c.text;
        EXPECT_EQ(c.name, name) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
    }
}

// Runs whole command lines and compares the exit code, the complete error text and the groups left
// in the program object. The groups are compared for refused rows too, which shows how much was
// taken before the error.
TEST(PfgCmdOptions, CollectionTable)
{
    // "-o" rows: the arguments, the exit code (0: the command line was taken;
    // the runs use -l so nothing else happens), the error texts, the groups.
    struct CASE {
        std::vector<std::string> args;
        int code;
        const char* errors;
        const char* groups;
    };
    // Values are stored in different forms. A mode becomes the number of its enumeration value and
    // counter=0x10 becomes 16, while an address keeps its spelling, 0x100. bitswap leaves two
    // entries, the word as given under 26 and its converted form under 35; for "On" the first is
    // already stored when the value is refused, so 26=On remains. A second mode is refused and the
    // first, 389, stays in force.
    const CASE cases[] = {
        {{"-l", "-o", "mode=ASX4"}, 0, "", "3[13=392;]"},
        {{"-l", "-o", "mode = ASX4"}, 0, "", "3[13=392;]"},
        {{"-l", "-o", "mode==PS", "-o", "device=KRD2P20"}, 0, "", "3[13=389;]6[101=KRD2P20;]"},
        {{"-l", "-o", "bitswap=on"}, 0, "", "4[26=on;35=1;]"},
        {{"-l", "-o", "bitswap=OFF"}, 0, "", "4[26=OFF;35=0;]"},
        {{"-l", "-o", "bitswap=On"}, 2, "21999: Option \"bitswap\" does not support value \"On\"", "4[26=On;]"},
        {{"-l", "-o", "cvp=TRUE"}, 2, "21999: Option \"cvp\" does not support value \"TRUE\"", ""},
        {{"-l", "-o", "counter=0x10"}, 0, "", "4[41=16;]"},
        {{"-l", "-o", "counter=ten"}, 2, "21999: Option \"counter\" does not support value \"ten\"", ""},
        {{"-l", "-o", "mode=NOSUCH"},
         2,
         "21999: Option \"mode\" does not support value \"NOSUCH\". Use --list option to list the valid parameters and "
         "values for the options.",
         ""},
        // A word of the enumeration that names no configuration mode.
        {{"-l", "-o", "mode=POF"},
         2,
         "21999: Option \"mode\" does not support value \"POF\". Use --list option to list the valid parameters and "
         "values for the options.",
         ""},
        {{"-l", "-o", "mode=PS", "-o", "mode=FPP"}, 2, "21999: Found duplicated option: mode", "3[13=389;]"},
        {{"-l", "-o", "nothing=1"}, 2, "21999: Found unsupported option string: nothing", ""},
        {{"-l", "-o", "name="}, 2, "21999: Invalid format for option string: name=. Expected format: param=value", ""},
        {{"-l", "-o", "=1"}, 2, "21999: Invalid format for option string: =1. Expected format: param=value", ""},
        {{"-l", "-o", "$/opts.txt"}, 0, "", "3[13=392;]4[26=ON;35=1;]"},
        {{"-l", "-o", "$/blank_only.txt"}, 0, "", ""},
        {{"-l", "-o", "$/third_bad.txt"},
         2,
         "21999: Found unsupported option string: no_such_option",
         "3[13=392;]4[26=ON;35=1;]"},
        {{"-l", "-o", "$/long.txt"}, 2, "21999: Option file $/long.txt holds a line longer than 1021 characters.", ""},
        {{"-l", "-o", "bitswap"}, 2, "", ""},
        {{"-l", "-o", "$/folder.txt"}, 2, "21999: Cannot read option file: '$/folder.txt' is a folder, not a regular file.", ""},
        {{"-l", "-o", "/dev/zero"}, 2, "21999: Cannot read option file: '/dev/zero' is a device, not a regular file.", ""},
        // The enumerated values the listing and the schema name are taken.
        {{"-l", "-o", "count_dir=UP"}, 0, "", "4[34=429;]"},
        {{"-l", "-o", "count_dir=DOWN"}, 0, "", "4[34=430;]"},
        {{"-l", "-o", "count_dir=LEFT"},
         2,
         "21999: Option \"count_dir\" does not support value \"LEFT\". Use --list option to list the valid parameters "
         "and values for the options.",
         ""},
        // Addresses: a number of at most 32 bits, said where it came from.
        {{"-l", "-o", "start_address=0x100"}, 0, "", "4[36=0x100;]"},
        {{"-l", "-o", "start_address=4294967295"}, 0, "", "4[36=4294967295;]"},
        {{"-l", "-o", "start_address=zz"},
         2,
         "21999: Option \"start_address\" does not support value \"zz\": an address is a decimal number, or a "
         "hexadecimal one after \"0x\", of at most 32 bits (given on the command line).",
         ""},
        {{"-l", "-o", "start_address=-5"},
         2,
         "21999: Option \"start_address\" does not support value \"-5\": an address is a decimal number, or a "
         "hexadecimal one after \"0x\", of at most 32 bits (given on the command line).",
         ""},
        {{"-l", "-o", "start_address=0x100000000"},
         2,
         "21999: Option \"start_address\" does not support value \"0x100000000\": an address is a decimal number, or a "
         "hexadecimal one after \"0x\", of at most 32 bits (given on the command line).",
         ""},
        {{"-l", "-o", "$/bad_address.txt"},
         2,
         "21999: Option \"start_address\" does not support value \"0x12G\": an address is a decimal number, or a "
         "hexadecimal one after \"0x\", of at most 32 bits (given in option file $/bad_address.txt).",
         ""},
    };
    PGM_TEST::MessageCapture capture;
    for (const CASE& c : cases) {
        // The arguments as they were really run, used to tell the rows apart when one fails.
        const std::string line = files().expand(::testing::PrintToString(c.args));
        const RUN r = run(c.args, capture);
        EXPECT_EQ(c.code, r.code) << line;
        // The wording before this part of the message is not fixed here, so the row is checked by
        // a search and leaves before the exact comparisons below.
        if (std::string(c.args.back()) == "bitswap") {
            // No '=': the value names an option file, which does not exist.
            EXPECT_NE(std::string::npos, errors(capture).find("bitswap\" is not a valid option or option file."));
            continue;
        }
        // Messages name real folders, so the short paths in the expected text are expanded before
        // the two are compared.
        EXPECT_EQ(files().expand(c.errors), errors(capture)) << line;
        // The object is still that of the run just made, since the reset happens at the start of
        // the next one.
        EXPECT_EQ(c.groups, pairs(*PFG_CMD_FRAMEWORK::instance())) << line;
    }
}

// A file that exists but cannot be opened must be reported with the system's reason. Otherwise it
// would look like the other case, a word that is neither an option nor an option file.
TEST(PfgCmdOptions, UnreadableOptionFileFails)
{
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    PGM_TEST::TempDir dir;
    const std::string path = dir.write("locked.txt", "mode=PS\n");
    // Mode 0 takes the read permission from the owner as well; the assertion stops the test if the
    // file system does not accept the change.
    ASSERT_EQ(0, chmod(path.c_str(), 0));
    PGM_TEST::MessageCapture capture;
    EXPECT_EQ(2, run({"-l", "-o", path}, capture).code);
    EXPECT_EQ("21999: Cannot read option file: '" + path + "': Permission denied.", errors(capture));
}

// ---- file arguments ---------------------------------------------------------------

TEST(PfgCmdFiles, ArgumentClassification)
{
    // Calls the file argument handler directly, without a run, so names such as a.sof need not
    // exist. The fields after accepted hold what the object must contain afterwards, also after a
    // refusal.
    struct CASE {
        std::vector<std::string> args;
        bool accepted;
        const char* input;
        const char* output;
        const char* secondary;
        const char* pfgs;
    };
    // Position decides the role. In a conversion the first file is the input, the second the
    // output and the rest are secondary files; --helper_image has no input, so its first file is
    // the output and a second is refused. A setup file in first place excludes other kinds after
    // it, and one that follows an input is refused. The same setup file named twice is recorded
    // once. Without a switch a file has no role and leaves nothing behind.
    const CASE cases[] = {
        {{"-c", "a.sof", "b.pof", "c.rpd", "d.map"}, true, "a.sof", "b.pof", "c.rpd,d.map,", ""},
        {{"a.sof", "-c", "b.pof"}, true, "a.sof", "b.pof", "", ""},
        {{"-c", "s.pfg", "a.sof"}, false, "", "", "", "s.pfg,"},
        {{"-c", "a.sof", "s.pfg"}, false, "a.sof", "", "", ""},
        {{"-c", "s.pfg", "s.pfg"}, true, "", "", "", "s.pfg,"},
        {{"-c", "s.pfg", "t.pfg"}, true, "", "", "", "s.pfg,t.pfg,"},
        {{"--helper_image", "out.rbf"}, true, "", "out.rbf", "", ""},
        {{"--helper_image", "out.rbf", "two.rbf"}, false, "", "out.rbf", "", ""},
        {{"-i", "x.pof", "y.pof"}, false, "x.pof", "", "", ""},
        {{"a.sof"}, false, "", "", "", ""},
    };
    PGM_TEST::MessageCapture capture;
    for (const CASE& c : cases) {
        const std::string line = ::testing::PrintToString(c.args);
        PFG_CMD_FRAMEWORK::reset_instance();
        PFG_CMD_FRAMEWORK& f = *PFG_CMD_FRAMEWORK::instance();
        // The switches are set before any file is handled, so their place in a row has no effect:
        // "a.sof -c b.pof" is read like "-c a.sof b.pof".
        f.m_convert = std::find(c.args.begin(), c.args.end(), "-c") != c.args.end();
        f.m_helper_image = std::find(c.args.begin(), c.args.end(), "--helper_image") != c.args.end();
        f.m_info = std::find(c.args.begin(), c.args.end(), "-i") != c.args.end();
        // Collects the results over the whole row. In the loop the handler is called before the
        // old value is tested, so arguments after a refused one are still handled.
        bool ok = true;
        for (const std::string& a : c.args)
            if (a[0] != '-') ok = f.process_file_argument(a.c_str()) && ok;
        EXPECT_EQ(c.accepted, ok) << line;
        // Ties the result to the messages: a refused row must have posted an error and an accepted
        // row must have posted none. The capture is cleared afterwards because the rows share it.
        EXPECT_EQ(c.accepted, errors(capture).empty()) << line;
        capture.clear();
        EXPECT_EQ(c.input, f.m_input_file.filename()) << line;
        EXPECT_EQ(c.output, f.m_output_file.filename()) << line;
        std::string s, p;
        // Joins the names with a comma after each, so the expected text shows the number and the
        // order of the files as well as their names.
        for (const FIO_PATH& x : f.m_secondary_files) s += x.filename() + ",";
        for (const FIO_PATH& x : f.m_pfg_files) p += x.filename() + ",";
        EXPECT_EQ(c.secondary, s) << line;
        EXPECT_EQ(c.pfgs, p) << line;
    }
    // Setup file names are compared trimmed.
    PFG_CMD_FRAMEWORK::reset_instance();
    PFG_CMD_FRAMEWORK& f = *PFG_CMD_FRAMEWORK::instance();
    f.add_pfg("s.pfg");
    f.add_pfg(" s.pfg\t");
    // The blank and the tab around the second name are cut before the comparison, so it counts as
    // the first one again and one entry remains.
    ASSERT_EQ(1u, f.m_pfg_files.size());
    EXPECT_EQ("s.pfg", f.m_pfg_files[0].filename());
}

// ---- run order ----------------------------------------------------------------------

TEST(PfgCmdRun, SwitchPrecedenceAndExclusion)
{
    // Each row needs a single decision about switches or file types, and the error column holds
    // the complete text, so a second message in the same run would fail the row too.
    struct CASE {
        std::vector<std::string> args;
        int code;
        const char* errors;
    };
    // The codes show which step refused. Conflicting switches, a command without enough arguments
    // and an unknown output extension end with 2; an input that cannot be found ends with 1. "-l
    // -c" lists and succeeds although the conversion has no files. "-i -l" fails for want of an
    // input file, with an empty extension in its message, so the information switch is handled
    // before the listing.
    const CASE cases[] = {
        {{"-c", "--ccert", "x.ccert"},
         2,
         "20544: Following options \"c|convert, helper_image, ccert, provision_image\" must be exclusive to each "
         "other for a successful file generation."},
        {{"-l", "-c"}, 0, ""},
        {{"-i", "-l"},
         1,
         "20819: Unsupported input file type (). Use \"--help=i\" option to display supported input "
         "file type(s)."},
        {{"--check_integrity"},
         2,
         "19510: Incomplete command. Use \"-h\" or \"--help\" option to display command information."},
        {{"-o", "mode=PS"},
         2,
         "19510: Incomplete command. Use \"-h\" or \"--help\" option to display command information."},
        {{"-c"}, 2, "19510: Incomplete command. Use \"-h\" or \"--help\" option to display command information."},
        {{"-c", "$/missing.sof", "$/out.pof"}, 1, "19509: Cannot locate file $/missing.sof."},
        {{"-c", "@/orb140.sof", "$/out.xyz"},
         2,
         "19511: Unsupported output file type (xyz). Use \"-l\" or \"--list\" option to display supported file type "
         "information."},
        {{"-c", "@/orb140.sof", "$/out.pof", "$/x.txt"},
         2,
         "19512: Unsupported secondary file type (txt). Use \"-l\" or \"--list\" option to display supported file "
         "type information."},
        {{"--ccert", "$/out.rbf"},
         2,
         "19511: Unsupported output file type (rbf). Use \"-l\" or \"--list\" option to display supported file type "
         "information."},
    };
    PGM_TEST::MessageCapture capture;
    for (const CASE& c : cases) {
        const std::string line = files().expand(::testing::PrintToString(c.args));
        const RUN r = run(c.args, capture);
        EXPECT_EQ(c.code, r.code) << line;
        EXPECT_EQ(files().expand(c.errors), errors(capture)) << line;
    }
}

// ---- the setup built from the command line ---------------------------------------

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty; the callers pass a folder
    // with its slash.
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    return text;
}

// The folders of a text written back as "$/" and "@/".
std::string shorten(std::string text)
{
    // The slash is part of the pattern, so a folder name standing without one stays as it is. What
    // follows the slash is kept: out.jic in the temporary folder becomes "$/out.jic".
    text = replace_all(text, files().dir() + "/", "$/");
    return replace_all(text, std::string(PGM_SAMPLE_DIR) + "/", "@/");
}

// ok stays false and setup stays empty when the command line itself is refused; errors then holds
// the messages of that first stage instead of those of the build.
struct BUILT {
    bool ok = false;
    std::string errors;
    std::string setup;  // the saved tree, folders shortened, without the XML declaration
};

// Takes a command line (the handlers and file arguments only: "-l" keeps
// execute to the listing), then builds the setup as execute does and saves
// whatever was built.
BUILT build(std::vector<std::string> args)
{
    PGM_TEST::MessageCapture capture;
    // Placed in front of the row's own arguments. The options and files are recorded as usual, and
    // the run then ends with the listing, so no output is generated.
    args.insert(args.begin(), "-l");
    BUILT b;
    if (run(args, capture).code != 0) {
        b.errors = shorten(errors(capture));
        return b;
    }
    // Drops what the listing run may have posted, so that errors describes the build alone.
    capture.clear();
    PFG_CMD_FRAMEWORK& f = *PFG_CMD_FRAMEWORK::instance();
    // The build steps enter their elements into the tree held by m_pfg, so an empty root has to be
    // in place before the first of them is called.
    f.m_pfg = std::make_unique<PGM_COMMON_XML_PFG_PFG>(PGM_XML_ENUM_PFG);
    // The order is that of the dependencies: the settings give the mode, the input gives the
    // device, the outputs use both, and the final check finds options that no file took. The chain
    // stops at the first step that fails.
    b.ok =
        f.set_option(PFG_CMD_OPT_SETTINGS) && f.set_input_file() && f.set_output_files() && f.check_option_check_list();
    b.errors = shorten(errors(capture));
    std::string text;
    // The tree is written even after a failed step, which lets the table check how far the build
    // came.
    EXPECT_TRUE(PGM_COMMON_XML::write_xml_element(f.m_pfg.get(), text, "", false, false, false));
    // Line breaks and indentation between two tags are removed, so the expected parts can run
    // across several elements without repeating the layout of the writer.
    b.setup = std::regex_replace(shorten(text), std::regex(">\\s+<"), "><");
    f.m_pfg.reset();
    return b;
}

// The expected parts are searched for, not compared as a whole, so a row names just the elements
// it is about.
TEST(PfgCmdSetup, BuiltFromArguments)
{
    struct CASE {
        std::vector<std::string> args;
        bool ok;
        std::string errors;
        std::vector<std::string> parts;  // each must appear in the saved setup
    };
    // The element of an output that does not go to flash: it refers to the bitstream directly,
    // where a .jic or .pof output names the flash device instead.
    const std::string rbf_out =
        "<output_file name=\"out\" directory=\"$/\" type=\"RBF\"><file_options/>"
        "<bitstream_id>Bitstream_1</bitstream_id></output_file>";
    // This error comes from the last step of build, after input and output were entered. The row
    // that expects it can therefore ask for the complete output element as well.
    const std::string mismatch =
        "19513: Option \"start_address\" does not belong to any output file or secondary "
        "file(s).";
    // Refused rows show where the build stopped. Four .bky files exceed the count and leave
    // "<pfg/>", while a list whose second piece has the wrong kind leaves Bitstream_1 in the tree.
    // An unknown secondary extension is found after the main output was entered. The one-byte
    // p.pmsf is accepted here because the contents of this kind are not read at this stage, and
    // the one-byte x.pof is refused because they are.
    const CASE cases[] = {
        {{"-c", "@/orb140.sof", "$/out.rbf"},
         true,
         "",
         {"<bitstream id=\"Bitstream_1\"><path>@/orb140.sof</path></bitstream>", rbf_out}},
        // A flash output: reserved partitions of the mode and family, the
        // main partition, the loader and the assignment; a secondary map.
        {{"-c", "-o", "mode=ASX4", "-o", "device=KRDQ64", "-o", "flash_loader=FSK66", "@/fsk66.sof", "$/out.jic",
          "$/out.map"},
         true,
         "",
         {"<settings mode=\"ASX4\"/>",
          "<assignment partition_id=\"P1\"><bitstream_id>Bitstream_1</bitstream_id></assignment>",
          "<flash_loader>FSK66</flash_loader><flash_device type=\"KRDQ64\" id=\"Flash_Device_1\">"
          "<partition reserved=\"true\" fixed_s_addr=\"true\" s_addr=\"0x00000000\" e_addr=\"0x0003FFFF\" "
          "fixed_e_addr=\"true\" id=\"BOOT_INFO\" size=\"0\"/><partition s_addr=\"auto\" e_addr=\"auto\" id=\"P1\"/>",
          "<output_file name=\"out\" directory=\"$/\" type=\"JIC\"><secondary_file type=\"MAP\" name=\"out\">"
          "<file_options/></secondary_file><file_options/><flash_device_id>Flash_Device_1</flash_device_id>"}},
        // bitswap fits the secondary raw programming data file, not the POF.
        {{"-c", "-o", "mode=ASX4", "-o", "device=KRDQ64", "@/orb140.sof", "$/out.pof", "$/c.rpd", "-o", "bitswap=ON"},
         true,
         "",
         {"<secondary_file type=\"SEC_RPD\" name=\"c\"><file_options bitswap=\"true\"/></secondary_file>"
          "<file_options/><flash_device_id>Flash_Device_1</flash_device_id>"}},
        {{"-c", "@/orb140.sof", "$/out.pof", "$/x.txt"},
         false,
         "19512: Unsupported secondary file type (txt). Use \"-l\" or \"--list\" option to display supported file "
         "type information.",
         {"<output_file name=\"out\" directory=\"$/\" type=\"POF\">"}},
        // Two secondary files of one type: the first would never be written.
        {{"-c", "-o", "mode=ASX4", "-o", "device=KRDQ64", "@/orb140.sof", "$/out.pof", "$/a.map", "$/a.map", "$/b.map"},
         false,
         "21999: Output file $/out.pof takes one secondary file of type .map: $/a.map and $/b.map are both given.",
         {"<secondary_file type=\"MAP\" name=\"a\">"}},
        {{"--helper_image", "-o", "helper_device=ORB140", "$/out.rbf"},
         true,
         "",
         {"/input_auto.sof</path>", "type=\"HELPER_RBF_CMD\""}},
        {{"-c", "$/a.bky;$/b.bky;$/c.bky", "$/out.jam"},
         true,
         "",
         {"<bitstream id=\"Bitstream_1\"><path>$/a.bky</path></bitstream><bitstream id=\"Bitstream_2\"><path>$/b.bky"
          "</path></bitstream><bitstream id=\"Bitstream_3\"><path>$/c.bky</path></bitstream>"}},
        {{"-c", "$/a.bky;$/b.bky;$/c.bky;$/d.bky", "$/out.jam"},
         false,
         "19509: Cannot locate file $/a.bky;$/b.bky;$/c.bky;$/d.bky.",
         {"<pfg/>"}},
        {{"-c", "$/a.bky;@/orb140.sof", "$/out.jam"},
         false,
         "19509: Cannot locate file $/a.bky;@/orb140.sof.",
         {"<bitstream id=\"Bitstream_1\"><path>$/a.bky</path></bitstream></bitstreams>"}},
        {{"-c", "$/a.rbf;$/b.rbf", "$/out.rim"},
         true,
         "",
         {"<bitstream id=\"Bitstream_2\"><path>$/b.rbf</path></bitstream>", "type=\"RIM\""}},
        {{"-c", "@/orb140.sof", "$/out.ekp"}, true, "", {"encryption=\"true\"", "ekp_file=\"$/out.ekp\""}},
        {{"-c", "-o", "cvp=ON", "@/orb140.sof", "$/out.rbf"}, true, "", {"cvp=\"true\"", "type=\"PERIPH_RBF\""}},
        {{"-c", "-o", "cvp=1", "@/orb140.sof", "$/out.rpd"},
         false,
         "19511: Unsupported output file type (rpd). Use \"-l\" or \"--list\" option to display supported file type "
         "information.",
         {}},
        {{"-c", "-o", "hps=on", "@/orb140.sof", "$/out.rpd"}, true, "", {"hps=\"true\"", "type=\"PERIPH_RPD\""}},
        {{"-c", "$/p.pmsf", "$/out.rbf"}, true, "", {"type=\"PRRBF\""}},
        {{"-c", "@/orb140.pof", "$/out.pof"},
         false,
         "21999: Output file $/out.pof needs an SRAM object file or raw binary file input that names the device; "
         "@/orb140.pof names none.",
         {}},
        // A programming object file that is not one is said to be damaged.
        {{"-c", "$/x.pof", "$/out.pof"},
         false,
         "21999: Failed to parse $/x.pof. The file is corrupted or the targeted device is not supported.",
         {}},
        {{"-c", "-o", "start_address=0x10", "@/orb140.sof", "$/out.rbf"}, false, mismatch, {rbf_out}},
        {{"-c", "-o", "mode=ASX4", "-o", "rsu_boot=1", "@/orb140.sof", "$/out.rbf"},
         false,
         "20544: Following options \"mode, o|rsu_boot\" must be exclusive to each other for a successful file "
         "generation.",
         {}},
        {{"-c", "-o", "hps_path=a.hex", "-o", "fw_source=f.zip", "-o", "rsu_boot=1", "@/orb140.sof", "$/out.rbf"},
         true,
         "",
         {"rsu_boot=\"true\""}},
        {{"--ccert", "$/out.ccert"}, true, "", {"type=\"CCERT\""}},
        {{"--provision_image", "$/out.rbf"}, true, "", {"type=\"NON_JTAG_PROVISION_RBF\""}},
    };
    for (const CASE& c : cases) {
        const std::string line = ::testing::PrintToString(c.args);
        const BUILT b = build(c.args);
        EXPECT_EQ(c.ok, b.ok) << line;
        EXPECT_EQ(c.errors, b.errors) << line;
        for (const std::string& part : c.parts)
            EXPECT_NE(std::string::npos, b.setup.find(part)) << line << "\n" << part;
        // Prints the full texts for the log. The test's failure state lasts until its end, so rows
        // after the first failing one are printed too.
        if (HasFailure()) std::printf("%s\n%s\n%s\n\n", line.c_str(), b.errors.c_str(), b.setup.c_str());
    }
}

// ---- listing and file information ----------------------------------------------

TEST(PfgCmdList, FormatOptionString)
{
    // Names are filled up to 36 columns and continuation lines are indented by as much. A first
    // word of 44 letters ends at column 36 + 44 = 80 and stays on the line; one of 45 would end at
    // 81 and moves down.
    const std::string pad(36, ' ');
    // Nine groups of four letters and a blank, 45 characters, which together with the name column
    // reach column 81.
    const std::string four9 = "aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa ";
    struct CASE {
        std::string name, description, line;
    };
    // Runs of blanks in a description shrink to one, and a blank follows the last word as well, so
    // the expected lines end in one.
    const CASE cases[] = {
        {"ab", "one two", "ab" + std::string(34, ' ') + "one two "},
        {"ab", "one   two", "ab" + std::string(34, ' ') + "one two "},
        // Nine words end at column 81; the tenth crosses column 80.
        {"x", four9 + "aaaa", "x" + std::string(35, ' ') + four9 + "\n" + pad + "aaaa "},
        // A first word of 45 characters starts on the continuation line; one
        // of 44 still fits.
        {"x", std::string(45, 'w'), "x" + std::string(35, ' ') + "\n" + pad + std::string(45, 'w') + " "},
        {"x", std::string(44, 'w'), "x" + std::string(35, ' ') + std::string(44, 'w') + " "},
        // A name longer than the column is not cut; the count still starts at 36.
        {std::string(40, 'n'), "y", std::string(40, 'n') + "y "},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(c.line, PFG_CMD_FRAMEWORK::format_option_string(c.name, c.description)) << c.description;
    // An empty description is a programming error for this function and not an empty line. The
    // listing has to deal with a missing help text before it gets here.
    PGM_TEST::expect_internal_error(
        "!option.empty() && !description.empty()", "pgm/pfg/pfg_cmd",
        [] { PFG_CMD_FRAMEWORK::format_option_string("x", ""); }, "PFG_CMD");
}

// The names of one section of the listing (the lines that start a column-0 word).
std::vector<std::string> section_names(const std::string& out, const std::string& heading)
{
    std::vector<std::string> names;
    // A missing heading gives an empty list, which the caller's assertions turn into a failure.
    // The heading line itself is read and dropped together with the divider under it.
    const size_t start = out.find(heading);
    if (start == std::string::npos) return names;
    std::istringstream in(out.substr(start));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);  // divider
    while (std::getline(in, line)) {
        // The next line that begins with dashes closes the section, so names of a later section
        // are not mixed in.
        if (line.rfind("------", 0) == 0) break;
        // Lines that begin with a blank continue a description and carry no name; empty lines
        // carry none either.
        if (line.empty() || line[0] == ' ') continue;
        names.push_back(line.substr(0, line.find(' ')));
    }
    return names;
}

// Compares the listing with the tables in both directions: a type or option that is missing fails
// the test, and so does one that is listed without being enabled.
TEST(PfgCmdList, ListsEnabledTypesAndOptionsSorted)
{
    PGM_TEST::MessageCapture capture;
    const RUN r = run({"-l"}, capture);
    ASSERT_EQ(0, r.code) << capture.dump();
    const std::vector<std::string> types = section_names(r.out, "Output file type");
    const std::vector<std::string> options = section_names(r.out, "Option ");
    ASSERT_FALSE(types.empty());
    ASSERT_FALSE(options.empty());
    // Sorted and without equal neighbours together mean that a name appears once, even when
    // several types share an extension.
    EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));
    EXPECT_TRUE(std::adjacent_find(types.begin(), types.end()) == types.end());
    EXPECT_TRUE(std::is_sorted(options.begin(), options.end()));
    EXPECT_TRUE(std::adjacent_find(options.begin(), options.end()) == options.end());
    // An independent reading of the tables: the enabled, non-virtual,
    // non-secondary types by extension; the enabled, visible, ungated options.
    std::set<std::string> want_types, want_options;
    // Virtual types have no extension of their own to offer on the command line, and secondary
    // ones are not main outputs, so both are left out of the expected set. Types with the same
    // extension fall together in it.
    for (PFG_FILE_TYPE t : PFG_DB::get_all_output_file_type_keys())
        if (PFG_DB::get_enabled(t) && !PFG_DB::get_virtual_type(t) && !PFG_DB::get_secondary(t))
            want_types.insert(fio_get_extension_string(PFG_DB::get_fio_ext_enum(t)));
    for (PGM_COMMON_XML_PFG_CMD_PARAM_ENUM p : PFG_DB::get_all_cmd_param_type_keys())
        if (!PFG_DB::get_option_name(p).empty() && PFG_DB::get_enabled(p) && !PFG_DB::get_hidden(p) &&
            PFG_DB_UTIL::param_enabled_by_ini(p))
            want_options.insert(PFG_DB::get_option_name(p));
    // A set is walked in sorted order, so this comparison covers the contents and the order at
    // once.
    EXPECT_EQ(std::vector<std::string>(want_types.begin(), want_types.end()), types);
    EXPECT_EQ(std::vector<std::string>(want_options.begin(), want_options.end()), options);
    // Two fixed examples that do not depend on the filters above: .map is a secondary kind, and
    // power_on_scheme stays out of the list as long as its setting is off.
    EXPECT_EQ(0, std::count(types.begin(), types.end(), ".map"));
    EXPECT_EQ(0, std::count(options.begin(), options.end(), "power_on_scheme"));
    EXPECT_NE(std::string::npos, r.out.find("\n\n\n")) << "the listing ends with an empty line";
}

// With its setting on the option appears, though it has no description. The line must still be
// printed, without running into the internal error for empty descriptions.
TEST(PfgCmdList, GatedParameterWithoutHelpTextIsListedEmpty)
{
    // The override is bound to this object and so holds for the length of the test.
    PGM_TEST::SettingOverride on("PGM_ENABLE_POWER_ON_SCHEME_OPTION", "on");
    PGM_TEST::MessageCapture capture;
    const RUN r = run({"-l"}, capture);
    ASSERT_EQ(0, r.code);
    // The name has 15 characters, and 21 blanks fill the column up to 36; nothing follows before
    // the line ends.
    EXPECT_NE(std::string::npos, r.out.find("\npower_on_scheme" + std::string(21, ' ') + "\n\n"));
}

// A line break at the very end does not produce an empty last entry, so the counts of 7 and 12 in
// the next test are numbers of printed lines.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Reads two programming files and checks the lines one by one, first without and then with the
// additional device lines. Values that depend on how the sample was written are checked by their
// form alone.
TEST(PfgCmdInfo, ProgrammingFilesOfTheProjectWriters)
{
    struct CASE {
        const char* file;
        const char* usercode;
    };
    const CASE cases[] = {{"orb140.pof", "0x5A140002"}, {"orb140.jic", "0x5F1E0004"}};  // the loader image's code
    for (const CASE& c : cases) {
        for (bool extra : {false, true}) {
            // The setting is given in both passes, also when it is off, so the result does not
            // hang on the environment the tests run in.
            PGM_TEST::SettingOverride setting("PFG_EXTRA_INFO", extra ? "on" : "off");
            PGM_TEST::MessageCapture capture;
            const RUN r = run({"-i", "@/" + std::string(c.file)}, capture);
            ASSERT_EQ(0, r.code) << c.file << capture.dump();
            const std::vector<std::string> lines = lines_of(r.out);
            // The additional part adds five lines to the seven: the device again, two PCF names,
            // the JTAG id and its mask. The assertion also guards the indexing below.
            ASSERT_EQ(extra ? 12u : 7u, lines.size()) << r.out;
            EXPECT_EQ("                File: " + sample(c.file), lines[0]);
            // Labels are set flush right so that label, colon and blank take 22 characters. The
            // digits are checked for number and case: four for the file CRC, eight for the data
            // checksum.
            EXPECT_TRUE(std::regex_match(lines[1], std::regex("            File CRC: 0x[0-9A-F]{4}"))) << lines[1];
            // Creator and comment are texts from the sample file; the first 22 characters, the
            // label, are what is compared.
            EXPECT_EQ("             Creator: ", lines[2].substr(0, 22));
            EXPECT_EQ("             Comment: ", lines[3].substr(0, 22));
            EXPECT_EQ("              Device: ORB140", lines[4]);
            EXPECT_TRUE(std::regex_match(lines[5], std::regex("       Data checksum: 0x[0-9A-F]{8}"))) << lines[5];
            EXPECT_EQ(std::string("       JTAG usercode: ") + c.usercode, lines[6]);
            if (!extra) continue;
            // The additional block opens with the same device line that the ordinary report holds.
            EXPECT_EQ(lines[4], lines[7]);
            EXPECT_EQ("          Device PCF: ", lines[8].substr(0, 22));
            EXPECT_EQ("          Family PCF: ", lines[9].substr(0, 22));
            // The IDCODE and mask of the device in data/devdb/pgm_parts.txt.
            EXPECT_EQ("              JTAGID: 0x002001BB", lines[10]);
            EXPECT_EQ("            JTAGMASK: 0xFFFFFFFF", lines[11]);
        }
    }
}

TEST(PfgCmdInfo, OtherFileTypesAreRefused)
{
    struct CASE {
        const char* file;
        const char* extension;
    };
    // Neither file exists in the shared folder. The expected message is about the type and not
    // about a missing file, so the extension is judged before the file is looked for.
    const CASE cases[] = {{"$/x.txt", "txt"}, {"$/x.hex", "hex"}};
    for (const CASE& c : cases) {
        PGM_TEST::MessageCapture capture;
        const RUN r = run({"-i", c.file}, capture);
        EXPECT_EQ(1, r.code) << c.file;
        EXPECT_EQ("", r.out) << c.file;
        ASSERT_EQ(1u, capture.count(MSG_KIND::ERROR)) << capture.dump();
        EXPECT_EQ(20819u, capture.of_kind(MSG_KIND::ERROR)[0].id);
        // The text has to begin with this part. The comparison stops behind the extension and
        // leaves the hint about --help to the tests that compare the whole message.
        EXPECT_EQ(0u, capture.of_kind(MSG_KIND::ERROR)[0].text.find(std::string("Unsupported input file type (") +
                                                                    c.extension))
            << capture.dump();
    }
}

// SRAM object, raw binary and partial mask files: the report of the Tcl
// package's file parsers, as it gives it.
TEST(PfgCmdInfo, ReportsOfTheFileParsers)
{
    // The report frames its headings with lines of 50 equal signs; the expected texts below are
    // put together from this one string.
    const std::string rule(50, '=');
    PGM_TEST::TempDir dir;
    // A raw binary file that the assembler cannot analyse: its firmware
    // section read from the raw file.
    std::string rbf(3 * 4096, '\0');
    // Writes a 32-bit value with its lowest byte first: 0x10 becomes 10 00 00 00. The position
    // must leave four bytes before the end of the string, as the writes do not extend it.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) rbf[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    put(0, 0x62294895);
    put(4, 0x10);
    put(1024, 0x97566593);
    // The value is the length of the whole string, so a change of the size above has to be made
    // here too.
    put(1032, 3 * 4096);
    rbf.replace(1036, 3, "CMF");
    // This value comes back in the report as version 0x01020300, printed as 1.2.3.
    put(1056, 0x01020300);
    // Comes back in the report as the number of sections following.
    put(0x1F00, 3);
    // A partial mask file with its option record.
    const std::string pmsf = PGM_TEST::PacketFileBuilder("PMSF")
                                 .text(2, "FSK66")
                                 .text(BITASM_PTAG_SECOND_OPTIONS, "device.enable_pr_pof_id=true\nprpof_id+\n"
                                                                   "prpof_id.region_id=7\n")
                                 .terminator()
                                 .write(dir.file("r.pmsf"));
    struct CASE {
        std::string file;
        std::string out;
    };
    // The printed name of the family is looked up by its number, so the expected report follows
    // the device database instead of repeating its text.
    const std::string family = dstr_get_user_string(DEV_FAMILY_ENUM(48));
    // Each report is compared as a whole, down to the blank lines between sections. In the partial
    // mask file built above, the region number 7 of the option record is printed as 0x00000007,
    // and the hash, which no line gives, is printed empty.
    const CASE cases[] = {
        {"@/fsk66.sof", rule + "\nGeneral\n" + rule + "\nDevice name: FSK66\nSoftware version: pgmsample\n\n"},
        {dir.write("f.rbf", rbf), rule + "\nGeneral\n" + rule + "\nDevice family: " + family + "\n\n" + rule +
                                      "\nCMF Section\n" + rule +
                                      "\nOffset: 0x00000000\nVersion: 0x01020300 (1.2.3)\nType: 0 (UNSIGNED)\n"
                                      "Number of sections following: 3\n\n"},
        {pmsf, rule + "\nGeneral\n" + rule + "\nPOF0 region ID: 0x00000007\nPOF0 hash: \n\n" + rule + "\nSecurity\n" +
                   rule +
                   "\nEnable configuration bitstream authentication: FALSE\n"
                   "Enable configuration bitstream encryption: FALSE\n\n"},
        // A partial mask file the tools wrote: no option record, its PR bitstream id.
        {"@/orb140_tagged.pmsf", rule + "\nGeneral\n" + rule + "\nPOF0 region ID: 0x5A0000A2\nPOF0 hash: \n\n" + rule +
                                     "\nSecurity\n" + rule +
                                     "\nEnable configuration bitstream authentication: FALSE\n"
                                     "Enable configuration bitstream encryption: FALSE\n\n"}};
    for (const CASE& c : cases) {
        PGM_TEST::MessageCapture capture;
        const RUN r = run({"-i", c.file}, capture);
        EXPECT_EQ(0, r.code) << c.file << capture.dump();
        EXPECT_EQ(c.out, r.out) << c.file;
    }
    // A file the reader refuses: the parser's message, and no report.
    PGM_TEST::MessageCapture capture;
    // The one-byte file has an accepted extension, so it gets as far as the parser. No heading may
    // be printed before the parser has succeeded, hence the empty output.
    const RUN r = run({"-i", "$/p.pmsf"}, capture);
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(capture.has_id(22650)) << capture.dump();
    // A missing file: said so, no report.
    const RUN gone = run({"-i", "$/gone.sof"}, capture);
    EXPECT_EQ(1, gone.code);
    EXPECT_EQ("", gone.out);
    EXPECT_EQ(1u, capture.count(MSG_KIND::ERROR)) << capture.dump();
}

// With PFG_EXTRA_INFO on, an SRAM object file's report is followed by the
// device lines; raw binary and partial mask files get none.
TEST(PfgCmdInfo, ExtraInformationFollowsTheParserReport)
{
    struct CASE {
        const char* file;
        std::string extra;
    };
    const CASE cases[] = {
        {"@/fsk66.sof", "              Device: FSK66\n          Device PCF: fsk66\n          Family PCF: fosket\n"
                        "              JTAGID: 0x048001BB\n            JTAGMASK: 0xFFFFFFFF\n"},
        {"@/orb140_tagged.pmsf", ""}};
    for (const CASE& c : cases) {
        // Holds the report of the first pass. The loop has to run with the setting off before on,
        // because the second pass is compared with this text.
        std::string plain;
        for (bool extra : {false, true}) {
            PGM_TEST::SettingOverride setting("PFG_EXTRA_INFO", extra ? "on" : "off");
            PGM_TEST::MessageCapture capture;
            const RUN r = run({"-i", c.file}, capture);
            ASSERT_EQ(0, r.code) << c.file << capture.dump();
            EXPECT_EQ(0u, capture.count(MSG_KIND::ERROR)) << capture.dump();
            if (!extra)
                plain = r.out;
            else
                EXPECT_EQ(plain + c.extra, r.out) << c.file;
        }
        // Guards the comparison above: two empty reports would agree as well.
        EXPECT_NE("", plain) << c.file;
    }
    // A file of a device the library does not know: the report, then the
    // error that no device lines can be given, and the run fails.
    PGM_TEST::TempDir dir;
    // A file that parses but names a device outside the library. It separates the two parts of the
    // output: the parser's report is still printed, and the part that needs the device library
    // fails.
    const std::string unknown =
        PGM_TEST::PacketFileBuilder("SOF").text(2, "FSK99").terminator().write(dir.file("u.sof"));
    PGM_TEST::SettingOverride setting("PFG_EXTRA_INFO", "on");
    PGM_TEST::MessageCapture capture;
    const RUN r = run({"-i", unknown}, capture);
    EXPECT_EQ(1, r.code);
    // The report was printed before the failure and is not taken back; the exit code and the
    // posted error tell that the rest is missing.
    EXPECT_NE(std::string::npos, r.out.find("Device name: FSK99")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("Device PCF")) << r.out;
    EXPECT_TRUE(capture.has_id(210009)) << capture.dump();
}

// ---- the built program ---------------------------------------------------------

struct PROCESS {
    // Stays at -1 when the program did not end by itself, for example after a signal, so that a
    // crash is not mistaken for a refusal with code 1 or 2.
    int code = -1;
    std::string out, err;
};

// Runs the built program with the arguments (each quoted) and an ini file.
PROCESS run_program(const std::vector<std::string>& args, const std::string& ini = "")
{
    // Each call gets a folder of its own for the ini file and the two output streams. They are
    // read before the function returns, while that folder still exists.
    PGM_TEST::TempDir dir;
    // The variable points at the file written here, empty unless the caller gives a text, so the
    // program starts with known settings.
    std::string command = "BRENMOR_INI='" + dir.write("brenmor.ini", ini) + "' '" + PFG_CMD_PROGRAM + "'";
    // Arguments are put between single quotes, which protects blanks and semicolons from the
    // shell. An argument must not contain a single quote itself.
    for (const std::string& a : args) command += " '" + files().expand(a) + "'";
    command += " >'" + dir.file("out") + "' 2>'" + dir.file("err") + "'";
    PROCESS p;
    const int status = std::system(command.c_str());
    p.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    p.out = PGM_TEST::read_file(dir.file("out"));
    // Messages come back with short paths, so the case tables can name "$/missing.sof" as they do
    // for the runs in this process.
    p.err = shorten(PGM_TEST::read_file(dir.file("err")));
    return p;
}

// Runs the real executable, because the number of lines a user sees depends on the whole program
// and not just on the messages that were posted.
TEST(PfgCmdProgram, RefusedRunsGiveOneClearMessage)
{
    struct CASE {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const CASE cases[] = {
        {{"-c", "$/missing.sof", "$/out.pof"}, 1, "Cannot locate file $/missing.sof."},
        {{"-c", "@/orb140.sof", "$/out.xyz"}, 2, "Unsupported output file type (xyz)."},
        {{"-c", "-o", "nothing=1", "@/orb140.sof", "$/out.rbf"}, 2, "Found unsupported option string: nothing"},
        // A device without the LNST scheme, and a configuration device the mode does not serve.
        {{"-c", "-o", "mode=LNSTX8", "-o", "device=CFI_64MB", "@/fsk66.sof", "$/lnst8.pof"},
         1,
         "Device FSK66 does not support LNST x8 scheme"},
        {{"-c", "-o", "mode=LNSTX32", "-o", "device=CFI_64MB", "@/vlp26.sof", "$/lnst32.pof"},
         1,
         "Device VLP26 does not support LNST x32 scheme"},
        {{"-c", "-o", "mode=INTERNAL", "-o", "device=KRDQ64", "@/vlp26.sof", "$/internal.pof"},
         1,
         "Configuration mode 'Internal Configuration' does not support configuration device 'KRDQ64'"},
        {{"-c", "-o", "mode=INTERNAL", "-o", "device=CFI_64MB", "@/grc82.sof", "$/internal.pof"},
         1,
         "Configuration mode 'Internal Configuration' does not support configuration device 'CFI_64MB'"},
    };
    for (const CASE& c : cases) {
        const PROCESS p = run_program(c.args);
        EXPECT_EQ(c.code, p.code) << p.err;
        // One line break in the error stream means one message on one line, without a second
        // report of the same failure or a summary after it.
        EXPECT_EQ(1, std::count(p.err.begin(), p.err.end(), '\n')) << p.err;
        EXPECT_NE(std::string::npos, p.err.find(c.message)) << p.err;
    }
    // The rows that fail during generation must not leave a partial file under the output name.
    for (const char* name : {"lnst8.pof", "lnst32.pof", "internal.pof"})
        EXPECT_FALSE(std::filesystem::exists(files().dir() + "/" + name)) << name;
}

// Exit codes and the error behind each: 0 success, 1 the run failed, 2 the
// command line was refused; no non-zero exit without an error. The first rows
// are the reproducers of silent failures, documented values refused and
// addresses that wrapped round.
TEST(PfgCmdRun, ExitCodesAsTable)
{
    PGM_TEST::TempDir dir;
    dir.write("empty.sof", "");
    std::string noise(4096, '\0');
    // The contents follow from the index alone, so the file is the same in each run: the first
    // byte is 13 >> 3 = 1, the second (7919 + 13) >> 3 = 991, cut to 0xDF.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919u + 13u) >> 3);
    dir.write("noise.sof", noise);
    dir.write("noise.rbf", noise);
    const std::string pof = PGM_TEST::read_file(sample("orb140.pof"));
    // The first third keeps the head of a good file, so the precheck can pass and the damage is
    // found when the whole file is read.
    dir.write("truncated.pof", pof.substr(0, pof.size() / 3));
    // Setup files whose HEX start address is no 32-bit number.
    for (const char* bad : {"zz", "0x100000000", "0xFFFFFF00"}) {
        // A complete small setup with one input and one HEX output named h; only the address
        // differs. The last value does fit in 32 bits, but it leaves just 0x100 bytes below the
        // top of the range, too few for the data.
        std::string setup = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pfg version=\"1\">\n<bitstreams>";
        setup += "<bitstream id=\"Bitstream_1\"><path>" + sample("fsk66.sof") + "</path></bitstream></bitstreams>\n";
        setup += "<output_files><output_file name=\"h\" directory=\"" + dir.path() + "/\" type=\"HEX\">";
        setup += "<file_options use_relative=\"false\" s_addr=\"" + std::string(bad) + "\"/>";
        setup += "<bitstream_id>Bitstream_1</bitstream_id></output_file></output_files>\n</pfg>\n";
        const std::string bad_text = bad;
        // The address picks the file name: "zz" gives s_addr_zz.pfg, 0xFFFFFF00 gives
        // s_addr_wrap.pfg and the remaining value s_addr_big.pfg.
        dir.write("s_addr_" + std::string(bad_text == "zz" ? "zz" : bad_text == "0xFFFFFF00" ? "wrap" : "big") + ".pfg",
                  setup);
    }
    struct CASE {
        std::vector<std::string> args;  // "%/" stands for the case folder
        int code;
        // One message out of those the run posts. Zero is stricter than it looks: the run must
        // then post no error and no prompt.
        unsigned error;  // an error the run posts (0: none)
        const char* text;
    };
    // Counting down from 0 leaves the range at once, while counting down from 0xFFFFFFFF has room
    // for the whole image. Counting up from 0xFFFFFF00 leaves 256 bytes, too few; for the .rpd
    // output 0xFFFFC000 leaves 0x10000 - 0xC000 = 16384 bytes, and the data fits. Two of the
    // .hexout command lines appear twice because such a run posts two errors, the general one and
    // the one that names the option, and a row holds one of them.
    const CASE cases[] = {
        {{"-c", "%/empty.sof", "%/a.rbf"}, 1, 21999, "empty.sof"},
        {{"-c", "%/noise.sof", "%/a.rbf"}, 1, 21999, "noise.sof"},
        {{"-c", "%/truncated.pof", "%/a.rpd"}, 1, 210026, "truncated.pof is corrupted"},
        {{"-i", "%/noise.rbf"}, 1, 20413, "noise.rbf"},
        {{"-c", "-o", "count_dir=UP", "@/fsk66.sof", "%/up.hexout"}, 0, 0, ""},
        {{"-c", "-o", "count_dir=DOWN", "-o", "start_address=0xFFFFFFFF", "@/fsk66.sof", "%/down.hexout"}, 0, 0, ""},
        {{"-c", "-o", "count_dir=DOWN", "@/fsk66.sof", "%/wrap.hexout"}, 1, 210070, "exceeds memory size"},
        {{"-c", "-o", "start_address=0xFFFFFF00", "@/fsk66.sof", "%/wrap.hexout"}, 1, 210070, ""},
        {{"-c", "-o", "count_dir=DOWN", "@/fsk66.sof", "%/wrap.hexout"},
         1,
         21999,
         "Start address 0x00000000 of option start_address (given on the command line): counting down (option "
         "count_dir=DOWN), the "},
        {{"-c", "-o", "start_address=0xFFFFFF00", "@/fsk66.sof", "%/wrap.hexout"},
         1,
         21999,
         "Start address 0xFFFFFF00 of option start_address (given on the command line): counting up, the "},
        {{"-c", "%/s_addr_wrap.pfg"}, 1, 19516, "attribute \"s_addr\" of the file_options in the setup file"},
        {{"-c", "-o", "mode=ASX1", "-o", "start_address=0xFFFFFF00", "@/fsk66.sof", "%/wrap.rpd"},
         1,
         21999,
         "Start address 0xFFFFFF00 of option start_address (given on the command line): counting up, the "},
        {{"-c", "-o", "mode=ASX1", "-o", "start_address=0xFFFFC000", "@/fsk66.sof", "%/fits.rpd"}, 0, 0, ""},
        {{"-c", "-o", "start_address=zz", "@/fsk66.sof", "%/a.hexout"}, 2, 21999, "(given on the command line)"},
        {{"-c", "-o", "start_address=-5", "@/fsk66.sof", "%/a.hexout"}, 2, 21999, "\"-5\""},
        {{"-c", "%/s_addr_zz.pfg"}, 1, 19516, "Attribute \"s_addr\" of the file_options of output file h in the setup"},
        {{"-c", "%/s_addr_big.pfg"}, 1, 19516, "value \"0x100000000\""},
        // A compressed raw binary file of a family whose leading option frames stay uncompressed.
        {{"-c", "-o", "compression=ON", "@/vlp26.sof", "%/compressed.rbf"}, 0, 0, ""},
        // Internal configuration of flash-based FPGAs: an uncompressed image, a
        // compressed one, and a design whose scheme the device lacks.
        {{"-c", "-o", "mode=INTERNAL", "-o", "device=KLDA06", "%/klda06_15.sof", "%/klda06.pof"}, 0, 0, ""},
        {{"-c", "-o", "mode=INTERNAL", "-o", "device=KLDA14", "%/klda14_17.sof", "%/klda14.pof"}, 0, 0, ""},
        {{"-c", "-o", "mode=INTERNAL", "-o", "device=KLDA14", "%/klda14_0.sof", "%/klda14_ps.pof"},
         1,
         16051,
         "Device KLDA14 does not support 1-bit Passive Serial scheme"},
    };
    // The inputs are written after the table, which just names them, and before the first run. The
    // number in each file name repeats the last argument, so a row shows which image it uses.
    PGM_TEST::write_internal_configuration_sof(dir.file("klda06_15.sof"), "KLDA06", 15);
    PGM_TEST::write_internal_configuration_sof(dir.file("klda14_17.sof"), "KLDA14", 17);
    PGM_TEST::write_internal_configuration_sof(dir.file("klda14_0.sof"), "KLDA14", 0);
    PGM_TEST::MessageCapture capture;
    for (const CASE& c : cases) {
        std::vector<std::string> args;
        for (std::string a : c.args) {
            // Replaced here because run knows the markers "$/" and "@/" and nothing about the
            // folder of this test.
            if (a.rfind("%/", 0) == 0) a = dir.file(a.substr(2));
            args.push_back(a);
        }
        SCOPED_TRACE(::testing::PrintToString(args));
        const RUN r = run(args, capture);
        EXPECT_EQ(c.code, r.code) << capture.dump();
        // A one-answer prompt is a refusal too.
        const size_t refusals = capture.count(MSG_KIND::ERROR) + capture.count(MSG_KIND::PROMPT);
        // Holds for each failing row, whatever its table entry says: a code other than zero needs
        // at least one error or prompt.
        if (r.code != 0) { EXPECT_GT(refusals, 0u) << "a silent failure"; }
        if (c.error == 0) {
            EXPECT_EQ(0u, refusals) << capture.dump();
            continue;
        }
        bool found = false;
        // Looks through messages of every kind, since the expected one may be a prompt instead of
        // an error. Number and text must belong to the same message.
        for (const PGM_TEST::CapturedMessage& m : capture.messages())
            if (m.id == c.error && m.text.find(c.text) != std::string::npos) found = true;
        EXPECT_TRUE(found) << c.error << " " << c.text << "\n" << capture.dump();
    }
    // The refused HEX outputs leave no file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("wrap.hexout")));
    // h is the output name inside the three setup files, and their rows expect failure in each
    // case.
    EXPECT_FALSE(std::filesystem::exists(dir.file("h.hexout")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("wrap.rpd")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("fits.rpd")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("klda06.pof")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("klda14.pof")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("klda14_ps.pof")));
}

// ---- check, generation and save ----------------------------------------------------

const std::vector<std::string> k_jic_run = {
    "-c",          "-o",        "mode=ASX4", "-o", "device=KRDQ64", "-o", "flash_loader=FSK66",
    "@/fsk66.sof", "$/out.jic", "$/out.map"};

// Needs xmllint on the path. If the tool is missing the shell returns an error, which reads here
// as a file that was not accepted. --nonet keeps the tool from fetching anything.
bool xmllint_accepts(const std::string& file)
{
    const std::string command = "xmllint --noout --nonet --schema '" + std::string(PGM_SOURCE_DATA_DIR) +
                                "/xsd/pfg.xsd' '" + file + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

TEST(PfgCmdRun, SaveRules)
{
    // A check that fails (no flash loader), a check that passes with a
    // generation that fails (the output folder does not exist) and
    // conflicting switches, each with --save, with and without the setting.
    std::vector<std::string> no_loader = {"-c", "-o", "mode=ASX4", "-o", "device=KRDQ64", "@/fsk66.sof", "$/out.jic"};
    // The first folder of the output path does not exist, so the setup is complete and passes its
    // check, and the failure comes when the file is to be written.
    std::vector<std::string> no_folder = {
        "-c", "-o", "mode=ASX4", "-o", "device=KRDQ64", "-o", "flash_loader=FSK66", "@/fsk66.sof", "$/absent/out.jic"};
    struct CASE {
        const char* name;
        std::vector<std::string> args;
        // The value of the setting for this row. It lets a setup be saved after a failed check or
        // a failed generation; without it neither is saved.
        bool always;
        bool saved;
        unsigned error;  // the first error of the run
    };
    // The last two rows have the setting on and still expect no file: there the command line was
    // refused when the run started, and saving does not make up for that.
    const CASE cases[] = {
        {"check fails", no_loader, false, false, 19516},
        {"check fails, saving always allowed", no_loader, true, true, 19516},
        {"generation fails", no_folder, false, false, 20760},
        {"generation fails, saving always allowed", no_folder, true, true, 20760},
        {"exclusive switches", {"-c", "--ccert", "$/out.ccert"}, true, false, 20544},
        {"no conversion switch", {"-o", "mode=ASX4"}, true, false, 19510},
    };
    for (const CASE& c : cases) {
        PGM_TEST::SettingOverride setting("PFG_ALWAYS_ALLOW_SAVE_FILE", c.always ? "on" : "off");
        // The rows share one file name, so a file saved by the row before has to go first;
        // otherwise the existence check would see the old one.
        std::remove(files().expand("$/saved.pfg").c_str());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--save", "$/saved.pfg"});
        PGM_TEST::MessageCapture capture;
        // A save never turns a failed run into success; a command line
        // refused when the run starts ends with 2.
        EXPECT_EQ(c.error == 20544 || c.error == 19510 ? 2 : 1, run(args, capture).code) << c.name;
        // An assertion, because the next line takes the first error and would read past the end of
        // an empty list.
        ASSERT_FALSE(capture.of_kind(MSG_KIND::ERROR).empty()) << c.name;
        EXPECT_EQ(c.error, capture.of_kind(MSG_KIND::ERROR)[0].id) << c.name << capture.dump();
        // Compared in both directions: a missing file fails the rows that allow saving, and a
        // leftover file fails the others.
        EXPECT_EQ(c.saved, FIO_FILE_SYSTEM::exists(files().expand("$/saved.pfg"))) << c.name;
    }
}

// Puts four bytes together with the lowest first: 50 00 00 00 gives 80. The step through uint8_t
// is needed because a plain char of 0xFF may be negative and would then fill the upper bits with
// ones. The caller makes sure that offset + 4 does not pass the end.
uint32_t word_at(const std::string& bytes, size_t offset)
{
    uint32_t w = 0;
    for (size_t i = 0; i < 4; ++i) w |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
    return w;
}

// Counter certificates from the command line: -1 (and 4294967295, the same
// 32 bits) makes the pre-authorisation certificate of PTS and SVN counters;
// the other values keep each counter's range. The setup saved with the
// counter reads back and makes the same certificate.
TEST(PfgCmdRun, CounterCertificatesWithPreAuthorisation)
{
    PGM_TEST::TempDir dir;
    struct CASE {
        const char* type;
        const char* counter;
        int code;
        uint32_t fuse_kind;  // with code 0
        uint32_t value;      // with code 0
        unsigned error;      // with another code
        const char* text;
    };
    // Bad counters are caught at two places. -2 and 496 are valid numbers and fail against the
    // range of the counter, 0 to 495 for PTS and 1 to 64 for SVN, with code 1. -2147483649 does
    // not fit in 32 bits and "--1" is no number, so the option itself is refused with code 2.
    const CASE cases[] = {
        {"SVN_COUNTER_2", "-1", 0, 4, 0xFFFFFFFFu, 0, ""},
        {"SVN_COUNTER_2", "4294967295", 0, 4, 0xFFFFFFFFu, 0, ""},
        {"PTS_COUNTER", "-1", 0, 1, 0xFFFFFFFFu, 0, ""},
        {"SVN_COUNTER_0", "-1", 0, 2, 0xFFFFFFFFu, 0, ""},
        {"SVN_COUNTER_3", "-1", 0, 5, 0xFFFFFFFFu, 0, ""},
        {"PTS_COUNTER", "495", 0, 1, 495, 0, ""},
        {"SVN_COUNTER_1", "64", 0, 3, 64, 0, ""},
        {"PTS_COUNTER", "-2", 1, 0, 0, 21937,
         "Invalid fuse counter value '-2'. Specify a valid value from 0 to 495 or -1 for pre-authorization."},
        {"PTS_COUNTER", "496", 1, 0, 0, 21937, "Invalid fuse counter value '496'."},
        {"SVN_COUNTER_0", "0", 1, 0, 0, 21937,
         "Invalid fuse counter value '0'. Specify a valid value from 1 to 64 or -1 for pre-authorization."},
        {"SVN_COUNTER_0", "-2147483649", 2, 0, 0, 21999, "Option \"counter\" does not support value \"-2147483649\""},
        {"SVN_COUNTER_0", "--1", 2, 0, 0, 21999, "Option \"counter\" does not support value \"--1\""},
    };
    PGM_TEST::MessageCapture capture;
    int n = 0;
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " counter=" + c.counter);
        // A file name for each row, so that the check for an absent file after a refusal cannot
        // meet the certificate of an earlier row.
        const std::string out = dir.file("c" + std::to_string(n++) + ".ccert");
        const RUN r =
            run({"--ccert", "-o", std::string("ccert_type=") + c.type, "-o", std::string("counter=") + c.counter, out},
                capture);
        EXPECT_EQ(c.code, r.code) << capture.dump();
        // Refused rows are finished here; the fuse kind and the value in them are placeholders
        // that nothing compares.
        if (c.code != 0) {
            EXPECT_TRUE(capture.has_id(c.error)) << capture.dump();
            EXPECT_NE(std::string::npos, errors(capture).find(c.text)) << errors(capture);
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        EXPECT_TRUE(errors(capture).empty()) << errors(capture);
        const std::string bytes = PGM_TEST::read_file(out);
        // Has to be an assertion: the words and the remainder are read by position below.
        ASSERT_EQ(80u, bytes.size());
        // Header: magic, size, reserved, type FUSE; content: 0, 0, fuse kind, value.
        const uint32_t expected[] = {0x25D04E7Fu, 80, 0, 5, 0, 0, c.fuse_kind, c.value};
        // Eight words of four bytes cover the first 32 bytes. For SVN_COUNTER_2 with -1 the last
        // two are 4 and 0xFFFFFFFF.
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(expected[i], word_at(bytes, 4 * i)) << "word " << i;
        // The other 48 of the 80 bytes must be zero.
        EXPECT_EQ(std::string(48, '\0'), bytes.substr(32));
    }

    // The setup of a pre-authorisation certificate saved and read again.
    PGM_TEST::SettingOverride setting("PFG_ALWAYS_ALLOW_SAVE_FILE", "on");
    const std::string first = dir.file("pre.ccert");
    const std::string saved = dir.file("pre.pfg");
    ASSERT_EQ(
        0, run({"--ccert", "-o", "ccert_type=SVN_COUNTER_2", "-o", "counter=-1", first, "--save", saved}, capture).code)
        << capture.dump();
    EXPECT_TRUE(xmllint_accepts(saved));
    const std::string certificate = PGM_TEST::read_file(first);
    // The certificate is removed after its bytes were kept, so the one read at the end can only
    // come from the second generation.
    ASSERT_EQ(0, std::remove(first.c_str()));
    PGM_COMMON_XML_PFG_PFG* root = nullptr;
    ASSERT_TRUE(PFG_UTIL::parse(&root, saved)) << capture.dump();
    // The parser hands the tree over as a plain pointer; from here on it is released with the
    // test, also when an assertion leaves early.
    std::unique_ptr<PGM_COMMON_XML_PFG_PFG> owned(root);
    const auto outputs = PFG_FILE_ASSISTANT::get_output_file_elements(root);
    ASSERT_EQ(1u, outputs.size());
    ASSERT_EQ(1u, outputs[0]->ccert_options.size());
    // -1 has to survive the way through the XML text as the same 32 bits.
    EXPECT_EQ(0xFFFFFFFFu, outputs[0]->ccert_options[0]->counter_value);
    ASSERT_TRUE(PFG_UTIL::generate(root)) << capture.dump();
    // Equal bytes show that nothing the certificate depends on was lost when the setup was saved.
    EXPECT_EQ(certificate, PGM_TEST::read_file(first));
}

// --save naming one of the setup's own files (the input, by its name or a
// link, or the output just written) is refused and leaves that file as it was.
TEST(PfgCmdRun, SaveNeverReplacesTheSetupsOwnFiles)
{
    PGM_TEST::TempDir dir;
    const std::string sof = PGM_TEST::read_file(std::string(PGM_SAMPLE_DIR) + "/grc82.sof");
    dir.write("g.sof", sof);
    // A hard link gives the input a second name with a different extension. Comparing names would
    // miss it, so the refusal has to find out that both names lead to one file.
    ASSERT_EQ(0, link(dir.file("g.sof").c_str(), dir.file("link.pfg").c_str()));
    std::vector<std::string> generate = {"-c", "-o", "mode=ASX1", "-o", "device=KRDQ64"};
    // Four files: the input, the main output and two secondary outputs. The save is tried on each
    // of them below.
    generate.insert(generate.end(), {dir.file("g.sof"), dir.file("g.pof"), dir.file("g.map"), dir.file("side.rpd")});
    PGM_TEST::MessageCapture capture;
    // One good run first, so that the outputs exist and their contents can be kept for comparison.
    ASSERT_EQ(0, run(generate, capture).code) << capture.dump();
    const std::string pof = PGM_TEST::read_file(dir.file("g.pof"));
    const std::string map = PGM_TEST::read_file(dir.file("g.map"));
    const std::string rpd = PGM_TEST::read_file(dir.file("side.rpd"));
    // save is the name given to --save, and role is the word by which the message must describe
    // that file. The link counts as the input.
    const struct {
        const char* save;
        const char* role;
    } cases[] = {
        {"g.sof", "input"}, {"link.pfg", "input"}, {"g.pof", "output"}, {"g.map", "output"}, {"side.rpd", "output"}};
    for (const auto& c : cases) {
        std::vector<std::string> args = generate;
        args.insert(args.end(), {"--save", dir.file(c.save)});
        EXPECT_EQ(1, run(args, capture).code) << c.save;
        EXPECT_NE(std::string::npos, errors(capture).find(std::string("19516: ") +
                                                         "Detected Programming File Generator settings error: "
                                                         "Setup file " + dir.file(c.save) + " is the " + c.role))
            << errors(capture);
        // The files are compared after each attempt, not just the one named, because a refused run
        // must not damage its neighbours either.
        EXPECT_EQ(sof, PGM_TEST::read_file(dir.file("g.sof"))) << c.save;
        EXPECT_EQ(pof, PGM_TEST::read_file(dir.file("g.pof"))) << c.save;
        EXPECT_EQ(map, PGM_TEST::read_file(dir.file("g.map"))) << c.save;
        EXPECT_EQ(rpd, PGM_TEST::read_file(dir.file("side.rpd"))) << c.save;
    }
    // The name is refused before anything is generated: no output is written.
    std::vector<std::string> fresh(generate.begin(), generate.begin() + 6);  // without the output files
    // The six arguments taken over are -c, the two options with their values and the input g.sof.
    // Output and setup file then get the same new name.
    fresh.insert(fresh.end(), {dir.file("fresh.pof"), "--save", dir.file("fresh.pof")});
    EXPECT_EQ(1, run(fresh, capture).code);
    // The output would be missing after a late refusal too only if it were cleaned up; here it
    // must not have been written at all.
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("fresh.pof")));
}

// FSK66 to an indirect configuration file (active serial x4, through its own
// loader): the file reads back, and its flash image is the one the
// programming object file of the same design and flash holds.
TEST(PfgCmdRun, IndirectConfigurationFileReadsBack)
{
    // Other tests write the same two names into the shared folder, so old files are removed before
    // the runs that have to produce them.
    for (const char* name : {"$/out.jic", "$/out.pof"}) std::remove(files().expand(name).c_str());
    PGM_TEST::MessageCapture capture;
    ASSERT_EQ(0, run(k_jic_run, capture).code) << capture.dump();
    ASSERT_EQ(0, run({"-c", "-o", "mode=ASX4", "-o", "device=KRDQ64", "@/fsk66.sof", "$/out.pof"}, capture).code)
        << capture.dump();
    // Opens a file for a given device and kind. The reader returns a plain pointer, which is put
    // under ownership at once; a failed read is noted, and the null check for both images comes
    // after the calls.
    auto read = [](const char* device, const char* kind, const std::string& path) {
        PGMIO_POFIO pofio(DIZ_IVOICE_INDEX::lookup_device(device), kind);
        PGMIO_BITFIELD* image = nullptr;
        EXPECT_TRUE(pofio.read_pof(files().expand(path), &image, nullptr, nullptr, nullptr)) << path;
        return std::unique_ptr<PGMIO_BITFIELD>(image);
    };
    // The indirect file is read for the FPGA, which its outer image belongs to, and the .pof for
    // the flash device.
    const auto jic = read("FSK66", "jic", "$/out.jic");
    const auto pof = read("KRDQ64", "pof", "$/out.pof");
    ASSERT_TRUE(jic && pof);
    // The flash contents are carried as a second image inside the one for the FPGA.
    const PGMIO_SEC_BITFIELD* flash = jic->get_sec_bitfield();
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ("KRDQ64", flash->get_device_name());
    // Equal sizes are asserted first, because the comparison below walks the .pof image by the
    // length of the other.
    ASSERT_EQ(pof->get_qword_bit_size(), flash->get_qword_bit_size());
    const std::vector<uint8_t> bytes(flash->get_base_address(), flash->get_base_address() + flash->get_byte_size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), pof->get_base_address()));
    // Two blank images would also be equal, so the flash must hold something other than 0xFF.
    EXPECT_NE(bytes, std::vector<uint8_t>(bytes.size(), 0xFF));  // the design is in it
}

TEST(PfgCmdRun, SavedSetupMatchesFixtureAndLoadsAgain)
{
    PGM_TEST::SettingOverride setting("PFG_ALWAYS_ALLOW_SAVE_FILE", "on");
    PGM_TEST::MessageCapture capture;
    std::vector<std::string> args = k_jic_run;
    args.insert(args.end(), {"--save", "$/jic.pfg"});
    // The exit code is not looked at here; with the setting on, what counts is that the setup file
    // exists.
    run(args, capture);
    const std::string saved = files().expand("$/jic.pfg");
    ASSERT_TRUE(FIO_FILE_SYSTEM::exists(saved)) << capture.dump();
    EXPECT_TRUE(xmllint_accepts(saved));
    // The stored file holds short paths, so the saved text is shortened before the comparison,
    // which covers every character of it.
    EXPECT_EQ(PGM_TEST::read_file(std::string(PGM_TEST_SOURCE_DIR) + "/expected_jic.pfg"),
              shorten(PGM_TEST::read_file(saved)));

    // The setup file loaded again (named twice: recorded and parsed once)
    // saves the same text; a file argument after it is refused, not ignored.
    const struct {
        std::vector<std::string> args;
        // True when two different setup files are named. The run then reports this and ends with
        // 1, and the setup it saves is still that of the first file.
        bool multiple;
    } loads[] = {
        {{"-c", "$/jic.pfg", "--save", "$/again.pfg"}, false},
        {{"-c", "$/jic.pfg", "$/jic.pfg", "--save", "$/again.pfg"}, false},
        {{"-c", "$/jic.pfg", "$/other.pfg", "--save", "$/again.pfg"}, true},
    };
    for (const auto& l : loads) {
        // A conversion reads the ini file again, which drops settings made in
        // memory: each run gets its own.
        PGM_TEST::SettingOverride again("PFG_ALWAYS_ALLOW_SAVE_FILE", "on");
        // Removed before each run, so that the comparison below cannot succeed with the file of
        // the run before.
        std::remove(files().expand("$/again.pfg").c_str());
        EXPECT_EQ(l.multiple ? 1 : 0, run(l.args, capture).code) << capture.dump();
        EXPECT_EQ(l.multiple, capture.has_id(22073)) << capture.dump();
        // Compared without shortening: loading and saving again must not change the text, paths
        // included.
        EXPECT_EQ(PGM_TEST::read_file(saved), PGM_TEST::read_file(files().expand("$/again.pfg")));
    }
    std::remove(files().expand("$/again.pfg").c_str());
    // A data file after a setup file is refused as a command line error, with 2, and the run stops
    // before it would save.
    EXPECT_EQ(2, run({"-c", "$/jic.pfg", "@/orb140.sof", "--save", "$/again.pfg"}, capture).code) << capture.dump();
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(files().expand("$/again.pfg"))));
}

// The shipped sample setup file: valid, loadable from its folder (its paths
// are relative to the working directory); it passes its check and writes its
// indirect configuration file.
TEST(PfgCmdRun, SampleSetupFile)
{
    const std::string sample_setup = std::string(PGM_SOURCE_DATA_DIR) + "/samples/fsk66_jic.pfg";
    EXPECT_TRUE(xmllint_accepts(sample_setup));
    PGM_TEST::TempDir dir;
    // The setup names its input without a folder, so the sample has to lie in the directory the
    // program is started from.
    const std::string copy = "cp '" + sample("fsk66.sof") + "' '" + dir.path() + "/'";
    ASSERT_EQ(0, std::system(copy.c_str()));
    // The shell changes into the temporary folder first; the setup file itself is given by its
    // full path, and the error stream goes to a file for the checks below.
    const std::string command = "cd '" + dir.path() + "' && BRENMOR_INI='" + dir.write("brenmor.ini", "") + "' '" +
                                PFG_CMD_PROGRAM + "' -c '" + sample_setup + "' >/dev/null 2>'" + dir.file("err") + "'";
    const int status = std::system(command.c_str());
    const std::string err = PGM_TEST::read_file(dir.file("err"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    // The exit code alone would not show an error that was printed without failing the run.
    EXPECT_EQ(std::string::npos, err.find("Error")) << err;
    // The output path is relative too, so the file appears in the temporary folder.
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(dir.file("fsk66.jic")));
}

}  // namespace

// ---- option help -----------------------------------------------------------------

// Every help identifier of the option table has an entry in the program's
// help file; the input kinds that the -i entry lists are those -i takes.
TEST(PfgCmdHelp, EntriesCoverTheTableAndTheInfoInputs)
{
    const BEXE_HELP_FILE file = bexe_read_help_file(pfg_cmd_option_table[0].help_file);
    ASSERT_FALSE(file.empty()) << bexe_help_file_path(pfg_cmd_option_table[0].help_file);
    // The table ends with an entry whose long name is null.
    for (const BEXE_OPTION_DEFINITION* o = pfg_cmd_option_table; o->long_name; ++o) {
        SCOPED_TRACE(o->help_id);
        // One help file was read above, so an option that named a different one would be checked
        // against the wrong entries.
        EXPECT_STREQ(pfg_cmd_option_table[0].help_file, o->help_file);
        const auto found = file.find(o->help_id);
        // An assertion, since the next lines use the entry that was found.
        ASSERT_NE(file.end(), found);
        EXPECT_FALSE(found->second.summary.empty());
        EXPECT_NE(std::string::npos, found->second.body.find("Example:"));
    }
    std::set<std::string> kinds;
    for (FIO_EXTENSION_TYPE type : pfg_cmd_info_input_types) {
        std::string ext = fio_get_extension_string(type);
        // The list in the help file is written without the dot, so ".sof" is brought to "sof"
        // before the two are compared.
        if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
        kinds.insert(ext);
    }
    const std::vector<std::string> listed = file.at("PFG_INFO").values;
    // Both sides are sets: the order in the help file is free, but a kind that is missing or added
    // on one side fails the test.
    EXPECT_EQ(kinds, std::set<std::string>(listed.begin(), listed.end()));
}

// --help shows each option's summary; --help=i (the topic the unsupported
// input message names) prints the entry of -i.
TEST(PfgCmdHelp, ListingAndTopic)
{
    PGM_TEST::MessageCapture capture;
    const BEXE_HELP_FILE file = bexe_read_help_file("pfg.options.hlp");
    const RUN help = run({"--help"}, capture);
    EXPECT_EQ(0, help.code);
    for (const BEXE_OPTION_DEFINITION* o = pfg_cmd_option_table; o->long_name; ++o) {
        SCOPED_TRACE(o->long_name);
        // The blank in front and the line break behind tie the match to a summary that ends its
        // line, not to the same words inside a longer text.
        const size_t at = help.out.find(" " + file.at(o->help_id).summary + "\n");
        ASSERT_NE(std::string::npos, at) << help.out;
        // Goes back to the start of the line that holds the summary. Without a line break before
        // it rfind gives npos, and adding one wraps to 0, the start of the text.
        const size_t line = help.out.rfind('\n', at) + 1;
        EXPECT_NE(std::string::npos, help.out.substr(line, at - line).find(std::string("--") + o->long_name));
    }
    const RUN topic = run({"--help=i"}, capture);
    EXPECT_EQ(0, topic.code);
    // The topic prints the two spellings of the option, its summary and the body of its entry, and
    // nothing else.
    EXPECT_EQ("brenmor_imggen -i, --info\n  " + file.at("PFG_INFO").summary + "\n\n" + file.at("PFG_INFO").body,
              topic.out);
    // The order of the kinds is fixed here, which the comparison of sets in the test before leaves
    // open.
    EXPECT_NE(std::string::npos, topic.out.find("Values: sof, pof, jic, rbf, pmsf\n"));
    // Covers the topic run, since run clears the capture when it starts.
    EXPECT_EQ("", errors(capture));
}
