// brenmor_convert: the option table and the option handlers. Handlers test
// the option against what earlier options chose, then record it in the
// program object; nothing is converted here.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "bcpg_cmd.h"
#include "bpgm_msg.h"
#include "core_general.h"
#include "devdb_devices.h"
#include "pgmio_device_export.h"
#include "pgmio_svf_export.h"
#include "prog_common.h"
#include "prog_famdb.h"

namespace {

// Turns command-line options into state on the single BCPG_FRAMEWORK instance. The table binds an
// option name to its handler, or to a help topic with a null handler; a handler gets the option's
// text, posts a message and returns false when it refuses, and returns true otherwise. Handlers
// share no locals: they influence one another through framework fields such as m_output_type,
// m_option_file and m_configuration_mode, so the order of options on the command line matters. The
// helpers at the end check input files and merge counts before a handler stores or allocates
// anything that depends on them.
BCPG_FRAMEWORK& fw()
{
    return *BCPG_FRAMEWORK::instance();
}

// Earlier options that a handler may collide with, recognised by the state
// they left. Each collision is tested in both handlers, so that the order of
// the options does not change what the command line means.
enum EARLIER { OPERATION, WRITE, GEN_EKP, FREQUENCY, VOLTAGE, DEVICE, SFL_DEVICE, START_ADDRESS, COUNT_DIR };

// The names match the long option names in the table, since no_collision puts them into messages.
// A new enumerator needs a case here and in earlier_given; without one it yields an empty name
// here and never counts as given there.
const char* earlier_name(EARLIER e)
{
    switch (e) {
        case OPERATION:
            return "operation";
        case WRITE:
            return "write";
        case GEN_EKP:
            return "gen_ekp";
        case FREQUENCY:
            return "frequency";
        case VOLTAGE:
            return "voltage";
        case DEVICE:
            return "device";
        case SFL_DEVICE:
            return "sfl_device";
        case START_ADDRESS:
            return "start_address";
        case COUNT_DIR:
            return "count_dir";
    }
    return "";
}

// Has no record of options as such, only of their effects. WRITE and GEN_EKP are both read from
// the one m_output_type, so at most one of them is true at a time, and a later option that sets
// another output type hides them.
bool earlier_given(EARLIER e)
{
    const BCPG_FRAMEWORK& f = fw();
    switch (e) {
        case OPERATION:
            return f.m_svf_program || f.m_svf_verify || f.m_svf_blank_check;
        case WRITE:
            return f.m_output_type == BCPG_CMD_OPTION_FILE_OUT;
        case GEN_EKP:
            return f.m_output_type == BCPG_CMD_EKP_OUT;
        case FREQUENCY:
            return !f.m_frequency.empty();
        case VOLTAGE:
            // 0.0 stands for "no voltage given", which is possible because it is not among the
            // legal voltages.
            return f.m_voltage != 0.0;
        case DEVICE:
            return !f.m_device_name.empty();
        case SFL_DEVICE:
            return !f.m_sfl_device_name.empty();
        case START_ADDRESS:
            // A flag is needed because 0 is a usable start address and so cannot mean "not given".
            return f.m_start_address_given;
        case COUNT_DIR:
            return f.m_count_dir_given;
    }
    return false;
}

void post_cant_use_together(const std::string& first, const std::string& second)
{
    bpgm_post(bpgm_msg_cant_use_together(first, second));
}

// Runs the tests in order; at the first collision posts it and returns false.
bool no_collision(std::initializer_list<EARLIER> tests, const char* own)
{
    for (EARLIER e : tests) {
        if (earlier_given(e)) {
            post_cant_use_together(earlier_name(e), own);
            return false;
        }
    }
    return true;
}

// True after do_write as well as after do_option with a file name, because both store into
// m_option_file. That is how -w, -o and --gen_ekp detect one another.
bool option_file_named()
{
    return fw().m_option_file.has_filename();
}

// ---- Handlers --------------------------------------------------------------

bool do_cvp(const BEXE_OPTION_DEFINITION*, const char*)
{
    fw().m_cvp = true;
    return true;
}

bool do_hps(const BEXE_OPTION_DEFINITION*, const char*)
{
    fw().m_hps = true;
    return true;
}

bool do_iocsr(const BEXE_OPTION_DEFINITION*, const char*)
{
    fw().m_iocsr = true;
    return true;
}

// The flag and output type are set before the file is checked, so they stay set when this returns
// false; only m_psm_file is left untouched by a failed check.
bool do_genppb(const BEXE_OPTION_DEFINITION*, const char* value)
{
    BCPG_FRAMEWORK& f = fw();
    f.m_gen_ppb = true;
    bpgm_debug_print(2, "Processing PPB keyword");
    f.m_output_type = BCPG_CMD_PPB_OUT;
    return set_typed_input_file(value, FIO_PSM_EXT, f.m_psm_file);
}

// Common body of the two merge options. A non-null m_merge_in_file marks that one of them has
// already succeeded, so it must be allocated last, once the count has passed the check.
bool do_merge(const char* value, bool msf)
{
    BCPG_FRAMEWORK& f = fw();
    // A second merge option would meet the array of the first: refused.
    if (f.m_merge_in_file) {
        bpgm_post(bpgm_msg_multiple_same_options_specified("--merge_msf or --merge_pmsf"));
        return false;
    }
    (msf ? f.m_merge_msf : f.m_merge_pmsf) = true;
    f.m_output_type = msf ? BCPG_CMD_MSF_MERGE_OUT : BCPG_CMD_PMSF_OUT;
    // The inputs and the output are words of their own beside the option's.
    if (!check_merge_count(value, f.m_n_merge_in_file, msf ? "merge_msf" : "merge_pmsf", f.m_n_command_words - 2))
        return false;
    // Holds m_n_merge_in_file default-constructed paths, owned by the framework. The count and the
    // array size must stay equal for whoever fills the array.
    f.m_merge_in_file = std::make_unique<FIO_PATH[]>(static_cast<size_t>(f.m_n_merge_in_file));
    return true;
}

bool do_merge_msf(const BEXE_OPTION_DEFINITION*, const char* value)
{
    return do_merge(value, true);
}

bool do_merge_pmsf(const BEXE_OPTION_DEFINITION*, const char* value)
{
    return do_merge(value, false);
}

// Uses the same output type as do_info, so a later --info finds an output type already chosen and
// is refused. The file goes into m_msf_file, which do_genpmsf and do_smsf also fill.
bool do_verify_invariance(const BEXE_OPTION_DEFINITION*, const char* value)
{
    BCPG_FRAMEWORK& f = fw();
    f.m_verify_invariance = true;
    f.m_output_type = BCPG_CMD_INFO_OUT;
    return set_typed_input_file(value, FIO_MSF_EXT, f.m_msf_file);
}

bool do_start_address(const BEXE_OPTION_DEFINITION*, const char* value)
{
    if (!no_collision({OPERATION, WRITE, GEN_EKP, FREQUENCY, VOLTAGE, DEVICE, SFL_DEVICE}, "start_address"))
        return false;
    // Mended: the whole value must be one hexadecimal number of at most 32
    // bits ("0x" before it optional); "%x" read 0x100000000 as 0, 0x12G as
    // 0x12, and the message blamed an option file for a command-line value.
    std::string digits = value;
    // The prefix is cut so that the character test sees digits alone: "0x1F" becomes "1F". A bare
    // "0x" becomes empty and is refused, while a lone "0" is too short for the prefix test and
    // stays.
    if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
    bool ok = !digits.empty() && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    // The prefix is put back, so "1F" and "0x1F" both reach the converter as "0x1F". The call
    // receives the address of ok and can clear it for a number that does not fit; it is skipped
    // when the characters are already bad.
    const unsigned long address = ok ? PGM_COMMON::convert_string_to_dword("0x" + digits, true, &ok) : 0;
    if (!ok) {
        bpgm_post(bpgm_msg_invalid_hex_addr(value, "option -a/--start_address on the command line"));
        return false;
    }
    fw().m_start_address = static_cast<uint32_t>(address);
    fw().m_start_address_given = true;
    return true;
}

// Sets the output type that do_device and do_custom_db_dir look at, so this option must come
// before them for their flash handling to apply. The input bit is OR-ed in, keeping the input
// types that other options allowed.
bool do_convert(const BEXE_OPTION_DEFINITION*, const char*)
{
    if (!no_collision({WRITE, GEN_EKP}, "convert")) return false;
    BCPG_FRAMEWORK& f = fw();
    f.m_convert = true;
    f.m_accepted_inputs |= bcpg_input_bit(BCPG_CMD_COF_IN_FILE_TYPE);
    f.m_output_type = BCPG_CMD_COF_OUT;
    return true;
}

// Records the device name and, for a device of family DEV_FAMILY_ASC, makes sure an active serial
// mode is chosen. SFL_DEVICE is not in the collision list, and do_sfl_device does not list DEVICE,
// so the two options can be given together.
bool do_device(const BEXE_OPTION_DEFINITION*, const char* value)
{
    if (!no_collision({OPERATION, WRITE, GEN_EKP, FREQUENCY, VOLTAGE, START_ADDRESS, COUNT_DIR}, "device")) return false;
    BCPG_FRAMEWORK& f = fw();
    f.m_device_name = value;
    // Owns a device created just for this call, while device is the pointer used in both branches.
    // A device from lookup_device is not put in here, so it is not deleted on return.
    std::unique_ptr<DIZ_IVOICE> temporary;
    const DIZ_IVOICE* device = nullptr;
    // Flash names are looked up in the flash database only when the output type is already JIC or
    // COF; with other outputs the ordinary device index is asked.
    if ((f.m_output_type == BCPG_CMD_JIC_OUT || f.m_output_type == BCPG_CMD_COF_OUT) &&
        GFPDB_HELPER::is_gfpdb_flash(value, DEV_FAMILY_ASC, true, false)) {
        temporary.reset(DIZ_IVOICE_INDEX::create_new_cfg_device(value, DEV_FAMILY_ASC));
        device = temporary.get();
        if (device == nullptr) MSG_INTERNAL_ERROR::report("device != NULL", BPGM_MODULE, BCPG_SOURCE, __LINE__);
    } else {
        device = DIZ_IVOICE_INDEX::lookup_device(value);
        // An unknown name is not an error here: it stays in m_device_name and the configuration
        // mode is left as it was.
        if (device == nullptr) return true;
    }
    // An ASx1 or ASx4 mode chosen earlier is kept, and anything else is replaced by ASx1. Clearing
    // m_use_default_mode marks the mode as settled, as do_configuration_mode does. A later -m
    // still overrides it.
    if (device->get_family_type() == DEV_FAMILY_ASC && f.m_configuration_mode != BCPG_MODE_ASX1 &&
        f.m_configuration_mode != BCPG_MODE_ASX4) {
        f.m_configuration_mode = BCPG_MODE_ASX1;
        f.m_use_default_mode = false;
    }
    return true;
}

bool do_gen_ekp(const BEXE_OPTION_DEFINITION*, const char*)
{
    BCPG_FRAMEWORK& f = fw();
    // The second test also catches an option file named through -o, which leaves m_output_type
    // unchanged.
    if (f.m_output_type == BCPG_CMD_OPTION_FILE_OUT || option_file_named()) {
        post_cant_use_together("write", "gen_ekp");
        return false;
    }
    f.m_key_given = true;
    f.m_output_type = BCPG_CMD_EKP_OUT;
    return true;
}

// The value is stored before it is checked, so a refused voltage remains in m_voltage. The
// comparison is exact, with no tolerance: "2.5" and "2.50" parse to the same number and pass,
// while "2.4" matches no entry.
bool do_voltage(const BEXE_OPTION_DEFINITION*, const char* value)
{
    if (!no_collision({WRITE, GEN_EKP, DEVICE, SFL_DEVICE, START_ADDRESS, COUNT_DIR}, "voltage")) return false;
    BCPG_FRAMEWORK& f = fw();
    f.m_voltage = gen_local_atof(value);
    for (double legal : bcpg_svf_voltages)
        if (f.m_voltage == legal) return true;
    bpgm_post(bpgm_msg_invalid_voltage());
    return false;
}

bool do_info(const BEXE_OPTION_DEFINITION*, const char*)
{
    BCPG_FRAMEWORK& f = fw();
    // Works only while no output type has been chosen, so any earlier option that sets one causes
    // the refusal.
    if (f.m_output_type != BCPG_CMD_NO_OUT) {
        post_cant_use_together("info", "convert");
        return false;
    }
    f.m_accepted_inputs |= bcpg_input_bit(BCPG_CMD_SOF_IN_FILE_TYPE) | bcpg_input_bit(BCPG_CMD_POF_IN_FILE_TYPE) |
                           bcpg_input_bit(BCPG_CMD_JIC_IN_FILE_TYPE) | bcpg_input_bit(BCPG_CMD_HIOF_IN_FILE_TYPE);
    f.m_output_type = BCPG_CMD_INFO_OUT;
    return true;
}

// Accepts "file:id" or "file:id1:id2". While m_key1_pending is set the text fills the first key's
// fields; after a single-id option has cleared it, the next -k fills the second key's file and id.
bool do_key(const BEXE_OPTION_DEFINITION*, const char* value)
{
    BCPG_FRAMEWORK& f = fw();
    f.m_key_given = true;
    const std::string text = value;
    // The separators are searched after a drive part ("C:\" or "C:/").
    size_t start = 0;
    size_t drive = text.find(":\\");
    if (drive == std::string::npos) drive = text.find(":/");
    // Skips the colon and the slash of the drive part. In "C:\keys\a.key:k1" the drive colon is at
    // 1, so the search starts at 3 and finds the separator at 13; without this the file would be
    // cut to "C".
    if (drive != std::string::npos) start = drive + 2;
    const size_t s1 = text.find(':', start);
    if (s1 == std::string::npos) {
        bpgm_post(bpgm_msg_invalid_opr_string(text));
        return false;
    }
    const size_t s2 = text.find(':', s1 + 1);
    // One id for the first key: the file is the text before the separator and the id all that
    // follows. Clearing the pending flag sends the next -k to the second key's fields.
    if (s2 == std::string::npos && f.m_key1_pending) {
        f.m_key_file1 = text.substr(0, s1);
        f.m_key_id1 = text.substr(s1 + 1);
        f.m_key1_pending = false;
        f.m_both_keys_in_file1 = false;
    } else if (f.m_key1_pending) {
        f.m_key_file1 = text.substr(0, s1);
        f.m_key_id1 = text.substr(s1 + 1, s2 - s1 - 1);
        f.m_key_id2 = text.substr(s2 + 1);
    } else {
        f.m_key_file2 = text.substr(0, s1);
        f.m_key_id2 = text.substr(s1 + 1);
    }
    return true;
}

// The mode comes from the scheme table, compared through gen_stricmp. An unknown text leaves
// m_configuration_mode alone but turns the default mode back on, even if an earlier option had
// turned it off.
bool do_configuration_mode(const BEXE_OPTION_DEFINITION*, const char* value)
{
    BCPG_FRAMEWORK& f = fw();
    for (const BCPG_SCHEME& s : bcpg_configuration_schemes) {
        if (gen_stricmp(value, s.text) == 0) {
            f.m_configuration_mode = s.mode;
            f.m_use_default_mode = false;
            return true;
        }
    }
    bpgm_post(bpgm_msg_invalid_pgm_option(value));
    f.m_use_default_mode = true;
    return false;
}

// Letters are first gathered into flags, so their order and case do not matter: "pb" equals "BP".
// Program and blank check may be combined; verify excludes both. The state persists between calls,
// so "-n p" followed by "-n b" adds up, while "-n p" followed by "-n v" is refused.
bool do_operation(const BEXE_OPTION_DEFINITION*, const char* value)
{
    if (!no_collision({WRITE, GEN_EKP, DEVICE, SFL_DEVICE, START_ADDRESS, COUNT_DIR}, "operation")) return false;
    const std::string text = value;
    bool p = false, v = false, b = false;
    bool legal = text.size() <= 2;
    for (char c : text) {
        if (c == 'p' || c == 'P')
            p = true;
        else if (c == 'v' || c == 'V')
            v = true;
        else if (c == 'b' || c == 'B')
            b = true;
        else
            legal = false;
    }
    if (!legal) {
        bpgm_post(bpgm_msg_invalid_pgm_option(text));
        return false;
    }
    BCPG_FRAMEWORK& f = fw();
    bool ok = true;
    // The three blocks run in a fixed order, each testing what the ones before it and earlier
    // options set. For "pv" the first block sets m_svf_program and the second then refuses;
    // m_svf_program stays set although the result is false.
    if (p) {
        if (f.m_svf_verify) {
            bpgm_post(bpgm_msg_program_verify());
            ok = false;
        } else {
            f.m_svf_program = true;
        }
    }
    if (v) {
        if (f.m_svf_program) {
            bpgm_post(bpgm_msg_program_verify());
            ok = false;
        } else if (f.m_svf_blank_check) {
            bpgm_post(bpgm_msg_blank_verify());
            ok = false;
        } else {
            f.m_svf_verify = true;
        }
    }
    if (b) {
        if (f.m_svf_verify) {
            bpgm_post(bpgm_msg_blank_verify());
            ok = false;
        } else {
            f.m_svf_blank_check = true;
        }
    }
    return ok;
}

// An equals sign decides the kind: "name=value" is added to the list of option strings, anything
// else is taken as the option file. Strings may come before the file, but once a file is named
// every further -o is refused, strings included.
bool do_option(const BEXE_OPTION_DEFINITION*, const char* value)
{
    BCPG_FRAMEWORK& f = fw();
    if (option_file_named()) {
        post_cant_use_together("-w", "-o");
        return false;
    }
    const std::string text = value;
    if (text.find('=') == std::string::npos)
        f.m_option_file = text;
    else
        f.m_option_strings.push_back(text);
    return true;
}

// Writes to the same m_msf_file as do_verify_invariance and do_smsf, so the last of them to
// succeed determines the file.
bool do_genpmsf(const BEXE_OPTION_DEFINITION*, const char* value)
{
    BCPG_FRAMEWORK& f = fw();
    f.m_gen_pmsf = true;
    bpgm_debug_print(2, "Processing PMSF keyword");
    f.m_output_type = BCPG_CMD_PMSF_OUT;
    return set_typed_input_file(value, FIO_MSF_EXT, f.m_msf_file);
}

bool do_frequency(const BEXE_OPTION_DEFINITION*, const char* value)
{
    if (!no_collision({WRITE, GEN_EKP, DEVICE, SFL_DEVICE, START_ADDRESS, COUNT_DIR}, "frequency")) return false;
    // A number with its unit ("10MHz", "500kHz", "10 MHz"): anything else is
    // refused here, as the command line's fault, not later by the writer.
    const std::string text = value;
    // Mended: texts the writer reads (blanks, "1.25 KHz") were refused; the
    // writer's own parser now decides.
    if (PGMIO_SVF::convert_frequency_string_to_uint(text) == 0) {
        bpgm_post(bpgm_msg_invalid_tck_text(text));
        return false;
    }
    fw().m_frequency = value;
    return true;
}

bool do_sfl_device(const BEXE_OPTION_DEFINITION*, const char* value)
{
    if (!no_collision({OPERATION, WRITE, GEN_EKP, FREQUENCY, VOLTAGE, START_ADDRESS, COUNT_DIR}, "sfl_device")) return false;
    fw().m_sfl_device_name = value;
    return true;
}

// m_count_dir_given is separate because m_count_up alone cannot tell "down" from "not given".
bool do_count_dir(const BEXE_OPTION_DEFINITION*, const char* value)
{
    if (!no_collision({OPERATION, WRITE, GEN_EKP, FREQUENCY, VOLTAGE, DEVICE, SFL_DEVICE}, "count_dir")) return false;
    for (const BCPG_DIRECTION& d : bcpg_count_directions) {
        if (gen_stricmp(value, d.text) == 0) {
            fw().m_count_up = d.count_up;
            fw().m_count_dir_given = true;
            return true;
        }
    }
    bpgm_post(bpgm_msg_invalid_dir(value));
    return false;
}

bool do_write(const BEXE_OPTION_DEFINITION*, const char* value)
{
    if (!no_collision({OPERATION, FREQUENCY, VOLTAGE, DEVICE, SFL_DEVICE, START_ADDRESS, COUNT_DIR}, "write")) return false;
    // Tested before GEN_EKP, so when both apply the message names -w and -o. It also refuses a
    // second -w, since the first one left its name in m_option_file.
    if (option_file_named()) {
        post_cant_use_together("-w", "-o");
        return false;
    }
    if (!no_collision({GEN_EKP}, "write")) return false;
    BCPG_FRAMEWORK& f = fw();
    f.m_output_type = BCPG_CMD_OPTION_FILE_OUT;
    // Here the option file is the output to be written, whereas do_option stores a file name in
    // the same field; m_output_type tells the two uses apart.
    f.m_option_file = value;
    return true;
}

bool do_update_emb(const BEXE_OPTION_DEFINITION*, const char*)
{
    BCPG_FRAMEWORK& f = fw();
    f.m_update_file = true;
    f.m_update_emb = true;
    f.m_accepted_inputs |= bcpg_input_bit(BCPG_CMD_SOF_IN_FILE_TYPE);
    f.m_output_type = BCPG_CMD_UPDATE_EMB_OUT;
    return true;
}

// Only the extension is checked, in lower case, so "boot.HEX" passes; whether the file exists is
// not tested here. A non-empty m_bootloader_file marks the option as already given, so a refused
// value does not block a later one.
bool do_bootloader(const BEXE_OPTION_DEFINITION*, const char* value)
{
    BCPG_FRAMEWORK& f = fw();
    if (!f.m_bootloader_file.empty()) {
        bpgm_post(bpgm_msg_multiple_same_options_specified("--bootloader"));
        return false;
    }
    const std::string ext = bcpg_dot_extension(FIO_PATH(value));
    if (ext != ".hex" && ext != ".ihex") {
        bpgm_post(bpgm_msg_invalid_bootloader_hex(value));
        return false;
    }
    f.m_bootloader_file = value;
    return true;
}

// Reads "path" or "path@index" and stores the path under its index, with -1 for a path without
// one. For "fw.zip@5" the last @ is at 6, giving path "fw.zip" and index 5.
bool do_fw_source(const BEXE_OPTION_DEFINITION*, const char* value)
{
    BCPG_FRAMEWORK& f = fw();
    const std::string text = value;
    std::string path = text;
    int32_t index = -1;
    const size_t at = text.rfind('@');
    // An @ at either end has no path before it or no index after it, so the whole text remains the
    // path. The same holds when the tail does not convert to a number, which lets file names
    // contain @.
    if (at != std::string::npos && at != 0 && at + 1 != text.size()) {
        const std::string after = text.substr(at + 1);
        // An explicit -1 is handled before the number conversion and means the same as no suffix.
        if (after == "-1") {
            path = text.substr(0, at);
        } else {
            bool ok = false;
            const unsigned long number = PGM_COMMON::convert_string_to_dword(after, true, &ok);
            if (ok) {
                path = text.substr(0, at);
                index = static_cast<int32_t>(number);
            }
        }
    }
    // emplace does not replace an existing entry, so a second source for the same index is refused
    // and the first is kept. "a.zip" and "b.zip@-1" therefore collide, both being index -1.
    if (!f.m_fw_sources.emplace(index, path).second) {
        bpgm_post(bpgm_msg_multiple_same_options_specified("--fw_source"));
        return false;
    }
    return true;
}

// Unlike do_genpmsf it leaves m_output_type as it is, so it can accompany an option that selects
// the output. m_smsf is set even when the file check fails.
bool do_smsf(const BEXE_OPTION_DEFINITION*, const char* value)
{
    BCPG_FRAMEWORK& f = fw();
    bpgm_debug_print(2, "Processing smsf keyword: %s", value);
    const bool ok = set_typed_input_file(value, FIO_SMSF_EXT, f.m_msf_file);
    f.m_smsf = true;
    return ok;
}

bool do_pr_base(const BEXE_OPTION_DEFINITION*, const char* value)
{
    BCPG_FRAMEWORK& f = fw();
    bpgm_debug_print(2, "Processing PR base sof file: %s", value);
    const bool ok = set_typed_input_file(value, FIO_SOF_EXT, f.m_pr_base_file);
    f.m_pr_base = true;
    return ok;
}

// Has an effect only if a JIC or COF output was selected earlier; otherwise the directory is
// ignored without a message.
bool do_custom_db_dir(const BEXE_OPTION_DEFINITION*, const char* value)
{
    BCPG_FRAMEWORK& f = fw();
    if (f.m_output_type != BCPG_CMD_JIC_OUT && f.m_output_type != BCPG_CMD_COF_OUT) return true;
    // Must precede the flash test below, so that the test can take the custom directory into
    // account. That test uses m_device_name, so the device option has to come first for the mode
    // change to happen.
    GFPDB_MGR::set_db_custom_dir(value);
    if (GFPDB_HELPER::is_gfpdb_flash(f.m_device_name, DEV_FAMILY_ASC, true, true) &&
        f.m_configuration_mode != BCPG_MODE_ASX1 && f.m_configuration_mode != BCPG_MODE_ASX4) {
        f.m_configuration_mode = BCPG_MODE_ASX1;
        f.m_use_default_mode = false;
    }
    return true;
}

constexpr const char k_help_file[] = "bcpg.options.hlp";

}  // namespace

