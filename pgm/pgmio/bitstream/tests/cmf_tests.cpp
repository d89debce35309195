// Firmware sections of flash images: taking them out of a list, moving their
// pointers, and the pointers of flash and remote-update images, read back
// from the pointer block of each firmware section.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_ccf_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_options_export.h"
#include "prog_bitassembler.h"

namespace {

constexpr uint32_t FW_BYTES = 0x2000;  // a firmware section with room for its pointer block
constexpr uint64_t UNSET = 0xFFFFFFFFFFFFFFFFull;

uint64_t get64(const uint8_t* d, uint32_t off)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | d[off + i];
    return v;
}

void put64(uint8_t* d, uint32_t off, uint64_t v)
{
    for (int i = 0; i < 8; ++i) d[off + i] = uint8_t(v >> (8 * i));
}

struct Block {
    std::vector<uint64_t> main, decision, puf;
};

// The pointer block as the bit assembler wrote it (count, then the slots
// up to the first unset decision or PUF pointer).
Block read_block(const PGMIO_BIT_VECTOR* fw)
{
    const uint8_t* d = fw->get_base_address();
    Block b;
    const uint32_t count = uint32_t(get64(d, 0x1F00) & 0xFFFFFFFF);
    for (uint32_t i = 0; i < count; ++i) b.main.push_back(get64(d, 0x1F08 + 8 * i));
    for (uint32_t i = 0; i < 6; ++i) b.decision.push_back(get64(d, 0x1F30 + 8 * i));
    while (!b.decision.empty() && (b.decision.back() == 0 || b.decision.back() == UNSET)) b.decision.pop_back();
    for (uint32_t i = 0; i < 2; ++i) b.puf.push_back(get64(d, 0x1F90 + 8 * i));
    while (!b.puf.empty() && (b.puf.back() == 0 || b.puf.back() == UNSET)) b.puf.pop_back();
    return b;
}

using V = std::vector<uint64_t>;

// A list in reverse flash order built from sections given in flash order.
class Image {
public:
    PGMIO_BIT_VECTOR* add(PGMIO_BIT_VECTOR_TYPE type, uint32_t bytes)
    {
        m_owned.push_back(std::make_unique<PGMIO_BIT_VECTOR>(bytes * 8, false, type));
        m_list.push_front(m_owned.back().get());
        return m_owned.back().get();
    }
    PGMIO_BV_LIST& list() { return m_list; }

private:
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> m_owned;
    PGMIO_BV_LIST m_list;
};

class Cmf : public ::testing::Test {
protected:
    PGMIO_FILE_OPTIONS m_options;
    PGMIO_CCF m_job{FIO_PATH("out.pof"), "CFG1", &m_options, 1, 1, false, 0.0, 0.0, false, false};
    PGM_TEST::InternalErrorTrap m_trap;
};

TEST_F(Cmf, ExtractTakesTheLastFirmwareSection)
{
    Image img;
    PGMIO_BIT_VECTOR* first_fw = img.add(PGMIO_CMF_DESCRIPTOR, 16);
    img.add(PGMIO_FPGA_MAIN_DESCRIPTOR, 8);
    img.add(PGMIO_CMF_DESCRIPTOR, 16);
    img.add(PGMIO_HPS_MAIN_DESCRIPTOR, 8);
    PGMIO_BV_LIST target;
    PGMIO_BIT_VECTOR* other = img.add(PGMIO_BITASM_DATA, 4);
    target.push_back(other);
    ASSERT_TRUE(PGMIO_F2P::extract_cmf_section(img.list(), target, true));
    // The first section in flash (the last of the list) moved to the front.
    ASSERT_EQ(target.size(), 2u);
    EXPECT_EQ(target.front(), first_fw);
    EXPECT_EQ(img.list().size(), 4u);
    EXPECT_NE(img.list().back(), first_fw);

    PGMIO_BV_LIST no_fw{other};
    PGMIO_BV_LIST empty;
    EXPECT_FALSE(PGMIO_F2P::extract_cmf_section(no_fw, empty, true));
    EXPECT_EQ(no_fw.size(), 1u);
    EXPECT_TRUE(empty.empty());
}

