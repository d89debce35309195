// The STAPL writer's enhanced serial flash loader arrays: the page map and
// page data of the program pass, the page checksums, raw page data and page
// addresses of the verify pass, and the sector-erase records.
#include <algorithm>
#include <ostream>

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_loader.h"
#include "pgmio_msg.h"
#include "prog_common_crc.h"

namespace {

// Builds the arrays that program, verify and erase serial flash through the enhanced loader. The
// page functions take one page count per chain device, with 0 for a device that contributes
// nothing, and read the image from section 0 of its bitfield. Results are packed into a BITS and
// passed to write_array while the matching m_gen_state flags are raised; the flags are lowered
// again afterwards, so that the next array starts from a known state. The sector-erase function
// works out its own device list from the chain and is the one that can refuse a flash.
const char* const SOURCE_JAM_LOADER_ENHANCED = "pgm/pgmio/pgmio_jam";
constexpr int USER_SETTING_ENHANCED_SFL = 79;

}  // namespace

using namespace pgmio_jam_loader;

// Writes one flag per page, 1 for an erased page, device after device in chain order. With page
// counts 2 and 3, bits 0 and 1 belong to the first device and bits 2 to 4 to the second.
void PGMIO_JAM::generate_enhanced_sfl_scan_data(std::uint64_t /*max_pages*/, const std::uint32_t* pages,
                                                std::uint32_t page_bits)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t page_bytes = page_bits / 8;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < chain.size(); ++i) total += pages[i];
    BITS map(total);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        // A nonzero page count promises that the device has a bitfield, which is used without a
        // test; devices with 0 are skipped before it is touched.
        if (pages[i] == 0) continue;
        const std::uint8_t* image = chain[i]->get_bitfield()->get_sec_base_address(0);
        PGMIO_CHECK(SOURCE_JAM_LOADER_ENHANCED, image != nullptr, "base_ptr != NULL");
        for (std::uint64_t p = 0; p < pages[i]; ++p) map.push(all_ones(image + p * page_bytes, page_bytes));
    }
    PGMIO_CHECK(SOURCE_JAM_LOADER_ENHANCED, map.n == total, "n_total_pages == current_total_page");
    m_gen_state[GEN_SFL_BLANK] = true;
    write_array(map.bytes, std::uint32_t(total));
    // The three arrays get no values, just 8200 elements per chain device, so a chain of two
    // declares 16400 each.
    const std::size_t n = chain.size();
    *m_out << "BOOLEAN A119[" << 8200 * n << "];\n"
           << "BOOLEAN A120[" << 8200 * n << "];\n"
           << "BOOLEAN A121[" << 8200 * n << "];\n";
    m_gen_state[GEN_SFL_BLANK] = false;
    m_gen_state[GEN_SFL_ENHANCED] = false;
}

// Writes the program data page by page, the last chain device first within each page, followed by
// an array of slot flags. The flag of page p on device i sits at p * n + (n - 1 - i); with two
// devices, page 1 of device 0 has flag 3. max_pages must be at least the largest page count, since
// pages beyond it are not visited.
void PGMIO_JAM::generate_enhanced_sfl_scan_sector_data(std::uint64_t max_pages, const std::uint32_t* pages,
                                                       std::uint32_t page_bits)
{
    m_gen_state[GEN_SFL_ENHANCED] = true;
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::size_t n = chain.size();
    PGMIO_CHECK(SOURCE_JAM_LOADER_ENHANCED, page_bits == 2048, "page_size == 2048");
    const std::uint32_t page_bytes = page_bits / 8;
    BITS data, slots(max_pages * n);
    for (std::uint64_t p = 0; p < max_pages; ++p) {
        for (std::size_t i = n; i-- > 0;) {
            // A device with fewer pages than max_pages gets a null image here and is flagged as
            // blank, so each page still has n slots.
            const std::uint8_t* image = p < pages[i] ? chain[i]->get_bitfield()->get_sec_base_address(0) : nullptr;
            if (image == nullptr || all_ones(image + p * page_bytes, page_bytes)) {
                slots.push(true);
                continue;
            }
            // Pages with data are packed without gaps, so the place of a page in the data follows
            // from the number of 0 flags before its own.
            for (std::uint32_t b = 0; b < page_bytes; ++b) data.push_byte(image[p * page_bytes + b]);
            slots.push(false);
        }
    }
    // This is an upper bound, not an exact count: a page adds 2048 bits and a blank one adds none.
    PGMIO_CHECK(SOURCE_JAM_LOADER_ENHANCED, data.n <= 2108ull * max_pages * n,
                "this->svf_apl_buffer_index <= (n_total_pages * 2108)");
    // GEN_SFL_ENHANCED stays raised for both arrays, and GEN_SFL_BLANK alone tells the flags from
    // the data, so it must change between the two calls.
    m_gen_state[GEN_SFL_BLANK] = false;
    write_array(data.bytes, std::uint32_t(data.n));
    m_gen_state[GEN_SFL_BLANK] = true;
    write_array(slots.bytes, std::uint32_t(slots.n));
    m_gen_state[GEN_SFL_BLANK] = false;
    m_gen_state[GEN_SFL_ENHANCED] = false;
}

