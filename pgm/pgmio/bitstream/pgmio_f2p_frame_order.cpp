// Frame order of the core frames: embedded-memory address counters that run
// the other way, removal of uninitialised block-memory frames, the frame
// numbers of error injection, frame start words, the forced-zero EDCRC of the
// last frame of one family and the MLAB mode mask of partial reconfiguration.
#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "core_messages.h"
#include "pgmio_f2p_layout_internal.h"
#include "pgmio_msg.h"
#include "prog_common.h"

namespace {

// Rearranges a finished list of core frames and answers questions about single frames. The
// reordering and removal methods find the first core frame, add column offsets from the device's
// memory location table and move or delete vectors in place, so they rely on one vector per
// column, still in table order. get_flipped_bits_list repeats the same column arithmetic on frame
// numbers, and flip_frame_bits applies the bits it finds. The remaining methods select start
// words, force one frame's CRC to zero and mark mode bits in a mask.
const char* const SOURCE_F2P_FRAME_ORDER = "pgm/pgmio/pgmio_f2p";

// List position of the first core frame.
size_t first_core_frame(const PGMIO_BV_LIST& list, bool with_redundancy)
{
    // Option and other leading frames are skipped by type, so callers need not know how many there
    // are. A list without a core frame, an empty one included, ends in an internal error instead
    // of giving a position.
    for (size_t i = 0; i < list.size(); ++i) {
        const PGMIO_BIT_VECTOR_TYPE type = list[i]->get_type();
        if (type == PGMIO_CORE_FRAME || (with_redundancy && type == PGMIO_CORE_K4_FRAME)) return i;
    }
    if (with_redundancy)
        pgmio_internal_error("(type == PGMIO_CORE_FRAME) || (type == PGMIO_CORE_K4_FRAME)", SOURCE_F2P_FRAME_ORDER,
                             __LINE__);
    pgmio_internal_error("type == PGMIO_CORE_FRAME", SOURCE_F2P_FRAME_ORDER, __LINE__);
}

void check_range(const PGMIO_BV_LIST& list, uint64_t first, uint64_t count)
{
    // The sum is formed in 64 bits, and a range that ends exactly at the end of the list is
    // accepted.
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, first + count <= list.size(), "frame range inside the bit-vector list");
}

}  // namespace

void PGMIO_F2P::reverse_address_counter_frames(PGMIO_BV_LIST* list) const
{
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, list != nullptr, "bit_vector_list != NULL");
    const size_t first = first_core_frame(*list, true);
    uint16_t n_locations = 0;
    const PGMIO_ERAM_LOCATIONS* locations = pgmio_bs_eram_locations(m_device, SOURCE_F2P_FRAME_ORDER, n_locations);
    std::set<uint64_t> handled;
    for (uint16_t i = 0; i < n_locations; ++i) {
        const PGMIO_ERAM_LOCATIONS& loc = locations[i];
        const uint32_t n = loc.m_n_add_cnt_bits;
        if (n == 0) continue;
        const uint64_t d = first + uint64_t(loc.m_start_column) + loc.m_add_cnt_rev_offset;
        // Several table rows can name the same column. Reversing it a second time would restore
        // the old order, so each start position is handled once. For the same reason the whole
        // method must not be run twice on one list.
        if (!handled.insert(d).second) continue;
        check_range(*list, d, n);
        // Only the pointers change places. With d = 10 and n = 4, the frames at 10, 11, 12 and 13
        // end up in the order 13, 12, 11, 10.
        std::reverse(list->begin() + static_cast<std::ptrdiff_t>(d),
                     list->begin() + static_cast<std::ptrdiff_t>(d + n));
    }
}

