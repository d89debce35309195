// The simulated parallel flash loader node and its CFI flash devices.
#include "jtag_sim_pfl.h"

#include "jtag_bits.h"
#include "prog_common_crc.h"

#include <algorithm>

namespace {

// Simulates a flash loader node that turns JTAG scans into bus cycles, and the flash chips that
// answer them. A loaded instruction fixes the length and meaning of the next data scan; capture
// and update then read or write the bus at m_address, which the scans share and move on. Each
// SIM_CFI_FLASH takes write cycles through the state machine of its command set, where m_step
// holds what the next cycle means and m_mode what a read returns. A second write path, the FIFO,
// needs its settings, address and buffer word scanned in before its start instruction.
constexpr std::uint64_t k_block = 64 * 1024;
constexpr std::uint32_t k_table = 0x40;  // word address of the primary table

// Rounds down: 20 gives 4, and 0 gives 0. The value has to stay below 2^63, or the shift would
// reach 64.
unsigned log2_of(std::uint64_t v)
{
    unsigned n = 0;
    while ((1ull << (n + 1)) <= v) ++n;
    return n;
}

}  // namespace

// One Mbit is 2^17 bytes, and the array starts erased, all 0xFF. The device code grows by one with
// each doubling from 8 Mbit: 128 Mbit gives step 4, so 0x18 for command set 1 and 0x58 for set 2.
// Smaller sizes count as 8 Mbit.
SIM_CFI_FLASH::SIM_CFI_FLASH(std::uint32_t mbit, std::uint32_t width, std::uint32_t command_set, bool long_erase)
    : m_bytes(std::uint64_t(mbit) << 17, 0xFF), m_width(width), m_set(command_set), m_long_erase(long_erase)
{
    // The identification codes of the flash rows of the device database.
    const auto step = static_cast<std::uint32_t>(log2_of(mbit < 8 ? 8 : mbit) - 3);
    m_maker = m_set == 1 ? 0x89 : 0x01;
    m_device = (m_set == 1 ? 0x14 : 0x54) + step;
}

// Numbers longer than a byte are spread over several entries, low byte first, and entries not
// listed read 0. A 128 Mbit flash has 2^24 bytes and 256 blocks, so 0x27 gives 24, 0x2D gives 0xFF
// and 0x2E gives 0.
std::uint32_t SIM_CFI_FLASH::query_byte(std::uint64_t n) const
{
    const std::uint64_t blocks = m_bytes.size() / k_block;
    switch (n) {
        case 0x00: return m_maker;
        case 0x01: return m_device;
        case 0x10: return 'Q';
        case 0x11: return 'R';
        case 0x12: return 'Y';
        // With the next entry this gives command set 0x0200 for a long-erase flash, although the
        // commands it takes are those of the set passed to the constructor.
        case 0x13: return m_long_erase ? 0 : m_set;
        case 0x14: return m_long_erase ? 2 : 0;
        case 0x15: return k_table;
        case 0x27: return log2_of(m_bytes.size());
        case 0x28: return m_width == 8 ? 0 : 1;
        case 0x2A: return m_set == 1 ? 6 : 5;  // buffers of 64 or 32 bytes
        case 0x2C: return 1;
        case 0x2D: return static_cast<std::uint32_t>((blocks - 1) & 0xFF);
        case 0x2E: return static_cast<std::uint32_t>((blocks - 1) >> 8);
        case 0x30: return 1;  // 256 x 256 bytes
        case k_table + 0: return 'P';
        case k_table + 1: return 'R';
        case k_table + 2: return 'I';
        case k_table + 3: return '1';
        case k_table + 4: return '3';
        case k_table + 15: return 2;  // bottom boot
        default: return 0;
    }
}

std::uint32_t SIM_CFI_FLASH::read(std::uint64_t address) const
{
    switch (m_mode) {
        case QUERY:  // an 8-bit bus reads byte n of the answer at address 2n
            return m_width == 8 ? ((address & 1) ? 0 : query_byte(address / 2)) : query_byte(address);
        case AUTOSELECT: {
            // An odd address on an 8-bit bus becomes a number that matches no entry, so it reads
            // 0.
            const std::uint64_t w = m_width == 8 ? ((address & 1) ? ~0ull : address / 2) : address;
            return w == 0 ? m_maker : w == 1 ? m_device : w == 14 ? m_extended1 : w == 15 ? m_extended2 : 0;
        }
        case STATUS:
            // Command set 2 has no status register here, so in this mode it would read the array.
            if (m_set == 1) return m_status;
            [[fallthrough]];
        default: {
            // A 16-bit flash is addressed in words, so the address is doubled; addresses past the
            // end wrap around. The low byte of a word comes first in the array.
            const std::uint64_t a = (m_width == 8 ? address : address * 2) % m_bytes.size();
            return m_width == 8 ? m_bytes[a] : std::uint32_t(m_bytes[a]) | std::uint32_t(m_bytes[a + 1]) << 8;
        }
    }
}

