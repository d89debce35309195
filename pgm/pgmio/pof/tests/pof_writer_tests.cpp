// The POF-family writer read back through the reader, the input dispatcher's
// classification and roads, in-memory programming files and the assembler
// path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core_fileio.h"
#include "core_settings.h"
#include "core_zlib.h"
#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_packet_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "prog_bitassembler.h"
#include "prog_bytecode.h"

using PGM_TEST::Bytes;

namespace {

// ORB140: 28672 configuration bits, 72 option bits, 4 user-code bytes.
constexpr uint32_t BITS = 28672;
const char* const DEVICE = "ORB140";

// Each section gets its own byte pattern, so bytes that land in the wrong place or section show up
// in a comparison. The multiplier 13 is odd, so the configuration bytes (5, 18, 31, ...) run
// through all 256 values before they repeat. The caller owns the image and may change it between
// writes.
std::unique_ptr<PGMIO_BITFIELD> sample_image()
{
    // The last argument is the number of option bits. 72 bits are the nine bytes filled below, and
    // 28672 bits are the 3584 bytes of the main loop, so a change of either size has to be made in
    // its loop as well.
    auto image = std::make_unique<PGMIO_BITFIELD>("Sampler", BITS, false, 0, false, 0, false, 72);
    for (uint32_t i = 0; i < BITS / 8; ++i) image->get_base_address()[i] = static_cast<uint8_t>(i * 13 + 5);
    for (int i = 0; i < 9; ++i) image->get_option_reg_base_address()[i] = static_cast<uint8_t>(0x40 + i);
    image->set_jtag_user_code(0xC0DE1234);
    image->set_comment("sample");
    image->set_security(3);
    return image;
}

// The tags of a container file in order, after checking its CRC with an
// independent CRC-16.
std::vector<uint16_t> tags_of(const std::string& path)
{
    // The file is walked by hand instead of through the reader, so that a mistake shared by writer
    // and reader cannot hide here.
    const std::string text = PGM_TEST::read_file(path);
    const Bytes file(text.begin(), text.end());
    std::vector<uint16_t> tags;
    // The smallest container is a 12-byte header and a terminator packet of 6 header bytes and a
    // 2-byte CRC: 12 + 6 + 2 = 20.
    EXPECT_GE(file.size(), 20u);
    // The packet count is little-endian at offset 8, and the packets start right behind it at
    // offset 12. The top byte is widened to unsigned before the shift, because shifting a promoted
    // int by 24 could reach its sign bit.
    const uint32_t count = file[8] | (file[9] << 8) | (file[10] << 16) | (uint32_t(file[11]) << 24);
    size_t offset = 12;
    // The walk ends at the declared count or where no whole 6-byte packet header is left,
    // whichever comes first, so a wrong count gives a short tag list rather than a read past the
    // end.
    for (uint32_t i = 0; i < count && offset + 6 <= file.size(); ++i) {
        const uint16_t tag = static_cast<uint16_t>(file[offset] | (file[offset + 1] << 8));
        const uint32_t length =
            file[offset + 2] | (file[offset + 3] << 8) | (file[offset + 4] << 16) | (uint32_t(file[offset + 5]) << 24);
        tags.push_back(tag);
        // Tag 8 is the terminator. Its CRC covers everything before the CRC itself, including the
        // terminator's own tag and length, hence offset + 6 bytes. It must also be the last
        // packet: offset + 8 is the end of the file. A file without it passes this function, so
        // callers compare the returned tags, which must end in 8.
        if (tag == 8) {
            const uint16_t stored = static_cast<uint16_t>(file[offset + 6] | (file[offset + 7] << 8));
            EXPECT_EQ(stored, PGM_TEST::crc16_x25(file.data(), offset + 6));
            EXPECT_EQ(offset + 8, file.size());
        }
        // The length counts the payload without the six bytes of tag and length. The terminator
        // with its length of 2 therefore takes up 8 bytes.
        offset += 6 + length;
    }
    return tags;
}

}  // namespace

