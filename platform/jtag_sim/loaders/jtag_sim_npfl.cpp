// The simulated NAND flash loader node and its NAND flash.
#include "jtag_sim_npfl.h"
#include "jtag_sim_nand.h"

#include "jtag_sim_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Simulates a NAND flash behind a loader node. Shifts under the node's instructions become flash
// commands, address cycles and data, and m_mode, set mainly by command(), decides what the next
// data shift means. Pages live in a sparse map keyed by row, where a missing page reads as erased,
// so an erase just removes entries. capture() presents the current output and update() then moves
// the column or index on, so the two must alternate. The contents can be kept in a state file, and
// the free functions at the end reach the most recently constructed node through s_last.
constexpr std::uint32_t k_maker = 0x9B;
// Main and spare sizes count bus words, not bytes: the 16-bit part with 256 + 8 words has pages of
// 528 bytes, the same as the 8-bit part with 512 + 16.
const SIM_NPFL_NODE::PART k_parts[] = {
    {0x35, 512, 16, 32, 64, false, 8},
    {0xA1, 2048, 64, 64, 1024, true, 8},
    {0x46, 256, 8, 32, 64, false, 16},
    {0xB1, 1024, 32, 64, 1024, true, 16},
};

SIM_NPFL_NODE* s_last = nullptr;

// Accepts only a complete key=value word. Base 0 lets the value be decimal, octal or hex, so
// nand=0x35 gives 53; an empty value or trailing characters are refused, and value is then left
// untouched.
bool number(const std::string& word, const char* key, std::uint32_t& value)
{
    const std::string prefix = std::string(key) + "=";
    if (word.rfind(prefix, 0) != 0 || word.size() == prefix.size()) return false;
    char* end = nullptr;
    const unsigned long n = std::strtoul(word.c_str() + prefix.size(), &end, 0);
    if (*end != '\0' || n > 0xFFFFFFFFul) return false;
    value = static_cast<std::uint32_t>(n);
    return true;
}

}  // namespace

// Returns true when the word is a known option with an acceptable value. Options that take a block
// can be repeated, each adding an entry.
bool sim_npfl_option(const std::string& word, SIM_NAND_OPTIONS& o)
{
    std::uint32_t n = 0;
    if (number(word, "nand", n)) {
        o.device = n;
        return std::any_of(std::begin(k_parts), std::end(k_parts), [&](const auto& p) { return p.device == n; });
    }
    // The info register gives this value 14 bits, so 16383 is the largest that fits.
    if (number(word, "rba", n)) return (o.reserved_units = n) < (1u << 14);
    if (number(word, "bad", n)) return o.bad.push_back(n), true;
    if (number(word, "failing", n)) return o.failing.push_back(n), true;
    if (word == "wp") return o.write_protected = true;
    if (word == "nogrant") return o.never_granted = true;
    if (number(word, "grant_after", n)) return o.grant_after = n, true;
    if (word == "rewrite") return o.rewrite = true;
    if (word.rfind("worn=", 0) == 0) {
        // worn=<block>:<n>
        const std::size_t colon = word.find(':');
        std::uint32_t block = 0, count = 0;
        // Each half is handed to number() as a key=value word of its own: worn=5:3 is parsed as
        // worn=5 and n=3. A count of zero is refused because erases are numbered from one.
        if (colon == std::string::npos || !number(word.substr(0, colon), "worn", block) ||
            !number("n=" + word.substr(colon + 1), "n", count) || count == 0)
            return false;
        return o.worn.emplace_back(block, count), true;
    }
    return false;
}

SIM_NPFL_NODE::SIM_NPFL_NODE(const SIM_HUB_NODE_DESCRIPTION& d) : SIM_HUB_NODE(d), m_o(d.nand)
{
    // An unknown device code falls back to the first table entry.
    m_part = k_parts[0];
    for (const PART& p : k_parts)
        if (p.device == m_o.device) m_part = p;
    // The maker's bad-block marks.
    for (std::uint32_t b : m_o.bad) {
        if (b >= m_part.blocks) continue;
        // The first two pages of a bad block carry the mark. On the 8-bit small-page part it lands
        // at byte 517, on the 16-bit small-page part at bytes 512 and 513.
        for (std::uint32_t p = 0; p < 2; ++p) {
            std::vector<std::uint8_t> bytes(page_bytes(), 0xFF);
            // The marker: spare byte 5 (8-bit small-page), else the first spare word.
            const std::uint32_t at = (m_part.main + (m_part.large || wide() ? 0 : 5)) * word_bytes();
            for (std::uint32_t i = 0; i < word_bytes(); ++i) bytes[at + i] = 0x00;
            m_pages[b * m_part.pages_per_block + p] = bytes;
        }
    }
    s_last = this;
}

