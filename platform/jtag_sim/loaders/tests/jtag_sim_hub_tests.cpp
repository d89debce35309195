// Debug hubs in chain files: the hub and node lines, their bounds, and the
// hub's identification words through the device's user instructions.
#include "jtag_sim.h"
#include "jtag_sim_nand.h"
#include "../jtag_sim_pfl.h"
#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

class SimHub : public ::testing::Test {
protected:
    void SetUp() override { pji_sim_reset(); }
    void TearDown() override { pji_sim_reset(); }
};

TEST_F(SimHub, LinesAreCheckedAndBounded)
{
    struct CASE {
        const char* lines;
        const char* error;  // "" when the text is good
    };
    std::string many = "device ORB140\n";
    for (int i = 0; i < 256; ++i) many += "node sfl\n";
    const std::string too_many_error = "t:258: a hub holds at most 255 nodes";
    const CASE cases[] = {
        {"device ORB140\nhub version=3 m_width=24\nnode pr version=1 internal_host enhanced never_ready frozen "
         "fifo_stuck crc_error=1 pr_error=2 incompatible=3\nnode npfl\nnode id=255 manufacturer=2047 instance=255\n",
         ""},
        {"device ORB140\nnode pr\n", ""},
        {"device ORB140\nnode npfl nand=0xA1 rba=3 bad=9 bad=12 failing=10 wp nogrant\n", ""},
        {"device ORB140 flash KRDS16\nhub m_width=12\nnode sfl version=2 prepad=64\n", ""},
        {"hub\n",
         "t:2: a hub line before the first device line of its cable: a hub or node line follows a device line of "
         "a device with an instruction register of 4 bits or more"},
        {"device ORB140\ncable D 1\nnode pr\n",
         "t:4: a node line before the first device line of its cable: a hub or node line follows a device line of "
         "a device with an instruction register of 4 bits or more"},
        {"dummy\nnode pr\n",
         "t:3: a node line after a dummy line: a hub or node line follows a device line of a device with an "
         "instruction register of 4 bits or more"},
        {"tap idcode=0x1234567 ir=3\nhub\n",
         "t:3: a hub line after a TAP whose instruction register has 3 bits: a hub or node line follows a device "
         "line of a device with an instruction register of 4 bits or more"},
        {"device ORB140\nhub\nhub\n", "t:4: the device has a hub already"},
        {"device ORB140\nhub m_width=25\n", "t:3: a hub line reads: hub [version=<0..31>] [m_width=<1..24>]"},
        {"device ORB140\nhub m_width=0\n", "t:3: a hub line reads: hub [version=<0..31>] [m_width=<1..24>]"},
        {"device ORB140\nhub version=32\n", "t:3: a hub line reads: hub [version=<0..31>] [m_width=<1..24>]"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.lines);
        std::string error;
        const bool ok = pji_sim_load_chain_text(std::string("cable C 0\n") + c.lines, "t", &error);
        EXPECT_EQ(ok, *c.error == '\0');
        EXPECT_EQ(error, c.error);
    }
    // Node lines that do not read right all give the node line's form.
    for (const char* line :
         {"node", "node pr crc_error=0", "node pr id=3", "node sfl frozen", "node sfl prepad=65", "node pfl prepad=1",
          "node qpfl parts=0", "node qpfl parts=5", "node sfl parts=2", "node pfl recovery",
          "node npfl nand=0x12", "node npfl rba=16384", "node sfl wp", "node id=256", "node manufacturer=5",
          "node id=1 manufacturer=2048", "node pr version=32", "node xyz"}) {
        SCOPED_TRACE(line);
        std::string error;
        EXPECT_FALSE(pji_sim_load_chain_text(std::string("cable C 0\ndevice ORB140\n") + line + "\n", "t", &error));
        EXPECT_EQ(error.rfind("t:3: a node line reads: ", 0), 0u) << error;
    }
    std::string error;
    EXPECT_FALSE(pji_sim_load_chain_text("cable C 0\n" + many, "t", &error));
    EXPECT_EQ(error, too_many_error);
}

