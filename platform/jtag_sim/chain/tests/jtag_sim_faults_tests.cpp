// Chain-file faults and registers of the simulated cable: a stuck TDO line,
// an IDCODE that changes, USERCODE registers, devices without IDCODE known
// by position, and boundary-scan cell levels set by a test.
#include "jtag_sim.h"
#include "pgm_test_support.h"
#include "sys_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds simulated cables from chain text and checks them from both ends: what a scan reads back
// and which texts are refused with which exact words. The fixture's tests load a text, take the
// chain of the first cable, and run instruction and data scans on a handle they share with the
// clean-up. That handle has to be closed before the simulator is reset or another chain is loaded.
// The later tests work without the fixture, so they reset the simulator themselves, and they
// mostly compare the error string, including the line number it begins with. The last one also
// swaps the server's device store and puts it back.
class SimFaults : public ::testing::Test {
protected:
    void SetUp() override { pji_sim_reset(); }
    // Runs even when an ASSERT ends a test early, so a handle left open is still closed, and
    // closed before the reset takes its chain away.
    void TearDown() override
    {
        if (m_open) pji_close_device(m_open);
        pji_sim_reset();
    }

    // The EXPECTs here do not stop the test. After a failed load the caller goes on with whatever
    // chain was found, or with null from the zeroed structure.
    PJI_CHAIN* load(const std::string& text)
    {
        std::string error;
        EXPECT_TRUE(pji_sim_load_chain_text(text, "test", &error)) << error;
        PJI_HARDWARE hw{};
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        return hw.chain;
    }

    // Resets the TAPs and shifts n DR bits of tdi from Capture-DR on.
    std::vector<std::uint8_t> capture_dr(PJI_CHAIN* chain, std::uint32_t n, std::uint8_t tdi_byte)
    {
        // Opened on the first call and kept, so repeated captures run on one handle. A test that
        // moves to another chain must close m_open and set it to null, or the scan would still go
        // to the old one.
        if (m_open == nullptr) EXPECT_EQ(pji_open_entire_device_chain(chain, &m_open, 1, "test"), PJI_NO_ERROR);
        // TMS bits, lowest first: 1 1 1 1 1 0 1 0 0. Five ones reach Test-Logic-Reset from any
        // state, which selects IDCODE, or BYPASS in a device without one. Then 0, 1, 0, 0 pass
        // Run-Test/Idle, Select-DR and Capture-DR and end in Shift-DR.
        const std::uint8_t enter[2] = {0x5F, 0x00};
        EXPECT_EQ(pji_any_sequence(m_open, 9, nullptr, enter, nullptr), PJI_NO_ERROR);
        // The answer starts as 0x5A, which is neither all zeros nor all ones, so a scan that
        // writes nothing cannot pass for a stuck line.
        std::vector<std::uint8_t> tdi((n + 7) / 8, tdi_byte), tdo((n + 7) / 8, 0x5A);
        // No TMS data is given, so the TAPs stay in Shift-DR; the five ones of the next call bring
        // them out again.
        EXPECT_EQ(pji_any_sequence(m_open, n, tdi.data(), nullptr, tdo.data()), PJI_NO_ERROR);
        return tdo;
    }

    // Null when nothing is open. A test that closes it must also clear it, or TearDown would close
    // it a second time.
    PJI_OPEN* m_open = nullptr;
};

