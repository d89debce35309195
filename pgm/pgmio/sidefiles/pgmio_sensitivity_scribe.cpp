// The ASD data writers: header, frame info, offset maps, sensitivity data
// blocks (plain or shared among equal blocks) and the tag map, and the
// ".smh" HEX file that carries them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core_settings.h"
#include "devdb_devices.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_sensitivity_internal.h"
#include "pgmio_support.h"
#include "prog_common.h"

namespace {

const char* const SOURCE_SENSITIVITY_SCRIBE = PGMIO_SENSITIVITY_SCRIBE_SOURCE;
constexpr uint32_t NONE = PGMIO_SENSITIVITY_DEFINITION::NONE;
constexpr int FAMILY_TRAIT_ASD = 45;
// The groupings limit named when a data offset does not fit 24 bits.
constexpr uint32_t MAX_GROUPINGS_24BIT = 15;

// Rounds a byte count up to a multiple of four, so 18 becomes 20 and 20 stays 20. The sum is done
// in 64 bits, and only the result is narrowed to 32.
uint32_t r4(uint64_t x)
{
    return uint32_t((x + 3) / 4 * 4);
}

// Stores the low byte first by shifting, so the output does not depend on the byte order of the
// host.
void put_u32(uint8_t* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Stores the low byte first, so 0x123456 becomes 56 34 12. Bits above the 24th would be dropped by
// the loop, hence the range check before it.
void pgmio_sensitivity_put_u24(uint8_t* out, uint32_t value)
{
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, value < 0x1000000u, "data < 0x1000000");
    for (int i = 0; i < 3; ++i) out[i] = uint8_t(value >> (8 * i));
}

uint32_t pgmio_sensitivity_crc32(const uint8_t* data, uint64_t n_bits)
{
    return PGM_COMMON::lsb_calculate_crc32(data, 0, n_bits, 0, 0xC8DF352Fu, false, true);
}

// Works on a copy of the path, so the caller's path keeps its own extension. The length comes in
// as bytes and is handed to the HEX writer as bits. Null data returns false before anything is
// written.
bool pgmio_write_smh_hex_file(const FIO_PATH& path, const uint8_t* data, uint32_t length)
{
    if (data == nullptr) return false;
    FIO_PATH smh(path);
    smh.extension(".smh", "");
    PGMIO_FILE_OPTIONS options;
    options.set_hex_address_count_up(true);
    return pgmio_write_hex_file(smh, data, uint64_t(length) * 8, options, false, true, false);
}

// Picks the writer for the device. Without a device the family falls back to 0 for the trait test.
// The plain writer is used when the trait is absent, or when the rev1 setting is on and tags are
// one bit wide; it takes no checksum, so that argument is then unused.
bool PGMIO_SENSITIVITY_DEFINITION::compress_asd_data(PGMIO_SENSITIVITY_MAP_DATA* data, uint32_t checksum)
{
    const int family = m_device != nullptr ? int(m_device->get_family_type()) : 0;
    std::unique_ptr<PGMIO_SENSITIVITY_SCRIBE> scribe;
    if (DEV_FAMILY_MANAGER::test_trait_of(DEV_FAMILY_ENUM(family), FAMILY_TRAIT_ASD) &&
        !(cfg_is_on("pgmio_asd_force_smh_rev1") && data->get_bit_tag_size() == 1))
        scribe.reset(create_sensitivity_scribe(data, checksum));
    else
        scribe = std::make_unique<PGMIO_SENSITIVITY_SCRIBE>(data, this);
    return scribe->write_asd_data();
}

PGMIO_SENSITIVITY_SCRIBE* PGMIO_SENSITIVITY_DEFINITION_PCF::create_sensitivity_scribe(PGMIO_SENSITIVITY_MAP_DATA* data,
                                                                                      uint32_t checksum)
{
    return new PGMIO_SENSITIVITY_SCRIBE_1(data, this, checksum);
}

PGMIO_SENSITIVITY_SCRIBE* PGMIO_SENSITIVITY_DEFINITION_NPCF::create_sensitivity_scribe(PGMIO_SENSITIVITY_MAP_DATA* data,
                                                                                       uint32_t checksum)
{
    return new PGMIO_SENSITIVITY_SCRIBE_2(data, this, checksum);
}

// ---------------------------------------------------------------------------
// The 0x00 writer and the steps all three share.
// ---------------------------------------------------------------------------
PGMIO_SENSITIVITY_SCRIBE::PGMIO_SENSITIVITY_SCRIBE(PGMIO_SENSITIVITY_MAP_DATA* data, PGMIO_SENSITIVITY_DEFINITION* def)
    : m_def(def), m_data(data)
{
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, m_def != nullptr, "m_def");
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, m_data != nullptr, "m_data");
    m_data_width = def->get_bdata_width();
    m_frame_count = def->get_badd_width();
}