void SIM_CFI_FLASH::program(std::uint64_t address, std::uint32_t data)
{
    const std::uint64_t a = (m_width == 8 ? address : address * 2) % m_bytes.size();
    // Programming can clear bits but not set them: 0x3C written over 0xF0 leaves 0x30. An erase is
    // needed to get ones back.
    m_bytes[a] &= static_cast<std::uint8_t>(data);
    if (m_width != 8) m_bytes[a + 1] &= static_cast<std::uint8_t>(data >> 8);
}

void SIM_CFI_FLASH::erase_block(std::uint64_t address)
{
    // Any address inside a block selects it. On a 16-bit bus word 0x9000 is byte 0x12000, which
    // rounds down to the block at 0x10000.
    const std::uint64_t a = (m_width == 8 ? address : address * 2) % m_bytes.size() / k_block * k_block;
    std::fill(m_bytes.begin() + static_cast<std::ptrdiff_t>(a), m_bytes.begin() + static_cast<std::ptrdiff_t>(a + k_block),
              0xFF);
}

void SIM_CFI_FLASH::write(std::uint64_t address, std::uint32_t data)
{
    data &= m_width == 8 ? 0xFFu : 0xFFFFu;
    if (m_set == 1)
        command_set_1(address, data);
    else
        command_set_2(address, data);
}

// Takes one write cycle of command set 1. A pending step is served before the command table, so a
// data word of 0xFF is programmed and not taken for the command that returns to the array.
void SIM_CFI_FLASH::command_set_1(std::uint64_t address, std::uint32_t data)
{
    const std::uint32_t c = data & 0xFF;
    switch (m_step) {
        case 1:  // word program
            program(address, data);
            m_step = 0;
            m_mode = STATUS;
            return;
        case 2:  // block erase confirm
            if (c == 0xD0)
                erase_block(address);
            else
                m_status |= 0x30;
            m_step = 0;
            m_mode = STATUS;
            return;
        case 3:  // buffer word count
            // The count cycle holds the number of words less one: 0x1F announces 32.
            m_left = c + 1;
            m_step = 4;
            return;
        case 4:
            // Buffered words go into the array as they arrive, so the confirm cycle that follows
            // changes no data; a wrong confirm just sets the error bits in the status.
            program(address, data);
            if (--m_left == 0) m_step = 6;
            return;
        case 6:
            if (c != 0xD0) m_status |= 0x30;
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
        // The error bits stay set until this command clears them.
        case 0x50: m_status = 0x80; break;
        case 0x40:
        case 0x10: m_step = 1; break;
        case 0x20: m_step = 2; break;
        case 0xE8:
        case 0xE9: m_step = 3, m_mode = STATUS; break;
        case 0x60: m_step = 5; break;
        default: break;
    }
}

void SIM_CFI_FLASH::command_set_2(std::uint64_t address, std::uint32_t data)
{
    const std::uint32_t c = data & 0xFF;
    const std::uint64_t w = word_address(address);
    // Data cycles are taken before the reset check below, because a data word may end in 0xF0 and
    // must not end the sequence.
    if (m_step == 10) {
        program(address, data);
        m_step = 0;
        return;
    }
    if (m_step == 21) {
        program(address, data);
        if (--m_left == 0) m_step = 22;
        return;
    }
    // The reset returns to the array from any other step, but leaves the unlock bypass on.
    if (c == 0xF0) {
        m_mode = ARRAY, m_step = 0;
        return;
    }
    switch (m_step) {
        case 0:
            // In bypass mode 0xA0 and 0x90 are accepted without the two unlock cycles that
            // otherwise lead to step 2.
            if (c == 0x98 && w == 0x55) m_mode = QUERY;
            else if (c == 0xAA && w == 0x555) m_step = 1;
            else if (m_bypass && c == 0xA0) m_step = 10;
            else if (m_bypass && c == 0x90) m_step = 11;
            return;
        case 1: m_step = c == 0x55 && w == 0x2AA ? 2 : 0; return;
        case 2:
            m_step = 0;
            // The buffer command comes with an address in the block to write, so it is accepted at
            // any address; the other commands need 0x555.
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
            // 0x30 erases the block at its address, while 0x10 at 0x555 erases the whole flash.
            // Another command here drops the sequence.
            if (c == 0x30) erase_block(address);
            if (c == 0x10 && w == 0x555) std::fill(m_bytes.begin(), m_bytes.end(), 0xFF);
            m_step = 0;
            return;
        // Leaving the bypass takes 0x90 and then 0x00; with any other second cycle it stays on.
        case 11: m_bypass = m_bypass && c != 0x00, m_step = 0; return;
        case 20: m_left = c + 1, m_step = 21; return;
        default: m_step = 0; return;  // 22: the buffer's confirm (0x29)
    }
}

