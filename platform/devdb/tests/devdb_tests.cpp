/*
 * Checks the device database's lookups on the shipped data and its error reports on broken files.
 * Both work the same way: point BRENMOR_DEVDB_DIR at a folder, reset the database, then let the
 * first lookup read the data from there while messages are captured. The variable and the loaded
 * data are process-wide state, so each test resets the data again at its end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "devdb_devices.h"
#include "devdb_strings.h"
#include "pgm_test_support.h"

namespace {

// Runs a test on the shipped database, read afresh.
class ShippedDevdb : public ::testing::Test {
protected:
    // The members are built before SetUp and destroyed after TearDown, so the folder override is
    // in place at both resets.
    void SetUp() override { devdb_reset(); }
    void TearDown() override { devdb_reset(); }
    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", std::string(PGM_SOURCE_DATA_DIR) + "/devdb"};
    PGM_TEST::MessageCapture m_messages;
};

TEST_F(ShippedDevdb, FamiliesDevicesAndPackages)
{
    EXPECT_EQ(dstr_get_debug_string(DEV_FAMILY_HOLDWEN), "HOLDWEN");
    EXPECT_EQ(dstr_get_debug_string(DEV_FAMILY_GENERIC), "GENERIC");
    EXPECT_EQ(dstr_get_debug_string(static_cast<DEV_FAMILY_ENUM>(62)), "VESTRAL");
    EXPECT_EQ(dstr_get_debug_string(static_cast<DEV_FAMILY_ENUM>(74)), "");  // no family 74
    // Codes 1 to 73 have to be valid and 74 not; the streamed f names the code that fails.
    for (int f = 1; f <= 74; ++f)
        EXPECT_EQ(DEV_FAMILY_MANAGER::is_valid(static_cast<DEV_FAMILY_ENUM>(f)), f != 74) << f;
    EXPECT_TRUE(DEV_FAMILY_MANAGER::test_trait_of(static_cast<DEV_FAMILY_ENUM>(52), DEV_FAMILY_TRAIT_NOT_OFFERED));
    EXPECT_FALSE(DEV_FAMILY_MANAGER::test_trait_of(DEV_FAMILY_HOLDWEN, DEV_FAMILY_TRAIT_NOT_OFFERED));
    EXPECT_EQ(DEV_DEVICE_MANAGER::get_family_of(static_cast<DEV_DEVICE_ENUM>(254)), DEV_FAMILY_HOLDWEN);
    EXPECT_EQ(DEV_DEVICE_MANAGER::get_family_of(static_cast<DEV_DEVICE_ENUM>(99999)), DEV_FAMILY_INVALID);
    EXPECT_EQ(dstr_get_user_string(static_cast<DEV_DEVICE_ENUM>(254)), "HLW118");
    EXPECT_EQ(dstr_get_user_string(static_cast<DEV_PKG_ENUM>(3)), "TQFP");
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

TEST_F(ShippedDevdb, PartsAndTheirTraits)
{
    DEV_PART_ENUM part = DEV_PART_GENERIC;
    // The lower-case name shows that case is ignored. ASSERT is used because the checks below rely
    // on part.
    ASSERT_TRUE(dstr_exists_dev_part_enum_by_string("tev7ae48t44c10", &part));
    EXPECT_EQ(DEV_PART_MANAGER::get_device_of(part), 430);
    // The names shorten step by step: TEV7AE48T44C10 gives the package name TEV7AE48T44 and the
    // programming name TEV7AE48.
    EXPECT_EQ(DEV_PART_MANAGER::get_pgm_name_of(part), "TEV7AE48");
    EXPECT_EQ(DEV_PART_MANAGER::get_package_name_of(part), "TEV7AE48T44");
    EXPECT_EQ(DEV_PART_MANAGER::get_part_enum_by_string("NO_SUCH_PART"), DEV_PART_GENERIC);
    EXPECT_TRUE(DEV_PART_MANAGER::test_part_trait_of(DEV_PART_MANAGER::get_part_enum_by_string("TMB52HF256C8"),
                                                     DEV_PART_TRAIT_NOT_LISTED));
    EXPECT_FALSE(DEV_PART_MANAGER::test_part_trait_of(DEV_PART_GENERIC, DEV_PART_TRAIT_NOT_LISTED));
}

TEST_F(ShippedDevdb, FilterPartList)
{
    std::vector<DEV_PART_ENUM> parts;
    // Family and device, any package and any pin count ("0").
    ASSERT_TRUE(DEV_PART_MANAGER::filter_part_list(parts, "tembrival", "TMB52", "ANY", "0"));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(dstr_get_user_string(parts[0]), "TMB52F256C8");
    // Package and pin count narrow the choice.
    ASSERT_TRUE(DEV_PART_MANAGER::filter_part_list(parts, "TEV7000AE", "TEV7AE48", "TQFP", "100"));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(dstr_get_user_string(parts[0]), "TEV7AE48T100C10");
    // The first pass leaves out parts that are not listed.
    EXPECT_TRUE(DEV_PART_MANAGER::filter_part_list(parts, "TEMBRIVAL", "TMB52H"));
    // With the last argument true the same filter finds nothing, as there is no second pass to let
    // unlisted parts in. The list must also come back empty, not with the parts of the call
    // before.
    EXPECT_FALSE(DEV_PART_MANAGER::filter_part_list(parts, "TEMBRIVAL", "TMB52H", "ANY", "ANY", "ANY", true));
    EXPECT_TRUE(parts.empty());
}

TEST(DevdbFiles, BrokenDatabaseIsReportedNotFatal)
{
    struct CASE {
        const char* content;
        const char* why;
    };
    // Each content breaks one rule, and why is a piece of the expected message. The large numbers
    // catch silent narrowing: 4294967301 is 2^32 + 5, so cut to 32 bits it would pass as the legal
    // id 5, and -3000000000 lies below the smallest 32-bit int, -2147483648.
    const CASE cases[] = {
        {"{ not json", "not a valid JSON object"},
        {R"({"families":[{"code":200,"name":"X"}]})", "family code out of range"},
        {R"({"devices":[{"id":5,"name":"A","family":1},{"id":5,"name":"B","family":1}]})", "listed twice"},
        {R"({"parts":[{"name":"P","device":"five"}]})", "bad value of \"device\""},
        // Numbers an int cannot hold, or that are no integers at all.
        {R"({"families":[{"code":7e39,"name":"X"}]})", "bad value of \"code\""},
        {R"({"devices":[{"id":4294967301,"name":"A","family":1}]})", "bad value of \"id\""},
        {R"({"devices":[{"id":1,"name":"A","family":-3000000000}]})", "bad value of \"family\""},
        {R"({"parts":[{"name":"P","device":1,"pins":2.5}]})", "bad value of \"pins\""},
        {R"({"families":[{"code":1,"name":"X","traits":[5,1e10]}]})", "bad value of \"traits\""},
    };
    for (const CASE& c : cases) {
        PGM_TEST::TempDir dir;
        PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", dir.path());
        dir.write("devdb.json", c.content);
        devdb_reset();
        // The capture has to start before the lookup below, because that first lookup after the
        // reset reads the file and posts the error.
        PGM_TEST::MessageCapture messages;
        EXPECT_EQ(dstr_get_debug_string(DEV_FAMILY_ULNA1K), "") << c.content;
        // Exactly one error is expected per broken file; ASSERT also guards the access to
        // messages()[0] that follows.
        ASSERT_EQ(messages.count(MSG_KIND::ERROR), 1u) << c.content;
        EXPECT_NE(messages.messages()[0].text.find(c.why), std::string::npos) << messages.dump();
        EXPECT_NE(messages.messages()[0].text.find(dir.file("devdb.json")), std::string::npos);
    }
    // The last override has ended with its loop pass, so this reset drops the broken data and
    // later tests read afresh.
    devdb_reset();
}

// The file itself: absent, a folder, or above the 64 MiB limit (a sparse
// file, refused before it is read).
TEST(DevdbFiles, UnreadableAndOversizedFilesAreReported)
{
    enum class KIND { ABSENT, FOLDER, OVERSIZED, TOP_LEVEL_ARRAY };
    struct CASE {
        KIND kind;
        const char* why;
    };
    const CASE cases[] = {
        {KIND::ABSENT, "cannot be read"},
        {KIND::FOLDER, "cannot be read"},
        {KIND::OVERSIZED, "not a valid JSON object"},
        {KIND::TOP_LEVEL_ARRAY, "not a valid JSON object"},
    };
    for (const CASE& c : cases) {
        PGM_TEST::TempDir dir;
        PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", dir.path());
        const std::string path = dir.file("devdb.json");
        // A folder with the file's name exists but has no content to read, so it must be reported
        // like an absent file.
        if (c.kind == KIND::FOLDER) std::filesystem::create_directory(path);
        if (c.kind == KIND::TOP_LEVEL_ARRAY) dir.write("devdb.json", "[]");
        if (c.kind == KIND::OVERSIZED) {
            dir.write("devdb.json", "{}");
            // One byte over the limit: 67108864 + 1. The file is written first because resize_file
            // needs an existing one.
            std::filesystem::resize_file(path, 64u * 1024 * 1024 + 1);
        }
        devdb_reset();
        PGM_TEST::MessageCapture messages;
        EXPECT_EQ(dstr_get_debug_string(DEV_FAMILY_ULNA1K), "") << c.why;
        ASSERT_EQ(messages.count(MSG_KIND::ERROR), 1u) << c.why;
        EXPECT_NE(messages.messages()[0].text.find(c.why), std::string::npos) << messages.dump();
    }
    devdb_reset();
}

}  // namespace