// Sizes the sections from the definition, so the definition's maps must be built and
// m_bit_tag_size set beforehand. Each section is padded to four bytes: three frames with 6-byte
// entries take 18 bytes and reserve 20. An offset map holds one 16-bit value per frame bit, hence
// the factor 2.
void PGMIO_SENSITIVITY_SCRIBE::base_lengths(uint32_t entry_bytes)
{
    m_header_len = get_header_len();
    m_frame_info_len = r4(uint64_t(entry_bytes) * m_def->m_frames);
    m_single_offset_map_len = 2 * m_def->m_frame_bits;
    m_offset_maps_len = r4(uint64_t(m_def->m_offset_map.size()) * m_single_offset_map_len);
    m_sensitivity_data_len = r4(uint64_t(m_def->m_sensitivity_data_bytes) * m_bit_tag_size);
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, m_header_len != 0, "m_header_len");
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, m_frame_info_len != 0, "m_frame_info_len");
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, m_offset_maps_len != 0, "m_offset_maps_len");
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, m_sensitivity_data_len != 0, "m_sensitivity_data_len");
}

void PGMIO_SENSITIVITY_SCRIBE::compute_lengths()
{
    base_lengths(4);
    pgmio_debug_print(2,
                      "ASD: header_len = %d, frame_info_len = %d, single_offset_map_len = %d, offset_maps_len = %d, "
                      "sensitivity_data_len = %d ",
                      int(m_header_len), int(m_frame_info_len), int(m_single_offset_map_len), int(m_offset_maps_len),
                      int(m_sensitivity_data_len));
}

// Reads the current section lengths, so the result drops once the compressed path has lowered
// m_sensitivity_data_len.
uint32_t PGMIO_SENSITIVITY_SCRIBE::get_total_len() const
{
    return m_header_len + m_frame_info_len + m_offset_maps_len + m_sensitivity_data_len;
}

// Words 1 to 3 are the byte positions where the frame info, the offset maps and the sensitivity
// data begin. With lengths of 32, 40 and 64 they hold 32, 72 and 136. The fifth word is the size
// of one map, which lets a reader step from map to map.
void PGMIO_SENSITIVITY_SCRIBE::write_asd_header(uint8_t* out) const
{
    put_u32(out, get_magic());
    put_u32(out + 4, m_header_len);
    put_u32(out + 8, m_header_len + m_frame_info_len);
    put_u32(out + 12, m_header_len + m_frame_info_len + m_offset_maps_len);
    put_u32(out + 16, m_single_offset_map_len);
}

// Packs a frame into four bytes: the map number, then a 24-bit byte offset from the start of the
// sensitivity data. The incoming offset counts bytes as if tags were one bit wide, so it is scaled
// by the tag size first. With 8-bit tags, offset 3,000,000 becomes 24,000,000, which exceeds 24
// bits, so a message is posted and the whole write fails.
bool PGMIO_SENSITIVITY_SCRIBE::write_frame_info(uint8_t* info, uint32_t asd_frame, uint32_t offset_map, uint32_t offset)
{
    // Skipped frames have their entry filled with 0xFF, so a real map number has to stay below
    // that value to be told apart.
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, offset_map < 0xFF, "offset_map < 0xFF");
    const uint64_t bytes = uint64_t(offset) * m_bit_tag_size;
    if (bytes >= 0x1000000u) {
        pgmio_post(pgmio_msg_adv_seu_detection_limited_support(MAX_GROUPINGS_24BIT, m_data->get_num_regions()));
        return false;
    }
    uint8_t* entry = info + 4 * std::size_t(asd_frame);
    entry[0] = uint8_t(offset_map);
    pgmio_sensitivity_put_u24(entry + 1, uint32_t(bytes));
    return true;
}

// This format has no tag map, so there is nothing to write and the step succeeds.
bool PGMIO_SENSITIVITY_SCRIBE::write_tag_map(uint8_t*) const
{
    return true;
}

void PGMIO_SENSITIVITY_SCRIBE::write_skip_entry(uint32_t frame)
{
    if (m_def->m_num_skip_frames == 0) return;
    const uint64_t at = 4 * uint64_t(m_def->get_frame_for_skipped_badd(frame));
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, at + 4 <= m_frame_info_len, "skipped frame inside the frame info");
    std::memset(frame_info() + at, 0xFF, 4);
}