// One image is written as each kind, its packet order is checked on the raw file, and then a
// separate reader object builds a second image from the file, which is compared section by section
// with the first.
TEST(PofWriter, EachKindReadsBackToTheSameImage)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(DEVICE);
    ASSERT_NE(device, nullptr);
    auto image = sample_image();
    // The two sof cases differ in the POF id alone: id 7 adds packet 23, while id 1 is written
    // without it. Since the id is compared after reading too, a file without packet 23 has to come
    // back with id 1.
    struct Case {
        const char* kind;
        uint32_t pof_id;
        std::vector<uint16_t> tags;
    } cases[] = {{"pof", 1, {1, 2, 3, 17, 18, 19, 8}},
                 {"sof", 1, {1, 2, 3, 5, 17, 19, 44, 44, 8}},
                 {"sof", 7, {1, 2, 3, 5, 17, 19, 23, 44, 44, 8}}};
    for (const Case& c : cases) {
        // The image is shared by the cases, so the id of the case before must be replaced ahead of
        // each write.
        image->set_pof_id(c.pof_id);
        PGMIO_POFIO writer(device, c.kind);
        // A fresh list for each case, so that the size check below counts the report lines of one
        // write.
        std::vector<std::string> lines;
        // The name given ends in .bin on purpose. The writer puts the kind's extension in its
        // place, so the checks below open out.pof or out.sof; the second sof case overwrites the
        // file of the first.
        ASSERT_TRUE(writer.write_pof(dir.file("out.bin"), image.get(), DEVICE, nullptr, nullptr, nullptr, &lines, 0,
                                     false, false, 0))
            << capture.dump();
        const std::string path = dir.file(std::string("out.") + c.kind);
        EXPECT_EQ(tags_of(path), c.tags) << c.kind;
        ASSERT_EQ(lines.size(), 1u);
        char expected[256];
        // The report line must name the file really written, not the out.bin that was passed in,
        // and its checksum must agree with the one the image computes for this device.
        std::snprintf(expected, sizeof expected, "JTAG usercode = 0xC0DE1234,Checksum = 0x%08X ; %s",
                      image->get_checksum(device, true, false), path.c_str());
        EXPECT_EQ(lines[0], expected);

        PGMIO_POFIO reader(device, c.kind);
        PGMIO_BITFIELD* raw = nullptr;
        ASSERT_TRUE(reader.read_pof(path, &raw, nullptr, nullptr, nullptr)) << capture.dump();
        // The reader hands the new image over through a raw pointer. Wrapping it at once frees it
        // even when a later assertion leaves the test.
        std::unique_ptr<PGMIO_BITFIELD> back(raw);
        EXPECT_EQ(Bytes(back->get_base_address(), back->get_base_address() + BITS / 8),
                  Bytes(image->get_base_address(), image->get_base_address() + BITS / 8));
        EXPECT_EQ(Bytes(back->get_option_reg_base_address(), back->get_option_reg_base_address() + 9),
                  Bytes(image->get_option_reg_base_address(), image->get_option_reg_base_address() + 9));
        EXPECT_EQ(back->get_jtag_user_code(), 0xC0DE1234u);
        EXPECT_EQ(back->get_comment(), "sample");
        EXPECT_EQ(back->get_pof_id(), c.pof_id);
        // The creator text carries the name given to the image's constructor. It is searched
        // rather than compared, as the text may hold more than that name.
        EXPECT_NE(back->get_read_file_creator().find("Sampler"), std::string::npos);
    }
    EXPECT_EQ(capture.count(MSG_KIND::ERROR), 0u) << capture.dump();
}

// The kind's extension replaces another one; the same extension in other
// letter case is kept, so the file is the one the caller named.
TEST(PofWriter, OutputNameTakesTheKindsExtension)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(DEVICE);
    auto image = sample_image();
    // Each row has its own base letter, so no row can overwrite the file of another and the
    // listing at the end must show exactly six files.
    const struct {
        const char* kind;
        const char* given;
        const char* written;
    } cases[] = {{"pof", "a.POF", "a.POF"}, {"pof", "b.Pof", "b.Pof"}, {"pof", "c.bin", "c.pof"},
                 {"pof", "d", "d.pof"},     {"sof", "e.SOF", "e.SOF"}, {"sof", "f.POF", "f.sof"}};
    for (const auto& c : cases) {
        PGMIO_POFIO writer(device, c.kind);
        ASSERT_TRUE(writer.write_pof(dir.file(c.given), image.get(), DEVICE, nullptr, nullptr, nullptr, nullptr, 0,
                                     false, false, 0))
            << capture.dump();
        // Reading the tags up to a final 8 proves that a complete file exists under the expected
        // name, not merely that the write returned true.
        EXPECT_EQ(tags_of(dir.file(c.written)).back(), 8) << c.given;
    }
    // The whole folder is compared, which also catches a leftover such as c.bin or a second file
    // that differs in letter case alone. The listing is sorted first because a directory iterator
    // promises no order.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.POF", "b.Pof", "c.pof", "d.pof", "e.SOF", "f.sof"}));
}

// The writer object is used again after two failed writes, so this also checks that a failure does
// not spoil the writes that follow.
TEST(PofWriter, UnknownDeviceFailedWriteAndSkippedCreator)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(DEVICE);
    auto image = sample_image();
    PGMIO_POFIO writer(device, "pof");
    // The writer itself was built with a valid device; it is the name passed to write_pof that
    // cannot be found. The refusal must leave no file behind.
    EXPECT_FALSE(writer.write_pof(dir.file("x.pof"), image.get(), "NO_SUCH_DEVICE", nullptr, nullptr, nullptr, nullptr,
                                  0, false, false, 0));
    EXPECT_TRUE(capture.has_id(210009)) << capture.dump();
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("x.pof")));

    capture.clear();
    // The folder "none" does not exist, so the device is accepted and the write fails at the
    // output file, with another message id than above. The capture was cleared so that each id
    // belongs to its own call.
    EXPECT_FALSE(writer.write_pof(dir.file("none/x.pof"), image.get(), DEVICE, nullptr, nullptr, nullptr, nullptr, 0,
                                  false, false, 0));
    EXPECT_TRUE(capture.has_id(210006)) << capture.dump();

    // Compressed output reads back like a plain one.
    ASSERT_TRUE(writer.write_pof(dir.file("z.pof"), image.get(), DEVICE, nullptr, nullptr, nullptr, nullptr, 0, false,
                                 true, 0));
    PGMIO_BITFIELD* raw = nullptr;
    PGMIO_POFIO reader(device, "pof");
    ASSERT_TRUE(reader.read_pof(dir.file("z.pof"), &raw, nullptr, nullptr, nullptr)) << capture.dump();
    std::unique_ptr<PGMIO_BITFIELD> back(raw);
    EXPECT_EQ(back->get_jtag_user_code(), 0xC0DE1234u);

    // The override lasts until the end of its scope, so it is declared after the writes that need
    // the creator packet. The expected list is the usual pof list without its leading tag 1.
    PGM_TEST::SettingOverride skip("pgmio_test_skip_pof_creator_id", "on");
    ASSERT_TRUE(writer.write_pof(dir.file("y.pof"), image.get(), DEVICE, nullptr, nullptr, nullptr, nullptr, 0, false,
                                 false, 0));
    EXPECT_EQ(tags_of(dir.file("y.pof")), (std::vector<uint16_t>{2, 3, 17, 18, 19, 8}));
}

