/*
 * Checks how the settings of a device are put together from three layers: the defaults, then its
 * family's values, then its own, each replacing the same keys of the one before. Most tests write
 * a small database into a temporary folder and point BRENMOR_DEVDB_DIR at it; the last one walks
 * the shipped database. Loaded data outlives a test, so the reset functions have to run between a
 * change of folder or file and the next lookup. Records returned by the manager belong to the
 * caller, which is why they are held in unique_ptr or deleted.
 */
#include <gtest/gtest.h>

#include <memory>

#include "devdb_devices.h"
#include "pgm_test_support.h"
#include "prog_devices.h"

namespace {

// A small database: family 6 with two devices, one of them with its own
// settings.
class InfoFixture : public ::testing::Test {
protected:
    // Both files are written before the resets, so the first lookup of a test reads them and not
    // the data of an earlier test.
    void SetUp() override
    {
        m_dir.write("devdb.json", R"({
  "families": [{"code": 6, "name": "TEMBRIVAL"}, {"code": 54, "name": "HOLDWEN"}],
  "devices": [{"id": 101, "name": "TMB52", "family": 6}, {"id": 102, "name": "TMB98", "family": 6}],
  "parts": [{"name": "TMB52F256C8", "device": 101, "package": 1, "pins": 256,
             "pgm_name": "TMB52", "package_name": "TMB52F256"}]
})");
        m_dir.write("device_info.json", R"({
  "default": {"default_prog_mode": -1, "asc_voltage": 1800},
  "families": {"6": {"support_asc": true, "asc_voltage": 3300, "future_key": "x1"}},
  "devices": {"102": {"use_sdm": true, "support_asc_ini": "PGM_ENABLE_X", "fpp_cmp_dclk_ratio": 4,
                      "cfg_dev": "KRDQ256"}}
})");
        devdb_reset();
        pgmdev_reset();
    }
    void TearDown() override
    {
        devdb_reset();
        pgmdev_reset();
    }
    // Has to stay declared before m_env, which takes its path while being built; in reverse, the
    // folder is removed only after m_env is gone.
    PGM_TEST::TempDir m_dir;
    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", m_dir.path()};
};

TEST_F(InfoFixture, DeviceRecordOverlaysFamilyAndDefault)
{
    PGM_TEST::MessageCapture messages;
    PGMDEV_DEV_INFO_MANAGER mgr(false, 0);
    // Device 101 has no entry under "devices", so it shows the lower layers alone: asc_voltage
    // 3300 from family 6 over the default 1800, and default_prog_mode -1 straight from the
    // defaults.
    std::unique_ptr<PGMDEV_DEVICE_INFO> a(mgr.get_db_by_device(static_cast<DEV_DEVICE_ENUM>(101)));
    std::unique_ptr<PGMDEV_DEVICE_INFO> b(mgr.get_db_by_device(static_cast<DEV_DEVICE_ENUM>(102)));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->default_prog_mode, -1);
    EXPECT_TRUE(a->support_asc);
    EXPECT_EQ(a->asc_voltage, 3300u);
    EXPECT_FALSE(a->use_sdm);
    EXPECT_EQ(a->family, 6u);
    EXPECT_EQ(a->device, 101u);
    EXPECT_TRUE(b->use_sdm);
    EXPECT_EQ(b->support_asc_ini, "PGM_ENABLE_X");
    EXPECT_EQ(b->fpp_cmp_dclk_ratio, 4);
    // The configuration device is a name.
    EXPECT_EQ(b->cfg_dev, "KRDQ256");
    EXPECT_EQ(b->get_value("cfg_dev"), "KRDQ256");
    EXPECT_EQ(a->cfg_dev, "");
    // Keys without a member are kept and read by name.
    EXPECT_EQ(b->get_value("future_key"), "x1");
    // The same setting can be read as a number by its key; for a key found in no layer the second
    // argument comes back, here 7.
    EXPECT_EQ(b->get_int_value("asc_voltage"), 3300);
    EXPECT_EQ(b->get_int_value("missing", 7), 7);
    EXPECT_TRUE(b->is_on("use_sdm"));

    // Only family 6 has an entry under "families", so this record holds the plain defaults, hence
    // 1800.
    std::unique_ptr<PGMDEV_DEVICE_INFO> fam(mgr.get_db_by_family(DEV_FAMILY_HOLDWEN));
    ASSERT_TRUE(fam);
    EXPECT_EQ(fam->asc_voltage, 1800u);
    // Unknown devices and families give null without an error message, as the count at the end
    // confirms.
    EXPECT_EQ(mgr.get_db_by_device(static_cast<DEV_DEVICE_ENUM>(555)), nullptr);
    EXPECT_EQ(mgr.get_db_by_family(DEV_FAMILY_INVALID), nullptr);
    EXPECT_EQ(mgr.get_db_by_family(static_cast<DEV_FAMILY_ENUM>(74)), nullptr);
    EXPECT_EQ(messages.count(MSG_KIND::ERROR), 0u) << messages.dump();
}

