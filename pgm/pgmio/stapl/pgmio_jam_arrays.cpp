// STAPL data arrays: the array writer (hexadecimal or compressed 6-bit
// text), the data compressor and the small bit and hex routines.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Fields packed least significant bit first into bytes, up to a limit. The
// bits gather in a word and leave a whole byte at a time.
class BIT_WRITER {
public:
    BIT_WRITER(std::uint8_t* out, std::uint32_t limit) : m_out(out), m_limit(limit) {}
    // False when the field would reach past the limit (nothing is written then).
    bool put(std::uint32_t value, std::uint32_t n_bits)
    {
        if (n_bits == 0) return true;
        if ((std::uint64_t(m_bytes) * 8 + m_held + n_bits + 7) / 8 > m_limit) return false;
        m_word |= (std::uint64_t(value) & ((std::uint64_t(1) << n_bits) - 1)) << m_held;
        m_held += n_bits;
        while (m_held >= 8) {
            m_out[m_bytes++] = std::uint8_t(m_word);
            m_word >>= 8;
            m_held -= 8;
        }
        return true;
    }
    // Writes the last, partly filled byte (padded with 0 bits); the bytes used.
    std::uint32_t finish()
    {
        if (m_held != 0) {
            m_out[m_bytes++] = std::uint8_t(m_word);
            m_word = 0;
            m_held = 0;
        }
        return m_bytes;
    }

private:
    std::uint8_t* m_out;
    std::uint32_t m_limit;
    std::uint32_t m_bytes = 0;  // whole bytes written
    std::uint64_t m_word = 0;   // bits not yet written, m_held of them
    std::uint32_t m_held = 0;
};

std::uint32_t significant_bits(std::uint32_t value)
{
    std::uint32_t n = 0;
    while (value != 0) {
        ++n;
        value >>= 1;
    }
    return std::max<std::uint32_t>(n, 1);
}

// The compressor's working state: one per call, so calls never share it.
// Every position goes into a chain of the positions whose first three bytes
// hash alike; a copy is looked for among the earlier positions of the
// window with the same three bytes, oldest first, the first longest winning.
class COMPRESSOR {
public:
    COMPRESSOR(const std::uint8_t* input, std::uint32_t length, std::uint32_t window)
        : m_in(input), m_length(length), m_window(window), m_ends(N_CHAINS), m_next(RING, NONE)
    {}

    std::uint8_t at(std::uint64_t position) const { return position < m_length ? m_in[position] : 0xFF; }

    // The three bytes from position (0xFF past the end).
    std::uint32_t group(std::uint64_t position) const
    {
        if (position + 3 <= m_length)
            return std::uint32_t(m_in[position]) << 16 | std::uint32_t(m_in[position + 1]) << 8 | m_in[position + 2];
        return std::uint32_t(at(position)) << 16 | std::uint32_t(at(position + 1)) << 8 | at(position + 2);
    }

    static std::uint32_t chain(std::uint32_t group) { return (group * 2654435761u) >> (32 - CHAIN_BITS); }

    // How many bytes from q < p equal those from p, counted up to max and to
    // the end of the data; eight bytes at a time.
    std::uint32_t same_bytes(std::uint32_t p, std::uint32_t q, std::uint32_t max) const
    {
        const std::uint32_t n = std::min(max, m_length - p);
        std::uint32_t k = 0;
        for (std::uint64_t a = 0, b = 0; k + 8 <= n; k += 8) {
            std::memcpy(&a, m_in + p + k, 8);
            std::memcpy(&b, m_in + q + k, 8);
            if (a != b) break;
        }
        while (k < n && m_in[p + k] == m_in[q + k]) ++k;
        return k;
    }

