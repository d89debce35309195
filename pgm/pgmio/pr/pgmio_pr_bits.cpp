// The PR bitstream generator: object and settings, instruction groups and
// the fault-injection bitstreams, single instructions, frame regions with their
// address skips, frame operations, and the program's bytes.
#include "pgmio_pr_bits.h"
#include "core_fileio_input.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_pr_mask_data_sys.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <cstdio>

#include "core_fileio.h"
#include "core_messages_count.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_conversion_writer_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_bitsgen.h"
#include "prog_devices.h"

// Builds a partial-reconfiguration program as a list of instructions and turns it into bytes, an
// output file and, on request, a text form. The constructors pick a flow from the device family:
// the frame flow emits whole frame lists as AND, OR or SCRUB instructions with skips, the
// generator flow wraps its data in sync, pad and digest headers. The add and do methods append to
// m_pr_inst_list; generate() cuts that list into parts in m_vec_of_bv_list, compresses or encrypts
// them, merges and writes them. The get methods for single bitstreams empty the same instruction
// list, so they must not run while a program is being built.
void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace {

constexpr const char* SOURCE_PR_BITS = "pgm/pgmio/pgmio_pr_bits";

// Families that take the frame flow. Both constructors test this first; the families they accept
// besides these set m_fbgen_flow instead, and a family in neither group is an internal error.
bool frame_family(int family) { return family == 8 || family == 9 || family == 19 || family == 61; }

PGMIO_PR_INST make(uint32_t type, uint32_t kind = 0, uint32_t size = 0, uint32_t filler = 0)
{
    return PGMIO_PR_INST(PGMIO_PR_INST_CODE{type, kind, size}, filler);
}

// Finds the control-file record by the lower-cased name of the device's control file and takes the
// front entry when there are several. A missing table, an empty list or a null entry fails a
// check, so callers use the result without a null test. The record is borrowed, not owned.
const PGMIO_PCF_FILE_INFO* first_record(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(SOURCE_PR_BITS, device->get_pcf_info() != nullptr, "device->get_pcf_info() != NULL");
    PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
    PGMIO_CHECK(SOURCE_PR_BITS, list != nullptr && !list->empty() && list->front() != nullptr,
                "!pcf_file_info_list.empty()");
    return list->front();
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame lists
// ---------------------------------------------------------------------------

void PGMIO_PR_BV_LIST::copy_to(PGMIO_PR_BV_LIST& dst) const
{
    // Appends deep copies and leaves what dst already holds in place. A caller that wants an exact
    // copy must clear dst first, as negate_to does.
    for (const auto& bv : m_bv_list) dst.m_bv_list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(*bv));
}

// Inverts every bit of the list into dst and returns dst. With dst equal to this list the
// inversion is done in place; otherwise the old content of dst is dropped and replaced.
PGMIO_PR_BV_LIST& PGMIO_PR_BV_LIST::negate_to(PGMIO_PR_BV_LIST& dst) const
{
    // Clearing dst when it is this same list would destroy the source before it is copied, so the
    // self case skips both steps.
    if (&dst != this) {
        dst.clear_and_delete();
        copy_to(dst);
    }
    for (auto& bv : dst.m_bv_list) {
        // The inversion runs byte by byte, so a vector whose bit count is not a multiple of 8 is
        // refused rather than left with unturned bits at its end.
        PGMIO_CHECK(SOURCE_PR_BITS, bv->get_bit_size() % 8 == 0, "num_bits % 8 == 0");
        for (uint32_t i = 0; i < bv->get_bit_size() / 8; ++i) bv->get_base_address()[i] ^= 0xFF;
    }
    return dst;
}

// Combines the two lists frame by frame into this one: op 0 is AND, op 1 is OR. Both lists must
// have the same number of vectors, and each pair the same whole-byte size.
void PGMIO_PR_BV_LIST::bitwise_op(const PGMIO_PR_BV_LIST& rhs, int op)
{
    PGMIO_CHECK(SOURCE_PR_BITS, op >= 0 && op < 2, "op < NUM_BITWISE_OPS");
    // A list combined with itself by AND or OR is unchanged, so there is nothing to do.
    if (&rhs == this) return;
    PGMIO_CHECK(SOURCE_PR_BITS, m_bv_list.size() == rhs.m_bv_list.size(), "m_bv_list.size() == rhs.m_bv_list.size()");
    for (size_t k = 0; k < m_bv_list.size(); ++k) {
        PGMIO_BIT_VECTOR& a = *m_bv_list[k];
        const PGMIO_BIT_VECTOR& b = *rhs.m_bv_list[k];
        const uint32_t num_bits = a.get_bit_size();
        PGMIO_CHECK(SOURCE_PR_BITS, num_bits == b.get_bit_size(), "num_bits == (*iter_rhs)->get_bit_size()");
        PGMIO_CHECK(SOURCE_PR_BITS, num_bits % 8 == 0, "num_bits % 8 == 0");
        for (uint32_t i = 0; i < num_bits / 8; ++i)
            a.get_base_address()[i] = op == 0 ? a.get_base_address()[i] & b.get_base_address()[i]
                                              : a.get_base_address()[i] | b.get_base_address()[i];
    }
}

// The pointers stay owned by this list. The result is valid only until the list is changed or
// destroyed, and must not be handed to a routine that deletes its vectors; release_list serves
// that case.
PGMIO_BV_LIST PGMIO_PR_BV_LIST::view() const
{
    PGMIO_BV_LIST out;
    for (const auto& bv : m_bv_list) out.push_back(bv.get());
    return out;
}

// ---------------------------------------------------------------------------
// Object
// ---------------------------------------------------------------------------

void PGMIO_PR_BITS::frame_format(int family)
{
    // Sets the frame geometry that all later word offsets rest on. The EDCRC takes one 32-bit
    // word, and the 16 tail bits are counted elsewhere as (16 + 16) / 32 = 1 word.
    m_edcrc_bits = 32;
    m_frame_tail_bits = 16;
    // The generator flow has three header words and no extra words, and returns before m_f2p is
    // created. The null m_f2p is what later turns off the K4 repair and EDCRC steps in
    // add_cram_data_instruction.
    if (m_fbgen_flow) {
        m_frame_header_words = 3;
        m_fbgen_frame_lead_words = 2;
        m_k4_frame_extra_words = m_core_frame_extra_words = 0;
        return;
    }
    const PGMIO_F2P_CONSTANTS* f2p_constants = first_record(m_element->get_device())->get_f2p_constants();
    PGMIO_CHECK(SOURCE_PR_BITS, f2p_constants != nullptr, "f2p_constants != NULL");
    m_parallel_frame_size = f2p_constants->m_parallel_frame_size;
    m_n_frames = f2p_constants->get_n_frames();
    if (cfg_is_on("pgmio_display_pr_bitstream_framesize"))
        pgmio_post(pgmio_msg_display_pr_bitstream_framesize(static_cast<int>(m_parallel_frame_size)));
    // In the frame flow a K4 frame's data starts at word 1 + 4 = 5 and a plain core frame's at
    // word 1 + 6 = 7; header_words does this sum from the frame's type.
    m_frame_header_words = 1;
    m_k4_frame_extra_words = 4;
    m_core_frame_extra_words = 6;
    m_f2p = std::make_unique<PGMIO_F2P>(m_element->get_device(), m_element->get_user_display_name());
    (void)family;
}

void PGMIO_PR_BITS::read_prpof_id()
{
    const PGMIO_BITFIELD* bitfield = m_element->get_bitfield();
    if (bitfield == nullptr) return;
    m_prpof_id = bitfield->get_prpof_id();
    pgmio_debug_print(2, "PMSF->RBF...PRPOF ID is %d, 0x%08X", static_cast<int>(m_prpof_id), m_prpof_id);
    // The override setting replaces an id that is already there. An id of 0 stays 0 whatever the
    // setting says, so the setting cannot add an id to a bitfield without one.
    if (m_prpof_id != 0) {
        const uint32_t user = static_cast<uint32_t>(cfg_get_int_value("pgmio_overwrite_prpof_id",
                                                                      static_cast<int>(m_prpof_id)));
        if (user != m_prpof_id)
            pgmio_debug_print(2, "PMSF->RBF...User specified PRPOF ID is %d, 0x%08X", static_cast<int>(user), user);
        m_prpof_id = user;
    }
    // An empty list in the bitfield leaves the member's own value in place, so the reads of
    // element 0 below depend on that member never being empty.
    if (!bitfield->get_prpof_id_data().empty()) m_hpr_prpof_id_list = bitfield->get_prpof_id_data();
    pgmio_debug_print(2, "PMSF->RBF...Size of HPR PRPOF ID is %d", static_cast<int>(m_hpr_prpof_id_list[0]));
    // The ids are stored for an encrypted element too; just the messages that show them are held
    // back.
    if (m_element->encrypt_bitstream()) return;
    char text[32];
    if (m_prpof_id != 0) {
        std::snprintf(text, sizeof text, "0x%08X", m_prpof_id);
        pgmio_post(pgmio_msg_display_prpof_id(text));
    } else if (m_hpr_prpof_id_list[0] != 0 && m_hpr_prpof_id_list.size() >= 2) {
        // Element 0 is the size entry, and the ids follow as pairs of words, high word first. A
        // list {4, A, B, C, D} gives two messages, AB and CD; a last word without a partner is not
        // shown.
        for (size_t i = 1; i + 1 < m_hpr_prpof_id_list.size(); i += 2) {
            std::snprintf(text, sizeof text, "0x%08X%08X", m_hpr_prpof_id_list[i], m_hpr_prpof_id_list[i + 1]);
            pgmio_post(pgmio_msg_display_prpof_id(text));
        }
    }
}

// Takes its element from the first device chain of the settings, which must hold exactly one.
// Unlike the constructor below it neither builds frame sets nor creates a frame-bits generator,
// and it does not call read_common_settings, so the members set there keep their declared values.
PGMIO_PR_BITS::PGMIO_PR_BITS(PGMIO_CCF* ccf) : m_ccf(ccf)
{
    PGMIO_CHECK(SOURCE_PR_BITS, ccf != nullptr, "m_ccf != 0");
    m_output_file = ccf->get_output_file();
    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf->get_device_chain(0, 0);
    PGMIO_CHECK(SOURCE_PR_BITS, chain.size() == 1, "chain.size() == 1");
    m_element = chain.front();
    PGMIO_CHECK(SOURCE_PR_BITS, m_element != nullptr, "m_element != 0");
    const DIZ_IVOICE* device = m_element->get_device();
    PGMIO_CHECK(SOURCE_PR_BITS, device != nullptr, "device != NULL");
    // With this on, write_text_file may write the text form straight from the instructions even
    // when encryption is in use, as long as no compression is.
    m_pr_debug_encryption = true;
    m_use_encryption = m_element->encrypt_bitstream();
    m_volatile_key = m_element->get_configure_volatile_security_key();
    const int family = static_cast<int>(device->get_family_type());
    if (frame_family(family)) {
        frame_format(family);
        m_write_count = m_element->get_pr_write_count();
    } else if (family == 15 || family == 50 || family == 73) {
        m_fbgen_flow = true;
        frame_format(family);
        // This family has a fixed write count and leaves m_read_count untouched; the two other
        // generator families take both counts from the element and insist that neither is zero.
        if (family == 73) {
            m_write_count = 128;
        } else {
            m_read_count = m_element->get_pr_read_count();
            m_write_count = m_element->get_pr_write_count();
            PGMIO_CHECK(SOURCE_PR_BITS, m_read_count > 0, "m_read_count > 0");
            PGMIO_CHECK(SOURCE_PR_BITS, m_write_count > 0, "m_write_count > 0");
        }
    } else {
        pgmio_internal_error("Unknown family for PR bitstream generation", SOURCE_PR_BITS, __LINE__);
    }
    pgmio_debug_print(2, "pr_write_count is %d, 0x%08X", static_cast<int>(m_write_count), m_write_count);
    if (!m_use_encryption) read_prpof_id();
}

// Sets up the full generation for one element. The family branches first set members that
// read_common_settings later uses as defaults or inputs, so that call has to stay last.
PGMIO_PR_BITS::PGMIO_PR_BITS(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* ccf) : m_element(element), m_ccf(ccf)
{
    PGMIO_CHECK(SOURCE_PR_BITS, element != nullptr && ccf != nullptr, "m_element != 0");
    const DIZ_IVOICE* device = element->get_device();
    PGMIO_CHECK(SOURCE_PR_BITS, device != nullptr, "device != NULL");
    const int family = static_cast<int>(device->get_family_type());
    if (!frame_family(family) && family != 15 && family != 50)
        pgmio_internal_error("Unknown family for PR bitstream generation", SOURCE_PR_BITS, __LINE__);
    const PGMIO_PCF_FILE_INFO* record = first_record(device);
    // Borrowed from the device's control-file record. It stays null for a device without
    // redundancy data, and add_cram_data_instruction then sends frames as they are.
    if (record->get_redundancy_info() != nullptr) m_redund = record->get_redundancy_info()->get_cram_addr_map();
    m_output_file = ccf->get_output_file();
    // Ten characters are enough to hold the two names compared below, so longer device names that
    // begin with either of them match as well.
    m_die_name = pgmio_lower(device->get_name().substr(0, 10));
    const bool bramolden1 = m_die_name == "bramolden1", bramolden2 = m_die_name == "bramolden2";
    if (frame_family(family)) {
        // Has to run before frames are turned into instructions, since it supplies the frame size,
        // the word offsets and m_f2p.
        frame_format(family);
        PGMIO_CHECK(SOURCE_PR_BITS, record->get_eram_locations() != nullptr, "m_eram_locations != NULL");
        build_eram_frame_sets(record->get_eram_locations(), record->get_n_eram_locations());
        // Just a default here: read_common_settings passes this value to the setting lookup, so a
        // configured value still wins.
        m_gen_compress_friendly_pr_bitstream = true;
        // Must be known before read_common_settings, which allows double PR only without scrub.
        m_use_scrub = ccf->get_use_scrub();
        m_write_count = element->get_pr_write_count();
        if (cfg_is_on("pgmio_display_pr_write_count"))
            pgmio_post(pgmio_msg_display_pr_write_count(static_cast<int>(m_write_count)));
        m_pr_dont_use_two_phases_for_and_or = cfg_is_on("pgmio_pr_dont_use_two_phases_for_and_or");
        m_pr_allow_skips_within_lutrams = cfg_is_on("pgmio_pr_allow_skips_within_lutrams");
        m_pr_dont_apply_skip_ar_workaround = cfg_is_on("pgmio_pr_dont_apply_skip_ar_workaround");
        m_pr_skip_ar_workaround_additional_skip = cfg_get_int_value("pgmio_pr_skip_ar_workaround_additional_skip", 2);
    } else if (family == 15 || family == 50) {
        m_fbgen_flow = true;
        frame_format(family);
        m_fbgen_factory = fbgen_get_factory();
        PGMIO_CHECK(SOURCE_PR_BITS, m_fbgen_factory != nullptr, "m_fbgen_factory != NULL");
        m_fbgen.reset(m_fbgen_factory->create_generator());
        PGMIO_CHECK(SOURCE_PR_BITS, m_fbgen != nullptr, "m_fbgen != NULL");
        // Both control files are given to the generator before it is initialised. From here on a
        // failure is kept as text in m_fbgen_error and the constructor carries on, so the object
        // can exist without usable CRAM and ERAM blocks.
        m_fbgen->set_family_control_file(device->get_family_pcf());
        m_fbgen->set_device_control_file(device->get_pcf());
        // Mended: a generator without control data or without a CRAM or ERAM
        // block refuses the flow with a message instead of stopping the
        // process.
        if (m_fbgen->initialise(1, 0, 1, nullptr, 73) != FBGEN_NO_ERROR) {
            m_fbgen_error = "The frame-bits generator has no control data for the device.";
        } else {
            m_fbgen_cram_block = m_fbgen->find_block("CRAM");
            m_fbgen_eram_block = m_fbgen->find_block("ERAM");
            if (m_fbgen_cram_block == nullptr || m_fbgen_eram_block == nullptr)
                m_fbgen_error = "The frame-bits generator has no CRAM or ERAM block for the device.";
        }
        // The element's counts are the defaults and the settings may replace them. The checks come
        // after the replacement, so a configured count of 0 is caught too.
        m_read_count = static_cast<uint32_t>(
            cfg_get_int_value("pgmio_overwrite_pr_read_count", static_cast<int>(element->get_pr_read_count())));
        m_write_count = static_cast<uint32_t>(
            cfg_get_int_value("pgmio_overwrite_pr_write_count", static_cast<int>(element->get_pr_write_count())));
        PGMIO_CHECK(SOURCE_PR_BITS, m_read_count > 0, "m_read_count > 0");
        PGMIO_CHECK(SOURCE_PR_BITS, m_write_count > 0, "m_write_count > 0");
        m_nonK4_frame_size = element->get_cram_non_k4_frame_size();
        PGMIO_CHECK(SOURCE_PR_BITS, m_nonK4_frame_size > 0, "m_nonK4_frame_size > 0");
        m_pr_insert_dummy_care_frames = cfg_is_on("pgmio_pr_insert_dummy_care_frames", true);
        m_pr_dont_skip_ram_contents = true;
        // Setting the two-phase flag here makes m_use_double_pr false for the generator families,
        // whatever the other settings say.
        m_pr_dont_use_two_phases_for_and_or = m_pr_allow_skips_within_lutrams = true;
        m_pr_dont_apply_skip_ar_workaround = true;
        m_pr_apply_min_two_k4_segments_workaround =
            cfg_is_on("pr_apply_min_two_k4_segments_workaround", family == 15 || bramolden1);
        // A base SOF path counts for this device alone; on others it leaves m_pr_use_base as
        // declared. The flag has wide effects: do_cram_data_instruction switches to the K4 SCRUB
        // type, is_care_frame goes by the frame list, and generate() writes an extra enable file.
        if (bramolden2) m_pr_use_base = !element->get_pr_base_sof_path().empty();
        m_pr_exclude_skip_for_cram_set =
            cfg_is_on("pgmio_pr_exclude_skip_for_cram_set", family == 15 || bramolden1 || (bramolden2 && m_pr_use_base));
        m_pr_stage = cfg_get_int_value("pgmio_pr_stage", 0);
        m_upto_pr_stage = cfg_get_int_value("pgmio_upto_pr_stage", 0);
    } else {
        pgmio_internal_error("Unknown family for PR bitstream generation", SOURCE_PR_BITS, __LINE__);
    }
    // Called for encrypted elements as well, unlike in the constructor above, because the id is
    // needed in the pad header and in the AR instruction, not just for display.
    read_prpof_id();
    read_common_settings();
}

// Resolves the settings shared by both flows. Where a member is passed as its own default, the
// value chosen by the constructor for the family holds unless the setting overrides it.
void PGMIO_PR_BITS::read_common_settings()
{
    m_gen_compress_friendly_pr_bitstream =
        cfg_is_on("pgm_gen_compress_friendly_pr_bitstream", m_gen_compress_friendly_pr_bitstream);
    m_pr_dont_skip_ram_contents = m_ccf->get_write_block_memory_contents() ||
                                  cfg_is_on("pgmio_pr_dont_skip_ram_contents", m_pr_dont_skip_ram_contents);
    // Skipping the RAM contents forces this on, since memory arrays that get no contents are not
    // woken. The line reads the member set just above, so the two must stay in this order.
    m_pr_dont_wake_memory_arrays = !m_pr_dont_skip_ram_contents || cfg_is_on("pgmio_pr_dont_wake_memory_arrays");
    m_pr_dont_freeze_blocks = cfg_is_on("pgmio_pr_dont_freeze_blocks");
    m_pr_dont_multipass_lutrams = cfg_is_on("pgmio_pr_dont_multipass_lutrams");
    m_pr_only_initialize_block_rams_with_content = cfg_is_on("pgmio_pr_only_initialize_block_rams_with_content");
    m_pr_revert_prev_flow = cfg_is_on("pgmio_pr_revert_prev_flow");
    m_use_new_v27_mask = cfg_is_on("pgmio_use_new_v27_mask", true);
    m_pr_inject = cfg_is_on("pgmio_pr_inject");
    m_dump_std_mask_in_sof = cfg_get_value("pgmio_dump_std_mask_in_sof");
    m_inject_std_mask_type = cfg_get_value("pgmio_inject_std_mask_type");
    m_inject_std_mask_filename = cfg_get_value("pgmio_inject_std_mask_filename");
    m_gen_pr_stage_sof = cfg_get_value("pgmio_gen_pr_stage_sof");
    m_use_compression = m_ccf->is_bitstream_cmp_enabled(0, 0, 0);
    m_use_encryption = m_element->encrypt_bitstream();
    m_volatile_key = m_element->get_configure_volatile_security_key();
    m_pr_debug_encryption = cfg_is_on("pgmio_pr_debug_encryption");
    m_gen_freeze_mask_pr_bitstream = cfg_is_on("pgm_gen_freeze_mask_pr_bitstream");
    m_gen_full_change_mask_pr_bitstream = cfg_is_on("pgm_gen_full_change_mask_pr_bitstream");
    m_do_clear_before_scrub = m_ccf->get_use_clearset_scrub() || cfg_is_on("pgm_do_clear_before_scrub");
    m_use_enhanced_compression = cfg_is_on("PGM_CREATE_PR_ADV_DYN_CMP_RBF", m_ccf->get_dynamic_cmp());
    m_use_32bit_enhanced_compression = cfg_is_on("PGM_USE_32BIT_MODE_DYN_CMP_FOR_PR_RBF", true);
    // Covers both kinds of compression. write_text_file uses it to see that the instruction list
    // no longer matches the bytes in the output file.
    m_use_any_compression = m_use_compression || m_use_enhanced_compression;
    // Double PR sends the program in two parts, each closed by its own done instruction.
    // finish_bit_vector_lists expects exactly two lists when this is set, unless a full change
    // mask is made.
    m_use_double_pr = !m_use_scrub && m_pr_dont_skip_ram_contents && !m_pr_dont_use_two_phases_for_and_or;
    if (m_use_double_pr) pgmio_debug_print(2, "Using: Double PR");
}

PGMIO_PR_BITS::~PGMIO_PR_BITS() = default;

// Sorts frame numbers into the sets used by the skip logic and the frame filters. For type 1 with
// start column 100, offset 2, 4 ERAM columns and column size 10, ERAM frames are 102 to 105,
// post-ERAM frames 106 and 107, and the other frames 100, 101 and 106 to 109.
void PGMIO_PR_BITS::build_eram_frame_sets(const PGMIO_ERAM_LOCATIONS* locations, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k) {
        const PGMIO_ERAM_LOCATIONS& loc = locations[k];
        const uint32_t type = static_cast<uint32_t>(loc.m_mem_type);
        const uint32_t s = uint32_t(loc.m_start_column) + loc.m_eram_offset;
        // A location without ERAM frames has no last frame (its end would
        // wrap below its start).
        PGMIO_CHECK(SOURCE_PR_BITS, loc.m_n_col != 0, "eram_end >= eram_start");
        const uint32_t e = s + loc.m_n_col - 1;
        // Locations of other types add nothing to the sets, though they must still pass the column
        // check above.
        if (type != 1 && type != 3) continue;
        for (uint32_t f = s; f <= e; ++f) (type == 1 ? m_eram_frame_sets.type1_eram : m_eram_frame_sets.type3_eram).insert(f);
        // The two frames right after an ERAM run. A region that starts on one of them gets the
        // skip workaround in emit_frame_flow_instructions.
        m_eram_frame_sets.post_eram.insert({e + 1, e + 2});
        if (type != 1) continue;
        PGMIO_CHECK(SOURCE_PR_BITS, loc.m_col_size != 0, "f_end >= f_start");
        // Takes the rest of the column range, before and after the ERAM frames, for type 1 alone.
        // A frame may be in this set and in post_eram at once.
        for (uint32_t f = loc.m_start_column; f < uint32_t(loc.m_start_column) + loc.m_col_size; ++f)
            if (f < s || f > e) m_eram_frame_sets.type1_other.insert(f);
    }
}

