// Sensitivity definitions: rectangles, blocks and schemes, their persistence
// bindings, loading a device's definition from the device database, and the
// build mode that fills a definition from a device's frame geometry.
#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "core_general.h"
#include "core_settings.h"
#include "devdb_devices.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_sensitivity_internal.h"
#include "pgmio_support.h"
#include "prog_ctrlfile.h"

namespace {

// Describes which CRAM bits of a device matter and how they map onto ASD frames. A scheme holds
// rectangles in CRAM coordinates and named block definitions that blocks place at their own
// positions; a definition owns one scheme and adds tables from frame addresses and data bits to
// frames, offset maps and data blocks. The tables come either from the device archive, where
// validate must accept them, or from build mode, which numbers frames, places data bits and then
// makes the offset maps, the last step building on the earlier ones. Translated rectangles and the
// skip map are caches made on demand and not persisted.
const char* const SOURCE_SENSITIVITY_MAP = PGMIO_SENSITIVITY_MAP_SOURCE;
constexpr int FAMILY_TRAIT_ASD = 45;
// Largest CRAM a definition may describe (bits): keeps every bitmap and
// every length of the ASD data inside 32 bits.
constexpr uint64_t MAX_CRAM_BITS = uint64_t(1) << 31;

// The range test comes before the cast, so a number outside 1 to 73 does not reach the family
// manager and counts as having no ASD.
bool family_has_asd(int family)
{
    return family >= 1 && family <= 73 && DEV_FAMILY_MANAGER::test_trait_of(DEV_FAMILY_ENUM(family), FAMILY_TRAIT_ASD);
}

// Rounds a bit count up to whole 32-bit words: 33 becomes 64, while 0 and 64 stay as they are.
uint32_t r32(uint32_t x)
{
    return (x + 31) / 32 * 32;
}

// End row and end column are inclusive and must lie below the dimensions. The sign and order tests
// come first, so the casts to unsigned act only on values of 0 or more.
bool rect_inside(const PGMIO_SENSITIVITY_RECT& r, uint32_t rows, uint32_t cols)
{
    return r.m_start_row >= 0 && r.m_start_col >= 0 && r.m_start_row <= r.m_end_row && r.m_start_col <= r.m_end_col &&
           uint32_t(r.m_end_row) < rows && uint32_t(r.m_end_col) < cols;
}

}  // namespace

// Hands the segment the member, its name as text and the line of use. It works only where a
// variable called seg is in scope.
#define SEU_FIELD(member) seg.field(#member, member, __LINE__)
// Defines the static s_thunk of a class. The optional last argument lets the two derived
// definition classes pass the thunk of their base; __VA_OPT__ drops the comma for the others.
#define SEU_THUNK(CLASS, ID, ...)          \
    PDB_STATIC_THUNK_INFO CLASS::s_thunk = \
        PDB_STATIC_THUNK_INFO::make<CLASS>(ID, #CLASS, "PGMIO" __VA_OPT__(, ) __VA_ARGS__)

SEU_THUNK(PGMIO_SENSITIVITY_RECT, 0x05F8D6BEu);
SEU_THUNK(PGMIO_SENSITIVITY_BLOCK, 0xE329AB62u);
SEU_THUNK(PGMIO_SENSITIVITY_BLOCK_DEFINITION, 0x88A2BAEBu);
SEU_THUNK(PGMIO_SENSITIVITY_SCHEME, 0x5064BE8Bu);
SEU_THUNK(PGMIO_SENSITIVITY_DEFINITION, 0x90F45BBDu);
// Both kinds carry the same class id; the loading class picks the kind.
SEU_THUNK(PGMIO_SENSITIVITY_DEFINITION_PCF, 0x48F6ED53u, &PGMIO_SENSITIVITY_DEFINITION::s_thunk);
SEU_THUNK(PGMIO_SENSITIVITY_DEFINITION_NPCF, 0x48F6ED53u, &PGMIO_SENSITIVITY_DEFINITION::s_thunk);

// ---------------------------------------------------------------------------
// Rectangles, blocks, block definitions.
// ---------------------------------------------------------------------------
PGMIO_SENSITIVITY_RECT::PGMIO_SENSITIVITY_RECT(const PGMIO_SENSITIVITY_RECT& rect, const PGMIO_SENSITIVITY_BLOCK& block)
    : m_start_row(rect.m_start_row + int32_t(block.m_start_row)),
      m_start_col(rect.m_start_col + int32_t(block.m_start_col)),
      m_end_row(rect.m_end_row + int32_t(block.m_start_row)),
      m_end_col(rect.m_end_col + int32_t(block.m_start_col))
{}

// m_links takes no part, so two rectangles in the same place are equal whatever they link to.
// add_rect and the list comparison in create_offset_maps work on this basis.
bool PGMIO_SENSITIVITY_RECT::operator==(const PGMIO_SENSITIVITY_RECT& o) const
{
    return m_start_row == o.m_start_row && m_start_col == o.m_start_col && m_end_row == o.m_end_row &&
           m_end_col == o.m_end_col;
}

// Columns are ignored, so the stable sort in create_offset_maps leaves rectangles with the same
// rows in list order and their numbering stays repeatable.
bool PGMIO_SENSITIVITY_RECT::sort_by_row(const PGMIO_SENSITIVITY_RECT& o) const
{
    return m_start_row < o.m_start_row || (m_start_row == o.m_start_row && m_end_row < o.m_end_row);
}

bool PGMIO_SENSITIVITY_RECT::sort_by_col(const PGMIO_SENSITIVITY_RECT& o) const
{
    return m_start_col < o.m_start_col || (m_start_col == o.m_start_col && m_end_col < o.m_end_col);
}

bool PGMIO_SENSITIVITY_RECT::overlap(const PGMIO_SENSITIVITY_RECT& o) const
{
    if (*this == o) return false;
    auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    const bool rows = within(m_start_row, o.m_start_row, o.m_end_row) || within(m_end_row, o.m_start_row, o.m_end_row);
    const bool cols = within(m_start_col, o.m_start_col, o.m_end_col) || within(m_end_col, o.m_start_col, o.m_end_col);
    return rows && cols;
}

PDB_SEGMENT& PGMIO_SENSITIVITY_RECT::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    SEU_FIELD(m_start_row);
    SEU_FIELD(m_start_col);
    SEU_FIELD(m_end_row);
    SEU_FIELD(m_end_col);
    SEU_FIELD(m_links);
    return seg;
}

