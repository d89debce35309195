/*
 * Runs the control-data readers of NPCF_DATA_SERVER against JSON and checks both what they return
 * and how they refuse bad input. Shipped data is read without setup; hand-written data goes into a
 * temporary folder, and BRENMOR_DEVDB_DIR is pointed at it before the reader is called. The family
 * and device readers hand back a record that the test owns, or null, while read_jtag_bsr fills the
 * caller's record and answers with a bool. Malformed cases run from tables and expect no record at
 * all rather than a partly filled one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pgm_test_support.h"
#include "prog_ctrlfile.h"

namespace {

TEST(ProgCtrlfile, ShippedLayout)
{
    DIZ_IVO_JTAG_BSR bsr;
    ASSERT_TRUE(NPCF_DATA_SERVER::read_jtag_bsr("tev7ae48", bsr));
    EXPECT_EQ(bsr.polarity, 0);
    // This has to be an ASSERT: the lines below index entries 0 and 2, which would be out of
    // bounds in a shorter list.
    ASSERT_EQ(bsr.entries.size(), 4u);
    EXPECT_EQ(bsr.entries[2].pin_name, "IO3");
    EXPECT_FALSE(bsr.entries[2].editable);
    EXPECT_TRUE(bsr.entries[0].editable);
    // The same record, still holding four entries, is passed again, so the next check shows that a
    // failed read leaves nothing of the earlier device behind.
    EXPECT_FALSE(NPCF_DATA_SERVER::read_jtag_bsr("TEV7B72", bsr));
    EXPECT_TRUE(bsr.entries.empty());
}

TEST(ProgCtrlfile, MalformedDataGiveNothing)
{
    // Where a case holds a device, it is named D, the name asked for below, so the refusal comes
    // from the bad value and not from a failed name match.
    const struct {
        const char* what;
        std::string json;
    } cases[] = {
        {"not JSON", "{"},
        {"devices not a list", "{\"devices\": 3}"},
        {"polarity too large", "{\"devices\": [{\"name\": \"D\", \"polarity\": 256, \"cells\": []}]}"},
        {"cell without pin", "{\"devices\": [{\"name\": \"D\", \"cells\": [{\"editable\": true}]}]}"},
        {"editable not bool", "{\"devices\": [{\"name\": \"D\", \"cells\": [{\"pin\": \"A\", \"editable\": 1}]}]}"},
    };
    for (const auto& c : cases) {
        PGM_TEST::TempDir dir;
        dir.write("ctrl_bsr.json", c.json);
        // Declared after dir, so it is destroyed first and the override ends before the folder
        // object does.
        PGM_TEST::EnvOverride db("BRENMOR_DEVDB_DIR", dir.path());
        DIZ_IVO_JTAG_BSR bsr;
        // Two dummy entries go in first; with an empty list the check below would pass even if the
        // reader left the record untouched.
        bsr.entries.resize(2);
        EXPECT_FALSE(NPCF_DATA_SERVER::read_jtag_bsr("D", bsr)) << c.what;
        EXPECT_TRUE(bsr.entries.empty()) << c.what;
    }
}

TEST(ProgCtrlfile, FamilyControlData)
{
    // The shipped data: a family with an option-bits block and one without.
    std::unique_ptr<NPCF_INFO> holdwen(NPCF_DATA_SERVER::brenmor_get_npcf_info("HOLDWEN"));
    ASSERT_NE(holdwen, nullptr);
    EXPECT_EQ(holdwen->get_cb_data_width(), 8u);
    bool option_block = false;
    for (const NPCF_BLOCK& block : *holdwen->get_block_list()) {
        // Blocks of other types are passed over; option_block records that at least one block of
        // type 33 was really looked at.
        if (block.get_type() != 33) continue;
        option_block = true;
        ASSERT_FALSE(block.get_dyn_list()->empty());
        for (const NPCF_DYN_DATA& dyn : *block.get_dyn_list()) {
            if (dyn.get_type() != 10) continue;
            EXPECT_TRUE(dyn.get_xflip());
            // Every option lies inside the logical option bits and the block.
            for (const NPCF_OB_DATA& ob : *dyn.get_ob_datas()) {
                EXPECT_LT(ob.bit_index, dyn.get_total_option_bits_count());
                // The block length is counted in units of 8 bits. With a length of 4, index 10
                // plus offset 16 plus count 6 ends at 32 and just fits; a count of 7 would not.
                EXPECT_LE(ob.bit_index + ob.bit_offset + ob.count, block.get_length() * 8u);
            }
        }
    }
    // Without this check, a family that had lost its type 33 block would pass, since the loop
    // would have tested nothing.
    EXPECT_TRUE(option_block);
    std::unique_ptr<NPCF_INFO> korvathv(NPCF_DATA_SERVER::brenmor_get_npcf_info("korvathv"));
    ASSERT_NE(korvathv, nullptr);
    EXPECT_EQ(korvathv->get_cb_data_width(), 32u);
    EXPECT_EQ(NPCF_DATA_SERVER::brenmor_get_npcf_info("nofamily"), nullptr);
    // The 20 nm family's CRAM block puts its frame words in front of its frames.
    std::unique_ptr<NPCF_INFO> bramolden(NPCF_DATA_SERVER::brenmor_get_npcf_info("bramolden"));
    ASSERT_NE(bramolden, nullptr);
    // Points into the block list owned by bramolden, so it may be used just as long as that record
    // lives.
    const NPCF_BLOCK* cram = nullptr;
    for (const NPCF_BLOCK& block : *bramolden->get_block_list())
        if (block.get_type() == 37) cram = &block;
    ASSERT_NE(cram, nullptr);
    EXPECT_EQ(cram->frame_words, (std::vector<uint32_t>{0, 0, 0x8001F}));
    EXPECT_EQ(cram->first_frame_words, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0x80000}));
    EXPECT_FALSE(cram->crc_word);
    EXPECT_EQ(cram->write_last_frame_words, 0u);
    // The 28 nm family's CRAM block: word CRCs and a write-last-frame block.
    std::unique_ptr<NPCF_INFO> olmenv(NPCF_DATA_SERVER::brenmor_get_npcf_info("olmenv"));
    ASSERT_NE(olmenv, nullptr);
    // Cleared so that a missing block in this family is noticed, instead of the checks below
    // reading the block found in the previous one.
    cram = nullptr;
    for (const NPCF_BLOCK& block : *olmenv->get_block_list())
        if (block.get_type() == 37) cram = &block;
    ASSERT_NE(cram, nullptr);
    EXPECT_TRUE(cram->crc_word);
    EXPECT_EQ(cram->write_last_frame_words, 2u);

    // Each parseable case but the second names a family f, as asked for below, and bends one
    // value. A fault deep down, such as the option without a count, must still refuse the whole
    // family.
    const struct {
        const char* what;
        std::string json;
    } cases[] = {
        {"not JSON", "{"},
        {"families not a list", "{\"families\": {}}"},
        {"no width", "{\"families\": [{\"name\": \"f\", \"blocks\": []}]}"},
        {"negative length",
         "{\"families\": [{\"name\": \"f\", \"cb_data_width\": 8, \"blocks\": [{\"type\": 1, "
         "\"length\": -1}]}]}"},
        {"flag not bool",
         "{\"families\": [{\"name\": \"f\", \"cb_data_width\": 8, \"blocks\": [{\"type\": 1, "
         "\"length\": 1, \"flag\": 1}]}]}"},
        {"frame word not a number",
         "{\"families\": [{\"name\": \"f\", \"cb_data_width\": 8, \"blocks\": [{\"type\": 37, "
         "\"length\": 1, \"frame_words\": [0, -1]}]}]}"},
        {"CRC word not bool",
         "{\"families\": [{\"name\": \"f\", \"cb_data_width\": 8, \"blocks\": [{\"type\": 37, "
         "\"length\": 1, \"crc_word\": 1}]}]}"},
        {"write-last-frame words negative",
         "{\"families\": [{\"name\": \"f\", \"cb_data_width\": 8, \"blocks\": [{\"type\": 37, "
         "\"length\": 1, \"write_last_frame_words\": -2}]}]}"},
        {"write-last-frame words beyond any frame",
         "{\"families\": [{\"name\": \"f\", \"cb_data_width\": 8, \"blocks\": [{\"type\": 37, "
         "\"length\": 1, \"write_last_frame_words\": 4097}]}]}"},
        {"option without count",
         "{\"families\": [{\"name\": \"f\", \"cb_data_width\": 8, \"blocks\": [{\"type\": "
         "33, \"length\": 1, \"dyn_data\": [{\"type\": 10, \"ob_datas\": [{\"type\": 44, "
         "\"bit_index\": 0}]}]}]}]}"},
    };
    for (const auto& c : cases) {
        PGM_TEST::TempDir dir;
        dir.write("ctrl_family.json", c.json);
        PGM_TEST::EnvOverride db("BRENMOR_DEVDB_DIR", dir.path());
        EXPECT_EQ(NPCF_DATA_SERVER::brenmor_get_npcf_info("f"), nullptr) << c.what;
    }
}

TEST(ProgCtrlfile, DeviceControlData)
{
    PGM_TEST::TempDir dir;
    // The lookup must pass over "other", which has just a name, and match "Nd8" when asked for
    // "ND8". Constant 6 holds the largest 32-bit value.
    dir.write("ctrl_device.json",
              "{\"devices\": [{\"name\": \"other\"}, {\"name\": \"Nd8\", \"consts\": {\"5\": 3, \"6\": 4294967295, "
              "\"54\": true}, \"args\": [{\"id\": 20, \"width\": 2, \"values\": [[1, 0], [-1, 7]]}, "
              "{\"id\": 13, \"width\": 3, \"values\": [[0, -1, 4294967294]]}]}]}");
    PGM_TEST::EnvOverride db("BRENMOR_DEVDB_DIR", dir.path());
    std::unique_ptr<NPCF_DEVICE_INFO> info(NPCF_DATA_SERVER::brenmor_get_npcf_device_info("ND8"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->get_const_uint(5), 3u);
    EXPECT_EQ(info->get_const_uint(6), 0xFFFFFFFFu);
    EXPECT_TRUE(info->get_const_boolean(54));
    EXPECT_EQ(info->get_const_uint(7), 0u);  // absent constants read as 0
    EXPECT_FALSE(info->get_const_boolean(8));
    // Both results start with a stale 9, so the checks show that the call replaces what was there
    // instead of adding to it.
    std::vector<std::vector<uint32_t>> arrays{{9}};
    unsigned width = 9;
    const NPCF_ARGUMENT* a13 = NPCF_MANAGER::search_argument_from_list(13, info->get_arg_list(), 96);
    ASSERT_TRUE(NPCF_MANAGER::get_uint_arg_list(a13, arrays, width));
    EXPECT_EQ(width, 3u);
    // A written -1 comes back as NPCF_ARG_NONE, while 4294967294 stays an ordinary number.
    EXPECT_EQ(arrays, (std::vector<std::vector<uint32_t>>{{0, NPCF_ARG_NONE, 0xFFFFFFFEu}}));
    ASSERT_TRUE(NPCF_MANAGER::get_uint_arg_list(NPCF_MANAGER::search_argument_from_list(20, info->get_arg_list(), 96),
                                                arrays, width));
    EXPECT_EQ(arrays, (std::vector<std::vector<uint32_t>>{{1, 0}, {NPCF_ARG_NONE, 7}}));
    // The search looks at the first entries only; a missing argument reads
    // as nothing.
    EXPECT_EQ(NPCF_MANAGER::search_argument_from_list(13, info->get_arg_list(), 1), nullptr);
    EXPECT_EQ(NPCF_MANAGER::search_argument_from_list(13, nullptr, 96), nullptr);
    EXPECT_FALSE(NPCF_MANAGER::get_uint_arg_list(nullptr, arrays, width));
    EXPECT_TRUE(arrays.empty());
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(NPCF_DATA_SERVER::brenmor_get_npcf_device_info("nd9"), nullptr);

    // Each text is the inside of a device object and is joined to the name "d" below. 4294967296
    // is one more than the largest constant accepted above, and argument values stop earlier:
    // 4294967295 is already refused there.
    const struct {
        const char* what;
        std::string device;
    } cases[] = {
        {"consts not an object", "\"consts\": [1]"},
        {"constant id not a number", "\"consts\": {\"x\": 1}"},
        {"constant too large", "\"consts\": {\"5\": 4294967296}"},
        {"negative constant", "\"consts\": {\"5\": -1}"},
        {"array shorter than width", "\"args\": [{\"id\": 13, \"width\": 3, \"values\": [[0, 1]]}]"},
        {"no arrays", "\"args\": [{\"id\": 13, \"width\": 0, \"values\": []}]"},
        {"value below -1", "\"args\": [{\"id\": 13, \"width\": 1, \"values\": [[-2]]}]"},
        {"value too large", "\"args\": [{\"id\": 13, \"width\": 1, \"values\": [[4294967295]]}]"},
        {"value not a number", "\"args\": [{\"id\": 13, \"width\": 1, \"values\": [[\"1\"]]}]"},
        {"width missing", "\"args\": [{\"id\": 13, \"values\": [[1]]}]"},
        {"oversized width", "\"args\": [{\"id\": 13, \"width\": 4294967295, \"values\": [[1]]}]"},
    };
    for (const auto& c : cases) {
        PGM_TEST::TempDir bad;
        bad.write("ctrl_device.json", "{\"devices\": [{\"name\": \"d\", " + c.device + "}]}");
        // Built while the outer override is still alive; the two nest, and this one ends first in
        // each round.
        PGM_TEST::EnvOverride bad_db("BRENMOR_DEVDB_DIR", bad.path());
        EXPECT_EQ(NPCF_DATA_SERVER::brenmor_get_npcf_device_info("d"), nullptr) << c.what;
    }
}

}  // namespace
