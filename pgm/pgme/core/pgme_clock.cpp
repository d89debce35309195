#include "pgme_clock.h"

#include "jtag_link.h"

namespace {

// The JTAG server's clock for waiting clients: the system's steady clock, or
// the simulated devices' time on a simulated cable run in virtual time, so
// that a loader's time limits follow the devices and not the machine's load.
class SERVER_CLOCK : public PGME_CLOCK {
public:
    std::uint64_t now_us() override { return pji_client_time_us(); }
    void sleep_us(std::uint64_t us) override { pji_client_sleep_us(us); }
};

std::shared_ptr<PGME_CLOCK>& current()
{
    static std::shared_ptr<PGME_CLOCK> clock = std::make_shared<SERVER_CLOCK>();
    return clock;
}

}  // namespace

PGME_CLOCK& pgme_clock() { return *current(); }

void pgme_set_clock(std::shared_ptr<PGME_CLOCK> clock)
{
    current() = clock ? std::move(clock) : std::make_shared<SERVER_CLOCK>();
}

PGME_CLOCK_GUARD::PGME_CLOCK_GUARD(std::shared_ptr<PGME_CLOCK> clock) : m_previous(current())
{
    pgme_set_clock(std::move(clock));
}

PGME_CLOCK_GUARD::~PGME_CLOCK_GUARD() { current() = std::move(m_previous); }
