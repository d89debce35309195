// brenmor_program: the option table and its handlers. Handlers only record
// what the command line says; combinations are checked later.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bpgm_cmd.h"
#include "bpgm_msg.h"
#include "core_general.h"
#include "prog_famdb.h"
#include "prog_softcpu.h"

namespace {

// Table handlers are plain functions with no object argument, so they all reach the settings
// through this one shared instance. A value stored by one option is therefore visible to every
// handler that runs later on the same command line.
BPGM_FRAMEWORK* fw()
{
    return BPGM_FRAMEWORK::instance();
}

// The C library's conversions of the whole text: decimal (no digits give
// 0), hexadecimal, and with the base from the prefix.
int32_t decimal_value(const char* value)
{
    // Conversion stops at the first character that is not a digit and reports nothing: "12x" gives
    // 12, and "-1" gives -1. A caller that needs to tell a typed 0 from text without digits has to
    // look at the text itself.
    return static_cast<int32_t>(std::strtol(value, nullptr, 10));
}
// The base decides how the same text reads. With 16, "10" and "0x10" both give 16. With 0, "10"
// gives 10, "0x10" gives 16 and "010" gives 8.
uint32_t unsigned_value(const char* value, int base)
{
    return static_cast<uint32_t>(std::strtoul(value, nullptr, base));
}

// ---- Generic handlers ---------------------------------------------------------

template <bool BPGM_FRAMEWORK::*FLAG>
bool set_flag(const BEXE_OPTION_DEFINITION*, const char*)
{
    // FLAG is a pointer to member fixed at compile time, so each row's set_flag<&F::...> is a
    // separate function with the plain handler signature. It only ever raises the flag, so
    // repeating the option changes nothing.
    fw()->*FLAG = true;
    return true;
}

// The last occurrence wins, because the text is replaced and not appended. A null value is stored
// as empty text, so afterwards it looks the same as an empty argument.
template <std::string BPGM_FRAMEWORK::*TEXT>
bool store_text(const BEXE_OPTION_DEFINITION*, const char* value)
{
    fw()->*TEXT = value ? value : "";
    return true;
}

// For options that may be repeated: values collect in command-line order and duplicates are kept.
// GIVEN is optional; --operation passes nullptr for it, while --pr and --trace name a flag to
// raise alongside the list.
template <std::vector<std::string> BPGM_FRAMEWORK::*LIST, bool BPGM_FRAMEWORK::*GIVEN>
bool append_text(const BEXE_OPTION_DEFINITION*, const char* value)
{
    // Returns before the list or the flag is touched, so a refused option leaves no trace. An
    // empty but non-null value is still appended.
    if (value == nullptr) return false;
    (fw()->*LIST).emplace_back(value);
    // The test must be made at compile time: with a null GIVEN the assignment is discarded from
    // the instance, where otherwise it would go through a null pointer to member.
    if constexpr (GIVEN != nullptr) fw()->*GIVEN = true;
    return true;
}

// --read and --override: an empty value is ignored.
template <std::string BPGM_FRAMEWORK::*TEXT>
bool store_file_copy(const BEXE_OPTION_DEFINITION*, const char* value)
{
    // Ignoring means that a file name stored by an earlier occurrence survives, unlike in
    // store_text, where an empty value overwrites it. The option still counts as handled.
    if (value == nullptr || *value == '\0') return true;
    fw()->*TEXT = value;
    return true;
}

// Hexadecimal applies with or without a prefix: "100" and "0x100" both store 256. Null or
// unreadable text stores 0 without a message, and the field alone does not show whether the option
// was used.
template <uint32_t BPGM_FRAMEWORK::*NUMBER>
bool store_hex(const BEXE_OPTION_DEFINITION*, const char* value)
{
    fw()->*NUMBER = unsigned_value(value ? value : "", 16);
    return true;
}

// Follows C prefixes, so a decimal id can be typed as it is, but a leading zero makes it octal.
// GIVEN is what separates an explicit 0 from an option that was left out.
template <uint32_t BPGM_FRAMEWORK::*NUMBER, bool BPGM_FRAMEWORK::*GIVEN>
bool store_prefixed(const BEXE_OPTION_DEFINITION*, const char* value)
{
    fw()->*NUMBER = unsigned_value(value ? value : "", 0);
    fw()->*GIVEN = true;
    return true;
}

// --bsdl, --import_bud, --export_bud: the flag and the user file.
template <bool BPGM_FRAMEWORK::*FLAG>
bool set_user_file(const BEXE_OPTION_DEFINITION*, const char* value)
{
    // The flags are separate but m_user_file is shared. If two of these options are given, both
    // flags stay set and the path is that of the later one.
    fw()->*FLAG = true;
    fw()->m_user_file = FIO_PATH(value ? value : "");
    return true;
}

// --erase and --read_bytes: a byte range; a bad one is remembered for the
// soft-processor run, and parsing goes on.
template <uint32_t BPGM_FRAMEWORK::*START, uint32_t BPGM_FRAMEWORK::*END>
bool store_range(const BEXE_OPTION_DEFINITION* option, const char* value)
{
    // The engine object is local and serves only to decode the text; nothing of it outlives the
    // call.
    const KEST2_PROGRAMMER_ENGINE engine;
    // Decoding goes into locals first, so a rejected range leaves the stored start and end as they
    // were and the pair is never half updated.
    uint32_t start = 0;
    uint32_t end = 0;
    // The null test comes first so that decode_range is not handed a null pointer; a null value
    // then takes the same error path as a malformed range.
    if (value != nullptr && engine.decode_range(value, start, end)) {
        fw()->*START = start;
        fw()->*END = end;
    } else {
        // The name comes from the table row because this one template serves both options, and the
        // message has to say which of them was wrong.
        std::fprintf(stderr, "Error: You must pass a valid byte range to --%s\n\n", option->long_name);
        // No handler here clears this flag, so a valid range later on the line does not cancel the
        // error. on_width reports through the same flag.
        fw()->m_ufp_arg_error = true;
    }
    // True even after an error: the failure travels in m_ufp_arg_error, not in the return value.
    return true;
}

// ---- Particular handlers -------------------------------------------------------

bool on_cable(const BEXE_OPTION_DEFINITION*, const char* value)
{
    // Accepts one cable only. The earlier name itself serves as the "already given" mark, so a
    // first option with an empty value does not block a second one, while repeating the same name
    // twice is refused.
    BPGM_FRAMEWORK* f = fw();
    if (!f->m_cable_name.empty()) {
        bpgm_post(bpgm_msg_multiple_hw_cables_specified());
        return false;
    }
    f->m_cable_name = value ? value : "";
    // The name is copied for the soft-processor side only when there is one, so an empty value
    // leaves m_ufp_hw_name as it was.
    if (!f->m_cable_name.empty()) f->m_ufp_hw_name = f->m_cable_name;
    return true;
}

// Looks the text up in bpgm_mode_names and takes the first row that matches. Null is treated as
// empty text, which matches no row and so ends in the error below.
bool on_mode(const BEXE_OPTION_DEFINITION*, const char* value)
{
    const std::string text = value ? value : "";
    BPGM_FRAMEWORK* f = fw();
    for (const BPGM_MODE_NAME& row : bpgm_mode_names) {
        const size_t length = std::strlen(row.name);
        // A prefix row compares only as many characters as its name has: for "AS" the length is 2,
        // so "ASx4" is cut to "AS" and matches. "A" is too short and fails the size test. The
        // other rows need the whole text, so "PSx" matches nothing.
        const bool match = row.prefix ? text.size() >= length && gen_stricmp(text.substr(0, length), row.name) == 0
                                      : gen_stricmp(text, row.name) == 0;
        if (match) {
            f->m_mode = row.mode;
            return true;
        }
    }
    bpgm_post(bpgm_msg_invalid_pgm_mode(text));
    // Drops a mode accepted from an earlier occurrence, so that after a failure the old choice
    // does not remain in force.
    f->m_mode = BPGM_MODE_NOT_GIVEN;
    return false;
}

// Shared by the --ufp and --kest2 rows, which are therefore two spellings of one switch.
bool on_ufp(const BEXE_OPTION_DEFINITION*, const char*)
{
    fw()->m_ufp_mode = true;
    return true;
}

bool on_device(const BEXE_OPTION_DEFINITION*, const char* value)
{
    BPGM_FRAMEWORK* f = fw();
    // Marks that an index was typed, which the number cannot show by itself: text without digits
    // gives index 0 and still counts as explicit.
    f->m_explicit_index = true;
    f->m_device_index = decimal_value(value ? value : "");
    // Both paths get the same number, so the two fields must be changed together.
    f->m_ufp_device = f->m_device_index;
    return true;
}

// Stored as a signed decimal without a range check; negative numbers pass through, and a later
// occurrence replaces an earlier one.
bool on_instance(const BEXE_OPTION_DEFINITION*, const char* value)
{
    fw()->m_ufp_instance = decimal_value(value ? value : "");
    return true;
}

// Needs its own handler because it clears a field, whereas set_flag can only set one.
bool on_no_keep_nearby(const BEXE_OPTION_DEFINITION*, const char*)
{
    fw()->m_ufp_keep_nearby = false;
    return true;
}

bool on_width(const BEXE_OPTION_DEFINITION*, const char* value)
{
    const KEST2_PROGRAMMER_ENGINE engine;
    int width = 0;
    // Two filters: the decoder bounds the number to 1..255, then the list picks the accepted
    // widths. 24 decodes but fails the list; 64 does too. On failure m_ufp_width keeps its
    // previous value.
    if (value != nullptr && engine.decode_int_option(value, 1, 255, width) &&
        (width == 8 || width == 16 || width == 32)) {
        fw()->m_ufp_width = static_cast<uint32_t>(width);
    } else {
        std::fputs("Error: Valid widths are 8, 16 and 32\n\n", stderr);
        // As with a bad byte range, the error is only remembered and parsing continues.
        fw()->m_ufp_arg_error = true;
    }
    return true;
}

// The mode is switched on even when the file name is empty, so m_bkp_mode does not prove that
// there is a file to read.
bool on_bkp_options(const BEXE_OPTION_DEFINITION*, const char* value)
{
    fw()->m_bkp_options_file = value ? value : "";
    fw()->m_bkp_mode = true;
    return true;
}

// Besides raising its own flag this turns the programmer run off. No other handler here turns it
// back on, so the position of the option on the command line does not matter.
bool on_bkp_sim(const BEXE_OPTION_DEFINITION*, const char*)
{
    fw()->m_bkp_sim = true;
    fw()->m_run_programmer = false;
    return true;
}

// Takes effect at once: later device-database lookups use the directory.
bool on_custom_db_dir(const BEXE_OPTION_DEFINITION*, const char* value)
{
    // An exception among the handlers: the value goes straight to the database manager and no copy
    // is kept in the framework. Null is passed on as an empty string.
    GFPDB_MGR::set_db_custom_dir(value ? value : "");
    return true;
}

using F = BPGM_FRAMEWORK;
// Short names that keep each table row on one line. Every row with a handler names this help file
// beside its own topic.
constexpr const char* HLP = "bpgm.options.hlp";
// V and N have to agree with the handler in the same row. The handlers used with N ignore their
// value, while those used with V read it and cope with null in their own way.
constexpr int V = BEXE_ARG_REQUIRED;
constexpr int N = BEXE_ARG_NONE;

}  // namespace

