// The serial bitstream layout: leading frames, one core frame per image
// column (start word, data, error-detection CRC, filler, frame CRC),
// redundancy frames, the frame-order rewrites and the postamble.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_layout_internal.h"
#include "pgmio_msg.h"
#include "prog_common.h"

namespace {

const char* const SOURCE_F2P_SERIAL = "pgm/pgmio/pgmio_f2p";

PGMIO_PCF_OPTIONS_ENUM opt(int id)
{
    return static_cast<PGMIO_PCF_OPTIONS_ENUM>(id);
}

}  // namespace

bool pgmio_bs_user_mode_crc_detection(const PGM_CHAIN_ELEMENT* element)
{
    char value = 0;
    uint32_t n_bits = 1;
    return element->get_bitstream_option_data(opt(62), &value, 1, &n_bits) && n_bits == 1 && (value & 1) == 0;
}

void pgmio_bs_drop_frames(PGMIO_BV_LIST* list, size_t from)
{
    while (list->size() > from) {
        delete list->back();
        list->pop_back();
    }
}

bool pgmio_bs_refuse_crc_conflict(PGM_CHAIN_ELEMENT* element, PGMIO_BV_LIST* list, size_t from)
{
    pgmio_bs_drop_frames(list, from);
    pgmio_post(pgmio_msg_corrupted_file(element->get_path().fullpath(), "corrupted",
                                        "its option register's CRC error-detection bit disagrees with its "
                                        "user-mode CRC error-detection option"));
    return false;
}

bool pgmio_bs_refuse_image_size(PGM_CHAIN_ELEMENT* element, PGMIO_BV_LIST* list, size_t from, uint64_t image_bits,
                                uint64_t device_bits)
{
    pgmio_bs_drop_frames(list, from);
    const std::string path =
        element->get_path().fullpath().empty() ? element->get_helper_path().fullpath() : element->get_path().fullpath();
    pgmio_post(pgmio_msg_corrupted_file(
        path, "corrupted",
        "its image holds " + std::to_string(image_bits) + " bits, not the " + std::to_string(device_bits) +
            " bits of device " +
            (element->get_device() != nullptr ? element->get_device()->get_name() : element->get_user_display_name())));
    return false;
}

void pgmio_bs_append_ones(PGMIO_BV_LIST* list, uint64_t n_bits)
{
    list->push_back(new PGMIO_BIT_VECTOR(static_cast<uint32_t>(n_bits), true, PGMIO_POSTAMBLE));
}

uint32_t pgmio_bs_store_cram_crc(PGM_CHAIN_ELEMENT* element, uint32_t crc, bool auto_detect)
{
    if (auto_detect) {
        const std::string forced = cfg_get_value("pgm_force_cram_crc", "");
        unsigned value = 0;
        if (!forced.empty() && std::sscanf(forced.c_str(), "%X", &value) == 1) crc = value;
    }
    element->set_bv_list_crc_value(crc);
    return crc;
}

void pgmio_bs_cram_crc_line(std::vector<std::string>* messages, uint32_t crc)
{
    if (messages == nullptr) return;
    char line[64];
    std::snprintf(line, sizeof line, "CRAM CRC = 0x%08X", crc);
    messages->emplace_back(line);
}

void pgmio_bs_place_byte_frame(uint8_t* frame, const uint8_t* image, uint64_t C, uint64_t f, uint32_t P,
                               const std::vector<uint32_t>& phantom, uint32_t F_prime)
{
    PGMIO_CHECK(SOURCE_F2P_SERIAL, phantom.size() >= 8 && F_prime != 0, "m_cb_data_width == 8");
    const uint64_t column = C - 1 - f;
    for (uint32_t l = 0; l < 8; ++l) {
        if (phantom[l] >= P) continue;
        uint64_t A = 0;
        for (uint32_t m = l + 1; m < 8; ++m) A += P > phantom[m] ? P - phantom[m] : 0;
        for (uint32_t i = 0; i < P - phantom[l]; ++i) {
            const uint64_t row = F_prime - 1 - ((A + i) % F_prime);
            pgmio_bs_put_bit(frame, uint64_t(phantom[l] + 1 + i) * 8 + l, pgmio_bs_get_bit(image, row * C + column));
        }
    }
}

// Transposes an 8 x 8 bit matrix: bit 8i + j and bit 8j + i trade places.
uint64_t pgmio_bs_transpose8(uint64_t x)
{
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}

