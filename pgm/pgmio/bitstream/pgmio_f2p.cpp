// The bitstream builder: construction from the family's control data or the
// device's programming record, option defaults and the flip-bit list.
#include "pgmio_f2p_export.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "core_general.h"
#include "core_messages.h"
#include "core_settings.h"
#include "devdb_devices.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_options_export.h"
#include "pgmio_side_files_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_ctrlfile.h"
#include "prog_devices.h"

namespace {

const char* const F2P_SOURCE = "pgm/pgmio/pgmio_f2p";

// Engineering-sample dies of the legacy flow whose option 135 is fixed.
bool is_es_die(int die)
{
    // A matching die is not enough on its own: construct_legacy also wants "ES" in the device name
    // before it sets m_es_device.
    return die == 236 || die == 238 || die == 240 || die == 241 || die == 243;
}

// Geometry of a family of the legacy flow. A width of 0 in the data-width
// driven columns means "w" (the control-block data width) or 32*w.
enum class PHANTOM { ZERO, A, B };
// One row holds the layout of all the families in its list. The columns are bit counts, except
// preamble, which is the value of the preamble. family_table fills the members by position, so a
// new column must go into every row at the same place.
struct FAMILY_GEOMETRY {
    std::vector<int> families;
    bool wide;  // header 32*w, preamble bits w, serial/parallel start w
    uint32_t header, preamble_bits, preamble, option_reg, field_a, field_b, user_code, postamble;
    uint32_t serial_start, parallel_start, serial_crc, parallel_crc, filler, edcrc;
    // ZERO discards the phantom count that construct_legacy summed from the record. A and B keep
    // that sum and check it against the frame sizes, B with the edcrc bits added.
    PHANTOM phantom;
};

// The table is built on the first call and shared by can_build and set_family_geometry. A family
// must stand in one row only: can_build stops at the first match, while set_family_geometry runs
// on and would take the last.
const std::vector<FAMILY_GEOMETRY>& family_table()
{
    static const std::vector<FAMILY_GEOMETRY> table = {
        {{1, 31, 32, 33, 34}, false, 16, 8, 98, 8, 5, 11, 8, 16, 1, 0, 8, 0, 0, 0, PHANTOM::ZERO},
        {{2, 3, 4, 5, 20, 27}, false, 16, 8, 98, 9, 8, 7, 32, 16, 1, 1, 8, 8, 0, 0, PHANTOM::ZERO},
        {{35}, false, 16, 8, 98, 8, 4, 4, 0, 16, 1, 0, 8, 0, 0, 0, PHANTOM::ZERO},
        {{11, 71}, false, 256, 8, 98, 72, 8, 8, 32, 296, 8, 8, 16, 16, 0, 0, PHANTOM::A},
        {{6, 59, 60}, false, 256, 8, 98, 160, 8, 8, 32, 296, 8, 8, 16, 16, 0, 0, PHANTOM::A},
        {{7, 54, 65, 66}, false, 256, 8, 106, 200, 8, 8, 32, 2096, 8, 8, 16, 16, 0, 16, PHANTOM::B},
        {{9, 61, 8, 19}, true, 0, 0, 0x6A6A6A6A, 440, 8, 8, 32, 0, 0, 0, 16, 16, 16, 32, PHANTOM::B},
        {{17, 67}, false, 256, 8, 98, 16, 8, 8, 32, 288, 8, 8, 16, 16, 0, 0, PHANTOM::A},
        {{14, 16, 18, 57}, false, 256, 8, 106, 160, 8, 8, 32, 472, 8, 8, 16, 16, 0, 0, PHANTOM::A},
        {{64}, false, 256, 8, 106, 240, 8, 8, 32, 472, 8, 8, 16, 16, 0, 0, PHANTOM::A},
    };
    return table;
}

// Takes the first entry of the list and ignores the rest. Missing programming data, an unknown
// name, an empty list and a null first entry each fail a check, so callers use the result without
// testing it.
const PGMIO_PCF_FILE_INFO* first_record(const DIZ_IVOICE* device, const std::string& pcf_name)
{
    PGMIO_CHECK(F2P_SOURCE, device->get_pcf_info() != nullptr, "device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO_LIST* tree_list = device->get_pcf_info()->get_pcf_file_info(pcf_name);
    PGMIO_CHECK(F2P_SOURCE, tree_list != nullptr && !tree_list->empty() && tree_list->front() != nullptr,
                "tree_list != NULL");
    return tree_list->front();
}

// Mixes the process's user and kernel CPU time, both in microseconds, and keeps the low 32 bits.
// With 0.25 s of user time and 0.01 s of kernel time the seed is 250000 ^ 10000 = 259968. Two
// calls close together can give the same seed.
uint32_t random_seed()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const uint64_t user = uint64_t(usage.ru_utime.tv_sec) * 1000000u + uint64_t(usage.ru_utime.tv_usec);
    const uint64_t kernel = uint64_t(usage.ru_stime.tv_sec) * 1000000u + uint64_t(usage.ru_stime.tv_usec);
    return static_cast<uint32_t>(user ^ kernel);
}

}  // namespace

