// jtag_link_hooks: what tests and the benchmark may change in the JTAG
// server besides the pji_* calls: its clock, injected faults, the call log,
// another client, and a reset.
#pragma once

#include "jtag_link.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Detaches the built-in driver's cables (their handles become unknown) and
// forgets the faults, the call log and the clock; the next call of the
// server starts it again (the built-in driver reads its set-up again).
void pji_sim_reset();

// ---------------------------------------------------------------------------
// Time. The server's clock runs lock timeouts, the wait for a cable and the
// delays; by default the system's steady clock.
// ---------------------------------------------------------------------------

class PJI_SIM_CLOCK {
public:
    virtual ~PJI_SIM_CLOCK() = default;
    virtual std::uint64_t now_us() = 0;
    virtual void sleep_us(std::uint64_t us) = 0;
};

// A clock that moves only when told to; its sleep moves it at once.
class PJI_SIM_MANUAL_CLOCK : public PJI_SIM_CLOCK {
public:
    std::uint64_t now_us() override;
    void sleep_us(std::uint64_t us) override;
    void advance_us(std::uint64_t us);
    void advance_ms(std::uint64_t ms) { advance_us(ms * 1000); }

private:
    std::uint64_t m_now = 0;  // guarded by the server
};

// Null: the system's clock again.
void pji_sim_set_clock(std::shared_ptr<PJI_SIM_CLOCK> clock);

// ---------------------------------------------------------------------------
// Fault injection and the call log.
// ---------------------------------------------------------------------------

// The nth call (1 = the next one) of the named pji_* function from now
// answers code and does nothing else.
void pji_sim_inject_fault(const std::string& function, std::uint32_t nth, PJI_ERROR code);
void pji_sim_clear_faults();

// The call log: one line per pji_* call of this process's client, in order,
// "name(arg, arg, ...)"; handles read "chain#N" and "open#N", buffers "null"
// or their first bytes in hexadecimal. Off until enabled.
void pji_sim_enable_call_log(bool on);
std::vector<std::string> pji_sim_call_log();
void pji_sim_clear_call_log();

// ---------------------------------------------------------------------------
// Another client of the server (as another program would be), with its own
// application name. Its calls may come from any thread; its handles are its
// own. Destroying it releases everything it holds.
// ---------------------------------------------------------------------------

class PJI_SIM_FOREIGN_CLIENT {
public:
    explicit PJI_SIM_FOREIGN_CLIENT(const std::string& application_name);
    ~PJI_SIM_FOREIGN_CLIENT();
    PJI_SIM_FOREIGN_CLIENT(const PJI_SIM_FOREIGN_CLIENT&) = delete;
    PJI_SIM_FOREIGN_CLIENT& operator=(const PJI_SIM_FOREIGN_CLIENT&) = delete;

    PJI_ERROR lock_chain(PJI_CHAIN* chain, std::uint32_t timeout_ms);
    PJI_ERROR unlock_chain(PJI_CHAIN* chain);
    PJI_ERROR open_device(PJI_CHAIN* chain, std::uint32_t position, PJI_OPEN** open, const PJI_CLAIM* claims,
                          std::uint32_t claim_count);
    PJI_ERROR open_entire_device_chain(PJI_CHAIN* chain, PJI_OPEN** open, std::uint32_t chain_type);
    PJI_ERROR lock(PJI_OPEN* open, std::uint32_t timeout_ms);
    PJI_ERROR unlock(PJI_OPEN* open);
    PJI_ERROR close_device(PJI_OPEN* open);

private:
    std::uint32_t m_id;
};
