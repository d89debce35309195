// The SVF parse thread on its own: the records it writes into the command
// buffer (byte goldens), and which statements it accepts or refuses with
// which session-log line.
#include <gtest/gtest.h>

#include <QSemaphore>

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pgm_test_support.h"
#include "pgmtq_run_driver.h"
#include "pgmtq_svf_buffer.h"
#include "pgmtq_svf_parsing.h"

namespace {

struct PARSED {
    bool ok = false;
    std::vector<std::uint8_t> bytes;  // what was released
    std::vector<std::string> log;     // "<type>:<text>"
    std::uint32_t total = 0;
    int line = 0;
    int available = 0;  // the data semaphore after the parse
    std::uint32_t frequency = 0;
};

// Parses text from a file; the buffer has the size a run gives it unless
// size is set.
PARSED parse_text(const std::string& text, std::uint32_t size = 0, const std::string& path = "")
{
    PGM_TEST::TempDir dir;
    const std::string file = path.empty() ? dir.write("t.svf", text) : path;
    std::uint64_t bytes = 0;
    const std::uint32_t lines = PGMTQ_RUN_DRIVER::count_file_lines(FIO_PATH(file), &bytes);
    const std::uint32_t assembly = size != 0 ? size : std::uint32_t(bytes + lines);
    PGMTQ_SVF_BUFFER buffer(assembly);
    PGMTQ_SVF_PARSING parser;
    parser.m_path = FIO_PATH(file);
    parser.m_assembly = &buffer;
    parser.m_semaphore = &buffer.semaphore();
    parser.m_line_count = lines;
    parser.m_assembly_size = assembly;
    PARSED out;
    QObject::connect(
        &parser, &PGMTQ_SVF_PARSING::emit_update_session_log, &parser,
        [&](QString t, int type) { out.log.push_back(std::to_string(type) + ":" + t.toStdString()); },
        Qt::DirectConnection);
    out.ok = parser.parse();
    out.total = parser.total_command();
    out.line = parser.line_number();
    out.frequency = parser.frequency();
    out.available = buffer.semaphore().available();
    for (std::uint32_t i = 0; i < parser.released_bytes(); ++i) out.bytes.push_back(buffer.at(i));
    return out;
}

std::vector<std::uint8_t> end_record(std::uint32_t records, std::uint32_t bytes)
{
    return {0xF0,
            0xDE,
            0xAD,
            0xBE,
            0xEF,
            std::uint8_t(records >> 24),
            std::uint8_t(records >> 16),
            std::uint8_t(records >> 8),
            std::uint8_t(records),
            std::uint8_t(bytes >> 24),
            std::uint8_t(bytes >> 16),
            std::uint8_t(bytes >> 8),
            std::uint8_t(bytes)};
}

std::vector<std::uint8_t> join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ChainDbgSvfParser, RecordsAreWrittenAsTheBufferLayoutSays)
{
    struct CASE {
        const char* text;
        std::vector<std::uint8_t> records;
        std::uint32_t count;
    };
    const CASE cases[] = {
        {"RUNTEST IDLE 100 TCK;\n", {0x10, 0x03, 0, 0, 0, 0x64, 0x01}, 1},
        {"SDR 12 TDI (ABC) TDO (FFF);\n", {0x33, 0, 0, 0, 0x0C, 0xBC, 0x0A, 0xFF, 0x0F}, 1},
        // Digits split over tokens and lines, odd and even counts, fewer digits than the length.
        {"SDR 20 TDI (1\n2 345);\n", {0x31, 0, 0, 0, 0x14, 0x45, 0x23, 0x01}, 1},
        {"SDR 24 TDI (A1B2C3);\n", {0x31, 0, 0, 0, 0x18, 0xC3, 0xB2, 0xA1}, 1},
        {"SDR 24 TDI (F);\n", {0x31, 0, 0, 0, 0x18, 0x0F, 0x00, 0x00}, 1},
        {"STATE RESET IDLE;\n", {0x40, 0x02, 0x00, 0x01}, 1},
        {"RUNTEST DRPAUSE 5 TCK ENDSTATE IRPAUSE;\n", {0x10, 0x23, 0, 0, 0, 5, 6, 13}, 1},
        {"ENDIR IRPAUSE; ENDDR DRPAUSE;\n", {0x50, 13, 0x60, 6}, 2},
        {"FREQUENCY 1.5E6 HZ;\n", {0x70, 0x00, 0x16, 0xE3, 0x60}, 1},
        {"HIR 0; TDR 4 TDI (5) MASK (F);\n", {0x80, 0, 0, 0, 0, 0xB5, 0, 0, 0, 4, 0x05, 0x0F}, 2},
        // A scan of the last length without fields.
        {"SIR 3 TDI (7);\nSIR 3;\n", {0x21, 0, 0, 0, 3, 0x07, 0x20, 0, 0, 0, 3}, 2},
        // What writes nothing.
        {"TRST OFF;\nPIOMAP (IN A OUT B);\nPIO (HL);\nRUNTEST 1E-3 SEC;\n", {}, 0},
        // A count of 0 is written as it is.
        {"RUNTEST 0 TCK;\n", {0x10, 0x02, 0, 0, 0, 0}, 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text);
        const PARSED p = parse_text(c.text);
        ASSERT_TRUE(p.ok);
        const std::uint32_t size = std::uint32_t(c.records.size()) + PGMTQ_SVF_END_RECORD_SIZE;
        EXPECT_EQ(p.bytes, join(c.records, end_record(c.count + 1, size)));
        EXPECT_EQ(p.total, c.count + 1);
        // Every byte written was released, and only those.
        EXPECT_EQ(std::uint32_t(p.available), size);
    }
}

