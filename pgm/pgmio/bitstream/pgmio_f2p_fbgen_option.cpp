// Option frames of frame-bits-generator devices: options placed by the
// generator's option-bits description, the options the programmer owns and
// the error-detection clock divisor of early devices.
#include <cstring>
#include <memory>
#include <vector>

#include "core_messages.h"
#include "core_settings.h"
#include "devdb_devices.h"
#include "devdb_strings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_support.h"
#include "prog_common.h"
#include "prog_ctrlfile.h"

namespace {

const char* const SOURCE_F2P_FBGEN_OPTION = "pgm/pgmio/pgmio_f2p";

// Splits a value into bytes, least significant first, so 0x0000012C gives 2C 01 00 00. The option
// writer takes bits from the front, so an option narrower than 32 bits gets the low bytes.
std::vector<uint8_t> le_bytes(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

}  // namespace

// Bits of the option area before the frame CRC.
static uint32_t fbgen_crc_start(uint32_t P, uint32_t W)
{
    // For widths other than 8, 16 further bits lie between the option area and the CRC, and the
    // CRC covers them too. With P = 100 the CRC starts at bit 800 for W = 8 and at 100 * 32 + 16 =
    // 3216 for W = 32.
    return P * W + (W != 8 ? 16u : 0u);
}

// Computes the CRC over the first n bits and stores it right behind them, lowest bit first. It has
// to run after each change of an option bit, and the buffer must hold n + 16 bits, which is not
// checked here.
void PGMIO_F2P::write_fbgen_frame_crc(uint8_t* base) const
{
    const uint32_t n = fbgen_crc_start(m_fbgen_option_bits_parallel_length, m_cb_data_width);
    const uint16_t crc = PROG_COMMON::calculate_crc16(base, 0, n, 0xFFFF, 0xA001);
    for (uint32_t i = 0; i < 16; ++i) pgmio_bs_put_bit(base, uint64_t(n) + i, (crc >> i) & 1u);
}

// Writes one option into the frame. A type may be spread over several description entries; they
// are filled in list order from one continuous run of data bits, with *n_bits counting the bits
// used so far. The result is false, with the frame and its CRC untouched, if no entry has the
// type.
bool PGMIO_F2P::fbgen_write(uint8_t* base, uint32_t type, const uint8_t* data, uint32_t n_bytes, uint32_t* n_bits) const
{
    const NPCF_DYN_DATA& description = *m_fbgen_option_bits;
    const uint32_t P = m_fbgen_option_bits_parallel_length;
    const uint32_t W = m_cb_data_width;
    *n_bits = 0;
    if (description.ob_datas.empty()) return false;
    bool matched = false;
    for (const NPCF_OB_DATA& entry : description.ob_datas) {
        if (entry.type != type) continue;
        matched = true;
        PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION,
                    entry.bit_index < description.total_option_bits_count &&
                        uint64_t(entry.bit_index) + entry.bit_offset < uint64_t(P) * W,
                    "bit_index < total_option_bits_count && (bit_index + bit_offset) < "
                    "(m_fbgen_option_bits_parallel_length * m_cb_data_width)");
        for (uint32_t j = 0; j < entry.count; ++j) {
            // The description counts bits lane by lane, P bits to a lane, while the frame stores
            // them word by word, W bits to a word. With P = 100 and W = 32, bit e = 250 is lane 2,
            // word 50, and so lands at frame bit 2 + 50 * 32 = 1602.
            const uint64_t e = uint64_t(entry.bit_index) + entry.bit_offset + j;
            const uint64_t lane = e / P;
            const uint64_t word = e % P;
            // The check before the loop covers only an entry's first bit; this one catches an
            // entry that starts inside the option area but runs past its end.
            PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, lane < W, "effective_bit_offset < m_cb_data_width");
            PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, word < P,
                        "effective_word_offset < m_fbgen_option_bits_parallel_length");
            // data may be longer than the option, and the rest is ignored, but it must not be
            // shorter: one byte is enough for an option of up to 8 bits.
            PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, *n_bits < 8 * n_bytes, "(*n_bits) <= (8 * n_bytes)");
            pgmio_bs_put_bit(base, lane + word * W, pgmio_bs_get_bit(data, *n_bits));
            ++*n_bits;
        }
    }
    if (!matched) return false;
    // Done once after all entries of the type, so that the CRC covers the complete new value.
    write_fbgen_frame_crc(base);
    return true;
}

