// Placement of flash pages: copying pages into the flash image with the
// range checks, address assignment (fixed and first-fit), the overlap check,
// and the memory map report with its notes block.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "core_fileio.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_flash_placement_internal.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_safe_format.h"
#include "pgmio_support.h"
#include "prog_common_crc.h"

namespace {

const char* const SOURCE_FLASH_PLACEMENT = "pgm/pgmio/pgmio_flash_mapping";

constexpr uint32_t NONE = 0xFFFFFFFFu;
constexpr uint32_t MAX_CASCADED = 3;  // PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT

std::string range_text(uint32_t start, uint32_t end)
{
    return pgmio_format("0x%08X - 0x%08X", start, end);
}

// The last byte a page placed at `start` with `n` bytes of data reports as its
// own: its fixed end, or its data and the room asked after it, rounded up to
// the end of its sector (32 KB for the factory image, else 4 KB).
uint64_t reported_end_of(const PGMIO_LOGICAL_ADDR_DATA& page, uint64_t start, uint64_t n, uint64_t extra,
                         bool& rounded)
{
    rounded = false;
    if (page.get_end_address() != NONE) return page.get_end_address();
    const uint64_t end = start + n - 1 + extra;
    const uint64_t mask = page.get_name() == "FACTORY_IMAGE" ? 0x7FFF : 0xFFF;
    rounded = ((end + 1) & mask) != 0;
    return rounded ? ((end + 1) & ~mask) + mask : end;
}

// The range a page that is not placed yet will take: its start with its data
// and the room asked after it, up to its fixed end when it has one. A raw
// data partition gets its start only when placed: the job's range counts.
std::pair<uint64_t, uint64_t> unplaced_range(const PGMIO_CCF& job, uint32_t block, uint32_t i,
                                             const PGMIO_LOGICAL_ADDR_DATA& page)
{
    uint64_t start = page.get_start_address();
    uint64_t n = std::max<uint64_t>((page.get_qword_size() + 7) / 8, 1);
    uint64_t extra = 0;
    if (block == PGMIO_MAIN || block == PGMIO_PR_SOF_BLOCK) extra = job.get_requested_extra_space(i);
    if (block == PGMIO_PARTITION_BLOCK && i < job.get_n_partitions()) {
        const CCF_PARTITION partition = job.get_partition(i);
        if (partition.m_address_mode != PGMIO_PAGE_ADDRESS_AUTO) start = partition.m_start_address;
        if (partition.m_address_mode == PGMIO_PAGE_ADDRESS_BLOCK)
            return {start, std::max<uint64_t>(start, partition.m_end_address)};
        n = std::max<uint64_t>(n, partition.m_size);
    }
    bool rounded = false;
    return {start, std::max(start, reported_end_of(page, start, n, extra, rounded))};
}

}  // namespace

std::string pgmio_format_hex8(uint64_t value)
{
    return pgmio_format("0x%08X", static_cast<unsigned long long>(value));
}

namespace {
thread_local bool drop_placed_page_data = false;
}  // namespace

PGMIO_DROP_PLACED_PAGE_DATA::PGMIO_DROP_PLACED_PAGE_DATA() : m_was_active(drop_placed_page_data)
{
    drop_placed_page_data = true;
}

PGMIO_DROP_PLACED_PAGE_DATA::~PGMIO_DROP_PLACED_PAGE_DATA()
{
    drop_placed_page_data = m_was_active;
}

bool PGMIO_DROP_PLACED_PAGE_DATA::active()
{
    return drop_placed_page_data;
}

