// The programming unit of an in-socket cable: the adapter id, the
// continuity test of each kind of socket, and the order of its parameters.
#include "jtag_sim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct ANSWER {
    std::uint32_t verdict;
    std::vector<std::uint32_t> words;
};

// Starts the continuity test of the given mask words and reads the answer.
ANSWER continuity(PJI_CHAIN* chain, const std::vector<std::uint16_t>& mask)
{
    std::vector<std::uint8_t> g = {static_cast<std::uint8_t>(mask.size()), 0, 0, 0};
    for (std::uint16_t w : mask) g.insert(g.end(), {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)});
    EXPECT_EQ(pji_set_parameter(chain, "g", g.data(), static_cast<std::uint32_t>(g.size())), PJI_NO_ERROR);
    ANSWER a;
    EXPECT_EQ(pji_get_parameter(chain, "c", &a.verdict), PJI_NO_ERROR);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        std::uint32_t w = 0;
        EXPECT_EQ(pji_get_parameter(chain, "d", &w), PJI_NO_ERROR);
        a.words.push_back(w);
    }
    return a;
}

PJI_CHAIN* attach(const std::string& options)
{
    pji_sim_reset();
    std::string error;
    EXPECT_TRUE(
        pji_sim_load_chain_text("cable SocketUnit USB-1 features=0x404 " + options + "\ndevice KRN58\n", "t", &error))
        << error;
    PJI_HARDWARE hw{};
    EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    return hw.chain;
}

TEST(SimSocketUnit, ContinuityOfEachSocket)
{
    const std::vector<std::uint16_t> mask = {0x00F2, 0x0104, 0x0008};  // channels 1, 4-7, 18, 24, 35
    struct CASE {
        const char* socket;
        std::uint32_t verdict;
        std::vector<std::uint32_t> words;
    };
    const CASE cases[] = {
        {"one", 0, {0x00F2, 0x0104, 0x0008}},
        {"empty", 1, {0, 0, 0}},
        {"two", 1, {0x00F2, 0x0107, 0x0008}},
        {"backwards", 1, {0x4F00, 0x2080, 0x1000}},
        {"broken:18", 1, {0x00F2, 0x0100, 0x0008}},
        {"broken:100", 0, {0x00F2, 0x0104, 0x0008}},  // a channel the test does not ask for
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.socket);
        PJI_CHAIN* chain = attach(std::string("adapter=122 socket=") + c.socket);
        const ANSWER a = continuity(chain, mask);
        EXPECT_EQ(a.verdict, c.verdict);
        EXPECT_EQ(a.words, c.words);
        std::uint32_t past = 0;
        EXPECT_EQ(pji_get_parameter(chain, "d", &past), PJI_NOT_RESPONDING);  // n words only
    }
    pji_sim_reset();
}

TEST(SimSocketUnit, AdapterIdAndParameterOrder)
{
    PJI_CHAIN* chain = attach("adapter=122");
    EXPECT_EQ(pji_set_parameter(chain, "E", 255), PJI_NO_ERROR);
    std::uint32_t id = 0;
    EXPECT_EQ(pji_get_parameter(chain, "b", &id), PJI_NO_ERROR);
    EXPECT_EQ(id, 122u);
    EXPECT_EQ(pji_set_parameter(chain, "u", 0xCE402), PJI_NO_ERROR);
    EXPECT_EQ(pji_set_parameter(chain, "y", 1000), PJI_NO_ERROR);
    std::uint32_t kept = 0;
    EXPECT_EQ(pji_get_parameter(chain, "y", &kept), PJI_NO_ERROR);
    EXPECT_EQ(kept, 1000u);
    const std::uint8_t bad[] = {2, 0, 0, 0, 1, 0};  // two words announced, one given
    EXPECT_EQ(pji_set_parameter(chain, "g", bad, sizeof bad), PJI_INVALID_PARAMETER);
    std::uint32_t verdict = 0;
    EXPECT_EQ(pji_get_parameter(chain, "c", &verdict), PJI_NOT_RESPONDING);   // no test started
    EXPECT_EQ(pji_set_parameter(chain, "JtagClock", 6000000), PJI_NO_ERROR);  // not a unit parameter

    std::vector<std::string> log;
    ASSERT_EQ(pji_sim_get_parameter_log(chain, &log), PJI_NO_ERROR);
    const std::vector<std::string> expected = {"E=0xFF", "b?", "u=0xCE402", "y=0x3E8", "y?", "g=[020000000100]", "c?"};
    EXPECT_EQ(log, expected);

    std::string error;
    pji_sim_reset();
    EXPECT_FALSE(pji_sim_load_chain_text("cable A B socket=broken:2048\n", "t", &error));
    EXPECT_EQ(error, "t:1: a socket reads socket=empty|one|two|backwards|broken:<channel 0..2047>");
    pji_sim_reset();
}

}  // namespace

