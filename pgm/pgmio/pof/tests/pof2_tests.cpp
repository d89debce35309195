// The tagged second-generation programming files: packet layouts, the
// parser and its refusals, the data objects, the whole-file writers and the
// dumper.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "core_fileio.h"
#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pof2_internal.h"
#include "pgmio_pof2_sys.h"

using PGM_TEST::Bytes;
using PGM_TEST::PacketFileBuilder;

namespace {

// Path fragment that the checks pass to expect_internal_error beside the expected message. The two
// refusals of PGMIO_POF2_DEFAULT are checked against a header path instead, so a check moved
// between the two groups needs the other fragment.
const char* const SRC = "pgm/pgmio/pgmio_pof2";

// Reads in binary mode so that no byte is translated. A path that cannot be opened gives an empty
// vector and no error, which is why the writer test checks the size before it compares a prefix.
Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Gives the characters without a closing zero. That suits the hash, SLD and debug packets, whose
// length comes from the packet; the counted strings below add their own Bytes{0}.
Bytes str_bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A POF2 data payload: three zero words, the bit count, the flags, the bytes.
Bytes pof2_data(uint32_t n_bits, const Bytes& bytes, uint16_t flags)
{
    // The fixed part is 12 bytes: four 16-bit words and one 32-bit count. With 10 bits and two
    // data bytes the payload is 14 bytes long, the length the parser demands. The bit count and
    // the bytes are independent arguments, so a test can make them disagree.
    return cat({PGM_TEST::le16(0), PGM_TEST::le16(0), PGM_TEST::le16(0), PGM_TEST::le32(n_bits), PGM_TEST::le16(flags),
                bytes});
}

// A mask payload: counted name, bit count, flags, bytes.
Bytes pof2_mask(const std::string& name, uint32_t n_bits, uint16_t flags, const Bytes& bytes)
{
    // The leading count includes the closing zero of the name: "m" is stored as 2, 'm', 0. With
    // one data byte that payload is 4 + 4 + 2 + 1 = 11 bytes.
    return cat({PGM_TEST::le16(uint16_t(name.size() + 1)), str_bytes(name), Bytes{0}, PGM_TEST::le32(n_bits),
                PGM_TEST::le16(flags), bytes});
}

// Two counted strings, each with its closing zero included in its count, so each takes its size
// plus 3 bytes. "DEV" and "1.0" give 6 + 6 = 12 bytes, the sum the parser compares with the packet
// length.
Bytes icd2(const std::string& device, const std::string& version)
{
    return cat({PGM_TEST::le16(uint16_t(device.size() + 1)), str_bytes(device), Bytes{0},
                PGM_TEST::le16(uint16_t(version.size() + 1)), str_bytes(version), Bytes{0}});
}

Bytes jtag_user(uint32_t width, uint32_t value)
{
    // Twelve fixed bytes come before the value, and the width appears in them twice, once as 16
    // and once as 32 bits. Width 8 adds one value byte (13 in all); every other width adds four
    // (16 in all), including the width 16 that the parser test uses to provoke a refusal.
    Bytes b = cat({PGM_TEST::le32(0), PGM_TEST::le16(uint16_t(width)), PGM_TEST::le32(width), PGM_TEST::le16(1)});
    if (width == 8) return cat({b, Bytes{uint8_t(value)}});
    return cat({b, PGM_TEST::le32(value)});
}

// Owns the IO object and only borrows the parser from it. Writers and dumpers made through the
// parser belong to the caller, and the tests declare them after the Pof2 so that they are
// destroyed before it.
struct Pof2 {
    Pof2() : io(pgmio_pof2_get_factory()->create_io()) {}
    std::unique_ptr<PGMIO_IPOF2_IO> io;
    PGMIO_IPOF2_PARSER& parser() { return io->get_parser(); }

    // The dumper's listing of a file and the parse result.
    std::string dump(const std::string& path, bool* ok = nullptr)
    {
        // The stream is declared before the dumper, so it outlives the listener that writes into
        // it. The null third argument of parse() names no stop kind, and the listing made so far
        // is returned even when the parse fails.
        std::ostringstream out;
        std::unique_ptr<PGMIO_IPOF2_LISTENER> d(parser().create_dumper(out, 0));
        const bool result = parser().parse(FIO_PATH(path), *d, nullptr);
        if (ok != nullptr) *ok = result;
        return out.str();
    }
};

// A small image of the six sections, with distinct bytes per section.
struct Image {
    Bytes option{0x11, 0x22, 0x33, 0x44};
    Bytes shadow{0x0F, 0x0F, 0x00, 0x00};
    // Ten full bytes hold 80 bits and the remaining 3 sit in the eleventh, 0x03. The odd count
    // makes the tests cover rounding up to whole bytes.
    Bytes cram{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x03};  // 83 bits
    Bytes cff{0xC0, 0xFF};
    Bytes eram{0xE1, 0xE2, 0xE3};
    Bytes mcu{};

    static uint8_t* arr(const Bytes& b)
    {
        // Allocates one zeroed byte more than the section holds, so the empty mcu section still
        // gets a real array of one byte. Nothing here frees the array: it goes to the data object,
        // which takes it over in finish(true).
        uint8_t* a = new uint8_t[b.size() + 1]();
        std::copy(b.begin(), b.end(), a);
        return a;
    }
    // Defines all six sections and then finishes, in that order, because finish() builds the image
    // from what has been set and is accepted only once. The flag values show up by name in the
    // dumps: 0x0601 on the CRAM is listed as PACKED, HAS_SPARE_ROWS and BADD_MAJOR, 0x0800 on the
    // CFF as COMPLEMENTED, and 0x0002 on the ERAM as VIRGIN.
    void fill(PGMIO_IPOF2_DATA& data) const
    {
        data.set_section_data(0, 32, 0, arr(option));
        data.set_section_data(1, 32, 1, arr(shadow));
        data.set_section_data(2, 83, 0x0601, arr(cram));
        data.set_section_data(3, 16, 0x0800, arr(cff));
        data.set_section_data(4, 24, 0x0002, arr(eram));
        data.set_section_data(5, 0, 0, arr(mcu));
        data.finish(true);
    }
};

// The device name must stay unknown to the library: the expected user code 0xffffffff of the plain
// SOF depends on it. The comment text has no parentheres around it, so it carries no annotation.
void fill_metadata(PGMIO_IPOF2_METADATA& m)
{
    m.set_creator_id("pgmtest 1.0");
    m.set_device_name("NO_SUCH_DEVICE");
    m.set_icd_device_name("ICD9");
    m.set_icd_version("2.1");
    m.set_comment_text("a comment");
}

// A user-code source with a fixed value. With use_checksum() false, write_sof() stores the value
// as it stands, and read_sof() hands the code it finds to set_jtag_user_code(). The member is
// public so that the tests can look at what arrived.
class FixedUserCode : public PGMIO_IPOF2_LEGACY {
public:
    explicit FixedUserCode(uint32_t code) : m_code(code) {}
    uint32_t get_jtag_user_code() const override { return m_code; }
    void set_jtag_user_code(uint32_t value) override { m_code = value; }
    bool use_checksum() const override { return false; }
    uint32_t m_code;
};

}  // namespace

