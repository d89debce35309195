// Devices and their programming records: the container each device of the
// index owns, and the members that read the first record through it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devdb_devices.h"
#include "pgm_jtag_instr_tables.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "prog_devices.h"

namespace {

void reset_all()
{
    PGM_TEST::reset_device_database();
}

const DIZ_IVOICE* find(const std::string& name)
{
    return PGM_TEST::find_indexed_device(name);
}

unsigned code_of(const PGM_BIT_ARRAY& a)
{
    return a.get_data_in_dword(0, a.n_bits());
}

const PGMIO_PCF_FILE_INFO* first_record(const DIZ_IVOICE* device)
{
    PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    return (list && !list->empty()) ? list->front() : nullptr;
}

// The shipped database of the build tree, with its records.
class ShippedRecords : public ::testing::Test {
protected:
    void SetUp() override { reset_all(); }
    void TearDown() override { reset_all(); }

    const DIZ_IVOICE* device(const std::string& name)
    {
        const DIZ_IVOICE* d = find(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }

    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR};
    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::InternalErrorTrap m_trap;
};

TEST_F(ShippedRecords, EveryDeviceOwnsAContainerThatLoadsOnce)
{
    for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list())
        EXPECT_NE(d->get_pcf_info(), nullptr) << d->get_name();

    ASSERT_TRUE(DIZ_IVOICE_INDEX::add_user_device("BOARD_CPLD", new PGM_JTAG_INFO(8u, true, 0u, 0u, 0u)));
    EXPECT_NE(find("BOARD_CPLD")->get_pcf_info(), nullptr);
    std::unique_ptr<DIZ_IVOICE> cfg(DIZ_IVOICE_INDEX::create_new_cfg_device("CFG", DEV_FAMILY_SDMMC));
    EXPECT_NE(cfg->get_pcf_info(), nullptr);

