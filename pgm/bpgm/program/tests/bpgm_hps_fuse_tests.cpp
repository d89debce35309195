// brenmor_program: HPS fuse settings files and the fuse programming run on
// the simulated fuse block of a system-on-chip FPGA.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bpgm_cmd.h"
#include "bpgm_program_fixture.h"
#include "core_settings.h"
#include "jtag_sim.h"
#include "pgm_progio_fixtures.h"
#include "prog_devices.h"

namespace {

// Gives the tests a simulated JTAG chain loaded from a text description, with the inherited
// fixture supplying the message capture and the per-device fuse logs. Chain positions passed to
// fuse_programing and device_log count from 0, while the @ suffix of a command line operation
// counts from 1, so BRM73 in this chain is position 1 in calls and @2 in an operation.
class HpsFuseTest : public BPGM_TEST::ProgramFixture {
protected:
    // A chain with the system-on-chip FPGA at position 1 (index 2), its fuses
    // kept in the test's folder.
    void load_chain() { load("cable USB-Fennick USB-0 state=" + m_dir.path() + "\ndevice KRN58\ndevice BRM73\n"); }
};

// 64 hex digits after the 0x prefix, which makes 32 bytes or four 64-bit words. The text has its
// most significant digits first, so the closing 0D ends up in key byte 0 and the opening 01 in
// byte 31.
constexpr const char* k_key64 = "0x0123456789ABCDEFFEDCBA98765432100011223344556677DEADBEEFCAFEF00D";

TEST(HpsFuseLines, ParserAsTable)
{
    // One row feeds its lines in order to the same settings object. The expected values describe
    // the state after the last line, so a row with a rejected line also shows that the values set
    // before it survive.
    struct CASE {
        std::vector<std::string> lines;
        bool accepted;  // the last line
        uint32_t boot_fuse_word;
        uint32_t word_count;
        uint32_t lockout;
        const char* device;
    };
    const std::string key = k_key64;
    // Numbers land at fixed bits of the boot fuse word: authen_en at 0, kak_len at 1,
    // dbg_lock_jtag at 21 and the four-bit csel from 23, so csel=15 gives 0xF << 23 and 16 no
    // longer fits. Tabs may surround the equals sign but spaces may not. A nonzero lockout cannot
    // be replaced, while 0 can. A key has exactly 64 digits (4 words) or 96 (6 words); 63 and 65
    // are refused.
    const CASE cases[] = {
        {{"kak_len=1"}, true, 0x2, 0, 0, ""},
        {{"KAK_LEN=1"}, true, 0x2, 0, 0, ""},
        {{"kak_len = 1"}, false, 0, 0, 0, ""},
        {{"kak_len\t=\t1"}, true, 0x2, 0, 0, ""},
        {{"  csel=15  \r\n"}, true, 0xFu << 23, 0, 0, ""},
        {{"csel=16"}, false, 0, 0, 0, ""},
        {{"csel=2", "csel=1"}, false, 0x2u << 23, 0, 0, ""},
        {{"dbg_lock_jtag=1", "authen_en=0x1"}, true, 1u << 21 | 1u, 0, 0, ""},
        {{"uaf_lockout=4"}, false, 0, 0, 0, ""},
        {{"uaf_lockout=0", "uaf_lockout=2"}, true, 0, 0, 2, ""},
        {{"uaf_lockout=1", "uaf_lockout=2"}, false, 0, 0, 1, ""},
        {{"kak_key=" + key}, true, 0, 4, 0, ""},
        {{"kak_key=" + key + "AABBCCDDEEFF00112233445566778899"}, true, 0, 6, 0, ""},
        {{"kak_key=" + key.substr(0, key.size() - 1)}, false, 0, 0, 0, ""},
        {{"kak_key=" + key + "0"}, false, 0, 0, 0, ""},
        {{"kak_key=" + key, "kak_key=" + key}, false, 0, 4, 0, ""},
        {{"kak_key=0x" + std::string(63, '1') + "G"}, false, 0, 0, 0, ""},
        {{"kak_key=" + key.substr(0, 20) + "/" + key.substr(20)}, false, 0, 0, 0, ""},
        {{"device=BRM73", "device=BRM73"}, false, 0, 0, 0, "BRM73"},
        {{"no_such_fuse=1"}, false, 0, 0, 0, ""},
        {{"kak_len"}, false, 0, 0, 0, ""},
        {{"kak_len="}, false, 0, 0, 0, ""},
        {{"   "}, true, 0, 0, 0, ""},
        {{"// a comment"}, true, 0, 0, 0, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.lines.back());
        BPGM_HPS_FUSE_SETTINGS settings;
        std::string device;
        bool ok = true;
        // Each pass overwrites ok, so only the verdict on the last line is compared; the effect of
        // earlier lines shows in the accumulated settings.
        for (const std::string& line : c.lines) ok = parse_hps_fuse_line(line, device, settings);
        EXPECT_EQ(c.accepted, ok);
        EXPECT_EQ(c.boot_fuse_word, settings.boot_fuse_word);
        EXPECT_EQ(c.word_count, settings.word_count);
        EXPECT_EQ(c.lockout, settings.uaf_lockout);
        EXPECT_EQ(c.device, device);
    }
}

TEST(HpsFuseLines, KeyBytesLeastSignificantFirst)
{
    BPGM_HPS_FUSE_SETTINGS settings;
    std::string device;
    ASSERT_TRUE(parse_hps_fuse_line(std::string("kak_key=") + k_key64, device, settings));
    ASSERT_EQ(32u, settings.key_bytes.size());
    EXPECT_EQ(0x0D, settings.key_bytes[0]);
    EXPECT_EQ(0xF0, settings.key_bytes[1]);
    EXPECT_EQ(0x01, settings.key_bytes[31]);
    // Clearing has to reset the word count along with the bytes, or the settings would still
    // announce four key words with no data behind them.
    settings.clear_key();
    EXPECT_TRUE(settings.key_bytes.empty());
    EXPECT_EQ(0u, settings.word_count);
}

TEST(HpsFuseLines, ScanVectors)
{
    uint8_t buffer[8];
    // The nonzero fill proves that the function writes the whole buffer, including the bytes that
    // must come out as 0.
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);
    // The vector is bit-reversed: value bit n goes to scan bit length - 1 - n. For 11 that sets
    // bits 7, 6 and 4 of the last byte, 0x80 + 0x40 + 0x10 = 0xD0.
    make_fuse_scan_vector(11, 64, nullptr, buffer);  // bits 0, 1 and 3 at scan bits 63, 62 and 60
    const uint8_t expected[8] = {0, 0, 0, 0, 0, 0, 0, 0xD0};
    EXPECT_TRUE(std::equal(std::begin(buffer), std::end(buffer), expected));

