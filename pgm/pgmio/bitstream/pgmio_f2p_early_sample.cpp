// The early-sample device of the PLV1 family: its 1,440-bit frames are sent
// at the end of the frames of a larger device of the family, built by a
// second builder for that device.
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

namespace {

// Rearranges an image of 1,440-bit frames into the wider frames of the larger device, eight
// parallel lines to a byte. The entry method sets up the second builder, which appends to the
// element's list a slot for the option frame, the CFF frames, the data frames and the trailing
// ones. The slot is filled near the end, once the CRAM CRC over the data frames has been stored
// for the element. The frame sizes come from the builder's members, so they describe the larger
// device and not the image.
const char* const SOURCE_F2P_EARLY_SAMPLE = "pgm/pgmio/pgmio_f2p";

const uint32_t PLV1_FRAME_BITS = 1440;
const uint32_t PLV1_LINE_WORDS = 180;
const uint32_t PLV1_CFF_FIELD = 2995;
const uint32_t PLV1_CFF_FRAMES = 12;
const uint32_t PLV1_CFF_BITS[8] = {1980, 1320, 2203, 1320, 1980, 1320, 2071, 1452};

}  // namespace

void PGMIO_F2P::create_plv1es_adjusted_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* messages) const
{
    msg_local_vdebug(PGMIO_MODULE, 2, "Creating bitstream of the early-sample device\n");
    const DIZ_IVOICE* larger = DIZ_IVOICE_INDEX::lookup_device("kr1k25");
    PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE, larger != nullptr, "kr1k25 in the device list");
    PGMIO_F2P builder(larger, "kr1k10f780c5es");
    // Must precede the build, which runs on this builder and not on the current object.
    builder.set_device_id(3);
    builder.create_plv1es_bitstream(element, messages);
}

void PGMIO_F2P::create_plv1es_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* messages) const
{
    msg_local_vdebug(PGMIO_MODULE, 2, "Creating bitstream\n");
    PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE, element != nullptr, "element != NULL");
    PGMIO_BV_LIST* list = element->get_bv_list(0);
    PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE, list != nullptr, "bit_vector_list != NULL");
    PGMIO_BITFIELD* image = element->get_bitfield();
    PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE, image != nullptr && image->get_base_address() != nullptr,
                "data_base_address != NULL");
    PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE, m_device != nullptr, "m_device != NULL");
    // Remembers where the option frame goes; the list may already hold vectors, so the index need
    // not be 0.
    const size_t option_index = list->size();
    uint32_t cram_crc = 0xFFFFFFFFu;
    bool auto_detect = false;
    const int family = static_cast<int>(m_device->get_user_family_type());
    const uint32_t F = m_frame_bits;
    const uint32_t P = m_parallel_frame_size;

    if (family == 71) {
        // The option bit is inverted: bit 9 clear means that the CRC is calculated.
        auto_detect = ((image->get_option_reg() >> 9) & 1u) == 0;
        // Placed ahead of the CFF frames to fix its position; its contents are written after the
        // data loop.
        list->push_back(new PGMIO_BIT_VECTOR(m_header_bits + m_frame_padding_bits + F, false, PGMIO_GENERAL_BV_FRAME));
        make_plv1es_cff_frame(element);
    }

    const uint8_t* data_base = image->get_base_address();
    const uint64_t N = image->get_bit_size() / PLV1_FRAME_BITS;
    PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE, P >= PLV1_LINE_WORDS && m_parallel_padding_bits.size() >= 8,
                "m_parallel_frame_size >= 180");
    // The unused front part of a line. With P = 250 it is 70, and the 180 image bits occupy the
    // end of the line.
    const uint32_t O = P - PLV1_LINE_WORDS;
    for (uint64_t f = 0; f < N; ++f) {
        auto frame = std::make_unique<PGMIO_BIT_VECTOR>(m_frame_padding_bits + F, false, PGMIO_GENERAL_BV_FRAME);
        uint8_t* data = frame->get_base_address();
        if (family == 71) {
            PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE, P - O <= PLV1_FRAME_BITS,
                        "(m_parallel_frame_size - parallel_padding_bits) <= plv1_frame_bits");
            for (uint32_t l = 0; l < 8; ++l) {
                const uint32_t ph = m_parallel_padding_bits[l];
                if (ph + O >= P) continue;
                uint64_t A = 0;
                for (uint32_t m = l + 1; m < 8; ++m)
                    A += PLV1_LINE_WORDS - std::min(PLV1_LINE_WORDS, m_parallel_padding_bits[m]);
                for (uint32_t k = 0; k < P - ph - O; ++k) {
                    // The image holds N bits for each position in a frame and is read from its
                    // end. With N = 100, position 0 of frame 0 is bit 143999, the same position of
                    // frame 1 is bit 143998, and position 1 of frame 0 is bit 143899. Without
                    // padding A + k ends at 1439, so the modulo does not wrap.
                    const uint64_t bit = (PLV1_FRAME_BITS - ((A + k) % PLV1_FRAME_BITS)) * N - f - 1;
                    // Byte 0 stays clear ahead of the data, hence the 1. The last bit of a line
                    // lands in byte P whatever its padding.
                    const uint64_t byte = uint64_t(ph) + O + 1 + k;
                    PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE, byte < frame->get_byte_size(), "data byte inside the frame");
                    pgmio_bs_put_bit(data, byte * 8 + l, pgmio_bs_get_bit(data_base, bit));
                }
            }
        }
        PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE, uint64_t(F) + 24 <= frame->get_bit_size(), "frame CRC inside the frame");
        // The CRC skips the leading byte and covers F bits, so the data must be complete; it is
        // written directly behind them.
        pgmio_bs_put_value(data, uint64_t(F) + 8, 16, calculate_crc(data, 8, F, PGMIO_CRC_FRAME));
        // Frames are numbered downwards, from N - 1 for the first to 0 for the last, and the
        // running CRC depends on this order.
        if (auto_detect) calculate_plv_cram_crc(data, 8, static_cast<uint16_t>(N - f - 1), F, &cram_crc);
        // Signed, so that a frame padding smaller than the CRC and start bits gives a negative
        // count and no fill. Padding 32 with 16 CRC and 8 start bits leaves 8 ones from bit F +
        // 24.
        const int64_t ones = int64_t(m_frame_padding_bits) - m_n_serial_crc_bits - m_n_serial_start_bits;
        if (ones > 0) {
            pgmio_bs_set_ones(data, uint64_t(F) + m_n_serial_crc_bits + m_n_serial_start_bits,
                              static_cast<uint64_t>(ones));
            frame->set_padding(static_cast<uint32_t>(ones));
        }
        list->push_back(frame.release());
    }

    cram_crc = pgmio_bs_store_cram_crc(element, cram_crc, auto_detect);
    PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE, option_index < list->size(), "option frame in the list");
    make_option_frame((*list)[option_index], element, 0xFFFFFFFFu, false, false, false, true);
    if (auto_detect) pgmio_bs_cram_crc_line(messages, cram_crc);
    const uint32_t postamble = m_num_device_postamble_bits;
    // Holds back up to 16 postamble bits so that the configured pad bytes go in front of them: a
    // postamble of 40 becomes 24 ones, the pad bytes, then 16 ones. A postamble of 10 is written
    // whole after the pad bytes.
    const uint32_t R = postamble > 16 ? postamble - 16 : 0;
    if (R > 0) pgmio_bs_append_ones(list, R);
    const int pad_bytes = cfg_get_int_value("PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES", 0);
    if (pad_bytes > 0) pgmio_bs_append_ones(list, 8 * uint64_t(pad_bytes));
    if (postamble > R) pgmio_bs_append_ones(list, postamble - R);
}

