// The KRD2 configuration device of the simulated chain, through its own
// instructions: erase and program take effect only after their time on the
// server's clock, the read address moves on (inside its block on the older
// silicon), and the configuration start shows in the device state.
#include "jtag_sim.h"

#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The KRD2P20 codes (device information of die 322; the KRD family's
// instruction table and the word-line files load the same codes).
constexpr std::uint32_t ENTER = 0x044, LEAVE = 0x04A, FIRST = 0x006, SETUP = 0x10A, ADDRESS = 0x10E, ERASE = 0x192,
                        PROGRAM = 0x196, READ = 0x122, READ_LOW = 0x19A, READ_HIGH = 0x19E, STATUS = 0x03E,
                        SILICON_ID = 0x042, CONFIGURE = 0x061;

class SimKrd2 : public ::testing::Test {
protected:
    void SetUp() override
    {
        pji_sim_reset();
        pji_sim_set_clock(m_clock);
    }
    void TearDown() override
    {
        if (m_open) pji_close_device(m_open);
        pji_sim_reset();
    }
    void chain(const std::string& line)
    {
        std::string error;
        ASSERT_TRUE(pji_sim_load_chain_text("cable C 0 state=" + m_state.path() + "\n" + line + "\n", "t", &error))
            << error;
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        m_chain = hw.chain;
        const PJI_CLAIM claims[] = {{0, ENTER},     {0, LEAVE},    {0, FIRST},    {0, SETUP},  {0, ADDRESS},
                                    {0, ERASE},     {0, PROGRAM},  {0, READ},     {0, STATUS}, {0, SILICON_ID},
                                    {0, CONFIGURE}, {0, READ_LOW}, {0, READ_HIGH}};
        ASSERT_EQ(pji_open_device(m_chain, 0, &m_open, claims, std::size(claims), "test"), PJI_NO_ERROR);
        ASSERT_EQ(pji_sim_krd2(m_chain, 0, &m_device), PJI_NO_ERROR);
    }
    void ir(std::uint32_t code) { ASSERT_EQ(pji_access_ir(m_open, code, nullptr, 0), PJI_NO_ERROR); }
    std::uint64_t dr(std::uint32_t bits, std::uint64_t value = 0)
    {
        std::uint8_t in[8], out[8] = {};
        std::memcpy(in, &value, 8);
        EXPECT_EQ(pji_access_dr(m_open, bits, 0, 0, bits, in, 0, bits, out), PJI_NO_ERROR);
        std::uint64_t v = 0;
        std::memcpy(&v, out, 8);
        return v;
    }
    std::uint64_t status()
    {
        ir(STATUS);
        return dr(3);
    }
    // The first word of a word line, read at a margin.
    std::uint64_t read_at(std::uint32_t line, std::uint32_t margin = READ)
    {
        ir(ADDRESS);
        dr(24, line);
        ir(margin);
        return dr(64);
    }

    PGM_TEST::TempDir m_state;  // the device starts erased
    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    PJI_CHAIN* m_chain = nullptr;
    PJI_OPEN* m_open = nullptr;
    PJI_SIM_KRD2* m_device = nullptr;
};

// Erase: busy for its whole time, the array unchanged until it ends; an
// erase or a write while busy is lost and shows in bit 0 of the status.
// Outside programming mode the instructions do nothing.
TEST_F(SimKrd2, EraseTakesEffectAfterItsTime)
{
    chain("device KRD2P20");
    m_device->array.assign(PJI_SIM_KRD2::WORDS, 0x1234);
    ir(ERASE);
    EXPECT_EQ(m_device->erases, 0u);  // not in programming mode
    ir(ENTER);
    ir(ERASE);
    EXPECT_EQ(status(), 4u);
    m_clock->advance_us(PJI_SIM_KRD2::ERASE_US - 1);
    EXPECT_EQ(status(), 4u);
    EXPECT_EQ(read_at(7), 0x1234u);  // a shortened wait changes nothing
    ir(ERASE);                       // while busy: lost
    m_clock->advance_us(1);
    EXPECT_EQ(status(), 1u);
    EXPECT_EQ(status(), 0u);  // shown once
    EXPECT_EQ(read_at(7), ~0ull);
    EXPECT_EQ(m_device->erases, 1u);
    EXPECT_EQ(m_device->lost_writes, 1u);
    m_device->fail = true;
    ir(ERASE);
    m_clock->advance_us(PJI_SIM_KRD2::ERASE_US);
    EXPECT_EQ(status(), 2u);
}

