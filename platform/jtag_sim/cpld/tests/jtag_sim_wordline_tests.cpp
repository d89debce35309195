// The word-line CPLD of the simulated chain through its own instructions: a
// program pulse or an erase cut short by the next instruction does nothing,
// one that had its time on the server's clock takes effect; reads move on
// to the next word line.
#include "jtag_sim.h"

#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>

#include <memory>
#include <string>
#include <vector>

namespace {

// The TEV7AE48 codes (device information of family 43).
constexpr std::uint32_t ADDRESS = 0x00E, ERASE = 0x00A, PROGRAM = 0x012, READ = 0x01E, BYPASS = 0x3FF;

// One word-line CPLD alone on a simulated cable whose clock the test moves,
// opened with the given instructions claimed.
struct BENCH {
    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> clock;
    PJI_OPEN* open = nullptr;
    PJI_SIM_WORDLINE_CPLD* cpld = nullptr;
};

void set_up(const char* device, std::initializer_list<std::uint32_t> codes, BENCH& bench)
{
    pji_sim_reset();
    bench.clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    pji_sim_set_clock(bench.clock);
    std::string error;
    ASSERT_TRUE(pji_sim_load_chain_text(std::string("cable C 0\ndevice ") + device + "\n", "t", &error)) << error;
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    std::vector<PJI_CLAIM> claims;
    for (std::uint32_t code : codes) claims.push_back({0, code});
    ASSERT_EQ(pji_open_device(hw.chain, 0, &bench.open, claims.data(), static_cast<std::uint32_t>(claims.size()), "test"),
              PJI_NO_ERROR);
    ASSERT_EQ(pji_sim_wordline_cpld(hw.chain, 0, &bench.cpld), PJI_NO_ERROR);
}

TEST(SimWordLine, PulsesTakeEffectOnlyAfterTheirTime)
{
    BENCH bench;
    ASSERT_NO_FATAL_FAILURE(set_up("TEV7AE48", {ADDRESS, ERASE, PROGRAM, READ}, bench));
    const std::shared_ptr<PJI_SIM_MANUAL_CLOCK> clock = bench.clock;
    PJI_OPEN* open = bench.open;
    PJI_SIM_WORDLINE_CPLD* cpld = bench.cpld;
    ASSERT_EQ(cpld->length, 336u);
    cpld->memory.clear();  // whatever an earlier run left in the state folder
    const std::vector<std::uint8_t> zeros((cpld->length + 7) / 8, 0);
    auto select = [&](std::uint32_t wl) {
        std::vector<std::uint8_t> bits((cpld->wlsr + 7) / 8, 0);
        const std::uint32_t at = cpld->wlsr - wl - 1;
        bits[at / 8] = static_cast<std::uint8_t>(1u << (at % 8));
        ASSERT_EQ(pji_access_ir(open, ADDRESS, nullptr, 0), PJI_NO_ERROR);
        ASSERT_EQ(pji_access_dr(open, cpld->wlsr, 0, 0, cpld->wlsr, bits.data(), 0, 0, nullptr), PJI_NO_ERROR);
    };
    auto program = [&](std::uint32_t wl, std::uint64_t wait_us) {
        ASSERT_EQ(pji_access_ir(open, READ, nullptr, 0), PJI_NO_ERROR);
        ASSERT_EQ(pji_access_dr(open, cpld->length, 0, 0, cpld->length, zeros.data(), 0, 0, nullptr), PJI_NO_ERROR);
        select(wl);
        ASSERT_EQ(pji_access_ir(open, PROGRAM, nullptr, 0), PJI_NO_ERROR);
        clock->advance_us(wait_us);
        ASSERT_EQ(pji_access_ir(open, BYPASS, nullptr, 0), PJI_NO_ERROR);
    };
    program(3, PJI_SIM_WORDLINE_CPLD::PROGRAM_US - 1);  // cut short
    EXPECT_EQ(cpld->image(3), std::vector<bool>(cpld->length, true));
    EXPECT_EQ(cpld->cut_short, 1);
    program(3, PJI_SIM_WORDLINE_CPLD::PROGRAM_US);
    EXPECT_EQ(cpld->image(3), std::vector<bool>(cpld->length, false));
    EXPECT_EQ(cpld->pulses, 1);
    // Reads: WL 2 (erased), then WL 3 by moving on.
    select(2);
    ASSERT_EQ(pji_access_ir(open, READ, nullptr, 0), PJI_NO_ERROR);
    std::vector<std::uint8_t> out(zeros.size(), 0);
    ASSERT_EQ(pji_access_dr(open, cpld->length, 0, 0, 0, nullptr, 0, cpld->length, out.data()), PJI_NO_ERROR);
    EXPECT_EQ(out[0], 0xFF);
    ASSERT_EQ(pji_access_dr(open, cpld->length, 0, 0, 0, nullptr, 0, cpld->length, out.data()), PJI_NO_ERROR);
    EXPECT_EQ(out[0], 0x00);
    // Erase: cut short, then in full.
    for (std::uint64_t wait : {PJI_SIM_WORDLINE_CPLD::ERASE_US / 2, PJI_SIM_WORDLINE_CPLD::ERASE_US}) {
        ASSERT_EQ(pji_access_ir(open, ERASE, nullptr, 0), PJI_NO_ERROR);
        clock->advance_us(wait);
        ASSERT_EQ(pji_access_ir(open, BYPASS, nullptr, 0), PJI_NO_ERROR);
    }
    EXPECT_TRUE(cpld->memory.empty());
    EXPECT_EQ(cpld->erases, 1);
    EXPECT_EQ(cpld->cut_short, 2);
    EXPECT_EQ(pji_close_device(open), PJI_NO_ERROR);
    pji_sim_reset();
}

// The array lives in the state folder: what a chain held is there when the
// chain is loaded again, up to the last WL the device selects (TX7AE: WL 39
// of its 40-bit select register; TX7: WL 167 by one bit of its 148); a file
// of another shape or a damaged one leaves the array erased (with the
// state-file warning). The ROM of WL 1 holds the device's silicon ID
// whatever the file says.
TEST(SimWordLine, ArrayIsKeptInTheStateFolder)
{
    PGM_TEST::TempDir state;
    std::string text;
    auto cpld = [&] {
        std::string error;
        EXPECT_TRUE(pji_sim_load_chain_text(text, "t", &error)) << error;
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        PJI_SIM_WORDLINE_CPLD* device = nullptr;
        EXPECT_EQ(pji_sim_wordline_cpld(hw.chain, 0, &device), PJI_NO_ERROR);
        return device;
    };
    const struct {
        const char* device;
        int last_wl;
        const char* file;
        std::size_t rom_bits;  // TEV7AE48: ten values of eight bits
    } rows[] = {{"TEV7S88", 167, "_tx7.array", 58}, {"TEV7AE48", 39, "_wl.array", 80}};
    std::string file;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.device);
        text = "cable C 0 state=" + state.path() + "\ndevice " + row.device + "\n";
        pji_sim_reset();
        PJI_SIM_WORDLINE_CPLD* first = cpld();
        ASSERT_NE(first, nullptr);
        const std::map<std::uint32_t, bool> rom = first->rom;
        EXPECT_EQ(rom.size(), row.rom_bits);
        first->image(6)[3] = false;
        first->image(row.last_wl)[first->length - 1] = false;
        (void)first->image(12);  // a word line only read stays erased: not kept
        const std::vector<bool> six = first->image(6);
        PJI_SIM_WORDLINE_CPLD* second = cpld();  // the first chain goes and saves
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->memory.size(), 2u);
        EXPECT_EQ(second->image(6), six);
        EXPECT_FALSE(second->image(row.last_wl)[second->length - 1]);
        EXPECT_EQ(second->rom, rom);
        file.clear();
        for (const auto& entry : std::filesystem::directory_iterator(state.path()))
            if (entry.path().string().find(row.file) != std::string::npos) file = entry.path().string();
        ASSERT_FALSE(file.empty()) << row.file;
    }
    pji_sim_reset();
    for (const std::string& damaged : {std::string("SIMWLA1\n"), std::string(600, 'x')}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
        PGM_TEST::MessageCapture messages;
        PJI_SIM_WORDLINE_CPLD* again = cpld();
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->memory.empty());
        EXPECT_NE(messages.dump().find("the array starts erased"), std::string::npos) << messages.dump();
        pji_sim_reset();
    }
}

