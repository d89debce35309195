// The template language of the STAPL writer, its data arrays and the
// compressor: a table of small templates with their output or internal
// error, the array forms at their edges, and compress/expand round trips
// through the byte-code reader's expander.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_jam_export.h"
#include "pgmio_jbi_export.h"

namespace {

const char* const TEMPLATE_SOURCE = "pgm/pgmio/pgmio_jam";

using Bytes = std::vector<std::uint8_t>;

struct FILTER_RESULT {
    bool ok = false;
    std::string output;
    std::string error;  // the internal error's condition, if any
};

FILTER_RESULT filter(const std::string& text, std::uint32_t flags)
{
    PGM_TEST::InternalErrorTrap trap;
    PGMIO_JAM writer;
    std::istringstream in(text);
    std::ostringstream out;
    FILTER_RESULT result;
    try {
        result.ok = writer.jam2_filter(flags, nullptr, in, out);
    } catch (const PGM_TEST::InternalError& e) {
        EXPECT_EQ(e.file, TEMPLATE_SOURCE);
        result.error = e.condition;
    }
    result.output = out.str();
    return result;
}

TEST(JamTemplateLanguage, ControlLines)
{
    PGM_TEST::MessageCapture messages;
    const std::string long_line(5000, 'x');
    struct CASE {
        const char* name;
        std::string text;
        std::uint32_t flags;
        std::string output;
        std::string error;
    };
    const CASE cases[] = {
        {"text and empty lines", "A\n\nB\r\n\n", 0, "A\nB\n", ""},
        {"or with blanks, second true", "#IF KRD || KRW\nx\n#ELSE\ny\n#ENDIF\n", JAM_FLAG_KRW, "x\n", ""},
        {"or without blanks, first true", "#IF KRD||KRW\nx\n#ELSE\ny\n#ENDIF\n", JAM_FLAG_KRD, "x\n", ""},
        {"or, none true", "#IF KRD || KRW\nx\n#ELSE\ny\n#ENDIF\n", JAM_FLAG_KRON, "y\n", ""},
        {"inner condition not evaluated, its ELSE stays inactive",
         "#IF KRD\n#IF NO_SUCH_WORD\na\n#ELSE\nb\n#ENDIF\n#ELSE\nc\n#ENDIF\nd\n", 0, "c\nd\n", ""},
        {"nested, both true", "#IF KRON\n#IF SFL\na\n#ELSE\nb\n#ENDIF\n#ENDIF\n", JAM_FLAG_KRON | JAM_FLAG_SFL, "a\n",
         ""},
        {"second ELSE inverts again", "#IF KRD\na\n#ELSE\nb\n#ELSE\nc\n#ENDIF\n", 0, "b\n", ""},
        {"ERROR in a false block", "#IF KRD\n#ERROR no KRD here\n#ENDIF\nz\n", 0, "z\n", ""},
        {"ERROR in an active block", "a\n#ERROR chain not supported\nb\n", 0, "a\n", " chain not supported"},
        {"indented IF is text", " #IF KRD\n", 0, " #IF KRD\n", ""},
        {"IF glued to letters", "#IFKRD\n", 0, "", "unrecognized control statement"},
        {"unknown GENERATE type", "#GENERATE NO_SUCH_SECTION\n", 0, "", "unrecognized type in GENERATE statement"},
        {"ELSE without IF", "#ELSE\n", 0, "", "ELSE statement encountered without IF statement"},
        {"ENDIF without IF", "#ENDIF\n", 0, "", "ENDIF statement encountered without IF statement"},
        {"IF without ENDIF", "#IF KRD\n", 0, "", "unterminated block (IF statement without ENDIF)"},
        {"IF without condition", "#IF\n", 0, "", "condition not specified for IF statement"},
        {"IF with blanks only", "#IF   \n", 0, "", "condition not specified for IF statement"},
        {"unknown word", "#IF KRD || NO_SUCH_WORD\n#ENDIF\n", 0, "", "invalid condition for IF statement"},
        {"operator without second word", "#IF KRD ||\n#ENDIF\n", 0, "", "last_valid_char > -1"},
        {"long lines are read whole", long_line + "\nend\n", 0, long_line + "\nend\n", ""},
        {"KELDRAVONN words by speed mode", "#IF KELDRAVONN\nk\n#ENDIF\n#IF KELDRAVONN_SPEED_MODE\ns\n#ENDIF\n",
         JAM_FLAG_KELDRAVONN, "k\n", ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const FILTER_RESULT r = filter(c.text, c.flags);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.output, c.output);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok);
        }
    }
}