// ---------------------------------------------------------------------------
// Groups and fault-injection bitstreams
// ---------------------------------------------------------------------------

void PGMIO_PR_BITS::add_header(uint32_t type, uint32_t n, uint32_t first)
{
    // Each add method builds its instruction completely before appending it, so the list never
    // holds a half-built one. The order of the calls is the order in the bitstream.
    PGMIO_PR_INST inst = make(type);
    inst.build_filled_header(n, first);
    add_instruction(inst);
}

void PGMIO_PR_BITS::add_sync(uint32_t type)
{
    PGMIO_PR_INST inst = make(type);
    inst.build_sync_header();
    add_instruction(inst);
}

void PGMIO_PR_BITS::add_id_pad()
{
    // The pad that carries the PR bitstream id: it takes the single id and the id list. An
    // encrypted header uses a plain filled pad in this place instead.
    PGMIO_PR_INST inst = make(PR_PAD_6);
    inst.build_header_with_list(43, 64, m_prpof_id, m_hpr_prpof_id_list);
    add_instruction(inst);
}

void PGMIO_PR_BITS::add_emode(bool a, bool b, bool c, bool d, bool e, bool f, bool g)
{
    PGMIO_PR_INST inst = make(PR_EMODE_2);
    inst.build_emode_header(a, b, c, d, e, f, g);
    add_instruction(inst);
}

