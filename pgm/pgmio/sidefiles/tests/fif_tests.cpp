// Fault-injection files: the file written from the test contents of the
// 28 nm and 20 nm families read back by a reader of the test's own, the
// absolute offsets of the map sections, the RELEASE switch, the 14 nm sector
// maps, output names, the K4 segment bit mapping, the mask lookup and dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core_version.h"
#include "pgm_test_support.h"
#include "pgmio_fif_contents.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t u32(const Bytes& b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

uint16_t u16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// One section as the reader found it: its payload's absolute offset.
struct Section {
    uint32_t id;
    size_t offset;
    Bytes payload;
};

// Reads the sections of a file; `ended` tells whether it closed with 0xFF.
struct FifFile {
    std::vector<Section> sections;
    bool ended = false;
    Bytes bytes;

    explicit FifFile(const std::string& path)
    {
        const std::string text = PGM_TEST::read_file(path);
        bytes.assign(text.begin(), text.end());
        size_t at = 0;
        while (at < bytes.size()) {
            if (bytes[at] == 0xFF && at + 1 == bytes.size()) {
                ended = true;
                break;
            }
            const uint32_t bits = u32(bytes, at + 1);
            EXPECT_EQ(bits % 8, 0u);
            EXPECT_LE(at + 5 + bits / 8, bytes.size());
            sections.push_back({bytes[at], at + 5, Bytes(bytes.begin() + at + 5, bytes.begin() + at + 5 + bits / 8)});
            at += 5 + bits / 8;
        }
    }
    const Section& get(uint32_t id) const
    {
        for (const Section& s : sections)
            if (s.id == id) return s;
        ADD_FAILURE() << "no section " << id;
        static const Section none{};
        return none;
    }
    std::vector<uint32_t> ids() const
    {
        std::vector<uint32_t> out;
        for (const Section& s : sections) out.push_back(s.id);
        return out;
    }
};

template <class C>
std::unique_ptr<C> test_contents(const std::string& path, uint32_t frames, uint32_t crc = 0x12345678u)
{
    auto c = std::make_unique<C>(FIO_PATH(path), PGMIO_BV_LIST{}, crc, 1, frames);
    EXPECT_TRUE(c->build_test_contents());
    return c;
}