// ---------------------------------------------------------------------------
// Writer: every packet kind laid out as the format says, checked against an
// independent builder (its own CRC).
// ---------------------------------------------------------------------------
TEST(Pof2Writer, PacketsMatchTheFormatByteForByte)
{
    PGM_TEST::TempDir dir;
    const std::string path = dir.file("all.sof");
    {
        // The inner scope destroys the writer before the file is read back, so the comparison sees
        // a closed and complete file.
        Pof2 p;
        std::unique_ptr<PGMIO_IPOF2_LISTENER> w(p.parser().create_writer(FIO_PATH(path), false));
        ASSERT_TRUE(w);
        const Bytes opt{0xAA, 0xBB};
        const Bytes cram{0x01, 0x02};
        // The count goes into the header as the caller gives it, and the builder is told the same
        // 21 through count(). The extension is passed in lower case to show that the writer
        // converts it.
        w->header("sof", 0, 21);
        w->creator_id("c");
        w->device_name("");
        w->icd_device_name2("DEV", "1.0");
        w->pofid(0x01020304);
        w->prpof_id(7);
        w->asc_mode_info(9);
        w->security_bit(0x1234);
        w->jic_scheme(1, 2);
        w->project_hash("h#");
        w->sld_data(3, reinterpret_cast<const uint8_t*>("sld"));
        // The first argument becomes the leading byte of the payload, 1 for the mask and 0 for the
        // options themselves. The second counts the bytes that follow, so the packet holds 1,
        // 0xAA, 0xBB.
        w->options(1, 2, opt.data());
        w->cram_data(0x0401, 9, cram.data());
        // The call takes no flags, yet the packet has a flags word: the writer puts in 1 itself,
        // as the builder's pof2_data(8, {0x5A}, 1) shows.
        w->unvm_data(8, std::string("\x5A", 1));
        // The second value keeps only its low 16 bits, so 0x12345 is stored as 0x2345. The length
        // of 2 bytes is stored as a bit count of 16, followed by a word of 1 and the data.
        w->flash_options(5, 0x12345, 2, opt.data());
        // Both user-code calls produce tag 19 and differ only in the width inside the payload, 8
        // or 32. The parser has to use that width to choose which of the two calls to make when it
        // reads the packet back.
        w->jtag_user_1(0, 0xAB);
        w->jtag_user_2(0, 0xDEADBEEF);
        // Each 64-bit id is stored as two 32-bit halves with the high half first. The first id
        // gives 1, 2 and the second 0, 3, after a leading count of 2.
        w->prpof_ids({(uint64_t(1) << 32) + 2, 3});
        // The arguments are name, flags, bit count and data. Four bits round up to one byte, so
        // only 0x01 of the two-byte array reaches the file.
        w->pr_bidir_Low_data("m", 6, 4, cram.data());
        // This call and the next write no packet at all: the expected bytes go straight from tag
        // 64 to tag 25.
        w->flash_logical_addr_data();
        w->sensitivity_map();
        w->clamp_string("x;y");
        w->terminator();
    }
    const Bytes expected = PacketFileBuilder("SOF")
                               .count(21)
                               .text(1, "c")
                               .text(2, "")
                               .packet(47, icd2("DEV", "1.0"))
                               .u32(23, 0x01020304)
                               .u32(51, 7)
                               .u32(35, 9)
                               .u16(5, 0x1234)
                               .packet(30, cat({PGM_TEST::le32(1), PGM_TEST::le32(2)}))
                               .packet(59, str_bytes("h#"))
                               .packet(29, str_bytes("sld"))
                               .packet(44, Bytes{1, 0xAA, 0xBB})
                               .packet(17, pof2_data(9, {0x01, 0x02}, 0x0401))
                               .packet(24, pof2_data(8, {0x5A}, 1))
                               .packet(26, cat({PGM_TEST::le32(5), PGM_TEST::le16(0x2345), PGM_TEST::le32(16),
                                                PGM_TEST::le16(1), Bytes{0xAA, 0xBB}}))
                               .packet(19, jtag_user(8, 0xAB))
                               .packet(19, jtag_user(32, 0xDEADBEEF))
                               .packet(63, cat({PGM_TEST::le32(2), PGM_TEST::le32(1), PGM_TEST::le32(2),
                                                PGM_TEST::le32(0), PGM_TEST::le32(3)}))
                               .packet(64, pof2_mask("m", 4, 6, {0x01}))
                               .text(25, "x;y")
                               .terminator()
                               .bytes();
    EXPECT_EQ(read_file(path), expected);
    // "sof" becomes "SOF" and three zero bytes; the version and the count follow.
    EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 12), (Bytes{'S', 'O', 'F', 0, 0, 0, 0, 0, 21, 0, 0, 0}));
}

TEST(Pof2Writer, UnknownTagAndUnterminatedFilesAreNotWritten)
{
    PGM_TEST::TempDir dir;
    Pof2 p;
    // The parser reports a packet it has no reader for through unknown_tag(). A file with tag 5 or
    // 26 therefore cannot be copied through a writer, although a writer can produce both kinds
    // when called directly.
    PGM_TEST::expect_internal_error("Should never write an unknown tag", SRC, [&] {
        std::unique_ptr<PGMIO_IPOF2_LISTENER> w(p.parser().create_writer(FIO_PATH(dir.file("u.sof")), false));
        w->unknown_tag(99, 0);
    });
    {
        // A writer deleted before its terminator leaves no file behind.
        std::unique_ptr<PGMIO_IPOF2_LISTENER> w(p.parser().create_writer(FIO_PATH(dir.file("half.sof")), false));
        w->header("SOF", 0, 2);
        w->creator_id("c");
    }
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("half.sof")));
    // Longer extensions keep their first six characters.
    {
        std::unique_ptr<PGMIO_IPOF2_LISTENER> w(p.parser().create_writer(FIO_PATH(dir.file("long.x")), false));
        w->header("abcdefgh", 0, 1);
        w->terminator();
    }
    // Besides the cut to six characters, the expected prefix shows the conversion to upper case:
    // "abcdefgh" becomes "ABCDEF", which fills the field and leaves no zero after it.
    const Bytes b = read_file(dir.file("long.x"));
    ASSERT_GE(b.size(), 6u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), str_bytes("ABCDEF"));
}

