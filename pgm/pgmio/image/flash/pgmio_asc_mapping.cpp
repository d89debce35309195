// The serial configuration flash mapping: every item of a conversion job laid
// into one image of up to three cascaded flashes, in the order the items were
// added, with the FPGA's address limits, the cascade header of each used
// flash, and the page layout stored beside the data.
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_flash_placement_internal.h"
#include "pgmio_huge_pages.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_common.h"
#include "prog_devices.h"
#include "prog_famdb.h"

namespace {

// Builds the image for a job on one to three serial flashes. build_pages walks the job's rank list
// and has each supported item placed into one bitfield, with highest carrying the top used address
// from item to item and pairs returning the first and last addresses of the current one. Those
// pairs are tested against the FPGA's reach, the die borders and the header windows before the
// next item is placed. Headers, trimming and the page layout follow, and a nonzero result skips
// the building steps that remain.
const char* const SOURCE_ASC_MAPPING = "pgm/pgmio/pgmio_flash_mapping";
// Stands for an address not set yet and, as a page index, for the whole page list.
constexpr uint32_t NONE = 0xFFFFFFFFu;
constexpr uint32_t MAX_CASCADED = 3;  // PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT
// Only jobs with more than one flash get this header; it fills the first 32 bytes of a flash, so
// items of such jobs must start at offset 0x20 or later.
constexpr uint32_t HEADER_BYTES = 32;

// Both ends are inclusive. The cast to 32 bits loses nothing for addresses inside the image,
// because build_pages limits all the flashes together to 4 GiB.
std::string range_text(uint64_t start, uint64_t end)
{
    return pgmio_format("0x%.8X - 0x%.8X", static_cast<uint32_t>(start), static_cast<uint32_t>(end));
}

// The first element of chain 0 of a page, or null.
const PGM_CHAIN_ELEMENT* first_element(const PGMIO_CCF& job, unsigned page)
{
    // A page may have no device in chain 0. The null result lets build_pages leave out the rules
    // that depend on the FPGA instead of reading an empty chain.
    const std::vector<PGM_CHAIN_ELEMENT*> chain = job.get_device_chain(0, page);
    return chain.empty() ? nullptr : chain.front();
}

// Copies bits 0..255 of the flash to bits p..p+255 of a buffer of erased
// bytes and writes the buffer over the flash start.
void shift_header(uint8_t* flash, uint32_t p)
{
    // The 256 header bits plus p, rounded up to whole bytes: p = 4 gives 267 / 8 = 33 bytes for
    // 260 bits, and p = 8 gives 271 / 8 = 33 bytes for 264 bits.
    const uint64_t n_bytes = (uint64_t{p} + 263) / 8;
    // The separate buffer is needed because source and destination overlap, so shifting in place
    // would change bits still to be read. It starts as all ones, which leaves the p leading bits
    // and the unused tail bits erased.
    std::vector<uint8_t> buffer(n_bytes, 0xFF);
    uint64_t dest = p;
    // Only zero bits are carried over, as the buffer already holds ones. Bits count from the
    // lowest of each byte: with p = 10, header bit 0 lands in bit 2 of buffer byte 1.
    for (uint32_t bit = 0; bit < HEADER_BYTES * 8; ++bit, ++dest)
        if ((flash[bit / 8] >> (bit % 8) & 1) == 0) buffer[dest / 8] &= static_cast<uint8_t>(~(1u << (dest % 8)));
    PGMIO_CHECK(SOURCE_ASC_MAPPING, dest == uint64_t{p} + 256, "dest == dest_total_allocated_bits");
    // All n_bytes are overwritten, which for p > 0 is more than the 32 header bytes. The caller
    // therefore first checks that no placed range lies in the extra bytes.
    std::memcpy(flash, buffer.data(), n_bytes);
}

// Takes a placed page's data out of the page (its sizes stay) and notes the
// bytes it filled; the freed pages go back to the system before the rest of
// the image is touched.
void drop_placed_data(PGMIO_LOGICAL_ADDR_DATA* page, std::vector<std::pair<uint64_t, uint64_t>>& written)
{
    if (page == nullptr || page->get_data() == nullptr) return;
    // The range is kept as start and byte count, not start and end. Bits are rounded up to bytes,
    // so 12 bits count as 2, and fill_erased will not write over a partly filled last byte.
    written.emplace_back(page->get_start_address(), (page->get_qword_size() + 7) / 8);
    // The used bit count and the offset are read before the size is set anew and put back after
    // it, so the page keeps describing what was placed once its data is gone.
    const uint64_t used = page->get_qword_n_bits_used();
    const uint32_t offset = page->get_offset();
    page->set_size_without_data(page->get_qword_size());
    page->set_n_bits_used(used);
    page->set_offset(offset);
    malloc_trim(0);
}

// Writes erased bytes (0xFF) over every byte of the n-byte image outside the
// written ranges.
void fill_erased(uint8_t* image, uint64_t n, std::vector<std::pair<uint64_t, uint64_t>> written)
{
    // Sorting by start lets one pass find the gaps. The vector is taken by value, so the caller's
    // list keeps its order.
    std::sort(written.begin(), written.end());
    uint64_t at = 0;
    for (const auto& [start, size] : written) {
        // With n = 100 and ranges of 20 bytes at 10 and 10 bytes at 25, bytes 0 to 9 are filled,
        // then nothing between the two as they overlap, and the last line fills 35 to 99.
        if (start > at) std::memset(image + at, 0xFF, std::min(start, n) - at);
        // The position never moves back and never passes n, so a range nested in an earlier one,
        // or one reaching past the image, cannot make a later length negative.
        at = std::max(at, std::min(start + size, n));
    }
    if (at < n) std::memset(image + at, 0xFF, n - at);
}

}  // namespace

