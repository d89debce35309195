// brenmor_convert: the program object, its start callback, the argument
// post-check, the input precheck and the routing of the execute operation.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "bcpg_cmd.h"
#include "bpgm_msg.h"
#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_general.h"
#include "devdb_devices.h"
#include "pgmio_device_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_options_export.h"
#include "pgmio_pr_interface_export.h"
#include "prog_famdb.h"

namespace {

std::unique_ptr<BCPG_FRAMEWORK>& instance_holder()
{
    // Constructed once, destroyed at process exit.
    static std::unique_ptr<BCPG_FRAMEWORK> holder = std::make_unique<BCPG_FRAMEWORK>();
    return holder;
}

// "." and the extension of a path as typed (not lower-cased), at most 30
// characters: the texts of the post-check's messages.
std::string shown_extension(const FIO_PATH& path)
{
    return ("." + path.extension()).substr(0, 30);
}

// Input kinds in the order the precheck tries them; the three marked plain
// never match a compressed input.
struct INPUT_KIND {
    FIO_EXTENSION_TYPE extension;
    BCPG_INPUT_TYPE type;
    bool plain_only;
};
constexpr INPUT_KIND k_input_kinds[] = {
    {FIO_SOF_EXT, BCPG_CMD_SOF_IN_FILE_TYPE, false},       {FIO_POF_EXT, BCPG_CMD_POF_IN_FILE_TYPE, false},
    {FIO_COF_EXT, BCPG_CMD_COF_IN_FILE_TYPE, true},        {FIO_CDF_EXT, BCPG_CMD_CDF_IN_FILE_TYPE, true},
    {FIO_JIC_EXT, BCPG_CMD_JIC_IN_FILE_TYPE, true},        {FIO_EKP_EXT, BCPG_CMD_EKP_IN_FILE_TYPE, false},
    {FIO_PMSF_EXT, BCPG_CMD_PMSF_IN_FILE_TYPE, false},     {FIO_PSM_EXT, BCPG_CMD_PSM_IN_FILE_TYPE, false},
    {FIO_HIOF_EXT, BCPG_CMD_HIOF_IN_FILE_TYPE, false},     {FIO_BIN_EXT, BCPG_CMD_BIN_IN_FILE_TYPE, false},
    {FIO_FBIN_EXT, BCPG_CMD_FBIN_IN_FILE_TYPE, false},     {FIO_WBF_EXT, BCPG_CMD_WBF_IN_FILE_TYPE, false},
    {FIO_WBFTXT_EXT, BCPG_CMD_WBFTXT_IN_FILE_TYPE, false},
};

const char* const k_usages[] = {
    "-c [options] <input_file> <output_file> --- to convert file",
    "-w <option_filename> --- to create option file for configuration device",
    "-p <input_msf_file> <input_sof_file> <output_pmsf_file> -- to generate the pmsf file for partial "
    "reconfiguration",
    "-e -k <keyfile>:<key_id>[:<key_id>] <input_sof_file> <output_ekp_file> --- to generate an encryption key "
    "programming file",
    nullptr,
};

}  // namespace

// ---- Object -----------------------------------------------------------------

BCPG_FRAMEWORK* BCPG_FRAMEWORK::instance()
{
    return instance_holder().get();
}

void BCPG_FRAMEWORK::reset_instance()
{
    instance_holder() = std::make_unique<BCPG_FRAMEWORK>();
    bpgm_forget_run_failure();
}

const char* const* BCPG_FRAMEWORK::get_usages()
{
    return k_usages;
}

void BCPG_FRAMEWORK::set_tcl_mode(bool)
{
    MSG_INTERNAL_ERROR::report("TCL not support for BCPG", BPGM_MODULE, BCPG_SOURCE, __LINE__);
}

void BCPG_FRAMEWORK::set_grunt_mode(bool)
{
    MSG_INTERNAL_ERROR::report("grunt mode not supported for BCPG", BPGM_MODULE, BCPG_SOURCE, __LINE__);
}

// The usage-report library of the suite is not part of this tool set: the
// start and end of a run are only traced.
void BCPG_FRAMEWORK::initialize_feedline()
{
    bpgm_debug_print(2, "Usage report: start of %s", get_exe_name());
}

