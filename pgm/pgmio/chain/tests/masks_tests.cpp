/*
 * Checks who owns the byte vectors and mask objects held by partial reconfiguration, region and
 * ASD masks and by the containers around them. The setters, add calls and pointer constructors
 * take over raw pointers made with new, so the tests hand vectors and masks in and delete only
 * what they explicitly take back or allocate as a whole. Copies must have their own buffers, and
 * self-assignment must not free what it is about to read. Many of these cases have no visible
 * expectation for the deletion itself; a mistake shows up as a memory error when objects are
 * replaced or destroyed.
 */
#include <gtest/gtest.h>

#include <string>

#include "pgm_test_support.h"
#include "pgmio_pr_mask_data_sys.h"

namespace {

using BYTES = PGMIO_MASK_BYTES;

// Fixes the source path that goes with the failing check, so callers name only the condition
// expected to fail and the code that triggers it.
template <class F>
void expect_internal_error(const char* condition, F body)
{
    PGM_TEST::expect_internal_error(condition, "pgm/h/pgmio_pr_mask_data_sys", body);
}

// The ten setters and getters of a PR mask, for table-driven ownership tests.
struct PR_BUFFER {
    const char* name;
    // Called as (mask.*set)(vector). The mask owns the vector from then on, so the caller must not
    // delete it.
    void (PGMIO_PR_MASK::*set)(BYTES*);
    // A plain function pointer, filled from lambdas without captures. They call the getter on a
    // non-const mask, which settles which overload is used.
    BYTES* (*get)(PGMIO_PR_MASK&);
};

// Row order matters: the tests below treat positions 0 (mask) and 3 (freeze_high) as the two
// buffers whose getters raise an internal error on null. Inserting or moving rows means updating
// those positions.
const PR_BUFFER s_pr_buffers[] = {
    {"mask", &PGMIO_PR_MASK::set_mask_buffer, [](PGMIO_PR_MASK& m) { return m.get_mask_buffer_ptr(); }},
    {"eram", &PGMIO_PR_MASK::set_eram_mask_buffer, [](PGMIO_PR_MASK& m) { return m.get_eram_mask_buffer_ptr(); }},
    {"init_ram", &PGMIO_PR_MASK::set_initialized_block_ram,
     [](PGMIO_PR_MASK& m) { return m.get_initialized_block_ram_ptr(); }},
    {"freeze_high", &PGMIO_PR_MASK::set_freeze_high_buffer,
     [](PGMIO_PR_MASK& m) { return m.get_freeze_high_buffer_ptr(); }},
    {"freeze_ram_high", &PGMIO_PR_MASK::set_freeze_ram_high_buffer,
     [](PGMIO_PR_MASK& m) { return m.get_freeze_ram_high_buffer_ptr(); }},
    {"ram_powerdown_high", &PGMIO_PR_MASK::set_ram_powerdown_high_buffer,
     [](PGMIO_PR_MASK& m) { return m.get_ram_powerdown_high_buffer_ptr(); }},
    {"lutram_high", &PGMIO_PR_MASK::set_lutram_high_buffer,
     [](PGMIO_PR_MASK& m) { return m.get_lutram_high_buffer_ptr(); }},
    {"lutram_prev_high", &PGMIO_PR_MASK::set_lutram_prev_high_buffer,
     [](PGMIO_PR_MASK& m) { return m.get_lutram_prev_high_buffer_ptr(); }},
    {"bidir_high", &PGMIO_PR_MASK::set_bidir_high_buffer,
     [](PGMIO_PR_MASK& m) { return m.get_bidir_high_buffer_ptr(); }},
    {"bidir_low", &PGMIO_PR_MASK::set_bidir_low_buffer, [](PGMIO_PR_MASK& m) { return m.get_bidir_low_buffer_ptr(); }},
};

// Set, replace, self-set, copy, clear and destroy every PR mask buffer; ASan
// reports any double delete, use after free or leak.
TEST(PrMask, EveryBufferOwnershipCycle)
{
    for (const PR_BUFFER& b : s_pr_buffers) {
        // Adds the buffer name to failure messages, since all rows run through the same
        // expectations.
        SCOPED_TRACE(b.name);
        PGMIO_PR_MASK mask("region");
        // The two checked buffers need something while the others are set.
        mask.set_mask_buffer(new BYTES(1, 0x11));
        // When the row under test is one of these two buffers, its setter replaces this
        // placeholder, which adds one more deletion to the cycle.
        mask.set_freeze_high_buffer(new BYTES(1, 0x22));

        BYTES* first = new BYTES{1, 2, 3};
        (mask.*b.set)(first);
        // The same pointer comes back, so the setter adopts the vector and does not copy it.
        EXPECT_EQ(b.get(mask), first);

        (mask.*b.set)(b.get(mask));  // self-set keeps the vector alive
        ASSERT_EQ(b.get(mask), first);
        EXPECT_EQ(b.get(mask)->size(), 3u);

        BYTES* second = new BYTES{4, 5};
        (mask.*b.set)(second);  // deletes first
        // From here on, first points to freed memory and must not be used; only second is compared
        // or read.
        EXPECT_EQ(b.get(mask), second);

        PGMIO_PR_MASK copy(mask);
        // The copy must have its own vector with equal contents. If it shared second, both
        // destructors would delete it.
        ASSERT_NE(b.get(copy), second);
        EXPECT_EQ(*b.get(copy), *second);

        PGMIO_PR_MASK assigned("other");
        assigned = copy;
        // Self-assignment must keep the buffers: freeing the old ones before copying would read
        // deleted memory. The name and contents are checked afterwards.
        assigned = assigned;
        EXPECT_EQ(assigned.get_name(), "region");
        EXPECT_EQ(*b.get(assigned), *second);

        // The getters of rows 0 and 3 raise an internal error on null, so the clearing step cannot
        // be checked through them. Their vectors are still released when mask goes out of scope.
        if (b.get == s_pr_buffers[0].get || b.get == s_pr_buffers[3].get) continue;
        (mask.*b.set)(nullptr);  // deletes second
        EXPECT_EQ(b.get(mask), nullptr);
    }
}

TEST(PrMask, NameOnlyMaskAnswersNullOrInternalError)
{
    PGMIO_PR_MASK mask("only");
    EXPECT_EQ(mask.get_name(), "only");
    for (size_t i = 0; i < std::size(s_pr_buffers); ++i) {
        // These two rows are covered by the internal error checks after the loop.
        if (i == 0 || i == 3) continue;
        EXPECT_EQ(s_pr_buffers[i].get(mask), nullptr) << s_pr_buffers[i].name;
    }
    expect_internal_error("m_array != NULL", [&] { mask.get_mask_buffer_ptr(); });
    // The cast picks the const overload, so the null check is exercised there as well as in the
    // non-const getter.
    expect_internal_error("m_freeze_high_bits != NULL",
                          [&] { static_cast<const PGMIO_PR_MASK&>(mask).get_freeze_high_buffer_ptr(); });
}

TEST(PrMask, SizedConstructorBuildsFiveMasksAndRam)
{
    // The first number sizes the five masks and the second sizes the block RAM, all zero-filled.
    // The remaining four buffers stay null until they are set.
    PGMIO_PR_MASK mask("sized", 4, 7);
    for (BYTES* v :
         {mask.get_mask_buffer_ptr(), mask.get_freeze_high_buffer_ptr(), mask.get_freeze_ram_high_buffer_ptr(),
          mask.get_ram_powerdown_high_buffer_ptr(), mask.get_bidir_high_buffer_ptr()}) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(*v, BYTES(4, 0));
    }
    ASSERT_NE(mask.get_initialized_block_ram_ptr(), nullptr);
    EXPECT_EQ(*mask.get_initialized_block_ram_ptr(), BYTES(7, 0));
    EXPECT_EQ(mask.get_eram_mask_buffer_ptr(), nullptr);
    EXPECT_EQ(mask.get_lutram_high_buffer_ptr(), nullptr);
    EXPECT_EQ(mask.get_lutram_prev_high_buffer_ptr(), nullptr);
    EXPECT_EQ(mask.get_bidir_low_buffer_ptr(), nullptr);