// With the setting on, a path counts when it has both the brenmor_regtest folder and the kron10k
// folder below it. The two refused paths each lack one of them.
TEST(PofWriter, RegtestPath)
{
    PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
    EXPECT_TRUE(pgmio_is_regtest_path(FIO_PATH("/x/brenmor_regtest/kron10k/case/a.pof")));
    EXPECT_FALSE(pgmio_is_regtest_path(FIO_PATH("/x/brenmor_regtest/other/case/a.pof")));
    EXPECT_FALSE(pgmio_is_regtest_path(FIO_PATH("/kron10k/case/a.pof")));
}

// The paths need not exist, since the class follows from the name. An outer .gz is taken off first
// and the extension is put in lower case, so a.SOF.gz is a sof packet file. A bare a.gz has
// nothing left to classify and gives an empty extension, while the unsupported a.txt still reports
// its own.
TEST(InputDispatcher, ClassificationTable)
{
    struct Case {
        const char* path;
        PGMIO_INPUT_GROUP group;
        const char* extension;
    } cases[] = {
        {"/d/a.sof", PGMIO_INPUT_PACKET, "sof"},      {"/d/a.SOF.gz", PGMIO_INPUT_PACKET, "sof"},
        {"/d/a.gz", PGMIO_INPUT_UNSUPPORTED, ""},     {"/d/a.pmsf.gz", PGMIO_INPUT_PACKET, "pmsf"},
        {"/d/a.jic", PGMIO_INPUT_PACKET, "jic"},      {"/d/a.wbftxt", PGMIO_INPUT_PACKET, "wbftxt"},
        {"/d/a.jam", PGMIO_INPUT_BYTE_CODE, "jam"},   {"/d/a.jbc", PGMIO_INPUT_BYTE_CODE, "jbc"},
        {"/d/a.rbf", PGMIO_INPUT_RAW, "rbf"},         {"/d/a.bin", PGMIO_INPUT_RAW, "bin"},
        {"/d/a.txt", PGMIO_INPUT_UNSUPPORTED, "txt"}, {"/d/noext", PGMIO_INPUT_UNSUPPORTED, ""},
    };
    for (const Case& c : cases) {
        const PGMIO_INPUT_KIND kind = pgmio_classify_input(FIO_PATH(c.path));
        EXPECT_EQ(kind.group, c.group) << c.path;
        EXPECT_EQ(kind.extension, c.extension) << c.path;
    }
}

// The path asked for lies in a folder that does not exist, while a file of the same name lies in
// the referrer's folder. The search must find that one.
TEST(InputDispatcher, FindsFilesBesideTheReferrer)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(DEVICE);
    auto image = sample_image();
    PGMIO_POFIO writer(device, "pof");
    ASSERT_TRUE(writer.write_pof(dir.file("chip.pof"), image.get(), DEVICE, nullptr, nullptr, nullptr, nullptr, 0,
                                 false, false, 0));
    // Neither referrer file is created: what counts is its folder and its extension. A cdf
    // referrer reports the replacement with a message and returns the new path; a cof referrer
    // finds the same file without that message and leaves the new path empty.
    for (const char* referrer : {"chain.cdf", "job.cof"}) {
        capture.clear();
        // The time starts at -1 so that the check for a positive value proves that the call filled
        // it in.
        int64_t time = -1;
        PGMIO_BITFIELD* raw = nullptr;
        const DIZ_IVOICE* found = nullptr;
        FIO_PATH new_path;
        std::string name;
        ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(dir.file("gone/chip.pof")), &time, &raw, &found,
                                                        FIO_PATH(dir.file(referrer)), &name, nullptr, false, nullptr,
                                                        false, nullptr, &new_path))
            << capture.dump();
        std::unique_ptr<PGMIO_BITFIELD> back(raw);
        EXPECT_EQ(found, device);
        EXPECT_EQ(name, DEVICE);
        EXPECT_GT(time, 0);
        const bool cdf = std::string(referrer) == "chain.cdf";
        EXPECT_EQ(capture.has_id(11655), cdf) << capture.dump();
        EXPECT_EQ(new_path.str(), cdf ? dir.file("chip.pof") : "");
    }
    // Missing everywhere: the long message names the referrer's kind.
    capture.clear();
    PGMIO_BITFIELD* raw = nullptr;
    const DIZ_IVOICE* found = nullptr;
    EXPECT_FALSE(PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(dir.file("gone/x.pof")), nullptr, &raw, &found,
                                                     FIO_PATH(dir.file("chain.cdf"))));
    ASSERT_EQ(capture.count(MSG_KIND::ERROR), 1u);
    EXPECT_NE(capture.messages()[0].text.find("Chain Description File"), std::string::npos);
    capture.clear();
    // The last argument asks for silence: the missing file is still refused, but no message of any
    // kind may appear and the image pointer stays null.
    EXPECT_FALSE(PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(dir.file("x.sof")), nullptr, &raw, &found, FIO_PATH(),
                                                     nullptr, nullptr, true));
    EXPECT_EQ(capture.messages().size(), 0u);
    EXPECT_EQ(raw, nullptr);
}