// A long field in any layout (lines of digits alone, several words a line,
// either case, blanks and carriage returns around them, the ")" on a line of
// its own or after the digits) becomes the same bytes: the data the text was
// written from, least significant byte first.
TEST(ChainDbgSvfParser, LongFieldsGiveTheirDataWhateverTheirLayout)
{
    const std::uint32_t bits = 8 * 1021 + 5;  // an odd digit count: the first digit holds 1 bit
    std::vector<std::uint8_t> data((bits + 7) / 8);
    std::uint32_t x = 7;
    for (std::uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = std::uint8_t(x >> 16);
    }
    data.back() &= 0x1F;
    static const char HEX[] = "0123456789ABCDEF";
    std::string digits;  // most significant first
    for (std::size_t i = data.size(); i-- > 0;) {
        digits += HEX[data[i] >> 4];
        digits += HEX[data[i] & 15];
    }
    ASSERT_EQ(digits.size(), (bits + 3) / 4);
    auto layout = [&](std::size_t per_line, const std::string& before, const std::string& after, bool lower,
                      bool words) {
        std::string text = "SDR " + std::to_string(bits) + " TDI (\n";
        for (std::size_t at = 0; at < digits.size(); at += per_line) {
            std::string part = digits.substr(at, per_line);
            if (lower)
                for (char& c : part) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (words && part.size() > 2) part.insert(part.size() / 2, " ");
            text += before + part + after + "\n";
        }
        return text + ");\n";
    };
    const std::string layouts[] = {
        layout(255, "", "", false, false),
        layout(255, "\t ", "  \r", true, false),
        layout(100, " ", "", false, true),
        layout(7, "", "\r", true, true),
        // Digits after the "(" and before the ")" on the same lines.
        "SDR " + std::to_string(bits) + " TDI (" + digits.substr(0, 200) + "\n" + digits.substr(200, 300) + "\n" +
            digits.substr(500, 500) + "\n" + digits.substr(1000, 500) + "\n" + digits.substr(1500, 400) + "\n" +
            digits.substr(1900) + ");\n",
    };
    std::vector<std::uint8_t> expected = {0x31, 0, 0, std::uint8_t(bits >> 8), std::uint8_t(bits)};
    expected.insert(expected.end(), data.begin(), data.end());
    expected = join(expected, end_record(2, std::uint32_t(expected.size()) + PGMTQ_SVF_END_RECORD_SIZE));
    for (const std::string& text : layouts) {
        SCOPED_TRACE(text.substr(0, 120));
        const PARSED p = parse_text(text);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.bytes, expected);
    }
    // One digit more than the length allows is refused at its line; a line
    // of digits outside a field is no statement.
    std::string one_more = layout(255, "", "", false, false);
    one_more.insert(one_more.size() - 4, "0");
    const PARSED over = parse_text(one_more);
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.line, 1 + int((digits.size() + 254) / 255));
    const PARSED outside = parse_text("SDR 8 TDI (00);\nABCDEF\n");
    EXPECT_FALSE(outside.ok);
    EXPECT_EQ(outside.log, std::vector<std::string>{"2:Invalid command at line 2"});
}

