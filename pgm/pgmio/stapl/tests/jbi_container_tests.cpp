// The byte-code container accessors: containers from the compiler read
// back to their source, one description assembled as format 1 and 2, the
// edge cases of the accessors and a table of malformed containers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_jbi_export.h"
#include "prog_bytecode.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The checksum covers every byte of the text so far, its last newline included, so the text must
// be complete before this call. Anything changed or added in front of the CRC statement afterwards
// leaves the number stale.
std::string with_crc(const std::string& text)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "CRC %04X;\n",
                  unsigned(jbc2_crc16(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    return text + buffer;
}

// Uses EXPECT because a function that returns a value cannot use ASSERT: after a failed compile
// the caller still gets whatever the image holds. The report must be empty even on success, so a
// mere message fails the test too.
Bytes compile(const std::string& text, bool compress = false)
{
    Bytes image;
    std::string report;
    EXPECT_EQ(jbc2_compile_text(text, "t.jam", compress, &image, &report), 0) << report;
    EXPECT_EQ(report, "");
    return image;
}

// Folds value and return code into one string so that a test can compare either: a hit gives the
// value, a failure gives its code in angle brackets, such as "<4>" for an absent key.
std::string note(const Bytes& image, const char* key, int max_length = 1024)
{
    // The fill with 'x' means that the terminator found below has to come from the accessor. The
    // buffer has at least one byte even when max_length is 0 or less, while the accessor still
    // gets max_length itself.
    std::vector<char> value(std::size_t(std::max(max_length, 1)), 'x');
    const int rc = PGMIO_JBI_JTAG::jbi_get_note(image.data(), std::uint32_t(image.size()), nullptr,
                                                const_cast<char*>(key), value.data(), max_length);
    if (rc == 0) return std::string(value.data());
    std::string code = "<";
    code += std::to_string(rc);
    code += '>';
    return code;
}

struct Data {
    // Starts at -1, as does is_integer, so a value that the accessor did not set is not mistaken
    // for success or for a Boolean.
    int rc = -1;
    int is_integer = -1;
    std::uint32_t size = 0;
    std::vector<std::uint32_t> words;
};

// Copies the result into a vector and frees the accessor's array, which the caller owns after a
// return of 0 and must release with delete[]. After any other code the words stay empty, so check
// rc before indexing them.
Data data(const Bytes& image, const char* name)
{
    PGMIO_JBI_JTAG jtag;
    Data d;
    std::uint32_t* values = nullptr;
    d.rc =
        jtag.jbi_get_data(image.data(), std::uint32_t(image.size()), nullptr, 0, name, &d.is_integer, &d.size, &values);
    if (d.rc == 0) {
        // Integers take one word per element, Booleans one word per 32 bits rounded up: 36 bits
        // give (36 + 31) / 32 = 2 words. A size of 0 still reads one word.
        const std::uint32_t words = d.is_integer ? std::max(d.size, 1u) : std::max((d.size + 31) / 32, 1u);
        d.words.assign(values, values + words);
        delete[] values;
    }
    return d;
}

// Bit i of the words.
bool bit(const std::vector<std::uint32_t>& words, std::uint32_t i)
{
    return ((words[i / 32] >> (i % 32)) & 1u) != 0;
}

// A container assembled from a neutral description, in either format: the
// fixtures that the compiler does not make.
struct Description {
    std::vector<std::pair<std::string, std::string>> notes;
    std::vector<std::string> actions;
    struct Sym {
        std::string name;
        std::uint8_t attributes;
        std::uint32_t value, size;
    };
    std::vector<Sym> symbols;
    Bytes data;
};

// Writes the high byte first, so 0x4A414D01 becomes 4A 41 4D 01. It overwrites in place: the four
// bytes from "at" must already exist.
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}

void add32(Bytes& b, std::uint32_t v)
{
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
}

