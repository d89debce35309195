// The builder's checksums: frame CRCs, error-detection CRCs with their
// embedded-memory exclusions, and the CRAM CRC of byte-wide frames. Every
// routine is table driven over whole bytes and gives the result of its
// bit-serial definition.
#include <cstring>
#include <vector>

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_common.h"

namespace {

const char* const SOURCE = "pgm/pgmio/pgmio_f2p";

const PGM_REFLECTED_CRC& crc8_engine()
{
    static const PGM_REFLECTED_CRC engine(0x88);  // x^8 + x^4 + 1, reflected
    return engine;
}

const PGM_REFLECTED_CRC& crc32_f4_engine()
{
    static const PGM_REFLECTED_CRC engine(0xC8DF352F);  // 0xF4ACFB13, reflected
    return engine;
}

const PGM_REFLECTED_CRC& crc32_engine()
{
    static const PGM_REFLECTED_CRC engine(0xEDB88320);  // 0x04C11DB7, reflected
    return engine;
}

inline unsigned get_bit(const uint8_t* data, uint64_t bit)
{
    return (data[bit / 8] >> (bit % 8)) & 1u;
}

// 8 x 8 bit transpose: bit c of byte r goes to bit r of byte c.
inline uint64_t transpose8(uint64_t x)
{
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x = x ^ t ^ (t << 28);
    return x;
}

bool in_list(int value, std::initializer_list<int> list)
{
    for (int v : list)
        if (v == value) return true;
    return false;
}

}  // namespace

void PGMIO_F2P::compute_crc_tables()
{
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t v = static_cast<uint16_t>(i);
        for (int k = 0; k < 8; ++k) v = static_cast<uint16_t>((v >> 1) ^ ((v & 1u) ? 0xA001u : 0u));
        m_crc16_table[i] = v;
        m_crc16_reverse_table[v >> 8] = static_cast<uint8_t>(i);
    }
}

uint16_t PGMIO_F2P::single_crc(uint16_t crc, uint8_t byte) const
{
    return static_cast<uint16_t>((crc >> 8) ^ m_crc16_table[(crc ^ byte) & 0xFF]);
}

uint8_t PGMIO_F2P::calculate_crc8(const uint8_t* data, uint32_t start_bit, uint32_t n_bits, uint8_t init) const
{
    PGMIO_CHECK(SOURCE, data != nullptr || n_bits == 0, "data != NULL");
    return static_cast<uint8_t>(crc8_engine().bits(init, data, start_bit, n_bits));
}

uint32_t PGMIO_F2P::calculate_crc(const uint8_t* data, uint32_t start_bit, uint32_t n_bits, PGMIO_CRC_TYPE type) const
{
    PGMIO_CHECK(SOURCE, m_device != nullptr, "m_device != NULL");
    PGMIO_CHECK(SOURCE, data != nullptr || n_bits == 0, "data != NULL");
    const int family = static_cast<int>(m_device->get_family_type());
    const bool word_family = in_list(family, {8, 9, 19, 61});
    if (word_family && type == PGMIO_CRC_EDCRC) {
        const int die = static_cast<int>(m_device->get_die_type());
        const int default_iv = (die == 883 || (die >= 888 && die <= 890)) ? 0 : static_cast<int>(0x80000000u);
        const uint32_t iv = static_cast<uint32_t>(cfg_get_int_value("PGMIO_CRC32_IV", default_iv));
        const uint32_t crc = calculate_crc32_reverse(data, start_bit, n_bits, iv);
        // Bit-reversed over the low data-width bits.
        uint32_t reversed = 0;
        for (uint32_t i = 0; i < m_cb_data_width && i < 32; ++i)
            if ((crc >> i) & 1u) reversed |= 1u << (m_cb_data_width - 1 - i);
        return reversed;
    }
    if (word_family || in_list(family, {6, 7, 11, 14, 16, 17, 18, 54, 57, 59, 60, 64, 65, 66, 67, 71}))
        return PROG_COMMON::calculate_crc16(data, start_bit, n_bits, 0xFFFF, 0xA001);
    return calculate_crc8(data, start_bit, n_bits, 0xFF);
}