// Lines as long as the line buffer allows and one character longer, in the
// parse (511) and in the run's count (299).
TEST(ChainDbgSvfParser, LinesUpToTheBufferAreReadAndLongerOnesRefused)
{
    const std::string fits = "SDR 8 TDI (00);" + std::string(511 - 15, ' ');
    ASSERT_EQ(fits.size(), 511u);
    EXPECT_TRUE(parse_text(fits + "\n", 64).ok);
    EXPECT_TRUE(parse_text(fits, 64).ok);
    for (const std::string& text : {fits + " \n", fits + " "}) {
        const PARSED p = parse_text("STATE IDLE;\n" + text, 64);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.log, std::vector<std::string>{"2:Line 2 is too long"});
        EXPECT_EQ(p.line, 2);
    }
    PGM_TEST::TempDir dir;
    std::uint64_t size = 0;
    const std::string line(299, 'x');
    EXPECT_EQ(PGMTQ_RUN_DRIVER::count_file_lines(FIO_PATH(dir.write("a.svf", line + "\n" + line)), &size), 2u);
    EXPECT_EQ(PGMTQ_RUN_DRIVER::count_file_lines(FIO_PATH(dir.write("b.svf", line + "x\n")), &size), 0u);
    EXPECT_EQ(PGMTQ_RUN_DRIVER::count_file_lines(FIO_PATH(dir.write("c.svf", "A;\n" + line + "x")), &size), 0u);
    // Lines across the reader's blocks are counted whole.
    std::string many;
    for (int i = 0; i < 20000; ++i) many += std::string(std::size_t(i % 290), 'y') + "\n";
    EXPECT_EQ(PGMTQ_RUN_DRIVER::count_file_lines(FIO_PATH(dir.write("d.svf", many)), &size), 20001u);
}

TEST(ChainDbgSvfParser, IniSwitchesAdjustTheRuntestCountAndDropFrequencies)
{
    {
        PGM_TEST::SettingOverride adjust("pgmtq_auto_adjust_runtest_tck", "on");
        const PARSED p = parse_text("FREQUENCY 1E6 HZ;\nRUNTEST 100 TCK;\n");
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(std::vector<std::uint8_t>(p.bytes.begin() + 5, p.bytes.begin() + 11),
                  (std::vector<std::uint8_t>{0x10, 0x02, 0, 0, 0x03, 0x20}));  // 800
    }
    {
        PGM_TEST::SettingOverride off("pgmtq_force_no_freq_setting_support", "on");
        const PARSED p = parse_text("FREQUENCY 1E6 HZ;\n");
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.bytes, end_record(1, 13));
    }
}

TEST(ChainDbgSvfParser, RecordsLargerThanTheFileGoIntoFurtherBlocks)
{
    // 4096 bits from one digit: 517 bytes from a file of 19.
    const PARSED p = parse_text("SDR 4096 TDI (0);\n");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.bytes.size(), 5u + 512u + 13u);
    EXPECT_EQ(p.bytes[0], 0x31);
    EXPECT_EQ(std::vector<std::uint8_t>(p.bytes.end() - 13, p.bytes.end()), end_record(2, 530));
    // A buffer of one byte still takes a whole file.
    const PARSED tiny = parse_text("STATE RESET;\nSTATE IDLE;\n", 1);
    ASSERT_TRUE(tiny.ok);
    EXPECT_EQ(tiny.bytes.size(), 3u + 3u + 13u);
}