// Checked entry to fbgen_write. The target is either a bit vector or a raw address, exactly one of
// them. On return *n_bits holds the number of bits written, 0 if the option is not in the
// description.
bool PGMIO_F2P::modify_fbgen_option_frame(PGMIO_BIT_VECTOR* frame, uint32_t type, const uint8_t* data, uint32_t n_bytes,
                                          uint32_t* n_bits, uint8_t* raw) const
{
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, m_fbgen_flow, "m_fbgen_flow");
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, data != nullptr, "data != NULL");
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, n_bytes != 0, "n_bytes != 0");
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, n_bits != nullptr, "n_bits != NULL");
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, (frame != nullptr && raw == nullptr) || (frame == nullptr && raw != nullptr),
                "(bit_vector != NULL && base_addr == NULL) || (bit_vector == NULL && base_addr != NULL)");
    uint8_t* base = raw;
    if (frame != nullptr) {
        base = frame->get_base_address();
        // Only a bit vector knows its size, so the room for option area and CRC is checked in this
        // branch alone. A caller that passes a raw address has to make sure that the buffer is
        // large enough.
        PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, base != nullptr, "frame_base_address != NULL");
        PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION,
                    uint64_t(fbgen_crc_start(m_fbgen_option_bits_parallel_length, m_cb_data_width)) + 16 <=
                        frame->get_bit_size(),
                    "option area and CRC inside the frame");
    }
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, m_device != nullptr, "m_device != NULL");
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, m_fbgen_option_bits != nullptr, "m_fbgen_option_bits != NULL");
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, type < NPCF_OB_DATA_MAX, "option < UINT(NPCF_OB_DATA_MAX)");
    return fbgen_write(base, type, data, n_bytes, n_bits);
}

// The reverse of fbgen_write: it gathers the bits of all entries of the type, in list order, into
// a new array. The caller owns the array and must release it with delete[]. Null, with total_bits
// = 0, means that the description has no such option. The lane width comes from the caller and has
// to be the one the frame was built with.
uint8_t* PGMIO_F2P::get_fbgen_option_data(const PGMIO_BIT_VECTOR* frame, uint32_t type, uint32_t cb_data_width,
                                          uint32_t& total_bits) const
{
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, m_fbgen_flow, "m_fbgen_flow");
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, m_fbgen_option_bits != nullptr, "m_fbgen_option_bits != NULL");
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, frame != nullptr && frame->get_base_address() != nullptr,
                "frame_base_address != 0");
    const NPCF_DYN_DATA& description = *m_fbgen_option_bits;
    const uint32_t P = m_fbgen_option_bits_parallel_length;
    total_bits = 0;
    // A first pass adds up the widths, because the array has to be allocated before any bit is
    // copied.
    for (const NPCF_OB_DATA& entry : description.ob_datas)
        if (entry.type == type) total_bits += entry.count;
    if (total_bits == 0) return nullptr;
    // Rounded up to whole bytes and zeroed, so 12 bits give 2 bytes whose last 4 bits are 0.
    std::unique_ptr<uint8_t[]> out(new uint8_t[(total_bits + 7) / 8]());
    uint32_t at = 0;
    for (const NPCF_OB_DATA& entry : description.ob_datas) {
        if (entry.type != type) continue;
        PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION,
                    entry.bit_index < description.total_option_bits_count &&
                        uint64_t(entry.bit_index) + entry.bit_offset < uint64_t(P) * cb_data_width,
                    "bit_index < total_option_bits_count && (bit_index + bit_offset) < "
                    "(m_fbgen_option_bits_parallel_length * cb_data_width)");
        for (uint32_t j = 0; j < entry.count; ++j, ++at) {
            const uint64_t e = uint64_t(entry.bit_index) + entry.bit_offset + j;
            PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, e / P < cb_data_width, "effective_bit_offset < cb_data_width");
            PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, e % P < P,
                        "effective_word_offset < m_fbgen_option_bits_parallel_length");
            // The same position formula as in fbgen_write; a change to one needs the same change
            // in the other, or options will be read from the wrong place.
            const uint64_t bit = e / P + (e % P) * cb_data_width;
            PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, bit < frame->get_bit_size(), "option bit inside the frame");
            pgmio_bs_put_bit(out.get(), at, pgmio_bs_get_bit(frame->get_base_address(), bit));
        }
    }
    return out.release();
}

// Returns an option of up to 32 bits as a number. An absent option gives 0, the same as one stored
// as 0, so a caller that has to know the difference needs the overload that returns the array.
uint32_t PGMIO_F2P::get_fbgen_option_data(const PGMIO_BIT_VECTOR* frame, uint32_t type) const
{
    uint32_t total_bits = 0;
    std::unique_ptr<uint8_t[]> data(get_fbgen_option_data(frame, type, m_cb_data_width, total_bits));
    if (!data) return 0;
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, total_bits <= 32, "total_bits <= 32");
    uint32_t value = 0;
    // The first byte is the lowest, matching le_bytes: the bytes 34 12 give 0x1234. Unused bits of
    // the last byte are zero and add nothing.
    for (uint32_t i = 0; i < (total_bits + 7) / 8; ++i) value |= uint32_t(data[i]) << (8 * i);
    return value;
}

