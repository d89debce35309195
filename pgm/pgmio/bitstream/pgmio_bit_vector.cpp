// Bitstream sections: construction, bit copies and stitching.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "pgmio_f2p_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_support.h"

namespace {

// Builds bit vectors, copies bits between buffers at arbitrary offsets and joins lists of sections
// into new vectors. Bit 0 is the first bit of a section, and sizes are kept in bits while storage
// is rounded up to whole bytes. The stitch methods first add up and check the sizes through
// total_bits(), then allocate the result and copy section after section. They leave the source
// sections alone and return a raw pointer that the caller has to own.
const char* const SOURCE_BIT_VECTOR = "pgm/pgmio/pgmio_f2p";

size_t n_bytes_of(uint64_t n_bits)
{
    // The 64-bit argument keeps the added 7 from wrapping for sizes near the 32-bit limit.
    return static_cast<size_t>((n_bits + 7) / 8);
}

uint64_t total_bits(const std::deque<PGMIO_BIT_VECTOR*>& list, bool whole_bytes)
{
    uint64_t total = 0;
    for (const PGMIO_BIT_VECTOR* v : list) {
        PGMIO_CHECK(SOURCE_BIT_VECTOR, v != nullptr, "bit_vector != NULL");
        if (whole_bytes) PGMIO_CHECK(SOURCE_BIT_VECTOR, v->get_bit_size() % 8 == 0, "buffer_bit_size % 8 == 0");
        total += v->get_bit_size();
    }
    // Leaves room for the 32-bit length word that stitch_bytes() may put in front, whether or not
    // one is asked for, so the narrowing to 32 bits there loses nothing.
    PGMIO_CHECK(SOURCE_BIT_VECTOR, total + 32 <= 0xFFFFFFFFull, "total_bit_size <= 0xFFFFFFFF");
    return total;
}

// The iterator type lets one body serve both orders; only the order of sections changes, not the
// bytes within them.
template <typename It>
PGMIO_BIT_VECTOR* stitch_bytes(It first, It last, uint64_t total, bool with_length)
{
    const uint64_t header = with_length ? 32 : 0;
    auto result = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(total + header), PGMIO_GENERAL_BV_FRAME);
    uint8_t* out = result->get_base_address();
    if (with_length) {
        // The length counts bits, excludes this word itself and is stored lowest byte first: three
        // bytes of data give 18 00 00 00 in hex.
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(total >> (8 * i));
        out += 4;
    }
    for (; first != last; ++first) {
        const size_t n = (*first)->get_bit_size() / 8;
        if (n != 0) std::memcpy(out, (*first)->get_base_address(), n);
        out += n;
    }
    return result.release();
}

}  // namespace

std::shared_ptr<uint8_t[]> PGMIO_BIT_VECTOR::zeroed_block(size_t n_bytes)
{
    if (n_bytes < PGMIO_LARGE_ALLOC_BYTES) {
        // calloc takes fresh memory already zeroed without clearing it again.
        auto* p = static_cast<uint8_t*>(std::calloc(n_bytes == 0 ? 1 : n_bytes, 1));
        if (p == nullptr) throw std::bad_alloc();
        return std::shared_ptr<uint8_t[]>(p, [](uint8_t* q) { std::free(q); });
    }
    // Mapped memory comes zeroed from the system.
    auto* p = static_cast<uint8_t*>(pgmio_large_alloc(n_bytes));
    // The size is captured because releasing the mapping needs it again; each branch pairs its
    // allocation with the matching release.
    return std::shared_ptr<uint8_t[]>(p, [n_bytes](uint8_t* q) { pgmio_large_free(q, n_bytes); });
}

// The fill covers whole bytes, so with fill set the unused bits of the last byte are ones too.
PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(uint32_t n_bits, bool fill, PGMIO_BIT_VECTOR_TYPE type)
    : m_bit_size(n_bits), m_data(n_bytes_of(n_bits), fill ? 0xFF : 0x00), m_type(type)
{}

PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(uint32_t n_bits, uint32_t value, PGMIO_BIT_VECTOR_TYPE type)
    : m_bit_size(n_bits), m_type(type)
{
    PGMIO_CHECK(SOURCE_BIT_VECTOR, m_bit_size <= 32, "m_bit_size <= 32");
    m_data.assign(n_bytes_of(n_bits), 0);
    // Bit i of the value becomes bit i of the section; bits of the value at or above n_bits are
    // dropped.
    for (uint32_t i = 0; i < n_bits; ++i) pgmio_bs_put_bit(m_data.data(), i, (value >> i) & 1u);
}

PGMIO_BIT_VECTOR::PGMIO_BIT_VECTOR(uint32_t n_bits, const std::string& binary_string, PGMIO_BIT_VECTOR_TYPE type)
    : m_bit_size(n_bits), m_type(type)
{
    PGMIO_CHECK(SOURCE_BIT_VECTOR, binary_string.length() == m_bit_size, "binary_string.length() == m_bit_size");
    m_data.assign(n_bytes_of(n_bits), 0);
    // The first character is bit 0, so "100" sets the lowest bit of the first byte.
    for (uint32_t i = 0; i < n_bits; ++i) {
        const char ch = binary_string[i];
        if (ch == '1')
            pgmio_bs_put_bit(m_data.data(), i, 1);
        else
            PGMIO_CHECK(SOURCE_BIT_VECTOR, ch == '0', "ch == '0'");
    }
}

void PGMIO_BIT_VECTOR::reset_data(uint32_t n_bits, const uint8_t* data)
{
    const size_t n = n_bytes_of(n_bits);
    // Null is accepted only together with a size of zero.
    PGMIO_CHECK(SOURCE_BIT_VECTOR, data != nullptr || n == 0, "data != NULL");
    m_data.assign(data, data + n);
    m_bit_size = n_bits;
}

void PGMIO_BIT_VECTOR::bit_copy(const uint8_t* src, uint64_t src_bit, uint8_t* dst, uint64_t dst_bit, uint64_t n_bits,
                                bool keep)
{
    const unsigned flip = keep ? 0u : 1u;
    if (keep && src_bit % 8 == 0 && dst_bit % 8 == 0) {
        // Whole bytes at once, the remaining bits one by one.
        if (n_bits >= 8) std::memmove(dst + dst_bit / 8, src + src_bit / 8, static_cast<size_t>(n_bits / 8));
        // Fewer than 8 bits are left after this, and the loop at the end copies them.
        const uint64_t done = n_bits / 8 * 8;
        src_bit += done;
        dst_bit += done;
        n_bits -= done;
    } else if (const auto at = [](const uint8_t* p, uint64_t byte) { return reinterpret_cast<uintptr_t>(p) + byte; };
               n_bits >= 16 && (at(src, (src_bit + n_bits + 7) / 8) <= at(dst, dst_bit / 8) ||
                                at(dst, (dst_bit + n_bits + 7) / 8) <= at(src, src_bit / 8))) {
        // Disjoint buffers at any bit offsets: bits up to a destination
        // byte one by one, then whole destination bytes from two source
        // bytes each (a second source byte only where it holds wanted bits).
        while (dst_bit % 8 != 0) {
            // At most 7 bits go this way, and the branch requires 16 or more, so the count cannot
            // run below zero.
            pgmio_bs_put_bit(dst, dst_bit++, pgmio_bs_get_bit(src, src_bit++) ^ flip);
            --n_bits;
        }
        const uint8_t invert = keep ? 0x00 : 0xFF;
        const unsigned shift = src_bit % 8;
        const uint8_t* s = src + src_bit / 8;
        uint8_t* d = dst + dst_bit / 8;
        const uint64_t n_bytes = n_bits / 8;
        if (shift == 0) {
            for (uint64_t i = 0; i < n_bytes; ++i) d[i] = static_cast<uint8_t>(s[i] ^ invert);
        } else {
            // With a source offset of 3, the low five bits of a destination byte are bits 3 to 7
            // of one source byte and the top three are bits 0 to 2 of the next. An offset of 0 has
            // its own loop, since it would otherwise read a byte beyond the wanted bits.
            for (uint64_t i = 0; i < n_bytes; ++i)
                d[i] = static_cast<uint8_t>(((s[i] >> shift) | (s[i + 1] << (8 - shift))) ^ invert);
        }
        src_bit += 8 * n_bytes;
        dst_bit += 8 * n_bytes;
        n_bits -= 8 * n_bytes;
    }
    // Handles the rest of the faster paths, and the whole copy when it is short or the ranges
    // overlap without being byte-aligned.
    for (uint64_t i = 0; i < n_bits; ++i) pgmio_bs_put_bit(dst, dst_bit + i, pgmio_bs_get_bit(src, src_bit + i) ^ flip);
}