SIM_NPFL_NODE::~SIM_NPFL_NODE()
{
    // An older node going away must not clear the pointer to a newer one. When the newest goes,
    // the pointer becomes null and does not return to an earlier node.
    if (s_last == this) s_last = nullptr;
}

std::vector<std::uint8_t> SIM_NPFL_NODE::page(std::uint32_t row) const
{
    auto it = m_pages.find(row);
    return it != m_pages.end() ? it->second : std::vector<std::uint8_t>(page_bytes(), 0xFF);
}

std::uint32_t SIM_NPFL_NODE::erase_count(std::uint32_t block) const
{
    auto it = m_erases.find(block);
    return it != m_erases.end() ? it->second : 0;
}

// Tells whether an erase or a program of the block must fail. For worn=5:3, two erases of block 5
// succeed; from then on the block fails, programs included. Failed erases are not counted, so the
// block stays worn.
bool SIM_NPFL_NODE::failing(std::uint32_t block) const
{
    for (const auto& [worn, from] : m_o.worn)
        if (worn == block && erase_count(block) + 1 >= from) return true;
    return std::find(m_o.bad.begin(), m_o.bad.end(), block) != m_o.bad.end() ||
           std::find(m_o.failing.begin(), m_o.failing.end(), block) != m_o.failing.end();
}

void SIM_NPFL_NODE::instruction_loaded(std::uint32_t instruction)
{
    m_instruction = instruction;
    if (instruction == 22) {
        // The header is computed once from the row addressed last, so that row must be set before
        // this instruction is loaded. The four bytes are then read from this copy.
        m_header = header();
        m_header_index = 0;
    }
}

// The index counts bus words; on a 16-bit part, word k is made of bytes 2k and 2k + 1, low byte
// first.
std::uint32_t SIM_NPFL_NODE::word(const std::vector<std::uint8_t>& bytes, std::uint32_t k) const
{
    if (!wide()) return bytes[k];
    return bytes[2 * k] | std::uint32_t{bytes[2 * k + 1]} << 8;
}

// Summarises the page in 16 groups of 32 words, four groups to a byte. The high nibble flags
// uniform groups and the low nibble tells ones from zeros, with the first group in the highest
// bit. If only group 1 is uniform, byte 0 is 0x44 when it is erased and 0x40 when it is all zero.
// A fully erased page gives four bytes of 0xFF.
std::array<std::uint8_t, 4> SIM_NPFL_NODE::header() const
{
    std::array<std::uint8_t, 4> h{};
    const std::vector<std::uint8_t> data = page(m_row);
    const std::uint32_t ones = wide() ? 0xFFFF : 0xFF;
    for (std::uint32_t g = 0; g < 16; ++g) {
        // Uniform when every 512-word part holds the same value all over the
        // group; a group past the end of a shorter page counts as erased.
        std::uint32_t v = ones;
        bool uniform = true;
        if (g * 32 < m_part.main) {
            v = word(data, g * 32);
            uniform = v == ones || v == 0;
            // A 2048-word page has four parts, so group 1 covers words 32..63, 544..575,
            // 1056..1087 and 1568..1599. The maximum keeps one part for the 256-word page, where
            // the division gives zero.
            for (std::uint32_t part = 0; uniform && part < std::max<std::uint32_t>(1, m_part.main / 512); ++part)
                for (std::uint32_t i = 0; i < 32 && uniform; ++i) uniform = word(data, part * 512 + g * 32 + i) == v;
        }
        if (!uniform) continue;
        h[g / 4] = static_cast<std::uint8_t>(h[g / 4] | 0x80u >> (g % 4) | (v ? 0x08u >> (g % 4) : 0u));
    }
    return h;
}