// Both switches are static: one value holds for every builder in the process, and copying a
// builder does not touch them.
bool PGMIO_F2P::m_adv_dynamic_cmp = false;
bool PGMIO_F2P::m_turn_off_nibble_cmp = false;

// Prepares the CRC tables and nothing else. No device is attached and no geometry is read, so
// methods that need a device, such as device_option_list, stop at their checks until a complete
// builder is assigned to this one.
PGMIO_F2P::PGMIO_F2P()
{
    compute_crc_tables();
}

// The device's flow flag decides which half of the setup runs, and the two halves fill different
// fields. The builder keeps the device pointer and reads it again in create_bitstream, so the
// device must outlive the builder. A legacy family without a table row ends in an internal error
// here, so ask can_build first.
PGMIO_F2P::PGMIO_F2P(const DIZ_IVOICE* device, const std::string& name) : m_name(name), m_device(device)
{
    PGMIO_CHECK(F2P_SOURCE, device != nullptr, "device != NULL");
    m_fbgen_flow = device->get_fbgen_flow();
    if (m_fbgen_flow)
        construct_fbgen();
    else
        construct_legacy();
    compute_crc_tables();
}

PGMIO_F2P::PGMIO_F2P(const PGMIO_F2P& other)
{
    *this = other;
}

// The fields are copied by hand, so a field added to the class must be added here too, or copies
// silently lose it. The copy constructor relies on this list as well.
PGMIO_F2P& PGMIO_F2P::operator=(const PGMIO_F2P& other)
{
    // Without this test a self-assignment would throw away the builder's own IV at the end.
    if (this == &other) return *this;
    // Every field but the owned option-bits description copies member-wise;
    // that one is copied, never shared.
    std::unique_ptr<NPCF_DYN_DATA> option_bits;
    // Cloned before any field changes, so if the allocation throws, the target still holds its old
    // state.
    if (other.m_fbgen_option_bits) option_bits = std::make_unique<NPCF_DYN_DATA>(*other.m_fbgen_option_bits);
    m_name = other.m_name;
    m_device = other.m_device;
    m_frame_bits = other.m_frame_bits;
    m_n_frames = other.m_n_frames;
    m_frame_padding_bits = other.m_frame_padding_bits;
    m_header_bits = other.m_header_bits;
    m_option_preamble_bits = other.m_option_preamble_bits;
    m_option_reg_bits = other.m_option_reg_bits;
    m_option_data_bits = other.m_option_data_bits;
    m_option_field_a_bits = other.m_option_field_a_bits;
    m_option_field_b_bits = other.m_option_field_b_bits;
    m_jtag_user_code_bits = other.m_jtag_user_code_bits;
    m_num_device_postamble_bits = other.m_num_device_postamble_bits;
    m_option_preamble = other.m_option_preamble;
    m_device_id = other.m_device_id;
    m_embedded_device_id = other.m_embedded_device_id;
    m_cb_data_width = other.m_cb_data_width;
    m_parallel_padding_bits = other.m_parallel_padding_bits;
    m_pluven_cff_bits = other.m_pluven_cff_bits;
    m_parallel_frame_size = other.m_parallel_frame_size;
    m_parallel_option_data_bits = other.m_parallel_option_data_bits;
    m_frame_parallel_end_padding_bits = other.m_frame_parallel_end_padding_bits;
    m_n_serial_start_bits = other.m_n_serial_start_bits;
    m_n_parallel_start_bits = other.m_n_parallel_start_bits;
    m_n_serial_crc_bits = other.m_n_serial_crc_bits;
    m_parallel_crc_bits = other.m_parallel_crc_bits;
    m_n_random_frame_filler_bits = other.m_n_random_frame_filler_bits;
    m_n_phantom_bits = other.m_n_phantom_bits;
    m_n_edcrc_bits = other.m_n_edcrc_bits;
    m_n_edcrc_words = other.m_n_edcrc_words;
    m_lutram_mode_row_offset = other.m_lutram_mode_row_offset;
    m_count_column_offset = other.m_count_column_offset;
    m_cbi_header_a = other.m_cbi_header_a;
    m_cbi_header_b = other.m_cbi_header_b;
    m_cbi_header_c = other.m_cbi_header_c;
    m_cbi_header_d = other.m_cbi_header_d;
    m_cbi_header_e = other.m_cbi_header_e;
    m_cbi_header_f = other.m_cbi_header_f;
    m_frame_start_word_before_first = other.m_frame_start_word_before_first;
    m_frame_start_word_first = other.m_frame_start_word_first;
    m_frame_start_word_last = other.m_frame_start_word_last;
    m_frame_start_word_middle = other.m_frame_start_word_middle;
    m_frame_start_pad_words = other.m_frame_start_pad_words;
    m_k4_frame_start_word_first = other.m_k4_frame_start_word_first;
    m_k4_frame_start_word_last = other.m_k4_frame_start_word_last;
    m_k4_frame_start_word_middle = other.m_k4_frame_start_word_middle;
    m_k4_frame_start_pad_words = other.m_k4_frame_start_pad_words;
    m_force_remote_update_bit = other.m_force_remote_update_bit;
    m_create_pgm_bitstream = other.m_create_pgm_bitstream;
    m_es_bitstream = other.m_es_bitstream;
    m_process_redund = other.m_process_redund;
    m_allow_11_redund = other.m_allow_11_redund;
    m_allow_all_redund = other.m_allow_all_redund;
    m_pgm_mode = other.m_pgm_mode;
    // The tables travel with the copy, so compute_crc_tables need not run again.
    std::copy(std::begin(other.m_crc16_table), std::end(other.m_crc16_table), std::begin(m_crc16_table));
    std::copy(std::begin(other.m_crc16_reverse_table), std::end(other.m_crc16_reverse_table),
              std::begin(m_crc16_reverse_table));
    m_flip_bits = other.m_flip_bits;
    m_es_device = other.m_es_device;
    m_fbgen_flow = other.m_fbgen_flow;
    m_fbgen_option_bits = std::move(option_bits);
    m_fbgen_option_bits_parallel_length = other.m_fbgen_option_bits_parallel_length;
    m_fbgen_option_bits_end = other.m_fbgen_option_bits_end;
    // The IV handed out belongs to the builder that made it.
    m_iv.reset();
    m_n_iv_bytes = 0;
    return *this;
}

