// The image text dump and the ISP-clamp entries.
#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

#include "core_fileio.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"

namespace {

// Checks how an image turns pin clamp text into entries and how it prints itself as text. Clamp
// strings go in through the setter and are read back as a vector, while the dump tests build a
// small image, set a few fields and compare the text with literal strings. Most of them render
// through one helper that captures the stream dump, so the file dump can be held against the same
// text. Whole-text comparisons pin the line order, and substring searches pin single lines or
// their absence.
std::string dump_of(const PGMIO_BITFIELD& image, const DIZ_IVOICE* device, bool with_data)
{
    std::ostringstream out;
    image.dump(out, device, with_data);
    return out.str();
}

// Shared by the main, secondary and option register tables, which differ only in the title line
// before this heading.
const char* const TABLE_HEAD =
    "\tbyte address\tb7 b6 b5 b4 b3 b2 b1 b0\n"
    "\t____________\t_______________________\n\n";

}  // namespace

TEST(ClampStrings, SplitAtSemicolons)
{
    // A semicolon ends an entry rather than separating two, so "A;" gives one entry and "A" with
    // no semicolon would too. Empty entries survive when a semicolon closes them: "A;;B" gives
    // three, ";A" gives two, and empty text gives none.
    struct Case {
        std::string text;
        std::vector<std::string> entries;
    } cases[] = {
        {"A;;B", {"A", "", "B"}},
        {"A;", {"A"}},
        {"", {}},
        {";A", {"", "A"}},
        {"P1,led0,1,1;P2,led1,0,0;", {"P1,led0,1,1", "P2,led1,0,0"}},
        {"A;B", {"A", "B"}},
    };
    for (Case& c : cases) {
        PGMIO_BITFIELD image("Programmer");
        std::string old = "old;";
        // Loading an entry first proves that the next call replaces the list instead of appending
        // to it, even when the new text is empty.
        image.set_clamp_vector(&old);
        // The setter is expected to leave its argument empty, so it gets a copy and c.text stays
        // intact for the failure message.
        std::string text = c.text;
        image.set_clamp_vector(&text);
        EXPECT_EQ(*image.get_clamp_vector(), c.entries) << c.text;
        EXPECT_TRUE(text.empty());
    }
}

TEST(ClampStrings, NullTextIsAnInternalError)
{
    // The trap must be in place before the call, because the test expects the internal error to
    // arrive as an exception it can catch.
    PGM_TEST::InternalErrorTrap trap;
    PGMIO_BITFIELD image("Programmer");
    try {
        image.set_clamp_vector(nullptr);
        FAIL() << "no internal error";
    } catch (const PGM_TEST::InternalError& e) {
        EXPECT_EQ(e.condition, "clamp_string != NULL");
        EXPECT_EQ(e.module, "PGMIO");
    }
}

TEST(ClampStrings, EntryFormat)
{
    EXPECT_EQ(PGMIO_BITFIELD::format_clamp_tag_string("P1", "led0", '1', true), "P1,led0,1,1");
    EXPECT_EQ(PGMIO_BITFIELD::format_clamp_tag_string("P1", "led0", '1', false), "P1,led0,1,0");
    // An empty second field keeps its comma, so the entry still has four comma-separated fields.
    EXPECT_EQ(PGMIO_BITFIELD::format_clamp_tag_string("R7", "", 'Z', false), "R7,,Z,0");
}

TEST(BitfieldDump, HeaderLinesOfABlankImage)
{
    PGMIO_BITFIELD image("Programmer", 12, true);
    image.set_read_file_creator("Maker 1.0");
    image.set_comment("first");
    image.set_security(3);
    image.set_pof_id(44);
    image.set_remote_update(true);
    // Comparing the whole text also proves that no Device, ISP Clamp or table lines slip in with a
    // null device, no clamp entries and with_data false.
    EXPECT_EQ(dump_of(image, nullptr, false),
              "Creator: Maker 1.0\n"
              "Comment: first\n"
              "Option Register: 0x0\n"
              "JTAG User Code: 0x0\n"
              "Security: 3\n"
              "POF ID: 44\n"
              "Bits: 12\n"
              "CFF Bits: 0\n"
              "UNVM Bits: 0\n"
              "Remote Update: ON\n"
              "Local Update: OFF\n");
}

TEST(BitfieldDump, DeviceAndClampLinesOnlyWhenPresent)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("ORB140");
    ASSERT_NE(device, nullptr);
    PGMIO_BITFIELD image("Programmer", 8);
    EXPECT_EQ(dump_of(image, nullptr, false).find("Device: "), std::string::npos);
    EXPECT_EQ(dump_of(image, nullptr, false).find("ISP Clamp: "), std::string::npos);
    // rfind with position 0 can match only at the start, so this is a prefix test. The creator is
    // blank here although the constructor got "Programmer"; the line shows what
    // set_read_file_creator stores.
    EXPECT_EQ(dump_of(image, device, false).rfind("Device: ORB140\nCreator: \n", 0), 0u);

    std::string clamp = "P1,led0,1,1;P2,led1,0,0;";
    image.set_clamp_vector(&clamp);
    const std::string text = dump_of(image, nullptr, false);
    // Each entry gets its semicolon back, then a newline and two tabs, so the last entry leaves a
    // line holding only tabs.
    EXPECT_NE(text.find("Local Update: OFF\nISP Clamp: P1,led0,1,1;\n\t\tP2,led1,0,0;\n\t\t\n"), std::string::npos)
        << text;
}