    // A size of zero still allocates empty vectors. The checked getters therefore work, unlike on
    // a mask built from a name alone.
    PGMIO_PR_MASK empty("empty", 0, 0);
    ASSERT_NE(empty.get_mask_buffer_ptr(), nullptr);
    EXPECT_TRUE(empty.get_mask_buffer_ptr()->empty());
    ASSERT_NE(empty.get_bidir_high_buffer_ptr(), nullptr);
}

TEST(PrMask, SixVectorConstructorKeepsArgumentOrder)
{
    BYTES* v[6];
    for (int i = 0; i < 6; ++i) v[i] = new BYTES(1, static_cast<unsigned char>(i));
    // All six parameters have the same type, so the compiler cannot catch a swap. Note that
    // ram_powerdown_high comes fourth and freeze_ram_high fifth, the reverse of their order in the
    // table above.
    PGMIO_PR_MASK mask("six", v[0], v[1], v[2], v[3], v[4], v[5]);
    EXPECT_EQ(mask.get_mask_buffer_ptr(), v[0]);
    EXPECT_EQ(mask.get_initialized_block_ram_ptr(), v[1]);
    EXPECT_EQ(mask.get_freeze_high_buffer_ptr(), v[2]);
    EXPECT_EQ(mask.get_ram_powerdown_high_buffer_ptr(), v[3]);
    EXPECT_EQ(mask.get_freeze_ram_high_buffer_ptr(), v[4]);
    EXPECT_EQ(mask.get_bidir_high_buffer_ptr(), v[5]);
    EXPECT_EQ(mask.get_eram_mask_buffer_ptr(), nullptr);
}

