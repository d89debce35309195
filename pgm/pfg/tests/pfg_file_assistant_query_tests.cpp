// The setup queries of PFG_FILE_ASSISTANT, the value converters and the
// enumeration mappings.
#include <gtest/gtest.h>

#include <unistd.h>

#include "pfg_assistant_fixtures.h"
#include "pfg_file_assistant.h"
#include "pgm_packet_builder.h"
#include "prog_bitassembler.h"

namespace {

using namespace PFG_TEST;
using FA = PFG_FILE_ASSISTANT;

// Every expect_internal_error call below passes this as the place the error must come from. It is
// a path without a file extension, so it has to follow any move of the assistant's source.
const char* const SOURCE = "pgm/pfg/pfg_file_assistant";

// A setup of every container, with the duplicates the queries must resolve.
const char* const FIXTURE = R"(<pfg version="1">
  <raw_files>
    <raw_file id="r1" type="HEX" bitswap="true">data.hex</raw_file>
    <raw_file id="r2" type="RBF">two.rbf</raw_file>
  </raw_files>
  <assignments>
    <assignment partition_id="P1"><raw_file_id>r1</raw_file_id><bitstream_id>B1</bitstream_id></assignment>
    <assignment partition_id="P2"><raw_file_id>r2</raw_file_id></assignment>
    <assignment partition_id="P3"><raw_file_id>r9</raw_file_id></assignment>
    <assignment partition_id="P4"><raw_file_id>r2</raw_file_id><raw_file_id>r1</raw_file_id></assignment>
    <assignment partition_id="P5"/>
  </assignments>
  <bitstreams>
    <bitstream id="B1"><path>first.sof</path><path>/abs/second.sof</path></bitstream>
    <bitstream id="B1"><path>shadow.sof</path></bitstream>
    <bitstream id="B2"><path hps_path="boot.hex" signing="PEM" security_opt_secure="3" rsu_version="7">b2.sof</path></bitstream>
  </bitstreams>
  <flash_devices>
    <flash_loader>KX10A</flash_loader>
    <flash_device type="QF256" id="F1">
      <partition id="BOOT" s_addr="0" e_addr="0xFFFF"/>
      <partition id="APP" s_addr="AUTO" e_addr="AUTO"/>
      <mbr id="M1" type="83" s_addr="0" e_addr="0xFFF"/>
    </flash_device>
    <flash_device type="QF512" id="F2" watchdog_value="100" fallback_address="0x20" ufm_source="1"
                  ufm_source_file="user.hex" config_from_cfm0_only="true" enable_user_ios_weak_pullup="false"
                  power_on_scheme="2" enable_test="true" disable_test="false">
      <partition id="APP" s_addr="0x100" e_addr="0x1FF"/>
    </flash_device>
    <flash_device type="QF512" id="F3"/>
  </flash_devices>
  <output_files>
    <output_file type="POF" name="out.pof" directory="/tmp/o"><flash_device_id>F1</flash_device_id></output_file>
    <output_file type="RBF" name="plain" directory="/tmp/o"/>
    <output_file type="JIC" name="j" directory="/tmp/o/"/>
    <output_file type="MAP" name="m" directory="rel"/>
    <output_file type="PUF" name="p" directory="/tmp/o"/>
  </output_files>
</pfg>)";

// Runs the queries on a setup with no containers at all. Lists come back empty, lookups give null
// and the bool queries return false. None of these cases may raise an internal error, since a
// missing container is ordinary input and not a caller's mistake.
TEST(PfgQueries, SetupWithoutContainers)
{
    ROOT root = new_setup();
    FA::dump(root.get());
    EXPECT_TRUE(FA::get_raw_file_elements(root.get()).empty());
    EXPECT_TRUE(FA::get_assignment_elements(root.get()).empty());
    EXPECT_TRUE(FA::get_bitstream_elements(root.get()).empty());
    EXPECT_TRUE(FA::get_flash_device_elements(root.get()).empty());
    EXPECT_TRUE(FA::get_flash_loader_elements(root.get()).empty());
    EXPECT_TRUE(FA::get_output_file_elements(root.get()).empty());
    EXPECT_TRUE(FA::get_path_elements(root.get()).empty());
    EXPECT_TRUE(FA::get_output_file_path(root.get()).empty());
    // An empty id is looked up like any other text and finds nothing here.
    EXPECT_EQ(nullptr, FA::get_raw_file_element(root.get(), ""));
    EXPECT_EQ(nullptr, FA::get_partition_element(root.get(), "APP"));
    EXPECT_EQ(nullptr, FA::get_output_file_element(root.get(), PFG_FILE_TYPE_POF));
    EXPECT_FALSE(FA::get_input_file_exists(root.get()));
    // The out parameters get a recognisable value first, so the checks prove that a query
    // returning false leaves the caller's variable alone and doesn't reset it.
    std::string dir = "kept";
    EXPECT_FALSE(FA::get_custom_db_dir(root.get(), dir));
    EXPECT_EQ("kept", dir);
    PGMIO_CONFIG_SCHEME scheme = PGMIO_CONFIG_AS;
    EXPECT_FALSE(FA::get_config_mode(root.get(), scheme));
    EXPECT_EQ(PGMIO_CONFIG_AS, scheme);
    // Reading options of an element that isn't there yields an empty list, which is how a caller
    // tells "not found" from "found, with empty values".
    EXPECT_TRUE(FA::get(root.get(), PFG_CMD_OPT_RAW_FILE, {{PFG_CMD_PARAM_RAW_FILE_ID, "r1"}}).empty());
    EXPECT_TRUE(FA::get(root.get(), PFG_CMD_OPT_BITSTREAM, {{PFG_CMD_PARAM_BITSTREAM_ID, "B1"}}).empty());
    // The record must stay untouched when the device is missing. InternalConfigurationRecord
    // checks the opposite case, where a device that is found overwrites an old value.
    DSET_KDV_DEV_OPTIONS_INFO options;
    options.watchdog_value = 77;
    EXPECT_FALSE(FA::get_internal_configuration_options(root.get(), options, "F1"));
    EXPECT_EQ(77u, options.watchdog_value);
}

