// The serial flash loader node behind a simulated debug hub: it passes the
// flash traffic of a USER0 data shift to the serial flash on its device's
// active-serial pins.
//
// Loader of node version 0 (4-bit virtual instructions):
//   2  flash access request (the virtual instruction register then captures
//      the grant in bit 3); the next USER0 scan loads the 27-bit start count
//   4  the next USER0 scan loads the 27-bit end count
//   8  data shift: a one-bit register through which the whole scan passes;
//      counting Shift-DR clocks from 0, the flash takes the bits of the
//      clocks start..end (one chip-select frame, most significant bit of
//      each byte first) as they come out of a line of `prepad` registers
//      behind TDI, and what the flash answers is shifted out one clock after
//      the flash drives it
//   1  end: the flash is released
//
// Enhanced loader (node version 1, 2 or 3; 12-bit virtual instructions; every
// byte of a flash command sits most significant bit first in the USER0
// register): 1/16 load and run a one-byte command (8 bits; 0xA5 then 0x00
// loaded with 1 resets the loader), 2/32 die erase or signature (40 bits;
// the signature read is 41 bits with the byte at bit 33), 10/26 load and
// run the first word of a word program (48 bits: 0xAD, the address, two
// bytes), 11/27 a 24-bit command (the nonvolatile configuration write or a
// next word 0xAD and two bytes): 11 loads it, and every shift under 27 runs
// the command loaded before it and keeps its own, 256/512 a two-byte command
// (16 bits: the status write 0x01 and the bank-register write 0x17; the
// reads of the status 0x05, flag status 0x70, configuration 0x35, bank 0x16
// and volatile registers 0x85/0x65 are 17 bits with the byte at bit 9; the
// 16-bit read 0xB5 goes under 11/27, 25 bits with the value at bit 9),
// 1024/2048 the 0x9F identification (32 and 33 bits, third byte at bit
// 25) or a sector erase (0xD8 and the address: 32 bits, 40 in 4-byte
// addressing; run by the 2048 shift), 273 the loader's 4-byte addressing
// (1 bit), 2560 the flash selection and control register (8 bits: 1 << n
// selects flash n, 0xA5 every flash until a 0x00 selects the one before), 65 page program (the
// program register of 2100 bits, 2108 on version 3: 0x06, a zero byte,
// 0x02, the address and 256 data bytes; the loader runs a register when the
// next one arrives, and a reset drops it), 9 the first page read (address
// of the read register; it empties the CRC list), 129 reads the page of
// the loaded address out at bit 8 + address bits + 1 and takes the next
// address (each page read adds its CRC-16/XMODEM to the loader's list),
// 137 shifts out the list (8192 bits, 16 a page, low byte first) and
// empties it, 4/64 load and run a page program (0x02, the address, 256
// bytes), 8 loads a page read (0x03, 24-bit address, 2080 bits) that 128
// reads out at bit 8 + address bits + 1 (the version-1 commands, which the
// speed-mode loaders take as well), 4095 the flash access
// request (the virtual instruction register then captures bit 11 and the
// number of chip selects, 1 to 3, in bits 6-9, and with recovery bit 10;
// never with never_grant), 2730 (0xAAA) the pin-level clock register (5
// bits a clock: 0x1F raises chip select and ends a frame, any other pattern
// is one clock of the data lines, bits 0-3 in quad I/O, bits 2-3 in dual).
// The chips of a cascade are selected by 2560; a program or erase keeps a
// chip busy for its time on the server's clock.
#pragma once

#include "jtag_sim_hub.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class SIM_SERIAL_FLASH;

// Reads one option word of a node sfl line (never_grant, untimed, recovery,
// stuck=dual|quad, dead_page=<a>, stuck_sector=<a>, flip=<a>); false for
// any other word.
bool sim_sfl_option(const std::string& word, SIM_SFL_OPTIONS& options);

