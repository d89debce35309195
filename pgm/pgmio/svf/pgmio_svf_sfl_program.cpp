// The SVF writer's enhanced serial flash loader: page program through the
// loader's program register, byte-compare verify and blank check, and the
// per-page checksum verify in blocks of 512 pages, with nCS switching on
// devices of several cascaded flashes.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_sfl.h"
#include "prog_common_crc.h"

namespace {

// Turns the chain's flash images into SVF scans for the serial flash loader, one 256-byte page per
// register. After counting pages, it either programs the devices side by side or checks them one
// device at a time, by bytes or by checksums. Page work runs one scan behind: a page is
// programmed, or its bytes come out, with the scan after the one that requested it. Operation
// masks on the chain choose the devices a scan addresses. Arrays built for a scan must not be used
// once m_owned is cleared. After an nCS switch between pages, the loader instruction and IR 12 are
// loaded again.
const char* const SOURCE_SVF_SFL_PROGRAM = "pgm/pgmio/pgmio_svf_sfl_program";
constexpr std::uint32_t CRC_BLOCK_PAGES = 512;
constexpr std::uint32_t PGMIO_CRC_VERIFIED_BITS = CRC_BLOCK_PAGES * 16;

// Bit i counts from the least significant bit of byte 0, so i = 10 sets 0x04 in byte 1. It only
// ORs, so a field has to be zero before it is filled this way.
void set(PGM_BIT_ARRAY& ba, std::uint32_t i)
{
    ba.data()[i / 8] = static_cast<unsigned char>(ba.data()[i / 8] | (1u << (i % 8)));
}

void comment(PGMIO_SVF& w, const std::string& text)
{
    // The text is copied to get a writable, null-terminated buffer, which has to live until
    // create_statement returns.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    w.create_statement(SVFE_COMMENT, buffer.data());
}

// Sets address most significant bit first in bits bits from at.
void put_address(PGM_BIT_ARRAY& ba, std::uint32_t at, std::uint32_t bits, std::uint64_t address)
{
    // With at 24, bits 24 and address 0x100, k = 8 sets bit 24 + 23 - 8 = 39, the 0x80 of byte 4.
    // Zero bits are not written, so the field must be clear on entry.
    for (std::uint32_t k = 0; k < bits; ++k)
        if ((address >> k) & 1u) set(ba, at + bits - 1 - k);
}

}  // namespace

// A blank check sums n bytes of 0xFF and does not read data, so the result then depends on the
// page size alone.
std::uint16_t PGMIO_SVF_SFL::page_crc(const std::uint8_t* data, std::uint32_t n, bool blank)
{
    if (!blank) return pgm_crc16_ccitt(data, n, 0, true);
    const std::vector<std::uint8_t> erased(n, 0xFF);
    return pgm_crc16_ccitt(erased.data(), n);
}

// Lays out one program register: three leading bytes, the address most significant bit first, a
// gap of start_index bits, then the data least significant bit first. Both address_bits and the
// leading 24 bits are whole bytes, so the data field starts on a byte boundary whenever
// start_index is a multiple of 8.
void PGMIO_SVF_SFL::make_asc_enhanced_program_instruction(PGM_BIT_ARRAY& ba, std::uint32_t address_bits,
                                                          std::uint32_t address, std::uint32_t start_index,
                                                          std::uint32_t data_bytes, const std::uint8_t* data)
{
    PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, address_bits % 8 == 0, "(n_bits_to_copy % 8) == 0");
    PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, ba.data() != nullptr, "write_ptr != NULL");
    // A 256-byte page with a 24-bit address and no gap needs 24 + 24 + 2048 = 2096 bits, which
    // fits the 2100-bit register; a 32-bit address needs 2104 of 2108. Without this bound the
    // copies below would write past the array.
    PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM,
                std::uint64_t(ba.n_bits()) >= 24ull + address_bits + start_index + 8ull * data_bytes,
                "ba.n_bits() >= 8 + n_bits_to_copy + start_index + n_data_bytes*8");
    ba.data()[0] = static_cast<unsigned char>(ba.data()[0] | 0x60);
    ba.data()[1] = 0;
    ba.data()[2] = static_cast<unsigned char>(ba.data()[2] | 0x40);
    put_address(ba, 24, address_bits, address);
    const std::uint32_t at = 24 + address_bits;
    // Byte-aligned data is copied whole and the gap before it is zeroed. Otherwise each bit is
    // ORed in, which relies on the data field being zero beforehand.
    if (start_index % 8 == 0) {
        std::fill(ba.data() + at / 8, ba.data() + at / 8 + start_index / 8, 0);
        std::copy(data, data + data_bytes, ba.data() + at / 8 + start_index / 8);
    } else {
        for (std::uint32_t j = 0; j < 8 * data_bytes; ++j)
            if ((data[j / 8] >> (j % 8)) & 1u) set(ba, at + start_index + j);
    }
}