// The branches share one capture and one raw pointer, so each reads the message count, clears the
// capture or resets the pointer before it relies on them.
TEST(InputDispatcher, RawFilesGoToTheBitstreamDeviceAndByteCodeToItsLoader)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const std::string rbf = dir.write("a.rbf", std::string("\x01\x35", 2));
    // The second round repeats the read after the first has already used the bitstream device, and
    // must give the same result.
    for (int round = 0; round < 2; ++round) {
        PGMIO_BITFIELD* raw = nullptr;
        ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_rbf_file(FIO_PATH(rbf), true, &raw)) << capture.dump();
        std::unique_ptr<PGMIO_BITFIELD> image(raw);
        EXPECT_EQ(image->get_qword_bit_size(), 16u);
        // The bit order within each byte is reversed on loading: 0x01 (00000001) becomes 0x80 and
        // 0x35 (00110101) becomes 0xAC (10101100). The order of the bytes stays.
        EXPECT_EQ(Bytes(image->get_base_address(), image->get_base_address() + 2), (Bytes{0x80, 0xAC}));
    }
    EXPECT_NE(DIZ_IVOICE_INDEX::lookup_device("bitstream"), nullptr);
    const std::string empty = dir.write("e.rbf", "");
    PGMIO_BITFIELD* raw = nullptr;
    // An empty raw file is accepted and gives an image of zero bits; it is not an error.
    ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_rbf_file(FIO_PATH(empty), false, &raw));
    std::unique_ptr<PGMIO_BITFIELD> zero(raw);
    EXPECT_EQ(zero->get_qword_bit_size(), 0u);

    // Byte code goes to the byte-code loader; a damaged file is refused with
    // one message. STAPL text is compiled first: text the compiler refuses
    // (here: no CRC statement) is refused by name.
    const std::string jbc = dir.write("a.jbc", "xx");
    // The capture still holds whatever came before, so the count is taken first and the check asks
    // for exactly one more error.
    const size_t errors = capture.count(MSG_KIND::ERROR);
    // The pointer still holds the empty image that "zero" owns. Without the reset, the null check
    // after the refused read would fail on that old value.
    raw = nullptr;
    EXPECT_FALSE(PGMIO_DEVICE_FILE_READER::read_rbf_file(FIO_PATH(jbc), false, &raw));
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(capture.count(MSG_KIND::ERROR), errors + 1) << capture.dump();
    EXPECT_NE(capture.dump().find("damaged"), std::string::npos) << capture.dump();
    capture.clear();
    EXPECT_FALSE(PGMIO_DEVICE_FILE_READER::read_rbf_file(FIO_PATH(dir.write("a.jam", "ACTION A = P;")), false, &raw));
    EXPECT_EQ(raw, nullptr);
    EXPECT_TRUE(capture.has_id(20399)) << capture.dump();
    std::vector<std::uint8_t> code;
    std::string report;
    // The compiler returns 0 for success. The byte code it leaves in "code" is the expected
    // content here and again for the key files further down.
    ASSERT_EQ(jbc2_compile_text("NOTE \"DEVICE\" \"ORB140\";\nACTION A = P;\nPROCEDURE P;\nEXIT 0;\nENDPROC;\n",
                                "b.jam", false, &code, &report),
              0)
        << report;
    const std::string good = dir.write("b.jbc", std::string(code.begin(), code.end()));
    ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_rbf_file(FIO_PATH(good), false, &raw)) << capture.dump();
    std::unique_ptr<PGMIO_BITFIELD> loaded(raw);
    // Byte code is kept in the image's jam buffer, with the image's byte size as its length,
    // rather than as configuration data.
    ASSERT_NE(loaded->get_jam_buffer(), nullptr);
    EXPECT_EQ(Bytes(loaded->get_jam_buffer(), loaded->get_jam_buffer() + loaded->get_byte_size()), code);
    {
        // The same program as STAPL text with its CRC, and as gzip-compressed
        // byte code: both load the byte code that the compiler makes of it
        // (arrays compressed for the text, as the reader compiles it).
        const std::string text = "NOTE \"DEVICE\" \"ORB140\";\nACTION A = P;\nPROCEDURE P;\nEXIT 0;\nENDPROC;\n";
        char crc[16];
        // The CRC is taken over the text ahead of the CRC statement, which is then appended to it.
        // The statement is 10 characters long, so it fits the buffer with its terminating null.
        std::snprintf(crc, sizeof crc, "CRC %04X;\n",
                      unsigned(jbc2_crc16(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
        const std::string jam = dir.write("c.jam", text + crc);
        std::vector<std::uint8_t> compiled, plain;
        ASSERT_EQ(jbc2_compile_text(text + crc, jam, true, &compiled, &report), 0) << report;
        ASSERT_EQ(jbc2_compile_text(text + crc, jam, false, &plain, &report), 0) << report;
        std::string gz = dir.file("c.jbc.gz");
        ASSERT_EQ(jbc2_compile(jam.c_str(), gz.c_str(), 0, 0, 0, &report), 0) << report;
        // The rows refer to the compiled vectors instead of copying them, so those vectors must
        // outlive the table. The text file is expected as the version with compressed arrays, the
        // gzip file as the plain one.
        const struct {
            std::string path;
            const std::vector<std::uint8_t>& bytes;
        } inputs[] = {{jam, compiled}, {gz, plain}};
        for (const auto& input : inputs) {
            SCOPED_TRACE(input.path);
            capture.clear();
            // A pointer of its own for each input, because the outer one still refers to the image
            // that "loaded" owns.
            PGMIO_BITFIELD* read = nullptr;
            const DIZ_IVOICE* device = nullptr;
            int64_t time = 0;
            ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(input.path), &time, &read, &device, FIO_PATH()))
                << capture.dump();
            std::unique_ptr<PGMIO_BITFIELD> image(read);
            ASSERT_NE(image->get_jam_buffer(), nullptr);
            EXPECT_EQ(Bytes(image->get_jam_buffer(), image->get_jam_buffer() + image->get_byte_size()), input.bytes);
            ASSERT_NE(device, nullptr);
            // The device comes from the DEVICE note in the program, not from the file name or a
            // referrer.
            EXPECT_EQ(device->get_name(), "ORB140");
            EXPECT_GT(time, 0);
        }
        // A damaged compressed file is refused by name.
        const std::string cut = dir.write("d.jbc.gz", std::string("\x1f\x8b\x08\x00", 4));
        capture.clear();
        EXPECT_FALSE(PGMIO_DEVICE_FILE_READER::read_rbf_file(FIO_PATH(cut), false, &raw));
        EXPECT_EQ(capture.count(MSG_KIND::ERROR), 1u) << capture.dump();
    }
    // With .gz taken off, no extension is left to choose a loader by, which matches the
    // unsupported a.gz row of the classification table.
    EXPECT_FALSE(PGMIO_DEVICE_FILE_READER::read_rbf_file(FIO_PATH(dir.write("a.gz", "x")), false, &raw));
    EXPECT_TRUE(capture.has_id(210010)) << capture.dump();

    // A key programming file is the byte code, compressed or (when written
    // so) as it is; the inflated copy lives in the temporary folder only
    // while it is read. A damaged one is refused by its own name.
    PGM_TEST::TempDir temp;
    // The temporary folder is pointed at an empty one made for this test, so that the emptiness
    // check at the end can see any copy left behind. The test's own files must go to "dir", or
    // that check would fail on them.
    setenv("TMPDIR", temp.path().c_str(), 1);
    Bytes packed;
    ASSERT_EQ(zlib_compress_vector(code, packed), 0);
    // The compressed and the plain form must both load as the same byte code.
    for (const Bytes& bytes : {packed, code}) {
        raw = nullptr;
        const std::string ekp = dir.write("k.ekp", std::string(bytes.begin(), bytes.end()));
        ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_rbf_file(FIO_PATH(ekp), false, &raw)) << capture.dump();
        std::unique_ptr<PGMIO_BITFIELD> key(raw);
        ASSERT_NE(key->get_jam_buffer(), nullptr);
        EXPECT_EQ(Bytes(key->get_jam_buffer(), key->get_jam_buffer() + key->get_byte_size()), code);
    }
    capture.clear();
    raw = nullptr;
    Bytes damaged;
    // The compressed stream itself is valid, but it inflates to two bytes that are no byte code.
    // The failure thus comes after inflating, where a message could easily name the temporary copy
    // instead of the file the caller gave.
    ASSERT_EQ(zlib_compress_vector(Bytes{'z', 'z'}, damaged), 0);
    const std::string bad = dir.write("bad.ekp", std::string(damaged.begin(), damaged.end()));
    EXPECT_FALSE(PGMIO_DEVICE_FILE_READER::read_rbf_file(FIO_PATH(bad), false, &raw));
    EXPECT_EQ(raw, nullptr);
    EXPECT_NE(capture.dump().find(bad), std::string::npos) << capture.dump();
    // This covers the refused read as well as the good ones: the inflated copy has to go on the
    // failure road too.
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    unsetenv("TMPDIR");
}

