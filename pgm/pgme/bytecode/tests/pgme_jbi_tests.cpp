// The byte-code player against the simulated chain: the JTAG layer's walks
// and pending sequences, the interpreter on assembled and compiled images of
// both versions, seeded mutations under the sanitizers, and the player's
// drivers, initialisation lists, progress and messages.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "pgm_jbc_assembler.h"
#include "pgme_jbi.h"
#include "pgme_msg.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_jbi_export.h"
#include "prog_bytecode.h"

using PGM_JBC::ASSEMBLER;
using PGME_TEST::EngineTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Position 0 is ORB140 in both chains. In TWO the last position, TEV3A36, lies nearest TDO, so its
// bits come out first in a scan.
const char* const ONE = "cable USB-Fennick USB-0\ndevice ORB140\n";
const char* const TWO = "cable USB-Fennick USB-0\ndevice ORB140\ndevice TEV3A36\n";

// The progress hook is a bare function with no context argument, so its reports land in a global.
// SetUp empties it and so does each run in the progress test.
std::vector<std::uint32_t> g_progress;
void record_progress(std::uint32_t percent)
{
    g_progress.push_back(percent);
}

// Fixture that holds at most one player and the helpers to drive it in parts: JTAG calls on its
// state, or whole images through the interpreter. Tests that need several players make local ones
// and leave m_player null.
class Jbi : public EngineTest {
protected:
    // These two globals outlive a player and feed the progress estimate of the next run, so
    // without the reset a test's percentages would depend on the test that ran before it.
    void SetUp() override
    {
        EngineTest::SetUp();
        pgme_jbi_last_action_code = 0;
        pgme_jbi_expected_ticks = 0;
        g_progress.clear();
    }
    // The player was built on the fixture's programmer, so it is ended and destroyed before the
    // base class tears down. m_player is null in tests that never called open().
    void TearDown() override
    {
        if (m_player) m_player->end();
        m_player.reset();
        EngineTest::TearDown();
    }

    // A player with the whole chain opened and locked.
    PGME_JBI_STATE* open(const char* chain_text = ONE)
    {
        PJI_CHAIN* chain = load(chain_text);
        // A second call would destroy the earlier player without end(), so tests that may already
        // have one take m_player->state() instead. The returned state belongs to the player and
        // dies with it.
        m_player = std::make_unique<PGME_JBI_PLAYER>(&m_programmer);
        // EXPECT is used because gtest's ASSERT macros return without a value and do not compile
        // in a function that returns one.
        EXPECT_TRUE(m_player->open_chain(chain));
        EXPECT_TRUE(m_player->prepare_chain_access());
        return m_player->state();
    }

    // Asks the simulated device for its own TAP state, which is independent of the state's
    // current_state. Bits still pending have not reached the device, so flush before comparing the
    // two.
    PJI_TAP_STATE tap(std::uint32_t position = 0)
    {
        PJI_SIM_DEVICE_STATE d;
        EXPECT_EQ(pji_sim_get_device_state(m_programmer.get_chain_id(), position, &d), PJI_NO_ERROR);
        return d.tap_state;
    }

    // The pending TMS or TDI bits as text, first bit first.
    static std::string pending(const PGME_JBI_STATE* s, bool tms)
    {
        std::string out;
        const std::vector<std::uint8_t>& b = tms ? s->tms_buffer : s->tdi_buffer;
        // Bits are packed lowest first: pending bit 9 is bit 1 of byte 1. Only pending_bits bits
        // count, whatever else the buffer holds.
        for (int i = 0; i < s->pending_bits; ++i) out += ((b[std::size_t(i) / 8] >> (i % 8)) & 1) ? '1' : '0';
        return out;
    }

    // status is what the interpreter returns; exit_code is what the program handed to its exit
    // instruction, and it means something only when status is 0.
    struct RESULT {
        int status;
        int exit_code;
    };
    // Without a state the open player is reused, or one on chain ONE is opened, so runs within one
    // test share a player. The list is an array of NAME=value texts that ends with a null pointer.
    RESULT run(const Bytes& image, const char* action = "A", const char* const* list = nullptr,
               PGME_JBI_STATE* state = nullptr)
    {
        if (state == nullptr) state = m_player ? m_player->state() : open();
        // A marker that none of the programs here exits with. Rows for failing runs expect it
        // back, which proves that the interpreter leaves the exit code alone when it returns an
        // error.
        int exit_code = -12345;
        std::uint32_t position = 0;
        // An empty image is passed as a null pointer with size 0, so that case covers the null
        // check as well as the length check.
        const int status =
            pgme_jbi_interpret(state, image.empty() ? nullptr : image.data(), std::uint32_t(image.size()), action, list,
                               &position, &exit_code, nullptr);
        return {status, exit_code};
    }

    // Ends each text with a bar, so one comparison covers the number, order and wording of the
    // prints. Messages with other ids are left out.
    std::string printed() const
    {
        std::string out;
        for (const auto& m : m_messages.messages())
            if (m.id == 209005 || m.id == 209006) out += m.text + "|";
        return out;
    }

    std::unique_ptr<PGME_JBI_PLAYER> m_player;
};

// A version 1 image has one stretch of code and no actions, so the action name given to run() has
// no effect on it.
Bytes v1(const std::string& code)
{
    ASSEMBLER a(1);
    a.code(code);
    return a.image();
}

// Wraps the code as the single procedure P, with attribute 0 (always run), in action A, which is
// the default action of run().
Bytes v2(const std::string& code)
{
    ASSEMBLER a(2);
    a.procedure("P", code);
    a.action("A", {{"P", 0}});
    return a.image();
}

// A compile error fails the test with the compiler's report, but the function still returns
// whatever image it has, so a later failure may only be a consequence.
Bytes compile(const std::string& source, bool compress = false)
{
    Bytes image;
    std::string report;
    EXPECT_EQ(jbc2_compile_text(source, "test.jam", compress, &image, &report), 0) << report;
    return image;
}

std::string repeat(const std::string& text, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

}  // namespace

// ---- The JTAG layer -------------------------------------------------------------

TEST_F(Jbi, WalksReachEveryStateOfTheServersTapModel)
{
    // Both devices receive the same TMS, so they must end in the same state after every walk.
    PGME_JBI_STATE* s = open(TWO);
    pgme_jbi_reset_jtag(s);
    for (int from = 0; from < 16; ++from) {
        for (int to = 0; to < 16; ++to) {
            // Walks all 256 pairs of start and end state. Both walks queue up and go out in one
            // flush, so the second must start from the state the first will reach, not from where
            // the chain is now. Comparing plain numbers also fixes the player's state numbering to
            // the server's.
            ASSERT_EQ(pgme_jbi_goto_state(s, from, 0), 0);
            ASSERT_EQ(pgme_jbi_goto_state(s, to, 0), 0);
            ASSERT_EQ(pgme_jbi_flush(s, nullptr), 0);
            EXPECT_EQ(int(tap(0)), to) << from << " -> " << to;
            EXPECT_EQ(int(tap(1)), to) << from << " -> " << to;
        }
    }
}

