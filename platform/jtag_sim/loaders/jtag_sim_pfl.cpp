// The simulated parallel flash loader node and its CFI flash devices.
#include "jtag_sim_pfl.h"
#include "core_fileio_input.h"

#include "jtag_bits.h"
#include "jtag_sim_flash.h"
#include "prog_common_crc.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Fail entries are counted in this unit whatever the part's own erase blocks are, and space that
// no query region describes is erased in it.
constexpr std::uint64_t k_block = 64 * 1024;
constexpr std::uint64_t k_page = 4096;         // the unit of the flash's sparse storage
constexpr std::uint32_t k_table = 0x40;        // word address of the primary table
constexpr std::uint32_t k_query_words = 0x120;  // the query words a part answers
// Operation times (us) of a timed part.
constexpr std::uint64_t k_no_block = ~0ull;  // a FIFO error of no fail= entry
constexpr std::uint64_t k_word_us = 20, k_buffer_us = 150, k_erase_us = 30000, k_chip_us = 200000;

// Rounds down: 64 gives 6 and 100 gives 6 too. Zero gives 0. The argument must stay below 2^63, or
// the shift would reach the width of the type.
unsigned log2_of(std::uint64_t v)
{
    unsigned n = 0;
    while ((1ull << (n + 1)) <= v) ++n;
    return n;
}

}  // namespace

// One megabit is 2^17 bytes, hence the shift. The query starts as all zeros, so the table below
// lists just the words that differ from zero.
SIM_CFI_FLASH::SIM_CFI_FLASH(std::uint32_t mbit, std::uint32_t width, std::uint32_t command_set, bool long_erase)
    : m_size(std::uint64_t(mbit) << 17), m_query(k_query_words, 0), m_width(width), m_set(command_set)
{
    // The identification codes of the flash rows of the device database.
    const auto step = static_cast<std::uint32_t>(log2_of(mbit < 8 ? 8 : mbit) - 3);
    m_maker = m_set == 1 ? 0x89 : 0x01;
    // A 64 Mbit part has log2 6 and step 3, so command set 1 gives 0x17 and command set 2 gives
    // 0x57. Sizes under 8 Mbit count as 8 and share the first code, which keeps the step from
    // going below zero.
    m_device = (m_set == 1 ? 0x14 : 0x54) + step;
    // One region of 64 KB blocks, the primary table at word 0x40.
    const std::uint64_t blocks = m_size / k_block;
    // Each entry is a word address and its value. The block count is stored less one over two
    // words: 128 Mbit is 256 blocks, giving 0xFF and 0x00. With long_erase the code is split as 0
    // and 2, which reads as 0x0200, while m_set still picks the cycles.
    const std::uint32_t fixed[][2] = {
        {0x00, m_maker}, {0x01, m_device}, {0x10, 'Q'}, {0x11, 'R'}, {0x12, 'Y'},
        {0x13, long_erase ? 0 : m_set}, {0x14, long_erase ? 2u : 0u}, {0x15, k_table},
        {0x27, log2_of(m_size)}, {0x28, m_width == 8 ? 0u : 1u}, {0x2A, m_set == 1 ? 6u : 5u},  // buffers of 64 or 32 bytes
        {0x2C, 1}, {0x2D, static_cast<std::uint32_t>((blocks - 1) & 0xFF)},
        {0x2E, static_cast<std::uint32_t>((blocks - 1) >> 8)}, {0x30, 1},  // 256 x 256 bytes
        {k_table + 0, 'P'}, {k_table + 1, 'R'}, {k_table + 2, 'I'}, {k_table + 3, '1'}, {k_table + 4, '3'},
        {k_table + 15, 2},  // bottom boot
    };
    for (const auto& f : fixed) m_query[f[0]] = f[1];
    // Has to follow the table fill, because the erase regions are worked out from the query words
    // just stored.
    regions_from_query();
}

// The size code is used as a shift count without a check here; sim_cfi_image_parse accepts 20 to
// 29 only. Codes 2 and 4 select command set 2, and the others, including the long-erase form with
// 0 in word 0x13, select command set 1.
SIM_CFI_FLASH::SIM_CFI_FLASH(const SIM_CFI_IMAGE& image)
    : m_size(std::uint64_t(1) << image.query[0x27]), m_query(image.query), m_width(image.width),
      m_set(image.query[0x13] == 2 || image.query[0x13] == 4 ? 2 : 1), m_maker(image.query[0]),
      m_device(image.query[1]), m_consecutive(image.consecutive)
{
    // Only the autoselect answer changes; query words 0 and 1 keep what the file gave them, unlike
    // set_autoselect and set_maker, which update both.
    if (image.autoselect)
        m_maker = image.maker, m_device = image.device, m_extended1 = image.extended1, m_extended2 = image.extended2;
    regions_from_query();
}

