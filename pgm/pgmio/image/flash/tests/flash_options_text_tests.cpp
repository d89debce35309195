// The FLASH_OPTIONS partition text: writing, parsing and their round trip.
#include <gtest/gtest.h>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"

namespace {

// Makes a heap page that the mapping takes over through add_page. All its bits count as used.
PGMIO_LOGICAL_ADDR_DATA* page(uint32_t start, uint32_t bits, const std::string& name, uint8_t locked = 1)
{
    return new PGMIO_LOGICAL_ADDR_DATA(start, 0xFFFFFFFFu, nullptr, bits, bits, name, 0, 0, locked);
}

// The part of a page that the text can carry. The defaulted comparison lets whole page lists be
// checked at once, in order; lock state, map type and data need checks of their own.
struct PageView {
    std::string name;
    uint32_t start;
    uint64_t bits;
    bool operator==(const PageView&) const = default;
};

// The list is dereferenced unchecked, so block must name a single block: for PGMIO_ALL_BLOCKS
// get_pages returns null.
std::vector<PageView> pages_of(PGMIO_FLASH_MAPPING& m, uint32_t block)
{
    std::vector<PageView> out;
    for (const PGMIO_LOGICAL_ADDR_DATA* p : *m.get_pages(block)) {
        out.push_back({p->get_name(), p->get_start_address(), p->get_qword_size()});
    }
    return out;
}

// The prefix is taken by value because the formatter changes the string in place. A non-empty
// prefix shows where new entries go relative to text already there.
std::string format(const PGMIO_FLASH_MAPPING& m, uint32_t family, std::string prefix = "")
{
    PGMIO_FLASH_MAPPING::format_partition_tag_string(m, prefix, family);
    return prefix;
}

}  // namespace

TEST(PartitionText, ParsesMainAndTopBootPagesFilledWithOnes)
{
    PGMIO_FLASH_MAPPING m;
    // An entry is a kind letter joined to the name, then start address and size in bits, both
    // hexadecimal, closed by a semicolon. The last argument is the lock state given to the pages.
    ASSERT_TRUE(m.parse_partition_tag_string("mPAGE_0 00000000 00800000;tAPP 00100000 00000800;", "CFI_64MB", 1));
    ASSERT_EQ(pages_of(m, PGMIO_MAIN), (std::vector<PageView>{{"PAGE_0", 0, 0x800000}}));
    ASSERT_EQ(pages_of(m, PGMIO_TOP_BOOT), (std::vector<PageView>{{"APP", 0x100000, 0x800}}));
    const PGMIO_LOGICAL_ADDR_DATA* app = m.get_page(PGMIO_TOP_BOOT, 0);
    EXPECT_EQ(app->get_qword_n_bits_used(), 0x800u);
    EXPECT_TRUE(app->is_page_locked());
    ASSERT_NE(app->get_data(), nullptr);
    // 0x800 bits are 0x100 bytes.
    for (uint64_t i = 0; i < 0x100; ++i) ASSERT_EQ(app->get_data()[i], 0xFF);

    PGMIO_FLASH_MAPPING unlocked;
    ASSERT_TRUE(unlocked.parse_partition_tag_string("mP 00000000 00000010;", "CFI_64MB", 0));
    EXPECT_FALSE(unlocked.get_page(PGMIO_MAIN, 0)->is_page_locked());
}