uint32_t PGMIO_F2P::calculate_crc32_reverse(const uint8_t* data, uint32_t start_bit, uint32_t /*n_bits*/,
                                            uint32_t init) const
{
    const uint32_t W = m_cb_data_width;
    const uint32_t P = m_parallel_frame_size;
    if (W == 0) return init;
    PGMIO_CHECK(SOURCE, W % 8 == 0 && W <= 1024, "m_cb_data_width % 8 == 0");
    PGMIO_CHECK(SOURCE, data != nullptr || P == 0, "data != NULL");
    const uint32_t word_bytes = W / 8;
    const uint8_t* base = data + static_cast<size_t>(start_bit / W) * word_bytes;
    const PGM_REFLECTED_CRC& engine = crc32_f4_engine();

    // Each data line's CRC over its P bits, the highest line from init and
    // the others from 0; then joined: shifted by P zero bits, XOR-ed.
    std::vector<uint32_t> line_crc(W, 0);
    line_crc[W - 1] = init;
    const uint32_t n_groups = P / 8;
    for (uint32_t g = 0; g < n_groups; ++g) {
        const uint8_t* group = base + static_cast<size_t>(g) * 8 * word_bytes;
        for (uint32_t lane = 0; lane < word_bytes; ++lane) {
            uint64_t rows = 0;
            for (uint32_t k = 0; k < 8; ++k) rows |= uint64_t(group[k * word_bytes + lane]) << (8 * k);
            const uint64_t columns = transpose8(rows);
            for (uint32_t j = 0; j < 8; ++j)
                line_crc[lane * 8 + j] = engine.byte(line_crc[lane * 8 + j], static_cast<uint8_t>(columns >> (8 * j)));
        }
    }
    for (uint32_t word = n_groups * 8; word < P; ++word) {
        const uint8_t* w = base + static_cast<size_t>(word) * word_bytes;
        for (uint32_t n = 0; n < W; ++n) line_crc[n] = engine.bit(line_crc[n], (w[n / 8] >> (n % 8)) & 1u);
    }
    const PGM_REFLECTED_CRC::ZEROS shift = engine.zeros_operator(P);
    uint32_t crc = line_crc[W - 1];
    for (uint32_t n = W - 1; n-- > 0;) crc = PGM_REFLECTED_CRC::apply(shift, crc) ^ line_crc[n];
    return crc;
}

uint32_t PGMIO_F2P::calculate_hps_crc(const uint8_t* data, uint32_t n_bits, uint32_t init)
{
    PGMIO_CHECK(SOURCE, data != nullptr || n_bits == 0, "data != NULL");
    return crc32_f4_engine().bits(init, data, 0, n_bits);
}

uint32_t PGMIO_F2P::calculate_edcrc(const PGMIO_BITFIELD* bitfield, const PGMIO_BIT_VECTOR* frame, uint32_t frame_index,
                                    uint32_t start_bit, uint32_t n_bits) const
{
    PGMIO_CHECK(SOURCE, m_device != nullptr && m_device->get_pcf_info() != nullptr, "m_device->get_pcf_info() != NULL");
    PGMIO_CHECK(SOURCE, frame != nullptr, "bit_vector != NULL");
    PGMIO_CHECK(SOURCE, uint64_t(start_bit) + n_bits <= frame->get_bit_size(), "start_bit + n_bits <= frame bits");
    const PGMIO_PCF_FILE_INFO_LIST* list = m_device->get_pcf_info()->get_pcf_file_info(m_device->get_pcf());
    PGMIO_CHECK(SOURCE, list != nullptr && !list->empty() && list->front() != nullptr, "tree_list != NULL");
    const PGMIO_PCF_FILE_INFO* record = list->front();
    const PGMIO_ERAM_LOCATIONS* locations = record->get_eram_locations();
    // A device without embedded memories has no frames to exclude (this was
    // an internal error for every frame of such a device).
    const uint16_t n_locations = locations != nullptr ? record->get_n_eram_locations() : 0;
    for (uint16_t i = 0; i < n_locations; ++i) {
        const PGMIO_ERAM_LOCATIONS& loc = locations[i];
        const uint32_t first = uint32_t(loc.m_start_column) + loc.m_eram_offset;
        if (frame_index < first || frame_index >= first + loc.m_n_col) continue;
        if (loc.m_mem_type == 1 || loc.m_mem_type == 2) return 0;
        if (loc.m_mem_type == PGMIO_PCF_LUTRAM) return calculate_lutram_edcrc(bitfield, frame, start_bit, n_bits, i);
        pgmio_internal_error("!found_eram_location", SOURCE, __LINE__);
    }
    return calculate_crc(frame->get_base_address(), start_bit, n_bits, PGMIO_CRC_EDCRC);
}

uint32_t PGMIO_F2P::calculate_edcrc_for_pr(const PGM_CHAIN_ELEMENT* element, const PGMIO_BIT_VECTOR* frame,
                                           uint32_t frame_index, uint32_t start_bit, uint32_t n_bits) const
{
    PGMIO_CHECK(SOURCE, element != nullptr, "element != NULL");
    return calculate_edcrc(element->get_bitfield(), frame, frame_index, start_bit, n_bits);
}

