/*
 * Checks how the index turns a device name, an IDCODE or a device id into a device, and how
 * display names and the name-based family tests are answered. The tests share the index and the
 * JTAG server's store, so the fixture replaces both around each test, and a device added by one
 * test is gone in the next. The name tests compare the rewritten lookup key and the device found
 * separately, because a correct key can still lead to no device. Several tests also require that
 * no message was issued, since a lookup that finds nothing has to stay silent.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "jtag_link.h"
#include "pgm_test_support.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_name_info_export.h"
#include "sys_registry.h"

namespace {

// Every test starts from a fresh index over the shipped device database and
// a JTAG server that keeps its state in memory.
class Lookup : public ::testing::Test {
protected:
    // The new store goes in before the index is dropped, so an index built later in the test sees
    // only the server devices defined in that store.
    void SetUp() override
    {
        pji_server_set_store(REG_STORE::create_in_memory());
        DIZ_IVOICE_INDEX::delete_index();
    }
    // The reverse order of SetUp: the index goes while its store is still installed, and devices
    // added with add() go with it.
    void TearDown() override
    {
        DIZ_IVOICE_INDEX::delete_index();
        pji_server_set_store(nullptr);
    }

    // Turns a missing device into text, so the case tables can compare null results without
    // dereferencing them.
    static std::string name_of(const DIZ_IVOICE* d) { return d ? d->get_name() : "<null>"; }

    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::InternalErrorTrap m_trap;
};

struct KEY_CASE {
    const char* name;
    const char* key;     // "" = matches no device
    const char* device;  // what lookup_device finds; null = nothing
    // Expected value of the out flag of get_lookup_key; of these names only the NAND_ one sets it.
    bool nand;
};

TEST_F(Lookup, FlashAndCascadeNamesAreRewritten)
{
    // The count multiplies the size, and 1024 MB become 1 GB: QSPI_256MB*8 is 2048 MB, hence
    // CFI_2GB. In the other names it multiplies the number, so KRDQ256*3 gives KRDQ768. How 1024
    // is written depends on the name: KRDQL1024 keeps the digits, while VQ27RE512*2 becomes
    // VQ27RE01G.
    const KEY_CASE cases[] = {
        {"2*CFI_512MB", "CFI_1GB", "CFI_1GB", false},
        {"2*CFI_256MB", "CFI_512MB", "CFI_512MB", false},
        {"2*CFI_4MB", "2*CFI_4MB", nullptr, false},  // CFI_4MB is no device: unchanged
        {"QSPI_512MB*2", "CFI_1GB", "CFI_1GB", false},
        {"QSPI_256MB", "CFI_256MB", "CFI_256MB", false},
        {"QSPI_256MB*8", "CFI_2GB", "CFI_2GB", false},
        {"QSPI_2GB*2", "CFI_4GB", nullptr, false},  // device 551 needs pgm_allow_cfi4g
        {"QSPI_1024MB*4", "CFI_4GB", nullptr, false},
        {"NAND_1GB", "CFI_1GB", "CFI_1GB", true},
        {"krds256", "KRDQ256", "KRDQ256", false},
        {"KRDQ256*2", "KRDQ512", "KRDQ512", false},
        {"KRDQ256*3", "KRDQ768", "KRDQ768", false},
        {"KRDQ128 * 2", "KRDQ256", "KRDQ256", false},
        {"krdql512*2", "KRDQL1024", nullptr, false},  // KRDQL1024 needs PGM_ALLOW_KRDQL1024
        {"KRDQ128*4", "", nullptr, false},            // cascade count beyond 3
        {"KRDQ128*0", "", nullptr, false},
        {"VQ27RE512*2", "VQ27RE01G", nullptr, false},
        {"LZ48P1G*2", "LZ48P2G", nullptr, false},
        {"T40HS256*2", "T40HS512", nullptr, false},
        {"LZ31P128*3", "LZ31P384", nullptr, false},
        {"T40HS256*5", "", nullptr, false},
        {"unl36", "UNL36", "UNL36", false},
        {"NOSUCHDEVICE", "NOSUCHDEVICE", nullptr, false},
    };
    for (const KEY_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so a true left by the NAND case cannot leak into the next one.
        bool nand = false;
        EXPECT_EQ(DIZ_IVOICE_INDEX::get_lookup_key(c.name, &nand), c.key);
        EXPECT_EQ(nand, c.nand);
        // Checked apart from the key: krdql512*2 yields the key KRDQL1024, yet no device comes
        // back while its ini switch is off.
        EXPECT_EQ(name_of(DIZ_IVOICE_INDEX::lookup_device(c.name, nullptr)), c.device ? c.device : "<null>");
    }
    // Forms cut short find nothing and never fail.
    for (const char* name :
         {"QSPI_", "NAND", "2*CFI_", "KRDQ*", "KRDQL*2", "VQ27R*", "T40HS*2", "*", "", "LZ48PXG*2"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device(name, nullptr), nullptr);
    }
    EXPECT_EQ(m_messages.messages().size(), 0u) << m_messages.dump();
}

TEST_F(Lookup, IniSwitchesOfLargeFlash)
{
    EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device("CFI_4GB", nullptr), nullptr);
    {
        // The override ends with its block, so each switch is off again before the next one is
        // tried.
        PGM_TEST::SettingOverride allow("pgm_allow_cfi4g", "on");
        EXPECT_EQ(name_of(DIZ_IVOICE_INDEX::lookup_device("QSPI_2GB*2", nullptr)), "CFI_4GB");
        EXPECT_EQ(name_of(DIZ_IVOICE_INDEX::lookup_device("QSPI_1024MB*4", nullptr)), "CFI_4GB");
    }
    {
        // A serial flash whose records ask for an ini enable.
        PGM_TEST::SettingOverride allow("PGM_ALLOW_KRDQL1024", "on");
        EXPECT_EQ(name_of(DIZ_IVOICE_INDEX::lookup_device("krdql512*2", nullptr)), "KRDQL1024");
    }
    PGM_TEST::SettingOverride cap("pgm_allow_qspi_4gb", "on");
    // The switch lowers the key: 1024 MB * 4 is 4096 MB and gives CFI_4GB without it, as in the
    // table of the test above, but CFI_2GB here.
    EXPECT_EQ(DIZ_IVOICE_INDEX::get_lookup_key("QSPI_1024MB*4"), "CFI_2GB");
    EXPECT_EQ(DIZ_IVOICE_INDEX::get_lookup_key("QSPI_2GB*2"), "CFI_4GB");  // sizes in GB are not capped
}

TEST_F(Lookup, ByIdcodeAndDeviceId)
{
    const DIZ_IVOICE* kv = DIZ_IVOICE_INDEX::lookup_device(std::string("KVV86"), nullptr);
    ASSERT_NE(kv, nullptr);
    // KVV86N shares the IDCODE; the earlier device wins.
    EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device(static_cast<int>(kv->jtag_info()->idcode(0).idcode())), kv);
    EXPECT_EQ(name_of(DIZ_IVOICE_INDEX::lookup_device(0x001001BB)), "UNL36");
    EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device(0x7FFFF001), nullptr);
    // The argument's type selects the search: an int is taken as an IDCODE, a DEV_DEVICE_ENUM as a
    // device id. Unknown values of either kind give null.
    EXPECT_EQ(name_of(DIZ_IVOICE_INDEX::lookup_device(static_cast<DEV_DEVICE_ENUM>(99))), "KRDQ128");
    EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_device(static_cast<DEV_DEVICE_ENUM>(99999)), nullptr);
}

TEST_F(Lookup, UnknownDevicePlaceholder)
{
    // The top bit is set, so the int is negative; the placeholder's name must still show the eight
    // plain hex digits.
    const int idcode = static_cast<int>(0x8ABCD0EFu);
    // Starts as true to prove that the call writes false when it creates nothing.
    bool created = true;
    EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_unknown_device(idcode, created, false), nullptr);
    EXPECT_FALSE(created);

    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_unknown_device(idcode, created, true);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(created);
    EXPECT_EQ(d->get_name(), "UNKNOWN_8ABCD0EF");
    EXPECT_EQ(d->get_family_type(), DEV_FAMILY_GENERIC);
    ASSERT_NE(d->jtag_info(), nullptr);
    // The placeholder's description lists no IDCODE, although the device was made for one; the
    // number appears in its name.
    EXPECT_EQ(d->jtag_info()->n_idcodes(), 0u);
    EXPECT_EQ(d->ir_length(), 0u);

    // A second request for the same IDCODE returns the first placeholder and clears the flag
    // instead of creating another.
    EXPECT_EQ(DIZ_IVOICE_INDEX::lookup_unknown_device(idcode, created, true), d);
    EXPECT_FALSE(created);
    EXPECT_EQ(m_messages.messages().size(), 0u) << m_messages.dump();
}

// ---------------------------------------------------------------------------
// Display names from IDCODEs

std::unique_ptr<PGM_JTAG_INFO> info_with(unsigned idcode)
{
    return std::make_unique<PGM_JTAG_INFO>(8u, idcode, 0xFFFFFFFFu, 0u, 0u, 0u);
}

// Adds a user device under the given name and IDCODE. A failed ASSERT leaves only this helper, not
// the calling test, which then goes on without the device.
void add(const std::string& name, unsigned idcode)
{
    auto info = info_with(idcode);
    // The unique_ptr still owns the description here, so a refused device does not leak it.
    ASSERT_TRUE(DIZ_IVOICE_INDEX::add_user_device(name, info.get()));
    // After success the index keeps the description, so the pointer is given up without deleting
    // it.
    info.release();
}

TEST_F(Lookup, DisplayNamesOrderedByLastDigitRun)
{
    // The numbers are compared by value, largest first: 100, 10, 9. Compared as text, CHIP9 would
    // come first. The X after 100 does not hide the number.
    add("CHIP9", 0x11111001);
    add("CHIP100X", 0x11111001);
    add("CHIP10", 0x11111001);
    add("A7", 0x22222001);  // equal numbers keep their order
    add("B07", 0x22222001);
    add("C1", 0x22222001);
    add("NODIGITS", 0x33333001);  // no digit run: below every number
    add("X5", 0x33333001);
    add("1234", 0x33333001);   // all digits: the whole name is the number
    add("ONLY1", 0x44444001);  // two names are not reordered
    add("ONLY2", 0x44444001);

    const std::string kv = "KVV86/KVV86N";
    // The ids 0 and 0x7777 match nothing and give empty strings. The last id has nine hex digits;
    // cut to 32 bits it would be 0x11111001 and wrongly return the CHIP names.
    const unsigned long ids[] = {0x11111001, 0, 0x22222001, 0x33333001, 0x44444001, 0x061001BB, 0x7777, 0x111111001};
    const std::vector<std::string> want = {"CHIP100X/CHIP10/CHIP9", "", "A7/B07/C1", "1234/X5/NODIGITS",
                                           "ONLY1/ONLY2",           kv, "",          ""};
    // There is one result per id, in the order of the ids, so ids without a device still take a
    // place.
    EXPECT_EQ(DIZ_IVOICE_INDEX::get_idcode_display_names(ids, std::size(ids)), want);
    EXPECT_EQ(m_messages.messages().size(), 0u) << m_messages.dump();
}

TEST_F(Lookup, LongJoinedDisplayNamesAreKeptWhole)
{
    const std::string a(120, 'A'), b(120, 'B'), c(120, 'C');
    add(a + "1", 0x55555001);
    add(b + "2", 0x55555001);
    add(c + "3", 0x55555001);
    const unsigned long id = 0x55555001;
    // Three names of 121 characters and two slashes make 365 characters, and none may be cut. The
    // digits 3, 2, 1 also reverse the order in which the names were added.
    EXPECT_EQ(DIZ_IVOICE_INDEX::get_idcode_display_names(&id, 1)[0], c + "3/" + b + "2/" + a + "1");
}

TEST_F(Lookup, ChainElementsGetDisplayNamesFromServerDevices)
{
    // Two server definitions of one name become one device with two IDCODEs;
    // its first IDCODE names the element.
    const PJI_DEVICE defs[] = {{0x0ABC1001, 0, 5, 0, "BOARDCPLD"}, {0x0ABC2001, 0, 5, 0, "BOARDCPLD"}};
    // Both definitions are in the store before the first lookup, because SetUp dropped the index
    // and the next one is built from that store.
    for (const PJI_DEVICE& d : defs) ASSERT_EQ(pji_define_device(nullptr, 0, &d), PJI_NO_ERROR);

    const DIZ_IVOICE* ul = DIZ_IVOICE_INDEX::lookup_device(std::string("UNL36"), nullptr);
    ASSERT_NE(ul, nullptr);
    // All four elements start from the same device, so a display name other than UNL36 can only
    // come from the call below.
    PGM_CHAIN_ELEMENT e0(ul), e1(ul), e2(ul), e3(ul);
    std::vector<PGM_CHAIN_ELEMENT*> chain = {&e0, &e1, &e2, &e3};
    const unsigned long ids[] = {0x0ABC1001, 0x061001BB, 0, 0x0ABC2001};
    // The ids match the chain by position. The result is true even though two of the four elements
    // keep their names.
    EXPECT_TRUE(DIZ_IVOICE_INDEX::lookup_device_name(&chain, ids));
    EXPECT_EQ(e0.get_user_display_name(), "BOARDCPLD");
    EXPECT_EQ(e1.get_user_display_name(), "KVV86/KVV86N");
    EXPECT_EQ(e2.get_user_display_name(), "UNL36");  // IDCODE 0: unchanged
    EXPECT_EQ(e3.get_user_display_name(), "UNL36");  // not a first IDCODE: unchanged
}

// ---------------------------------------------------------------------------
// Device-name tests

TEST_F(Lookup, NameInfoFamilyAndSampleTests)
{
    EXPECT_TRUE(PGM_NAME_INFO::IS_FAMILY("OLV74ES", static_cast<DEV_FAMILY_ENUM>(8)));
    EXPECT_TRUE(PGM_NAME_INFO::IS_FAMILY_ANY_ES("OLV74ES", static_cast<DEV_FAMILY_ENUM>(8)));
    // IS_FAMILY accepts samples and production devices alike; the ES and PROD variants split them.
    EXPECT_FALSE(PGM_NAME_INFO::IS_FAMILY_ANY_PROD("OLV74ES", static_cast<DEV_FAMILY_ENUM>(8)));
    EXPECT_TRUE(PGM_NAME_INFO::IS_FAMILY_ANY_PROD("OLV74", static_cast<DEV_FAMILY_ENUM>(8)));
    EXPECT_FALSE(PGM_NAME_INFO::IS_FAMILY("OLV74", static_cast<DEV_FAMILY_ENUM>(9)));

    // The value 5 is none of the expected results, so it shows whether a call wrote to its out
    // parameters.
    DEV_FAMILY_ENUM family = static_cast<DEV_FAMILY_ENUM>(5);
    DEV_DEVICE_ENUM device = static_cast<DEV_DEVICE_ENUM>(5);
    EXPECT_TRUE(PGM_NAME_INFO::IS_ANY_ES("OLV74ES", &family, &device));
    EXPECT_EQ(family, 8);
    EXPECT_EQ(device, 35);
    // On failure IS_ANY_ES writes 0 to both out parameters, whereas IS_ANY_PROD below leaves them
    // alone.
    EXPECT_FALSE(PGM_NAME_INFO::IS_ANY_ES("NOSUCHDEVICE", &family, &device));
    EXPECT_EQ(family, 0);
    EXPECT_EQ(device, 0);

    // Set again because the failed call above wrote zeros.
    family = static_cast<DEV_FAMILY_ENUM>(5);
    device = static_cast<DEV_DEVICE_ENUM>(5);
    EXPECT_FALSE(PGM_NAME_INFO::IS_ANY_PROD("NOSUCHDEVICE", &family, &device));
    EXPECT_EQ(family, 5);  // untouched
    EXPECT_EQ(device, 5);
    EXPECT_TRUE(PGM_NAME_INFO::IS_ANY_PROD("OLV74", &family, &device));
    // OLV74 and its sample OLV74ES share family 8 but have separate device ids, 120 and 35.
    EXPECT_EQ(device, 120);
    EXPECT_FALSE(PGM_NAME_INFO::IS_ANY_PROD("OLV74ES"));
}

TEST_F(Lookup, NameInfoNameFamilies)
{
    struct CASE {
        const char* name;
        bool krd, krde, kron10k;
    };
    // Letter case matters here, unlike in lookups: KRDE64 counts as krde, but krde64 as krd. A
    // matching prefix is not enough either, since KRDENOPE is no device and fails all tests.
    const CASE cases[] = {
        {"KRDE64", false, true, false},    {"KRDF32", true, false, false}, {"krde64", true, false, false},
        {"UNL36", false, false, true},     {"KRN58", false, false, true},  {"KRB46", false, false, false},
        {"KRDENOPE", false, false, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PGM_NAME_INFO::IS_ANY_KRD(c.name), c.krd);
        EXPECT_EQ(PGM_NAME_INFO::IS_ANY_KRDE(c.name), c.krde);
        EXPECT_EQ(DIZ_IVOICE_INDEX::is_brv_dreskan_device(c.name), c.krde);
        EXPECT_EQ(PGM_NAME_INFO::IS_ANY_KRON10K(c.name), c.kron10k);
    }
}

TEST_F(Lookup, RemoveEngineeringSampleSuffix)
{
    // A user device (family GENERIC) under the shortened name of an OLMENV
    // sample belongs to another family.
    add("OLV38", 0x66666001);
    // The suffix is dropped only if the shorter name is a device of the same family: OLV74ES and
    // OLV74 are both family 8, while the OLV38 added above is GENERIC, so OLV38ES stays whole.
    EXPECT_EQ(PGM_NAME_INFO::remove_es_syntax("OLV74ES"), "OLV74");
    EXPECT_EQ(PGM_NAME_INFO::remove_es_syntax("OLV38ES"), "OLV38ES");
    EXPECT_EQ(PGM_NAME_INFO::remove_es_syntax("OLV56ES"), "OLV56ES");  // no production twin
    EXPECT_EQ(PGM_NAME_INFO::remove_es_syntax("OLV74"), "OLV74");
    EXPECT_EQ(PGM_NAME_INFO::remove_es_syntax("NOSUCHES"), "NOSUCHES");
}

}  // namespace
