// The FLASH_OPTIONS partition text of a programming object file: where each
// page of a configuration flash lies, so that a reader can rebuild the flash
// mapping without the conversion job.
//
// Entry: kind letter, name, blank, 8 hex digits, blank, 8 hex digits, ";".
#include <cctype>
#include <cstdio>
#include <memory>

#include "core_messages.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_support.h"

namespace {

// Writes the pages of a flash mapping as text entries and rebuilds page lists from such text. In a
// page entry the first number is the start address in bytes and the second the size in bits. The
// kind letter steers both directions: the writer picks it from the block or page type, and the
// parser uses it to choose the list that takes the new page. The internal flash family bends these
// rules both ways, so a change to one side has to be matched in the other.
const char* const SOURCE_FLASH_OPTIONS_TEXT = "pgm/pgmio/pgmio_flash_mapping";

constexpr uint32_t FAMILY_INTERNAL_FLASH = 72;  // DEV_FAMILY_KELDRAVONN
constexpr uint32_t FAMILY_CFI_FLASH = 40;
constexpr uint32_t FAMILY_ASC = 10;

void append_entry(std::string& text, char kind, const std::string& name, uint32_t first, uint32_t second)
{
    // The formatted tail is 19 characters (two blanks, 16 digits, a semicolon) plus the
    // terminator, so 24 bytes are enough. For kind 'm', name CFI_64Mb, start 0 and size 0x4000000
    // the entry reads "mCFI_64Mb 00000000 04000000;".
    char numbers[24];
    std::snprintf(numbers, sizeof numbers, " %08X %08X;", first, second);
    text += kind;
    text += name;
    text += numbers;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// CFI flash page names name the flash size in bits ("CFI_64Mb"); a NAND
// flash is named as such.
std::string cfi_page_name(std::string name, bool nand)
{
    const bool sized = contains(name, "MB") || contains(name, "Mb") || contains(name, "GB") || contains(name, "Gb");
    if (nand && sized && contains(name, "CFI_") && name.size() >= 3) {
        // Dropping three characters keeps the underscore of a name that begins with CFI_: CFI_1Gb
        // becomes NAND_1Gb.
        name = "NAND" + name.substr(3);
        name.back() = 'b';
    }
    if ((contains(name, "CFI_") || contains(name, "NAND_")) && (contains(name, "MB") || contains(name, "GB"))) {
        // Turns a byte-style unit into the bit-style one, CFI_64MB into CFI_64Mb. Only the last
        // character is replaced, so this relies on the unit closing the name.
        name.back() = 'b';
    }
    return name;
}

// What sscanf("%s %08X %08X") reads: a token of non-blank characters, then
// two hexadecimal numbers of 1 to 8 digits, blanks before each. Whatever
// follows the second number is ignored.
bool scan_entry(const std::string& entry, std::string& token, uint32_t& first, uint32_t& second)
{
    // One cursor shared by both lambdas and the token loop; each step goes on where the previous
    // one stopped.
    size_t i = 0;
    auto skip_blanks = [&] {
        while (i < entry.size() && std::isspace(static_cast<unsigned char>(entry[i]))) ++i;
    };
    auto hex = [&](uint32_t& value) {
        skip_blanks();
        value = 0;
        size_t digits = 0;
        // Eight digits fill 32 bits exactly, so the value can't overflow. A ninth digit is left
        // for the next number: "123456789" gives 12345678 and then 9.
        while (i < entry.size() && digits < 8 && std::isxdigit(static_cast<unsigned char>(entry[i]))) {
            const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(entry[i])));
            value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
            ++digits;
            ++i;
        }
        return digits > 0;
    };
    skip_blanks();
    const size_t start = i;
    while (i < entry.size() && !std::isspace(static_cast<unsigned char>(entry[i]))) ++i;
    token = entry.substr(start, i - start);
    // An empty or all-blank entry fails here, so a doubled semicolon makes the whole text invalid
    // for the parser.
    if (token.empty()) return false;
    return hex(first) && hex(second);
}

bool starts_with_krds(const std::string& token)
{
    if (token.size() < 4) return false;
    for (size_t k = 0; k < 4; ++k) {
        // Ignores case by raising only the token's side; the literal has to stay in capitals.
        if (std::toupper(static_cast<unsigned char>(token[k])) != "KRDS"[k]) return false;
    }
    return true;
}

}  // namespace

