// Flash pages and flash mappings of a chain element's children: the page
// table rebuilt from the option bits, merging mappings, loading one child's
// data, the per-child page queries, display names, checksums and the
// loader-file tests.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core_messages.h"
#include "pgm_ddb_struct_auto_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_flash_internal.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_bitassembler.h"
#include "prog_devices.h"

namespace {

const char* const SOURCE_CHAIN_FLASH_PAGES = "pgm/pgmio/pgmio_devices";

// A name the device index does not know answers false, so page names such as "Page_0" that are no
// device can be passed in freely.
bool is_cfi_name(const std::string& name)
{
    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
    return d != nullptr && d->get_user_family_type() == DEV_FAMILY_ORVIX_CFI;
}

// Any value above PGMIO_PARTITION_BLOCK becomes PGMIO_ALL_BLOCKS, so the page queries below are
// only given a block number up to the partition block or the all-blocks value.
uint32_t block_of(PGM_POF_BLOCK block)
{
    return block <= PGMIO_PARTITION_BLOCK ? block : PGMIO_ALL_BLOCKS;
}

// Flash image i (several flash devices) or the single secondary image.
PGMIO_SEC_BITFIELD* flash_image(const PGMIO_BITFIELD& image, uint32_t i)
{
    // On an element with a single secondary image the index is ignored, so callers may pass their
    // flash number without testing the kind of element first.
    return image.is_multiple_flash() ? pgmio_list_flash_image(image, i) : image.get_sec_bitfield();
}

// Reads least significant byte first: the bytes 04 00 06 00 give 0x00060004. n_bytes must not
// exceed 4, as a larger shift would leave the 32-bit result.
uint32_t read_le(const uint8_t* p, unsigned n_bytes)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < n_bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// One entry of an option-bits page table, in bytes of the flash.
struct TABLE_ENTRY {
    // Position in the table, from 0 to 7. It later names the page, so it must survive gaps left by
    // unused entries.
    uint32_t index = 0;
    bool used = false;
    uint64_t start = 0;
    uint64_t end = 0;  // 32-bit formats only
};

// The eight entries of the table of an option-bits area (at least 129 bytes).
std::vector<TABLE_ENTRY> table_entries(const uint8_t* area, bool wide)
{
    std::vector<TABLE_ENTRY> entries;
    for (uint32_t j = 0; j < PGMIO_OPTION_BITS::N_ENTRIES; ++j) {
        TABLE_ENTRY e;
        e.index = j;
        if (wide) {
            // A wide entry takes 4 bytes: bit 0 clear means used, bits 1 to 16 hold the start and
            // bits 17 to 31 the end, both in 8 KB units. For example 0x00060004 is used, with
            // start unit 2 (0x4000) and end unit 3 (0x6000).
            const uint32_t v = read_le(area + 4 * j, 4);
            e.used = (v & 1u) == 0;
            e.start = uint64_t((v >> 1) & 0xFFFFu) << PGMIO_OPTION_BITS::UNIT_SHIFT;
            e.end = uint64_t((v >> 17) & 0x7FFFu) << PGMIO_OPTION_BITS::UNIT_SHIFT;
        } else {
            // A narrow entry takes 2 bytes and holds only a start: 0x0008 is used and starts at
            // unit 4, which is 0x8000. An erased entry, 0xFFFF, has bit 0 set and so counts as
            // unused.
            const uint32_t v = read_le(area + 2 * j, 2);
            e.used = (v & 1u) == 0;
            e.start = uint64_t((v >> 1) & 0x7FFFu) << PGMIO_OPTION_BITS::UNIT_SHIFT;
        }
        // Unused entries are kept too, so that position and index agree; table_pages relies on
        // this when it looks at entry j + 1 to find where page j ends.
        entries.push_back(e);
    }
    return entries;
}

bool is_wide_format(uint8_t format)
{
    // These formats use the 32-bit entries that carry their own end. The callers treat 0xFF as the
    // 16-bit table, and other values as no page table at all.
    return format == 2 || format == 3 || format == 4;
}

// One page of a rebuilt table.
struct TABLE_PAGE {
    uint32_t index = 0;
    uint64_t start = 0;
    // Exclusive: the page's size in bytes is end - start.
    uint64_t end = 0;
    // False when no bytes are to be copied from the flash: for the last page of a 16-bit table, an
    // empty page or one that is out of order.
    bool with_data = true;
    // Set when the next entry of a 16-bit table starts below this one, so that no valid length can
    // be worked out.
    bool out_of_order = false;
};

// The pages an option-bits area describes for a flash of n_bytes bytes;
// false when a page does not lie inside the flash.
bool table_pages(const uint8_t* area, uint64_t n_bytes, std::vector<TABLE_PAGE>& pages)
{
    // The caller must have made sure that all 129 bytes of the area can be read, as the format
    // byte is the last of them. When the result is false, pages may already hold some entries and
    // must not be used.
    const uint8_t format = area[PGMIO_OPTION_BITS::FORMAT_OFFSET];
    if (is_wide_format(format)) {
        for (const TABLE_ENTRY& e : table_entries(area, true)) {
            // Wide entries stand alone, so a gap in the table is merely skipped and the entries
            // after it still count.
            if (!e.used) continue;
            // A page must run forwards and end inside the flash.
            if (!(e.start < e.end && e.end <= n_bytes)) return false;
            pages.push_back({e.index, e.start, e.end, true, false});
        }
        return true;
    }
    if (format != 0xFF) return true;  // no usable page table
    // A 16-bit entry has no end of its own: its page runs to the start of the next entry, or to
    // the end of the flash when the next one is unused. With starts 0 and 0x20000 in a flash of
    // 0x100000 bytes, page 0 covers 0 to 0x20000 with data, and page 1 covers 0x20000 to 0x100000
    // without.
    const std::vector<TABLE_ENTRY> entries = table_entries(area, false);
    for (uint32_t j = 0; j < entries.size(); ++j) {
        const TABLE_ENTRY& e = entries[j];
        if (!e.used) continue;
        if (e.start >= n_bytes) return false;
        TABLE_PAGE page{j, e.start, n_bytes, false, false};
        // The bounds test comes first, because entry 7 has no successor to look at.
        const bool last = j + 1 == entries.size() || !entries[j + 1].used;
        if (!last) {
            page.end = entries[j + 1].start;
            // A start equal to n_bytes passes here, but is refused in the next round, where that
            // entry is tested as a page of its own.
            if (page.end > n_bytes) return false;
            // A page out of order does not fail the table; it is kept without data, and the caller
            // posts a message for it. Two equal starts give an empty page, which has no data
            // either but is not out of order.
            page.out_of_order = page.start > page.end;
            page.with_data = !page.out_of_order && page.end > page.start;
        }
        pages.push_back(page);
        // Used entries behind the first gap that follows a used entry are ignored, as the page
        // before the gap already runs to the end of the flash. Unused entries ahead of the first
        // used one are just skipped.
        if (last) break;
    }
    return true;
}

// The first main-block page that is the CFI flash itself; -1 when none.
int32_t first_cfi_page(const PGMIO_FLASH_MAPPING& map)
{
    for (uint32_t i = 0; i < map.get_n_pages(PGMIO_MAIN); ++i)
        if (is_cfi_name(map.get_page_name(PGMIO_MAIN, i))) return static_cast<int32_t>(i);
    return -1;
}

// Takes page i out of the main block and deletes it.
void drop_main_page(PGMIO_FLASH_MAPPING& map, uint32_t i)
{
    // The pointer must be fetched before the removal, since afterwards index i no longer names
    // this page. remove_page only detaches the page, so it is deleted here.
    PGMIO_LOGICAL_ADDR_DATA* page = map.get_page(PGMIO_MAIN, i);
    map.remove_page(PGMIO_MAIN, i);
    delete page;
}

// Appends a copy of every page of block `block` of `from` to `to`; a page
// with a bit count but no data gets a zero-filled buffer first.
void append_copies(PGMIO_FLASH_MAPPING& to, const PGMIO_FLASH_MAPPING& from, uint32_t block)
{
    for (uint32_t i = 0; i < from.get_n_pages(block); ++i) {
        const PGMIO_LOGICAL_ADDR_DATA* page = from.get_page(block, i);
        if (page == nullptr) continue;
        // The copy belongs to the unique_ptr until add_page takes it, so `from` is left untouched
        // and the two mappings never share a page.
        auto copy = std::make_unique<PGMIO_LOGICAL_ADDR_DATA>(*page);
        if (copy->get_data() == nullptr && copy->get_qword_size() != 0) copy->init_data(copy->get_qword_size());
        to.add_page(block, copy.release());
    }
}

// Replaces the single-character size suffix: "MB" becomes "Mb" (else "GB"
// becomes "Gb").
std::string lower_size_suffix(std::string name)
{
    size_t at = name.find("MB");
    // Mends an internal error on a page name (read from a file) that holds
    // both "MB" and "GB": the first "MB" is taken.
    if (at == std::string::npos) at = name.find("GB");
    // Position at + 1 is the B of the suffix, so "QSPI_1GB" becomes "QSPI_1Gb". Only the first
    // match changes, and a name without a suffix comes back as it was.
    if (at != std::string::npos) name[at + 1] = 'b';
    return name;
}

bool extension_is(const FIO_PATH& path, FIO_EXTENSION_TYPE type)
{
    if (path.empty()) return false;
    // The dot is put in front and the text lowered before the comparison, so "POF" and "pof" both
    // match the POF type whatever case the user typed.
    return pgmio_lower(std::string(".").append(path.extension())) == fio_get_extension_string(type);
}

bool is_stapl_kind(const FIO_PATH& path)
{
    // For these three kinds the checksum methods below return the jam checksum kept in the
    // bitfield instead of working one out.
    return extension_is(path, FIO_JAM_EXT) || extension_is(path, FIO_JBC_EXT) || extension_is(path, FIO_EKP_EXT);
}

// The "crc" value the bit assembler reports for the element's SRAM object
// file; 0 when it reports none.
uint32_t bitasm_crc(const BITASM_SOF_DEVICE_INFO* info)
{
    if (info == nullptr) return 0;
    return static_cast<uint32_t>(pgmio_trait_lookup_int(info->int_traits, "crc", nullptr, true, 0));
}

}  // namespace

