// The remote-update difference of two configuration PROM images, and the
// debug-tag export of SRAM object files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "core_fileio.h"
#include "pgm_packet_builder.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_debug_data_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_pof_diff_export.h"

using PGM_TEST::Bytes;

namespace {

// The PROM of the tests: 256 KiB, option area at byte 0x2000 with the
// page-usage byte at +8, the page fields at +12 and the page table at +16.
constexpr uint32_t TOP = 0x3FFFF;
constexpr uint32_t AREA = 0x2000;
constexpr uint32_t USAGE = AREA + 8;
constexpr uint32_t FIELDS = AREA + 12;
constexpr uint32_t TABLE = AREA + 16;

const DIZ_IVOICE* prom()
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("KRDE16");
    EXPECT_NE(device, nullptr);
    return device;
}

// A PROM image, all ones, with a page table and page contents.
struct PromImage {
    std::unique_ptr<PGMIO_BITFIELD> image = std::make_unique<PGMIO_BITFIELD>("t", uint64_t(TOP + 1) * 8, true);
    PromImage() { image->set_flash_mapping_text("mPage_0 00008000 00000080;mPage_1 00010000 00000050;"); }
    uint8_t* bytes() { return image->get_base_address(); }

    PromImage& usage(uint8_t mask)
    {
        bytes()[USAGE] = mask;
        return *this;
    }
    // Page i from start_byte, n_bytes long (length in 4-bit units), filled
    // with a pattern seeded by seed; the 4-bit field set to field.
    PromImage& page(int i, uint32_t start_byte, uint32_t n_bytes, uint8_t seed, uint8_t field = 0x5)
    {
        const uint64_t entry = uint64_t(start_byte / 2) | (uint64_t(n_bytes * 2) << 23);
        for (int k = 0; k < 6; ++k) bytes()[TABLE + 6 * i + k] = uint8_t(entry >> (8 * k));
        uint8_t& f = bytes()[FIELDS + i / 2];
        f = uint8_t((i % 2) == 0 ? (f & 0xF0) | field : (f & 0x0F) | (field << 4));
        for (uint32_t k = 0; k < n_bytes; ++k) bytes()[(start_byte + k) % (TOP + 1)] = uint8_t(seed + k * 7);
        return *this;
    }
};

// Address -> byte of an Orvix-format HEX file, in record order (an independent
// reader of the records the writer makes).
std::vector<std::pair<uint32_t, uint8_t>> read_hex(const std::string& path, bool* end_seen)
{
    std::ifstream in(path);
    std::string line;
    uint32_t upper = 0;
    std::vector<std::pair<uint32_t, uint8_t>> out;
    *end_seen = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 11 || line[0] != ':') continue;
        auto byte = [&](size_t i) { return uint8_t(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16)); };
        const uint8_t n = byte(0);
        const uint32_t address = (uint32_t(byte(1)) << 8) | byte(2);
        const uint8_t type = byte(3);
        if (type == 4) upper = (uint32_t(byte(4)) << 8 | byte(5)) << 16;
        if (type == 1) *end_seen = true;
        if (type == 0)
            for (uint8_t k = 0; k < n; ++k) out.emplace_back(upper + address + k, byte(4 + k));
    }
    return out;
}

std::vector<std::pair<uint32_t, uint8_t>> expected_bytes(PromImage& src, uint32_t from, uint32_t n)
{
    std::vector<std::pair<uint32_t, uint8_t>> out;
    for (uint32_t k = 0; k < n; ++k) out.emplace_back(from + k, src.bytes()[from + k]);
    return out;
}

template <class V>
V concat(V a, const V& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool run_diff(PromImage& ref, PromImage& img, const std::string& path, bool append)
{
    PGMIO_POF_DIFF diff(ref.image.get(), img.image.get(), prom(), FIO_PATH(path), FIO_PATH(path + ".out.pof"),
                        FIO_PATH("reference.pof"), append, 0);
    return diff.create_file();
}

}  // namespace