    const uint8_t data[3] = {0x01, 0x00, 0x80};  // bits 0 and 23 of 20 bits: only bit 0 counts
    uint8_t small[3] = {0xFF, 0xFF, 0xFF};
    // With a length that is not a multiple of 8, bit 0 moves to scan bit 19, which is bit 3 of
    // byte 2. The unused top four bits of that byte must be cleared too, hence 0x08 and not 0xF8.
    make_fuse_scan_vector(0, 20, data, small);
    EXPECT_EQ(0x00, small[0]);
    EXPECT_EQ(0x00, small[1]);
    EXPECT_EQ(0x08, small[2]);  // scan bit 19
}

TEST_F(HpsFuseTest, SettingsFilesAsTable)
{
    // posted is the single message id expected, with 0 standing for no message at all.
    struct CASE {
        const char* name;
        std::string content;  // empty: no file
        bool ok;
        unsigned posted;
    };
    // The longest accepted line here has 1021 characters before its newline: 11 for authen_en=1
    // and 1010 tabs, which are trimmed as blanks. A file that names a device but sets no fuse is
    // refused with its own message, 18534.
    const CASE cases[] = {
        {"missing", "", false, 213009},
        {"device only", "device=BRM73\n", false, 18534},
        {"bad line", "device=BRM73\nkak_len = 1\n", false, 213025},
        {"too long", "device=BRM73\n" + std::string(1022, 'x') + "\n", false, 213025},
        {"longest line", "device=BRM73\nauthen_en=1" + std::string(1010, '\t') + "\n", true, 0},
        {"boot fuses", "device=BRM73\nauthen_en=1\ncsel=3\n", true, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        const std::string path = c.content.empty() ? m_dir.file("absent.txt") : m_dir.write("f.txt", c.content);
        BPGM_HPS_FUSE_SETTINGS settings;
        std::string device;
        EXPECT_EQ(c.ok, read_hps_fuse_file(path, device, settings));
        // Comparing the whole id list also catches an extra message, not just a missing one.
        EXPECT_EQ(c.posted == 0 ? std::vector<unsigned>{} : std::vector<unsigned>{c.posted}, ids())
            << m_messages.dump();
    }
}

TEST_F(HpsFuseTest, FuseSequenceOnTheSimulatedBlock)
{
    load_chain();
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("BRM73");
    ASSERT_NE(nullptr, device);
    BPGM_HPS_FUSE_SETTINGS settings;
    std::string name;
    ASSERT_TRUE(parse_hps_fuse_line(std::string("kak_key=") + k_key64, name, settings));
    // Sets the lowest and the highest bit, so the log must open with boot fuses 0 and 31 and
    // nothing between them.
    settings.boot_fuse_word = 0x80000001u;
    settings.uaf_lockout = 2;

    // The debug level makes the programming write its traces, which the checks below need both for
    // the row read-back and for the search for key digits.
    PGM_TEST::SettingOverride debug("msg_local_debug", 2);
    testing::internal::CaptureStderr();
    const bool ok = fuse_programing("USB-Fennick", 1, settings, device);
    // Capture ends before the first assertion on the result, so a failing run can print its traces
    // and does not leave stderr redirected.
    const std::string traces = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << m_messages.dump() << traces;
    // The key must not outlive the programming: the caller's own settings object comes back with
    // its key bytes wiped.
    EXPECT_TRUE(settings.key_bytes.empty());

    const std::vector<std::string> log = device_log(1);
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ("boot fuse 0", log[0]);
    EXPECT_EQ("boot fuse 31", log[1]);
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "uaf row 0 column 0"));   // 0x0D: bit 0
    // Each row holds 64 bits, or 8 key bytes. Byte 31 is therefore the last of row 3, and its bit
    // 0 sits at column (31 - 24) * 8 = 56.
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "uaf row 3 column 56"));  // 0x01 of the last byte
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "lockout UAF_LOCKOUT2"));
    EXPECT_EQ("secure fuse read", log.back());

    // The read-back rows match, and no key digits reach the traces.
    EXPECT_NE(std::string::npos, traces.find("Read UAF Row 3\t\t:OK")) << traces;
    EXPECT_EQ(std::string::npos, traces.find("Read UAF Row 0\t\t:failed")) << traces;
    // The pieces cover the key as typed, in lower case, and in stored byte order: 0DF0FECA is the
    // key's tail CAFEF00D with its bytes reversed.
    for (const char* piece : {"0123456789", "89ABCDEF", "DEADBEEF", "CAFEF00D", "0DF0FECA", "deadbeef"})
        EXPECT_EQ(std::string::npos, traces.find(piece)) << piece;
}

