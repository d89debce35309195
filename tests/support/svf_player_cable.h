// The SVF player's second back end: the JTAG server's simulated cable,
// clocked through pji_any_sequence. Header-only: only tests that link
// jtag_link include it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "jtag_link.h"
#include "jtag_sim.h"
#include "svf_player.h"

namespace PGM_TEST {

class SVF_CABLE_BACKEND : public SVF_BACKEND {
public:
    // Loads the simulated chain text (see jtag_sim.h) and opens its chain.
    explicit SVF_CABLE_BACKEND(const std::string& chain_text)
    {
        std::string error;
        m_ok = pji_sim_load_chain_text(chain_text, "svf", &error);
        PJI_HARDWARE hw{};
        m_ok = m_ok && pji_find_hardware(1, &hw, 0) == PJI_NO_ERROR;
        m_ok = m_ok && pji_open_entire_device_chain(hw.chain, &m_open, PJI_CHAIN_TYPE_JTAG, "svf") == PJI_NO_ERROR;
    }
    // Plays on the cable of a chain already loaded (chain: its handle).
    explicit SVF_CABLE_BACKEND(PJI_CHAIN* chain)
    {
        m_ok = chain != nullptr &&
               pji_open_entire_device_chain(chain, &m_open, PJI_CHAIN_TYPE_JTAG, "svf") == PJI_NO_ERROR;
    }
    ~SVF_CABLE_BACKEND() override
    {
        if (m_open != nullptr) pji_close_device(m_open);
    }
    SVF_CABLE_BACKEND(const SVF_CABLE_BACKEND&) = delete;
    SVF_CABLE_BACKEND& operator=(const SVF_CABLE_BACKEND&) = delete;
    bool ok() const { return m_ok; }

    BITS clock(const BITS& tms, const BITS& tdi) override
    {
        const std::size_t n = tms.size();
        std::vector<std::uint8_t> t((n + 7) / 8 + 1, 0), d((n + 7) / 8 + 1, 0), o((n + 7) / 8 + 1, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (tms[i]) t[i / 8] |= std::uint8_t(1u << (i % 8));
            if (tdi[i]) d[i / 8] |= std::uint8_t(1u << (i % 8));
        }
        BITS out(n, false);
        if (!m_ok || pji_any_sequence(m_open, std::uint32_t(n), d.data(), t.data(), o.data()) != PJI_NO_ERROR) {
            m_ok = false;
            return out;
        }
        for (std::size_t i = 0; i < n; ++i) out[i] = (o[i / 8] >> (i % 8)) & 1u;
        return out;
    }

    // Idle clocks go to the server as such (or with one TMS pattern byte in
    // the other stable states), not as packed bit vectors.
    void idle(TAP_STATE state, std::uint64_t count) override
    {
        const std::uint8_t pattern = state == TAP_STATE::RESET ? 0xFF : 0x00;
        for (std::uint64_t left = count; left > 0 && m_ok;) {
            const std::uint32_t now = std::uint32_t(std::min<std::uint64_t>(left, 1u << 16));
            m_ok = (state == TAP_STATE::IDLE ? pji_run_test_idle(m_open, now)
                                             : pji_any_sequence(m_open, now, nullptr, pattern, nullptr)) == PJI_NO_ERROR;
            left -= now;
        }
    }

private:
    PJI_OPEN* m_open = nullptr;
    bool m_ok = false;
};

}  // namespace PGM_TEST
