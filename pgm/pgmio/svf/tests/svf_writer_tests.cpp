// The SVF writer: statement text, line breaking and the MASK cache, the
// header, frequency texts and clock counts, chain scans played back by the
// tests' own SVF player (on a chain model and on the simulated cable), the
// player on its own, and the driver's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgm_full_disk.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cmd_ln_interface_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "prog_devices.h"
#include "svf_player.h"
#include "svf_player_cable.h"

namespace {

using PGM_TEST::BITS;
using PGM_TEST::SVF_CHAIN_MODEL;
using PGM_TEST::SVF_PLAYER;
using Chain = std::vector<PGM_CHAIN_ELEMENT*>;
using Bytes = std::vector<std::uint8_t>;

// The names in a folder, sorted.
std::vector<std::string> list_dir(const std::string& path)
{
    // A directory iterator gives names in no fixed order, so they are sorted before being
    // returned. That lets the tests compare a folder with a literal list, and an empty list shows
    // that a run left neither an output nor a temporary file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A writer on a stream, for the statement and scan tests.
struct STREAM_WRITER {
    // The writer is handed pointers to empty and out and uses them for as long as it writes. Both
    // are therefore declared before it, so they are built first and destroyed after it.
    explicit STREAM_WRITER(Chain* chain = nullptr, long hz = 10000000)
        : writer(SVFE_OP_PROGRAM, false, hz, SVFE_PROG_VOLTAGE_3_3V, false)
    {
        writer.set_chain(chain != nullptr ? chain : &empty, &out);
    }
    // Returns the text written since the last call and empties the stream. What the writer
    // remembers between statements, such as the last RUNTEST states or the last MASK, is
    // untouched, so the text after a take() still depends on the statements before it.
    std::string take()
    {
        std::string text = out.str();
        out.str("");
        return text;
    }
    Chain empty;
    std::ostringstream out;
    PGMIO_SVF writer;
};

// The IDCODE instruction of a device as its device information gives it
// (where the simulated cable takes it from too).
std::uint32_t idcode_instruction(const DIZ_IVOICE* device)
{
    // A device without an information record gives 0 rather than a null dereference.
    return device->get_info() != nullptr ? std::uint32_t(device->get_info()->get_int_value("jtag_idcode_instruction"))
                                         : 0;
}

// A chain model of the devices (chain order), from the device database.
SVF_CHAIN_MODEL model_of(const std::vector<const DIZ_IVOICE*>& devices, int ir_change = -1, std::uint32_t flip = 0)
{
    // ir_change picks one device to falsify by its chain position, and the default of -1 matches
    // none. With a non-zero flip that device's IDCODE is XORed with it; with flip 0 its
    // instruction register is made one bit longer instead. Tests use both to prove that the player
    // notices a chain unlike the one the file was written for.
    std::vector<SVF_CHAIN_MODEL::DEVICE> defs;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DIZ_IVOICE* d = devices[i];
        // The fields are instruction length, IDCODE instruction, IDCODE and the list of extra data
        // registers. The list is empty here, so the model knows no register beyond those the first
        // three fields describe.
        SVF_CHAIN_MODEL::DEVICE def{d->ir_length(),
                                    idcode_instruction(d),
                                    d->jtag_info()->idcode(0).idcode() ^ (int(i) == ir_change ? flip : 0),
                                    {}};
        if (int(i) == ir_change && flip == 0) def.ir_length += 1;
        defs.push_back(def);
    }
    return SVF_CHAIN_MODEL(defs);
}

// Fixture that owns every chain element its helpers make. A Chain in a test holds plain pointers
// into that set, so several chains may be built and dropped without freeing anything, and no test
// may delete an element itself.
class SvfWriterTest : public PGM_TEST::ServerAndIndexTest {
protected:
    void TearDown() override
    {
        // The elements go before the base fixture is torn down, because they were built on devices
        // from the index which that fixture sets up.
        for (PGM_CHAIN_ELEMENT* e : m_owned) delete e;
        m_owned.clear();
        PGM_TEST::ServerAndIndexTest::TearDown();
    }
    // A failed lookup is reported but does not stop the test, so a null device is passed on to the
    // caller.
    static const DIZ_IVOICE* device(const char* name)
    {
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
    // The element is recorded as owned before anything is loaded, so it is freed even when the
    // file cannot be read. With a file, create_chain_element fills the element from it; without
    // one, the element just gets a pcf tree and carries no programming data.
    PGM_CHAIN_ELEMENT* element(const char* device_name, const std::string& file = "")
    {
        auto* e = new PGM_CHAIN_ELEMENT(device(device_name));
        m_owned.push_back(e);
        if (!file.empty()) {
            e->set_path(FIO_PATH(file));
            EXPECT_TRUE(
                PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
                << file << m_messages.dump();
        } else {
            e->create_pcf_tree(true);
        }
        return e;
    }
    // An element that names a programming file without reading one.
    PGM_CHAIN_ELEMENT* named(const char* device_name, const std::string& file)
    {
        // The path is put both on the element and in its pcf information, where there is one, so
        // that both places name the same file. Nothing is opened, so the name may be one that does
        // not exist.
        PGM_CHAIN_ELEMENT* e = element(device_name);
        e->set_path(FIO_PATH(file));
        if (e->get_pcf_info() != nullptr) e->get_pcf_info()->set_pof_filename(FIO_PATH(file));
        return e;
    }
    // The message numbers in the order they were reported. Comparing the whole list also catches
    // an extra or a repeated message, which a search for one number would miss.
    std::vector<std::uint32_t> ids() const
    {
        std::vector<std::uint32_t> out;
        for (const auto& m : m_messages.messages()) out.push_back(m.id);
        return out;
    }
    std::vector<PGM_CHAIN_ELEMENT*> m_owned;
};

// Records the family members the generic steps call, with the writer's
// pulse widths at that moment.
class RECORDING_SEAM : public PGMIO_SVF_FAMILY_SEAM {
public:
    // The pulse widths are overwritten at each call, so after a run they hold the values of the
    // last one. Returning result lets a test make a family step fail by setting it to false before
    // the run.
    bool call(PGMIO_SVF& writer, const PGMIO_SVF_MEMBER_CALL& c) override
    {
        calls.push_back(std::string(pgmio_svf_member_name(c.member)) + "(" + std::to_string(c.value) + ")");
        program_pulse = writer.get_program_pulse();
        erase_pulse = writer.get_erase_pulse();
        return result;
    }
    std::vector<std::string> calls;
    std::uint32_t program_pulse = 0, erase_pulse = 0;
    bool result = true;
};

}  // namespace

// --- Statements ------------------------------------------------------------

TEST(SvfStatements, TextForms)
{
    STREAM_WRITER w;
    // Bytes are least significant first and digits are printed most significant first: 12 bits of
    // BC 0A print as ABC. Bits above the length are cut, so 6 bits of FF print as 3F.
    const Bytes abc = {0xBC, 0x0A}, ff = {0xFF}, f = {0x0F};
    w.writer.create_statement(SVFE_SDR, 12, abc.data(), nullptr, nullptr, nullptr, nullptr);
    w.writer.create_statement(SVFE_SIR, 6, ff.data(), nullptr, nullptr, nullptr, nullptr);
    w.writer.create_statement(SVFE_SDR, 4, f.data(), f.data(), nullptr, nullptr, nullptr);
    w.writer.create_statement(SVFE_SDR, 0, f.data(), nullptr, nullptr, nullptr, nullptr);
    // The comment has to be a writable array, not a literal, because the writer sets its first
    // character to 0 once it is written. The ENDIR that reuses the buffer therefore gets no
    // comment, and the buffer is filled again before the title.
    char comment[32] = "note";
    w.writer.create_statement(SVFE_ENDDR, "IDLE", comment);
    EXPECT_EQ(comment[0], 0);  // a comment is written once
    w.writer.create_statement(SVFE_ENDIR, "IRPAUSE", comment);
    const char* states[] = {"RESET", "IDLE"};
    w.writer.create_statement(SVFE_STATE, 2, states, nullptr);
    w.writer.create_statement(SVFE_COMMENT, nullptr);
    std::snprintf(comment, sizeof comment, "title");
    w.writer.create_statement(SVFE_COMMENT, comment);
    EXPECT_EQ(w.take(),
              "SDR 12 TDI (ABC);\nSIR 6 TDI (3F);\nSDR 4 TDI (F) TDO (F);\nSDR 0 TDI ();\n"
              "ENDDR IDLE; !note\nENDIR IRPAUSE;\nSTATE RESET IDLE;\n!\n!title\n");

    // RUNTEST: the first names both states, then only what changes.
    w.writer.create_statement(SVFE_RUNTEST, "IDLE", 5, "IDLE", nullptr);
    // Both states are the same as in the statement before, so only the count is written. The
    // DRPAUSE statement then changes both and names both. After it, a null run state with end
    // state IDLE gives an ENDSTATE but no run state.
    w.writer.create_statement(SVFE_RUNTEST, "IDLE", 6, "IDLE", nullptr);
    w.writer.create_statement(SVFE_RUNTEST2, "DRPAUSE", 50, "DRPAUSE", nullptr);
    w.writer.create_statement(SVFE_RUNTEST, nullptr, 7, "IDLE", nullptr);
    EXPECT_EQ(w.take(),
              "RUNTEST IDLE 5 TCK ENDSTATE IDLE;\nRUNTEST 6 TCK;\n"
              "RUNTEST DRPAUSE 50 TCK ENDSTATE DRPAUSE;\nRUNTEST 7 TCK ENDSTATE IDLE;\n");

    // MASK cache: same length and mask leaves it out; another length without
    // a mask empties the cache.
    const Bytes mask = {0x0F, 0x0F};
    w.writer.create_statement(SVFE_SDR, 16, abc.data(), abc.data(), mask.data(), nullptr, nullptr);
    // Length and mask match the last SDR, so the MASK is left out and the SVF rule that it carries
    // over applies. The 8-bit scan then empties the cache, and the next 16-bit scan must state its
    // mask again although it is the same one.
    w.writer.create_statement(SVFE_SDR, 16, abc.data(), abc.data(), mask.data(), nullptr, nullptr);
    w.writer.create_statement(SVFE_SDR, 8, abc.data(), nullptr, nullptr, nullptr, nullptr);
    w.writer.create_statement(SVFE_SDR, 16, abc.data(), abc.data(), mask.data(), nullptr, nullptr);
    // SIR and SDR have separate caches: this scan has the length and mask of the SDR just before
    // it, yet its MASK is written.
    w.writer.create_statement(SVFE_SIR, 16, abc.data(), abc.data(), mask.data(), nullptr, nullptr);
    EXPECT_EQ(w.take(),
              "SDR 16 TDI (0ABC) TDO (0ABC) MASK (0F0F);\nSDR 16 TDI (0ABC) TDO (0ABC);\n"
              "SDR 8 TDI (BC);\nSDR 16 TDI (0ABC) TDO (0ABC) MASK (0F0F);\n"
              "SIR 16 TDI (0ABC) TDO (0ABC) MASK (0F0F);\n");

    PGM_TEST::InternalErrorTrap trap;
    // SVFE_SDR needs data, so passing it to the form that takes a state name is a programming
    // error. It raises an internal error instead of writing half a statement.
    PGM_TEST::expect_internal_error("wrong create statement function", "pgm/pgmio/pgmio_svf",
                                    [&] { w.writer.create_statement(SVFE_SDR, "IDLE", nullptr); });
    PGM_TEST::expect_internal_error("create statement type 1", "pgm/pgmio/pgmio_svf",
                                    [&] { w.writer.create_statement(SVFE_ENDDR, nullptr, nullptr); });
}

TEST(SvfStatements, LongScansBreakLinesAndPlayBackBitForBit)
{
    // The seed is fixed and the generator's sequence is set by the C++ standard, so every run
    // tests the same lengths and bits.
    std::mt19937 random(49);
    STREAM_WRITER w;
    std::vector<BITS> written;
    for (int round = 0; round < 40; ++round) {
        // Lengths whose top group is a pair too, so that every group of
        // digits on a continuation line is a pair.
        std::uint32_t n = round < 8 ? std::uint32_t(round) * 3 + 5 : random() % 6000 + 1;
        // With 1 to 4 bits in the top byte the first group would be a single digit. Adding 4 gives
        // that byte 5 to 8 bits and so two digits: 11 bits become 15, and 20 become 24.
        if (n % 8 >= 1 && n % 8 <= 4) n += 4;
        Bytes tdi((n + 7) / 8), mask((n + 7) / 8);
        // The whole top byte is random, including the bits above n. The writer has to cut those,
        // and svf_bits, given the same n, builds the expected bits without them.
        for (auto& b : tdi) b = std::uint8_t(random());
        for (auto& b : mask) b = std::uint8_t(random());
        // TDO equal to TDI: an empty chain shifts TDI straight to TDO.
        w.writer.create_statement(SVFE_SDR, n, tdi.data(), tdi.data(), mask.data(), nullptr, nullptr);
        written.push_back(PGM_TEST::svf_bits(tdi.data(), n));
    }
    const std::string text = w.take();
    std::istringstream lines(text);
    std::string line;
    bool continued = false;
    while (std::getline(lines, line)) {
        // getline drops the newline, so the limit of 256 characters is for the text of the line
        // alone.
        EXPECT_LE(line.size(), 256u);
        if (continued) {
            EXPECT_EQ(line.front(), '\t');
            // Every break in hex digits falls between two pairs: the digits
            // up to the ")" are an even count.
            const std::size_t close = line.find(')');
            // This picks the lines that start inside a run of digits and close it. The tab is
            // character 0, so close - 1 is the number of digits before the ")". A line that also
            // opens a parenthesis is passed over, since its digits do not start at the tab.
            if (close != std::string::npos && line.find('(') == std::string::npos) {
                EXPECT_EQ((close - 1) % 2, 0u) << line;
            }
        }
        // A statement ends with ';', so a line that ends otherwise goes on in the next one, which
        // must then start with a tab.
        continued = line.back() != ';';
    }
    // With no devices TDI comes straight back as TDO, so the TDO and MASK of each scan are really
    // compared by the player. The loop below then checks the recorded TDI against the source bits,
    // which a masked comparison alone would not do in full.
    SVF_CHAIN_MODEL empty({});
    SVF_PLAYER player(empty);
    ASSERT_TRUE(player.play(text)) << player.error();
    // Asserted, not just expected, because the loop indexes both lists with the same number.
    ASSERT_EQ(player.scans().size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(player.scans()[i].tdi, written[i]) << i;
}

// A stream buffer that keeps the text, notes where each write of a page or
// more ends, and tells its position only when seekable (a pipe does not).
struct RECORDING_BUF : std::streambuf {
    // The buffer sets up no put area, so nothing is held back: single characters come through
    // overflow and blocks through xsputn, each at the moment the writer sends it. That is what
    // makes the recorded write ends meaningful.
    std::string text;
    std::vector<std::size_t> ends;
    bool seekable = true;
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        text.append(s, std::size_t(n));
        if (n >= 4096) ends.push_back(text.size());
        return n;
    }
    int_type overflow(int_type c) override
    {
        // overflow may be called with end-of-file, which is not a character and must not be
        // stored. not_eof then turns it into another value, since returning end-of-file would
        // report a failure.
        if (!traits_type::eq_int_type(c, traits_type::eof())) text.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        // tellp asks for offset 0 from the current position, and that is the one request answered.
        // Any other seek, or any at all when the buffer is not seekable, returns -1, the stream
        // library's sign of failure.
        if (!seekable || off != 0 || dir != std::ios_base::cur) return pos_type(off_type(-1));
        return pos_type(off_type(text.size()));
    }
};

// A scan of more than a MiB of text after an odd-length start: on a stream
// that tells its position, every large write but the last ends on a page
// boundary; the text is the same on one that does not, and its digits are
// the scan's bits.
TEST(SvfStatements, LongScanWritesEndOnPageBoundaries)
{
    std::mt19937 random(53);
    // 4400005 bits take 550001 bytes and 1100002 hex digits, so the digits alone exceed a MiB
    // (1048576). The remainder of 1 when divided by 4 leaves the top digit a single bit, which
    // tests the cut at that end.
    const std::uint32_t n = 4400005;
    Bytes tdi((n + 7) / 8);
    for (auto& b : tdi) b = std::uint8_t(random());
    std::string texts[2];
    for (const bool seekable : {true, false}) {
        RECORDING_BUF buf;
        buf.seekable = seekable;
        std::ostream out(&buf);
        Chain empty;
        PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
        writer.set_chain(&empty, &out);
        // These 1002 bytes put the start of the scan off a page boundary, so the writer has to fit
        // its first large write to the stream's position. Being shorter than 4096, this write is
        // not recorded in ends.
        out << std::string(1001, '!') << '\n';
        writer.create_statement(SVFE_SDR, n, tdi.data(), nullptr, nullptr, nullptr, nullptr);
        // With fewer than two large writes the loop below would check nothing, since it leaves out
        // the last one.
        ASSERT_GE(buf.ends.size(), 2u);
        if (seekable) {
            for (std::size_t i = 0; i + 1 < buf.ends.size(); ++i) EXPECT_EQ(buf.ends[i] % 4096, 0u) << i;
        }
        texts[seekable ? 0 : 1] = buf.text;
    }
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would put two texts of more than a MiB into
    // the failure message.
    EXPECT_TRUE(texts[0] == texts[1]);
    const std::string& text = texts[0];
    const std::size_t open = text.find('('), close = text.find(')');
    ASSERT_NE(close, std::string::npos);
    std::string digits;
    digits.reserve(close - open);
    // Line breaks and the tabs after them are layout, so they are dropped to leave the bare
    // digits.
    for (std::size_t i = open + 1; i < close; ++i)
        if (text[i] != '\n' && text[i] != '\t') digits.push_back(text[i]);
    // Digit d (from the right) is nibble d of the scan, the top one cut to
    // the bits the scan has.
    const std::size_t n_digits = (n + 3) / 4;
    ASSERT_EQ(digits.size(), n_digits);
    bool same = true;
    for (std::size_t d = 0; d < n_digits && same; ++d) {
        // Each byte holds two digits, the low nibble being the even one: digit 3 is the high
        // nibble of byte 1. The top digit keeps n % 4 = 1 bit, so it is masked with 1.
        unsigned v = (tdi[d / 2] >> (4 * (d % 2))) & 0xFu;
        if (d == n_digits - 1 && n % 4 != 0) v &= (1u << (n % 4)) - 1;
        same = digits[n_digits - 1 - d] == "0123456789ABCDEF"[v];
    }
    EXPECT_TRUE(same);
    EXPECT_EQ(text.substr(close), ");\n");
}

// --- Frequency and clocks --------------------------------------------------

TEST(SvfFrequency, TextsAndClockCounts)
{
    // The result 0 stands for a refused text. A unit is required, in any case and with or without
    // blanks around it. 4295 MHz is refused because 4295000000 is more than the largest 32-bit
    // value, 4294967295. Note that ".5MHz" is read while "0.5MHz" gives 0.
    const std::pair<const char*, std::uint32_t> texts[] = {{"10Mhz", 10000000},
                                                           {"10 MHz", 10000000},
                                                           {"  10MHZ \t", 10000000},
                                                           {"10.0 MHz", 10000000},
                                                           {"10.05 MHz", 10050000},
                                                           {"1.25 KHz", 1250},
                                                           {"100Hz", 100},
                                                           {".5MHz", 500000},
                                                           {"10000", 0},
                                                           {"0.5MHz", 0},
                                                           {"-5MHz", 0},
                                                           {"10 MHz x", 0},
                                                           {"10..5MHz", 0},
                                                           {"4295 MHz", 0},
                                                           {"99999999999 Hz", 0},
                                                           {"", 0},
                                                           {"MHz", 0}};
    for (const auto& [text, hz] : texts) EXPECT_EQ(PGMIO_SVF::convert_frequency_string_to_uint(text), hz) << text;
    // One decimal is kept and the rest is cut, not rounded: 999 Hz is 0.999 KHz and prints as 0.9.
    // Below 1000 Hz the unit is still KHz.
    EXPECT_EQ(PGMIO_SVF::convert_uint_to_frequency_string(12345678), "12.3 MHz");
    EXPECT_EQ(PGMIO_SVF::convert_uint_to_frequency_string(999), "0.9 KHz");
    EXPECT_EQ(PGMIO_SVF::convert_uint_to_frequency_string(10000000), "10.0 MHz");

    // The second argument adds bit 4 to the program operation, 3 becoming 7, and leaves verify at
    // 2. An operation value without a mapping gives an empty mask.
    EXPECT_EQ(PGMIO_SVF::convert_svfe_op_to_pgm_op_mask(SVFE_OP_PROGRAM, false), 3u);
    EXPECT_EQ(PGMIO_SVF::convert_svfe_op_to_pgm_op_mask(SVFE_OP_PROGRAM, true), 7u);
    EXPECT_EQ(PGMIO_SVF::convert_svfe_op_to_pgm_op_mask(SVFE_OP_VERIFY, true), 2u);
    EXPECT_EQ(PGMIO_SVF::convert_svfe_op_to_pgm_op_mask(SVFE_OP_SILICON_ID, false), 1u);
    EXPECT_EQ(PGMIO_SVF::convert_svfe_op_to_pgm_op_mask(SVFE_OPERATION(1), false), 0u);

    struct CASE {
        std::uint32_t hz, us, clocks;
        bool old_equation;
    };
    // Clocks are hertz times microseconds over a million, and a wait shorter than one clock still
    // counts as 1: 1000 Hz for 1 us is 0.001 of a clock. In the last case 9900000000 does not fit
    // 32 bits, so the 32-bit function returns it modulo 2^32, which is 1310065408.
    const CASE cases[] = {{10000000, 1000, 10000, false},
                          {3000000, 1, 3, false},
                          {1000, 1, 1, false},
                          {33333333, 1000000, 33333333, true},
                          {10000000, 1000, 10000, true},
                          {3000, 7, 1, true},
                          {33000000, 300000000, std::uint32_t(9900000000ull), false}};
    for (const CASE& c : cases) {
        // The setting is in place before the writer is made and is undone at the end of each pass,
        // so one case's equation does not reach the next.
        PGM_TEST::SettingOverride equation("PGMIO_USE_NEW_TCK_EQN", c.old_equation ? "off" : "on");
        PGMIO_SVF writer(SVFE_OP_PROGRAM, false, long(c.hz), SVFE_PROG_VOLTAGE_3_3V, false);
        EXPECT_EQ(writer.compute_n_tcks(c.us), c.clocks) << c.hz << " " << c.us;
    }
    PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 33000000, SVFE_PROG_VOLTAGE_3_3V, false);
    // The 64-bit function keeps the full count. In the second check hertz times microseconds is
    // 9.9e21, beyond 64 bits, although the result of 9.9e15 fits, so the product must not be
    // formed in 64 bits before dividing.
    EXPECT_EQ(writer.compute_qword_n_tcks(300000000), 9900000000ull);
    EXPECT_EQ(writer.compute_qword_n_tcks(300000000000000ull), 9900000000000000ull);

