// Sensitivity data: rectangles and tags, build mode against the frame
// geometry rules, the shipped HLW118 definition (archive built by the
// project's tool, loaded and rebuilt from the device's records), the ASD data
// decoded by a reader of the test's own and checked bit by bit against an
// independent model of which CRAM bits are sensitive, the .smh HEX file read
// back, the design checksum cross-checked with crcmod, and the
// test-engineering image.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core_messages.h"
#include "pgm_test_support.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_internal.h"
#include "prog_assistant.h"
#include "prog_ctrlfile.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t NONE = PGMIO_SENSITIVITY_DEFINITION::NONE;

uint32_t sens_u32(const Bytes& b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

uint16_t sens_u16(const Bytes& b, size_t at)
{
    return uint16_t(b.at(at) | b.at(at + 1) << 8);
}

const DIZ_IVOICE* hlw118()
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("HLW118");
    EXPECT_NE(device, nullptr);
    return device;
}

// Records of a made-up device with the given control-block geometry.
struct Records {
    PGMIO_PCF_FILE_INFO info;
    std::vector<PGMIO_PCF_FILE_INFO*> list{&info};
    Records(uint32_t width, uint32_t frame_size, uint32_t padding)
    {
        PGMIO_F2P_CONSTANTS f2p(32, 1, frame_size, "", 8, 256, width);
        for (uint32_t i = 0; i < width; ++i) f2p.set_parallel_padding_data(i, padding);
        info.set_f2p_constants(&f2p);
    }
};

// The independent model: a CRAM bit is sensitive for the single region when
// an always-rectangle covers it, or a placed block rectangle covers it that
// holds a region bit itself or is linked from one that does.
std::vector<bool> sensitive_bits(const PGMIO_SENSITIVITY_SCHEME& s, const Bytes& mask)
{
    auto has = [&](uint64_t bit) { return bit / 8 < mask.size() && ((mask[bit / 8] >> (bit % 8)) & 1); };
    std::vector<bool> out(size_t(s.m_rows) * s.m_cols, false);
    auto cover = [&](int32_t r0, int32_t c0, int32_t r1, int32_t c1) {
        for (int32_t r = r0; r <= r1; ++r)
            for (int32_t c = c0; c <= c1; ++c) out[size_t(r) * s.m_cols + size_t(c)] = true;
    };
    auto any = [&](int32_t r0, int32_t c0, int32_t r1, int32_t c1) {
        for (int32_t r = r0; r <= r1; ++r)
            for (int32_t c = c0; c <= c1; ++c)
                if (has(uint64_t(r) * s.m_cols + uint64_t(c))) return true;
        return false;
    };
    for (const auto& r : s.m_always_rects) cover(r.m_start_row, r.m_start_col, r.m_end_row, r.m_end_col);
    for (const auto& block : s.m_blocks) {
        const auto* def = s.get_block_definition(block.m_name);
        const int32_t br = int32_t(block.m_start_row), bc = int32_t(block.m_start_col);
        for (const auto& q : def->m_rects) {
            if (!any(q.m_start_row + br, q.m_start_col + bc, q.m_end_row + br, q.m_end_col + bc)) continue;
            cover(q.m_start_row + br, q.m_start_col + bc, q.m_end_row + br, q.m_end_col + bc);
            for (uint32_t l : q.m_links) {
                const auto& r = def->m_rects[l];
                cover(r.m_start_row + br, r.m_start_col + bc, r.m_end_row + br, r.m_end_col + bc);
            }
        }
    }
    return out;
}

// Reads the tag of CRAM bit (row, col) back out of ASD data by the layout
// alone: frame info, offset map read from the data, data block.
struct AsdReader {
    const Bytes& d;
    const PGMIO_SENSITIVITY_DEFINITION& def;
    uint32_t format = d.at(3);
    uint32_t t = format == 0 ? 1 : sens_u32(d, 20);
    uint32_t tag(uint32_t row, uint32_t col) const
    {
        const uint32_t asd = def.m_badd_to_asd_frame.at(col);
        uint32_t map = 0, offset = 0;
        if (format == 0x16) {
            map = sens_u16(d, sens_u32(d, 4) + 6 * asd);
            offset = sens_u32(d, sens_u32(d, 4) + 6 * asd + 2) * t;
        } else {
            map = d.at(sens_u32(d, 4) + 4 * asd);
            offset = sens_u32(d, sens_u32(d, 4) + 4 * asd) >> 8;
        }
        const uint32_t pos = def.m_bdata_to_boffset.at(row);
        const uint32_t entry = sens_u16(d, sens_u32(d, 8) + map * sens_u32(d, 16) + 2 * pos);
        const uint64_t bit = uint64_t(entry) * t;
        return (d.at(sens_u32(d, 12) + offset + bit / 8) >> (bit % 8)) & ((1u << t) - 1);
    }
};

// A HEX file read back: data records with extended linear and segment
// addresses, every checksum checked.
Bytes read_hex(const std::string& path)
{
    std::ifstream in(path);
    std::map<uint32_t, uint8_t> at;
    uint32_t base = 0;
    std::string line;
    bool ended = false;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        EXPECT_EQ(line[0], ':');
        Bytes rec;
        for (size_t i = 1; i + 1 < line.size(); i += 2)
            rec.push_back(uint8_t(std::stoul(line.substr(i, 2), nullptr, 16)));
        uint8_t sum = 0;
        for (uint8_t b : rec) sum = uint8_t(sum + b);
        EXPECT_EQ(sum, 0) << line;
        const uint32_t n = rec.at(0), addr = uint32_t(rec.at(1)) << 8 | rec.at(2), type = rec.at(3);
        if (type == 0)
            for (uint32_t i = 0; i < n; ++i) at[base + addr + i] = rec.at(4 + i);
        else if (type == 4)
            base = (uint32_t(rec.at(4)) << 8 | rec.at(5)) << 16;
        else if (type == 2)
            base = (uint32_t(rec.at(4)) << 8 | rec.at(5)) << 4;
        else if (type == 1)
            ended = true;
    }
    EXPECT_TRUE(ended);
    Bytes out;
    for (const auto& [a, b] : at) {
        EXPECT_EQ(a, out.size());
        out.push_back(b);
    }
    return out;
}

