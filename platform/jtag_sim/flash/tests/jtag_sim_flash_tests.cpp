// The serial configuration flash behind a simulated cable's active-serial
// port, driven through the pji_* calls: command sequences, polling, the
// pins, and its contents kept in the state folder between server runs.
#include "jtag_sim.h"

#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using PGM_TEST::MessageCapture;
using PGM_TEST::TempDir;

// Spaces are dropped before the digits are paired, so "AB 000000" gives the four bytes AB 00 00
// 00. A last digit without a partner is ignored, and a pair that does not start with a hex digit
// makes std::stoul throw.
std::vector<std::uint8_t> hex(const std::string& text)
{
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    char b[4];
    for (std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        out += b;
    }
    return out;
}

// Each test attaches a cable, which opens and locks the chain in m_open, and then runs script
// lines against it through step(). The simulated time is m_clock's, so a program or erase only
// finishes when a script waits or polls. The ASSERT checks in attach() and step() end just that
// helper; the calling test goes on after them.
class SerialFlash : public ::testing::Test {
protected:
    void SetUp() override
    {
        pji_sim_reset();
        pji_sim_set_clock(m_clock);
    }
    // Letting the cable go stores the flash, so the reset has to come here, before m_state and the
    // other members are destroyed.
    void TearDown() override { pji_sim_reset(); }

    // A cable with one FPGA and the named flash behind it; the
    // configuration pin is driven low.
    void attach(const std::string& flash, const std::string& sub = "run")
    {
        // The same sub folder within one test means the same stored contents. A test that attaches
        // twice with the default finds its earlier flash again; one that needs an erased flash
        // passes a new name.
        m_dir = m_state.file(sub);
        const std::string text =
            "cable USB-Fennick USB-0 features=0x2000 state=" + m_dir + "\ndevice OLV74 flash " + flash + "\n";
        std::string error;
        ASSERT_TRUE(pji_sim_load_chain_text(text, "test", &error)) << error;
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        ASSERT_EQ(pji_open_entire_device_chain(hw.chain, &m_open, 3, "Brenmor Programmer"), PJI_NO_ERROR);
        ASSERT_EQ(pji_lock(m_open, 10000, 1), PJI_NO_ERROR);
        // The flash answers only while this pin is low, so no command may come before this call.
        ASSERT_EQ(pji_direct_pin_control(m_open, PJI_PIN_CONFIG_CONTROL, 0, nullptr), PJI_NO_ERROR);
    }

    // Runs one step of a script:
    //   "<hex bytes> [> <n> = <hex answer>]"  a command, reading n bytes
    //   "poll <limit> = <answer code>"       status polling for ready
    //   "wait <us>"                          the clock moves on
    void step(const std::string& line)
    {
        SCOPED_TRACE(line);
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "wait") {
            std::uint64_t us = 0;
            in >> us;
            // Only m_clock moves here. A test that has given the server another clock cannot use
            // "wait" to let a program or erase finish.
            m_clock->advance_us(us);
            return;
        }
        if (word == "poll") {
            std::uint32_t limit = 0;
            unsigned expected = 0;
            std::string eq;
            in >> limit >> eq >> expected;
            const std::uint8_t cmd = 0x05;
            std::uint8_t answer = 0;
            // Sends 05 until bit 0 of the answer, the busy bit, is 0. The limit counts polls of
            // 100 us: "poll 1000" gives the flash up to 100 ms. The expected code is the plain
            // number of the PJI_ERROR, 0 for PJI_NO_ERROR.
            EXPECT_EQ(pji_active_serial_command_repeat(m_open, 8, &cmd, 8, &answer, 0x01, 0x00, 0, 0, limit),
                      static_cast<PJI_ERROR>(expected));
            return;
        }
        const std::size_t gt = line.find('>');
        // Without a '>' the position is npos, so substr takes the whole line and n_in stays 0. For
        // "03 000010 > 2 = F00F" the bytes 03 00 00 10 are sent, two bytes are read and their text
        // is compared with "F00F". The answer has to be written in upper case, as hex() prints it.
        const std::vector<std::uint8_t> sent = hex(line.substr(0, gt));
        std::uint32_t n_in = 0;
        std::string expected;
        if (gt != std::string::npos) {
            std::istringstream rest(line.substr(gt + 1));
            std::string eq, part;
            rest >> n_in >> eq;
            while (rest >> part) expected += part;
        }
        std::vector<std::uint8_t> got(n_in);
        // Both lengths are in bits, hence the factor 8 on each side.
        ASSERT_EQ(pji_active_serial_command(m_open, static_cast<std::uint32_t>(sent.size() * 8), sent.data(), n_in * 8,
                                            got.data()),
                  PJI_NO_ERROR);
        if (n_in != 0) {
            EXPECT_EQ(hex(got), expected);
        }
    }

    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
    TempDir m_state;
    std::string m_dir;  // the state folder of the cable
    PJI_OPEN* m_open = nullptr;
};

