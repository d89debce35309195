// The HPS I/O configuration file: layout, CRC, reader checks and report, and
// the chain element's segment form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_hps_iocsr_export.h"

namespace {

using PGM_TEST::MessageCapture;
using PGM_TEST::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Checks the binary HPS I/O configuration file from both sides: segments built in memory are
// written, the bytes are compared with known offsets, and the file is read back or damaged and
// refused. SEGMENTS owns what goes into the writer, and READ_LIST frees what the reader hands out.
// Most damaged copies get a fresh check value through fix_crc, so that the reader gets as far as
// the check being tested. The last tests go through PGM_CHAIN_ELEMENT, which combines a device's
// segment table with the bits of an image.
constexpr unsigned FILE_IO_ERROR = 210006;
// The reader reports this id for broken packet structure as well as for a wrong check value; a
// file that is too short or has a wrong header gets FILE_IO_ERROR.
constexpr unsigned CRC_ERROR = 210026;

// CRC-16/X-25 (reflected 0x8408, initial and final 0xFFFF), bit by bit.
std::uint16_t crc16_x25(const std::uint8_t* data, std::size_t n)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0x8408) : std::uint16_t(crc >> 1);
    }
    return std::uint16_t(~crc);
}

// The same CRC by python3-crcmod (the independent oracle).
std::uint16_t crcmod_x25(const Bytes& bytes)
{
    const long crc = PGM_TEST::crcmod_crc(bytes, "crcmod.predefined.mkCrcFun('x-25')");
    // An ASSERT can't be used in a function that returns a value. After a negative result the cast
    // value is meaningless, but the test has already failed.
    EXPECT_GE(crc, 0) << "python3 with crcmod is needed (scripts/install-deps)";
    return std::uint16_t(crc);
}

Bytes read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Sets the stored check value to match the bytes before it.
void fix_crc(Bytes& file)
{
    // Needs at least two bytes, since size() - 2 would wrap around otherwise. The low byte is
    // stored first: 0x906E becomes 6E 90.
    const std::uint16_t crc = crc16_x25(file.data(), file.size() - 2);
    file[file.size() - 2] = std::uint8_t(crc);
    file[file.size() - 1] = std::uint8_t(crc >> 8);
}