PGMIO_F2P::~PGMIO_F2P() = default;

// ---------------------------------------------------------------------------
// Frame-bits-generator devices: option-bits area from the control data.
// ---------------------------------------------------------------------------
void PGMIO_F2P::construct_fbgen()
{
    // The control data is deleted when this function returns. Whatever must live longer is copied
    // out, which is why m_fbgen_option_bits gets its own NPCF_DYN_DATA and not a pointer into the
    // list.
    std::unique_ptr<NPCF_INFO> info(
        NPCF_DATA_SERVER::brenmor_get_npcf_info(m_device->get_family_pcf(), false, false, true));
    PGMIO_CHECK(F2P_SOURCE, info != nullptr, "Invalid family pcf file");
    m_cb_data_width = info->get_cb_data_width();
    PGMIO_CHECK(F2P_SOURCE, m_cb_data_width == 8 || m_cb_data_width == 32,
                "m_cb_data_width == 8 || m_cb_data_width == 32");

    const std::vector<NPCF_BLOCK>* block_list = info->get_block_list();
    auto iter = block_list->end();
    // Adds up the block lengths up to and including the first block of type 33, with one extra
    // unit for each flagged block. A flagged block of 4, a plain one of 6 and a plain type 33
    // block of 10 add 5 + 6 + 10 = 21. Without a type 33 block iter stays at the end, which the
    // checks below rely on.
    for (auto it = block_list->begin(); it != block_list->end(); ++it) {
        m_fbgen_option_bits_end += it->get_length() + (it->get_flag() ? 1u : 0u);
        if (it->get_type() == 33) {
            PGMIO_CHECK(F2P_SOURCE, it->get_length() > 0, "(*iter)->get_length() > 0");
            iter = it;
            break;
        }
    }
    const PGMDEV_DEVICE_INFO* device_info = m_device->get_info();
    // The device's support_ob flag and the control data must agree in both directions: a
    // supporting device without a type 33 block fails, and so does such a block on a device that
    // does not support it.
    if (device_info != nullptr && device_info->support_ob) {
        PGMIO_CHECK(F2P_SOURCE, iter != block_list->end(), "iter != block_list->end()");
        m_fbgen_option_bits_parallel_length = iter->get_length();
        PGMIO_CHECK(F2P_SOURCE, m_fbgen_option_bits_parallel_length > 0, "m_fbgen_option_bits_parallel_length > 0");
        // Turns the sum from units of the data width into bits: 21 units at width 32 become 672.
        // m_fbgen_option_bits_parallel_length stays in units.
        m_fbgen_option_bits_end *= m_cb_data_width;
        const std::vector<NPCF_DYN_DATA>* dyn_list = iter->get_dyn_list();
        PGMIO_CHECK(F2P_SOURCE, dyn_list != nullptr && !dyn_list->empty(), "dyn_list != NULL && dyn_list->size() > 0");
        auto dyn_iter = dyn_list->begin();
        while (dyn_iter != dyn_list->end() && dyn_iter->get_type() != 10) ++dyn_iter;
        // The first entry of type 10 is the one used. Its absence is an error, because the option
        // frame could not be described without it.
        PGMIO_CHECK(F2P_SOURCE, dyn_iter != dyn_list->end(), "dyn_iter != dyn_list->end()");
        m_fbgen_option_bits = std::make_unique<NPCF_DYN_DATA>(*dyn_iter);
        PGMIO_CHECK(F2P_SOURCE, !m_fbgen_option_bits->get_ob_datas()->empty() && m_fbgen_option_bits->get_xflip(),
                    "m_fbgen_option_bits->get_ob_datas() != NULL && m_fbgen_option_bits->get_ob_datas()->size() > 0 && "
                    "m_fbgen_option_bits->get_xflip()");
    } else {
        PGMIO_CHECK(F2P_SOURCE, iter == block_list->end(), "iter == block_list->end()");
    }

    const PGMIO_PCF_FILE_INFO* record = first_record(m_device, pgmio_lower(m_device->get_pcf()));
    const PGMIO_JTAG_CONSTANTS* jtag = record->get_jtag_constants();
    // The record gives the size in bytes, so 4 becomes 32 bits. Without JTAG constants the size is
    // 0, and set_programmer_bits_in_fbgen then passes a user code of zero bits.
    m_jtag_user_code_bits = jtag != nullptr ? 8 * jtag->m_jtag_user_code_bytes : 0;
    m_device_id = m_device->get_swid(0);
    // Has to follow the assignment above, because the ID read from the device is the default when
    // the setting is absent.
    device_id_override("PGMIO_USE_DEVICE_ID");
}

