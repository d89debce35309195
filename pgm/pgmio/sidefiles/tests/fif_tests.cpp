// Fault-injection files: the file written from the test contents of the
// 28 nm and 20 nm families read back by a reader of the test's own, the
// absolute offsets of the map sections, the RELEASE switch, the 14 nm sector
// maps, output names, the K4 segment bit mapping, the mask lookup and dumps;
// the 14 nm sector tables of a device's data read back into its frame masks
// (list mode through the entry, grid mode against a sensitivity model), and
// the devices whose file is refused.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <tuple>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core_version.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fif_contents.h"
#include "pgmio_options_export.h"
#include "pgmio_pr_bits.h"
#include "prog_bitsgen.h"
#include "pgmio_side_files_export.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A CRC of 0 that cannot be taken for a null conversion job.
constexpr uint32_t NO_CRC = 0;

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
    PGMIO_FIF_CONTENTS_28NM c(FIO_PATH(dir.file("s")), PGMIO_BV_LIST{}, NO_CRC, 2, 0);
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
    PGMIO_FIF_CONTENTS_28NM end(FIO_PATH(dir.file("e")), PGMIO_BV_LIST{}, NO_CRC, 1, 0);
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
    PGMIO_FIF_CONTENTS_28NM c(FIO_PATH("m"), PGMIO_BV_LIST{}, NO_CRC, 1, 5);
    PGMIO_BIT_VECTOR probe(16, false, PGMIO_FIF_FRAME_MASK_BS);
    probe.get_base_address()[0] = 0x5A;
    EXPECT_EQ(c.lookup_cram_frame_mask(&probe), -1);
    c.m_cram_frame_masks[4] = std::make_unique<PGMIO_BIT_VECTOR>(probe);
    c.m_cram_frame_masks[2] = std::make_unique<PGMIO_BIT_VECTOR>(probe);
    c.m_cram_frame_masks[1] = std::make_unique<PGMIO_BIT_VECTOR>(24, false, PGMIO_FIF_FRAME_MASK_BS);
    EXPECT_EQ(c.lookup_cram_frame_mask(&probe), 2);
    probe.get_base_address()[1] = 1;
    EXPECT_EQ(c.lookup_cram_frame_mask(&probe), -1);

    PGMIO_FIF_CONTENTS_20NM wrong(FIO_PATH("w"), PGMIO_BV_LIST{}, NO_CRC, 1, 5);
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

    // Dump files that cannot be opened (folders hold their names): a debug
    // line, and the fault-injection file stands.
    std::filesystem::create_directory(dir.file("e.fif.dump.txt"));
    std::filesystem::create_directory(dir.file("e.fif.dump.bv_list.txt"));
    auto e = test_contents<PGMIO_FIF_CONTENTS_28NM>(dir.file("e.rbf"), 5);
    ASSERT_TRUE(pgmio_fif_write_contents(e.get()));
    EXPECT_EQ(FifFile(dir.file("e.fif")).bytes.size(), FifFile(dir.file("d.fif")).bytes.size());
}

// ---------------------------------------------------------------------------
// 14 nm sector tables
// ---------------------------------------------------------------------------

// One sector table entry as the file holds it.
struct SectorEntry {
    uint32_t index, type, frames, bits, frame_offset, mask_offset;
};

SectorEntry entry_of(const Bytes& table, uint32_t e)
{
    const size_t at = 2 + 15 * e;
    return {u16(table, at),     table.at(at + 2),   u16(table, at + 3),
            u16(table, at + 5), u32(table, at + 7), u32(table, at + 11)};
}

