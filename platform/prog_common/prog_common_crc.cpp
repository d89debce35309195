// Reflected CRCs with slicing-by-16 tables, and the bit-serial CRC-16 of the
// programmer built on them.
#include "prog_common.h"
#include "prog_common_crc.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PGM_CRC_CLMUL 1
#endif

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
    // The shift over one lane is linear: each entry is the entry without its
    // lowest set bit XOR that bit's column.
    const ZEROS lane = zeros_operator(std::uint64_t(LANE_BYTES) * 8);
    for (unsigned k = 0; k < 4; ++k) {
        m_lane_shift[k][0] = 0;
        for (std::uint32_t v = 1; v < 256; ++v)
            m_lane_shift[k][v] = m_lane_shift[k][v & (v - 1)] ^ lane.column[8 * k + std::countr_zero(v)];
    }
    // x^n modulo the polynomial of degree d: the register after n zero bits
    // from the register of 1 (bit d - 1), moved to the top of 64 bits. The
    // distances are a few hundred bits: stepping through them bit by bit
    // costs far less than powering an operator for each (this runs at the
    // start of every program that takes a CRC).
    const unsigned d = static_cast<unsigned>(std::bit_width(m_poly));
    const auto power = [&](std::uint64_t n) {
        std::uint32_t r = 1u << (d - 1);
        for (std::uint64_t i = 0; i < n; ++i) r = bit(r, 0);
        return std::uint64_t(r) << (64 - d);
    };
    for (unsigned i = 0; i < 4; ++i) {
        const std::uint64_t distance = 128 * (4 - i);
        m_fold[i][0] = power(distance + 63);
        m_fold[i][1] = power(distance - 1);
    }
}

const PGM_REFLECTED_CRC& pgm_shared_reflected_crc(std::uint32_t reflected_poly)
{
    static std::mutex lock;
    static std::map<std::uint32_t, std::unique_ptr<const PGM_REFLECTED_CRC>> kept;
    const std::lock_guard<std::mutex> hold(lock);
    std::unique_ptr<const PGM_REFLECTED_CRC>& crc = kept[reflected_poly];
    if (!crc) crc = std::make_unique<const PGM_REFLECTED_CRC>(reflected_poly);
    return *crc;
}

namespace {

std::atomic<bool> g_folding{true};

#ifdef PGM_CRC_CLMUL
bool cpu_folds()
{
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return yes;
}

// One 128-bit block carried D bits ahead: its first 64 stream bits times
// x^(D+63), its last 64 times x^(D-1) (the product of two bit-reflected
// operands comes out one bit low, which the extra x puts right).
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// n_blocks >= 1 blocks of 64 bytes folded into 16 bytes whose register from
// 0 equals the register of the blocks from crc.
__attribute__((target("pclmul,sse2"))) void fold_blocks(const std::uint64_t (*k)[2], std::uint32_t crc,
                                                        const std::uint8_t* data, std::size_t n_blocks,
                                                        std::uint8_t* out)
{
    auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto constant = [k](int i) {
        return _mm_set_epi64x(static_cast<long long>(k[i][1]), static_cast<long long>(k[i][0]));
    };
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(data + 16), x2 = load(data + 32), x3 = load(data + 48);
    const __m128i k512 = constant(0);
    for (std::size_t b = 1; b < n_blocks; ++b) {
        const std::uint8_t* p = data + 64 * b;
        x0 = _mm_xor_si128(fold(x0, k512), load(p));
        x1 = _mm_xor_si128(fold(x1, k512), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load(p + 48));
    }
    const __m128i x = _mm_xor_si128(_mm_xor_si128(fold(x0, constant(1)), fold(x1, constant(2))),
                                    _mm_xor_si128(fold(x2, constant(3)), x3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}
#endif

}  // namespace

bool PGM_REFLECTED_CRC::set_folding(bool on)
{
    return g_folding.exchange(on);
}

bool PGM_REFLECTED_CRC::folding()
{
#ifdef PGM_CRC_CLMUL
    return g_folding.load(std::memory_order_relaxed) && cpu_folds();
#else
    return false;
#endif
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
#ifdef PGM_CRC_CLMUL
    if (n >= 256 && folding()) {
        const std::size_t n_folded = n / 64;
        std::uint8_t rest[16];
        fold_blocks(m_fold, crc, data, n_folded, rest);
        crc = 0;
        for (std::uint8_t b : rest) crc = byte(crc, b);
        data += n_folded * 64;
        n -= n_folded * 64;
    }
#endif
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
    } else if (folding() && n_bytes >= 256) {
        // Whole bytes that straddle two source bytes, shifted into a buffer
        // a stretch at a time and folded; each also reads the source byte
        // after it, which the bit range reaches.
        std::uint8_t stretch[4096];
        while (n_bytes > 0) {
            const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(n_bytes, sizeof stretch));
            std::size_t i = 0;
            for (; i + 16 <= m; i += 16) {
                std::uint64_t first, second;
                straddle(p + i, shift, first, second);
                std::memcpy(stretch + i, &first, 8);
                std::memcpy(stretch + i + 8, &second, 8);
            }
            for (; i < m; ++i) stretch[i] = static_cast<std::uint8_t>((p[i] >> shift) | (p[i + 1] << (8 - shift)));
            crc = bytes(crc, stretch, m);
            p += m;
            n_bytes -= m;
        }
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
    // Each engine is built when first asked for (20 KiB of tables each; a
    // run that takes one of the two never builds the other).
    const auto engine = [polynomial]() -> const PGM_REFLECTED_CRC& {
        if (polynomial == 0xA001) {
            static const PGM_REFLECTED_CRC& modbus = pgm_shared_reflected_crc(0xA001);
            return modbus;
        }
        if (polynomial == 0x8408) {
            static const PGM_REFLECTED_CRC& x25 = pgm_shared_reflected_crc(0x8408);
            return x25;
        }
        return pgm_shared_reflected_crc(polynomial);
    };
    return static_cast<uint16_t>(engine().bits(initial, bytes, start_bit, n_bits));
}

namespace {

// The register after one byte entered from the top of a register of 0, for
// the polynomial 0x1021 taken most significant bit first; and every byte with
// its bits reversed.
struct CCITT_TABLES {
    uint16_t step[256];
    uint8_t reversed[256];
    constexpr CCITT_TABLES() : step{}, reversed{}
    {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned crc = i << 8;
            for (int b = 0; b < 8; ++b) crc = (crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1;
            step[i] = static_cast<uint16_t>(crc);
            unsigned r = 0;
            for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
            reversed[i] = static_cast<uint8_t>(r);
        }
    }
};

constexpr CCITT_TABLES k_ccitt;

}  // namespace

uint16_t pgm_crc16_ccitt(const uint8_t* bytes, size_t n, uint16_t crc, bool reverse_bits)
{
    if (reverse_bits) {
        for (size_t i = 0; i < n; ++i)
            crc = static_cast<uint16_t>((crc << 8) ^ k_ccitt.step[(crc >> 8) ^ k_ccitt.reversed[bytes[i]]]);
    } else {
        for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc << 8) ^ k_ccitt.step[(crc >> 8) ^ bytes[i]]);
    }
    return crc;
}

uint8_t pgm_reverse_byte(uint8_t byte)
{
    return k_ccitt.reversed[byte];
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
    const uint32_t value = pgm_shared_reflected_crc(reflected_polynomial).bits(initial, bytes, start_bit, n_bits);
    return complement ? ~value : value;
}
