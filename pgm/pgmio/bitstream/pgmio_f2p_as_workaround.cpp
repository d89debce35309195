// The Active Serial hold-time workaround: devices flagged
// as_cb_hold_time_issue must not load CRAM data across a 32 MiB boundary of
// the flash. Near each boundary the block that writes the last frame is
// repeated together with skip frames that step the device over it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core_settings.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_support.h"
#include "pgmio_hex_reader.h"
#include "prog_common.h"
#include "prog_devices.h"

namespace {

const char* const SOURCE_F2P_AS_WORKAROUND = "pgm/pgmio/pgmio_f2p";

constexpr uint32_t BOUNDARY = 0x2000000u;  // 32 MiB
// Block type 6 only matters when manipulate_bmd5es2 runs with cvp set: from that section on,
// nothing counts toward the address or the size any more.
constexpr uint32_t BLOCK_CB_HEADER2 = 6;   // generator block types
constexpr uint32_t BLOCK_CRAM = 37;
constexpr uint32_t BLOCK_ERAM = 38;

bool is_cram(const PGMIO_BIT_VECTOR* v)
{
    return v->get_fbgen_block_type() == BLOCK_CRAM;
}

bool is_eram(const PGMIO_BIT_VECTOR* v)
{
    return v->get_fbgen_block_type() == BLOCK_ERAM;
}

// A null element, a missing device and missing device info all count as not flagged, so callers
// can scan a chain without testing each pointer first.
bool flagged(const PGM_CHAIN_ELEMENT* element)
{
    const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
    return device != nullptr && device->get_info() != nullptr && device->get_info()->as_cb_hold_time_issue;
}

// Bytes a section takes in the flash: CRAM and ERAM sections of a compressed
// bitstream with their nibble-compressed length.
uint32_t flash_bytes(const PGMIO_BIT_VECTOR* v, bool compressed)
{
    const uint32_t n = v->get_bit_size() / 8;
    if (!compressed || !(is_cram(v) || is_eram(v))) return n;
    uint32_t length = 0;
    // With produce false the compressor only works out the length and returns nullptr, so there is
    // nothing to free. The section must still hold its raw bytes; once manipulate_bmd5es2 has
    // packed it, its bit size already is the flash length.
    PGMIO_F2P::compress_bmd5es2(v->get_base_address(), n, length, false, 0);
    return length;
}

}  // namespace

// The result lies strictly above the address: 0x1FFFFFF gives 0x2000000, but 0x2000000 itself
// gives 0x4000000. A bitstream that starts exactly on a boundary therefore has a full 32 MiB ahead
// of it.
uint64_t pgmio_bmd5es2_next_boundary(uint64_t address)
{
    return address / BOUNDARY * BOUNDARY + BOUNDARY;
}

// Here remaining is the gap between the end of the repeated block and the boundary. Without
// compact the boundary is meant to fall into the payload of the first skip frame, with compact
// into that of the second. manipulate_bmd5es2 checks the result against the real addresses, so a
// change to this arithmetic must be made together with those checks.
void pgmio_bmd5es2_skip_layout(uint32_t remaining, uint32_t& skip_count, bool& compact)
{
    // A gap of 13 to 24 bytes gets four skip words: the 12-byte header ends before the boundary
    // and the 16-byte payload runs to offset 28, which is past it. With 12 bytes or fewer the
    // header could not end before the boundary.
    if (remaining <= 24) {
        PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, remaining > 12, "remaining_data > (3 * 4)");
        compact = false;
        skip_count = 4;
        return;
    }
    // With 100 bytes left, k is 79 / 8 + 1 = 10 and compact is set. Two frames of 12 + 40 bytes
    // follow; the second payload covers offsets 64 to 103, so the boundary at offset 100 lands
    // inside it.
    const uint32_t k = (remaining - 21) / 8 + 1;
    compact = k >= 3;
    skip_count = compact ? k : (remaining - 21) / 4 + 1;
    // create_bmd5es_skip_frame accepts only even counts, because it fills the payload in steps of
    // 8 bytes, which is two skip words.
    if (skip_count % 2 != 0) ++skip_count;
}

