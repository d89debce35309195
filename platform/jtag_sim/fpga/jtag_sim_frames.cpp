// The configuration frames of a simulated word-frame FPGA and its PR engine.
#include "jtag_sim_frames.h"

#include "jtag_sim_state.h"
#include "prog_common.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Keeps the frame bodies of a simulated word-frame FPGA and changes them as a
// partial-reconfiguration stream asks. The memory is filled by decode, which finds and checks the
// frames in a bit stream, or from a state image. The engine joins 16-bit halves into words in
// take, and step consumes the instruction at m_pos once enough words are buffered. Changed frames
// gather in m_region and reach the memory only when WRITE_LAST passes its CRC, so a failure inside
// a region leaves the memory as it was before that region.
constexpr std::uint32_t FIRST_START = 0x13E84, LAST_START = 0x9F42;
constexpr std::uint32_t PAD_WORDS = 6;
// Bounds of what a device can need: frames, words per frame, words in all.
constexpr std::uint32_t MAX_FRAMES = 1u << 20;
constexpr std::uint32_t MAX_FRAME_WORDS = 1u << 16;
constexpr std::uint64_t MAX_WORDS = std::uint64_t(1) << 26;
constexpr std::size_t MAX_REGION_FRAMES = 1u << 16;
constexpr char MAGIC[8] = {'S', 'I', 'M', 'F', 'R', 'M', '1', '\n'};

// Reads 32 bits from any bit position, lowest bit first; the caller makes sure that all of them
// lie inside the stream.
std::uint32_t word_at(const std::uint64_t* bits, std::uint64_t at)
{
    const std::uint64_t w = at / 64, s = at % 64;
    std::uint64_t v = bits[w] >> s;
    // With s up to 32 one element holds the whole word, so the next is not read and s = 0 makes no
    // undefined shift by 64. For at = 40, bits[0] gives 24 bits and bits[1] the other 8.
    if (s > 32) v |= bits[w + 1] << (64 - s);
    return static_cast<std::uint32_t>(v);
}

// Takes each word low byte first and covers only n_bits bits, so the end of the last word can be
// left out. Passing an earlier result as initial carries that CRC on.
std::uint16_t crc_of_words(const std::uint32_t* words, std::size_t n, std::uint32_t n_bits, std::uint16_t initial)
{
    std::vector<std::uint8_t> bytes(4 * n);
    for (std::size_t i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    return PGM_COMMON::calculate_crc16(bytes.data(), 0, n_bits, initial, 0xA001);
}

std::uint32_t get_u32(const std::vector<std::uint8_t>& d, std::size_t at)
{
    return std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16 |
           std::uint32_t(d[at + 3]) << 24;
}

void put_u32(std::vector<std::uint8_t>& d, std::uint32_t v)
{
    for (int b = 0; b < 4; ++b) d.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
}

}  // namespace

// The CRC covers everything but the upper half of the last word, where the CRC itself sits: for n
// = 3 that is 80 bits. The lower half of the result is zero, so comparing whole words demands that
// too. An n of 0 is answered first because 32 * n - 16 would wrap.
std::uint32_t sim_pr_crc_word(const std::uint32_t* words, std::size_t n)
{
    if (n == 0) return 0;
    return std::uint32_t(crc_of_words(words, n, static_cast<std::uint32_t>(32 * n - 16), 0xFFFF)) << 16;
}

// ---------------------------------------------------------------------------
// Frame memory.

void SIM_FRAME_MEMORY::clear()
{
    if (m_frames != 0) ++m_changes;
    m_frames = m_body = 0;
    m_words.clear();
}

void SIM_FRAME_MEMORY::set(std::uint32_t frames, std::uint32_t body_words, std::vector<std::uint32_t> words)
{
    m_frames = frames;
    m_body = body_words;
    m_words = std::move(words);
    m_words.resize(std::size_t(frames) * body_words, 0);
    ++m_changes;
}