TEST(BitfieldDump, ByteTablesOfMainAndSecondaryImages)
{
    // Twelve bits need two bytes, hence two rows. A row has the byte address padded to eight
    // columns and the value as two lowercase hex digits.
    PGMIO_BITFIELD image("Programmer", 12, false);
    image.get_base_address()[0] = 0xA5;
    image.get_base_address()[1] = 0x0F;
    const std::string plain = dump_of(image, nullptr, false);
    std::string expected = plain + TABLE_HEAD + "\t       0\ta5\n\t       1\t0f\n";
    EXPECT_EQ(dump_of(image, nullptr, true), expected);

    // A 0-bit secondary image adds no table, a 9-bit one adds two rows.
    image.set_sec_bitfield(new PGMIO_SEC_BITFIELD(0, true));
    EXPECT_EQ(dump_of(image, nullptr, true), expected);
    image.set_sec_bitfield(new PGMIO_SEC_BITFIELD(9, true));
    // Nine bits round up to two bytes, and both print as ff, including the seven bits past the
    // ninth. The secondary table follows the main one under its own title.
    expected += std::string("\tSEC BITFIELD DATA\n") + TABLE_HEAD + "\t       0\tff\n\t       1\tff\n";
    EXPECT_EQ(dump_of(image, nullptr, true), expected);
}

TEST(BitfieldDump, FileDumpReplacesTheExtension)
{
    PGM_TEST::TempDir dir;
    PGMIO_BITFIELD image("Programmer", 16);
    ASSERT_TRUE(image.dump(dir.file("design.pof"), nullptr, true));
    std::ostringstream expected;
    image.dump(expected, nullptr, true);
    // The output name ends in "poftxt", so the dump lands beside the image's own name and never
    // creates design.pof, as the next check confirms.
    EXPECT_EQ(PGM_TEST::read_file(dir.file("design.poftxt")), expected.str());
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("design.pof")));
}

TEST(BitfieldDump, UnwritableDumpFileIsAnErrorNotACrash)
{
    PGM_TEST::MessageCapture capture;
    PGMIO_BITFIELD image("Programmer", 16);
    EXPECT_FALSE(image.dump("/nonexistent-folder-L/design.pof", nullptr, false));
    // This has to be an ASSERT, since the lines below index the first message and would read past
    // an empty list.
    ASSERT_EQ(capture.count(MSG_KIND::ERROR), 1u) << capture.dump();
    EXPECT_EQ(capture.messages()[0].id, 210006u);
    // The message names the .poftxt file that could not be opened, not the name passed in.
    EXPECT_EQ(capture.messages()[0].text, "Can't save or open file /nonexistent-folder-L/design.poftxt");
}

TEST(BitfieldDump, OptionRegisterLineOrBitsAndTableBySize)
{
    PGMIO_BITFIELD small("Programmer", 8);
    small.set_option_reg(uint32_t(0x000000AB));
    small.set_jtag_user_code(0x00C0FFEE);
    const std::string text = dump_of(small, nullptr, true);
    EXPECT_NE(text.find("Option Register: 0xab\nJTAG User Code: 0xc0ffee\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Option Register Bits: "), std::string::npos);
    EXPECT_EQ(text.find("\tOption Register\n"), std::string::npos);

    // The last argument makes the option register 64 bits wide. Its value then no longer fits the
    // one-line hex form, so the header gives the bit count and the bytes move to a table of their
    // own.
    PGMIO_BITFIELD wide("Programmer", 8, false, 0, false, 0, false, 64);
    uint8_t* reg = new uint8_t[8]{1, 2, 3, 4, 5, 6, 7, 8};
    wide.set_option_reg_base_address(reg);
    const std::string wide_text = dump_of(wide, nullptr, true);
    EXPECT_EQ(wide_text.find("Option Register: 0x"), std::string::npos);
    EXPECT_NE(wide_text.find("UNVM Bits: 0\nOption Register Bits: 64\nRemote Update: OFF\n"), std::string::npos);
    const size_t table = wide_text.find(std::string("\tOption Register\n") + TABLE_HEAD);
    ASSERT_NE(table, std::string::npos) << wide_text;
    // Searching from the table's position keeps rows of the main image table out of the match. 64
    // bits make eight rows, so address 7 holds the last byte, 08.
    EXPECT_NE(wide_text.find("\t       7\t08\n", table), std::string::npos);
}

TEST(BitfieldDump, SldCharactersBreakAfterEveryThirtySecondPosition)
{
    PGMIO_BITFIELD image("Programmer", 8);
    std::string sld;
    for (int i = 0; i < 33; ++i) sld += static_cast<char>('a' + i % 26);
    image.set_sld_tag_data(33, sld.data());
    const std::string text = dump_of(image, nullptr, false);
    // The break comes after each index that is a nonzero multiple of 32, counting from 0. With 33
    // characters, index 32 is the last one, so its break and the closing newline leave an empty
    // line.
    EXPECT_NE(text.find("SLD characters: 33\n" + sld + "\n\n"), std::string::npos) << text;

    image.set_sld_tag_data(65, (sld + sld).c_str());
    const std::string two = sld + sld;
    // The first line holds 33 characters (indexes 0 to 32) and later ones 32. Index 64 ends the
    // second line, and the empty substr(65, 0) stands for the blank remainder; the 66th character
    // of the text lies beyond the count and is not printed.
    const std::string expected =
        "SLD characters: 65\n" + two.substr(0, 33) + "\n" + two.substr(33, 32) + "\n" + two.substr(65, 0) + "\n";
    EXPECT_NE(dump_of(image, nullptr, false).find(expected), std::string::npos);
}