// ---------------------------------------------------------------------------
// Legacy devices: geometry from the programming record and the family.
// ---------------------------------------------------------------------------
void PGMIO_F2P::construct_legacy()
{
    // The steps below build on each other: the record's constants feed the family geometry, the
    // geometry feeds the serial and parallel padding, and the frame counts are needed for the flip
    // bits at the end. Keep the order when adding a step.
    const PGMIO_PCF_FILE_INFO* record = first_record(m_device, pgmio_lower(m_device->get_pcf()));
    const PGMIO_F2P_CONSTANTS* constants = record->get_f2p_constants();
    PGMIO_CHECK(F2P_SOURCE, constants != nullptr, "f2p_constants != NULL");

    m_frame_bits = constants->m_frame_bits;
    m_n_frames = constants->m_n_frames;
    m_embedded_device_id = constants->m_embedded_device_id;
    m_cb_data_width = constants->m_cb_data_width;
    PGMIO_CHECK(F2P_SOURCE, m_cb_data_width != 0, "m_cb_data_width != 0");
    m_parallel_frame_size = constants->m_parallel_frame_size;
    // Both arrays hold one entry per data line, so the width must be known and checked before it
    // is used as their length.
    m_pluven_cff_bits.assign(constants->m_pluven_cff_bits, constants->m_pluven_cff_bits + m_cb_data_width);
    m_parallel_padding_bits.assign(constants->m_parallel_padding_bits,
                                   constants->m_parallel_padding_bits + m_cb_data_width);
    m_n_phantom_bits = 0;
    // Sums the padding over the data lines; at width 8 with one padding bit on each line the total
    // is 8. It must be ready before set_family_geometry, which either clears it or checks it.
    for (uint32_t v : m_parallel_padding_bits) m_n_phantom_bits += v;
    m_device_id = m_device->get_swid(0);

    set_family_geometry(static_cast<uint32_t>(m_device->get_user_family_type()));
    const uint32_t w = m_cb_data_width;
    // At width 32 the postamble from the family table is replaced by one computed from the
    // device's options. calculate_postamble counts 32-bit words, so 25 words give 800 bits.
    if (w == 32) m_num_device_postamble_bits = calculate_postamble(m_device) * 32;

    compute_serial_padding();

    // Parallel end padding and option data bits.
    uint32_t e = m_n_parallel_start_bits + m_parallel_crc_bits;
    // Grows the end padding from the start and CRC bits until the parallel frame fills whole units
    // of w. With w = 8, 8 start bits, 16 CRC bits and a frame size of 101, e goes from 24 to 27,
    // since 101 + 27 = 128.
    if (w == 8 || w == 32) {
        while ((m_parallel_frame_size + e) % w != 0) ++e;
        m_frame_parallel_end_padding_bits = e;
    }
    if (w == 8) {
        // What the option frame spends before its option data. For family 11 this is 256 + 8 + 72
        // + 8 + 8 + 32 = 384 bits, so a frame of 1000 bits with 24 padding bits leaves 1000 - 384
        // + 24 = 640 for option data.
        const uint32_t fixed = m_header_bits + m_option_preamble_bits + m_option_reg_bits + m_option_field_a_bits +
                               m_option_field_b_bits + m_jtag_user_code_bits;
        m_parallel_option_data_bits = m_parallel_frame_size - fixed + e;
        m_option_data_bits = m_frame_bits - fixed + m_frame_padding_bits;
    } else if (w == 32) {
        // At width 32 the two fields and the user code are not subtracted, so they count as part
        // of the option data. For family 9 the fixed part is 1024 + 32 + 440 = 1496 bits.
        const uint32_t fixed = m_header_bits + m_option_preamble_bits + m_option_reg_bits;
        m_parallel_option_data_bits = m_parallel_frame_size * 32 - fixed + e;
        m_option_data_bits = m_frame_bits - fixed + m_frame_padding_bits;
    } else {
        pgmio_internal_error("Illegal control block data width", F2P_SOURCE, __LINE__);
    }
    PGMIO_CHECK(F2P_SOURCE, m_num_device_postamble_bits % w == 0, "m_num_device_postamble_bits % m_cb_data_width == 0");

    // Engineering-sample bitstream of die 985.
    if (static_cast<int>(m_device->get_die_type()) == 985) {
        // The part number decides first. A generic or invalid part leaves m_es_bitstream as it
        // was, and the setting below can still override either result.
        const DEV_PART_ENUM part = DEV_PART_MANAGER::get_part_enum_by_string(m_name);
        if (part != DEV_PART_GENERIC && part != DEV_PART_INVALID)
            m_es_bitstream = DEV_PART_MANAGER::test_part_trait_of(part, 14);
        // Only the two names tested below have an effect, in upper or lower case; other text is
        // ignored. The message is posted only when the setting really changes the choice.
        const std::string forced = pgmio_lower(cfg_get_value("pgm_force_bitstream", ""));
        if (forced == "kr1k10es" || forced == "kr1k10") {
            const bool want = forced == "kr1k10es";
            if (want != m_es_bitstream) {
                std::unique_ptr<MSG_I> msg(pgmio_msg_forcing_gen_bitstream(m_name, want ? "ES" : "NON-ES"));
                if (msg) msg->post();
            }
            m_es_bitstream = want;
        }
    }

    const int die = static_cast<int>(m_device->get_die_type());
    // Once this is set, get_pcf_option_value answers 4 for option 135 whatever the programming
    // data says. The name is compared in upper case, and "ES" may stand anywhere in it.
    m_es_device = is_es_die(die) && pgmio_upper(m_device->get_name()).find("ES") != std::string::npos;
    device_id_override(die == 919 || die == 920 ? "PGMIO_SET_WGX2_DEVICE_ID" : "PGMIO_USE_DEVICE_ID");
    // Random flip positions are drawn from m_n_frames and m_frame_bits, so this runs after both
    // are loaded.
    fill_flip_bits();
}