// Appends the sections in file order and notes where each begins, then patches those offsets into
// the header, which starts as zeros. Header fields that are not patched stay zero. The checksum
// comes last because it covers the patched header.
Bytes assemble(const Description& d, int format)
{
    // Format 2 has two more header words before the string table offset and two more before the
    // note count. Fields therefore move by D or by 2 * D: the string table offset sits at 4 or 12,
    // the note count at 44 or 60, and the header grows from 52 to 68 bytes.
    const std::size_t D = format == 2 ? 8 : 0;
    Bytes b(format == 2 ? 68 : 52, 0);
    const std::size_t strings = b.size();
    std::vector<std::uint32_t> sym_names, action_names;
    auto add_string = [&](const std::string& s, std::size_t base) {
        // Offsets count from the start of the table the string belongs to, not from the start of
        // the container.
        const std::uint32_t at = std::uint32_t(b.size() - base);
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return at;
    };
    // Symbol and action names share one string table, while notes have their own with its own
    // base. Action names are written in format 1 too, although no table there refers to them.
    for (const auto& s : d.symbols) sym_names.push_back(add_string(s.name, strings));
    for (const auto& a : d.actions) action_names.push_back(add_string(a, strings));
    const std::size_t note_strings = b.size();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> notes;
    for (const auto& n : d.notes) {
        // A separate statement puts the key ahead of its value in the bytes; two calls as
        // arguments of emplace_back could run in either order.
        const std::uint32_t k = add_string(n.first, note_strings);
        notes.emplace_back(k, add_string(n.second, note_strings));
    }
    const std::size_t note_table = b.size();
    for (const auto& n : notes) {
        add32(b, n.first);
        add32(b, n.second);
    }
    const std::size_t action_table = b.size();
    // An action entry is 12 bytes: the name offset and two words left at zero. Format 1 gets no
    // such table, so its lookups have nothing to find.
    if (format == 2)
        for (std::uint32_t a : action_names) {
            add32(b, a);
            add32(b, 0);
            add32(b, 0);
        }
    const std::size_t symbol_table = b.size();
    for (std::size_t i = 0; i < d.symbols.size(); ++i) {
        b.push_back(d.symbols[i].attributes);
        // The width of the name offset is what differs between the records: 16 bits in format 1
        // and 32 in format 2, for 11 or 13 bytes in all. A format 1 fixture must therefore keep
        // its symbol names within the first 64 KB of the string table.
        if (format == 1) {
            b.push_back(std::uint8_t(sym_names[i] >> 8));
            b.push_back(std::uint8_t(sym_names[i]));
        } else {
            add32(b, sym_names[i]);
        }
        add32(b, d.symbols[i].value);
        add32(b, d.symbols[i].size);
    }
    const std::size_t data_section = b.size();
    b.insert(b.end(), d.data.begin(), d.data.end());
    const std::size_t crc_at = b.size();
    put32(b, 0, format == 2 ? 0x4A414D01 : 0x4A414D00);
    if (format == 2) put32(b, 4, std::uint32_t(action_table));
    put32(b, 4 + D, std::uint32_t(strings));
    put32(b, 8 + D, std::uint32_t(note_strings));
    put32(b, 12 + D, std::uint32_t(note_table));
    put32(b, 16 + D, std::uint32_t(symbol_table));
    put32(b, 20 + D, std::uint32_t(data_section));
    put32(b, 32 + D, std::uint32_t(crc_at));
    put32(b, 44 + 2 * D, std::uint32_t(notes.size()));
    if (format == 2) put32(b, 48, std::uint32_t(d.actions.size()));
    put32(b, 48 + 2 * D, std::uint32_t(d.symbols.size()));
    // Runs after the last header patch and before the CRC bytes are added, so it covers exactly
    // the bytes in front of them. Damage done to the container later makes the stored value
    // disagree.
    const std::uint16_t crc = jbc2_crc16(b.data(), b.size());
    b.push_back(std::uint8_t(crc >> 8));
    b.push_back(std::uint8_t(crc));
    return b;
}

// An "@" literal from bytes, made with literal tokens only.
std::string literal_stream(const Bytes& in)
{
    // Bits fill each byte from the lowest up: a 32-bit length, then for every three input bytes a
    // 0 flag and 24 data bits. Five bytes give 32 + 2 * 25 = 82 bits, which become 14 characters.
    Bytes stream;
    std::uint32_t bitpos = 0;
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i, ++bitpos) {
            if (bitpos % 8 == 0) stream.push_back(0);
            if ((v >> i) & 1u) stream.back() |= std::uint8_t(1u << (bitpos % 8));
        }
    };
    put(std::uint32_t(in.size()), 32);
    for (std::size_t p = 0; p < in.size(); p += 3) {
        put(0, 1);
        // A group always carries three bytes, so a short last one is filled with 0xFF: 78 9A
        // becomes 78 9A FF. The length word tells the reader to drop the filler.
        for (std::size_t k = 0; k < 3; ++k) put(p + k < in.size() ? in[p + k] : 0xFF, 8);
    }
    const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@";
    std::string text;
    // Each character holds six bits, the first as its lowest. When the stream ends inside a
    // character, the missing high bits stay 0: of 82 bits the last character holds only four.
    for (std::uint32_t i = 0; i < bitpos; i += 6) {
        std::uint32_t v = 0;
        for (std::uint32_t k = 0; k < 6 && i + k < bitpos; ++k)
            if ((stream[(i + k) / 8] >> ((i + k) % 8)) & 1u) v |= 1u << k;
        text += alphabet[v];
        if ((i / 6) % 64 == 63) text += "\n";
    }
    return text;
}

}  // namespace

