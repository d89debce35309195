#include "exe_framework.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_settings.h"
#include "core_settings_status.h"
#include "pgm_test_support.h"

namespace {

// What the handlers and slots saw, in order: "name=value" for an option,
// "file:<arg>" for a file argument, and the slot names.
std::vector<std::string> g_calls;
// Handlers and slots named here refuse.
std::string g_refuse;

bool record(const BEXE_OPTION_DEFINITION* option, const char* value)
{
    g_calls.push_back(std::string(option->long_name) + "=" + value);
    return g_refuse != option->long_name && g_refuse != std::string(option->long_name) + "_outside";
}

const BEXE_OPTION_DEFINITION k_options[] = {
    {0, "topic_only", nullptr, nullptr, nullptr, BEXE_ARG_HELP_TOPIC, 0, nullptr, "T_ID", "t.hlp", 0, 0, 0},
    {'c', "convert", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, record, "C_ID", "t.hlp", 0, 0, 0},
    {'i', "info", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, record, "I_ID", "t.hlp", 0, 0, 0},
    {'d', "device", nullptr, nullptr, "device name", BEXE_ARG_REQUIRED, 0, record, "D_ID", "t.hlp", 0, 0, 0},
    {0, "secret", nullptr, nullptr, "key", BEXE_ARG_REQUIRED, 1, record, "S_ID", "t.hlp", 0, 0, 0},
    {'x', "extra", "extra_alias", nullptr, nullptr, BEXE_ARG_NONE, 0, record, "X_ID", "t.hlp", 0, 0, 0},
    {},
};

class TEST_PROGRAM : public BEXE_FRAMEWORK {
public:
    const char* get_exe_name() override { return "test_prog"; }
    const char* get_app_name() override { return "Test program"; }
    const char* get_dbg_name() override { return "TP"; }
    const char* const* get_usages() override
    {
        static const char* const usages[] = {"-c <in> <out> --- to convert", "-i <file> --- to show", nullptr};
        return usages;
    }
    bool process_file_argument(const char* argument) override
    {
        g_calls.push_back(std::string("file:") + argument);
        return g_refuse != argument;
    }
    bool post_check_arguments() override
    {
        g_calls.push_back("post_check");
        return g_refuse != "post_check" && g_refuse != "post_check_outside";
    }
    bool refusal_is_run_failure() override
    {
        return g_refuse == "outside" || g_refuse == "post_check_outside" || g_refuse == "convert_outside";
    }
    void initialize_feedline() override { g_calls.push_back("initialize_feedline"); }
    bool execute() override
    {
        if (g_refuse == "user_stop") {
            // The program's own handler turned Ctrl-C into a user stop.
            g_calls.push_back("execute");
            bexe_note_user_stop(SIGINT);
            return false;
        }
        return slot("execute");
    }
    void cleanup_feedline() override { g_calls.push_back("cleanup_feedline"); }

private:
    bool slot(const char* name)
    {
        g_calls.push_back(name);
        return g_refuse != name;
    }
};

int run(std::vector<std::string> args)
{
    static TEST_PROGRAM program;
    const BEXE_OPTION_DEFINITION* const tables[] = {bexe_get_common_options(), k_options, nullptr};
    args.insert(args.begin(), "test_prog");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    g_calls.clear();
    return bexe_standard_main(&program, tables, static_cast<int>(args.size()), argv.data());
}

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : " | ") + x;
    return s;
}

}  // namespace