    // A wait longer than one RUNTEST carries is split, never cut.
    STREAM_WRITER w(nullptr, 33000000);
    // 300 s at 33 MHz is 9900000000 clocks. One RUNTEST takes at most 2147483647, so four full
    // ones cover 8589934588 and the fifth carries the remaining 1310065412. The later ones leave
    // the states out because they do not change.
    w.writer.runtest("IDLE", 300000000, "IDLE", nullptr);
    EXPECT_EQ(w.take(),
              "RUNTEST IDLE 2147483647 TCK ENDSTATE IDLE;\nRUNTEST 2147483647 TCK;\n"
              "RUNTEST 2147483647 TCK;\nRUNTEST 2147483647 TCK;\nRUNTEST 1310065412 TCK;\n");
}

TEST_F(SvfWriterTest, ChainMaximumAndTheFrequencyCheck)
{
    std::string text;
    Chain fast = {named("PEL18", "a.sof"), named("TEVV620", "b.pof"), element("KRD1P48")};
    pgmio_get_max_tck_frequency(&fast, &text);
    EXPECT_EQ(text, "18.0 MHz");
    text.clear();
    Chain plain = {named("FSK66", "a.sof")};
    pgmio_get_max_tck_frequency(&plain, &text);
    EXPECT_EQ(text, "10.0 MHz");

    // The writer starts at 0 Hz, so the 10 MHz read back below can only have been stored by the
    // check itself.
    PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 0, SVFE_PROG_VOLTAGE_3_3V, false);
    EXPECT_TRUE(writer.check_tck_frequency("10 MHz", "18.0 MHz"));
    EXPECT_EQ(writer.get_tck_frequency(), 10000000u);
    // A request above the maximum gives message 210016, and a maximum of "0" gives 210017. The
    // accepted check before them reports nothing, so these two are the whole list.
    EXPECT_FALSE(writer.check_tck_frequency("20 MHz", "18.0 MHz"));
    EXPECT_FALSE(writer.check_tck_frequency("1 MHz", "0"));
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{210016, 210017}));
    EXPECT_EQ(m_messages.messages()[0].text,
              "TCK frequency of 20 MHz is invalid.  Maximum TCK frequency for current JTAG chain is 18.0 MHz.");
    PGM_TEST::SettingOverride ini("pgm_svf_tck", "30MHz");
    // The setting takes the place of the requested frequency and is not held to the chain's
    // maximum: 30 MHz is accepted although the limit passed in is 18.0 MHz, with message 210063 to
    // tell the user.
    EXPECT_TRUE(writer.check_tck_frequency("20 MHz", "18.0 MHz"));
    EXPECT_EQ(writer.get_tck_frequency(), 30000000u);
    EXPECT_EQ(ids().back(), 210063u);
}