TEST(FaultInjectionFile, TestContentsOf28nmReadBack)
{
    PGM_TEST::TempDir dir;
    auto c = test_contents<PGMIO_FIF_CONTENTS_28NM>(dir.file("x.rbf"), 5);
    ASSERT_TRUE(pgmio_fif_write_contents(c.get()));
    const FifFile f(dir.file("x.fif"));
    ASSERT_TRUE(f.ended);
    EXPECT_EQ(f.ids(), (std::vector<uint32_t>{1, 2, 3, 5, 10, 6, 7, 8, 4, 9}));

    // HEADER: generation 1, the RBF CRC, family code 0.
    EXPECT_EQ(f.get(1).payload, (Bytes{1, 0, 0x78, 0x56, 0x34, 0x12, 0, 0}));
    EXPECT_EQ(f.get(2).payload, (Bytes{'T', 'E', 'S', 'T'}));

    // PR_INST_FORMAT: static records are 3 bytes, dynamic ones 7 + 3 per
    // component and a closing 0xFF; the section ends with 0xFF.
    const Bytes& formats = f.get(3).payload;
    const Bytes skip_right = {6, 0, 0x34, 0xAD, 0, 0, 0, 32, 0, 4, 32, 0, 1, 16, 0, 3, 16, 0, 1, 0, 0x80, 0xFF};
    const Bytes data = {8, 0, 0xC6, 0xA1, 1, 0, 0, 32, 0, 5, 0, 0x40, 1, 16, 0, 3, 16, 0, 0xFF};
    Bytes expected = {12, 1, 0};
    expected.insert(expected.end(), skip_right.begin(), skip_right.end());
    expected.insert(expected.end(), {12, 1, 1});
    expected.insert(expected.end(), data.begin(), data.end());
    expected.insert(expected.end(), {12, 1, 2, 0xFF});
    EXPECT_EQ(formats, expected);

    // PR_INST_BITSTREAM_MAP: absolute offsets and sizes of the three test
    // patterns (10 x 0xA4, 11 x 0x63, 28 x 0x7A), filled after the fact.
    const Bytes& bs_map = f.get(5).payload;
    ASSERT_EQ(bs_map.size(), 24u);
    const struct {
        uint32_t size;
        uint8_t value;
    } patterns[] = {{10, 0xA4}, {11, 0x63}, {28, 0x7A}};
    EXPECT_EQ(u32(bs_map, 0), f.get(4).offset);
    for (int k = 0; k < 3; ++k) {
        const uint32_t offset = u32(bs_map, 8 * k), size = u32(bs_map, 8 * k + 4);
        EXPECT_EQ(size, patterns[k].size);
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(f.bytes.at(offset + i), patterns[k].value) << k;
    }

    // CRAM_FRAME_MASK_MAP comes before the masks and still points at them.
    const Bytes& mask_map = f.get(10).payload;
    ASSERT_EQ(mask_map.size(), 12u);
    for (int k = 0; k < 3; ++k) {
        const uint32_t offset = u32(mask_map, 4 * k);
        EXPECT_EQ(offset, f.get(9).offset + 24 * k);
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ(f.bytes.at(offset + i), (i / 8 == k) ? 0xFF : 0x00) << "mask " << k << " byte " << i;
    }

    // CRAM_FRAME_GENERAL_INFO: two types with the size field only.
    EXPECT_EQ(f.get(6).payload, (Bytes{0, 0, 24, 0, 0, 0, 0xFF, 1, 0, 36, 0, 0, 0, 0xFF, 0xFF}));

    // CRAM_FRAME_INDEX_MAP: 192 entries counting down.
    const Bytes& index_map = f.get(7).payload;
    ASSERT_EQ(index_map.size(), 384u);
    for (uint32_t i = 0; i < 192; ++i) ASSERT_EQ(u16(index_map, 2 * i), 191 - i);

    // CRAM_FRAME_BODY: trait, address, mask id (0xFFFF for none), bs id.
    const Bytes& body = f.get(8).payload;
    ASSERT_EQ(body.size(), 45u);
    const uint32_t addresses[] = {32, 56, 80, 116, 140};
    const uint16_t masks[] = {0, 1, 0xFFFF, 2, 0};
    const uint16_t bs_ids[] = {0, 3, 2, 1, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(body[9 * i], i == 2 ? 1 : 0);
        EXPECT_EQ(u32(body, 9 * i + 1), addresses[i]);
        EXPECT_EQ(u16(body, 9 * i + 5), masks[i]);
        EXPECT_EQ(u16(body, 9 * i + 7), bs_ids[i]);
    }
}

TEST(FaultInjectionFile, TestContentsOf20nm)
{
    PGM_TEST::TempDir dir;
    auto c = test_contents<PGMIO_FIF_CONTENTS_20NM>(dir.file("y.fifo"), 8, 0);
    ASSERT_TRUE(pgmio_fif_write_contents(c.get()));
    const FifFile f(dir.file("y.fifo"));  // the extension holds "fif": kept
    ASSERT_TRUE(f.ended);
    EXPECT_EQ(f.get(1).payload, (Bytes{1, 0, 0, 0, 0, 0, 1, 0}));
    // Two types of four fields: types x (fields x 40 + 16) + 8 bits.
    const Bytes& info = f.get(6).payload;
    ASSERT_EQ(info.size(), 45u);
    EXPECT_EQ(info[0], 0);
    EXPECT_EQ(u32(info, 2), 32u);  // size of type 0
    EXPECT_EQ(u32(info, 7), 1u);   // its segment count
    EXPECT_EQ(u32(info, 12), 8u);
    EXPECT_EQ(u32(info, 17), 4u);
    EXPECT_EQ(info[21], 0xFF);
    EXPECT_EQ(info[22], 1);
    EXPECT_EQ(u32(info, 29), 4u);  // segment count of type 1
    EXPECT_EQ(info[44], 0xFF);
    // Two patterns: 13 x 0xA4 and 26 x 0x7A; five masks of 32 bytes.
    EXPECT_EQ(f.get(4).payload.size(), 39u);
    EXPECT_EQ(u32(f.get(5).payload, 12), 26u);
    EXPECT_EQ(f.get(9).payload.size(), 160u);
    // A segmented data record: 12 components.
    const Bytes& formats = f.get(3).payload;
    EXPECT_EQ(formats.size(), 3u + 22u + 3u * (7u + 36u) + 3u + 1u);
}

