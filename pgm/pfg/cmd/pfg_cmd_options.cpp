// brenmor_imggen: collection of "-o" option strings and option files, their
// grouping by option kind, and the check that every collected option was
// applied to the setup.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "core_messages.h"
#include "core_fileio_input.h"
#include "pfg_cmd.h"
#include "prog_common.h"

namespace {

// The longest line an option file may hold before its line end.
constexpr size_t k_max_option_line = 1021;

bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == '=';
}

bool is_edge_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

enum VALUE_CLASS { VALUE_PLAIN, VALUE_ENUM, VALUE_BOOL, VALUE_NUMBER, VALUE_SIGNED, VALUE_ADDRESS };

VALUE_CLASS value_class(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param)
{
    // Mended: the enumerated parameters are the ones the setup writes as
    // enumerations (one list); count_dir was missing from a list of its own
    // here, so its values UP and DOWN were always refused.
    if (PFG_FILE_ASSISTANT::is_enum_param(param)) return VALUE_ENUM;
    switch (param) {
        case PFG_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_S_ADDR:
        case PFG_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_S_ADDR:
            return VALUE_ADDRESS;
        case PFG_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP:
        case PFG_CMD_PARAM_OUTPUT_FILE_HPS:
        case PFG_CMD_PARAM_OUTPUT_FILE_CVP:
        case PFG_CMD_PARAM_FLASH_DEVICE_ENABLE_ENCRYPTED_POF_ONLY:
        case PFG_CMD_PARAM_FLASH_DEVICE_ENABLE_JTAG_SECURITY:
        case PFG_CMD_PARAM_FLASH_DEVICE_ENABLE_TEST:
        case PFG_CMD_PARAM_FLASH_DEVICE_ENABLE_VERIFY_PROTECT:
        case PFG_CMD_PARAM_FLASH_DEVICE_FORCE_SSMCLK_TO_USE_ISMCLK:
        case PFG_CMD_PARAM_FLASH_DEVICE_CONFIG_FROM_CFM0_ONLY:
        case PFG_CMD_PARAM_FLASH_DEVICE_ENABLE_SPI_MODE:
        case PFG_CMD_PARAM_FLASH_DEVICE_ENABLE_USER_IOS_WEAK_PULLUP:
        case PFG_CMD_PARAM_FLASH_DEVICE_DISABLE_TEST:
        case PFG_CMD_PARAM_BITSTREAM_PATH_SEU_RECOVERY:
            return VALUE_BOOL;
        case PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_COUNTER_VALUE:
            return VALUE_SIGNED;
        case PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_CANCEL_KEY:
        case PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_PR_SLOT:
            return VALUE_NUMBER;
        default:
            return VALUE_PLAIN;
    }
}

// Whether an XML enumeration value names a configuration mode of the setup.
bool is_config_mode_enum(PGM_COMMON_XML_ENUM value)
{
    switch (value) {
#define PFG_MODE_MAP(xml, scheme) case PGM_XML_ENUM_##xml:
#include "pfg_setup_value_maps.def"
        return true;
        default:
            return false;
    }
}

std::string format1(const char* format, const std::string& a)
{
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, format, a.c_str());
    return buffer;
}

std::string format2(const char* format, const std::string& a, const std::string& b)
{
    char buffer[4096];
    std::snprintf(buffer, sizeof buffer, format, a.c_str(), b.c_str());
    return buffer;
}

bool invalid(const std::string& text)
{
    pfg_cmd_post(pfg_cmd_msg_invalid_options(text));
    return false;
}

const char k_value_not_supported_long[] =
    "Option \"%s\" does not support value \"%s\". Use --list option to list the valid parameters and values for the "
    "options.";
const char k_value_not_supported[] = "Option \"%s\" does not support value \"%s\"";
const char k_address_not_supported[] =
    "Option \"%s\" does not support value \"%s\": an address is a decimal number, or a hexadecimal one after "
    "\"0x\", of at most 32 bits";