// --- Header ----------------------------------------------------------------

TEST_F(SvfWriterTest, HeaderUnderRegressionSettingAndTheUserCodeNote)
{
    // Under this setting the header's comment lines are written empty, so the whole header can be
    // compared as one fixed text.
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    Chain chain = {element("KRD1P48"), element("FSK66")};
    STREAM_WRITER w(&chain);
    ASSERT_TRUE(w.writer.open_output_file());
    EXPECT_EQ(w.take(),
              "!\n!\n!\nFREQUENCY 1.00E+07 HZ;\n!\n!\n!\nTRST ABSENT;\nENDDR IDLE;\nENDIR IRPAUSE;\n"
              "STATE IDLE;\n");
    // Every 32-bit frequency is a positive number of hertz.
    STREAM_WRITER fast(&chain, 3000000000L);
    // 3000000000 is above 2147483647, so a signed 32-bit value would print it as negative.
    ASSERT_TRUE(fast.writer.open_output_file());
    EXPECT_NE(fast.take().find("!\nFREQUENCY 3.00E+09 HZ;\n"), std::string::npos);

    Chain loaded = {element("KRD1P48"), element("FSK66", PGM_TEST::sample_file("fsk66.sof"))};
    STREAM_WRITER v(&loaded);
    ASSERT_TRUE(v.writer.open_output_file());
    char note[64];
    // The note lists one entry per device in chain order: a dash for the first, which has no file
    // loaded, and eight hex digits for the second.
    std::snprintf(note, sizeof note, "!NOTE \"USERCODE\" \"-, %08X\";\n",
                  loaded[1]->get_bitfield()->get_jtag_user_code());
    EXPECT_NE(v.take().find(note), std::string::npos);
}