TEST(PrData, OwnershipAndChecks)
{
    PGMIO_PR_DATA data;
    EXPECT_FALSE(data.get_pr_regions_vertical_overlap());
    EXPECT_FALSE(data.has_region_masks());
    // Asking for the set before one exists is an internal error, so callers should test
    // has_region_masks first.
    expect_internal_error("mask_set != NULL", [&] { data.get_region_masks(); });
    expect_internal_error("static_mask != NULL", [&] { data.get_static_buffer_ptr(); });

    data.set_static_mask(new PGMIO_PR_MASK("static"));
    // The check now fails one level deeper: the static mask exists but has no buffer yet, so the
    // condition changes from static_mask to m_array.
    expect_internal_error("m_array != NULL", [&] { data.get_static_buffer_ptr(); });
    data.get_static_mask()->set_mask_buffer(new BYTES{9});
    EXPECT_EQ(*data.get_static_buffer_ptr(), BYTES{9});
    // Setting the pointer already held must not delete it; the buffer is read again right after.
    data.set_static_mask(data.get_static_mask());  // self-set
    EXPECT_EQ(*data.get_static_buffer_ptr(), BYTES{9});
    data.set_static_mask(new PGMIO_PR_MASK("static2", 2, 0));  // replaces

    // No set exists at this point, so the first addition has to create one.
    data.add_region_mask(new PGMIO_PR_MASK("r1", 1, 1));
    data.add_region_mask(new PGMIO_PR_MASK("r2"));
    ASSERT_EQ(data.get_region_masks().size(), 2u);
    data.set_further_mask(new PGMIO_PR_MASK("further"));
    data.set_revision_data(new PGMIO_PR_REVISION_DATA("rev", "a"));
    data.set_revision_data(data.get_revision_data());
    data.set_pr_regions_vertical_overlap(true);

    PGMIO_PR_DATA copy(data);
    EXPECT_TRUE(copy.get_pr_regions_vertical_overlap());
    ASSERT_EQ(copy.get_region_masks().size(), 2u);
    EXPECT_NE(copy.get_region_masks()[0], data.get_region_masks()[0]);
    // The mask r2 was built from a name only, so copying it also covers null buffers.
    EXPECT_EQ(copy.get_region_masks()[1]->get_name(), "r2");
    EXPECT_NE(copy.get_static_mask(), data.get_static_mask());
    EXPECT_EQ(copy.get_further_mask()->get_name(), "further");
    EXPECT_EQ(copy.get_revision_data()->get_name(), "rev");

    // Replacing the set with one that shares a mask keeps the shared mask.
    PGMIO_PR_MASK* kept = data.get_region_masks()[1];
    // The old set holds r1 and r2, the new one r2 and r3. Replacing it must release r1 but spare
    // r2, because both sets contain that pointer; deleting the whole old set would leave entry 0
    // dangling.
    data.set_region_masks(new PGMIO_PR_DATA::MASK_SET{kept, new PGMIO_PR_MASK("r3")});
    ASSERT_EQ(data.get_region_masks().size(), 2u);
    EXPECT_EQ(data.get_region_masks()[0]->get_name(), "r2");

    // The copy held r1 and r2 until now. Afterwards it has its own r2 and r3, so entry 1 changes
    // its name from r2 to r3.
    copy = data;
    copy = copy;
    EXPECT_EQ(copy.get_region_masks()[1]->get_name(), "r3");
    // Null removes the set altogether, and has_region_masks goes back to false.
    data.set_region_masks(nullptr);
    EXPECT_FALSE(data.has_region_masks());
}