// Walks the list getters and the single lookups over the fixture. Lists keep document order and
// repeat duplicate ids, as B1 shows, while a lookup by id stops at the first match.
TEST(PfgQueries, ListsAndLookups)
{
    ROOT root = read_text(FIXTURE);
    ASSERT_TRUE(root);
    auto* s = root.get();
    EXPECT_EQ((std::vector<std::string>{"r1", "r2"}), FA::get_raw_file_ids(s));
    EXPECT_EQ((std::vector<std::string>{"B1", "B1", "B2"}), FA::get_bitstream_ids(s));
    EXPECT_EQ((std::vector<std::string>{"F1", "F2", "F3"}), FA::get_flash_device_ids(s));
    EXPECT_EQ(5u, FA::get_assignment_elements(s).size());
    EXPECT_EQ(1u, FA::get_flash_loader_elements(s).size());
    // Two bitstreams of one id: the first answers.
    ASSERT_NE(nullptr, FA::get_bitstream_element(s, "B1"));
    EXPECT_EQ("first.sof", FA::get_bitstream_element(s, "B1")->path.front()->text);
    EXPECT_EQ(nullptr, FA::get_bitstream_element(s, "b1"));  // ids are case-sensitive
    // With an id only the first B1 is searched, giving first.sof and /abs/second.sof. Without an
    // id the paths of all bitstreams are joined: 2 from the first B1, 1 from the second and 1 from
    // B2 make 4.
    EXPECT_EQ(2u, FA::get_path_elements(s, "B1").size());
    EXPECT_EQ(4u, FA::get_path_elements(s).size());
    EXPECT_TRUE(FA::get_path_elements(s, "B9").empty());
    EXPECT_NE(nullptr, FA::get_path_element(s, "/abs/second.sof", "B1"));
    EXPECT_EQ(nullptr, FA::get_path_element(s, "/abs/../abs/second.sof", "B1"));  // exact text only
    // This path exists in the setup, but under the second B1, which a lookup by id never reaches.
    EXPECT_EQ(nullptr, FA::get_path_element(s, "shadow.sof", "B1"));
    EXPECT_EQ(2u, FA::get_partition_elements(s, "F1").size());
    EXPECT_EQ(1u, FA::get_mbr_elements(s, "F1").size());
    // M1 exists but has no partitions inside it, so the answer is an empty list.
    EXPECT_TRUE(FA::get_mbr_partition_elements(s, "F1", "M1").empty());
    // P4 names r2 and then r1. The singular getter returns the first child, the plural one returns
    // both.
    EXPECT_EQ("r2", FA::get_raw_file_id_element(s, "P4")->text);
    EXPECT_EQ(2u, FA::get_raw_file_id_elements(s, "P4").size());
    // P5 is present but has no children, and P2 has a raw file but no bitstream. Callers must
    // expect null even when the assignment itself is found.
    EXPECT_EQ(nullptr, FA::get_raw_file_id_element(s, "P5"));
    EXPECT_EQ(nullptr, FA::get_bitstream_id_element(s, "P2"));
    EXPECT_EQ("B1", FA::get_bitstream_id_element(s, "P1")->text);
    auto* pof = FA::get_output_file_element(s, PFG_FILE_TYPE_POF);
    ASSERT_NE(nullptr, pof);
    EXPECT_NE(nullptr, FA::get_flash_device_id_element(pof, "F1"));
    // F2 is a device of the setup, but the POF output lists only F1. The lookup searches the
    // children of the output file, not the devices of the setup.
    EXPECT_EQ(nullptr, FA::get_flash_device_id_element(pof, "F2"));
    EXPECT_EQ(nullptr, FA::get_bitstream_id_element(pof, "B1"));
    EXPECT_EQ(nullptr, FA::get_file_options_element(pof));
    EXPECT_TRUE(FA::get_secondary_file_elements(pof).empty());
    // The kind of an input is found from its id alone: B2 is among the bitstreams and r2 among the
    // raw files. P1 is only the partition id of an assignment, so it counts as neither.
    EXPECT_EQ(PGM_XML_ENUM_BITSTREAM, FA::get_input_file_type(s, "B2"));
    EXPECT_EQ(PGM_XML_ENUM_RAW_FILE, FA::get_input_file_type(s, "r2"));
    EXPECT_EQ(PGM_XML_ENUM__INVALID__, FA::get_input_file_type(s, "P1"));
    EXPECT_TRUE(FA::get_input_file_exists(s));
}

