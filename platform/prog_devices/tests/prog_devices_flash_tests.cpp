// The serial flash list: the shipped records and their lookups, and files
// that cannot be used.
#include <gtest/gtest.h>

#include "pgm_test_support.h"
#include "prog_devices_flash.h"

namespace {

// The loaded list is shared by the whole process, so it is dropped before each test, to read the
// shipped file, and after it, to leave nothing behind. m_env is built before SetUp runs, so the
// folder is already set at the first lookup.
class ShippedFlashes : public ::testing::Test {
protected:
    void SetUp() override { pgmdev_flash_reset(); }
    void TearDown() override { pgmdev_flash_reset(); }
    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", std::string(PGM_SOURCE_DATA_DIR) + "/devdb"};
};

TEST_F(ShippedFlashes, LookupsBySiliconIdJedecIdAndName)
{
    PGMDEV_FLASH_MANAGER manager(1, 1, 0, 0);
    EXPECT_EQ(manager.get_current(), nullptr);
    ASSERT_TRUE(manager.flash_id_database_mapping(0x16));
    EXPECT_EQ(manager.sfl_get_device_name(), "KRDQ64");
    EXPECT_EQ(manager.sfl_get_manufacturer_name(), "Pembry");
    EXPECT_EQ(manager.sfl_get_protection_mask(), 0x5Cu);
    ASSERT_TRUE(manager.flash_id_database_mapping(0x4B0220, true));
    EXPECT_EQ(manager.sfl_get_device_name(), "OS2LB512");
    EXPECT_TRUE(manager.get_current()->bank_register);
    // No answer (0xFF) and a flash without a silicon ID match nothing.
    EXPECT_FALSE(manager.flash_id_database_mapping(0xFF));
    EXPECT_FALSE(manager.flash_id_database_mapping(0));
    // The two failed lookups above leave the selection of the JEDEC lookup in place.
    EXPECT_EQ(manager.sfl_get_device_name(), "OS2LB512");
    ASSERT_NE(PGMDEV_FLASH_MANAGER::find_by_name("cw8w"), nullptr);
    EXPECT_TRUE(PGMDEV_FLASH_MANAGER::find_by_name("cw8w")->word_program);

    // Every case the active-serial programming distinguishes has a record.
    bool four = false, bank = false, nv = false, flag = false, word = false, half = false;
    // The flags gather over the whole list, so one record per case is enough and a record may
    // cover several.
    for (const PGMDEV_FLASH_RECORD& r : PGMDEV_FLASH_MANAGER::records()) {
        four |= r.four_byte_addressing;
        bank |= r.bank_register;
        nv |= r.nv_config_register;
        flag |= r.flag_status;
        word |= r.word_program;
        half |= r.half_size;
    }
    EXPECT_TRUE(four && bank && nv && flag && word && half);
}

TEST(FlashFile, UnusableFilesAreReportedAndGiveNoFlashes)
{
    // Each record breaks one rule and keeps the others. In the second text, page 8 divides 1000
    // and 64000 bits are 8 sectors, so only the multiple of 1024 fails; in the next three, 8192
    // bits are exactly one sector of four pages.
    const std::vector<std::string> bad = {
        R"({"flashes": 3})",
        R"({"flashes": [{"device_name": "X", "sector_size": 1000, "page_size": 8, "density_bits": 64000}]})",
        R"({"flashes": [{"device_name": "X", "sector_size": 1024, "page_size": 256, "density_bits": 8192,
                         "silicon_id": 256}]})",
        R"({"flashes": [{"device_name": "X", "sector_size": 1024, "page_size": 256, "density_bits": 8192,
                         "colour": 1}]})",
        R"({"flashes": [{"device_name": "X", "sector_size": 1024, "page_size": 256, "density_bits": 8192,
                         "word_program": 1}]})",
        "not json",
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        PGM_TEST::TempDir dir;
        dir.write("serial_flash.json", text);
        PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", dir.path());
        // The reset comes after the folder is switched, or records() would return the list of the
        // previous text.
        pgmdev_flash_reset();
        // Must exist before records() is called, because the message is posted during the load.
        PGM_TEST::MessageCapture capture;
        EXPECT_TRUE(PGMDEV_FLASH_MANAGER::records().empty());
        EXPECT_TRUE(capture.has_id(310102));
    }
    // Drops the empty list left by the last text so that later tests read their own file.
    pgmdev_flash_reset();
}

}  // namespace
