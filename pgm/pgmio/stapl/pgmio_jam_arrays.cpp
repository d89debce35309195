// STAPL data arrays: the array writer (hexadecimal or compressed 6-bit
// text), the data compressor and the small bit and hex routines.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_huge_pages.h"
#include "pgmio_support.h"
#include "prog_common_crc.h"

namespace {

const char* const SOURCE_JAM_ARRAYS = "pgm/pgmio/pgmio_jam";

constexpr std::uint32_t MAX_COPY = 255;
constexpr std::uint32_t LOOKAHEAD = 255;
// Arrays up to this many bits are written as hexadecimal text even when
// compression is on.
constexpr std::uint32_t MAX_PLAIN_BITS = 1016;
constexpr std::uint32_t APL_GROWTH = 0x100000;
// The blank-check-only array length skips this user family.
constexpr int FAMILY_GENERIC = 73;

// Fields packed least significant bit first into bytes, up to a limit of
// bytes in all. The bits gather in a word and leave a whole byte at a time
// into a block, which goes to the sink whenever it is full (and at the end).
// position: the input bytes the tokens written so far start from, handed to
// the sink with each block.
class BIT_WRITER {
public:
    using SINK = std::function<void(const std::uint8_t* bytes, std::uint32_t n, std::uint32_t position)>;
    BIT_WRITER(std::uint32_t limit, SINK sink) : m_limit(limit), m_sink(std::move(sink)) {}
    // False when the field would reach past the limit (nothing is written then).
    bool put(std::uint32_t value, std::uint32_t n_bits)
    {
        if ((std::uint64_t(m_bytes) * 8 + m_held + n_bits + 7) / 8 > m_limit) return false;
        m_word |= (std::uint64_t(value) & ((std::uint64_t(1) << n_bits) - 1)) << m_held;
        m_held += n_bits;
        while (m_held >= 8) {
            m_block[m_used++] = std::uint8_t(m_word);
            ++m_bytes;
            m_word >>= 8;
            m_held -= 8;
            if (m_used == BLOCK) flush();
        }
        return true;
    }
    // Writes the last, partly filled byte (padded with 0 bits) and hands on
    // what is left; the bytes used in all.
    std::uint32_t finish()
    {
        if (m_held != 0) {
            m_block[m_used++] = std::uint8_t(m_word);
            ++m_bytes;
            m_word = 0;
            m_held = 0;
        }
        flush();
        return m_bytes;
    }
    std::uint32_t position = 0;

private:
    void flush()
    {
        if (m_used != 0) m_sink(m_block, m_used, position);
        m_used = 0;
    }
    static constexpr std::uint32_t BLOCK = 1u << 16;
    std::uint32_t m_limit;
    SINK m_sink;
    std::uint32_t m_bytes = 0;  // whole bytes written
    std::uint64_t m_word = 0;   // bits not yet written, m_held of them
    std::uint32_t m_held = 0;
    std::uint32_t m_used = 0;  // bytes in the block
    std::uint8_t m_block[BLOCK];
};

std::uint32_t significant_bits(std::uint32_t value)
{
    return value == 0 ? 1 : std::uint32_t(std::bit_width(value));
}

// Where the compressor reads its input: n bytes from byte first on.
using BYTE_READER = std::function<void(std::uint64_t first, std::uint32_t n, std::uint8_t* out)>;

// The compressor's working state: one per call, so calls never share it.
// Every position goes into a chain of the positions whose first three bytes
// hash alike; a copy is looked for among the earlier positions of the
// window with the same three bytes, oldest first, the first longest winning.
// The input is read a block at a time into a buffer that keeps the window
// behind the current position and the lookahead before it.
class COMPRESSOR {
public:
    COMPRESSOR(BYTE_READER reader, std::uint32_t length, std::uint32_t window)
        : m_reader(std::move(reader)), m_length(length), m_window(window), m_ends(N_CHAINS), m_next(RING, NONE),
          m_buffer(std::min<std::uint64_t>(length, KEEP + BLOCK) + 8)
    {}

    std::uint8_t at(std::uint64_t position) const
    {
        return position < m_length ? m_buffer[std::size_t(position - m_base)] : 0xFF;
    }

    // The three bytes from position (0xFF past the end).
    std::uint32_t group(std::uint64_t position) const
    {
        if (position + 3 <= m_length) {
            const std::uint8_t* b = &m_buffer[std::size_t(position - m_base)];
            return std::uint32_t(b[0]) << 16 | std::uint32_t(b[1]) << 8 | b[2];
        }
        return std::uint32_t(at(position)) << 16 | std::uint32_t(at(position + 1)) << 8 | at(position + 2);
    }

    static std::uint32_t chain(std::uint32_t group) { return (group * 2654435761u) >> (32 - CHAIN_BITS); }

