/*
 * Parses memory initialization texts with PGMIO_MIF_READER and checks the bit-packed image that
 * comes out. Texts go in through read_mif_text, except in the last test, which goes through
 * set_file and can_read_mif_file. The helper word() picks one word back out of the packed bytes,
 * so that expectations can be written per address. A refused text must leave the data empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_mif_reader.h"

namespace {

// Word a of the reader's data (least significant bit first).
uint64_t word(const PGMIO_MIF_READER& reader, uint64_t a)
{
    uint64_t value = 0;
    // Words are packed with no padding between them, so word a starts at bit a * width. With width
    // 12, word 1 starts at bit 12, which is bit 4 of byte 1. The result holds 64 bits, so call
    // this only for widths up to 64.
    for (uint32_t k = 0; k < reader.get_width(); ++k) {
        const uint64_t bit = a * reader.get_width() + k;
        if (reader.get_data()[bit / 8] >> (bit % 8) & 1) value |= uint64_t{1} << k;
    }
    return value;
}

TEST(MifReader, AddressesRangesAndRadixes)
{
    PGMIO_MIF_READER reader;
    ASSERT_TRUE(
        reader.read_mif_text("-- a comment\n"
                             "% a block\ncomment %\n"
                             "WIDTH=12;\nDEPTH = 10;\nADDRESS_RADIX=DEC;\nDATA_RADIX=HEX;\n"
                             "CONTENT BEGIN\n"
                             "  0 : ABC;\n"
                             "  [2..5] : 1 2;\n"
                             "  7 : FFF 010;\n"
                             "END;\n"))
        << reader.get_error();
    EXPECT_EQ(reader.get_bit_size(), 120u);
    ASSERT_EQ(reader.get_data().size(), 15u);
    // The values 1 2 repeat over the range 2..5, giving 1, 2, 1, 2. The list after 7 runs on into
    // address 8. Addresses 1, 6 and 9 are not named and read as 0.
    const uint64_t expected[10] = {0xABC, 0, 1, 2, 1, 2, 0, 0xFFF, 0x010, 0};
    for (uint64_t a = 0; a < 10; ++a) EXPECT_EQ(word(reader, a), expected[a]) << a;

    // The same reader parses again, so the new text must replace the old width, depth and data.
    // Here word 1 is the upper half of byte 0.
    ASSERT_TRUE(reader.read_mif_text("WIDTH=4;DEPTH=2;DATA_RADIX=BIN;CONTENT BEGIN 1 : 1010; END;"));
    EXPECT_EQ(word(reader, 1), 0xAu);
}

TEST(MifReader, RefusesWhatItCannotBound)
{
    const char* const bad[] = {
        "",
        "WIDTH=8;DEPTH=4;CONTENT BEGIN 4 : 00; END;",      // address beyond DEPTH
        "WIDTH=8;DEPTH=4;CONTENT BEGIN 3 : 00 01; END;",   // values run beyond DEPTH
        "WIDTH=8;DEPTH=4;CONTENT BEGIN 0 : 100; END;",     // value wider than WIDTH
        "WIDTH=8;DEPTH=4;CONTENT BEGIN [3..1] : 0; END;",  // reversed range
        "WIDTH=4097;DEPTH=4;CONTENT BEGIN END;",           // words above the parser's width bound
        "WIDTH=70;DEPTH=1;DATA_RADIX=DEC;CONTENT BEGIN 0 : 18446744073709551616; END;",  // decimal above 64 bits
        "WIDTH=8;DEPTH=4;DATA_RADIX=OCT;CONTENT BEGIN 0 : 8; END;",                      // digit outside the radix
        "WIDTH=8;DEPTH=4;CONTENT BEGIN 0 : 00; END; 1 : 00;",                            // text after END
        "WIDTH=8;DEPTH=4;CONTENT BEGIN 0 : 00; END",                                     // END without ';'
        "WIDTH=64;DEPTH=4294967295;CONTENT BEGIN END;",                                  // too large
        "WIDTH=8;DEPTH=4;DATA_RADIX=XYZ;CONTENT BEGIN END;",                             // unknown radix
        "WIDTH=8;DEPTH=4;CONTENT BEGIN 0 : 00;",                                         // no END
        "WIDTH=8;DEPTH=4;CONTENT BEGIN 0 : FFFFFFFFFFFFFFFFFF; END;",                    // overflow
        "WIDTH=8;CONTENT BEGIN END;",                                                    // no DEPTH
        "% open comment WIDTH=8;DEPTH=4;CONTENT BEGIN END;",
    };
    for (const char* text : bad) {
        PGMIO_MIF_READER reader;
        EXPECT_FALSE(reader.read_mif_text(text)) << text;
        // A text can fail after some values were already read, as with the missing END, so this
        // checks that no partial image stays behind.
        EXPECT_TRUE(reader.get_data().empty()) << text;
    }
}

TEST(MifReader, WideWordsAndHexDefault)
{
    // Words wider than 64 bits; without radix statements both radixes are HEX.
    PGMIO_MIF_READER reader;
    ASSERT_TRUE(reader.read_mif_text("WIDTH=72;DEPTH=2;CONTENT BEGIN 1 : 80000000000000000F; END;"))
        << reader.get_error();
    // Each word takes nine bytes, low byte first. Word 0 is not named and stays zero; word 1 fills
    // bytes 9 to 17, from 0F up to 80.
    std::vector<uint8_t> expected(18, 0);
    expected[9] = 0x0F;
    expected[17] = 0x80;
    EXPECT_EQ(reader.get_data(), expected);
    // This is 2^64 - 1, the largest value that fits 64 bits; one more is refused in the test
    // above. It fills eight bytes and leaves the ninth zero.
    ASSERT_TRUE(reader.read_mif_text("WIDTH=72;DEPTH=1;DATA_RADIX=UNS;CONTENT BEGIN 0 : 18446744073709551615; END;"));
    EXPECT_EQ(reader.get_data(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
}

TEST(MifReader, ReadsAFile)
{
    PGM_TEST::TempDir dir;
    PGMIO_MIF_READER reader;
    reader.set_file(dir.write("ufm.mif", "WIDTH=8;\nDEPTH=2;\nCONTENT BEGIN\n0 : 5A;\n1 : A5;\nEND;\n"));
    ASSERT_TRUE(reader.can_read_mif_file(true));
    EXPECT_EQ(reader.get_data(), (std::vector<uint8_t>{0x5A, 0xA5}));
    reader.set_file(dir.file("missing.mif"));
    EXPECT_FALSE(reader.can_read_mif_file(true));
}

}  // namespace