Bytes mask_with(const PGMIO_SENSITIVITY_SCHEME& s, const std::vector<std::pair<uint32_t, uint32_t>>& bits)
{
    Bytes mask(s.get_bitmap_bytes(), 0);
    for (auto [r, c] : bits) s.set_bit(mask.data(), r, c);
    return mask;
}

// A fresh working folder for the test's lifetime: the ASD debug outputs are
// written to the working folder.
struct InFolder {
    PGM_TEST::TempDir dir;
    std::filesystem::path previous = std::filesystem::current_path();
    InFolder() { std::filesystem::current_path(dir.path()); }
    ~InFolder() { std::filesystem::current_path(previous); }
};

}  // namespace

TEST(SensitivityRect, ComparisonsOverlapAndAddRect)
{
    const PGMIO_SENSITIVITY_RECT a(0, 0, 3, 3), b(2, 2, 5, 5), wide(1, -1, 2, 9), far(10, 10, 11, 11);
    EXPECT_TRUE(a.overlap(b));
    EXPECT_FALSE(a.overlap(a));
    // Reaching beyond on both sides of the columns does not count there.
    EXPECT_FALSE(wide.overlap(a));
    EXPECT_FALSE(a.overlap(far));
    EXPECT_TRUE(a.sort_by_row(b));
    EXPECT_TRUE(PGMIO_SENSITIVITY_RECT(0, 0, 2, 0).sort_by_row(a));
    EXPECT_FALSE(b.sort_by_col(a));
    PGMIO_SENSITIVITY_BLOCK_DEFINITION def("B", 4, 4);
    PGMIO_SENSITIVITY_RECT linked(0, 0, 3, 3);
    linked.add_link(7);
    EXPECT_EQ(def.add_rect(b), 0u);
    EXPECT_EQ(def.add_rect(a), 1u);
    EXPECT_EQ(def.add_rect(linked), 1u);  // same bounds, other links: the existing one
    const PGMIO_SENSITIVITY_RECT moved(linked, PGMIO_SENSITIVITY_BLOCK("B", 10, 20, 13, 23));
    EXPECT_EQ(moved, PGMIO_SENSITIVITY_RECT(10, 20, 13, 23));
    EXPECT_TRUE(moved.get_links().empty());
}

TEST(SensitivityScheme, SkipColumnsTranslationAndLimits)
{
    PGMIO_SENSITIVITY_SCHEME s;
    s.m_rows = 4;
    s.m_cols = 8;
    s.m_skip_columns = {PGMIO_SENSITIVITY_RECT(0, 1, 0, 2), PGMIO_SENSITIVITY_RECT(0, 2, 0, 3)};
    EXPECT_EQ(s.create_skip_columns_map(), 4u);  // column 2 counted once per rectangle
    EXPECT_EQ(s.create_skip_columns_map(), 4u);
    EXPECT_EQ(s.get_skip_columns_map(), (std::vector<bool>{false, true, true, true, false, false, false, false}));
    s.m_block_definitions.emplace_back("B", 2, 2);
    s.m_block_definitions[0].m_rects = {PGMIO_SENSITIVITY_RECT(0, 0, 1, 1)};
    s.m_blocks = {PGMIO_SENSITIVITY_BLOCK("B", 2, 6, 3, 7), PGMIO_SENSITIVITY_BLOCK("B", 0, 0, 1, 1)};
    s.create_translated_rects();
    ASSERT_EQ(s.get_translated_rects().size(), 2u);  // in block order; the last row and column are accepted
    EXPECT_EQ(s.get_translated_rects()[0], PGMIO_SENSITIVITY_RECT(2, 6, 3, 7));
    PGMIO_SENSITIVITY_SCHEME beyond(s);
    beyond.m_blocks = {PGMIO_SENSITIVITY_BLOCK("B", 3, 0, 4, 1)};
    PGM_TEST::expect_internal_error("translated_rect->get_end_row() < (int)m_rows", PGMIO_SENSITIVITY_MAP_SOURCE,
                                    [&] { beyond.create_translated_rects(); });
}