// ---------------------------------------------------------------------------
// Cascade header and names
// ---------------------------------------------------------------------------
void PGMIO_ASC_MAPPING::write_cascade_header(uint8_t* header, uint32_t boot_address, uint64_t flash_bits,
                                             uint32_t die_count)
{
    // Bytes 0 to 11 are not written here and keep what the image holds.
    for (int k = 12; k < 16; ++k) header[k] = 0x6A;
    // The boot address is stored low byte first: 0x00012000 becomes 00 20 01 00.
    for (int k = 0; k < 4; ++k) header[16 + k] = static_cast<uint8_t>(boot_address >> (8 * k));
    header[20] = 0x03;
    header[21] = 0x0A;
    // The size (in 32-Mbit units) and die count pair, three times.
    for (int k = 22; k < 28; k += 2) {
        // A 512-Mbit flash has 2^29 bits, and 2^29 >> 25 gives 16 units of 32 Mbit.
        header[k] = static_cast<uint8_t>(flash_bits >> 25);
        header[k + 1] = static_cast<uint8_t>(die_count);
    }
    header[28] = 0xFF;
    header[29] = 0xFF;
    // The CRC covers 112 bits, the 14 bytes 16 to 29, so it must be computed after all of them are
    // set. It is stored behind them, low byte first, and does not cover itself.
    const uint16_t crc = PGM_COMMON::calculate_crc16(header + 16, 0, 112, 0xFFFF, 0xA001);
    header[30] = static_cast<uint8_t>(crc);
    header[31] = static_cast<uint8_t>(crc >> 8);
}

// Makes the device name for a cascade from the family in the single flash's name, the size of one
// flash and the number used. The tests run from the special families to the KRDQ form, which any
// unmatched name gets; KRDQL has to be tested by itself first, or it would end up there too. Two
// 512-Mbit flashes of an unmatched family become KRDQ512*2.
std::string PGMIO_ASC_MAPPING::cascaded_name(const std::string& device_name, uint64_t flash_bits, uint32_t n_used)
{
    const unsigned mbit = static_cast<unsigned>(flash_bits >> 20);
    const unsigned gbit = static_cast<unsigned>(flash_bits >> 30);
    if (device_name.find("KRDQL") != std::string::npos) return pgmio_format("KRDQL%d*%d", mbit, n_used);
    const bool vq27r = device_name.find("VQ27R") != std::string::npos;
    if (vq27r || device_name.find("LZ48") != std::string::npos || device_name.find("LZ31") != std::string::npos ||
        device_name.find("T40HS") != std::string::npos) {
        // These families keep the start of their own name, six characters for VQ27R and five for
        // the rest, followed by the size.
        const std::string prefix = device_name.substr(0, vq27r ? 6 : 5);
        if (gbit == 0) return pgmio_format("%s%d*%d", prefix.c_str(), mbit, n_used);
        // From 1 Gbit up the size is given in Gbit. For two 1-Gbit flashes the prefix is followed
        // by 01G*2 for VQ27R and by 1G*2 for the other families.
        return pgmio_format("%s%s%dG*%d", prefix.c_str(), vq27r ? "0" : "", gbit, n_used);
    }
    return pgmio_format("KRDQ%d*%d", mbit, n_used);
}

