// Compression for the decompression FIFO (plain and aligned variants).
#include "pgmio_dfifo_compress.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pof_internal.h"
#include "pgmio_support.h"

namespace {

// Turns bit data into header-led groups of w-bit chunks, with zero chunks left out where the
// chosen variant allows it. The entry point checks its arguments, sizes a zeroed scratch buffer
// and hands it to the plain or the aligned packer, both of which read and write through the bit
// helpers. Each packer returns the end position in bits, and that one number decides between an
// image of the packed bits and a copy of the source. The scratch buffer must start as zeros,
// because gaps after short chunks are never written.
constexpr const char* SOURCE_DFIFO_COMPRESS = PGMIO_POF_SOURCE;
constexpr uint32_t BITS_PER_ELEMENT = 8;
constexpr uint32_t MAX_DFIFO_BITS = 32;

// n (at most 32) bits from bit position pos, least significant first.
uint32_t get_bits(const uint8_t* data, uint64_t pos, uint32_t n)
{
    uint32_t value = 0;
    uint32_t done = 0;
    while (done < n) {
        // A step ends at the byte boundary or at the end of the request. With pos 6 and n 4, two
        // bits come from the top of one byte and two from the bottom of the next, placed at bit 2
        // of value.
        const uint64_t bit = pos + done;
        const uint32_t in_byte = static_cast<uint32_t>(bit % 8);
        const uint32_t take = std::min(8 - in_byte, n - done);
        const uint32_t part = (data[bit / 8] >> in_byte) & ((1u << take) - 1u);
        value |= part << done;
        done += take;
    }
    return value;
}

// Writes the low n bits of value at bit position pos, least significant first. Bits of the touched
// bytes outside the range keep their values, so a header can be filled in after the chunks behind
// it.
void put_bits(uint8_t* data, uint64_t pos, uint32_t n, uint32_t value)
{
    uint32_t done = 0;
    while (done < n) {
        const uint64_t bit = pos + done;
        const uint32_t in_byte = static_cast<uint32_t>(bit % 8);
        const uint32_t take = std::min(8 - in_byte, n - done);
        const uint8_t mask = static_cast<uint8_t>(((1u << take) - 1u) << in_byte);
        const uint8_t bits = static_cast<uint8_t>(((value >> done) << in_byte) & mask);
        data[bit / 8] = static_cast<uint8_t>((data[bit / 8] & ~mask) | bits);
        done += take;
    }
}

// Copies n bits (any count) from src at sp to dst at dp.
void copy_bits(const uint8_t* src, uint64_t sp, uint8_t* dst, uint64_t dp, uint64_t n)
{
    while (n > 0) {
        // Steps of 24 bits stay within the 32 that get_bits can return, and being whole bytes they
        // leave both positions at the same place within their bytes.
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n, 24));
        put_bits(dst, dp, take, get_bits(src, sp, take));
        sp += take;
        dp += take;
        n -= take;
    }
}

uint32_t ones(uint32_t n)
{
    // A shift by 32 is undefined for a 32-bit value, hence the separate case.
    return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u);
}

// Together the checks limit w to 3 through 25: 32 - 8 + 1 gives the upper bound, and w * w must
// reach 8. A chunk therefore fits one get_bits call and a header fits 32 bits.
void common_checks(uint32_t start_offset, uint32_t w)
{
    PGMIO_CHECK(SOURCE_DFIFO_COMPRESS, w != 0, "pcn != 0");
    PGMIO_CHECK(SOURCE_DFIFO_COMPRESS, (start_offset % BITS_PER_ELEMENT) == 0,
                "(start_bit_offset % n_bits_per_element) == 0");
    PGMIO_CHECK(SOURCE_DFIFO_COMPRESS, w <= (MAX_DFIFO_BITS - BITS_PER_ELEMENT + 1),
                "pcn <= (max_n_dfifo_bits - n_bits_per_element + 1)");
    PGMIO_CHECK(SOURCE_DFIFO_COMPRESS, BITS_PER_ELEMENT <= w * w, "n_bits_per_element <= n_group_bits");
}