// A family-44 device with a boundary-scan register (TEV7B36): entered with
// its clamp instruction it holds its pins at the levels preloaded under
// SAMPLE, through the pulses that follow, until it leaves programming mode;
// entered without clamp it holds nothing.
TEST(SimWordLine, ClampedEntryHoldsThePreloadedPins)
{
    constexpr std::uint32_t SAMPLE = 0x005, ENTER = 0x332, ENTER_CLAMP = 0x0CE, EXIT = 0x006;
    BENCH bench;
    ASSERT_NO_FATAL_FAILURE(set_up("TEV7B36", {SAMPLE, ENTER, ENTER_CLAMP, EXIT, ERASE}, bench));
    const std::shared_ptr<PJI_SIM_MANUAL_CLOCK> clock = bench.clock;
    PJI_OPEN* open = bench.open;
    PJI_SIM_WORDLINE_CPLD* cpld = bench.cpld;
    const std::uint8_t preload[2] = {0xA6, 0x05};  // 12 bits: four cells
    std::vector<bool> expected;
    for (unsigned i = 0; i < 12; ++i) expected.push_back((preload[i / 8] >> (i % 8)) & 1u);
    auto erase_with = [&](std::uint32_t entry) {
        ASSERT_EQ(pji_access_ir(open, SAMPLE, nullptr, 0), PJI_NO_ERROR);
        ASSERT_EQ(pji_access_dr(open, 12, 0, 0, 12, preload, 0, 0, nullptr), PJI_NO_ERROR);
        ASSERT_EQ(pji_access_ir(open, entry, nullptr, 0), PJI_NO_ERROR);
        ASSERT_EQ(pji_access_ir(open, ERASE, nullptr, 0), PJI_NO_ERROR);
        clock->advance_us(PJI_SIM_WORDLINE_CPLD::ERASE_US);
        ASSERT_EQ(pji_access_ir(open, EXIT, nullptr, 0), PJI_NO_ERROR);
    };
    erase_with(ENTER_CLAMP);
    EXPECT_EQ(cpld->clamp, expected);
    EXPECT_EQ(cpld->erases, 1);
    EXPECT_EQ(cpld->held_pulses, 1);
    EXPECT_FALSE(cpld->holding);  // the exit let the pins go
    erase_with(ENTER);
    EXPECT_EQ(cpld->erases, 2);
    EXPECT_EQ(cpld->held_pulses, 1);
    EXPECT_EQ(pji_close_device(open), PJI_NO_ERROR);
    pji_sim_reset();
    pji_sim_set_clock(nullptr);
}

}  // namespace