// The erase blocks in address order: the query's regions, the first at the
// highest addresses on a top-boot command-set-2 part; a dual-die part
// (command set 1, bit 6 of table byte 8) holds two dies, the upper one with
// its regions in reverse order. Space no region covers is 64 KB blocks.
void SIM_CFI_FLASH::regions_from_query()
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> list;  // blocks, block bytes
    // Each region takes four words from 0x2D on: the block count less one, then the block size in
    // units of 256 bytes, low byte first. The second condition stops at the end of the query if
    // the region count is too large.
    for (std::uint32_t i = 0; i < query_byte(0x2C) && 0x30 + 4 * i < m_query.size(); ++i) {
        const std::uint32_t b = 0x2D + 4 * i;
        const std::uint64_t size = (query_byte(b + 2) | query_byte(b + 3) << 8) * 256ull;
        // Words 7, 0, 0x20, 0 give 8 blocks of 32 x 256 = 8192 bytes. A size of 0 stands for
        // 128-byte blocks.
        list.emplace_back((query_byte(b) | query_byte(b + 1) << 8) + 1ull, size == 0 ? 128 : size);
    }
    const std::uint32_t t = query_byte(0x15) | query_byte(0x16) << 8;
    const bool pri = query_byte(t) == 'P' && query_byte(t + 1) == 'R' && query_byte(t + 2) == 'I';
    const bool dual = m_set == 1 && pri && (query_byte(t + 8) & 0x40) != 0;
    // The two table bytes are the ASCII digits of its version, so 1.3 compares as 0x3133 and
    // passes, while 1.0 is 0x3130 and does not. Only then is byte 15 taken as the boot type, where
    // 3 means top.
    const bool top = m_set == 2 && pri && t == k_table &&
                     (query_byte(t + 3) << 8 | query_byte(t + 4)) > 0x3130 && query_byte(t + 15) == 3;
    if (top) std::reverse(list.begin(), list.end());
    if (dual) {
        // The size code covers one die. It is doubled before the walk below, which clips the
        // regions to m_size and would otherwise cut off the upper die.
        m_size *= 2;
        list.insert(list.end(), list.rbegin(), list.rend());
    }
    std::uint64_t at = 0;
    for (const auto& [count, block] : list) {
        if (at >= m_size) break;
        // Regions are laid end to end and cut at the end of the flash, so the last block of a
        // region can be shorter than its block size; erase_block clips for that.
        const std::uint64_t end = std::min(m_size, at + count * block);
        m_regions.push_back({at, end, block});
        at = end;
    }
    // With this filler the regions cover every byte from 0 to m_size without gaps, so erase_block
    // finds a region for any address that byte_address returns.
    if (at < m_size) m_regions.push_back({at, m_size, k_block});
}

// Once the dense copy exists it is the only store. Before that, a page missing from the map is
// erased and reads 0xFF.
std::uint8_t SIM_CFI_FLASH::byte(std::uint64_t a) const
{
    if (!m_dense.empty()) return m_dense[a];
    const auto page = m_pages.find(a / k_page);
    return page == m_pages.end() ? 0xFF : page->second[a % k_page];
}

// Programming can only turn ones into zeros, hence the AND. A value of 0xFF changes nothing, so it
// is skipped and allocates no page.
void SIM_CFI_FLASH::clear_bits(std::uint64_t a, std::uint8_t v)
{
    if (!m_dense.empty()) {
        m_dense[a] &= v;
    } else if (v != 0xFF) {
        auto& page = m_pages[a / k_page];
        // The map has just created this page empty. It must be filled with 0xFF before the AND, or
        // the index would run past its end.
        if (page.empty()) page.assign(k_page, 0xFF);
        page[a % k_page] &= v;
    }
}

