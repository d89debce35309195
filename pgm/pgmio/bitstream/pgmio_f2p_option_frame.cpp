// Option frames: the device options placed into, read from and changed in an
// option frame, laid out by the option records of the programming data.
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_support.h"
#include "prog_ctrlfile.h"

namespace {

const char* const SOURCE_F2P_OPTION_FRAME = "pgm/pgmio/pgmio_f2p";
// copy_option_data repeats a 32-bit value after bit 31, so this value fills a field with ones at
// whatever width that writer accepts.
constexpr uint32_t ALL_ONES = 0xFFFFFFFFu;

// The settings library's user integer setting of the programmer debugger.
constexpr int PGMD_DATA_SETTING = 93;

bool in_range(int value, int first, int last)
{
    return value >= first && value <= last;
}

bool is_array_family(int f)
{
    return pgmio_bs_in_list(f, {7, 8, 9, 14, 16, 18, 19, 54, 57, 61, 64, 65, 66});
}

bool is_clock_family(int f)
{
    return pgmio_bs_in_list(f, {7, 8, 9, 19, 54, 61, 65, 66});
}

bool is_pfl_code_family(int f)
{
    return pgmio_bs_in_list(f, {14, 16, 17, 18, 54, 64});
}

// Options that take the record's default data, or the image's option register when
// PGMIO_USE_PCF_DEFAULTS_FOR_OPTION_BITS is off. The test comes last in make_option_frame, so an
// id with a branch of its own above never gets here.
bool is_default_group(int id)
{
    return pgmio_bs_in_list(id, {104, 105, 108, 125, 133, 134, 150, 167, 170}) || in_range(id, 110, 123) ||
           in_range(id, 128, 130) || in_range(id, 136, 147) || in_range(id, 152, 163);
}

// Clearing the lowest set bit leaves 0 only for a power of two: 0x08 & 0x07 is 0, while 0x0C &
// 0x0B leaves 0x08. Zero is ruled out first, as it would pass the same test.
bool single_bit_mask(uint8_t mask)
{
    return mask != 0 && (mask & (mask - 1)) == 0;
}

// Changes only the masked bits of the byte, because the other lanes carry bits of other data. Any
// nonzero value counts as 1.
inline void put_lane(uint8_t* byte, uint8_t mask, unsigned value)
{
    if (value)
        *byte |= mask;
    else
        *byte &= static_cast<uint8_t>(~mask);
}

// The field of a record lies inside a frame of n_bits bits.
void check_field_inside(const PGMIO_PCF_OPTIONS& rec, uint32_t n_bits, uint32_t width)
{
    // The sums are done in 64 bits so that a large address cannot wrap round and pass the check.
    uint64_t last_bit = 0;
    // An empty field touches no bit, and m_size - 1 below would turn into a huge number.
    if (rec.m_size == 0) return;
    // Mask 0xFF means m_addr is a bit address and the field is contiguous. With another mask
    // m_addr is a byte address, and the field has one bit in every (width / 8)th byte. Address 10,
    // size 3 and width 16 end in byte 10 + 2 * 2 = 14, so the last bit counted is 14 * 8 + 7 = 119
    // and the frame needs 120 bits.
    if (rec.m_mask == 0xFF)
        last_bit = uint64_t(rec.m_addr) + rec.m_size - 1;
    else
        last_bit = (uint64_t(rec.m_addr) + uint64_t(rec.m_size - 1) * (width / 8)) * 8 + 7;
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, last_bit < n_bits, "option field inside the frame");
}

// A frame whose buffer holds its bits.
uint8_t* frame_bytes(PGMIO_BIT_VECTOR* frame, const char* text)
{
    // The frame pointer is tested before it is used to fetch the buffer. The text parameter lets
    // each caller name its own condition in the second check.
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, frame != nullptr, "bit_vector != 0");
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, frame->get_base_address() != nullptr, text);
    return frame->get_base_address();
}

}  // namespace

// ---------------------------------------------------------------------------
// Field writers.
// ---------------------------------------------------------------------------
void PGMIO_F2P::copy_option_data(uint8_t* frame, uint32_t addr, uint8_t mask, uint32_t n_bits, uint32_t value,
                                 uint32_t cb_data_width)
{
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, frame != nullptr, "base_address != NULL");
    // Fields may be wider than the 32-bit value. Bits from 32 on start again at bit 0 of the value
    // because of i % 32, so a 40-bit field with value 1 gets bits 0 and 32 set.
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, n_bits <= 40, "count <= 40");
    // Linear layout: addr counts bits and the field is contiguous.
    if (mask == 0xFF) {
        for (uint32_t i = 0; i < n_bits; ++i) pgmio_bs_put_bit(frame, uint64_t(addr) + i, (value >> (i % 32)) & 1u);
    } else if (single_bit_mask(mask)) {
        // Lane layout: addr counts bytes, and successive bits sit cb_data_width / 8 bytes apart in
        // the same bit of the byte.
        for (uint32_t i = 0; i < n_bits; ++i)
            put_lane(frame + addr + uint64_t(i) * (cb_data_width / 8), mask, (value >> (i % 32)) & 1u);
    } else {
        // A mask of 0, or one with several bits but not all eight, names no single lane.
        pgmio_internal_error("illegal mask", SOURCE_F2P_OPTION_FRAME, __LINE__);
    }
}

// Takes the bits from a byte array instead of a 32-bit value, so there is no repetition and no
// 40-bit limit. The array must hold at least n_bits bits.
void PGMIO_F2P::copy_option_data(uint8_t* frame, uint32_t addr, uint32_t n_bits, const uint8_t* data, uint8_t mask,
                                 uint32_t cb_data_width)
{
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, frame != nullptr, "base_address != NULL");
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, data != nullptr, "data != NULL");
    if (mask == 0xFF) {
        for (uint32_t i = 0; i < n_bits; ++i) pgmio_bs_put_bit(frame, uint64_t(addr) + i, pgmio_bs_get_bit(data, i));
    } else {
        for (uint32_t i = 0; i < n_bits; ++i)
            put_lane(frame + addr + uint64_t(i) * (cb_data_width / 8), mask, pgmio_bs_get_bit(data, i));
    }
}

