// HEX, raw, TTF and mask-packet writers: golden records, a third-party
// read-back of every HEX layout, and failures that leave no partial file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "core_fileio.h"
#include "core_templates.h"
#include "pgm_full_disk.h"
#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_options_export.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_packet_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_interface_export.h"
#include "pgmio_side_files_export.h"

using PGM_TEST::Bytes;

namespace {

// Repeatable pseudo-random bytes: a linear congruential step in wrapping 32-bit arithmetic, of
// which bits 16 to 23 become the next byte. The same seed gives the same data in each run, so a
// failed comparison can be reproduced, and callers pass different seeds to get different data.
Bytes pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

// File options with the HEX start address and direction (kept alive for
// the test's duration).
const PGMIO_FILE_OPTIONS& options(uint32_t start, bool up)
{
    // Holding the objects through unique_ptr is what keeps the returned references good: a later
    // call may reallocate the vector, which moves the pointers but not the options they own. One
    // test can therefore use several option sets at once. Nothing is released before the program
    // ends.
    static std::vector<std::unique_ptr<PGMIO_FILE_OPTIONS>> kept;
    kept.push_back(std::make_unique<PGMIO_FILE_OPTIONS>());
    kept.back()->set_hex_start_address(start);
    kept.back()->set_hex_address_count_up(up);
    return *kept.back();
}

std::vector<std::string> lines_of(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(PGM_TEST::read_file(path));
    // getline drops the line feed and does not report whether the last line had one, so tests
    // built on this compare the records but not the end of the file.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

Bytes bytes_of(const std::string& path)
{
    const std::string text = PGM_TEST::read_file(path);
    return Bytes(text.begin(), text.end());
}

PGMIO_BIT_VECTOR vector_of(const Bytes& bytes)
{
    // The size is given in bits, so 3 bytes make a vector of 24. Empty input gives a vector of
    // zero bits, which the golden-record test uses to get a file without data records.
    PGMIO_BIT_VECTOR v(static_cast<uint32_t>(bytes.size() * 8), PGMIO_OPTION_FRAME);
    std::copy(bytes.begin(), bytes.end(), v.get_base_address());
    return v;
}

}  // namespace

TEST(HexWriter, GoldenRecords)
{
    PGM_TEST::TempDir dir;
    const Bytes three{1, 2, 3};
    // The three flags after the options are, in order: append to an existing file, write the end
    // record, and leave the data untouched when the Dreskan option is set. In the expected lines
    // the last byte makes each record sum to zero: 03+00+00+00+01+02+03 is 09, so the checksum is
    // F7.
    ASSERT_TRUE(pgmio_write_hex_file(dir.file("a.hex"), three.data(), 24, options(0, true), false, true, false));
    EXPECT_EQ(lines_of(dir.file("a.hex")),
              (std::vector<std::string>{":020000040000FA", ":03000000010203F7", ":00000001FF"}));

    Bytes b16(16);
    for (int i = 0; i < 16; ++i) b16[i] = static_cast<uint8_t>(0xB0 + i);
    Bytes b32 = b16;
    b32.insert(b32.end(), b16.begin(), b16.end());
    // A record's offset has only 16 bits, so data that cross a 64 KiB boundary need a new
    // upper-address record. From 0x1FFF0 the first 16 bytes end at 0x1FFFF, and the other 16 start
    // at offset 0000 under upper address 0002. With no end record asked for, that makes four
    // lines.
    ASSERT_TRUE(
        pgmio_write_hex_file(dir.file("b.hex"), b32.data(), 256, options(0x0001FFF0, true), false, false, false));
    const auto b = lines_of(dir.file("b.hex"));
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0], ":020000040001F9");
    EXPECT_EQ(b[1].substr(0, 9), ":10FFF000");
    EXPECT_EQ(b[2], ":020000040002F8");
    EXPECT_EQ(b[3].substr(0, 9), ":10000000");

    // Descending from 0x0F: one record at 0000 listing b15 first.
    ASSERT_TRUE(pgmio_write_hex_file(dir.file("c.hex"), b16.data(), 128, options(0x0F, false), false, false, false));
    const auto c = lines_of(dir.file("c.hex"));
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].substr(0, 13), ":10000000BFBE");
    // The last two characters of a line are the checksum, so the four before them are the last two
    // data bytes. They are B1 B0 because the first byte of the input belongs at the highest
    // address, 0x0F.
    EXPECT_EQ(c[1].substr(c[1].size() - 6, 4), "B1B0");

    // Empty data: only the end record when asked; no extension: "hexout".
    ASSERT_TRUE(pgmio_write_hex_file(dir.file("empty"), nullptr, 0, options(0x100, true), false, true, false));
    EXPECT_EQ(lines_of(dir.file("empty.hexout")), (std::vector<std::string>{":00000001FF"}));
    // A bit vector always gets its address record and the end record.
    ASSERT_TRUE(pgmio_write_bit_vector_hex_file(dir.file("v.hex"), vector_of({}), options(0x20000, true)));
    EXPECT_EQ(lines_of(dir.file("v.hex")), (std::vector<std::string>{":020000040002F8", ":00000001FF"}));
}