TEST(JamTemplateLanguage, ClassSectionsWithoutTheirGeneratorRefuseTheRun)
{
    PGM_TEST::MessageCapture messages;
    for (const char* type : {"KRD", "TEVII", "KRON", "UNI_ENGINE_ACT", "UNI_ENGINE_PROC_MAIN_FUSE"}) {
        SCOPED_TRACE(type);
        messages.clear();
        const FILTER_RESULT r = filter(std::string("a\n#GENERATE ") + type + "\nb\n", 0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.output, "a\n");  // the rest of the template is not copied
        EXPECT_TRUE(messages.has_id(210066)) << messages.dump();
    }
}

TEST(JamTemplateLanguage, LegalNoticeIsLeftOutForRegressionRuns)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    const FILTER_RESULT r = filter("#GENERATE LEGAL\nx\n", 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "x\n");
}

TEST(JamTemplateLanguage, TemplatePathHonoursTheOverrides)
{
    {
        PGM_TEST::EnvOverride env("PGMIO_JAM_TEMPLATE_DIR", "/some/dir");
        EXPECT_EQ(PGMIO_JAM::get_template_path("jam2"), "/some/dir/jam2.jam");
    }
    PGM_TEST::EnvOverride env("PGMIO_JAM_TEMPLATE_DIR", "");
    {
        PGM_TEST::SettingOverride setting("pgmio_jam_template_dir", "/other/");
        EXPECT_EQ(PGMIO_JAM::get_template_path("jam2_ic"), "/other/jam2_ic.jam");
    }
    // By default the templates sit beside the library, where the build puts
    // them.
    const std::string shipped = PGMIO_JAM::get_template_path("jam2");
    EXPECT_NE(shipped.find("/lib/jam2.jam"), std::string::npos) << shipped;
    EXPECT_TRUE(std::ifstream(shipped).good()) << shipped;
    EXPECT_TRUE(std::ifstream(PGMIO_JAM::get_template_path("jam2_ic")).good());
}

// --- Arrays ---------------------------------------------------------------

// A writer whose arrays go to a string: key-programming arrays (mode 256,
// operation 1 gives A108).
struct ARRAY_WRITER {
    PGMIO_JAM writer;
    std::ostringstream out;
    explicit ARRAY_WRITER(bool compress)
    {
        writer.gen_cmp_file(compress);
        writer.set_conversion_mode(SVF_JAM_2);
        writer.set_svf_mode(256);
        writer.set_operation(1);
        writer.set_output_stream(&out);
    }
};

Bytes random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = std::uint8_t(rng());
    return b;
}

// The 6-bit text decoded independently: characters to values, values to
// bits least significant first.
Bytes decode_6bit(const std::string& text)
{
    Bytes bytes;
    std::uint32_t bit = 0;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'Z')
            v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 36;
        else if (c == '_')
            v = 62;
        else if (c == '@')
            v = 63;
        else
            continue;
        for (int i = 0; i < 6; ++i, ++bit) {
            if (bytes.size() <= bit / 8) bytes.push_back(0);
            if ((v >> i) & 1) bytes[bit / 8] = std::uint8_t(bytes[bit / 8] | (1u << (bit % 8)));
        }
    }
    return bytes;
}

}  // namespace