TEST_F(Jbi, PathsClocksAndPadBits)
{
    PGME_JBI_STATE* s = open();
    pgme_jbi_reset_jtag(s);
    // Pause to Shift goes through Exit2 only (no Update, no new Capture).
    ASSERT_EQ(pgme_jbi_goto_state(s, PGME_JBI_IRPAUSE, 0), 0);
    // Empties the queue so that the next check sees the bits of the following walk alone.
    ASSERT_EQ(pgme_jbi_flush(s, nullptr), 0);
    ASSERT_EQ(pgme_jbi_goto_state(s, PGME_JBI_IRSHIFT, 0), 0);
    // TMS 1 leaves Pause-IR for Exit2-IR and TMS 0 returns to Shift-IR. A way round through
    // Update-IR would take more bits and load a half-shifted instruction.
    EXPECT_EQ(pending(s, true), "10");
    ASSERT_EQ(pgme_jbi_goto_state(s, PGME_JBI_DRPAUSE, 0), 0);
    ASSERT_EQ(pgme_jbi_flush(s, nullptr), 0);
    ASSERT_EQ(pgme_jbi_goto_state(s, PGME_JBI_DRSHIFT, 0), 0);
    EXPECT_EQ(pending(s, true), "10");
    ASSERT_EQ(pgme_jbi_flush(s, nullptr), 0);
    // Wait clocks count only in the four stable states.
    ASSERT_EQ(pgme_jbi_goto_state(s, PGME_JBI_DRSHIFT, 5), 0);
    // The TAP is already in Shift-DR and the five clocks are ignored there, since each clock in a
    // shift state would move a data bit through the registers.
    EXPECT_EQ(s->pending_bits, 0);
    ASSERT_EQ(pgme_jbi_goto_state(s, PGME_JBI_DRPAUSE, 5), 0);
    // From Shift-DR, 1 and 0 lead through Exit1-DR to Pause-DR; the five wait clocks then hold TMS
    // at 0 to stay there.
    EXPECT_EQ(pending(s, true),
              "10"
              "00000");
    ASSERT_EQ(pgme_jbi_goto_state(s, PGME_JBI_RESET, 3), 0);
    // The seven bits of the previous step are still queued. Five ones lead from Pause-DR through
    // Exit2, Update, Select-DR and Select-IR to reset, and the three wait clocks keep TMS at 1,
    // the level that holds this state.
    EXPECT_EQ(pending(s, true),
              "1000000"
              "11111"
              "111");
    ASSERT_EQ(pgme_jbi_flush(s, nullptr), 0);
    EXPECT_EQ(tap(), PJI_TAP_STATE::TEST_LOGIC_RESET);

    // An 8-bit DR scan with 2 + 3 pad bits from Run-Test/Idle: path 100, 13
    // bits (the last with TMS 1), then Update-DR and Run-Test/Idle.
    pgme_jbi_reset_jtag(s);
    // A null pad buffer means pad bits of 1, which show up below as the 11 in front of the data.
    ASSERT_EQ(pgme_jbi_set_dr_preamble(s, 2, 0, nullptr), 0);
    const std::uint8_t post = 0x02;
    ASSERT_EQ(pgme_jbi_set_dr_postamble(s, 3, 0, &post), 0);
    const std::uint8_t data = 0xA5;
    ASSERT_EQ(pgme_jbi_dr_scan(s, 8, &data, 0), 0);
    // The 13 shifted bits are 2 preamble, 8 data and 3 postamble bits. Only the last carries TMS
    // 1, because that clock both shifts the bit and leaves Shift-DR.
    EXPECT_EQ(pending(s, true),
              "100"
              "0000000000001"
              "10");
    // TDI stays 1 while the TAP navigates. 0xA5 goes out lowest bit first as 10100101, and the
    // three postamble bits of 0x02 as 010.
    EXPECT_EQ(pending(s, false),
              "111"
              "11"
              "10100101"
              "010"
              "11");
    // Nothing has been flushed yet: current_state moves on as bits are queued, which lets the next
    // walk be planned before this one is sent.
    EXPECT_EQ(s->current_state, PGME_JBI_IDLE);
}

TEST_F(Jbi, CaptureSendsThePendingBitsFirstAndStopStatesHold)
{
    PGME_JBI_STATE* s = open();
    pgme_jbi_reset_jtag(s);
    PJI_SIM_DEVICE_STATE d;
    ASSERT_EQ(pji_sim_get_device_state(m_programmer.get_chain_id(), 0, &d), PJI_NO_ERROR);
    // The instruction is laid out low byte first, as the scan functions read it. Two bytes are
    // filled, enough for instructions of up to 16 bits.
    const std::uint8_t ir[4] = {std::uint8_t(d.idcode_instruction), std::uint8_t(d.idcode_instruction >> 8)};
    pji_sim_enable_call_log(true);
    ASSERT_EQ(pgme_jbi_ir_scan(s, d.ir_length, ir, 0), 0);
    const std::uint8_t zero[4] = {};
    std::uint8_t id[4] = {};
    ASSERT_EQ(pgme_jbi_dr_scan_capture(s, 32, zero, 0, id, 0), 0);
    // The instruction scan was only queued. The capture has to send it before its own scan, or the
    // IDCODE register would not be selected yet, and this gives exactly two sequences.
    EXPECT_EQ(calls("pji_any_sequence").size(), 2u);
    EXPECT_EQ(jbi_get_dword(id), d.idcode);

    // Stop state Pause-DR ends the scan there; Shift-DR keeps the TAP shifting.
    s->dr_stop_state = PGME_JBI_DRPAUSE;
    ASSERT_EQ(pgme_jbi_dr_scan(s, 8, zero, 0), 0);
    ASSERT_EQ(pgme_jbi_flush(s, nullptr), 0);
    EXPECT_EQ(tap(), PJI_TAP_STATE::PAUSE_DR);
    // The second scan starts from Pause-DR, where the first one stopped, and must leave the TAP in
    // Shift-DR in the player's record as well as in the device.
    s->dr_stop_state = PGME_JBI_DRSHIFT;
    ASSERT_EQ(pgme_jbi_dr_scan(s, 8, zero, 0), 0);
    ASSERT_EQ(pgme_jbi_flush(s, nullptr), 0);
    EXPECT_EQ(s->current_state, PGME_JBI_DRSHIFT);
    EXPECT_EQ(tap(), PJI_TAP_STATE::SHIFT_DR);
}