// The TX7 kind (TEV7S88, device information of family 45): each instruction's
// effect on a WL of 80 words of 4 LAB bits; a pulse cut short does nothing.
TEST(SimWordLine, Tx7InstructionsAndPulses)
{
    constexpr std::uint32_t WLSR = 30, ADSR1 = 22, ADSR2 = 26, MCSC1 = 34, MCSC2 = 38, TM = 6, BE = 14, NTPW = 10,
                            LEAVE = 18, BYPASS = 0x3FF;
    BENCH bench;
    ASSERT_NO_FATAL_FAILURE(set_up("TEV7S88", {WLSR, ADSR1, ADSR2, MCSC1, MCSC2}, bench));
    const std::shared_ptr<PJI_SIM_MANUAL_CLOCK> clock = bench.clock;
    PJI_OPEN* open = bench.open;
    PJI_SIM_WORDLINE_CPLD* cpld = bench.cpld;
    ASSERT_EQ(cpld->length, 320u);
    ASSERT_EQ(cpld->wlsr, 148u);
    cpld->memory.clear();
    auto ir = [&](std::uint32_t code) { ASSERT_EQ(pji_access_ir(open, code, nullptr, 0), PJI_NO_ERROR); };
    auto dr = [&](std::uint32_t code, std::vector<std::uint8_t> in) {
        ir(code);
        const auto n = code == WLSR ? 148u : static_cast<std::uint32_t>(in.size() * 8);
        std::vector<std::uint8_t> out(in.size(), 0);
        EXPECT_EQ(pji_access_dr(open, n, 0, 0, n, in.data(), 0, n, out.data()), PJI_NO_ERROR);
        return out;
    };
    // WL 3: WLSR bits 107 - 3 and 148 - 3 - 1 (148 bits, padded to 152).
    std::vector<std::uint8_t> select(19, 0);
    select[104 / 8] |= 1u << (104 % 8);
    select[144 / 8] |= 1u << (144 % 8);
    const std::vector<std::uint8_t> zeros(20, 0), ones(20, 0xFF);
    auto program = [&](std::uint64_t wait) {
        dr(WLSR, select);
        dr(ADSR1, zeros);  // LABs 0 and 1 programmed
        dr(ADSR2, ones);
        ir(TM);
        ir(NTPW);
        clock->advance_us(wait);
        ir(LEAVE);
    };
    program(PJI_SIM_WORDLINE_CPLD::PROGRAM_US - 1);
    EXPECT_EQ(cpld->cut_short, 1);
    EXPECT_EQ(cpld->image(3), std::vector<bool>(320, true));
    program(PJI_SIM_WORDLINE_CPLD::PROGRAM_US);
    EXPECT_EQ(cpld->pulses, 1);
    std::vector<bool> expected(320, true);
    for (std::uint32_t k = 0; k < 80; ++k) expected[4 * k] = expected[4 * k + 1] = false;
    EXPECT_EQ(cpld->image(3), expected);
    // Reads of pass 0 (ADSR bit 4 set): MCSC1 sees the programmed half, MCSC2 the erased one.
    std::vector<std::uint8_t> pass0(20, 0);
    pass0[0] = 0x10;
    dr(ADSR1, pass0);
    dr(ADSR2, pass0);
    ir(58);
    EXPECT_EQ(dr(MCSC1, {0xFF, 0xFF, 0xFF, 0xFF}), std::vector<std::uint8_t>(4, 0x00));
    EXPECT_EQ(dr(MCSC2, {0xFF, 0xFF, 0xFF, 0xFF}), std::vector<std::uint8_t>(4, 0xFF));
    // The bulk erase needs test mode and BE before the pulse.
    ir(NTPW);
    ir(BYPASS);
    EXPECT_FALSE(cpld->memory.empty());
    for (std::uint64_t wait : {PJI_SIM_WORDLINE_CPLD::ERASE_US / 2, PJI_SIM_WORDLINE_CPLD::ERASE_US}) {
        ir(TM);
        ir(BE);
        ir(NTPW);
        clock->advance_us(wait);
        ir(LEAVE);
    }
    EXPECT_TRUE(cpld->memory.empty());
    EXPECT_EQ(cpld->erases, 1);
    EXPECT_EQ(cpld->cut_short, 2);
    EXPECT_EQ(pji_close_device(open), PJI_NO_ERROR);
    pji_sim_reset();
    pji_sim_set_clock(nullptr);
}
