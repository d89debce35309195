// Packetized bitstreams of CFI flash pages: every section cut into packets
// of at most 8192 bytes, each with a four-byte header (flags, length).
#include <cstring>
#include <memory>

#include "pgmio_f2p_export.h"
#include "pgmio_support.h"

namespace {

// Turns each bit vector of a list into a packet stream, and back. Both directions build the whole
// replacement list first, copy the section's marks to each new vector, and then hand over to
// replace_all, which frees the old vectors. Packing writes the headers from the marks and the
// payload length. Unpacking skips the headers unread and works out the lengths from the total size
// alone.
const char* const SOURCE_F2P_PACKET = "pgm/pgmio/pgmio_f2p";

constexpr uint32_t PACKET_PAYLOAD_BYTES = 8192;
constexpr uint32_t PACKET_HEADER_BYTES = 4;
constexpr uint32_t PACKET_BYTES = PACKET_PAYLOAD_BYTES + PACKET_HEADER_BYTES;
constexpr uint32_t LNST_BIT_MULTIPLE = 32768;

// Bit 0 is set for every section. In the advanced family the two lower tests are independent, so a
// section with both marks gets 0x0D01. Outside it the compressed-only and encrypted-only marks are
// ignored, and the result is 0x0001 or 0x0101.
uint16_t packet_flags(const PGMIO_BIT_VECTOR& v)
{
    uint16_t flags = 0x0001;
    if (v.is_advanced_family()) {
        flags |= 0x0400;
        if (v.is_compressed_only() || v.is_dev_cfg_compressed_only()) flags |= 0x0100;
        if (v.is_encrypted_only() || v.is_dev_cfg_encrypted_only()) flags |= 0x0800;
    } else if (v.is_encrypted_compressed() || v.is_dev_cfg_encrypted_compressed()) {
        flags |= 0x0100;
    }
    return flags;
}

// The kind, padding and flags of a section go with its other form.
void take_marks(PGMIO_BIT_VECTOR& to, const PGMIO_BIT_VECTOR& from)
{
    to.set_padding(from.get_padding());
    to.set_advanced_family(from.is_advanced_family());
    to.set_encrypted_compressed(from.is_encrypted_compressed());
    to.set_dev_cfg_encrypted_compressed(from.is_dev_cfg_encrypted_compressed());
    to.set_encrypted_only(from.is_encrypted_only());
    to.set_dev_cfg_encrypted_only(from.is_dev_cfg_encrypted_only());
    to.set_compressed_only(from.is_compressed_only());
    to.set_dev_cfg_compressed_only(from.is_dev_cfg_compressed_only());
}

// Stores the low byte first whatever the host's byte order: a length of 8192 (0x2000) becomes 00
// 20.
void put16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Frees the old vectors and swaps in the new ones. The replacement list is left with the freed
// pointers, so a caller must not read it afterwards.
void replace_all(PGMIO_BV_LIST& list, PGMIO_BV_LIST& replacement)
{
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    list.swap(replacement);
}

}  // namespace

void PGMIO_F2P::packetize_bitstream(PGMIO_BV_LIST& list, bool lnst)
{
    PGMIO_BV_LIST packed;
    for (const PGMIO_BIT_VECTOR* v : list) {
        const uint32_t n_bits = v->get_bit_size();
        PGMIO_CHECK(SOURCE_F2P_PACKET, n_bits > 0 && n_bits % 8 == 0, "bv_bit_size > 0 && (bv_bit_size % 8) == 0");
        // 32768 bits are 4096 bytes, half a payload, so a section that passes here has an even
        // length and gets no fill byte.
        if (lnst) PGMIO_CHECK(SOURCE_F2P_PACKET, n_bits % LNST_BIT_MULTIPLE == 0, "(bv_bit_size % 32768) == 0");
        const uint32_t n_bytes = n_bits / 8;
        const uint32_t k = (n_bytes + PACKET_PAYLOAD_BYTES - 1) / PACKET_PAYLOAD_BYTES;
        uint64_t out_bits = uint64_t(n_bits) + 32ull * k;
        // Headers and full payloads are even, so only an odd last payload needs one more byte. For
        // 8195 bytes k is 2, and 65560 + 64 = 65624 bits grow to 65632, which is 8204 bytes.
        if (out_bits % 16 != 0) out_bits += 8;
        PGMIO_CHECK(SOURCE_F2P_PACKET, out_bits <= 0xFFFFFFFFull, "packetized_bit_size <= 0xFFFFFFFF");

        auto p = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(out_bits), v->get_type());
        const uint16_t flags = packet_flags(*v);
        uint8_t* out = p->get_base_address();
        const uint8_t* in = v->get_base_address();
        for (uint32_t i = 0; i < k; ++i) {
            const uint32_t length = i + 1 < k ? PACKET_PAYLOAD_BYTES : n_bytes - i * PACKET_PAYLOAD_BYTES;
            uint8_t* packet = out + uint64_t(i) * PACKET_BYTES;
            put16(packet, flags);
            put16(packet + 2, length);
            std::memcpy(packet + PACKET_HEADER_BYTES, in + uint64_t(i) * PACKET_PAYLOAD_BYTES, length);
            // The fill byte is not counted in the header's length. With 8195 bytes the second
            // packet starts at 8196, has length 3 and takes its fill at byte 8203.
            if (i + 1 == k && length % 2 != 0) packet[PACKET_HEADER_BYTES + length] = 0xFF;
        }
        take_marks(*p, *v);
        packed.push_back(p.release());
    }
    replace_all(list, packed);
}

void PGMIO_F2P::reverse_packetized_bitstream(PGMIO_BV_LIST& list)
{
    PGMIO_BV_LIST plain;
    for (const PGMIO_BIT_VECTOR* v : list) {
        const uint32_t m = v->get_bit_size();
        // Rounds up in 64 bits because the sum could wrap 32 bits for a size near the limit. An
        // empty vector gives k = 0 and comes out empty.
        const uint32_t k = static_cast<uint32_t>((uint64_t(m) + PACKET_BYTES * 8 - 1) / (PACKET_BYTES * 8));
        // Every packet but the last is full and the last carries a payload.
        PGMIO_CHECK(SOURCE_F2P_PACKET, m % 8 == 0 && (k == 0 || m >= (k - 1) * uint64_t(PACKET_BYTES * 8) + 40),
                    "(packetized_bv_bit_size % 8) == 0 && last packet holds data");
        // The check above keeps this subtraction from wrapping and leaves the last packet at least
        // one byte: 40 bits are a header and one payload byte.
        const uint32_t n_bytes = (m - 32 * k) / 8;
        auto p = std::make_unique<PGMIO_BIT_VECTOR>(m - 32 * k, v->get_type());
        const uint8_t* in = v->get_base_address();
        uint8_t* out = p->get_base_address();
        for (uint32_t i = 0; i < k; ++i) {
            const uint32_t length = i + 1 < k ? PACKET_PAYLOAD_BYTES : n_bytes - i * PACKET_PAYLOAD_BYTES;
            std::memcpy(out + uint64_t(i) * PACKET_PAYLOAD_BYTES, in + uint64_t(i) * PACKET_BYTES + PACKET_HEADER_BYTES,
                        length);
        }
        take_marks(*p, *v);
        plain.push_back(p.release());
    }
    replace_all(list, plain);
}
