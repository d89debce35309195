// Fault-injection data of a device: the FID text reader and the sector
// queries (see prog_assistant.h).
#include "prog_assistant.h"

#include <cctype>
#include <fstream>
#include <limits>
#include <sstream>

#include "core_general.h"

namespace {

// Turns FID text into lookup tables in one pass and answers frame, bit and sector queries from
// them. The constructor loads the device's file and hands it to parse, which clears the tables,
// fills them line by line and sets m_fid only once every check has passed. Type-2 queries go from
// grid position to sector index to an entry of the type list. Type-1 conversions use sparse maps
// in which a missing key stands for itself.
constexpr uint32_t MAX_GRID = 255;
constexpr uint32_t MAX_FRAMES = 65535;
constexpr uint32_t MAX_FRAME_BYTES = 4096;
constexpr uint32_t MAX_TYPE1 = 1u << 20;
// Stored for a '-' in a map line; the valid_ functions compare against it.
constexpr uint32_t NONE = 0xFFFFFFFFu;
constexpr size_t MAX_FILE_BYTES = size_t{64} << 20;

// A decimal number of at most 32 bits.
bool to_u32(const std::string& text, uint32_t& value)
{
    // Ten digits are enough for 4294967295 and keep the 64-bit sum from overflowing. "4294967296"
    // passes this test and is refused after the loop; value is written only on success.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > std::numeric_limits<uint32_t>::max()) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Reads two digits per byte, high digit first, in either case: "3c00" gives 0x3c, 0x00. After a
// bad digit, bytes holds the part already read, so use it only when the result is true.
bool hex_bytes(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        for (size_t k = i; k < i + 2; ++k) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[k])));
            if (c >= '0' && c <= '9')
                v = v * 16 + (c - '0');
            else if (c >= 'a' && c <= 'f')
                v = v * 16 + (c - 'a' + 10);
            else
                return false;
        }
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

}  // namespace

FIDQ_ASSISTANT::FIDQ_ASSISTANT(const std::string& pcf, const uint8_t* /*cram*/, uint32_t /*cram_bits*/, bool /*flag*/,
                               uint32_t pof_id)
    : m_pcf(pcf), m_pof_id(pof_id)
{
    // A missing or refused file does not throw; it leaves get_fid() null and the reason in
    // m_error.
    std::ifstream in(fid_path(pcf), std::ios::binary);
    if (!in) {
        m_error = "cannot read " + fid_path(pcf);
        return;
    }
    std::string text;
    char buffer[65536];
    // The last block is usually short, which makes read fail; the gcount test still lets its bytes
    // through and ends the loop when nothing more arrives.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() > MAX_FILE_BYTES) {
            m_error = fid_path(pcf) + " is too large";
            return;
        }
    }
    if (!parse(text)) m_error = fid_path(pcf) + ": " + m_error;
}

FIDQ_ASSISTANT::~FIDQ_ASSISTANT() = default;

std::string FIDQ_ASSISTANT::fid_path(const std::string& pcf)
{
    std::string name = pcf;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return gen_get_device_db_fullpath() + "/programmer/fid/" + name + ".fid";
}

