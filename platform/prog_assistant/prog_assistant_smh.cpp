// Sensitivity maps (.smh) of the fault-injection data: the HEX file of ASD
// data read, checked against its own sizes, and queried per bit.
#include <algorithm>

#include "pgmio_hex_reader.h"
#include "prog_assistant.h"

namespace {

// More than any device's map needs; a larger file is refused.
constexpr uint64_t MAX_SMH_BYTES = uint64_t{64} << 20;
constexpr uint16_t NO_ENTRY = 0xFFFF;

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t u16_at(const std::vector<uint8_t>& b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

}  // namespace

int FIDQ_ASSISTANT::set_smh(const std::string& path, uint32_t crc)
{
    m_smh.reset();
    PGMIO_HEX_READER reader;
    reader.set_file(path);
    if (path.empty() || !reader.read_hex_file(false, true, MAX_SMH_BYTES)) return SMH_UNREADABLE;
    // The records as one image from address 0 (gaps read as zero).
    uint64_t end = 0;
    for (const PGMIO_HEX_RECORD& r : reader.get_records())
        if (!r.data.empty()) end = std::max(end, r.absolute_start() + r.data.size());
    if (end == 0 || end > MAX_SMH_BYTES) return SMH_UNREADABLE;
    std::vector<uint8_t> bytes(end, 0);
    for (const PGMIO_HEX_RECORD& r : reader.get_records())
        std::copy(r.data.begin(), r.data.end(), bytes.begin() + ptrdiff_t(r.absolute_start()));
    reader.free_records();
    return set_smh_data(bytes, crc);
}

int FIDQ_ASSISTANT::set_smh_data(const std::vector<uint8_t>& bytes, uint32_t crc)
{
    m_smh.reset();
    if (!m_fid) return SMH_NO_FID;
    const uint64_t size = bytes.size();
    if (size < 20 || bytes[0] != 'A' || bytes[1] != 'S' || bytes[2] != 'D') return SMH_BAD_MAGIC;
    const uint8_t format = bytes[3];
    if (format != 0x00 && format != 0x12 && format != 0x16) return SMH_BAD_MAGIC;
    const uint64_t header = format == 0x00 ? 20 : 32;
    if (size < header) return SMH_BAD_LAYOUT;
    const uint64_t frame_info = u32_at(bytes, 4), maps = u32_at(bytes, 8), data = u32_at(bytes, 12),
                   map_bytes = u32_at(bytes, 16);
    auto map = std::make_unique<SMH_MAP>();
    uint64_t data_end = size;
    if (format != 0x00) {
        const uint64_t t = u32_at(bytes, 20), tags = u32_at(bytes, 24);
        if (t != 1 && t != 2 && t != 4 && t != 8) return SMH_BAD_LAYOUT;
        map->bit_tag_size = uint32_t(t);
        const uint64_t n_tags = (uint64_t{1} << t) - 1;
        if (tags < data || tags > size || size - tags < 2 * n_tags) return SMH_BAD_LAYOUT;
        for (uint64_t v = 0; v < n_tags; ++v) map->tag_regions.push_back(u16_at(bytes, size_t(tags + 2 * v)));
        data_end = tags;
        if (crc != 0 && u32_at(bytes, 28) != crc) return SMH_CRC_MISMATCH;
    } else {
        map->tag_regions.push_back(1);  // tag 1 is region 1
    }
    if (frame_info != header || maps < frame_info || data < maps || data > data_end || map_bytes == 0 ||
        map_bytes % 2 != 0)
        return SMH_BAD_LAYOUT;
    map->data.assign(bytes.begin() + ptrdiff_t(data), bytes.begin() + ptrdiff_t(data_end));

    // Offset maps: map_bytes each, 16-bit entries (the section is padded to
    // four bytes, so a trailing part shorter than a map is no map).
    const uint64_t n_maps = (data - maps) / map_bytes;
    std::vector<uint32_t> last_entry(n_maps, 0);  // highest entry with a position, + 1
    for (uint64_t m = 0; m < n_maps; ++m) {
        std::vector<uint16_t> entries(map_bytes / 2);
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i] = u16_at(bytes, size_t(maps + m * map_bytes + 2 * i));
            if (entries[i] != NO_ENTRY) last_entry[m] = std::max<uint32_t>(last_entry[m], entries[i] + 1u);
        }
        map->offset_maps.push_back(std::move(entries));
    }

    // Frame info: 4-byte entries (map, 24-bit byte offset) or 6-byte ones
    // (16-bit map, offset in units of the tag size); 0xFF bytes mark a frame
    // without a block.
    const uint64_t entry = format == 0x16 ? 6 : 4;
    const uint64_t n_frames = (maps - frame_info) / entry;
    const uint64_t t = map->bit_tag_size;
    for (uint64_t k = 0; k < n_frames; ++k) {
        const size_t at = size_t(frame_info + k * entry);
        uint32_t m = 0;
        uint64_t offset = 0;
        if (format == 0x16) {
            m = u16_at(bytes, at);
            offset = uint64_t(u32_at(bytes, at + 2)) * t;
            if (m == 0xFFFF) m = SMH_MAP::NO_MAP;
        } else if (u32_at(bytes, at) == 0xFFFFFFFFu) {
            m = SMH_MAP::NO_MAP;
        } else {
            m = bytes[at];
            offset = u32_at(bytes, at) >> 8;
        }
        if (m != SMH_MAP::NO_MAP) {
            // Every position of the frame's offset map lies inside the data.
            if (m >= n_maps || offset > map->data.size()) return SMH_BAD_LAYOUT;
            const uint64_t need = (uint64_t(last_entry[m]) * t + 7) / 8;
            if (need > map->data.size() - offset) return SMH_BAD_LAYOUT;
        }
        map->frames.emplace_back(m, uint32_t(offset));
    }
    m_smh = std::move(map);
    return SMH_LOADED;
}

