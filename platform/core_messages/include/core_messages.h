// Messages: errors, warnings, information and prompts posted by every module.
//
// A message is built from one format text that holds the message, a slash and
// the id name ("Can't open file %1!s!/EPGMIO_CANT_OPEN_FILE"), and numbered
// placeholders "%<n>!<printf conversion>!" ("%1!s!", "%2!d!", "%1!08X!"). Arguments
// are strings or integers of any width; a placeholder may repeat and the
// numbers need not come in order.
//
// Posted messages go to the installed sink; the default sink writes one line
// per message, "<Kind> (<id>): <text>", errors and warnings to standard error,
// information to standard output. Prompts read their answer from standard
// input when it is a terminal; otherwise a yes/no prompt answers no and a
// one-answer prompt answers OK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

enum MSG_POST_TYPE { MSG_POST_TYPE_ERROR = 0, MSG_POST_TYPE_INFO = 1, MSG_POST_TYPE_WARNING = 2 };

enum class MSG_KIND { ERROR, WARNING, INFO, PROMPT, YES_NO };

// The word a console line starts with for a message of this kind ("Error", ...).
const char* msg_kind_label(MSG_KIND kind);

// Answers of prompt().
constexpr int MSG_ANSWER_OK = 1;
constexpr int MSG_ANSWER_YES = 6;
constexpr int MSG_ANSWER_NO = 7;

class MSG_REPORT;  // Report objects are not used here; always passed as null.

// One argument of a message, kept with its width and signedness.
struct MSG_ARG {
    bool is_string = false;
    std::string text;
    uint64_t bits = 0;
    bool is_signed = false;
    int bytes = 4;

    static MSG_ARG from(const char* s)
    {
        MSG_ARG a;
        a.is_string = true;
        a.text = s ? s : "(null)";
        return a;
    }
    static MSG_ARG from(const std::string& s)
    {
        MSG_ARG a;
        a.is_string = true;
        a.text = s;
        return a;
    }
    static MSG_ARG from(std::string_view s)
    {
        MSG_ARG a;
        a.is_string = true;
        a.text = std::string(s);
        return a;
    }
    template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    static MSG_ARG from(T v)
    {
        MSG_ARG a;
        if constexpr (std::is_enum_v<T>) {
            using U = std::underlying_type_t<T>;
            return from(static_cast<U>(v));
        } else if constexpr (std::is_same_v<T, bool>) {
            a.bits = v ? 1 : 0;
        } else {
            a.is_signed = std::is_signed_v<T>;
            a.bytes = static_cast<int>(sizeof(T));
            a.bits = static_cast<uint64_t>(static_cast<std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(v));
        }
        return a;
    }
};

// Formats a message text: replaces the placeholders and leaves every other
// character (also a '%' not followed by "<n>!") as it stands. A placeholder
// whose argument is missing stays as written.
std::string msg_format_text(const std::string& format, const std::vector<MSG_ARG>& args);

class MSG_BASE {
public:
    virtual ~MSG_BASE();
    MSG_BASE(const MSG_BASE&) = delete;
    MSG_BASE& operator=(const MSG_BASE&) = delete;

    template <class... A>
    void fill_args(const char* text, A&&... args)
    {
        std::vector<MSG_ARG> list;
        list.reserve(sizeof...(A));
        (list.push_back(MSG_ARG::from(args)), ...);
        set_format(text ? text : "", std::move(list));
    }

    void set_id(unsigned id) { m_id = id; }
    unsigned get_id() const { return m_id; }
    void set_severity_level(int level) { m_severity = level; }
    int get_severity_level() const { return m_severity; }

    // The format text as given (message, slash, id name).
    const std::string& get_format() const { return m_format; }
    const std::vector<MSG_ARG>& get_args() const { return m_args; }
    // The message text with its arguments, without the "/IDNAME" suffix.
    std::string get_text() const;
    // The id name after the last slash ("" when the text has none).
    std::string get_id_name() const;

    virtual MSG_KIND get_kind() const = 0;
    virtual bool is_null() const { return false; }

protected:
    explicit MSG_BASE(MSG_REPORT* report) : m_report(report) {}

private:
    void set_format(std::string format, std::vector<MSG_ARG> args);

    MSG_REPORT* m_report = nullptr;
    std::string m_format;
    std::vector<MSG_ARG> m_args;
    unsigned m_id = 0;
    int m_severity = 0;
};

class MSG_POST : public MSG_BASE {
public:
    // Shows or logs the message; always returns to the caller.
    virtual void post();

protected:
    using MSG_BASE::MSG_BASE;
};

class MSG_E : public MSG_POST {
public:
    explicit MSG_E(MSG_REPORT* report = nullptr) : MSG_POST(report) {}
    MSG_KIND get_kind() const override { return MSG_KIND::ERROR; }
};