TEST(PofDiff, PicksTheAddedPageByTheMasks)
{
    struct Case {
        const char* what;
        uint8_t ref_usage;
        uint8_t new_usage;
        bool append;
        int page;  // the page written (from the new image)
    };
    const Case cases[] = {
        {"reference page 0, new pages 0 and 1", 0xFE, 0xFC, false, 1},
        {"append off: reference 0xFC counts as 0xFE", 0xFC, 0xFC, false, 1},
        {"append on, equal 0xFC: page 1 after comparing page 0", 0xFC, 0xFC, true, 1},
        {"append on, equal 0xFE: page 0, nothing compared", 0xFE, 0xFE, true, 0},
        {"append off, equal masks", 0xFE, 0xFE, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PGM_TEST::TempDir dir;
        PromImage ref;
        PromImage img;
        ref.usage(c.ref_usage).page(0, 0x8000, 16, 0x10).page(1, 0x10000, 8, 0x99);
        img.usage(c.new_usage).page(0, 0x8000, 16, 0x10).page(1, 0x10000, 8, 0x20);
        if (c.append && c.ref_usage == 0xFE) img.page(0, 0x8000, 16, 0x40);  // page 0 not compared
        PGM_TEST::MessageCapture messages;
        const std::string path = dir.file("d.hexout");
        const bool ok = run_diff(ref, img, path, c.append);
        if (c.page < 0) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(messages.has_id(20398)) << messages.dump();
            EXPECT_FALSE(FIO_FILE_SYSTEM::exists(path));
            continue;
        }
        ASSERT_TRUE(ok) << messages.dump();
        bool end = false;
        const auto got = read_hex(path, &end);
        EXPECT_TRUE(end);
        const uint32_t start = c.page == 0 ? 0x8000 : 0x10000;
        const uint32_t n = c.page == 0 ? 16 : 8;
        auto want = expected_bytes(img, start, n);
        if (c.append) want = concat(expected_bytes(img, AREA, 64), want);  // the option area first
        EXPECT_EQ(got, want);
    }
}

TEST(PofDiff, ReferencePagesMustMatch)
{
    PGM_TEST::TempDir dir;
    PromImage ref;
    PromImage img;
    ref.usage(0xFE).page(0, 0x8000, 16, 0x10);
    img.usage(0xFC).page(0, 0x8000, 16, 0x11).page(1, 0x10000, 8, 0x20);  // page 0 data differ
    PGM_TEST::MessageCapture messages;
    EXPECT_FALSE(run_diff(ref, img, dir.file("d.hexout"), false));
    ASSERT_EQ(messages.of_kind(MSG_KIND::ERROR).size(), 1u) << messages.dump();
    EXPECT_NE(messages.messages()[0].text.find("Data do not match."), std::string::npos);

    // Same data, different page field.
    img.page(0, 0x8000, 16, 0x10, 0x3);
    messages.clear();
    EXPECT_FALSE(run_diff(ref, img, dir.file("d.hexout"), false));
    EXPECT_TRUE(messages.has_id(20398));

    // No page in use in one image.
    messages.clear();
    PromImage blank;
    EXPECT_FALSE(run_diff(blank, img, dir.file("d.hexout"), false));
    EXPECT_NE(messages.dump().find("No page is in use."), std::string::npos) << messages.dump();
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("d.hexout")));
}

TEST(PofDiff, WrappedPageInHex)
{
    PGM_TEST::TempDir dir;
    PromImage ref;
    PromImage img;
    ref.usage(0xFE).page(0, 0x8000, 4, 0x10);
    // Page 1 starts 6 bytes below the top and runs 10 bytes: 4 wrap to 0.
    img.usage(0xFC).page(0, 0x8000, 4, 0x10).page(1, TOP + 1 - 6, 10, 0x30);
    const std::string path = dir.file("w.hexout");
    ASSERT_TRUE(run_diff(ref, img, path, true));
    bool end = false;
    const auto got = read_hex(path, &end);
    EXPECT_TRUE(end);
    auto want =
        concat(concat(expected_bytes(img, 0, 4), expected_bytes(img, AREA, 64)), expected_bytes(img, TOP + 1 - 6, 6));
    EXPECT_EQ(got, want);
}

TEST(PofDiff, OutputKindsByExtension)
{
    PGM_TEST::TempDir dir;
    PromImage ref;
    PromImage img;
    ref.usage(0xFE).page(0, 0x8000, 16, 0x10);
    img.usage(0xFC).page(0, 0x8000, 16, 0x10).page(1, 0x10000, 10, 0x20);

    PGM_TEST::MessageCapture messages;
    EXPECT_FALSE(run_diff(ref, img, dir.file("d.txt"), false));
    ASSERT_TRUE(messages.has_id(210050)) << messages.dump();
    EXPECT_NE(messages.dump().find("extension .txt"), std::string::npos);
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("d.txt")));

    // Upper-case STAPL extensions are accepted and go to the STAPL writer.
    messages.clear();
    EXPECT_TRUE(run_diff(ref, img, dir.file("d.JAM"), false)) << messages.dump();
    EXPECT_FALSE(messages.has_id(210050));
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(dir.file("d.JAM")));

    // A programming object file holding the update page only; read back, the
    // PROM is erased but for the page.
    messages.clear();
    const std::string pof = dir.file("d.pof");
    ASSERT_TRUE(run_diff(ref, img, pof, false)) << messages.dump();
    PGMIO_BITFIELD* read = nullptr;
    const DIZ_IVOICE* device = nullptr;
    int64_t time = 0;
    ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(pof), &time, &read, &device, FIO_PATH(pof)))
        << messages.dump();
    std::unique_ptr<PGMIO_BITFIELD> back(read);
    ASSERT_GE(back->get_byte_size(), uint64_t(TOP) + 1);
    const uint8_t* b = back->get_base_address();
    size_t differing = 0;
    for (uint32_t i = 0; i <= TOP; ++i) {
        const bool in_page = i >= 0x10000 && i < 0x10000 + 10;
        if (b[i] != (in_page ? img.bytes()[i] : 0xFF)) ++differing;
    }
    EXPECT_EQ(differing, 0u);
}

