#include <gtest/gtest.h>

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

}  // namespace
