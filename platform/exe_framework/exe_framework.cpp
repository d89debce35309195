// The console-program frame: command-line parsing, help, and the run order of
// the program's operations.
#include "exe_framework.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

#include "core_fileio_input.h"
#include "core_general_data.h"
#include "core_messages.h"
#include "core_messages_count.h"
#include "core_settings.h"
#include "core_settings_status.h"
#include "core_version.h"

namespace {

constexpr const char* k_module = "BEXE";
constexpr const char* k_source = "platform/exe_framework/exe_framework";

// The frame's messages: kind, id name, id, text.
#define BEXE_MESSAGES(X)                                                                                     \
    X(E, EBEXE_UNKNOWN_OPTION, 24101, "Option %1!s! is unknown. Use --help to list the legal options.")      \
    X(E, EBEXE_MISSING_VALUE, 24102, "Option %1!s! needs a value.")                                          \
    X(E, EBEXE_UNEXPECTED_VALUE, 24103, "Option %1!s! takes no value.")                                      \
    X(E, EBEXE_HELP_TOPIC_ONLY, 24104, "%1!s! is a help topic, not an option. Use --help=%2!s! to read it.") \
    X(E, EBEXE_UNKNOWN_HELP_TOPIC, 24105, "There is no help topic %1!s!. Use --help to list the options.")   \
    X(E, EBEXE_NO_ARGUMENTS, 24106, "No arguments given. Use --help to list the usages and options.")        \
    X(E, EBEXE_RUN_FAILED, 24107, "%1!s! failed without naming the cause.")                                   \
    X(E, EBEXE_BAD_COMMAND_LINE, 24108, "%1!s!. Usage: %2!s!")                                               \
    X(E, EBEXE_NO_SUCH_CABLE, 24109, "There is no cable %1!s!. Cables attached: %2!s!")                      \
    X(E, EBEXE_CABLE_UNUSABLE, 24110, "Cable %1!s! cannot be used: %2!s!")                                   \
    X(E, EBEXE_CANT_WRITE_FILE, 24111, "Can't write file %1!s!: %2!s!")                                      \
    X(I, IBEXE_FILE_WRITTEN, 24112, "%1!s! written to %2!s!")                                                \
    X(E, EBEXE_NO_DOCUMENT, 24113, "No chain description file (.cdf) given. Usage: %1!s! <file.cdf>")        \
    X(E, EBEXE_CANT_OPEN_DOCUMENT, 24114, "Can't open chain description file %1!s!: %2!s!")                  \
    X(I, IBEXE_LOG_LINE, 24115, "%1!s!")                                                                     \
    X(E, EBEXE_LOG_ERROR, 24116, "%1!s!")                                                                    \
    X(W, WBEXE_LOG_WARNING, 24117, "%1!s!")                                                                  \
    X(E, EBEXE_CABLE_AMBIGUOUS, 24118, "More than one cable matches %1!s!. Cables attached: %2!s!")          \
    X(E, EBEXE_CANT_READ_FILE, 24119, "Can't read file %1!s!: %2!s!")  \
    X(E, EBEXE_STOPPED, 24120, "%1!s! stopped by %2!s!; its unfinished output files were removed.")          \
    X(E, EBEXE_SETTINGS_UNREADABLE, 24121, "Settings file cannot be read: %1!s!")

enum BEXE_MSG_ID : unsigned {
#define BEXE_MSG_ENUM(kind, name, id, text) name = id,
    BEXE_MESSAGES(BEXE_MSG_ENUM)
#undef BEXE_MSG_ENUM
};
#define BEXE_POST_TYPE_E MSG_POST_TYPE_ERROR
#define BEXE_POST_TYPE_W MSG_POST_TYPE_WARNING
#define BEXE_POST_TYPE_I MSG_POST_TYPE_INFO
#define BEXE_KIND_E MSG_KIND::ERROR
#define BEXE_KIND_W MSG_KIND::WARNING
#define BEXE_KIND_I MSG_KIND::INFO
static_assert(unsigned(EBEXE_BAD_COMMAND_LINE) == unsigned(BEXE_MSG_BAD_COMMAND_LINE) &&
                  unsigned(EBEXE_CANT_READ_FILE) == unsigned(BEXE_MSG_CANT_READ_FILE),
              "the public ids follow the table");

constexpr unsigned k_msg_ids[] = {
#define BEXE_MSG_ID(kind, name, id, text) id,
    BEXE_MESSAGES(BEXE_MSG_ID)
#undef BEXE_MSG_ID
};
constexpr MSG_POST_TYPE k_msg_types[] = {
#define BEXE_MSG_TYPE(kind, name, id, text) BEXE_POST_TYPE_##kind,
    BEXE_MESSAGES(BEXE_MSG_TYPE)
#undef BEXE_MSG_TYPE
};
const MSG_ID_REGISTRAR s_registrar(k_msg_ids, k_msg_types, std::size(k_msg_ids));

const char* msg_format(unsigned id)
{
    switch (id) {
#define BEXE_MSG_FORMAT(kind, name, id, text) \
    case id:                                  \
        return text "/" #name;
        BEXE_MESSAGES(BEXE_MSG_FORMAT)
#undef BEXE_MSG_FORMAT
    }
    return "";
}

MSG_KIND msg_kind(unsigned id)
{
    switch (id) {
#define BEXE_MSG_KIND(kind, name, id, text) \
    case id:                                \
        return BEXE_KIND_##kind;
        BEXE_MESSAGES(BEXE_MSG_KIND)
#undef BEXE_MSG_KIND
    }
    return MSG_KIND::ERROR;
}

template <class... A>
void post_error(unsigned id, const A&... args)
{
    MSG_E msg;
    msg.fill_args(msg_format(id), args...);
    msg.set_id(id);
    msg.post();
}

// The common options. Help and version are answered by the frame itself.
const BEXE_OPTION_DEFINITION k_common_options[] = {
    {'h', "help", nullptr, nullptr, "topic", BEXE_ARG_OPTIONAL, 0, nullptr, "BEXE_HELP", "bexe.options.hlp", 0, 0, 0},
    {0, "version", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, nullptr, "BEXE_VERSION", "bexe.options.hlp", 0, 0, 0},
    {},
};
const BEXE_OPTION_DEFINITION* const k_help = &k_common_options[0];
const BEXE_OPTION_DEFINITION* const k_version = &k_common_options[1];

// Every record of the tables in order; earlier names hide later ones.
std::vector<const BEXE_OPTION_DEFINITION*> all_options(const BEXE_OPTION_DEFINITION* const* tables)
{
    std::vector<const BEXE_OPTION_DEFINITION*> options;
    for (; tables && *tables; ++tables)
        for (const BEXE_OPTION_DEFINITION* o = *tables; o->long_name; ++o) options.push_back(o);
    return options;
}

bool has_long_name(const BEXE_OPTION_DEFINITION* o, std::string_view name)
{
    return (o->long_name && name == o->long_name) || (o->alias_name && name == o->alias_name) ||
           (o->alias_name2 && name == o->alias_name2);
}

const BEXE_OPTION_DEFINITION* find_long(const std::vector<const BEXE_OPTION_DEFINITION*>& options,
                                        std::string_view name)
{
    for (const BEXE_OPTION_DEFINITION* o : options)
        if (has_long_name(o, name)) return o;
    return nullptr;
}

const BEXE_OPTION_DEFINITION* find_short(const std::vector<const BEXE_OPTION_DEFINITION*>& options, char letter)
{
    for (const BEXE_OPTION_DEFINITION* o : options)
        if (o->short_name != 0 && o->short_name == letter) return o;
    return nullptr;
}

// One option of the command line with its value, or one file argument.
struct ITEM {
    const BEXE_OPTION_DEFINITION* option = nullptr;  // null: a file argument
    std::string value;
};

struct PARSED {
    std::vector<ITEM> options;
    std::vector<std::string> files;
    bool help = false;
    std::string help_topic;
    bool version = false;
};

// The name of an option as typed, for messages.
std::string shown_name(const BEXE_OPTION_DEFINITION* o, bool by_letter)
{
    if (by_letter) return std::string("-") + o->short_name;
    return std::string("--") + o->long_name;
}

// Records one option occurrence; false after posting what is wrong with it.
bool take_option(PARSED& parsed, const BEXE_OPTION_DEFINITION* o, bool by_letter, const std::string& value)
{
    if (o->argument_kind == BEXE_ARG_HELP_TOPIC) {
        post_error(EBEXE_HELP_TOPIC_ONLY, shown_name(o, by_letter), std::string(o->long_name));
        return false;
    }
    if (o == k_help) {
        parsed.help = true;
        if (parsed.help_topic.empty()) parsed.help_topic = value;
        return true;
    }
    if (o == k_version) {
        parsed.version = true;
        return true;
    }
    parsed.options.push_back({o, value});
    return true;
}

// Splits the command line into options and file arguments.
bool parse(const std::vector<const BEXE_OPTION_DEFINITION*>& options, int argc, char** argv, PARSED& parsed)
{
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i] ? argv[i] : "";
        // Empty words carry nothing (a program's own rewrite may leave some).
        if (word.empty()) continue;
        if (only_files || word.size() < 2 || word[0] != '-') {
            parsed.files.push_back(word);
            continue;
        }
        if (word == "--") {
            only_files = true;
            continue;
        }
        if (word[1] == '-') {
            const size_t eq = word.find('=');
            const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const BEXE_OPTION_DEFINITION* o = find_long(options, name);
            if (!o) {
                post_error(EBEXE_UNKNOWN_OPTION, "--" + name);
                return false;
            }
            std::string value;
            if (o->argument_kind == BEXE_ARG_NONE || o->argument_kind == BEXE_ARG_HELP_TOPIC) {
                if (eq != std::string::npos) {
                    post_error(EBEXE_UNEXPECTED_VALUE, "--" + name);
                    return false;
                }
                value = BEXE_SWITCH_VALUE;
            } else if (eq != std::string::npos) {
                value = word.substr(eq + 1);
            } else if (o->argument_kind == BEXE_ARG_REQUIRED) {
                if (i + 1 >= argc || !argv[i + 1]) {
                    post_error(EBEXE_MISSING_VALUE, "--" + name);
                    return false;
                }
                value = argv[++i];
            }
            if (!take_option(parsed, o, false, value)) return false;
            continue;
        }
        // Letters: switches may be grouped; a letter that takes a value ends
        // the group, with the rest of the word (or the next word) as value.
        for (size_t k = 1; k < word.size(); ++k) {
            const BEXE_OPTION_DEFINITION* o = find_short(options, word[k]);
            if (!o) {
                post_error(EBEXE_UNKNOWN_OPTION, std::string("-") + word[k]);
                return false;
            }
            if (o->argument_kind == BEXE_ARG_NONE || o->argument_kind == BEXE_ARG_HELP_TOPIC) {
                if (!take_option(parsed, o, true, BEXE_SWITCH_VALUE)) return false;
                continue;
            }
            std::string value = word.substr(k + 1);
            if (!value.empty() && value[0] == '=') value.erase(0, 1);
            if (value.empty() && o->argument_kind == BEXE_ARG_REQUIRED) {
                if (i + 1 >= argc || !argv[i + 1]) {
                    post_error(EBEXE_MISSING_VALUE, shown_name(o, true));
                    return false;
                }
                value = argv[++i];
            }
            if (!take_option(parsed, o, true, value)) return false;
            break;
        }
    }
    return true;
}