TEST_F(SvfWriterTest, FullHeaderNamesTheDevicesAndTheirFiles)
{
    Chain chain = {element("KRD1P48"), element("FSK66", PGM_TEST::sample_file("fsk66.sof"))};
    STREAM_WRITER w(&chain);
    ASSERT_TRUE(w.writer.open_output_file());
    const std::string text = w.take();
    EXPECT_NE(text.find("!Brenmor Vista SVF converter "), std::string::npos);
    EXPECT_NE(text.find("!Device #1: KRD1P48 - no programming file\n"), std::string::npos) << text;
    EXPECT_NE(text.find("!Device #2: FSK66 - " + PGM_TEST::sample_file("fsk66.sof") + " "), std::string::npos) << text;
    // A model without devices is enough here, because the header holds settings and state moves
    // but no scans.
    SVF_CHAIN_MODEL model({});
    SVF_PLAYER player(model);
    EXPECT_TRUE(player.play(text)) << player.error();
    EXPECT_EQ(player.frequency(), 1e7);
}

// --- Chain scans against the player ----------------------------------------

TEST_F(SvfWriterTest, InstructionScanOfTheMiddleDeviceAndTheDelays)
{
    // Instruction lengths 10, 10 and 4 from TDI: SIR of 24 bits.
    Chain chain = {element("OLV74"), element("TEV7A18"), element("HPS_N26")};
    ASSERT_EQ(chain[2]->get_device()->ir_length(), 4u);  // the sim device's own length
    STREAM_WRITER w(&chain);
    w.writer.set_svf_mode(8);
    // The code goes to the element at index 1 and the other two get ones, which is BYPASS. The
    // value is 3FF shifted left by 14, plus 2AA shifted by 4, plus F, which is FFEAAF.
    w.writer.load_ir(0x2AA, 0, nullptr, 1, false);
    // Position 0 (nearest TDO, 4 bits) ones, then the code, then 10 ones.
    EXPECT_EQ(w.take(), "SIR 24 TDI (FFEAAF);\nRUNTEST IDLE 50 TCK ENDSTATE IDLE;\n");

    // Mode 1, instruction 18 after 10: the DRPAUSE delay (IR total below
    // 60) and, during a bulk erase, the IRPAUSE delay.
    w.writer.set_svf_mode(1);
    // 10 shifted left by 4 is A0, which gives FFC0AF. The RUNTEST after it names no state, because
    // IDLE was already in force from the scan whose text was taken above.
    w.writer.load_ir(10, 0, nullptr, 1, false);
    // The phase is set between the two instructions, so that only the second, 18, gets the IRPAUSE
    // delay. The extra SDR before it is three ones, one bit for each device.
    w.writer.set_phase(PGMIO_SVF::PHASE_BULK_ERASE, true);
    w.writer.load_ir(18, 0, nullptr, 1, false);
    const std::string text = w.take();
    EXPECT_EQ(text,
              "SIR 24 TDI (FFC0AF);\nRUNTEST 53 TCK;\n"
              "ENDDR DRPAUSE;\nSDR 3 TDI (7);\nRUNTEST DRPAUSE 50 TCK ENDSTATE DRPAUSE;\nENDDR IDLE;\n"
              "SIR 24 TDI (FFC12F);\nRUNTEST IRPAUSE 50 TCK ENDSTATE IDLE;\nRUNTEST IDLE 53 TCK;\n");
    SVF_CHAIN_MODEL model = model_of({chain[0]->get_device(), chain[1]->get_device(), chain[2]->get_device()});
    SVF_PLAYER player(model);
    // The text was taken without a header, so the end state and start state that a header would
    // set are put in front of it. The player then sees the TAP paths the writer counts on.
    ASSERT_TRUE(player.play("ENDIR IRPAUSE;\nSTATE IDLE;\n" + text)) << player.error();
    EXPECT_EQ(player.state(), PGM_TEST::TAP_STATE::IDLE);
    EXPECT_EQ(model.instruction(1), 18u);
    EXPECT_EQ(model.instruction(0), 0x3FFu);
}