// The file is called p.any, so the verdict must come from the kind and version in its header. A
// POF header passes with version 1 and fails with 0, a SOF header fails with 1, and SOF_1 and JIC
// pass with 0.
TEST(InputDispatcher, PrecheckHeaders)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    struct Case {
        const char* kind;
        uint16_t version;
        bool ok;
    } cases[] = {{"POF", 1, true}, {"POF", 0, false}, {"SOF", 1, false}, {"SOF_1", 0, true}, {"JIC", 0, true}};
    for (const Case& c : cases) {
        PGM_TEST::PacketFileBuilder b(c.kind);
        b.version(c.version).text(1, "x").text(2, DEVICE).terminator();
        const std::string path = b.write(dir.file("p.any"));
        const DIZ_IVOICE* device = nullptr;
        std::string name;
        capture.clear();
        EXPECT_EQ(PGMIO_POFIO_UTIL_EXPORT::precheck_pof(FIO_PATH(path), &device, &name, false, false), c.ok) << c.kind;
        EXPECT_EQ(capture.has_id(210001), !c.ok) << c.kind;
    }
    PGM_TEST::PacketFileBuilder unknown("POF");
    // This header is accepted and the check fails one step later, at the device name, with a
    // different message id.
    unknown.text(2, "NO_SUCH_DEVICE").terminator();
    const DIZ_IVOICE* device = nullptr;
    EXPECT_FALSE(PGMIO_POFIO_UTIL_EXPORT::precheck_pof(FIO_PATH(unknown.write(dir.file("u.pof"))), &device, nullptr,
                                                       true, false));
    EXPECT_TRUE(capture.has_id(210009));
}

