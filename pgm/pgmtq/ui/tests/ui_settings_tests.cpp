/*
 * Checks that a number stored with cfgq_write_ulong comes back from cfgq_read_ulong, and that an
 * absent value or non-numeric text reads as 0. The fixture installs a new in-memory user store
 * before the test and removes it afterwards.
 */
#include "ui_settings.h"

#include "sys_registry.h"

#include <gtest/gtest.h>

namespace {

class UiSettings : public ::testing::Test {
protected:
    void SetUp() override { REG_STORE::set_user_store(REG_STORE::create_in_memory()); }
    void TearDown() override { REG_STORE::set_user_store(nullptr); }
};

TEST_F(UiSettings, MissingOrNonNumericValuesReadAsZeroAndWrittenOnesReadBack)
{
    EXPECT_EQ(cfgq_read_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMWQ_PJI_PID), 0u);
    ASSERT_TRUE(cfgq_write_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMTQ_PJI_PID, 0x10005));
    EXPECT_EQ(cfgq_read_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMTQ_PJI_PID), 0x10005u);
    EXPECT_EQ(cfgq_read_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMWQ_PJI_PID), 0u);

    REG_KEY key;
    // Opens the key directly so that text can be stored without cfgq_write_ulong; the reads below
    // must resolve to this same key.
    ASSERT_EQ(REG_KEY::create(REG_STORE::user_store(), cfgq_subkey_path(30), REG_ACCESS_WRITE, key), REG_STATUS::OK);
    EXPECT_EQ(key.path().substr(key.path().size() - 3), "\\30");
    key.set_string(CFGQ_PGMWQ_PJI_PID, "not a number");
    EXPECT_EQ(cfgq_read_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMWQ_PJI_PID), 0u);
    key.set_string(CFGQ_PGMWQ_PJI_PID, "65537");
    EXPECT_EQ(cfgq_read_ulong(CFGQ_PROGRAMMER_SUBKEY, CFGQ_PGMWQ_PJI_PID), 65537u);
}

}  // namespace