TEST(PartitionText, RoundTripOfEveryBlockKind)
{
    PGMIO_FLASH_MAPPING m;
    m.add_page(PGMIO_BOTTOM_BOOT, page(0x0, 0x100, "BOOT"));
    m.add_page(PGMIO_MAIN, page(0x10000, 0x800000, "Page_0"));
    m.add_page(PGMIO_MAIN, page(0x200000, 0x40, "Page_1"));
    m.add_page(PGMIO_TOP_BOOT, page(0x300000, 0x20, "TOP"));
    m.add_page(PGMIO_HEX_BLOCK, page(0x400000, 0x18, "user.hex"));
    // HEX pages have no letter of their own and are written with t like top-boot pages.
    const std::string text = format(m, 10);
    EXPECT_EQ(text,
              "bBOOT 00000000 00000100;"
              "mPage_0 00010000 00800000;mPage_1 00200000 00000040;"
              "tTOP 00300000 00000020;tuser.hex 00400000 00000018;");

    PGMIO_FLASH_MAPPING back;
    ASSERT_TRUE(back.parse_partition_tag_string(text, "KRDQ64", 1));
    EXPECT_EQ(pages_of(back, PGMIO_BOTTOM_BOOT), pages_of(m, PGMIO_BOTTOM_BOOT));
    EXPECT_EQ(pages_of(back, PGMIO_MAIN), pages_of(m, PGMIO_MAIN));
    // HEX pages come back as top-boot pages.
    EXPECT_EQ(pages_of(back, PGMIO_TOP_BOOT),
              (std::vector<PageView>{{"TOP", 0x300000, 0x20}, {"user.hex", 0x400000, 0x18}}));
    // The block kind of the HEX page is lost in parsing, but the text is stable: writing the
    // parsed mapping gives the same string again.
    EXPECT_EQ(format(back, 10), text);
}

TEST(PartitionText, CmfPageIsWrittenFromItsPlacedRange)
{
    PGMIO_FLASH_MAPPING m;
    PGMIO_LOGICAL_ADDR_DATA cmf(0, 0xFFFFFFFFu, nullptr, 8, 8, "CMF");
    cmf.set_placed_start(0x1000);
    cmf.set_placed_end(0x1FFF);
    m.set_cmf_data_ptr(&cmf);
    // The placed range includes its end, so 0x1000 to 0x1FFF is 0x1000 bytes, written as 0x8000
    // bits. The page's own size of 8 bits plays no part, and the entry follows the prefix.
    EXPECT_EQ(format(m, 10, "x;"), "x;bCMF 00001000 00008000;");
}

TEST(PartitionText, InternalFlashRoundTrip)
{
    // Parsing: the ICB entry is dropped, main pages become CFM0 and CFM1,
    // the top-boot entry the UFM page of the main block.
    PGMIO_FLASH_MAPPING m;
    // The names X and Y are replaced by CFM0 and CFM1 in order of appearance, while U keeps its
    // name and gets just the UFM type. That type is what turns it back into a t entry on writing,
    // although it sits in the main block.
    ASSERT_TRUE(m.parse_partition_tag_string(
        "bICB 00000000 00001000;mX 00000000 00000100;mY 00000100 00000100;tU 00000200 00000080;", "KLDF12", 1));
    EXPECT_EQ(m.get_n_pages(PGMIO_BOTTOM_BOOT), 0u);
    EXPECT_EQ(m.get_n_pages(PGMIO_TOP_BOOT), 0u);
    ASSERT_EQ(pages_of(m, PGMIO_MAIN),
              (std::vector<PageView>{{"CFM0", 0, 0x100}, {"CFM1", 0x100, 0x100}, {"U", 0x200, 0x80}}));
    EXPECT_EQ(m.get_page(PGMIO_MAIN, 0)->get_flash_map_type(), PGMIO_FLASH_MAP_CFM0);
    EXPECT_EQ(m.get_page(PGMIO_MAIN, 1)->get_flash_map_type(), PGMIO_FLASH_MAP_CFM1);
    EXPECT_EQ(m.get_page(PGMIO_MAIN, 2)->get_flash_map_type(), PGMIO_FLASH_MAP_UFM);

    // Writing: the ICB entry goes in front of everything the text held.
    EXPECT_EQ(format(m, 72, "PREV;"),
              "bICB 00000000 00001000;PREV;mCFM0 00000000 00000100;mCFM1 00000100 00000100;tU 00000200 00000080;");

    // A main page named after a serial configuration device keeps its name.
    PGMIO_FLASH_MAPPING asc;
    ASSERT_TRUE(asc.parse_partition_tag_string("mKRDQ64 00000000 00000010;mZ 00000010 00000010;", "KLDF12", 1));
    EXPECT_EQ(asc.get_page_name(PGMIO_MAIN, 0), "KRDQ64");
    // The device-named page does not use up a CFM number, so the next page is CFM0 and not CFM1.
    EXPECT_EQ(asc.get_page_name(PGMIO_MAIN, 1), "CFM0");
}