// Each row gives the text, the resulting mode and whether trailing characters are allowed. Only AS
// allows them. Rows are tried in this order, so a new prefix row must not come before a longer
// name that starts with the same letters. The explicit size has to change with the number of rows.
const BPGM_MODE_NAME bpgm_mode_names[4] = {
    {"JTAG", BPGM_MODE_JTAG, false},
    {"PS", BPGM_MODE_PS, false},
    {"SD", BPGM_MODE_SD, false},
    {"AS", BPGM_MODE_AS, true},
};

// clang-format off
const BEXE_OPTION_DEFINITION bpgm_option_table[] = {
    {0, "app_description", nullptr, nullptr, nullptr, BEXE_ARG_HELP_TOPIC, 1, nullptr, "APP_DESCRIPTION_ID", HLP, 0, 0, 0},
    {'a', "auto", nullptr, nullptr, "auto detect", N, 0, set_flag<&F::m_auto_detect>, "PGM_AUTO_DETECT", HLP, 0, 0, 0},
    {'b', "bgp", nullptr, nullptr, "enable background programming", N, 0, set_flag<&F::m_bgp>, "PGM_ENABLE_BACKGROUND_PROGRAMMING", HLP, 0, 0, 0},
    {'c', "cable", nullptr, nullptr, "cable name", V, 0, on_cable, "PGM_CABLE", HLP, 0, 0, 0},
    {'d', "cdf", nullptr, nullptr, "save cdf", N, 1, set_flag<&F::m_save_cdf>, "PGM_SAVE_CDF", HLP, 0, 0, 0},
    {'i', "initcfg", nullptr, nullptr, "initiate configuration after programming", N, 0, set_flag<&F::m_init_cfg>, "PGM_INITIATE_CONFIGURATION", HLP, 0, 0, 0},
    {'k', "non_volatile_key", nullptr, nullptr, "enable non-volatile key programming", N, 0, set_flag<&F::m_non_volatile_key>, "PGM_NON_VOLATILE_KEY", HLP, 0, 0, 0},
    {'l', "list", nullptr, nullptr, "hardware list", N, 0, set_flag<&F::m_list_hw>, "PGM_LIST_HW", HLP, 0, 0, 0},
    {'m', "mode", nullptr, nullptr, "programming mode", V, 0, on_mode, "PGM_MODE", HLP, 0, 0, 0},
    {'o', "operation", nullptr, nullptr, "programming operation", V, 0, append_text<&F::m_operation_args, nullptr>, "PGM_OPERATION", HLP, 0, 0, 0},
    {'u', "ufp", nullptr, nullptr, "ufp mode", N, 0, on_ufp, "PGM_UFP", HLP, 0, 0, 0},
    {'w', "bsdl", nullptr, nullptr, "parsing bsdl", V, 1, set_user_file<&F::m_bsdl>, "PGM_PARSING_BSDL", HLP, 0, 0, 0},
    {'x', "import_bud", nullptr, nullptr, "import .bud file", V, 1, set_user_file<&F::m_import_bud>, "PGM_IMPORT_BUD", HLP, 0, 0, 0},
    {'y', "export_bud", nullptr, nullptr, "export .bud file", V, 1, set_user_file<&F::m_export_bud>, "PGM_EXPORT_BUD", HLP, 0, 0, 0},
    {'z', "haltcc", nullptr, nullptr, "halt on-chip configuration controller", N, 0, set_flag<&F::m_halt_cc>, "PGM_HALT_ON_CHIP_CONFIGURATION_CONTROLLER", HLP, 0, 0, 0},
    {0, "pr", nullptr, nullptr, "partial reconfiguration", V, 0, append_text<&F::m_pr_args, &F::m_pr_given>, "PGM_PARTIAL_RECONFIG", HLP, 0, 0, 0},
    {0, "kest2", nullptr, nullptr, "KEST II mode", N, 0, on_ufp, "PGM_KEST2", HLP, 0, 0, 0},
    {0, "device", nullptr, nullptr, "device_index", V, 0, on_device, "PGM_UFP_DEVICE", HLP, 0, 0, 0},
    {0, "instance", nullptr, nullptr, "instance_id", V, 0, on_instance, "PGM_UFP_INSTANCE", HLP, 0, 0, 0},
    {0, "erase_all", nullptr, nullptr, "erase all", N, 0, set_flag<&F::m_ufp_erase_all>, "PGM_UFP_ERASE_ALL", HLP, 0, 0, 0},
    {0, "program", nullptr, nullptr, "program", N, 0, set_flag<&F::m_ufp_program>, "PGM_UFP_PROGRAM", HLP, 0, 0, 0},
    {0, "read", nullptr, nullptr, "read all", V, 0, store_file_copy<&F::m_ufp_read_filename>, "PGM_UFP_READ_ALL", HLP, 0, 0, 0},
    {0, "verify", nullptr, nullptr, "verify", N, 0, set_flag<&F::m_ufp_verify>, "PGM_UFP_VERIFY", HLP, 0, 0, 0},
    {0, "go", nullptr, nullptr, "go", N, 0, set_flag<&F::m_ufp_go>, "PGM_UFP_GO", HLP, 0, 0, 0},
    {0, "no_keep_nearby", nullptr, nullptr, "no_keep_nearby", N, 0, on_no_keep_nearby, "PGM_UFP_NO_KEEP_NEARBY", HLP, 0, 0, 0},
    {0, "debug", nullptr, nullptr, "debug", N, 0, set_flag<&F::m_ufp_debug>, "PGM_UFP_DEBUG", HLP, 0, 0, 0},
    {0, "base", nullptr, nullptr, "base address", V, 0, store_hex<&F::m_ufp_base>, "PGM_UFP_BASE_ADDRESS", HLP, 0, 0, 0},
    {0, "csr", nullptr, nullptr, "csr base address", V, 0, store_hex<&F::m_ufp_csr_base>, "PGM_UFP_CSR_BASE_ADDRESS", HLP, 0, 0, 0},
    {0, "erase", nullptr, nullptr, "erase", V, 0, store_range<&F::m_ufp_erase_start, &F::m_ufp_erase_end>, "PGM_UFP_ERASE", HLP, 0, 0, 0},
    {0, "read_bytes", nullptr, nullptr, "read bytes", V, 0, store_range<&F::m_ufp_read_start, &F::m_ufp_read_end>, "PGM_UFP_READ_BYTE", HLP, 0, 0, 0},
    {0, "override", nullptr, nullptr, "override", V, 0, store_file_copy<&F::m_ufp_override_filename>, "PGM_UFP_OVERRIDE", HLP, 0, 0, 0},
    {0, "width", nullptr, nullptr, "width", V, 0, on_width, "PGM_UFP_WIDTH", HLP, 0, 0, 0},
    {0, "krds", nullptr, nullptr, "krds", N, 0, set_flag<&F::m_ufp_krds>, "PGM_UFP_KRDS", HLP, 0, 0, 0},
    {0, "onchip", nullptr, nullptr, "onchip", N, 0, set_flag<&F::m_ufp_onchip>, "PGM_UFP_ONCHIP", HLP, 0, 0, 0},
    {0, "krdq", nullptr, nullptr, "krdq", N, 0, set_flag<&F::m_ufp_krdq>, "PGM_UFP_KRDQ", HLP, 0, 0, 0},
    {0, "krdq2", nullptr, nullptr, "krdq2", N, 0, set_flag<&F::m_ufp_krdq2>, "PGM_UFP_KRDQ2", HLP, 0, 0, 0},
    {0, "mmu", nullptr, nullptr, "mmu", N, 0, set_flag<&F::m_ufp_mmu>, "PGM_UFP_MMU", HLP, 0, 0, 0},
    {0, "sidp", nullptr, nullptr, "sidp", V, 0, store_hex<&F::m_ufp_sidp>, "PGM_UFP_SIDP", HLP, 0, 0, 0},
    {0, "id", nullptr, nullptr, "id", V, 0, store_prefixed<&F::m_ufp_id, &F::m_ufp_id_given>, "PGM_UFP_ID", HLP, 0, 0, 0},
    {0, "timestamp", nullptr, nullptr, "timestamp", V, 0, store_prefixed<&F::m_ufp_timestamp, &F::m_ufp_timestamp_given>, "PGM_UFP_TIMESTAMP", HLP, 0, 0, 0},
    {0, "accept_bad_sysid", nullptr, nullptr, "accept_bad_sysid", N, 0, set_flag<&F::m_ufp_accept_bad_sysid>, "PGM_UFP_ACCEPT_BAD_SYSID", HLP, 0, 0, 0},
    {0, "quiet", nullptr, nullptr, "quiet", N, 0, set_flag<&F::m_ufp_quiet>, "PGM_UFP_QUIET", HLP, 0, 0, 0},
    {0, "dualdie", nullptr, nullptr, "dualdie", N, 0, set_flag<&F::m_ufp_dualdie>, "PGM_UFP_DUALDIE", HLP, 0, 0, 0},
    {0, "host_mode", nullptr, nullptr, "host_mode", N, 0, set_flag<&F::m_ufp_host_mode>, "PGM_UFP_HOST_MODE", HLP, 0, 0, 0},
    {0, "trace", nullptr, nullptr, "export trace log", V, 0, append_text<&F::m_trace_args, &F::m_trace_given>, "PGM_TRACE_LOG", HLP, 0, 0, 0},
    {0, "force", nullptr, nullptr, "user authorization", N, 0, set_flag<&F::m_force>, "PGM_USER_FORCE", HLP, 0, 0, 0},
    {0, "key_storage", nullptr, nullptr, "Select encryption key storage", V, 1, store_text<&F::m_key_storage>, "PGM_KEY_STORAGE", HLP, 0, 0, 0},
    {0, "password", nullptr, nullptr, "user password file", V, 1, store_text<&F::m_password_file>, "PGM_USER_PASSWORD", HLP, 0, 0, 0},
    {0, "bkp_options", nullptr, nullptr, "BKP options", V, 0, on_bkp_options, "PGM_BKP_OPTIONS", HLP, 0, 0, 0},
    {0, "bkp_test", nullptr, nullptr, "Enable BKP engine test without BKP Programmer and BKP Service", N, 1, set_flag<&F::m_bkp_test>, "PGM_BKP_TEST", HLP, 0, 0, 0},
    {0, "bkp_sim", nullptr, nullptr, "Enable BKP programmer and BKP service test without hardware", N, 1, on_bkp_sim, "PGM_BKP_SIM", HLP, 0, 0, 0},
    {0, "custom_db_dir", nullptr, nullptr, "custom database directory", V, 0, on_custom_db_dir, "PGM_GFP_CUSTOM_DB_DIR", HLP, 0, 0, 0},
    {0, "ccert_type", nullptr, nullptr, "compact_certificate_type", V, 0, store_text<&F::m_ccert_type>, "PGM_COMPACT_CERTIFICATE_TYPE", HLP, 0, 0, 0},
    {0, "rma_counter", nullptr, nullptr, "rma_counter", V, 0, store_text<&F::m_rma_counter>, "PGM_RMA_COUNTER", HLP, 0, 0, 0},
    {0, "bky_file", nullptr, nullptr, "bky file", V, 0, store_text<&F::m_bky_file>, "PGM_USER_ROOT_KEY_FILE", HLP, 0, 0, 0},
    {0, "pem_file", nullptr, nullptr, "user private pem file", V, 0, store_text<&F::m_pem_file>, "PGM_USER_PRIVATE_PEM_FILE", HLP, 0, 0, 0},
    {0, "bek_file", nullptr, nullptr, "Brenmor Vista encryption key file", V, 0, store_text<&F::m_bek_file>, "PGM_ENCRYPTION_KEY_FILE", HLP, 0, 0, 0},
    {0, "iv", nullptr, nullptr, "initialization vector", V, 0, store_text<&F::m_iv>, "PGM_INITIALIZATION_VECTOR", HLP, 0, 0, 0},
    {0, "puf_type", nullptr, nullptr, "puf type", V, 1, store_text<&F::m_puf_type>, "PGM_PUF_TYPE", HLP, 0, 0, 0},
    {0, "status", nullptr, nullptr, "device status", N, 0, set_flag<&F::m_status>, "DIZ_IVOICE_STATUS", HLP, 0, 0, 0},
    {0, "status_type", nullptr, nullptr, "device status type", V, 0, store_text<&F::m_status_type>, "DIZ_IVOICE_STATUS_TYPE", HLP, 0, 0, 0},
    {0, "ccert_file", nullptr, nullptr, "compact certificate file", V, 0, store_text<&F::m_ccert_file>, "PGM_COMPACT_CERTIFICATE_FILE", HLP, 0, 0, 0},
    {0, "service_root_key", nullptr, nullptr, "service root key", N, 0, set_flag<&F::m_service_root_key>, "PGM_SERVICE_ROOT_KEY", HLP, 0, 0, 0},
    {0, "entropy", nullptr, nullptr, "entropy", V, 1, store_text<&F::m_entropy>, "PGM_ENTROPY", HLP, 0, 0, 0},
    {0, "skip_init", nullptr, nullptr, "skip initialization", N, 1, set_flag<&F::m_skip_init>, "PGM_SKIP_INIT", HLP, 0, 0, 0},
    {0, "dev_info", nullptr, nullptr, "Read back device information", N, 0, set_flag<&F::m_dev_info>, "DIZ_IVOICE_INFO", HLP, 0, 0, 0},
    {0, "pr_pubkey", nullptr, nullptr, "program public root key for the partial reconfiguration owner", N, 0, set_flag<&F::m_pr_pubkey>, "PGM_PR_PUBKEY", HLP, 0, 0, 0},
    {0, "reload_efuse_cache", nullptr, nullptr, "reload efuse cache", N, 0, set_flag<&F::m_reload_efuse_cache>, "PGM_RELOAD_EFUSE_CACHE", HLP, 0, 0, 0},
    {0, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0},
};
// clang-format on
