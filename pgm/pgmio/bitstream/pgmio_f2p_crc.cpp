// The builder's checksums: frame CRCs, error-detection CRCs with their
// embedded-memory exclusions, and the CRAM CRC of byte-wide frames. Every
// routine is table driven over whole bytes and gives the result of its
// bit-serial definition.
#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_support.h"
#include "prog_common.h"
#include "prog_common_crc.h"

namespace {

const char* const SOURCE_F2P_CRC = "pgm/pgmio/pgmio_f2p";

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

#if defined(__x86_64__) && defined(__GNUC__)
#define PGMIO_CRC_TRANSPOSE 1

bool cpu_transposes()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// Groups of 32 words of 32 bits into 32 line buffers: bit i of the 32-bit
// value at byte 4g of line n is bit n of word 32g + i. Per group the bytes
// of each lane are gathered (byte k of the 32 words side by side), and each
// bit plane is read out by movemask, highest bit first.
__attribute__((target("avx2"))) void transpose_words(const uint8_t* words, size_t n_groups, uint8_t* lines,
                                                     size_t line_bytes)
{
    const __m256i by_lane = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                             13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i pairs = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (size_t g = 0; g < n_groups; ++g) {
        const uint8_t* p = words + 128 * g;
        __m256i y[4];
        for (int j = 0; j < 4; ++j)
            y[j] = _mm256_permutevar8x32_epi32(
                _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j)), by_lane), pairs);
        // y[j] holds byte k of words 8j..8j+7 in its 64-bit element k.
        const __m256i t0 = _mm256_unpacklo_epi64(y[0], y[1]), t1 = _mm256_unpackhi_epi64(y[0], y[1]);
        const __m256i t2 = _mm256_unpacklo_epi64(y[2], y[3]), t3 = _mm256_unpackhi_epi64(y[2], y[3]);
        const __m256i z[4] = {_mm256_permute2x128_si256(t0, t2, 0x20), _mm256_permute2x128_si256(t1, t3, 0x20),
                              _mm256_permute2x128_si256(t0, t2, 0x31), _mm256_permute2x128_si256(t1, t3, 0x31)};
        for (int k = 0; k < 4; ++k) {
            __m256i v = z[k];
            for (int b = 7; b >= 0; --b) {
                const uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(v));
                std::memcpy(lines + size_t(8 * k + b) * line_bytes + 4 * g, &mask, 4);
                v = _mm256_add_epi8(v, v);
            }
        }
    }
}
#endif

}  // namespace