// ---------------------------------------------------------------------------
// Addresses and layout copies
// ---------------------------------------------------------------------------
uint32_t PGMIO_ASC_MAPPING::assign_page_addresses(PGMIO_CCF& job, uint32_t block, uint32_t i)
{
    PGMIO_CHECK(SOURCE_ASC_MAPPING, block == PGMIO_MAIN || block == PGMIO_PR_SOF_BLOCK,
                "block == PGMIO_MAIN || block == PGMIO_PR_SOF_BLOCK");
    PGMIO_LOGICAL_ADDR_DATA* page = get_page(block, i);
    PGMIO_CHECK(SOURCE_ASC_MAPPING, page != nullptr, "data != NULL");
    PGMIO_PAGE_ADDRESS_MODE mode;
    uint64_t start;
    uint64_t end;
    // Main pages and PR pages have their own address settings in the job, both indexed from zero,
    // so the block decides which set the index i refers to.
    if (block == PGMIO_MAIN) {
        mode = job.get_addr_scheme(i);
        start = job.get_start_address(i);
        end = job.get_end_address(i);
    } else {
        mode = job.get_pr_sof_addr_scheme(i);
        start = job.get_pr_sof_start_address(i);
        end = job.get_pr_sof_end_address(i);
    }
    uint32_t result = 0;
    if (mode == PGMIO_PAGE_ADDRESS_AUTO) {
        const uint32_t n_bytes = static_cast<uint32_t>(page->get_qword_size() / 8);
        // Only an automatic page gets its address here. For the other modes this method sets no
        // start address.
        set_page_start_address(block, i, compute_auto_address(job, block, i, n_bytes), true);
    } else if (mode == PGMIO_PAGE_ADDRESS_BLOCK) {
        // The end address is inclusive: 0x100 to 0x1FF holds 256 bytes, enough for a page of 2048
        // bits. The order test comes first because the unsigned subtraction would wrap for an end
        // below the start. The nonzero result tells the caller that the page does not fit its
        // block.
        if (end < start || (end - start + 1) * 8 < page->get_qword_size()) result = 1;
    }
    page->set_extra_bytes(job.get_requested_extra_space(i));
    return result;
}

uint32_t PGMIO_ASC_MAPPING::copy_pages_to(uint32_t block, PGMIO_FLASH_MAPPING& target, const PGMIO_CCF&,
                                          uint32_t page_index)
{
    const PGMIO_LOGICAL_ADDR_DATA_LIST& list = block_list(block);
    for (uint32_t i = 0; i < list.size(); ++i) {
        // NONE copies the whole list; an index past the end copies nothing and still returns 0.
        if (page_index != NONE && i != page_index) continue;
        auto* copy = new PGMIO_LOGICAL_ADDR_DATA();
        // The copy takes the size, start and name but no data bytes. The layout therefore stays
        // small, and it can be made even after drop_placed_data has emptied the pages.
        copy->set_size_without_data(list[i]->get_qword_size());
        copy->set_start_address(list[i]->get_start_address());
        copy->set_name(list[i]->get_name());
        target.add_page(block, copy);
    }
    return 0;
}

uint32_t PGMIO_ASC_MAPPING::copy_rbf_pages_to(uint32_t block, PGMIO_FLASH_MAPPING& target, const PGMIO_CCF& job,
                                              uint32_t page_index)
{
    return copy_pages_to(block, target, job, page_index);
}