// Starts reading at first_data_bit of data, so several records can carry consecutive slices of one
// long value. Option 73 uses this for its slices, while modify_option_frame passes 0.
void PGMIO_F2P::copy_option_data(uint8_t* frame, uint32_t addr, uint8_t mask, uint32_t n_bits, const uint8_t* data,
                                 uint32_t first_data_bit, uint32_t cb_data_width)
{
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, frame != nullptr, "base_address != NULL");
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, data != nullptr, "data != NULL");
    for (uint32_t i = 0; i < n_bits; ++i)
        put_lane(frame + addr + uint64_t(i) * (cb_data_width / 8), mask,
                 pgmio_bs_get_bit(data, uint64_t(first_data_bit) + i));
}

// A missing image counts as not compressed, and m_turn_off_nibble_cmp overrides what the image
// says.
bool PGMIO_F2P::is_on_chip_cmp_allow(const PGMIO_BITFIELD* image)
{
    return image != nullptr && image->is_on_chip_cmp() && !m_turn_off_nibble_cmp;
}

void PGMIO_F2P::write_option_frame_crc(PGMIO_BIT_VECTOR* frame, uint32_t skip_bits, uint32_t crc_addr,
                                       uint32_t crc_size, uint8_t crc_mask) const
{
    // The excluded leading part must be whole bytes.
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, skip_bits % 8 == 0, "(n_bits_not_part_of_crc % 8) == 0");
    // Keeping skip_bits at or below crc_addr also stops the subtraction in the next statement from
    // wrapping.
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, skip_bits <= crc_addr && crc_addr <= frame->get_bit_size(),
                "frame CRC field inside the frame");
    // The CRC starts after the skipped bits and ends just before its own field: with 64 bits
    // skipped and a field at 4096 it covers 4032 bits. Bits changed in that span afterwards make
    // the stored CRC stale, so callers run this last.
    const uint32_t crc = calculate_crc(frame->get_base_address(), skip_bits, crc_addr - skip_bits, PGMIO_CRC_FRAME);
    // A temporary record, filled only with what check_field_inside reads, so that the CRC field
    // gets the same bounds check as the other fields.
    PGMIO_PCF_OPTIONS field;
    field.m_addr = crc_addr;
    field.m_size = static_cast<uint16_t>(crc_size);
    field.m_mask = crc_mask;
    // The option-74 address is a byte address in lane mode, a bit address
    // in linear mode.
    check_field_inside(field, frame->get_bit_size(), m_cb_data_width);
    copy_option_data(frame->get_base_address(), crc_addr, crc_mask, crc_size, crc, m_cb_data_width);
}

