// User data in a flash: HEX files, raw binary files and raw-data partitions
// turned into pages and placed; the sub-partition list of a placed mapping
// and the data of a PUF partition.
#include <algorithm>
#include <fstream>
#include <memory>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_fileio_types.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_flash_placement_internal.h"
#include "pgmio_hex_reader.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "prog_common_crc.h"
#include "prog_famdb.h"

namespace {

// Turns files and partitions named in a job into pages of a PGMIO_FLASH_MAPPING in two steps: a
// loader prepares the page, then place_loaded passes the block's pages to place_pages and compares
// the highest end with the limit. The HEX and raw binary loaders add a page, while a raw
// partition's page is expected to exist already. Results travel up as PGMIO_FLASH_PLACE codes, 0
// meaning success, and a failed load skips placing. End addresses and limits are inclusive, so
// spans are worked out in 64 bits. The sub-partition table reads placed addresses and therefore
// belongs after placing.
const char* const SOURCE_FLASH_INPUTS = "pgm/pgmio/pgmio_flash_mapping";
// Equals the largest 32-bit address, so code comparing ends has to test for it first, as
// place_loaded does.
constexpr uint32_t NONE = 0xFFFFFFFFu;
constexpr uint64_t PUF_DATA_SIZE = 65536;
// The first copy takes at most 3 * 4096 = 12288 bytes, so it ends before 0x8000, and the second
// ends by 0xB000, inside the 65536 bytes.
constexpr uint64_t PUF_COPY_OFFSET = 0x8000;
constexpr uint64_t PUF_ITEM_SIZE = 4096;

// An entry's end address: 0 and 0xFFFFFFFF both mean none.
uint32_t end_of(const HEX_FILE& entry)
{
    return entry.m_second_address == 0 ? NONE : entry.m_second_address;
}

std::string display_name(const HEX_FILE& entry)
{
    return entry.m_name.empty() ? entry.m_path.filename() : entry.m_name;
}

// One piece of the merged HEX page: bytes of a record, or erased fill.
struct HEX_PIECE {
    // 64 bits wide so that address + length can pass 0xFFFFFFFF and still compare correctly with
    // the limit.
    uint64_t address;
    uint64_t length;
    const uint8_t* data;  // null: 0xFF fill
};

}  // namespace