void BCPG_FRAMEWORK::cleanup_feedline()
{
    bpgm_debug_print(2, "Usage report: end of %s", get_exe_name());
}

// ---- Post-check -------------------------------------------------------------

bool BCPG_FRAMEWORK::refusal_is_run_failure()
{
    return bpgm_run_failure_posted();
}

bool BCPG_FRAMEWORK::failure_is_command_line()
{
    return bpgm_command_line_failure_posted();
}

bool BCPG_FRAMEWORK::post_check_arguments()
{
    const std::string input_text = shown_extension(m_input_file);
    const std::string output_text = shown_extension(m_output_file);
    const std::string conversion = "'" + input_text + " to " + output_text + "' conversion";
    for (FIO_EXTENSION_TYPE raw : {FIO_RBF_EXT, FIO_TTF_EXT, FIO_HEXOUT_EXT}) {
        if (gen_stricmp(output_text, FIO_EXTENSION_TYPE_INFO::get_extension_string(raw)) != 0) continue;
        if (m_device_name.empty()) return true;
        bpgm_post(bpgm_msg_cant_use_together("'--device'", conversion));
        return false;
    }

    std::unique_ptr<DIZ_IVOICE> temporary;
    const DIZ_IVOICE* device = nullptr;
    if (output_text == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_JIC_EXT) &&
        GFPDB_HELPER::is_gfpdb_flash(m_device_name, DEV_FAMILY_ASC, true, false)) {
        temporary.reset(DIZ_IVOICE_INDEX::create_new_cfg_device(m_device_name, DEV_FAMILY_ASC));
        device = temporary.get();
        if (device == nullptr) MSG_INTERNAL_ERROR::report("device != NULL", BPGM_MODULE, BCPG_SOURCE, __LINE__);
    } else if (!m_device_name.empty()) {
        device = DIZ_IVOICE_INDEX::lookup_device(m_device_name);
    }
    const bool serial_cfg = device != nullptr && device->get_family_type() == DEV_FAMILY_ASC;
    const uint32_t mode = m_configuration_mode;
    const bool accepted = (mode == BCPG_MODE_PS && !serial_cfg) || mode == BCPG_MODE_INTERNAL ||
                          ((mode == BCPG_MODE_ASX1 || mode == BCPG_MODE_ASX4) && serial_cfg);
    if (!accepted) bpgm_post(bpgm_msg_cant_use_together("'--configuration_mode'", conversion));
    return accepted;
}

// ---- Input precheck ---------------------------------------------------------

bool BCPG_FRAMEWORK::precheck_input_file()
{
    std::string ext = bcpg_dot_extension(m_input_file);
    bool compressed = false;
    if (ext == ".gz") {
        ext = bcpg_dot_extension(FIO_PATH(m_input_file.full_directory() + m_input_file.base()));
        compressed = true;
    }
    uint32_t selected = 0;
    for (const INPUT_KIND& k : k_input_kinds) {
        if (k.plain_only && compressed) continue;
        if (ext != FIO_EXTENSION_TYPE_INFO::get_extension_string(k.extension)) continue;
        m_input_type = k.type;
        selected = bcpg_input_bit(k.type);
        break;
    }
    if (selected != 0 && (m_accepted_inputs & selected) != 0) {
        if (!FIO_FILE_SYSTEM::exists(m_input_file.fullpath())) {
            bpgm_post(bpgm_msg_file_io_error(m_input_file.fullpath()));
            return false;
        }
        if (m_input_type != BCPG_CMD_SOF_IN_FILE_TYPE && m_input_type != BCPG_CMD_PMSF_IN_FILE_TYPE) return true;
        const DIZ_IVOICE* device = nullptr;
        std::string device_name;
        return PGMIO_POFIO_UTIL_EXPORT::precheck_pof(m_input_file, &device, &device_name, false, true);
    }
    // Mended: -i selects no output type, so its refusal names the input's
    // extension instead of an output type that was never selected.
    // Mended: a conversion without an output file was said to have an
    // incompatible input; the output file is what is missing.
    if (selected != 0 && m_input_file.has_filename() && m_output_type == BCPG_CMD_COF_OUT &&
        !m_output_file.has_filename())
        bpgm_post(bpgm_msg_file_missing("output"));
    else if (m_input_file.has_filename() && m_output_type == BCPG_CMD_INFO_OUT) {
        bpgm_post(bpgm_msg_opt_in_and_ext_mismatch(m_input_file.fullpath()));
        // Names what -i does read, and where the other kinds are read.
        bpgm_post(bpgm_msg_info_reads(
            "SRAM object (.sof), programming (.pof), indirect configuration (.jic) and HPS I/O (.hiof) files; "
            "brenmor_imggen -i reads raw binary (.rbf) files"));
    }
    else if (m_input_file.has_filename())
        bpgm_post(bpgm_msg_invalid_input(m_input_file.fullpath()));
    else
        bpgm_post(bpgm_msg_file_missing("input"));
    return false;
}