SIM_PFL_NODE::SIM_PFL_NODE(const SIM_HUB_NODE_DESCRIPTION& d) : SIM_HUB_NODE(d)
{
    // A pair: two 16-bit flashes on the low and high halves of a 32-bit bus.
    const std::uint32_t count = m_d.pfl.pair ? 2 : m_d.pfl.count ? m_d.pfl.count : 1;
    for (std::uint32_t k = 0; k < count; ++k) {
        m_flashes.emplace_back(m_d.pfl.mbit, m_d.pfl.pair ? 16 : m_d.pfl.width,
                               m_d.pfl.long_erase ? 1 : m_d.pfl.command_set, m_d.pfl.long_erase);
        if (m_d.pfl.device != 0) m_flashes.back().set_autoselect(m_d.pfl.device, m_d.pfl.extended1, m_d.pfl.extended2);
        if (m_d.pfl.maker != 0) m_flashes.back().set_maker(m_d.pfl.maker);
    }
    // This list shrinks as failures are reported, so each listed block fails until its error has
    // been read.
    m_fail = m_d.pfl.fifo_fail;
}

std::uint32_t SIM_PFL_NODE::bus_read(std::uint64_t address)
{
    if (!m_d.pfl.pair) return current().read(address);
    return (m_flashes[0].read(address) & 0xFFFF) | (m_flashes[1].read(address) & 0xFFFF) << 16;
}

void SIM_PFL_NODE::bus_command(std::uint64_t address, std::uint32_t command)
{
    // Both flashes of a pair need the command on their own half of the bus: 0xAA becomes
    // 0x00AA00AA.
    bus_write(address, m_d.pfl.pair ? command * 0x10001u : command);
}

void SIM_PFL_NODE::bus_write(std::uint64_t address, std::uint32_t data)
{
    if (!m_d.pfl.pair) return current().write(address, data);
    m_flashes[0].write(address, data & 0xFFFF);
    m_flashes[1].write(address, data >> 16);
}

void SIM_PFL_NODE::fifo_instruction(std::uint32_t c)
{
    // Code 31 clears the state and both error flags, code 1 starts the state machine and code 15
    // stops it. The codes below do nothing while it is stopped.
    if (c == 31) m_fifo = m_in_buffer = m_error = m_bad_settings = false;
    if (c == 1) m_fifo = true, m_in_buffer = false;
    if (c == 15) m_fifo = m_in_buffer = false;
    if (!m_fifo) return;
    if (c == 3) bus_command(0x555, 0xAA);
    if (c == 4) bus_command(0x2AA, 0x55);
    if (c == 14) bus_command(0x555, 0x20);
    if (c == 6) {
        // The buffer word holds the command in its low byte and the word count less one above it.
        // For 0x1F25 that is 32 words, so the settings must hold 37 cycles, 5 more than the words,
        // with bit 11 clear; other commands such as 0xE8 need 3 more.
        const std::uint32_t words = (m_buffer_word >> 8 & 0xFF) + 1;
        if ((m_settings & 0x800) != 0 || (m_settings & 0xFF) != words + ((m_buffer_word & 0xFF) == 0x25 ? 5 : 3))
            m_bad_settings = true;
        bus_command(m_address, m_buffer_word & 0xFF), m_in_buffer = true;
    }
    if (c == 7) bus_command(m_address, m_buffer_word >> 8 & 0xFF);
}