bool PGMIO_SENSITIVITY_BLOCK::operator<(const PGMIO_SENSITIVITY_BLOCK& o) const
{
    return m_start_row < o.m_start_row || m_end_row < o.m_end_row || m_start_col < o.m_start_col ||
           m_end_col < o.m_end_col;
}

PDB_SEGMENT& PGMIO_SENSITIVITY_BLOCK::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    SEU_FIELD(m_start_row);
    SEU_FIELD(m_start_col);
    SEU_FIELD(m_end_row);
    SEU_FIELD(m_end_col);
    SEU_FIELD(m_name);
    return seg;
}

// Returns the index of an equal rectangle if there is one and appends otherwise; entries of
// m_links are such indexes. For a duplicate the stored rectangle keeps its own links and those of
// the new one are not merged in.
uint32_t PGMIO_SENSITIVITY_BLOCK_DEFINITION::add_rect(const PGMIO_SENSITIVITY_RECT& rect)
{
    for (std::size_t i = 0; i < m_rects.size(); ++i)
        if (m_rects[i] == rect) return uint32_t(i);
    m_rects.push_back(rect);
    return uint32_t(m_rects.size() - 1);
}

PDB_SEGMENT& PGMIO_SENSITIVITY_BLOCK_DEFINITION::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    SEU_FIELD(m_size_row);
    SEU_FIELD(m_size_col);
    SEU_FIELD(m_name);
    SEU_FIELD(m_rects);
    return seg;
}

// ---------------------------------------------------------------------------
// Schemes.
// ---------------------------------------------------------------------------
PGMIO_SENSITIVITY_SCHEME::PGMIO_SENSITIVITY_SCHEME(const PGMIO_SENSITIVITY_SCHEME& o)
    : m_rows(o.m_rows),
      m_cols(o.m_cols),
      m_never_rects(o.m_never_rects),
      m_always_rects(o.m_always_rects),
      m_skip_columns(o.m_skip_columns),
      m_block_definitions(o.m_block_definitions),
      m_blocks(o.m_blocks)
{}

PGMIO_SENSITIVITY_SCHEME& PGMIO_SENSITIVITY_SCHEME::operator=(const PGMIO_SENSITIVITY_SCHEME& o)
{
    if (this != &o) {
        m_rows = o.m_rows;
        m_cols = o.m_cols;
        m_never_rects = o.m_never_rects;
        m_always_rects = o.m_always_rects;
        m_skip_columns = o.m_skip_columns;
        m_block_definitions = o.m_block_definitions;
        m_blocks = o.m_blocks;
        // The caches describe the old contents and are dropped together. A filled cache would make
        // the create functions return early with stale data, and the count must restart at 0
        // because it is only ever incremented while the map is built.
        m_translated_rects.clear();
        m_skip_columns_map.clear();
        m_skip_columns_count = 0;
    }
    return *this;
}

PGMIO_SENSITIVITY_SCHEME::~PGMIO_SENSITIVITY_SCHEME() = default;

std::size_t PGMIO_SENSITIVITY_SCHEME::get_bitmap_bytes() const
{
    return std::size_t((uint64_t(m_rows) * m_cols + 7) / 8);
}

// With 10 columns, row 2 and column 3 are bit 23, which is bit 7 of byte 2. There is no range
// test: the caller must keep the position inside the CRAM and supply a buffer of get_bitmap_bytes.
void PGMIO_SENSITIVITY_SCHEME::set_bit(uint8_t* buffer, uint32_t row, uint32_t col) const
{
    const uint64_t bit = uint64_t(col) + uint64_t(row) * m_cols;
    buffer[bit / 8] = uint8_t(buffer[bit / 8] | (1u << (bit % 8)));
}

void PGMIO_SENSITIVITY_SCHEME::set_coverage_rect(uint8_t* buffer, const PGMIO_SENSITIVITY_RECT& rect) const
{
    for (int32_t r = rect.m_start_row; r <= rect.m_end_row; ++r)
        for (int32_t c = rect.m_start_col; c <= rect.m_end_col; ++c) set_bit(buffer, uint32_t(r), uint32_t(c));
}

// Builds the map once and returns the stored count afterwards, so later changes to m_skip_columns
// have no effect until the cache is cleared. The rectangles should not share a column, since the
// count grows per rectangle while the map marks a column once. Columns 3 to 5 add 3.
uint32_t PGMIO_SENSITIVITY_SCHEME::create_skip_columns_map()
{
    if (!m_skip_columns_map.empty()) return m_skip_columns_count;
    m_skip_columns_map.assign(m_cols, false);
    for (const PGMIO_SENSITIVITY_RECT& rect : m_skip_columns) {
        // Tested before marking because the map is indexed without a range test.
        PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, rect.m_start_col >= 0 && rect.m_end_col < int32_t(m_cols),
                    "skip column < m_cols");
        for (int32_t c = rect.m_start_col; c <= rect.m_end_col; ++c) {
            m_skip_columns_map[std::size_t(c)] = true;
            ++m_skip_columns_count;
        }
    }
    return m_skip_columns_count;
}

// The first definition with the name wins, and an unknown name gives null. The pointer refers into
// m_block_definitions and holds only until that vector changes.
const PGMIO_SENSITIVITY_BLOCK_DEFINITION* PGMIO_SENSITIVITY_SCHEME::get_block_definition(const std::string& name) const
{
    for (const PGMIO_SENSITIVITY_BLOCK_DEFINITION& def : m_block_definitions)
        if (def.m_name == name) return &def;
    return nullptr;
}

// Turns the block-relative rectangles into CRAM positions, once per block that uses them. A list
// that is already filled is taken as complete, so blocks changed afterwards are not seen until the
// cache is cleared.
void PGMIO_SENSITIVITY_SCHEME::create_translated_rects()
{
    if (!m_translated_rects.empty()) return;
    for (const PGMIO_SENSITIVITY_BLOCK& block : m_blocks) {
        const PGMIO_SENSITIVITY_BLOCK_DEFINITION* def = get_block_definition(block.m_name);
        // A block naming no definition would place nothing: refused.
        PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, def != nullptr, "block_definition != NULL");
        for (const PGMIO_SENSITIVITY_RECT& rect : def->m_rects) {
            PGMIO_SENSITIVITY_RECT moved(rect, block);
            // The end is inclusive, so it has to stay below the row count: a rectangle of rows 0
            // to 9 in a block at row 95 ends at 104 and is refused in a CRAM of 100 rows.
            PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, moved.get_end_row() < (int)m_rows,
                        "translated_rect->get_end_row() < (int)m_rows");
            PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, moved.get_end_col() < (int)m_cols,
                        "translated_rect->get_end_col() < (int)m_cols");
            m_translated_rects.push_back(moved);
        }
    }
}