TEST(PofDiff, ShortReferenceImageIsRefused)
{
    PGM_TEST::TempDir dir;
    PromImage img;
    img.usage(0xFC);
    PGMIO_BITFIELD shorter("t", 64 * 8, true);
    PGM_TEST::MessageCapture messages;
    PGMIO_POF_DIFF diff(&shorter, img.image.get(), prom(), FIO_PATH(dir.file("d.hexout")), FIO_PATH(""), FIO_PATH(""),
                        false, 0);
    EXPECT_FALSE(diff.create_file());
    EXPECT_TRUE(messages.has_id(210049)) << messages.dump();
}

// ---------------------------------------------------------------------------
// Debug-tag export.
// ---------------------------------------------------------------------------
namespace {

Bytes file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sample SRAM object file with one more packet before its terminator.
std::string sample_with_packet(const PGM_TEST::TempDir& dir, const std::string& name, uint16_t tag,
                               const Bytes& payload)
{
    Bytes b = file_bytes(std::string(PGM_SAMPLE_DIR) + "/orb140.sof");
    EXPECT_GT(b.size(), 20u);
    Bytes packet;
    PGM_TEST::put_u16(packet, tag);
    PGM_TEST::put_u32(packet, uint32_t(payload.size()));
    packet.insert(packet.end(), payload.begin(), payload.end());
    b.insert(b.end() - 8, packet.begin(), packet.end());
    const uint32_t count = uint32_t(b[8] | b[9] << 8 | b[10] << 16 | uint32_t(b[11]) << 24) + 1;
    for (int k = 0; k < 4; ++k) b[8 + k] = uint8_t(count >> (8 * k));
    const uint16_t crc = PGM_TEST::crc16_x25(b.data(), b.size() - 2);
    b[b.size() - 2] = uint8_t(crc);
    b[b.size() - 1] = uint8_t(crc >> 8);
    return PGM_TEST::PacketFileBuilder::write_bytes(dir.file(name), b);
}

}  // namespace

TEST(DebugDataExport, TagOfSramObjectFilesOnly)
{
    PGM_TEST::TempDir dir;
    uint32_t size = 77;
    std::string text = "unchanged";

    // Not an SRAM object file: nothing read, nothing touched.
    EXPECT_FALSE(pgmio_export_sld_data(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/orb140.pof"), &size, &text));
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(text, "unchanged");

    // No debug tag (and an upper-case extension): size 0, text kept.
    const std::string plain = PGM_TEST::PacketFileBuilder::write_bytes(
        dir.file("PLAIN.SOF"), file_bytes(std::string(PGM_SAMPLE_DIR) + "/orb140.sof"));
    EXPECT_TRUE(pgmio_export_sld_data(FIO_PATH(plain), &size, &text));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(text, "unchanged");

    // A tag with a zero byte inside: the text up to it, the whole size.
    const std::string tagged = sample_with_packet(dir, "tagged.sof", 29, Bytes{'a', 'b', 'c', 0, 'd', 'e', 'f'});
    EXPECT_TRUE(pgmio_export_sld_data(FIO_PATH(tagged), &size, &text));
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(text, "abc");

    // A file that cannot be read: false, outputs kept.
    size = 5;
    text = "kept";
    PGM_TEST::MessageCapture messages;
    EXPECT_FALSE(pgmio_export_sld_data(FIO_PATH(dir.file("missing.sof")), &size, &text));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(text, "kept");

    PGM_TEST::expect_internal_error("sld_data_size != NULL", "pgm/pgmio/pgmio_debug_data_export",
                                    [&] { pgmio_export_sld_data(FIO_PATH(plain), nullptr, &text); });
}