// ---------------------------------------------------------------------------
// place_pages
// ---------------------------------------------------------------------------
uint32_t PGMIO_FLASH_MAPPING::place_pages(PGMIO_LOGICAL_ADDR_DATA_LIST& pages, uint32_t& highest_end, uint8_t* image,
                                          bool write_map, uint32_t cascaded_count, std::vector<uint32_t>* ranges,
                                          bool reverse_bits)
{
    PGMIO_CHECK(SOURCE_FLASH_PLACEMENT, cascaded_count > 0 && cascaded_count <= MAX_CASCADED,
                "duplicate_flash_count > 0 && duplicate_flash_count <= PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT");
    PGMIO_CHECK(SOURCE_FLASH_PLACEMENT, m_pcf != nullptr, "pcf != NULL");
    const uint64_t flash_last = (cascaded_count * m_pcf->get_device_bit_count(true) + 7) / 8 - 1;
    const bool map_text = cfg_is_on("PGM_AUTO_GENERATE_CFI_HEX_FILE");
    bool failed = false;

    for (PGMIO_LOGICAL_ADDR_DATA* page : pages) {
        PGMIO_CHECK(SOURCE_FLASH_PLACEMENT, page->change_endian(PGMIO_LOGICAL_ADDR_DATA::PGMIO_EXTERNAL_ENDIAN),
                    "(*i)->change_endian(PGMIO_LOGICAL_ADDR_DATA::PGMIO_EXTERNAL_ENDIAN)");
        const uint64_t n = (page->get_qword_size() + 7) / 8;
        PGMIO_CHECK(SOURCE_FLASH_PLACEMENT, page->get_offset() % 8 == 0, "(offset % 8) == 0");
        const uint64_t start = page->get_start_address();
        const uint64_t last = start + n - 1;
        if (ranges) {
            ranges->push_back(static_cast<uint32_t>(start));
            ranges->push_back(static_cast<uint32_t>(last));
        }
        const uint64_t required_end = last + page->get_extra_bytes();
        const bool fixed_end = page->get_end_address() != NONE;
        bool rounded = false;
        const uint64_t reported_end = reported_end_of(*page, start, n, page->get_extra_bytes(), rounded);
        // Mended: room asked after a page that ran past the 32-bit address
        // space wrapped to a low end, so later pages were placed inside it.
        if (n == 0 || last > flash_last || (fixed_end && required_end > page->get_end_address()) ||
            reported_end > 0xFFFFFFFFu) {
            pgmio_post(
                pgmio_msg_partition_cant_fit(page->get_name(), pgmio_format_hex8(required_end),
                                             pgmio_format_hex8(fixed_end ? page->get_end_address() : flash_last)));
            failed = true;
            // Mends a page left in the flash's byte order after it was refused.
            page->change_endian(PGMIO_LOGICAL_ADDR_DATA::PGMIO_INTERNAL_ENDIAN);
            continue;
        }

        // A page of no data (a layout copy) is listed but writes nothing.
        if (const uint8_t* data = page->get_data()) {
            uint8_t* target = image + start;
            if (reverse_bits) {
                for (uint64_t k = 0; k < n; ++k) target[k] = pgm_reverse_byte(data[k]);
            } else {
                std::copy(data, data + n, target);
            }
        }

        if (write_map || map_text) {
            const char* suffix = page->is_update_page() ? "\t(updated)" : "";
            std::string row;
            if (!fixed_end && !rounded && page->get_extra_bytes() == 0)
                row = pgmio_format("%-30s0x%.8X      0x%.8X%s\n", page->get_name().c_str(),
                                   static_cast<uint32_t>(start), static_cast<uint32_t>(reported_end), suffix);
            else
                row = pgmio_format("%-30s0x%.8X      0x%.8X (0x%.8X)%s\n", page->get_name().c_str(),
                                   static_cast<uint32_t>(start), static_cast<uint32_t>(reported_end),
                                   static_cast<uint32_t>(last), suffix);
            if (map_text) m_map_text += row;
            if (write_map) write_map_report(row);
        }

        page->set_placed_start(static_cast<uint32_t>(start));
        page->set_placed_end(static_cast<uint32_t>(reported_end));
        if (highest_end == NONE || highest_end < reported_end) highest_end = static_cast<uint32_t>(reported_end);
        PGMIO_CHECK(SOURCE_FLASH_PLACEMENT, page->change_endian(PGMIO_LOGICAL_ADDR_DATA::PGMIO_INTERNAL_ENDIAN),
                    "(*i)->change_endian(PGMIO_LOGICAL_ADDR_DATA::PGMIO_INTERNAL_ENDIAN)");
    }
    return failed ? 1 : 0;
}