TEST_F(SvfWriterTest, IdcodeOfTheMiddleDeviceOnTheModelAndOnTheSimulatedCable)
{
    Chain chain = {element("OLV74"), element("TEV7A18"), element("HPS_N26")};
    std::vector<const DIZ_IVOICE*> devices = {chain[0]->get_device(), chain[1]->get_device(), chain[2]->get_device()};
    STREAM_WRITER w(&chain);
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    ASSERT_TRUE(w.writer.open_output_file());
    char comment[] = "IDCODE of device 2";
    w.writer.load_ir(idcode_instruction(devices[1]), 0, comment, 1, false);
    const std::uint32_t idcode = devices[1]->jtag_info()->idcode(0).idcode();
    // The IDCODE is laid out least significant byte first, as the scan buffers are. The zero byte
    // stands for the neighbours in BYPASS, whose one-bit register captures 0.
    Bytes zero = {0}, id = {std::uint8_t(idcode), std::uint8_t(idcode >> 8), std::uint8_t(idcode >> 16),
                            std::uint8_t(idcode >> 24)};
    // Lengths and expected values are given per device in chain order, 34 bits in all. With the
    // bypass bit of the last device nearest TDO, the IDCODE starts at bit 1 of the scan.
    const std::uint32_t lengths[] = {1, 32, 1};
    const std::uint8_t* expected[] = {zero.data(), id.data(), zero.data()};
    w.writer.read_dr(lengths, expected, nullptr, nullptr);
    const std::string text = w.take();

    {
        SVF_CHAIN_MODEL model = model_of(devices);
        SVF_PLAYER player(model);
        EXPECT_TRUE(player.play(text)) << player.error();
    }
    {
        // One bit of the middle device's IDCODE differs: the SDR fails.
        SVF_CHAIN_MODEL model = model_of(devices, 1, 0x100);
        // 0x100 is bit 8 of the IDCODE. The one bypass bit of the device nearer TDO comes out
        // first, so the difference shows at bit 9 of the scan.
        SVF_PLAYER player(model);
        EXPECT_FALSE(player.play(text));
        EXPECT_NE(player.error().find("SDR TDO differs at bit 9"), std::string::npos) << player.error();
    }
    {
        // A modelled instruction length that differs from the database's.
        SVF_CHAIN_MODEL model = model_of(devices, 0);
        // The first device now has one instruction bit more, 25 in the chain against the 24 that
        // the SIR shifts. The codes end up one bit out of place, so the middle device is not given
        // IDCODE and the data scan shows it.
        SVF_PLAYER player(model);
        EXPECT_FALSE(player.play(text));
        EXPECT_NE(player.error().find("SDR TDO differs"), std::string::npos) << player.error();
    }
    // The simulator's state lies outside the test's objects, so it is reset before use and again
    // after the cable object is gone, to keep this chain out of other tests.
    pji_sim_reset();
    {
        PGM_TEST::SVF_CABLE_BACKEND cable("cable T 0\ndevice OLV74\ndevice TEV7A18\ndevice HPS_N26\n");
        ASSERT_TRUE(cable.ok());
        SVF_PLAYER player(cable);
        EXPECT_TRUE(player.play(text)) << player.error();
        // Checked again after playing, since a fault on the cable is a separate matter from a TDO
        // that differs.
        EXPECT_TRUE(cable.ok());
    }
    pji_sim_reset();
}

