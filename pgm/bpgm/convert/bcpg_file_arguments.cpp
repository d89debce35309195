// brenmor_convert: file arguments. Decides from the options already seen and
// from the file extensions which argument is the input and which the output,
// which output the run produces and which inputs that output accepts. Opens
// no file; some arguments are only tested for existence.
#include <memory>

#include "bcpg_cmd.h"
#include "bpgm_msg.h"
#include "core_general.h"

namespace {

// The comparison is exact and case-sensitive, so the caller must pass the extension in the same
// form as the library's string. inner_extension keeps the dot and lower-cases its result for this
// reason.
bool has_ext(const std::string& dot_ext, FIO_EXTENSION_TYPE type)
{
    return dot_ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

// Being constexpr lets the masks in the table below be built at compile time and joined with |.
constexpr uint32_t bit(BCPG_INPUT_TYPE type)
{
    return bcpg_input_bit(type);
}

// Output kinds by the output file's extension, with the inputs each accepts.
struct OUTPUT_KIND {
    FIO_EXTENSION_TYPE extension;  // 0: the literal ".smh"
    BCPG_OUTPUT_TYPE output;
    // Mask of bit() values, one per input type. The parser ORs it into m_accepted_inputs, so it
    // adds to what earlier options allowed and never removes any of it.
    uint32_t accepted;
};

constexpr uint32_t k_chain_inputs = bit(BCPG_CMD_CDF_IN_FILE_TYPE) | bit(BCPG_CMD_SOF_IN_FILE_TYPE) |
                                    bit(BCPG_CMD_POF_IN_FILE_TYPE) | bit(BCPG_CMD_JIC_IN_FILE_TYPE) |
                                    bit(BCPG_CMD_EKP_IN_FILE_TYPE);

// Searched from top to bottom, first match wins. A .ppb output has no row because it is a wrapper:
// process_file_argument looks up the extension inside it instead.
constexpr OUTPUT_KIND k_output_kinds[] = {
    {FIO_JAM_EXT, BCPG_CMD_JAM_OUT, k_chain_inputs},
    {FIO_JBC_EXT, BCPG_CMD_JBC_OUT, k_chain_inputs},
    {FIO_SVF_EXT, BCPG_CMD_SVF_OUT, k_chain_inputs},
    {FIO_ISC_EXT, BCPG_CMD_ISC_OUT, bit(BCPG_CMD_CDF_IN_FILE_TYPE) | bit(BCPG_CMD_POF_IN_FILE_TYPE)},
    {FIO_PMSF_EXT, BCPG_CMD_PMSF_OUT, bit(BCPG_CMD_PMSF_IN_FILE_TYPE)},
    {FIO_POF_EXT, BCPG_CMD_POF_OUT, bit(BCPG_CMD_SOF_IN_FILE_TYPE)},
    {FIO_TTF_EXT, BCPG_CMD_TTF_OUT, bit(BCPG_CMD_SOF_IN_FILE_TYPE)},
    {FIO_RBF_EXT, BCPG_CMD_RBF_OUT,
     bit(BCPG_CMD_SOF_IN_FILE_TYPE) | bit(BCPG_CMD_PMSF_IN_FILE_TYPE) | bit(BCPG_CMD_WBF_IN_FILE_TYPE) |
         bit(BCPG_CMD_WBFTXT_IN_FILE_TYPE)},
    {FIO_DAT_EXT, BCPG_CMD_DAT_OUT, bit(BCPG_CMD_SOF_IN_FILE_TYPE) | bit(BCPG_CMD_PMSF_IN_FILE_TYPE)},
    {FIO_RPD_EXT, BCPG_CMD_RPD_OUT, bit(BCPG_CMD_POF_IN_FILE_TYPE)},
    {FIO_HEXOUT_EXT, BCPG_CMD_HEXOUT_OUT, bit(BCPG_CMD_SOF_IN_FILE_TYPE) | bit(BCPG_CMD_POF_IN_FILE_TYPE)},
    {FIO_JIC_EXT, BCPG_CMD_JIC_OUT, bit(BCPG_CMD_SOF_IN_FILE_TYPE)},
    {FIO_EKP_EXT, BCPG_CMD_EKP_OUT, bit(BCPG_CMD_SOF_IN_FILE_TYPE) | bit(BCPG_CMD_POF_IN_FILE_TYPE)},
    {0, BCPG_CMD_SMH_OUT, bit(BCPG_CMD_SOF_IN_FILE_TYPE)},
    {FIO_HIOF_EXT, BCPG_CMD_HIOF_OUT, bit(BCPG_CMD_SOF_IN_FILE_TYPE)},
    {FIO_EBIN_EXT, BCPG_CMD_HPS_DATA_OUT, bit(BCPG_CMD_BIN_IN_FILE_TYPE) | bit(BCPG_CMD_FBIN_IN_FILE_TYPE)},
    {FIO_SOF_EXT, BCPG_CMD_SOF_OUT, bit(BCPG_CMD_SOF_IN_FILE_TYPE)},
    {FIO_COF_EXT, BCPG_CMD_COF_OUT, bit(BCPG_CMD_COF_IN_FILE_TYPE)},
};

// Returns a pointer into the constant table, valid for the whole run, or nullptr when no row
// matches. Posting the error is left to the caller.
const OUTPUT_KIND* find_output_kind(const std::string& dot_ext)
{
    for (const OUTPUT_KIND& k : k_output_kinds) {
        // The .smh row has no extension type to look up, so its 0 must be tested before has_ext is
        // called with it.
        const bool match = k.extension == 0 ? dot_ext == ".smh" : has_ext(dot_ext, k.extension);
        if (match) return &k;
    }
    return nullptr;
}

// The last extension of a path's base name, lower-cased with its dot: the
// inner kind of a wrapper name ("x.rbf.ppb" gives ".rbf"); "" when none.
std::string inner_extension(const FIO_PATH& path)
{
    // The search for the last dot gives the inner extension only because base() has already
    // dropped the outer one: "x.rbf.ppb" leaves "x.rbf", whose last dot is at index 1, giving
    // ".rbf".
    const std::string base = path.base();
    const size_t dot = base.rfind('.');
    // A dot at index 0 starts a name rather than an extension, so a base of ".rbf" gives no inner
    // kind.
    if (dot == std::string::npos || dot == 0) return std::string();
    return stl_tolower(base.substr(dot));
}

// Takes an existing input of one extension type into dest.
bool take_typed_input(const char* argument, FIO_PATH& dest, FIO_EXTENSION_TYPE type)
{
    // dest is set before either check, so after a false return it still holds the rejected path,
    // and has_filename() can no longer be used to tell that no input was accepted.
    dest = argument;
    // The extension is tested first, so a missing file with the wrong extension is reported as a
    // mismatch, not as a file error.
    if (!has_ext(bcpg_dot_extension(dest), type)) {
        bpgm_post(bpgm_msg_opt_in_and_ext_mismatch(dest.fullpath()));
        return false;
    }
    if (!FIO_FILE_SYSTEM::exists(dest)) {
        bpgm_post(bpgm_msg_file_io_error(dest.fullpath()));
        return false;
    }
    return true;
}

}  // namespace

// Handles one argument per call; what it means depends on which members earlier calls filled. The
// special modes are tested in a fixed order and each returns at once, so if several flags are set
// the first one here takes the argument.
bool BCPG_FRAMEWORK::process_file_argument(const char* argument)
{
    if (m_gen_pmsf) {
        bpgm_debug_print(2, "Processing Gen PMSF arguments");
        return process_gen_pmsf_argument(argument);
    }
    if (m_merge_msf || m_merge_pmsf) {
        bpgm_debug_print(2, "Processing Merge MSF/PMSF arguments");
        return process_merge_argument(argument);
    }
    if (m_verify_invariance) {
        bpgm_debug_print(2, "Processing verify_invariance arguments");
        return process_verify_invariance_argument(argument);
    }
    if (m_gen_ppb) {
        bpgm_debug_print(2, "Processing Gen PPB arguments");
        return process_gen_ppb_argument(argument);
    }
    if (m_update_file) {
        bpgm_debug_print(2, "Processing Update File arguments");
        return m_update_job.add_file_argument(argument);
    }

    if (!m_input_file.has_filename()) {
        m_input_file = argument;
        // With BCPG_CMD_OPTION_FILE_OUT a single argument is both input and output, so the same
        // path goes into both members. In other modes the output waits for a second argument.
        if (m_output_type != BCPG_CMD_OPTION_FILE_OUT) return true;
        m_output_file = argument;
        if (m_convert) {
            bpgm_post(bpgm_msg_cant_use_together("write", "convert"));
            return false;
        }
        return true;
    }

    if (m_output_type == BCPG_CMD_OPTION_FILE_OUT) {
        bpgm_post(bpgm_msg_cant_use_together("write", "convert"));
        return false;
    }
    if (m_output_type == BCPG_CMD_INFO_OUT) {
        bpgm_post(bpgm_msg_cant_use_together("info", "convert"));
        return false;
    }
    // Without the convert option, a second file is still allowed when a key or a bootloader file
    // was given, but not if any of the four flags is also set. For example, m_key_given alone
    // passes, while m_key_given with m_hps is refused.
    if (!m_convert) {
        if ((!m_key_given && m_bootloader_file.empty()) || m_cvp || m_hps || m_smsf || m_pr_base) {
            bpgm_post(bpgm_msg_option_missing("convert"));
            return false;
        }
    }
    if (m_output_file.has_filename()) {
        bpgm_post(bpgm_msg_unknown_argument(argument));
        return false;
    }
    m_output_file = argument;
    std::string ext = bcpg_dot_extension(m_output_file);
    // For "x.rbf.ppb" the PSM bit is added, then ext becomes ".rbf", so the output type is
    // BCPG_CMD_RBF_OUT and the accepted inputs are PSM plus those of the .rbf row.
    if (has_ext(ext, FIO_PPB_EXT)) {
        m_accepted_inputs |= bit(BCPG_CMD_PSM_IN_FILE_TYPE);
        ext = inner_extension(m_output_file);
    }
    const OUTPUT_KIND* kind = find_output_kind(ext);
    if (!kind) {
        bpgm_post(bpgm_msg_opt_and_ext_mismatch(m_output_file.fullpath()));
        return false;
    }
    m_output_type = kind->output;
    m_accepted_inputs |= kind->accepted;
    return true;
}

// The first argument must be an existing .sof; after that the argument names the output, which is
// checked by extension only and need not exist yet.
bool BCPG_FRAMEWORK::process_gen_pmsf_argument(const char* argument)
{
    if (!m_input_file.has_filename()) {
        bpgm_debug_print(2, "Process Input File argument *%s*", argument);
        return take_typed_input(argument, m_input_file, FIO_SOF_EXT);
    }
    bpgm_debug_print(2, "Process Output File argument *%s*", argument);
    m_output_file = argument;
    if (!has_ext(bcpg_dot_extension(m_output_file), FIO_PMSF_EXT)) {
        bpgm_post(bpgm_msg_opt_and_ext_mismatch(m_output_file.fullpath()));
        return false;
    }
    return true;
}

bool BCPG_FRAMEWORK::process_gen_ppb_argument(const char* argument)
{
    if (!m_input_file.has_filename()) {
        bpgm_debug_print(2, "Process Input File argument *%s*", argument);
        return take_typed_input(argument, m_input_file, FIO_SOF_EXT);
    }
    bpgm_debug_print(2, "Process Output File argument *%s*", argument);
    m_output_file = argument;
    if (!has_ext(bcpg_dot_extension(m_output_file), FIO_PPB_EXT)) {
        bpgm_post(bpgm_msg_opt_and_ext_mismatch(m_output_file.fullpath()));
        return false;
    }
    // These three input types are accepted whatever the inner kind, unlike the convert path, which
    // takes them from the table row.
    m_accepted_inputs |=
        bit(BCPG_CMD_PSM_IN_FILE_TYPE) | bit(BCPG_CMD_SOF_IN_FILE_TYPE) | bit(BCPG_CMD_PMSF_IN_FILE_TYPE);
    const std::string inner = inner_extension(m_output_file);
    // Only four inner kinds are valid here, fewer than the table holds: "x.jic.ppb" is refused in
    // this mode although the convert path finds a row for .jic.
    if (has_ext(inner, FIO_RBF_EXT)) {
        m_output_type = BCPG_CMD_RBF_OUT;
    } else if (has_ext(inner, FIO_HEXOUT_EXT)) {
        m_output_type = BCPG_CMD_HEXOUT_OUT;
    } else if (has_ext(inner, FIO_TTF_EXT)) {
        m_output_type = BCPG_CMD_TTF_OUT;
    } else if (has_ext(inner, FIO_DAT_EXT)) {
        m_output_type = BCPG_CMD_DAT_OUT;
    } else {
        bpgm_post(bpgm_msg_opt_and_ext_mismatch(m_output_file.fullpath()));
        return false;
    }
    return true;
}

bool BCPG_FRAMEWORK::process_merge_argument(const char* argument)
{
    MSG_ASSERT(m_merge_msf || m_merge_pmsf, BPGM_MODULE, BCPG_SOURCE);
    // The code below indexes slot m_n_merge_in_file - 1, so the array must be allocated and the
    // count set before the first file argument arrives.
    MSG_ASSERT(m_n_merge_in_file >= 2 && m_merge_in_file, BPGM_MODULE, BCPG_SOURCE);
    const FIO_EXTENSION_TYPE type = m_merge_msf ? FIO_MSF_EXT : FIO_PMSF_EXT;
    // Slots fill from 0 upwards, so an empty last slot means inputs are still due and guarantees
    // that the search loop stops inside the array. With a count of 3, arguments 1 to 3 go to slots
    // 0 to 2, the fourth is the output and a fifth posts the count mismatch.
    if (!m_merge_in_file[m_n_merge_in_file - 1].has_filename()) {
        bpgm_debug_print(2, "Process input file argument *%s*", argument);
        int32_t slot = 0;
        while (m_merge_in_file[slot].has_filename()) ++slot;
        return take_typed_input(argument, m_merge_in_file[slot], type);
    }
    if (m_output_file.has_filename()) {
        bpgm_post(bpgm_msg_arg_number_file_mismatch(m_n_merge_in_file));
        return false;
    }
    bpgm_debug_print(2, "Process Output File argument *%s*", argument);
    m_output_file = argument;
    // The merged output must have the same extension as the inputs, .msf or .pmsf by mode.
    if (!has_ext(bcpg_dot_extension(m_output_file), type)) {
        bpgm_post(bpgm_msg_opt_and_ext_mismatch(m_output_file.fullpath()));
        return false;
    }
    return true;
}

// Takes two existing .sof files, first the input and then the base it is paired with in
// m_pr_base_file. No output file is recorded in this mode.
bool BCPG_FRAMEWORK::process_verify_invariance_argument(const char* argument)
{
    if (!m_input_file.has_filename()) return take_typed_input(argument, m_input_file, FIO_SOF_EXT);
    if (!m_pr_base_file.has_filename()) return take_typed_input(argument, m_pr_base_file, FIO_SOF_EXT);
    return true;
}