// The identification words through USER1 and USER0 of the device itself.
TEST_F(SimHub, IdentificationWordsThroughTheUserInstructions)
{
    std::string error;
    ASSERT_TRUE(
        pji_sim_load_chain_text("cable C 0\ndevice ORB140\nhub version=2 m_width=9\nnode pr version=1\n"
                                "node id=7 manufacturer=99 version=4 instance=2\n",
                                "t", &error))
        << error;
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    PJI_OPEN* open = nullptr;
    const PJI_CLAIM claims[] = {{0, 0x00C}, {0, 0x00E}};
    ASSERT_EQ(pji_open_device(hw.chain, 0, &open, claims, 2, "test"), PJI_NO_ERROR);
    // Virtual instruction 0 to address 0 (9 + 2 bits), then the words in 4-bit reads.
    const std::uint8_t zeros[4] = {};
    ASSERT_EQ(pji_access_ir(open, 0x00E, nullptr, 0), PJI_NO_ERROR);
    ASSERT_EQ(pji_access_dr(open, 11, 0, 0, 11, zeros, 0, 0, nullptr), PJI_NO_ERROR);
    ASSERT_EQ(pji_access_ir(open, 0x00C, nullptr, 0), PJI_NO_ERROR);
    const std::uint32_t expected[] = {
        2u << 27 | 2u << 19 | 110u << 8 | 9u,    // hub: version, node count, maker, m_width
        1u << 27 | 113u << 19 | 110u << 8 | 0u,  // the PR IP
        4u << 27 | 7u << 19 | 99u << 8 | 2u,     // the other node
        2u << 27 | 2u << 19 | 110u << 8 | 9u,    // the hub again
    };
    for (std::uint32_t want : expected) {
        std::uint32_t word = 0;
        for (unsigned k = 0; k < 8; ++k) {
            std::uint8_t nibble = 0;
            ASSERT_EQ(pji_access_dr(open, 4, 0, 0, 0, nullptr, 0, 4, &nibble), PJI_NO_ERROR);
            word |= std::uint32_t{nibble} << (4 * k);
        }
        EXPECT_EQ(word, want);
    }
    EXPECT_EQ(pji_close_device(open), PJI_NO_ERROR);
}

// The NAND flash behind a NAND loader node keeps its pages in the state
// folder from one load of the chain to the next; a state file of another
// part leaves the flash as it starts.
TEST_F(SimHub, NandPagesAreKeptInTheStateFolder)
{
    PGM_TEST::TempDir state;
    auto attach = [&](const char* node) {
        pji_sim_reset();
        std::string error;
        ASSERT_TRUE(pji_sim_load_chain_text(
            "cable USB-Fennick USB-0 state=" + state.path() + "\ndevice ORB140\nhub\n" + node + "\n", "t", &error))
            << error;
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);  // the chain is built on first use
    };
    attach("node npfl nand=0x46");
    std::vector<std::uint8_t> page;
    ASSERT_TRUE(pji_sim_nand_page(70, &page));
    ASSERT_EQ(page.size(), 528u);
    page[0] = 0x12, page[527] = 0x34;
    ASSERT_TRUE(pji_sim_nand_set_page(70, page));
    attach("node npfl nand=0x46");
    std::vector<std::uint8_t> kept;
    ASSERT_TRUE(pji_sim_nand_page(70, &kept));
    EXPECT_EQ(kept, page);
    attach("node npfl nand=0x35");
    ASSERT_TRUE(pji_sim_nand_page(70, &kept));
    EXPECT_EQ(kept, std::vector<std::uint8_t>(528, 0xFF));
}

}  // namespace

