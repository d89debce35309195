// brenmor_imggen: the program object, its option table and handlers, the
// start callback, the file arguments and the run order of execute.
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

#include "core_general.h"
#include "core_settings.h"
#include "pfg_cmd.h"
#include "pfg_msg.h"
#include "pfg_util.h"
#include "pgmio_output_writers_export.h"

namespace {

// Hands out the owning pointer by reference rather than the object, so that reset_instance can
// replace the object in place. A raw pointer taken from instance() before such a reset dangles
// afterwards.
std::unique_ptr<PFG_CMD_FRAMEWORK>& instance_holder()
{
    // Constructed once (thread-safe local static), destroyed at process exit.
    static std::unique_ptr<PFG_CMD_FRAMEWORK> holder = std::make_unique<PFG_CMD_FRAMEWORK>();
    return holder;
}

// The closing nullptr marks the end: get_usages passes on only a pointer, without a count.
const char* const k_usages[] = {
    "-c [options or option file] <input file> <output file> [secondary output file(s)]",
    "-c <settings file (.pfg)>",
    "--list",
    "--helper_image [options or option file] <output file>",
    nullptr,
};

// Judges by the extension alone; the file is not opened, so a missing or damaged setup file still
// counts as one here and fails later, in load_pfgs.
bool is_pfg_file(const std::string& name)
{
    return fio_get_extension_type(FIO_PATH(name).extension()) == FIO_PFG_EXT;
}

// A file argument the mode switches do not take.
bool refuse_file_argument(const char* argument)
{
    pfg_cmd_post(pfg_cmd_msg_invalid_options(std::string("Unexpected file argument: ") + argument));
    return false;
}

// ---- option handlers ----------------------------------------------------------

PFG_CMD_FRAMEWORK& self()
{
    return *PFG_CMD_FRAMEWORK::instance();
}

// Like the other handlers, this only records the request in the program object, reached through
// self() because the table holds plain functions. The save itself happens at the end of execute.
bool do_PFG_SAVE(const BEXE_OPTION_DEFINITION*, const char* value)
{
    self().m_save_file = value;
    return true;
}

bool do_PFG_CONVERT(const BEXE_OPTION_DEFINITION*, const char*)
{
    self().m_convert = true;
    return true;
}

bool do_PFG_INFO(const BEXE_OPTION_DEFINITION*, const char*)
{
    self().m_info = true;
    return true;
}

bool do_PFG_LIST_OPTION(const BEXE_OPTION_DEFINITION*, const char*)
{
    self().m_list = true;
    return true;
}

bool do_PFG_OPTION(const BEXE_OPTION_DEFINITION*, const char* value)
{
    const std::string text = value;
    // An equals sign anywhere makes the value an option string: "count_dir=DOWN" goes to
    // collect_options, while "my.opt" is read as an option file. A file whose path contains '='
    // therefore cannot be given with -o.
    if (text.find('=') != std::string::npos) return self().collect_options(text);
    return self().parse_option_file(FIO_PATH(text));
}

bool do_PFG_HELPER_IMAGE(const BEXE_OPTION_DEFINITION*, const char*)
{
    self().m_helper_image = true;
    return true;
}

bool do_PFG_CHECK_INTEGRITY(const BEXE_OPTION_DEFINITION*, const char*)
{
    self().m_check_integrity = true;
    return true;
}

bool do_PFG_COMPACT_CERTIFICATE(const BEXE_OPTION_DEFINITION*, const char*)
{
    self().m_ccert = true;
    return true;
}

bool do_PFG_PROVISION_IMAGE(const BEXE_OPTION_DEFINITION*, const char*)
{
    self().m_provision_image = true;
    return true;
}

constexpr const char k_help_file[] = "pfg.options.hlp";

}  // namespace

// A short name of 0 means the option has only its long form. The final row of zeros and nulls ends
// the table, so new options go above it.
const BEXE_OPTION_DEFINITION pfg_cmd_option_table[] = {
    {0, "save", nullptr, nullptr, "filename", BEXE_ARG_REQUIRED, 0, do_PFG_SAVE, "PFG_SAVE", k_help_file, 0, 0, 0},
    {'c', "convert", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, do_PFG_CONVERT, "PFG_CONVERT", k_help_file, 0, 0, 0},
    {'i', "info", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, do_PFG_INFO, "PFG_INFO", k_help_file, 0, 0, 0},
    {'l', "list", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, do_PFG_LIST_OPTION, "PFG_LIST_OPTION", k_help_file, 0, 0,
     0},
    {'o', "option", nullptr, nullptr, "value", BEXE_ARG_REQUIRED, 0, do_PFG_OPTION, "PFG_OPTION", k_help_file, 0, 0, 0},
    {0, "helper_image", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, do_PFG_HELPER_IMAGE, "PFG_HELPER_IMAGE",
     k_help_file, 0, 0, 0},
    {0, "check_integrity", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, do_PFG_CHECK_INTEGRITY, "PFG_CHECK_INTEGRITY",
     k_help_file, 0, 0, 0},
    {0, "ccert", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, do_PFG_COMPACT_CERTIFICATE, "PFG_COMPACT_CERTIFICATE",
     k_help_file, 0, 0, 0},
    {0, "provision_image", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, do_PFG_PROVISION_IMAGE, "PFG_PROVISION_IMAGE",
     k_help_file, 0, 0, 0},
    {0, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0},
};