class MSG_W : public MSG_POST {
public:
    explicit MSG_W(MSG_REPORT* report = nullptr) : MSG_POST(report) {}
    MSG_KIND get_kind() const override { return MSG_KIND::WARNING; }
};

class MSG_I : public MSG_POST {
public:
    explicit MSG_I(MSG_REPORT* report = nullptr) : MSG_POST(report) {}
    MSG_KIND get_kind() const override { return MSG_KIND::INFO; }
};

// Null messages: posting them does nothing.
class MSG_W_NULL : public MSG_W {
public:
    explicit MSG_W_NULL(MSG_REPORT* report = nullptr) : MSG_W(report) {}
    void post() override {}
    bool is_null() const override { return true; }
};

class MSG_I_NULL : public MSG_I {
public:
    explicit MSG_I_NULL(MSG_REPORT* report = nullptr) : MSG_I(report) {}
    void post() override {}
    bool is_null() const override { return true; }
};

class MSG_PROMPT : public MSG_BASE {
public:
    // Asks the question and returns the answer.
    virtual int prompt(MSG_REPORT* report = nullptr);

protected:
    using MSG_BASE::MSG_BASE;
    virtual int default_answer() const = 0;
};

// A prompt with one answer (OK).
class MSG_O : public MSG_PROMPT {
public:
    explicit MSG_O(MSG_REPORT* report = nullptr) : MSG_PROMPT(report) {}
    MSG_KIND get_kind() const override { return MSG_KIND::PROMPT; }

protected:
    int default_answer() const override { return MSG_ANSWER_OK; }
};

// A yes/no prompt: MSG_ANSWER_YES (6) or MSG_ANSWER_NO (7).
class MSG_YN : public MSG_PROMPT {
public:
    explicit MSG_YN(MSG_REPORT* report = nullptr) : MSG_PROMPT(report) {}
    MSG_KIND get_kind() const override { return MSG_KIND::YES_NO; }

protected:
    int default_answer() const override { return MSG_ANSWER_NO; }
};

// Receives every posted and prompted message. Install one to capture or
// redirect messages (the Tcl package, the windows and the tests do).
class MSG_SINK {
public:
    virtual ~MSG_SINK() = default;
    virtual void on_post(const MSG_BASE& msg) = 0;
    virtual int on_prompt(const MSG_BASE& msg, int default_answer) = 0;
};

// Installs a sink (null restores the console); returns the previous one.
MSG_SINK* msg_set_sink(MSG_SINK* sink);
MSG_SINK* msg_get_sink();

// Which warning and information ids are suppressed. The default index takes
// its list from the setting "msg_suppress_ids" (ids separated by commas or
// spaces) when first used.
class MSG_INDEX {
public:
    static MSG_INDEX* get_default_index();
    bool is_suppressed(unsigned id) const;
    void suppress(unsigned id, bool on = true);

private:
    MSG_INDEX() = default;
    std::vector<unsigned> m_suppressed;
};

// Registers a module's message ids with their post types at load time.
class MSG_ID_REGISTRAR {
public:
    MSG_ID_REGISTRAR(const unsigned* ids, const MSG_POST_TYPE* types, size_t count);
    MSG_ID_REGISTRAR(const MSG_ID_REGISTRAR&) = delete;
    MSG_ID_REGISTRAR& operator=(const MSG_ID_REGISTRAR&) = delete;
};

// Whether an id was registered, and with which post type.
bool msg_is_id_registered(unsigned id, MSG_POST_TYPE* type_out = nullptr);

// A broken invariant. report() never returns: it prints the condition, the
// module, the source file and line, and ends the process with exit code 3.
// A hook (tests install one) may throw instead.
struct MSG_INTERNAL_ERROR {
    [[noreturn]] static void report(const char* condition, const char* module, const char* source_file, int line);

    using HOOK = void (*)(const char* condition, const char* module, const char* source_file, int line);
    // Installs a hook run before the process ends; returns the previous one.
    static HOOK set_hook(HOOK hook);
};

// An internal error when cond is false. source is the source tag, a literal
// such as "platform/persist_db/persist_db" (never __FILE__: reports name no
// path of the build machine).
#define MSG_ASSERT(cond, module, source)                                              \
    do {                                                                              \
        if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, (module), (source), __LINE__); \
    } while (0)

// The local debug channel: printf-style lines written to standard error when
// the setting "msg_local_debug" (or the environment variable
// BRENMOR_DEBUG) holds a level at least as high as the line's level.
void msg_local_vdebug(const char* module, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool msg_local_debug_enabled(int level);

// The console program wrapper: runs the callback and returns its exit code.
// An escaping exception is reported as an internal error.
int msg_exe_main(int argc, char** argv, int (*callback)(int, char**));
void msg_set_stack_size(int size);
