// The simulated flash CPLD: chain-file options of its user flash (what a
// line may say and what is refused with its reason), and a table of its
// instruction effects on BRV36, each also with its wait cut short (which
// must leave the flash as it was), the user-flash erase pulses by die and
// silicon ID; its flash kept in the state folder.
#include "jtag_sim.h"

#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(SimUserFlash, ChainFileOptions)
{
    const struct {
        const char* line;
        const char* error;  // "" when the line is taken
    } cases[] = {
        {"device BRV36 siid=PEMBRY0436 cfgdev", ""},
        {"device BRV36 cfgdev=0x0100A0DF siid=X", ""},
        {"device BRV36 siid=PEMBRY04361", "a device line reads"},  // eleven characters
        {"device BRV36 siid=", "a device line reads"},
        {"device BRV36 cfgdev cfgdev", "a device line gives cfgdev twice"},
        {"device BRV36 cfgdev=0x0100A0DF cfgdev", "a device line gives cfgdev twice"},
        {"device BRV36 cfgdev=none", "a device line reads"},
        {"device ORB140 siid=PEMBRY0000", "device \"ORB140\" has no user flash"},
        {"device KLDA06 cfgdev", "device \"KLDA06\" has no user flash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        pji_sim_reset();
        std::string error;
        const bool taken = pji_sim_load_chain_text(std::string("cable C 0\n") + c.line + "\n", "t", &error);
        EXPECT_EQ(taken, *c.error == '\0') << error;
        if (*c.error) {
            EXPECT_EQ(error.rfind(std::string("t:2: ") + c.error, 0), 0u) << error;
        }
    }
    pji_sim_reset();
}

// BRV36's codes (device information and programming record).
enum : std::uint32_t {
    ENTER = 0x2CC, LEAVE = 0x201, ADDRESS = 0x203, ERASE = 0x2F2, PROGRAM = 0x2F4,
    READ_LOW = 0x207, READ_HIGH = 0x206, READ = 0x205,
};

class SimFlashCpld : public ::testing::Test {
protected:
    void SetUp() override { load("device BRV36 siid=PEMBRY0036"); }
    void TearDown() override
    {
        if (m_open) pji_close_device(m_open);
        pji_sim_set_clock(nullptr);
        pji_sim_reset();
    }

public:
    // A chain of the one device of this line, opened and locked.
    void load(const std::string& line)
    {
        if (m_open) pji_close_device(m_open);
        m_open = nullptr;
        m_cpld = nullptr;
        pji_sim_reset();
        pji_sim_set_clock(m_clock);
        std::string error;
        ASSERT_TRUE(pji_sim_load_chain_text("cable C 0 state=" + m_state.path() + "\n" + line + "\n", "t", &error))
            << error;
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        std::vector<PJI_CLAIM> claims;
        for (std::uint32_t c : {ENTER, LEAVE, ADDRESS, ERASE, PROGRAM, READ_LOW, READ_HIGH, READ})
            claims.push_back({0, c});
        ASSERT_EQ(pji_open_device(hw.chain, 0, &m_open, claims.data(), std::uint32_t(claims.size()), "t"),
                  PJI_NO_ERROR);
        ASSERT_EQ(pji_lock(m_open, 10000, 1), PJI_NO_ERROR);
        ASSERT_EQ(pji_sim_flash_cpld(hw.chain, 0, &m_cpld), PJI_NO_ERROR);
    }
    void ir(std::uint32_t code) { ASSERT_EQ(pji_access_ir(m_open, code, nullptr, 0), PJI_NO_ERROR); }
    void wait(std::uint32_t us) { ASSERT_EQ(pji_delay(m_open, us), PJI_NO_ERROR); }
    static std::uint32_t reversed(std::uint32_t v, unsigned n)
    {
        std::uint32_t r = 0;
        for (unsigned i = 0; i < n; ++i) r |= ((v >> i) & 1u) << (n - 1 - i);
        return r;
    }
    void write(std::uint16_t word)  // bit 15 first
    {
        const std::uint32_t r = reversed(word, 16);
        std::uint8_t data[2] = {std::uint8_t(r), std::uint8_t(r >> 8)};
        ASSERT_EQ(pji_access_dr(m_open, 16, 0, 0, 16, data, 0, 0, nullptr), PJI_NO_ERROR);
    }
    std::uint16_t read()
    {
        std::uint8_t data[2] = {};
        EXPECT_EQ(pji_access_dr(m_open, 16, 0, 0, 0, nullptr, 0, 16, data), PJI_NO_ERROR);
        return std::uint16_t(reversed(std::uint32_t(data[0]) | data[1] << 8, 16));
    }
    void address(std::uint32_t word)  // 13 bits, most significant first
    {
        const std::uint32_t r = reversed(word, 13);
        std::uint8_t data[2] = {std::uint8_t(r), std::uint8_t(r >> 8)};
        ir(ADDRESS);
        ASSERT_EQ(pji_access_dr(m_open, 13, 0, 0, 13, data, 0, 0, nullptr), PJI_NO_ERROR);
    }

    PGM_TEST::TempDir m_state;  // the flash starts erased
    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    PJI_OPEN* m_open = nullptr;
    PJI_SIM_FLASH_CPLD* m_cpld = nullptr;
};

TEST_F(SimFlashCpld, InstructionEffectsAndShortenedWaits)
{
    // Before each case: CFM word 5, UFM words 0x0C01 (sector 0) and 0x0D01 (sector 1) hold data.
    const std::map<std::uint32_t, std::uint16_t> before = {{5, 0x1234}, {0x0C01, 0x5678}, {0x0D01, 0x9ABC}};
    struct CASE {
        const char* name;
        std::function<void(SimFlashCpld&, std::uint32_t wait)> act;
        std::uint32_t full;                               // its wait
        std::map<std::uint32_t, std::uint16_t> expect;    // after a full wait
    };
    const CASE cases[] = {
        {"program two words (bits only cleared, auto-advance)",
         [](SimFlashCpld& t, std::uint32_t w) {
             t.address(5);
             t.ir(PROGRAM);
             t.write(0xFF0F);
             t.wait(w);
             t.write(0x00FF);
             t.wait(w);
             t.ir(READ);
         },
         100, {{5, 0x1204}, {6, 0x00FF}, {0x0C01, 0x5678}, {0x0D01, 0x9ABC}}},
        {"CFM erase", [](SimFlashCpld& t, std::uint32_t w) {
             t.address(0);
             t.ir(ERASE);
             t.wait(w);
             t.ir(READ);
         },
         500000, {{0x0C01, 0x5678}, {0x0D01, 0x9ABC}}},
        {"UFM sector 0 erase", [](SimFlashCpld& t, std::uint32_t w) {
             t.address(0x0C00);
             t.ir(ERASE);
             t.wait(w);
             t.ir(READ);
         },
         500000, {{5, 0x1234}, {0x0D01, 0x9ABC}}},
        {"UFM sector 1 erase in ten pulses", [](SimFlashCpld& t, std::uint32_t w) {
             for (int i = 0; i < 10; ++i) {
                 t.address(0x0D00);
                 t.ir(ERASE);
                 t.wait(w);
             }
             t.ir(READ);
         },
         50000, {{5, 0x1234}, {0x0C01, 0x5678}}},
    };
    for (const CASE& c : cases) {
        for (const bool cut : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cut ? ", wait cut short" : ""));
            m_cpld->words = before;
            ir(ENTER);
            c.act(*this, cut ? c.full / 2 : c.full);
            ir(LEAVE);
            ASSERT_EQ(pji_flush(m_open), PJI_NO_ERROR);
            EXPECT_EQ(m_cpld->words, cut ? before : c.expect);
        }
    }
    // The silicon-ID row survives an erase of its sector.
    EXPECT_EQ(m_cpld->word(0x0E20), std::uint16_t('P' | 'E' << 8));
}