int pfg_exe_callback(int argc, char** argv)
{
    // The list of tables ends with nullptr, as each table ends with an empty row.
    const BEXE_OPTION_DEFINITION* const tables[] = {bexe_get_common_options(), pfg_cmd_option_table, nullptr};
    return bexe_standard_main(PFG_CMD_FRAMEWORK::instance(), tables, argc, argv);
}

// ---- object -----------------------------------------------------------------

PFG_CMD_FRAMEWORK* PFG_CMD_FRAMEWORK::instance()
{
    // Ownership stays with the holder; callers must not delete the result.
    return instance_holder().get();
}

void PFG_CMD_FRAMEWORK::reset_instance()
{
    // Every switch, file name and collected option lives in the object, so a fresh one clears them
    // all. The command line failure flag is kept outside it and needs its own reset, or a fault of
    // one run would still be reported after the next.
    instance_holder() = std::make_unique<PFG_CMD_FRAMEWORK>();
    pfg_cmd_forget_command_line_failure();
}

PFG_CMD_FRAMEWORK::~PFG_CMD_FRAMEWORK() = default;

const char* const* PFG_CMD_FRAMEWORK::get_usages()
{
    return k_usages;
}

void PFG_CMD_FRAMEWORK::set_tcl_mode(bool)
{
    MSG_INTERNAL_ERROR::report("TCL not support for PFG", PFG_CMD_MODULE, PFG_CMD_SOURCE, __LINE__);
}

void PFG_CMD_FRAMEWORK::set_grunt_mode(bool)
{
    MSG_INTERNAL_ERROR::report("Grunt mode not supported for PFG", PFG_CMD_MODULE, PFG_CMD_SOURCE, __LINE__);
}

bool PFG_CMD_FRAMEWORK::is_file_conversion_option() const
{
    // The info, list and integrity switches are absent because execute finishes those modes before
    // it asks this question.
    return m_convert || m_helper_image || m_ccert || m_provision_image;
}

bool PFG_CMD_FRAMEWORK::contain_exclusive_options()
{
    // Each switch counts as 0 or 1, so convert with ccert gives 2 and is refused. A sum of 0 also
    // passes here; execute catches that case through is_file_conversion_option.
    const int set = int(m_convert) + int(m_helper_image) + int(m_ccert) + int(m_provision_image);
    if (set < 2) return false;
    pfg_cmd_post(pfg_cmd_msg_exclusive_options("c|convert, helper_image, ccert, provision_image"));
    return true;
}

// ---- file arguments -----------------------------------------------------------

bool PFG_CMD_FRAMEWORK::process_file_argument(const char* argument)
{
    // The framework does not report a refused file argument: each refusal
    // posts its own message so that the run never ends without one.
    if (m_convert) {
        if (is_pfg_file(argument)) {
            // The input slot is the first one a plain file name fills, so testing it alone shows
            // whether plain names were already given.
            if (!m_input_file.empty()) return refuse_file_argument(argument);
            // Further setup files are accepted at this point; load_pfgs is what limits the run to
            // one.
            add_pfg(argument);
            return true;
        }
        // Mended: a file named after a setup file was ignored (the setup
        // names the run's files).
        if (!m_pfg_files.empty()) return refuse_file_argument(argument);
        // Position decides the role, and the first empty slot shows the position: "a.sof b.jic
        // c.rpd d.rpd" gives input a.sof, output b.jic and two secondary files.
        if (m_input_file.empty())
            m_input_file = argument;
        else if (m_output_file.empty())
            m_output_file = argument;
        else
            m_secondary_files.emplace_back(argument);
        return true;
    }
    // These modes take exactly one name, the output file. If convert is set as well, the branch
    // above has already taken the argument, and execute refuses the combination later.
    if (m_helper_image || m_ccert || m_provision_image) {
        if (!m_output_file.empty()) return refuse_file_argument(argument);
        m_output_file = argument;
        return true;
    }
    if (m_check_integrity || m_info) {
        if (!m_input_file.empty()) return refuse_file_argument(argument);
        m_input_file = argument;
        return true;
    }
    if (m_list) return refuse_file_argument(argument);
    // No mode switch is set at this point, so the name has no role to fill.
    pfg_cmd_post(pfg_cmd_msg_incomplete_command());
    return false;
}

void PFG_CMD_FRAMEWORK::add_pfg(const char* name)
{
    // Names are compared trimmed, so one setup file named twice (once with
    // blanks around it) is recorded once.
    const std::string trimmed = gen_remove_leading_and_trailing_white_spaces(std::string(name));
    const FIO_PATH path(trimmed);
    for (const FIO_PATH& known : m_pfg_files)
        if (known == path) return;
    m_pfg_files.push_back(path);
}

