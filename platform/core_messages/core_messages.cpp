/*
 * Builds the text of numbered messages and delivers them to an installed sink or, without one, to
 * the console. A message keeps its format and arguments apart, and the text is put together on
 * request. Posts and prompts first update the error count, then choose the sink or the console;
 * the console routines share one mutex so that lines do not mix. Message ids and suppressed ids
 * are kept in separate lists, and an internal error ends the process.
 */
#include "core_messages.h"
#include "core_messages_console.h"
#include "core_messages_count.h"

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_settings.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <utility>
#include <vector>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// printf of one value with a built format, at any length; fallback when the
// format cannot be applied (a width past INT_MAX, for one).
template <class T>
std::string printf_text(const std::string& format, T value, const std::string& fallback)
{
    // The first call only measures the result; a negative return means that the format could not
    // be applied.
    int n = std::snprintf(nullptr, 0, format.c_str(), value);
    if (n < 0) return fallback;
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), value);
    out.resize(std::strlen(out.c_str()));  // C text: a %c of 0 ends it
    return out;
}

// The most of one text argument a message quotes.
constexpr std::size_t MAX_ARGUMENT_BYTES = 4096;

// Formats one argument with a printf conversion such as "s", "d", "08X".
// Mended: text arguments came from outside whole (a 1 MB token gave a 1 MB
// message, escape sequences reached the terminal); each is quoted as a
// bounded excerpt with its control characters escaped.
std::string format_one(const std::string& conversion, const MSG_ARG& raw)
{
    MSG_ARG arg = raw;
    if (arg.is_string) arg.text = fio_quote_excerpt(raw.text, MAX_ARGUMENT_BYTES, true);
    // Covers an empty conversion such as "%1!!", and must come first because back() needs at least
    // one character.
    if (conversion.empty()) return arg.is_string ? arg.text : std::to_string(arg.bits);
    char conv = conversion.back();
    std::string flags = conversion.substr(0, conversion.size() - 1);
    // Keep only printf flags and width/precision digits; drop length modifiers.
    flags.erase(std::remove_if(flags.begin(), flags.end(),
                               [](char c) {
                                   // Dropping "*" matters as much as dropping length modifiers: it
                                   // would make snprintf read a width argument that printf_text
                                   // does not pass.
                                   return !(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' ||
                                            c == ' ' || c == '#' || c == '.');
                               }),
                flags.end());
    // Text is printed with "s" whatever letter the format asks for, so a text pointer is never
    // read as a number.
    if (arg.is_string) return printf_text("%" + flags + "s", arg.text.c_str(), arg.text);
    // Limits the bits to the argument's own size, so a 4-byte -1 held sign-extended prints as
    // ffffffff with "x". Eight bytes are handled apart because shifting a 64-bit value by 64 is
    // undefined.
    uint64_t mask = arg.bytes >= 8 ? ~0ULL : ((1ULL << (8 * arg.bytes)) - 1);
    switch (conv) {
        case 'x':
        case 'X':
        case 'o':
            return printf_text("%" + flags +
                                   (conv == 'x'   ? PRIx64
                                    : conv == 'X' ? PRIX64
                                                  : PRIo64),
                               arg.bits & mask, "");
        case 'c':
            return printf_text("%" + flags + "c", static_cast<int>(arg.bits & 0xFF), "");
        case 'u':
            return printf_text("%" + flags + PRIu64, arg.bits & mask, "");
        default:  // 'd', 'i', 's' and anything else: decimal with the argument's sign
            // Width and precision written for text are dropped for a number, where ".3" would add
            // leading zeros instead of cutting.
            if (conv == 's') flags.clear();
            if (arg.is_signed) return printf_text("%" + flags + PRId64, static_cast<int64_t>(arg.bits), "");
            return printf_text("%" + flags + PRIu64, arg.bits & mask, "");
    }
}

// Gives lines such as "Error (12): text".
std::string console_line(const MSG_BASE& msg)
{
    std::string line = msg_kind_label(msg.get_kind());
    line += " (" + std::to_string(msg.get_id()) + "): " + msg.get_text();
    return line;
}

// Atomic so that a sink or hook can be exchanged while other threads post. Only the pointer is
// protected; nothing here deletes the sink.
std::atomic<MSG_SINK*> g_sink{nullptr};
std::atomic<unsigned> g_error_count{0};
std::atomic<MSG_INTERNAL_ERROR::HOOK> g_internal_error_hook{nullptr};

// Every registration in load order (a later one of an id wins): a flat list,
// where a tree of a few hundred ids built at every program's load cost a
// page fault per few dozen of them.
struct REGISTRY {
    std::mutex lock;
    std::vector<std::pair<unsigned, MSG_POST_TYPE>> ids;
};

REGISTRY& registry()
{
    // Built on first use, so registrars that run before main can add to it in any order.
    static REGISTRY r;
    return r;
}

std::mutex& console_lock()
{
    static std::mutex m;
    return m;
}

}  // namespace