// Uses APP, which both F1 and F2 define, and BOOT, which only F1 defines, to fix how a partition
// is chosen when ids repeat across devices. This differs from bitstreams, where the first
// duplicate wins.
TEST(PfgQueries, PartitionsOfSeveralDevices)
{
    ROOT root = read_text(FIXTURE);
    ASSERT_TRUE(root);
    auto* f1 = FA::get_flash_device_element(root.get(), "F1");
    auto* f2 = FA::get_flash_device_element(root.get(), "F2");
    // The last device that has the partition wins; with a device id only it is searched.
    EXPECT_EQ(f2->partition.front(), FA::get_partition_element(root.get(), "APP"));
    EXPECT_EQ(f1->partition.back(), FA::get_partition_element(root.get(), "APP", "F1"));
    EXPECT_EQ(f1->partition.front(), FA::get_partition_element(root.get(), "BOOT"));
    EXPECT_EQ(nullptr, FA::get_partition_element(root.get(), "BOOT", "F2"));
    // Only the first child of each kind is compared; a double match gives the id twice.
    EXPECT_EQ((std::vector<std::string>{"P1", "P1"}), FA::get_partition_ids(root.get(), "B1", "r1"));
    // P2 and P4 both have r2 as their first raw file id. P4 also lists r1, but as its second
    // child, which is why it is missing from the r1 answer above.
    EXPECT_EQ((std::vector<std::string>{"P2", "P4"}), FA::get_partition_ids(root.get(), "", "r2"));
    // Empty ids match nothing, not even P5, which has neither child. A missing child is therefore
    // not treated as equal to an empty id.
    EXPECT_TRUE(FA::get_partition_ids(root.get(), "", "").empty());
}

// A setup may hold several containers of one kind, but the lookups read only the first. Items
// added to a later container stay in the tree and are not found by these queries.
TEST(PfgQueries, OnlyTheFirstContainerCounts)
{
    ROOT root = read_text(FIXTURE);
    ASSERT_TRUE(root);
    // Second containers of every kind, each with an item the first one lacks.
    add(add(root.get(), PGM_XML_ENUM_RAW_FILES), PGM_XML_ENUM_RAW_FILE)->write_attribute_string("id", "late");
    // The inner add creates the container and the outer one the item inside it, so each call here
    // makes a fresh second container instead of extending the first.
    auto* a = add(add(root.get(), PGM_XML_ENUM_ASSIGNMENTS), PGM_XML_ENUM_ASSIGNMENT);
    a->write_attribute_string("partition_id", "late");
    add(add(root.get(), PGM_XML_ENUM_BITSTREAMS), PGM_XML_ENUM_BITSTREAM)->write_attribute_string("id", "late");
    add(add(root.get(), PGM_XML_ENUM_FLASH_DEVICES), PGM_XML_ENUM_FLASH_DEVICE)->write_attribute_string("id", "late");
    add(add(root.get(), PGM_XML_ENUM_OUTPUT_FILES), PGM_XML_ENUM_OUTPUT_FILE)->write_attribute_string("type", "SVF");
    add(root.get(), PGM_XML_ENUM_SETTINGS)->write_attribute_string("mode", "PS");
    EXPECT_EQ(nullptr, FA::get_raw_file_element(root.get(), "late"));
    EXPECT_EQ(nullptr, FA::get_assignment_element(root.get(), "late"));
    EXPECT_EQ(nullptr, FA::get_bitstream_element(root.get(), "late"));
    EXPECT_EQ(nullptr, FA::get_flash_device_element(root.get(), "late"));
    EXPECT_EQ(nullptr, FA::get_output_file_element(root.get(), PFG_FILE_TYPE_SVF));
    // The five types are those of the fixture's own container. The SVF entry added above would
    // make six if the containers were merged.
    EXPECT_EQ(5u, FA::get_output_file_types(root.get()).size());
}

// Checks how an output path is built from directory, name and type, and how the list of types
// splits into two by the optional flag.
TEST(PfgQueries, OutputFilePathsAndTypes)
{
    ROOT root = read_text(FIXTURE);
    ASSERT_TRUE(root);
    // The MAP output has the relative directory "rel", whose full path depends on where the test
    // runs, so the expected text is built from the current directory.
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    // A name that ends in the extension gets it again.
    const std::vector<std::string> expected = {"/tmp/o/out.pof.pof", "/tmp/o/plain.rbf", "/tmp/o/j.jic",
                                               std::string(cwd) + "/rel/m.map", "/tmp/o/p"};
    std::vector<std::string> got;
    // The list follows the order of the output files. The trailing slash of "/tmp/o/" must not be
    // doubled in the JIC path, and the PUF output, which maps to no known type, keeps its bare
    // name without an extension.
    for (const FIO_PATH& p : FA::get_output_file_path(root.get())) got.push_back(p.fullpath());
    EXPECT_EQ(expected, got);

    const std::vector<PFG_FILE_TYPE> all = FA::get_output_file_types(root.get());
    // The unknown PUF type appears as PFG_FILE_TYPE_NONE and is not dropped, so the list still has
    // one entry for each output file.
    EXPECT_EQ((std::vector<PFG_FILE_TYPE>{PFG_FILE_TYPE_POF, PFG_FILE_TYPE_RBF, PFG_FILE_TYPE_JIC, PFG_FILE_TYPE_MAP,
                                          PFG_FILE_TYPE_NONE}),
              all);
    const auto with = FA::get_output_file_types(root.get(), true);
    const auto without = FA::get_output_file_types(root.get(), false);
    EXPECT_EQ((std::vector<PFG_FILE_TYPE>{PFG_FILE_TYPE_POF, PFG_FILE_TYPE_JIC}), with);
    // Each type in exactly one answer, both in the order of the whole list.
    std::vector<PFG_FILE_TYPE> merged;
    // Rebuilds the whole list by taking each type from whichever half has it next. POF comes from
    // the first half, RBF from the second, JIC from the first, then MAP and NONE from the second.
    // A type missing or out of order in its half would leave a gap in the merged list.
    size_t i = 0, j = 0;
    for (PFG_FILE_TYPE t : all) {
        if (i < with.size() && with[i] == t)
            merged.push_back(with[i++]);
        else if (j < without.size() && without[j] == t)
            merged.push_back(without[j++]);
    }
    EXPECT_EQ(all, merged);
    // The merge can't see entries left over at the end of either half, so the sizes are compared
    // as well: 2 + 3 = 5.
    EXPECT_EQ(all.size(), with.size() + without.size());
}

