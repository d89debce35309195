// The package frame of ::brenmor::pgmtcl: static registration, the init and
// unload entries, the argument tables with their abbreviations, and the
// three commands.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio_input.h"
#include "core_tclbind.h"
#include "pgmtcl_export.h"
#include "prog_common.h"

namespace {

constexpr const char k_source[] = "pgm/pgmtcl/pgmtcl_tcl_args_auto";
constexpr const char k_package[] = "::brenmor::pgmtcl";
constexpr const char k_version[] = "1.0";

// The full names of the argument ids 1..7.
constexpr const char* k_names[] = {"h", "help", "long_help", "cable", "cmd_code", "cmd_param", "device_index"};

const char* id_to_name(int32_t id)
{
    MSG_ASSERT(id <= 7, PGMTCL_MODULE, k_source);  // an illegal PGMTCL_AUTO_ARGUMENT_ENUM
    MSG_ASSERT(id >= 1, PGMTCL_MODULE, k_source);
    return k_names[id - 1];
}

struct COMMAND_NAMES {
    std::vector<int32_t> accepted;                 // argument ids, help ones included
    std::map<std::string, int32_t> abbreviations;  // generated from the accepted names
};

// Every proper prefix of an accepted name that begins no other accepted name
// and is not itself a full name stands for that name.
COMMAND_NAMES make_names(std::vector<int32_t> own)
{
    COMMAND_NAMES n;
    n.accepted = {PGMTCL_ARG_H, PGMTCL_ARG_HELP, PGMTCL_ARG_LONG_HELP};
    n.accepted.insert(n.accepted.end(), own.begin(), own.end());
    for (int32_t id : n.accepted) {
        const std::string name = k_names[id - 1];
        for (size_t length = 1; length < name.size(); ++length) {
            const std::string prefix = name.substr(0, length);
            bool unique = true;
            for (int32_t other : n.accepted) {
                const std::string other_name = k_names[other - 1];
                if (other != id && other_name.compare(0, prefix.size(), prefix) == 0) unique = false;
                if (other_name == prefix) unique = false;
            }
            if (unique) n.abbreviations[prefix] = id;
        }
    }
    return n;
}

const COMMAND_NAMES* names_of(const std::string& command)
{
    static const COMMAND_NAMES start = make_names({PGMTCL_ARG_CABLE, PGMTCL_ARG_DEVICE_INDEX});
    static const COMMAND_NAMES end = make_names({});
    static const COMMAND_NAMES send = make_names({PGMTCL_ARG_CMD_CODE, PGMTCL_ARG_CMD_PARAM});
    if (command == "pgmtcl_start_pct") return &start;
    if (command == "pgmtcl_end_pct") return &end;
    if (command == "pgmtcl_send_command") return &send;
    return nullptr;
}

int32_t lookup(const COMMAND_NAMES& n, const char* name)
{
    if (name == nullptr || *name == '\0') return PGMTCL_ARG_EMPTY;
    const std::string text = name;
    for (int32_t id : n.accepted)
        if (text == k_names[id - 1]) return id;
    const auto it = n.abbreviations.find(text);
    return it == n.abbreviations.end() ? PGMTCL_ARG_UNKNOWN : it->second;
}

int32_t start_name_to_id(const char* name)
{
    return pgmtcl_lookup_argument("pgmtcl_start_pct", name);
}
int32_t end_name_to_id(const char* name)
{
    return pgmtcl_lookup_argument("pgmtcl_end_pct", name);
}
int32_t send_name_to_id(const char* name)
{
    return pgmtcl_lookup_argument("pgmtcl_send_command", name);
}

constexpr PTCL_ARG_SPEC k_start_args[] = {
    {PGMTCL_ARG_CABLE, PTCL_ARG_TEXT, 0, 0, {}},
    {PGMTCL_ARG_DEVICE_INDEX, PTCL_ARG_UINT, 0, 1, {}},
    {0, 0, 0, 0, {}},
};
constexpr PTCL_ARG_SPEC k_end_args[] = {
    {0, 0, 0, 0, {}},
};
constexpr PTCL_ARG_SPEC k_send_args[] = {
    {PGMTCL_ARG_CMD_CODE, PTCL_ARG_TEXT, 0, 0, {}},
    {PGMTCL_ARG_CMD_PARAM, PTCL_ARG_TEXT, 0, 1, {}},
    {0, 0, 0, 0, {}},
};

const PTCL_CMD_DEFINITION k_start_definition = {
    "pgmtcl", "pgmtcl_start_pct", id_to_name, start_name_to_id, nullptr, nullptr, k_start_args, nullptr, nullptr,
    nullptr};
const PTCL_CMD_DEFINITION k_end_definition = {
    "pgmtcl", "pgmtcl_end_pct", id_to_name, end_name_to_id, nullptr, nullptr, k_end_args, nullptr, nullptr, nullptr};
const PTCL_CMD_DEFINITION k_send_definition = {
    "pgmtcl", "pgmtcl_send_command", id_to_name, send_name_to_id, nullptr, nullptr, k_send_args, nullptr, nullptr,
    nullptr};

// The command objects, built on first use and kept until the process ends.
struct COMMAND_CACHE {
    std::unique_ptr<PTCL_CMD> start, end, send;
};

COMMAND_CACHE& cache()
{
    static COMMAND_CACHE c;
    return c;
}

int process(std::unique_ptr<PTCL_CMD>& slot, const PTCL_CMD_DEFINITION& definition, PTCL_ARGS* args, bool* help,
            int argc, const char* argv[])
{
    MSG_ASSERT(args != 0, PGMTCL_MODULE, k_source);
    if (!slot) slot = std::make_unique<PTCL_CMD>(definition);
    return args->process_tcl_command_arguments(slot.get(), help, argc, argv);
}

int start_pct(ClientData, Tcl_Interp* interp, int argc, const char* argv[])
{
    PTCL_ARGS args(interp);
    bool help = false;
    const int result = process(cache().start, k_start_definition, &args, &help, argc, argv);
    if (result != TCL_OK || help) return result;
    const std::string cable = args.get_one_arg_option(PGMTCL_ARG_CABLE);
    bool present = false;
    uint32_t index = args.get_uint_arg_option(PGMTCL_ARG_DEVICE_INDEX, &present);
    if (!present) index = 1;
    PGMTCL_DEVICE* device = PGMTCL_MGR::get_manager()->get_device(interp);
    if (!device->set_device_cable(cable)) return TCL_ERROR;
    return device->set_device_index(index) ? TCL_OK : TCL_ERROR;
}

int end_pct(ClientData, Tcl_Interp* interp, int argc, const char* argv[])
{
    PTCL_ARGS args(interp);
    bool help = false;
    const int result = process(cache().end, k_end_definition, &args, &help, argc, argv);
    if (result != TCL_OK || help) return result;
    PGMTCL_MGR::get_manager()->get_device(interp)->clear();
    return TCL_OK;
}

// The command header holds the code and the parameter count in 11 bits each.
constexpr uint32_t MAX_CMD_CODE = 0x7FF;
constexpr uint32_t MAX_CMD_PARAMS = 0x7FF;

int send_command(ClientData, Tcl_Interp* interp, int argc, const char* argv[])
{
    PTCL_ARGS args(interp);
    bool help = false;
    const int result = process(cache().send, k_send_definition, &args, &help, argc, argv);
    if (result != TCL_OK || help) return result;
    const std::string code_text = args.get_one_arg_option(PGMTCL_ARG_CMD_CODE);
    const std::string param_text = args.get_one_arg_option(PGMTCL_ARG_CMD_PARAM);
    // The user's texts are arguments of the error texts, never formats.
    if (code_text.empty()) {
        ptcl_error_msg_impl(interp, "Invalid cmd_code value. The value cannot be empty.");
        return TCL_ERROR;
    }
    bool ok = false;
    // Mended: the whole text must be the number ("1 x" is refused, not read as 1).
    const uint32_t code = static_cast<uint32_t>(PROG_COMMON::convert_string_to_dword(code_text, true, &ok));
    if (!ok) {
        ptcl_error_msg_impl(interp, ("Invalid cmd_code value " + fio_quote_excerpt(code_text) + ".").c_str());
        return TCL_ERROR;
    }
    // Mended: a code wider than the command header's 11-bit field was cut
    // to its low bits and another command was sent.
    if (code > MAX_CMD_CODE) {
        ptcl_error_msg_impl(interp, ("Invalid cmd_code value " + fio_quote_excerpt(code_text) +
                                     ". The command code is at most 0x7FF.")
                                        .c_str());
        return TCL_ERROR;
    }
    std::unique_ptr<uint32_t[]> params;
    uint32_t n_params = 0;
    if (!param_text.empty()) {
        params.reset(PROG_COMMON::convert_string_to_dword_array(param_text, &n_params, &ok));
        if (!ok || !params || n_params == 0) {
            ptcl_error_msg_impl(interp, ("Invalid cmd_param value " + fio_quote_excerpt(param_text)).c_str());
            return TCL_ERROR;
        }
        // Mended: more words than the header's count field holds failed with a
        // bare "Operation failed." (the header would have named fewer words).
        if (n_params > MAX_CMD_PARAMS) {
            ptcl_error_msg_impl(interp, ("Invalid cmd_param value " + fio_quote_excerpt(param_text, 64) + " (" +
                                         std::to_string(n_params) +
                                         " words). A command takes at most " + std::to_string(MAX_CMD_PARAMS) +
                                         " parameter words.")
                                            .c_str());
            return TCL_ERROR;
        }
    }
    PGMTCL_DEVICE* device = PGMTCL_MGR::get_manager()->get_device(interp);
    uint32_t* response = nullptr;
    uint32_t n_response = 0;
    uint32_t* command = nullptr;
    uint32_t n_command = 0;
    ok = device->init() &&
         device->send_command(code, params.get(), n_params, &response, &n_response, &command, &n_command);
    if (ok) {
        const std::vector<std::pair<std::string, std::string>> pairs = {
            {"COMMAND", pgmtcl_format_dwords(command, n_command)},
            {"RESPONSE", pgmtcl_format_dwords(response, n_response)},
        };
        Tcl_SetObjResult(interp, pgmtcl_pairs_to_tcl_list(interp, pairs));
    } else {
        ptcl_error_msg_impl(interp, "Operation failed.");
    }
    device->terminate();
    delete[] response;
    delete[] command;
    return ok ? TCL_OK : TCL_ERROR;
}

constexpr PTCL_CALLBACK k_commands[] = {
    {start_pct, "pgmtcl_start_pct", nullptr},
    {end_pct, "pgmtcl_end_pct", nullptr},
    {send_command, "pgmtcl_send_command", nullptr},
    {nullptr, nullptr, nullptr},
};

// After the memory module and the message ids (pgmtcl_mgr): a host that
// already holds an interpreter finds the package among the static ones.
struct STATIC_PACKAGE {
    STATIC_PACKAGE()
    {
        if (!ptcl_is_dynamically_loading()) Tcl_StaticPackage(nullptr, "Pgmtcl", Pgmtcl_Init, nullptr);
    }
};
__attribute__((init_priority(1002))) const STATIC_PACKAGE s_static_package;

void unregister_package(Tcl_Interp* interp)
{
    MSG_ASSERT(interp != nullptr, PGMTCL_MODULE, k_source);
    ptcl_begin_package_setup(k_package, k_version, "progtcl", "pgmtcl_pgmtcl", true);
    ptcl_unregister_package(interp);
    ptcl_end_package_setup();
}

}  // namespace

