// The bitstream count of an element's option frame: how much configuration
// data follows it, with the configuration device's ID and CONF_DONE checks.
#include <memory>

#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"
#include "prog_famdb.h"

namespace {

// Works out one number from the sizes of an element's bit vectors and has it written into the
// option block that closes the list. update_bitstream_count drives the flow: it leaves early for
// elements that take no count, gets the number from compute_bitstream_count, adds a manual
// correction, then settles which device checks to switch off. The result goes to one of three
// writers, chosen by flow and family. The vectors must already be in the list with their final
// sizes, because the sum is taken from them and the target block is searched for or expected at
// the end.
const char* const COUNT_SOURCE = "pgm/pgmio/pgmio_f2p_count";

constexpr uint32_t NPCF_BLOCK_OPTION_BITS = 33;

// A device carries a bitstream count when its information record says so
// ("support_bitstream_count"); by default every device whose bitstream has
// an option frame of a conversion or generator option bits.
bool carries_count(const DIZ_IVOICE* device)
{
    const PGMDEV_DEVICE_INFO* info = device ? device->get_info() : nullptr;
    if (info == nullptr) return false;
    return info->is_on("support_bitstream_count", info->support_cpf || info->support_ob);
}

// Gives null for a missing device, missing information or an empty list, so callers test the
// result before using it. The lookup key is the device's file name in lower case.
const PGMIO_PCF_FILE_INFO* first_record_of(const DIZ_IVOICE* device)
{
    if (device == nullptr || device->get_pcf_info() == nullptr) return nullptr;
    const PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
    return (list != nullptr && !list->empty()) ? list->front() : nullptr;
}

}  // namespace