// Gathers the entries in a local string and adds them behind whatever text already holds. Pages go
// out as CMF, bottom boot, main, top boot and hex, then the option and NAND entries.
void PGMIO_FLASH_MAPPING::format_partition_tag_string(const PGMIO_FLASH_MAPPING& mapping, std::string& text,
                                                      uint32_t family)
{
    const bool internal = family == FAMILY_INTERNAL_FLASH;
    const bool cfi = family == FAMILY_CFI_FLASH;
    std::string entries;

    if (const PGMIO_LOGICAL_ADDR_DATA* cmf = mapping.get_cmf_data_ptr()) {
        const uint32_t start = cmf->get_placed_start();
        // The placed end is inclusive, hence the added 1: start 0 and end 0x1FFF give 0x2000
        // bytes, or 0x10000 bits. Placement must have set both ends before this runs.
        const uint32_t bits = (cmf->get_placed_end() - start + 1u) * 8u;
        append_entry(entries, 'b', cmf->get_name(), start, bits);
    }
    for (const PGMIO_LOGICAL_ADDR_DATA* page : mapping.block_list(PGMIO_BOTTOM_BOOT)) {
        append_entry(entries, 'b', page->get_name(), page->get_start_address(), page->get_size());
    }

    const PGMIO_LOGICAL_ADDR_DATA* option = mapping.get_option_page();
    const bool nand = option != nullptr && option->get_nand_flag();
    bool ufm_seen = false;
    uint32_t ufm_start = 0;
    for (const PGMIO_LOGICAL_ADDR_DATA* page : mapping.block_list(PGMIO_MAIN)) {
        if (internal && page->get_flash_map_type() == PGMIO_FLASH_MAP_UFM) {
            ufm_seen = true;
            ufm_start = page->get_start_address();
            // A UFM page sits in the main list but is written with 't', the letter from which the
            // parser restores its UFM type for an internal flash.
            append_entry(entries, 't', page->get_name(), page->get_start_address(), page->get_size());
            continue;
        }
        const std::string name = cfi ? cfi_page_name(page->get_name(), nand) : page->get_name();
        append_entry(entries, 'm', name, page->get_start_address(), page->get_size());
    }
    // Both blocks share the letter 't', so for a flash that is not internal the parser returns hex
    // pages to the top boot list.
    for (uint32_t block : {uint32_t(PGMIO_TOP_BOOT), uint32_t(PGMIO_HEX_BLOCK)}) {
        for (const PGMIO_LOGICAL_ADDR_DATA* page : mapping.block_list(block)) {
            append_entry(entries, 't', page->get_name(), page->get_start_address(), page->get_size());
        }
    }

    if (internal && ufm_seen && mapping.block_list(PGMIO_BOTTOM_BOOT).empty()) {
        std::string icb;
        // With no bottom boot page, the ICB entry is derived as the space from 0 up to the UFM
        // page: a UFM start of 0x1000 bytes gives 0x8000 bits. It goes in front of the caller's
        // existing text, not just in front of these entries.
        append_entry(icb, 'b', "ICB", 0, ufm_start * 8u);
        text.insert(0, icb);
    }
    if (cfi) {
        if (option == nullptr) pgmio_internal_error("m_option_data != NULL", SOURCE_FLASH_OPTIONS_TEXT, __LINE__);
        if (!option->is_page_locked()) {
            append_entry(entries, 'o', option->get_name(), option->get_start_address(), option->get_size());
        }
        if (option->get_nand_flag()) {
            append_entry(entries, 'n', option->get_second_name(), option->get_nand_reserved_start(),
                         option->get_nand_reserved_size());
        }
    }
    text += entries;
}

