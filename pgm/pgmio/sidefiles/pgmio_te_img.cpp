// The test-engineering image: a fixed header describing the device's CRAM
// geometry, the CRAM rows with the device's spare rows inserted, then the
// IOCSR words; all little-endian.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_sensitivity_internal.h"
#include "pgmio_support.h"

namespace {

// Handed to PGMIO_CHECK as the source of a failed check; the m_n_frames check in geometry_of names
// another source instead.
const char* const SOURCE_TE_IMG = PGMIO_TE_IMG_SOURCE;

// Filled once by geometry_of and then only read, so the header and the row data are sized from the
// same numbers.
struct TE_GEOMETRY {
    uint32_t frame_bits = 0;  // F: CRAM rows
    uint32_t frames = 0;      // N: bits per row
    std::vector<uint16_t> spare_rows;
    uint32_t spare_row_size = 0;
    uint32_t iocsr_bits = 0;  // I

    // Each spare_rows entry stands for a block of spare_row_size rows: 100 CRAM rows with two
    // entries of size 3 give 106 rows.
    uint32_t rows() const { return frame_bits + uint32_t(spare_rows.size()) * spare_row_size; }
    // Rounds up to whole 32-bit words, so 33 frames take two words and leave 31 padding bits in
    // each row.
    uint32_t words_per_row() const { return (frames + 31) / 32; }
    uint32_t iocsr_words() const { return (iocsr_bits + 31) / 32; }
};

// Looks the device's PCF name up in lower case and uses only the first record of the list found.
// The spare-row list is copied, so the result does not depend on the record afterwards.
TE_GEOMETRY geometry_of(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(SOURCE_TE_IMG, device->get_pcf_info() != nullptr, "device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO_LIST* records = device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
    PGMIO_CHECK(SOURCE_TE_IMG, records != nullptr, "tree_list != NULL");
    const PGMIO_PCF_FILE_INFO* first = records->at(0);
    const PGMIO_F2P_CONSTANTS* f2p = first->get_f2p_constants();
    PGMIO_CHECK(SOURCE_TE_IMG, f2p != nullptr, "f2p_constants != NULL");
    const PGMIO_SPARE_ROW_CONSTANTS* spare = first->get_spare_row_constants();
    PGMIO_CHECK(SOURCE_TE_IMG, spare != nullptr, "spare_row_constants != NULL");
    PGMIO_CHECK("pgm/h/pgmio_pcf_info_export", f2p->m_n_frames != 0, "m_n_frames != 0");
    TE_GEOMETRY g;
    g.frame_bits = f2p->m_frame_bits;
    g.frames = f2p->m_n_frames;
    g.spare_rows = *spare->get_spare_rows();
    g.spare_row_size = spare->get_spare_row_size();
    // The per-line counts have cb_data_width entries: a shorter list than
    // eight is summed as far as it goes.
    const uint32_t lines = f2p->m_pluven_cff_bits != nullptr ? std::min<uint32_t>(8, f2p->m_cb_data_width) : 0;
    // Summed in 64 bits and then capped, so the total cannot wrap and stays within the 24 bits
    // that header_of stores.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < lines; ++i) sum += f2p->m_pluven_cff_bits[i];
    g.iocsr_bits = uint32_t(std::min<uint64_t>(sum, 0xFFFFFF));
    return g;
}

// Writes the low byte first whatever the host's byte order, and at any alignment. There is no
// bounds check: four bytes from at must lie inside out.
void put_u32(std::vector<uint8_t>& out, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> header_of(const DIZ_IVOICE* device, const TE_GEOMETRY& g)
{
    // Bytes that no field below covers stay zero, such as 44 to 78 and the last one, 107.
    std::vector<uint8_t> h(108, 0);
    std::string name = pgmio_upper(device->get_pcf());
    name.erase(0, std::min<std::size_t>(2, name.size()));
    // The copy stops at 40 bytes because the next field starts there; a name of 40 characters or
    // more leaves no terminating zero.
    std::copy_n(name.begin(), std::min<std::size_t>(40, name.size()), h.begin());
    put_u32(h, 40, 4);
    put_u32(h, 79, 2);
    put_u32(h, 83, g.rows() & 0xFFFF);
    put_u32(h, 87, g.frames & 0xFFFF);
    put_u32(h, 91, g.words_per_row() & 0xFFFF);
    put_u32(h, 95, 1);
    put_u32(h, 99, g.iocsr_bits & 0xFFFFFF);
    put_u32(h, 103, g.iocsr_words() & 0xFFFF);
    return h;
}

}  // namespace

bool pgmio_te_img_write(const uint8_t* cram, std::size_t cram_bytes, const uint8_t* iocsr, std::size_t iocsr_bytes,
                        const DIZ_IVOICE* device, const std::string& name)
{
    PGMIO_CHECK(SOURCE_TE_IMG, device != nullptr, "device != NULL");
    // Read before the file is opened, because opening truncates what is already there.
    const TE_GEOMETRY g = geometry_of(device);
    std::ofstream out(FIO_PATH(name).fullpath(), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out) return false;

    const std::vector<uint8_t> header = header_of(device, g);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));