void PGMIO_PR_BITS::add_cram_config_done_group()
{
    // The clear-AR instruction has to come directly before the done instruction. The done type
    // also ends a part in create_bit_vector_lists.
    PGMIO_PR_INST clear = make(PR_CLEAR_AR);
    clear.build_ar_instruction(PR_ILLEGAL_VALUE);
    add_instruction(clear);
    PGMIO_PR_INST done = make(PR_CRAM_CONFIG_DONE);
    done.build_cb_value_instruction(4, 0);
    add_instruction(done);
}

void PGMIO_PR_BITS::add_pr_done()
{
    PGMIO_PR_INST inst = make(PR_DONE);
    // The second argument depends on what the stream goes through: 36 for encryption with
    // compression, 10 for encryption alone, and 4 without encryption, whether compressed or not.
    inst.build_cb_instruction(0, m_use_encryption ? (m_use_compression ? 36 : 10) : 4);
    add_instruction(inst);
}

void PGMIO_PR_BITS::add_eram_config_done()
{
    PGMIO_PR_INST inst = make(PR_ERAM_CONFIG_DONE);
    inst.build_eram_done_instruction();
    add_instruction(inst);
}

void PGMIO_PR_BITS::add_header_bottom_group()
{
    // Ends with sync 9, which create_bit_vector_lists_with_fbgen looks for as the end of the
    // header. Moving or repeating that sync would shift the cut between header and data.
    add_id_pad();
    add_sync(PR_SYNC_8);
    add_header(PR_CRAM_ERAM_IV, 64, PR_ILLEGAL_VALUE);
    PGMIO_PR_INST pad7 = make(PR_PAD_7);
    pad7.build_pad7_header();
    add_instruction(pad7);
    add_sync(PR_SYNC_9);
}

void PGMIO_PR_BITS::add_header_data_group()
{
    PGMIO_PR_INST cb = make(PR_CB_HEADER_2);
    cb.build_cb_header();
    add_instruction(cb);
    PGMIO_PR_INST msel = make(PR_MSEL_2);
    msel.build_msel_header();
    add_instruction(msel);
    add_sync(PR_SYNC_7);
}

void PGMIO_PR_BITS::add_tail_group()
{
    // Begins with pad 8 and ends with sync 11. The generator flow's splitter cuts the tail out by
    // these two types and requires sync 11 to be the last instruction of the program.
    add_header(PR_PAD_8, 15, 64);
    add_sync(PR_SYNC_10);
    add_header(PR_CRAM_ERAM_MSG_DIGEST, 64, PR_ILLEGAL_VALUE);
    add_header(PR_PAD_9, 31, 0);
    add_header(PR_POSTAMBLE, 31, PR_ILLEGAL_VALUE);
    add_sync(PR_SYNC_11);
}

void PGMIO_PR_BITS::add_generator_header(bool eram_scrub, bool second_header)
{
    // The header is a data group, then the mode word, then a bottom part. The bottom part has the
    // same sequence of instructions with and without encryption; the difference is that the
    // unencrypted one puts the bitstream id into pad 6.
    add_header_data_group();
    add_emode(eram_scrub, m_use_compression, m_use_encryption, m_volatile_key, false, second_header, false);
    if (m_use_encryption) {
        add_encryption_header();
    } else {
        add_header_bottom_group();
    }
}

void PGMIO_PR_BITS::add_hps_header()
{
    // Uses the encryption header whether or not encryption is on, so the PR bitstream id is not
    // carried here. The mode word also passes no compression, and sets the fifth flag, which
    // add_generator_header leaves off.
    add_header_data_group();
    add_emode(false, false, m_use_encryption, m_volatile_key, true, false, false);
    add_encryption_header();
}

// The header tail of an encrypted program: pad, IV and the pad-7 header
// between their syncs.
void PGMIO_PR_BITS::add_encryption_header()
{
    add_header(PR_PAD_6, 43, 64);
    add_sync(PR_SYNC_8);
    add_header(PR_CRAM_ERAM_IV, 64, PR_ILLEGAL_VALUE);
    PGMIO_PR_INST pad7 = make(PR_PAD_7);
    pad7.build_pad7_header();
    add_instruction(pad7);
    add_sync(PR_SYNC_9);
}

// Checks that the object is in the flow the caller needs and empties the instruction list. The
// null result carries no information and the callers drop it; what counts is the side effect.
std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_PR_BITS::start_bitstream(bool need_fbgen, const char* condition)
{
    if (m_fbgen_flow != need_fbgen) pgmio_internal_error(condition, SOURCE_PR_BITS, __LINE__);
    // Whatever program was in the list is lost, so the methods that return a single bitstream
    // cannot be mixed with building a program on the same object.
    m_pr_inst_list.clear();
    return nullptr;
}

std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_PR_BITS::get_header_bottom_data_bitstream()
{
    start_bitstream(true, "m_fbgen_flow == true");
    add_header_bottom_group();
    add_clear_and_assert_ar();
    return concatenate_instructions(0, m_pr_inst_list.size());
}

std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_PR_BITS::get_header_mode_bitstream(bool scrub, bool pr_data)
{
    start_bitstream(true, "m_fbgen_flow == true");
    add_emode(false, false, false, false, false, scrub, pr_data);
    return concatenate_instructions(0, m_pr_inst_list.size());
}

std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_PR_BITS::get_generator_header_data_bitstream()
{
    start_bitstream(true, "m_fbgen_flow == true");
    add_header_data_group();
    return concatenate_instructions(0, m_pr_inst_list.size());
}

std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_PR_BITS::get_header_data_bitstream()
{
    start_bitstream(false, "m_fbgen_flow != true");
    // Puts the id into the clear-AR instruction but does not reset m_prpof_id, unlike
    // emit_frame_flow_instructions, so a repeated call gives the id again.
    if (m_prpof_id != 0) add_clear_and_assert_ar_with_id();
    else add_clear_and_assert_ar();
    return concatenate_instructions(0, m_pr_inst_list.size());
}

std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_PR_BITS::get_load_first_frame_bitstream()
{
    // Works in both flows, so it clears the list itself instead of calling start_bitstream, which
    // insists on one of them.
    m_pr_inst_list.clear();
    if (m_fbgen_flow) add_read_frame_instruction(688);
    else add_load_first_instruction();
    return concatenate_instructions(0, m_pr_inst_list.size());
}

std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_PR_BITS::get_tail_data_bitstream()
{
    m_pr_inst_list.clear();
    if (m_fbgen_flow) {
        // The generator flow closes CRAM and ERAM separately and adds the digest tail; the frame
        // flow needs just the last write and the done instruction.
        add_write_last_value_instruction();
        add_cram_config_done_group();
        add_eram_config_done();
        add_tail_group();
    } else {
        add_write_last_instruction();
        add_pr_done();
    }
    return concatenate_instructions(0, m_pr_inst_list.size());
}

// ---------------------------------------------------------------------------
// Single instructions
// ---------------------------------------------------------------------------

void PGMIO_PR_BITS::add_clear_and_assert_ar()
{
    PGMIO_PR_INST clear = make(PR_CLEAR_AR), assert_ar = make(PR_ASSERT_AR);
    clear.build_ar_instruction(PR_ILLEGAL_VALUE);
    assert_ar.build_ar_instruction(PR_ILLEGAL_VALUE);
    add_instruction(clear);
    add_instruction(assert_ar);
}

void PGMIO_PR_BITS::add_clear_and_assert_ar_with_id()
{
    // The id travels as the filler value of the clear-AR instruction; the assert-AR instruction is
    // the same as in the variant without an id.
    PGMIO_PR_INST clear = make(PR_CLEAR_AR, 0, 0, m_prpof_id), assert_ar = make(PR_ASSERT_AR);
    clear.build_ar_instruction(PR_ILLEGAL_VALUE);
    assert_ar.build_ar_instruction(PR_ILLEGAL_VALUE);
    add_instruction(clear);
    add_instruction(assert_ar);
}

void PGMIO_PR_BITS::add_load_first_instruction()
{
    PGMIO_PR_INST inst = make(PR_LOAD_FIRST);
    // The count is the parallel frame size plus the core frame's 6 extra words plus 1, so a
    // parallel size of 100 gives 107. It uses the core extra words for K4 frames too.
    inst.build_cb_instruction(m_parallel_frame_size + m_core_frame_extra_words + 1, 4);
    add_instruction(inst);
}

void PGMIO_PR_BITS::add_write_last_instruction()
{
    PGMIO_PR_INST inst = make(PR_WRITE_LAST);
    inst.build_cb_instruction(m_write_count, 4);
    add_instruction(inst);
}

void PGMIO_PR_BITS::add_write_last_value_instruction()
{
    PGMIO_PR_INST inst = make(PR_WRITE_LAST_VALUE);
    inst.build_cb_value_instruction(m_write_count, 0);
    add_instruction(inst);
}

void PGMIO_PR_BITS::add_read_frame_instruction(uint32_t high)
{
    PGMIO_PR_INST inst = make(PR_READ_FRAME);
    inst.build_cb_value_instruction(m_read_count, high);
    add_instruction(inst);
}

void PGMIO_PR_BITS::add_eram_write_last_instruction()
{
    PGMIO_PR_INST inst = make(PR_ERAM_WRITE_LAST);
    inst.build_eram_write_last_instruction();
    add_instruction(inst);
}

void PGMIO_PR_BITS::add_skip_instruction(uint32_t amount, int dir)
{
    // The type is found by adding dir to PR_SKIP_LEFT, so the skip types must be numbered in the
    // same order as the directions. The range check keeps the sum inside that group.
    PGMIO_CHECK(SOURCE_PR_BITS, dir >= SKIP_DIR_LEFT && dir <= SKIP_DIR_DOWN, "dir == SKIP_DIR_DOWN");
    // A skip by zero is refused, so callers have to test the distance first, as
    // emit_frame_flow_instructions does.
    PGMIO_CHECK(SOURCE_PR_BITS, amount != 0, "amount_to_skip != 0");
    PGMIO_PR_INST inst = make(PR_SKIP_LEFT + static_cast<uint32_t>(dir));
    inst.build_ar_instruction(amount);
    add_instruction(inst);
}

