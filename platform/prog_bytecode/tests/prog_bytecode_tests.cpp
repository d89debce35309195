// The STAPL compiler: accepted forms, the checks and their report, the CRC
// statement, the compressed-array codec and the output file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core_templates.h"
#include "pgm_memory_probe.h"
#include "pgm_test_support.h"
#include "prog_bytecode.h"
#include "prog_bytecode_internal.h"

namespace {

// Builds the statement that matches the text before it, as four upper-case hexadecimal digits. The
// text must be complete, since the CRC covers its bytes exactly as given.
std::string crc_statement(const std::string& text)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "CRC %04X;\n",
                  unsigned(jbc2_crc16(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    return buffer;
}

// A program around the body of one procedure, with its CRC statement.
std::string program(const std::string& data, const std::string& body)
{
    const std::string text = "NOTE \"DEVICE\" \"KX100\";\nACTION RUN = MAIN;\nDATA D;\n" + data +
                             "ENDDATA;\nPROCEDURE MAIN USES D;\n" + body + "ENDPROC;\n";
    return text + crc_statement(text);
}

// Callers that look only at the report may leave the image out; a local one takes its place. The
// name t.jam is what the report shows as the source.
int compile(const std::string& text, std::string* report, std::vector<std::uint8_t>* image = nullptr,
            bool compress = false)
{
    std::vector<std::uint8_t> local;
    return jbc2_compile_text(text, "t.jam", compress, image != nullptr ? image : &local, report);
}

}  // namespace

TEST(Stapl, CrcOfCheckValue)
{
    const std::string s = "123456789";
    // Nine ASCII digits are the customary check input for a CRC. Another polynomial, start value,
    // bit order or final inversion would give another result.
    EXPECT_EQ(jbc2_crc16(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), 0x906E);
}

// The bodies share one set of declarations. Array a has no initial value because several bodies
// assign to it, and an array with initial data may not be written. The literals of k and m run
// over a line end on purpose: $AB and CD make up the 16 bits of k.
TEST(Stapl, AcceptedForms)
{
    // Each body compiles without a report.
    const std::string data =
        "INTEGER i = 0;\nINTEGER n = -5;\nINTEGER v[4] = 1, 2, 3;\nBOOLEAN b = 1;\n"
        "BOOLEAN r;\nBOOLEAN a[40];\nBOOLEAN k[16] = $AB\n CD;\nBOOLEAN m[8] = #1010\n1010;\n"
        "BOOLEAN l[3] = 1, 0, 1;\n";
    const char* const bodies[] = {
        "LET i = (1 + 2) * 3 - 4 / 2 % 3 << 1 >> 1;\n",
        "i = ~i & 7 | 8 ^ 3;\n",
        "b = !(i == 3) && (i != 4) || i < 2 && i > 1 || i <= 5 || i >= 6;\n",
        "i = ABS(-3) + INT(b) + v[2];\nb = BOOL(i);\n",
        "FOR i = 0 TO 3;\nPRINT \"i \", i, CHR$(65), b;\nNEXT i;\n",
        "FOR i = 10 TO 0 STEP -2;\nNEXT i;\n",
        "IF i > 2 THEN GOTO L;\nL: i = 1;\n",
        "a[7..0] = k[15..8];\na[39..8] = $FFFFFFFF;\na[3] = 1;\nb = a[3];\ni = INT(a[7..0]);\n",
        "DRSCAN 16, k[15..0];\nIRSCAN 10, $3FF;\nDRSCAN 8, i;\n",
        "DRSCAN 40, $0, CAPTURE a[39..0];\n",
        "DRSCAN 8, $0, COMPARE m[7..0], $FF, r;\nIRSCAN 4, #0101, COMPARE $5, $F, b;\n",
        "WAIT IDLE, 16 CYCLES, 100 USEC, IDLE;\nWAIT 5 USEC;\nWAIT DRPAUSE, 3 CYCLES;\n",
        "STATE RESET IDLE;\nIRSTOP IRPAUSE;\nDRSTOP IDLE;\n",
        "PREIR 3;\nPOSTIR 2, #11;\nPREDR 1;\nPOSTDR 16, k[15..0];\n",
        "EXPORT \"SET_NCS\", 1;\nEXPORT \"K\", k[15..0];\n",
        "CALL MAIN;\nRETURN;\nEXIT 0;\n",
        "' a comment\nINTEGER local = 3;\nBOOLEAN x[4];\nx[3..0] = $A;\n",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        std::string report;
        EXPECT_EQ(compile(program(data, body), &report), 0);
        // An empty report also shows that the CRC statement made by program() matched, since a
        // mismatch would leave a warning here.
        EXPECT_EQ(report, "");
    }
}

TEST(Stapl, ChecksNameTheLine)
{
    // Each case: data, body, the line and a piece of the report.
    struct Case {
        const char* data;
        const char* body;
        int line;
        const char* text;
    };
    const Case cases[] = {
        {"", "x = 1;\n", 6, "undeclared variable x"},
        {"INTEGER i;\nINTEGER I;\n", "", 5, "duplicate variable I"},
        {"BOOLEAN a[8];\n", "a[8] = 1;\n", 7, "index 8 outside array a[8]"},
        {"BOOLEAN a[8];\n", "a[0..3] = $1;\n", 7, "must run from the high index down"},
        {"INTEGER i;\n", "i = 1 == 1;\n", 7, "integer expected"},
        {"BOOLEAN b;\n", "b = 5;\n", 7, "Boolean expected"},
        {"BOOLEAN b;\nINTEGER i;\n", "b = b + i;\n", 8, "needs integer operands"},
        {"", "GOTO NOWHERE;\n", 6, "undeclared label NOWHERE"},
        {"", "CALL NOWHERE;\n", 6, "undeclared procedure NOWHERE"},
        {"INTEGER i;\n", "FOR i = 0 TO 3;\n", 7, "FOR without NEXT"},
        {"INTEGER i;\n", "NEXT i;\n", 7, "NEXT i without FOR"},
        {"BOOLEAN k[8] = $FF;\n", "k[0] = 0;\n", 7, "has initial data"},
        {"BOOLEAN k[4] = $1F;\n", "", 4, "initial value too large"},
        {"", "STATE NOWHERE;\n", 6, "unknown JTAG state"},
        {"", "i = 1\n", 6, "undeclared variable i"},
        {"INTEGER i;\n", "i = 1\nEXIT 0;\n", 8, "expected ';'"},
        {"INTEGER i = 99999999999;\n", "", 4, "number too large"},
        {"", "PRINT \"open;\n", 6, "unterminated string"},
        {"", "WAIT IDLE;\n", 6, "WAIT needs CYCLES or USEC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string report;
        // The image starts with one byte in it, so finding it empty afterwards proves that a
        // failed compile clears it.
        std::vector<std::uint8_t> image{1};
        EXPECT_NE(compile(program(c.data, c.body), &report, &image), 0);
        EXPECT_TRUE(image.empty());
        EXPECT_EQ(report.rfind("error," + std::to_string(c.line) + ",0,0,t.jam(" + std::to_string(c.line) + "): ", 0),
                  0u)
            << report;
        EXPECT_NE(report.find(c.text), std::string::npos) << report;
    }
}

// Both blocks declare i, but only B declares j. Q has no USES clause, so it compiles only if the
// search goes on past A to B.
TEST(Stapl, DataBlocksAreSeenWithAndWithoutUses)
{
    // The USES block first, then any data block in source order.
    const std::string text =
        "DATA A;\nINTEGER i;\nENDDATA;\nDATA B;\nINTEGER i;\nINTEGER j;\nENDDATA;\n"
        "PROCEDURE P USES B;\ni = 1;\nENDPROC;\nPROCEDURE Q;\ni = 2;\nj = 3;\nENDPROC;\n";
    std::string report;
    // Only the return code is compared: the source has no CRC statement, which brings a warning
    // and still returns 0.
    EXPECT_EQ(compile(text, &report), 0) << report;
}

// A wrong or missing CRC is a warning that still yields an image, while text after the CRC
// statement is an error. The warning carries the line, the CRC stated in the source and the one
// computed.
TEST(Stapl, CrcStatementReport)
{
    const std::string body = "NOTE \"A\" \"B\";\n";
    const unsigned good = jbc2_crc16(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    char wrong[32], expect_wrong[64], expect_missing[64];
    // Flipping one bit makes sure the stated value differs from the right one, whatever that is.
    std::snprintf(wrong, sizeof wrong, "CRC %04X;\n", good ^ 0x0100);
    std::snprintf(expect_wrong, sizeof expect_wrong, "warning,2,%X,%X,", good ^ 0x0100, good);
    std::snprintf(expect_missing, sizeof expect_missing, "warning,2,0,%X,", good);
    const std::string crlf = "NOTE \"A\" \"B\";\r\n";
    char expect_wrong_crlf[64];
    // When neither form of a CR LF text matches, the computed value in the warning is that of the
    // bytes as they are, carriage return included.
    std::snprintf(expect_wrong_crlf, sizeof expect_wrong_crlf, "warning,2,%X,%X,", good ^ 0x0100,
                  unsigned(jbc2_crc16(reinterpret_cast<const std::uint8_t*>(crlf.data()), crlf.size())));
    struct Case {
        std::string text;
        int rc;
        std::string report_start;
    };
    const Case cases[] = {
        {body + crc_statement(body), 0, ""},
        {body + wrong, 0, expect_wrong},
        {body, 0, expect_missing},  // names the line past the end
        {body + crc_statement(body) + body, 1, "error,2,0,0,"},
        // Lines ending in CR LF: the CRC of the text with LF line ends, or of
        // the bytes as they are, is accepted; any other is not.
        {crlf + crc_statement(body), 0, ""},
        {crlf + crc_statement(crlf), 0, ""},
        {crlf + wrong, 0, expect_wrong_crlf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string report;
        std::vector<std::uint8_t> image;
        EXPECT_EQ(compile(c.text, &report, &image), c.rc);
        EXPECT_EQ(report.substr(0, c.report_start.size()), c.report_start) << report;
        // An empty prefix matches any report, so the cases that expect silence need this
        // comparison of the whole report.
        if (c.report_start.empty()) {
            EXPECT_EQ(report, "");
        }
        EXPECT_EQ(image.empty(), c.rc != 0);
    }
}

// The same literal is tried against two array sizes: 32 bits are the 4 bytes it holds, while 40
// bits would need 5 and must be refused.
TEST(Stapl, CompressedLiteralMustExpandToTheArray)
{
    // An "@" stream made here: length 4, one literal of 00 01 02, one of 03 FF FF.
    std::vector<std::uint8_t> bytes = {0x00, 0x01, 0x02, 0x03};
    const std::vector<std::uint8_t> stream = jbc2::compress(bytes);
    std::string text;
    std::uint32_t acc = 0;
    int have = 0;
    const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@";
    for (std::uint8_t b : stream) {
        // Each byte goes in above the bits still waiting, and characters are taken from the low
        // end, six bits at a time. The first byte is the low byte of the length, 04: it gives the
        // character 4 and leaves two zero bits for the next one.
        acc |= std::uint32_t(b) << have;
        have += 8;
        while (have >= 6) {
            text += alphabet[acc & 63];
            acc >>= 6;
            have -= 6;
        }
    }
    // Whatever is left, two or four bits, becomes a last character whose upper bits are zero.
    if (have > 0) text += alphabet[acc & 63];
    std::string report;
    EXPECT_EQ(compile(program("BOOLEAN a[32] = @" + text + ";\n", ""), &report), 0) << report;
    EXPECT_NE(compile(program("BOOLEAN a[40] = @" + text + ";\n", ""), &report), 0);
    EXPECT_NE(report.find("expand to 4 bytes, not 5"), std::string::npos) << report;
}

// Compiles one program twice, once with its literals written out and once with empty literals
// whose bytes come beside the source, and expects the same image. A stream bound to the wrong
// array, or data after a stream at a wrong offset, would make the images differ.
TEST(Stapl, StreamsGivenBesideTheSourceCompileAsTheirText)
{
    // Two compressed arrays between plain ones, so that data follows each
    // stream in the data section; the last plain one's bytes are given too
    // (an empty "$" literal).
    std::mt19937 rng(11);
    std::vector<std::vector<std::uint8_t>> streams;
    std::vector<std::string> texts;
    for (const std::size_t n : {std::size_t(3000), std::size_t(500)}) {
        std::vector<std::uint8_t> bytes(n);
        // Runs of 20 equal bytes among random values from 0 to 2: compressible, but not trivially
        // so. The fixed seed gives the same data at each run.
        for (std::size_t i = 0; i < n; ++i) bytes[i] = std::uint8_t(i % 50 < 20 ? 0x5A : rng() % 3);
        streams.push_back(jbc2::compress(bytes));
        // The text form, and the bytes it gives back (the padding of its
        // last character can add a zero byte).
        std::string text;
        std::uint32_t acc = 0;
        int have = 0;
        for (std::uint8_t b : streams.back()) {
            acc |= std::uint32_t(b) << have;
            for (have += 8; have >= 6; have -= 6, acc >>= 6)
                text += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@"[acc & 63];
        }
        if (have > 0) text += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@"[acc & 63];
        texts.push_back(text);
        // The given stream must equal what the text decodes to, padding included. A stream of 4
        // bytes, for example, has 32 bits and takes 6 characters; these hold 36 bits, which round
        // up to 5 bytes, the last of them zero.
        streams.back().resize((text.size() * 6 + 7) / 8, 0);
    }
    // The array sizes are tied to the streams made above: 24000 bits are 3000 bytes and 4000 bits
    // are 500. The last literal has a default so that the other two can be changed alone.
    const auto data = [](const std::string& first, const std::string& second, const std::string& third = "1234") {
        return "BOOLEAN p[8] = $A5;\nBOOLEAN c[24000] = @" + first + ";\nINTEGER v[2] = 7, 9;\nBOOLEAN d[4000] = @" +
               second + ";\nBOOLEAN q[16] = $" + third + ";\n";
    };
    // The bytes of $1234 with the low one first, as the last hexadecimal digit holds the lowest
    // bits.
    streams.push_back({0x34, 0x12});
    const std::string body = "DRSCAN 8, p[7..0];\nDRSCAN 24000, c[23999..0];\nDRSCAN 4000, d[3999..0];\n";
    std::string report;
    std::vector<std::uint8_t> from_text, given_image;
    ASSERT_EQ(compile(program(data(texts[0], texts[1]), body), &report, &from_text), 0) << report;
    std::vector<std::vector<std::uint8_t>> given = streams;
    // Here the empty literals are followed by a line end, and in the file compile below directly
    // by ';'. Both must count as empty and take the next stream.
    ASSERT_EQ(jbc2_compile_text(program(data("\n", "", "\n"), body), "t.jam", false, &given_image, &report, &given), 0)
        << report;
    EXPECT_TRUE(report.empty()) << report;
    EXPECT_EQ(given_image, from_text);
    // Written to a file a piece at a time: the same bytes.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("staplc_given_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".jbc");
    // Filled again from streams, so that this call does not depend on what the one before left in
    // given.
    given = streams;
    ASSERT_EQ(jbc2_compile_to_file(program(data("", "", ""), body), "t.jam", file.string().c_str(), false, &given, &report),
              0)
        << report;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              from_text);
    std::filesystem::remove(file);
    // An "@" without characters beyond the streams given is refused.
    given.assign(1, streams[0]);
    // With a single stream the first "@" takes index 0, and the second finds none left.
    EXPECT_NE(jbc2_compile_text(program(data("", ""), body), "t.jam", false, &given_image, &report, &given), 0);
    EXPECT_NE(report.find("empty Boolean literal"), std::string::npos) << report;
}

TEST(Stapl, CompressRoundTrip)
{
    std::mt19937 rng(7);
    for (std::size_t n : {std::size_t(1), std::size_t(3), std::size_t(1000), std::size_t(40000)}) {
        std::vector<std::uint8_t> in(n);
        // Stretches of 40 zeros alternate with 57 bytes of small random values, so the input
        // offers both long and short repeats.
        for (std::size_t i = 0; i < n; ++i) in[i] = std::uint8_t(i % 97 < 40 ? 0 : rng() % 4);
        const std::vector<std::uint8_t> stream = jbc2::compress(in);
        std::vector<std::uint8_t> out;
        // The output limit is exactly n, which shows that the limit itself is allowed; n - 1
        // further down must fail.
        ASSERT_TRUE(jbc2::uncompress(stream.data(), stream.size(), n, &out));
        EXPECT_EQ(out, in);
        // The size alone, as an array's initial value is checked.
        std::size_t length = 0;
        EXPECT_TRUE(jbc2::uncompressed_size(stream.data(), stream.size(), n, &length));
        EXPECT_EQ(length, n);
        EXPECT_FALSE(jbc2::uncompressed_size(stream.data(), stream.size(), n - 1, &length));
        // The 32-bit length alone outweighs an input of 1 or 3 bytes, so a gain is asked only of
        // the larger ones.
        if (n >= 1000) {
            EXPECT_LT(stream.size(), n);
        }
    }
    // A block of noise repeated: within the window the copies take the
    // repeats (the stream is a small part of the input); just beyond it
    // nothing can be copied, yet the data still comes back whole.
    for (std::size_t period : {std::size_t(jbc2::COMPRESS_WINDOW - 1), std::size_t(jbc2::COMPRESS_WINDOW + 1)}) {
        SCOPED_TRACE(period);
        // Six periods, of which only the first is new. At a distance of 8190 the other five can be
        // copied, so about a sixth of the input must be stored, which leaves room below the
        // quarter tested.
        std::vector<std::uint8_t> in(6 * period);
        for (std::size_t i = 0; i < period; ++i) in[i] = std::uint8_t(rng());
        for (std::size_t i = period; i < in.size(); ++i) in[i] = in[i - period];
        const std::vector<std::uint8_t> stream = jbc2::compress(in);
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(jbc2::uncompress(stream.data(), stream.size(), in.size(), &out));
        EXPECT_EQ(out, in);
        if (period < jbc2::COMPRESS_WINDOW) {
            EXPECT_LT(stream.size(), in.size() / 4);
        } else {
            // At a distance of 8192 the repeats are out of reach. The noise is then stored as
            // literals, and the length and token bits make the stream larger than the input.
            EXPECT_GT(stream.size(), in.size());
        }
    }
    // Damaged streams stop: a back reference before the start, a short stream.
    const std::vector<std::uint8_t> back = {4, 0, 0, 0, 0x03, 0x02};  // copy at position 0
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(jbc2::uncompress(back.data(), back.size(), 16, &out));
    // The length says 200 but a single byte follows. With a limit of 1000 the stream ends too
    // early; with a limit of 100 the stated length is too large as well.
    const std::vector<std::uint8_t> short_stream = {200, 0, 0, 0, 0};
    EXPECT_FALSE(jbc2::uncompress(short_stream.data(), short_stream.size(), 1000, &out));
    EXPECT_FALSE(jbc2::uncompress(short_stream.data(), short_stream.size(), 100, &out));
    std::size_t length = 0;
    EXPECT_FALSE(jbc2::uncompressed_size(back.data(), back.size(), 16, &length));
    EXPECT_FALSE(jbc2::uncompressed_size(short_stream.data(), short_stream.size(), 1000, &length));
}

// Compiles from file to file and compares with the in-memory result. The two compiles see
// different source names, so the image must not depend on the name.
TEST(Stapl, FileCompileWritesOnlyGoodOutput)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("staplc_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // A directory left by an earlier run with the same seed would spoil the checks that no output
    // exists.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "good.jam").string(), bad = (dir / "bad.jam").string();
    // The temporary stream is closed at the end of the statement, so the source is complete on
    // disk before the compiler opens it.
    std::ofstream(good) << program("INTEGER i;\n", "i = 1;\n");
    std::ofstream(bad) << program("", "i = 1;\n");
    std::string report;
    EXPECT_EQ(jbc2_compile(good.c_str(), (dir / "good.jbc").string().c_str(), 0, 1, 0, &report), 0) << report;
    std::vector<std::uint8_t> image;
    ASSERT_EQ(compile(program("INTEGER i;\n", "i = 1;\n"), &report, &image, true), 0);
    std::ifstream in(dir / "good.jbc", std::ios::binary);
    const std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, image);
    // .gz: gzip of the same bytes.
    EXPECT_EQ(jbc2_compile(good.c_str(), (dir / "good.jbc.gz").string().c_str(), 0, 1, 0, &report), 0);
    BTL_ZIFSTREAM gz((dir / "good.jbc.gz").string());
    EXPECT_TRUE(gz.is_zstream());
    const std::vector<std::uint8_t> unpacked((std::istreambuf_iterator<char>(gz)), std::istreambuf_iterator<char>());
    EXPECT_EQ(unpacked, image);
    // A failed compile leaves no output.
    EXPECT_NE(jbc2_compile(bad.c_str(), (dir / "bad.jbc").string().c_str(), 0, 0, 0, &report), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.jbc"));
    EXPECT_NE(jbc2_compile((dir / "missing.jam").string().c_str(), (dir / "m.jbc").string().c_str(), 0, 0, 0, &report),
              0);
    EXPECT_NE(report.find("cannot open"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// Feeds the compiler randomly damaged sources and checks only that its answers agree with each
// other: a failure comes with an empty image and a report that starts with an error. The fixed
// seed makes a failing round repeatable.
TEST(Stapl, MutatedSourcesNeverCrash)
{
    const std::string base = program("INTEGER i = 0;\nBOOLEAN a[40];\nBOOLEAN k[16] = $ABCD;\n",
                                     "FOR i = 0 TO 3;\nPRINT \"i \", i;\nNEXT i;\nDRSCAN 16, k[15..0];\n"
                                     "DRSCAN 8, $0, COMPARE $FF, $FF, a[0];\nWAIT 5 USEC;\nIF i > 2 THEN GOTO L;\n"
                                     "L: a[7..0] = k[7..0];\nEXIT i;\n");
    const std::string pieces[] = {"(",  ")", "[",    "]",       "..",  ";",    ",", "$", "@",          "#", "\"", "'",
                                  "\n", "-", "9999", "ENDPROC", "FOR", "NEXT", "a", "k", "((((((((((", "!", "=",  ":"};
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        // The bound is drawn anew at each test. It lies between 1 and 4, so there is at least one
        // change and never a fifth.
        for (int m = 0; m < 1 + int(rng() % 4); ++m) {
            // The position may be the very end, which insert and erase accept; overwriting a
            // character needs the check below.
            const std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
                case 0:
                    text.insert(at, pieces[rng() % std::size(pieces)]);
                    break;
                case 1:
                    text.erase(at, rng() % 8);
                    break;
                default:
                    if (at < text.size()) text[at] = char(rng() % 256);
            }
        }
        std::string report;
        std::vector<std::uint8_t> image;
        const int rc = compile(text, &report, &image, (round & 1) != 0);
        // A damaged source may still compile, for instance when only a string changed, as a CRC
        // mismatch is no more than a warning. Success is therefore not a failure of the test.
        if (rc != 0) {
            EXPECT_TRUE(image.empty());
            EXPECT_EQ(report.rfind("error,", 0), 0u);
        }
    }
    // Deep nesting and long chains are refused, not followed.
    std::string deep = "(";
    // 5001 opening parentheses, and below a sum of 100001 terms: one strains the nesting of an
    // expression, the other its length.
    for (int i = 0; i < 5000; ++i) deep += "(";
    std::string chain = "1";
    for (int i = 0; i < 100000; ++i) chain += "+1";
    for (const std::string& e : {deep, chain}) {
        std::string report;
        EXPECT_NE(compile(program("INTEGER i;\n", "i = " + e + ";\n"), &report), 0);
    }
}

// Hostile sources: each is refused with its message, at its line, in
// bounded memory (the source is made beforehand, so only the compiler's own
// growth counts).
TEST(Stapl, HostileSourcesAreRefusedInBoundedMemory)
{
    // Three times MAX_LINE, so a line holding it is past the limit well before its end.
    const std::string big(3 << 20, 'x');
    std::string nested;
    for (int i = 0; i < 3000; ++i) nested += "IF i == 0 THEN\n";
    nested += "i = 1;\n";
    // Values spaced out, so that a few tokens fill the line.
    std::string numbers = "INTEGER n[40000] = 1";
    // Each value takes 102 characters, so the line limit is reached after some 10280 of them. The
    // 30001 values would fit the 40000 elements, which leaves the line length as the only reason
    // to refuse.
    for (int i = 0; i < 30000; ++i) numbers += ",1" + std::string(100, ' ');
    numbers += ";\n";
    struct Case {
        const char* name;
        std::string data, body;
        int line;
        const char* text;
    };
    const Case cases[] = {
        // The 257th IF (line 6 + 256) is one too many.
        {"3000 nested IF statements", "INTEGER i;\n", nested, 263, "IF statements nested too deeply"},
        {"a 3 MB line of blanks", "", std::string(3 << 20, ' ') + "i = 1;\n", 6, "line too long"},
        {"a 3 MB comment", "", "' " + big + "\n", 6, "line too long"},
        {"a 3 MB Boolean literal", "BOOLEAN b[8] = #" + std::string(3 << 20, '1') + ";\n", "", 4, "line too long"},
        {"a 3 MB line of numbers", numbers, "", 4, "line too long"},
        {"a 100 KB name", "INTEGER " + std::string(100000, 'x') + ";\n", "", 4, "name too long"},
        {"a 3 MB string", "", "PRINT \"" + big + "\";\n", 6, "line too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = program(c.data, c.body);
        const std::string head = "error," + std::to_string(c.line) + ",";
        // True only if the compile fails, the report begins with the expected line and it holds
        // the expected text. Used both in the child and, after a failure, here.
        auto refused = [&](std::string* report) {
            return compile(text, report) != 0 && report->rfind(head, 0) == 0 &&
                   report->find(c.text) != std::string::npos;
        };
        // Run once, in a child that measures: the line is not taken whole,
        // and nothing grows with the tokens.
        const PGM_TEST::MEMORY_PROBE probe = PGM_TEST::probe_memory([&] {
            std::string report;
            return refused(&report) ? 0 : 1;
        });
        // A negative growth would slip under the upper bound below, so it is ruled out first.
        EXPECT_GE(probe.growth_kib, 0);
        EXPECT_LT(probe.growth_kib, 8 * 1024) << "KiB";
        // The child's report is local to it and lost, so a failed case is run again here to show
        // the start of the message.
        if (probe.result != 0) {
            std::string report;
            EXPECT_TRUE(refused(&report)) << report.substr(0, 200);
        }
    }
    // The limit itself compiles.
    std::string deepest;
    // These stand on one line of about 3840 characters, far below the line limit, so that only the
    // nesting depth is tested.
    for (int i = 0; i < 256; ++i) deepest += "IF i == 0 THEN ";
    std::string report;
    EXPECT_EQ(compile(program("INTEGER i;\n", deepest + "i = 1;\n"), &report), 0) << report;
}

// The configuration array of a 256 Mbit device (image and header past 2^28
// bits) is taken; an array above 2^29 bits is refused.
TEST(Stapl, ArraySizeLimit)
{
    std::string report;
    // 268714224 lies just above 2^28 = 268435456, and 536870913 is 2^29 + 1, the first size
    // refused.
    EXPECT_EQ(compile(program("BOOLEAN a[268714224];\n", ""), &report), 0) << report;
    EXPECT_NE(compile(program("BOOLEAN a[536870913];\n", ""), &report), 0);
    EXPECT_NE(report.find("array size of a out of range"), std::string::npos) << report;
}

// A source file larger than the compiler takes is refused by its size; a
// sparse file of 1 GB is never read.
TEST(Stapl, OversizedSourceFileIsRefusedBySize)
{
    PGM_TEST::TempDir dir;
    const std::string path = dir.file("huge.jam");
    {
        std::ofstream(path) << "NOTE \"DEVICE\" \"KX100\";\n";
    }
    // Extends the small file to 2^30 bytes without writing them, four times MAX_SOURCE.
    ASSERT_EQ(::truncate(path.c_str(), off_t(1) << 30), 0);
    const PGM_TEST::MEMORY_PROBE probe = PGM_TEST::probe_memory([&] {
        std::string r;
        return jbc2_compile(path.c_str(), dir.file("huge.jbc").c_str(), 0, 0, 0, &r);
    });
    // The probe hands back the compile's own return code, 3 for a source refused by its size.
    EXPECT_EQ(3, probe.result);
    EXPECT_GE(probe.growth_kib, 0);
    // Reading even a small part of the gigabyte into memory would go past this 1 MiB bound.
    EXPECT_LT(probe.growth_kib, 1024) << "KiB";
    std::string report;
    // Run again in this process, because the report filled in the child does not come back.
    EXPECT_EQ(jbc2_compile(path.c_str(), dir.file("huge.jbc").c_str(), 0, 0, 0, &report), 3);
    EXPECT_NE(report.find("file too large"), std::string::npos) << report;
    EXPECT_FALSE(std::filesystem::exists(dir.file("huge.jbc")));
}
