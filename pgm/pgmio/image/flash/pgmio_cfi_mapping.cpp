// The parallel (CFI) flash mapping: SOF pages on flash-sector boundaries, the
// parallel flash loader's option-bits record, the NAND reserved block, the
// dual-flash halves and the HEX files of the flash data.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "core_fileio.h"
#include "core_settings.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_flash_placement_internal.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"

namespace {

// Builds the image for a parallel flash. build_pages places the ranked items and checks them
// against each other, then writes the option record and the NAND marker, and finally makes the
// dual-flash halves and HEX files from the finished bytes. SOF and PR page addresses come from
// setup_a_page, which needs the start and end arrays that build_pages allocates for the placing
// phase and frees after its checks. m_last_used and m_next_start carry the position from page to
// page.
const char* const SOURCE_CFI_MAPPING = "pgm/pgmio/pgmio_flash_mapping";
constexpr uint32_t NONE = 0xFFFFFFFFu;
constexpr uint32_t DEFAULT_SECTOR = 0x20000;
// The page entries take bytes 0 to 119 of the option record. The reserved block's addresses follow
// at 120 and 124 and the version at 128, so an entry past this bound would overwrite them.
constexpr uint32_t PAGE_ENTRY_BYTES = 120;
// A HEX data record holds a 16-bit address, so a new extended address record is needed for every
// 65536 bytes.
constexpr uint64_t HEX_SEGMENT = 65536;
constexpr uint32_t HEX_RECORD = 128;

std::string range_text(uint64_t start, uint64_t end)
{
    return pgmio_format("0x%08X - 0x%08X", static_cast<uint32_t>(start), static_cast<uint32_t>(end));
}

// Goes up to the next multiple of unit and leaves an exact multiple alone: 0x10001 with unit
// 0x20000 gives 0x20000, and 0x20000 stays.
uint64_t round_up(uint64_t value, uint64_t unit)
{
    return (value + unit - 1) / unit * unit;
}

// The sector size setting: one bit set, else the default.
uint32_t sector_size()
{
    const std::string text = cfg_get_value("PGMIO_FLASH_SECTOR_SIZE");
    unsigned value = 0;
    // The setting may be hexadecimal with 0x or decimal, so 0x20000 and 131072 mean the same. Text
    // that fits neither form gives 0 and thus the default.
    if (std::sscanf(text.c_str(), "0x%X", &value) != 1 && std::sscanf(text.c_str(), "%u", &value) != 1) value = 0;
    // A power of two shares no bit with the value one below it. 0x30000 & 0x2FFFF leaves 0x20000,
    // so 0x30000 is turned down and the default is used.
    return value != 0 && (value & (value - 1)) == 0 ? value : DEFAULT_SECTOR;
}

// Stores the low n bytes of value, lowest first, and drops any higher ones: 0x1234 with n = 2
// becomes 34 12.
void put_le(uint8_t* p, uint64_t value, int n)
{
    for (int k = 0; k < n; ++k) p[k] = static_cast<uint8_t>(value >> (8 * k));
}

// One HEX record line: ":" count, address, type, data, checksum.
std::string hex_line(uint8_t type, uint32_t address, const uint8_t* data, uint32_t n)
{
    // The count field has two hex digits, so n may be at most 255; the callers pass 2 or up to
    // 128. Only the low 16 address bits go into the line, the upper ones being set by a type 4
    // record before it.
    std::string line = pgmio_format(":%.2X%.4X%.2X", n, address & 0xFFFF, type);
    uint32_t sum = n + (address >> 8 & 0xFF) + (address & 0xFF) + type;
    for (uint32_t k = 0; k < n; ++k) {
        line += pgmio_format("%.2X", data[k]);
        sum += data[k];
    }
    // The checksum makes all bytes of the record add up to 0 modulo 256. A sum of 7 gives F9; the
    // last mask turns 0x100 into 00 when the sum already ends in 00.
    line += pgmio_format("%.2X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line;
}

std::string extended_address(uint32_t upper)
{
    // The upper 16 address bits are stored high byte first, unlike the option record. For upper =
    // 1 the line is :020000040001F9.
    const uint8_t value[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
    return hex_line(4, 0, value, 2);
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------
uint32_t PGMIO_CFI_MAPPING::assign_page_addresses(PGMIO_CCF& job, uint32_t block, uint32_t page_index)
{
    PGMIO_CHECK(SOURCE_CFI_MAPPING, block == PGMIO_MAIN || block == PGMIO_PR_SOF_BLOCK,
                "block == PGMIO_MAIN || block == PGMIO_PR_SOF_BLOCK");
    // Both arrays exist only while build_pages is placing items, so a call before or after that
    // phase fails here.
    PGMIO_CHECK(SOURCE_CFI_MAPPING, m_start_address != nullptr, "m_start_address != NULL");
    PGMIO_CHECK(SOURCE_CFI_MAPPING, m_end_address != nullptr, "m_end_address != NULL");
    const uint32_t sector = sector_size();
    // One page or the whole block is set up, and both ways continue from the shared m_next_start.
    // For a whole block the first page that fails ends the loop and its code is returned.
    if (page_index != NONE) return setup_a_page(block, page_index, job, m_next_start, sector);
    const uint32_t n = block == PGMIO_MAIN ? job.get_n_pages() : job.get_n_pr_sof_pages();
    for (uint32_t i = 0; i < n; ++i)
        if (const uint32_t r = setup_a_page(block, i, job, m_next_start, sector)) return r;
    return 0;
}

uint32_t PGMIO_CFI_MAPPING::setup_a_page(uint32_t block, uint32_t i, PGMIO_CCF& job, uint32_t& next, uint32_t sector)
{
    PGMIO_LOGICAL_ADDR_DATA* page = get_page(block, i);
    PGMIO_CHECK(SOURCE_CFI_MAPPING, page != nullptr, "data != NULL");
    // The length in bytes, rounded up to an even count: 17 bits give 2 * (32 / 16) = 4 bytes.
    const uint64_t length = 2 * ((page->get_qword_size() + 15) / 16);
    // The first sector border above the last used address: 0x20010 with 0x20000 sectors gives
    // 0x40000. With nothing placed it is 0.
    uint64_t c = m_last_used == NONE ? 0 : round_up(uint64_t{m_last_used} + 1, sector);
    const bool sof = block == PGMIO_MAIN;
    if (sof && job.get_passive_prog_mode() == PGMIO_CONFIG_AP) {
        const bool last = job.is_bcpf_flow() ? i == 0 : i + 1 == job.get_n_pages();
        // This value is only a default. It holds for an automatic page while no next start is
        // known; a next start or a fixed address replaces it below.
        if (last) c = 0x20000;
    }

    const PGMIO_PAGE_ADDRESS_MODE mode = sof ? job.get_addr_scheme(i) : job.get_pr_sof_addr_scheme(i);
    const uint64_t start = sof ? job.get_start_address(i) : job.get_pr_sof_start_address(i);
    const uint64_t end = sof ? job.get_end_address(i) : job.get_pr_sof_end_address(i);
    const std::string user_name = sof ? job.get_page_user_name(i) : job.get_pr_sof_user_name(i);
    // PR pages are kept behind the main pages in the shared arrays: with two main pages, PR page 0
    // has index 2.
    const uint32_t index = sof ? i : job.get_n_pages() + i;
    PGMIO_CHECK(SOURCE_CFI_MAPPING, index < job.get_n_pages() + job.get_n_pr_sof_pages(), "index < n_pages");
    uint64_t d;
    if (mode == PGMIO_PAGE_ADDRESS_AUTO) {
        // A start left by the page set up before wins over the one worked out from m_last_used.
        if (next != NONE) c = next;
        d = c + length - 1;
    } else if (mode == PGMIO_PAGE_ADDRESS_BLOCK) {
        // A block page takes both ends as given. Whether the data fits in between is tested
        // further down, once the NAND block has been dealt with.
        c = start;
        d = end;
    } else {
        c = start;
        d = c + length - 1;
    }
    m_start_address[index] = static_cast<uint32_t>(c);
    m_end_address[index] = static_cast<uint32_t>(d);

    if (job.get_is_nrb_reg_used()) {
        const uint64_t r = job.get_nrb_addr();
        const uint64_t r_end = r + job.get_nrb_size();
        // Mended: a page starting right after the block (c == r_end) counted
        // as touching it, so a fixed page there was refused as overlapping.
        const bool touches = c < r_end && d >= r;
        // A page with a fixed address cannot be moved, so touching the reserved block is an error
        // for it. An automatic page is moved behind the block instead.
        if (touches) {
            if (mode != PGMIO_PAGE_ADDRESS_AUTO) {
                pgmio_prompt(
                    pgmio_msg_bad_nrb_address(range_text(r, r_end), user_name, range_text(c, d), "SRAM Object File"));
                return PGMIO_FLASH_PLACE_NAND_OVERLAP;
            }
            // The end must move first, as the shift is worked out from the old start. A page from
            // 0x1F00000 to 0x1F7FFFF and a block ending before 0x1F80000 give a shift of 0x80000,
            // so the page becomes 0x1F80000 to 0x1FFFFFF.
            d += r_end - c;
            c = r_end;
            m_start_address[index] = static_cast<uint32_t>(c);
            m_end_address[index] = static_cast<uint32_t>(d);
        }
    }

    // Refuses a range that ends before it starts or is shorter than the page. The order test comes
    // first because the subtraction is unsigned.
    if (d < c || d - c + 1 < length) return PGMIO_FLASH_PLACE_DOES_NOT_FIT;
    if (mode == PGMIO_PAGE_ADDRESS_AUTO) {
        set_page_start_address(block, i, static_cast<uint32_t>(c), false);
        // The next automatic page starts on a sector border, so two such pages do not share a
        // sector.
        next = static_cast<uint32_t>(round_up(d + 1, sector));
    } else {
        // After a fixed page the next start is the first 8 KiB border above its end: 0x10FFF gives
        // 0x12000, and so does 0x11FFF.
        next = static_cast<uint32_t>((d + 0x2000) & ~uint64_t{0x1FFF});
    }
    pgmio_debug_print(2, "CFI setup_a_page 0x%.8X-0x%.8X (next_start_address=0x%.8x)", static_cast<unsigned>(c),
                      static_cast<unsigned>(d), next);
    return 0;
}

uint32_t PGMIO_CFI_MAPPING::check_page_ranges(const PGMIO_CCF& job)
{
    const uint32_t n = job.get_n_pages() + job.get_n_pr_sof_pages();
    const uint32_t option = job.get_option_start_address();
    // The option bits take the entry behind the last page, so the same overlap test covers them.
    // This is why build_pages allocates one entry more than there are pages.
    m_start_address[n] = option;
    m_end_address[n] = option + OPTION_BYTES - 1;
    auto user_name = [&](uint32_t k) {
        return k < job.get_n_pages() ? job.get_page_user_name(k) : job.get_pr_sof_user_name(k - job.get_n_pages());
    };
    // With the option bits unused, their entry is left out of the comparison. For n = 0 this value
    // wraps, but the outer loop then does not run.
    const uint32_t last = job.is_option_reg_used() ? n : n - 1;
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = i + 1; j <= last && j <= n; ++j) {
            // Both ends are inclusive, so ranges that share a single byte overlap. Each pair is
            // compared once, and the first overlap is shown and ends the check.
            if (!(m_start_address[j] <= m_end_address[i] && m_end_address[j] >= m_start_address[i])) continue;
            const std::string range_i = range_text(m_start_address[i], m_end_address[i]);
            if (j == n)
                pgmio_prompt(pgmio_msg_bad_option_address(range_text(m_start_address[n], m_end_address[n]),
                                                          user_name(i), range_i, "SRAM Object File"));
            else
                pgmio_prompt(pgmio_msg_data_overlap(user_name(j), range_text(m_start_address[j], m_end_address[j]),
                                                    user_name(i), range_i));
            return PGMIO_FLASH_PLACE_PROMPTED_STOP;
        }
    }
    return 0;
}

uint32_t PGMIO_CFI_MAPPING::check_nand_reserved_block(const PGMIO_CCF& job)
{
    const uint64_t r = job.get_nrb_addr();
    const uint64_t r_end = r + job.get_nrb_size();
    // [first, last] inclusive against the block [r, r_end).
    auto inside = [&](uint64_t first, uint64_t last) { return first < r_end && last >= r; };
    struct BLOCK_KIND {
        uint32_t block;
        const char* kind;
    };
    // SOF and PR pages are not listed, because setup_a_page has already moved them out of the
    // reserved block or refused them.
    const BLOCK_KIND blocks[] = {{PGMIO_BOTTOM_BOOT, "Orvix HEX File"},
                                 {PGMIO_TOP_BOOT, "Orvix HEX File"},
                                 {PGMIO_HEX_BLOCK, "Orvix HEX File"},
                                 {PGMIO_RBF_BLOCK, "Raw Binary File"}};
    for (const BLOCK_KIND& b : blocks) {
        for (const PGMIO_LOGICAL_ADDR_DATA* page : block_list(b.block)) {
            const uint64_t n = (page->get_qword_size() + 7) / 8;
            // An empty page takes no space and has no last byte; the unsigned n - 1 below would
            // wrap for it.
            if (n == 0) continue;
            const uint64_t s = page->get_placed_start();
            if (!inside(s, s + n - 1)) continue;
            pgmio_prompt(
                pgmio_msg_bad_nrb_address(range_text(r, r_end), page->get_name(), range_text(s, s + n - 1), b.kind));
            return PGMIO_FLASH_PLACE_NAND_OVERLAP;
        }
    }
    const uint64_t option = job.get_option_start_address();
    if (job.is_option_reg_used() && inside(option, option + OPTION_BYTES - 1)) {
        pgmio_prompt(pgmio_msg_bad_nrb_address(range_text(r, r_end), "OPTION BITS",
                                               range_text(option, option + OPTION_BYTES - 1), "Option Bits"));
        return PGMIO_FLASH_PLACE_NAND_OVERLAP;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The option mapping and its record
// ---------------------------------------------------------------------------
uint32_t PGMIO_CFI_MAPPING::copy_pages_to_option_mapping(uint32_t block, PGMIO_FLASH_MAPPING& option_mapping,
                                                         const PGMIO_CCF& job, uint32_t page_index)
{
    const PGMIO_LOGICAL_ADDR_DATA_LIST& list = block_list(block);
    const uint64_t option = job.get_option_start_address();
    uint32_t result = 0;
    for (uint32_t i = 0; i < list.size(); ++i) {
        if (page_index != NONE && i != page_index) continue;
        const PGMIO_LOGICAL_ADDR_DATA* page = list[i];
        auto* copy = new PGMIO_LOGICAL_ADDR_DATA();
        // The option mapping gets a record of the page without its data. It is added before the
        // overlap test, so the mapping lists the page even if the test fails.
        copy->set_size_without_data(page->get_qword_size());
        copy->set_start_address(page->get_start_address());
        copy->set_name(page->get_name());
        option_mapping.add_page(block, copy);
        // Without an option record in the flash there is nothing to overlap.
        if (!job.is_option_reg_used()) continue;
        const uint64_t s = page->get_start_address();
        const uint64_t e = s + page->get_qword_size() / 8 - 1;
        // Mended: data lying wholly inside the option bits was overwritten by them without a word.
        if (s <= option + OPTION_BYTES - 1 && e >= option) {
            pgmio_prompt(pgmio_msg_bad_option_address(range_text(option, option + OPTION_BYTES - 1), page->get_name(),
                                                      range_text(s, e), "Orvix HEX File"));
            // The loop goes on after an overlap, so all the pages concerned are shown before the
            // code is returned.
            result = PGMIO_FLASH_PLACE_PROMPTED_STOP;
        }
    }
    return result;
}

uint32_t PGMIO_CFI_MAPPING::set_pfl_page_option_bits(uint32_t block, uint32_t version,
                                                     PGMIO_FLASH_MAPPING& option_mapping, uint8_t* record,
                                                     const PGMIO_CCF& job, uint32_t i)
{
    const PGMIO_LOGICAL_ADDR_DATA* page = get_page(block, i);
    // A page that was not built gets no entry, so its place in the record keeps the erased value
    // 0xFF.
    if (page == nullptr) return 0;
    auto* copy = new PGMIO_LOGICAL_ADDR_DATA();
    copy->set_size_without_data(page->get_qword_size());
    copy->set_start_address(page->get_start_address());
    copy->set_name(page->get_name());
    option_mapping.add_page(block, copy);

    const uint64_t s = page->get_start_address();
    const uint64_t explicit_end = block == PGMIO_MAIN ? job.get_end_address(i) : job.get_pr_sof_end_address(i);
    uint64_t e;
    // An end given by the user is inclusive and is widened to a 4 KiB border: 0x5F123 becomes
    // 0x60000 for version 5 and 0x5FFFF for the others. An end of 0 or NONE counts as not given,
    // and the page size decides.
    if (explicit_end != 0 && explicit_end != NONE)
        e = round_up(explicit_end + 1, 4096) - (version != 5 ? 1 : 0);
    else
        e = s + page->get_qword_size() / 8;
    // An entry holds only a start for versions 0 and 1, and a start and an end from version 2 on;
    // version 5 stores 4 bytes for each instead of 2.
    const uint32_t entry_size = version <= 1 ? 2 : version <= 4 ? 4 : 8;
    // The place in the record comes from the job's page number, not from the order of placing.
    // Page number 3 in version 3 is at byte 12, and version 5 has room for 120 / 8 = 15 entries.
    const uint64_t offset = uint64_t{job.get_page_table(i)} * entry_size;
    PGMIO_CHECK(SOURCE_CFI_MAPPING, offset + entry_size <= PAGE_ENTRY_BYTES, "page_table < max_page_entries");
    uint8_t* entry = record + offset;
    if (version <= 4) {
        // The start is stored in 4 KiB units with the lowest bit cleared, so it counts in steps of
        // 8 KiB: 0x20000 is stored as 0x20.
        put_le(entry, (s >> 12) & 0xFFFE, 2);
        // The end is rounded up to 8 KiB in the same units. 0x60000 gives 0x30000 + 0xFFF, shifted
        // to 0x61 and masked to 0x60; the inclusive end 0x5FFFF gives 0x60 as well.
        if (version >= 2) put_le(entry + 2, ((((e >> 1) + 0xFFF) >> 11) & 0xFFFE), 2);
    } else {
        // The mask below drops the address bits under 8 KiB, so a start off that border would be
        // stored as a different address.
        PGMIO_CHECK(SOURCE_CFI_MAPPING, s % 4096 == 0 && s % 8192 == 0,
                    "(start_address % 4096) == 0 && (start_address % 8192) == 0");
        PGMIO_CHECK(SOURCE_CFI_MAPPING, e % 4 == 0, "(end_address % 4) == 0");
        // Version 5 counts in 4-byte words: a start of 0x20000 is stored as 0x8000, and an end of
        // 0x60000 as its last word, 0x17FFF.
        put_le(entry, (s >> 2) & 0x3FFFF800, 4);
        put_le(entry + 4, (e - 1) >> 2, 4);
    }
    return 0;
}

void PGMIO_CFI_MAPPING::setup_dual_cfi_image(PGMIO_BITFIELD& half, uint32_t half_bytes, const std::string& name,
                                             uint32_t version, bool lower_word)
{
    // The half is described as one page that fills it from address 0, plus an erased, locked
    // option page. The real option bits are already part of the split data.
    auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
    auto* page = new PGMIO_LOGICAL_ADDR_DATA();
    page->set_size_without_data(uint64_t{half_bytes} * 8);
    page->set_start_address(0);
    page->set_name(name);
    mapping->add_page(PGMIO_HEX_BLOCK, page);
    mapping->set_flash_options_value(version);
    const std::vector<uint8_t> record(OPTION_BYTES, 0xFF);
    mapping->set_option_page_data(0, record.data(), OPTION_BYTES * 8, "DUAL_CFI_SUPPORT");
    mapping->get_option_page()->set_page_locked(true);
    auto* secondary = new PGMIO_SEC_BITFIELD(0, false);
    // The number in the name is in megabits: a half of 0x2000000 bytes gives 256 and the name
    // CFI_256MB.
    secondary->set_device_name(pgmio_format("CFI_%dMB", static_cast<unsigned>(uint64_t{half_bytes} * 8 >> 20)));
    secondary->set_pfl(true);
    secondary->set_flash_mapping(mapping.release());
    secondary->set_pfl_dual_cfi(true);
    secondary->set_pfl_dual_cfi_lower_word(lower_word);
    half.set_sec_bitfield(secondary);
}

void PGMIO_CFI_MAPPING::split_dual_cfi(const uint8_t* data, uint64_t size, uint8_t* upper, uint8_t* lower)
{
    // Bytes 0 and 1 of every four go to the lower half and bytes 2 and 3 to the upper: data bytes
    // 4 to 7 land at offsets 2 and 3 of the two halves. Each output needs size / 2 bytes, and a
    // tail of fewer than four bytes is not copied.
    for (uint64_t k = 0; k + 4 <= size; k += 4) {
        lower[k / 2] = data[k];
        lower[k / 2 + 1] = data[k + 1];
        upper[k / 2] = data[k + 2];
        upper[k / 2 + 1] = data[k + 3];
    }
}

// ---------------------------------------------------------------------------
// HEX files
// ---------------------------------------------------------------------------
bool PGMIO_CFI_MAPPING::write_cfi_hex_file(const uint8_t* data, uint64_t size, const std::string& path)
{
    // Whole 64 KiB units are required, because the loops below write full units of 512 lines with
    // 128 bytes each.
    PGMIO_CHECK(SOURCE_CFI_MAPPING, size % HEX_SEGMENT == 0, "size % max_byte_per_linear_address == 0");
    std::string text;
    uint64_t written = 0;
    for (uint64_t unit = 0; unit < size / HEX_SEGMENT; ++unit) {
        text += extended_address(static_cast<uint32_t>(unit));
        for (uint32_t offset = 0; offset < HEX_SEGMENT; offset += HEX_RECORD) {
            text += hex_line(0, offset, data + unit * HEX_SEGMENT + offset, HEX_RECORD);
            written += HEX_RECORD;
        }
    }
    text += ":00000001FF\n";
    PGMIO_CHECK(SOURCE_CFI_MAPPING, written == size, "check_byte_count == size");
    return pgmio_replace_file(path, text);
}

bool PGMIO_CFI_MAPPING::write_cfi_hex_range(const uint8_t* data, uint32_t first, uint32_t length, bool begin, bool end,
                                            const std::string& path)
{
    std::string text;
    uint64_t address = first;
    const uint64_t stop = uint64_t{first} + length;
    uint64_t written = 0;
    // No 32-bit address has this value as its upper half, so the first pass always writes an
    // extended address record.
    uint64_t segment = NONE;
    while (address < stop) {
        if (address >> 16 != segment) {
            segment = address >> 16;
            text += extended_address(static_cast<uint32_t>(segment));
        }
        // A record ends at the end of the range, the next 128-byte border or the end of the 64 KiB
        // segment, whichever comes first. A range of 0x20 bytes from 0x1FFF0 gives 0x10 bytes up
        // to the border, then a new segment record and the other 0x10 bytes from 0x20000.
        const uint64_t n =
            std::min({stop - address, HEX_RECORD - address % HEX_RECORD, (segment + 1) * HEX_SEGMENT - address});
        // data points at the first byte of the range, not of the flash, so the offset is taken
        // from first.
        text += hex_line(0, static_cast<uint32_t>(address), data + (address - first), static_cast<uint32_t>(n));
        address += n;
        written += n;
    }
    // One file is built by several calls with the same path, so the end record may only come with
    // the last range.
    if (end) text += ":00000001FF\n";
    PGMIO_CHECK(SOURCE_CFI_MAPPING, written == length, "check_byte_count == size");
    return pgmio_replace_file(path, text, !begin);
}

// ---------------------------------------------------------------------------
// build_pages
// ---------------------------------------------------------------------------
bool PGMIO_CFI_MAPPING::build_pages(std::vector<PGMIO_BITFIELD*>& out, PGMIO_CCF& job, bool& did_not_fit, uint32_t*,
                                    bool, bool, uint32_t*, uint32_t*)
{
    did_not_fit = false;
    PGMIO_CHECK(SOURCE_CFI_MAPPING, m_pcf != nullptr, "pcf != NULL");
    const std::string name = job.get_device();
    const DIZ_IVOICE* eprom = DIZ_IVOICE_INDEX::lookup_device(name);
    PGMIO_CHECK(SOURCE_CFI_MAPPING, eprom != nullptr, "eprom_device != NULL");
    const uint64_t b = m_pcf->get_device_bit_count(true);
    PGMIO_CHECK(SOURCE_CFI_MAPPING, b % 8 == 0 && b / 8 <= 0x100000000ull, "(eprom_bit_count % 8) == 0");
    const uint64_t flash_bytes = b / 8;
    // A NAND flash whose setup names no reserved block gets the one its flash
    // loader keeps: 2 % of the flash rounded up to 128 KB, at the flash's top.
    if (job.get_is_nrb_reg_used()) {
        // For a flash of 0x8000000 bytes, 2 % is 2684354 bytes, which rounds up to 21 units of 128
        // KB or 0x2A0000. The block then starts at 0x7D60000.
        const uint64_t rba_bytes = (flash_bytes * 2 / 100 + 0x1FFFF) / 0x20000 * 0x20000;
        // The size has to be settled before the address, which is worked out from it. A size of 0
        // or 0xFFFFFFFF counts as not given, but for the address only 0xFFFFFFFF does, since 0 is
        // a real address.
        if (job.get_nrb_size() == 0 || job.get_nrb_size() == 0xFFFFFFFFu)
            job.set_nrb_size(static_cast<uint32_t>(std::min<uint64_t>(rba_bytes, flash_bytes)));
        if (job.get_nrb_addr() == 0xFFFFFFFFu && flash_bytes > job.get_nrb_size())
            job.set_nrb_addr(static_cast<uint32_t>(flash_bytes - job.get_nrb_size()));
    }
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", b, true);
    uint8_t* bytes = image->get_base_address();
    const uint32_t limit = static_cast<uint32_t>(flash_bytes - 1);
    const bool write_map = job.get_mem_map_file();

    uint32_t result = open_map_report(job, false) ? 0u : uint32_t{PGMIO_FLASH_PLACE_PROMPTED_STOP};
    uint32_t highest = NONE;
    const PGMIO_CCF::RANK_LIST* ranks = job.get_rankings();
    if (result == 0) {
        // One entry more than there are pages, for the option bits that check_page_ranges puts
        // last.
        const uint32_t n_entries = job.get_n_pages() + job.get_n_pr_sof_pages() + 1;
        delete[] m_start_address;
        delete[] m_end_address;
        m_start_address = new uint32_t[n_entries]();
        m_end_address = new uint32_t[n_entries]();
        // No page has been set up yet, so the first automatic page takes its start from
        // m_last_used and not from an older run.
        m_next_start = NONE;
        PGMIO_CHECK(SOURCE_CFI_MAPPING, !ranks->empty(), "ranks->size() > 0");
        uint32_t n_hex = 0;
        uint32_t n_rbf = 0;
        for (const PGMIO_CCF::CCF_RANK& rank : *ranks) {
            const uint32_t first_free = highest == NONE ? 0 : highest + 1;
            switch (rank.kind) {
                case PGMIO_COF_BOOT_BLOCK:
                    result = place_hex_file_data(PGMIO_TOP_BOOT, first_free, limit, job, highest, bytes, write_map, 0,
                                                 0, nullptr);
                    break;
                case PGMIO_COF_BOTTOM_BOOT:
                    result = place_hex_file_data(PGMIO_BOTTOM_BOOT, first_free, limit, job, highest, bytes, write_map,
                                                 0, 0, nullptr);
                    break;
                case PGMIO_COF_SOF_PAGE: {
                    const PGMIO_CONFIG_SCHEME scheme = job.get_passive_prog_mode();
                    // Active configuration schemes use no option record, so its checks and its
                    // data are skipped for them; any other scheme turns it on.
                    if (scheme == PGMIO_CONFIG_AS || scheme == PGMIO_CONFIG_AS4 || scheme == PGMIO_CONFIG_AP) {
                        job.set_is_option_reg_used(false);
                    } else {
                        job.set_is_option_reg_used(true);
                        // With the option bits at address 0, the position is set behind the
                        // record's start before the first page is placed. With the default sector
                        // size an automatic page then starts at 0x20000 and not on top of them.
                        if (highest == NONE && job.get_option_start_address() == 0) highest = m_last_used = 128;
                    }
                    result =
                        place_sof_page(PGMIO_MAIN, limit, job, highest, bytes, write_map, rank.index, nullptr, false);
                    break;
                }
                case PGMIO_COF_HEX_DATA:
                    result = place_hex_file_data(PGMIO_HEX_BLOCK, first_free, limit, job, highest, bytes, write_map,
                                                 rank.index, n_hex++, nullptr);
                    break;
                case PGMIO_COF_RBF_DATA:
                    result = place_rbf_file_data(PGMIO_RBF_BLOCK, first_free, limit, job, highest, bytes, write_map,
                                                 rank.index, n_rbf++, nullptr);
                    break;
                case PGMIO_COF_PR_SOF_PAGE:
                    result = place_sof_page(PGMIO_PR_SOF_BLOCK, limit, job, highest, bytes, write_map, rank.index,
                                            nullptr, false);
                    break;
                default:
                    // A kind this flash does not support ends the placing, unlike in the serial
                    // mapping, which passes over such an item.
                    result = PGMIO_FLASH_PLACE_DOES_NOT_FIT;
                    break;
            }
            // A boot block does not move this position, so setup_a_page does not start the page
            // after it behind the boot data.
            if (rank.kind != PGMIO_COF_BOOT_BLOCK) m_last_used = highest;
            if (result != 0) break;
        }
        // This check reads the start and end arrays and so must run before they are freed. The
        // freeing itself also happens after a failed placement, because the loop is left with
        // break and not with return.
        if (result == 0) result = check_page_ranges(job);
        // Mended: HEX and raw binary data placed over a design page (or over
        // each other) was written over it without a word.
        if (result == 0) result = check_page_overlaps(false);
        // Mended: HEX, raw binary or boot data and the option bits placed in
        // the NAND reserved block area were written into the file, though the
        // programmer writes nothing there: the data was lost without a word.
        if (result == 0 && job.get_is_nrb_reg_used()) result = check_nand_reserved_block(job);
        delete[] m_start_address;
        delete[] m_end_address;
        m_start_address = nullptr;
        m_end_address = nullptr;
    }

    // The halves stay owned here until the whole build has succeeded; on a failure they are freed
    // with the vector.
    std::vector<std::unique_ptr<PGMIO_BITFIELD>> halves;
    if (result == 0) {
        // The configuration setting replaces the version stored in the job, which serves as its
        // default.
        const int version = cfg_get_int_value("pfl_generate_pofs_for_version", job.get_pfl_cfi_pof_version());
        PGMIO_CHECK(SOURCE_CFI_MAPPING, version >= 0 && version <= 5, "pfl_ip_version <= 5");
        auto* secondary = new PGMIO_SEC_BITFIELD(0, false);
        // A NAND flash keeps its own name in the file (its readers take the
        // flash loader's kind from it); the device list knows it as CFI_.
        const bool nand_flash = job.get_is_nrb_reg_used() && name.rfind("CFI_", 0) == 0;
        // CFI_512MB becomes NAND_512MB. Only the name stored in the file changes; the tests on
        // name below still see the CFI_ form.
        secondary->set_device_name(nand_flash ? "NAND_" + name.substr(4) : name);
        secondary->set_pfl(true);
        secondary->set_fl_ver(0);
        image->set_sec_bitfield(secondary);
        auto option_mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
        option_mapping->set_flash_options_value(static_cast<uint32_t>(version));
        // The record starts erased, so page numbers without a SOF page keep 0xFF in their entries.
        std::vector<uint8_t> record(OPTION_BYTES, 0xFF);
        // Versions 0 and 1 carry no version byte, so byte 128 stays 0xFF for them.
        if (version >= 2) record[128] = static_cast<uint8_t>(version);
        const bool nand = job.get_is_nrb_reg_used();
        if (nand) {
            // The first and the last address of the block, both inclusive: 0x7D60000 and 0x7FFFFFF
            // for a block of 0x2A0000 bytes at the top of a 0x8000000-byte flash.
            put_le(&record[120], job.get_nrb_addr(), 4);
            put_le(&record[124], uint64_t{job.get_nrb_addr()} + job.get_nrb_size() - 1, 4);
        }
        for (const PGMIO_CCF::CCF_RANK& rank : *ranks) {
            switch (rank.kind) {
                case PGMIO_COF_BOOT_BLOCK:
                    result = copy_pages_to_option_mapping(PGMIO_TOP_BOOT, *option_mapping, job, 0);
                    break;
                case PGMIO_COF_BOTTOM_BOOT:
                    result = copy_pages_to_option_mapping(PGMIO_BOTTOM_BOOT, *option_mapping, job, 0);
                    break;
                case PGMIO_COF_HEX_DATA:
                    result = copy_pages_to_option_mapping(PGMIO_HEX_BLOCK, *option_mapping, job, rank.index);
                    break;
                case PGMIO_COF_RBF_DATA:
                    result = copy_pages_to_option_mapping(PGMIO_RBF_BLOCK, *option_mapping, job, rank.index);
                    break;
                case PGMIO_COF_PR_SOF_PAGE:
                    result = copy_pages_to_option_mapping(PGMIO_PR_SOF_BLOCK, *option_mapping, job, rank.index);
                    break;
                // Only SOF pages get an entry in the record. The other kinds, PR pages among them,
                // are just listed in the mapping and tested against the option bits.
                case PGMIO_COF_SOF_PAGE:
                    result = set_pfl_page_option_bits(PGMIO_MAIN, static_cast<uint32_t>(version), *option_mapping,
                                                      record.data(), job, rank.index);
                    break;
                default:
                    break;
            }
            if (result != 0) break;
        }

        const uint64_t option = job.get_option_start_address();
        option_mapping->set_option_page_data(static_cast<uint32_t>(option), record.data(), OPTION_BYTES * 8,
                                             "OPTION_BITS");
        // The option page is added even when the flash holds no option bits; it is locked in that
        // case.
        option_mapping->get_option_page()->set_page_locked(!job.is_option_reg_used());
        if (result == 0 && job.is_option_reg_used()) {
            // The sum is 64 bits wide, so an address close to 4 GiB does not wrap and pass the
            // test.
            if (option + OPTION_BYTES > flash_bytes) {
                result = PGMIO_FLASH_PLACE_DOES_NOT_FIT;
            } else {
                // The record is copied into the flash data after the loop above, when the entries
                // of all SOF pages are filled in.
                std::memcpy(bytes + option, record.data(), OPTION_BYTES);
                const std::string row =
                    pgmio_format("%-30s0x%.8X      0x%.8X\n", "OPTION BITS", static_cast<uint32_t>(option),
                                 static_cast<uint32_t>(option + OPTION_BYTES - 1));
                write_map_report(row);
                if (nand)
                    write_map_report(
                        pgmio_format("%-30s0x%.8X      0x%.8X\n", "NAND Reserved Block", job.get_nrb_addr(),
                                     static_cast<uint32_t>(uint64_t{job.get_nrb_addr()} + job.get_nrb_size() - 1)));
                if (contains(name, "CFI") && cfg_is_on("PGM_AUTO_GENERATE_CFI_HEX_FILE"))
                    m_map_text += pgmio_format("%-30s0x%.8X      0x%.8X\n", "OPTION", static_cast<uint32_t>(option),
                                               static_cast<uint32_t>(option + OPTION_BYTES - 1));
            }
        }
        if (result == 0 && nand) {
            static const char MARKER[] = "PBRPGMNAND";
            if (uint64_t{job.get_nrb_addr()} + 10 > flash_bytes) {
                result = PGMIO_FLASH_PLACE_DOES_NOT_FIT;
            } else {
                // The marker goes to the start of the reserved block as 10 characters, without the
                // terminating zero.
                std::memcpy(bytes + job.get_nrb_addr(), MARKER, 10);
                PGMIO_LOGICAL_ADDR_DATA* page = option_mapping->get_option_page();
                page->set_nand_reserved_start(job.get_nrb_addr());
                page->set_nand_reserved_size(job.get_nrb_size());
                page->set_nand_flag(true);
                page->set_second_name("NRB_BITS");
            }
        }
        // This gives up the option mapping, so all changes to it have to be made above. It is
        // handed over on a failure as well.
        secondary->set_flash_mapping(option_mapping.release());

        // The two halves of a dual-flash arrangement.
        const FIO_PATH output = job.get_output_file();
        const std::string directory = output.full_directory();
        const std::string base = (directory.empty() ? std::string() : directory + "/") + output.base();
        if (result == 0 && contains(name, "CFI") && cfg_is_on("PGMIO_PFL_DUAL_CFI_FILE") &&
            !contains(name, "CFI_8MB")) {
            const uint32_t half_bytes = static_cast<uint32_t>(flash_bytes / 2);
            auto upper = std::make_unique<PGMIO_BITFIELD>("Programmer", b / 2, true);
            auto lower = std::make_unique<PGMIO_BITFIELD>("Programmer", b / 2, true);
            // The split comes after the option bits and the NAND marker are written, so the two
            // halves hold their share of them.
            split_dual_cfi(bytes, flash_bytes, upper->get_base_address(), lower->get_base_address());
            if (cfg_is_on("PGMIO_PFL_DUAL_CFI_HEX_FILE")) {
                // A HEX file that cannot be written is reported, not skipped.
                for (auto [half, suffix] :
                     {std::pair{upper.get(), "_upper.hex"}, std::pair{lower.get(), "_lower.hex"}}) {
                    if (result == 0 && !write_cfi_hex_file(half->get_base_address(), half_bytes, base + suffix)) {
                        // The error number is saved at once, because building the message text
                        // could change it.
                        const int error = errno;
                        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(base + suffix, error)));
                        result = PGMIO_FLASH_PLACE_ASC_FAILURE;
                    }
                }
            }
            const std::string short_base = output.base();
            setup_dual_cfi_image(*upper, half_bytes, short_base + "_upper", static_cast<uint32_t>(version), false);
            setup_dual_cfi_image(*lower, half_bytes, short_base + "_lower", static_cast<uint32_t>(version), true);
            halves.push_back(std::move(upper));
            halves.push_back(std::move(lower));
        }

        // The automatic CFI HEX file takes its ranges from the placed pages
        // (the map rows hold no tab to parse).
        if (result == 0 && contains(name, "CFI") && cfg_is_on("PGM_AUTO_GENERATE_CFI_HEX_FILE")) {
            std::vector<std::pair<uint32_t, uint32_t>> ranges;
            // The loop runs over the block numbers from bottom boot to PR pages and so relies on
            // the order of these constants. A block kind numbered outside that span would not get
            // into the HEX file.
            for (uint32_t block = PGMIO_BOTTOM_BOOT; block <= PGMIO_PR_SOF_BLOCK; ++block)
                for (const PGMIO_LOGICAL_ADDR_DATA* page : block_list(block))
                    if (page->get_qword_size() > 0)
                        ranges.emplace_back(
                            page->get_placed_start(),
                            static_cast<uint32_t>(page->get_placed_start() + (page->get_qword_size() + 7) / 8 - 1));
            if (job.is_option_reg_used())
                ranges.emplace_back(static_cast<uint32_t>(option), static_cast<uint32_t>(option + OPTION_BYTES - 1));
            // The ranges are collected block by block, so they are sorted to make the addresses
            // rise through the file.
            std::sort(ranges.begin(), ranges.end());
            const std::string path = base + "_auto_cfi_hex.hex";
            for (size_t k = 0; k < ranges.size() && result == 0; ++k) {
                const auto [first, last] = ranges[k];
                if (last < first || last >= flash_bytes) continue;
                if (!write_cfi_hex_range(bytes + first, first, last - first + 1, k == 0, k + 1 == ranges.size(),
                                         path)) {
                    pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(path, errno)));
                    result = PGMIO_FLASH_PLACE_ASC_FAILURE;
                }
            }
        }
    }

    if (result == 0) {
        // The full image comes first in out, then the upper and the lower half if they were made.
        // Nothing is added on a failure, and the local owners then free the images.
        out.push_back(image.release());
        for (auto& half : halves) out.push_back(half.release());
    } else if (result == PGMIO_FLASH_PLACE_DOES_NOT_FIT) {
        did_not_fit = true;
        if (job.compiler_flow())
            pgmio_post(pgmio_msg_cant_fit_asm());
        else
            pgmio_prompt(pgmio_msg_cant_fit(name));
    }
    return result == 0;
}