// Erases the bytes from `from` up to but not including `to`. Only stored pages are visited, so
// erasing a large flash that is mostly blank costs little.
void SIM_CFI_FLASH::fill(std::uint64_t from, std::uint64_t to)
{
    if (!m_dense.empty()) {
        std::fill(m_dense.begin() + static_cast<std::ptrdiff_t>(from), m_dense.begin() + static_cast<std::ptrdiff_t>(to),
                  0xFF);
        return;
    }
    for (auto page = m_pages.lower_bound(from / k_page); page != m_pages.end() && page->first * k_page < to;) {
        const std::uint64_t base = page->first * k_page;
        // A page wholly inside the range is dropped, since absence already means erased. A page
        // partly inside, as with blocks under 4 KB, is kept and only the overlap is set to 0xFF.
        if (base >= from && base + k_page <= to) {
            page = m_pages.erase(page);
            continue;
        }
        for (std::uint64_t a = std::max(from, base); a < std::min(to, base + k_page); ++a) page->second[a - base] = 0xFF;
        ++page;
    }
}

// The pages are copied over a background of 0xFF and then released, so that byte, clear_bits and
// fill, which all test m_dense, work on one store. The caller gets the live contents and may
// change them, and pages_held returns 0 from then on.
std::vector<std::uint8_t>& SIM_CFI_FLASH::bytes()
{
    if (m_dense.empty()) {
        m_dense.assign(m_size, 0xFF);
        for (const auto& [n, page] : m_pages) std::copy(page.begin(), page.end(), m_dense.begin() + static_cast<std::ptrdiff_t>(n * k_page));
        m_pages.clear();
    }
    return m_dense;
}

// Nothing resets m_running after the first operation starts, so a stuck part stays busy from then
// on, whatever the clock says.
bool SIM_CFI_FLASH::busy() const
{
    return (m_stuck && m_running) || (m_timed && sim_flash_now_us() < m_busy_until);
}

// Returns true when the operation is to fail; the caller then does the damage or skips the erase.
// One matching entry is used up, so listing a block twice fails two operations. On a 16-bit bus
// address 0x18000 is byte 0x30000, which is block 3.
bool SIM_CFI_FLASH::start(std::uint64_t address, std::uint64_t us)
{
    m_running = true;
    if (m_timed) m_busy_until = sim_flash_now_us() + us;
    const auto failing = std::find(m_fail.begin(), m_fail.end(), byte_address(address) / k_block);
    if (failing == m_fail.end()) return false;
    m_fail.erase(failing);
    return true;
}

std::uint32_t SIM_CFI_FLASH::autoselect_word(std::uint64_t w) const
{
    return w == 0 ? m_maker : w == 1 ? m_device : w == 14 ? m_extended1 : w == 15 ? m_extended2 : 0;
}

// The mode decides what a read returns. Reading changes no state, so status can be polled as often
// as needed.
std::uint32_t SIM_CFI_FLASH::read(std::uint64_t address) const
{
    switch (m_mode) {
        case QUERY:
            // An 8-bit bus reads byte n of the answer at address 2n (at n
            // on a part that answers at consecutive addresses); a 32-bit
            // bus two answer words a bus word.
            if (m_width == 32) return (query_byte(2 * address) & 0xFFFF) | query_byte(2 * address + 1) << 16;
            if (m_width == 8 && !m_consecutive) return (address & 1) ? 0 : query_byte(address / 2) & 0xFF;
            return query_byte(address) & (m_width == 8 ? 0xFFu : 0xFFFFu);
        case AUTOSELECT:
            if (m_width == 32) return (autoselect_word(2 * address) & 0xFFFF) | autoselect_word(2 * address + 1) << 16;
            if (m_width == 8) return (address & 1) ? 0 : autoselect_word(address / 2) & 0xFF;
            return autoselect_word(address);
        case STATUS:
            // The error bits stay visible while the part is busy; only the ready bit is hidden,
            // and m_status itself is left alone.
            if (m_set == 1) return busy() ? m_status & 0x7F : m_status;
            [[fallthrough]];
        default: {
            const std::uint64_t a = byte_address(address);
            std::uint32_t v = 0;
            // The byte at the lowest address goes on the low data lines, the same order in which
            // program stores it.
            for (std::uint32_t b = 0; b < m_width / 8; ++b) v |= std::uint32_t(byte(a + b)) << (8 * b);
            return m_set == 2 && busy() ? v & ~0x80u : v;  // data polling: DQ7 low while an operation runs
        }
    }
}

// Each byte is ANDed into what is there: writing 0x1234 over 0xFF00 leaves 0x1200.
void SIM_CFI_FLASH::program(std::uint64_t address, std::uint32_t data)
{
    const std::uint64_t a = byte_address(address);
    for (std::uint32_t b = 0; b < m_width / 8; ++b) clear_bits(a + b, static_cast<std::uint8_t>(data >> (8 * b)));
}