// The writer's array buffer is filled through set_bits, one bit at a time.
class JamArrays : public ::testing::Test {
protected:
    std::string write(bool compress, const Bytes& data, std::uint32_t n_bits)
    {
        ARRAY_WRITER w(compress);
        for (std::uint32_t i = 0; i < n_bits; ++i) w.writer.set_bits((data[i / 8] >> (i % 8)) & 1u, i, 1);
        set_index(w.writer, n_bits);
        w.writer.apl_write_buffer();
        return w.out.str();
    }
    // The generators keep the buffer index; set_bits does not move it.
    static void set_index(PGMIO_JAM& writer, std::uint32_t n_bits) { writer.set_apl_buffer_index(n_bits); }
};

TEST_F(JamArrays, FormsAtTheirEdges)
{
    const std::string header = "BOOLEAN A96[1];\nINTEGER A97 = 1;\n";
    // 1016 bits: hexadecimal even with compression; the terminators differ.
    const Bytes data = random_bytes(128, 7);
    const std::string compressed_flag = write(true, data, 1016);
    const std::string plain_flag = write(false, data, 1016);
    EXPECT_EQ(compressed_flag.rfind(header + "BOOLEAN A108[1016] = $\n", 0), 0u);
    EXPECT_EQ(compressed_flag.substr(compressed_flag.size() - 3).substr(1), ";\n");
    EXPECT_NE(compressed_flag[compressed_flag.size() - 3], '\n');
    EXPECT_EQ(plain_flag.substr(plain_flag.size() - 3), ";\n\n");
    // 1017 random bits do not compress below 128 bytes: hexadecimal.
    EXPECT_NE(write(true, random_bytes(128, 8), 1017).find("[1017] = $\n"), std::string::npos);
    // 1024 zero bits compress and are written with "@".
    const std::string zeros = write(true, Bytes(128, 0), 1024);
    EXPECT_NE(zeros.find("BOOLEAN A108[1024] = @\n"), std::string::npos) << zeros;
    EXPECT_EQ(zeros.substr(zeros.size() - 3), ";\n\n");
    // 10 bits: three digits, the first holding bits 9 and 8.
    const Bytes ten = {0x5A, 0x02};
    EXPECT_EQ(write(true, ten, 10), header + "BOOLEAN A108[10] = $\n25A;\n");
    // 300 bits: a line break after the 256th bit (64 digits).
    const std::string long_hex = write(false, Bytes(40, 0xFF), 300);
    EXPECT_EQ(long_hex,
              header + "BOOLEAN A108[300] = $\n" + std::string(64, 'F') + "\n" + std::string(11, 'F') + ";\n\n");
    // 258 bits: the first digit holds two bits, so the break after the
    // 256th bit falls inside the last digit and comes before it.
    EXPECT_EQ(write(false, Bytes(33, 0xFF), 258),
              header + "BOOLEAN A108[258] = $\n3" + std::string(63, 'F') + "\nF;\n\n");
}

TEST_F(JamArrays, CompressedTextDecodesBackToTheData)
{
    Bytes data(2000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t((i % 37) * 3);
    const std::string text = write(true, data, std::uint32_t(data.size() * 8));
    const std::size_t at = text.find("= @\n");
    ASSERT_NE(at, std::string::npos);
    const std::string body = text.substr(at + 4, text.size() - at - 4 - 3);
    // 64 characters per line.
    std::istringstream lines(body);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(line.size(), 64u);
    const Bytes packed = decode_6bit(body);
    Bytes expanded(data.size());
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_uncompress(packed.data(), std::uint32_t(packed.size()), expanded.data(),
                                             std::uint32_t(expanded.size()), 1),
              data.size());
    EXPECT_EQ(expanded, data);
}