// ---------------------------------------------------------------------------
// HEX records into one page
// ---------------------------------------------------------------------------
// Lays the records out (absolute: at their own addresses, relative: from the
// start, or top-down below the limit, keeping the gaps between records),
// checks the span against the limit in 64-bit arithmetic before anything is
// allocated, and appends one merged page "auto_hex" to the target block.
static uint32_t place_hex_records(PGMIO_FLASH_MAPPING& mapping, const std::vector<PGMIO_HEX_RECORD>& records,
                                  uint32_t start, uint32_t limit, uint32_t end_address, uint32_t target, bool top_down,
                                  bool absolute)
{
    std::vector<const PGMIO_HEX_RECORD*> order;
    // One past the highest absolute end in the file. The first relative record needs it to know
    // the full span before later records are visited.
    uint64_t total_end = 0;
    for (const PGMIO_HEX_RECORD& record : records) {
        total_end = std::max(total_end, record.absolute_end() + 1);
        // Records with equal starts are taken once: the first one.
        if (std::none_of(order.begin(), order.end(),
                         [&](const PGMIO_HEX_RECORD* r) { return r->absolute_start() == record.absolute_start(); }))
            order.push_back(&record);
    }
    // Sorting lets a single forward pass find gaps and overlaps by comparing each record with the
    // end of the one before it.
    std::stable_sort(order.begin(), order.end(), [](const PGMIO_HEX_RECORD* a, const PGMIO_HEX_RECORD* b) {
        return a->absolute_start() < b->absolute_start();
    });

    // Pieces point into the records' own bytes, so the records must stay alive and unchanged until
    // the merged page is built.
    std::vector<HEX_PIECE> pieces;
    uint32_t result = 0;
    uint64_t next = 0;          // one past the last piece
    uint64_t previous_end = 0;  // one past the previous record's absolute end
    for (size_t k = 0; k < order.size() && result == 0; ++k) {
        const PGMIO_HEX_RECORD& record = *order[k];
        // end_offset is inclusive, so an empty record ends one below its start, such as
        // start_offset 0x10 with end_offset 0x0F. One such record makes the whole file invalid.
        if (uint64_t{record.end_offset} + 1 == record.start_offset) {
            result = PGMIO_FLASH_PLACE_INVALID_HEX;
            break;
        }
        // Wraps to a huge value when the end lies below the start; the next condition tests that
        // case first, before length is relied on.
        const uint64_t length = uint64_t{record.end_offset} - record.start_offset + 1;
        // Mends records that overlap each other (a gap of negative length):
        // the file is refused as invalid.
        if (record.end_offset < record.start_offset || record.data.size() < length ||
            (k > 0 && record.absolute_start() < previous_end)) {
            result = PGMIO_FLASH_PLACE_INVALID_HEX;
            break;
        }
        uint64_t address;
        if (absolute) {
            // For absolute records start is the lowest free address, not a base to add. They
            // cannot be moved, so one below it ends the load. The separate stop code keeps
            // load_hex_file_pages from prompting a second time.
            if (record.absolute_start() < start) {
                pgmio_debug_print(2,
                                  "Detected that hex file start address (0x%08x) is overlaped with existing flash "
                                  "data. The empty flash location is started with 0x%08x.",
                                  static_cast<unsigned>(record.absolute_start()), start);
                pgmio_prompt(pgmio_msg_invalid_abs_addr());
                result = PGMIO_FLASH_PLACE_PROMPTED_STOP;
                break;
            }
            address = record.absolute_start();
            if (k > 0 && address > next) pieces.push_back({next, address - next, nullptr});
        } else if (k == 0) {
            // Span from the lowest record to the highest end, gaps included: records at
            // 0x100-0x10F and 0x120-0x12F give 0x130 - 0x100 = 0x30.
            const uint64_t size = total_end - record.absolute_start();
            PGMIO_CHECK(SOURCE_FLASH_INPUTS, size > 0, "total_size > 0");
            // The limit is inclusive, so limit + 1 bytes exist from address 0. Refusing a larger
            // span here keeps the top-down subtraction from wrapping.
            if (uint64_t{limit} + 1 < size) {
                result = PGMIO_FLASH_PLACE_DOES_NOT_FIT;
                break;
            }
            if (top_down) {
                // Puts the last byte exactly on the limit: limit 0xFFFF and size 0x30 give 0xFFD0.
                // An odd result is reported, but placing goes on.
                address = uint64_t{limit} - size + 1;
                if (address % 2 != 0) pgmio_post(pgmio_msg_hex_file_not_word_align(mapping.get_main_hex_file_name()));
                if (address < start) {
                    result = PGMIO_FLASH_PLACE_DOES_NOT_FIT;
                    break;
                }
            } else {
                address = start;
            }
        } else {
            // Cannot wrap, because the overlap test has passed. Take records at 0x100-0x10F and
            // 0x120-0x12F placed upward from 0x4000: next is 0x4010 and previous_end 0x110, so the
            // gap is 0x10 and the second record lands at 0x4020.
            const uint64_t gap = record.absolute_start() - previous_end;
            if (gap > 0) pieces.push_back({next, gap, nullptr});
            address = next + gap;
        }
        pieces.push_back({address, length, record.data.data()});
        // next runs in flash addresses and previous_end in the file's own addresses; relative
        // placing needs both to carry a gap over.
        next = address + length;
        previous_end = record.absolute_end() + 1;
    }

    // Mended: a file without data bytes added no page, and placing that page
    // stopped the conversion with an internal error. It does not fit above
    // a start; at address 0 it is refused as invalid.
    if (result == 0 && pieces.empty())
        result = start == 0 ? PGMIO_FLASH_PLACE_INVALID_HEX : PGMIO_FLASH_PLACE_DOES_NOT_FIT;
    if (result == 0) {
        const uint64_t first = pieces.front().address;
        // next is one past the last byte, so it may equal limit + 1. The page takes its size as a
        // 32-bit count of bits, so a span of 0x20000000 bytes or more is refused.
        if (next < start || next > uint64_t{limit} + 1 || (next - first) * 8 > 0xFFFFFFFFu) {
            result = PGMIO_FLASH_PLACE_DOES_NOT_FIT;
        } else {
            // Starting from 0xFF everywhere means that fill pieces need no copying.
            std::vector<uint8_t> bytes(next - first, 0xFF);
            for (const HEX_PIECE& piece : pieces)
                if (piece.data)
                    std::copy(piece.data, piece.data + piece.length, bytes.begin() + (piece.address - first));
            const uint32_t bits = static_cast<uint32_t>(bytes.size() * 8);
            auto* page = new PGMIO_LOGICAL_ADDR_DATA(static_cast<uint32_t>(first), end_address, bytes.data(), bits,
                                                     bits, "auto_hex");
            mapping.add_page(target, page);
        }
    }
    return result;
}