TEST_F(HpsFuseTest, IdcodeMismatchAndMissingCable)
{
    load_chain();
    BPGM_HPS_FUSE_SETTINGS settings;
    settings.boot_fuse_word = 1;
    EXPECT_FALSE(fuse_programing("USB-Fennick", 1, settings, DIZ_IVOICE_INDEX::lookup_device("ORB140")));
    EXPECT_EQ(std::vector<unsigned>{18530}, ids()) << m_messages.dump();
    // An empty log shows that the IDCODE is compared before any fuse is touched, which matters
    // because a blown fuse cannot be restored.
    EXPECT_TRUE(device_log(1).empty());

    m_messages.clear();
    // Without a zero timeout the search for the absent cable could hold up the test.
    PGM_TEST::SettingOverride no_wait("BPGM_FIND_HW_TIMEOUT_MS", 0);
    EXPECT_FALSE(fuse_programing("No-Such-Cable", 1, settings, DIZ_IVOICE_INDEX::lookup_device("BRM73")));
    EXPECT_EQ(std::vector<unsigned>{213013}, ids()) << m_messages.dump();
}

// A device that cannot be opened for the fuse instructions fails with the
// cause: another device at the position (its IDCODE), else the server's error.
TEST_F(HpsFuseTest, DeviceThatCannotBeOpenedIsNamed)
{
    // BRM73 is at position 0 here, so position 1 finds HPS_N26 instead, and position 5 lies beyond
    // the two-device chain.
    load("cable USB-Fennick USB-0\ndevice BRM73\ndevice HPS_N26\n");
    BPGM_HPS_FUSE_SETTINGS settings;
    settings.boot_fuse_word = 1;
    const struct {
        int32_t position;
        unsigned posted;
        const char* text;
    } cases[] = {{1, 18530, "056001BB"}, {5, 209053, "error code"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        m_messages.clear();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(fuse_programing("USB-Fennick", c.position, settings, DIZ_IVOICE_INDEX::lookup_device("BRM73")));
        EXPECT_EQ("Fail to open device\n", testing::internal::GetCapturedStdout());
        EXPECT_EQ(std::vector<unsigned>{c.posted}, ids()) << m_messages.dump();
        EXPECT_NE(std::string::npos, m_messages.dump().find(c.text)) << m_messages.dump();
    }
}

TEST_F(HpsFuseTest, AFailingRequestFailsTheRunEvenBeforeAGoodOne)
{
    load_chain();
    fw()->m_cable_name = "USB-Fennick";
    for (const char* device : {"ORB140", "BRM73"}) {
        // Every request gets its own settings object, so what one run does to its settings cannot
        // reach the next.
        auto settings = std::make_shared<BPGM_HPS_FUSE_SETTINGS>();
        settings->boot_fuse_word = 1;
        fw()->m_fuse_requests.push_back({"f.txt", DIZ_IVOICE_INDEX::lookup_device(device), 1, settings});
    }
    EXPECT_FALSE(fw()->run_fuse_requests(true));
    // 18532 appears once per request, and the mismatch 18530 falls between the two, so the second
    // request runs although the first failed. The overall result must still be false and not that
    // of the last request.
    EXPECT_EQ((std::vector<unsigned>{18532, 18530, 18532}), ids()) << m_messages.dump();
    // Only the second request reached the fuses.
    EXPECT_EQ((std::vector<std::string>{"boot fuse 0", "secure fuse read"}), device_log(1));
}

// The fuse step comes last and decides the run only together with what came
// before it: a failed examined file is not covered by fuses blown after it,
// and the engine's success is shown only once the fuses are blown too.
TEST_F(HpsFuseTest, FuseStepNeitherHidesAnEarlierFailureNorFollowsAShownSuccess)
{
    load("cable USB-Fennick USB-0 state=" + m_dir.path() + "\ndevice TEV3A36\ndevice KRN58\ndevice BRM73\n");
    const std::string fuses = m_dir.write("fuses.hpsfs", "device=BRM73\nfpga_boot=1\n");
    const std::string pof = std::string(PGM_SAMPLE_DIR) + "/tev3a36.pof";
    // A directory under the output file's name makes the examine step fail when it tries to write
    // there.
    ASSERT_EQ(0, ::mkdir(m_dir.file("dir.pof").c_str(), 0755));
    struct CASE {
        const char* name;
        std::vector<std::string> operations;
        int exit_code;
        std::vector<unsigned> failures;  // besides the fuse line 18532
        bool success_shown;
    };
    // The @ numbers follow the chain above: 1 is TEV3A36, 2 is KRN58 and 3 is BRM73. Fuses for
    // BRM73 sent to @2 thus meet the wrong IDCODE.
    const CASE cases[] = {
        {"fuses of another device after a program", {"P;" + pof + "@1", "F;" + fuses + "@2"}, 1, {18530}, false},
        {"fuses after an examined file that cannot be written",
         {"E;" + m_dir.file("dir.pof") + ";TEV3A36@1", "F;" + fuses + "@3"},
         1,
         {16109},
         false},
        {"fuses after a program", {"P;" + pof + "@1", "F;" + fuses + "@3"}, 0, {}, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework is a single shared instance, so it is reset before each case to keep
        // operations and results of the previous run out of this one.
        BPGM_FRAMEWORK::reset_instance();
        m_messages.clear();
        std::vector<std::string> args = {"-c", "USB-Fennick", "-m", "JTAG"};
        for (const std::string& o : c.operations) args.insert(args.end(), {"-o", o});
        EXPECT_EQ(c.exit_code, run(args)) << m_messages.dump();
        for (unsigned id : c.failures) EXPECT_TRUE(posted(id)) << m_messages.dump();
        EXPECT_EQ(c.success_shown, posted(209011)) << m_messages.dump();
        // The success, when shown, follows the fuse step.
        const std::vector<unsigned> got = ids();
        if (c.success_shown)
            EXPECT_LT(std::find(got.begin(), got.end(), 18532u) - got.begin(),
                      std::find(got.begin(), got.end(), 209011u) - got.begin())
                << m_messages.dump();
    }
    // The fuses of the examine case were blown all the same.
    const std::vector<std::string> log = device_log(2);
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "boot fuse 6"));
}