uint32_t FIDQ_ASSISTANT::smh_frame_of(uint32_t sector_index, uint32_t frame) const
{
    if (m_fid && m_fid->type2) {
        const auto it = m_smh_sectors.find(sector_index);
        if (it == m_smh_sectors.end() || uint64_t(it->second) + frame >= SMH_MAP::NO_MAP) return SMH_MAP::NO_MAP;
        return it->second + frame;
    }
    const auto it = m_smh_frames.find(frame);
    return it == m_smh_frames.end() ? frame : it->second;
}

uint32_t FIDQ_ASSISTANT::get_smh_region(uint32_t sector_index, uint32_t frame, uint32_t bit, bool& flag1,
                                        bool& flag2) const
{
    flag1 = flag2 = false;
    if (!m_smh) return 0;
    const uint32_t k = smh_frame_of(sector_index, frame);
    if (k >= m_smh->frames.size() || m_smh->frames[k].first == SMH_MAP::NO_MAP) {
        flag1 = true;
        return 0;
    }
    const auto& [m, offset] = m_smh->frames[k];
    const std::vector<uint16_t>& entries = m_smh->offset_maps[m];
    if (bit >= entries.size() || entries[bit] == NO_ENTRY) {
        flag1 = true;
        return 0;
    }
    // Checked on loading: the entry's bits lie inside the data.
    const uint32_t t = m_smh->bit_tag_size;
    const uint64_t first = uint64_t(entries[bit]) * t;
    const uint8_t byte = m_smh->data[offset + first / 8];
    const uint32_t tag = (byte >> (first % 8)) & ((1u << t) - 1u);
    if (tag == 0) return 0;
    const uint32_t regions = tag <= m_smh->tag_regions.size() ? m_smh->tag_regions[tag - 1] : 0;
    if (regions == 0) flag2 = true;
    return regions;
}