// Builds the expected checksum readout: page q takes bits 16q to 16q + 15, low byte first. A
// checksum of 0x1234 for page 3 gives 0x34 in byte 6 and 0x12 in byte 7. Pages past 512 are
// ignored, and the bits after the last page are left as they were, so the caller has to mask them
// out.
void PGMIO_SVF_SFL::make_enhanced_crc_verify_vdata(PGM_BIT_ARRAY& ba, std::uint32_t page_bytes,
                                                   const std::uint8_t* data, std::uint32_t n_pages, bool blank)
{
    PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, ba.data() != nullptr, "read_ptr != NULL");
    PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, ba.n_bits() >= PGMIO_CRC_VERIFIED_BITS,
                "ba.n_bits() >= PGMIO_CRC_VERIFIED_BITS");
    for (std::uint32_t q = 0; q < n_pages && q < CRC_BLOCK_PAGES; ++q) {
        const std::uint16_t crc = page_crc(data + std::size_t(q) * page_bytes, page_bytes, blank);
        ba.data()[2 * q] = static_cast<unsigned char>(crc & 0xFF);
        ba.data()[2 * q + 1] = static_cast<unsigned char>(crc >> 8);
    }
}

bool PGMIO_SVF_SFL::generate_sfl_enhanced_data()
{
    std::vector<std::uint32_t> pages;
    std::uint64_t max_pages = 0;
    std::uint32_t page_bits = 0;
    // A failed page count ends the step with false, while a chain without pages to handle succeeds
    // and writes nothing.
    if (!page_counts(pages, max_pages, page_bits, true)) return false;
    if (max_pages == 0) return true;
    // Mended: the enhanced loader moves pages of 256 bytes; another page
    // size is refused instead of corrupting the flash.
    if (page_bits != 256 * 8) {
        pgmio_post(pgmio_msg_sfl_enhanced_page_size(page_bits / 8));
        return false;
    }
    PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, m_versions_known, "m_sfl_reg_size != NULL");
    // The masks are saved around the chain-wide nCS call, so that whatever it does to them, the
    // pass below starts with the caller's selection of devices.
    std::vector<std::uint32_t> saved;
    for (PGM_CHAIN_ELEMENT* e : chain()) saved.push_back(e->get_operation_mask());
    generate_sfl_ncs_for_chain(false, 0);
    for (std::size_t i = 0; i < chain().size(); ++i) chain()[i]->set_operation_mask(saved[i]);
    // A blank check arrives here with m_programming false, so it takes one of the two verify
    // branches; those test w.m_blank_checking to expect erased flash instead of the file's data.
    if (w.m_programming)
        generate_sfl_enhanced_scan_data(max_pages, pages, page_bits);
    else if (cfg_user_ini_is_on(81))
        generate_sfl_enhanced_verify_crc_data(pages, page_bits);
    else
        generate_sfl_enhanced_verify_data(pages, page_bits);
    m_owned.clear();
    return true;
}