// A run's buffer streams: the blocks the reader has passed are given back,
// the writer waits for room beyond the window, and what the reader takes is
// what was written.
TEST(ChainDbgSvfParser, AWindowedBufferHoldsTheWindowAndTheLargestRecordOnly)
{
    constexpr std::uint64_t MIB = 1u << 20;
    {
        PGMTQ_SVF_BUFFER b(1024, 4 * MIB);
        // 72 records, about 70 MiB in all, one of 6 MiB (larger than the window).
        std::vector<std::uint32_t> sizes;
        for (int i = 0; i < 72; ++i)
            sizes.push_back(i == 40 ? std::uint32_t(6 * MIB) : 100u + std::uint32_t(i % 3) * 700000u);
        bool reserved = true;
        std::thread writer([&] {
            std::vector<std::uint8_t> record;
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                // A refusal still releases the bytes: the reader never hangs.
                if (reserved && b.reserve(sizes[i])) {
                    record.assign(sizes[i], std::uint8_t(i * 7 + 1));
                    b.put_bytes(record.data(), sizes[i]);
                } else {
                    reserved = false;
                }
                b.semaphore().release(int(sizes[i]));
            }
        });
        std::uint32_t position = 0;
        bool same = true;
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            b.semaphore().acquire(int(sizes[i]));
            out.assign(sizes[i], 0);
            b.copy_out(position, out.data(), sizes[i]);
            position += sizes[i];
            same = same &&
                   std::all_of(out.begin(), out.end(), [&](std::uint8_t v) { return v == std::uint8_t(i * 7 + 1); });
        }
        writer.join();
        ASSERT_TRUE(reserved);
        EXPECT_TRUE(same);
        // The window, or the largest block twice (the one being written and
        // the next), never the file.
        EXPECT_LE(b.peak_held(), 12 * MIB);
        EXPECT_LE(b.held(), 12 * MIB);
    }
    {
        // Two blocks held past the window: the writer waits until the reader
        // passes into the second block, or until the buffer is cancelled.
        PGMTQ_SVF_BUFFER b(16, MIB);
        const std::vector<std::uint8_t> fives(17, 5);
        ASSERT_TRUE(b.reserve(16));
        b.put_bytes(fives.data(), 16);
        ASSERT_TRUE(b.reserve(17));  // a second block (only the first is held before it)
        b.put_bytes(fives.data(), 17);
        bool added = false;
        std::thread writer([&] { added = b.reserve(MIB); });
        EXPECT_EQ(b.at(16), 5);  // the reader moves into the second block: the first is given back
        writer.join();
        EXPECT_TRUE(added);
        std::thread cancelled([&] { added = b.reserve(2 * MIB); });
        b.cancel();
        cancelled.join();
        EXPECT_FALSE(added);
        // Without a window nothing waits and nothing is given back.
        PGMTQ_SVF_BUFFER keep(16);
        ASSERT_TRUE(keep.reserve(16));
        keep.put_bytes(fives.data(), 16);
        ASSERT_TRUE(keep.reserve(2 * MIB));
        keep.put_bytes(fives.data(), 16);
        ASSERT_TRUE(keep.reserve(4 * MIB));
        EXPECT_EQ(keep.at(20), 5);
        EXPECT_EQ(keep.held(), 16 + 6 * MIB);
    }
}