namespace {

// Appends each rectangle to the lists of the columns (rows) it covers.
void add_to_lists(PGMIO_SENSITIVITY_SCHEME::RECT_LISTS& lists, const std::vector<PGMIO_SENSITIVITY_RECT>& rects,
                  bool by_column)
{
    for (const PGMIO_SENSITIVITY_RECT& rect : rects) {
        const int32_t first = by_column ? rect.m_start_col : rect.m_start_row;
        const int32_t last = by_column ? rect.m_end_col : rect.m_end_row;
        // A rectangle reaching beyond the CRAM has no frame to go to.
        PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, first >= 0 && last < int32_t(lists.size()), "rect inside the CRAM");
        // Only pointers are stored: a rectangle over columns 5 to 7 appears in three lists and is
        // not copied. The vector behind rects must not change while the lists are in use.
        for (int32_t i = first; i <= last; ++i) lists[std::size_t(i)].push_back(&rect);
    }
}

}  // namespace

// The translated rectangles must be complete before pointers to them are stored, since a later
// push_back could move them. The always-sensitive ones go in first, which puts them ahead when the
// later stable sort meets equal keys.
void PGMIO_SENSITIVITY_SCHEME::build_column_rects_list(RECT_LISTS& lists)
{
    create_translated_rects();
    lists.assign(m_cols, {});
    add_to_lists(lists, m_always_rects, true);
    add_to_lists(lists, m_translated_rects, true);
}

// Counterpart for devices whose frames are rows: one list per row, with the same rules on order
// and pointer lifetime.
void PGMIO_SENSITIVITY_SCHEME::build_row_rects_list(RECT_LISTS& lists)
{
    create_translated_rects();
    lists.assign(m_rows, {});
    add_to_lists(lists, m_always_rects, false);
    add_to_lists(lists, m_translated_rects, false);
}

// Merges always, never and translated rectangles into one picture, so a clear bit in the image is
// one that no rectangle describes. Skip columns are range-checked by the first call but not drawn.
// The device must not be null, as its programming data name becomes part of the file name.
bool PGMIO_SENSITIVITY_SCHEME::create_coverage_data(const DIZ_IVOICE* device)
{
    create_skip_columns_map();
    create_translated_rects();
    std::vector<uint8_t> bitmap(get_bitmap_bytes(), 0);
    for (const auto* list : {&m_always_rects, &m_never_rects, &m_translated_rects})
        for (const PGMIO_SENSITIVITY_RECT& rect : *list) set_coverage_rect(bitmap.data(), rect);
    return pgmio_te_img_write(bitmap.data(), bitmap.size(), nullptr, 0, device,
                              "asd_coverage_" + device->get_pcf() + ".img");
}

PDB_SEGMENT& PGMIO_SENSITIVITY_SCHEME::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    SEU_FIELD(m_rows);
    SEU_FIELD(m_cols);
    SEU_FIELD(m_never_rects);
    SEU_FIELD(m_always_rects);
    SEU_FIELD(m_skip_columns);
    SEU_FIELD(m_block_definitions);
    SEU_FIELD(m_blocks);
    return seg;
}

// ---------------------------------------------------------------------------
// Definitions.
// ---------------------------------------------------------------------------
PGMIO_SENSITIVITY_DEFINITION::PGMIO_SENSITIVITY_DEFINITION(PGMIO_SENSITIVITY_SCHEME* scheme)
    : m_sensitivity_scheme(scheme)
{
    // The definition owns the scheme from here on and deletes it in its destructor, so the pointer
    // must come from new and must not be deleted elsewhere.
    PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, scheme != nullptr, "sensitivity_scheme != NULL");
}

PGMIO_SENSITIVITY_DEFINITION::~PGMIO_SENSITIVITY_DEFINITION()
{
    delete m_sensitivity_scheme;
}

// Common to both kinds: a derived serialize opens its own object scope and then calls this, which
// nests the scope of the base class inside it. A field added here therefore reaches both kinds.
void PGMIO_SENSITIVITY_DEFINITION::visit(PDB_SEGMENT& seg)
{
    PDB_OBJECT_SCOPE object(seg, &PGMIO_SENSITIVITY_DEFINITION::s_thunk);
    seg.owned("m_sensitivity_scheme", m_sensitivity_scheme, __LINE__);
    SEU_FIELD(m_horisontal_frames);
    SEU_FIELD(m_frames);
    SEU_FIELD(m_frame_bits);
    SEU_FIELD(m_bdata_to_boffset);
    SEU_FIELD(m_badd_to_asd_frame);
    SEU_FIELD(m_badd_to_offset_map);
    SEU_FIELD(m_badd_to_data_offset);
    SEU_FIELD(m_offset_map);
    SEU_FIELD(m_offset_map_entries);
    SEU_FIELD(m_sensitivity_data_bytes);
    SEU_FIELD(m_sensitivity_data_bits);
    SEU_FIELD(m_total_asd_data_size);
    SEU_FIELD(m_header_bits);
    SEU_FIELD(m_frame_info_bits);
    SEU_FIELD(m_offset_map_bits);
    SEU_FIELD(m_num_skip_frames);
}

void PGMIO_SENSITIVITY_DEFINITION::serialize(PDB_SEGMENT& seg)
{
    visit(seg);
}

void PGMIO_SENSITIVITY_DEFINITION_PCF::serialize(PDB_SEGMENT& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    seg.name("PGMIO_SENSITIVITY_DEFINITION", __LINE__);
    visit(seg);
}

void PGMIO_SENSITIVITY_DEFINITION_NPCF::serialize(PDB_SEGMENT& seg)
{
    PDB_OBJECT_SCOPE object(seg, &s_thunk);
    seg.name("PGMIO_SENSITIVITY_DEFINITION", __LINE__);
    visit(seg);
}

// A frame address picks a row when frames are horizontal and a column otherwise. get_bdata_width
// returns the other dimension, so the two multiply to the CRAM size.
uint32_t PGMIO_SENSITIVITY_DEFINITION::get_badd_width() const
{
    return m_horisontal_frames ? m_sensitivity_scheme->m_rows : m_sensitivity_scheme->m_cols;
}