int32_t pgmtcl_lookup_argument(const std::string& command, const char* name)
{
    const COMMAND_NAMES* n = names_of(command);
    return n ? lookup(*n, name) : PGMTCL_ARG_UNKNOWN;
}

std::vector<std::pair<std::string, int32_t>> pgmtcl_abbreviations(const std::string& command)
{
    const COMMAND_NAMES* n = names_of(command);
    if (n == nullptr) return {};
    return {n->abbreviations.begin(), n->abbreviations.end()};
}

// Under a plain Tcl `load` the running program is tclsh: the device
// database is looked for from this library's folder (the build tree's
// devdb above it, or ../share/brenmor/devdb), unless BRENMOR_DEVDB_DIR names it.
void find_device_database()
{
    const char* env = std::getenv("BRENMOR_DEVDB_DIR");
    if (env != nullptr && *env != '\0') return;
    namespace fs = std::filesystem;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&Pgmtcl_Init), &info) == 0 || info.dli_fname == nullptr) return;
    std::error_code ec;
    // Tcl loads the library by the path it was given, which may be relative.
    const fs::path start = fs::absolute(fs::path(info.dli_fname), ec).parent_path().lexically_normal();
    if (ec) return;
    const fs::path installed = (start / ".." / "share" / "brenmor" / "devdb").lexically_normal();
    if (fs::is_regular_file(installed / "pgm_parts.txt", ec)) {
        ::setenv("BRENMOR_DEVDB_DIR", installed.c_str(), 0);
        return;
    }
    for (fs::path folder = start; !folder.empty(); folder = folder.parent_path()) {
        if (fs::is_regular_file(folder / "devdb" / "pgm_parts.txt", ec)) {
            ::setenv("BRENMOR_DEVDB_DIR", (folder / "devdb").c_str(), 0);
            return;
        }
        if (folder == folder.root_path()) break;
    }
}

extern "C" int Pgmtcl_Init(Tcl_Interp* interp)
{
    if (ptcl_is_dynamically_loading()) find_device_database();
    ptcl_init_entry(interp);
    return pgmtcl_pgmtcl_register_tcl();
}

extern "C" int Pgmtcl_Unload(Tcl_Interp* interp, int /*flags*/)
{
    // Unloads from the interpreter Tcl names, not the last one loaded into (another one, or deleted).
    unregister_package(interp != nullptr ? interp : ptcl_get_interpreter());
    return TCL_OK;
}

extern "C" int pgmtcl_pgmtcl_register_tcl()
{
    ptcl_begin_package_setup(k_package, k_version, nullptr, nullptr, false);
    ptcl_register_callbacks(k_commands);
    ptcl_end_package_setup();
    Tcl_Interp* interp = ptcl_get_interpreter();
    // A Tcl interpreter must exist before registering ::brenmor::pgmtcl!
    MSG_ASSERT(interp != nullptr, PGMTCL_MODULE, k_source);
    return Tcl_PkgProvideEx(interp, k_package, k_version, nullptr);
}

extern "C" int pgmtcl_pgmtcl_unregister_tcl()
{
    unregister_package(ptcl_get_interpreter());
    return TCL_OK;
}