TEST(RegionMask, ConstructorsCopyAndExtract)
{
    const BYTES mask{1, 2}, cff{3};
    // Vectors passed by reference are copied, in contrast to the pointer constructor used below,
    // which adopts them.
    PGMIO_REGION_MASK copied("a", mask, cff);
    EXPECT_EQ(copied.get_name(), "a");
    EXPECT_EQ(*copied.get_mask_buffer_ptr(), mask);
    EXPECT_EQ(*copied.get_cff_buffer_ptr(), cff);

    PGMIO_REGION_MASK sized("b", 3, 0);
    EXPECT_EQ(*sized.get_mask_buffer_ptr(), BYTES(3, 0));
    EXPECT_TRUE(sized.get_cff_buffer_ptr()->empty());

    BYTES* owned_cff = new BYTES{7, 7};
    PGMIO_REGION_MASK owning("c", new BYTES{5}, owned_cff);
    EXPECT_EQ(owning.get_cff_buffer_ptr(), owned_cff);
    // Hands ownership to the caller and leaves null behind, which is why the second call returns
    // null and the delete below does not clash with the mask's destructor.
    BYTES* taken = owning.extract_cff_buffer_ptr();
    EXPECT_EQ(taken, owned_cff);
    EXPECT_EQ(owning.extract_cff_buffer_ptr(), nullptr);
    delete taken;  // the mask no longer owns it

    owning.set_mask_buffer(owning.get_mask_buffer_ptr());  // self-set
    EXPECT_EQ(*owning.get_mask_buffer_ptr(), BYTES{5});

    PGMIO_REGION_MASK dup(copied);
    EXPECT_NE(dup.get_mask_buffer_ptr(), copied.get_mask_buffer_ptr());
    EXPECT_EQ(*dup.get_cff_buffer_ptr(), cff);
    dup = owning;
    EXPECT_EQ(dup.get_name(), "c");
    // The source gave its cff vector away, so assignment must copy the null and drop the {3} that
    // dup held before.
    EXPECT_EQ(dup.get_cff_buffer_ptr(), nullptr);

    // The cast gives the argument the exact type of the pointer constructor. Null is accepted
    // there and stays null; no empty vector is made in its place.
    PGMIO_REGION_MASK null_parts("d", static_cast<BYTES*>(nullptr), nullptr);
    EXPECT_EQ(null_parts.get_mask_buffer_ptr(), nullptr);

    // Deleted through the base class.
    PGMIO_CORE_MASK* base = new PGMIO_REGION_MASK("e", 4, 4);
    // This needs a virtual destructor in the base class; without one, deleting the derived object
    // through this pointer is undefined behaviour.
    delete base;
}

