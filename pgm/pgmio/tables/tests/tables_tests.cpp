/*
 * Checks the constant tables, shared texts and registered symbols against values written out by
 * hand, so an accidental insertion, deletion or reordering shows up as a failure. The element
 * counts are tested first, then single entries at chosen indices, then relations between tables,
 * such as codes that must equal an index in a name table. The remaining tests cover the procedure
 * name lookup and the layout of the symbol array. The tests share no fixture and only read the
 * tables, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core_memory.h"
#include "pgm_enum_name_tables.h"
#include "pgm_pin_property_symbols.h"
#include "pgm_text_constants.h"

namespace {

// One row of the count test; table is the name to print when the counts differ.
struct SIZE_CASE {
    const char* table;
    size_t actual;
    size_t expected;
};

// A macro is needed because #t turns the table's name into the text for the failure message.
// std::size accepts plain arrays as well as anything with a size() member, so the lazy tables,
// vectors and arrays all go through the same row.
#define PGM_TABLE_SIZE(t, n) \
    SIZE_CASE                \
    {                        \
#t, std::size(t), n  \
    }

}  // namespace

TEST(PgmTables, EveryTableHasItsElementCount)
{
    // The expected counts are literals on purpose of comparison: taking them from the tables' own
    // declarations would make the test agree with itself.
    const SIZE_CASE cases[] = {
        PGM_TABLE_SIZE(FLASH_FLOW_FIELD_LABELS, 40),
        PGM_TABLE_SIZE(FLASH_FLOW_ACTION_NAMES, 6),
        PGM_TABLE_SIZE(FLASH_FLOW_STEP_DESCRIPTIONS, 5),
        PGM_TABLE_SIZE(FLASH_FLOW_STEP_NAMES, 5),
        PGM_TABLE_SIZE(FLASH_FLOW_VENDOR_NAMES, 5),
        PGM_TABLE_SIZE(DEVICE_DATA_ITEM_NAMES, 54),
        PGM_TABLE_SIZE(NPCF_BLOCK_NAMES, 96),
        PGM_TABLE_SIZE(DEVICE_VARIANT_NAMES, 73),
        PGM_TABLE_SIZE(BITSTREAM_FIELD_NAMES, 36),
        PGM_TABLE_SIZE(FAMILY_SECTION_NAMES, 25),
        PGM_TABLE_SIZE(CONFIG_ARRAY_NAMES, 22),
        PGM_TABLE_SIZE(FRAME_ACTION_NAMES, 17),
        PGM_TABLE_SIZE(NPCF_OB_DATA_TYPE_NAMES, 451),
        PGM_TABLE_SIZE(DEVICE_PARAMETER_NAMES, 89),
        PGM_TABLE_SIZE(CFF_BLOCK_NAMES, 9),
        PGM_TABLE_SIZE(TILE_KIND_NAMES, 19),
        PGM_TABLE_SIZE(FLASH_ACCESS_NAMES, 3),
        PGM_TABLE_SIZE(PGMIO_BIT_VECTOR_TYPE_NAMES, 28),
        PGM_TABLE_SIZE(SOF_SETTING_VALUE_NAMES, 21),
        PGM_TABLE_SIZE(SETUP_KEYWORD_NAMES, 482),
        PGM_TABLE_SIZE(INTERNAL_FLASH_SECTOR_NAMES, 9),
        PGM_TABLE_SIZE(CONFIG_BLOCK_OPTION_NAMES, 43),
        PGM_TABLE_SIZE(ROUTING_TILE_NAMES, 76),
        PGM_TABLE_SIZE(SECURITY_FEATURE_LABELS, 26),
        PGM_TABLE_SIZE(DEBUG_FEATURE_NAMES, 3),
        PGM_TABLE_SIZE(RMA_FEATURE_NAMES, 2),
        PGM_TABLE_SIZE(DEVICE_TRAIT_KEY_NAMES, 86),
        PGM_TABLE_SIZE(DEVICE_NAME_CODES, 2),
        PGM_TABLE_SIZE(NAMED_CONSTANT_CODES, 13),
        PGM_TABLE_SIZE(DEV_FAMILY_NAME_CODES, 73),
        PGM_TABLE_SIZE(GENERIC_NAME_CODES, 2),
        PGM_TABLE_SIZE(SPECIAL_DEVICE_NAMES, 5),
        PGM_TABLE_SIZE(FBGEN_FRAME_NAMES, 3),
        PGM_TABLE_SIZE(UNI_API_JAM_NAMES, 26),
        PGM_TABLE_SIZE(FLASH_DESCRIPTION_KEYS, 33),
        PGM_TABLE_SIZE(FIF_SECTOR_MAPS, 3),
        PGM_TABLE_SIZE(CCF_TEXT_KEYS, 32),
        PGM_TABLE_SIZE(PIN_PROPERTY_SYMBOLS, 49),
    };
    // EXPECT rather than ASSERT lets one run report every table whose count is off.
    for (const SIZE_CASE& c : cases) EXPECT_EQ(c.expected, c.actual) << c.table;
}

TEST(PgmTables, SpotValuesOfTheEnumerationNameTables)
{
    // Holding a pointer to the first string lets tables of different lengths share one row type.
    // The length is lost with it, so each index must be kept below the table's size by hand.
    struct CASE {
        const std::string* table;
        size_t index;
        const char* expected;
    } cases[] = {
        {NPCF_BLOCK_NAMES.data(), 0, ""},
        {NPCF_BLOCK_NAMES.data(), 1, "UNDEFINED"},
        {NPCF_BLOCK_NAMES.data(), 4, "DUMMY3"},
        {NPCF_BLOCK_NAMES.data(), 6, "CB_HEADER2"},
        {NPCF_BLOCK_NAMES.data(), 37, "CRAM"},
        {NPCF_BLOCK_NAMES.data(), 38, "ERAM"},
        {NPCF_BLOCK_NAMES.data(), 39, "POSTAMBLE"},
        {NPCF_BLOCK_NAMES.data(), 95, "IO_BBUS"},
        {NPCF_OB_DATA_TYPE_NAMES.data(), 3, "DUMMY3"},
        {NPCF_OB_DATA_TYPE_NAMES.data(), 70, "DISABLE_COL_BITS_UPDATED"},
        {NPCF_OB_DATA_TYPE_NAMES.data(), 450, "ATO_ENABLE_SELF_KILL_FPGA_TAMPER"},
        {BITSTREAM_FIELD_NAMES.data(), 10, "OPTION_BITS"},
        {BITSTREAM_FIELD_NAMES.data(), 34, "DC_PARAMS"},
        {BITSTREAM_FIELD_NAMES.data(), 35, "SECTOR_GROUP_HALF"},
        {PGMIO_BIT_VECTOR_TYPE_NAMES.data(), 0, "PGMIO OPTION FRAME"},
        {INTERNAL_FLASH_SECTOR_NAMES.data(), 6, "DSM"},
        {INTERNAL_FLASH_SECTOR_NAMES.data(), 8, "DONE_BITS"},
        {SETUP_KEYWORD_NAMES.data(), 0, "_INVALID__"},
        {SETUP_KEYWORD_NAMES.data(), 481, "_MAX__"},
        {SETUP_KEYWORD_NAMES.data(), 51, "nCONF_DONE"},
        {SECURITY_FEATURE_LABELS.data(), 0, "Invalid"},
        {SECURITY_FEATURE_LABELS.data(), 24, "PR Public Key Program Authorization"},
        {SECURITY_FEATURE_LABELS.data(), 25, "Device Permit Fuse Blowing"},
        {DEVICE_TRAIT_KEY_NAMES.data(), 0, "family"},
        {DEVICE_TRAIT_KEY_NAMES.data(), 85, "dummy_bool"},
        {FLASH_ACCESS_NAMES.data(), 0, "SFL FLASH"},
        {FBGEN_FRAME_NAMES.data(), 2, "FBGEN ERAM FRAME"},
        {CONFIG_BLOCK_OPTION_NAMES.data(), 42, "DREXA_RU"},
        {ROUTING_TILE_NAMES.data(), 75, "TR_K4_AR"},
        {SOF_SETTING_VALUE_NAMES.data(), 20, "HPS_DAP_SPLIT_MODE_USE_HPS_PINS"},
        {SPECIAL_DEVICE_NAMES.data(), 0, "bramolden5es2"},
        {SPECIAL_DEVICE_NAMES.data(), 3, "kdv8_non_vr_analog"},
        {SPECIAL_DEVICE_NAMES.data(), 4, ""},
        {TILE_KIND_NAMES.data(), 18, "FAKE_FLASH_IP"},
        {CFF_BLOCK_NAMES.data(), 8, "OSCCFF"},
    };
    // The expected text is compared with a std::string, so contents are compared and not
    // addresses.
    for (const CASE& c : cases) EXPECT_EQ(c.expected, c.table[c.index]) << c.expected << " at " << c.index;

    // Most tables start with an empty element and three placeholders.
    for (const std::string* t :
         {DEVICE_DATA_ITEM_NAMES.data(), DEVICE_VARIANT_NAMES.data(), BITSTREAM_FIELD_NAMES.data(),
          FAMILY_SECTION_NAMES.data(), CONFIG_ARRAY_NAMES.data(), FRAME_ACTION_NAMES.data(),
          NPCF_OB_DATA_TYPE_NAMES.data(), DEVICE_PARAMETER_NAMES.data(), CFF_BLOCK_NAMES.data(),
          TILE_KIND_NAMES.data()}) {
        // NPCF_BLOCK_NAMES is not in this list because "UNDEFINED" at index 1 pushes its "DUMMY3"
        // to index 4, as the cases above show. Index 2 is not compared.
        EXPECT_EQ("", t[0]);
        EXPECT_EQ("DUMMY1", t[1]);
        EXPECT_EQ("DUMMY3", t[3]);
    }
}

TEST(PgmTables, NameCodeTables)
{
    // Each ends with a row whose name is empty.
    struct END {
        // Points at the final row, so the index in each entry is the table's count less one, for
        // example 72 for the 73 family rows.
        const PGM_NAME_CODE* last;
        int32_t code;
    } ends[] = {
        {&DEVICE_NAME_CODES[1], 0},
        {&NAMED_CONSTANT_CODES[12], -1},
        {&DEV_FAMILY_NAME_CODES[72], 0},
        {&GENERIC_NAME_CODES[1], 0},
    };
    // The end is recognised by its empty name. Its code is no reliable mark: it is -1 in one table
    // and 0 in the others, and GENERIC_NAME_CODES has code 0 in its first row too.
    for (const END& e : ends) {
        EXPECT_EQ("", e.last->name);
        EXPECT_EQ(e.code, e.last->code);
    }
    EXPECT_EQ("GENERIC", DEVICE_NAME_CODES[0].name);
    EXPECT_EQ(1045, DEVICE_NAME_CODES[0].code);
    EXPECT_EQ(0, GENERIC_NAME_CODES[0].code);

    // The block codes named here agree with the block-name table.
    for (const PGM_NAME_CODE& row : NAMED_CONSTANT_CODES) {
        // rfind with position 0 can match only at the start, which makes it a prefix test. Rows
        // with other names are skipped.
        if (row.name.rfind("NPCF_BLOCK_", 0) == 0) {
            SCOPED_TRACE(row.name);
            // These two must be ASSERTs: they leave the test before a code outside 0 to 95 is used
            // as an index below.
            ASSERT_GE(row.code, 0);
            ASSERT_LT(row.code, 96);
            // 11 is the length of "NPCF_BLOCK_". A row named NPCF_BLOCK_CRAM, for example, would
            // have to hold 37, the index of "CRAM".
            EXPECT_EQ(row.name.substr(11), NPCF_BLOCK_NAMES[row.code]);
        }
    }
    EXPECT_EQ("PGMIO_LNST_X8", NAMED_CONSTANT_CODES[7].name);
    EXPECT_EQ(20, NAMED_CONSTANT_CODES[7].code);

    // Family rows: VELDRIN10LP (16) comes after VELDRINIVE (18); no row of 62.
    std::vector<std::string> names;
    std::set<int32_t> codes;
    // Every name is stored, the empty one included, so that a position in names is also the row's
    // index in the table. Only named rows add a code.
    for (const PGM_NAME_CODE& row : DEV_FAMILY_NAME_CODES) {
        names.push_back(row.name);
        if (!row.name.empty()) {
            // insert reports false in second when the code is already in the set, so a code used
            // by two families fails here with the name of the later row.
            EXPECT_TRUE(codes.insert(row.code).second) << row.name;
        }
    }
    // Gives the index of a name, or names.size() if it is absent.
    auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_EQ(pos("VELDRINIVE") + 1, pos("VELDRIN10LP"));
    EXPECT_EQ(16, DEV_FAMILY_NAME_CODES[pos("VELDRIN10LP")].code);
    EXPECT_EQ(18, DEV_FAMILY_NAME_CODES[pos("VELDRINIVE")].code);
    EXPECT_EQ(0u, codes.count(62));
    // Together with the lines around it this pins the whole set: 72 distinct codes between 1 and
    // 73 without 62 leave room for no other gap. It also means that all 73 rows but the last have
    // a name.
    EXPECT_EQ(72u, codes.size());
    EXPECT_EQ(1, *codes.begin());
    EXPECT_EQ(73, *codes.rbegin());
    EXPECT_EQ("GENERIC", DEV_FAMILY_NAME_CODES[71].name);
}

TEST(PgmTables, TextsLabelsAndKeys)
{
    // The size is checked as well because the trailing space is easy to lose unnoticed.
    EXPECT_EQ(5u, FLAG_CHARS_STR.size());
    EXPECT_EQ("@+-# ", FLAG_CHARS_STR);
    EXPECT_EQ("NC", NC_STR);
    EXPECT_EQ("NONE", NONE_STR);
    EXPECT_EQ("Chain Description File", CDF_FILE_KIND_STR);
    EXPECT_EQ("Do not change the content of this file", DO_NOT_CHANGE_NOTICE);

    // Field labels: five groups, each starting with "Name:", then two empty.
    for (size_t start : {0u, 5u, 13u, 21u, 31u}) EXPECT_EQ("Name:", FLASH_FLOW_FIELD_LABELS[start]) << start;
    // Index 37 closes the fifth group, which starts at 31; the two rows after it are the empty
    // ones.
    EXPECT_EQ("Command-Address(bus width):", FLASH_FLOW_FIELD_LABELS[37]);
    EXPECT_EQ("", FLASH_FLOW_FIELD_LABELS[38]);
    EXPECT_EQ("", FLASH_FLOW_FIELD_LABELS[39]);
    EXPECT_EQ("Verify/Blank-Check/Examine", FLASH_FLOW_STEP_NAMES[3]);

    // Typographic quotes: four 3-byte UTF-8 characters, 8 bytes more than characters.
    const std::string& d = FLASH_FLOW_STEP_DESCRIPTIONS[2];
    // In UTF-8 each continuation byte has the form 10xxxxxx, so masking with 0xC0 gives 0x80 for
    // it. Counting the other bytes counts characters: E2 80 9C adds one, not three.
    const size_t chars = std::count_if(d.begin(), d.end(), [](char c) { return (c & 0xC0) != 0x80; });
    EXPECT_EQ(d.size(), chars + 8);
    // The literal is split after \x9C because the E of "Erase" is a hex digit and would be taken
    // into the escape.
    EXPECT_NE(std::string::npos, d.find("\xE2\x80\x9C"
                                        "Erase data\xE2\x80\x9D"));
    EXPECT_NE(std::string::npos, d.find("\xE2\x80\x9C"
                                        "End of data?\xE2\x80\x9D"));

    EXPECT_EQ((std::vector<std::string>{"HPS_DEBUG", "FPGA_DEBUG", "FABRIC_TAP_ENABLE"}), DEBUG_FEATURE_NAMES);
    EXPECT_EQ((std::vector<std::string>{"RMA_ENABLE", "RMA_CANCEL_ALL_DEVICES"}), RMA_FEATURE_NAMES);

    // 26 capitals, 26 small letters and 10 digits.
    EXPECT_EQ(62u, ALNUM_ALPHABET.size());
    EXPECT_EQ(ALPHA_ALPHABET + "0123456789", ALNUM_ALPHABET);
    EXPECT_EQ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", ALPHA_ALPHABET);

    for (const std::string* hex : {&HEADER_HEX_CONSTANT_A, &HEADER_HEX_CONSTANT_B, &HEADER_HEX_CONSTANT_C,
                                   &HEADER_HEX_CONSTANT_D, &HEADER_HEX_CONSTANT_E}) {
        EXPECT_EQ(32u, hex->size());
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // can hold. Capital A to F would fail the test.
        EXPECT_TRUE(std::all_of(hex->begin(), hex->end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
        })) << *hex;
    }

    std::set<std::string> keys;
    for (const std::string* k : CCF_TEXT_KEYS) keys.insert(*k);
    // A set drops repeats, so 32 entries show that no two keys have the same text and that no key
    // is listed twice.
    EXPECT_EQ(32u, keys.size());
    EXPECT_EQ("Configuration device", *CCF_TEXT_KEYS[0]);
    EXPECT_EQ("Programming file type", *CCF_TEXT_KEYS[31]);
    EXPECT_EQ("Disable CONF_DONE", CCF_KEY_DISABLE_CONF_DONE);
    EXPECT_EQ("manufacturer_name", FLASH_DESCRIPTION_KEYS[0]);
    EXPECT_EQ("asc_voltage", FLASH_DESCRIPTION_KEYS[32]);
    // Holds only while nothing run earlier in the same process has filled the maps, as they are
    // shared and writable.
    for (const auto& m : FIF_SECTOR_MAPS) EXPECT_TRUE(m.empty());
    EXPECT_TRUE(EMPTY_PATH.empty());
    // The registration is made by a static object in the constants' source file, so it is in place
    // before any test starts.
    EXPECT_TRUE(mem_is_module_registered("PGMIO"));
}

TEST(PgmTables, StaplNameLookup)
{
    EXPECT_EQ("J80", pgm_find_uni_api_jam_name("SEND_PACKET"));
    EXPECT_EQ("J64", pgm_find_uni_api_jam_name("ACCESS_DR"));
    EXPECT_EQ("J119", pgm_find_uni_api_jam_name("SEND_K10_PROGRAM_DATA"));
    EXPECT_EQ("", pgm_find_uni_api_jam_name("NO_SUCH_PROCEDURE"));
    // An empty name leaves just the prefix to search for. The lookup compares for equality, so the
    // many rows that begin with it do not match.
    EXPECT_EQ("", pgm_find_uni_api_jam_name(""));
    // The last row is no procedure: "UNKNOWN" has no prefix to match.
    EXPECT_EQ("", pgm_find_uni_api_jam_name("UNKNOWN"));
    // Index 25 is the end marker, which is reachable by index though not through the lookup.
    EXPECT_EQ("UNKNOWN", UNI_API_JAM_NAMES[25].alias);
}

TEST(PgmTables, PinPropertySymbolTree)
{
    // Collects handles, not names, since a property and the namespace made from it have the same
    // name.
    std::set<uint32_t> handles;
    for (BSYM s : PIN_PROPERTY_SYMBOLS) {
        EXPECT_FALSE(s.is_null());
        handles.insert(s.handle());
    }
    // As many handles as array elements means that no symbol appears twice; a property and its
    // namespace of the same name are thus separate symbols.
    EXPECT_EQ(49u, handles.size());

    const BSYM properties = PIN_PROPERTY_SYMBOLS[0];
    // Asking for a namespace that is already registered yields the same symbol, not a second one.
    EXPECT_EQ(properties, BSYM::use_namespace("Properties"));
    EXPECT_STREQ("adc_noise_tolerant_non_user", PIN_PROPERTY_SYMBOLS[1].cname());
    EXPECT_STREQ("lvds_tx_tj_nor", PIN_PROPERTY_SYMBOLS[12].cname());
    // Indices 1 to 12 are the properties themselves, which all belong to "Properties".
    for (int i = 1; i <= 12; ++i) EXPECT_EQ(properties, PIN_PROPERTY_SYMBOLS[i].get_namespace()) << i;

    // After the properties: namespace adc_noise_tolerant_non_user with its two members.
    const BSYM first_ns = PIN_PROPERTY_SYMBOLS[13];
    EXPECT_TRUE(first_ns.is_namespace());
    EXPECT_STREQ("adc_noise_tolerant_non_user", first_ns.cname());
    EXPECT_STREQ("user_pin_type", PIN_PROPERTY_SYMBOLS[14].cname());
    EXPECT_STREQ("non_user_pin_type", PIN_PROPERTY_SYMBOLS[15].cname());
    EXPECT_EQ(first_ns, PIN_PROPERTY_SYMBOLS[15].get_namespace());

    // The last namespace and its members.
    EXPECT_STREQ("lvds_tx_tj_nor", PIN_PROPERTY_SYMBOLS[46].cname());
    EXPECT_TRUE(PIN_PROPERTY_SYMBOLS[46].is_namespace());
    EXPECT_STREQ("iobank", PIN_PROPERTY_SYMBOLS[47].cname());
    EXPECT_STREQ("property", PIN_PROPERTY_SYMBOLS[48].cname());

    // "property" lives in seven namespaces as seven symbols.
    int property_count = 0;
    for (BSYM s : PIN_PROPERTY_SYMBOLS)
        if (std::string(s.cname()) == "property") ++property_count;
    // The name is a member of seven of the twelve properties. As the handles above are all
    // distinct, these are seven separate symbols, told apart by their namespace.
    EXPECT_EQ(7, property_count);
}
