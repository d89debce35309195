// The FID reader: the shipped data of the sector-based device and its grid
// queries, type-1 data, and a table of texts that are refused with the line.
#include <gtest/gtest.h>

#include <string>

#include "prog_assistant.h"

namespace {

TEST(FidReader, ShippedSectorData)
{
    const FIDQ_ASSISTANT fid("fsk66", nullptr, 0, false, 7);
    ASSERT_NE(fid.get_fid(), nullptr) << fid.get_error();
    EXPECT_EQ(fid.get_fid()->algo_type, 3);
    EXPECT_EQ(fid.get_pof_id(), 7u);
    EXPECT_EQ(fid.get_device_row_sector(), 2u);
    EXPECT_EQ(fid.get_device_column_sector(), 3u);
    uint32_t index = 99;
    EXPECT_FALSE(fid.convert_xy_to_sector_index(2, 1, index));
    EXPECT_EQ(index, 99u);  // untouched by a failed lookup
    ASSERT_TRUE(fid.convert_xy_to_sector_index(1, 1, index));
    EXPECT_EQ(index, 3u);
    const NPCF_FID_TYPE2_DATA* io = fid.convert_sector_index_to_sector(3);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->name, "IO");
    const NPCF_FID_TYPE2_DATA* lab = fid.convert_sector_index_to_sector(0);
    EXPECT_EQ(lab->infos, (std::vector<uint32_t>{0, 2}));
    // Frame 1 of a LAB sector is 3c 00: bits 2-5.
    for (uint32_t b = 0; b < 16; ++b) EXPECT_EQ(fid.check_fid_is_cram_bit(2, 1, b), b >= 2 && b <= 5) << b;
    EXPECT_FALSE(fid.check_fid_is_cram_bit(2, 4, 0));
    EXPECT_FALSE(fid.check_fid_is_cram_bit(9, 0, 0));
    FIDQ_ASSISTANT copy("fsk66", nullptr, 0, false, 0);
    EXPECT_NE(copy.set_smh("/no/such.smh", 0), 0);
    EXPECT_FALSE(copy.is_valid_smh());
}

TEST(FidReader, TypeOneData)
{
    FIDQ_ASSISTANT fid("no_such_device", nullptr, 0, false, 0);
    EXPECT_EQ(fid.get_fid(), nullptr);
    EXPECT_NE(fid.get_error().find("NO_SUCH_DEVICE.fid"), std::string::npos) << fid.get_error();
    ASSERT_TRUE(fid.parse("# frame-based\nfid 2\ntype1 1 2 3 4 5 6\n")) << fid.get_error();
    const NPCF_FID_TYPE1& t = *fid.get_fid()->type1;
    EXPECT_EQ(t.edcrc_frame_size, 5u);
    EXPECT_EQ(t.edcrc_bit_size, 6u);
    EXPECT_EQ(fid.get_fid()->type2, nullptr);
}

TEST(FidReader, RefusedTexts)
{
    const std::string head = "fid 3\ngrid 2 2\nsector_type 1 A 1 8 1\n";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "no fid line"},
        {"grid 1 1\n", "line 1: the file must start with a fid line"},
        {"fid 4\n", "line 1: bad fid line"},
        {"fid 1\n", "no type1 line"},
        {"fid 3\nsector_type 1 A 1 8 1\nframe 00\n", "no grid line"},
        {"fid 3\ngrid 0 2\n", "line 2: bad grid line"},
        {"fid 3\ngrid 256 1\n", "line 2: bad grid line"},
        {head + "frame 0g\n", "line 4: bad frame mask"},
        {head + "frame 0000\n", "line 4: bad frame mask"},
        {head + "frame 00\nframe 00\n", "line 5: too many frames"},
        {head + "sector 0 0 0 1\n", "sector type A lacks frames"},
        {head + "frame 00\nsector 2 0 0 1\n", "line 5: sector outside the grid"},
        {head + "frame 00\nsector 0 0 0 2\n", "line 5: unknown sector type"},
        {head + "frame 00\nsector 0 0 0 1\nsector 0 0 1 1\n", "line 6: sector position or index used twice"},
        {head + "frame 00\nsector 0 0 0 1\nsector 0 1 0 1\n", "line 6: sector position or index used twice"},
        {"fid 3\ngrid 1 1\nsector_type 16 A 1 8 1\n", "line 3: sector type sizes out of range"},
        {"fid 3\ngrid 1 1\nsector_type 1 A 1 9 1\n", "line 3: sector type sizes out of range"},
        {"fid 3\ngrid 1 1\nsector_type 1 A 0 8 1\n", "line 3: sector type sizes out of range"},
        {"fid 3\ngrid 1 1\nsector_type 1 A 1 8 99999999999\n", "line 3: bad sector_type line"},
        {head + "frame 00\nsector_type 1 B 1 8 1\n", "line 5: sector type defined twice"},
        {"fid 3\ngrid 1 1\nsector_type 1 A 2 8 1\nframe 00\nsector_type 2 B 1 8 1\n",
         "line 5: the previous sector type lacks frames"},
        {"fid 1\ntype1 1 2 3 4 5\n", "line 2: bad type1 line"},
        {"fid 1\nwhat 1\n", "line 2: unknown keyword what"},
    };
    for (const auto& c : cases) {
        FIDQ_ASSISTANT fid("no_such_device", nullptr, 0, false, 0);
        EXPECT_FALSE(fid.parse(c.text)) << c.text;
        EXPECT_EQ(fid.get_fid(), nullptr);
        EXPECT_EQ(fid.get_error(), c.error) << c.text;
    }
}

}  // namespace