// The CFI flash behind the simulated parallel loader: its contents are held
// per written page (a 4096-Mbit part costs what is written); a top-boot
// part erases its boot blocks one by one; the faults: a failing block's
// erase sets the erase error bit once and leaves the data, a stuck part
// never leaves busy, a timed part is busy for its time on the server's
// clock. Query files that break the rules are refused with a reason.
TEST_F(SimHub, CfiFlashModel)
{
    auto status = [](SIM_CFI_FLASH& f) {
        f.write(0, 0x70);
        return f.read(0);
    };
    {
        SIM_CFI_FLASH big(4096, 16, 1);
        big.write(0x10000000, 0x40), big.write(0x10000000, 0x1234);
        big.write(0, 0xFF);
        EXPECT_EQ(big.read(0x10000000), 0x1234u);
        EXPECT_EQ(big.read(0x10000001), 0xFFFFu);
        EXPECT_EQ(big.pages_held(), 1u);
        big.write(0x10000000, 0x20), big.write(0x10000000, 0xD0);
        EXPECT_EQ(big.pages_held(), 0u);
    }
    {
        SIM_CFI_IMAGE image;
        std::string why;
        ASSERT_TRUE(sim_cfi_image_read(std::string(PGM_SOURCE_DATA_DIR) + "/sim/cfi/set2_top.cfi", image, why)) << why;
        SIM_CFI_FLASH top(image);
        ASSERT_EQ(top.size(), 4u << 20);
        const std::uint64_t last = (top.size() - 0x2000) / 2, before = (top.size() - 0x4000) / 2;  // word addresses
        for (const std::uint64_t a : {last, before})
            top.write(0x555, 0xAA), top.write(0x2AA, 0x55), top.write(0x555, 0xA0), top.write(a, 0x0000);
        top.write(0x555, 0xAA), top.write(0x2AA, 0x55), top.write(0x555, 0x80);
        top.write(0x555, 0xAA), top.write(0x2AA, 0x55), top.write(last, 0x30);
        EXPECT_EQ(top.read(last), 0xFFFFu);
        EXPECT_EQ(top.read(before), 0x0000u);  // the next 8 KB block down
    }
    {
        SIM_CFI_FLASH failing(8, 16, 1);
        failing.write(0x8000, 0x40), failing.write(0x8000, 0x0000);  // 64 KB block 1
        failing.set_faults(false, false, {1});
        for (int n = 0; n < 2; ++n) {
            failing.write(0x8000, 0x20), failing.write(0x8000, 0xD0);
            EXPECT_EQ(failing.read(0), n == 0 ? 0xA0u : 0x80u) << n;  // erase error, then ready
            failing.write(0, 0x50);
            failing.write(0, 0xFF);
            EXPECT_EQ(failing.read(0x8000), n == 0 ? 0x0000u : 0xFFFFu) << n;
        }
    }
    {
        SIM_CFI_FLASH stuck(8, 16, 1);
        stuck.set_faults(false, true, {});
        EXPECT_EQ(status(stuck), 0x80u);
        stuck.write(0, 0x40), stuck.write(0, 0x1234);
        EXPECT_EQ(status(stuck), 0x00u);
    }
    {
        auto clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
        pji_sim_set_clock(clock);
        SIM_CFI_FLASH timed(8, 16, 1);
        timed.set_faults(true, false, {});
        timed.write(0, 0x20), timed.write(0, 0xD0);
        EXPECT_TRUE(timed.busy());
        EXPECT_EQ(status(timed), 0x00u);
        clock->advance_ms(100);
        EXPECT_FALSE(timed.busy());
        EXPECT_EQ(status(timed), 0x80u);
        pji_sim_set_clock(nullptr);
    }
    const struct {
        const char* text;
        const char* why;
    } refused[] = {
        {"width 12\n", "a line reads"},
        {"query 11F 1 2\n", "a line reads"},  // past the query words
        {"query 0 10000\n", "not a hexadecimal number"},
        {"query 10 51 52 59 01 00\nquery 27 13\n", "a size code"},      // 512 KB
        {"query 10 51 52 59 05 00\nquery 27 14\n", "a command-set code"},  // no such set
        {"query 10 51 52 59 01 00\nquery 27 14 01 00 06 00 01 10 00 00 01\n", "regions"},  // 17 x 64 KB in 1 MB
    };
    for (const auto& r : refused) {
        std::istringstream in(r.text);
        SIM_CFI_IMAGE image;
        std::string why;
        EXPECT_FALSE(sim_cfi_image_parse(in, "t", image, why)) << r.text;
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
    }
}