uint32_t PGMIO_PR_BITS::header_words(const PGMIO_BIT_VECTOR* frame) const
{
    // Gives the index of the first data word, which depends on the frame type. Any type other than
    // the two core ones is refused, so ERAM code that works with lead words does not call this.
    const PGMIO_BIT_VECTOR_TYPE type = frame->get_type();
    PGMIO_CHECK(SOURCE_PR_BITS, type == PGMIO_CORE_FRAME || type == PGMIO_CORE_K4_FRAME,
                "(type_bv == PGMIO_CORE_FRAME) || (type_bv == PGMIO_CORE_K4_FRAME)");
    return m_frame_header_words + (type == PGMIO_CORE_FRAME ? m_core_frame_extra_words : m_k4_frame_extra_words);
}

// The frame's words [first_word, end_word) at the start of a zero buffer
// of size_bytes bytes; frame reads stay inside the frame.
std::vector<uint8_t> PGMIO_PR_BITS::frame_body(const PGMIO_BIT_VECTOR* frame, uint32_t first_word, uint32_t end_word,
                                               uint32_t size_bytes) const
{
    // The buffer starts as zeros and the copy stops at whichever comes first: the end word, the
    // end of the frame or the end of the buffer. A short frame therefore leaves zeros at the end
    // instead of causing a read past it.
    std::vector<uint8_t> buffer(size_bytes, 0);
    const uint32_t bytes = frame->get_bit_size() / 8;
    for (uint32_t i = 4 * first_word, o = 0; i < 4 * end_word && i < bytes && o < size_bytes; ++i, ++o)
        buffer[o] = frame->get_base_address()[i];
    return buffer;
}

void PGMIO_PR_BITS::add_cram_data_instruction(const PGMIO_BIT_VECTOR* frame, uint32_t size_class, int inst_type,
                                              uint32_t frame_number)
{
    PGMIO_CHECK(SOURCE_PR_BITS, frame != nullptr, "bv != 0");
    // A frame of a repaired row region goes as its K4 mask frame; a SCRUB
    // frame carries its EDCRC.
    std::unique_ptr<PGMIO_BIT_VECTOR> made;
    // Repair goes first: a frame in a repaired row is encoded as a mask frame, with the
    // instruction type passed along, and the EDCRC step is then not done here. Both cases work on
    // a new vector, so the caller's frame is never changed.
    if (m_redund != nullptr && m_f2p != nullptr && m_f2p->engage_k4_red(m_redund, frame_number) != nullptr) {
        made = encode_k4_mask_frame(frame, frame_number, inst_type);
    } else if (inst_type == INST_SCRUB && m_f2p != nullptr) {
        made = std::make_unique<PGMIO_BIT_VECTOR>(*frame);
        write_frame_edcrc(made.get(), frame_number);
    }
    // The replacement stays owned by made until the method returns. Sizes and type are read after
    // this line, so that they describe the frame actually sent.
    if (made != nullptr) frame = made.get();
    PGMIO_CHECK(SOURCE_PR_BITS, frame->get_bit_size() % 8 == 0, "(bv->get_bit_size() % 8) == 0");
    const uint32_t h = m_frame_header_words, t = (m_frame_tail_bits + 16) / 32;
    const uint32_t words = frame->get_bit_size() / 32, first_data = header_words(frame);
    // Guards the unsigned subtractions below. A frame too short for its header, extra words and
    // tail would otherwise give huge lengths.
    PGMIO_CHECK(SOURCE_PR_BITS, words >= h + t + m_edcrc_bits / 32 && first_data + t <= words, "frame_size > overhead");
    // SCRUB writes the frame with its EDCRC word, so that word is included. AND and OR leave it
    // out, and its place in the data stays zero.
    const uint32_t end = inst_type == INST_SCRUB ? words - t : words - t - m_edcrc_bits / 32;
    // The data covers the frame without header and tail, with the extra words as zeros. For a
    // 100-word core frame (h = 1, t = 1, data from word 7) it is 98 words: 6 zero words, then 91
    // words for AND or OR plus one zero word, or 92 words for SCRUB.
    std::vector<uint8_t> data(frame->get_bit_size() / 8 - 4 * (t + h), 0);
    const std::vector<uint8_t> body = frame_body(frame, first_data, end, 4 * (end - first_data));
    std::copy(body.begin(), body.end(), data.begin() + 4 * (first_data - h));
    const uint32_t kind = frame->get_type() == PGMIO_CORE_FRAME ? PR_KIND_NON_K4 : PR_KIND_K4;
    uint32_t type = 0;
    if (inst_type == INST_SCRUB) type = PR_SCRUB;
    else if (inst_type == INST_OR) type = PR_OR;
    else if (inst_type == INST_AND) {
        type = PR_AND;
        // Picks the form of the AND data with more zero nibbles. The inverted data goes with the
        // AND-NOT type, so the effect on the device stays that of the plain AND.
        if (m_gen_compress_friendly_pr_bitstream) {
            // Only the bytes copied from the frame count (and are inverted).
            const auto copied = data.begin() + 4 * (first_data - h);
            uint32_t zeros = 0, ones = 0;
            for (auto it = copied; it != copied + body.size(); ++it) {
                // Counts each half byte on its own: 0xFF adds two to ones, 0xF0 adds one to each
                // count, and 0x5A adds nothing.
                zeros += ((*it & 0x0F) == 0) + ((*it & 0xF0) == 0);
                ones += ((*it & 0x0F) == 0x0F) + ((*it & 0xF0) == 0xF0);
            }
            pgmio_debug_print(2, "For frame = %d, total number of nibble 0s = %d, nibble 1s = %d",
                              static_cast<int>(frame_number), static_cast<int>(zeros), static_cast<int>(ones));
            // A tie keeps the plain AND. The type and the inversion must change together, and the
            // zero words outside the copied range stay zero in both forms.
            if (zeros < ones) {
                pgmio_debug_print(2, "Use AND-NOT instruction for frame = %d", static_cast<int>(frame_number));
                type = PR_AND_NOT;
                for (auto it = copied; it != copied + body.size(); ++it) *it = static_cast<uint8_t>(~*it);
            }
        }
    } else {
        pgmio_internal_error("Unsupported PR instruction type", SOURCE_PR_BITS, __LINE__);
    }
    PGMIO_PR_INST inst = make(type, kind, size_class);
    inst.build_data_instruction(data.data(), static_cast<uint32_t>(data.size()), static_cast<int32_t>(frame_number));
    add_instruction(inst);
}

void PGMIO_PR_BITS::do_cram_data_instruction(const PGMIO_BIT_VECTOR* frame, uint32_t size_class, int inst_type,
                                             uint32_t frame_number, uint32_t next_frame_size)
{
    pgmio_debug_print(2, "do_cram_data_instruction: frame_number = %d", static_cast<int>(frame_number));
    // Switching this setting off drops the data instruction silently. The skips and headers around
    // it are still emitted by their own methods.
    if (!cfg_is_on("pgmio_do_cram_data_instruction", true)) return;
    PGMIO_CHECK(SOURCE_PR_BITS, inst_type == INST_AND || inst_type == INST_OR,
                "(inst_type == INST_AND) || (inst_type == INST_OR)");
    PGMIO_CHECK(SOURCE_PR_BITS, frame != nullptr && frame->get_bit_size() % 8 == 0, "(bv->get_bit_size() % 8) == 0");
    PGMIO_CHECK(SOURCE_PR_BITS, frame->get_type() == PGMIO_CORE_K4_FRAME, "type_bv == PGMIO_CORE_K4_FRAME");
    const uint32_t h = m_frame_header_words, t = (m_frame_tail_bits + 16) / 32, words = frame->get_bit_size() / 32;
    const uint32_t first_data = header_words(frame);
    PGMIO_CHECK(SOURCE_PR_BITS, first_data >= 1 && words >= h + t && first_data + m_edcrc_bits / 32 + t <= words,
                "frame_size > overhead");
    // The data starts one word before the frame's first data word and has n words. In the
    // generator flow (h = 3, t = 1) a 100-word frame gives n = 97, taken from frame words 2 to 98.
    const uint32_t n = words - h - t + 1;
    const std::vector<uint8_t> data = frame_body(frame, first_data - 1, words - t - m_edcrc_bits / 32 + 1, 4 * n);
    uint32_t type = inst_type == INST_AND ? PR_K4_AND : PR_K4_OR;
    // With a base the same type serves both AND and OR calls. Without one, an AND is refused when
    // compression-friendly output is set, since the AND-NOT choice of add_cram_data_instruction
    // has no counterpart here.
    if (m_pr_use_base) type = PR_K4_SCRUB;
    else if (inst_type == INST_AND && m_gen_compress_friendly_pr_bitstream)
        pgmio_internal_error("AND-NOT is currently not available. See Case:205723.", SOURCE_PR_BITS, __LINE__);
    PGMIO_PR_INST inst = make(type, PR_KIND_K4, size_class);
    inst.build_data_instruction_with_op_word(data.data(), 4 * n, static_cast<int32_t>(frame_number), next_frame_size);
    add_instruction(inst);
}

void PGMIO_PR_BITS::do_eram_data_instruction(const PGMIO_BIT_VECTOR* frame, uint32_t size_class, int inst_type,
                                             uint32_t frame_number)
{
    pgmio_debug_print(2, "do_eram_data_instruction: frame_number = %d", static_cast<int>(frame_number));
    PGMIO_CHECK(SOURCE_PR_BITS, frame != nullptr, "bv != 0");
    PGMIO_CHECK(SOURCE_PR_BITS, inst_type == INST_SCRUB, "inst_type == INST_SCRUB");
    PGMIO_CHECK(SOURCE_PR_BITS, frame->get_type() == PGMIO_CORE_FRAME, "type_bv == PGMIO_CORE_FRAME");
    PGMIO_CHECK(SOURCE_PR_BITS, frame->get_bit_size() % 8 == 0, "(bv->get_bit_size() % 8) == 0");
    const uint32_t t = (m_frame_tail_bits + 16) / 32, words = frame->get_bit_size() / 32;
    // The lead word count must be at least 1 because the copy starts one word before it. An object
    // in the frame flow does not have it set by frame_format.
    PGMIO_CHECK(SOURCE_PR_BITS, m_fbgen_frame_lead_words >= 1 && words >= t + 1, "frame_size > overhead");
    // Leaves out one leading word and the tail. With 2 lead words a 100-word frame gives 98 words,
    // frame words 1 to 98.
    const uint32_t size = 4 * (words - t - 1);
    const std::vector<uint8_t> data = frame_body(frame, m_fbgen_frame_lead_words - 1, words - t, size);
    PGMIO_PR_INST inst = make(PR_ERAM_DATA, PR_KIND_NON_K4, size_class);
    inst.build_data_instruction(data.data(), size, static_cast<int32_t>(frame_number));
    add_instruction(inst);
}

void PGMIO_PR_BITS::do_hps_data_instruction(const uint32_t* words, uint32_t first, uint32_t n, uint32_t size_class,
                                            uint32_t frame_number)
{
    pgmio_debug_print(2, "do_hps_data_instruction: frame_number = %d", static_cast<int>(frame_number));
    // Splits n words into four lengths: three equal ones rounded up and a first one that takes the
    // rest. For n = 13334 the three are 3334 and the first is 13334 - 10002 = 3332.
    const uint32_t dra1_2_3_length = (n + 3) / 4;
    const uint32_t dra0_length = n - 3 * dra1_2_3_length;
    // For a very small n the subtraction wraps to a huge value, which this check catches: n = 5
    // gives 5 - 6. The caller's lower limit of 10 words per frame keeps clear of that.
    PGMIO_CHECK(SOURCE_PR_BITS, dra0_length <= dra1_2_3_length, "dra0_length <= dra1_2_3_length");
    // Word 0 is left as zero in front of the data, so the builder receives n + 1 words, and the
    // two lengths beside them count just the n data words.
    std::vector<uint32_t> buffer(n + 1, 0);
    std::copy(words + first, words + first + n, buffer.begin() + 1);
    std::vector<uint8_t> bytes(4 * buffer.size());
    pgmio_pr_dwords_to_bytes(bytes.data(), buffer.data(), static_cast<uint32_t>(bytes.size()));
    PGMIO_PR_INST inst = make(PR_K4_SCRUB, PR_KIND_NON_K4, size_class);
    inst.build_length_prefixed_data_instruction(bytes.data(), static_cast<uint32_t>(bytes.size()), dra0_length,
                                                dra1_2_3_length, static_cast<int32_t>(frame_number));
    add_instruction(inst);
}