// Splits the source into groups of four nibbles, low nibble of each byte first. Each group becomes
// a mask nibble, with one bit per stored nibble, followed by the stored nibbles themselves; zero
// nibbles are normally dropped. The length is computed before anything is written, so a call with
// produce false is a cheap way to measure. With produce true the caller owns the returned array
// and must release it with delete[].
uint8_t* PGMIO_F2P::compress_bmd5es2(const uint8_t* source, uint32_t byte_count, uint32_t& length, bool produce,
                                     uint32_t expected_size)
{
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, source != nullptr && byte_count > 0 && (byte_count % 4) == 0,
                "src_data != NULL && src_byte_count > 0 && (src_byte_count % 4) == 0");
    if (!produce) PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, expected_size == 0, "expected_byte_count == 0");
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, (expected_size % 4) == 0, "(expected_byte_count % 4) == 0");

    const uint64_t source_nibbles = uint64_t(byte_count) * 2;
    uint64_t non_zero = 0;
    for (uint32_t i = 0; i < byte_count; ++i)
        non_zero += ((source[i] & 0x0F) != 0 ? 1 : 0) + ((source[i] & 0xF0) != 0 ? 1 : 0);
    const uint64_t groups = source_nibbles / 4;
    const uint64_t nibble_count = non_zero + groups;
    // Rounds up to whole 32-bit words, eight nibbles each. Four zero bytes have two groups and no
    // non-zero nibble, so two mask nibbles are needed and the result takes 4 bytes, leaving six
    // nibbles to fill.
    uint64_t dest_bytes = (nibble_count + 7) / 8 * 4;
    // Mended: a result whose stored nibbles fill it exactly (no zero nibble
    // to spare) is valid; it used to be refused as an internal error.
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, dest_bytes * 2 >= nibble_count, "(dest_byte_count * 2) > nibble_count");
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, dest_bytes * 2 - nibble_count < 8,
                "((dest_byte_count * 2) - nibble_count) < 8");
    // expected_size can only lengthen the result. A result that is already longer keeps its own
    // length, so a caller that needs an exact size has to compare length afterwards.
    if (expected_size > dest_bytes) dest_bytes = expected_size;
    // Filling is done by storing zero nibbles that could have been dropped, so the source must
    // contain at least as many zeros as there are nibbles to fill.
    const uint64_t zero_nibbles = source_nibbles - non_zero;
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, zero_nibbles >= dest_bytes * 2 - nibble_count,
                "zero_nibble_count >= ((dest_byte_count * 2) - nibble_count)");
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, dest_bytes <= 0xFFFFFFFFull, "dest_byte_count <= 0xFFFFFFFF");
    length = static_cast<uint32_t>(dest_bytes);
    if (!produce) return nullptr;

    // The array has to start zeroed because put merges each nibble in with OR.
    auto* out = new uint8_t[dest_bytes]();
    uint64_t extra = dest_bytes * 2 - nibble_count;  // zero nibbles stored to fill the length
    uint64_t index = 0;
    auto put = [&](uint8_t nibble) {
        out[index / 2] |= static_cast<uint8_t>(index % 2 == 0 ? nibble : nibble << 4);
        ++index;
    };
    for (uint64_t g = 0; g < groups; ++g) {
        uint8_t nibbles[4];
        for (uint32_t k = 0; k < 4; ++k) {
            const uint64_t j = g * 4 + k;
            nibbles[k] = static_cast<uint8_t>(j % 2 == 0 ? source[j / 2] & 0x0F : source[j / 2] >> 4);
        }
        uint8_t header = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            // Spare zeros are stored as early as possible. For four zero bytes with six nibbles to
            // fill, the first group gets mask 0xF and four zeros, the second mask 0x3 and two
            // zeros, which makes exactly eight nibbles.
            if (nibbles[k] != 0) {
                header |= static_cast<uint8_t>(1u << k);
            } else if (extra > 0) {
                header |= static_cast<uint8_t>(1u << k);
                --extra;
            }
        }
        put(header);
        for (uint32_t k = 0; k < 4; ++k)
            if (header & (1u << k)) put(nibbles[k]);
    }
    // Confirms that the writing pass used up exactly the length predicted by the counting pass;
    // the two must change together.
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, index == dest_bytes * 2, "index == (dest_byte_count * 2)");
    return out;
}

