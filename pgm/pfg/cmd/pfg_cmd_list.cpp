// brenmor_imggen: the listing of the output file types and options (-l) and
// the information of a programming file (-i).
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "core_general.h"
#include "core_settings.h"
#include "pfg_cmd.h"
#include "pgmtcl_export.h"
#include "pfg_db.h"
#include "core_fileio_input.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_file_info_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"

namespace {

constexpr size_t k_name_width = 36;
constexpr size_t k_line_width = 80;

void print_divider()
{
    std::printf("%s\n", std::string(66, '-').c_str());
}

void print_heading(const char* name, const char* description)
{
    print_divider();
    std::printf("%-36s%s\n", name, description);
    print_divider();
}

// The listing lines sorted by their key, each followed by an empty line.
void print_sorted(const std::map<std::string, std::string>& lines)
{
    for (const auto& [key, line] : lines) std::printf("%s\n\n", line.c_str());
}

std::string padded(const std::string& name)
{
    char head[512];
    std::snprintf(head, sizeof head, "%-36s", name.c_str());
    return head;
}

}  // namespace

std::string PFG_CMD_FRAMEWORK::format_option_string(const std::string& name, const std::string& description)
{
    if (name.empty() || description.empty())
        MSG_INTERNAL_ERROR::report("!option.empty() && !description.empty()", PFG_CMD_MODULE, PFG_CMD_SOURCE, __LINE__);
    std::string line = padded(name);
    size_t column = k_name_width;
    size_t pos = 0;
    while (pos < description.size()) {
        const size_t begin = description.find_first_not_of(' ', pos);
        if (begin == std::string::npos) break;
        size_t end = description.find(' ', begin);
        if (end == std::string::npos) end = description.size();
        const size_t length = end - begin;
        if (column + length > k_line_width) {
            line += "\n" + std::string(k_name_width, ' ');
            column = k_name_width;
        }
        line += description.substr(begin, length) + " ";
        column += length + 1;
        pos = end;
    }
    return line;
}

std::string PFG_CMD_FRAMEWORK::list_input_file_types(PFG_FILE_TYPE type)
{
    std::string text;
    for (FIO_FILE_TYPE input : PFG_DB::get_input_file_type(type)) text += fio_get_default_extension_string(input) + " ";
    return text;
}

void PFG_CMD_FRAMEWORK::list_options()
{
    print_heading("Output file type", "Description");
    std::map<std::string, std::string> types;
    std::set<FIO_EXTENSION_TYPE> extensions;
    for (PFG_FILE_TYPE type : PFG_DB::get_all_output_file_type_keys()) {
        if (!PFG_DB::get_enabled(type) || !PFG_DB::is_virtual_type(type, false) || !PFG_DB::is_secondary(type, false))
            continue;
        const FIO_EXTENSION_TYPE ext = PFG_DB::get_fio_ext_enum(type);
        if (!extensions.insert(ext).second) continue;
        const std::string name = fio_get_extension_string(ext);
        types.emplace(name, format_option_string(name, PFG_DB::get_tooltip(type)));
    }
    print_sorted(types);

    print_heading("Option", "Description");
    std::map<std::string, std::string> options;
    for (uint32_t p = 0; p <= 147; ++p) {
        const auto param = static_cast<PGM_COMMON_XML_PFG_CMD_PARAM_ENUM>(p);
        const std::string name = PFG_DB::get_option_name(param);
        if (name.empty() || options.count(name)) continue;
        if (!PFG_DB::get_enabled(param) || !PFG_DB_UTIL::param_enabled_by_ini(param) || PFG_DB::get_hidden(param))
            continue;
        const std::string description = PFG_DB::get_description(param);
        // A gated parameter without help text is listed with an empty
        // description instead of ending in an internal error.
        options.emplace(name, description.empty() ? padded(name) : format_option_string(name, description));
    }
    print_sorted(options);
    std::printf("\n");
    std::fflush(stdout);
}

const FIO_EXTENSION_TYPE pfg_cmd_info_input_types[5] = {FIO_SOF_EXT, FIO_POF_EXT, FIO_JIC_EXT, FIO_RBF_EXT,
                                                        FIO_PMSF_EXT};