TEST(JbiContainer, CompiledContainerReadsBackItsSource)
{
    const Bytes raw = {0x12, 0x34, 0x56, 0x78, 0x9A};
    const std::string text = with_crc(
        "NOTE \"DEVICE\" \"KX100\";\nNOTE \"USERCODE\" \"FFFFFFFF\";\nNOTE \"device\" \"second\";\n"
        "ACTION PROGRAM = P;\nACTION VERIFY \"check\" = OPTIONAL P;\n"
        "DATA D;\nINTEGER count = 42;\nINTEGER list[4] = 1, -2, 3;\nBOOLEAN flag = 1;\n"
        "BOOLEAN hex[36] = $9\n12345678;\nBOOLEAN bin[6] = #101100;\nBOOLEAN packed[40] = @" +
        literal_stream(raw) + ";\nBOOLEAN empty[70];\nENDDATA;\nPROCEDURE P USES D;\nflag = 0;\nENDPROC;\n");
    const Bytes image = compile(text);
    EXPECT_EQ(note(image, "device"), "KX100");  // case ignored, first match wins
    EXPECT_EQ(note(image, "USERCODE"), "FFFFFFFF");
    EXPECT_EQ(note(image, "MISSING"), "<4>");
    // Enumeration in table order.
    std::uint32_t cursor = 0;
    char key[64], value[64];
    std::vector<std::string> keys;
    // With a cursor the key is an output, and the cursor must start at 0 and be left to the
    // accessor between calls. The first nonzero code, after the last note, ends the loop.
    while (PGMIO_JBI_JTAG::jbi_get_note(image.data(), std::uint32_t(image.size()), &cursor, key, value, 64) == 0)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"DEVICE", "USERCODE", "device"}));
    PGMIO_JBI_JTAG jtag;
    // Without a cursor the name is the search key, matched without regard to case. It is a string
    // literal here, so the accessor must not write to it; the length passed is 0.
    EXPECT_EQ(jtag.jbi_get_action(image.data(), std::uint32_t(image.size()), nullptr, const_cast<char*>("verify"), 0),
              0);
    EXPECT_EQ(jtag.jbi_get_action(image.data(), std::uint32_t(image.size()), nullptr, const_cast<char*>("ERASE"), 0),
              5);
    // The cursor is an index into the action table: 1 picks the second action, and the name buffer
    // is filled instead of searched for.
    cursor = 1;
    char name[8];
    EXPECT_EQ(jtag.jbi_get_action(image.data(), std::uint32_t(image.size()), &cursor, name, sizeof name), 0);
    EXPECT_STREQ(name, "VERIFY");

    Data d = data(image, "COUNT");
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.is_integer, 1);
    EXPECT_EQ(d.words[0], 42u);
    d = data(image, "list");
    EXPECT_EQ(d.size, 4u);
    // -2 is held in two's complement as 0xFFFFFFFE, and the fourth element, which has no
    // initialiser, reads as 0.
    EXPECT_EQ(d.words, (std::vector<std::uint32_t>{1, 0xFFFFFFFE, 3, 0}));
    d = data(image, "flag");
    EXPECT_EQ(d.is_integer, 0);
    EXPECT_EQ(d.words[0], 1u);
    d = data(image, "hex");
    EXPECT_EQ(d.size, 36u);
    // The line break inside the literal does not count as a digit. The last eight digits fill word
    // 0, and the leading 9 lands in bits 35..32, the low bits of word 1.
    EXPECT_EQ(d.words, (std::vector<std::uint32_t>{0x12345678, 0x9}));
    d = data(image, "bin");
    EXPECT_EQ(d.words[0], 0x2Cu);  // the last digit is bit 0
    d = data(image, "packed");
    EXPECT_EQ(d.size, 40u);
    // Unlike a hex literal, a packed one is in byte order: the first byte, 0x12, is the lowest of
    // word 0, and the fifth, 0x9A, starts word 1.
    EXPECT_EQ(d.words, (std::vector<std::uint32_t>{0x78563412, 0x9A}));
    d = data(image, "empty");
    EXPECT_EQ(d.size, 70u);
    EXPECT_EQ(data(image, "nothing").rc, 5);
    EXPECT_EQ(jtag.jbi_get_procedure(image.data(), std::uint32_t(image.size()), nullptr, nullptr, nullptr, 0), 5);
}

