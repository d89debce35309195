// The SRAM FPGA of a simulated chain: the configuration count and CONF_DONE
// in the sampled boundary-scan cell, over JTAG and on the passive-serial port.
#include "jtag_sim.h"

#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ORB140 (ORBA20K) as the device information gives it: IDCODE 0x006,
// SAMPLE 0x005, configuration start 0x002, CONF_DONE in cell 31 of 32.
constexpr std::uint32_t IDCODE = 0x006, SAMPLE = 0x005, CONFIG = 0x002, BYPASS = 0x3FF;
constexpr std::uint32_t BSR_BITS = 32, CONDONE_CELL = 31;
// The configuration ORB140's record gives: its image's bits from the first 0 bit on.
constexpr std::uint32_t ORB140_CONFIG_BITS = 43072;

class SramFpga : public ::testing::Test {
protected:
    void SetUp() override { pji_sim_reset(); }
    void TearDown() override { pji_sim_reset(); }

    PJI_CHAIN* load(const std::string& devices)
    {
        std::string error;
        EXPECT_TRUE(pji_sim_load_chain_text("cable USB-Fennick USB-0\n" + devices, "test", &error)) << error;
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        return hw.chain;
    }

    PJI_OPEN* open_device(PJI_CHAIN* chain, std::uint32_t position)
    {
        PJI_OPEN* open = nullptr;
        const PJI_CLAIM claims[] = {{0, IDCODE}, {0, SAMPLE}, {0, CONFIG}, {0, BYPASS}};
        EXPECT_EQ(pji_open_device(chain, position, &open, claims, 4, "Brenmor Programmer"), PJI_NO_ERROR);
        EXPECT_EQ(pji_lock(open, 10000, 1), PJI_NO_ERROR);
        return open;
    }

    // Loads the configuration instruction and shifts n configuration bits
    // in pieces of at most piece bits (separate DR scans).
    static void configure(PJI_OPEN* open, std::uint32_t n, std::uint32_t piece)
    {
        ASSERT_EQ(pji_access_ir(open, CONFIG, nullptr, 0), PJI_NO_ERROR);
        std::vector<std::uint8_t> ones((piece + 7) / 8, 0xFF);
        for (std::uint32_t done = 0; done < n;) {
            const std::uint32_t take = std::min(piece, n - done);
            ASSERT_EQ(pji_access_dr(open, take, 0, 0, take, ones.data(), 0, 0, nullptr), PJI_NO_ERROR);
            done += take;
        }
    }

    static bool conf_done(PJI_OPEN* open)
    {
        EXPECT_EQ(pji_access_ir(open, SAMPLE, nullptr, 0), PJI_NO_ERROR);
        std::uint8_t bsr[BSR_BITS / 8] = {};
        EXPECT_EQ(pji_access_dr(open, BSR_BITS, 0, 0, 0, nullptr, 0, BSR_BITS, bsr), PJI_NO_ERROR);
        return ((bsr[CONDONE_CELL / 8] >> (CONDONE_CELL % 8)) & 1) != 0;
    }
};

TEST_F(SramFpga, ExactlyTheExpectedBitsRaiseConfDone)
{
    // The FPGA sits between two other devices, whose bypass bits pass
    // through it in every scan and do not count.
    struct CASE {
        std::uint32_t shifted, piece;
        bool high;
    };
    const CASE cases[] = {
        {1000, 1000, true}, {999, 999, false}, {1001, 1001, false},
        {1000, 300, true},  {1000, 64, true},  {1001, 500, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::to_string(c.shifted) + " bits in pieces of " + std::to_string(c.piece));
        PJI_CHAIN* chain = load("device KRN58\ndevice ORB140 bits=1000\ndevice TMB52\n");
        PJI_OPEN* open = open_device(chain, 1);
        EXPECT_FALSE(conf_done(open));
        configure(open, c.shifted, c.piece);
        EXPECT_EQ(conf_done(open), c.high);
        // The configuration stays through other instructions and a reset.
        ASSERT_EQ(pji_access_ir(open, IDCODE, nullptr, 0), PJI_NO_ERROR);
        ASSERT_EQ(pji_test_logic_reset(open), PJI_NO_ERROR);
        EXPECT_EQ(conf_done(open), c.high);
        // A new configuration start clears it.
        ASSERT_EQ(pji_access_ir(open, CONFIG, nullptr, 0), PJI_NO_ERROR);
        EXPECT_FALSE(conf_done(open));
        pji_sim_reset();
    }
}

