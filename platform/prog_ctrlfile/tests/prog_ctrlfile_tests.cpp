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
    ASSERT_EQ(bsr.entries.size(), 4u);
    EXPECT_EQ(bsr.entries[2].pin_name, "IO3");
    EXPECT_FALSE(bsr.entries[2].editable);
    EXPECT_TRUE(bsr.entries[0].editable);
    EXPECT_FALSE(NPCF_DATA_SERVER::read_jtag_bsr("TEV7B72", bsr));
    EXPECT_TRUE(bsr.entries.empty());
}

TEST(ProgCtrlfile, MalformedDataGiveNothing)
{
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
        PGM_TEST::EnvOverride db("BRENMOR_DEVDB_DIR", dir.path());
        DIZ_IVO_JTAG_BSR bsr;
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
        if (block.get_type() != 33) continue;
        option_block = true;
        ASSERT_FALSE(block.get_dyn_list()->empty());
        for (const NPCF_DYN_DATA& dyn : *block.get_dyn_list()) {
            if (dyn.get_type() != 10) continue;
            EXPECT_TRUE(dyn.get_xflip());
            // Every option lies inside the logical option bits and the block.
            for (const NPCF_OB_DATA& ob : *dyn.get_ob_datas()) {
                EXPECT_LT(ob.bit_index, dyn.get_total_option_bits_count());
                EXPECT_LE(ob.bit_index + ob.bit_offset + ob.count, block.get_length() * 8u);
            }
        }
    }
    EXPECT_TRUE(option_block);
    std::unique_ptr<NPCF_INFO> korvathv(NPCF_DATA_SERVER::brenmor_get_npcf_info("korvathv"));
    ASSERT_NE(korvathv, nullptr);
    EXPECT_EQ(korvathv->get_cb_data_width(), 32u);
    EXPECT_EQ(NPCF_DATA_SERVER::brenmor_get_npcf_info("nofamily"), nullptr);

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

}  // namespace