// Programs page p on all selected devices with one shared scan. With 8 pages on 2 cascaded
// flashes, per_flash is 4 and flash_bytes 1024: page 5 lies at image offset 1280, goes to address
// 1280 % 1024 = 256 and belongs to flash 5 / 4 = 1.
void PGMIO_SVF_SFL::generate_sfl_enhanced_scan_data(std::uint64_t max_pages, const std::vector<std::uint32_t>& pages,
                                                    std::uint32_t page_bits)
{
    PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, page_bits % 8 == 0, "(page_size % 8) == 0");
    const std::size_t n = chain().size();
    const std::uint32_t page_bytes = page_bits / 8;
    std::vector<std::uint32_t> flashes(n, 1), per_flash(n, 0), ncs(n, 0);
    std::vector<std::uint64_t> flash_bytes(n, 0);
    std::vector<const std::uint8_t*> image(n, nullptr);
    for (std::size_t j = 0; j < n; ++j) {
        if (pages[j] == 0) continue;
        flash_of(*chain()[j], &flashes[j]);
        PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, pages[j] % flashes[j] == 0,
                    "(active_words[current_device] % flash_count[current_device]) == 0");
        per_flash[j] = pages[j] / flashes[j];
        flash_bytes[j] = std::uint64_t(per_flash[j]) * 256;
        image[j] = chain()[j]->get_bitfield()->get_sec_base_address(0);
        PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, image[j] != nullptr, "data_ptr != NULL");
    }
    enhanced_sfl_ip_reset();
    sfl_enhanced_load_asc_instruction(65);
    load_ir(12);
    // True while the last shifted page still waits for the scan that makes the loader program it.
    // The stream is kept as a byte vector outside the loop because m_owned is cleared for each
    // page that is sent.
    bool pending = false;
    std::vector<std::uint8_t> last_tdi;
    std::uint32_t last_bits = 0;
    auto scan = [&](const std::uint8_t* tdi, std::uint32_t bits) {
        w.create_statement(SVFE_SDR, bits, tdi, nullptr, nullptr, nullptr, nullptr);
        w.runtest("IDLE", w.m_program_pulse, "IDLE", nullptr);
        read_flag_status();
    };
    for (std::uint64_t p = 0; p < max_pages;) {
        const std::uint64_t o = p * page_bytes;
        bool data = false;
        // A page is skipped only if it is all 0xFF on every device that has it. The test p <
        // pages[j] comes first because image[j] is null for a device without pages and ends after
        // its last page.
        for (std::size_t j = 0; j < n && !data; ++j)
            data = p < pages[j] &&
                   std::any_of(image[j] + o, image[j] + o + page_bytes, [](std::uint8_t b) { return b != 0xFF; });
        if (!data) {
            ++p;
            continue;
        }
        pending = true;
        m_owned.clear();
        bool ran_out = false;
        std::vector<PGM_BIT_ARRAY*> tdi;
        for (std::size_t j = 0; j < n; ++j) {
            // A device left out of the operation still contributes one bit to the data register
            // scan.
            if (chain()[j]->get_operation_mask() == 0) {
                tdi.push_back(array(1));
                continue;
            }
            // The two accepted lengths are 24 leading bits, a 24-bit or 32-bit address, 2048 data
            // bits and 4 more: 2100 or 2108.
            PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, m_sfl_reg_size[j] == 2100 || m_sfl_reg_size[j] == 2108,
                        "m_sfl_reg_size[i] != 0");
            tdi.push_back(array(m_sfl_reg_size[j]));
            if (p < pages[j])
                make_asc_enhanced_program_instruction(*tdi.back(), m_sfl_EN4B[j] ? 32 : 24,
                                                      std::uint32_t(o % flash_bytes[j]), 0, page_bytes, image[j] + o);
            else
                ran_out = true;
        }
        last_bits = w.make_last_to_first_shift_stream(tdi, last_tdi);
        scan(last_tdi.data(), last_bits);
        bool switched = false;
        for (std::size_t j = 0; j < n; ++j) {
            if (chain()[j]->get_operation_mask() == 0 || p >= pages[j] || flashes[j] < 2) continue;
            // nCS moves after page p is shifted, not before: that scan still programs the previous
            // page into the old flash, and the next scan programs page p into the new one. In the
            // example above, page 4 is shifted with flash 0 selected, then flash 1 is selected.
            const auto want = std::uint32_t(p / per_flash[j]);
            if (want == ncs[j]) continue;
            generate_sfl_ncs(std::uint32_t(j), want);
            ncs[j] = want;
            switched = true;
        }
        // A selected device has no page p. The scan just sent has already pushed out the previous
        // page, so the loader is reset, devices without page p are dropped and p is sent again for
        // the rest. The loop moves on the second time, since each device still selected then has
        // page p.
        if (ran_out) {
            enhanced_sfl_ip_reset();
            for (std::size_t j = 0; j < n; ++j) chain()[j]->set_operation_mask(pages[j] > p ? 1 : 0);
            pending = false;
            sfl_enhanced_load_asc_instruction(65);
            load_ir(12);
            continue;  // the same page again for the devices that remain
        }
        if (switched) {
            sfl_enhanced_load_asc_instruction(65);
            load_ir(12);
        }
        ++p;
    }
    // The loader programs a page when the next register arrives: the last
    // one is shifted once more.
    if (pending) scan(last_tdi.data(), last_bits);
    enhanced_sfl_ip_reset();
}

