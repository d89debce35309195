// The FID reader: the shipped data of the sector-based device and its grid
// queries, type-1 data, and a table of texts that are refused with the line;
// the family fuse database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "prog_assistant.h"
#include "prog_assistant_fuse.h"

namespace {

// Follows one device's data through the lookups that build on each other: grid position to sector
// index, index to sector, then sector, frame and bit to the CRAM mask. The expected numbers come
// from the fsk66 data itself, so a change to that data has to be matched here.
TEST(FidReader, ShippedSectorData)
{
    const FIDQ_ASSISTANT fid("fsk66", nullptr, 0, false, 7);
    // An assertion rather than an expectation, because the next line dereferences the pointer; the
    // reader's error text is printed if loading failed.
    ASSERT_NE(fid.get_fid(), nullptr) << fid.get_error();
    EXPECT_EQ(fid.get_fid()->algo_type, 3);
    EXPECT_EQ(fid.get_pof_id(), 7u);
    EXPECT_EQ(fid.get_device_row_sector(), 2u);
    EXPECT_EQ(fid.get_device_column_sector(), 3u);
    uint32_t index = 99;
    EXPECT_FALSE(fid.convert_xy_to_sector_index(2, 1, index));
    EXPECT_EQ(index, 99u);  // untouched by a failed lookup
    // Index 3 found here is the one used for the sector lookup below, so the two lookups are
    // checked against each other.
    ASSERT_TRUE(fid.convert_xy_to_sector_index(1, 1, index));
    EXPECT_EQ(index, 3u);
    const NPCF_FID_TYPE2_DATA* io = fid.convert_sector_index_to_sector(3);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->name, "IO");
    const NPCF_FID_TYPE2_DATA* lab = fid.convert_sector_index_to_sector(0);
    EXPECT_EQ(lab->infos, (std::vector<uint32_t>{0, 2}));
    // Frame 1 of a LAB sector is 3c 00: bits 2-5.
    for (uint32_t b = 0; b < 16; ++b) EXPECT_EQ(fid.check_fid_is_cram_bit(2, 1, b), b >= 2 && b <= 5) << b;
    // Questions about a frame or sector without a mask get a plain false, so callers can probe
    // without checking ranges first.
    EXPECT_FALSE(fid.check_fid_is_cram_bit(2, 4, 0));
    EXPECT_FALSE(fid.check_fid_is_cram_bit(9, 0, 0));
    // A second object is needed because set_smh changes its object and fid is const. The path does
    // not exist, so reading fails and no map is left loaded.
    FIDQ_ASSISTANT copy("fsk66", nullptr, 0, false, 0);
    EXPECT_NE(copy.set_smh("/no/such.smh", 0), 0);
    EXPECT_FALSE(copy.is_valid_smh());
}

TEST(FidReader, TypeOneData)
{
    FIDQ_ASSISTANT fid("no_such_device", nullptr, 0, false, 0);
    EXPECT_EQ(fid.get_fid(), nullptr);
    // The device name is given in lower case, but the file name in the error is in upper case.
    EXPECT_NE(fid.get_error().find("NO_SUCH_DEVICE.fid"), std::string::npos) << fid.get_error();
    // The parse works on the object whose constructor found no file, so text can be tested without
    // any device data. Six different sizes are used so that a swapped pair of fields would show.
    ASSERT_TRUE(fid.parse("# frame-based\nfid 2\ntype1 1 2 3 4 5 6\n")) << fid.get_error();
    const NPCF_FID_TYPE1& t = *fid.get_fid()->type1;
    EXPECT_EQ(t.edcrc_frame_size, 5u);
    EXPECT_EQ(t.edcrc_bit_size, 6u);
    EXPECT_EQ(fid.get_fid()->type2, nullptr);
}