// A user-flash sector of engineering silicon (a BRV32 or BRV12 whose silicon
// ID has 0 in byte 9) is erased by ten pulses; any other device's by one
// pulse of 500,000 µs, also the BRV20 and BRV20E, whose own IDs end in 0.
TEST_F(SimFlashCpld, UserFlashErasePulsesFollowTheSilicon)
{
    const struct {
        const char* line;
        bool engineering;
    } cases[] = {
        {"device BRV20", false},
        {"device BRV20E", false},
        {"device BRV36 siid=PEMBRY003\\0", false},
        {"device BRV12", false},
        {"device BRV12 siid=PEMBRY003\\0", true},
        {"device BRV32 siid=PEMBRY003\\0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        load(c.line);
        ASSERT_NE(m_cpld, nullptr);
        m_cpld->words = {{5, 0x1234}, {0x0C01, 0x5678}};
        ir(ENTER);
        for (int pulse = 0; pulse < 10; ++pulse) {
            address(0x0C00);
            ir(ERASE);
            wait(pulse == 0 ? 500000 : 50000);
            ir(READ);
            ASSERT_EQ(pji_flush(m_open), PJI_NO_ERROR);
            if (pulse == 0) EXPECT_EQ(m_cpld->words.count(0x0C01), c.engineering ? 1u : 0u);
        }
        ir(LEAVE);
        ASSERT_EQ(pji_flush(m_open), PJI_NO_ERROR);
        EXPECT_EQ(m_cpld->words, (std::map<std::uint32_t, std::uint16_t>{{5, 0x1234}}));
    }
}

TEST_F(SimFlashCpld, ReadsAtThreeMarginsAndSecurity)
{
    m_cpld->words = {{2, 0x0F0F}, {7, 0x1111}};
    m_cpld->marginal[7] = 0x0100;  // a weak cell: reads the other way at low and high margin
    ir(ENTER);
    const std::pair<std::uint32_t, std::uint16_t> reads[] = {{READ, 0x1111}, {READ_LOW, 0x1011}, {READ_HIGH, 0x1011}};
    for (const auto& [code, want] : reads) {
        address(7);
        ir(code);
        EXPECT_EQ(read(), want) << code;
    }
    // Nothing reads outside programming mode.
    ir(LEAVE);
    address(7);
    ir(READ);
    EXPECT_EQ(read(), 0xFFFF);
    // A programmed security bit (bit 1 of word 0): words past the first four read 0.
    EXPECT_FALSE(m_cpld->secured());
    m_cpld->words[0] = 0xFFFD;
    EXPECT_TRUE(m_cpld->secured());
    ir(ENTER);
    address(2);
    ir(READ);
    EXPECT_EQ(read(), 0x0F0F);
    address(7);
    ir(READ);
    EXPECT_EQ(read(), 0x0000);
    EXPECT_FALSE(m_cpld->done());
}

// The flash words, the done and security bits among them, live in the state
// folder: what a chain held is there when the chain is loaded again. A
// damaged file, one of another device or one too large is refused with the
// state-file warning and the flash starts erased; the silicon ID stays.
TEST(SimFlashCpldState, FlashIsKeptInTheStateFolder)
{
    PGM_TEST::TempDir state;
    const std::string text = "cable C 0 state=" + state.path() + "\ndevice BRV36 siid=PEMBRY0036\n";
    auto cpld = [&] {
        std::string error;
        EXPECT_TRUE(pji_sim_load_chain_text(text, "t", &error)) << error;
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        PJI_SIM_FLASH_CPLD* device = nullptr;
        EXPECT_EQ(pji_sim_flash_cpld(hw.chain, 0, &device), PJI_NO_ERROR);
        return device;
    };
    pji_sim_reset();
    PJI_SIM_FLASH_CPLD* first = cpld();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->words.empty());
    const std::map<std::uint32_t, std::uint16_t> held = {{0, 0xFFFC}, {5, 0x1234}, {0x0C01, 0x5678}, {0x0D01, 0x0}};
    first->words = held;                  // done and security bits programmed
    PJI_SIM_FLASH_CPLD* second = cpld();  // the first chain goes and saves
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->words, held);
    EXPECT_TRUE(second->done());
    EXPECT_TRUE(second->secured());
    std::string file;
    for (const auto& entry : std::filesystem::directory_iterator(state.path())) file = entry.path().string();
    ASSERT_NE(file.find("_cpld.flash"), std::string::npos) << file;
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    pji_sim_reset();

    auto le = [](std::uint32_t v, unsigned n) {
        std::string out;
        for (unsigned i = 0; i < n; ++i) out += char(v >> (8 * i));
        return out;
    };
    // The header of BRV36's file (user flash from 0x0C00, 512 words, 13 address bits).
    auto header = [&](std::uint32_t count, std::uint32_t ufm_start = 0x0C00) {
        return std::string("SIMCPL1\n") + le(ufm_start, 4) + le(512, 4) + le(13, 4) + le(count, 4);
    };
    const struct {
        std::string contents;
        const char* reason;
    } damaged[] = {
        {"SIMCPL1\n", "not a flash CPLD state file"},
        {std::string(600, 'x'), "not a flash CPLD state file"},
        {header(0, 0x0800), "belongs to another device"},
        {header(1), "has the wrong size"},
        {header(8192) + std::string(6 * 8192 + 6, '\0'), "this kind of file can need"},  // past the address space
        {header(1) + le(0x2000, 4) + le(0, 2), "holds a bad word"},                   // outside 13 address bits
        {header(1) + le(0x0E20, 4) + le(0, 2), "holds a bad word"},                   // the silicon-ID row
        {header(1) + le(7, 4) + le(0xFFFF, 2), "holds a bad word"},                   // an erased word
        {header(2) + le(7, 4) + le(1, 2) + le(7, 4) + le(2, 2), "holds a bad word"},  // twice
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.reason);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << d.contents;
        PGM_TEST::MessageCapture messages;
        PJI_SIM_FLASH_CPLD* again = cpld();
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->words.empty());
        EXPECT_EQ(again->word(0x0E20), std::uint16_t('P' | 'E' << 8));
        EXPECT_NE(messages.dump().find(std::string(d.reason) + "; the flash CPLD starts erased"), std::string::npos)
            << messages.dump();
        pji_sim_reset();
    }
}

}  // namespace
