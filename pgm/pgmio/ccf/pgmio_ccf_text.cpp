// The older conversion setup text: "[section]" lines and key=value lines,
// read into a job. Nothing writes this form any more.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_fileio_types.h"
#include "core_general.h"
#include "pgmio_ccf_export.h"
#include "pgmio_ccf_internal.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pof_internal.h"
#include "pgmio_support.h"
#include "prog_devices.h"

namespace {

// Lines are read whole; a line longer than this is refused (the reading
// stops and the caller is told), never taken as the end of the file.
const size_t MAX_LINE = 65536;

// These names are kept without brackets. get_ccf_value and get_ccf_value_int put the brackets on
// before the lookup, so the text must equal what stands between the brackets in the file, case and
// spaces included.
const char* const S_FORMAT = "CCF Format";
const char* const S_OUTPUT = "Output";
const char* const S_HEXOUT = "Hexout Options";
const char* const S_KRD1 = "POF KRD1 Options";
const char* const S_KRD2 = "POF KRD2 Options";
const char* const S_KRD16 = "POF KRD16 Options";
const char* const S_INPUT = "Input";

}  // namespace

// Gives one string per thread, so two threads reading setup files do not overwrite each other's
// reason. open_ccf clears it on entry and fills it when it refuses, so a caller has to take the
// text before the next open_ccf on the same thread.
std::string& pgmio_ccf_text_refusal()
{
    thread_local std::string refusal;
    return refusal;
}