TEST(JbiContainer, CrcsAgreeWithCrcmod)
{
    const std::string body = "NOTE \"DEVICE\" \"KX100\";\nACTION A = P;\nPROCEDURE P;\nENDPROC;\n";
    const std::string text = with_crc(body);
    const Bytes image = compile(text);
    PGMIO_JBI_JTAG jtag;
    std::uint16_t stored = 0, computed = 0;
    ASSERT_EQ(jtag.jbi_check_crc(image.data(), std::uint32_t(image.size()), &stored, &computed), 0);
    EXPECT_EQ(stored, computed);
    // Drops the last two bytes, which are the stored CRC itself. The reference value comes from an
    // independent implementation, so an error shared by compiler and reader would still show.
    const long container =
        PGM_TEST::crcmod_crc(Bytes(image.begin(), image.end() - 2), "crcmod.predefined.mkCrcFun('x-25')");
    const long source = PGM_TEST::crcmod_crc(Bytes(body.begin(), body.end()), "crcmod.predefined.mkCrcFun('x-25')");
    const long check =
        PGM_TEST::crcmod_crc(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, "crcmod.predefined.mkCrcFun('x-25')");
    // A negative result means that the reference could not be run. The skip must come before the
    // comparisons, since the two values above would be unusable as well.
    if (check < 0) GTEST_SKIP() << "python3-crcmod is not available";
    // 0x906E is the published check value of CRC-16/X-25 for the digits 1 to 9; it confirms that
    // the reference runs the intended variant.
    EXPECT_EQ(check, 0x906E);
    EXPECT_EQ(container, long(stored));
    char statement[16];
    std::snprintf(statement, sizeof statement, "CRC %04lX;", source);
    EXPECT_NE(text.find(statement), std::string::npos);
}

TEST(JbiContainer, CompressedAndPlainArraysReadTheSame)
{
    std::mt19937 rng(3);
    std::string hex;
    // Of every 50 digits the first 30 are zeros and the other 20 random, which gives the
    // compressor long runs to shorten as well as data it must keep. The fixed seed repeats the
    // same 4000 digits, or 16000 bits, on each run.
    for (int i = 0; i < 4000; ++i) hex += "0123456789ABCDEF"[i % 50 < 30 ? 0 : rng() % 16];
    const std::string text = with_crc("DATA D;\nBOOLEAN big[16000] = $" + hex +
                                      ";\nENDDATA;\nACTION A = P;\nPROCEDURE P USES D;\nENDPROC;\n");
    const Bytes plain = compile(text, false), packed = compile(text, true);
    // Shows that compression took effect; otherwise the comparison below would only set two plain
    // arrays side by side.
    EXPECT_LT(packed.size(), plain.size());
    const Data a = data(plain, "big"), b = data(packed, "big");
    // ASSERT, because a failed read leaves the words empty and the bit checks below index word
    // 499.
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(a.size, 16000u);
    EXPECT_EQ(b.size, 16000u);
    EXPECT_EQ(a.words, b.words);
    // The top digit is bits 15999..15996.
    const unsigned top = unsigned(std::strchr("0123456789ABCDEF", hex[0]) - "0123456789ABCDEF");
    for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(bit(a.words, 15996 + k), ((top >> k) & 1u) != 0);
}