    // Adds the nodes of every position below p. A chain keeps no position
    // more than the window behind its newest one, so every position of a
    // chain whose newest one is in the window lies inside the ring.
    // The chain ends of the positions a little ahead are fetched early: the
    // chains are read in no order the cache can foresee.
    void add_nodes(std::uint32_t p)
    {
        for (; m_next_node < p && m_next_node < m_length; ++m_next_node) {
            const std::uint32_t q = m_next_node;
            if (std::uint64_t(q) + AHEAD + 3 <= m_length) __builtin_prefetch(&m_ends[chain(group(q + AHEAD))], 1);
            const std::uint32_t c = chain(group(q));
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

    std::uint32_t run(std::uint8_t* out, std::uint32_t limit)
    {
        BIT_WRITER writer(out, limit);
        if (!writer.put(m_length, 32)) return 0xFFFFFFFF;
        std::uint32_t p = 0;
        while (p < m_length) {
            add_nodes(p);
            const auto [distance, length] = find_copy(p);
            if (length > 0) {
                const std::uint32_t width = significant_bits(std::min(p, m_window));
                if (!writer.put(1, 1) || !writer.put(distance, width) || !writer.put(length, 8)) return 0xFFFFFFFF;
                p += length;
            } else {
                if (!writer.put(0, 1) || !writer.put(at(p), 8) || !writer.put(at(std::uint64_t(p) + 1), 8) ||
                    !writer.put(at(std::uint64_t(p) + 2), 8))
                    return 0xFFFFFFFF;
                p += 3;
            }
        }
        return writer.finish();
    }

private:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
    static constexpr std::uint32_t CHAIN_BITS = 15;
    static constexpr std::uint32_t N_CHAINS = 1u << CHAIN_BITS;
    // Links of the last RING positions: more than twice the largest window.
    static constexpr std::uint32_t RING = 1u << 15;
    // How far ahead add_nodes fetches a chain's ends.
    static constexpr std::uint32_t AHEAD = 16;
    // The oldest and the newest position of a chain, side by side (one
    // cache line for both).
    struct ENDS {
        std::uint32_t head = NONE;
        std::uint32_t tail = NONE;
    };

    const std::uint8_t* m_in;
    std::uint32_t m_length;
    std::uint32_t m_window;
    std::vector<ENDS> m_ends;
    std::vector<std::uint32_t> m_next;
    std::uint32_t m_next_node = 0;
};

}  // namespace

std::uint32_t pgmio_jam_compress(const std::uint8_t* input, std::uint32_t length, std::uint8_t* output,
                                 std::uint32_t limit, std::uint32_t conversion_mode)
{
    if (input == nullptr || length == 0) return 0;
    const std::uint32_t window = (conversion_mode == SVF_JAM_2 || conversion_mode == SVF_JBC_2) ? 8191 : 8192;
    COMPRESSOR compressor(input, length, window);
    return compressor.run(output, limit);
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

template <class SINK>
void six_bit_text(SINK& sink, const std::uint8_t* packed, std::uint32_t size)
{
    static const char ALPHABET[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@";
    const std::uint64_t total_bits = std::uint64_t(size) * 8;
    const std::uint64_t n_values = (total_bits + 5) / 6;
    auto block = std::make_unique<TEXT_BLOCK<SINK>>(sink);
    std::uint32_t in_line = 0;
    auto put = [&](std::uint32_t value) {
        block->put(ALPHABET[value & 63u]);
        if (++in_line == 64) {
            block->put('\n');
            in_line = 0;
        }
    };
    // Three bytes make four values; the last group takes what is left.
    std::uint64_t v = 0;
    for (std::uint64_t byte = 0; byte + 3 <= size; byte += 3, v += 4) {
        const std::uint32_t w = std::uint32_t(packed[byte]) | std::uint32_t(packed[byte + 1]) << 8 |
                                std::uint32_t(packed[byte + 2]) << 16;
        put(w);
        put(w >> 6);
        put(w >> 12);
        put(w >> 18);
    }
    for (std::uint64_t bit = v * 6; v < n_values; ++v, bit += 6) {
        const std::uint64_t byte = bit / 8;
        std::uint32_t window = packed[byte];
        if (byte + 1 < size) window |= std::uint32_t(packed[byte + 1]) << 8;
        put(window >> (bit % 8));
    }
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
    if (m_apl_buffer_index == 0) {
        out << "BOOLEAN A" << number << "[1] = $0;\n\n";
        return;
    }
    const std::uint32_t n_bits = m_apl_buffer_index;
    const std::uint32_t n_bytes = (n_bits + 7) / 8;
    const std::uint8_t* data = m_apl_buffer.data();
    static const std::uint8_t NO_DATA = 0;
    if (data == nullptr) data = &NO_DATA;
    auto hexadecimal = [&](const char* terminator) {
        out << "BOOLEAN A" << number << "[" << n_bits << "] = $\n";
        pgmio_jam_put_hex_bits_text(out, data, n_bits);
        out << terminator;
    };
    if (!m_compress) {
        hexadecimal(";\n\n");
        return;
    }
    if (n_bits <= MAX_PLAIN_BITS) {
        PGMIO_CHECK(SOURCE_JAM_ARRAYS, m_conversion_mode == SVF_JAM_2 || m_conversion_mode == SVF_JBC_2,
                    "(this->conversion_mode == SVF_JAM_2) || (this->conversion_mode == SVF_JBC_2)");
        out << "BOOLEAN A" << number << "[" << n_bits << "] = $\n";
        svf_align_data(data, n_bits);
        return;
    }
    // The compressor writes every byte it uses: the buffer is not zeroed first.
    std::vector<std::uint8_t, PGMIO_UNSET_ALLOCATOR<std::uint8_t>> packed(n_bytes);
    const std::uint32_t size = pgmio_jam_compress(data, n_bytes, packed.data(), n_bytes, m_conversion_mode);
    if (size == 0 || size == 0xFFFFFFFF || size >= n_bytes) {
        hexadecimal(";\n\n");
        return;
    }
    const bool stapl = m_conversion_mode == SVF_JAM_2 || m_conversion_mode == SVF_JBC_2;
    out << "BOOLEAN A" << number << "[" << n_bits << "] = " << (stapl ? "@" : "ACA") << "\n";
    pgmio_jam_put_six_bit_text(out, packed.data(), size);
    out << ";\n\n";
}