    // How many bytes from q < p equal those from p, counted up to max and to
    // the end of the data; eight bytes at a time.
    std::uint32_t same_bytes(std::uint32_t p, std::uint32_t q, std::uint32_t max) const
    {
        const std::uint32_t n = std::min(max, m_length - p);
        const std::uint8_t* a = &m_buffer[p - m_base];
        const std::uint8_t* b = &m_buffer[q - m_base];
        std::uint32_t k = 0;
        for (; k + 8 <= n; k += 8) {
            std::uint64_t x = 0, y = 0;
            std::memcpy(&x, a + k, 8);
            std::memcpy(&y, b + k, 8);
            if (x != y) {
                if constexpr (std::endian::native == std::endian::little)
                    return k + std::uint32_t(std::countr_zero(x ^ y)) / 8;
                break;
            }
        }
        while (k < n && a[k] == b[k]) ++k;
        return k;
    }

    // Makes the bytes from the window behind p to the lookahead past it
    // available: the buffer moves on and reads the next block when the
    // lookahead would pass its end.
    void fill(std::uint32_t p)
    {
        const std::uint64_t wanted = std::min<std::uint64_t>(m_length, std::uint64_t(p) + AHEAD_BYTES);
        if (m_end >= wanted) return;
        const std::uint32_t base = p > KEEP ? p - KEEP : 0;
        if (base > m_base) {
            std::memmove(m_buffer.data(), &m_buffer[base - m_base], m_end - base);
            m_base = base;
        }
        const std::uint32_t n =
            std::uint32_t(std::min<std::uint64_t>(m_length - m_end, m_buffer.size() - 8 - (m_end - m_base)));
        m_reader(m_end, n, &m_buffer[m_end - m_base]);
        m_end += n;
    }

    // Adds the nodes of every position below p. A chain keeps no position
    // more than the window behind its newest one, so every position of a
    // chain whose newest one is in the window lies inside the ring.
    // The chain ends of the positions a little ahead are fetched early: the
    // chains are read in no order the cache can foresee.
    void add_nodes(std::uint32_t p)
    {
        const std::uint32_t stop = std::min(p, m_length);
        for (; m_next_node < stop; ++m_next_node) {
            const std::uint32_t q = m_next_node;
            // The chain of each position is taken once, AHEAD positions
            // before it is linked, and its ends fetched then.
            const std::uint32_t ahead = q + AHEAD;
            std::uint32_t& slot = m_ahead[ahead % AHEAD];
            const std::uint32_t c = slot;
            if (ahead < m_length) {
                slot = chain(group(ahead));
                __builtin_prefetch(&m_ends[slot], 1);
            }
            std::uint32_t& head = m_ends[c].head;
            std::uint32_t& tail = m_ends[c].tail;
            m_next[q % RING] = NONE;
            if (tail == NONE || q - tail > m_window) {
                // A new chain: the old one left the window (its links may be reused).
                head = q;
            } else {
                m_next[tail % RING] = q;
                while (q - head > m_window) head = m_next[head % RING];
            }
            tail = q;
        }
    }

    // The longest earlier copy for position p: {distance, length}, length 0
    // when none.
    std::pair<std::uint32_t, std::uint32_t> find_copy(std::uint32_t p) const
    {
        const std::uint32_t g = group(p);
        const std::uint32_t c = chain(g);
        // A chain whose newest position left the window holds no candidate
        // (and its older links may be reused); otherwise every position of
        // the chain lies within twice the window behind p, inside the ring.
        const std::uint32_t tail = m_ends[c].tail;
        if (tail == NONE || p - tail >= m_window) return {0, 0};
        std::uint32_t best_q = 0, best_length = 0;
        for (std::uint32_t q = m_ends[c].head;; q = m_next[q % RING]) {
            if (p - q < m_window && group(q) == g &&
                // Only a copy longer than the best can win: it must match at
                // the best one's last group too.
                (best_length == 0 || (std::uint64_t(q) + best_length < p &&
                                      group(std::uint64_t(p) + best_length) == group(std::uint64_t(q) + best_length)))) {
                std::uint32_t length = 3;
                bool further = false;
                // The groups inside the data compare by the run of equal
                // bytes (one pass over them); those past its end, padded, one
                // by one. The lookahead of the reader limits how far a match
                // is followed.
                const std::uint32_t same = same_bytes(p, q, std::min(MAX_COPY, LOOKAHEAD) + 3);
                // The steps the loop below would take inside the data at once:
                // every length L = 3, 6, ... up to the least of the limits
                // passes.
                const std::int64_t limit =
                    std::min({std::int64_t(p) - q - 1, std::int64_t(std::min(MAX_COPY, LOOKAHEAD)) - 1,
                              std::int64_t(m_length) - p - 3, std::int64_t(same) - 3});
                if (limit >= 3) {
                    length += 3 * std::uint32_t(limit / 3);
                    further = true;
                }
                while (std::uint64_t(q) + length < p && length < MAX_COPY && length < LOOKAHEAD &&
                       (std::uint64_t(p) + length + 3 <= m_length
                            ? same >= length + 3
                            : group(std::uint64_t(p) + length) == group(std::uint64_t(q) + length))) {
                    length += 3;
                    further = true;
                }
                if (further && length > best_length) {
                    best_length = length;
                    best_q = q;
                }
                if (best_length >= MAX_COPY) break;
            }
            if (q == tail) break;
        }
        if (best_length == 0) return {0, 0};
        if (best_q + best_length >= p) best_length = p - best_q;
        best_length = std::min(best_length, MAX_COPY);
        return {p - best_q, best_length};
    }