// Writes a 12-byte header and, for compressed bitstreams, a payload of 4 bytes per skip word, so
// the destination needs 12 + 4 * skip_count bytes. Uncompressed calls write the header alone and
// leave the payload bytes as the caller prepared them. care says that the boundary falls into this
// payload, and care_count how many payload bytes lie before it.
void PGMIO_F2P::create_bmd5es_skip_frame(uint8_t* destination, uint32_t skip_count, bool first, bool compressed,
                                         bool care, uint32_t care_count)
{
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, destination != nullptr, "dest != NULL");
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, skip_count > 0 && skip_count % 2 == 0,
                "skip_count > 0 && (skip_count % 2) == 0");
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, !care || care_count < (uint64_t(skip_count) * 4),
                "!care || care_count < (skip_count * 4)");
    uint8_t header[12] = {};
    header[0] = first ? 0xF2 : 0x34;
    header[1] = first ? 0x0C : 0xAD;
    header[2] = first ? 1 : 0;
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(skip_count >> (8 * i));
    // The checksum covers the first 10 bytes, 80 bits, and is stored low byte first in the last
    // two. It must be computed after the skip count has been filled in and before the header is
    // compressed.
    const uint16_t crc = PROG_COMMON::calculate_crc16(header, 0, 80, 0xFFFF, 0xA001);
    header[10] = static_cast<uint8_t>(crc);
    header[11] = static_cast<uint8_t>(crc >> 8);
    if (!compressed) {
        std::memcpy(destination, header, sizeof header);
        return;
    }
    uint32_t length = 0;
    // The packed header must keep its 12 bytes, or every later offset would shift. It always fits:
    // the first four bytes hold four non-zero nibbles, the count at most eight and the checksum at
    // most four. With six mask nibbles that makes at most 22 of the 24 available, and
    // expected_size fills the rest.
    std::unique_ptr<uint8_t[]> packed(compress_bmd5es2(header, sizeof header, length, true, sizeof header));
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, length == 12, "dest_data == 12");
    std::memcpy(destination, packed.get(), 12);
    static const uint8_t care_two[8] = {0x0F, 0x00, 0x30, 0x00, 0x0F, 0x00, 0x30, 0x00};
    static const uint8_t care_four[8] = {0x0F, 0x00, 0xF0, 0x00, 0x00, 0x03, 0x30, 0x00};
    static const uint8_t no_care[8] = {0x07, 0x00, 0x07, 0x00, 0x07, 0x00, 0x07, 0x00};
    const uint8_t* pattern = no_care;
    // The pattern depends on where the boundary cuts the payload: a care_count of 36 selects
    // care_four, one of 38 care_two. An odd care_count keeps the default pattern, as does a frame
    // that does not meet the boundary.
    if (care && care_count % 4 == 2) pattern = care_two;
    if (care && care_count % 4 == 0) pattern = care_four;
    for (uint32_t i = 0; i < skip_count / 2; ++i) std::memcpy(destination + 12 + uint64_t(i) * 8, pattern, 8);
}