void PGMIO_PR_BITS::add_tail_instructions(bool no_dynamic_pad)
{
    // The padding has to be worked out after all data instructions are in the list, because it
    // depends on their total size. Anything added later, other than the tail, would break the
    // total.
    if (!no_dynamic_pad) {
        std::vector<uint32_t> words;
        for (const PGMIO_PR_INST& inst : m_pr_inst_list) inst.append_data_to(words);
        const uint32_t sum = static_cast<uint32_t>(words.size());
        // Rounds the data up to a multiple of 252 words and adds two more blocks of 252. With sum
        // = 1000 the remainder is 244, so pad = 8 + 504 = 512 and the total is 1512 = 6 * 252. A
        // sum that already fits gets just the 504.
        const uint32_t pad = (sum % 252 != 0 ? 252 - sum % 252 : 0) + 504;
        PGMIO_CHECK(SOURCE_PR_BITS, (sum + pad) % 252 == 0, "(data_size_in_dword % 252) == 0");
        // The total was not known when the header was built, so it is filled in now. The loop
        // stops at the first instruction that accepts it, which leaves any later pad-7 header as
        // it was.
        for (PGMIO_PR_INST& inst : m_pr_inst_list)
            if (inst.set_pad7_length(sum + pad)) break;
        add_header(PR_DYNAMIC_PAD, pad, PR_ILLEGAL_VALUE);
    }
    add_tail_group();
}

bool PGMIO_PR_BITS::stage_enabled(int32_t stage) const
{
    // With both settings at 0 every stage runs. The upper limit wins over the single stage: a
    // limit of 3 with a stage of 2 enables all stages up to 3, while a stage of 2 alone enables
    // just stage 2.
    if (m_pr_stage == 0 && m_upto_pr_stage == 0) return true;
    if (m_upto_pr_stage != 0) return stage <= m_upto_pr_stage;
    return stage == m_pr_stage;
}

// ---------------------------------------------------------------------------
// Frames to instructions
// ---------------------------------------------------------------------------

bool PGMIO_PR_BITS::is_frame_neutral(const PGMIO_BIT_VECTOR* frame, int inst_type) const
{
    // A neutral frame changes nothing on the device: all ones for AND, all zeros for OR. SCRUB
    // overwrites, so it has no neutral value and must not be asked about.
    PGMIO_CHECK(SOURCE_PR_BITS, inst_type != INST_SCRUB, "and_or != INST_SCRUB");
    const uint8_t neutral = inst_type == INST_AND ? 0xFF : 0x00;
    // The header words and the trailer are left out of the test, since they do not carry
    // configuration data. The minimum keeps the end from wrapping on a frame shorter than its
    // trailer.
    const uint32_t words = frame->get_bit_size() / 32, end = words - std::min(words, trailer_words());
    for (uint32_t i = 4 * header_words(frame); i < 4 * end; ++i)
        if (frame->get_base_address()[i] != neutral) return false;
    return true;
}

bool PGMIO_PR_BITS::is_care_frame(const PGMIO_BIT_VECTOR* frame, uint32_t n, const std::vector<uint32_t>& frame_vec,
                                  int inst_type) const
{
    // SCRUB and base programs go by the list of frame numbers, which must be sorted for the binary
    // search. Other programs look at the data. Testing SCRUB first also keeps it away from
    // is_frame_neutral, which refuses it.
    if (inst_type == INST_SCRUB || m_pr_use_base) return std::binary_search(frame_vec.begin(), frame_vec.end(), n);
    return !is_frame_neutral(frame, inst_type);
}

void PGMIO_PR_BITS::emit_frame_flow_instructions(const PGMIO_BV_LIST& bv_list, const std::vector<uint32_t>& frame_vec,
                                                 int inst_type)
{
    // Turns a frame list into regions of neighbouring frames, each sent as an optional skip, a
    // load-first, the data instructions and a write-last. The index in the list is the frame
    // number. Frames that need no change are passed over by skips, except around LUTRAM frames.
    PGMIO_CHECK(SOURCE_PR_BITS, !m_fbgen_flow, "!m_fbgen_flow");
    PGMIO_CHECK(SOURCE_PR_BITS, frame_vec.empty() || inst_type == INST_SCRUB,
                "frame_vec.empty() || (inst_type == INST_SCRUB)");
    const uint32_t count = static_cast<uint32_t>(bv_list.size());
    std::vector<bool> care(count);
    for (uint32_t i = 0; i < count; ++i) care[i] = is_care_frame(bv_list[i], i, frame_vec, inst_type);
    uint32_t last = count;
    for (uint32_t i = count; i-- > 0;)
        if (care[i]) {
            last = i;
            break;
        }
    // With no frame to send, nothing is added to the list, not even the AR instructions. This also
    // covers an empty frame list.
    if (last == count) return;
    // The id can go into the clear-AR instruction just when the stream is neither compressed nor
    // encrypted. With compression alone it is kept, and generate() puts it into the compressed
    // bytes later.
    if (m_prpof_id != 0 && !m_use_compression && !m_use_encryption) {
        add_clear_and_assert_ar_with_id();
        m_prpof_id = 0;  // the id is carried once per generator
    } else {
        add_clear_and_assert_ar();
    }
    const auto lutram = [&](uint32_t f) { return m_eram_frame_sets.type3_eram.count(f) != 0; };
    // Here e is the first frame of the next region and s the distance from the current address.
    // With frames 2, 3 and 6 to send, the first region needs a skip of 2; then s restarts at 1
    // with e = 4, grows to 3 at e = 6, and the second skip is 3, from frame 3 to 6.
    uint32_t e = 0, s = 0;
    for (;;) {
        // Ends before the list does because the loop is left once the region holding the last
        // wanted frame is done, so there is still a wanted frame ahead each time.
        while (!care[e]) {
            ++s;
            ++e;
            PGMIO_CHECK(SOURCE_PR_BITS, e < count, "bv_list_iter != bv_list.end()");
        }
        uint32_t r = 0;
        for (uint32_t j = e; j < count; ++j) {
            if (!care[j]) {
                // Unless skips inside LUTRAMs are allowed, a region may not stop right at a LUTRAM
                // frame. If frame 10 alone is LUTRAM and 11 to 13 need no change, 11 is kept
                // because of its neighbour and 12 because of the frame two back, so the region is
                // 10 to 12.
                const bool keep = !m_pr_allow_skips_within_lutrams &&
                                  ((j >= 1 && lutram(j - 1)) || (r > 1 && j >= 2 && lutram(j - 2)));
                if (!keep) break;
            }
            ++r;
        }
        PGMIO_CHECK(SOURCE_PR_BITS, r != 0, "sub_region_size != 0");
        if (s > 0) {
            if (!m_pr_allow_skips_within_lutrams && lutram(e)) {
                // A region must not begin in the middle of a LUTRAM run either, so it is extended
                // back over the run and the skip shrinks by the same number. It cannot reach into
                // the region before, since a region that is followed by another does not end on a
                // LUTRAM frame.
                uint32_t g = 0;
                // Mended: a first region whose LUTRAM run reaches frame 0
                // needs no skip at all (a skip of 0 was refused).
                while (g < e && g < s && lutram(e - g - 1)) ++g;
                e -= g;
                r += g;
                s -= g;
            }
            if (s > 0) {
                // Skips too far and comes back, so the address still moves by s in total: with s =
                // 3 and the default extra of 2 it goes 5 right, then 2 left. An extra of 0 leaves
                // a single plain skip.
                if (!m_pr_dont_apply_skip_ar_workaround && m_eram_frame_sets.post_eram.count(e) != 0) {
                    const uint32_t extra = static_cast<uint32_t>(m_pr_skip_ar_workaround_additional_skip);
                    add_skip_instruction(s + extra, SKIP_DIR_RIGHT);
                    if (extra != 0) add_skip_instruction(extra, SKIP_DIR_LEFT);
                    pgmio_debug_print(2, "Performed skip_ar workaround on target frame=%d", static_cast<int>(e));
                } else {
                    add_skip_instruction(s, SKIP_DIR_RIGHT);
                }
            }
        }
        add_load_first_instruction();
        for (uint32_t k = 0; k < r; ++k) {
            // A region of one frame has its own size class. Otherwise the first and last frames
            // are marked and those between are regular, so three frames give first, regular, last.
            const uint32_t size = r == 1 ? PR_SINGLE : k == 0 ? PR_FIRST : k + 1 == r ? PR_LAST : PR_REG;
            add_cram_data_instruction(bv_list[e + k], size, inst_type, e + k);
        }
        add_write_last_instruction();
        // The address stays on the last frame written, so the next frame is one step away. This is
        // why s restarts at 1 and not at 0.
        s = 1;
        e += r;
        if (e - 1 >= last) break;
    }
}

// ---------------------------------------------------------------------------
// Frame operations
// ---------------------------------------------------------------------------

namespace {
// Clears whole frames, header and trailer included, for which the given test holds. The test
// receives the position in the list, so the list must start at frame 0 for the number to match the
// frame sets.
void zero_frames(PGMIO_PR_BV_LIST& list, const std::function<bool(uint32_t)>& zero)
{
    for (uint32_t i = 0; i < list.m_bv_list.size(); ++i) {
        PGMIO_BIT_VECTOR& bv = *list.m_bv_list[i];
        PGMIO_CHECK(SOURCE_PR_BITS, bv.get_bit_size() % 8 == 0, "(bv->get_bit_size() %8) == 0");
        if (zero(i)) std::fill(bv.get_base_address(), bv.get_base_address() + bv.get_bit_size() / 8, 0);
    }
}
}  // namespace

void PGMIO_PR_BITS::zero_type1_other_frames(PGMIO_PR_BV_LIST& list) const
{
    // Clears the type 1 frames outside the ERAM columns and keeps all others. The two methods that
    // follow work the other way round: they clear everything outside their set.
    zero_frames(list, [&](uint32_t i) { return m_eram_frame_sets.type1_other.count(i) != 0; });
}

void PGMIO_PR_BITS::keep_type1_eram_frames(PGMIO_PR_BV_LIST& list) const
{
    zero_frames(list, [&](uint32_t i) { return m_eram_frame_sets.type1_eram.count(i) == 0; });
}

void PGMIO_PR_BITS::keep_type1_other_frames(PGMIO_PR_BV_LIST& list) const
{
    zero_frames(list, [&](uint32_t i) { return m_eram_frame_sets.type1_other.count(i) == 0; });
}

void PGMIO_PR_BITS::clear_frame_padding(PGMIO_PR_BV_LIST& list, bool lead_mode) const
{
    // Zeroes the words around the data so that they do not count as changes. It must run, with the
    // same lead_mode, before count_frame_ones, which refuses a frame with anything left there.
    // Minimums keep both fills inside a short frame.
    for (auto& bv : list.m_bv_list) {
        PGMIO_CHECK(SOURCE_PR_BITS, bv->get_bit_size() % 8 == 0, "(bv->get_bit_size() %8) == 0");
        const uint32_t head = lead_mode ? m_fbgen_frame_lead_words : header_words(bv.get());
        const uint32_t trailer = lead_mode ? (m_frame_tail_bits + 16) / 32 : trailer_words();
        const uint32_t bytes = bv->get_bit_size() / 8;
        uint8_t* data = bv->get_base_address();
        std::fill(data + bytes - std::min(bytes, 4 * trailer), data + bytes, 0);
        std::fill(data, data + std::min(bytes, 4 * head), 0);
    }
}