    // Compresses the whole input into writer; false when the output would
    // pass its limit.
    bool run(BIT_WRITER& writer)
    {
        if (!writer.put(m_length, 32)) return false;
        for (std::uint32_t i = 0; i < AHEAD; ++i) {
            fill(i);
            if (i < m_length) m_ahead[i] = chain(group(i));
        }
        std::uint32_t p = 0;
        while (p < m_length) {
            fill(p);
            writer.position = p;
            add_nodes(p);
            const auto [distance, length] = find_copy(p);
            if (length > 0) {
                const std::uint32_t width = significant_bits(std::min(p, m_window));
                if (!writer.put(1, 1) || !writer.put(distance, width) || !writer.put(length, 8)) return false;
                p += length;
            } else {
                if (!writer.put(std::uint32_t(at(p)) << 1, 9) ||
                    !writer.put(std::uint32_t(at(std::uint64_t(p) + 1)) | std::uint32_t(at(std::uint64_t(p) + 2)) << 8,
                                16))
                    return false;
                p += 3;
            }
        }
        return true;
    }

private:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
    static constexpr std::uint32_t CHAIN_BITS = 15;
    static constexpr std::uint32_t N_CHAINS = 1u << CHAIN_BITS;
    // Links of the last RING positions: more than twice the largest window.
    static constexpr std::uint32_t RING = 1u << 15;
    // How far ahead add_nodes takes the chains (a power of two).
    static constexpr std::uint32_t AHEAD = 16;
    // The buffer keeps at least the largest window (and a little) behind the
    // current position and the lookahead (a copy and its last group, the
    // chains taken ahead) before it, and reads BLOCK bytes at a time.
    static constexpr std::uint32_t KEEP = 8192 + 64;
    static constexpr std::uint32_t AHEAD_BYTES = 512;
    static constexpr std::uint32_t BLOCK = 1u << 18;
    // The oldest and the newest position of a chain, side by side (one
    // cache line for both).
    struct ENDS {
        std::uint32_t head = NONE;
        std::uint32_t tail = NONE;
    };

    BYTE_READER m_reader;
    std::uint32_t m_length;
    std::uint32_t m_window;
    std::vector<ENDS> m_ends;
    std::vector<std::uint32_t> m_next;
    std::uint32_t m_ahead[AHEAD] = {};
    std::uint32_t m_next_node = 0;
    // Input bytes m_base to m_end (exclusive), with 8 spare bytes at the end.
    std::vector<std::uint8_t, PGMIO_UNSET_ALLOCATOR<std::uint8_t>> m_buffer;
    std::uint32_t m_base = 0;
    std::uint32_t m_end = 0;
};

std::uint32_t window_of(std::uint32_t conversion_mode)
{
    return (conversion_mode == SVF_JAM_2 || conversion_mode == SVF_JBC_2) ? 8191 : 8192;
}

}  // namespace

std::uint32_t pgmio_jam_compress(const std::uint8_t* input, std::uint32_t length, std::uint8_t* output,
                                 std::uint32_t limit, std::uint32_t conversion_mode)
{
    if (input == nullptr || length == 0) return 0;
    std::uint32_t written = 0;
    auto writer = std::make_unique<BIT_WRITER>(limit, [&](const std::uint8_t* bytes, std::uint32_t n, std::uint32_t) {
        std::memcpy(output + written, bytes, n);
        written += n;
    });
    COMPRESSOR compressor(
        [input](std::uint64_t first, std::uint32_t n, std::uint8_t* out) { std::memcpy(out, input + first, n); },
        length, window_of(conversion_mode));
    if (!compressor.run(*writer)) return 0xFFFFFFFF;
    return writer->finish();
}