TEST(SensitivityBuild, FrameNumbersAndBitPositionsByControlBlockWidth)
{
    struct Case {
        uint32_t width, frame_size, padding, rows;
        std::vector<std::pair<uint32_t, uint32_t>> positions;  // row -> frame bit position
    };
    // W = 8: line j takes S - P rows backwards behind its padding; rows
    // beyond the lines take the extra positions. W = 16 and 32: the first 32
    // rows take positions S, S + 1 (W = 16) or S (W = 32) of the lines.
    const Case cases[] = {
        {8, 5, 3, 32, {{0, 8 * 4 + 0}, {1, 8 * 3 + 0}, {2, 8 * 4 + 1}, {15, 8 * 3 + 7}, {16, 8 * 6}, {17, 8 * 5}}},
        {16, 4, 0, 40, {{0, 16 * 4}, {1, 16 * 5}, {2, 16 * 4 + 1}, {31, 16 * 5 + 15}, {32, 16 * 0 + 15}}},
        {32, 4, 0, 40, {{0, 32 * 4}, {31, 32 * 4 + 31}, {32, 31}, {35, 32 * 3 + 31}, {36, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Records records(c.width, c.frame_size, c.padding);
        auto* scheme = new PGMIO_SENSITIVITY_SCHEME();
        scheme->m_rows = c.rows;
        scheme->m_cols = 3;
        scheme->m_skip_columns = {PGMIO_SENSITIVITY_RECT(0, 1, 0, 1)};
        PGMIO_SENSITIVITY_DEFINITION_PCF def(scheme);
        def.create_sensitivity_definition(records.list, 0);
        const uint32_t a = c.width == 8 ? 16 : 32;
        EXPECT_EQ(def.m_frame_bits, c.width * (c.frame_size + (a + c.width - 1) / c.width));
        for (auto [row, position] : c.positions) EXPECT_EQ(def.m_bdata_to_boffset.at(row), position) << row;
        std::set<uint32_t> distinct(def.m_bdata_to_boffset.begin(), def.m_bdata_to_boffset.end());
        EXPECT_EQ(distinct.size(), c.rows);
        if (c.width == 8) {
            EXPECT_EQ(def.m_badd_to_asd_frame, (std::vector<uint32_t>{2, NONE, 0}));
            EXPECT_EQ(def.m_frames, 3u);
            EXPECT_EQ(def.m_num_skip_frames, 1u);
            EXPECT_EQ(def.get_frame_for_skipped_badd(1), 1u);
        } else {
            EXPECT_EQ(def.m_badd_to_asd_frame, (std::vector<uint32_t>{0, NONE, 1}));
            EXPECT_EQ(def.m_frames, 2u);
            EXPECT_EQ(def.get_frame_for_skipped_badd(1), NONE);
        }
        // Frames without rectangles share one data block and one offset map
        // of one entry; family 0 has the 160-bit header.
        EXPECT_EQ(def.m_offset_map_entries, std::vector<uint32_t>{1});
        EXPECT_EQ(def.m_sensitivity_data_bytes, 1u);
        EXPECT_EQ(def.m_header_bits, 160u);
    }
}

TEST(SensitivityBuild, DataBlocksAndOffsetMapsAreShared)
{
    Records records(8, 5, 3);
    auto* scheme = new PGMIO_SENSITIVITY_SCHEME();
    scheme->m_rows = 32;
    scheme->m_cols = 4;
    // Columns 0 and 1 share one rectangle; column 2 has another rectangle of
    // the same rows (equal offset map, own data block); in column 3 a
    // rectangle starting inside the previous one is passed over.
    scheme->m_always_rects = {PGMIO_SENSITIVITY_RECT(0, 0, 3, 1), PGMIO_SENSITIVITY_RECT(0, 2, 3, 2),
                              PGMIO_SENSITIVITY_RECT(0, 3, 5, 3), PGMIO_SENSITIVITY_RECT(4, 3, 9, 3)};
    PGMIO_SENSITIVITY_DEFINITION_PCF def(scheme);
    def.create_sensitivity_definition(records.list, 54);
    EXPECT_EQ(def.m_badd_to_data_offset, (std::vector<int32_t>{0, 0, 1, 2}));
    EXPECT_EQ(def.m_badd_to_offset_map, (std::vector<int32_t>{0, 0, 0, 1}));
    EXPECT_EQ(def.m_offset_map_entries, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(def.m_sensitivity_data_bytes, 3u);
    for (uint32_t row = 0; row < 10; ++row)
        EXPECT_EQ(def.m_offset_map[1][def.m_bdata_to_boffset[row]], row < 6 ? 1u : 0u) << row;
    EXPECT_EQ(def.m_header_bits, 256u);  // HOLDWEN carries ASD data
    EXPECT_EQ(def.m_total_asd_data_size, 32u + 32u * 4 + 256u + 2 * 16 * 56 + 32u);
}

// Control data of a made-up device: badd and bdata widths, frame direction,
// frame numbers (argument 13) and frame bit positions (argument 20).
NPCF_DEVICE_INFO control_data(uint32_t badd, uint32_t bdata, bool vertical, std::vector<uint32_t> frames,
                              std::vector<uint32_t> positions)
{
    NPCF_DEVICE_INFO info;
    info.consts = {{5, badd}, {6, bdata}, {54, vertical ? 1u : 0u}};
    info.args.push_back({20, unsigned(positions.size()), {std::move(positions)}});
    info.args.push_back({13, unsigned(frames.size()), {std::move(frames)}});
    return info;
}

TEST(SensitivityBuild, ControlFileDeviceColumnFrames)
{
    // Read through the device database: 3 columns (frame addresses) of 4
    // rows. Column 1 is no ASD frame; row 2 has no frame bit position.
    PGM_TEST::TempDir dir;
    dir.write("ctrl_device.json",
              "{\"devices\": [{\"name\": \"nd8\", \"consts\": {\"5\": 3, \"6\": 4, \"54\": true}, \"args\": ["
              "{\"id\": 13, \"width\": 3, \"values\": [[1, -1, 0]]}, "
              "{\"id\": 20, \"width\": 4, \"values\": [[3, 2, -1, 0]]}]}]}");
    std::unique_ptr<NPCF_DEVICE_INFO> info;
    {
        PGM_TEST::EnvOverride db("BRENMOR_DEVDB_DIR", dir.path());
        info.reset(NPCF_DATA_SERVER::brenmor_get_npcf_device_info("ND8"));
    }
    ASSERT_NE(info, nullptr);
    auto* scheme = new PGMIO_SENSITIVITY_SCHEME();
    scheme->m_rows = 4;
    scheme->m_cols = 3;
    // Column 0: rows 0-1. Column 2: rows 1-3, and rows 2-3 starting inside
    // them (passed over); row 2 has no position, so only rows 1 and 3 mark.
    scheme->m_always_rects = {PGMIO_SENSITIVITY_RECT(0, 0, 1, 0), PGMIO_SENSITIVITY_RECT(1, 2, 3, 2),
                              PGMIO_SENSITIVITY_RECT(2, 2, 3, 2)};
    PGMIO_SENSITIVITY_DEFINITION_NPCF def(scheme);
    def.create_sensitivity_definition(*info, 54);
    EXPECT_FALSE(def.m_horisontal_frames);
    EXPECT_EQ(def.m_frames, 2u);
    EXPECT_EQ(def.m_frame_bits, 4u);
    EXPECT_EQ(def.m_badd_to_asd_frame, (std::vector<uint32_t>{1, NONE, 0}));
    EXPECT_EQ(def.m_bdata_to_boffset, (std::vector<uint32_t>{3, 2, NONE, 0}));
    EXPECT_EQ(def.m_badd_to_data_offset, (std::vector<int32_t>{0, -1, 1}));
    EXPECT_EQ(def.m_badd_to_offset_map, (std::vector<int32_t>{0, -1, 1}));
    EXPECT_EQ(def.m_offset_map, (std::vector<std::vector<uint32_t>>{{0, 0, 1, 1}, {1, 0, 1, 0}}));
    EXPECT_EQ(def.m_offset_map_entries, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(def.m_sensitivity_data_bytes, 2u);
    EXPECT_EQ(def.m_offset_map_bits, 2u * 16 * 4);
    EXPECT_EQ(def.m_header_bits, 256u);
    EXPECT_EQ(def.m_frame_info_bits, 96u);
    EXPECT_EQ(def.m_sensitivity_data_bits, 16u);
    EXPECT_EQ(def.m_total_asd_data_size, 128u + 32u + 96u + 288u);
    std::string reason;
    EXPECT_TRUE(def.validate(reason)) << reason;
}

TEST(SensitivityBuild, ControlFileDeviceRowFrames)
{
    // Horizontal frames: the rows are the frame addresses, the columns the
    // data; rectangles sort by column.
    auto* scheme = new PGMIO_SENSITIVITY_SCHEME();
    scheme->m_rows = 2;
    scheme->m_cols = 3;
    scheme->m_always_rects = {PGMIO_SENSITIVITY_RECT(1, 2, 1, 2), PGMIO_SENSITIVITY_RECT(1, 0, 1, 1)};
    PGMIO_SENSITIVITY_DEFINITION_NPCF def(scheme);
    def.create_sensitivity_definition(control_data(2, 3, false, {NONE, 0}, {2, 1, 0}), 54);
    EXPECT_TRUE(def.m_horisontal_frames);
    EXPECT_EQ(def.m_frames, 1u);
    EXPECT_EQ(def.m_offset_map, (std::vector<std::vector<uint32_t>>{{2, 1, 1}}));
    EXPECT_EQ(def.m_badd_to_offset_map, (std::vector<int32_t>{-1, 0}));
    EXPECT_EQ(def.m_frame_info_bits, 48u);
    // Frame numbers that are all -1 still give one ASD frame.
    PGMIO_SENSITIVITY_DEFINITION_NPCF none(new PGMIO_SENSITIVITY_SCHEME(*scheme));
    none.create_sensitivity_definition(control_data(2, 3, false, {NONE, NONE}, {0, 1, 2}), 54);
    EXPECT_EQ(none.m_frames, 1u);
    EXPECT_TRUE(none.m_offset_map.empty());
}

TEST(SensitivityBuild, ControlFileDeviceRefusals)
{
    struct Case {
        const char* condition;
        NPCF_DEVICE_INFO info;
        int family;
    };
    NPCF_DEVICE_INFO no_args = control_data(3, 4, true, {0, 1, 2}, {0, 1, 2, 3});
    no_args.args.clear();
    NPCF_DEVICE_INFO two_arrays = control_data(3, 4, true, {0, 1, 2}, {0, 1, 2, 3});
    two_arrays.args[1].values.push_back({0, 1, 2});
    NPCF_DEVICE_INFO no_positions = control_data(3, 4, true, {0, 1, 2}, {0, 1, 2, 3});
    no_positions.args.erase(no_positions.args.begin());
    const Case cases[] = {
        {"badd_width == get_badd_width()", control_data(4, 4, true, {0, 1, 2, 3}, {0, 1, 2, 3}), 54},
        {"badd_width == get_badd_width()", control_data(3, 4, false, {0, 1, 2}, {0, 1, 2, 3}), 54},
        {"bdata_width == get_bdata_width()", control_data(3, 5, true, {0, 1, 2}, {0, 1, 2, 3, 4}), 54},
        {"arg_list != NULL && arg_list->size() > 0", no_args, 54},
        {"sof2edcrc_arg_list.size() == 1 && arg_width == badd_width", two_arrays, 54},
        {"sof2edcrc_arg_list.size() == 1 && arg_width == badd_width", control_data(3, 4, true, {0, 1}, {0, 1, 2, 3}),
         54},
        {"sof2edcrc_arg_list.size() == 1 && arg_width == bdata_width", no_positions, 54},
        {"asd_frame < badd_width", control_data(3, 4, true, {0, 3, 1}, {0, 1, 2, 3}), 54},
        {"boffset < 4 * bdata_width + 256", control_data(3, 4, true, {0, 1, 2}, {0, 1, 272, 3}), 54},
        {"family_enum!=DEV_FAMILY_INVALID && family_enum<DEV_FAMILY_MAX",
         control_data(3, 4, true, {0, 1, 2}, {0, 1, 2, 3}), 0},
        {"family_enum!=DEV_FAMILY_INVALID && family_enum<DEV_FAMILY_MAX",
         control_data(3, 4, true, {0, 1, 2}, {0, 1, 2, 3}), 74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        auto* scheme = new PGMIO_SENSITIVITY_SCHEME();
        scheme->m_rows = 4;
        scheme->m_cols = 3;
        PGMIO_SENSITIVITY_DEFINITION_NPCF def(scheme);
        PGM_TEST::expect_internal_error(c.condition, PGMIO_SENSITIVITY_MAP_SOURCE,
                                        [&] { def.create_sensitivity_definition(c.info, c.family); });
    }
    // Positions just inside the limit are accepted.
    PGMIO_SENSITIVITY_DEFINITION_NPCF wide(new PGMIO_SENSITIVITY_SCHEME());
    wide.get_sensitivity_scheme()->m_rows = 4;
    wide.get_sensitivity_scheme()->m_cols = 3;
    wide.create_sensitivity_definition(control_data(3, 4, true, {0, 1, 2}, {0, 1, 271, 3}), 54);
    EXPECT_EQ(wide.m_frame_bits, 272u);
}

TEST(SensitivityDefinition, ShippedDefinitionLoadsAndMatchesAFreshBuild)
{
    const DIZ_IVOICE* device = hlw118();
    ASSERT_NE(device, nullptr);
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION> loaded(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->get_device(), device);
    EXPECT_EQ(loaded->get_badd_width(), 384u);
    EXPECT_EQ(loaded->get_bdata_width(), 32u);
    EXPECT_EQ(loaded->m_num_skip_frames, 2u);
    // Rebuilt from the loaded scheme and the device's own records: the same.
    auto* records = device->get_pcf_info()->get_pcf_file_info("hlw118");
    ASSERT_NE(records, nullptr);
    PGMIO_SENSITIVITY_DEFINITION_PCF fresh(new PGMIO_SENSITIVITY_SCHEME(*loaded->get_sensitivity_scheme()));
    fresh.create_sensitivity_definition(*records, int(device->get_family_type()));
    EXPECT_EQ(fresh.m_bdata_to_boffset, loaded->m_bdata_to_boffset);
    EXPECT_EQ(fresh.m_badd_to_asd_frame, loaded->m_badd_to_asd_frame);
    EXPECT_EQ(fresh.m_offset_map, loaded->m_offset_map);
    EXPECT_EQ(fresh.m_badd_to_data_offset, loaded->m_badd_to_data_offset);
    EXPECT_EQ(fresh.m_total_asd_data_size, loaded->m_total_asd_data_size);
    // A device without an archive has none; so has an unknown device.
    EXPECT_EQ(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(DIZ_IVOICE_INDEX::lookup_device("ORB140")), nullptr);
    EXPECT_EQ(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(nullptr), nullptr);
}

TEST(SensitivityDefinition, DamagedArchivesGiveNoDefinition)
{
    const DIZ_IVOICE* device = hlw118();
    ASSERT_NE(device, nullptr);
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION> good(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device));
    ASSERT_NE(good, nullptr);
    PGM_TEST::TempDir dir;
    PGM_TEST::EnvOverride db("BRENMOR_DEVDB_DIR", dir.path());
    const std::string path = dir.file("programmer/" + device->get_pcf());
    std::filesystem::create_directories(dir.file("programmer"));
    auto store = [&](PGMIO_SENSITIVITY_DEFINITION* def) {
        PDB_ARCHIVE archive;
        archive.create(path);
        pdb_write_ptr(archive, ".seu", ".ddb", "class PGMIO_SENSITIVITY_DEFINITION_PCF", "ptr", def);
    };
    // A table one entry short, an offset map entry beyond its count, a frame
    // bit position beyond the frame: each refused.
    const std::vector<std::function<void(PGMIO_SENSITIVITY_DEFINITION&)>> breaks = {
        [](auto& d) { d.m_badd_to_asd_frame.pop_back(); },
        [](auto& d) { d.m_offset_map[0][0] = d.m_offset_map_entries[0]; },
        [](auto& d) { d.m_bdata_to_boffset[3] = d.m_frame_bits; },
        [](auto& d) { d.m_badd_to_data_offset[0] = 5; },
    };
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        PGMIO_SENSITIVITY_DEFINITION_PCF copy(new PGMIO_SENSITIVITY_SCHEME(*good->get_sensitivity_scheme()));
        copy.m_frames = good->m_frames;
        copy.m_frame_bits = good->m_frame_bits;
        copy.m_bdata_to_boffset = good->m_bdata_to_boffset;
        copy.m_badd_to_asd_frame = good->m_badd_to_asd_frame;
        copy.m_badd_to_offset_map = good->m_badd_to_offset_map;
        copy.m_badd_to_data_offset = good->m_badd_to_data_offset;
        copy.m_offset_map = good->m_offset_map;
        copy.m_offset_map_entries = good->m_offset_map_entries;
        copy.m_sensitivity_data_bytes = good->m_sensitivity_data_bytes;
        copy.m_num_skip_frames = good->m_num_skip_frames;
        store(&copy);
        std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION> back(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device));
        ASSERT_NE(back, nullptr) << i;  // the copy itself is sound
        breaks[i](copy);
        store(&copy);
        EXPECT_EQ(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device), nullptr) << i;
    }
    std::ofstream(path + ".ddb", std::ios::binary | std::ios::trunc) << "BPDB garbage";
    EXPECT_EQ(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device), nullptr);
}

TEST(SensitivityMapData, RegionLimitsAndTagSizes)
{
    PGM_TEST::MessageCapture capture;
    auto data_with = [](int regions) {
        auto* asd = new PGMIO_ASD_DATA();
        for (int i = 0; i < regions; ++i) asd->push_back(new PGMIO_ASD_MASK(1, i == 0 ? 0 : i));
        auto data = std::make_unique<PGMIO_SENSITIVITY_MAP_DATA_PCF>(asd);
        data->set_dimensions(1, 8, false);
        return data;
    };
    // 17 masks, one of them id 0: 16 sensitive regions are accepted.
    EXPECT_EQ(data_with(17)->init_regions(0), 16u);
    EXPECT_EQ(data_with(18)->init_regions(0), 0u);
    ASSERT_EQ(capture.count(MSG_KIND::ERROR), 1u);
    EXPECT_EQ(capture.messages()[0].text,
              "The SEU sensitivity map (.smh) file for the device cannot support more than 16 ASD regions. No SMH "
              "file will be generated for the design.");
    struct Case {
        uint32_t tags;  // combinations tagged before the all-regions one
        uint32_t size;
    };
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 2}, Case{14, 4}, Case{254, 8}, Case{255, 0}}) {
        capture.clear();
        auto data = data_with(10);  // 9 sensitive regions
        ASSERT_EQ(data->init_regions(0), 9u);
        for (uint32_t k = 1; k <= c.tags; ++k) data->add_region_tag(k);
        EXPECT_EQ(data->finalize_region_tags(), c.size != 0) << c.tags;
        if (c.size != 0) {
            EXPECT_EQ(data->get_bit_tag_size(), c.size) << c.tags;
        } else {
            ASSERT_EQ(capture.count(MSG_KIND::ERROR), 1u);
            EXPECT_NE(capture.messages()[0].text.find("more than 255 groupings for 10 ASD regions"), std::string::npos);
        }
    }
    // The region-id mask of a tag: regions 2 and 3 (ids 2, 3) behind tag 1.
    auto data = data_with(4);
    ASSERT_EQ(data->init_regions(0), 3u);
    data->add_region_tag(0b110);
    ASSERT_TRUE(data->finalize_region_tags());
    EXPECT_EQ(data->get_tag_region_mask(1), 0b110);
    EXPECT_EQ(data->get_tag_region_mask(2), 0b111);
    EXPECT_EQ(data->get_tag_region_mask(3), 0);
}