bool PFG_CMD_FRAMEWORK::load_pfgs()
{
    if (m_pfg_files.empty()) return true;
    PGM_COMMON_XML_PFG_PFG* root = nullptr;
    const bool parsed = PFG_UTIL::parse(&root, m_pfg_files.front().fullpath());
    // The tree is taken over before the parse result is tested, so one left by a failed parse is
    // still freed.
    m_pfg.reset(root);
    if (!parsed) return false;
    // Tested after parsing, so a fault in the first setup file is reported ahead of the surplus
    // files.
    if (m_pfg_files.size() > 1) {
        pfg_cmd_post(pfg_cmd_msg_unsupported_multiple_pfg_files());
        return false;
    }
    return true;
}

// ---- run ----------------------------------------------------------------------

bool PFG_CMD_FRAMEWORK::build_setup()
{
    // A setup file describes the whole run, so the tree is loaded from it instead of being built
    // from options and file names.
    if (!m_pfg_files.empty()) return load_pfgs();
    m_pfg = std::make_unique<PGM_COMMON_XML_PFG_PFG>(PGM_XML_ENUM_PFG);
    // The check list comes last because it looks for options that no earlier step has marked as
    // used. A failing step ends the chain, which keeps options not yet reached from being reported
    // as unapplied.
    return set_option(PFG_CMD_OPT_SETTINGS) && set_input_file() && set_output_files() && check_option_check_list();
}

bool PFG_CMD_FRAMEWORK::execute()
{
    // The reporting modes come first and return at once, so they win over a conversion switch
    // given with them and never reach the save below.
    if (m_info) return show_file_info();
    if (m_list) {
        list_options();
        return true;
    }
    if (m_check_integrity) {
        if (m_input_file.fullpath().empty()) {
            pfg_cmd_post(pfg_cmd_msg_incomplete_command());
            return false;
        }
        return PFG_UTIL::check_integrity(FIO_PATH(m_input_file));
    }

    bool result = false;
    bool save_allowed = false;
    // Read before the run: the conversion may read the ini file again.
    const bool always_save = cfg_is_on("PFG_ALWAYS_ALLOW_SAVE_FILE", false);
    if (contain_exclusive_options()) {
        result = false;
    } else if (!is_file_conversion_option()) {
        // Without a conversion switch there is no setup to check: the run
        // stops here instead of handing the check an absent tree.
        pfg_cmd_post(pfg_cmd_msg_incomplete_command());
        result = false;
    } else if ((result = build_setup())) {
        // Mended: a setup file name that is one of the setup's own files was
        // refused only after the outputs had been written.
        if (!m_save_file.fullpath().empty() && !PFG_UTIL::check_save_name(m_pfg.get(), m_save_file.fullpath())) {
            m_pfg.reset();
            return false;
        }
        bool can_save = false;
        bool can_generate = false;
        bool settings_fault = false;
        std::string error;
        result = PFG_UTIL::check(m_pfg.get(), can_save, can_generate, error, settings_fault, false);
        // HEX data that run out of the 32-bit address space: after the
        // writer's refusal, the option or setup attribute that placed them.
        const std::string setup = m_pfg_files.empty() ? std::string() : m_pfg_files.front().fullpath();
        // The context must stay alive across generate below. The lambda refers to setup, which is
        // declared first and so outlives it. For example, start 0xFFFFFFF0 with 32 ascending bytes
        // is reported as running past address 0xFFFFFFFF.
        const PGMIO_HEX_RANGE_CONTEXT context([&setup](uint32_t start, uint64_t bytes, bool ascending) {
            char address[16];
            std::snprintf(address, sizeof address, "0x%08X", unsigned(start));
            std::string run = " the " + std::to_string(bytes) + " bytes of data from it run ";
            run += ascending ? "past address 0xFFFFFFFF" : "below address 0";
            if (setup.empty()) {
                std::string text = "Start address " + std::string(address) +
                                   " of option start_address (given on the command line): counting ";
                text += ascending ? "up," : "down (option count_dir=DOWN),";
                pfg_cmd_post(pfg_cmd_msg_invalid_options(text + run));
            } else {
                std::string text = "Start address " + std::string(address) +
                                   " of attribute \"s_addr\" of the file_options in the setup file " + setup +
                                   ": counting ";
                text += ascending ? "up," : "down (attribute \"direction\" of the file_options),";
                pfg_cmd_post(pfg_msg_settings_check_error(text + run));
            }
        });
        // A check that passes without permitting generation leaves result true and writes no
        // output.
        if (result && can_generate) result = PFG_UTIL::generate(m_pfg.get());
        save_allowed = result && can_save;
    }
    // With the ini setting on, a tree that failed its build, check or generation can still be
    // saved, for as long as one exists.
    if (!save_allowed) save_allowed = always_save;
    // The tree is absent after exclusive or missing conversion switches, so nothing is saved then,
    // even with the ini setting on.
    if (save_allowed && !m_save_file.fullpath().empty() && m_pfg) {
        // A save never turns an earlier failure into success: the result is
        // the earlier result and the save's together.
        const bool saved = PFG_UTIL::save(m_pfg.get(), m_save_file.fullpath());
        result = saved && result;
    }
    m_pfg.reset();
    return result;
}