// One chip-select frame of the flash, bit by bit.
class SIM_SPI_FRAME {
public:
    // A frame of n bits.
    void begin(std::uint64_t n_bits, bool untimed);
    // The data output of this clock, then the bit the flash takes on it.
    bool clock(SIM_SERIAL_FLASH* flash, bool in, std::uint64_t& now_us);
    // Eight clocks at once when the frame is on a byte boundary with a
    // byte or more left (in and the answer most significant bit first);
    // false, and nothing done, otherwise.
    bool clock_byte(SIM_SERIAL_FLASH* flash, std::uint8_t in, std::uint64_t& now_us, std::uint8_t& out);
    bool active() const { return m_left != 0; }

private:
    void send(SIM_SERIAL_FLASH* flash, std::uint64_t& now_us, std::uint32_t n_in_bytes);

    std::vector<std::uint8_t> m_out, m_in;
    std::uint64_t m_bits = 0, m_left = 0;
    std::uint32_t m_command_bytes = 0;  // bytes of a read command before its answer; 0: a write frame
    bool m_answered = false;
    bool m_untimed = false;
};

class SIM_SFL_NODE : public SIM_HUB_NODE {
public:
    explicit SIM_SFL_NODE(const SIM_HUB_NODE_DESCRIPTION& d) : SIM_HUB_NODE(d) {}
    void instruction_loaded(std::uint32_t instruction) override;
    std::uint32_t dr_length() const override;
    void capture(std::uint64_t* bits) override;
    void update(const std::uint64_t* bits) override;
    bool streams() const override { return !enhanced() && m_instruction == 8; }
    void stream(const std::uint64_t* in, std::uint64_t* out, std::uint64_t k) override;
    // The grant (bit 11 of the enhanced loaders, bit 3 of version 0); an
    // enhanced loader also shows its number of chip selects in bits 6-9.
    std::uint32_t instruction_capture() const override;
    void attach_flash(SIM_SERIAL_FLASH* flash) override;
    void attach_more_flash(SIM_SERIAL_FLASH* flash) override;

private:
    bool enhanced() const { return m_d.version >= 1; }
    std::uint32_t register_bits() const { return m_d.version >= 3 ? 2108 : 2100; }
    std::uint32_t address_bits() const { return m_four_byte ? 32 : 24; }
    // One frame to each selected flash (reads: the first selected one answers).
    void frame(const std::vector<std::uint8_t>& out, std::uint32_t n_in = 0, std::vector<std::uint8_t>* in = nullptr);
    // The same to the chips of an nCS code other than the current one.
    void frame_to(std::uint8_t select, const std::vector<std::uint8_t>& out, std::uint32_t n_in,
                  std::vector<std::uint8_t>* in);
    void enhanced_update(const std::uint64_t* bits);
    void enhanced_capture(std::uint64_t* bits);
    void run_program_register();
    // How many of the next left clocks of the data shift pass the flash
    // frame by (TDO is TDI one clock late); 0 when the next one reaches it.
    std::uint64_t plain_run(std::uint64_t left) const;

    SIM_SERIAL_FLASH* m_flash = nullptr;
    std::vector<SIM_SERIAL_FLASH*> m_flashes;
    // Enhanced loader state.
    std::vector<std::uint8_t> m_command;  // the loaded flash command
    std::uint8_t m_select = 1;            // nCS code
    std::uint8_t m_chosen = 1;            // the code before a 0xA5 that reaches every chip
    bool m_four_byte = false;
    bool m_reset_armed = false;
    std::vector<std::uint64_t> m_held;  // the program register waiting to run
    std::vector<std::uint8_t> m_pins;   // the pin clocks of the frame in progress (0xAAA)
    bool m_read_pending = false;
    std::uint64_t m_read_address = 0;
    std::uint8_t m_read_select = 1;  // the nCS code when the pending read came
    std::vector<std::uint16_t> m_crcs;
    bool m_granted = false;
    std::uint32_t m_start = 0, m_end = 0;
    // The data shift in progress.
    std::uint64_t m_clock = 0;
    bool m_register = false;
    std::deque<bool> m_pipe;
    SIM_SPI_FRAME m_frame;
    // The flash's clock: the server's, so that a program or erase keeps the
    // flash busy for its time and the loader's polls see it.
    std::uint64_t m_now_us = 0;
};