// ---- Execute ----------------------------------------------------------------

bool BCPG_FRAMEWORK::output_is_no_input()
{
    // Mended: an output that was one of the inputs under another name (a
    // link, "./x") replaced that input.
    std::vector<const FIO_PATH*> inputs = {&m_input_file, &m_option_file, &m_msf_file, &m_pr_base_file,
                                           &m_psm_file,   &m_ekp_file,    &m_key_file1, &m_key_file2,
                                           &m_blk_file,   &m_update_job.m_mif_path, &m_update_job.m_amif_path};
    // (A memory update may write its input SRAM object file in place: it is
    // replaced through a temporary file, never lost.)
    for (int32_t i = 0; m_merge_in_file && i < m_n_merge_in_file; ++i) inputs.push_back(&m_merge_in_file[i]);
    std::vector<const FIO_PATH*> outputs = {&m_output_file, &m_ekp_output_file, &m_update_job.m_output_sof_path};
    for (const FIO_PATH* output : outputs) {
        if (!output->has_filename()) continue;
        for (const FIO_PATH* input : inputs) {
            if (!input->has_filename() || !fio_same_file(output->fullpath(), input->fullpath())) continue;
            bpgm_post(bpgm_msg_output_is_input(output->fullpath(), input->fullpath()));
            return false;
        }
    }
    return true;
}