void SIM_CFI_FLASH::erase_block(std::uint64_t address)
{
    const std::uint64_t a = byte_address(address);
    for (const REGION& r : m_regions)
        if (a >= r.start && a < r.end) {
            // The offset is rounded down from the region's start, as a region need not begin at a
            // multiple of its block size. For a region at 0x10000 with 0x2000-byte blocks, address
            // 0x15000 gives 0x14000.
            const std::uint64_t from = r.start + (a - r.start) / r.block * r.block;
            return fill(from, std::min(r.end, from + r.block));
        }
}

void SIM_CFI_FLASH::write(std::uint64_t address, std::uint32_t data)
{
    data &= m_width == 8 ? 0xFFu : m_width == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    if (m_set == 1)
        command_set_1(address, data);
    else
        command_set_2(address, data);
}

// m_step says what the next write means. Zero is a command; 1 word data; 2 the erase confirm; 3
// the buffer count; 4 buffer data; 6 the buffer confirm; 5 the second lock cycle. Outside step 0
// the write is taken as that operand, so a 0xFF sent as data does not reset the part.
void SIM_CFI_FLASH::command_set_1(std::uint64_t address, std::uint32_t data)
{
    const std::uint32_t c = data & 0xFF;
    switch (m_step) {
        case 1:  // word program; a failing one leaves a damaged word and the program error bit
            // Error bits are only ever added to the status, so they last through later operations
            // until command 0x50 sets it back to 0x80.
            if (start(address, k_word_us)) data &= 0x0F0F0F0F, m_status |= 0x10;
            program(address, data);
            m_step = 0;
            m_mode = STATUS;
            return;
        case 2:  // block erase confirm
            // A wrong confirm sets both error bits and never calls start, so it neither takes time
            // nor uses up a fail entry.
            if (c != 0xD0)
                m_status |= 0x30;
            else if (start(address, k_erase_us))
                m_status |= 0x20;  // a failing erase leaves the block as it was
            else
                erase_block(address);
            m_step = 0;
            m_mode = STATUS;
            return;
        case 3:  // buffer word count
            // The count is sent less one: 0x1F announces 32 words.
            m_left = c + 1;
            m_step = 4;
            return;
        case 4:
            // Buffer words reach the contents as they arrive. The confirm in step 6 decides only
            // the run time and the status bits.
            program(address, data);
            if (--m_left == 0) m_step = 6;
            return;
        case 6:
            if (c != 0xD0) m_status |= 0x30;
            else if (start(address, k_buffer_us)) m_status |= 0x10;
            m_step = 0;
            return;
        case 5:  // lock-bit command: nothing to keep
            m_step = 0;
            return;
        default:
            break;
    }
    switch (c) {
        case 0xFF: m_mode = ARRAY; break;
        case 0x98: m_mode = QUERY; break;
        case 0x90: m_mode = AUTOSELECT; break;
        case 0x70: m_mode = STATUS; break;
        case 0x50: m_status = 0x80; break;
        case 0x40:
        case 0x10:
        case 0xA0: m_step = 1; break;  // 0xA0: the status-command parts' word program
        case 0x20: m_step = 2; break;
        case 0xE8:
        // The mode switches at once, so that a read before the count already returns the status
        // register.
        case 0xE9: m_step = 3, m_mode = STATUS; break;
        case 0x60: m_step = 5; break;
        default: break;
    }
}