// Looks for the first ERAM section and cuts the block out of the section right before it. It
// parses raw frame bytes, so it has to run before manipulate_bmd5es2 packs the sections, yet the
// sizes it returns are flash sizes, after compression if that is on. cram_count covers the whole
// list. The caller owns the returned array.
uint8_t* PGMIO_F2P::extract_write_last_frame(PGMIO_BV_LIST* list, uint32_t& block_bytes, uint32_t& cram_count,
                                             uint32_t& tail_bytes, bool compressed)
{
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, list != nullptr, "bv_list != NULL");
    block_bytes = cram_count = tail_bytes = 0;
    std::vector<uint32_t> cram_sizes;
    std::unique_ptr<uint8_t[]> block;
    uint64_t tail = 0;
    bool eram_seen = false;
    for (size_t at = 0; at < list->size(); ++at) {
        const PGMIO_BIT_VECTOR* v = (*list)[at];
        if (compressed && (is_cram(v) || is_eram(v))) {
            const uint32_t n = v->get_bit_size() / 8;
            PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, n > 0 && n % 4 == 0,
                        "src_data != NULL && src_byte_count > 0 && (src_byte_count % 4) == 0");
        }
        const uint32_t size = flash_bytes(v, compressed);
        if (is_cram(v)) {
            ++cram_count;
            // Only sizes ahead of the first ERAM section are kept, since they are needed for the
            // last three CRAM sections in tail_bytes.
            if (!eram_seen) cram_sizes.push_back(size);
        }
        if (is_eram(v) && !eram_seen) {
            eram_seen = true;
            PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, at > 0, "write_last_frame_data != NULL");
            const PGMIO_BIT_VECTOR* last_cram = (*list)[at - 1];
            const uint8_t* data = last_cram->get_base_address();
            const uint64_t data_byte_count = last_cram->get_bit_size() / 8;
            PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, data_byte_count > 12, "data_byte_count > 12");
            // Bytes 8 to 11 are read as one little-endian 32-bit word: bits 0 to 3 go to h, bits 4
            // to 17 to b and bits 18 to 31 to vv.
            const uint32_t u = data[8], o = data[9], t = data[10], s = data[11];
            const uint32_t h = u & 0x0F;
            const uint64_t vv = 64ull * s + (t >> 2);
            const uint64_t b = 4096ull * (t & 3) + 16ull * o + (u >> 4);
            uint64_t w = 0;
            if (h == 0) {
                w = 4 * vv;
            } else {
                // Four lanes are added up, the first of length vv and the others of length b, and
                // a lane counts double when its bit in h is set. With h = 1, vv = 10 and b = 20
                // the sum is 20 + 20 + 20 + 20 = 80 words, so data_count is 320 bytes.
                for (uint32_t i = 0; i < 4; ++i) w += ((h >> i) & 1 ? 2 : 1) * (i == 0 ? vv : b);
            }
            const uint64_t data_count = 4 * w;
            // Skips the 12-byte header, the data and 4 more bytes. The size check that follows
            // also covers the eight bytes read at index, so it has to come before them.
            const uint64_t index = data_count + 16;
            PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, data_byte_count > (12 + data_count + 12),
                        "data_byte_count > (12 + data_count + 12)");
            PGMIO_CHECK(
                SOURCE_F2P_AS_WORKAROUND,
                data[index] == 0xEC && data[index + 1] == 0x64 && data[index + 2] == 0x00 && data[index + 3] == 0x00,
                "data[write_last_frame_index] == 0xEC && data[write_last_frame_index + 1] == 0x64 && "
                "data[write_last_frame_index + 2] == 0x00 && data[write_last_frame_index + 3] == 0x00");
            const uint64_t words = uint64_t(data[index + 4]) | uint64_t(data[index + 5]) << 8 |
                                   uint64_t(data[index + 6]) << 16 | uint64_t(data[index + 7]) << 24;
            // The block states its own payload length in words; 12 more bytes belong to it. A
            // count of 100 gives 412 bytes. The marker expected right behind the block confirms
            // that this length was read correctly.
            const uint64_t length = 4 * words + 12;
            PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, data_byte_count > (index + length + 12),
                        "data_byte_count > (write_last_frame_index + write_last_frame_byte_count + 12)");
            const uint8_t* end = data + index + length;
            PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, end[0] == 0xAE && end[1] == 0xFB && end[2] == 0x00 && end[3] == 0x00,
                        "data[write_last_frame_index + write_last_frame_byte_count] == 0xAE && "
                        "data[write_last_frame_index + write_last_frame_byte_count + 1] == 0xFB && "
                        "data[write_last_frame_index + write_last_frame_byte_count + 2] == 0x00 && "
                        "data[write_last_frame_index + write_last_frame_byte_count + 3] == 0x00");
            if (compressed) {
                block.reset(compress_bmd5es2(data + index, static_cast<uint32_t>(length), block_bytes, true, 0));
            } else {
                block_bytes = static_cast<uint32_t>(length);
                block.reset(new uint8_t[length]);
                std::memcpy(block.get(), data + index, length);
            }
        }
        // The tail runs from the first ERAM section to the end of the list, whatever the block
        // types. The last three CRAM sections before it are added after the loop.
        if (eram_seen) tail += size;
    }
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, block != nullptr, "write_last_frame_data != NULL");
    for (size_t i = cram_sizes.size() > 3 ? cram_sizes.size() - 3 : 0; i < cram_sizes.size(); ++i)
        tail += cram_sizes[i];
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, tail <= 0xFFFFFFFFull, "tail_byte_count <= 0xFFFFFFFF");
    tail_bytes = static_cast<uint32_t>(tail);
    return block.release();
}