std::uint32_t SIM_NPFL_NODE::output()
{
    switch (m_mode) {
        case IDENT: {
            const std::uint8_t id[] = {k_maker, static_cast<std::uint8_t>(m_part.device), 0x00, 0x15};
            return m_index < 4 ? id[m_index] : 0x00;
        }
        case STATUS:
            // Bit 6 is always set, as an operation is complete once its command has been handled.
            // A success reads 0xC0, a failure 0xC1, a success with the rewrite option 0xC8, and a
            // failure under write protection 0x41.
            return static_cast<std::uint8_t>((m_o.write_protected ? 0 : 0x80) | 0x40 | (m_fail ? 1 : 0) |
                                             (m_rewrite ? 0x08 : 0));
        case READ: {
            const std::uint32_t ones = wide() ? 0xFFFF : 0xFF;
            // Reading past the spare area returns ones and also keeps word() within the page's
            // bytes.
            if (m_column >= m_part.main + m_part.spare) return ones;
            auto it = m_pages.find(m_row);
            return it != m_pages.end() ? word(it->second, m_column) : ones;
        }
        default:
            return 0x00;
    }
}

void SIM_NPFL_NODE::capture(std::uint64_t* bits)
{
    if (m_instruction == 17) {
        // The counter is compared before it is raised: with grant_after=2 the first two info reads
        // show no grant and the third does.
        const bool granted = !m_o.never_granted && m_info_reads >= m_o.grant_after;
        ++m_info_reads;
        bits[0] = (m_o.reserved_units & 0x3FFF) | (m_part.large ? 1u << 14 : 0u) | (wide() ? 1u << 15 : 0u) |
                  (granted ? 1u << 16 : 0u);
    } else if (m_instruction == 19) {
        bits[0] = output();
    } else if (m_instruction == 22) {
        bits[0] = m_header_index < 4 ? m_header[m_header_index] : 0;
    } else {
        bits[0] = 0;
    }
}

void SIM_NPFL_NODE::update(const std::uint64_t* bits)
{
    const auto byte = static_cast<std::uint8_t>(bits[0] & 0xFF);
    switch (m_instruction) {
        case 18:
            // Data beyond the end of the page is dropped, which keeps the writes inside m_buffer.
            if (m_mode == PROGRAM && m_column < m_part.main + m_part.spare) {
                // A 16-bit word is stored low byte first.
                for (std::uint32_t i = 0; i < word_bytes(); ++i)
                    m_buffer[m_column * word_bytes() + i] = static_cast<std::uint8_t>(bits[0] >> (8 * i));
                ++m_column;
            }
            if (m_mode == FEATURES && m_index < 4) m_features[m_index++] = byte;
            break;
        case 19:
            // Every shift (of any length) moves the output on.
            if (m_mode == IDENT) ++m_index;
            // Status mode has nothing to advance, so it can be polled any number of times.
            if (m_mode == READ) ++m_column;
            break;
        case 20:
            command(byte);
            break;
        case 21:
            address(byte);
            break;
        case 22:
            // After the header the reads go on in the spare area.
            if (++m_header_index == 4) m_mode = READ, m_column = m_part.main;
            break;
        default:
            break;
    }
}