// Accepted and refused statements: the session-log line they write and the
// line the parse stopped at.
TEST(ChainDbgSvfParser, StatementsAreAcceptedOrRefusedWithTheirLine)
{
    std::string many_states = "STATE";
    for (int i = 0; i < 255; ++i) many_states += "\nIDLE";
    struct CASE {
        std::string text;
        bool ok;
        std::string log;  // "" for none
        int line;         // where a refusal stopped
    };
    const CASE cases[] = {
        {"sdr 8 tdi (a5);", true, "", 0},
        {"SDR 8 TDI (A5); // note\n! a comment\n   \nSDR 8 TDI (5A); ! note", true, "", 0},
        {"SDR 16 TDI (0001);\nSDR 16;\nSDR 8;", false, "2:Invalid command termination at line 3", 3},
        {"SDR 16 TDO (1234);", false, "2:Shift length had changed, TDI must be specified first", 1},
        {"SIR 0 TDI (0);", false, "", 1},
        {"HIR 0;", true, "", 0},
        {"HIR 0 TDI (0);", false, "2:No TDI, TDO, MASK and SMASK should be specified", 1},
        {"SDR 8 TDI (1FF);", true, "", 0},
        {"SDR 8 TDI (F1FF);", false, "", 1},
        {"SDR 8 TDI ();", false, "", 1},
        {"SDR 8 TDI (0G);", false, "", 1},
        {"SDR 8 TDI (00) TDI (00);", false, "", 1},
        {"SDR 8 TDI (A5) SMASK (FF);", true, "1:SMASK command is not supported", 0},
        {"SDR 64 TDI (01234567\n89ABCDEF);", true, "", 0},
        {"SDR 400000000 TDI (0);", false, "2:Shift length is too long at line 1", 1},
        {"SDR 300000 TDI (0);", false, "2:The data field at line 1 is much shorter than its shift length", 1},
        {"SDR 65540 TDI (0);", true, "", 0},
        {"SDR 8 TDI (00);\tSDR 8;\f\v", true, "", 0},
        {std::string(100, '\0'), false, "2:Invalid character at line 1", 1},
        {"SDR 8 TDI (00);\n\x01;", false, "2:Invalid character at line 2", 2},
        {"SDR 8 TDI (00); ! \x7F", false, "2:Invalid character at line 1", 1},
        {"RUNTEST 1000 TCK;", true, "", 0},
        {"RUNTEST IDLE 1000 TCK ENDSTATE DRPAUSE;", true, "", 0},
        {"RUNTEST 100 TCK 1E-3 SEC MAXIMUM 1.5 SEC;", true, "", 0},
        {"RUNTEST 1E-3 SEC;", true, "1:Command RUNTEST only supports Test Clock", 0},
        {"RUNTEST 10 SCK;", true, "1:Command RUNTEST only supports Test Clock", 0},
        {"RUNTEST IDLE;", false, "2:Invalid command termination at line 1", 1},
        {"RUNTEST DRSHIFT 10 TCK;", false, "", 1},
        {"RUNTEST 10 TCK ENDSTATE;", false, "2:Invalid command termination at line 1", 1},
        {"RUNTEST 10 TCK 20 TCK;", false, "", 1},
        {"ENDDR DRPAUSE;", true, "", 0},
        {"ENDIR IRSHIFT;", false, "", 1},
        {"ENDDR IDLE IDLE;", false, "", 1},
        {"STATE DRSHIFT DREXIT1 DRPAUSE;", true, "", 0},
        {"STATE NOWHERE;", false, "", 1},
        {many_states + ";", true, "", 0},
        {many_states + "\nIDLE;", false, "2:More than 255 states in STATE at line 257", 257},
        {"FREQUENCY 1.5E6 HZ;", true, "", 0},
        {"FREQUENCY 12E3 HZ;", true, "", 0},
        {"FREQUENCY 10E-3 HZ;", false, "", 1},
        {"FREQUENCY .5E6 HZ;", false, "2:Invalid FREQUENCY value at line 1", 1},
        {"FREQUENCY 5E9 HZ;", false, "2:Invalid FREQUENCY value at line 1", 1},
        {"FREQUENCY 4294967295 HZ;", true, "", 0},
        {"FREQUENCY 4294967296 HZ;", false, "2:Invalid FREQUENCY value at line 1", 1},
        {"FREQUENCY 1E6;", false, "2:Invalid command termination at line 1", 1},
        {"TRST OFF;", true, "", 0},
        {"TRST MAYBE;", false, "", 1},
        {"PIOMAP (IN A OUT B);\nPIO (HL);", true, "", 0},
        {"PIO (HLZ);", false, "2:Must define PIOMAP before PIO", 1},
        {"PIOMAP (IN A OUT B);\nPIO (HLZ);", false, "2:Invalid PIOMAP size", 2},
        {"PIOMAP (IN A OUT A);", false, "", 1},
        {"PIOMAP (IN TDI);", false, "", 1},
        {"PIOMAP (IN A);\nPIO (HQ);", false, "", 2},
        // A statement open at the end of the file fails the parse.
        {"SDR 8 TDI (00)", false, "2:The command at line 1 has no \";\" before the end of the file", 1},
        {"SIR 10 TDI (002)", false, "2:The command at line 1 has no \";\" before the end of the file", 1},
        {"SDR 8 TDI (00);\nSDR 8\nTDI (0", false, "2:The command at line 2 has no \";\" before the end of the file", 3},
        {"SDR 8 TDI (00);\nSMASK (0);", false, "2:Invalid command at line 2", 2},
        {"SDR 8 TDI (00);\n! " + std::string(600, 'x') + "\nSDR 8;", false, "2:Line 2 is too long", 2},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        const PARSED p = parse_text(c.text + "\n");
        EXPECT_EQ(p.ok, c.ok);
        if (c.log.empty())
            EXPECT_TRUE(p.log.empty()) << p.log.front();
        else
            EXPECT_EQ(p.log, std::vector<std::string>{c.log});
        if (!c.ok) {
            EXPECT_EQ(p.line, c.line);
            EXPECT_EQ(p.total, 0u);
        }
    }
    const PARSED freq = parse_text("FREQUENCY 1.5E6 HZ;\n");
    EXPECT_EQ(freq.frequency, 1500000u);
    EXPECT_EQ(parse_text("FREQUENCY 12E3 HZ;\n").frequency, 12000u);
    EXPECT_EQ(parse_text("FREQUENCY 1.25E1 HZ;\n").frequency, 12u);
}

