// The simulated devices' state files as the models read them: a missing file
// is an empty store, a file is read whole up to its limit and one byte past
// it (for the model to refuse), and what is not a regular file is refused
// with its reason before it is opened, as is a file longer than that.
#include "jtag_sim_state.h"

#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

TEST(SimStateFile, ReadsTheFileUpToOneBytePastItsLimit)
{
    PGM_TEST::TempDir dir;
    // Larger than one read block, so that the file's size sets the storage.
    std::string large(200000, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
    struct Case {
        const char* name;
        std::string content;
        std::uint64_t limit;
        std::size_t expected;  // bytes read
    };
    const Case cases[] = {
        {"empty", "", 16, 0},
        {"small", "abc", 16, 3},
        {"at the limit", "0123456789abcdef", 16, 16},
        {"one past the limit", "0123456789abcdefg", 16, 17},
        {"large", large, large.size(), large.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("state.bin", c.content);
        std::vector<std::uint8_t> image{1, 2, 3};
        bool found = false;
        std::string error;
        ASSERT_TRUE(pji_sim_read_state_file(path, c.limit, image, &found, &error)) << error;
        EXPECT_TRUE(found);
        ASSERT_EQ(image.size(), c.expected);
        EXPECT_EQ(std::string(image.begin(), image.end()), c.content);
    }
}

TEST(SimStateFile, MissingFileIsAnEmptyStoreAndOthersAreRefusedWithTheirReason)
{
    PGM_TEST::TempDir dir;
    std::vector<std::uint8_t> image{1};
    bool found = true;
    std::string error;
    EXPECT_TRUE(pji_sim_read_state_file(dir.file("none.bin"), 16, image, &found, &error));
    EXPECT_FALSE(found);
    EXPECT_TRUE(image.empty());
    EXPECT_TRUE(error.empty());

    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    EXPECT_FALSE(pji_sim_read_state_file(dir.file("folder"), 16, image, &found, &error));
    EXPECT_NE(error.find("folder"), std::string::npos) << error;

    error.clear();
    const std::string long_file = dir.write("long.bin", std::string(40, 'x'));
    EXPECT_FALSE(pji_sim_read_state_file(long_file, 16, image, &found, &error));
    EXPECT_NE(error.find("40 bytes"), std::string::npos) << error;
}

// A state folder that cannot be made, or a file in its place, leaves the
// devices without a state folder, with one warning that gives the reason.
TEST(SimStateFolder, AFolderThatCannotBeMadeIsReportedWithItsReason)
{
    PGM_TEST::TempDir dir;
    const std::string file = dir.write("file", "x");
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {dir.file("none/sub"), "(No such file or directory)"},
        {file, "(Not a directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PGM_TEST::MessageCapture capture;
        EXPECT_EQ(pji_sim_state_dir(c.path), "");
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0].text,
                  "Simulated device state: " + c.path + ": the state folder cannot be made " + c.reason);
        // Every device of a chain asks again: the warning is not repeated.
        EXPECT_EQ(pji_sim_state_dir(c.path), "");
        EXPECT_EQ(capture.messages().size(), 1u);
    }
    PGM_TEST::MessageCapture capture;
    EXPECT_EQ(pji_sim_state_dir(dir.path()), dir.path());
    EXPECT_TRUE(capture.messages().empty());
}

}  // namespace
