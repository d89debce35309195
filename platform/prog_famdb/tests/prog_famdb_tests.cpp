/*
 * Tests the flash database through its public queries, once against the built data and once
 * against small files written by the tests. Both fixtures redirect the database folder through an
 * environment variable and drop the cached database before and after each test, because that cache
 * is shared by the whole process. Loading happens on the first query, so a test must write its
 * files, or set the custom folder, before it asks. The queries are also checked against each
 * other, often by comparing pointers, which shows that they reach the same object and not just
 * equal data.
 */
#include <gtest/gtest.h>

#include <string>

#include "pgm_test_support.h"
#include "prog_famdb.h"

namespace {

// The shipped database of the build tree.
class ShippedDb : public ::testing::Test {
protected:
    // A database cached by an earlier test may come from another folder. m_env is a member, so the
    // folder is already redirected when this runs and still is during TearDown.
    void SetUp() override { GFPDB_HELPER::reset(); }
    void TearDown() override { GFPDB_HELPER::reset(); }
    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR};
};

TEST_F(ShippedDb, ManagersBySchemeFamilyAndName)
{
    struct Row {
        int code;
        bool by_family;
        int family;  // 0: no manager
    };
    // Schemes and families are separate number ranges: 7 finds family 10 as a scheme but nothing
    // as a family. Scheme 14 and family 11 belong to no manager.
    const Row rows[] = {{7, false, 10},  {13, false, 10}, {0, false, 40}, {6, false, 40},
                        {23, false, 55}, {24, false, 55}, {14, false, 0}, {10, true, 10},
                        {40, true, 40},  {55, true, 55},  {7, true, 0},   {11, true, 0}};
    for (const Row& r : rows) {
        const GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(r.code, r.by_family);
        SCOPED_TRACE(std::to_string(r.code) + (r.by_family ? " family" : " scheme"));
        if (r.family == 0) {
            EXPECT_EQ(mgr, nullptr);
        } else {
            ASSERT_NE(mgr, nullptr);
            EXPECT_EQ(mgr->get_device_family(), r.family);
        }
    }
    EXPECT_EQ(GFPDB_HELPER::get_flash_manager(DEV_FAMILY_ENUM(55)), GFPDB_HELPER::get_flash_manager(55, true));
    // The lower-case name must lead to the very manager found by family 10.
    EXPECT_EQ(GFPDB_HELPER::get_flash_manager("qspi1gb", true, false), GFPDB_HELPER::get_flash_manager(10, true));
    EXPECT_EQ(GFPDB_HELPER::get_flash_manager("NO_SUCH_FLASH", true, false), nullptr);
}

// Every name the helper accepts yields a manager and a description.
TEST_F(ShippedDb, AcceptedNamesAnswerConsistently)
{
    // Without these checks on empty lists the loops below would pass without testing anything.
    ASSERT_FALSE(GFPDB_HELPER::get_managers().empty());
    for (const GFPDB_MGR* mgr : GFPDB_HELPER::get_managers()) {
        ASSERT_FALSE(mgr->get_flashes().empty());
        for (const GFPDB_FLASH& flash : mgr->get_flashes()) {
            SCOPED_TRACE(flash.name);
            EXPECT_GT(flash.size_bytes, 0u);
            EXPECT_GE(flash.die_count, 1u);
            // The lookup by name answers the first manager that has it, so this also requires that
            // no two managers share a flash name, whatever its case.
            EXPECT_EQ(GFPDB_HELPER::get_flash_manager(flash.name, true, false), mgr);
            // Comparing addresses proves that the name occurs once in its manager; a second flash
            // of that name would get the first one's address.
            EXPECT_EQ(mgr->get_flash(flash.name), &flash);
            EXPECT_EQ(mgr->get_flash_size(flash.name), flash.size_bytes);
            EXPECT_EQ(mgr->is_legacy_flash(flash.name, true), flash.in_device_list);
            EXPECT_EQ(GFPDB_HELPER::is_gfpdb_flash(flash.name), !flash.in_device_list);
            EXPECT_EQ(GFPDB_HELPER::is_gfpdb_flash(flash.name, mgr->get_device_family()), !flash.in_device_list);
            EXPECT_TRUE(GFPDB_HELPER::is_gfpdb_flash(flash.name, mgr->get_device_family(), true, true));
            for (int scheme : mgr->get_supported_schemes()) {
                EXPECT_EQ(GFPDB_HELPER::is_gfpdb_flash(flash.name, scheme, true, false), !flash.in_device_list);
                EXPECT_EQ(GFPDB_HELPER::get_flash_manager(scheme, false), mgr);
            }
        }
    }
}