// Writes a 16-bit checksum for each page in chain order. Erased pages are included, so the
// checksum of a page starts at bit 16 times its page number counted over the whole chain.
void PGMIO_JAM::generate_enhanced_sfl_verify_crc_data(std::uint64_t /*max_pages*/, const std::uint32_t* pages,
                                                      std::uint32_t page_bits)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t page_bytes = page_bits / 8;
    BITS crcs;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (pages[i] == 0) continue;
        const std::uint8_t* image = chain[i]->get_bitfield()->get_sec_base_address(0);
        PGMIO_CHECK(SOURCE_JAM_LOADER_ENHANCED, image != nullptr, "base_ptr != NULL");
        for (std::uint64_t p = 0; p < pages[i]; ++p) {
            const std::uint16_t crc = pgm_crc16_ccitt(image + p * page_bytes, page_bytes, 0, true);
            // The low byte goes first, and each byte least significant bit first, so bit k of the
            // entry is bit k of the checksum. 0x1234 is stored as 0x34, 0x12.
            crcs.push_byte(std::uint8_t(crc & 0xFF));
            crcs.push_byte(std::uint8_t(crc >> 8));
        }
    }
    m_gen_state[GEN_SFL_CRC] = true;
    write_array(crcs.bytes, std::uint32_t(crcs.n));
    m_gen_state[GEN_SFL_CRC] = false;
}

// Writes the page data device after device with erased pages left in, unlike the program data,
// which drops them and interleaves the devices.
void PGMIO_JAM::generate_enhanced_sfl_raw_data(std::uint64_t /*max_pages*/, const std::uint32_t* pages,
                                               std::uint32_t page_bits)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t page_bytes = page_bits / 8;
    std::uint64_t total_pages = 0;
    BITS raw;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (pages[i] == 0) continue;
        const std::uint8_t* image = chain[i]->get_bitfield()->get_sec_base_address(0);
        PGMIO_CHECK(SOURCE_JAM_LOADER_ENHANCED, image != nullptr, "base_ptr != NULL");
        total_pages += pages[i];
        for (std::uint64_t b = 0; b < std::uint64_t(pages[i]) * page_bytes; ++b) raw.push_byte(image[b]);
    }
    // The comparison with 2048 holds for page_bits of 2048, that is 256-byte pages.
    PGMIO_CHECK(SOURCE_JAM_LOADER_ENHANCED, raw.n == total_pages * 2048, "n_total_bits == this->svf_apl_buffer_index");
    m_gen_state[GEN_SFL_RAW] = true;
    write_array(raw.bytes, std::uint32_t(raw.n));
    m_gen_state[GEN_SFL_RAW] = false;
}

// Writes max_pages + 2 byte addresses of 32 bits each, most significant bit first, as one list
// without regard to the device. With 2048-bit pages and max_pages of 3 they are 0, 256, 512, 768
// and 1024.
void PGMIO_JAM::generate_enhanced_sfl_verify_address(std::uint64_t max_pages, std::uint32_t page_bits)
{
    BITS addresses;
    for (std::uint64_t k = 0; k < max_pages + 2; ++k) addresses.push_msb(k * (page_bits / 8), 32);
    m_gen_state[GEN_SFL_ADDRESS] = true;
    write_array(addresses.bytes, std::uint32_t(addresses.n));
    m_gen_state[GEN_SFL_ADDRESS] = false;
}