TEST_F(JamArrays, ExamOnlyFilesDeclareTheirArraysWithoutData)
{
    ARRAY_WRITER w(true);
    w.writer.set_exam_only_file(true);
    w.writer.set_bits(1, 0, 1);
    set_index(w.writer, 1);
    w.writer.apl_write_buffer();
    w.writer.set_operation(SVF_PROGRAM_KEY);
    w.writer.apl_write_buffer();
    EXPECT_EQ(w.out.str(), "BOOLEAN A96[1];\nINTEGER A97 = 1;\nBOOLEAN A108[1];\nBOOLEAN A110[1];\n");
}

TEST_F(JamArrays, ArrayNumbersAndTheirInternalErrors)
{
    struct CASE {
        std::uint32_t mode;
        std::int32_t operation;
        std::uint32_t number;
    };
    const CASE cases[] = {{1, 0, 21},    {1, 3, 22},    {2, 0, 23},     {4, 5, 93},     {4, 0, 42},    {8, 8, 98},
                          {16, 0, 53},   {32, 1, 63},   {64, 6, 99},    {64, 8, 106},   {128, 0, 103}, {128, 1, 104},
                          {512, 3, 114}, {512, 0, 112}, {1024, 8, 173}, {2048, 0, 177}, {2048, 2, 176}};
    for (const CASE& c : cases) {
        ARRAY_WRITER w(false);
        w.writer.set_svf_mode(c.mode);
        w.writer.set_operation(c.operation);
        w.writer.set_bits(1, 0, 1);
        set_index(w.writer, 1);
        w.writer.apl_write_buffer();
        EXPECT_NE(w.out.str().find("BOOLEAN A" + std::to_string(c.number) + "[1] = $\n1;\n\n"), std::string::npos)
            << c.mode << " " << c.operation << "\n"
            << w.out.str();
    }
    auto error = [](std::uint32_t mode, std::int32_t operation, const char* condition) {
        PGM_TEST::expect_internal_error(condition, TEMPLATE_SOURCE, [&] {
            ARRAY_WRITER w(false);
            w.writer.set_svf_mode(mode);
            w.writer.set_operation(operation);
            w.writer.apl_write_buffer();
        });
    };
    error(256, 3, "this->operation == SVF_PROGRAM_KEY");
    error(128, 9, "Invalid JAM Array Number");
    error(3, 0, "Unsupported mode");
    PGM_TEST::expect_internal_error("Invalid Quad IO Flash count", TEMPLATE_SOURCE, [] {
        ARRAY_WRITER w(false);
        w.writer.set_svf_mode(512);
        w.writer.set_operation(3);
        w.writer.set_gen_state(PGMIO_JAM::GEN_QPFL, true);
        w.writer.set_quad_flash_count(3);
        w.writer.apl_write_buffer();
    });
}

TEST_F(JamArrays, BitAndHexRoutines)
{
    EXPECT_EQ(PGMIO_JAM::reverse_byte(0x01), 0x80);
    EXPECT_EQ(PGMIO_JAM::reverse_byte(0xC4), 0x23);
    std::ostringstream out;
    const Bytes data = {0x34, 0x12, 0x05};
    PGMIO_JAM::write_data(out, data.data(), 0, 20);  // top 4 bits first, one digit
    EXPECT_EQ(out.str(), "51234");
    std::ostringstream shifted;
    PGMIO_JAM::write_data(shifted, data.data(), 4, 16);
    EXPECT_EQ(shifted.str(), "5123");
    // 36 bytes: 70 characters, then the continuation.
    std::ostringstream wide;
    const Bytes many(36, 0xAB);
    PGMIO_JAM::write_data(wide, many.data(), 0, 36 * 8);
    std::string expected;
    for (int i = 0; i < 35; ++i) expected += "AB";
    EXPECT_EQ(wide.str(), expected + "\n\t AB");
}

// --- Compressor -----------------------------------------------------------

