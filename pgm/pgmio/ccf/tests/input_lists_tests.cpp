// Conversion job: the auxiliary input file lists and the partitions, with
// the rankings their additions record.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ccf_test_helpers.h"
#include "pgm_test_support.h"
#include "pgmio_ccf_export.h"

namespace {

using CCF_TEST::END;
using CCF_TEST::SOURCE;

// Pairs compare by value, so a whole record of additions can be checked against one braced list of
// kind and index.
typedef std::vector<std::pair<uint32_t, uint32_t>> RANKS;

// Keeps the stored order, so the expected lists below also check the order in which additions were
// recorded.
RANKS list_ranks(const PGMIO_CCF& job)
{
    RANKS out;
    for (const PGMIO_CCF::CCF_RANK& r : *job.get_rankings()) out.emplace_back(r.kind, r.index);
    return out;
}

// Sets m_name as well as the path, because the tests tell records apart by m_name. The offset
// given here is the record's own one, as opposed to the offset argument of the add methods.
HEX_FILE hex(const std::string& name, uint32_t offset = 0)
{
    HEX_FILE file(FIO_PATH(name), offset, false);
    file.m_name = name;
    return file;
}

class InputListsTest : public ::testing::Test {
protected:
    // Has to stay above job: members are built in declaration order, and job is handed the address
    // of options.
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF job{FIO_PATH("out.pof"), "CFG1", &options, 1, 1, false, 0.0, 0.0, false, false};
};

// The five lists through one table of their operations.
struct LIST_OPS {
    const char* name;
    // Expected kind in the rankings. Top boot and main block share 0, so a ranking alone does not
    // tell these two lists apart.
    uint32_t kind;
    bool data;  // HEX or RBF: final positions, offset and second address
    // Arguments are the record, position, offset and second address. The boot and main block rows
    // drop the last one, since their add methods do not take it.
    bool (*add)(PGMIO_CCF&, const HEX_FILE*, unsigned, uint32_t, uint32_t);
    HEX_FILE& (*get)(PGMIO_CCF&, unsigned);
    uint32_t (*count)(const PGMIO_CCF&);
    bool (*del)(PGMIO_CCF&, unsigned);
};

const LIST_OPS LISTS[] = {
    {"top boot", 0, false,
     [](PGMIO_CCF& j, const HEX_FILE* f, unsigned p, uint32_t o, uint32_t) { return j.add_top_boot_file(f, p, o); },
     [](PGMIO_CCF& j, unsigned p) -> HEX_FILE& { return j.get_top_boot_file(p); },
     [](const PGMIO_CCF& j) { return j.get_n_top_boot_files(); },
     [](PGMIO_CCF& j, unsigned p) { return j.del_top_boot_file(p); }},
    {"main block", 0, false,
     [](PGMIO_CCF& j, const HEX_FILE* f, unsigned p, uint32_t o, uint32_t) { return j.add_main_block_file(f, p, o); },
     [](PGMIO_CCF& j, unsigned p) -> HEX_FILE& { return j.get_main_block_file(p); },
     [](const PGMIO_CCF& j) { return j.get_n_main_block_files(); },
     [](PGMIO_CCF& j, unsigned p) { return j.del_main_block_file(p); }},
    {"bottom boot", 3, false,
     [](PGMIO_CCF& j, const HEX_FILE* f, unsigned p, uint32_t o, uint32_t) { return j.add_bottom_boot_file(f, p, o); },
     [](PGMIO_CCF& j, unsigned p) -> HEX_FILE& { return j.get_bottom_boot_file(p); },
     [](const PGMIO_CCF& j) { return j.get_n_bottom_boot_files(); },
     [](PGMIO_CCF& j, unsigned p) { return j.del_bottom_boot_file(p); }},
    {"hex", 4, true,
     [](PGMIO_CCF& j, const HEX_FILE* f, unsigned p, uint32_t o, uint32_t s) { return j.add_hex_file(f, p, o, s); },
     [](PGMIO_CCF& j, unsigned p) -> HEX_FILE& { return j.get_hex_file(p); },
     [](const PGMIO_CCF& j) { return j.get_n_hex_files(); },
     [](PGMIO_CCF& j, unsigned p) { return j.del_hex_file(p); }},
    {"rbf", 8, true,
     [](PGMIO_CCF& j, const HEX_FILE* f, unsigned p, uint32_t o, uint32_t s) { return j.add_rbf_file(f, p, o, s); },
     [](PGMIO_CCF& j, unsigned p) -> HEX_FILE& { return j.get_rbf_file(p); },
     [](const PGMIO_CCF& j) { return j.get_n_rbf_files(); },
     [](PGMIO_CCF& j, unsigned p) { return j.del_rbf_file(p); }},
};

TEST_F(InputListsTest, AddPlacesCopiesAndRanks)
{
    for (const LIST_OPS& l : LISTS) {
        // Rankings belong to the job and outlive removals, so a job shared between rows would
        // carry the three entries of the previous list into the next comparison.
        PGMIO_CCF one(FIO_PATH("out.pof"), "CFG1", &options, 1, 1, false, 0.0, 0.0, false, false);
        const HEX_FILE a = hex("a", 0x11), b = hex("b", 0x22), c = hex("c", 0x33);
        ASSERT_TRUE(l.add(one, &a, END, 0x100, 0x1FF)) << l.name;
        ASSERT_TRUE(l.add(one, &b, END, 0x200, END)) << l.name;
        // Insertion at 0 shifts the others: a gives [a], b gives [a, b], and c in front gives [c,
        // a, b], hence the "cab" below.
        ASSERT_TRUE(l.add(one, &c, 0, 0x300, 0x3FF)) << l.name;
        // With three records the append position is 3, so 4 lies one beyond it.
        EXPECT_FALSE(l.add(one, &c, 4, 0, 0)) << l.name;  // past the end: nothing, no ranking
        EXPECT_FALSE(l.add(one, nullptr, END, 0, 0)) << l.name;
        ASSERT_EQ(l.count(one), 3u) << l.name;
        EXPECT_EQ(l.get(one, 0).m_name + l.get(one, 1).m_name + l.get(one, 2).m_name, "cab") << l.name;
        // Insertion at a given position writes the offset argument into the copy in both groups of
        // lists: 0x300 replaces the 0x33 that c came with.
        EXPECT_EQ(l.get(one, 0).m_offset, 0x300u) << l.name;
        // Later insertions do not renumber earlier rankings. In a data list a was recorded at 0
        // and keeps that entry, although c has since pushed it to position 1.
        if (l.data) {
            // END becomes the final position; every record takes offset and
            // second address.
            EXPECT_EQ(list_ranks(one), (RANKS{{l.kind, 0}, {l.kind, 1}, {l.kind, 0}})) << l.name;
            EXPECT_EQ(l.get(one, 1).m_offset, 0x100u) << l.name;
            EXPECT_EQ(l.get(one, 1).m_second_address, 0x1FFu) << l.name;
            EXPECT_EQ(l.get(one, 2).m_second_address, END) << l.name;
        } else {
            // END is recorded as given, and the appended copy keeps its own
            // offset.
            EXPECT_EQ(list_ranks(one), (RANKS{{l.kind, END}, {l.kind, END}, {l.kind, 0}})) << l.name;
            EXPECT_EQ(l.get(one, 1).m_offset, 0x11u) << l.name;
            EXPECT_EQ(l.get(one, 1).m_second_address, 0u) << l.name;
        }
        // The job holds copies: the caller's records are untouched.
        l.get(one, 0).m_name = "changed";
        // c is the record to look at, because its copy at position 0 has had both its offset and
        // its name changed by now.
        EXPECT_EQ(c.m_name, "c");
        EXPECT_EQ(c.m_offset, 0x33u);

        // Removals leave the rankings alone.
        EXPECT_TRUE(l.del(one, END)) << l.name;
        // END has just removed b from [c, a, b]. This removes c and leaves a alone at position 0,
        // which is why position 1 is refused next.
        EXPECT_TRUE(l.del(one, 0)) << l.name;
        EXPECT_FALSE(l.del(one, 1)) << l.name;
        EXPECT_EQ(l.count(one), 1u) << l.name;
        EXPECT_EQ(list_ranks(one).size(), 3u) << l.name;
        EXPECT_TRUE(l.del(one, END)) << l.name;
        EXPECT_FALSE(l.del(one, END)) << l.name;  // empty list
    }
}

TEST_F(InputListsTest, HexFileRankingsFromTheCaseTable)
{
    const HEX_FILE a = hex("a"), b = hex("b"), c = hex("c", 0x77);
    ASSERT_TRUE(job.add_hex_file(&a, END, 0, END));
    ASSERT_TRUE(job.add_hex_file(&b, END, 0, END));
    ASSERT_TRUE(job.add_hex_file(&c, END, 0x10, END));
    ASSERT_TRUE(job.add_top_boot_file(&c, END, 0x20));
    // Additions to different lists of one job go into a single sequence. The hex entries carry
    // their resolved positions 0, 1 and 2, while the top boot entry keeps END.
    EXPECT_EQ(list_ranks(job), (RANKS{{4, 0}, {4, 1}, {4, 2}, {0, END}}));
    EXPECT_EQ(job.get_top_boot_file(0).m_offset, 0x77u);
}

TEST_F(InputListsTest, MissingRecordsReadAsFreshDefaults)
{
    HEX_FILE& missing = job.get_hex_file(0);
    EXPECT_TRUE(missing.m_absolute);
    EXPECT_FALSE(missing.m_little_endian);
    EXPECT_TRUE(missing.m_path.empty());
    // The result is a writable reference, so these writes would show up in the next two lookups if
    // the defaults were not restored between calls.
    missing.m_absolute = false;
    missing.m_offset = 5;
    EXPECT_TRUE(job.get_rbf_file(3).m_absolute);
    EXPECT_EQ(job.get_main_block_file(0).m_offset, 0u);
}

TEST_F(InputListsTest, BootFileMoves)
{
    // Both lists start as a, b, c, and the six additions account for the six rankings expected at
    // the end.
    for (const char* name : {"a", "b", "c"}) {
        const HEX_FILE f = hex(name);
        ASSERT_TRUE(job.add_bottom_boot_file(&f, END, 0));
        ASSERT_TRUE(job.add_main_block_file(&f, END, 0));
    }
    // Names are one letter long, so joining them spells the order of a list.
    auto names = [&](bool bottom) {
        std::string out;
        for (unsigned i = 0; i < 3; ++i)
            out += bottom ? job.get_bottom_boot_file(i).m_name : job.get_main_block_file(i).m_name;
        return out;
    };
    EXPECT_TRUE(job.move_down_bottom_files(0, 1));
    EXPECT_EQ(names(true), "bac");
    // The results fit a start position and a count. Above, one record from position 0 stepped down
    // past b; here the two records b and c from position 1 step up past a, giving "bca".
    EXPECT_TRUE(job.move_up_main_block_files(1, 2));
    EXPECT_EQ(names(false), "bca");
    // A run that starts at position 0 has nothing above it to change places with.
    EXPECT_FALSE(job.move_up_bottom_files(0, 1));
    EXPECT_FALSE(job.move_down_top_boot_files(0, 1));  // empty list
    EXPECT_EQ(list_ranks(job).size(), 6u);                  // moves change no ranking
}

TEST_F(InputListsTest, Partitions)
{
    // The same record is reused for three additions, so a field keeps its value until it is set
    // again: "first" still has the size of "boot" and the address mode of "keys".
    CCF_PARTITION p;
    p.m_name = "boot";
    p.m_size = 0x1000;
    ASSERT_TRUE(job.add_partition(END, p));
    p.m_name = "keys";
    p.m_type = 11;
    p.m_address_mode = PGMIO_PAGE_ADDRESS_START;
    p.m_files = {FIO_PATH("a.puf"), FIO_PATH("a.wkey")};
    ASSERT_TRUE(job.add_partition(END, p));
    p.m_name = "first";
    p.m_type = 10;
    p.m_files.clear();
    ASSERT_TRUE(job.add_partition(0, p));
    EXPECT_FALSE(job.add_partition(4, p));
    // The kind of a partition ranking is the partition's type. "boot" never sets one and is
    // recorded as 10, so that is the default; its index stays 0 even after "first" is put ahead of
    // it.
    EXPECT_EQ(list_ranks(job), (RANKS{{10, 0}, {11, 1}, {10, 0}}));
    EXPECT_EQ(job.get_n_partitions(), 3u);

    EXPECT_EQ(job.get_partition(1).m_name, "boot");
    EXPECT_EQ(job.get_partition_addr_scheme(2), PGMIO_PAGE_ADDRESS_START);
    // Returns a separate list, owned by the caller, of the partitions with the given type. Matches
    // keep their stored order, and a type without partitions gives an empty list, not null.
    std::unique_ptr<PGMIO_LIST<CCF_PARTITION>> keys = job.get_partitions(11);
    ASSERT_EQ(keys->n_items(), 1u);
    EXPECT_EQ(keys->get_item(0).m_name, "keys");
    EXPECT_EQ(keys->get_item(0).m_files.size(), 2u);
    std::unique_ptr<PGMIO_LIST<CCF_PARTITION>> plain = job.get_partitions(10);
    ASSERT_EQ(plain->n_items(), 2u);
    EXPECT_EQ(plain->get_item(0).m_name + plain->get_item(1).m_name, "firstboot");
    EXPECT_EQ(job.get_partitions(12)->n_items(), 0u);

    CCF_PARTITION unnamed;
    // The size is valid here, so the name is the sole condition that can fail; the next record is
    // the reverse, with a name and no size.
    unnamed.m_size = 1;
    PGM_TEST::expect_internal_error("!partition.m_name.empty()", SOURCE, [&] { job.add_partition(END, unnamed); });
    CCF_PARTITION empty;
    empty.m_name = "empty";
    PGM_TEST::expect_internal_error("partition.m_size > 0", SOURCE, [&] { job.add_partition(END, empty); });
    // Must match the text of the checked condition. Position 3 is one past the last partition, and
    // END is refused too: lookups do not take it as the last record, unlike the removals from the
    // file lists.
    const char* condition = "pos != (UINT) -1 && pos < UINT(m_partitions.size())";
    PGM_TEST::expect_internal_error(condition, SOURCE, [&] { job.get_partition(3); });
    PGM_TEST::expect_internal_error(condition, SOURCE, [&] { job.get_partition_addr_scheme(END); });
    EXPECT_EQ(job.get_n_partitions(), 3u);
}

}  // namespace