// Lowest byte first: BB 01 20 00 gives 0x002001BB. The vector must hold four bytes from at on. The
// top byte is widened before its shift so that a value from 0x80 up does not run into the sign bit
// of an int.
std::uint32_t word(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

TEST_F(SimFaults, AStuckTdoReadsItsLevelAndTheServerCannotReadTheChain)
{
    for (const char* level : {"stuck1", "stuck0"}) {
        SCOPED_TRACE(level);
        PJI_CHAIN* chain = load(std::string("cable C P tdo=") + level + "\ndevice ORB140\n");
        // 40 bits are more than one 32-bit IDCODE and TDI is low, so neither the IDCODE nor the
        // zeros shifted in behind it could look like a line stuck at 1.
        const std::vector<std::uint8_t> tdo = capture_dr(chain, 40, 0x00);
        // level[5] is the digit after "stuck".
        for (std::uint8_t b : tdo) EXPECT_EQ(b, level[5] == '1' ? 0xFF : 0x00);
        std::uint32_t count = 0;
        // With a count of 0 and no array, PJI_TOO_MANY_DEVICES would mean that devices were found,
        // so any other result passes.
        EXPECT_NE(pji_read_device_chain(chain, &count, nullptr, true), PJI_TOO_MANY_DEVICES);
        pji_close_device(m_open);
        m_open = nullptr;
        pji_sim_reset();
    }
    std::string error;
    EXPECT_FALSE(pji_sim_load_chain_text("cable C P tdo=high\ndevice ORB140\n", "test", &error));
}

TEST_F(SimFaults, AnIdcodeChangesFromItsKthCapture)
{
    // 2 is the number of the first capture that answers with the new code, counted from 1.
    PJI_CHAIN* chain = load("cable C P\ndevice ORB140 idcode_change=2:0x002011BB\n");
    // Each call makes exactly one capture, so these three lines are captures 1, 2 and 3. Another
    // scan in between would shift the count.
    EXPECT_EQ(word(capture_dr(chain, 32, 0), 0), 0x002001BBu);
    EXPECT_EQ(word(capture_dr(chain, 32, 0), 0), 0x002011BBu);
    EXPECT_EQ(word(capture_dr(chain, 32, 0), 0), 0x002011BBu);
    std::string error;
    // A device without an IDCODE has nothing to change, and a capture number of 0 is refused
    // because counting starts at 1.
    EXPECT_FALSE(pji_sim_load_chain_text("cable C P\ndevice ORB140 idcode=none idcode_change=2:0x1\n", "t", &error));
    EXPECT_FALSE(pji_sim_load_chain_text("cable C P\ndevice ORB140 idcode_change=0:0x1\n", "t", &error));
}

TEST_F(SimFaults, AUsercodeRegisterAnswersTheUsercodeInstruction)
{
    // The device information of ORB140 names its USERCODE instruction: the
    // register reads all ones until a chain line gives the code; TMB52 has
    // one only when its chain line gives it.
    struct CASE {
        const char* chain;
        std::uint32_t expected;
    };
    for (const CASE& c : {CASE{"cable C P\ndevice ORB140 usercode=0x12345678\n", 0x12345678u},
                          CASE{"cable C P\ndevice ORB140\n", 0xFFFFFFFFu},
                          CASE{"cable C P\ndevice TMB52 usercode=0x5\n", 0x5u}}) {
        PJI_CHAIN* chain = load(c.chain);
        ASSERT_EQ(pji_open_entire_device_chain(chain, &m_open, 1, "test"), PJI_NO_ERROR) << c.chain;
        ASSERT_EQ(pji_access_ir(m_open, 7u, nullptr, 0), PJI_NO_ERROR);
        std::uint8_t out[4] = {};
        ASSERT_EQ(pji_access_dr(m_open, 32, PJI_DR_NOW, 0, 0, nullptr, 0, 32, out), PJI_NO_ERROR);
        EXPECT_EQ(word(std::vector<std::uint8_t>(out, out + 4), 0), c.expected) << c.chain;
        // Each row loads a chain of its own, so the handle goes before the next load.
        pji_close_device(m_open);
        m_open = nullptr;
    }
}

TEST_F(SimFaults, ADefinedDeviceWithoutIdcodeIsKnownByPosition)
{
    PJI_CHAIN* chain = load("cable C P\ndevice ORB140\ndevice TMB52 idcode=none defined\ndevice KRN58 idcode=none\n");
    // Going in, the room in the array; coming back, the number of devices found.
    std::uint32_t count = 3;
    PJI_DEVICE devices[3] = {};
    ASSERT_EQ(pji_read_device_chain(chain, &count, devices, true), PJI_NO_ERROR);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(devices[1].device_name, "TMB52");
    EXPECT_EQ(devices[1].instruction_length, 10u);
    EXPECT_EQ(devices[1].device_id, 0u);
    EXPECT_EQ(devices[2].instruction_length, 0u);  // not defined: unknown
    std::string error;
    // A device that still has its IDCODE may not be marked as defined.
    EXPECT_FALSE(pji_sim_load_chain_text("cable C P\ndevice ORB140 defined\n", "t", &error));
}

TEST_F(SimFaults, BoundaryScanCellsTakeTheLevelsATestSets)
{
    PJI_CHAIN* chain = load("cable C P\ndevice ORB140\n");
    PJI_SIM_DEVICE_STATE state;
    ASSERT_EQ(pji_sim_get_device_state(chain, 0, &state), PJI_NO_ERROR);
    // Makes sure that cell 29, used below, exists.
    ASSERT_GT(state.bsr_length, 30u);
    ASSERT_EQ(pji_sim_set_bsr_cell(chain, 0, 29, true), PJI_NO_ERROR);
    // Cell 3 is raised and lowered again, so the final 0 shows that a set level can be taken back.
    ASSERT_EQ(pji_sim_set_bsr_cell(chain, 0, 3, true), PJI_NO_ERROR);
    ASSERT_EQ(pji_sim_set_bsr_cell(chain, 0, 3, false), PJI_NO_ERROR);
    // Cells run from 0 to bsr_length - 1, so bsr_length is the first one refused. Likewise, device
    // 1 does not exist in a chain of one.
    EXPECT_EQ(pji_sim_set_bsr_cell(chain, 0, state.bsr_length, true), PJI_INVALID_PARAMETER);
    EXPECT_EQ(pji_sim_set_bsr_cell(chain, 1, 0, true), PJI_INVALID_PARAMETER);
    ASSERT_EQ(pji_open_entire_device_chain(chain, &m_open, 1, "test"), PJI_NO_ERROR);
    ASSERT_EQ(pji_access_ir(m_open, state.sample_instruction, nullptr, 0), PJI_NO_ERROR);
    std::vector<std::uint8_t> out((state.bsr_length + 7) / 8, 0);
    ASSERT_EQ(pji_access_dr(m_open, state.bsr_length, PJI_DR_NOW, 0, 0, nullptr, 0, state.bsr_length, out.data()),
              PJI_NO_ERROR);
    // Cell 29 is bit 5 of byte 3.
    EXPECT_EQ((out[29 / 8] >> (29 % 8)) & 1, 1);
    EXPECT_EQ((out[3 / 8] >> (3 % 8)) & 1, 0);
}

}  // namespace

