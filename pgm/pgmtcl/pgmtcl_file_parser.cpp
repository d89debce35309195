// The file-information parsers' base (report format and value converters)
// and the parts that the SRAM object and partial mask reports share.
#include <cstdio>
#include <fstream>

#include "core_general.h"
#include "pgmtcl_parser_internal.h"
#include "prog_common.h"

namespace {

// Prints the report of a programming file and supplies the parts that several report builders
// share. get_file_info runs a parser's parse(), which fills an ordered list of titled sections
// with label and value pairs, and then lays that list out as text. The shared functions look up
// named traits in the device information, turn enum numbers into names and build the region and
// security items. PGMTCL_SOF_READER loads a file in its constructor, and usable() has to return
// true before its reader is used.
const char k_rule[] = "==================================================\n";

// The configuration mode number is the index into this table, so the order is part of its meaning:
// 7 gives "Active Serial" and 25 the illegal scheme. A new name can only go at the position of its
// mode number.
const char* const k_configuration_schemes[] = {"1-bit Passive Serial",
                                               "2-bit Passive Serial",
                                               "4-bit Passive Serial",
                                               "8-bit Passive Serial",
                                               "Passive Parallel Asynchronous",
                                               "Passive Parallel Synchronous",
                                               "Fast Passive Parallel",
                                               "Active Serial",
                                               "Active Parallel",
                                               "Active Parallel Cascade",
                                               "Passive Parallel x8",
                                               "Passive Parallel x16",
                                               "Passive Parallel x32",
                                               "Active Serial x4",
                                               "Internal Configuration",
                                               "Single Internal Image",
                                               "Single Internal Image With ERAM",
                                               "Single Internal Compressed Image",
                                               "Single Internal Compressed Image with ERAM",
                                               "Dual Compressed Internal Images",
                                               "LNST x8",
                                               "LNST x16",
                                               "LNST x32",
                                               "SDMMC x4",
                                               "SDMMC x8",
                                               "Illegal Configuration Scheme"};

// Trait lookup errors name this source instead of the present file, which is why the lookups pass
// explicit line numbers along with it.
constexpr const char TRAIT_SOURCE[] = "h/pgm_ddb_struct_auto_export";

void check_trait_name(const std::string& name, int line)
{
    // Names of 1 to 255 characters pass; an empty name or one of 256 characters is an internal
    // error.
    if (name.empty() || name.size() >= 256)
        MSG_INTERNAL_ERROR::report("name.size() > 0 && name.size() < 256", PGMTCL_MODULE, TRAIT_SOURCE, line);
}

// The value of a named trait, null when missing; a missing required trait
// is an internal error. line is where the lookup sits in the trait source.
template <class MAP>
const typename MAP::mapped_type* find_trait(const MAP& traits, const std::string& name, bool* found, bool optional,
                                            int line)
{
    // The name is checked before the lookup, so a bad name is reported even when the trait is
    // optional.
    check_trait_name(name, line);
    const auto it = traits.find(name);
    // The flag is written before a missing required trait is reported, and callers that do not
    // need it pass null.
    if (found != nullptr) *found = it != traits.end();
    // The result points into the caller's map, so it holds only as long as that entry is neither
    // erased nor replaced.
    if (it != traits.end()) return &it->second;
    // The reported line lies six past the lookup's own: the integer lookup passes 170 and a
    // missing trait is reported at 176.
    if (!optional)
        MSG_INTERNAL_ERROR::report(stl_raw_sprintf("Cannot locate name %s", name.c_str()).c_str(), PGMTCL_MODULE,
                                   TRAIT_SOURCE, line + 6);
    return nullptr;
}

// The fuse words of a signing key, "%08X " each: the key goes to a
// temporary ".bky" file that the assembler reads, then the file is removed.
std::string owner_root_key_hash(const std::vector<uint8_t>& key, const char* source)
{
    // A fresh name that is never an existing file; the placeholder without
    // the extension that reserves it is removed with it.
    const std::string path = gen_create_temp_file_with_extension(gen_get_temp_path(), "BKY", "bky");
    // Cuts the four characters ".bky" off the end, so "/tmp/k1.bky" gives "/tmp/k1". A path of
    // four characters or fewer gives an empty placeholder.
    const std::string placeholder = path.size() > 4 ? path.substr(0, path.size() - 4) : std::string();
    {
        // The inner scope closes the stream, and so flushes the key to disk, before the assembler
        // opens the same path. Binary mode keeps the key bytes unchanged on platforms that
        // translate line ends.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (path.empty() || !out) {
            // The placeholder is removed ahead of the error report, so the cleanup does not depend
            // on whether the report returns.
            if (!placeholder.empty()) std::remove(placeholder.c_str());
            const std::string text = stl_raw_sprintf("Fail to open %s to write out temp BKY", path.c_str());
            MSG_INTERNAL_ERROR::report(text.c_str(), PGMTCL_MODULE, source, __LINE__);
        }
        out.write(reinterpret_cast<const char*>(key.data()), static_cast<std::streamsize>(key.size()));
    }
    std::vector<uint8_t> fuses;
    BITASM_MGR::get_bky_fuse_info(path, fuses);
    // Both files are removed before the size is checked, so a bad size leaves no key file behind.
    std::remove(path.c_str());
    std::remove(placeholder.c_str());
    // The loop below reads four bytes at a time, and a remainder would make its last read run past
    // the end.
    if (fuses.size() % 4 != 0) MSG_INTERNAL_ERROR::report("(bky_size % 4) == 0", PGMTCL_MODULE, source, __LINE__);
    std::string text;
    // A space follows each word, the last one included: 32 fuse bytes give eight words and 72
    // characters.
    for (size_t at = 0; at < fuses.size(); at += 4) text += stl_raw_sprintf("%08X ", PGM_COMMON::get_dword(&fuses[at]));
    return text;
}

}  // namespace