namespace {

// Text gathered into a block and handed on whenever the block is full.
template <class SINK>
class TEXT_BLOCK {
public:
    explicit TEXT_BLOCK(SINK& sink) : m_sink(sink) {}
    ~TEXT_BLOCK() { flush(); }
    TEXT_BLOCK(const TEXT_BLOCK&) = delete;
    TEXT_BLOCK& operator=(const TEXT_BLOCK&) = delete;
    void put(char c)
    {
        m_text[m_used++] = c;
        if (m_used == sizeof m_text) flush();
    }
    // Room for n more characters at once (n at most a line and its break).
    char* reserve(std::size_t n)
    {
        if (m_used + n > sizeof m_text) flush();
        char* at = m_text + m_used;
        m_used += n;
        return at;
    }
    void flush()
    {
        if (m_used != 0) m_sink(m_text, m_used);
        m_used = 0;
    }

private:
    SINK& m_sink;
    char m_text[1 << 16];
    std::size_t m_used = 0;
};

const char SIX_BIT_ALPHABET[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@";

// The 6-bit text of a compressed array made as its bytes come: three bytes
// give four characters, a line break after every 64th character; the last
// one or two bytes give the values their bits fill (the last padded with 0
// bits).
template <class SINK>
class SIX_BIT_TEXT {
public:
    explicit SIX_BIT_TEXT(SINK& sink) : m_block(std::make_unique<TEXT_BLOCK<SINK>>(sink)) {}
    void put(const std::uint8_t* bytes, std::size_t n)
    {
        while (n > 0 && m_kept != 0) {
            m_rest[m_kept++] = *bytes++;
            --n;
            if (m_kept == 3) {
                group(m_rest);
                m_kept = 0;
            }
        }
        // Whole lines (48 bytes) at once where a line starts.
        for (; n >= 3; bytes += 3, n -= 3) {
            if (m_in_line == 0) {
                for (; n >= 48; bytes += 48, n -= 48) {
                    char* text = m_block->reserve(65);
                    for (int i = 0; i < 16; ++i) four(bytes + 3 * i, text + 4 * i);
                    text[64] = '\n';
                }
                if (n < 3) break;
            }
            group(bytes);
        }
        for (std::size_t i = 0; i < n; ++i) m_rest[m_kept++] = bytes[i];
    }
    void finish()
    {
        if (m_kept != 0) {
            const std::uint32_t w = std::uint32_t(m_rest[0]) | (m_kept > 1 ? std::uint32_t(m_rest[1]) << 8 : 0);
            const std::uint32_t n_values = (m_kept * 8 + 5) / 6;
            for (std::uint32_t v = 0; v < n_values; ++v) put_char(SIX_BIT_ALPHABET[(w >> (6 * v)) & 63u]);
            m_kept = 0;
        }
        m_block->flush();
    }

private:
    static void four(const std::uint8_t* b, char* text)
    {
        const std::uint32_t w = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16;
        text[0] = SIX_BIT_ALPHABET[w & 63u];
        text[1] = SIX_BIT_ALPHABET[(w >> 6) & 63u];
        text[2] = SIX_BIT_ALPHABET[(w >> 12) & 63u];
        text[3] = SIX_BIT_ALPHABET[w >> 18];
    }
    void group(const std::uint8_t* b)
    {
        char text[4];
        four(b, text);
        for (char c : text) put_char(c);
    }
    void put_char(char c)
    {
        m_block->put(c);
        if (++m_in_line == 64) {
            m_block->put('\n');
            m_in_line = 0;
        }
    }
    std::unique_ptr<TEXT_BLOCK<SINK>> m_block;
    std::uint32_t m_in_line = 0;
    std::uint8_t m_rest[3] = {};
    std::uint32_t m_kept = 0;
};

template <class SINK>
void six_bit_text(SINK& sink, const std::uint8_t* packed, std::uint32_t size)
{
    SIX_BIT_TEXT<SINK> text(sink);
    text.put(packed, size);
    text.finish();
}

template <class SINK>
void hex_bits_text(SINK& sink, const std::uint8_t* data, std::uint32_t n_bits)
{
    static const char HEX[] = "0123456789ABCDEF";
    auto block = std::make_unique<TEXT_BLOCK<SINK>>(sink);
    if (n_bits % 4 == 0) {
        // Whole digits: each line break falls after a digit; a whole byte
        // gives two digits, its high one first.
        std::uint32_t k = n_bits;
        if (k % 8 != 0) {
            k -= 4;
            // The odd digit is the low half of the top byte (k is a multiple of 8).
            block->put(HEX[data[k / 8] & 15u]);
            if ((n_bits - k) % 256 == 0) block->put('\n');
        }
        while (k >= 8) {
            k -= 8;
            const std::uint8_t b = data[k / 8];
            block->put(HEX[b >> 4]);
            if ((n_bits - k - 4) % 256 == 0) block->put('\n');
            block->put(HEX[b & 15u]);
            if ((n_bits - k) % 256 == 0) block->put('\n');
        }
        return;
    }
    unsigned digit = 0;
    std::uint32_t written = 0;
    for (std::uint32_t k = n_bits; k-- > 0;) {
        if ((data[k / 8] >> (k % 8)) & 1u) digit |= 1u << (k % 4);
        if (k % 4 == 0) {
            block->put(HEX[digit]);
            digit = 0;
        }
        if (++written % 256 == 0) block->put('\n');
    }
}

}  // namespace

std::string pgmio_jam_six_bit_text(const std::uint8_t* packed, std::uint32_t size)
{
    std::string text;
    const std::uint64_t n_values = (std::uint64_t(size) * 8 + 5) / 6;
    text.reserve(static_cast<std::size_t>(n_values + n_values / 64));
    auto sink = [&](const char* p, std::size_t n) { text.append(p, n); };
    six_bit_text(sink, packed, size);
    return text;
}

std::string pgmio_jam_hex_bits_text(const std::uint8_t* data, std::uint32_t n_bits)
{
    std::string text;
    text.reserve(n_bits / 4 + n_bits / 256 + 2);
    auto sink = [&](const char* p, std::size_t n) { text.append(p, n); };
    hex_bits_text(sink, data, n_bits);
    return text;
}

void pgmio_jam_put_six_bit_text(std::ostream& out, const std::uint8_t* packed, std::uint32_t size)
{
    auto sink = [&](const char* p, std::size_t n) { out.write(p, std::streamsize(n)); };
    six_bit_text(sink, packed, size);
}

void pgmio_jam_put_hex_bits_text(std::ostream& out, const std::uint8_t* data, std::uint32_t n_bits)
{
    auto sink = [&](const char* p, std::size_t n) { out.write(p, std::streamsize(n)); };
    hex_bits_text(sink, data, n_bits);
}

std::vector<std::uint32_t> pgmio_jam_six_bit_values(const std::uint8_t* packed, std::uint32_t size)
{
    std::vector<std::uint32_t> values;
    const std::uint64_t total_bits = std::uint64_t(size) * 8;
    values.reserve(static_cast<std::size_t>((total_bits + 5) / 6));
    for (std::uint64_t bit = 0; bit < total_bits; bit += 6) {
        std::uint32_t value = 0;
        for (std::uint32_t i = 0; i < 6 && bit + i < total_bits; ++i)
            if ((packed[(bit + i) / 8] >> ((bit + i) % 8)) & 1u) value |= 1u << i;
        values.push_back(value);
    }
    return values;
}

// ---------------------------------------------------------------------------
// Arrays read from their pieces
// ---------------------------------------------------------------------------

void PGMIO_JAM_ARRAY::add_bits(const std::uint8_t* bytes, std::uint32_t n_bits)
{
    if (n_bits == 0) return;
    m_pieces.push_back({m_bits, bytes, n_bits, false});
    m_bits += n_bits;
}

void PGMIO_JAM_ARRAY::add_owned(std::vector<std::uint8_t> bytes, std::uint32_t n_bits)
{
    if (n_bits == 0) return;
    m_owned.push_back(std::move(bytes));
    add_bits(m_owned.back().data(), n_bits);
}

void PGMIO_JAM_ARRAY::add_fill(bool one, std::uint32_t n_bits)
{
    if (n_bits == 0) return;
    if (!m_pieces.empty() && m_pieces.back().bytes == nullptr && m_pieces.back().one == one &&
        std::uint64_t(m_pieces.back().n_bits) + n_bits <= 0xFFFFFFFFu) {
        m_pieces.back().n_bits += n_bits;
    } else {
        m_pieces.push_back({m_bits, nullptr, n_bits, one});
    }
    m_bits += n_bits;
}

const std::uint8_t* PGMIO_JAM_ARRAY::in_place() const
{
    return m_pieces.size() == 1 && m_pieces[0].bytes != nullptr ? m_pieces[0].bytes : nullptr;
}

void PGMIO_JAM_ARRAY::read(std::uint64_t first, std::uint32_t n_bits, std::uint8_t* out) const
{
    auto set_bit = [out](std::uint32_t at, bool one) {
        const std::uint8_t mask = std::uint8_t(1u << (at % 8));
        out[at / 8] = one ? std::uint8_t(out[at / 8] | mask) : std::uint8_t(out[at / 8] & ~mask);
    };
    // Bits to n from at on: one by one up to a byte boundary, whole bytes,
    // the rest one by one.
    auto fill = [&](std::uint32_t at, std::uint32_t n, bool one) {
        for (; n > 0 && at % 8 != 0; --n) set_bit(at++, one);
        std::memset(out + at / 8, one ? 0xFF : 0x00, n / 8);
        at += n / 8 * 8;
        for (n %= 8; n > 0; --n) set_bit(at++, one);
    };
    std::uint32_t done = 0;
    // The piece that holds bit first: the last one starting at or before it.
    auto piece = std::upper_bound(m_pieces.begin(), m_pieces.end(), first,
                                  [](std::uint64_t bit, const PIECE& p) { return bit < p.start; });
    if (piece != m_pieces.begin()) --piece;
    for (; done < n_bits && piece != m_pieces.end(); ++piece) {
        const std::uint64_t from = first + done;
        if (from >= piece->start + piece->n_bits) continue;
        const std::uint32_t offset = std::uint32_t(from - piece->start);
        const std::uint32_t take = std::min(piece->n_bits - offset, n_bits - done);
        if (piece->bytes == nullptr) {
            fill(done, take, piece->one);
        } else if (done % 8 == 0 && offset % 8 == 0) {
            std::memcpy(out + done / 8, piece->bytes + offset / 8, take / 8);
            if (take % 8 != 0)
                out[(done + take) / 8] = std::uint8_t(piece->bytes[(offset + take) / 8] & ((1u << (take % 8)) - 1));
        } else {
            std::uint32_t to = done, source = offset;
            PGMIO_PCF_DATA::copy_bits(out, to, piece->bytes, source, take);
        }
        done += take;
    }
    if (done < n_bits) fill(done, n_bits - done, false);
    if (n_bits % 8 != 0) out[n_bits / 8] &= std::uint8_t((1u << (n_bits % 8)) - 1);
}

namespace {

// The hexadecimal text of an array's first n_bits bits. The text starts at
// the last bit: an array of several pieces is gathered first.
void put_hex_array(std::ostream& out, const PGMIO_JAM_ARRAY& array, std::uint32_t n_bits)
{
    if (const std::uint8_t* bytes = array.in_place()) {
        pgmio_jam_put_hex_bits_text(out, bytes, n_bits);
        return;
    }
    std::vector<std::uint8_t, PGMIO_UNSET_ALLOCATOR<std::uint8_t>> bytes(std::max<std::uint32_t>((n_bits + 7) / 8, 1));
    array.read(0, n_bits, bytes.data());
    pgmio_jam_put_hex_bits_text(out, bytes.data(), n_bits);
}

}  // namespace

void pgmio_jam_put_array(std::ostream& out, const std::string& name, const PGMIO_JAM_ARRAY& array,
                         std::uint32_t n_bits, std::uint32_t conversion_mode,
                         std::vector<std::vector<std::uint8_t>>* beside)
{
    const std::uint32_t n_bytes = (n_bits + 7) / 8;
    const std::string head = "BOOLEAN " + name + "[" + std::to_string(n_bits) + "] = ";
    auto hexadecimal = [&] {
        out << head << "$\n";
        put_hex_array(out, array, n_bits);
        out << ";\n\n";
    };
    if (n_bytes == 0) {
        hexadecimal();
        // Its (empty) bytes beside too: the compiler takes every "$" without
        // digits as the next entry given beside, in order.
        if (beside != nullptr) beside->emplace_back();
        return;
    }
    const bool stapl = conversion_mode == SVF_JAM_2 || conversion_mode == SVF_JBC_2;
    const std::string compressed_head = head + (stapl ? "@" : "ACA") + "\n";
    auto sink = [&out](const char* text, std::size_t n) { out.write(text, std::streamsize(n)); };
    SIX_BIT_TEXT<decltype(sink)> text(sink);
    // The compressed bytes are held until the compressed form is sure to be
    // smaller than the array (a token covers 3 bytes or more in 25 bits or
    // fewer), then written as they come; an array that compresses badly is
    // held whole, to be written in hexadecimal after all.
    bool sure = false;
    std::vector<std::uint8_t> held;
    // Bytes given beside the text are held whole (pages are taken as they
    // are written).
    if (beside != nullptr) held.reserve(n_bytes);
    auto take = [&](const std::uint8_t* bytes, std::uint32_t n, std::uint32_t position) {
        if (beside != nullptr) {
            held.insert(held.end(), bytes, bytes + n);
            return;
        }
        if (sure) {
            text.put(bytes, n);
            return;
        }
        held.insert(held.end(), bytes, bytes + n);
        const std::uint64_t most = (std::uint64_t(held.size()) + 1) * 8 + 25 * ((std::uint64_t(n_bytes) - position + 2) / 3);
        if (most + 8 <= std::uint64_t(n_bytes) * 8) {
            out << compressed_head;
            text.put(held.data(), held.size());
            std::vector<std::uint8_t>().swap(held);
            sure = true;
        }
    };
    auto writer = std::make_unique<BIT_WRITER>(n_bytes, take);
    COMPRESSOR compressor(
        [&array](std::uint64_t first, std::uint32_t n, std::uint8_t* bytes) { array.read(first * 8, n * 8, bytes); },
        n_bytes, window_of(conversion_mode));
    const bool fits = compressor.run(*writer);
    const std::uint32_t size = fits ? writer->finish() : 0xFFFFFFFF;
    PGMIO_CHECK(SOURCE_JAM_ARRAYS, fits || !sure, "compressed size below the array");
    if (!sure) {
        if (size == 0 || size == 0xFFFFFFFF || size >= n_bytes) {
            if (beside == nullptr) {
                hexadecimal();
                return;
            }
            // An array that does not compress goes to the compiler as its
            // bytes, not as twice as many hexadecimal digits to parse back.
            std::vector<std::uint8_t>().swap(held);
            std::vector<std::uint8_t> bytes(n_bytes);
            array.read(0, n_bits, bytes.data());
            out << head << "$\n;\n\n";
            beside->push_back(std::move(bytes));
            return;
        }
        out << compressed_head;
        if (beside != nullptr) {
            // The bytes the 6-bit text gives back: its last character's
            // padding bits can make one more zero byte.
            const std::uint64_t characters = (std::uint64_t(held.size()) * 8 + 5) / 6;
            held.resize(std::size_t((characters * 6 + 7) / 8), 0);
            out << ";\n\n";
            beside->push_back(std::move(held));
            return;
        }
        text.put(held.data(), held.size());
    }
    text.finish();
    out << ";\n\n";
}

bool PGMIO_JAM::apl_alloc_buffer(std::uint32_t bytes)
{
    try {
        const std::size_t size = m_apl_buffer.size() + bytes;
        if (size > m_apl_buffer.capacity()) {
            // Grown geometrically; an array of image size asks for huge pages
            // before its first touch (a fault per 2 MiB, not per 4 KiB).
            m_apl_buffer.reserve(std::max(size, 2 * m_apl_buffer.capacity()));
            pgmio_advise_huge_pages(m_apl_buffer.data(), m_apl_buffer.capacity());
        }
        m_apl_buffer.resize(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void PGMIO_JAM::apl_free_buffer()
{
    std::vector<std::uint8_t>().swap(m_apl_buffer);
    m_apl_buffer_index = 0;
}

void PGMIO_JAM::set_bits(std::uint32_t value, std::uint32_t position, std::uint32_t count)
{
    const std::uint64_t needed = (std::uint64_t(m_apl_buffer_index) + count + 7) / 8;
    if (m_apl_buffer.size() < needed && !apl_alloc_buffer(APL_GROWTH)) return;
    if (m_apl_buffer.size() < (std::uint64_t(position) + count + 7) / 8) return;
    std::uint8_t source[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                              std::uint8_t(value >> 24)};
    std::uint32_t source_bit = 0;
    copy_bits(m_apl_buffer.data(), position, source, source_bit, std::min<std::uint32_t>(count, 32));
}

std::uint8_t PGMIO_JAM::reverse_byte(std::uint32_t byte)
{
    return pgm_reverse_byte(static_cast<std::uint8_t>(byte));
}

void PGMIO_JAM::svf_align_data(const std::uint8_t* data, std::uint32_t n_bits)
{
    PGMIO_CHECK(SOURCE_JAM_ARRAYS, data != nullptr, "in_data != NULL");
    pgmio_jam_put_hex_bits_text(*m_out, data, n_bits);
    *m_out << ";\n";
}

void PGMIO_JAM::write_data(std::ostream& out, const std::uint8_t* data, std::uint32_t first, std::uint32_t count)
{
    if (count == 0) return;
    std::vector<std::uint8_t> scratch((count + 7) / 8, 0);
    std::uint32_t destination = 0, source = first;
    copy_bits(scratch.data(), destination, data, source, count);
    std::uint32_t written = 0;
    char text[8];
    auto put = [&](const char* chunk) {
        for (const char* c = chunk; *c; ++c) {
            out << *c;
            if (++written == 70) {
                out << "\n\t ";
                written = 0;
            }
        }
    };
    std::size_t byte = scratch.size();
    if (count % 8 != 0) {
        --byte;
        const unsigned bits = count % 8;
        std::snprintf(text, sizeof text, bits <= 4 ? "%X" : "%02X", unsigned(scratch[byte]));
        put(text);
    }
    while (byte-- > 0) {
        std::snprintf(text, sizeof text, "%02X", unsigned(scratch[byte]));
        put(text);
    }
}

std::uint32_t PGMIO_JAM::array_number() const
{
    const auto flag = [this](GEN_STATE s) { return m_gen_state[s]; };
    switch (m_svf_mode) {
        case 1:
            return m_operation != 0 ? 22 : 21;
        case 2:
            return m_operation != 0 ? 24 : 23;
        case 4:
            return m_operation == 5 ? 93 : 42;
        case 8:
            return m_operation == 8 ? 98 : 50;
        case 16:
            return 53;
        case 32:
            return m_operation != 0 ? 63 : 62;
        case 64:
            return m_operation == 8 ? 106 : m_operation == 6 ? 99 : 100;
        case 128:
            if (m_operation == 0) {
                if (flag(GEN_SFL_SECTOR)) return flag(GEN_SFL_BLANK) ? 129 : 130;
                return flag(GEN_SFL_BLANK) ? 116 : flag(GEN_SFL_ENHANCED) ? 122 : 103;
            }
            if (m_operation == 9) {
                if (flag(GEN_FOUR_BYTE_ADDRESS)) return 138;
                if (flag(GEN_SFL_SECTOR) && flag(GEN_SECTOR_RECORD)) return 128;
                if (flag(GEN_SFL_SECTOR) && flag(GEN_SECTOR_BLANK)) return 127;
                pgmio_internal_error("Invalid JAM Array Number", SOURCE_JAM_ARRAYS, __LINE__);
            }
            return flag(GEN_SFL_CRC) ? 117 : flag(GEN_SFL_RAW) ? 118 : flag(GEN_SFL_ADDRESS) ? 123 : 104;
        case 256:
            if (m_operation == 1) return 108;
            PGMIO_CHECK(SOURCE_JAM_ARRAYS, m_operation == SVF_PROGRAM_KEY, "this->operation == SVF_PROGRAM_KEY");
            return 110;
        case 512:
            if (!flag(GEN_QPFL)) return flag(GEN_PFL_BYPASS) ? 124 : m_operation == 3 ? 114 : 112;
            if (m_operation == 3) {
                switch (m_quad_flash_count) {
                    case 1:
                        return 131;
                    case 2:
                        return 132;
                    case 4:
                        return 133;
                    case 8:
                        return 216;
                    default:
                        pgmio_internal_error("Invalid Quad IO Flash count", SOURCE_JAM_ARRAYS, __LINE__);
                }
            }
            return flag(GEN_QPFL_ADDRESS) ? 134 : 137;
        case 1024:
            return m_operation == 8 ? 173 : 172;
        case 2048:
            return m_operation == 2 ? 176 : m_operation == 0 ? 177 : 178;
        default:
            pgmio_internal_error("Unsupported mode", SOURCE_JAM_ARRAYS, __LINE__);
    }
}

std::uint32_t PGMIO_JAM::array_length() const
{
    if (m_device_chain == nullptr) return 1;
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    if (m_exam_only) {
        const PGMIO_PCF_FILE_INFO* record = device_record(m_exam_device_index);
        if (record == nullptr || record->get_device_constants() == nullptr) return 1;
        return std::uint32_t(std::int64_t(record->get_size_of_shift_register()) *
                             (record->get_device_constants()->m_n_wlsr_bits - 2));
    }
    if (m_blank_check_only) {
        std::int32_t largest = 0;
        for (std::uint32_t i = 0; i < chain.size(); ++i) {
            const DIZ_IVOICE* device = chain[i] != nullptr ? chain[i]->get_device() : nullptr;
            if (device == nullptr || int(device->get_user_family_type()) == FAMILY_GENERIC) continue;
            const PGMIO_PCF_FILE_INFO* record = device_record(i);
            if (record != nullptr) largest = std::max(largest, record->get_size_of_shift_register());
        }
        return std::max<std::uint32_t>(1, std::uint32_t(chain.size()) + std::uint32_t(largest));
    }
    return 1;
}

void PGMIO_JAM::apl_write_buffer()
{
    static const std::uint8_t NO_DATA = 0;
    const std::uint8_t* data = m_apl_buffer.empty() ? &NO_DATA : m_apl_buffer.data();
    PGMIO_JAM_ARRAY array;
    // Whole bytes: the compressor reads the bits of the last byte past the
    // array as the buffer holds them.
    array.add_bits(data, m_apl_buffer.empty() ? 8 : std::uint32_t(std::min<std::uint64_t>(
                                                       (std::uint64_t(m_apl_buffer_index) + 7) / 8 * 8,
                                                       std::uint64_t(m_apl_buffer.size()) * 8)));
    apl_write_array(array, m_apl_buffer_index);
}

void PGMIO_JAM::apl_write_array(const PGMIO_JAM_ARRAY& array, std::uint32_t n_bits)
{
    PGMIO_CHECK(SOURCE_JAM_ARRAYS, m_out != nullptr, "output stream != NULL");
    std::ostream& out = *m_out;
    const std::uint32_t number = array_number();
    if (!m_header_written) {
        const std::uint32_t length = array_length();
        m_header_written = true;
        out << "BOOLEAN A96[" << length << "];\n"
            << "INTEGER A97 = " << length << ";\n";
    }
    if (m_exam_only || m_blank_check_only) {
        out << "BOOLEAN A" << number << "[" << array_length() << "];\n";
        return;
    }
    // Mended: an array without bits (an SRAM chain whose bitstreams are not
    // built) is declared with one 0 bit, so that the file still compiles.
    if (n_bits == 0) {
        out << "BOOLEAN A" << number << "[1] = $0;\n\n";
        return;
    }
    if (m_compress && n_bits <= MAX_PLAIN_BITS) {
        PGMIO_CHECK(SOURCE_JAM_ARRAYS, m_conversion_mode == SVF_JAM_2 || m_conversion_mode == SVF_JBC_2,
                    "(this->conversion_mode == SVF_JAM_2) || (this->conversion_mode == SVF_JBC_2)");
        std::vector<std::uint8_t> bytes((n_bits + 7) / 8);
        array.read(0, n_bits, bytes.data());
        out << "BOOLEAN A" << number << "[" << n_bits << "] = $\n";
        svf_align_data(bytes.data(), n_bits);
        return;
    }
    if (!m_compress) {
        out << "BOOLEAN A" << number << "[" << n_bits << "] = $\n";
        put_hex_array(out, array, n_bits);
        out << ";\n\n";
        return;
    }
    pgmio_jam_put_array(out, "A" + std::to_string(number), array, n_bits, m_conversion_mode, m_beside);
}