// Covers both forms of the input path query: all paths of the setup, and the one file that a given
// assignment stands for.
TEST(PfgQueries, InputFilePaths)
{
    ROOT root = read_text(FIXTURE);
    ASSERT_TRUE(root);
    auto* s = root.get();
    std::vector<std::string> inputs;
    for (const FIO_PATH& p : FA::get_input_file_path(s)) inputs.push_back(p.fullpath());
    // Relative names are passed through FIO_PATH on the expected side too, so the test doesn't
    // depend on its working directory. The list holds bitstream paths only, including those of the
    // duplicate B1; data.hex and two.rbf are not in it.
    EXPECT_EQ((std::vector<std::string>{FIO_PATH("first.sof").fullpath(), "/abs/second.sof",
                                        FIO_PATH("shadow.sof").fullpath(), FIO_PATH("b2.sof").fullpath()}),
              inputs);
    // Each row is an assignment and the full path it must resolve to. An empty path means that no
    // file could be named, which is not an error: P3 refers to r9, which no raw file has.
    const struct {
        const char* partition;
        std::string path;
    } cases[] = {
        {"P1", FIO_PATH("first.sof").fullpath()},  // the bitstream wins over the raw file
        {"P2", FIO_PATH("two.rbf").fullpath()},
        {"P3", ""},  // no raw file of that id
        {"P5", ""},  // neither kind of child
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.path, FA::get_input_file_path(s, FA::get_assignment_element(s, c.partition)).fullpath())
            << c.partition;
    // A bitstream without a path names no file.
    auto* bitstream = FA::get_bitstream_element(s, "B2");
    bitstream->remove_child(bitstream->path.front(), true);
    // P5 has no children of its own, so the id added next is the only one the query can follow. It
    // leads to B2, which is found but has lost its single path.
    auto* a = FA::get_assignment_element(s, "P5");
    add(a, PGM_XML_ENUM_BITSTREAM_ID)->write_string("B2");
    EXPECT_TRUE(FA::get_input_file_path(s, a).empty());
}

// Checks how the attributes of a flash device become the options record. F2 sets the attributes
// and F3 sets none, so the second half fixes the defaults.
TEST(PfgQueries, InternalConfigurationRecord)
{
    ROOT root = read_text(FIXTURE);
    ASSERT_TRUE(root);
    DSET_KDV_DEV_OPTIONS_INFO o;
    ASSERT_TRUE(FA::get_internal_configuration_options(root.get(), o, "F2"));
    EXPECT_EQ(2u, o.por);
    // The single attribute enable_user_ios_weak_pullup drives both pull-up fields.
    EXPECT_FALSE(o.io_pullup);
    EXPECT_FALSE(o.spi_io_pullup);
    EXPECT_FALSE(o.config_from_cfm0_only);  // the negation of the attribute
    // No attribute enables the watchdog directly: giving watchdog_value="100" turns it on, and
    // fallback_address="0x20" does the same for the fallback. F3 gives neither, so both are off
    // there.
    EXPECT_TRUE(o.watchdog_enable);
    EXPECT_EQ(100u, o.watchdog_value);
    EXPECT_TRUE(o.fallback_enable);
    EXPECT_EQ(0x20u, o.fallback_address);
    // The fixture says ufm_source="1", yet 2 is expected because ufm_source_file is also given.
    EXPECT_EQ(2u, o.ufm_source);  // a source file wins over ufm_source
    EXPECT_EQ("user.hex", o.ufm_filepath);
    EXPECT_TRUE(o.enable_test);
    EXPECT_FALSE(o.disable_test);
    EXPECT_TRUE(o.use_ssmclk);

    DSET_KDV_DEV_OPTIONS_INFO d;
    // An old value must not survive: F3 has no watchdog value, so 5 has to become 0 and not be
    // left as it was.
    d.watchdog_value = 5;
    ASSERT_TRUE(FA::get_internal_configuration_options(root.get(), d, "F3"));
    EXPECT_FALSE(d.watchdog_enable);
    EXPECT_EQ(0u, d.watchdog_value);
    EXPECT_FALSE(d.fallback_enable);
    EXPECT_EQ(0u, d.ufm_source);
    // The attribute is absent here and counts as false, and the field holds its negation, so the
    // default is true.
    EXPECT_TRUE(d.config_from_cfm0_only);
    EXPECT_TRUE(d.io_pullup);
}

