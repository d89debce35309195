// The PR generator's masks and mask frames: the mask of each kind from its
// source, the CRAM and ERAM arrays of the generator flow, and the frame-level
// steps of the mask flows (SOF and mask frames combined, care frames, dummy
// care frames, the EDCRC words of K4 frames kept across a rebuild).
#include <algorithm>
#include <memory>

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_support.h"
#include "prog_ctrlfile.h"

// Turns the masks of a PR region into byte arrays and then into frame instructions for the
// generator flow. Masks are fetched through one lookup by kind, which can also put an injected bit
// or an SRAM object file in their place. The results land in the shared m_masks arrays and are
// combined bit by bit with the CRAM image. On the frame side, SOF and mask frames are merged into
// a temporary list, and care frames decide which stretches are written and which are skipped. The
// K4 list has to be ready before CRAM instructions are emitted, since it supplies their data.
void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace {

constexpr const char* SOURCE_PR_MASKS = "pgm/pgmio/pgmio_pr_bits";

// Rows are found by index, so they have to stand in the order of the kind numbers; a row out of
// step would give a kind another mask's name and buffer.
struct MASK_KIND_INFO {
    const char* name;
    bool eram;
    // A null result means the mask is absent, and get_mask refuses it. The freeze_mlab_ram row has
    // no function at all, so get_mask has to branch off that kind before it makes this call.
    const PGMIO_MASK_BYTES* (*buffer)(const PGMIO_PR_MASK&);
};

// By PGMIO_PR_MASK_KIND: the kind's name, its image area and its buffer in
// the element's PR mask.
const MASK_KIND_INFO k_mask_kinds[] = {
    {"mask", false, [](const PGMIO_PR_MASK& m) { return m.get_mask_buffer_ptr(); }},
    {"eram", true, [](const PGMIO_PR_MASK& m) { return m.get_eram_mask_buffer_ptr(); }},
    // Mended: a mask file without its freeze mask stopped the process with an internal error.
    {"freeze", false,
     [](const PGMIO_PR_MASK& m) { return m.has_freeze_high_buffer() ? m.get_freeze_high_buffer_ptr() : nullptr; }},
    {"freeze_ram", false, [](const PGMIO_PR_MASK& m) { return m.get_freeze_ram_high_buffer_ptr(); }},
    {"init_ram", true, [](const PGMIO_PR_MASK& m) { return m.get_initialized_block_ram_ptr(); }},
    {"lutram", false, [](const PGMIO_PR_MASK& m) { return m.get_lutram_high_buffer_ptr(); }},
    {"lutram_prev", false, [](const PGMIO_PR_MASK& m) { return m.get_lutram_prev_high_buffer_ptr(); }},
    {"bidir_low", false, [](const PGMIO_PR_MASK& m) { return m.get_bidir_low_buffer_ptr(); }},
    {"bidir_high", false, [](const PGMIO_PR_MASK& m) { return m.get_bidir_high_buffer_ptr(); }},
    {"freeze_mlab_ram", false, nullptr},
};

uint32_t count_ones(const std::vector<uint8_t>& bytes)
{
    uint32_t n = 0;
    for (uint8_t b : bytes) n += static_cast<uint32_t>(__builtin_popcount(b));
    return n;
}

// Posts the reason against the given file and returns false, so a caller can refuse and leave in
// one return statement.
bool refuse_masks(const FIO_PATH& path, const std::string& reason)
{
    pgmio_post(pgmio_msg_fail_to_create_file("partial-reconfiguration bitstream", path.fullpath(), reason));
    return false;
}

}  // namespace

const char* PGMIO_PR_BITS::mask_kind_name(int kind)
{
    // PR_MASK_FREEZE_MLAB_RAM has to stay the highest kind, since it serves here as the upper
    // bound of the table.
    PGMIO_CHECK(SOURCE_PR_MASKS, kind >= 0 && kind <= PR_MASK_FREEZE_MLAB_RAM, "kind < NUM_MASK_KINDS");
    return k_mask_kinds[kind].name;
}

// Reads a whole SRAM object file but copies out just one area, ERAM or CRAM, replacing what out
// held. On failure the message names the output file as the one that cannot be made and gives the
// unreadable file in the reason.
bool PGMIO_PR_BITS::open_sof(const FIO_PATH& path, bool eram, std::vector<uint8_t>& out, const char* trace)
{
    PGMIO_BITFIELD* image = nullptr;
    PGMIO_POFIO reader(m_element->get_device(), "sof");
    if (!reader.read_pof(path.fullpath(), &image, nullptr, nullptr, nullptr) || image == nullptr) {
        pgmio_debug_print(2, "%s", trace);
        // An unreadable file (its failure is posted) stops the generation.
        return refuse_masks(m_output_file, std::string("The SRAM object file cannot be read: ") + path.fullpath());
    }
    // The image is freed on return, so its bytes are copied into out and no pointer into it may be
    // kept.
    const std::unique_ptr<PGMIO_BITFIELD> owned(image);
    const uint8_t* base = eram ? image->get_eram_base_address() : image->get_base_address();
    const size_t n = eram ? image->get_eram_bit_size() / 8 : image->get_byte_size();
    // A null base gives an empty out and the call still succeeds, so a true result says nothing
    // about the size of out.
    out.assign(base, base == nullptr ? base : base + n);
    return true;
}