// The setting read without building the record agrees with the built
// record: the device's own value, else its family's, else the default.
TEST_F(InfoFixture, DeviceValueWithoutTheRecordAgreesWithTheRecord)
{
    PGM_TEST::MessageCapture messages;
    PGMDEV_DEV_INFO_MANAGER mgr(false, 0);
    // On means a true flag or a non-zero number: -1 and 4 count as on, while the text PGM_ENABLE_X
    // and an unset key count as off.
    const struct {
        int device;
        const char* key;
        bool on;
    } cases[] = {
        {101, "support_asc", true},         // family
        {101, "use_sdm", false},            // unset
        {102, "use_sdm", true},             // device
        {101, "default_prog_mode", true},   // default, -1
        {102, "fpp_cmp_dclk_ratio", true},  // device number
        {102, "support_asc_ini", false},    // a name, no number
        {101, "missing", false},
    };
    for (const auto& c : cases) {
        const auto id = static_cast<DEV_DEVICE_ENUM>(c.device);
        EXPECT_EQ(mgr.is_device_value_on(id, c.key), c.on) << c.device << " " << c.key;
        std::unique_ptr<PGMDEV_DEVICE_INFO> record(mgr.get_db_by_device(id));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->is_on(c.key), c.on) << c.device << " " << c.key;
    }
    EXPECT_TRUE(mgr.has_device(static_cast<DEV_DEVICE_ENUM>(101)));
    EXPECT_FALSE(mgr.has_device(static_cast<DEV_DEVICE_ENUM>(555)));
    // A device that is not in the database reads as off; there is no record to compare it with.
    EXPECT_FALSE(mgr.is_device_value_on(static_cast<DEV_DEVICE_ENUM>(555), "support_asc"));
    EXPECT_EQ(messages.count(MSG_KIND::ERROR), 0u) << messages.dump();
}

TEST_F(InfoFixture, ValueOfTheWrongTypeIsReported)
{
    // A number out of its member's range; a flag where a name belongs.
    const struct {
        const char* record;
        const char* key;
    } cases[] = {{R"({"families": {"6": {"fpp_cmp_dclk_ratio": 300}}})", "fpp_cmp_dclk_ratio"},
                 {R"({"families": {"6": {"cfg_dev": true}}})", "cfg_dev"}};
    for (const auto& [record, key] : cases) {
        SCOPED_TRACE(record);
        // Replaces the settings file from SetUp. Only pgmdev_reset() is needed, since devdb.json
        // is unchanged and 101 still belongs to family 6.
        m_dir.write("device_info.json", record);
        pgmdev_reset();
        PGM_TEST::MessageCapture messages;
        // The manager is a temporary that ends with this statement; the record outlives it because
        // the caller owns it.
        std::unique_ptr<PGMDEV_DEVICE_INFO> a(
            PGMDEV_DEV_INFO_MANAGER().get_db_by_device(static_cast<DEV_DEVICE_ENUM>(101)));
        // An assertion, not an expectation, because the next line reads the first message and
        // needs it to exist.
        ASSERT_EQ(messages.count(MSG_KIND::ERROR), 1u);
        EXPECT_NE(messages.messages()[0].text.find(key), std::string::npos);
        ASSERT_TRUE(a);  // the record falls back to empty settings
        EXPECT_EQ(a->fpp_cmp_dclk_ratio, 0);
        EXPECT_EQ(a->cfg_dev, "");
    }
}