// ---------------------------------------------------------------------------
// Page table from the option bits
// ---------------------------------------------------------------------------
void PGM_CHAIN_ELEMENT::merge_cfi_bitfield()
{
    create_flash_map_from_bitfield();
}

// Rebuilds the page table of flash 0 from the option bits held in its own data and installs it as
// the image's flash mapping. An option address must have been recorded before, by
// set_child_option_address for instance. If the bits do not describe valid pages, a message is
// posted and the mapping the image already has stays in place.
void PGM_CHAIN_ELEMENT::create_flash_map_from_bitfield()
{
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, m_bitfield != nullptr, "m_bitfield != NULL");
    PGMIO_SEC_BITFIELD* flash0 = flash_image(*m_bitfield, 0);
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, flash0 != nullptr, "sec_bitfield");
    const std::string name = flash0->get_device_name();
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, device != nullptr && device->get_pcf_info() != nullptr, "pcf_info");
    PGMIO_PCF_FILE_INFO_LIST* records = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, records != nullptr && !records->empty(), "pcf_tree");
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, (*records)[0] != nullptr, "pcf");
    // Held by a unique_ptr so that the early return below frees it; ownership passes to the image
    // only at the end.
    auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>((*records)[0]);

    // The lowest slot with a recorded address decides; addresses in later slots are not looked at.
    unsigned slot = 0;
    while (slot < MAX_CHILDREN && !m_has_option_address[slot]) ++slot;
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, slot < MAX_CHILDREN, "found_option_address");
    const uint64_t address = m_option_addresses[slot];

    // The option bits were read back from the device: the area and every
    // page it describes must lie inside the flash image.
    const uint64_t n_bytes = flash0->get_byte_size();
    const uint8_t* data = flash0->get_base_address();
    std::vector<TABLE_PAGE> pages;
    // The order of these tests matters. The size is compared with 129 first, because the unsigned
    // subtraction would wrap for a smaller image, and the table is read only once the whole area
    // is known to fit. In a flash of 0x100000 bytes the highest address that passes is 0xFFF7F.
    if (data == nullptr || n_bytes < PGMIO_OPTION_BITS::AREA_BYTES ||
        address > n_bytes - PGMIO_OPTION_BITS::AREA_BYTES || !table_pages(data + address, n_bytes, pages)) {
        pgmio_chain_post(pgmio_msg_invalid_option_bits(name));
        return;
    }

    // The size is passed in bits: 129 bytes make 1032 bits.
    mapping->set_option_page_data(static_cast<uint32_t>(address), data + address, PGMIO_OPTION_BITS::AREA_BITS,
                                  "OPTION_BITS");
    if (m_npfl_ip_present || m_has_npfl_child) {
        PGMIO_LOGICAL_ADDR_DATA* option = mapping->get_option_page();
        option->set_nand_reserved_start(m_pgme_nrb_start_addr);
        // The end address is inclusive, hence the + 1: a block from 0x100000 to 0x1FFFFF has a
        // size of 0x100000.
        option->set_nand_reserved_size(m_pgme_nrb_end_addr - m_pgme_nrb_start_addr + 1);
        option->set_nand_flag(true);
        option->set_second_name("NRB_BITS");
    }
    for (const TABLE_PAGE& p : pages) {
        auto page = std::make_unique<PGMIO_LOGICAL_ADDR_DATA>();
        // The name uses the index in the table, not the position in the list: if entries 0 and 2
        // are used, the pages are "Page_0" and "Page_2".
        page->set_name("Page_" + std::to_string(p.index));
        if (p.out_of_order) pgmio_chain_post(pgmio_msg_out_of_order_pages());
        // set_data takes a count of bits, while the table works in bytes, hence the factor 8.
        // table_pages has already made sure that the range lies inside the image.
        if (p.with_data) page->set_data((p.end - p.start) * 8, data + p.start);
        page->set_start_address(static_cast<uint32_t>(p.start));
        // The last page of a 16-bit table runs to the end of the flash.
        if (!p.with_data && !p.out_of_order) page->set_end_address(static_cast<uint32_t>(p.end));
        mapping->add_page(PGMIO_MAIN, page.release());
    }
    // The image the element currently selects gets the mapping, and flash 0 stands in when there
    // is none.
    PGMIO_SEC_BITFIELD* target = m_bitfield->get_sec_bitfield() ? m_bitfield->get_sec_bitfield() : flash0;
    target->set_flash_mapping(mapping.release());
    target->set_pfl(true);
}