// A long scan without a capture goes to the server from its own bits, not
// through the pending sequence, and leaves the chain as a pending one does:
// a 32-bit capture resumed from Pause-DR reads its last bits back from the
// IDCODE register.
TEST_F(Jbi, LongScansBypassThePendingSequence)
{
    struct CASE {
        // count is the length of the scan, pre the number of preamble bits in front of it, and
        // first the bit in the data buffer where the scan starts.
        std::uint32_t count, pre, first;
    };
    // The long counts are not multiples of 8, and the variants add pad bits or an offset that is
    // not on a byte boundary. The 200-bit case puts a short scan through the same comparison.
    for (const CASE c :
         {CASE{(1u << 20) + 37, 0, 0}, CASE{(1u << 20) + 5, 3, 0}, CASE{(1u << 20) + 9, 0, 5}, CASE{200, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.count) + " bits, " + std::to_string(c.pre) + " pad, from " +
                     std::to_string(c.first));
        // The chain is opened for the first case only; later cases reuse the player, so each one
        // also shows that the case before left it usable.
        PGME_JBI_STATE* s = m_player ? m_player->state() : open();
        pgme_jbi_reset_jtag(s);
        PJI_SIM_DEVICE_STATE d;
        ASSERT_EQ(pji_sim_get_device_state(m_programmer.get_chain_id(), 0, &d), PJI_NO_ERROR);
        const std::uint8_t ir[4] = {std::uint8_t(d.idcode_instruction), std::uint8_t(d.idcode_instruction >> 8)};
        // Selects the 32-bit IDCODE register. Whatever is shifted through it, the last 32 bits
        // remain inside and can be read back.
        ASSERT_EQ(pgme_jbi_ir_scan(s, d.ir_length, ir, 0), 0);
        // Seeding with the count gives each case the same data on every run, so a failure can be
        // repeated.
        std::mt19937 rng(c.count);
        // Rounds up to whole bytes with the offset included: 5 + 1048585 bits need 131074 bytes.
        Bytes data((c.first + c.count + 7) / 8);
        for (auto& b : data) b = std::uint8_t(rng());
        // The pad bits are shifted ahead of the data, so in a long scan they have left the
        // register by the end and do not disturb the comparison.
        ASSERT_EQ(pgme_jbi_set_dr_preamble(s, int(c.pre), 0, nullptr), 0);
        // Resuming from Pause-DR skips Capture-DR. Ending in Run-Test/Idle would make the next
        // scan reload the IDCODE and lose the data bits held in the register.
        s->dr_stop_state = PGME_JBI_DRPAUSE;
        ASSERT_EQ(pgme_jbi_dr_scan(s, c.count, data.data(), c.first), 0);
        // Queued one bit at a time, 1048613 bits would need about 131000 bytes. The limit of count
        // / 64, here 16384, fails if the scan went through the pending buffer.
        if (c.count > 1000) EXPECT_LT(s->tdi_buffer.size(), c.count / 64u);
        // Without this the capture would shift the pad bits first and its 32 bits would no longer
        // line up with the register.
        ASSERT_EQ(pgme_jbi_set_dr_preamble(s, 0, 0, nullptr), 0);
        s->dr_stop_state = PGME_JBI_IDLE;
        const std::uint8_t zero[4] = {};
        std::uint8_t last[4] = {};
        ASSERT_EQ(pgme_jbi_dr_scan_capture(s, 32, zero, 0, last, 0), 0);
        std::uint32_t expected = 0, got = 0;
        for (std::uint32_t i = 0; i < 32; ++i) {
            // The earliest of the 32 bits leaves the register first, so captured bit i is scan bit
            // count - 32 + i. With 200 bits and no offset these are bits 168 to 199.
            expected |= std::uint32_t(pgme_jbi_bit(data.data(), c.first + c.count - 32 + i)) << i;
            got |= std::uint32_t(pgme_jbi_bit(last, i)) << i;
        }
        EXPECT_EQ(got, expected);
        ASSERT_EQ(pgme_jbi_flush(s, nullptr), 0);
        EXPECT_EQ(tap(), PJI_TAP_STATE::RUN_TEST_IDLE);
    }
}

// Data scans that stop in Pause-DR shift one register chain on: after a TAP
// reset two 32-bit captures read the IDCODE nearest TDO, then the next one.
TEST_F(Jbi, ScansResumedFromPauseDoNotCaptureAgain)
{
    PGME_JBI_STATE* s = open(TWO);
    pgme_jbi_reset_jtag(s);
    std::uint32_t idcode[2] = {};
    for (int i = 0; i < 2; ++i) {
        PJI_SIM_DEVICE_STATE d;
        ASSERT_EQ(pji_sim_get_device_state(m_programmer.get_chain_id(), i, &d), PJI_NO_ERROR);
        idcode[i] = d.idcode;
    }
    // With equal IDCODEs the checks below could not tell the right order from the wrong one.
    ASSERT_NE(idcode[0], idcode[1]);
    s->dr_stop_state = PGME_JBI_DRPAUSE;
    const std::uint8_t zero[4] = {};
    std::uint8_t id[2][4] = {};
    ASSERT_EQ(pgme_jbi_dr_scan_capture(s, 32, zero, 0, id[0], 0), 0);
    ASSERT_EQ(pgme_jbi_dr_scan_capture(s, 32, zero, 0, id[1], 0), 0);
    // The first 32 clocks empty the device nearest TDO, which is position 1, while the IDCODE of
    // position 0 moves into its register. The second capture then reads that one, provided no new
    // Capture-DR took place in between.
    EXPECT_EQ(jbi_get_dword(id[0]), idcode[1]);
    EXPECT_EQ(jbi_get_dword(id[1]), idcode[0]);
}

TEST_F(Jbi, PrintHookExportsAndServerFailures)
{
    const std::string cable =
        "cable USB-Fennick USB-0 features=0x2000 state=" + m_dir.path() + "\ndevice OLV74 idcode=none flash krdq64\n";
    PGME_JBI_STATE* s = open(cable.c_str());
    pgme_jbi_print(s, "Silicon ID is PEMBRY01(1f)");
    // The identity is the name before the bracket and the hexadecimal number in it, rewritten with
    // a space, in upper case and without leading zeros: 1f gives 1F and 0c gives C.
    EXPECT_STREQ(s->silicon_id, "PEMBRY01 (1F)");
    pgme_jbi_print(s, "Copyright A98(0c)");
    EXPECT_STREQ(s->silicon_id, "A98 (C)");
    pgme_jbi_print(s, "no identity here");
    // A text without an identity must not wipe the last one found.
    EXPECT_STREQ(s->silicon_id, "A98 (C)");
    // Quiet printing still posts the message but drops the "Programming status: " prefix, as the
    // last text below shows.
    s->quiet_print = true;
    pgme_jbi_print(s, "quiet");
    EXPECT_EQ(printed(),
              "Programming status: Silicon ID is PEMBRY01(1f)|Programming status: Copyright A98(0c)|"
              "Programming status: no identity here|quiet|");

    pji_sim_enable_call_log(true);
    EXPECT_EQ(pgme_jbi_export_integer(s, "set_ncs", 0), 0);
    // An integer export with another key is accepted and does nothing, so the log holds one pin
    // call for the two exports.
    EXPECT_EQ(pgme_jbi_export_integer(s, "OTHER", 5), 0);
    const auto pins = calls("pji_direct_pin_control");
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(arg(pins[0], 1), "8");
    // The exported value is passed on as the last argument checked here.
    EXPECT_EQ(arg(pins[0], 2), "0");
    pji_sim_inject_fault("pji_direct_pin_control", 1, PJI_HARDWARE_UNAVAILABLE);
    // The key matches in either case: lower case above, upper case here. The injected server
    // failure comes back as status 25.
    EXPECT_EQ(pgme_jbi_export_integer(s, "SET_NCS", 1), 25);
    // A failed sequence posts the server's message and gives 25.
    m_messages.clear();
    // Queues some bits, so that the flush has a sequence to send and the injected fault is met.
    ASSERT_EQ(pgme_jbi_goto_state(s, PGME_JBI_DRPAUSE, 0), 0);
    pji_sim_inject_fault("pji_any_sequence", 1, PJI_HARDWARE_UNAVAILABLE);
    EXPECT_EQ(pgme_jbi_flush(s, nullptr), 25);
    EXPECT_EQ(m_messages.messages().size(), 1u);
    // The queue is emptied on failure too; otherwise the next flush would send the failed bits
    // again.
    EXPECT_EQ(s->pending_bits, 0);
}

// ---- The interpreter ------------------------------------------------------------

