// The binding of the suite's Tcl packages to a Tcl 8.6 interpreter.
//
// A package describes each command with a PTCL_CMD_DEFINITION (its argument
// table and the name/id functions of its arguments) and registers its
// command functions between ptcl_begin_package_setup and
// ptcl_end_package_setup. A command parses its "-name value" list with
// PTCL_ARGS::process_tcl_command_arguments and reads the values with the
// getters.
//
// The interpreter: a host program (the tests, a GUI) hands the binding its
// interpreter with ptcl_set_interpreter before it loads a package. Without
// a host the package is loaded by a plain Tcl `load` (tclsh8.6, `package
// require`): ptcl_is_dynamically_loading answers true and the package's init
// entry hands the interpreter Tcl passes to ptcl_init_entry.
//
// Errors of one command are appended to the interpreter's result line by
// line (a message, then "Operation failed."); the result is reset when the
// command's arguments are processed.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>
#include <vector>

// ---- Records handed over by a package ---------------------------------------

// One command of a package: its function, its name, a reserved field (null).
struct PTCL_CALLBACK {
    Tcl_CmdProc* proc;
    const char* name;
    void* reserved;
};

// Value kinds of an argument.
enum PTCL_ARG_KIND : std::int32_t {
    PTCL_ARG_FLAG = 0,  // no value: given or not
    PTCL_ARG_TEXT = 1,  // one text value
    PTCL_ARG_INT = 3,   // one signed 32-bit decimal number
    PTCL_ARG_UINT = 4,  // one unsigned 32-bit number (decimal or 0x hexadecimal)
};

// One argument of a command (tables end with an entry whose id is 0).
struct PTCL_ARG_SPEC {
    std::int32_t id;
    std::int32_t kind;       // PTCL_ARG_KIND
    std::uint8_t flag;       // 0
    std::uint8_t optional;   // 1: may be omitted
    std::uint8_t reserved[22];
};
static_assert(sizeof(PTCL_ARG_SPEC) == 32);

// The argument ids every command answers with a usage text.
enum PTCL_HELP_ARG : std::int32_t { PTCL_ARG_H = 1, PTCL_ARG_HELP = 2, PTCL_ARG_LONG_HELP = 3 };

using PTCL_ID_TO_NAME = const char* (*)(std::int32_t id);
// The id of an argument name for the command: 0 for a name it does not
// accept, a package-defined id for an empty name.
using PTCL_NAME_TO_ID = std::int32_t (*)(const char* name);

// A command as a package defines it: ten pointer-sized fields.
struct PTCL_CMD_DEFINITION {
    const char* package;
    const char* command;
    PTCL_ID_TO_NAME id_to_name;
    PTCL_NAME_TO_ID name_to_id;
    const void* reserved1;
    const void* reserved2;
    const PTCL_ARG_SPEC* args;
    const void* reserved3;
    const void* reserved4;
    const void* reserved5;
};
static_assert(sizeof(PTCL_CMD_DEFINITION) == 10 * sizeof(void*));

// ---- Commands and their arguments -------------------------------------------

class PTCL_CMD {
public:
    explicit PTCL_CMD(const PTCL_CMD_DEFINITION& definition);
    const std::string& get_package() const { return m_package; }
    const std::string& get_name() const { return m_name; }
    const PTCL_CMD_DEFINITION& get_definition() const { return m_definition; }
    // The argument's entry, or null when the command has none of that id.
    const PTCL_ARG_SPEC* find_arg(std::int32_t id) const;
    // "Usage: <command> -name <text> [-name <number>] ..." from the table.
    std::string usage() const;

private:
    PTCL_CMD_DEFINITION m_definition;
    std::string m_package;
    std::string m_name;
};

class PTCL_ARGS {
public:
    explicit PTCL_ARGS(Tcl_Interp* interp) : m_interp(interp) {}

    // Parses argv[1..argc-1] as "-name value" pairs under the command's
    // table. 0 on success; TCL_ERROR after reporting the fault to the
    // interpreter (unknown or repeated name, missing value, a value of the
    // wrong kind, a required argument missing). A help argument (h, help,
    // long_help) sets *help, hands the usage text to the interpreter's result
    // and answers 0.
    int process_tcl_command_arguments(const PTCL_CMD* cmd, bool* help, int argc, const char* const argv[]);

    // The text of an argument ("" when it was not given).
    std::string get_one_arg_option(std::int32_t id) const;
    // The value of an unsigned argument; *present tells whether it was given.
    std::uint32_t get_uint_arg_option(std::int32_t id, bool* present) const;
    // The value of a signed argument; *present tells whether it was given.
    std::int32_t get_int_arg_option(std::int32_t id, bool* present) const;
    // Whether a flag argument was given.
    bool get_no_arg_option(std::int32_t id) const { return is_arg_present(id); }
    // Whether the argument was given.
    bool is_arg_present(std::int32_t id) const;
    // Every (id, text) given, in command-line order.
    const std::vector<std::pair<std::int32_t, std::string>>& get_all_args() const { return m_values; }

private:
    Tcl_Interp* m_interp;
    std::vector<std::pair<std::int32_t, std::string>> m_values;
};

// ---- Package set-up ---------------------------------------------------------

// Starts describing a package. unloading: the following
// ptcl_unregister_package removes it (library and prefix name the shared
// library and its entry points; informational).
void ptcl_begin_package_setup(const char* package, const char* version, const char* library, const char* prefix,
                              bool unloading);
// Creates the commands of the table (ended by an entry with a null name) in
// the current interpreter under the package being set up.
void ptcl_register_callbacks(const PTCL_CALLBACK* callbacks);
// Removes the commands of the package being set up from the interpreter and
// forgets the package there.
void ptcl_unregister_package(Tcl_Interp* interp);
void ptcl_end_package_setup();

// The interpreter packages register in: the host's, else the one the last
// init entry received; null when there is none or it was deleted.
Tcl_Interp* ptcl_get_interpreter();
// A host hands its interpreter over (null: the host is gone).
void ptcl_set_interpreter(Tcl_Interp* interp);
// True while no host has handed an interpreter over, or while the host's
// interpreter runs a script: the package is loaded by Tcl's `load` (which
// registers it itself), and its init entry calls ptcl_init_entry.
bool ptcl_is_dynamically_loading();
// Called by a package's init entry with the interpreter Tcl passes.
void ptcl_init_entry(Tcl_Interp* interp);
// Loads a package in the current interpreter ("package require").
int ptcl_package_require(const char* package, const char* version);

// ---- Hooks ------------------------------------------------------------------

// Appends an error text to the interpreter's result, one line per text.
void ptcl_error_msg_impl(Tcl_Interp* interp, const char* text);
// Prints a text and a newline (to the interpreter's standard output, or
// through the installed print function).
void ptcl_print_msg_impl(Tcl_Interp* interp, const char* text);
using PTCL_PRINT_FUNC = void (*)(Tcl_Interp* interp, const char* text);
// Installs a print function (null: the interpreter's standard output);
// returns the previous one.
PTCL_PRINT_FUNC ptcl_set_print_func(PTCL_PRINT_FUNC func);
// Appends an object to a list object.
int ptcl_add_obj_to_tcl_list(Tcl_Interp* interp, Tcl_Obj* list, Tcl_Obj* obj);