// Finds the first start word at any bit offset, measures the frame length by the CRC, then steps
// through the stream in that stride up to the last start word. The memory is cleared first and set
// only at the end, so a failed decode leaves it empty.
bool SIM_FRAME_MEMORY::decode(const std::uint64_t* bits, std::uint64_t n, std::string* why)
{
    clear();
    auto fail = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    auto is_start = [&](std::uint64_t at, std::uint32_t start) {
        if (at + 32 * (1 + PAD_WORDS) > n || word_at(bits, at) != start) return false;
        for (std::uint32_t w = 1; w <= PAD_WORDS; ++w)
            if (word_at(bits, at + 32 * w) != 0) return false;
        return true;
    };
    // The first frame, at any bit.
    std::uint64_t at = 0;
    while (at + 32 * (1 + PAD_WORDS) <= n && !is_start(at, FIRST_START)) ++at;
    if (at + 32 * (1 + PAD_WORDS) > n) return fail("no first frame");
    // Its length: the first word whose upper half is the CRC of the frame so far.
    std::vector<std::uint32_t> frame;
    std::uint32_t length = 0;
    std::uint16_t crc = 0xFFFF;
    for (std::uint32_t l = 0; l < MAX_FRAME_WORDS && at + 32 * (l + 1) <= n; ++l) {
        const std::uint32_t w = word_at(bits, at + 32 * l);
        // Indices 0 to 6 are the start and pad words and index 7 is taken as data, so the CRC word
        // is at index 8 or later and the shortest frame has 9 words, 7 of them body.
        if (l > PAD_WORDS + 1 && (w & 0xFFFF) == 0) {
            const std::uint32_t low = w & 0xFFFF;
            // Adding the low 16 bits to the running CRC gives what sim_pr_crc_word finds over l +
            // 1 words, without going over the frame again.
            if (crc_of_words(&low, 1, 16, crc) == (w >> 16)) {
                length = l + 1;
                break;
            }
        }
        crc = crc_of_words(&w, 1, 32, crc);
    }
    if (length == 0) return fail("the first frame has no CRC word");
    const std::uint32_t body = length - 2;
    std::vector<std::uint32_t> words;
    frame.resize(length);
    for (std::uint32_t f = 0;; ++f) {
        const std::uint64_t start = at + std::uint64_t(32) * length * f;
        if (f >= MAX_FRAMES || (std::uint64_t(f) + 1) * body > MAX_WORDS) return fail("too many frames");
        if (start + std::uint64_t(32) * length > n) return fail("frame " + std::to_string(f) + " is cut short");
        for (std::uint32_t l = 0; l < length; ++l) frame[l] = word_at(bits, start + 32 * l);
        // Frame 0 is not taken as the last, so a stream has at least two frames; those between the
        // first and the last start with a zero word.
        const bool last = f != 0 && frame[0] == LAST_START;
        if (!is_start(start, f == 0 ? FIRST_START : (last ? LAST_START : 0)))
            return fail("frame " + std::to_string(f) + " has no start word");
        if (frame[length - 1] != sim_pr_crc_word(frame.data(), length))
            return fail("frame " + std::to_string(f) + " fails its CRC");
        words.insert(words.end(), frame.begin() + 1, frame.end() - 1);
        if (last) {
            set(f + 1, body, std::move(words));
            return true;
        }
    }
}

std::vector<std::uint8_t> SIM_FRAME_MEMORY::save_image() const
{
    std::vector<std::uint8_t> image;
    if (!configured()) return image;
    image.assign(MAGIC, MAGIC + sizeof MAGIC);
    put_u32(image, m_frames);
    put_u32(image, m_body);
    for (std::uint32_t w : m_words) put_u32(image, w);
    return image;
}

bool SIM_FRAME_MEMORY::load_image(const std::vector<std::uint8_t>& image, std::string* error)
{
    clear();
    if (image.empty()) return true;
    auto fail = [&](const char* text) {
        if (error) *error = text;
        return false;
    };
    if (image.size() < sizeof MAGIC + 8 || std::memcmp(image.data(), MAGIC, sizeof MAGIC) != 0)
        return fail("not a frame memory state");
    const std::uint32_t frames = get_u32(image, 8), body = get_u32(image, 12);
    // These sizes come from the image, so they are held to the limits before the vector is
    // allocated, the product in 64 bits.
    if (frames == 0 || frames > MAX_FRAMES || body == 0 || body > MAX_FRAME_WORDS ||
        std::uint64_t(frames) * body > MAX_WORDS)
        return fail("the frame memory state has an impossible size");
    if (image.size() != 16 + std::uint64_t(4) * frames * body) return fail("the frame memory state has a wrong length");
    std::vector<std::uint32_t> words(std::size_t(frames) * body);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = get_u32(image, 16 + 4 * i);
    set(frames, body, std::move(words));
    return true;
}

