// The STAPL writer's parallel, quad and NAND flash loader data: the flash
// image, its chunk checksums, the skip flags of erased pages, the quad
// loader's pages and page addresses and the NAND reserved-block start.
#include <algorithm>
#include <cstring>
#include <ostream>

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_loader.h"
#include "pgmio_msg.h"
#include "prog_common_crc.h"

namespace {

// Writes the data for one flash behind a parallel loader and then the quad loader's view of the
// same image. generate_pfl_data picks the device, writes the image, and calls pfl_crc_data for the
// checksums and pfl_bypass_page for the skip flags. It then raises GEN_QPFL and writes pages,
// addresses and four more checksum arrays. pfl_crc_data reads GEN_QPFL to choose its chunk size
// and bit order, so the order of the flag changes and calls matters.
const char* const SOURCE_JAM_LOADER_PFL = "pgm/pgmio/pgmio_jam";
constexpr int USER_SETTING_CRC_VERIFY = 81;

}  // namespace

using namespace pgmio_jam_loader;

bool PGMIO_JAM::generate_pfl_data()
{
    std::ostream& out = *m_out;
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const bool old_ids = cfg_is_on("pgm_enable_old_pfl_node_id", false);
    out << "INTEGER V389 = " << 5 << ";\n"
        << "INTEGER V390 = " << (old_ids ? 6 : 11) << ";\n"
        << "INTEGER V391 = " << (old_ids ? 7 : 12) << ";\n";
    // One entry per chain element, in whole 256-byte pages, which stays 0 for elements that are
    // passed over; pfl_bypass_page relies on that.
    std::vector<std::uint32_t> pages(chain.size(), 0);
    std::uint64_t total = 0;
    std::size_t devices = 0;
    const PGM_CHAIN_ELEMENT* device = nullptr;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const PGM_CHAIN_ELEMENT& e = *chain[i];
        if (!e.is_pfl()) continue;
        const DIZ_IVOICE* flash = sfl_flash(e);
        if (flash == nullptr || int(flash->get_user_family_type()) != 40 || !loaded(e)) continue;
        const PGMIO_PCF_FILE_INFO* record = first_record(flash);
        PGMIO_CHECK(SOURCE_JAM_LOADER_PFL, record != nullptr, "tree_list != NULL");
        const std::uint64_t f = record->get_device_bit_count();
        // The size must be a multiple of 16 bits, and the section must hold at least that many
        // bits, since the image is copied by this size further on.
        if (f % 16 != 0 || e.get_bitfield() == nullptr || e.get_bitfield()->get_sec_base_address(0) == nullptr ||
            e.get_bitfield()->get_qword_sec_bit_size(0) < f) {
            pgmio_post(pgmio_msg_sfl_flash_image_mismatch(flash->get_name()));
            return false;
        }
        pages[i] = std::uint32_t(f / 2048);
        total += f;
        device = &e;
        ++devices;
    }
    // Without a matching device only V389 to V391 have been written, and that counts as success.
    if (devices == 0) return true;
    // Mended: the arrays describe one parallel-loader device; a second one
    // is refused instead of overwriting the first one's data.
    if (devices > 1) {
        pgmio_post(pgmio_msg_pfl_several_devices());
        return false;
    }
    const bool crc = cfg_user_ini_is_on(USER_SETTING_CRC_VERIFY);
    const std::uint8_t* image = device->get_bitfield()->get_sec_base_address(0);
    const std::uint64_t bytes = (total + 7) / 8;
    m_operation = 0;
    // Both flags must be down before the first checksum call, which would otherwise take the quad
    // path.
    m_gen_state[GEN_PFL_BYPASS] = false;
    m_gen_state[GEN_QPFL] = false;
    // A112: the flash data unchanged.
    write_array(std::vector<std::uint8_t>(image, image + bytes), std::uint32_t(total));
    out << "INTEGER V236=" << total << ";\n";
    if (!pfl_crc_data(total, crc)) return false;
    pfl_bypass_page(total, pages);
    // The quad loader's pages and page addresses.
    m_gen_state[GEN_QPFL] = true;
    m_gen_state[GEN_QPFL_ADDRESS] = false;
    m_operation = 0;
    // V343 is declared once; m_v343_written keeps a later pass from declaring the same name again.
    if (!m_v343_written) {
        out << "INTEGER V343 = " << (cfg_user_ini_is_on(84) ? cfg_get_user_ini_int_value(85, 0) : 0) << ";\n";
        m_v343_written = true;
    }
    const std::uint64_t quad_pages = total / 2048;
    // The quad pages need a flash size that is a whole number of 2048-bit pages.
    PGMIO_CHECK(SOURCE_JAM_LOADER_PFL, quad_pages * 2048 == total, "svf_apl_buffer_index == n_total_bits");
    write_array(std::vector<std::uint8_t>(image, image + quad_pages * 256), std::uint32_t(quad_pages * 2048));
    m_gen_state[GEN_QPFL_ADDRESS] = true;
    BITS addresses;
    // One 32-bit byte address per page, most significant bit first: 0, 256, 512 and so on.
    for (std::uint64_t p = 0; p < quad_pages; ++p) addresses.push_msb(p * 256, 32);
    write_array(addresses.bytes, std::uint32_t(addresses.n));
    // One checksum array per flash count, with chunks of 256, 512, 1024 and 2048 bytes. The count
    // must be set before each call, which reads it from the member.
    for (int count : {1, 2, 4, 8}) {
        m_quad_flash_count = count;
        pfl_crc_data(total, false);
    }
    std::uint32_t start = 0, size = 0;
    // When the lookup fails the start is put back to 0, so V361 is written either way.
    if (!device->get_nrb_info(start, size, 0)) start = 0;
    out << "INTEGER V361=" << start << ";\n";
    return true;
}