// The compressor's search done the slow, plain way: for every token every
// earlier position of the window, oldest first; a copy grows three bytes at
// a time (bytes past the end read 0xFF) while it stays behind the position,
// under 255 bytes, and the first longest wins. Its tokens packed least
// significant bit first.
Bytes plain_compress(const Bytes& data, std::uint32_t window)
{
    const std::uint64_t n = data.size();
    const auto at = [&](std::uint64_t i) -> std::uint32_t { return i < n ? data[i] : 0xFF; };
    // The three bytes from every position a copy may read.
    std::vector<std::uint32_t> groups(n + 258);
    for (std::uint64_t i = 0; i < groups.size(); ++i) groups[i] = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    const auto group = [&](std::uint64_t i) { return groups[i]; };
    Bytes out;
    std::uint64_t word = 0;
    unsigned held = 0;
    const auto put = [&](std::uint64_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) {
            word |= ((value >> i) & 1u) << held;
            if (++held == 8) {
                out.push_back(std::uint8_t(word));
                word = 0;
                held = 0;
            }
        }
    };
    put(n, 32);
    for (std::uint64_t p = 0; p < n;) {
        std::uint64_t best = 0, best_q = 0;
        for (std::uint64_t q = p > window ? p - window + 1 : 0; q < p && best < 255; ++q) {
            if (group(q) != group(p)) continue;
            std::uint64_t length = 3;
            bool further = false;
            while (q + length < p && length < 255 && group(p + length) == group(q + length)) {
                length += 3;
                further = true;
            }
            if (further && length > best) {
                best = length;
                best_q = q;
            }
        }
        if (best != 0) {
            best = std::min<std::uint64_t>(std::min(best, p - best_q), 255);
            unsigned width = 0;
            for (std::uint64_t v = std::min<std::uint64_t>(p, window); v != 0; v >>= 1) ++width;
            put(1, 1);
            put(p - best_q, std::max(width, 1u));
            put(best, 8);
            p += best;
        } else {
            put(0, 1);
            put(at(p), 8);
            put(at(p + 1), 8);
            put(at(p + 2), 8);
            p += 3;
        }
    }
    if (held != 0) out.push_back(std::uint8_t(word));
    return out;
}