bool SIM_FRAME_MEMORY::load(std::string* error)
{
    clear();
    if (m_path.empty()) return true;
    std::vector<std::uint8_t> image;
    bool found = false;
    if (!pji_sim_read_state_file(m_path, 16 + 4 * MAX_WORDS, image, &found, error)) return false;
    if (!load_image(image, error)) {
        if (error) *error = m_path + ": " + *error;
        return false;
    }
    // load_image may have moved m_changes; catching up here keeps save from rewriting what was
    // just read.
    m_saved_changes = m_changes;
    return true;
}

bool SIM_FRAME_MEMORY::save(std::string* error) const
{
    if (m_path.empty() || m_changes == m_saved_changes) return true;
    if (!pji_sim_write_state_file(m_path, save_image(), "the frame memory state", error)) return false;
    // Moves only after a successful write, so a failed save is tried again at the next call.
    m_saved_changes = m_changes;
    return true;
}

// ---------------------------------------------------------------------------
// PR engine.

namespace {

// Opcode table positions of the instructions the engine takes.
enum : std::uint32_t {
    OP_LOAD_FIRST = 24,  // also READ_FRAME
    OP_WRITE_LAST = 25,
    OP_PR_DONE = 26,  // also CRAM_CONFIG_DONE
    OP_CLEAR_AR = 27,
    OP_SKIP_BACK = 28,     // SKIP_LEFT, SKIP_UP
    OP_SKIP_FORWARD = 29,  // SKIP_RIGHT, SKIP_DOWN
    OP_ASSERT_AR = 30,
};
constexpr std::uint32_t NOT_AN_OPCODE = 0xFFFFFFFF;
constexpr std::uint32_t HEADER_START = 0x8001A65C, SYNC = 0x6A6A6A6A;

// The lowest table position of an opcode (positions 39 on repeat earlier ones).
std::uint32_t position_of(std::uint32_t opcode)
{
    for (std::uint32_t i = 0; i < 39; ++i)
        if (SIM_PR_OPCODES[i] == opcode) return i;
    return NOT_AN_OPCODE;
}

// Data opcodes: the operation (0 AND, 1 AND_NOT, 2 OR, 3 SCRUB), the frame
// position (1 regular, 2 last, 3 first, 4 single) and the K4 flag.
struct DATA_OP {
    int op = -1;
    std::uint32_t size = 0;
    bool k4 = false;
};

// Each operation owns eight positions: four frame positions, each without and then with K4.
// Position 19 lies in the OR group at 16, so size is 3 / 2 + 1 = 2 (last) and k4 is set. Positions
// outside the groups give op -1.
DATA_OP data_op(std::uint32_t position)
{
    const std::pair<int, std::uint32_t> bases[] = {{3, 0}, {0, 8}, {2, 16}, {1, 31}};
    for (const auto& [op, base] : bases)
        if (position >= base && position < base + 8)
            return DATA_OP{op, (position - base) / 2 + 1, (position - base) % 2 == 1};
    return {};
}

}  // namespace

void SIM_PR_ENGINE::start(bool double_cycle)
{
    m_result = RUNNING;
    m_why.clear();
    m_double = double_cycle;
    m_done = 0;
    m_instructions = 0;
    m_low_seen = false;
    m_words.clear();
    m_pos = 0;
    m_syncs_to_pass = 0;
    m_ar = 0;
    m_in_region = m_region_open = false;
    m_region.clear();
}