void PGMIO_F2P::make_plv1es_cff_frame(PGM_CHAIN_ELEMENT* element) const
{
    PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE, element != nullptr, "element != NULL");
    PGMIO_BV_LIST* list = element->get_bv_list(0);
    PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE, list != nullptr, "bit_vector_list != NULL");
    const PGMIO_BITFIELD* image = element->get_bitfield();
    PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE, image != nullptr, "bitfield != NULL");
    const uint32_t P = m_parallel_frame_size;
    const uint64_t line_bits = uint64_t(PLV1_CFF_FRAMES) * P;
    PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE, line_bits >= PLV1_CFF_FIELD, "CFF field inside the CFF frames");

    const uint8_t* cff = image->get_cff_base_address();
    const uint64_t cff_bits = cff != nullptr ? image->get_cff_bit_size() : 0;
    std::vector<std::vector<uint8_t>> lines(8, std::vector<uint8_t>((line_bits + 7) / 8, 0));
    uint64_t consumed = 0;
    for (uint32_t l = 8; l-- > 0;) {
        const uint32_t count = PLV1_CFF_BITS[l];
        for (uint32_t i = 0; i < count; ++i, ++consumed) {
            // Missing CFF data reads as zeros (it was read beyond the buffer).
            const unsigned bit = consumed < cff_bits ? pgmio_bs_get_bit(cff, consumed) : 0u;
            pgmio_bs_put_bit(lines[l].data(), PLV1_CFF_FIELD - count + i, bit);
        }
    }

    const uint32_t one_bits = m_frame_padding_bits + m_frame_bits;
    PGMIO_CHECK(SOURCE_F2P_EARLY_SAMPLE,
                uint64_t(P) + 1 <= one_bits / 8 && uint64_t(4) * P + 12 <= uint64_t(4) * one_bits / 8,
                "CFF data inside the frame");
    for (uint32_t b = 0; b < PLV1_CFF_FRAMES; ++b) {
        PGMIO_BIT_VECTOR one(one_bits, false, PGMIO_GENERAL_BV_FRAME);
        uint8_t* d = one.get_base_address();
        for (uint32_t i = 0; i < P; ++i)
            for (uint32_t l = 0; l < 8; ++l)
                pgmio_bs_put_bit(d, uint64_t(1 + i) * 8 + l, pgmio_bs_get_bit(lines[l].data(), uint64_t(b) * P + i));
        // Computed on the single-width frame, before the bytes are repeated; a CRC over the
        // widened frame would differ.
        const uint32_t crc = calculate_crc(d, 8, m_frame_bits, PGMIO_CRC_FRAME);
        auto* frame = new PGMIO_BIT_VECTOR(4 * one_bits, false, PGMIO_GENERAL_BV_FRAME);
        uint8_t* out = frame->get_base_address();
        // Each byte is sent four times, and so are the two CRC bytes, low byte first. With P = 250
        // the data fills bytes 4 to 1003, the CRC bytes 1004 to 1011.
        for (uint32_t i = 0; i < P; ++i)
            for (uint32_t j = 0; j < 4; ++j) out[4 * (1 + i) + j] = d[1 + i];
        for (uint32_t j = 0; j < 4; ++j) {
            out[4 * P + 4 + j] = static_cast<uint8_t>(crc & 0xFF);
            out[4 * P + 8 + j] = static_cast<uint8_t>((crc >> 8) & 0xFF);
        }
        list->push_back(frame);
    }
}