// Frames and bits without a line of their own map to themselves, a dash means no counterpart, and
// a number redirects. The chain runs from bitstream frame to image frame to EDCRC frame, while the
// bit maps start from the EDCRC bit.
TEST(FidReader, TypeOneFrameAndBitMaps)
{
    FIDQ_ASSISTANT fid("no_such_device", nullptr, 0, false, 0);
    ASSERT_TRUE(fid.parse("fid 1\ntype1 3 16 4 16 3 16\nimg_frame 1 -\nimg_frame 3 2\nedcrc_frame 0 2\n"
                          "cram 2 0180\nbs_bit 0 -\nimg_bit 3 9\n"))
        << fid.get_error();
    // Bitstream frames: 0 -> image 0 -> EDCRC 2; 1 none; 2 -> 2 -> 2; 3 -> 2.
    EXPECT_TRUE(fid.valid_bs_to_img_frame(0));
    EXPECT_FALSE(fid.valid_bs_to_img_frame(1));
    EXPECT_TRUE(fid.valid_bs_to_img_frame(3));
    EXPECT_EQ(fid.convert_bs_to_img_frame(3), 2u);
    EXPECT_FALSE(fid.valid_bs_to_img_frame(4));  // beyond the image frames
    EXPECT_EQ(fid.convert_img_to_edcrc_frame(0, false), 2u);
    EXPECT_FALSE(fid.valid_img_to_edcrc_frame(3));
    // The mask 0180 is read byte by byte, lowest bit first: byte 01 sets bit 0 and byte 80 sets
    // bit 7 of the second byte, which is bit 15.
    EXPECT_TRUE(fid.is_cram_bit(2, 0, false));
    EXPECT_TRUE(fid.is_cram_bit(2, 15, false));
    EXPECT_FALSE(fid.is_cram_bit(2, 1, false));
    EXPECT_FALSE(fid.is_cram_bit(1, 0, false));
    // The dash in "bs_bit 0 -" comes back as all ones, so a caller has to test for that value
    // before using the result as a bit number.
    EXPECT_EQ(fid.convert_edcrc_to_bs_bit(0, true), 0xFFFFFFFFu);
    EXPECT_EQ(fid.convert_edcrc_to_bs_bit(4, true), 4u);
    EXPECT_EQ(fid.convert_edcrc_to_img_bit(3, true), 9u);
}

TEST(FidReader, RefusedTexts)
{
    const std::string head = "fid 3\ngrid 2 2\nsector_type 1 A 1 8 1\n";
    // Errors tied to one line carry its number; those that show only once the whole text is read,
    // such as a missing grid line or a type without its frames, carry none. The exact wording is
    // compared, so rewording a message in the reader means changing it here.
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
        {"fid 1\ntype1 1 2 3 4 5 1048577\n", "line 2: type1 size out of range"},
        {"fid 1\nimg_frame 1 2\n", "line 2: bad img_frame line"},
        {"fid 1\ntype1 1 8 1 8 1 8\nbs_bit 1 x\n", "line 3: bad bs_bit line"},
        {"fid 1\ntype1 1 8 1 8 1 8\nimg_bit 1 1\nimg_bit 1 2\n", "line 4: img_bit given twice"},
        {"fid 1\ntype1 1 8 1 8 1 8\ncram 1 ff\n", "line 3: bad cram line"},
        {"fid 1\ntype1 1 8 1 8 1 8\ncram 0 ffff\n", "line 3: bad cram line"},
    };
    // Each text gets a fresh object, so nothing parsed from one case can affect the next. After a
    // refusal no partly built FID may remain.
    for (const auto& c : cases) {
        FIDQ_ASSISTANT fid("no_such_device", nullptr, 0, false, 0);
        EXPECT_FALSE(fid.parse(c.text)) << c.text;
        EXPECT_EQ(fid.get_fid(), nullptr);
        EXPECT_EQ(fid.get_error(), c.error) << c.text;
    }
}

// The shipped database: both device-manager families, banks in file order,
// parameters found by name with their bank.
// ---- sensitivity maps -----------------------------------------------------