// m_step 1 and 2 follow the first unlock pair, 3 to 5 the erase's second pair, 10 is word data, 11
// the bypass exit, and 20 to 22 the buffer's count, data and confirm. A cycle that does not fit
// drops the sequence back to 0.
void SIM_CFI_FLASH::command_set_2(std::uint64_t address, std::uint32_t data)
{
    const std::uint32_t c = data & 0xFF;
    // Unlock addresses are compared as word addresses. An 8-bit part is driven at 0xAAA and 0x555,
    // which halve to 0x555 and 0x2AA.
    const std::uint64_t w = word_address(address);
    // Data steps 10 and 21 come before the test for 0xF0, because a data word may hold 0xF0 in its
    // low byte and must not be taken for a reset.
    if (m_step == 10) {
        if (start(address, k_word_us)) data &= 0x0F0F;  // a failing program leaves a damaged word
        program(address, data);
        m_step = 0;
        return;
    }
    if (m_step == 21) {
        program(address, data);
        if (--m_left == 0) m_step = 22;
        return;
    }
    // Ends a sequence and returns to array reads, but leaves the unlock bypass on; only step 11
    // clears that.
    if (c == 0xF0) {
        m_mode = ARRAY, m_step = 0;
        return;
    }
    switch (m_step) {
        case 0:
            if (c == 0x98 && w == 0x55) m_mode = QUERY;
            else if (c == 0xAA && w == 0x555) m_step = 1;
            else if (m_bypass && c == 0xA0) m_step = 10;
            else if (m_bypass && c == 0x90) m_step = 11;
            return;
        case 1: m_step = c == 0x55 && w == 0x2AA ? 2 : 0; return;
        case 2:
            // Cleared first, so an unknown command or a wrong address leaves the part idle.
            // Command 0x25 is tested before the address, since it is sent to the block being
            // written and not to 0x555.
            m_step = 0;
            if (c == 0x25) m_step = 20;
            else if (w != 0x555) return;
            else if (c == 0x90) m_mode = AUTOSELECT;
            else if (c == 0xA0) m_step = 10;
            else if (c == 0x80) m_step = 3;
            else if (c == 0x20) m_bypass = true;
            return;
        case 3: m_step = c == 0xAA && w == 0x555 ? 4 : 0; return;
        case 4: m_step = c == 0x55 && w == 0x2AA ? 5 : 0; return;
        case 5:
            // A failing erase leaves the block as it was.
            if (c == 0x30 && !start(address, k_erase_us)) erase_block(address);
            // The command and address are tested before start, so a cycle that is no chip erase
            // uses up no fail entry.
            if (c == 0x10 && w == 0x555 && !start(address, k_chip_us)) fill(0, m_size);
            m_step = 0;
            return;
        // Bypass ends on 0x90 followed by 0x00; any other second cycle leaves it on.
        case 11: m_bypass = m_bypass && c != 0x00, m_step = 0; return;
        case 20: m_left = c + 1, m_step = 21; return;
        case 22: start(address, k_buffer_us), m_step = 0; return;  // the buffer's confirm (0x29)
        default: m_step = 0; return;
    }
}

bool SIM_PFL_NODE::flash_busy() const
{
    return std::any_of(m_flashes.begin(), m_flashes.end(), [](const SIM_CFI_FLASH& f) { return f.busy(); });
}

SIM_PFL_NODE::SIM_PFL_NODE(const SIM_HUB_NODE_DESCRIPTION& d) : SIM_HUB_NODE(d)
{
    // A pair: two 16-bit flashes on the low and high halves of a 32-bit bus.
    const std::uint32_t count = m_d.pfl.pair ? 2 : m_d.pfl.count ? m_d.pfl.count : 1;
    // The count is at least 1, which current() relies on when it falls back to flash 0.
    for (std::uint32_t k = 0; k < count; ++k) {
        if (m_d.pfl.image)
            m_flashes.emplace_back(*m_d.pfl.image);
        else
            m_flashes.emplace_back(m_d.pfl.mbit, m_d.pfl.pair ? 16 : m_d.pfl.width,
                                   m_d.pfl.long_erase ? 1 : m_d.pfl.command_set, m_d.pfl.long_erase);
        // Each flash keeps its own fail list, so on a pair one entry spoils one operation in both
        // halves.
        m_flashes.back().set_faults(m_d.pfl.timed, m_d.pfl.stuck, m_d.pfl.fail);
        // Zero means no override. These calls follow construction because they replace codes that
        // the constructor has set.
        if (m_d.pfl.device != 0) m_flashes.back().set_autoselect(m_d.pfl.device, m_d.pfl.extended1, m_d.pfl.extended2);
        if (m_d.pfl.maker != 0) m_flashes.back().set_maker(m_d.pfl.maker);
    }
    // This list is separate from the one given to the flashes: fifo_word checks it against the
    // block on the whole bus, and reading the FIFO status removes its entries.
    m_fail = m_d.pfl.fifo_fail;
}

std::uint32_t SIM_PFL_NODE::bus_read(std::uint64_t address)
{
    if (!m_d.pfl.pair) return current().read(address);
    return (m_flashes[0].read(address) & 0xFFFF) | (m_flashes[1].read(address) & 0xFFFF) << 16;
}

void SIM_PFL_NODE::bus_command(std::uint64_t address, std::uint32_t command)
{
    // The multiplication copies a 16-bit command to both halves: 0xAA becomes 0x00AA00AA, so the
    // two flashes step through their sequences together.
    bus_write(address, m_d.pfl.pair ? command * 0x10001u : command);
}