uint32_t PGMIO_SENSITIVITY_DEFINITION::get_bdata_width() const
{
    return m_horisontal_frames ? m_sensitivity_scheme->m_cols : m_sensitivity_scheme->m_rows;
}

// Follows the backward numbering that create_asd_frames_reorder uses for 8-bit control blocks,
// where skipped columns keep their place: with 100 columns, address 3 gives frame 96. Without
// skipped frames the answer is NONE. badd must be below the column count.
uint32_t PGMIO_SENSITIVITY_DEFINITION::get_frame_for_skipped_badd(uint32_t badd) const
{
    return m_num_skip_frames != 0 ? m_sensitivity_scheme->m_cols - badd - 1 : NONE;
}

// Lets later code index the tables without testing each value. The order matters: geometry first,
// then table sizes, then table contents, because the later loops index with what the earlier tests
// have bounded. The first failure sets reason and ends the check; on success reason is left
// untouched.
bool PGMIO_SENSITIVITY_DEFINITION::validate(std::string& reason) const
{
    auto fail = [&](const std::string& text) {
        reason = text;
        return false;
    };
    const PGMIO_SENSITIVITY_SCHEME* s = m_sensitivity_scheme;
    if (s == nullptr) return fail("no scheme");
    if (s->m_rows == 0 || s->m_cols == 0 || uint64_t(s->m_rows) * s->m_cols > MAX_CRAM_BITS)
        return fail("CRAM size out of range");
    for (const auto* list : {&s->m_never_rects, &s->m_always_rects})
        for (const PGMIO_SENSITIVITY_RECT& r : *list)
            if (!rect_inside(r, s->m_rows, s->m_cols)) return fail("rectangle beyond the CRAM");
    // Only the columns are tested, because create_skip_columns_map does not look at the rows.
    for (const PGMIO_SENSITIVITY_RECT& r : s->m_skip_columns)
        if (r.m_start_col < 0 || r.m_start_col > r.m_end_col || uint32_t(r.m_end_col) >= s->m_cols)
            return fail("skip columns beyond the CRAM");
    // A link is an index into the rectangles of its own block definition, and expand_set_array
    // follows it without a test of its own.
    for (const PGMIO_SENSITIVITY_BLOCK_DEFINITION& def : s->m_block_definitions)
        for (const PGMIO_SENSITIVITY_RECT& r : def.m_rects)
            for (uint32_t link : r.m_links)
                if (link >= def.m_rects.size()) return fail("link beyond the block definition");
    for (const PGMIO_SENSITIVITY_BLOCK& block : s->m_blocks) {
        const PGMIO_SENSITIVITY_BLOCK_DEFINITION* def = s->get_block_definition(block.m_name);
        if (def == nullptr) return fail("block without definition");
        if (block.m_start_row >= s->m_rows || block.m_start_col >= s->m_cols) return fail("block beyond the CRAM");
        // The unmoved start is tested too, because the shift can hide a negative one: row -2 in a
        // block at row 10 lands on row 8.
        for (const PGMIO_SENSITIVITY_RECT& r : def->m_rects)
            if (!rect_inside(PGMIO_SENSITIVITY_RECT(r, block), s->m_rows, s->m_cols) || r.m_start_row < 0 ||
                r.m_start_col < 0)
                return fail("block rectangle beyond the CRAM");
    }
    const uint32_t badd = get_badd_width();
    const uint32_t bdata = get_bdata_width();
    if (m_frames == 0 || m_frame_bits == 0 || m_frames > badd) return fail("frame count");
    // The first table is indexed by data bit and the other three by frame address, so each needs
    // exactly one entry per index.
    if (m_bdata_to_boffset.size() != bdata || m_badd_to_asd_frame.size() != badd ||
        m_badd_to_offset_map.size() != badd || m_badd_to_data_offset.size() != badd)
        return fail("table sizes");
    // NONE is allowed for a data bit that has no place in the frame. Any other value is used as an
    // index into an offset map, which has m_frame_bits entries.
    for (uint32_t v : m_bdata_to_boffset)
        if (v != NONE && v >= m_frame_bits) return fail("frame bit position");
    if (m_offset_map.empty() || m_offset_map.size() != m_offset_map_entries.size() || m_offset_map.size() > 0xFFFE)
        return fail("offset maps");
    for (std::size_t m = 0; m < m_offset_map.size(); ++m) {
        // The entry count includes entry 0, which marks frame bits outside the numbered
        // rectangles; so a map with the values 0 to 3 needs a count of at least 4, and a count of
        // 0 is refused.
        if (m_offset_map[m].size() != m_frame_bits || m_offset_map_entries[m] == 0 ||
            m_offset_map_entries[m] > m_frame_bits + 1)
            return fail("offset map size");
        for (uint32_t v : m_offset_map[m])
            if (v >= m_offset_map_entries[m]) return fail("offset map entry");
    }
    // Skipped frames occur only with the backward numbering of columns, where they stay in the
    // frame count; hence there must be at least as many frames as columns.
    if (m_num_skip_frames != 0 && (m_horisontal_frames || m_frames < s->m_cols)) return fail("skipped frames");
    // The data blocks in frame order, as the writers walk them.
    uint64_t data_bytes = 0;
    int32_t blocks_seen = 0;
    for (uint32_t f = 0; f < badd; ++f) {
        if (m_badd_to_asd_frame[f] == NONE) continue;
        if (m_badd_to_asd_frame[f] >= m_frames) return fail("ASD frame number");
        const int32_t k = m_badd_to_data_offset[f];
        const int32_t m = m_badd_to_offset_map[f];
        // A block number may repeat an earlier one or be the next new one, so new blocks appear
        // without gaps: 0, 1, 0, 2 passes, while 0, 2 is refused.
        if (k < 0 || k > blocks_seen || m < 0 || uint32_t(m) >= m_offset_map.size()) return fail("frame tables");
        if (k == blocks_seen) {
            ++blocks_seen;
            // A block counts once, at its first appearance, with one bit per map entry rounded up
            // to bytes: 9 entries take (9 + 7) / 8 = 2 bytes.
            data_bytes += (m_offset_map_entries[uint32_t(m)] + 7) / 8;
        }
    }
    // The stored size must equal the one recomputed here. create_offset_maps adds up block sizes
    // by the same rule, so a change to one has to be made in the other.
    if (data_bytes == 0 || data_bytes != m_sensitivity_data_bytes) return fail("sensitivity data size");
    // A generous estimate in bytes, with the sensitivity data taken at the widest tag size of 8
    // bits. With 1000 frames, 10 maps of 500 bits and 2000 data bytes it is 32 + 8000 + 10000 +
    // 16000 + 512 = 34544.
    const uint64_t total = 32 + 8 * uint64_t(m_frames) + uint64_t(m_offset_map.size()) * 2 * m_frame_bits +
                           8 * uint64_t(m_sensitivity_data_bytes) + 2 * 256;
    if (total > (uint64_t(1) << 31)) return fail("ASD data size");
    return true;
}

