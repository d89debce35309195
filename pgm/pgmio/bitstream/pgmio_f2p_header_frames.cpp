// Leading frames of the byte- and word-frame families: the CFF frames that
// carry the image's I/O configuration data, each word repeated, and the CBI
// header frame with its option block three times over.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_layout_internal.h"
#include "pgmio_msg.h"

namespace {

// Builds the leading frames of a bitstream along two independent paths. The CFF path spreads the
// image's CFF bits over one bit string per data line, slices the strings into frames, adds a CRC
// to each and appends them to the element's vector list 0. The CBI path fills a buffer supplied by
// the caller from the device's option list, then copies the finished option block twice more. Both
// rely on builder members being set beforehand and change none of them.
const char* const SOURCE_F2P_HEADER_FRAMES = "pgm/pgmio/pgmio_f2p";

// A missing or empty default reads as 0. The whole byte comes back even if fewer than 8 default
// bits exist, so callers mask it or write it with the option's size.
uint32_t first_default_byte(const PGMIO_PCF_OPTIONS& option)
{
    return option.m_default_data != nullptr && option.m_n_default_data_bits > 0 ? option.m_default_data[0] : 0u;
}

}  // namespace

// Appends to list 0 without clearing it, so a second call would add a second set of frames. The
// die type is read from the element's own device, the family and frame geometry from the builder.
void PGMIO_F2P::make_cff_frame(PGM_CHAIN_ELEMENT* element) const
{
    msg_local_vdebug(PGMIO_MODULE, 2, "creating CFF frame\n");
    PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, element != nullptr, "element != NULL");
    PGMIO_BV_LIST* list = element->get_bv_list(0);
    PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, list != nullptr, "bit_vector_list != NULL");
    const PGMIO_BITFIELD* image = element->get_bitfield();
    PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, image != nullptr, "bitfield != NULL");
    PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, m_device != nullptr, "m_device != NULL");

    const uint32_t W = m_cb_data_width;
    const uint32_t P = m_parallel_frame_size;
    // Words are moved with memcpy later, so W has to be whole bytes; the maximum and the line loop
    // both read the first W counts.
    PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, W % 8 == 0 && W != 0 && m_pluven_cff_bits.size() >= W,
                "m_cb_data_width % 8 == 0");
    PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, P != 0, "m_parallel_frame_size != 0");
    const int family = static_cast<int>(m_device->get_user_family_type());
    const uint32_t pad = pgmio_bs_is_word_frame(family) ? m_frame_start_pad_words : 0;

    // 1. Field length.
    uint64_t D = *std::max_element(m_pluven_cff_bits.begin(), m_pluven_cff_bits.begin() + W);
    const int die = static_cast<int>(element->get_device()->get_die_type());
    // These 38 bits lengthen the common field, not a line's count, so right alignment turns them
    // into leading zeros. They must be in D before the remainder test.
    if (die == 180 || die == 195 || die == 213) D += 38;
    // Lengthens the field when its last part would leave fewer than four free bits. With P = 100,
    // pad = 0 and D = 398 only 2 are free, so D becomes 402 and, without EDCRC bits, the frame
    // count rises from 4 to 5.
    if (int64_t(P) - int64_t(D % P) + pad < 4) {
        msg_local_vdebug(PGMIO_MODULE, 2, "adding extra frame in CFF\n");
        D += 4;
    }
    // 2. Frame count.
    const uint64_t filled = uint64_t(P) + pad + (m_n_edcrc_bits != 0 ? 1 : 0);
    const uint64_t N = (D + filled - 1) / filled;
    PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, D <= N * filled, "max_dras_length <= (n_frames * filled_bits)");

    // 3. Line strings, the highest line first; each line's bits right-aligned
    // in a field of D bits.
    const uint64_t K = uint64_t(m_n_edcrc_words) + P + pad;
    // The frames read K * N bits of each line, which can pass D; with D = 402, K = 100 and N = 5
    // the last 98 bits read as zero.
    const uint64_t line_bits = std::max<uint64_t>(K * (W / 8) * N, std::max<uint64_t>(D, K * N));
    std::vector<std::vector<uint8_t>> lines(W, std::vector<uint8_t>((line_bits + 7) / 8, 0));
    const uint8_t* cff = image->get_cff_base_address();
    const uint64_t cff_bits = cff != nullptr ? image->get_cff_bit_size() : 0;
    uint64_t consumed = 0;
    for (uint32_t l = W; l-- > 0;) {
        const uint64_t count = m_pluven_cff_bits[l];
        for (uint64_t i = 0; i < count; ++i, ++consumed) {
            // An image with less CFF data than the lines carry reads zeros
            // (the missing bits were read beyond the image's CFF buffer).
            const unsigned bit = consumed < cff_bits ? pgmio_bs_get_bit(cff, consumed) : 0u;
            // D is no smaller than any count, so the position cannot go below zero. With D = 402
            // and count = 390 the line fills bits 12 to 401.
            pgmio_bs_put_bit(lines[l].data(), D - count + i, bit);
        }
    }

    // 4. Repetition factor.
    uint32_t R = 4;
    // The first option 108 decides, because the loop is left after the switch; without one R stays
    // 4.
    for (const PGMIO_PCF_OPTIONS* option : device_option_list()) {
        if (option == nullptr || option->m_option != 108) continue;
        const uint32_t size = std::min<uint32_t>(option->m_size, 8);
        // The size is capped at 8 because a single byte is read. Size 2 and byte 0x0E leave the
        // value 2, hence R = 4.
        const uint32_t value = first_default_byte(*option) & ((1u << size) - 1u);
        switch (value) {
            case 0:
            case 1:
                R = 2;
                break;
            case 2:
                R = 4;
                break;
            case 3:
                R = 1;
                break;
            default:
                pgmio_internal_error("Illegal IOCSR repetition factor", SOURCE_F2P_HEADER_FRAMES, __LINE__);
        }
        break;
    }

    // 5. Frames.
    const uint32_t word_bytes = W / 8;
    const uint64_t one_bits = uint64_t(pad) * W + m_frame_padding_bits + m_frame_bits;
    PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, one_bits % W == 0, "frame of whole control-block words");
    const uint64_t one_words = one_bits / W;
    // Word 0 is reserved for the start word, so the data words occupy words 1 to K.
    PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, 1 + K <= one_words, "CFF data words inside the frame");
    for (uint64_t v = 0; v < N; ++v) {
        // Each frame is first built without repetition, because the CRC is taken over this single
        // copy; the repeated frame is filled from it afterwards.
        PGMIO_BIT_VECTOR one(static_cast<uint32_t>(one_bits), false, PGMIO_CFF_FRAME);
        uint8_t* base = one.get_base_address();
        PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, base != nullptr, "frame_base_address != NULL");
        const bool start_word = v == N - 1 && W == 32;
        if (start_word) pgmio_bs_put_value(base, 0, 32, get_frame_start_word(0xFFFFFFFFu, false));
        // Turns line strings into words: bit l of a word comes from line l. With K = 100, v = 2
        // and k = 3, bit 203 of each line forms word 4 of the frame.
        for (uint64_t k = 0; k < K; ++k)
            for (uint32_t l = 0; l < W; ++l)
                pgmio_bs_put_bit(base + (1 + k) * word_bytes, l, pgmio_bs_get_bit(lines[l].data(), v * K + k));
        if (m_n_random_frame_filler_bits != 0)
            PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, W == 32, "m_cb_data_width == CONTROL_BLOCK_DATA_WIDTH_32");
        uint64_t crc = 0;
        // At width 32 the CRC starts at bit 0 and so covers the start word, which must already be
        // in place; at other widths it skips the serial start bits.
        if (W == 32)
            crc = calculate_crc(
                base, 0,
                m_n_serial_start_bits + m_n_phantom_bits + pad * W + m_n_random_frame_filler_bits + m_frame_bits,
                PGMIO_CRC_FRAME);
        else
            crc =
                calculate_crc(base, m_n_serial_start_bits, pad * W + m_n_phantom_bits + m_frame_bits, PGMIO_CRC_FRAME);
        // Leaves the low 16 bits zero for the filler: CRC 0xABCD becomes 0xABCD0000 in the tail.
        if (m_n_random_frame_filler_bits != 0) crc <<= 16;

        auto* frame = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(R * one_bits), false, PGMIO_CFF_FRAME);
        uint8_t* out = frame->get_base_address();
        PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, out != nullptr, "frame_base_address != NULL");
        const auto put_word = [&](uint64_t position, const uint8_t* word) {
            PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, position < R * one_words, "CFF word inside the frame");
            std::memcpy(out + position * word_bytes, word, word_bytes);
        };
        for (uint32_t j = 0; j < R; ++j) {
            if (start_word) put_word(j, base);
            // Copies of a word lie side by side. With R = 4 the start word takes positions 0 to 3
            // and data word k = 0 positions 4 to 7.
            for (uint64_t k = 0; k < K; ++k) put_word((1 + k) * R + j, base + (1 + k) * word_bytes);
        }
        const uint32_t tail_words = (m_n_random_frame_filler_bits + m_n_serial_crc_bits) / W;
        const uint64_t tail_first = (uint64_t(m_n_phantom_bits) + m_n_serial_start_bits + pad * W + m_frame_bits) / W;
        std::vector<uint8_t> word(word_bytes, 0);
        for (uint32_t i = 0; i < tail_words; ++i) {
            std::fill(word.begin(), word.end(), 0);
            // Bits from 64 up are written as zero, since shifting a 64-bit value that far is
            // undefined.
            for (uint32_t b = 0; b < W; ++b)
                pgmio_bs_put_bit(word.data(), b, (uint64_t(i) * W + b) < 64 ? (crc >> (i * W + b)) & 1u : 0u);
            for (uint32_t j = 0; j < R; ++j) put_word(R * (i + tail_first) + j, word.data());
        }
        list->push_back(frame);
    }
}