TEST(FaultInjectionFile, ReleaseSectionAndItsSwitch)
{
    PGM_TEST::TempDir dir;
    auto with_release = [&](const std::string& name) {
        auto c = test_contents<PGMIO_FIF_CONTENTS_28NM>(dir.file(name), 5);
        c->m_sections.insert(c->m_sections.begin(), 0);
        pgmio_fif_write_contents(c.get());
        return FifFile(dir.file(name + ".fif"));
    };
    const FifFile on = with_release("on");
    const std::string release = ver_get_pembry_product_name() + " " + ver_get_full_version(true);
    EXPECT_EQ(std::string(on.get(0).payload.begin(), on.get(0).payload.end()), release);
    PGM_TEST::SettingOverride skip("pgmio_test_skip_pof_creator_id", "on");
    const FifFile off = with_release("off");
    EXPECT_EQ(off.sections.front().id, 1u);
    EXPECT_EQ(u32(on.get(10).payload, 0) - u32(off.get(10).payload, 0), 5 + release.size());
    EXPECT_EQ(u32(on.get(5).payload, 0) - u32(off.get(5).payload, 0), 5 + release.size());
}

TEST(FaultInjectionFile, SectorMaskMapsAndBareLists)
{
    PGM_TEST::TempDir dir;
    PGMIO_FIF_CONTENTS_28NM c(FIO_PATH(dir.file("s")), PGMIO_BV_LIST{}, 0, 2, 0);
    c.m_family_code = 1;
    c.m_sections = {1, 11, 12};  // no end byte: the file ends with the last payload
    // Two entries (A = 1, B = 2) with relative offsets 3 and 4, 5 and 6; a
    // vector of A = 0; one whose count runs past its end.
    auto map = [](const Bytes& b) {
        auto bv =
            std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(8 * b.size()), false, PGMIO_GENERAL_BV_FRAME);
        std::memcpy(bv->get_base_address(), b.data(), b.size());
        return bv;
    };
    Bytes two(2 + 30, 0);
    two[0] = 1;
    two[1] = 2;
    two[2 + 7] = 3;
    two[2 + 11] = 4;
    two[17 + 7] = 5;
    two[17 + 11] = 6;
    c.m_sector_mask_maps[0] = map(two);
    c.m_sector_mask_maps[1] = map({0, 9, 7, 7});
    Bytes short_one(2 + 15, 0);
    short_one[0] = 3;  // three entries announced, one present
    short_one[1] = 1;
    c.m_sector_mask_maps[2] = map(short_one);
    c.m_frame_mask_maps[0] = map({1, 2, 3});
    ASSERT_TRUE(pgmio_fif_write_contents(&c));
    const FifFile f(dir.file("s.fif"));
    EXPECT_FALSE(f.ended);
    EXPECT_EQ(f.get(1).payload[0], 10);  // generation 2
    const Section& sectors = f.get(11);
    const size_t base = sectors.offset;
    EXPECT_EQ(u32(sectors.payload, 2 + 7), base + 3);
    EXPECT_EQ(u32(sectors.payload, 2 + 11), base + 4);
    EXPECT_EQ(u32(sectors.payload, 17 + 7), base + 5);
    EXPECT_EQ(u32(sectors.payload, 17 + 11), base + 6);
    EXPECT_EQ(Bytes(sectors.payload.begin() + 32, sectors.payload.begin() + 36), (Bytes{0, 9, 7, 7}));
    EXPECT_EQ(u32(sectors.payload, 36 + 2 + 7), base + 36);
    EXPECT_EQ(f.get(12).payload, (Bytes{1, 2, 3}));
    EXPECT_EQ(f.bytes.size(), 13u + 5u + 53u + 5u + 3u);

    // Only the end marker: one byte.
    PGMIO_FIF_CONTENTS_28NM end(FIO_PATH(dir.file("e")), PGMIO_BV_LIST{}, 0, 1, 0);
    end.m_sections = {255};
    pgmio_fif_write_contents(&end);
    EXPECT_EQ(PGM_TEST::read_file(dir.file("e.fif")), std::string(1, '\xFF'));
}