uint32_t PGMIO_FLASH_MAPPING::place_one_page(PGMIO_LOGICAL_ADDR_DATA* page, uint32_t& highest_end, uint8_t* image,
                                             bool write_map, uint32_t cascaded_count, std::vector<uint32_t>* ranges,
                                             bool reverse_bits)
{
    PGMIO_LOGICAL_ADDR_DATA_LIST one{page};
    return place_pages(one, highest_end, image, write_map, cascaded_count, ranges, reverse_bits);
}

bool PGMIO_FLASH_MAPPING::build_pages(std::vector<PGMIO_BITFIELD*>&, PGMIO_CCF&, bool&, uint32_t*, bool, bool,
                                      uint32_t*, uint32_t*)
{
    return true;
}

// ---------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------
namespace {

uint32_t next_even(uint64_t address)
{
    return static_cast<uint32_t>((address + 1) & ~uint64_t{1});
}

}  // namespace

uint32_t PGMIO_FLASH_MAPPING::assign_page_addresses(PGMIO_CCF& job, uint32_t block, uint32_t)
{
    PGMIO_CHECK(SOURCE_FLASH_PLACEMENT, block == PGMIO_MAIN, "block == PGMIO_MAIN");
    uint64_t a = 0;
    for (uint32_t i = 0; i < m_main.size(); ++i) {
        const uint64_t n_bytes = (m_main[i]->get_qword_size() + 7) / 8;
        switch (job.get_addr_scheme(i)) {
            case PGMIO_PAGE_ADDRESS_AUTO:
                set_page_start_address(PGMIO_MAIN, i, static_cast<uint32_t>(a), false);
                a = next_even(a + n_bytes);
                break;
            case PGMIO_PAGE_ADDRESS_BLOCK: {
                const uint64_t start = job.get_start_address(i);
                const uint64_t end = job.get_end_address(i);
                if (end < start || (end - start + 1) * 8 < m_main[i]->get_qword_size()) return 1;
                a = next_even(end + 1);
                break;
            }
            default:
                a = next_even(a + n_bytes);
                break;
        }
    }
    return 0;
}

uint32_t PGMIO_FLASH_MAPPING::place_sof_page(uint32_t block, uint32_t limit, PGMIO_CCF& job, uint32_t& highest_end,
                                             uint8_t* image, bool write_map, uint32_t page_index,
                                             std::vector<uint32_t>* ranges, bool reverse_bits)
{
    uint32_t result = assign_page_addresses(job, block, page_index);
    if (result == 0) {
        PGMIO_LOGICAL_ADDR_DATA* page = get_page(block, page_index);
        PGMIO_CHECK(SOURCE_FLASH_PLACEMENT, page != nullptr, "data != NULL");
        result = place_one_page(page, highest_end, image, write_map, job.get_final_cascaded_asc_count(), ranges,
                                reverse_bits);
    }
    if (highest_end != NONE && highest_end > limit) return 1;
    return result;
}

uint32_t PGMIO_FLASH_MAPPING::place_repeated_block(uint32_t repeat_count, uint32_t stride, uint32_t limit,
                                                   PGMIO_CCF& job, uint32_t& highest_end, uint8_t* image,
                                                   bool write_map, std::vector<uint32_t>* ranges, bool reverse_bits)
{
    PGMIO_CHECK(SOURCE_FLASH_PLACEMENT, repeat_count >= 1 && stride > 0, "repeat_count >= 1 && sub_block_n_bytes > 0");
    PGMIO_CHECK(SOURCE_FLASH_PLACEMENT, ranges != nullptr, "address_ranges != NULL");
    PGMIO_CHECK(SOURCE_FLASH_PLACEMENT, m_cmf_page != nullptr, "get_cmf_data_ptr()");
    const uint32_t count = job.get_final_cascaded_asc_count();
    const uint32_t s = m_cmf_page->get_start_address();
    uint32_t result = 0;
    for (uint32_t k = 0; k < repeat_count && result == 0; ++k) {
        m_cmf_page->set_start_address(static_cast<uint32_t>(s + uint64_t{k} * stride));
        result = place_one_page(m_cmf_page, highest_end, image, write_map, count, ranges, reverse_bits);
        if (highest_end != NONE && highest_end > limit) result = 1;
    }
    m_cmf_page->set_start_address(s);
    const uint32_t end = static_cast<uint32_t>(s + uint64_t{repeat_count} * stride - 1);
    m_cmf_page->set_placed_start(s);
    m_cmf_page->set_placed_end(end);
    ranges->assign({s, end});
    return result;
}

