// Reflected CRCs with slicing-by-16 tables, and the bit-serial CRC-16 of the
// programmer built on them.
#include "prog_common.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the gathering of bytes assumes a little-endian host");

PGM_REFLECTED_CRC::PGM_REFLECTED_CRC(std::uint32_t reflected_poly) : m_poly(reflected_poly)
{
    for (unsigned i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1u) ? m_poly : 0u);
        m_table[0][i] = crc;
    }
    for (unsigned i = 0; i < 256; ++i)
        for (int t = 1; t < 16; ++t) m_table[t][i] = (m_table[t - 1][i] >> 8) ^ m_table[0][m_table[t - 1][i] & 0xFFu];
    const ZEROS lane = zeros_operator(std::uint64_t(LANE_BYTES) * 8);
    for (unsigned k = 0; k < 4; ++k)
        for (std::uint32_t v = 0; v < 256; ++v) m_lane_shift[k][v] = apply(lane, v << (8 * k));
}

std::uint32_t PGM_REFLECTED_CRC::step16(std::uint32_t crc, std::uint64_t first, std::uint64_t second) const
{
    const std::uint32_t w0 = crc ^ static_cast<std::uint32_t>(first);
    const std::uint32_t w1 = static_cast<std::uint32_t>(first >> 32);
    const std::uint32_t w2 = static_cast<std::uint32_t>(second);
    const std::uint32_t w3 = static_cast<std::uint32_t>(second >> 32);
    return m_table[15][w0 & 0xFFu] ^ m_table[14][(w0 >> 8) & 0xFFu] ^ m_table[13][(w0 >> 16) & 0xFFu] ^
           m_table[12][w0 >> 24] ^ m_table[11][w1 & 0xFFu] ^ m_table[10][(w1 >> 8) & 0xFFu] ^
           m_table[9][(w1 >> 16) & 0xFFu] ^ m_table[8][w1 >> 24] ^ m_table[7][w2 & 0xFFu] ^
           m_table[6][(w2 >> 8) & 0xFFu] ^ m_table[5][(w2 >> 16) & 0xFFu] ^ m_table[4][w2 >> 24] ^
           m_table[3][w3 & 0xFFu] ^ m_table[2][(w3 >> 8) & 0xFFu] ^ m_table[1][(w3 >> 16) & 0xFFu] ^
           m_table[0][w3 >> 24];
}

std::uint32_t PGM_REFLECTED_CRC::bytes(std::uint32_t crc, const std::uint8_t* data, std::size_t n) const
{
    const std::size_t n_blocks = n / BLOCK_BYTES;
    crc = blocks(crc, n_blocks, [data](std::size_t at, std::uint64_t& first, std::uint64_t& second) {
        std::memcpy(&first, data + at, 8);
        std::memcpy(&second, data + at + 8, 8);
    });
    data += n_blocks * BLOCK_BYTES;
    n -= n_blocks * BLOCK_BYTES;
    while (n >= 16) {
        std::uint64_t first, second;
        std::memcpy(&first, data, 8);
        std::memcpy(&second, data + 8, 8);
        crc = step16(crc, first, second);
        data += 16;
        n -= 16;
    }
    while (n-- > 0) crc = byte(crc, *data++);
    return crc;
}

namespace {

// The sixteen bytes that start shift bits into q (reads q[16] too).
inline void straddle(const std::uint8_t* q, unsigned shift, std::uint64_t& first, std::uint64_t& second)
{
    std::uint64_t a, b;
    std::memcpy(&a, q, 8);
    std::memcpy(&b, q + 8, 8);
    first = (a >> shift) | (b << (64 - shift));
    second = (b >> shift) | (std::uint64_t(q[16]) << (64 - shift));
}

}  // namespace