// Data that would run past address 0xFFFFFFFF, or below 0 counting down, are
// refused with a message and no file: the records used to wrap round to the
// other end of the address space. Data that end on the last address fit.
TEST(HexWriter, DataPastTheAddressSpaceAreRefused)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const Bytes b16 = pattern(16, 5);
    struct CASE {
        uint32_t start;
        bool up;
        bool fits;
    };
    // Both limits are tried on each side with 16 bytes. Counting up, 0xFFFFFFF0 + 15 is exactly
    // 0xFFFFFFFF, while one address higher overflows. Counting down, 0x0F - 15 is exactly 0, while
    // 0x0E would need address -1.
    const CASE cases[] = {
        {0xFFFFFFF0u, true, true}, {0xFFFFFFF1u, true, false}, {0x0Fu, false, true},
        {0x0Eu, false, false},     {0u, false, false},
    };
    int n = 0;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.start);
        // Messages are dropped before each case, so the check for the id sees only what this case
        // posted. That check also comes before the bit-vector writer runs and thus speaks for the
        // plain writer alone.
        capture.clear();
        const std::string file = dir.file(std::string("r") + std::to_string(n++) + ".hex");
        EXPECT_EQ(c.fits, pgmio_write_hex_file(file, b16.data(), 128, options(c.start, c.up), false, true, false));
        EXPECT_EQ(c.fits, FIO_FILE_SYSTEM::exists(file));
        EXPECT_EQ(!c.fits, capture.has_id(210070)) << capture.dump();
        const std::string vector_file = dir.file(std::string("v") + std::to_string(n) + ".hex");
        EXPECT_EQ(c.fits, pgmio_write_bit_vector_hex_file(vector_file, vector_of(b16), options(c.start, c.up)));
    }
}

// Reads the files back with a foreign tool, so that an error shared by a writer and a reader of
// our own could not hide. It needs objcopy on the search path: when the command fails, the test
// fails and is not skipped.
TEST(HexWriter, EveryLayoutReadsBackThroughObjcopy)
{
    PGM_TEST::TempDir dir;
    struct Case {
        uint32_t start;
        size_t n;
        // The layouts cover data shorter than a record, a boundary after 16 bytes, a start that is
        // not aligned, and both directions. The long descending case runs from 0x2FFFF down to
        // 0x2FFFF - 0x2000F = 0xFFF0 and so crosses two 64 KiB boundaries. The last one has a
        // single byte at 0x30000 and the other 128 below it, down to 0x2FF80.
        bool up;
    } cases[] = {{0, 3, true},
                 {0x0001FFF0, 300, true},
                 {0x00012345, 70000, true},
                 {0x0002FFFF, 0x20010, false},
                 {0x0000000F, 16, false},
                 {0x00030000, 129, false}};
    int k = 0;
    for (const Case& c : cases) {
        const Bytes data = pattern(c.n, 7 + k);
        const std::string hex = dir.file(std::string("f") + std::to_string(k) + ".hex");
        const std::string bin = dir.file(std::string("f") + std::to_string(k) + ".bin");
        ++k;
        ASSERT_TRUE(
            pgmio_write_hex_file(hex, data.data(), data.size() * 8, options(c.start, c.up), false, true, false));
        const std::string command = "objcopy -I ihex -O binary '" + hex + "' '" + bin + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // objcopy starts the binary at the lowest address: counting down,
        // byte i sits at start - i.
        Bytes expected = data;
        if (!c.up) expected.assign(data.rbegin(), data.rend());
        EXPECT_EQ(bytes_of(bin), expected) << hex;
    }
}

