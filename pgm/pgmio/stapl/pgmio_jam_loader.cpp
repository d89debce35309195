// The STAPL writer's flash-loader data: the integer variables and Boolean
// arrays that the template's loader procedures read for serial flash
// behind the serial flash loader (legacy and enhanced), and the flash
// database of the device library. Command bytes are stored bit-reversed
// (the flash takes them most significant bit first), addresses most
// significant bit first, page data bytes unchanged.
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_devices_flash.h"
#include "pgmio_jam_loader.h"

namespace {

// Writes the variables and arrays that describe and fill serial flash behind a loader.
// jam2_generate_loader_section picks the loader type and sets the mode and the output stream. For
// serial flash, sfl_page_counts first validates the images and yields pages per chain position;
// generate_sfl_data then writes tables and page streams from those counts, once for programming
// and once for verifying. The methods communicate through m_out, m_operation and m_gen_state, so
// these must be set before each generator runs. Arrays are indexed by chain position, and devices
// without a loaded flash keep zero entries so that the indices stay aligned.
const char* const SOURCE_JAM_LOADER = "pgm/pgmio/pgmio_jam";
constexpr int USER_SETTING_ENHANCED_SFL = 79;
// The record sizes 31 (12 + 19 values) and 13 (a count + 12) further down are built on this length
// and must change with it.
constexpr std::uint32_t MAX_DEVICE_NAME_LENGTH = 12;
constexpr std::uint32_t MAX_CASCADED = 3;

// A name as 12 character codes, right-aligned, last character first.
void put_name(std::ostream& out, const std::string& name, bool separator_after_last)
{
    // A longer name would make the subtraction below wrap around. "AB" becomes ten zeros, then 66
    // and 65.
    PGMIO_CHECK(SOURCE_JAM_LOADER, name.size() <= MAX_DEVICE_NAME_LENGTH,
                "device_name.size() <= MAX_DEVICE_NAME_LENGTH");
    std::vector<int> codes(MAX_DEVICE_NAME_LENGTH - name.size(), 0);
    for (std::size_t k = name.size(); k-- > 0;) codes.push_back(static_cast<unsigned char>(name[k]));
    // The flag asks for a comma after the last code, for callers that print more values behind the
    // name.
    for (std::size_t k = 0; k < codes.size(); ++k)
        out << codes[k] << (k + 1 < codes.size() || separator_after_last ? ", " : "");
}

}  // namespace

using namespace pgmio_jam_loader;

// The result has three states: true or false for a loader type that was handled, and no value for
// a type that is not handled here, so a caller can tell "not mine" from a failure. m_out merely
// borrows the caller's stream.
std::optional<bool> PGMIO_JAM::jam2_generate_loader_section(const std::string& type, std::ostream& out)
{
    if (type == "SFL") {
        m_svf_mode = 128;
        m_out = &out;
        m_operation = 9;
        // The erase data comes first, while m_operation is still 9; generate_sfl_data changes it
        // to 0 and later to 3.
        if (!generate_enhanced_sfl_sector_erase_data()) return false;
        return generate_sfl_data();
    }
    if (type == "PFL") {
        m_svf_mode = 512;
        m_out = &out;
        return generate_pfl_data();
    }
    return std::nullopt;
}

// Prints bits through the shared buffer, so whatever m_apl_buffer held is lost, and it is freed
// afterwards.
void PGMIO_JAM::write_array(const std::vector<std::uint8_t>& bytes, std::uint32_t n_bits)
{
    m_apl_buffer = bytes;
    // Rounds up to whole bytes, so 13 bits take 2 bytes; a shorter input is filled with zeros.
    m_apl_buffer.resize((n_bits + 7) / 8, 0);
    m_apl_buffer_index = n_bits;
    apl_write_buffer();
    apl_free_buffer();
}