// Returns 0 when the address is accepted, 1 when it is refused or out of range, and 2 when the
// area or a page touches the NAND reserved block. With check set, the address is recorded only on
// 0. Without it the address is recorded in any case, and the result merely tells whether it lies
// in range.
uint32_t PGM_CHAIN_ELEMENT::set_child_option_address(int32_t slot, uint32_t address, bool check, uint32_t flash)
{
    if (!m_bitfield || slot < 0 || static_cast<uint32_t>(slot) >= MAX_CHILDREN) return 1;
    const PGMIO_SEC_BITFIELD* image = flash_image(*m_bitfield, flash);
    if (image == nullptr) return 1;
    const uint64_t n_bytes = image->get_byte_size();
    // The size test comes first so that the subtraction cannot wrap. For 0x100000 bytes the
    // highest address in range is 0xFFF7E.
    const bool in_range = n_bytes > PGMIO_OPTION_BITS::AREA_BYTES && address < n_bytes - PGMIO_OPTION_BITS::AREA_BYTES;
    // The address and its flag are set together, because create_flash_map_from_bitfield finds a
    // slot by the flag and then trusts the address beside it.
    auto record = [&] {
        m_option_addresses[slot] = address;
        m_has_option_address[slot] = true;
    };
    if (!check) {
        record();
        return in_range ? 0 : 1;
    }
    if (!in_range) return 1;
    // Offset of the last byte of the flash, the bound for the page and reserved block tests below.
    const uint64_t last = n_bytes - 1;
    const uint8_t* area = image->get_base_address() + address;
    const uint8_t format = area[PGMIO_OPTION_BITS::FORMAT_OFFSET];
    if (is_wide_format(format)) {
        const std::vector<TABLE_ENTRY> entries = table_entries(area, true);
        bool any = false;
        for (const TABLE_ENTRY& e : entries) {
            if (!e.used) continue;
            if (!(e.start < e.end && e.end < last)) return 1;
            any = true;
        }
        // A table without a single used entry is not accepted as option bits, even if its format
        // byte fits.
        if (!any) return 1;
        if (m_has_npfl_child || m_npfl_ip_present) {
            const uint64_t max = m_pgme_max_nrb_addr, start = m_pgme_nrb_start_addr, end = m_pgme_nrb_end_addr;
            // The block's own limits must make sense before anything is compared with them: it has
            // to run forwards, stay within the maximum address, and that maximum must reach the
            // end of this flash.
            if (!(max >= last && start < max && end <= max && start < end))
                pgmio_internal_error("Wrong internal setting in NAND reserved block info", SOURCE_CHAIN_FLASH_PAGES,
                                     __LINE__);
            // Both ends of the block count as inside it.
            auto inside = [&](uint64_t a) { return a >= start && a <= end; };
            // The sum is worked out in 64 bits, so an address near the top of the 32-bit range
            // cannot wrap round to a low value.
            if (inside(address) || inside(uint64_t(address) + 512)) return 2;
            for (const TABLE_ENTRY& e : entries)
                if (e.used && (inside(e.start) || inside(e.end))) return 2;
        }
    } else if (format == 0xFF) {
        bool any = false;
        for (const TABLE_ENTRY& e : table_entries(area, false)) {
            if (!e.used) continue;
            if (!(e.start < last)) return 1;
            any = true;
        }
        // This is what turns down erased flash: there the format byte reads 0xFF, like a 16-bit
        // table, but every entry reads 0xFFFF and so is unused.
        if (!any) return 1;
    } else {
        return 1;
    }
    // Reached only once every test has passed, so a refused address leaves the slot as it was.
    record();
    return 0;
}