bool pgmio_sensitivity_usable(const PGMIO_SENSITIVITY_DEFINITION& def, bool record_device, std::string& reason)
{
    if (!def.validate(reason)) return false;
    // Record devices have column frames and number offset maps in one byte.
    if (record_device && (def.m_horisontal_frames || def.m_offset_map.size() >= 0xFF)) {
        reason = "not a record-device definition";
        return false;
    }
    return true;
}

namespace {

// Reads the ".seu" segment of the device's archive as a definition of the
// loading class; null when the device has none or it cannot be used.
template <class T>
PGMIO_SENSITIVITY_DEFINITION* load_as(const DIZ_IVOICE* device, const char* root_type)
{
    // Mended: a device that the list does not know (or without programming
    // data name) has no definition, instead of a null device being read.
    if (device == nullptr || device->get_pcf().empty()) return nullptr;
    const std::string path = gen_get_device_db_fullpath() + "/programmer/" + device->get_pcf();
    PDB_ARCHIVE archive;
    T* def = nullptr;
    try {
        // root_type has to name the same class as T, since the object read is stored through a
        // pointer to T.
        archive.open(path);
        pdb_read_ptr(archive, ".seu", PDB_DDB_SEG_BASE::extension(), root_type, "ptr", def, "PGMIO");
    } catch (const PDB_EXCEPTION& e) {
        // Mended: a damaged archive is reported on the debug channel and
        // gives no definition, instead of an exception nobody catches.
        if (e.get_errc() != PDB_INVALID_PATH_ERRC)
            pgmio_debug_print(2, "Cannot read the sensitivity definition of %s: %s", device->get_name().c_str(),
                              e.what());
        def = nullptr;
    }
    // Reached with or without an exception, so the archive is closed on both paths before the
    // definition is judged.
    archive.close();
    if (def == nullptr) return nullptr;
    std::string reason;
    // T decides whether the stricter limits for record devices apply on top of validate.
    if (!pgmio_sensitivity_usable(*def, std::is_same_v<T, PGMIO_SENSITIVITY_DEFINITION_PCF>, reason)) {
        pgmio_debug_print(2, "The sensitivity definition of %s is not usable: %s", device->get_name().c_str(),
                          reason.c_str());
        // Only an accepted definition passes to the caller, who then owns it; a refused one has to
        // be deleted here or it would leak.
        delete def;
        return nullptr;
    }
    def->set_device(device);
    return def;
}

}  // namespace

PGMIO_SENSITIVITY_DEFINITION* PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(const DIZ_IVOICE* device)
{
    PGMIO_SENSITIVITY_DEFINITION* def =
        load_as<PGMIO_SENSITIVITY_DEFINITION_PCF>(device, "class PGMIO_SENSITIVITY_DEFINITION_PCF");
    // The coverage image is a debugging aid: its result is dropped, so a failed write does not
    // withhold the definition.
    if (def != nullptr && cfg_is_on("pgmio_asd_coverage_img"))
        (void)def->get_sensitivity_scheme()->create_coverage_data(device);
    return def;
}

PGMIO_SENSITIVITY_DEFINITION* PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition(const DIZ_IVOICE* device)
{
    PGMIO_SENSITIVITY_DEFINITION* def =
        load_as<PGMIO_SENSITIVITY_DEFINITION_NPCF>(device, "class PGMIO_SENSITIVITY_DEFINITION_NPCF");
    if (def != nullptr && cfg_is_on("pgmio_asd_coverage_img"))
        pgmio_debug_print(2, "Dumping sensitivity data is not supported yet for NPCF devices");
    return def;
}

// Data bits run along a frame, so the part of a rectangle inside a frame is its column range for
// horizontal frames and its row range otherwise.
uint32_t PGMIO_SENSITIVITY_DEFINITION_NPCF::get_start_bdata(const PGMIO_SENSITIVITY_RECT& rect) const
{
    return uint32_t(m_horisontal_frames ? rect.m_start_col : rect.m_start_row);
}

uint32_t PGMIO_SENSITIVITY_DEFINITION_NPCF::get_end_bdata(const PGMIO_SENSITIVITY_RECT& rect) const
{
    return uint32_t(m_horisontal_frames ? rect.m_end_col : rect.m_end_row);
}

// ---------------------------------------------------------------------------
// Build mode.
// ---------------------------------------------------------------------------
namespace {

// Takes the constants from the first record only; an empty list throws in at(). A width of 0 is
// refused because create_offset_map_reorder divides by it.
const PGMIO_F2P_CONSTANTS* f2p_of(const std::vector<PGMIO_PCF_FILE_INFO*>& records)
{
    const PGMIO_PCF_FILE_INFO* first = records.at(0);
    PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, first != nullptr, "pcf_file_info != NULL");
    const PGMIO_F2P_CONSTANTS* f2p = first->get_f2p_constants();
    PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, f2p != nullptr, "f2p_constants != NULL");
    PGMIO_CHECK("pgm/h/pgmio_pcf_info_export", f2p->m_cb_data_width != 0, "m_cb_data_width != 0");
    return f2p;
}

}  // namespace

