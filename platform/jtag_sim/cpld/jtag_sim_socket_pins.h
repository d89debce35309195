// The pin side of the simulated programming unit: batches of pin commands
// (see jtag_sim.h) that drive the unit's channels, and the word-line CPLD
// that a test may put into the socket (PJI_SIM_SOCKET_CPLD).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jtag_sim.h"
#include "jtag_sim_socket_prom.h"

class SIM_SOCKET_PINS {
public:
    // True when name is a batch ("<letters>M"); e is its result and buffer
    // holds the answers of its "a" commands from the start.
    bool batch(const std::string& name, std::vector<std::uint8_t>& buffer, PJI_ERROR& e);
    void set_cpld(std::shared_ptr<PJI_SIM_SOCKET_CPLD> cpld) { m_cpld = std::move(cpld); }
    PJI_SIM_SOCKET_CPLD* cpld() const { return m_cpld.get(); }
    // The unit's supplies: the CPLD erases and programs only with VCC on and
    // VPD at a programming voltage.
    void set_levels(const SIM_SOCKET_LEVELS* levels) { m_levels = levels; }

private:
    bool programming_levels() const;
    static constexpr std::uint32_t k_channels = 2048;

    bool level(int channel) const { return channel >= 0 && channel < int(k_channels) && m_level[channel]; }
    // A "j" command (command) acts on its pin even when the level stays.
    void drive(std::uint32_t channel, bool on, bool command);
    void pulse(std::uint32_t channel);
    static std::uint32_t group_base(std::uint32_t group);
    std::uint8_t group_byte(std::uint32_t group) const;
    std::uint32_t bus(const std::vector<std::pair<int, std::uint32_t>>& pins) const;
    // The device's reaction to a pin edge or clock.
    void edge(int channel, bool rising);
    void clock(int channel);
    std::vector<std::uint32_t> row_words(std::uint32_t row) const;
    std::uint32_t output_word() const;

    std::vector<bool> m_level = std::vector<bool>(k_channels, false);
    std::shared_ptr<PJI_SIM_SOCKET_CPLD> m_cpld;
    const SIM_SOCKET_LEVELS* m_levels = nullptr;
    std::vector<std::uint32_t> m_shift = std::vector<std::uint32_t>(80, 0xFFFFFFFFu);
    std::uint32_t m_bank = 0, m_count = 0;  // row address: bank + RCK count
    std::vector<std::uint32_t> m_out;       // the row latched for reading
    std::uint32_t m_out_row = 0;
    int m_frame = -1, m_position = 0;
};
