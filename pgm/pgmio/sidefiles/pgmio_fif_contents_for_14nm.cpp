// Fault-injection contents of the 14 nm family: no frames of the bitstream,
// but three tables read together by the fault-injection tool: the sector
// table (one 15-byte entry per grid position), the frame remap table (per
// frame of every sector the number of its distinct mask) and the distinct
// frame masks. Sectors come from the grid with their bits tested one by one
// against the sensitivity map (grid mode), or from the stored sector types
// (list mode).
#include "pgmio_fif_contents.h"

#include "pgmio_support.h"

// Builds three linked byte tables in which each grid position leads to a run of per-frame mask
// numbers and to a block of distinct masks. One walk over the sectors, in a fixed order, underlies
// all three, so the running offsets computed for the sector table match where the other two
// builders put their data. The frame table must come first: it records how many distinct masks
// each sector has, and in grid mode the other builders read those counts back. Grid or list mode
// is asked of the assistant anew in each builder, and the answer has to stay the same throughout.
void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace {

constexpr const char* SOURCE_FIF_CONTENTS_FOR_14NM = "pgm/pgmio/pgmio_fif_contents_for_14nm";

// Writes the low n_bytes bytes of value, lowest first: 0x1234 over two bytes gives 34 12. Higher
// bytes are dropped without notice, and n_bytes must not exceed 4, the width of value.
void put(uint8_t* data, uint32_t at, uint32_t value, uint32_t n_bytes)
{
    for (uint32_t i = 0; i < n_bytes; ++i) data[at + i] = static_cast<uint8_t>(value >> 8 * i);
}

// A new all-zero table vector of n_bits bits.
std::unique_ptr<PGMIO_BIT_VECTOR> new_table(uint64_t n_bits)
{
    // Callers compute sizes in 64 bits, so a table too large for the 32-bit length is caught here
    // instead of wrapping to a small one.
    PGMIO_CHECK(SOURCE_FIF_CONTENTS_FOR_14NM, n_bits <= UINT32_MAX, "bv");
    return std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(n_bits), false, PGMIO_GENERAL_BV_FRAME);
}

}  // namespace

// Overridden because the base declares it pure virtual. There is no return statement, so this
// relies on pgmio_internal_error not coming back.
std::vector<FIF_PR_INST_COMPONENT> PGMIO_FIF_CONTENTS_14NM::get_pr_inst_components(int32_t) const
{
    pgmio_internal_error("The 14 nm fault-injection file has no PR instructions", SOURCE_FIF_CONTENTS_FOR_14NM,
                         __LINE__);
}

// Gate for everything that reads the device data. The builders call it even where they drop the
// result, because they use m_fidq_assistant directly afterwards and it may be null.
const NPCF_FID* PGMIO_FIF_CONTENTS_14NM::checked_fid() const
{
    PGMIO_CHECK(SOURCE_FIF_CONTENTS_FOR_14NM, m_fidq_assistant != nullptr, "get_fidq_assistant() != NULL");
    const NPCF_FID* fid = m_fidq_assistant->get_fid();
    PGMIO_CHECK(SOURCE_FIF_CONTENTS_FOR_14NM, fid != nullptr, "fid != NULL");
    PGMIO_CHECK(SOURCE_FIF_CONTENTS_FOR_14NM, fid->algo_type == 3, "fid->algo_type == 3");
    PGMIO_CHECK(SOURCE_FIF_CONTENTS_FOR_14NM, fid->type2 != nullptr, "fid->type2 != NULL");
    return fid;
}