// Without bits= the FPGA counts what its record expects (sram_config_bits):
// leading ones are padding, the image runs from its first 0 bit, and 32
// start-up clocks must follow; a stream more than 1024 bits longer is not
// this device's configuration.
TEST_F(SramFpga, TheRecordsConfigurationCountDecidesConfDone)
{
    constexpr std::uint32_t C = ORB140_CONFIG_BITS;
    struct CASE {
        std::uint32_t leading, trailing;
        bool high;
    };
    const CASE cases[] = {
        {176, 32, true},   {0, 32, true},           {176, 96, true},    {3, 32 + 1024, true},
        {176, 24, false},  {176, 32 + 1025, false}, {176, 0, false},    {0, 31, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::to_string(c.leading) + " leading ones, " + std::to_string(c.trailing) + " trailing bits");
        // The image: a 0 bit first, then a pattern, then the trailing bits
        // (zeros); shifted in three scans.
        const std::uint32_t n = c.leading + C + c.trailing;
        std::vector<std::uint8_t> bits((n + 7) / 8, 0);
        for (std::uint32_t i = 0; i < c.leading; ++i) bits[i / 8] |= std::uint8_t(1u << (i % 8));
        for (std::uint32_t i = c.leading + 1; i < c.leading + C; ++i)
            if ((i * 2654435761u) >> 31) bits[i / 8] |= std::uint8_t(1u << (i % 8));
        PJI_CHAIN* chain = load("device KRN58\ndevice ORB140\n");
        PJI_OPEN* open = open_device(chain, 1);
        ASSERT_EQ(pji_access_ir(open, CONFIG, nullptr, 0), PJI_NO_ERROR);
        const std::uint32_t cut[] = {0, n / 3 / 8 * 8, n / 2 / 8 * 8, n};
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t take = cut[k + 1] - cut[k];
            if (take == 0) continue;
            ASSERT_EQ(pji_access_dr(open, take, 0, 0, take, bits.data() + cut[k] / 8, 0, 0, nullptr), PJI_NO_ERROR);
        }
        EXPECT_EQ(conf_done(open), c.high);
        ASSERT_EQ(pji_close_device(open), PJI_NO_ERROR);
        pji_sim_reset();
    }
}

TEST_F(SramFpga, ChainFileOptions)
{
    // bits= sets the exact count (its record's is not used then); conf_done=low never configures.
    PJI_CHAIN* chain = load("device ORB140 bits=64\ndevice ORB140 conf_done=low bits=64\n");
    for (std::uint32_t position : {0u, 1u}) {
        PJI_OPEN* open = open_device(chain, position);
        configure(open, 64, 64);
        EXPECT_EQ(conf_done(open), position == 0) << position;
        ASSERT_EQ(pji_close_device(open), PJI_NO_ERROR);
    }
    // The options belong to SRAM FPGAs only, and their numbers are checked.
    for (const char* bad : {"device TEV7A18 bits=10\n", "device ORB140 bits=x\n", "device ORB140 bits=99999999999\n",
                            "device ORB140 refuse=1\n"}) {
        std::string error;
        EXPECT_FALSE(pji_sim_load_chain_text(std::string("cable USB-Fennick USB-0\n") + bad, "f", &error)) << bad;
        EXPECT_NE(error.find("f:2:"), std::string::npos) << error;
    }
}

// A flash-based FPGA (configuration flash and a configuration instruction
// in its family's information) takes an SRAM configuration as the SRAM
// FPGAs do: the chain-file options are its own, and exactly the expected
// bits raise CONF_DONE.
TEST_F(SramFpga, FlashBasedFpgaTakesAnSramConfiguration)
{
    for (const std::uint32_t shifted : {500u, 499u}) {
        SCOPED_TRACE(shifted);
        PJI_CHAIN* chain = load("device ORB140\ndevice KLDA06 bits=500\n");
        PJI_OPEN* open = open_device(chain, 1);
        EXPECT_FALSE(conf_done(open));
        configure(open, shifted, 128);
        EXPECT_EQ(conf_done(open), shifted == 500);
        ASSERT_EQ(pji_close_device(open), PJI_NO_ERROR);
        pji_sim_reset();
    }
}

struct PROGRESS {
    std::vector<std::uint32_t> seen;
    static void call(void* context, std::uint32_t bits) { static_cast<PROGRESS*>(context)->seen.push_back(bits); }
};