bool PGMIO_JAM::pfl_crc_data(std::uint64_t total_bits, bool wanted)
{
    std::ostream& out = *m_out;
    const bool quad = m_gen_state[GEN_QPFL];
    // Without the checksum setting the parallel loader gets v275 = 0 and a one-element A114. The
    // quad path ignores wanted and goes on to write its array.
    if (!quad && !wanted) {
        out << "INTEGER v275 = 0;\n"
            << "BOOLEAN A114[1];\n";
        return true;
    }
    const std::uint64_t chunk = quad ? 256ull * std::uint64_t(std::max(1, m_quad_flash_count)) : 2048;
    m_operation = 3;
    const std::uint64_t entries = (total_bits + chunk - 1) / chunk;
    std::vector<std::uint8_t> array(entries * 2, 0);
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint8_t* image = nullptr;
    for (const PGM_CHAIN_ELEMENT* e : chain)
        if (e->is_pfl() && e->get_bitfield() != nullptr && e->get_bitfield()->get_sec_base_address(0) != nullptr)
            image = e->get_bitfield()->get_sec_base_address(0);
    PGMIO_CHECK(SOURCE_JAM_LOADER_PFL, image != nullptr, "base_ptr != NULL");
    const std::uint64_t bytes = (total_bits + 7) / 8;
    for (std::uint64_t c = 0, at = 0; at < bytes; ++c, at += chunk) {
        // The last chunk may be shorter, and its checksum covers just the bytes that are left.
        const std::uint64_t n = std::min(chunk, bytes - at);
        // The chunk's CRC-CCITT from 0; with the quad flag over the bytes as
        // the flash holds them (each image byte bit-reversed).
        const std::uint16_t crc = pgm_crc16_ccitt(image + at, n, 0, quad);
        array[2 * c] = std::uint8_t(crc & 0xFF);
        array[2 * c + 1] = std::uint8_t(crc >> 8);
    }
    write_array(array, std::uint32_t(entries * 16));
    if (!quad) out << "INTEGER v275 = 1;\n";
    return true;
}

// Writes one flag per 2048-bit page, 1 for a page that can be skipped. Only elements with a
// nonzero entry in pages are read, so the vector must have one entry per chain element.
void PGMIO_JAM::pfl_bypass_page(std::uint64_t total_bits, const std::vector<std::uint32_t>& pages)
{
    std::ostream& out = *m_out;
    m_gen_state[GEN_PFL_BYPASS] = true;
    const std::uint64_t q = (total_bits + 2047) / 2048;
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    BITS flags(q);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (pages[i] == 0) continue;
        const std::uint8_t* image = chain[i]->get_bitfield()->get_sec_base_address(0);
        for (std::uint64_t p = 0; p < pages[i]; ++p) {
            const std::uint8_t* page = image + p * 256;
            // A page counts as skippable when it is all 0xFF or when it starts with the ten marker
            // bytes.
            flags.push(all_ones(page, 256) || std::memcmp(page, "PBRPGMNAND", 10) == 0);
        }
    }
    // q is rounded up while the page counts are rounded down, so the two agree for whole pages.
    PGMIO_CHECK(SOURCE_JAM_LOADER_PFL, flags.n == q, "n_total_pages == this->svf_apl_buffer_index");
    write_array(flags.bytes, std::uint32_t(q));
    out << "INTEGER A135 = " << q << ";\n";
    m_gen_state[GEN_PFL_BYPASS] = false;
    // Kept: the setting is compared as unsigned, so a negative value counts as 3 or more.
    const auto extra = std::uint32_t(cfg_get_int_value("PGM_IP_FAST_CABLE_EXTRA_CLK", 2));
    // The result stays between 1 and 3: 0 and 1 give 1, 2 gives 2, and 3 or more gives 3.
    const int clocks = extra >= 3 ? 3 : extra == 2 ? 2 : 1;
    // The same number goes out as a hex digit for a two-bit array, so 3 sets both bits.
    out << "INTEGER A145 = " << clocks << ";\n"
        << "BOOLEAN A146[2] = $" << clocks << ";\n";
}