// Gives the pages to transfer for each chain position, the largest of these counts and the common
// page size in bits. Positions that take no part keep 0, and if none takes part max_pages is 0 and
// the result is still true. Later code reads the images on the strength of the checks made here.
bool PGMIO_JAM::sfl_page_counts(std::vector<std::uint32_t>& pages, std::uint64_t& max_pages, std::uint32_t& page_bits)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    pages.assign(chain.size(), 0);
    max_pages = 0;
    page_bits = 0;
    // One bit per chain position, bit 0 for the first device.
    const auto eight_m = std::uint32_t(cfg_get_int_value("pgmio_sfl_8M_support", 0));
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const PGM_CHAIN_ELEMENT& e = *chain[i];
        if (!e.is_sfl() && !e.has_sfl_jic_child()) continue;
        const DIZ_IVOICE* flash = sfl_flash(e);
        const std::string name = flash != nullptr ? flash->get_name() : e.get_path().fullpath();
        // Mended: a loader image that is not one flash of whole pages comes
        // from the user's file; it is refused with a message, not an
        // internal error.
        if (e.get_n_children(PGMIO_ALL_BLOCKS) != 1 || flash == nullptr) {
            pgmio_post(pgmio_msg_sfl_flash_image_mismatch(name));
            return false;
        }
        // A flash of another family or one that is not loaded is skipped without an error, and its
        // page count stays 0.
        if (int(flash->get_user_family_type()) != 10 || !loaded(e)) continue;
        const PGMIO_PCF_FILE_INFO* record = first_record(flash);
        PGMIO_CHECK(SOURCE_JAM_LOADER, record != nullptr && record->get_asc_info() != nullptr, "tree_list != NULL");
        const std::uint64_t f = record->get_device_bit_count();
        const std::uint32_t p = std::uint32_t(record->get_asc_info()->m_page_size) * 8;
        // The zero test must stand before the remainder by p, which would otherwise divide by
        // zero. The image must also hold at least f bits, because whole pages are later read
        // straight from its base address.
        if (f % 16 != 0 || p == 0 || f % p != 0 || e.get_bitfield() == nullptr ||
            e.get_bitfield()->get_qword_sec_bit_size(0) < f || e.get_bitfield()->get_sec_base_address(0) == nullptr) {
            pgmio_post(pgmio_msg_sfl_flash_image_mismatch(name));
            return false;
        }
        // Mended: the arrays describe one page layout; devices of different
        // page sizes are refused instead of overwriting each other's data.
        if (page_bits != 0 && page_bits != p) {
            pgmio_post(pgmio_msg_sfl_mixed_page_sizes());
            return false;
        }
        page_bits = p;
        // A device of 16,777,216 bits with pages of 2048 bits has 8192 pages.
        pages[i] = std::uint32_t(f / p);
        // Kept: the user's option programs half of an 8192-page flash.
        if (pages[i] == 8192 && i < 32 && ((eight_m >> i) & 1u)) pages[i] = 4096;
        max_pages = std::max<std::uint64_t>(max_pages, pages[i]);
    }
    return true;
}

