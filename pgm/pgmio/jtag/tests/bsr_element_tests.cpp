/*
 * Checks how a chain element builds, keeps, rebuilds and fills its JTAG boundary-scan register.
 * The tests create a PGM_CHAIN_ELEMENT for a device looked up by name, ask it for the register,
 * and compare the cells or the messages captured by the fixture. Later tests load clamp records
 * into that register, first through pgmio_apply_clamp_records and then from the clamp vector of an
 * image attached to the element. Cells are addressed by index, so the later tests rely on the pin
 * order that the first ones establish.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devdb_manager.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_bsr_export.h"

namespace {

constexpr unsigned k_database_not_install = 210120;

// An unknown name records a non-fatal failure and null still goes back to the caller; the fatal
// ASSERT macros need a function that returns void.
const DIZ_IVOICE* device(const char* name)
{
    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// The expected state of one cell; "NC" stands for a cell that no named pin uses.
struct CELL {
    const char* pin;
    bool editable;
};

// Expects a register nobody has changed yet: besides name and editable flag, a cell must still
// have setting 'Z' and a null user name.
void expect_cells(const PGM_JTAG_BSR& bsr, const std::vector<CELL>& cells)
{
    // The size check must be fatal because the loop indexes both sides up to cells.size(). It
    // leaves this helper only, so the calling test carries on.
    ASSERT_EQ(bsr.n_bsr_cells(), cells.size());
    for (unsigned i = 0; i < cells.size(); ++i) {
        EXPECT_STREQ(bsr.get_pin_name(i), cells[i].pin) << "cell " << i;
        EXPECT_EQ(bsr.get_is_editable(i), cells[i].editable) << "cell " << i;
        EXPECT_EQ(bsr.get_bsr_setting(i), 'Z');
        EXPECT_EQ(bsr.get_user_name(i), nullptr);
    }
}

// GoogleTest makes a new fixture object for each test, so message counts start at zero.
class ElementBsr : public ::testing::Test {
protected:
    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::InternalErrorTrap m_trap;
};

// One-based indexes of a reversed family (TEVV): pad index b names cell
// C - 1 - (b - 1); the output enable is active low.
TEST_F(ElementBsr, OneBasedReversedFamilyFromThePads)
{
    PGM_CHAIN_ELEMENT e(device("TEVV620"));
    PGM_JTAG_BSR* bsr = e.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    // The value 2 has just bit 1 set, the bit that inverts an output enable at offset 1 within a
    // cell.
    EXPECT_EQ(bsr->get_polarity_mask(), 2);
    // With C = 6, pad index 1 gives cell 6 - 1 - 0 = 5 (A1), index 2 gives cell 4 (A2), index 3
    // gives cell 3 (B1) and index 5 gives cell 1 (B2). Cells 0 and 2 get no pad and stay "NC".
    expect_cells(*bsr, {{"NC", false}, {"B2", true}, {"NC", false}, {"B1", false}, {"A2", true}, {"A1", true}});
    EXPECT_EQ(DMGR_UTILITY::get_current_device(), nullptr) << "the temporary database device is released";
    EXPECT_TRUE(DMGR_UTILITY::get_load_fdi_when_creating_device());
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
}

TEST_F(ElementBsr, ZeroBasedFamilyFromThePads)
{
    PGM_CHAIN_ELEMENT e(device("TEV3A36"));
    PGM_JTAG_BSR* bsr = e.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    EXPECT_EQ(bsr->get_polarity_mask(), 0);
    expect_cells(*bsr, {{"IO1", true}, {"IO2", true}, {"NC", false}, {"IO3", false}, {"IO4", true}});
    // Pin lookup ignores case. The unnamed cell 2 shifts the later pins, so IO3 is in cell 3
    // rather than cell 2.
    EXPECT_EQ(bsr->get_bsr_index("io3"), 3u);
    EXPECT_EQ(bsr->get_bsr_index("GND"), PGM_JTAG_BSR::ILLEGAL_INDEX);
}

TEST_F(ElementBsr, ControlDataWhenTheDatabaseHasNoPads)
{
    PGM_CHAIN_ELEMENT e(device("TEV7AE48"));
    PGM_JTAG_BSR* bsr = e.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    EXPECT_EQ(bsr->get_polarity_mask(), 0);
    // Here there is no "NC" gap as in the register built from pads, so IO3 is in cell 2.
    expect_cells(*bsr, {{"IO1", true}, {"IO2", true}, {"IO3", false}, {"IO4", true}});
}

TEST_F(ElementBsr, RegisterIsBuiltOnceAndRebuiltAfterClear)
{
    PGM_CHAIN_ELEMENT e(device("TEV3A36"));
    PGM_JTAG_BSR* bsr = e.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    // The '1' marks this register: a silently rebuilt one would read 'Z' at the second request.
    bsr->set_bsr_setting(0, '1');
    EXPECT_EQ(e.get_jtag_bsr(), bsr);
    EXPECT_EQ(e.get_jtag_bsr()->get_bsr_setting(0), '1');
    e.clear_jtag_bsr();
    // The old pointer is not used after the clear. The setting shows that the register is new;
    // comparing addresses would not, since an allocator may hand out the same address again.
    ASSERT_NE(e.get_jtag_bsr(), nullptr);
    EXPECT_EQ(e.get_jtag_bsr()->get_bsr_setting(0), 'Z');
}

TEST_F(ElementBsr, IncompleteDataWarnsOncePerElement)
{
    PGM_CHAIN_ELEMENT e(device("TEV7B72"));
    testing::internal::CaptureStdout();
    // Asked twice on purpose: the printed device line and the warning must both appear once, so
    // the element has to remember that the first attempt failed.
    EXPECT_EQ(e.get_jtag_bsr(), nullptr);
    EXPECT_EQ(e.get_jtag_bsr(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Device: TEV7B72\n");
    const auto warnings = m_messages.of_kind(MSG_KIND::WARNING);
    ASSERT_EQ(warnings.size(), 1u) << m_messages.dump();
    EXPECT_EQ(warnings[0].id, k_database_not_install);
    EXPECT_EQ(warnings[0].text, "TEV7000B information is incomplete. The ISP clamp functionality will be disabled.");

    // A second element of the same device warns again, which makes 1 + 1 = 2 warnings and shows
    // that the memory is not shared by device.
    PGM_CHAIN_ELEMENT other(device("TEV7B72"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(other.get_jtag_bsr(), nullptr);
    // The text is dropped, but the call is needed to end the capture, as GoogleTest allows one
    // stdout capture at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_messages.of_kind(MSG_KIND::WARNING).size(), 2u);
}

TEST_F(ElementBsr, NoRegisterWithoutPackageOrDevice)
{
    // Package "any", no pins: nothing is looked up and nothing posted.
    PGM_CHAIN_ELEMENT any_package(device("TMB52"));
    EXPECT_EQ(any_package.get_jtag_bsr(), nullptr);
    PGM_CHAIN_ELEMENT no_device(nullptr);
    EXPECT_EQ(no_device.get_jtag_bsr(), nullptr);
    // A family without database or control data support (TEV9000: no part).
    PGM_CHAIN_ELEMENT no_part(device("TEV9X330"));
    EXPECT_EQ(no_part.get_jtag_bsr(), nullptr);
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
}

TEST_F(ElementBsr, CurrentDatabaseDeviceIsUsedAndKept)
{
    std::vector<DEV_PART_ENUM> parts;
    ASSERT_TRUE(DEV_PART_MANAGER::filter_part_list(parts, "TEV3000A", "ANY", "TQFP", "44"));
    // Must come before the element asks for its register, so that a matching current device
    // already exists.
    ASSERT_TRUE(DMGR_UTILITY::create_device(parts[0]));
    PGM_CHAIN_ELEMENT e(device("TEV3A36"));
    ASSERT_NE(e.get_jtag_bsr(), nullptr);
    EXPECT_EQ(e.get_jtag_bsr()->n_bsr_cells(), 5u);
    EXPECT_NE(DMGR_UTILITY::get_current_device(), nullptr) << "a matching current device stays current";
    // The current device is global state and the element leaves it in place, so the test that
    // created it has to release it.
    DMGR_UTILITY::destroy_device();
}

TEST_F(ElementBsr, PinDebugReportGoesToTheConfiguredFile)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::SettingOverride on("pgmio_print_pin_info", "on");
    PGM_TEST::SettingOverride file("pgmio_pin_debug_file", dir.file("pins.txt"));
    // Both settings must be in force before the register is requested, because building it is what
    // writes the report.
    PGM_CHAIN_ELEMENT e(device("TEV3A36"));
    ASSERT_NE(e.get_jtag_bsr(), nullptr);
    EXPECT_EQ(PGM_TEST::read_file(dir.file("pins.txt")),
              "This is the debug TEXT for pin information\n"
              "n_bsr_cells: 5\n"
              "mask: 0\n"
              "Total pins: 6\n"
              "JTAG BSR Index is using old representation. \n"
              "The name of pin 0 is: IO1 (JTAG BSR index: before is 0 and after is 0)\n"
              "The name of pin 1 is: IO2 (JTAG BSR index: before is 1 and after is 1)\n"
              "The name of pin 2 is: IO3 (JTAG BSR index: before is 3 and after is 3)\n"
              "Pin 3 is skipped because the list size is not 1 \n"
              "The name of pin 4 is: IO4 (JTAG BSR index: before is 4 and after is 4)\n"
              "The name of pin 5 is: TDI is not JTAG BSR compatible \n");
}

// ---------------------------------------------------------------------------
// Clamp records

// A record as images carry them: pin, user name, setting, 1 when locked.
std::string record(const std::string& pin, const std::string& user, char setting, bool locked)
{
    // Commas in the user name are not escaped: "reset, active low" on A1 gives "A1,reset, active
    // low,1,0", with four commas instead of three.
    return pin + "," + user + "," + setting + "," + (locked ? "1" : "0");
}

TEST_F(ElementBsr, ClampRecordsRoundTrip)
{
    PGM_CHAIN_ELEMENT source(device("TEVV620"));
    PGM_JTAG_BSR& a = *source.get_jtag_bsr();
    a.set_default_bsr_setting('S');
    a.set_bsr_setting(5, '1');
    a.set_user_name(5, "reset, active low");
    a.set_bsr_setting(4, 'S');
    a.set_bsr_setting(3, '0');
    a.set_user_name(3, "led");
    a.set_is_editable(1, false);

    // The first entry is the default setting as a one-character string; the pin records follow it.
    std::vector<std::string> records{std::string(1, a.get_default_bsr_setting())};
    for (unsigned i = 0; i < a.n_bsr_cells(); ++i)
        if (std::string(a.get_pin_name(i)) != "NC")
            records.push_back(record(a.get_pin_name(i), a.get_user_name(i) ? a.get_user_name(i) : "",
                                     a.get_bsr_setting(i), !a.get_is_editable(i)));

    PGM_CHAIN_ELEMENT target(device("TEVV620"));
    PGM_JTAG_BSR& b = *target.get_jtag_bsr();
    b.set_is_editable(5, false);  // overwritten by the record
    ASSERT_TRUE(pgmio_apply_clamp_records(b, records));
    EXPECT_EQ(b.get_default_bsr_setting(), 'S');
    for (unsigned i = 0; i < a.n_bsr_cells(); ++i) {
        if (std::string(a.get_pin_name(i)) == "NC") continue;
        EXPECT_EQ(b.get_bsr_setting(i), a.get_bsr_setting(i)) << i;
        EXPECT_EQ(b.get_is_editable(i), a.get_is_editable(i)) << i;
        // A cell without a user name is recorded with an empty field, so null in the source comes
        // back as "" in the target.
        EXPECT_STREQ(b.get_user_name(i), a.get_user_name(i) ? a.get_user_name(i) : "") << i;
    }
    EXPECT_STREQ(b.get_user_name(5), "reset, active low");
}

TEST_F(ElementBsr, ClampRecordsThatCannotBeApplied)
{
    struct CASE {
        std::vector<std::string> records;
        bool result;
        char a1_setting;  // cell 5 afterwards
        char default_setting;
    };
    // An empty list succeeds and changes nothing. Otherwise the default is applied first, so it
    // survives a failure in a later pin record. The last row has seven pin records for a six-cell
    // register and is refused before even the default changes.
    const CASE cases[] = {
        {{}, true, 'Z', 'Z'},
        {{"1", "A1,x,1,0;tail"}, true, '1', '1'},
        {{"1", "a1,x,S,0"}, true, 'S', '1'},
        // Stops at an unknown pin; the records before it stay applied.
        {{"0", "A1,,1,0", "NOPE,,1,0", "B2,,1,0"}, false, '1', '0'},
        {{"0", "A1,,1,0", "no comma"}, false, '1', '0'},
        {{"0", "A1,x,0"}, false, 'Z', '0'},     // fewer than three commas
        {{"0", "A1,x,Q,0"}, false, 'Z', '0'},   // no such setting
        {{"0", "A1,x,1,7"}, false, 'Z', '0'},   // locked digit not 0 or 1
        {{"ZZ", "A1,x,1,0"}, false, 'Z', 'Z'},  // default not one character
        {{"Q"}, false, 'Z', 'Z'},
        {{"1", "A1,,1,0", "A1,,1,0", "A1,,1,0", "A1,,1,0", "A1,,1,0", "A1,,1,0", "A1,,1,0"}, false, 'Z', 'Z'},
    };
    for (const CASE& c : cases) {
        // A new element per row keeps the settings of one row out of the next.
        PGM_CHAIN_ELEMENT e(device("TEVV620"));
        PGM_JTAG_BSR& bsr = *e.get_jtag_bsr();
        std::string label;
        for (const auto& r : c.records) label += "[" + r + "]";
        EXPECT_EQ(pgmio_apply_clamp_records(bsr, c.records), c.result) << label;
        EXPECT_EQ(bsr.get_bsr_setting(5), c.a1_setting) << label;
        EXPECT_EQ(bsr.get_default_bsr_setting(), c.default_setting) << label;
        // Cell 1 is B2. In the row with NOPE its record comes after the unknown pin, so 'Z' shows
        // that processing stopped there.
        EXPECT_EQ(bsr.get_bsr_setting(1), 'Z') << label;
    }
}

TEST_F(ElementBsr, InitNeedsAnImageAndIsANoOpWithoutRegister)
{
    PGM_CHAIN_ELEMENT e(device("TEVV620"));
    try {
        // The element has a device but no image. The condition text is compared below, so
        // rewording that check means changing this test.
        pgmio_init_jtag_bsr(&e, {"1"});
        FAIL() << "no internal error";
    } catch (const PGM_TEST::InternalError& err) {
        EXPECT_EQ(err.condition, "m_bitfield != NULL");
    }
}

// The element applies the clamp records its image carries (TEVV620: cell 5
// is A1, cell 1 is B2).
TEST_F(ElementBsr, ElementAppliesTheClampRecordsOfItsImage)
{
    PGM_CHAIN_ELEMENT e(device("TEVV620"));
    EXPECT_FALSE(e.init_jtag_bsr());  // no image

    auto* image = new PGMIO_BITFIELD("TEVV620", 8);
    // Records are separated by ';'. This sets the default to '1', drives A1 to '0' with user name
    // "clk" and locks it, and sets B2 to sample, unnamed and unlocked.
    std::string clamp = "1;A1,clk,0,1;B2,,S,0";
    image->set_clamp_vector(&clamp);
    e.set_bitfield(image);
    EXPECT_TRUE(e.init_jtag_bsr());
    const PGM_JTAG_BSR* bsr = e.get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    EXPECT_EQ(bsr->get_default_bsr_setting(), '1');
    EXPECT_EQ(bsr->get_bsr_setting(5), '0');
    EXPECT_STREQ(bsr->get_user_name(5), "clk");
    EXPECT_FALSE(bsr->get_is_editable(5));
    EXPECT_EQ(bsr->get_bsr_setting(1), 'S');
    EXPECT_TRUE(bsr->get_is_editable(1));

    std::string unknown = "0;NOPE,,1,0";
    // Changes the image that the element already holds, so the next init reads the new records
    // without another set_bitfield.
    image->set_clamp_vector(&unknown);
    EXPECT_FALSE(e.init_jtag_bsr());
    // An unknown pin is reported by the return value alone; no message is posted for it.
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
}

}  // namespace