// ---------------------------------------------------------------------------
// Merging flash mappings
// ---------------------------------------------------------------------------
namespace {

// The new mapping of a merge: a copy of the other mapping (or an empty one)
// under the current mapping's record, with copies of the current mapping's
// pages appended. The other mapping is read only.
std::unique_ptr<PGMIO_FLASH_MAPPING> merged_mapping(const PGMIO_FLASH_MAPPING& current,
                                                    const PGMIO_FLASH_MAPPING* other_in, bool cdf)
{
    // The merge works on a copy: the other image is const to the caller.
    std::unique_ptr<PGMIO_FLASH_MAPPING> other;
    if (other_in) other = std::make_unique<PGMIO_FLASH_MAPPING>(*other_in);
    // When the current mapping has a page for the CFI flash itself, the one in the other mapping
    // is dropped, so that the merge does not bring in a second one.
    if (other && first_cfi_page(current) >= 0) {
        const int32_t cfi = first_cfi_page(*other);
        if (cfi >= 0) {
            bool cut_rest = false;
            // In the CDF case, a mapping with an option page and at least one page ahead of the
            // CFI page keeps only those leading pages. Otherwise just the CFI page goes and the
            // pages behind it stay.
            if (cdf && other->get_option_page() != nullptr) {
                for (int32_t i = 0; i < cfi; ++i)
                    if (other->get_page(PGMIO_MAIN, static_cast<uint32_t>(i)) != nullptr) cut_rest = true;
            }
            if (cut_rest) {
                // Each removal moves the later pages down, so the index stays at cfi until only
                // the leading pages are left. With the CFI page at 2 of 5, three removals leave
                // pages 0 and 1.
                while (other->get_n_pages(PGMIO_MAIN) > static_cast<uint32_t>(cfi))
                    drop_main_page(*other, static_cast<uint32_t>(cfi));
            } else {
                drop_main_page(*other, static_cast<uint32_t>(cfi));
            }
        }
    }

    const PGMIO_PCF_FILE_INFO* record = current.get_pcf_file_info();
    auto merged = record ? std::make_unique<PGMIO_FLASH_MAPPING>(record) : std::make_unique<PGMIO_FLASH_MAPPING>();
    if (other) {
        for (uint32_t block : {PGMIO_MAIN, PGMIO_BOTTOM_BOOT, PGMIO_TOP_BOOT, PGMIO_HEX_BLOCK})
            append_copies(*merged, *other, block);
        // Set first on purpose: if the current mapping has an option page too, it replaces this
        // one further down.
        if (other->get_option_page()) merged->set_option_page(*other->get_option_page());
        // The checksum and the option value come from the other mapping only; without one, the
        // merged mapping keeps what it was built with.
        merged->set_data_checksum(other->get_data_checksum());
        merged->set_flash_options_value(other->get_flash_options_value());
    }
    // The current pages go behind the others in each block. This order fixes the index by which a
    // child is found later, so swapping the two halves would renumber the children.
    append_copies(*merged, current, PGMIO_MAIN);
    append_copies(*merged, current, PGMIO_TOP_BOOT);
    append_copies(*merged, current, PGMIO_BOTTOM_BOOT);
    if (current.get_option_page()) merged->set_option_page(*current.get_option_page());
    return merged;
}

}  // namespace