void PGMIO_F2P::compute_crc_tables()
{
    const PGM_REFLECTED_CRC& modbus = pgm_shared_reflected_crc(0xA001);
    for (unsigned i = 0; i < 256; ++i) {
        const uint16_t v = static_cast<uint16_t>(modbus.table(static_cast<uint8_t>(i)));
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
    PGMIO_CHECK(SOURCE_F2P_CRC, data != nullptr || n_bits == 0, "data != NULL");
    return static_cast<uint8_t>(crc8_engine().bits(init, data, start_bit, n_bits));
}

uint32_t PGMIO_F2P::calculate_crc(const uint8_t* data, uint32_t start_bit, uint32_t n_bits, PGMIO_CRC_TYPE type) const
{
    PGMIO_CHECK(SOURCE_F2P_CRC, m_device != nullptr, "m_device != NULL");
    PGMIO_CHECK(SOURCE_F2P_CRC, data != nullptr || n_bits == 0, "data != NULL");
    const int family = static_cast<int>(m_device->get_family_type());
    const bool word_family = pgmio_bs_in_list(family, {8, 9, 19, 61});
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
    if (word_family || pgmio_bs_in_list(family, {6, 7, 11, 14, 16, 17, 18, 54, 57, 59, 60, 64, 65, 66, 67, 71}))
        return PROG_COMMON::calculate_crc16(data, start_bit, n_bits, 0xFFFF, 0xA001);
    return calculate_crc8(data, start_bit, n_bits, 0xFF);
}

uint32_t PGMIO_F2P::calculate_crc32_reverse(const uint8_t* data, uint32_t start_bit, uint32_t /*n_bits*/,
                                            uint32_t init) const
{
    const uint32_t W = m_cb_data_width;
    const uint32_t P = m_parallel_frame_size;
    if (W == 0) return init;
    PGMIO_CHECK(SOURCE_F2P_CRC, W % 8 == 0 && W <= 1024, "m_cb_data_width % 8 == 0");
    PGMIO_CHECK(SOURCE_F2P_CRC, data != nullptr || P == 0, "data != NULL");
    const uint32_t word_bytes = W / 8;
    const uint8_t* base = data + static_cast<size_t>(start_bit / W) * word_bytes;
    const PGM_REFLECTED_CRC& engine = crc32_f4_engine();

    // Feeding bit b is crc = Z(crc) ^ b * poly, Z one zero bit, so the CRC
    // is linear: bit n of word w (stream position (W-1-n)P + w of W*P) adds
    // Z^(nP + P-1-w)(poly). With A_n = Z^(nP)(poly) and M(word) the XOR of
    // A_n over its set bits (byte tables), the words fold in one zero-bit
    // step each: acc = Z(acc) ^ M(word), and the CRC is Z^(W*P)(init) ^ acc.
    // For 32 data lines, eight words fold at once as two halves of four:
    // acc = Z^8(acc) (the byte table) ^ Z^4(H1) ^ H2, where each half H is
    // the XOR over its four words of Z^(3-i)(M(word i)), from 16 tables
    // (word i, byte lane) that stay in the first-level cache, and Z^4 is
    // a shift with a 16-entry table.
    struct TABLES {
        uint32_t W = 0, P = 0;
        std::vector<uint32_t> by_byte;   // W / 8 tables of 256 entries
        std::vector<uint32_t> by_group;  // W = 32: 4 x 4 tables of 256 entries
        uint32_t zero4[16] = {};         // Z^4 of a low nibble
        PGM_REFLECTED_CRC::ZEROS all_bits{};
        PGM_REFLECTED_CRC::ZEROS line{};  // Z^P
    };
    thread_local TABLES cache;
    auto zero_bit = [&](uint32_t v) { return (v >> 1) ^ ((v & 1u) ? engine.poly() : 0u); };
    if (cache.W != W || cache.P != P || cache.by_byte.empty()) {
        cache.W = W;
        cache.P = P;
        const PGM_REFLECTED_CRC::ZEROS line = engine.zeros_operator(P);
        std::vector<uint32_t> a(W);
        a[0] = engine.poly();
        for (uint32_t n = 1; n < W; ++n) a[n] = PGM_REFLECTED_CRC::apply(line, a[n - 1]);
        cache.by_byte.assign(size_t(word_bytes) * 256, 0);
        for (uint32_t lane = 0; lane < word_bytes; ++lane)
            for (uint32_t v = 0; v < 256; ++v) {
                uint32_t m = 0;
                for (uint32_t k = 0; k < 8; ++k)
                    if ((v >> k) & 1u) m ^= a[lane * 8 + k];
                cache.by_byte[lane * 256 + v] = m;
            }
        cache.by_group.clear();
        if (W == 32) {
            cache.by_group.assign(4 * 4 * 256, 0);
            for (uint32_t i = 0; i < 4; ++i)
                for (uint32_t e = 0; e < 4 * 256; ++e) {
                    uint32_t m = cache.by_byte[e];
                    for (uint32_t z = 0; z < 3 - i; ++z) m = zero_bit(m);
                    cache.by_group[i * 1024 + e] = m;
                }
            for (uint32_t v = 0; v < 16; ++v) {
                uint32_t m = v;
                for (int z = 0; z < 4; ++z) m = zero_bit(m);
                cache.zero4[v] = m;
            }
        }
        cache.all_bits = engine.zeros_operator(uint64_t(W) * P);
        cache.line = line;
    }
#ifdef PGMIO_CRC_TRANSPOSE
    if (W == 32 && P >= 4096 && PGM_REFLECTED_CRC::folding() && cpu_transposes()) {
        // Long frames: the words turned into their 32 data lines a stretch
        // at a time, each line's register kept from 0 on its own; the
        // register of the whole stream (line 31 first) is then
        // Z^(WP)(init) ^ sum over n of Z^(nP)(line n).
        constexpr size_t STRETCH = 8192;  // words
        constexpr size_t LINE_BYTES = STRETCH / 8;
        thread_local std::vector<uint8_t> lines;
        lines.assign(32 * LINE_BYTES, 0);
        uint32_t line_crc[32] = {};
        for (uint64_t w0 = 0; w0 < P; w0 += STRETCH) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(STRETCH, P - w0));
            const uint8_t* from = base + w0 * 4;
            const size_t n_groups = n / 32;
            transpose_words(from, n_groups, lines.data(), LINE_BYTES);
            if (n % 32 != 0) {
                for (size_t l = 0; l < 32; ++l) std::memset(lines.data() + l * LINE_BYTES + 4 * n_groups, 0, 4);
                for (size_t w = 32 * n_groups; w < n; ++w)
                    for (size_t l = 0; l < 32; ++l)
                        if ((from[4 * w + l / 8] >> (l % 8)) & 1u)
                            lines[l * LINE_BYTES + w / 8] |= static_cast<uint8_t>(1u << (w % 8));
            }
            for (size_t l = 0; l < 32; ++l) line_crc[l] = engine.bits(line_crc[l], lines.data() + l * LINE_BYTES, 0, n);
        }
        uint32_t sum = 0;
        for (size_t l = 32; l-- > 0;) sum = PGM_REFLECTED_CRC::apply(cache.line, sum) ^ line_crc[l];
        return PGM_REFLECTED_CRC::apply(cache.all_bits, init) ^ sum;
    }