// ---------------------------------------------------------------------------
// Dumper: golden lines of a file that holds every read kind and one packet
// without a reader.
// ---------------------------------------------------------------------------
TEST(Pof2Dumper, ListsEveryPacketInFileOrder)
{
    PGM_TEST::TempDir dir;
    // No count() is given, so the builder supplies the number of packets itself: 24 plus the
    // terminator make the 25 in the header line below.
    const std::string path = PacketFileBuilder("SOF")
                                 .text(1, "Creator")
                                 .text(2, "DEV1")
                                 .text(43, "ICD")
                                 .packet(47, icd2("ICD", "3.1"))
                                 .text(3, "(note)")
                                 .u32(23, 77)
                                 .packet(59, str_bytes("A"))
                                 .packet(44, Bytes{0, 1, 2, 3, 4})
                                 .packet(44, Bytes{1, 1, 2, 3, 4})
                                 .packet(19, jtag_user(32, 0x1234ABCD))
                                 .packet(19, jtag_user(8, 0x4F))
                                 .packet(17, pof2_data(10, {0xFF, 0x03}, 0))
                                 .packet(17, pof2_data(8, {0xFF}, 0x0E03))
                                 .packet(21, pof2_data(0, {}, 0))
                                 .packet(41, pof2_data(8, {1}, 0x0400))
                                 .packet(42, pof2_data(8, {1}, 0x0001))
                                 .packet(26, Bytes{1, 2, 3})
                                 .packet(29, str_bytes("sld"))
                                 .packet(36, str_bytes("dbg"))
                                 .u32(51, 5)
                                 .packet(63, cat({PGM_TEST::le32(2), PGM_TEST::le32(1), PGM_TEST::le32(2),
                                                  PGM_TEST::le32(0), PGM_TEST::le32(3)}))
                                 .packet(63, PGM_TEST::le32(0))
                                 .packet(32, pof2_mask("pr1", 16, 0x0801, {1, 2}))
                                 .packet(64, pof2_mask("pr1", 8, 0, {1}))
                                 .terminator()
                                 .write(dir.file("d.sof"));
    Pof2 p;
    std::ostringstream out;
    std::unique_ptr<PGMIO_IPOF2_LISTENER> d(p.parser().create_dumper(out, 0));
    EXPECT_TRUE(p.parser().parse(FIO_PATH(path), *d, nullptr));
    // Some lines need care. The hash is printed as text padded to two places, so "A" gives 0x0A
    // and not the code of the character. Tag 26 has no reader and shows only its tag in hex and
    // its length. CFF, MCU and PR masks list three flags, CRAM and ERAM five. Ids print as
    // high:low, and an empty list leaves the parentheses empty. The blanks before some closing
    // parentheses are part of the format.
    EXPECT_EQ(out.str(),
              "header(\"SOF\",0,25)\n"
              "creator_id(\"Creator\")\n"
              "device_name(\"DEV1\")\n"
              "icd_device_name(\"ICD\")\n"
              "icd_device_name2(\"ICD\",\"3.1\")\n"
              "comment_text(\"(note)\")\n"
              "pofid(77)\n"
              "project_hash(0x0A)\n"
              "options(<NOT_MASK>,)\n"
              "options(<IS_MASK>,)\n"
              "jtag_user_2(0,0x1234abcd)\n"
              "jtag_user_1(0,0x4f)\n"
              "cram_data(<NOT_PACKED|NOT_VIRGIN|NOT_COMPLEMENTED|NO_SPARE_ROWS|BDATA_MAJOR>,10,)\n"
              "cram_data(<PACKED|VIRGIN|COMPLEMENTED|HAS_SPARE_ROWS|BADD_MAJOR>,8,)\n"
              "cff_data(<NOT_PACKED|NOT_VIRGIN|NOT_COMPLEMENTED>,0, )\n"
              "eram_data(<NOT_PACKED|NOT_VIRGIN|NOT_COMPLEMENTED|NO_SPARE_ROWS|BADD_MAJOR>,8,)\n"
              "mcu_data(<PACKED|NOT_VIRGIN|NOT_COMPLEMENTED>,8, )\n"
              "unknown_tag(0x1a,[3])\n"
              "sld_data()\n"
              "debug_files()\n"
              "prpof_id(5)\n"
              "prpof_id(1:2,0:3,)\n"
              "prpof_id()\n"
              "pr_cram_mask_data(pr1<PACKED|NOT_VIRGIN|COMPLEMENTED>,16, )\n"
              "pr_bidir_Low_data(pr1<NOT_PACKED|NOT_VIRGIN|NOT_COMPLEMENTED>,8, )\n"
              "terminator()\n");
    // The stream is left in decimal mode without base prefix.
    out.str("");
    // The value 26 tells the modes apart: a stream left in hex would print 1a, or 0x1a with the
    // prefix on.
    out << 26;
    EXPECT_EQ(out.str(), "26");
}

TEST(Pof2Dumper, FixedLinesOfTheWriteOnlyKinds)
{
    Pof2 p;
    std::ostringstream out;
    // The calls go straight to the dumper without a file, so these lines are checked even for
    // kinds such as tags 5 and 26 that the parser passes on as unknown_tag. Three of the kinds
    // print NYI instead of their values.
    std::unique_ptr<PGMIO_IPOF2_LISTENER> d(p.parser().create_dumper(out, 0));
    d->security_bit(3);
    d->flash_options(1, 2, 0, nullptr);
    d->jic_scheme(4, 5);
    d->unvm_data(16, "ab");
    d->asc_mode_info(1);
    d->flash_logical_addr_data();
    d->sensitivity_map();
    d->flash_device_name("F");
    d->clamp_string("c");
    EXPECT_EQ(out.str(),
              "security_bit(3)\nflash_options(1,2,)\njic_scheme(4,5)\nunvm_data(16,)\nasc_mode_info(NYI)\n"
              "flash_logical_addr_data(NYI)\nsensitivity_map(NYI)\nflash_device_name(\"F\")\nclamp_string(\"c\")\n");
}

