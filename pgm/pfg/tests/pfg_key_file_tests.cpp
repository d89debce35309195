// The generator's key files: reading, lookup and writing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "pfg_key_file_assistant.h"
#include "pgm_test_support.h"

namespace {

using KEYS = std::map<std::string, std::string>;
using KFA = PFG_KEY_FILE_ASSISTANT;

// Sixty-four digits, so 256 bits at four bits a digit. Both letter cases occur, so a reader that
// folded case would fail the map comparisons.
const std::string HEX64 = "0123456789abcdefABCDEF0123456789abcdef0123456789ABCDEF0123456789";

// Each row is written to a file, parsed at the row's length and compared with the whole resulting
// map. A value holds bits / 4 digits, so 256 asks for 64 digits and 3 asks for none, which is why
// "anything" passes there with an empty value.
TEST(PfgKeyFile, Reading)
{
    const struct {
        const char* name;
        std::string text;
        uint32_t bits;
        bool accepted;
        KEYS keys;  // the map after the read
    } cases[] = {
        {"64 digits at L=256", "k " + HEX64 + "\n", 256, true, {{"k", HEX64}}},
        {"65 digits: the first 64", "k " + HEX64 + "7\n", 256, true, {{"k", HEX64}}},
        {"non-hex after 64 digits", "k " + HEX64 + "xyz tail\n", 256, true, {{"k", HEX64}}},
        {"63 digits", "k " + HEX64.substr(1) + "\n", 256, false, {}},
        {"non-hex within the length", "k 0123456789abcdeg\n", 64, false, {}},
        {"repeated name: the first wins",
         "k 0011223344556677\nk 8899aabbccddeeff\n",
         64,
         true,
         {{"k", "0011223344556677"}}},
        {"names differing in case",
         "k 0011223344556677\nK 8899AABBCCDDEEFF\n",
         64,
         true,
         {{"K", "8899AABBCCDDEEFF"}, {"k", "0011223344556677"}}},
        {"# after blanks is a name",
         "  #k\t0011223344556677\n# comment\n",
         64,
         true,
         {{"", ""}, {"#k", "0011223344556677"}}},
        {"no final line feed", "a 00112233\nb 44556677", 32, true, {{"a", "00112233"}, {"b", "44556677"}}},
        {"empty file", "", 32, false, {}},
        {"one empty line", "\n", 32, true, {{"", ""}}},
        {"blanks and tabs only", " \t \nk 00112233\n", 32, true, {{"", ""}, {"k", "00112233"}}},
        {"a name without a value", "a 00112233\nb\t \nc 44556677\n", 32, false, {{"a", "00112233"}}},
        {"a bad line after the wanted name", "k 00112233\nx 0011\n", 32, false, {{"k", "00112233"}}},
        {"CR LF line ends", "k 00112233\r\n\r\n", 32, true, {{"", ""}, {"k", "00112233"}}},
        {"length below 4 bits", "k anything\n", 3, true, {{"k", ""}}},
    };
    PGM_TEST::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.write("keys.txt", c.text);
        // The stale entry is in no expected map, so the parse has to empty the map it is given,
        // even when it rejects the file, as in the row with 63 digits.
        KEYS keys{{"stale", "1"}};
        // Rejection keeps the entries read before the bad line: with a, then a bare b, then c, the
        // map ends up holding a alone.
        EXPECT_EQ(c.accepted, KFA::parse_key_file(file, c.bits, keys));
        EXPECT_EQ(c.keys, keys);
        // A rejected file gives no key at all.
        for (const auto& [name, value] : c.keys)
            EXPECT_EQ(c.accepted ? value : "", KFA::get_key_from_key_file(file, name, c.bits));
    }
    KEYS keys;
    EXPECT_FALSE(KFA::parse_key_file(dir.file("missing.txt"), 32, keys));
    EXPECT_FALSE(KFA::parse_key_file(dir.path(), 32, keys));
    EXPECT_EQ("", KFA::get_key_from_key_file(dir.file("missing.txt"), "k", 32));
    // An oversized file is refused without being read whole.
    const std::string big = dir.write("big.txt", std::string(2u << 20, '\n'));
    // The 2097152 bytes are all line feeds, and a single empty line is accepted above, so the size
    // decides here and not the content.
    EXPECT_FALSE(KFA::parse_key_file(big, 32, keys));
}

TEST(PfgKeyFile, WriteThenRead)
{
    PGM_TEST::TempDir dir;
    // The map sorts by byte value, which puts Z (0x5A) before a (0x61); the expected text relies
    // on that order.
    const KEYS keys = {{"b", "0011223344556677"}, {"a", "8899aabbccddeeff"}, {"Z", "FFFFFFFFFFFFFFFF"}};
    const std::string file = dir.file("out.key");
    ASSERT_TRUE(KFA::write_key_file(file, keys));
    EXPECT_EQ("Z\tFFFFFFFFFFFFFFFF\na\t8899aabbccddeeff\nb\t0011223344556677\n", PGM_TEST::read_file(file));
    KEYS back;
    EXPECT_TRUE(KFA::parse_key_file(file, 64, back));
    EXPECT_EQ(keys, back);
    struct stat info {};
    ASSERT_EQ(0, ::stat(file.c_str(), &info));
    // The mask drops the file type bits of st_mode and leaves the permission bits: read and write
    // for the owner alone.
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    // Replacing an existing, more open file leaves it owner-only too.
    ASSERT_EQ(0, ::chmod(file.c_str(), 0644));
    // An empty map can be written and leaves a file of no bytes, although the parser turns an
    // empty file down.
    ASSERT_TRUE(KFA::write_key_file(file, {}));
    EXPECT_EQ("", PGM_TEST::read_file(file));
    ASSERT_EQ(0, ::stat(file.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
}

TEST(PfgKeyFile, WriteFailures)
{
    PGM_TEST::TempDir dir;
    // This file lies in the folder used as a target below; its unchanged text shows that the
    // failed writes left it alone.
    const std::string kept = dir.write("kept.key", "k\t00\n");
    // A folder that cannot take files (also for root), a missing folder, a folder as target.
    EXPECT_FALSE(KFA::write_key_file("/proc/pfg_key_file_test.key", {{"k", "00"}}));
    EXPECT_FALSE(KFA::write_key_file(dir.file("no/such/folder/k.key"), {{"k", "00"}}));
    EXPECT_FALSE(KFA::write_key_file(dir.path(), {{"k", "00"}}));
    EXPECT_EQ("k\t00\n", PGM_TEST::read_file(kept));
    // A read-only folder, where folder modes apply to the running user.
    const std::string locked = dir.path() + "/locked";
    ASSERT_EQ(0, ::mkdir(locked.c_str(), 0500));
    // Mode 0500 has no write bit, but root may write regardless, so the refusal is expected only
    // when access reports the folder as not writable.
    if (::access(locked.c_str(), W_OK) != 0) {
        EXPECT_FALSE(KFA::write_key_file(locked + "/k.key", {{"k", "00"}}));
    }
    ::chmod(locked.c_str(), 0700);
}

}  // namespace