bool BCPG_FRAMEWORK::execute()
{
    if (m_output_type == BCPG_CMD_OPTION_FILE_OUT) {
        // The writer writes the first file argument: without one the file
        // name is missing, whatever the -w handler was handed.
        if (!m_option_file.has_filename() || !m_output_file.has_filename()) {
            bpgm_post(bpgm_msg_option_file_missing());
            return false;
        }
        return write_option_file();
    }
    // Every road with an input reads the option file first: one it cannot
    // read fails the run (without an input the run is refused for that).
    if (m_input_file.has_filename() && !read_option_file()) return false;
    if (!output_is_no_input()) return false;
    if (m_gen_pmsf) {
        bpgm_debug_print(2, "About to Generate *%s* From *%s* and *%s*", m_output_file.c_str(), m_input_file.c_str(),
                         m_msf_file.c_str());
        // Mended: a file argument left out (the refusal names it) exited 1, not 2 (refused command line).
        if (!m_input_file.has_filename() || !m_output_file.has_filename()) bpgm_note_command_line_failure();
        return PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf(m_msf_file, m_input_file, m_output_file);
    }
    if (!m_merge_msf && !m_merge_pmsf) {
        if (m_verify_invariance) {
            bpgm_debug_print(2, "About to verify invariance of *%s* from *%s* and *%s*", m_pr_base_file.c_str(),
                             m_input_file.c_str(), m_msf_file.c_str());
            if (!m_input_file.has_filename() || !m_pr_base_file.has_filename()) bpgm_note_command_line_failure();
            bool compared = false;
            const bool holds =
                PGMIO_PR_INTERFACE::pgmio_pr_verify_invariance(m_msf_file, m_input_file, m_pr_base_file, &compared);
            // Mended: files that could not be compared (another device, a
            // file that does not read) were also reported as a PR SOF with
            // incorrect invariant bits; their own error stands alone.
            if (holds)
                bpgm_post(bpgm_msg_invariance_check_passed());
            else if (compared)
                bpgm_post(bpgm_msg_invariance_check_failed());
            return holds;
        }
        if (m_gen_ppb) {
            bpgm_debug_print(2, "About to Generate *%s* From *%s* and *%s*", m_output_file.c_str(),
                             m_input_file.c_str(), m_psm_file.c_str());
            return generate_ppb();
        }
        if (m_update_file || m_update_emb) return m_update_job.run();
        if (!precheck_input_file()) return false;
        if (m_key_given) {
            PGMIO_FILE_OPTIONS options;
            PGMIO_CCF job(m_output_file, std::string(), &options, 1, 0, false, 10.0, 1.0, false, true);
            if (!apply_options(&job)) return false;
            if (job.get_aes_support_level(false) == 2) {
                bpgm_post(bpgm_msg_ekp_not_enabled());
                return false;
            }
            m_key_id1 = stl_tolower(m_key_id1);
            m_key_id2 = stl_tolower(m_key_id2);
            if (m_key_id1.empty() && m_key_file1.fullpath().empty()) {
                bpgm_post(bpgm_msg_option_missing("--key or -k"));
                return false;
            }
        }
        switch (m_output_type) {
            case BCPG_CMD_COF_OUT:
                return convert_setup_file();
            case BCPG_CMD_JAM_OUT:
            case BCPG_CMD_JBC_OUT:
            case BCPG_CMD_ISC_OUT:
                return convert_to_chain_file();
            case BCPG_CMD_SVF_OUT:
                return convert_to_svf();
            case BCPG_CMD_POF_OUT:
            case BCPG_CMD_JIC_OUT:
                return convert_to_pof_or_jic();
            case BCPG_CMD_TTF_OUT:
            case BCPG_CMD_RBF_OUT:
            case BCPG_CMD_DAT_OUT:
            case BCPG_CMD_RPD_OUT:
                return m_input_type == BCPG_CMD_PMSF_IN_FILE_TYPE ? convert_pmsf_to_pr_file() : convert_to_raw_file();
            case BCPG_CMD_HEXOUT_OUT:
                return convert_to_hexout();
            case BCPG_CMD_EKP_OUT:
                return generate_key_programming_file();
            case BCPG_CMD_SMH_OUT:
                return write_sensitivity_map();
            case BCPG_CMD_HIOF_OUT:
                return PGMIO_F2P::create_hps_hiof(false, m_input_file, m_output_file.str());
            case BCPG_CMD_HPS_DATA_OUT:
                return encrypt_hps_data();
            case BCPG_CMD_INFO_OUT:
                return show_file_info();
            case BCPG_CMD_PMSF_OUT:
            case BCPG_CMD_SOF_OUT:
                return embed_into_sof();
            default:
                // Nothing chose an output: said, not left silent.
                bpgm_post(bpgm_msg_file_missing("output"));
                return false;
        }
    }
    if (m_n_merge_in_file < 2) MSG_INTERNAL_ERROR::report("m_n_merge_in_file >= 2", BPGM_MODULE, BCPG_SOURCE, __LINE__);
    if (m_output_file.has_filename())
        return PGMIO_PR_INTERFACE::merge_pr_files(m_merge_in_file.get(), m_output_file,
                                                  m_merge_msf ? FIO_MSF_EXT : FIO_PMSF_EXT, m_n_merge_in_file);
    bpgm_post(bpgm_msg_arg_number_file_mismatch(m_n_merge_in_file));
    return false;
}

// ---- Start, posting, debug trace and prompt -----------------------------------

int bcpg_main_callback(int argc, char** argv)
{
    const BEXE_OPTION_DEFINITION* const tables[] = {bexe_get_common_options(), bcpg_option_table, nullptr};
    BCPG_FRAMEWORK::instance()->m_n_command_words = argc > 1 ? argc - 1 : 0;
    return bexe_standard_main(BCPG_FRAMEWORK::instance(), tables, argc, argv);
}