TEST_F(Jbi, InstructionTable)
{
    // Builds the stack limit rows: 127 values are accepted, and one more push ends the run with
    // status 20, the status an empty stack gives too.
    const std::string push127 = repeat("push 0;", 127);
    struct CASE {
        const char* name;
        Bytes image;
        // In a row with an error status the exit code is the marker from run(), and an empty
        // printed text means that no print may appear at all.
        int status;
        int exit_code;
        const char* printed;
    };
    // Some rows in numbers: 0x3F and 0x3A differ only in bits that the mask 0xF0 drops, so cmps
    // gives 1. A shift by 34 uses 34 mod 32 = 2, and -16 becomes -4. From 1 2 3, swapn 2 gives 3 2
    // 1 and dupn 1 adds a copy of the 2, so the prints from the top read 2123. In the call row the
    // 9 lands above the return address, and swap brings the address back up for ret.
    const CASE cases[] = {
        {"v2 exit 6 renumbered", v2("push 6; exit"), 0, 2, ""},
        {"v1 exit 6 kept", v1("push 6; exit"), 0, 6, ""},
        {"v2 exit 3 unchanged", v2("push 3; exit"), 0, 3, ""},
        {"count 0", v1("push 0; push 1; push 1; push 1; cmps"), 11, -12345, ""},
        {"count 33", v1("push 33; push 1; push 1; push 1; cmps"), 11, -12345, ""},
        {"count 32 compares", v1("push 32; push 0xF0; push 0x3F; push 0x3A; cmps; exit"), 0, 1, ""},
        {"stack of 127", v1(push127 + "exit"), 0, 0, ""},
        {"stack of 128", v1(push127 + "push 0; exit"), 20, -12345, ""},
        {"empty stack", v1("add"), 20, -12345, ""},
        // Characters outside the printable range reach the message escaped.
        {"characters", v1("push 0x141; chr; push 0x80; chr; push 0; chr; print; push 0; exit"), 0, 0, "A\\x7F\\x7F"},
        {"call and return", v1("call @sub; exit; sub: push 9; swap; ret"), 0, 9, ""},
        {"return to 0", v1("push 0; ret"), 11, -12345, ""},
        {"division by zero", v1("push 1; push 0; div"), 8, -12345, ""},
        {"remainder by zero", v1("push 1; push 0; mod"), 8, -12345, ""},
        {"most negative / -1", v1("push 0x80000000; push -1; div"), 8, -12345, ""},
        {"division truncates", v1("push -7; push 2; div; exit"), 0, -3, ""},
        {"addition wraps", v1("push 0x7FFFFFFF; push 1; add; exit"), 0, INT32_MIN, ""},
        {"shift right is arithmetic", v1("push -16; push 34; shr; exit"), 0, -4, ""},
        {"absolute value", v1("push -5; abs; exit"), 0, 5, ""},
        {"past the end", v1("push 1"), 11, -12345, ""},
        {"jump past the end", v1("jmp 1000"), 11, -12345, ""},
        {"illegal instruction", v1("op 25"), 21, -12345, ""},
        {"illegal with operand", v1("op 70 0"), 21, -12345, ""},
        {"missing variable", v1("pushv 3"), 11, -12345, ""},
        {"bad state", v1("state 16"), 11, -12345, ""},
        {"value count 33", v1("push 1; push 33; predr"), 11, -12345, ""},
        {"value scan of 0 bits", v1("push 0; push 1; ds"), 11, -12345, ""},
        {"message text", v1("pstr 'x = '; push -42; pint; print; push 0; exit"), 0, 0, "x = -42"},
        {"shuffle",
         v1("push 1; push 2; push 3; push 4; push 5; push 6; push 7; push 8; push 9; shuffle;" + repeat("pint;", 12) +
            "print; push 0; exit"),
         0, 0, "543217654981"},
        {"swapn and dupn", v1("push 1; push 2; push 3; swapn 2; dupn 1; pint; pint; pint; pint; print; push 0; exit"),
         0, 0, "2123"},
        {"dupn past the stack", v1("push 1; dupn 1"), 20, -12345, ""},
    };
    for (const CASE& c : cases) {
        // All rows share one player and one message list, so texts of the previous row would
        // otherwise count for this one.
        m_messages.clear();
        const RESULT r = run(c.image);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        const std::string expected = c.printed[0] != '\0' ? "Programming status: " + std::string(c.printed) + "|" : "";
        EXPECT_EQ(printed(), expected) << c.name;
    }
}

TEST_F(Jbi, HeadersSymbolsAndArrays)
{
    // Arrays of every kind, each read back into the exit code.
    auto arrays = [](int version, const std::string& code) {
        // One set of six symbols serves every row in either version; only the code differs. B
        // holds 12 bits with the value 0xC5A, C decompresses to 0x44332211, and Z is a writable
        // array of 40 zero bits.
        ASSEMBLER a(version);
        a.bools("B", 12, {0x5A, 0x0C});
        a.compressed("C", {0x11, 0x22, 0x33, 0x44});
        a.bools_zero("Z", 40);
        a.ints("I", {7, -8, 9});
        a.ints_zero("M", 4);
        a.scalar("S", 77);
        // Version 1 takes the code as it is, while version 2 reaches it through an action and its
        // procedure.
        if (version == 1) {
            a.code(code);
        } else {
            a.procedure("P", code);
            a.action("A", {{"P", 0}});
        }
        return a.image();
    };
    // The versions disagree on bit ranges: version 1 pushes a start and a count, version 2 a first
    // and a last bit. So 4, 8 in version 1 and 4, 11 in version 2 both read bits 4 to 11 of B,
    // which is 0xC5.
    struct CASE {
        const char* name;
        int version;
        const char* code;
        int status, exit_code;
    };
    // In the overlapping copy, bits 0 to 15 holding 0xABCD move to bits 4 to 19, and bits 0 to 3
    // keep the D, giving 0xABCDD. A copy made bit by bit in place could read bits it had just
    // written. The reversed variant turns 0xABCD into 0xB3D5 and ends as 0xB3D5D. In the resize
    // row the stored bit must be gone, so the sum is 0 + 77.
    const CASE cases[] = {
        {"image bits v1", 1, "push 4; push 8; bload B; exit", 0, 0xC5},
        {"image bits v2", 2, "push 4; push 11; bload B; exit", 0, 0xC5},
        {"compressed bits", 2, "push 8; push 23; bload C; exit", 0, 0x3322},
        {"image integers", 2, "push 1; iload I; exit", 0, -8},
        {"memory integers", 2, "push -3; push 2; istore M; push 2; iload M; exit", 0, -3},
        {"scalar", 1, "pushv S; exit", 0, 77},
        {"store and load bits v2", 2, "push 0x2D; push 30; push 35; bstore Z; push 30; push 35; bload Z; exit", 0,
         0x2D},
        {"index past the array", 2, "push 3; iload I", 11, -12345},
        {"bits past the array", 2, "push 8; push 12; bload B", 11, -12345},
        {"backward range", 2, "push 5; push 2; bload Z", 11, -12345},
        {"store into data", 2, "push 1; push 0; push 0; bstore B", 11, -12345},
        {"store into image integers", 2, "push 1; push 0; istore I", 11, -12345},
        {"copy backward", 2, "push 3; push 0; push 0; push 5; copy B Z", 11, -12345},
        {"copy and reverse copy", 2,
         "push 39; push 32; push 11; push 4; copy B Z; push 0; push 32; push 8; rcopy Z Z; push 0; push 7; bload Z;"
         "exit",
         0, 0xA3},
        // Ranges of one array that overlap read the bits as they were before the copy.
        {"overlapping copy", 2,
         "push 0xABCD; push 0; push 15; bstore Z; push 19; push 4; push 15; push 0; copy Z Z; push 0; push 19; bload Z;"
         "exit",
         0, 0xABCDD},
        {"overlapping reverse copy", 2,
         "push 0xABCD; push 0; push 15; bstore Z; push 4; push 0; push 16; rcopy Z Z; push 0; push 19; bload Z; exit",
         0, 0xB3D5D},
        {"copy at odd bit offsets", 2, "push 32; push 13; push 22; push 3; copy C Z; push 13; push 32; bload Z; exit",
         0, 0x44332211 >> 3 & 0xFFFFF},
        {"resize drops contents", 2,
         "push 1; push 0; push 0; bstore Z; push 100; resize Z; push 0; push 0; bload Z; pushv S; add; exit", 0, 77},
        {"compare masked v2", 2, "push 3; push 0; push 11; push 0; push 11; push 0; cmpa B B C; exit", 0, 1},
        {"compare of 0 bits", 1, "push 0; push 0; push 0; push 0; cmpa B B B", 11, -12345},
    };
    for (const CASE& c : cases) {
        const RESULT r = run(arrays(c.version, c.code));
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    }

    // Broken headers and tables.
    Bytes good = v2("push 0; exit");
    Bytes magic = good;
    // Each broken image differs from a good one in a single byte, so the status can be traced to
    // that byte. A header that is not recognised gives 2, while a field that points out of bounds
    // gives 11.
    magic[3] = 2;
    Bytes code_end = good;
    code_end[36] = 0x7F;
    Bytes symbols = arrays(2, "push 0; exit");
    symbols[67] = 0xFF;  // symbol count far past the table
    Bytes stream = arrays(2, "push 0; exit");
    ASSEMBLER broken(2);
    broken.raw_symbol("C", 0x0E, 0, 0, {0x40, 0, 0, 0, 0x01});  // 64 bytes claimed, one literal bit
    broken.procedure("P", "push 0; exit");
    broken.action("A", {{"P", 0}});
    // The first 52 bytes of a good image are too few to be taken as an image, and status 2 comes
    // back before any action is looked up.
    EXPECT_EQ(run(Bytes(good.begin(), good.begin() + 52)).status, 2);
    EXPECT_EQ(run({}).status, 2);
    EXPECT_EQ(run(magic).status, 2);
    EXPECT_EQ(run(code_end).status, 11);
    EXPECT_EQ(run(symbols).status, 11);
    EXPECT_EQ(run(broken.image()).status, 2);
    EXPECT_EQ(run(good, "MISSING").status, 24);
    // A version 2 image needs an action, so a null name fails in the same way as an unknown one.
    EXPECT_EQ(run(good, nullptr).status, 24);
    // The unedited image runs last, which shows that the refusals came from the edits and that the
    // failed runs left the player usable.
    EXPECT_EQ(run(good).status, 0);
}

