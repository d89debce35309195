// exe_framework: the frame of the console programs.
//
// A program derives one object from BEXE_FRAMEWORK, declares its options in a
// table of BEXE_OPTION_DEFINITION records and hands both, with the common
// options of bexe_get_common_options, to bexe_standard_main. That function
// parses the command line and drives the program:
//
//  1. "--help" (or "-h") prints the usage lines and the option list, each
//     option with the one-line summary of its help entry, and
//     "--help=<topic>" (an option's long name or letter, or a help topic) the
//     whole entry; "--version" prints the version. Nothing else runs; exit
//     code 0.
//  2. Every option, in command-line order, is handed to its handler.
//  3. Every file argument (a word that is not an option), in command-line
//     order, is handed to process_file_argument.
//  4. post_check_arguments.
//  5. create_facade, initialize_databases, initialize_feedline, execute,
//     write_databases, write_reports, cleanup_feedline, release_databases.
//
// Options are "--<long name>", "--<long name>=<value>", "--<long name>
// <value>", "-<letter>", "-<letter><value>" and "-<letter> <value>"; switches
// given by letter may be grouped ("-ci"). "--" ends the options: every later
// word is a file argument. Empty words are skipped.
//
// The handler of an option without a value (kind BEXE_ARG_NONE) receives the
// fixed non-empty text BEXE_SWITCH_VALUE, so that a handler can tell "given"
// from "not given" by the value alone. Such an option given with "=<value>"
// is refused.
//
// Exit codes (BEXE_EXIT_*), the one table of every console program: 0
// success (also help and version), 1 the run failed (execute or a later step
// returned false, or a handler, a file argument or the post-check was refused
// for a reason outside the command line: see refusal_is_run_failure), 2 the command
// line was refused (unknown option, missing or unexpected value, a handler, a
// file argument or the post-check returned false, or no argument at all), 3 an
// internal error (core_messages ends the process with it), 128 + the signal
// when SIGINT or SIGTERM stopped it (bexe_watch_stop_signals). A run that
// fails without having posted an error gets the frame's message 24107, so
// that no non-zero exit is silent (a user stop the program reported is not
// silent). A settings file that cannot be read fails the run before any
// option is handled (24121).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Kinds of option argument.
enum BEXE_ARG_KIND : int {
    BEXE_ARG_NONE = 0,        // a switch: no value
    BEXE_ARG_OPTIONAL = 2,    // a value only after "=" (or attached to the letter)
    BEXE_ARG_REQUIRED = 4,    // takes a value
    BEXE_ARG_HELP_TOPIC = 5,  // a help topic only, without handler
};

// The value handed to the handler of a switch.
constexpr const char BEXE_SWITCH_VALUE[] = "on";

struct BEXE_OPTION_DEFINITION;

// An option handler: the option's record and its value (BEXE_SWITCH_VALUE for
// a switch, "" for an optional value left out). False refuses the option; the
// handler has then posted its message.
using BEXE_OPTION_HANDLER = bool (*)(const BEXE_OPTION_DEFINITION* option, const char* value);

// One option of a table. A table ends with a record whose long name is null.
struct BEXE_OPTION_DEFINITION {
    char short_name;             // the letter after "-"; 0 for none
    const char* long_name;       // the name after "--"
    const char* alias_name;      // a second long name (null for none)
    const char* alias_name2;     // a third long name (null for none)
    const char* argument_label;  // what the value is, as help shows it ("filename")
    int argument_kind;           // BEXE_ARG_KIND
    int hidden;                  // non-zero: left out of the help listing (--help=<name> still reads it)
    BEXE_OPTION_HANDLER handler;
    const char* help_id;    // the entry of the option in its help file
    const char* help_file;  // the help file of the option's entry (bexe_help_file_path)
    intptr_t reserved1;
    intptr_t reserved2;
    intptr_t reserved3;
};

enum BEXE_EXIT_CODE : int {
    BEXE_EXIT_SUCCESS = 0,
    BEXE_EXIT_FAILURE = 1,
    BEXE_EXIT_USAGE = 2,
    BEXE_EXIT_INTERNAL_ERROR = 3,
};

// The program's object. The framework calls these operations; a program
// overrides what it needs.
class BEXE_FRAMEWORK {
public:
    BEXE_FRAMEWORK() = default;
    BEXE_FRAMEWORK(const BEXE_FRAMEWORK&) = delete;
    BEXE_FRAMEWORK& operator=(const BEXE_FRAMEWORK&) = delete;
    virtual ~BEXE_FRAMEWORK();

    // The program's file name, its application name and its debug name.
    virtual const char* get_exe_name() = 0;
    virtual const char* get_app_name() = 0;
    virtual const char* get_dbg_name() = 0;
    // Null-terminated usage lines, each shown after the program name.
    virtual const char* const* get_usages() = 0;
    virtual bool allows_tcl() { return false; }
    // One file argument; false refuses it (the program posted why).
    virtual bool process_file_argument(const char* argument) = 0;
    // After every option and file argument; false refuses the command line.
    virtual bool post_check_arguments() { return true; }
    // Asked after a handler, a file argument or the post-check refused: true when
    // the refusal came from outside the command line (a named file missing,
    // no cable, nothing on the chain), which makes it exit code 1, not 2.
    virtual bool refusal_is_run_failure() { return false; }
    // Asked after a started run failed: true when its error blamed the
    // command line (an option found missing or illegal only then), which
    // makes it exit code 2, not 1.
    virtual bool failure_is_command_line() { return false; }
    virtual bool create_facade() { return true; }
    virtual bool is_tcl_mode() { return false; }
    virtual void set_tcl_mode(bool on);
    virtual bool initialize_databases() { return true; }
    virtual bool release_databases() { return true; }
    virtual void initialize_feedline() {}
    // The program's work; false makes the run fail.
    virtual bool execute() = 0;
    virtual bool write_databases(bool success) { return success; }
    virtual bool write_reports(bool success, const char* /*report_name*/) { return success; }
    virtual void cleanup_feedline() {}
    virtual bool parallel_publicly_supported() { return false; }
    virtual void parallel_begin() {}
    virtual void parallel_end() {}
    virtual bool is_grunt_mode() { return false; }
    virtual void set_grunt_mode(bool on);
};