void PGMIO_BIT_VECTOR::reverse_bit_copy(const uint8_t* src, uint64_t src_bit, uint8_t* dst, uint64_t dst_bit,
                                        uint64_t n_bits, bool keep)
{
    const unsigned flip = keep ? 0u : 1u;
    for (uint64_t i = 0; i < n_bits; ++i)
        pgmio_bs_put_bit(dst, dst_bit + i, pgmio_bs_get_bit(src, src_bit + n_bits - 1 - i) ^ flip);
}

void PGMIO_BIT_VECTOR::bit_set(const uint8_t* src, uint64_t src_bit, uint8_t* dst, uint64_t dst_bit, uint64_t n_bits)
{
    // Ones are added and existing ones stay, so the result is the OR of both ranges.
    for (uint64_t i = 0; i < n_bits; ++i)
        if (pgmio_bs_get_bit(src, src_bit + i)) pgmio_bs_put_bit(dst, dst_bit + i, 1);
}

PGMIO_BIT_VECTOR* PGMIO_BIT_VECTOR::bit_stitch(const std::deque<PGMIO_BIT_VECTOR*>& list)
{
    const uint64_t total = total_bits(list, false);
    auto result = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(total), PGMIO_GENERAL_BV_FRAME);
    uint64_t at = 0;
    for (const PGMIO_BIT_VECTOR* v : list) {
        // Sections follow without padding: after one of 3 bits, the next begins at bit 3 of the
        // same byte.
        bit_copy(v->get_base_address(), 0, result->get_base_address(), at, v->get_bit_size(), true);
        at += v->get_bit_size();
    }
    return result.release();
}

PGMIO_BIT_VECTOR* PGMIO_BIT_VECTOR::byte_stitch(const std::deque<PGMIO_BIT_VECTOR*>& list, bool with_length)
{
    return stitch_bytes(list.begin(), list.end(), total_bits(list, true), with_length);
}

PGMIO_BIT_VECTOR* PGMIO_BIT_VECTOR::reverse_byte_stitch(const std::deque<PGMIO_BIT_VECTOR*>& list, bool with_length)
{
    return stitch_bytes(list.rbegin(), list.rend(), total_bits(list, true), with_length);
}

// Appends the pointers, not the sections behind them, so both lists refer to the same objects
// afterwards and only one of them may delete them.
void PGMIO_F2P::merge_bit_vector_list(PGMIO_BV_LIST* target, const PGMIO_BV_LIST* source)
{
    PGMIO_CHECK(SOURCE_BIT_VECTOR, target != nullptr && source != nullptr, "target != NULL && source != NULL");
    if (target == source) {
        // Appending a list to itself would read entries while adding them.
        const PGMIO_BV_LIST copy(*source);
        target->insert(target->end(), copy.begin(), copy.end());
        return;
    }
    target->insert(target->end(), source->begin(), source->end());
}