// The caller's buffer must hold the preamble and three option blocks, E + 3 * B bytes.
void PGMIO_F2P::make_cbi_header_frame(const PGMIO_BITFIELD* image, uint8_t* data, unsigned long length,
                                      bool ignore_id_check_default, bool ignore_condone) const
{
    msg_local_vdebug(PGMIO_MODULE, 2, "creating CBI header frame\n");
    PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, image != nullptr, "bitfield != NULL");
    PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, data != nullptr, "frame_base_address != NULL");
    const bool ignore_condone_setting = cfg_is_on("PGMIO_IGNORE_CONDONE_CHECKS", false);
    const bool always_ignore = ignore_condone || cfg_is_on("PGMIO_ALWAYS_IGNORE_CONDONE_CHECKS", false);
    // The caller's flag serves only as the default of this setting, whereas ignore_condone forces
    // always_ignore by itself.
    const bool ignore_id = cfg_is_on("PGMIO_IGNORE_KRDS_ID_CHECK", ignore_id_check_default);
    const bool on_chip = image->is_on_chip_cmp() && !m_turn_off_nibble_cmp;
    const bool active_serial = m_pgm_mode == 7 || m_pgm_mode == 13;

    uint32_t total_bits = 0;
    uint32_t preamble_bits = 0;
    bool check_disabled = false;
    for (const PGMIO_PCF_OPTIONS* option : device_option_list()) {
        if (option == nullptr || option->m_option < 37 || option->m_option > 46) continue;
        const PGMIO_PCF_OPTIONS& o = *option;
        const auto write = [&](uint32_t value) {
            copy_option_data(data, static_cast<uint32_t>(o.m_addr), o.m_mask, o.m_size, value, m_cb_data_width);
        };
        switch (static_cast<int>(o.m_option)) {
            case 37:
                std::memset(data + o.m_addr, 0xFF, o.m_size / 8);
                preamble_bits = o.m_size;
                break;
            case 38:
                write(on_chip ? 0u : 0xFFu);
                break;
            case 39:
            case 40: {
                uint32_t value = 0xFFFFFFFFu;
                // The first test that holds decides. Past it, the device default is kept unless
                // PGMIO_IGNORE_CONDONE_CHECKS is on; then an on-chip compressed image gets all
                // ones, and other images get them only with PGMIO_USING_CPF_ADVANCED_OPTIONS as
                // well.
                if (m_create_pgm_bitstream || !active_serial || always_ignore)
                    value = 0xFFFFFFFFu;
                else if (!ignore_condone_setting)
                    value = first_default_byte(o);
                else if (on_chip)
                    value = 0xFFFFFFFFu;
                else
                    value = cfg_is_on("PGMIO_USING_CPF_ADVANCED_OPTIONS", false) ? 0xFFFFFFFFu : first_default_byte(o);
                // A default byte is at most 0xFF, so this is true only when a branch above chose
                // all ones. The last option 39 or 40 in the list decides.
                check_disabled = value == 0xFFFFFFFFu && !m_create_pgm_bitstream && active_serial;
                write(value);
                break;
            }
            case 41:
                write(ignore_id ? 0xFFFFFFFFu : first_default_byte(o));
                break;
            case 42:
            case 46:
                PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, o.m_default_data != nullptr, "data != NULL");
                PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, o.m_n_default_data_bits >= o.m_size,
                            "default data of the option's size");
                // Copied bit by bit because the option may be wider than the 32-bit value that
                // write takes.
                for (uint32_t i = 0; i < o.m_size; ++i)
                    pgmio_bs_put_bit(data, uint64_t(o.m_addr) + i, pgmio_bs_get_bit(o.m_default_data, i));
                break;
            case 43:
                write(static_cast<uint32_t>(length));
                break;
            default:  // 44, 45
                write(first_default_byte(o));
                break;
        }
        // The preamble is not repeated and option 45 is not counted, so neither adds to the block
        // size B.
        if (o.m_option != 37 && o.m_option != 45) total_bits += o.m_size;
    }
    PGMIO_CHECK(SOURCE_F2P_HEADER_FRAMES, (total_bits % 8) == 0, "(n_total_option_bits % 8) == 0");
    const uint32_t B = total_bits / 8;
    const uint32_t E = preamble_bits / 8;
    // Copies the block behind itself twice. With a 32-bit preamble and 256 option bits, bytes 4 to
    // 35 are repeated at 36 and 68. All options must be written before this.
    std::memmove(data + E + B, data + E, B);
    std::memmove(data + E + 2 * B, data + E, B);
    // A length of 0xFFFFFFFF is still written by option 43 but keeps the message from being
    // posted.
    if (check_disabled && length != 0xFFFFFFFFul) {
        std::unique_ptr<MSG_I> msg(pgmio_msg_condone_error_checks_disabled());
        if (msg) msg->post();
    }
}