// Reads every frame mask of every sector back through the three tables
// (absolute offsets) and compares it with the expected masks of its type.
void expect_masks_read_back(const FifFile& f, const FIDQ_ASSISTANT& fid,
                            const std::function<Bytes(uint32_t index, uint32_t frame)>& expected)
{
    const Bytes& table = f.get(11).payload;
    const uint32_t rows = table.at(0), cols = table.at(1);
    ASSERT_EQ(table.size(), 2u + 15u * rows * cols);
    for (uint32_t c = 0; c < cols; ++c)
        for (uint32_t r = 0; r < rows; ++r) {
            const SectorEntry e = entry_of(table, c * rows + r);
            uint32_t index = 0;
            if (!fid.convert_xy_to_sector_index(c, r, index)) {
                EXPECT_EQ(e.type, 255u);
                continue;
            }
            const NPCF_FID_TYPE2_DATA* type = fid.convert_sector_index_to_sector(index);
            ASSERT_NE(type, nullptr);
            EXPECT_EQ(e.index, index);
            EXPECT_EQ(e.type, type->type_id);
            EXPECT_EQ(e.frames, type->frame_size);
            EXPECT_EQ(e.bits, type->bits_per_frame);
            for (uint32_t k = 0; k < type->frame_size; ++k) {
                const uint16_t number = u16(f.bytes, e.frame_offset + 2 * k);
                const size_t at = e.mask_offset + size_t(number) * type->bit_size_in_byte;
                ASSERT_LE(at + type->bit_size_in_byte, f.bytes.size());
                EXPECT_EQ(Bytes(f.bytes.begin() + at, f.bytes.begin() + at + type->bit_size_in_byte),
                          expected(index, k))
                    << "sector " << index << " frame " << k;
            }
        }
}

// A one-device conversion job of the named device with a CRAM image.
struct FifJob {
    PGM_TEST::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    explicit FifJob(const std::string& device)
    {
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH(dir.file("x.rbf")), "NONE", &options, 1, 1, false, 10.0, 1.0, false,
                                          false);
        auto* element = new PGM_CHAIN_ELEMENT(device.empty() ? nullptr : DIZ_IVOICE_INDEX::lookup_device(device));
        element->set_bitfield(new PGMIO_BITFIELD("test", 64));
        EXPECT_TRUE(ccf->add_chain_element(element, PGMIO_CCF::END, 0, 0));
    }
};