TEST_F(Jbi, ProceduresOptionalRecommendedAndInitialValues)
{
    // The exit code tells which procedures ran. FIRST returns and lets the list continue;
    // DO_VERIFY ends the run with 1; only if it is skipped does LAST end it with 0.
    auto image = [](int verify_attribute) {
        ASSEMBLER a(2);
        a.procedure("FIRST", "ret");
        a.procedure("DO_VERIFY", "push 1; exit");
        a.procedure("LAST", "push 0; exit");
        a.procedure("OPT", "push 5; exit");
        a.action("A", {{"FIRST", 0}, {"DO_VERIFY", verify_attribute}, {"LAST", 0}});
        a.action("B", {{"OPT", 1}, {"OPT", 1}});
        return a.image();
    };
    // An entry addresses a procedure by its name. The second list writes it in lower case, since
    // matching ignores case.
    const char* const off[] = {"DO_VERIFY=0", nullptr};
    const char* const on[] = {"do_verify=1", nullptr};
    struct CASE {
        int attribute;
        const char* const* list;
        int exit_code;
    };
    // Attribute 0 runs the procedure whatever the list says, 1 runs it only when the list asks
    // with =1, and 2 runs it unless the list refuses with =0.
    const CASE cases[] = {{2, nullptr, 1}, {2, off, 0}, {2, on, 1}, {1, nullptr, 0},
                          {1, off, 0},     {1, on, 1},  {0, off, 1}};
    for (const CASE& c : cases) {
        const RESULT r = run(image(c.attribute), "A", c.list);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.attribute << (c.list ? c.list[0] : "");
    }
    // Action B, found by its lower-case name, holds two optional procedures that nobody asked for.
    // No exit instruction is reached, yet the exit code must be written as 0 and not stay at the
    // marker.
    const RESULT all_optional = run(image(0), "b");
    EXPECT_EQ(all_optional.status, 0);
    EXPECT_EQ(all_optional.exit_code, 0);

    // Version 1: list entries set the initial values of symbols of that name.
    ASSEMBLER a(1);
    a.scalar("DO_PROGRAM", 0);
    a.scalar("OTHER", 3);
    a.code("pushv DO_PROGRAM; pushv OTHER; add; exit");
    // Only the leading digits of a value count, so 12x sets 12. An entry without a value leaves
    // its symbol at 3, and the sum is 15.
    const char* const list[] = {"do_program=12x", "OTHER", nullptr};
    EXPECT_EQ(run(a.image(), "ignored", list).exit_code, 15);
}

TEST_F(Jbi, KeyProgrammingSetsTheClockFromTheNotesAndSwitchesItBack)
{
    // The notes give hertz and the server takes kilohertz, cut and not rounded: 12345678 becomes
    // 12345. The procedure scans one data bit, so the run has something to send between the clock
    // settings.
    auto image = [](const char* need, bool all_notes) {
        ASSEMBLER a(2);
        a.note("MAX_FREQUENCY", "20000000");
        a.note("MIN_FREQUENCY", "1000000");
        if (all_notes) a.note("NOM_FREQUENCY", "12345678");
        if (need != nullptr) a.note("NEED_FREQUENCY_CONTROL", need);
        a.procedure("P", "push 1; push 1; ds; push 0; exit");
        a.action("KEY_PROGRAM", {{"P", 0}});
        return a.image();
    };
    PGME_JBI_STATE* s = open();
    struct CASE {
        const char* need;
        bool all_notes;
        std::vector<std::string> settings;
    };
    // All three frequency notes are needed before the clock is touched. A missing
    // NEED_FREQUENCY_CONTROL counts as a yes, and only the "0" row turns the control off.
    const CASE cases[] = {
        {nullptr, true, {"Set_TCK_Frequency_KHz 12345", "Set_TCK_Frequency_Control 1", "Set_TCK_Frequency_Control 0"}},
        {"1", true, {"Set_TCK_Frequency_KHz 12345", "Set_TCK_Frequency_Control 1", "Set_TCK_Frequency_Control 0"}},
        {"0", true, {}},
        {nullptr, false, {}},
    };
    for (const CASE& c : cases) {
        // The run itself sets this flag when it takes over the clock, so it is cleared before each
        // row or the check further down would see the previous row's value.
        s->quiet_print = false;
        pji_sim_clear_call_log();
        pji_sim_enable_call_log(true);
        const RESULT r = run(image(c.need, c.all_notes), "key_program", nullptr, s);
        pji_sim_enable_call_log(false);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.exit_code, 0);
        std::vector<std::string> settings;
        for (const std::string& line : calls("pji_set_parameter"))
            settings.push_back(arg(line, 1) + " " + arg(line, 2));
        // Drops the quotation marks that the call log puts round text arguments, so the expected
        // settings can be written plainly.
        for (std::string& text : settings) text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
        EXPECT_EQ(settings, c.settings) << (c.need ? c.need : "-");
        EXPECT_EQ(s->quiet_print, !c.settings.empty());
        // The device is locked again for the scans and after the run.
        EXPECT_EQ(calls("pji_lock").size(), c.settings.empty() ? 0u : 2u);
    }
    // A cable that refuses the clock ends the run with 25 and says why.
    m_messages.clear();
    // The fault hits the first parameter call, that is, before any data has been scanned.
    pji_sim_inject_fault("pji_set_parameter", 1, PJI_NOT_SUPPORTED);
    EXPECT_EQ(run(image(nullptr, true), "KEY_PROGRAM", nullptr, s).status, 25);
    EXPECT_NE(printed().find("Current hardware doesn't support security key programming"), std::string::npos);
}