// Takes the first source whose condition fits: the derived MLAB freeze mask, an injected bit, an
// injected file, a mask generated for the device, and last the element's own PR mask. A chosen
// source that yields nothing does not fall through to the next; the mask is refused.
bool PGMIO_PR_BITS::get_mask(int kind, std::vector<uint8_t>& out)
{
    const MASK_KIND_INFO& info = k_mask_kinds[kind];
    PGMIO_CHECK(SOURCE_PR_MASKS, m_element != nullptr, "m_element != 0");
    out.clear();
    const PGMIO_PR_MASK* pr_mask = m_element->get_pr_mask();
    bool found = false;
    if (kind == PR_MASK_FREEZE_MLAB_RAM) {
        // This kind posts its own refusal, hence the plain return; on success it goes on to the
        // dump step like the others.
        found = get_freeze_mlab_ram_mask(out);
        if (!found) return false;
    } else if (m_pr_inject && (kind == PR_MASK_CHANGE || kind == PR_MASK_FREEZE)) {
        // A mask with the one injected bit, the size of the main mask.
        const PGMIO_MASK_BYTES* main = pr_mask != nullptr ? pr_mask->get_mask_buffer_ptr() : nullptr;
        if (main != nullptr) {
            // Bits count from the low end of each byte: number 13 means byte 1, bit 5, so out[1]
            // becomes 0x20. The default of 0 sets the first bit of the mask.
            const uint32_t bit = static_cast<uint32_t>(
                cfg_get_int_value(kind == PR_MASK_CHANGE ? "pgmio_pr_inject_mask" : "pgmio_pr_inject_freeze", 0));
            out.assign(main->size(), 0);
            // A bit number outside the mask sets nothing (never a write
            // past its end).
            if (bit / 8 < out.size()) out[bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
            found = true;
        }
    } else if (m_inject_std_mask_type == info.name) {
        if (!open_sof(m_inject_std_mask_filename, info.eram, out, "Failed to open mask sof file")) return false;
        found = true;
    } else if (kind == PR_MASK_LUTRAM && !m_fbgen_flow) {
        // Outside the generator flow this mask is generated by PGMIO_F2P instead of being read
        // from the PR mask; the main mask only gives its size.
        const PGMIO_MASK_BYTES* main = pr_mask != nullptr ? pr_mask->get_mask_buffer_ptr() : nullptr;
        if (main != nullptr) {
            PGMIO_F2P f2p(m_element->get_device(), m_element->get_user_display_name());
            out.assign(main->size(), 0);
            f2p.generate_mlab_mode_mask_for_pr(&out);
            found = true;
        }
    } else if (pr_mask != nullptr) {
        const PGMIO_MASK_BYTES* buffer = info.buffer(*pr_mask);
        if (buffer != nullptr) {
            out.assign(buffer->begin(), buffer->end());
            found = true;
        }
    }
    // Masks a user's PR mask file lacks are refused with a message instead
    // of stopping the process.
    if (!found) return refuse_masks(m_output_file, std::string("The PR mask holds no \"") + info.name + "\" mask.");
    // The dump comes after the sources have been tried, so an injected mask is dumped in the form
    // in which it will be used.
    if (m_dump_std_mask_in_sof == "all" || m_dump_std_mask_in_sof == info.name)
        dump_mask_as_sof(out, info.name, info.eram);
    return true;
}

// Builds the part of the change mask that covers MLAB RAM bits. It reads change_mask and
// non_m20k_freeze_mask from m_masks, so both have to be filled before this kind is asked for.
bool PGMIO_PR_BITS::get_freeze_mlab_ram_mask(std::vector<uint8_t>& out)
{
    PGMIO_CHECK(SOURCE_PR_MASKS, m_masks != nullptr, "m_change_mask_array != 0");
    const PGMIO_PR_MASK_ARRAYS& a = *m_masks;
    std::vector<uint8_t> mlab;
    if (m_inject_std_mask_type == "freeze_mlab_ram") {
        if (!open_sof(m_inject_std_mask_filename, false, out, "Failed to open mask sof file")) return false;
        return true;
    }
    const PGMIO_BITFIELD* bitfield = m_element->get_bitfield();
    std::unique_ptr<uint8_t[]> buffer(NPCF_COMMON::get_mlab_ram_freeze_mask(
        m_element->get_device()->get_pcf(), bitfield->get_base_address(), bitfield->get_qword_bit_size()));
    mlab.assign(buffer.get(), buffer.get() + bitfield->get_byte_size());
    out.assign(a.change_mask.size(), 0);
    // Bytes past the end of mlab stay zero, so a shorter array adds no frozen bits.
    for (size_t i = 0; i < out.size() && i < mlab.size(); ++i) out[i] = a.change_mask[i] & mlab[i];
    // MLAB RAM bits outside the freeze mask come from the user's masks:
    // refused with a message instead of stopping the process.
    for (size_t i = 0; i < out.size(); ++i)
        if (i >= a.non_m20k_freeze_mask.size() || (out[i] & a.non_m20k_freeze_mask[i]) != out[i])
            return refuse_masks(m_output_file, "The MLAB RAM freeze mask lies outside the freeze mask.");
    return true;
}

// Works in three steps: the original image, the masks by kind, then the programming arrays derived
// from both. m_masks has to be null on entry and is set before the first mask is read, because the
// MLAB freeze mask is built from its members. After a false return the arrays may be only partly
// filled.
bool PGMIO_PR_BITS::prepare_mask_arrays_with_fbgen()
{
    PGMIO_CHECK(SOURCE_PR_MASKS, m_fbgen_flow, "m_fbgen_flow");
    PGMIO_CHECK(SOURCE_PR_MASKS, m_element != nullptr, "m_element != 0");
    PGMIO_CHECK(SOURCE_PR_MASKS, m_masks == nullptr, "m_original_sof_cram_array == 0");
    const PGMIO_BITFIELD* bitfield = m_element->get_bitfield();
    // An image without CRAM or ERAM data is refused with a message.
    if (bitfield == nullptr || bitfield->get_base_address() == nullptr || bitfield->get_eram_base_address() == nullptr)
        return refuse_masks(m_output_file, "The SRAM object of the PR region has no CRAM or ERAM data.");
    PGMIO_CHECK(SOURCE_PR_MASKS, bitfield->get_qword_bit_size() % 8 == 0, "(cram_bit_size % 8) == 0");
    PGMIO_CHECK(SOURCE_PR_MASKS, bitfield->get_eram_bit_size() % 8 == 0, "(eram_bit_size % 8) == 0");
    auto arrays = std::make_unique<PGMIO_PR_MASK_ARRAYS>();
    m_masks = std::move(arrays);
    PGMIO_PR_MASK_ARRAYS& a = *m_masks;
    a.original_sof_cram.assign(bitfield->get_base_address(), bitfield->get_base_address() + bitfield->get_byte_size());
    a.original_sof_eram.assign(bitfield->get_eram_base_address(),
                               bitfield->get_eram_base_address() + bitfield->get_eram_bit_size() / 8);
    pgmio_debug_print(2, "Original SOF has %d total CRAM bits", static_cast<int>(8 * a.original_sof_cram.size()));
    pgmio_debug_print(2, "Number of CRAM bit 1s found in original SOF is %d",
                      static_cast<int>(count_ones(a.original_sof_cram)));
    pgmio_debug_print(2, "Original SOF has %d total ERAM bits", static_cast<int>(8 * a.original_sof_eram.size()));
    pgmio_debug_print(2, "Number of ERAM bit 1s found in original SOF is %d",
                      static_cast<int>(count_ones(a.original_sof_eram)));
    // Both start as copies of the image, and the last loop reads their old value as the original
    // bit while it rewrites them.
    a.programming_sof_cram = a.programming_clear_mask = a.original_sof_cram;
    a.v27_up_clear_mask = a.original_sof_cram;
    // The zeros of the image become ones here. The last loop cuts them down to the v27_up bits,
    // except with m_pr_revert_prev_flow, when the plain inverse stays.
    for (uint8_t& b : a.v27_up_clear_mask) b = static_cast<uint8_t>(~b);
    // When this is false, the bidir_low kind is neither read nor checked for size, and it counts
    // as zero in v27_mask.
    a.has_v27_down = !m_pr_revert_prev_flow || m_use_new_v27_mask;
    // The freeze_mlab_ram kind is missing from this table on purpose of order: it needs the change
    // and freeze masks and is read after their sizes are checked.
    const struct {
        int kind;
        std::vector<uint8_t>* array;
    } reads[] = {{PR_MASK_CHANGE, &a.change_mask},
                 {PR_MASK_FREEZE, &a.non_m20k_freeze_mask},
                 {PR_MASK_FREEZE_RAM, &a.m20k_freeze_mask},
                 {PR_MASK_LUTRAM, &a.lutram_mask},
                 {PR_MASK_LUTRAM_PREV, &a.lutram_prev_mask},
                 {PR_MASK_ERAM, &a.eram_mask},
                 {PR_MASK_INIT_RAM, &a.initialized_eram_mask},
                 {PR_MASK_BIDIR_LOW, &a.v27_down_mask},
                 {PR_MASK_BIDIR_HIGH, &a.v27_up_mask}};
    for (const auto& r : reads) {
        if (r.kind == PR_MASK_BIDIR_LOW && !a.has_v27_down) continue;
        if (!get_mask(r.kind, *r.array)) return false;
        pgmio_debug_print(2, "%s mask has %d total bits, %d 1s", mask_kind_name(r.kind),
                          static_cast<int>(8 * r.array->size()), static_cast<int>(count_ones(*r.array)));
    }
    const size_t n = a.original_sof_cram.size();
    // Masks of another size than the image come from the user's files:
    // refused with a message instead of stopping the process.
    for (const std::vector<uint8_t>* v : {&a.change_mask, &a.non_m20k_freeze_mask, &a.m20k_freeze_mask, &a.lutram_mask,
                                          &a.lutram_prev_mask, &a.v27_up_mask})
        if (v->size() != n) return refuse_masks(m_output_file, "A PR mask does not match the size of the CRAM image.");
    // The two ERAM masks are measured against the ERAM image and the others against the CRAM
    // image. The loops below index the CRAM masks up to n and rely on this.
    if ((a.has_v27_down && a.v27_down_mask.size() != n) || a.eram_mask.size() != a.original_sof_eram.size() ||
        a.initialized_eram_mask.size() != a.original_sof_eram.size())
        return refuse_masks(m_output_file, "A PR mask does not match the size of the CRAM or ERAM image.");
    // The copy is narrowed below, while change_mask keeps the full mask from which the MLAB freeze
    // mask is cut next.
    a.programming_change_mask = a.change_mask;
    std::vector<uint8_t> mlab;
    if (!get_mask(PR_MASK_FREEZE_MLAB_RAM, mlab)) return false;
    a.non_ram_freeze_mask.resize(n);
    a.ram_freeze_mask.resize(n);
    a.freeze_mask.resize(n);
    a.v27_mask.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // MLAB RAM bits move from the non-RAM side to the RAM side. With non_m20k 0110, mlab 0010
        // and m20k 1000, non_ram becomes 0100, ram 1010 and freeze 1110.
        a.non_ram_freeze_mask[i] = static_cast<uint8_t>(~mlab[i] & a.non_m20k_freeze_mask[i]);
        a.ram_freeze_mask[i] = a.m20k_freeze_mask[i] | mlab[i];
        a.freeze_mask[i] = a.ram_freeze_mask[i] | a.non_ram_freeze_mask[i];
        a.v27_mask[i] = static_cast<uint8_t>((a.has_v27_down ? a.v27_down_mask[i] : 0) | a.v27_up_mask[i]);
    }
    for (size_t i = 0; i < n; ++i) {
        uint8_t& chg = a.programming_change_mask[i];
        const uint8_t frz = a.freeze_mask[i], lut = a.lutram_mask[i], lutp = a.lutram_prev_mask[i], v27 = a.v27_mask[i];
        // Each of these three switches, when set, keeps a group of bits in the change mask that is
        // otherwise taken out: frozen bits, the bits of both LUTRAM masks, and v27 bits.
        if (!m_pr_dont_freeze_blocks) chg &= static_cast<uint8_t>(~frz);
        if (!m_pr_dont_multipass_lutrams) chg &= static_cast<uint8_t>(~lut & ~lutp);
        if (!m_pr_revert_prev_flow) chg &= static_cast<uint8_t>(~v27);
        // Marks the changed bits, less those v27 bits that are 1 in the image. Where chg has
        // already lost its v27 bits the first term alters nothing, so it matters only with
        // m_pr_revert_prev_flow. Image 1100, v27 1010 and chg 1111 give 0111.
        a.programming_clear_mask[i] = static_cast<uint8_t>(~(a.programming_clear_mask[i] & v27) & chg);
        // Freeze bits are forced to 1 first and LUTRAM bits to 0 after, so a bit in both ends as
        // 0: image 0001, freeze 0110 and LUTRAM 0010 give 0101.
        a.programming_sof_cram[i] = static_cast<uint8_t>((a.programming_sof_cram[i] | frz) & ~lut & ~lutp);
        if (!m_pr_revert_prev_flow) a.v27_up_clear_mask[i] &= a.v27_up_mask[i];
    }
    if (m_pr_use_base) {
        if (!open_sof(m_element->get_pr_base_sof_path(), false, a.pr_base_sof_cram, "Failed to open PR base sof file"))
            return false;
        if (a.pr_base_sof_cram.size() != n)
            return refuse_masks(m_output_file, "The PR base SRAM object does not match the size of the CRAM image.");
    }
    return true;
}

