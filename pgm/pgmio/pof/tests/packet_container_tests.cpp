// The packet container: CRC, the checked stream and the shared payloads.
#include <gtest/gtest.h>

#include <sstream>

#include "core_fileio.h"
#include "pgm_packet_builder.h"
#include "pgmio_packet_export.h"

using PGM_TEST::Bytes;

namespace {

Bytes to_bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Everything written through a checked output stream, as bytes.
template <class Fn>
Bytes written(Fn fn)
{
    // The inner scope ends both wrapping streams before the text is taken, so nothing they might
    // still hold is missing from the result. The stream state is checked inside it, while the
    // stream exists, which makes a failed write show up in the test that caused it.
    std::ostringstream os(std::ios::binary);
    {
        FIO_BIN_OFILE out(os);
        PGMIO_CRC16_STREAM s(out);
        fn(s);
        EXPECT_TRUE(s.good());
    }
    return to_bytes(os.str());
}

// A checked input stream over bytes, limited to their size.
struct Reader {
    explicit Reader(const Bytes& b) : is(std::string(b.begin(), b.end()), std::ios::binary), in(is), s(in)
    {
        s.set_limit(b.size());
    }
    // The order of these three members matters: they are initialised as declared, and each one is
    // built on the one before it. Moving one up would hand its constructor a stream that does not
    // exist yet.
    std::istringstream is;
    FIO_BIN_IFILE in;
    PGMIO_CRC16_STREAM s;
};

}  // namespace

