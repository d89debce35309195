/*
 * Tests the helpers that the programmer code shares: conversion between text, numbers and bytes,
 * file reading, string comparison and splitting, CRCs, digests and named settings. Conversions are
 * driven by tables that pair an input with its result and success flag. CRC routines are checked
 * against known values for "123456789" and, on generated bytes, against the Python crcmod package
 * through PGM_TEST::crcmod_crc. Several helpers return arrays that the caller owns, which the
 * tests take into a unique_ptr.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgm_jam_crc_streambuf.h"
#include "prog_common.h"
#include "prog_common_crc.h"
#include "prog_common_ini.h"

namespace {

TEST(ProgCommonConvert, StringToDword)
{
    struct CASE {
        const char* text;
        bool strict;
        unsigned long value;
        bool ok;
    };
    // The limit is 32 bits: 4294967295 passes and 4294967296 fails, in decimal as in hex. Without
    // strict, the leading digits are used and the rest is ignored, so "12abc" gives 12, but "abc"
    // has no leading digit and fails. A failure gives the value 0.
    const CASE cases[] = {
        {"0", true, 0, true},
        {"42", true, 42, true},
        {" 17 ", true, 17, true},
        {"0x1F", true, 0x1F, true},
        {"0XffffFFFF", true, 0xFFFFFFFF, true},
        {"4294967295", true, 4294967295ul, true},
        {"4294967296", true, 0, false},
        {"0x100000000", true, 0, false},
        {"", true, 0, false},
        {"abc", false, 0, false},
        {"12abc", true, 0, false},
        {"12abc", false, 12, true},
        {"-5", true, 0, false},
    };
    for (const CASE& c : cases) {
        // Starting from the opposite of the expected flag shows that the call really sets it.
        bool ok = !c.ok;
        EXPECT_EQ(PGM_COMMON::convert_string_to_dword(c.text, c.strict, &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

TEST(ProgCommonConvert, StringToDwordArray)
{
    // Blanks, tabs and line ends separate the words, and a comma does not. One bad word fails the
    // whole text: "1 x" gives no array, not an array holding 1.
    const struct {
        const char* text;
        std::vector<uint32_t> words;
        bool ok;
    } cases[] = {
        {"0x10 2 0xFF", {0x10, 2, 0xFF}, true},
        {"  7\t0x8\n9 ", {7, 8, 9}, true},
        {"4294967295", {0xFFFFFFFFu}, true},
        {"", {}, false},
        {"   ", {}, false},
        {"1 x", {}, false},
        {"1,2", {}, false},
        {"4294967296", {}, false},
        {"%s %1!s!", {}, false},
    };
    for (const auto& c : cases) {
        uint32_t count = 99;
        bool ok = !c.ok;
        std::unique_ptr<uint32_t[]> words(PROG_COMMON::convert_string_to_dword_array(c.text, &count, &ok));
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(words != nullptr, c.ok) << c.text;
        // This has to stop the test on a mismatch: a failed conversion returns null, and only a
        // count of 0 keeps the loop below from indexing it.
        ASSERT_EQ(count, c.words.size()) << c.text;
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(words[i], c.words[i]) << c.text << " word " << i;
    }
}

TEST(ProgCommonConvert, HexStringToByteArray)
{
    struct CASE {
        const char* text;
        unsigned max_bytes;
        bool text_order;
        std::vector<unsigned char> bytes;  // empty: failure
    };
    // With text_order false the last two digits become the first byte, so "0x0102" gives 02 01. An
    // odd count is padded at the front: "123" is read as 0123 and gives 23 01. A text over
    // max_bytes is refused, not cut short, so three bytes pass with a limit of 3 and fail with 2.
    const CASE cases[] = {
        {"0x0102", 0xFFFFFFFF, false, {0x02, 0x01}},
        {"0x0102", 0xFFFFFFFF, true, {0x01, 0x02}},
        {"123", 0xFFFFFFFF, false, {0x23, 0x01}},  // odd digit count: a 0 in front
        {"123", 0xFFFFFFFF, true, {0x01, 0x23}},
        {"0xAbCdEf", 3, false, {0xEF, 0xCD, 0xAB}},
        {"0xAbCdEf", 2, false, {}},  // too many bytes
        {"0x12G4", 0xFFFFFFFF, false, {}},
        {"0x", 0xFFFFFFFF, false, {}},
        {"", 0xFFFFFFFF, false, {}},
    };
    for (const CASE& c : cases) {
        unsigned n = 99;
        bool ok = false;
        std::unique_ptr<unsigned char[]> out(
            PGM_COMMON::convert_hex_string_to_byte_array(c.text, c.max_bytes, &n, c.text_order, &ok));
        // An empty list marks a case that must fail. The continue keeps the code below away from
        // the null pointer.
        if (c.bytes.empty()) {
            EXPECT_EQ(out, nullptr) << c.text;
            EXPECT_FALSE(ok) << c.text;
            EXPECT_EQ(n, 0u) << c.text;
            continue;
        }
        ASSERT_NE(out, nullptr) << c.text;
        EXPECT_TRUE(ok);
        ASSERT_EQ(n, c.bytes.size()) << c.text;
        EXPECT_EQ(std::vector<unsigned char>(out.get(), out.get() + n), c.bytes) << c.text;
    }
}

TEST(ProgCommonFiles, PartsFileComesFromTheDatabaseFolder)
{
    PGM_TEST::TempDir dir;
    // Points the database folder at the temporary one, so that the lookup below finds the file
    // written here.
    PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", dir.path());
    const std::string content = "A 1 2\n# x\n";
    dir.write("pgm_parts.txt", content);
    const std::string path = PGM_COMMON::pgm_get_bin_pgm_parts(0, "pgm_parts.txt");
    EXPECT_EQ(path, dir.file("pgm_parts.txt"));
    size_t n = 0;
    std::unique_ptr<char[]> buffer(PGM_COMMON::read_pgm_parts(path, &n));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer.get(), n), content);
    // A terminator follows the content but is not counted in n, so the buffer can also be read as
    // a C string.
    EXPECT_EQ(buffer[n], '\0');

    // A nonzero start shows that the failing call resets the size.
    n = 7;
    EXPECT_EQ(PGM_COMMON::read_pgm_parts(dir.file("missing.txt"), &n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(ProgCommonText, CompareString)
{
    EXPECT_TRUE(PGM_COMMON::compare_string("None", "NONE"));
    // The third argument makes case count; without it, case is ignored.
    EXPECT_FALSE(PGM_COMMON::compare_string("None", "NONE", true));
    EXPECT_FALSE(PGM_COMMON::compare_string("NONE", "NONE1"));
}

}  // namespace

namespace {

TEST(ProgCommonCrc, Crc16ModbusCheckValueChainingAndBitOffsets)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Offset and length are in bits here: 72 bits are the nine characters. 0xA001 is the reflected
    // form of polynomial 0x8005, and 0x4B37 is the known check value of CRC-16/MODBUS.
    EXPECT_EQ(PROG_COMMON::calculate_crc16(check, 0, 72, 0xFFFF, 0xA001), 0x4B37);
    // Byte by byte gives the same CRC as one call.
    uint16_t crc = 0xFFFF;
    // This works because the result is the plain register with no final inversion, so it can serve
    // as the next initial value.
    for (uint8_t b : check) crc = PROG_COMMON::calculate_crc16(&b, 0, 8, crc, 0xA001);
    EXPECT_EQ(crc, 0x4B37);
    // A start bit past the first byte skips it.
    const uint8_t shifted[] = {0xAA, '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(PROG_COMMON::calculate_crc16(shifted, 8, 72, 0xFFFF, 0xA001), 0x4B37);
    // No bits leave the initial value as it is.
    EXPECT_EQ(PROG_COMMON::calculate_crc16(check, 0, 0, 0x1234, 0xA001), 0x1234);
}

TEST(ProgCommonCrc, Crc16AgreesWithCrcmodOnRandomData)
{
    uint32_t state = 0x2468ACE1u;
    for (size_t length : {1u, 14u, 255u, 4096u}) {
        std::vector<uint8_t> bytes(length);
        for (uint8_t& b : bytes) {
            // A simple linear congruential generator with a fixed start makes the same bytes on
            // each run. The top byte is taken because the low bits of such a generator repeat
            // after short periods.
            state = state * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(state >> 24);
        }
        const long expected = PGM_TEST::crcmod_crc(bytes, "crcmod.predefined.mkCrcFun('modbus')");
        ASSERT_GE(expected, 0) << "python3 with crcmod is needed (scripts/install-deps)";
        // The length is passed in bits, so 4096 bytes become 32768.
        EXPECT_EQ(PROG_COMMON::calculate_crc16(bytes.data(), 0, static_cast<uint32_t>(length * 8), 0xFFFF, 0xA001),
                  expected)
            << length << " bytes";
    }
}

// The MSB-first CRC-16 of polynomial 0x1021 that the flash loaders, the SVF
// and STAPL writers and the simulated loaders share; golden values from
// crcmod ('xmodem', 'crc-ccitt-false' and mkCrcFun(0x11021, init)).
TEST(ProgCommonCrc, Ccitt16GoldenValuesChainingAndReversal)
{
    const std::string check = "123456789";
    const std::vector<uint8_t> erased(256, 0xFF);
    struct CASE {
        std::vector<uint8_t> bytes;
        uint16_t initial;
        bool reverse;
        uint16_t crc;
    };
    const auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    // Bytes of 0xFF read the same in either bit order, so the erased block gives 0x1AC7 with and
    // without reversal. Empty input returns the initial value, 0x1234.
    const CASE cases[] = {
        {text(check), 0, false, 0x31C3},      {text(check), 0, true, 0x9184},       {text("abc"), 0, false, 0x9DD6},
        {text("abc"), 0, true, 0x971A},       {erased, 0, false, 0x1AC7},           {erased, 0, true, 0x1AC7},
        {text(check), 0xFFFF, false, 0x29B1}, {text(check), 0x1234, false, 0xEDEB}, {text(check), 0x1234, true, 0x4DAC},
        {{}, 0x1234, true, 0x1234},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(pgm_crc16_ccitt(c.bytes.data(), c.bytes.size(), c.initial, c.reverse), c.crc)
            << c.bytes.size() << " bytes from " << c.initial << (c.reverse ? " reversed" : "");
        // Chained calls continue the CRC.
        const size_t half = c.bytes.size() / 2;
        // Nine bytes split into four and five. The first result is the initial value of the second
        // call, and the reverse flag must be the same in both.
        const uint16_t first = pgm_crc16_ccitt(c.bytes.data(), half, c.initial, c.reverse);
        EXPECT_EQ(pgm_crc16_ccitt(c.bytes.data() + half, c.bytes.size() - half, first, c.reverse), c.crc);
    }
}

TEST(ProgCommonCrc, Ccitt16AgreesWithCrcmodOnRandomData)
{
    uint32_t state = 0x13579BDFu;
    for (size_t length : {1u, 17u, 2048u}) {
        std::vector<uint8_t> bytes(length), reversed(length);
        for (size_t i = 0; i < length; ++i) {
            state = state * 1664525u + 1013904223u;
            bytes[i] = static_cast<uint8_t>(state >> 24);
            // Bit b moves to bit 7 - b, so 0x01 becomes 0x80. This is worked out here, not with
            // pgm_reverse_byte, because that function is itself checked below.
            for (int b = 0; b < 8; ++b)
                reversed[i] = static_cast<uint8_t>(reversed[i] | (((bytes[i] >> b) & 1u) << (7 - b)));
        }
        const long plain = PGM_TEST::crcmod_crc(bytes, "crcmod.predefined.mkCrcFun('xmodem')");
        const long flash = PGM_TEST::crcmod_crc(reversed, "crcmod.predefined.mkCrcFun('xmodem')");
        ASSERT_GE(plain, 0) << "python3 with crcmod is needed (scripts/install-deps)";
        EXPECT_EQ(pgm_crc16_ccitt(bytes.data(), length), plain) << length << " bytes";
        // Asking for reversal on the original bytes must equal a plain CRC over bytes reversed
        // beforehand.
        EXPECT_EQ(pgm_crc16_ccitt(bytes.data(), length, 0, true), flash) << length << " bytes reversed";
        EXPECT_EQ(pgm_reverse_byte(bytes[0]), reversed[0]);
    }
    EXPECT_EQ(pgm_reverse_byte(0x01), 0x80);
    EXPECT_EQ(pgm_reverse_byte(0xA0), 0x05);
}

// The reflected CRCs kept per polynomial: one object each, and the X-25 form
// of the packet files and STAPL CRC statements from the same routine.
TEST(ProgCommonCrc, SharedReflectedCrcPerPolynomial)
{
    // The addresses are compared, so a second request for a polynomial must return the same object
    // and not an equal copy.
    EXPECT_EQ(&pgm_shared_reflected_crc(0x8408), &pgm_shared_reflected_crc(0x8408));
    EXPECT_NE(&pgm_shared_reflected_crc(0x8408), &pgm_shared_reflected_crc(0xA001));
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // X-25 inverts the final register, here 0x6F91. The ~ operator works on a promoted int and
    // would set the upper bits as well, so the cast brings the result back to 16 bits. The 32-bit
    // CRC on the next line needs no cast.
    EXPECT_EQ(static_cast<uint16_t>(~PROG_COMMON::calculate_crc16(check, 0, 72, 0xFFFF, 0x8408)), 0x906E);
    EXPECT_EQ(~PROG_COMMON::lsb_calculate_crc32(check, 0, 72, 0xFFFFFFFFu, 0xEDB88320u, false, true), 0xCBF43926u);
}

}  // namespace

namespace {

TEST(ProgCommonConvert, ByteArrayToHexString)
{
    const uint8_t bytes[] = {0x0B, 0xA0, 0x3c};
    // With both flags set, the text gets the 0x prefix and starts with the last byte. With both
    // clear, it has no prefix and keeps array order. Digits are upper case either way.
    EXPECT_EQ("0x3CA00B", PROG_COMMON::convert_byte_array_to_hex_string(bytes, 3, true, true));
    EXPECT_EQ("0BA03C", PROG_COMMON::convert_byte_array_to_hex_string(bytes, 3, false, false));
    EXPECT_EQ("0x", PROG_COMMON::convert_byte_array_to_hex_string(bytes, 0, true, true));
    // Read back as a number, the most-significant-first text is the bytes'
    // little-endian value.
    EXPECT_EQ(0x3CA00Bul, PROG_COMMON::convert_string_to_dword(
                              PROG_COMMON::convert_byte_array_to_hex_string(bytes, 3, true, true), true));
}

}  // namespace

TEST(ProgCommonCrc, MsbFirstCrc32CheckValueAndOffset)
{
    // CRC-32/MPEG-2 (0x04C11DB7, initial all ones, no reflection, no final
    // XOR) of "123456789" is 0x0376E6E7; its complement is the CRC-32/BZIP2
    // check value 0xFC891918.
    const uint8_t check[] = {0xAA, '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Offset and count are in bytes here, unlike the bit counts of calculate_crc16: 1 skips the
    // 0xAA and 9 takes the digits.
    EXPECT_EQ(PROG_COMMON::msb_calculate_crc32(check, 1, 9, 0xFFFFFFFFu, 0x04C11DB7u, true), 0x0376E6E7u);
    EXPECT_EQ(~PROG_COMMON::msb_calculate_crc32(check, 1, 9, 0xFFFFFFFFu, 0x04C11DB7u, true), 0xFC891918u);
    EXPECT_EQ(PROG_COMMON::msb_calculate_crc32(check, 0, 0, 0x1234u, 0x04C11DB7u, true), 0x1234u);
}

namespace {

// Numbered and internal settings read their named switches; a number or key
// that names no setting gives the default.
TEST(ProgCommonIni, NumberedAndInternalSettings)
{
    // The override below needs a setting name, so the name behind number 7 is looked up first and
    // fixed by the assertion.
    const std::string name7 = PROG_COMMON_INI::get_ini_name(PGM_COMMON_INI_BOOLEAN, 7);
    ASSERT_EQ("PGM_ENABLE_POWER_ON_SCHEME_OPTION", name7);
    EXPECT_EQ("", PROG_COMMON_INI::get_ini_name(PGM_COMMON_INI_BOOLEAN, 4));
    EXPECT_EQ("", PROG_COMMON_INI::get_ini_name(PGM_COMMON_INI_NONE, 1));
    {
        PGM_TEST::SettingOverride on(name7, "ON");
        EXPECT_TRUE(PROG_COMMON_INI::get_boolean(PGM_INI_BOOLEAN_POWER_ON_SCHEME_OPTION, false));
        // Another setting keeps its default, which shows that the override touches just the one
        // name.
        EXPECT_FALSE(PROG_COMMON_INI::get_boolean(PGM_INI_BOOLEAN_JTAG_SECURITY_OPTION, false));
    }
    {
        PGM_TEST::SettingOverride off(name7, "OFF");
        // The default is true here, so a false result can come only from the OFF setting.
        EXPECT_FALSE(PROG_COMMON_INI::get_boolean(PGM_INI_BOOLEAN_POWER_ON_SCHEME_OPTION, true));
    }
    // Number 4 has no name, as checked above, so the caller's default must come back, whichever it
    // is.
    EXPECT_TRUE(PROG_COMMON_INI::get_boolean(static_cast<PGM_COMMON_INI_BOOLEAN_ENUM>(4), true));
    EXPECT_FALSE(PROG_COMMON_INI::get_boolean(static_cast<PGM_COMMON_INI_BOOLEAN_ENUM>(4), false));

    PGM_TEST::SettingOverride test_on("PGM_INTERNAL_TEST_OPTIONS", "ON");
    EXPECT_TRUE(PROG_COMMON_INI::is_internal_on(PGM_COMMON_INI_INTERNAL_2, PGM_INI_INTERNAL_TEST_OPTIONS));
    // The same key asked for in another group is not on: group and key together select the
    // setting.
    EXPECT_FALSE(PROG_COMMON_INI::is_internal_on(PGM_COMMON_INI_INTERNAL_1, PGM_INI_INTERNAL_TEST_OPTIONS));
    EXPECT_FALSE(PROG_COMMON_INI::is_internal_on(PGM_COMMON_INI_BOOLEAN, 7));
    EXPECT_FALSE(PROG_COMMON_INI::is_internal_on(PGM_COMMON_INI_INTERNAL_2, 99));
}

TEST(ProgCommonCompare, StringLists)
{
    const std::vector<std::string> list = {"RMA_ENABLE", "RMA_CANCEL_ALL_DEVICES"};
    EXPECT_TRUE(PGM_COMMON::compare_strings("rma_enable", list, false));
    EXPECT_FALSE(PGM_COMMON::compare_strings("rma_enable", list, true));
    EXPECT_TRUE(PGM_COMMON::compare_strings("RMA_CANCEL_ALL_DEVICES", list, true));
    // Whole strings are compared, so a common prefix is not a match.
    EXPECT_FALSE(PGM_COMMON::compare_strings("RMA", list, false));
    EXPECT_FALSE(PGM_COMMON::compare_strings("", {}, false));
}

TEST(ProgCommonCompare, MatchExtension)
{
    // Only the end of the name counts, ignoring case. The dot is part of the extension, so "sof"
    // does not match ".sof", and neither does a folder named dir.sof.
    const struct {
        const char* name;
        std::vector<std::string> list;
        bool match;
    } cases[] = {
        {"design.sof", {".sof"}, true},
        {"/work/DESIGN.SOF", {".sof"}, true},
        {"a.pmsf", {".sof", ".pmsf"}, true},
        {".sof", {".sof"}, true},
        {"boot.ihex", {".hex", ".ihex"}, true},
        {"design.sof.bak", {".sof"}, false},
        {"sof", {".sof"}, false},
        {"dir.sof/design", {".sof"}, false},
        {"design.rbf", {".sof"}, false},
        {"design.sof", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.match, PROG_COMMON::match_extension(c.name, c.list)) << c.name;
}

TEST(ProgCommonFiles, WholeBinaryFile)
{
    PGM_TEST::TempDir dir;
    // The explicit length is needed because the first byte is a NUL, at which a plain C string
    // would end.
    const std::string bytes("\x00\x01\xFF\x7F", 4);
    uint64_t size = 99;
    std::unique_ptr<uint8_t[]> data(PGM_COMMON::pgm_open_input_bin_file(dir.write("a.bin", bytes), size));
    ASSERT_TRUE(data);
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.get()), 4), bytes);
    // An empty file gives null just as a missing one does, so a caller cannot tell the two apart
    // by the pointer.
    EXPECT_EQ(PGM_COMMON::pgm_open_input_bin_file(dir.write("empty.bin", ""), size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(PGM_COMMON::pgm_open_input_bin_file(dir.file("missing.bin"), size), nullptr);
    EXPECT_EQ(PGM_COMMON::pgm_open_input_bin_file(dir.path(), size), nullptr);
    // The last argument limits the size: four bytes against a limit of 3 are refused, not
    // shortened.
    EXPECT_EQ(PGM_COMMON::pgm_open_input_bin_file(dir.write("b.bin", bytes), size, 3), nullptr);
    const std::string bin = PGM_COMMON::pgm_get_bin_directory();
    ASSERT_FALSE(bin.empty());
    EXPECT_EQ(bin.back(), '/');
}

// Words are little-endian; the bounded reader refuses a word that runs past
// the buffer, also for offsets near the top of the 64-bit range.
TEST(ProgCommonConvert, DwordReadAndWrite)
{
    uint8_t bytes[6] = {0x95, 0x48, 0x29, 0x62, 0xAA, 0xBB};
    EXPECT_EQ(0x62294895u, PGM_COMMON::get_dword(bytes));
    uint32_t value = 1;
    // Offset 2 is the last that fits, since 2 + 4 = 6. Bytes 29 62 AA BB give 0xBBAA6229.
    EXPECT_TRUE(PGM_COMMON::get_dword(bytes, 6, 2, value));
    EXPECT_EQ(0xBBAA6229u, value);
    // The last offset is 2^64 - 2. Adding 4 to it wraps round to 2, which would look as if it lay
    // inside the six bytes, so a plain test of offset + 4 against the size is not enough.
    for (uint64_t offset : {uint64_t{3}, uint64_t{6}, uint64_t{7}, ~uint64_t{0} - 1}) {
        EXPECT_FALSE(PGM_COMMON::get_dword(bytes, 6, offset, value)) << offset;
        // A refused read sets the value to 0, so the word from the earlier read does not linger.
        EXPECT_EQ(0u, value);
    }
    EXPECT_FALSE(PGM_COMMON::get_dword(nullptr, 6, 0, value));
    // The word goes to an odd offset, so writing and reading must not depend on alignment. The
    // bytes become 7F 4E D0 25, low byte first.
    PGM_COMMON::put_dword(bytes + 1, 0x25D04E7Fu);
    EXPECT_EQ(0x7F, bytes[1]);
    EXPECT_EQ(0x25, bytes[4]);
    EXPECT_EQ(0x25D04E7Fu, PGM_COMMON::get_dword(bytes + 1));
}

}  // namespace

namespace {

TEST(ProgCommonText, SplitStringKeepsEmptyPiecesAndTrimsBlanks)
{
    using V = std::vector<std::string>;
    // Empty text gives no pieces at all, although a separator at the end, as in "a:b:", adds an
    // empty last piece.
    EXPECT_EQ(PGM_COMMON::split_string("", ';'), V{});
    EXPECT_EQ(PGM_COMMON::split_string("a", ';'), V{"a"});
    EXPECT_EQ(PGM_COMMON::split_string(" Device@1 : Header=2;;x ", ';'), (V{"Device@1 : Header=2", "", "x"}));
    EXPECT_EQ(PGM_COMMON::split_string("a:b:", ':'), (V{"a", "b", ""}));
}

TEST(ProgCommonCrc, JamCrcStreambufForwardsAndKeepsTheStaplCrc)
{
    std::ostringstream file;
    PGM_JAM_CRC_OUT_STREAMBUF crc(file.rdbuf());
    std::ostream out(&crc);
    out << "1234" << '5' << std::string("6789");
    // Output may still sit in the CRC buffer, so the target is compared only after a flush.
    out.flush();
    EXPECT_EQ(file.str(), "123456789");
    // CRC-16/X-25 of "123456789" is 0x906E; the buffer keeps it uninverted.
    EXPECT_EQ(crc.get_crc() ^ 0xFFFF, 0x906E);

    // Characters and pieces longer than the buffer arrive in order; the CRC
    // counts what is still buffered.
    std::ostringstream big_file;
    PGM_JAM_CRC_OUT_STREAMBUF big(big_file.rdbuf());
    std::ostream big_out(&big);
    const std::string piece(100000, 'x');
    big_out << 'a' << piece << 'b';
    for (int i = 0; i < 70000; ++i) big_out << 'c';
    const std::uint16_t pending = big.get_crc();
    big_out.flush();
    EXPECT_EQ(big_file.str(), "a" + piece + "b" + std::string(70000, 'c'));
    // The CRC was taken before the flush, with characters still waiting. An equal value now shows
    // that flushing does not count them twice.
    EXPECT_EQ(big.get_crc(), pending);

    // A target that takes nothing (a full disk): the stream reports the
    // failure on the flush and the CRC covers only what was written.
    struct FULL : std::streambuf {
        // Both ways into a stream buffer refuse here: blocks report that 0 characters were taken,
        // and single characters report end of file.
        std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
        int_type overflow(int_type) override { return traits_type::eof(); }
    } full;
    PGM_JAM_CRC_OUT_STREAMBUF failing(&full);
    std::ostream to_full(&failing);
    to_full << "abc";
    to_full.flush();
    EXPECT_TRUE(to_full.bad());
    // 0xFFFF is the starting value, so none of the three characters was counted.
    EXPECT_EQ(failing.get_crc(), 0xFFFF);
}

}  // namespace

// SHA-512 of the published test messages, and the argument checks.
TEST(ProgCommonDigest, BlockShaGivesTheSha512OfTheBytes)
{
    // Prints 64 bytes regardless of the digest's real length, so a shorter digest must be cut out
    // of the text. The array of three holds two digits and the terminator.
    auto hex = [](const std::uint8_t* d) {
        std::string text;
        char two[3];
        for (int i = 0; i < 64; ++i) {
            std::snprintf(two, sizeof two, "%02x", d[i]);
            text += two;
        }
        return text;
    };
    std::uint8_t digest[64];
    const std::string abc = "abc";
    ASSERT_TRUE(PGM_COMMON::get_block_sha(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size(), digest, 64));
    EXPECT_EQ(hex(digest), "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                           "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // A null pointer is accepted when the length is 0 and gives the digest of the empty message;
    // with length 1 it is refused below.
    ASSERT_TRUE(PGM_COMMON::get_block_sha(nullptr, 0, digest, 64));
    EXPECT_EQ(hex(digest), "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                           "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    // The last argument is the digest size and selects the algorithm. 64 and 48 are accepted in
    // this test, and 32 is refused.
    EXPECT_FALSE(PGM_COMMON::get_block_sha(digest, 64, digest, 32));
    EXPECT_FALSE(PGM_COMMON::get_block_sha(nullptr, 1, digest, 64));
    // A 48-byte digest is SHA-384 (FIPS 180-2 example "abc").
    std::memset(digest, 0xEE, sizeof digest);
    ASSERT_TRUE(PGM_COMMON::get_block_sha(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size(), digest, 48));
    // 48 bytes are 96 hex digits; the rest of the text shows the filler bytes set before the call.
    EXPECT_EQ(hex(digest).substr(0, 96), "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                                         "8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(digest[48], 0xEE);  // nothing written past the 48 bytes
}