// The plain variant into out: the output size in bits, start_offset included.
uint64_t compress_plain(const uint8_t* src, uint64_t start, uint64_t n, uint8_t* out, uint32_t w, bool last_word_cmp,
                        bool no_overflow, uint32_t& last_group_bits)
{
    uint64_t p = start;
    uint64_t q = start;  // source position
    uint64_t r = n;
    while (r != 0) {
        // Overwritten in each round, so the value left is what remained when the last group began.
        // With w = 4, 40 source bits give 40, 24 and then 8.
        last_group_bits = static_cast<uint32_t>(r);
        if (no_overflow && r < 4ull * w) {
            PGMIO_CHECK(SOURCE_DFIFO_COMPRESS, (r % 4) == 0, "(n_bits_remaining % 4) == 0");
            const uint32_t chunks = static_cast<uint32_t>(r / 4);
            // The tail is stored raw, zero chunks included, and the header marks just the chunks
            // present. With w = 4 and r = 12, the header is 0111 and the output grows by 16 bits.
            put_bits(out, p, w, ones(std::min(chunks, w)));
            copy_bits(src, q, out, p + w, r);
            p += static_cast<uint64_t>(w) * (chunks + 1);
            q += r;
            r = 0;
        } else if (r <= 16 && !last_word_cmp) {
            PGMIO_CHECK(SOURCE_DFIFO_COMPRESS, (r % 4) == 0, "(n_bits_remaining % 4) == 0");
            const uint32_t chunks = static_cast<uint32_t>(r / 4);
            // All header bits are set, even for chunks the data no longer have. With w = 4 and r =
            // 8, the output grows by 12 bits.
            put_bits(out, p, w, ones(w));
            copy_bits(src, q, out, p + w, r);
            // One-bit filler up to a whole word; it lies past the output's
            // end and only shows in the last byte (which ends in ones).
            if (r < 16) put_bits(out, p + w + r, static_cast<uint32_t>(16 - r), ones(static_cast<uint32_t>(16 - r)));
            p += static_cast<uint64_t>(w) * (chunks + 1);
            q += r;
            r = 0;
        } else {
            uint32_t header = 0;
            uint32_t stored = 0;
            uint32_t taken = 0;
            // The header's place is reserved here and filled after the loop, when it is known
            // which chunks were stored.
            const uint64_t header_pos = p;
            uint64_t chunk_pos = p + w;
            for (uint32_t i = 0; i < w && r > 0; ++i) {
                const uint32_t c = static_cast<uint32_t>(std::min<uint64_t>(r, w));
                const uint32_t chunk = get_bits(src, q, c);
                if (chunk != 0) {
                    header |= 1u << i;
                    put_bits(out, chunk_pos, c, chunk);
                    // A short last chunk still takes w bits of output, which keeps the size a
                    // multiple of w.
                    chunk_pos += w;
                    ++stored;
                }
                q += c;
                r -= c;
                ++taken;
            }
            // Marks the chunks missing from a final partial group as stored, though none are
            // written or counted in p. With w = 4 and two chunks taken, this adds 1100.
            if (r == 0 && taken < w && !no_overflow) header |= ones(w) & ~ones(taken);
            put_bits(out, header_pos, w, header);
            p += static_cast<uint64_t>(w) * (stored + 1);
        }
    }
    return p;
}

}  // namespace

uint64_t pgmio_compress_nibbles_aligned(const PGMIO_BITFIELD* source, uint32_t start_offset, uint8_t* out,
                                        uint32_t chunk_width, uint32_t alignment, bool compress_early)
{
    const uint32_t w = chunk_width;
    common_checks(start_offset, w);
    PGMIO_CHECK(SOURCE_DFIFO_COMPRESS, alignment != 0 && (alignment % w) == 0, "(n_bit_alignment % pcn) == 0");
    const uint8_t* src = source->get_base_address();
    const uint64_t total = source->get_qword_bit_size();
    const uint64_t n = total > start_offset ? total - start_offset : 0;
    PGMIO_CHECK(SOURCE_DFIFO_COMPRESS, (n % 8) == 0, "(src_plc % 8) == 0");

    // Zero-chunk map (one pass).
    const uint64_t q_count = (n + w - 1) / w;
    // The total of zero chunks must be known before packing, since it determines how many of them
    // may be dropped.
    std::vector<bool> zero(q_count);
    uint64_t z = 0;
    for (uint64_t j = 0; j < q_count; ++j) {
        const uint32_t c = static_cast<uint32_t>(std::min<uint64_t>(w, n - j * w));
        zero[j] = get_bits(src, start_offset + j * w, c) == 0;
        if (zero[j]) ++z;
    }
    const uint64_t group_bits = static_cast<uint64_t>(w) * w;
    const uint64_t n_groups = (n + group_bits - 1) / group_bits;
    // Output size if all zero chunks were dropped: one header per group plus the nonzero chunks.
    // For w = 4, n = 256 and z = 45, that is 4 * (16 + 64 - 45) = 140 bits.
    const uint64_t b = static_cast<uint64_t>(w) * (n_groups + q_count - z);
    // The padding lies between 1 and alignment, a full alignment when b is already a multiple. For
    // b = 140 and alignment 80 it is 20 bits, so 5 zero chunks stay, 40 are dropped and the output
    // is 160 bits.
    const uint64_t e = alignment - (b % alignment);
    PGMIO_CHECK(SOURCE_DFIFO_COMPRESS, (e % w) == 0, "(n_required_nibbles % pcn) == 0");
    const uint64_t keep_zero = e / w;
    // Too few zero chunks to reach the alignment: the caller falls back.
    if (z < keep_zero) return 0;
    const uint64_t n_drop = z - keep_zero;
    PGMIO_CHECK(SOURCE_DFIFO_COMPRESS, n_drop < z || z == 0, "n_cmp_nibbles_count < n_cmp_nibbles");

    uint64_t p = start_offset;
    uint64_t zero_seen = 0;
    for (uint64_t g = 0; g < n_groups; ++g) {
        PGMIO_CHECK(SOURCE_DFIFO_COMPRESS, (p % 4) == 0, "(pcn_bit_offset % 4) == 0");
        const uint64_t header_pos = p;
        p += w;
        uint32_t header = 0;
        for (uint32_t i = 0; i < w; ++i) {
            const uint64_t j = g * w + i;
            // The last group may be partial; header bits of the absent chunks stay 0 here.
            if (j >= q_count) break;
            bool store = true;
            if (zero[j]) {
                // Both orders drop n_drop zero chunks: either the first n_drop go, or the first
                // keep_zero stay and the later ones go.
                const bool drop = compress_early ? (zero_seen < n_drop) : (zero_seen >= keep_zero);
                store = !drop;
                ++zero_seen;
            }
            if (store) {
                const uint32_t c = static_cast<uint32_t>(std::min<uint64_t>(w, n - j * w));
                copy_bits(src, start_offset + j * w, out, p, c);
                header |= 1u << i;
                p += w;
            }
        }
        put_bits(out, header_pos, w, header);
    }
    PGMIO_CHECK(SOURCE_DFIFO_COMPRESS, ((p - start_offset) % alignment) == 0,
                "(data_bit_offset % n_bit_alignment) == 0");
    return p;
}