// Puts the merged mapping into image `flash`. On both early returns the unique_ptr frees the
// merged mapping, and the image keeps the one it had.
static void install_merged(PGMIO_BITFIELD& image, std::unique_ptr<PGMIO_FLASH_MAPPING> merged, uint32_t flash)
{
    PGMIO_SEC_BITFIELD* target = flash_image(image, flash);
    if (target == nullptr) return;  // an absent entry (or one past the list) is skipped
    // The limit counts the pages of all blocks together and applies only to elements with several
    // flash devices, where each device has a fixed share of the child slots.
    if (image.is_multiple_flash() && merged->get_n_pages(PGMIO_ALL_BLOCKS) > PGM_CHAIN_ELEMENT::CHILDREN_PER_FLASH) {
        // Mends slots written past the 16 of the flash device: refused.
        pgmio_chain_post(pgmio_msg_too_many_flash_children(target->get_device_name()));
        return;
    }
    target->set_flash_mapping(merged.release());
}

// Merges the mapping of `other` (may be null) with the element's current mapping and installs the
// result in image `flash`. With no other mapping the result holds just copies of the current
// pages.
void PGM_CHAIN_ELEMENT::merge_flash_mapping(const PGMIO_BITFIELD* other, uint32_t flash)
{
    const PGMIO_FLASH_MAPPING* current = m_bitfield ? m_bitfield->get_flash_mapping() : nullptr;
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, current != nullptr, "flash_mapping");
    const PGMIO_FLASH_MAPPING* theirs = other ? other->get_flash_mapping() : nullptr;
    // The merged mapping is complete, and made of copies, before the install replaces anything, so
    // it does not depend on the mapping it may displace.
    install_merged(*m_bitfield, merged_mapping(*current, theirs, false), flash);
}

void PGM_CHAIN_ELEMENT::merge_flash_mapping_cdf(const PGMIO_BITFIELD* other, const PGMIO_FLASH_MAPPING* mapping,
                                                uint32_t flash)
{
    const PGMIO_FLASH_MAPPING* current = m_bitfield ? m_bitfield->get_flash_mapping() : nullptr;
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, current != nullptr, "flash_mapping");
    const PGMIO_FLASH_MAPPING* theirs = mapping;
    // The mapping passed in is used only while flash index 0 is selected; for any other index the
    // mapping comes from `other`, and is null when there is no `other`.
    if (m_bitfield->get_flash_index() != 0) theirs = other ? other->get_flash_mapping() : nullptr;
    install_merged(*m_bitfield, merged_mapping(*current, theirs, true), flash);
}

