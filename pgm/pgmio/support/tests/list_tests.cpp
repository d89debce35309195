/*
 * Checks PGMIO_LIST with strings, pointers and value items: moving blocks, adding and deleting by
 * index, reading out of range and sharing one default item. The string tests build a list with
 * letters, change it and compare the result of joined, so the order of items reads as plain text.
 * The specialisation for ITEM has to stand before the first use of a list of ITEM, because the
 * language does not allow it afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "pgmio_list.h"

namespace {

// A value item with its own default, as the job's partitions have.
struct ITEM {
    std::string name;
    unsigned first = 0;
};

}  // namespace

template <>
struct PGMIO_LIST_DEFAULT_ITEM<ITEM> {
    // The 10 differs from the member initializer 0, so a test can tell this default from a plainly
    // constructed ITEM.
    static ITEM make() { return ITEM{"", 10}; }
};

namespace {

PGMIO_LIST<std::string> letters(const char* text)
{
    PGMIO_LIST<std::string> list;
    for (const char* p = text; *p; ++p) list.push_back(std::string(1, *p));
    return list;
}

std::string joined(const PGMIO_LIST<std::string>& list)
{
    std::string out;
    for (const std::string& s : list) out += s;
    return out;
}

// delta is the number of places the block shifts, negative towards the front. When ok is false,
// after equals before, because a refused move must leave the list alone.
struct MOVE_CASE {
    const char* before;
    int first, count, delta;
    bool ok;
    const char* after;
};

TEST(PgmioList, MoveBlocks)
{
    // The first case moves CD from index 2 to 1, giving A, CD, B, E. The block must lie inside the
    // list before and after the move: two items from 0 may shift by 3 and end at 5, but not by 4.
    // An empty block still needs an existing first index, so 2 passes and 5 fails in a list of
    // five.
    const MOVE_CASE cases[] = {
        {"ABCDE", 2, 2, -1, true, "ACDBE"},
        {"ABCDE", 0, 2, 1, true, "CABDE"},
        {"ABCDE", 3, 1, 1, true, "ABCED"},    // move_down at n - 2 swaps the last two
        {"ABCDE", 4, 1, 1, false, "ABCDE"},   // move_down at n - 1
        {"ABCDE", 0, 1, -1, false, "ABCDE"},  // move_up at 0
        {"ABC", 1, 2, -1, true, "BCA"},
        {"ABC", 0, 1, 1, true, "BAC"},
        {"AB", 0, 1, 1, true, "BA"},
        {"ABCDE", 3, 2, -3, true, "DEABC"},
        {"ABCDE", 0, 2, 3, true, "CDEAB"},
        {"ABCDE", 0, 2, 4, false, "ABCDE"},   // past the end
        {"ABCDE", 4, 2, -1, false, "ABCDE"},  // block outside the list
        {"ABCDE", -1, 1, 1, false, "ABCDE"},
        {"ABCDE", 1, -1, 1, false, "ABCDE"},
        {"ABCDE", 2, 0, 0, true, "ABCDE"},
        {"ABCDE", 5, 0, 0, false, "ABCDE"},
        {"", 0, 0, 0, false, ""},
    };
    for (const MOVE_CASE& c : cases) {
        PGMIO_LIST<std::string> list = letters(c.before);
        EXPECT_EQ(list.move(c.first, c.count, c.delta), c.ok)
            << c.before << " " << c.first << "," << c.count << "," << c.delta;
        EXPECT_EQ(joined(list), c.after) << c.before << " " << c.first << "," << c.count << "," << c.delta;
    }
    PGMIO_LIST<std::string> list = letters("ABC");
    // BC moves up over A, giving BCA. Then B at index 0 moves down past C, giving CBA.
    EXPECT_TRUE(list.move_up(1, 2));
    EXPECT_EQ(joined(list), "BCA");
    EXPECT_TRUE(list.move_down(0, 1));
    EXPECT_EQ(joined(list), "CBA");
}

TEST(PgmioList, AddAndDeleteByIndex)
{
    PGMIO_LIST<std::string> list = letters("AB");
    // 0xFFFFFFFF appends, and so does an index equal to the size: D goes in at 3 when three items
    // exist. With four items, 5 would leave a gap and is refused.
    EXPECT_TRUE(list.add_item("C", 0xFFFFFFFF));
    EXPECT_TRUE(list.add_item("D", 3));
    EXPECT_FALSE(list.add_item("X", 5));
    EXPECT_TRUE(list.add_item("0", 0));
    EXPECT_TRUE(list.add_item("1", 2));
    EXPECT_EQ(joined(list), "0A1BCD");
    EXPECT_EQ(list.n_items(), 6u);

    // For deletion 0xFFFFFFFF names the last item, here D. Index 4 then removes C and index 1
    // removes A, which leaves three items, so index 3 is refused.
    EXPECT_TRUE(list.del_item(0xFFFFFFFF));
    EXPECT_EQ(joined(list), "0A1BC");
    EXPECT_TRUE(list.del_item(4));
    EXPECT_TRUE(list.del_item(1));
    EXPECT_FALSE(list.del_item(3));
    EXPECT_EQ(joined(list), "01B");
    EXPECT_TRUE(list.clr_list());
    EXPECT_EQ(list.n_items(), 0u);
    EXPECT_FALSE(list.del_item(0xFFFFFFFF));
    EXPECT_FALSE(list.del_item(0));
}

TEST(PgmioList, PointerListNeverDeletesPointees)
{
    // ASan reports a double delete if the list deleted any pointee.
    int* a = new int(1);
    int* b = new int(2);
    {
        PGMIO_LIST<int*> list;
        list.add_item(a, 0xFFFFFFFF);
        list.add_item(b, 0xFFFFFFFF);
        EXPECT_EQ(list.get_item(1), b);
        EXPECT_EQ(list.get_item(2), nullptr);
        PGMIO_LIST<int*> copy(list);
        EXPECT_EQ(copy.get_item(0), a);
        // The copy holds its own array of the same pointers, so deleting from one list or clearing
        // the other does not disturb either. After the assignment both hold only b.
        list.del_item(0);
        copy.clr_list();
        copy = list;
        EXPECT_EQ(copy.get_item(0), b);
    }
    delete a;
    delete b;
}

TEST(PgmioList, OutOfRangeItemIsAFreshDefault)
{
    PGMIO_LIST<ITEM> list;
    list.add_item(ITEM{"p", 3}, 0);
    EXPECT_EQ(list.get_item(0).first, 3u);

    ITEM& missing = list.get_item(1);
    EXPECT_EQ(missing.first, 10u);
    EXPECT_EQ(missing.name, "");
    missing.first = 99;  // must not leak into later reads
    missing.name = "changed";

    PGMIO_LIST<ITEM> other;
    EXPECT_EQ(other.get_item(0).first, 10u);
    EXPECT_EQ(other.get_item(0).name, "");
    const PGMIO_LIST<ITEM>& read_only = list;
    EXPECT_EQ(read_only.get_item(7).first, 10u);
    // A const read out of range returns the shared default itself, so the addresses must match.
    EXPECT_EQ(&read_only.get_item(7), &PGMIO_LIST<ITEM>::default_item());

    // In range the reference is the item itself.
    list.get_item(0).first = 4;
    EXPECT_EQ(list[0].first, 4u);
}

TEST(PgmioList, DefaultItemSafeUnderConcurrentFirstUse)
{
    // A type local to this test has had no list before, so the threads really compete to create
    // its default item.
    struct LATE {
        int value = 7;
    };
    const LATE* seen[4] = {};
    std::thread threads[4];
    for (int i = 0; i < 4; ++i) {
        threads[i] = std::thread([&seen, i] {
            const PGMIO_LIST<LATE> list;
            // Each thread writes only its own slot, and the slots are read after join, so no lock
            // is needed.
            seen[i] = &list.get_item(0);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const LATE* p : seen) {
        EXPECT_EQ(p, seen[0]);
        EXPECT_EQ(p->value, 7);
    }
}

}  // namespace