// "-a, --start_address=<hexadecimal number>"
std::string synopsis(const BEXE_OPTION_DEFINITION* o)
{
    std::string s = o->short_name ? std::string("-") + o->short_name + ", " : std::string("    ");
    s += "--";
    s += o->long_name;
    const char* label = o->argument_label && *o->argument_label ? o->argument_label : "value";
    if (o->argument_kind == BEXE_ARG_REQUIRED) s += std::string("=<") + label + ">";
    if (o->argument_kind == BEXE_ARG_OPTIONAL) s += std::string("[=<") + label + ">]";
    return s;
}

// ---- Help files -------------------------------------------------------------

// Bounds of the help-file reader: what a shipped help file can need.
constexpr size_t k_max_help_bytes = 1 << 20;
constexpr size_t k_max_help_line = 1000;
constexpr size_t k_max_help_id = 100;
constexpr std::string_view k_values_prefix = "Values:";

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// "[HELP_ID]": the identifier, else empty.
std::string_view entry_header(std::string_view line)
{
    line = trimmed(line);
    if (line.size() < 3 || line.front() != '[' || line.back() != ']') return {};
    const std::string_view id = line.substr(1, line.size() - 2);
    if (id.size() > k_max_help_id) return {};
    for (char c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return {};
    return id;
}

std::vector<std::string> value_items(std::string_view list)
{
    std::vector<std::string> items;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view item = trimmed(list.substr(0, comma));
        if (!item.empty()) items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return items;
}

// The help entries of every option, one read per help file.
class HELP_FILES {
public:
    const BEXE_HELP_ENTRY* entry(const BEXE_OPTION_DEFINITION* o)
    {
        if (!o->help_id || !o->help_file) return nullptr;
        auto file = m_files.find(o->help_file);
        if (file == m_files.end()) file = m_files.emplace(o->help_file, bexe_read_help_file(o->help_file)).first;
        const auto found = file->second.find(o->help_id);
        return found == file->second.end() ? nullptr : &found->second;
    }

private:
    std::map<std::string, BEXE_HELP_FILE> m_files;
};

// The one-line summary of an option: its help entry's, else the label of a
// switch's record (a switch shows no label otherwise).
std::string summary_of(HELP_FILES& help, const BEXE_OPTION_DEFINITION* o)
{
    if (const BEXE_HELP_ENTRY* entry = help.entry(o)) return entry->summary;
    if (o->argument_kind == BEXE_ARG_NONE && o->argument_label) return o->argument_label;
    return std::string();
}

// "  <name>   <summary>", the summaries in one column where the names allow.
std::string listing_line(const std::string& name, const std::string& summary)
{
    constexpr size_t k_column = 34;
    std::string line = "  " + name;
    if (!summary.empty()) line += std::string(name.size() < k_column ? k_column - name.size() : 1, ' ') + " " + summary;
    return line + "\n";
}

}  // namespace

