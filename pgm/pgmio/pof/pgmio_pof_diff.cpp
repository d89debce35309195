// The difference of two configuration PROM images: the page that the new
// image adds to the reference, written alone (HEX, STAPL/byte code or a
// programming object file holding only the update page).
//
// Both images come from files, so every address taken from them (option
// area, page table, page data) is checked against the PROM before use.
#include <algorithm>
#include <memory>

#include "core_fileio.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_diff_export.h"
#include "pgmio_pof_internal.h"
#include "pgmio_pofio_export.h"
#include "pgmio_support.h"

namespace {

// Compares two PROM images of one device page by page and writes the single page in which their
// page usage differs. create_file drives the work: initial_check and load_geometry run first,
// because the later steps rely on the addresses and sizes that load_geometry stores. The option
// list then yields the page masks and the page table, compare_data confirms that the reference's
// pages agree in both images, and the file extension selects the writer. The STAPL and POF writers
// share build_prom_image, while the HEX writer takes its bytes straight from the source image.
constexpr const char* SOURCE_POF_DIFF = "pgm/pgmio/pgmio_pof_diff";

// Option codes of the page areas in the device's option list.
constexpr int OPTION_PAGE_USAGE = 30;
// Four bits per page, so the fields of the eight possible pages fill 32 bits.
constexpr int OPTION_PAGE_FIELDS = 31;
constexpr int OPTION_PAGE_TABLE = 35;

// The option area: 64 bytes from the option byte address.
constexpr uint32_t OPTION_AREA_BYTES = 64;
// 48 bits: a 23-bit start and a 25-bit length. The table of eight entries takes 48 bytes.
constexpr uint32_t PAGE_ENTRY_BYTES = 6;
// In a page mask a clear bit marks a page in use, so all ones means that no page is used.
constexpr uint8_t NO_PAGE = 0xFF;

// Bits count from the low end of each byte: bit 11 is bit 3 of byte 1. There is no bounds check,
// so the caller must have tested the position against the PROM size.
bool bit_of(const uint8_t* bytes, uint64_t bit)
{
    return ((bytes[bit / 8] >> (bit % 8)) & 1) != 0;
}

// Assembles the entry low byte first: the byte at 'at' gives bits 0-7 and the one at 'at' + 5
// gives bits 40-47.
uint64_t entry_of(const uint8_t* bytes, uint32_t at)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < PAGE_ENTRY_BYTES; ++i) v |= uint64_t(bytes[at + i]) << (8 * i);
    return v;
}

// A page-table entry: start in 16-bit words (bits 0-22), length in 4-bit
// units (bits 23-47).
struct PAGE {
    uint32_t start_byte;
    uint32_t n_bits;  // 4 x length, rounded up to whole bytes
    uint32_t n_bytes() const { return n_bits / 8; }
};

// Start 0x8000 with length 3 gives start byte 0x10000 and 12 bits, rounded up to 16 bits or 2
// bytes. A length of 25 bits times 4 still fits in 32 bits. Nothing here is compared with the
// PROM; the callers do that.
PAGE page_of(uint64_t entry)
{
    const uint32_t start = static_cast<uint32_t>(entry & 0x7FFFFF);
    const uint64_t length = entry >> 23;
    return {2 * start, static_cast<uint32_t>(((4 * length + 7) / 8) * 8)};
}

// The dot-led, lower-cased extension of a path, and whether it is the
// extension of a file kind.
std::string dot_extension(const FIO_PATH& path)
{
    return pgmio_lower(std::string(".").append(path.extension()));
}

bool is_kind(const std::string& extension, FIO_EXTENSION_TYPE type)
{
    return extension == FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

}  // namespace

PGMIO_POF_DIFF::PGMIO_POF_DIFF(const PGMIO_BITFIELD* reference, const PGMIO_BITFIELD* image, const DIZ_IVOICE* device,
                               const FIO_PATH& diff_path, const FIO_PATH& output_path, const FIO_PATH& reference_path,
                               bool append, uint32_t value)
    : m_diff_path(diff_path),
      m_output_path(output_path),
      m_reference_path(reference_path),
      m_fir_bitfield(reference),
      m_sec_bitfield(image),
      m_device(device),
      m_value(value),
      m_append(append)
{}

