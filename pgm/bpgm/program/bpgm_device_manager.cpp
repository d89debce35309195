// brenmor_program: key provisioning (the options file, the plug-in, the run
// on hardware and the simulation without hardware) and the device-manager
// commands that go through the custom algorithm engine: the status report,
// the eFuse cache reload and the service root key.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "bpgm_cmd.h"
#include "bpgm_msg.h"
#include "core_settings.h"
#include "core_threads.h"
#include "pgm_common_param_file.h"
#include "pgme_bkp_engine_export.h"
#include "pgme_programmer_export.h"
#include "pgmio_device_export.h"
#include "prog_algorithms.h"
#include "prog_auxengine.h"
#include "prog_common.h"

namespace {

// Looked up by thr_drl_find_function in run_bkp_simulation; the plug-in has to export exactly this
// name or the simulation stops before anything is provisioned.
constexpr const char* k_entry_point = "bkp_provision";
constexpr PGMALGO_ENGINE_TYPE k_sdm_util = PGMALGO_ENGINE_SDM_UTIL;
// Where the pass phrase and the proxy password may also come from: an
// owner-only parameter file named by the first variable, or the variables
// themselves.
constexpr const char* k_secrets_file_variable = "BRENMOR_BKP_SECRETS_FILE";
constexpr const char* k_pass_variable = "BRENMOR_BKP_TLS_PROG_KEY_PASS";
constexpr const char* k_proxy_password_variable = "BRENMOR_BKP_PROXY_PASSWORD";
// Off by default: only then does "bkp_plugin" of the options file choose the
// plug-in.
constexpr const char* k_plugin_from_options_setting = "bpgm_bkp_plugin_from_options";

// The bytes are overwritten before clear(), because clear() only sets the size to 0 and would
// leave the characters in the buffer. explicit_bzero is used since the compiler may drop a plain
// memset on memory that is not read again.
void wipe(std::string& text)
{
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

// Decides which keys make read_bkp_options check the permissions of the options file. The same two
// options are named in fill_secrets, wipe_bkp_secrets and run_key_provisioning, so a further
// secret has to be added there as well.
bool is_secret(const std::string& key)
{
    return key == "bkp_tls_prog_key_pass" || key == "bkp_proxy_password";
}

// Any permission bit of the group or of others counts, not just the read bits: mode 0640 leaves
// 0040 under the mask and gives true, mode 0600 leaves 0 and gives false. A path that stat cannot
// reach also gives false, so a missing file is left for the reader to report.
bool readable_by_others(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

// The result points into the options object passed in, so assigning through it changes that object
// directly; it is nullptr for a key that the table does not hold.
std::string* option_member(PGMBKP_OPTIONS& options, const std::string& key)
{
    for (const PGMBKP_CONFIG_KEY& entry : PGMBKP_CONFIG_KEYS)
        if (key == entry.key) return &(options.*entry.member);
    return nullptr;
}

// Fills the pass phrase and the proxy password that the options file left
// empty: from the owner-only secrets file, then from the environment.
bool fill_secrets(PGMBKP_OPTIONS& options)
{
    // The three arrays run in parallel: index 0 is the pass phrase and index 1 the proxy password
    // in each of them, so their order must stay the same.
    std::string* const members[] = {&options.m_bkp_tls_prog_key_pass, &options.m_bkp_proxy_password};
    const char* const keys[] = {"bkp_tls_prog_key_pass", "bkp_proxy_password"};
    const char* const variables[] = {k_pass_variable, k_proxy_password_variable};
    if (const char* file = std::getenv(k_secrets_file_variable); file != nullptr && *file != '\0') {
        // Tested before the file is read. Here open permissions end the run, while
        // read_bkp_options only warns about an options file that holds a secret.
        if (readable_by_others(file)) {
            bpgm_post(bpgm_msg_fail_to_parse_file("BKP OPTIONS", file, "The file can be read by other users."));
            return false;
        }
        PGM_COMMON_PARAM_FILE_MANAGER reader;
        std::string error;
        if (!reader.read(file, error)) {
            bpgm_post(bpgm_msg_fail_to_parse_file("BKP OPTIONS", file, error));
            return false;
        }
        // A member that already has a value is kept, so the options file wins over the secrets
        // file.
        for (size_t i = 0; i < 2; ++i)
            if (const std::string* value = reader.find(keys[i]); value != nullptr && members[i]->empty())
                *members[i] = *value;
    }
    // The environment comes last and fills only what is still empty, which gives the order options
    // file, secrets file, environment.
    for (size_t i = 0; i < 2; ++i)
        if (const char* value = std::getenv(variables[i]); value != nullptr && members[i]->empty()) *members[i] = value;
    return true;
}

// The service root key text of --entropy: "-" reads it from standard input,
// "@file" from a file; any other text is the key itself.
bool entropy_text(const std::string& given, std::string& text)
{
    // Only the first line of the input is taken; getline drops its newline.
    if (given == "-") {
        std::getline(std::cin, text);
    } else if (given.size() > 1 && given[0] == '@') {
        // Mends a folder read as an empty key ("Invalid entropy value") and a FIFO that blocked the run:
        // a file that cannot be read is refused with its reason.
        if (!bpgm_check_input_file(given.substr(1))) return false;
        std::FILE* file = std::fopen(given.c_str() + 1, "r");
        if (file == nullptr) {
            bpgm_post(bpgm_msg_file_io_error(given.substr(1)));
            return false;
        }
        // Takes the first line, at most 255 characters; a key of 64 digits with "0x" needs 66. An
        // empty file leaves text as the caller passed it.
        char buffer[256] = {};
        if (std::fgets(buffer, sizeof buffer, file) != nullptr) text = buffer;
        // The stack buffer held the key text too, so it is zeroed as soon as text has its copy.
        explicit_bzero(buffer, sizeof buffer);
        std::fclose(file);
    } else {
        text = given;
        if (!text.empty())
            bpgm_post(
                bpgm_msg_bitasm_warning_msg("The service root key given with --entropy is visible in the process "
                                            "list; give it as --entropy=@<file> or --entropy=- instead."));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // An empty text is not refused here; provision_service_root_key judges the length once the
    // text is converted.
    return true;
}

}  // namespace

bool BPGM_FRAMEWORK::read_bkp_options()
{
    // No options file is a success, and m_bkp_options stays as it is: neither the secrets nor the
    // default plug-in path are filled in below.
    if (m_bkp_options_file.empty()) return true;
    PGM_COMMON_PARAM_FILE_MANAGER reader;
    std::string error;
    if (!reader.read(m_bkp_options_file, error)) {
        bpgm_post(bpgm_msg_fail_to_parse_file("BKP OPTIONS", m_bkp_options_file, error));
        return false;
    }
    // Set only by a non-empty secret that comes from this file. Secrets added later by
    // fill_secrets do not count, so they cannot cause the warning about this file.
    bool holds_secret = false;
    for (const PGM_COMMON_PARAM_FILE_MANAGER::PAIR& pair : reader.get_pairs()) {
        if (pair.first == "bkp_plugin") {
            // With the setting off the key is skipped without an error, and the plug-in comes from
            // the existing option or the default below.
            if (!cfg_is_on(k_plugin_from_options_setting, false)) continue;
            // A plug-in named by a file is loaded by absolute path only.
            if (pair.second.empty() || pair.second[0] != '/') {
                bpgm_post(bpgm_msg_fail_to_parse_file("BKP OPTIONS", m_bkp_options_file,
                                                      "bkp_plugin must be an absolute path."));
                return false;
            }
            m_bkp_options.m_bkp_plugin = pair.second;
            bpgm_debug_print(2, "BKP plugin file has been overwrite with INI to %s", pair.second.c_str());
        } else if (std::string* member = option_member(m_bkp_options, pair.first)) {
            *member = pair.second;
            holds_secret = holds_secret || (is_secret(pair.first) && !pair.second.empty());
        } else {
            // The value may be a misspelt secret: only the key is traced.
            bpgm_debug_print(2, "Unknown BKP option in options file: %s", pair.first.c_str());
        }
    }
    if (holds_secret && readable_by_others(m_bkp_options_file))
        bpgm_post(bpgm_msg_bitasm_warning_msg("The key-provisioning options file " + m_bkp_options_file +
                                              " holds a pass phrase or password and can be read by other users."));
    // Has to follow the loop over the pairs: fill_secrets looks for members that are still empty,
    // and would otherwise run before the file's own values are known.
    if (!fill_secrets(m_bkp_options)) return false;

    // The default applies only when no plug-in has been chosen yet. It is taken from the program's
    // own directory, and m_bkp_test selects the example plug-in in place of the real one.
    if (m_bkp_options.m_bkp_plugin.empty())
        m_bkp_options.m_bkp_plugin = PGM_COMMON::pgm_get_bin_directory() +
                                     (m_bkp_test ? "prog_auxengine_plugin_example.dll" : "prog_keyprov.dll");
    bpgm_check(!m_bkp_options.m_bkp_plugin.empty(), "!m_bkp_options.m_bkp_plugin.empty()", __LINE__);
    bpgm_debug_print(2, "BKP plugin file = %s", m_bkp_options.m_bkp_plugin.c_str());
    return true;
}

// Clears the framework's own strings only; the copy that run_key_provisioning makes is wiped
// there.
void BPGM_FRAMEWORK::wipe_bkp_secrets()
{
    wipe(m_bkp_options.m_bkp_tls_prog_key_pass);
    wipe(m_bkp_options.m_bkp_proxy_password);
}

// Runs the plug-in against a PGMBKP_SIMULATOR in place of a device. It does not read the options
// file itself, so m_bkp_options must be filled, plug-in path included, before the call.
bool BPGM_FRAMEWORK::run_bkp_simulation()
{
    const std::string& path = m_bkp_options.m_bkp_plugin;
    if (thr_drl_is_loadable(path) != 1) {
        std::printf("Cannot load plug in object %s.\n", path.c_str());
        return false;
    }
    const PGMBKP_OPTIONS& o = m_bkp_options;
    // Stops at the first empty option, before the plug-in is loaded. The pass phrase and the proxy
    // settings are not in the list, so a run without them goes on.
    for (const std::string* required : {&o.m_bkp_cfg_id, &o.m_bkp_plugin, &o.m_bkp_ip, &o.m_bkp_port,
                                        &o.m_bkp_tls_ca_cert, &o.m_bkp_tls_prog_cert, &o.m_bkp_tls_prog_key}) {
        if (required->empty()) {
            std::printf(
                "Missing one or more required BKP option(s). Please use --help=bkp_options to check the "
                "required BKP options.\n");
            return false;
        }
    }
    THR_DRL_HANDLE library = thr_drl_load(path);
    if (library == nullptr) {
        // A plug-in that passed the test but does not load is reported.
        bpgm_post(bpgm_msg_fail_to_parse_file("BKP plug-in", path, thr_drl_get_error()));
        return false;
    }
    // A looked-up symbol carries no type, so the compiler cannot check that the plug-in's function
    // has the signature of BKP_PROVISION_FUNC; a change of that type needs matching plug-ins.
    const auto provision =
        reinterpret_cast<PGME_PROGRAMMER::BKP_PROVISION_FUNC>(thr_drl_find_function(library, k_entry_point));
    if (provision == nullptr) {
        std::printf("Cannot find function %s in plugin object %s.\n", k_entry_point, path.c_str());
        return false;
    }
    // Text still buffered here is written out first, so that output the plug-in sends by another
    // way does not appear ahead of it.
    std::fflush(stdout);
    // The plug-in works on this object by reference, so it has to live until provision returns; a
    // return value of 0 means success.
    auto simulator = std::make_unique<PGMBKP_SIMULATOR>(m_bkp_options);
    const bool ok = provision(*simulator) == 0;
    simulator.reset();
    return ok;
}

// Options are read and checked before any hardware is touched, then the helper is configured, the
// device is looked up, and the session is opened, used and closed.
bool BPGM_FRAMEWORK::run_key_provisioning()
{
    if (!read_bkp_options()) return false;
    if (!m_skip_init && !configure_provision_helper(PGM_HELPER_TYPE_PROVISION)) return false;
    const int32_t index = target_device_index();
    if (element_at_index(index) == nullptr) return false;
    // The session is opened with a copy, whose secrets are wiped right after the call and before
    // its result is looked at, so that a failed start does not leave them behind.
    PGMBKP_OPTIONS copy = m_bkp_options;
    // target_device_index counts from 1 while the engine counts from 0: device 1 of the chain is
    // passed as 0.
    const bool started = m_programmer->bkp_programmer_init(m_chain, static_cast<unsigned>(index - 1), copy);
    wipe(copy.m_bkp_tls_prog_key_pass);
    wipe(copy.m_bkp_proxy_password);
    if (!started) return false;
    PGME_BKP_ENGINE* context = m_programmer->get_bkp_programmer();
    bpgm_check(context != nullptr, "bkp_programmer", __LINE__);
    // The result is kept in a variable because the session has to be terminated after a failed
    // provisioning too.
    const bool ok = m_programmer->get_bkp_provision_func()(*context) == 0;
    m_programmer->bkp_programmer_terminate();
    return ok;
}

namespace {

// Runs one operation of the custom engine's device-manager object for the
// device at the 1-based index; the engine is closed again whatever happened.
template <class OPERATION>
bool with_device_manager(BPGM_FRAMEWORK& fw, int32_t index, OPERATION operation)
{
    bool ok = fw.m_programmer->unified_custom_engine_init(fw.m_chain, static_cast<unsigned>(index - 1), k_sdm_util);
    if (ok) {
        // The engine comes back as a general type. If it is not the device-manager object the cast
        // gives nullptr, and the operation is not run but counted as failed.
        auto* util = dynamic_cast<PGMALGO_DO_SDM_UTIL*>(fw.m_programmer->get_unified_custom_engine());
        ok = util != nullptr && operation(*util);
    }
    fw.m_programmer->unified_custom_engine_terminate();
    return ok;
}

}  // namespace

// The first entry is the default when no type is given. report_device_status compares against this
// table, so a new type has to be added here and the array size raised.
const char* const bpgm_status_types[5] = {"CONFIG", "RSU", "PR", "PROV", "TRNG"};

bool BPGM_FRAMEWORK::report_device_status()
{
    const int32_t index = target_device_index();
    PGM_CHAIN_ELEMENT* element = element_at_index(index);
    if (element == nullptr) return false;
    const std::string type = m_status_type.empty() ? bpgm_status_types[0] : m_status_type;
    bool known = false;
    // The comparison is exact, including case: "PROV" is known, "prov" is refused.
    for (const char* t : bpgm_status_types) known = known || type == t;
    if (!known) {
        bpgm_post(bpgm_msg_invalid_device_status_type());
        return false;
    }
    const DIZ_IVOICE* device = element->get_device();
    // PROV and TRNG ask for more than the other types: the device must use the custom engine and
    // also report support for VAB.
    if (!uses_custom_engine(device) || ((type == "PROV" || type == "TRNG") && !element->is_support_vab())) {
        bpgm_post(bpgm_msg_diz_ivoice_does_not_support_status_report(index, type));
        return false;
    }
    // The lambda captures by reference, which works because with_device_manager runs it before
    // returning. The report is posted only if the status could be read.
    return with_device_manager(*this, index, [&](PGMALGO_DO_SDM_UTIL& util) {
        std::string text;
        if (!util.get_device_status(device->get_user_family_type(), type, text, nullptr)) return false;
        bpgm_post(bpgm_msg_diz_ivoice_status_msg(text));
        return true;
    });
}

bool BPGM_FRAMEWORK::reload_efuse_cache()
{
    const int32_t index = target_device_index();
    PGM_CHAIN_ELEMENT* element = element_at_index(index);
    if (element == nullptr) return false;
    if (!uses_custom_engine(element->get_device())) {
        bpgm_post(bpgm_msg_diz_ivoice_does_not_support_efuse_cache_reload(index));
        return false;
    }
    return with_device_manager(*this, index, [](PGMALGO_DO_SDM_UTIL& util) { return util.reload_efuse_cache(); });
}

bool BPGM_FRAMEWORK::provision_service_root_key()
{
    const int32_t index = target_device_index();
    PGM_CHAIN_ELEMENT* element = element_at_index(index);
    if (element == nullptr) return false;
    if (!element->is_support_sdos()) {
        bpgm_post(bpgm_msg_diz_ivoice_does_not_support_service_key(index));
        return false;
    }
    // The converter returns an array made with new[], so the array form of unique_ptr is needed to
    // free it. Without --entropy the key stays nullptr with 0 bytes and is passed on like that.
    std::unique_ptr<unsigned char[]> key;
    unsigned n_bytes = 0;
    if (!m_entropy.empty()) {
        std::string text;
        if (!entropy_text(m_entropy, text)) return false;
        // Stays false when the conversion is skipped for an odd number of digits, which leads to
        // the refusal below.
        bool converted = false;
        // Whole bytes only: the converter would read 63 digits as 32 bytes.
        const size_t digits = text.size() - (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0 ? 2 : 0);
        // "0x" with 64 digits has 66 characters, leaves 64 and converts to 32 bytes; 63 digits are
        // odd and are not converted at all.
        if (digits % 2 == 0)
            key.reset(PGM_COMMON::convert_hex_string_to_byte_array(text, 0xFFFFFFFFu, &n_bytes, false, &converted));
        // Wiped before the result is tested, so that the refusal and the success path both leave
        // no key text in this string.
        wipe(text);
        if (!converted || key == nullptr || n_bytes != 32) {
            if (key != nullptr) explicit_bzero(key.get(), n_bytes);
            // The key text is never echoed.
            bpgm_post(
                bpgm_msg_invalid_entropy_value("<hidden>", " The value must be in 32 bytes hexadecimal numbers."));
            return false;
        }
    }
    // The key is complete and checked before this point, so a bad value never reaches the
    // hardware. The helper is configured first unless m_skip_init is set, and its failure keeps
    // the engine closed.
    const bool ok = (m_skip_init || configure_provision_helper(PGM_HELPER_TYPE_PROVISION)) &&
                    with_device_manager(*this, index, [&](PGMALGO_DO_SDM_UTIL& util) {
                        // The first argument is the negated option: it is true when the key is not
                        // meant to be non-volatile.
                        return util.set_service_root_key(!m_non_volatile_key, key.get(), n_bytes);
                    });
    // The key is needed until the engine operation has ended, and is zeroed whether that succeeded
    // or not; unique_ptr frees the array but does not clear it.
    if (key != nullptr) explicit_bzero(key.get(), n_bytes);
    return ok;
}