bool FIDQ_ASSISTANT::parse(const std::string& text)
{
    // Clear everything first, so that a second parse keeps nothing of the earlier text. A loaded
    // sensitivity map is dropped as well and has to be loaded again after parsing.
    m_fid.reset();
    m_positions.clear();
    m_sector_types.clear();
    m_rows = m_columns = 0;
    m_img_frames.clear();
    m_edcrc_frames.clear();
    m_bs_bits.clear();
    m_img_bits.clear();
    m_cram_bits.clear();
    m_smh_frames.clear();
    m_smh_sectors.clear();
    m_smh.reset();
    // Built in a local and moved to m_fid at the end, so each early return frees it and leaves
    // m_fid null.
    auto fid = std::make_unique<NPCF_FID>();
    bool have_fid = false;
    std::istringstream lines(text);
    std::string line;
    unsigned number = 0;
    auto fail = [&](const std::string& why) {
        m_error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    // What the whole file lacks has no line.
    auto fail_at_end = [&](const std::string& why) {
        m_error = why;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty() || w[0][0] == '#') continue;
        // Runs parallel to w: n[1] is the value of word 1, the first after the keyword. numbers
        // fills it and also refuses a line with too few or too many words.
        std::vector<uint32_t> n(w.size(), 0);
        auto numbers = [&](size_t first, size_t count) {
            if (w.size() != first + count) return false;
            for (size_t i = first; i < w.size(); ++i)
                if (!to_u32(w[i], n[i])) return false;
            return true;
        };
        if (w[0] == "fid") {
            if (have_fid || !numbers(1, 1) || n[1] > 3) return fail("bad fid line");
            fid->algo_type = static_cast<uint16_t>(n[1]);
            have_fid = true;
            // From here on a non-null type2 marks the sector-based family, while type1 stays null
            // until its own line. The later branches use these pointers to refuse lines of the
            // other family or lines that come too early.
            if (n[1] == 3) fid->type2 = std::make_unique<std::vector<NPCF_FID_TYPE2_DATA>>();
            continue;
        }
        if (!have_fid) return fail("the file must start with a fid line");
        if (w[0] == "type1") {
            if (fid->algo_type == 3 || fid->type1 || !numbers(1, 6)) return fail("bad type1 line");
            for (int i = 1; i <= 6; ++i)
                if (n[i] > MAX_TYPE1) return fail("type1 size out of range");
            fid->type1 = std::make_unique<NPCF_FID_TYPE1>(NPCF_FID_TYPE1{n[1], n[2], n[3], n[4], n[5], n[6]});
        } else if (w[0] == "img_frame" || w[0] == "edcrc_frame" || w[0] == "bs_bit" || w[0] == "img_bit" ||
                   w[0] == "smh_frame") {
            // value keeps NONE when the third word is '-'.
            uint32_t key = 0, value = NONE;
            if (!fid->type1 || w.size() != 3 || !to_u32(w[1], key) || (w[2] != "-" && !to_u32(w[2], value)))
                return fail("bad " + w[0] + " line");
            auto& map = w[0] == "img_frame" ? m_img_frames : w[0] == "edcrc_frame" ? m_edcrc_frames
                        : w[0] == "bs_bit"  ? m_bs_bits : w[0] == "img_bit" ? m_img_bits : m_smh_frames;
            // emplace does not replace an existing entry, so a repeated key is detected here.
            if (!map.emplace(key, value).second) return fail(w[0] + " given twice");
        } else if (w[0] == "cram") {
            uint32_t frame = 0;
            std::vector<uint8_t> bytes;
            // The order matters: type1 is tested before its sizes are read, and the entry is
            // stored last, when all else holds. With an edcrc_bit_size of 16, "cram 2 0180" has
            // the required 2 bytes and marks bits 0 and 15 of frame 2.
            if (!fid->type1 || w.size() != 3 || !to_u32(w[1], frame) || !hex_bytes(w[2], bytes) ||
                fid->type1->edcrc_bit_size % 8 != 0 || bytes.size() != fid->type1->edcrc_bit_size / 8 ||
                frame >= fid->type1->edcrc_frame_size || !m_cram_bits.emplace(frame, std::move(bytes)).second)
                return fail("bad cram line");
        } else if (w[0] == "grid") {
            // Zero rows are refused, so m_rows != 0 also tells that a grid line was already read.
            if (!fid->type2 || m_rows != 0 || !numbers(1, 2) || n[1] == 0 || n[2] == 0 || n[1] > MAX_GRID ||
                n[2] > MAX_GRID)
                return fail("bad grid line");
            m_rows = n[1];
            m_columns = n[2];
        } else if (w[0] == "sector_type") {
            if (!fid->type2 || w.size() != 6) return fail("bad sector_type line");
            NPCF_FID_TYPE2_DATA type;
            if (!to_u32(w[1], type.type_id) || !to_u32(w[3], type.frame_size) || !to_u32(w[4], type.bits_per_frame) ||
                !to_u32(w[5], type.bit_size_in_byte))
                return fail("bad sector_type line");
            type.name = w[2];
            // The byte count is bounded before it is multiplied, so 8 * bit_size_in_byte is at
            // most 32768 and cannot wrap.
            if (type.type_id > 15 || type.frame_size == 0 || type.frame_size > MAX_FRAMES ||
                type.bit_size_in_byte == 0 || type.bit_size_in_byte > MAX_FRAME_BYTES ||
                type.bits_per_frame > 8 * type.bit_size_in_byte)
                return fail("sector type sizes out of range");
            for (const NPCF_FID_TYPE2_DATA& t : *fid->type2)
                if (t.type_id == type.type_id) return fail("sector type defined twice");
            // Frame lines go to the last type in the list, so a type must be complete before the
            // next one is added. The last type is checked after the loop.
            if (!fid->type2->empty() && fid->type2->back().frames.size() != fid->type2->back().frame_size)
                return fail("the previous sector type lacks frames");
            fid->type2->push_back(std::move(type));
        } else if (w[0] == "frame") {
            if (!fid->type2 || fid->type2->empty() || w.size() != 2) return fail("frame without sector type");
            NPCF_FID_TYPE2_DATA& type = fid->type2->back();
            std::vector<uint8_t> bytes;
            if (!hex_bytes(w[1], bytes) || bytes.size() != type.bit_size_in_byte) return fail("bad frame mask");
            if (type.frames.size() >= type.frame_size) return fail("too many frames");
            type.frames.push_back(std::move(bytes));
        } else if (w[0] == "sector") {
            if (!fid->type2 || m_rows == 0 || !numbers(1, 4)) return fail("bad sector line");
            if (n[1] >= m_columns || n[2] >= m_rows || n[3] > 0xFFFF) return fail("sector outside the grid");
            // The list size means "not found". The sector keeps the position of its type in the
            // list, not a pointer, because a later sector_type line can move the records when the
            // vector grows.
            size_t type = fid->type2->size();
            for (size_t t = 0; t < fid->type2->size(); ++t)
                if ((*fid->type2)[t].type_id == n[4]) type = t;
            if (type == fid->type2->size()) return fail("unknown sector type");
            // Two maps catch two kinds of duplicate: a grid position used again and a sector index
            // used again.
            if (!m_positions.emplace(std::make_pair(n[1], n[2]), n[3]).second ||
                !m_sector_types.emplace(n[3], type).second)
                return fail("sector position or index used twice");
            (*fid->type2)[type].infos.push_back(n[3]);
        } else if (w[0] == "smh_sector") {
            if (!fid->type2 || !numbers(1, 2) || !m_smh_sectors.emplace(n[1], n[2]).second)
                return fail("bad smh_sector line");
        } else {
            return fail("unknown keyword " + w[0]);
        }
    }
    if (!have_fid) return fail_at_end("no fid line");
    if (fid->type2) {
        if (m_rows == 0) return fail_at_end("no grid line");
        for (const NPCF_FID_TYPE2_DATA& t : *fid->type2)
            if (t.frames.size() != t.frame_size) return fail_at_end("sector type " + t.name + " lacks frames");
    } else if (!fid->type1) {
        return fail_at_end("no type1 line");
    }
    if (fid->type2) {
        // Gives each sector without an smh_sector line its default map frame, in ascending index
        // order. If sector 0 has 4 frames and sector 3 is the next, they get 0 and 4. emplace
        // leaves explicit entries alone, but the frames of those sectors still count towards the
        // total.
        uint64_t first = 0;
        for (const auto& [index, type] : m_sector_types) {
            if (first > NONE) break;
            m_smh_sectors.emplace(index, uint32_t(first));
            first += (*fid->type2)[type].frame_size;
        }
    }
    m_fid = std::move(fid);
    m_error.clear();
    return true;
}