namespace {

// Hostile chain texts are refused with a bounded, printable reason: too many
// define lines for one cable, control characters (escape sequences), bytes
// that are not UTF-8 and a word of a megabyte.
TEST(SimChainText, HostileTextsAreRefusedWithBoundedReasons)
{
    pji_sim_reset();
    std::string defines = "cable C P\n";
    for (int i = 0; i < 257; ++i) defines += "define D" + std::to_string(i) + " idcode=0x" + std::to_string(1000 + i) + " ir=4\n";
    struct CASE {
        std::string text;
        std::string reason;
    };
    // In the last row C3 A9 is a whole character and stays. C0 AF is an overlong form, ED A0 80 a
    // surrogate and E2 82 a character cut short, so their bytes are escaped one by one.
    const CASE cases[] = {
        {defines, "test:258: a cable has at most 256 define lines"},
        {"cable C P\ndevice ORB140\n\x1b[2Jcable D P\n", "test:3: the line holds the control character \\x1B"},
        {"cable \x1b]0;x\x07 P\n", "test:1: the line holds the control character \\x1B"},
        // Bytes that are not UTF-8 are shown escaped; UTF-8 characters as they are.
        {"cable C P zz\xff\n", "test:1: \"zz\\xFF\" is not a cable option"},
        {"cable C P \xc3\xa9\xc0\xaf\xed\xa0\x80\xe2\x82\n",
         "test:1: \"\xc3\xa9\\xC0\\xAF\\xED\\xA0\\x80\\xE2\\x82\" is not a cable option"},
    };
    for (const CASE& c : cases) {
        std::string error;
        EXPECT_FALSE(pji_sim_load_chain_text(c.text, "test", &error));
        EXPECT_EQ(error, c.reason);
    }
    std::string error;
    EXPECT_FALSE(pji_sim_load_chain_text("cable C P\n" + std::string(1 << 20, 'w') + "\n", "test", &error));
    // The word has 1048576 bytes, so a reason that quoted it whole would fail here.
    EXPECT_LE(error.size(), 4096u + 3u);
    // The nine characters up to the opening quote must survive the shortening, so the place is
    // still named.
    EXPECT_EQ(error.substr(0, 9), "test:2: \"");
    pji_sim_reset();
}

// An option given twice on a cable, device, define, hub or node line is
// refused by name; "flash" (a cascade of flashes) and the lists of blocks of
// the flash loaders repeat.
TEST(SimChainText, OptionsGivenTwiceAreRefusedByName)
{
    struct CASE {
        const char* text;
        const char* error;  // "" when the text is taken
    };
    // Giving the same value twice is refused too (ps_bits=1 ps_bits=1): the repeat counts, not a
    // conflict. The reason writes options that take a value with "=" and bare words such as refuse
    // without it.
    const CASE cases[] = {
        {"cable C 0 clock=1000 clock=2000", "t:1: a cable line gives clock= twice"},
        {"cable C 0 max_shift=none max_shift=64", "t:1: a cable line gives max_shift= twice"},
        {"cable C 0 tdo=stuck1 tdo=stuck0", "t:1: a cable line gives tdo= twice"},
        {"cable C 0 server=a server=b", "t:1: a cable line gives server= twice"},
        {"cable C 0 adapter=1 socket=one prom=16 prom_id=ABCDEFGH prom_rev=1", ""},
        {"cable C 0\ndevice ORB140 bits=1000 bits=2000", "t:2: a device line gives bits= twice"},
        {"cable C 0\ndevice ORB140 ps_bits=1 ps_bits=1", "t:2: a device line gives ps_bits= twice"},
        {"cable C 0\ndevice ORB140 conf_done=low conf_done=low", "t:2: a device line gives conf_done= twice"},
        {"cable C 0\ndevice ORB140 refuse refuse", "t:2: a device line gives refuse twice"},
        {"cable C 0\ndevice ORB140 idcode=none idcode=none", "t:2: a device line gives idcode= twice"},
        {"cable C 0\ndevice ORB140 usercode=1 usercode=2", "t:2: a device line gives usercode= twice"},
        {"cable C 0\ndevice ORB140 name=A name=B", "t:2: a device line gives name= twice"},
        {"cable C 0\ndevice KLDA06 fid=1 fid=2", "t:2: a device line gives fid= twice"},
        {"cable C 0\ndevice KLDA06 dsm_fail dsm_fail", "t:2: a device line gives dsm_fail twice"},
        {"cable C 0\ndevice ORB140 bits=1000 ps_bits=1000 flash KRDQ64 flash KRDQ64 flash none", ""},
        {"cable C 0\ndefine A idcode=0x1001 ir=4 ir=5", "t:2: a define line gives ir= twice"},
        {"cable C 0\ndevice ORB140\nhub version=1 version=2", "t:3: a hub line gives version= twice"},
        {"cable C 0\ndevice ORB140\nnode sfl version=1 version=2", "t:3: a node line gives version= twice"},
        {"cable C 0\ndevice ORB140\nnode sfl flip=1 flip=2", "t:3: a node line gives flip= twice"},
        {"cable C 0\ndevice ORB140\nnode qpfl io=dual io=quad", "t:3: a node line gives io= twice"},
        {"cable C 0\ndevice ORB140\nnode pr frozen frozen", "t:3: a node line gives frozen twice"},
        {"cable C 0\ndevice ORB140\nnode id=1 id=2", "t:3: a node line gives id= twice"},
        {"cable C 0\ndevice ORB140\nnode pfl cfi=64 fifo_fail=1 fifo_fail=2 fail=3 fail=4", ""},
        {"cable C 0\ndevice ORB140\nnode npfl bad=1 bad=2 failing=3 failing=4 worn=5:1 worn=6:2", ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text);
        pji_sim_reset();
        std::string error;
        // The load must succeed exactly when the row expects no error text.
        EXPECT_EQ(pji_sim_load_chain_text(std::string(c.text) + "\n", "t", &error), *c.error == '\0');
        EXPECT_EQ(error, c.error);
    }
    pji_sim_reset();
}

// A known cable option with a value out of its range is refused with the
// range; an unknown option is named as one, whatever its value.
TEST(SimChainText, CableOptionValuesOutOfRangeAreRefusedWithTheRange)
{
    struct CASE {
        const char* option;
        const char* error;
    };
    // 0x100001 is 1048577, one past the largest prom size. The rows keep three refusals apart: a
    // number out of range, a value that is no number, and an unknown name, which is reported
    // before its value is looked at.
    const CASE cases[] = {
        {"clock=0", "t:1: clock=0 is refused: clock= takes 1 to 4294967295 Hz"},
        {"adjusted_clock=0", "t:1: adjusted_clock=0 is refused: adjusted_clock= takes 1 to 4294967295 Hz"},
        {"auto_adjust=2", "t:1: auto_adjust=2 is refused: auto_adjust= takes 0 or 1"},
        {"prom=0", "t:1: prom=0 is refused: prom= takes 1 to 1048576 words"},
        {"prom=0x100001", "t:1: prom=0x100001 is refused: prom= takes 1 to 1048576 words"},
        {"max_shift=0", "t:1: max_shift=0 is refused: max_shift= takes 1 to 4294967295 bits, or none"},
        {"clock=fast", "t:1: \"fast\" is not a number for clock"},
        {"speed=x", "t:1: \"speed=x\" is not a cable option"},
        {"speed=1", "t:1: \"speed=1\" is not a cable option"},
        {"fast", "t:1: \"fast\" is not a cable option"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.option);
        pji_sim_reset();
        std::string error;
        EXPECT_FALSE(pji_sim_load_chain_text(std::string("cable C 0 ") + c.option + "\n", "t", &error));
        EXPECT_EQ(error, c.error);
    }
    pji_sim_reset();
}

}  // namespace