// Checks and normalises the value of one matched parameter.
// where: "on the command line" or "in option file <path>".
bool normalise_value(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param, const std::string& name, std::string& value,
                     const std::string& where)
{
    switch (value_class(param)) {
        case VALUE_ENUM: {
            const PGM_COMMON_XML_ENUM e = PGM_COMMON_XML_UTIL::convert_string_to_enum(value, false);
            // A mode word that names no configuration mode is refused here,
            // before the mode mapping could treat it as an internal error.
            if (e == PGM_XML_ENUM__INVALID__ || (param == PFG_CMD_PARAM_SETTINGS_MODE && !is_config_mode_enum(e)))
                return invalid(format2(k_value_not_supported_long, name, value));
            value = PFG_FILE_ASSISTANT::convert_xml_enum_to_string(e);
            return true;
        }
        case VALUE_BOOL:
            if (value == "ON" || value == "on" || value == "1") {
                value = "1";
                return true;
            }
            if (value == "OFF" || value == "off" || value == "0") {
                value = "0";
                return true;
            }
            return invalid(format2(k_value_not_supported, name, value));
        case VALUE_SIGNED:
            // Mended: a counter of -1 (pre-authorisation) was refused; a
            // negative decimal stands for its 32-bit two's complement.
            if (!value.empty() && value[0] == '-') {
                uint32_t number = 0;
                if (!PFG_FILE_ASSISTANT::convert_signed_string_to_dword(value, number))
                    return invalid(format2(k_value_not_supported, name, value));
                value = PFG_FILE_ASSISTANT::convert_dword_to_string(number);
                return true;
            }
            [[fallthrough]];
        case VALUE_NUMBER: {
            bool ok = false;
            const unsigned long number = PGM_COMMON::convert_string_to_dword(value, false, &ok);
            if (!ok) return invalid(format2(k_value_not_supported, name, value));
            value = PFG_FILE_ASSISTANT::convert_dword_to_string(number);
            return true;
        }
        case VALUE_ADDRESS: {
            // Mended: an address that is no number or does not fit 32 bits
            // was taken as 0 (or cut) when the setup was converted.
            bool ok = false;
            PGM_COMMON::convert_string_to_dword(value, true, &ok);
            if (!ok) return invalid(format2(k_address_not_supported, name, value) + " (given " + where + ").");
            return true;
        }
        case VALUE_PLAIN:
            return true;
    }
    return true;
}

const char* kind_name(PGM_COMMON_XML_PFG_CMD_OPT_ENUM kind)
{
    switch (kind) {
        case PFG_CMD_OPT_RAW_FILE:
            return "raw file";
        case PFG_CMD_OPT_ASSIGNMENT:
            return "assignment";
        case PFG_CMD_OPT_SETTINGS:
            return "settings";
        case PFG_CMD_OPT_OUTPUT_FILE:
            return "output file";
        case PFG_CMD_OPT_FLASH_LOADER:
            return "flash loader";
        case PFG_CMD_OPT_FLASH_DEVICE:
            return "flash device";
        case PFG_CMD_OPT_BITSTREAM:
            return "bitstream";
        default:
            return "setup";
    }
}

}  // namespace

PGM_COMMON_XML_PFG_CMD_OPT_ENUM pfg_cmd_option_kind(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param)
{
    const uint32_t v = param;
    if (v >= 1 && v <= 4) return PFG_CMD_OPT_RAW_FILE;
    if (v >= 5 && v <= 11) return PFG_CMD_OPT_ASSIGNMENT;
    if (v == 12 || v == 13) return PFG_CMD_OPT_SETTINGS;
    if (v >= 14 && v <= 63) return PFG_CMD_OPT_OUTPUT_FILE;
    if (v == 64) return PFG_CMD_OPT_FLASH_LOADER;
    if (v >= 65 && v <= 102) return PFG_CMD_OPT_FLASH_DEVICE;
    if (v >= 103 && v <= 147) return PFG_CMD_OPT_BITSTREAM;
    return PFG_CMD_OPT_MAX;
}