bool pgmio_compress_for_decompression_fifo(const PGMIO_BITFIELD* source, uint32_t start_offset, PGMIO_BITFIELD** result,
                                           uint32_t* last_group_bits, uint32_t chunk_width, uint32_t alignment,
                                           bool compress_early, bool last_group, bool no_overflow)
{
    PGMIO_CHECK(SOURCE_DFIFO_COMPRESS, source != nullptr && result != nullptr && last_group_bits != nullptr,
                "source && result && last_group_bits");
    const uint32_t w = chunk_width;
    common_checks(start_offset, w);
    const uint64_t total = source->get_qword_bit_size();
    const uint64_t n = total > start_offset ? total - start_offset : 0;
    const uint8_t* src = source->get_base_address();
    const uint64_t src_bytes = (total + 7) / 8;

    // Data without zero chunks grow, 16 bits becoming 20 at w = 4, so the buffer must exceed the
    // source. The floor of 8 bytes serves tiny inputs: one source byte can need 4 header, 8 data
    // and 8 filler bits.
    std::vector<uint8_t> out(std::max<uint64_t>(2 * src_bytes, 8), 0);
    if (start_offset > 0 && src != nullptr) std::memcpy(out.data(), src, start_offset / 8);
    *last_group_bits = 0;

    uint64_t p = start_offset;
    if (n > 0 && src != nullptr) {
        if (alignment != 0) {
            p = pgmio_compress_nibbles_aligned(source, start_offset, out.data(), w, alignment, compress_early);
            *last_group_bits = 16;
            if (p == 0) {
                // Mends a stop of the whole conversion: too few zero chunks
                // for the alignment hands back the uncompressed data, which
                // the device reads as well.
                pgmio_debug_print(2, "can not compress data for the required bit boundary");
                // The largest value fails the size test below and so selects the copy; the 0
                // itself would pass it and give an empty image.
                p = UINT64_MAX;
            }
        } else {
            // Either the caller or the setting can have the final 16 bits or fewer packed like
            // other groups; otherwise they are stored raw.
            const bool last_word_cmp = last_group || cfg_is_on("pgm_last_word_pdc", false);
            uint32_t bits = 0;
            p = compress_plain(src, start_offset, n, out.data(), w, last_word_cmp, no_overflow, bits);
            *last_group_bits = bits;
        }
    }

    // The test is strict, so a packed size equal to n also yields the copy.
    if (p < n) {
        auto* image = new PGMIO_BITFIELD("Programmer", p, true);
        uint8_t* dst = image->get_base_address();
        if (dst != nullptr) {
            std::memcpy(dst, out.data(), p / 8);
            if (p % 8) {
                // Unused high bits of the last byte become ones. With p % 8 = 4, keep is 0x0F and
                // the upper four bits are set.
                const uint8_t keep = static_cast<uint8_t>((1u << (p % 8)) - 1u);
                dst[p / 8] = static_cast<uint8_t>((out[p / 8] & keep) | ~keep);
            }
        }
        *result = image;
    } else {
        auto* image = new PGMIO_BITFIELD("Programmer", n, false);
        if (n > 0 && src != nullptr) std::memcpy(image->get_base_address(), src, (n + 7) / 8);
        *result = image;
    }
    // True is returned for the uncompressed copy too, so only the size of the result shows whether
    // packing helped.
    return true;
}