uint32_t PGMIO_FLASH_MAPPING::check_page_overlaps(bool include_option_page)
{
    std::vector<PGMIO_LOGICAL_ADDR_DATA*> pages(m_main.begin(), m_main.end());
    pages.insert(pages.end(), m_hex.begin(), m_hex.end());
    // Mended: raw binary data placed at a fixed address over another page's
    // data was written over it without a word; its pages are checked too.
    pages.insert(pages.end(), m_rbf.begin(), m_rbf.end());
    if (include_option_page && m_option_page != nullptr) {
        const PGMIO_DRESKAN_CONSTANTS* dreskan = m_pcf ? m_pcf->get_dreskan_constants(-1) : nullptr;
        if (dreskan != nullptr) {
            const uint32_t start = dreskan->m_option_bits_addr;
            m_option_page->set_placed_start(start);
            m_option_page->set_placed_end(start + m_pcf->get_size_of_option_register() / 8 - 1);
        } else {
            // Mends a missing DRESKAN record (serial and CFI flashes): the
            // option page's own range is checked instead.
            m_option_page->set_placed_start(m_option_page->get_start_address());
            m_option_page->set_placed_end(static_cast<uint32_t>(m_option_page->get_start_address() +
                                                                (m_option_page->get_qword_size() + 7) / 8 - 1));
        }
        pages.push_back(m_option_page);
    }
    if (m_cmf_page != nullptr) pages.push_back(m_cmf_page);
    std::stable_sort(pages.begin(), pages.end(),
                     [](const PGMIO_LOGICAL_ADDR_DATA* a, const PGMIO_LOGICAL_ADDR_DATA* b) {
                         return a->get_placed_start() < b->get_placed_start();
                     });
    for (size_t i = 0; i < pages.size(); ++i) {
        for (size_t j = i + 1; j < pages.size(); ++j) {
            if (pages[j]->get_placed_start() > pages[i]->get_placed_end()) continue;
            std::unique_ptr<MSG_O> msg(pgmio_msg_data_overlap(
                pages[j]->get_name(), range_text(pages[j]->get_placed_start(), pages[j]->get_placed_end()),
                pages[i]->get_name(), range_text(pages[i]->get_placed_start(), pages[i]->get_placed_end())));
            msg->prompt();
            return PGMIO_FLASH_PLACE_PROMPTED_STOP;
        }
    }
    return 0;
}