uint32_t FIDQ_ASSISTANT::get_device_row_sector() const
{
    return m_rows;
}

uint32_t FIDQ_ASSISTANT::get_device_column_sector() const
{
    return m_columns;
}

bool FIDQ_ASSISTANT::convert_xy_to_sector_index(uint32_t column, uint32_t row, uint32_t& index) const
{
    // The key is column first, then row, as in the sector line.
    const auto it = m_positions.find({column, row});
    if (it == m_positions.end()) return false;
    index = it->second;
    return true;
}

const NPCF_FID_TYPE2_DATA* FIDQ_ASSISTANT::convert_sector_index_to_sector(uint32_t index) const
{
    const auto it = m_sector_types.find(index);
    // A refused parse can leave entries in m_sector_types without an m_fid, so both are tested.
    // The returned pointer is into m_fid and ends with the next parse.
    if (it == m_sector_types.end() || !m_fid || !m_fid->type2) return nullptr;
    return &(*m_fid->type2)[it->second];
}

bool FIDQ_ASSISTANT::is_cram_bit(uint32_t edcrc_frame, uint32_t bit, bool smh) const
{
    const auto it = m_cram_bits.find(edcrc_frame);
    // A frame without a cram line has no sensitive bits. Comparing the byte position keeps the
    // read below inside the mask.
    if (it == m_cram_bits.end() || bit / 8 >= it->second.size()) return false;
    // Bits count from the lowest bit of each byte: bit 15 is the top bit of byte 1.
    if (((it->second[bit / 8] >> (bit % 8)) & 1u) == 0) return false;
    // Without a loaded map the FID data alone decides, even when smh is set.
    if (!smh || !m_smh) return true;
    bool no_place = false, no_region = false;
    return get_smh_region(0, edcrc_frame, bit, no_place, no_region) != 0;
}