// Stops the program cleanly on SIGINT and SIGTERM: the temporary files and
// tracked partial outputs (core_fileio) are removed, the frame's message
// 24120 names the program and the signal, and the process ends with 128 +
// the signal. Once per process; bexe_standard_main calls it, programs
// without the frame call it themselves. A signal that was ignored when the
// program started stays ignored. A handler a program installs later (a
// user stop) takes its place while installed.
void bexe_watch_stop_signals(const char* program_name);
// A program that winds its work down itself (a run it stops and reports)
// names the function the first SIGINT or SIGTERM calls, on the watcher's
// thread, instead of ending the process; a second signal ends it as above.
// Null restores the immediate end.
void bexe_request_stop_with(void (*request)(int signal_number));
// A program whose own handler turned a signal into a user stop says so:
// bexe_standard_main then ends a failed run with 128 + the signal and
// without its "failed without naming the cause" message.
void bexe_note_user_stop(int signal_number);

// The options every program has: help and version.
const BEXE_OPTION_DEFINITION* bexe_get_common_options();

// Runs the program (see the top of this file) and returns its exit code.
// tables is a null-terminated list of option tables; a long name or letter
// found in an earlier table hides the same one in a later table.
int bexe_standard_main(BEXE_FRAMEWORK* framework, const BEXE_OPTION_DEFINITION* const* tables, int argc, char** argv);

// The help text that "--help" prints, and the entry "--help=<topic>" prints
// ("" when the topic is no option or help topic). An option whose help entry
// cannot be read is shown with the label of its table record alone. Used by
// bexe_standard_main; the tests read them.
std::string bexe_help_text(BEXE_FRAMEWORK* framework, const BEXE_OPTION_DEFINITION* const* tables);
std::string bexe_help_topic_text(BEXE_FRAMEWORK* framework, const BEXE_OPTION_DEFINITION* const* tables,
                                 const std::string& topic);

// ---------------------------------------------------------------------------
// Help files
// ---------------------------------------------------------------------------
// One entry of a help file (format at bexe_parse_help_text).
struct BEXE_HELP_ENTRY {
    std::string summary;              // one line, shown by the option list
    std::string body;                 // the rest, each line ending with '\n'
    std::vector<std::string> values;  // the items of its "Values:" line, if any
};
using BEXE_HELP_FILE = std::map<std::string, BEXE_HELP_ENTRY>;

// The entries of a help file's text, by help identifier. Whatever the text
// holds, the result is bounded (lines are cut at 1000 characters, only the
// first 1 MiB is read) and a damaged text gives fewer entries, never a fault.
BEXE_HELP_FILE bexe_parse_help_text(std::string_view text);

// Where a help file named by an option table lies: in the folder
// $BRENMOR_HELP_DIR, else the folder of the setting "help_path", else
// <program folder>/../share/brenmor/help when it holds the file, else the
// nearest help/ holding it in the program's folder or a folder above it
// (the build tree's copy).
std::string bexe_help_file_path(const std::string& file_name);

// The entries of that file; none when it cannot be read.
BEXE_HELP_FILE bexe_read_help_file(const std::string& file_name);

// Messages of the frame that the programs without an option table (the
// chain debugger's console tools, the window programs) post in the one
// console form "<Kind> (<id>): <text>".
enum BEXE_MSG : unsigned {
    BEXE_MSG_BAD_COMMAND_LINE = 24108,   // E: what is wrong, the usage line
    BEXE_MSG_NO_SUCH_CABLE = 24109,      // E: the cable asked for, the cables attached
    BEXE_MSG_CABLE_UNUSABLE = 24110,     // E: the cable, why
    BEXE_MSG_CANT_WRITE_FILE = 24111,    // E: the file, the system's reason
    BEXE_MSG_FILE_WRITTEN = 24112,       // I: what, the file
    BEXE_MSG_NO_DOCUMENT = 24113,        // E: the program's name
    BEXE_MSG_CANT_OPEN_DOCUMENT = 24114, // E: the file, why
    BEXE_MSG_LOG_LINE = 24115,           // I: a line of a session log
    BEXE_MSG_LOG_ERROR = 24116,          // E: an error line of a session log
    BEXE_MSG_LOG_WARNING = 24117,        // W: a warning line of a session log
    BEXE_MSG_CABLE_AMBIGUOUS = 24118,    // E: the cable asked for, the cables attached
    BEXE_MSG_CANT_READ_FILE = 24119,     // E: the file, the system's reason
};
// Posts one of them with its text arguments (at most two).
void bexe_post_message(BEXE_MSG id, std::initializer_list<std::string_view> args = {});
// Posts a line of a session log ("Error: ...", "Warning: ...", "Info: ...",
// other lines as information) as a message of its kind.
void bexe_post_log_line(std::string_view line);