// The shipped HLW118 definition with a design of one region: the ASD data of
// every writer and layout, decoded by the test's reader, equal the model.
TEST(SensitivityAsdData, EveryBitMatchesTheModel)
{
    const DIZ_IVOICE* device = hlw118();
    ASSERT_NE(device, nullptr);
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION> def(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device));
    ASSERT_NE(def, nullptr);
    const PGMIO_SENSITIVITY_SCHEME& s = *def->get_sensitivity_scheme();
    std::mt19937 random(7);
    std::vector<std::pair<uint32_t, uint32_t>> bits = {{3, 9}, {10, 17}, {20, 60}, {5, 40}};
    for (int i = 0; i < 40; ++i) bits.emplace_back(random() % 30, random() % s.m_cols);
    const Bytes mask = mask_with(s, bits);
    const std::vector<bool> model = sensitive_bits(s, mask);
    struct Case {
        const char* rev1;
        const char* compress;
        uint32_t format;
    };
    for (const Case c : {Case{"off", "off", 0x12}, Case{"on", "off", 0x00}, Case{"off", "on", 0x12}}) {
        SCOPED_TRACE(std::string(c.rev1) + c.compress);
        PGM_TEST::SettingOverride rev1("pgmio_asd_force_smh_rev1", c.rev1);
        PGM_TEST::SettingOverride compress("pgmio_asd_compress_smh_data", c.compress);
        PGM_TEST::MessageCapture capture;
        PGMIO_SENSITIVITY_MAP_DATA_PCF data(mask);
        ASSERT_TRUE(def->create_asd_data(&data, 0xA5A5F00Du));
        const Bytes out(data.m_output.begin(), data.m_output.begin() + data.m_output_length);
        ASSERT_EQ(sens_u32(out, 0), 0x00445341u | c.format << 24);
        const uint32_t h = c.format == 0 ? 20 : 32;
        EXPECT_EQ(sens_u32(out, 4), h);
        EXPECT_EQ(sens_u32(out, 8), h + 4 * 384);
        EXPECT_EQ(sens_u32(out, 16), 2 * def->m_frame_bits);
        if (c.format == 0x12) {
            EXPECT_EQ(sens_u32(out, 20), 1u);
            EXPECT_EQ(sens_u32(out, 28), 0xA5A5F00Du);
            EXPECT_EQ(sens_u32(out, 24) + 4, out.size());  // tag map of 2 x 2^1 bytes ends the data
            EXPECT_EQ(sens_u16(out, sens_u32(out, 24)), 1u);    // tag 1: region id 1
        } else {
            EXPECT_EQ((sens_u32(out, 12) + def->m_sensitivity_data_bytes + 3) & ~3u, out.size());
        }
        // Skipped columns 40 and 41: entries 343 and 342 are all ones.
        EXPECT_EQ(sens_u32(out, h + 4 * 343), 0xFFFFFFFFu);
        EXPECT_EQ(sens_u32(out, h + 4 * 342), 0xFFFFFFFFu);
        const AsdReader reader{out, *def};
        for (uint32_t col = 0; col < s.m_cols; ++col) {
            if (def->m_badd_to_asd_frame[col] == NONE) continue;
            for (uint32_t row = 0; row < s.m_rows; ++row)
                ASSERT_EQ(reader.tag(row, col), model[size_t(row) * s.m_cols + col] ? 1u : 0u)
                    << "row " << row << " col " << col;
        }
        // The fault-injection reader of the .smh file finds the same regions
        // (map frame = ASD frame, bit = offset-map position); the checksum
        // of 0x12 must be the design's, 0x00 has none.
        PGM_TEST::TempDir dir;
        ASSERT_TRUE(pgmio_write_smh_hex_file(FIO_PATH(dir.file("d.sof")), out.data(), uint32_t(out.size())));
        FIDQ_ASSISTANT fid("none", nullptr, 0, false, 0);
        ASSERT_TRUE(fid.parse("fid 1\ntype1 1 8 1 8 1 8\n"));
        EXPECT_EQ(fid.set_smh(dir.file("d.smh"), 0x5A5A0FF2u),
                  c.format == 0x12 ? FIDQ_ASSISTANT::SMH_CRC_MISMATCH : FIDQ_ASSISTANT::SMH_LOADED);
        EXPECT_EQ(fid.is_valid_smh(), c.format == 0x00);
        ASSERT_EQ(fid.set_smh(dir.file("d.smh"), 0xA5A5F00Du), FIDQ_ASSISTANT::SMH_LOADED);
        for (uint32_t col = 0; col < s.m_cols; ++col) {
            if (def->m_badd_to_asd_frame[col] == NONE) continue;
            for (uint32_t row = 0; row < s.m_rows; ++row) {
                bool no_place = false, no_region = false;
                ASSERT_EQ(fid.get_smh_region(0, def->m_badd_to_asd_frame[col], def->m_bdata_to_boffset[row],
                                             no_place, no_region),
                          model[size_t(row) * s.m_cols + col] ? uint32_t(data.get_tag_region_mask(1)) : 0u)
                    << "row " << row << " col " << col;
            }
        }
        if (std::string(c.compress) == "on") {
            EXPECT_LT(out.size(), data.m_output.size());
            EXPECT_TRUE(capture.has_id(11681));
        }
        EXPECT_TRUE(capture.has_id(210109));
        EXPECT_TRUE(capture.has_id(210110));  // one region: the single percentage
    }
}