// Fills the map with each section under its whole line, brackets included. False means an overlong
// line. A file that cannot be opened gives true with no sections, which open_ccf then sees as
// version 0.
bool PGMIO_CCF::read_ccf_from_disk(CCF_SECTIONS& sections, FIO_PATH path)
{
    std::ifstream in(path.fullpath(), std::ios::binary);
    if (!in.is_open()) return true;
    // Holds the section lines met in this reading, so that the second appearance of a line is
    // recognised and the first set of values stays as it was.
    std::set<std::string> seen;
    std::map<std::string, std::string>* current = nullptr;
    std::string line;
    bool first_line = true;
    while (true) {
        line.clear();
        char c;
        bool any = false;
        bool too_long = false;
        // Reading by character lets the length limit act while the line grows. Once the limit is
        // passed, the rest of the line is consumed without being stored, so memory use stays
        // bounded.
        while (in.get(c)) {
            any = true;
            if (c == '\n') break;
            if (line.size() >= MAX_LINE) {
                too_long = true;
                continue;
            }
            line += c;
        }
        // An empty line still sets the flag through its line break, so only the real end of the
        // file stops the loop. A last line without a line break is processed first, and the loop
        // ends on the next round.
        if (!any) break;
        if (too_long) {
            pgmio_debug_print(2, "Conversion setup line longer than %zu characters: reading stopped", MAX_LINE);
            return false;
        }
        // The stream is binary, so a CR LF ending leaves its CR on the line. Left there, it would
        // become part of the section name or the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Mended: a file saved with a UTF-8 byte-order mark lost its first section.
        if (first_line) fio_strip_utf8_bom(line);
        first_line = false;
        if (line.empty()) continue;
        if (line[0] == '[') {
            if (seen.insert(line).second) {
                current = &sections[line];
            } else {
                current = nullptr;  // a repeated section: its values are dropped
            }
            continue;
        }
        const size_t eq = line.find('=');
        // Skipped without an error: lines with no equals sign, lines with an empty key, and values
        // before the first section or under a repeated one.
        if (eq == std::string::npos || eq == 0 || current == nullptr) continue;
        // The split is at the first equals sign, so "a=b=c" gives key "a" and value "b=c". emplace
        // keeps the first value when a key is repeated. Spaces around the sign are not trimmed.
        current->emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return true;
}

// A missing section, a missing key and a key with an empty value give the same empty string, so
// callers cannot tell them apart.
std::string PGMIO_CCF::get_ccf_value(const CCF_SECTIONS& sections, const std::string& section, const std::string& key)
{
    const auto s = sections.find("[" + section + "]");
    if (s == sections.end()) return std::string();
    const auto k = s->second.find(key);
    return k == s->second.end() ? std::string() : k->second;
}

// The default stands in for a missing section, a missing key or a value that does not start with a
// number. Text after the number is ignored, so "8 bits" gives 8. The %u conversion also accepts a
// minus sign, and "-1" comes back as 4294967295.
unsigned PGMIO_CCF::get_ccf_value_int(const CCF_SECTIONS& sections, const std::string& section, const std::string& key,
                                      unsigned default_value)
{
    const auto s = sections.find("[" + section + "]");
    if (s == sections.end()) return default_value;
    const auto k = s->second.find(key);
    if (k == s->second.end()) return default_value;
    unsigned value = 0;
    if (std::sscanf(k->second.c_str(), "%u", &value) != 1) return default_value;
    return value;
}

// Reads the sections, then sets the job in order: version, output and device, device options,
// width and mode, input tree. A missing version returns true with nothing but the version set.
// What was set before a refusal stays in the job, so a caller must not use the job after false.
bool PGMIO_CCF::open_ccf(FIO_PATH path, PGMIO_CCF* job)
{
    std::string& refusal = pgmio_ccf_text_refusal();
    refusal.clear();
    // Stores the reason and returns false, so the checks before the tree can return its result
    // directly. The tree walk ignores that result and carries the failure in its own variable.
    const auto refuse = [&](const std::string& why) {
        refusal = why;
        return false;
    };
    CCF_SECTIONS sections;
    // A line too long to be read refuses the file.
    if (!read_ccf_from_disk(sections, path))
        return refuse("a line is longer than " + std::to_string(MAX_LINE) + " characters");

    const unsigned version = get_ccf_value_int(sections, S_FORMAT, "Version", 0);
    job->set_version(version);
    if (version == 0) return true;

    PGMIO_FILE_OPTIONS* opts = job->options();
    const FIO_PATH output(get_ccf_value(sections, S_OUTPUT, "Filename"));
    job->set_output_file(output);
    // The dot and the lower case bring the name's extension to the form it is compared in, so
    // "OUT.POF" and "out.pof" take the same path. With another extension, both option blocks below
    // are skipped.
    const std::string ext = pgmio_lower(std::string(".").append(output.extension()));
    const std::string device_name = get_ccf_value(sections, S_OUTPUT, "Configuration device");
    opts->set_configuration_eprom(device_name);
    job->set_device(device_name);

    if (ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_HEXOUT_EXT)) {
        opts->set_hex_start_address(get_ccf_value_int(sections, S_HEXOUT, "Hexout start address", 0));
        // The file stores a direction where 0 means counting up, so the test turns it round. A
        // missing key also means up.
        opts->set_hex_address_count_up(get_ccf_value_int(sections, S_HEXOUT, "Hexout count direction", 0) == 0);
    } else if (ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_POF_EXT)) {
        const DIZ_IVOICE* device =
            DIZ_IVOICE_INDEX::lookup_device(PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(device_name));
        // A configuration device the index does not know refuses the file
        // (an orderly failure instead of an internal error).
        if (device == nullptr)
            return refuse("configuration device " + fio_quote_excerpt(device_name, 256) + " is not in the device list");
        const int die = static_cast<int>(device->get_die_type());
        // Shared by the two sections that carry the same user code keys. The code is hexadecimal
        // text, and a missing or unreadable one becomes 0. The CONF_DONE key is a "disable"
        // switch, so its value is negated for the option. The automatic user code is taken from
        // version 2 on.
        const auto user_code_options = [&](const char* section) {
            unsigned code = 0;
            const std::string text = get_ccf_value(sections, section, "JTAG user code");
            if (std::sscanf(text.c_str(), "%X", &code) != 1) code = 0;
            opts->set_eprom_jtag_code(code);
            opts->set_prog_res(get_ccf_value_int(sections, section, "Disable CONF_DONE", 0) == 0);
            if (version >= 2)
                opts->set_use_eprom_auto_usercode(get_ccf_value_int(sections, section, "checksum user code", 0) != 0);
        };
        // The die numbers are tested before the family, and each case reads its own section. A
        // device that fits none of the cases is refused.
        if (die == 322) {
            user_code_options(S_KRD2);
            opts->set_increment_jtag_eprom(get_ccf_value_int(sections, S_KRD2, "Increment JTAG code", 0) != 0);
        } else if (die == 320 || die == 321) {
            opts->set_low_voltage(get_ccf_value_int(sections, S_KRD1, "Low voltage", 0) != 0);
        } else if (device->get_family_type() == DEV_FAMILY_DRESKAN) {
            user_code_options(S_KRD16);
            opts->set_use_external_clock(get_ccf_value_int(sections, S_KRD16, "Use external clock", 0) != 0);
            opts->set_use_internal_clock(get_ccf_value_int(sections, S_KRD16, "Use internal clock", 0) != 0);
            std::string frequency = get_ccf_value(sections, S_KRD16, "Clock frequency");
            // A bare number is taken as megahertz: "10" becomes "10 MHz", while "500 kHz" already
            // holds a space and is kept.
            if (frequency.find(' ') == std::string::npos) frequency += " MHz";
            job->set_int_clk_freq(frequency);
            const std::string divisor = get_ccf_value(sections, S_KRD16, "Clock divisor");
            const double d = gen_local_atof(divisor);
            // A missing, zero or negative divisor leaves the value already in the options.
            if (d > 0) opts->set_clock_divisor(d);
            opts->set_use_compression(get_ccf_value_int(sections, S_KRD16, "Compression mode", 0) != 0);
        } else {
            return refuse("configuration device " + device->get_name() +
                          " takes no programming object file from this older setup form");
        }
    }

    const unsigned width = get_ccf_value_int(sections, S_OUTPUT, "Data width", 1);
    PGMIO_CONFIG_SCHEME scheme;
    // Version 1 has no mode key here, so the scheme follows from the width: 2, 4 and 8 select PS2,
    // PS4 and PS8, and other widths select PS. From version 2 on, the file gives the mode as a
    // number.
    if (version < 2) {
        scheme = width == 2   ? PGMIO_CONFIG_PS2
                 : width == 4 ? PGMIO_CONFIG_PS4
                 : width == 8 ? PGMIO_CONFIG_PS8
                              : PGMIO_CONFIG_PS;
        opts->set_mode(scheme);
        job->set_width(width);
    } else {
        scheme = static_cast<PGMIO_CONFIG_SCHEME>(get_ccf_value_int(sections, S_OUTPUT, "Mode", 0));
        job->set_passive_prog_mode(scheme);
        if (scheme == PGMIO_CONFIG_FPP)
            opts->set_data_width(8ul);
        else
            job->set_width(width);
    }

    bool result = true;
    // The page starts at -1 so that the first page item makes it 0. The chain starts at 0.
    int32_t page = -1;
    int32_t chain = 0;
    unsigned sof = 0;
    unsigned branch = 0;
    unsigned branch_index = 0;
    // Mended: a negative or huge count walked billions of absent items; items
    // past the last one in the file change nothing, so the walk stops there.
    unsigned present = 0;
    // The opening bracket belongs to the prefix because the map keys are whole section lines.
    const std::string item_prefix = "[Input tree item ";
    for (const auto& [name, values] : sections) {
        if (name.compare(0, item_prefix.size(), item_prefix) != 0) continue;
        // The conversion stops at the closing bracket: "[Input tree item 12]" gives 12, and
        // present becomes 13. The bound in the next line keeps the addition from wrapping to 0.
        const unsigned long index = std::strtoul(name.c_str() + item_prefix.size(), nullptr, 10);
        if (index < 0xFFFFFFFFul) present = std::max(present, static_cast<unsigned>(index) + 1);
    }
    // With a count of 4294967295 and item 4 as the highest in the file, the walk takes 5 steps.
    const unsigned n_items = std::min(get_ccf_value_int(sections, S_INPUT, "File tree count", 0), present);
    for (unsigned i = 0; i < n_items && result; ++i) {
        const std::string item = "Input tree item " + std::to_string(i);
        // A gap in the numbering reads as type 12, which falls to the default case and is passed
        // over without failing the file.
        const unsigned kind = get_ccf_value_int(sections, item, "type", 12);
        switch (kind) {
            case 0:
            case 1:
            case 3:
                // Selects where the HEX files that follow go: 0 top boot, 1 main block, 3 bottom
                // boot. Their numbering starts again at 0.
                branch = kind;
                branch_index = 0;
                break;
            case 2:
                sof = 0;
                // With a width above 1, each chain is announced by a type 5 item that raises the
                // number first, so two such items give chains 0 and 1. With width 1, files may
                // follow the page item directly and land in chain 0.
                chain = job->get_width() > 1 ? -1 : 0;
                ++page;
                // The local page number keeps counting past the limits, while the job's page count
                // and current page stop at theirs. The array accesses below have their own bound.
                if (static_cast<unsigned>(page) + 1 <= MAX_PAGES) job->m_n_pages = static_cast<uint32_t>(page) + 1;
                if (static_cast<unsigned>(page) <= CCF_PAGE_CMF) job->m_page = static_cast<uint32_t>(page);
                if (page < static_cast<int32_t>(MAX_PAGES)) {
                    for (unsigned p = 0; p < 8; ++p) {
                        if (get_ccf_value_int(sections, item, "Page " + std::to_string(p), 0) != 1) continue;
                        // Each "Page n" key with value 1 adds bit n. Keys 0 and 2 add 1 and 4,
                        // giving 5 on a page without earlier flags, and the page table keeps the
                        // last one, 2.
                        job->m_pages[page]->set_page_flags(job->m_pages[page]->get_page_flags() | (1u << p));
                        job->m_page_table[page] = p;
                    }
                }
                break;
            case 4: {
                HEX_FILE file(FIO_PATH(get_ccf_value(sections, item, "Filepath")), 0, false);
                // Addressing is absolute unless the mode is 1, so a missing key means absolute.
                file.m_absolute = get_ccf_value_int(sections, item, "Addressing mode", 0) != 1;
                if (branch == 0) {
                    if (!job->add_top_boot_file(&file, branch_index, 0)) result = false;
                } else if (branch == 1) {
                    if (!job->add_main_block_file(&file, branch_index, 0)) result = false;
                } else if (branch == 3) {
                    if (!job->add_bottom_boot_file(&file, branch_index, 0)) result = false;
                } else {
                    pgmio_debug_print(2, "Unknown current branch!");
                }
                if (!result)
                    refuse(item + ": HEX file " + fio_quote_excerpt(file.m_path.fullpath(), 1024) + " cannot be added");
                ++branch_index;
                break;
            }
            case 5:
                sof = 0;
                ++chain;
                break;
            case 6: {
                const FIO_PATH file(get_ccf_value(sections, item, "Filepath"));
                if (job->add_sof_file(&file, sof, static_cast<unsigned>(chain), static_cast<unsigned>(page))) {
                    ++sof;
                } else {
                    result = false;
                    // The reader of the file has named a file it could not use.
                    const std::string name = fio_quote_excerpt(file.fullpath(), 1024);
                    // The cause is worked out after the failure, from the most basic one on. The
                    // test for a negative chain must come before the width test, because -1 cast
                    // to unsigned would be reported as a chain outside the width.
                    if (page < 0)
                        refuse(item + ": SRAM object file " + name + " comes before the first page item (type=2)");
                    else if (chain < 0)
                        refuse(item + ": SRAM object file " + name +
                               " comes before the chain item (type=5) of its page");
                    else if (static_cast<unsigned>(chain) >= job->get_width())
                        refuse(item + ": SRAM object file " + name + " is in chain " + std::to_string(chain) +
                               ", outside the data width " + std::to_string(job->get_width()));
                    else
                        refuse(item + ": SRAM object file " + name + " cannot be added");
                }
                break;
            }
            default:
                pgmio_debug_print(2, "Unrecognized type in tree.");
                break;
        }
    }
    // Set after the walk because the page items read the width to choose the first chain number.
    // With 8 already in place, files directly under a page would start from chain -1.
    if (scheme == PGMIO_CONFIG_FPP) job->set_width(8);
    return result;
}