uint32_t PGMIO_F2P::calculate_lutram_edcrc(const PGMIO_BITFIELD* bitfield, const PGMIO_BIT_VECTOR* frame,
                                           uint32_t start_bit, uint32_t n_bits, uint32_t location) const
{
    PGMIO_CHECK(SOURCE, bitfield != nullptr && bitfield->get_base_address() != nullptr, "bitfield != NULL");
    PGMIO_CHECK(SOURCE, frame != nullptr, "bit_vector != NULL");
    PGMIO_CHECK(SOURCE, m_device != nullptr && m_device->get_pcf_info() != nullptr, "m_device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO_LIST* list = m_device->get_pcf_info()->get_pcf_file_info(m_device->get_pcf());
    PGMIO_CHECK(SOURCE, list != nullptr && !list->empty() && list->front() != nullptr, "tree_list != NULL");
    const PGMIO_ERAM_LOCATIONS* locations = list->front()->get_eram_locations();
    PGMIO_CHECK(SOURCE, locations != nullptr, "eram_locations != NULL");
    PGMIO_CHECK(SOURCE, location < list->front()->get_n_eram_locations(), "eram_location != -1");
    const PGMIO_ERAM_LOCATIONS& L = locations[location];
    PGMIO_CHECK(SOURCE, L.m_mem_type == PGMIO_PCF_LUTRAM,
                "eram_locations[eram_location].m_mem_type == PGMIO_PCF_LUTRAM");

    const int64_t F = m_frame_bits;
    PGMIO_CHECK(SOURCE, F != 0 && L.m_n_row != 0 && L.m_row_size != 0, "m_frame_bits != 0");
    const int64_t image_bits = bitfield->get_bit_size();
    const int64_t C = image_bits / F;
    const int64_t W = m_cb_data_width;
    const int64_t P = m_parallel_frame_size;
    PGMIO_CHECK(SOURCE, W != 0 && P != 0 && m_parallel_padding_bits.size() >= static_cast<size_t>(W),
                "m_cb_data_width != 0");

    const int64_t mode_col = W == 8 ? int64_t(m_count_column_offset) + C - L.m_col_size - L.m_start_column
                                    : int64_t(L.m_start_column) + m_count_column_offset;
    PGMIO_CHECK(SOURCE, mode_col > 0, "rscnt26_bit_col > 0");

    const int user_family = static_cast<int>(m_device->get_user_family_type());
    const int64_t pad_words = in_list(user_family, {8, 9, 19, 61}) ? m_frame_start_pad_words : 0;
    PGMIO_CHECK(SOURCE,
                frame->get_bit_size() == m_frame_bits + m_n_serial_crc_bits + m_n_random_frame_filler_bits +
                                             m_n_serial_start_bits + m_n_phantom_bits + pad_words * W,
                "bit_vector->get_bit_size() == m_frame_bits + m_n_serial_crc_bits + m_n_random_frame_filler_bits + "
                "m_n_serial_start_bits + m_n_phantom_bits + n_non_k4_frame_start_pad_bits");

    PGMIO_BIT_VECTOR copy(*frame);
    uint8_t* bytes = copy.get_base_address();
    const int64_t T = W == 8 ? 0 : m_n_edcrc_bits;
    const bool family_8_or_19 = in_list(static_cast<int>(m_device->get_family_type()), {8, 19});
    const int64_t n_blocks = F > L.m_start_row ? (F - L.m_start_row) / L.m_n_row : 0;
    for (int64_t i = 0; i < n_blocks; ++i) {
        const int64_t r = i * L.m_n_row + L.m_start_row;
        const int64_t mode_bit_index = (r + m_lutram_mode_row_offset) * C + mode_col;
        PGMIO_CHECK(SOURCE, mode_bit_index < image_bits, "mode bit inside the image");
        const bool ram_mode = get_bit(bitfield->get_base_address(), static_cast<uint64_t>(mode_bit_index)) != 0;
        for (int64_t j = 0; j < L.m_n_row / L.m_row_size; ++j) {
            for (int64_t k = 0; k < L.m_row_size; ++k) {
                if (!ram_mode && (family_8_or_19 || (k % 4 != 1 && k % 4 != 2))) continue;
                const int64_t w = j * (L.m_row_size + L.m_row_step) + r + k - T;
                // The data line whose share of the frame holds row w.
                int64_t line = -1;
                int64_t phantom_sum = 0;
                if (W == 8) {
                    for (int64_t l = 7; l >= 0 && line < 0; --l) {
                        int64_t below = 0;
                        for (int64_t m = 0; m < l; ++m) below += m_parallel_padding_bits[m];
                        const int64_t s = l * P - below;
                        const int64_t idx = s / P;
                        PGMIO_CHECK(SOURCE, idx >= 0 && idx < 8, "segment index");
                        if (w >= s && w < s + P - m_parallel_padding_bits[idx]) {
                            line = l;
                            phantom_sum = below;
                        }
                    }
                } else {
                    for (int64_t l = W - 1; l >= 0 && line < 0; --l) {
                        int64_t above = 0;
                        for (int64_t m = l + 1; m < W; ++m) above += m_parallel_padding_bits[m];
                        const int64_t s = (W - l - 1) * P - above;
                        if (w >= s && w <= s + P - m_parallel_padding_bits[l] - 1) {
                            line = l;
                            phantom_sum = above + m_parallel_padding_bits[l];
                        }
                    }
                }
                PGMIO_CHECK(SOURCE, line >= 0, "segment != static_cast<DWORD> (-1)");
                const int64_t in_line = ((w + phantom_sum) % P + P) % P;
                int64_t word;
                if (W == 8) {
                    word = P - in_line;
                    PGMIO_CHECK(SOURCE, word <= P, "bit_in_segment <= m_parallel_frame_size");
                } else {
                    word = m_n_serial_start_bits / W + in_line + pad_words;
                }
                const int64_t byte = word * (W / 8) + line / 8;
                PGMIO_CHECK(SOURCE, byte >= 0 && byte < copy.get_byte_size(), "cell inside the frame");
                bytes[byte] &= static_cast<uint8_t>(~(1u << (line % 8)));
            }
        }
    }
    return calculate_crc(bytes, start_bit, n_bits, PGMIO_CRC_EDCRC);
}

void PGMIO_F2P::calculate_plv_cram_crc(const uint8_t* data, uint32_t start_bit, uint16_t frame_index, uint32_t n_bits,
                                       uint32_t* crc) const
{
    PGMIO_CHECK(SOURCE, crc != nullptr, "crc != NULL");
    PGMIO_CHECK(SOURCE, data != nullptr || n_bits == 0, "data != NULL");
    PGMIO_CHECK(SOURCE, m_parallel_padding_bits.size() >= 8, "eight data lines");
    const PGM_REFLECTED_CRC& engine = crc32_engine();

    std::vector<const PGMIO_ERAM_LOCATIONS*> found;
    if (m_device != nullptr && m_device->get_pcf_info() != nullptr) {
        const PGMIO_PCF_FILE_INFO_LIST* list = m_device->get_pcf_info()->get_pcf_file_info(m_device->get_pcf());
        if (list != nullptr && !list->empty() && list->front() != nullptr &&
            list->front()->get_eram_locations() != nullptr) {
            const PGMIO_ERAM_LOCATIONS* locations = list->front()->get_eram_locations();
            for (uint16_t i = 0; i < list->front()->get_n_eram_locations(); ++i)
                if (locations[i].m_start_column <= frame_index &&
                    frame_index < uint32_t(locations[i].m_start_column) + locations[i].m_col_size)
                    found.push_back(&locations[i]);
        }
    }
    bool plain = found.empty();
    for (int k = 0; k < 8; ++k) plain = plain && m_parallel_padding_bits[k] == 0;
    const uint64_t D = (uint64_t(n_bits) + 7) / 8;
    if (plain) {
        // Word j, line k is bit k of byte j: the bytes in order.
        *crc = engine.bits(*crc, data, start_bit, 8 * D);
        return;
    }

    const int64_t P = m_parallel_frame_size;
    int64_t start_k[8];
    int64_t sum = 0;
    for (int k = 0; k < 8; ++k) {
        start_k[k] = sum;
        sum += P - int64_t(m_parallel_padding_bits[k]);
    }
    uint32_t value = *crc;
    for (uint64_t j = 0; j < D; ++j) {
        uint8_t byte = 0;
        for (int k = 0; k < 8; ++k) {
            const uint32_t pad = m_parallel_padding_bits[k];
            if (j == D - 1 && pad != 0) continue;
            const int64_t o = start_k[k] + (P - pad) - 1 - int64_t(j);
            bool excluded = false;
            for (const PGMIO_ERAM_LOCATIONS* loc : found) {
                for (int64_t m = 0; m < loc->m_n_row && !excluded; ++m) {
                    const int64_t first = m * loc->m_row_step + loc->m_start_row;
                    excluded = o >= first && o < first + loc->m_row_size;
                }
                if (excluded) break;
            }
            if (excluded) continue;
            byte |= static_cast<uint8_t>(get_bit(data, uint64_t(start_bit) + 8 * (j + pad) + k) << k);
        }
        value = engine.byte(value, byte);
    }
    *crc = value;
}