class PassiveSerial : public SramFpga {
protected:
    // Downloads n bits into the chain's FPGAs; returns the answer.
    PJI_ERROR download(PJI_CHAIN* chain, std::uint32_t n, std::uint32_t& sent, PROGRESS* progress = nullptr)
    {
        PJI_OPEN* ps = nullptr;
        EXPECT_EQ(pji_open_entire_device_chain(chain, &ps, PJI_CHAIN_TYPE_PASSIVE_SERIAL, "Brenmor Programmer"),
                  PJI_NO_ERROR);
        EXPECT_EQ(pji_lock(ps, 10000, 1), PJI_NO_ERROR);
        if (progress) {
            EXPECT_EQ(pji_register_progress_callback(ps, &PROGRESS::call, progress), PJI_NO_ERROR);
        }
        std::vector<std::uint8_t> data((n + 7) / 8, 0xA5);
        const PJI_ERROR e = pji_passive_serial_download(ps, data.data(), n, &sent);
        EXPECT_EQ(pji_unlock(ps), PJI_NO_ERROR);
        EXPECT_EQ(pji_close_device(ps), PJI_NO_ERROR);
        return e;
    }
};

TEST_F(PassiveSerial, AnswersByDeviceAndBitsSent)
{
    struct CASE {
        const char* devices;
        std::uint32_t n;
        PJI_ERROR answer;
        std::uint32_t sent;
    };
    const CASE cases[] = {
        // Two devices of 100000 and 50000 bits, each taking its own.
        {"device ORB140 ps_bits=100000\ndevice ORB140 ps_bits=50000\n", 150000, PJI_NO_ERROR, 150000},
        // The second device refuses: the download stops at its boundary.
        {"device ORB140 ps_bits=100000\ndevice ORB140 ps_bits=50000 refuse\n", 150000, PJI_DATA_REFUSED, 100000},
        {"device ORB140 refuse ps_bits=8\n", 8, PJI_DATA_REFUSED, 0},
        // Too few bits, or CONF_DONE held low: everything went out, CONF_DONE stayed low.
        {"device ORB140 ps_bits=100000\ndevice ORB140 ps_bits=50000\n", 149999, PJI_NOT_RESPONDING, 149999},
        {"device ORB140 ps_bits=100\ndevice ORB140 ps_bits=50 conf_done=low\n", 150, PJI_NOT_RESPONDING, 150},
        // Devices of the chain that are not SRAM FPGAs are not on the port;
        // the last device without a size takes the rest.
        {"device TEV7A18\ndevice ORB140 ps_bits=16\ndevice ORB140\n", 40, PJI_NO_ERROR, 40},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.devices);
        PJI_CHAIN* chain = load(c.devices);
        std::uint32_t sent = 12345;
        EXPECT_EQ(download(chain, c.n, sent), c.answer);
        EXPECT_EQ(sent, c.sent);
        pji_sim_reset();
    }
}

TEST_F(PassiveSerial, ProgressAndConfDoneOverJtag)
{
    PJI_CHAIN* chain = load("device ORB140 ps_bits=200000\ndevice ORB140 ps_bits=1000\n");
    PROGRESS progress;
    std::uint32_t sent = 0;
    ASSERT_EQ(download(chain, 201000, sent, &progress), PJI_NO_ERROR);
    ASSERT_FALSE(progress.seen.empty());
    for (std::size_t i = 1; i < progress.seen.size(); ++i) EXPECT_LT(progress.seen[i - 1], progress.seen[i]);
    EXPECT_EQ(progress.seen.back(), 201000u);
    // Both devices are configured, as their boundary-scan cells show.
    for (std::uint32_t position : {0u, 1u}) {
        PJI_OPEN* open = open_device(chain, position);
        EXPECT_TRUE(conf_done(open)) << position;
        ASSERT_EQ(pji_close_device(open), PJI_NO_ERROR);
    }
}

TEST_F(PassiveSerial, RefusedOnOtherHandlesAndChains)
{
    PJI_CHAIN* chain = load("device ORB140\n");
    PJI_OPEN* jtag = open_device(chain, 0);
    std::uint8_t data = 0;
    std::uint32_t sent = 7;
    EXPECT_EQ(pji_passive_serial_download(jtag, &data, 8, &sent), PJI_INVALID_PARAMETER);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(pji_passive_serial_download(jtag, &data, 8, nullptr), PJI_INVALID_PARAMETER);
    pji_sim_reset();
    chain = load("device TEV7A18\n");
    EXPECT_EQ(download(chain, 8, sent), PJI_NOT_SUPPORTED);
}

}  // namespace

namespace {

// Every shipped chain file reads.
TEST(ShippedChains, Read)
{
    for (const char* name : {"small", "demo", "dummy_bit", "three_devices", "kld"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(PGM_SOURCE_DATA_DIR) + "/sim/" + name + ".chain";
        std::ifstream in(path);
        ASSERT_TRUE(in.good()) << path;
        std::ostringstream text;
        text << in.rdbuf();
        std::string error;
        EXPECT_TRUE(pji_sim_load_chain_text(text.str(), path, &error)) << error;
        pji_sim_reset();
    }
}

}  // namespace