// Walks the sections with a running flash address and inserts a repeated block plus skip frames
// wherever the CRAM data would meet a boundary. The list is changed in place: sections are packed
// and new ones are added. On success size holds the flash bytes counted, and start_address may
// have moved if may_move allowed it.
bool PGMIO_F2P::manipulate_bmd5es2(PGM_CHAIN_ELEMENT* element, uint32_t& start_address, bool may_move, uint32_t& size,
                                   bool cvp)
{
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, element != nullptr && flagged(element),
                "element->get_device()->get_info()->as_cb_hold_time_issue");
    PGMIO_BV_LIST* list = element->get_bv_list(0);
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, list != nullptr, "bv_list != NULL");
    const bool compressed = element->compress_bitstream();
    uint32_t n = 0, m = 0, tail = 0;
    std::unique_ptr<uint8_t[]> block(extract_write_last_frame(list, n, m, tail, compressed));
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, block != nullptr && n > 0 && m > 0,
                "write_last_frame_data != NULL && write_last_frame_byte_count > 0 && cram_total_frame > 0");

    // Addresses in 64 bits: a bitstream near the top of the flash must not
    // wrap around.
    uint64_t c = start_address;
    uint64_t d = pgmio_bmd5es2_next_boundary(start_address);
    std::set<const PGMIO_BIT_VECTOR*> packed_sections;  // compressed once, whatever the attempts
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint64_t total = 0;
        uint32_t i = 0;
        bool under_cvp_mark = false;
        bool complete = true;
        for (size_t at = 0; at < list->size(); ++at) {
            PGMIO_BIT_VECTOR* v = (*list)[at];
            if (cvp && v->get_fbgen_block_type() == BLOCK_CB_HEADER2) under_cvp_mark = true;
            // Packing happens even behind the cvp mark, because those sections stay in the list
            // although they no longer count. The set keeps a second attempt from compressing data
            // that is already packed.
            if (compressed && (is_cram(v) || is_eram(v)) && packed_sections.insert(v).second) {
                uint32_t length = 0;
                std::unique_ptr<uint8_t[]> packed(
                    compress_bmd5es2(v->get_base_address(), v->get_bit_size() / 8, length, true, 0));
                v->reset_data(length * 8, packed.get());
            }
            const uint64_t L = v->get_bit_size() / 8;
            if (under_cvp_mark) continue;
            if (!is_cram(v)) {
                if (c + L >= d) {
                    // Data other than CRAM cannot be stepped over, so the only way out is a new
                    // start address. That is possible only while no CRAM section has been placed,
                    // which also means that nothing has been inserted yet and the list can be
                    // walked again from the beginning.
                    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, i == 0, "cram_index == 0");
                    complete = false;
                    break;
                }
                c += L;
                total += L;
                continue;
            }
            // The third CRAM section from the end must fit together with everything after it,
            // because no skip is possible once the ERAM data begins. Earlier sections keep a
            // reserve of three sections plus the block. With sections of equal length, the gap
            // behind the block is therefore more than two sections when a collision is first seen.
            const bool collide = (i == m - 3) ? (c + tail > d) : (c + 3 * L + n >= d);
            if (collide) {
                PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, d > uint64_t(n) + c,
                            "next_boundary_addr > (write_last_frame_byte_count + current_index)");
                const uint64_t room = d - c;
                const uint64_t r = room - n;
                uint32_t skip = 0;
                bool compact = false;
                pgmio_bmd5es2_skip_layout(static_cast<uint32_t>(std::min<uint64_t>(r, 0xFFFFFFFFu)), skip, compact);
                // Safety data: pairs of skip frames for a device that reached
                // the boundary early or late in the CRAM sections.
                std::vector<uint8_t> safety;
                // i sections lie behind this point and m - i ahead. As long as the skip count is
                // larger than both, part of the gap is filled with shorter pairs. With i = 20, m =
                // 60 and skip = 100, larger is 40, v_words is 26 and the pair takes 232 bytes;
                // skip falls to 72, then 44, then 16, where the loop ends.
                while (i < skip && m - i < skip) {
                    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, compact, "compact");
                    const uint32_t larger = std::max(i, m - i);
                    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, 2 * larger >= 3, "effective_skip > 0");
                    uint32_t v_words = 2 * larger / 3;
                    if (v_words % 2 != 0) ++v_words;
                    const uint64_t chunk = 8ull * v_words + 24;
                    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, c + safety.size() + chunk < d,
                                "(current_index + safety_data_count) < next_boundary_addr");
                    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, uint64_t(v_words) + 2 <= skip,
                                "remaining_skip_count >= effective_skip + 2");
                    const size_t at_chunk = safety.size();
                    // The new bytes must be zero, since uncompressed skip frames get only their
                    // header written.
                    safety.resize(at_chunk + chunk, 0);
                    // The two frames of a pair take opposite values of first, so one of each kind
                    // is present whichever half of the CRAM sections is larger.
                    create_bmd5es_skip_frame(safety.data() + at_chunk, v_words, i >= m - i, compressed, false, 0);
                    create_bmd5es_skip_frame(safety.data() + at_chunk + chunk / 2, v_words, i < m - i, compressed,
                                             false, 0);
                    const bool odd = (skip - v_words) % 2 != 0;
                    skip -= v_words + 2 + (odd ? 1 : 0);
                    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, safety.size() < (32u << 20),
                                "safety_data.size() < (32 << 20)");
                }
                const uint64_t q = 4ull * skip;
                // Counts the bytes up to the end of the header of the frame that spans the
                // boundary. The checks below demand that this header ends before the boundary and
                // that the payload behind it ends after, so the boundary only ever cuts skip
                // payload.
                const uint64_t uncollided = (compact ? q + 24 : 12) + safety.size() + n;
                PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, c + uncollided < d,
                            "(current_index + uncollided) < next_boundary_addr");
                PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, c + uncollided + q > d,
                            "(current_index + uncollided + (remaining_skip_count * 4)) > next_boundary_addr");
                PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, c + n + safety.size() + 12 < d,
                            "(current_index + write_last_frame_byte_count + 12) < next_boundary_addr");
                // Distance from the start of the spanning payload to the boundary. For a gap of
                // 100 bytes with skip 10 and no safety data, it is 100 - 12 = 88, and the compact
                // case takes off another 52 for the rest of the first frame and the second header,
                // which leaves 36.
                uint64_t care = room - (n + safety.size()) - 12;
                if (compact) {
                    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, care > q, "care_count > (remaining_skip_count * 4)");
                    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, care - q > 12, "care_count > 12");
                    care -= q + 12;
                }
                // The new section holds the block, the safety data and two skip frames of 12 + q
                // bytes each, in that order.
                const uint64_t bytes = 2 * q + safety.size() + n + 24;
                auto inserted = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(bytes * 8), v->get_type());
                inserted->set_fbgen_block_type(v->get_fbgen_block_type());
                uint8_t* out = inserted->get_base_address();
                std::memcpy(out, block.get(), n);
                if (!safety.empty()) std::memcpy(out + n, safety.data(), safety.size());
                const uint64_t first_frame = n + safety.size();
                // Again exactly one frame of the two has first set, and care is passed only to the
                // one that meets the boundary: the second when compact, otherwise the first.
                create_bmd5es_skip_frame(out + first_frame, skip, skip < i, compressed, !compact,
                                         static_cast<uint32_t>(care));
                create_bmd5es_skip_frame(out + first_frame + q + 12, skip, skip >= i, compressed, compact,
                                         static_cast<uint32_t>(care));
                // The list takes over the raw pointer. The new section carries the CRAM block type
                // but is not counted in i, so i stays comparable with m, which was counted before
                // any insertion.
                list->insert(list->begin() + static_cast<std::ptrdiff_t>(at), inserted.release());
                ++at;  // back at the CRAM section
                c += bytes;
                total += bytes;
                // The inserted bytes end past the old boundary, so the CRAM section that follows
                // is measured against the next one.
                d += BOUNDARY;
            }
            ++i;
            c += L;
            total += L;
        }
        if (complete) {
            element->set_compress_bitstream(compressed);
            PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, total <= 0xFFFFFFFFull, "size <= 0xFFFFFFFF");
            size = static_cast<uint32_t>(total);
            return true;
        }
        // Only one move is tried. Starting on a boundary gives the leading sections the full 32
        // MiB, so another move would not give them more room.
        if (!may_move || attempt == 1) return false;
        // Start over at the next boundary.
        PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, d <= 0xFFFFFFFFull, "next_boundary_addr <= 0xFFFFFFFF");
        start_address = static_cast<uint32_t>(d);
        c = d;
        d += BOUNDARY;
    }
    return false;
}

