// The parallel flash loader node behind a simulated debug hub (node id 5)
// and the CFI parallel flash devices on its pins.
//
// Node instructions carry 0x20 plus a register code (the first read of a
// new loader uses 0x11, the information register without 0x20):
//   17 information register (23 bits; 32 from version 6): written bit 0
//      requests the flash (the grant shows in bit 2 of the next read),
//      bits 27..31 select the flash; read bits 3..5 and 22 give the address
//      lines (19 + bits 3..5 + 8 x bit 22), bits 6..21 the option-bits
//      address / 8192, bits 23..26 the flash count (version 6 and later)
//   18 read: bus width + 1 bits, the word at the address register in bits
//      1 and up; each read moves the address on by one word
//   20 address register: the address lines (+1 on an 8-bit bus) in bus units
//   24 data: bus width + 1 bits; bits 1 and up go to the flash at the
//      address register, which moves on by one word when bit 0 is clear (the
//      words of a block; commands and a block's last word set bit 0)
//   28, 30 CRC-16/XMODEM of the 2048 bytes from the address register; 29
//      reads it (16 bits)
// The FIFO state machine (version 5 and later): loading 31 resets it, 1
// enters it and 15 leaves it. 13 the settings word (12 bits below version
// 6, 13, 15 from version 8), 12 the buffer word ((words - 1) << 8 | buffer
// command; 16 bits below version 6, else 32), 11 the address register as
// 20. While it runs, loading 3, 4 and 14 sends 0xAA to 0x555, 0x55 to 0x2AA
// and 0x20 to 0x555; loading 6 and 7 send the buffer command and the word
// count of the buffer word and open a buffer, closed by a one-bit scan of 8
// (0xD0) or 9 (0x29). 5 streams bus width + 1 bits: inside a buffer every
// scan is a word (bit 0 marks the last); outside, bit 0 set is a command
// cycle and bit 0 clear a word, and a word moves the address on. 10 reads
// the three status bits: 4 FULL, 2 DONE (clear while a flash operation
// runs), 1 ERROR (set when a buffer opens or a word-mode write starts
// while the last operation still runs, too few idle clocks; also set after
// a buffer or a word the settings word does not describe: cycles per write bits 0..7, 2 for
// a word or buffer words + 3, + 5 for command 0x25; bit 11 word mode;
// bits 8..9 3 for command set 2 words). An attempt that writes into a block named
// by fifo_fail= programs its words damaged and reports ERROR once per
// entry.
// Every other code selects a one-bit register that does nothing.
//
// A flash answers the CFI query (0x98 at word 0x55) with one erase region
// of 64 KB blocks and its primary table at word 0x40, or, with query=, the
// words of an authored query file (sim_cfi_image_read below; data/sim/cfi),
// its erase blocks from the file's regions (top boot and dual die as the
// table says) and its bus width 8, 16 or 32 (a 32-bit bus reads query
// words 2n and 2n + 1 at word n); command set 1 takes
// 0xFF, 0x90, 0x70, 0x50, 0x40/0x10/0xA0 (word), 0xE8 (buffer), 0x20/0xD0 (block
// erase) and 0x60 (lock bits, ignored), 0xE9 as 0xE8; long_erase gives command-set code
// 0x0200 in the query with command set 1's cycles; command set 2 the unlock cycles at
// 0x555 / 0x2AA with 0x90, 0xA0, 0x80 then 0x30 (sector) or 0x10 (chip),
// 0x20 (unlock bypass), 0x25/0x29 (buffer) and 0xF0. Programming only clears
// bits, as on a real flash; every operation ends at once, unless timed
// (word 20 us, buffer 150 us, block 30 ms, chip 200 ms on the server's
// clock: status bit 7, or DQ7 of command set 2, reads 0 meanwhile) or
// stuck (the first program or erase never ends). fail=<64 KB block> makes
// one operation in that block fail per entry: command set 1 sets status bit
// 0x10 (program, the word damaged) or 0x20 (erase, the block kept); command
// set 2 damages the word or keeps the block. The contents are held per 4 KB
// page written since its erase until a test asks for the whole. Autoselect reads
// the maker code at word 0, the device code at word 1 and the extended IDs
// at words 14 and 15 (autoselect=<device>:<word 14>:<word 15> sets the last
// three). pair puts two 16-bit flashes side by side on a 32-bit bus: flash
// 1 on bits 0..15, flash 2 on bits 16..31, every cycle reaching both.
#pragma once

#include "jtag_sim_hub.h"

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