// Walks the device's description and fills in the options handled below; a type that the device
// lacks is therefore never tried, and one that is not handled keeps its bits. Each write also
// renews the frame CRC, so no separate step is needed after the loop.
void PGMIO_F2P::make_fbgen_option_frame(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element, uint32_t count,
                                        bool ignore_id_check) const
{
    msg_local_vdebug(PGMIO_MODULE, 2, "creating FBGEN OPTION frame\n");
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, m_fbgen_option_bits != nullptr, "m_fbgen_option_bits != NULL");
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, element != nullptr, "element != 0");
    const std::vector<NPCF_OB_DATA> entries = m_fbgen_option_bits->ob_datas;
    uint32_t n_bits = 0;
    // A type listed in several entries is met several times here, and each time the whole option
    // is written again with the same value. The result does not change.
    auto put = [&](uint32_t type, const std::vector<uint8_t>& bytes) {
        modify_fbgen_option_frame(frame, type, bytes.data(), static_cast<uint32_t>(bytes.size()), &n_bits, nullptr);
    };
    for (const NPCF_OB_DATA& entry : entries) {
        switch (entry.type) {
            case 46:
                // Written only if both conditions hold; otherwise the frame keeps the value it
                // came with.
                if (element->compress_bitstream() && element->get_prevent_bitstream_recreation()) put(46, le_bytes(0));
                break;
            case 51:
                put(51, le_bytes(count));
                break;
            case 53:
                put(53, {static_cast<uint8_t>(ignore_id_check ? 1 : 0)});
                break;
            case 54:
                if (element->encrypt_bitstream()) {
                    // Eight bytes of the IV, zero-extended when it is shorter.
                    std::vector<uint8_t> iv(8, 0);
                    // Rounds the bits up to bytes and stops at 8: 20 bits give 3 bytes, 128 bits
                    // give 8. Without an IV the eight bytes stay zero.
                    const uint32_t n = std::min<uint32_t>(8, (element->get_n_iv_bits() + 7) / 8);
                    if (element->get_iv() != nullptr) std::memcpy(iv.data(), element->get_iv(), n);
                    put(54, iv);
                } else {
                    // Without encryption the option is filled with ones. The 256 bytes are only a
                    // supply, enough for 2048 bits; the writer takes as many as the entries ask
                    // for.
                    put(54, std::vector<uint8_t>(256, 0xFF));
                }
                break;
            case 94:
                put(94, le_bytes(m_pgm_mode == PGMIO_CONFIG_SCHEME(13) ? 0u : 1u));
                break;
            case 216:
                // The sense is inverted: 0 goes with an encrypted bitstream and 1 with a plain
                // one.
                put(216, le_bytes(element->encrypt_bitstream() ? 0u : 1u));
                break;
            default:
                break;
        }
    }
}

// The counterpart of make_fbgen_option_frame for SOF and JTAG programming. It uses the same walk
// over the description, but takes most of its values from settings, the device and the element's
// image.
void PGMIO_F2P::make_fbgen_sof_option_frame(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element) const
{
    msg_local_vdebug(PGMIO_MODULE, 2, "creating FBGEN OPTION frame for SOF/JTAG Programming\n");
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, m_fbgen_option_bits != nullptr, "m_fbgen_option_bits != NULL");
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, element != nullptr, "element != 0");
    const bool advanced = cfg_is_on("PGMIO_USING_CPF_ADVANCED_OPTIONS", false);
    const bool ignore_condone = cfg_is_on("PGMIO_IGNORE_CONDONE_CHECKS", false);
    const bool ignore_krds = cfg_is_on("PGMIO_IGNORE_KRDS_ID_CHECK", false);
    const bool disable_skip = cfg_is_on("PGM_DISABLE_ERAM_FRAME_SKIPPING", false);
    const bool enable_skip = cfg_is_on("PGM_ENABLE_ERAM_FRAME_SKIPPING", false);
    // 0 means that no replacement is given, so this setting can't be used to force the value 0
    // into option 206.
    const int precomp_edcrc = cfg_get_int_value("PGMIO_OVERWRITE_PRECOMP_EDCRC", 0);
    const PGMIO_BITFIELD* image = element->get_bitfield();
    const std::vector<NPCF_OB_DATA> entries = m_fbgen_option_bits->ob_datas;
    uint32_t n_bits = 0;
    auto put = [&](uint32_t type, uint32_t value) {
        const std::vector<uint8_t> bytes = le_bytes(value);
        modify_fbgen_option_frame(frame, type, bytes.data(), 4, &n_bits, nullptr);
    };
    for (const NPCF_OB_DATA& entry : entries) {
        switch (entry.type) {
            case 44:
                put(44, m_device_id);
                break;
            case 47:
            case 48:
                // The check is switched off only if the advanced options are enabled as well; one
                // setting alone leaves the frame's value as it is.
                if (ignore_condone && advanced) put(entry.type, 0);
                break;
            case 53:
                if (ignore_krds && advanced) put(53, 0);
                break;
            case 56: {
                // Without an image the mode is -1, which matches none of the modes below, so
                // skipping can then come only from the enabling setting.
                const int mode = image != nullptr ? static_cast<int>(image->get_prog_mode()) : -1;
                // The disabling setting cancels just the choice made by mode, and the enabling one
                // wins over both. Mode 15 gives 0, mode 15 with disable gives 1, and mode 15 with
                // disable and enable gives 0 again.
                const bool skip = ((mode == 15 || mode == 17 || mode == 19) && !disable_skip) || enable_skip;
                put(56, skip ? 0u : 1u);
                break;
            }
            case 94:
                // A fixed value here, while make_fbgen_option_frame makes it depend on the
                // configuration scheme.
                put(94, 1);
                break;
            case 206:
                put(206, precomp_edcrc != 0 ? static_cast<uint32_t>(precomp_edcrc) : element->get_bv_list_crc_value());
                break;
            default:
                break;
        }
    }
}