// get_config_mode answers from the settings element if there is one, and otherwise works the
// scheme out from the first bitstream path and records it in a new settings element. The query can
// thus change the setup it is given.
TEST(PfgQueries, ConfigurationMode)
{
    PGM_TEST::TempDir dir;
    // Scripts belong to BITASM_MGR and not to this test, so they are cleared here and again after
    // the loop to keep them from leaking between tests.
    BITASM_MGR::clear_scripts();
    // Registers what the assembler should report for a file and returns the path for use in the
    // table. The key is the full path, and no file is written. Passing nullopt leaves the
    // programming mode unset.
    auto script = [&](const std::string& name, std::optional<int> mode) {
        BITASM_SCRIPT s;
        s.device_name = "KX10A";
        s.prog_mode = mode;
        BITASM_MGR::set_script(FIO_PATH(dir.file(name)).fullpath(), s);
        return dir.file(name);
    };
    const struct {
        std::string path;  // the first path of the first bitstream
        PGMIO_CONFIG_SCHEME scheme;
        const char* recorded;  // the mode of the settings element added ("" none)
    } cases[] = {
        {script("a.sof", 13), PGMIO_CONFIG_AS4, "ASX4"},
        {script("upper.SOF", 20), PGMIO_CONFIG_LNST8, "LNSTX8"},
        {script("b.sof", std::nullopt), PGMIO_CONFIG_PS, "PS"},  // no trait: scheme 0
        {dir.file("c.rbf"), PGMIO_CONFIG_LNST8, "LNSTX8"},
        {script("fpp.sof", 6), PGMIO_CONFIG_FPP, ""},  // a scheme without a mode is not recorded
        // Files read by the assembler: the mode packet, and a file it cannot read.
        {PGM_TEST::PacketFileBuilder("SOF").text(2, "KX10A").u32(52, 21).terminator().write(dir.file("real.sof")),
         PGMIO_CONFIG_LNST16, "LNSTX16"},
        {dir.write("junk.sof", "not a packet file"), PGMIO_CONFIG_PS, "PS"},
    };
    // Each case needs a fresh setup, because a settings element recorded by one case would answer
    // for the next.
    for (const auto& c : cases) {
        ROOT root = new_setup();
        FA::set(root.get(), PFG_CMD_OPT_BITSTREAM,
                {{PFG_CMD_PARAM_BITSTREAM_ID, "B"}, {PFG_CMD_PARAM_BITSTREAM_PATH, c.path}});
        // The first call derives the scheme from the file and the second must agree with it. Where
        // a mode was recorded, the second call finds the settings element and must not add
        // another, hence the count of exactly one.
        for (int call = 0; call < 2; ++call) {
            PGMIO_CONFIG_SCHEME scheme = PGMIO_CONFIG_ILLEGAL;
            EXPECT_TRUE(FA::get_config_mode(root.get(), scheme)) << c.path;
            EXPECT_EQ(c.scheme, scheme) << c.path << " call " << call;
            if (*c.recorded) {
                ASSERT_EQ(1u, root->settings.size()) << c.path;
                EXPECT_EQ(c.recorded, pgm_common_xml_enum_name(root->settings.front()->mode));
            } else {
                // For scheme 6 there is no mode to write, so both calls have to derive the answer
                // from the file again.
                EXPECT_TRUE(root->settings.empty()) << c.path;
            }
        }
        EXPECT_TRUE(valid(root.get())) << c.path;
    }
    // Checked after all the cases, including the file that can't be read, so a reader left open on
    // the failure path would show up here.
    EXPECT_EQ(0u, BITASM_MGR::open_reader_count());
    BITASM_MGR::clear_scripts();

    // Settings answer first; a mode not given is the illegal scheme.
    ROOT fpp = read_text(R"(<pfg version="1"><settings mode="FPP" custom_db_dir="/db"/></pfg>)");
    PGMIO_CONFIG_SCHEME scheme = PGMIO_CONFIG_PS;
    EXPECT_TRUE(FA::get_config_mode(fpp.get(), scheme));
    // The mode text FPP maps to the PP8 scheme and not to PGMIO_CONFIG_FPP, so this differs from
    // the fpp.sof case above, where the scheme came from the file.
    EXPECT_EQ(PGMIO_CONFIG_PP8, scheme);
    std::string db;
    EXPECT_TRUE(FA::get_custom_db_dir(fpp.get(), db));
    EXPECT_EQ("/db", db);
    // An empty settings element still counts as an answer: the result is true with the illegal
    // scheme, whereas a setup without settings or bitstreams gives false.
    ROOT unset = new_setup();
    add(unset.get(), PGM_XML_ENUM_SETTINGS);
    EXPECT_TRUE(FA::get_config_mode(unset.get(), scheme));
    EXPECT_EQ(PGMIO_CONFIG_ILLEGAL, scheme);
    EXPECT_TRUE(FA::get_custom_db_dir(unset.get(), db));
    // The variable held "/db" from the query before, so this also shows that a missing attribute
    // overwrites the caller's text.
    EXPECT_EQ("", db);

    // A bitstream without a path: false, nothing added.
    ROOT empty = new_setup();
    add(add(empty.get(), PGM_XML_ENUM_BITSTREAMS), PGM_XML_ENUM_BITSTREAM);
    scheme = PGMIO_CONFIG_AS;
    EXPECT_FALSE(FA::get_config_mode(empty.get(), scheme));
    EXPECT_EQ(PGMIO_CONFIG_AS, scheme);
    EXPECT_TRUE(empty->settings.empty());
}