struct SCRIPT {
    const char* name;
    const char* flash;
    // Lines for step(), run in order on one flash, so each line builds on what the lines before it
    // left there.
    std::vector<std::string> steps;
};

// The scripts cover several flash types because the commands differ between them. A program, erase
// or register write uses up the write enable, which is why "06" stands before nearly each of them.
// Where a command must be ignored, the script uses "wait" and not "poll": an idle flash would end
// the poll at once, while the wait leaves a wrongly accepted program time to show in the read that
// follows.
TEST_F(SerialFlash, CommandSequences)
{
    // Programming ANDs the new data into the old: F00F followed by 3C3C reads 300C, since F0 & 3C
    // is 30 and 0F & 3C is 0C. A page program of 11 22 at 0000FF puts 22 at 000000, not at 000100.
    // In the word programming script the second AD carries no address and continues after the
    // first word; after "04" the third is ignored, which leaves FFFF. With the bank register at
    // 01, a program at 000000 lands at 01000000, which "17 80" then makes readable with a
    // four-byte address.
    const std::vector<SCRIPT> scripts = {
        {"identification", "KRDQ64", {"AB 000000 > 1 = 16", "9F > 3 = 0DBA17", "05 > 1 = 00"}},
        {"no JEDEC answer", "KRDS4", {"AB 000000 > 1 = 12", "9F > 3 = FFFFFF"}},
        {"erase gives FF, programming only clears bits",
         "KRDQ64",
         {"03 000010 > 2 = FFFF", "06", "05 > 1 = 02", "02 000010 F00F", "poll 1000 = 0", "05 > 1 = 00",
          "03 000010 > 2 = F00F", "06", "02 000010 3C3C", "poll 1000 = 0", "03 000010 > 2 = 300C", "06", "D8 000000",
          "poll 5000 = 0", "03 000010 > 2 = FFFF", "0B 000010 00 > 2 = FFFF"}},
        {"page program wraps within its page",
         "KRDQ64",
         {"06", "02 0000FF 1122", "poll 1000 = 0", "03 0000FF > 1 = 11", "03 000000 > 1 = 22", "03 000100 > 1 = FF"}},
        {"without write enable nothing changes",
         "KRDQ64",
         {"02 000000 00", "wait 10000", "03 000000 > 1 = FF", "06", "02 000000 00", "poll 1000 = 0", "D8 000000", "C7",
          "wait 100000000", "03 000000 > 1 = 00", "01 1C", "05 > 1 = 00", "B1 EE 4F", "B5 > 2 = FFFF", "06", "04",
          "02 000001 00", "wait 10000", "03 000001 > 1 = FF"}},
        {"a flash that stays busy ends polling with 2",
         "KRDQ64",
         {"06", "D8 000000", "05 > 1 = 01", "poll 10 = 2", "06", "05 > 1 = 01", "poll 5000 = 0", "05 > 1 = 00"}},
        {"a busy flash takes no command",
         "KRDQ64",
         {"06", "C7", "AB 000000 > 1 = FF", "06", "02 000000 00", "poll 1000 = 2", "wait 100000000",
          "03 000000 > 1 = FF"}},
        {"protection bits block erase and program",
         "KRDQ64",
         {"06",
          "02 000000 5A",
          "poll 1000 = 0",
          "06",
          "01 5C",
          "05 > 1 = 5C",
          "06",
          "D8 000000",
          "06",
          "C7",
          "wait 100000000",
          "03 000000 > 1 = 5A",
          "06",
          "02 000001 00",
          "wait 10000",
          "03 000001 > 1 = FF",
          "06",
          "01 00",
          "06",
          "02 000001 00",
          "poll 1000 = 0",
          "03 000001 > 1 = 00"}},
        {"protect levels: the top half, then the bottom half",
         "KRDQ64",
         {"06",
          "01 1C",
          "06",
          "02 000000 5A",
          "poll 1000 = 0",
          "06",
          "02 7F0000 5A",
          "wait 10000",
          "03 000000 > 1 = 5A",
          "03 7F0000 > 1 = FF",
          "06",
          "01 3C",
          "06",
          "D8 000000",
          "wait 10000",
          "03 000000 > 1 = 5A",
          "06",
          "02 7F0000 5A",
          "poll 1000 = 0",
          "03 7F0000 > 1 = 5A"}},
        {"protected erase shows in the flag status",
         "VQ128F",
         {"70 > 1 = 80", "06", "01 3C", "06", "D8 000000", "70 > 1 = A0", "50", "70 > 1 = 80", "06", "01 00", "06",
          "D8 000000", "70 > 1 = 00", "poll 5000 = 0", "70 > 1 = 80"}},
        {"4-byte mode reaches the upper half",
         "KRDQ256",
         {"06", "02 000000 55", "poll 1000 = 0", "06", "B7", "03 00000000 > 1 = 55", "06", "02 01000000 AA",
          "poll 1000 = 0", "03 01000000 > 1 = AA", "06", "E9", "03 000000 > 1 = 55", "03 FFFFFF > 1 = FF", "B7",
          "03 01000000 > 1 = AA"}},
        {"the bank register reaches the upper half",
         "OS2LB512",
         {"17 01", "16 > 1 = 01", "06", "02 000000 AA", "poll 1000 = 0", "17 00", "03 000000 > 1 = FF", "17 80",
          "03 01000000 > 1 = AA", "06", "01 00 82", "35 > 1 = 82"}},
        {"the non-volatile configuration register",
         "KRDQ256",
         {"B5 > 2 = FFFF", "06", "B1 EE 4F", "B5 > 2 = EE4F", "35 > 1 = FF"}},
        {"word programming",
         "CW8W",
         {"06", "AD 000000 1234", "poll 1000 = 0", "AD 5678", "poll 1000 = 0", "04", "AD 9ABC", "wait 10000",
          "03 000000 > 6 = 12345678FFFF"}},
    };
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const SCRIPT& s = scripts[i];
        SCOPED_TRACE(s.name);
        // The previous script's cable is let go first, then the clock is set before the next
        // attach(), in the order SetUp() uses. The clock keeps its time from script to script, so
        // steps may rely only on time differences.
        pji_sim_reset();
        pji_sim_set_clock(m_clock);
        attach(s.flash, std::to_string(i));  // each script starts with a fresh flash
        for (const std::string& line : s.steps) step(line);
    }
}