void SIM_PFL_NODE::bus_write(std::uint64_t address, std::uint32_t data)
{
    if (!m_d.pfl.pair) return current().write(address, data);
    m_flashes[0].write(address, data & 0xFFFF);
    m_flashes[1].write(address, data >> 16);
}

// Loading the instruction is itself the action. Codes 31, 1 and 15 are handled before the gate, as
// they switch the machine; the others do nothing while it is off. Code 1 keeps earlier errors, and
// only 31 clears a settings mismatch.
void SIM_PFL_NODE::fifo_instruction(std::uint32_t c)
{
    if (c == 31) m_fifo = m_in_buffer = m_error = m_bad_settings = false;
    if (c == 1) m_fifo = true, m_in_buffer = false;
    if (c == 15) m_fifo = m_in_buffer = false;
    if (!m_fifo) return;
    if (c == 3) bus_command(0x555, 0xAA);
    if (c == 4) bus_command(0x2AA, 0x55);
    if (c == 14) bus_command(0x555, 0x20);
    if (c == 6) {
        // A buffer opened while the last operation still runs: too few idle clocks.
        if (flash_busy()) m_error = true, m_error_block = k_no_block;
        // Buffer word 0x1FE8 means 32 words with command 0xE8, so the settings must have bit 11
        // clear and 35 in the low byte; with command 0x25 they need 37.
        const std::uint32_t words = (m_buffer_word >> 8 & 0xFF) + 1;
        if ((m_settings & 0x800) != 0 || (m_settings & 0xFF) != words + ((m_buffer_word & 0xFF) == 0x25 ? 5 : 3))
            m_bad_settings = true;
        bus_command(m_address, m_buffer_word & 0xFF), m_in_buffer = true;
    }
    if (c == 7) bus_command(m_address, m_buffer_word >> 8 & 0xFF);
}

// The value can have 33 bits, so the flag in bit 0 is shifted out before narrowing to 32.
void SIM_PFL_NODE::fifo_word(std::uint64_t v)
{
    if (!m_fifo) return;  // words outside the state machine are lost
    auto data = static_cast<std::uint32_t>(v >> 1);
    if (!m_in_buffer && (v & 1) != 0) {
        // A word-mode settings word: two cycles a write, and the unlock cycles of command set 2.
        if (flash_busy()) m_error = true, m_error_block = k_no_block;
        // Checked only when bit 11 selects word mode. The low byte must be 2, and bits 8 and 9
        // must both be set exactly when the part uses command set 2.
        if ((m_settings & 0x800) != 0 &&
            ((m_settings & 0xFF) != 2 || ((m_settings >> 8 & 3) == 3) != (m_d.pfl.command_set == 2)))
            m_bad_settings = true;
        bus_write(m_address, data);
        return;
    }
    const std::uint64_t block = m_address * (width() / 8) / k_block;
    // The entry is not removed here, so every word of the attempt that lands in the block is
    // damaged. It goes once capture has reported the error.
    if (std::find(m_fail.begin(), m_fail.end(), block) != m_fail.end()) {
        data &= 0x0F0F;  // a failing attempt leaves damaged words
        m_error = true, m_error_block = block;
    }
    bus_write(m_address++, data);
}

void SIM_PFL_NODE::instruction_loaded(std::uint32_t instruction)
{
    m_instruction = instruction;
    fifo_instruction(code());
    // The CRC is worked out when the instruction loads, and a later scan of 29 returns it. The
    // address register must therefore be set before, and it is not moved. A 16-bit bus reads 1024
    // words, low byte first.
    if (code() == 28 || code() == 30) {
        std::uint16_t crc = 0;
        const std::uint64_t words = 2048 * 8 / width();
        for (std::uint64_t i = 0; i < words; ++i) {
            const std::uint32_t v = bus_read(m_address + i);
            std::uint8_t bytes[4];
            for (std::uint32_t b = 0; b < width() / 8; ++b) bytes[b] = static_cast<std::uint8_t>(v >> (8 * b));
            crc = pgm_crc16_ccitt(bytes, width() / 8, crc);
        }
        m_crc = crc;
    }
}