// Sums all vectors, takes off what must not be counted, then applies corrections by family, data
// width and mode. The order matters: the width rules work on a count already cut and adjusted for
// the family. force_condone_off is cleared first and set in a single branch further down.
uint32_t PGMIO_F2P::compute_bitstream_count(const PGMIO_BV_LIST& list, const PGM_CHAIN_ELEMENT* element,
                                            const PGM_CHAIN_ELEMENT* data_element, bool iocsr,
                                            bool& force_condone_off) const
{
    force_condone_off = false;
    if (m_fbgen_flow) {
        uint64_t total = 0;
        for (const PGMIO_BIT_VECTOR* bv : list) total += bv->get_bit_size();
        // Four bits make one unit in this mode, so 4000 bits give 1000.
        if (m_pgm_mode == PGMIO_CONFIG_AS4) total >>= 2;
        return static_cast<uint32_t>(total);
    }

    // What the compressed data adds that the device does not count.
    int64_t cut = 0;
    const bool cut_excess = cfg_is_on("PGM_CUT_CMP_DATA_EXCESS_FROM_PLC", false);
    const bool cut_padding = cfg_is_on("PGM_CUT_CMP_DATA_PADDING_FROM_PLC", true);
    if (data_element->compress_bitstream() && (cut_excess || cut_padding)) {
        bool found = false;
        // An IOCSR stream skips this search, which leaves the cut at 0 for compressed data.
        if (!iocsr) {
            for (const PGMIO_BIT_VECTOR* bv : list) {
                // Padding is summed up to and including the first encrypted or compressed vector;
                // the break keeps later ones out of the cut.
                if (cut_padding) cut += bv->get_padding();
                if (bv->is_encrypted_compressed()) {
                    found = true;
                    // The last compressed group holds 16 bits; with 10 of them valid, 6 are cut.
                    if (cut_excess) cut += 16 - int64_t(bv->get_n_valid_last_cmp_bits());
                    break;
                }
            }
        }
        PGMIO_CHECK(COUNT_SOURCE, found || m_turn_off_nibble_cmp || iocsr,
                    "compressed_vector_found || m_turn_off_nibble_cmp || iocsr");
    } else if (!list.empty()) {
        cut = list.front()->get_padding();
    }

    // total covers every vector, last the non-option bits since the latest option frame that has
    // something after it, tail the option and CFF bits gathered since then. Data 1000, option 100,
    // data 500, option 100 ends with total 1700, last 500, tail 100 and index 1.
    int64_t total = 0, last = 0, tail = 0;
    int device_bitstream_index = -1;
    bool cvp = false, after_option = false;
    for (const PGMIO_BIT_VECTOR* bv : list) {
        const int64_t bits = bv->get_bit_size();
        const PGMIO_BIT_VECTOR_TYPE type = bv->get_type();
        const bool option = type == PGMIO_OPTION_FRAME;
        total += bits;
        if (option || type == PGMIO_CFF_FRAME) tail += bits;
        if (option) {
            ++device_bitstream_index;
            after_option = true;
            // Each option frame overwrites this, so the last one in the list decides.
            cvp = check_is_cvp(bv, m_cb_data_width) == 7;
            continue;
        }
        // The reset waits for the next vector instead of happening at the option frame, so a
        // closing option frame leaves last and tail intact.
        if (after_option) {
            last = 0;
            tail = 0;
            after_option = false;
        }
        last += bits;
    }
    int64_t count = total - cut;
    tail -= cut;
    // With at most one option frame there is no earlier device to separate, so last is the whole
    // count.
    if (device_bitstream_index <= 0) last = count;

    const int family = element->get_device() ? element->get_device()->get_user_family_type() : 0;
    const DIZ_IVOICE* data_device = data_element->get_device();
    const bool data_compressed = data_element->compress_bitstream();
    if (pgmio_bs_in_list(family, {7, 8, 9, 14, 16, 18, 19, 54, 57, 61, 64, 65, 66})) {
        if (m_pgm_mode == PGMIO_CONFIG_AP) {
            PGMIO_CHECK(COUNT_SOURCE, family == 14 || family == 16 || family == 18,
                        "(element->get_device()->get_user_family_type() == DEV_FAMILY_PELO) || "
                        "(element->get_device()->get_user_family_type() == DEV_FAMILY_VELDRINIVE) || "
                        "(element->get_device()->get_user_family_type() == DEV_FAMILY_VELDRIN10LP)");
            // With count 1700 and last 500 this is 2899 >> 4 = 181. With a single option frame
            // last equals count, and the formula shrinks to (count - 1) >> 4.
            count = static_cast<int64_t>(static_cast<uint32_t>(2 * count - last - 1) >> 4);
        } else if (data_device != nullptr && !data_device->get_fbgen_flow()) {
            const PGMIO_PCF_FILE_INFO* record = first_record_of(data_device);
            const PGMIO_F2P_CONSTANTS* constants = record ? record->get_f2p_constants() : nullptr;
            // The check on the frame size also protects the division that follows.
            PGMIO_CHECK(COUNT_SOURCE, constants != nullptr && constants->m_frame_bits > 0, "f2p_constants != NULL");
            const PGMIO_BITFIELD* image = data_element->get_bitfield();
            const uint64_t n = image ? image->get_bit_size() / constants->m_frame_bits : 0;
            // Only the parity matters here. Width 8, a parallel frame size of 101 and 3 frames
            // give 100 * 3, which is even, so compressed data loses 9 bits; an odd product or
            // uncompressed data loses 7.
            const uint64_t odd = ((uint64_t(m_cb_data_width / 8) * constants->m_parallel_frame_size - 1) * n) % 2;
            const int64_t delta = (odd == 0 && data_compressed) ? 9 : 7;
            count -= delta;
            tail -= delta;
        }
    }
    // Replaces the sum over the list: only the tail counts, already reduced by the cut and the
    // family correction above.
    if (cvp && !iocsr) count = tail + 192;

    const bool as4 = m_pgm_mode == PGMIO_CONFIG_AS4;
    const bool advanced = data_element->is_advanced_family();
    bool other_width_rule = m_cb_data_width != 32;
    if (m_cb_data_width == 32) {
        const int64_t t = count - m_n_edcrc_bits - m_n_random_frame_filler_bits - m_n_serial_crc_bits - m_header_bits -
                          m_option_preamble_bits;
        if (as4) {
            PGMIO_CHECK(COUNT_SOURCE, device_bitstream_index == 0, "device_bitstream_index == 0");
            // A t of 5280 gives 4000 >> 2 = 1000, less 6 is 994. From here on the count is in
            // units of four bits.
            count = static_cast<int64_t>(static_cast<uint32_t>(t - 1280) >> 2) - 6;
        } else if (device_bitstream_index == 0) {
            count = t - 1310;
        } else {
            count = t - 1280;
            // Lets a 32-bit stream with several option frames also pass through the rule below,
            // which other widths reach directly.
            other_width_rule = true;
        }
    }
    if (other_width_rule && device_bitstream_index > 0 && advanced) {
        const int data_family = data_device ? data_device->get_user_family_type() : 0;
        if (pgmio_bs_in_list(data_family, {61, 9, 8, 19})) {
            count += 2;
            force_condone_off = true;
        } else {
            count -= 18;
        }
    }
    // The AS4 values are a quarter of the others, 104 for 416 and 8 for 32, in line with its
    // four-bit units. The second case applies to non-advanced families as well.
    if (advanced && data_compressed && !iocsr && !cvp)
        count -= as4 ? 104 : 416;
    else if (iocsr || cvp)
        count -= as4 ? 8 : 32;
    return static_cast<uint32_t>(count);
}

