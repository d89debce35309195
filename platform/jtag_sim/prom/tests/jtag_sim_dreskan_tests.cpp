// The DRESKAN PROM of the simulated chain through its own instructions: a
// block erase reads busy and leaves the array alone until its time has
// passed on the server's clock, programs clear bits only and take the
// status poll after a word as a poll, reads and the silicon ID carry the
// ready status; a KRDE PROM answers only through its controller's hub.
#include "jtag_sim.h"

#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace {

// The codes of the family's device information.
constexpr std::uint32_t ISC = 0x044, EXIT = 0x04A, ADDRESS = 0x10E, ERASE = 0x192, PROGRAM = 0x196, READ = 0x1A6,
                        SIID = 0x03B, REARM = 0x045, IDCODE = 0x059, USER0 = 0x00C, USER1 = 0x00E;

class SimDreskan : public ::testing::Test {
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
    void chain(const std::string& device)
    {
        std::string error;
        ASSERT_TRUE(
            pji_sim_load_chain_text("cable C 0 state=" + m_state.path() + "\ndevice " + device + "\n", "t", &error))
            << error;
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        const PJI_CLAIM claims[] = {{0, ISC},  {0, EXIT}, {0, ADDRESS}, {0, ERASE},  {0, PROGRAM}, {0, READ},
                                    {0, SIID}, {0, REARM}, {0, IDCODE}, {0, USER0}, {0, USER1}};
        ASSERT_EQ(pji_open_device(hw.chain, 0, &m_open, claims, std::size(claims), "test"), PJI_NO_ERROR);
        ASSERT_EQ(pji_sim_dreskan(hw.chain, 0, &m_prom), PJI_NO_ERROR);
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
    void isc_and_address(std::uint32_t address)
    {
        ir(ISC);
        EXPECT_EQ(dr(2, 2), 2u);
        ir(ADDRESS);
        dr(23, address);
    }

    PGM_TEST::TempDir m_state;  // the device starts erased
    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    PJI_OPEN* m_open = nullptr;
    PJI_SIM_DRESKAN* m_prom = nullptr;
};

// The instruction effects on a plain PROM, in order.
TEST_F(SimDreskan, BlockEraseProgramReadAndSiliconId)
{
    chain("KRDW8");
    EXPECT_FALSE(m_prom->krde);
    EXPECT_EQ(m_prom->blocks.size(), 8u);
    m_prom->words = {{5, 0x1234}, {0x10005, 0x5678}};
    ir(IDCODE);
    EXPECT_EQ(dr(32), 0x0100A1BBu);
    // Erase: busy for its whole time, nothing erased before its end; a
    // second update under the same load starts nothing.
    isc_and_address(0);
    ir(ERASE);
    dr(23, 0);
    EXPECT_EQ(dr(23, 0) & 3, 1u);  // busy
    m_clock->advance_us(PJI_SIM_DRESKAN::ERASE_US - 1);
    EXPECT_EQ(m_prom->word(5), 0x1234u);  // a shortened wait changes nothing
    EXPECT_EQ(dr(23, 0) & 3, 1u);
    m_clock->advance_us(1);
    EXPECT_EQ(dr(23, 0) & 3, 2u);
    EXPECT_EQ(m_prom->word(5), 0xFFFFu);
    EXPECT_EQ(m_prom->word(0x10005), 0x5678u);  // another block
    EXPECT_EQ(m_prom->erased, (std::vector<std::uint32_t>{0}));
    // Program: bits cleared; the update right after a word is the status
    // poll; after the word's time the next update is the next word.
    isc_and_address(7);
    ir(PROGRAM);
    dr(16, 0x0F0F);
    dr(16, 0x0000);  // the poll
    dr(16, 0x00FF);  // the next word
    m_clock->advance_us(PJI_SIM_DRESKAN::PROGRAM_US);
    dr(16, 0x1111);  // the word after it (no poll)
    EXPECT_EQ(m_prom->word(7), 0x0F0Fu);
    EXPECT_EQ(m_prom->word(8), 0x00FFu);
    EXPECT_EQ(m_prom->word(9), 0x1111u);
    isc_and_address(7);
    ir(READ);
    EXPECT_EQ(dr(18), 2u | 0x0F0Fu << 2);
    EXPECT_EQ(dr(18), 2u | 0x00FFu << 2);
    // Silicon ID: the high byte at address 0, the low byte at 1.
    m_prom->siid = 0x12DB;
    for (std::uint32_t a : {0u, 1u}) {
        isc_and_address(a);
        ir(SIID);
        EXPECT_EQ((dr(18) >> 2) & 0xFF, a == 0 ? 0x12u : 0xDBu);
    }
    ir(EXIT);
    EXPECT_FALSE(m_prom->isc);
    // Outside ISC mode an erase does nothing.
    ir(ERASE);
    dr(23, 0x10000);
    m_clock->advance_us(PJI_SIM_DRESKAN::ERASE_US);
    EXPECT_EQ(m_prom->word(0x10005), 0x5678u);
}

// Run-Test/Idle clocks of a raw sequence pass on the server's clock at the
// cable's clock rate: the erase ends after exactly its time of clocks.
TEST_F(SimDreskan, IdleClocksOfASequenceCountAsTime)
{
    chain("KRDW8");
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    ASSERT_EQ(pji_set_parameter(hw.chain, "JtagClock", 1000000), PJI_NO_ERROR);
    m_prom->words = {{5, 0x1234}};
    isc_and_address(0);
    ir(ERASE);
    dr(23, 0);
    const std::vector<std::uint8_t> idle(PJI_SIM_DRESKAN::ERASE_US / 8, 0);  // one clock a microsecond
    ASSERT_EQ(pji_any_sequence(m_open, PJI_SIM_DRESKAN::ERASE_US - 1, nullptr, idle.data(), nullptr), PJI_NO_ERROR);
    EXPECT_EQ(dr(23, 0) & 3, 1u);  // busy
    ASSERT_EQ(pji_any_sequence(m_open, 1, nullptr, idle.data(), nullptr), PJI_NO_ERROR);
    EXPECT_EQ(dr(23, 0) & 3, 2u);
    EXPECT_EQ(m_prom->word(5), 0xFFFFu);
}

// A KRDE PROM: its controller's TAP does not answer the PROM's IDCODE; the
// hub words and the forwarded IDCODE come through USER1/USER0; an erase
// needs the rearm first.
TEST_F(SimDreskan, KrdePromBehindItsControllersHub)
{
    chain("KRDE64");
    EXPECT_TRUE(m_prom->krde);
    ir(IDCODE);
    EXPECT_EQ(dr(32), 0u);
    ir(USER1);
    dr(11, 0x400 | IDCODE);
    ir(USER0);
    EXPECT_EQ(dr(32), 0x0100A1BBu);
    ir(USER1);
    dr(11, 0);
    ir(USER0);
    std::uint64_t words = 0;
    for (unsigned k = 0; k < 16; ++k) words |= dr(4) << (4 * k);
    EXPECT_EQ(words, 0x0380DD00ull << 32 | 0x0808DD0Aull);
    auto forward = [&](std::uint32_t code) {
        ir(USER1);
        dr(11, 0x400 | code);
        ir(USER0);
    };
    m_prom->words = {{3, 0}};
    forward(ISC);
    dr(2, 2);
    forward(ERASE);
    dr(23, 0);  // not rearmed: nothing
    m_clock->advance_us(PJI_SIM_DRESKAN::ERASE_US);
    EXPECT_EQ(m_prom->word(3), 0u);
    forward(REARM);
    dr(2, 1);
    forward(ERASE);
    dr(23, 0);
    m_clock->advance_us(PJI_SIM_DRESKAN::ERASE_US);
    EXPECT_EQ(dr(23) & 3, 2u);
    EXPECT_EQ(m_prom->word(3), 0xFFFFu);
}

// The words live in the state folder: what a chain held is there when the
// chain is loaded again; a damaged file or one of another PROM leaves the
// array erased, with the state-file warning.
TEST_F(SimDreskan, WordsAreKeptInTheStateFolder)
{
    auto reload = [&] {
        if (m_open) pji_close_device(m_open), m_open = nullptr;
        chain("KRDW8");
    };
    reload();
    const std::map<std::uint32_t, std::uint16_t> held = {{0, 0x1234}, {0x10001, 0}};
    m_prom->words = held;
    reload();
    EXPECT_EQ(m_prom->words, held);
    std::string file;
    for (const auto& entry : std::filesystem::directory_iterator(m_state.path())) file = entry.path().string();
    ASSERT_NE(file.find("_prom.words"), std::string::npos) << file;
    std::ifstream in(file, std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(saved.size(), 16u + 2 * 6);
    // The magic and the array size of the file written, then a word count.
    auto file_header = [&](char count) { return saved.substr(0, 12) + std::string(1, count) + std::string(3, '\0'); };
    const struct {
        std::string contents;
        const char* reason;
    } damaged[] = {
        {std::string(40, 'x'), "not a PROM state file"},
        {std::string("SIMDRS1\n\x01\0\0\0\0\0\0\0", 16), "belongs to another device"},
        {file_header(1), "has the wrong size"},
        {file_header(1) + std::string("\0\0\0\0\xFF\xFF", 6), "holds a bad word"},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.reason);
        if (m_open) pji_close_device(m_open), m_open = nullptr;
        pji_sim_reset();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << d.contents;
        PGM_TEST::MessageCapture messages;
        reload();
        EXPECT_TRUE(m_prom->words.empty());
        EXPECT_NE(messages.dump().find(std::string(d.reason) + "; the PROM starts erased"), std::string::npos)
            << messages.dump();
    }
}

}  // namespace