// Transposes a 64 x 64 bit matrix held as 64 words: bit j of word i and
// bit i of word j trade places (halves, then quarters, ... of the matrix).
void pgmio_bs_transpose64(uint64_t* a)
{
    uint64_t mask = 0x00000000FFFFFFFFull;
    for (uint32_t j = 32; j != 0; j >>= 1, mask ^= mask << j) {
        for (uint32_t k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const uint64_t t = ((a[k] >> j) ^ a[k | j]) & mask;
            a[k] ^= t << j;
            a[k | j] ^= t;
        }
    }
}

void pgmio_bs_gather_word_columns(uint64_t* columns, const uint8_t* image, uint64_t C, uint64_t f, uint64_t n_rows)
{
    PGMIO_CHECK(SOURCE_F2P_SERIAL, C % 64 == 0 && f % 64 == 0 && f < C, "whole words of image columns");
    const uint64_t n_words = (n_rows + 63) / 64;
    uint64_t block[64];
    for (uint64_t w = 0; w < n_words; ++w) {
        // block[i]: row 64w + i, bit g its column f + g.
        for (uint32_t i = 0; i < 64; ++i) {
            const uint64_t row = 64 * w + i;
            block[i] = 0;
            if (row < n_rows) std::memcpy(&block[i], image + (row * C + f) / 8, 8);
            if constexpr (std::endian::native == std::endian::big) block[i] = __builtin_bswap64(block[i]);
        }
        pgmio_bs_transpose64(block);
        for (uint32_t g = 0; g < 64; ++g) columns[g * n_words + w] = block[g];
    }
}

namespace {

// 64 bits of a column of n bits from bit `from` on (bits outside [0, n)
// read as 0; the column's words hold 0 past bit n).
uint64_t column_bits(const uint64_t* column, int64_t from, uint64_t n)
{
    if (from >= int64_t(n) || from <= -64) return 0;
    if (from < 0) return column_bits(column, 0, n) << -from;
    const uint64_t w = uint64_t(from) / 64, shift = uint64_t(from) % 64;
    uint64_t bits = column[w] >> shift;
    if (shift != 0 && (w + 1) * 64 < n) bits |= column[w + 1] << (64 - shift);
    return bits;
}

}  // namespace

PGMIO_BS_WORD_LINES::PGMIO_BS_WORD_LINES(uint32_t W, uint32_t P, const std::vector<uint32_t>& padding, uint32_t edcrc,
                                         uint32_t start_pad_words)
    : width(W)
{
    PGMIO_CHECK(SOURCE_F2P_SERIAL, W % 8 == 0 && W > 0 && W <= 64 && padding.size() >= W, "m_cb_data_width");
    rows = edcrc;
    for (uint32_t l = W; l-- > 0;) {
        first_row[l] = rows;
        count[l] = P > padding[l] ? P - padding[l] : 0;
        first_word[l] = 1 + uint64_t(start_pad_words) + padding[l];
        rows += count[l];
        if (count[l] != 0) words = std::max(words, first_word[l] + count[l]);
    }
}

void pgmio_bs_place_word_frame(uint8_t* frame, const uint64_t* column, const PGMIO_BS_WORD_LINES& lines)
{
    const uint32_t word_bytes = lines.width / 8;
    uint64_t block[64];
    for (uint64_t k0 = 0; k0 < lines.words; k0 += 64) {
        // block[l]: bit t is line l's bit of word k0 + t.
        for (uint32_t l = 0; l < 64; ++l) {
            block[l] = 0;
            if (l >= lines.width || lines.count[l] == 0) continue;
            const int64_t from = int64_t(k0) - int64_t(lines.first_word[l]);
            const int64_t left = int64_t(lines.count[l]) - from;
            if (left <= 0 || from <= -64) continue;
            uint64_t bits = column_bits(column, int64_t(lines.first_row[l]) + from, lines.rows);
            // Only the line's own rows: none before its first word, none past its count.
            if (from < 0) bits &= ~0ull << -from;
            if (left < 64) bits &= (uint64_t(1) << left) - 1;
            block[l] = bits;
        }
        pgmio_bs_transpose64(block);
        const uint64_t n = std::min<uint64_t>(64, lines.words - k0);
        for (uint64_t t = 0; t < n; ++t)
            for (uint32_t b = 0; b < word_bytes; ++b) frame[(k0 + t) * word_bytes + b] |= uint8_t(block[t] >> (8 * b));
    }
}