bool PFG_CMD_FRAMEWORK::extract_option_value(const std::string& option, std::string& name, std::string& value)
{
    size_t begin = 0;
    size_t end = option.size();
    while (begin < end && is_edge_space(option[begin])) ++begin;
    while (end > begin && is_edge_space(option[end - 1])) --end;
    if (begin == end) return true;
    const std::string text = option.substr(begin, end - begin);
    const size_t split = std::find_if(text.begin(), text.end(), is_separator) - text.begin();
    size_t rest = split;
    while (rest < text.size() && is_separator(text[rest])) ++rest;
    if (split == text.size() || rest == text.size()) {
        name.clear();
        value.clear();
        return false;
    }
    name = text.substr(0, split);
    value = text.substr(rest);
    return true;
}

bool PFG_CMD_FRAMEWORK::collect_options(const std::string& option)
{
    std::string name;
    std::string value;
    // An empty name (a leading separator, a line of blanks) would match the
    // parameters without an option name: it is refused as a bad format.
    if (!extract_option_value(option, name, value) || name.empty())
        return invalid(format1("Invalid format for option string: %s. Expected format: param=value", option));

    int matches = 0;
    bool result = true;
    for (uint32_t p = 0; p <= 147; ++p) {
        const auto param = static_cast<PGM_COMMON_XML_PFG_CMD_PARAM_ENUM>(p);
        if (PFG_DB::get_option_name(param) != name) continue;
        ++matches;
        if (!result) continue;
        if (!add_option_check_list(param)) {
            result = invalid(format1("Found duplicated option: %s", name));
            continue;
        }
        std::string normalised = value;
        const std::string where =
            m_option_file_read.empty() ? std::string("on the command line") : "in option file " + m_option_file_read;
        if (!normalise_value(param, name, normalised, where)) {
            result = false;
            continue;
        }
        const PGM_COMMON_XML_PFG_CMD_OPT_ENUM kind = pfg_cmd_option_kind(param);
        if (kind == PFG_CMD_OPT_MAX)
            MSG_INTERNAL_ERROR::report("option_enum != PFG_CMD_OPT_MAX", PFG_CMD_MODULE, PFG_CMD_SOURCE, __LINE__);
        auto group = std::find_if(m_options.begin(), m_options.end(),
                                  [kind](const PFG_CMD_OPTION_GROUP& g) { return g.kind == kind; });
        if (group == m_options.end()) group = m_options.insert(m_options.end(), PFG_CMD_OPTION_GROUP{kind, {}});
        group->params.emplace_back(param, normalised);
        if (param == PFG_CMD_PARAM_SETTINGS_MODE)
            m_config_mode =
                PFG_FILE_ASSISTANT::map_enum_to_config_mode(PFG_FILE_ASSISTANT::convert_string_to_xml_enum(normalised));
    }
    if (matches == 0) return invalid(format1("Found unsupported option string: %s", name));
    return result;
}

namespace {
// An option file holds a line per option: 1 MiB is far more than them all.
constexpr uint64_t MAX_OPTION_FILE_BYTES = uint64_t{1} << 20;
}  // namespace

bool PFG_CMD_FRAMEWORK::parse_option_file(const FIO_PATH& path)
{
    if (!FIO_FILE_SYSTEM::exists(path.fullpath()))
        return invalid(format1("\"%s\" is not a valid option or option file.", path.fullpath()));
    // A file that exists but cannot be read (a folder, a FIFO, a device, one
    // larger than any option file) is an error, not an empty file.
    std::ifstream file;
    std::string refused;
    if (!fio_open_input(file, fio_get_unc_full_path(path), MAX_OPTION_FILE_BYTES, &refused))
        return invalid(format1("Cannot read option file: %s.", refused));
    bool result = true;
    std::string line;
    m_option_file_read = path.fullpath();
    struct DONE {
        std::string& read;
        ~DONE() { read.clear(); }
    } done{m_option_file_read};
    while (result && std::getline(file, line)) {
        // A last line without its line end may hold one character more.
        const size_t limit = file.eof() ? k_max_option_line + 1 : k_max_option_line;
        // A line longer than the reader takes is an error naming the file,
        // not a silent end of the reading.
        if (line.size() > limit)
            return invalid(format1("Option file %s holds a line longer than 1021 characters.", path.fullpath()));
        // Lines of only blanks are skipped.
        if (std::all_of(line.begin(), line.end(), is_edge_space)) continue;
        result = collect_options(line);
    }
    return result;
}