std::uint32_t u32_at(const Bytes& b, std::size_t at)
{
    // Each byte is widened before the shift; otherwise a top byte of 0x80 or more would reach the
    // sign bit of an int.
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// Builds a segment whose contents follow from seed, so a shifted or swapped byte shows up.
// total_byte rounds the data up to the alignment: 20 bits need 3 bytes, and (3 + 3) / 4 * 4 gives
// 4. The buffer holds just the data bytes, so the padding has to come from the writer.
std::unique_ptr<HPS_IOCSR_INFO> segment(std::uint32_t index, std::uint32_t bits, std::uint32_t alignment,
                                        std::uint8_t seed)
{
    auto info = std::make_unique<HPS_IOCSR_INFO>();
    info->index = index;
    info->size = bits;
    info->total_byte = (info->data_bytes() + alignment - 1) / alignment * alignment;
    info->start_index = 100 + index;
    info->block = 1;
    info->data.reset(new std::uint8_t[info->data_bytes()]);
    // Steps by 37 and wraps at 256; a seed of 0x10 gives 10, 35, 5A in hex, which the report test
    // relies on.
    for (std::uint32_t i = 0; i < info->data_bytes(); ++i) info->data[i] = std::uint8_t(seed + 37 * i);
    return info;
}

struct SEGMENTS {
    std::vector<std::unique_ptr<HPS_IOCSR_INFO>> owned;
    std::vector<HPS_IOCSR_INFO*> list;
    // The raw pointer is taken before the move, since info is empty afterwards. Moving the owner
    // leaves the segment at its address, so list stays valid.
    void add(std::unique_ptr<HPS_IOCSR_INFO> info)
    {
        list.push_back(info.get());
        owned.push_back(std::move(info));
    }
};

// The reader takes the address of a list pointer, hence pointer beside items. Objects of this type
// must not be copied: the copy's pointer would still aim at the first one's items, and both
// destructors would delete the same segments.
struct READ_LIST {
    std::vector<HPS_IOCSR_INFO*> items;
    std::vector<HPS_IOCSR_INFO*>* pointer = &items;
    ~READ_LIST()
    {
        for (HPS_IOCSR_INFO* info : items) delete info;
    }
};

// A file that cannot be written is named with the system's reason, and
// nothing is left behind.
TEST(HpsIocsrFile, UnwritableFileNamesTheReason)
{
    TempDir dir;
    SEGMENTS s;
    s.add(segment(0, 8, 1, 0x5A));
    MessageCapture capture;
    PGMIO_HPS_IOCSR_WRITER writer;
    const FIO_PATH path(dir.file("missing/one.hiof"));
    EXPECT_FALSE(writer.write_file(path, "KV86", s.list, pgmio_hps_iocsr_layout_word(1, 6, 1)));
    ASSERT_TRUE(capture.has_id(FILE_IO_ERROR));
    EXPECT_NE(capture.dump().find(path.fullpath() + ": No such file or directory"), std::string::npos)
        << capture.dump();
}

TEST(HpsIocsrFile, SmallestFileIsSeventyBytesWithTheX25Crc)
{
    EXPECT_EQ(crc16_x25(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0x906E);
    // The alignment sits in the lowest four bits, the second argument in the next four and the
    // segment count from bit 12 up: 4, 6 and 3 give 0x3064.
    EXPECT_EQ(pgmio_hps_iocsr_layout_word(4, 6, 3), 0x3064u);

    TempDir dir;
    SEGMENTS s;
    s.add(segment(0, 8, 1, 0x5A));
    const FIO_PATH path(dir.file("one.hiof"));
    PGMIO_HPS_IOCSR_WRITER writer;
    ASSERT_TRUE(writer.write_file(path, "KV86", s.list, pgmio_hps_iocsr_layout_word(1, 6, 1)));
    const Bytes file = read_bytes(path.fullpath());
    // Header 10, name packet 11, info packet 10, segment 33, terminator 4 and check value 2 make
    // 70.
    ASSERT_EQ(file.size(), 70u);
    const Bytes header = {'H', 'I', 'O', 'F', 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 10), header);
    const Bytes name_packet = {2, 0, 5, 0, 0, 0, 'K', 'V', '8', '6', 0};
    EXPECT_EQ(Bytes(file.begin() + 10, file.begin() + 21), name_packet);
    const Bytes info_packet = {39, 0, 4, 0, 0, 0, 0x61, 0x10, 0, 0};
    EXPECT_EQ(Bytes(file.begin() + 21, file.begin() + 31), info_packet);
    // Segment: tag 40, length 27, codes 0..4 with their values, code 5, data.
    EXPECT_EQ(file[31], 40);
    EXPECT_EQ(u32_at(file, 33), 27u);
    // Each field takes five bytes, a code and a 32-bit value, so code k stands at 37 + 5k and its
    // value at 38 + 5k. Five fields, the code 5 and one data byte give the length 27.
    for (std::uint8_t code = 0; code < 5; ++code) EXPECT_EQ(file[37 + 5 * code], code);
    EXPECT_EQ(u32_at(file, 38 + 5), 8u);     // bits
    EXPECT_EQ(u32_at(file, 38 + 15), 100u);  // start index
    EXPECT_EQ(file[62], 5);
    EXPECT_EQ(file[63], 0x5A);
    const Bytes terminator = {8, 0, 0, 0};
    EXPECT_EQ(Bytes(file.begin() + 64, file.begin() + 68), terminator);
    const std::uint16_t stored = std::uint16_t(file[68] | file[69] << 8);
    EXPECT_EQ(stored, crc16_x25(file.data(), 68));
    EXPECT_EQ(stored, crcmod_x25(Bytes(file.begin(), file.begin() + 68)));
}

TEST(HpsIocsrFile, SegmentsRoundTripWithPadding)
{
    TempDir dir;
    SEGMENTS s;
    s.add(segment(0, 20, 4, 1));  // 3 data bytes, 1 padding byte
    s.add(segment(2, 33, 4, 2));  // 5 data bytes, 3 padding bytes
    s.add(segment(3, 64, 4, 3));
    const FIO_PATH path(dir.file("three.HIOF"));
    PGMIO_HPS_IOCSR_WRITER writer;
    ASSERT_TRUE(writer.write_file(path, "KVV86", s.list, pgmio_hps_iocsr_layout_word(4, 6, 3)));
    const Bytes file = read_bytes(path.fullpath());
    // The name packet takes 12 bytes here: tag and length 6, five letters and a closing zero.
    const std::size_t first_segment = 10 + 12 + 10;
    EXPECT_EQ(u32_at(file, first_segment + 2), 30u);
    EXPECT_EQ(file[first_segment + 6 + 26 + 3], 0);  // the padding byte

    READ_LIST read;
    MessageCapture capture;
    ASSERT_TRUE(writer.read_file(path, &read.pointer, nullptr, nullptr)) << capture.dump();
    ASSERT_EQ(read.items.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const HPS_IOCSR_INFO& a = *s.list[i];
        const HPS_IOCSR_INFO& b = *read.items[i];
        EXPECT_EQ(b.index, a.index);
        EXPECT_EQ(b.size, a.size);
        EXPECT_EQ(b.total_byte, a.total_byte);
        EXPECT_EQ(b.start_index, a.start_index);
        EXPECT_EQ(b.block, a.block);
        // Compares the data bytes alone, because the buffer in a has no room for padding.
        EXPECT_EQ(std::memcmp(a.data.get(), b.data.get(), a.data_bytes()), 0) << i;
    }
    EXPECT_EQ(read.items[1]->total_byte, 8u);
}

// Damaged files: what the reader says about each.
TEST(HpsIocsrFile, ReaderRefusesForeignAndDamagedFiles)
{
    TempDir dir;
    SEGMENTS s;
    s.add(segment(0, 16, 2, 9));
    s.add(segment(1, 16, 2, 7));
    const FIO_PATH good_path(dir.file("good.hiof"));
    PGMIO_HPS_IOCSR_WRITER writer;
    ASSERT_TRUE(writer.write_file(good_path, "KV86", s.list, pgmio_hps_iocsr_layout_word(2, 6, 2)));
    const Bytes good = read_bytes(good_path.fullpath());
    // Offset 27, past the header, the name packet and the info packet's own tag and length. The
    // layout word is 0x2062, so its second byte carries the segment count in the upper half.
    const std::size_t info_word = 10 + 11 + 6;

    struct CASE {
        const char* name;
        Bytes bytes;
        unsigned message;  // 0: read
    };
    std::vector<CASE> cases;
    cases.push_back({"18 bytes", Bytes(good.begin(), good.begin() + 18), FILE_IO_ERROR});
    Bytes b = good;
    b[6] = 0;
    fix_crc(b);
    cases.push_back({"flag word 0", b, FILE_IO_ERROR});
    b = good;
    b[0] = 'P';
    fix_crc(b);
    cases.push_back({"foreign kind", b, FILE_IO_ERROR});
    b = good;
    b[info_word + 1] = 0x00;  // segment count 0
    fix_crc(b);
    cases.push_back({"no segments announced", b, CRC_ERROR});
    b = good;
    b[info_word + 1] = 0x30;  // three announced, two present
    fix_crc(b);
    cases.push_back({"fewer segments than announced", b, CRC_ERROR});
    b = good;
    // No fix_crc follows, because the mismatch itself is being tested.
    b[b.size() - 1] ^= 0x01;
    cases.push_back({"wrong stored CRC", b, CRC_ERROR});
    b = good;
    b[10 + 11 + 10 + 2] += 1;  // first segment one byte longer than its fields
    fix_crc(b);
    cases.push_back({"segment length off", b, CRC_ERROR});
    b = good;
    b[10 + 2] = 0xFF;  // device name longer than the file
    // With the byte set above, the length becomes 0x7F0000FF, still positive as a signed 32-bit
    // number, so a test for negative lengths would miss it.
    b[10 + 5] = 0x7F;
    fix_crc(b);
    cases.push_back({"packet past the end", b, CRC_ERROR});
    b = good;
    // Tag 77, length 3 and three payload bytes, nine in all; the length is what lets a reader step
    // over it.
    b.insert(b.begin() + 10, {77, 0, 3, 0, 0, 0, 1, 2, 3});  // an unknown tag
    fix_crc(b);
    cases.push_back({"unknown tag skipped", b, 0});
    b = good;
    b.insert(b.end() - 2, 0);
    fix_crc(b);
    cases.push_back({"bytes after the terminator", b, CRC_ERROR});

    for (const CASE& c : cases) {
        const std::string path = dir.file("case.hiof");
        write_bytes(path, c.bytes);
        READ_LIST read;
        MessageCapture capture;
        const bool ok = writer.read_file(FIO_PATH(path), &read.pointer, nullptr, nullptr);
        EXPECT_EQ(ok, c.message == 0) << c.name;
        if (c.message != 0) {
            EXPECT_TRUE(capture.has_id(c.message)) << c.name << "\n" << capture.dump();
        } else {
            EXPECT_EQ(read.items.size(), 2u) << c.name;
        }
    }
}

TEST(HpsIocsrFile, ReportListsTheFileAndItsKeptBytes)
{
    TempDir dir;
    SEGMENTS s;
    s.add(segment(4, 20, 4, 0x10));
    const FIO_PATH path(dir.file("report.hiof"));
    PGMIO_HPS_IOCSR_WRITER writer;
    ASSERT_TRUE(writer.write_file(path, "KV86", s.list, pgmio_hps_iocsr_layout_word(4, 6, 1)));
    const Bytes file = read_bytes(path.fullpath());
    char crc[8];
    std::snprintf(crc, sizeof crc, "0x%04X", unsigned(file[file.size() - 2] | file[file.size() - 1] << 8));
    PGM_TEST::SettingOverride dump("PGMIO_PRINT_HPS_IOCSR_INFO", "on");
    testing::internal::CaptureStdout();
    const bool ok = PGM_CHAIN_ELEMENT::read_hps_iocsr_file(path, nullptr, nullptr, nullptr);
    // The capture has to end before a fatal assertion can leave the test, or stdout would stay
    // redirected.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    char line[128];
    std::snprintf(line, sizeof line, "%30s: %s\n", "File CRC", crc);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    std::snprintf(line, sizeof line, "%30s: %d\n", "Data aligment (Bytes)", 4);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    std::snprintf(line, sizeof line, "%30s: %d\n", "Segment size (bytes)", 4);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // The bytes 10, 35, 5A and the padding 00 print as one word with the first byte lowest. The
    // heading says 0 although the segment's index is 4.
    EXPECT_NE(out.find("\nSegment 0\n\t0x005A3510\n"), std::string::npos) << out;

    MessageCapture capture;
    EXPECT_FALSE(PGM_CHAIN_ELEMENT::read_hps_iocsr_file(FIO_PATH(dir.file("report.rbf")), nullptr, nullptr, nullptr));
    EXPECT_TRUE(capture.has_id(FILE_IO_ERROR));
}

// A device whose programming record has a segment table: the element writes
// the image's IOCSR bits in segments that the reader gives back.
TEST(HpsIocsrElement, SegmentFormFromTheDeviceTable)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("FWD62");
    ASSERT_NE(device, nullptr);
    TempDir dir;
    PGM_CHAIN_ELEMENT element(device);
    bool periph = true;
    EXPECT_TRUE(element.support_hps_iocsr(false, &periph, false));
    EXPECT_FALSE(periph);
    {
        MessageCapture capture;
        // The answer is still true, but 11219 is reported as well. The inner block ends this
        // capture before the next one starts.
        EXPECT_TRUE(element.support_hps_iocsr(true, &periph, true));
        EXPECT_TRUE(capture.has_id(11219)) << capture.dump();
    }
    // 256 bits are 32 bytes, while the segment read back below has 192 bits, or 24 bytes, so the
    // last 8 bytes stay out of it.
    auto* image = new PGMIO_BITFIELD("test", 64, false, 256);
    for (unsigned i = 0; i < 32; ++i) image->get_cff_base_address()[i] = std::uint8_t(3 * i + 1);
    element.set_bitfield(image);
    // The image alone isn't enough: without bit-vector list 0 the element hands out no flipped
    // IOCSR data, as FlippedIocsrBits shows.
    element.init_bv_list(0);
    const std::string path = dir.file("design.hiof");
    element.set_hps_iocsr_file(path);
    ASSERT_EQ(element.get_hps_iocsr_file().fullpath(), FIO_PATH(path).fullpath());
    MessageCapture capture;
    ASSERT_TRUE(element.write_hps_iocsr_file()) << capture.dump();

    READ_LIST read;
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::read_hps_iocsr_file(FIO_PATH(path), &read.pointer, nullptr, nullptr));
    ASSERT_EQ(read.items.size(), 1u);
    const HPS_IOCSR_INFO& info = *read.items[0];
    EXPECT_EQ(info.index, 0u);
    EXPECT_EQ(info.size, 192u);
    EXPECT_EQ(info.total_byte, 24u);
    EXPECT_EQ(info.start_index, 0u);
    EXPECT_EQ(info.block, 2u);
    EXPECT_EQ(std::memcmp(info.data.get(), image->get_cff_base_address(), 24), 0);

    // The wrong extension for the form writes nothing.
    element.set_hps_iocsr_file(dir.file("design.periph.rbf"));
    EXPECT_FALSE(element.write_hps_iocsr_file());
}