TEST_F(Cmf, OffsetMovesSetPointersOnly)
{
    PGMIO_BIT_VECTOR fw(FW_BYTES * 8, false, PGMIO_CMF_DESCRIPTOR);
    uint8_t* d = fw.get_base_address();
    ASSERT_TRUE(BITASM_MGR::update_cmf_main_image_pointers(d, FW_BYTES, {0x100, 0x200}, {}, {0x40}));
    // Six decision slots: set, unset (0), set, unset (all ones), set, set.
    const V decision = {0x1000, 0, 0x3000, UNSET, 0x5000, 0x6000};
    for (uint32_t i = 0; i < 6; ++i) put64(d, 0x1F30 + 8 * i, decision[i]);

    const std::vector<uint8_t> before(d, d + FW_BYTES);
    PGMIO_F2P::offset_cmf_main_image_pointers(d, FW_BYTES, 0, true);
    EXPECT_EQ(std::vector<uint8_t>(d, d + FW_BYTES), before) << "offset 0 changes nothing, even with the zero flag";

    PGMIO_F2P::offset_cmf_main_image_pointers(d, FW_BYTES, 0x10000, false);
    Block b = read_block(&fw);
    EXPECT_EQ(b.main, (V{0x10100, 0x10200}));
    EXPECT_EQ(b.puf, (V{0x10040}));
    for (uint32_t i = 0; i < 6; ++i) {
        const bool set = decision[i] != 0 && decision[i] != UNSET;
        EXPECT_EQ(get64(d, 0x1F30 + 8 * i), set ? decision[i] + 0x10000 : decision[i]) << i;
    }

    // The zero flag clears the main pointers; an unset first decision
    // pointer gives no decision list, so the assembler leaves the slots as
    // they are (the first stays unset) and none is moved.
    put64(d, 0x1F30, 0);
    std::vector<uint64_t> decision_before(6);
    for (uint32_t i = 0; i < 6; ++i) decision_before[i] = get64(d, 0x1F30 + 8 * i);
    PGMIO_F2P::offset_cmf_main_image_pointers(d, FW_BYTES, 0x10, true);
    b = read_block(&fw);
    EXPECT_EQ(b.main, (V{0, 0}));
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(get64(d, 0x1F30 + 8 * i), decision_before[i]) << i;
    EXPECT_EQ(b.puf, (V{0x10050}));

    // A short firmware section has no pointer block to read.
    std::vector<uint8_t> short_fw(0x100, 0xAB);
    PGMIO_F2P::offset_cmf_main_image_pointers(short_fw.data(), uint32_t(short_fw.size()), 0x10, false);
    EXPECT_EQ(short_fw, std::vector<uint8_t>(0x100, 0xAB));
}