TEST(HexWriter, DreskanBitAppendAndRecordLimit)
{
    PGM_TEST::TempDir dir;
    PGMIO_FILE_OPTIONS o;
    o.set_create_dreskan_hex(true);
    // The buffer has to reach past index 0x10001 (65537), the byte this option changes. 65540
    // bytes leave two more after it, and filling with 0xFF makes a cleared bit visible: 0xDF is
    // 0xFF without bit 5.
    Bytes data(65538 + 2, 0xFF);
    ASSERT_TRUE(pgmio_write_hex_file(dir.file("d.hex"), data.data(), data.size() * 8, o, false, true, false));
    ASSERT_EQ(std::system(("objcopy -I ihex -O binary " + dir.file("d.hex") + " " + dir.file("d.bin")).c_str()), 0);
    const Bytes back = bytes_of(dir.file("d.bin"));
    ASSERT_EQ(back.size(), data.size());
    EXPECT_EQ(back[0x10001], 0xDF);  // the file's copy, counting up
    EXPECT_EQ(data[0x10001], 0xFF);  // never the caller's data
    // Same data and options, but the last flag is now true, and the byte at 0x10001 comes out as
    // 0xFF, unchanged.
    ASSERT_TRUE(pgmio_write_hex_file(dir.file("k.hex"), data.data(), data.size() * 8, o, false, true, true));
    ASSERT_EQ(std::system(("objcopy -I ihex -O binary " + dir.file("k.hex") + " " + dir.file("k.bin")).c_str()), 0);
    EXPECT_EQ(bytes_of(dir.file("k.bin"))[0x10001], 0xFF);

    const Bytes one{0xAA};
    ASSERT_TRUE(pgmio_write_hex_file(dir.file("ap.hex"), one.data(), 8, options(0, true), false, false, false));
    // The first call leaves out the end record because more data follow; a HEX reader stops at
    // that record. Appending then adds its own address record, one data record and the end record,
    // so the file has 2 + 3 = 5 lines.
    ASSERT_TRUE(pgmio_write_hex_file(dir.file("ap.hex"), one.data(), 8, options(0x10, true), true, true, false));
    EXPECT_EQ(lines_of(dir.file("ap.hex")).size(), 5u);

    const Bytes big(256, 1);
    std::ostringstream out;
    // The byte count of a HEX record is two hex digits, so 255 is the largest length that can be
    // written. 256 is treated as a programming error with an internal error, not as a failed write
    // that returns false. The same goes for 12 bits below, which are not whole bytes.
    PGM_TEST::expect_internal_error("data_length < 256", "pgm/pgmio/pgmio_pof",
                                    [&] { pgmio_write_hex_record(out, 256, 0, 0, big.data()); });
    PGM_TEST::expect_internal_error("bitstream_bit_count % 8 == 0", "pgm/pgmio/pgmio_pof", [&] {
        pgmio_write_hex_file(dir.file("x.hex"), big.data(), 12, options(0, true), false, true, false);
    });
}