// Picks the job entry for the sector type, reads it and has place_hex_records add the page. A boot
// or main slot without a file returns 0 and adds nothing. DOES_NOT_FIT is returned without a
// message from here; the other failures are reported before returning.
uint32_t PGMIO_FLASH_MAPPING::load_hex_file_pages(uint32_t sector_type, uint32_t default_start, uint32_t limit,
                                                  PGMIO_CCF& job, uint32_t hex_index)
{
    const HEX_FILE* entry = nullptr;
    uint32_t target = PGMIO_HEX_BLOCK;
    // Stays 1 for PGMIO_HEX_BLOCK, which takes one file per call through hex_index and so passes
    // the multiple-files test.
    uint32_t n_files = 1;
    switch (sector_type) {
        case PGMIO_BOTTOM_BOOT:
            target = PGMIO_BOTTOM_BOOT;
            n_files = job.get_n_bottom_boot_files();
            if (n_files == 1) entry = &job.get_bottom_boot_file(0);
            break;
        case PGMIO_TOP_BOOT:
        case PGMIO_MAIN:
            target = PGMIO_TOP_BOOT;
            // Main-block and top-boot files share one slot, so one of each already counts as two.
            // Under either sector type the page goes to the top-boot block.
            n_files = job.get_n_main_block_files() + job.get_n_top_boot_files();
            if (n_files == 1) {
                entry = job.get_n_main_block_files() == 1 ? &job.get_main_block_file(0) : &job.get_top_boot_file(0);
                // Must be recorded before the records are laid out, because the word-alignment
                // message asks the mapping for this name.
                add_main_hex_file_name(entry->m_path.filename());
            }
            break;
        case PGMIO_HEX_BLOCK:
            PGMIO_CHECK(SOURCE_FLASH_INPUTS, hex_index < job.get_n_hex_files(), "hex_index < ccf.get_n_hex_files()");
            entry = &job.get_hex_file(hex_index);
            break;
        default:
            pgmio_internal_error("unknown flash sector type", SOURCE_FLASH_INPUTS, __LINE__);
    }
    if (n_files >= 2) {
        pgmio_prompt(pgmio_msg_multiple_hex_files());
        return PGMIO_FLASH_PLACE_PROMPTED_STOP;
    }
    if (entry == nullptr) return 0;

    // Boot and main files are read unswapped. For HEX blocks PGMIO_SWAP_HEX_BYTE_DATA forces the
    // swap and wins over the disabling setting; with both off, files not marked little-endian are
    // swapped.
    bool swap = false;
    if (sector_type == PGMIO_HEX_BLOCK) {
        if (cfg_is_on("PGMIO_SWAP_HEX_BYTE_DATA"))
            swap = true;
        else if (!cfg_is_on("PGMIO_ASC_DISABLE_SWAP_HEX_DATA"))
            swap = !entry->m_little_endian;
    }

    const std::string device_name = job.get_device();
    const PGMIO_CONFIG_SCHEME scheme = job.get_passive_prog_mode();
    // One of the two lookups must know the device, or the file is not read at all.
    if (!GFPDB_HELPER::is_gfpdb_flash(device_name, static_cast<int>(scheme), true, false) &&
        DIZ_IVOICE_INDEX::lookup_device(device_name) == nullptr) {
        if (scheme == PGMIO_CONFIG_AS || scheme == PGMIO_CONFIG_AS4)
            pgmio_post(pgmio_msg_unrecognized_configuration_device(device_name));
        else
            pgmio_post(pgmio_msg_unsupported_device(device_name));
        return PGMIO_FLASH_PLACE_INVALID_HEX;
    }

    PGMIO_HEX_READER reader;
    reader.set_file(entry->m_path.fullpath());
    if (!reader.read_hex_file(swap, false)) {
        // Mended: a HEX file that could not be read or was malformed failed
        // the conversion without naming the file or the cause.
        const std::string path = entry->m_path.fullpath();
        if (!fio_input_file_problem(path, UINT64_MAX).empty())
            pgmio_post(pgmio_msg_file_io_error(fio_input_error_text(path)));
        else
            pgmio_prompt(pgmio_msg_invalid_hex_file(entry->m_path.filename()));
        return PGMIO_FLASH_PLACE_INVALID_HEX;
    }

    // A relative entry's nonzero offset replaces default_start; an absolute entry's offset is
    // ignored. In top-down slots start is a lower bound, not the place where the data begins.
    const uint32_t start = entry->m_absolute || entry->m_offset == 0 ? default_start : entry->m_offset;
    // Compared with the size afterwards, so that an older page at the back is not renamed when
    // nothing was added.
    const size_t n_before = block_list(target).size();
    const uint32_t result = place_hex_records(*this, reader.get_records(), start, limit, end_of(*entry), target,
                                              sector_type != PGMIO_HEX_BLOCK, entry->m_absolute);
    reader.free_records();
    if (result == PGMIO_FLASH_PLACE_INVALID_HEX) {
        pgmio_prompt(pgmio_msg_invalid_hex_file(entry->m_path.filename()));
    } else if (result == 0 && block_list(target).size() > n_before) {
        // The page just loaded takes the entry's name.
        block_list(target).back()->set_name(display_name(*entry));
    }
    return result;
}