TEST_F(ShippedDb, FlashQueries)
{
    // A generic serial flash outside the device list, in any case.
    EXPECT_TRUE(GFPDB_HELPER::is_gfpdb_flash("QSPI1GB", 7, true, false));
    EXPECT_TRUE(GFPDB_HELPER::is_gfpdb_flash("qspi1gb", 13, true, false));
    // With ignore_case off, the lower-case spelling must not match.
    EXPECT_FALSE(GFPDB_HELPER::is_gfpdb_flash("qspi1gb", 13, false, false));
    EXPECT_FALSE(GFPDB_HELPER::is_gfpdb_flash("QSPI1GB", 6, true, false));  // not a parallel flash
    EXPECT_FALSE(GFPDB_HELPER::is_gfpdb_flash("QSPI1GB", DEV_FAMILY_ENUM(40)));
    // A device-list flash counts only when asked for.
    EXPECT_FALSE(GFPDB_HELPER::is_gfpdb_flash("KRDQ128", 7, true, false));
    // The same flash and scheme as above; only include_device_list changes the answer.
    EXPECT_TRUE(GFPDB_HELPER::is_gfpdb_flash("KRDQ128", 7, true, true));

    const GFPDB_MGR* serial = GFPDB_HELPER::get_flash_manager(10, true);
    ASSERT_NE(serial, nullptr);
    const GFPDB_FLASH* qspi = serial->get_flash("QSPI1GB");
    ASSERT_NE(qspi, nullptr);
    // 128 << 20 is 134217728 bytes, which is 2^30 bits.
    EXPECT_EQ(qspi->size_bytes, 128u << 20);
    EXPECT_EQ(qspi->die_count, 2u);
    EXPECT_EQ(serial->get_flash_size("nope"), 0u);
    EXPECT_EQ(serial->get_flash("nope"), nullptr);
    EXPECT_FALSE(serial->is_legacy_flash("nope"));

    // With all mask bits set, the id has to match exactly.
    const GFPDB_FLASH* by_id = serial->lookup_flash_by_id(0xDD2018, 0xFFFFFFFF);
    ASSERT_NE(by_id, nullptr);
    EXPECT_EQ(by_id->name, "KRDQ128");
    EXPECT_EQ(by_id->generic_name, "QSPI128MB");
    EXPECT_EQ(serial->lookup_flash_by_id(0x123456), nullptr);

    const GFPDB_MGR* sd = GFPDB_HELPER::get_flash_manager(55, true);
    ASSERT_NE(sd, nullptr);
    // 16 << 30 bytes is 17179869184, past 32 bits, hence the 64-bit literal.
    const GFPDB_FLASH* by_size = sd->lookup_flash_by_size(16ull << 30);
    ASSERT_NE(by_size, nullptr);
    EXPECT_EQ(by_size->name, "SDMMC_16GB");
}

// A fixture folder standing in for the device database.
class FixtureDb : public ::testing::Test {
protected:
    void SetUp() override { GFPDB_HELPER::reset(); }
    void TearDown() override
    {
        // reset() does not clear the custom folder, so without this line the next test would read
        // a folder that belongs to this one.
        GFPDB_MGR::set_db_custom_dir("");
        GFPDB_HELPER::reset();
    }
    // Must stay declared before m_env, whose initializer takes this folder's path.
    PGM_TEST::TempDir m_dir;
    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", m_dir.path()};
};