TEST(JbiContainer, BothFormatsAnswerAlike)
{
    Description d;
    d.notes = {{"DEVICE", "KX100"}, {"CHECKSUM", "0001ABCD"}};
    d.actions = {"PROGRAM"};
    d.data = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x07};
    d.symbols = {{"A21", 0x0C, 0, 20}, {"A12", 0x14, 34, 1}, {"L", 0x1C, 4, 1}};
    const Bytes one = assemble(d, 1), two = assemble(d, 2);
    PGMIO_JBI_JTAG jtag;
    // The absent key is compared as well: note() turns the code into text, so both formats must
    // also fail alike.
    for (const char* key : {"device", "CHECKSUM", "none"}) EXPECT_EQ(note(one, key), note(two, key));
    for (const char* name : {"a21", "A12", "L", "none"}) {
        const Data x = data(one, name), y = data(two, name);
        EXPECT_EQ(x.rc, y.rc);
        EXPECT_EQ(x.size, y.size);
        EXPECT_EQ(x.words, y.words);
    }
    // Byte order depends on the symbol's attributes: 01 02 03 04 is read low byte first here,
    // while the bytes 00 00 00 07 of L are read high byte first and give 7. The word comes back
    // whole, with bits set above the 20 that the symbol declares.
    EXPECT_EQ(data(one, "A21").words[0], 0x04030201u);
    EXPECT_EQ(data(one, "L").words[0], 7u);
    EXPECT_EQ(jtag.jbi_check_crc(one.data(), std::uint32_t(one.size()), nullptr, nullptr), 0);
    EXPECT_EQ(jtag.jbi_check_crc(two.data(), std::uint32_t(two.size()), nullptr, nullptr), 0);
    // Format 1 has no action table, so the name is not found even though its text is in the string
    // table.
    EXPECT_EQ(jtag.jbi_get_action(one.data(), std::uint32_t(one.size()), nullptr, const_cast<char*>("PROGRAM"), 0), 5);
    EXPECT_EQ(jtag.jbi_get_action(two.data(), std::uint32_t(two.size()), nullptr, const_cast<char*>("program"), 0), 0);
}

TEST(JbiContainer, EdgeCases)
{
    PGMIO_JBI_JTAG jtag;
    // 52 bytes are a full header for format 1, but the first word announces format 2, which needs
    // 68. All four accessors must refuse before they read a field beyond the buffer; 56 bytes are
    // still too few.
    Bytes small(52, 0);
    put32(small, 0, 0x4A414D01);
    char key[] = "DEVICE";
    char value[16];
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_note(small.data(), 52, nullptr, key, value, 16), 2);
    EXPECT_EQ(jtag.jbi_get_action(small.data(), 52, nullptr, key, 16), 2);
    EXPECT_EQ(jtag.jbi_get_data(small.data(), 52, nullptr, 0, "X", nullptr, nullptr, nullptr), 2);
    EXPECT_EQ(jtag.jbi_check_crc(small.data(), 52, nullptr, nullptr), 2);
    small.resize(56, 0);
    EXPECT_EQ(jtag.jbi_get_action(small.data(), 56, nullptr, key, 16), 2);

    // A long note value is cut and still terminated.
    Description d;
    d.notes = {{"DEVICE", "ABCDEFGHIJ"}};
    const Bytes image = assemble(d, 2);
    EXPECT_EQ(note(image, "DEVICE", 5), "ABCD");

    // Zero still takes one bit. The step lies at powers of two: 8191 is 2^13 - 1 and fits in 13
    // bits, 8192 needs 14.
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_bits_required(0), 1u);
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_bits_required(1), 1u);
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_bits_required(8191), 13u);
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_bits_required(8192), 14u);
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_bits_required(0x8000), 16u);
    // Exactly enough for the longest result, eleven characters and the terminator. INT32_MIN is
    // the hard case because its positive counterpart does not fit in 32 bits.
    char text[12];
    jbi_ltoa(text, INT32_MIN);
    EXPECT_STREQ(text, "-2147483648");
    jbi_ltoa(text, 0);
    EXPECT_STREQ(text, "0");
    EXPECT_EQ(jbi_atol("123abc"), 123u);
    // 4294967297 is 2^32 + 1, so the result wraps to 1 and is not clamped to the maximum.
    EXPECT_EQ(jbi_atol("4294967297"), 1u);
    EXPECT_EQ(jbi_stricmp("device", "DEVICE"), 0);
    EXPECT_LT(jbi_stricmp("A", "B"), 0);
    std::uint8_t w[4];
    // Stored low byte first, the reverse of put32 above; the two are not interchangeable.
    jbi_make_dword(w, 0x11223344);
    EXPECT_EQ(w[0], 0x44);
    EXPECT_EQ(jbi_get_dword(w), 0x11223344u);

    // Two readers interleaved keep their own positions.
    const std::uint8_t bytes[] = {0xA5, 0x3C};
    // The position lives in the reader, not in the accessor. r1 takes the low four bits of A5,
    // then eight more: the A left over becomes the low half and the C of 3C the high half, giving
    // 0xCA although r2 read in between.
    PGMIO_JBI_BIT_READER r1, r2;
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_read_packed(&r1, bytes, 2, 4), 0x5u);
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_read_packed(&r2, bytes, 2, 8), 0xA5u);
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_read_packed(&r1, bytes, 2, 8), 0xCAu);
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_read_packed(&r2, bytes, 2, 8), 0x3Cu);
    // r2 has used all 16 bits, so even a one-bit read returns 0xFFFF, a value that one bit could
    // not produce.
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_read_packed(&r2, bytes, 2, 1), 0xFFFFu);

    // Expansion: a capacity below the length, a back reference of 0.
    const Bytes stream = {4, 0, 0, 0, 0x02, 0x04, 0x06, 0x08};  // literal 01 02 03, then the rest
    std::uint8_t out[8];
    EXPECT_EQ(PGMIO_JBI_JTAG::jbi_uncompress(stream.data(), std::uint32_t(stream.size()), out, 3, 1), 0xFFFFFFFFu);
    const Bytes back = {4, 0, 0, 0, 0x01, 0x00};  // copy at position 0
    // Only a claim of complete output, 4 bytes, is ruled out. With nothing written yet there is no
    // earlier byte to copy from.
    EXPECT_NE(PGMIO_JBI_JTAG::jbi_uncompress(back.data(), std::uint32_t(back.size()), out, 8, 1), 4u);
}

