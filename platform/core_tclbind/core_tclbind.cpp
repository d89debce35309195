// The binding of the suite's Tcl packages to a Tcl 8.6 interpreter.
#include "core_tclbind.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

// The package described between ptcl_begin_package_setup and ptcl_end_package_setup. Registering
// and unregistering do nothing unless active is set.
struct PACKAGE_SETUP {
    std::string package;
    std::string version;
    bool unloading = false;
    bool active = false;
};

// State shared by all functions below, guarded by lock. The mutex is not recursive, so code that
// holds it must not call another function here that takes it.
struct BINDING {
    std::mutex lock;
    Tcl_Interp* host = nullptr;    // handed over by a host program
    Tcl_Interp* loaded = nullptr;  // from the last init entry
    PACKAGE_SETUP setup;
    // The commands each package created, per interpreter.
    std::map<std::pair<Tcl_Interp*, std::string>, std::vector<std::string>> commands;
    PTCL_PRINT_FUNC print = nullptr;
};

// Built on the first call, so a package that registers from a static initialiser finds it ready
// whatever the initialisation order.
BINDING& binding()
{
    static BINDING b;
    return b;
}

// A deleted interpreter leaves the binding, so no later unload or registration reaches freed memory.
constexpr const char k_watch_key[] = "ptcl_binding";

// Tcl calls this when the interpreter is deleted. It takes the lock, so an interpreter must not be
// deleted by code that holds it. The command lists go too, since they are keyed by address and a
// later interpreter could get the same one.
void forget_interpreter(ClientData, Tcl_Interp* interp)
{
    BINDING& b = binding();
    std::lock_guard<std::mutex> guard(b.lock);
    if (b.host == interp) b.host = nullptr;
    if (b.loaded == interp) b.loaded = nullptr;
    std::erase_if(b.commands, [interp](const auto& entry) { return entry.first.first == interp; });
}

// Called on the interpreter's thread; setting the same key again replaces it.
void watch_interpreter(Tcl_Interp* interp)
{
    if (interp != nullptr) Tcl_SetAssocData(interp, k_watch_key, forget_interpreter, nullptr);
}

// Tests the id, not the spelling, and is asked before the table lookup, so help works for commands
// whose table does not list it.
bool is_help(std::int32_t id)
{
    return id == PTCL_ARG_H || id == PTCL_ARG_HELP || id == PTCL_ARG_LONG_HELP;
}