bool PGMIO_JAM::generate_sfl_data()
{
    PGMIO_CHECK(SOURCE_JAM_LOADER, m_device_chain != nullptr && m_out != nullptr, "device_chain != NULL");
    std::ostream& out = *m_out;
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    std::vector<std::uint32_t> pages;
    std::uint64_t max_pages = 0;
    std::uint32_t page_bits = 0;
    if (!sfl_page_counts(pages, max_pages, page_bits)) return false;
    // With nothing to program no text is written, and this counts as success.
    if (max_pages == 0) return true;
    const bool enhanced = cfg_user_ini_is_on(USER_SETTING_ENHANCED_SFL);
    // Mended: the enhanced loader moves pages of 256 bytes; another page
    // size is refused with a message instead of stopping the process.
    if (enhanced && page_bits != 2048) {
        pgmio_post(pgmio_msg_sfl_enhanced_page_size(page_bits / 8));
        return false;
    }
    std::uint64_t s = 0;
    // A page costs 33 bits beyond its data: 8 for the command, 24 for the address and 1 closing
    // bit. Two devices with 2 and 1 pages of 2048 bits give 3 * 2081 = 6243.
    for (std::uint32_t p : pages) s += std::uint64_t(p) * (page_bits + 33);
    // Operation 0 makes generate_sfl_scan_data build the programming stream; the later change to 3
    // makes it build the verify stream.
    m_operation = 0;
    for (GEN_STATE g : {GEN_SFL_BLANK, GEN_SFL_CRC, GEN_SFL_RAW, GEN_SFL_ENHANCED, GEN_SFL_ADDRESS})
        m_gen_state[g] = false;
    out << "INTEGER V292 = " << (enhanced ? 3 : 0) << ";\n";
    // The member remembers the declaration, so another run on the same writer does not declare the
    // variable twice.
    if (!m_v343_written) {
        out << "INTEGER V343 = " << (cfg_user_ini_is_on(84) ? cfg_get_user_ini_int_value(85, 0) : 0) << ";\n";
        m_v343_written = true;
    }
    // Holds the start offset of each device, then the largest page count, then the page count of
    // each device. Page counts 4096, 0 and 8192 give 0, 4096, 4096, 8192, 4096, 0, 8192.
    out << "INTEGER A115[" << 2 * n + 1 << "] =\n";
    std::uint64_t offset = 0;
    std::vector<std::uint64_t> values;
    for (std::uint32_t i = 0; i < n; ++i) {
        values.push_back(offset);
        offset += pages[i];
    }
    values.push_back(max_pages);
    for (std::uint32_t i = 0; i < n; ++i) values.push_back(pages[i]);
    for (std::size_t k = 0; k < values.size(); ++k) out << values[k] << (k + 1 < values.size() ? ", " : ";\n");
    out << "INTEGER A141[" << n << "];\n"
        << "INTEGER A142[" << n << "];\n";
    generate_sfl_flash_database();
    generate_sfl_jic_info();
    if (enhanced) {
        m_gen_state[GEN_SFL_ENHANCED] = true;
        out << "BOOLEAN A103[2];\n"
            << "BOOLEAN A104[2];\n";
        // The sector state is off for the page data, on for the sector data and off again before
        // the verify part, since the generators share m_gen_state.
        m_gen_state[GEN_SFL_SECTOR] = false;
        out << "BOOLEAN A122[1];\n";
        generate_enhanced_sfl_scan_data(max_pages, pages.data(), page_bits);
        m_gen_state[GEN_SFL_SECTOR] = true;
        generate_enhanced_sfl_scan_sector_data(max_pages, pages.data(), page_bits);
        m_gen_state[GEN_SFL_SECTOR] = false;
    } else {
        m_gen_state[GEN_SFL_ENHANCED] = false;
        for (int a : {116, 117, 118, 119, 120, 121, 122, 123, 129, 130}) out << "BOOLEAN A" << a << "[1];\n";
        // Adds one bit per device for each page step to s. In the example of 6243 bits, two steps
        // with two devices make 6247.
        generate_sfl_scan_data(std::uint32_t(max_pages * n + s), max_pages, pages.data(), page_bits);
    }
    m_operation = 3;
    if (enhanced) {
        m_gen_state[GEN_SFL_ENHANCED] = true;
        generate_enhanced_sfl_verify_crc_data(max_pages, pages.data(), page_bits);
        generate_enhanced_sfl_raw_data(max_pages, pages.data(), page_bits);
        generate_enhanced_sfl_verify_address(max_pages, page_bits);
        m_gen_state[GEN_SFL_ENHANCED] = false;
    } else {
        m_gen_state[GEN_SFL_ENHANCED] = false;
        // The verify stream is longer by one leading bit per device, so the same example needs
        // 6249 bits.
        generate_sfl_scan_data(std::uint32_t(max_pages * n + s + n), max_pages, pages.data(), page_bits);
    }
    return true;
}