#endif
    const uint32_t* t = cache.by_byte.data();
    uint32_t acc = 0;
    uint32_t w = 0;
    if (W == 32) {
        const uint32_t* g = cache.by_group.data();
        for (; w + 8 <= P; w += 8) {
            const uint8_t* p = base + size_t(w) * 4;
            // Byte k of each half is looked up in table k; 64-bit loads keep
            // the load ports for the tables, and partial sums keep the XOR
            // chains short.
            uint32_t part[4];
            for (uint32_t q = 0; q < 4; ++q) {
                uint64_t v;
                std::memcpy(&v, p + 8 * q, 8);
                const uint32_t* gq = g + (q & 1) * 2048;
                part[q] = gq[v & 0xFF] ^ gq[256 + ((v >> 8) & 0xFF)] ^ gq[512 + ((v >> 16) & 0xFF)] ^
                          gq[768 + ((v >> 24) & 0xFF)] ^ gq[1024 + ((v >> 32) & 0xFF)] ^ gq[1280 + ((v >> 40) & 0xFF)] ^
                          gq[1536 + ((v >> 48) & 0xFF)] ^ gq[1792 + (v >> 56)];
            }
            const uint32_t h1 = part[0] ^ part[1];
            acc = ((acc >> 8) ^ engine.table(static_cast<uint8_t>(acc))) ^ ((h1 >> 4) ^ cache.zero4[h1 & 0xF]) ^
                  part[2] ^ part[3];
        }
    }
    for (; w < P; ++w) {
        const uint8_t* p = base + size_t(w) * word_bytes;
        uint32_t m = 0;
        for (uint32_t lane = 0; lane < word_bytes; ++lane) m ^= t[lane * 256 + p[lane]];
        acc = zero_bit(acc) ^ m;
    }
    return PGM_REFLECTED_CRC::apply(cache.all_bits, init) ^ acc;
}

uint32_t PGMIO_F2P::calculate_hps_crc(const uint8_t* data, uint32_t n_bits, uint32_t init)
{
    PGMIO_CHECK(SOURCE_F2P_CRC, data != nullptr || n_bits == 0, "data != NULL");
    return crc32_f4_engine().bits(init, data, 0, n_bits);
}

uint32_t PGMIO_F2P::calculate_edcrc(const PGMIO_BITFIELD* bitfield, const PGMIO_BIT_VECTOR* frame, uint32_t frame_index,
                                    uint32_t start_bit, uint32_t n_bits) const
{
    PGMIO_CHECK(SOURCE_F2P_CRC, m_device != nullptr && m_device->get_pcf_info() != nullptr,
                "m_device->get_pcf_info() != NULL");
    PGMIO_CHECK(SOURCE_F2P_CRC, frame != nullptr, "bit_vector != NULL");
    PGMIO_CHECK(SOURCE_F2P_CRC, uint64_t(start_bit) + n_bits <= frame->get_bit_size(),
                "start_bit + n_bits <= frame bits");
    const PGMIO_PCF_FILE_INFO_LIST* list = m_device->get_pcf_info()->get_pcf_file_info(m_device->get_pcf());
    PGMIO_CHECK(SOURCE_F2P_CRC, list != nullptr && !list->empty() && list->front() != nullptr, "tree_list != NULL");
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
        pgmio_internal_error("!found_eram_location", SOURCE_F2P_CRC, __LINE__);
    }
    return calculate_crc(frame->get_base_address(), start_bit, n_bits, PGMIO_CRC_EDCRC);
}