BEXE_FRAMEWORK::~BEXE_FRAMEWORK() = default;

void BEXE_FRAMEWORK::set_tcl_mode(bool on)
{
    MSG_ASSERT(!on, k_module, k_source);
}

void BEXE_FRAMEWORK::set_grunt_mode(bool on)
{
    MSG_ASSERT(!on, k_module, k_source);
}

const BEXE_OPTION_DEFINITION* bexe_get_common_options()
{
    return k_common_options;
}

std::string bexe_help_text(BEXE_FRAMEWORK* framework, const BEXE_OPTION_DEFINITION* const* tables)
{
    std::string text = std::string(framework->get_app_name()) + "\n\nUsage:\n";
    if (const char* const* usages = framework->get_usages())
        for (; *usages; ++usages) text += std::string("  ") + framework->get_exe_name() + " " + *usages + "\n";
    text += "\nOptions:\n";
    std::string topics;
    HELP_FILES help;
    const std::vector<const BEXE_OPTION_DEFINITION*> options = all_options(tables);
    for (const BEXE_OPTION_DEFINITION* o : options) {
        // A name hidden by an earlier table is not listed twice.
        if (o->hidden || find_long(options, o->long_name) != o) continue;
        if (o->argument_kind == BEXE_ARG_HELP_TOPIC)
            topics += listing_line(o->long_name, summary_of(help, o));
        else
            text += listing_line(synopsis(o), summary_of(help, o));
    }
    if (!topics.empty()) text += "\nHelp topics (--help=<topic>):\n" + topics;
    text += "\nUse --help=<option> (long name or letter) to read the whole entry of an option.\n";
    return text;
}