TEST(ChainDbgSvfParser, TheScanLimitFollowsTheLargestConfigurationOfTheDatabase)
{
    // ORB288, the largest device, configures with 268,714,016 bits (its
    // image starts with a 0 bit); its configuration scan with padding fits.
    const std::uint64_t largest = 268714016;
    EXPECT_EQ(pgmtq_svf_max_scan_bits(), largest + largest / 4 + (1u << 20));
    const PARSED big = parse_text("SDR 268714224 TDI (" + std::string(200, '0') + ");\n");
    EXPECT_EQ(big.log, std::vector<std::string>{"2:The data field at line 1 is much shorter than its shift length"});
}

TEST(ChainDbgSvfParser, AnUnreadableFileFailsTheParse)
{
    PGM_TEST::TempDir dir;
    const PARSED p = parse_text("", 64, dir.file("missing.svf"));
    EXPECT_FALSE(p.ok);
    EXPECT_TRUE(p.bytes.empty());
    ASSERT_EQ(p.log.size(), 1u);
    EXPECT_EQ(p.log[0].rfind("2:Cannot open file", 0), 0u) << p.log[0];
}

TEST(ChainDbgSvfParser, LinesAreCountedAsTheRunDoes)
{
    PGM_TEST::TempDir dir;
    std::uint64_t size = 0;
    EXPECT_EQ(PGMTQ_RUN_DRIVER::count_file_lines(FIO_PATH(dir.write("a.svf", "A;\nB;\nC;\n")), &size), 4u);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(PGMTQ_RUN_DRIVER::count_file_lines(FIO_PATH(dir.write("b.svf", "")), &size), 0u);
    EXPECT_EQ(PGMTQ_RUN_DRIVER::count_file_lines(FIO_PATH(dir.write("c.svf", std::string(300, 'x'))), &size), 0u);
    EXPECT_EQ(PGMTQ_RUN_DRIVER::count_file_lines(FIO_PATH(dir.file("none.svf")), &size), 0u);
}

}  // namespace