// Rounds to whole bytes before scaling by the tag size. Ten entries with 4-bit tags give 2 * 4 = 8
// bytes, not the 5 that tight packing would need. This keeps each length divisible by the tag
// size, which the offset arithmetic relies on.
uint32_t PGMIO_SENSITIVITY_SCRIBE::block_len(uint32_t offset_map) const
{
    return m_bit_tag_size * ((m_def->m_offset_map_entries.at(offset_map) + 7) / 8);
}

// Goes from data bit to frame position to map entry, and puts the tag at entry number times tag
// size. With 2-bit tags, entry 5 starts at bit 10, which is bits 2 and 3 of byte 1. Tags are ORed
// in, so the block must be zero on entry; a zero tag needs no write.
void PGMIO_SENSITIVITY_SCRIBE::fill_data_block(uint8_t* block, uint32_t frame, uint32_t offset_map) const
{
    const std::vector<uint32_t>& map = m_def->m_offset_map.at(offset_map);
    const uint32_t t = m_bit_tag_size;
    const uint32_t low_bits = (1u << t) - 1;
    for (uint32_t i = 0; i < m_data_width; ++i) {
        const uint32_t tag = m_data->get_bit_tag(i, frame);
        if (tag == 0) continue;
        const uint32_t position = m_def->m_bdata_to_boffset.at(i);
        // A data bit without a frame position has no place in the map.
        if (position == NONE) continue;
        const uint64_t bit = uint64_t(map.at(position)) * t;
        block[bit / 8] = uint8_t(block[bit / 8] | ((tag & low_bits) << (bit % 8)));
    }
}

// Gives every kept frame the offset of its data block, in bytes for one-bit tags. Block numbers
// must first appear in the order 0, 1, 2 as frames go up, because a number equal to the count so
// far means a new block. Blocks of 10 and 20 entries get offsets 0 and 2, and the next would start
// at 5. Skipped frames keep 0, which is not used.
void PGMIO_SENSITIVITY_SCRIBE::compute_data_offsets()
{
    m_frame_data_offsets.assign(m_frame_count, 0);
    std::vector<uint32_t> block_offsets;
    uint32_t running = 0;
    for (uint32_t f = 0; f < m_frame_count; ++f) {
        if (m_def->m_badd_to_asd_frame[f] == NONE) continue;
        const int32_t k = m_def->m_badd_to_data_offset[f];
        PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, k >= 0 && uint32_t(k) <= block_offsets.size(),
                    "sensitivity_data_num <= max_sensitivity_data_num_seen");
        if (uint32_t(k) == block_offsets.size()) {
            const int32_t m = m_def->m_badd_to_offset_map[f];
            PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, m != -1, "offset_map_num != -1");
            m_frame_data_offsets[f] = running;
            block_offsets.push_back(running);
            running += (m_def->m_offset_map_entries.at(uint32_t(m)) + 7) / 8;
        } else {
            m_frame_data_offsets[f] = block_offsets[uint32_t(k)];
        }
    }
}

// Writes one block per block number. The first frame that names a block supplies its contents;
// later frames with the same number only get a frame info entry pointing at it.
bool PGMIO_SENSITIVITY_SCRIBE::write_sensitivity_data()
{
    compute_data_offsets();
    std::vector<bool> filled;
    for (uint32_t f = 0; f < m_frame_count; ++f) {
        const uint32_t asd_frame = m_def->m_badd_to_asd_frame[f];
        if (asd_frame == NONE) {
            write_skip_entry(f);
            continue;
        }
        const uint32_t m = uint32_t(m_def->m_badd_to_offset_map[f]);
        const uint32_t k = uint32_t(m_def->m_badd_to_data_offset[f]);
        if (!write_frame_info(frame_info(), asd_frame, m, m_frame_data_offsets[f])) return false;
        // Block numbers were checked in compute_data_offsets to grow by at most one at a time, so
        // this adds no more than one flag.
        if (k >= filled.size()) filled.resize(k + 1, false);
        if (!filled[k]) {
            filled[k] = true;
            fill_data_block(sensitivity_data() + uint64_t(m_bit_tag_size) * m_frame_data_offsets[f], f, m);
        }
    }
    return true;
}