    const DIZ_IVOICE* tb = device("TMB52");
    PGMIO_PCF_FILE_INFO_LIST* list = tb->get_pcf_info()->get_pcf_file_info("tmb52");
    ASSERT_NE(list, nullptr);
    ASSERT_FALSE(list->empty());
    EXPECT_EQ(tb->get_pcf_info()->get_pcf_file_info("tmb52"), list);
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

TEST_F(ShippedRecords, SoftwareIds)
{
    const struct {
        const char* name;
        uint32_t swid;
    } rows[] = {
        {"TMB52", 4660},  // its own id comes first
        {"HLW236", 17},   // its own ids
        {"HLW118", 0},    // frame-bits-generator flow without own ids
        {"UNL36", 0x0A},  // the bitstream builder's id of its record
        {"PEL18", 0},     // filled below from the record
        {"KRDQ16", 0},    // a record without bitstream-builder constants
        {"HPS_N26", 0},   // no programming data
    };
    for (const auto& row : rows) {
        const DIZ_IVOICE* d = device(row.name);
        ASSERT_NE(d, nullptr);
        uint32_t expected = row.swid;
        if (std::string(row.name) == "PEL18") {
            const PGMIO_PCF_FILE_INFO* record = first_record(d);
            ASSERT_NE(record, nullptr);
            ASSERT_NE(record->get_f2p_constants(), nullptr);
            expected = record->get_f2p_constants()->m_device_id;
            EXPECT_NE(expected, 0u);
        }
        EXPECT_EQ(d->get_swid(0), expected) << row.name;
    }
    EXPECT_EQ(device("HLW236")->get_swid(1), 18u);
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

TEST_F(ShippedRecords, InstructionsOfAMakersDeviceComeFromItsRecord)
{
    const DIZ_IVOICE* ul = device("UNL36");
    ASSERT_NE(ul, nullptr);
    const struct {
        PGM_INSTR_NAME name;
        unsigned code;
    } rows[] = {{PGM_INSTR_BYPASS, 0x3FF},
                {PGM_INSTR_NAME(3), 0x006},
                {PGM_INSTR_NAME(16), 0x005},
                {PGM_INSTR_NAME(22), 0x00D},
                {PGM_INSTR_NAME(40), 0x3FF}};
    const PGMIO_JTAG_CONSTANTS* constants = first_record(ul)->get_jtag_constants();
    ASSERT_NE(constants, nullptr);
    for (const auto& row : rows) {
        const PGM_BIT_ARRAY& code = ul->instr(row.name);
        EXPECT_EQ(&code, constants->get_instruction(row.name)) << row.name;
        EXPECT_EQ(code.n_bits(), 10u);
        EXPECT_EQ(code_of(code), row.code) << row.name;
    }
    // The code table of the record replaces the family's table (A).
    EXPECT_NE(&ul->instr(PGM_INSTR_NAME(3)), &ul->jtag_info()->instr(PGM_INSTR_NAME(3)));

    // A record without JTAG constants: the description's code (table D).
    const DIZ_IVOICE* krdq = device("KRDQ16");
    ASSERT_NE(krdq, nullptr);
    EXPECT_EQ(&krdq->instr(PGM_INSTR_NAME(3)), &INSTR_CODE_TABLE_D[3]);

    // A user device answers from its own description.
    auto* info = new PGM_JTAG_INFO(6u, true, 0u, 0u, 0u);
    ASSERT_TRUE(DIZ_IVOICE_INDEX::add_user_device("BOARD_FPGA", info));
    EXPECT_EQ(&find("BOARD_FPGA")->instr(PGM_INSTR_NAME(3)), &info->instr(PGM_INSTR_NAME(3)));
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

TEST_F(ShippedRecords, ConfigurationSchemesFollowTheModeMask)
{
    const struct {
        const char* name;
        PGMIO_CONFIG_SCHEME scheme;
        bool supported;
    } rows[] = {
        {"TMB52", PGMIO_CONFIG_PS, true},         // mask 0xC1
        {"TMB52", PGMIO_CONFIG_FPP, true},        //
        {"TMB52", PGMIO_CONFIG_AS, true},         //
        {"TMB52", PGMIO_CONFIG_PS2, false},       //
        {"TMB52", PGMIO_CONFIG_INTERNAL, false},  //
        {"TMB52", PGMIO_CONFIG_ILLEGAL, false},   // no scheme
        {"KLDA06", PGMIO_CONFIG_INTERNAL, true},  // mask 0xFC000
        {"KLDA06", PGMIO_CONFIG_PS, false},       //
        {"TEV3A36", PGMIO_CONFIG_AS, false},      // a record without a mask
        {"KRDQ16", PGMIO_CONFIG_AS, true},        // mask 0x2080
        {"HPS_N26", PGMIO_CONFIG_PS, false},      // no programming data
    };
    for (const auto& row : rows) {
        const DIZ_IVOICE* d = device(row.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->is_config_scheme_supported(row.scheme), row.supported) << row.name << " " << row.scheme;
    }
    EXPECT_FALSE(device("TMB52")->is_config_scheme_supported(static_cast<PGMIO_CONFIG_SCHEME>(40)));
    ASSERT_TRUE(DIZ_IVOICE_INDEX::add_user_device("BOARD_CPLD", new PGM_JTAG_INFO(8u, true, 0u, 0u, 0u)));
    EXPECT_FALSE(find("BOARD_CPLD")->is_config_scheme_supported(PGMIO_CONFIG_PS));
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

TEST_F(ShippedRecords, SerialConfigurationDevicesReadTheirFlagsFromTheRecord)
{
    // KRDQL256 carries the "needs an ini enable" bit, KRDQ64 no bit.
    const DIZ_IVOICE* plain = device("KRDQ64");
    const DIZ_IVOICE* gated = device("KRDQL256");
    ASSERT_TRUE(plain && gated);
    EXPECT_TRUE(DIZ_IVOICE_INDEX::enable_asc_device(plain, true, true));
    EXPECT_FALSE(DIZ_IVOICE_INDEX::enable_asc_device(gated, false, false));
    EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device(std::string("KRDQL256")), nullptr);
    {
        PGM_TEST::SettingOverride allow("PGM_ALLOW_KRDQL256", 1);
        EXPECT_TRUE(DIZ_IVOICE_INDEX::enable_asc_device(gated, true, true));
        EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device(std::string("KRDQL256")), gated);
    }
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

// A device whose records are missing from the database: each member reports
// the failure and answers without records; nothing ends the process.
TEST(DeviceWithoutRecords, MembersReportAndAnswerWithoutRecords)
{
    PGM_TEST::TempDir dir;
    dir.write("devdb.json", R"({"families": [{"code": 6, "name": "TEMBRIVAL"}, {"code": 10, "name": "ASC"}],
  "devices": [{"id": 101, "name": "T1", "family": 6}, {"id": 1001, "name": "Q1", "family": 10}]})");
    dir.write("device_info.json", "{}");
    dir.write("pgm_parts.txt",
              "T1 101 6 6 20 0 t1 0 0 10 1 0 0 0 0 0x00000000000000000000\n"
              "Q1 1001 10 10 20 0 q1 0 0 0 1 0 0 0 0 0x00000000000000000000\n");
    PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", dir.path());
    reset_all();
    PGM_TEST::MessageCapture messages;
    PGM_TEST::InternalErrorTrap trap;

    const DIZ_IVOICE* t1 = find("T1");
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(t1->get_swid(0), 0u);
    EXPECT_EQ(messages.count(MSG_KIND::ERROR), 1u) << messages.dump();
    EXPECT_FALSE(t1->is_config_scheme_supported(PGMIO_CONFIG_PS));
    EXPECT_EQ(messages.count(MSG_KIND::ERROR), 2u);
    // The family's table stands in for the record's codes.
    EXPECT_EQ(&t1->instr(PGM_INSTR_NAME(3)), &t1->jtag_info()->instr(PGM_INSTR_NAME(3)));
    EXPECT_EQ(messages.count(MSG_KIND::ERROR), 3u);

    // A serial configuration device without records cannot be used.
    const DIZ_IVOICE* q1 = find("Q1");
    ASSERT_NE(q1, nullptr);
    EXPECT_FALSE(DIZ_IVOICE_INDEX::enable_asc_device(q1, false, false));
    EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device(std::string("Q1")), nullptr);
    reset_all();
}

}  // namespace