// Finds how many bits follow the frame data so that the serial frame ends on a multiple of w. With
// 1001 frame bits, 16 CRC bits, 8 start bits and w = 8, base is 24 and r is 1, so the padding is
// 24 + 7 = 31 and the frame takes 1032 bits. When there are phantom bits they take the place of
// the rounding, and the final check confirms that they align the frame.
void PGMIO_F2P::compute_serial_padding()
{
    const uint32_t w = m_cb_data_width;
    PGMIO_CHECK(F2P_SOURCE, w != 0, "m_cb_data_width != 0");
    const uint32_t base = m_n_serial_crc_bits + m_n_serial_start_bits + m_n_random_frame_filler_bits;
    const uint32_t r = (m_frame_bits + base) % w;
    if (m_n_phantom_bits != 0)
        m_frame_padding_bits = base + m_n_phantom_bits;
    else if (r != 0)
        m_frame_padding_bits = base + (w - r);
    else
        m_frame_padding_bits = base;
    PGMIO_CHECK(F2P_SOURCE, (m_frame_padding_bits + m_frame_bits) % w == 0,
                "((m_frame_padding_bits + m_frame_bits) % m_cb_data_width) == 0");
}

// Tells beforehand whether the constructor will know the device's layout. Devices of the generator
// flow need no table row; the others need their family in family_table. A null device gives false.
bool PGMIO_F2P::can_build(const DIZ_IVOICE* device)
{
    if (device == nullptr) return false;
    if (device->get_fbgen_flow()) return true;
    const auto family = static_cast<uint32_t>(device->get_user_family_type());
    for (const FAMILY_GEOMETRY& row : family_table())
        for (int f : row.families)
            if (static_cast<uint32_t>(f) == family) return true;
    return false;
}