// The same pointer means two things here: before write_pof_image it points to the image bytes, and
// after a successful call to the path of the file that was written from them.
TEST(InMemoryImage, OnlyWholeHeadersAndBoundedWalk)
{
    const Bytes good = PGM_TEST::PacketFileBuilder("POF").text(2, DEVICE).u32(23, 7).terminator().bytes();
    // This is a view of the vector's bytes, not a copy, which is why the pointer comparisons below
    // can tell whether a call replaced the pointer.
    auto as_text = [](const Bytes& b) { return reinterpret_cast<const char*>(b.data()); };
    EXPECT_EQ(PGMIO_POF_IMAGE_WRITER::get_pof_image_type(as_text(good), good.size()), FIO_POF_EXT);
    const std::string path_text = "pof/design.pof";
    // A caller may pass a path where an image could stand. Text that merely starts with "pof" must
    // not be taken for an image, and neither must the first 8 bytes of a real one, which are less
    // than the 12-byte header.
    EXPECT_FALSE(PGMIO_POF_IMAGE_WRITER::is_pof_image(path_text.c_str(), path_text.size() + 1));
    EXPECT_FALSE(PGMIO_POF_IMAGE_WRITER::is_pof_image(as_text(good), 8));

    Bytes longer = good;
    // Three bytes are added behind the terminator. The written file must equal "good", so the walk
    // decides where the image ends, not the size passed in.
    longer.insert(longer.end(), {1, 2, 3});
    const char* data = as_text(longer);
    ASSERT_TRUE(PGMIO_POF_IMAGE_WRITER::write_pof_image(&data, longer.size()));
    ASSERT_NE(data, as_text(longer));
    const std::string written = PGM_TEST::read_file(data);
    EXPECT_EQ(Bytes(written.begin(), written.end()), good);
    FIO_STAT info;
    ASSERT_TRUE(FIO_FILE_SYSTEM::status(std::string(data), &info));
    // Only the owner may read or write the temporary file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The path is copied before the removal, so that the check after it does not depend on what
    // the pointer still refers to.
    const std::string kept = data;
    PGMIO_POF_IMAGE_WRITER::remove_pof_image(data);
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(kept));

    // Lengths that run past the buffer, a wrong count and a tag above 65.
    for (const Bytes& bad :
         {Bytes(good.begin(), good.end() - 1), PGM_TEST::PacketFileBuilder("POF").count(129).terminator().bytes(),
          PGM_TEST::PacketFileBuilder("POF").u32(66, 1).terminator().bytes(),
          PGM_TEST::PacketFileBuilder("POF").text(2, "x").packet_declared(8, 4, Bytes{0, 0, 0, 0}).bytes()}) {
        const char* p = as_text(bad);
        EXPECT_FALSE(PGMIO_POF_IMAGE_WRITER::write_pof_image(&p, bad.size()));
        // A refused image leaves the caller's pointer as it was, still on the caller's own bytes.
        EXPECT_EQ(p, as_text(bad));
    }
}

// On this path the image holds a handle to the assembler's open reader, and the mode and the SLD
// tag are taken from the file's packets. The lifetime of the image therefore decides how long the
// reader stays open.
TEST(AssemblerPath, ReaderHandleModeSldAndDummyMask)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    PGM_TEST::PacketFileBuilder b("PMSF");
    b.text(2, "SKL94").u32(52, 13).packet(29, Bytes{9, 8, 7}).terminator();
    const std::string path = b.write(dir.file("part.pmsf"));
    // The count is compared as a difference, so readers opened elsewhere in the process do not
    // matter.
    const size_t before = BITASM_MGR::open_reader_count();
    {
        PGMIO_BITFIELD* raw = nullptr;
        PGMIO_PR_MASK* mask = nullptr;
        ASSERT_TRUE(pgmio_read_sof_through_bitstream_assembler(FIO_PATH(path), &raw, "", &mask)) << capture.dump();
        std::unique_ptr<PGMIO_BITFIELD> image(raw);
        std::unique_ptr<PGMIO_PR_MASK> dummy(mask);
        EXPECT_NE(image->get_bitasm_sof_reader_ptr(), nullptr);
        // The configuration size stays 0 because the data is reached through the reader handle.
        // The mode 13 comes from packet 52, and the tag size 3 from the three payload bytes of
        // packet 29.
        EXPECT_EQ(image->get_qword_bit_size(), 0u);
        EXPECT_EQ(int(image->get_prog_mode()), 13);
        EXPECT_EQ(image->get_sld_tag_size(), 3u);
        ASSERT_NE(dummy, nullptr);
        EXPECT_EQ(dummy->get_name(), "Dummy");
        EXPECT_EQ(BITASM_MGR::open_reader_count(), before + 1);
    }
    // Leaving the block destroyed the image, and that must have closed its reader. An image that
    // is leaked keeps the reader open.
    EXPECT_EQ(BITASM_MGR::open_reader_count(), before);

    // A compressed partial mask gets no mask; no mode trait leaves mode 0.
    PGM_TEST::PacketFileBuilder c("PMSF");
    c.text(2, "SKL94").terminator();
    const std::string packed = c.write(dir.file("part.pmsf.gz"), true);
    PGMIO_BITFIELD* raw = nullptr;
    PGMIO_PR_MASK* mask = nullptr;
    ASSERT_TRUE(pgmio_read_sof_through_bitstream_assembler(FIO_PATH(packed), &raw, "", &mask));
    std::unique_ptr<PGMIO_BITFIELD> image(raw);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(int(image->get_prog_mode()), 0);

    // The assembler's read failure is reported; no image.
    const std::string broken = dir.write("bad.sof", "garbage");
    // The pointer still refers to the image owned above, so it is reset to make the null check
    // after the failed read mean something.
    raw = nullptr;
    EXPECT_FALSE(pgmio_read_sof_through_bitstream_assembler(FIO_PATH(broken), &raw, ""));
    EXPECT_EQ(raw, nullptr);
    EXPECT_TRUE(capture.has_id(19192)) << capture.dump();
    EXPECT_FALSE(pgmio_read_sof_through_bitstream_assembler(FIO_PATH(dir.file("missing.sof")), &raw, ""));

    // Through the dispatcher: the device's assembler flow picks this path.
    const DIZ_IVOICE* device = nullptr;
    ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(path), nullptr, &raw, &device, FIO_PATH()))
        << capture.dump();
    std::unique_ptr<PGMIO_BITFIELD> via(raw);
    // Comparing pointers works because a lookup of the same name yields the same device object.
    EXPECT_EQ(device, DIZ_IVOICE_INDEX::lookup_device("SKL94"));
    EXPECT_NE(via->get_bitasm_sof_reader_ptr(), nullptr);
}