TEST(PartitionText, CfiNamesOptionAndNandEntries)
{
    PGMIO_LOGICAL_ADDR_DATA option(0x20000, 0xFFFFFFFFu, nullptr, 0x400, 0x400, "OPTION", 0, 0, 0);
    {
        PGMIO_FLASH_MAPPING m;
        m.add_page(PGMIO_MAIN, page(0, 0x10, "CFI_1GB"));
        m.add_page(PGMIO_MAIN, page(0x10, 0x10, "CFI_64MB"));
        m.set_option_page(option);
        // The unit at the end of a CFI name is written with a small b, so 1GB becomes 1Gb and 64MB
        // becomes 64Mb.
        EXPECT_EQ(format(m, 40), "mCFI_1Gb 00000000 00000010;mCFI_64Mb 00000010 00000010;oOPTION 00020000 00000400;");
    }
    PGMIO_FLASH_MAPPING m;
    m.add_page(PGMIO_MAIN, page(0, 0x10, "CFI_1GB"));
    m.set_option_page(option);
    // The flag goes on the mapping's own option page, since changing the local one would have no
    // effect after set_option_page. It makes the CFI_ prefix come out as NAND_ and adds the n
    // entry, built from the second name and the reserved range.
    m.get_option_page()->set_nand_flag(true);
    m.get_option_page()->set_nand_reserved_start(0x800000);
    m.get_option_page()->set_nand_reserved_size(0x20000);
    m.set_nand_block_name("NRB");
    const std::string text = format(m, 40);
    EXPECT_EQ(text, "mNAND_1Gb 00000000 00000010;oOPTION 00020000 00000400;nNRB 00800000 00020000;");

    PGMIO_FLASH_MAPPING back;
    ASSERT_TRUE(back.parse_partition_tag_string(text, "CFI_1GB", 1));
    const PGMIO_LOGICAL_ADDR_DATA* o = back.get_option_page();
    ASSERT_NE(o, nullptr);
    // The option page comes back unlocked even though the pages were parsed with lock state 1.
    EXPECT_FALSE(o->is_page_locked());
    EXPECT_EQ(o->get_start_address(), 0x20000u);
    EXPECT_TRUE(o->get_nand_flag());
    EXPECT_EQ(o->get_nand_reserved_start(), 0x800000u);
    EXPECT_EQ(o->get_nand_reserved_size(), 0x20000u);
    EXPECT_EQ(o->get_second_name(), "NRB");
    EXPECT_EQ(format(back, 40), text);

    // A NAND entry without option page makes a locked placeholder.
    PGMIO_FLASH_MAPPING nand_only;
    ASSERT_TRUE(nand_only.parse_partition_tag_string("nNRB 00800000 00020000;", "CFI_1GB", 0));
    ASSERT_NE(nand_only.get_option_page(), nullptr);
    // Here too the lock argument is overridden, this time from 0 to locked, and the start address
    // 0xFFFFFFFF marks that no option entry was read.
    EXPECT_TRUE(nand_only.get_option_page()->is_page_locked());
    EXPECT_EQ(nand_only.get_option_page()->get_start_address(), 0xFFFFFFFFu);
    EXPECT_EQ(nand_only.get_option_page()->get_nand_reserved_size(), 0x20000u);
}

TEST(PartitionText, EntriesWithoutTerminatorAndFlashBlocks)
{
    PGMIO_FLASH_MAPPING m;
    // Text after the last semicolon is dropped without an error: A is kept and B is lost. With no
    // semicolon at all, parsing still succeeds and yields no pages.
    ASSERT_TRUE(m.parse_partition_tag_string("mA 00000000 00000008;mB 00000008 00000008", "CFI_64MB", 1));
    EXPECT_EQ(m.get_n_pages(PGMIO_MAIN), 1u);
    PGMIO_FLASH_MAPPING none;
    ASSERT_TRUE(none.parse_partition_tag_string("mA 00000000 00000008", "CFI_64MB", 1));
    EXPECT_EQ(none.get_n_pages(PGMIO_MAIN), 0u);

    PGMIO_FLASH_MAPPING krds;
    // These entries have no kind letter. The name is recognised in either case, kept whole as
    // written and put in the main block. Two pages over the same range are accepted.
    ASSERT_TRUE(krds.parse_partition_tag_string("KRDS16 00000000 00001000;krds16 00000000 00001000;", "CFI_64MB", 1));
    EXPECT_EQ(pages_of(krds, PGMIO_MAIN), (std::vector<PageView>{{"KRDS16", 0, 0x1000}, {"krds16", 0, 0x1000}}));
}