TEST(RawWriters, RpdTtfAndBinaryWithCrc)
{
    PGM_TEST::TempDir dir;
    const Bytes eight{0, 1, 2, 3, 4, 5, 6, 7};
    // The two numbers after the bit count cut out a gap: 2 bytes from offset 4 on are left out, so
    // 4 and 5 are missing from the file. The extension is replaced as well, which turns r.bin into
    // r.rpd.
    ASSERT_TRUE(pgmio_write_raw_data_file(dir.file("r.bin"), eight.data(), 64, 4, 2, false));
    EXPECT_EQ(bytes_of(dir.file("r.rpd")), (Bytes{0, 1, 2, 3, 6, 7}));
    const Bytes two{0x01, 0x35};
    ASSERT_TRUE(pgmio_write_raw_data_file(dir.file("rev"), two.data(), 16, 0, 0, true));
    // The last flag reverses the bits within each byte and keeps the byte order: 0x35 is 00110101,
    // which read backwards is 10101100, or 0xAC.
    EXPECT_EQ(bytes_of(dir.file("rev.rpd")), (Bytes{0x80, 0xAC}));

    // Seventeen bytes are one more than a line holds, so the text shows the break after 16 values,
    // the padding to three columns, and that the final value has neither a comma nor a line feed
    // after it.
    Bytes seventeen(17);
    for (int i = 0; i < 17; ++i) seventeen[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(pgmio_write_ttf_file(dir.file("t.dat"), vector_of(seventeen)));
    EXPECT_EQ(PGM_TEST::read_file(dir.file("t.ttf")),
              "  0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,\n 16");

    const Bytes data = pattern(64, 3);
    // With the flag off the file is the plain data, and the offset 8 passed along changes nothing.
    // With it on, the file is a compressed stream whose contents carry the given CRC at byte 8,
    // low byte first, in place of the data there.
    ASSERT_TRUE(pgmio_write_binary_file_with_crc32(dir.file("plain.out"), vector_of(data), false, 0, 8));
    EXPECT_EQ(bytes_of(dir.file("plain.rbf")), data);
    ASSERT_TRUE(pgmio_write_binary_file_with_crc32(dir.file("c.rbf"), vector_of(data), true, 0x11223344, 8));
    BTL_ZIFSTREAM in(dir.file("c.rbf"));
    ASSERT_TRUE(in.is_zstream());
    Bytes back(64);
    in.read(reinterpret_cast<char*>(back.data()), 64);
    Bytes expected = data;
    expected[8] = 0x44, expected[9] = 0x33, expected[10] = 0x22, expected[11] = 0x11;
    EXPECT_EQ(back, expected);
}

TEST(RawWriters, FailedWritesPostAndLeaveNoFile)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const Bytes data(16, 5);
    // The parent folder does not exist, so opening the output fails. Each of the four writers must
    // return false and post exactly one error, and none may create the missing folders on the way.
    const std::string missing = dir.file("no/such/folder/out");
    EXPECT_FALSE(pgmio_write_hex_file(missing + ".hex", data.data(), 128, options(0, true), false, true, false));
    EXPECT_FALSE(pgmio_write_raw_data_file(missing, data.data(), 128, 0, 0, false));
    EXPECT_FALSE(pgmio_write_ttf_file(missing, vector_of(data)));
    EXPECT_FALSE(pgmio_write_binary_file_with_crc32(missing, vector_of(data), false, 0, 0));
    EXPECT_EQ(capture.count(MSG_KIND::ERROR), 4u) << capture.dump();
    for (const auto& m : capture.messages()) EXPECT_EQ(m.id_name, "EPGMIO_FILE_IO_ERROR");
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("no")));
}