// ---------------------------------------------------------------------------
// Mask frames and care frames
// ---------------------------------------------------------------------------

uint32_t PGMIO_PR_BITS::get_k4_frame_bit_size(const PGMIO_BIT_VECTOR* frame) const
{
    const uint32_t extra = frame->get_type() == PGMIO_CORE_FRAME ? m_core_frame_extra_words : m_k4_frame_extra_words;
    // The tail is rounded with 16 added, so 16 tail bits make one word and 15 make none.
    const uint32_t overhead = m_frame_header_words + m_edcrc_bits / 32 + (m_frame_tail_bits + 16) / 32;
    const uint32_t words = frame->get_bit_size() / 32;
    PGMIO_CHECK(SOURCE_PR_MASKS, words >= overhead + extra, "frame_size > overhead");
    const uint32_t data_bits = 32 * (words - overhead - extra);
    PGMIO_CHECK(SOURCE_PR_MASKS, m_parallel_frame_size == data_bits / 32,
                "m_parallel_frame_size == (new_frame_size / (sizeof(DWORD) * 8))");
    // The data doubles in a K4 frame while the overhead stays. With 2 header words, 32 EDCRC bits,
    // 16 tail bits and no extra words the overhead is 4 words; a 14-word frame then has 320 data
    // bits and gives 128 + 640 = 768 bits.
    return 32 * (overhead + m_k4_frame_extra_words) + 2 * data_bits;
}