void SIM_NPFL_NODE::command(std::uint8_t c)
{
    const std::uint32_t ppb = m_part.pages_per_block;
    switch (c) {
        case 0xFF:
            m_mode = NONE, m_pointer = 0, m_fail = false, m_rewrite = false;
            break;
        case 0x90:
            m_mode = IDENT, m_index = 0, m_address.clear();
            break;
        case 0x70:
            m_mode = STATUS;
            break;
        case 0x00:
        case 0x01:
        case 0x50:
            // Pointers count bus words; a 16-bit part has no second half.
            m_pointer = c == 0x00 || (c == 0x01 && wide()) ? 0 : c == 0x01 ? 256 : m_part.main;
            if (m_part.large) m_pointer = 0;
            // Without address cycles this returns to data output.
            m_mode = READ, m_address.clear();
            break;
        case 0x30:
            if (m_part.large && m_address.size() >= 4) start_read();
            break;
        case 0x60:
            m_mode = ERASE, m_address.clear();
            break;
        case 0xD0:
            if (m_mode == ERASE) {
                std::uint32_t row = 0;
                // Row bytes arrive low byte first. With 32 pages per block, 0x40 then 0x01 give
                // row 320, which is block 10; the page bits within the block do not matter.
                for (std::size_t i = 0; i < m_address.size() && i < 3; ++i)
                    row |= std::uint32_t{m_address[i]} << (8 * i);
                const std::uint32_t block = row / ppb;
                m_fail = m_o.write_protected || block >= m_part.blocks || failing(block);
                m_rewrite = false;
                // A refused erase leaves both the pages and the erase count as they were.
                if (!m_fail) {
                    for (std::uint32_t p = 0; p < ppb; ++p) m_pages.erase(block * ppb + p);
                    ++m_erases[block];
                    m_dirty = true;
                }
                m_mode = NONE;
            }
            break;
        case 0x80:
            // Filling the buffer with ones means that bytes the host does not send change nothing
            // when the buffer is combined with the page.
            m_mode = PROGRAM, m_address.clear(), m_buffer.assign(page_bytes(), 0xFF);
            m_column = m_pointer;
            break;
        case 0x10:
            // Without all four address cycles m_row would still belong to an earlier operation, so
            // nothing is programmed.
            if (m_mode == PROGRAM && m_address.size() >= 4) {
                const std::uint32_t block = m_row / ppb;
                m_fail = m_o.write_protected || block >= m_part.blocks || failing(block);
                m_rewrite = !m_fail && m_o.rewrite;
                if (!m_fail) {
                    std::vector<std::uint8_t> bytes = page(m_row);
                    // Programming can only clear bits, as in real NAND: 0xF0 programmed with 0x3C
                    // becomes 0x30. Only an erase brings ones back.
                    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] &= m_buffer[i];
                    m_pages[m_row] = bytes;
                    m_dirty = true;
                }
            }
            m_mode = NONE, m_pointer = 0;
            break;
        case 0xEF:
            m_mode = FEATURES, m_index = 0, m_address.clear();
            break;
        default:
            m_mode = NONE;
            break;
    }
}

// Collects address cycles. Program and read decode them exactly once, at the fourth; erase leaves
// its bytes for the 0xD0 command to decode.
void SIM_NPFL_NODE::address(std::uint8_t a)
{
    m_address.push_back(a);
    if (m_mode == IDENT) m_index = 0;
    if ((m_mode != PROGRAM && m_mode != READ) || m_address.size() != 4) return;
    if (m_part.large) {
        m_column = m_address[0] | std::uint32_t{m_address[1]} << 8;
        m_row = m_address[2] | std::uint32_t{m_address[3]} << 8;
    } else {
        // After command 0x01 on the 8-bit small-page part, column byte 0x10 means column 272. The
        // other three bytes are the row, low byte first.
        m_column = m_pointer + m_address[0];
        m_row = m_address[1] | std::uint32_t{m_address[2]} << 8 | std::uint32_t{m_address[3]} << 16;
    }
    // A small page starts reading after its last address cycle, while a large page has the
    // separate 0x30 command.
    if (m_mode == READ && !m_part.large) start_read();
}

void SIM_NPFL_NODE::start_read()
{
    if (m_part.large) {
        m_column = m_address[0] | std::uint32_t{m_address[1]} << 8;
        m_row = m_address[2] | std::uint32_t{m_address[3]} << 8;
    }
    // The column already includes the pointer, so it is cleared here and does not shift the next
    // operation.
    m_mode = READ, m_pointer = 0;
}

namespace {

// Exactly eight characters with no terminating zero, so it must be compared and copied by length.
constexpr char k_nand_magic[8] = {'B', 'R', 'N', 'A', 'N', 'D', '0', '1'};

}  // namespace