// Writes the erase command records and a blank flag for each sector of the flashes that qualify.
// It returns false after posting a message when a flash size or image does not fit, and that
// happens before A126 is started.
bool PGMIO_JAM::generate_enhanced_sfl_sector_erase_data()
{
    std::ostream& out = *m_out;
    m_gen_state[GEN_SFL_SECTOR] = false;
    // With the setting off the four names are still declared, in small sizes and without values.
    if (!cfg_user_ini_is_on(USER_SETTING_ENHANCED_SFL)) {
        out << "INTEGER A126[1];\n"
            << "BOOLEAN A127[100];\n"
            << "BOOLEAN A128[1];\n"
            << "BOOLEAN A138[1];\n";
        return true;
    }
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::size_t n = chain.size();
    // A device that is passed over keeps 0 sectors, so it adds no records but still has its place
    // in the tables below.
    std::vector<std::uint64_t> sectors(n, 0), sector_bytes(n, 0);
    std::vector<bool> four(n, false);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        const PGM_CHAIN_ELEMENT& e = *chain[i];
        if (!e.is_sfl() && !e.has_sfl_jic_child()) continue;
        const DIZ_IVOICE* flash = sfl_flash(e);
        if (flash == nullptr || int(flash->get_user_family_type()) != 10 || !loaded(e)) continue;
        const PGMIO_PCF_FILE_INFO* record = first_record(flash);
        PGMIO_CHECK(SOURCE_JAM_LOADER_ENHANCED, record != nullptr && record->get_asc_info() != nullptr,
                    "tree_list != NULL");
        const std::uint64_t f = record->get_device_bit_count();
        sector_bytes[i] = std::uint64_t(record->get_asc_info()->m_sector_size) * 1024;
        // The zero test must stay first, because the remainder would otherwise divide by zero. The
        // flash must hold a whole number of sectors and have an image to test for blank ones.
        if (sector_bytes[i] == 0 || f % (8 * sector_bytes[i]) != 0 || e.get_bitfield() == nullptr ||
            e.get_bitfield()->get_sec_base_address(0) == nullptr) {
            pgmio_post(pgmio_msg_sfl_flash_image_mismatch(flash->get_name()));
            return false;
        }
        sectors[i] = f / (8 * sector_bytes[i]);
        // A 24-bit address reaches 16 MiB; from 2^28 bits, which is 32 MiB, the records carry
        // 32-bit addresses.
        four[i] = f >= (1ull << 28);
        any = true;
    }
    if (!any) return true;
    // A126 holds three groups of n: the bit offset of each device's first record, the index of its
    // first sector and its sector count. With 64 KiB sectors, a 16 MiB flash followed by a 32 MiB
    // one gives 0, 8192, 0, 256, 256, 512, as the first has 256 records of 32 bits.
    out << "INTEGER A126[" << 3 * n << "] =\n";
    std::vector<std::uint64_t> values;
    std::uint64_t records = 0, count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        values.push_back(records);
        records += sectors[i] * (four[i] ? 40 : 32);
    }
    for (std::size_t i = 0; i < n; ++i) {
        values.push_back(count);
        count += sectors[i];
    }
    for (std::size_t i = 0; i < n; ++i) values.push_back(sectors[i]);
    for (std::size_t k = 0; k < values.size(); ++k) out << values[k] << (k + 1 < values.size() ? ", " : ";\n");

    BITS en4b;
    // The flags go in reverse chain order, so bit 0 belongs to the last device.
    for (std::size_t j = 0; j < n; ++j) en4b.push(four[n - 1 - j]);
    m_gen_state[GEN_FOUR_BYTE_ADDRESS] = true;
    write_array(en4b.bytes, std::uint32_t(en4b.n));
    m_gen_state[GEN_FOUR_BYTE_ADDRESS] = false;

    BITS rec, blank;
    std::uint64_t partial = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The bitfield is touched for devices with sectors, which were checked for one above.
        const std::uint8_t* image = sectors[i] != 0 ? chain[i]->get_bitfield()->get_sec_base_address(0) : nullptr;
        for (std::uint64_t s = 0; s < sectors[i]; ++s) {
            // Pushed least significant bit first, the byte comes out as 1, 1, 0, 1, 1, 0, 0, 0, so
            // the opcode runs most significant bit first like the address after it.
            rec.push_byte(0x1B);  // 0xD8 stored bit-reversed
            rec.push_msb(s * sector_bytes[i], four[i] ? 32 : 24);
            if (four[i]) ++partial;
            blank.push(all_ones(image + s * sector_bytes[i], sector_bytes[i]));
        }
    }
    PGMIO_CHECK(SOURCE_JAM_LOADER_ENHANCED, blank.n == count, "total_sectors == current_total_sector");
    // A record has 8 opcode bits and 24 address bits, and a 32-bit address adds 8 more.
    PGMIO_CHECK(SOURCE_JAM_LOADER_ENHANCED, count * 32 + partial * 8 == rec.n,
                "((total_sectors * 32) + (partial_en4b_sectors * 8)) == this->svf_apl_buffer_index");
    m_gen_state[GEN_SFL_SECTOR] = true;
    m_gen_state[GEN_SECTOR_RECORD] = true;
    write_array(rec.bytes, std::uint32_t(rec.n));
    m_gen_state[GEN_SECTOR_RECORD] = false;
    m_gen_state[GEN_SECTOR_BLANK] = true;
    write_array(blank.bytes, std::uint32_t(blank.n));
    m_gen_state[GEN_SECTOR_BLANK] = false;
    m_gen_state[GEN_SFL_SECTOR] = false;
    return true;
}