// ---------------------------------------------------------------------------
// make_option_frame
// ---------------------------------------------------------------------------
void PGMIO_F2P::make_option_frame(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element, uint32_t count,
                                  bool krds_check_default, bool force_condone_check_off, bool ignore_condone_checks,
                                  bool skip_divisor_check) const
{
    // Walks the device's option records once, in list order, and writes each field from the image,
    // the element, the settings or the record's default. The CRC record is only noted on the way
    // and is written at the end.
    msg_local_vdebug(PGMIO_MODULE, 2, "creating OPTION frame\n");
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, element != nullptr, "element != 0");
    PGMIO_BITFIELD* image = element->get_bitfield();
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, image != nullptr, "bitfield != 0");
    uint8_t* base = frame_bytes(frame, "frame_base_address != 0");
    const std::vector<PGMIO_PCF_OPTIONS*>& options = device_option_list();
    // Lane width in bits: two neighbouring bits of a lane-mode field lie W / 8 bytes apart.
    const uint32_t W = m_cb_data_width;
    const uint32_t frame_bits = frame->get_bit_size();

    // Step 2: the image's values.
    uint32_t user_code = image->get_jtag_user_code();
    // R is a local copy, so the adjustments in step 4 reach the frame but not the image.
    uint32_t R = image->get_option_reg();
    const uint8_t* array = image->get_option_reg_base_address();
    // Without a register array the size is 0, which makes array_value and array_bit return 0
    // instead of reading through a null pointer.
    const uint32_t array_bits = array != nullptr ? image->get_option_reg_bit_size() : 0;

    // Step 3: settings.
    const int pgmd_data = cfg_get_user_ini_int_value(PGMD_DATA_SETTING, 0);
    const bool use_dclk = cfg_is_on("use_dclk", false);
    const bool use_clkusr = cfg_is_on("use_clkusr_during_programming", false);
    const bool ignore_condone_setting = cfg_is_on("PGMIO_IGNORE_CONDONE_CHECKS", false);
    const bool always_ignore_condone = cfg_is_on("PGMIO_ALWAYS_IGNORE_CONDONE_CHECKS", false);
    const bool enable_test_vr = cfg_is_on("PGMIO_ENABLE_TEST_VR", false);
    const bool pr_compression = cfg_is_on("pgmio_enable_pr_compression", false);
    const bool pr_encryption = cfg_is_on("pgmio_enable_pr_encryption", false);
    const bool cram_crc_override = cfg_is_on("PGMIO_CRAM_CRC_VALUE_OVERRIDE", false);
    const bool pre_90sp2 = cfg_is_on("PGMIO_PRE_90SP2_SPI_PFL_OPTION_CODE", false);
    const bool use_pcf_defaults = cfg_is_on("PGMIO_USE_PCF_DEFAULTS_FOR_OPTION_BITS", true);
    const bool skip_ed_clk_div_update = cfg_is_on("PGMIO_SKIP_ED_CLK_DIV_UPDATE", false);
    const bool test_switch = cfg_is_on("PGM_MUFFIN_GRUMBLE_TEST", false) || (pgmd_data & (1 << 18)) != 0;
    // For this setting and PGMIO_FAST_SPI_CLK_OVERRIDE, -1 stands for "not set".
    const int power_mgt_ctrl = cfg_get_int_value("PGMIO_POWER_MGT_CTRL", -1);
    const int ssm_clk_div = cfg_get_int_value("PGMIO_SSM_CLK_DIV", -1);
    // A value outside 0 to 7 is treated as if the setting were absent.
    const bool ssm_set = ssm_clk_div >= 0 && ssm_clk_div <= 7;
    // The caller's flag is only the fallback; an explicit setting overrides it.
    const bool ignore_krds_id = cfg_is_on("PGMIO_IGNORE_KRDS_ID_CHECK", krds_check_default);
    const bool advanced_options = cfg_is_on("PGMIO_USING_CPF_ADVANCED_OPTIONS", false);
    const bool debug_cb_files = cfg_is_on("debug_pgm_f2p_output_cb_files", false);
    const bool enable_cvp = cfg_is_on("PGMIO_ENABLE_CVP", false);
    const bool disable_ov_vv_cvp = cfg_is_on("PGMIO_DISABLE_OV_VV_CVP", false);
    const bool overwrite_iocsr = cfg_is_on("PGM_OVERWRITE_IOCSR_READY_FROM_CSR_DONE", false);
    const bool autonomous_hip = cfg_is_on("PGMIO_ENABLE_AUTONOMOUS_HIP_MODE", false);
    const bool disable_ov_vv_autonomous = cfg_is_on("PGMIO_DISABLE_OV_VV_AUTONOMOUS", false);
    const int fast_spi_override = cfg_get_int_value("PGMIO_FAST_SPI_CLK_OVERRIDE", -1);

    // These three sources turn the check off outright. PGMIO_IGNORE_CONDONE_CHECKS is kept apart
    // because it takes effect only under further conditions, tested at options 48 and 49.
    const bool ignore_condone = always_ignore_condone || ignore_condone_checks || test_switch;
    // All ones also serves as a marker later: step 7 posts no information messages for such a
    // count.
    const uint32_t working_count = test_switch ? ALL_ONES : count;
    // The element's own CRC is kept beside the value that gets written, as the message in step 7
    // reports both.
    const uint32_t true_cram_crc = element->get_bv_list_crc_value();
    uint32_t cram_crc = true_cram_crc;
    const int scheme = static_cast<int>(m_pgm_mode);
    const bool active_scheme = pgmio_bs_in_list(scheme, {7, 8, 13});
    const int user_family = static_cast<int>(m_device->get_user_family_type());
    const int die = static_cast<int>(m_device->get_die_type());
    const bool array_family = is_array_family(user_family);
    const bool on_chip_allowed = is_on_chip_cmp_allow(image);

    // Step 4: register adjustments.
    if (use_dclk && (die == 18 || die == 19) && (R & 1u)) R &= ~(1u << 8);
    if ((R & 1u) == 0 && m_create_pgm_bitstream && !use_clkusr) {
        // Mended: the warning was posted for devices whose frame takes
        // nothing from the register's bit 0 (no field of the frame reads
        // it), whose data the adjustment leaves unchanged; it is posted only
        // when a field may take that bit.
        const bool bit0_reaches_frame = std::any_of(options.begin(), options.end(), [](const PGMIO_PCF_OPTIONS* o) {
            // These skips mirror those of the main loop, so that a record which writes nothing
            // does not trigger the warning.
            if (o == nullptr) return false;
            const int id = static_cast<int>(o->m_option);
            if (id < 11 || id > 170 || in_range(id, 12, 46) || id == 71 || id == 84) return false;
            // Register reads take the position modulo 32, so positions 0, 32 and 64 all land on
            // bit 0.
            return o->m_position != 0xFFFF && o->m_position % 32 == 0;
        });
        if (bit0_reaches_frame) {
            // The message object is owned here and may be null, hence the test before posting.
            std::unique_ptr<MSG_W> msg(pgmio_msg_cant_use_clkusr_in_pgmr());
            if (msg) msg->post();
        }
        // Set whether or not the warning was posted. Options 88 and 91 test this bit of R
        // directly, so they see the forced value.
        R |= 1u;
    }
    // Step 5.
    if (pgmio_bs_in_list(user_family, {1, 31, 32, 33, 34})) user_code |= 0x80u;

    // Reads a field from the option register array, lowest bit first. With position 100 and size
    // 3, bits 100 and 102 set and bit 101 clear give 5.
    auto array_value = [&](const PGMIO_PCF_OPTIONS& rec) -> uint32_t {
        // Fewer than 32 bits keeps the shift below defined, and it means the result can never
        // equal ALL_ONES.
        PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec.m_size < 32, "(*list_iter)->m_size < (8 * sizeof(temp_data))");
        // An empty field needs no position, so it returns before the position check.
        if (rec.m_size == 0) return 0;
        PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec.m_position != 0xFFFF, "(*list_iter)->m_position != 0xffff");
        uint32_t v = 0;
        // Bits beyond the image's option register read as 0.
        for (uint32_t i = 0; i < rec.m_size; ++i)
            if (uint64_t(rec.m_position) + i < array_bits && pgmio_bs_get_bit(array, uint64_t(rec.m_position) + i))
                v |= 1u << i;
        return v;
    };
    // Reads one bit of the array; a position past its end gives false rather than an error.
    auto array_bit = [&](uint32_t position) -> bool {
        return array != nullptr && position < array_bits && pgmio_bs_get_bit(array, position);
    };
    // Spreads a single register bit over the whole field, so a wide field becomes all ones or all
    // zeros. Position 40 reads bit 8 of R.
    auto reg_value = [&](const PGMIO_PCF_OPTIONS& rec) -> uint32_t {  // "as 54"
        PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec.m_position != 0xFFFF, "(*list_iter)->m_position != 0xffff");
        return ((R >> (rec.m_position % 32)) & 1u) ? ALL_ONES : 0u;
    };
    // Gives only the first default byte, or 0 if the record has no defaults. A field wider than
    // eight bits gets zeros above it, unlike with write_default.
    auto default_byte = [](const PGMIO_PCF_OPTIONS& rec) -> uint32_t {
        return rec.m_default_data != nullptr ? rec.m_default_data[0] : 0u;
    };

    // How many bits of each split value earlier records have already taken, by option id.
    std::map<int, uint32_t> split_offset;  // options 52, 65, 67, 73
    // Sum of the sizes of options 68 and 69. It is used as the bit offset at which the CRC starts,
    // so those fields are expected to fill the front of the frame.
    uint32_t crc_excluded_bits = 0;
    bool crc_field_seen = false;
    uint32_t crc_addr = 0, crc_size = 0;
    uint8_t crc_mask = 0xFF;
    // ALL_ONES means option 106 has not been met yet.
    uint32_t cvp_state = ALL_ONES;
    bool iocsr_processed = false;
    bool option65_written = false;
    bool option62_zero = false;
    bool last_condone_off = false;
    bool condone_seen = false;

    // Step 6.
    for (const PGMIO_PCF_OPTIONS* rec_ptr : options) {
        if (rec_ptr == nullptr) continue;
        const PGMIO_PCF_OPTIONS& rec = *rec_ptr;
        const int id = static_cast<int>(rec.m_option);
        // Records with other ids, and those skipped on the next line, leave the frame's bits as
        // they were.
        if (id < 11 || id > 170) continue;
        if (in_range(id, 12, 46) || id == 71 || id == 84) continue;
        // Checked before anything is written, since the writers below do no bounds check of their
        // own.
        check_field_inside(rec, frame_bits, W);

        auto write = [&](uint32_t value) { copy_option_data(base, rec.m_addr, rec.m_mask, rec.m_size, value, W); };
        auto write_default = [&] {
            if (rec.m_default_data != nullptr) {
                copy_option_data(base, rec.m_addr, rec.m_size, rec.m_default_data, rec.m_mask, W);
            } else {
                // Missing defaults are written as zeros. The extra byte keeps the vector non-empty
                // for a zero-size field; data() of an empty vector may be null, which
                // copy_option_data rejects.
                const std::vector<uint8_t> zeros((rec.m_size + 7) / 8 + 1, 0);
                copy_option_data(base, rec.m_addr, rec.m_size, zeros.data(), rec.m_mask, W);
            }
        };
        // Spreads one value over several records of the same option, low bits first. 0x12345678
        // over two 16-bit records gives 0x5678 to the first and 0x1234 to the second.
        auto split = [&](uint32_t value) {
            uint32_t& offset = split_offset[id];
            // Shifting a 32-bit value by 32 or more is undefined, so records beyond its end get 0.
            write(offset < 32 ? value >> offset : 0u);
            offset += rec.m_size;
        };

        if (id == 11) {
            // Active low: a remote update image, or the forced flag, writes zeros.
            write(image->is_remote_update() || m_force_remote_update_bit ? 0u : ALL_ONES);
        } else if (id == 47) {
            write(on_chip_allowed ? 0u : 0xFFu);
        } else if (id == 48 || id == 49) {
            uint32_t v;
            // The first matching case wins. All ones turns the check off, and otherwise the
            // record's default stays. With PGMIO_IGNORE_CONDONE_CHECKS on, that default still
            // gives way to ones for a non-array family with on-chip compression, or when the
            // advanced options are in use.
            if (m_create_pgm_bitstream || !active_scheme || ignore_condone)
                v = ALL_ONES;
            else if (!ignore_condone_setting)
                v = default_byte(rec);
            else if (!array_family && on_chip_allowed)
                v = ALL_ONES;
            else if (advanced_options)
                v = ALL_ONES;
            else
                v = default_byte(rec);
            // The caller's force flag applies to option 48 alone and overrides whatever the chain
            // chose.
            if (id == 48 && force_condone_check_off) v = ALL_ONES;
            write(v);
            condone_seen = true;
            // The last record of the two options decides the message in step 7. A default is at
            // most 0xFF, so only a forced value compares equal here.
            last_condone_off = v == ALL_ONES;
        } else if (id == 50) {
            write(m_create_pgm_bitstream || ignore_krds_id ? ALL_ONES : default_byte(rec));
        } else if (pgmio_bs_in_list(id, {51, 70, 76, 77, 92})) {
            write_default();
        } else if (id == 52) {
            // The debug setting's fixed value goes first, then 0 for a programming bitstream, then
            // the count, which the test switch may have replaced by all ones.
            split(debug_cb_files ? 0x2A2C1F9u : m_create_pgm_bitstream ? 0u : working_count);
        } else if (pgmio_bs_in_list(id, {53, 87, 89, 90, 102}) || in_range(id, 93, 100)) {
            // The writer takes only m_size bits, so the unmasked shift is enough: position 68
            // shifts R by 4.
            uint32_t v = array_family ? array_value(rec) : R >> (rec.m_position % 32);
            if (id == 102 && array_family) {
                // Any nonzero debugger value shuts out the other two sources, even when its bit 3
                // is clear; the image's value is then kept.
                if (pgmd_data != 0) {
                    if (pgmd_data & 0x8) v = static_cast<uint32_t>(pgmd_data) & 0x7u;
                } else if (fast_spi_override == -1) {
                    // This flag may have been set by option 101 earlier in the same loop.
                    if (element->get_ext_spi_clk()) {
                        v = 3;
                        msg_local_vdebug(PGMIO_MODULE, 2,
                                         "PGMIO_PCF_FAST_SPI_CLK OB has been force to 12.5MHz (2'b11) because the "
                                         "design is using CLKUSR for AS\n");
                    }
                } else {
                    const uint32_t was = v;
                    // An override outside 0 to 3 becomes 3: 2 stays 2, while 7 gives 3.
                    v = fast_spi_override >= 0 && fast_spi_override <= 3 ? static_cast<uint32_t>(fast_spi_override)
                                                                         : 3u;
                    msg_local_vdebug(PGMIO_MODULE, 2,
                                     "PGMIO_PCF_FAST_SPI_CLK OB has been overwritten from 0x%02x to 0x%02x by INI\n",
                                     was, v);
                }
                // Tells the element the value that goes into the frame, after all overrides.
                element->set_fast_spi_clk(v);
            }
            if (id == 87 && user_family == 66 && power_mgt_ctrl != -1) v = static_cast<uint32_t>(power_mgt_ctrl);
            write(v);
        } else if (in_range(id, 54, 59) || id == 61 || id == 78) {
            write(reg_value(rec));
        } else if (id == 60) {
            write(die == 487 || die == 492 ? 0u : reg_value(rec));
        } else if (id == 62) {
            // The element's special treatment forces 0 whatever the register holds.
            const uint32_t v = element->ov_vv_special_treat(1) ? 0u : reg_value(rec);
            if (v == 0) {
                option62_zero = true;
                // A zero here lets the setting replace the CRC. Only option 65 records that come
                // later in the list pick up the new value.
                if (cram_crc_override) cram_crc = static_cast<uint32_t>(cfg_get_int_value("PGMIO_CRAM_CRC_VALUE", -1));
            }
            write(v);
        } else if (id == 63) {
            if (array_family) {
                uint32_t v = array_value(rec);
                // The field is never written as 0 for these families; an empty or zero value
                // becomes 1.
                if (v == 0 || rec.m_size == 0) v = 1;
                write(v);
            } else {
                write(image->get_pof_id());
            }
        } else if (id == 64) {
            write(m_device_id);
        } else if (id == 65) {
            split(cram_crc);
            option65_written = true;
        } else if (id == 66) {
            uint32_t d;
            if (array_family) {
                d = array_value(rec);
                // This case fixes the field at 128 and skips the minimum check below.
                if (element->olmenves_special_treat(4)) {
                    d = 128;
                } else if (!skip_divisor_check && !skip_ed_clk_div_update && user_family == 19) {
                    const std::string pcf = pgmio_lower(m_device->get_pcf());
                    uint32_t least = 0;
                    if (pcf == "veldrinv_gx25f")
                        least = 4;
                    else if (pcf == "veldrinv_gt75f" || pcf == "veldrinv_e50f" || pcf == "veldrinv_sx50f")
                        least = 2;
                    else if (pcf == "veldrinv_d5_gt150f" || pcf == "veldrinv_gt300f" || pcf == "veldrinv_sx120f")
                        least = 1;
                    else
                        pgmio_internal_error("Unsupported VV PCF name", SOURCE_F2P_OPTION_FRAME, __LINE__);
                    // The field holds half the divisor, with 0 standing for 1: 0, 1 and 2 mean 1,
                    // 2 and 4.
                    const uint32_t in_use = d == 0 ? 1u : 2 * d;
                    // Raises a divisor that is too small for the device and warns. With a least
                    // value of 4, field 0 means divisor 1, so the field becomes 4 / 2 = 2. A least
                    // value of 1 never triggers this.
                    if (in_use < least) {
                        std::unique_ptr<MSG_W> msg(
                            pgmio_msg_ed_clk_div_updated(static_cast<int>(in_use), static_cast<int>(least)));
                        if (msg) msg->post();
                        d = least / 2;
                    }
                }
            } else {
                // Other families keep the divisor in the upper half of the 32-bit register.
                d = R >> 16;
            }
            write(debug_cb_files ? 0u : d);
        } else if (id == 67) {
            split(user_code);
        } else if (id == 68) {
            write_default();
            crc_excluded_bits += rec.m_size;
        } else if (id == 69) {
            PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec.m_size % 8 == 0, "((*list_iter)->m_size % 8) == 0");
            PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec.m_addr % 8 == 0, "((*list_iter)->m_addr % 8) == 0");
            PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, uint64_t(rec.m_addr) + rec.m_size <= frame_bits,
                        "option field inside the frame");
            // Both checks above make this a run of whole bytes: address 32 and size 16 fill bytes
            // 4 and 5.
            for (uint32_t i = 0; i < rec.m_size / 8u; ++i) base[rec.m_addr / 8 + i] = 0xFF;
            crc_excluded_bits += rec.m_size;
        } else if (id == 72) {
            // Active low: an encrypted bitstream writes zeros.
            write(element->encrypt_bitstream() ? 0u : 0xFFu);
        } else if (id == 73) {
            // The IV (zero-extended to the field) when encrypted, else ones.
            std::vector<uint8_t> data(128, 0xFF);
            if (element->encrypt_bitstream()) {
                // Rounded up to whole bytes, so 100 bits take 13. The buffer holds at least 128
                // bytes, which leaves zeros after a shorter IV.
                const uint32_t n_iv_bytes = (element->get_n_iv_bits() + 7) / 8;
                data.assign(std::max<size_t>(128, n_iv_bytes), 0);
                if (element->get_iv() != nullptr)
                    std::copy(element->get_iv(), element->get_iv() + n_iv_bytes, data.begin());
            }
            // Each further record of this option continues where the previous one stopped.
            uint32_t& offset = split_offset[id];
            PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, uint64_t(offset) + rec.m_size <= data.size() * 8,
                        "IV field within the IV");
            copy_option_data(base, rec.m_addr, rec.m_mask, rec.m_size, data.data(), offset, W);
            offset += rec.m_size;
        } else if (id == 74) {
            PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec.m_addr % 8 == 0, "((*list_iter)->m_addr % 8) == 0");
            // Address 0 means the frame has no CRC field. Otherwise the place is only noted,
            // because the CRC has to cover fields that later records may still write.
            if (rec.m_addr != 0) {
                crc_field_seen = true;
                crc_addr = rec.m_addr;
                crc_size = rec.m_size;
                crc_mask = rec.m_mask;
            }
        } else if (id == 75) {
            PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec.m_addr % 8 == 0, "((*list_iter)->m_addr % 8) == 0");
            PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, frame_bits % 8 == 0, "(n_opt_frame_bits % 8) == 0");
            PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec.m_addr <= frame_bits, "option field inside the frame");
            // Fills every byte from the record's address to the end of the frame with the first
            // default byte.
            for (uint32_t b = rec.m_addr / 8; b < frame_bits / 8; ++b)
                base[b] = static_cast<uint8_t>(default_byte(rec));
        } else if (id == 79) {
            const bool pfl = image->get_pfl_flag() || image->get_sfl_flag();
            // With this setting the zero is limited to certain families, and the other cases read
            // the 32-bit register even for positions of 32 and above.
            if (pre_90sp2) {
                write(is_pfl_code_family(user_family) && pfl && element->allow_confdone_ignore() ? 0u : reg_value(rec));
            } else if (pfl && element->allow_confdone_ignore()) {
                write(0);
            } else if (rec.m_position < 32) {
                // Positions below 32 come from R, which carries the step 4 adjustments; higher
                // ones come from the image's array.
                write(reg_value(rec));
            } else {
                write(array_bit(rec.m_position) ? ALL_ONES : 0u);
            }
        } else if (in_range(id, 80, 83) || id == 101 || id == 103) {
            if (array_family) {
                PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec.m_position != 0xFFFF, "(*list_iter)->m_position != 0xffff");
                uint32_t v = array_bit(rec.m_position) ? ALL_ONES : 0u;
                if (id == 101 && (pgmd_data & 0x40)) v = (static_cast<uint32_t>(pgmd_data) >> 4) & 0x3u;
                // Tested after the debugger override, so an override of 0 sets the flag as well.
                if (id == 101 && v == 0) element->set_ext_spi_clk(true);
                write(v);
            } else {
                write(reg_value(rec));
            }
        } else if (id == 85) {
            write(enable_test_vr ? 0u : default_byte(rec));
        } else if (id == 86) {
            PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec.m_position != 0xFFFF, "(*list_iter)->m_position != 0xffff");
            // Needs three things at once: the image's bit at this position, compression on the
            // element, and bit 8 of the array.
            write(array_bit(rec.m_position) && element->compress_bitstream() && array_bit(8) ? ALL_ONES : 0u);
        } else if (id == 88) {
            // The default is kept only when bits 0 and 7 of R are both set, or for a family
            // outside the list. Bit 0 may have been forced on in step 4.
            if (is_clock_family(user_family) && !((R & 1u) && (R & 0x80u)))
                write(2);
            else
                write_default();
        } else if (id == 91) {
            if (is_clock_family(user_family) && !((R & 1u) && (R & 0x80u))) {
                write(ssm_set ? static_cast<uint32_t>(ssm_clk_div) : 5u);
            } else {
                // Only one default byte is read below, so a wider field could not be filled from
                // it.
                PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec.m_size <= 8,
                            "(*list_iter)->m_size <= (8 * sizeof(*((*list_iter)->m_default_data)))");
                write(ssm_set ? static_cast<uint32_t>(ssm_clk_div) : default_byte(rec));
            }
        } else if (id == 106) {
            uint32_t v = array_value(rec);
            // Enabling wins over disabling: with both settings on, the value is 1 and no warning
            // is posted.
            if (enable_cvp) {
                v = 1;
            } else if (v != 0 && disable_ov_vv_cvp && (user_family == 8 || user_family == 19)) {
                std::unique_ptr<MSG_W> msg(pgmio_msg_disable_unsupported_feature("CvP"));
                if (msg) msg->post();
                v = 0;
            }
            // Kept for option 124, which depends on the value finally written here.
            cvp_state = v;
            write(v);
        } else if (pgmio_bs_in_list(id, {107, 109, 126, 131, 132}) || in_range(id, 164, 166)) {
            write(array_value(rec));
        } else if (id == 124) {
            if (use_pcf_defaults && overwrite_iocsr) {
                PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec.m_size <= 8, "(*list_iter)->m_size <= 8");
                // Option 106 must come earlier in the list than this record, as its value decides
                // this one.
                PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, cvp_state != ALL_ONES,
                            "cvp_disable_state != static_cast<DWORD> (-1)");
                PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, !iocsr_processed, "!iocsr_ready_from_csr_done_processed");
                iocsr_processed = true;
                write(cvp_state != 0 || autonomous_hip ? 0u : default_byte(rec));
            } else {
                uint32_t v = autonomous_hip ? 0u : array_value(rec);
                // In this field 0 means the mode is on. The disabling setting is applied last, so
                // for these two families it turns 0 back to 1 with a warning, even if the other
                // setting asked for the mode.
                if (v == 0 && disable_ov_vv_autonomous && (user_family == 8 || user_family == 19)) {
                    std::unique_ptr<MSG_W> msg(pgmio_msg_disable_unsupported_feature("Autonomous PCIe HIP mode"));
                    if (msg) msg->post();
                    v = 1;
                }
                write(v);
            }
        } else if (id == 127) {
            // Modes 7 and 13 fix the value whatever the image holds. check_is_asx4 later looks for
            // the 0.
            write(scheme == 7 ? ALL_ONES : scheme == 13 ? 0u : array_value(rec));
        } else if ((id == 135 || id == 151) && m_es_device) {
            // Without m_es_device these two ids fall through to the last branch and take the
            // default. Options 148 and 149 do the same when their conditions fail.
            write(id == 135 ? 4u : 7u);
        } else if (id == 148 && (pr_encryption || image->is_decrypt_during_pr())) {
            write(0);
        } else if (id == 149 && (pr_compression || image->is_dcmp_during_pr())) {
            write(0);
        } else if (id == 168 || id == 169) {
            uint32_t v = array_value(rec);
            if (pgmd_data & (1 << 16)) {
                // Bit 15 goes to option 168 and bit 14 to option 169. 0x18000 has bits 16 and 15
                // set, so s is 2, option 168 gets 1 and option 169 gets 0.
                const uint32_t s = (static_cast<uint32_t>(pgmd_data) >> 14) & 0x3u;
                v = id == 168 ? (s >> 1) & 1u : s & 1u;
            }
            write(v);
        } else if (is_default_group(id) || pgmio_bs_in_list(id, {135, 148, 149, 151})) {
            if (use_pcf_defaults)
                write_default();
            else
                write(array_value(rec));
        }
    }

    // Step 7.
    if (working_count != ALL_ONES) {
        // Posted only if the replacement could matter: a CRC field was written, option 62 was 0
        // and the setting is on.
        if (option65_written && option62_zero && cram_crc_override) {
            std::unique_ptr<MSG_I> msg(pgmio_msg_using_ini_specified_cram_crc_value(cram_crc, true_cram_crc));
            if (msg) msg->post();
        }
        // Where the ones are written merely because of the scheme or the kind of bitstream, no
        // message is posted.
        if (condone_seen && last_condone_off && !m_create_pgm_bitstream && active_scheme) {
            std::unique_ptr<MSG_I> msg(pgmio_msg_condone_error_checks_disabled());
            if (msg) msg->post();
        }
    }
    // Step 8.
    if (crc_field_seen) write_option_frame_crc(frame, crc_excluded_bits, crc_addr, crc_size, crc_mask);
}

