// Fault-injection contents of the frame-based families (28 nm and 20 nm):
// the PR instruction bitstreams from the PR generator, the walk over the
// bitstream's CRAM frames, their frame types and sensitive-bit masks, and
// the EDCRC bit maps.
#include <bit>

#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fif_contents.h"
#include "pgmio_msg.h"
#include "pgmio_pr_bits.h"
#include "pgmio_support.h"
#include "prog_bitsgen.h"

// Builds the frame records, frame types, sensitive-bit masks and EDCRC bit maps for two device
// families. Each build() registers its PR instructions, then walks the bit vectors from last to
// first, adding up byte offsets and counting CRAM frames. edcrc_frame_of turns that count into an
// EDCRC index, and the record is stored there, so walk order and record order may differ. Frames
// with equal masks share one mask id. The 28 nm walk fills the bit maps on the way, while 20 nm
// derives them afterwards, because they depend on the K4 segment sizes the walk finds.
void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace {

constexpr const char* SOURCE_28NM = "pgm/pgmio/pgmio_fif_contents_for_28nm";
constexpr const char* SOURCE_20NM = "pgm/pgmio/pgmio_fif_contents_for_20nm";
// The 20 nm walk picks out its CRAM frames by this block type, where the 28 nm walk goes by the
// vector's own type.
constexpr uint32_t FBGEN_CRAM_BLOCK_TYPE = 37;

// Both generator switches end here for a name they have no case for. Being noreturn, it lets their
// default branches go without a return value.
[[noreturn]] void refused(int32_t name, const char* source, int line)
{
    // The range test keeps an unknown name from indexing outside PR_INSTS; such a name is reported
    // with an empty text.
    const std::string text = name >= 0 && name <= FIF_PR_INST_TEST ? PGMIO_FIF_FIELD_NAMES::PR_INSTS[name] : "";
    pgmio_internal_error("Invalid or non static pr inst: " + text, source, line);
}

// Assembles four bytes with the lowest address as the lowest byte, independent of the host's byte
// order: A7 00 30 00 gives 0x003000A7.
uint32_t le32(const PGMIO_BIT_VECTOR* bv, uint32_t at, const char* source)
{
    PGMIO_CHECK(source, bv != nullptr, "bv != NULL");
    // A frame too short for its frame word cannot be described.
    PGMIO_CHECK(source, bv->get_bit_size() / 8 >= at + 4, "bytes >= frame_word_offset + 4");
    const uint8_t* p = bv->get_base_address() + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared by both families
// ---------------------------------------------------------------------------

const NPCF_FID_TYPE1& PGMIO_FIF_CONTENTS::checked_type1(const char* source) const
{
    // These checks run in order, each one making the next dereference possible. Callers get a
    // reference that is valid to use without testing again.
    PGMIO_CHECK(source, m_fidq_assistant != nullptr, "get_fidq_assistant() != NULL");
    const NPCF_FID* fid = m_fidq_assistant->get_fid();
    PGMIO_CHECK(source, fid != nullptr, "fid != NULL");
    PGMIO_CHECK(source, fid->algo_type == 0 || fid->algo_type == 1 || fid->algo_type == 2,
                "fid->algo_type == 0 || fid->algo_type == 1 || fid->algo_type == 2");
    PGMIO_CHECK(source, fid->type1 != nullptr, "fid->type1 != NULL");
    // The masks are written byte by byte, so the bit count has to fill whole bytes.
    PGMIO_CHECK(source, fid->type1->edcrc_bit_size % 8 == 0, "fid->type1->edcrc_bit_size % 8 == 0");
    return *fid->type1;
}

// Returns the id of the mask for EDCRC frame e, or -1 when no bit of the frame is a CRAM bit. A
// mask equal to a stored one is dropped in favour of the stored id; a new one moves into
// m_cram_frame_masks, which owns it from then on.
int32_t PGMIO_FIF_CONTENTS::get_cram_frame_mask_id(uint32_t e, bool fill_maps, const char* source)
{
    const uint32_t bits = checked_type1(source).edcrc_bit_size;
    auto bv = std::make_unique<PGMIO_BIT_VECTOR>(bits, false, PGMIO_FIF_FRAME_MASK_BS);
    const bool smh = m_fidq_assistant->is_valid_smh();
    bool any = false;
    for (uint32_t i = 0; i < bits; ++i)
        if (m_fidq_assistant->is_cram_bit(e, i, smh)) {
            // Bits are numbered from the low end of each byte: i = 10 sets 0x04 in byte 1.
            bv->get_base_address()[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
            any = true;
        }
    // The maps do not depend on e, so the first frame fills them and later calls find them
    // non-empty. This stands before the early return below, so that a first frame without CRAM
    // bits still fills them.
    if (fill_maps && m_edcrc_to_bs.empty())
        for (uint32_t i = 0; i < bits; ++i) {
            m_edcrc_to_bs.push_back(m_fidq_assistant->convert_edcrc_to_bs_bit(i, true));
            m_edcrc_to_img.push_back(m_fidq_assistant->convert_edcrc_to_img_bit(i, true));
        }
    if (!any) return -1;
    const int32_t found = lookup_cram_frame_mask(bv.get());
    if (found >= 0) return found;
    // The next id is the number of masks so far, which keeps ids consecutive from 0 as long as no
    // mask is taken out of the map.
    const int32_t id = static_cast<int32_t>(m_cram_frame_masks.size());
    m_cram_frame_masks[id] = std::move(bv);
    return id;
}

// Translates a bitstream frame number in two steps, through the image frame number. False means
// the frame has no EDCRC counterpart and gets no record; e is then left as it was.
bool PGMIO_FIF_CONTENTS::edcrc_frame_of(uint32_t bs_frame, uint32_t& e, const char* source) const
{
    if (!m_fidq_assistant->valid_bs_to_img_frame(bs_frame)) return false;
    const uint32_t img = m_fidq_assistant->convert_bs_to_img_frame(bs_frame);
    if (!m_fidq_assistant->valid_img_to_edcrc_frame(img)) return false;
    e = m_fidq_assistant->convert_img_to_edcrc_frame(img, false);
    // Both walks use e directly as the index into m_cram_frames, so a value past the frame count
    // must stop here.
    PGMIO_CHECK(source, e < m_total_frame_count, "frame < get_total_frame_count()");
    return true;
}

// ---------------------------------------------------------------------------
// 28 nm
// ---------------------------------------------------------------------------

std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_FIF_CONTENTS_28NM::get_generator_pr_inst_bitstream(int32_t name)
{
    // The cases match the names that build() adds with true. Keep the two lists in step when an
    // instruction is added.
    switch (name) {
        case FIF_PR_INST_HEADER_DATA: return m_pr_generator->get_header_data_bitstream();
        case FIF_PR_INST_TAIL_DATA: return m_pr_generator->get_tail_data_bitstream();
        case FIF_PR_INST_LOAD_FIRST_FRAME: return m_pr_generator->get_load_first_frame_bitstream();
        default: refused(name, SOURCE_28NM, __LINE__);
    }
}

bool PGMIO_FIF_CONTENTS_28NM::build()
{
    m_family_code = 0;
    m_sections = {0, 1, 2, 3, 5, 10, 6, 7, 8, 4, 9, 255};
    add_pr_inst(FIF_PR_INST_HEADER_DATA, true, 0);
    add_pr_inst(FIF_PR_INST_SKIP_RIGHT, false, 0xAD34);
    add_pr_inst(FIF_PR_INST_LOAD_FIRST_FRAME, true, 0);
    add_pr_inst(FIF_PR_INST_DATA, false, 0x1A1C6);
    add_pr_inst(FIF_PR_INST_TAIL_DATA, true, 0);
    m_frame_info_fields = {0};
    return build_cram_frames();
}

// Visits each bit vector once. Every vector moves the byte offset on, but only core frames advance
// the frame counter, so offset stays a position in the whole stream and counter stays a frame
// number.
bool PGMIO_FIF_CONTENTS_28NM::build_cram_frames()
{
    PGMIO_CHECK(SOURCE_28NM, !m_cram_frames.empty(), "get_cram_frame_body() != NULL");
    uint32_t offset = 0, counter = 0, placed = 0, k4 = 0, masked = 0;
    // The list is walked from its end. Testing before decrementing lets the unsigned index stop
    // after element 0 instead of wrapping around.
    for (size_t v = m_bv_list.size(); v-- > 0;) {
        const PGMIO_BIT_VECTOR* bv = m_bv_list[v];
        PGMIO_CHECK(SOURCE_28NM, bv != nullptr, "bv != NULL");
        const uint32_t bytes = bv->get_bit_size() / 8;
        const PGMIO_BIT_VECTOR_TYPE type = bv->get_type();
        if (type == PGMIO_CORE_FRAME || type == PGMIO_CORE_K4_FRAME) {
            uint32_t e = 0;
            if (edcrc_frame_of(counter, e, SOURCE_28NM)) {
                // A frame shorter than its 8 bytes of overhead has no size.
                PGMIO_CHECK(SOURCE_28NM, bytes >= 8, "bytes >= 8");
                FIF_CRAM_FRAME& r = m_cram_frames[e];
                const bool is_k4 = type == PGMIO_CORE_K4_FRAME;
                // The 8 bytes of overhead are split around the data start: a frame of 108 bytes at
                // offset 1000 is recorded at 1004 with a size of 100.
                r = FIF_CRAM_FRAME{e, offset + 4, counter, get_cram_frame_mask_id(e, true, SOURCE_28NM),
                                   static_cast<uint8_t>(is_k4), is_k4 ? 1 : 0};
                add_cram_frame_type(&r, bytes - 8);
                ++placed;
                k4 += is_k4;
                masked += r.mask_id >= 0;
            }
            // Counted even when the frame was not placed, since counter is the bitstream frame
            // number that edcrc_frame_of expects for the next frame.
            ++counter;
        }
        offset += bytes;
    }
    pgmio_debug_print(2,
                      "FIF_DEBUG: frames seen = %d, placed = %d (K4 %d, non-K4 %d), with mask = %d, total = %d, "
                      "masks = %d, frame types = %d",
                      int(counter), int(placed), int(k4), int(placed - k4), int(masked), int(m_total_frame_count),
                      int(m_cram_frame_masks.size()), int(m_cram_frame_types.size()));
    return true;
}

// The first frame of a type fixes the size for that type, and later frames of the same type must
// agree with it, because the table holds one size per type.
void PGMIO_FIF_CONTENTS_28NM::add_cram_frame_type(const FIF_CRAM_FRAME* record, uint32_t size)
{
    PGMIO_CHECK(SOURCE_28NM, record != nullptr, "frame_body != NULL");
    const uint32_t key = static_cast<uint32_t>(record->type);
    const auto it = m_cram_frame_types.find(key);
    if (it == m_cram_frame_types.end()) {
        m_cram_frame_types[key] = {key, size, 1, 0, 0};
        return;
    }
    if (it->second.size != size) {
        char text[128];
        std::snprintf(text, sizeof text, "Frame size in frame template mismatched: current_value=%d, new_value=%d",
                      int(it->second.size), int(size));
        pgmio_internal_error(text, SOURCE_28NM, __LINE__);
    }
}

// ---------------------------------------------------------------------------
// 20 nm
// ---------------------------------------------------------------------------

std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_FIF_CONTENTS_20NM::get_generator_pr_inst_bitstream(int32_t name)
{
    // As in the 28 nm class, these cases cover the names build() adds with true. The three header
    // mode variants come from one generator call and differ only in its two flags.
    switch (name) {
        case FIF_PR_INST_HEADER_DATA: return m_pr_generator->get_generator_header_data_bitstream();
        case FIF_PR_INST_HEADER_MODE_SCRUB_DATA: return m_pr_generator->get_header_mode_bitstream(true, false);
        case FIF_PR_INST_HEADER_MODE_PR_SETUP: return m_pr_generator->get_header_mode_bitstream(false, false);
        case FIF_PR_INST_HEADER_MODE_PR_DATA: return m_pr_generator->get_header_mode_bitstream(false, true);
        case FIF_PR_INST_HEADER_BOTTOM_DATA: return m_pr_generator->get_header_bottom_data_bitstream();
        case FIF_PR_INST_TAIL_DATA: return m_pr_generator->get_tail_data_bitstream();
        case FIF_PR_INST_LOAD_FIRST_FRAME: return m_pr_generator->get_load_first_frame_bitstream();
        default: refused(name, SOURCE_20NM, __LINE__);
    }
}

bool PGMIO_FIF_CONTENTS_20NM::build()
{
    m_family_code = 1;
    m_sections = {0, 1, 2, 3, 5, 10, 6, 7, 8, 4, 9, 255};
    add_pr_inst(FIF_PR_INST_HEADER_DATA, true, 0);
    add_pr_inst(FIF_PR_INST_HEADER_MODE_SCRUB_DATA, true, 0);
    add_pr_inst(FIF_PR_INST_HEADER_MODE_PR_SETUP, true, 0);
    add_pr_inst(FIF_PR_INST_HEADER_MODE_PR_DATA, true, 0);
    add_pr_inst(FIF_PR_INST_HEADER_BOTTOM_DATA, true, 0);
    add_pr_inst(FIF_PR_INST_SKIP_RIGHT, false, 0xAD34);
    add_pr_inst(FIF_PR_INST_LOAD_FIRST_FRAME, true, 0);
    add_pr_inst(FIF_PR_INST_FIRST_DATA, false, 0x1A1C6);
    add_pr_inst(FIF_PR_INST_REGULAR_DATA, false, 0);
    add_pr_inst(FIF_PR_INST_LAST_DATA, false, 0x9F42);
    add_pr_inst(FIF_PR_INST_TAIL_DATA, true, 0);
    m_frame_info_fields = {0, 1, 2, 3};
    return build_cram_frames();
}

// Prepares a frame-bits generator with the design's CRAM data, walks the frames against it, and
// then builds the bit maps. Returns false, after posting a message, when no K4 frame was placed;
// broken preconditions go through PGMIO_CHECK instead.
bool PGMIO_FIF_CONTENTS_20NM::build_cram_frames()
{
    PGMIO_CHECK(SOURCE_20NM, !m_cram_frames.empty(), "get_cram_frame_body() != NULL");
    FBGEN_IGEN_FACTORY* f = fbgen_get_factory();
    PGMIO_CHECK(SOURCE_20NM, f != nullptr, "f != NULL");
    // Held until the function ends, because the frame loop below still asks the generator's CRAM
    // block for frame sizes.
    std::unique_ptr<FBGEN_IGEN> fbgen(f->create_generator());
    PGMIO_CHECK(SOURCE_20NM, fbgen != nullptr, "fbgen != NULL");
    fbgen->set_family_control_file(m_device->get_family_pcf());
    fbgen->set_device_control_file(m_device->get_pcf());
    // The control files have to be set before this call. generator_has_cram_block probes with the
    // same arguments, so a change here belongs there too; otherwise the probe no longer predicts
    // this result.
    const int fbgen_error = fbgen->initialise(1, 0, 1, nullptr, 73);
    PGMIO_CHECK(SOURCE_20NM, fbgen_error == FBGEN_NO_ERROR, "fbgen_error == FBGEN_NO_ERROR");
    FBGEN_BLOCK* fbgen_cram_block = fbgen->find_block("CRAM", 0);
    PGMIO_CHECK(SOURCE_20NM, fbgen_cram_block != nullptr, "fbgen_cram_block != 0");
    // The design bits go into the block before prepare_block runs on it.
    fbgen_cram_block->write_design_data(FBGEN_DATA_CRAM, m_bitfield->get_base_address(),
                                        static_cast<uint32_t>(m_bitfield->get_bit_size()), 0);
    const bool result = fbgen->prepare_block("CRAM");
    PGMIO_CHECK(SOURCE_20NM, result, "result");
    pgmio_debug_print(2, "FIF_DEBUG: fbgen %s %s: CRAM block size %llu, frames %u, type %u",
                      m_device->get_family_pcf().c_str(), m_device->get_pcf().c_str(),
                      static_cast<unsigned long long>(fbgen_cram_block->get_size()), fbgen_cram_block->get_frame_count(),
                      fbgen_cram_block->get_type());
    uint32_t offset = 0, counter = 0, placed = 0, k4 = 0, masked = 0;
    for (size_t v = m_bv_list.size(); v-- > 0;) {
        const PGMIO_BIT_VECTOR* bv = m_bv_list[v];
        PGMIO_CHECK(SOURCE_20NM, bv != nullptr, "bv != NULL");
        const uint32_t bytes = bv->get_bit_size() / 8;
        if (bv->get_fbgen_block_type() == FBGEN_CRAM_BLOCK_TYPE) {
            // Comparing sizes frame by frame shows that the reversed list and the generator number
            // their frames alike; a walk that slipped by one would usually be noticed here.
            PGMIO_CHECK(SOURCE_20NM, bytes == fbgen_cram_block->get_frame_size(counter),
                        "bytes == fbgen_cram_block->get_frame_size(bs_frame)");
            uint32_t e = 0;
            if (edcrc_frame_of(counter, e, SOURCE_20NM)) {
                // The frame word sits at byte 20 in EDCRC frame 0 and at byte 8 in the others. The
                // frame data starts right after it, which gives the 24 and 12 added to the offset
                // below.
                const uint32_t word = le32(bv, e == 0 ? 20 : 8, SOURCE_20NM);
                // Splits the word into 4, 14 and 14 bits from the low end: 0x003000A7 gives m = 7,
                // r = 10 and g = 12.
                const uint32_t m = word & 0xF, r = (word >> 4) & 0x3FFF, g = word >> 18;
                // A frame with m == 0 has four equal parts of g dwords. Otherwise there is one
                // part of g and three of r, and each set bit of m adds one more: bit 0 a part of
                // g, bits 1 to 3 a part of r each. With m = 7, r = 10 and g = 12 that is 4 * (10 *
                // 5 + 12 * 2) = 296 bytes.
                const uint32_t size =
                    m == 0 ? 16 * g : 4 * (r * (3 + std::popcount(m & 0xEu)) + g * (1 + (m & 1u)));
                FIF_CRAM_FRAME& rec = m_cram_frames[e];
                // For a K4 frame the fifth value is m shifted up by one with bit 0 set, so m = 7
                // gives 15; the largest, 31, fits the byte. It is 0 for other frames.
                rec = FIF_CRAM_FRAME{e, offset + (e == 0 ? 24u : 12u), counter,
                                     get_cram_frame_mask_id(e, false, SOURCE_20NM),
                                     static_cast<uint8_t>(m != 0 ? 2 * m + 1 : 0), m != 0 ? 1 : 0};
                add_cram_frame_type(&rec, size, g, r);
                ++placed;
                k4 += m != 0;
                masked += rec.mask_id >= 0;
            }
            ++counter;
        }
        offset += bytes;
    }
    // Mended: a frame list without K4 frames (the device's control data give
    // its frames no segment layout) is refused with a message instead of
    // stopping the process in the bit maps.
    if (m_cram_frame_types.count(1) == 0) {
        // The extension is changed on a copy, so m_path stays as it was.
        FIO_PATH fif(m_path);
        fif.extension("fif");
        pgmio_post(pgmio_msg_fail_to_create_file(
            "fault injection", fif.fullpath(), "The CRAM frames of " + m_device->get_name() + " hold no K4 frame."));
        return false;
    }
    build_edcrc_bit_maps();
    pgmio_debug_print(2,
                      "FIF_DEBUG: frames seen = %d, placed = %d (K4 %d, non-K4 %d), with mask = %d, total = %d, "
                      "masks = %d, frame types = %d",
                      int(counter), int(placed), int(k4), int(placed - k4), int(masked), int(m_total_frame_count),
                      int(m_cram_frame_masks.size()), int(m_cram_frame_types.size()));
    return true;
}

// Type 0 is stored as one segment with a fixed size that later frames must match. K4 frames vary
// in size with m, so their entry has size 0 and four segments, and the segment sizes come from the
// first K4 frame the walk meets. The dword counts are stored as bytes.
void PGMIO_FIF_CONTENTS_20NM::add_cram_frame_type(const FIF_CRAM_FRAME* record, uint32_t size, uint32_t first_dwords,
                                                  uint32_t regular_dwords)
{
    PGMIO_CHECK(SOURCE_20NM, record != nullptr, "frame_body != NULL");
    const uint32_t key = static_cast<uint32_t>(record->type);
    const auto it = m_cram_frame_types.find(key);
    if (it == m_cram_frame_types.end()) {
        m_cram_frame_types[key] = {key, key == 0 ? size : 0, key == 0 ? 1u : 4u, 4 * first_dwords, 4 * regular_dwords};
        return;
    }
    if (it->second.frame_type == 0 && it->second.size != size) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Frame %d type (%d) size in frame template mismatched: current_value=%d, new_value=%d",
                      int(record->index), int(it->second.frame_type), int(it->second.size), int(size));
        pgmio_internal_error(text, SOURCE_20NM, __LINE__);
    }
}

// Needs the type 1 entry, so it runs after the frame walk has found a K4 frame. The walk passes
// fill_maps as false, which leaves both maps to this method.
void PGMIO_FIF_CONTENTS_20NM::build_edcrc_bit_maps()
{
    const uint32_t bits = checked_type1(SOURCE_20NM).edcrc_bit_size;
    const auto info_i = m_cram_frame_types.find(1);
    PGMIO_CHECK(SOURCE_20NM, info_i != m_cram_frame_types.end(), "info_i != get_cram_frame_general_info()->end()");
    const uint32_t first = info_i->second.first_segment_size / 4, regular = info_i->second.regular_segment_size / 4;
    // The byte size of a frame with all four bits of m set, matching the 15 passed to
    // map_segment_bit. With first = 12 and regular = 10 dwords it is 2 * (48 + 3 * 40) = 336, the
    // same as the size formula of the walk gives for m = 15.
    const uint32_t size = 2 * (info_i->second.first_segment_size + 3 * info_i->second.regular_segment_size);
    m_edcrc_to_bs.clear();
    m_edcrc_to_img.clear();
    for (uint32_t i = 0; i < bits; ++i) {
        uint32_t b = m_fidq_assistant->convert_edcrc_to_bs_bit(i, true);
        // 0xFFFFFFFF marks an EDCRC bit without a bitstream position and is passed through;
        // mapping it would turn the marker into an ordinary number. An entry is pushed either way,
        // so the index into the map remains the EDCRC bit number.
        if (b != 0xFFFFFFFFu) b = map_segment_bit(15, first, regular, size, b);
        m_edcrc_to_bs.push_back(b);
        m_edcrc_to_img.push_back(m_fidq_assistant->convert_edcrc_to_img_bit(i, true));
    }
}