// Builds one output frame for each pair of equal index, so positions in m_tmp_bv_list are still
// frame numbers. Both members have to be empty on entry, or the positions would shift; emit_group
// clears them after use.
void PGMIO_PR_BITS::combine_sof_and_mask_frames(const PGMIO_BV_LIST& sof, const PGMIO_BV_LIST& mask, int kind)
{
    PGMIO_CHECK(SOURCE_PR_MASKS, sof.size() == mask.size(), "bv_sof_list->size() == bv_mask_list->size()");
    PGMIO_CHECK(SOURCE_PR_MASKS, m_tmp_bv_list.m_bv_list.empty() && m_frame_vec.empty(),
                "m_tmp_bv_list.empty() && m_frame_vec.empty()");
    for (uint32_t k = 0; k < sof.size(); ++k) {
        const PGMIO_BIT_VECTOR* s = sof[k];
        const PGMIO_BIT_VECTOR* m = mask[k];
        PGMIO_CHECK(SOURCE_PR_MASKS, s->get_type() == m->get_type(), "type_list == type_mask");
        PGMIO_CHECK(SOURCE_PR_MASKS, s->get_type() == PGMIO_CORE_FRAME, "type_list == PGMIO_CORE_FRAME");
        PGMIO_CHECK(SOURCE_PR_MASKS, s->get_bit_size() == m->get_bit_size(),
                    "bv_sof->get_bit_size() == bv_mask->get_bit_size()");
        PGMIO_CHECK(SOURCE_PR_MASKS, s->get_bit_size() % 8 == 0, "(bv->get_bit_size() % 8) == 0");
        auto out = std::make_unique<PGMIO_BIT_VECTOR>(s->get_bit_size(), false, PGMIO_CORE_FRAME);
        const uint32_t bytes = s->get_bit_size() / 8;
        if (kind == INST_SCRUB) {
            // Mended: a non-care frame taken into a SCRUB region was written as zeros.
            std::copy(s->get_base_address(), s->get_base_address() + bytes, out->get_base_address());
            // The output is the full SOF frame here, so its bytes do not show whether the mask
            // touches it. The frame number is recorded instead.
            if (!is_frame_neutral(m, INST_OR)) m_frame_vec.push_back(k);
        } else {
            // For INST_AND the SOF data is not used: zeros fall on the mask's bits and ones
            // elsewhere, so bits outside the mask survive the AND. With SOF 0xC5 and mask 0x0F,
            // INST_AND gives 0xF0 and the other branch 0x05.
            for (uint32_t i = 0; i < bytes; ++i)
                out->get_base_address()[i] =
                    kind == INST_AND ? static_cast<uint8_t>(~m->get_base_address()[i])
                                     : static_cast<uint8_t>(s->get_base_address()[i] & m->get_base_address()[i]);
        }
        m_tmp_bv_list.m_bv_list.push_back(std::move(out));
    }
}

