// brenmor_program: the compact-certificate type, the RMA counter and the key
// material options.
#include <memory>

#include "bpgm_cmd.h"
#include "bpgm_msg.h"
#include "core_fileio.h"
#include "pgm_text_constants.h"
#include "prog_common.h"

namespace {

// Posts the missing-option message when the option is empty, else the
// missing-file message when the named file does not exist.
bool check_named_file(const std::string& value, const char* option)
{
    // An omitted option is caught first, so the message names the option instead of reporting a
    // missing file with an empty name.
    if (value.empty()) {
        bpgm_post(bpgm_msg_option_missing(option));
        return false;
    }
    if (!FIO_FILE_SYSTEM::exists(value)) {
        bpgm_post(bpgm_msg_input_file_does_not_exist(value));
        return false;
    }
    return true;
}

// The longest initialisation vector, in bytes.
constexpr unsigned k_max_iv_bytes = 16;

}  // namespace

// Matches the type against the engineering name, then the RMA names, then the debug names, and the
// first match sets both outputs. For example, FPGA_DEBUG gives category 4 and subtype 21. An empty
// or unknown type returns false with both outputs untouched.
bool BPGM_FRAMEWORK::parse_ccert_type(uint32_t& category, int& subtype)
{
    if (m_ccert_type.empty()) {
        bpgm_post(bpgm_msg_option_missing("--ccert_type"));
        return false;
    }
    if (PGM_COMMON::compare_string(m_ccert_type, ENGINEERING_STR, false)) {
        category = 1;
        subtype = 1;
        return true;
    }
    const std::vector<std::string> rma_names = RMA_FEATURE_NAMES;
    if (PGM_COMMON::compare_strings(m_ccert_type, rma_names, false)) {
        category = 3;
        subtype = PGM_COMMON::compare_string(m_ccert_type, "RMA_ENABLE", false) ? 2 : 3;
        // Both outputs are already set here, so a missing or invalid counter returns false with
        // category 3 filled in. Callers must go by the return value, not by the outputs.
        return check_rma_counter();
    }
    const std::vector<std::string> debug_names = DEBUG_FEATURE_NAMES;
    if (PGM_COMMON::compare_strings(m_ccert_type, debug_names, false)) {
        category = 4;
        if (PGM_COMMON::compare_string(m_ccert_type, "FPGA_DEBUG", false))
            subtype = 21;
        else if (PGM_COMMON::compare_string(m_ccert_type, "FABRIC_TAP_ENABLE", false))
            subtype = 22;
        else if (PGM_COMMON::compare_string(m_ccert_type, "HPS_DEBUG", false))
            subtype = 23;
        else
            bpgm_report_debug_subtype_error(m_ccert_type);
        return true;
    }
    bpgm_post(bpgm_msg_invalid_compact_certificate_type(m_ccert_type));
    return false;
}

// Returns true at once for a type that is not an RMA name, so a counter is demanded only where one
// applies.
bool BPGM_FRAMEWORK::check_rma_counter()
{
    const std::vector<std::string> rma_names = RMA_FEATURE_NAMES;
    if (!PGM_COMMON::compare_strings(m_ccert_type, rma_names, false)) return true;
    if (m_rma_counter.empty()) {
        bpgm_post(bpgm_msg_option_missing("--rma_counter"));
        return false;
    }
    // Only the first character is tested; the caller converts the number.
    if (m_rma_counter[0] >= '0' && m_rma_counter[0] <= '9') return true;
    bpgm_post(bpgm_msg_invalid_rma_counter_value(m_rma_counter));
    return false;
}

bool BPGM_FRAMEWORK::check_pem_file()
{
    return check_named_file(m_pem_file, "--pem_file");
}

bool BPGM_FRAMEWORK::check_bky_file()
{
    return check_named_file(m_bky_file, "--bky_file");
}

bool BPGM_FRAMEWORK::check_key_files()
{
    // The three results are kept in variables, not chained with &&, so one run reports a problem
    // with each of the files instead of stopping at the first.
    const bool pem = check_pem_file();
    const bool bky = check_bky_file();
    const bool bek = check_named_file(m_bek_file, "--bek_file");
    if (m_iv.empty()) {
        bpgm_post(bpgm_msg_option_missing("--iv"));
        return false;
    }
    unsigned byte_count = 0;
    bool success = false;
    // The decoded bytes serve only this check and are freed on return; m_iv keeps the text.
    std::unique_ptr<unsigned char[]> bytes(
        PGM_COMMON::convert_hex_string_to_byte_array(m_iv, 0xFFFFFFFFu, &byte_count, false, &success));
    // A vector of 16 bytes passes and one of 17 is refused; a shorter one is accepted.
    if (!success || bytes == nullptr || byte_count > k_max_iv_bytes) {
        bpgm_post(bpgm_msg_invalid_initialization_vector_value(m_iv));
        return false;
    }
    return pem && bky && bek;
}