namespace {

// Drives channels through one batch of "j" commands (level, channel).
void drive(PJI_CHAIN* chain, const std::vector<std::pair<int, int>>& levels)
{
    std::string name;
    std::vector<std::uint8_t> buffer;
    for (const auto& [channel, level] : levels) {
        name += 'j';
        buffer.insert(buffer.end(), {std::uint8_t(level), std::uint8_t(channel), std::uint8_t(channel >> 8), 0});
    }
    name += 'M';
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    EXPECT_EQ(pji_get_parameter(chain, name.c_str(), buffer.data(), &size), PJI_NO_ERROR);
}

}  // namespace

// The word-line CPLD in the socket erases and programs only while the unit
// drives VCC and VPD at a programming voltage ("u" = level << 8 | supply);
// the pulses before count as unpowered.
TEST(SimSocketUnit, TheSocketCpldProgramsOnlyUnderItsLevels)
{
    PJI_CHAIN* chain = attach("adapter=140 socket=one");
    auto cpld = std::make_shared<PJI_SIM_SOCKET_CPLD>();
    cpld->tm = 1, cpld->be = 2, cpld->ntpw = 3, cpld->ss = 4, cpld->sck = 5;
    cpld->sdin = {{6, 0xFFFFFFFFu}};
    ASSERT_EQ(pji_sim_set_socket_cpld(chain, cpld), PJI_NO_ERROR);
    cpld->rows[3][0] = 0;
    const auto erase = [&] { drive(chain, {{1, 1}, {2, 1}, {3, 1}, {3, 0}, {3, 1}, {2, 0}, {1, 0}}); };
    const auto program = [&] { drive(chain, {{6, 0}, {5, 1}, {5, 0}, {1, 1}, {4, 1}, {3, 0}, {3, 1}, {4, 0}, {1, 0}}); };
    struct STEP {
        std::uint32_t supply;  // "u" before the pulses (0: none)
        unsigned erases, programs, unpowered;
    };
    const STEP steps[] = {
        {0, 0, 0, 2},
        {5000u << 8 | 3, 0, 0, 4},                              // VCC alone
        {(PJI_SIM_SOCKET_CPLD::PROGRAM_MV - 1) << 8, 0, 0, 6},  // VPD short of the programming voltage
        {PJI_SIM_SOCKET_CPLD::PROGRAM_MV << 8, 1, 1, 6},
    };
    for (const STEP& s : steps) {
        SCOPED_TRACE(s.supply);
        if (s.supply != 0) ASSERT_EQ(pji_set_parameter(chain, "u", s.supply), PJI_NO_ERROR);
        erase();
        program();
        EXPECT_EQ(cpld->erases, s.erases);
        EXPECT_EQ(cpld->programs, s.programs);
        EXPECT_EQ(cpld->unpowered, s.unpowered);
        EXPECT_EQ(cpld->rows[3][0], s.erases == 0 ? 0u : 0xFFFFFFFFu);
    }
    pji_sim_reset();
}
