// The engineering sample of the die-987 device: the data-register test that
// tells it from the production device, at every place in a chain.
#include "jtag_sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool bit(const std::vector<std::uint8_t>& b, std::size_t i)
{
    return i / 8 < b.size() && ((b[i / 8] >> (i % 8)) & 1) != 0;
}

// The test as the engine runs it: instruction 5, a scan of 4790 + n - b
// bits of a pattern with 1317 ones from bit 1317, and the answer's shape.
bool looks_like_engineering_sample(PJI_CHAIN* chain, std::uint32_t b, std::uint32_t n)
{
    PJI_OPEN* open = nullptr;
    const PJI_CLAIM claim{0, 5};
    EXPECT_EQ(pji_open_device(chain, b, &open, &claim, 1, "Brenmor Programmer"), PJI_NO_ERROR);
    EXPECT_EQ(pji_lock(open, 10000, 1), PJI_NO_ERROR);
    std::vector<std::uint8_t> in(1000, 0), out(1000, 0);
    for (std::size_t i = 1317; i <= 2633; ++i) in[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    const std::uint32_t length = 4790 + n - b;
    EXPECT_EQ(pji_access_ir(open, 5, nullptr, 0), PJI_NO_ERROR);
    EXPECT_EQ(pji_access_dr(open, length, 0, 0, length, in.data(), 0, length, out.data()), PJI_NO_ERROR);
    pji_unlock(open);
    pji_close_device(open);
    for (std::size_t i = b + 1317; i <= b + 2633; ++i)
        if (bit(out, i)) return false;
    const std::size_t f = 2634 + std::max(b, n - 1 - b);
    for (std::size_t i = f; i < f + 1317; ++i)
        if (!bit(out, i)) return false;
    return !bit(out, f + 1317);
}

TEST(SimEngineeringSample, AnswersTheTestAtEveryPlace)
{
    for (std::uint32_t n = 1; n <= 4; ++n)
        for (std::uint32_t b = 0; b < n; ++b)
            for (const bool es : {true, false}) {
                SCOPED_TRACE("position " + std::to_string(b) + " of " + std::to_string(n) + (es ? " es" : ""));
                std::string text = "cable USB-Fennick USB-0\n";
                for (std::uint32_t i = 0; i < n; ++i)
                    text += i == b ? std::string("device KR1K10P") + (es ? " es\n" : "\n") : "device KRN58\n";
                pji_sim_reset();
                std::string error;
                ASSERT_TRUE(pji_sim_load_chain_text(text, "t", &error)) << error;
                PJI_HARDWARE hw{};
                ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
                EXPECT_EQ(looks_like_engineering_sample(hw.chain, b, n), es);
            }
    std::string error;
    EXPECT_FALSE(pji_sim_load_chain_text("cable C 0\ndevice KRN58 es\n", "t", &error));
    EXPECT_EQ(error, "t:2: device \"KRN58\" has no engineering sample (es)");
    pji_sim_reset();
}

}  // namespace