uint32_t PGMIO_FLASH_MAPPING::compute_auto_address(const PGMIO_CCF& job, uint32_t block, uint32_t index,
                                                   uint32_t n_bytes)
{
    const uint32_t count = job.get_cascaded_asc_count();
    PGMIO_CHECK(SOURCE_FLASH_PLACEMENT, !(m_cmf_page != nullptr && count > 1),
                "!(get_cmf_data_ptr() && ccf.get_cascaded_asc_count() > 1)");
    PGMIO_CHECK(SOURCE_FLASH_PLACEMENT, m_pcf != nullptr, "pcf != NULL");
    if (const PGMIO_LOGICAL_ADDR_DATA* page = get_page(block, index); page != nullptr && page->is_page_updated())
        return page->get_start_address();

    const uint64_t flash_bytes = m_pcf->get_device_bit_count(true) / 8;
    std::map<uint64_t, uint64_t> used;
    uint64_t candidate = 0;
    if (count < 2) {
        if (m_cmf_page != nullptr) {
            used.emplace(0, m_cmf_page->get_placed_end());
            candidate = uint64_t{m_cmf_page->get_placed_end()} + 1;
        }
    } else {
        for (uint64_t k = 0; k < count; ++k) used.emplace(k * flash_bytes, k * flash_bytes + 31);
        candidate = 32;
    }
    for (uint32_t b = PGMIO_BOTTOM_BOOT; b <= PGMIO_PARTITION_BLOCK; ++b) {
        const PGMIO_LOGICAL_ADDR_DATA_LIST& list = block_list(b);
        for (uint32_t i = 0; i < list.size(); ++i) {
            const PGMIO_LOGICAL_ADDR_DATA* page = list[i];
            bool waiting = false;
            if (b == PGMIO_MAIN)
                waiting = job.get_addr_scheme(i) == PGMIO_PAGE_ADDRESS_AUTO;
            else if (b == PGMIO_PR_SOF_BLOCK)
                waiting = i < job.get_n_pr_sof_pages() && job.get_pr_sof_addr_scheme(i) == PGMIO_PAGE_ADDRESS_AUTO;
            else if (b == PGMIO_PARTITION_BLOCK)
                waiting = i < job.get_n_partitions() && job.get_partition_addr_scheme(i) == PGMIO_PAGE_ADDRESS_AUTO;
            if (waiting && !page->is_page_updated()) continue;
            // Mended: a page with a fixed start that was not placed yet counted
            // as the range 0-0, which put the first fit at the odd address 1
            // (over whatever lay at 0); it counts as the range it will take.
            if (page->get_placed_start() == 0 && page->get_placed_end() == 0) {
                used.emplace(unplaced_range(job, b, i, *page));
                continue;
            }
            used.emplace(page->get_placed_start(), page->get_placed_end());
        }
    }

    const PGMIO_CONFIG_SCHEME scheme = job.get_passive_prog_mode();
    const bool align = flash_bytes * count > 0x8000000 && (scheme == PGMIO_CONFIG_AS || scheme == PGMIO_CONFIG_AS4);
    for (const auto& [start, end] : used) {
        if (start >= candidate + n_bytes) break;
        // Mends a walk that could move backwards onto used space: the
        // candidate only moves up.
        candidate = std::max(candidate, end + 1);
        if (align && (candidate & 0xFF) != 0 && !(count > 1 && flash_bytes != 0 && candidate % flash_bytes == 32))
            candidate = (candidate + 0xFF) & ~uint64_t{0xFF};
    }
    return static_cast<uint32_t>(candidate);
}

// ---------------------------------------------------------------------------
// The memory map report
// ---------------------------------------------------------------------------
namespace {

// A map report being made: written to a temporary file (removed when the
// process is stopped) that finish_map_report puts in place only once the
// output it describes has been written.
struct MAP_REPORT {
    std::string temp;
    std::string path;
    std::string image;                   // the output the map describes
    bool image_existed = false;          // and its identity when the map was opened
    dev_t image_device = 0;
    ino_t image_inode = 0;
};

// The reports of the mappings that have one open (a mapping's own stream is
// the temporary file's).
std::mutex g_map_reports_lock;
std::map<const PGMIO_FLASH_MAPPING*, MAP_REPORT>& map_reports()
{
    static auto* reports = new std::map<const PGMIO_FLASH_MAPPING*, MAP_REPORT>;  // used until the process ends
    return *reports;
}

}  // namespace

bool PGMIO_FLASH_MAPPING::open_map_report(const PGMIO_CCF& job, bool suppress_update_note)
{
    if (!job.get_mem_map_file()) return true;
    FIO_PATH path = job.get_output_file();
    path.extension("map");
    const FIO_PATH requested = job.get_mem_map_file_path();
    if (!requested.empty()) path.base(requested.base());

    const bool reopen = m_map_file.is_open();
    if (reopen) m_map_file.close();
    m_map_file.clear();
    MAP_REPORT report;
    {
        std::lock_guard<std::mutex> guard(g_map_reports_lock);
        auto it = map_reports().find(this);
        if (it != map_reports().end()) {
            fio_discard_temp(it->second.temp);
            map_reports().erase(it);
        }
    }
    // Mended: the map was written before the output it describes, so a
    // stopped or failed run left a map of a file that does not exist.
    const int fd = fio_create_temp_beside(path.fullpath(), report.temp);
    if (fd >= 0) ::close(fd);
    if (fd >= 0) m_map_file.open(report.temp, std::ios::out | std::ios::trunc);
    if (!m_map_file.is_open()) {
        const int error = errno;
        if (fd >= 0) fio_discard_temp(report.temp);
        if (!reopen) pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(path.fullpath(), error)));
        return false;
    }
    report.path = path.fullpath();
    report.image = job.get_output_file().fullpath();
    struct stat image_info;
    if (::stat(report.image.c_str(), &image_info) == 0) {
        report.image_existed = true;
        report.image_device = image_info.st_dev;
        report.image_inode = image_info.st_ino;
    }
    {
        std::lock_guard<std::mutex> guard(g_map_reports_lock);
        map_reports()[this] = std::move(report);
    }
    if (!suppress_update_note && (job.is_apnd_remote_update() || job.is_apnd_local_update()))
        m_map_file << "This file only contains the address information for the update data\n\n";
    m_map_file << pgmio_format("%-30s%-16s%-16s\n\n", "BLOCK", "START ADDRESS", "END ADDRESS");
    return true;
}