TEST(FaultInjectionFile, SectorTablesOfTheDeviceDataReadBack)
{
    PGM_TEST::SettingOverride skip("pgmio_test_skip_pof_creator_id", "on");
    FifJob job("FSK66");
    FIO_PATH path(job.dir.file("x.rbf"));
    PGM_TEST::MessageCapture capture;
    ASSERT_TRUE(PGMIO_FIF_INTERFACE::pgmio_fif_write(path, {}, job.ccf.get(), 0xCAFEF00Du)) << capture.dump();
    const FifFile f(job.dir.file("x.fif"));
    EXPECT_FALSE(f.ended);  // no end byte
    EXPECT_EQ(f.ids(), (std::vector<uint32_t>{1, 2, 11, 12, 13}));
    EXPECT_EQ(f.get(1).payload, (Bytes{10, 0, 0x0D, 0xF0, 0xFE, 0xCA, 1, 0}));
    EXPECT_EQ(f.get(2).payload, (Bytes{'F', 'S', 'K', '6', '6'}));

    // Two rows, three columns: 2 + 6 x 15 = 92 bytes; the first sector's
    // frames start 92 + 5 bytes after the table.
    const Section& table = f.get(11);
    ASSERT_EQ(table.payload.size(), 92u);
    EXPECT_EQ(table.payload[0], 2);
    EXPECT_EQ(table.payload[1], 3);
    EXPECT_EQ(entry_of(table.payload, 0).frame_offset, table.offset + 97);
    EXPECT_EQ(entry_of(table.payload, 0).frame_offset, f.get(12).offset);
    EXPECT_EQ(entry_of(table.payload, 0).mask_offset, f.get(13).offset);
    // List mode: two positions of one type share their offsets; the empty
    // position repeats the entry before it with the type 255.
    EXPECT_EQ(entry_of(table.payload, 2).frame_offset, entry_of(table.payload, 0).frame_offset);
    EXPECT_EQ(entry_of(table.payload, 2).mask_offset, entry_of(table.payload, 0).mask_offset);
    const SectorEntry last = entry_of(table.payload, 5), before = entry_of(table.payload, 4);
    EXPECT_EQ(last.type, 255u);
    EXPECT_EQ(std::tie(last.index, last.frames, last.bits, last.frame_offset, last.mask_offset),
              std::tie(before.index, before.frames, before.bits, before.frame_offset, before.mask_offset));

    // Frames A, B, A, C number 0, 1, 0, 2; equal frames give zeros.
    EXPECT_EQ(f.get(12).payload, (Bytes{0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(f.get(13).payload, (Bytes{0xFF, 0x0F, 0x3C, 0x00, 0x01, 0x08, 0xFF, 0x03, 0x00, 0x00, 0xFF, 0xFF}));

    const FIDQ_ASSISTANT fid("fsk66", nullptr, 0, false, 0);
    ASSERT_NE(fid.get_fid(), nullptr) << fid.get_error();
    expect_masks_read_back(f, fid, [&](uint32_t index, uint32_t frame) {
        return fid.convert_sector_index_to_sector(index)->frames[frame];
    });
}

// An assistant with a sensitivity map: a bit is sensitive where its bit
// number is not a multiple of 3, except bit 4 of frame 1, which lies in a
// region that is masked off.
class SENSITIVE_ASSISTANT : public FIDQ_ASSISTANT {
public:
    explicit SENSITIVE_ASSISTANT(const std::string& text) : FIDQ_ASSISTANT("no_such_device", nullptr, 0, false, 0)
    {
        EXPECT_TRUE(parse(text)) << get_error();
    }
    bool is_valid_smh() const override { return true; }
    uint32_t get_smh_region(uint32_t, uint32_t frame, uint32_t bit, bool& flag1, bool& flag2) const override
    {
        flag1 = frame == 1 && bit == 4;
        flag2 = false;
        return bit % 3 != 0 ? 7 : 0;
    }
    static bool sensitive(uint32_t frame, uint32_t bit) { return bit % 3 != 0 && !(frame == 1 && bit == 4); }
};

TEST(FaultInjectionFile, SectorTablesInGridMode)
{
    PGM_TEST::TempDir dir;
    const std::string text = PGM_TEST::read_file(FIDQ_ASSISTANT::fid_path("fsk66"));
    PGMIO_FIF_CONTENTS_14NM c(FIO_PATH(dir.file("g.rbf")), PGMIO_BV_LIST{}, NO_CRC, 2, 0);
    c.m_fidq_assistant = std::make_unique<SENSITIVE_ASSISTANT>(text);
    EXPECT_EQ(c.count_grid_frames(), 4u + 3u + 4u + 2u + 3u);
    EXPECT_EQ(c.count_list_frames(), 4u + 3u + 2u);
    EXPECT_EQ(c.count_unique_frames(1), 3u);
    EXPECT_EQ(c.count_unique_frames(9), 0u);
    ASSERT_TRUE(c.build());
    ASSERT_TRUE(pgmio_fif_write_contents(&c));
    const FifFile f(dir.file("g.fif"));
    EXPECT_EQ(f.get(12).payload.size(), 2u * 16u);
    const FIDQ_ASSISTANT& fid = *c.m_fidq_assistant;
    expect_masks_read_back(f, fid, [&](uint32_t index, uint32_t frame) {
        const NPCF_FID_TYPE2_DATA* type = fid.convert_sector_index_to_sector(index);
        Bytes mask(type->bit_size_in_byte, 0);
        for (uint32_t b = 0; b < type->bits_per_frame; ++b)
            if (((type->frames[frame][b / 8] >> (b % 8)) & 1) && SENSITIVE_ASSISTANT::sensitive(frame, b))
                mask[b / 8] |= uint8_t(1u << (b % 8));
        return mask;
    });
    // Grid mode: each sector has its own offsets, also sectors of one type.
    const Bytes& table = f.get(11).payload;
    EXPECT_NE(entry_of(table, 2).frame_offset, entry_of(table, 0).frame_offset);
}

TEST(FaultInjectionFile, SectorTableChecks)
{
    PGMIO_FIF_CONTENTS_14NM none(FIO_PATH("n"), PGMIO_BV_LIST{}, NO_CRC, 2, 0);
    PGM_TEST::expect_internal_error("get_fidq_assistant() != NULL", "pgm/pgmio/pgmio_fif_contents_for_14nm",
                                    [&] { none.build(); });
    // List mode: a sector type without sectors.
    PGMIO_FIF_CONTENTS_14NM unused(FIO_PATH("u"), PGMIO_BV_LIST{}, NO_CRC, 2, 0);
    unused.m_fidq_assistant = std::make_unique<FIDQ_ASSISTANT>("no_such_device", nullptr, 0, false, 0);
    ASSERT_TRUE(unused.m_fidq_assistant->parse("fid 3\ngrid 1 1\nsector_type 2 X 1 8 1\nframe 01\n"));
    PGM_TEST::expect_internal_error("sector->infos.size()", "pgm/pgmio/pgmio_fif_contents_for_14nm",
                                    [&] { unused.build(); });
}

TEST(FaultInjectionFile, DevicesWithoutAFileAreRefused)
{
    const struct {
        const char* device;
        const char* reason;
    } cases[] = {
        {"", "The device family has no fault-injection data."},
        {"OLV74", "The device OLV74 has no fault-injection data (FID)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        FifJob job(c.device);
        FIO_PATH path(job.dir.file("x.rbf"));
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(PGMIO_FIF_INTERFACE::pgmio_fif_write(path, {}, job.ccf.get(), 0));
        ASSERT_TRUE(capture.has_id(20398)) << capture.dump();
        EXPECT_NE(capture.dump().find(c.reason), std::string::npos) << capture.dump();
        EXPECT_NE(access(job.dir.file("x.fif").c_str(), F_OK), 0);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame-based families: the device data of KVV86 (28 nm) and BRM38 (20 nm)
// ---------------------------------------------------------------------------
namespace {

// A one-device job with PR counts and a CRAM image of `bits` bits, and a
// bitstream list of frame vectors (given in walk order: the last first).
struct FrameJob {
    PGM_TEST::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    PGM_CHAIN_ELEMENT* element = nullptr;
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> owned;
    PGMIO_BV_LIST list;
    FrameJob(const std::string& device, uint32_t bits, bool counts = true)
    {
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH(dir.file("x.rbf")), "NONE", &options, 1, 1, false, 10.0, 1.0,
                                          false, false);
        element = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(device));
        element->set_bitfield(new PGMIO_BITFIELD("test", bits));
        if (counts) {
            element->set_pr_read_count(4);
            element->set_pr_write_count(2);
        }
        EXPECT_TRUE(ccf->add_chain_element(element, PGMIO_CCF::END, 0, 0));
    }
    PGMIO_BIT_VECTOR* add(uint32_t bytes, PGMIO_BIT_VECTOR_TYPE type, uint32_t block_type = 0)
    {
        owned.push_back(std::make_unique<PGMIO_BIT_VECTOR>(8 * bytes, false, type));
        owned.back()->set_fbgen_block_type(block_type);
        list.push_front(owned.back().get());
        return owned.back().get();
    }
    void word(PGMIO_BIT_VECTOR* bv, uint32_t at, uint32_t w)
    {
        for (int i = 0; i < 4; ++i) bv->get_base_address()[at + i] = static_cast<uint8_t>(w >> (8 * i));
    }
};

Bytes fif_bytes_of(const PGMIO_BIT_VECTOR& bv)
{
    return Bytes(bv.get_base_address(), bv.get_base_address() + bv.get_bit_size() / 8);
}

using Record = std::tuple<uint32_t, uint32_t, uint32_t, int32_t, int, int32_t>;
Record record(const FIF_CRAM_FRAME& f)
{
    return {f.index, f.address, f.bs_id, f.mask_id, f.trait, f.type};
}

TEST(FaultInjectionFile, FrameWalkOf28nm)
{
    FrameJob job("KVV86", 64);
    job.add(16, PGMIO_GENERAL_BV_FRAME);  // not a frame: only its bytes count
    for (int i = 0; i < 6; ++i) job.add(i == 2 ? 40 : 32, i == 2 ? PGMIO_CORE_K4_FRAME : PGMIO_CORE_FRAME);
    PGM_TEST::SettingOverride skip("pgmio_test_skip_pof_creator_id", "on");
    PGMIO_FIF_CONTENTS_28NM c(FIO_PATH(job.dir.file("x.rbf")), job.list, job.ccf.get(), 7, 1);
    ASSERT_TRUE(c.build());
    ASSERT_EQ(c.m_cram_frames.size(), 6u);
    // Bitstream frame 4 has no image frame and is skipped but counted;
    // frame 5 lands on EDCRC frame 4; EDCRC frame 5 stays empty.
    EXPECT_EQ(record(c.m_cram_frames[0]), Record(0, 20, 0, 0, 0, 0));
    EXPECT_EQ(record(c.m_cram_frames[1]), Record(1, 52, 1, 1, 0, 0));
    EXPECT_EQ(record(c.m_cram_frames[2]), Record(2, 84, 2, -1, 1, 1));
    EXPECT_EQ(record(c.m_cram_frames[3]), Record(3, 124, 3, 0, 0, 0));
    EXPECT_EQ(record(c.m_cram_frames[4]), Record(4, 188, 5, -1, 0, 0));
    EXPECT_EQ(record(c.m_cram_frames[5]), Record(0, 0, 0, 0, 0, 0));
    ASSERT_EQ(c.m_cram_frame_masks.size(), 2u);
    EXPECT_EQ(fif_bytes_of(*c.m_cram_frame_masks.at(0)), (Bytes{0xFF, 0, 0, 0, 0, 0, 0, 0x01}));
    EXPECT_EQ(fif_bytes_of(*c.m_cram_frame_masks.at(1)), (Bytes{0x0F, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.m_cram_frame_types.at(0).size, 24u);
    EXPECT_EQ(c.m_cram_frame_types.at(1).size, 32u);
    ASSERT_EQ(c.m_edcrc_to_bs.size(), 64u);
    EXPECT_EQ(c.m_edcrc_to_bs[0], 0xFFFFFFFFu);
    EXPECT_EQ(c.m_edcrc_to_bs[1], 1u);
    EXPECT_EQ(c.m_edcrc_to_img[63], 7u);
    // Three PR-instruction bitstreams from the generator: header, load
    // first frame and tail, in the order of the instruction records.
    ASSERT_EQ(c.m_pr_inst_bitstreams.size(), 3u);
    PGMIO_PR_BITS gen(job.ccf.get());
    EXPECT_EQ(fif_bytes_of(*c.m_pr_inst_bitstreams.at(0)), fif_bytes_of(*gen.get_header_data_bitstream()));
    EXPECT_EQ(fif_bytes_of(*c.m_pr_inst_bitstreams.at(1)), fif_bytes_of(*gen.get_load_first_frame_bitstream()));
    EXPECT_EQ(fif_bytes_of(*c.m_pr_inst_bitstreams.at(2)), fif_bytes_of(*gen.get_tail_data_bitstream()));
    ASSERT_EQ(c.m_pr_inst_formats.size(), 5u);
    EXPECT_EQ(c.m_pr_inst_formats[3].opcode, 0x1A1C6u);
    EXPECT_EQ(c.m_pr_inst_formats[3].components.size(), 4u);

    // The whole file through the entry: PR-instruction bitstreams and masks.
    FIO_PATH path(job.dir.file("x.rbf"));
    PGM_TEST::MessageCapture capture;
    ASSERT_TRUE(PGMIO_FIF_INTERFACE::pgmio_fif_write(path, job.list, job.ccf.get(), 7)) << capture.dump();
    const FifFile f(job.dir.file("x.fif"));
    EXPECT_TRUE(f.ended);
    Bytes pieces;
    for (int i = 0; i < 3; ++i) {
        const Bytes b = fif_bytes_of(*c.m_pr_inst_bitstreams.at(i));
        pieces.insert(pieces.end(), b.begin(), b.end());
    }
    EXPECT_EQ(f.get(4).payload, pieces);
    EXPECT_EQ(f.get(9).payload, (Bytes{0xFF, 0, 0, 0, 0, 0, 0, 0x01, 0x0F, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(FaultInjectionFile, FrameTypeSizeMismatchOf28nm)
{
    FrameJob job("KVV86", 64);
    job.add(32, PGMIO_CORE_FRAME);
    job.add(36, PGMIO_CORE_FRAME);
    PGMIO_FIF_CONTENTS_28NM c(FIO_PATH(job.dir.file("x.rbf")), job.list, job.ccf.get(), 7, 1);
    PGM_TEST::expect_internal_error("Frame size in frame template mismatched: current_value=24, new_value=28",
                                    "pgm/pgmio/pgmio_fif_contents_for_28nm", [&] { c.build(); });
}

// A frame-bits generator bound to a family without control data.
class NO_DATA_GEN : public FBGEN_IGEN {
public:
    int initialise(int version, int option_bits_only, int frame_crc, void* reserved, int revision) override
    {
        set_family_control_file("nofamily");
        return FBGEN_IGEN::initialise(version, option_bits_only, frame_crc, reserved, revision);
    }
};
struct NO_DATA_FACTORY : FBGEN_IGEN_FACTORY {
    FBGEN_IGEN* create_generator() override { return new NO_DATA_GEN(); }
};
struct FactoryScope {
    NO_DATA_FACTORY factory;
    FBGEN_IGEN_FACTORY* earlier = fbgen_set_factory(&factory);
    ~FactoryScope() { fbgen_set_factory(earlier); }
};

TEST(FaultInjectionFile, FrameWalkOf20nm)
{
    // The CRAM frames the frame-bits generator makes of BRM38's image with
    // its family control data: frame 0 a normal frame (layout word at byte
    // 20), the others K4 frames (layout word at byte 8), all with 256 data
    // bits and their CRC.
    FrameJob job("BRM38", 4 * 256);
    std::unique_ptr<FBGEN_IGEN> gen(fbgen_get_factory()->create_generator());
    gen->set_family_control_file(job.element->get_device()->get_family_pcf());
    ASSERT_EQ(gen->initialise(1, 0, 1, nullptr, 73), FBGEN_NO_ERROR);
    FBGEN_BLOCK* cram = gen->find_block("CRAM");
    ASSERT_NE(cram, nullptr);
    cram->write_design_data(FBGEN_DATA_CRAM, job.element->get_bitfield()->get_base_address(), 4 * 256, 0);
    ASSERT_TRUE(gen->prepare_block("CRAM"));
    ASSERT_EQ(cram->get_frame_count(), 4u);
    std::vector<PGMIO_BIT_VECTOR*> frames;
    const auto frame = [&](uint32_t i) {
        frames.push_back(job.add(cram->get_frame_size(i), PGMIO_CORE_FRAME, 37));
        cram->copy_frame(i, frames.back()->get_base_address());
    };
    job.add(8, PGMIO_GENERAL_BV_FRAME);
    frame(0);
    frame(1);
    job.add(10, PGMIO_GENERAL_BV_FRAME);
    frame(2);
    frame(3);
    // Frame words: m segment mask, r regular and g first segment words.
    const auto w = [](uint32_t m, uint32_t r, uint32_t g) { return m | r << 4 | g << 18; };
    ASSERT_EQ(frames[0]->get_bit_size(), 8u * (24 + 34));
    EXPECT_EQ(u32(fif_bytes_of(*frames[0]), 20), w(0, 0, 2));
    for (int i = 1; i < 4; ++i) {
        ASSERT_EQ(frames[i]->get_bit_size(), 8u * (12 + 34));
        EXPECT_EQ(u32(fif_bytes_of(*frames[i]), 8), w(0xF, 1, 2));
    }
    PGMIO_FIF_CONTENTS_20NM c(FIO_PATH(job.dir.file("x.rbf")), job.list, job.ccf.get(), 7, 1);
    ASSERT_TRUE(c.build());
    EXPECT_EQ(record(c.m_cram_frames[0]), Record(0, 8 + 24, 0, -1, 0, 0));
    EXPECT_EQ(record(c.m_cram_frames[1]), Record(1, 66 + 12, 1, 0, 31, 1));
    EXPECT_EQ(record(c.m_cram_frames[2]), Record(2, 122 + 12, 2, 0, 31, 1));
    EXPECT_EQ(record(c.m_cram_frames[3]), Record(3, 168 + 12, 3, 1, 31, 1));
    EXPECT_EQ(c.m_cram_frame_types.at(0).size, 32u);
    const FIF_CRAM_FRAME_TYPE_INFO& k4 = c.m_cram_frame_types.at(1);
    EXPECT_EQ(std::tie(k4.size, k4.segment_count, k4.first_segment_size, k4.regular_segment_size),
              std::make_tuple(0u, 4u, 8u, 4u));
    // Bits land in the upper halves of doubled segments; bit 5 has none.
    ASSERT_EQ(c.m_edcrc_to_bs.size(), 64u);
    EXPECT_EQ(std::vector<uint32_t>(c.m_edcrc_to_bs.begin(), c.m_edcrc_to_bs.begin() + 6),
              (std::vector<uint32_t>{2, 3, 6, 7, 10, 0xFFFFFFFFu}));
    ASSERT_EQ(c.m_pr_inst_bitstreams.size(), 7u);
    PGMIO_PR_BITS pr(job.ccf.get());
    EXPECT_EQ(fif_bytes_of(*c.m_pr_inst_bitstreams.at(1)), fif_bytes_of(*pr.get_header_mode_bitstream(true, false)));
    EXPECT_EQ(fif_bytes_of(*c.m_pr_inst_bitstreams.at(4)), fif_bytes_of(*pr.get_header_bottom_data_bitstream()));
    EXPECT_EQ(fif_bytes_of(*c.m_pr_inst_bitstreams.at(6)), fif_bytes_of(*pr.get_tail_data_bitstream()));

    FIO_PATH path(job.dir.file("x.rbf"));
    PGM_TEST::MessageCapture capture;
    ASSERT_TRUE(PGMIO_FIF_INTERFACE::pgmio_fif_write(path, job.list, job.ccf.get(), 7)) << capture.dump();
    EXPECT_TRUE(FifFile(job.dir.file("x.fif")).ended);
}

TEST(FaultInjectionFile, FrameFamiliesRefusedWithoutWhatTheyNeed)
{
    const struct {
        const char* device;
        bool counts, factory;
        const char* reason;
    } cases[] = {
        {"BRM38", true, true, "The frame-bits generator has no CRAM block for BRM38."},
        {"BRM38", false, false, "The PR read and write counts of BRM38 are not known."},
        // No CRAM frame in the list: nothing gives the K4 frame layout.
        {"BRM38", true, false, "The CRAM frames of BRM38 hold no K4 frame."},
    };
    for (const auto& c : cases) {
        std::unique_ptr<FactoryScope> scope(c.factory ? new FactoryScope : nullptr);
        FrameJob job(c.device, 256, c.counts);
        FIO_PATH path(job.dir.file("x.rbf"));
        PGM_TEST::MessageCapture capture;
        EXPECT_FALSE(PGMIO_FIF_INTERFACE::pgmio_fif_write(path, job.list, job.ccf.get(), 0));
        EXPECT_TRUE(capture.has_id(20398)) << capture.dump();
        EXPECT_NE(capture.dump().find(c.reason), std::string::npos) << capture.dump();
        EXPECT_NE(access(job.dir.file("x.fif").c_str(), F_OK), 0);
    }
}

}  // namespace