// Every writer on a disk without room: the I/O error names the file and the
// system's reason, the writer fails, and neither the output nor a temporary
// file is left.
TEST(RawWriters, FullDiskNamesTheReasonAndLeavesNothing)
{
    PGM_TEST::TempDir dir;
    const Bytes data = pattern(4096, 9);
    PGMIO_BIT_VECTOR vector = vector_of(data);
    std::deque<PGMIO_BIT_VECTOR*> list{&vector, &vector};
    auto image = std::make_unique<PGMIO_BITFIELD>("Sampler", 28672, false, 0, false, 0, false, 72);
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("ORB140");
    ASSERT_NE(device, nullptr);
    // The name includes the extension the writer adds itself: a case that passes "/r" expects
    // r.rpd in the message. The two POF cases differ, apart from the file name, only in the last
    // flag before the closing 0.
    const struct {
        const char* name;  // the file named in the message
        std::function<bool(const std::string& dir)> write;
    } cases[] = {
        {"x.hex",
         [&](const std::string& d) {
             return pgmio_write_hex_file(d + "/x.hex", data.data(), data.size() * 8, options(0, true), false, true,
                                         false);
         }},
        {"v.hex",
         [&](const std::string& d) { return pgmio_write_bit_vector_hex_file(d + "/v.hex", vector, options(0, true)); }},
        {"r.rpd",
         [&](const std::string& d) {
             return pgmio_write_raw_data_file(d + "/r", data.data(), data.size() * 8, 0, 0, false);
         }},
        {"t.ttf", [&](const std::string& d) { return pgmio_write_ttf_file(d + "/t", vector); }},
        {"b.rbf",
         [&](const std::string& d) { return pgmio_write_binary_file_with_crc32(d + "/b", vector, false, 0, 0); }},
        {"z.rbf",
         [&](const std::string& d) { return pgmio_write_binary_file_with_crc32(d + "/z", vector, true, 7, 8); }},
        {"l.rbf", [&](const std::string& d) { return pgmio_write_binary_file_of_list(d + "/l", list, false); }},
        {"p.pof",
         [&](const std::string& d) {
             PGMIO_POFIO writer(device, "pof");
             return writer.write_pof(d + "/p.pof", image.get(), "ORB140", nullptr, nullptr, nullptr, nullptr, 0, false,
                                     false, 0);
         }},
        {"c.pof",
         [&](const std::string& d) {
             PGMIO_POFIO writer(device, "pof");
             return writer.write_pof(d + "/c.pof", image.get(), "ORB140", nullptr, nullptr, nullptr, nullptr, 0, false,
                                     true, 0);
         }},
    };
    for (const auto& c : cases) {
        const auto run = PGM_TEST::run_on_full_disk(dir.file("full"), [&](const std::string& d) {
            // The capture lives inside the callback, next to the writer it listens to. Result and
            // messages leave together as one string, so the comparison below also fails if a
            // writer posts a second message.
            PGM_TEST::MessageCapture capture;
            const bool written = c.write(d);
            return std::string(written ? "written\n" : "failed\n") + capture.dump();
        });
        // Skipping returns from the whole test, so where the full disk cannot be set up, no
        // further case is tried.
        if (!run) GTEST_SKIP() << "no private mount namespace";
        EXPECT_EQ(run->text, "failed\nError (210006): Can't save or open file " + dir.file("full/") + c.name +
                                 ": No space left on device\n")
            << c.name;
        // front() on an empty list would be undefined, but gtest evaluates the streamed text only
        // when the expectation fails, and then the list has at least one entry.
        EXPECT_TRUE(run->left.empty()) << c.name << ": " << run->left.front();
    }
}