namespace {
// An SRAM object or mask file holds the device's image and its design
// records: the largest image (512 MiB) and 64 MiB more.
constexpr uint64_t MAX_DESIGN_FILE_BYTES = PGMIO_MAX_DEVICE_IMAGE_BYTES + (uint64_t{64} << 20);
}  // namespace

bool PFG_CMD_FRAMEWORK::show_file_info()
{
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    const FIO_EXTENSION_TYPE kind = fio_get_extension_type(m_input_file.extension());
    if (std::find(std::begin(pfg_cmd_info_input_types), std::end(pfg_cmd_info_input_types), kind) ==
        std::end(pfg_cmd_info_input_types)) {
        pfg_cmd_post(pfg_cmd_msg_unsupported_input_file_type_w_info_option(m_input_file.extension()));
        return false;
    }
    // Mended: a device or FIFO named as the input ended in an internal error
    // (or blocked) and a huge file took memory three times its size; the
    // input must be a regular file no larger than any device's image.
    const uint64_t cap = kind == FIO_SOF_EXT || kind == FIO_PMSF_EXT ? MAX_DESIGN_FILE_BYTES : PGMIO_MAX_DEVICE_IMAGE_BYTES;
    if (const std::string refused = fio_check_input_file(m_input_file.fullpath(), cap); !refused.empty()) {
        std::string kind_text = m_input_file.extension();
        gen_ascii_toupper(kind_text);
        pfg_cmd_post(pfg_cmd_msg_fail_to_parse_file(kind_text, m_input_file.fullpath(), refused));
        return false;
    }
    const auto fill = [&] {
        element->set_path(m_input_file);
        return PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, true, PGMIO_CONFIG_PS, false,
                                                       false, false);
    };
    if (kind == FIO_SOF_EXT || kind == FIO_RBF_EXT || kind == FIO_PMSF_EXT) {
        // The reports of SRAM object, raw binary and partial mask files come
        // from the Tcl package's file parsers.
        std::unique_ptr<PGMTCL_FILE_PARSER> parser(PGMTCL_MGR::get_manager()->get_file_parser(m_input_file, nullptr));
        std::string text;
        if (parser == nullptr) {  // the file is missing
            pfg_cmd_post(pfg_cmd_msg_missing_file(m_input_file.fullpath()));
            return false;
        }
        if (!parser->get_file_info(text)) return false;
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        // Mended: a report that says the file could not be read fails the
        // run (it was printed with exit code 0).
        if (!parser->get_error_info().empty()) {
            std::string kind = m_input_file.extension();
            gen_ascii_toupper(kind);
            pfg_cmd_post(pfg_cmd_msg_fail_to_parse_file(kind, m_input_file.fullpath(), parser->get_error_info()));
            return false;
        }
        // Mended: PFG_EXTRA_INFO added no device lines to the report of an SRAM object file.
        if (kind != FIO_SOF_EXT || !cfg_is_on("PFG_EXTRA_INFO", false)) return true;
        // A device the lines cannot be given for has been reported as an error: the run fails.
        if (!fill()) return false;
    } else {
        if (!fill()) return false;
        pgmio_print_file_info(*element, m_input_file);
    }
    if (cfg_is_on("PFG_EXTRA_INFO", false)) {
        std::printf("%20s: %s\n", "Device", element->get_user_display_name().c_str());
        if (const DIZ_IVOICE* device = element->get_device()) {
            std::printf("%20s: %s\n", "Device PCF", device->get_pcf().c_str());
            std::printf("%20s: %s\n", "Family PCF", device->get_family_pcf().c_str());
            const PGM_IDCODE id = device->jtag_info() ? device->jtag_info()->idcode(0) : PGM_IDCODE();
            std::printf("%20s: 0x%08X\n", "JTAGID", id.idcode());
            std::printf("%20s: 0x%08X\n", "JTAGMASK", id.mask());
        }
    }
    std::fflush(stdout);
    return true;
}
