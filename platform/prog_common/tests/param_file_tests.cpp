/*
 * Exercises the reader and writer of "key = value" settings in PGM_COMMON_PARAM_FILE_MANAGER. Text
 * goes in through parse or a file through read, and the pairs come out in file order through
 * get_pairs, find and size. Two tables fix what is accepted and which error each bad text gives,
 * and random edits then probe the ground between them. The last test sends pairs through set_value
 * and write and reads them back. A failed parse must leave no pairs and an error without the
 * value.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pgm_common_param_file.h"
#include "pgm_test_support.h"

namespace {

using PAIRS = std::vector<PGM_COMMON_PARAM_FILE_MANAGER::PAIR>;

TEST(ParamFile, GoodFiles)
{
    struct CASE {
        std::string text;
        PAIRS pairs;
    };
    // Unquoted values lose their outer blanks, while quotes keep them. The first '=' splits the
    // line, so a later '=' or '#' belongs to the value. Keys differ by case, so Key and key are
    // two settings. The long line has 4004 characters, still under the limit of 4096.
    const CASE cases[] = {
        {"", {}},
        {"# only a comment\n\n; another\n", {}},
        {"a=1", {{"a", "1"}}},
        {"  bkp_ip =  10.0.0.1  \r\nbkp_port=50051\r\n", {{"bkp_ip", "10.0.0.1"}, {"bkp_port", "50051"}}},
        {"pass = \" two words \"\n", {{"pass", " two words "}}},
        {"empty =\n", {{"empty", ""}}},
        {"url = a=b#c\n", {{"url", "a=b#c"}}},
        {"\xEF\xBB\xBFkey.name-1 = x\n", {{"key.name-1", "x"}}},
        {"Key = 1\nkey = 2\n", {{"Key", "1"}, {"key", "2"}}},
        {std::string("k = ") + std::string(4000, 'v') + "\n", {{"k", std::string(4000, 'v')}}},
    };
    for (const CASE& c : cases) {
        PGM_COMMON_PARAM_FILE_MANAGER reader;
        std::string error;
        EXPECT_TRUE(reader.parse(c.text, error)) << c.text << ": " << error;
        EXPECT_EQ(reader.get_pairs(), c.pairs) << c.text;
    }
    PGM_COMMON_PARAM_FILE_MANAGER reader;
    std::string error;
    ASSERT_TRUE(reader.parse("a = 1\nb = 2\n", error));
    // An assertion that stops the test, because the next line dereferences the result and find
    // gives null for an unknown key.
    ASSERT_NE(reader.find("b"), nullptr);
    EXPECT_EQ(*reader.find("b"), "2");
    EXPECT_EQ(reader.find("B"), nullptr);
}

// Bad lines are reported by number, and the error never quotes the value.
TEST(ParamFile, BadFilesNameTheLineNotTheValue)
{
    std::string many;
    for (size_t i = 0; i <= PGM_COMMON_PARAM_FILE_MANAGER::MAX_PAIRS; ++i) {
        many += 'k';
        many += std::to_string(i);
        many += "=1\n";
    }
    struct CASE {
        std::string text;
        std::string error;
    };
    // Blank lines count towards the line number, and a repeated key is reported at its second
    // line. The text with the NUL needs the explicit length 15, since a plain C string would end
    // at the NUL.
    const CASE cases[] = {
        {"a = 1\nSECRET_NO_EQUALS\n", "Line 2: expected key = value."},
        {"= SECRET\n", "Line 1: the key is missing."},
        {"bad key = SECRET\n", "Line 1: the key holds a character that keys cannot hold."},
        {"pass = \"SECRET\n", "Line 1: the quoted value has no closing quote."},
        {"\n\npass = SECRET1\npass = SECRET2\n", "Line 4: the key is given a second time."},
        {std::string("pass = SECRET") + std::string(5000, 'x') + "\n",
         "Line 1: the line is longer than 4096 characters."},
        {std::string("pass = SEC\0RET\n", 15), "Line 1: the line holds a NUL character."},
        {many, "Line 1025: more than 1024 settings."},
    };
    for (const CASE& c : cases) {
        PGM_COMMON_PARAM_FILE_MANAGER reader;
        std::string error;
        EXPECT_FALSE(reader.parse(c.text, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(reader.size(), 0u);
    }
}

TEST(ParamFile, ReadsFilesWithinBounds)
{
    PGM_TEST::TempDir dir;
    PGM_COMMON_PARAM_FILE_MANAGER reader;
    std::string error;
    ASSERT_TRUE(reader.read(dir.write("ok.txt", "bkp_cfg_id = 3\n"), error)) << error;
    EXPECT_EQ(reader.get_pairs(), (PAIRS{{"bkp_cfg_id", "3"}}));
    EXPECT_FALSE(reader.read(dir.file("missing.txt"), error));
    EXPECT_NE(error.find("Cannot open the file"), std::string::npos);
    // The reader still held the pair of ok.txt before this call, so a failed read must clear
    // earlier results.
    EXPECT_EQ(reader.size(), 0u);
    // The filling is comment lines, which are valid, so size is the one reason left to refuse the
    // file.
    std::string big;
    while (big.size() <= PGM_COMMON_PARAM_FILE_MANAGER::MAX_FILE_BYTES) big += "# padding padding padding\n";
    EXPECT_FALSE(reader.read(dir.write("big.txt", big), error));
    EXPECT_EQ(error, "The file is larger than 1048576 bytes.");
}

// Seeded byte mutations of good files: the reader never fails unsafely, an
// accepted file keeps its bounds and unique keys, and no error text ever
// carries the secret that the values hold.
TEST(ParamFile, SeededMutations)
{
    const std::string seeds[] = {
        "bkp_cfg_id = 1\nbkp_tls_prog_key_pass = \"SECRETpass word\"\nbkp_proxy_password=SECRETproxy\n",
        "# fuse\nkak_key = SECRET0123456789ABCDEF\r\nUAF_LOCKOUT = SECRET1\r\n",
    };
    // The fixed seed gives the same edits on each run, so a failure can be repeated. Adding or
    // reordering the draws below changes every later text.
    std::mt19937 rng(20261213);
    // The alphabet holds a NUL in its middle, so its length comes from sizeof, less one for the
    // terminator; strlen would stop early.
    const char alphabet[] = "=\"#;\n\r \t\0aZ_.-\xEF";
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[round % 2];
        const int edits = 1 + static_cast<int>(rng() % 4);
        // The check for empty text keeps the modulo below from dividing by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = rng() % text.size();
            const char c = alphabet[rng() % (sizeof alphabet - 1)];
            switch (rng() % 3) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(text.begin() + static_cast<long>(at), c);
                    break;
                default:
                    text.erase(at, 1);
                    break;
            }
        }
        PGM_COMMON_PARAM_FILE_MANAGER reader;
        std::string error;
        if (!reader.parse(text, error)) {
            ASSERT_EQ(error.rfind("Line ", 0), 0u) << error;
            ASSERT_EQ(error.find("SECRET"), std::string::npos) << error;
            // An edit may have changed the first letter of the secret, so the rest of the word is
            // searched for as well.
            ASSERT_EQ(error.find("ECRET"), std::string::npos) << error;
            ASSERT_EQ(reader.size(), 0u);
            continue;
        }
        for (size_t i = 0; i < reader.size(); ++i) {
            ASSERT_FALSE(reader.get_pairs()[i].first.empty());
            for (size_t j = i + 1; j < reader.size(); ++j)
                ASSERT_NE(reader.get_pairs()[i].first, reader.get_pairs()[j].first);
        }
    }
}

}  // namespace

namespace {

// What set_value and write put in a file reads back as the same pairs, in
// the order set; a later set_value of a key replaces its value only when asked.
TEST(ParamFile, WriteReadsBack)
{
    PGM_TEST::TempDir dir;
    const std::string path = dir.path() + "/out.txt";
    PGM_COMMON_PARAM_FILE_MANAGER writer;
    writer.set_value("b_key", "Blown", true);
    writer.set_value("a.key", " two words ", true);
    writer.set_value("empty", "", true);
    writer.set_value("quote", "\"x", true);
    // Replacing a value keeps the key's place: b_key stays first in the list read back below.
    writer.set_value("b_key", "Not blown", true);
    writer.set_value("a.key", "ignored", false);
    std::string error;
    ASSERT_TRUE(writer.write(path, error)) << error;
    PGM_COMMON_PARAM_FILE_MANAGER reader;
    ASSERT_TRUE(reader.read(path, error)) << error;
    EXPECT_EQ(reader.get_pairs(),
              (PAIRS{{"b_key", "Not blown"}, {"a.key", " two words "}, {"empty", ""}, {"quote", "\"x"}}));

    // Pairs the reader could not read back are refused; the old file stays.
    for (const PAIRS& bad : {PAIRS{{"a b", "1"}}, PAIRS{{"k", "1\n2"}}, PAIRS{{"", "1"}}}) {
        // set_value takes these pairs without complaint; it is write that refuses them.
        PGM_COMMON_PARAM_FILE_MANAGER w;
        for (const auto& pair : bad) w.set_value(pair.first, pair.second, true);
        EXPECT_FALSE(w.write(path, error));
        EXPECT_FALSE(error.empty());
        ASSERT_TRUE(reader.read(path, error));
        // The four pairs of the first write are still there, so write must reject bad pairs before
        // it touches the target file.
        EXPECT_EQ(reader.size(), 4u);
    }
    // The pairs of this writer were written successfully above, so the missing folder is what
    // makes this fail.
    EXPECT_FALSE(writer.write(dir.path() + "/missing/out.txt", error));
}

}  // namespace