// Posts the reason and returns false, so that a failing step can leave with a single return
// statement.
bool PGMIO_POF_DIFF::reject(const char* why)
{
    pgmio_post(pgmio_msg_fail_to_create_file("remote update difference", m_diff_path.fullpath(), why));
    return false;
}

bool PGMIO_POF_DIFF::initial_check()
{
    // The extension is tested first because an unsupported format is a user's mistake and gets a
    // prompt, while a null device or image below counts as an internal error. create_file relies
    // on just these four kinds getting through.
    const std::string extension = dot_extension(m_diff_path);
    if (!is_kind(extension, FIO_JAM_EXT) && !is_kind(extension, FIO_JBC_EXT) && !is_kind(extension, FIO_HEXOUT_EXT) &&
        !is_kind(extension, FIO_POF_EXT)) {
        pgmio_prompt(pgmio_msg_output_file_format_not_supported(extension));
        return false;
    }
    PGMIO_CHECK(SOURCE_POF_DIFF, m_device != NULL);
    PGMIO_CHECK(SOURCE_POF_DIFF, m_fir_bitfield != NULL);
    PGMIO_CHECK(SOURCE_POF_DIFF, m_sec_bitfield != NULL);
    return true;
}

// The option area and the PROM's size from the device's first programming
// record; both images must cover the whole PROM.
bool PGMIO_POF_DIFF::load_geometry()
{
    // The record list is found under the lower-cased name. create_file repeats this lookup without
    // testing for null, which is sound only after this method has returned true.
    const PGMIO_PCF_FILE_INFO_LIST* records =
        m_device->get_pcf_info() != nullptr
            ? m_device->get_pcf_info()->get_pcf_file_info(pgmio_lower(m_device->get_pcf()))
            : nullptr;
    // The order of the conditions matters: each pointer is tested before the next one is reached
    // through it. A non-null 'constants' below therefore also proves that there is a first record.
    const bool has_constants = records != nullptr && !records->empty() &&
                               records->front()->get_dreskan_constants_list() != nullptr &&
                               !records->front()->get_dreskan_constants_list()->empty();
    const PGMIO_DRESKAN_CONSTANTS* constants =
        has_constants ? records->front()->get_dreskan_constants(int16_t(-1)) : nullptr;
    if (constants == nullptr || records->front()->get_options_list() == nullptr)
        return reject("The device has no configuration page table.");
    m_option_bits_addr = constants->m_option_bits_addr;
    m_top_address = constants->m_top_address;
    m_option_reg_bits = records->front()->get_n_options_bits();
    // m_top_address is the last valid byte, not the size. The sum is made in 64 bits because a top
    // address of 0xFFFFFFFF plus 1 would wrap to 0 in 32 bits.
    const uint64_t prom_bytes = uint64_t(m_top_address) + 1;
    if (uint64_t(m_option_bits_addr) + OPTION_AREA_BYTES > prom_bytes)
        return reject("The device's option area lies outside the device.");
    // A reference image shorter than the PROM (a damaged or foreign file)
    // would be read past its end.
    if (m_fir_bitfield->get_byte_size() < prom_bytes || m_sec_bitfield->get_byte_size() < prom_bytes) {
        pgmio_prompt(pgmio_msg_cannt_generate_diff_file());
        return false;
    }
    return true;
}

