// The PR generator's flows: the frame flow (mask frames from the bitstream
// builder, AND/OR/SCRUB groups in the order the settings give, K4 mask frames
// and frame EDCRCs) and the generator flow (up to fourteen stages, each
// turning one image and mask into core and K4 frames through the frame-bits
// generator), and the mask dumps.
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
#include "prog_bitsgen.h"

// Builds m_pr_inst_list, the instruction program, by one of two routes that m_fbgen_flow keeps
// apart. In the frame flow, prepare_mask_elements turns the image and masks into frame lists in
// m_scratch; create_frame_flow_pr_bitstream then combines copies of them bitwise and passes the
// results to emit_group, while the K4 encoders build single frames through m_f2p. In the generator
// flow, create_pr_bitstream_with_fbgen fills m_masks and calls process_stage for the enabled
// stages, which makes frames and emits them. Stages share the m_tmp lists, m_frame_vec, the
// generator's settings and the running base image, so their order matters.
void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace {

constexpr const char* SOURCE_PR_FLOWS = "pgm/pgmio/pgmio_pr_bits";

// Posts the reason against the file being made and returns false, so that a caller can refuse and
// leave in one return statement.
bool refuse_flow(const FIO_PATH& path, const std::string& reason)
{
    pgmio_post(pgmio_msg_fail_to_create_file("partial-reconfiguration bitstream", path.fullpath(), reason));
    return false;
}

// Feeds trace output only. The counts are ordinary function arguments, so they are computed
// whatever the debug level is.
uint32_t count_ones(const std::vector<uint8_t>& bytes)
{
    uint32_t n = 0;
    for (uint8_t b : bytes) n += static_cast<uint32_t>(__builtin_popcount(b));
    return n;
}

// x &= ~y, frame by frame.
void and_not(PGMIO_PR_BV_LIST& x, const PGMIO_PR_BV_LIST& y)
{
    // Works on a negated copy, so y stays as it was and can be used again by later groups. With x
    // = 1100 and y = 1010 the inverted list is 0101 and x becomes 0100.
    PGMIO_PR_BV_LIST inverted;
    y.negate_to(inverted);
    x.bitwise_op(inverted, 0);
}

// The list type can be moved but not copied, so a working copy has to be asked for explicitly. The
// result leaves by move.
PGMIO_PR_BV_LIST copy_of(const PGMIO_PR_BV_LIST& list)
{
    PGMIO_PR_BV_LIST out;
    list.copy_to(out);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame flow: mask frames
// ---------------------------------------------------------------------------

void PGMIO_PR_BITS::keep_core_frames(PGMIO_PR_BV_LIST& frames) const
{
    // Keeps the core frames in their order and drops the other types. A K4 frame here would mean
    // that the builder ran with redundancy on, which convert_mask_to_frames rules out beforehand.
    PGMIO_CHECK(SOURCE_PR_FLOWS, !m_fbgen_flow, "!m_fbgen_flow");
    pgmio_debug_print(2, "Size of list before: %d", static_cast<int>(frames.m_bv_list.size()));
    PGMIO_PR_BV_LIST kept;
    for (auto& bv : frames.m_bv_list) {
        PGMIO_CHECK(SOURCE_PR_FLOWS, bv->get_type() != PGMIO_CORE_K4_FRAME, "type_bv != PGMIO_CORE_K4_FRAME");
        // Moving leaves null entries behind in the old list, so it must not be read again before
        // the assignment below replaces it as a whole.
        if (bv->get_type() == PGMIO_CORE_FRAME) kept.m_bv_list.push_back(std::move(bv));
    }
    frames = std::move(kept);
    pgmio_debug_print(2, "Size of list after: %d", static_cast<int>(frames.m_bv_list.size()));
    // Position i stands for frame i throughout the frame flow, so one missing or surplus frame
    // would shift the frames after it against their numbers.
    PGMIO_CHECK(SOURCE_PR_FLOWS, frames.m_bv_list.size() == m_n_frames, "new_bv_list->size() == m_n_frames");
}

// Passes the mask off as the CRAM image of a scratch chain element and lets the bitstream builder
// cut it into frames. The real image takes the same route, so a mask bit and the image bit it
// governs land at the same place in their frames, and the lists can be combined bit by bit.
bool PGMIO_PR_BITS::convert_mask_to_frames(const std::vector<uint8_t>& mask, PGMIO_PR_BV_LIST& frames)
{
    PGMIO_CHECK(SOURCE_PR_FLOWS, !m_fbgen_flow, "!m_fbgen_flow");
    const PGMIO_BITFIELD* bitfield = m_element->get_bitfield();
    PGMIO_CHECK(SOURCE_PR_FLOWS, bitfield != nullptr, "bitfield != 0");
    // Masks of another size than the image come from the user's files:
    // refused with a message instead of stopping the process.
    if (bitfield->get_byte_size() != mask.size())
        return refuse_flow(m_output_file, "A PR mask does not match the size of the CRAM image.");
    pgmio_debug_print(2, "MASK has %d total bits", static_cast<int>(8 * mask.size()));
    pgmio_debug_print(2, "Number of 1s found in mask before conversion is %d", static_cast<int>(count_ones(mask)));
    // The copied bitfield supplies the device's dimensions to the builder, while its CRAM bytes
    // are overwritten with the mask. The size test above guarantees that the copy fits exactly.
    auto* image = new PGMIO_BITFIELD(*bitfield);
    std::copy(mask.begin(), mask.end(), image->get_base_address());
    PGM_CHAIN_ELEMENT scratch(m_element->get_device());
    scratch.set_bitfield(image);
    scratch.init_bv_list(0);
    PGMIO_F2P f2p(m_element->get_device(), m_element->get_user_display_name());
    f2p.clear_process_redund();  // core frames only
    if (!f2p.create_bitstream(&scratch, nullptr, nullptr)) return false;
    // The old list is dropped only once the builder has succeeded, so a refused mask or a failed
    // build leaves the caller's frames untouched.
    frames.clear_and_delete();
    // The frames belong to the scratch element, which ends with this method, hence the copies. If
    // the builder left no list, frames stays empty and the count check in keep_core_frames catches
    // it.
    if (scratch.get_bv_list(0) != nullptr)
        for (const PGMIO_BIT_VECTOR* bv : *scratch.get_bv_list(0))
            if (bv != nullptr) frames.m_bv_list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(*bv));
    keep_core_frames(frames);
    clear_frame_padding(frames, false);
    pgmio_debug_print(2, "Number of 1s found in mask after conversion is %d",
                      static_cast<int>(count_list_ones(frames, false)));
    return true;
}

// Fills m_scratch from the image and masks, reusing one byte buffer for the masks. Several lists
// depend on earlier ones or on the mask still in the buffer, so the steps cannot be reordered
// freely. A refusal part way leaves m_scratch_ready false, and the next call starts again from the
// beginning.
bool PGMIO_PR_BITS::prepare_mask_elements()
{
    PGMIO_CHECK(SOURCE_PR_FLOWS, !m_fbgen_flow, "!m_fbgen_flow");
    const PGMIO_BITFIELD* bitfield = m_element->get_bitfield();
    if (bitfield == nullptr || bitfield->get_base_address() == nullptr)
        return refuse_flow(m_output_file, "The SRAM object of the PR region has no CRAM data.");
    const std::vector<uint8_t> sof(bitfield->get_base_address(),
                                   bitfield->get_base_address() + bitfield->get_byte_size());
    pgmio_debug_print(2, "Original SOF has %d total bits", static_cast<int>(8 * sof.size()));
    pgmio_debug_print(2, "Number of 1s found in original SOF is %d", static_cast<int>(count_ones(sof)));
    pgmio_debug_print(2, "***** Start SOF processing without redundancy *****");
    if (!convert_mask_to_frames(sof, m_scratch.sof)) return false;
    std::vector<uint8_t> mask;
    pgmio_debug_print(2, "***** Start Change Mask Processing *****");
    if (!get_mask(PR_MASK_CHANGE, mask) || !convert_mask_to_frames(mask, m_scratch.change)) return false;
    pgmio_debug_print(2, "***** Start Freeze Mask Processing *****");
    if (!get_mask(PR_MASK_FREEZE, mask) || !convert_mask_to_frames(mask, m_scratch.freeze)) return false;
    zero_type1_other_frames(m_scratch.freeze);
    // The same freeze mask, still in the buffer, is converted a second time because the list above
    // has already lost its type1_other frames. The two lists split the mask by frame, so that the
    // flow can release the two parts at different times.
    if (!convert_mask_to_frames(mask, m_scratch.freeze_m20k)) return false;
    keep_type1_other_frames(m_scratch.freeze_m20k);
    pgmio_debug_print(2, "***** Start LUTRAM Mask Processing *****");
    if (!get_mask(PR_MASK_LUTRAM, mask) || !convert_mask_to_frames(mask, m_scratch.lutram)) return false;
    // Restricts the LUTRAM mask to bits that also change, which needs the change list to be
    // complete by now. A LUTRAM bit outside the change mask must not be cleared or rewritten.
    m_scratch.lutram.bitwise_op(m_scratch.change, 0);
    pgmio_debug_print(2, "***** Start RAM powerdown Mask Processing *****");
    const PGMIO_PR_MASK* pr_mask = m_element->get_pr_mask();
    const PGMIO_MASK_BYTES* powerdown = pr_mask != nullptr ? pr_mask->get_ram_powerdown_high_buffer_ptr() : nullptr;
    // This mask comes straight from the element's PR mask instead of get_mask, so its absence has
    // to be refused here.
    if (powerdown == nullptr) return refuse_flow(m_output_file, "The PR mask holds no RAM power-down mask.");
    if (!convert_mask_to_frames(std::vector<uint8_t>(powerdown->begin(), powerdown->end()), m_scratch.ram_powerdown))
        return false;
    pgmio_debug_print(2, "***** Start ERAM Mask Processing *****");
    // The block RAM list is taken from the change mask and then cut down to the type1 ERAM frames,
    // so it covers just the RAM frames that change.
    if (!get_mask(PR_MASK_CHANGE, mask) || !convert_mask_to_frames(mask, m_scratch.eram)) return false;
    keep_type1_eram_frames(m_scratch.eram);
    pgmio_debug_print(2, "***** Start Initialized ERAM Mask Processing *****");
    if (!get_mask(PR_MASK_INIT_RAM, mask) || !convert_mask_to_frames(mask, m_scratch.initialized_eram)) return false;
    keep_type1_eram_frames(m_scratch.initialized_eram);
    // Set last, because create_frame_flow_pr_bitstream skips the preparation and
    // encode_k4_and_or_mask_frame reads the change list once this is true.
    m_scratch_ready = true;
    return true;
}

// ---------------------------------------------------------------------------
// Frame flow: EDCRC and K4 mask frames
// ---------------------------------------------------------------------------

void PGMIO_PR_BITS::write_frame_edcrc(PGMIO_BIT_VECTOR* frame, uint32_t frame_number) const
{
    // Computes the check word over the payload alone and stores it in the word before the tail
    // word. For a frame of 1120 bits with 3 header words the payload starts at bit 96 and is 1120
    // - 64 - 96 = 960 bits long, the check word fills bytes 132 to 135 and the tail word bytes 136
    // to 139.
    PGMIO_CHECK(SOURCE_PR_FLOWS, m_f2p != nullptr, "m_f2p != 0");
    const uint32_t h = header_words(frame), bits = frame->get_bit_size();
    const uint32_t region = m_edcrc_bits / 32 * 32 + (m_frame_tail_bits + 16) / 32 * 32;
    PGMIO_CHECK(SOURCE_PR_FLOWS, bits % 8 == 0 && region == 64 && bits >= 64 + 32 * h, "frame_size > overhead");
    const uint32_t crc = m_f2p->calculate_edcrc_for_pr(m_element, frame, frame_number, 32 * h, bits - 64 - 32 * h);
    uint32_t value = crc;
    // The setting wins over the full-change mode. In both cases the computed value is dropped, and
    // the stored word no longer depends on the frame's data.
    if (cfg_is_on("pgm_write_zeroes_to_edcrc_for_scrub"))
        value = 0;
    else if (m_gen_full_change_mask_pr_bitstream)
        value = 0xFFFFFFFFu;
    pgmio_debug_print(2, "frame NUMBER = %d, EDCRC = %08x", static_cast<int>(frame_number), value);
    uint8_t* at = frame->get_base_address() + (bits - 64) / 8;
    // Low byte first: 0x11223344 is stored as 44 33 22 11.
    for (uint32_t i = 0; i < m_edcrc_bits / 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_PR_BITS::encode_k4_and_or_mask_frame(const PGMIO_BIT_VECTOR* frame,
                                                                             uint32_t frame_number, int inst_type) const
{
    // Builds the K4 frame of an AND or OR mask frame from the redundancy entries of its frame
    // number. Unlike the SCRUB branch of encode_k4_mask_frame it writes no EDCRC word. The method
    // is const, yet it switches flags in the shared m_f2p, which must be cleared again before
    // returning.
    PGMIO_CHECK(SOURCE_PR_FLOWS, m_redund != nullptr, "k4_map != 0");
    PGMIO_CHECK(SOURCE_PR_FLOWS, m_f2p != nullptr, "m_f2p != 0");
    const std::vector<PGMIO_K4_II_STAGE*>* entries = m_f2p->engage_k4_red(m_redund, frame_number);
    PGMIO_CHECK(SOURCE_PR_FLOWS, entries != nullptr, "k4_list != 0");
    PGMIO_CHECK(SOURCE_PR_FLOWS, inst_type != INST_SCRUB, "inst_type != INST_SCRUB");
    const uint32_t size = get_k4_frame_bit_size(frame);
    pgmio_debug_print(2, "Getting Encoded Mask frame");
    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    const auto data_of = [&](PGMIO_BIT_VECTOR& k4) {
        // The builder writes behind the header and the extra K4 words; with 3 header words and 1
        // extra word that is byte offset 16. The space before it stays as the new vector was made.
        return k4.get_base_address() + 4 * (m_frame_header_words + m_k4_frame_extra_words);
    };
    // A trial run on the unmodified change mask whose frame is thrown away; it matters only for
    // what the builder itself reports. It is skipped when the scratch lists are not ready or hold
    // no such frame.
    if (m_scratch_ready && frame_number < m_scratch.change.m_bv_list.size()) {
        pgmio_debug_print(2, "Double Checking Old Mask Frame");
        PGMIO_BIT_VECTOR check(size, false, PGMIO_CORE_K4_FRAME);
        m_f2p->set_allow_11_redund();
        m_f2p->create_k4_red_frame(image, entries, m_scratch.change.m_bv_list[frame_number].get(), data_of(check));
        m_f2p->clear_allow_11_redund();
        pgmio_debug_print(2, "Old Mask Frame OK");
    }
    auto out = std::make_unique<PGMIO_BIT_VECTOR>(size, false, PGMIO_CORE_K4_FRAME);
    PGMIO_CHECK(SOURCE_PR_FLOWS, out->get_bit_size() % 8 == 0, "new_bv->get_bit_size() % 8 == 0");
    PGMIO_CHECK(SOURCE_PR_FLOWS, out->get_bit_size() / 8 == size / 8,
                "(new_mask_bv->get_bit_size() / 8) == frame_size_in_bytes");
    // The full-change mode takes precedence over the instruction kind. An ordinary OR frame is
    // built with neither permission set.
    if (m_gen_full_change_mask_pr_bitstream)
        m_f2p->set_allow_all_redund();
    else if (inst_type == INST_AND)
        m_f2p->set_allow_11_redund();
    m_f2p->create_k4_red_frame(image, entries, frame, data_of(*out));
    // Both flags are cleared whichever one was set, so that no permission carries over to the next
    // frame built with the same m_f2p.
    m_f2p->clear_allow_all_redund();
    m_f2p->clear_allow_11_redund();
    return out;
}

// SCRUB frames are encoded here and get an EDCRC word, while AND and OR frames go to
// encode_k4_and_or_mask_frame and get none. In the full-change mode the data of either kind is
// then partly overwritten with ones.
std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_PR_BITS::encode_k4_mask_frame(const PGMIO_BIT_VECTOR* frame,
                                                                      uint32_t frame_number, int inst_type) const
{
    pgmio_debug_print(2, "Called with frame number: %d", static_cast<int>(frame_number));
    PGMIO_CHECK(SOURCE_PR_FLOWS, m_redund != nullptr, "m_redund != 0");
    PGMIO_CHECK(SOURCE_PR_FLOWS, m_f2p != nullptr, "m_f2p != 0");
    std::unique_ptr<PGMIO_BIT_VECTOR> out;
    if (inst_type == INST_SCRUB) {
        const std::vector<PGMIO_K4_II_STAGE*>* entries = m_f2p->engage_k4_red(m_redund, frame_number);
        PGMIO_CHECK(SOURCE_PR_FLOWS, entries != nullptr, "k4_list != 0");
        out = std::make_unique<PGMIO_BIT_VECTOR>(get_k4_frame_bit_size(frame), false, PGMIO_CORE_K4_FRAME);
        if (m_gen_full_change_mask_pr_bitstream) m_f2p->set_allow_all_redund();
        m_f2p->create_k4_red_frame(m_element->get_bitfield(), entries, frame,
                                   out->get_base_address() + 4 * (m_frame_header_words + m_k4_frame_extra_words));
        m_f2p->clear_allow_all_redund();
        write_frame_edcrc(out.get(), frame_number);
    } else {
        pgmio_debug_print(2, "Encoding K4 Mask Frame at %d\n", static_cast<int>(frame_number));
        out = encode_k4_and_or_mask_frame(frame, frame_number, inst_type);
    }
    if (m_gen_full_change_mask_pr_bitstream) {
        const uint32_t h = header_words(out.get());
        const uint32_t bytes = out->get_bit_size() / 8;
        PGMIO_CHECK(SOURCE_PR_FLOWS, bytes >= 4 * (trailer_words() + h), "frame_size > overhead");
        const uint32_t num_bytes = bytes - 4 * (trailer_words() + h);
        PGMIO_CHECK(SOURCE_PR_FLOWS, out->get_bit_size() % 8 == 0, "num_bits % 8 == 0");
        PGMIO_CHECK(SOURCE_PR_FLOWS, num_bytes % 8 == 0, "num_bytes % 8 == 0");
        uint8_t* data = out->get_base_address() + 4 * h;
        // Sets the first 8 bytes of every 16-byte group and leaves the other 8 as encoded. With
        // num_bytes = 40, bytes 0-7, 16-23 and 32-39 become 0xFF. Header and trailer lie outside
        // the range, and an EDCRC word written earlier stays valid because in this mode it is a
        // constant.
        for (uint32_t g = 0; g < num_bytes; g += 16) std::fill(data + g, data + std::min(g + 8, num_bytes), 0xFF);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Frame flow
// ---------------------------------------------------------------------------

bool PGMIO_PR_BITS::create_frame_flow_pr_bitstream()
{
    // Combines the scratch lists into disjoint groups and emits them in an order that protects the
    // running device: hold the region, change it, then release it. The list s is the state during
    // the change and sof is the final state. The instruction list is emptied first, so a refusal
    // leaves no instructions of an earlier run.
    PGMIO_CHECK(SOURCE_PR_FLOWS, !m_fbgen_flow, "!m_fbgen_flow");
    m_pr_inst_list.clear();
    if (!m_scratch_ready && !prepare_mask_elements()) return false;
    // The lists are altered below, so copies are used; m_scratch has to survive for further runs
    // and for the trial frame in encode_k4_and_or_mask_frame.
    PGMIO_PR_BV_LIST change = copy_of(m_scratch.change), freeze = copy_of(m_scratch.freeze),
                     freeze_m20k = copy_of(m_scratch.freeze_m20k), lutram = copy_of(m_scratch.lutram),
                     powerdown = copy_of(m_scratch.ram_powerdown), eram = copy_of(m_scratch.eram),
                     init_eram = copy_of(m_scratch.initialized_eram), sof = copy_of(m_scratch.sof);
    const PGMIO_PR_BV_LIST& ram = m_pr_only_initialize_block_rams_with_content ? init_eram : eram;
    const bool dont_freeze = m_pr_dont_freeze_blocks, dont_wake = m_pr_dont_wake_memory_arrays,
               dont_multipass = m_pr_dont_multipass_lutrams;
    // Takes the bits that have groups of their own out of the change mask. With change = 1111,
    // freeze = 0001 and lutram = 0100, change becomes 1010. A plain SCRUB run skips this and keeps
    // those bits in its change group.
    if (!m_use_scrub || m_do_clear_before_scrub) {
        if (!dont_freeze) {
            and_not(change, freeze);
            and_not(change, freeze_m20k);
        }
        if (!dont_wake) and_not(change, powerdown);
        if (!dont_multipass) and_not(change, lutram);
    }
    // Removes the whole block RAM list, not the narrower one that ram may refer to. RAM bits left
    // out because they have no initial content therefore do not slip into the CRAM groups.
    and_not(change, eram);
    // s is the image with freeze bits at 1 and power-down and LUTRAM bits at 0. The AND/OR flow
    // shapes it regardless of the settings, whereas the SCRUB flow leaves out the parts whose
    // groups are switched off, since its frames write those bits too.
    PGMIO_PR_BV_LIST s = copy_of(sof);
    if (!m_use_scrub) {
        s.bitwise_op(freeze, 1);
        s.bitwise_op(freeze_m20k, 1);
        and_not(s, powerdown);
        and_not(s, lutram);
    } else {
        if (!dont_freeze) {
            s.bitwise_op(freeze, 1);
            s.bitwise_op(freeze_m20k, 1);
        }
        if (!dont_wake) and_not(s, powerdown);
        if (!dont_multipass) and_not(s, lutram);
    }
    if (m_gen_full_change_mask_pr_bitstream) {
        pgmio_debug_print(2, "Generating special PR bitstream for all change mask.");
        // Puts the bits removed above back into the mask and adds the remaining ones; s then
        // receives a 1 at every masked place.
        for (const PGMIO_PR_BV_LIST* x : {&freeze, &freeze_m20k, &lutram, &powerdown, &eram, &init_eram})
            change.bitwise_op(*x, 1);
        s.bitwise_op(change, 1);
        if (m_use_scrub) {
            emit_group(s, &change, INST_SCRUB);
        } else {
            // In the AND/OR form block RAM frames are left out of the OR group and written by
            // SCRUB instead.
            and_not(change, eram);
            emit_group(s, &change, INST_OR);
            emit_group(s, &ram, INST_SCRUB);
        }
    } else if (m_gen_freeze_mask_pr_bitstream) {
        pgmio_debug_print(2, "Generating special PR bitstream for freeze mask only.");
        freeze.bitwise_op(freeze_m20k, 1);
        if (m_use_scrub)
            emit_group(s, &freeze, INST_SCRUB);
        else
            emit_group(freeze, nullptr, INST_OR);
    } else if (!m_use_scrub) {
        // The holding steps come first: clear the LUTRAM bits, set both freeze parts, clear the
        // power-down bits. Only then is the rest of the change mask touched, with AND for the bits
        // that become 0 and OR for those that become 1.
        if (!dont_multipass) emit_group(s, &lutram, INST_AND);
        if (!dont_freeze) {
            emit_group(freeze, nullptr, INST_OR);
            emit_group(freeze_m20k, nullptr, INST_OR);
        }
        if (!dont_wake) emit_group(s, &powerdown, INST_AND);
        emit_group(s, &change, INST_AND);
        emit_group(s, &change, INST_OR);
        if (m_pr_dont_skip_ram_contents) {
            emit_group(s, &ram, INST_SCRUB);
            if (!m_pr_dont_use_two_phases_for_and_or) {
                // This done group ends the first of two phases, and the one at the end of the
                // method closes the second. Two phases need the double PR setting.
                PGMIO_CHECK(SOURCE_PR_FLOWS, m_use_double_pr, "m_use_double_pr");
                add_pr_done();
            }
        }
        if (!dont_freeze) {
            PGMIO_PR_BV_LIST not_freeze;
            // AND keeps a bit where the frame holds 1, so the negated mask clears exactly the
            // freeze bits. The M20K part is released the same way, but after the LUTRAM and
            // power-down bits are back.
            freeze.negate_to(not_freeze);
            emit_group(not_freeze, nullptr, INST_AND);
        }
        // Uses sof and not s: the LUTRAM and power-down bits were cleared in s, so an OR from s
        // would set none of them.
        if (!dont_multipass) emit_group(sof, &lutram, INST_OR);
        if (!dont_wake) emit_group(sof, &powerdown, INST_OR);
        if (!dont_freeze) {
            PGMIO_PR_BV_LIST not_m20k;
            freeze_m20k.negate_to(not_m20k);
            emit_group(not_m20k, nullptr, INST_AND);
        }
    } else {
        // Follows the same hold, change and release order with SCRUB. Groups taken from s
        // establish the temporary state, and the later groups from sof bring the final values
        // back.
        if (!dont_multipass) emit_group(s, &lutram, INST_SCRUB);
        if (!dont_freeze) {
            emit_group(s, &freeze, INST_SCRUB);
            emit_group(s, &freeze_m20k, INST_SCRUB);
        }
        if (!dont_wake) emit_group(s, &powerdown, INST_SCRUB);
        if (m_do_clear_before_scrub) {
            pgmio_debug_print(2, "Generating bitstream with clear before set using SCRUB instruction");
            // First writes the frames with the changing bits at 0, then the frames of s, so that a
            // changing bit passes through 0. With s = 1011 and change = 0110, 1001 is written
            // before 1011.
            PGMIO_PR_BV_LIST cleared = copy_of(s);
            and_not(cleared, change);
            emit_group(cleared, &change, INST_SCRUB);
        }
        emit_group(s, &change, INST_SCRUB);
        if (m_pr_dont_skip_ram_contents) emit_group(s, &ram, INST_SCRUB);
        if (!dont_freeze) emit_group(sof, &freeze, INST_SCRUB);
        if (!dont_multipass) emit_group(sof, &lutram, INST_SCRUB);
        if (!dont_wake) emit_group(sof, &powerdown, INST_SCRUB);
        if (!dont_freeze) emit_group(sof, &freeze_m20k, INST_SCRUB);
    }
    add_pr_done();
    return true;
}

// ---------------------------------------------------------------------------
// Generator flow
// ---------------------------------------------------------------------------

bool PGMIO_PR_BITS::create_serial_bitstream_with_fbgen(const std::vector<uint8_t>& mask, PGMIO_PR_BV_LIST& frames,
                                                       bool eram_block, bool k4)
{
    // Loads the bytes into the CRAM or ERAM design block, runs the generator and copies its frames
    // out. What kind of frames come back depends on the generator settings, which the caller must
    // set beforehand; k4 only chooses the type given to the vectors. Frames collect in a local
    // list and are appended at the end, so a failure leaves the caller's list unchanged.
    PGMIO_CHECK(SOURCE_PR_FLOWS, m_fbgen_flow, "m_fbgen_flow");
    PGMIO_CHECK(SOURCE_PR_FLOWS, m_fbgen != nullptr, "m_fbgen != 0");
    const PGMIO_BITFIELD* bitfield = m_element->get_bitfield();
    PGMIO_CHECK(SOURCE_PR_FLOWS, bitfield != nullptr, "bitfield != 0");
    PGMIO_CHECK(SOURCE_PR_FLOWS, bitfield->get_qword_bit_size() % 8 == 0 && bitfield->get_eram_bit_size() % 8 == 0,
                "(bit_count % 8) == 0");
    pgmio_debug_print(2, eram_block ? "Processing ERAM block..." : "Processing CRAM block...");
    FBGEN_BLOCK* block = eram_block ? m_fbgen_eram_block : m_fbgen_cram_block;
    PGMIO_CHECK(SOURCE_PR_FLOWS, block != nullptr, eram_block ? "m_fbgen_eram_block != 0" : "m_fbgen_cram_block != 0");
    const uint64_t n_bits = eram_block ? bitfield->get_eram_bit_size() : bitfield->get_qword_bit_size();
    PGMIO_CHECK(SOURCE_PR_FLOWS, mask.size() == n_bits / 8, "mask_array->size() == bit_count / 8");
    block->write_design_data(eram_block ? FBGEN_DATA_ERAM : FBGEN_DATA_CRAM, mask.data(), static_cast<uint32_t>(n_bits),
                             0);
    std::vector<uint8_t>& option_bytes = m_fbgen->option_bytes();
    option_bytes[0] = option_bytes[1] = 0;
    const bool status = m_fbgen->generate_block(eram_block ? "ERAM" : "CRAM");
    pgmio_debug_print(2, "MASK has %d total bits", static_cast<int>(n_bits));
    pgmio_debug_print(2, "Number of 1s found in mask before conversion is %d", static_cast<int>(count_ones(mask)));
    // The output block is asked for only after a successful run. The null tests let the trace
    // lines below run before the refusal.
    const FBGEN_BLOCK* out = status ? m_fbgen->get_output_block(0) : nullptr;
    const uint64_t block_size = out != nullptr ? out->get_size() : 0;
    const uint32_t total_frame = out != nullptr ? out->get_frame_count() : 0;
    pgmio_debug_print(2, "FBGEN block size is %d", static_cast<int>(block_size));
    pgmio_debug_print(2, "FBGEN block total frame is %d", static_cast<int>(total_frame));
    // A generator failure, or a block without frames, is reported as a
    // generation error instead of stopping the process.
    if (!status || out == nullptr || block_size == 0 || total_frame == 0)
        return refuse_flow(m_output_file, std::string("The frame-bits generator made no frames of the ") +
                                              (eram_block ? "ERAM" : "CRAM") + " block.");
    pgmio_debug_print(2, "FBGEN block type is %d", static_cast<int>(out->get_type()));
    PGMIO_PR_BV_LIST made;
    const PGMIO_BIT_VECTOR_TYPE type = k4 ? PGMIO_CORE_K4_FRAME : PGMIO_CORE_FRAME;
    for (uint32_t i = 0; i < total_frame; ++i) {
        const uint32_t bytes = out->get_frame_size(i);
        // The program is made of 32-bit words, so a frame of 0 or 6 bytes is refused, while one of
        // 8 bytes becomes a 64-bit vector.
        if (bytes == 0 || bytes % 4 != 0)
            return refuse_flow(m_output_file, "The frame-bits generator made a frame of no whole words.");
        auto bv = std::make_unique<PGMIO_BIT_VECTOR>(8 * bytes, false, type);
        bv->set_fbgen_block_type(out->get_type());
        out->copy_frame(i, bv->get_base_address());
        made.m_bv_list.push_back(std::move(bv));
    }
    // Adds one more frame of the last frame's size, zero but for the first three words copied from
    // it. A shorter last frame is copied whole. Both core and K4 runs come through here, so both
    // lists grow by one; ERAM lists do not.
    if (!eram_block && m_pr_fail_to_write_last_frame) {
        pgmio_debug_print(2, "PGMIO_PR_BITS::create_serial_bitstream_with_fbgen - creating dummy last frame");
        const PGMIO_BIT_VECTOR& last = *made.m_bv_list.back();
        auto dummy = std::make_unique<PGMIO_BIT_VECTOR>(last.get_bit_size(), false, type);
        dummy->set_fbgen_block_type(out->get_type());
        std::copy(last.get_base_address(), last.get_base_address() + std::min<uint32_t>(12, last.get_bit_size() / 8),
                  dummy->get_base_address());
        made.m_bv_list.push_back(std::move(dummy));
    }
    // The padding limits come from the object's word counts, which process_stage changes for some
    // runs, so this must happen before the caller restores them.
    clear_frame_padding(made, eram_block);
    pgmio_debug_print(2, "Number of 1s found in mask after conversion is %d",
                      static_cast<int>(count_list_ones(made, eram_block)));
    for (auto& bv : made.m_bv_list) frames.m_bv_list.push_back(std::move(bv));
    return true;
}

// Turns an image and mask into data bytes, has frames made of them and emits instructions. CRAM
// stages make core frames and K4 frames in separate runs and allow AND or OR; ERAM stages allow
// SCRUB with a mask. It expects m_frame_vec to be empty on entry and leaves it empty on success.
bool PGMIO_PR_BITS::process_stage(std::vector<uint8_t>* source, const std::vector<uint8_t>* mask, int inst_type,
                                  int edcrc_mode, bool eram_block, const std::string& stage_name)
{
    PGMIO_CHECK(SOURCE_PR_FLOWS, source != nullptr, "sof");
    std::vector<uint8_t> data(source->size(), 0);
    if (!eram_block)
        PGMIO_CHECK(SOURCE_PR_FLOWS, inst_type == INST_AND || inst_type == INST_OR, "!eram_block");
    else
        PGMIO_CHECK(SOURCE_PR_FLOWS, inst_type == INST_SCRUB && mask != nullptr,
                    "eram_block && inst_type == INST_SCRUB");
    // AND cannot do without a mask, since its data is derived from nothing else. OR without a mask
    // takes the source bytes as they are.
    if (mask != nullptr || inst_type == INST_AND)
        PGMIO_CHECK(SOURCE_PR_FLOWS, mask != nullptr && source->size() == mask->size(), "sof->size() == mask->size()");
    const std::vector<uint8_t>* frames_of = source;
    // With a PR base the frames show the whole running image after this stage, while data marks
    // the bits the stage touches. For mask 0x0F, source 0x3C and base 0x81, OR gives data 0x0C and
    // base 0x8D; an AND with the same mask then gives data 0x0F and base 0x80. The base carries
    // over to the next stage, so skipping or swapping stages changes later frames.
    if (!eram_block && m_pr_use_base) {
        std::vector<uint8_t>& base = m_masks->pr_base_sof_cram;
        PGMIO_CHECK(SOURCE_PR_FLOWS, base.size() == source->size(), "sof->size() == base->size()");
        for (size_t i = 0; i < data.size(); ++i) {
            if (inst_type == INST_OR) {
                data[i] = mask != nullptr ? static_cast<uint8_t>((*mask)[i] & (*source)[i]) : (*source)[i];
                base[i] = static_cast<uint8_t>(base[i] | data[i]);
            } else {
                data[i] = (*mask)[i];
                base[i] = static_cast<uint8_t>(base[i] & ~data[i]);
            }
        }
        frames_of = &base;
    } else if (mask != nullptr) {
        // For mask 0x0F and source 0x3C, AND yields 0xF0 and OR yields 0x0C. In an AND stage the
        // source's contents play no part, only its size; the stage clears every masked bit.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = inst_type == INST_AND  ? static_cast<uint8_t>(~(*mask)[i])
                      : inst_type == INST_OR ? static_cast<uint8_t>((*mask)[i] & (*source)[i])
                                             : (*source)[i];
        frames_of = &data;
    }
    m_tmp_bv_list.clear_and_delete();
    m_tmp_k4_bv_list.clear_and_delete();
    // The saved EDCRC words must outlive the call that collected them, because the following mode
    // 2 call reads them. They are dropped only when a new collection starts.
    if (edcrc_mode == 1) m_tmp_edcrc_bv_list.clear_and_delete();
    FBGEN_SETTINGS& s = m_fbgen->settings();
    if (!eram_block) {
        PGMIO_CHECK(SOURCE_PR_FLOWS, m_tmp_bv_list.m_bv_list.empty() && m_tmp_k4_bv_list.m_bv_list.empty(),
                    "m_tmp_bv_list.empty() && m_tmp_k4_bv_list.empty()");
        // The base has ones in frames this stage does not touch, so the frames to send are found
        // from the stage's own data. The list is then emptied and made again from the base.
        if (m_pr_use_base) {
            // The care frames of the stage's own data (PR-stage core frames,
            // zero padding).
            s.pr_stage = true;
            s.k4_output = s.edcrc = s.pr_invert_padding = false;
            if (!create_serial_bitstream_with_fbgen(data, m_tmp_bv_list, false, false)) return false;
            m_frame_vec.clear();
            collect_care_frames(m_tmp_bv_list.view(), m_frame_vec);
            m_tmp_bv_list.clear_and_delete();
        }
        s.pr_stage = true;
        s.k4_output = false;
        s.edcrc = false;
        // In an AND frame a 1 leaves the device bit alone, so the padding is inverted for that
        // kind alone and switched back before the K4 run.
        s.pr_invert_padding = inst_type == INST_AND;
        // A collecting call emits nothing, so it saves itself the core frames.
        if (edcrc_mode != 1 && !create_serial_bitstream_with_fbgen(*frames_of, m_tmp_bv_list, false, false))
            return false;
        s.pr_invert_padding = false;
        s.k4_output = true;
        s.enforce_k4_segments = m_pr_apply_min_two_k4_segments_workaround ? 12 : 0;
        s.enforce_k4_segments_min = m_pr_apply_min_two_k4_segments_workaround ? 2 : 0;
        // The two set-CRAM stages differ here: the one run as current stage 9 gets K4 frames
        // without generated EDCRC, the later one run as 8 gets them with it.
        s.edcrc = inst_type == INST_OR && m_current_stage != 9;
        // K4 frames: the third header word is their segment-layout word and
        // their EDCRC words stay (only the tail word is padding).
        const uint32_t header = m_frame_header_words, edcrc_bits = m_edcrc_bits;
        m_frame_header_words = header - 1;
        m_edcrc_bits = 0;
        // The result is kept and tested only after the two counts are back, because returning
        // earlier would leave the object with the K4 values. With 16 tail bits and 32 EDCRC bits,
        // trailer_words falls from 2 to 1 for this run.
        const bool built = create_serial_bitstream_with_fbgen(*frames_of, m_tmp_k4_bv_list, false, true);
        m_frame_header_words = header;
        m_edcrc_bits = edcrc_bits;
        s.k4_output = false;
        if (!built) return false;
        if (edcrc_mode == 1) {
            PGMIO_CHECK(SOURCE_PR_FLOWS, inst_type == INST_OR, "inst_type == INST_OR");
            PGMIO_CHECK(SOURCE_PR_FLOWS, m_tmp_edcrc_bv_list.m_bv_list.empty(), "m_tmp_edcrc_bv_list.empty()");
            save_edcrc_words(m_tmp_k4_bv_list.view(), m_tmp_edcrc_bv_list);
            PGMIO_CHECK(SOURCE_PR_FLOWS, !m_tmp_edcrc_bv_list.m_bv_list.empty(), "!m_tmp_edcrc_bv_list.empty()");
        } else if (edcrc_mode == 2) {
            PGMIO_CHECK(SOURCE_PR_FLOWS, inst_type == INST_OR, "inst_type == INST_OR");
            PGMIO_CHECK(SOURCE_PR_FLOWS, !m_tmp_edcrc_bv_list.m_bv_list.empty(), "!m_tmp_edcrc_bv_list.empty()");
            restore_edcrc_words(m_tmp_k4_bv_list.view(), m_tmp_edcrc_bv_list);
        }
        s.pr_stage = false;
        s.edcrc = m_current_stage != 9;
        if (edcrc_mode != 1) PGMIO_CHECK(SOURCE_PR_FLOWS, !m_tmp_bv_list.m_bv_list.empty(), "!m_tmp_bv_list.empty()");
        PGMIO_CHECK(SOURCE_PR_FLOWS, !m_tmp_k4_bv_list.m_bv_list.empty(), "!m_tmp_k4_bv_list.empty()");
        // A frame list exists at this point only when the PR base is in use; otherwise an empty
        // one goes to the emitter.
        PGMIO_CHECK(SOURCE_PR_FLOWS, m_frame_vec.empty() || m_pr_use_base, "m_frame_vec.empty() || m_pr_use_base");
    } else {
        PGMIO_CHECK(SOURCE_PR_FLOWS, m_tmp_bv_list.m_bv_list.empty() && m_frame_vec.empty(),
                    "m_tmp_bv_list.empty() && m_frame_vec.empty()");
        s.pr_stage = true;
        s.k4_output = false;
        // The mask is converted first, purely to find which ERAM frames to send; the frames
        // actually sent are built from the complete source image.
        const bool built_mask = create_serial_bitstream_with_fbgen(*mask, m_tmp_bv_list, true, false);
        if (built_mask) {
            collect_care_frames(m_tmp_bv_list.view(), m_frame_vec);
            m_tmp_bv_list.clear_and_delete();
        }
        --m_fbgen_frame_lead_words;  // the second lead word of an ERAM frame is its index
        const bool built = built_mask && create_serial_bitstream_with_fbgen(*source, m_tmp_bv_list, true, false);
        // Undone before the failure test, so the count is right again even when the mask run
        // failed and the second run was skipped.
        ++m_fbgen_frame_lead_words;
        s.pr_stage = false;
        if (!built) return false;
        PGMIO_CHECK(SOURCE_PR_FLOWS, !m_tmp_bv_list.m_bv_list.empty(), "!m_tmp_bv_list.empty()");
        // A mask without any set bits would fail here. create_pr_bitstream_with_fbgen keeps this
        // from happening by dropping the ERAM stage for an all-zero mask.
        PGMIO_CHECK(SOURCE_PR_FLOWS, !m_frame_vec.empty(), "!m_frame_vec.empty()");
    }
    if (edcrc_mode != 1) emit_generator_flow_instructions(m_tmp_bv_list.view(), m_frame_vec, inst_type, eram_block);
    // Dumps the bytes the frames were made from: the running base, the masked data, or for ERAM
    // the unmasked source. Both calls made by set_cram pass the same name and so share one dump
    // path.
    if (!m_gen_pr_stage_sof.empty() && !stage_name.empty() &&
        (m_gen_pr_stage_sof == "all" || m_gen_pr_stage_sof == stage_name))
        dump_mask_as_sof(*frames_of, stage_name, eram_block);
    m_tmp_bv_list.clear_and_delete();
    m_tmp_k4_bv_list.clear_and_delete();
    // The next stage checks that this list is empty and would stop on leftovers.
    m_frame_vec.clear();
    return true;
}

bool PGMIO_PR_BITS::create_pr_bitstream_with_fbgen()
{
    // Checks the ids and masks, then runs the stage table into the instruction list. Stage numbers
    // are counted from the settings, so that stage_enabled can select a range of the stages that
    // exist in this run.
    PGMIO_CHECK(SOURCE_PR_FLOWS, m_fbgen_flow, "m_fbgen_flow");
    PGMIO_CHECK(SOURCE_PR_FLOWS, !m_use_scrub, "!m_use_scrub");
    m_current_stage = 15;
    // An id equal to this word is refused. If entry 0 of the list is not zero, entries 2, 4, 6 and
    // so on are tested as well: in {2, a, b, c, d} these are b and d.
    constexpr uint32_t SYNC = 0x6A6A6A6A;
    bool illegal = m_prpof_id == SYNC;
    if (m_hpr_prpof_id_list[0] != 0)
        for (size_t i = 2; i < m_hpr_prpof_id_list.size(); i += 2) illegal = illegal || m_hpr_prpof_id_list[i] == SYNC;
    if (illegal) {
        pgmio_post(pgmio_msg_illegal_prpof_id());
        return false;
    }
    const PGMIO_PR_MASK* pr_mask = m_element->get_pr_mask();
    if (!m_pr_revert_prev_flow && (pr_mask == nullptr || pr_mask->get_bidir_low_buffer_ptr() == nullptr)) {
        pgmio_post(pgmio_msg_pr_mask_unfound());
        return false;
    }
    if (!m_fbgen_error.empty()) return refuse_flow(m_output_file, m_fbgen_error);
    if (!prepare_mask_arrays_with_fbgen()) return false;
    PGMIO_PR_MASK_ARRAYS& a = *m_masks;
    std::vector<uint8_t>& ram = m_pr_only_initialize_block_rams_with_content ? a.initialized_eram_mask : a.eram_mask;
    // An all-zero RAM mask turns the member itself off, which removes the ERAM stage, moves the
    // numbers of the stages after it down by one and keeps the later ERAM checks from failing.
    m_pr_dont_skip_ram_contents =
        m_pr_dont_skip_ram_contents && std::any_of(ram.begin(), ram.end(), [](uint8_t b) { return b != 0; });
    const bool eram_scrub = m_pr_dont_skip_ram_contents && stage_enabled(m_pr_revert_prev_flow ? 6 : 9);
    m_pr_inst_list.clear();
    constexpr bool CRAM = false, ERAM = true;
    if (m_gen_freeze_mask_pr_bitstream && !m_pr_use_base) {
        pgmio_debug_print(2, "Generating special PR bitstream for freeze mask only.");
        add_generator_header(eram_scrub, false);
        // Called directly instead of through the stage table, so the enabled stage range does not
        // affect it and m_current_stage stays 15.
        if (!process_stage(&a.freeze_mask, nullptr, INST_OR, 0, CRAM, "")) return false;
        add_tail_instructions(false);
        return true;
    }
    add_generator_header(eram_scrub && !m_pr_use_base, false);
    // With a PR base the program has two parts, each from a header to a tail. The first holds no
    // frames, just the configuration-done group; the second header starts the part with the
    // stages.
    if (m_pr_use_base) {
        add_cram_config_done_group();
        add_tail_instructions(true);
        add_generator_header(false, true);
    }
    std::vector<uint8_t>* P = &a.programming_sof_cram;
    std::vector<uint8_t>* O = &a.original_sof_cram;
    bool ok = true;
    // One row of the stage table: runs when its number is enabled.
    const auto stage = [&](int number, const char* label, int current, const auto& body) {
        // number is the position in this run and shifts with the settings, while current is a
        // fixed code that process_stage compares with 9. After one failure ok stays false and the
        // remaining stages are skipped.
        if (!ok || !stage_enabled(number)) return;
        m_current_stage = current;
        pgmio_debug_print(2, "create_pr_bitstream_with_fbgen: %s", label);
        ok = body();
    };
    const bool freeze = !m_pr_dont_freeze_blocks, multipass = !m_pr_dont_multipass_lutrams;
    // c0 and c count the leading stages in use. With both on, c is 2 and the table continues at 3;
    // with freeze off, the MLAB stage becomes number 1 and the table continues at 2.
    const int c0 = freeze ? 1 : 0, c = c0 + (multipass ? 1 : 0);
    if (freeze)
        stage(1, "Freeze", 0,
              [&] { return process_stage(&a.freeze_mask, nullptr, INST_OR, 0, CRAM, "stage1_freeze"); });
    if (multipass)
        stage(c0 + 1, "MLABs to LUTMode", 1,
              [&] { return process_stage(P, &a.lutram_mask, INST_AND, 0, CRAM, "stage2_clear_R_RAM"); });
    // The first call emits nothing and only collects EDCRC words from K4 frames of the original
    // image. The second builds the frames from the programming image and puts those words into
    // them, so the order is fixed.
    const auto set_cram = [&](const char* name) {
        return process_stage(O, &a.change_mask, INST_OR, 1, CRAM, name) &&
               process_stage(P, &a.programming_change_mask, INST_OR, 2, CRAM, name);
    };
    int e = 0;
    if (m_pr_revert_prev_flow) {
        stage(c + 1, "V27 - INST_OR", 6,
              [&] { return process_stage(&a.v27_mask, nullptr, INST_OR, 0, CRAM, "stage3_set_V27"); });
        // A PR base needs no separate clearing stage here, but its number stays reserved, so later
        // stages keep their numbers with or without a base.
        if (!m_pr_use_base)
            stage(c + 2, "CRAM block - INST_AND", 7,
                  [&] { return process_stage(P, &a.programming_clear_mask, INST_AND, 0, CRAM, "stage4_clear_CRAM"); });
        stage(c + 3, "CRAM block - INST_OR", 9, [&] { return set_cram("stage5_set_CRAM_without_EDCRC"); });
        e = c + 3;
    } else {
        // The V27 bits are switched around the CRAM change: down is cleared and up is set before
        // it, then up is cleared and down is set again after it. The last step ORs masked bits of
        // the programming image, so only bits that are 1 there return.
        stage(c + 1, "clear V27_DOWN", 2,
              [&] { return process_stage(P, &a.v27_down_mask, INST_AND, 0, CRAM, "stage3_clear_V27_down"); });
        stage(c + 2, "set V27_UP", 5,
              [&] { return process_stage(&a.v27_up_mask, nullptr, INST_OR, 0, CRAM, "stage4_set_V27_up"); });
        if (!m_pr_use_base)
            stage(c + 3, "clear CRAM block - excludes freeze, lutram, lutram_pre, v27", 7, [&] {
                return process_stage(P, &a.programming_change_mask, INST_AND, 0, CRAM, "stage5_clear_CRAM_DT_V27");
            });
        stage(c + 4, "set CRAM block - excludes freeze, lutram, lutram_pre, v27", 9,
              [&] { return set_cram("stage6_set_CRAM_without_EDCRC_DT_V27"); });
        stage(c + 5, "clear V27_UP", 4,
              [&] { return process_stage(P, &a.v27_up_clear_mask, INST_AND, 0, CRAM, "stage7_clear_V27_up"); });
        stage(c + 6, "set V27_DOWN", 3,
              [&] { return process_stage(P, &a.v27_down_mask, INST_OR, 0, CRAM, "stage8_set_V27_down"); });
        // e is the number of the last stage placed so far, and later stages count on from it.
        e = c + 6;
    }
    if (m_pr_dont_skip_ram_contents) {
        if (!m_pr_use_base)
            stage(e + 1, "ERAM block - INST_SCRUB", 10, [&] {
                // The CRAM part must be declared done before RAM contents are sent, and the ERAM
                // part is closed right after. The closing group is added even on failure, which
                // does no harm because the method then returns false.
                add_cram_config_done_group();
                const bool done = process_stage(&a.original_sof_eram, &ram, INST_SCRUB, 0, ERAM, "stage9_scrub_ERAM");
                add_eram_config_done();
                return done;
            });
        // Counted also when a PR base leaves the stage out, so the numbers after it do not move.
        ++e;
    }
    if (multipass) {
        stage(e + 1, "Clear R_RAM_PRE", 11,
              [&] { return process_stage(P, &a.lutram_prev_mask, INST_AND, 0, CRAM, "stage10_clear_R_RAM_PRE"); });
        ++e;
    }
    if (freeze) {
        // Non-RAM blocks are released before the RAMs, each through its own mask, so the two steps
        // must stay separate and in this order.
        stage(e + 1, "Unfreeze non-RAMs", 13,
              [&] { return process_stage(P, &a.non_ram_freeze_mask, INST_AND, 0, CRAM, "stage11_unfreeze_non_RAM"); });
        stage(e + 2, "Unfreeze RAMs", 14,
              [&] { return process_stage(P, &a.ram_freeze_mask, INST_AND, 0, CRAM, "stage12_unfreeze_RAM"); });
        e += 2;
    }
    // With freeze, LUTRAM and RAM contents on in the newer flow, c = 2 gives e = 8; ERAM is then
    // 9, the R_RAM_PRE stage 10, the two unfreeze stages 11 and 12, this one 13 and the last 14,
    // matching the stage names.
    stage(e + 1, "CRAM block - INST_OR", 8, [&] { return set_cram("stage13_set_CRAM"); });
    if (multipass)
        stage(e + 2, "Set R_RAM and R_RAM_PRE for MLAB RAMs", 12, [&] {
            return process_stage(O, &a.lutram_prev_mask, INST_OR, 0, CRAM, "stage14_set_R_RAM_and_R_RAM_PRE");
        });
    if (!ok) return false;
    add_cram_config_done_group();
    // The ERAM stage, which adds this group otherwise, does not run with a PR base, so it is added
    // here.
    if (m_pr_use_base) add_eram_config_done();
    add_tail_instructions(false);
    return true;
}

// ---------------------------------------------------------------------------
// Mask dumps
// ---------------------------------------------------------------------------

void PGMIO_PR_BITS::dump_mask_as_sof(const std::vector<uint8_t>& mask, const std::string& kind, bool eram) const
{
    const PGMIO_BITFIELD* bitfield = m_element->get_bitfield();
    if (bitfield == nullptr) return;
    PGMIO_BITFIELD copy(*bitfield);
    const size_t cram_bytes = copy.get_byte_size(), eram_bytes = copy.get_eram_bit_size() / 8;
    // Both images are cleared first, so nothing of the device's own data shows up in the dump and
    // a mask shorter than its image leaves zeros behind it.
    if (copy.get_base_address() != nullptr) std::fill(copy.get_base_address(), copy.get_base_address() + cram_bytes, 0);
    if (copy.get_eram_base_address() != nullptr)
        std::fill(copy.get_eram_base_address(), copy.get_eram_base_address() + eram_bytes, 0);
    uint8_t* target = eram ? copy.get_eram_base_address() : copy.get_base_address();
    // A longer mask is cut: of 1200 bytes for an image of 1000, the first 1000 are copied.
    const size_t n = std::min(mask.size(), eram ? eram_bytes : cram_bytes);
    if (target != nullptr) std::copy(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n), target);
    // Beside the job's output, never into the process's current folder.
    FIO_PATH path(m_output_file);
    path.extension("sof", kind);
    PGMIO_POFIO writer(m_element->get_device(), "sof");
    if (!writer.write_pof(path, &copy, m_element->get_device()->get_name(), nullptr, nullptr, nullptr, nullptr, 0,
                          false, false, 0))
        pgmio_debug_print(2, "Failed to dump mask sof file");
}