// Like reverse_address_counter_frames, but the new order comes from a table of relative offsets
// instead of a plain reversal, and the column starts at m_eram_offset. The one map serves every
// column, so each column's address count must equal the map size.
void PGMIO_F2P::olmenv_reverse_address_counter_frames(PGMIO_BV_LIST* list) const
{
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, list != nullptr, "bit_vector_list != NULL");
    const PGMIO_PCF_FILE_INFO* record = pgmio_bs_first_record(m_device, SOURCE_F2P_FRAME_ORDER);
    const uint16_t n_map = record->get_lutram_map_size();
    const int32_t* map = record->get_lutram_map_offset();
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, n_map > 0, "n_lutram_map > 0");
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, map != nullptr, "lutram_map_offset != NULL");
    const size_t first = first_core_frame(*list, true);
    uint16_t n_locations = 0;
    const PGMIO_ERAM_LOCATIONS* locations = pgmio_bs_eram_locations(m_device, SOURCE_F2P_FRAME_ORDER, n_locations);
    std::set<uint64_t> handled;
    for (uint16_t i = 0; i < n_locations; ++i) {
        const PGMIO_ERAM_LOCATIONS& loc = locations[i];
        const uint32_t n = loc.m_n_add_cnt_bits;
        if (n == 0) continue;
        PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, n == n_map, "n_add_cnt_bits == n_lutram_map");
        const uint64_t g = first + uint64_t(loc.m_start_column) + loc.m_eram_offset;
        if (!handled.insert(g).second) continue;
        std::vector<PGMIO_BIT_VECTOR*> old;
        for (uint32_t j = 0; j < n; ++j) {
            // Position j receives the frame found at j + map[j]. A map of {1, 1, -2} reads sources
            // 1, 2 and 0, so the first frame of the column moves to the last place.
            const int64_t source = int64_t(g) + j + map[j];
            PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, source >= 0 && uint64_t(source) < list->size(),
                        "frame range inside the bit-vector list");
            // Mended: a map that is not a permutation of the column's frames
            // lost one frame and freed another twice.
            PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, uint64_t(source) >= g && uint64_t(source) < g + n,
                        "lutram map inside the column");
            old.push_back((*list)[static_cast<size_t>(source)]);
        }
        PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, std::set<PGMIO_BIT_VECTOR*>(old.begin(), old.end()).size() == old.size(),
                    "lutram map is a permutation");
        check_range(*list, g, n);
        // Written back only after all sources were collected, as writing during the first loop
        // would overwrite frames that are still to be read.
        for (uint32_t j = 0; j < n; ++j) (*list)[g + j] = old[j];
    }
}

void PGMIO_F2P::remove_memory_frames(PGMIO_BV_LIST* list) const
{
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, list != nullptr, "bit_vector_list != NULL");
    // Unlike the reordering methods, this looks for PGMIO_CORE_FRAME only.
    const size_t first = first_core_frame(*list, false);
    uint16_t n_locations = 0;
    const PGMIO_ERAM_LOCATIONS* locations = pgmio_bs_eram_locations(m_device, SOURCE_F2P_FRAME_ORDER, n_locations);
    // The first location of the table is never selected.
    std::vector<const PGMIO_ERAM_LOCATIONS*> selected;
    for (uint16_t i = 1; i < n_locations; ++i)
        if (locations[i].m_mem_type == 1) selected.push_back(&locations[i]);
    // Working from the highest column down keeps the lower positions valid while frames are
    // erased. With five frames each at columns 20 and 50, erasing 20 first would move the second
    // block to 45.
    std::stable_sort(selected.begin(), selected.end(),
                     [](const PGMIO_ERAM_LOCATIONS* a, const PGMIO_ERAM_LOCATIONS* b) {
                         return a->m_start_column > b->m_start_column;
                     });
    for (const PGMIO_ERAM_LOCATIONS* loc : selected) {
        const uint64_t p = first + uint64_t(loc->m_start_column) + loc->m_add_cnt_rev_offset;
        check_range(*list, p, loc->m_col_size);
        const auto begin = list->begin() + static_cast<std::ptrdiff_t>(p);
        const auto end = begin + loc->m_col_size;
        // The list holds plain pointers, so the vectors must be deleted before erase drops them.
        for (auto it = begin; it != end; ++it) delete *it;
        list->erase(begin, end);
    }
}

// Translates a frame number into the place that frame takes after the address counter reordering,
// and collects the bits of m_flip_bits entered for that place. Frames outside such a column, and
// families not listed, keep their number. The translated number is returned even when out stays
// empty.
uint32_t PGMIO_F2P::get_flipped_bits_list(uint32_t frame, DEV_FAMILY_ENUM family, std::list<uint32_t>& out) const
{
    out.clear();
    uint32_t mapped = frame;
    const int f = static_cast<int>(family);
    if (pgmio_bs_in_list(f, {7, 8, 9, 19, 54, 61, 65, 66})) {
        uint16_t n_locations = 0;
        const PGMIO_ERAM_LOCATIONS* locations = pgmio_bs_eram_locations(m_device, SOURCE_F2P_FRAME_ORDER, n_locations);
        if (f == 8 || f == 19) {
            const PGMIO_PCF_FILE_INFO* record = pgmio_bs_first_record(m_device, SOURCE_F2P_FRAME_ORDER);
            const uint16_t n_map = record->get_lutram_map_size();
            const int32_t* map = record->get_lutram_map_offset();
            PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, n_map > 0, "n_lutram_map > 0");
            PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, map != nullptr, "lutram_map_offset != NULL");
            for (uint16_t i = 0; i < n_locations; ++i) {
                const PGMIO_ERAM_LOCATIONS& loc = locations[i];
                const uint32_t n = loc.m_n_add_cnt_bits;
                const uint32_t c = uint32_t(loc.m_start_column) + loc.m_eram_offset;
                if (n == 0 || frame < c) continue;
                PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, n == n_map, "n_add_cnt_bits == n_lutram_map");
                if (frame - c < n) {
                    for (uint32_t j = 0; j < n; ++j)
                        if (int64_t(j) + map[j] == int64_t(frame - c)) {
                            mapped = c + j;
                            break;
                        }
                    break;
                }
            }
        } else {
            for (uint16_t i = 0; i < n_locations; ++i) {
                const PGMIO_ERAM_LOCATIONS& loc = locations[i];
                const uint32_t n = loc.m_n_add_cnt_bits;
                const uint32_t b = uint32_t(loc.m_start_column) + loc.m_add_cnt_rev_offset;
                if (n > 0 && b <= frame && frame <= b + n - 1) {
                    // Mirrors the frame within its column. With b = 10 and n = 4, frame 11 becomes
                    // 20 + 4 - 1 - 11 = 12, and 12 becomes 11 again.
                    mapped = 2 * b + n - 1 - frame;
                    break;
                }
            }
        }
    }
    // Entries with a negative frame or bit are ignored. A pair entered twice is also listed twice,
    // and flip_frame_bits would then undo its own change.
    for (const auto& [flip_frame, bit] : m_flip_bits)
        if (flip_frame >= 0 && static_cast<uint32_t>(flip_frame) == mapped && bit >= 0)
            out.push_back(static_cast<uint32_t>(bit));
    return mapped;
}

