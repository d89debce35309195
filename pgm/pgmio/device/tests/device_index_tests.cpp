/*
 * Exercises the device index from reading a parts file to looking up instruction codes, device
 * status and information records. One group of tests writes small databases and parts files to a
 * temporary directory; the other reads the database shipped with the sources. An environment
 * variable chooses the directory, and the index is process-wide state, so each test resets it
 * before and after use. A test loads the list, fetches devices by name and compares their fields,
 * while captured messages show what the reader reported.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devdb_devices.h"
#include "pgm_jtag_instr_tables.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_device_export.h"
#include "prog_devices.h"

namespace {

// The index outlives a single test. Without this reset, a test would see devices loaded from the
// directory of the one before it.
void reset_all()
{
    PGM_TEST::reset_device_database();
}

const DIZ_IVOICE* find(const std::string& name)
{
    return PGM_TEST::find_indexed_device(name);
}

// Reads the whole array as one number, so that a code can be compared with a constant such as
// 0x3FF.
unsigned code_of(const PGM_BIT_ARRAY& a)
{
    return a.get_data_in_dword(0, a.n_bits());
}

// ---------------------------------------------------------------------------
// Parts-file reading on fixture files.

const char* const k_fixture_devdb = R"({
  "families": [{"code": 6, "name": "TEMBRIVAL"}, {"code": 10, "name": "ASC"}, {"code": 12, "name": "MIRDALE"},
               {"code": 54, "name": "HOLDWEN"}, {"code": 73, "name": "GENERIC"}],
  "devices": [{"id": 101, "name": "T1", "family": 6}, {"id": 1001, "name": "Q1", "family": 10},
              {"id": 130, "name": "M1", "family": 12}, {"id": 254, "name": "H1", "family": 54},
              {"id": 1045, "name": "GENERIC", "family": 73}]
})";
// Family 54 has its flow without a setting, while family 6 needs one;
// FrameBitsFlowFollowsInfoAndSwitches tests both. The other fixture families have no entry.
const char* const k_fixture_info = R"({"families": {"54": {"ini_fbgen_flow": false}, "6": {"ini_fbgen_flow": true}}})";

// The extra information field is exactly ten bytes, 20 digits after "0x".
// BadRecordsAreReportedAndSkipped shows that 9 and 11 bytes are refused.
const std::string k_extra = "0x00000000000000000000";

// Gives each test its own directory with a small device database. The parts file is left to
// load(), so a test that never calls it runs without one.
class PartsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir.write("devdb.json", k_fixture_devdb);
        m_dir.write("device_info.json", k_fixture_info);
        reset_all();
    }
    void TearDown() override { reset_all(); }

    // The reset must come between writing the file and asking for the list; otherwise the list
    // built from the earlier file would be returned. This lets one test load several files in
    // turn.
    void load(const std::string& parts)
    {
        m_dir.write("pgm_parts.txt", parts);
        reset_all();
        DIZ_IVOICE_INDEX::get_device_list();
    }
    // Joins the names in list order with a space after each, the last included, hence the trailing
    // space in the expected texts.
    std::string names() const
    {
        std::string out;
        for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list()) out += d->get_name() + " ";
        return out;
    }

    // The directory must be declared before the override, whose initializer asks for its path.
    // TearDown runs before these members are destroyed, so its reset still finds both in place.
    PGM_TEST::TempDir m_dir;
    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", m_dir.path()};
    PGM_TEST::MessageCapture m_messages;
};

TEST_F(PartsFile, RecordFieldsAndEdgeCases)
{
    // A comment of 1501 characters. The A9 record follows it on the same line and so belongs to
    // the comment, which is why A9 is absent from the expected names.
    const std::string long_comment = std::string("#") + std::string(1500, 'c');
    // A1 fills the fields in order: name, device id, two family numbers, package, pins,
    // programming-data names, microprocessor, flags, instruction length, none-allowed, IDCODE
    // count and pairs, server flags, capture value/mask, software id count and ids, extra
    // information. A2 spreads the same fields over several lines, as line ends do not close a
    // record.
    load(
        "# a comment line\n"
        "A1 101 6 6 3 44 pcfa:FAMA 1 3 10 1 2 0x020B31BB 0xFFFFFFFF 020B41BB 0x0FFFFFFF 0x10 1/3 0 "
        "0x00020002000005710021  # trailing comment\n"
        "A2 101 6 6 20 0\n  pcf2 0 4 10 0\n 0 5 5 2 7 8\n 0x0000000000000000000A\n" +
        long_comment + " A9 101 6 6 20 0 x 0 0 10 1 0 0 0 0 " + k_extra + "\n" +
        "A3 101 6 6 20 0 #value 0 0 10 1 0 0 0 0 " + k_extra + "\n" + "A4 101 6 6 20 0 p:f:g 0 0 10 1 0 0 0 0 " +
        k_extra + "\n" + "A5 101 6 6 20 0 p:NONE 0 0 10 1 0 0 0 0 " + k_extra + "\n");
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
    EXPECT_EQ(names(), "A1 A2 A3 A4 A5 ");

    const DIZ_IVOICE* a1 = find("A1");
    ASSERT_TRUE(a1);
    EXPECT_EQ(a1->get_die_type(), 101);
    EXPECT_EQ(a1->get_family_type(), 6);
    EXPECT_EQ(a1->get_pkg_type(), 3);
    EXPECT_EQ(a1->get_n_pins(), 44u);
    EXPECT_EQ(a1->get_pcf(), "pcfa");
    EXPECT_EQ(a1->get_family_pcf(), "FAMA");
    EXPECT_TRUE(a1->is_microprocessor());
    EXPECT_TRUE(a1->get_is_hidden());  // flags 3
    EXPECT_TRUE(a1->get_no_pof());
    EXPECT_TRUE(a1->is_pembry_provided());
    EXPECT_FALSE(a1->get_fbgen_flow());  // family 6 needs the ini switch
    ASSERT_TRUE(a1->jtag_info());
    EXPECT_EQ(a1->ir_length(), 10u);
    EXPECT_TRUE(a1->jtag_info()->allow_none());
    ASSERT_EQ(a1->jtag_info()->n_idcodes(), 2u);
    EXPECT_EQ(a1->jtag_info()->idcode(1).idcode(), 0x020B41BBu);  // hexadecimal without 0x
    EXPECT_EQ(a1->jtag_info()->idcode(1).mask(), 0x0FFFFFFFu);
    EXPECT_EQ(a1->jtag_info()->pji_flags(), 0x10u);
    EXPECT_EQ(a1->jtag_info()->ir_capture(), 1u);
    EXPECT_EQ(a1->jtag_info()->ir_capture_mask(), 3u);
    EXPECT_EQ(a1->get_n_swids(), 0u);
    // Extra information, least significant field first.
    EXPECT_EQ(a1->get_pof_id(), 0x0021);
    EXPECT_TRUE(a1->test_part_trait(DEV_PART_TRAIT_ENGINEERING_SAMPLE));
    EXPECT_FALSE(a1->test_part_trait(DEV_PART_TRAIT_NO_POF));
    EXPECT_TRUE(a1->test_device_trait(static_cast<DEV_DEVICE_TRAIT_ENUM>(20)));
    EXPECT_FALSE(a1->test_device_trait(static_cast<DEV_DEVICE_TRAIT_ENUM>(21)));
    EXPECT_TRUE(a1->test_device_trait(static_cast<DEV_DEVICE_TRAIT_ENUM>(22)));
    EXPECT_FALSE(a1->test_family_trait(static_cast<DEV_FAMILY_TRAIT_ENUM>(229)));
    EXPECT_EQ(a1->get_family_variant(), 2);

    const DIZ_IVOICE* a2 = find("A2");  // spans four lines
    ASSERT_TRUE(a2);
    EXPECT_EQ(a2->get_pcf(), "pcf2");
    // A programming-data name without a colon leaves the family name as "NONE".
    EXPECT_EQ(a2->get_family_pcf(), "NONE");
    EXPECT_FALSE(a2->get_is_hidden());  // flags 4
    EXPECT_FALSE(a2->get_no_pof());
    EXPECT_FALSE(a2->jtag_info()->allow_none());
    EXPECT_EQ(a2->jtag_info()->ir_capture(), 5u);
    // A capture value without "/mask", here a plain 5, gets mask 0.
    EXPECT_EQ(a2->jtag_info()->ir_capture_mask(), 0u);
    ASSERT_EQ(a2->get_n_swids(), 2u);
    EXPECT_EQ(a2->get_swid(0), 7u);
    EXPECT_EQ(a2->get_swid(1), 8u);
    EXPECT_EQ(a2->get_pof_id(), 0x000A);

    EXPECT_EQ(find("A3")->get_pcf(), "#value");  // '#' inside a record is a value
    // The name splits at the first colon only, so "p:f:g" gives "p" and "f:g".
    EXPECT_EQ(find("A4")->get_pcf(), "p");
    EXPECT_EQ(find("A4")->get_family_pcf(), "f:g");
    EXPECT_FALSE(find("A5")->get_fbgen_flow());
}

// These records are wrong in a single field while their counts are readable, so the reader can
// still find where each one ends and go on with the next.
TEST_F(PartsFile, BadRecordsAreReportedAndSkipped)
{
    // The reason is a piece of the expected message, not its whole text.
    struct CASE {
        std::string record;
        const char* reason;
    };
    const CASE cases[] = {
        {"B1 101 6 6 20 0 p 0 0 10 1 0 0 0 0 0x000000000000000000", "extra information"},      // 9 bytes
        {"B2 101 6 6 20 0 p 0 0 10 1 0 0 0 0 0x0000000000000000000000", "extra information"},  // 11 bytes
        {"B3 101 6 6 20 0 p 0 0 10 1 0 0 0 0 00000000000000000000", "does not begin with 0x"},
        {"B4 101 six 6 20 0 p 0 0 10 1 0 0 0 0 " + k_extra, "family 'six'"},
        {"B5 101 6 6 20 0 p 0 0 10 1 1 0xZZ 0xFFFFFFFF 0 0 0 " + k_extra, "IDCODE '0xZZ'"},
        {"B6 101 6 6 20 0 p 0 0 10 1 0 0 1/x 0 " + k_extra, "capture value"},
        {"B7 101 6 6 20 0 p 0 0 10 1 0 0 0 1 -4 " + k_extra, "software id '-4'"},
        {"B8 9999 6 6 20 0 p 0 0 10 1 0 0 0 0 " + k_extra, "device id 9999"},
        {"B9 101 6 6 20 0 p 0 0 10 1 0 zero 0 0 " + k_extra, "server flags"},
    };
    for (const CASE& c : cases) {
        // Drops the messages of the previous case; the count of exactly one error below is meant
        // per record.
        m_messages.clear();
        // The bad record stands between two good ones: OK1 shows that earlier devices are kept,
        // OK2 that reading goes on at the right place.
        load("OK1 101 6 6 20 0 p 0 0 10 1 0 0 0 0 " + k_extra + "\n" + c.record +
             "\nOK2 101 6 6 20 0 p 0 0 10 1 0 0 0 0 " + k_extra + "\n");
        EXPECT_EQ(names(), "OK1 OK2 ") << c.record;
        ASSERT_EQ(m_messages.count(MSG_KIND::ERROR), 1u) << c.record << "\n" << m_messages.dump();
        const std::string text = m_messages.of_kind(MSG_KIND::ERROR)[0].text;
        EXPECT_NE(text.find(m_dir.file("pgm_parts.txt")), std::string::npos) << text;
        // The message has to name the device in quotes, such as 'B1', besides the path of the file
        // and the reason.
        std::string quoted = "'";
        quoted += c.record.substr(0, 2);
        quoted += '\'';
        EXPECT_NE(text.find(quoted), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
}

// With "two" as the IDCODE count, the number of fields that follow is unknown, and a line end does
// not close a record. The reader has no point to resume from, so OK2 is not read although it is
// well formed.
TEST_F(PartsFile, BadCountStopsReadingAndKeepsEarlierDevices)
{
    load("OK1 101 6 6 20 0 p 0 0 10 1 0 0 0 0 " + k_extra + "\n" + "B1 101 6 6 20 0 p 0 0 10 1 two 0 0 0 " + k_extra +
         "\nOK2 101 6 6 20 0 p 0 0 10 1 0 0 0 0 " + k_extra + "\n");
    EXPECT_EQ(names(), "OK1 ");
    ASSERT_EQ(m_messages.count(MSG_KIND::ERROR), 1u);
    EXPECT_NE(m_messages.messages()[0].text.find("IDCODE count 'two'"), std::string::npos);
}

// The file ends after T1's third field. The unfinished record adds no device and is reported once,
// while OK1 stays.
TEST_F(PartsFile, RecordCutShortAtTheEnd)
{
    load("OK1 101 6 6 20 0 p 0 0 10 1 0 0 0 0 " + k_extra + "\nT1 101 6");
    EXPECT_EQ(names(), "OK1 ");
    ASSERT_EQ(m_messages.count(MSG_KIND::ERROR), 1u);
    EXPECT_NE(m_messages.messages()[0].text.find("cut short"), std::string::npos);
}

// SetUp writes the two database files but no parts file, so only the parts file is missing here.
TEST_F(PartsFile, MissingFileIsAnErrorAndAnEmptyList)
{
    reset_all();
    EXPECT_TRUE(DIZ_IVOICE_INDEX::get_device_list().empty());
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 1u);
}

TEST_F(PartsFile, InstructionSlotsFollowTheUserFamily)
{
    load("Q1 1001 10 10 20 0 q 0 0 0 1 0 0 0 0 " + k_extra + "\n" +     // ASC: table D
         "M1 130 12 12 20 0 m 0 0 10 1 0 0 0 0 " + k_extra + "\n" +     // MIRDALE: no table
         "G1 1045 73 73 20 0 NONE 0 0 6 1 0 0 0 0 " + k_extra + "\n");  // GENERIC: no table
    ASSERT_EQ(names(), "Q1 M1 G1 ");
    const PGM_JTAG_INFO* q = find("Q1")->jtag_info();
    // Compares addresses, not codes: a slot has to refer to the table's own entry. Slots 30 to 38
    // and 41 lead to entry 0, the others to the entry of their own number.
    for (unsigned s = 0; s < PGM_INSTR_NAME_COUNT; ++s) {
        const bool bypass = (s >= 30 && s <= 38) || s == 41;
        EXPECT_EQ(&q->instr(static_cast<PGM_INSTR_NAME>(s)), &INSTR_CODE_TABLE_D[bypass ? 0 : s]) << s;
    }
    // Families 12 and 73 have no table, so each slot has to be the device's own bypass object,
    // again by address.
    for (const char* name : {"M1", "G1"}) {
        const PGM_JTAG_INFO* info = find(name)->jtag_info();
        for (unsigned s = 0; s < PGM_INSTR_NAME_COUNT; ++s)
            EXPECT_EQ(&info->instr(static_cast<PGM_INSTR_NAME>(s)), &info->bypass()) << name << s;
    }
    // The bypass code is as long as the instruction register, 6 bits in G1's record.
    EXPECT_EQ(find("G1")->jtag_info()->instr(PGM_INSTR_BYPASS).n_bits(), 6u);
    EXPECT_EQ(find("G1")->instr(PGM_INSTR_BYPASS).n_bits(), 6u);
}

TEST_F(PartsFile, FrameBitsFlowFollowsInfoAndSwitches)
{
    const std::string parts = "H1 254 54 54 20 0 h:holdwen 0 0 10 1 0 0 0 0 " + k_extra + "\n" +
                              "T1 101 6 6 20 0 t:tembrival 0 0 10 1 0 0 0 0 " + k_extra + "\n";
    load(parts);
    // No setting is active yet: family 54, with ini_fbgen_flow false, has the flow, and family 6,
    // with true, does not.
    EXPECT_TRUE(find("H1")->get_fbgen_flow());
    EXPECT_FALSE(find("T1")->get_fbgen_flow());
    EXPECT_EQ(find("H1")->get_swid(0), 0u);  // generator flow without own ids
    {
        // The override lasts to the end of its block, so loading and checking both happen inside
        // it. The next block then starts without this setting.
        PGM_TEST::SettingOverride fbgen("PGM_FORCE_USE_FBGEN_FLOW", 1);
        load(parts);
        EXPECT_TRUE(find("T1")->get_fbgen_flow());
    }
    {
        // This setting works the other way and takes the flow from H1, which had it by default.
        PGM_TEST::SettingOverride f2p("PGM_FORCE_USE_F2P_FLOW", 1);
        load(parts);
        EXPECT_FALSE(find("H1")->get_fbgen_flow());
    }
}

// ---------------------------------------------------------------------------
// The shipped database.

class ShippedIndex : public ::testing::Test {
protected:
    // Resets with the override already in place, as members are constructed before SetUp runs; the
    // first list request then reads the shipped files.
    void SetUp() override { reset_all(); }
    void TearDown() override { reset_all(); }
    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", std::string(PGM_SOURCE_DATA_DIR) + "/devdb"};
    PGM_TEST::MessageCapture m_messages;
};

TEST_F(ShippedIndex, LoadsCleanAndEveryDeviceHasItsInformation)
{
    const auto& list = DIZ_IVOICE_INDEX::get_device_list();
    // A lower bound, so that devices added to the shipped files do not break the test.
    EXPECT_GE(list.size(), 70u);
    for (const DIZ_IVOICE* d : list) {
        ASSERT_NE(d->get_info(), nullptr) << d->get_name();
        // The parts file states a family for each device, and the device database has its own; the
        // two must agree.
        EXPECT_EQ(DEV_DEVICE_MANAGER::get_family_of(d->get_die_type()), d->get_family_type()) << d->get_name();
        ASSERT_NE(d->jtag_info(), nullptr);
        d->is_hidden();  // the status of every device can be computed
    }
    // Checked after the loop so that messages raised while information records and statuses were
    // worked out count too, not only those from reading the list.
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
    EXPECT_EQ(m_messages.count(MSG_KIND::WARNING), 0u) << m_messages.dump();
}

// A device's information record is built when first asked for, once, and
// holds what the database's record of its device id holds.
TEST_F(ShippedIndex, InformationRecordIsTheDatabasesRecordBuiltOnce)
{
    PGMDEV_DEV_INFO_MANAGER mgr(false, 0);
    for (const char* name : {"ORB140", "HLW118", "SKL94", "KRDQ64"}) {
        const DIZ_IVOICE* d = find(name);
        ASSERT_NE(d, nullptr) << name;
        const PGMDEV_DEVICE_INFO* info = d->get_info();
        ASSERT_NE(info, nullptr) << name;
        // A second request must return the same object, not an equal copy.
        EXPECT_EQ(d->get_info(), info) << name;
        // The expected record is fetched separately through the manager, and the test owns it; the
        // one from get_info() must not be deleted here.
        std::unique_ptr<PGMDEV_DEVICE_INFO> expected(mgr.get_db_by_device(d->get_die_type()));
        ASSERT_TRUE(expected) << name;
        EXPECT_EQ(info->device, static_cast<uint32_t>(d->get_die_type())) << name;
        for (const char* key : {"family", "pcf", "use_sdm", "support_asc", "ini_fbgen_flow", "support_ba_flow",
                                "default_prog_mode", "asc_voltage", "cfg_dev"})
            EXPECT_EQ(info->get_value(key), expected->get_value(key)) << name << " " << key;
    }
    // Threads asking at once get the one record.
    const DIZ_IVOICE* d = find("GLM196");
    ASSERT_NE(d, nullptr);
    // Sized before the threads start, so that each thread writes only its own element and the
    // vector never reallocates under them.
    std::vector<const PGMDEV_DEVICE_INFO*> seen(4, nullptr);
    std::vector<std::thread> threads;
    // GLM196's record has not been requested earlier in this test, so the threads may compete to
    // build it. The index i is captured by value because the loop changes it.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, d, i] { seen[i] = d->get_info(); });
    for (std::thread& t : threads) t.join();
    for (const PGMDEV_DEVICE_INFO* info : seen) EXPECT_EQ(info, seen[0]);
    // Needed besides the loop above, which four null pointers would also satisfy.
    EXPECT_NE(seen[0], nullptr);
}

TEST_F(ShippedIndex, GoldenInstructionSlots)
{
    // A length of 0 bits marks a slot that must be empty; its code is then not compared.
    struct CASE {
        const char* device;
        unsigned slot;
        unsigned bits;
        unsigned code;
    };
    const CASE cases[] = {
        {"TEV7AE48", 1, 10, 0x055}, {"TEV7AE48", 2, 10, 0x3FF}, {"TEV7AE48", 3, 10, 0x059}, {"TEV7AE48", 30, 10, 0x3FF},
        {"HLW118", 30, 10, 0x317},  {"HLW118", 36, 10, 0x029},  {"HLW118", 38, 10, 0x2B0},  {"HLW118", 41, 10, 0x3FF},
        {"TMB52", 36, 10, 0x3FF},   {"TMB52", 37, 10, 0x029},   {"SKL94", 41, 0, 0},        {"SKL94", 42, 0, 0},
        {"KRDQ64", 22, 10, 0x00D},  {"KRDQ64", 1, 10, 0x3FF},   {"KRDE64", 21, 10, 0x03B},  {"KRD1P24", 15, 10, 0x122},
        {"TEVV620", 25, 10, 0x199}, {"BRV36", 26, 10, 0x166},   {"HPS_N26", 5, 4, 0xF},     {"FSK66", 1, 10, 0x3FF},
        {"KLDF12", 30, 10, 0x3FF},
    };
    // Most codes are 10 bits long. 0x3FF, ten ones, is the all-ones pattern that JTAG assigns to
    // bypass, and the 0xF of the 4-bit HPS_N26 is the same pattern.
    for (const CASE& c : cases) {
        const DIZ_IVOICE* d = find(c.device);
        ASSERT_TRUE(d) << c.device;
        const PGM_BIT_ARRAY& code = d->jtag_info()->instr(static_cast<PGM_INSTR_NAME>(c.slot));
        EXPECT_EQ(code.n_bits(), c.bits) << c.device << " slot " << c.slot;
        if (c.bits) {
            EXPECT_EQ(code_of(code), c.code) << c.device << " slot " << c.slot;
        }
    }
    // Devices without a table answer with their own bypass code.
    for (const char* name : {"FSK66", "KLDA06", "GENERIC", "MRD22", "TEV7A18"}) {
        const PGM_JTAG_INFO* info = find(name)->jtag_info();
        for (unsigned s = 0; s < PGM_INSTR_NAME_COUNT; ++s)
            EXPECT_EQ(&info->instr(static_cast<PGM_INSTR_NAME>(s)), &info->bypass()) << name << " " << s;
    }
}

TEST_F(ShippedIndex, RolesOfTheShippedDevices)
{
    // Status from the device database's parts.
    EXPECT_TRUE(find("TMB52H")->is_hidden());  // hidden, its part not listed
    EXPECT_FALSE(find("TMB52")->is_hidden());
    EXPECT_TRUE(find("VLE34N")->is_hidden());  // no programming file, its part too
    EXPECT_TRUE(find("UNL36X")->is_hidden());  // hidden, no part
    EXPECT_FALSE(find("ORB140F4")->is_hidden());
    EXPECT_FALSE(find("GENERIC")->is_hidden());
    EXPECT_TRUE(find("GENERIC")->is_dev_not_listed());
    EXPECT_FALSE(find("TEV7AE48")->is_dev_not_listed());  // found through package and pins
    EXPECT_FALSE(find("TEV7AE48")->is_dev_no_pof());

    EXPECT_EQ(DIZ_IVOICE_INDEX::get_first_device_of_family(DEV_FAMILY_TEMBRIVAL), find("TMB52"));
    // A family without a device in the list gives null, not an error.
    EXPECT_EQ(DIZ_IVOICE_INDEX::get_first_device_of_family(static_cast<DEV_FAMILY_ENUM>(13)), nullptr);

    EXPECT_TRUE(find("OLV74ES")->test_part_trait(DEV_PART_TRAIT_ENGINEERING_SAMPLE));
    EXPECT_FALSE(find("OLV74")->test_part_trait(DEV_PART_TRAIT_ENGINEERING_SAMPLE));
    EXPECT_EQ(find("OLV74ES")->get_family_type(), find("OLV74")->get_family_type());

    EXPECT_TRUE(find("HLW118")->get_fbgen_flow());
    EXPECT_EQ(find("HLW118")->get_swid(0), 0u);
    // Index 1 is the second software id, so HLW236 must keep several ids in order.
    EXPECT_EQ(find("HLW236")->get_swid(1), 18u);
    EXPECT_FALSE(find("OLV74")->get_fbgen_flow());
    EXPECT_TRUE(find("SKL94")->get_info()->use_sdm);
    EXPECT_TRUE(find("GLM196")->get_info()->support_ba_flow);
    EXPECT_TRUE(find("HPS_N26")->is_microprocessor());

    // Two devices share one IDCODE; the first in the list comes first.
    const unsigned shared = find("KVV86")->jtag_info()->idcode(0).idcode();
    // Walks the list in order and stops at the first match, so the result depends on KVV86
    // standing before KVV86N in the parts file.
    const DIZ_IVOICE* first = nullptr;
    for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list())
        if (d->jtag_info()->compare_idcode(shared)) {
            first = d;
            break;
        }
    EXPECT_EQ(first, find("KVV86"));
    // Confirms that the IDCODE really is shared; without this, the check above would also pass if
    // only KVV86 matched.
    EXPECT_TRUE(find("KVV86N")->jtag_info()->compare_idcode(shared));
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

TEST_F(ShippedIndex, IndexIsRebuiltAfterDeletion)
{
    // Keeps a count, not a reference to the list: the index's INSTANCE deletes its devices when
    // destroyed, so nothing obtained from it may be used after the deletion.
    const size_t n = DIZ_IVOICE_INDEX::get_device_list().size();
    DIZ_IVOICE_INDEX::delete_index();
    EXPECT_EQ(DIZ_IVOICE_INDEX::get_device_list().size(), n);
}

// Copying does not duplicate a device: the copy has no name, no JTAG information and no
// information record, and it counts as hidden. Code that needs the device must keep a pointer to
// the one in the index.
TEST(DeviceRecord, CopyIsAnEmptyHiddenDevice)
{
    // Without a fixture, the test sets the directory itself and resets at both ends. The override
    // must precede the first reset and lookup.
    PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", std::string(PGM_SOURCE_DATA_DIR) + "/devdb");
    reset_all();
    const DIZ_IVOICE copy(*find("TMB52"));
    EXPECT_EQ(copy.get_name(), "");
    EXPECT_EQ(copy.get_die_type(), 0);
    EXPECT_TRUE(copy.get_is_hidden());
    EXPECT_EQ(copy.jtag_info(), nullptr);
    EXPECT_EQ(copy.get_info(), nullptr);
    EXPECT_EQ(copy.get_n_swids(), 0u);
    reset_all();
}

TEST(DeviceRecord, InstructionOfAMakersDeviceWithoutProgrammingData)
{
    PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", std::string(PGM_SOURCE_DATA_DIR) + "/devdb");
    reset_all();
    // Makes an internal error arrive as an exception that the test can catch.
    PGM_TEST::InternalErrorTrap trap;
    const DIZ_IVOICE* hps = find("HPS_N26");  // programming-data name NONE
    EXPECT_EQ(&hps->instr(PGM_INSTR_BYPASS), &hps->jtag_info()->bypass());
    try {
        // HPS_N26 has no programming data, so bypass is the one instruction the device may be
        // asked for. If this call returned, the next line would fail the test.
        hps->instr(PGM_INSTR_IDCODE);
        ADD_FAILURE() << "no internal error";
    } catch (const PGM_TEST::InternalError& e) {
        EXPECT_EQ(e.condition, "name == BYPASS");
    }
    reset_all();
}

}  // namespace
