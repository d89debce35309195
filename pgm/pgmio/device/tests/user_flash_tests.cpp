/*
 * Checks how user-defined flash parts are kept in the registry. Each part is a key of its own
 * whose name is computed from the part's ids, with its fields stored as decimal texts. Adding
 * writes that key, listing and loading read it back, and removing deletes it. PGM_USER_FLASH
 * objects work on the shared user store, so a part added or removed through one object is seen by
 * the others. The fixture must therefore install its in-memory store before a test touches a part.
 */
#include "pgmio_user_flash_export.h"

#include "jtag_link.h"
#include "pgm_test_support.h"
#include "sys_registry.h"

#include <gtest/gtest.h>

namespace {

// The parts lie directly under the JTAG server's key, beside its UserDevices key, so a listing has
// to tell them from foreign keys.
const std::string ROOT = PJI_SERVER_REGISTRY_KEY;
const unsigned RW = REG_ACCESS_READ | REG_ACCESS_WRITE;

// Compares field by field. A field added to FLASH_DEVICE has to be added here too, or the
// read-back test would not notice its loss.
bool operator==(const FLASH_DEVICE& a, const FLASH_DEVICE& b)
{
    return a.device_id == b.device_id && a.name == b.name && a.manufacturer_id == b.manufacturer_id &&
           a.extended_id == b.extended_id && a.uses_orvix_command_set == b.uses_orvix_command_set &&
           a.typ_word_program_time == b.typ_word_program_time && a.max_word_program_time == b.max_word_program_time &&
           a.typ_buffer_program_time == b.typ_buffer_program_time &&
           a.max_buffer_program_time == b.max_buffer_program_time;
}

// Its ids give the key name FlashPart-17E2200, which the tests below spell out; changing an id
// here means changing that name there.
FLASH_DEVICE sample_part()
{
    FLASH_DEVICE p;
    p.device_id = 0x7E;
    p.name = "MY_NOR_FLASH";
    p.manufacturer_id = 0x01;
    p.extended_id = 0x00221000;
    p.uses_orvix_command_set = true;
    p.typ_word_program_time = 60;
    p.max_word_program_time = 200;
    p.typ_buffer_program_time = 0x80000000u;  // above INT_MAX: stored as "%d"
    p.max_buffer_program_time = 0xFFFFFFFFu;
    return p;
}

// Gives each test an empty store of its own, as gtest creates a new fixture object per test.
// TearDown takes out whatever store is installed by then, including the unreadable one the last
// test puts in.
class UserFlash : public ::testing::Test {
protected:
    void SetUp() override { REG_STORE::set_user_store(m_store); }
    void TearDown() override { REG_STORE::set_user_store(nullptr); }

    // Creates the key if it is absent, so it serves both to open a stored part and to plant
    // foreign keys.
    REG_KEY key(const std::string& relative)
    {
        REG_KEY k;
        EXPECT_EQ(REG_KEY::create(m_store, ROOT + "\\" + relative, RW, k), REG_STATUS::OK);
        return k;
    }