TEST(JbiContainer, MalformedContainersGiveTheirCode)
{
    Description d;
    d.notes = {{"DEVICE", "KX100"}};
    d.actions = {"PROGRAM"};
    d.data = {0x08, 0, 0, 0, 0x01, 0x00};  // compressed stream: length 8, then a copy at position 0
    // Both symbols start at offset 0 of the same bytes. A reads them plainly and succeeds, while C
    // expands them and fails on the copy, which is why C expects 5 even in the undamaged
    // container.
    d.symbols = {{"A", 0x0C, 0, 32}, {"C", 0x0E, 0, 6}};
    const Bytes good = assemble(d, 2);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        // The return code expected from each accessor, in the order in which the loop below calls
        // them.
        int note, action, data_a, data_c, crc;
    };
    // A damaged field may affect only the accessors that use it; the rest keep their undamaged
    // answers, since none of them checks the CRC first. Header damage gives 9 from the CRC check.
    // The counts also probe overflow: 0x40000000 actions of 12 bytes make 0x300000000, which is 0
    // in 32 bits and would seem to fit.
    const Case cases[] = {
        {"good", [](Bytes&) {}, 0, 0, 0, 5, 0},
        {"note table past the end", [](Bytes& b) { put32(b, 20, 0x7FFFFFF0); }, 2, 0, 0, 5, 9},
        {"note count past the end", [](Bytes& b) { put32(b, 60, 0x10000000); }, 2, 0, 0, 5, 9},
        {"note strings past the end", [](Bytes& b) { put32(b, 16, 0xFFFFFFF0); }, 2, 0, 0, 5, 9},
        {"action table past the end", [](Bytes& b) { put32(b, 4, 0xFFFFFFFF); }, 0, 2, 0, 5, 9},
        {"action count past the end", [](Bytes& b) { put32(b, 48, 0x40000000); }, 0, 2, 0, 5, 9},
        {"symbol count past the end", [](Bytes& b) { put32(b, 64, 0x20000000); }, 0, 0, 2, 2, 9},
        {"data section past the end", [](Bytes& b) { put32(b, 28, 0xFFFFFFF0); }, 0, 0, 2, 2, 9},
        {"string table past the end", [](Bytes& b) { put32(b, 12, 0xFFFFFFF0); }, 0, 2, 5, 5, 9},
        {"CRC offset on the last byte", [](Bytes& b) { put32(b, 40, std::uint32_t(b.size() - 1)); }, 0, 0, 0, 5, 2},
        {"CRC offset past the end", [](Bytes& b) { put32(b, 40, 0xFFFFFFFF); }, 0, 0, 0, 5, 2},
        {"first word", [](Bytes& b) { b[3] = 2; }, 2, 2, 2, 2, 2},
        {"stored CRC", [](Bytes& b) { b.back() ^= 1; }, 0, 0, 0, 5, 9},
    };
    PGMIO_JBI_JTAG jtag;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so damage does not add up from row to row.
        Bytes b = good;
        c.damage(b);
        const std::uint32_t n = std::uint32_t(b.size());
        char value[32];
        EXPECT_EQ(PGMIO_JBI_JTAG::jbi_get_note(b.data(), n, nullptr, const_cast<char*>("DEVICE"), value, 32), c.note);
        EXPECT_EQ(jtag.jbi_get_action(b.data(), n, nullptr, const_cast<char*>("PROGRAM"), 0), c.action);
        std::uint32_t* values = nullptr;
        std::uint32_t size = 0;
        int integer = 0;
        EXPECT_EQ(jtag.jbi_get_data(b.data(), n, nullptr, 0, "A", &integer, &size, &values), c.data_a);
        delete[] values;
        // Cleared so that a failing second call cannot leave the freed pointer to be deleted
        // again; delete[] on null does nothing.
        values = nullptr;
        EXPECT_EQ(jtag.jbi_get_data(b.data(), n, nullptr, 0, "C", &integer, &size, &values), c.data_c);
        delete[] values;
        EXPECT_EQ(jtag.jbi_check_crc(b.data(), n, nullptr, nullptr), c.crc);
    }
}