std::uint32_t PGM_REFLECTED_CRC::bits(std::uint32_t crc, const std::uint8_t* data, std::uint64_t start_bit,
                                      std::uint64_t n_bits) const
{
    const std::uint8_t* p = data + start_bit / 8;
    const unsigned shift = static_cast<unsigned>(start_bit % 8);
    std::uint64_t n_bytes = n_bits / 8;
    if (shift == 0) {
        crc = bytes(crc, p, static_cast<std::size_t>(n_bytes));
        p += n_bytes;
    } else {
        // Whole bytes that straddle two source bytes, eight at a time from
        // 64-bit loads; each also reads the source byte after it, which the
        // bit range reaches.
        auto straddling = [p, shift](std::size_t at, std::uint64_t& first, std::uint64_t& second) {
            straddle(p + at, shift, first, second);
        };
        const std::size_t n_blocks = static_cast<std::size_t>(n_bytes / BLOCK_BYTES);
        crc = blocks(crc, n_blocks, straddling);
        p += n_blocks * BLOCK_BYTES;
        n_bytes -= n_blocks * BLOCK_BYTES;
        for (; n_bytes >= 16; n_bytes -= 16, p += 16) {
            std::uint64_t first, second;
            straddle(p, shift, first, second);
            crc = step16(crc, first, second);
        }
        for (; n_bytes > 0; --n_bytes, ++p)
            crc = byte(crc, static_cast<std::uint8_t>((p[0] >> shift) | (p[1] << (8 - shift))));
    }
    for (unsigned i = 0; i < n_bits % 8; ++i) {
        const unsigned b = shift + i;
        crc = bit(crc, (p[b / 8] >> (b % 8)) & 1u);
    }
    return crc;
}

namespace {

std::uint32_t times(const std::uint32_t* columns, std::uint32_t v)
{
    std::uint32_t r = 0;
    for (int i = 0; v != 0; ++i, v >>= 1)
        if (v & 1u) r ^= columns[i];
    return r;
}

void square(const std::uint32_t* a, std::uint32_t* out)
{
    for (int i = 0; i < 32; ++i) out[i] = times(a, a[i]);
}

}  // namespace

PGM_REFLECTED_CRC::ZEROS PGM_REFLECTED_CRC::zeros_operator(std::uint64_t n_bits) const
{
    // step: the operator of one zero bit; result built by binary powering.
    ZEROS result;
    std::uint32_t step[32];
    for (int i = 0; i < 32; ++i) {
        result.column[i] = 1u << i;
        step[i] = bit(1u << i, 0);
    }
    std::uint32_t tmp[32];
    while (n_bits != 0) {
        if (n_bits & 1u) {
            for (int i = 0; i < 32; ++i) tmp[i] = times(step, result.column[i]);
            std::memcpy(result.column, tmp, sizeof tmp);
        }
        n_bits >>= 1;
        if (n_bits != 0) {
            square(step, tmp);
            std::memcpy(step, tmp, sizeof tmp);
        }
    }
    return result;
}

std::uint32_t PGM_REFLECTED_CRC::apply(const ZEROS& op, std::uint32_t crc)
{
    return times(op.column, crc);
}

uint16_t PGM_COMMON::calculate_crc16(const uint8_t* bytes, uint32_t start_bit, uint32_t n_bits, uint16_t initial,
                                     uint16_t polynomial)
{
    if (bytes == nullptr) return initial;
    static const PGM_REFLECTED_CRC standard(0xA001);
    if (polynomial == 0xA001) return static_cast<uint16_t>(standard.bits(initial, bytes, start_bit, n_bits));
    const PGM_REFLECTED_CRC other(polynomial);
    return static_cast<uint16_t>(other.bits(initial, bytes, start_bit, n_bits));
}

uint32_t PGM_COMMON::msb_calculate_crc32(const uint8_t* bytes, uint32_t start_byte, uint32_t n_bytes, uint32_t initial,
                                         uint32_t polynomial, bool /*whole_bytes*/)
{
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ polynomial : (c << 1);
        table[i] = c;
    }
    uint32_t crc = initial;
    for (uint32_t i = 0; i < n_bytes; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[start_byte + i]) & 0xFFu];
    return crc;
}

uint32_t PGM_COMMON::lsb_calculate_crc32(const uint8_t* bytes, uint64_t start_bit, uint64_t n_bits, uint32_t initial,
                                         uint32_t reflected_polynomial, bool complement, bool /*lsb_first*/)
{
    const PGM_REFLECTED_CRC crc(reflected_polynomial);
    const uint32_t value = crc.bits(initial, bytes, start_bit, n_bits);
    return complement ? ~value : value;
}