// Assigns offsets while writing instead of beforehand, since a block's place depends on whether an
// equal one is already stored. Only blocks from frames reported as unused are shared, and only
// among themselves; a used frame that opens a block number gets its own storage. Offsets and end
// stay in units of one-bit-tag bytes, and are multiplied by the tag size to reach the buffer.
bool PGMIO_SENSITIVITY_SCRIBE::write_compressed_sensitivity_data()
{
    const uint32_t t = m_bit_tag_size;
    uint32_t end = 0;
    std::vector<uint32_t> block_offsets;
    // Kept per offset map because blocks built with the same map have the same length, which the
    // memcmp below needs.
    std::vector<std::vector<uint32_t>> candidates(m_def->m_offset_map.size());
    for (uint32_t f = 0; f < m_frame_count; ++f) {
        const uint32_t asd_frame = m_def->m_badd_to_asd_frame[f];
        if (asd_frame == NONE) {
            write_skip_entry(f);
            continue;
        }
        const int32_t k = m_def->m_badd_to_data_offset[f];
        PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, k >= 0 && uint32_t(k) <= block_offsets.size(),
                    "sensitivity_data_num <= max_sensitivity_data_num_seen");
        const int32_t m = m_def->m_badd_to_offset_map[f];
        PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, m != -1, "offset_map_num != -1");
        uint32_t offset = 0;
        if (uint32_t(k) == block_offsets.size()) {
            const uint32_t len = block_len(uint32_t(m));
            uint8_t* data = sensitivity_data();
            if (m_data->is_frame_used(f)) {
                fill_data_block(data + uint64_t(t) * end, f, uint32_t(m));
                offset = end;
                end += len / t;
            } else {
                // Built in a scratch buffer first, so that nothing is added to the output when an
                // equal block is found.
                std::vector<uint8_t> block(len, 0);
                fill_data_block(block.data(), f, uint32_t(m));
                bool found = false;
                // A block becomes a candidate only if it matched none before it, so candidates of
                // one map all differ and at most one can match. Running on after a hit therefore
                // cannot change the offset.
                for (uint32_t o : candidates[uint32_t(m)])
                    if (std::memcmp(data + uint64_t(t) * o, block.data(), len) == 0) {
                        offset = o;
                        found = true;
                    }
                if (!found) {
                    std::memcpy(data + uint64_t(t) * end, block.data(), len);
                    offset = end;
                    candidates[uint32_t(m)].push_back(end);
                    end += len / t;
                }
            }
            // Recorded even when the block is shared, so that the index into this list remains the
            // block number.
            block_offsets.push_back(offset);
        } else {
            offset = block_offsets[uint32_t(k)];
        }
        if (!write_frame_info(frame_info(), asd_frame, uint32_t(m), offset)) return false;
    }
    // Shrinks the section to what was stored. The tag map position and the header are worked out
    // from this length afterwards.
    m_sensitivity_data_len = r4(uint64_t(end) * t);
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, m_sensitivity_data_len != 0, "m_sensitivity_data_len");
    return true;
}

// Runs the steps in a fixed order: lengths, a zeroed buffer, frame info and data, offset maps, tag
// map, header. The zero fill matters because blocks are ORed in and padding is not written. On
// failure it returns false with the buffer partly filled and no header.
bool PGMIO_SENSITIVITY_SCRIBE::write_asd_data()
{
    compute_lengths();
    const uint32_t total = get_total_len();
    m_data->m_output.assign(total, 0);
    m_data->m_output_length = total;
    pgmio_post(pgmio_msg_adv_seu_detection_data_size(total));
    bool ok = false;
    if (cfg_is_on("pgmio_asd_compress_smh_data")) {
        ok = write_compressed_sensitivity_data();
        // The vector keeps its first size; m_output_length tells how many of its bytes are valid.
        m_data->m_output_length = get_total_len();
        pgmio_post(pgmio_msg_adv_seu_detection_compressed_data_size(m_data->m_output_length));
    } else {
        ok = write_sensitivity_data();
    }
    uint8_t* out = m_data->m_output.data();
    if (ok) {
        // Maps are written back to back as 16-bit values, low byte first. Each must hold exactly
        // one value per frame bit, or the later maps would not start at multiples of
        // m_single_offset_map_len.
        uint8_t* maps = out + m_header_len + m_frame_info_len;
        for (const std::vector<uint32_t>& map : m_def->m_offset_map)
            for (uint32_t v : map) {
                maps[0] = uint8_t(v);
                maps[1] = uint8_t(v >> 8);
                maps += 2;
            }
    }
    if (ok) {
        ok = write_tag_map(out + m_header_len + m_frame_info_len + m_offset_maps_len + m_sensitivity_data_len);
        // Comes last because the header of the derived writers includes the tag map position,
        // which depends on the final sensitivity data length.
        write_asd_header(out);
    }
    return ok;
}