    const uint64_t row_bytes = uint64_t(g.words_per_row()) * 4;
    // Starts as zeros, and the loop only sets bits, so spare rows and the padding at the end of a
    // row need no writing.
    std::vector<uint8_t> rows(std::size_t(uint64_t(g.rows()) * row_bytes), 0);
    std::size_t spare = 0;
    uint64_t c = 0;
    for (uint32_t j = 0; j < g.frame_bits; ++j) {
        // Entries are compared with the CRAM row j, not the output row c. With one entry 2 of size
        // 3, rows 0 and 1 stay in place and row 2 lands in output row 5.
        if (spare < g.spare_rows.size() && j == g.spare_rows[spare]) {
            c += g.spare_row_size;
            ++spare;
        }
        for (uint32_t frame = 0; frame < g.frames; ++frame) {
            // The input is packed with no padding between rows, unlike the output, so the two bit
            // positions are worked out separately.
            const uint64_t in = uint64_t(j) * g.frames + frame;
            if (cram == nullptr || in / 8 >= cram_bytes || !((cram[in / 8] >> (in % 8)) & 1u)) continue;
            // With 33 frames a row takes 8 bytes; output row 2, frame 32 is bit 160, the lowest
            // bit of byte 20.
            const uint64_t bit = c * row_bytes * 8 + frame;
            // A spare-row list that is not ascending could push rows past the end.
            if (bit / 8 < rows.size()) rows[bit / 8] = uint8_t(rows[bit / 8] | (1u << (bit % 8)));
        }
        ++c;
    }
    out.write(reinterpret_cast<const char*>(rows.data()), std::streamsize(rows.size()));

    std::vector<uint8_t> words(std::size_t(g.iocsr_words()) * 4, 0);
    if (iocsr != nullptr) std::copy_n(iocsr, std::min(words.size(), iocsr_bytes), words.begin());
    out.write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size()));
    // Closing flushes buffered data, so a late write error still shows in the result.
    out.close();
    return !out.fail();
}

bool PGMIO_TE_IMG::write(const uint8_t* cram, const uint8_t* iocsr, const DIZ_IVOICE* device, const std::string& name)
{
    // No sizes are known here, so the length limits have no effect: buffers that are not null must
    // cover the device's whole geometry.
    constexpr std::size_t ANY = std::numeric_limits<std::size_t>::max();
    return pgmio_te_img_write(cram, ANY, iocsr, ANY, device, name);
}

bool PGMIO_TE_IMG::write(const PGMIO_BITFIELD* image, const DIZ_IVOICE* device, const std::string& name)
{
    PGMIO_CHECK(SOURCE_TE_IMG, image != nullptr, "bitfield != NULL");
    // The IOCSR size is given in bits and rounded up to bytes, so 9 bits give 2.
    return pgmio_te_img_write(image->get_base_address(), std::size_t(image->get_byte_size()),
                              image->get_cff_base_address(), std::size_t((uint64_t(image->get_cff_bit_size()) + 7) / 8),
                              device, name);
}