// A full part name is cut to the "pgm_name" and "package_name" of its entry under "parts",
// whatever its case: tmb52f256c8 gives TMB52 and TMB52F256. Names that are already short, and
// unknown ones, come back as they were given.
TEST_F(InfoFixture, NameGrammar)
{
    struct CASE {
        const char* name;
        const char* pgm;
        const char* package;
    };
    const CASE cases[] = {
        {"TMB52F256C8", "TMB52", "TMB52F256"}, {"tmb52f256c8", "TMB52", "TMB52F256"},
        {"TMB52F256", "TMB52", "TMB52F256"},   {"TMB52", "TMB52", "TMB52"},
        {"Unknown", "Unknown", "Unknown"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(c.name, false, false), c.pgm) << c.name;
        EXPECT_EQ(PGMDEV_DEVICE_GRAMMAR_MGR::get_package_name(c.name, false), c.package) << c.name;
    }
}

TEST_F(InfoFixture, FamilyRecordsInOrder)
{
    PGMDEV_DEV_INFO_MANAGER mgr(false, 0);
    // Asserted first because the loop runs to this count; valid indexes are 0 to 77, and 78 has to
    // give null below.
    ASSERT_EQ(mgr.get_family_record_count(), 78u);
    std::vector<std::uint32_t> codes;
    for (std::size_t i = 0; i < mgr.get_family_record_count(); ++i) {
        std::unique_ptr<PGMDEV_DEVICE_INFO> r(mgr.get_family_record(i));
        ASSERT_TRUE(r) << i;
        codes.push_back(r->family);
        // Every record overlays the defaults, a family's record its own settings.
        EXPECT_EQ(r->asc_voltage, i == 6 ? 3300u : 1800u) << i;
    }
    // Below DEV_FAMILY_MAX the index is the family code, so entry 6 is the family with 3300 above;
    // the remaining entries carry family 0.
    for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], i < DEV_FAMILY_MAX ? i : 0u) << i;
    EXPECT_EQ(mgr.get_family_record(78), nullptr);
}

// Runs without the fixture, so it sets the folder and does the resets itself, at the end as well
// so that the shipped data does not reach later tests.
TEST(ShippedDeviceInfo, EveryDeviceOfTheDatabaseHasARecord)
{
    PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", std::string(PGM_SOURCE_DATA_DIR) + "/devdb");
    devdb_reset();
    pgmdev_reset();
    PGM_TEST::MessageCapture messages;
    PGMDEV_DEV_INFO_MANAGER mgr;
    std::unique_ptr<PGMDEV_DEVICE_INFO> sdm(mgr.get_db_by_device(static_cast<DEV_DEVICE_ENUM>(264)));
    ASSERT_TRUE(sdm);
    EXPECT_TRUE(sdm->use_sdm);
    EXPECT_TRUE(sdm->support_ba_flow);
    // Builds each family record just to let its errors reach the capture, which is checked at the
    // end. Deleting null does nothing, so a code without a record is fine here.
    for (int f = 1; f <= 73; ++f) delete mgr.get_db_by_family(static_cast<DEV_FAMILY_ENUM>(f));
    // Every device of the database: present exactly when it has a record, and
    // its flow switch read without the record as the record reads it.
    for (int d = 0; d <= 2048; ++d) {
        const auto id = static_cast<DEV_DEVICE_ENUM>(d);
        std::unique_ptr<PGMDEV_DEVICE_INFO> record(mgr.get_db_by_device(id));
        // The range also covers numbers with no device; for those both sides must say so, and the
        // null record is then skipped.
        ASSERT_EQ(mgr.has_device(id), record != nullptr) << d;
        if (record)
            for (const char* key : {"ini_fbgen_flow", "use_sdm", "support_asc", "default_prog_mode"})
                EXPECT_EQ(mgr.is_device_value_on(id, key), record->is_on(key)) << d << " " << key;
    }
    // The SRAM FPGA family of the simulated chains: configured over JTAG, with
    // the model codes of its programming records.
    std::unique_ptr<PGMDEV_DEVICE_INFO> sram(mgr.get_family_record(2));
    ASSERT_TRUE(sram);
    EXPECT_NE(sram->sram_config_delay_us, 0u);
    EXPECT_TRUE(sram->support_passive_serial);
    EXPECT_EQ(sram->jtag_config_instruction, 0x002u);
    // The cell number has to lie inside the boundary-scan register, whose length is read by its
    // key.
    EXPECT_LT(sram->jtag_condone_cell, sram->get_int_value("jtag_bsr_length"));
    EXPECT_EQ(messages.count(MSG_KIND::ERROR), 0u) << messages.dump();
    devdb_reset();
    pgmdev_reset();
}

}  // namespace