// Command lines and what the program saw: handlers in command-line order, then
// the file arguments, then the slots; the exit code and the frame's message.
TEST(ExeFramework, CommandLinesReachHandlersAndSlotsInOrder)
{
    struct CASE {
        std::vector<std::string> args;
        std::string refuse;
        int exit_code;
        std::string calls;
        unsigned message;  // the frame's error id, 0 for none
    };
    const std::string run_ok = "post_check | initialize_feedline | execute | cleanup_feedline";
    const CASE cases[] = {
        // Switches get the fixed non-empty value; options before files even when typed after them.
        {{"a.sof", "-c", "b.pof"}, "", 0, "convert=on | file:a.sof | file:b.pof | " + run_ok, 0},
        {{"--convert", "a"}, "", 0, "convert=on | file:a | " + run_ok, 0},
        // Values: attached, after "=", or the next word.
        {{"-dKRDQ4", "-d", "KRDQ16", "--device=X1", "--device", "X2", "-d=X3"},
         "",
         0,
         "device=KRDQ4 | device=KRDQ16 | device=X1 | device=X2 | device=X3 | " + run_ok,
         0},
        // Grouped letters; a value letter ends the group.
        {{"-cidAS"}, "", 0, "convert=on | info=on | device=AS | " + run_ok, 0},
        // Alias long name, hidden option still accepted, "--" ends the options, empty words skipped.
        {{"--extra_alias", "--secret=k", "", "--", "-c"}, "", 0, "extra=on | secret=k | file:-c | " + run_ok, 0},
        {{"-"}, "", 0, "file:- | " + run_ok, 0},
        // Refusals.
        {{"--nope"}, "", 2, "", 24101},
        {{"-z"}, "", 2, "", 24101},
        {{"-d"}, "", 2, "", 24102},
        {{"--device"}, "", 2, "", 24102},
        {{"--convert=yes"}, "", 2, "", 24103},
        {{"--topic_only"}, "", 2, "", 24104},
        {{"--help=nothing"}, "", 2, "", 24105},
        {{}, "", 2, "", 24106},
        // A refusal without a message of its own gets the frame's 24107.
        {{"-c", "-i", "f"}, "convert", 2, "convert=on", 24107},
        {{"f", "g"}, "f", 2, "file:f", 24107},
        {{"f"}, "post_check", 2, "file:f | post_check", 24107},
        {{"f"}, "execute", 1, "file:f | " + run_ok, 24107},
        // A refusal from outside the command line is a failed run.
        {{"outside"}, "outside", 1, "file:outside", 24107},
        {{"f"}, "post_check_outside", 1, "file:f | post_check", 24107},
        {{"-c", "f"}, "convert_outside", 1, "convert=on", 24107},
        // A user stop the program reported ends with 128 + the signal, no 24107.
        {{"f"}, "user_stop", 130, "file:f | " + run_ok, 0},
        // Help and version run nothing of the program.
        {{"-c", "--help"}, "", 0, "", 0},
        {{"-h"}, "", 0, "", 0},
        {{"--help=device"}, "", 0, "", 0},
        {{"--version", "x"}, "", 0, "", 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(joined(c.args));
        PGM_TEST::MessageCapture capture;
        g_refuse = c.refuse;
        testing::internal::CaptureStdout();
        const int code = run(c.args);
        testing::internal::GetCapturedStdout();
        g_refuse.clear();
        EXPECT_EQ(c.exit_code, code);
        EXPECT_EQ(c.calls, joined(g_calls));
        if (c.message) {
            ASSERT_EQ(1u, capture.messages().size()) << capture.dump();
            EXPECT_EQ(c.message, capture.messages()[0].id);
            EXPECT_EQ(MSG_KIND::ERROR, capture.messages()[0].kind);
        } else {
            EXPECT_EQ(0u, capture.messages().size()) << capture.dump();
        }
    }
}

TEST(ExeFramework, HelpListsUsagesAndEveryVisibleOption)
{
    const BEXE_OPTION_DEFINITION* const tables[] = {bexe_get_common_options(), k_options, nullptr};
    TEST_PROGRAM program;
    const std::string help = bexe_help_text(&program, tables);
    EXPECT_NE(std::string::npos, help.find("test_prog -c <in> <out> --- to convert\n"));
    EXPECT_NE(std::string::npos, help.find("test_prog -i <file> --- to show\n"));
    // The common options with the summaries of the shipped help file.
    EXPECT_NE(std::string::npos, help.find("-h, --help[=<topic>]    ")) << help;
    EXPECT_NE(std::string::npos, help.find("    --version     ")) << help;
    EXPECT_NE(std::string::npos, help.find("-c, --convert\n"));
    EXPECT_NE(std::string::npos, help.find("-d, --device=<device name>\n"));
    EXPECT_NE(std::string::npos, help.find("-x, --extra\n"));
    EXPECT_NE(std::string::npos, help.find("Help topics (--help=<topic>):\n  topic_only\n"));
    EXPECT_EQ(std::string::npos, help.find("secret"));

    testing::internal::CaptureStdout();
    EXPECT_EQ(0, run({"--help"}));
    EXPECT_EQ(help, testing::internal::GetCapturedStdout());
}

// The help file of the test table: entries for some options, none for others.
constexpr const char k_test_help[] =
    "# help of the test program\n"
    "[C_ID]\n"
    "Convert the input file.\n"
    "Writes the output file.\n"
    "\n"
    "Example:\n"
    "  test_prog -c a b\n"
    "\n"
    "[D_ID]\n"
    "Name the device.\n"
    "Values: KRDQ4, KRDQ16\n"
    "[S_ID]\n"
    "The secret key.\n"
    "[T_ID]\n"
    "What the topic explains.\n"
    "More of it.\n";

// --help lists each option with its file summary (the record's label for a
// switch without entry, nothing for a value option without one);
// --help=<topic> prints the whole entry, hidden options included.
TEST(ExeFramework, HelpShowsTheEntriesOfTheHelpFile)
{
    PGM_TEST::TempDir dir;
    dir.write("t.hlp", k_test_help);
    PGM_TEST::EnvOverride env("BRENMOR_HELP_DIR", dir.path());
    static const BEXE_OPTION_DEFINITION labelled[] = {
        {'z', "zap", nullptr, nullptr, "zap everything", BEXE_ARG_NONE, 0, record, "NO_SUCH_ID", "t.hlp", 0, 0, 0},
        {0, "elsewhere", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, record, "C_ID", "missing.hlp", 0, 0, 0},
        {},
    };
    const BEXE_OPTION_DEFINITION* const tables[] = {bexe_get_common_options(), k_options, labelled, nullptr};
    TEST_PROGRAM program;
    const std::string help = bexe_help_text(&program, tables);
    const std::string column(34, ' ');
    const auto line = [&](const std::string& name, const std::string& summary) {
        return "\n  " + name + column.substr(name.size()) + " " + summary + "\n";
    };
    EXPECT_NE(std::string::npos, help.find(line("-c, --convert", "Convert the input file."))) << help;
    EXPECT_NE(std::string::npos, help.find(line("-d, --device=<device name>", "Name the device."))) << help;
    EXPECT_NE(std::string::npos, help.find(line("topic_only", "What the topic explains."))) << help;
    EXPECT_NE(std::string::npos, help.find(line("-z, --zap", "zap everything"))) << help;
    EXPECT_NE(std::string::npos, help.find("\n  -i, --info\n")) << help;
    EXPECT_NE(std::string::npos, help.find("\n      --elsewhere\n")) << help;
    EXPECT_EQ(std::string::npos, help.find("secret"));

    EXPECT_EQ("test_prog -c, --convert\n"
              "  Convert the input file.\n"
              "\n"
              "Writes the output file.\n"
              "\n"
              "Example:\n"
              "  test_prog -c a b\n",
              bexe_help_topic_text(&program, tables, "convert"));
    EXPECT_EQ(bexe_help_topic_text(&program, tables, "convert"), bexe_help_topic_text(&program, tables, "c"));
    EXPECT_EQ("test_prog -d, --device=<device name>\n  Name the device.\n\nValues: KRDQ4, KRDQ16\n",
              bexe_help_topic_text(&program, tables, "device"));
    EXPECT_EQ("test_prog help topic topic_only\n  What the topic explains.\n\nMore of it.\n",
              bexe_help_topic_text(&program, tables, "topic_only"));
    // Hidden: not listed, but its entry is read.
    EXPECT_EQ("test_prog     --secret=<key>\n  The secret key.\n", bexe_help_topic_text(&program, tables, "secret"));
    // No entry: the record alone.
    EXPECT_EQ("test_prog -i, --info\n", bexe_help_topic_text(&program, tables, "info"));
    EXPECT_EQ("", bexe_help_topic_text(&program, tables, "nothing"));

    testing::internal::CaptureStdout();
    EXPECT_EQ(0, run({"--help=d"}));
    EXPECT_EQ(bexe_help_topic_text(&program, tables, "device"), testing::internal::GetCapturedStdout());
}

// The reader of help files: entries, summaries, bodies and value lists; a
// damaged text gives fewer entries and never more than the bounds.
TEST(ExeFramework, HelpFileReader)
{
    struct CASE {
        const char* name;
        std::string text;
        std::string id;       // the entry looked at ("" when none must exist)
        std::string summary;  // of that entry
        std::string body;
        std::vector<std::string> values;
        size_t entries;
    };
    const std::string long_line(5000, 'x');
    const CASE cases[] = {
        {"plain", "[A]\nSum.\nBody 1.\n  Body 2.\n", "A", "Sum.", "Body 1.\n  Body 2.\n", {}, 1},
        {"comments and blank lines before the summary",
         "# c\n\n[A]\n\n# c2\n  Sum.  \n\nBody\n\n\n",
         "A",
         "Sum.",
         "Body\n",
         {},
         1},
        {"CRLF line ends", "[A]\r\nSum.\r\nBody\r\n", "A", "Sum.", "Body\n", {}, 1},
        {"values", "[A]\nSum.\nValues: a b,  c ,,d\n", "A", "Sum.", "Values: a b,  c ,,d\n", {"a b", "c", "d"}, 1},
        {"two entries", "[A]\nSum A.\n[B_2]\nSum B.\nB body", "B_2", "Sum B.", "B body\n", {}, 2},
        {"a repeated id keeps the first", "[A]\nFirst.\n[A]\nSecond.\n", "A", "First.", "", {}, 1},
        {"a summary-less entry", "[A]\n\n", "A", "", "", {}, 1},
        {"no entries", "text\nwithout [headers]\n", "", "", "", {}, 0},
        {"bad headers are body text",
         "[A]\nSum.\n[with space]\n[]\n[a/b]\n",
         "A",
         "Sum.",
         "[with space]\n[]\n[a/b]\n",
         {},
         1},
        {"an overlong line is cut", std::string("[A]\n") + long_line + "\n", "A", long_line.substr(0, 1000), "", {}, 1},
        {"an overlong id is no header", std::string("[") + std::string(200, 'I') + "]\n", "", "", "", {}, 0},
        {"NUL bytes", std::string("[A]\nS\0m.\n", 9), "A", std::string("S\0m.", 4), "", {}, 1},
        {"empty", "", "", "", "", {}, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const BEXE_HELP_FILE file = bexe_parse_help_text(c.text);
        EXPECT_EQ(c.entries, file.size());
        if (c.id.empty()) continue;
        ASSERT_EQ(1u, file.count(c.id));
        const BEXE_HELP_ENTRY& e = file.at(c.id);
        EXPECT_EQ(c.summary, e.summary);
        EXPECT_EQ(c.body, e.body);
        EXPECT_EQ(c.values, e.values);
    }
    // Only the first MiB is read: an entry after it does not exist.
    const std::string big = "[A]\nSum.\n" + std::string(1 << 20, '\n') + "[B]\nSum.\n";
    EXPECT_EQ(1u, bexe_parse_help_text(big).size());
}

// Every help identifier of the common options has an entry in the shipped
// help file, found as the programs find it.
TEST(ExeFramework, CommonOptionsHaveHelpEntries)
{
    for (const BEXE_OPTION_DEFINITION* o = bexe_get_common_options(); o->long_name; ++o) {
        SCOPED_TRACE(o->long_name);
        const BEXE_HELP_FILE file = bexe_read_help_file(o->help_file);
        ASSERT_FALSE(file.empty()) << bexe_help_file_path(o->help_file);
        ASSERT_EQ(1u, file.count(o->help_id));
        EXPECT_FALSE(file.at(o->help_id).summary.empty());
        EXPECT_NE(std::string::npos, file.at(o->help_id).body.find("Example:"));
    }
    // A table names a file of the help folder only.
    EXPECT_TRUE(bexe_read_help_file("../help/bexe.options.hlp").empty());
    EXPECT_TRUE(bexe_read_help_file("").empty());
}

TEST(ExeFramework, EarlierTableHidesSameNameInLaterTable)
{
    static const BEXE_OPTION_DEFINITION later[] = {
        {'h', "help", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, record, "H", "t.hlp", 0, 0, 0},
        {'c', "convert", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, record, "C2", "t.hlp", 0, 0, 0},
        {},
    };
    const BEXE_OPTION_DEFINITION* const tables[] = {bexe_get_common_options(), k_options, later, nullptr};
    TEST_PROGRAM program;
    const std::string help = bexe_help_text(&program, tables);
    size_t count = 0;
    for (size_t p = help.find("--convert"); p != std::string::npos; p = help.find("--convert", p + 1)) ++count;
    EXPECT_EQ(1u, count);
    EXPECT_NE(std::string::npos, help.find("-h, --help[=<topic>]"));
}

TEST(ExeFramework, TclAndGruntModesAreRefusedByTheBase)
{
    TEST_PROGRAM program;
    program.set_tcl_mode(false);
    PGM_TEST::expect_internal_error(
        "!on", "platform/exe_framework/exe_framework", [&] { program.set_tcl_mode(true); }, "BEXE");
    PGM_TEST::expect_internal_error(
        "!on", "platform/exe_framework/exe_framework", [&] { program.set_grunt_mode(true); }, "BEXE");
}

// A settings file that cannot be read fails the run by its cause before the
// program sees anything.
TEST(ExeFramework, UnreadableSettingsFileFailsTheRun)
{
    PGM_TEST::TempDir dir;
    const std::string fifo = dir.file("brenmor.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const char* previous = std::getenv("BRENMOR_INI");
    const std::string kept = previous ? previous : "";
    ::setenv("BRENMOR_INI", fifo.c_str(), 1);
    cfg_read_ini_file();
    PGM_TEST::MessageCapture capture;
    const int code = run({"f"});
    if (previous)
        ::setenv("BRENMOR_INI", kept.c_str(), 1);
    else
        ::unsetenv("BRENMOR_INI");
    cfg_read_ini_file();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(joined(g_calls), "");
    ASSERT_EQ(capture.messages().size(), 1u) << capture.dump();
    EXPECT_EQ(capture.messages()[0].id, 24121u);
    EXPECT_EQ(capture.messages()[0].text, "Settings file cannot be read: '" + fifo + "' is a FIFO, not a regular file");
}

namespace {

// A "threadsafe" death test runs the test again from its start in a child
// process. The child takes the parent's folder, handed down through the
// environment, so that both look at the same files and the child leaves no
// folder of its own behind.
class SHARED_FOLDER {
public:
    SHARED_FOLDER()
    {
        if (const char* inherited = std::getenv(k_variable)) {
            m_path = inherited;
            return;
        }
        m_own = std::make_unique<PGM_TEST::TempDir>();
        m_path = m_own->path();
        ::setenv(k_variable, m_path.c_str(), 1);
    }
    ~SHARED_FOLDER()
    {
        if (m_own) ::unsetenv(k_variable);
    }
    SHARED_FOLDER(const SHARED_FOLDER&) = delete;
    SHARED_FOLDER& operator=(const SHARED_FOLDER&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    static constexpr const char* k_variable = "PGM_DEATH_TEST_FOLDER";
    std::unique_ptr<PGM_TEST::TempDir> m_own;
    std::string m_path;
};

}  // namespace

// SIGINT and SIGTERM end the program with 128 + the signal after removing
// the temporary files and the partial outputs it was writing; the stop is
// reported once, by the frame's message.
TEST(ExeFrameworkDeathTest, StopSignalsRemovePartialOutputs)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SHARED_FOLDER dir;
    for (const int signal_number : {SIGINT, SIGTERM}) {
        const std::string partial = dir.file("image.map");
        const std::string target = dir.file("image.jic");
        EXPECT_EXIT(
            {
                bexe_watch_stop_signals("stopper");
                std::string temp;
                const int fd = fio_create_temp_beside(target, temp);
                if (fd < 0) std::_Exit(1);
                fio_write_all(fd, "partial", 7);
                FILE* map = std::fopen(partial.c_str(), "w");
                if (map == nullptr) std::_Exit(1);
                fio_track_partial_output(partial);
                std::fputs("partial map", map);
                std::fflush(map);
                ::kill(::getpid(), signal_number);
                for (;;) ::pause();
            },
            testing::ExitedWithCode(128 + signal_number),
            std::string("stopper stopped by ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                "; its unfinished output files were removed");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << signal_number;
    }
}

namespace {
std::atomic<int> g_requested_stop{0};
void note_stop_request(int signal_number)
{
    g_requested_stop = signal_number;
}
}  // namespace

// A program that winds its work down itself gets the first signal as a
// request (nothing removed, the process goes on); a second signal ends it
// as without one, its temporary folder removed.
TEST(ExeFrameworkDeathTest, FirstSignalIsAStopRequestTheSecondEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SHARED_FOLDER dir;
    const std::string folder = dir.file("work");
    EXPECT_EXIT(
        {
            bexe_watch_stop_signals("winder");
            bexe_request_stop_with(note_stop_request);
            std::filesystem::create_directories(folder);
            std::ofstream(folder + "/part.bin") << "x";
            fio_track_temp_folder(folder);
            ::kill(::getpid(), SIGTERM);
            while (g_requested_stop == 0) ::usleep(1000);
            if (g_requested_stop != SIGTERM || !std::filesystem::exists(folder + "/part.bin")) std::_Exit(1);
            ::kill(::getpid(), SIGINT);
            for (;;) ::pause();
        },
        testing::ExitedWithCode(128 + SIGINT), "winder stopped by SIGINT; its unfinished output files were removed");
    EXPECT_FALSE(std::filesystem::exists(folder));
}