TEST(AsdMask, ConstructorsAndRegionId)
{
    PGMIO_ASD_MASK from_bytes(BYTES{1, 2, 3}, 5);
    EXPECT_EQ(from_bytes.get_name(), "");
    EXPECT_EQ(from_bytes.get_region_id(), 5);
    EXPECT_EQ(*from_bytes.get_mask_buffer_ptr(), (BYTES{1, 2, 3}));
    PGMIO_ASD_MASK sized(4, -1);
    EXPECT_EQ(*sized.get_mask_buffer_ptr(), BYTES(4, 0));
    // The region id is signed, and -1 is stored unchanged.
    EXPECT_EQ(sized.get_region_id(), -1);
    PGMIO_ASD_MASK copy(from_bytes);
    EXPECT_NE(copy.get_mask_buffer_ptr(), from_bytes.get_mask_buffer_ptr());
    copy = sized;
    // Assignment replaces the id and the buffer together: 5 with three bytes becomes -1 with four.
    EXPECT_EQ(copy.get_region_id(), -1);
    EXPECT_EQ(copy.get_mask_buffer_ptr()->size(), 4u);
}

TEST(MaskLists, PreservationDataClearCopyDestroy)
{
    PGMIO_PRESERVATION_DATA data;
    // The list takes over the masks, so the test never deletes them itself.
    for (const char* name : {"r0", "r1", "r2"}) data.push_back(new PGMIO_REGION_MASK(name, 2, 1));
    PGMIO_PRESERVATION_DATA copy(data);
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_NE(copy[0], data[0]);
    EXPECT_EQ(copy[2]->get_name(), "r2");

    data.clear();
    EXPECT_TRUE(data.empty());
    // Clearing an already empty list must do nothing; pointers left over from the first call would
    // be deleted twice.
    data.clear();

    PGMIO_PRESERVATION_DATA assigned;
    assigned.push_back(new PGMIO_REGION_MASK("old", 1, 1));
    // The "old" mask has to be released here, as nothing else refers to it.
    assigned = copy;
    assigned = assigned;
    ASSERT_EQ(assigned.size(), 3u);
    EXPECT_EQ(assigned[1]->get_name(), "r1");

    // Deleted through the virtual destructor.
    PGMIO_PRESERVATION_DATA* heap = new PGMIO_PRESERVATION_DATA(copy);
    // Destruction has to cope with a null entry. The heap list also holds its own masks, so
    // deleting it leaves copy usable.
    heap->push_back(nullptr);
    delete heap;
}

TEST(MaskLists, AsdDataFromBytesClearCopyDestroy)
{
    PGMIO_ASD_DATA data(BYTES{0xA5, 0x5A});
    ASSERT_EQ(data.size(), 1u);
    // Building from raw bytes makes a single mask holding all of them, with region id 1.
    EXPECT_EQ(data[0]->get_region_id(), 1);
    EXPECT_EQ(*data[0]->get_mask_buffer_ptr(), (BYTES{0xA5, 0x5A}));
    data.push_back(new PGMIO_ASD_MASK(3, 2));

    PGMIO_ASD_DATA copy(data);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_NE(copy[1], data[1]);
    EXPECT_EQ(copy[1]->get_region_id(), 2);

    data.clear();
    EXPECT_TRUE(data.empty());
    // The copy still has both masks after data was cleared, so it can refill data.
    data = copy;
    EXPECT_EQ(data.size(), 2u);

    PGMIO_ASD_DATA empty;
    EXPECT_TRUE(empty.empty());
}

TEST(GiaMask, ValuesCopy)
{
    PGMIO_GIA_MASK a(3, 0x0F0F);
    PGMIO_GIA_MASK b;
    b = a;
    EXPECT_EQ(b.m_index, 3u);
    EXPECT_EQ(b.m_gia_mask, 0x0F0Fu);
}

}  // namespace