void pgmio_bs_gather_row_serial_columns(uint8_t* lines, const uint8_t* image, uint64_t C, uint32_t F, uint64_t f,
                                        uint32_t n_lines)
{
    PGMIO_CHECK(SOURCE_F2P_SERIAL,
                (n_lines == 8 || n_lines % 64 == 0) && C % n_lines == 0 && F % 8 == 0 && f % n_lines == 0 && f < C,
                "whole bytes of image columns");
    const uint64_t row_bytes = C / 8;
    const uint32_t group_bytes = n_lines / 8;
    // The image bytes of the group's columns: first_byte holds the last
    // frame's column.
    const uint64_t first_byte = (C - n_lines - f) / 8;
    const uint32_t line_bytes = F / 8;
    uint32_t r0 = 0;
    // 64 rows at a time: eight transposes per byte of columns give each of
    // its eight lines eight bytes, stored at once (line byte at - k holds
    // rows r0 + 8k to r0 + 8k + 7). The columns go eight bytes at a time:
    // the rows are read eight bytes at a time and turned into eight column
    // bytes by a byte transpose.
    uint64_t rows[8][8];
    const bool wide = group_bytes % 8 == 0 && std::endian::native == std::endian::little;
    for (; r0 + 64 <= F; r0 += 64) {
        const uint32_t at = (F - 64 - r0) / 8;
        for (uint32_t c = 0; c < group_bytes; c += 8) {
            const uint32_t chunk = std::min<uint32_t>(8, group_bytes - c);
            if (wide) {
                for (uint32_t k = 0; k < 8; ++k) {
                    uint64_t* w = rows[k];
                    // w[j]: the row r0 + 8k + 7 - j, byte m its column byte c + m.
                    for (uint32_t j = 0; j < 8; ++j)
                        std::memcpy(&w[j], image + (uint64_t(r0) + 8 * k + 7 - j) * row_bytes + first_byte + c, 8);
                    // Byte m of w[j] and byte j of w[m] trade places.
                    for (uint32_t j = 0; j < 8; j += 2) {
                        const uint64_t t = ((w[j] >> 8) ^ w[j + 1]) & 0x00FF00FF00FF00FFull;
                        w[j + 1] ^= t;
                        w[j] ^= t << 8;
                    }
                    for (uint32_t j = 0; j < 8; j += (j % 4 == 1) ? 3 : 1) {
                        const uint64_t t = ((w[j] >> 16) ^ w[j + 2]) & 0x0000FFFF0000FFFFull;
                        w[j + 2] ^= t;
                        w[j] ^= t << 16;
                    }
                    for (uint32_t j = 0; j < 4; ++j) {
                        const uint64_t t = ((w[j] >> 32) ^ w[j + 4]) & 0x00000000FFFFFFFFull;
                        w[j + 4] ^= t;
                        w[j] ^= t << 32;
                    }
                }
            } else {
                for (uint32_t k = 0; k < 8; ++k)
                    for (uint32_t m = 0; m < chunk; ++m) {
                        const uint8_t* p = image + (uint64_t(r0) + 8 * k) * row_bytes + first_byte + c + m;
                        uint64_t x = 0;
                        for (uint32_t j = 0; j < 8; ++j) x |= uint64_t(p[(7 - j) * row_bytes]) << (8 * j);
                        rows[k][m] = x;
                    }
            }
            for (uint32_t m = 0; m < chunk; ++m) {
                uint64_t out[8] = {};
                for (uint32_t k = 0; k < 8; ++k) {
                    const uint64_t x = pgmio_bs_transpose8(rows[k][m]);
                    for (uint32_t b = 0; b < 8; ++b) out[b] |= ((x >> (8 * b)) & 0xFFu) << (8 * (7 - k));
                }
                for (uint32_t b = 0; b < 8; ++b) {
                    uint8_t* line = lines + uint64_t(n_lines - 1 - 8 * (c + m) - b) * line_bytes + at;
                    for (uint32_t i = 0; i < 8; ++i) line[i] = static_cast<uint8_t>(out[b] >> (8 * i));
                }
            }
        }
    }
    for (; r0 < F; r0 += 8) {
        const uint32_t at = (F - 8 - r0) / 8;
        for (uint32_t m = 0; m < group_bytes; ++m) {
            // Byte j: image row r0 + 7 - j, so that after the transpose bit q
            // of byte b is row r0 + 7 - q of column 8 * (first_byte + m) + b.
            uint64_t x = 0;
            for (uint32_t j = 0; j < 8; ++j)
                x |= uint64_t(image[(uint64_t(r0) + 7 - j) * row_bytes + first_byte + m]) << (8 * j);
            x = pgmio_bs_transpose8(x);
            // Column 8 * (first_byte + m) + b is frame f + k of line k =
            // n_lines - 1 - 8m - b.
            for (uint32_t b = 0; b < 8; ++b)
                lines[uint64_t(n_lines - 1 - 8 * m - b) * line_bytes + at] = static_cast<uint8_t>(x >> (8 * b));
        }
    }
}