// Prepares one device for checking: it takes the layout of its cascaded flashes, selects it alone
// on the chain and opens the read. The masks stay that way after the return, and the next pass
// sets them all anew.
PGMIO_SVF_SFL::VERIFY_PASS PGMIO_SVF_SFL::start_verify_pass(std::size_t i, std::uint32_t pages, const char* title)
{
    VERIFY_PASS v;
    flash_of(*chain()[i], &v.flashes);
    PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, pages % v.flashes == 0, "(active_words[active_device] % flash_count) == 0");
    v.per_flash = pages / v.flashes;
    v.flash_bytes = std::uint64_t(v.per_flash) * 256;
    v.address_bits = m_sfl_EN4B[i] ? 32 : 24;
    v.reg = m_sfl_reg_size[i];
    v.image = chain()[i]->get_bitfield()->get_sec_base_address(0);
    PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, v.image != nullptr, "data_ptr != NULL");
    comment(w, std::string(title) + " on device " + std::to_string(i + 1));
    for (std::size_t k = 0; k < chain().size(); ++k) chain()[k]->set_operation_mask(k == i ? 1 : 0);
    m_owned.clear();
    // This opening command has 0xC0 but no address put into it; the page loops then send the
    // address of the page after the current one.
    command_pair(9, 0, marked_arrays(v.reg, {0xC0}));
    sfl_enhanced_load_asc_instruction(129);
    load_ir(12);
    return v;
}

void PGMIO_SVF_SFL::generate_sfl_enhanced_verify_data(const std::vector<std::uint32_t>& pages, std::uint32_t page_bits)
{
    PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, page_bits % 8 == 0, "(page_size % 8) == 0");
    const std::uint32_t page_bytes = page_bits / 8;
    const bool blank = w.m_blank_checking;
    for (std::size_t i = 0; i < chain().size(); ++i) {
        if (pages[i] == 0) continue;
        const VERIFY_PASS v = start_verify_pass(i, pages[i], "Standard verify");
        const std::uint32_t flashes = v.flashes, per_flash = v.per_flash, address_bits = v.address_bits, reg = v.reg;
        const std::uint64_t flash_bytes = v.flash_bytes;
        const std::uint8_t* image = v.image;
        bool first = true;
        std::uint32_t ncs = 0;
        for (std::uint32_t k = 0; k < pages[i]; ++k) {
            m_owned.clear();
            const std::uint64_t o = std::uint64_t(k) * page_bytes;
            std::vector<PGM_BIT_ARRAY*> tdi = marked_arrays(reg, {0xC0}), tdo = marked_arrays(reg),
                                        mask = marked_arrays(reg);
            // The register compares page k while asking for page k + 1. With flash_bytes 1024,
            // page 3 asks for (768 + 256) % 1024 = 0, the start of the next flash.
            put_address(*tdi[i], 8, address_bits, (o + page_bytes) % flash_bytes);
            // The data read back starts one bit after the address field: at bit 33 for 24 address
            // bits, at bit 41 for 32.
            const std::uint32_t at = 8 + address_bits + 1;
            for (std::uint32_t b = 0; b < page_bits; ++b) {
                set(*mask[i], at + b);
                const bool one = blank || ((image[o + b / 8] >> (b % 8)) & 1u) != 0;
                if (one) set(*tdo[i], at + b);
            }
            // SVF keeps the last MASK for scans of the same length, so it is written once and
            // again after an nCS switch, whose own scans come in between.
            sdr_last_to_first(tdi, &tdo, first ? &mask : nullptr);
            first = false;
            if (flashes > 1 && (k + 1) / per_flash != ncs) {
                ncs = (k + 1) / per_flash;
                generate_sfl_ncs(std::uint32_t(i), ncs);
                sfl_enhanced_load_asc_instruction(129);
                load_ir(12);
                first = true;
            }
        }
    }
    m_owned.clear();
}

