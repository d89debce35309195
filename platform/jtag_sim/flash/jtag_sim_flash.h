// The serial configuration flash behind the active-serial port of a
// simulated cable: an SPI flash that answers single commands (bytes out
// first byte first, addresses big-endian) and whose program and erase
// times run on the server's clock.
#pragma once

#include "jtag_link.h"
#include "prog_devices_flash.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The simulated flashes' time: the server's clock plus the time the
// simulated chains spent in Run-Test/Idle clocks (at their JTAG clock), so
// that a wait made of idle clocks lets a program or erase end as it would
// on a cable.
std::uint64_t sim_flash_now_us();
void sim_flash_idle_clocks(std::uint64_t clocks, std::uint32_t clock_hz);

// Faults of a flash part (byte addresses; -1: none). They are not kept in
// the state folder.
struct SIM_FLASH_FAULTS {
    std::int64_t dead_page = -1;     // a page program of the page holding it changes nothing
    std::int64_t stuck_sector = -1;  // an erase of the sector holding it never ends (busy for ever)
    std::int64_t flipped = -1;       // bit 0 of this byte is stored inverted when it is programmed
};

class SIM_SERIAL_FLASH {
public:
    explicit SIM_SERIAL_FLASH(const PGMDEV_FLASH_RECORD& record);

    const PGMDEV_FLASH_RECORD& record() const { return m_r; }
    void set_faults(const SIM_FLASH_FAULTS& faults) { m_faults = faults; }
    // One command frame: n_out bits sent from out, then n_in bits read into
    // in. Both counts must be whole bytes. A busy flash answers only the
    // status and flag-status reads; everything else reads 0xFF and does
    // nothing. lines is the number of data lines the frame came on: a
    // flash in dual or quad I/O (bits 6 and 7 of its enhanced volatile
    // configuration register clear, 0x61 / 0x65) takes only frames on its 2
    // or 4 lines, and one in single-line I/O only frames on 1.
    PJI_ERROR command(std::uint32_t n_out, const std::uint8_t* out, std::uint32_t n_in, std::uint8_t* in,
                      std::uint64_t now_us, std::uint32_t lines = 1);
    // 1, 2 or 4: the data lines the flash takes its commands on now.
    std::uint32_t lines() const { return (m_evc & 0x80) == 0 ? 4 : (m_evc & 0x40) == 0 ? 2 : 1; }
    // Leaves the flash in dual (2) or quad (4) I/O as a board may, for tests.
    void set_lines(std::uint32_t lines) { m_evc = lines == 4 ? 0x7F : lines == 2 ? 0xBF : 0xFF; }
    std::uint8_t status(std::uint64_t now_us) const;
    // The time until a running program or erase ends (0: ready).
    std::uint64_t busy_for(std::uint64_t now_us) const { return busy(now_us) ? m_busy_until - now_us : 0; }
    // Whether a program or erase change happened since the last save.
    bool dirty() const { return m_dirty; }

    // The non-volatile contents (array, protection bits, configuration
    // registers) in a file. load of a missing file leaves the flash erased
    // and succeeds; a file that does not fit this flash is refused with the
    // reason in *error and changes nothing. save writes owner-only through a
    // temporary file and a rename.
    bool load(const std::string& path, std::string* error);
    bool save(const std::string& path, std::string* error);
    // Reads a state image from memory (what load reads from the file).
    bool load_image(const std::vector<std::uint8_t>& image, std::string* error);
    std::vector<std::uint8_t> save_image() const;

    // One frame of pin clocks (bits 0-3 the data lines in quad I/O, bits 2-3
    // in dual); ignored unless the flash is in that many lines' I/O.
    void pin_clocks(const std::vector<std::uint8_t>& clocks, std::uint64_t now_us);

    // Direct access for tests and the chain's examine: reads past the end wrap.
    std::uint8_t peek(std::uint64_t address) const;
    // Appends count bytes from address to in (wrapping at the end of the array).
    void peek_into(std::uint64_t address, std::uint64_t count, std::vector<std::uint8_t>& in) const;
    // Programs a byte as the flash would (bits only cleared), for tests.
    void poke(std::uint64_t address, std::uint8_t value) { program_byte(address, value); }
    // Its size in bytes.
    std::uint64_t size() const { return size_bytes(); }

private:
    static constexpr std::uint32_t BLOCK = 1024;

    std::uint64_t size_bytes() const { return m_r.density_bits / 8; }
    bool busy(std::uint64_t now_us) const { return now_us < m_busy_until; }
    // Reads the address of a command starting at out[1]; false when too short.
    bool address_of(const std::vector<std::uint8_t>& out, std::size_t& next, std::uint64_t& address) const;
    bool four_byte_mode() const;
    bool writable();  // write-enabled; clears the latch
    // Whether the status register's block-protect bits protect the address
    // (the record's levels: sectors >> (levels - value) at the top, or at
    // the bottom with the bottom-protect bit).
    bool protected_at(std::uint64_t address) const;
    void program_byte(std::uint64_t address, std::uint8_t value);
    // count bytes from address on, as program_byte one by one.
    void program_run(std::uint64_t address, const std::uint8_t* values, std::uint64_t count);
    void erase_range(std::uint64_t start, std::uint64_t bytes);

    PGMDEV_FLASH_RECORD m_r;
    std::map<std::uint64_t, std::vector<std::uint8_t>> m_blocks;  // erased blocks are absent
    std::uint8_t m_status = 0;                                    // the non-volatile bits 2-7 of the status register
    bool m_wel = false;                                           // write-enable latch
    std::uint8_t m_config = 0;                                    // configuration register (bank-register flashes)
    std::uint8_t m_bank = 0;  // bank register: bit 7 4-byte addressing, bits 0-1 upper address bits
    std::uint16_t m_nv_config = 0xFFFF;
    std::uint8_t m_vc = 0xFB, m_evc = 0xFF;  // volatile and enhanced volatile configuration registers
    bool m_four_byte = false;      // entered with 0xB7
    std::uint8_t m_flags = 0;      // flag-status error bits
    bool m_word_sequence = false;  // inside a word-program sequence
    std::uint64_t m_word_address = 0;
    std::uint64_t m_busy_until = 0;
    bool m_dirty = false;
    SIM_FLASH_FAULTS m_faults;
};