// Expects an empty mapping. A false return does not undo earlier entries: their pages stay in the
// lists.
bool PGMIO_FLASH_MAPPING::parse_partition_tag_string(const std::string& text, const std::string& device_name,
                                                     uint8_t locked, uint64_t max_total_bits)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(device_name);
    // A device name that is not found counts as not internal.
    const bool internal = device != nullptr && uint32_t(device->get_user_family_type()) == FAMILY_INTERNAL_FLASH;

    const bool has_pages =
        !m_main.empty() || !m_bottom_boot.empty() || !m_top_boot.empty() || get_n_pages(PGMIO_ALL_BLOCKS) != 0;
    if (has_pages) pgmio_internal_error("index == 0", SOURCE_FLASH_OPTIONS_TEXT, __LINE__);

    unsigned cfm_index = 0;
    unsigned ufm_index = 0;
    uint64_t budget = max_total_bits;  // page data still allowed
    size_t position = 0;
    for (;;) {
        const size_t end = text.find(';', position);
        if (end == std::string::npos) break;  // text after the last ";" is ignored
        const std::string entry = text.substr(position, end - position);
        position = end + 1;

        std::string token;
        uint32_t first = 0;
        uint32_t second = 0;
        if (!scan_entry(entry, token, first, second)) return false;

        // Handled before the size budget because this entry allocates no page data; its second
        // number is a reserved size.
        if (token[0] == 'n') {
            if (m_option_page == nullptr) {
                // A placeholder that only carries the NAND reserved block:
                // locked (so never written back as an option page), no data.
                m_option_page = new PGMIO_LOGICAL_ADDR_DATA();
                m_option_page->set_start_address(0xFFFFFFFFu);
                m_option_page->set_end_address(0xFFFFFFFFu);
                m_option_page->set_page_locked(true);
            }
            m_option_page->set_nand_reserved_start(first);
            m_option_page->set_nand_reserved_size(second);
            m_option_page->set_nand_flag(true);
            m_option_page->set_second_name(token.substr(1));
            continue;
        }
        // Internal flashes rebuild their ICB and CMF pages elsewhere.
        if (token[0] == 'b' && internal) continue;
        // Every page is allocated at its full size: a text of many large
        // entries must not allocate more than the pages of one flash hold.
        if (second > budget) return false;
        // The comparison comes first, so the unsigned budget can't wrap. With 0x1000 bits allowed,
        // two entries of 0x800 bring it to 0, after which only entries of size 0 pass.
        budget -= second;

        // The unique_ptr frees the page on the early returns below; release hands it to the
        // mapping once its place is known.
        auto page = std::make_unique<PGMIO_LOGICAL_ADDR_DATA>(first, 0xFFFFFFFFu, nullptr, second, second,
                                                              token.substr(1), 0, 0, locked, 0, 0);
        switch (token[0]) {
            case 'b':
                m_bottom_boot.push_back(page.release());
                break;
            case 'm':
                if (internal) {
                    const DIZ_IVOICE* named = DIZ_IVOICE_INDEX::lookup_device(page->get_name());
                    // A main page named after an ASC family device keeps its name. Others are
                    // renamed by order of appearance, the first to CFM0 and the second to CFM1,
                    // and a third is refused.
                    if (named == nullptr || uint32_t(named->get_user_family_type()) != FAMILY_ASC) {
                        if (cfm_index > 1) return false;
                        page->set_name(cfm_index == 0 ? "CFM0" : "CFM1");
                        page->set_flash_map_type(cfm_index == 0 ? PGMIO_FLASH_MAP_CFM0 : PGMIO_FLASH_MAP_CFM1);
                        ++cfm_index;
                    }
                }
                m_main.push_back(page.release());
                break;
            case 't':
                if (internal) {
                    if (ufm_index != 0) return false;
                    page->set_flash_map_type(PGMIO_FLASH_MAP_UFM);
                    ++ufm_index;
                    m_main.push_back(page.release());
                } else {
                    m_top_boot.push_back(page.release());
                }
                break;
            case 'o':
                // Overrides the locked argument, since the writer leaves out a locked option page.
                page->set_page_locked(false);
                // Replaces any earlier option page, including a placeholder made by an 'n' entry
                // along with its NAND values. The order therefore matters, and the writer puts 'o'
                // ahead of 'n'.
                delete m_option_page;
                m_option_page = page.release();
                break;
            default:
                if (!starts_with_krds(token)) return false;
                // These tokens carry no kind letter, so the whole token is the name; the page was
                // built without its first character, which would leave "KRDS1" as "RDS1".
                page->set_name(token);
                m_main.push_back(page.release());
                break;
        }
    }
    return true;
}