// Streams the pages through the loader without comparing their bytes, and reads the checksums back
// after each 512 pages and after the last page. For 1100 pages the checks come at c = 511, 1023
// and 1099, over 512, 512 and 76 pages.
void PGMIO_SVF_SFL::generate_sfl_enhanced_verify_crc_data(const std::vector<std::uint32_t>& pages,
                                                          std::uint32_t page_bits)
{
    PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, page_bits % 8 == 0, "(page_size % 8) == 0");
    const std::uint32_t page_bytes = page_bits / 8;
    for (std::size_t i = 0; i < chain().size(); ++i) {
        if (pages[i] == 0) continue;
        const VERIFY_PASS v = start_verify_pass(i, pages[i], "CRC verify");
        const std::uint32_t flashes = v.flashes, per_flash = v.per_flash, address_bits = v.address_bits, reg = v.reg;
        const std::uint64_t flash_bytes = v.flash_bytes;
        const std::uint8_t* image = v.image;
        std::uint32_t ncs = 0, block_start = 0;
        for (std::uint32_t c = 0; c < pages[i]; ++c) {
            m_owned.clear();
            const std::uint64_t o = std::uint64_t(c) * page_bytes;
            const bool more = c + 1 < pages[i];
            // The last page has no successor to ask for, so its register is sent with 0x00 and no
            // address.
            std::vector<PGM_BIT_ARRAY*> tdi = marked_arrays(reg, {std::uint8_t(more ? 0xC0 : 0x00)});
            if (more) put_address(*tdi[i], 8, address_bits, (o + page_bytes) % flash_bytes);
            sdr_last_to_first(tdi);
            const bool block_end = (c + 1) % CRC_BLOCK_PAGES == 0;
            // Mended: the pages after the last full block are checked too
            // (a partial block), so no page passes unchecked.
            if (!block_end && more) continue;
            sfl_enhanced_verify_crc(std::uint32_t(i), image + std::uint64_t(block_start) * page_bytes, page_bytes,
                                    c + 1 - block_start);
            block_start = c + 1;
            if (!more) break;
            if (flashes > 1 && (c + 1) / per_flash != ncs) {
                ncs = (c + 1) / per_flash;
                generate_sfl_ncs(std::uint32_t(i), ncs);
            }
            // The checksum readout has loaded instruction 137, so the page read instruction has to
            // be put back before the next page.
            sfl_enhanced_load_asc_instruction(129);
            load_ir(12);
        }
    }
    m_owned.clear();
}

void PGMIO_SVF_SFL::sfl_enhanced_verify_crc(std::uint32_t device, const std::uint8_t* block, std::uint32_t page_bytes,
                                            std::uint32_t n_pages)
{
    m_owned.clear();
    std::vector<PGM_BIT_ARRAY*> tdi = marked_arrays(PGMIO_CRC_VERIFIED_BITS),
                                tdo = marked_arrays(PGMIO_CRC_VERIFIED_BITS),
                                mask = marked_arrays(PGMIO_CRC_VERIFIED_BITS);
    make_enhanced_crc_verify_vdata(*tdo[device], page_bytes, block, n_pages, w.m_blank_checking);
    // Only the pages of this block are compared: a block of 76 pages masks in 1216 of the 8192
    // bits, and the rest may hold anything.
    for (std::uint32_t b = 0; b < 16 * std::min(n_pages, CRC_BLOCK_PAGES); ++b) set(*mask[device], b);
    sfl_enhanced_load_asc_instruction(137);
    load_ir(12);
    sdr_last_to_first(tdi, &tdo, &mask);
}

// ---------------------------------------------------------------------------
// Single-page read-back and the configuration-DMA command scan (no pass of
// the writer calls them yet)