// Takes the image whole at one start address, with no records to lay out.
uint32_t PGMIO_FLASH_MAPPING::load_rbf_file_page(uint32_t sector_type, uint32_t default_start, uint32_t limit,
                                                 PGMIO_CCF& job, uint32_t rbf_index)
{
    PGMIO_CHECK(SOURCE_FLASH_INPUTS, sector_type == PGMIO_RBF_BLOCK, "unknown flash sector type for rbf file");
    PGMIO_CHECK(SOURCE_FLASH_INPUTS, rbf_index < job.get_n_rbf_files(), "rbf_index < ccf.get_n_rbf_files()");
    const HEX_FILE& entry = job.get_rbf_file(rbf_index);
    // Mended: an absolute raw binary file (no addresses of its own) ignored its start address.
    const uint32_t start = entry.m_absolute || entry.m_offset != 0 ? entry.m_offset : default_start;

    // Owned here on both paths: deleted in the failure branch, otherwise held by image, so the
    // early return for a bad size frees it too.
    PGMIO_BITFIELD* read = nullptr;
    if (!PGMIO_DEVICE_FILE_READER::read_rbf_file(entry.m_path, !entry.m_little_endian, &read) || read == nullptr) {
        delete read;
        pgmio_prompt(pgmio_msg_invalid_bin_file(entry.m_path.fullpath()));
        return PGMIO_FLASH_PLACE_INVALID_RBF;
    }
    std::unique_ptr<PGMIO_BITFIELD> image(read);
    const uint64_t bits = image->get_qword_bit_size();
    // Inclusive last byte, with bits rounded up to whole bytes: 12 bits at 0x100 take 2 bytes and
    // give 0x101. Zero bits would give start - 1, which is why bits == 0 is tested first.
    const uint64_t last = uint64_t{start} + (bits + 7) / 8 - 1;
    if (bits == 0 || bits > 0xFFFFFFFFu || last > 0xFFFFFFFFu || last > uint64_t{limit} + 1)
        return PGMIO_FLASH_PLACE_DOES_NOT_FIT;
    auto* page = new PGMIO_LOGICAL_ADDR_DATA(start, end_of(entry), image->get_base_address(),
                                             static_cast<uint32_t>(bits), static_cast<uint32_t>(bits), "auto_rbf");
    page->set_name(display_name(entry));
    add_page(PGMIO_RBF_BLOCK, page);
    return 0;
}