// The test-data setting draws check points on the region's bits: each line
// names a CRAM bit (column, row for record devices) of the region and its id.
TEST(SensitivityMapData, CheckPointsLieOnTheRegionBits)
{
    const DIZ_IVOICE* device = hlw118();
    ASSERT_NE(device, nullptr);
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION> def(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device));
    ASSERT_NE(def, nullptr);
    const PGMIO_SENSITIVITY_SCHEME& s = *def->get_sensitivity_scheme();
    std::vector<std::pair<uint32_t, uint32_t>> bits;
    for (uint32_t row = 8; row <= 23; ++row)
        for (uint32_t col = 0; col < s.m_cols; ++col) bits.emplace_back(row, col);
    InFolder folder;
    PGM_TEST::SettingOverride points("pgmio_asd_generate_test_data", "6");
    PGM_TEST::MessageCapture capture;
    PGMIO_SENSITIVITY_MAP_DATA_PCF data(mask_with(s, bits));
    ASSERT_TRUE(def->create_asd_data(&data, 1u));
    std::ifstream in("asd_check_points.txt");
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        unsigned col = 0, row = 0;
        int id = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "(%u,%u) %d", &col, &row, &id), 3) << line;
        EXPECT_EQ(id, 1);
        EXPECT_TRUE(row >= 8 && row <= 23 && col < s.m_cols) << line;
    }
    EXPECT_EQ(lines, 6);
}

