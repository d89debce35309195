// Sensitivity map data: a design's ASD region masks, expanded through the
// device's sensitivity definition into per-region sensitivity bitmaps with a
// tag for every combination of regions that occurs, the sensitivity report,
// debug images and check points; and the sensitivity map of a chain element.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core_general.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_internal.h"
#include "pgmio_support.h"

namespace {

// Turns the region masks of a design into one bitmap per region over the whole CRAM.
// create_asd_data drives the steps: set_dimensions fixes rows and columns, init_regions sizes the
// bitmaps from them, expand_set_array marks rectangles and collects region combinations, and
// finalize_region_tags picks the tag width before compress_asd_data is called. The base class
// holds this state; the two derived classes supply the mask storage and decide which axis is the
// frame address. Bits are numbered row by row, lowest bit of a byte first. Tag lookups and
// rectangle calls need a successful init_regions, which check_regions enforces.
const char* const SOURCE_SENSITIVITY_DATA = PGMIO_SENSITIVITY_DATA_SOURCE;
constexpr uint32_t NONE = PGMIO_SENSITIVITY_DEFINITION::NONE;
// Bounds the tag table: init_regions allocates one slot for each subset of regions, so 16 regions
// already mean 65536 slots.
constexpr uint32_t MAX_ASD_REGIONS = 16;
// Tags have to fit the widest tag size of 8 bits, and 0 is kept for combinations without a tag,
// which leaves 1 to 255.
constexpr uint32_t MAX_ASD_TAGS = 255;

// Walks every (row, col) of a rectangle; stops when f returns true.
template <class F>
bool each_bit(const PGMIO_SENSITIVITY_RECT& rect, F f)
{
    // Both ends of a rectangle are inclusive. The 64-bit counters can step past the largest 32-bit
    // end without wrapping, and a rectangle whose end lies before its start visits nothing.
    for (int64_t r = rect.m_start_row; r <= rect.m_end_row; ++r)
        for (int64_t c = rect.m_start_col; c <= rect.m_end_col; ++c)
            if (f(uint32_t(r), uint32_t(c))) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The map of a chain element.
// ---------------------------------------------------------------------------
PGMIO_SENSITIVITY_MAP::PGMIO_SENSITIVITY_MAP() : m_data(std::make_shared<PGMIO_SENSITIVITY_MAP_DATA_PCF>(nullptr)) {}

PGMIO_SENSITIVITY_MAP::PGMIO_SENSITIVITY_MAP(const std::vector<uint8_t>& bytes)
    : m_data(std::make_shared<PGMIO_SENSITIVITY_MAP_DATA_PCF>(bytes))
{}

PGMIO_SENSITIVITY_MAP::PGMIO_SENSITIVITY_MAP(const std::vector<uint8_t>& bytes, const std::string& device_name)
    : m_data(std::make_shared<PGMIO_SENSITIVITY_MAP_DATA_PCF>(bytes))
{
    set_device_name(device_name);
}

// A null pointer assigns nothing to m_data, unlike the default constructor, which makes map data
// around empty ASD data. Any other pointer is handed to the map data, which owns it from then on.
PGMIO_SENSITIVITY_MAP::PGMIO_SENSITIVITY_MAP(PGMIO_ASD_DATA* data)
{
    if (data != nullptr) m_data = std::make_shared<PGMIO_SENSITIVITY_MAP_DATA_PCF>(data);
}

PGMIO_SENSITIVITY_MAP::~PGMIO_SENSITIVITY_MAP() = default;

void PGMIO_SENSITIVITY_MAP::set_device_name(const std::string& name)
{
    m_device_name = name;
    m_device = DIZ_IVOICE_INDEX::lookup_device(name);
    // The record-device loader is used for any name. It returns null for a null device or an
    // unusable definition, and the reset drops the previous definition even then, so m_definition
    // can be empty afterwards.
    m_definition.reset(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(m_device));
}

// ---------------------------------------------------------------------------
// Making the ASD data.
// ---------------------------------------------------------------------------
bool PGMIO_SENSITIVITY_DEFINITION::create_asd_data(PGMIO_SENSITIVITY_MAP_DATA* data, uint32_t checksum)
{
    PGMIO_CHECK(SOURCE_SENSITIVITY_DATA, m_sensitivity_scheme != nullptr, "m_sensitivity_scheme");
    PGMIO_CHECK(SOURCE_SENSITIVITY_DATA, data != nullptr, "m_data");
    PGMIO_SENSITIVITY_SCHEME& scheme = *m_sensitivity_scheme;
    // The dimensions come first because the check points and the bitmap sizes in init_regions are
    // computed from them. The check points read the design's own masks and so need no expansion.
    data->set_dimensions(scheme.m_rows, scheme.m_cols, m_horisontal_frames);
    data->write_check_points(m_horisontal_frames);
    if (!scheme.expand_set_array(data, m_badd_to_asd_frame)) return false;
    if (!compress_asd_data(data, checksum)) return false;
    // With skipped frames m_frames still counts the skipped columns, so they are taken off first:
    // 100 frames with 4 skipped and 1000 rows give 96000 bits.
    data->report_sensitivity(uint64_t(m_frames - m_num_skip_frames) * scheme.m_rows);
    // The images are a debugging aid, so a failed write does not fail the ASD data.
    if (cfg_is_on("pgmio_asd_debug_img")) (void)data->dump_sensitivity_images(get_device(), true);
    return true;
}

bool PGMIO_SENSITIVITY_DEFINITION::create_asd_data(PGMIO_SENSITIVITY_MAP_DATA* data, const PGMIO_BITFIELD* image)
{
    // Without an image, or with one that has no data, the checksum is 0 and the ASD data is still
    // made.
    const uint8_t* bits = image != nullptr ? image->get_base_address() : nullptr;
    const uint32_t checksum = bits != nullptr ? pgmio_sensitivity_crc32(bits, image->get_bit_size()) : 0;
    return create_asd_data(data, checksum);
}

// A region whose mask has even one bit inside a placed rectangle becomes sensitive in that whole
// rectangle and in the rectangles it links to. The set of regions that touch the rectangle is then
// registered for tagging. Returns false when there is no region to expand or a region or tag limit
// is exceeded.
bool PGMIO_SENSITIVITY_SCHEME::expand_set_array(PGMIO_SENSITIVITY_MAP_DATA* data, const std::vector<uint32_t>& frames)
{
    const bool compress = cfg_is_on("pgmio_asd_compress_smh_data");
    const uint32_t n = data->init_regions(compress ? uint32_t(frames.size()) : 0);
    if (n == 0) return false;
    // These rectangles are marked for each region whatever its mask holds. Recording is off here,
    // so they do not make a frame count as used.
    if (!cfg_is_on("pgmio_asd_ignore_always_regions"))
        for (const PGMIO_SENSITIVITY_RECT& rect : m_always_rects)
            for (uint32_t i = 0; i < n; ++i) data->mark_rect(i, rect, frames, false);
    for (const PGMIO_SENSITIVITY_BLOCK& block : m_blocks) {
        const PGMIO_SENSITIVITY_BLOCK_DEFINITION* def = get_block_definition(block.m_name);
        PGMIO_CHECK(SOURCE_SENSITIVITY_DATA, def != nullptr, "block_definition != NULL");
        for (const PGMIO_SENSITIVITY_RECT& rect : def->m_rects) {
            uint32_t mask = 0;
            // The links are read from rect below and not from moved, because the shifting
            // constructor does not carry m_links over.
            const PGMIO_SENSITIVITY_RECT moved(rect, block);
            for (uint32_t i = 0; i < n; ++i) {
                if (!data->rect_has_region_bit(i, moved)) continue;
                mask |= 1u << i;
                data->mark_rect(i, moved, frames, compress);
                for (uint32_t link : rect.m_links)
                    data->mark_rect(i, PGMIO_SENSITIVITY_RECT(def->get_rect(link), block), frames, compress);
            }
            // If expanded regions 0 and 2 touch the rectangle, the mask is 1 | 4 = 5. A rectangle
            // that no region touches adds no combination.
            if (mask != 0) data->add_region_tag(mask);
        }
    }
    return data->finalize_region_tags();
}

// ---------------------------------------------------------------------------
// Map data: regions and tags.
// ---------------------------------------------------------------------------
PGMIO_SENSITIVITY_MAP_DATA::~PGMIO_SENSITIVITY_MAP_DATA() = default;

// Counts before allocating, so a design over the limit is refused before any bitmap is made.
// Regions with id 0 get no bitmap; the others are packed in design order and design_region keeps
// the way back. With ids 0, 3 and 7, expanded regions 0 and 1 point to design regions 1 and 2.
uint32_t PGMIO_SENSITIVITY_MAP_DATA::init_regions(uint32_t frame_count)
{
    const uint32_t design_regions = get_num_regions();
    uint32_t n = 0;
    for (uint32_t r = 0; r < design_regions; ++r)
        if (get_region_id(r) != 0) ++n;
    m_regions.clear();
    // Stays 0 until the end, so that after a refusal check_regions stops later queries.
    m_expand_regions = 0;
    if (n > MAX_ASD_REGIONS) {
        pgmio_post(pgmio_msg_adv_seu_detection_smh_limited_support(MAX_ASD_REGIONS));
        return 0;
    }
    // Rounded up to whole bytes: 3 rows of 5 columns are 15 bits and take (15 + 7) / 8 = 2 bytes.
    const std::size_t bitmap_bytes = std::size_t((uint64_t(m_rows) * m_cols + 7) / 8);
    for (uint32_t r = 0; r < design_regions; ++r) {
        if (get_region_id(r) == 0) continue;
        m_regions.push_back(SENSITIVE_REGION{std::vector<uint8_t>(bitmap_bytes, 0), 0, r});
    }
    PGMIO_CHECK(SOURCE_SENSITIVITY_DATA, m_regions.size() == n, "rid == sensitive_regions");
    m_used_frames.assign(frame_count, false);
    // Indexed by the combination itself, one bit per expanded region. Slot 0, for a bit that no
    // region uses, keeps tag 0 because add_region_tag refuses an empty combination.
    m_tags.assign(std::size_t(1) << n, 0);
    m_next_tag = 1;
    m_bit_tag_size = 1;
    m_expand_regions = n;
    return n;
}

// Tags are numbered from 1 in the order in which combinations first appear; a repeated combination
// keeps its tag.
void PGMIO_SENSITIVITY_MAP_DATA::add_region_tag(uint32_t regions)
{
    PGMIO_CHECK(SOURCE_SENSITIVITY_DATA, regions != 0 && regions < m_tags.size(), "regions_mask");
    if (m_tags[regions] == 0) m_tags[regions] = m_next_tag++;
}

bool PGMIO_SENSITIVITY_MAP_DATA::finalize_region_tags()
{
    PGMIO_CHECK(SOURCE_SENSITIVITY_DATA, m_expand_regions != 0, "regions_mask");
    // Always-sensitive bits belong to all regions at once, a combination that perhaps no block
    // rectangle has produced. Registering it here gives them a tag; for three regions it is (1 <<
    // 3) - 1 = 7.
    add_region_tag((1u << m_expand_regions) - 1);
    const uint32_t largest = m_next_tag - 1;
    if (largest > MAX_ASD_TAGS) {
        pgmio_post(pgmio_msg_adv_seu_detection_limited_support(MAX_ASD_TAGS, get_num_regions()));
        return false;
    }
    // The widths go 1, 2, 4, 8 and the largest tag must fit: 3 tags need 2 bits, but a fourth
    // already takes 4 bits.
    m_bit_tag_size = largest <= 1 ? 1 : largest <= 3 ? 2 : largest <= 15 ? 4 : 8;
    return true;
}

// Inverse of the tag table: finds the combination holding this tag and turns its expanded indexes
// into region ids, with id 1 in bit 0. Ids 2 and 5 under one tag give 0x02 | 0x10 = 0x12. Meant
// for tags from 1 up, since untagged slots also hold 0; such a tag that was not given out returns
// 0.
uint16_t PGMIO_SENSITIVITY_MAP_DATA::get_tag_region_mask(uint32_t tag) const
{
    for (std::size_t c = 1; c < m_tags.size(); ++c) {
        if (m_tags[c] != tag) continue;
        uint32_t mask = 0;
        for (uint32_t i = 0; i < m_regions.size(); ++i) {
            if ((c & (std::size_t(1) << i)) == 0) continue;
            const int32_t id = get_region_id(m_regions[i].design_region);
            // Ids beyond the 16-bit mask have no bit to carry them.
            if (id >= 1 && id <= 16) mask |= 1u << (id - 1);
        }
        return uint16_t(mask);
    }
    return 0;
}

void PGMIO_SENSITIVITY_MAP_DATA::check_regions() const
{
    PGMIO_CHECK(SOURCE_SENSITIVITY_DATA, m_expand_regions != 0, "m_expand_regions");
}

// r counts the design's regions, not the expanded ones, and the bit comes from the design's mask.
// rect_has_region_bit therefore converts its index through design_region first.
bool PGMIO_SENSITIVITY_MAP_DATA::region_bit(uint32_t r, uint64_t bit) const
{
    const uint8_t* mask = get_region_mask(r);
    // Bits beyond a short mask (a damaged file) read as clear.
    if (mask == nullptr || bit / 8 >= get_region_mask_bytes(r)) return false;
    return (mask[bit / 8] >> (bit % 8)) & 1u;
}

// Builds the index into m_tags from the expanded bitmaps: a bit set for expanded regions 0 and 1
// gives 3, a bit set for none gives 0.
uint32_t PGMIO_SENSITIVITY_MAP_DATA::combination_at(uint64_t bit) const
{
    uint32_t c = 0;
    for (uint32_t i = 0; i < m_regions.size(); ++i) {
        const std::vector<uint8_t>& map = m_regions[i].bitmap;
        if (bit / 8 < map.size() && ((map[bit / 8] >> (bit % 8)) & 1u)) c |= 1u << i;
    }
    return c;
}

// Returns true only if the bit was clear, which keeps count equal to the number of distinct bits
// when rectangles overlap.
bool PGMIO_SENSITIVITY_MAP_DATA::mark_bit(uint32_t i, uint64_t bit)
{
    SENSITIVE_REGION& region = m_regions.at(i);
    uint8_t& byte = region.bitmap.at(bit / 8);
    const uint8_t b = uint8_t(1u << (bit % 8));
    if (byte & b) return false;
    byte = uint8_t(byte | b);
    ++region.count;
    return true;
}

// ---------------------------------------------------------------------------
// Report, debug images and check points.
// ---------------------------------------------------------------------------
void PGMIO_SENSITIVITY_MAP_DATA::report_sensitivity(uint64_t total) const
{
    const uint32_t n = m_expand_regions;
    uint64_t sensitive = 0;
    if (n == 1) {
        sensitive = m_regions.at(0).count;
    } else {
        const std::size_t bytes = m_regions.empty() ? 0 : m_regions[0].bitmap.size();
        for (std::size_t k = 0; k < bytes; ++k) {
            uint8_t u = 0;
            // Shared bits must count once in the total, so the bitmaps are merged before counting:
            // 0b0011 and 0b0110 merge into 0b0111, 3 bits, although each region alone has 2.
            for (const SENSITIVE_REGION& region : m_regions) u = uint8_t(u | region.bitmap[k]);
            sensitive += uint64_t(std::popcount(u));
        }
    }
    // Mended: a device without CRAM bits reports 0 % instead of dividing by 0.
    auto percent = [total](uint64_t bits) { return total != 0 ? int64_t(bits * 100 / total) : int64_t(0); };
    if (n > 1) {
        pgmio_debug_print(2,
                          "ASD: The design has %d sensitive bits out of %d device CRAM bits, with some bits shared "
                          "across the %d ASD regions:",
                          int(sensitive), int(total), int(n));
        // percent drops the fraction, so 199 of 10000 bits are posted as 1. Because of shared bits
        // the region shares can add up to more than the total.
        pgmio_post(pgmio_msg_adv_seu_detection_sensitivity_percent_total(percent(sensitive), n));
        // The message library carries no sub-messages: each region's share
        // follows the total as a message of its own.
        for (const SENSITIVE_REGION& region : m_regions) {
            const int32_t id = get_region_id(region.design_region);
            pgmio_debug_print(2, "ASD:    %d bits are sensitive for ASD region %d", int(region.count), int(id));
            pgmio_post(pgmio_msg_adv_seu_detection_region_sensitivity_percent(percent(region.count), id));
        }
    } else {
        pgmio_debug_print(2, "ASD: The design has %d sensitive bits out of %d device CRAM bits", int(sensitive),
                          int(total));
        pgmio_post(pgmio_msg_adv_seu_detection_sensitivity_percent(percent(sensitive)));
    }
}

// Writes two sets, the masks of the design and the expanded bitmaps, and stops at the first image
// that fails. Without a device it returns false; families 15 and 50 return true with no image
// written.
bool PGMIO_SENSITIVITY_MAP_DATA::dump_sensitivity_images(const DIZ_IVOICE* device, bool only_named) const
{
    if (device == nullptr) return false;
    const int family = int(device->get_family_type());
    if (family == 15 || family == 50) {
        pgmio_debug_print(2, "Dumping sensitivity data is not supported yet for NPCF devices");
        return true;
    }
    char name[64];
    for (uint32_t r = 0; r < get_num_regions(); ++r) {
        const int32_t id = get_region_id(r);
        if (only_named && id == 0) continue;
        std::snprintf(name, sizeof(name), "asd_use_map.%d.img", int(id));
        if (!pgmio_te_img_write(get_region_mask(r), get_region_mask_bytes(r), nullptr, 0, device, name)) return false;
    }
    for (const SENSITIVE_REGION& region : m_regions) {
        std::snprintf(name, sizeof(name), "asd_sensistivity_map.%d.img", int(get_region_id(region.design_region)));
        if (!pgmio_te_img_write(region.bitmap.data(), region.bitmap.size(), nullptr, 0, device, name)) return false;
    }
    return true;
}

// Picks random CRAM bits that belong to exactly one region, up to the configured number for each
// region. It needs the dimensions and the design masks only.
void PGMIO_SENSITIVITY_MAP_DATA::write_check_points(bool horizontal) const
{
    const std::string value = cfg_get_value("pgmio_asd_generate_test_data");
    if (value.empty()) return;
    std::ofstream out(FIO_PATH("asd_check_points.txt").fullpath(), std::ios::out | std::ios::trunc);
    if (!out) return;
    // The file has been opened and emptied by now, so a count of 0 or less leaves an empty file
    // behind.
    const int wanted = gen_atoi(value);
    const uint64_t bits = uint64_t(m_rows) * m_cols;
    if (wanted <= 0 || bits == 0) return;
    for (uint32_t r = 0; r < get_num_regions(); ++r) {
        int written = 0;
        int refused = 0;
        // Bounded: a draw past the mask's last set bit counts as refused.
        while (written < wanted && refused < 100) {
            // Mended: a draw is 0 to 32767; the generator's full range put every draw past the CRAM.
            const uint64_t x = (bits + 1) * uint64_t(std::rand() % 32768) / 32768;
            // The draw is only a starting point, from which the scan moves up to the next set bit
            // of this region. With 1000 bits a draw of 16384 starts at 1001 * 16384 / 32768 = 500.
            uint64_t bit = x;
            while (bit < bits && !region_bit(r, bit)) ++bit;
            if (bit >= bits) {
                ++refused;
                continue;
            }
            uint32_t holders = 0;
            for (uint32_t k = 0; k < get_num_regions(); ++k)
                if (region_bit(k, bit)) ++holders;
            // A bit shared by several regions cannot stand for a single region id. The limit of
            // 100 refusals ends the search when a mask is empty or wholly shared.
            if (holders > 1) {
                ++refused;
                continue;
            }
            const uint64_t row = bit / m_cols;
            const uint64_t col = bit % m_cols;
            // The frame address is written first in both layouts: the row for horizontal frames,
            // the column otherwise.
            out << "(" << (horizontal ? row : col) << "," << (horizontal ? col : row) << ") " << get_region_id(r)
                << "\n";
            ++written;
        }
    }
}

// ---------------------------------------------------------------------------
// Record-described devices.
// ---------------------------------------------------------------------------
PGMIO_SENSITIVITY_MAP_DATA_PCF::PGMIO_SENSITIVITY_MAP_DATA_PCF(const std::vector<uint8_t>& bytes)
    : m_asd(std::make_unique<PGMIO_ASD_DATA>(PGMIO_MASK_BYTES(bytes.begin(), bytes.end())))
{}

// Takes ownership of data; null is replaced by empty ASD data, so the accessors can dereference
// m_asd without a test.
PGMIO_SENSITIVITY_MAP_DATA_PCF::PGMIO_SENSITIVITY_MAP_DATA_PCF(PGMIO_ASD_DATA* data)
    : m_asd(data != nullptr ? data : new PGMIO_ASD_DATA())
{}

PGMIO_SENSITIVITY_MAP_DATA_PCF::~PGMIO_SENSITIVITY_MAP_DATA_PCF() = default;

std::vector<uint8_t> PGMIO_SENSITIVITY_MAP_DATA_PCF::copy_region_mask(uint32_t i) const
{
    const uint8_t* mask = get_region_mask(i);
    return mask != nullptr ? std::vector<uint8_t>(mask, mask + get_region_mask_bytes(i)) : std::vector<uint8_t>();
}

// a is the row, which is the data position, and b the column, which is the frame address: with 100
// columns, a = 2 and b = 5 read bit 205.
uint32_t PGMIO_SENSITIVITY_MAP_DATA_PCF::get_bit_tag(uint32_t a, uint32_t b) const
{
    check_regions();
    return m_tags[combination_at(uint64_t(a) * m_cols + b)];
}

void PGMIO_SENSITIVITY_MAP_DATA_PCF::set_dimensions(uint32_t rows, uint32_t cols, bool)
{
    m_rows = rows;
    m_cols = cols;
}

bool PGMIO_SENSITIVITY_MAP_DATA_PCF::rect_has_region_bit(uint32_t i, const PGMIO_SENSITIVITY_RECT& rect) const
{
    check_regions();
    const uint32_t r = m_regions.at(i).design_region;
    return each_bit(rect, [&](uint32_t row, uint32_t col) { return region_bit(r, uint64_t(row) * m_cols + col); });
}

void PGMIO_SENSITIVITY_MAP_DATA_PCF::mark_rect(uint32_t i, const PGMIO_SENSITIVITY_RECT& rect,
                                               const std::vector<uint32_t>& frames, bool record)
{
    check_regions();
    each_bit(rect, [&](uint32_t row, uint32_t col) {
        // A column without an ASD frame stays unmarked and out of the count. The order of the
        // tests matters: mark_bit has to run whatever record says, and a frame is noted as used
        // only for a bit newly set in this region.
        if (frames.at(col) != NONE && mark_bit(i, uint64_t(row) * m_cols + col) && record) set_frame_used(col);
        return false;
    });
}

uint32_t PGMIO_SENSITIVITY_MAP_DATA_PCF::get_num_regions() const
{
    return uint32_t(m_asd->size());
}

// Gives null for a missing mask and for an empty one alike. The pointer refers to storage inside
// m_asd, so the caller must not free it.
const uint8_t* PGMIO_SENSITIVITY_MAP_DATA_PCF::get_region_mask(uint32_t i) const
{
    const PGMIO_ASD_MASK* mask = (*m_asd)[i];
    const PGMIO_MASK_BYTES* bytes = mask != nullptr ? mask->get_mask_buffer_ptr() : nullptr;
    return bytes != nullptr && !bytes->empty() ? bytes->data() : nullptr;
}

std::size_t PGMIO_SENSITIVITY_MAP_DATA_PCF::get_region_mask_bytes(uint32_t i) const
{
    const PGMIO_ASD_MASK* mask = (*m_asd)[i];
    const PGMIO_MASK_BYTES* bytes = mask != nullptr ? mask->get_mask_buffer_ptr() : nullptr;
    return bytes != nullptr ? bytes->size() : 0;
}

// A missing mask reports id 0, which makes init_regions pass over the region.
int32_t PGMIO_SENSITIVITY_MAP_DATA_PCF::get_region_id(uint32_t i) const
{
    const PGMIO_ASD_MASK* mask = (*m_asd)[i];
    return mask != nullptr ? mask->get_region_id() : 0;
}

// ---------------------------------------------------------------------------
// Control-file-described devices: frames are rows of the CRAM bitmap.
// ---------------------------------------------------------------------------
PGMIO_SENSITIVITY_MAP_DATA_NPCF* pgmio_sensitivity_map_data_npcf_create(PGMIO_IPOF2_SENSITIVITY_DATA* data)
{
    return new PGMIO_SENSITIVITY_MAP_DATA_NPCF(data);
}

// Queries and marking below take the row as the frame address, so a layout with vertical frames is
// stopped here.
void PGMIO_SENSITIVITY_MAP_DATA_NPCF::check_horizontal() const
{
    PGMIO_CHECK(SOURCE_SENSITIVITY_DATA, m_horizontal,
                "PGMIO_SENSITIVITY_MAP_DATA_NPCF supports only devices with horizontal Address Register for now");
}

std::vector<uint8_t> PGMIO_SENSITIVITY_MAP_DATA_NPCF::copy_region_mask(uint32_t) const
{
    pgmio_internal_error("Should not reach here", SOURCE_SENSITIVITY_DATA, __LINE__);
}

// The arguments again mean data position and frame address, but the frame is a row here, hence the
// exchanged formula: a = 5 and b = 2 with 100 columns read bit 205.
uint32_t PGMIO_SENSITIVITY_MAP_DATA_NPCF::get_bit_tag(uint32_t a, uint32_t b) const
{
    check_regions();
    check_horizontal();
    return m_tags[combination_at(uint64_t(b) * m_cols + a)];
}

// Compares the shape of mask 0 with the scheme before accepting the dimensions: its address count
// must equal the number of frames' addresses and its data count the bits along a frame. Mask 0
// must therefore exist.
void PGMIO_SENSITIVITY_MAP_DATA_NPCF::set_dimensions(uint32_t rows, uint32_t cols, bool horizontal)
{
    const PGMIO_IPOF2_BITSREF& bitsdesc = m_data->get_mask_ref(0, 2);
    const bool badd_row = horizontal;
    PGMIO_CHECK(SOURCE_SENSITIVITY_DATA, bitsdesc.get_n_add_bits() == (badd_row ? rows : cols),
                "bitsdesc.get_num_add_bits() == (badd_row ? rows : cols)");
    PGMIO_CHECK(SOURCE_SENSITIVITY_DATA, bitsdesc.get_n_data_bits() == (badd_row ? cols : rows),
                "bitsdesc.get_num_data_bits() == (badd_row ? cols : rows)");
    m_rows = rows;
    m_cols = cols;
    m_horizontal = horizontal;
}

bool PGMIO_SENSITIVITY_MAP_DATA_NPCF::rect_has_region_bit(uint32_t i, const PGMIO_SENSITIVITY_RECT& rect) const
{
    check_regions();
    check_horizontal();
    const uint32_t r = m_regions.at(i).design_region;
    return each_bit(rect, [&](uint32_t row, uint32_t col) { return region_bit(r, uint64_t(row) * m_cols + col); });
}

void PGMIO_SENSITIVITY_MAP_DATA_NPCF::mark_rect(uint32_t i, const PGMIO_SENSITIVITY_RECT& rect,
                                                const std::vector<uint32_t>& frames, bool record)
{
    check_regions();
    check_horizontal();
    each_bit(rect, [&](uint32_t row, uint32_t col) {
        // Same rule as for record devices with the axes exchanged: frames is indexed by row.
        if (frames.at(row) != NONE && mark_bit(i, uint64_t(row) * m_cols + col) && record) set_frame_used(row);
        return false;
    });
}

uint32_t PGMIO_SENSITIVITY_MAP_DATA_NPCF::get_num_regions() const
{
    return m_data->get_num_masks();
}

const uint8_t* PGMIO_SENSITIVITY_MAP_DATA_NPCF::get_region_mask(uint32_t i) const
{
    return m_data->get_mask_ref(i, 2).get_data();
}

std::size_t PGMIO_SENSITIVITY_MAP_DATA_NPCF::get_region_mask_bytes(uint32_t i) const
{
    return m_data->get_mask_ref(i, 2).get_n_bytes();
}

int32_t PGMIO_SENSITIVITY_MAP_DATA_NPCF::get_region_id(uint32_t i) const
{
    return int32_t(m_data->get_mask_value(i));
}