uint32_t PGMIO_F2P::calculate_edcrc_for_pr(const PGM_CHAIN_ELEMENT* element, const PGMIO_BIT_VECTOR* frame,
                                           uint32_t frame_index, uint32_t start_bit, uint32_t n_bits) const
{
    PGMIO_CHECK(SOURCE_F2P_CRC, element != nullptr, "element != NULL");
    return calculate_edcrc(element->get_bitfield(), frame, frame_index, start_bit, n_bits);
}

uint32_t PGMIO_F2P::calculate_lutram_edcrc(const PGMIO_BITFIELD* bitfield, const PGMIO_BIT_VECTOR* frame,
                                           uint32_t start_bit, uint32_t n_bits, uint32_t location) const
{
    PGMIO_CHECK(SOURCE_F2P_CRC, bitfield != nullptr && bitfield->get_base_address() != nullptr, "bitfield != NULL");
    PGMIO_CHECK(SOURCE_F2P_CRC, frame != nullptr, "bit_vector != NULL");
    PGMIO_CHECK(SOURCE_F2P_CRC, m_device != nullptr && m_device->get_pcf_info() != nullptr,
                "m_device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO_LIST* list = m_device->get_pcf_info()->get_pcf_file_info(m_device->get_pcf());
    PGMIO_CHECK(SOURCE_F2P_CRC, list != nullptr && !list->empty() && list->front() != nullptr, "tree_list != NULL");
    const PGMIO_ERAM_LOCATIONS* locations = list->front()->get_eram_locations();
    PGMIO_CHECK(SOURCE_F2P_CRC, locations != nullptr, "eram_locations != NULL");
    PGMIO_CHECK(SOURCE_F2P_CRC, location < list->front()->get_n_eram_locations(), "eram_location != -1");
    const PGMIO_ERAM_LOCATIONS& L = locations[location];
    PGMIO_CHECK(SOURCE_F2P_CRC, L.m_mem_type == PGMIO_PCF_LUTRAM,
                "eram_locations[eram_location].m_mem_type == PGMIO_PCF_LUTRAM");

    const int64_t F = m_frame_bits;
    PGMIO_CHECK(SOURCE_F2P_CRC, F != 0 && L.m_n_row != 0 && L.m_row_size != 0, "m_frame_bits != 0");
    const int64_t image_bits = bitfield->get_bit_size();
    const int64_t C = image_bits / F;
    const int64_t W = m_cb_data_width;
    const int64_t P = m_parallel_frame_size;
    PGMIO_CHECK(SOURCE_F2P_CRC, W != 0 && P != 0 && m_parallel_padding_bits.size() >= static_cast<size_t>(W),
                "m_cb_data_width != 0");

    const int64_t mode_col = W == 8 ? int64_t(m_count_column_offset) + C - L.m_col_size - L.m_start_column
                                    : int64_t(L.m_start_column) + m_count_column_offset;
    PGMIO_CHECK(SOURCE_F2P_CRC, mode_col > 0, "rscnt26_bit_col > 0");

    const int user_family = static_cast<int>(m_device->get_user_family_type());
    const int64_t pad_words = pgmio_bs_in_list(user_family, {8, 9, 19, 61}) ? m_frame_start_pad_words : 0;
    PGMIO_CHECK(SOURCE_F2P_CRC,
                frame->get_bit_size() == m_frame_bits + m_n_serial_crc_bits + m_n_random_frame_filler_bits +
                                             m_n_serial_start_bits + m_n_phantom_bits + pad_words * W,
                "bit_vector->get_bit_size() == m_frame_bits + m_n_serial_crc_bits + m_n_random_frame_filler_bits + "
                "m_n_serial_start_bits + m_n_phantom_bits + n_non_k4_frame_start_pad_bits");

    PGMIO_BIT_VECTOR copy(*frame);
    uint8_t* bytes = copy.get_base_address();
    const int64_t T = W == 8 ? 0 : m_n_edcrc_bits;
    const bool family_8_or_19 = pgmio_bs_in_list(static_cast<int>(m_device->get_family_type()), {8, 19});
    const int64_t n_blocks = F > L.m_start_row ? (F - L.m_start_row) / L.m_n_row : 0;
    for (int64_t i = 0; i < n_blocks; ++i) {
        const int64_t r = i * L.m_n_row + L.m_start_row;
        const int64_t mode_bit_index = (r + m_lutram_mode_row_offset) * C + mode_col;
        PGMIO_CHECK(SOURCE_F2P_CRC, mode_bit_index < image_bits, "mode bit inside the image");
        const bool ram_mode =
            pgmio_bs_get_bit(bitfield->get_base_address(), static_cast<uint64_t>(mode_bit_index)) != 0;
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
                        PGMIO_CHECK(SOURCE_F2P_CRC, idx >= 0 && idx < 8, "segment index");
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
                PGMIO_CHECK(SOURCE_F2P_CRC, line >= 0, "segment != static_cast<DWORD> (-1)");
                const int64_t in_line = ((w + phantom_sum) % P + P) % P;
                int64_t word;
                if (W == 8) {
                    word = P - in_line;
                    PGMIO_CHECK(SOURCE_F2P_CRC, word <= P, "bit_in_segment <= m_parallel_frame_size");
                } else {
                    word = m_n_serial_start_bits / W + in_line + pad_words;
                }
                const int64_t byte = word * (W / 8) + line / 8;
                PGMIO_CHECK(SOURCE_F2P_CRC, byte >= 0 && byte < copy.get_byte_size(), "cell inside the frame");
                bytes[byte] &= static_cast<uint8_t>(~(1u << (line % 8)));
            }
        }
    }
    return calculate_crc(bytes, start_bit, n_bits, PGMIO_CRC_EDCRC);
}