TEST_F(SvfWriterTest, ShiftStreamsAndCounterScans)
{
    Chain chain = {element("OLV74"), element("TEV7A18"), element("HPS_N26")};
    STREAM_WRITER w(&chain);
    // The arrays hold 32 + 1 + 16 = 49 bits. The first-to-last stream comes out as 51 bits, the
    // low 48 ones and the top three 0, while the other order gives the plain sum of 49.
    PGM_BIT_ARRAY a(32u, 1), b(1u, 0), c(16u, 1);
    std::vector<PGM_BIT_ARRAY*> arrays = {&a, &b, &c};
    std::vector<std::uint8_t> out;
    EXPECT_EQ(w.writer.make_first_to_last_shift_stream(arrays, out), 51u);
    EXPECT_EQ(PGM_TEST::svf_hex(PGM_TEST::svf_bits(out.data(), 51)), "0FFFFFFFFFFFF");
    EXPECT_EQ(w.writer.make_last_to_first_shift_stream(arrays, out), 49u);
    // Zero has no highest bit, and the all-ones result marks that. It is not a usable position, so
    // a caller has to test for it before shifting by it.
    EXPECT_EQ(PGMIO_SVF::svf_msb_pos(0), 0xFFFFFFFFu);
    EXPECT_EQ(PGMIO_SVF::svf_msb_pos(0x80000001u), 31u);

    // Counter values of two active elements with 8-bit arrays.
    RECORDING_SEAM seam;
    w.writer.set_family_seam(&seam);
    w.writer.set_svf_mode(128);
    // The first two elements are made active; the third keeps its mask and takes a single bit in
    // the scans.
    chain[0]->set_operation_mask(1);
    chain[1]->set_operation_mask(1);
    PGM_BIT_ARRAY e8(8u, 0), none(1u, 0);
    std::vector<PGM_BIT_ARRAY*> counters = {&e8, &e8, &none};
    ASSERT_TRUE(w.writer.load_data_shift_instruction(counters));
    EXPECT_EQ(seam.calls, (std::vector<std::string>{"load_asc_instruction(2)", "load_asc_instruction(4)",
                                                    "load_asc_instruction(8)"}));
    // The model has no devices because only what was shifted in matters here: the player records
    // each scan's TDI, and the values are picked out of that.
    SVF_CHAIN_MODEL model({});
    SVF_PLAYER player(model);
    ASSERT_TRUE(player.play(w.take())) << player.error();
    std::vector<std::vector<std::uint32_t>> values;
    for (const auto& scan : player.scans()) {
        if (scan.ir) continue;
        ASSERT_EQ(scan.tdi.size(), 55u);
        // Last element first: one bit of the third, then the second's and
        // the first's 27-bit counters.
        std::vector<std::uint32_t> v;
        // Bit 0 is shifted first and belongs to the third element, bits 1 to 27 to the second and
        // 28 to 54 to the first. Reading at 28 and then at 1 puts the values back in chain order.
        for (std::size_t start : {28u, 1u}) {
            std::uint32_t value = 0;
            for (unsigned i = 0; i < 27; ++i) value |= std::uint32_t(scan.tdi[start + i]) << i;
            v.push_back(value);
        }
        values.push_back(v);
    }
    // The first scan carries the start values 0 and 9, the second the end values 7 and 16. Each
    // pair spans its 8 bits, 0 to 7 and 9 to 16, with position 8 between them unused.
    EXPECT_EQ(values, (std::vector<std::vector<std::uint32_t>>{{0, 9}, {7, 16}}));
}

