/*
 * Checks the page class PGMIO_LOGICAL_ADDR_DATA and the PGMIO_FLASH_MAPPING container that groups
 * such pages into blocks. The page tests build small buffers and compare the resulting bytes,
 * sizes and used-bit counts, with an independent byte swap as the yardstick for endian changes.
 * The mapping tests fill blocks with heap pages from a helper, then look at index order, counts,
 * lists, removal and copying. Ownership matters throughout: some blocks take over the pages given
 * to them, while others borrow pointers to objects on the test's stack. Misuse checks create an
 * InternalErrorTrap first and then expect an InternalError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

using PAGE = PGMIO_LOGICAL_ADDR_DATA;

// Copies the whole buffer by its byte size, not by the used bits, so fill bytes show up in
// comparisons. A page without data gives an empty vector.
std::vector<uint8_t> data_of(const PAGE& page)
{
    return page.get_data() ? std::vector<uint8_t>(page.get_data(), page.get_data() + page.get_byte_size())
                           : std::vector<uint8_t>();
}

// Reference: the bytes of every word of w bytes in reverse order.
std::vector<uint8_t> swapped(std::vector<uint8_t> bytes, size_t w)
{
    // The bound leaves a partial word at the end untouched: with 6 bytes and w = 4, bytes 4 and 5
    // stay as they are.
    for (size_t i = 0; i + w <= bytes.size(); i += w) std::reverse(bytes.begin() + i, bytes.begin() + i + w);
    return bytes;
}

TEST(FlashPage, ConstructionAndCopies)
{
    PAGE plain;
    EXPECT_TRUE(plain.is_page_locked());
    EXPECT_EQ(plain.get_end_address(), 0xFFFFFFFFu);
    EXPECT_EQ(plain.get_flash_map_type(), PGMIO_FLASH_MAP_DATA);
    EXPECT_EQ(plain.get_nand_reserved_start(), 0u);

    // Size is 20 bits with 12 used, and 20 bits round up to 3 bytes. Without source data the
    // buffer is filled with ones, the erased state.
    PAGE erased(0x100, 0x1FF, nullptr, 20, 12, "P", 7, 0, 0, 1, 1);
    EXPECT_EQ(data_of(erased), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(erased.get_nand_reserved_size(), 0xFFFFFFFFu);
    EXPECT_FALSE(erased.is_page_locked());

    // These two values tell the copy rules apart: the copy constructor resets the placed start to
    // 0 but carries over the extra bytes. The buffer is duplicated, so the two pages can be
    // destroyed independently.
    erased.set_placed_start(5);
    erased.set_extra_bytes(9);
    PAGE copy(erased);
    EXPECT_EQ(copy.get_placed_start(), 0u);
    EXPECT_EQ(copy.get_extra_bytes(), 9u);
    EXPECT_NE(copy.get_data(), erased.get_data());
    EXPECT_EQ(copy.get_flag_a(), 7);

    // Assignment keeps the target's end address, extra bytes and data type.
    const uint8_t bytes[2] = {0x12, 0x34};
    // The target starts with different values in the fields that assignment must keep, so a plain
    // member-by-member copy would fail the checks below. Its 2-byte buffer also has to give way to
    // a 3-byte one.
    PAGE target(0, 0x55, bytes, 16, 16, "T");
    target.set_flash_map_type(PGMIO_FLASH_MAP_UFM);
    target = erased;
    EXPECT_EQ(target.get_name(), "P");
    EXPECT_EQ(target.get_qword_size(), 20u);
    EXPECT_EQ(target.get_start_address(), 0x100u);
    EXPECT_EQ(target.get_end_address(), 0x55u);
    EXPECT_EQ(target.get_extra_bytes(), 0u);
    EXPECT_EQ(target.get_flash_map_type(), PGMIO_FLASH_MAP_UFM);
    EXPECT_EQ(data_of(target), data_of(erased));
    EXPECT_NE(target.get_data(), erased.get_data());

    PGM_TEST::InternalErrorTrap trap;
    // Nine used bits do not fit in a page of eight.
    EXPECT_THROW(PAGE(0, 0, nullptr, 8, 9, "bad"), PGM_TEST::InternalError);
}

TEST(FlashPage, DataOffsetsAndBits)
{
    PAGE page;
    const uint8_t four[4] = {1, 2, 3, 4};
    // Giving a default page data also unlocks it. The count is in bits, so 32 means the four
    // bytes.
    page.set_data(32, four);
    EXPECT_FALSE(page.is_page_locked());
    const uint8_t two[2] = {9, 8};
    page.set_data(16, two);  // the larger buffer stays
    EXPECT_EQ(page.get_qword_size(), 32u);
    EXPECT_EQ(data_of(page), (std::vector<uint8_t>{9, 8, 3, 4}));

    page.set_n_bits_used(24);
    page.set_offset(8);
    // Bits are written from the least significant end, at a position counted from the start of the
    // page and not from the offset of 8. Value 0xA5 at bit 4 puts its low digit 5 into the upper
    // half of byte 0 (0x09 becomes 0x59) and its high digit A into the lower half of byte 1 (0x08
    // becomes 0x0A).
    page.write_bits(4, 8, 0xA5);
    EXPECT_EQ(data_of(page), (std::vector<uint8_t>{0x59, 0x0A, 3, 4}));

    PGM_TEST::InternalErrorTrap trap;
    // Offset plus used bits must stay within the 32 bits of the page: 9 + 24 and 8 + 25 both give
    // 33. The write below ends at 30 + 3 = 33 and fails likewise.
    EXPECT_THROW(page.set_offset(9), PGM_TEST::InternalError);
    EXPECT_THROW(page.set_n_bits_used(25), PGM_TEST::InternalError);
    EXPECT_THROW(page.write_bits(30, 3, 0), PGM_TEST::InternalError);
    EXPECT_THROW(page.set_data(8, nullptr), PGM_TEST::InternalError);
    EXPECT_THROW(page.init_data(0), PGM_TEST::InternalError);
}

TEST(FlashPage, ChangeEndianAgainstAReferenceSwap)
{
    const std::vector<uint8_t> bytes = {0, 1, 2, 3, 4, 5, 6, 7};
    // One conversion: the code the page claims to be in, the code asked for, the bytes wanted and
    // the code the page must report afterwards. The last differs from the target when no
    // reordering takes place or when the target is a symbolic code.
    struct Row {
        uint32_t current, target;
        std::vector<uint8_t> expected;
        uint32_t current_after;
    };
    const Row rows[] = {
        {0, 5, swapped(bytes, 4), 5},              // plain to 4-byte words reversed
        {5, 0, swapped(bytes, 4), 0},              // and back
        {3, 5, swapped(swapped(bytes, 2), 4), 5},  // through plain order
        {5, 5, bytes, 5},                          // already there
        {0, 4, bytes, 0},                          // both plain: nothing changes
        {9, PAGE::PGMIO_PLAIN_ENDIAN, swapped(bytes, 8), 0},
        {0, PAGE::PGMIO_PLAIN_ENDIAN, bytes, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.current) + " -> " + std::to_string(r.target));
        PAGE page(0, 0xFFFFFFFF, bytes.data(), 64, 64, "E");
        // This labels the bytes without moving them, so each row starts from the same buffer. For
        // 3 to 5 the pairs are undone first, giving 1 0 3 2 5 4 7 6, and then the 4-byte words are
        // reversed, giving 2 3 0 1 6 7 4 5.
        page.set_current_endian(r.current);
        EXPECT_TRUE(page.change_endian(r.target));
        EXPECT_EQ(data_of(page), r.expected);
        EXPECT_EQ(page.get_current_endian(), r.current_after);
    }

    // Internal and external codes resolve to the page's own.
    PAGE page(0, 0xFFFFFFFF, bytes.data(), 64, 64, "E");
    page.set_internal_endian(0);
    page.set_external_endian(3);
    EXPECT_TRUE(page.change_endian(PAGE::PGMIO_EXTERNAL_ENDIAN));
    EXPECT_EQ(data_of(page), swapped(bytes, 2));
    EXPECT_TRUE(page.change_endian(PAGE::PGMIO_INTERNAL_ENDIAN));
    EXPECT_EQ(data_of(page), bytes);

    // A part of the page, and a count that is not whole words.
    EXPECT_TRUE(page.change_endian(3, 4, 2));
    EXPECT_EQ(data_of(page), (std::vector<uint8_t>{0, 1, 3, 2, 5, 4, 6, 7}));
    EXPECT_FALSE(page.change_endian(0, 3, 0));
}

TEST(FlashPage, ChangeEndianGrowsAPageOfPartialWords)
{
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    PAGE page(0, 0xFFFFFFFF, bytes, 48, 48, "G");
    // Six bytes do not fill two 4-byte words, so the page is padded with 0xFF to eight before the
    // swap. The second word 5 6 FF FF then becomes FF FF 6 5. The used-bit count stays at 48
    // although the size is now 64.
    EXPECT_TRUE(page.change_endian(5));
    EXPECT_EQ(page.get_qword_size(), 64u);
    EXPECT_EQ(page.get_qword_n_bits_used(), 48u);
    EXPECT_EQ(data_of(page), (std::vector<uint8_t>{4, 3, 2, 1, 0xFF, 0xFF, 6, 5}));

    // 44 bits end in the middle of a byte, which padding to whole words does not cover.
    PAGE odd(0, 0xFFFFFFFF, bytes, 44, 44, "O");
    PGM_TEST::InternalErrorTrap trap;
    EXPECT_THROW(odd.change_endian(3), PGM_TEST::InternalError);
    PAGE small(0, 0xFFFFFFFF, bytes, 32, 32, "S");
    // Four bytes from offset 2 would end at byte 6 of a 4-byte page.
    EXPECT_THROW(small.change_endian(3, 4, 2), PGM_TEST::InternalError);
}

TEST(FlashPage, MergePages)
{
    const uint8_t a[2] = {1, 2};
    const uint8_t b[1] = {3};
    // The addresses run against the list order on purpose: data is joined in list order, while the
    // merged start is the lowest one, 0x10. The merged page is a separate object, and the caller
    // keeps ownership of the inputs.
    std::vector<PAGE*> pages = {new PAGE(0x40, 0xFFFFFFFF, a, 16, 16, "A"), new PAGE(0x10, 0xFFFFFFFF, b, 8, 8, "B")};
    std::unique_ptr<PAGE> merged(PAGE::merge_pages(pages, "AB", 0x80));
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(data_of(*merged), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(merged->get_qword_n_bits_used(), 24u);
    EXPECT_EQ(merged->get_start_address(), 0x10u);
    EXPECT_EQ(merged->get_end_address(), 0x80u);
    EXPECT_EQ(merged->get_name(), "AB");
    // An end address of 0 stands for an open end and becomes 0xFFFFFFFF.
    std::unique_ptr<PAGE> open(PAGE::merge_pages(pages, "AB", 0));
    EXPECT_EQ(open->get_end_address(), 0xFFFFFFFFu);

    // With 4 of its 8 bits used, the second page no longer counts as full, and the merge reports
    // this by returning null. An empty list, in contrast, is an internal error.
    pages[1]->set_n_bits_used(4);
    EXPECT_EQ(PAGE::merge_pages(pages, "AB", 0), nullptr);
    for (PAGE* p : pages) delete p;

    PGM_TEST::InternalErrorTrap trap;
    EXPECT_THROW(PAGE::merge_pages({}, "none", 0), PGM_TEST::InternalError);
}

// A parallel-flash record: one with CFI constants.
std::unique_ptr<PGMIO_PCF_FILE_INFO> cfi_record()
{
    auto record = std::make_unique<PGMIO_PCF_FILE_INFO>();
    const uint32_t siid[2] = {0x89, 0x1B};
    std::vector<PGMIO_CFI_CONSTANTS*> cfi{new PGMIO_CFI_CONSTANTS(siid, "CFI")};
    record->set_cfi_constants(&cfi);
    // The helper frees its constants right after handing them over, so the record must not depend
    // on this pointer.
    delete cfi[0];
    return record;
}

// Makes a heap page for add_page, filled with ones and with every bit used. The CFM0 type differs
// from the default DATA type, so a query that falls back to the default can be told from one that
// found the page.
PAGE* page_named(const char* name, uint32_t bits, uint32_t start = 0, uint8_t locked = 1)
{
    auto* page = new PAGE(start, 0xFFFFFFFF, nullptr, bits, bits, name, 0, 0, locked);
    page->set_flash_map_type(PGMIO_FLASH_MAP_CFM0);
    return page;
}

TEST(FlashMapping, AllBlocksIndexOrder)
{
    PGMIO_FLASH_MAPPING mapping;
    mapping.add_page(PGMIO_BOTTOM_BOOT, page_named("boot", 8, 0x10, 0));
    mapping.add_page(PGMIO_MAIN, page_named("main", 16, 0x20, 1));
    mapping.add_page(PGMIO_TOP_BOOT, page_named("top", 24, 0x30, 1));
    PAGE option(0x40, 0xFFFFFFFF, nullptr, 32, 32, "option", 0, 0, 0);
    mapping.set_option_page(option);

    // Main, bottom boot, top boot, then the option page.
    const char* names[] = {"main", "boot", "top", "option", ""};
    // The fifth column is one past the last page: lookups there must give an empty name and zeros
    // instead of failing.
    const uint32_t sizes[] = {16, 8, 24, 32, 0};
    const uint32_t starts[] = {0x20, 0x10, 0x30, 0x40, 0};
    // Block numbers 9 and 0xFFFFFFFF are no real blocks and are read as all blocks.
    for (uint32_t block : {uint32_t{PGMIO_ALL_BLOCKS}, uint32_t{9}, uint32_t{0xFFFFFFFF}}) {
        for (uint32_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(std::to_string(block) + "/" + std::to_string(i));
            EXPECT_EQ(mapping.get_page_name(block, i), names[i]);
            EXPECT_EQ(mapping.get_page_bit_size(block, i), sizes[i]);
            EXPECT_EQ(mapping.get_qword_page_bit_size(block, i), sizes[i]);
            EXPECT_EQ(mapping.get_page_start_address(block, i), starts[i]);
        }
        EXPECT_EQ(mapping.get_page_flash_map_type(block, 0), PGMIO_FLASH_MAP_CFM0);
        EXPECT_EQ(mapping.get_page_flash_map_type(block, 4), PGMIO_FLASH_MAP_DATA);
        // The lock walk starts with bottom boot.
        EXPECT_FALSE(mapping.is_page_locked(block, 0));
        // Index 1 is the main page here, although the name and size queries put it at 0. So one
        // index can mean different pages in different queries. Past the end the answer is locked.
        EXPECT_TRUE(mapping.is_page_locked(block, 1));
        EXPECT_FALSE(mapping.is_page_locked(block, 3));
        EXPECT_TRUE(mapping.is_page_locked(block, 4));
    }
    // Without a CFI record the option page is not counted.
    EXPECT_EQ(mapping.get_n_pages(PGMIO_ALL_BLOCKS), 3u);
    EXPECT_EQ(mapping.get_n_pages(PGMIO_MAIN), 1u);
}

TEST(FlashMapping, OptionPageCountsOnlyUnlockedOnAParallelFlash)
{
    // Declared before the mapping so that it is destroyed after it, as the mapping holds a plain
    // pointer to it.
    auto record = cfi_record();
    PGMIO_FLASH_MAPPING mapping(record.get());
    mapping.add_page(PGMIO_MAIN, page_named("main", 8));
    EXPECT_EQ(mapping.get_n_pages(PGMIO_ALL_BLOCKS), 1u);
    // The argument is a temporary, so the mapping has to keep a page of its own. While that page
    // is locked the count stays at 1, yet index 1 already finds it.
    mapping.set_option_page(PAGE(0x40, 0xFFFFFFFF, nullptr, 16, 16, "option", 0, 0, 1));
    EXPECT_EQ(mapping.get_n_pages(PGMIO_ALL_BLOCKS), 1u);
    EXPECT_EQ(mapping.get_page_bit_size(PGMIO_ALL_BLOCKS, 1), 16u);  // reachable anyway
    const uint8_t bits[2] = {1, 2};
    mapping.set_option_page_data(0, bits, 16, "ignored");  // unlocks the existing page
    EXPECT_EQ(mapping.get_n_pages(PGMIO_ALL_BLOCKS), 2u);
    EXPECT_EQ(mapping.get_option_page()->get_name(), "option");
    mapping.set_nand_block_name("nand");
    EXPECT_EQ(mapping.get_option_page()->get_second_name(), "nand");
    mapping.set_option_page_start_address(0x99);
    EXPECT_EQ(mapping.get_option_page_start_address(), 0x99u);
}

TEST(FlashMapping, PageListsAndScratchLists)
{
    PGMIO_FLASH_MAPPING mapping;
    for (int i = 0; i < 4; ++i) mapping.add_page(PGMIO_MAIN, page_named("m", 8));
    for (int i = 0; i < 3; ++i) mapping.add_page(PGMIO_HEX_BLOCK, page_named("h", 8, 0x100 * i));
    EXPECT_EQ(mapping.get_pages(PGMIO_MAIN, 3)->size(), 4u);
    EXPECT_EQ(mapping.get_pages(PGMIO_HEX_BLOCK, 0xFFFFFFFF)->size(), 3u);
    // For the HEX block an index selects a list holding just that page, and 0xFFFFFFFF selects all
    // of them. The main block returns its full list whatever the index. The list points at the
    // stored pages, not at copies.
    PGMIO_LOGICAL_ADDR_DATA_LIST* one = mapping.get_pages(PGMIO_HEX_BLOCK, 2);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0], mapping.get_page(PGMIO_HEX_BLOCK, 2));
    EXPECT_EQ(mapping.get_pages(PGMIO_ALL_BLOCKS), nullptr);

    mapping.set_page_start_address(PGMIO_MAIN, 1, 0x500, true);
    mapping.set_page_start_address(PGMIO_MAIN, 9, 0x500, true);  // ignored
    EXPECT_TRUE(mapping.is_page_updated(PGMIO_MAIN, 1));
    EXPECT_FALSE(mapping.is_page_updated(PGMIO_MAIN, 9));
    mapping.set_page_name(PGMIO_MAIN, 2, "named");
    const uint8_t byte[1] = {0x42};
    mapping.get_page(PGMIO_MAIN, 2)->set_data(8, byte);
    ASSERT_NE(mapping.get_page_data_by_name(PGMIO_MAIN, "named"), nullptr);
    EXPECT_EQ(*mapping.get_page_data_by_name(PGMIO_MAIN, "named"), 0x42);
    EXPECT_EQ(mapping.get_page_data_by_name(PGMIO_MAIN, "NAMED"), nullptr);

    mapping.set_page(PGMIO_MAIN, 0, PAGE(0x77, 0, byte, 8, 8, "set"));
    EXPECT_EQ(mapping.get_page_name(PGMIO_MAIN, 0), "set");

    mapping.add_page(PGMIO_RBF_BLOCK, page_named("r", 8));
    // Drops the HEX and RBF pages and puts updated main pages back to start address 0, so the
    // 0x500 set above is gone.
    mapping.reset_updated_pages();
    EXPECT_EQ(mapping.get_n_pages(PGMIO_HEX_BLOCK), 0u);
    EXPECT_EQ(mapping.get_n_pages(PGMIO_RBF_BLOCK), 0u);
    EXPECT_EQ(mapping.get_page_start_address(PGMIO_MAIN, 1), 0u);
    EXPECT_FALSE(mapping.is_page_updated(PGMIO_MAIN, 1));

    // Ownership is taken before the removal, because remove_page unlinks the page without deleting
    // it. Three pages remain, so index 3 is out of range for the second call.
    std::unique_ptr<PAGE> removed(mapping.get_page(PGMIO_MAIN, 3));
    mapping.remove_page(PGMIO_MAIN, 3);
    EXPECT_EQ(mapping.get_n_pages(PGMIO_MAIN), 3u);

    PGM_TEST::InternalErrorTrap trap;
    EXPECT_THROW(mapping.remove_page(PGMIO_MAIN, 3), PGM_TEST::InternalError);
    EXPECT_THROW(mapping.add_page(PGMIO_ALL_BLOCKS, nullptr), PGM_TEST::InternalError);
    EXPECT_THROW(mapping.set_page_name(8, 0, "x"), PGM_TEST::InternalError);
    EXPECT_THROW(PGMIO_FLASH_MAPPING(static_cast<const PGMIO_PCF_FILE_INFO*>(nullptr)), PGM_TEST::InternalError);
}

TEST(FlashMapping, CopyTakesTheOwnedBlocksOnly)
{
    auto record = cfi_record();
    PGMIO_FLASH_MAPPING mapping(record.get());
    mapping.add_page(PGMIO_MAIN, page_named("main", 8));
    mapping.add_page(PGMIO_BOTTOM_BOOT, page_named("boot", 8));
    mapping.add_page(PGMIO_HEX_BLOCK, page_named("hex", 8));
    PAGE rbf(0, 0xFFFFFFFF, nullptr, 8, 8, "rbf");
    PAGE pr(0, 0xFFFFFFFF, nullptr, 8, 8, "pr");
    PAGE cmf(0, 0xFFFFFFFF, nullptr, 8, 8, "cmf");
    // The RBF page must come from the heap because resetting the mapping deletes it. The page pr
    // lives on the stack and sits in two blocks at once, so the mapping must not delete it. Both
    // pr and cmf are also destroyed before the mapping, whose destructor therefore must not follow
    // those pointers.
    mapping.add_page(PGMIO_RBF_BLOCK, new PAGE(rbf));
    mapping.add_page(PGMIO_PR_SOF_BLOCK, &pr);
    mapping.add_page(PGMIO_PARTITION_BLOCK, &pr);
    mapping.set_cmf_data_ptr(&cmf);
    mapping.set_option_page(PAGE(0, 0xFFFFFFFF, nullptr, 8, 8, "option"));
    mapping.set_flash_options_value(0x1234);
    mapping.set_data_checksum(77);

    PGMIO_FLASH_MAPPING copy(mapping);
    EXPECT_EQ(copy.get_pcf_file_info(), record.get());
    EXPECT_EQ(copy.get_page_name(PGMIO_MAIN, 0), "main");
    // Owned pages are duplicated, so each mapping can free its own. Blocks with borrowed pages and
    // the CMF pointer start out empty in the copy.
    EXPECT_NE(copy.get_page(PGMIO_MAIN, 0), mapping.get_page(PGMIO_MAIN, 0));
    EXPECT_EQ(copy.get_page_name(PGMIO_HEX_BLOCK, 0), "hex");
    EXPECT_NE(copy.get_option_page(), mapping.get_option_page());
    EXPECT_EQ(copy.get_n_pages(PGMIO_RBF_BLOCK), 0u);
    EXPECT_EQ(copy.get_n_pages(PGMIO_PR_SOF_BLOCK), 0u);
    EXPECT_EQ(copy.get_n_pages(PGMIO_PARTITION_BLOCK), 0u);
    EXPECT_EQ(copy.get_cmf_data_ptr(), nullptr);
    EXPECT_EQ(copy.get_flash_options_value(), 0x1234u);
    EXPECT_EQ(copy.get_data_checksum(), 77u);
    // The RBF pages are released by reset_updated_pages.
    mapping.reset_updated_pages();
}

}  // namespace