TEST(HpsIocsrElement, FlippedIocsrBits)
{
    PGM_CHAIN_ELEMENT element(DIZ_IVOICE_INDEX::lookup_device("FWD62"));
    EXPECT_EQ(element.get_iocsr_size(), 0u);
    EXPECT_EQ(element.get_flipped_iocsr_data(), nullptr);
    auto* image = new PGMIO_BITFIELD("test", 8, false, 3);
    image->get_cff_base_address()[0] = 0x01;  // bits 1, 0, 0
    element.set_bitfield(image);
    EXPECT_EQ(element.get_flipped_iocsr_data(), nullptr);  // no bit-vector list 0
    element.init_bv_list(0);
    // The caller owns the returned array. Reversing the three bits turns 1, 0, 0 into 0, 0, 1,
    // which is 0x04 with the lowest bit first.
    std::unique_ptr<unsigned char[]> flipped(element.get_flipped_iocsr_data());
    ASSERT_NE(flipped, nullptr);
    EXPECT_EQ(flipped[0], 0x04);
    EXPECT_EQ(element.get_iocsr_size(), 3u);
}

TEST(HpsIocsrElement, DevicesWithoutATableAreRefused)
{
    PGM_CHAIN_ELEMENT element(DIZ_IVOICE_INDEX::lookup_device("KRDQ16"));
    MessageCapture capture;
    EXPECT_FALSE(element.support_hps_iocsr(true, nullptr, false));
    EXPECT_TRUE(capture.has_id(11219)) << capture.dump();
    // For a device without a segment table the path is not kept, so the stored name stays empty
    // and the write that follows is refused.
    element.set_hps_iocsr_file("x.hiof");
    EXPECT_TRUE(element.get_hps_iocsr_file().empty());
    EXPECT_FALSE(element.write_hps_iocsr_file());
}

}  // namespace