// Numbers the columns as ASD frames in one of two ways. With a width of 8 the numbers run backward
// and skipped columns leave gaps: of 10 columns with 3 and 4 skipped, column 0 gets 9, column 5
// gets 4 and the count is 10. With other widths they run forward without gaps: column 2 gets 2,
// column 5 gets 3, column 9 gets 7 and the count is 8.
uint32_t PGMIO_SENSITIVITY_DEFINITION_PCF::create_asd_frames_reorder(const std::vector<PGMIO_PCF_FILE_INFO*>& records)
{
    const uint32_t width = f2p_of(records)->m_cb_data_width;
    const bool use_8bits_control_block = width == 8;
    const uint32_t cram_cols = m_sensitivity_scheme->m_cols;
    // Has to run before get_skip_columns_map is read below, because the map is filled on demand.
    const uint32_t skipped = m_sensitivity_scheme->create_skip_columns_map();
    const std::vector<bool>& skip = m_sensitivity_scheme->get_skip_columns_map();
    m_badd_to_asd_frame.assign(cram_cols, NONE);
    uint32_t running = 0;
    for (uint32_t i = 0; i < cram_cols; ++i) {
        if (skip[i]) {
            // Counts on from the stored value without a reset, so the build expects a definition
            // that has not been built before.
            if (use_8bits_control_block) ++m_num_skip_frames;
            continue;
        }
        m_badd_to_asd_frame[i] = use_8bits_control_block ? cram_cols - 1 - i : running++;
    }
    const uint32_t asd_frames = use_8bits_control_block ? cram_cols : cram_cols - skipped;
    // Also requires that the last column is not skipped, since a skipped one still holds NONE and
    // fails the comparison.
    PGMIO_CHECK(SOURCE_SENSITIVITY_MAP,
                cram_cols > 0 && m_badd_to_asd_frame[cram_cols - 1] == (use_8bits_control_block ? 0 : asd_frames - 1),
                "m_badd_to_asd_frame[cram_cols-1] == (use_8bits_control_block ? 0 : asd_frames-1)");
    return asd_frames;
}

// Computes for each CRAM row its bit position in the frame. The frame is seen as words of w bits:
// q is the bit within a word and d the word, so the position is w * d + q. Each q takes a run of s
// - pad(q) consecutive rows, which leaves its words below pad(q) unused, and a further group of a
// rows fills the b words from s upward. That group comes last for a width of 8 and first for other
// widths.
void PGMIO_SENSITIVITY_DEFINITION_PCF::create_offset_map_reorder(const std::vector<PGMIO_PCF_FILE_INFO*>& records)
{
    const PGMIO_F2P_CONSTANTS* f2p = f2p_of(records);
    const int64_t w = f2p->m_cb_data_width;
    const int64_t s = f2p->m_parallel_frame_size;
    PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, f2p->m_parallel_padding_bits != nullptr, "m_parallel_padding_bits != NULL");
    auto pad = [&](int64_t j) { return int64_t(f2p->m_parallel_padding_bits[j]); };
    const int64_t a = w == 8 ? 16 : 32;
    // Words needed for a bits, rounded up: 2 for a width of 8 or 16 and 1 for 32. With w = 8 and s
    // = 10 the frame has 8 * (10 + 2) = 96 bits.
    const int64_t b = (a + w - 1) / w;
    m_frame_bits = uint32_t(w * (s + b));
    const uint32_t rows = m_sensitivity_scheme->m_rows;
    m_bdata_to_boffset.assign(rows, NONE);
    // The runs go from bit 0 upward for a width of 8 and from the highest bit downward otherwise.
    // c is the first row after the current run and e, used only for the other widths, the row
    // where it starts.
    int64_t j = w == 8 ? 0 : w - 1;
    int64_t c = w == 8 ? s - pad(0) : a + s - pad(w - 1);
    int64_t e = a;
    for (int64_t k = 0; k < int64_t(rows); ++k) {
        int64_t q = 0;
        int64_t d = 0;
        if (w == 8) {
            // At the end of a run the next bit takes over. After the last one j stays put, so k is
            // no longer below c and the remaining rows go to the branch for the extra words.
            if (k == c && j < w - 1) {
                ++j;
                c += s - pad(j);
            }
            if (k < c) {
                q = j;
                // Within a run the word falls as the row rises. With s = 10 and pad 2, row 0 gives
                // d = 2 + 8 - 0 - 1 = 9, position 72, and row 7 gives d = 2, position 16.
                d = pad(j) + c - k - 1;
            } else {
                // Two consecutive rows share a bit, upper word first. Continuing the example, c is
                // 64 here: row 64 gives q = 0 and d = 11, position 88, and row 65 gives d = 10,
                // position 80.
                q = (k - c) / b;
                d = s + 1 - ((k - c) % b);
            }
        } else if (k < a) {
            // The first 32 rows fill the extra words. With w = 16 and s = 10, b is 2: row 0 goes
            // to 16 * 10 = 160, row 1 to 16 * 11 = 176 and row 2 to 161.
            q = k / b;
            d = s + (k % b);
        } else {
            // e must take the old c before c moves on, as it is the start of the new run. Here the
            // word rises with the row: with w = 16, s = 10 and pad 2, row 32 gives q = 15 and d =
            // 2, position 47, and row 40 starts the next run at position 46.
            if (k == c && j > 0) {
                --j;
                e = c;
                c += s - pad(j);
            }
            q = j;
            d = pad(j) + (k - e);
        }
        const int64_t offset = w * d + q;
        PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, offset >= 0 && offset < int64_t(m_frame_bits), "offset < m_frame_bits");
        m_bdata_to_boffset[std::size_t(k)] = uint32_t(offset);
    }
}

