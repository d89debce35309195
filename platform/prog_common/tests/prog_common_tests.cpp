#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pgm_test_support.h"
#include "prog_common.h"

namespace {

TEST(ProgCommonConvert, StringToDword)
{
    struct CASE {
        const char* text;
        bool strict;
        unsigned long value;
        bool ok;
    };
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
        bool ok = !c.ok;
        EXPECT_EQ(PGM_COMMON::convert_string_to_dword(c.text, c.strict, &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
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
    PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", dir.path());
    const std::string content = "A 1 2\n# x\n";
    dir.write("pgm_parts.txt", content);
    const std::string path = PGM_COMMON::pgm_get_bin_pgm_parts(0, "pgm_parts.txt");
    EXPECT_EQ(path, dir.file("pgm_parts.txt"));
    size_t n = 0;
    std::unique_ptr<char[]> buffer(PGM_COMMON::read_pgm_parts(path, &n));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer.get(), n), content);
    EXPECT_EQ(buffer[n], '\0');

    n = 7;
    EXPECT_EQ(PGM_COMMON::read_pgm_parts(dir.file("missing.txt"), &n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(ProgCommonText, CompareString)
{
    EXPECT_TRUE(PGM_COMMON::compare_string("None", "NONE"));
    EXPECT_FALSE(PGM_COMMON::compare_string("None", "NONE", true));
    EXPECT_FALSE(PGM_COMMON::compare_string("NONE", "NONE1"));
}

}  // namespace