TEST(SensitivityAsdData, SmhFileAndChecksum)
{
    const DIZ_IVOICE* device = hlw118();
    ASSERT_NE(device, nullptr);
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION> def(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device));
    ASSERT_NE(def, nullptr);
    PGMIO_SENSITIVITY_MAP_DATA_PCF data(mask_with(*def->get_sensitivity_scheme(), {{1, 1}}));
    ASSERT_TRUE(def->create_asd_data(&data, 1u));
    PGM_TEST::TempDir dir;
    ASSERT_TRUE(pgmio_write_smh_hex_file(FIO_PATH(dir.file("design.sof")), data.m_output.data(), data.m_output_length));
    const Bytes back = read_hex(dir.file("design.smh"));
    EXPECT_EQ(back, Bytes(data.m_output.begin(), data.m_output.begin() + data.m_output_length));
    EXPECT_FALSE(pgmio_write_smh_hex_file(FIO_PATH(dir.file("none.sof")), nullptr, 4));
    const Bytes cram = {0x12, 0x34, 0x56, 0x78, 0x9A};
    const long crc = PGM_TEST::crcmod_crc(cram, "crcmod.mkCrcFun(0x1F4ACFB13, initCrc=0, rev=True, xorOut=0)");
    ASSERT_GE(crc, 0) << "python3 with crcmod";
    EXPECT_EQ(pgmio_sensitivity_crc32(cram.data(), 40), uint32_t(crc));
}