// Lists, in rising order, the numbers of the frames with a non-zero byte. If all frames are zero,
// frame_vec stays empty, which is no error.
void PGMIO_PR_BITS::collect_care_frames(const PGMIO_BV_LIST& list, std::vector<uint32_t>& frame_vec) const
{
    PGMIO_CHECK(SOURCE_PR_MASKS, !list.empty(), "!bv_list.empty()");
    PGMIO_CHECK(SOURCE_PR_MASKS, frame_vec.empty(), "frame_vec.empty()");
    for (uint32_t k = 0; k < list.size(); ++k) {
        const uint8_t* d = list[k]->get_base_address();
        if (std::any_of(d, d + list[k]->get_bit_size() / 8, [](uint8_t b) { return b != 0; })) frame_vec.push_back(k);
    }
}

// Picks extra frames to bring short runs of care frames up to three. Runs are collected up to
// last, which has to be a care frame itself so that the final run can be closed there; short runs
// are then widened into the gaps beside them.
void PGMIO_PR_BITS::find_dummy_care_frames(std::set<uint32_t>& dummy, const PGMIO_BV_LIST& list,
                                           const std::vector<uint32_t>& frame_vec, int kind, uint32_t last)
{
    PGMIO_CHECK(SOURCE_PR_MASKS, dummy.empty(), "dummy_care_frame_set.empty()");
    PGMIO_CHECK(SOURCE_PR_MASKS, last < list.size(), "last_frame < bv_list.size()");
    // Holds the start and end of each run in turn, both inclusive: care frames 4, 5 and 9 give 4,
    // 5, 9, 9.
    std::vector<uint32_t> bounds;
    bool open = false, care = false;
    for (uint32_t i = 0; i <= last; ++i) {
        care = is_care_frame(list[i], i, frame_vec, kind);
        if (care && !open) {
            bounds.push_back(i);
            open = true;
        } else if (!care && open) {
            PGMIO_CHECK(SOURCE_PR_MASKS, i > 0, "i > 0");
            bounds.push_back(i - 1);
            open = false;
        }
    }
    PGMIO_CHECK(SOURCE_PR_MASKS, open && care, "found_start && care_frame");
    bounds.push_back(last);
    PGMIO_CHECK(SOURCE_PR_MASKS, !bounds.empty(), "!active_region_frame_vec.empty()");
    PGMIO_CHECK(SOURCE_PR_MASKS, bounds.size() % 2 == 0,
                "(static_cast<DWORD>(active_region_frame_vec.size()) % 2) == 0");
    const auto insert = [&](uint32_t f) {
        dummy.insert(f);
        pgmio_debug_print(2, "Inserted dummy care frame = %d", static_cast<int>(f));
    };
    if (bounds.size() == 2) {
        const uint32_t s = bounds[0], e = bounds[1], size = e - s + 1;
        pgmio_debug_print(2, "Only one active region detected: %d to %d, size %d", static_cast<int>(s),
                          static_cast<int>(e), static_cast<int>(size));
        // A lone run grows downwards if it starts at frame 2 or later, and upwards otherwise: 10
        // to 10 gets 9 and 8, while 1 to 1 gets 2 and 3.
        if (size <= 2) insert(s >= 2 ? s - 1 : e + 1);
        if (size == 1) insert(s >= 2 ? s - 2 : e + 2);
        return;
    }
    uint32_t cs = bounds[0], ce = bounds[1];
    for (size_t k = 2; k + 1 < bounds.size(); k += 2) {
        const uint32_t ns = bounds[k], ne = bounds[k + 1];
        const uint32_t cur = ce - cs + 1, next = ne - ns + 1;
        PGMIO_CHECK(SOURCE_PR_MASKS, ns > ce + 1, "skip_region_size > 0");
        // skip counts the free frames left in the gap, and low is the lowest frame of the next run
        // so far. For runs 4 to 4 and 9 to 10 skip starts at 4; frames 5 and 6 go to the first run
        // and 8 to the second, which leaves 7 free.
        uint32_t skip = ns - ce - 1, low = ns;
        pgmio_debug_print(2, "current_region_start_frame = %d, current_region_end_frame = %d", int(cs), int(ce));
        pgmio_debug_print(2, "next_region_start_frame = %d, next_region_end_frame = %d", int(ns), int(ne));
        pgmio_debug_print(2, "current_region_size = %d, next_region_size = %d, skip_region_size = %d", int(cur),
                          int(next), int(skip));
        // This can hold only for the first run. In later rounds the current run has already been
        // widened or joined to three frames or more.
        if (cur <= 2) {
            insert(ce + 1);
            --skip;
            // The gap has at least one frame, so the first insert needs no test. The second does,
            // or it would reach into the next run and wrap the unsigned skip.
            if (cur == 1 && skip != 0) {
                insert(ce + 2);
                --skip;
            }
        }
        // The next run takes from what is left, two frames for a run of one and one for a run of
        // two. If the gap runs out first, the runs have joined and are long enough together.
        for (uint32_t n = 0; next <= 2 && skip != 0 && n < (next == 1 ? 2u : 1u); ++n) {
            insert(--low);
            --skip;
        }
        bool closed = skip == 0;
        // With this flag each run is followed by one closing frame, which would use up a gap of
        // one, so the runs are joined instead. In the example above frame 7 is taken and the run
        // becomes 4 to 10.
        if (m_pr_fail_to_write_last_frame && skip == 1) {
            insert(--low);
            closed = true;
        }
        // After a join cs keeps its old value, so the next round measures the joined run as a
        // whole.
        if (closed)
            pgmio_debug_print(2, "No more skip region in between these two PR regions.");
        else
            cs = low;
        ce = ne;
    }
}