// ---------------------------------------------------------------------------
// Reading and changing options.
// ---------------------------------------------------------------------------
uint8_t* PGMIO_F2P::get_option_data(const PGMIO_BIT_VECTOR* frame, PGMIO_PCF_OPTIONS_ENUM option,
                                    uint32_t cb_data_width, uint32_t& total_bits) const
{
    // Joins the fields of all records of the option, in list order, into one new byte array that
    // the caller owns. Null with total_bits 0 means the device has no such field.
    total_bits = 0;
    if (m_fbgen_flow) {
        const NPCF_OB_DATA_TYPE type = pgmio_pcf_option_to_fbgen_option(option);
        PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, type < NPCF_OB_DATA_MAX, "fbgen_option < UINT(NPCF_OB_DATA_MAX)");
        return get_fbgen_option_data(frame, type, cb_data_width, total_bits);
    }
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, frame != nullptr && frame->get_base_address() != nullptr,
                "frame_base_address != 0");
    const std::vector<PGMIO_PCF_OPTIONS*>& options = device_option_list();
    for (const PGMIO_PCF_OPTIONS* rec : options)
        if (rec != nullptr && rec->m_option == option) total_bits += rec->m_size;
    if (total_bits == 0) return nullptr;

    // Starts zeroed, so only set bits need storing. The smart pointer frees it if a check below
    // leaves by an exception.
    std::unique_ptr<uint8_t[]> out(new uint8_t[(total_bits + 7) / 8]());
    const uint8_t* base = frame->get_base_address();
    uint32_t at = 0;
    for (const PGMIO_PCF_OPTIONS* rec : options) {
        if (rec == nullptr || rec->m_option != option) continue;
        // The output position runs on across records, which puts together again what split spread
        // out when the frame was made.
        for (uint32_t i = 0; i < rec->m_size; ++i, ++at) {
            const uint64_t byte = uint64_t(rec->m_addr) + uint64_t(i) * (cb_data_width / 8);
            PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, byte < frame->get_byte_size(), "option field inside the frame");
            if (base[byte] & rec->m_mask) pgmio_bs_put_bit(out.get(), at, 1);
        }
    }
    // The two bits of this option are returned in swapped order: a stored 01 comes back as 10.
    if (static_cast<int>(option) == 167) {
        PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, total_bits == 2, "total_bits == 2");
        const unsigned b0 = out[0] & 1u;
        const unsigned b1 = (out[0] >> 1) & 1u;
        out[0] = static_cast<uint8_t>((out[0] & ~3u) | (b0 << 1) | b1);
    }
    return out.release();
}