// Works out the partition's range and sets the start address of its page. The limit is not known
// here; place_loaded applies it later.
uint32_t PGMIO_FLASH_MAPPING::place_raw_partition(uint32_t sector_type, PGMIO_CCF& job, uint32_t partition_index)
{
    PGMIO_CHECK(SOURCE_FLASH_INPUTS, sector_type == PGMIO_PARTITION_BLOCK, "unknown flash sector type for raw data");
    const CCF_PARTITION partition = job.get_partition(partition_index);
    PGMIO_CHECK(SOURCE_FLASH_INPUTS, !partition.m_name.empty(), "partition.m_name.size() > 0");
    PGMIO_CHECK(SOURCE_FLASH_INPUTS, partition.m_size > 0, "partition.m_size > 0");
    uint64_t start = partition.m_start_address;
    uint64_t end = start + partition.m_size - 1;
    if (partition.m_address_mode == PGMIO_PAGE_ADDRESS_AUTO) {
        start = compute_auto_address(job, PGMIO_PARTITION_BLOCK, partition_index, partition.m_size);
        end = start + partition.m_size - 1;
    } else if (partition.m_address_mode == PGMIO_PAGE_ADDRESS_BLOCK) {
        // A block range brings its own end and may be larger than the data; in the other modes the
        // end follows from the size.
        end = partition.m_end_address;
    }
    // Testing end < start first keeps the subtraction from wrapping. With start 0x1000 and size
    // 0x200, a block end of 0x11FF just fits, while 0x10FF leaves 0x100 bytes and is refused.
    if (end < start || end - start + 1 < partition.m_size) return PGMIO_FLASH_PLACE_DOES_NOT_FIT;
    if (partition.m_type == PGMIO_COF_KEY_PARTITION) {
        PGMIO_LOGICAL_ADDR_DATA* page = nullptr;
        // The first page with the partition's name is taken. Without a match page stays null,
        // which build_puf_partition_data checks for.
        for (PGMIO_LOGICAL_ADDR_DATA* p : m_partition)
            if (p->get_name() == partition.m_name) {
                page = p;
                break;
            }
        if (const uint32_t r = build_puf_partition_data(partition.m_files, page)) return r;
    }
    // Comes after the PUF data, so a failed build leaves the start address as it was.
    set_page_start_address(PGMIO_PARTITION_BLOCK, partition_index, static_cast<uint32_t>(start),
                           partition.m_address_mode == PGMIO_PAGE_ADDRESS_AUTO);
    return 0;
}

// ---------------------------------------------------------------------------
// The three input slots
// ---------------------------------------------------------------------------
namespace {

// Second half of all three place functions. The limit is tested after place_pages has run, on the
// highest_end it was given by reference.
uint32_t place_loaded(PGMIO_FLASH_MAPPING& mapping, uint32_t block, uint32_t page_index, uint32_t limit, PGMIO_CCF& job,
                      uint32_t& highest_end, uint8_t* image, bool write_map, std::vector<uint32_t>* ranges)
{
    PGMIO_LOGICAL_ADDR_DATA_LIST* pages = mapping.get_pages(block, page_index);
    PGMIO_CHECK(SOURCE_FLASH_INPUTS, pages != nullptr, "list != NULL");
    const uint32_t result =
        mapping.place_pages(*pages, highest_end, image, write_map, job.get_final_cascaded_asc_count(), ranges, false);
    if (result != 0) return result;
    // NONE is exempt, since as a plain number it would exceed any smaller limit.
    return highest_end != NONE && highest_end > limit ? uint32_t{PGMIO_FLASH_PLACE_DOES_NOT_FIT} : 0u;
}

}  // namespace

