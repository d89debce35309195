#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_hex_reader.h"

namespace {

// The bytes of the records laid out at their absolute addresses from base.
std::vector<uint8_t> flatten(const std::vector<PGMIO_HEX_RECORD>& records, uint64_t base, size_t n)
{
    std::vector<uint8_t> bytes(n, 0xFF);
    for (const PGMIO_HEX_RECORD& r : records)
        for (size_t k = 0; k < r.data.size(); ++k) bytes.at(r.absolute_start() - base + k) = r.data[k];
    return bytes;
}

TEST(HexReader, ReadsWhatObjcopyWrites)
{
    PGM_TEST::TempDir dir;
    std::vector<uint8_t> data(70000);
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 7 + k / 256);
    const std::string bin = dir.write("data.bin", std::string(data.begin(), data.end()));
    const std::string hex = dir.file("data.hex");
    // objcopy writes the data at 0x1FFF0, so it crosses a 64 KB segment.
    const std::string command = "objcopy -I binary -O ihex --change-addresses 0x1FFF0 " + bin + " " + hex;
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "objcopy is not available";

    PGMIO_HEX_READER reader;
    reader.set_file(hex);
    ASSERT_TRUE(reader.read_hex_file(false));
    EXPECT_EQ(flatten(reader.get_records(), 0x1FFF0, data.size()), data);
    ASSERT_FALSE(reader.get_records().empty());
    EXPECT_EQ(reader.get_records().front().absolute_start(), 0x1FFF0u);

    // Swapping exchanges the bytes of every 16-bit word of a run.
    ASSERT_TRUE(reader.read_hex_file(true));
    const std::vector<uint8_t> swapped = flatten(reader.get_records(), 0x1FFF0, data.size());
    EXPECT_EQ(swapped[0], data[1]);
    EXPECT_EQ(swapped[1], data[0]);
}

TEST(HexReader, RefusesBrokenFiles)
{
    const char* const broken[] = {
        ":0100000001FF\n",                    // checksum
        ":0400100001020304E2\n",              // no end record
        ":0400100001020304E2:00000001FF\n",   // two records on a line
        ":02000004000\n:00000001FF\n",        // odd digit count
        ":0100000001FE\n:00000001FF\n:zz\n",  // after the end nothing is read
    };
    PGMIO_HEX_READER reader;
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(reader.read_hex_text(broken[i], false)) << broken[i];
    EXPECT_TRUE(reader.read_hex_text(broken[4], false));
    EXPECT_FALSE(reader.read_hex_text(":0400100001020304E2\n:00000001FF\n", false, 3));  // over the byte limit
}

TEST(HexReader, SegmentAndLinearBases)
{
    PGMIO_HEX_READER reader;
    ASSERT_TRUE(
        reader.read_hex_text(":020000021000EC\n:02000000AABB99\n:020000040001F9\n:0400100001020304E2\n"
                             ":00000001FF\n",
                             false));
    ASSERT_EQ(reader.get_records().size(), 2u);
    EXPECT_EQ(reader.get_records()[0].absolute_start(), 0x10000u);
    EXPECT_EQ(reader.get_records()[1].absolute_start(), 0x10010u);
    EXPECT_EQ(reader.get_records()[1].absolute_end(), 0x10013u);
}

}  // namespace

namespace {

// Hostile inputs end early: a line longer than any record (a file of zeros
// without line ends), a FIFO or device named as the file; trailing blanks
// and a line of exactly the longest record still read.
TEST(HexReader, RefusesHostileFilesInOnePass)
{
    PGM_TEST::TempDir dir;
    PGMIO_HEX_READER reader;
    EXPECT_FALSE(reader.read_hex_text(std::string(1 << 20, '0') + "\n:00000001FF\n", false));
    EXPECT_FALSE(reader.read_hex_text(":00000001FF" + std::string(2000, ' ') + "\n", false));
    std::string longest = ":FF000000";
    unsigned sum = 0xFF;
    for (int i = 0; i < 255; ++i) longest += "00";
    char check[3];
    std::snprintf(check, sizeof check, "%02X", (0x100 - sum) & 0xFF);
    longest += check;
    EXPECT_TRUE(reader.read_hex_text(longest + "  \r\n:00000001FF\n", false));
    ASSERT_EQ(reader.get_records().size(), 1u);
    EXPECT_EQ(reader.get_records()[0].data.size(), 255u);
    const std::string fifo = dir.file("data.hex");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path()}) {
        reader.set_file(path);
        EXPECT_FALSE(reader.read_hex_file(false)) << path;
    }
}

}  // namespace