bool PFG_CMD_FRAMEWORK::add_option_check_list(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param)
{
    return m_option_check_list.emplace(param, false).second;
}

bool PFG_CMD_FRAMEWORK::set_option_check_list(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param)
{
    const auto it = m_option_check_list.find(param);
    if (it == m_option_check_list.end()) return false;
    it->second = true;
    return true;
}

void PFG_CMD_FRAMEWORK::find_option(PGM_COMMON_XML_PFG_CMD_OPT_ENUM kind, PFG_PARAM_LIST& list)
{
    for (const PFG_CMD_OPTION_GROUP& group : m_options) {
        if (group.kind != kind) continue;
        for (const PFG_PARAM_PAIR& pair : group.params) {
            list.push_back(pair);
            set_option_check_list(pair.first);
        }
        return;
    }
}

bool PFG_CMD_FRAMEWORK::find_param(PGM_COMMON_XML_PFG_CMD_OPT_ENUM kind, PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param,
                                   PFG_PARAM_PAIR& pair) const
{
    for (const PFG_CMD_OPTION_GROUP& group : m_options) {
        if (group.kind != kind) continue;
        for (const PFG_PARAM_PAIR& p : group.params)
            if (p.first == param) {
                pair = p;
                return true;
            }
        return false;
    }
    return false;
}

bool PFG_CMD_FRAMEWORK::apply(PGM_COMMON_XML_PFG_CMD_OPT_ENUM kind, const PFG_PARAM_LIST& list)
{
    if (PFG_FILE_ASSISTANT::set(m_pfg.get(), kind, list)) return true;
    // The setup editor refused a value the user gave: an error message, not
    // an internal error.
    std::string given;
    for (const PFG_PARAM_PAIR& pair : list) {
        const std::string name = PFG_DB::get_option_name(pair.first);
        if (!name.empty() && m_option_check_list.count(pair.first))
            given += (given.empty() ? "" : ", ") + name + "=" + pair.second;
    }
    std::string text = std::string("The setup does not accept the ") + kind_name(kind) + " settings";
    if (!given.empty()) text += " (" + given + ")";
    return invalid(text + ".");
}

bool PFG_CMD_FRAMEWORK::set_option(PGM_COMMON_XML_PFG_CMD_OPT_ENUM kind)
{
    if (!m_pfg) MSG_INTERNAL_ERROR::report("m_pfg", PFG_CMD_MODULE, PFG_CMD_SOURCE, __LINE__);
    for (const PFG_CMD_OPTION_GROUP& group : m_options) {
        if (group.kind != kind) continue;
        if (!apply(kind, group.params)) return false;
        for (const PFG_PARAM_PAIR& pair : group.params) set_option_check_list(pair.first);
        return true;
    }
    return true;
}

bool PFG_CMD_FRAMEWORK::check_option_check_list()
{
    std::vector<std::string> unapplied;
    for (const auto& [param, used] : m_option_check_list)
        if (!used) unapplied.push_back(PFG_DB::get_option_name(param));
    for (const auto& [param, used] : m_option_check_list) {
        if (!used) continue;
        const std::string name = PFG_DB::get_option_name(param);
        unapplied.erase(std::remove(unapplied.begin(), unapplied.end(), name), unapplied.end());
    }

    bool result = true;
    bool rsu_boot = false;
    bool other = false;
    std::string other_name;
    for (const auto& [param, used] : m_option_check_list) {
        if (!used) continue;
        if (param == PFG_CMD_PARAM_OUTPUT_FILE_RSU_BOOT) {
            rsu_boot = true;
        } else if (param != PFG_CMD_PARAM_BITSTREAM_PATH_HPS_PATH && param != PFG_CMD_PARAM_BITSTREAM_PATH_FW_SOURCE) {
            other = true;
            other_name = PFG_DB::get_option_name(param);
        }
        if (rsu_boot && other) {
            pfg_cmd_post(pfg_cmd_msg_exclusive_options(other_name + ", o|rsu_boot"));
            result = false;
            break;
        }
    }
    for (const std::string& name : unapplied) {
        pfg_cmd_post(pfg_cmd_msg_file_and_opt_mismatch(name));
        result = false;
    }
    return result;
}
