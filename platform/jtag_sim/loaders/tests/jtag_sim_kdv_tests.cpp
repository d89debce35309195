// The internal flash of a simulated flash-based FPGA (KLDC22) under the
// instructions of its flash algorithm: a table of instruction effects, each
// also with its wait cut short (which must leave the flash as it was), the
// DSM status, the factory ID, and leaving programming mode, which runs the
// flash's design only with the done words.
#include "jtag_sim.h"

#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace {

// KLDC22's codes (device information and programming record).
enum : std::uint32_t {
    ENTER = 0x2CC,
    EXIT = 0x201,
    ADDRESS = 0x203,
    READ = 0x205,
    ICB_PROGRAM = 0x3F4,
    DSM_CLEAR = 0x3F2,
    DSM_VERIFY = 0x307,
    PROGRAM = 0x2F4,
    ERASE = 0x0F8,
    READ_LOW = 0x0FA,
    READ_HIGH = 0x0FB,
    BGP_ENABLE = 0x0FC,
    BGP_DISABLE = 0x0FD,
};
constexpr std::uint32_t k_done = 0x6C48A50Fu;

class KdvFlash : public ::testing::Test {
protected:
    void SetUp() override
    {
        pji_sim_reset();
        pji_sim_set_clock(m_clock);
    }
    void TearDown() override
    {
        if (m_open) pji_close_device(m_open);
        pji_sim_set_clock(nullptr);
        pji_sim_reset();
    }

public:
    void load(const std::string& options = "")
    {
        if (m_open) pji_close_device(m_open);
        m_open = nullptr;
        std::string error;
        ASSERT_TRUE(pji_sim_load_chain_text("cable USB-Fennick USB-0\ndevice KLDC22 " + options + "\n", "test", &error))
            << error;
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        std::vector<PJI_CLAIM> claims;
        for (std::uint32_t c : {ENTER, EXIT, ADDRESS, READ, ICB_PROGRAM, DSM_CLEAR, DSM_VERIFY, PROGRAM, ERASE, READ_LOW,
                                READ_HIGH, BGP_ENABLE, BGP_DISABLE})
            claims.push_back({0, c});
        ASSERT_EQ(pji_open_device(hw.chain, 0, &m_open, claims.data(), std::uint32_t(claims.size()), "test"),
                  PJI_NO_ERROR);
        ASSERT_EQ(pji_lock(m_open, 10000, 1), PJI_NO_ERROR);
        ASSERT_EQ(pji_sim_internal_flash(hw.chain, 0, &m_flash), PJI_NO_ERROR);
        // The flash is kept in the state folder: start from an erased one,
        // whatever an earlier test of this program left there.
        for (const auto& [address, value] : m_flash->programmed_words()) m_flash->set_word(address, 0xFFFFFFFFu);
    }
    void ir(std::uint32_t code) { ASSERT_EQ(pji_access_ir(m_open, code, nullptr, 0), PJI_NO_ERROR); }
    void wait(std::uint32_t us) { ASSERT_EQ(pji_delay(m_open, us), PJI_NO_ERROR); }
    void write(std::uint32_t bits, std::uint32_t value)
    {
        std::uint8_t data[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                                std::uint8_t(value >> 24)};
        ASSERT_EQ(pji_access_dr(m_open, bits, 0, 0, bits, data, 0, 0, nullptr), PJI_NO_ERROR);
    }
    std::uint32_t read(std::uint32_t bits)
    {
        std::uint8_t data[4] = {};
        EXPECT_EQ(pji_access_dr(m_open, bits, 0, 0, 0, nullptr, 0, bits, data), PJI_NO_ERROR);
        return std::uint32_t(data[0]) | data[1] << 8 | data[2] << 16 | std::uint32_t(data[3]) << 24;
    }
    // The 23-bit address register, most significant bit shifted first.
    void address(std::uint32_t word)
    {
        std::uint32_t r = 0;
        for (int i = 0; i < 23; ++i) r |= ((word >> i) & 1u) << (22 - i);
        ir(ADDRESS);
        write(23, r);
    }
    void fill(std::uint32_t from, std::uint32_t to, std::uint32_t value)
    {
        for (std::uint32_t a = from; a < to; ++a) m_flash->set_word(a, value);
    }

protected:
    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    PJI_OPEN* m_open = nullptr;
    PJI_SIM_INTERNAL_FLASH* m_flash = nullptr;
};