TEST_F(SerialFlash, PortAndPins)
{
    attach("KRDQ64");
    std::uint32_t pins = 0;
    ASSERT_EQ(pji_direct_pin_control(m_open, PJI_PIN_CHIP_SELECT, 0, &pins), PJI_NO_ERROR);
    EXPECT_EQ(pins, 0u);
    // 0x0A also raises the configuration pin, which takes the flash away from the port until the
    // pin is driven low again below.
    ASSERT_EQ(pji_direct_pin_control(m_open, PJI_PIN_CONFIG_CONTROL | PJI_PIN_CHIP_SELECT, 0x0A, &pins), PJI_NO_ERROR);
    EXPECT_EQ(pins, 0x0Au);
    // With the FPGA out of reset the flash is not reachable.
    const std::uint8_t cmd[4] = {0xAB, 0, 0, 0};
    std::uint8_t id = 0;
    EXPECT_EQ(pji_active_serial_command(m_open, 32, cmd, 8, &id), PJI_NOT_RESPONDING);
    EXPECT_EQ(pji_direct_pin_control(m_open, 0x01, 0, nullptr), PJI_INVALID_PARAMETER);
    ASSERT_EQ(pji_direct_pin_control(m_open, PJI_PIN_CONFIG_CONTROL, 0, nullptr), PJI_NO_ERROR);
    // 12 bits are not whole bytes. The pin is low again by now, so the refusal comes from the
    // length and not from an unreachable flash.
    EXPECT_EQ(pji_active_serial_command(m_open, 12, cmd, 8, &id), PJI_INVALID_PARAMETER);
    EXPECT_EQ(pji_active_serial_command(m_open, 32, cmd, 8, &id), PJI_NO_ERROR);
    EXPECT_EQ(id, 0x16);

    // A cable with the port but no flash behind it.
    pji_sim_reset();
    std::string error;
    ASSERT_TRUE(pji_sim_load_chain_text("cable USB-Fennick USB-0 features=0x2000\ndevice OLV74\n", "test", &error))
        << error;
    PJI_HARDWARE hw{};
    ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    // m_open belonged to the chain before the reset, so this cable gets a handle of its own. No
    // lock is taken on it, and both calls still answer PJI_NOT_SUPPORTED.
    PJI_OPEN* open = nullptr;
    ASSERT_EQ(pji_open_entire_device_chain(hw.chain, &open, 3, "Brenmor Programmer"), PJI_NO_ERROR);
    EXPECT_EQ(pji_direct_pin_control(open, PJI_PIN_CONFIG_CONTROL, 0, nullptr), PJI_NOT_SUPPORTED);
    EXPECT_EQ(pji_active_serial_command(open, 32, cmd, 8, &id), PJI_NOT_SUPPORTED);

    // Chain-file lines naming flashes.
    EXPECT_FALSE(pji_sim_load_chain_text("cable A B\ndevice OLV74 flash NOSUCH\n", "t", &error));
    EXPECT_NE(error.find("unknown serial flash"), std::string::npos) << error;
    // The keyword needs a name after it, and "state=" below needs a folder. The last line shows
    // that flash names are matched without regard to case and that a device without an ID code may
    // have a flash.
    EXPECT_FALSE(pji_sim_load_chain_text("cable A B\ndevice OLV74 flash\n", "t", &error));
    EXPECT_FALSE(pji_sim_load_chain_text("cable A B state=\ndevice OLV74\n", "t", &error));
    EXPECT_TRUE(pji_sim_load_chain_text("cable A B\ndevice OLV74 idcode=none flash krdq64\n", "t", &error)) << error;
}