namespace {

// The lowest and highest address the records of a HEX input cover; false,
// after a message naming the file, when it cannot be read or holds no data.
bool hex_file_range(const HEX_FILE& file, uint32_t& low, uint32_t& high)
{
    low = high = 0xFFFFFFFFu;
    PGMIO_HEX_READER reader;
    reader.set_file(file.m_path.fullpath());
    if (!reader.read_hex_file(false)) {
        pgmio_prompt(pgmio_msg_invalid_hex_file(file.m_path.filename()));
        return false;
    }
    uint64_t lowest = UINT64_MAX, highest = 0;
    bool any = false;
    for (const PGMIO_HEX_RECORD& record : reader.get_records()) {
        // A record whose end lies before its start holds no data and must not influence the range.
        if (record.end_offset < record.start_offset) continue;
        lowest = std::min(lowest, record.absolute_start());
        highest = std::max(highest, record.absolute_end());
        any = true;
    }
    // Addresses beyond 32 bits cannot be placed in the flash.
    if (!any || highest > 0xFFFFFFFFull) {
        pgmio_prompt(pgmio_msg_invalid_hex_file(file.m_path.filename()));
        return false;
    }
    low = static_cast<uint32_t>(lowest);
    high = static_cast<uint32_t>(highest);
    return true;
}

}  // namespace