uint32_t PGMIO_PR_BITS::count_frame_ones(const PGMIO_BIT_VECTOR* frame, bool lead_mode) const
{
    // Counts the set bits of the data. Instead of skipping the words before and after the data it
    // insists that they are zero, and then counts the whole frame.
    PGMIO_CHECK(SOURCE_PR_BITS, frame->get_bit_size() % 8 == 0, "(size_in_bits % 8) == 0");
    const uint32_t bytes = frame->get_bit_size() / 8;
    const uint32_t head = 4 * (lead_mode ? m_fbgen_frame_lead_words : header_words(frame));
    const uint32_t skip_at_end = 4 * (lead_mode ? (m_frame_tail_bits + 16) / 32 : trailer_words());
    PGMIO_CHECK(SOURCE_PR_BITS, bytes > skip_at_end && bytes >= head, "size_in_bytes > skip_at_end");
    const uint8_t* data = frame->get_base_address();
    for (uint32_t i = 0; i < head; ++i) PGMIO_CHECK(SOURCE_PR_BITS, data[i] == 0, "base_address[i] == 0");
    for (uint32_t i = bytes - skip_at_end; i < bytes; ++i)
        PGMIO_CHECK(SOURCE_PR_BITS, data[i] == 0, "base_address[i] == 0");
    return pgmio_pr_count_set_bits(data, bytes);
}

uint32_t PGMIO_PR_BITS::count_list_ones(const PGMIO_PR_BV_LIST& list, bool lead_mode) const
{
    uint32_t sum = 0;
    for (const auto& bv : list.m_bv_list) sum += count_frame_ones(bv.get(), lead_mode);
    return sum;
}

void PGMIO_PR_BITS::make_and_or_frame_data(const PGMIO_BIT_VECTOR* sof, const PGMIO_BIT_VECTOR* mask,
                                           PGMIO_BIT_VECTOR* out, int and_or) const
{
    // Makes the frame for one of two passes. With mask 0x0F and SOF byte 0x3C, the AND byte is
    // 0xF0 and the OR byte 0x0C: the AND clears the masked bits, the OR then sets them from the
    // SOF, and bits outside the mask are kept. A zero mask gives neutral bytes in both passes.
    PGMIO_CHECK(SOURCE_PR_BITS, and_or != INST_SCRUB, "and_or != INST_SCRUB");
    const uint32_t num_bits = sof->get_bit_size();
    PGMIO_CHECK(SOURCE_PR_BITS, num_bits == mask->get_bit_size(), "num_bits == bv_mask->get_bit_size()");
    PGMIO_CHECK(SOURCE_PR_BITS, num_bits == out->get_bit_size(), "num_bits == new_bv->get_bit_size()");
    PGMIO_CHECK(SOURCE_PR_BITS, num_bits % 8 == 0, "num_bits % 8 == 0");
    for (uint32_t i = 0; i < num_bits / 8; ++i)
        out->get_base_address()[i] = and_or == INST_AND
                                         ? static_cast<uint8_t>(~mask->get_base_address()[i])
                                         : static_cast<uint8_t>(mask->get_base_address()[i] & sof->get_base_address()[i]);
}

void PGMIO_PR_BITS::merge_vec_of_bv_list()
{
    // Moves all vectors into the first list in their present order and leaves one list, which is
    // what the writer uses. The vectors are moved, not copied, so each emptied list can be erased
    // at once.
    PGMIO_CHECK(SOURCE_PR_BITS, !m_vec_of_bv_list.empty(), "!m_vec_of_bv_list.empty()");
    while (m_vec_of_bv_list.size() > 1) {
        for (auto& bv : m_vec_of_bv_list[1].m_bv_list) m_vec_of_bv_list[0].m_bv_list.push_back(std::move(bv));
        m_vec_of_bv_list.erase(m_vec_of_bv_list.begin() + 1);
    }
}

// ---------------------------------------------------------------------------
// Program to bytes
// ---------------------------------------------------------------------------

std::unique_ptr<PGMIO_BIT_VECTOR> PGMIO_PR_BITS::concatenate_instructions(size_t first, size_t end) const
{
    // Joins the instructions from first up to, but not including, end; an end past the list is cut
    // to its size. A range without words is refused, so callers must not pass an empty one.
    std::vector<uint32_t> words;
    for (size_t i = first; i < end && i < m_pr_inst_list.size(); ++i) m_pr_inst_list[i].append_to(words);
    PGMIO_CHECK(SOURCE_PR_BITS, !words.empty(), "!concat_values.empty()");
    auto bv = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(32 * words.size()), false, PGMIO_GENERAL_BV_FRAME);
    pgmio_pr_dwords_to_bytes(bv->get_base_address(), words.data(), static_cast<uint32_t>(4 * words.size()));
    return bv;
}

void PGMIO_PR_BITS::create_bit_vector_lists()
{
    // Frame flow: cuts the program after each done instruction. Each part becomes a list whose
    // last vector is the done instruction alone, which compress_pr_list relies on. Instructions
    // after the last done are in no part, so the program has to end with one.
    PGMIO_CHECK(SOURCE_PR_BITS, !m_pr_inst_list.empty(), "!m_pr_inst_list.empty()");
    PGMIO_CHECK(SOURCE_PR_BITS, m_vec_of_bv_list.empty(), "m_vec_of_bv_list.empty()");
    size_t start = 0;
    int part = 0;
    for (size_t q = 0; q < m_pr_inst_list.size(); ++q) {
        const uint32_t type = m_pr_inst_list[q].code().type;
        if (type != PR_DONE && type != PR_CRAM_CONFIG_DONE) continue;
        pgmio_debug_print(2, "Found PR_DONE Instruction #%d", part++);
        PGMIO_PR_BV_LIST list;
        // A done instruction at the start of a part has nothing before it.
        if (q > start) list.m_bv_list.push_back(concatenate_instructions(start, q));
        list.m_bv_list.push_back(concatenate_instructions(q, q + 1));
        m_vec_of_bv_list.push_back(std::move(list));
        start = q + 1;
    }
}

void PGMIO_PR_BITS::create_bit_vector_lists_with_fbgen(bool enable_part)
{
    // Generator flow: cuts the program by its sync and pad types. The enable part gives two lists,
    // header and the rest; the main part gives three, header, data and tail, of which just the
    // data is compressed later.
    PGMIO_CHECK(SOURCE_PR_BITS, !m_pr_inst_list.empty(), "!m_pr_inst_list.empty()");
    PGMIO_CHECK(SOURCE_PR_BITS, m_vec_of_bv_list.empty(), "m_vec_of_bv_list.empty()");
    const size_t n = m_pr_inst_list.size();
    // Finds the next instruction of a type at or after from. A missing one fails the check, so the
    // positions found below are valid and in rising order.
    const auto find = [&](size_t from, uint32_t type) {
        size_t i = from;
        while (i < n && m_pr_inst_list[i].code().type != type) ++i;
        PGMIO_CHECK(SOURCE_PR_BITS, i < n, "end_iter == final_iter");
        return i;
    };
    const auto push = [&](size_t first, size_t end) {
        PGMIO_PR_BV_LIST list;
        list.m_bv_list.push_back(concatenate_instructions(first, end));
        m_vec_of_bv_list.push_back(std::move(list));
    };
    size_t start = 0;
    if (enable_part || m_pr_use_base) {
        const size_t sync9 = find(0, PR_SYNC_9), sync11 = find(sync9 + 1, PR_SYNC_11);
        if (enable_part) {
            push(0, sync9 + 1);
            push(sync9 + 1, sync11 + 1);
            // With a base, the list holds two programs, each ending in sync 11. This confirms that
            // the second one ends exactly at the end of the list.
            PGMIO_CHECK(SOURCE_PR_BITS, find(sync11 + 1, PR_SYNC_11) == n - 1, "end_iter == final_iter");
            return;
        }
        // The main program of a base flow begins right after the enable program; without a base it
        // begins at 0.
        start = sync11 + 1;
    }
    const size_t sync9 = find(start, PR_SYNC_9), pad8 = find(sync9 + 1, PR_PAD_8), sync11 = find(pad8 + 1, PR_SYNC_11);
    push(start, sync9 + 1);
    push(sync9 + 1, pad8);
    push(pad8, sync11 + 1);
    PGMIO_CHECK(SOURCE_PR_BITS, sync11 + 1 == n, "end_iter == final_iter");
}

// ---------------------------------------------------------------------------
// Flows and generation
// ---------------------------------------------------------------------------

namespace {
// Posts the reason and returns false, so a caller can refuse and return in one statement. The
// compress methods return true on failure and therefore negate it.
bool refuse(const FIO_PATH& path, const std::string& reason)
{
    pgmio_post(pgmio_msg_fail_to_create_file("partial-reconfiguration bitstream", path.fullpath(), reason));
    return false;
}
}  // namespace

bool PGMIO_PR_BITS::process_pr_commands_flow()
{
    return m_fbgen_flow ? create_pr_bitstream_with_fbgen() : create_frame_flow_pr_bitstream();
}

bool PGMIO_PR_BITS::build_hps_data_instructions()
{
    pgmio_debug_print(2, "Processing HPS data.");
    const PGMIO_BITFIELD* bitfield = m_element->get_bitfield();
    // Sizes a user's HPS data can have are refused with a message instead
    // of stopping the process.
    if (bitfield == nullptr || bitfield->get_byte_size() % 4 != 0)
        return refuse(m_output_file, "HPS data must be four-byte aligned.");
    // Sizes from here on are in 32-bit words. For w = 40000 there are 2 full frames and a rest, so
    // 3 frames; each but the last gets 13333 + 1 = 13334 words, and the last gets 40000 - 26668 =
    // 13332.
    const uint32_t w = static_cast<uint32_t>(bitfield->get_byte_size() / 4);
    uint32_t frames = std::max<uint32_t>(3, w / 16379 + (w % 16379 != 0 ? 1 : 0));
    pgmio_debug_print(2, "Total frames for HPS data is %d", static_cast<int>(frames));
    const uint32_t a = w / frames + (w % 16379 != 0 ? 1 : 0);
    pgmio_debug_print(2, "average_frame_size_in_dword is %d", static_cast<int>(a));
    // The order of these tests matters: a * (frames - 1) >= w is ruled out before the subtraction,
    // which would otherwise wrap. Small data fails here too: w = 30 gives a = 11 and a last frame
    // of just 8 words.
    if (a < 10 || a > 16379 || a * (frames - 1) >= w || w - a * (frames - 1) < 10 || w - a * (frames - 1) > 16379)
        return refuse(m_output_file, "The HPS data size cannot be divided into PR frames.");
    const uint32_t last = w - a * (frames - 1);
    pgmio_debug_print(2, "last_frame_size_in_dword is %d", static_cast<int>(last));
    std::vector<uint32_t> words(w);
    // Packs the bytes with the lowest first, so 78 56 34 12 becomes 0x12345678.
    for (uint32_t i = 0; i < 4 * w; ++i) words[i / 4] |= uint32_t(bitfield->get_base_address()[i]) << (8 * (i % 4));
    m_pr_inst_list.clear();
    add_hps_header();
    do_hps_data_instruction(words.data(), 0, a, PR_FIRST, 0);
    // At least 3 frames are always made, so the first, regular and last classes each occur here,
    // and the single-frame class is never needed.
    for (uint32_t f = 1; f + 1 < frames; ++f) do_hps_data_instruction(words.data(), a * f, a, PR_REG, f);
    do_hps_data_instruction(words.data(), a * (frames - 1), last, PR_LAST, frames - 1);
    add_write_last_value_instruction();
    // Added directly and not through add_cram_config_done_group, which would put a clear-AR
    // instruction before it.
    PGMIO_PR_INST done = make(PR_CRAM_CONFIG_DONE);
    done.build_cb_value_instruction(4, 0);
    add_instruction(done);
    add_eram_write_last_instruction();
    add_eram_config_done();
    add_tail_instructions(false);
    return true;
}

// ---------------------------------------------------------------------------
// Compression, encryption and the finished bitstream
// ---------------------------------------------------------------------------