// An unsigned 32-bit number: decimal, or hexadecimal after 0x.
bool parse_uint(const std::string& text, std::uint32_t& value)
{
    // strtoull would skip a leading space and accept a sign, turning "-1" into a huge number, so
    // these are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // A bare "0x" is too short to count as hexadecimal. It is read as decimal, stops at the x and
    // is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.c_str() + (hex ? 2 : 0);
    // The same test again for what follows the prefix, so "0x-1" fails as well.
    if (*begin == '\0' || *begin == '-' || *begin == '+' || *begin == ' ') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(begin, &end, hex ? 16 : 10);
    // The range is checked in the wider type before narrowing: 4294967295 passes, 4294967296 fails
    // instead of becoming 0.
    if (errno != 0 || end == begin || *end != '\0' || v > 0xFFFFFFFFull) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

// A signed 32-bit decimal number.
bool parse_int(const std::string& text, std::int32_t& value)
{
    // A minus sign is allowed here. Base 10 is fixed, so "0x10" stops at the x and is refused.
    if (text.empty() || text[0] == ' ' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

// Falls back to the number, so a message can still name an argument when the package gives no name
// for its id.
std::string arg_name(const PTCL_CMD_DEFINITION& d, std::int32_t id)
{
    const char* name = d.id_to_name ? d.id_to_name(id) : nullptr;
    return name ? name : std::to_string(id);
}

}  // namespace

// ---- PTCL_CMD ----------------------------------------------------------------

PTCL_CMD::PTCL_CMD(const PTCL_CMD_DEFINITION& definition)
    : m_definition(definition),
      m_package(definition.package ? definition.package : ""),
      m_name(definition.command ? definition.command : "")
{}

const PTCL_ARG_SPEC* PTCL_CMD::find_arg(std::int32_t id) const
{
    // The entry with id 0 ends the table and a null table counts as empty, so id 0 itself is never
    // found.
    for (const PTCL_ARG_SPEC* a = m_definition.args; a != nullptr && a->id != 0; ++a)
        if (a->id == id) return a;
    return nullptr;
}

std::string PTCL_CMD::usage() const
{
    std::string text = "Usage: " + m_name;
    for (const PTCL_ARG_SPEC* a = m_definition.args; a != nullptr && a->id != 0; ++a) {
        // A required number named count gives " -count <number>", an optional flag named quiet
        // gives " [-quiet]".
        const std::string item =
            "-" + arg_name(m_definition, a->id) +
            (a->kind == PTCL_ARG_FLAG ? ""
                                      : (a->kind == PTCL_ARG_UINT || a->kind == PTCL_ARG_INT ? " <number>" : " <text>"));
        text += a->optional ? " [" + item + "]" : " " + item;
    }
    return text;
}

// ---- PTCL_ARGS ---------------------------------------------------------------

int PTCL_ARGS::process_tcl_command_arguments(const PTCL_CMD* cmd, bool* help, int argc, const char* const argv[])
{
    // Starts afresh, so the object can be used again and errors of an earlier command do not mix
    // with this one's.
    m_values.clear();
    if (m_interp) Tcl_ResetResult(m_interp);
    const PTCL_CMD_DEFINITION& d = cmd->get_definition();
    // Puts the message and then the usage on the result, and drops the values parsed so far so
    // that no getter sees half a command line.
    auto fail = [&](const std::string& text) {
        ptcl_error_msg_impl(m_interp, text.c_str());
        ptcl_error_msg_impl(m_interp, cmd->usage().c_str());
        m_values.clear();
        return TCL_ERROR;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i] ? argv[i] : "";
        if (word.size() < 2 || word[0] != '-') return fail("Unexpected value \"" + word + "\" for " + cmd->get_name());
        const std::string name = word.substr(1);
        const std::int32_t id = d.name_to_id ? d.name_to_id(name.c_str()) : 0;
        // Help ends the parse at once with TCL_OK, before required arguments are checked. The
        // caller must look at *help before it reads values, because there are none.
        if (is_help(id)) {
            if (help) *help = true;
            m_values.clear();
            if (m_interp) Tcl_SetObjResult(m_interp, Tcl_NewStringObj(cmd->usage().c_str(), -1));
            return TCL_OK;
        }
        const PTCL_ARG_SPEC* known = id == 0 ? nullptr : cmd->find_arg(id);
        if (known == nullptr) return fail("Unknown argument \"" + word + "\" for " + cmd->get_name());
        // Refusing repeats lets the getters stop at the first match.
        if (is_arg_present(id)) return fail("Argument -" + arg_name(d, id) + " is given more than once");
        if (known->kind == PTCL_ARG_FLAG) {
            m_values.emplace_back(id, "1");
            continue;
        }
        if (i + 1 >= argc) return fail("Argument -" + arg_name(d, id) + " needs a value");
        // The next word is taken as the value whatever it starts with, so "-offset -5" gives -5
        // and not an unknown argument.
        const std::string value = argv[++i] ? argv[i] : "";
        std::uint32_t number = 0;
        if (known->kind == PTCL_ARG_UINT && !parse_uint(value, number))
            return fail("Argument -" + arg_name(d, id) + " needs an unsigned number, not \"" + value + "\"");
        std::int32_t signed_number = 0;
        if (known->kind == PTCL_ARG_INT && !parse_int(value, signed_number))
            return fail("Argument -" + arg_name(d, id) + " needs a number, not \"" + value + "\"");
        // The text is kept, not the number. The numeric getters parse it again with the same
        // functions that accepted it here.
        m_values.emplace_back(id, value);
    }
    // Only after the whole line is read can a missing argument be told from one given later.
    for (const PTCL_ARG_SPEC* a = d.args; a != nullptr && a->id != 0; ++a)
        if (!a->optional && !is_arg_present(a->id)) return fail("Argument -" + arg_name(d, a->id) + " is required");
    return TCL_OK;
}

bool PTCL_ARGS::is_arg_present(std::int32_t id) const
{
    for (const auto& v : m_values)
        if (v.first == id) return true;
    return false;
}

std::string PTCL_ARGS::get_one_arg_option(std::int32_t id) const
{
    for (const auto& v : m_values)
        if (v.first == id) return v.second;
    return "";
}

// Here *present is also false when the argument was given but its text is no unsigned number, such
// as "-5".
std::uint32_t PTCL_ARGS::get_uint_arg_option(std::int32_t id, bool* present) const
{
    for (const auto& v : m_values) {
        std::uint32_t number = 0;
        if (v.first == id && parse_uint(v.second, number)) {
            if (present) *present = true;
            return number;
        }
    }
    if (present) *present = false;
    return 0;
}

std::int32_t PTCL_ARGS::get_int_arg_option(std::int32_t id, bool* present) const
{
    for (const auto& v : m_values) {
        std::int32_t number = 0;
        if (v.first == id && parse_int(v.second, number)) {
            if (present) *present = true;
            return number;
        }
    }
    if (present) *present = false;
    return 0;
}

// ---- Package set-up ----------------------------------------------------------

void ptcl_begin_package_setup(const char* package, const char* version, const char* /*library*/,
                              const char* /*prefix*/, bool unloading)
{
    // Names are copied, so the caller's texts need not outlive the call. A second begin replaces
    // the set-up in progress.
    BINDING& b = binding();
    std::lock_guard<std::mutex> guard(b.lock);
    b.setup.package = package ? package : "";
    b.setup.version = version ? version : "";
    b.setup.unloading = unloading;
    b.setup.active = true;
}

void ptcl_register_callbacks(const PTCL_CALLBACK* callbacks)
{
    // Fetched before the lock is taken, because ptcl_get_interpreter takes the same lock and would
    // block on it.
    Tcl_Interp* interp = ptcl_get_interpreter();
    BINDING& b = binding();
    std::lock_guard<std::mutex> guard(b.lock);
    if (interp == nullptr || callbacks == nullptr || !b.setup.active) return;
    watch_interpreter(interp);
    // Keeps the names under interpreter and package, which is how ptcl_unregister_package finds
    // them. A further table for the same package adds to the list.
    std::vector<std::string>& made = b.commands[{interp, b.setup.package}];
    for (const PTCL_CALLBACK* c = callbacks; c->name != nullptr; ++c) {
        Tcl_CreateCommand(interp, c->name, c->proc, nullptr, nullptr);
        made.emplace_back(c->name);
    }
}

void ptcl_unregister_package(Tcl_Interp* interp)
{
    BINDING& b = binding();
    std::vector<std::string> made;
    std::string package;
    {
        // The lock covers only taking the list out. Deleting commands and evaluating a script can
        // run other Tcl code, which may call back into the binding, so both happen after it is
        // released.
        std::lock_guard<std::mutex> guard(b.lock);
        if (interp == nullptr || !b.setup.active) return;
        package = b.setup.package;
        auto it = b.commands.find({interp, package});
        if (it != b.commands.end()) {
            made.swap(it->second);
            b.commands.erase(it);
        }
    }
    for (const std::string& name : made) Tcl_DeleteCommand(interp, name.c_str());
    const std::string forget = "package forget " + package;
    Tcl_EvalEx(interp, forget.c_str(), -1, TCL_EVAL_GLOBAL);
    // Clears whatever the script left, so it does not show up as the result of the command that
    // unloads the package.
    Tcl_ResetResult(interp);
}

void ptcl_end_package_setup()
{
    BINDING& b = binding();
    std::lock_guard<std::mutex> guard(b.lock);
    b.setup = PACKAGE_SETUP{};
}

// The host's interpreter wins over the loaded one.
Tcl_Interp* ptcl_get_interpreter()
{
    BINDING& b = binding();
    std::lock_guard<std::mutex> guard(b.lock);
    return b.host ? b.host : b.loaded;
}

void ptcl_set_interpreter(Tcl_Interp* interp)
{
    BINDING& b = binding();
    std::lock_guard<std::mutex> guard(b.lock);
    // Must come before host is overwritten. When both were the same interpreter, withdrawing the
    // host with null would otherwise leave it reachable through loaded.
    if (b.loaded == b.host) b.loaded = nullptr;
    b.host = interp;
    watch_interpreter(interp);
}

bool ptcl_is_dynamically_loading()
{
    BINDING& b = binding();
    std::lock_guard<std::mutex> guard(b.lock);
    // Mended: a host's script that loaded a package (`load`, `package
    // require`) hung for ever: the library's static registration waited for
    // the lock Tcl's `load` holds while it opens the library. A library
    // opened while the host's interpreter runs a script is Tcl's to load.
    return b.host == nullptr || Tcl_InterpActive(b.host);
}

void ptcl_init_entry(Tcl_Interp* interp)
{
    BINDING& b = binding();
    std::lock_guard<std::mutex> guard(b.lock);
    // With a host in place its interpreter stays the one in use, and the one Tcl passes is not
    // recorded.
    if (b.host != nullptr) return;
    b.loaded = interp;
    watch_interpreter(interp);
}

int ptcl_package_require(const char* package, const char* version)
{
    Tcl_Interp* interp = ptcl_get_interpreter();
    if (interp == nullptr || package == nullptr) return TCL_ERROR;
    // The lock is free by now, which matters because requiring a package may load a library whose
    // set-up calls take it. The 0 asks for a compatible version, not an exact one.
    return Tcl_PkgRequireEx(interp, package, version, 0, nullptr) != nullptr ? TCL_OK : TCL_ERROR;
}

// ---- Hooks -------------------------------------------------------------------

void ptcl_error_msg_impl(Tcl_Interp* interp, const char* text)
{
    if (interp == nullptr || text == nullptr) return;
    Tcl_Obj* result = Tcl_GetObjResult(interp);
    int length = 0;
    Tcl_GetStringFromObj(result, &length);
    // The result object may be shared: append to a copy of it.
    Tcl_Obj* copy = Tcl_DuplicateObj(result);
    // Our own reference keeps the copy alive until the interpreter holds one, and is given back at
    // the end.
    Tcl_IncrRefCount(copy);
    // The newline goes only between texts: "a" on an empty result gives "a", then "b" gives "a",
    // newline, "b".
    if (length > 0) Tcl_AppendToObj(copy, "\n", 1);
    Tcl_AppendToObj(copy, text, -1);
    Tcl_SetObjResult(interp, copy);
    Tcl_DecrRefCount(copy);
}

PTCL_PRINT_FUNC ptcl_set_print_func(PTCL_PRINT_FUNC func)
{
    BINDING& b = binding();
    std::lock_guard<std::mutex> guard(b.lock);
    // Handing back the old function lets a caller put it back when done.
    PTCL_PRINT_FUNC previous = b.print;
    b.print = func;
    return previous;
}

void ptcl_print_msg_impl(Tcl_Interp* interp, const char* text)
{
    if (text == nullptr) return;
    PTCL_PRINT_FUNC print = nullptr;
    {
        BINDING& b = binding();
        std::lock_guard<std::mutex> guard(b.lock);
        // Copied under the lock but called outside it, so a print function may itself use the
        // binding.
        print = b.print;
    }
    if (print) {
        print(interp, text);
        return;
    }
    Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
    if (out == nullptr) return;
    Tcl_WriteChars(out, text, -1);
    Tcl_WriteChars(out, "\n", 1);
    // Flushed at once, so the text does not sit in Tcl's buffer while other output overtakes it.
    Tcl_Flush(out);
}

int ptcl_add_obj_to_tcl_list(Tcl_Interp* interp, Tcl_Obj* list, Tcl_Obj* obj)
{
    // The list must not be shared, since Tcl panics on appending to a shared object. If it is no
    // valid list, TCL_ERROR comes back.
    return Tcl_ListObjAppendElement(interp, list, obj);
}