void PGMIO_F2P::calculate_plv_cram_crc(const uint8_t* data, uint32_t start_bit, uint16_t frame_index, uint32_t n_bits,
                                       uint32_t* crc) const
{
    PGMIO_CHECK(SOURCE_F2P_CRC, crc != nullptr, "crc != NULL");
    PGMIO_CHECK(SOURCE_F2P_CRC, data != nullptr || n_bits == 0, "data != NULL");
    PGMIO_CHECK(SOURCE_F2P_CRC, m_parallel_padding_bits.size() >= 8, "eight data lines");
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

    // Word j of line k is bit k of byte j + pad[k]: lines with the same
    // phantom count read the same shifted byte stream, so each word is the
    // OR of a few masked bytes. Excluded cells are ranges of words per line.
    const int64_t P = m_parallel_frame_size;
    const uint64_t first_byte = start_bit / 8;
    const unsigned shift = start_bit % 8;
    // The byte i of the bit stream from start_bit; the next source byte is
    // read only when one of the wanted lines lies in it.
    auto source_byte = [&](uint64_t i, uint8_t lines) -> uint8_t {
        const uint8_t* p = data + first_byte + i;
        if (shift == 0) return p[0];
        const bool next = (lines >> (8 - shift)) != 0;
        return static_cast<uint8_t>((p[0] >> shift) | (next ? p[1] << (8 - shift) : 0));
    };
    std::vector<std::pair<uint32_t, uint8_t>> groups;  // (phantom words, lines)
    for (int k = 0; k < 8; ++k) {
        const uint32_t pad = m_parallel_padding_bits[k];
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == pad; });
        if (it == groups.end())
            groups.emplace_back(pad, static_cast<uint8_t>(1u << k));
        else
            it->second |= static_cast<uint8_t>(1u << k);
    }
    struct CLEAR {
        int64_t first, last;  // words, inclusive
        uint8_t keep;
    };
    std::vector<CLEAR> clears;
    int64_t start_k = 0;
    for (int k = 0; k < 8; ++k) {
        const int64_t pad = m_parallel_padding_bits[k];
        const int64_t top = start_k + (P - pad) - 1;  // row of word 0
        const uint8_t keep = static_cast<uint8_t>(~(1u << k));
        if (pad != 0) clears.push_back({int64_t(D) - 1, int64_t(D) - 1, keep});
        for (const PGMIO_ERAM_LOCATIONS* loc : found)
            for (int64_t m = 0; m < loc->m_n_row; ++m) {
                const int64_t first_row = m * loc->m_row_step + loc->m_start_row;
                // Row o = top - j lies in [first_row, first_row + row_size).
                const int64_t j_first = top - (first_row + loc->m_row_size - 1);
                const int64_t j_last = top - first_row;
                if (loc->m_row_size != 0 && j_last >= 0 && j_first < int64_t(D))
                    clears.push_back({std::max<int64_t>(j_first, 0), std::min<int64_t>(j_last, int64_t(D) - 1), keep});
            }
        start_k += P - pad;
    }
    // Sixteen words at a time: per group of lines one 16-byte load, mask
    // and OR, unrolled for the number of groups.
    typedef uint64_t PAIR __attribute__((vector_size(16)));
    size_t group_offset[8] = {};
    PAIR group_mask[8] = {};
    const size_t n_groups = groups.size();
    for (size_t g = 0; g < n_groups; ++g) {
        group_offset[g] = groups[g].first;
        const uint64_t mask = 0x0101010101010101ull * groups[g].second;
        group_mask[g] = PAIR{mask, mask};
    }
    auto gathered = [&]<size_t N>(uint32_t crc, const uint8_t* from, size_t n_blocks) {
        return engine.blocks(crc, n_blocks, [&](size_t at, uint64_t& first, uint64_t& second) {
            PAIR word = {0, 0};
            for (size_t g = 0; g < N; ++g) {
                PAIR part;
                std::memcpy(&part, from + at + group_offset[g], sizeof part);
                word |= part & group_mask[g];
            }
            first = word[0];
            second = word[1];
        });
    };
    auto gathered_blocks = [&](uint32_t crc, const uint8_t* from, size_t n_blocks) {
        switch (n_groups) {
            case 1:
                return gathered.template operator()<1>(crc, from, n_blocks);
            case 2:
                return gathered.template operator()<2>(crc, from, n_blocks);
            case 3:
                return gathered.template operator()<3>(crc, from, n_blocks);
            case 4:
                return gathered.template operator()<4>(crc, from, n_blocks);
            default:
                return gathered.template operator()<8>(crc, from, n_blocks);
        }
    };
    uint8_t block[2 * PGM_REFLECTED_CRC::BLOCK_BYTES];
    uint32_t value = *crc;
    // Where the CRC folds, gathering into the block first and folding it is
    // faster than gathering inside the table lanes.
    const bool fold = PGM_REFLECTED_CRC::folding();
    for (uint64_t j0 = 0; j0 < D; j0 += sizeof block) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof block, D - j0));
        bool cleared = false;
        for (const CLEAR& c : clears) cleared = cleared || (c.last >= int64_t(j0) && c.first < int64_t(j0 + n));
        if (!fold && shift == 0 && !cleared && n == sizeof block && j0 + n < D) {
            // A stretch with no cell left out, short of the last word: the
            // gathered words go straight into the CRC.
            value = gathered_blocks(value, data + first_byte + j0, n / PGM_REFLECTED_CRC::BLOCK_BYTES);
            continue;
        }
        size_t i = 0;
        if (shift == 0) {
            // Every word short of the last: each group of lines ORs in its
            // own shifted bytes, loops the compiler vectorises.
            const size_t m = static_cast<size_t>(std::min<uint64_t>(n, D - 1 - j0));
            const uint8_t* from = data + first_byte + j0;
            for (size_t g = 0; g < groups.size(); ++g) {
                const uint8_t* src = from + groups[g].first;
                const uint8_t lines = groups[g].second;
                if (g == 0)
                    for (size_t k = 0; k < m; ++k) block[k] = src[k] & lines;
                else
                    for (size_t k = 0; k < m; ++k) block[k] |= src[k] & lines;
            }
            i = m;
        }
        for (; i < n; ++i) {
            // The last word of a padded line is 0 and is not read.
            const bool last = j0 + i == D - 1;
            uint8_t byte = 0;
            for (const auto& g : groups)
                if (!last || g.first == 0)
                    byte |= static_cast<uint8_t>(source_byte(j0 + i + g.first, g.second) & g.second);
            block[i] = byte;
        }
        for (const CLEAR& c : clears) {
            const int64_t lo = std::max<int64_t>(c.first, int64_t(j0));
            const int64_t hi = std::min<int64_t>(c.last, int64_t(j0 + n) - 1);
            for (int64_t j = lo; j <= hi; ++j) block[j - int64_t(j0)] &= c.keep;
        }
        value = engine.bytes(value, block, n);
    }
    *crc = value;
}