// Each instruction's effect on a flash whose blocks 2 and 3 (words 0xA0..0x29F
// and 0x120..) hold 0x12345678, with its full wait and with a wait cut short.
TEST_F(KdvFlash, InstructionEffectsAndShortenedWaits)
{
    struct CASE {
        const char* name;
        std::function<void(KdvFlash&, std::uint32_t wait)> act;
        std::uint32_t full;                                      // its wait
        std::map<std::uint32_t, std::uint32_t> expect;           // words after a full wait
    };
    const CASE cases[] = {
        {"program two words (auto-advance)",
         [](KdvFlash& t, std::uint32_t w) {
             t.address(0x10);
             t.ir(PROGRAM);
             t.write(32, 0x0000FFFF);
             t.wait(w);
             t.write(32, 0xF0F0F0F0);
             t.wait(w);
             t.ir(DSM_VERIFY);
         },
         320,
         {{0x10, 0x0000FFFF}, {0x11, 0xF0F0F0F0}}},
        {"ICB word", [](KdvFlash& t, std::uint32_t w) {
             t.address(2);
             t.ir(ICB_PROGRAM);
             t.write(32, k_done);
             t.wait(w);
             t.ir(DSM_VERIFY);
         },
         320, {{2, k_done}}},
        {"sector erase of block 3", [](KdvFlash& t, std::uint32_t w) {
             t.address((3u << 20) + 0x7FFFF);
             t.ir(ERASE);
             t.wait(w);
             t.ir(DSM_VERIFY);
         },
         350000, {}},
        {"page erase", [](KdvFlash& t, std::uint32_t w) {
             t.address(0x300);
             t.ir(ERASE);
             t.wait(w);
             t.ir(DSM_VERIFY);
         },
         350000, {}},
        {"DSM clear", [](KdvFlash& t, std::uint32_t w) {
             t.ir(DSM_CLEAR);
             t.wait(w);
             t.ir(DSM_VERIFY);
         },
         350000, {}},
    };
    for (const CASE& c : cases) {
        for (const bool cut : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cut ? ", wait cut short" : ""));
            load();
            fill(0xA0, 0x2A0, 0x12345678);  // blocks 2 and 3 (bytes 0x280..0xA7F)
            const std::map<std::uint32_t, std::uint32_t> before = m_flash->programmed_words();
            ir(ENTER);
            c.act(*this, cut ? c.full / 2 : c.full);
            std::map<std::uint32_t, std::uint32_t> expect = before;
            if (!cut) {
                if (std::string(c.name) == "sector erase of block 3")
                    for (std::uint32_t a = 0x120; a < 0x2A0; ++a) expect.erase(a);
                if (std::string(c.name) == "page erase")
                    for (std::uint32_t a = 0x200; a < 0x2A0; ++a) expect.erase(a);
                if (std::string(c.name) == "DSM clear") expect.clear();
                for (auto [a, v] : c.expect) expect[a] = v;
            }
            EXPECT_EQ(m_flash->programmed_words(), expect);
        }
    }
}

// Reads at every margin advance through the words; the DSM status, the
// factory ID and the chain file's options.
TEST_F(KdvFlash, ReadsStatusAndFactoryId)
{
    load("fid=0x1E000000");
    m_flash->set_word(0x40, 0xAAAA5555);
    m_flash->set_word(0x41, 0x01234567);
    ir(ENTER);
    for (std::uint32_t code : {READ, READ_LOW, READ_HIGH}) {
        address(0x40);
        ir(code);
        EXPECT_EQ(read(32), 0xAAAA5555u) << code;
        EXPECT_EQ(read(32), 0x01234567u) << code;
    }
    address(0x80005);
    ir(READ);
    EXPECT_EQ(read(32), 0x1E000000u);
    ir(DSM_VERIFY);
    EXPECT_EQ(read(1), 1u);
    m_flash->set_dsm_fails(true);
    EXPECT_EQ(read(1), 0u);
    std::string error;
    EXPECT_FALSE(pji_sim_load_chain_text("cable USB-Fennick USB-0\ndevice ORB140 dsm_fail\n", "test", &error));
}

// Without fid= the feature row holds the family's feature word (the value the
// converter's files check at 0x80005 and 0x80009); fid=0 is a blank row.
TEST_F(KdvFlash, TheFeatureWordComesFromTheRecords)
{
    for (const auto& [options, expected] : {std::pair<const char*, std::uint32_t>{"", 0x1E000000u}, {"fid=0", 0u}}) {
        SCOPED_TRACE(options);
        load(options);
        ir(ENTER);
        for (std::uint32_t at : {0x80005u, 0x80009u}) {
            address(at);
            ir(READ);
            EXPECT_EQ(read(32), expected);
        }
    }
}

// Leaving programming mode reconfigures from the flash: a design runs only
// with the program-done word and the ICB-success word after it; leaving
// real-time ISP does not reconfigure. With both done words the flash also
// shows itself prepared (bit 2 of the IR capture), so that a volatile load
// leaves the programmed image alone.
TEST_F(KdvFlash, LeavingProgrammingModeNeedsTheDoneWords)
{
    for (const bool done : {true, false}) {
        SCOPED_TRACE(done);
        load();
        m_flash->set_word(16, k_done);  // KLDC22's done word at byte 64, the ICB-success word 8 bytes on
        m_flash->set_word(18, done ? k_done : 0);
        ir(BGP_ENABLE);
        ir(BGP_DISABLE);
        EXPECT_FALSE(m_flash->runs_flash_design());
        std::uint32_t capture = 0;
        ASSERT_EQ(pji_access_ir(m_open, ENTER, &capture, 0), PJI_NO_ERROR);
        EXPECT_EQ((capture & 0x4u) != 0, done);
        ir(EXIT);
        EXPECT_EQ(m_flash->runs_flash_design(), done);
    }
}

}  // namespace
