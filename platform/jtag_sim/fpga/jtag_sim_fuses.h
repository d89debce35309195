// The fuse block of the hard processor system of a simulated system-on-chip
// FPGA, behind its 10-bit instruction register:
//   0x375 boot fuse write: a 64-bit scan whose address (bit i of the address
//         in scan bit 63 - i) 11 + 32 * b blows boot fuse b;
//   0x0B1 UAF write (after 0x134): address 16 * c + r blows column c of UAF row r;
//   0x132 UAF read: a scan asks for row j and captures the row asked for by
//         the scan before (column c in scan bit 63 - c);
//   0x36A, 0x376, 0x381 UAF_LOCKOUT1, UAF_LOCKOUT2, UAF_EXT_LKOUT_WRT: a
//         1-bit scan blows the lockout;
//   0x013 secure fuse read: 20 bits, the three lockouts in bits 0-2 and boot
//         fuses 0-16 in bits 3-19.
// Fuses only ever go from 0 to 1. Every write and read is logged. With a
// state file, every change is kept in it at once.
#pragma once

#include "jtag_sim.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SIM_HPS_FUSES {
public:
    static constexpr std::size_t UAF_ROWS = 16;

    // path: the state file ("" for none); its contents are loaded now.
    explicit SIM_HPS_FUSES(std::string path = std::string());
    // The registers by instruction code, for the device's TAP.
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> registers();

    std::uint32_t boot_fuses() const { return m_boot; }
    std::uint64_t uaf_row(std::size_t row) const { return row < UAF_ROWS ? m_uaf[row] : 0; }
    std::uint32_t lockouts() const { return m_lockouts; }
    std::uint32_t secure_fuses() const;
    const std::vector<std::string>& log() const { return m_log; }
    bool dirty() const { return m_dirty; }

    // The fuses in a state file (owner-only, through a temporary file and a
    // rename); a missing file leaves every fuse intact, a file of another
    // shape is refused with the reason and changes nothing.
    bool load(const std::string& path, std::string* error);
    bool save(const std::string& path, std::string* error);
    bool load_image(const std::vector<std::uint8_t>& image, std::string* error);
    std::vector<std::uint8_t> save_image() const;

private:
    class REG;
    enum KIND { BOOT, UAF_WRITE, UAF_READ, LOCKOUT1, LOCKOUT2, LOCKOUT_EXT, SECURE };
    void updated(KIND kind, const std::uint64_t* bits);
    void captured(KIND kind, std::uint64_t* bits);
    void changed();

    std::uint32_t m_boot = 0;
    std::array<std::uint64_t, UAF_ROWS> m_uaf{};
    std::uint32_t m_lockouts = 0;  // bit 0 UAF_LOCKOUT1, bit 1 UAF_LOCKOUT2, bit 2 UAF_EXT_LKOUT_WRT
    std::uint64_t m_read_row = 0;  // the row the last UAF read scan asked for
    std::vector<std::string> m_log;
    bool m_dirty = false;
    std::string m_path;
};