const char* msg_kind_label(MSG_KIND kind)
{
    switch (kind) {
        case MSG_KIND::ERROR:
            return "Error";
        case MSG_KIND::WARNING:
            return "Warning";
        case MSG_KIND::INFO:
            return "Info";
        case MSG_KIND::PROMPT:
            // Mended: a one-answer prompt is a refusal acknowledged with OK; it
            // read "Prompt (...)" on the console and hid the error.
            return "Error";
        case MSG_KIND::YES_NO:
            return "Question";
    }
    // Reached only for a value outside the listed kinds.
    return "Message";
}

// Replaces each "%N!conversion!" by argument N, counted from 1, so arguments may be used out of
// order or repeatedly: "%2!d! of %1!d!" with 8 and 3 gives "3 of 8". Anything that does not fit
// the pattern, such as "100%" or a number without an argument, is copied as it stands. Inserted
// text is not scanned again, so a "%1!s!" inside an argument stays literal.
std::string msg_format_text(const std::string& format, const std::vector<MSG_ARG>& args)
{
    std::string out;
    out.reserve(format.size() + 32);
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c == '%' && i + 1 < format.size() && std::isdigit(static_cast<unsigned char>(format[i + 1]))) {
            size_t j = i + 1;
            unsigned n = 0;
            // The limit on n ends the loop at 9999 at most, so a long row of digits cannot
            // overflow it.
            while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && n < 1000) {
                n = n * 10 + static_cast<unsigned>(format[j] - '0');
                ++j;
            }
            if (j < format.size() && format[j] == '!') {
                size_t close = format.find('!', j + 1);
                if (close != std::string::npos && n >= 1 && n <= args.size()) {
                    out += format_one(format.substr(j + 1, close - j - 1), args[n - 1]);
                    i = close + 1;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

MSG_BASE::~MSG_BASE() = default;

void MSG_BASE::set_format(std::string format, std::vector<MSG_ARG> args)
{
    m_format = std::move(format);
    m_args = std::move(args);
}

std::string MSG_BASE::get_text() const
{
    // The format is the message text, a slash and the id name. Splitting at the last slash lets
    // the text contain slashes itself, and splitting before the arguments go in keeps slashes in a
    // quoted path from counting.
    size_t slash = m_format.rfind('/');
    std::string body = slash == std::string::npos ? m_format : m_format.substr(0, slash);
    return msg_format_text(body, m_args);
}

std::string MSG_BASE::get_id_name() const
{
    size_t slash = m_format.rfind('/');
    return slash == std::string::npos ? std::string() : m_format.substr(slash + 1);
}

void msg_post_to_console(const MSG_BASE& msg)
{
    std::lock_guard<std::mutex> g(console_lock());
    std::string line = console_line(msg) + "\n";
    FILE* out = msg.get_kind() == MSG_KIND::INFO ? stdout : stderr;
    // Flushing stdout first keeps earlier information lines ahead of this one when both streams go
    // to the same place.
    if (out == stderr) std::fflush(stdout);
    std::fputs(line.c_str(), out);
    std::fflush(out);
}

unsigned msg_posted_error_count()
{
    return g_error_count.load();
}

void MSG_POST::post()
{
    // Counted before delivery, so the total does not depend on what a sink does with the message.
    if (get_kind() == MSG_KIND::ERROR) ++g_error_count;
    if (MSG_SINK* sink = g_sink.load()) {
        sink->on_post(*this);
        return;
    }
    msg_post_to_console(*this);
}

// A PROMPT counts as an error, a YES_NO question does not. The default answer goes to the sink or
// console as the fallback.
int MSG_PROMPT::prompt(MSG_REPORT*)
{
    int fallback = default_answer();
    if (get_kind() == MSG_KIND::PROMPT) ++g_error_count;
    if (MSG_SINK* sink = g_sink.load()) return sink->on_prompt(*this, fallback);
    return msg_prompt_on_console(*this, fallback);
}

int msg_prompt_on_console(const MSG_BASE& msg, int fallback)
{
    // The mutex stays held while waiting for the answer, so console messages of other threads wait
    // too.
    std::lock_guard<std::mutex> g(console_lock());
    std::fflush(stdout);
    std::string line = console_line(msg);
    bool yes_no = msg.get_kind() == MSG_KIND::YES_NO;
    // With no terminal on standard input the message is printed but no answer is awaited, so
    // unattended runs do not stop here.
    if (!::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        return fallback;
    }
    std::fprintf(stderr, "%s%s", line.c_str(), yes_no ? " [y/N] " : " [press Enter] ");
    std::fflush(stderr);
    char answer[64] = {};
    // End of input gives the fallback. For a question, an empty line or any answer not starting
    // with "y" or "Y" means no.
    if (!std::fgets(answer, sizeof answer, stdin)) return fallback;
    if (!yes_no) return MSG_ANSWER_OK;
    return (answer[0] == 'y' || answer[0] == 'Y') ? MSG_ANSWER_YES : MSG_ANSWER_NO;
}

// Returns the previous sink so that a caller can put it back; a null sink restores console output.
MSG_SINK* msg_set_sink(MSG_SINK* sink)
{
    return g_sink.exchange(sink);
}

MSG_SINK* msg_get_sink()
{
    return g_sink.load();
}

MSG_INDEX* MSG_INDEX::get_default_index()
{
    // The setting is read once, on the first call; later changes to it do not reach this index.
    static MSG_INDEX* index = [] {
        auto* idx = new MSG_INDEX();
        std::string list = cfg_get_value("msg_suppress_ids");
        for (char& c : list)
            if (c == ',' || c == ';') c = ' ';
        size_t pos = 0;
        while (pos < list.size()) {
            size_t end = list.find(' ', pos);
            if (end == std::string::npos) end = list.size();
            int id = 0;
            // Neighbouring separators leave empty pieces, which are skipped: "12, 15" becomes
            // "12", an empty piece and "15". Pieces that do not parse as numbers are ignored.
            if (end > pos && cfg_parse_int(list.substr(pos, end - pos), id)) idx->suppress(static_cast<unsigned>(id));
            pos = end + 1;
        }
        return idx;
    }();
    return index;
}

bool MSG_INDEX::is_suppressed(unsigned id) const
{
    return std::find(m_suppressed.begin(), m_suppressed.end(), id) != m_suppressed.end();
}

void MSG_INDEX::suppress(unsigned id, bool on)
{
    auto it = std::find(m_suppressed.begin(), m_suppressed.end(), id);
    // An id is added only when absent, so erasing one entry is enough to lift its suppression.
    if (on && it == m_suppressed.end()) m_suppressed.push_back(id);
    if (!on && it != m_suppressed.end()) m_suppressed.erase(it);
}

// The two arrays run in parallel and must each hold count entries.
MSG_ID_REGISTRAR::MSG_ID_REGISTRAR(const unsigned* ids, const MSG_POST_TYPE* types, size_t count)
{
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (size_t i = 0; i < count; ++i) r.ids.emplace_back(ids[i], types[i]);
}

bool msg_is_id_registered(unsigned id, MSG_POST_TYPE* type_out)
{
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    // Searching from the back finds the latest registration of an id first.
    const auto it = std::find_if(r.ids.rbegin(), r.ids.rend(),
                                 [id](const std::pair<unsigned, MSG_POST_TYPE>& e) { return e.first == id; });
    if (it == r.ids.rend()) return false;
    if (type_out) *type_out = it->second;
    return true;
}

MSG_INTERNAL_ERROR::HOOK MSG_INTERNAL_ERROR::set_hook(HOOK hook)
{
    return g_internal_error_hook.exchange(hook);
}

// Does not return. The hook runs first, while the process is still whole. _Exit skips destructors
// and exit handlers and need not flush streams, so temporary files are removed and both streams
// flushed by hand before it.
void MSG_INTERNAL_ERROR::report(const char* condition, const char* module, const char* source_file, int line)
{
    if (HOOK hook = g_internal_error_hook.load()) hook(condition, module, source_file, line);
    // Mended: a run ended by an internal error left its partial outputs.
    fio_remove_pending_temps();
    std::fflush(stdout);
    std::fprintf(stderr, "Internal Error: Sub-system: %s, File: %s, Line: %d\n%s\n", module ? module : "?",
                 source_file ? source_file : "?", line, condition ? condition : "?");
    std::fflush(stderr);
    std::_Exit(3);
}

bool msg_local_debug_enabled(int level)
{
    int enabled = 0;
    // A non-empty environment value takes precedence over the setting, even when it does not
    // parse; it then counts as 0 and turns debugging off. With 2 enabled, levels up to 2 are
    // printed.
    if (const char* env = std::getenv("BRENMOR_DEBUG"); env && *env) {
        if (!cfg_parse_int(env, enabled)) enabled = 0;
    } else {
        enabled = cfg_get_int_value("msg_local_debug", 0);
    }
    return enabled > 0 && level <= enabled;
}

void msg_local_vdebug(const char* module, int level, const char* format, ...)
{
    if (!format || !msg_local_debug_enabled(level)) return;
    va_list ap;
    va_start(ap, format);
    // Longer text is cut to 1023 characters. The newline is added below only when the text does
    // not already end in one.
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(console_lock());
    std::fprintf(stderr, "[%s:%d] %s%s", module ? module : "?", level, buf,
                 (std::strlen(buf) > 0 && buf[std::strlen(buf) - 1] == '\n') ? "" : "\n");
    std::fflush(stderr);
}

int msg_exe_main(int argc, char** argv, int (*callback)(int, char**))
{
    if (!callback) return 1;
    // Exceptions that escape the program become internal errors. The handlers need no return value
    // because report ends the process.
    try {
        return callback(argc, argv);
    } catch (const std::exception& e) {
        MSG_INTERNAL_ERROR::report(e.what(), "MSG", "platform/core_messages/core_messages", __LINE__);
    } catch (...) {
        MSG_INTERNAL_ERROR::report("unknown exception", "MSG", "platform/core_messages/core_messages", __LINE__);
    }
}

void msg_set_stack_size(int)
{
    // Messages are not stacked here; kept for the programs' start-up sequence.
}