void PGMIO_SVF_SFL::read_sfl_enhanced_verify(std::uint32_t device, std::uint32_t page, std::uint32_t index,
                                             std::uint32_t address, const std::vector<std::uint32_t>& pages,
                                             std::uint32_t page_bits)
{
    PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, page_bits % 8 == 0, "(page_size % 8) == 0");
    PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, device < chain().size() && index < pages.size(), "device < n_devices");
    // When the page lies past the device's count, no device is selected and nothing is put into
    // the mask, yet the scans are still written.
    const bool reads = page < pages[index];
    for (std::size_t k = 0; k < chain().size(); ++k) chain()[k]->set_operation_mask(reads && k == device ? 1 : 0);
    m_owned.clear();
    const std::uint32_t reg = page_bits + 33, page_bytes = page_bits / 8;
    std::vector<PGM_BIT_ARRAY*> tdi = marked_arrays(reg, {0xC0}), tdo = marked_arrays(reg), mask = marked_arrays(reg);
    if (reads) {
        const PGMIO_BITFIELD* image = chain()[device]->get_bitfield();
        const std::uint8_t* data = image != nullptr ? image->get_sec_base_address(0) : nullptr;
        PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, data != nullptr, "data_ptr != NULL");
        // Mended: a page beyond the flash image is refused instead of read
        // past the image's end.
        const PGMIO_SEC_BITFIELD* flash = image->get_sec_bitfield();
        PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM,
                    flash != nullptr && std::uint64_t(address) + page_bytes <= flash->get_bit_size() / 8,
                    "address + page_bytes <= flash_bytes");
        put_address(*tdi[device], 8, 24, address);
        make_asc_instruction(0xFF, *tdo[device], 24, 0xFFFFFF, 1, page_bytes, data + address);
        // The first 33 bits (8 command bits, 24 address bits and 1 more) stay unmasked, so only
        // the page data is compared.
        for (std::uint32_t b = 33; b < reg; ++b) set(*mask[device], b);
    }
    std::vector<std::uint8_t> stream;
    const std::uint32_t n = w.make_last_to_first_shift_stream(tdi, stream);
    sfl_enhanced_load_asc_instruction(8);
    load_ir(12);
    w.create_statement(SVFE_SDR, n - 1, stream.data(), nullptr, nullptr, nullptr, nullptr);
    sfl_enhanced_load_asc_instruction(128);
    load_ir(12);
    sdr_last_to_first(tdi, &tdo, &mask);
    m_owned.clear();
}

// Sends an 80-bit command twice, the second time checking its last bit. It holds b in bytes 0 to 3
// and a in bytes 4 to 7, both low byte first, then the instruction's low byte and a flag byte.
void PGMIO_SVF_SFL::make_command(PGMIO_PCF_DATA::PGMIO_CONF_DMA_INSTRUCTION instruction, std::uint32_t a,
                                 std::uint32_t b, std::uint32_t position)
{
    const std::uint32_t code = std::uint32_t(instruction);
    std::uint8_t command[10];
    for (int i = 0; i < 4; ++i) {
        command[i] = std::uint8_t(b >> (8 * i));
        command[4 + i] = std::uint8_t(a >> (8 * i));
    }
    command[8] = std::uint8_t(code);
    command[9] = code == 0xFFFFFFFFu ? 0 : 0x80;
    // The scan holds 80 bits for one device and one bit for each other device. A chain of 3 gives
    // 82 bits, so position may be 0 to 2.
    const std::uint64_t n64 = std::uint64_t(chain().size()) + 79;
    PGMIO_CHECK(SOURCE_SVF_SFL_PROGRAM, std::uint64_t(position) + 80 <= n64, "position + 80 <= n_bits");
    const std::uint32_t n = std::uint32_t(n64);
    std::vector<std::uint8_t> stream((n + 7) / 8, 0), zeros(stream.size(), 0), mask(stream.size(), 0);
    auto put = [&](std::uint32_t at, bool one) {
        if (one)
            stream[at / 8] = std::uint8_t(stream[at / 8] | (1u << (at % 8)));
        else
            stream[at / 8] = std::uint8_t(stream[at / 8] & ~(1u << (at % 8)));
    };
    for (std::uint32_t bit = 0; bit < 80; ++bit) put(position + bit, ((command[bit / 8] >> (bit % 8)) & 1u) != 0);
    w.create_statement(SVFE_SDR, n, stream.data(), nullptr, nullptr, nullptr, nullptr);
    // For instruction 0 the repeat clears the instruction and flag bytes, while a and b are sent
    // unchanged.
    if (code == 0)
        for (std::uint32_t bit = 64; bit < 80; ++bit) put(position + bit, false);
    w.create_statement(SVFE_RUNTEST, "IDLE", 1000, "IDLE", nullptr);
    const std::uint32_t last = position + 79;
    // Only bit 7 of the flag byte is compared, and it has to read back as 0.
    mask[last / 8] = std::uint8_t(1u << (last % 8));
    w.create_statement(SVFE_SDR, n, stream.data(), zeros.data(), mask.data(), nullptr, nullptr);
}