TEST(JamCompressor, RoundTripsThroughTheExpander)
{
    std::vector<std::pair<const char*, Bytes>> inputs;
    inputs.emplace_back("random", random_bytes(5000, 1));
    inputs.emplace_back("zero", Bytes(20000, 0));
    Bytes periodic(30000);
    for (std::size_t i = 0; i < periodic.size(); ++i) periodic[i] = std::uint8_t("period-7"[i % 7]);
    inputs.emplace_back("periodic", periodic);
    Bytes runs;
    std::mt19937 rng(3);
    while (runs.size() < 40000) runs.insert(runs.end(), rng() % 600 + 1, std::uint8_t(rng() % 4));
    inputs.emplace_back("long runs", runs);
    // Repeats farther apart than the window.
    Bytes far = random_bytes(9000, 5);
    far.insert(far.end(), far.begin(), far.begin() + 3000);
    inputs.emplace_back("beyond the window", far);
    // A pattern that comes back after more than four windows of other data,
    // then again at once (the search's chains start over and link again).
    const Bytes pattern(600, 0x5A);
    Bytes returning = pattern;
    const Bytes other = random_bytes(40000, 6);
    returning.insert(returning.end(), other.begin(), other.end());
    returning.insert(returning.end(), pattern.begin(), pattern.end());
    returning.insert(returning.end(), other.begin(), other.begin() + 500);
    returning.insert(returning.end(), pattern.begin(), pattern.end());
    inputs.emplace_back("a pattern that returns", returning);
    // Over a megabyte, read through the compressor's input buffer block by
    // block: a pattern with a change every few hundred bytes.
    Bytes large(1060000);
    std::mt19937 mutate(8);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = mutate() % 300 == 0 ? std::uint8_t(mutate()) : std::uint8_t("large-7"[i % 7]);
    inputs.emplace_back("large", large);
    inputs.emplace_back("one byte", Bytes{0x42});
    inputs.emplace_back("four bytes", Bytes{1, 2, 3, 4});

    for (const auto& [name, data] : inputs) {
        for (std::uint32_t mode : {std::uint32_t(SVF_JAM_2), std::uint32_t(0)}) {
            SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
            const std::uint32_t limit = std::uint32_t(data.size()) * 2 + 16;
            Bytes packed(limit);
            const std::uint32_t size =
                pgmio_jam_compress(data.data(), std::uint32_t(data.size()), packed.data(), limit, mode);
            ASSERT_NE(size, 0xFFFFFFFFu);
            ASSERT_GT(size, 4u);
            Bytes expanded(data.size());
            const int version = mode == SVF_JAM_2 ? 1 : 0;
            EXPECT_EQ(PGMIO_JBI_JTAG::jbi_uncompress(packed.data(), size, expanded.data(),
                                                     std::uint32_t(expanded.size()), version),
                      data.size());
            EXPECT_EQ(expanded, data);
            // The very tokens of the plain search.
            EXPECT_EQ(Bytes(packed.begin(), packed.begin() + size),
                      plain_compress(data, mode == SVF_JAM_2 ? 8191 : 8192));
            // At the output limit: exactly the size fits, one byte less does not.
            Bytes exact(size);
            EXPECT_EQ(pgmio_jam_compress(data.data(), std::uint32_t(data.size()), exact.data(), size, mode), size);
            EXPECT_EQ(Bytes(packed.begin(), packed.begin() + size), exact);
            EXPECT_EQ(pgmio_jam_compress(data.data(), std::uint32_t(data.size()), exact.data(), size - 1, mode),
                      0xFFFFFFFFu);
        }
    }
    EXPECT_EQ(pgmio_jam_compress(nullptr, 0, nullptr, 0, SVF_JAM_2), 0u);
}

TEST(JamCompressor, RepetitiveDataShrinksAndZeroArraysStartWithOneLiteral)
{
    const Bytes zeros(128, 0);
    Bytes packed(128);
    const std::uint32_t size = pgmio_jam_compress(zeros.data(), 128, packed.data(), 128, SVF_JAM_2);
    ASSERT_LT(size, 32u);
    // Length 128; a literal token (bit 0) of three zero bytes; at position
    // 3 a copy would reach the current position, so a second literal; then
    // copies (bit 1) that double what is covered.
    EXPECT_EQ(packed[0], 128);
    EXPECT_EQ(packed[1] | packed[2] | packed[3], 0);
    EXPECT_EQ(packed[4] & 1, 0);
    EXPECT_EQ((packed[7] >> 1) & 1, 0);
    EXPECT_EQ((packed[10] >> 2) & 1, 1);
    // Two calls in a row give the same bytes (no state kept between calls).
    Bytes again(128);
    EXPECT_EQ(pgmio_jam_compress(zeros.data(), 128, again.data(), 128, SVF_JAM_2), size);
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + size), Bytes(again.begin(), again.begin() + size));
}

