// The fast passive parallel layout: the serial frame shapes of the byte-frame
// families with a few differences, and for family 5 a byte-interleaved
// layout in which each data line carries its own bit-serial frame.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_layout_internal.h"
#include "pgmio_msg.h"

namespace {

// Builds the list of bit vectors that configures a device over eight parallel data lines.
// create_fpp_bitstream hands word-frame families and ES streams to other builders, and otherwise
// appends leading frames, core frames made from the image columns, and closing ones to list 0 of
// the element. For family 5 each frame is assembled as eight separate lines, which
// convert_into_fpp_frame interleaves into bytes; the other families fill one vector per frame
// directly. Their option frame is added empty and filled after the core frames, because the CRC
// gathered over those frames has to be stored first.
const char* const SOURCE_F2P_FPP = "pgm/pgmio/pgmio_f2p";

}  // namespace

// Reads only the front vector of each deque, so lines must point to an array of eight. The input
// vectors stay with the caller, who also owns the returned frame and has to set its type. The
// frame's own padding is left at 0; pad_sum returns the total of the lines for callers that want
// to record it.
PGMIO_BIT_VECTOR* PGMIO_F2P::convert_into_fpp_frame(std::deque<PGMIO_BIT_VECTOR*>* lines, uint32_t& pad_sum) const
{
    PGMIO_CHECK(SOURCE_F2P_FPP, lines != nullptr, "bit_vector_list != NULL");
    pad_sum = 0;
    uint64_t total = 0;
    const PGMIO_BIT_VECTOR* line[8] = {};
    for (int l = 0; l < 8; ++l) {
        PGMIO_CHECK(SOURCE_F2P_FPP, !lines[l].empty() && lines[l].front() != nullptr, "bit_vector != NULL");
        line[l] = lines[l].front();
        // Every line must be as long as line 0 (a shorter one was read
        // beyond its end).
        PGMIO_CHECK(SOURCE_F2P_FPP, line[l]->get_bit_size() == line[0]->get_bit_size(), "line vectors of equal size");
        total += line[l]->get_bit_size();
        pad_sum += line[l]->get_padding();
    }
    auto* frame = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(total), false, PGMIO_GENERAL_BV_FRAME);
    uint8_t* out = frame->get_base_address();
    const uint32_t n = line[0]->get_bit_size();
    for (uint32_t j = 0; j < n; ++j) {
        uint8_t byte = 0;
        for (int l = 0; l < 8; ++l) byte |= static_cast<uint8_t>(pgmio_bs_get_bit(line[l]->get_base_address(), j) << l);
        out[j] = byte;
    }
    frame->set_padding(0);
    return frame;
}

// These are the families that create_fpp_bitstream has a branch for. A family added here without a
// branch there would end in its "Unsupported family" error.
bool pgmio_f2p_has_fpp_layout(int user_family)
{
    return pgmio_bs_is_word_frame(user_family) ||
           pgmio_bs_in_list(user_family, {5, 6, 59, 60, 7, 14, 16, 18, 54, 57, 64, 65, 66, 11, 71});
}