// capture and update both size their scans with this, so a length changed here changes the layout
// they exchange with the host.
std::uint32_t SIM_PFL_NODE::dr_length() const
{
    switch (code()) {
        // Instruction 0x11 is 23 bits on every version, so a host can read it before it knows
        // which version it is talking to.
        case 17: return m_instruction == 0x11 ? 23 : info_bits();
        case 18:
        case 24: return width() + 1;
        case 11:
        case 20:
            // At 16 Mbit a 16-bit bus needs 16 + 4 = 20 address bits, an 8-bit bus 21 and a 32-bit
            // bus 19.
            return 16 + log2_of(m_d.pfl.ip_mbit) + (width() == 8 ? 1 : 0) - (width() == 32 ? 1 : 0);
        case 29: return 16;
        case 5: return width() + 1;
        case 10: return 3;
        case 12: return m_d.version < 6 ? 16 : 32;
        case 13: return m_d.version < 6 ? 12 : m_d.version < 8 ? 13 : 15;
        default: return 1;
    }
}

void SIM_PFL_NODE::capture(std::uint64_t* bits)
{
    const std::uint32_t n = dr_length();
    std::uint64_t v = 0;
    if (code() == 17) {
        // The field holds the address lines above 19, so ip_mbit is taken to be at least 8. At 16
        // Mbit it is 1; at 2048 Mbit it is 8, sent as 0 with the high bit set.
        const std::uint32_t lines = 16 + log2_of(m_d.pfl.ip_mbit) - 19;
        const bool high = lines >= 8;
        // The grant bit is inverted on version 0: there it reads 1 until the flash is granted, and
        // from version 1 on it reads 1 once it is.
        v = ((m_granted == (m_d.version >= 1)) ? 4u : 0u) | std::uint64_t((lines - (high ? 8 : 0)) & 7) << 3 |
            std::uint64_t(m_d.pfl.option_address / 8192 & 0xFFFF) << 6 | std::uint64_t(high) << 22;
        if (n == 32) v |= std::uint64_t((m_d.pfl.pair ? 1 : m_flashes.size()) & 0xF) << 23;
    } else if (code() == 18) {
        // The address moves in capture, so each scan in a row returns the next word without
        // reloading the instruction.
        v = std::uint64_t(bus_read(m_address++)) << 1;
    } else if (code() == 29) {
        v = m_crc;
    } else if (code() == 10) {
        v = (flash_busy() ? 0 : 2) | (m_error || m_bad_settings ? 1 : 0);
        // Reading the status ends the failure: its entry is removed and a retry succeeds.
        // k_no_block matches nothing, as entries are 32 bits wide. The settings mismatch is not
        // cleared and shows in every read until code 31.
        const auto failing = std::find(m_fail.begin(), m_fail.end(), m_error_block);
        if (m_error && failing != m_fail.end()) m_fail.erase(failing);
        m_error = false;
    }
    pji_bits::put_bits(bits, 0, v & pji_bits::low_mask(n), n);
}

void SIM_PFL_NODE::update(const std::uint64_t* bits)
{
    const std::uint32_t n = dr_length();
    const std::uint64_t v = pji_bits::get_bits(bits, 0, n);
    if (code() == 17 && m_instruction != 0x11) {
        // No write takes the grant back; a write with bit 0 clear leaves it as it is.
        if ((v & 1) != 0) m_granted = !m_d.pfl.never_grant;
        // A string object rather than a literal: GCC 12 reads the literal's
        // copy as out of bounds (a false -Warray-bounds) in optimised builds.
        static const std::string request = "configuration request";
        if ((v & 3) == 3 && m_log.size() < 1000) m_log.push_back(request);
        // Only the 32-bit register has the select field. A number beyond the last flash is kept,
        // and current() then uses flash 0.
        if (n == 32) m_select = static_cast<std::uint32_t>(v >> 27);
    } else if (code() == 20 || code() == 11) {
        m_address = v;
    } else if (code() == 13) {
        m_settings = static_cast<std::uint32_t>(v);
    } else if (code() == 12) {
        m_buffer_word = static_cast<std::uint32_t>(v);
    } else if (code() == 5) {
        fifo_word(v);
    } else if ((code() == 8 || code() == 9) && m_fifo && m_in_buffer && (v & 1) != 0) {
        // Runs only with a buffer open, and closes it, so repeating the scan sends no second
        // confirm to the flash.
        bus_command(m_address, code() == 8 ? 0xD0 : 0x29);
        m_in_buffer = false;
    } else if (code() == 24) {
        bus_write(m_address, static_cast<std::uint32_t>(v >> 1));
        if ((v & 1) == 0) ++m_address;  // a data word of a block moves on; a command cycle stays
    }
}

// A query file lists a part's regions and timings in a few lines.
constexpr std::uint64_t MAX_QUERY_FILE_BYTES = std::uint64_t{1} << 20;