// The lower half comes first: 0xA65C and then 0x8001 make 0x8001A65C. After DONE or an error,
// words are ignored until start is called.
SIM_PR_ENGINE::RESULT SIM_PR_ENGINE::take(std::uint16_t word)
{
    if (m_result != RUNNING) return m_result;
    if (!m_low_seen) {
        m_low = word;
        m_low_seen = true;
        return m_result;
    }
    m_low_seen = false;
    m_words.push_back(std::uint32_t(word) << 16 | m_low);
    // MORE leaves m_pos on the opcode, so the instruction is read again from its first word when
    // another word has arrived.
    while (m_result == RUNNING && m_pos < m_words.size())
        if (step() != COMPLETE) break;
    // Consumed words go; an instruction still coming keeps its words.
    if (m_pos > 4096) {
        m_words.erase(m_words.begin(), m_words.begin() + static_cast<long>(m_pos));
        m_pos = 0;
    }
    return m_result;
}

SIM_PR_ENGINE::NEED SIM_PR_ENGINE::fail(RESULT r, std::string why)
{
    m_result = r;
    m_why = std::move(why);
    m_region.clear();
    return BAD;
}

// The instruction of n words at m_pos ends with its CRC word.
SIM_PR_ENGINE::NEED SIM_PR_ENGINE::crc_checked(std::size_t n)
{
    if (m_words[m_pos + n - 1] != sim_pr_crc_word(&m_words[m_pos], n))
        return fail(CRC_ERROR, "CRC word of the instruction at word " + std::to_string(m_pos) + " is wrong");
    return COMPLETE;
}