// ---------------------------------------------------------------------------
// Loading one child's data
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::load_child_data(FIO_PATH& file, bool keep_flash_image, uint32_t flash)
{
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, m_bitfield != nullptr, "m_bitfield != NULL");
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, m_device != nullptr, "m_device != NULL");
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, file.fullpath().size() > 4, "path.fullpath().size() > 4");
    auto refuse = [&] {
        pgmio_chain_post(pgmio_msg_cant_load_child_file(file.fullpath()));
        return false;
    };
    const bool multiple = m_bitfield->is_multiple_flash();
    // The flash device must exist in the element before its data is read.
    if (multiple && pgmio_list_flash_image(*m_bitfield, flash) == nullptr &&
        (m_bitfield->get_sec_bitfield_list() == nullptr || flash >= m_bitfield->get_sec_bitfield_list()->size()))
        return refuse();

    PGMIO_BITFIELD* raw = nullptr;
    const DIZ_IVOICE* device = nullptr;
    std::string device_name;
    if (!PGMIO_DEVICE_FILE_READER::read_file(file, nullptr, &raw, &device, FIO_PATH(), &device_name)) {
        // The reader may have filled the pointer before it failed, and nothing else owns it yet.
        delete raw;
        return false;
    }
    std::unique_ptr<PGMIO_BITFIELD> read(raw);
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, read != nullptr, "pgmio_bitfield != NULL");
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, device != nullptr, "diz_ivoice != NULL");

    // Chosen by the kind of image in the file, not by that of the element: a file with a single
    // flash image yields it for any flash number.
    const PGMIO_SEC_BITFIELD* old = flash_image(*read, flash);
    std::unique_ptr<PGMIO_SEC_BITFIELD> fresh;
    if (old == nullptr) {
        // A CFI flash's own file (an examine through the parallel loader
        // writes it: the flash's whole contents as the file's image) is the
        // child's data as it is.
        if (device->get_family_type() != 40 || read->get_base_address() == nullptr) return refuse();
        fresh = std::make_unique<PGMIO_SEC_BITFIELD>(read->get_qword_bit_size(), true);
        // The copy is cut to the smaller of the two sizes, so neither buffer is overrun if they
        // differ.
        if (fresh->get_byte_size() != 0)
            std::memcpy(fresh->get_base_address(), read->get_base_address(),
                        std::min<uint64_t>(fresh->get_byte_size(), read->get_byte_size()));
        fresh->set_device_name(device->get_name());
        fresh->set_pfl(true);
        // Its pages: the file's own, else those the element has for the flash.
        const PGMIO_SEC_BITFIELD* mine = flash_image(*m_bitfield, flash);
        if (read->get_flash_mapping() != nullptr)
            fresh->copy_flash_mapping(read->get_flash_mapping());
        else if (mine != nullptr && mine->get_flash_mapping() != nullptr)
            fresh->copy_flash_mapping(mine->get_flash_mapping());
        else
            return refuse();
    } else if (!keep_flash_image) {
        // A file whose flash image holds data of its own is no child file:
        // refused (the check was an internal error on outside input).
        if (!old->is_pfl() || old->get_base_address() != nullptr) return refuse();
        // Here the file's flash image has only its description, and the contents lie in the main
        // image. They are moved into a new flash image, which takes the name of the device read.
        fresh = std::make_unique<PGMIO_SEC_BITFIELD>(read->get_qword_bit_size(), true);
        if (read->get_base_address() != nullptr && fresh->get_byte_size() != 0)
            std::memcpy(fresh->get_base_address(), read->get_base_address(),
                        std::min<uint64_t>(fresh->get_byte_size(), read->get_byte_size()));
        fresh->set_device_name(device->get_name());
    } else {
        // With keep_flash_image set, the new image is a copy of the file's flash image itself,
        // with its size, data and device name.
        fresh = std::make_unique<PGMIO_SEC_BITFIELD>(old->get_qword_bit_size(), true);
        if (old->get_base_address() != nullptr && fresh->get_byte_size() != 0)
            std::memcpy(fresh->get_base_address(), old->get_base_address(),
                        std::min(fresh->get_byte_size(), old->get_byte_size()));
        fresh->set_device_name(old->get_device_name());
    }
    // The loader settings, the mapping and the checksum exist only on the file's flash image, so
    // they are carried over to the new one. The case without such an image has set its own values
    // above.
    if (old != nullptr) {
        fresh->set_pfl(old->is_pfl());
        fresh->set_sfl(old->is_sfl());
        fresh->set_fl_ver(old->get_fl_ver());
        if (old->get_flash_mapping() != nullptr) fresh->copy_flash_mapping(old->get_flash_mapping());
        // The version is carried over only together with a mapping; without one it is 0.
        fresh->set_pfl_ip_version(old->get_flash_mapping() ? old->get_pfl_ip_version() : 0);
        fresh->set_asc_mode_info(old->get_asc_mode_info());
        fresh->set_nand_pof_file(old->get_nand_pof_file());
        fresh->set_checksum(old->get_checksum());
        fresh->set_pfl_dual_cfi(old->get_pfl_dual_cfi());
        fresh->set_pfl_dual_cfi_lower_word(old->get_pfl_dual_cfi_lower_word());
    }
    // This frees the file's image and with it `old`, so everything needed from either must have
    // been copied by now.
    read.reset();

    // The flash index selects which image set_sec_bitfield replaces, so it has to be set first.
    if (multiple) m_bitfield->set_flash_index(flash);
    m_bitfield->set_sec_bitfield(fresh.release());
    // Option addresses of the replaced image no longer describe the flash.
    pgmio_forget_option_addresses(*this, multiple, flash);

    // File names are kept per child, not per flash. With several devices the slot is the number of
    // pages ahead of this flash: if flash 0 holds 3 pages, the child of flash 1 goes to slot 3.
    // The count is taken with index 0 selected, and the index is set back to `flash` afterwards.
    uint32_t k = flash;
    if (multiple) {
        m_bitfield->set_flash_index(0);
        k = get_n_page_before_flash_index(flash);
    }
    set_child_filename(k, file);
    if (multiple) m_bitfield->set_flash_index(flash);

    // The first match decides, in the order NAND, QSPI, CFI. A CFI name leaves the QSPI flags as
    // they are, and a name with none of the three changes no flag.
    if (device_name.find("NAND") != std::string::npos) {
        m_has_pfl_child = m_has_npfl_child = true;
        m_has_qpfl_child = false;
        m_pfl_ip_present = m_qpfl_ip_present = m_npfl_ip_present = false;
    } else if (device_name.find("QSPI") != std::string::npos) {
        m_has_pfl_child = m_has_qpfl_child = true;
        m_has_npfl_child = false;
        m_pfl_ip_present = m_qpfl_ip_present = m_npfl_ip_present = false;
    } else if (device_name.find("CFI") != std::string::npos) {
        m_has_pfl_child = true;
        m_has_npfl_child = false;
        m_npfl_ip_present = false;
    }
    return true;
}

// Returns the main-block page that stands for the CFI flash itself, or -1. The call selects flash
// index 0 and leaves it selected, so a caller working on another flash must set its index again.
int32_t PGM_CHAIN_ELEMENT::find_cfi_device_page()
{
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, m_bitfield != nullptr, "m_bitfield != NULL");
    m_bitfield->set_flash_index(0);
    const PGMIO_FLASH_MAPPING* map = m_bitfield->get_flash_mapping();
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, map != nullptr, "map != NULL");
    return first_cfi_page(*map);
}

// ---------------------------------------------------------------------------
// Per-child page queries
// ---------------------------------------------------------------------------
// The mapping that holds block-relative child `child` of `block`, with the
// index inside it; null when there is none.
static const PGMIO_FLASH_MAPPING* child_mapping(const PGMIO_BITFIELD* image, uint32_t child, uint32_t block,
                                                uint32_t& index)
{
    if (image == nullptr) return nullptr;
    if (!image->is_multiple_flash()) {
        // With one flash image the child number is already the page index. It is not compared with
        // the page count here.
        index = child;
        return image->get_sec_bitfield() ? image->get_sec_bitfield()->get_flash_mapping() : nullptr;
    }
    if (image->get_flash_mapping() == nullptr) return nullptr;
    // Walks the flash devices and takes off the pages of each one passed. With 3 and 2 pages,
    // child 4 is not below 3, becomes 1, and is page 1 of the second flash.
    for (uint32_t i = 0; i < image->get_number_of_flash_device(); ++i) {
        const PGMIO_SEC_BITFIELD* flash = pgmio_list_flash_image(*image, i);
        // A flash image without a mapping holds no pages (as the counts say).
        const PGMIO_FLASH_MAPPING* map = flash ? flash->get_flash_mapping() : nullptr;
        if (map == nullptr) continue;
        const uint32_t n = map->get_n_pages(block);
        if (child < n) {
            index = child;
            return map;
        }
        child -= n;
    }
    return nullptr;
}

