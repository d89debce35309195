/*
 * Checks the settings store through its public functions: values parsed from text, read from a
 * file, set in memory, overridden for a scope, and written out as numbered user settings. The
 * store outlives a single test, so the tests of named settings close the ini file or remove their
 * value before they end. Where files are involved, a temporary folder and an environment variable
 * steer the lookup away from the user's own configuration.
 */
#include "core_settings.h"
#include "pgm_test_support.h"

#include <gtest/gtest.h>

TEST(Settings, IniTextParsingAndDefaults)
{
    cfg_load_ini_text(
        "# comment\n"
        "; another\n"
        "[section]\n"
        "PGM_SWITCH_A = on\n"
        "pgm_switch_b=OFF\n"
        "  Spaced Name  =  some value  \n"
        "quoted = \"a b\"\n"
        "number = 0x1F\n"
        "negative = -12\n"
        "not_a_number = 12abc\n"
        "no equals sign here\n");
    EXPECT_TRUE(cfg_is_on("pgm_switch_a"));
    EXPECT_TRUE(cfg_is_on("PGM_SWITCH_A", false));
    EXPECT_FALSE(cfg_is_on("pgm_switch_b", true));
    EXPECT_TRUE(cfg_is_on("unset_switch", true));
    EXPECT_FALSE(cfg_is_on("unset_switch"));
    EXPECT_EQ(cfg_get_value("spaced name"), "some value");
    EXPECT_EQ(cfg_get_value("quoted"), "a b");
    EXPECT_EQ(cfg_get_value("unset"), "");
    // The 0x prefix selects base 16: 0x1F is 1 * 16 + 15 = 31.
    EXPECT_EQ(cfg_get_int_value("number", 0), 31);
    EXPECT_EQ(cfg_get_int_value("negative", 0), -12);
    // The whole text must be a number. The leading 12 of "12abc" is not taken, so the default 5
    // comes back.
    EXPECT_EQ(cfg_get_int_value("not_a_number", 5), 5);
    EXPECT_EQ(cfg_get_int_value("unset", 9), 9);
    EXPECT_TRUE(cfg_is_on("spaced name", true)) << "an unclear switch value takes the default";
    cfg_close_ini_file();
}

TEST(Settings, ValuesSetInMemoryAreReadBackAndAReReadRestoresTheFile)
{
    PGM_TEST::TempDir dir;
    std::string ini = dir.write("brenmor.ini", "from_file = 7\n");
    // This must be set before the read, because BRENMOR_INI is the first place the lookup tries.
    PGM_TEST::EnvOverride env("BRENMOR_INI", ini);
    ASSERT_TRUE(cfg_read_ini_file());
    EXPECT_EQ(cfg_get_ini_file_path_name(), ini);
    EXPECT_EQ(cfg_get_int_value("from_file"), 7);
    cfg_set_int_value("from_file", 8);
    cfg_set_value("extra", "1");
    EXPECT_EQ(cfg_get_int_value("from_file"), 8);
    EXPECT_TRUE(cfg_is_on("extra"));
    ASSERT_TRUE(cfg_read_ini_file());
    EXPECT_EQ(cfg_get_int_value("from_file"), 7);
    EXPECT_FALSE(cfg_has_value("extra"));
    cfg_close_ini_file();
}

TEST(Settings, OverrideRestoresThePreviousState)
{
    cfg_set_value("kept", "old");
    {
        PGM_TEST::SettingOverride a("kept", "new");
        PGM_TEST::SettingOverride b("fresh", 3);
        EXPECT_EQ(cfg_get_value("kept"), "new");
        EXPECT_EQ(cfg_get_int_value("fresh"), 3);
    }
    EXPECT_EQ(cfg_get_value("kept"), "old");
    // The setting had no value before the override, so it must be gone again, not left behind as
    // an empty text.
    EXPECT_FALSE(cfg_has_value("fresh"));
    cfg_remove_value("kept");
}

TEST(Settings, UserSettingsAreNumberedAndWrittenToTheConfigFolder)
{
    PGM_TEST::TempDir dir;
    // Nothing in this test creates the cfg subfolder, so the write below also shows that a missing
    // folder is made.
    PGM_TEST::EnvOverride env("BRENMOR_CONFIG_DIR", dir.path() + "/cfg");
    EXPECT_EQ(cfg_get_user_config_dir(), dir.path() + "/cfg");
    cfg_set_user_ini_int_value(93, 0x100);
    cfg_set_user_ini_int_value(81, 1);
    EXPECT_EQ(cfg_get_user_ini_int_value(93, 0), 0x100);
    EXPECT_TRUE(cfg_user_ini_is_on(81, false));
    EXPECT_FALSE(cfg_user_ini_is_on(82, false));
    ASSERT_TRUE(cfg_write_user_ini_file());
    std::string text = PGM_TEST::read_file(dir.path() + "/cfg/user.ini");
    // The file holds decimal text whatever notation the caller used: 0x100 is written as 256.
    EXPECT_NE(text.find("setting_93 = 256"), std::string::npos);
    EXPECT_NE(text.find("setting_81 = 1"), std::string::npos);
}