// Loading must come first, because place_loaded works on pages the mapping already holds. When
// loading fails, highest_end, image and ranges are left untouched.
uint32_t PGMIO_FLASH_MAPPING::place_hex_file_data(uint32_t sector_type, uint32_t default_start, uint32_t limit,
                                                  PGMIO_CCF& job, uint32_t& highest_end, uint8_t* image, bool write_map,
                                                  uint32_t hex_index, uint32_t page_index,
                                                  std::vector<uint32_t>* ranges)
{
    if (const uint32_t r = load_hex_file_pages(sector_type, default_start, limit, job, hex_index)) return r;
    return place_loaded(*this, sector_type, page_index, limit, job, highest_end, image, write_map, ranges);
}

uint32_t PGMIO_FLASH_MAPPING::place_rbf_file_data(uint32_t sector_type, uint32_t default_start, uint32_t limit,
                                                  PGMIO_CCF& job, uint32_t& highest_end, uint8_t* image, bool write_map,
                                                  uint32_t rbf_index, uint32_t page_index,
                                                  std::vector<uint32_t>* ranges)
{
    if (const uint32_t r = load_rbf_file_page(sector_type, default_start, limit, job, rbf_index)) return r;
    return place_loaded(*this, sector_type, page_index, limit, job, highest_end, image, write_map, ranges);
}

// Takes no default start, as the partition carries its own address settings.
uint32_t PGMIO_FLASH_MAPPING::place_raw_data(uint32_t sector_type, uint32_t limit, PGMIO_CCF& job,
                                             uint32_t& highest_end, uint8_t* image, bool write_map,
                                             uint32_t partition_index, uint32_t page_index,
                                             std::vector<uint32_t>* ranges)
{
    if (const uint32_t r = place_raw_partition(sector_type, job, partition_index)) return r;
    return place_loaded(*this, sector_type, page_index, limit, job, highest_end, image, write_map, ranges);
}

// ---------------------------------------------------------------------------
// Sub-partitions and PUF data
// ---------------------------------------------------------------------------
const std::vector<PGMIO_SUB_PARTITION>& PGMIO_FLASH_MAPPING::build_sub_partition_table()
{
    // The table is a member returned by reference, so each call invalidates entries that a caller
    // still refers to from an earlier one.
    m_sub_partitions.clear();
    auto add = [this](const PGMIO_LOGICAL_ADDR_DATA* page, uint32_t type) {
        m_sub_partitions.push_back({page->get_name(), page->get_placed_start(), page->get_placed_end(), type});
    };
    if (m_option_page) add(m_option_page, PGMIO_SUB_PARTITION::BOOT_IMAGE);
    // Mends BOOT_INFO listed twice: the firmware page placed as the CMF data
    // may be the option page itself, and one page is one sub-partition.
    if (m_cmf_page && m_cmf_page != m_option_page) add(m_cmf_page, PGMIO_SUB_PARTITION::BOOT_IMAGE);
    // Walked from the back, so the last page of a list comes first within its group.
    for (auto i = m_main.rbegin(); i != m_main.rend(); ++i)
        add(*i, (*i)->get_name() == "FACTORY_IMAGE" ? PGMIO_SUB_PARTITION::BOOT_IMAGE : PGMIO_SUB_PARTITION::ORDINARY);
    for (auto i = m_partition.rbegin(); i != m_partition.rend(); ++i) {
        const std::string name = (*i)->get_name();
        // Names must match exactly: a partition called SPT2 or puf is listed as ordinary.
        const bool system = name == "PUF" || name == "SPT0" || name == "SPT1" || name == "CPB0" || name == "CPB1";
        add(*i, system ? PGMIO_SUB_PARTITION::SYSTEM : PGMIO_SUB_PARTITION::ORDINARY);
    }
    for (const PGMIO_LOGICAL_ADDR_DATA_LIST* list : {&m_hex, &m_rbf, &m_pr_sof})
        for (auto i = list->rbegin(); i != list->rend(); ++i) add(*i, PGMIO_SUB_PARTITION::ORDINARY);
    return m_sub_partitions;
}