TEST_F(Jbi, CompiledProgramReadsTheIdcodeFromTheChain)
{
    PGME_JBI_STATE* s = open(TWO);
    PJI_SIM_DEVICE_STATE first, second;
    ASSERT_EQ(pji_sim_get_device_state(m_programmer.get_chain_id(), 0, &first), PJI_NO_ERROR);
    ASSERT_EQ(pji_sim_get_device_state(m_programmer.get_chain_id(), 1, &second), PJI_NO_ERROR);
    // POSTIR without data pads with ones, and by the JTAG standard an instruction of all ones is
    // BYPASS. That leaves the first device with a one-bit data register, which POSTDR 1 accounts
    // for.
    char text[2048];
    // The first device in BYPASS behind the second: a 1-bit DR postamble
    // (TDO side is the last position) and its IR as preamble/postamble.
    std::snprintf(text, sizeof text,
                  "NOTE \"DEVICE\" \"TEST\";\n"
                  "ACTION READ = CHECK, OPTIONAL SHOW;\n"
                  "DATA D;\nBOOLEAN id[32];\nINTEGER i;\nINTEGER n = 0;\nENDDATA;\n"
                  "PROCEDURE CHECK USES D;\n"
                  "POSTIR %u;\nPOSTDR 1;\n"
                  "IRSCAN %u, $%X;\n"
                  "DRSCAN 32, $00000000, CAPTURE id[31..0];\n"
                  "FOR i = 0 TO 31;\nIF id[i] THEN n = n + 1;\nNEXT i;\n"
                  "PRINT \"ones \", n;\n"
                  "IF id[31..0] != $%08X THEN EXIT 6;\n"
                  "EXIT 0;\nENDPROC;\n"
                  "PROCEDURE SHOW;\nPRINT \"never\";\nENDPROC;\n",
                  first.ir_length, second.ir_length, second.idcode_instruction, second.idcode);
    // The same source must behave alike with its data stored plainly and compressed.
    for (bool compress : {false, true}) {
        m_messages.clear();
        const Bytes image = compile(text, compress);
        const RESULT r = run(image, "READ", nullptr, s);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.exit_code, 0) << m_messages.dump();
        int ones = 0;
        // v &= v - 1 clears the lowest set bit, so the loop runs once per one bit and gives a
        // count to hold against the program's own.
        for (std::uint32_t v = second.idcode; v != 0; v &= v - 1) ++ones;
        // Exactly one text is expected: SHOW is optional and not requested, so its print must not
        // appear.
        EXPECT_EQ(printed(), "Programming status: ones " + std::to_string(ones) + "|");
    }
    // The wrong IDCODE exits with 6, which the player receives as 2.
    std::string wrong = text;
    char expected[16];
    std::snprintf(expected, sizeof expected, "$%08X", second.idcode);
    // The nine characters are the dollar sign and eight hexadecimal digits, so the program keeps
    // its length and differs only in the value it compares with.
    wrong.replace(wrong.find(expected), 9, "$12345678");
    EXPECT_EQ(run(compile(wrong), "READ", nullptr, s).exit_code, 2);
}

// The export hook is a bare function as well, so its records go to a global that is cleared before
// each run.
std::vector<std::string> g_exported;
// Records the key, the length and the bit range. The data pointer and the element are ignored, so
// the exported bits themselves are not checked here.
void record_export(const char* key, const std::uint8_t*, std::uint32_t n_bits, std::int32_t first, std::int32_t last,
                   PGM_CHAIN_ELEMENT*)
{
    g_exported.push_back(std::string(key) + " " + std::to_string(n_bits) + " " + std::to_string(first) + " " +
                         std::to_string(last));
}

// Export keys are texts like the printed ones: an export whose key follows
// other texts (a key programming file prints before it drives the chip
// select) runs as the first one does.
TEST_F(Jbi, ExportsWhoseKeysFollowOtherTexts)
{
    PGME_JBI_STATE* s = open();
    s->export_hook = record_export;
    // The number of texts in front of the export keys is none, one and two, which moves the keys
    // further along in the compiled image.
    const char* const prefixes[] = {"", "PRINT \"before\";\n", "PRINT \"one\";\nPRINT \"two\", 2;\n"};
    for (const char* prefix : prefixes) {
        SCOPED_TRACE(prefix);
        g_exported.clear();
        const std::string text = std::string(
                                     "NOTE \"DEVICE\" \"TEST\";\nACTION A = P;\n"
                                     "DATA D;\nBOOLEAN bits[8] = $A5;\nENDDATA;\n"
                                     "PROCEDURE P USES D;\n") +
                                 prefix + "EXPORT \"COUNT\", 7;\nEXPORT \"BITS\", bits[7..0];\nEXIT 0;\nENDPROC;\n";
        const RESULT r = run(compile(text), "A", nullptr, s);
        EXPECT_EQ(r.status, 0) << m_messages.dump();
        EXPECT_EQ(r.exit_code, 0);
        // The integer export COUNT does not pass through this hook, so only the array export is
        // recorded: 8 bits, first 0, last 7.
        EXPECT_EQ(g_exported, std::vector<std::string>{"BITS 8 0 7"});
    }
}

TEST_F(Jbi, WrittenArraysAreCopiesAndTheImageStaysUnchanged)
{
    ASSEMBLER a(2);
    a.bools("B", 8, {0xA5});
    a.bools_zero("Z", 8);
    // The program scans B and then overwrites it with the zeros of Z. If that write reached the
    // image, the second run would scan zeros in place of 0xA5.
    a.procedure("P", "push 8; push 7; push 0; dsa B; push 7; push 0; push 7; push 0; copy Z B; push 0; exit");
    a.action("VERIFY", {{"P", 0}});
    const Bytes image = a.image();
    const Bytes before = image;
    open();
    std::vector<std::string> runs[2];
    // Both runs use the same image and player, with a fresh log each, so their sequences can be
    // compared whole.
    for (auto& sequences : runs) {
        pji_sim_clear_call_log();
        pji_sim_enable_call_log(true);
        EXPECT_EQ(run(image, "VERIFY").status, 0);
        sequences = calls("pji_any_sequence");
        pji_sim_enable_call_log(false);
    }
    EXPECT_EQ(runs[0], runs[1]);
    ASSERT_EQ(runs[0].size(), 1u);  // navigation and scan in one sequence at the end
    EXPECT_EQ(image, before);
}