// ---------------------------------------------------------------------------
// build_pages
// ---------------------------------------------------------------------------
bool PGMIO_ASC_MAPPING::build_pages(std::vector<PGMIO_BITFIELD*>& out, PGMIO_CCF& job, bool& did_not_fit,
                                    uint32_t* byte_count, bool, bool reverse_bits, uint32_t*, uint32_t*)
{
    did_not_fit = false;
    PGMIO_CHECK(SOURCE_ASC_MAPPING, m_pcf != nullptr, "pcf != NULL");
    const PGMIO_FILE_OPTIONS* options = job.get_file_options();
    PGMIO_CHECK(SOURCE_ASC_MAPPING, options != nullptr, "file_options != NULL");

    // 1-2: the flash and its device.
    const uint32_t n = job.get_cascaded_asc_count();
    const uint64_t b = m_pcf->get_device_bit_count(true);
    // The count starts as the number of flashes asked for. It is lowered once the highest used
    // address shows how many are filled, and set to 1 when the output is split into one image per
    // flash.
    job.set_final_cascaded_asc_count(n);
    PGMIO_CHECK(SOURCE_ASC_MAPPING, (n * b) % 8 == 0, "(eprom_bit_count % 8) == 0");
    // The 4 GiB bound keeps the last address of the image within 32 bits, the width used for
    // limit, highest and the address pairs. A flash of at least one byte keeps the later divisions
    // by flash_bytes from dividing by zero.
    PGMIO_CHECK(
        SOURCE_ASC_MAPPING, n >= 1 && n <= MAX_CASCADED && n * b / 8 <= 0x100000000ull && b / 8 > 0,
        "SUPPORTED_CASCADED_FLASH != 0 && SUPPORTED_CASCADED_FLASH <= PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT");
    const uint64_t flash_bytes = b / 8;
    const std::string name = job.get_device();
    const int scheme = options->get_mode();
    const GFPDB_MGR* mgr = nullptr;
    // Owns the device made for a flash of the flash database, while a device found by lookup is
    // not freed here. It has to live to the end of the method, as eprom points into it and the
    // checksum step may use it again.
    std::unique_ptr<DIZ_IVOICE> temporary;
    const DIZ_IVOICE* eprom = nullptr;
    if (options->create_pfl_file() && GFPDB_HELPER::is_gfpdb_flash(name, scheme, true, false)) {
        mgr = GFPDB_HELPER::get_flash_manager(scheme, false);
        PGMIO_CHECK(SOURCE_ASC_MAPPING, mgr != nullptr, "gfpdb_mgr != NULL");
        temporary.reset(DIZ_IVOICE_INDEX::create_new_cfg_device(name, mgr->get_device_family()));
        eprom = temporary.get();
    } else {
        eprom = DIZ_IVOICE_INDEX::lookup_device(name);
    }
    PGMIO_CHECK(SOURCE_ASC_MAPPING, eprom != nullptr, "eprom_device != NULL");

    // 3: the image. Where the pages' data may go once placed, the image of
    // SRAM object pages alone starts unset: each page is copied in and
    // dropped, then the erased bytes around the pages are written.
    const PGMIO_CCF::RANK_LIST* all_ranks = job.get_rankings();
    // Pages may be dropped only if every item is a SOF page, because only drop_placed_data notes
    // written ranges and fill_erased would overwrite data of any other kind. An appended remote
    // update is ruled out for the same reason: its top-boot pages are placed later and note no
    // range.
    const bool drop_pages =
        PGMIO_DROP_PLACED_PAGE_DATA::active() && all_ranks != nullptr && !job.is_apnd_remote_update() &&
        std::all_of(all_ranks->begin(), all_ranks->end(),
                    [](const PGMIO_CCF::CCF_RANK& rank) { return rank.kind == PGMIO_COF_SOF_PAGE; });
    // Erased bytes otherwise; huge pages either way before the first touch.
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", n * b, PGMIO_BITFIELD::UNSET{});
    pgmio_advise_huge_pages(image->get_base_address(), image->get_byte_size());
    if (!drop_pages && image->get_byte_size() > 0) std::memset(image->get_base_address(), 0xFF, image->get_byte_size());
    std::vector<std::pair<uint64_t, uint64_t>> written;  // byte ranges of the dropped pages' data
    const bool remote = job.is_apnd_remote_update() || job.is_base_remote_update();
    const bool local = job.is_base_local_update() || job.is_apnd_local_update() || job.is_complete_local_update();
    image->set_remote_update(remote);
    image->set_local_update(local);
    uint8_t* bytes = image->get_base_address();

    // 4: the die count.
    uint32_t dies = 0;
    // Tells a known die count from the initial zero. While it is false, the address limits of the
    // FPGA are not applied at all.
    bool die_source = false;
    if (mgr != nullptr) {
        const GFPDB_FLASH* flash = mgr->get_flash(name);
        PGMIO_CHECK(SOURCE_ASC_MAPPING, flash != nullptr, "flash != NULL");
        dies = flash->get_die_count();
        die_source = true;
    } else if (eprom->get_user_family_type() == 10 && m_pcf->get_asc_info() != nullptr) {
        // The low four bits of this value are the die count: a value ending in hex 2 means two
        // dies.
        dies = m_pcf->get_asc_info()->m_asc_info & 0xF;
        die_source = true;
    }

    // 5-8: the items in the order they were added.
    uint32_t result = open_map_report(job, false) ? 0u : uint32_t{PGMIO_FLASH_PLACE_PROMPTED_STOP};
    uint32_t highest = NONE;
    // Collects the lowest start of the SOF pages whose FPGA can address more than one flash. The
    // header uses it when the boot page is not found or starts at address 0.
    uint64_t cascade_fallback = NONE;
    bool boot_found = false;
    uint32_t boot_address = 0;
    // Keeps the address pairs of all placed items, since a padded header can only be tested
    // against them after the last one is placed.
    std::vector<uint32_t> all_ranges;
    if (result == 0) {
        // The HEX and RBF lists must start empty because n_hex and n_rbf count pages from zero and
        // are then used to read the page names from these lists.
        PGMIO_CHECK(SOURCE_ASC_MAPPING, get_n_pages(PGMIO_HEX_BLOCK) == 0, "get_hex_blocks_count() == 0");
        PGMIO_CHECK(SOURCE_ASC_MAPPING, get_n_pages(PGMIO_RBF_BLOCK) == 0, "get_rbf_blocks_count() == 0");
        const PGMIO_CCF::RANK_LIST* ranks = job.get_rankings();
        PGMIO_CHECK(SOURCE_ASC_MAPPING, !ranks->empty(), "ranks->size() > 0");
        // The last usable address, inclusive: two flashes of 0x4000000 bytes give 0x7FFFFFF.
        const uint32_t limit = static_cast<uint32_t>(n * flash_bytes - 1);
        const bool write_map = job.get_mem_map_file();
        uint32_t n_hex = 0;
        uint32_t n_rbf = 0;
        std::vector<uint32_t> pairs;
        for (const PGMIO_CCF::CCF_RANK& rank : *ranks) {
            // The list is reused, so it must be emptied for each item; otherwise the checks below
            // would blame this item for the ranges of the one before. It holds first and last
            // addresses in turn.
            pairs.clear();
            const uint32_t first_free = highest == NONE ? 0 : highest + 1;
            std::string page_name;
            switch (rank.kind) {
                case PGMIO_COF_BOOT_BLOCK:
                    result = place_hex_file_data(PGMIO_TOP_BOOT, first_free, limit, job, highest, bytes, write_map, 0,
                                                 0, &pairs);
                    page_name = get_page_name(PGMIO_TOP_BOOT, 0);
                    break;
                case PGMIO_COF_SOF_PAGE:
                    result = place_sof_page(PGMIO_MAIN, limit, job, highest, bytes, write_map, rank.index, &pairs,
                                            reverse_bits);
                    page_name = get_page_name(PGMIO_MAIN, rank.index);
                    if (drop_pages && result == 0) drop_placed_data(get_page(PGMIO_MAIN, rank.index), written);
                    break;
                case PGMIO_COF_HEX_DATA:
                    result = place_hex_file_data(PGMIO_HEX_BLOCK, first_free, limit, job, highest, bytes, write_map,
                                                 rank.index, n_hex, &pairs);
                    // The name is read at the current count, the same one just passed to the
                    // placing call, and only then does the count move on. rank.index is a separate
                    // number and may differ from it.
                    page_name = get_page_name(PGMIO_HEX_BLOCK, n_hex++);
                    break;
                case PGMIO_COF_CMF_DATA:
                    PGMIO_CHECK(SOURCE_ASC_MAPPING, m_cmf_page != nullptr, "get_cmf_data_ptr()");
                    result = place_repeated_block(1, static_cast<uint32_t>(m_cmf_page->get_qword_size() / 8), limit,
                                                  job, highest, bytes, write_map, &pairs, reverse_bits);
                    page_name = m_cmf_page->get_name();
                    break;
                case PGMIO_COF_RBF_DATA:
                    result = place_rbf_file_data(PGMIO_RBF_BLOCK, first_free, limit, job, highest, bytes, write_map,
                                                 rank.index, n_rbf, &pairs);
                    page_name = get_page_name(PGMIO_RBF_BLOCK, n_rbf++);
                    break;
                case PGMIO_COF_PR_SOF_PAGE:
                    result = place_sof_page(PGMIO_PR_SOF_BLOCK, limit, job, highest, bytes, write_map, rank.index,
                                            &pairs, reverse_bits);
                    page_name = get_page_name(PGMIO_PR_SOF_BLOCK, rank.index);
                    break;
                case PGMIO_COF_PARTITION:
                case PGMIO_COF_KEY_PARTITION:
                    result = place_raw_data(PGMIO_PARTITION_BLOCK, limit, job, highest, bytes, write_map, rank.index,
                                            rank.index, &pairs);
                    page_name = get_page_name(PGMIO_PARTITION_BLOCK, rank.index);
                    break;
                default:
                    // An item of a kind without a case places nothing, so it skips the checks as
                    // well and does not count as an error.
                    continue;
            }
            if (result != 0) break;
            all_ranges.insert(all_ranges.end(), pairs.begin(), pairs.end());

            // 7: what the FPGA of a SOF page can address.
            if (rank.kind == PGMIO_COF_SOF_PAGE && (scheme == PGMIO_CONFIG_AS || scheme == PGMIO_CONFIG_AS4) &&
                die_source) {
                const PGM_CHAIN_ELEMENT* element = first_element(job, rank.index);
                const DIZ_IVOICE* fpga = element ? element->get_device() : nullptr;
                if (fpga != nullptr) {
                    const PGMDEV_DEVICE_INFO* info = fpga->get_info();
                    // The number of cascaded flashes the FPGA can address. An unknown device
                    // record or a zero counts as one flash.
                    uint32_t s = info ? info->supported_max_cascaded_asc_count : 1;
                    if (s == 0) s = 1;
                    const bool cross_die = info != nullptr && info->as_read_in_two_steps;
                    for (uint32_t address : pairs) {
                        // With 0x4000000-byte flashes and s = 1, address 0x3FFFFFF passes and
                        // 0x4000000 is refused. Both ends of every pair are tested. The break
                        // leaves only this inner loop, and the result test further down ends the
                        // walk over the items.
                        if (address >= s * flash_bytes) {
                            pgmio_prompt(pgmio_msg_exceed_supported_address_range(
                                fpga->get_name(), std::to_string((flash_bytes >> 20) * 8)));
                            result = PGMIO_FLASH_PLACE_DOES_NOT_FIT;
                            break;
                        }
                    }
                    // The die rule concerns an FPGA limited to one flash that does not read in two
                    // steps: each range has to stay inside one die.
                    if (result == 0 && dies > 1 && s == 1 && !cross_die) {
                        const uint64_t die_size = flash_bytes / dies;
                        for (size_t k = 0; k + 1 < pairs.size(); k += 2) {
                            // A flash of 0x8000000 bytes with two dies has a die size of
                            // 0x4000000. A range from 0x3FFFF00 to 0x40000FF gives die 0 and die 1
                            // and is refused.
                            if (pairs[k] / die_size != pairs[k + 1] / die_size) {
                                pgmio_prompt(pgmio_msg_address_across_die(fpga->get_name()));
                                result = PGMIO_FLASH_PLACE_ASC_FAILURE;
                                break;
                            }
                        }
                    } else if (result == 0 && s > 1 && !pairs.empty()) {
                        const uint32_t lowest = *std::min_element(pairs.begin(), pairs.end());
                        cascade_fallback = std::min<uint64_t>(cascade_fallback, lowest);
                        // The first page whose user name equals the job's boot page sets the boot
                        // address; later matches do not change it.
                        if (!boot_found && job.get_page_user_name(rank.index) == job.get_boot_page()) {
                            boot_found = true;
                            boot_address = lowest;
                        }
                    }
                }
                if (result != 0) break;
            }

            // 8: the reserved header window of each cascaded flash.
            if (n > 1 && !pairs.empty()) {
                // The pairs of the item are joined into one span, so a gap between two of its
                // ranges counts as taken.
                uint32_t lowest = NONE;
                uint32_t last = 0;
                for (size_t k = 0; k + 1 < pairs.size(); k += 2) {
                    lowest = std::min(lowest, pairs[k]);
                    last = std::max(last, pairs[k + 1]);
                }
                for (uint32_t i = 0; i < n && result == 0; ++i) {
                    // With flashes of 0x4000000 bytes the second window is 0x4000000 to 0x400001F.
                    // A span from 0x3FFFFF0 to 0x4000100 crosses it and is refused, while one
                    // starting at 0x4000020 passes. A single item therefore cannot run from one
                    // flash into the next.
                    const uint64_t window = i * flash_bytes;
                    // Mended: data reaching into the header only in part was overwritten by it without a word.
                    if (lowest <= window + 31 && last >= window) {
                        pgmio_prompt(
                            pgmio_msg_data_overlap(page_name, range_text(lowest, last),
                                                   pgmio_format("Reserved Option Bits on flash device %d", i + 1),
                                                   range_text(window, window + 31)));
                        result = PGMIO_FLASH_PLACE_ASC_FAILURE;
                    }
                }
                if (result != 0) break;
            }
        }
        // 9: the top-boot pages of an appended remote-update image.
        if (result == 0 && job.is_apnd_remote_update())
            result =
                place_pages(m_top_boot, highest, bytes, write_map, job.get_final_cascaded_asc_count(), nullptr, false);
    }
    // This runs on failure too, so the image keeps no unset bytes outside the written ranges. It
    // has to come before the header is written, because the header is not among those ranges and
    // would be erased.
    if (drop_pages) fill_erased(bytes, n * flash_bytes, written);

    // 10-11.
    if (byte_count) *byte_count = highest == NONE ? 0 : highest + 1;
    if (result == 0 && eprom->get_die_type() == 108) {
        const PGM_CHAIN_ELEMENT* element = first_element(job, 0);
        if (element && element->get_device() && element->get_device()->get_user_family_type() == 67)
            for (int k : {17, 26, 35}) bytes[k] |= 0x20;
    }

    // 12: the cascade header in every used flash.
    uint32_t used = 1;
    if (n != 1 && result == 0) {
        // With 0x4000000-byte flashes, a highest address of 0x4000000 gives 1 + 1 = 2 used
        // flashes, although the second holds a single byte.
        used = highest == NONE ? 1 : static_cast<uint32_t>(highest / flash_bytes + 1);
        // The named boot page wins if it starts above address 0, then the lowest noted SOF page.
        // If no page was noted, the header carries 0xFFFFFFFF.
        const uint32_t boot = boot_found && boot_address != 0 ? boot_address : static_cast<uint32_t>(cascade_fallback);
        write_cascade_header(bytes, boot, b, dies);
        // The other used flashes get the same 32 bytes. This has to happen before the shift below,
        // since a padded header is longer than 32 bytes and would be cut off by this copy.
        for (uint32_t i = 1; i < used && i < n; ++i) std::memcpy(bytes + i * flash_bytes, bytes, HEADER_BYTES);
        const uint32_t p = job.get_extra_front_padding_bit_count();
        if (p != 0) {
            // A padded header reaches past the 32 bytes that placement keeps
            // free: a page placed behind it is refused, not overwritten.
            const uint64_t reach = (uint64_t{p} + 263) / 8;
            for (uint32_t i = 0; i < used && result == 0; ++i) {
                // Only the bytes behind the first 32 are tested, as the items were already kept
                // out of those. With p = 64 the reach is 327 / 8 = 40, so bytes 32 to 39 of each
                // used flash must be free.
                const uint64_t from = i * flash_bytes + HEADER_BYTES;
                const uint64_t to = i * flash_bytes + reach - 1;
                for (size_t k = 0; k + 1 < all_ranges.size(); k += 2) {
                    if (all_ranges[k] <= to && all_ranges[k + 1] >= from) {
                        pgmio_prompt(
                            pgmio_msg_data_overlap("", range_text(all_ranges[k], all_ranges[k + 1]),
                                                   pgmio_format("Reserved Option Bits on flash device %d", i + 1),
                                                   range_text(i * flash_bytes, to)));
                        result = PGMIO_FLASH_PLACE_ASC_FAILURE;
                        break;
                    }
                }
            }
            PGMIO_CHECK(SOURCE_ASC_MAPPING, reach <= flash_bytes, "(p + 263) / 8 <= eprom_byte_count");
            // The index is tested and then lowered, so two used flashes run as 1 and 0 and the
            // unsigned value never wraps inside the body. Nothing is shifted if the test above
            // found an overlap.
            for (uint32_t i = used; result == 0 && i-- > 0;) shift_header(bytes + i * flash_bytes, p);
        }
    }

    // 13-15: the image of the used flashes and its page layout.
    std::string flash_name = name;
    if (result == 0 && n != 1) {
        PGMIO_CHECK(SOURCE_ASC_MAPPING, highest == NONE || highest < n * flash_bytes,
                    "highest_addr_used < (SUPPORTED_CASCADED_FLASH * eprom_byte_count)");
        PGMIO_CHECK(SOURCE_ASC_MAPPING, image->get_qword_bit_size() == n * b,
                    "bitfield->get_qword_bit_size() == (SUPPORTED_CASCADED_FLASH * eprom_bit_count)");
        PGMIO_CHECK(SOURCE_ASC_MAPPING, used > 0 && used <= n,
                    "used_flash_count > 0 && used_flash_count <= SUPPORTED_CASCADED_FLASH");
        if (used < n) {
            // The shorter copy replaces the image and the old one is freed, so bytes no longer
            // points to valid memory from here on. The later steps ask the image for its address
            // again.
            image = std::make_unique<PGMIO_BITFIELD>(*image, used * b);
            job.set_final_cascaded_asc_count(used);
        }
        if (used > 1) flash_name = cascaded_name(name, b, used);
    }
    if (result == 0) {
        // Without a helper device the image keeps its data and gets an empty second bitfield that
        // carries only the page layout. With one it is the other way round: the flash data moves
        // to the second bitfield and the main one has no bits.
        if (job.get_hlpr_device().empty()) {
            auto layout = std::make_unique<PGMIO_FLASH_MAPPING>();
            for (const PGMIO_CCF::CCF_RANK& rank : *job.get_rankings()) {
                switch (rank.kind) {
                    case PGMIO_COF_BOOT_BLOCK:
                        copy_pages_to(PGMIO_TOP_BOOT, *layout, job, 0);
                        break;
                    case PGMIO_COF_BOTTOM_BOOT:
                        copy_pages_to(PGMIO_BOTTOM_BOOT, *layout, job, 0);
                        break;
                    case PGMIO_COF_SOF_PAGE:
                        copy_pages_to(PGMIO_MAIN, *layout, job, rank.index);
                        break;
                    case PGMIO_COF_HEX_DATA:
                        copy_pages_to(PGMIO_HEX_BLOCK, *layout, job, rank.index);
                        break;
                    case PGMIO_COF_RBF_DATA:
                        copy_rbf_pages_to(PGMIO_RBF_BLOCK, *layout, job, rank.index);
                        break;
                    case PGMIO_COF_PR_SOF_PAGE:
                        copy_pages_to(PGMIO_PR_SOF_BLOCK, *layout, job, rank.index);
                        break;
                    case PGMIO_COF_CMF_DATA:
                        layout->set_cmf_data_ptr(m_cmf_page);
                        break;
                    default:
                        break;
                }
            }
            // NONE copies the whole top-boot list, because the pages of an appended remote update
            // are placed after the ranked items and have no rank of their own.
            if (job.is_apnd_remote_update()) copy_pages_to(PGMIO_TOP_BOOT, *layout, job, NONE);
            auto* secondary = new PGMIO_SEC_BITFIELD(0, false);
            secondary->set_device_name(flash_name);
            secondary->set_flash_mapping(layout.release());
            image->set_sec_bitfield(secondary);
        } else {
            PGMIO_CHECK(SOURCE_ASC_MAPPING, options->create_pfl_file(), "this is not a serial flash loader design");
            auto main = std::make_unique<PGMIO_BITFIELD>("Programmer", 0);
            auto* secondary = new PGMIO_SEC_BITFIELD(image->get_qword_bit_size(), false);
            // The data must be copied while the image still holds it; at the end of this branch
            // the empty main bitfield takes its place.
            std::memcpy(secondary->get_base_address(), image->get_base_address(),
                        static_cast<size_t>(secondary->get_byte_size()));
            secondary->set_device_name(flash_name);
            auto layout = std::make_unique<PGMIO_FLASH_MAPPING>();
            auto* page = new PGMIO_LOGICAL_ADDR_DATA();
            page->set_name(flash_name);
            layout->add_page(PGMIO_MAIN, page);
            secondary->set_flash_mapping(layout.release());
            secondary->set_sfl(true);
            // The lookup uses the cascaded name when several flashes are used, so a cascade that
            // the device list does not know comes back as null.
            const DIZ_IVOICE* flash_device = temporary ? temporary.get() : DIZ_IVOICE_INDEX::lookup_device(flash_name);
            main->set_sec_bitfield(secondary);
            if (flash_device == nullptr) {
                // For one flash the null means an unknown device. For a cascade it is reported as
                // data too large, and that result code also sets did_not_fit at the end.
                if (used == 1) {
                    pgmio_post(pgmio_msg_unrecognized_configuration_device(eprom->get_name()));
                    result = PGMIO_FLASH_PLACE_ASC_FAILURE;
                } else {
                    pgmio_post(pgmio_msg_data_exceed_flash_size(eprom->get_name()));
                    result = PGMIO_FLASH_PLACE_DOES_NOT_FIT;
                }
            } else {
                secondary->set_checksum(image->get_checksum(flash_device, true, false));
            }
            image = std::move(main);
        }
    }

    // 16: overlaps, then the output (one image per flash for a POF).
    if (result == 0) result = check_page_overlaps(job.is_option_reg_used());
    if (result == 0) {
        const uint32_t final_count = job.get_final_cascaded_asc_count();
        job.set_prompt_cascaded_asc_count(final_count);
        // The size test fails for a helper-device job, as its main image has zero bits there. Such
        // a job gives one output even for a cascade.
        if (final_count > 1 && options->create_pof_file() && image->get_qword_bit_size() == final_count * b) {
            const uint64_t placed_bits = highest == NONE ? 0 : (uint64_t{highest} + 1) * 8;
            for (uint32_t i = 0; i < final_count; ++i) {
                auto* part = new PGMIO_BITFIELD("Programmer", b, true);
                std::memcpy(part->get_base_address(), image->get_base_address() + i * flash_bytes, flash_bytes);
                part->set_remote_update(remote);
                part->set_local_update(local);
                const uint64_t before = uint64_t{i} * b;
                // The share of the placed bits that falls into this flash, at most b. With b =
                // 0x20000000 and a highest address of 0x47FFFFF, 0x24000000 bits are placed: flash
                // 0 gets 0x20000000 and flash 1 the other 0x4000000. A flash above the data gets
                // 0.
                const uint64_t bits = placed_bits > before ? std::min(placed_bits - before, b) : 0;
                part->set_flash_mapping_text(pgmio_format("mMULTI%d %.08X %.08X;", i, 0, static_cast<uint32_t>(bits)));
                out.push_back(part);
            }
            // Each output now covers a single flash. The real cascade count was stored as the
            // prompt count just before, so it is not lost.
            job.set_final_cascaded_asc_count(1);
        } else {
            out.push_back(image.release());
        }
    }

    // 17.
    if (result == PGMIO_FLASH_PLACE_DOES_NOT_FIT) {
        did_not_fit = true;
        if (job.compiler_flow())
            pgmio_post(pgmio_msg_cant_fit_asm());
        else
            pgmio_prompt(pgmio_msg_cant_fit(name));
    }
    // Images are added to out only when the result is 0, and nothing changes the result after
    // that. A false return therefore leaves out as the caller passed it.
    return result == 0;
}