// The array texts, written to a stream a block at a time, against the
// texts built bit by bit: hexadecimal digits from the top bit with a break
// after every 256th bit, 6-bit characters with a break after every 64th.
TEST(JamArrayText, StreamedTextsMatchTheBitByBitForms)
{
    static const char ALPHABET[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@";
    std::mt19937 random(7);
    for (const std::uint32_t n_bits : {1u, 4u, 8u, 10u, 12u, 252u, 256u, 260u, 1020u, 1028u, 2052u, 1200000u}) {
        SCOPED_TRACE(n_bits);
        std::vector<std::uint8_t> data((n_bits + 7) / 8);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        std::string hex;
        unsigned digit = 0;
        for (std::uint32_t k = n_bits, written = 0; k-- > 0;) {
            if ((data[k / 8] >> (k % 8)) & 1u) digit |= 1u << (k % 4);
            if (k % 4 == 0) {
                hex.push_back("0123456789ABCDEF"[digit]);
                digit = 0;
            }
            if (++written % 256 == 0) hex.push_back('\n');
        }
        EXPECT_EQ(pgmio_jam_hex_bits_text(data.data(), n_bits), hex);
        std::ostringstream streamed;
        pgmio_jam_put_hex_bits_text(streamed, data.data(), n_bits);
        EXPECT_EQ(streamed.str(), hex);

        const auto size = static_cast<std::uint32_t>(data.size());
        std::string six;
        std::uint32_t in_line = 0;
        for (const std::uint32_t v : pgmio_jam_six_bit_values(data.data(), size)) {
            six.push_back(ALPHABET[v]);
            if (++in_line == 64) six.push_back('\n'), in_line = 0;
        }
        EXPECT_EQ(pgmio_jam_six_bit_text(data.data(), size), six);
        std::ostringstream streamed_six;
        pgmio_jam_put_six_bit_text(streamed_six, data.data(), size);
        EXPECT_EQ(streamed_six.str(), six);
    }
}

TEST(JamArrayText, ArraysOfPiecesReadAsTheirBits)
{
    const Bytes source = random_bytes(64, 21);
    // Pieces of bytes (whole and cut), owned bytes and fills, at every
    // alignment; the expected bits gathered one by one.
    PGMIO_JAM_ARRAY array;
    std::vector<bool> bits;
    auto add_bytes = [&](const std::uint8_t* bytes, std::uint32_t n) {
        array.add_bits(bytes, n);
        for (std::uint32_t i = 0; i < n; ++i) bits.push_back((bytes[i / 8] >> (i % 8)) & 1u);
    };
    auto add_fill = [&](bool one, std::uint32_t n) {
        array.add_fill(one, n);
        bits.insert(bits.end(), n, one);
    };
    add_fill(true, 176);
    add_bytes(source.data(), 64);
    add_bytes(source.data() + 8, 13);
    add_fill(false, 3);
    add_fill(false, 9);
    add_bytes(source.data() + 20, 200);
    array.add_owned(Bytes(source.begin(), source.begin() + 4), 27);
    for (std::uint32_t i = 0; i < 27; ++i) bits.push_back((source[i / 8] >> (i % 8)) & 1u);
    add_fill(true, 1);
    add_bytes(source.data() + 40, 96);
    ASSERT_EQ(array.bit_size(), bits.size());
    EXPECT_EQ(array.in_place(), nullptr);
    for (const auto& [first, n] : std::vector<std::pair<std::uint64_t, std::uint32_t>>{
             {0, std::uint32_t(bits.size())}, {0, 8}, {3, 200}, {176, 64}, {240, 13}, {251, 40}, {500, 100},
             {std::uint64_t(bits.size()) - 5, 5}, {std::uint64_t(bits.size()) - 5, 21}, {bits.size() + 3, 16}}) {
        SCOPED_TRACE(std::to_string(first) + "+" + std::to_string(n));
        Bytes out((n + 7) / 8, 0xC3);
        array.read(first, n, out.data());
        Bytes expected((n + 7) / 8, 0);
        for (std::uint32_t i = 0; i < n; ++i)
            if (first + i < bits.size() && bits[std::size_t(first + i)]) expected[i / 8] |= std::uint8_t(1u << (i % 8));
        EXPECT_EQ(out, expected);
    }
    PGMIO_JAM_ARRAY one;
    one.add_bits(source.data(), 512);
    EXPECT_EQ(one.in_place(), source.data());
}

// An array written from its pieces is the array written from its bytes:
// the compressed form of the bytes when it is smaller (also when that is
// known only at the end), the hexadecimal form otherwise; with the bytes
// given beside the text, the same bytes as the text gives back.
TEST(JamArrayText, ArraysWriteAsTheirCompressedOrHexadecimalForm)
{
    std::vector<std::pair<const char*, Bytes>> inputs;
    // Periodic data with sparse changes, long enough to pass the
    // compressor's input blocks several times.
    Bytes periodic(700000);
    std::mt19937 rng(9);
    for (std::size_t i = 0; i < periodic.size(); ++i)
        periodic[i] = rng() % 97 == 0 ? std::uint8_t(rng()) : std::uint8_t("\x12\x34\x56\x78\x9A\xBC\xDE"[i % 7]);
    inputs.emplace_back("periodic", periodic);
    inputs.emplace_back("random", random_bytes(5000, 4));
    // Random bytes then a run of zeros: smaller only thanks to the run, known
    // at its end; a shorter run leaves it larger.
    for (const std::size_t zeros : {std::size_t(300), std::size_t(60)}) {
        Bytes tail = random_bytes(3000, 5);
        tail.insert(tail.end(), zeros, 0);
        inputs.emplace_back(zeros == 300 ? "smaller at the end" : "larger at the end", tail);
    }
    for (const auto& [name, data] : inputs) {
        for (const std::uint32_t cut : {0u, 5u}) {
            SCOPED_TRACE(std::string(name) + " cut " + std::to_string(cut));
            const std::uint32_t n_bits = std::uint32_t(data.size() * 8) - cut;
            // The bytes in two pieces: the first 100 bits, then the rest
            // (a piece that starts inside a byte).
            PGMIO_JAM_ARRAY array;
            array.add_bits(data.data(), 100);
            Bytes rest(data.size());
            std::uint32_t to = 0, from = 100;
            PGMIO_PCF_DATA::copy_bits(rest.data(), to, data.data(), from, n_bits - 100);
            array.add_bits(rest.data(), n_bits - 100);
            Bytes bytes = data;
            if (cut != 0) bytes.back() &= std::uint8_t(0xFF >> cut);
            const std::uint32_t n_bytes = std::uint32_t(bytes.size());
            Bytes packed(n_bytes);
            const std::uint32_t size = pgmio_jam_compress(bytes.data(), n_bytes, packed.data(), n_bytes, SVF_JAM_2);
            const bool compressed = size != 0xFFFFFFFFu && size > 0 && size < n_bytes;
            EXPECT_EQ(compressed, std::string(name) != "random" && std::string(name) != "larger at the end");
            const std::string head = "BOOLEAN A42[" + std::to_string(n_bits) + "] = ";
            const std::string expected =
                compressed ? head + "@\n" + pgmio_jam_six_bit_text(packed.data(), size) + ";\n\n"
                           : head + "$\n" + pgmio_jam_hex_bits_text(bytes.data(), n_bits) + ";\n\n";
            std::ostringstream out;
            pgmio_jam_put_array(out, "A42", array, n_bits, SVF_JAM_2);
            EXPECT_TRUE(out.str() == expected);
            std::ostringstream text;
            std::vector<Bytes> beside;
            pgmio_jam_put_array(text, "A42", array, n_bits, SVF_JBC_2, &beside);
            if (compressed) {
                EXPECT_EQ(text.str(), head + "@\n;\n\n");
                ASSERT_EQ(beside.size(), 1u);
                EXPECT_EQ(beside[0], decode_6bit(pgmio_jam_six_bit_text(packed.data(), size)));
            } else {
                EXPECT_EQ(text.str(), head + "$\n;\n\n");
                ASSERT_EQ(beside.size(), 1u);
                EXPECT_TRUE(beside[0] == bytes);
            }
        }
    }
    // An empty array keeps its place among the arrays given beside.
    std::ostringstream text;
    std::vector<Bytes> beside;
    pgmio_jam_put_array(text, "A42", PGMIO_JAM_ARRAY(), 0, SVF_JBC_2, &beside);
    EXPECT_EQ(text.str(), "BOOLEAN A42[0] = $\n;\n\n");
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_TRUE(beside[0].empty());
}