namespace {
// Returns the key itself when the map has no entry, and NONE when the entry was given as '-'.
uint32_t mapped(const std::map<uint32_t, uint32_t>& map, uint32_t key)
{
    const auto it = map.find(key);
    return it == map.end() ? key : it->second;
}
}  // namespace

uint32_t FIDQ_ASSISTANT::convert_edcrc_to_bs_bit(uint32_t bit, bool) const
{
    // There is no range check here: a bit without a bs_bit line comes back unchanged, whatever its
    // size.
    return mapped(m_bs_bits, bit);
}

uint32_t FIDQ_ASSISTANT::convert_edcrc_to_img_bit(uint32_t bit, bool) const
{
    return mapped(m_img_bits, bit);
}

bool FIDQ_ASSISTANT::valid_bs_to_img_frame(uint32_t bs_frame) const
{
    if (!m_fid || !m_fid->type1) return false;
    const uint32_t img = mapped(m_img_frames, bs_frame);
    // An explicit entry counts even for a frame at or above img_frame_size; the default applies
    // only below it. With a size of 3 and "img_frame 1 -", frame 0 is valid, frame 1 is not
    // because it maps to NONE, and frame 3 is not because it has no entry.
    return img != NONE && (m_img_frames.count(bs_frame) != 0 || bs_frame < m_fid->type1->img_frame_size);
}

uint32_t FIDQ_ASSISTANT::convert_bs_to_img_frame(uint32_t bs_frame) const
{
    // Call valid_bs_to_img_frame first: this result can be NONE or an unmapped frame number past
    // the image.
    return mapped(m_img_frames, bs_frame);
}

bool FIDQ_ASSISTANT::valid_img_to_edcrc_frame(uint32_t img_frame) const
{
    if (!m_fid || !m_fid->type1) return false;
    const uint32_t e = mapped(m_edcrc_frames, img_frame);
    // The same rule as for bitstream frames, with edcrc_frame_size as the limit of the default:
    // "edcrc_frame 0 2" makes image frame 0 valid and sends it to 2.
    return e != NONE && (m_edcrc_frames.count(img_frame) != 0 || img_frame < m_fid->type1->edcrc_frame_size);
}

uint32_t FIDQ_ASSISTANT::convert_img_to_edcrc_frame(uint32_t img_frame, bool) const
{
    return mapped(m_edcrc_frames, img_frame);
}

bool FIDQ_ASSISTANT::check_fid_is_cram_bit(uint32_t sector_index, uint32_t frame, uint32_t bit) const
{
    const NPCF_FID_TYPE2_DATA* type = convert_sector_index_to_sector(sector_index);
    // An unknown sector, frame or bit counts as no CRAM bit; the tests run in this order because
    // each one relies on those before it.
    if (type == nullptr || frame >= type->frames.size() || bit / 8 >= type->frames[frame].size()) return false;
    // For the mask ff0f, bits 0 to 11 are set and bit 12 is clear.
    return ((type->frames[frame][bit / 8] >> (bit % 8)) & 1u) != 0;
}