void PGMIO_F2P::flip_frame_bits(PGMIO_BIT_VECTOR* frame, std::list<uint32_t>& bits, uint32_t offset,
                                uint32_t frame_number, bool redundancy) const
{
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, m_device != nullptr, "m_device != NULL");
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, frame != nullptr, "bit_vector != NULL");
    const int family = static_cast<int>(m_device->get_user_family_type());
    if (!pgmio_bs_is_byte_frame(family) && !pgmio_bs_is_word_frame(family))
        pgmio_internal_error("Unsupported family", SOURCE_F2P_FRAME_ORDER, __LINE__);
    // The bit numbers count from offset, and the message reports them without it. The redundancy
    // flag selects the message text and nothing else.
    for (uint32_t c : bits) {
        std::unique_ptr<MSG_W> msg(
            redundancy ? pgmio_msg_pgmio_flipping_k4_bit(static_cast<int>(c), static_cast<int>(frame_number))
                       : pgmio_msg_pgmio_flipping_bit(static_cast<int>(c), static_cast<int>(frame_number)));
        if (msg) msg->post();
        const uint64_t bit = uint64_t(c) + offset;
        PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, bit < frame->get_bit_size(), "bit < bitvector->get_bit_size()");
        uint8_t* data = frame->get_base_address();
        // Bits are numbered from the low end of each byte: c = 10 with offset 3 is bit 13, which
        // is mask 0x20 in byte 1.
        data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    }
}

uint32_t PGMIO_F2P::get_frame_start_word(uint32_t frame, bool redundancy) const
{
    // The order of the tests decides the special cases. A device with a single frame gets the
    // first word, not the last. The test for m_n_frames != 0 keeps the subtraction from wrapping
    // to 0xFFFFFFFF, the number that stands for the position before the first frame.
    if (frame == 0) return redundancy ? m_k4_frame_start_word_first : m_frame_start_word_first;
    if (m_n_frames != 0 && frame == m_n_frames - 1)
        return redundancy ? m_k4_frame_start_word_last : m_frame_start_word_last;
    if (frame == 0xFFFFFFFFu) return m_frame_start_word_before_first;
    return redundancy ? m_k4_frame_start_word_middle : m_frame_start_word_middle;
}

uint32_t PGMIO_F2P::get_frame_start_pad_words(bool redundancy) const
{
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, m_device != nullptr, "m_device != NULL");
    // Families without word frames have no pad words, whatever the members hold.
    if (!pgmio_bs_is_word_frame(static_cast<int>(m_device->get_user_family_type()))) return 0;
    return redundancy ? m_k4_frame_start_pad_words : m_frame_start_pad_words;
}