std::string le(uint32_t v)
{
    // The braces build the string from exactly four characters, so zero bytes are kept instead of
    // ending the text. Each cast keeps the low byte of its shifted value, lowest byte first.
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A map of format 0x12 (or 0x16): two frames on offset map 0, an offset map of four entries with entry 2 without position, a
// two-bit tag per entry and the tag map.
std::vector<uint8_t> small_map(uint8_t format, uint32_t checksum)
{
    // Each word holds two 16-bit entries, low half first: 0x0002FFFF gives FFFF (no position) for
    // entry 2, then 2 for entry 3.
    const std::string maps = le(0x00010000) + le(0x0002FFFF);  // entries 0, 1, none, 2
    // Frame 0: tags 0, 1, 2; frame 1 (byte 1, and byte 2 for 0x16 whose
    // offsets count in tag-size units): tags 1, 2.
    const std::string data = std::string("\x24\x09\x09\0", 4);
    // Values are bit masks of regions, indexed by tag minus one. Two-bit tags need three values, 6
    // bytes; the fourth is padding.
    const std::string tags = le(0x00040001) + le(0x00000006);    // tag 1: region 1, 2: region 3, 3: regions 2+3
    // The entries differ in size, 4 or 6 bytes. In format 0x12 the word 0x100 means map 0 at byte
    // 1, as the low byte is the map number. In 0x16 the offset 1 is multiplied by the tag size 2,
    // giving byte 2. The lengths are passed explicitly because the strings contain zero bytes.
    std::string frames, text;
    if (format == 0x16)
        frames = std::string(6, '\0') + std::string("\0\0\x01\0\0\0", 6);
    else
        frames = le(0) + le(0x100);
    // Positions follow from the 32-byte header and the frame entries. Format 0x12 has 8 bytes of
    // frames, so maps start at 40, data at 48 and tags at 52; format 0x16 has 12, which moves each
    // of them by 4.
    const uint32_t maps_at = 32 + uint32_t(frames.size()), data_at = maps_at + 8, tags_at = data_at + 4;
    // Header words in order: frame info, offset maps, data, bytes per offset map (8), tag size in
    // bits (2), tag map, checksum. The first must equal the header length, or the loader refuses
    // the layout.
    text = "ASD" + std::string(1, char(format)) + le(32) + le(maps_at) + le(data_at) + le(8) + le(2) + le(tags_at) +
           le(checksum) + frames + maps + data + tags;
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(SmhReader, RegionsOfEveryFormat)
{
    FIDQ_ASSISTANT fid("none", nullptr, 0, false, 0);
    // This is type-1 data, so the sector argument plays no part in the map lookup. The smh_frame
    // lines send EDCRC frame 3 to map frame 1 and leave frame 2 without one; a frame not listed
    // keeps its own number.
    ASSERT_TRUE(fid.parse("fid 1\ntype1 4 8 4 8 4 8\ncram 0 0f\ncram 1 0f\nsmh_frame 3 1\nsmh_frame 2 -\n"));
    EXPECT_FALSE(fid.is_valid_smh());
    for (uint8_t format : {uint8_t(0x12), uint8_t(0x16)}) {
        SCOPED_TRACE(int(format));
        // A checksum argument of 0 skips the comparison. The second pass replaces the map of the
        // first.
        ASSERT_EQ(fid.set_smh_data(small_map(format, 0xC0FFEE), 0), FIDQ_ASSISTANT::SMH_LOADED);
        ASSERT_TRUE(fid.is_valid_smh());
        struct CASE {
            uint32_t frame, bit, regions;
            bool no_place, no_region;
        };
        // For frame 0, bit 3: the offset map gives entry 2, times 2 bits is bit 4, and 0x24
        // shifted right by 4 leaves tag 2, whose mask is 4. Tag 0 means no region and sets neither
        // flag, unlike a bit without a position.
        const CASE cases[] = {
            {0, 0, 0, false, false}, {0, 1, 1, false, false}, {0, 3, 4, false, false},  // tags 0, 1, 2
            {0, 2, 0, true, false},                                                     // no position
            {0, 4, 0, true, false},                                                     // past the map
            {3, 0, 1, false, false}, {3, 1, 4, false, false},                           // EDCRC 3 is map frame 1
            {2, 0, 0, true, false},  {7, 0, 0, true, false},                            // no map frame
        };
        for (const CASE& c : cases) {
            // Both start as true, so a lookup that forgot to clear them would fail the rows that
            // expect false.
            bool no_place = true, no_region = true;
            EXPECT_EQ(fid.get_smh_region(0, c.frame, c.bit, no_place, no_region), c.regions)
                << c.frame << " " << c.bit;
            EXPECT_EQ(no_place, c.no_place) << c.frame << " " << c.bit;
            EXPECT_EQ(no_region, c.no_region) << c.frame << " " << c.bit;
        }
        // FID CRAM bits in a region; without the map, the FID pattern.
        EXPECT_FALSE(fid.is_cram_bit(0, 0, true));
        // The FID mask 0f covers both bits 0 and 1, but only bit 1 has a non-zero tag, so the last
        // argument decides whether the map narrows the answer.
        EXPECT_TRUE(fid.is_cram_bit(0, 1, true));
        EXPECT_TRUE(fid.is_cram_bit(0, 0, false));
    }
}

TEST(SmhReader, DamagedMapsLoadNothing)
{
    FIDQ_ASSISTANT fid("none", nullptr, 0, false, 0);
    ASSERT_TRUE(fid.parse("fid 1\ntype1 4 8 4 8 4 8\n"));
    const std::vector<uint8_t> good = small_map(0x12, 0xC0FFEE);
    // Works on a copy of the good map and overwrites four bytes at the given position, lowest byte
    // first, so each case damages one word only. The bounds-checked access throws if a position
    // falls outside the map.
    auto with = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
        return b;
    };
    struct CASE {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t crc;
        int result;
    };
    // Positions refer to format 0x12: frame entries at 32 and 36, offset map at 40, data at 48,
    // tags at 52. The value 0x400 moves frame 1 to byte 4, the very end of the 4 data bytes, where
    // no byte is left for its tags. The value 0x00400000 makes entry 3 equal 64, so 65 tags of 2
    // bits need 17 bytes.
    const CASE cases[] = {
        {"checksum equal", good, 0xC0FFEE, FIDQ_ASSISTANT::SMH_LOADED},
        {"no checksum asked", good, 0, FIDQ_ASSISTANT::SMH_LOADED},
        {"checksum unequal", good, 0xC0FFEF, FIDQ_ASSISTANT::SMH_CRC_MISMATCH},
        {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 24), 0, FIDQ_ASSISTANT::SMH_BAD_LAYOUT},
        {"truncated tag map", std::vector<uint8_t>(good.begin(), good.end() - 4), 0, FIDQ_ASSISTANT::SMH_BAD_LAYOUT},
        {"empty", {}, 0, FIDQ_ASSISTANT::SMH_BAD_MAGIC},
        {"bad magic", with(0, 0x12445342), 0, FIDQ_ASSISTANT::SMH_BAD_MAGIC},
        {"unknown format", with(0, 0x13445341), 0, FIDQ_ASSISTANT::SMH_BAD_MAGIC},
        {"offset maps past the end", with(8, 0x10000), 0, FIDQ_ASSISTANT::SMH_BAD_LAYOUT},
        {"data before the maps", with(12, 20), 0, FIDQ_ASSISTANT::SMH_BAD_LAYOUT},
        {"tag size 3", with(20, 3), 0, FIDQ_ASSISTANT::SMH_BAD_LAYOUT},
        {"map number past the maps", with(32, 1), 0, FIDQ_ASSISTANT::SMH_BAD_LAYOUT},
        {"data offset past the data", with(36, 0x400), 0, FIDQ_ASSISTANT::SMH_BAD_LAYOUT},
        {"entry past the data", with(44, 0x00400000), 0, FIDQ_ASSISTANT::SMH_BAD_LAYOUT},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // A good map is loaded before every case; otherwise an invalid state afterwards could be
        // left over from the case before.
        ASSERT_EQ(fid.set_smh_data(good, 0), FIDQ_ASSISTANT::SMH_LOADED);
        // A damaged map drops the one loaded before.
        EXPECT_EQ(fid.set_smh_data(c.bytes, c.crc), c.result);
        EXPECT_EQ(fid.is_valid_smh(), c.result == FIDQ_ASSISTANT::SMH_LOADED);
    }
    // Files: none, not HEX; a device without FID data loads no map.
    EXPECT_EQ(fid.set_smh("/no/such/file.smh", 0), FIDQ_ASSISTANT::SMH_UNREADABLE);
    PGM_TEST::TempDir dir;
    EXPECT_EQ(fid.set_smh(dir.write("x.smh", "ASD"), 0), FIDQ_ASSISTANT::SMH_UNREADABLE);
    FIDQ_ASSISTANT none("no_such_device_at_all", nullptr, 0, false, 0);
    // Lacking FID data is reported before the bytes are looked at, so even a good map is refused.
    EXPECT_EQ(none.set_smh_data(good, 0), FIDQ_ASSISTANT::SMH_NO_FID);
}