// Searched by do_configuration_mode. The names are also spelled out in the argument label of
// "configuration_mode" in the option table, and the array size is written explicitly, so a new
// scheme means changing all three together.
const BCPG_SCHEME bcpg_configuration_schemes[10] = {
    {"PS", BCPG_MODE_PS},           {"AP", BCPG_MODE_AP},         {"FPP", BCPG_MODE_FPP},
    {"PPA", BCPG_MODE_PPA},         {"PPS", BCPG_MODE_PPS},       {"ASx1", BCPG_MODE_ASX1},
    {"ASx4", BCPG_MODE_ASX4},       {"LNSTx8", BCPG_MODE_LNSTX8}, {"LNSTx16", BCPG_MODE_LNSTX16},
    {"LNSTx32", BCPG_MODE_LNSTX32},
};
// The only voltages do_voltage accepts. 0.0 must not be added, because earlier_given reads it as
// "not given".
const double bcpg_svf_voltages[5] = {1.5, 1.8, 2.5, 3.3, 5.0};
const BCPG_DIRECTION bcpg_count_directions[2] = {{"up", true}, {"down", false}};

// Short letter, long name, two unused names, argument label, argument kind,
// hidden, handler, help id, help file.
const BEXE_OPTION_DEFINITION bcpg_option_table[] = {
    {0, "app_description", nullptr, nullptr, nullptr, BEXE_ARG_HELP_TOPIC, 1, nullptr, "APP_DESCRIPTION_ID",
     k_help_file, 0, 0, 0},
    {0, "cvp", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, do_cvp, "PGM_CVP", k_help_file, 0, 0, 0},
    {0, "design_security", nullptr, nullptr, nullptr, BEXE_ARG_HELP_TOPIC, 0, nullptr, "BCPF_DESIGN_SECURITY_ID",
     k_help_file, 0, 0, 0},
    {0, "genppb", nullptr, nullptr, "psm_filename", BEXE_ARG_REQUIRED, 0, do_genppb, "PGM_GEN_PPB", k_help_file, 0, 0,
     0},
    {0, "hexout", nullptr, nullptr, nullptr, BEXE_ARG_HELP_TOPIC, 0, nullptr, "BCPF_HEXOUT_ID", k_help_file, 0, 0, 0},
    {0, "hps", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, do_hps, "PGM_HPS", k_help_file, 0, 0, 0},
    {0, "isc", nullptr, nullptr, nullptr, BEXE_ARG_HELP_TOPIC, 0, nullptr, "BCPF_ISC_ID", k_help_file, 0, 0, 0},
    {0, "jam", nullptr, nullptr, nullptr, BEXE_ARG_HELP_TOPIC, 0, nullptr, "BCPF_JAM_ID", k_help_file, 0, 0, 0},
    {0, "jbc", nullptr, nullptr, nullptr, BEXE_ARG_HELP_TOPIC, 0, nullptr, "BCPF_JBC_ID", k_help_file, 0, 0, 0},
    {0, "jic", nullptr, nullptr, nullptr, BEXE_ARG_HELP_TOPIC, 0, nullptr, "BCPF_PFL_ID", k_help_file, 0, 0, 0},
    {0, "merge_msf", nullptr, nullptr, "msf_filename", BEXE_ARG_REQUIRED, 0, do_merge_msf, "PGM_MERGE_MSF", k_help_file,
     0, 0, 0},
    {0, "merge_pmsf", nullptr, nullptr, "pmsf_filename", BEXE_ARG_REQUIRED, 0, do_merge_pmsf, "PGM_MERGE_PMSF",
     k_help_file, 0, 0, 0},
    {0, "pof", nullptr, nullptr, nullptr, BEXE_ARG_HELP_TOPIC, 0, nullptr, "BCPF_POF_ID", k_help_file, 0, 0, 0},
    {0, "rbf", nullptr, nullptr, nullptr, BEXE_ARG_HELP_TOPIC, 0, nullptr, "BCPF_RBF_ID", k_help_file, 0, 0, 0},
    {0, "rpd", nullptr, nullptr, nullptr, BEXE_ARG_HELP_TOPIC, 0, nullptr, "BCPF_RPD_ID", k_help_file, 0, 0, 0},
    {0, "svf", nullptr, nullptr, nullptr, BEXE_ARG_HELP_TOPIC, 0, nullptr, "BCPF_SVF_ID", k_help_file, 0, 0, 0},
    {0, "ttf", nullptr, nullptr, nullptr, BEXE_ARG_HELP_TOPIC, 0, nullptr, "BCPF_TTF_ID", k_help_file, 0, 0, 0},
    {0, "verify_invariance", nullptr, nullptr, "invariant_msf and static_sof and pr_sof", BEXE_ARG_REQUIRED, 0,
     do_verify_invariance, "PGM_VERIFY_PR_INVARIANCE", k_help_file, 0, 0, 0},
    {'a', "start_address", nullptr, nullptr, "hexadecimal number", BEXE_ARG_REQUIRED, 0, do_start_address,
     "PGM_START_ADDRESS", k_help_file, 0, 0, 0},
    {'c', "convert", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, do_convert, "PGM_COF", k_help_file, 0, 0, 0},
    {'d', "device", nullptr, nullptr, "device name", BEXE_ARG_REQUIRED, 0, do_device, "DIZ_IVOICE", k_help_file, 0, 0,
     0},
    {'e', "gen_ekp", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 1, do_gen_ekp, "PGM_GENERATE_EKP", k_help_file, 0, 0, 0},
    {'g', "voltage", nullptr, nullptr, "voltage", BEXE_ARG_REQUIRED, 0, do_voltage, "PGM_SVF_VOLTAGE", k_help_file, 0,
     0, 0},
    {'i', "info", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, do_info, "PGM_INFO", k_help_file, 0, 0, 0},
    {'k', "key", nullptr, nullptr, "filename and key id", BEXE_ARG_REQUIRED, 0, do_key, "PGM_EKP_KEY", k_help_file, 0,
     0, 0},
    {'m', "configuration_mode", nullptr, nullptr, "PS|AP|FPP|PPA|PPS|ASx1|ASx4|LNSTx8|LNSTx16|LNSTx32",
     BEXE_ARG_REQUIRED, 0, do_configuration_mode, "PGM_CONFIGURATION_MODE", k_help_file, 0, 0, 0},
    {'n', "operation", nullptr, nullptr, "pb|v|p", BEXE_ARG_REQUIRED, 0, do_operation, "PGM_SVF_OPERATION", k_help_file,
     0, 0, 0},
    {'o', "option", nullptr, nullptr, "filename", BEXE_ARG_REQUIRED, 0, do_option, "PGM_OPTION", k_help_file, 0, 0, 0},
    {'p', "genpmsf", nullptr, nullptr, "msf_filename", BEXE_ARG_REQUIRED, 0, do_genpmsf, "PGM_GEN_PMSF", k_help_file, 0,
     0, 0},
    {'q', "frequency", nullptr, nullptr, "frequency with units", BEXE_ARG_REQUIRED, 0, do_frequency,
     "PGM_SVF_FREQUENCY", k_help_file, 0, 0, 0},
    {'s', "sfl_device", nullptr, nullptr, "device name", BEXE_ARG_REQUIRED, 0, do_sfl_device, "PGM_HLPR_DEVICE",
     k_help_file, 0, 0, 0},
    {'u', "count_dir", nullptr, nullptr, "up|down", BEXE_ARG_REQUIRED, 0, do_count_dir, "PGM_DIRECTION", k_help_file, 0,
     0, 0},
    {'w', "write", nullptr, nullptr, "filename", BEXE_ARG_NONE, 0, do_write, "PGM_WRITE", k_help_file, 0, 0, 0},
    {0, "iocsr", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 1, do_iocsr, "PGM_IOCSR", k_help_file, 0, 0, 0},
    {0, "update_emb", nullptr, nullptr, nullptr, BEXE_ARG_NONE, 0, do_update_emb, "PGM_UPDATE_FILE", k_help_file, 0, 0,
     0},
    {0, "bootloader", nullptr, nullptr, "bootloader file", BEXE_ARG_REQUIRED, 0, do_bootloader, "PGM_BOOLTLOADER_FILE",
     k_help_file, 0, 0, 0},
    {0, "fw_source", nullptr, nullptr, "firmware zip file", BEXE_ARG_REQUIRED, 0, do_fw_source, "PGM_CPF_FW_SOURCE",
     k_help_file, 0, 0, 0},
    {0, "smsf", nullptr, nullptr, "pmsf verification file", BEXE_ARG_REQUIRED, 0, do_smsf, "PGM_CPF_SMSF", k_help_file,
     0, 0, 0},
    {0, "pr_base", nullptr, nullptr, "PR base sof file", BEXE_ARG_REQUIRED, 1, do_pr_base, "PGM_CPF_PR_BASE",
     k_help_file, 0, 0, 0},
    {0, "custom_db_dir", nullptr, nullptr, "custom database directory", BEXE_ARG_REQUIRED, 0, do_custom_db_dir,
     "PGM_CPF_GFP_CUSTOM_DB_DIR", k_help_file, 0, 0, 0},
    {},
};