class SIM_CFI_FLASH {
public:
    SIM_CFI_FLASH(std::uint32_t mbit, std::uint32_t width, std::uint32_t command_set, bool long_erase = false);
    explicit SIM_CFI_FLASH(const SIM_CFI_IMAGE& image);
    // Autoselect word 1 (the device code) and the extended IDs of words 14 and 15.
    void set_autoselect(std::uint32_t device, std::uint32_t extended1, std::uint32_t extended2)
    {
        m_device = device, m_extended1 = extended1, m_extended2 = extended2, m_query[1] = device;
    }
    void set_maker(std::uint32_t maker) { m_maker = maker, m_query[0] = maker; }
    // Timing and faults: operations take their time on the server's clock;
    // none ever ends; each entry of fail (a 64 KB block) fails one operation.
    void set_faults(bool timed, bool stuck, const std::vector<std::uint32_t>& fail)
    {
        m_timed = timed, m_stuck = stuck, m_fail = fail;
    }
    // A bus cycle at an address in bus units.
    void write(std::uint64_t address, std::uint32_t data);
    std::uint32_t read(std::uint64_t address) const;
    // A program or erase still running.
    bool busy() const;
    // The whole contents (made dense on the first call; until then only the
    // 4 KB pages written are held).
    std::vector<std::uint8_t>& bytes();
    std::uint64_t size() const { return m_size; }
    std::size_t pages_held() const { return m_pages.size(); }
    std::uint32_t width() const { return m_width; }

private:
    enum MODE { ARRAY, QUERY, AUTOSELECT, STATUS };
    std::uint64_t word_address(std::uint64_t address) const { return m_width == 8 ? address / 2 : address; }
    std::uint64_t byte_address(std::uint64_t address) const { return address * (m_width / 8) % m_size; }
    std::uint32_t query_byte(std::uint64_t n) const { return n < m_query.size() ? m_query[n] : 0; }
    std::uint32_t autoselect_word(std::uint64_t w) const;
    std::uint8_t byte(std::uint64_t a) const;
    void clear_bits(std::uint64_t a, std::uint8_t v);
    void fill(std::uint64_t from, std::uint64_t to);
    void program(std::uint64_t address, std::uint32_t data);
    void erase_block(std::uint64_t address);
    // An operation starts: its time, and whether a fail entry spoils it.
    bool start(std::uint64_t address, std::uint64_t us);
    void command_set_1(std::uint64_t address, std::uint32_t data);
    void command_set_2(std::uint64_t address, std::uint32_t data);
    void regions_from_query();

    struct REGION {
        std::uint64_t start, end, block;
    };
    std::uint64_t m_size;
    std::vector<std::uint32_t> m_query;
    std::vector<REGION> m_regions;
    std::map<std::uint64_t, std::vector<std::uint8_t>> m_pages;  // 4 KB pages written since their erase
    std::vector<std::uint8_t> m_dense;                            // the whole contents once asked for
    std::uint32_t m_width, m_set, m_maker, m_device, m_extended1 = 0, m_extended2 = 0;
    bool m_consecutive = false;
    MODE m_mode = ARRAY;
    int m_step = 0;               // where a command sequence stands
    bool m_bypass = false;        // command set 2: unlock bypass
    std::uint32_t m_left = 0;     // buffer words still to come
    std::uint8_t m_status = 0x80;  // command set 1 status register
    bool m_timed = false, m_stuck = false, m_running = false;
    std::uint64_t m_busy_until = 0;  // server time (us) when the running operation ends
    std::vector<std::uint32_t> m_fail;
};

class SIM_PFL_NODE : public SIM_HUB_NODE {
public:
    explicit SIM_PFL_NODE(const SIM_HUB_NODE_DESCRIPTION& d);
    void instruction_loaded(std::uint32_t instruction) override;
    std::uint32_t dr_length() const override;
    void capture(std::uint64_t* bits) override;
    void update(const std::uint64_t* bits) override;
    SIM_CFI_FLASH* flash(std::uint32_t k) { return k < m_flashes.size() ? &m_flashes[k] : nullptr; }
    // "configuration request" for each information-register write with
    // bits 0 and 1 set (the loader starts its device's configuration).
    const std::vector<std::string>& log() const { return m_log; }

private:
    void fifo_instruction(std::uint32_t code);
    void fifo_word(std::uint64_t v);
    std::uint32_t code() const { return m_instruction == 0x11 ? 17 : (m_instruction & 0x20) ? m_instruction & 0x1F : 0; }
    std::uint32_t info_bits() const { return m_d.version >= 6 ? 32 : 23; }
    std::uint32_t width() const { return m_d.pfl.pair ? 32 : m_d.pfl.image ? m_d.pfl.image->width : m_d.pfl.width; }
    bool flash_busy() const;
    // A word of the bus at an address in bus units (both flashes of a pair).
    std::uint32_t bus_read(std::uint64_t address);
    void bus_write(std::uint64_t address, std::uint32_t data);
    // A cycle the loader makes itself: the command on both flashes of a pair.
    void bus_command(std::uint64_t address, std::uint32_t command);
    SIM_CFI_FLASH& current() { return m_flashes[m_select < m_flashes.size() ? m_select : 0]; }

    std::vector<SIM_CFI_FLASH> m_flashes;
    std::uint32_t m_select = 0;
    std::uint64_t m_address = 0;
    std::uint16_t m_crc = 0;
    bool m_granted = false;
    // The FIFO state machine.
    bool m_fifo = false, m_in_buffer = false, m_error = false;
    std::uint32_t m_settings = 0, m_buffer_word = 0;
    bool m_bad_settings = false;  // a buffer or a word the settings word does not describe
    std::uint64_t m_error_block = 0;
    std::vector<std::uint32_t> m_fail;
    std::vector<std::string> m_log;
};

// Reads a query file: "#" comments; "width 8|16|32"; "consecutive" (an
// 8-bit part answering query byte n at address n); "autoselect <maker>
// <device> <word 14> <word 15>"; "query <word> <value>..." sets query words
// from that word on (numbers in hexadecimal, at most 16 bits). The query
// must hold Q, R, Y at 0x10, a command-set code the simulation knows (1 or
// 3: command set 1, 2 or 4: command set 2, 0 with 0x14 = 2: long erase), a
// size of 2^17 to 2^29 bytes and regions that fit it. false with why.
bool sim_cfi_image_read(const std::string& path, SIM_CFI_IMAGE& image, std::string& why);
// The same over a stream (path names it in messages).
bool sim_cfi_image_parse(std::istream& in, const std::string& path, SIM_CFI_IMAGE& image, std::string& why);