void SIM_PFL_NODE::fifo_word(std::uint64_t v)
{
    if (!m_fifo) return;  // words outside the state machine are lost
    auto data = static_cast<std::uint32_t>(v >> 1);
    // Bit 0 marks a single bus cycle outside a buffer. It leaves the address alone, while the
    // words written further down move it on.
    if (!m_in_buffer && (v & 1) != 0) {
        // A word-mode settings word: two cycles a write, and the unlock cycles of command set 2.
        if ((m_settings & 0x800) != 0 &&
            ((m_settings & 0xFF) != 2 || ((m_settings >> 8 & 3) == 3) != (m_d.pfl.command_set == 2)))
            m_bad_settings = true;
        bus_write(m_address, data);
        return;
    }
    // Blocks are counted per flash, so a pair uses the same doubling as a single 16-bit flash.
    const std::uint64_t block = (width() == 8 ? m_address : m_address * 2) / k_block;
    if (std::find(m_fail.begin(), m_fail.end(), block) != m_fail.end()) {
        data &= 0x0F0F;  // a failing attempt leaves damaged words
        m_error = true, m_error_block = block;
    }
    bus_write(m_address++, data);
}

void SIM_PFL_NODE::instruction_loaded(std::uint32_t instruction)
{
    // code() is evaluated right below for the new instruction, so it has to be stored first.
    m_instruction = instruction;
    fifo_instruction(code());
    if (code() == 28 || code() == 30) {
        std::uint16_t crc = 0;
        // The checksum covers 2048 bytes whatever the width: 1024 words on a 16-bit bus. It is
        // worked out when the instruction is loaded, for a later scan with code 29, and m_address
        // does not move.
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

// capture and update both take their length from here, so the two ends of a scan agree. Data
// registers are one bit longer than the bus because bit 0 is a flag.
std::uint32_t SIM_PFL_NODE::dr_length() const
{
    switch (code()) {
        case 17: return m_instruction == 0x11 ? 23 : info_bits();
        case 18:
        case 24: return width() + 1;
        case 11:
        case 20:
            // The address register has a bit for each address line: 128 Mbit needs 23 on a 16-bit
            // bus, 24 on an 8-bit one and 22 on a 32-bit one.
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
        // The size is given as address lines above 19: 128 Mbit gives 4 in bits 3 to 5. From 8 on,
        // bit 22 is set and 8 is taken off, so 2048 Mbit gives 0 there with bit 22 set.
        const std::uint32_t lines = 16 + log2_of(m_d.pfl.ip_mbit) - 19;
        const bool high = lines >= 8;
        // The grant bit changes its sense with the version: from version 1 on it is 1 when the bus
        // is granted, before that it is 1 when it is not.
        v = ((m_granted == (m_d.version >= 1)) ? 4u : 0u) | std::uint64_t((lines - (high ? 8 : 0)) & 7) << 3 |
            std::uint64_t(m_d.pfl.option_address / 8192 & 0xFFFF) << 6 | std::uint64_t(high) << 22;
        if (n == 32) v |= std::uint64_t((m_d.pfl.pair ? 1 : m_flashes.size()) & 0xF) << 23;
    } else if (code() == 18) {
        // Each capture moves the address on, so repeated scans read a run of words after one
        // address scan.
        v = std::uint64_t(bus_read(m_address++)) << 1;
    } else if (code() == 29) {
        v = m_crc;
    } else if (code() == 10) {
        v = 2 | (m_error || m_bad_settings ? 1 : 0);
        // Reading the status uses up the failure, so a second attempt at the block succeeds.
        // m_error is set just for a block found in m_fail, so the search finds it. Bad settings
        // stay reported until code 31.
        if (m_error) m_fail.erase(std::find(m_fail.begin(), m_fail.end(), m_error_block));
        m_error = false;
    }
    pji_bits::put_bits(bits, 0, v & pji_bits::low_mask(n), n);
}

void SIM_PFL_NODE::update(const std::uint64_t* bits)
{
    const std::uint32_t n = dr_length();
    const std::uint64_t v = pji_bits::get_bits(bits, 0, n);
    if (code() == 17 && m_instruction != 0x11) {
        // Bit 0 asks for the bus, which is granted at once unless the description forbids it.
        // Together with bit 1 it is a configuration request, logged up to a limit so that polling
        // cannot fill the log.
        if ((v & 1) != 0) m_granted = !m_d.pfl.never_grant;
        if ((v & 3) == 3 && m_log.size() < 1000) m_log.push_back("configuration request");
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
        // Code 8 sends the confirm of command set 1 and code 9 that of set 2. It goes out once,
        // since leaving the buffer state blocks a second one until code 6 opens a new buffer.
        bus_command(m_address, code() == 8 ? 0xD0 : 0x29);
        m_in_buffer = false;
    } else if (code() == 24) {
        bus_write(m_address, static_cast<std::uint32_t>(v >> 1));
        if ((v & 1) == 0) ++m_address;  // a data word of a block moves on; a command cycle stays
    }
}