// Returns the option as a number, first byte lowest: bytes 0x34 and 0x12 give 0x1234. An absent
// option and a stored 0 both return 0; use the other overload to tell them apart.
uint32_t PGMIO_F2P::get_option_data(const PGMIO_BIT_VECTOR* frame, PGMIO_PCF_OPTIONS_ENUM option) const
{
    uint32_t total_bits = 0;
    std::unique_ptr<uint8_t[]> data(get_option_data(frame, option, m_cb_data_width, total_bits));
    if (!data) return 0;
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, total_bits <= 32, "total_bits <= 32");
    uint32_t value = 0;
    for (uint32_t i = 0; i < (total_bits + 7) / 8; ++i) value |= uint32_t(data[i]) << (8 * i);
    return value;
}

// Writes new data into an option of a finished frame and then renews the frame's CRC. It returns
// false, with n_bits untouched, when the option list has no record for the option.
bool PGMIO_F2P::modify_option_frame(PGMIO_BIT_VECTOR* frame, PGMIO_PCF_OPTIONS_ENUM option, const uint8_t* data,
                                    uint32_t n_bytes, uint32_t* n_bits) const
{
    msg_local_vdebug(PGMIO_MODULE, 2, "modifying OPTION frame\n");
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, data != nullptr, "data != NULL");
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, n_bytes != 0, "n_bytes != 0");
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, n_bits != nullptr, "n_bits != NULL");
    uint8_t* base = frame_bytes(frame, "frame_base_address != 0");
    PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, m_device != nullptr, "m_device != NULL");
    // Frames of the other flow are laid out differently, so the whole change, n_bits included, is
    // handed over.
    if (m_fbgen_flow) {
        const NPCF_OB_DATA_TYPE type = pgmio_pcf_option_to_fbgen_option(option);
        PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, type < NPCF_OB_DATA_MAX, "fbgen_option < UINT(NPCF_OB_DATA_MAX)");
        return modify_fbgen_option_frame(frame, type, data, n_bytes, n_bits, nullptr);
    }
    const std::vector<PGMIO_PCF_OPTIONS*>& options = device_option_list();
    if (options.empty()) return false;
    uint32_t excluded = 0;
    bool crc_field_seen = false;
    uint32_t crc_addr = 0, crc_size = 0;
    uint8_t crc_mask = 0xFF;
    bool written = false;
    for (const PGMIO_PCF_OPTIONS* rec : options) {
        if (rec == nullptr) continue;
        const int id = static_cast<int>(rec->m_option);
        // Adds up the same leading fields as make_option_frame, so that the new CRC covers the
        // same span.
        if (id == 68 || id == 69) {
            if (id == 69) {
                PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec->m_size % 8 == 0, "((*list_iter)->m_size % 8) == 0");
                PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec->m_addr % 8 == 0, "((*list_iter)->m_addr % 8) == 0");
            }
            excluded += rec->m_size;
        }
        // Noted for every record before the option is compared, because the CRC record may stand
        // before or after the one being changed.
        if (id == 74) {
            PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec->m_addr % 8 == 0, "((*list_iter)->m_addr % 8) == 0");
            if (rec->m_addr != 0) {
                crc_field_seen = true;
                crc_addr = rec->m_addr;
                crc_size = rec->m_size;
                crc_mask = rec->m_mask;
            }
        }
        if (rec->m_option != option) continue;
        // The caller's buffer must supply every bit of the field, as it is not padded.
        PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, rec->m_size <= 8 * n_bytes, "(*list_iter)->m_size <= (8 * n_bytes)");
        check_field_inside(*rec, frame->get_bit_size(), m_cb_data_width);
        copy_option_data(base, rec->m_addr, rec->m_mask, rec->m_size, data, 0, m_cb_data_width);
        *n_bits = rec->m_size;
        written = true;
    }
    // Waits until the whole list has been walked: only then are the excluded size and the CRC
    // field known and the new bits in place.
    if (written && crc_field_seen) write_option_frame_crc(frame, excluded, crc_addr, crc_size, crc_mask);
    return written;
}