// ---------------------------------------------------------------------------
// Parser: payload edge cases and refusals of damaged files.
// ---------------------------------------------------------------------------
TEST(Pof2Parser, PayloadEdgeCases)
{
    PGM_TEST::TempDir dir;
    Pof2 p;
    // The six characters of "SOF_1A" fill the extension field completely, so the parser must take
    // it by its width and not look for a closing zero.
    const std::string path = PacketFileBuilder("SOF_1A")
                                 .packet(1, Bytes{0})                    // length 1: empty text
                                 .packet(2, Bytes{'A', 0, 'B', 'C', 0})  // text up to the first zero
                                 .packet(5, PGM_TEST::le16(1))           // no reader: unknown_tag
                                 .packet(17, pof2_data(0, {}, 0))
                                 .terminator()
                                 .write(dir.file("e.sof"));
    bool ok = false;
    EXPECT_EQ(p.dump(path, &ok),
              "header(\"SOF_1A\",0,5)\ncreator_id(\"\")\ndevice_name(\"A\")\nunknown_tag(0x5,[2])\n"
              "cram_data(<NOT_PACKED|NOT_VIRGIN|NOT_COMPLEMENTED|NO_SPARE_ROWS|BDATA_MAJOR>,0,)\nterminator()\n");
    EXPECT_TRUE(ok);

    // The default listener refuses the packet without a reader by its tag.
    PGM_TEST::expect_internal_error("ERROR IN READING unknown_tag 5", "h/pgmio_pof2_sys",
                                    [] { PGMIO_POF2_DEFAULT().unknown_tag(5, 2); });
    // A listener derived from the default refuses every kind it does not override. read_sof()
    // reports this same message when a SOF holds a PR mask packet, as a later test shows.
    PGM_TEST::expect_internal_error("ERROR IN READING pr_cram_mask_data", "h/pgmio_pof2_sys",
                                    [] { PGMIO_POF2_DEFAULT().pr_cram_mask_data("", 0, 0, nullptr); });

    // A count of 0: only the header, no terminator complaint.
    const std::string empty = PacketFileBuilder("SOF").count(0).write(dir.file("z.sof"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(p.dump(empty, &ok), "header(\"SOF\",0,0)\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(ok);
}

// Each case pairs a damaged file with a piece of the expected message. Matching a piece is enough,
// so the file position or wording around it may change without breaking the test.
TEST(Pof2Parser, RefusesDamagedFilesWithALine)
{
    struct Case {
        const char* what;
        Bytes file;
        const char* stderr_has;
    };
    const Bytes good = PacketFileBuilder("SOF").text(1, "abc").u32(23, 5).terminator().bytes();
    // Flipping a bit in a text keeps every tag and length intact. All packets still parse, and
    // only the check value in the terminator can reveal the change.
    Bytes corrupt = good;
    corrupt[19] ^= 0x01;  // a character of the creator text
    // Cuts the two-byte check value and one byte before it, so the file ends inside its last
    // packet.
    Bytes truncated(good.begin(), good.end() - 3);
    // Two cases are chosen for 32-bit wraparound. A bit count of 0xFFFFFFFF plus 7 would wrap to
    // 6, giving 0 data bytes, and the 12-byte payload would then match. An id count of 0x40000000
    // times 8 would wrap to 0, and 0 + 4 would equal the real length of 4. The parser must refuse
    // both. The length 13 declared for a 32-bit user code is the correct length for an 8-bit one.
    const Case cases[] = {
        {"corrupt byte", corrupt, "crc is incorrect\n"},
        {"missing terminator", PacketFileBuilder("SOF").text(1, "abc").u32(23, 5).bytes(),
         "Missing TERMINATOR tag, got 23 instead\n"},
        {"truncated", truncated, "end of file"},
        {"data length lies", PacketFileBuilder("SOF").packet_declared(17, 20, pof2_data(16, {1, 2}, 0)).bytes(),
         "length == (get_n_bytes(n_bits) + (4 * sizeof(WORD)) + sizeof(DWORD))"},
        {"huge bit count", PacketFileBuilder("SOF").packet(17, pof2_data(0xFFFFFFFF, {}, 0)).terminator().bytes(),
         "n_bits < 2^31"},
        {"mask length lies", PacketFileBuilder("SOF").packet(32, cat({pof2_mask("ab", 8, 0, {1}), Bytes{9}})).bytes(),
         "length == (name.size() + 1"},
        {"mask name count lies",
         PacketFileBuilder("SOF")
             .packet(32, cat({PGM_TEST::le16(60000), str_bytes("ab"), Bytes{0}, PGM_TEST::le32(8), PGM_TEST::le16(0),
                              Bytes{1}}))
             .bytes(),
         "counted string runs past its packet"},
        {"icd2 length lies", PacketFileBuilder("SOF").packet(47, cat({icd2("A", "B"), Bytes{0}})).bytes(),
         "length == (icd_device.size() + 3 + icd_version.size() + 3)"},
        {"pofid -1", PacketFileBuilder("SOF").u32(23, 0xFFFFFFFF).terminator().bytes(), "pofid != -1"},
        {"prpof id length", PacketFileBuilder("SOF").u16(51, 1).terminator().bytes(), "length == sizeof(DWORD)"},
        {"prpof list count", PacketFileBuilder("SOF").packet(63, PGM_TEST::le32(0x40000000)).terminator().bytes(),
         "length == sizeof(QWORD)*ids_num + sizeof(DWORD)"},
        {"jtag width", PacketFileBuilder("SOF").packet(19, jtag_user(16, 0)).terminator().bytes(),
         "Illegal address count 16 in jtag_user section of sof"},
        {"jtag length lies", PacketFileBuilder("SOF").packet_declared(19, 13, jtag_user(32, 0)).terminator().bytes(),
         "packet length disagrees with its JTAG_USER payload"},
        {"string length 0", PacketFileBuilder("SOF").packet(1, {}).terminator().bytes(), "string packet of length 0"},
        {"unknown tag runs past the end", PacketFileBuilder("SOF").packet_declared(99, 1000000, {1}).bytes(),
         "packet runs past the end of the file"},
        {"short header", Bytes{'S', 'O', 'F', 0}, "File too short for its header"},
    };
    PGM_TEST::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = PacketFileBuilder::write_bytes(dir.file("bad.sof"), c.file);
        Pof2 p;
        // Starts as true so that the false checked below can only have come from the parse. The
        // final check on a missing file does the same.
        bool ok = true;
        testing::internal::CaptureStderr();
        p.dump(path, &ok);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
    }
    // An unopenable file.
    Pof2 p;
    testing::internal::CaptureStderr();
    bool ok = true;
    // The file is never created. The listing stays empty because the open fails before the
    // listener gets even the header call.
    EXPECT_EQ(p.dump(dir.file("none.sof"), &ok), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open " + dir.file("none.sof") + "\n");
    EXPECT_FALSE(ok);
}

TEST(Pof2Parser, ReadsOnlyTheCountedPacketsAndStopsAtTheStopKind)
{
    PGM_TEST::TempDir dir;
    Pof2 p;
    // The builder adds three packets, but the header says 2. The parser must trust the count: it
    // ends with the terminator and never delivers the device name "after".
    const Bytes body = PacketFileBuilder("SOF").count(2).text(1, "a").terminator().text(2, "after").bytes();
    const std::string path = PacketFileBuilder::write_bytes(dir.file("c.sof"), body);
    bool ok = false;
    EXPECT_EQ(p.dump(path, &ok), "header(\"SOF\",0,2)\ncreator_id(\"a\")\nterminator()\n");
    EXPECT_TRUE(ok);

    std::ostringstream out;
    std::unique_ptr<PGMIO_IPOF2_LISTENER> d(p.parser().create_dumper(out, 0));
    const std::string two =
        PacketFileBuilder("SOF").text(1, "a").text(3, "c").u32(23, 1).terminator().write(dir.file("s.sof"));
    // The stop kind is named in upper case and is inclusive: the comment packet still reaches the
    // listener, then parse() returns true. The POFID and the terminator are not read, so the check
    // value plays no part in such a partial read.
    EXPECT_TRUE(p.parser().parse(FIO_PATH(two), *d, "COMMENT_TEXT"));
    EXPECT_EQ(out.str(), "header(\"SOF\",0,4)\ncreator_id(\"a\")\ncomment_text(\"c\")\n");
}

// ---------------------------------------------------------------------------
// Data objects.
// ---------------------------------------------------------------------------
TEST(Pof2Objects, SectionsOfDataAndMaskObjects)
{
    Pof2 p;
    std::unique_ptr<PGMIO_IPOF2_DATA> data(p.io->create_data());
    // A section that was never set cannot be asked for. Callers that are unsure should consult
    // get_defined_sections() first.
    PGM_TEST::expect_internal_error("r.get_section() != PGMIO_IPOF2_BITSREF::MAX_SECTION", SRC,
                                    [&] { data->get_ref(2); });
    uint8_t* cram = new uint8_t[2]{1, 2};
    data->set_section_data(2, 16, 5, cram);
    EXPECT_EQ(data->get_ref(2).get_section(), 2);
    EXPECT_EQ(data->get_ref(2).get_n_bits(), 16u);
    EXPECT_EQ(data->get_ref(2).get_flags(), 5);
    EXPECT_EQ(data->get_ref(2).get_section_name(), "CRAM");
    // The condition in the message is about the section already stored, not about the null
    // argument: section 2 has data, so setting it a second time is refused.
    PGM_TEST::expect_internal_error("bitsref.get_data() == NULL", SRC,
                                    [&] { data->set_section_data(2, 8, 0, nullptr); });
    uint8_t* option = new uint8_t[8]();
    data->set_section_data(0, 64, 7, option);
    EXPECT_EQ(data->get_ref(0).get_flags(), 0);  // options keep no flags
    // The two dimensions must be both zero or both non-zero; 8 by 0 is neither. The refused call
    // leaves section 3 undefined, which the set {0, 2} below confirms.
    PGM_TEST::expect_internal_error(
        "((num_data_bits != 0) && (num_add_bits != 0)) || ((num_data_bits == 0) && (num_add_bits == 0))", SRC,
        [&] { data->set_section_data_2d(3, 8, 0, 0, nullptr); });
    // A data object has only the sections 0 to 5, so 6 is out of range. Mask objects accept higher
    // numbers; other tests here use 7 and 13.
    EXPECT_THROW(data->get_ref(6), std::out_of_range);
    EXPECT_EQ(data->get_defined_sections(), (std::set<int>{0, 2}));
    // finish() was never called, so the arrays still belong to the test, which has to free them.
    // After finish(true) they would belong to the data object, and deleting them here would free
    // them twice.
    delete[] cram;
    delete[] option;

    std::unique_ptr<PGMIO_IPOF2_MASK> mask(p.io->create_mask_data());
    uint8_t* m0 = new uint8_t[8]();
    mask->set_section_data(0, 64, 7, m0);
    EXPECT_EQ(mask->get_ref(0).get_flags(), 7);  // a mask keeps them
    delete[] m0;
}

TEST(Pof2Objects, SectionDescriptions)
{
    std::unique_ptr<PGMIO_IPOF2_BITSDEF> def(pgmio_pof2_get_factory()->create_bitsdef());
    EXPECT_EQ(def->get_section(), PGMIO_IPOF2_BITSREF::MAX_SECTION);
    EXPECT_EQ(def->get_section_name(), "MAX_SECTION");
    // In two dimensions the sizes multiply: 100 data bits by 8 addresses are 800 bits, or 100
    // bytes. Adding spare rows afterwards keeps this shape.
    def->define_2d(2, 100, 8);
    EXPECT_EQ(def->get_n_bits(), 800u);
    EXPECT_EQ(def->get_n_bytes(), 100u);
    EXPECT_EQ(def->get_n_data_bits(), 100u);
    def->define_spare_rows(2, {{5, 2}});
    EXPECT_TRUE(def->has_2D());
    EXPECT_EQ(def->get_spare_rows().at(5), 2u);
    // A plain definition replaces the two-dimensional one, so asking for the data bits is refused
    // from here on. Twelve bits round up to 2 bytes.
    def->define_plain(2, 12);
    PGM_TEST::expect_internal_error("has_2D()", SRC, [&] { def->get_n_data_bits(); });
    EXPECT_EQ(def->get_n_bytes(), 2u);
    // The size of a segmented section is the sum of its parts, 10 + 20 + 2 = 32 bits. Setting the
    // segment order afterwards must not change that sum.
    def->define_segments(3, {10, 20, 2});
    EXPECT_EQ(def->get_n_bits(), 32u);
    def->define_segment_order(3, {2, 0, 1});
    EXPECT_EQ(def->get_n_bits(), 32u);
    EXPECT_EQ(def->get_segment_order(), (std::vector<uint32_t>{2, 0, 1}));
}

TEST(Pof2Objects, FinishMovesTheSectionsIntoTheImage)
{
    Pof2 p;
    std::unique_ptr<PGMIO_IPOF2_DATA> data(p.io->create_data());
    const Image img;
    img.fill(*data);
    const PGMIO_BITFIELD* image = data->get_bitfield();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->get_bit_size(), 83u);
    EXPECT_EQ(Bytes(image->get_base_address(), image->get_base_address() + 11), img.cram);
    EXPECT_EQ(Bytes(image->get_cff_base_address(), image->get_cff_base_address() + 2), img.cff);
    EXPECT_EQ(Bytes(image->get_option_reg_base_address(), image->get_option_reg_base_address() + 4), img.option);
    EXPECT_EQ(Bytes(image->get_option_reg_shadow_base_address(), image->get_option_reg_shadow_base_address() + 4),
              img.shadow);
    // The CRAM reference points at the image's own memory, not at a second copy, so a change
    // through one is seen through the other. The ERAM is checked through its reference only.
    EXPECT_EQ(data->get_ref(2).get_data(), image->get_base_address());
    EXPECT_EQ(Bytes(data->get_ref(4).get_data(), data->get_ref(4).get_data() + 3), img.eram);
    PGM_TEST::expect_internal_error("data finished once", SRC, [&] { data->finish(true); });
}

TEST(Pof2Objects, MaskCopiesAndSensitivityMasks)
{
    Pof2 p;
    std::unique_ptr<PGMIO_IPOF2_MASK> mask(p.io->create_mask_data());
    uint8_t a[2] = {1, 2};
    uint8_t b[1] = {3};
    mask->set_section_data(2, 16, 0, a);
    mask->set_section_data(4, 8, 0, b);
    // With false the mask makes its own copies, which is what allows the arrays to live on the
    // stack. Passing true here would hand over memory that did not come from new[].
    mask->finish(false);
    // Own copies now (the caller's arrays stay the caller's).
    EXPECT_NE(mask->get_ref(2).get_data(), a);
    EXPECT_EQ(mask->get_ref(4).get_data()[0], 3);
    mask->finish(false);  // a second copy replaces (and releases) the first
    EXPECT_EQ(mask->get_ref(2).get_data()[1], 2);

    std::unique_ptr<PGMIO_IPOF2_SENSITIVITY> sens(pgmio_pof2_get_factory()->create_sensitivity());
    // The argument 1 reserves room for a single mask. The refused CFF mask does not use up that
    // room, so the CRAM mask after it still fits, and only the next one finds the object full.
    std::unique_ptr<PGMIO_IPOF2_SENSITIVITY_DATA> sd(sens->create_sensitivity_data(1));
    uint8_t m[4] = {};
    PGM_TEST::expect_internal_error("Unsupported sensitivity section CFF", SRC, [&] { sd->add_mask(3, 4, 8, 1, m); });
    // Four by eight gives the 32 bits checked below, matching the 4 bytes of m. The 9 is the value
    // that get_mask_value() returns for this mask.
    sd->add_mask(2, 4, 8, 9, m);
    EXPECT_EQ(sd->get_mask_value(0), 9u);
    EXPECT_EQ(sd->get_mask_ref(0, 2).get_n_bits(), 32u);
    PGM_TEST::expect_internal_error("m_num_masks < m_cram_masks.size()", SRC, [&] { sd->add_mask(2, 4, 8, 1, m); });
    PGM_TEST::expect_internal_error("mask < m_num_masks", SRC, [&] { sd->get_mask_value(1); });
    PGM_TEST::expect_internal_error("Unsupported sensitivity section ERAM", SRC,
                                    [&] { sd->set_section_data(4, 0, 0, nullptr); });
}

TEST(Pof2Objects, FactoryIsProcessWide)
{
    PGMIO_IPOF2_FACTORY* first = pgmio_pof2_get_factory();
    EXPECT_EQ(first, pgmio_pof2_get_factory());
    // Deleting the factory must also clear the shared pointer, or the next call would return a
    // dangling one. The test does not compare the old and new addresses, because the allocator may
    // hand out the same address again.
    delete first;
    PGMIO_IPOF2_FACTORY* second = pgmio_pof2_get_factory();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second, pgmio_pof2_get_factory());
}

// ---------------------------------------------------------------------------
// Whole-file writers and readers: round trips, packet orders and counts,
// and byte identity through parse -> writer.
// ---------------------------------------------------------------------------
TEST(Pof2Files, SofRoundTripAndOrder)
{
    PGM_TEST::TempDir dir;
    Pof2 p;
    std::unique_ptr<PGMIO_IPOF2_METADATA> meta(p.io->create_metadata());
    std::unique_ptr<PGMIO_IPOF2_DATA> data(p.io->create_data());
    fill_metadata(*meta);
    // The temporary Image may vanish at the end of this statement, since fill() passes on freshly
    // allocated copies and not its own vectors.
    Image().fill(*data);

    // No optional metadata: 13 packets; the unknown device gives user code -1.
    const std::string plain = dir.file("plain.sof");
    ASSERT_TRUE(p.io->write_sof(FIO_PATH(plain), *meta, *data, nullptr));
    EXPECT_EQ(p.dump(plain),
              "header(\"SOF\",0,13)\ncreator_id(\"pgmtest 1.0\")\ndevice_name(\"NO_SUCH_DEVICE\")\n"
              "icd_device_name(\"ICD9\")\nicd_device_name2(\"ICD9\",\"2.1\")\ncomment_text(\"a comment\")\n"
              "options(<NOT_MASK>,)\noptions(<IS_MASK>,)\njtag_user_2(0,0xffffffff)\n"
              "cram_data(<PACKED|NOT_VIRGIN|NOT_COMPLEMENTED|HAS_SPARE_ROWS|BADD_MAJOR>,83,)\n"
              "cff_data(<NOT_PACKED|NOT_VIRGIN|COMPLEMENTED>,16, )\n"
              "eram_data(<NOT_PACKED|VIRGIN|NOT_COMPLEMENTED|NO_SPARE_ROWS|BDATA_MAJOR>,24,)\n"
              "mcu_data(<NOT_PACKED|NOT_VIRGIN|NOT_COMPLEMENTED>,0, )\nterminator()\n");

    // Every optional packet, the annotation and a user code of the caller.
    meta->set_pofid(0x42);
    meta->set_prpof_id(0x43);
    // The explicit length keeps the zero inside the text. It must survive the round trip, because
    // the SLD packet is delimited by its length and not by a closing zero.
    const std::string sld = std::string("sld\0data", 8);
    const std::string dbg = "debug files";
    meta->set_design_files({&sld, &dbg});
    meta->set_project_hash("hash");
    // The annotation replaces the comment text: the file carries "(abc)" instead of "a comment",
    // in the same packet. That is why only POFID, PRPOF id, SLD data, debug files and hash raise
    // the count from 13 to 18.
    meta->set_annotation("abc");
    FixedUserCode code(0xCAFE0001);
    const std::string full = dir.file("full.sof");
    ASSERT_TRUE(p.io->write_sof(FIO_PATH(full), *meta, *data, &code));
    const std::string listing = p.dump(full);
    EXPECT_EQ(listing.substr(0, listing.find('\n')), "header(\"SOF\",0,18)");
    EXPECT_NE(listing.find("pofid(66)\ncomment_text(\"(abc)\")\nprpof_id(67)\nsld_data()\ndebug_files()\n"
                           "project_hash(0xhash)\noptions("),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("jtag_user_2(0,0xcafe0001)"), std::string::npos);

    // Read back: the same metadata and image, the user code handed over.
    std::unique_ptr<PGMIO_IPOF2_METADATA> meta2(p.io->create_metadata());
    std::unique_ptr<PGMIO_IPOF2_DATA> data2(p.io->create_data());
    FixedUserCode got(0);
    ASSERT_TRUE(p.io->read_sof(FIO_PATH(full), *meta2, *data2, &got));
    EXPECT_EQ(got.m_code, 0xCAFE0001u);
    EXPECT_EQ(meta2->get_creator_id(), "pgmtest 1.0");
    EXPECT_EQ(meta2->get_icd_version(), "2.1");
    EXPECT_EQ(meta2->get_comment_text(), "(abc)");
    EXPECT_EQ(meta2->get_annotation(), "abc");
    EXPECT_EQ(meta2->get_pofid(), 0x42u);
    EXPECT_EQ(meta2->get_prpof_id(), 0x43u);
    EXPECT_EQ(meta2->get_project_hash(), "hash");
    ASSERT_NE(meta2->get_design_files().first, nullptr);
    EXPECT_EQ(*meta2->get_design_files().first, sld);
    EXPECT_EQ(*meta2->get_design_files().second, dbg);
    // Compares size, flags and bytes of every section, including the empty MCU section, for which
    // both byte ranges are empty.
    for (int s = 0; s < PGMIO_IPOF2_BITSREF::MAX_SECTION; ++s) {
        SCOPED_TRACE(s);
        const PGMIO_IPOF2_BITSREF& a = data->get_ref(s);
        const PGMIO_IPOF2_BITSREF& b = data2->get_ref(s);
        EXPECT_EQ(a.get_n_bits(), b.get_n_bits());
        EXPECT_EQ(a.get_flags(), b.get_flags());
        EXPECT_EQ(Bytes(a.get_data(), a.get_data() + a.get_n_bytes()),
                  Bytes(b.get_data(), b.get_data() + b.get_n_bytes()));
    }

    // Written again from what was read: the same bytes.
    const std::string again = dir.file("again.sof");
    // Writing from the objects that were just read also proves that nothing is lost on the way in:
    // a field dropped by read_sof() would change these bytes or the packet count.
    ASSERT_TRUE(p.io->write_sof(FIO_PATH(again), *meta2, *data2, &got));
    EXPECT_EQ(read_file(again), read_file(full));

    // Metadata alone stops after the comment.
    std::unique_ptr<PGMIO_IPOF2_METADATA> meta3(p.io->create_metadata());
    EXPECT_TRUE(p.io->read_metadata(FIO_PATH(full), *meta3));
    EXPECT_EQ(meta3->get_comment_text(), "(abc)");
    EXPECT_EQ(meta3->get_prpof_id(), 0xFFFFFFFFu);  // after the comment: never read
}

TEST(Pof2Files, AnnotationRule)
{
    // An annotation is recognised only if the first character opens and the last one closes a
    // parenthesis with something between them. Text before it or a trailing blank rules it out,
    // and only the outer pair is removed, so "(a(b)c)" gives "a(b)c". The comment text itself must
    // come back unchanged in each case.
    const std::pair<const char*, const char*> cases[] = {
        {"(abc)", "abc"}, {"x(abc)", ""}, {"(abc) ", ""}, {"()", ""}, {"(", ""}, {"(a(b)c)", "a(b)c"},
    };
    PGM_TEST::TempDir dir;
    Pof2 p;
    for (const auto& [comment, annotation] : cases) {
        SCOPED_TRACE(comment);
        std::unique_ptr<PGMIO_IPOF2_METADATA> meta(p.io->create_metadata());
        std::unique_ptr<PGMIO_IPOF2_DATA> data(p.io->create_data());
        fill_metadata(*meta);
        meta->set_comment_text(comment);
        Image().fill(*data);
        const std::string path = dir.file("a.sof");
        ASSERT_TRUE(p.io->write_sof(FIO_PATH(path), *meta, *data, nullptr));
        std::unique_ptr<PGMIO_IPOF2_METADATA> back(p.io->create_metadata());
        std::unique_ptr<PGMIO_IPOF2_DATA> data2(p.io->create_data());
        ASSERT_TRUE(p.io->read_sof(FIO_PATH(path), *back, *data2, nullptr));
        EXPECT_EQ(back->get_comment_text(), comment);
        EXPECT_EQ(back->get_annotation(), annotation);
    }
}

TEST(Pof2Files, MaskFilesRoundTrip)
{
    PGM_TEST::TempDir dir;
    Pof2 p;
    std::unique_ptr<PGMIO_IPOF2_METADATA> meta(p.io->create_metadata());
    fill_metadata(*meta);
    // Both a single PRPOF id and a list are set on purpose. The MSF below must contain only the
    // list, shown as 7:8, and the PMSF falls back to the single id once the list is emptied.
    meta->set_prpof_id(9);
    meta->set_prpof_ids({(uint64_t(7) << 32) | 8});
    std::unique_ptr<PGMIO_IPOF2_MASK> mask(p.io->create_mask_data());
    mask->set_name("region_a");
    uint8_t cram[3] = {0xF0, 0x0F, 0x01};
    uint8_t eram[1] = {0x80};
    uint8_t freeze[2] = {0x55, 0xAA};
    // Seventeen bits need three bytes, the last of which holds one bit.
    mask->set_section_data(2, 17, 0x0001, cram);
    mask->set_section_data(4, 8, 0, eram);
    mask->set_section_data(7, 16, 0x0800, freeze);
    mask->finish(false);

    // MSF: the list wins over the single id; the freeze mask follows the two always written.
    const std::string msf = dir.file("m.msf");
    ASSERT_TRUE(p.io->write_msf(FIO_PATH(msf), *meta, *mask));
    EXPECT_EQ(p.dump(msf),
              "header(\"MSF\",0,10)\ncreator_id(\"pgmtest 1.0\")\ndevice_name(\"NO_SUCH_DEVICE\")\n"
              "icd_device_name(\"ICD9\")\nicd_device_name2(\"ICD9\",\"2.1\")\nprpof_id(7:8,)\n"
              "comment_text(\"a comment\")\n"
              "pr_cram_mask_data(region_a<PACKED|NOT_VIRGIN|NOT_COMPLEMENTED>,17, )\n"
              "pr_eram_mask_data(region_a<NOT_PACKED|NOT_VIRGIN|NOT_COMPLEMENTED>,8, )\n"
              "pr_freeze_High_data(region_a<NOT_PACKED|NOT_VIRGIN|COMPLEMENTED>,16, )\nterminator()\n");
    // 0x1F is the first byte of the gzip signature. The dump above read this same file without
    // being told that it is compressed, so the parser copes with both forms.
    EXPECT_EQ(read_file(msf).at(0), 0x1F);  // compressed by default

    std::unique_ptr<PGMIO_IPOF2_METADATA> meta2(p.io->create_metadata());
    std::unique_ptr<PGMIO_IPOF2_MASK> mask2(p.io->create_mask_data());
    ASSERT_TRUE(p.io->read_mask(FIO_PATH(msf), *meta2, *mask2));
    mask2->finish(false);
    EXPECT_EQ(mask2->get_name(), "region_a");
    EXPECT_EQ(mask2->get_defined_sections(), (std::set<int>{2, 4, 7}));
    EXPECT_EQ(meta2->get_prpof_ids(), meta->get_prpof_ids());
    EXPECT_EQ(Bytes(mask2->get_ref(7).get_data(), mask2->get_ref(7).get_data() + 2), (Bytes{0x55, 0xAA}));

    // PMSF: image and masks; the debug files but not the SLD text.
    std::unique_ptr<PGMIO_IPOF2_DATA> data(p.io->create_data());
    Image().fill(*data);
    const std::string dbg = "dbg";
    const std::string sld = "sld";
    meta->set_design_files({&sld, &dbg});
    // Emptying the list brings the single id back, which the listing then shows as prpof_id(9).
    meta->set_prpof_ids({});
    const std::string pmsf = dir.file("p.pmsf");
    ASSERT_TRUE(p.io->write_pmsf(FIO_PATH(pmsf), *meta, *data, *mask, nullptr));
    const std::string listing = p.dump(pmsf);
    EXPECT_EQ(listing.substr(0, listing.find('\n')), "header(\"PMSF\",0,18)");
    EXPECT_NE(listing.find("prpof_id(9)\ncomment_text(\"a comment\")\ndebug_files()\noptions("), std::string::npos)
        << listing;
    EXPECT_EQ(listing.find("sld_data"), std::string::npos);

    std::unique_ptr<PGMIO_IPOF2_METADATA> meta3(p.io->create_metadata());
    std::unique_ptr<PGMIO_IPOF2_DATA> data3(p.io->create_data());
    std::unique_ptr<PGMIO_IPOF2_MASK> mask3(p.io->create_mask_data());
    ASSERT_TRUE(p.io->read_pmsf(FIO_PATH(pmsf), *meta3, *data3, *mask3, nullptr));
    EXPECT_EQ(data3->get_ref(2).get_n_bits(), 83u);
    EXPECT_EQ(mask3->get_ref(2).get_n_bits(), 17u);
    ASSERT_NE(meta3->get_design_files().second, nullptr);
    // The file holds no SLD packet, so that half of the pair stays null while the debug half is
    // set. Users of get_design_files() must test each pointer separately.
    EXPECT_EQ(meta3->get_design_files().first, nullptr);

    // The wrong reader for the kind refuses the file.
    testing::internal::CaptureStderr();
    // Each reader checks the extension in the header before accepting a file, and the message ends
    // with the extension that was found.
    EXPECT_FALSE(p.io->read_mask(FIO_PATH(pmsf), *meta3, *mask3));
    EXPECT_FALSE(p.io->read_sof(FIO_PATH(msf), *meta3, *data3, nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": PMSF\n"), std::string::npos) << err;
    EXPECT_NE(err.find(": MSF\n"), std::string::npos) << err;
}

TEST(Pof2Files, ParsingIntoAWriterCopiesByteForByte)
{
    PGM_TEST::TempDir dir;
    Pof2 p;
    std::unique_ptr<PGMIO_IPOF2_METADATA> meta(p.io->create_metadata());
    fill_metadata(*meta);
    const std::string sld = "sld";
    meta->set_design_files({&sld, nullptr});
    meta->set_prpof_ids({1, 2, 3});
    std::unique_ptr<PGMIO_IPOF2_DATA> data(p.io->create_data());
    Image().fill(*data);
    std::unique_ptr<PGMIO_IPOF2_MASK> mask(p.io->create_mask_data());
    uint8_t m[2] = {1, 2};
    // All three sections share one small array. This is allowed because finish(false) gives each
    // section its own copy; the 9 bits of section 13 need both bytes.
    mask->set_section_data(2, 16, 0, m);
    mask->set_section_data(4, 16, 0, m);
    mask->set_section_data(13, 9, 0, m);
    mask->finish(false);
    ASSERT_TRUE(p.io->write_sof(FIO_PATH(dir.file("a.sof")), *meta, *data, nullptr));
    ASSERT_TRUE(p.io->write_msf(FIO_PATH(dir.file("a.msf")), *meta, *mask));
    ASSERT_TRUE(p.io->write_pmsf(FIO_PATH(dir.file("a.pmsf")), *meta, *data, *mask, nullptr));

    // The second value tells whether the library's own writer compresses that kind. The copy must
    // use the same setting, because the files are compared as they lie on disk, not after
    // unpacking.
    const std::pair<const char*, bool> files[] = {{"a.sof", false}, {"a.msf", true}, {"a.pmsf", true}};
    for (const auto& [name, compressed] : files) {
        SCOPED_TRACE(name);
        const std::string copy = dir.file(std::string("copy_") + name);
        {
            std::unique_ptr<PGMIO_IPOF2_LISTENER> w(p.parser().create_writer(FIO_PATH(copy), compressed));
            ASSERT_TRUE(p.parser().parse(FIO_PATH(dir.file(name)), *w, nullptr));
        }
        EXPECT_EQ(read_file(copy), read_file(dir.file(name)));
    }
    // The uncompressed SOF ends with the check value of everything before it.
    const Bytes sof = read_file(dir.file("a.sof"));
    // The check value is stored low byte first. The shift binds tighter than the OR, so only the
    // last byte moves up by 8. The two bytes themselves are left out of the sum.
    EXPECT_EQ(uint16_t(sof[sof.size() - 2] | sof[sof.size() - 1] << 8),
              PGM_TEST::crc16_x25(sof.data(), sof.size() - 2));
}

TEST(Pof2Files, ReadersRefuseWhatTheyDoNotAccept)
{
    PGM_TEST::TempDir dir;
    Pof2 p;
    std::unique_ptr<PGMIO_IPOF2_METADATA> meta(p.io->create_metadata());
    std::unique_ptr<PGMIO_IPOF2_DATA> data(p.io->create_data());
    // A SOF with a PR mask packet: refused by read_sof, listed by the dumper.
    const std::string with_mask = PacketFileBuilder("SOF")
                                      .text(1, "c")
                                      .packet(32, pof2_mask("m", 8, 0, {1}))
                                      .terminator()
                                      .write(dir.file("m.sof"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(p.io->read_sof(FIO_PATH(with_mask), *meta, *data, nullptr));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR IN READING pr_cram_mask_data"), std::string::npos);
    // A refused file leaves no image behind, because the sections are only turned into one at the
    // terminator. The fuzz test relies on the opposite direction: an accepted file has one.
    EXPECT_EQ(data->get_bitfield(), nullptr);
    bool ok = false;
    EXPECT_NE(p.dump(with_mask, &ok).find("pr_cram_mask_data(m<"), std::string::npos);
    EXPECT_TRUE(ok);

    // Two CRAM packets, a header version other than 0, a file without
    // terminator, a shadow option section longer than the option register.
    const std::pair<Bytes, const char*> cases[] = {
        {PacketFileBuilder("SOF")
             .packet(17, pof2_data(8, {1}, 0))
             .packet(17, pof2_data(8, {1}, 0))
             .terminator()
             .bytes(),
         "bitsref.get_data() == NULL"},
        {PacketFileBuilder("SOF").version(1).terminator().bytes(), "header_version == 0"},
        {PacketFileBuilder("SOF").count(1).packet(17, pof2_data(8, {1}, 0)).bytes(), "Missing TERMINATOR"},
        // Refused at the terminator, when the sections are handed over: the
        // arrays of the option register and its shadow are released all the
        // same (the leak check sees them otherwise).
        {PacketFileBuilder("SOF").packet(44, {0, 0x11}).packet(44, {1, 0x22, 0x33}).terminator().bytes(),
         "shadow options fit the option register"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        const std::string path = PacketFileBuilder::write_bytes(dir.file("r.sof"), bytes);
        // Every case gets a new data object. Sections left over from a refused file could
        // otherwise make the next case fail for the wrong reason, such as a CRAM section that is
        // already set.
        std::unique_ptr<PGMIO_IPOF2_DATA> d(p.io->create_data());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(p.io->read_sof(FIO_PATH(path), *meta, *d, nullptr));
        EXPECT_NE(testing::internal::GetCapturedStderr().find(text), std::string::npos);
        EXPECT_EQ(d->get_bitfield(), nullptr);
    }

    // A width-8 user code is accepted; without a user-code source a 32-bit one is dropped.
    const std::string users = PacketFileBuilder("SOF")
                                  .packet(19, jtag_user(8, 1))
                                  .packet(19, jtag_user(32, 2))
                                  .terminator()
                                  .write(dir.file("u.sof"));
    std::unique_ptr<PGMIO_IPOF2_DATA> d(p.io->create_data());
    EXPECT_TRUE(p.io->read_sof(FIO_PATH(users), *meta, *d, nullptr));
    // The file contains no data section at all, yet an accepted SOF still produces an image
    // object.
    EXPECT_NE(d->get_bitfield(), nullptr);
}

// The tagged samples of the sample tool: each copies byte for byte through
// the parser into a writer, and the SRAM object file carries the checksum
// of its image as its user code.
TEST(Pof2Files, SampleFilesCopyByteForByte)
{
    PGM_TEST::TempDir dir;
    Pof2 p;
    const std::pair<const char*, bool> files[] = {
        {"orb140_tagged.sof", false}, {"orb140_tagged.msf", true}, {"orb140_tagged.pmsf", true}};
    for (const auto& [name, compressed] : files) {
        SCOPED_TRACE(name);
        const std::string sample = std::string(PGM_SAMPLE_DIR) + "/" + name;
        const std::string copy = dir.file(name);
        {
            std::unique_ptr<PGMIO_IPOF2_LISTENER> w(p.parser().create_writer(FIO_PATH(copy), compressed));
            ASSERT_TRUE(p.parser().parse(FIO_PATH(sample), *w, nullptr));
        }
        EXPECT_EQ(read_file(copy), read_file(sample));
    }

    std::unique_ptr<PGMIO_IPOF2_METADATA> meta(p.io->create_metadata());
    std::unique_ptr<PGMIO_IPOF2_DATA> data(p.io->create_data());
    FixedUserCode code(0);
    ASSERT_TRUE(p.io->read_sof(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/orb140_tagged.sof"), *meta, *data, &code));
    EXPECT_EQ(meta->get_device_name(), "ORB140");
    // Computed from the metadata as well as the data, since the device name decides whether a
    // checksum exists. It must differ from 0xFFFFFFFF first, or the comparison with the stored
    // code could succeed on two "no checksum" values.
    const uint32_t checksum = p.io->compute_checksum(*meta, *data);
    EXPECT_NE(checksum, 0xFFFFFFFFu);
    EXPECT_EQ(code.m_code, checksum);
    // An unknown device has no checksum.
    meta->set_device_name("NO_SUCH_DEVICE");
    EXPECT_EQ(p.io->compute_checksum(*meta, *data), 0xFFFFFFFFu);
}

// A short deterministic fuzz of the readers (the test build runs under the
// address and undefined-behaviour sanitizers): damaged copies of written
// files, with the check value set to match so that the packets themselves
// are explored, are read by every reading listener without a crash, and an
// accepted SRAM object file always has its image.
TEST(Pof2Parser, DamagedFilesNeverCrashTheReaders)
{
    PGM_TEST::TempDir dir;
    Pof2 p;
    std::unique_ptr<PGMIO_IPOF2_METADATA> meta(p.io->create_metadata());
    fill_metadata(*meta);
    meta->set_prpof_ids({5});
    std::unique_ptr<PGMIO_IPOF2_DATA> data(p.io->create_data());
    Image().fill(*data);
    std::unique_ptr<PGMIO_IPOF2_MASK> mask(p.io->create_mask_data());
    uint8_t m[2] = {1, 2};
    mask->set_section_data(2, 16, 0, m);
    mask->set_section_data(4, 9, 0, m);
    mask->finish(false);
    ASSERT_TRUE(p.io->write_sof(FIO_PATH(dir.file("a.sof")), *meta, *data, nullptr));
    ASSERT_TRUE(p.io->write_pmsf(FIO_PATH(dir.file("a.pmsf")), *meta, *data, *mask, nullptr));
    // The partial mask file as plain bytes: copied through an uncompressed writer.
    {
        std::unique_ptr<PGMIO_IPOF2_LISTENER> w(p.parser().create_writer(FIO_PATH(dir.file("plain.pmsf")), false));
        ASSERT_TRUE(p.parser().parse(FIO_PATH(dir.file("a.pmsf")), *w, nullptr));
    }
    // Both files are uncompressed, so the damage lands on tags, lengths and payloads. In a
    // compressed file most changes would already fail while unpacking.
    const Bytes originals[] = {read_file(dir.file("a.sof")), read_file(dir.file("plain.pmsf"))};

    uint32_t x = 12345;
    // Unsigned arithmetic wraps by definition, so the fixed seed gives the same 400 files on each
    // run and a failure can be repeated. Adding or removing a call to next() changes all files
    // that follow.
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    testing::internal::CaptureStderr();
    for (int round = 0; round < 400; ++round) {
        Bytes file = originals[round % 2];
        const int kind = int(next() % 3);
        if (kind == 0) {
            // Overwrites one to four bytes anywhere, header included. The new value comes from the
            // top byte of the generator, because the low bits of such a generator repeat after
            // short periods.
            for (int k = 0, n = 1 + int(next() % 4); k < n; ++k) file[next() % file.size()] = uint8_t(next() >> 24);
        } else if (kind == 1) {
            // The new size may be anything from 0 to one byte less than before, so empty files and
            // files shorter than the header occur too.
            file.resize(next() % file.size());
        } else {
            // Starts after the 12-byte header, so the extension, version and count stay valid and
            // the damage hits the packets. The loop stops at the end of the file if fewer than
            // four bytes are left.
            const size_t at = 12 + next() % (file.size() - 12);
            for (int k = 0; k < 4 && at + k < file.size(); ++k) file[at + k] = 0xFF;  // a huge length or count
        }
        // Recomputes the sum over all but the last two bytes and stores it low byte first. Files
        // of 0 or 1 bytes have no room for it and stay as they are.
        if (file.size() >= 2) {
            const uint16_t crc = PGM_TEST::crc16_x25(file.data(), file.size() - 2);
            file[file.size() - 2] = uint8_t(crc);
            file[file.size() - 1] = uint8_t(crc >> 8);
        }
        const std::string path = PacketFileBuilder::write_bytes(dir.file("f.bin"), file);
        std::unique_ptr<PGMIO_IPOF2_METADATA> m2(p.io->create_metadata());
        std::unique_ptr<PGMIO_IPOF2_DATA> d2(p.io->create_data());
        std::unique_ptr<PGMIO_IPOF2_MASK> k2(p.io->create_mask_data());
        if (p.io->read_sof(FIO_PATH(path), *m2, *d2, nullptr)) {
            EXPECT_NE(d2->get_bitfield(), nullptr);
        }
        // The PMSF reader gets its own data object, because the SOF reader may have filled d2
        // already. The metadata object is shared by both.
        std::unique_ptr<PGMIO_IPOF2_DATA> d3(p.io->create_data());
        if (p.io->read_pmsf(FIO_PATH(path), *m2, *d3, *k2, nullptr)) {
            EXPECT_NE(d3->get_bitfield(), nullptr);
            // Copying the accepted sections makes the sanitizers check that each stored bit count
            // matches the memory behind it.
            k2->finish(false);
        }
        p.dump(path);
    }
    // Ends the capture and drops the text. The refusals are expected here, and their wording is
    // checked in the tests above.
    testing::internal::GetCapturedStderr();
}