// The order of the tests matters: sync search, filler, header, then opcode. COMPLETE means m_pos
// has moved on, MORE that it waits for further words, BAD that fail has set the result.
SIM_PR_ENGINE::NEED SIM_PR_ENGINE::step()
{
    const std::uint32_t w = m_words[m_pos];
    if (m_syncs_to_pass != 0) {
        // Whatever comes before the third SYNC is passed over, even words that look like opcodes.
        if (w == SYNC) --m_syncs_to_pass;
        ++m_pos;
        return COMPLETE;
    }
    // Padding and filler words between instructions.
    if (!m_region_open && (w == 0 || w == 0xFFFFFFFF)) {
        ++m_pos;
        return COMPLETE;
    }
    if (!m_in_region && w == HEADER_START) {
        m_syncs_to_pass = 3;
        ++m_pos;
        return COMPLETE;
    }
    const std::uint32_t position = w <= 0x3FFFF ? position_of(w) : NOT_AN_OPCODE;
    if (position == NOT_AN_OPCODE) return fail(PR_ERROR, "unknown opcode " + std::to_string(w));
    ++m_instructions;
    const std::uint32_t body = m_memory.body_words();
    const DATA_OP d = data_op(position);
    if (d.op >= 0) {
        if (d.k4) return fail(PR_ERROR, "K4 frame data on a device of core frames");
        if (!m_in_region) return fail(PR_ERROR, "frame data outside a region");
        const bool opens = d.size == 3 || d.size == 4, closes = d.size == 2 || d.size == 4;
        // A first or single frame needs a closed group, a regular or last frame an open one. A
        // regular frame with nothing open compares false with false and is refused.
        if (opens == m_region_open) return fail(PR_ERROR, "frame data out of order in a region");
        if (need(body + 2) != COMPLETE) return MORE;
        if (crc_checked(body + 2) != COMPLETE) return BAD;
        if (m_ar >= m_memory.frame_count() || m_region.size() >= MAX_REGION_FRAMES)
            return fail(PR_ERROR, "frame " + std::to_string(m_ar) + " is outside the device");
        // The frame as the region has it so far.
        std::vector<std::uint32_t> frame;
        // The newest entry is looked for first, so several operations on one frame in a region
        // build on each other.
        for (auto it = m_region.rbegin(); it != m_region.rend() && frame.empty(); ++it)
            if (it->first == m_ar) frame = it->second;
        if (frame.empty()) {
            const std::uint32_t* now = std::as_const(m_memory).frame(m_ar);
            frame.assign(now, now + body);
        }
        const std::uint32_t* data = &m_words[m_pos + 1];
        // AND, AND_NOT and OR leave the EDCRC word (the body's last) alone; SCRUB writes it too.
        for (std::uint32_t i = 0; i < body; ++i) {
            // With a frame word of 0xF0 and a data word of 0x3C, AND gives 0x30, AND_NOT 0xC0, OR
            // 0xFC and SCRUB 0x3C.
            if (d.op == 0 && i + 1 < body) frame[i] &= data[i];
            if (d.op == 1 && i + 1 < body) frame[i] &= ~data[i];
            if (d.op == 2 && i + 1 < body) frame[i] |= data[i];
            if (d.op == 3) frame[i] = data[i];
        }
        m_region.emplace_back(m_ar, std::move(frame));
        m_region_open = !closes;
        // The closing frame keeps its address, so a single AND followed by a single OR works on
        // the same frame.
        if (!closes) ++m_ar;
        m_pos += body + 2;
        return COMPLETE;
    }
    switch (position) {
        case OP_LOAD_FIRST: {
            // Opcode, one zero word per body word, CRC.
            if (m_in_region) return fail(PR_ERROR, "LOAD_FIRST inside a region");
            if (need(body + 2) != COMPLETE) return MORE;
            if (crc_checked(body + 2) != COMPLETE) return BAD;
            m_in_region = true;
            m_pos += body + 2;
            return COMPLETE;
        }
        case OP_WRITE_LAST: {
            if (!m_in_region || m_region_open || m_region.empty())
                return fail(PR_ERROR, "WRITE_LAST without a written region");
            if (need(3) != COMPLETE) return MORE;
            std::size_t n = 0;
            bool after = false;
            // A non-zero value with a matching CRC behind it marks the short form. Anything else
            // is read as the long form, so a short form with a wrong CRC has its value tested as
            // the CRC word.
            if (m_words[m_pos + 1] != 0 && m_words[m_pos + 2] == sim_pr_crc_word(&m_words[m_pos], 3)) {
                n = 3;  // opcode, value, CRC: the address goes past the region
                after = true;
            } else {
                // Opcode, zero words, CRC: the first non-zero word closes it.
                std::size_t k = 1;
                while (m_pos + k < m_words.size() && m_words[m_pos + k] == 0 && k < MAX_FRAME_WORDS) ++k;
                if (m_pos + k >= m_words.size()) return MORE;
                n = k + 1;
                if (crc_checked(n) != COMPLETE) return BAD;
            }
            // Entries are copied in the order they came. A later entry for the same frame already
            // contains the work of the earlier ones, so the last copy is the complete one.
            for (auto& [f, frame] : m_region) std::copy(frame.begin(), frame.end(), m_memory.frame(f));
            if (after) ++m_ar;
            m_region.clear();
            m_in_region = false;
            m_pos += n;
            return COMPLETE;
        }
        case OP_PR_DONE:
        case OP_CLEAR_AR:
        case OP_SKIP_BACK:
        case OP_SKIP_FORWARD:
        case OP_ASSERT_AR: {
            // Opcode, value or filler, CRC (the filler words after it are padding).
            if (m_in_region) return fail(PR_ERROR, "an address or done instruction inside a region");
            if (need(3) != COMPLETE) return MORE;
            if (crc_checked(3) != COMPLETE) return BAD;
            const std::uint32_t value = m_words[m_pos + 1];
            m_pos += 3;
            if (position == OP_CLEAR_AR) m_ar = 0;
            if (position == OP_SKIP_FORWARD) {
                // m_ar may end one past the last frame: with 100 frames and m_ar at 90, a skip of
                // 10 passes and 11 does not. std::min keeps the unsigned difference from wrapping.
                if (value > m_memory.frame_count() - std::min(m_ar, m_memory.frame_count()))
                    return fail(PR_ERROR, "a skip beyond the device's frames");
                m_ar += value;
            }
            if (position == OP_SKIP_BACK) {
                if (value > m_ar) return fail(PR_ERROR, "a skip before the device's first frame");
                m_ar -= value;
            }
            // PR_DONE has a zero filler; CRAM_CONFIG_DONE a count.
            if (position == OP_PR_DONE && value == 0 && ++m_done >= (m_double ? 2u : 1u)) m_result = DONE;
            return COMPLETE;
        }
        default:
            return fail(PR_ERROR, "opcode " + std::to_string(w) + " is not taken by this device");
    }
}