// Gives each ASD frame two numbers. The data block number is shared by frames covered by the same
// rectangles; the offset map number is shared by frames whose bits are laid out alike, even if
// their rectangles differ. A block placed at two column ranges over the same rows can thus reuse a
// map while each place has its own data. Needs m_frame_bits and m_bdata_to_boffset. New maps are
// appended to m_offset_map without clearing it, so it runs once per definition.
void PGMIO_SENSITIVITY_DEFINITION::create_offset_maps(bool record_device)
{
    PGMIO_SENSITIVITY_SCHEME* scheme = m_sensitivity_scheme;
    const bool horizontal = !record_device && m_horisontal_frames;
    const uint32_t n = get_badd_width();
    const uint32_t bdata_width = get_bdata_width();
    PGMIO_SENSITIVITY_SCHEME::RECT_LISTS lists;
    if (horizontal)
        scheme->build_row_rects_list(lists);
    else
        scheme->build_column_rects_list(lists);
    if (record_device) scheme->create_skip_columns_map();
    // Frame addresses without an ASD frame keep -1 in both tables.
    m_badd_to_offset_map.assign(n, -1);
    m_badd_to_data_offset.assign(n, -1);
    m_sensitivity_data_bytes = 0;
    m_offset_map_bits = 0;
    // Points into lists, which is not resized from here on, so the pointers stay valid for the
    // whole loop.
    std::vector<const std::vector<const PGMIO_SENSITIVITY_RECT*>*> distinct;
    auto same_list = [](const std::vector<const PGMIO_SENSITIVITY_RECT*>& x,
                        const std::vector<const PGMIO_SENSITIVITY_RECT*>& y) {
        return x.size() == y.size() &&
               std::equal(x.begin(), x.end(), y.begin(), [](const auto* p, const auto* q) { return *p == *q; });
    };
    for (uint32_t f = 0; f < n; ++f) {
        const bool asd_frame = record_device ? !scheme->get_skip_columns_map()[f] : m_badd_to_asd_frame.at(f) != NONE;
        if (!asd_frame) continue;
        std::vector<const PGMIO_SENSITIVITY_RECT*>& list = lists[f];
        // Sorting comes before the comparison with earlier lists, which goes element by element.
        // It also puts the rectangles in bit order, on which the overlap test below depends.
        std::stable_sort(list.begin(), list.end(), [horizontal](const auto* x, const auto* y) {
            return horizontal ? x->sort_by_col(*y) : x->sort_by_row(*y);
        });
        bool shared_block = false;
        for (std::size_t k = 0; k < distinct.size(); ++k)
            if (same_list(*distinct[k], list)) {
                // The index in distinct is the block number; since frames are visited in address
                // order, new numbers appear as 0, 1, 2 and so on, as validate expects.
                m_badd_to_data_offset[f] = int32_t(k);
                shared_block = true;
                break;
            }
        if (!shared_block) {
            m_badd_to_data_offset[f] = int32_t(distinct.size());
            distinct.push_back(&list);
        }
        std::vector<uint32_t> map(m_frame_bits, 0);
        int64_t p = 0;
        for (std::size_t r = 0; r < list.size(); ++r) {
            const int64_t start = horizontal ? list[r]->m_start_col : list[r]->m_start_row;
            const int64_t end = horizontal ? list[r]->m_end_col : list[r]->m_end_row;
            // p is the first bit after those already numbered, so a rectangle that starts inside
            // an earlier one is passed over and a bit gets one number only. Of rows 0 to 9, 5 to
            // 12 and 10 to 20 the second is left out, and the third still gets number 3.
            if (start < p) continue;
            for (int64_t bit = start; bit <= end; ++bit) {
                p = bit + 1;
                if (record_device) {
                    PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, bit < int64_t(scheme->m_rows), "row < cram_rows");
                    // Numbers start at 1 because 0 marks a frame bit outside the rectangles. The
                    // lookup has no test for NONE, as the record build gives each row a position.
                    map.at(m_bdata_to_boffset.at(std::size_t(bit))) = uint32_t(r + 1);
                } else {
                    PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, bit < int64_t(bdata_width), "bdata < bdata_width");
                    const uint32_t pos = m_bdata_to_boffset.at(std::size_t(bit));
                    // A data bit without a place in the frame is left out of the map, though its
                    // rectangle still counts as an entry.
                    if (pos != NONE) map.at(pos) = uint32_t(r + 1);
                }
            }
        }
        // Maps are compared by content, so an equal layout is stored once however many frames use
        // it.
        auto found = std::find(m_offset_map.begin(), m_offset_map.end(), map);
        if (found != m_offset_map.end()) {
            const std::size_t o = std::size_t(found - m_offset_map.begin());
            m_badd_to_offset_map[f] = int32_t(o);
            // The size follows the entry count stored with the shared map and not this frame's own
            // list, which may be longer when rectangles were passed over.
            if (!shared_block) m_sensitivity_data_bytes += (m_offset_map_entries[o] + 7) / 8;
        } else {
            m_badd_to_offset_map[f] = int32_t(m_offset_map.size());
            m_offset_map.push_back(std::move(map));
            m_offset_map_entries.push_back(uint32_t(list.size() + 1));
            // Equals the entry count, list size + 1, divided by 8 and rounded up: 7 rectangles
            // take 1 byte and 8 take 2. A frame without rectangles still takes 1 byte.
            if (!shared_block) m_sensitivity_data_bytes += uint32_t(list.size() / 8 + 1);
            // Each frame bit costs a 16-bit entry, counted once per distinct map.
            m_offset_map_bits += 16 * m_frame_bits;
        }
    }
    if (record_device) {
        std::printf("   Compressed %u frames to %u\n", n, unsigned(distinct.size()));
        std::printf("   Built %u offset maps\n", unsigned(m_offset_map.size()));
    } else {
        std::printf("        compressed %u frames to %u\n", n, unsigned(distinct.size()));
        std::printf("        built %u offset maps\n", unsigned(m_offset_map.size()));
    }
}

void PGMIO_SENSITIVITY_DEFINITION_PCF::create_sensitivity_definition(const std::vector<PGMIO_PCF_FILE_INFO*>& records,
                                                                     int family)
{
    // The frame count is needed for the frame information size below, and the bit positions must
    // exist before create_offset_maps reads them.
    m_frames = create_asd_frames_reorder(records);
    create_offset_map_reorder(records);
    create_offset_maps(true);
    const bool asd = family_has_asd(family);
    // 256 bits match the 32-byte header of the formats with a tag map, and 160 bits the 20-byte
    // header of the format without one.
    const uint32_t header = asd ? 256 : 160;
    const uint32_t extra = asd ? 32 : 0;
    m_header_bits = header;
    m_frame_info_bits = 32 * m_frames;
    m_sensitivity_data_bits = 8 * m_sensitivity_data_bytes;
    // Parts that can end inside a 32-bit word are rounded up one by one before they are added: 40
    // bits of sensitivity data count as 64. The data is counted with one bit per entry, the
    // smallest tag size.
    m_total_asd_data_size =
        r32(m_sensitivity_data_bits) + m_frame_info_bits + r32(m_header_bits) + r32(m_offset_map_bits) + extra;
    const uint64_t cram = uint64_t(m_sensitivity_scheme->m_rows) * m_sensitivity_scheme->m_cols;
    std::printf("   Header size:           %d bits\n", int(m_header_bits));
    std::printf("   Frame info size:       %d bits\n", int(m_frame_info_bits));
    std::printf("   Offset map size:       %d bits\n", int(m_offset_map_bits));
    std::printf("   Sensitivity data size: %d bits\n", int(m_sensitivity_data_bits));
    std::printf("   Total ASD data size:   %d bits\n", int(m_total_asd_data_size));
    std::printf("   CRAM size:             %d bits\n", int(cram));
    // Gives the saving against the raw CRAM, so 250000 bits for a CRAM of 1000000 print as 75.0%.
    // An empty CRAM divides by 1 instead of 0.
    std::printf("   Compression            %2.1f%%\n",
                double(100.0f - float(m_total_asd_data_size) * 100.0f / float(cram ? cram : 1)));
}