// Sets bit 7 in some of 16 consecutive bytes so that the CRC over the given range becomes zero. It
// follows the CRC for all 65536 choices of those bits at once, picks one that ends at zero and
// writes it into data. create_fpp_bitstream calls it before computing the EDCRC and frame CRC.
void PGMIO_F2P::hack_last_morva_frame_edcrc(uint8_t* data, uint32_t start_bit, uint32_t n_bits) const
{
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, data != nullptr, "base_address != NULL");
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, m_parallel_padding_bits.size() >= 8, "m_cb_data_width == 8");
    const uint32_t hack_bit = 7;
    const uint64_t h = uint64_t(m_parallel_padding_bits[7]) + 37;
    const uint64_t first_byte = start_bit / 8;
    const uint64_t end_byte = (uint64_t(start_bit) + n_bits) / 8;
    // The 16 bytes must lie inside the range before any of them is read
    // (a frame too short for them was read beyond its end).
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, h >= first_byte && h + 16 <= end_byte, "tree_bits == 16");
    for (uint64_t i = h; i < h + 16; ++i)
        PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, (data[i] & (1u << hack_bit)) == 0,
                    "(base_address[i] & (1<<hack_bit)) == false");

    const uint16_t result = PROG_COMMON::calculate_crc16(data, start_bit, n_bits, 0xFFFF, 0xA001);
    std::vector<uint16_t> tree(size_t(1) << 16);
    tree[0] = 0xFFFF;
    size_t live = 1;
    uint32_t tree_bits = 0;
    for (uint64_t b = first_byte; b < end_byte; ++b) {
        const uint8_t byte = data[b];
        if (b >= h && b < h + 16) {
            const uint8_t set = static_cast<uint8_t>(byte | (1u << hack_bit));
            for (size_t j = 0; j < live; ++j) {
                // Each free byte doubles the states: the upper half continues with bit 7 set, the
                // lower half with it clear. The upper entry must be computed first, since the next
                // line overwrites the state it starts from. The index thus records the choices,
                // bit t belonging to byte h + t.
                tree[j + live] = single_crc(tree[j], set);
                tree[j] = single_crc(tree[j], byte);
            }
            live *= 2;
            ++tree_bits;
        } else {
            for (size_t j = 0; j < live; ++j) tree[j] = single_crc(tree[j], byte);
        }
    }
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, tree_bits == 16, "tree_bits == 16");
    // The walk goes by whole bytes, whereas the reference CRC is given a bit range. Comparing the
    // untouched path with it shows that both cover the same data.
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, tree[0] == result, "crc_tree[0] == result_edcrc");
    uint32_t s = 0;
    while (s < (1u << 16) && tree[s] != 0) ++s;
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, s != (1u << 16), "i != (unsigned int)1<<16");
    // For s = 5, binary 101, bytes h and h + 2 receive bit 7.
    for (uint32_t t = 0; t < 16; ++t)
        if ((s >> t) & 1u) data[h + t] |= static_cast<uint8_t>(1u << hack_bit);
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, PROG_COMMON::calculate_crc16(data, start_bit, n_bits, 0xFFFF, 0xA001) == 0,
                "result_edcrc == 0");
}

void PGMIO_F2P::generate_mlab_mode_mask_for_pr(std::vector<uint8_t>* mask) const
{
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, mask != nullptr, "mask_array != NULL");
    uint16_t n_locations = 0;
    const PGMIO_ERAM_LOCATIONS* locations = pgmio_bs_eram_locations(m_device, SOURCE_F2P_FRAME_ORDER, n_locations);
    PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, m_frame_bits != 0, "m_frame_bits != 0");
    const uint64_t mask_bits = uint64_t(mask->size()) * 8;
    // The mask has the same layout as the image, m_frame_bits rows of C bits, so the number of
    // columns follows from the size the caller gave it. Bits are only ORed in, and what the mask
    // already holds is kept.
    const uint64_t C = mask_bits / m_frame_bits;
    for (uint16_t i = 0; i < n_locations; ++i) {
        const PGMIO_ERAM_LOCATIONS& loc = locations[i];
        if (loc.m_mem_type != PGMIO_PCF_LUTRAM) continue;
        const int64_t column = int64_t(loc.m_start_column) + m_count_column_offset;
        PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, column > 0, "rscnt26_bit_col > 0");
        PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, loc.m_n_row != 0, "m_n_row != 0");
        // Counts whole blocks only. With 1000 rows, a start row of 10 and 100 rows per block there
        // are 9 blocks, starting at rows 10, 110 and so on up to 810. A start row at or beyond the
        // frame gives none.
        const int64_t n_blocks =
            m_frame_bits > loc.m_start_row ? (int64_t(m_frame_bits) - loc.m_start_row) / loc.m_n_row : 0;
        for (int64_t b = 0; b < n_blocks; ++b) {
            const uint64_t r = uint64_t(b) * loc.m_n_row + loc.m_start_row;
            // With r = 10, a row offset of 3, C = 50 and column 7, the bit is 13 * 50 + 7 = 657,
            // which is bit 1 of byte 82.
            const uint64_t bit = (r + m_lutram_mode_row_offset) * C + uint64_t(column);
            // The caller's buffer is bounds checked: a mask smaller than the device stops.
            PGMIO_CHECK(SOURCE_F2P_FRAME_ORDER, bit < mask_bits, "mode bit inside the mask");
            (*mask)[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        }
    }
}