// [main B, main A, firmware] in flash order firmware, A, B: A at
// offset + boot + PUF, B behind A.
TEST_F(Cmf, MainPointersOfAFlashImage)
{
    struct Case {
        const char* what;
        PGMIO_F2P::CMF_UPDATE_OPTIONS options;
        uint32_t puf_size;  // 0: no PUF partition
        V main, puf;
    };
    const uint64_t off = 0x100000;
    const uint64_t a = 0x300, fw = FW_BYTES;
    const Case cases[] = {
        {"plain", {}, 0, {off, off + a}, {}},
        {"firmware size", {.include_cmf_size = true}, 0, {off + fw, off + fw + a}, {}},
        {"relative", {.relative_address = true}, 0, {0, 0}, {}},
        {"PUF data first", {.include_puf_data = true}, 0x8000, {off + 0x8000, off + 0x8000 + a}, {}},
        {"PUF flags without a partition", {.include_puf_data = true, .puf_data_copies = true}, 0, {off, off + a}, {}},
        {"PUF copies end relative addressing",
         {.include_puf_data = true, .puf_data_copies = true, .relative_address = true},
         0x8001,
         {off + 0x8001, off + 0x8001 + a},
         {off, off + 0x4000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PGMIO_FILE_OPTIONS options;
        PGMIO_CCF job{FIO_PATH("out.pof"), "CFG1", &options, 1, 1, false, 0.0, 0.0, false, false};
        if (c.puf_size != 0) {
            CCF_PARTITION p;
            p.m_name = "puf";
            p.m_type = 11;
            p.m_size = c.puf_size;
            ASSERT_TRUE(job.add_partition(PGMIO_CCF::END, p));
        }
        Image img;
        PGMIO_BIT_VECTOR* firmware = img.add(PGMIO_CMF_DESCRIPTOR, FW_BYTES);
        img.add(PGMIO_FPGA_MAIN_DESCRIPTOR, uint32_t(a));
        img.add(PGMIO_BITASM_DATA, 0x40);  // takes space, gets no pointer
        img.add(PGMIO_HPS_MAIN_DESCRIPTOR, 0x500);
        PGMIO_F2P::update_cmf_main_image_pointers(job, img.list(), off, c.options);
        const Block b = read_block(firmware);
        // The HPS image lies behind the bit-assembler data too.
        V expected = c.main;
        if (!c.options.relative_address || c.options.puf_data_copies) expected[1] += 0x40;
        EXPECT_EQ(b.main, expected);
        EXPECT_EQ(b.puf, c.puf);
        EXPECT_TRUE(b.decision.empty());
    }
}

// Flash order: upgrade firmware U, DCIO image D, decision firmware DF,
// factory firmware F, FPGA image M.
TEST_F(Cmf, UpgradeImagePointers)
{
    const uint64_t off = 0x200000, u = FW_BYTES, d = 0x100, f = FW_BYTES + 0x20, g = FW_BYTES + 0x40, m = 0x80;
    for (bool firmware_only : {false, true}) {
        SCOPED_TRACE(firmware_only ? "firmware only" : "upgrade");
        Image img;
        PGMIO_BIT_VECTOR* upgrade = img.add(PGMIO_CMF_DESCRIPTOR, uint32_t(u));
        img.add(PGMIO_DCIO_MAIN_DESCRIPTOR, uint32_t(d));
        PGMIO_BIT_VECTOR* decision = img.add(PGMIO_CMF_DESCRIPTOR, uint32_t(f));
        PGMIO_BIT_VECTOR* factory = img.add(PGMIO_CMF_DESCRIPTOR, uint32_t(g));
        img.add(PGMIO_FPGA_MAIN_DESCRIPTOR, uint32_t(m));
        PGMIO_F2P::CMF_UPDATE_OPTIONS o;
        o.rsu_upgrade = true;
        o.firmware_only = firmware_only;
        o.include_cmf_size = true;
        PGMIO_F2P::update_cmf_main_image_pointers(m_job, img.list(), off, o);

        EXPECT_EQ(read_block(decision).main, (V{off + u}));
        EXPECT_EQ(read_block(upgrade).main, (V{off + u, off + u + d, off + u + d + f}));
        if (!firmware_only) {
            // The main pass starts at the factory firmware with the upgrade
            // sections as its boot offset.
            EXPECT_EQ(read_block(factory).main, (V{off + u + d + f + g}));
        } else {
            // The main pass covers the whole list and updates the firmware
            // nearest the start of the list; every firmware size counts.
            EXPECT_EQ(read_block(factory).main, (V{off + u, off + u + f + g + d}));
        }
    }
}

TEST_F(Cmf, RemoteUpdateUpgradeImage)
{
    const uint64_t off = 0x40000, u = FW_BYTES, d = 0x100, f = FW_BYTES + 0x20, g = FW_BYTES + 0x40, m = 0x80;
    struct Case {
        bool factory, app;
        V upgrade_main, upgrade_decision;
    };
    const Case cases[] = {
        {true, false, {off + u, off + u + d, off + u + d + f}, {u, u + d, u + d + f}},
        {false, true, {}, {u, u + d, 0, u + d + f}},
        {true, true, {}, {u, u + d, u + d + f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "factory " << c.factory << " app " << c.app);
        Image img;
        PGMIO_BIT_VECTOR* upgrade = img.add(PGMIO_CMF_DESCRIPTOR, uint32_t(u));
        img.add(PGMIO_DCIO_MAIN_DESCRIPTOR, uint32_t(d));
        PGMIO_BIT_VECTOR* decision = img.add(PGMIO_CMF_DESCRIPTOR, uint32_t(f));
        PGMIO_BIT_VECTOR* factory = img.add(PGMIO_CMF_DESCRIPTOR, uint32_t(g));
        img.add(PGMIO_FPGA_MAIN_DESCRIPTOR, uint32_t(m));
        img.add(PGMIO_HPS_MAIN_DESCRIPTOR, uint32_t(m));
        PGMIO_F2P::update_upgrade_cmf_main_image_pointers(img.list(), off, c.factory, c.app);
        const Block b = read_block(upgrade);
        EXPECT_EQ(b.main, c.upgrade_main);
        EXPECT_EQ(b.decision, c.upgrade_decision);
        EXPECT_EQ(read_block(decision).main, (V{off + u}));
        // The image behind the factory firmware points relative to it.
        EXPECT_EQ(read_block(factory).main, (V{0, 0}));
    }
}

TEST_F(Cmf, BrokenListsAreInternalErrors)
{
    const char* const source = "pgm/pgmio/pgmio_f2p";
    Image img;
    img.add(PGMIO_CMF_DESCRIPTOR, FW_BYTES);
    img.add(PGMIO_CORE_FRAME, 8);
    PGM_TEST::expect_internal_error("Unknown bv type", source,
                                    [&] { PGMIO_F2P::update_cmf_main_image_pointers(m_job, img.list(), 0, {}); });
    Image no_fw_last;
    no_fw_last.add(PGMIO_FPGA_MAIN_DESCRIPTOR, 8);
    EXPECT_THROW(PGMIO_F2P::update_cmf_main_image_pointers(m_job, no_fw_last.list(), 0, {}), PGM_TEST::InternalError);
    PGMIO_BV_LIST empty;
    EXPECT_THROW(PGMIO_F2P::update_upgrade_cmf_main_image_pointers(empty, 0, true, false), PGM_TEST::InternalError);
    Image ok;
    ok.add(PGMIO_CMF_DESCRIPTOR, FW_BYTES);
    PGM_TEST::expect_internal_error("include_factory_image || include_app_image", source, [&] {
        PGMIO_F2P::update_upgrade_cmf_main_image_pointers(ok.list(), 0, false, false);
    });
}

}  // namespace