TEST(JbiContainer, MutatedContainersNeverReadOutside)
{
    // Compiled containers with random bytes changed, cut or extended: every
    // accessor answers with a code (ASan sees any read outside).
    std::string hex(600, '0');
    const std::string text = with_crc(
        "NOTE \"DEVICE\" \"KX100\";\nACTION PROGRAM = P;\nDATA D;\nINTEGER i = 3;\nINTEGER l[3] = 1, 2, 3;\n"
        "BOOLEAN A21[2400] = $" +
        hex + ";\nBOOLEAN b[9];\nENDDATA;\nPROCEDURE P USES D;\nDRSCAN 9, b[8..0];\nENDPROC;\n");
    const Bytes bases[] = {compile(text, false), compile(text, true)};
    // The fixed seed makes a failing round repeatable. Adding or removing a draw changes every
    // mutation after it.
    std::mt19937 rng(5);
    PGMIO_JBI_JTAG jtag;
    for (int round = 0; round < 4000; ++round) {
        Bytes b = bases[round & 1];
        // The limit is drawn anew at each test of the condition, so a round makes at least one and
        // at most six changes.
        for (int m = 0; m < 1 + int(rng() % 6); ++m) {
            const std::size_t at = rng() % b.size();
            switch (rng() % 4) {
                case 0:
                    b[at] = std::uint8_t(rng());
                    break;
                case 1:
                    // Rounds down to a multiple of four, which in the header is the high byte of a
                    // word. 0xFF there turns an offset or count into a huge one.
                    b[at & ~std::size_t(3)] = std::uint8_t(rng() % 2 ? 0xFF : 0x00);
                    break;
                case 2:
                    // Keeps at least one byte, because the next change takes rng() % b.size() and
                    // a size of 0 would divide by zero.
                    b.resize(std::max<std::size_t>(at, 1));
                    break;
                default:
                    b[at] ^= std::uint8_t(1u << (rng() % 8));
            }
        }
        const std::uint32_t n = std::uint32_t(b.size());
        char key[32], value[32];
        std::uint32_t cursor = 0;
        // Stops after eight entries even if the calls keep succeeding, since a damaged count could
        // otherwise make the enumeration very long. The codes themselves are not compared here.
        for (int i = 0; i < 8 && PGMIO_JBI_JTAG::jbi_get_note(b.data(), n, &cursor, key, value, 32) == 0; ++i) {}
        cursor = 0;
        for (int i = 0; i < 8 && jtag.jbi_get_action(b.data(), n, &cursor, key, 32) == 0; ++i) {}
        for (const char* name : {"A21", "l", "i", "b", "$0"}) {
            std::uint32_t* values = nullptr;
            std::uint32_t size = 0;
            int integer = 0;
            if (jtag.jbi_get_data(b.data(), n, nullptr, 0, name, &integer, &size, &values) == 0) delete[] values;
        }
        jtag.jbi_check_crc(b.data(), n, nullptr, nullptr);
    }
}