namespace {

// Constants and arguments of a device's control data that build mode reads.
constexpr unsigned NPCF_CONST_BADD_WIDTH = 5;
constexpr unsigned NPCF_CONST_BDATA_WIDTH = 6;
constexpr unsigned NPCF_CONST_VERTICAL_FRAMES = 54;
constexpr unsigned NPCF_ARG_FRAME_NUMBERS = 13;
constexpr unsigned NPCF_ARG_FRAME_BIT_POSITIONS = 20;
constexpr unsigned NPCF_ARG_SEARCH = 96;

// The single array of the argument, which must have the width (the
// condition text names the width checked).
std::vector<uint32_t> npcf_argument(const NPCF_DEVICE_INFO& info, unsigned id, uint32_t width, const char* condition)
{
    const NPCF_ARG_LIST* arg_list = info.get_arg_list();
    PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, arg_list != nullptr && arg_list->size() > 0,
                "arg_list != NULL && arg_list->size() > 0");
    std::vector<std::vector<uint32_t>> sof2edcrc_arg_list;
    unsigned arg_width = 0;
    (void)NPCF_MANAGER::get_uint_arg_list(NPCF_MANAGER::search_argument_from_list(id, arg_list, NPCF_ARG_SEARCH),
                                          sof2edcrc_arg_list, arg_width);
    // Three conditions in one: a single array, the width reported for the argument, and the actual
    // length. The callers use the array directly as a table indexed up to that width.
    PGMIO_CHECK(SOURCE_SENSITIVITY_MAP,
                sof2edcrc_arg_list.size() == 1 && arg_width == width && sof2edcrc_arg_list[0].size() == width,
                condition);
    // The explicit move is needed because an element of a local vector, unlike the vector itself,
    // would be copied on return.
    return std::move(sof2edcrc_arg_list[0]);
}

// 1 + the largest value other than NONE (1 when every value is NONE).
uint32_t count_of(const std::vector<uint32_t>& values)
{
    // The values are numbers from 0, so the count is one above the largest: NONE, 0, 2 gives 3,
    // whether or not 1 occurs.
    uint32_t count = 1;
    for (uint32_t v : values)
        if (v != PGMIO_SENSITIVITY_DEFINITION::NONE) count = std::max(count, v + 1);
    return count;
}

}  // namespace

uint32_t PGMIO_SENSITIVITY_DEFINITION_NPCF::create_asd_frames_reorder(const NPCF_DEVICE_INFO& info)
{
    const uint32_t badd_width = info.get_const_uint(NPCF_CONST_BADD_WIDTH);
    // Compares the device's own width with the scheme. get_badd_width depends on
    // m_horisontal_frames, so the frame direction must be set before this call.
    PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, badd_width == get_badd_width(), "badd_width == get_badd_width()");
    m_badd_to_asd_frame = npcf_argument(info, NPCF_ARG_FRAME_NUMBERS, badd_width,
                                        "sof2edcrc_arg_list.size() == 1 && arg_width == badd_width");
    // Mended: a frame number beyond the frame addresses would size the frame
    // information from a damaged value; it stops the build instead.
    for (uint32_t v : m_badd_to_asd_frame)
        PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, v == NONE || v < badd_width, "asd_frame < badd_width");
    return count_of(m_badd_to_asd_frame);
}

// The positions come ready-made from the device data instead of being calculated as for record
// devices, and entries may be NONE. The frame length follows from the largest position.
void PGMIO_SENSITIVITY_DEFINITION_NPCF::create_offset_map_reorder(const NPCF_DEVICE_INFO& info)
{
    const uint32_t bdata_width = info.get_const_uint(NPCF_CONST_BDATA_WIDTH);
    PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, bdata_width == get_bdata_width(), "bdata_width == get_bdata_width()");
    m_bdata_to_boffset = npcf_argument(info, NPCF_ARG_FRAME_BIT_POSITIONS, bdata_width,
                                       "sof2edcrc_arg_list.size() == 1 && arg_width == bdata_width");
    // Mended: a frame holds its data bits and some padding; a damaged
    // position far beyond would make every offset map that large.
    const uint64_t limit = 4 * uint64_t(bdata_width) + 256;
    for (uint32_t v : m_bdata_to_boffset)
        PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, v == NONE || v < limit, "boffset < 4 * bdata_width + 256");
    m_frame_bits = count_of(m_bdata_to_boffset);
}

void PGMIO_SENSITIVITY_DEFINITION_NPCF::create_sensitivity_definition(const NPCF_DEVICE_INFO& info, int family)
{
    // Must come first: the width checks in both reorder steps and the choice between row and
    // column lists all depend on it.
    m_horisontal_frames = !info.get_const_boolean(NPCF_CONST_VERTICAL_FRAMES);
    m_frames = create_asd_frames_reorder(info);
    create_offset_map_reorder(info);
    create_offset_maps(false);
    PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, family >= 1 && family <= 73,
                "family_enum!=DEV_FAMILY_INVALID && family_enum<DEV_FAMILY_MAX");
    // Unlike the record build, which falls back to the shorter header, a family without the trait
    // stops the build here.
    PGMIO_CHECK(SOURCE_SENSITIVITY_MAP, family_has_asd(family),
                "Advanced Sensitivity detection is not supported for the family");
    m_header_bits = 256;
    // 48 bits are the 6-byte frame information entry of this format, against 32 bits per frame in
    // the record build.
    m_frame_info_bits = 48 * m_frames;
    m_sensitivity_data_bits = 8 * m_sensitivity_data_bytes;
    // 288 is the 256-bit header plus 32 bits, the same sum that the record build reaches with
    // header and extra for a family with the trait.
    m_total_asd_data_size = r32(m_offset_map_bits) + r32(m_sensitivity_data_bits) + r32(m_frame_info_bits) + 288;
    const uint64_t cram = uint64_t(m_sensitivity_scheme->m_rows) * m_sensitivity_scheme->m_cols;
    std::printf("        header size:           %d bits\n", int(m_header_bits));
    std::printf("        frame info size:       %d bits\n", int(m_frame_info_bits));
    std::printf("        offset map size:       %d bits\n", int(m_offset_map_bits));
    std::printf("        sensitivity data size: %d bits\n", int(m_sensitivity_data_bits));
    std::printf("        total ASD data size:   %d bits\n", int(m_total_asd_data_size));
    std::printf("        CRAM size:             %d bits\n", int(cram));
    std::printf("        compression            %2.1f%%\n",
                double(100.0f - float(m_total_asd_data_size) * 100.0f / float(cram ? cram : 1)));
}