TEST_F(HpsFuseTest, ProgramRunsTheFuseOperation)
{
    load_chain();
    const std::string file = m_dir.write("fuses.hpsfs", "device=BRM73\nfpga_boot=1\nuaf_lockout=1\n");
    // @2 addresses the device whose log is read at position 1 below.
    EXPECT_EQ(0, run({"-c", "USB-Fennick", "-m", "JTAG", "-o", "F;" + file + "@2"})) << m_messages.dump();
    const std::vector<unsigned> got = ids();
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), 18532u)) << m_messages.dump();
    const std::vector<std::string> log = device_log(1);
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "boot fuse 6"));
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "lockout UAF_LOCKOUT1"));

    // Outside JTAG mode, or with a file of another kind, the letter is refused
    // before anything runs.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-c", "USB-Fennick", "-m", "AS", "-o", "F;" + file + "@2"},
          std::vector<std::string>{"-c", "USB-Fennick", "-m", "JTAG", "-o", "F;" + m_dir.write("f.txt", "") + "@2"}}) {
        // The successful run above has already blown fuses, so the fixture is restarted for each
        // refused command; otherwise the empty log expected below would not speak for this run
        // alone.
        TearDown();
        SetUp();
        load_chain();
        EXPECT_NE(0, run(args));
        EXPECT_TRUE(device_log(1).empty());
    }
}

}  // namespace
