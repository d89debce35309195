// The engine's clock: every wait of an algorithm or flash loader reads the
// time and sleeps through this service, never the system clock directly, so
// that tests can replace it. The default is the JTAG server's clock for
// waiting clients (pji_client_time_us): the system's steady clock, or on a
// simulated cable run in virtual time the simulated devices' time.
#pragma once

#include <cstdint>
#include <memory>

class PGME_CLOCK {
public:
    virtual ~PGME_CLOCK() = default;
    virtual std::uint64_t now_us() = 0;
    virtual void sleep_us(std::uint64_t us) = 0;

    std::uint64_t now_ms() { return now_us() / 1000; }
    void sleep_ms(std::uint64_t ms) { sleep_us(ms * 1000); }
};

// The clock in use.
PGME_CLOCK& pgme_clock();

// Replaces the clock (null: the steady clock again). Not for use while a
// wait is running on another thread.
void pgme_set_clock(std::shared_ptr<PGME_CLOCK> clock);

// A test clock: time moves only by sleeps and by `step_us` on every read, so a
// poll loop that never sleeps still reaches its time limit at once.
class PGME_STEPPING_CLOCK : public PGME_CLOCK {
public:
    explicit PGME_STEPPING_CLOCK(std::uint64_t step_us = 0) : m_step(step_us) {}
    std::uint64_t now_us() override { return m_now += m_step; }
    void sleep_us(std::uint64_t us) override { m_now += us; }
    void advance_us(std::uint64_t us) { m_now += us; }
    std::uint64_t slept_and_read_us() const { return m_now; }

private:
    std::uint64_t m_now = 0;
    std::uint64_t m_step;
};

// Installs a clock for the lifetime of the guard, then puts the previous
// one back.
class PGME_CLOCK_GUARD {
public:
    explicit PGME_CLOCK_GUARD(std::shared_ptr<PGME_CLOCK> clock);
    ~PGME_CLOCK_GUARD();
    PGME_CLOCK_GUARD(const PGME_CLOCK_GUARD&) = delete;
    PGME_CLOCK_GUARD& operator=(const PGME_CLOCK_GUARD&) = delete;

private:
    std::shared_ptr<PGME_CLOCK> m_previous;
};