bool PGMIO_POF_DIFF::create_file()
{
    if (!initial_check() || !load_geometry()) return false;
    const uint8_t* fir = m_fir_bitfield->get_base_address();
    const uint8_t* sec = m_sec_bitfield->get_base_address();
    const uint64_t prom_bits = (uint64_t(m_top_address) + 1) * 8;
    // From here on positions count in bits, since the options give their place as a bit offset
    // within the option area.
    const uint64_t area = uint64_t(m_option_bits_addr) * 8;

    // Both masks start with no page in use, and the loop clears bit k for page k. If the device
    // lists no page-usage option, both stay 0xFF and the test for equal masks below rejects the
    // pair.
    uint8_t fir_page_mask = NO_PAGE;
    uint8_t sec_page_mask = NO_PAGE;
    uint32_t page_field_base = 0;
    uint32_t table_offset = 0;
    bool have_table = false;
    const PGMIO_PCF_FILE_INFO_LIST* records =
        m_device->get_pcf_info()->get_pcf_file_info(pgmio_lower(m_device->get_pcf()));
    for (const PGMIO_PCF_OPTIONS* option : *records->front()->get_options_list()) {
        if (option == nullptr) continue;
        const uint64_t at = area + option->m_addr;
        switch (static_cast<int>(option->m_option)) {
            case OPTION_PAGE_USAGE:
                if (at + 8 > prom_bits) return reject("The page-usage field lies outside the device.");
                for (uint32_t k = 0; k < 8; ++k) {
                    if (!bit_of(fir, at + k)) fir_page_mask = static_cast<uint8_t>(fir_page_mask & ~(1u << k));
                    // Without m_append a reference that uses pages 0 and 1 counts as using page 0
                    // alone: clearing bit 1 gives 0xFC, which turns into 0xFE at once. Page 1 is
                    // then left out of the comparison and can be the page that is written.
                    if (!m_append && fir_page_mask == 0xFC) fir_page_mask = 0xFE;
                    if (!bit_of(sec, at + k)) sec_page_mask = static_cast<uint8_t>(sec_page_mask & ~(1u << k));
                }
                if (fir_page_mask == NO_PAGE || sec_page_mask == NO_PAGE) return reject("No page is in use.");
                break;
            case OPTION_PAGE_FIELDS:
                if (at + 32 > prom_bits) return reject("The page fields lie outside the device.");
                page_field_base = static_cast<uint32_t>(at);
                break;
            case OPTION_PAGE_TABLE: {
                const uint64_t offset = at;
                // entry_of reads whole bytes, so the table must begin on a byte boundary.
                PGMIO_CHECK(SOURCE_POF_DIFF, (offset % 8) == 0);
                // Room for eight entries is tested here once, so that later code can read the
                // entry of pages 0 to 7 without a further check.
                if (offset / 8 + 8 * PAGE_ENTRY_BYTES > prom_bits / 8)
                    return reject("The page table lies outside the device.");
                table_offset = static_cast<uint32_t>(offset / 8);
                have_table = true;
                break;
            }
            default:
                break;
        }
    }
    if (!have_table) return reject("The device has no configuration page table.");

    if (fir_page_mask == sec_page_mask) {
        // With m_append the reference mask moves down by one page, so two images that both use
        // pages 0 and 1 (0xFC) leave 0xFE for the reference and page 1 becomes the difference.
        // With 0xFF on both sides the shift changes nothing and the pair is still rejected.
        if (m_append) fir_page_mask = static_cast<uint8_t>((fir_page_mask >> 1) | 0x80);
        if (fir_page_mask == sec_page_mask || !m_append) return reject("Pages used are same.");
    }
    for (uint8_t page = 0; page < 8; ++page)
        if ((fir_page_mask & (1u << page)) == 0 && !compare_data(table_offset, page_field_base, page))
            return reject("Data do not match.");

    // The masks differ, so the smaller one is below 0xFF and has at least one clear bit. Its
    // highest clear bit names the page to write: with 0xFE and 0xFC the smaller is 0xFC, and the
    // scan down from bit 7 stops at page 1.
    const uint8_t smaller = std::min(fir_page_mask, sec_page_mask);
    uint8_t e = 0;
    for (int bit = 7; bit >= 0; --bit)
        if ((smaller & (1u << bit)) == 0) {
            e = static_cast<uint8_t>(bit);
            break;
        }
    // Must pick the same side as the minimum above, since page e is in use in that image. It is
    // the reference when the reference has the smaller mask.
    const uint8_t* source = fir_page_mask < sec_page_mask ? fir : sec;
    // Only the start and the length are tested below, not their sum, because a page may run past
    // the top address and continue at byte 0.
    const PAGE page = page_of(entry_of(source, table_offset + PAGE_ENTRY_BYTES * e));
    // A page that starts outside the PROM or is longer than it cannot be cut out.
    if (page.start_byte > m_top_address || uint64_t(page.n_bytes()) > uint64_t(m_top_address) + 1) {
        pgmio_prompt(pgmio_msg_cannt_generate_diff_file());
        return false;
    }

    const std::string extension = dot_extension(m_diff_path);
    if (is_kind(extension, FIO_JAM_EXT) || is_kind(extension, FIO_JBC_EXT))
        return create_jam_file(source, page.start_byte, page.n_bits);
    if (is_kind(extension, FIO_HEXOUT_EXT))
        return create_hex_file(source, page.start_byte, page.n_bits, m_option_bits_addr);
    // initial_check let four extensions through and three are handled above, so a POF is what
    // remains.
    return create_pof_file(source, page.start_byte, page.n_bits);
}