// Program: the first word through "first" and the program instruction,
// the next ones under it, each taking effect after its time and clearing
// bits only; a word sent too early is lost.
TEST_F(SimKrd2, ProgramClearsBitsAfterEachWordsTime)
{
    chain("device KRD2P20");
    m_device->array[0] = 0xFF00FF00FF00FF00ull;
    ir(ENTER);
    ir(SETUP);
    ir(FIRST);
    dr(64, 0x0F0F0F0F0F0F0F0Full);
    ir(PROGRAM);
    EXPECT_EQ(m_device->array[0], 0xFF00FF00FF00FF00ull);
    m_clock->advance_us(PJI_SIM_KRD2::PROGRAM_US);
    dr(64, 0x1111);  // word 1
    EXPECT_EQ(m_device->array[0], 0x0F000F000F000F00ull);
    dr(64, 0x2222);  // word 2, too early: lost
    m_clock->advance_us(PJI_SIM_KRD2::PROGRAM_US);
    dr(64, 0x3333);  // word 2 again
    m_clock->advance_us(PJI_SIM_KRD2::PROGRAM_US);
    EXPECT_EQ(status(), 1u);
    EXPECT_EQ(m_device->array[1], 0x1111u);
    EXPECT_EQ(m_device->array[2], 0x3333u);
    EXPECT_EQ(m_device->lost_writes, 1u);
}

// Reads: the newer silicon's address runs on over the whole array, the
// older one's wraps inside its 128-word block; the silicon ID and the
// configuration start.
TEST_F(SimKrd2, ReadsSiliconIdAndConfigurationStart)
{
    const struct {
        const char* line;
        std::uint32_t silicon_id;
        std::uint32_t after_block;  // the word read after word 127
    } cases[] = {{"device KRD2P20", 0x41393801u, 128}, {"device KRD2P20 siid=A9800", 0x41393800u, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        if (m_open) pji_close_device(m_open), m_open = nullptr;
        chain(c.line);
        for (std::uint32_t w = 0; w < PJI_SIM_KRD2::WORDS; ++w) m_device->array[w] = w;
        ir(ENTER);
        ir(SILICON_ID);
        EXPECT_EQ(dr(32), c.silicon_id);
        EXPECT_EQ(read_at(7), 112u);  // word line 7: words 112 to 127
        for (std::uint64_t w = 113; w < 128; ++w) EXPECT_EQ(dr(64), w);
        EXPECT_EQ(dr(64), c.after_block);
        EXPECT_EQ(read_at(1656 - 1, READ_LOW), 26480u);
        EXPECT_EQ(read_at(1, READ_HIGH), 16u);
        ir(CONFIGURE);
        ir(LEAVE);
        PJI_SIM_DEVICE_STATE state;
        ASSERT_EQ(pji_sim_get_device_state(m_chain, 0, &state), PJI_NO_ERROR);
        EXPECT_EQ(state.configuration_starts, 1u);
    }
    std::string error;
    EXPECT_FALSE(pji_sim_load_chain_text("cable C 0\ndevice KRD2P20 siid=A98X1\n", "t", &error));
    EXPECT_EQ(error, "t:2: a KRD2's siid= reads like A9800 or A9801");
}

// The array lives in the state folder: what a chain held is there when the
// chain is loaded again; a damaged file or one too large leaves the array
// erased, with the state-file warning.
TEST_F(SimKrd2, ArrayIsKeptInTheStateFolder)
{
    auto reload = [&] {
        if (m_open) pji_close_device(m_open), m_open = nullptr;
        chain("device KRD2P20");
    };
    reload();
    m_device->array[5] = 0x1234;
    m_device->array[PJI_SIM_KRD2::WORDS - 1] = 0;
    const std::vector<std::uint64_t> held = m_device->array;
    reload();
    EXPECT_TRUE(m_device->array == held);
    std::string file;
    for (const auto& entry : std::filesystem::directory_iterator(m_state.path())) file = entry.path().string();
    ASSERT_NE(file.find("_krd2.array"), std::string::npos) << file;
    const struct {
        std::string contents;
        const char* reason;
    } damaged[] = {
        {"SIMKRD2\n", "not a KRD2 state file"},
        {std::string("SIMKRD2\n\x01\0\0\0", 12) + std::string(11, '\0'), "has the wrong size"},
        {std::string("SIMKRD2\n\x01\0\0\0\x80\x67\0\0", 16) + std::string(8, '\0'), "holds a bad word"},  // 26496
        {std::string("SIMKRD2\n") + std::string(400000, '\0'), "this kind of file can need"},  // refused by its size
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.reason);
        if (m_open) pji_close_device(m_open), m_open = nullptr;
        pji_sim_reset();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << d.contents;
        PGM_TEST::MessageCapture messages;
        reload();
        EXPECT_EQ(std::count(m_device->array.begin(), m_device->array.end(), ~std::uint64_t{0}),
                  std::ptrdiff_t{PJI_SIM_KRD2::WORDS});
        EXPECT_NE(messages.dump().find(std::string(d.reason) + "; the KRD2 array starts erased"), std::string::npos)
            << messages.dump();
    }
}

}  // namespace