TEST_F(SerialFlash, ContentsPersistBetweenServerRuns)
{
    attach("KRDQ64");
    for (const char* line : {"06", "02 123400 C0FFEE", "poll 1000 = 0", "06", "01 1C"}) step(line);
    // Releasing the configuration pin ends the session and stores the flash.
    ASSERT_EQ(pji_direct_pin_control(m_open, PJI_PIN_CONFIG_CONTROL, PJI_PIN_CONFIG_CONTROL, nullptr), PJI_NO_ERROR);
    pji_sim_reset();

    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) files.push_back(e.path().string());
    // One flash leaves exactly one file; the check also guards files[0] below.
    ASSERT_EQ(files.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    pji_sim_set_clock(m_clock);
    attach("KRDQ64");
    // The fourth byte was not programmed and still reads FF. The status register, with its
    // protection bits 1C, is stored along with the data.
    for (const char* line : {"03 123400 > 4 = C0FFEEFF", "05 > 1 = 1C"}) step(line);

    // Written without a pin release: kept when the server lets the cable go.
    for (const char* line : {"06", "01 00", "06", "D8 120000", "poll 5000 = 0"}) step(line);
    pji_sim_reset();
    pji_sim_set_clock(m_clock);
    attach("KRDQ64");
    // The erase at 120000 covers 123400, so FF instead of C0 shows that the newer contents
    // replaced the file of the first run.
    step("03 123400 > 1 = FF");
    step("05 > 1 = 00");
}