// Goes from cheap to costly: the table entry, the page's four field bits, then the data. A false
// also stands for an entry that does not fit the PROM, which create_file reports as data that do
// not match.
bool PGMIO_POF_DIFF::compare_data(uint32_t table_offset, uint32_t page_field_base, uint8_t page)
{
    const uint8_t* fir = m_fir_bitfield->get_base_address();
    const uint8_t* sec = m_sec_bitfield->get_base_address();
    const uint32_t at = table_offset + PAGE_ENTRY_BYTES * page;
    const uint64_t entry = entry_of(fir, at);
    // Once the entries are equal, one start and one length serve for both images.
    if (entry != entry_of(sec, at)) return false;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint64_t bit = uint64_t(page_field_base) + 4 * page + k;
        if (bit_of(fir, bit) != bit_of(sec, bit)) return false;
    }
    const PAGE p = page_of(entry);
    const uint64_t prom_bytes = uint64_t(m_top_address) + 1;
    if (p.start_byte > m_top_address || p.n_bytes() > prom_bytes) return false;
    // Bytes past the top continue at byte 0.
    for (uint64_t i = 0; i < p.n_bytes(); ++i) {
        // With a PROM of 0x100 bytes, a page of 0x20 bytes at 0xF0 compares 0xF0 to 0xFF and then
        // 0 to 0x0F.
        const uint64_t b = (uint64_t(p.start_byte) + i) % prom_bytes;
        if (fir[b] != sec[b]) return false;
    }
    return true;
}

// Builds the file from segments: the first write is made with append false, the later ones add to
// it, and the last one asks for the end record. The && chains stop at the first failure.
bool PGMIO_POF_DIFF::create_hex_file(const uint8_t* image, uint32_t start, uint32_t n_bits, uint32_t option_addr)
{
    PGMIO_FILE_OPTIONS options;
    options.set_hex_address_count_up(true);
    // Without m_append the option segment has zero bits. Its call stays, because for a page that
    // does not wrap it is the one that starts the file.
    const uint64_t option_bits = m_append ? OPTION_AREA_BYTES * 8 : 0;
    const uint64_t n_bytes = (uint64_t(n_bits) + 7) / 8;
    auto write = [&](uint32_t address, uint64_t bits, bool append, bool end_record) {
        options.set_hex_start_address(address);
        return pgmio_write_hex_file(m_diff_path, image + address, bits, options, append, end_record, true);
    };
    if (uint64_t(start) + n_bytes > uint64_t(m_top_address) + 1) {
        // With a top address of 0xFFFF, a page of 0x20 bytes at 0xFFF0 has a tail of 0x10 bytes,
        // written from address 0, and the last call writes the 0x10 bytes up to the top.
        const uint64_t tail = uint64_t(start) + n_bytes - m_top_address - 1;
        return write(0, tail * 8, false, false) && write(option_addr, option_bits, true, false) &&
               write(start, (uint64_t(m_top_address) - start + 1) * 8, true, true);
    }
    return write(option_addr, option_bits, false, false) && write(start, n_bits, true, true);
}

// Returns a new PROM-sized image that the caller takes over. The page keeps its own address in it,
// wrapping past the top as in compare_data.
PGMIO_BITFIELD* PGMIO_POF_DIFF::build_prom_image(const uint8_t* image, uint32_t start, uint32_t n_bits) const
{
    const uint64_t prom_bytes = uint64_t(m_top_address) + 1;
    // The option register has the size the device's programming record gives it.
    auto prom =
        std::make_unique<PGMIO_BITFIELD>("Programmer", prom_bytes * 8, true, 0, false, 0, false, m_option_reg_bits);
    uint8_t* out = prom->get_base_address();
    const uint64_t n_bytes = (uint64_t(n_bits) + 7) / 8;
    for (uint64_t i = 0; i < n_bytes; ++i) {
        const uint64_t b = (uint64_t(start) + i) % prom_bytes;
        out[b] = image[b];
    }
    // load_geometry has proved that these 64 bytes lie inside both images. Copied after the page,
    // they win where the two overlap.
    if (m_append)
        std::copy(image + m_option_bits_addr, image + m_option_bits_addr + OPTION_AREA_BYTES, out + m_option_bits_addr);
    return prom.release();
}