// Grid mode yields one entry per occupied position, keyed by sector index, so several entries may
// share a type record. List mode yields one entry per stored record, keyed by type id, with index
// unused at 0. The record pointers are borrowed from the assistant's data.
std::vector<PGMIO_FIF_CONTENTS_14NM::SECTOR> PGMIO_FIF_CONTENTS_14NM::sectors(bool grid) const
{
    const NPCF_FID* fid = checked_fid();
    std::vector<SECTOR> out;
    if (grid) {
        const uint32_t rows = m_fidq_assistant->get_device_row_sector();
        const uint32_t cols = m_fidq_assistant->get_device_column_sector();
        // Columns outside, rows inside: the same order in which the sector table lays out its
        // entries.
        for (uint32_t c = 0; c < cols; ++c)
            for (uint32_t r = 0; r < rows; ++r) {
                uint32_t index = 0;
                if (!m_fidq_assistant->convert_xy_to_sector_index(c, r, index)) continue;
                const NPCF_FID_TYPE2_DATA* record = m_fidq_assistant->convert_sector_index_to_sector(index);
                PGMIO_CHECK(SOURCE_FIF_CONTENTS_FOR_14NM, record != nullptr, "sector_info != NULL");
                out.push_back({index, index, record});
            }
    } else {
        for (const NPCF_FID_TYPE2_DATA& record : *fid->type2) {
            PGMIO_CHECK(SOURCE_FIF_CONTENTS_FOR_14NM, !record.infos.empty(), "sector->infos.size()");
            out.push_back({record.type_id, 0, &record});
        }
    }
    return out;
}

bool PGMIO_FIF_CONTENTS_14NM::is_sensitive_bit(uint32_t sector_index, uint32_t frame, uint32_t bit) const
{
    if (!m_fidq_assistant->check_fid_is_cram_bit(sector_index, frame, bit)) return false;
    bool flag1 = false, flag2 = false;
    // The call must stay leftmost, since it fills the two flags that the rest of the condition
    // reads. A bit counts only with a nonzero region and both flags clear.
    return m_fidq_assistant->get_smh_region(sector_index, frame, bit, flag1, flag2) != 0 && !flag1 && !flag2;
}

// Despite its name, frame_size is the number of frames; bit_size_in_byte is the length of one
// mask. Bits are packed lowest first, so bit 10 sets 0x04 in byte 1. In grid mode every call
// repeats the bit-by-bit test, and both the frame and the mask builder make that call.
std::vector<std::vector<uint8_t>> PGMIO_FIF_CONTENTS_14NM::frames_of(const SECTOR& sector, bool grid) const
{
    if (!grid) return sector.record->frames;
    std::vector<std::vector<uint8_t>> frames(sector.record->frame_size,
                                             std::vector<uint8_t>(sector.record->bit_size_in_byte, 0));
    // Bits beyond the mask's bytes cannot be set (the assistant bounds
    // bits per frame, this keeps the write inside the mask whatever it says).
    const uint32_t bits = std::min(sector.record->bits_per_frame, 8 * sector.record->bit_size_in_byte);
    for (uint32_t k = 0; k < sector.record->frame_size; ++k)
        for (uint32_t b = 0; b < bits; ++b)
            if (is_sensitive_bit(sector.index, k, b)) frames[k][b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    return frames;
}

// Numbers are handed out densely in order of first appearance, so they index distinct masks, not
// frames: frames A, A, B, A, C give 0, 0, 1, 0, 2 and unique = 3. The mask builder depends on this
// ascending order. An empty list gives no numbers and a count of 0.
std::vector<uint16_t> PGMIO_FIF_CONTENTS_14NM::number_frames(const std::vector<std::vector<uint8_t>>& frames,
                                                             uint32_t& unique)
{
    std::vector<uint16_t> numbers(frames.size());
    unique = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        size_t j = 0;
        while (j < k && frames[j] != frames[k]) ++j;
        numbers[k] = j < k ? numbers[j] : static_cast<uint16_t>(unique++);
    }
    return numbers;
}

// Sums the declared frame_size, not the length of the stored frames list. The frame table's size
// and the mask offsets in the sector table both rest on this figure, so they agree.
uint32_t PGMIO_FIF_CONTENTS_14NM::count_list_frames() const
{
    uint32_t n = 0;
    for (const NPCF_FID_TYPE2_DATA& record : *checked_fid()->type2) n += record.frame_size;
    return n;
}

// A type record used at several positions is counted once for each of them, because in grid mode
// every position gets its own run of frames.
uint32_t PGMIO_FIF_CONTENTS_14NM::count_grid_frames() const
{
    uint32_t n = 0;
    for (const SECTOR& s : sectors(true)) n += s.record->frame_size;
    return n;
}

// Takes the first record with this type id and ignores later ones; an unknown id gives 0.
uint32_t PGMIO_FIF_CONTENTS_14NM::count_unique_frames(uint32_t type_id) const
{
    for (const NPCF_FID_TYPE2_DATA& record : *checked_fid()->type2) {
        if (record.type_id != type_id) continue;
        uint32_t unique = 0;
        number_frames(record.frames, unique);
        return unique;
    }
    return 0;
}