    std::shared_ptr<REG_STORE> m_store = REG_STORE::create_in_memory();
};

// From the top byte down, the key is the manufacturer id, the low byte of the device id, bits
// 16-23 of the extended id and its bits 0-7. So 0x01, 0x7E, 0x00221000 gives 01 7E 22 00. The name
// prints it in hex without leading zeros. Parts that differ in other bits share one key.
TEST(UserFlashKey, PartKeysAndSubkeyNames)
{
    struct CASE {
        unsigned manufacturer, device, extended;
        std::uint32_t key;
        const char* subkey;
    };
    const CASE cases[] = {
        {0x01, 0x7E, 0x00221000, 0x017E2200, "FlashPart-17E2200"},
        {0x00, 0x00, 0x00000000, 0x00000000, "FlashPart-0"},
        {0x89, 0x227E, 0x00221000, 0x897E2200, "FlashPart-897E2200"},  // device id: low 8 bits only
        {0xFF, 0xFF, 0xFFFFFFFF, 0xFFFFFFFF, "FlashPart-FFFFFFFF"},    // extended id: bits 16-23 and 0-7
        {0x20, 0x01, 0x0000AB00, 0x20010000, "FlashPart-20010000"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(PGM_USER_FLASH::get_part_key(c.manufacturer, c.device, c.extended), c.key) << c.subkey;
        EXPECT_EQ(PGM_USER_FLASH::get_part_subkey(c.manufacturer, c.device, c.extended), c.subkey);
    }
}

TEST_F(UserFlash, AddedPartIsStoredAsDecimalTextsAndReadsBack)
{
    const FLASH_DEVICE part = sample_part();
    PGM_USER_FLASH flash;
    ASSERT_TRUE(flash.add_user_defined_flash(&part));

    REG_KEY stored = key("FlashPart-17E2200");
    // Numbers are written as signed decimals: 0x7E is 126 and 0x00221000 is 2232320, while
    // 0x80000000 becomes -2147483648 and 0xFFFFFFFF becomes -1. Loading has to accept the minus
    // sign to get those times back.
    const std::pair<const char*, const char*> expected[] = {
        {"Name", "MY_NOR_FLASH"}, {"Manufacid", "1"},     {"Devid", "126"},        {"Extid", "2232320"},
        {"Useorvix", "1"},        {"Typwordptime", "60"}, {"Maxwordptime", "200"}, {"Typbuffptime", "-2147483648"},
        {"Maxbuffptime", "-1"},
    };
    for (const auto& [name, text] : expected) EXPECT_EQ(stored.get_string(name), text) << name;

    std::vector<FLASH_DEVICE> parts;
    // A new object reads the parts, so the values come from the store and not from memory of the
    // one that wrote them.
    PGM_USER_FLASH().get_user_defined_flash(parts);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_TRUE(parts[0] == part);
}

TEST_F(UserFlash, ListingTakesOnlyCompleteFlashParts)
{
    FLASH_DEVICE a = sample_part();
    FLASH_DEVICE b = sample_part();
    b.name = "SECOND";
    b.manufacturer_id = 0x20;
    b.uses_orvix_command_set = false;
    PGM_USER_FLASH flash;
    ASSERT_TRUE(flash.add_user_defined_flash(&a));
    ASSERT_TRUE(flash.add_user_defined_flash(&b));
    // Keys of others beside them: the server's user devices, a part cut
    // short, a key whose name is too long for a part.
    key("UserDevices\\Device-00000001").set_string("Name", "X");
    // Has a proper part name but no value besides Name, so loading it fails and the listing must
    // go on past it.
    key("FlashPart-1").set_string("Name", "HALF");
    key("FlashPart-" + std::string(40, '0')).set_string("Name", "LONG");
    // Keys that sort after the foreign ones are still found.
    FLASH_DEVICE c = sample_part();
    c.name = "THIRD";
    c.manufacturer_id = 0xC2;
    ASSERT_TRUE(flash.add_user_defined_flash(&c));

    std::vector<FLASH_DEVICE> parts;
    flash.get_user_defined_flash(parts);
    ASSERT_EQ(parts.size(), 3u);
    // The three keys are FlashPart-17E2200, FlashPart-207E2200 and FlashPart-C27E2200, and the
    // parts come back in that order.
    EXPECT_EQ(parts[0].name, "MY_NOR_FLASH");
    EXPECT_EQ(parts[1].name, "SECOND");
    EXPECT_FALSE(parts[1].uses_orvix_command_set);
    EXPECT_EQ(parts[2].name, "THIRD");
}

// Name, Manufacid and Devid are read before Extid and go into the caller's struct as they are
// read. After a false result the struct may thus be partly filled.
TEST_F(UserFlash, LoadingStopsAtTheFirstBadValueKeepingWhatWasRead)
{
    const FLASH_DEVICE part = sample_part();
    PGM_USER_FLASH flash;
    ASSERT_TRUE(flash.add_user_defined_flash(&part));
    REG_KEY stored = key("FlashPart-17E2200");
    ASSERT_EQ(stored.delete_value("Extid"), REG_STATUS::OK);

    FLASH_DEVICE loaded;
    // A marker that differs from the stored id, to show that the failed value leaves the field
    // untouched.
    loaded.extended_id = 77;
    EXPECT_FALSE(flash.load_flash_data(&loaded, "FlashPart-17E2200"));
    EXPECT_EQ(loaded.name, "MY_NOR_FLASH");
    EXPECT_EQ(loaded.manufacturer_id, 1u);
    EXPECT_EQ(loaded.device_id, 0x7Eu);
    EXPECT_EQ(loaded.extended_id, 77u);

    // Each bad form of one value fails the load.
    struct CASE {
        const char* value;
        REG_VALUE data;
    };
    const CASE cases[] = {
        {"Extid", REG_VALUE::make_dword(5)},                     // a number, not a text: absent
        {"Extid", REG_VALUE::make_string("0000000000000005")},   // 16 characters: too long
        {"Extid", REG_VALUE::make_string("12ab")},               // not a number
        {"Extid", REG_VALUE::make_string("4294967296")},         // beyond 32 bits
        {"Name", REG_VALUE::make_string(std::string(32, 'N'))},  // name of 32 characters
    };
    for (const CASE& c : cases) {
        // Adding the part again rewrites its values and so repairs what the case before spoiled;
        // each failure then comes from the one value set below.
        ASSERT_TRUE(flash.add_user_defined_flash(&part));
        ASSERT_EQ(stored.set_value(c.value, c.data), REG_STATUS::OK);
        FLASH_DEVICE p;
        EXPECT_FALSE(flash.load_flash_data(&p, "FlashPart-17E2200")) << c.value;
    }
    // The limits themselves are accepted.
    ASSERT_TRUE(flash.add_user_defined_flash(&part));
    // Fifteen characters is the longest number text taken. The leading zeros do not make it octal:
    // the result is 42, not 34.
    ASSERT_EQ(stored.set_string("Extid", "000000000000042"), REG_STATUS::OK);
    ASSERT_EQ(stored.set_string("Name", std::string(31, 'N')), REG_STATUS::OK);
    FLASH_DEVICE p;
    ASSERT_TRUE(flash.load_flash_data(&p, "FlashPart-17E2200"));
    EXPECT_EQ(p.extended_id, 42u);
    EXPECT_EQ(p.name, std::string(31, 'N'));
    EXPECT_FALSE(flash.load_flash_data(&p, "FlashPart-NONE"));
    EXPECT_FALSE(flash.load_flash_data(nullptr, "FlashPart-17E2200"));
    EXPECT_FALSE(flash.load_flash_data(&p, nullptr));
}

TEST_F(UserFlash, RemovingDeletesThePartsKey)
{
    FLASH_DEVICE part = sample_part();
    PGM_USER_FLASH flash;
    ASSERT_TRUE(flash.add_user_defined_flash(&part));
    FLASH_DEVICE loaded;
    ASSERT_TRUE(flash.load_flash_data(&loaded, "FlashPart-17E2200"));

    // A copy carries on independently.
    PGM_USER_FLASH copy = flash;
    // 0x17E & 0xFF is 0x7E, so this addresses FlashPart-17E2200 as well. The original object then
    // no longer finds the part, since both work on the same store.
    EXPECT_TRUE(copy.remove_user_defined_flash(0x01, 0x17E, 0x00221000));  // same low device byte
    EXPECT_FALSE(flash.load_flash_data(&loaded, "FlashPart-17E2200"));
    EXPECT_FALSE(flash.remove_user_defined_flash(0x01, 0x7E, 0x00221000));
    std::vector<FLASH_DEVICE> parts;
    flash.get_user_defined_flash(parts);
    EXPECT_TRUE(parts.empty());

    // A key with keys of its own is not removed.
    key("FlashPart-0\\Inner");
    // Ids of zero name the key FlashPart-0, which creating Inner brought into being.
    EXPECT_FALSE(flash.remove_user_defined_flash(0, 0, 0));
}

TEST_F(UserFlash, RefusedPartsAndUnusableStoresGiveFalseWithoutMessages)
{
    PGM_TEST::MessageCapture capture;
    PGM_USER_FLASH flash;
    EXPECT_FALSE(flash.add_user_defined_flash(nullptr));
    FLASH_DEVICE long_name = sample_part();
    // One character over the 31 that loading accepts, so adding refuses it before anything is
    // stored.
    long_name.name = std::string(32, 'L');  // could never be read back
    EXPECT_FALSE(flash.add_user_defined_flash(&long_name));
    std::vector<FLASH_DEVICE> parts;
    flash.get_user_defined_flash(parts);
    EXPECT_TRUE(parts.empty());

    // A store file that cannot be read: nothing is read, written or removed.
    PGM_TEST::TempDir dir;
    const std::string broken = dir.write("registry.txt", "garbage\n");
    // Replaces the fixture's store for the rest of the test; the existing flash object picks up
    // the new one at its next call.
    REG_STORE::set_user_store(REG_STORE::open_file(broken));
    FLASH_DEVICE part = sample_part();
    EXPECT_FALSE(flash.add_user_defined_flash(&part));
    flash.get_user_defined_flash(parts);
    EXPECT_TRUE(parts.empty());
    EXPECT_FALSE(flash.remove_user_defined_flash(0x01, 0x7E, 0x00221000));
    // The refused add and remove must leave the file's text as it was, not replace it with a new,
    // empty store.
    EXPECT_EQ(PGM_TEST::read_file(broken), "garbage\n");
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();
}

}  // namespace