namespace {
// The list's vectors handed to a builder routine that replaces them (it
// deletes what it is given and hands back new vectors), and taken back.
PGMIO_BV_LIST release_list(PGMIO_PR_BV_LIST& list)
{
    // Hands ownership over as raw pointers and leaves the list empty. Between this call and
    // adopt_list nothing frees the vectors, so the two calls must stay paired, with no early
    // return between them.
    PGMIO_BV_LIST raw;
    for (auto& bv : list.m_bv_list) raw.push_back(bv.release());
    list.m_bv_list.clear();
    return raw;
}

void adopt_list(PGMIO_PR_BV_LIST& list, PGMIO_BV_LIST& raw)
{
    // Takes ownership of the vectors the routine handed back and empties the raw list, so that no
    // pointer is left with two holders.
    for (PGMIO_BIT_VECTOR* bv : raw) list.m_bv_list.emplace_back(bv);
    raw.clear();
}

// One vector of the list's bytes in bitstream order.
std::unique_ptr<PGMIO_BIT_VECTOR> joined(const PGMIO_PR_BV_LIST& list)
{
    return std::unique_ptr<PGMIO_BIT_VECTOR>(PGMIO_BIT_VECTOR::byte_stitch(list.view(), false));
}
}  // namespace

// Returns true when the stream was refused and false on success, the reverse of
// encrypt_bit_vector_list and the finish methods. On success the list holds exactly one vector.
bool PGMIO_PR_BITS::compress_list(PGMIO_PR_BV_LIST& list, bool generator_flow)
{
    // A device without compression data is refused with a message (the
    // compressor would stop the process).
    const PGMDEV_DEVICE_INFO* info = m_element->get_device()->get_info();
    if (info == nullptr || info->cmp_end_padding_alignement == 0)
        return !refuse(m_output_file, "The device has no compression data for PR bitstreams.");
    bool not_compressed = false;
    PGMIO_BV_LIST raw = release_list(list);
    const bool ok = PGMIO_F2P::compress_bitstream(not_compressed, raw, m_element->get_device(), !generator_flow,
                                                  PGMIO_CONFIG_SCHEME(0), generator_flow);
    // Taken back before the result is looked at, so the vectors are owned again on the failure
    // path too.
    adopt_list(list, raw);
    // A stream the compressor cannot shrink (or reach) is refused with a
    // message instead of stopping the process.
    if (!ok || not_compressed) return !refuse(m_output_file, "The PR bitstream cannot be compressed.");
    PGMIO_CHECK(SOURCE_PR_BITS, list.m_bv_list.size() == 1, "bit_vec_list.size() == 1");
    return false;
}

// Compresses the body of a part and its done instruction separately, and leaves them as two
// vectors in the same order. Like compress_list it returns true on failure.
bool PGMIO_PR_BITS::compress_pr_list(PGMIO_PR_BV_LIST& list)
{
    PGMIO_CHECK(SOURCE_PR_BITS, !list.m_bv_list.empty(), "!bit_vec_list.empty()");
    PGMIO_PR_BV_LIST tail;
    // The last vector is the done instruction split off by create_bit_vector_lists. It is taken
    // out first so that it does not become part of the body's compressed stream.
    tail.m_bv_list.push_back(std::move(list.m_bv_list.back()));
    list.m_bv_list.pop_back();
    if (compress_list(tail, false)) return true;
    PGMIO_CHECK(SOURCE_PR_BITS, tail.m_bv_list.front()->get_bit_size() % 16 == 0,
                "(tmp_list.front()->get_bit_size() % (8 * sizeof(WORD))) == 0");
    // A leading vector of 96 bits with encryption, or 640 without, goes in front of the body
    // before compression, so it is compressed as part of the same stream.
    list.m_bv_list.push_front(
        std::make_unique<PGMIO_BIT_VECTOR>(m_use_encryption ? 96u : 640u, false, PGMIO_GENERAL_BV_FRAME));
    if (compress_list(list, false)) return true;
    PGMIO_CHECK(SOURCE_PR_BITS, list.m_bv_list.front()->get_bit_size() % 16 == 0,
                "(bit_vec_list.front()->get_bit_size() % (8 * sizeof(WORD))) == 0");
    list.m_bv_list.push_back(std::move(tail.m_bv_list.front()));
    return false;
}

bool PGMIO_PR_BITS::insert_prpof_id_in_compressed_bitstream()
{
    PGMIO_CHECK(SOURCE_PR_BITS, !m_fbgen_flow, "!m_fbgen_flow");
    PGMIO_CHECK(SOURCE_PR_BITS, m_use_compression && !m_use_encryption, "m_use_compression && !m_use_encryption");
    PGMIO_PR_BV_LIST& first = m_vec_of_bv_list.front();
    std::unique_ptr<PGMIO_BIT_VECTOR> all = joined(first);
    PGMIO_CHECK(SOURCE_PR_BITS, all->get_bit_size() % 8 == 0, "(size_in_bits % 8) == 0");
    uint8_t* data = all->get_base_address();
    // Mended: a stream too short to carry the id, or whose id bytes are in
    // use, is refused with a message instead of stopping the process.
    if (all->get_bit_size() < 64 || (data[4] | data[5] | data[6] | data[7]) != 0)
        return refuse(m_output_file, "The compressed PR bitstream has no room for the PR bitstream ID.");
    // Writes the id into bytes 4 to 7, lowest byte first: 0x12345678 becomes 78 56 34 12. The test
    // above makes sure that these bytes are there and still zero.
    for (int i = 0; i < 4; ++i) data[4 + i] = static_cast<uint8_t>(m_prpof_id >> (8 * i));
    all->set_type(PGMIO_GENERAL_BV_FRAME);
    first.clear_and_delete();
    first.m_bv_list.push_back(std::move(all));
    return true;
}

bool PGMIO_PR_BITS::encrypt_bit_vector_list(PGMIO_PR_BV_LIST& list)
{
    PGMIO_F2P f2p(m_element->get_device(), m_element->get_user_display_name());
    // An element without an imported IV has no PR IV (the builder would stop
    // the process): reported below as an encryption failure.
    const uint8_t* iv = m_element->import_iv() ? f2p.get_iv_for_pr(m_element) : nullptr;
    const uint8_t* key = m_element->get_key(PGM_AES_KEY_1);
    // A joined copy of the list, which stays valid after the list is cleared below; its size is
    // still needed for the output vector.
    std::unique_ptr<PGMIO_BIT_VECTOR> all = joined(list);
    uint8_t* out = nullptr;
    uint32_t n_out = 0;
    // The tests for key and IV come first, so the cipher is not called without them. The output
    // array is released with delete[] on the failure path as well as after the copy.
    const bool ok = key != nullptr && iv != nullptr &&
                    PGMIO_F2P::encrypt(PGMIO_AES_MODE_3, key, m_element->get_n_key_bits(), iv,
                                       m_element->get_n_iv_bits(), all->get_base_address(), all->get_bit_size(), &out,
                                       n_out);
    list.clear_and_delete();
    // Mended: a missing key or IV, or a cipher failure, is reported as an
    // encryption failure instead of leaving an empty list behind.
    if (!ok || out == nullptr) {
        delete[] out;
        pgmio_post(pgmio_msg_bitstream_encryption_failed(m_element->get_user_display_name()));
        return false;
    }
    auto bv = std::make_unique<PGMIO_BIT_VECTOR>(all->get_bit_size(), false, PGMIO_GENERAL_BV_FRAME);
    // The output length is in bits and is rounded up to whole bytes: 100 bits copy 13 bytes. It is
    // limited to the input size, which is also the size of the new vector.
    std::copy(out, out + (std::min(n_out, all->get_bit_size()) + 7) / 8, bv->get_base_address());
    delete[] out;
    list.m_bv_list.push_back(std::move(bv));
    PGMIO_CHECK(SOURCE_PR_BITS, list.m_bv_list.front()->get_bit_size() % 16 == 0, "(bit_size % 16) == 0");
    return true;
}

void PGMIO_PR_BITS::set_enhanced_compression_flag()
{
    PGMIO_PR_BV_LIST& first = m_vec_of_bv_list.front();
    std::unique_ptr<PGMIO_BIT_VECTOR> all = joined(first);
    PGMIO_CHECK(SOURCE_PR_BITS, all->get_bit_size() % 8 == 0, "(size_in_bits % 8) == 0");
    PGMIO_CHECK(SOURCE_PR_BITS, all->get_bit_size() >= 32, "size_in_bits >= 32");
    const uint8_t* data = all->get_base_address();
    // The stream must begin with the bytes 00 02 00 00; the flag then turns byte 2 into 01.
    // Checking all four keeps the flag from being written into a stream with a different start, or
    // set twice.
    PGMIO_CHECK(SOURCE_PR_BITS, data[0] == 0x00, "temp_data[0] == 0x00");
    PGMIO_CHECK(SOURCE_PR_BITS, data[1] == 0x02, "temp_data[1] == 0x02");
    PGMIO_CHECK(SOURCE_PR_BITS, data[2] == 0x00, "temp_data[2] == 0x00");
    PGMIO_CHECK(SOURCE_PR_BITS, data[3] == 0x00, "temp_data[3] == 0x00");
    all->get_base_address()[2] = 0x01;
    first.clear_and_delete();
    first.m_bv_list.push_back(std::move(all));
}

bool PGMIO_PR_BITS::finish_bit_vector_lists()
{
    PGMIO_CHECK(SOURCE_PR_BITS, !m_fbgen_flow, "!m_fbgen_flow");
    if (m_use_double_pr && !m_gen_full_change_mask_pr_bitstream)
        PGMIO_CHECK(SOURCE_PR_BITS, m_vec_of_bv_list.size() == 2, "m_vec_of_bv_list.size() == 2");
    else
        PGMIO_CHECK(SOURCE_PR_BITS, m_vec_of_bv_list.size() == 1, "m_vec_of_bv_list.size() == 1");
    for (PGMIO_PR_BV_LIST& list : m_vec_of_bv_list) {
        // Each part is compressed before it is encrypted, and on its own, so merging has to wait
        // until the loop is done. The debug setting skips the cipher and leaves the rest of the
        // flow as it is.
        if (m_use_compression && compress_pr_list(list)) return false;
        if (m_use_encryption && !m_pr_debug_encryption && !encrypt_bit_vector_list(list)) return false;
    }
    merge_vec_of_bv_list();
    return true;
}

bool PGMIO_PR_BITS::finish_bit_vector_lists_with_fbgen(bool enable_part)
{
    PGMIO_CHECK(SOURCE_PR_BITS, m_vec_of_bv_list.size() == (enable_part ? 2u : 3u),
                "m_vec_of_bv_list.size() == vec_size");
    PGMIO_CHECK(SOURCE_PR_BITS, m_fbgen_flow, "m_fbgen_flow");
    // List 1 is the data between sync 9 and pad 8. Header and tail stay uncompressed, and so does
    // the whole enable part.
    if (m_use_compression && !enable_part) {
        if (compress_list(m_vec_of_bv_list[1], true)) return false;
        PGMIO_CHECK(SOURCE_PR_BITS, m_vec_of_bv_list[1].m_bv_list.front()->get_bit_size() % 32 == 0,
                    "(bit_vec_list.front()->get_bit_size() % 32) == 0");
    }
    merge_vec_of_bv_list();
    return true;
}

bool PGMIO_PR_BITS::write_bit_vector_list()
{
    // The page writer takes a list in reverse bitstream order.
    PGMIO_BV_LIST reversed = m_vec_of_bv_list[0].view();
    std::reverse(reversed.begin(), reversed.end());
    return pgmio_write_pages_from_bit_vectors(reversed, *m_ccf, nullptr, 0);
}