// Gives the extension in lower case with its dot, so "A.SOF" yields ".sof"; an empty extension
// yields "." alone, which equals none of the extensions the bootloader check accepts.
std::string bcpg_dot_extension(const FIO_PATH& path)
{
    return "." + stl_tolower(path.extension());
}

// Existence is tested first, so a missing file is reported as such even if its extension is wrong
// too. dest is assigned only after both checks pass, so a failure keeps the previous path.
bool set_typed_input_file(const char* name, uint16_t extension_type, FIO_PATH& dest)
{
    const FIO_PATH candidate(name);
    const std::string ext = bcpg_dot_extension(candidate);
    if (!FIO_FILE_SYSTEM::exists(candidate)) {
        bpgm_post(bpgm_msg_file_io_error(candidate.fullpath()));
        return false;
    }
    if (ext != FIO_EXTENSION_TYPE_INFO::get_extension_string(extension_type)) {
        bpgm_post(bpgm_msg_opt_in_and_ext_mismatch(candidate.fullpath()));
        return false;
    }
    bpgm_debug_print(2, "Input File is: %s", candidate.c_str());
    dest = candidate;
    return true;
}

// Accepts a whole decimal number from 2 up to most, and sets count on failure as well, for the
// message. With most at 3, "3" passes while "1", "4" and "2x" are refused. A null value is treated
// as empty text and refused.
bool check_merge_count(const char* value, int32_t& count, const char* option_name, int64_t most)
{
    // Mended: the count wrapped (4294967298 read as 2), took trailing text
    // ("2x" as 2) and had no upper bound (2000000000 paths were allocated).
    const std::string_view text = value != nullptr ? value : "";
    int64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Out of range still counts as a number, because from_chars then consumes all the digits; only
    // text that is empty, has no number at its start or has something after it fails.
    const bool number = !text.empty() && end == text.data() + text.size() && error != std::errc::invalid_argument;
    // from_chars leaves n unchanged at 0 on overflow, so the sign picks the limit to use instead:
    // twenty nines become INT32_MAX.
    if (error == std::errc::result_out_of_range) n = text.front() == '-' ? INT32_MIN : INT32_MAX;
    // The count a message shows: 0 for a text that is no number.
    count = number ? static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX)) : 0;
    // Tests the 64-bit n rather than the clamped count, so clamping cannot turn an oversized
    // number into an accepted one.
    if (number && n > 1 && n <= most) return true;
    bpgm_post(bpgm_msg_invalid_number_of_input_files(count, option_name));
    return false;
}