TEST(MaskPacket, FormByNonZeroCountAndReadBack)
{
    // The writer picks the shorter form itself from the number of non-zero bytes. The limit is one
    // sixth: for 60 bytes, 9 are stored sparsely and 10 densely.
    for (int non_zero : {9, 10}) {
        Bytes mask(60, 0);
        for (size_t i = 0; i < size_t(non_zero); ++i) mask.at(i * 6) = static_cast<uint8_t>(i + 1);
        std::stringstream buffer;
        {
            FIO_BIN_OFILE out(buffer);
            PGMIO_CRC16_STREAM s(out);
            ASSERT_TRUE(pgmio_write_mask_packet(s, PGMIO_PTAG_PR_MASK, "reg", 60, 1, mask.data()));
        }
        const std::string file = buffer.str();
        const uint32_t length = uint8_t(file[2]) | (uint8_t(file[3]) << 8);
        // The name takes 4 bytes with its terminating zero. The sparse form adds 12 fixed bytes
        // and 5 for each entry, 12 + 9 * 5 = 57; the dense form adds 8 fixed bytes and the whole
        // mask, 8 + 60 = 68.
        EXPECT_EQ(length, non_zero == 9 ? 4u + 57u : 4u + 68u);
        // The offset steps over the packet head (6), the name length (2), the name (4) and the bit
        // count (4) to reach the flags, where the bit of value 2 marks the sparse form.
        EXPECT_EQ(uint8_t(file[6 + 2 + 4 + 4]) & 2, non_zero == 9 ? 2 : 0);
        std::istringstream in(file.substr(6));
        FIO_BIN_IFILE bin(in);
        PGMIO_CRC16_STREAM s(bin);
        std::string name;
        std::unique_ptr<std::vector<uint8_t>> back(pgmio_read_mask_packet(s, length, name));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(name, "reg");
        EXPECT_EQ(*back, mask);
    }
    // A dense payload gives the bytes stored, whatever its bit count says.
    Bytes payload = PGM_TEST::dense_mask_payload("m", Bytes{1, 2, 3, 4, 5});
    // This reader, which returns a new vector for the caller to own, accepts the mismatch. The
    // overload that takes a size limit refuses the same kind of payload, so the two cannot be
    // swapped without changing which files can be read.
    payload[4] = 0x40;  // 64 bits claimed for 5 bytes
    std::istringstream in(std::string(payload.begin(), payload.end()));
    FIO_BIN_IFILE bin(in);
    PGMIO_CRC16_STREAM s(bin);
    std::string name;
    std::unique_ptr<std::vector<uint8_t>> back(pgmio_read_mask_packet(s, static_cast<uint32_t>(payload.size()), name));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, (Bytes{1, 2, 3, 4, 5}));
}

// The secondary files of a PMSF: the PMSF is read into a one-page job whose
// PR commands write them (or say why not); an unreadable PMSF is said and
// writes nothing.
TEST(PmsfSecondaryFile, RunsThePrCommandsOfTheFile)
{
    PGM_TEST::TempDir dir;
    const std::string samples = PGM_SAMPLE_DIR;
    ASSERT_TRUE(PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf(FIO_PATH(samples + "/kvv86_pr_a.msf"),
                                                           FIO_PATH(samples + "/kvv86_pr_a.sof"),
                                                           FIO_PATH(dir.file("a.pmsf"))));
    PGMIO_FILE_OPTIONS options;
    options.set_create_rbf_file(true);
    {
        PGM_TEST::MessageCapture capture;
        PGMIO_ASSEMBLER_SCRIBE::write_pmsf_secondary_file(FIO_PATH(dir.file("a.pmsf")), dir.file("a.rbf"), options,
                                                          false, false);
        EXPECT_TRUE(capture.of_kind(MSG_KIND::ERROR).empty()) << capture.dump();
        // The region's frames are in the file, not only its header.
        std::error_code ec;
        EXPECT_GT(std::filesystem::file_size(dir.file("a.rbf"), ec), 1000u) << ec.message();
    }
    // The first capture has gone out of scope, so the errors seen here come from the missing PMSF
    // alone. The function's outcome is judged by messages and files, as no result is taken from
    // the call.
    PGM_TEST::MessageCapture capture;
    PGMIO_ASSEMBLER_SCRIBE::write_pmsf_secondary_file(FIO_PATH(dir.file("none.pmsf")), dir.file("b.rbf"), options,
                                                      false, false);
    EXPECT_FALSE(capture.of_kind(MSG_KIND::ERROR).empty());
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(dir.file("b.rbf"))));
}