// Builds one stream that interleaves the devices page by page. total_bits must match what the
// loops push exactly, so a change to the layout here also needs a change to the sums in
// generate_sfl_data.
void PGMIO_JAM::generate_sfl_scan_data(std::uint32_t total_bits, std::uint64_t max_pages, const std::uint32_t* pages,
                                       std::uint32_t page_bits)
{
    PGMIO_CHECK(SOURCE_JAM_LOADER, page_bits % 8 == 0, "(page_size % 8) == 0");
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::size_t n = chain.size();
    const std::uint32_t page_bytes = page_bits / 8;
    const bool verify = m_operation != 0;
    BITS bits(total_bits);
    if (verify)
        for (std::size_t i = 0; i < n; ++i) bits.push(false);
    for (std::uint64_t p = 0; p < max_pages; ++p) {
        for (std::size_t i = 0; i < n; ++i) {
            // A device with fewer pages drops out of this step, but it still gets its bit in the
            // loop that ends the step.
            if (pages[i] <= p) continue;
            const std::uint8_t* image = chain[i]->get_bitfield()->get_sec_base_address(0);
            PGMIO_CHECK(SOURCE_JAM_LOADER, image != nullptr, "base_ptr != NULL");
            // These are the common serial flash commands with their bits reversed: 0xC0 is read,
            // 0x03, and 0x40 is page program, 0x02.
            bits.push_byte(verify ? 0xC0 : 0x40);
            // The address is in bytes: page 5 of 256 bytes starts at 1280, 0x000500.
            bits.push_msb(p * page_bytes, 24);
            const std::uint8_t* page = image + p * page_bytes;
            for (std::uint32_t b = 0; b < page_bytes; ++b) bits.push_byte(page[b]);
            bits.push(false);
            PGMIO_CHECK(SOURCE_JAM_LOADER, bits.n <= total_bits, "this->svf_apl_buffer_index <= n_total_bits");
        }
        for (std::size_t i = 0; i < n; ++i) bits.push(false);
    }
    PGMIO_CHECK(SOURCE_JAM_LOADER, bits.n == total_bits, "n_total_bits == this->svf_apl_buffer_index");
    write_array(bits.bytes, total_bits);
}

// The flash database: for each part of the device library's serial flash
// list, 12 name codes and 19 values in this fixed order:
//   1 silicon ID (0xAB answer)        2 the maker's KRDQ silicon ID
//   3-5 JEDEC manufacturer, memory type, capacity
//   6 block-protect mask              7 sector bytes (32-bit)
//   8 ready status value              9 4-byte addressing (0/1)
//  10 flag-status register (0/1)     11 page bytes (32-bit)
//  12 256-byte pages (32-bit)        13 status written at start (255: none)
//  14 word program (0/1)             15 bulk-erase poll unit (255: none)
//  16 nonvolatile configuration (0/1)
//  17 memory-id index: 0 silicon ID, 1 JEDEC ID, 2 both
//  18 bank register (0/1)            19 dies
void PGMIO_JAM::generate_sfl_flash_database()
{
    PGMIO_CHECK(SOURCE_JAM_LOADER, m_out != nullptr, "output stream != NULL");
    std::ostream& out = *m_out;
    const PGMDEV_FLASH_MANAGER manager(true, 1, false, false);
    (void)manager;
    const std::vector<PGMDEV_FLASH_RECORD>& parts = PGMDEV_FLASH_MANAGER::records();
    const std::size_t k = parts.size();
    out << "INTEGER V395 = " << k << ";\n"
        << "INTEGER V396 = " << 31 << ";\n"
        << "INTEGER A148[" << 31 * k << "] = \n";
    // The parts are written from the last record to the first, so record 0 ends the array and gets
    // no comma behind it.
    for (std::size_t r = k; r-- > 0;) {
        const PGMDEV_FLASH_RECORD& f = parts[r];
        put_name(out, f.device_name, true);
        // Both IDs present give 2, a JEDEC ID alone gives 1; a silicon ID alone, or neither, gives
        // 0.
        const int memory_id = f.silicon_id != 0 && f.jedec_id != 0 ? 2 : f.jedec_id != 0 ? 1 : 0;
        PGMIO_CHECK(SOURCE_JAM_LOADER, memory_id >= 0 && memory_id <= 2,
                    "flash_info[reversed_i].memory_id_index >= 0 && flash_info[reversed_i].memory_id_index <= 2");
        auto byte = [](std::uint64_t v) { return static_cast<long long>(v & 0xFF); };
        // A field of 255 or more means "none" and is printed as -1.
        auto minus = [](std::uint64_t v) { return v >= 255 ? -1LL : static_cast<long long>(v); };
        // The JEDEC ID is split from the top: 0x202017 prints as 32, 32, 23. The page count
        // divides the density by 2048 bits, whatever the page size of the part, and a die count of
        // 0 is printed as 1.
        const long long values[19] = {byte(f.silicon_id),
                                      byte(f.krdq_silicon_id),
                                      byte(f.jedec_id >> 16),
                                      byte(f.jedec_id >> 8),
                                      byte(f.jedec_id),
                                      byte(f.protection_mask),
                                      static_cast<long long>(f.sector_size),
                                      byte(f.status_value),
                                      f.four_byte_addressing ? 1 : 0,
                                      f.flag_status ? 1 : 0,
                                      static_cast<long long>(f.page_size),
                                      static_cast<long long>(f.density_bits / 2048),
                                      f.write_status_at_start ? minus(f.status_value) : -1,
                                      f.word_program ? 1 : 0,
                                      minus(f.bulk_erase_poll_unit),
                                      f.nv_config_register ? 1 : 0,
                                      memory_id,
                                      f.bank_register ? 1 : 0,
                                      static_cast<long long>(std::max<std::uint32_t>(1, f.die_count))};
        for (int v = 0; v < 19; ++v) {
            out << values[v];
            if (v < 18)
                out << ", ";
            else if (r != 0)
                out << ",\n";
            else
                out << "\n";
        }
    }
    out << ";\n";
}

