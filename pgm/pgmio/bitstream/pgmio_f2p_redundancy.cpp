// Redundancy frames: the frames that cross a repaired row region are sent
// with four steering words for every pair of words of the normal frame.
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_f2p_layout_internal.h"

namespace {

// Builds the data area of a redundancy frame from a finished normal frame. engage_k4_red finds the
// entries for a frame, and a null result means that it has none. create_k4_red_frame then indexes
// those entries by image row, walks each data line pair by pair while tracking the matching row,
// and turns each pair of bits into a four-bit code. Where a row has a first-stage list,
// k4_encoding picks the code from the image bits.
const char* const SOURCE_F2P_REDUNDANCY = "pgm/pgmio/pgmio_f2p";

using STAGE_I_LIST = std::vector<PGMIO_K4_I_STAGE_ADDR*>;

}  // namespace

// The map is keyed by frame number, counted from the last frame for the first group of families:
// with 100 frames, frame 0 looks up key 99. Other families return null before the map is checked,
// so they may pass a null map. The vector returned still belongs to the map.
std::vector<PGMIO_K4_II_STAGE*>* PGMIO_F2P::engage_k4_red(
    const std::map<uint16_t, std::vector<PGMIO_K4_II_STAGE*>*>* map, uint32_t frame) const
{
    PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, m_device != nullptr, "m_device != NULL");
    const int family = static_cast<int>(m_device->get_user_family_type());
    uint16_t key = 0;
    if (pgmio_bs_in_list(family, {6, 7, 54, 59, 60, 65, 66}))
        key = static_cast<uint16_t>(m_n_frames - frame - 1);
    else if (pgmio_bs_in_list(family, {9, 61}))
        key = static_cast<uint16_t>(frame);
    else
        return nullptr;
    PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, map != nullptr, "k4_map != NULL");
    const auto it = map->find(key);
    return it == map->end() ? nullptr : it->second;
}

// Returns the code of the first listed entry whose image bit is set, so the list's order matters.
// Such a code is odd: a distance of 2 gives 11 with m_dir_up and 9 without. If no bit is set the
// result is dist * 4, the same 8 or 4 that the caller uses for a row without a list.
uint8_t PGMIO_F2P::k4_encoding(const PGMIO_BITFIELD* image, const std::vector<PGMIO_K4_I_STAGE_ADDR*>* list,
                               uint8_t dist) const
{
    PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, image != nullptr && image->get_base_address() != nullptr, "bitfield != NULL");
    PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, m_frame_bits != 0, "m_frame_bits != 0");
    const uint64_t C = image->get_bit_size() / m_frame_bits;
    if (list != nullptr) {
        for (const PGMIO_K4_I_STAGE_ADDR* entry : *list) {
            if (entry == nullptr) continue;
            // The image is stored row by row with C columns: with C = 100, row 2 and column 5 are
            // bit 205.
            const uint64_t bit = uint64_t(entry->m_y_cord) * C + entry->m_x_cord;
            PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, bit < image->get_bit_size(), "first-stage bit inside the image");
            if (pgmio_bs_get_bit(image->get_base_address(), bit))
                return static_cast<uint8_t>((entry->m_dist & 3u) * 4u + (entry->m_dir_up ? 3u : 1u));
        }
    }
    return static_cast<uint8_t>(dist * 4u);
}