// The setting flips one bit of the flash data while the file is written. The test compares the
// payload in the file with the flipped data and then the image with the original, so a flip made
// in the image itself would be caught.
TEST(PofWriter, JicRemoteUpdateFlipStaysInTheFile)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::MessageCapture capture;
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(DEVICE);
    auto image = sample_image();
    const Bytes flash(64, 0x0F);
    // The size is given in bits: 64 bytes make 512.
    ASSERT_TRUE(image->init_sec_bitfield(flash.size() * 8, "KRDQ16", flash.data()));
    image->get_sec_bitfield()->set_sfl(true);
    PGM_TEST::SettingOverride hack("PGMIO_HACK_JIC_FOR_RU", "on");
    PGM_TEST::SettingOverride byte("PGMIO_HACK_JIC_FOR_RU_BYTE_LOCATION", 3);
    // Bit 10 lies beyond one byte and counts as 10 mod 8 = 2, without carrying into the next byte.
    // Byte 3 therefore changes from 0x0F to 0x0B, a flip of 0x04.
    PGM_TEST::SettingOverride bit("PGMIO_HACK_JIC_FOR_RU_BIT_LOCATION", 10);
    PGMIO_POFIO writer(device, "jic");
    ASSERT_TRUE(writer.write_pof(dir.file("f.jic"), image.get(), DEVICE, nullptr, nullptr, nullptr, nullptr, 0, false,
                                 false, 0x55))
        << capture.dump();
    // The flash options (26) carry the flash mapping that the programmer
    // needs to address the flash behind the loader.
    EXPECT_EQ(tags_of(dir.file("f.jic")), (std::vector<uint16_t>{1, 2, 3, 27, 28, 26, 30, 19, 8}));
    const std::string text = PGM_TEST::read_file(dir.file("f.jic"));
    // Tag 28 in little-endian order; the explicit length keeps its zero byte. The search takes the
    // first match, so this byte pair must not occur in the packets ahead of it.
    const size_t at = text.find(std::string("\x1C\x00", 2));
    ASSERT_NE(at, std::string::npos);
    // The 6 bytes of tag and length and 12 more bytes at the start of the payload come before the
    // flash data.
    const std::string payload = text.substr(at + 6 + 12, 64);
    Bytes expected = flash;
    expected[3] ^= 0x04;
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), expected);
    EXPECT_EQ(image->get_sec_bitfield()->get_base_address()[3], 0x0F);  // the image is untouched
}