TEST(FuseDb, ShippedFamilies)
{
    // The database is read once per folder and then kept, so the tests reset it at both ends to
    // keep one test's data out of another.
    FUSE_DB_ASSISTANT::reset();
    PGM_TEST::EnvOverride env("BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR);
    FUSE_DB_ASSISTANT skelan("skelan", "");
    ASSERT_NE(skelan.get_fuse_bank_info_vec(), nullptr);
    ASSERT_EQ(skelan.get_fuse_bank_info_vec()->size(), 3u);
    EXPECT_EQ(skelan.get_fuse_bank_info_vec()->at(1).start_row, 16u);
    uint32_t bank = 99;
    const FUSE_INFO cancel = skelan.get_fuse_info("key_cancel", bank);
    EXPECT_EQ(bank, 1u);
    EXPECT_EQ(cancel.bit_size, 128u);
    EXPECT_EQ(cancel.type, PGM_XML_ENUM_CANCEL_ID);
    // Set to an impossible bank again, so that the failed lookup can be seen to leave it alone.
    bank = 99;
    EXPECT_EQ(skelan.get_fuse_info("KEY_CANCEL", bank).bit_size, 0u);  // names are exact
    EXPECT_EQ(bank, 99u);
    EXPECT_EQ(skelan.get_fuse_info_vec(7), nullptr);
    FUSE_DB_ASSISTANT glimsen("glimsen", "");
    ASSERT_NE(glimsen.get_fuse_info_vec(5), nullptr);
    EXPECT_EQ(glimsen.get_fuse_info("key_cancel", bank).bit_size, 256u);
    EXPECT_EQ(FUSE_DB_ASSISTANT("tembrival", "").get_fuse_bank_info_vec(), nullptr);
    FUSE_DB_ASSISTANT::reset();
}

// A file whose data the fuse model could not address is refused whole,
// with one message; a missing file means no family has fuses.
TEST(FuseDb, RefusedFiles)
{
    // Rows 4 and 5 of 32 bits each, so 64 bits in all. The fuse list is left open for the file
    // helper, which adds the fuses and closes every bracket.
    const std::string bank = R"({"bank": 0, "start_row": 4, "row_count": 2, "fuses": [)";
    auto file = [&](const std::string& fuses) {
        return R"({"families": [{"family": "f", "banks": [)" + bank + fuses + "]}]}]}";
    };
    auto fuse = [](const std::string& name, int row, int column, int bits, const std::string& type) {
        return R"({"name": ")" + name + R"(", "row": )" + std::to_string(row) + R"(, "column": )" +
               std::to_string(column) + R"(, "bit_size": )" + std::to_string(bits) + R"(, "type": ")" + type + "\"}";
    };
    // A fuse may run on into the next row, as with 32 bits from column 8, provided it ends inside
    // the bank. The 40-bit case would end at bit 48 and so fits the 64 bits; it is refused for its
    // width, not its position.
    const struct {
        std::string text;
        bool usable;
    } cases[] = {
        {file(fuse("a", 4, 0, 64, "HEX")), true},
        {file(fuse("a", 4, 0, 8, "HEX") + "," + fuse("b", 4, 8, 8, "HEX") + "," + fuse("c", 4, 16, 16, "BOOL")), true},
        {file(fuse("a", 3, 0, 8, "HEX")), false},    // before the bank
        {file(fuse("a", 5, 16, 32, "HEX")), false},  // past its end
        {file(fuse("a", 4, 0, 8, "HEX") + "," + fuse("b", 4, 8, 32, "HEX")), true},
        {file(fuse("a", 4, 0, 8, "HEX") + "," + fuse("b", 4, 8, 40, "HEX")), false},  // wide inside a run
        {file(fuse("a", 4, 0, 64, "BOOL")), false},                                   // a word kind cannot be wide
        {file(fuse("a", 4, 0, 32, "SVN_COUNTER")), false},
        {file(fuse("a", 4, 0, 32, "FUSE")), false},  // not a parameter kind
        {file(fuse("a", 4, 0, 1, "BOOL") + "," + fuse("a", 4, 1, 1, "BOOL")), false},
        {file(fuse("a", 4, 0, 0, "BOOL")), false},
        {"{\"families\": 3}", false},
        {"not json", false},
    };
    PGM_TEST::TempDir dir;
    for (const auto& c : cases) {
        // The same file is rewritten in the same folder for each case, so without the reset the
        // data of the first case would be used again.
        FUSE_DB_ASSISTANT::reset();
        dir.write("fuse_db.json", c.text);
        // Has to exist before the database is built, or a message given while reading would be
        // missed.
        PGM_TEST::MessageCapture messages;
        FUSE_DB_ASSISTANT db("f", dir.path());
        EXPECT_EQ(db.get_fuse_bank_info_vec() != nullptr, c.usable) << c.text;
        EXPECT_EQ(messages.messages().size(), c.usable ? 0u : 1u) << c.text;
        // Read once per folder: a second database reports nothing again.
        FUSE_DB_ASSISTANT again("f", dir.path());
        EXPECT_EQ(messages.messages().size(), c.usable ? 0u : 1u) << c.text;
    }
    FUSE_DB_ASSISTANT::reset();
    PGM_TEST::MessageCapture messages;
    // A folder without the file yields no banks, as a refused file does, but silently.
    EXPECT_EQ(FUSE_DB_ASSISTANT("f", dir.path() + "/missing").get_fuse_bank_info_vec(), nullptr);
    EXPECT_TRUE(messages.messages().empty());
    FUSE_DB_ASSISTANT::reset();
}

}  // namespace