TEST(TestEngineeringImage, HeaderRowsSpareRowsAndIocsr)
{
    const DIZ_IVOICE* device = hlw118();
    ASSERT_NE(device, nullptr);
    // HLW118: 32 rows of 384 frames, two spare rows before row 16, one
    // IOCSR bit.
    Bytes cram((32 * 384) / 8, 0);
    auto set = [&](uint32_t row, uint32_t frame) {
        cram[(row * 384 + frame) / 8] |= uint8_t(1u << ((row * 384 + frame) % 8));
    };
    set(0, 383);
    set(16, 5);
    set(31, 0);
    PGM_TEST::TempDir dir;
    const std::string path = dir.file("t.img");
    const uint8_t iocsr[4] = {0x01, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(PGMIO_TE_IMG::write(cram.data(), iocsr, device, path));
    const std::string text = PGM_TEST::read_file(path);
    const Bytes img(text.begin(), text.end());
    ASSERT_EQ(img.size(), 108u + 34 * 12 * 4 + 4);
    EXPECT_EQ(std::string(img.begin(), img.begin() + 4), "W118");
    EXPECT_EQ(img[4], 0);
    EXPECT_EQ(sens_u32(img, 40), 4u);
    EXPECT_EQ(sens_u32(img, 79), 2u);
    EXPECT_EQ(sens_u32(img, 83), 34u);
    EXPECT_EQ(sens_u32(img, 87), 384u);
    EXPECT_EQ(sens_u32(img, 91), 12u);
    EXPECT_EQ(sens_u32(img, 95), 1u);
    EXPECT_EQ(sens_u32(img, 99), 1u);
    EXPECT_EQ(sens_u32(img, 103), 1u);
    auto bit = [&](uint32_t row, uint32_t frame) { return (img[108 + row * 48 + frame / 8] >> (frame % 8)) & 1; };
    EXPECT_EQ(bit(0, 383), 1);
    EXPECT_EQ(bit(18, 5), 1);  // row 16 lands behind the two spare rows
    EXPECT_EQ(bit(16, 5), 0);
    EXPECT_EQ(bit(33, 0), 1);
    std::size_t ones = 0;
    for (std::size_t i = 108; i < 108 + 34 * 48; ++i) ones += std::size_t(__builtin_popcount(img[i]));
    EXPECT_EQ(ones, 3u);
    EXPECT_EQ(sens_u32(img, 108 + 34 * 48), 0xFFFFFF01u);  // the IOCSR word as given
    ASSERT_TRUE(PGMIO_TE_IMG::write(cram.data(), nullptr, device, path));
    const std::string again = PGM_TEST::read_file(path);
    EXPECT_EQ(sens_u32(Bytes(again.begin(), again.end()), 108 + 34 * 48), 0u);
}

// The ASD debug images of every device with a shipped sensitivity definition:
// the region's use map and sensitivity map as test-engineering images whose
// size follows their header (CRAM rows with spare rows, then IOCSR words).
TEST(TestEngineeringImage, AsdDebugImagesOfEveryShippedDefinition)
{
    for (const char* name : {"HLW118", "HLW236", "KVV86"}) {
        SCOPED_TRACE(name);
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
        ASSERT_NE(device, nullptr);
        std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION> def(PGMIO_SENSITIVITY_DEFINITION_PCF::load_definition(device));
        ASSERT_NE(def, nullptr);
        const PGMIO_SENSITIVITY_SCHEME& s = *def->get_sensitivity_scheme();
        InFolder folder;
        PGM_TEST::SettingOverride images("pgmio_asd_debug_img", "on");
        PGM_TEST::MessageCapture capture;
        PGM_TEST::InternalErrorTrap trap;
        PGMIO_SENSITIVITY_MAP_DATA_PCF data(mask_with(s, {{1, 1}}));
        bool made = false;
        EXPECT_NO_THROW(made = def->create_asd_data(&data, 1u));
        EXPECT_TRUE(made);
        for (const char* file : {"asd_use_map.1.img", "asd_sensistivity_map.1.img"}) {
            const std::string text = PGM_TEST::read_file(file);
            const Bytes img(text.begin(), text.end());
            ASSERT_GE(img.size(), 108u) << file;
            EXPECT_GE(sens_u32(img, 83), s.m_rows) << file;
            EXPECT_EQ(sens_u32(img, 87), s.m_cols) << file;
            EXPECT_EQ(img.size(), 108u + 4 * (sens_u32(img, 83) * sens_u32(img, 91) + sens_u32(img, 103))) << file;
        }
    }
}

TEST(SensitivityMap, FromBytesWithDeviceAndPacketPayload)
{
    const std::vector<uint8_t> bytes = {1, 2, 3};
    PGMIO_SENSITIVITY_MAP map(bytes, "HLW118");
    EXPECT_EQ(map.get_device(), hlw118());
    EXPECT_NE(map.get_definition(), nullptr);
    EXPECT_EQ(map.get_data()->copy_region_mask(0), bytes);
    PGMIO_SENSITIVITY_MAP unknown(bytes, "NO_SUCH_DEVICE");
    EXPECT_EQ(unknown.get_definition(), nullptr);
    unknown.set_device_name("HLW118");
    EXPECT_NE(unknown.get_definition(), nullptr);
    PGMIO_SENSITIVITY_MAP none(static_cast<PGMIO_ASD_DATA*>(nullptr));
    EXPECT_EQ(none.get_data(), nullptr);
}

// A control-file definition with horizontal frames (4 rows of 8 bits, one
// rectangle over everything) stored for HLW118 in a database of the test's
// own: the tagged file's sensitivity writer makes the 0x16 data from the
// file's region mask and writes the .smh file; the checksum it returns is the
// one of the CRAM section.
TEST(SensitivityAsdData, TaggedFileWriterMakesTheRowFrameFormat)
{
    const DIZ_IVOICE* device = hlw118();
    ASSERT_NE(device, nullptr);
    PGM_TEST::TempDir dir;
    PGM_TEST::EnvOverride db("BRENMOR_DEVDB_DIR", dir.path());
    std::filesystem::create_directories(dir.file("programmer"));
    {
        auto* scheme = new PGMIO_SENSITIVITY_SCHEME();
        scheme->m_rows = 4;
        scheme->m_cols = 8;
        scheme->m_always_rects = {PGMIO_SENSITIVITY_RECT(0, 0, 3, 7)};
        PGMIO_SENSITIVITY_DEFINITION_NPCF def(scheme);
        def.m_horisontal_frames = true;
        def.m_frames = 4;
        def.m_frame_bits = 8;
        def.m_bdata_to_boffset = {7, 6, 5, 4, 3, 2, 1, 0};
        def.m_badd_to_asd_frame = {3, 2, 1, 0};
        def.m_badd_to_offset_map = {0, 0, 0, 0};
        def.m_badd_to_data_offset = {0, 0, 0, 0};
        def.m_offset_map = {std::vector<uint32_t>(8, 1)};
        def.m_offset_map_entries = {2};
        def.m_sensitivity_data_bytes = 1;
        PDB_ARCHIVE archive;
        archive.create(dir.file("programmer/hlw118"));
        PGMIO_SENSITIVITY_DEFINITION* root = &def;
        pdb_write_ptr(archive, ".seu", ".ddb", "class PGMIO_SENSITIVITY_DEFINITION_NPCF", "ptr", root);
    }
    PGMIO_IPOF2_FACTORY* factory = pgmio_pof2_get_factory();
    std::unique_ptr<PGMIO_IPOF2_IO> io(factory->create_io());
    std::unique_ptr<PGMIO_IPOF2_SENSITIVITY> writer(factory->create_sensitivity());
    std::unique_ptr<PGMIO_IPOF2_METADATA> metadata(writer->create_metadata());
    metadata->set_device_name("HLW118");
    std::unique_ptr<PGMIO_IPOF2_DATA> data(io->create_data());
    uint8_t cram[4] = {0x12, 0x34, 0x56, 0x78};
    data->set_section_data(2, 32, 0, cram);
    std::unique_ptr<PGMIO_IPOF2_SENSITIVITY_DATA> masks(writer->create_sensitivity_data(1));
    uint8_t mask[4] = {0x00, 0x10, 0x00, 0x00};  // row 1, column 4
    masks->add_mask(2, 8, 4, 1, mask);
    PGM_TEST::MessageCapture capture;
    const uint32_t checksum =
        writer->write_sensitivity_file(FIO_PATH(dir.file("design.pof")), *metadata, *data, *masks);
    EXPECT_EQ(checksum, pgmio_sensitivity_crc32(cram, 32));
    const Bytes out = read_hex(dir.file("design.smh"));
    ASSERT_EQ(out.size(), 32u + 24 + 16 + 4 + 4);
    EXPECT_EQ(sens_u32(out, 0), 0x16445341u);
    EXPECT_EQ(sens_u32(out, 4), 32u);
    EXPECT_EQ(sens_u32(out, 8), 56u);  // 6-byte entries, padded to 24 bytes
    EXPECT_EQ(sens_u32(out, 12), 72u);
    EXPECT_EQ(sens_u32(out, 16), 16u);
    EXPECT_EQ(sens_u32(out, 20), 1u);
    EXPECT_EQ(sens_u32(out, 24), 76u);
    EXPECT_EQ(sens_u32(out, 28), checksum);
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(sens_u16(out, 32 + 6 * k), 0u);
        EXPECT_EQ(sens_u32(out, 32 + 6 * k + 2), 0u);
    }
    EXPECT_EQ(sens_u16(out, 56), 1u);  // offset map entries
    EXPECT_EQ(out[72], 0x02);     // entry 1 of the block carries tag 1
    EXPECT_EQ(sens_u16(out, 76), 1u);  // tag 1: region id 1
}