TEST(PartitionText, MalformedTextIsRejected)
{
    // All rows run with a bound of 0x1000 bits. The rows with too many CFM or UFM pages stay far
    // below it, so they fail on the page count alone. In the row just above it, 0x800 + 0x800 + 1
    // makes 0x1001.
    struct Case {
        const char* text;
        const char* device;
    } cases[] = {
        {"xFOO 00000000 00000008;", "CFI_64MB"},
        {"mA;", "CFI_64MB"},
        {";", "CFI_64MB"},
        {"mA 00000000;", "CFI_64MB"},
        {"mA 0000000G 00000008;", "CFI_64MB"},
        {"mA zz 00000008;", "CFI_64MB"},
        {"mA 00000000 00000008;mB 00000008;", "CFI_64MB"},
        {"mX 0 1;mY 1 1;mZ 2 1;", "KLDF12"},             // a third CFM page
        {"tU 0 8;tV 8 8;", "KLDF12"},                    // a second UFM page
        {"mBIG 00000000 00010000;", "CFI_64MB"},         // above the bound below
        {"mA 0 800;tB 800 800;oC 1000 1;", "CFI_64MB"},  // together one bit above it
        {"mA 0 FFFFFFFF;mA 0 FFFFFFFF;", "CFI_64MB"},
    };
    for (const Case& c : cases) {
        // A fresh mapping for each row, since parsing needs an empty one and a failed row must not
        // affect the next.
        PGMIO_FLASH_MAPPING m;
        EXPECT_FALSE(m.parse_partition_tag_string(c.text, c.device, 1, 0x1000)) << c.text;
    }
}

TEST(PartitionText, PagesTogetherFillTheBoundAtMost)
{
    PGMIO_FLASH_MAPPING m;
    // 0x800 + 0x400 + 0x400 is exactly 0x1000, which is still allowed. The option page counts
    // towards the sum but belongs to neither block counted below, hence 2.
    ASSERT_TRUE(m.parse_partition_tag_string("mA 0 800;tB 800 400;oC C00 400;", "CFI_64MB", 1, 0x1000));
    EXPECT_EQ(m.get_n_pages(PGMIO_MAIN) + m.get_n_pages(PGMIO_TOP_BOOT), 2u);
    // The dropped ICB entry of an internal flash allocates nothing and so
    // counts for nothing.
    PGMIO_FLASH_MAPPING internal;
    // The ICB size alone would break the bound. The other two entries fill it exactly, and both
    // land in the main block.
    ASSERT_TRUE(internal.parse_partition_tag_string("bICB 0 FFFFFFFF;mX 0 800;tU 800 800;", "KLDF12", 1, 0x1000));
    EXPECT_EQ(internal.get_n_pages(PGMIO_MAIN), 2u);
}

TEST(PartitionText, ParsingIntoAMappingWithPagesIsMisuse)
{
    PGM_TEST::InternalErrorTrap trap;
    PGMIO_FLASH_MAPPING m;
    m.add_page(PGMIO_MAIN, page(0, 8, "A"));
    // Caught by hand because the failed condition and the file name are checked too. Unlike
    // malformed text, which returns false, a mapping that already has pages is a caller error.
    try {
        m.parse_partition_tag_string("mB 00000000 00000008;", "CFI_64MB", 1);
        FAIL() << "no internal error";
    } catch (const PGM_TEST::InternalError& e) {
        EXPECT_EQ(e.condition, "index == 0");
        EXPECT_EQ(e.file, "pgm/pgmio/pgmio_flash_mapping");
    }
}