// Expects the data width, the frame sizes and the phantom sum to be loaded already, since the
// widths and the checks below are computed from them.
void PGMIO_F2P::set_family_geometry(uint32_t family)
{
    const uint32_t w = m_cb_data_width;
    const FAMILY_GEOMETRY* g = nullptr;
    for (const FAMILY_GEOMETRY& row : family_table())
        for (int f : row.families)
            if (static_cast<uint32_t>(f) == family) g = &row;
    if (g == nullptr) pgmio_internal_error("Unsupported family", F2P_SOURCE, __LINE__);

    // In a wide row the lengths follow the data width: at w = 32 the header is 1024 bits, and the
    // preamble and both start fields are 32 bits each.
    m_header_bits = g->wide ? 32 * w : g->header;
    m_option_preamble_bits = g->wide ? w : g->preamble_bits;
    m_option_preamble = g->preamble;
    m_option_reg_bits = g->option_reg;
    m_option_field_a_bits = g->field_a;
    m_option_field_b_bits = g->field_b;
    m_jtag_user_code_bits = g->user_code;
    m_num_device_postamble_bits = g->postamble;
    m_n_serial_start_bits = g->wide ? w : g->serial_start;
    m_n_parallel_start_bits = g->wide ? w : g->parallel_start;
    m_n_serial_crc_bits = g->serial_crc;
    m_parallel_crc_bits = g->parallel_crc;
    m_n_random_frame_filler_bits = g->filler;
    m_n_edcrc_bits = g->edcrc;

    switch (g->phantom) {
        case PHANTOM::ZERO:
            // With the count at zero, compute_serial_padding rounds the frame up to the data width
            // instead.
            m_n_phantom_bits = 0;
            break;
        case PHANTOM::A:
            // The phantom bits must be exactly what the parallel frame holds beyond the frame
            // data. A parallel size of 130 at w = 8 and 1036 frame bits need 1040 - 1036 = 4.
            PGMIO_CHECK(F2P_SOURCE, m_n_phantom_bits == m_parallel_frame_size * w - m_frame_bits,
                        "m_n_phantom_bits == ((m_parallel_frame_size * m_cb_data_width) - m_frame_bits)");
            break;
        case PHANTOM::B:
            // Here the edcrc bits count among the phantom bits, so m_n_edcrc_bits has to be set
            // before this switch. With the sizes 130, 8 and 1036 and the 16 edcrc bits of family
            // 7, the sum must be 4 + 16 = 20.
            PGMIO_CHECK(F2P_SOURCE, m_n_phantom_bits == m_parallel_frame_size * w - m_frame_bits + m_n_edcrc_bits,
                        "m_n_phantom_bits == ((m_parallel_frame_size * m_cb_data_width) - m_frame_bits + "
                        "m_n_edcrc_bits)");
            break;
    }

    switch (family) {
        case 7:
        case 54:
        case 65:
        case 66:
            // Rounds 16 bits up to whole words of the data width: 2 words at w = 8, 1 word at w =
            // 32. The 16 matches the edcrc column of this family's row, so change both together.
            m_n_edcrc_words = (16 + w - 1) / w;
            m_lutram_mode_row_offset = 41;
            m_count_column_offset = 10;
            break;
        case 9:
        case 61:
        case 8:
        case 19:
            // These four families share a table row and the frame start words below, but not the
            // offsets. The edcrc word count is set for 9 and 61 alone: 4 words at w = 8, 1 word at
            // w = 32.
            if (family == 9 || family == 61) {
                m_n_edcrc_words = (32 + w - 1) / w;
                m_lutram_mode_row_offset = 41;
                m_count_column_offset = 2;
            } else {
                m_lutram_mode_row_offset = 43;
                m_count_column_offset = 42;
            }
            m_frame_start_word_before_first = 0x1C52A;
            m_frame_start_word_first = 0x13E84;
            m_frame_start_word_last = 0x9F42;
            m_frame_start_word_middle = 0;
            m_frame_start_pad_words = 6;
            m_k4_frame_start_word_first = 0x25645;
            m_k4_frame_start_word_last = 0x3F783;
            m_k4_frame_start_word_middle = 0x368C1;
            m_k4_frame_start_pad_words = 4;
            break;
        case 17:
        case 67:
            m_cbi_header_a = 8;
            m_cbi_header_b = 106;
            m_cbi_header_c = 64;
            m_cbi_header_d = 8;
            m_cbi_header_e = 0;
            m_cbi_header_f = 128;
            break;
        default:
            break;
    }
}

// The current ID is passed as the default, so an absent setting changes nothing and posts nothing.
// The comparison is made unsigned, so an ID with its top bit set, which is negative as an int,
// still compares equal to itself.
void PGMIO_F2P::device_id_override(const char* setting)
{
    const int value = cfg_get_int_value(setting, static_cast<int>(m_device_id));
    if (static_cast<uint32_t>(value) != m_device_id) {
        std::unique_ptr<MSG_I> msg(
            pgmio_msg_using_ini_specified_device_id_value(static_cast<uint32_t>(value), m_device_id));
        if (msg) msg->post();
        m_device_id = static_cast<uint32_t>(value);
    }
}

// The simulation setting wins over an explicit list. Its answer "(-1,-1)" makes fill_flip_bits
// pick one random bit.
std::string PGMIO_F2P::get_pgmio_f2p_flip_bits()
{
    const std::string seu = pgmio_upper(cfg_get_value("PGMIO_SIMULATE_SEU", ""));
    if (seu == "1" || seu == "ON") return "(-1,-1)";
    return cfg_get_value("PGMIO_F2P_FLIP_BITS", "");
}

// Reads pairs of frame and bit, separated by commas or spaces, up to the first text that is not a
// pair; the pairs before it are kept. "(3,17),(-1,-1)" gives frame 3 bit 17 and then one random
// position. One negative number is enough to have both drawn at random.
void PGMIO_F2P::fill_flip_bits()
{
    const std::string text = get_pgmio_f2p_flip_bits();
    const char* p = text.c_str();
    GEN_RAND frame_random(random_seed());
    // The two random_seed calls come so close together that they may return the same value; the
    // tick count keeps the frame and bit generators from starting alike.
    GEN_RAND bit_random(random_seed() ^ static_cast<uint32_t>(gen_get_hires_ticks()));
    for (;;) {
        int frame = 0;
        int bit = 0;
        int used = 0;
        // sscanf does not count %n in its result, so a pair without its closing bracket still
        // returns 2. In that case used stays 0, which is how such a pair is recognised and parsing
        // ends.
        if (std::sscanf(p, " (%d,%d)%n", &frame, &bit, &used) != 2 || used == 0) break;
        p += used;
        if (frame < 0 || bit < 0) {
            // A random frame bit; a device without frames has none to pick.
            if (m_n_frames == 0 || m_frame_bits == 0) break;
            frame = static_cast<int>(frame_random.get_rand() % m_n_frames);
            bit = static_cast<int>(bit_random.get_rand() % m_frame_bits);
        }
        m_flip_bits.emplace_back(frame, bit);
        while (*p == ',' || *p == ' ') ++p;
    }
}