// List mode recounts from the stored frames, while grid mode reads the count left by
// build_frame_mask_map. Before that has run, the result is 0 and the sector would get no room in
// the mask table.
uint32_t PGMIO_FIF_CONTENTS_14NM::unique_of(const SECTOR& sector, bool grid) const
{
    if (!grid) return count_unique_frames(sector.key);
    const auto it = m_sector_unique_frames.find(sector.key);
    return it == m_sector_unique_frames.end() ? 0 : it->second;
}

bool PGMIO_FIF_CONTENTS_14NM::build()
{
    m_family_code = 1;
    m_sections = {FIF_SECTION_RELEASE,         FIF_SECTION_HEADER,         FIF_SECTION_DEVICE,
                  FIF_SECTION_SECTOR_MASK_MAP, FIF_SECTION_FRAME_MASK_MAP, FIF_SECTION_BIT_MASK_MAP};
    // The maps are filled with emplace, which keeps an existing entry, so counts and offsets from
    // an earlier build would survive without these clears.
    m_sector_unique_frames.clear();
    m_sector_frame_offsets.clear();
    m_sector_bit_offsets.clear();
    build_frame_mask_map();
    build_bit_mask_map();
    build_sector_mask_map();
    return true;
}

bool PGMIO_FIF_CONTENTS_14NM::build_frame_mask_map()
{
    checked_fid();
    const bool grid = m_fidq_assistant->is_valid_smh();
    const uint32_t n = grid ? count_grid_frames() : count_list_frames();
    // Two bytes per frame; the 64-bit factor keeps the product from wrapping before new_table
    // checks it.
    std::unique_ptr<PGMIO_BIT_VECTOR> bv = new_table(16ull * n);
    uint32_t place = 0;
    for (const SECTOR& s : sectors(grid)) {
        uint32_t unique = 0;
        for (uint16_t number : number_frames(frames_of(s, grid), unique)) {
            // The stored frame counts bound the table: never past its end.
            if (place < n) put(bv->get_base_address(), 2 * place, number, 2);
            ++place;
        }
        m_sector_unique_frames.emplace(s.key, unique);
    }
    // A key already present keeps its vector.
    m_frame_mask_maps.emplace(0, std::move(bv));
    return true;
}

bool PGMIO_FIF_CONTENTS_14NM::build_bit_mask_map()
{
    checked_fid();
    const bool grid = m_fidq_assistant->is_valid_smh();
    const std::vector<SECTOR> list = sectors(grid);
    uint64_t total = 0;
    // First pass, for the size only: a sector with 3 distinct masks of 10 bytes adds 30, however
    // many frames it has.
    for (const SECTOR& s : list) total += uint64_t(unique_of(s, grid)) * s.record->bit_size_in_byte;
    std::unique_ptr<PGMIO_BIT_VECTOR> bv = new_table(8 * total);
    uint64_t at = 0;
    for (const SECTOR& s : list) {
        const std::vector<std::vector<uint8_t>> frames = frames_of(s, grid);
        uint32_t unique = 0;
        const std::vector<uint16_t> numbers = number_frames(frames, unique);
        uint32_t next = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            // First appearances carry 0, 1, 2 and so on, so a frame is new exactly when its number
            // equals the count written so far. With numbers 0, 1, 0, 2 the third frame is skipped
            // and the fourth written, which leaves the masks in the order of their numbers.
            if (numbers[k] != next) continue;  // a repeat of an earlier frame
            ++next;
            for (uint8_t byte : frames[k])
                if (at < total) bv->get_base_address()[at++] = byte;
        }
        if (!grid && m_sector_unique_frames.count(s.key) != 0)
            pgmio_debug_print(2, "FIF_DEBUG: PGMIO_FIF_CONTENTS_14NM:: sector: %d has %d unique frames",
                              static_cast<int>(s.key), static_cast<int>(m_sector_unique_frames.at(s.key)));
    }
    // A key already present keeps its vector.
    m_bit_mask_maps.emplace(0, std::move(bv));
    return true;
}