// Appends one entry per ranking item, pages included, so that check_bmd5es2_setup can pair both
// lists by position. Page entries keep their default addresses and are never read there.
bool PGMIO_F2P::track_block_addr(PGMIO_CCF& ccf, std::vector<PGMIO_BLOCK_USAGE_TRACKER>& blocks)
{
    for (const PGMIO_CCF::CCF_RANK& rank : *ccf.get_rankings()) {
        PGMIO_BLOCK_USAGE_TRACKER entry;
        if (rank.kind == PGMIO_COF_HEX_DATA) {
            if (!hex_file_range(ccf.get_hex_file(rank.index), entry.start_address, entry.end_address)) return false;
        } else {
            PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, rank.kind == PGMIO_COF_SOF_PAGE,
                        "Invalid PGMIO_COF_TREE_ITEM_TYPE for Active Serial");
        }
        blocks.push_back(entry);
    }
    return true;
}

// Decides whether the workaround applies and, if so, lays out the flash in ranking order, passing
// each page through manipulate_bmd5es2 and fixing its address. True means done or not needed,
// false that the conversion must be refused. Pages are modified on the way, so an early return can
// leave earlier pages already changed.
bool PGMIO_F2P::check_bmd5es2_setup(PGMIO_CCF& ccf, uint32_t first_page, bool cvp_requested, bool cvp_in_use)
{
    const PGMIO_FILE_OPTIONS* options = ccf.get_file_options();
    const PGMIO_CONFIG_SCHEME scheme = options ? options->get_mode() : PGMIO_CONFIG_PS;
    if (scheme != PGMIO_CONFIG_AS && scheme != PGMIO_CONFIG_AS4) return true;
    if (!cfg_is_on("PGM_BMD5ES_AS_HOLD_TIME_FIX", true)) return true;

    uint32_t flagged_pages = 0;
    uint32_t pages = 0;
    for (uint32_t page = first_page; page < ccf.get_n_pages(); ++page, ++pages) {
        PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, ccf.get_width() == 1, "ccf_list.get_width() == 1");
        const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf.get_device_chain(0, page);
        uint32_t n_flagged = 0;
        for (const PGM_CHAIN_ELEMENT* element : chain) n_flagged += flagged(element) ? 1 : 0;
        // A flagged device is accepted only when it is alone in its chain, since later steps treat
        // just the first element of a page.
        if (n_flagged > 0 && chain.size() > 1) return false;
        if (n_flagged > 0) ++flagged_pages;
    }
    if (flagged_pages == 0) return true;
    // All pages or none: a page without a flagged device, even one with an empty chain, makes the
    // setup unsupported as soon as another page has one.
    if (flagged_pages != pages) return false;
    // Mended: a flagged device whose bitstream is not built yet (its SRAM
    // object file just read) has no write-last-frame block to repeat; the
    // conversion ended in an internal error, it is now refused.
    for (uint32_t page = first_page; page < ccf.get_n_pages(); ++page)
        for (const PGM_CHAIN_ELEMENT* element : ccf.get_device_chain(0, page))
            if (element->get_bv_list(0) == nullptr) {
                pgmio_post(pgmio_msg_unsupported_device(element->get_device()->get_name()));
                return false;
            }

    std::vector<PGMIO_BLOCK_USAGE_TRACKER> blocks;
    if (!track_block_addr(ccf, blocks)) return false;
    const PGMIO_CCF::RANK_LIST* ranks = ccf.get_rankings();
    PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, ranks->size() > 0, "ranks->size() > 0");
    uint64_t running = 32;
    size_t item = 0;
    for (const PGMIO_CCF::CCF_RANK& rank : *ranks) {
        const PGMIO_BLOCK_USAGE_TRACKER& block = blocks[item++];
        if (rank.kind == PGMIO_COF_HEX_DATA) {
            const HEX_FILE& hex = ccf.get_hex_file(rank.index);
            // An absolute file keeps its own addresses, otherwise a non-zero offset wins,
            // otherwise the data follows the previous item. The end address is inclusive, hence
            // the 1: records from 0 to 0xFFF at offset 0x10000 move running to 0x11000.
            uint64_t start = hex.m_absolute ? block.start_address : hex.m_offset != 0 ? hex.m_offset : running;
            running = start + (uint64_t(block.end_address) - block.start_address + 1);
            continue;
        }
        PGMIO_CHECK(SOURCE_F2P_AS_WORKAROUND, rank.kind == PGMIO_COF_SOF_PAGE,
                    "Invalid PGMIO_COF_TREE_ITEM_TYPE for Active Serial");
        const uint32_t page = rank.index;
        const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf.get_device_chain(0, page);
        if (chain.empty()) continue;
        PGM_CHAIN_ELEMENT* element = chain.front();
        const std::string device = element->get_device() ? element->get_device()->get_name() : std::string();
        const PGMIO_PAGE_ADDRESS_MODE mode = ccf.get_addr_scheme(page);
        uint64_t start = running;
        if (mode == PGMIO_PAGE_ADDRESS_BLOCK || mode == PGMIO_PAGE_ADDRESS_START) {
            start = ccf.get_start_address(page);
            if (start == 0) start = 32;
        }
        // Every start except 32 is rounded up to a multiple of 256, so 0x11001 becomes 0x11100.
        if (start != 32 && start % 256 != 0) start = (start + 255) / 256 * 256;
        if (start > 0xFFFFFFFFull) return false;
        uint32_t address = static_cast<uint32_t>(start);
        uint32_t size = 0;
        const bool cvp = cvp_in_use && (element->get_cvp_pcie_enabled_flag() || cvp_requested);
        if (!manipulate_bmd5es2(element, address, mode == PGMIO_PAGE_ADDRESS_AUTO, size, cvp)) return false;
        // The section list now fits this one address only: it holds packed data and skip frames
        // computed from it. That is why the page is also switched to a fixed start address, which
        // replaces the automatic one.
        element->set_prevent_bitstream_recreation(true);
        ccf.set_addr_scheme(page, PGMIO_PAGE_ADDRESS_START);
        ccf.set_start_address(address, page);
        if (element->encrypt_bitstream()) {
            std::unique_ptr<MSG_E> msg(
                pgmio_msg_device_does_not_support_encryption(device, pgmio_config_scheme_name(scheme)));
            if (msg) msg->post();
            return false;
        }
        running = uint64_t(address) + size;
        // Sections behind the cvp mark are not part of size, so the next item starts at a 256-byte
        // multiple at least 257 bytes further on: 0x12345 becomes 0x12500.
        if (cvp) running = running / 256 * 256 + 512;
    }
    return true;
}