// The answer of a page query for a child, or `none` when it has no page.
template <class T, class F>
static T from_child_page(const PGMIO_BITFIELD* image, uint32_t child, PGM_POF_BLOCK block, T none, F query)
{
    // Shared by the page queries below: a block beyond the known ones is read as all blocks, and a
    // child for which no mapping is found gets the `none` value of the query.
    uint32_t i = 0;
    const uint32_t b = block_of(block);
    const PGMIO_FLASH_MAPPING* map = child_mapping(image, child, b, i);
    return map ? query(*map, b, i) : none;
}

uint32_t PGM_CHAIN_ELEMENT::get_child_bitstream_size(uint32_t child, PGM_POF_BLOCK block) const
{
    return from_child_page(
        m_bitfield.get(), child, block, 0u,
        [](const PGMIO_FLASH_MAPPING& m, uint32_t b, uint32_t i) { return m.get_page_bit_size(b, i); });
}

// The 64-bit form is needed for large pages: one of 512 MB has 4294967296 bits, one more than 32
// bits can hold.
uint64_t PGM_CHAIN_ELEMENT::get_child_qword_bitstream_size(uint32_t child, PGM_POF_BLOCK block) const
{
    return from_child_page(
        m_bitfield.get(), child, block, uint64_t(0),
        [](const PGMIO_FLASH_MAPPING& m, uint32_t b, uint32_t i) { return m.get_qword_page_bit_size(b, i); });
}

uint32_t PGM_CHAIN_ELEMENT::get_child_start_addr(uint32_t child, PGM_POF_BLOCK block) const
{
    return from_child_page(
        m_bitfield.get(), child, block, 0u,
        [](const PGMIO_FLASH_MAPPING& m, uint32_t b, uint32_t i) { return m.get_page_start_address(b, i); });
}

PGMIO_FLASH_MAP_DATA_TYPE PGM_CHAIN_ELEMENT::get_child_flash_map_type(uint32_t child, PGM_POF_BLOCK block) const
{
    return from_child_page(
        m_bitfield.get(), child, block, PGMIO_FLASH_MAP_DATA,
        [](const PGMIO_FLASH_MAPPING& m, uint32_t b, uint32_t i) { return m.get_page_flash_map_type(b, i); });
}

// A child for which no mapping is found counts as locked, unlike the neutral defaults of the other
// queries.
bool PGM_CHAIN_ELEMENT::is_child_locked(uint32_t child) const
{
    return from_child_page(m_bitfield.get(), child, PGMIO_ALL_BLOCKS, true,
                           [](const PGMIO_FLASH_MAPPING& m, uint32_t b, uint32_t i) { return m.is_page_locked(b, i); });
}

namespace {

// Walks the selected blocks to the block-relative index of a child; false
// when the mask means all blocks.
template <class F>
uint32_t per_selected_block(const PGM_CHAIN_ELEMENT& e, uint32_t child, uint32_t block_mask, F query)
{
    // Bit b of the mask selects block b. Mask 0 and masks above 126 mean all blocks, and there the
    // child number is used as it is.
    if (block_mask < 1 || block_mask > 126) return query(child, PGMIO_ALL_BLOCKS);
    uint64_t passed = 0;
    // Only selected blocks use up child numbers. With mask 5, 2 children in block 0 and 3 in block
    // 2, child 3 is passed on as child 1 of block 2.
    for (uint32_t b = 0; b <= PGMIO_PARTITION_BLOCK; ++b) {
        if (((block_mask >> b) & 1u) == 0) continue;
        const uint32_t n = e.get_n_children(b);
        if (child < passed + n) return query(static_cast<uint32_t>(child - passed), b);
        passed += n;
    }
    // The number 0xFFFFFFFF is accepted as "no child" and gives 0; any other number past the
    // selected children is an internal error.
    if (child == 0xFFFFFFFFu) return 0;
    pgmio_internal_error("total_child == DWORD(-1)", SOURCE_CHAIN_FLASH_PAGES, __LINE__);
}

}  // namespace

uint32_t PGM_CHAIN_ELEMENT::get_blocks_child_bitstream_size(uint32_t child, uint32_t block_mask) const
{
    return per_selected_block(*this, child, block_mask,
                              [&](uint32_t i, uint32_t b) { return get_child_bitstream_size(i, b); });
}

uint32_t PGM_CHAIN_ELEMENT::get_blocks_child_start_addr(uint32_t child, uint32_t block_mask) const
{
    return per_selected_block(*this, child, block_mask,
                              [&](uint32_t i, uint32_t b) { return get_child_start_addr(i, b); });
}