std::string bexe_help_topic_text(BEXE_FRAMEWORK* framework, const BEXE_OPTION_DEFINITION* const* tables,
                                 const std::string& topic)
{
    const std::vector<const BEXE_OPTION_DEFINITION*> options = all_options(tables);
    const BEXE_OPTION_DEFINITION* o = find_long(options, topic);
    if (!o && topic.size() == 1) o = find_short(options, topic[0]);
    // Hidden options are only left out of the list: messages send users to
    // the entries of some of them.
    if (!o) return std::string();
    std::string text = std::string(framework->get_exe_name()) + " ";
    text += o->argument_kind == BEXE_ARG_HELP_TOPIC ? std::string("help topic ") + o->long_name : synopsis(o);
    text += "\n";
    HELP_FILES help;
    const BEXE_HELP_ENTRY* entry = help.entry(o);
    const std::string summary = summary_of(help, o);
    if (!summary.empty()) text += "  " + summary + "\n";
    if (entry && !entry->body.empty()) text += "\n" + entry->body;
    return text;
}

BEXE_HELP_FILE bexe_parse_help_text(std::string_view text)
{
    // The format of a help file, one entry per help identifier:
    //
    //   # a comment line (only outside the text of an entry's body)
    //   [HELP_ID]
    //   The one-line summary that the option list shows.
    //   The body: any number of lines, printed as they stand by
    //   --help=<topic>: what the option does, its values, an example.
    //   Values: FIRST, SECOND, THIRD
    //
    // An entry runs from its "[HELP_ID]" line (letters, digits and '_') to
    // the next one. Blank lines before the summary are skipped, blank lines
    // at the end of the body dropped. A body line that starts with "Values:"
    // lists the legal values of the option, separated by commas; it is shown
    // as part of the body. Lines starting with '#' before an entry's summary
    // are comments. A later entry of the same identifier is ignored.
    BEXE_HELP_FILE entries;
    if (text.size() > k_max_help_bytes) text = text.substr(0, k_max_help_bytes);
    BEXE_HELP_ENTRY* entry = nullptr;
    BEXE_HELP_ENTRY ignored;
    const auto finish = [&] {
        if (!entry) return;
        while (entry->body.size() >= 2 && entry->body.ends_with("\n\n")) entry->body.pop_back();
        if (entry->body == "\n") entry->body.clear();
    };
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > k_max_help_line) line = line.substr(0, k_max_help_line);

        if (const std::string_view id = entry_header(line); !id.empty()) {
            finish();
            const auto [it, added] = entries.try_emplace(std::string(id));
            ignored = BEXE_HELP_ENTRY();
            entry = added ? &it->second : &ignored;
            continue;
        }
        if (!entry) continue;  // text before the first entry: comments
        if (entry->summary.empty()) {
            const std::string_view t = trimmed(line);
            if (t.empty() || t.front() == '#') continue;
            entry->summary = t;
            continue;
        }
        if (entry->body.empty() && trimmed(line).empty()) continue;
        if (trimmed(line).starts_with(k_values_prefix))
            entry->values = value_items(trimmed(line).substr(k_values_prefix.size()));
        entry->body.append(line).push_back('\n');
    }
    finish();
    return entries;
}