// FA::get takes a list of parameters to read. The ids, and for a bitstream also the path, select
// the element; the values given for the other parameters are placeholders that the answer
// replaces.
TEST(PfgQueries, ReadingRawFileAndBitstreamOptionsBack)
{
    ROOT root = read_text(FIXTURE);
    ASSERT_TRUE(root);
    const PFG_PARAM_LIST raw = FA::get(root.get(), PFG_CMD_OPT_RAW_FILE,
                                       {{PFG_CMD_PARAM_RAW_FILE_TYPE, ""},
                                        {PFG_CMD_PARAM_RAW_FILE_ID, "r1"},
                                        {PFG_CMD_PARAM_RAW_FILE_BITSWAP, ""},
                                        {PFG_CMD_PARAM_RAW_FILE_RAW_FILE, "ignored"}});
    // The text "ignored" is replaced by the stored data.hex. Enumerations come back as the decimal
    // text of their number, so HEX reads as 314, and the bitswap flag reads as 1.
    EXPECT_EQ((PFG_PARAM_LIST{{PFG_CMD_PARAM_RAW_FILE_ID, "r1"},
                              {PFG_CMD_PARAM_RAW_FILE_TYPE, "314"},
                              {PFG_CMD_PARAM_RAW_FILE_BITSWAP, "1"},
                              {PFG_CMD_PARAM_RAW_FILE_RAW_FILE, "data.hex"}}),
              raw);
    EXPECT_TRUE(FA::get(root.get(), PFG_CMD_OPT_RAW_FILE, {{PFG_CMD_PARAM_RAW_FILE_ID, "R1"}}).empty());

    // The path is found by its full path and echoed as asked.
    const std::string other_form = FIO_PATH("b2.sof").fullpath();
    const PFG_PARAM_LIST bits = FA::get(root.get(), PFG_CMD_OPT_BITSTREAM,
                                        {{PFG_CMD_PARAM_BITSTREAM_ID, "B2"},
                                         {PFG_CMD_PARAM_BITSTREAM_PATH, other_form},
                                         {PFG_CMD_PARAM_BITSTREAM_PATH_SIGNING, ""},
                                         {PFG_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_SECURE, ""},
                                         {PFG_CMD_PARAM_BITSTREAM_PATH_COMPRESSION, ""},
                                         {PFG_CMD_PARAM_BITSTREAM_PATH_HPS_PATH, ""},
                                         {PFG_CMD_PARAM_BITSTREAM_PATH_RSU_VERSION, ""},
                                         {PFG_CMD_PARAM_BITSTREAM_PATH_KEY1, ""}});
    // Security level "3" is an enumeration too and comes back as 111, while rsu_version is passed
    // on as 7. The HPS path is expanded to its full form. Compression and the key aren't in the
    // fixture, so they give "0" and an empty text.
    EXPECT_EQ((PFG_PARAM_LIST{{PFG_CMD_PARAM_BITSTREAM_ID, "B2"},
                              {PFG_CMD_PARAM_BITSTREAM_PATH, other_form},
                              {PFG_CMD_PARAM_BITSTREAM_PATH_SIGNING, "428"},
                              {PFG_CMD_PARAM_BITSTREAM_PATH_SECURITY_OPT_SECURE, "111"},
                              {PFG_CMD_PARAM_BITSTREAM_PATH_COMPRESSION, "0"},
                              {PFG_CMD_PARAM_BITSTREAM_PATH_HPS_PATH, FIO_PATH("boot.hex").fullpath()},
                              {PFG_CMD_PARAM_BITSTREAM_PATH_RSU_VERSION, "7"},
                              {PFG_CMD_PARAM_BITSTREAM_PATH_KEY1, ""}}),
              bits);
    // A path that is not there: only the id.
    EXPECT_EQ((PFG_PARAM_LIST{{PFG_CMD_PARAM_BITSTREAM_ID, "B1"}}),
              FA::get(root.get(), PFG_CMD_OPT_BITSTREAM,
                      {{PFG_CMD_PARAM_BITSTREAM_ID, "B1"}, {PFG_CMD_PARAM_BITSTREAM_PATH, "shadow.sof"}}));
}

// Compares the debug dump as exact text, so a changed label, tab or padding fails the test.
TEST(PfgQueries, DumpCountsContainers)
{
    PGM_TEST::SettingOverride debug("msg_local_debug", 2);
    PGM_TEST::EnvOverride env("BRENMOR_DEBUG", "");
    ROOT root = read_text(FIXTURE);
    ASSERT_TRUE(root);
    // The fixture has no settings element, so one is added to get a count of 1 on that line.
    add(root.get(), PGM_XML_ENUM_SETTINGS)->write_attribute_string("mode", "PS");
    // Capturing starts only after the setup is read and extended, so that nothing but the output
    // of dump is compared.
    testing::internal::CaptureStderr();
    FA::dump(root.get());
    const std::string full = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        "[PFG_COMMON:2] PFG element count\n"
        "[PFG_COMMON:2] \tsettings        = 1\n"
        "[PFG_COMMON:2] \traw_files       = 1\n"
        "[PFG_COMMON:2] \tassignments     = 1\n"
        "[PFG_COMMON:2] \tbitstreams      = 1\n"
        "[PFG_COMMON:2] \tflash_devices   = 1\n"
        "[PFG_COMMON:2] \t\tflash_loader    = 1\n"
        "[PFG_COMMON:2] \t\tflash_device    = 3\n"
        "[PFG_COMMON:2] \toutput_files    = 1\n",
        full);
    ROOT bare = new_setup();
    testing::internal::CaptureStderr();
    FA::dump(bare.get());
    const std::string bare_text = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, bare_text.find("\tflash_devices   = 0\n"));
    // The loader and device counts are indented by two tabs and appear only when the container
    // exists. The flash_devices line has a single tab, so it doesn't match this search.
    EXPECT_EQ(std::string::npos, bare_text.find("\t\tflash_"));
}