TEST_F(Jbi, SeededMutationsAlwaysEndWithAStatus)
{
    // Five seeds: samples of both versions, a compiled sample plain and compressed, and a small
    // loop of scans over a compressed array. With 300 mutations each this makes 1500 runs on one
    // player state.
    std::vector<Bytes> seeds = {PGM_JBC::sample_program(1), PGM_JBC::sample_program(2)};
    seeds.push_back(compile(PGM_JBC::sample_stapl(), false));
    seeds.push_back(compile(PGM_JBC::sample_stapl(), true));
    seeds.push_back(
        compile("ACTION A = P;\nDATA D;\nBOOLEAN b[16] = $1234;\nINTEGER i;\nENDDATA;\n"
                "PROCEDURE P USES D;\nFOR i = 0 TO 3;\nDRSCAN 4, b[i*4+3..i*4];\nNEXT i;\nEXIT 0;\n"
                "ENDPROC;\n",
                true));
    // No cable: every sequence fails at once, so no mutated wait takes
    // long; the stop flag ends every run within 100 instructions.
    PGME_JBI_PLAYER player(&m_programmer);
    PGME_JBI_STATE* s = player.state();
    m_programmer.set_user_stop(true);
    // The fixed seed makes the mutations the same on every run, so a failing image can be produced
    // again.
    std::mt19937 random(42);
    for (const Bytes& seed : seeds) {
        for (int i = 0; i < 300; ++i) {
            Bytes image = seed;
            const int edits = 1 + int(random() % 4);
            for (int e = 0; e < edits; ++e) {
                const std::size_t at = random() % image.size();
                // One to four edits each overwrite a byte, flip one bit or cut the image off. A
                // cut keeps at least one byte, so the modulo above never divides by zero.
                switch (random() % 3) {
                    case 0:
                        image[at] = std::uint8_t(random());
                        break;
                    case 1:
                        image[at] ^= std::uint8_t(1u << (random() % 8));
                        break;
                    default:
                        image.resize(at + 1);
                        break;
                }
            }
            const char* const list[] = {"DO_X=1", nullptr};
            // The alternating names let mutated images be entered through either action, and the
            // list puts initial values into play as well.
            const RESULT r = run(image, i % 2 == 0 ? "A" : "PROGRAM", list, s);
            EXPECT_GE(r.status, 0);
            EXPECT_LE(r.status, 25);
            // However a run ends, no queued bits may remain, or they would go out at the start of
            // the next run.
            EXPECT_EQ(s->pending_bits, 0);
        }
    }
}

// ---- The player -----------------------------------------------------------------

namespace {

// An element whose image holds the byte code, with the device-type bits.
std::unique_ptr<PGM_CHAIN_ELEMENT> element_with(const Bytes& code, std::uint32_t device_type, std::uint32_t ops)
{
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    // The bit field is sized in bits, hence the factor of 8.
    auto* image = new PGMIO_BITFIELD("JAM", code.size() * 8);
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes. The initialisation list test passes such empty code.
    if (!code.empty()) std::memcpy(image->get_jam_buffer(), code.data(), code.size());
    image->set_jam_device_type(device_type);
    e->set_bitfield(image);
    e->set_operation_mask(ops);
    return e;
}

// Gives the names switched on with =1, in list order and each followed by a space. Every entry
// must contain an equals sign; the list ends at a null pointer or at the array's size.
std::string list_text(const PGME_JBI_INIT_LIST& list)
{
    std::string out;
    for (int i = 0; i < PGME_JBI_INIT_LIST_SIZE && list[i] != nullptr; ++i)
        if (std::strchr(list[i], '=')[1] == '1') out += std::string(list[i], std::strchr(list[i], '=')) + " ";
    return out;
}

}  // namespace

TEST_F(Jbi, InitialisationListsAndHighSpeed)
{
    // The two clocks lie on either side of the limit: exactly 10 MHz is not yet high speed, one
    // hertz more is.
    for (std::uint32_t clock : {10000000u, 10000001u}) {
        PJI_CHAIN* chain = load("cable USB-Fennick USB-0 clock=" + std::to_string(clock) + "\ndevice ORB140\n");
        PGME_JBI_PLAYER player(&m_programmer);
        ASSERT_TRUE(player.open_chain(chain));
        auto e = element_with({}, 0, 0);
        PGME_JBI_INIT_LIST list;
        player.make_jam_init_list(list, 5, 0, e.get());
        // The high speed flag is the last of 16 entries, and the null pointer behind it ends the
        // list for its readers.
        EXPECT_STREQ(list[15], clock > 10000000 ? "DO_PFL_AT_HIGH_SPEED=1" : "DO_PFL_AT_HIGH_SPEED=0");
        EXPECT_EQ(list[16], nullptr);
        player.end();
    }

    // This player never opens a chain: in the rows below the list follows from the type, the bits,
    // the element and the settings.
    PGME_JBI_PLAYER player(&m_programmer);
    auto e = element_with({}, 0x80, 0);
    auto plain = element_with({}, 0, 0);
    auto background = element_with({}, 0, 0);
    background->set_back_ground_prog(true);
    background->set_initiate_config(true);
    background->set_use_config_io_instruction(true);
    struct CASE {
        int type;
        std::uint32_t bits;
        PGM_CHAIN_ELEMENT* element;
        const char* on;
    };
    // The meaning of the bits depends on the type. For type 1, 0x17 is 0x01 + 0x02 + 0x04 + 0x10,
    // that is, program, verify, blank check and secure, and erasing comes along with programming.
    // For type 4 the same 0x01 means configure, and for type 9 erasing has a bit of its own, 0x80.
    const CASE cases[] = {
        {1, 0x01, plain.get(), "DO_ERASE DO_PROGRAM DO_READ_USERCODE DO_READ_UES "},
        {1, 0x17, plain.get(),
         "DO_ERASE DO_BLANKCHECK DO_PROGRAM DO_VERIFY DO_SECURE DO_SECURE_ALL DO_BLANK_CHECK DO_READ_USERCODE "
         "DO_READ_UES "},
        {1, 0x01, background.get(),
         "DO_ERASE DO_PROGRAM DO_READ_USERCODE DO_READ_UES DO_INIT_CONFIGURATION DO_REAL_TIME_ISP "},
        {2, 0x02, plain.get(), "DO_VERIFY DO_READ_USERCODE DO_READ_UES "},
        {3, 0x04, plain.get(), "DO_BLANKCHECK DO_BLANK_CHECK "},
        {4, 0x01, plain.get(), "DO_CONFIGURE DO_READ_USERCODE "},
        {4, 0x01, background.get(), "DO_CONFIGURE DO_READ_USERCODE DO_REAL_TIME_ISP DO_HALT_ON_CHIP_CC "},
        {5, 0x20, plain.get(), ""},
        {6, 0x08, plain.get(), "DO_EXAMINE "},
        {7, 0x01, e.get(), "DO_KEY_SECURE "},
        {8, 0x01, plain.get(), ""},
        {9, 0x80, plain.get(), "DO_ERASE "},
        {9, 0x84, plain.get(), "DO_ERASE DO_BLANKCHECK DO_BLANK_CHECK "},
    };
    for (const CASE& c : cases) {
        PGME_JBI_INIT_LIST list;
        player.make_jam_init_list(list, c.type, c.bits, c.element);
        EXPECT_EQ(list_text(list), c.on) << c.type << " " << c.bits;
    }
    {
        // With the setting on, even the plain element gets the halt entry, which in the table
        // above only the background element had. The override ends with this block.
        PGM_TEST::SettingOverride halt("HALT_ON_CHIP_CC", "on");
        PGME_JBI_INIT_LIST list;
        player.make_jam_init_list(list, 4, 0x01, plain.get());
        EXPECT_EQ(list_text(list), "DO_CONFIGURE DO_READ_USERCODE DO_HALT_ON_CHIP_CC ");
    }
    PGME_JBI_INIT_LIST list;
    // Types 1 to 9 appear in the table; 10 must stop with an internal error and not yield a list
    // without sense.
    PGM_TEST::expect_internal_error(
        "make_jam_init_list", "pgm/pgme/pgme_jbi", [&] { player.make_jam_init_list(list, 10, 0, plain.get()); },
        "PGME");
    PGM_TEST::expect_internal_error(
        "element != NULL", "pgm/pgme/pgme_jbi", [&] { player.make_jam_init_list(list, 1, 0, nullptr); }, "PGME");
}

