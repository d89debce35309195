// The word-line CPLD of the simulated chain.
#include "jtag_sim_wordline.h"

#include "jtag_sim_flash.h"

class SIM_WORDLINE_CPLD::REG : public PJI_SIM_DATA_REGISTER {
public:
    REG(SIM_WORDLINE_CPLD& m, bool address) : m_cpld(m), m_address(address) {}
    std::uint32_t length() const override { return m_address ? m_cpld.wlsr : m_cpld.length; }
    void capture(std::uint64_t* bits) override { m_cpld.capture(m_address, bits); }
    void update(const std::uint64_t* bits) override { m_cpld.update(m_address, bits); }

private:
    SIM_WORDLINE_CPLD& m_cpld;
    bool m_address;
};

std::vector<bool>& PJI_SIM_WORDLINE_CPLD::image(int wl)
{
    auto it = memory.find(wl);
    if (it == memory.end()) it = memory.emplace(wl, std::vector<bool>(length, true)).first;
    return it->second;
}

SIM_WORDLINE_CPLD::SIM_WORDLINE_CPLD(const SIM_WORDLINE_DESCRIPTION& d) : m_d(d)
{
    length = d.bits;
    wlsr = d.select_bits;
}

std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> SIM_WORDLINE_CPLD::registers()
{
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> out;
    out.emplace_back(m_d.address, std::make_shared<REG>(*this, true));
    // The program instruction keeps the data register: the next WL's image
    // is shifted while it is loaded.
    for (std::uint32_t code : {m_d.read, m_d.read_low, m_d.read_high, m_d.program})
        if (code != 0) out.emplace_back(code, std::make_shared<REG>(*this, false));
    return out;
}

bool SIM_WORDLINE_CPLD::reading() const
{
    return m_ir == m_d.read || m_ir == m_d.read_low || m_ir == m_d.read_high;
}

void SIM_WORDLINE_CPLD::advance()
{
    if (m_armed) ++m_w;
    m_armed = true;
}

void SIM_WORDLINE_CPLD::settle()
{
    if (m_pulse == IDLE) return;
    const bool done = sim_flash_now_us() >= m_until;
    if (done && m_pulse == ERASING) {
        memory.clear();
        ++erases;
    } else if (done) {
        advance();
        std::vector<bool>& wl = image(m_w);
        for (std::uint32_t k = 0; k < length && k < m_latch.size(); ++k)
            if (!m_latch[k]) wl[k] = false;
        ++pulses;
    } else {
        ++cut_short;
    }
    m_pulse = IDLE;
}

void SIM_WORDLINE_CPLD::instruction_loaded(std::uint64_t code)
{
    settle();
    m_ir = code;
    loaded.push_back(code);
    if (code == m_d.erase) {
        m_pulse = ERASING;
        m_until = sim_flash_now_us() + ERASE_US;
    } else if (code == m_d.program && m_latch.size() == length) {
        m_pulse = PROGRAMMING;
        m_until = sim_flash_now_us() + PROGRAM_US;
    }
}

void SIM_WORDLINE_CPLD::capture(bool address, std::uint64_t* bits)
{
    settle();
    const std::uint32_t n = address ? wlsr : length;
    for (std::uint32_t i = 0; i < n; ++i) bits[i / 64] &= ~(std::uint64_t{1} << (i % 64));
    if (address || !reading()) return;
    advance();
    const std::vector<bool>& wl = image(m_w);
    for (std::uint32_t i = 0; i < length; ++i) {
        auto bit = m_w == 1 ? rom.find(i) : rom.end();
        if (bit != rom.end() ? bit->second : wl[i]) bits[i / 64] |= std::uint64_t{1} << (i % 64);
    }
}

void SIM_WORDLINE_CPLD::update(bool address, const std::uint64_t* bits)
{
    settle();
    if (address) {
        m_w = -1;
        for (std::uint32_t i = 0; i < wlsr && m_w < 0; ++i)
            if ((bits[i / 64] >> (i % 64)) & 1u) m_w = static_cast<int>(wlsr - 1 - i);
        m_armed = false;
        return;
    }
    m_latch.assign(length, false);
    for (std::uint32_t i = 0; i < length; ++i) m_latch[i] = (bits[i / 64] >> (i % 64)) & 1u;
}