// ---- base ------------------------------------------------------------------

PGMTCL_FILE_PARSER::PGMTCL_FILE_PARSER(FIO_PATH path, Tcl_Interp* interp) : m_path(std::move(path)), m_interp(interp) {}

PGMTCL_FILE_PARSER::~PGMTCL_FILE_PARSER() = default;

// Returns false when parse() fails, and the caller's text is then left as it was. A report that
// contains an "Error" section still counts as success; its message is kept in m_error_info as well
// as printed.
bool PGMTCL_FILE_PARSER::get_file_info(std::string& text)
{
    PGMTCL_SECTIONS sections;
    // Cleared before parsing, so a message from an earlier call cannot survive into this one.
    m_error_info.clear();
    if (!parse(sections)) return false;
    text.clear();
    for (const PGMTCL_SECTION& section : sections) {
        // The first "Error" section sets the message and later ones are passed over. An empty
        // message is stored as "Error", so that a non-empty m_error_info keeps marking the
        // failure.
        if (section.first == "Error" && m_error_info.empty())
            for (const PGMTCL_ITEM& item : section.second)
                if (item.first == "Error info") m_error_info = item.second.empty() ? "Error" : item.second;
        // A title stands between two rules, its items follow as "label: value" lines, and a blank
        // line closes the section.
        text += k_rule + section.first + "\n" + k_rule;
        for (const PGMTCL_ITEM& item : section.second) text += item.first + ": " + item.second + "\n";
        text += "\n";
    }
    return true;
}

std::string PGMTCL_FILE_PARSER::bool_to_string(bool value)
{
    return value ? "TRUE" : "FALSE";
}
// The value is padded to eight digits, so 255 gives 0x000000FF.
std::string PGMTCL_FILE_PARSER::dword_to_hex_string(uint32_t value)
{
    return stl_raw_sprintf("0x%08X", value);
}
std::string PGMTCL_FILE_PARSER::qword_to_hex_string(uint64_t value)
{
    // The cast matches the format's long long argument on platforms where uint64_t is a plain
    // unsigned long.
    return stl_raw_sprintf("0x%016llX", static_cast<unsigned long long>(value));
}
std::string PGMTCL_FILE_PARSER::int_to_string(int32_t value)
{
    return stl_raw_sprintf("%d", value);
}
std::string PGMTCL_FILE_PARSER::uint_to_string(uint32_t value)
{
    return stl_raw_sprintf("%d", static_cast<int32_t>(value));
}

// ---- shared parts ----------------------------------------------------------

std::string pgmtcl_enum_name(const PB::ENUM_DESCRIPTOR* descriptor, int number)
{
    // A null descriptor and a number without a name both give an empty string, so the report shows
    // a blank value instead of failing.
    const std::string* name = descriptor != nullptr ? descriptor->FindValueByNumber(number) : nullptr;
    return name != nullptr ? *name : std::string();
}

// Indexes 0 to 25 come from the table; 26 gives "Unknown Configuration Scheme (26)".
std::string pgmtcl_configuration_scheme_name(uint32_t index)
{
    // A mode past the table is shown as its number.
    return index < std::size(k_configuration_schemes) ? k_configuration_schemes[index]
                                                      : stl_raw_sprintf("Unknown Configuration Scheme (%u)", index);
}

// A missing trait reads as false and raises no error, unlike a missing required integer or byte
// trait. Any nonzero stored value counts as true.
bool pgmtcl_get_bool_trait(const BITASM_SOF_DEVICE_INFO& info, const std::string& name)
{
    check_trait_name(name, 82);
    const auto it = info.bool_traits.find(name);
    return it != info.bool_traits.end() && it->second != 0;
}

// The default is returned for a missing trait. A caller that must tell a stored default from a
// missing trait needs the found flag.
int pgmtcl_get_int_trait(const BITASM_SOF_DEVICE_INFO& info, const std::string& name, bool* found, bool optional,
                         int default_value)
{
    const int* value = find_trait(info.int_traits, name, found, optional, 170);
    return value != nullptr ? *value : default_value;
}

