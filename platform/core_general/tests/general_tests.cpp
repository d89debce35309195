/*
 * Checks the number, string, time, random, file and folder helpers with GoogleTest, mostly through
 * tables of inputs and expected results. Searches that start from the running program need a
 * program in another place, so those tests copy this executable into a made-up folder tree and run
 * the copy with an environment variable set. Two initialisers at namespace scope notice the
 * variable before main starts, print what the search found and end the process. output_of hands
 * that text back to the test, which compares it with the expected path.
 */
#include "core_fileio.h"
#include "core_general.h"
#include "core_general_convert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core_settings.h"
#include "pgm_test_support.h"

namespace {

// A copy of this program started with PGM_TEST_PRINT_DEVDB set prints the
// device database folder it finds and ends (see DeviceDbFoundFromTheProgram).
const bool g_printed_devdb = [] {
    if (const char* on = std::getenv("PGM_TEST_PRINT_DEVDB"); on && *on) {
        std::printf("%s\n", gen_get_device_db_fullpath().c_str());
        std::fflush(stdout);
        // _Exit runs no destructors or exit handlers and need not flush stdio, so the fflush
        // before it is what gets the line into the pipe.
        std::_Exit(0);
    }
    return false;
}();

// The same with PGM_TEST_FIND_HELPER: prints the helper program of that name.
const bool g_printed_helper = [] {
    // An empty variable counts as not set, so an ordinary run goes on to the tests.
    if (const char* name = std::getenv("PGM_TEST_FIND_HELPER"); name && *name) {
        std::printf("%s\n", gen_find_helper_program(name).c_str());
        std::fflush(stdout);
        std::_Exit(0);
    }
    return false;
}();

// The first line a command prints.
std::string output_of(const std::string& command)
{
    std::string out;
    // popen runs the command through the shell, which is what lets callers put variable
    // assignments in front of the program. If the pipe cannot be opened the result is empty, just
    // as when the program finds nothing.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

TEST(GenNumbers, AtoiForms)
{
    const std::pair<const char*, int> cases[] = {
        {"42", 42}, {"  -17xyz", -17}, {"+8", 8}, {"0x1F", 31},     {"0Xff", 255},
        {"abc", 0}, {"", 0},           {"0x", 0}, {"\t 12 34", 12}, {"4294967295", -1},  // wraps to 32 bits: 0xFFFFFFFF
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(gen_atoi(text), value) << text;
        EXPECT_EQ(gen_atoi(std::string(text)), value) << text;
    }
    EXPECT_EQ(static_cast<std::uint32_t>(gen_atoi("4294967295")), 4294967295u);
    EXPECT_EQ(gen_atoi(static_cast<const char*>(nullptr)), 0);
    // Without the hex prefix the reading stops at the 'x', leaving the leading 0.
    EXPECT_EQ(gen_local_atoi("0x10"), 0);
    EXPECT_EQ(gen_local_atoi(" 25 "), 25);
}

TEST(GenNumbers, TextToUnsigned)
{
    const struct {
        const char* text;
        bool ok;
        std::uint32_t value;
    } cases[] = {{"0", true, 0},           {"495", true, 495},       {"4294967295", true, 0xFFFFFFFFu},
                 {"4294967296", false, 7}, {"", false, 7},           {" 1", false, 7},
                 {"1 ", false, 7},         {"-1", false, 7},         {"+1", false, 7},
                 {"0x10", false, 7},       {"00000000012", false, 7}};
    for (const auto& c : cases) {
        // The start value 7 is what the failing rows expect back, which proves that a refused text
        // leaves the variable alone.
        std::uint32_t value = 7;
        EXPECT_EQ(gen_text_to_unsigned(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(GenNumbers, LocalAtof)
{
    const std::pair<const char*, double> cases[] = {
        {"1.5", 1.5}, {" 3.3", 3.3}, {"-2.25e1", -22.5}, {"+5.0", 5.0}, {"66.7MHz", 66.7}, {"x", 0.0}, {"", 0.0},
    };
    for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(gen_local_atof(text), value) << text;
}

TEST(GenNumbers, Itoa)
{
    EXPECT_EQ(gen_itoa(0x20B10DD, 16), "20B10DD");
    EXPECT_EQ(gen_itoa(0, 16), "0");
    EXPECT_EQ(gen_itoa(-45, 10), "-45");
    EXPECT_EQ(gen_itoa(5, 2), "101");
    EXPECT_EQ(gen_itoa(5, 1), "");
    char buf[16];
    // The array form takes the size from the buffer's type, so the 16 here is the radix and not
    // the size.
    EXPECT_STREQ(gen_itoa(0xDEADBEEFLL, buf, 16), "DEADBEEF");
    char tiny[4];
    EXPECT_STREQ(gen_itoa(123456, tiny, 10), "");  // does not fit: empty, no overrun
}

TEST(GenStrings, CompareAndCase)
{
    EXPECT_EQ(gen_strcmp(".sof", ".sof"), 0);
    EXPECT_NE(gen_strcmp(".SOF", ".sof"), 0);
    EXPECT_EQ(gen_stricmp(".SOF", ".sof"), 0);
    // 'c' against 'd' decides this one, giving -1; in the next line 'd' meets the end of the
    // shorter text.
    EXPECT_LT(gen_stricmp("abc", "ABD"), 0);
    EXPECT_GT(gen_stricmp("abcd", "ABC"), 0);
    EXPECT_EQ(gen_strcmp(nullptr, ""), 0);
    EXPECT_EQ(gen_strlen(nullptr), 0u);
    EXPECT_EQ(gen_strlen("abc"), 3u);
    char text[] = "ab9z";
    EXPECT_STREQ(gen_ascii_toupper(text), "AB9Z");
    std::string s = "MiX";
    gen_ascii_tolower(s);
    EXPECT_EQ(s, "mix");
}

TEST(GenStrings, Trim)
{
    const std::pair<const char*, const char*> cases[] = {
        {"  a b \r\n", "a b"}, {"\t\t", ""}, {"", ""}, {"x", "x"}, {" lead", "lead"}, {"trail\t", "trail"},
    };
    for (const auto& [in, out] : cases) {
        // The three calls in this loop reach three overloads: a temporary binds only to the const
        // form, a named string picks the in-place form, and a char pointer the C string form.
        EXPECT_EQ(gen_remove_leading_and_trailing_white_spaces(std::string(in)), out);
        std::string inplace = in;
        gen_remove_leading_and_trailing_white_spaces(inplace);
        EXPECT_EQ(inplace, out);
        // A string literal must not be written to, so the text is copied with its NUL into a
        // buffer that can be trimmed.
        std::vector<char> buf(in, in + std::strlen(in) + 1);
        EXPECT_STREQ(gen_remove_leading_and_trailing_white_spaces(buf.data()), out);
    }
}

TEST(GenRand, SeedDeterminesSequence)
{
    GEN_RAND a(12345);
    GEN_RAND b(12345);
    // A neighbouring seed shows that even a difference of 1 changes the sequence.
    GEN_RAND c(12346);
    std::set<std::uint32_t> seen;
    bool differs = false;
    std::set<std::uint8_t> low_bytes;
    for (int i = 0; i < 256; ++i) {
        std::uint32_t va = a.get_rand();
        EXPECT_EQ(va, b.get_rand());
        differs |= va != c.get_rand();
        seen.insert(va);
        low_bytes.insert(static_cast<std::uint8_t>(va));
    }
    EXPECT_TRUE(differs);
    // The seeds are fixed, so the outcome is the same on each run and these limits cannot fail by
    // chance.
    EXPECT_GT(seen.size(), 250u);
    // 256 evenly spread draws would hit about 162 different low bytes, so 128 leaves room and
    // still catches low bits that repeat in a short cycle.
    EXPECT_GT(low_bytes.size(), 128u);  // low bits vary too
}

TEST(GenTime, Clocks)
{
    EXPECT_GT(gen_get_current_time_seconds(), 1600000000);
    std::uint64_t t1 = gen_get_hires_ticks();
    std::uint64_t t2 = gen_get_hires_ticks();
    // Two readings may fall on the same tick, so equality has to be allowed.
    EXPECT_GE(t2, t1);
    std::string now = gen_get_current_date_and_time();
    // Weekday 3, month 3, day 2, time 8 and year 4 make 20 characters, and the four blanks between
    // them make 24.
    EXPECT_EQ(now.size(), 24u) << now;
}

TEST(GenTempFiles, PrivateAndDistinct)
{
    PGM_TEST::TempDir dir;
    std::set<std::string> names;
    for (int i = 0; i < 5; ++i) {
        std::string name = gen_create_temp_file(dir.path(), "RBF");
        ASSERT_FALSE(name.empty());
        // rfind with position 0 can match only at the start, which makes it a "starts with" test.
        EXPECT_EQ(name.rfind(dir.path() + "/RBF", 0), 0u) << name;
        struct stat info;
        ASSERT_EQ(::stat(name.c_str(), &info), 0);
        // The mask drops the file type bits that st_mode also holds.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_TRUE(names.insert(name).second);
    }
    std::string jam = gen_create_temp_file_with_extension(dir.path(), "JAM", ".jam");
    ASSERT_FALSE(jam.empty());
    EXPECT_EQ(std::filesystem::path(jam).extension(), ".jam");
    struct stat info;
    ASSERT_EQ(::stat(jam.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Cutting the four characters of ".jam" gives back the name of the placeholder, which must
    // still be there.
    std::string placeholder = jam.substr(0, jam.size() - 4);
    EXPECT_TRUE(std::filesystem::exists(placeholder));
    // The extension without its dot is accepted too, and the second call must give another name
    // because the first one is still taken.
    EXPECT_NE(gen_create_temp_file_with_extension(dir.path(), "JAM", "jam"), jam);

    // A prefix cannot leave the folder.
    std::string escaped = gen_create_temp_file(dir.path(), "../X");
    // The slash in the prefix becomes '_', so the file is called ".._X" plus its unique part and
    // stays directly in the folder.
    EXPECT_EQ(escaped.rfind(dir.path() + "/", 0), 0u);
    EXPECT_EQ(std::filesystem::path(escaped).parent_path(), dir.path());
    // A missing folder is not created; the call fails with an empty name.
    EXPECT_EQ(gen_create_temp_file(dir.file("missing"), "P"), "");
}

// A run that ends on an internal error (or a stop signal) leaves none of
// its temporary files, with or without an extension.
TEST(GenTempFiles, RemovedWhenTheRunEndsEarly)
{
    PGM_TEST::TempDir dir;
    const std::string plain = gen_create_temp_file(dir.path(), "RBF");
    const std::string jam = gen_create_temp_file_with_extension(dir.path(), "JAM", ".jam");
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(jam.empty());
    // Without this check the last one would also pass if no file had ever been made.
    ASSERT_FALSE(std::filesystem::is_empty(dir.path()));
    // Calling the clean-up directly stands in for the early end, so the test process itself can go
    // on. Three files have to go: the plain one, the placeholder and the one with the extension.
    fio_remove_pending_temps();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(GenFiles, CompareFiles)
{
    PGM_TEST::TempDir dir;
    // 20000 bytes take three reads of up to 8192, the last one of 3616. File c is one byte longer
    // and differs in the count of that last block; file d has the same size and differs only in
    // its final byte.
    std::string big(20000, 'a');
    std::string a = dir.write("a", big);
    std::string b = dir.write("b", big);
    std::string c = dir.write("c", big + "b");
    std::string d = dir.write("d", std::string(19999, 'a') + "b");
    EXPECT_TRUE(gen_cmp_file(a, b));
    EXPECT_FALSE(gen_cmp_file(a, c));
    EXPECT_FALSE(gen_cmp_file(a, d));
    EXPECT_FALSE(gen_cmp_file(a, dir.file("none")));
}

TEST(GenFolders, DeviceDbOverrideOrder)
{
    PGM_TEST::TempDir dir;
    {
        // The slash added at the end checks that it is stripped from the result.
        PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", dir.file("from_env") + "/");
        PGM_TEST::SettingOverride setting("device_db_path", dir.file("from_ini"));
        EXPECT_EQ(gen_get_device_db_fullpath(), dir.file("from_env"));
    }
    {
        // An empty variable counts as not set, so the ini setting gets its turn.
        PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", "");
        PGM_TEST::SettingOverride setting("device_db_path", dir.file("from_ini"));
        EXPECT_EQ(gen_get_device_db_fullpath(), dir.file("from_ini"));
    }
    {
        PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", "");
        PGM_TEST::SettingOverride setting("device_db_path", "");
        // No share/brenmor/devdb beside the test program: the build tree's
        // database, which the build fills from the source tree.
        std::string found = gen_get_device_db_fullpath();
        EXPECT_TRUE(found == std::string(PGM_BUILT_DEVDB_DIR) || found == std::string(PGM_SOURCE_DATA_DIR) + "/devdb")
            << found;
        EXPECT_TRUE(std::filesystem::exists(found + "/pgm_parts.txt")) << found;
    }
}

// Without a folder set, the database is found from the running program: the
// installed one beside it, else the nearest devdb/ above it holding the parts
// file, else the nearest data/devdb/.
TEST(GenFolders, DeviceDbFoundFromTheProgram)
{
    namespace fs = std::filesystem;
    PGM_TEST::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "build/tools/bin");
    const fs::path program = root / "build/tools/bin/program";
    // The program has to be copied, not linked: /proc/self/exe resolves links, so a linked program
    // would report its old folder and search from there.
    fs::copy_file("/proc/self/exe", program);
    const std::string built = dir.write("build/devdb/pgm_parts.txt", "");
    dir.write("data/devdb/pgm_parts.txt", "");
    fs::create_directories(root / "build/tools/devdb");  // no parts file: passed over

    const auto found = [&] {
        // The empty assignment hides any BRENMOR_DEVDB_DIR of the outer environment, which would
        // otherwise win over the search under test. The quotes keep the path one word for the
        // shell.
        return output_of("BRENMOR_DEVDB_DIR= BRENMOR_INI=/dev/null PGM_TEST_PRINT_DEVDB=1 '" + program.string() + "'");
    };
    // The search climbs from build/tools/bin to build/tools, whose devdb has no parts file, and
    // then to build, where it succeeds.
    EXPECT_EQ(found(), (root / "build/devdb").string());
    // Only the parts file is removed and its folder stays, so build/devdb is now passed over as
    // well and the search for data/devdb begins.
    fs::remove(built);
    EXPECT_EQ(found(), (root / "data/devdb").string());
    // Seen from build/tools/bin this is ../share/brenmor/devdb. It is empty and still wins, since
    // the lookup asks only for the folder itself.
    fs::create_directories(root / "build/tools/share/brenmor/devdb");
    EXPECT_EQ(found(), (root / "build/tools/share/brenmor/devdb").string());
}

// Helper programs: beside the program first, then the build tree's
// bin/<name> above it; a file others may change is passed over.
TEST(GenFolders, HelperProgramFoundFromTheProgram)
{
    namespace fs = std::filesystem;
    PGM_TEST::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "build/pgm/bpgm");
    const fs::path program = root / "build/pgm/bpgm/program";
    fs::copy_file("/proc/self/exe", program);
    const auto found = [&](const std::string& name) {
        return output_of("PGM_TEST_FIND_HELPER='" + name + "' '" + program.string() + "'");
    };
    EXPECT_EQ(found("helper"), "");
    const std::string built = dir.write("build/bin/helper", "#!/bin/sh\n");
    ::chmod(built.c_str(), 0700);
    // The climb tries bin/ under bpgm, pgm and build in turn and finds the helper at the third
    // step.
    EXPECT_EQ(found("helper"), built);
    const std::string beside = dir.write("build/pgm/bpgm/helper", "#!/bin/sh\n");
    ::chmod(beside.c_str(), 0700);
    EXPECT_EQ(found("helper"), beside);
    ::chmod(beside.c_str(), 0770);
    // Mode 0770 lets the group write, so the nearer file is refused and the search goes on upwards
    // instead of giving up.
    EXPECT_EQ(found("helper"), built);
    ::chmod(built.c_str(), 0600);  // not executable
    // The copy beside the program is still at 0770, so now both candidates are refused.
    EXPECT_EQ(found("helper"), "");
    for (const char* name : {"bin/helper", "..", "no_such_helper"}) EXPECT_EQ(found(name), "") << name;
}

TEST(GenFolders, ModuleAndProject)
{
    std::string exe = gen_get_module_fullpath();
    // Finding the name exactly its own length before the end makes this an "ends with" test. It
    // ties the test to the executable's name, so renaming the test program means changing it here.
    EXPECT_EQ(exe.rfind("core_general_tests"), exe.size() - std::string("core_general_tests").size());
    EXPECT_EQ(gen_get_module_path(), exe.substr(0, exe.find_last_of('/') + 1));
    // The address of a function in the platform library must lead to that library's file. This
    // holds only while the library is linked as a shared one; linked statically, the answer would
    // be the test program.
    std::string lib = gen_get_module_fullpath(reinterpret_cast<const void*>(&gen_get_temp_path));
    EXPECT_NE(lib.find("pgm_platform"), std::string::npos) << lib;
    {
        PGM_TEST::EnvOverride env("BRENMOR_PROJECT_DIR", "/some/project/");
        // The path is normalised as text only, so the folder need not exist.
        EXPECT_EQ(gen_get_project_dir_path(), "/some/project");
    }
    // This checks the default, so no test that runs earlier in the same process may leave the flag
    // set.
    EXPECT_FALSE(gen_get_is_ui_process());
}

TEST(GenLegal, BannerLinesWithPrefix)
{
    ASSERT_GT(GEN_LEGAL_BANNER_ARRAY_SIZE, 0);
    std::string text = gen_get_legal_text("!");
    std::string expected;
    // The expected text always puts a blank after the prefix, so it matches only while the banner
    // has no empty line, for which the function leaves the blank out.
    for (int i = 0; i < GEN_LEGAL_BANNER_ARRAY_SIZE; ++i)
        expected += std::string("! ") + GEN_LEGAL_BANNER_ARRAY[i] + "\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(gen_get_legal_text("--").rfind("-- Copyright", 0), 0u);
}