// ---------------------------------------------------------------------------
// Option defaults from the programming data.
// ---------------------------------------------------------------------------
uint32_t PGMIO_F2P::get_pcf_option_value(const DIZ_IVOICE* device, PGMIO_PCF_OPTIONS_ENUM option) const
{
    PGMIO_CHECK(F2P_SOURCE, device != nullptr, "device != NULL");
    PGMIO_CHECK(F2P_SOURCE, device->get_pcf_info() != nullptr, "device->get_pcf_info()!= NULL");
    const PGMIO_PCF_FILE_INFO_LIST* tree_list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    PGMIO_CHECK(F2P_SOURCE, tree_list != nullptr && !tree_list->empty() && tree_list->front() != nullptr,
                "tree_list != NULL");
    const std::vector<PGMIO_PCF_OPTIONS*>* option_list = tree_list->front()->get_options_list();
    PGMIO_CHECK(F2P_SOURCE, option_list != nullptr, "option_list != NULL");

    // An option may be split over several records. Their bits are joined in list order, lowest
    // first: a 3-bit record holding 5 followed by a 2-bit record holding 2 gives 5 + (2 << 3) =
    // 21. An option without a record gives 0.
    uint64_t value = 0;
    uint32_t index = 0;
    for (const PGMIO_PCF_OPTIONS* record : *option_list) {
        if (record == nullptr || record->m_option != option) continue;
        for (uint32_t bit = 0; bit < record->m_size; ++bit) {
            // The pieces together may fill 32 bits exactly; the next bit is an error, since the
            // result is returned as 32 bits.
            if (index + bit >= 32) pgmio_internal_error("index <= 32", F2P_SOURCE, __LINE__);
            const uint8_t* data = record->m_default_data;
            // A record without default data reads as zeros but still takes up its place, so the
            // records after it keep their bit positions.
            if (data != nullptr && (data[bit / 8] >> (bit % 8)) & 1u) value |= uint64_t(1) << (index + bit);
        }
        index += record->m_size;
    }
    if (option == static_cast<PGMIO_PCF_OPTIONS_ENUM>(135) && m_es_device) return 4;
    return static_cast<uint32_t>(value);
}

// The result is in 32-bit words, which the caller turns into bits. An option missing from the
// programming data adds 0, so with all three missing the result is 19.
uint32_t PGMIO_F2P::calculate_postamble(const DIZ_IVOICE* device) const
{
    return get_pcf_option_value(device, static_cast<PGMIO_PCF_OPTIONS_ENUM>(118)) +
           get_pcf_option_value(device, static_cast<PGMIO_PCF_OPTIONS_ENUM>(117)) +
           get_pcf_option_value(device, static_cast<PGMIO_PCF_OPTIONS_ENUM>(150)) + 19;
}

// Returns the list held by the programming data, not a copy. Unlike get_pcf_option_value it works
// on the builder's own device, so it cannot be used on a builder made without one.
const std::vector<PGMIO_PCF_OPTIONS*>& PGMIO_F2P::device_option_list() const
{
    PGMIO_CHECK(F2P_SOURCE, m_device != nullptr, "m_device != NULL");
    PGMIO_CHECK(F2P_SOURCE, m_device->get_pcf_info() != nullptr, "m_device->get_pcf_info() != 0");
    const PGMIO_PCF_FILE_INFO_LIST* tree_list = m_device->get_pcf_info()->get_pcf_file_info(m_device->get_pcf());
    PGMIO_CHECK(F2P_SOURCE, tree_list != nullptr && !tree_list->empty() && tree_list->front() != nullptr,
                "tree_list != 0");
    const std::vector<PGMIO_PCF_OPTIONS*>* option_list = tree_list->front()->get_options_list();
    PGMIO_CHECK(F2P_SOURCE, option_list != nullptr, "option_list != 0");
    return *option_list;
}

// The format must take one unsigned value and then one string, in that order. The level is tested
// first, so nothing is formatted when debug output is off.
void pgmio_debug_print_u_s(const char* format, uint32_t value, const std::string& text)
{
    if (format == nullptr || !msg_local_debug_enabled(2)) return;
    char line[1024];
    // Longer text is cut to 1023 characters. The finished line is then printed through "%s", so a
    // percent sign in the text is not read as a conversion.
    std::snprintf(line, sizeof line, format, value, text.c_str());
    msg_local_vdebug(PGMIO_MODULE, 2, "%s", line);
}

void pgmio_debug_print_u(const char* format, uint32_t value)
{
    if (format == nullptr || !msg_local_debug_enabled(2)) return;
    char line[1024];
    std::snprintf(line, sizeof line, format, value);
    msg_local_vdebug(PGMIO_MODULE, 2, "%s", line);
}

