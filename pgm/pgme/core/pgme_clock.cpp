#include "pgme_clock.h"

#include <chrono>
#include <thread>

namespace {

class STEADY_CLOCK : public PGME_CLOCK {
public:
    std::uint64_t now_us() override
    {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    void sleep_us(std::uint64_t us) override { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
};

std::shared_ptr<PGME_CLOCK>& current()
{
    static std::shared_ptr<PGME_CLOCK> clock = std::make_shared<STEADY_CLOCK>();
    return clock;
}

}  // namespace

PGME_CLOCK& pgme_clock() { return *current(); }

void pgme_set_clock(std::shared_ptr<PGME_CLOCK> clock)
{
    current() = clock ? std::move(clock) : std::make_shared<STEADY_CLOCK>();
}

PGME_CLOCK_GUARD::PGME_CLOCK_GUARD(std::shared_ptr<PGME_CLOCK> clock) : m_previous(current())
{
    pgme_set_clock(std::move(clock));
}

PGME_CLOCK_GUARD::~PGME_CLOCK_GUARD() { current() = std::move(m_previous); }