// The caller passes red_data already past the start and pad words. It must hold 2 * P words and
// come in zeroed, because code bits are only ORed in.
void PGMIO_F2P::create_k4_red_frame(const PGMIO_BITFIELD* image, const std::vector<PGMIO_K4_II_STAGE*>* entries,
                                    const PGMIO_BIT_VECTOR* frame, uint8_t* red_data) const
{
    PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, frame != nullptr, "bit_vector != NULL");
    PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, red_data != nullptr, "k4_red_data != NULL");
    PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, entries != nullptr, "k4_list != NULL");
    PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, (frame->get_bit_size() % 8) == 0, "(bit_vector->get_bit_size() % 8) == 0");
    PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, m_device != nullptr, "m_device != NULL");

    std::vector<const STAGE_I_LIST*> first_stage(m_frame_bits, nullptr);
    for (const PGMIO_K4_II_STAGE* entry : *entries) {
        if (entry == nullptr) continue;
        PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, entry->m_y_cord < m_frame_bits, "(*iter)->m_y_cord < m_frame_bits");
        // If two entries name the same row, the later one wins. A null list reads the same as a
        // row without an entry.
        first_stage[entry->m_y_cord] = entry->m_first_stage_mux_list;
    }
    // Rows outside the frame count as having no list. The row is signed because the downward count
    // can pass below 0.
    const auto stage_at = [&](int64_t row) -> const STAGE_I_LIST* {
        return row >= 0 && row < int64_t(first_stage.size()) ? first_stage[static_cast<size_t>(row)] : nullptr;
    };

    const uint32_t W = m_cb_data_width;
    const uint32_t P = m_parallel_frame_size;
    PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, (P % 2) == 0, "(m_parallel_frame_size % 2) == 0");
    PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, m_parallel_padding_bits.size() >= W, "m_parallel_padding_bits per data line");
    const int family = static_cast<int>(m_device->get_user_family_type());
    const uint32_t a = pgmio_bs_is_word_frame(family) ? m_frame_start_pad_words : 0;
    const uint32_t word_bytes = W / 8;
    const uint8_t* normal = frame->get_base_address();
    // The normal frame's data words (words 2k, 2k + 1 of each pair) must lie
    // inside the frame.
    PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, uint64_t(a + 1 + P) * word_bytes <= frame->get_byte_size(),
                "data words inside the frame");

    for (uint32_t f = 0; f < W; ++f) {
        int64_t g = 0;
        int64_t step = 0;
        if (W == 8) {
            for (uint32_t l = 0; l <= f; ++l) g += int64_t(P) - m_parallel_padding_bits[l];
            g -= 1;
            step = -2;
        } else {
            // Wider frames run up the rows, with the last line first: line W - 1 starts at row
            // m_n_edcrc_bits, and each lower line starts after the rows of those above it.
            g = m_n_edcrc_bits;
            for (uint32_t l = f + 1; l < W; ++l) g += int64_t(P) - m_parallel_padding_bits[l];
            step = 2;
        }
        const int64_t second_offset = W == 8 ? -1 : 1;
        uint32_t p = m_parallel_padding_bits[f];
        for (uint32_t k = 0; k < P / 2; ++k) {
            uint8_t code = 0;
            // Phantom pairs send code 0 and leave g alone, so the row count begins with the first
            // pair after them.
            if (p != 0) {
                // An odd phantom count ends at 0 (counting down by 2 wrapped it around).
                p = p >= 2 ? p - 2 : 0;
            } else {
                const uint8_t* w0 = normal + uint64_t(a + 1 + 2 * k) * word_bytes;
                const uint8_t* w1 = normal + uint64_t(a + 2 + 2 * k) * word_bytes;
                // The earlier word gives bit 0 and the later word bit 1, so v = 1 means that only
                // the first bit of the pair is set.
                const unsigned v = pgmio_bs_get_bit(w0, f) + 2 * pgmio_bs_get_bit(w1, f);
                switch (v) {
                    case 0:
                        code = 0;
                        break;
                    case 1:
                        if (m_allow_11_redund && !m_allow_all_redund) {
                            PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, stage_at(g) == nullptr, "first_stage[current_row] == 0");
                            code = 8;
                        } else {
                            // A set first bit belongs to row g. Without a list there it gets the
                            // plain code 8.
                            code = stage_at(g) != nullptr ? k4_encoding(image, stage_at(g), 2) : 8;
                        }
                        break;
                    case 2:
                        if (m_allow_11_redund && !m_allow_all_redund) {
                            PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, stage_at(g + 1) == nullptr,
                                        "first_stage[current_row+1] == 0");
                            code = 4;
                        } else {
                            // The second bit's row lies one further in the counting direction: g -
                            // 1 for byte-wide frames and g + 1 for the others.
                            const STAGE_I_LIST* second = stage_at(g + second_offset);
                            code = second != nullptr ? k4_encoding(image, second, 1) : 4;
                        }
                        break;
                    case 3:
                        // Both bits set is accepted only if one of the two options allows it, and
                        // then no first-stage list is consulted.
                        PGMIO_CHECK(SOURCE_F2P_REDUNDANCY, m_allow_11_redund || m_allow_all_redund,
                                    "two_bit_value != 0x03");
                        code = 12;
                        break;
                    default:
                        pgmio_internal_error("two_bit_value == 0x03", SOURCE_F2P_REDUNDANCY, __LINE__);
                }
                g += step;
            }
            // Spreads the code over four successive words on the same data line. Code 9 in pair k
            // = 1 sets line f in words 4 and 7.
            for (uint32_t t = 0; t < 4; ++t)
                if ((code >> t) & 1u) red_data[uint64_t(4 * k + t) * word_bytes + f / 8] |= uint8_t(1u << (f % 8));
        }
    }
}