// ---------------------------------------------------------------------------
// The 0x12 and 0x16 writers.
// ---------------------------------------------------------------------------
PGMIO_SENSITIVITY_SCRIBE_1::PGMIO_SENSITIVITY_SCRIBE_1(PGMIO_SENSITIVITY_MAP_DATA* data,
                                                       PGMIO_SENSITIVITY_DEFINITION* def, uint32_t checksum)
    : PGMIO_SENSITIVITY_SCRIBE(data, def), m_checksum(checksum)
{
    // Set in the constructor because the length calculations scale by it. The limit of 8 lets a
    // tag fit in one byte and caps the tag map at 512 bytes.
    m_bit_tag_size = data->get_bit_tag_size();
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, m_bit_tag_size <= 8, "m_bit_tag_size <= 8");
}

void PGMIO_SENSITIVITY_SCRIBE_1::compute_lengths()
{
    PGMIO_SENSITIVITY_SCRIBE::compute_lengths();
    // Two bytes for each of the 2^n tag values: 2-bit tags give 8 bytes. For tag sizes of 1 or
    // more this is already a multiple of four.
    m_sensitivity_tag_map_len = 2u << m_bit_tag_size;
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, m_sensitivity_tag_map_len != 0, "m_sensitivity_tag_map_len");
    pgmio_debug_print(2, "ASD: bit_tag_size = %d, sensitivity_tag_map_len = %d", int(m_bit_tag_size),
                      int(m_sensitivity_tag_map_len));
}

uint32_t PGMIO_SENSITIVITY_SCRIBE_1::get_total_len() const
{
    return PGMIO_SENSITIVITY_SCRIBE::get_total_len() + m_sensitivity_tag_map_len;
}

// Adds three words at bytes 20 to 31 after the common five, so the header length has to be at
// least 32.
void PGMIO_SENSITIVITY_SCRIBE_1::write_asd_header(uint8_t* out) const
{
    PGMIO_SENSITIVITY_SCRIBE::write_asd_header(out);
    put_u32(out + 20, m_bit_tag_size);
    put_u32(out + 24, m_header_len + m_frame_info_len + m_offset_maps_len + m_sensitivity_data_len);
    put_u32(out + 28, m_checksum);
}

// Stores a 16-bit region mask for each nonzero tag, with tag v at slot v - 1. For 2-bit tags, tags
// 1 to 3 fill 6 of the 8 reserved bytes, and the last slot stays zero.
bool PGMIO_SENSITIVITY_SCRIBE_1::write_tag_map(uint8_t* out) const
{
    for (uint32_t v = 1; v < (1u << m_bit_tag_size); ++v) {
        const uint16_t mask = m_data->get_tag_region_mask(v);
        out[2 * (v - 1)] = uint8_t(mask);
        out[2 * (v - 1) + 1] = uint8_t(mask >> 8);
    }
    return true;
}

void PGMIO_SENSITIVITY_SCRIBE_2::compute_lengths()
{
    // Calls base_lengths directly because the inherited compute_lengths would size the frame info
    // for 4-byte entries.
    base_lengths(6);
    m_sensitivity_tag_map_len = 2u << m_bit_tag_size;
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, m_sensitivity_tag_map_len != 0, "m_sensitivity_tag_map_len");
    pgmio_debug_print(2,
                      "ASD: header_len = %d, frame_info_len = %d, single_offset_map_len = %d, offset_maps_len = %d, "
                      "sensitivity_data_len = %d, bit_tag_size = %d, sensitivity_tag_map_len = %d",
                      int(m_header_len), int(m_frame_info_len), int(m_single_offset_map_len), int(m_offset_maps_len),
                      int(m_sensitivity_data_len), int(m_bit_tag_size), int(m_sensitivity_tag_map_len));
}

// Packs a frame into six bytes: a 16-bit map number and a 32-bit offset. Unlike the 4-byte entry,
// the offset is stored without scaling by the tag size: with 4-bit tags, offset 5 is stored as 5
// here and as 20 there. A reader has to multiply it by the tag size from the header. There is no
// 24-bit limit to hit, so it returns true.
bool PGMIO_SENSITIVITY_SCRIBE_2::write_frame_info(uint8_t* info, uint32_t asd_frame, uint32_t offset_map,
                                                  uint32_t offset)
{
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, offset_map <= 0xFFFE, "offset_map < 0xFFFF");
    PGMIO_CHECK(SOURCE_SENSITIVITY_SCRIBE, offset != 0xFFFFFFFFu, "base_data_offset < 0xFFFFFFFF");
    uint8_t* entry = info + 6 * std::size_t(asd_frame);
    entry[0] = uint8_t(offset_map);
    entry[1] = uint8_t(offset_map >> 8);
    put_u32(entry + 2, offset);
    return true;
}