// Pattern-data object files of devices without an SRAM array (a flash CPLD,
// a DRESKAN PROM, the flash-based family's flash record): from an image with
// every section the record's packet list names (the user flash, the PROM's
// option register and page layout) the writer builds the file and the reader
// takes it back.
TEST(PofWriter, PatternDataFilesOfFlashDevicesReadBack)
{
    for (const char* name : {"BRV36", "KRDE64", "KLDF26"}) {
        SCOPED_TRACE(name);
        PGM_TEST::TempDir dir;
        PGM_TEST::MessageCapture capture;
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
        ASSERT_NE(device, nullptr);
        const PGMIO_PCF_FILE_INFO_LIST* records = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
        ASSERT_TRUE(records != nullptr && !records->empty());
        // The flash record: the only one, or the second of the flash-based family.
        const PGMIO_PCF_FILE_INFO* first = records->back();
        const uint64_t bits = first->get_device_bit_count(true);
        // The user flash of a flash CPLD travels in its own packet.
        const PGMIO_PTAG_LIST tags = first->get_ptag_list("pof");
        // The record's own packet list decides whether the image gets user flash, so the image has
        // the sections that the writer will look for.
        const bool user_flash = std::find(tags.begin(), tags.end(), PGMIO_PTAG_UNVM_DATA) != tags.end();
        auto image = std::make_unique<PGMIO_BITFIELD>("Sampler", bits, false, 0, false, user_flash ? 8192 : 0, true,
                                                      first->get_n_options_bits());
        for (uint64_t i = 0; i < bits / 8; ++i) image->get_base_address()[i] = static_cast<uint8_t>(i * 7 + 1);
        // A PROM's page layout, as the conversion leaves it on the image.
        if (std::find(tags.begin(), tags.end(), PGMIO_PTAG_FLASH_OPTIONS) != tags.end())
            image->set_flash_mapping_text("mPage_0 00000000 00000800;");
        PGMIO_POFIO writer(device, "pof");
        const std::string path = dir.file("p.pof");
        ASSERT_TRUE(writer.write_pof(path, image.get(), name, nullptr, nullptr, nullptr, nullptr, 0, false, false, 0))
            << capture.dump();
        PGMIO_POFIO reader(device, "pof");
        PGMIO_BITFIELD* raw = nullptr;
        ASSERT_TRUE(reader.read_pof(path, &raw, nullptr, nullptr, nullptr)) << capture.dump();
        std::unique_ptr<PGMIO_BITFIELD> back(raw);
        // The image read back may be larger than the device's bit count, so just the common part
        // is compared. This has to be an assertion that stops the test, because the comparison
        // would otherwise run past the end of a shorter image.
        ASSERT_GE(back->get_byte_size(), bits / 8);
        EXPECT_TRUE(std::equal(image->get_base_address(), image->get_base_address() + bits / 8,
                               back->get_base_address()));
    }
}

// The same devices from an image of the main data alone: a device whose
// packet list names another section (the flash CPLD's user flash, the
// PROM's option register and page layout) is refused with a message naming
// the device and the section, before the file is opened, and nothing is left
// in the folder; so is the flash-based family's flash record, whose list
// names the page layout.
TEST(PofWriter, PatternDataFilesWithoutANamedSectionAreRefused)
{
    struct ROW {
        const char* name;
        const char* missing;
    };
    for (const ROW& row :
         {ROW{"BRV36", "user flash data"}, ROW{"KRDE64", "option register"}, ROW{"KLDF26", "page layout"}}) {
        SCOPED_TRACE(row.name);
        PGM_TEST::TempDir dir;
        PGM_TEST::MessageCapture capture;
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(row.name);
        ASSERT_NE(device, nullptr);
        const PGMIO_PCF_FILE_INFO* first = device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->back();
        const uint64_t bits = first->get_device_bit_count(true);
        // The zeros for user flash and option bits, and the page layout text that is not set, are
        // what leaves out the sections.
        auto image = std::make_unique<PGMIO_BITFIELD>("Sampler", bits, false, 0, false, 0, true, 0);
        for (uint64_t i = 0; i < bits / 8; ++i) image->get_base_address()[i] = static_cast<uint8_t>(i * 7 + 1);
        PGMIO_POFIO writer(device, "pof");
        const bool written = writer.write_pof(dir.file("p.pof"), image.get(), row.name, nullptr, nullptr, nullptr,
                                              nullptr, 0, false, false, 0);
        // The folder is listed right after the write, before any check can leave the test.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            left.push_back(entry.path().filename().string());
        EXPECT_FALSE(written);
        // Exactly one message: the refusal must not be followed by a second one from a later step
        // of the write.
        ASSERT_EQ(capture.messages().size(), 1u) << capture.dump();
        EXPECT_EQ(capture.messages().front().id, 210975u);
        const std::string text = capture.messages().front().text;
        EXPECT_NE(text.find(row.name), std::string::npos) << text;
        EXPECT_NE(text.find(row.missing), std::string::npos) << text;
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// The flashes larger than one CRAM_DATA packet (2^31 bits) list one
// CRAM_DATA entry per packet of their image, so that the writer can split it
// and the reader sizes it back to the device's bit count; the 2^31-bit flash
// is one packet.
TEST(PofWriter, LargeFlashesListOneCramEntryPerPacket)
{
    PGM_TEST::SettingOverride allow("pgm_allow_cfi4g", "on");
    // With packets of 2^31 bits, CFI_4GB needs 2^32 / 2^31 = 2 entries, so its name counts
    // gigabits. SDMMC_8GB has 32 entries, or 2^36 bits, which is 8 gigabytes, so those names count
    // bytes.
    const struct {
        const char* name;
        size_t entries;
    } rows[] = {{"CFI_2GB", 1}, {"CFI_4GB", 2}, {"SDMMC_8GB", 32}, {"SDMMC_32GB", 128}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(row.name);
        ASSERT_NE(device, nullptr);
        const PGMIO_PCF_FILE_INFO* first = device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front();
        const PGMIO_PTAG_LIST tags = first->get_ptag_list("pof");
        const size_t n = size_t(std::count(tags.begin(), tags.end(), uint16_t(PGMIO_PTAG_CRAM_DATA)));
        EXPECT_EQ(n, row.entries);
        const uint64_t bits = first->get_device_bit_count(true);
        // A device of several entries must fill every packet exactly. With one entry this line
        // compares the value with itself, and the upper bound on the next line is the real check.
        EXPECT_EQ(bits, n == 1 ? bits : uint64_t(n) * PGMIO_CRAM_PACKET_MAX_BITS);
        EXPECT_LE(bits, uint64_t(n) * PGMIO_CRAM_PACKET_MAX_BITS);
    }
}