namespace {

// The define lines go into the server's store; a store that cannot be read
// leaves them undefined, which a warning naming the store says, and the
// store is left as it was.
TEST(SimChainText, DefineLinesOnAStoreThatCannotBeReadAreReported)
{
    PGM_TEST::TempDir dir;
    const std::string damaged = dir.write("registry.txt", "garbage\n");
    struct CASE {
        std::shared_ptr<REG_STORE> store;
        bool defined;
    };
    const CASE cases[] = {{REG_STORE::create_in_memory(), true}, {REG_STORE::open_file(damaged), false}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.defined);
        pji_sim_reset();
        // Set before the load, because loading the text is what writes the define line into the
        // store.
        pji_server_set_store(c.store);
        PGM_TEST::MessageCapture capture;
        std::string error;
        // The load succeeds in both rows: a store that cannot be read costs the definition, not
        // the cable.
        EXPECT_TRUE(
            pji_sim_load_chain_text("cable C P\ndevice ORB140\ndefine \"A/B\" idcode=0x1235 ir=4\n", "test", &error))
            << error;
        std::uint32_t count = 0;
        // Asked with no room, the server answers PJI_TOO_MANY_DEVICES and the number it has. Both
        // must hold for the one definition to count as stored.
        EXPECT_EQ(pji_get_defined_devices(&count, nullptr) == PJI_TOO_MANY_DEVICES && count == 1, c.defined);
        const std::vector<PGM_TEST::CapturedMessage> warnings = capture.of_kind(MSG_KIND::WARNING);
        if (c.defined) {
            EXPECT_TRUE(warnings.empty()) << capture.dump();
        } else {
            ASSERT_EQ(warnings.size(), 1u) << capture.dump();
            EXPECT_EQ(warnings[0].id, 310302u);
            EXPECT_NE(warnings[0].text.find(damaged + ": it cannot be read or written"), std::string::npos)
                << warnings[0].text;
        }
    }
    // Loading must not have replaced the unreadable content with a fresh store.
    EXPECT_EQ(PGM_TEST::read_file(damaged), "garbage\n");
    // The store is shared by the whole server, so it is taken out before other tests run.
    pji_server_set_store(nullptr);
    pji_sim_reset();
}

}  // namespace