bool PGMIO_F2P::create_serial_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* messages) const
{
    if (m_es_bitstream) {
        create_plv1es_adjusted_bitstream(element, messages);
        return true;
    }
    msg_local_vdebug(PGMIO_MODULE, 2, "Creating bitstream\n");
    PGMIO_CHECK(SOURCE_F2P_SERIAL, element != nullptr, "element != NULL");
    PGMIO_BV_LIST* list = element->get_bv_list(0);
    PGMIO_CHECK(SOURCE_F2P_SERIAL, list != nullptr, "bit_vector_list != NULL");
    const PGMIO_PCF_FILE_INFO* record = pgmio_bs_first_record(m_device, SOURCE_F2P_SERIAL);
    PGMIO_BITFIELD* image = element->get_bitfield();
    PGMIO_CHECK(SOURCE_F2P_SERIAL, image != nullptr && image->get_base_address() != nullptr,
                "data_base_address != NULL");
    const uint8_t* data_base = image->get_base_address();

    const bool rev_a = cfg_is_on("pgmio_use_orba20k_rev_a_silicon", false);
    const bool use_dclk = cfg_is_on("use_dclk", false);
    const size_t option_index = list->size();
    const uint32_t option_reg = image->get_option_reg();
    uint32_t cram_crc = 0xFFFFFFFFu;
    const int family = static_cast<int>(m_device->get_user_family_type());
    const uint32_t W = m_cb_data_width;
    const uint32_t P = m_parallel_frame_size;
    const uint32_t F = m_frame_bits;
    const bool word_frame = pgmio_bs_is_word_frame(family);
    const bool byte_frame = pgmio_bs_is_byte_frame(family);

    // 3. Leading frames.
    bool auto_detect = false;
    bool user_mode = false;
    bool crc_conflict = false;
    const auto append_option_frame = [&] {
        list->push_back(new PGMIO_BIT_VECTOR(m_header_bits + m_frame_padding_bits + F, false, PGMIO_OPTION_FRAME));
    };
    const auto crc_flags = [&](uint32_t bit) {
        auto_detect = ((option_reg >> bit) & 1u) == 0;
        user_mode = pgmio_bs_user_mode_crc_detection(element);
        if (family == 64) {
            auto_detect = user_mode = true;
            return;
        }
        crc_conflict = auto_detect != user_mode;
    };
    if (pgmio_bs_in_list(family, {7, 14, 16, 18, 54, 57, 64, 65, 66, 8, 9, 19, 61})) {
        crc_flags(8);
        append_option_frame();
        make_cff_frame(element);
    } else if (pgmio_bs_in_list(family, {11, 71})) {
        crc_flags(9);
        append_option_frame();
        make_cff_frame(element);
    } else if (pgmio_bs_in_list(family, {17, 67})) {
        crc_flags(9);
        auto* cbi = new PGMIO_BIT_VECTOR(3 * (m_cbi_header_a + m_cbi_header_c) + m_cbi_header_d + m_cbi_header_f, false,
                                         PGMIO_CBI_OPTION_FRAME);
        std::unique_ptr<PGMIO_BIT_VECTOR> owned(cbi);
        make_cbi_header_frame(image, cbi->get_base_address(), 0xFFFFFFFFul, false, false);
        list->push_back(owned.release());
        append_option_frame();
        make_cff_frame(element);
    } else if (pgmio_bs_in_list(family, {6, 59, 60})) {
        append_option_frame();
        make_cff_frame(element);
    } else {
        list->push_back(new PGMIO_BIT_VECTOR(m_frame_padding_bits + F, false, PGMIO_OPTION_FRAME));
    }
    if (crc_conflict) return pgmio_bs_refuse_crc_conflict(element, list, option_index);
    // Mended: the frame order of families 8 and 19 needs the records' LUTRAM address map; without one
    // the device is refused as unsupported before any core frame, not stopped by an internal error.
    if ((family == 8 || family == 19) &&
        (record->get_lutram_map_size() == 0 || record->get_lutram_map_offset() == nullptr)) {
        pgmio_bs_drop_frames(list, option_index);
        pgmio_post(pgmio_msg_unsupported_device(m_device->get_name()));
        return false;
    }

    // 4. Checks.
    const uint64_t total_bits = image->get_bit_size();
    PGMIO_CHECK(SOURCE_F2P_SERIAL, F != 0, "m_frame_bits != 0");
    // Mended: an image of another size (a helper image made for another
    // device) is refused as a corrupted file, not stopped by an internal error.
    if (total_bits % F != 0 || total_bits / F != m_n_frames)
        return pgmio_bs_refuse_image_size(element, list, option_index, total_bits, uint64_t(F) * m_n_frames);
    const uint64_t C = total_bits / F;
    const bool bit_serial = pgmio_bs_is_bit_serial(family);
    const bool row_serial = pgmio_bs_is_row_serial(family);
    if (!bit_serial && !row_serial && !byte_frame && !word_frame)
        pgmio_internal_error("Unsupported family", SOURCE_F2P_SERIAL, __LINE__);
    PGMIO_CHECK(SOURCE_F2P_SERIAL, F >= m_n_edcrc_bits, "m_frame_bits >= m_n_edcrc_bits");
    const uint32_t F_prime = F - m_n_edcrc_bits;
    if (byte_frame || word_frame)
        PGMIO_CHECK(SOURCE_F2P_SERIAL, m_parallel_padding_bits.size() >= W, "m_parallel_padding_bits per data line");

    const uint32_t pad = word_frame ? m_frame_start_pad_words * W : 0;
    const uint32_t L = word_frame ? m_k4_frame_start_pad_words * W : 0;
    const uint32_t S = m_n_serial_start_bits;
    const uint32_t phantom = m_n_phantom_bits;
    const uint32_t edcrc = m_n_edcrc_bits;
    const uint32_t filler = m_n_random_frame_filler_bits;
    const uint32_t crc_bits = m_n_serial_crc_bits;
    // A device without a redundancy record has no redundancy frames (its
    // missing map was read through a null record).
    const PGMIO_K4_CRAM_MAP* k4_map =
        record->get_redundancy_info() != nullptr ? record->get_redundancy_info()->get_cram_addr_map() : nullptr;

    // 5. Core frames. Row-serial images of whole bytes are read eight
    // columns at a time (one byte per row) into eight frame lines.
    const bool row_bytes = row_serial && C % 8 == 0 && F % 8 == 0;
    // 512 columns at a time (64 bytes of each row, a cache line) read each
    // image row's line once.
    const uint32_t n_lines = C % 512 == 0 ? 512 : C % 64 == 0 ? 64 : 8;
    std::vector<uint8_t> lines(row_bytes ? uint64_t(n_lines) * F / 8 : 0);
    // Word frames: the image rows they read (row r holds bit f of frame f
    // at r * C + f) and, when the columns fall in whole bytes, the rows'
    // bytes of 64 or 8 frames at a time.
    uint64_t word_rows = edcrc;
    if (word_frame)
        for (uint32_t l = 0; l < W; ++l)
            word_rows += P > m_parallel_padding_bits[l] ? P - m_parallel_padding_bits[l] : 0;
    const uint64_t word_group = !word_frame || word_rows > F ? 1 : C % 64 == 0 ? 64 : C % 8 == 0 ? 8 : 1;
    // Groups of 64 frames of byte-wide lines: each frame's column of rows
    // whole (64 rows per word), its words filled 64 at a time.
    const bool word_columns64 = word_group == 64 && W % 8 == 0 && W <= 64;
    const uint64_t column_words = (word_rows + 63) / 64;
    std::vector<uint64_t> columns64(word_columns64 ? 64 * column_words : 0);
    std::optional<PGMIO_BS_WORD_LINES> word_lines;
    if (word_columns64) word_lines.emplace(W, P, m_parallel_padding_bits, edcrc, m_frame_start_pad_words);
    std::vector<uint8_t> word_columns(word_group > 1 && !word_columns64 ? word_rows * (word_group / 8) : 0);
    // The core frames share one zeroed block, as large as the image.
    const uint32_t frame_bits = m_frame_padding_bits + F + pad;
    const uint64_t frame_bytes = (uint64_t(frame_bits) + 7) / 8;
    // The data words of a word frame lie inside the frame (the frames share
    // one block: a word past its frame would land in the next one).
    if (word_frame)
        PGMIO_CHECK(SOURCE_F2P_SERIAL, (1 + uint64_t(m_frame_start_pad_words) + P) * W <= frame_bits,
                    "data words inside the frame");
    const std::shared_ptr<uint8_t[]> block = PGMIO_BIT_VECTOR::zeroed_block(static_cast<size_t>(C * frame_bytes));
    for (uint64_t f = 0; f < C; ++f) {
        auto frame = std::make_unique<PGMIO_BIT_VECTOR>(frame_bits, PGMIO_CORE_FRAME, block, block.get() + f * frame_bytes);
        uint8_t* data = frame->get_base_address();
        if (bit_serial) {
            for (uint32_t i = 1; i <= F; ++i)
                pgmio_bs_put_bit(data, i, pgmio_bs_get_bit(data_base, (C - f - 1) * F + i - 1));
        } else if (row_serial) {
            if (row_bytes) {
                // Bit i + 1 of the frame is bit i of its line, 64 bits at a
                // time where the host's words are little-endian.
                if (f % n_lines == 0) pgmio_bs_gather_row_serial_columns(lines.data(), data_base, C, F, f, n_lines);
                const uint8_t* line = lines.data() + (f % n_lines) * (F / 8);
                const uint32_t n_bytes = F / 8;
                uint64_t carry = 0;
                uint32_t b = 0;
                for (; std::endian::native == std::endian::little && b + 8 <= n_bytes; b += 8) {
                    uint64_t w = 0, out = 0;
                    std::memcpy(&w, line + b, 8);
                    std::memcpy(&out, data + b, 8);
                    out |= (w << 1) | carry;
                    carry = w >> 63;
                    std::memcpy(data + b, &out, 8);
                }
                for (; b < n_bytes; ++b) {
                    data[b] = static_cast<uint8_t>(data[b] | (line[b] << 1) | carry);
                    carry = line[b] >> 7;
                }
                data[n_bytes] = static_cast<uint8_t>(data[n_bytes] | carry);
            } else {
                for (uint32_t i = 0; i < F; ++i)
                    pgmio_bs_put_bit(data, i + 1, pgmio_bs_get_bit(data_base, C * (F - i) - f - 1));
            }
            if (rev_a && f == 1490 && !list->empty() && list->back()->get_type() == PGMIO_CORE_FRAME) {
                // Frame 1490 of the first silicon revision merges into the
                // previous frame, which continues as frame 1490.
                std::unique_ptr<PGMIO_BIT_VECTOR> previous(list->back());
                list->pop_back();
                PGMIO_CHECK(SOURCE_F2P_SERIAL, previous->get_byte_size() >= frame->get_byte_size(),
                            "frame sizes agree");
                uint8_t* prev = previous->get_base_address();
                for (uint32_t b = 0; b < frame->get_byte_size(); ++b) prev[b] |= data[b];
                frame = std::move(previous);
                data = frame->get_base_address();
            }
        } else if (byte_frame) {
            pgmio_bs_place_byte_frame(data, data_base, C, f, P, m_parallel_padding_bits, F_prime);
        } else if (word_columns64) {
            if (f % 64 == 0) pgmio_bs_gather_word_columns(columns64.data(), data_base, C, f, word_rows);
            pgmio_bs_place_word_frame(data, columns64.data() + (f % 64) * column_words, *word_lines);
        } else {
            // Frame f takes bit f of image rows; the rows' bits of a group of
            // frames are read once for the group (a byte or eight of each
            // row) instead of one scattered bit per frame and row.
            if (f % word_group == 0 && word_group > 1) {
                for (uint64_t r = 0; r < word_rows; ++r)
                    std::memcpy(word_columns.data() + r * (word_group / 8), data_base + (r * C + f) / 8,
                                word_group / 8);
            }
            const uint64_t in_group = f % word_group;
            for (uint32_t l = 0; l < W; ++l) {
                if (m_parallel_padding_bits[l] >= P) continue;
                uint64_t A = edcrc;
                for (uint32_t m = l + 1; m < W; ++m)
                    A += P > m_parallel_padding_bits[m] ? P - m_parallel_padding_bits[m] : 0;
                for (uint32_t j = 0; j < P - m_parallel_padding_bits[l]; ++j) {
                    const uint64_t word = 1 + m_frame_start_pad_words + m_parallel_padding_bits[l] + j;
                    const unsigned bit = word_group > 1
                                             ? pgmio_bs_get_bit(word_columns.data() + (A + j) * (word_group / 8), in_group)
                                             : pgmio_bs_get_bit(data_base, (A + j) * C + f);
                    pgmio_bs_put_bit(data, word * W + l, bit);
                }
            }
        }

        // e. Error injection.
        std::list<uint32_t> flips;
        uint32_t flip_frame = static_cast<uint32_t>(f);
        if ((byte_frame || word_frame) && !m_flip_bits.empty())
            flip_frame = get_flipped_bits_list(static_cast<uint32_t>(f), m_device->get_user_family_type(), flips);
        const auto invert = [&](PGMIO_BIT_VECTOR* target, uint32_t offset, bool redundancy) {
            if (!flips.empty()) flip_frame_bits(target, flips, offset, flip_frame, redundancy);
        };

        // f. Redundancy entries.
        const std::vector<PGMIO_K4_II_STAGE*>* entries =
            (byte_frame || word_frame) && k4_map != nullptr ? engage_k4_red(k4_map, static_cast<uint32_t>(f)) : nullptr;
        const bool redundancy_frame = entries != nullptr && m_process_redund;
        if (redundancy_frame) {
            // g. Redundancy frame.
            const int64_t size = 2 * (int64_t(m_frame_padding_bits) + F) + L - crc_bits - filler - S - edcrc;
            PGMIO_CHECK(SOURCE_F2P_SERIAL, size > 0, "redundancy frame size");
            auto red = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(size), false, PGMIO_CORE_K4_FRAME);
            uint8_t* red_data = red->get_base_address();
            if (S > 1 && W >= 8)
                pgmio_bs_put_value(red_data, 0, W, get_frame_start_word(static_cast<uint32_t>(f), true));
            invert(frame.get(), L + S, true);
            create_k4_red_frame(image, entries, frame.get(), red_data + (S + L) / 8);
            frame = std::move(red);
            data = red_data;
            const uint32_t area = 2 * (F + phantom - edcrc);
            if (edcrc != 0 && (!pgmio_bs_in_list(family, {9, 61}) || cfg_is_on("PGM_CAL_KV_K4_EDCRC", true))) {
                const uint32_t e = calculate_edcrc(image, frame.get(), static_cast<uint32_t>(f), L + S, area);
                pgmio_bs_put_value(data, uint64_t(area) + S + L, edcrc, e);
            }
            const uint64_t filler_at = 2 * uint64_t(F + phantom) + S + L - edcrc;
            uint32_t crc = 0;
            if (W == 32)
                crc = calculate_crc(data, 0, 2 * (phantom + F) + S + filler + L - edcrc, PGMIO_CRC_FRAME);
            else
                crc = calculate_crc(data, S, 2 * (phantom + F) - edcrc, PGMIO_CRC_FRAME);
            pgmio_bs_put_value(data, filler_at + filler, crc_bits, crc);
        } else {
            // h. Normal frame.
            if (S > 1 && W >= 8)
                pgmio_bs_put_value(data, 0, W, get_frame_start_word(static_cast<uint32_t>(f), entries != nullptr));
            if (user_mode && edcrc == 0)
                calculate_plv_cram_crc(data, S, static_cast<uint16_t>(C - f - 1), phantom + F, &cram_crc);
            const uint64_t area_end = uint64_t(S) + pad + F + phantom;
            if (edcrc != 0) {
                if (family == 66 && f == C - 1) hack_last_morva_frame_edcrc(data, S, phantom + F - edcrc);
                const uint32_t e =
                    calculate_edcrc(image, frame.get(), static_cast<uint32_t>(f), S + pad, phantom + F - edcrc);
                pgmio_bs_put_value(data, area_end - edcrc, edcrc, e);
            }
            invert(frame.get(), pad + S, false);
            uint32_t crc = 0;
            if (W == 32)
                crc = calculate_crc(data, 0, phantom + F + filler + S + pad, PGMIO_CRC_FRAME);
            else
                crc = calculate_crc(data, S, phantom + F, PGMIO_CRC_FRAME);
            pgmio_bs_put_value(data, area_end + filler, crc_bits, crc);
        }

        // i. Excess padding.
        const int64_t X = int64_t(m_frame_padding_bits) - S - crc_bits - filler;
        if (X != int64_t(phantom)) {
            const int64_t from = int64_t(F) + S + crc_bits + filler + phantom + (redundancy_frame ? L : pad) - edcrc;
            const int64_t count = X - phantom;
            PGMIO_CHECK(SOURCE_F2P_SERIAL, count > 0 && from + count <= int64_t(frame->get_bit_size()),
                        "padding inside the frame");
            pgmio_bs_set_ones(frame->get_base_address(), static_cast<uint64_t>(from), static_cast<uint64_t>(count));
            frame->set_padding(static_cast<uint32_t>(count));
        } else {
            frame->set_padding(0);
        }
        list->push_back(frame.release());
    }

    // 6. Frame order.
    if (pgmio_bs_in_list(family, {7, 9, 54, 61, 65, 66, 8, 19})) {
        if (family == 8 || family == 19)
            olmenv_reverse_address_counter_frames(list);
        else
            reverse_address_counter_frames(list);
        const uint8_t* reg = image->get_option_reg_base_address();
        const bool reg_bits = reg != nullptr && image->get_option_reg_bit_size() >= 160;
        if (reg_bits && ((reg[19] >> 2) & 1u) && element->compress_bitstream() && (reg[1] & 1u))
            remove_memory_frames(list);
    }

    // 7. CRAM CRC.
    cram_crc = pgmio_bs_store_cram_crc(element, cram_crc, auto_detect);

    // 8. Option frame.
    const size_t option_at = option_index + (pgmio_bs_in_list(family, {17, 67}) ? 1 : 0);
    PGMIO_CHECK(SOURCE_F2P_SERIAL, option_at < list->size(), "option frame in the list");
    make_option_frame((*list)[option_at], element, 0xFFFFFFFFu, false, false, false, true);
    if (auto_detect && edcrc == 0) pgmio_bs_cram_crc_line(messages, cram_crc);

    // 9. Postamble.
    const uint32_t postamble = m_num_device_postamble_bits;
    uint64_t R = 0;
    if (word_frame) {
        uint64_t sum = 0;
        for (int id : {134, 135, 136, 137, 138, 155}) sum += get_pcf_option_value(m_device, opt(id));
        const uint64_t K = 32 * (sum + 2);
        PGMIO_CHECK(SOURCE_F2P_SERIAL, postamble > K, "postamble > count");
        PGMIO_CHECK(SOURCE_F2P_SERIAL, postamble > K + 96, "postamble > count");
        auto first = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(K), false, PGMIO_POSTAMBLE);
        pgmio_bs_put_value(first->get_base_address(), 0, 32, 0x000064ECu);
        pgmio_bs_put_value(
            first->get_base_address(), K - 16, 16,
            PROG_COMMON::calculate_crc16(first->get_base_address(), 0, static_cast<uint32_t>(K - 16), 0xFFFF, 0xA001));
        list->push_back(first.release());
        auto second = std::make_unique<PGMIO_BIT_VECTOR>(96u, false, PGMIO_POSTAMBLE);
        pgmio_bs_put_value(second->get_base_address(), 0, 32, 0x0000FBAEu);
        pgmio_bs_put_value(second->get_base_address(), 80, 16,
                           PROG_COMMON::calculate_crc16(second->get_base_address(), 0, 80, 0xFFFF, 0xA001));
        list->push_back(second.release());
        const int mode = static_cast<int>(m_pgm_mode);
        const uint64_t G = pgmio_bs_in_list(mode, {0, 6, 10, 11, 12}) ? postamble - 32 * sum : postamble - K - 96;
        if (G > 0) pgmio_bs_append_ones(list, G);
        R = postamble;
    } else {
        R = postamble > 16 ? postamble - 16 : 0;
        if (R > 0) pgmio_bs_append_ones(list, R);
    }
    const int die = static_cast<int>(m_device->get_die_type());
    if (use_dclk && (die == 18 || die == 19) && (option_reg & 1u)) pgmio_bs_append_ones(list, 64);
    const int pad_bytes = cfg_get_int_value("PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES", 0);
    if (pad_bytes > 0) pgmio_bs_append_ones(list, 8 * uint64_t(pad_bytes));
    if (R != postamble) pgmio_bs_append_ones(list, postamble - R);
    return true;
}