TEST(FaultInjectionFile, K4SegmentBitMapping)
{
    // Mask 15, two words in the first segment, one in the others: every
    // segment doubled, bit pairs land in the upper half of 4-bit groups.
    const uint32_t size = 4 * (2 * 2 + 3 * 2);
    EXPECT_EQ(PGMIO_FIF_CONTENTS_20NM::map_segment_bit(15, 2, 1, size, 0), 2u);
    EXPECT_EQ(PGMIO_FIF_CONTENTS_20NM::map_segment_bit(15, 2, 1, size, 1), 3u);
    EXPECT_EQ(PGMIO_FIF_CONTENTS_20NM::map_segment_bit(15, 2, 1, size, 2), 6u);
    EXPECT_EQ(PGMIO_FIF_CONTENTS_20NM::map_segment_bit(15, 2, 1, size, 3), 7u);
    // Segment index 1 (segment 2) starts after segment 3's two words.
    EXPECT_EQ(PGMIO_FIF_CONTENTS_20NM::map_segment_bit(15, 2, 1, size, 64), 64u + 2u);
    PGM_TEST::expect_internal_error("found_seg", "pgm/pgmio/pgmio_fif_contents_for_20nm",
                                    [] { PGMIO_FIF_CONTENTS_20NM::map_segment_bit(0, 2, 1, 16, 0); });
    PGM_TEST::expect_internal_error("frame_size == ((boundary_dword + remaining_dword) * 4)",
                                    "pgm/pgmio/pgmio_fif_contents_for_20nm",
                                    [] { PGMIO_FIF_CONTENTS_20NM::map_segment_bit(15, 2, 1, size + 4, 0); });
}

TEST(FaultInjectionFile, MaskLookupAndTestContentsChecks)
{
    PGMIO_FIF_CONTENTS_28NM c(FIO_PATH("m"), PGMIO_BV_LIST{}, 0, 1, 5);
    PGMIO_BIT_VECTOR probe(16, false, PGMIO_FIF_FRAME_MASK_BS);
    probe.get_base_address()[0] = 0x5A;
    EXPECT_EQ(c.lookup_cram_frame_mask(&probe), -1);
    c.m_cram_frame_masks[4] = std::make_unique<PGMIO_BIT_VECTOR>(probe);
    c.m_cram_frame_masks[2] = std::make_unique<PGMIO_BIT_VECTOR>(probe);
    c.m_cram_frame_masks[1] = std::make_unique<PGMIO_BIT_VECTOR>(24, false, PGMIO_FIF_FRAME_MASK_BS);
    EXPECT_EQ(c.lookup_cram_frame_mask(&probe), 2);
    probe.get_base_address()[1] = 1;
    EXPECT_EQ(c.lookup_cram_frame_mask(&probe), -1);

    PGMIO_FIF_CONTENTS_20NM wrong(FIO_PATH("w"), PGMIO_BV_LIST{}, 0, 1, 5);
    PGM_TEST::expect_internal_error("get_total_frame_count() == total_frame_count",
                                    "pgm/pgmio/pgmio_fif_contents_for_20nm", [&] { wrong.build_test_contents(); });
}

TEST(FaultInjectionFile, DumpsWithTheSwitch)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::SettingOverride dump("pgmio_fif_dump", "on");
    auto c = test_contents<PGMIO_FIF_CONTENTS_28NM>(dir.file("d.rbf"), 5);
    ASSERT_TRUE(pgmio_fif_write_contents(c.get()));
    const std::string text = PGM_TEST::read_file(dir.file("d.fif.dump.txt"));
    EXPECT_NE(text.find(";; FIF cram frame body"), std::string::npos);
    EXPECT_NE(text.find("\tframe[2    ] : type(K4_FRAME) \ttrait(0x01) \taddress(0x00000050) \tbs_id(2) "
                        "\tmask_id(-) "),
              std::string::npos)
        << text;
    // The test contents have no image bit map: "-" instead of a value.
    EXPECT_NE(text.find("\t0     : 191   : -\n"), std::string::npos);
    const std::string list = PGM_TEST::read_file(dir.file("d.fif.dump.bv_list.txt"));
    EXPECT_EQ(list.rfind("TYPE [PGMIO GENERAL BV FRAME][0] : byte_size(5)\n\t01 40 00 00 00 \n\n", 0), 0u)
        << list.substr(0, 200);
    EXPECT_NE(list.find("Total byte count       : " + std::to_string(FifFile(dir.file("d.fif")).bytes.size())),
              std::string::npos);
}

}  // namespace