bool PGMIO_PR_BITS::apply_enhanced_compression()
{
    pgmio_debug_print(2, m_use_32bit_enhanced_compression
                             ? "Use enhanced compression (32-bit mode) to compress PR's RBF"
                             : "Use enhanced compression (8-bit mode) to compress PR's RBF");
    PGMIO_BV_LIST raw = release_list(m_vec_of_bv_list[0]);
    // The compressor takes the vectors in reverse bitstream order, like the page writer, so the
    // list is turned round for the call and back again afterwards.
    std::reverse(raw.begin(), raw.end());
    const bool ok = PGMIO_F2P::adv_dynamic_compress_bitstream(raw, m_use_32bit_enhanced_compression);
    std::reverse(raw.begin(), raw.end());
    adopt_list(m_vec_of_bv_list[0], raw);
    if (!ok || m_vec_of_bv_list[0].m_bv_list.empty())
        return refuse(m_output_file, "The PR bitstream cannot be compressed.");
    if (!m_use_scrub && m_pr_dont_skip_ram_contents) set_enhanced_compression_flag();
    if (!cfg_is_on("pgmio_pr_align_enhanced_compression", true)) return true;
    const int align = cfg_get_int_value("pgmio_pr_align_enhanced_compression_to_bit", 32);
    if (align != 8 && align != 16 && align != 32)
        return refuse(m_output_file, "The enhanced compression alignment must be 8, 16 or 32 bits.");
    std::unique_ptr<PGMIO_BIT_VECTOR> all = joined(m_vec_of_bv_list[0]);
    const uint32_t bits = all->get_bit_size(), r = bits % static_cast<uint32_t>(align);
    // Drops the last byte in the generator flow when it alone sticks out: 4104 bits at 32-bit
    // alignment leave 8, so the stream is cut to 4096. With 8-bit alignment the last byte is
    // dropped whatever the size.
    if (m_fbgen_flow && (r == 8 || align == 8) && cfg_is_on("pgmio_pr_skip_last_byte", true)) {
        PGMIO_CHECK(SOURCE_PR_BITS, bits >= 8, "size_in_bits >= 8");
        auto cut = std::make_unique<PGMIO_BIT_VECTOR>(bits - 8, false, PGMIO_GENERAL_BV_FRAME);
        std::copy(all->get_base_address(), all->get_base_address() + (bits - 8) / 8, cut->get_base_address());
        m_vec_of_bv_list[0].clear_and_delete();
        m_vec_of_bv_list[0].m_bv_list.push_back(std::move(cut));
    } else if (!m_fbgen_flow || r != 0) {
        const uint32_t pad_bits = static_cast<uint32_t>(align) - r;
        auto pad = std::make_unique<PGMIO_BIT_VECTOR>(pad_bits, false, PGMIO_GENERAL_BV_FRAME);
        std::fill(pad->get_base_address(), pad->get_base_address() + (pad_bits + 7) / 8, 0x77);
        PGMIO_PR_BV_LIST list;
        list.m_bv_list.push_back(std::move(pad));
        m_vec_of_bv_list.push_back(std::move(list));
        merge_vec_of_bv_list();
    }
    return true;
}

// Turns the finished instruction list into the output files. It starts by dropping lists from an
// earlier run, since the splitting methods insist on an empty m_vec_of_bv_list. Any step that
// fails ends the generation with a false result.
bool PGMIO_PR_BITS::generate()
{
    PGMIO_CHECK(SOURCE_PR_BITS, !m_pr_inst_list.empty(), "!m_pr_inst_list.empty()");
    m_vec_of_bv_list.clear();
    if (m_pr_use_base) {
        // The enable file goes beside the output file (never into the
        // process's current folder).
        FIO_PATH enable(m_output_file);
        enable.filename("es_enable.rbf");
        // The writer takes its path from the settings object, so the path is switched for this one
        // file. It is put back before the result is tested, so a failure does not leave the wrong
        // path behind.
        m_ccf->set_output_file(enable);
        create_bit_vector_lists_with_fbgen(true);
        const bool finished = finish_bit_vector_lists_with_fbgen(true);
        const unsigned errors_before = msg_posted_error_count();
        const bool enable_written = finished && write_bit_vector_list();
        m_ccf->set_output_file(m_output_file);
        m_vec_of_bv_list.clear();
        // Mended: a failed write of the enable file is reported and fails the
        // generation (it was ignored).
        if (!enable_written) {
            // A message is added here if splitting or compressing did not finish, or if the writer
            // failed without posting an error of its own.
            if (!finished || msg_posted_error_count() == errors_before)
                pgmio_post(pgmio_msg_file_io_error(enable.fullpath()));
            return false;
        }
    }
    if (m_fbgen_flow) {
        create_bit_vector_lists_with_fbgen(false);
        if (!finish_bit_vector_lists_with_fbgen(false)) return false;
    } else {
        create_bit_vector_lists();
        if (!finish_bit_vector_lists()) return false;
    }
    PGMIO_CHECK(SOURCE_PR_BITS, m_vec_of_bv_list.size() == 1, "m_vec_of_bv_list.size() == 1");
    // Covers the one case where emit_frame_flow_instructions kept the id. It must come before the
    // enhanced compression, which would change the bytes at the place where the id goes.
    if (!m_fbgen_flow && m_prpof_id != 0 && m_use_compression && !m_use_encryption &&
        !insert_prpof_id_in_compressed_bitstream())
        return false;
    if (m_use_enhanced_compression && !apply_enhanced_compression()) return false;
    const unsigned errors_before = msg_posted_error_count();
    const bool written = write_bit_vector_list();
    m_vec_of_bv_list.clear();
    if (!written) {
        // The writer's own message names the reason; this one stands in only
        // when it posted none.
        if (msg_posted_error_count() == errors_before) pgmio_post(pgmio_msg_file_io_error(m_output_file.fullpath()));
        return false;
    }
    // Comes after the write because the text form may be made by reading the raw file back.
    return write_text_file();
}

// ---------------------------------------------------------------------------
// Text files
// ---------------------------------------------------------------------------

namespace {
void write_mif_header(std::ostream& out, uint32_t width, uint32_t depth)
{
    out << "WIDTH= " << width << ";\nDEPTH= " << depth << ";\nADDRESS_RADIX = HEX;\nDATA_RADIX = HEX;\nCONTENT BEGIN\n";
}

FIO_PATH with_extension(const FIO_PATH& path, const char* extension)
{
    FIO_PATH out(path);
    out.extension(extension);
    return out;
}
}  // namespace

bool PGMIO_PR_BITS::write_text_file()
{
    // An empty setting means no text file. "mif" and "mif_c" give a MIF file and any other value
    // the bare form; the "_c" values, "ttf_c" among them, ask for comments.
    const std::string value = pgmio_lower(cfg_get_value("pgmio_write_pr_text_file"));
    if (value.empty()) return true;
    const bool mif = value == "mif" || value == "mif_c";
    const bool comments = value == "ttf_c" || value == "mif_c";
    // The instructions can be used as long as they match the bytes written. After compression or
    // real encryption they do not, so the text is made from the raw file, without per-instruction
    // comments.
    if (!m_use_any_compression && (!m_use_encryption || m_pr_debug_encryption))
        return write_text_file_from_instructions(mif, comments);
    return write_text_file_from_rbf(mif);
}

namespace {
// One 16-bit word of a text form: "address : value;" in a MIF file, the bare
// value otherwise.
void put_text_word(std::ostream& out, bool mif, size_t address, unsigned value)
{
    char line[40];
    if (mif) std::snprintf(line, sizeof line, "%zX\t:\t%04X;", address, value);
    else std::snprintf(line, sizeof line, "%04X", value);
    out << line << "\n";
}

// Ends a text form (the MIF end line) and writes it; a failure is said with
// the file and the system's reason.
bool finish_text_file(std::ostringstream& out, bool mif, const FIO_PATH& path)
{
    if (mif) out << "END;\n";
    const std::string text = out.str();
    // Mended: written in place, a failed write left a partial file and named no reason.
    errno = 0;
    if (fio_write_whole_file(path.fullpath(), text.data(), text.size())) return true;
    pgmio_post(pgmio_msg_file_io_error(fio_output_error_text(path.fullpath(), errno)));
    return false;
}
}  // namespace

bool PGMIO_PR_BITS::write_text_file_from_instructions(bool mif, bool comments)
{
    PGMIO_CHECK(SOURCE_PR_BITS, !m_pr_inst_list.empty(), "!m_pr_inst_list.empty()");
    const FIO_PATH path = with_extension(m_output_file, mif ? "mif" : "pttf");
    pgmio_debug_print(2, "Writing %s", path.fullpath().c_str());
    std::ostringstream out;
    const char* prefix = mif ? "--" : "//";
    if (mif) {
        // The header needs the depth before any word is written, so the words are counted in a
        // pass of their own. Each 32-bit word takes two 16-bit lines, hence 2 * total.
        size_t total = 0;
        for (const PGMIO_PR_INST& inst : m_pr_inst_list) {
            std::vector<uint32_t> words;
            inst.append_to(words);
            total += words.size();
        }
        write_mif_header(out, 16, static_cast<uint32_t>(2 * total));
        if (comments && !m_fbgen_flow)
            out << prefix << "INFO: bitstream framesize = " << m_parallel_frame_size << " words ("
                << 32 * m_parallel_frame_size << " bits)\n"
                << prefix << "INFO: pr_write_count = " << m_write_count << " words (" << 32 * m_write_count
                << " bits)\n";
    }
    const bool reset = cfg_is_on("pgmio_pr_reset_address_in_mif");
    const bool dump = cfg_is_on("pgmio_dump_prpof_contents_in_text_file", true);
    uint32_t address = 0;
    for (const PGMIO_PR_INST& inst : m_pr_inst_list) {
        std::vector<uint32_t> words;
        inst.append_to(words);
        // With this setting the addresses start again at 0 for each instruction, instead of
        // running on through the file.
        if (reset) address = 0;
        if (comments) {
            std::string text;
            inst.dump(text);
            out << prefix << text << "\n";
        }
        if (!dump) continue;
        // The low half goes first: 0x12345678 is written as 5678, then 1234, at two addresses in a
        // row.
        for (uint32_t w : words)
            for (uint32_t half : {w & 0xFFFF, w >> 16}) put_text_word(out, mif, address++, half);
    }
    return finish_text_file(out, mif, path);
}

bool PGMIO_PR_BITS::write_text_file_from_rbf(bool mif)
{
    const FIO_PATH in_path = with_extension(m_output_file, "rbf"), out_path = with_extension(m_output_file, mif ? "mif" : "pttf");
    pgmio_debug_print(2, "Reading %s", in_path.fullpath().c_str());
    pgmio_debug_print(2, "Writing %s", out_path.fullpath().c_str());
    std::ifstream in;
    if (!fio_open_input(in, in_path.fullpath(), PGMIO_MAX_DEVICE_IMAGE_BYTES)) {
        // Mended: the error names why the raw file cannot be read.
        pgmio_post(pgmio_msg_file_io_error(fio_input_error_text(in_path.fullpath(), PGMIO_MAX_DEVICE_IMAGE_BYTES)));
        return false;
    }
    std::ostringstream out;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The text is made of 16-bit words, so an odd file gets one zero byte: 5 bytes become 6 and
    // give 3 lines. The depth below is computed after this step.
    if (bytes.size() % 2 != 0) {
        pgmio_debug_print(2, "Adding one padding byte to MIF to satisfy the last data WORD.");
        bytes.push_back(0);
    }
    if (mif) {
        write_mif_header(out, 16, static_cast<uint32_t>(bytes.size() / 2));
        if (m_use_enhanced_compression) out << "--INFO: Generate enhanced compressed PR bitstream\n";
        if (m_use_compression) out << "--INFO: Generate compressed PR bitstream\n";
        if (m_use_encryption) out << "--INFO: Generate encrypted PR bitstream\n";
    }
    // Joins two bytes with the lower one first, so 78 56 gives 5678, the same halves-first order
    // as in the text made from instructions.
    for (size_t j = 0; j < bytes.size() / 2; ++j) put_text_word(out, mif, j, bytes[2 * j] + 256u * bytes[2 * j + 1]);
    return finish_text_file(out, mif, out_path);
}