namespace {
// Where a K4 frame's EDCRC lies: 8 bytes when bit 0 of byte 8 is set, else
// 4, ending 4 bytes before the frame's end.
uint32_t edcrc_bytes(const PGMIO_BIT_VECTOR* frame)
{
    const uint32_t bytes = frame->get_bit_size() / 8;
    PGMIO_CHECK(SOURCE_PR_MASKS, frame->get_bit_size() % 8 == 0 && bytes >= 16, "(bv->get_bit_size() % 8) == 0");
    return (frame->get_base_address()[8] & 1u) != 0 ? 8 : 4;
}
}  // namespace

// Copies one entry per frame in list order, as restore_edcrc_words pairs them by position alone.
// In a 64-byte frame the range ends before byte 60, so an 8-byte EDCRC is bytes 52 to 59 and a
// 4-byte one bytes 56 to 59.
void PGMIO_PR_BITS::save_edcrc_words(const PGMIO_BV_LIST& k4_list, PGMIO_PR_BV_LIST& edcrc_list) const
{
    PGMIO_CHECK(SOURCE_PR_MASKS, edcrc_list.m_bv_list.empty(), "edcrc_bv_list.empty()");
    for (const PGMIO_BIT_VECTOR* frame : k4_list) {
        const uint32_t n = edcrc_bytes(frame), end = frame->get_bit_size() / 8 - 4;
        auto bv = std::make_unique<PGMIO_BIT_VECTOR>(8 * n, false, PGMIO_GENERAL_BV_FRAME);
        std::copy(frame->get_base_address() + end - n, frame->get_base_address() + end, bv->get_base_address());
        edcrc_list.m_bv_list.push_back(std::move(bv));
    }
}

void PGMIO_PR_BITS::restore_edcrc_words(const PGMIO_BV_LIST& k4_list, const PGMIO_PR_BV_LIST& edcrc_list) const
{
    PGMIO_CHECK(SOURCE_PR_MASKS, !edcrc_list.m_bv_list.empty(), "!edcrc_bv_list.empty()");
    auto it = edcrc_list.m_bv_list.begin();
    for (PGMIO_BIT_VECTOR* frame : k4_list) {
        PGMIO_CHECK(SOURCE_PR_MASKS, it != edcrc_list.m_bv_list.end(), "edcrc_bv_list_iter != edcrc_bv_list.end()");
        // The size is worked out again from the frame's own flag bit, so a rebuild has to keep
        // that bit as it was when the words were saved, or the checks below stop the run.
        const uint32_t n = edcrc_bytes(frame), end = frame->get_bit_size() / 8 - 4, have = (*it)->get_bit_size() / 8;
        if (n == 8)
            PGMIO_CHECK(SOURCE_PR_MASKS, have == 8, "edcrc_bv_size_in_bytes == 8");
        else
            PGMIO_CHECK(SOURCE_PR_MASKS, have == 4, "edcrc_bv_size_in_bytes == 4");
        std::copy((*it)->get_base_address(), (*it)->get_base_address() + n, frame->get_base_address() + end - n);
        ++it;
    }
    // Catches a list with fewer frames than were saved; one with more is caught at the top of the
    // loop.
    PGMIO_CHECK(SOURCE_PR_MASKS, it == edcrc_list.m_bv_list.end(), "edcrc_bv_list_iter == edcrc_bv_list.end()");
}

// ---------------------------------------------------------------------------
// Frames to instructions
// ---------------------------------------------------------------------------