// --- The player on its own --------------------------------------------------

TEST(SvfPlayer, StandardFilesAndRefusals)
{
    // Two devices: 4-bit IR with IDCODE 0x1 (nearest TDI) and 2-bit IR
    // without IDCODE.
    auto chain = [] { return SVF_CHAIN_MODEL({{4, 1, 0x12345679, {{5, 8, 0xA5}}}, {2, 1, 0, {}}}); };
    {
        // In the text below the first SDR expects the second device's bypass 0 followed by the
        // IDCODE: 12345679 shifted left by one is 2468ACF2. The 6-bit SIR expects 05 because each
        // instruction register captures a 1 in its lowest bit: 0001 next to 01. After that HIR and
        // HDR supply the second device's bits, so the statements cover the first device alone.
        SVF_CHAIN_MODEL model = chain();
        SVF_PLAYER player(model);
        // After reset the first device holds IDCODE, the second BYPASS.
        ASSERT_TRUE(
            player.play("TRST ABSENT;\nSTATE RESET;\nSTATE IDLE;\n"
                        "SDR 33 TDI (0) TDO (02468ACF2) MASK (1FFFFFFFF);\n"
                        "// the capture pattern of both registers\n"
                        "SIR 6 TDI (3F) TDO (05);\n"
                        "HIR 2 TDI (3);\nHDR 1 TDI (0);\n"
                        "SIR 4\n\tTDI (5);\n"
                        "SDR 8 TDI (00) TDO (A5);\n"
                        "SDR 8 TDI (FF) TDO (00) MASK (00);\n"
                        "SDR 8 TDI (FF);\n"
                        "ENDDR DRPAUSE;\nSDR 8 TDI (3C) TDO (FF);\n"
                        "RUNTEST IDLE 100 TCK ENDSTATE IRPAUSE;\n"))
            << player.error();
        EXPECT_EQ(player.state(), PGM_TEST::TAP_STATE::IRPAUSE);
        EXPECT_EQ(model.instruction(0), 5u);
        // These two ones come from the HIR header, not from the SIR statement, which carries the 4
        // bits of the first device.
        EXPECT_EQ(model.instruction(1), 3u);
        EXPECT_EQ(player.run_clocks(), 100u);
        ASSERT_EQ(player.scans().size(), 7u);
        // Scan 4 expected 00 and read A5, and passed because its MASK was 00. The record keeps the
        // bits that were really read, without the header bit.
        EXPECT_EQ(PGM_TEST::svf_hex(player.scans()[4].tdo), "A5");
        // The sticky MASK of 00 kept the third SDR of 8 bits uncompared.
        EXPECT_EQ(PGM_TEST::svf_hex(player.scans()[6].tdi), "3C");
        EXPECT_EQ(PGM_TEST::svf_hex(model.updated_dr(0)), "3C");
    }
    // Each text is matched with a part of the error it must give. The one for the wide value is
    // 1F, five bits in a scan of four.
    const std::pair<const char*, const char*> bad[] = {
        {"FOO 1;\n", "unknown statement FOO"},
        {"SDR 8 TDI (00)\n", "missing ';'"},
        {"SDR 8 TDI (0G);\n", "non-hexadecimal digit 'G'"},
        {"ENDIR IRSHIFT;\n", "ENDIR needs a stable state"},
        {"SDR 4 TDI (1F);\n", "value wider than the length"},
        {"SDR 4 TDI (1);\nSDR 8 TDO (00);\n", "TDI required when the length changes"},
        {"SDR 40 TDI (0) TDO (1);\n", "SDR TDO differs at bit 0"},
        {"RUNTEST IDLE 1x TCK;\n", "bad RUNTEST count 1x"},
    };
    for (const auto& [text, error] : bad) {
        // A new model for each text, so that instructions and registers left by one cannot affect
        // the next.
        SVF_CHAIN_MODEL model = chain();
        SVF_PLAYER player(model);
        EXPECT_FALSE(player.play(text)) << text;
        EXPECT_NE(player.error().find(error), std::string::npos) << text << ": " << player.error();
    }
}

// --- Driver ------------------------------------------------------------------

TEST_F(SvfWriterTest, DriverRefusalsLeaveNoFile)
{
    const FIO_PATH out(m_dir.file("chain.svf"));
    struct CASE {
        const char* device;
        const char* file;
        std::uint32_t operation;
        std::uint32_t id;
    };
    const CASE cases[] = {
        {"FSK66", "", 0, 210000},          // no programming file
        {"FSK66", "a.rbf", 0, 210010},     // unsupported extension
        {"KRD1P24", "a.pof", 0, 210015},   // die type 320
        {"TEV9X330", "a.pof", 0, 210015},  // TX9
        {"MRD22", "a.sof", 0, 210015},     // a family whose vectors are not in this library
    };
    for (const CASE& c : cases) {
        // Cleared for each case, so that the comparison below proves that exactly one message was
        // reported.
        m_messages.clear();
        // An empty file name selects a plain element, which has no programming file at all, not
        // one with an empty path.
        Chain chain = {c.file[0] != 0 ? named(c.device, c.file) : element(c.device)};
        chain[0]->set_operation_mask(c.operation);
        PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
        EXPECT_FALSE(writer.create_output_file(&chain, "10 MHz", out)) << c.device << " " << c.file;
        EXPECT_EQ(ids(), (std::vector<std::uint32_t>{c.id})) << c.device << " " << c.file << m_messages.dump();
        EXPECT_EQ(list_dir(m_dir.path()), std::vector<std::string>{});
    }
    // The IR buffer holds at least 60 bits.
    Chain three = {element("OLV74"), element("TEV7A18"), element("HPS_N26")};
    STREAM_WRITER w(&three);
    // 10 + 10 + 4 instruction bits. The buffer is sized by its minimum here, since the total is
    // smaller.
    EXPECT_EQ(w.writer.get_total_ir_length(), 24u);
    EXPECT_EQ(w.writer.get_ir_buffer_bits(), 60u);
}