TEST_F(FixtureDb, CustomFolderAddsAndReplacesFlashes)
{
    m_dir.write("gfpdb.json", R"({"managers": [
      {"family": 10, "schemes": [7], "flashes": [
        {"name": "F1", "size": 1024, "id": 17},
        {"name": "F2", "size": "0x800", "dies": 2, "device_list": true}]}]})");
    PGM_TEST::TempDir custom;
    custom.write("gfpdb.json", R"({"managers": [
      {"family": 10, "flashes": [{"name": "f2", "size": 4096}, {"name": "F3", "size": 8}]},
      {"family": 55, "schemes": [23], "flashes": [{"name": "S1", "size": 512}]}]})");

    // This first query loads the main file alone: "0x800" is read as 2048, F1 takes its own name
    // as generic name, and family 55 does not exist yet.
    const GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(7, false);
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->get_flash_size("F2"), 2048u);
    EXPECT_EQ(mgr->get_flash("F2")->die_count, 2u);
    EXPECT_EQ(mgr->get_flash("F1")->generic_name, "F1");
    EXPECT_EQ(GFPDB_HELPER::get_flash_manager(55, true), nullptr);

    // The trailing slash is there to be stripped. The call also destroys the managers, so mgr has
    // to be fetched again before it is used.
    GFPDB_MGR::set_db_custom_dir(custom.path() + "/");
    mgr = GFPDB_HELPER::get_flash_manager(7, false);
    ASSERT_NE(mgr, nullptr);
    // "f2" has replaced "F2" since names are matched without case, so the size is 4096 and F1, f2
    // and F3 make three flashes. Scheme 7 still works because the custom entry for family 10 lists
    // no schemes.
    EXPECT_EQ(mgr->get_flash_size("F2"), 4096u);
    EXPECT_FALSE(mgr->is_legacy_flash("F2"));
    EXPECT_EQ(mgr->get_flashes().size(), 3u);
    ASSERT_NE(GFPDB_HELPER::get_flash_manager(23, false), nullptr);
    EXPECT_TRUE(GFPDB_HELPER::is_gfpdb_flash("S1"));
}

TEST_F(FixtureDb, BrokenFilesAreReportedAndLeaveNothing)
{
    // In order: no JSON at all, managers that are not a list, a missing family, a missing name,
    // size 0, a negative size, letters after a number, an id one past 32 bits, and scheme 7
    // claimed by two families.
    const char* const cases[] = {
        "not json",
        R"({"managers": {}})",
        R"({"managers": [{"schemes": [7]}]})",
        R"({"managers": [{"family": 10, "flashes": [{"size": 5}]}]})",
        R"({"managers": [{"family": 10, "flashes": [{"name": "A", "size": 0}]}]})",
        R"({"managers": [{"family": 10, "flashes": [{"name": "A", "size": -3}]}]})",
        R"({"managers": [{"family": 10, "flashes": [{"name": "A", "size": "12k"}]}]})",
        R"({"managers": [{"family": 10, "flashes": [{"name": "A", "size": 8, "id": "0x100000000"}]}]})",
        R"({"managers": [{"family": 10, "schemes": [7]}, {"family": 40, "schemes": [7]}]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        m_dir.write("gfpdb.json", text);
        // Drops the result of the previous case so that the file just written is read. The capture
        // must exist before get_managers(), which triggers the load and its message.
        GFPDB_HELPER::reset();
        PGM_TEST::MessageCapture capture;
        EXPECT_TRUE(GFPDB_HELPER::get_managers().empty());
        // Stops the case unless there is exactly one message, which also makes index 0 valid
        // below.
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_NE(capture.messages()[0].text.find("gfpdb.json"), std::string::npos);
    }
}

TEST_F(FixtureDb, MissingFileIsReported)
{
    PGM_TEST::MessageCapture capture;
    EXPECT_EQ(GFPDB_HELPER::get_flash_manager(10, true), nullptr);
    EXPECT_FALSE(GFPDB_HELPER::is_gfpdb_flash("X"));
    // Two queries but one message: the failed load leaves an empty database in place, which the
    // second query uses.
    EXPECT_EQ(capture.messages().size(), 1u);
}

}  // namespace