TEST_F(Jbi, DriversProgressAndCancel)
{
    // VERIFY and PROGRAM each run a loop of about 2000 instructions.
    ASSEMBLER a(2);
    a.scalar("N", 0);
    // N counts down from 400. The dup keeps a copy of the new value for jz, because store takes
    // one off the stack.
    a.procedure("P", "push 400; store N; l: pushv N; push 1; sub; dup; store N; jz @e; jmp @l; e: push 0; exit");
    a.action("VERIFY", {{"P", 0}});
    a.action("PROGRAM", {{"P", 0}});
    const Bytes code = a.image();
    PJI_CHAIN* chain = load(ONE);
    m_programmer.set_progress_func(record_progress);
    auto verify = element_with(code, 0x04, 0x02);
    auto program = element_with(code, 0x04, 0x01);
    // The largest percentage below 100 that a run reported.
    auto play = [&](PGM_CHAIN_ELEMENT* e) {
        // Each run gets a new player and fresh reports, so whatever one run passes on to the next
        // sits in the globals for the last action and its expected ticks.
        g_progress.clear();
        pgme_last_reported_percent = 0;
        PGME_JBI_PLAYER player(&m_programmer);
        EXPECT_TRUE(player.open_chain(chain));
        EXPECT_TRUE(player.prepare_chain_access());
        EXPECT_TRUE(player.run_operations(e));
        player.end();
        std::uint32_t best = 0;
        // The closing 100 is reported in every run and says nothing about the estimate, so it is
        // left out of the maximum.
        for (std::uint32_t p : g_progress)
            if (p < 100) best = std::max(best, p);
        EXPECT_EQ(g_progress.back(), 100u);
        return best;
    };
    // The first verify has no earlier run to measure by and stays below 50. The second knows the
    // length of the first and climbs to at least 90. Programming is another action and starts from
    // an estimate again, and so does the verify after it, because only the latest action is
    // remembered.
    const std::uint32_t estimating = play(verify.get());
    EXPECT_LT(estimating, 50u);
    EXPECT_GE(play(verify.get()), 90u);
    EXPECT_LT(play(program.get()), 50u);
    EXPECT_LT(play(verify.get()), 50u);
    EXPECT_EQ(pgme_jbi_last_action_code, 2);
    EXPECT_TRUE(m_messages.has_id(209011));

    // A program request without program or configure bits runs nothing.
    m_messages.clear();
    pji_sim_enable_call_log(true);
    auto nothing = element_with(code, 0x01, 0x01);
    PGME_JBI_PLAYER player(&m_programmer);
    ASSERT_TRUE(player.open_chain(chain));
    ASSERT_TRUE(player.prepare_chain_access());
    EXPECT_TRUE(player.run_operations(nothing.get()));
    EXPECT_TRUE(calls("pji_any_sequence").empty());
    EXPECT_TRUE(m_messages.messages().empty());

    // A stop from another thread cancels the run.
    ASSEMBLER forever(2);
    // This program jumps to itself, so only the stop flag can end it.
    forever.procedure("P", "l: jmp @l");
    forever.action("VERIFY", {{"P", 0}});
    auto endless = element_with(forever.image(), 0x04, 0x02);
    // The thread is joined before the run starts, so the flag is certain to be set and the test
    // does not depend on timing.
    std::thread([&] { m_programmer.set_user_stop(true); }).join();
    EXPECT_FALSE(player.run_operations(endless.get()));
    // The flag stays set until it is cleared, and would cancel any later run on this programmer.
    m_programmer.set_user_stop(false);
    ASSERT_FALSE(m_messages.messages().empty());
    EXPECT_EQ(m_messages.messages().back().text, "Operation canceled");
    // A cancelled run leaves no tick count behind; its partial count would mislead the estimate of
    // the next run.
    EXPECT_EQ(pgme_jbi_expected_ticks, 0u);
    player.end();
}

TEST_F(Jbi, ResultMessages)
{
    struct CASE {
        int status, exit_code;
        const char* text;
    };
    // A status other than 0 decides the text, and the exit code matters only when the status is 0.
    // Exit codes arrive here already renumbered: a version 2 program that exits with 6 comes as 2
    // and gets the JTAG ID text, while a 6 from version 1 gets the verify text. Statuses without a
    // text of their own, such as 3 and 25, fall back to the unknown error.
    const CASE cases[] = {
        {0, 0, ""},
        {0, 2,
         "JTAG ID code specified in JEDEC STAPL Format File does not match any valid JTAG ID codes for device. "
         "Verify that the target device's location on the circuit board matches the device's location in the "
         "device chain."},
        {0, 5, "Blank-Check failed on device"},
        {0, 6, "Can't verify device"},
        {0, 4, "Operation failed"},
        {0, 10, "Operation failed"},
        {0, 3, "Operation failed"},
        {0, 7, "Configuration failed"},
        {0, 9, "Configuration failed"},
        {1, 0, "Programming error: Out of memory"},
        {2, 0, "Programming error: File I/O error"},
        {4, 0, "Programming error: Unexpected end of file"},
        {5, 0, "Programming error: Undefined symbolic name"},
        {7, 0, "Programming error: Integer overflow"},
        {8, 0, "Programming error: Division by zero"},
        {9, 0, "Programming error: CRC mismatch"},
        {10, 0, "Programming error: Internal error"},
        {11, 0, "Programming error: Bounds error"},
        {18, 0, "Programming error: Unrecognized vector signal name"},
        {19, 0, "Programming error: Processing cancelled"},
        {20, 0, "Programming error: Stack error"},
        {21, 0, "Programming error: Illegal instruction code"},
        {24, 0, "Programming error: ACTION statement not found"},
        {25, 0, "Programming error: Unknown error"},
        {3, 0, "Programming error: Unknown error"},
    };
    for (const CASE& c : cases) {
        m_messages.clear();
        pgme_jbi_report_error(c.status, c.exit_code);
        std::string text;
        // Joins all texts, so a surplus message fails the row, and the row of two zeros demands
        // silence.
        for (const auto& m : m_messages.messages()) text += m.text;
        EXPECT_EQ(text, c.text) << c.status << " " << c.exit_code;
    }
}

TEST_F(Jbi, PlayChainRunsTheWritersByteCodeAndLeavesNoFile)
{
    // Points temporary files at the test's own folder, so a file left behind can be seen by
    // checking that the folder is empty.
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice MRD22\n");
    PGM_CHAIN_ELEMENT* e = add("MRD22", 0x01);
    e->set_path(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/mrd22.sof"));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
        << m_messages.dump();
    PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
    m_messages.clear();
    pji_sim_enable_call_log(true);
    // No device class of the writer configures this device: the writer
    // refuses its byte code by name (it once wrote one without configuration
    // data, which the player then ran), and the chain is never opened.
    EXPECT_FALSE(pgme_jbi_play_chain(&algorithm, &m_chain, 0x01, nullptr));
    // The refusal must be the last message posted, so no general error may follow it.
    EXPECT_EQ(m_messages.messages().back().text,
              "JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector Format Files, and In System "
              "Configuration Files do not support MRD22 device")
        << m_messages.dump();
    EXPECT_EQ(calls("pji_open_entire_device_chain").size(), 0u);
    // Nothing is left in the temporary folder.
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));

    // Without a temporary folder nothing is written or played.
    m_messages.clear();
    // Empties the log so that the check after the second attempt covers that attempt alone.
    pji_sim_clear_call_log();
    {
        PGM_TEST::EnvOverride missing("TMPDIR", m_dir.path() + "/missing");
        EXPECT_FALSE(pgme_jbi_play_chain(&algorithm, &m_chain, 0x01, nullptr));
    }
    // The same text as for status 2, so a byte-code file that cannot be written is reported like
    // one that cannot be read.
    EXPECT_EQ(m_messages.messages().back().text, "Programming error: File I/O error");
    EXPECT_TRUE(calls("pji_open_entire_device_chain").empty());
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
}