bool PGMIO_POF_DIFF::create_pof_file(const uint8_t* image, uint32_t start, uint32_t n_bits)
{
    std::unique_ptr<PGMIO_BITFIELD> prom(build_prom_image(image, start, n_bits));
    prom->set_upd_page_data_only(true);
    // The option register carries the start address of the page.
    prom->set_option_reg(uint32_t(start));
    // The file carries the flash options of the image the page comes from.
    const PGMIO_BITFIELD* source = image == m_fir_bitfield->get_base_address() ? m_fir_bitfield : m_sec_bitfield;
    // The text is the starting value; an image that has a parsed mapping gets its options
    // formatted from that mapping instead.
    std::string flash_options = source->get_flash_mapping_text();
    if (source->get_flash_mapping() != nullptr)
        PGMIO_FLASH_MAPPING::format_partition_tag_string(*source->get_flash_mapping(), flash_options,
                                                         uint32_t(m_device->get_user_family_type()));
    if (flash_options.empty()) {
        pgmio_post(pgmio_msg_fail_to_create_file("programming object", m_diff_path.fullpath(),
                                                 "The image has no flash options."));
        return false;
    }
    prom->set_flash_mapping_text(flash_options);
    PGMIO_POFIO pofio(m_device, "pof");
    // prom.get() leaves the image owned here, so it is freed on return whether or not the write
    // succeeds.
    return pofio.write_pof(m_diff_path, prom.get(), m_device->get_name(), nullptr, nullptr, nullptr, nullptr, 0, false,
                           false, 0);
}

// STAPL and byte-code difference files are written by the STAPL writer in
// update mode, from one element holding the whole PROM image.
bool PGMIO_POF_DIFF::create_jam_file(const uint8_t* image, uint32_t start, uint32_t n_bits)
{
    // One element holding the whole PROM image, handed to the STAPL writer.
    PGM_CHAIN_ELEMENT element(nullptr);
    element.set_device(m_device);
    element.set_bitfield(build_prom_image(image, start, n_bits));
    element.set_path(m_output_path);
    FIO_STAT info;
    // When the status cannot be read, the element keeps the file time it already had, and the file
    // is still written.
    if (FIO_FILE_SYSTEM::status(m_output_path, &info)) *element.get_filetime() = int64_t(info.st_mtime);
    // The call that builds the tree sits inside the check, so PGMIO_CHECK must evaluate its
    // argument in every build.
    PGMIO_CHECK(SOURCE_POF_DIFF, element.create_pcf_tree(false), "error while creating JAM file");
    PGMIO_JAM writer;
    writer.set_page1_addr(start);
    writer.set_rmt_upd_file(m_reference_path.fullpath(), m_append);
    // The chain points at the local element, so the writer can use it only until this method
    // returns.
    std::vector<PGM_CHAIN_ELEMENT*> chain{&element};
    return writer.create_output_file(&chain, m_diff_path, false);
}

// The page's place comes from table_image and its bytes from data, which may be different images.
// It needs the m_top_address set by load_geometry.
bool PGMIO_POF_DIFF::check_all_ones(const uint8_t* data, uint32_t table_offset, uint8_t page,
                                    const uint8_t* table_image)
{
    const PAGE p = page_of(entry_of(table_image, table_offset + PAGE_ENTRY_BYTES * page));
    const uint64_t prom_bytes = uint64_t(m_top_address) + 1;
    // Unlike compare_data, a page that runs past the top is not wrapped but gives false. A page of
    // length 0 inside the PROM counts as all ones, since the loop has nothing to test.
    bool all_ones = uint64_t(p.start_byte) + p.n_bytes() <= prom_bytes;
    for (uint64_t i = 0; all_ones && i < p.n_bytes(); ++i) all_ones = data[p.start_byte + i] == 0xFF;
    if (!all_ones) pgmio_prompt(pgmio_msg_cannt_generate_diff_file());
    return all_ones;
}