namespace {

// Reads a whole input of at most PUF_ITEM_SIZE bytes to target.
bool read_puf_item(const FIO_PATH& path, uint8_t* target)
{
    std::ifstream in(path.fullpath(), std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, so the sign is tested before the unsigned cast. The cap protects
    // what follows the item: a file of 4097 bytes would spill into it.
    if (size < 0 || static_cast<uint64_t>(size) > PUF_ITEM_SIZE) return false;
    in.seekg(0);
    in.read(reinterpret_cast<char*>(target), size);
    // A read cut short fails. A file smaller than the item is accepted, and the rest of the item
    // keeps the zeros filled in by the caller.
    return in.gcount() == size;
}

// Stores the lowest byte first whatever the host's byte order: 4096 becomes 00 10 00 00.
void put_u32(uint8_t* p, uint32_t value)
{
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(value >> (8 * k));
}

}  // namespace

// Builds the contents in place: a header item, the PUF file at 4096, an optional second file at
// 8192, then a duplicate of it all at PUF_COPY_OFFSET. The page must already exist and hold
// exactly PUF_DATA_SIZE bytes.
uint32_t PGMIO_FLASH_MAPPING::build_puf_partition_data(const std::vector<FIO_PATH>& files,
                                                       PGMIO_LOGICAL_ADDR_DATA* page)
{
    PGMIO_CHECK(SOURCE_FLASH_INPUTS, page != nullptr, "data");
    if (files.empty()) {
        pgmio_post(pgmio_msg_missing_input_file("PUF"));
        return PGMIO_FLASH_PLACE_PUF_ERROR_3;
    }
    PGMIO_CHECK(SOURCE_FLASH_INPUTS, (page->get_qword_size() >> 3) == PUF_DATA_SIZE,
                "(data->get_size() >> 3) == puf_data_size");
    FIO_PATH puf_file;
    FIO_PATH second;
    // The last file of each type wins and other types are ignored. A nonempty list without a PUF
    // file is caught by the check after the loop.
    for (const FIO_PATH& file : files) {
        const FIO_EXTENSION_TYPE type = fio_get_extension_type(file);
        if (type == FIO_PUF_EXT)
            puf_file = file;
        else if (type == FIO_WKEY_EXT)
            second = file;
    }
    PGMIO_CHECK(SOURCE_FLASH_INPUTS, !puf_file.filename().empty(), "!puf_file.filename().empty()");
    uint8_t* data = page->get_data();
    PGMIO_CHECK(SOURCE_FLASH_INPUTS, data != nullptr, "puf_data");

    const bool has_second = !second.empty();
    // Clears first, so that short files are padded with zeros and a repeated call starts afresh
    // instead of reversing bytes already reversed.
    std::fill(data, data + PUF_DATA_SIZE, 0);
    // The first word is the number of files. The words at 8 and 12 match the offsets the files are
    // read to below, with 0 when there is no second file.
    put_u32(data, has_second ? 2 : 1);
    put_u32(data + 8, PUF_ITEM_SIZE);
    put_u32(data + 12, has_second ? 2 * PUF_ITEM_SIZE : 0);

    uint32_t result = 0;
    if (!read_puf_item(puf_file, data + PUF_ITEM_SIZE)) {
        result = PGMIO_FLASH_PLACE_PUF_ERROR_1;
        pgmio_post(pgmio_msg_file_io_error(puf_file.fullpath()));
    } else if (has_second && !read_puf_item(second, data + 2 * PUF_ITEM_SIZE)) {
        result = PGMIO_FLASH_PLACE_PUF_ERROR_2;
        pgmio_post(pgmio_msg_file_io_error(second.fullpath()));
    }
    if (result == 0) {
        // Covers the header item plus one or two files, 8192 or 12288 bytes. Reversing before
        // copying gives both copies the same bytes, header included; a failed read skips both
        // steps.
        const uint64_t used = has_second ? 3 * PUF_ITEM_SIZE : 2 * PUF_ITEM_SIZE;
        for (uint64_t k = 0; k < used; ++k) data[k] = pgm_reverse_byte(data[k]);
        std::copy(data, data + used, data + PUF_COPY_OFFSET);
    }
    return result;
}