// Null arguments and unsupported options or values are mistakes of the caller and raise internal
// errors, unlike the missing elements in the tests above, which give empty answers.
TEST(PfgQueries, CallerErrorsAreInternalErrors)
{
    ROOT root = new_setup();
    // Each row pairs the expected condition text with a call. The calls are wrapped in functions
    // so that they run inside expect_internal_error and not while the table is built. The casts to
    // a null pointer of a given type select the overload of get_file_options_element.
    const struct {
        const char* condition;
        std::function<void()> body;
    } cases[] = {
        {"object", [] { FA::get_raw_file_elements(nullptr); }},
        {"object",
         [] {
             PGMIO_CONFIG_SCHEME scheme{};
             FA::get_config_mode(nullptr, scheme);
         }},
        {"object",
         [] {
             std::string d;
             FA::get_custom_db_dir(nullptr, d);
         }},
        {"object", [] { FA::dump(nullptr); }},
        {"assignment", [&] { FA::get_input_file_path(root.get(), nullptr); }},
        {"output_file", [] { FA::get_file_options_element(static_cast<PGM_COMMON_XML_PFG_OUTPUT_FILE*>(nullptr)); }},
        {"secondary_file",
         [] { FA::get_file_options_element(static_cast<PGM_COMMON_XML_PFG_SECONDARY_FILE*>(nullptr)); }},
        {"Unsupported option in psf get function", [&] { FA::get(root.get(), PFG_CMD_OPT_SETTINGS, {}); }},
        {"Fail to map xml enum to config mode", [] { FA::map_enum_to_config_mode(PGM_XML_ENUM_RBF); }},
        {"Fail to map xml enum to pgm operation mask", [] { FA::map_enum_to_pgm_op_mask(PGM_XML_ENUM__INVALID__); }},
        {"Fail to map xml enum to security level", [] { FA::map_enum_to_security_level(PGM_XML_ENUM_P); }},
        {"Fail to map xml enum to svfe voltage type", [] { FA::map_enum_to_svfe_voltage_type(PGM_XML_ENUM_0); }},
    };
    for (const auto& c : cases) PGM_TEST::expect_internal_error(c.condition, SOURCE, c.body, "PFG_COMMON");

    // These two cases need elements that exist, so that the foreign parameter is the only thing
    // wrong with the request. Each uses a parameter that belongs to the other option.
    ROOT fixture = read_text(FIXTURE);
    PGM_TEST::expect_internal_error(
        "pair_local.first == PFG_CMD_PARAM_RAW_FILE_ID", SOURCE,
        [&] {
            FA::get(fixture.get(), PFG_CMD_OPT_RAW_FILE,
                    {{PFG_CMD_PARAM_RAW_FILE_ID, "r1"}, {PFG_CMD_PARAM_BITSTREAM_ID, ""}});
        },
        "PFG_COMMON");
    PGM_TEST::expect_internal_error(
        "pair_local.first == PFG_CMD_PARAM_BITSTREAM_ID || pair_local.first == PFG_CMD_PARAM_BITSTREAM_PATH", SOURCE,
        [&] {
            FA::get(fixture.get(), PFG_CMD_OPT_BITSTREAM,
                    {{PFG_CMD_PARAM_BITSTREAM_ID, "B2"},
                     {PFG_CMD_PARAM_BITSTREAM_PATH, "b2.sof"},
                     {PFG_CMD_PARAM_RAW_FILE_ID, ""}});
        },
        "PFG_COMMON");
}

TEST(PfgValues, TextConversions)
{
    // Only "ON", "on" and "1" are true. Mixed case, trailing blanks and words such as "true"
    // quietly give false and raise no error.
    const struct {
        const char* text;
        bool value;
    } bools[] = {{"ON", true},  {"on", true},  {"1", true},     {"On", false},  {"oN", false},
                 {"1 ", false}, {"01", false}, {"true", false}, {"yes", false}, {"", false}};
    for (const auto& c : bools) EXPECT_EQ(c.value, FA::convert_string_to_bool(c.text)) << '"' << c.text << '"';
    EXPECT_EQ("1", FA::convert_bool_to_string(true));
    EXPECT_EQ("0", FA::convert_bool_to_string(false));
    EXPECT_EQ("389", FA::convert_xml_enum_to_string(PGM_XML_ENUM_PS));
    // The largest 32-bit value must survive, which a conversion through a signed 32-bit number
    // would not manage.
    EXPECT_EQ("4294967295", std::to_string(FA::convert_string_to_dword("4294967295")));
    EXPECT_EQ(12345u, FA::convert_string_to_dword("12345"));
    // Enumeration values travel as numbers in text, so renumbering the enumeration breaks this
    // check and the literal numbers expected from FA::get.
    EXPECT_EQ(PGM_XML_ENUM_ASX4, FA::convert_string_to_xml_enum("392"));
    // Round trip of every value through its text.
    for (uint32_t v : {0u, 7u, 481u, 65535u}) EXPECT_EQ(v, FA::convert_string_to_dword(FA::convert_dword_to_string(v)));
}