// Returns without touching the list when the element is encrypted externally or its device carries
// no count. Past those tests the element is known to have a device, since carries_count rejects
// null.
void PGMIO_F2P::update_bitstream_count(PGM_CHAIN_ELEMENT* element, PGMIO_BV_LIST& list, PGM_CHAIN_ELEMENT* data_element,
                                       PGMIO_CCF* ccf, bool iocsr) const
{
    PGMIO_CHECK(COUNT_SOURCE, element != nullptr && data_element != nullptr, "element != NULL");
    if (element->encrypt_bitstream() && element->get_external_encrption()) return;
    if (!carries_count(element->get_device())) return;

    bool force_condone_off = false;
    uint32_t count = compute_bitstream_count(list, element, data_element, iocsr, force_condone_off);
    const int knob = cfg_get_int_value("PGMIO_PLC_FINE_TUNING_KNOB", 0);
    if (knob != 0) {
        std::unique_ptr<MSG_I> msg(pgmio_msg_using_ini_specified_plc_fine_tuing(knob, count + uint32_t(knob), count));
        if (msg) msg->post();
        // Unsigned addition wraps, so a negative knob lowers the count: -5 turns 100 into 95.
        count += uint32_t(knob);
    }

    // The configuration device's ID and CONF_DONE checks.
    bool ignore_id = false, ignore_condone = false;
    PGMIO_FILE_OPTIONS* options = ccf ? ccf->get_file_options() : nullptr;
    if (options != nullptr && (options->create_pof_file() || options->create_pfl_file())) {
        std::string name;
        options->get_configuration_eprom(name);
        // Owns a device created just for this call; eprom may point into it, so it has to outlive
        // every use of eprom below.
        std::unique_ptr<DIZ_IVOICE> temporary;
        const DIZ_IVOICE* eprom = nullptr;
        if (options->create_pfl_file() && GFPDB_HELPER::is_gfpdb_flash(name, DEV_FAMILY_ENUM(10))) {
            GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(DEV_FAMILY_ENUM(10));
            PGMIO_CHECK(COUNT_SOURCE, mgr != nullptr, "mgr != NULL");
            temporary.reset(DIZ_IVOICE_INDEX::create_new_cfg_device(name, mgr->get_device_family()));
            PGMIO_CHECK(COUNT_SOURCE, temporary != nullptr, "eprom_device != NULL");
            eprom = temporary.get();
        } else {
            eprom = DIZ_IVOICE_INDEX::lookup_device(name);
        }
        // The ignore settings of ccf are taken over only when a device was found; otherwise both
        // checks stay on.
        if (eprom != nullptr) {
            ignore_id = ccf->get_ignore_krds_id_check();
            ignore_condone = ccf->get_ignore_condone_check();
            const int family = element->get_device() ? element->get_device()->get_user_family_type() : 0;
            const int die = eprom->get_die_type();
            if (pgmio_bs_in_list(family, {6, 17, 59, 60, 67}) && (die == 108 || die == 112)) ignore_id = true;
            if (pgmio_bs_in_list(family, {14, 16, 18, 57, 64}) && die == 112) ignore_id = true;
            if (!cfg_is_on("PGMIO_USING_CPF_ADVANCED_OPTIONS", false)) {
                // The settings are read afresh here, so the knob above comes from before the
                // reload and PGMIO_IGNORE_KRDS_ID_CHECK below from after it.
                cfg_close_ini_file();
                cfg_read_ini_file();
            }
            if (temporary == nullptr && eprom->get_user_family_type() == 10 && !ignore_id) {
                const PGMIO_PCF_FILE_INFO* record = first_record_of(eprom);
                PGMIO_CHECK(COUNT_SOURCE, record != nullptr, "eprom_tree_list != NULL");
                const PGMIO_ASC_INFO* asc = record->get_asc_info();
                const uint32_t word = asc ? asc->m_asc_info : 0;
                // The ID check survives only if bit 15 is clear and bit 12 agrees with the element
                // being of an advanced family. For an advanced element 0x1000 keeps the check,
                // while 0x0000 or 0x9000 drops it. A missing record counts as 0.
                if ((word & 0x8000u) != 0 || (((word >> 12) & 1u) != 0) != element->is_advanced_family())
                    ignore_id = true;
            }
        }
    }

    if (m_fbgen_flow) {
        PGMIO_BIT_VECTOR* block = nullptr;
        // Searches backwards, so the last block of this type is the one filled in.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if ((*it)->get_fbgen_block_type() == NPCF_BLOCK_OPTION_BITS) {
                block = *it;
                break;
            }
        PGMIO_CHECK(COUNT_SOURCE, block != nullptr, "*rbit_iter != NULL");
        // ignore_id is only the default here; an explicit setting overrides it in either
        // direction.
        make_fbgen_option_frame(block, element, count, cfg_is_on("PGMIO_IGNORE_KRDS_ID_CHECK", ignore_id));
        return;
    }
    PGMIO_CHECK(COUNT_SOURCE, !list.empty(), "!bv_list.empty()");
    PGMIO_BIT_VECTOR* frame = list.back();
    const int family = element->get_device() ? element->get_device()->get_user_family_type() : 0;
    // Families in neither list fall through, and their frame is left as it is.
    if (pgmio_bs_in_list(family, {6, 7, 8, 9, 14, 16, 18, 19, 54, 57, 59, 60, 61, 64, 65, 66})) {
        device_option_list();  // "tree_list != NULL" / "option_list != NULL"
        PGMIO_CHECK(COUNT_SOURCE, frame->get_type() == PGMIO_OPTION_FRAME,
                    "(*bit_iter)->get_type() == PGMIO_OPTION_FRAME");
        make_option_frame(frame, element, count, ignore_id, force_condone_off, ignore_condone, false);
    } else if (family == 17 || family == 67) {
        PGMIO_CHECK(COUNT_SOURCE, frame->get_type() == PGMIO_CBI_OPTION_FRAME,
                    "(*bit_iter)->get_type() == PGMIO_CBI_OPTION_FRAME");
        PGMIO_CHECK(COUNT_SOURCE, element->get_bitfield() != nullptr, "element->get_bitfield() != NULL");
        make_cbi_header_frame(element->get_bitfield(), frame->get_base_address(), count, ignore_id, ignore_condone);
    }
}