void PGMIO_FLASH_MAPPING::write_map_report(const std::string& text)
{
    if (m_map_file.is_open()) m_map_file << text;
}

bool PGMIO_FLASH_MAPPING::finish_map_report()
{
    MAP_REPORT report;
    {
        std::lock_guard<std::mutex> guard(g_map_reports_lock);
        auto it = map_reports().find(this);
        if (it == map_reports().end()) return true;
        report = std::move(it->second);
        map_reports().erase(it);
    }
    if (!m_map_file.is_open()) {
        fio_discard_temp(report.temp);
        return true;
    }
    // The map goes in place only when a new output file stands at the
    // output's name (written since the map was opened); after a failed run
    // there is none and the map is dropped.
    struct stat image_info;
    const bool image_written = ::stat(report.image.c_str(), &image_info) == 0 &&
                               (!report.image_existed || image_info.st_dev != report.image_device ||
                                image_info.st_ino != report.image_inode);
    if (!image_written) {
        m_map_file.close();
        fio_discard_temp(report.temp);
        return true;
    }
    std::string notes = "\n\n\nNotes:";
    notes += pgmio_format("\n\n- Data checksum for this conversion is 0x%.8X", m_data_checksum);
    notes += "\n\n- All the addresses in this file are byte addresses";

    const bool krds = cfg_is_on("PGMIO_IGNORE_KRDS_ID_CHECK", false);
    const bool condone = cfg_is_on("PGMIO_IGNORE_CONDONE_CHECKS", false);
    const int knob = cfg_get_int_value("PGMIO_PLC_FINE_TUNING_KNOB", 0);
    const int chain_pad = cfg_get_int_value("PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES", 0);
    const int device_pad = cfg_get_int_value("PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES", 0);
    const int bitslice = cfg_get_int_value("PGMIO_BITSLICE_PRE_PADDING", 1);
    if (krds || condone || knob != 0 || chain_pad != 0 || device_pad != 0 || bitslice == 0) {
        notes += "\n\n- The following changes from default values for Advanced Options settings are in effect:";
        if (krds) notes += "\n\tDisable KRDS ID check: ON";
        if (condone) notes += "\n\tDisable AS mode CONF_DONE error check: ON";
        if (knob != 0) notes += "\n\tProgram length count adjustment: " + std::to_string(knob);
        if (chain_pad != 0) notes += "\n\tPost-chain bitstream pad bytes: " + std::to_string(chain_pad);
        if (device_pad != 0) notes += "\n\tPost-device bitstream pad bytes: " + std::to_string(device_pad);
        if (bitslice == 0) notes += "\n\tBitslice padding value: 0";
    }
    notes += "\n";
    m_map_file << notes;
    // The close writes what is still buffered: a failure there (a full disk)
    // leaves its reason in errno.
    errno = 0;
    m_map_file.close();
    if (m_map_file.fail() || !fio_commit_temp(report.temp, report.path)) {
        const int error = errno;
        fio_discard_temp(report.temp);
        pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(report.path, error)));
        return false;
    }
    // Mended: this note came when the map was opened, before a failed write
    // of the file it names.
    pgmio_post(pgmio_msg_map_file_info(report.path, report.image));
    return true;
}