TEST(PfgValues, EnumerationMappings)
{
    const struct {
        PGM_COMMON_XML_ENUM xml;
        PGMIO_CONFIG_SCHEME scheme;
        const char* text;
    } modes[] = {
        {PGM_XML_ENUM_PS, PGMIO_CONFIG_PS, "PS"},
        {PGM_XML_ENUM_FPP, PGMIO_CONFIG_PP8, "FPP"},
        {PGM_XML_ENUM_ASX1, PGMIO_CONFIG_AS, "ASX1"},
        {PGM_XML_ENUM_ASX4, PGMIO_CONFIG_AS4, "ASX4"},
        {PGM_XML_ENUM_LNSTX8, PGMIO_CONFIG_LNST8, "LNSTX8"},
        {PGM_XML_ENUM_LNSTX16, PGMIO_CONFIG_LNST16, "LNSTX16"},
        {PGM_XML_ENUM_LNSTX32, PGMIO_CONFIG_LNST32, "LNSTX32"},
        {PGM_XML_ENUM_INTERNAL, PGMIO_CONFIG_INTERNAL, "INTERNAL"},
    };
    // Each mode is mapped to its scheme, then back to text, and the text must equal the
    // enumeration's own name. FPP, for example, goes to PP8 and returns as "FPP".
    for (const auto& m : modes) {
        EXPECT_EQ(m.scheme, FA::map_enum_to_config_mode(m.xml)) << m.text;
        EXPECT_EQ(m.text, FA::map_enum_to_mode(FA::map_enum_to_config_mode(m.xml)));
        EXPECT_EQ(m.text, pgm_common_xml_enum_name(m.xml));  // the text names the same value
    }
    // The invalid value is an accepted input here and means "not given", while a valid value that
    // is no mode, such as RBF, raises an internal error.
    EXPECT_EQ(PGMIO_CONFIG_ILLEGAL, FA::map_enum_to_config_mode(PGM_XML_ENUM__INVALID__));
    // Schemes without a mode of their own fall back to LNSTX8, so the text can't be mapped back to
    // them: ILLEGAL gives "LNSTX8", which stands for LNST8.
    EXPECT_EQ("LNSTX8", FA::map_enum_to_mode(PGMIO_CONFIG_ILLEGAL));
    EXPECT_EQ("LNSTX8", FA::map_enum_to_mode(PGMIO_CONFIG_FPP));

    EXPECT_EQ(0x1u, FA::map_enum_to_pgm_op_mask(PGM_XML_ENUM_P));
    EXPECT_EQ(0x2u, FA::map_enum_to_pgm_op_mask(PGM_XML_ENUM_V));
    // The mask is a set of bits: 0x5 is the 0x1 of P together with 0x4.
    EXPECT_EQ(0x5u, FA::map_enum_to_pgm_op_mask(PGM_XML_ENUM_PB));
    const PGM_COMMON_XML_ENUM levels[] = {PGM_XML_ENUM_0, PGM_XML_ENUM_1, PGM_XML_ENUM_2, PGM_XML_ENUM_3};
    // The position in the array is the expected result, here and for the voltages below, so the
    // order of the entries matters.
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(i, FA::map_enum_to_security_level(levels[i]));
    const PGM_COMMON_XML_ENUM volts[] = {PGM_XML_ENUM_1_5V, PGM_XML_ENUM_1_8V, PGM_XML_ENUM_2_5V, PGM_XML_ENUM_3_3V,
                                         PGM_XML_ENUM_5_0V};
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(i, static_cast<unsigned>(FA::map_enum_to_svfe_voltage_type(volts[i])));

    const struct {
        FIO_EXTENSION_TYPE ext;
        PFG_FILE_TYPE type;
    } exts[] = {
        {84, PFG_FILE_TYPE_SOF},    {85, PFG_FILE_TYPE_POF},    {86, PFG_FILE_TYPE_JAM},  {87, PFG_FILE_TYPE_JBC},
        {88, PFG_FILE_TYPE_SVF},    {89, PFG_FILE_TYPE_HEXOUT}, {91, PFG_FILE_TYPE_RBF},  {101, PFG_FILE_TYPE_MAP},
        {103, PFG_FILE_TYPE_TTF},   {106, PFG_FILE_TYPE_RPD},   {108, PFG_FILE_TYPE_JIC}, {113, PFG_FILE_TYPE_EKP},
        {253, PFG_FILE_TYPE_CCERT}, {254, PFG_FILE_TYPE_RIM},   {92, PFG_FILE_TYPE_NONE}, {0, PFG_FILE_TYPE_NONE}};
    for (const auto& e : exts) {
        // The second argument changes the result for extension 106 alone, which becomes SEC_RPD
        // instead of RPD. For the other rows both calls must agree.
        const PFG_FILE_TYPE secure = e.ext == 106 ? PFG_FILE_TYPE_SEC_RPD : e.type;
        EXPECT_EQ(e.type, FA::map_ext_to_pfg_file_type(e.ext, false)) << e.ext;
        EXPECT_EQ(secure, FA::map_ext_to_pfg_file_type(e.ext, true)) << e.ext;
        // The extension is the one the capability table gives the type.
        if (e.type != PFG_FILE_TYPE_NONE) {
            // Checks the way back from type to extension, so the two tables can't drift apart.
            // NONE is skipped because several extensions lead to it, such as 92 and 0.
            EXPECT_EQ(e.ext, PFG_DB::get_fio_ext_enum(e.type)) << e.ext;
        }
    }
}

}  // namespace