bool PGMIO_FIF_CONTENTS_14NM::build_sector_mask_map()
{
    checked_fid();
    const bool grid = m_fidq_assistant->is_valid_smh();
    const uint32_t rows = m_fidq_assistant->get_device_row_sector();
    const uint32_t cols = m_fidq_assistant->get_device_column_sector();
    // Size in bits: two bytes for rows and columns, then 15 bytes per position. For 2 rows and 3
    // columns that is 736 bits, or 92 bytes.
    const uint64_t z = 120ull * rows * cols + 16;
    // Byte length of the frame table, needed because the mask offsets have to skip over it.
    const uint32_t p = 2 * (grid ? count_grid_frames() : count_list_frames());
    std::unique_ptr<PGMIO_BIT_VECTOR> bv = new_table(z);
    uint8_t* data = bv->get_base_address();
    data[0] = static_cast<uint8_t>(rows);
    data[1] = static_cast<uint8_t>(cols);

    uint32_t o1 = 0, o2 = 0;
    for (const SECTOR& s : sectors(grid)) {
        // Offsets are stored before the sums grow, so each sector gets the total of those before
        // it. After a first sector with 4 frames and 2 distinct masks of 10 bytes, the second
        // starts at 8 and 20.
        m_sector_frame_offsets.emplace(s.key, o1);
        m_sector_bit_offsets.emplace(s.key, o2);
        const uint32_t unique = unique_of(s, grid);
        pgmio_debug_print(2,
                          "FIF_DEBUG: sector %s: bytes per frame %d, unique frames %d, frames %d, frame offset %d, "
                          "mask offset %d",
                          s.record->name.c_str(), static_cast<int>(s.record->bit_size_in_byte),
                          static_cast<int>(unique), static_cast<int>(s.record->frame_size), static_cast<int>(o1),
                          static_cast<int>(o2));
        o1 += 2 * s.record->frame_size;
        o2 += unique * s.record->bit_size_in_byte;
    }

    const uint32_t base = static_cast<uint32_t>(z / 8);
    // A key without an entry yields 0, the start of the table concerned.
    auto offset_of = [](const std::map<uint32_t, uint32_t>& map, uint32_t key) {
        const auto it = map.find(key);
        return it == map.end() ? 0u : it->second;
    };
    // The fields of a position without sector repeat the previous entry's.
    uint32_t index = 0, frames = 0, bits = 0, frame_offset = 0, bit_offset = 0;
    for (uint32_t c = 0; c < cols; ++c)
        for (uint32_t r = 0; r < rows; ++r) {
            // With 2 rows, column 1 row 0 is entry 2 and starts at byte 32. In a 2 by 3 grid the
            // last entry starts at 77 and ends at 92, exactly the table's size.
            const uint32_t at = 2 + 15 * (c * rows + r);
            // Reset for each position, unlike the other fields: 255 marks a position without a
            // sector and cannot clash with a real type, which is masked to at most 15.
            uint8_t type = 255;
            if (m_fidq_assistant->convert_xy_to_sector_index(c, r, index)) {
                const NPCF_FID_TYPE2_DATA* record = m_fidq_assistant->convert_sector_index_to_sector(index);
                PGMIO_CHECK(SOURCE_FIF_CONTENTS_FOR_14NM, record != nullptr, "sector_info != NULL");
                type = static_cast<uint8_t>(record->type_id & 0xF);
                frames = record->frame_size;
                bits = record->bits_per_frame;
                // Must match the key that sectors() assigned in the same mode, as the offset maps
                // are filled under that key.
                const uint32_t key = grid ? index : type;
                // Both offsets count from the start of this table's data. With a 92-byte table and
                // 10 frames in all (p = 20), the first sector gets 92 + 5 = 97 for its frame
                // numbers and 92 + 20 + 10 = 122 for its masks.
                frame_offset = base + 5 + offset_of(m_sector_frame_offsets, key);
                bit_offset = base + p + 10 + offset_of(m_sector_bit_offsets, key);
            }
            put(data, at, index, 2);
            data[at + 2] = type;
            put(data, at + 3, frames, 2);
            put(data, at + 5, bits, 2);
            put(data, at + 7, frame_offset, 4);
            put(data, at + 11, bit_offset, 4);
        }
    // A key already present keeps its vector.
    m_sector_mask_maps.emplace(0, std::move(bv));
    return true;
}