// ---------------------------------------------------------------------------
// Display names, checksums, loader-file tests
// ---------------------------------------------------------------------------
std::string PGM_CHAIN_ELEMENT::get_child_user_display_name(uint32_t child) const
{
    if (!m_bitfield) return std::string();
    const PGMIO_SEC_BITFIELD* flash0 = flash_image(*m_bitfield, 0);
    const std::string flash0_name = flash0 ? flash0->get_device_name() : std::string();
    std::string name;
    if (m_bitfield->get_flash_mapping() == nullptr) {
        // Without a mapping there is no page to name, so the flash device itself is shown, and
        // only when the loader is present.
        name = m_pfl_ip_present ? flash0_name : std::string();
    } else {
        uint32_t i = 0;
        const PGMIO_FLASH_MAPPING* map = child_mapping(m_bitfield.get(), child, PGMIO_ALL_BLOCKS, i);
        name = map ? map->get_page_name(PGMIO_ALL_BLOCKS, i) : std::string();
        if (!m_bitfield->is_multiple_flash()) {
            // A page that stands for the whole CFI flash shows the name of the flash image's
            // device instead of its own.
            if (is_cfi_name(name))
                name = flash0_name;
            else if (pgmio_upper(name) == "KRDS256")
                name = "KRDQ256";
        }
    }
    if (name.find("CFI") != std::string::npos) {
        if (m_has_qpfl_child || m_qpfl_ip_present) {
            // Mends an internal error on a name (read from a file) that holds
            // both "MB" and "GB".
            if (name.find("MB") != std::string::npos && name.find("GB") != std::string::npos) return name;
            // The QSPI test comes before the NAND one, so it wins if flags of both kinds are set,
            // and its result is returned without the suffix change below.
            return convert_cfi_name_to_qspi(name);
        }
        if (m_has_npfl_child || m_npfl_ip_present) name = convert_cfi_name_to_nand(name);
        // Only the last character changes, so "CFI_128MB" becomes "CFI_128Mb". A name just
        // converted to NAND passes through here as well, as the test for "CFI" was made before the
        // conversion.
        if (!name.empty()) name.back() = 'b';
        return name;
    }
    if (name.find("QSPI") != std::string::npos || name.find("NAND") != std::string::npos)
        return lower_size_suffix(name);
    return name;
}

// The kind of file decides where the value comes from, and the order of the cases matters. An
// element without a file gives 0, and so does each source that is absent.
uint32_t PGM_CHAIN_ELEMENT::get_checksum(bool option_area) const
{
    if (m_path.empty()) return 0;
    if (is_stapl_kind(m_path)) return m_bitfield ? m_bitfield->get_jam_checksum() : 0;
    const bool ba_flow =
        m_device != nullptr && m_device->get_info() != nullptr && m_device->get_info()->support_ba_flow;
    // With no bitfield loaded, the bit assembler's value is the only one left, and only devices
    // with the BA flow have it.
    if (!m_bitfield) return ba_flow ? bitasm_crc(m_bitasm_device_info.get()) : 0;
    // Tested ahead of the BA flow, so a JIC file reports the checksum of its flash image even on a
    // device that supports that flow.
    if (extension_is(m_path, FIO_JIC_EXT))
        return m_bitfield->get_sec_bitfield() ? m_bitfield->get_sec_bitfield()->get_checksum() : 0;
    if (ba_flow) return bitasm_crc(m_bitasm_device_info.get());
    return m_device ? m_bitfield->get_checksum(m_device, option_area, false) : 0;
}

uint32_t PGM_CHAIN_ELEMENT::get_child_checksum(uint32_t child, bool option_area, bool per_flash) const
{
    FIO_PATH file;
    get_child_filename(child, file);
    // A child without a file has no checksum, whatever the element itself holds.
    if (file.empty()) return 0;
    // The element's own path is tested here, not the child's file.
    if (is_stapl_kind(m_path)) return m_bitfield ? m_bitfield->get_jam_checksum() : 0;
    if (!m_bitfield) return 0;
    PGMIO_CHECK(SOURCE_CHAIN_FLASH_PAGES, m_device != nullptr, "m_device != NULL");
    if (m_has_pfl_child || is_pfl()) {
        if (!per_flash) return m_bitfield->get_checksum(m_device, option_area, child == 1);
        // The child number is turned into the number of the flash device that holds it, as
        // get_sec_checksum works per flash.
        const uint32_t flash = get_actual_flash_page_index(child);
        return flash_image(*m_bitfield, flash) ? m_bitfield->get_sec_checksum(flash) : 0;
    }
    // A serial loader child is always looked up in image 0, so per_flash and the child number play
    // no part here.
    if (m_has_sfl_child || is_sfl()) return flash_image(*m_bitfield, 0) ? m_bitfield->get_sec_checksum(0) : 0;
    return m_bitfield->get_checksum(m_device, option_area, false);
}

// True when a flash image marked for the parallel loader has a POF as its child file. The image's
// mark and the file's extension must both fit; the child flag alone is not enough.
bool PGM_CHAIN_ELEMENT::has_pfl_pof_child() const
{
    if (!m_has_pfl_child || !m_bitfield) return false;
    auto child_is_pof = [&](uint32_t i) {
        FIO_PATH file;
        get_child_filename(i, file);
        return extension_is(file, FIO_POF_EXT);
    };
    if (m_bitfield->is_multiple_flash()) {
        // One fitting device is enough. List entries that are null are passed over.
        for (uint32_t i = 0; i < m_bitfield->get_number_of_flash_device(); ++i) {
            const PGMIO_SEC_BITFIELD* flash = pgmio_list_flash_image(*m_bitfield, i);
            if (flash && flash->is_pfl() && child_is_pof(i)) return true;
        }
        return false;
    }
    const PGMIO_SEC_BITFIELD* sec = m_bitfield->get_sec_bitfield();
    return sec && sec->is_pfl() && child_is_pof(0);
}

// The serial loader counterpart: the child flag, the mark on the single secondary image and a JIC
// file as child 0 must all be there.
bool PGM_CHAIN_ELEMENT::has_sfl_jic_child() const
{
    if (!m_has_sfl_child || !m_bitfield) return false;
    const PGMIO_SEC_BITFIELD* sec = m_bitfield->get_sec_bitfield();
    if (sec == nullptr || !sec->is_sfl()) return false;
    FIO_PATH file;
    get_child_filename(0, file);
    return extension_is(file, FIO_JIC_EXT);
}