// Returns a copy, so the result does not depend on the life of info. An empty result can mean a
// missing trait or one stored empty; found tells them apart.
std::vector<uint8_t> pgmtcl_get_bytes_trait(const BITASM_SOF_DEVICE_INFO& info, const std::string& name, bool* found,
                                            bool optional)
{
    const std::vector<uint8_t>* value = find_trait(info.byte_traits, name, found, optional, 215);
    return value != nullptr ? *value : std::vector<uint8_t>();
}

std::vector<PGMTCL_ITEM> pgmtcl_prpof_items(const PB::OPTIONS* options)
{
    std::vector<PGMTCL_ITEM> items;
    // The identities are listed only when the device options carry the flag and it is true;
    // otherwise the list is empty and callers can drop their section.
    if (options == nullptr || !options->has_device() || !options->device().has_enable_pr_pof_id() ||
        !options->device().enable_pr_pof_id())
        return items;
    for (int i = 0; i < options->prpof_id_size(); ++i) {
        const PB::OPTIONS_PRPOF_ID& id = options->prpof_id(i);
        items.emplace_back(stl_raw_sprintf("POF%d region ID", i), PGMTCL_CONV::dword_to_hex_string(id.region_id()));
        // The hash is a byte string passed with its size, so a zero byte inside it does not end
        // it.
        items.emplace_back(stl_raw_sprintf("POF%d hash", i), PGM_COMMON::convert_byte_array_to_hex_string(
                                                                 reinterpret_cast<const uint8_t*>(id.hash().data()),
                                                                 static_cast<uint32_t>(id.hash().size()), true, false));
    }
    return items;
}

// Shared by reports that print the update ratio differently, which ratio_form selects. The source
// argument names the caller's file in errors raised while the key is hashed.
PGMTCL_SECTION pgmtcl_design_security_section(const BITASM_SOF_DEVICE_INFO& info, const PB::OPTIONS_DEVICE& device,
                                              bool ratio_form, const char* source)
{
    const auto yes = PGMTCL_CONV::bool_to_string;
    PGMTCL_SECTION s{"Security", {}};
    // The presence of the trait marks the design as signed, even when its value is empty; only the
    // hash line is then left out.
    const bool signed_design = info.byte_traits.count("device_design_bky") != 0;
    s.second.emplace_back("Enable configuration bitstream authentication", yes(signed_design));
    if (signed_design) {
        // The lookup can demand the trait because its presence was tested just above.
        const std::vector<uint8_t> key = pgmtcl_get_bytes_trait(info, "device_design_bky", nullptr, false);
        if (!key.empty()) s.second.emplace_back("Owner root key hash", owner_root_key_hash(key, source));
        s.second.emplace_back("Enable multi-authority", yes(device.enable_multi_authority()));
    }
    const PB::OPTIONS_SDM& sdm = device.sdm();
    const bool encrypted = sdm.has_encryption() && sdm.encryption();
    s.second.emplace_back("Enable configuration bitstream encryption", yes(encrypted));
    if (encrypted) {
        const uint32_t ratio = sdm.encryption_update_ratio();
        s.second.emplace_back("Encryption key storage location",
                              pgmtcl_enum_name(PB::OPTIONS_SDM_KEY_SELECT_descriptor(), sdm.encryption_key_select()));
        // A ratio of 31 prints as "31:1" in ratio form and as "31" otherwise; 0 prints as
        // "DISABLED" or "0".
        s.second.emplace_back("Encryption update ratio",
                              !ratio_form  ? stl_raw_sprintf("%d", static_cast<int32_t>(ratio))
                              : ratio != 0 ? stl_raw_sprintf("%d:1", static_cast<int32_t>(ratio))
                                           : std::string("DISABLED"));
        s.second.emplace_back("Enable scrambling", yes(sdm.cnoc_scrambling()));
    }
    return s;
}

PGMTCL_SOF_READER::PGMTCL_SOF_READER(const std::string& full_path)
{
    std::vector<BITASM_DATA> data, more;
    std::vector<BITASM_MSG> messages;
    // A failed load leaves reader null and is not reported here; usable() turns it into a message.
    // Of what the call fills, only reader and info are kept.
    reader = BITASM_MGR::get_sof_reader_ptr(full_path, "", info, true, false, false, data, more, messages, nullptr);
}

bool PGMTCL_SOF_READER::usable(const std::string& full_path, Tcl_Interp* interp) const
{
    // Tested first, so a missing file is reported as a file error and not as a corrupted one.
    if (!FIO_FILE_SYSTEM::exists(full_path)) {
        pgmtcl_report_message(pgmtcl_msg_file_io_error(full_path), interp);
        return false;
    }
    if (reader == nullptr) {
        pgmtcl_report_message(pgmtcl_msg_corrupted_file(full_path, info.error_condition, info.error_detail), interp);
        return false;
    }
    // A reader of a device the assembler does not keep is reported as such
    // rather than trusted.
    if (!info.basic_info.support_bitasm) {
        pgmtcl_report_message(pgmtcl_msg_corrupted_file(
                                  full_path, "not supported",
                                  "The device specified in the SRAM Object File (.sof) does not support this feature"),
                              interp);
        return false;
    }
    return true;
}
