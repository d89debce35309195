// The SRAM FPGA of a simulated chain: the configuration-start instruction
// opens a data register that counts the configuration bits shifted in;
// CONF_DONE, seen in the device's boundary-scan cell, tells whether the
// configuration was complete. The same device takes its bitstream on the
// cable's passive-serial port.
//
// What completes a JTAG configuration:
// - with bits= on its chain line: exactly that many bits;
// - otherwise, when its record gives sram_config_bits (C): the device waits
//   for its data through any leading padding of ones, then takes the C
//   bits of the image from its first 0 bit on, and needs SIM_SRAM_STARTUP_BITS
//   more clocks to start up. Fewer bits leave CONF_DONE low (a short scan);
//   more than SIM_SRAM_EXTRA_BITS past those are a longer stream than the
//   device holds, and leave it low as well (a long scan). Trailing bits
//   within that room are the writers' end padding and start-up clocks;
// - with neither, any complete count.
//
// Reconfiguration from the serial flash: the instruction the device tables
// give the reconfiguration slot (28) of the SRAM FPGAs (ORB140, TMB52), 0x001, makes
// a device with a serial flash behind it reload from that flash. CONF_DONE
// is then high when the flash holds an image, that is when its first 16
// bytes are not all erased (0xFF), and the device is not conf_done=low; the
// device log reads "reload from flash: CONF_DONE high" or "... low".
// A device with key storage refuses an encrypted stream while it holds no
// key (neither a volatile nor a fuse key): the stream in the flash starts
// with its option frame (0x6A 0xFF, each byte bit-reversed as the flash
// holds it) whose encryption bit (bit 5 of byte 6 in stream order) is 0
// when the data is encrypted. CONF_DONE then stays low and the log reads
// "reload from flash: encrypted, no key held: CONF_DONE low".
#pragma once

#include "jtag_tap.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class SIM_SERIAL_FLASH;
class SIM_FRAME_MEMORY;
struct PJI_SIM_KEY_STORAGE;

// Whether the stream in a flash is encrypted: byte(a) is the flash byte at
// address a < size; the erased bytes (0xFF) before the stream are passed over.
bool sim_sram_stream_encrypted(const std::function<std::uint8_t(std::uint64_t)>& byte, std::uint64_t size);

inline constexpr std::uint64_t SIM_SRAM_RECONFIG_INSTRUCTION = 0x001;
inline constexpr std::uint64_t SIM_SRAM_STARTUP_BITS = 32;
inline constexpr std::uint64_t SIM_SRAM_EXTRA_BITS = 1024;

class SIM_SRAM_FPGA : public SIM_DEVICE_MODEL {
public:
    explicit SIM_SRAM_FPGA(const SIM_SRAM_DESCRIPTION& description) : m_d(description) {}

    const SIM_SRAM_DESCRIPTION& description() const { return m_d; }
    // The serial flash it reloads from (null: none).
    void set_flash(const SIM_SERIAL_FLASH* flash) { m_flash = flash; }
    // The key storage whose key an encrypted stream needs (null: none).
    void set_keys(const PJI_SIM_KEY_STORAGE* keys) { m_keys = keys; }
    // The frame memory that a complete JTAG configuration is decoded into
    // (null: none); a configuration start clears it.
    void set_frames(SIM_FRAME_MEMORY* frames);
    const std::vector<std::string>& log() const { return m_log; }
    bool conf_done() const { return m_conf_done; }
    // Bits counted since the last configuration start.
    std::uint64_t configuration_bits() const { return m_count; }
    // Of those, the bits from the first 0 bit on (the leading ones are padding).
    std::uint64_t data_bits() const { return m_data_count; }

    void instruction_loaded(std::uint64_t code) override;
    bool counts_bits(std::uint64_t code) const override;
    void count_captured() override
    {
        m_scan_bits = 0;
        m_scan_data = 0;
        m_scan_data_started = m_data_started;
    }
    void bits_shifted(const std::uint64_t* in, std::uint64_t bits, std::uint64_t padding) override;
    void count_updated(std::uint64_t padding) override;
    void bsr_captured(std::uint64_t* bits, std::uint32_t length) override;
    void read_state(PJI_SIM_DEVICE_STATE& state) const override;

    // Passive serial: the bits this device takes from the port (its
    // bitstream size), whether it refuses them, and the end of its load.
    std::uint64_t ps_bits() const { return m_d.ps_bits != 0 ? m_d.ps_bits : m_d.bits; }
    bool refuses() const { return m_d.refuse; }
    // bits: how many of ps_bits() arrived.
    void ps_loaded(std::uint64_t bits);

private:
    bool count_complete() const;

    SIM_SRAM_DESCRIPTION m_d;
    const SIM_SERIAL_FLASH* m_flash = nullptr;
    const PJI_SIM_KEY_STORAGE* m_keys = nullptr;
    SIM_FRAME_MEMORY* m_frames = nullptr;
    bool m_frames_stale = false;  // a configuration arrived and is not decoded yet
    std::vector<std::string> m_log;
    bool m_configuring = false;
    bool m_conf_done = false;
    std::uint64_t m_count = 0;
    std::uint64_t m_scan_bits = 0;
    // Bits from the first 0 bit of the configuration on: counted, and of the
    // scan that runs (they count at its Update-DR).
    bool m_data_started = false, m_scan_data_started = false;
    std::uint64_t m_data_count = 0, m_scan_data = 0;
    // The configuration bits that JTAG brought (m_count of them while no
    // scan runs, at most KEPT_BITS).
    pji_bits::WORDS m_data;
};