std::string bexe_help_file_path(const std::string& file_name)
{
    GEN_DATA_FOLDER lookup;
    lookup.variable = "BRENMOR_HELP_DIR";
    lookup.setting = "help_path";
    lookup.installed = "help";
    lookup.installed_marker = file_name;
    lookup.nearby = {{"help", file_name}};
    lookup.fallback = "help";
    return gen_find_data_folder(lookup) + "/" + file_name;
}

BEXE_HELP_FILE bexe_read_help_file(const std::string& file_name)
{
    // Only a plain name: a table names a file of the help folder.
    if (file_name.empty() || file_name.find('/') != std::string::npos) return {};
    // Read whatever its size (only the first 1 MiB is taken), but never a
    // FIFO or device put in the help folder.
    std::ifstream in;
    if (!fio_open_input(in, bexe_help_file_path(file_name), UINT64_MAX)) return {};
    std::string text(k_max_help_bytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return bexe_parse_help_text(text);
}

namespace {

// A stop signal reaches the watcher thread through a pipe: the handler
// only writes the signal's number.
int g_stop_pipe[2] = {-1, -1};
volatile sig_atomic_t g_stopping = 0;
std::atomic<int> g_user_stop{0};
// A program that winds its work down itself on the first signal.
std::atomic<void (*)(int)> g_stop_request{nullptr};

extern "C" void on_stop_signal(int signal_number)
{
    // At most two signals reach the watcher: a stop request and the end.
    if (g_stopping >= 2) return;
    g_stopping = g_stopping + 1;
    const int saved = errno;
    const char byte = static_cast<char>(signal_number);
    (void)!::write(g_stop_pipe[1], &byte, 1);
    errno = saved;
}

const char* signal_name(int signal_number)
{
    return signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "a signal";
}

}  // namespace

void bexe_watch_stop_signals(const char* program_name)
{
    static std::once_flag once;
    std::call_once(once, [program_name] {
        if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;
        const std::string name = program_name ? program_name : "The program";
        bool watched = false;
        for (int signal_number : {SIGINT, SIGTERM}) {
            struct sigaction current {};
            if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = on_stop_signal;
            sigemptyset(&action.sa_mask);
            watched = ::sigaction(signal_number, &action, nullptr) == 0 || watched;
        }
        if (!watched) return;
        std::thread([name] {
            char byte = 0;
            bool requested = false;
            for (;;) {
                const ssize_t n = ::read(g_stop_pipe[0], &byte, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                // The first signal asks a program that stops itself to do
                // so; a second one (or any, without such a program) ends
                // the process here.
                void (*request)(int) = g_stop_request.load();
                if (request == nullptr || requested) break;
                requested = true;
                request(static_cast<unsigned char>(byte));
            }
            const int signal_number = static_cast<unsigned char>(byte);
            fio_remove_pending_temps_for_exit();
            post_error(EBEXE_STOPPED, name, signal_name(signal_number));
            std::fflush(nullptr);
            std::_Exit(128 + signal_number);
        }).detach();
    });
}

void bexe_request_stop_with(void (*request)(int signal_number))
{
    g_stop_request = request;
}

void bexe_note_user_stop(int signal_number)
{
    g_user_stop = signal_number;
}

int bexe_standard_main(BEXE_FRAMEWORK* framework, const BEXE_OPTION_DEFINITION* const* tables, int argc, char** argv)
{
    MSG_ASSERT(framework != nullptr, k_module, k_source);
    if (argc < 2) {
        post_error(EBEXE_NO_ARGUMENTS);
        return BEXE_EXIT_USAGE;
    }
    bexe_watch_stop_signals(framework->get_exe_name());
    g_user_stop = 0;
    const std::vector<const BEXE_OPTION_DEFINITION*> options = all_options(tables);
    PARSED parsed;
    if (!parse(options, argc, argv, parsed)) return BEXE_EXIT_USAGE;

    if (parsed.help) {
        if (parsed.help_topic.empty()) {
            std::fputs(bexe_help_text(framework, tables).c_str(), stdout);
            return BEXE_EXIT_SUCCESS;
        }
        const std::string text = bexe_help_topic_text(framework, tables, parsed.help_topic);
        if (text.empty()) {
            post_error(EBEXE_UNKNOWN_HELP_TOPIC, parsed.help_topic);
            return BEXE_EXIT_USAGE;
        }
        std::fputs(text.c_str(), stdout);
        return BEXE_EXIT_SUCCESS;
    }
    if (parsed.version) {
        std::printf("%s %s\n", framework->get_exe_name(), ver_get_full_version().c_str());
        return BEXE_EXIT_SUCCESS;
    }

    // Mended: a settings file that could not be read (a FIFO, a device, a
    // huge file) was skipped and the run went on without its settings.
    if (const std::string unreadable = cfg_settings_error(); !unreadable.empty()) {
        post_error(EBEXE_SETTINGS_UNREADABLE, unreadable);
        return BEXE_EXIT_FAILURE;
    }
    // Options first, in command-line order, so that the file arguments are
    // classified with every mode switch already set.
    const unsigned errors_before = msg_posted_error_count();
    const auto never_silent = [&]() {
        if (msg_posted_error_count() == errors_before) post_error(EBEXE_RUN_FAILED, framework->get_exe_name());
    };
    // A refusal is the command line's unless the program says it came from
    // outside it; either way it is never silent.
    const auto refused = [&]() {
        never_silent();
        return framework->refusal_is_run_failure() ? BEXE_EXIT_FAILURE : BEXE_EXIT_USAGE;
    };
    for (const ITEM& item : parsed.options) {
        if (!item.option->handler) continue;
        if (!item.option->handler(item.option, item.value.c_str())) return refused();
    }
    for (const std::string& file : parsed.files)
        if (!framework->process_file_argument(file.c_str())) return refused();
    if (!framework->post_check_arguments()) return refused();

    bool ok = framework->create_facade() && framework->initialize_databases();
    if (ok) {
        framework->initialize_feedline();
        ok = framework->execute();
        ok = framework->write_databases(ok);
        ok = framework->write_reports(ok, framework->get_exe_name());
        framework->cleanup_feedline();
    }
    ok = framework->release_databases() && ok;
    if (ok) return BEXE_EXIT_SUCCESS;
    // A user stop was reported by the program ("Operation canceled").
    if (const int stop = g_user_stop.exchange(0); stop != 0) return 128 + stop;
    // Mended: a run that failed without a message ended silently with 1.
    never_silent();
    // Mended: an option found missing or illegal only when the run started
    // ended with 1, as if the run had failed; it is the command line's.
    return framework->failure_is_command_line() ? BEXE_EXIT_USAGE : BEXE_EXIT_FAILURE;
}

void bexe_post_message(BEXE_MSG id, std::initializer_list<std::string_view> args)
{
    std::unique_ptr<MSG_POST> msg;
    switch (msg_kind(id)) {
        case MSG_KIND::INFO:
            msg = std::make_unique<MSG_I>();
            break;
        case MSG_KIND::WARNING:
            msg = std::make_unique<MSG_W>();
            break;
        default:
            msg = std::make_unique<MSG_E>();
            break;
    }
    std::vector<std::string> texts(args.begin(), args.end());
    switch (texts.size()) {
        case 0:
            msg->fill_args(msg_format(id));
            break;
        case 1:
            msg->fill_args(msg_format(id), texts[0]);
            break;
        default:
            msg->fill_args(msg_format(id), texts[0], texts[1]);
            break;
    }
    msg->set_id(id);
    msg->post();
}

void bexe_post_log_line(std::string_view line)
{
    static constexpr struct {
        std::string_view prefix;
        BEXE_MSG id;
    } k_prefixes[] = {
        {"Error: ", BEXE_MSG_LOG_ERROR},
        {"Warning: ", BEXE_MSG_LOG_WARNING},
        {"Info: ", BEXE_MSG_LOG_LINE},
    };
    for (const auto& p : k_prefixes)
        if (line.substr(0, p.prefix.size()) == p.prefix) return bexe_post_message(p.id, {line.substr(p.prefix.size())});
    bexe_post_message(BEXE_MSG_LOG_LINE, {line});
}