TEST(PacketCrc, CheckValueOfTheStandardTextIs906E)
{
    const std::string text = "123456789";
    // 0x906E is the published check value of CRC-16/X-25 for this text. Testing the library and
    // the fixture code against it separately rules out that both agree on the same mistake.
    EXPECT_EQ(pgmio_crc16_check_value(text.data(), text.size()), 0x906E);
    EXPECT_EQ(PGM_TEST::crc16_x25(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0x906E);
    // The running value is the complement; multi-byte values enter low byte first.
    EXPECT_EQ(static_cast<uint16_t>(~pgmio_crc16_update(PGMIO_CRC16_INIT, text.data(), text.size())), 0x906E);
    const Bytes streamed = written([](PGMIO_CRC16_STREAM& s) { s.write("123456789", 9); });
    // Nine bytes in give nine bytes out: the stream keeps its running CRC to itself until
    // write_crc is called.
    EXPECT_EQ(streamed.size(), 9u);
}

TEST(PacketCrc, StreamCrcFollowsEveryByteAndChecksTheTerminator)
{
    // The writer and the independent fixture builder agree byte for byte.
    const Bytes lib = written([](PGMIO_CRC16_STREAM& s) {
        s.write("POF\0\0\0", 6).write_u16(1).write_u32(3);
        pgmio_write_text_packet(s, 1, "Creator 1.0");
        s.write_u16(23).write_u32(4).write_u32(0x12345678);
        // The tag and length of the last packet have to go out before write_crc, because the
        // stored value covers them too. It covers all but the last two bytes of the file.
        s.write_u16(8).write_u32(2).write_crc();
    });
    const Bytes fixture =
        PGM_TEST::PacketFileBuilder("POF").text(1, "Creator 1.0").u32(23, 0x12345678).terminator().bytes();
    EXPECT_EQ(lib, fixture);
    // Golden values of the header and the terminator.
    ASSERT_EQ(lib.size(), 12u + 6 + 12 + 6 + 4 + 6 + 2);
    EXPECT_EQ(Bytes(lib.begin(), lib.begin() + 12), (Bytes{'P', 'O', 'F', 0, 0, 0, 1, 0, 3, 0, 0, 0}));
    const uint16_t stored = static_cast<uint16_t>(lib[lib.size() - 2] | (lib[lib.size() - 1] << 8));
    EXPECT_EQ(stored, pgmio_crc16_check_value(lib.data(), lib.size() - 2));

    // Reading the same bytes back gives the same running CRC and a good check.
    Reader r(lib);
    std::string kind;
    uint16_t version = 0;
    uint32_t count = 0;
    r.s.read_string(kind, 6).read_u16(version).read_u32(count);
    EXPECT_EQ(kind, "POF");
    EXPECT_EQ(version, 1);
    EXPECT_EQ(count, 3u);
    // Skipped bytes still enter the CRC. After the 12 header bytes, 34 of the 48 are skipped,
    // which leaves exactly the two bytes that check_crc reads.
    r.s.skip(lib.size() - 12 - 2);
    EXPECT_TRUE(r.s.check_crc());

    // One flipped bit anywhere before the check value fails the check.
    Bytes bad = lib;
    // Byte 20 is the third character of the text, after 12 bytes of header and 6 of packet head.
    // No length is damaged, so the CRC alone can notice the change.
    bad[20] ^= 0x10;
    Reader r2(bad);
    r2.s.skip(bad.size() - 2);
    EXPECT_FALSE(r2.s.check_crc());
}

TEST(PacketStream, ReadsPastTheLimitOrTheEndFailWithoutStaleValues)
{
    // Four bytes are asked for and three are there. The target must become 0, neither keeping its
    // old value nor holding the three bytes as a partial number, so that a caller who checks the
    // state late does not work with rubbish.
    Reader r(Bytes{1, 2, 3});
    uint32_t v = 0xDEADBEEF;
    r.s.read_u32(v);
    EXPECT_FALSE(r.s.good());
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(r.s.can_read(4));

    Reader r2(Bytes{1, 2, 3, 4});
    EXPECT_TRUE(r2.s.can_read(4));
    EXPECT_FALSE(r2.s.can_read(5));
    // The largest possible count catches a check that adds it to the current position: the sum
    // would wrap round and look small enough.
    EXPECT_FALSE(r2.s.can_read(UINT64_MAX));
}

TEST(PacketKinds, KindTextAndVersion)
{
    // The kind is put in capitals, loses a leading dot and is filled with zeros to six bytes. The
    // expected strings need their explicit length, as they would otherwise end at the first zero.
    EXPECT_EQ(pgmio_packet_kind_text("pof"), std::string("POF\0\0\0", 6));
    EXPECT_EQ(pgmio_packet_kind_text(".pmsf"), std::string("PMSF\0\0", 6));
    EXPECT_EQ(pgmio_packet_kind_version("POF"), 1);
    EXPECT_EQ(pgmio_packet_kind_version("JIC"), 0);
    EXPECT_EQ(pgmio_packet_kind_version("SOF"), 0);
    for (uint16_t t : {1, 8, 10, 17, 53, 56, 57, 59, 63, 64}) EXPECT_TRUE(pgmio_is_known_ptag(t)) << t;
    for (uint16_t t : {0, 11, 16, 54, 55, 58, 60, 62, 65, 0xFFFF}) EXPECT_FALSE(pgmio_is_known_ptag(t)) << t;
}

// The length of a text counts its terminating zero: "hello" is 6 and an empty text is 1. A length
// of 0 therefore has no valid form and is refused, as is one that runs past the data.
TEST(PacketPayloads, TextPayloads)
{
    std::string text = "x";
    Reader empty(Bytes{0});
    EXPECT_TRUE(pgmio_read_text_payload(empty.s, 1, text));
    EXPECT_EQ(text, "");

    Reader hello(PGM_TEST::text_payload("hello"));
    EXPECT_TRUE(pgmio_read_text_payload(hello.s, 6, text));
    EXPECT_EQ(text, "hello");

    Reader zero(Bytes{});
    EXPECT_FALSE(pgmio_read_text_payload(zero.s, 0, text));
    Reader beyond(PGM_TEST::text_payload("hi"));
    EXPECT_FALSE(pgmio_read_text_payload(beyond.s, 100, text));
}

TEST(PacketPayloads, DataHeadLengthMustMatchTheBitCount)
{
    struct Case {
        uint32_t n_bits;
        size_t n_data;
        bool ok;
    } cases[] = {{16, 2, true}, {17, 3, true}, {0, 0, true}, {17, 2, false}, {16, 3, false}, {0xFFFFFFFF, 4, false}};
    for (const Case& c : cases) {
        const Bytes p = PGM_TEST::data_payload(c.n_bits, Bytes(c.n_data, 0xAA), 1, 0x100, 7);
        Reader r(p);
        PGMIO_PACKET_DATA_HEAD head;
        EXPECT_EQ(pgmio_read_data_head(r.s, static_cast<uint32_t>(p.size()), head), c.ok) << c.n_bits;
        if (c.ok) {
            EXPECT_EQ(head.address, 0x100u);
            EXPECT_EQ(head.aux, 7);
            EXPECT_EQ(head.n_bits, c.n_bits);
        }
    }
}

TEST(PacketPayloads, NamedMaskChoosesSparseBelowOneSixthAndRoundTrips)
{
    for (int non_zero : {0, 99, 100, 600}) {
        Bytes mask(600, 0);
        // 7 and 600 have no common factor, so each step hits a new index and the entries end up
        // scattered. In the 600 case the cast gives 0 at i = 255 and 511, which leaves 598
        // non-zero bytes, still far above the limit of 100.
        for (int i = 0; i < non_zero; ++i) mask[(i * 7) % 600] = static_cast<uint8_t>(i + 1);
        const bool sparse = non_zero < 100;
        EXPECT_EQ(pgmio_named_mask_is_sparse(mask), sparse) << non_zero;
        const Bytes file = written([&](PGMIO_CRC16_STREAM& s) { pgmio_write_named_mask(s, 32, "region_a", mask); });
        // The name takes 9 bytes with its zero. For 99 entries the sparse form is 9 + 12 + 495 =
        // 516 bytes against 617 for the dense one.
        const uint64_t expected_length = sparse ? 9 + 12 + 5ull * non_zero : 9 + 8 + 600;
        ASSERT_EQ(file.size(), 6 + expected_length);
        EXPECT_EQ(file[2] | (file[3] << 8) | (file[4] << 16), static_cast<int>(expected_length));
        if (!sparse) {
            EXPECT_EQ(Bytes(file.begin() + 6, file.end()), PGM_TEST::dense_mask_payload("region_a", mask));
        }
        Reader r(Bytes(file.begin() + 6, file.end()));
        std::string name;
        Bytes back;
        // A mask exactly as large as the device holds is read.
        ASSERT_TRUE(pgmio_read_mask_packet(r.s, static_cast<uint32_t>(expected_length), name, back, mask.size()));
        EXPECT_EQ(name, "region_a");
        EXPECT_EQ(back, mask);
    }
}

TEST(PacketPayloads, MalformedNamedMasksAreRefused)
{
    using E = std::vector<std::pair<uint32_t, uint8_t>>;
    struct Case {
        const char* what;
        Bytes payload;
        // Added to the true payload size to give the length the packet claims, while the stream's
        // limit stays at the bytes really present.
        int64_t length_delta;
    } cases[] = {
        {"sparse index beyond the byte count", PGM_TEST::sparse_mask_payload("m", 80, E{{10, 1}}), 0},
        {"sparse index far beyond", PGM_TEST::sparse_mask_payload("m", 80, E{{0xFFFFFFFF, 1}}), 0},
        {"sparse count inflated",
         [] {
             Bytes p = PGM_TEST::sparse_mask_payload("m", 80, E{{1, 1}});
             // The count follows the name length (2), the name with its zero (2), the bit count
             // (4) and the flags (2). It now claims 255 entries where one is stored.
             p[2 + 2 + 4 + 2] = 0xFF;  // count low byte
             return p;
         }(),
         0},
        {"dense bit count disagrees",
         [] {
             Bytes p = PGM_TEST::dense_mask_payload("m", Bytes(4, 1));
             p[4] = 0x40;  // 64 bits for 4 bytes
             return p;
         }(),
         0},
        {"name longer than the payload",
         [] {
             Bytes p = PGM_TEST::dense_mask_payload("m", Bytes(4, 1));
             p[0] = 0xF0;
             return p;
         }(),
         0},
        {"zero name length",
         [] {
             Bytes p = PGM_TEST::dense_mask_payload("m", Bytes(4, 1));
             p[0] = 0;
             return p;
         }(),
         0},
        {"length beyond the file", PGM_TEST::dense_mask_payload("m", Bytes(4, 1)), 1000},
        {"length shorter than the head", Bytes{2, 0, 'm', 0}, 0},
        // The device holds 10 bytes.
        {"dense mask larger than the device", PGM_TEST::dense_mask_payload("m", Bytes(11, 1)), 0},
        {"sparse mask declaring more than the device", PGM_TEST::sparse_mask_payload("m", 88, E{{1, 1}}), 0},
        {"sparse mask of 0xFFFFFFF8 bits", PGM_TEST::sparse_mask_payload("m", 0xFFFFFFF8u, E{{1, 1}}), 0},
    };
    for (const Case& c : cases) {
        Reader r(c.payload);
        std::string name;
        Bytes bytes;
        // The final 10 is the device's size in bytes, or 80 bits. A mask of 88 bits with a valid
        // index thus fails on its size alone. A refusal must also leave the output vector empty,
        // so no partly read mask reaches the caller.
        EXPECT_FALSE(pgmio_read_mask_packet(r.s, static_cast<uint32_t>(int64_t(c.payload.size()) + c.length_delta),
                                            name, bytes, 10))
            << c.what;
        EXPECT_TRUE(bytes.empty()) << c.what;
    }
}