TEST_F(SvfWriterTest, DriverWritesAFileThroughTheSeamThatPlays)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    PGM_CHAIN_ELEMENT* fpga = element("ORB140", PGM_TEST::sample_file("orb140.sof"));
    Chain chain = {element("OLV74"), fpga};
    // Kept to prove that the driver gives the element back with the operation mask it came with,
    // whatever it sets while writing.
    const std::uint32_t before = fpga->get_operation_mask();
    RECORDING_SEAM seam;
    PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
    writer.set_family_seam(&seam);
    const FIO_PATH out(m_dir.file("chain.svf"));
    ASSERT_TRUE(writer.create_output_file(&chain, "10 MHz", out)) << m_messages.dump();
    EXPECT_EQ(seam.calls, (std::vector<std::string>{"kron_and_keldravonn_phases(4)"}));
    EXPECT_EQ(writer.get_dr_length(0), 176u);
    EXPECT_EQ(writer.get_dr_length(1), 1u);
    EXPECT_EQ(writer.get_family_kinds(), std::uint32_t(PGMIO_SVF::SVF_KIND_SRAM));
    EXPECT_EQ(chain, (Chain{chain[0], fpga}));
    EXPECT_EQ(fpga->get_operation_mask(), before);
    // Read back from disk, so the player is given what the finished file holds and not what was
    // sent to a stream.
    const std::string text = PGM_TEST::read_file(out.fullpath());
    EXPECT_EQ(list_dir(m_dir.path()), std::vector<std::string>{"chain.svf"});
    SVF_CHAIN_MODEL model = model_of({chain[0]->get_device(), fpga->get_device()});
    SVF_PLAYER player(model);
    ASSERT_TRUE(player.play(text)) << player.error() << "\n" << text;
    EXPECT_EQ(model.instruction(0), 0x3FFu);  // every device in BYPASS at the end
    EXPECT_EQ(player.state(), PGM_TEST::TAP_STATE::IDLE);

    // A failing member fails the run and leaves no file.
    seam.result = false;
    PGMIO_SVF second(SVFE_OP_PROGRAM, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
    second.set_family_seam(&seam);
    // The file of the first run stays in the folder, so the listing below must show that one and
    // no other.
    EXPECT_FALSE(second.create_output_file(&chain, "10 MHz", FIO_PATH(m_dir.file("failed.svf"))));
    EXPECT_EQ(list_dir(m_dir.path()), std::vector<std::string>{"chain.svf"});
    // An output folder that does not exist: EPGMIO_FILE_IO_ERROR.
    seam.result = true;
    // The failed run before may have reported something, and the list below is meant to show the
    // I/O error alone.
    m_messages.clear();
    PGMIO_SVF third(SVFE_OP_PROGRAM, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
    third.set_family_seam(&seam);
    EXPECT_FALSE(third.create_output_file(&chain, "10 MHz", FIO_PATH(m_dir.file("none/x.svf"))));
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{210006}));
}

// On a disk without room the run fails with the I/O error naming the file and
// the system's reason, and leaves neither the file nor a temporary one.
TEST_F(SvfWriterTest, FullDiskNamesTheReasonAndLeavesNothing)
{
    Chain chain = {element("OLV74"), element("ORB140", PGM_TEST::sample_file("orb140.sof"))};
    RECORDING_SEAM seam;
    // The callback gets a folder on the full disk and hands its outcome back as one text, the
    // result followed by the messages. It comes back as run->text, with the names still in the
    // folder as run->left.
    const auto run = PGM_TEST::run_on_full_disk(m_dir.file("full"), [&](const std::string& d) {
        m_messages.clear();
        PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
        writer.set_family_seam(&seam);
        const bool written = writer.create_output_file(&chain, "10 MHz", FIO_PATH(d + "/x.svf"));
        return std::string(written ? "written\n" : "failed\n") + m_messages.dump();
    });
    // An empty result means that the full disk could not be set up here, so the test is skipped
    // rather than failed.
    if (!run) GTEST_SKIP() << "no private mount namespace";
    EXPECT_EQ(run->text,
              "failed\nError (210006): Can't save or open file " + m_dir.file("full/x.svf: No space left on device\n"));
    // The names after << are evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(run->left.empty()) << run->left.front();
}

TEST_F(SvfWriterTest, ConfigurationDeviceChainReachesItsFamilyMembers)
{
    for (const auto voltage : {SVFE_PROG_VOLTAGE_5_0V, SVFE_PROG_VOLTAGE_3_3V}) {
        Chain chain = {named("KRD2P20", "a.pof")};
        RECORDING_SEAM seam;
        PGMIO_SVF writer(SVFE_OP_VERIFY, false, 10000000, voltage, false);
        writer.set_family_seam(&seam);
        // Without loaded data the device takes no part: the phase runs with
        // the writer's own pulse widths.
        writer.create_output_file(&chain, "10 MHz", FIO_PATH(m_dir.file("krd.svf")));
        EXPECT_EQ(writer.get_family_kinds(), std::uint32_t(PGMIO_SVF::SVF_KIND_KRD));
        // Asserted because front() on an empty list is undefined. The result of create_output_file
        // is not checked; the point is which family step is reached first, and that it is the same
        // for both voltages.
        ASSERT_FALSE(seam.calls.empty()) << m_messages.dump();
        EXPECT_EQ(seam.calls.front(), "krd_create_silicon_id_vectors(0)");
    }
}

TEST_F(SvfWriterTest, CommandLineFrontEnd)
{
    PGMIO_CMD_LN_INTERFACE front;
    Chain chain = {element("ORB140")};
    // Both forms reach their writers, which refuse a chain without a file.
    for (const char* voltage : {"3.3v", "1.8v", "5.0v"}) {
        m_messages.clear();
        EXPECT_FALSE(front.create_output_file(&chain, "10 MHz", voltage, FIO_PATH(m_dir.file("a.svf")), false, 2));
        EXPECT_EQ(ids(), (std::vector<std::uint32_t>{210000})) << voltage;
    }
    m_messages.clear();
    EXPECT_FALSE(front.create_output_file(&chain, FIO_PATH(m_dir.file("a.jam"))));
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{210000}));
    // The spelling is matched exactly: "3.3V" with a capital V is not known and raises an internal
    // error before any writer can refuse the chain.
    PGM_TEST::expect_internal_error("Invalid programming voltage", "pgm/pgmio/pgmio_command_line_interface", [&] {
        front.create_output_file(&chain, "10 MHz", "3.3V", FIO_PATH(m_dir.file("a.svf")), false, 0);
    });
    EXPECT_EQ(list_dir(m_dir.path()), std::vector<std::string>{});
}
