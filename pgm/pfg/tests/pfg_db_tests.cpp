/*
 * Pins the rows behind PFG_DB (command parameters, output file types, configuration modes) and the
 * lookups that PFG_DB_UTIL builds on them. Expected values are mostly plain integers, so small
 * helpers cast integers to enum keys and turn enum lists back into integers. Lists are compared in
 * declared order, because some lookups depend on which matching row comes last. Tests of setting
 * gates change a setting within a scope and count on it being restored afterwards. Near the end,
 * macros expand the field lists of each table, so that every listed getter is tried with and
 * without a row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pfg_db.h"
#include "pgm_common_xml_pfg.h"
#include "pgm_test_support.h"

namespace {

using TYPES = std::vector<PFG_FILE_TYPE>;

// Also takes values that have no row, so loops can run past the last type and check that lookups
// answer false there.
PFG_FILE_TYPE ft(int value)
{
    return static_cast<PFG_FILE_TYPE>(value);
}
// The rows use 0 to 147; the tests pass 148 as the key one past the end.
PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param(int value)
{
    return static_cast<PGM_COMMON_XML_PFG_CMD_PARAM_ENUM>(value);
}
PGMIO_CONFIG_SCHEME scheme(int value)
{
    return static_cast<PGMIO_CONFIG_SCHEME>(value);
}

// Keeps order and duplicates, so comparing the result also checks the order of the rows or list
// entries. It relies on the enums converting implicitly to int.
template <class T>
std::vector<int> ints(const std::vector<T>& list)
{
    return std::vector<int>(list.begin(), list.end());
}

// The parameters with that option name, ascending.
std::vector<int> params_named(const std::string& option)
{
    std::vector<int> found;
    // The bound is the row count that the key test asserts. If parameters are added, both have to
    // grow, or the new ones are never searched here.
    for (int p = 0; p < 148; ++p)
        if (PFG_DB::is_option_name(param(p), option)) found.push_back(p);
    return found;
}

// Whether an option listing shows the parameter.
bool listable(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM p)
{
    // The three conditions are independent: a row can be enabled while its setting is off, or pass
    // its gate and still be hidden or disabled.
    return PFG_DB::get_enabled(p) && PFG_DB_UTIL::param_enabled_by_ini(p) && !PFG_DB::get_hidden(p);
}

}  // namespace

// ---- Command parameters ------------------------------------------------------

TEST(PfgDbCmdParams, KeysInDeclaredOrderAndEveryValueOnce)
{
    const std::vector<int> keys = ints(PFG_DB::get_all_cmd_param_type_keys());
    // An assertion that stops the test, because the next checks take iterators 7 from the start
    // and 4 from the end, which would be out of range in a short list.
    ASSERT_EQ(148u, keys.size());
    // Declared order is not numeric order: 69 and 65 follow directly after 4.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 69, 65}), std::vector<int>(keys.begin(), keys.begin() + 7));
    EXPECT_EQ((std::vector<int>{20, 19, 23, 15}), std::vector<int>(keys.end() - 4, keys.end()));
    // Sorted in a copy. With exactly 148 entries, finding value i at position i rules out gaps and
    // duplicates together: a second 5 would put 5 at position 6.
    std::vector<int> sorted_keys = keys;
    std::sort(sorted_keys.begin(), sorted_keys.end());
    for (int i = 0; i < 148; ++i) EXPECT_EQ(i, sorted_keys[i]);
}

TEST(PfgDbCmdParams, RecordGoldens)
{
    EXPECT_EQ(PGM_COMMON_INI_NONE, PFG_DB::get_ini_type(PFG_CMD_PARAM_INVALID));
    EXPECT_EQ(9u, PFG_DB::get_ini_type(param(0)));
    // A key without a row reads as 0 from the getter, yet the comparison on the next line is
    // false. Comparing the getter's result is therefore not a substitute for the is_ call when a
    // row may be absent.
    EXPECT_EQ(0u, PFG_DB::get_ini_type(param(148)));
    EXPECT_FALSE(PFG_DB::is_ini_type(param(148), PGM_COMMON_INI_BOOLEAN));

    // Being enabled and having an option name are separate properties: this row is enabled, has a
    // description and has an empty name.
    EXPECT_TRUE(PFG_DB::get_enabled(PFG_CMD_PARAM_RAW_FILE_BITSWAP));
    EXPECT_EQ("", PFG_DB::get_option_name(PFG_CMD_PARAM_RAW_FILE_BITSWAP));
    EXPECT_EQ("Swap bit order within a byte of Raw Data File (*.hex,*.rbf,*.bin).",
              PFG_DB::get_description(PFG_CMD_PARAM_RAW_FILE_BITSWAP));
    // The list is not ascending, and the comparison fails if its entries are reordered.
    EXPECT_EQ((std::vector<int>{40, 82, 54}), ints(PFG_DB::get_supported_input_file_type(param(2))));

    // The system's texts as they stand.
    EXPECT_TRUE(
        PFG_DB::is_description(param(15), "Specify to enable virtual fusing. efuse_write_diasble=ON|OFF(default)"));
    EXPECT_TRUE(PFG_DB::is_description(
        param(39), "Specifies the operation of Serial Vector Format file (*.svf). operation = P|V|PV"));
    EXPECT_TRUE(PFG_DB::is_description(
        param(30), "Specifies the operation of  Serial Vector Format file (*.svf). operation = P|V|PB"));
    EXPECT_EQ("Specifies the binary file (*.rbf) containing the decision image bitstream for remote system upgrade. ",
              PFG_DB::get_description(param(127)));
    // The description already ends in a blank, and the comparison is exact: one more blank makes
    // it unequal, so nothing is trimmed.
    EXPECT_FALSE(PFG_DB::is_description(param(127), PFG_DB::get_description(param(127)) + " "));

    // Dependencies and exclusions.
    EXPECT_EQ((std::vector<int>{105}), ints(PFG_DB::get_dependent_param(param(118))));
    // Parameter 118 needs parameter 105 with the enum value 156.
    EXPECT_EQ((std::vector<int>{156}), ints(PFG_DB::get_dependent_param_enum_value(param(118))));
    EXPECT_TRUE(PFG_DB::supports_dependent_param_enum_value(param(139), PGM_XML_ENUM_ON));
    EXPECT_EQ((std::vector<int>{123, 128}), ints(PFG_DB::get_dependent_param(param(106))));
    // A dependency need not name a value: 106 depends on 123 and 128, but its value list is empty.
    EXPECT_TRUE(PFG_DB::get_dependent_param_enum_value(param(106)).empty());
    EXPECT_TRUE(PFG_DB::supports_exclusive_param(param(112), PFG_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION));
    EXPECT_TRUE(PFG_DB::supports_exclusive_param(param(123), PFG_CMD_PARAM_BITSTREAM_PATH_ENHANCED_COMPRESSION));
    EXPECT_EQ((std::vector<int>{48, 28, 23, 16, 72}), ints(PFG_DB::get_excluded_family(param(113))));

    // The MBR rows carry families but no option and are not enabled.
    for (int p : {73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 92}) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(PFG_DB::get_enabled(param(p)));
        EXPECT_EQ("", PFG_DB::get_option_name(param(p)));
        EXPECT_FALSE(PFG_DB::get_supported_family(param(p)).empty());
    }
    // An empty list is a plain membership test: false for every type.
    EXPECT_FALSE(PFG_DB::supports_supported_output_file_type(PFG_CMD_PARAM_SETTINGS_MODE, PFG_FILE_TYPE_RBF));
    EXPECT_TRUE(PFG_DB::supports_supported_output_file_type(param(57), PFG_FILE_TYPE_PERIPH_RPD));
}

// Gates: ungated rows carry no setting except the two provisioning rows of
// internal kind 1; five rows are gated by plain settings 3, 6 and 7 and two
// by an internal setting of kind 2.
TEST(PfgDbCmdParams, GatesAndTheirSettings)
{
    // Keyed by setting type and setting key together, since the same key number under another type
    // is another setting. The parameters in each entry are ascending because the loop counts
    // upwards.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<int>> gated;
    std::vector<int> ungated_with_setting;
    for (int p = 0; p < 148; ++p) {
        const PGM_COMMON_XML_PFG_CMD_PARAM_ENUM k = param(p);
        if (PFG_DB::get_enabled_by_ini(k)) {
            gated[{PFG_DB::get_ini_type(k), PFG_DB::get_ini_key(k)}].push_back(p);
        } else if (!PFG_DB::is_ini_type(k, PGM_COMMON_INI_NONE) || !PFG_DB::is_ini_key(k, 0)) {
            ungated_with_setting.push_back(p);
            EXPECT_TRUE(PFG_DB::is_ini_type(k, PGM_COMMON_INI_INTERNAL_1)) << p;
        }
    }
    EXPECT_EQ((std::vector<int>{14, 21}), ungated_with_setting);
    // The size has to be checked before the lookups below: operator[] on a map inserts an empty
    // entry for a key it lacks, which would change the count.
    ASSERT_EQ(4u, gated.size());
    EXPECT_EQ((std::vector<int>{87}), (gated[{0, 3}]));
    EXPECT_EQ((std::vector<int>{93, 96, 100}), (gated[{0, 6}]));
    EXPECT_EQ((std::vector<int>{98}), (gated[{0, 7}]));
    EXPECT_EQ((std::vector<int>{88, 99}), (gated[{2, PGM_INI_INTERNAL_TEST_OPTIONS}]));

    // The parameter gated by setting type 0, key 7 in the grouping above; the two blocks below
    // switch that very setting.
    const auto p98 = PFG_CMD_PARAM_FLASH_DEVICE_POWER_ON_SCHEME;
    EXPECT_EQ("", PFG_DB::get_description(p98));
    {
        // The override lasts until the closing brace. The name is looked up from type and key, so
        // the test does not repeat the setting's text.
        PGM_TEST::SettingOverride off(PROG_COMMON_INI::get_ini_name(PGM_COMMON_INI_BOOLEAN, 7), "OFF");
        EXPECT_FALSE(PFG_DB_UTIL::param_enabled_by_ini(p98));
        EXPECT_FALSE(listable(p98));
    }
    {
        PGM_TEST::SettingOverride on(PROG_COMMON_INI::get_ini_name(PGM_COMMON_INI_BOOLEAN, 7), "ON");
        EXPECT_TRUE(PFG_DB_UTIL::param_enabled_by_ini(p98));
        // Opening the gate is enough to list this parameter, which shows that its row is enabled
        // and not hidden.
        EXPECT_TRUE(listable(p98));
        // Another setting's parameter stays shut.
        EXPECT_FALSE(PFG_DB_UTIL::param_enabled_by_ini(PFG_CMD_PARAM_FLASH_DEVICE_ENABLE_SPI_MODE));
    }
    {
        // Two parameters share this one setting, so a single override opens both.
        PGM_TEST::SettingOverride on(
            PROG_COMMON_INI::get_ini_name(PGM_COMMON_INI_INTERNAL_2, PGM_INI_INTERNAL_TEST_OPTIONS), "ON");
        EXPECT_TRUE(PFG_DB_UTIL::param_enabled_by_ini(PFG_CMD_PARAM_FLASH_DEVICE_ENABLE_TEST));
        EXPECT_TRUE(PFG_DB_UTIL::param_enabled_by_ini(PFG_CMD_PARAM_FLASH_DEVICE_DISABLE_TEST));
    }
    // Shut again once the override has ended. The same call was true inside the block, so the
    // answer follows the current setting and is not kept from an earlier call.
    EXPECT_FALSE(PFG_DB_UTIL::param_enabled_by_ini(PFG_CMD_PARAM_FLASH_DEVICE_ENABLE_TEST));
    // Provisioning rows name a setting without a gate: always through, and
    // hidden from listings.
    for (int p : {14, 21}) {
        EXPECT_TRUE(PFG_DB_UTIL::param_enabled_by_ini(param(p)));
        EXPECT_FALSE(listable(param(p)));
    }
    // Enabling and gating are separate tests; a parameter without a row passes.
    EXPECT_TRUE(PFG_DB_UTIL::param_enabled_by_ini(param(24)));
    // Parameter 24 passes the gate test but is disabled, and 148 passes without any row. A caller
    // that asks only about the gate would accept both, so it has to ask get_enabled as well.
    EXPECT_FALSE(PFG_DB::get_enabled(param(24)));
    EXPECT_TRUE(PFG_DB_UTIL::param_enabled_by_ini(param(148)));
}

// Option names: the shared ones, found by going through every parameter.
TEST(PfgDbCmdParams, SharedOptionNames)
{
    std::map<std::string, std::vector<int>> by_name;
    for (PGM_COMMON_XML_PFG_CMD_PARAM_ENUM p : PFG_DB::get_all_cmd_param_type_keys()) {
        const std::string name = PFG_DB::get_option_name(p);
        // Unnamed rows are left out; otherwise they would all be collected under the empty name
        // and look like one shared option.
        if (!name.empty()) by_name[name].push_back(static_cast<int>(p));
    }
    std::map<std::string, std::vector<int>> shared;
    for (auto& [name, list] : by_name) {
        // The keys arrive in declared order, while params_named and the expected table are
        // ascending.
        std::sort(list.begin(), list.end());
        if (list.size() > 1) shared[name] = list;
        // Checks the two directions against each other: grouping by get_option_name must find the
        // same parameters as asking is_option_name for each one.
        EXPECT_EQ(list, params_named(name)) << name;
    }
    const std::map<std::string, std::vector<int>> expected = {
        {"bitswap", {26, 35}},       {"bek_file", {21, 46, 135}}, {"bky_file", {16, 40, 145}},
        {"fw_source", {20, 144}},    {"key_storage", {14, 104}},  {"non_volatile_key", {19, 113}},
        {"password", {23, 49, 119}}, {"pem_file", {43, 139}},
    };
    EXPECT_EQ(expected, shared);

    // Among output-file parameters sharing a name the output-type lists are
    // disjoint, so an output-file option reaches at most one of them.
    for (const auto& [name, list] : shared) {
        // A fresh set for each name. Inserting a type a second time returns false, so the check
        // fails if two parameters of one name list the same output type.
        std::set<int> seen;
        for (int p : list)
            for (PFG_FILE_TYPE t : PFG_DB::get_supported_output_file_type(param(p)))
                EXPECT_TRUE(seen.insert(static_cast<int>(t)).second) << name << " " << p << " " << t;
    }
    // Of the three "password" parameters only 23 is listable.
    std::vector<int> listed;
    // Parameters 49 and 119 carry the name as well but do not pass listable. No setting is
    // overridden here, so the result reflects the settings as the test run finds them.
    for (int p : params_named("password"))
        if (listable(param(p))) listed.push_back(p);
    EXPECT_EQ((std::vector<int>{23}), listed);
}

// ---- Output file types -------------------------------------------------------

TEST(PfgDbOutputTypes, KeysAndLookupsInDeclaredOrder)
{
    // All 32 types, 0 to 31, each once but not in numeric order: 2 comes first, 19 stands between
    // 11 and 12, and 1 follows 28.
    EXPECT_EQ((std::vector<int>{2,  0,  3,  4,  5,  6,  7,  8,  9,  10, 11, 19, 12, 13, 14, 15,
                                16, 17, 18, 26, 20, 21, 22, 23, 24, 25, 27, 28, 1,  29, 30, 31}),
              ints(PFG_DB::get_all_output_file_type_keys()));

    // By extension: the last match in declared order wins.
    const std::map<int, int> by_extension = {{84, 1},   {85, 18},  {86, 22},  {87, 23},  {88, 24}, {89, 13},
                                             {91, 30},  {92, 10},  {94, 11},  {101, 20}, {103, 3}, {106, 21},
                                             {108, 17}, {113, 25}, {114, 12}, {253, 29}, {254, 31}};
    // Runs over every code up to 299, not just the expected ones, so an extension that gains a
    // type by accident is noticed. The value 32, one past the last type, means no match.
    for (int ext = 0; ext < 300; ++ext) {
        const auto it = by_extension.find(ext);
        EXPECT_EQ(it == by_extension.end() ? 32 : it->second,
                  PFG_DB_UTIL::get_pfg_file_type_enum(static_cast<FIO_EXTENSION_TYPE>(ext)))
            << ext;
    }
    // By XML value: every named value maps back to its one type; 0 to the
    // last type without a value; names without a row to no type.
    EXPECT_EQ(PFG_FILE_TYPE_CONFIG_DEVICE_HEXOUT, PFG_DB_UTIL::get_pfg_file_type_enum(PGM_XML_ENUM__INVALID__));
    // These XML names exist, but no output type uses them, so the lookup must report no type
    // instead of falling back to some row.
    for (PGM_COMMON_XML_ENUM v : {PGM_XML_ENUM_QSPI_HELPER_RBF, PGM_XML_ENUM_PUF, PGM_XML_ENUM_WKEY})
        EXPECT_EQ(PFG_FILE_TYPE_NONE, PFG_DB_UTIL::get_pfg_file_type_enum(v)) << v;
    EXPECT_EQ(415u, PGM_XML_ENUM_QSPI_HELPER_RBF);
    EXPECT_EQ(419u, PGM_XML_ENUM_PUF);
    EXPECT_EQ(420u, PGM_XML_ENUM_WKEY);
    for (PFG_FILE_TYPE t : PFG_DB::get_all_output_file_type_keys()) {
        const PGM_COMMON_XML_ENUM xml = PFG_DB::get_xml_enum(t);
        // Types without an XML value share the value 0, which can lead back to only one of them,
        // so they are left out of the round trip.
        if (xml != PGM_XML_ENUM__INVALID__) {
            EXPECT_EQ(t, PFG_DB_UTIL::get_pfg_file_type_enum(xml)) << t;
        }
    }
    // Literal numbers pin the enum values themselves; a name inserted earlier in the enum would
    // shift them and fail here.
    EXPECT_EQ(397u, PFG_DB::get_xml_enum(PFG_FILE_TYPE_RBF));
    EXPECT_EQ(314u, PFG_DB::get_xml_enum(PFG_FILE_TYPE_HEXOUT));
    EXPECT_EQ(418u, PFG_DB::get_xml_enum(PFG_FILE_TYPE_SOF));
    EXPECT_EQ(423u, PFG_DB::get_xml_enum(PFG_FILE_TYPE_RIM));
}

// Goes through the types once, checks each row on its own and collects those with special
// properties. The collected lists are compared after the loop, which also shows how the properties
// go together.
TEST(PfgDbOutputTypes, WholeTableInvariants)
{
    // The allowed output-type names of the setup format.
    std::set<std::string> allowed;
    {
        std::stringstream names(PFG_ALLOWED_FILE_TYPES);
        // Splits the text at each bar, so \"A|B\" gives the two names A and B.
        for (std::string name; std::getline(names, name, '|');) allowed.insert(name);
    }
    std::vector<int> without_xml, disabled, is_virtual, with_suffix;
    for (PFG_FILE_TYPE t : PFG_DB::get_all_output_file_type_keys()) {
        SCOPED_TRACE(t);
        const PGM_COMMON_XML_ENUM xml = PFG_DB::get_xml_enum(t);
        if (xml == PGM_XML_ENUM__INVALID__) {
            without_xml.push_back(t);
        } else {
            // A type's XML name has to be among the names the setup format allows, or a setup
            // could not state that type.
            EXPECT_EQ(1u, allowed.count(pgm_common_xml_enum_name(xml)));
        }
        if (!PFG_DB::get_enabled(t)) disabled.push_back(t);
        if (PFG_DB::get_virtual_type(t)) is_virtual.push_back(t);
        if (!PFG_DB::get_file_name_suffix(t).empty()) with_suffix.push_back(t);
        // The -l listing: enabled types that are neither virtual nor secondary.
        if (PFG_DB::get_enabled(t) && !PFG_DB::get_virtual_type(t) && !PFG_DB::get_secondary(t)) {
            EXPECT_FALSE(PFG_DB::get_tooltip(t).empty());
        }
        // The description ends with the extension in parentheses.
        const std::string ext = fio_get_extension_string(PFG_DB::get_fio_ext_enum(t));
        // Stops the test on an empty extension, since the check below would then only look for a
        // pair of empty parentheses.
        ASSERT_FALSE(ext.empty());
        const std::string desc = PFG_DB::get_description(t);
        // The 2 accounts for the parentheses. For \".ekp\" the last 4 + 2 = 6 characters,
        // \"(.ekp)\", are compared, so it does not matter whether a blank stands before them. A
        // description shorter than that makes the position wrap round, and substr throws, which
        // fails the test too.
        EXPECT_EQ("(" + ext + ")", desc.substr(desc.size() - ext.size() - 2));
    }
    EXPECT_EQ((std::vector<int>{6, 7, 9, 10, 11, 12, 13}), without_xml);
    // The disabled types are exactly those without an XML value. A row that changes in only one of
    // the two respects breaks this rule.
    EXPECT_EQ(without_xml, disabled);
    EXPECT_EQ((std::vector<int>{14, 15}), is_virtual);
    // Likewise, exactly the virtual types carry a file name suffix.
    EXPECT_EQ(is_virtual, with_suffix);
    EXPECT_TRUE(PFG_DB::is_child_file_name_suffix(PFG_FILE_TYPE_CVP_CORE_RBF, ".periph"));
    EXPECT_TRUE(PFG_DB::is_child_file_name_suffix(PFG_FILE_TYPE_HPS_CORE_RBF, ".hps"));

    EXPECT_TRUE(PFG_DB::is_description(PFG_FILE_TYPE_EKP, "Encryption Key Programming File(.ekp)"));
    EXPECT_EQ("A binary file containing configuration data for use in Non-JTAG provisiooning.",
              PFG_DB::get_tooltip(PFG_FILE_TYPE_NON_JTAG_PROVISION_RBF));
    EXPECT_EQ("Hexadecimal (Orvix-Format) Output File for KRDE(4|8|16)/KRD(4|8|16) (.hexout)",
              PFG_DB::get_description(PFG_FILE_TYPE_CONFIG_DEVICE_HEXOUT));
    EXPECT_TRUE(PFG_DB::get_secondary(PFG_FILE_TYPE_HELPER_RBF));
    EXPECT_TRUE(PFG_DB::get_no_input_file(PFG_FILE_TYPE_HELPER_RBF));
    EXPECT_TRUE(PFG_DB::get_cmd_only(PFG_FILE_TYPE_HELPER_RBF_CMD));
    EXPECT_TRUE(PFG_DB::get_independent_of_mode(PFG_FILE_TYPE_HELPER_RBF_CMD));
    EXPECT_TRUE(PFG_DB::get_default_checked_state(PFG_FILE_TYPE_MAP));
    EXPECT_EQ((std::vector<int>{75, 85, 40, 82, 54, 220, 221}), ints(PFG_DB::get_input_file_type(PFG_FILE_TYPE_JIC)));
    // Every input file type id of an offered type is a kind of the file library.
    for (PFG_FILE_TYPE t : PFG_DB::get_all_output_file_type_keys()) {
        // Disabled types are skipped, so their rows may name input types for which the file
        // library has no extension.
        if (!PFG_DB::get_enabled(t)) continue;
        for (FIO_FILE_TYPE id : PFG_DB::get_input_file_type(t))
            EXPECT_NE("", fio_get_default_extension_string(id)) << t << " " << id;
    }
}

TEST(PfgDbOutputTypes, SecondaryAndCommonQueries)
{
    std::vector<int> with_parent;
    // Runs beyond the last type, 31, to show that codes without a row have no parent.
    for (int t = 0; t <= 40; ++t)
        if (PFG_DB_UTIL::has_parent(ft(t))) with_parent.push_back(t);
    EXPECT_EQ((std::vector<int>{16, 17, 18, 20, 21, 26, 27}), with_parent);

    // The flash-loader type accepts 75, 85, 40, 82, 54, 220 and 221, as checked above; of these
    // only 75 and 82 are also inputs of the other type.
    EXPECT_EQ((std::vector<int>{75, 82}),
              ints(PFG_DB_UTIL::get_common_input_file_types({PFG_FILE_TYPE_RPD, PFG_FILE_TYPE_JIC})));
    EXPECT_EQ((std::vector<int>{10}),
              ints(PFG_DB_UTIL::get_common_config_device_families({PFG_FILE_TYPE_RBF, PFG_FILE_TYPE_JIC})));
    EXPECT_EQ((std::vector<int>{10}), ints(PFG_DB_UTIL::get_common_config_device_families(
                                          {PFG_FILE_TYPE_POF, PFG_FILE_TYPE_SEC_RPD, PFG_FILE_TYPE_JIC})));
    // Family 40 is common to this pair but missing from the result for the three types above, so
    // one more type in the selection can only narrow the answer.
    EXPECT_EQ((std::vector<int>{10, 40}),
              ints(PFG_DB_UTIL::get_common_config_device_families({PFG_FILE_TYPE_POF, PFG_FILE_TYPE_PERIPH_POF})));
    EXPECT_TRUE(PFG_DB_UTIL::get_common_file_categories({PFG_FILE_TYPE_RBF, PFG_FILE_TYPE_JIC}).empty());
    EXPECT_EQ((std::vector<int>{11}),
              ints(PFG_DB_UTIL::get_common_file_categories({PFG_FILE_TYPE_RBF, PFG_FILE_TYPE_CVP_CORE_RBF})));
    // A type without input types empties the intersection; nothing is skipped.
    EXPECT_TRUE(PFG_DB_UTIL::get_common_input_file_types({PFG_FILE_TYPE_RBF, PFG_FILE_TYPE_MAP}).empty());
    // An empty selection gives an empty result, not every input type, although no type is there to
    // rule anything out.
    EXPECT_TRUE(PFG_DB_UTIL::get_common_input_file_types({}).empty());
    EXPECT_TRUE(PFG_DB_UTIL::get_common_config_device_families({}).empty());

    EXPECT_EQ((TYPES{PFG_FILE_TYPE_JIC}),
              PFG_DB_UTIL::get_primary_file_types({PFG_FILE_TYPE_JIC, PFG_FILE_TYPE_SEC_RPD, PFG_FILE_TYPE_MAP}));
    // Types with a parent are dropped, and the rest keep their order in the input. Duplicates are
    // kept: the raw binary type goes in twice and comes out twice.
    EXPECT_EQ(
        (TYPES{PFG_FILE_TYPE_CVP_CORE_RBF, PFG_FILE_TYPE_RBF, PFG_FILE_TYPE_RBF}),
        PFG_DB_UTIL::get_primary_file_types({PFG_FILE_TYPE_CVP_CORE_RBF, PFG_FILE_TYPE_PERIPH_RBF, PFG_FILE_TYPE_RBF,
                                             PFG_FILE_TYPE_PERIPH_JIC, PFG_FILE_TYPE_RBF, PFG_FILE_TYPE_PERIPH_POF}));
    EXPECT_EQ((TYPES{PFG_FILE_TYPE_SEC_RPD, PFG_FILE_TYPE_MAP, PFG_FILE_TYPE_HELPER_RBF}),
              PFG_DB_UTIL::get_common_secondary_file_types({PFG_FILE_TYPE_JIC, PFG_FILE_TYPE_POF}));

    EXPECT_TRUE(PFG_DB_UTIL::is_supported_file_category(PFG_FILE_TYPE_JIC, 13));
    EXPECT_FALSE(PFG_DB_UTIL::is_supported_file_category(PFG_FILE_TYPE_JIC, 14));
    // Category 0 is also the empty value, but a type without a row supports no category at all.
    EXPECT_FALSE(PFG_DB_UTIL::is_supported_file_category(PFG_FILE_TYPE_NONE, 0));
}

// ---- Configuration modes -----------------------------------------------------

TEST(PfgDbConfigModes, RowsAndEnabledModes)
{
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 8, 7, 13, 20, 21, 22, 14, 10, 11, 12, 4, 5, 6}),
              ints(PFG_DB::get_all_config_mode_keys()));
    // The declared order with modes 1, 2, 3, 8, 4 and 5 left out: 11 of the 17 rows remain, and
    // they are not sorted.
    EXPECT_EQ((std::vector<int>{0, 7, 13, 20, 21, 22, 14, 10, 11, 12, 6}),
              ints(PFG_DB_UTIL::get_enabled_config_modes()));
    EXPECT_EQ((std::vector<int>{0, 3, 2, 19, 5, 20}), ints(PFG_DB::get_output_file_type(PGMIO_CONFIG_PS2)));
    EXPECT_EQ((std::vector<int>{5, 20, 21}), ints(PFG_DB::get_output_file_type(PGMIO_CONFIG_INTERNAL)));
    EXPECT_EQ((std::vector<int>{72, 23}), ints(PFG_DB::get_config_device_family(PGMIO_CONFIG_INTERNAL)));

    // Which modes allow the flash-loader, raw programming data, helper and
    // periphery raw binary types.
    const std::map<int, std::vector<int>> allowed_by = {
        {PFG_FILE_TYPE_JIC, {7, 13}},     {PFG_FILE_TYPE_PERIPH_JIC, {7, 13}},
        {PFG_FILE_TYPE_RPD, {7, 13}},     {PFG_FILE_TYPE_PERIPH_RPD, {7, 13}},
        {PFG_FILE_TYPE_HELPER_RBF, {13}}, {PFG_FILE_TYPE_PERIPH_RBF, {20, 21, 22}},
    };
    // Turns the question round: the rows list types for each mode, while here the modes are
    // gathered for each type. Scanning up to 25 goes past the highest mode with a row, 22, so a
    // stray match there would show.
    for (const auto& [type, modes] : allowed_by) {
        std::vector<int> found;
        for (int s = 0; s <= 25; ++s)
            if (PFG_DB::supports_output_file_type(scheme(s), ft(type))) found.push_back(s);
        EXPECT_EQ(modes, found) << type;
    }
    // The four passive-parallel rows share one XML name; the disabled modes
    // have none.
    const std::map<int, std::string> xml_names = {{0, "PS"},       {7, "ASX1"},     {13, "ASX4"},     {20, "LNSTX8"},
                                                  {21, "LNSTX16"}, {22, "LNSTX32"}, {14, "INTERNAL"}, {10, "FPP"},
                                                  {11, "FPP"},     {12, "FPP"},     {6, "FPP"}};
    for (PGMIO_CONFIG_SCHEME mode : PFG_DB::get_all_config_mode_keys()) {
        const auto it = xml_names.find(mode);
        // \"_INVALID__\" is the enumerator's name without its PGM_XML_ENUM_ prefix, hence the
        // leading underscore. It is expected for each mode missing from the map above.
        EXPECT_EQ(it == xml_names.end() ? "_INVALID__" : it->second,
                  pgm_common_xml_enum_name(PFG_DB::get_xml_enum(mode)))
            << mode;
    }
    // The expected text is a std::string so that the contents are compared, not the addresses of
    // two character arrays.
    EXPECT_EQ(std::string("Illegal Configuration Scheme"), pgmio_config_scheme_name(PGMIO_CONFIG_ILLEGAL));
    EXPECT_EQ(std::string("LNST x32"), pgmio_config_scheme_name(PGMIO_CONFIG_LNST32));
}

// ---- Every accessor ----------------------------------------------------------

namespace {

// For a key without a row: every getter gives the empty value, every
// comparison and membership test false. For a key with a row: the getter's
// value compares equal and each list member is supported.
#define PFG_TEST_VALUE(key, T, name)                        \
    EXPECT_EQ(T{}, PFG_DB::get_##name(missing)) << #name;   \
    EXPECT_FALSE(PFG_DB::is_##name(missing, T{})) << #name; \
    for (auto k : keys) EXPECT_TRUE(PFG_DB::is_##name(k, PFG_DB::get_##name(k))) << #name << k;
// Works on the variables called missing and keys where it is expanded. An empty list in a row
// passes without a check, as the inner loop has nothing to go through.
#define PFG_TEST_LIST(key, T, name)                               \
    EXPECT_TRUE(PFG_DB::get_##name(missing).empty()) << #name;    \
    EXPECT_FALSE(PFG_DB::supports_##name(missing, T{})) << #name; \
    for (auto k : keys)                                           \
        for (T v : PFG_DB::get_##name(k)) EXPECT_TRUE(PFG_DB::supports_##name(k, v)) << #name << k;
// Pastes the kind given in the field list onto the macro name, so each field picks the value or
// the list check by itself. A new kind needs a macro of its own here.
#define PFG_TEST_FIELD(kind, T, name) PFG_TEST_##kind(missing, T, name)

}  // namespace

// Each block sets missing and keys for one table and then expands that table's field list. A field
// added to the list is therefore tested without any change here.
TEST(PfgDbAccessors, MissingKeysReadEmptyAndRowsReadBack)
{
    {
        // The names missing and keys are fixed by the macros; renaming either one breaks the
        // expansion.
        const PFG_FILE_TYPE missing = PFG_FILE_TYPE_NONE;
        const auto keys = PFG_DB::get_all_output_file_type_keys();
        PFG_DB_OUTPUT_FILE_TYPE_FIELDS(PFG_TEST_FIELD)
        EXPECT_FALSE(PFG_DB::supports_secondary_file_type(missing, PFG_FILE_TYPE_MAP));
    }
    {
        // The illegal scheme serves as the key without a row. The unused codes between and after
        // the rows, such as 9 and 15 to 19, are tried separately below.
        const PGMIO_CONFIG_SCHEME missing = PGMIO_CONFIG_ILLEGAL;
        const auto keys = PFG_DB::get_all_config_mode_keys();
        PFG_DB_CONFIG_MODE_FIELDS(PFG_TEST_FIELD)
        for (int s : {9, 15, 16, 17, 18, 19, 23, 24, 25})
            for (int t = 0; t <= 32; ++t) EXPECT_FALSE(PFG_DB::supports_output_file_type(scheme(s), ft(t)));
    }
    {
        const PGM_COMMON_XML_PFG_CMD_PARAM_ENUM missing = param(148);
        const auto keys = PFG_DB::get_all_cmd_param_type_keys();
        PFG_DB_CMD_PARAM_FIELDS(PFG_TEST_FIELD)
    }
}

// ---- Family tests ------------------------------------------------------------

TEST(PfgDbFamilies, MasksAnswerOnlyTheirCodes)
{
    // The two sets overlap only in 10, so mixing up the two functions would be noticed.
    const std::set<int> configuration = {10, 25, 26, 40, 69};
    const std::set<int> supported = {10, 16, 23, 28, 47, 48, 72};
    // Codes below 10 and far above the masks are plain false (no wrapped shift).
    for (int code = -70; code < 300; ++code) {
        const auto family = static_cast<DEV_FAMILY_ENUM>(code);
        // Both functions are asked about every code, inside and outside the sets. If a shift by
        // code minus 10 kept only its low six bits, 74 and -54 would both pass for 10; the range
        // tried includes such codes on either side.
        EXPECT_EQ(configuration.count(code) == 1, PFG_DB_UTIL::is_configuration_family(family)) << code;
        EXPECT_EQ(supported.count(code) == 1, PFG_DB_UTIL::is_supported_family(family)) << code;
    }
}