// If the file cannot be opened the image is left untouched, since only the parser writes to it.
bool sim_cfi_image_read(const std::string& path, SIM_CFI_IMAGE& image, std::string& why)
{
    std::ifstream in;
    if (!fio_open_input(in, path, MAX_QUERY_FILE_BYTES, &why, std::ios::in)) {
        why = "cannot read the query file: " + why;
        return false;
    }
    return sim_cfi_image_parse(in, path, image, why);
}

// The image is reset first and filled line by line, so after a false return it may be half filled
// and must not be used.
bool sim_cfi_image_parse(std::istream& in, const std::string& path, SIM_CFI_IMAGE& image, std::string& why)
{
    image = SIM_CFI_IMAGE{};
    image.query.assign(k_query_words, 0);
    auto number = [](const std::string& word, std::uint32_t& v) {
        char* end = nullptr;
        const unsigned long x = std::strtoul(word.c_str(), &end, 16);
        v = static_cast<std::uint32_t>(x);
        // strtoul accepts a minus sign and wraps the value, so the sign is refused here; the end
        // test refuses trailing characters.
        return !word.empty() && word[0] != '-' && *end == '\0' && x <= 0xFFFF;
    };
    std::string line;
    unsigned n = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count towards the limit too.
        if (++n > 1000 || line.size() > 4096) {
            why = "the query file \"" + path + "\" has more than 1000 lines or a line over 4096 characters";
            return false;
        }
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        const std::string at = path + ":" + std::to_string(n) + ": ";
        // Width is the one decimal number, so it is handled before the hexadecimal pass, which
        // would read 16 as 22.
        if (w[0] == "width" && w.size() == 2 && (w[1] == "8" || w[1] == "16" || w[1] == "32")) {
            image.width = static_cast<std::uint32_t>(std::stoul(w[1]));
            continue;
        }
        // Index 0 is the keyword and stays 0, so v[i] always belongs to w[i].
        std::vector<std::uint32_t> v(w.size(), 0);
        for (std::size_t i = 1; i < w.size(); ++i)
            if (!number(w[i], v[i])) {
                why = at + "\"" + w[i] + "\" is not a hexadecimal number of at most 16 bits";
                return false;
            }
        if (w[0] == "consecutive" && w.size() == 1) {
            image.consecutive = true;
        } else if (w[0] == "autoselect" && w.size() == 5) {
            image.autoselect = true;
            image.maker = v[1], image.device = v[2], image.extended1 = v[3], image.extended2 = v[4];
        } else if (w[0] == "query" && w.size() >= 3 && v[1] + (w.size() - 2) <= k_query_words) {
            // The range was checked above: from word 0x11E two values fit and a third is refused.
            // A later line overwrites words set by an earlier one.
            for (std::size_t i = 2; i < w.size(); ++i) image.query[v[1] + i - 2] = v[i];
        } else {
            why = at + "a line reads: width 8|16|32, consecutive, autoselect <maker> <device> <word 14> <word 15>, "
                       "or query <word> <value>... (at most 0x120 words)";
            return false;
        }
    }
    const std::vector<std::uint32_t>& q = image.query;
    const bool set_known = q[0x13] == 1 || q[0x13] == 2 || q[0x13] == 3 || q[0x13] == 4 || (q[0x13] == 0 && q[0x14] == 2);
    std::uint64_t covered = 0;
    // Adds up the regions by the rule of regions_from_query, with size 0 as 128 bytes. A total
    // below the flash size is accepted, since the rest becomes 64 KB blocks.
    for (std::uint32_t i = 0; i < q[0x2C] && 0x30 + 4 * i < k_query_words; ++i)
        covered += (q[0x2D + 4 * i] + (q[0x2E + 4 * i] << 8) + 1ull) * std::max(128ull, (q[0x2F + 4 * i] + (q[0x30 + 4 * i] << 8)) * 256ull);
    // The size code is checked before it is used as a shift count in the last test; a larger value
    // would make that shift undefined.
    if (q[0x10] != 'Q' || q[0x11] != 'R' || q[0x12] != 'Y' || !set_known || q[0x27] < 20 || q[0x27] > 29 ||
        q[0x2C] > 8 || covered > (1ull << q[0x27])) {
        why = "the query file \"" + path + "\" lacks Q, R, Y at word 0x10, a command-set code of 1 to 4 (or 0 with " +
              "0x14 = 2), a size code of 20 to 29 or erase regions (at most 8) that fit the size";
        return false;
    }
    return true;
}