// True when option 127 is present and its first byte reads 0, the value make_option_frame writes
// for mode 13. A device without the option gives false.
bool PGMIO_F2P::check_is_asx4(const PGMIO_BIT_VECTOR* frame, uint32_t cb_data_width) const
{
    uint32_t total_bits = 0;
    std::unique_ptr<uint8_t[]> data(
        get_option_data(frame, static_cast<PGMIO_PCF_OPTIONS_ENUM>(127), cb_data_width, total_bits));
    return data != nullptr && data[0] == 0;
}

// Builds a flag byte: 1 if option 106 reads 1, 2 if option 107 reads 0, and 4 if option 124 reads
// 0. Readings of 1, 0 and 1 give 3.
uint8_t PGMIO_F2P::check_is_cvp(const PGMIO_BIT_VECTOR* frame, uint32_t cb_data_width) const
{
    auto read_bit = [&](int option, bool& present) -> unsigned {
        uint32_t total_bits = 0;
        std::unique_ptr<uint8_t[]> data(
            get_option_data(frame, static_cast<PGMIO_PCF_OPTIONS_ENUM>(option), cb_data_width, total_bits));
        // Kept apart from the value because options 107 and 124 count when they are 0, and a
        // missing option must not look like that.
        present = data != nullptr;
        if (!present) return 0;
        PGMIO_CHECK(SOURCE_F2P_OPTION_FRAME, total_bits == 1, "total_bits == 1");
        return data[0] & 1u;
    };
    uint8_t flags = 0;
    bool present = false;
    // read_bit runs first and sets present, so the order of the two operands matters.
    if (read_bit(106, present) == 1 && present) flags |= 1;
    if (read_bit(107, present) == 0 && present) flags |= 2;
    if (read_bit(124, present) == 0 && present) flags |= 4;
    return flags;
}

// Translates an option into the number used by the other flow. An option without an entry gives
// NPCF_OB_DATA_MAX, which get_option_data and modify_option_frame reject in a check.
NPCF_OB_DATA_TYPE pgmio_pcf_option_to_fbgen_option(PGMIO_PCF_OPTIONS_ENUM option)
{
    static const struct {
        int option;
        NPCF_OB_DATA_TYPE type;
    } map[] = {{62, 41},  {66, 45},  {52, 51},  {50, 53},  {89, 60},  {106, 77},  {107, 78}, {109, 80},
               {124, 90}, {127, 94}, {101, 95}, {102, 96}, {131, 97}, {149, 244}, {173, 451}};
    for (const auto& entry : map) {
        // The entry for 173 ends the search and is itself not returned, so asking for 173 also
        // gives NPCF_OB_DATA_MAX.
        if (entry.option == 173) break;
        if (entry.option == static_cast<int>(option)) return entry.type;
    }
    return NPCF_OB_DATA_MAX;
}
