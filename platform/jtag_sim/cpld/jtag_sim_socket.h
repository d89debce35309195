// The programming unit of an in-socket cable: one-letter cable parameters.
// "b" reads the adapter id; "g" (a byte buffer: n as 4 bytes little-endian,
// then n 16-bit channel-mask words) starts the continuity test of the
// socket, whose verdict "c" reads (0: every requested channel connected) and
// whose n words "d" reads one by one; "u" sets a supply level of the socket
// (SIM_SOCKET_LEVELS). Every one-letter parameter set or read
// is logged in order. A PROM in the socket (jtag_sim_socket_prom.h) answers
// its own parameters first.
#pragma once

#include "jtag_link.h"
#include "jtag_sim_socket_prom.h"
#include "jtag_sim_socket_pins.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class SIM_SOCKET_STATE { EMPTY, ONE, TWO, BACKWARDS, BROKEN };

struct SIM_SOCKET_DESCRIPTION {
    bool present = false;
    std::uint32_t adapter_id = 0;
    SIM_SOCKET_STATE state = SIM_SOCKET_STATE::ONE;
    std::uint32_t broken_channel = 0;  // BROKEN: the channel that does not connect (0..2047)
    SIM_SOCKET_PROM_DESCRIPTION prom;  // a one-time-programmable PROM in the socket, if present
    std::shared_ptr<const PJI_SIM_SOCKET_CPLD> cpld;  // a word-line CPLD in the socket (a chain file's socket line)
};

class SIM_SOCKET_UNIT {
public:
    // prom_path: the state file of the PROM in the socket ("": none kept).
    explicit SIM_SOCKET_UNIT(const SIM_SOCKET_DESCRIPTION& d, const std::string& prom_path = {})
        : m_d(d), m_prom(d.prom.present ? std::make_unique<SIM_SOCKET_PROM>(d.prom, m_levels, prom_path) : nullptr)
    {
        m_pins.set_levels(&m_levels);
        if (d.cpld) m_pins.set_cpld(std::make_shared<PJI_SIM_SOCKET_CPLD>(*d.cpld));
    }
    SIM_SOCKET_UNIT(const SIM_SOCKET_UNIT&) = delete;
    SIM_SOCKET_UNIT& operator=(const SIM_SOCKET_UNIT&) = delete;
    // False when the name is none of the unit's; then it is only logged
    // (one-letter names) and the cable keeps it.
    bool get(const std::string& name, std::uint32_t& value, PJI_ERROR& e);
    bool set(const std::string& name, const std::vector<std::uint8_t>& value, bool number, PJI_ERROR& e);
    const std::vector<std::string>& log() const { return m_log; }
    // The words of the PROM in the socket; null without one.
    std::vector<std::uint32_t>* prom_words() { return m_prom ? &m_prom->words() : nullptr; }
    // Keeps the PROM's words in its state file, if it has one.
    void save()
    {
        if (m_prom) m_prom->save();
    }
    // A batch of pin commands ("<letters>M", see jtag_sim.h), logged; false
    // for any other name.
    bool batch(const std::string& name, std::vector<std::uint8_t>& buffer, PJI_ERROR& e);
    void set_cpld(std::shared_ptr<PJI_SIM_SOCKET_CPLD> cpld) { m_pins.set_cpld(std::move(cpld)); }
    PJI_SIM_SOCKET_CPLD* cpld() const { return m_pins.cpld(); }

private:
    void start_test(const std::vector<std::uint16_t>& mask);

    SIM_SOCKET_DESCRIPTION m_d;
    std::vector<std::string> m_log;
    bool m_tested = false;
    std::uint32_t m_verdict = 1;
    std::vector<std::uint16_t> m_words;
    std::size_t m_next = 0;
    SIM_SOCKET_LEVELS m_levels;  // the supplies "u" sets
    std::unique_ptr<SIM_SOCKET_PROM> m_prom;
    SIM_SOCKET_PINS m_pins;  // the channels and the device in the socket
};