TEST(SensitivityAsdData, TaggedFileWriterRefusesADeviceWithoutDefinition)
{
    ASSERT_NE(hlw118(), nullptr);
    PGM_TEST::TempDir dir;
    PGM_TEST::EnvOverride db("BRENMOR_DEVDB_DIR", dir.path());
    PGMIO_IPOF2_FACTORY* factory = pgmio_pof2_get_factory();
    std::unique_ptr<PGMIO_IPOF2_IO> io(factory->create_io());
    std::unique_ptr<PGMIO_IPOF2_SENSITIVITY> writer(factory->create_sensitivity());
    for (const char* name : {"HLW118", "NODEVICE"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<PGMIO_IPOF2_METADATA> metadata(writer->create_metadata());
        metadata->set_device_name(name);
        std::unique_ptr<PGMIO_IPOF2_DATA> data(io->create_data());
        std::unique_ptr<PGMIO_IPOF2_SENSITIVITY_DATA> masks(writer->create_sensitivity_data(1));
        PGM_TEST::MessageCapture capture;
        PGM_TEST::InternalErrorTrap trap;
        EXPECT_EQ(writer->write_sensitivity_file(FIO_PATH(dir.file("design.pof")), *metadata, *data, *masks), 0u);
        ASSERT_EQ(capture.count(MSG_KIND::ERROR), 1u) << capture.dump();
        EXPECT_EQ(capture.messages()[0].id, 18910u);
        EXPECT_NE(capture.messages()[0].text.find(name), std::string::npos) << capture.dump();
        EXPECT_FALSE(std::filesystem::exists(dir.file("design.smh")));
    }
}