// Adjusts the error-detection clock divisor of a finished frame. It leaves early, with the frame
// unchanged, if the setting says so, for user families other than 50 and 15, and if the first byte
// of option 62 is not 1. Past those tests the frame has to carry option 66 as well.
void PGMIO_F2P::update_ed_clk_div_option(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element) const
{
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, element != nullptr, "element != 0");
    if (cfg_is_on("PGMIO_SKIP_ED_CLK_DIV_UPDATE", false)) return;
    const int user_family = static_cast<int>(m_device->get_user_family_type());
    if (user_family != 50 && user_family != 15) return;
    uint32_t total_bits = 0;
    std::unique_ptr<uint8_t[]> edcrc(
        get_option_data(frame, static_cast<PGMIO_PCF_OPTIONS_ENUM>(62), m_cb_data_width, total_bits));
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, edcrc != nullptr, "the frame carries option 62");
    if (edcrc[0] != 1) return;

    // The comparisons below are exact, so the cut at 13 characters matters: it is the full length
    // of each prefix, such as "BRAMOLDEN4ES_".
    const std::string prefix = dstr_get_debug_string(m_device->get_die_type()).substr(0, 13);
    uint32_t n_bits = 0;
    if (prefix == "BRAMOLDEN4ES_" || prefix == "BRAMOLDEN5ES_") {
        const std::vector<uint8_t> zero(4, 0);
        // Both die prefixes get option 41 cleared and a message. After that they part:
        // "BRAMOLDEN5ES_" returns below with its divisor unchanged, while "BRAMOLDEN4ES_" goes on
        // to get divisor 2.
        modify_fbgen_option_frame(frame, 41, zero.data(), 4, &n_bits, nullptr);
        std::unique_ptr<MSG_I> msg(pgmio_msg_edcrc_disabled());
        if (msg) msg->post();
    }
    std::unique_ptr<uint8_t[]> divisor(
        get_option_data(frame, static_cast<PGMIO_PCF_OPTIONS_ENUM>(66), m_cb_data_width, total_bits));
    PGMIO_CHECK(SOURCE_F2P_FBGEN_OPTION, divisor != nullptr, "the frame carries option 66");
    // Only the lowest byte of the stored divisor is used.
    const uint32_t v = divisor[0];
    if (pgmio_upper(prefix) == "BRAMOLDEN5ES_") return;
    uint32_t w = v;
    if (prefix == "BRAMOLDEN5ES2" || prefix == "BRAMOLDEN4ES_") {
        w = 2;
    } else {
        const DEV_PART_ENUM part = DEV_PART_MANAGER::get_part_enum_by_string(element->get_user_display_name());
        const std::string speed = DEV_PART_MANAGER::get_marketing_speed_of(part);
        // For speed grades starting with 2 or 3 only a stored 0 changes, to 1. Other grades, and a
        // part without a known speed, keep the value, so nothing is written for them.
        if (!speed.empty() && (speed[0] == '2' || speed[0] == '3')) w = v == 0 ? 1 : v;
    }
    // An unchanged divisor causes neither a write nor a message.
    if (w != v) {
        const std::vector<uint8_t> bytes = le_bytes(w);
        // Read under number 66 but written under number 45: the read uses the PCF option
        // enumeration and the write the types of the generator's description. The two numberings
        // must not be mixed.
        modify_fbgen_option_frame(frame, 45, bytes.data(), 4, &n_bits, nullptr);
        std::unique_ptr<MSG_W> msg(
            pgmio_msg_ed_clk_div_updated(static_cast<int>(v == 0 ? 1 : 2 * v), static_cast<int>(2 * w)));
        if (msg) msg->post();
    }
}