bool PGMIO_F2P::create_fpp_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* messages) const
{
    PGMIO_CHECK(SOURCE_F2P_FPP, m_device != nullptr, "m_device != NULL");
    const int family = static_cast<int>(m_device->get_user_family_type());
    if (pgmio_bs_is_word_frame(family)) return create_serial_bitstream(element, messages);
    if (m_es_bitstream) {
        create_plv1es_adjusted_bitstream(element, messages);
        return true;
    }
    msg_local_vdebug(PGMIO_MODULE, 2, "Creating FPP bitstream\n");
    PGMIO_CHECK(SOURCE_F2P_FPP, element != nullptr, "element != NULL");
    PGMIO_BV_LIST* list = element->get_bv_list(0);
    PGMIO_CHECK(SOURCE_F2P_FPP, list != nullptr, "bit_vector_list != NULL");
    const PGMIO_PCF_FILE_INFO* record = pgmio_bs_first_record(m_device, SOURCE_F2P_FPP);
    PGMIO_BITFIELD* image = element->get_bitfield();
    PGMIO_CHECK(SOURCE_F2P_FPP, image != nullptr, "bitfield != NULL");

    // 2. Settings and option register.
    const bool use_dclk = cfg_is_on("use_dclk", false);
    const bool use_clkusr = cfg_is_on("use_clkusr_during_programming", false);
    uint32_t reg = image->get_option_reg();
    const int die = static_cast<int>(m_device->get_die_type());
    // Clearing bit 8 touches only the local copy, but it steers the code below: crc_flags(8) then
    // sees a zero and switches auto_detect on. The same flag adds 64 ones near the end of the
    // stream.
    const bool dclk_pad = use_dclk && (die == 18 || die == 19) && (reg & 1u);
    if (dclk_pad) reg &= ~(1u << 8);
    const uint32_t user_code = image->get_jtag_user_code();

    const uint32_t P = m_parallel_frame_size;
    const uint32_t F = m_frame_bits;
    // Remembers where the option frame will be pushed. The position stays valid to the end, since
    // later frames are added, reordered or removed behind it.
    const size_t option_index = list->size();
    bool auto_detect = false;
    bool crc_conflict = false;
    // The register bit is inverted: zero means detection is on. The result must agree with the
    // user-mode setting of the element, or crc_conflict stops the build. Family 64 ignores the bit
    // and skips that comparison.
    const auto crc_flags = [&](uint32_t bit) {
        auto_detect = ((reg >> bit) & 1u) == 0;
        if (family == 64) {
            auto_detect = true;
            return;
        }
        crc_conflict = auto_detect != pgmio_bs_user_mode_crc_detection(element);
    };
    // Pushes an all-zero option frame that only reserves its place at option_index;
    // make_option_frame fills it in step 7.
    const auto option_and_cff = [&] {
        list->push_back(new PGMIO_BIT_VECTOR(m_header_bits + m_frame_padding_bits + F, false, PGMIO_OPTION_FRAME));
        make_cff_frame(element);
    };

    // 3./4. Leading frames.
    if (family == 5) {
        PGMIO_CHECK(SOURCE_F2P_FPP, P != 0, "m_parallel_frame_size != 0");
        // Bit 0 is forced on here when the user clock is not enabled in the settings, so this has
        // to run before reg is written into the header fields.
        if ((reg & 1u) == 0 && m_create_pgm_bitstream && !use_clkusr) {
            std::unique_ptr<MSG_W> msg(pgmio_msg_cant_use_clkusr_in_pgmr());
            if (msg) msg->post();
            reg |= 1u;
        }
        PGMIO_BV_LIST fields;
        const auto field = [&](uint32_t n_bits, uint32_t value) {
            if (n_bits != 0) fields.push_back(new PGMIO_BIT_VECTOR(n_bits, value, PGMIO_GENERAL_BV_FRAME));
        };
        const auto ones = [&](uint32_t n_bits) {
            if (n_bits != 0) fields.push_back(new PGMIO_BIT_VECTOR(n_bits, true, PGMIO_GENERAL_BV_FRAME));
        };
        ones(m_header_bits);
        field(m_option_preamble_bits, m_option_preamble);
        field(m_option_reg_bits, reg);
        field(m_option_field_a_bits, m_device_id);
        field(m_option_field_b_bits, image->get_pof_id());
        field(m_jtag_user_code_bits, user_code);
        ones(m_parallel_option_data_bits);
        // bit_stitch builds a new vector out of the fields, so the pieces are deleted right after
        // it. Zero-width fields were never pushed.
        std::unique_ptr<PGMIO_BIT_VECTOR> header(PGMIO_BIT_VECTOR::bit_stitch(fields));
        for (PGMIO_BIT_VECTOR* v : fields) delete v;
        PGMIO_CHECK(SOURCE_F2P_FPP, header->get_bit_size() == P + m_frame_parallel_end_padding_bits,
                    "bit_vector->get_bit_size() == m_parallel_frame_size + m_frame_parallel_end_padding_bits");
        std::deque<PGMIO_BIT_VECTOR*> lines[8];
        lines[0].push_back(header.release());
        for (int l = 1; l < 8; ++l)
            lines[l].push_back(new PGMIO_BIT_VECTOR(lines[0].front()->get_bit_size(), true, PGMIO_GENERAL_BV_FRAME));
        uint32_t pad_sum = 0;
        PGMIO_BIT_VECTOR* frame = convert_into_fpp_frame(lines, pad_sum);
        for (auto& l : lines) delete l.front();
        frame->set_type(PGMIO_OPTION_FRAME);
        list->push_back(frame);
    } else if (pgmio_bs_in_list(family, {6, 59, 60})) {
        option_and_cff();
    } else if (pgmio_bs_in_list(family, {7, 14, 16, 18, 54, 57, 64, 65, 66})) {
        crc_flags(8);
        option_and_cff();
    } else if (pgmio_bs_in_list(family, {11, 71})) {
        crc_flags(9);
        option_and_cff();
    } else {
        pgmio_internal_error("Unsupported family", SOURCE_F2P_FPP, __LINE__);
    }
    // Leaves before any core frame is built, passing the position from which this call began
    // adding to the list.
    if (crc_conflict) return pgmio_bs_refuse_crc_conflict(element, list, option_index);

    // 5. Checks.
    const uint8_t* data_base = image->get_base_address();
    PGMIO_CHECK(SOURCE_F2P_FPP, data_base != nullptr, "data_base_address != NULL");
    const uint64_t total_bits = image->get_bit_size();
    PGMIO_CHECK(SOURCE_F2P_FPP, F != 0 && total_bits % F == 0, "total_data_size % m_frame_bits == 0");
    // C is the number of image columns and therefore of core frames; F is the number of rows. The
    // image holds C bits per row, so the bit at row r and column c is r * C + c.
    const uint64_t C = total_bits / F;
    PGMIO_CHECK(SOURCE_F2P_FPP, m_parallel_padding_bits.size() >= 8, "m_parallel_padding_bits per data line");
    PGMIO_CHECK(SOURCE_F2P_FPP, F >= m_n_edcrc_bits, "m_frame_bits >= m_n_edcrc_bits");

    const uint32_t S = m_n_serial_start_bits;
    const uint32_t phantom = m_n_phantom_bits;
    const uint32_t edcrc = m_n_edcrc_bits;
    const uint32_t crc_bits = m_n_serial_crc_bits;
    uint32_t cram_crc = 0xFFFFFFFFu;
    // A device without a redundancy record has no redundancy frames.
    const PGMIO_K4_CRAM_MAP* k4_map =
        record->get_redundancy_info() != nullptr ? record->get_redundancy_info()->get_cram_addr_map() : nullptr;

    // 6. Core frames.
    for (uint64_t f = 0; f < C; ++f) {
        if (family == 5) {
            // M rounds the line up to whole bytes while leaving at least 9 bits beyond P. With P =
            // 100, (P + 1) % 8 is 5, M is 12 and the line has 112 bits; with P = 103, M is 9 and
            // the length is again 112.
            const uint32_t M = (P + 1) % 8 == 0 ? 9 : 17 - ((P + 1) % 8);
            std::deque<PGMIO_BIT_VECTOR*> lines[8];
            for (uint32_t l = 0; l < 8; ++l) {
                const uint32_t ph = m_parallel_padding_bits[l];
                PGMIO_CHECK(SOURCE_F2P_FPP, ph <= P, "m_parallel_padding_bits[l] <= m_parallel_frame_size");
                const uint32_t n = P - ph;
                uint64_t A = 0;
                for (uint32_t m = l + 1; m < 8; ++m) A += P - std::min(P, m_parallel_padding_bits[m]);
                auto* line = new PGMIO_BIT_VECTOR(P + M, false, PGMIO_CORE_FRAME);
                lines[l].push_back(line);
                uint8_t* d = line->get_base_address();
                pgmio_bs_set_ones(d, 0, ph);
                for (uint32_t i = 0; i < n; ++i) {
                    const uint64_t row = F - 1 - ((A + i) % F);
                    // Frame f takes column C - 1 - f, so the last column is sent first. The bit at
                    // position ph stays zero from the constructor and separates the leading ones
                    // from the data.
                    pgmio_bs_put_bit(d, uint64_t(ph) + 1 + i, pgmio_bs_get_bit(data_base, row * C + (C - 1 - f)));
                }
                const uint32_t crc = calculate_crc(d, ph + m_n_parallel_start_bits, n, PGMIO_CRC_FRAME);
                const uint64_t crc_at = uint64_t(m_n_parallel_start_bits) + ph + n;
                pgmio_bs_put_value(d, crc_at, m_parallel_crc_bits, crc);
                const uint64_t rest = crc_at + m_parallel_crc_bits;
                PGMIO_CHECK(SOURCE_F2P_FPP, rest <= P + M, "line frame CRC inside the line");
                pgmio_bs_set_ones(d, rest, P + M - rest);
                line->set_padding(M - phantom - m_parallel_crc_bits - m_n_parallel_start_bits);
            }
            uint32_t pad_sum = 0;
            PGMIO_BIT_VECTOR* frame = convert_into_fpp_frame(lines, pad_sum);
            for (auto& l : lines) delete l.front();
            frame->set_type(PGMIO_CORE_FRAME);
            // convert_into_fpp_frame has set the padding to 0, so the sum over the eight lines is
            // put in afterwards.
            frame->set_padding(pad_sum);
            list->push_back(frame);
            continue;
        }

        auto frame = std::make_unique<PGMIO_BIT_VECTOR>(m_frame_padding_bits + F, false, PGMIO_CORE_FRAME);
        uint8_t* data = frame->get_base_address();
        pgmio_bs_place_byte_frame(data, data_base, C, f, P, m_parallel_padding_bits, F - edcrc);
        const std::vector<PGMIO_K4_II_STAGE*>* entries =
            k4_map != nullptr ? engage_k4_red(k4_map, static_cast<uint32_t>(f)) : nullptr;
        if (entries != nullptr) {
            // A redundancy frame holds the payload of two frames but only one start field, one
            // EDCRC and one CRC, hence the single subtraction of each from the doubled size.
            const int64_t size = 2 * int64_t(F) + 2 * int64_t(m_frame_padding_bits) - crc_bits - edcrc - S;
            PGMIO_CHECK(SOURCE_F2P_FPP, size > 8, "redundancy frame size");
            auto red = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(size), false, PGMIO_CORE_FRAME);
            uint8_t* red_data = red->get_base_address();
            red_data[0] = 0xFF;
            create_k4_red_frame(image, entries, frame.get(), red_data + 1);
            // The move frees the ordinary frame, which create_k4_red_frame has just used as input.
            // data pointed into it and must be redirected before the CRC steps.
            frame = std::move(red);
            data = red_data;
            const uint32_t area = 2 * (F + phantom - edcrc);
            if (edcrc != 0)
                pgmio_bs_put_value(data, uint64_t(area) + S, edcrc,
                                   calculate_edcrc(image, frame.get(), static_cast<uint32_t>(f), S, area));
            // n is area plus the EDCRC bits, so the frame CRC covers the EDCRC and has to be
            // computed after it. With F = 1000, phantom = 2 and edcrc = 16, area is 1972 and n is
            // 1988.
            const uint32_t n = 2 * (F + phantom) - edcrc;
            pgmio_bs_put_value(data, uint64_t(S) + n, crc_bits, calculate_crc(data, S, n, PGMIO_CRC_FRAME));
        } else {
            if (edcrc != 0) {
                // This alters data bits of the frame, so it must come before both the EDCRC and
                // the frame CRC are calculated.
                if (family == 66 && f == C - 1) hack_last_morva_frame_edcrc(data, S, phantom + F - edcrc);
                pgmio_bs_put_value(
                    data, uint64_t(S) + F + phantom - edcrc, edcrc,
                    calculate_edcrc(image, frame.get(), static_cast<uint32_t>(f), S, phantom + F - edcrc));
            }
            pgmio_bs_put_value(data, uint64_t(S) + F + phantom, crc_bits,
                               calculate_crc(data, S, phantom + F, PGMIO_CRC_FRAME));
        }
        // The running value passes from frame to frame through cram_crc, together with a column
        // number that counts down to 0: for C = 3 the frames carry 2, 1 and 0. The order of the
        // loop therefore matters.
        if (auto_detect && edcrc == 0)
            calculate_plv_cram_crc(data, m_n_parallel_start_bits, static_cast<uint16_t>(C - f - 1), phantom + F,
                                   &cram_crc);
        // X is what the start field and CRC leave of the padding bits. With F = 1000, 48 padding
        // bits, S = 8, a 16-bit CRC and neither phantom nor EDCRC bits, X is 24 and the ones fill
        // bits 1024 to 1047, the end of the frame.
        const int64_t X = int64_t(m_frame_padding_bits) - S - crc_bits;
        if (X != int64_t(phantom)) {
            const int64_t from = int64_t(F) + S + crc_bits + phantom - edcrc;
            const int64_t count = X - phantom;
            PGMIO_CHECK(SOURCE_F2P_FPP, count > 0 && from + count <= int64_t(frame->get_bit_size()),
                        "padding inside the frame");
            pgmio_bs_set_ones(data, static_cast<uint64_t>(from), static_cast<uint64_t>(count));
            frame->set_padding(static_cast<uint32_t>(count));
        } else {
            frame->set_padding(0);
        }
        list->push_back(frame.release());
    }

    // 7. Frame order, CRC value, option frame and postamble.
    if (pgmio_bs_in_list(family, {7, 54, 65, 66})) {
        // Reversal must precede removal: both locate frames by their column in the device table,
        // and erasing frames shifts the positions behind them.
        reverse_address_counter_frames(list);
        const uint8_t* array = image->get_option_reg_base_address();
        const bool reg_bits = array != nullptr && image->get_option_reg_bit_size() >= 160;
        // The size test makes byte 19 readable, since 160 bits are 20 bytes. Removal needs
        // register bits 154 and 8 set as well as compression.
        if (reg_bits && ((array[19] >> 2) & 1u) && element->compress_bitstream() && (array[1] & 1u))
            remove_memory_frames(list);
    }
    if (family != 5) {
        // The CRC has to be stored before make_option_frame runs on the same element. Without
        // auto_detect, or with EDCRC bits present, cram_crc still holds its all-ones start value
        // here.
        cram_crc = pgmio_bs_store_cram_crc(element, cram_crc, auto_detect);
        PGMIO_CHECK(SOURCE_F2P_FPP, option_index < list->size(), "option frame in the list");
        make_option_frame((*list)[option_index], element, 0xFFFFFFFFu, false, false, false, true);
        if (auto_detect && edcrc == 0) pgmio_bs_cram_crc_line(messages, cram_crc);
    }
    const uint32_t postamble = m_num_device_postamble_bits;
    // Up to 16 postamble bits are held back so that they come after the optional padding. A
    // postamble of 40 gives 24 ones here and 16 at the very end; one of 10 is sent entirely at the
    // end.
    const uint32_t R = postamble > 16 ? postamble - 16 : 0;
    if (R > 0) pgmio_bs_append_ones(list, R);
    if (dclk_pad) pgmio_bs_append_ones(list, 64);
    const int pad_bytes = cfg_get_int_value("PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES", 0);
    if (pad_bytes > 0) pgmio_bs_append_ones(list, 8 * uint64_t(pad_bytes));
    if (R != postamble) pgmio_bs_append_ones(list, postamble - R);
    return true;
}