// State file: the magic, the device code, the page count, then each page's
// row and its main and spare bytes.
void SIM_NPFL_NODE::keep_state(const std::string& stem)
{
    // The path is set before the read, so save_state() has a target even when no file exists yet.
    // A missing file is not reported.
    m_state_path = stem + ".nand";
    const std::uint64_t rows = std::uint64_t{m_part.blocks} * m_part.pages_per_block;
    std::vector<std::uint8_t> in;
    bool found = false;
    std::string error;
    // The size limit is that of a file holding every page: for the 8-bit small-page part, 2048
    // rows of 4 + 528 bytes plus the 16-byte header, 1089552 bytes.
    if (!pji_sim_read_state_file(m_state_path, 16 + rows * (4 + page_bytes()), in, &found, &error)) {
        pji_sim_report_state(error + "; the NAND flash keeps its start contents");
        return;
    }
    if (found && !load_state_image(in, &error))
        pji_sim_report_state(m_state_path + ": " + error + "; the NAND flash keeps its start contents");
}

// Checks the whole image before changing anything: pages are gathered in a local map that replaces
// m_pages only at the end, so a refused file leaves the flash intact. An accepted one replaces the
// bad-block marks made at construction as well.
bool SIM_NPFL_NODE::load_state_image(const std::vector<std::uint8_t>& in, std::string* error)
{
    const std::uint64_t rows = std::uint64_t{m_part.blocks} * m_part.pages_per_block;
    auto refuse = [&](const char* why) {
        *error = why;
        return false;
    };
    if (in.size() < 16 || std::memcmp(in.data(), k_nand_magic, 8) != 0) return refuse("not a NAND flash state file");
    if (pji_sim_get_le32(in, 8) != m_part.device) return refuse("the state is of another NAND flash");
    const std::uint64_t count = pji_sim_get_le32(in, 12);
    // The exact length match guarantees that each record read below lies inside the buffer. The
    // products are 64-bit, so a large count cannot wrap.
    if (count > rows || in.size() != 16 + count * (4 + page_bytes()))
        return refuse("the state file's length does not match its page count");
    std::map<std::uint32_t, std::vector<std::uint8_t>> pages;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::size_t at = static_cast<std::size_t>(16 + k * (4 + page_bytes()));
        const std::uint32_t row = pji_sim_get_le32(in, at);
        if (row >= rows || pages.count(row) != 0)
            return refuse("a page of the state file lies outside the flash or is repeated");
        pages[row].assign(in.begin() + static_cast<std::ptrdiff_t>(at + 4),
                          in.begin() + static_cast<std::ptrdiff_t>(at + 4 + page_bytes()));
    }
    m_pages = std::move(pages);
    return true;
}

void SIM_NPFL_NODE::save_state()
{
    // Without keep_state() there is no path, and without a change since the last save there is
    // nothing to write.
    if (m_state_path.empty() || !m_dirty) return;
    std::string error;
    if (!pji_sim_write_state_file(m_state_path, state_image(), "the NAND flash state", &error))
        pji_sim_report_state(error);
    m_dirty = false;
}

// Stores only the pages present in the map, so erased pages take no space. Erase counts are not
// part of the image, so wear starts again from zero in a new node.
std::vector<std::uint8_t> SIM_NPFL_NODE::state_image() const
{
    std::vector<std::uint8_t> out(k_nand_magic, k_nand_magic + 8);
    pji_sim_put_le32(out, m_part.device);
    pji_sim_put_le32(out, static_cast<std::uint32_t>(m_pages.size()));
    for (const auto& [row, bytes] : m_pages) {
        pji_sim_put_le32(out, row);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// A row that holds no data, even one outside the flash, yields an erased page and still returns
// true.
bool pji_sim_nand_page(std::uint32_t row, std::vector<std::uint8_t>* bytes)
{
    if (s_last == nullptr || bytes == nullptr) return false;
    *bytes = s_last->page(row);
    return true;
}

bool pji_sim_nand_set_page(std::uint32_t row, const std::vector<std::uint8_t>& bytes)
{
    // The size must match exactly, because the read and program paths index a stored page up to
    // its full length.
    if (s_last == nullptr || bytes.size() != s_last->page_bytes()) return false;
    s_last->set_page(row, bytes);
    return true;
}

std::uint32_t pji_sim_nand_erase_count(std::uint32_t block)
{
    return s_last ? s_last->erase_count(block) : 0;
}

std::array<std::uint8_t, 4> pji_sim_nand_features()
{
    return s_last ? s_last->features() : std::array<std::uint8_t, 4>{};
}