// Hands the generator the bits that come from the programmer and not from the image.
// create_bitstream calls it after create_bit_access and before generation, and that order must
// stay for the entries to reach the generated image.
void PGMIO_F2P::set_programmer_bits_in_fbgen(PGMIO_FBGEN_PROXY* proxy, PGM_CHAIN_ELEMENT* element,
                                             PGMIO_CCF* /*ccf*/) const
{
    PGMIO_CHECK(F2P_SOURCE, proxy != nullptr && element != nullptr, "fgen_proxy != NULL");
    PGMIO_FBGEN_BIT_ACCESS* access = element->bit_access();
    PGMIO_CHECK(F2P_SOURCE, access != nullptr, "bit_access != NULL");
    // The bit is inverted: 0 when the element asks for a compressed bitstream, 1 when it does not.
    const uint8_t decompression = element->compress_bitstream() ? 0 : 1;
    access->add_entry(std::unique_ptr<PGMIO_FBGEN_BIT_ACCESS_ENTRY>(
        proxy->make_bit_access_entry("OPTION_BITS", "OPTION_BITS", "DECOMPRESSION", &decompression, 1)));
    const PGMIO_BITFIELD* bitfield = element->get_bitfield();
    PGMIO_CHECK(F2P_SOURCE, bitfield != nullptr, "bitfield != 0");
    const uint32_t code = bitfield->get_jtag_user_code();
    // The user code goes out lowest byte first, so 0x12345678 becomes 78 56 34 12.
    const uint8_t bytes[4] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                              static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 24)};
    // The limit of 32 keeps the bit count within the four bytes above, whatever size the
    // programming record gives.
    access->add_entry(std::unique_ptr<PGMIO_FBGEN_BIT_ACCESS_ENTRY>(proxy->make_bit_access_entry(
        "OPTION_BITS", "JTAG_ID", "JTAG_ID", bytes, std::min<uint32_t>(m_jtag_user_code_bits, 32))));
}

// Builds into bit vector list 0 of the element and returns false when the image is refused. The
// legacy layouts use lines and ignore ccf; the generator flow does the reverse.
bool PGMIO_F2P::create_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* lines, PGMIO_CCF* ccf)
{
    PGMIO_CHECK(F2P_SOURCE, element != nullptr && element->get_bitfield() != nullptr, "bitfield != NULL");
    // Cleared before building, so vectors from an earlier run do not mix with the new ones.
    element->clear_bv_list(0, false);
    element->set_bitstream_mode(m_pgm_mode);
    PGMIO_CHECK(F2P_SOURCE, element->get_bv_list(0) != nullptr, "bit_vector_list != NULL");
    const PGMDEV_DEVICE_INFO* info = m_device != nullptr ? m_device->get_info() : nullptr;
    // Looked at only in the generator flow; a legacy device is built regardless. It takes both a
    // non-empty setting and a device with support_ba_flow, and the call then succeeds without
    // generating anything.
    const bool skip_generation =
        !cfg_get_value("pgm_fkt_use_rbf_file", "").empty() && info != nullptr && info->support_ba_flow;
    if (!m_fbgen_flow) {
        // Mended: an image whose option register and user-mode CRC option disagree is refused as a
        // corrupted file (the layouts return false) instead of stopping with an internal error.
        const bool built = m_pgm_mode == PGMIO_CONFIG_FPP ? create_fpp_bitstream(element, lines)
                                                          : create_serial_bitstream(element, lines);
        if (!built) return false;
    } else if (skip_generation) {
        msg_local_vdebug(PGMIO_MODULE, 2, "%s", "Skip bitstream generation due to pgm_fkt_use_rbf_file INI is set");
    } else {
        // The generator flow: the proxy builds the element's list 0 with the
        // programmer's overrides; the option frame then gets the options the
        // programmer owns.
        std::unique_ptr<PGMIO_FBGEN_PROXY> proxy(new PGMIO_FBGEN_PROXY(element));
        PGMIO_CHECK(F2P_SOURCE, proxy != nullptr, "fgen_proxy != NULL");
        proxy->create_bit_access();
        set_programmer_bits_in_fbgen(proxy.get(), element, ccf);
        if (ccf != nullptr && ccf->get_file_options() != nullptr && ccf->get_file_options()->create_ppb_file())
            element->set_skip_eram_if_necessary(false);
        bool generated = false;
        // SEU recovery is tested first, so it wins when the element has both flags set.
        if (element->get_seu_recovery_enabled_flag())
            generated = proxy->create_special_bitstream("seu", "", true);
        else if (element->get_rsu_boot())
            generated = proxy->create_special_bitstream("ru", "", true);
        else
            generated = proxy->generate_bitstream();
        if (!generated) return false;
        bool option_block = false;
        // Only the first block of type 33 is patched, the same type that construct_fbgen looked up
        // in the control data.
        for (PGMIO_BIT_VECTOR* bv : *element->get_bv_list(0))
            if (bv->get_fbgen_block_type() == 33) {
                make_fbgen_sof_option_frame(bv, element);
                update_ed_clk_div_option(bv, element);
                option_block = true;
                break;
            }
        // Mended: a generation that made no option-bits block (the generator refused the image or the
        // programmer's bits) is refused here, not left to the count's internal error.
        if (!option_block && m_fbgen_option_bits != nullptr) {
            pgmio_post(pgmio_msg_corrupted_file(element->get_path().fullpath(), "corrupted",
                                                "the bitstream generator made no option bits of device " +
                                                    (m_device != nullptr ? m_device->get_name() : std::string())));
            return false;
        }
    }
    // Mended: the setting that asks for the control-block emulator files wrote none.
    if (cfg_is_on("debug_pgm_f2p_output_cb_files", false)) {
        pgmio_post(pgmio_msg_generate_cb_emulator_files());
        // Both flows come here, as does a skipped generation; a refused build has already
        // returned.
        generate_cb_emulator_files(element);
    }
    return true;
}
