/*
 * Walks a configuration stream in flash as a sequence of CRAM frames, write-last-frame blocks and
 * skip frames, and reports whether it reaches its closing block. The walk first passes the erased
 * bytes and searches for a good frame, then takes one item after another, each of which gives its
 * own length and so the place of the next. WALK reads the little-endian words and checks lengths
 * and CRCs; sim_walk_as_stream() keeps the position and the counts. The first item that does not
 * fit ends the walk with the reason in why.
 */
#include "jtag_sim_as_stream.h"

#include "prog_common.h"

#include <cstdio>
#include <vector>

namespace {

// How far past the erased bytes the first CRAM frame is looked for.
constexpr std::uint64_t SEARCH_BYTES = 1u << 20;
// The longest frame or block read (words), so that a damaged count never
// walks the whole flash in one step.
constexpr std::uint64_t MAX_WORDS = 1u << 20;

// The length is passed in bits as 32 bits wide; MAX_WORDS keeps each checked range far below that
// limit.
std::uint16_t crc16(const std::vector<std::uint8_t>& data)
{
    return PGM_COMMON::calculate_crc16(data.data(), 0, static_cast<std::uint32_t>(8 * data.size()), 0xFFFF, 0xA001);
}

std::string hex(std::uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

class WALK {
public:
    WALK(const std::function<std::uint8_t(std::uint64_t)>& byte, std::uint64_t size) : m_byte(byte), m_size(size) {}

    // Written as a subtraction so that a huge n cannot overflow at + n. word() and bytes() check
    // nothing themselves, so callers ask here first.
    bool has(std::uint64_t at, std::uint64_t n) const { return at <= m_size && n <= m_size - at; }
    std::uint32_t word(std::uint64_t at) const
    {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= std::uint32_t(m_byte(at + i)) << (8 * i);
        return w;
    }
    std::vector<std::uint8_t> bytes(std::uint64_t at, std::uint64_t n) const
    {
        std::vector<std::uint8_t> out(n);
        for (std::uint64_t i = 0; i < n; ++i) out[i] = m_byte(at + i);
        return out;
    }

    // The data words of the CRAM frame at at (0: not a frame head).
    std::uint64_t frame_words(std::uint64_t at) const
    {
        if (!has(at, 12) || word(at) != 0 || word(at + 4) != 0) return 0;
        const std::uint32_t u = m_byte(at + 8), o = m_byte(at + 9), t = m_byte(at + 10), s = m_byte(at + 11);
        // The layout word splits into h (bits 0-3), b (bits 4-17) and v (bits 18-31). With h 0 the
        // frame has 4 * v words: 0x40000 gives v = 1 and 4 words. Otherwise v counts once and b
        // three times, each doubled where its bit in h is set: 0x40011 gives 2 + 1 + 1 + 1 = 5.
        const std::uint64_t h = u & 15, v = 64ull * s + (t >> 2), b = 4096ull * (t & 3) + 16ull * o + (u >> 4);
        if (h == 0) return 4 * v;
        std::uint64_t w = 0;
        for (int i = 0; i < 4; ++i) w += ((h >> i) & 1 ? 2 : 1) * (i == 0 ? v : b);
        return w;
    }
    // Whether a whole CRAM frame with a good CRC word starts at at.
    bool frame_ok(std::uint64_t at, std::uint64_t w) const
    {
        // The size limit is tested before bytes() allocates anything. The CRC covers the data
        // words only, not the 12-byte head.
        if (w == 0 || w > MAX_WORDS || !has(at, 12 + 4 * w + 4)) return false;
        return word(at + 12 + 4 * w) == crc16(bytes(at + 12, 4 * w));
    }
    bool skip_head(std::uint64_t at) const
    {
        if (!has(at, 12)) return false;
        const std::uint32_t kind = word(at);
        if (kind != 0x00010CF2u && kind != 0x0000AD34u) return false;
        const std::vector<std::uint8_t> head = bytes(at, 10);
        return head[8] == 0 && head[9] == 0 && (word(at + 8) >> 16) == crc16(head);
    }

    const std::function<std::uint8_t(std::uint64_t)>& m_byte;
    std::uint64_t m_size;
};

}  // namespace

SIM_AS_STREAM sim_walk_as_stream(const std::function<std::uint8_t(std::uint64_t)>& byte, std::uint64_t size,
                                 std::uint64_t from)
{
    SIM_AS_STREAM r;
    const WALK f(byte, size);
    std::uint64_t at = from;
    while (at < size && byte(at) == 0xFF) ++at;
    // Rounds down, because the first bytes of a word may themselves be FF: a run that stops at 35
    // is searched from 32.
    at &= ~std::uint64_t(3);
    const std::uint64_t last = at + SEARCH_BYTES;
    while (at < last && f.has(at, 16) && !f.frame_ok(at, f.frame_words(at))) at += 4;
    if (at >= last || !f.has(at, 16)) {
        r.why = "no CRAM frame";
        return r;
    }
    while (f.has(at, 4)) {
        const std::uint64_t w = f.frame_words(at);
        if (w != 0) {
            const std::uint64_t n = 12 + 4 * w + 4;
            if (!f.frame_ok(at, w)) {
                r.why = "CRAM frame at " + hex(at) + " fails its CRC";
                return r;
            }
            // Compares the first and the last byte, so a frame that ends exactly at the boundary
            // passes.
            if (at / SIM_AS_BOUNDARY != (at + n - 1) / SIM_AS_BOUNDARY) {
                r.why = "CRAM frame at " + hex(at) + " crosses a 32 MiB boundary";
                return r;
            }
            ++r.frames;
            at += n;
            continue;
        }
        if (f.word(at) == 0x000064ECu) {
            // A block cut off before its count gets a count over the limit and so is reported as
            // damaged.
            const std::uint64_t words = f.has(at, 8) ? f.word(at + 4) : MAX_WORDS + 1;
            const std::uint64_t n = 4 * words + 12;
            if (words > MAX_WORDS || !f.has(at, n) || f.word(at + n - 4) != crc16(f.bytes(at, n - 4))) {
                r.why = "write-last-frame block at " + hex(at) + " is damaged";
                return r;
            }
            at += n;
            // The closing word counts only directly after a write-last-frame block; without it the
            // block is a repeat and the walk goes on.
            if (f.has(at, 4) && f.word(at) == 0x0000FBAEu) {
                r.complete = r.frames > 0;
                if (!r.complete) r.why = "no CRAM frame";
                return r;
            }
            ++r.repeats;
            continue;
        }
        if (f.skip_head(at)) {
            const std::uint64_t count = f.word(at + 4);
            if (count == 0 || count % 2 != 0 || count > MAX_WORDS || !f.has(at, 12 + 4 * count)) {
                r.why = "skip frame at " + hex(at) + " is damaged";
                return r;
            }
            ++r.skips;
            at += 12 + 4 * count;
            continue;
        }
        r.why = "unknown data at " + hex(at);
        return r;
    }
    r.why = "the stream ends before its closing block";
    return r;
}