void PGMIO_JAM::generate_sfl_jic_info()
{
    std::ostream& out = *m_out;
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::size_t n = chain.size();
    // Prints one array with an entry for each chain position, computed from the mode word of that
    // element.
    auto line = [&](const char* name, const std::function<std::uint32_t(std::uint32_t)>& value) {
        out << "INTEGER " << name << "[" << n << "] = ";
        for (std::size_t i = 0; i < n; ++i) out << value(chain[i]->get_asc_mode_info()) << (i + 1 < n ? ", " : ";\n");
    };
    // Four fields are cut from the same mode word: bits 0-4, bit 5, bits 9-12 and bits 6-8. The
    // word 0x4E7 gives A166 = 1, A167 = 1, A187 = 2 and A168 = 3.
    line("A166", [](std::uint32_t m) { return (m & 0x1F) == 7 ? 1u : (m & 0x1F) == 13 ? 0u : 2u; });
    line("A167", [](std::uint32_t m) { return (m & 0x20) != 0 ? 1u : 0u; });
    line("A187", [](std::uint32_t m) { return (m >> 9) & 0xFu; });
    line("A168", [](std::uint32_t m) { return (m >> 6) & 0x7u; });
    out << "INTEGER A179[" << 13 * n << "] = \n";
    for (std::size_t i = 0; i < n; ++i) {
        const PGM_CHAIN_ELEMENT& e = *chain[i];
        const DIZ_IVOICE* flash = sfl_flash(e);
        // The same conditions as in sfl_page_counts, so a name is printed just for devices that
        // also take part there.
        const bool part = (e.is_sfl() || e.has_sfl_jic_child()) && flash != nullptr &&
                          int(flash->get_user_family_type()) == 10 && loaded(e);
        if (part) {
            std::uint32_t count = 0;
            const DIZ_IVOICE* dev = e.get_asc_dev_info(count);
            // The count is printed as the first of the 13 values and must be 1 to 3; the name
            // comes from the first device description.
            PGMIO_CHECK(SOURCE_JAM_LOADER, dev != nullptr && count > 0 && count <= MAX_CASCADED,
                        "dev != NULL && count > 0 && count <= PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT");
            out << count << ", ";
            put_name(out, dev->get_name(), false);
        } else {
            // Thirteen zeros keep the record of device i at index 13 * i.
            for (int k = 0; k < 13; ++k) out << 0 << (k < 12 ? ", " : "");
        }
        out << (i + 1 < n ? ",\n" : ";\n");
    }
    out << "INTEGER A180[" << n << "];\n"
        << "INTEGER A181[" << n << "];\n"
        << "BOOLEAN A182[" << 8 * n << "];\n"
        << "INTEGER A183[" << n << "];\n"
        << "INTEGER A184[" << n << "];\n"
        << "INTEGER A185[" << n << "];\n";
}