// A manual clock that counts the server's waits.
class COUNTING_CLOCK : public PJI_SIM_MANUAL_CLOCK {
public:
    void sleep_us(std::uint64_t us) override
    {
        // Counts calls and not time, so one long sleep and many short ones that add up to the same
        // time can be told apart.
        ++waits;
        PJI_SIM_MANUAL_CLOCK::sleep_us(us);
    }
    unsigned waits = 0;
};

// Status polling waits once for the flash's own program or erase time, not
// poll by poll, and a limit that runs out first ends it after the limit's
// polls of 100 us.
TEST_F(SerialFlash, PollingWaitsOnceForTheFlashsOwnTime)
{
    struct CASE {
        const char* command;
        std::uint32_t limit;
        PJI_ERROR code;
        std::uint64_t elapsed_us;
    };
    // The elapsed time is the smaller of the flash's own time and limit * 100 us. The sector erase
    // needs 150000 us: a limit of 5000 allows 500000 us, so it completes, while a limit of 10 ends
    // after 1000 us with the flash still busy.
    const CASE cases[] = {{"02 000000 00", 1000, PJI_NO_ERROR, 700},
                          {"D8 000000", 5000, PJI_NO_ERROR, 150000},
                          {"D8 000000", 10, PJI_NOT_RESPONDING, 1000},
                          {"C7", 100000, PJI_NO_ERROR, 5120000}};
    unsigned n = 0;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.command);
        pji_sim_reset();
        auto clock = std::make_shared<COUNTING_CLOCK>();
        pji_sim_set_clock(clock);
        attach("KRDQ64", "wait" + std::to_string(n++));
        step("06");
        step(c.command);
        // Taken after the command has been sent, so that only the time and the waits of the
        // polling itself are measured.
        const std::uint64_t start = clock->now_us();
        const unsigned waits = clock->waits;
        const std::uint8_t cmd = 0x05;
        std::uint8_t answer = 0;
        EXPECT_EQ(pji_active_serial_command_repeat(m_open, 8, &cmd, 8, &answer, 0x01, 0x00, 0, 0, c.limit), c.code);
        EXPECT_EQ(clock->now_us() - start, c.elapsed_us);
        EXPECT_EQ(clock->waits - waits, 1u);
    }
}

TEST_F(SerialFlash, BadStateFileLeavesAnErasedFlashAndIsReported)
{
    attach("KRDQ64");
    // A 00 is programmed so that the final read can tell an erased flash (FF) from one that kept
    // its old contents.
    for (const char* line : {"06", "02 000000 00", "poll 1000 = 0"}) step(line);
    pji_sim_reset();
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u);
    {
        std::ofstream damaged(files[0], std::ios::binary | std::ios::trunc);
        damaged << "SIMFLSH1 and then too little";
    }
    // Has to exist before attach(), because the damaged file is read and reported while the cable
    // is being set up. attach() itself must still succeed.
    MessageCapture capture;
    pji_sim_set_clock(m_clock);
    attach("KRDQ64");
    EXPECT_TRUE(capture.has_id(310302));
    step("03 000000 > 1 = FF");
}

}  // namespace

// The state folder of a cable (jtag_sim_state.h).
std::string pji_sim_state_dir(const std::string& dir);

// Without a state folder of the cable, the devices' state goes into the
// user's configuration folder, made with the folders above it when they do
// not exist yet, each owner-only.
TEST(SimulatedState, ConfigurationFolderIsMadeWithItsParents)
{
    TempDir dir;
    // None of the three levels exists yet, so the call has to make a, b and config before its own
    // folder.
    const std::string config = dir.path() + "/a/b/config";
    PGM_TEST::EnvOverride env("BRENMOR_CONFIG_DIR", config);
    const std::string state = pji_sim_state_dir("");
    EXPECT_EQ(state, config + "/jtag_sim_state");
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir.path() + "/a").c_str(), &st), 0);
    // For the topmost new folder only the group and other bits are checked; they must all be
    // clear.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}