void PGMIO_PR_BITS::emit_group(const PGMIO_PR_BV_LIST& list, const PGMIO_PR_BV_LIST* mask, int inst_type)
{
    // With a mask, the frames to send are built in m_tmp_bv_list, and INST_SCRUB also fills
    // m_frame_vec; without one, the list goes out as it is.
    if (mask != nullptr) {
        combine_sof_and_mask_frames(list.view(), mask->view(), inst_type);
        emit_frame_flow_instructions(m_tmp_bv_list.view(), m_frame_vec, inst_type);
    } else {
        emit_frame_flow_instructions(list.view(), m_frame_vec, inst_type);
    }
    // The next call with a mask requires both members to be empty. Clearing has to wait until the
    // emit call is done, as that works on a view of the temporary list.
    m_tmp_bv_list.clear_and_delete();
    m_frame_vec.clear();
}

// Turns each gap into skip instructions and each run of care frames into first, regular and last
// data instructions. bv_list decides what is a care frame, but CRAM data comes from the frame of
// the same number in m_tmp_k4_bv_list; ERAM data comes from bv_list itself. In the main loop n is
// the frame reached, s the frames to skip up to it and r the length of the run.
void PGMIO_PR_BITS::emit_generator_flow_instructions(const PGMIO_BV_LIST& bv_list,
                                                     const std::vector<uint32_t>& frame_vec, int inst_type,
                                                     bool eram_block)
{
    PGMIO_CHECK(SOURCE_PR_MASKS, m_fbgen_flow, "m_fbgen_flow");
    PGMIO_CHECK(SOURCE_PR_MASKS, !bv_list.empty(), "!bv_list.empty()");
    PGMIO_CHECK(SOURCE_PR_MASKS, frame_vec.empty() || inst_type == INST_SCRUB || m_pr_use_base,
                "frame_vec.empty() || (inst_type == INST_SCRUB) || m_pr_use_base");
    const bool cram = !eram_block, last_dummy = cram && m_pr_fail_to_write_last_frame;
    const uint32_t count = static_cast<uint32_t>(bv_list.size());
    const PGMIO_BV_LIST k4 = m_tmp_k4_bv_list.view();
    if (cram) PGMIO_CHECK(SOURCE_PR_MASKS, !k4.empty(), "!m_tmp_k4_bv_list.empty()");
    uint32_t last = count;
    // With last_dummy the final frame of the list is left out of the search, because a run ending
    // there would have no frame after it to close with.
    for (uint32_t i = last_dummy ? count - 1 : count; i-- > 0;)
        if (is_care_frame(bv_list[i], i, frame_vec, inst_type)) {
            last = i;
            break;
        }
    // The return comes before the first instruction is added, so a list without care frames puts
    // nothing in the output.
    if (last == count) return;
    std::set<uint32_t> dummy;
    if (cram && m_pr_insert_dummy_care_frames) {
        PGMIO_CHECK(SOURCE_PR_MASKS, frame_vec.empty() || m_pr_use_base, "frame_vec.empty() || m_pr_use_base");
        PGMIO_CHECK(SOURCE_PR_MASKS, inst_type != INST_SCRUB, "inst_type != INST_SCRUB");
        find_dummy_care_frames(dummy, bv_list, frame_vec, inst_type, last);
    }
    if (m_pr_exclude_skip_for_cram_set && (m_current_stage == 7 || m_current_stage == 8 || m_current_stage == 9)) {
        // In these three stages the frames below last all count as care frames, so 0 to last forms
        // a single run and no skip is needed.
        dummy.clear();
        for (uint32_t f = 0; f < last; ++f) dummy.insert(f);
    }
    for (uint32_t f : dummy) pgmio_debug_print(2, "dummy_care_frame_set[%d] = %d", int(f), int(f));
    add_clear_and_assert_ar();
    const auto care = [&](uint32_t n) {
        return n < count && (dummy.count(n) != 0 || is_care_frame(bv_list[n], n, frame_vec, inst_type));
    };
    // The data size of a frame in words as the next-frame field gives it.
    const auto next_size = [&](uint32_t n) {
        PGMIO_CHECK(SOURCE_PR_MASKS, n < count, "bv_list_iter != bv_list.end()");
        return bv_list[n]->get_bit_size() / 32 - 4;
    };
    const auto k4_at = [&](uint32_t n) {
        PGMIO_CHECK(SOURCE_PR_MASKS, n < k4.size(), "k4_bv_list_iter != m_tmp_k4_bv_list.end()");
        return k4[n];
    };
    uint32_t n = 0, s = 0;
    for (;;) {
        // s goes on from what the previous run left, which is 1 with last_dummy. A run ending at 7
        // and the next starting at 12 then give s = 5, and 4 without it.
        while (!care(n) && !(last_dummy && n > last)) {
            ++s;
            ++n;
            PGMIO_CHECK(SOURCE_PR_MASKS, n < count, "bv_list_iter != bv_list.end()");
            if (cram) k4_at(n);
        }
        uint32_t r = 0;
        while (care(n + r) && !(last_dummy && n + r > last)) ++r;
        if (r == 0) {
            PGMIO_CHECK(SOURCE_PR_MASKS, last_dummy && n > last, "sub_region_size != 0");
            s = 0;
        }
        PGMIO_CHECK(SOURCE_PR_MASKS, m_pr_allow_skips_within_lutrams, "m_pr_allow_skips_within_lutrams");
        pgmio_debug_print(2, "skip = %d, sub_region_size = %d, frame_number = %d, last_processed_frame = %d", int(s),
                          int(r), int(n), int(last));
        if (s > 0) {
            PGMIO_CHECK(SOURCE_PR_MASKS, m_pr_dont_apply_skip_ar_workaround, "m_pr_dont_apply_skip_ar_workaround");
            if (!cram) {
                PGMIO_CHECK(SOURCE_PR_MASKS, s % 512 == 0, "(skip % 512) == 0");
                // ERAM skips count blocks of 512 frames, with one added unless the gap began at
                // frame 0. A first run at 1024 has s = 1024 and gives 2; if it ends at 1535 and
                // the next starts at 2048, s is 512 and the result is again 2.
                const uint32_t u = s / 512 + (s / 512 != n / 512 ? 1 : 0);
                if (u <= 128) {
                    add_skip_instruction(u, SKIP_DIR_DOWN);
                } else {
                    // 129 blocks are split into 127 and 2, since 128 would leave a second skip of
                    // 1; 130 gives 128 and 2.
                    add_skip_instruction(u == 129 ? 127 : 128, SKIP_DIR_DOWN);
                    add_skip_instruction(u == 129 ? 2 : u - 128, SKIP_DIR_DOWN);
                }
            } else if (s > 1) {
                add_skip_instruction(s, SKIP_DIR_DOWN);
            } else {
                pgmio_debug_print(2, "Performed workaround for skip = 1 to reach target frame = %d", int(n));
                // A CRAM skip of one is sent as a pair with a net move of one frame. Below frame 3
                // there is no room to go up first, so the order is 3 down, then 2 up.
                if (n < 3) {
                    add_skip_instruction(3, SKIP_DIR_DOWN);
                    add_skip_instruction(2, SKIP_DIR_UP);
                } else if (n % 92 == 2) {
                    // The move starts at n - 1, so 2 up would land on n - 3, which is offset 91 in
                    // a group of 92. For n = 94 that is frame 91; 3 up lands on 90 instead, and 4
                    // down reaches 94.
                    pgmio_debug_print(2, "Performed workaround to avoid SKIP_UP to hit offset frame 91 - CASE:338996");
                    add_skip_instruction(3, SKIP_DIR_UP);
                    add_skip_instruction(4, SKIP_DIR_DOWN);
                } else {
                    add_skip_instruction(2, SKIP_DIR_UP);
                    add_skip_instruction(3, SKIP_DIR_DOWN);
                }
            }
        }
        if (r > 0) {
            if (cram && r < 3) {
                if (m_pr_insert_dummy_care_frames)
                    pgmio_internal_error("Sub-region size should be >=3 after dummy care frame insertion",
                                         SOURCE_PR_MASKS, __LINE__);
                pgmio_debug_print(2,
                                  "Performed workaround for minimum 3 frames per PR REGION (Actual PR REGION size = "
                                  "%d) on target frame = %d",
                                  int(r), int(n));
                // With last_dummy the closing frame after the run counts as well, so one added
                // frame brings a run of 1 to three written frames; without it two are needed.
                const uint32_t b = last_dummy ? 1 : 2;
                r += b;
                // From frame 3 on the run grows downwards, and the skips move back by a net b
                // frames to match. Nearer the start it grows upwards and the position stays.
                if (n >= 3) {
                    if (last_dummy) {
                        add_skip_instruction(3, SKIP_DIR_UP);
                        add_skip_instruction(2, SKIP_DIR_DOWN);
                    } else {
                        add_skip_instruction(2, SKIP_DIR_UP);
                    }
                    n -= b;
                }
                PGMIO_CHECK(SOURCE_PR_MASKS, n + r <= count, "bv_list_iter != bv_list.end()");
            }
            if (cram) {
                if (!m_pr_use_base) {
                    // Gives the size of the run's first frame; the size of each later one is
                    // passed with the data instruction before it.
                    add_read_frame_instruction(next_size(n));
                    pgmio_debug_print(2, "READ_FRAME: first_frame_size=%08x", next_size(n));
                }
                do_cram_data_instruction(k4_at(n), PR_FIRST, inst_type, n, next_size(n + 1));
                uint32_t j = n + 1;
                for (; j + 1 < n + r; ++j) do_cram_data_instruction(k4_at(j), PR_REG, inst_type, j, next_size(j + 1));
                // The run's own final frame goes out as a regular one, and the frame after it
                // takes the PR_LAST place: for a run from 5 to 7, frame 7 is regular and 8 is
                // last.
                if (last_dummy) {
                    do_cram_data_instruction(k4_at(j), PR_REG, inst_type, j, next_size(j + 1));
                    ++j;
                }
                // When the closing frame is the final K4 frame, it is written with INST_OR
                // whatever inst_type is.
                const bool dummy_last = last_dummy && j + 1 == k4.size();
                if (dummy_last) pgmio_debug_print(2, "LAST_FRAME: writing dummy last frame");
                do_cram_data_instruction(k4_at(j), PR_LAST, dummy_last ? INST_OR : inst_type, j, m_nonK4_frame_size);
                add_write_last_value_instruction();
                s = last_dummy ? 1 : 0;
            } else {
                do_eram_data_instruction(bv_list[n], PR_FIRST, inst_type, n);
                for (uint32_t j = n + 1; j + 1 < n + r; ++j) do_eram_data_instruction(bv_list[j], PR_REG, inst_type, j);
                do_eram_data_instruction(bv_list[n + r - 1], PR_LAST, inst_type, n + r - 1);
                add_eram_write_last_instruction();
                s = 0;
            }
        }
        // The loop ends at last and not at the end of the list, so no trailing skip is emitted for
        // the frames behind it.
        if (r == 0 || n + r - 1 >= last) break;
        n += r;
    }
}
