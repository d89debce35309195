// Editing setups with PFG_FILE_ASSISTANT: set, modify_partition_id, remove,
// and their round trips with the queries.
#include <gtest/gtest.h>

#include <functional>

#include "pfg_assistant_fixtures.h"
#include "pfg_file_assistant.h"

namespace {

using namespace PFG_TEST;
using FA = PFG_FILE_ASSISTANT;

// Goes to expect_internal_error with the condition text, for errors raised by set and remove.
const char* const SOURCE = "pgm/pfg/pfg_file_assistant";
// Id of the message that set posts when an attribute refuses a value.
const unsigned EPFG_SETTINGS_CHECK_ERROR = 19516;

// One call of set or remove with the return value expected from it. A false result does not mean
// that nothing was written: set can return false for one parameter and still apply the others of
// the same list.
struct STEP {
    PGM_COMMON_XML_PFG_CMD_OPT_ENUM kind;
    PFG_PARAM_LIST params;
    bool result;
};

// Enum values travel as the decimal number of their constant, in text form; for instance 425 as an
// address mode is read back as PGM_XML_ENUM_REL. The lists RAW_A, POF and FLASH are bases that the
// cases extend with operator+.
const PFG_PARAM_LIST RAW_A = {
    {PFG_CMD_PARAM_RAW_FILE_ID, "A"}, {PFG_CMD_PARAM_RAW_FILE_TYPE, "314"}, {PFG_CMD_PARAM_RAW_FILE_RAW_FILE, "a.hex"}};
// The type is the key by which set finds an output file again, so later steps repeat "400" to
// reach this one.
const PFG_PARAM_LIST POF = {{PFG_CMD_PARAM_OUTPUT_FILE_TYPE, "400"},
                            {PFG_CMD_PARAM_OUTPUT_FILE_NAME, "out"},
                            {PFG_CMD_PARAM_OUTPUT_FILE_DIRECTORY, "/tmp/o"}};
// The id is the key here, and a list for the option that lacks it is refused.
const PFG_PARAM_LIST FLASH = {{PFG_CMD_PARAM_FLASH_DEVICE_ID, "F1"}, {PFG_CMD_PARAM_FLASH_DEVICE_TYPE, "QF256"}};

// Takes the left list by value, so the shared constants are not altered, and keeps the order, with
// b after a. A braced list cannot stand as an operand, which is why the cases write
// PFG_PARAM_LIST{...} in full.
PFG_PARAM_LIST operator+(PFG_PARAM_LIST a, const PFG_PARAM_LIST& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Device partitions, MBRs and MBR partitions all have an id and an address range but use different
// parameters for them, so the caller passes the three parameters. The range is fixed at 0 to
// 0xFFFF.
PFG_PARAM_LIST partition(const std::string& id, PGM_COMMON_XML_PFG_CMD_PARAM_ENUM id_param,
                         PGM_COMMON_XML_PFG_CMD_PARAM_ENUM s_param, PGM_COMMON_XML_PFG_CMD_PARAM_ENUM e_param)
{
    return {{id_param, id}, {s_param, "0"}, {e_param, "0xFFFF"}};
}

// The steps run in order on one new setup, and check then looks at the resulting tree.
struct CASE {
    const char* name;
    std::vector<STEP> steps;
    std::function<void(PGM_COMMON_XML_PFG_PFG*)> check;
};

// All cases go through the loop at the end. It compares the result of each step, runs the check,
// validates the tree and then repeats the whole sequence, which must leave the text unchanged. A
// new case therefore has to end in the same state when its steps are run twice.
TEST(PfgSet, EdgeCases)
{
    const CASE cases[] = {
        {"raw file ids A then B",
         {{PFG_CMD_OPT_RAW_FILE, RAW_A, true},
          {PFG_CMD_OPT_RAW_FILE,
           {{PFG_CMD_PARAM_RAW_FILE_ID, "A"},
            {PFG_CMD_PARAM_RAW_FILE_ID, "B"},
            {PFG_CMD_PARAM_RAW_FILE_TYPE, "397"},
            {PFG_CMD_PARAM_RAW_FILE_RAW_FILE, "b.rbf"},
            {PFG_CMD_PARAM_RAW_FILE_BITSWAP, "on"}},
           true}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // The second call names A and then B, and its values go to B. A, which exists from
             // the first call, keeps its text and its unset bitswap.
             EXPECT_EQ((std::vector<std::string>{"A", "B"}), FA::get_raw_file_ids(s));
             EXPECT_EQ("a.hex", FA::get_raw_file_element(s, "A")->text);
             EXPECT_FALSE(FA::get_raw_file_element(s, "A")->bitswap);
             EXPECT_EQ("b.rbf", FA::get_raw_file_element(s, "B")->text);
             EXPECT_TRUE(FA::get_raw_file_element(s, "B")->bitswap);
         }},
        {"raw file with a parameter of another kind",
         {{PFG_CMD_OPT_RAW_FILE, RAW_A + PFG_PARAM_LIST{{PFG_CMD_PARAM_SETTINGS_MODE, "389"}}, false}},
         [](PGM_COMMON_XML_PFG_PFG* s) { EXPECT_EQ("a.hex", FA::get_raw_file_element(s, "A")->text); }},
        {"assignment without a partition id",
         {{PFG_CMD_OPT_ASSIGNMENT, {{PFG_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID, "A"}}, true}},
         [](PGM_COMMON_XML_PFG_PFG* s) { EXPECT_TRUE(s->assignments.empty()); }},
        {"PUF assignment takes exactly its raw files",
         {{PFG_CMD_OPT_ASSIGNMENT,
           {{PFG_CMD_PARAM_ASSIGNMENT_PARTITION_ID, "PUF"}, {PFG_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID, "old"}},
           true},
          {PFG_CMD_OPT_ASSIGNMENT,
           {{PFG_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID, "p1"},
            {PFG_CMD_PARAM_ASSIGNMENT_PARTITION_ID, "PUF"},
            {PFG_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID, "p2"},
            {PFG_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID_ADDR_MODE, "424"},
            {PFG_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID, "p3"}},
           true}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // For PUF the second call replaces the whole set of ids, so "old" is gone. p1 stands
             // before the partition id in the list and is still taken. The address mode is given
             // once, between p2 and p3, and is expected on all three ids.
             std::vector<std::string> ids;
             for (auto* id : FA::get_raw_file_id_elements(s, "PUF")) {
                 ids.push_back(id->text);
                 EXPECT_EQ(PGM_XML_ENUM_AUTO, id->addr_mode);
             }
             EXPECT_EQ((std::vector<std::string>{"p1", "p2", "p3"}), ids);
         }},
        {"other partitions rewrite their one raw file id",
         {{PFG_CMD_OPT_ASSIGNMENT,
           {{PFG_CMD_PARAM_ASSIGNMENT_PARTITION_ID, "P1"},
            {PFG_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID, "r1"},
            {PFG_CMD_PARAM_ASSIGNMENT_PAGE, "3"}},
           true},
          {PFG_CMD_OPT_ASSIGNMENT,
           {{PFG_CMD_PARAM_ASSIGNMENT_PARTITION_ID, "P1"},
            {PFG_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID, "r2"},
            {PFG_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID_ADDR_MODE, "425"},
            {PFG_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID_ADDR_OFFSET, "0x100"},
            {PFG_CMD_PARAM_ASSIGNMENT_BITSTREAM_ID, "B1"},
            {PFG_CMD_PARAM_ASSIGNMENT_BITSTREAM_ID_SECTION, "426"}},
           true}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // P1 is not PUF, so its single raw file id is rewritten from r1 to r2 instead of a
             // second one being added. Page 3 comes from the first call and stays, because the
             // second call does not mention it.
             auto* a = FA::get_assignment_element(s, "P1");
             ASSERT_EQ(1u, a->raw_file_id.size());
             EXPECT_EQ("r2", a->raw_file_id[0]->text);
             EXPECT_EQ(PGM_XML_ENUM_REL, a->raw_file_id[0]->addr_mode);
             EXPECT_EQ("0x100", a->raw_file_id[0]->addr_offset);
             EXPECT_EQ(3u, a->page);
             EXPECT_EQ(PGM_XML_ENUM_HPS, a->bitstream_id[0]->section);
         }},
        {"an output file of a held type is updated; secondary types add files",
         {{PFG_CMD_OPT_OUTPUT_FILE, POF, true},
          {PFG_CMD_OPT_OUTPUT_FILE,
           {{PFG_CMD_PARAM_OUTPUT_FILE_TYPE, "400"},
            {PFG_CMD_PARAM_OUTPUT_FILE_NAME, "renamed"},
            {PFG_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_TYPE, "409"},
            {PFG_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_NAME, "map"},
            {PFG_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_S_ADDR, "0x10"},
            {PFG_CMD_PARAM_OUTPUT_FILE_FLASH_DEVICE_ID, "F1"},
            {PFG_CMD_PARAM_OUTPUT_FILE_BITSTREAM_ID, "B1"},
            {PFG_CMD_PARAM_OUTPUT_FILE_BITSTREAM_ID_SECTION, "426"}},
           true},
          {PFG_CMD_OPT_OUTPUT_FILE,
           {{PFG_CMD_PARAM_OUTPUT_FILE_TYPE, "400"},
            {PFG_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_TYPE, "410"},
            {PFG_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_NAME, "sec"},
            {PFG_CMD_PARAM_OUTPUT_FILE_FLASH_DEVICE_ID, "F1"},
            {PFG_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_S_ADDR, "0x20"}},
           true}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // All three calls carry type 400, so they work on one output file: the first makes
             // it, the second renames it and the third adds to it. The directory from the first
             // call stays.
             ASSERT_EQ(1u, FA::get_output_file_elements(s).size());
             auto* o = FA::get_output_file_elements(s)[0];
             EXPECT_EQ("renamed", o->name);
             EXPECT_EQ("/tmp/o", o->directory);
             // Secondary files are told apart by their type, so 409 and 410 make two. Naming flash
             // device F1 in two calls still leaves one id.
             ASSERT_EQ(2u, o->secondary_file.size());
             EXPECT_EQ(1u, o->flash_device_id.size());
             EXPECT_EQ(PGM_XML_ENUM_HPS, o->bitstream_id[0]->section);
             // s_addr without use_relative: 0 on the output file, nothing on a secondary file.
             EXPECT_FALSE(o->file_options[0]->use_relative);
             EXPECT_EQ("0x20", o->file_options[0]->s_addr);
             // The first secondary file is "map", of type 409, from the second call. Its
             // use_relative is left unwritten, which the emptiness check shows, since the member
             // alone would just give its default.
             auto* map_options = FA::get_file_options_element(o->secondary_file[0]);
             EXPECT_EQ("0x10", map_options->s_addr);
             EXPECT_TRUE(map_options->is_attribute_empty("use_relative"));
         }},
        {"use_relative given with s_addr stays",
         {{PFG_CMD_OPT_OUTPUT_FILE,
           POF + PFG_PARAM_LIST{{PFG_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE, "1"},
                                {PFG_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_S_ADDR, "0x20"}},
           true}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // use_relative comes in the same call as s_addr, so it is not set to 0. Its value 1
             // equals the default, so the second check is needed to show that it was really
             // written.
             auto* o = FA::get_output_file_elements(s)[0];
             EXPECT_TRUE(o->file_options[0]->use_relative);
             EXPECT_FALSE(o->file_options[0]->is_attribute_empty("use_relative"));
         }},
        {"certificate options need their type; provisioning needs its output type",
         {{PFG_CMD_OPT_OUTPUT_FILE,
           POF + PFG_PARAM_LIST{{PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_IV, "00"},
                                {PFG_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_FUSE_FILE, "f.fuse"}},
           true},
          {PFG_CMD_OPT_OUTPUT_FILE,
           {{PFG_CMD_PARAM_OUTPUT_FILE_TYPE, "422"},
            {PFG_CMD_PARAM_OUTPUT_FILE_NAME, "prov"},
            {PFG_CMD_PARAM_OUTPUT_FILE_DIRECTORY, "/tmp/o"},
            {PFG_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_FUSE_FILE, "f.fuse"},
            {PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_PR_SLOT, "5"},
            {PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_CCERT_TYPE, "442"}},
           true}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // The first call gives an IV but no certificate type, and a fuse file for an output
             // type that takes none. Both are dropped, yet the call returns true.
             auto* pof = FA::get_output_file_element(s, PFG_FILE_TYPE_POF);
             EXPECT_TRUE(pof->ccert_options.empty());
             EXPECT_TRUE(pof->provision_options.empty());
             // In the second call the slot stands before the certificate type in the list and is
             // still stored, so the type may come later. Type 422 is one that takes provision
             // options.
             auto* prov = FA::get_output_file_element(s, PFG_FILE_TYPE_NON_JTAG_PROVISION_RBF);
             ASSERT_NE(nullptr, prov);
             ASSERT_EQ(1u, prov->provision_options.size());
             EXPECT_EQ("f.fuse", prov->provision_options[0]->fuse_file);
             EXPECT_EQ(PGM_XML_ENUM_BBRAM_AES_KEY, prov->ccert_options[0]->ccert_type);
             EXPECT_EQ(5u, prov->ccert_options[0]->pr_slot);
         }},
        {"one flash-device call edits a partition, an MBR and its partition",
         {{PFG_CMD_OPT_FLASH_DEVICE,
           FLASH +
               partition("P1", PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_S_ADDR,
                         PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_E_ADDR) +
               partition("M1", PFG_CMD_PARAM_FLASH_DEVICE_MBR_ID, PFG_CMD_PARAM_FLASH_DEVICE_MBR_S_ADDR,
                         PFG_CMD_PARAM_FLASH_DEVICE_MBR_E_ADDR) +
               partition("MP1", PFG_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_ID,
                         PFG_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_S_ADDR,
                         PFG_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_E_ADDR) +
               PFG_PARAM_LIST{{PFG_CMD_PARAM_FLASH_DEVICE_MBR_TYPE, "83"},
                              {PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_SIZE, "4096"},
                              {PFG_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_RESERVED, "1"},
                              {PFG_CMD_PARAM_FLASH_DEVICE_CHIP_SELECT, "2"}},
           true},
          {PFG_CMD_OPT_FLASH_LOADER, {{PFG_CMD_PARAM_FLASH_LOADER_FLASH_LOADER, "KX10A"}}, true},
          {PFG_CMD_OPT_FLASH_LOADER, {{PFG_CMD_PARAM_FLASH_LOADER_FLASH_LOADER, "KX20B"}}, true}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // One parameter list describes three elements. The MBR partition goes into the MBR
             // named in the same list, so MP1 lands in M1 and not beside P1.
             auto* d = FA::get_flash_device_element(s, "F1");
             ASSERT_EQ(1u, d->partition.size());
             // Similar parameters stay apart: PARTITION_SIZE goes to P1, while
             // MBR_PARTITION_RESERVED marks MP1 and leaves P1 unreserved.
             EXPECT_EQ(4096u, d->partition[0]->size);
             EXPECT_FALSE(d->partition[0]->reserved);
             ASSERT_EQ(1u, d->mbr.size());
             EXPECT_EQ("83", d->mbr[0]->type);
             ASSERT_EQ(1u, d->mbr[0]->partition.size());
             EXPECT_EQ("MP1", d->mbr[0]->partition[0]->id);
             EXPECT_TRUE(d->mbr[0]->partition[0]->reserved);
             EXPECT_EQ(2u, d->chip_select);
             // The loader has no id to tell one from another, so the second call overwrites KX10A
             // with KX20B and one loader remains.
             ASSERT_EQ(1u, FA::get_flash_loader_elements(s).size());
             EXPECT_EQ("KX20B", FA::get_flash_loader_elements(s)[0]->text);
         }},
        {"a path given relative and absolute is one path",
         {{PFG_CMD_OPT_BITSTREAM, {{PFG_CMD_PARAM_BITSTREAM_ID, "B1"}, {PFG_CMD_PARAM_BITSTREAM_PATH, "d.sof"}}, true},
          {PFG_CMD_OPT_BITSTREAM,
           {{PFG_CMD_PARAM_BITSTREAM_ID, "B1"},
            {PFG_CMD_PARAM_BITSTREAM_PATH, FIO_PATH("d.sof").fullpath()},
            {PFG_CMD_PARAM_BITSTREAM_PATH_RSU_VERSION, "9"},
            {PFG_CMD_PARAM_BITSTREAM_PATH_SIGNING, "428"}},
           true},
          {PFG_CMD_OPT_BITSTREAM, {{PFG_CMD_PARAM_BITSTREAM_ID, "B1"}, {PFG_CMD_PARAM_BITSTREAM_PATH, "e.sof"}}, true}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // Paths are matched by the file they name, not by their text. The full path of d.sof
             // finds the element made from "d.sof", updates it and replaces its text with the new
             // form. e.sof names another file and becomes the second path.
             auto paths = FA::get_path_elements(s, "B1");
             ASSERT_EQ(2u, paths.size());
             EXPECT_EQ(FIO_PATH("d.sof").fullpath(), paths[0]->text);
             EXPECT_EQ(9u, paths[0]->rsu_version);
             EXPECT_EQ(PGM_XML_ENUM_PEM, paths[0]->signing);
         }},
        {"boolean texts other than ON, on and 1 are 0",
         {{PFG_CMD_OPT_RAW_FILE, RAW_A + PFG_PARAM_LIST{{PFG_CMD_PARAM_RAW_FILE_BITSWAP, "1"}}, true},
          {PFG_CMD_OPT_RAW_FILE, {{PFG_CMD_PARAM_RAW_FILE_ID, "A"}, {PFG_CMD_PARAM_RAW_FILE_BITSWAP, "true"}}, true},
          {PFG_CMD_OPT_FLASH_DEVICE,
           FLASH + PFG_PARAM_LIST{{PFG_CMD_PARAM_FLASH_DEVICE_DISABLE_TEST, "On"},
                                  {PFG_CMD_PARAM_FLASH_DEVICE_ENABLE_SPI_MODE, "yes"}},
           true}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // "true" turns off the bitswap that "1" had turned on. "On" in mixed case also reads
             // as 0, which clears disable_test although its default is 1. Such texts are written
             // as 0 and not refused, so enable_spi_mode counts as given after "yes".
             EXPECT_FALSE(FA::get_raw_file_element(s, "A")->bitswap);
             EXPECT_FALSE(FA::get_flash_device_element(s, "F1")->disable_test);
             EXPECT_FALSE(FA::get_flash_device_element(s, "F1")->is_attribute_empty("enable_spi_mode"));
         }},
        {"settings",
         {{PFG_CMD_OPT_SETTINGS,
           {{PFG_CMD_PARAM_SETTINGS_MODE, "392"}, {PFG_CMD_PARAM_SETTINGS_CUSTOM_DB_DIR, "/db"}},
           true},
          {PFG_CMD_OPT_SETTINGS, {{PFG_CMD_PARAM_SETTINGS_MODE, "393"}, {PFG_CMD_PARAM_RAW_FILE_ID, "x"}}, false}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // The second call returns false because of the raw file id in its list, but its mode
             // 393 is still stored. It reuses the one settings element, so the directory from the
             // first call stays.
             ASSERT_EQ(1u, s->settings.size());
             EXPECT_EQ(PGM_XML_ENUM_LNSTX8, s->settings[0]->mode);
             EXPECT_EQ("/db", s->settings[0]->custom_db_dir);
         }},
        {"keys missing",
         {{PFG_CMD_OPT_RAW_FILE, {{PFG_CMD_PARAM_RAW_FILE_TYPE, "314"}}, false},
          {PFG_CMD_OPT_FLASH_LOADER, {{PFG_CMD_PARAM_FLASH_DEVICE_ID, "F"}}, false},
          {PFG_CMD_OPT_FLASH_DEVICE, {{PFG_CMD_PARAM_FLASH_DEVICE_TYPE, "QF256"}}, false},
          {PFG_CMD_OPT_BITSTREAM, {{PFG_CMD_PARAM_BITSTREAM_PATH, "x.sof"}}, false}},
         [](PGM_COMMON_XML_PFG_PFG* s) { EXPECT_TRUE(s->get_childs().empty()); }},
    };
    // Each case starts from a new setup, so nothing carries over from one to the next.
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        ROOT root = new_setup();
        for (const STEP& step : c.steps) EXPECT_EQ(step.result, FA::set(root.get(), step.kind, step.params));
        c.check(root.get());
        // check_child_count looks at the tree through the element classes and valid is a separate
        // check; both are made before the steps are repeated.
        EXPECT_TRUE(root->check_child_count()) << root->get_check_report();
        EXPECT_TRUE(valid(root.get())) << text_of(root.get());
        // The same calls again change nothing.
        const std::string once = text_of(root.get());
        // Repeats the whole sequence and not just the last step, because earlier calls move values
        // back first: the output file becomes "out" again before it becomes "renamed". The results
        // are not compared this time, just the final text.
        for (const STEP& step : c.steps) FA::set(root.get(), step.kind, step.params);
        EXPECT_EQ(once, text_of(root.get()));
    }
}

// An empty list returns false and must not leave behind a container such as raw_files.
TEST(PfgSet, EmptyListsChangeNothing)
{
    // Walks the options by number, so it relies on them being consecutive from
    // PFG_CMD_OPT_RAW_FILE up to PFG_CMD_OPT_MAX, which is excluded.
    for (uint32_t kind = PFG_CMD_OPT_RAW_FILE; kind < PFG_CMD_OPT_MAX; ++kind) {
        ROOT root = new_setup();
        EXPECT_FALSE(FA::set(root.get(), static_cast<PGM_COMMON_XML_PFG_CMD_OPT_ENUM>(kind), {})) << kind;
        EXPECT_TRUE(root->get_childs().empty()) << kind;
    }
    // Without its type an output file is not made, but its container stays.
    ROOT root = new_setup();
    EXPECT_FALSE(FA::set(root.get(), PFG_CMD_OPT_OUTPUT_FILE, {{PFG_CMD_PARAM_OUTPUT_FILE_NAME, "x"}}));
    EXPECT_EQ(1u, root->output_files.size());
    EXPECT_TRUE(root->output_files[0]->output_file.empty());
}

// A refused value makes set return false and posts one message that quotes the value, and the
// attribute stays empty. The element itself may still be made.
TEST(PfgSet, ValuesTheirAttributeRefusesAreNotWritten)
{
    // Each case holds a single bad value and has it as the last parameter, because the loop looks
    // for the text of params.back() in the message. Some values are valid for a neighbour: 436 is
    // the default of operation, not a voltage, and 108 is the default of security_opt_no_jtag.
    // 4294967296 is 2 to the power 32, one more than a 32-bit page can hold.
    const struct {
        const char* name;
        STEP step;
    } cases[] = {
        {"mode number outside the modes", {PFG_CMD_OPT_SETTINGS, {{PFG_CMD_PARAM_SETTINGS_MODE, "999"}}, false}},
        {"mode given by name", {PFG_CMD_OPT_SETTINGS, {{PFG_CMD_PARAM_SETTINGS_MODE, "ASX4"}}, false}},
        {"raw file type of another attribute",
         {PFG_CMD_OPT_RAW_FILE, {{PFG_CMD_PARAM_RAW_FILE_ID, "A"}, {PFG_CMD_PARAM_RAW_FILE_TYPE, "389"}}, false}},
        {"page that is no number",
         {PFG_CMD_OPT_ASSIGNMENT,
          {{PFG_CMD_PARAM_ASSIGNMENT_PARTITION_ID, "P"}, {PFG_CMD_PARAM_ASSIGNMENT_PAGE, "12abc"}},
          false}},
        {"page beyond 32 bits",
         {PFG_CMD_OPT_ASSIGNMENT,
          {{PFG_CMD_PARAM_ASSIGNMENT_PARTITION_ID, "P"}, {PFG_CMD_PARAM_ASSIGNMENT_PAGE, "4294967296"}},
          false}},
        {"voltage outside its list",
         {PFG_CMD_OPT_OUTPUT_FILE, POF + PFG_PARAM_LIST{{PFG_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_VOLTAGE, "436"}},
          false}},
        {"security option outside its list",
         {PFG_CMD_OPT_BITSTREAM,
          {{PFG_CMD_PARAM_BITSTREAM_ID, "B"},
           {PFG_CMD_PARAM_BITSTREAM_PATH, "b.sof"},
           {PFG_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_SECURE, "108"}},
          false}},
        {"output type that is no file type", {PFG_CMD_OPT_OUTPUT_FILE, {{PFG_CMD_PARAM_OUTPUT_FILE_TYPE, "5"}}, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ROOT root = new_setup();
        // The capture is set up before the call and belongs to one case, so the count below covers
        // that call alone.
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(FA::set(root.get(), c.step.kind, c.step.params));
        // Stops the test if there is no message, since the next lines read messages()[0].
        ASSERT_EQ(1u, capture.messages().size()) << capture.dump();
        EXPECT_EQ(EPFG_SETTINGS_CHECK_ERROR, capture.messages()[0].id);
        EXPECT_NE(std::string::npos, capture.messages()[0].text.find(c.step.params.back().second));
        // These checks run for all cases. Where a case makes no element of a kind, the loop has
        // nothing to visit and passes. The false argument lets get_childs look below the direct
        // children, which is needed because assignments, paths and raw files sit inside
        // containers.
        for (PGM_COMMON_XML_ELEMENT* e : root->get_childs(PGM_XML_ENUM_SETTINGS, false))
            EXPECT_TRUE(e->is_attribute_empty("mode"));
        for (PGM_COMMON_XML_ELEMENT* e : root->get_childs(PGM_XML_ENUM_ASSIGNMENT, false))
            EXPECT_TRUE(e->is_attribute_empty("page"));
        for (PGM_COMMON_XML_ELEMENT* e : root->get_childs(PGM_XML_ENUM_PATH, false))
            EXPECT_TRUE(e->is_attribute_empty("security_opt_secure"));
        for (auto* o : FA::get_output_file_elements(root.get()))
            for (auto* f : o->file_options) EXPECT_TRUE(f->is_attribute_empty("voltage"));
        // The first half guards the index: cases about other options make no raw file.
        EXPECT_TRUE(root->get_childs(PGM_XML_ENUM_RAW_FILE, false).empty() ||
                    root->get_childs(PGM_XML_ENUM_RAW_FILE, false)[0]->is_attribute_empty("type"));
    }
    // Nothing refused: nothing posted.
    ROOT root = new_setup();
    // The counterpart of the cases above: 396 is a mode that the attribute takes, so the call
    // returns true and posts nothing.
    PGM_TEST::MessageCapture capture;
    EXPECT_TRUE(FA::set(root.get(), PFG_CMD_OPT_SETTINGS, {{PFG_CMD_PARAM_SETTINGS_MODE, "396"}}));
    EXPECT_TRUE(capture.messages().empty());
}

// A certificate counter takes the text convert_dword_to_string makes of any
// 32-bit value, so -1 (pre-authorisation) is held as 0xFFFFFFFF; other
// numbers stay unsigned.
TEST(PfgSet, CounterValueTakesNegativeDecimals)
{
    // Type 421 is the output type looked up below as PFG_FILE_TYPE_CCERT. The certificate type is
    // included because certificate options are not stored without one.
    const PFG_PARAM_LIST ccert = {{PFG_CMD_PARAM_OUTPUT_FILE_TYPE, "421"},
                                  {PFG_CMD_PARAM_OUTPUT_FILE_NAME, "c"},
                                  {PFG_CMD_PARAM_OUTPUT_FILE_DIRECTORY, "/tmp/o"},
                                  {PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_CCERT_TYPE, "454"}};
    // A negative number is held modulo 2 to the power 32, so -1 becomes 4294967295 and -2147483648
    // becomes 0x80000000. One less, -2147483649, no longer fits a signed 32-bit value and is
    // refused. cancel_key refuses -1, which shows that the signed form belongs to counter_value.
    // The held value counts for taken rows alone.
    const struct {
        PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param;
        const char* text;
        bool taken;
        uint32_t held;
    } cases[] = {
        {PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_COUNTER_VALUE, "-1", true, 0xFFFFFFFFu},
        {PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_COUNTER_VALUE, "4294967295", true, 0xFFFFFFFFu},
        {PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_COUNTER_VALUE, "-2147483648", true, 0x80000000u},
        {PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_COUNTER_VALUE, "12", true, 12u},
        {PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_COUNTER_VALUE, "-2147483649", false, 0},
        {PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_COUNTER_VALUE, "--1", false, 0},
        {PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_COUNTER_VALUE, "-", false, 0},
        {PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_COUNTER_VALUE, "1-", false, 0},
        {PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_CANCEL_KEY, "-1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ROOT root = new_setup();
        PGM_TEST::MessageCapture capture;
        EXPECT_EQ(c.taken, FA::set(root.get(), PFG_CMD_OPT_OUTPUT_FILE, ccert + PFG_PARAM_LIST{{c.param, c.text}}));
        // The output file and its certificate options exist even when the number is refused,
        // because the remaining parameters of the list were applied.
        auto* out = FA::get_output_file_element(root.get(), PFG_FILE_TYPE_CCERT);
        ASSERT_NE(nullptr, out);
        ASSERT_EQ(1u, out->ccert_options.size());
        const PGM_COMMON_XML_PFG_CCERT_OPTIONS* o = out->ccert_options[0];
        if (!c.taken) {
            ASSERT_EQ(1u, capture.messages().size()) << capture.dump();
            EXPECT_EQ(EPFG_SETTINGS_CHECK_ERROR, capture.messages()[0].id);
            // Searches for the value together with its quotes, so that a short text such as "-"
            // cannot match some other hyphen in the message.
            EXPECT_NE(std::string::npos, capture.messages()[0].text.find("\"" + std::string(c.text) + "\""));
            // The rows use two different parameters, so both members are checked to have stayed at
            // 0.
            EXPECT_EQ(0u, o->counter_value);
            EXPECT_EQ(0u, o->cancel_key);
            continue;
        }
        EXPECT_TRUE(capture.messages().empty()) << capture.dump();
        EXPECT_EQ(c.held, o->counter_value);
        // The tree writes the unsigned form, which the setup schema takes.
        EXPECT_NE(std::string::npos, text_of(root.get()).find("counter_value=\"" + std::to_string(c.held) + "\""));
        EXPECT_TRUE(valid(root.get())) << text_of(root.get());
    }
}

// modify_partition_id takes the new id first, then the old id and then the device id. It returns
// false when it finds no such device or partition.
TEST(PfgSet, RenamingAPartition)
{
    // Two devices share the id F1, with P in the first and Q in the second, so the test can tell
    // whether the search goes beyond the first match.
    ROOT root = read_text(R"(<pfg version="1"><flash_devices>
      <flash_device type="QF256" id="F1"><partition id="P" s_addr="0" e_addr="1"/></flash_device>
      <flash_device type="QF256" id="F1"><partition id="Q" s_addr="0" e_addr="1"/></flash_device>
    </flash_devices></pfg>)");
    ASSERT_TRUE(root);
    const std::string before = text_of(root.get());
    EXPECT_FALSE(FA::modify_partition_id(root.get(), "N", "P", "F9"));
    EXPECT_FALSE(FA::modify_partition_id(root.get(), "N", "Q", "F1"));  // only the first F1 is searched
    // Both failed renames must have left the tree exactly as it was.
    EXPECT_EQ(before, text_of(root.get()));
    EXPECT_TRUE(FA::modify_partition_id(root.get(), "N", "P", "F1"));
    EXPECT_NE(nullptr, FA::get_partition_element(root.get(), "N", "F1"));
    EXPECT_TRUE(FA::modify_partition_id(root.get(), "Q", "N", "F1"));  // a duplicate id is no concern here
}

// get takes a list of parameters and returns it with the values filled in. Keys such as the raw
// file id carry a value in the request, while the others may be empty.
TEST(PfgSet, ReadBackWhatWasSet)
{
    ROOT root = new_setup();
    // "ON" goes in here and "1" comes back below. The answer follows the order of the request,
    // which differs from the order used for setting: the type is set second and read last.
    ASSERT_TRUE(
        FA::set(root.get(), PFG_CMD_OPT_RAW_FILE, RAW_A + PFG_PARAM_LIST{{PFG_CMD_PARAM_RAW_FILE_BITSWAP, "ON"}}));
    EXPECT_EQ((PFG_PARAM_LIST{{PFG_CMD_PARAM_RAW_FILE_ID, "A"},
                              {PFG_CMD_PARAM_RAW_FILE_RAW_FILE, "a.hex"},
                              {PFG_CMD_PARAM_RAW_FILE_BITSWAP, "1"},
                              {PFG_CMD_PARAM_RAW_FILE_TYPE, "314"}}),
              FA::get(root.get(), PFG_CMD_OPT_RAW_FILE,
                      {{PFG_CMD_PARAM_RAW_FILE_ID, "A"},
                       {PFG_CMD_PARAM_RAW_FILE_RAW_FILE, ""},
                       {PFG_CMD_PARAM_RAW_FILE_BITSWAP, ""},
                       {PFG_CMD_PARAM_RAW_FILE_TYPE, ""}}));
    // This list serves both as the values to set and as the request. The bitstream id and the path
    // text together pick the element to read.
    const PFG_PARAM_LIST path = {{PFG_CMD_PARAM_BITSTREAM_ID, "B"},
                                 {PFG_CMD_PARAM_BITSTREAM_PATH, "design.sof"},
                                 {PFG_CMD_PARAM_BITSTREAM_PATH_KEY_FILE1, "k.key"},
                                 {PFG_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION, "1"},
                                 {PFG_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_NO_JTAG, "110"},
                                 {PFG_CMD_PARAM_BITSTREAM_PATH_FIRMWARE_ONLY, "1"}};
    ASSERT_TRUE(FA::set(root.get(), PFG_CMD_OPT_BITSTREAM, path));
    EXPECT_EQ(path, FA::get(root.get(), PFG_CMD_OPT_BITSTREAM, path));
    PFG_PARAM_LIST other_form = path;
    // Index 1 is the path entry. Asking with the full path finds the element set as "design.sof",
    // and the answer keeps the form used in the request, not the form stored in the tree.
    other_form[1].second = FIO_PATH("design.sof").fullpath();
    EXPECT_EQ(other_form, FA::get(root.get(), PFG_CMD_OPT_BITSTREAM, other_form));
}

// remove after set gives the earlier tree, less the containers that the rule drops.
TEST(PfgRemove, UndoesSet)
{
    // base builds the starting tree, added is the call to undo and removal names what to take out.
    // The innermost element named is the one that goes: F1 with P1 removes the partition and keeps
    // the device, while F1 alone removes the device. In the same way an output type with a flash
    // device id removes just that id.
    const struct {
        const char* name;
        std::vector<STEP> base;
        STEP added;
        PFG_PARAM_LIST removal;
    } cases[] = {
        {"the only raw file", {}, {PFG_CMD_OPT_RAW_FILE, RAW_A, true}, {{PFG_CMD_PARAM_RAW_FILE_ID, "A"}}},
        {"one of two raw files",
         {{PFG_CMD_OPT_RAW_FILE, RAW_A, true}},
         {PFG_CMD_OPT_RAW_FILE,
          {{PFG_CMD_PARAM_RAW_FILE_ID, "B"},
           {PFG_CMD_PARAM_RAW_FILE_TYPE, "397"},
           {PFG_CMD_PARAM_RAW_FILE_RAW_FILE, "b.rbf"}},
          true},
         {{PFG_CMD_PARAM_RAW_FILE_ID, "B"}}},
        {"an assignment",
         {},
         {PFG_CMD_OPT_ASSIGNMENT,
          {{PFG_CMD_PARAM_ASSIGNMENT_PARTITION_ID, "P"}, {PFG_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID, "A"}},
          true},
         {{PFG_CMD_PARAM_ASSIGNMENT_PARTITION_ID, "P"}}},
        {"a partition of a device",
         {{PFG_CMD_OPT_FLASH_DEVICE, FLASH, true}},
         {PFG_CMD_OPT_FLASH_DEVICE,
          FLASH + partition("P1", PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_S_ADDR,
                            PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_E_ADDR),
          true},
         {{PFG_CMD_PARAM_FLASH_DEVICE_ID, "F1"}, {PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, "P1"}}},
        {"an MBR",
         {{PFG_CMD_OPT_FLASH_DEVICE, FLASH, true}},
         {PFG_CMD_OPT_FLASH_DEVICE,
          FLASH +
              partition("M1", PFG_CMD_PARAM_FLASH_DEVICE_MBR_ID, PFG_CMD_PARAM_FLASH_DEVICE_MBR_S_ADDR,
                        PFG_CMD_PARAM_FLASH_DEVICE_MBR_E_ADDR) +
              PFG_PARAM_LIST{{PFG_CMD_PARAM_FLASH_DEVICE_MBR_TYPE, "83"}},
          true},
         {{PFG_CMD_PARAM_FLASH_DEVICE_ID, "F1"}, {PFG_CMD_PARAM_FLASH_DEVICE_MBR_ID, "M1"}}},
        {"a partition of an MBR",
         {{PFG_CMD_OPT_FLASH_DEVICE,
           FLASH +
               partition("M1", PFG_CMD_PARAM_FLASH_DEVICE_MBR_ID, PFG_CMD_PARAM_FLASH_DEVICE_MBR_S_ADDR,
                         PFG_CMD_PARAM_FLASH_DEVICE_MBR_E_ADDR) +
               PFG_PARAM_LIST{{PFG_CMD_PARAM_FLASH_DEVICE_MBR_TYPE, "83"}},
           true}},
         {PFG_CMD_OPT_FLASH_DEVICE,
          FLASH + PFG_PARAM_LIST{{PFG_CMD_PARAM_FLASH_DEVICE_MBR_ID, "M1"}} +
              partition("MP", PFG_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_ID,
                        PFG_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_S_ADDR,
                        PFG_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_E_ADDR),
          true},
         {{PFG_CMD_PARAM_FLASH_DEVICE_ID, "F1"},
          {PFG_CMD_PARAM_FLASH_DEVICE_MBR_ID, "M1"},
          {PFG_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_ID, "MP"}}},
        {"the last flash device", {}, {PFG_CMD_OPT_FLASH_DEVICE, FLASH, true}, {{PFG_CMD_PARAM_FLASH_DEVICE_ID, "F1"}}},
        {"a flash loader",
         {{PFG_CMD_OPT_FLASH_DEVICE, FLASH, true}},
         {PFG_CMD_OPT_FLASH_LOADER, {{PFG_CMD_PARAM_FLASH_LOADER_FLASH_LOADER, "KX10A"}}, true},
         {{PFG_CMD_PARAM_FLASH_LOADER_FLASH_LOADER, "KX10A"}}},
        {"a bitstream",
         {},
         {PFG_CMD_OPT_BITSTREAM, {{PFG_CMD_PARAM_BITSTREAM_ID, "B"}, {PFG_CMD_PARAM_BITSTREAM_PATH, "b.sof"}}, true},
         {{PFG_CMD_PARAM_BITSTREAM_ID, "B"}}},
        {"a second path, named in its other form",
         {{PFG_CMD_OPT_BITSTREAM, {{PFG_CMD_PARAM_BITSTREAM_ID, "B"}, {PFG_CMD_PARAM_BITSTREAM_PATH, "b.sof"}}, true}},
         {PFG_CMD_OPT_BITSTREAM, {{PFG_CMD_PARAM_BITSTREAM_ID, "B"}, {PFG_CMD_PARAM_BITSTREAM_PATH, "c.sof"}}, true},
         {{PFG_CMD_PARAM_BITSTREAM_ID, "B"}, {PFG_CMD_PARAM_BITSTREAM_PATH, FIO_PATH("c.sof").fullpath()}}},
        {"an output file by its type",
         {},
         {PFG_CMD_OPT_OUTPUT_FILE, POF, true},
         {{PFG_CMD_PARAM_OUTPUT_FILE_TYPE, "400"}}},
        {"a flash device id of an output file",
         {{PFG_CMD_OPT_OUTPUT_FILE, POF, true}},
         {PFG_CMD_OPT_OUTPUT_FILE,
          {{PFG_CMD_PARAM_OUTPUT_FILE_TYPE, "400"}, {PFG_CMD_PARAM_OUTPUT_FILE_FLASH_DEVICE_ID, "F1"}},
          true},
         {{PFG_CMD_PARAM_OUTPUT_FILE_TYPE, "400"}, {PFG_CMD_PARAM_OUTPUT_FILE_FLASH_DEVICE_ID, "F1"}}},
        {"a secondary file",
         {{PFG_CMD_OPT_OUTPUT_FILE, POF, true}},
         {PFG_CMD_OPT_OUTPUT_FILE,
          {{PFG_CMD_PARAM_OUTPUT_FILE_TYPE, "400"},
           {PFG_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_TYPE, "409"},
           {PFG_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_NAME, "m"}},
          true},
         {{PFG_CMD_PARAM_OUTPUT_FILE_TYPE, "400"}, {PFG_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_TYPE, "409"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ROOT root = new_setup();
        // A base step that fails would make the comparison below meaningless, so the test stops
        // there.
        for (const STEP& step : c.base) ASSERT_TRUE(FA::set(root.get(), step.kind, step.params));
        const std::string before = text_of(root.get());
        ASSERT_TRUE(FA::set(root.get(), c.added.kind, c.added.params));
        // Shows that the added step changed the tree; otherwise a remove that does nothing would
        // pass the last check.
        EXPECT_NE(before, text_of(root.get()));
        EXPECT_TRUE(FA::remove(root.get(), c.added.kind, c.removal));
        // Compares the whole text, containers included. With an empty base, adding raw file A also
        // makes raw_files, and the removal has to drop both; where another raw file remains, the
        // container must stay.
        EXPECT_EQ(before, text_of(root.get()));
    }
}

TEST(PfgRemove, EdgeCases)
{
    // The tree has duplicates and cross references on purpose: two bitstreams with the id B, an
    // assignment that names raw file A, and two output files that both name F1. The root has five
    // containers as direct children, which is the count expected when nothing is removed.
    const char* const BASE = R"(<pfg version="1">
      <raw_files><raw_file id="A" type="HEX">a.hex</raw_file></raw_files>
      <assignments><assignment partition_id="P"><raw_file_id>A</raw_file_id></assignment></assignments>
      <bitstreams>
        <bitstream id="B"><path hps_path="boot.hex">b.sof</path></bitstream>
        <bitstream id="B"><path>c.sof</path></bitstream>
      </bitstreams>
      <flash_devices>
        <flash_loader>KX10A</flash_loader>
        <flash_device type="QF256" id="F1"><partition id="P" s_addr="0" e_addr="1"/></flash_device>
      </flash_devices>
      <output_files>
        <output_file type="POF" name="o" directory="d"><flash_device_id>F1</flash_device_id><bitstream_id>B</bitstream_id></output_file>
        <output_file type="JIC" name="j" directory="d"><flash_device_id>F1</flash_device_id></output_file>
      </output_files>
    </pfg>)";
    // The result of remove tells whether the list held a usable key, not whether something was
    // found: an unknown raw file id gives true, while an empty list or a list without the key
    // gives false.
    const struct {
        const char* name;
        std::vector<STEP> removals;
        std::function<void(PGM_COMMON_XML_PFG_PFG*)> check;
    } cases[] = {
        {"removing a raw file keeps the ids that name it",
         {{PFG_CMD_OPT_RAW_FILE, {{PFG_CMD_PARAM_RAW_FILE_ID, "A"}}, true}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // The emptied raw_files container goes with its last file, but the assignment for P
             // still holds its id A. References to a removed element are not cleaned up.
             EXPECT_TRUE(s->raw_files.empty());
             EXPECT_EQ(1u, FA::get_raw_file_id_elements(s, "P").size());
         }},
        {"an unknown raw file id",
         {{PFG_CMD_OPT_RAW_FILE, {{PFG_CMD_PARAM_RAW_FILE_ID, "Z"}}, true}},
         [](PGM_COMMON_XML_PFG_PFG* s) { EXPECT_EQ(1u, FA::get_raw_file_elements(s).size()); }},
        {"last flash device, then the loader",
         {{PFG_CMD_OPT_FLASH_DEVICE, {{PFG_CMD_PARAM_FLASH_DEVICE_ID, "F1"}}, true},
          {PFG_CMD_OPT_FLASH_LOADER, {{PFG_CMD_PARAM_FLASH_LOADER_FLASH_LOADER, "OTHER"}}, true}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // The last device is gone, but flash_devices stays because it still holds the loader.
             // Removing "OTHER" returned true without touching KX10A. Once KX10A is named, the
             // loader goes and the empty container with it.
             ASSERT_EQ(1u, s->flash_devices.size());
             EXPECT_EQ(1u, FA::get_flash_loader_elements(s).size());
             EXPECT_TRUE(FA::remove(s, PFG_CMD_OPT_FLASH_LOADER, {{PFG_CMD_PARAM_FLASH_LOADER_FLASH_LOADER, "KX10A"}}));
             EXPECT_TRUE(s->flash_devices.empty());
         }},
        {"two bitstreams of one id: the first goes",
         {{PFG_CMD_OPT_BITSTREAM, {{PFG_CMD_PARAM_BITSTREAM_ID, "B"}}, true}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // The first match in document order goes, so b.sof is removed and the second B, with
             // c.sof, remains.
             ASSERT_EQ(1u, FA::get_bitstream_elements(s).size());
             EXPECT_EQ("c.sof", FA::get_bitstream_elements(s)[0]->path[0]->text);
         }},
        {"a partition id that the device lacks keeps the device",
         {{PFG_CMD_OPT_FLASH_DEVICE,
           {{PFG_CMD_PARAM_FLASH_DEVICE_ID, "F1"}, {PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, "Z"}},
           true},
          {PFG_CMD_OPT_FLASH_DEVICE,
           {{PFG_CMD_PARAM_FLASH_DEVICE_ID, "F1"}, {PFG_CMD_PARAM_FLASH_DEVICE_MBR_ID, "Z"}},
           true}},
         [](PGM_COMMON_XML_PFG_PFG* s) { EXPECT_EQ(1u, FA::get_partition_elements(s, "F1").size()); }},
        {"a path with its HPS path clears the HPS path",
         {{PFG_CMD_OPT_BITSTREAM,
           {{PFG_CMD_PARAM_BITSTREAM_ID, "B"},
            {PFG_CMD_PARAM_BITSTREAM_PATH, "b.sof"},
            {PFG_CMD_PARAM_BITSTREAM_PATH_HPS_PATH, FIO_PATH("boot.hex").fullpath()}},
           true}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // Adding the HPS path to the list narrows the removal: the path element b.sof stays
             // and just its hps_path is cleared. The full path of boot.hex matches the relative
             // text in the tree, as it does for ordinary paths.
             ASSERT_EQ(1u, FA::get_path_elements(s, "B").size());
             EXPECT_EQ("", FA::get_path_elements(s, "B")[0]->hps_path);
         }},
        {"a flash device id without a type leaves every output file",
         {{PFG_CMD_OPT_OUTPUT_FILE, {{PFG_CMD_PARAM_OUTPUT_FILE_FLASH_DEVICE_ID, "F1"}}, true},
          {PFG_CMD_OPT_OUTPUT_FILE, {{PFG_CMD_PARAM_OUTPUT_FILE_BITSTREAM_ID, "B"}}, true},
          {PFG_CMD_OPT_OUTPUT_FILE, {{PFG_CMD_PARAM_OUTPUT_FILE_NAME, "o"}}, false}},
         [](PGM_COMMON_XML_PFG_PFG* s) {
             // Without an output type the id is taken out of all output files that have it, so F1
             // leaves both the POF and the JIC. The files themselves stay. A name alone is no key,
             // so the third call returns false.
             for (auto* o : FA::get_output_file_elements(s)) {
                 EXPECT_TRUE(o->flash_device_id.empty());
                 EXPECT_TRUE(o->bitstream_id.empty());
             }
             EXPECT_EQ(2u, FA::get_output_file_elements(s).size());
         }},
        {"empty lists and missing keys",
         {{PFG_CMD_OPT_RAW_FILE, {}, false},
          {PFG_CMD_OPT_ASSIGNMENT, {{PFG_CMD_PARAM_RAW_FILE_ID, "A"}}, false},
          {PFG_CMD_OPT_BITSTREAM, {{PFG_CMD_PARAM_BITSTREAM_PATH, "b.sof"}}, false},
          {PFG_CMD_OPT_FLASH_DEVICE, {{PFG_CMD_PARAM_FLASH_DEVICE_TYPE, "QF256"}}, false},
          {PFG_CMD_OPT_OUTPUT_FILE, {}, false}},
         [](PGM_COMMON_XML_PFG_PFG* s) { EXPECT_EQ(5u, s->get_childs().size()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parses the text anew for each case, so removals in one case do not affect the next.
        ROOT root = read_text(BASE);
        ASSERT_TRUE(root);
        for (const STEP& step : c.removals) EXPECT_EQ(step.result, FA::remove(root.get(), step.kind, step.params));
        c.check(root.get());
        // The tree must still be valid after a removal, even where an id now names an element that
        // is gone, as in the first case.
        EXPECT_TRUE(valid(root.get())) << text_of(root.get());
    }
    // The remaining calls are misuse and raise internal errors instead of returning false.
    ROOT root = new_setup();
    PGM_TEST::expect_internal_error(
        "Unsupported option in psf remove function", SOURCE,
        [&] {
            // Settings can be set but not removed, so remove does not support this option even
            // with a parameter that set would recognise.
            FA::remove(root.get(), PFG_CMD_OPT_SETTINGS, {{PFG_CMD_PARAM_SETTINGS_MODE, "389"}});
        },
        "PFG_COMMON");
    // The list is empty here as well, yet an option out of range raises an error, where a valid
    // option with an empty list would return false.
    PGM_TEST::expect_internal_error(
        "Unsupported option in psf set function", SOURCE, [&] { FA::set(root.get(), PFG_CMD_OPT_MAX, {}); },
        "PFG_COMMON");
    // A null root raises an error even though the list is empty, so it is not treated like the
    // plain false of an empty list. remove behaves the same way.
    PGM_TEST::expect_internal_error(
        "object", SOURCE, [&] { FA::set(nullptr, PFG_CMD_OPT_RAW_FILE, {}); }, "PFG_COMMON");
    PGM_TEST::expect_internal_error(
        "object", SOURCE, [&] { FA::remove(nullptr, PFG_CMD_OPT_RAW_FILE, {}); }, "PFG_COMMON");
}

}  // namespace
