// The SRAM FPGA of a simulated chain: the configuration-start instruction
// opens a data register that counts the configuration bits shifted in;
// CONF_DONE, seen in the device's boundary-scan cell, is high once exactly
// the expected count has arrived. The same device takes its bitstream on the
// cable's passive-serial port.
//
// Reconfiguration from the serial flash: the instruction the device tables
// give the reconfiguration slot (28) of the SRAM FPGAs (ORB140, TMB52), 0x001, makes
// a device with a serial flash behind it reload from that flash. CONF_DONE
// is then high when the flash holds an image, that is when its first 16
// bytes are not all erased (0xFF), and the device is not conf_done=low; the
// device log reads "reload from flash: CONF_DONE high" or "... low".
#pragma once

#include "jtag_tap.h"

#include <cstdint>
#include <string>
#include <vector>

class SIM_SERIAL_FLASH;
class SIM_FRAME_MEMORY;

inline constexpr std::uint64_t SIM_SRAM_RECONFIG_INSTRUCTION = 0x001;

class SIM_SRAM_FPGA : public SIM_DEVICE_MODEL {
public:
    explicit SIM_SRAM_FPGA(const SIM_SRAM_DESCRIPTION& description) : m_d(description) {}

    const SIM_SRAM_DESCRIPTION& description() const { return m_d; }
    // The serial flash it reloads from (null: none).
    void set_flash(const SIM_SERIAL_FLASH* flash) { m_flash = flash; }
    // The frame memory that a complete JTAG configuration is decoded into
    // (null: none); a configuration start clears it.
    void set_frames(SIM_FRAME_MEMORY* frames);
    const std::vector<std::string>& log() const { return m_log; }
    bool conf_done() const { return m_conf_done; }
    // Bits counted since the last configuration start.
    std::uint64_t configuration_bits() const { return m_count; }

    void instruction_loaded(std::uint64_t code) override;
    bool counts_bits(std::uint64_t code) const override;
    void count_captured() override { m_scan_bits = 0; }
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
    bool count_complete(std::uint64_t count) const;

    SIM_SRAM_DESCRIPTION m_d;
    const SIM_SERIAL_FLASH* m_flash = nullptr;
    SIM_FRAME_MEMORY* m_frames = nullptr;
    bool m_frames_stale = false;  // a configuration arrived and is not decoded yet
    std::vector<std::string> m_log;
    bool m_configuring = false;
    bool m_conf_done = false;
    std::uint64_t m_count = 0;
    std::uint64_t m_scan_bits = 0;
    // The configuration bits that JTAG brought (m_count of them while no
    // scan runs, at most KEPT_BITS).
    pji_bits::WORDS m_data;
};
