// Child flash devices of a chain element: slot addressing over several flash
// devices, the flash setups, the option-bits page table, merges, per-child
// queries and display names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pgm_ddb_struct_auto_export.h"
#include "pgm_packet_builder.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_flash_internal.h"
#include "pgmio_chain_services.h"
#include "pgmio_device_export.h"

namespace {

using PGM_TEST::expect_internal_error;

class ChildFlash : public ::testing::Test {
protected:
    // The device index is dropped on both sides of a test, so lookups start from a fresh index and
    // nothing built here reaches the next test.
    void SetUp() override { DIZ_IVOICE_INDEX::delete_index(); }
    void TearDown() override { DIZ_IVOICE_INDEX::delete_index(); }

    // An element of a small device (a flash CPLD) with an empty image of 512 bits.
    std::unique_ptr<PGM_CHAIN_ELEMENT> element_with_image()
    {
        // The image is allocated here and handed to the element without being deleted by the test.
        // Tests that need flash add it to this image afterwards, because the flash images hang off
        // the element's image and not off the element.
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(DIZ_IVOICE_INDEX::lookup_device("TEVV620"));
        e->set_bitfield(new PGMIO_BITFIELD("Programmer", 512));
        return e;
    }

    // Messages pile up for the whole test, so a test that provokes an error on purpose has to call
    // clear() before it counts errors for a later step.
    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::InternalErrorTrap m_trap;
};

// A flash image of n_bytes bytes whose main block holds the named pages.
PGMIO_SEC_BITFIELD* flash_with_pages(const std::string& name, const std::vector<std::string>& pages,
                                     uint64_t n_bytes = 64)
{
    // The constructor takes bits while this helper takes bytes: the default of 64 bytes gives a
    // 512-bit flash image.
    auto* image = new PGMIO_SEC_BITFIELD(n_bytes * 8, false);
    image->set_device_name(name);
    auto* map = new PGMIO_FLASH_MAPPING();
    for (const std::string& p : pages) {
        auto* page = new PGMIO_LOGICAL_ADDR_DATA();
        page->set_name(p);
        // Pages get 8 bits of data each, enough for them to count as children and for their size
        // to be recognised when it is read back. Their order in the vector becomes their order in
        // the main block, and so the child order.
        page->init_data(8);
        map->add_page(PGMIO_MAIN, page);
    }
    // The mapping, its pages and the image are raw allocations that are passed on, so a caller has
    // to hand the returned image to an owner.
    image->set_flash_mapping(map);
    return image;
}

// Several flash devices with the given page counts.
void add_flash_devices(PGMIO_BITFIELD& image, const std::vector<unsigned>& counts)
{
    // The flag comes before the list entries: it switches the image from one flash image to a list
    // of them, which is what makes children count across several devices.
    image.set_multiple_flash_true();
    for (unsigned n : counts) {
        std::vector<std::string> pages;
        for (unsigned i = 0; i < n; ++i) {
            std::string name = "P";
            name += std::to_string(i);
            pages.push_back(name);
        }
        image.add_sec_bitfield_list(flash_with_pages("CFI_8MB", pages));
    }
}

// ---------------------------------------------------------------------------
// State, counting and addressing

TEST_F(ChildFlash, ElementWithoutImageAnswersNothing)
{
    // These setters run on an element that has no image. They must neither crash nor leave a
    // trace, so the getters below still report no flash devices, index 0 and no children.
    PGM_CHAIN_ELEMENT e(DIZ_IVOICE_INDEX::lookup_device("TEVV620"));
    e.add_one_flash_device();
    e.set_number_of_flash_device(3);
    e.set_multiple_flash_true();
    e.set_flash_index(2);
    EXPECT_EQ(e.get_number_of_flash_device(), 0u);
    EXPECT_FALSE(e.is_multiple_flash());
    EXPECT_EQ(e.get_flash_index(), 0u);
    EXPECT_EQ(e.get_n_children(PGMIO_ALL_BLOCKS), 0u);
    EXPECT_EQ(e.get_blocks_n_children(5), 0u);
    EXPECT_EQ(e.get_child_operation_mask(0), 0u);
    e.set_child_operation_mask(7, 0);
    EXPECT_EQ(e.get_child_slot(0)->get_operation_mask(), 0u);
    EXPECT_EQ(e.get_sec_device(0), nullptr);
    // Two of the defaults are not zero-like: the map type falls back to plain data, and a child
    // that does not exist counts as locked.
    EXPECT_EQ(e.get_child_flash_map_type(0, PGMIO_MAIN), PGMIO_FLASH_MAP_DATA);
    EXPECT_TRUE(e.is_child_locked(0));
    EXPECT_EQ(e.get_child_user_display_name(0), "");
    EXPECT_EQ(e.get_checksum(false), 0u);
}

TEST_F(ChildFlash, ChildrenOfTwoFlashDevicesUseSixteenSlotsEach)
{
    auto e = element_with_image();
    add_flash_devices(*e->get_bitfield(), {2, 3});
    EXPECT_EQ(e->get_n_children(PGMIO_ALL_BLOCKS), 5u);
    EXPECT_EQ(e->get_n_children_in_one_flash(1), 3u);
    EXPECT_EQ(e->get_n_page_before_flash_index(1), 2u);
    // A slot is 16 times the flash device plus the page within it. With 2 and 3 pages, child 3 is
    // page 1 of device 1, because two pages come before that device, and so lands in slot 16 + 1 =
    // 17.
    const unsigned expected_slots[] = {0, 1, 16, 17, 18};
    for (uint32_t child = 0; child < 5; ++child) {
        e->set_child_operation_mask(100 + child, child);
        FIO_PATH file("/x/child" + std::to_string(child) + ".pof");
        e->set_child_filename(child, file);
    }
    for (uint32_t child = 0; child < 5; ++child) {
        // Reading once by raw slot and once by child index shows that the setter and the getters
        // use the same translation; a matching mistake in both would still fail the slot check.
        const PGM_CHILD_CHAIN_ELEMENT* slot = e->get_child_slot(expected_slots[child]);
        EXPECT_EQ(slot->get_operation_mask(), 100 + child) << child;
        EXPECT_EQ(e->get_child_operation_mask(child), 100 + child);
        FIO_PATH file;
        e->get_child_filename(child, file);
        EXPECT_EQ(file.fullpath(), "/x/child" + std::to_string(child) + ".pof");
    }
    // Nothing else was written, and a child past the last one is refused.
    e->set_child_operation_mask(9, 5);
    // Counting the non-zero masks over the whole slot array catches a stray write anywhere,
    // including one from the refused child 5, whose mask of 9 must be dropped.
    unsigned used = 0;
    for (unsigned s = 0; s < PGM_CHAIN_ELEMENT::MAX_CHILDREN; ++s)
        used += e->get_child_slot(s)->get_operation_mask() != 0;
    EXPECT_EQ(used, 5u);
    // Despite its name the result is the flash device that holds the child: child 1 lies in device
    // 0, and child 4 lies in device 1 because device 0 has only two pages.
    EXPECT_EQ(e->get_actual_flash_page_index(1), 0u);
    EXPECT_EQ(e->get_actual_flash_page_index(4), 1u);
    EXPECT_EQ(e->get_actual_flash_page_index(9), 1u);  // past the end: the last flash device
}

TEST_F(ChildFlash, OneFlashDeviceAddressesSlotsByChildIndex)
{
    auto e = element_with_image();
    e->get_bitfield()->set_sec_bitfield(flash_with_pages("CFI_8MB", {"A", "B", "C"}));
    EXPECT_EQ(e->get_n_children(PGMIO_ALL_BLOCKS), 3u);
    // Four masks are written for three pages. With a single flash image the slot equals the child
    // index, so child 2 keeps mask 3 in slot 2, and mask 4 for child 3 is dropped.
    for (uint32_t child = 0; child < 4; ++child) e->set_child_operation_mask(child + 1, child);
    EXPECT_EQ(e->get_child_slot(0)->get_operation_mask(), 1u);
    EXPECT_EQ(e->get_child_slot(2)->get_operation_mask(), 3u);
    EXPECT_EQ(e->get_child_slot(3)->get_operation_mask(), 0u);  // child 3 does not exist
    EXPECT_EQ(e->get_actual_flash_page_index(2), 0u);
}

TEST_F(ChildFlash, ChildrenPastSixteenOfOneFlashDeviceHaveNoSlot)
{
    auto e = element_with_image();
    add_flash_devices(*e->get_bitfield(), {1, 18});
    // Children 1..16 of flash device 1 fill slots 16..31; its 17th and 18th
    // would spill into the slots of flash device 2.
    for (uint32_t child = 0; child < 19; ++child) e->set_child_operation_mask(1, child);
    // Slots 32 to 47 belong to flash device 2. Child 17 is page 16 of device 1, and 16 + 16 = 32
    // would fall into that range, so its mask is dropped and reads back as 0. Child 16 is page 15,
    // slot 31, the last one that fits.
    for (unsigned s = 32; s < 48; ++s) EXPECT_EQ(e->get_child_slot(s)->get_operation_mask(), 0u) << s;
    EXPECT_EQ(e->get_child_operation_mask(17), 0u);
    EXPECT_EQ(e->get_child_operation_mask(16), 1u);
}

TEST_F(ChildFlash, FirstChildOfFlashDeviceZeroIsItsCfiPage)
{
    auto e = element_with_image();
    e->get_bitfield()->set_multiple_flash_true();
    e->get_bitfield()->add_sec_bitfield_list(flash_with_pages("CFI_8MB", {"LOADER", "CFI_8MB", "CFI_16MB"}));
    // For flash device 0 the answer is the position of its CFI page, not a sum over earlier
    // devices. LOADER sits at 0 and CFI_8MB at 1, so the result is 1; for device 1 in the
    // two-device test above it was the page count of device 0.
    EXPECT_EQ(e->get_n_page_before_flash_index(0), 1u);
    // With an empty mapping there is no CFI page to find, and the answer falls back to 0.
    e->get_bitfield()->get_sec_bitfield_list_element(0)->set_flash_mapping(new PGMIO_FLASH_MAPPING());
    EXPECT_EQ(e->get_n_page_before_flash_index(0), 0u);
}

TEST_F(ChildFlash, BlockMasksOutsideTheSevenBlocksMeanAll)
{
    auto e = element_with_image();
    PGMIO_SEC_BITFIELD* flash = flash_with_pages("CFI_8MB", {"A", "B"});
    auto* boot = new PGMIO_LOGICAL_ADDR_DATA();
    boot->init_data(8);
    flash->get_flash_mapping()->add_page(PGMIO_BOTTOM_BOOT, boot);
    e->get_bitfield()->set_sec_bitfield(flash);
    // The mask has one bit per block, so 127 selects the seven of them by itself. An empty mask,
    // the first bit above them and a mask with such bits set are treated the same way instead of
    // matching nothing.
    for (uint32_t mask : {0u, 127u, 128u, 0xFFFFFFFFu}) EXPECT_EQ(e->get_blocks_n_children(mask), 3u) << mask;
    // Mask 5 is binary 101: the bottom boot block gives one page and the main block two, 3 in all.
    // The next two lines take the bits apart, 4 giving the two main pages and 1 the boot page.
    EXPECT_EQ(e->get_blocks_n_children(5), 3u);  // blocks 0 and 2
    EXPECT_EQ(e->get_blocks_n_children(4), 2u);
    EXPECT_EQ(e->get_blocks_n_children(1), 1u);
    // Mask 4 selects the main block: child 0 is its first page.
    flash->get_flash_mapping()->get_page(PGMIO_MAIN, 0)->set_start_address(0x100);
    // The two start addresses differ, so the address returned tells which page a child index was
    // resolved to. Under mask 4 child 0 is the main page at 0x100, under mask 1 it is the boot
    // page at 0x900.
    boot->set_start_address(0x900);
    EXPECT_EQ(e->get_blocks_child_start_addr(0, 4), 0x100u);
    EXPECT_EQ(e->get_blocks_child_start_addr(0, 1), 0x900u);
    // Numbering over all blocks does not follow the bit order: main pages come first although the
    // boot block has the lower bit. Child 2 is therefore the boot page.
    EXPECT_EQ(e->get_blocks_child_start_addr(0, 0), 0x100u);  // all blocks: main first
    EXPECT_EQ(e->get_blocks_child_bitstream_size(2, 0), 8u);
    // The main block has children 0 and 1, so child 2 under mask 4 is out of range. That raises an
    // internal error instead of returning an address, so callers must check the count for the same
    // mask first.
    expect_internal_error("total_child == DWORD(-1)", "pgm/pgmio/pgmio_devices",
                          [&] { e->get_blocks_child_start_addr(2, 4); });
}

// ---------------------------------------------------------------------------
// Setups

TEST_F(ChildFlash, CfiSetupCreatesTheFlashImageAndItsFirstChild)
{
    PGM_CHAIN_ELEMENT e(DIZ_IVOICE_INDEX::lookup_device("TEVV620"));
    std::string unknown = "NO_SUCH_FLASH";
    // An unknown flash name returns true but creates no image, so the return value alone does not
    // tell a caller that a flash child exists.
    EXPECT_TRUE(e.setup_cfi_child_device(&unknown, 5, false));
    EXPECT_EQ(e.get_bitfield(), nullptr);

    // The lower-case spelling is accepted, and the image stores the database's own spelling,
    // CFI_8MB.
    std::string name = "cfi_8mb";
    ASSERT_TRUE(e.setup_cfi_child_device(&name, 5, false)) << m_messages.dump();
    ASSERT_NE(e.get_bitfield(), nullptr);
    EXPECT_EQ(e.get_bitfield()->get_bit_size(), 8192u);  // a blank image of the element's device
    const PGMIO_SEC_BITFIELD* sec = e.get_bitfield()->get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->get_device_name(), "CFI_8MB");
    EXPECT_TRUE(sec->is_pfl());
    // The number in the flash name counts megabits: 8 * 1024 * 1024 = 8388608 bits, which is 1 MB
    // of data.
    EXPECT_EQ(sec->get_qword_bit_size(), 8388608u);
    EXPECT_EQ(e.get_n_children(PGMIO_ALL_BLOCKS), 1u);
    EXPECT_EQ(e.get_child_operation_mask(0), 5u);
    EXPECT_EQ(e.get_n_child_images(), 1u);
    ASSERT_NE(e.get_sec_device(0), nullptr);
    EXPECT_EQ(e.get_sec_device(0)->get_name(), "CFI_8MB");
    EXPECT_TRUE(e.has_pfl_child());
    EXPECT_FALSE(e.has_qpfl_child());

    // A second one with add_page becomes a page of the same flash image.
    std::string second = "CFI_16MB";
    ASSERT_TRUE(e.setup_cfi_child_device(&second, 0, true));
    EXPECT_EQ(e.get_n_children(PGMIO_ALL_BLOCKS), 2u);
    // The second flash was added as child 1 of the same image, and its page has that flash's own
    // size, 16 * 1024 * 1024 = 16777216 bits.
    EXPECT_EQ(e.get_child_bitstream_size(1, PGMIO_MAIN), 16777216u);
    EXPECT_EQ(e.get_child_operation_mask(0), 0u);  // the first child's mask was set again
    EXPECT_EQ(e.get_n_child_images(), 2u);
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

TEST_F(ChildFlash, ReplicatedSetupPutsTheMaskIntoEachFlashDevicesFirstSlot)
{
    PGM_CHAIN_ELEMENT e(DIZ_IVOICE_INDEX::lookup_device("TEVV620"));
    // Set beforehand so that the check at the end can show that the setup clears it.
    e.set_qpfl_ip_present(true);
    std::string name = "CFI_8MB";
    ASSERT_TRUE(e.setup_cfi_child_devices(&name, 6, 3)) << m_messages.dump();
    ASSERT_TRUE(e.is_multiple_flash());
    EXPECT_EQ(e.get_number_of_flash_device(), 3u);
    EXPECT_EQ(e.get_n_child_images(), 3u);
    EXPECT_EQ(e.get_n_children(PGMIO_ALL_BLOCKS), 3u);
    // Three devices with one page each start at slots 0, 16 and 32. The loop also covers the slots
    // between them, which must stay 0, so a mask written by consecutive child index into slots 1
    // and 2 would fail.
    for (unsigned s = 0; s < PGM_CHAIN_ELEMENT::MAX_CHILDREN; ++s)
        EXPECT_EQ(e.get_child_slot(s)->get_operation_mask(), (s == 0 || s == 16 || s == 32) ? 6u : 0u) << s;
    for (uint32_t f = 0; f < 3; ++f) {
        // is_pfl() takes no index and answers for the currently selected flash device, so the
        // index has to be moved before each question. get_sec_device() is given the device
        // directly.
        e.set_flash_index(f);
        ASSERT_NE(e.get_sec_device(f), nullptr);
        EXPECT_EQ(e.get_sec_device(f)->get_name(), "CFI_8MB");
        EXPECT_TRUE(e.is_pfl());
    }
    EXPECT_TRUE(e.has_pfl_child());
    EXPECT_FALSE(e.get_qpfl_ip_present());
}

TEST_F(ChildFlash, ListSetupNamesEachFlashDeviceAndRefusesWhatItCannotHold)
{
    PGM_CHAIN_ELEMENT e(DIZ_IVOICE_INDEX::lookup_device("TEVV620"));
    // A name the device list lacks, or more flash devices than the slots
    // hold, are refused before anything changes.
    EXPECT_FALSE(e.setup_cfi_child_devices(std::vector<std::string>{"CFI_8MB", "NO_SUCH_FLASH"}, 1, 2));
    EXPECT_TRUE(m_messages.has_id(210009)) << m_messages.dump();
    // At sixteen slots per flash device, 17 devices would need 272 slots. The names are valid
    // ones, so the refusal can come only from the count.
    EXPECT_FALSE(e.setup_cfi_child_devices(std::vector<std::string>(17, "CFI_8MB"), 1, 17));
    ASSERT_EQ(m_messages.messages().back().id_name, "EPGMIO_TOO_MANY_FLASH_CHILDREN");
    EXPECT_EQ(e.get_bitfield(), nullptr);

    // The two refusals above logged errors on purpose; without this the error count at the end of
    // the test could not be 0.
    m_messages.clear();
    ASSERT_TRUE(e.setup_cfi_child_devices(std::vector<std::string>{"cfi_8mb", "CFI_16MB"}, 4, 2));
    EXPECT_EQ(e.get_flash_index(), 0u);
    EXPECT_EQ(e.get_sec_device(0)->get_name(), "CFI_8MB");
    EXPECT_EQ(e.get_sec_device(1)->get_name(), "CFI_16MB");
    EXPECT_EQ(e.get_child_slot(0)->get_operation_mask(), 4u);
    EXPECT_EQ(e.get_n_children(PGMIO_ALL_BLOCKS), 2u);
    // Child 1 is the first page of the second flash device, so it reports the size of CFI_16MB.
    // Its mask goes to slot 16, not to slot 1.
    EXPECT_EQ(e.get_child_bitstream_size(1, PGMIO_ALL_BLOCKS), 16777216u);
    EXPECT_TRUE(e.has_pfl_child());
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
}

// Helper images of the test: every device's helper is the given file.
class TEST_HELPERS : public PGMIO_CHAIN_HELPER_IMAGES {
public:
    // Creating the object installs it for the whole process, so setups called while it is in scope
    // see this provider. The former provider is kept for the destructor.
    explicit TEST_HELPERS(std::string path) : m_path(std::move(path))
    {
        m_previous = pgmio_chain_set_helper_images(this);
    }
    // Puts the former provider back, which works only if several such objects are destroyed in the
    // reverse order of their creation, as local variables are.
    ~TEST_HELPERS() override { pgmio_chain_set_helper_images(m_previous); }
    // The device is ignored and the same path is returned for whatever is asked. The flag pointer
    // may be null, so it is tested before the write; true marks the helper as a serial loader.
    bool helper_filename(const DIZ_IVOICE*, FIO_PATH& path, bool, bool* sfl_flag) override
    {
        path = FIO_PATH(m_path);
        if (sfl_flag) *sfl_flag = true;
        return true;
    }

private:
    std::string m_path;
    PGMIO_CHAIN_HELPER_IMAGES* m_previous = nullptr;
};

TEST_F(ChildFlash, SerialSetupNamesTheHelperTypeAndLoadsTheHelperImage)
{
    PGM_CHAIN_ELEMENT e(DIZ_IVOICE_INDEX::lookup_device("TEVV620"));
    std::string sdmmc = "SDMMC_8GB";
    std::string serial = "KRDQ16";
    // Without a serial loader image for the device the setup is refused,
    // after the helper type has been chosen.
    EXPECT_FALSE(e.setup_child_device(&sdmmc, 1, true));
    // The type follows from the flash name, SDMMC for the card and QSPI for KRDQ16, and it stays
    // set although the setup returned false. A caller therefore cannot read success from the
    // helper type.
    EXPECT_EQ(e.get_helper_type(), PGM_HELPER_TYPE_SDMMC);
    EXPECT_FALSE(e.setup_child_device(&serial, 1, true));
    EXPECT_EQ(e.get_helper_type(), PGM_HELPER_TYPE_QSPI);
    std::string empty;
    EXPECT_FALSE(e.setup_child_device(&empty, 1, true));

    // A helper image written for the device.
    PGM_TEST::TempDir dir;
    {
        // The writer lives in its own block and is gone before the file is loaded, so the setup
        // below has to take the image from disk.
        PGM_CHAIN_ELEMENT writer(DIZ_IVOICE_INDEX::lookup_device("TEVV620"));
        writer.set_path(FIO_PATH(dir.file("helper.pof")));
        writer.set_bitfield(new PGMIO_BITFIELD("Programmer", 8192, false, 0, false, 8192));  // with its user flash
        ASSERT_TRUE(writer.write_pof(false, FIO_PATH(), false)) << m_messages.dump();
    }
    // Installed only now: the refusals above depend on no helper being available for the device.
    // From here to the end of the test the setup finds the file just written.
    TEST_HELPERS helpers(dir.file("helper.pof"));
    m_messages.clear();
    ASSERT_TRUE(e.setup_child_device(&serial, 3, true)) << m_messages.dump();
    ASSERT_NE(e.get_bitfield(), nullptr);
    EXPECT_EQ(e.get_helper_path().fullpath(), dir.file("helper.pof"));
    const PGMIO_SEC_BITFIELD* sec = e.get_bitfield()->get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->get_device_name(), "KRDQ16");
    EXPECT_TRUE(sec->is_sfl());
    EXPECT_EQ(e.get_n_children(PGMIO_ALL_BLOCKS), 1u);
    // The child has the size of the flash, 16 * 1024 * 1024 = 16777216 bits, and not the 8192 bits
    // of the helper image that carries it.
    EXPECT_EQ(e.get_child_bitstream_size(0, PGMIO_MAIN), 16777216u);
    EXPECT_EQ(e.get_child_operation_mask(0), 3u);
    EXPECT_TRUE(e.has_sfl_child());
}

// A device with a secure device manager: the helper design is assembled,
// and the loader's image is a blank one that carries the flash.
TEST_F(ChildFlash, SdmHelperImageIsAssembled)
{
    PGM_TEST::TempDir dir;
    // Only a path is supplied; the test writes no file there, and the setup must still succeed for
    // this device.
    TEST_HELPERS helpers(dir.file("sdm_krdq_generic.sof"));
    PGM_CHAIN_ELEMENT e(DIZ_IVOICE_INDEX::lookup_device("SKL94"));
    std::string serial = "KRDQ16";
    ASSERT_TRUE(e.setup_child_device(&serial, 3, true)) << m_messages.dump();
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u) << m_messages.dump();
    ASSERT_NE(e.get_bitfield(), nullptr);
    EXPECT_EQ(e.get_bitfield()->get_device_name(), "Programmer helper image");
    // The carrier image has no bits of its own. What will be programmed sits in the flash image
    // attached to it, so code that reads the carrier's size must cope with 0.
    EXPECT_EQ(e.get_bitfield()->get_qword_bit_size(), 0u);
    ASSERT_NE(e.get_bitfield()->get_sec_bitfield(), nullptr);
    EXPECT_EQ(e.get_bitfield()->get_sec_bitfield()->get_device_name(), "KRDQ16");
    EXPECT_TRUE(e.has_sfl_child());
}

// An SD/MMC card larger than a flash image may hold is refused with a
// warning; the element keeps no flash child.
TEST_F(ChildFlash, CardLargerThanAFlashImageIsRefused)
{
    PGM_TEST::TempDir dir;
    TEST_HELPERS helpers(dir.file("sdm_sdmmc_generic.sof"));
    for (const char* name : {"SDMMC_8GB", "SDMMC_32GB"}) {
        SCOPED_TRACE(name);
        m_messages.clear();
        PGM_CHAIN_ELEMENT e(DIZ_IVOICE_INDEX::lookup_device("GLM196"));
        std::string card = name;
        EXPECT_FALSE(e.setup_child_device(&card, 3, true));
        // The helper type is chosen from the card's name before the size is tested, so it is set
        // even though the setup fails and no child is added.
        EXPECT_EQ(e.get_helper_type(), PGM_HELPER_TYPE_SDMMC);
        EXPECT_TRUE(m_messages.has_id(210104)) << m_messages.dump();
        EXPECT_EQ(e.get_n_children(PGMIO_ALL_BLOCKS), 0u);
        EXPECT_FALSE(e.has_sfl_child());
    }
}

// ---------------------------------------------------------------------------
// Display names

TEST_F(ChildFlash, DisplayNamesFollowTheLoaderKind)
{
    struct CASE {
        bool qpfl, npfl;
        const char* expected;
    };
    // The flash and page names are the same in the three cases, so the prefix can come only from
    // the two flags. The size unit changes as well: the database's MB is shown as Mb, since it
    // counts megabits.
    for (const CASE& c :
         {CASE{false, false, "CFI_512Mb"}, CASE{true, false, "QSPI_512Mb"}, CASE{false, true, "NAND_512Mb"}}) {
        auto e = element_with_image();
        e->get_bitfield()->set_sec_bitfield(flash_with_pages("CFI_512MB", {"CFI_512MB"}));
        e->set_has_qpfl_child(c.qpfl);
        e->set_has_npfl_child(c.npfl);
        EXPECT_EQ(e->get_child_user_display_name(0), c.expected);
    }
    auto single = element_with_image();
    // The page name is in lower case and has an S where the expected text has a Q, so the display
    // name is not just a copy of the page name.
    single->get_bitfield()->set_sec_bitfield(flash_with_pages("KRDS256", {"krds256"}));
    EXPECT_EQ(single->get_child_user_display_name(0), "KRDQ256");

    auto multi = element_with_image();
    multi->get_bitfield()->set_multiple_flash_true();
    multi->get_bitfield()->add_sec_bitfield_list(flash_with_pages("CFI_8MB", {"CFI_8MB"}));
    multi->get_bitfield()->add_sec_bitfield_list(flash_with_pages("QSPI_1GB", {"QSPI_1GB"}));
    EXPECT_EQ(multi->get_child_user_display_name(0), "CFI_8Mb");
    // With several flash devices the names keep their own prefix: QSPI_1GB shows as QSPI_1Gb
    // although no loader flag was set. Child 2 is past the end and gives an empty name, not an
    // error.
    EXPECT_EQ(multi->get_child_user_display_name(1), "QSPI_1Gb");
    EXPECT_EQ(multi->get_child_user_display_name(2), "");
}

// ---------------------------------------------------------------------------
// The option-bits page table

class OptionBits : public ChildFlash {
protected:
    // Lies in the 1 MB flash beyond the pages used below, which end at 0xC000 or earlier in the
    // tables that fit, so writing a table here does not disturb the page data being compared.
    static constexpr uint32_t AREA = 0x20000;

    // An element with a 1 MB flash image of CFI_8MB holding a byte pattern.
    std::unique_ptr<PGM_CHAIN_ELEMENT> element_with_flash()
    {
        auto e = element_with_image();
        auto* flash = new PGMIO_SEC_BITFIELD(8388608, false);
        flash->set_device_name("CFI_8MB");
        uint8_t* data = flash->get_base_address();
        // Multiplying by 7 alone would repeat every 256 bytes; adding i >> 9 shifts the pattern
        // from one 512-byte block to the next. Data copied from offset 0 instead of 0x8000 is off
        // by 64 in every byte and fails the comparison.
        for (uint64_t i = 0; i < flash->get_byte_size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        e->get_bitfield()->set_sec_bitfield(flash);
        return e;
    }
    // Points into the flash image itself, so a table written through it becomes part of the flash
    // data that the merge reads.
    uint8_t* area(PGM_CHAIN_ELEMENT& e, uint32_t at = AREA) { return e.get_bitfield()->get_sec_base_address(0) + at; }

    static void put32(uint8_t* area, unsigned entry, uint32_t value)
    {
        // Entries are stored low byte first whatever the host's byte order: 0xC0008 becomes 08 00
        // 0C 00.
        for (unsigned i = 0; i < 4; ++i) area[4 * entry + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    static void put16(uint8_t* area, unsigned entry, uint16_t value)
    {
        area[2 * entry] = static_cast<uint8_t>(value);
        area[2 * entry + 1] = static_cast<uint8_t>(value >> 8);
    }
    // A 32-bit table of (start, end) in 8 KB units; other entries empty.
    static void wide_table(uint8_t* a, uint8_t format, const std::vector<std::pair<uint32_t, uint32_t>>& pages)
    {
        // Bit 0 marks an empty entry, the start begins at bit 1 and the end at bit 17. The pair
        // {4, 6} becomes 4 << 1 | 6 << 17 = 0xC0008, and an unused entry is just 1. Values must
        // stay below 0x8000, or the start would run into the end field.
        for (unsigned j = 0; j < 8; ++j)
            put32(a, j, j < pages.size() ? (pages[j].first << 1) | (pages[j].second << 17) : 1u);
        // The format byte follows the 128 bytes of table, which makes the area 129 bytes long.
        // This helper is used with 2, 3 and 4 as formats of the 32-bit layout.
        a[128] = format;
    }
    static void narrow_table(uint8_t* a, const std::vector<uint16_t>& starts)
    {
        // A 16-bit entry has room for a start but no end, so a page ends where the next one
        // starts. Starts {0, 4} give the entries 0x0000 and 0x0008, then 0x0001 for the six empty
        // ones. Format 0xFF tells this layout from the 32-bit one.
        for (unsigned j = 0; j < 8; ++j) put16(a, j, j < starts.size() ? uint16_t(starts[j] << 1) : uint16_t(1));
        a[128] = 0xFF;
    }
    const PGMIO_FLASH_MAPPING& mapping(PGM_CHAIN_ELEMENT& e) { return *e.get_bitfield()->get_flash_mapping(); }
};

TEST_F(OptionBits, ThirtyTwoBitTableGivesPagesWithTheirData)
{
    auto e = element_with_flash();
    // Units are 8 KB and the end is exclusive. {0, 4} covers 0x0000 up to 0x8000, 32768 bytes or
    // 262144 bits; {4, 6} covers 0x8000 up to 0xC000, 16384 bytes or 131072 bits.
    wide_table(area(*e), 3, {{0, 4}, {4, 6}});
    ASSERT_EQ(e->set_child_option_address(0, AREA, true, 0), 0u);
    // Pages appear only here. The address must have been recorded first, since the merge finds the
    // table through it.
    e->merge_cfi_bitfield();
    const PGMIO_FLASH_MAPPING& map = mapping(*e);
    ASSERT_EQ(map.get_n_pages(PGMIO_MAIN), 2u);
    EXPECT_EQ(map.get_page_name(PGMIO_MAIN, 0), "Page_0");
    EXPECT_EQ(map.get_page_start_address(PGMIO_MAIN, 0), 0x0u);
    EXPECT_EQ(map.get_qword_page_bit_size(PGMIO_MAIN, 0), 262144u);
    EXPECT_EQ(map.get_page_name(PGMIO_MAIN, 1), "Page_1");
    EXPECT_EQ(map.get_page_start_address(PGMIO_MAIN, 1), 0x8000u);
    EXPECT_EQ(map.get_qword_page_bit_size(PGMIO_MAIN, 1), 131072u);
    const uint8_t* flash = e->get_bitfield()->get_sec_base_address(0);
    // Compares the 0x4000 bytes of the second page with the flash at its start address, so both
    // the offset and the length of the page data are tested.
    EXPECT_EQ(0, std::memcmp(map.get_page(PGMIO_MAIN, 1)->get_data(), flash + 0x8000, 0x4000));
    ASSERT_NE(map.get_option_page(), nullptr);
    EXPECT_EQ(map.get_option_page()->get_name(), "OPTION_BITS");
    EXPECT_EQ(map.get_option_page()->get_start_address(), AREA);
    // The option page takes the table and the format byte: 129 bytes * 8 = 1032 bits.
    EXPECT_EQ(map.get_option_page()->get_qword_size(), 1032u);
    EXPECT_EQ(0, std::memcmp(map.get_option_page()->get_data(), flash + AREA, 129));
    // The option bits hold data now: a parallel flash counts them as a child.
    EXPECT_EQ(e->get_n_children(PGMIO_ALL_BLOCKS), 3u);
    EXPECT_FALSE(e->is_child_locked(0));
    EXPECT_TRUE(e->get_bitfield()->get_sec_bitfield()->is_pfl());
}

TEST_F(OptionBits, SixteenBitTableEndsWithAPageWithoutData)
{
    auto e = element_with_flash();
    // The first page borrows its end from the second start: 4 units of 8 KB are 32768 bytes,
    // 262144 bits. The second has no successor to borrow from.
    narrow_table(area(*e), {0, 4});
    ASSERT_EQ(e->set_child_option_address(0, AREA, true, 0), 0u);
    e->merge_cfi_bitfield();
    const PGMIO_FLASH_MAPPING& map = mapping(*e);
    ASSERT_EQ(map.get_n_pages(PGMIO_MAIN), 2u);
    EXPECT_EQ(map.get_qword_page_bit_size(PGMIO_MAIN, 0), 262144u);
    const PGMIO_LOGICAL_ADDR_DATA* last = map.get_page(PGMIO_MAIN, 1);
    EXPECT_EQ(last->get_name(), "Page_1");
    EXPECT_EQ(last->get_start_address(), 0x8000u);
    // The table does not say where the last page stops, so the page carries no data and merely
    // reaches to the end of the 1 MB flash. Code that walks the pages has to expect this null
    // pointer.
    EXPECT_EQ(last->get_data(), nullptr);
    EXPECT_EQ(last->get_end_address(), 0x100000u);  // the end of the flash
    EXPECT_EQ(m_messages.count(MSG_KIND::ERROR), 0u);

    // A start above the next start is reported once and still added.
    auto out_of_order = element_with_flash();
    narrow_table(area(*out_of_order), {6, 4});
    // The check is switched off, so the table reaches the merge. Start 6 followed by start 4 would
    // make the first page run from 0xC000 back to 0x8000; it is added without data.
    ASSERT_EQ(out_of_order->set_child_option_address(0, AREA, false, 0), 0u);
    out_of_order->merge_cfi_bitfield();
    ASSERT_EQ(m_messages.count(MSG_KIND::ERROR), 1u);
    EXPECT_EQ(m_messages.messages()[0].id_name, "EPGMIO_OUT_OF_ORDER_PAGES");
    ASSERT_EQ(mapping(*out_of_order).get_n_pages(PGMIO_MAIN), 2u);
    EXPECT_EQ(mapping(*out_of_order).get_page(PGMIO_MAIN, 0)->get_data(), nullptr);
}

TEST_F(OptionBits, NandLoaderRecordsTheReservedBlockInTheOptionPage)
{
    auto e = element_with_flash();
    e->set_has_npfl_child(true);
    e->set_pgme_nrb_start_addr(0x40000);
    // The end address belongs to the block, so the size is 0x5FFFF - 0x40000 + 1 = 0x20000.
    e->set_pgme_nrb_end_addr(0x5FFFF);
    wide_table(area(*e), 2, {{0, 4}});
    ASSERT_EQ(e->set_child_option_address(0, AREA, true, 0), 0u);
    e->merge_cfi_bitfield();
    uint32_t start = 0, size = 0;
    EXPECT_TRUE(mapping(*e).get_nrb_info(start, size));
    EXPECT_EQ(start, 0x40000u);
    EXPECT_EQ(size, 0x20000u);
    EXPECT_EQ(mapping(*e).get_option_page()->get_second_name(), "NRB_BITS");
    // The element's own queries reach them through the default services.
    start = size = 0;
    EXPECT_TRUE(e->get_nrb_info(start, size, 0));
    EXPECT_EQ(start, 0x40000u);
    std::vector<PGMIO_CHILD_PAGE> pages;
    ASSERT_TRUE(pgmio_chain_services().get_child_pages(*e, pages));
    ASSERT_EQ(pages.size(), 2u);  // Page_0 and the option bits
    EXPECT_EQ(pages[0].start_address, 0u);
    EXPECT_EQ(pages[1].start_address, AREA);
    EXPECT_EQ(pages[1].data_type, 1u);
    std::string name;
    ASSERT_TRUE(pgmio_chain_services().get_child_user_display_name(*e, 0, name));
    EXPECT_EQ(name, "Page_0");
    PGMIO_FLASH_MAPPING empty;
    EXPECT_FALSE(empty.get_nrb_info(start, size));
    // A failed query still writes its outputs: the start becomes 0xFFFFFFFF and the size 0. A
    // caller must test the result and not expect earlier values to survive.
    EXPECT_EQ(start, 0xFFFFFFFFu);
    EXPECT_EQ(size, 0u);
}

TEST_F(OptionBits, TablesThatDoNotFitTheFlashAreRefused)
{
    struct CASE {
        const char* what;
        uint32_t address;
        std::function<void(uint8_t*)> fill;
    };
    const CASE cases[] = {
        {"page past the flash", AREA,
         [](uint8_t* a) {
             // The 1 MB flash has 128 units of 8 KB, so an end of 0x7FFF, the largest value the
             // field can hold, is far beyond it.
             wide_table(a, 2, {{0, 0x7FFF}});
         }},
        {"page running backwards", AREA,
         [](uint8_t* a) {
             // A 32-bit entry states its own end, so an end below the start is refused outright.
             // In the 16-bit table a descending pair of starts is reported as out of order and its
             // pages are still added.
             wide_table(a, 4, {{6, 4}});
         }},
        {"start past the flash", AREA, [](uint8_t* a) { narrow_table(a, {0x7FFF}); }},
        {"area past the end", 0x100000 - 100, [](uint8_t*) {}},
    };
    for (const CASE& c : cases) {
        auto e = element_with_flash();
        // An empty mapping is attached first, so the final check can tell that a refused table
        // added no pages to it.
        e->get_bitfield()->get_sec_bitfield()->set_flash_mapping(new PGMIO_FLASH_MAPPING());
        // The last case starts 100 bytes before the end and needs 129, so writing a table there
        // would run past the image's buffer; its fill is skipped.
        if (c.address + 129 <= 0x100000) c.fill(area(*e, c.address));
        // With the check off the address is recorded even where it does not fit, which leaves the
        // refusal to the merge. The result is ignored because it differs between the cases.
        e->set_child_option_address(0, c.address, false, 0);
        m_messages.clear();
        e->merge_cfi_bitfield();
        ASSERT_EQ(m_messages.count(MSG_KIND::ERROR), 1u) << c.what;
        EXPECT_EQ(m_messages.messages()[0].id_name, "EPGMIO_INVALID_OPTION_BITS") << c.what;
        EXPECT_EQ(mapping(*e).get_n_pages(PGMIO_ALL_BLOCKS), 0u) << c.what;  // mapping kept
    }
}

TEST_F(OptionBits, OptionAddressCheckResults)
{
    auto e = element_with_flash();
    wide_table(area(*e), 3, {{0, 4}, {4, 6}});
    // The results tested here are 0 for an accepted address, 1 for an area or table that cannot be
    // used, and 2 for a clash with the reserved block of a NAND loader.
    EXPECT_EQ(e->set_child_option_address(1, AREA, true, 0), 0u);
    EXPECT_TRUE(e->has_child_option_address(1));
    EXPECT_EQ(e->get_option_address(1), AREA);
    // 100 bytes before the end: recorded without the check, refused with it.
    EXPECT_EQ(e->set_child_option_address(2, 0x100000 - 100, false, 0), 1u);
    EXPECT_TRUE(e->has_child_option_address(2));
    EXPECT_EQ(e->set_child_option_address(3, 0x100000 - 100, true, 0), 1u);
    // Checked and unchecked calls return the same 1 for this address and differ in what they
    // store, so has_child_option_address() has to be asked whether it was recorded.
    EXPECT_FALSE(e->has_child_option_address(3));
    // An unknown format byte and a table without a used entry describe no pages.
    area(*e)[128] = 7;
    EXPECT_EQ(e->set_child_option_address(4, AREA, true, 0), 1u);
    wide_table(area(*e), 3, {});
    EXPECT_EQ(e->set_child_option_address(4, AREA, true, 0), 1u);
    EXPECT_FALSE(e->has_child_option_address(4));
    EXPECT_EQ(e->set_child_option_address(-1, AREA, false, 0), 1u);
    // Together with -1 above, this shows that the child index must lie in 0 to 255; outside that
    // range the call is refused even without the check.
    EXPECT_EQ(e->set_child_option_address(256, AREA, false, 0), 1u);

    // A NAND loader: the option bits 0x0F00 .. 0x0F00 + 512 reach into the
    // reserved block 0x1000 .. 0x2000.
    auto nand = element_with_flash();
    // The option bits would end at 0x0F00 + 0x200 = 0x1100, beyond the block's start at 0x1000.
    // The page itself lies at 0x20000 to 0x28000, clear of the block, so the clash comes from the
    // option bits alone.
    wide_table(area(*nand, 0x0F00), 3, {{0x10, 0x14}});
    nand->set_has_npfl_child(true);
    nand->set_pgme_nrb_start_addr(0x1000);
    nand->set_pgme_nrb_end_addr(0x2000);
    EXPECT_EQ(nand->set_child_option_address(0, 0x0F00, true, 0), 2u);
    EXPECT_FALSE(nand->has_child_option_address(0));
    wide_table(area(*nand, 0x8000), 3, {{0x10, 0x14}});
    EXPECT_EQ(nand->set_child_option_address(0, 0x8000, true, 0), 0u);
    // A block whose end lies before its start is a setting error of the caller, so it raises an
    // internal error instead of one of the result codes.
    nand->set_pgme_nrb_end_addr(0x800);  // end before start
    expect_internal_error("Wrong internal setting in NAND reserved block info", "pgm/pgmio/pgmio_devices",
                          [&] { nand->set_child_option_address(0, 0x8000, true, 0); });
}

// ---------------------------------------------------------------------------
// Merges and checksums

TEST_F(ChildFlash, MergeLeavesTheOtherImageAlone)
{
    auto e = element_with_image();
    e->get_bitfield()->set_sec_bitfield(flash_with_pages("CFI_8MB", {"CFI_8MB"}));
    PGMIO_BITFIELD other("Programmer", 512);
    other.set_sec_bitfield(flash_with_pages("CFI_8MB", {"LOADER", "CFI_8MB", "TAIL"}));
    // The other image's pages come first, without its CFI page, and the element's own pages
    // follow. LOADER, CFI_8MB, TAIL merged with the element's CFI_8MB gives LOADER, TAIL, CFI_8MB.
    e->merge_flash_mapping(&other, 0);
    // The other mapping's CFI page gives way to the element's own.
    const PGMIO_FLASH_MAPPING& merged = *e->get_bitfield()->get_flash_mapping();
    ASSERT_EQ(merged.get_n_pages(PGMIO_MAIN), 3u);
    EXPECT_EQ(merged.get_page_name(PGMIO_MAIN, 0), "LOADER");
    EXPECT_EQ(merged.get_page_name(PGMIO_MAIN, 1), "TAIL");
    EXPECT_EQ(merged.get_page_name(PGMIO_MAIN, 2), "CFI_8MB");
    EXPECT_EQ(other.get_flash_mapping()->get_n_pages(PGMIO_MAIN), 3u);

    // The chain-description form with an option page cuts the other mapping
    // from its CFI page on.
    auto cdf = element_with_image();
    cdf->get_bitfield()->set_sec_bitfield(flash_with_pages("CFI_8MB", {"CFI_8MB"}));
    // Works on a copy, so adding the option page leaves the mapping of the other image as it was.
    PGMIO_FLASH_MAPPING with_option(*other.get_flash_mapping());
    const uint8_t bits[129] = {};
    with_option.set_option_page_data(0x100, bits, 1032, "OPTION_BITS");
    // Here TAIL is lost as well, because it stands behind the CFI page at which the other mapping
    // is cut. LOADER stays and the element's CFI_8MB follows it. The mapping passed in must keep
    // its three pages.
    cdf->merge_flash_mapping_cdf(&other, &with_option, 0);
    const PGMIO_FLASH_MAPPING& cut = *cdf->get_bitfield()->get_flash_mapping();
    ASSERT_EQ(cut.get_n_pages(PGMIO_MAIN), 2u);
    EXPECT_EQ(cut.get_page_name(PGMIO_MAIN, 0), "LOADER");
    EXPECT_EQ(cut.get_page_name(PGMIO_MAIN, 1), "CFI_8MB");
    EXPECT_EQ(with_option.get_n_pages(PGMIO_MAIN), 3u);
}

TEST_F(ChildFlash, ChecksumOfAnIndirectConfigurationFileIsTheFlashImagesOwn)
{
    auto e = element_with_image();
    EXPECT_EQ(e->get_checksum(false), 0u);  // no programming file
    // The file extension decides which checksum is returned, and its case does not matter. Before
    // a path is set the answer is 0 although an image is present.
    e->set_path(FIO_PATH("/x/design.JIC"));
    auto* sec = flash_with_pages("KRDQ16", {"KRDQ16"});
    sec->set_checksum(0x1234ABCD);
    e->get_bitfield()->set_sec_bitfield(sec);
    EXPECT_EQ(e->get_checksum(false), 0x1234ABCDu);
    // The flash image and its checksum stay in place, so returning 0x55 shows that the .jbc
    // extension switches the source to the stored jam checksum.
    e->get_bitfield()->set_jam_checksum(0x55);
    e->set_path(FIO_PATH("/x/design.jbc"));
    EXPECT_EQ(e->get_checksum(false), 0x55u);
}

TEST_F(ChildFlash, LoaderFileTestsAndTheCfiPage)
{
    auto e = element_with_image();
    auto* sec = flash_with_pages("CFI_8MB", {"LOADER", "CFI_8MB"});
    e->get_bitfield()->set_sec_bitfield(sec);
    // The result is a page index within the main block: LOADER is 0 and CFI_8MB is 1. Once that
    // page is renamed there is no match and the result is -1, so it must be tested before it is
    // used as an index.
    EXPECT_EQ(e->find_cfi_device_page(), 1);
    sec->get_flash_mapping()->set_page_name(PGMIO_MAIN, 1, "OTHER");
    EXPECT_EQ(e->find_cfi_device_page(), -1);

    FIO_PATH pof("/x/flash.POF");
    // The test for a PFL child file needs three things together: the .pof extension in either
    // case, the element's PFL flag and a flash image marked as PFL. They are supplied one at a
    // time below to show that none is enough alone.
    e->set_child_filename(0, pof);
    EXPECT_FALSE(e->has_pfl_pof_child());  // no PFL child yet
    e->set_has_pfl_child(true);
    EXPECT_FALSE(e->has_pfl_pof_child());  // the flash image is no PFL image
    sec->set_pfl(true);
    EXPECT_TRUE(e->has_pfl_pof_child());
    FIO_PATH jic("/x/flash.jic");
    // Replacing the child file with a .jic makes the PFL test fail although both flags are still
    // set. The serial counterpart then needs its own element flag and its own mark on the flash
    // image.
    e->set_child_filename(0, jic);
    EXPECT_FALSE(e->has_pfl_pof_child());
    e->set_has_sfl_child(true);
    EXPECT_FALSE(e->has_sfl_jic_child());
    sec->set_sfl(true);
    EXPECT_TRUE(e->has_sfl_jic_child());

    // A child checksum: 0 without a child file, else by the loader kind.
    EXPECT_EQ(e->get_child_checksum(1, false, true), 0u);
    // Two bytes far apart in the 64-byte flash image are set, and the checksum is their sum, 7 + 9
    // = 16.
    sec->get_base_address()[0] = 7;
    sec->get_base_address()[9] = 9;
    EXPECT_EQ(e->get_child_checksum(0, false, true), 16u);
}

TEST_F(ChildFlash, LoadingChildDataTakesTheFilesFlashImage)
{
    // An indirect configuration file of ORB140 with the data of a KRDQ16 behind
    // a parallel loader (scheme tag: version 3, PFL).
    PGM_TEST::TempDir dir;
    const uint32_t flash_bits = 16777216;
    PGM_TEST::Bytes flash(flash_bits / 8, 0);
    // One marker byte in 2 MB of zeros is enough to show later that the flash data was loaded and
    // landed at its own offset.
    flash[5] = 0x5A;
    // The page name in this text, PAGE_0, is what the loaded child later shows as its display
    // name.
    const std::string text = "mPAGE_0 00000000 00000800;";
    PGM_TEST::PacketFileBuilder b("JIC");
    b.text(1, "M").text(2, "ORB140").text(27, "KRDQ16");
    b.data(28, flash_bits, flash);
    // The high byte carries the version, so 0x0301 reads back as version 3 from get_fl_ver().
    b.u32(30, 0x0301);
    b.data(26, uint32_t(text.size() * 8), PGM_TEST::Bytes(text.begin(), text.end()), 1, 0x1000, 5);
    b.data(19, 32, PGM_TEST::le32(9), 1, 0, 32).terminator();
    FIO_PATH file(b.write(dir.file("child.jic")));

    PGM_CHAIN_ELEMENT e(DIZ_IVOICE_INDEX::lookup_device("ORB140"));
    e.set_bitfield(new PGMIO_BITFIELD("Programmer", 28672));
    // Without keeping the file's flash image, a flash image that holds data
    // is no child file: refused, the element unchanged.
    EXPECT_FALSE(e.load_child_data(file, false, 0));
    ASSERT_EQ(m_messages.count(MSG_KIND::ERROR), 1u) << m_messages.dump();
    EXPECT_EQ(m_messages.messages()[0].id_name, "EPGMIO_CANT_LOAD_CHILD_FILE");
    // The refusal must come before anything is attached, so the element still has no flash image
    // and the accepted load below starts from the same state.
    EXPECT_EQ(e.get_bitfield()->get_sec_bitfield(), nullptr);

    m_messages.clear();
    // The same file is accepted once the second argument asks to keep its flash image. Device
    // name, size, data, loader kind and version then come from the file, and the file becomes
    // child 0's file name.
    ASSERT_TRUE(e.load_child_data(file, true, 0)) << m_messages.dump();
    const PGMIO_SEC_BITFIELD* sec = e.get_bitfield()->get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->get_device_name(), "KRDQ16");
    EXPECT_EQ(sec->get_qword_bit_size(), flash_bits);
    EXPECT_EQ(sec->get_base_address()[5], 0x5A);
    EXPECT_TRUE(sec->is_pfl());
    EXPECT_EQ(sec->get_fl_ver(), 3);
    EXPECT_EQ(e.get_child_user_display_name(0), "PAGE_0");
    FIO_PATH child;
    e.get_child_filename(0, child);
    EXPECT_EQ(child.fullpath(), file.fullpath());
    // An option address recorded for the earlier flash image is forgotten.
    EXPECT_EQ(e.set_child_option_address(0, 0x100, false, 0), 0u);
    // Loading again replaces the flash image. An address into the former one would point at
    // unrelated data, so the record for child 0 has to go with it.
    ASSERT_TRUE(e.load_child_data(file, true, 0));
    EXPECT_FALSE(e.has_child_option_address(0));

    FIO_PATH missing(dir.file("none.jic"));
    EXPECT_FALSE(e.load_child_data(missing, true, 0));
    EXPECT_GE(m_messages.count(MSG_KIND::ERROR), 1u);
}

}  // namespace

// ---------------------------------------------------------------------------
// Named values of device-database records

namespace {

TEST(NamedValues, LookupsByWidth)
{
    // This test does not use the fixture, so it needs a trap of its own for the internal errors
    // raised below.
    PGM_TEST::InternalErrorTrap trap;
    const std::map<std::string, uint32_t> dwords = {{"crc", 0xCAFE0001u}};
    const std::map<std::string, int32_t> ints = {{"offset", -5}};
    const std::map<std::string, uint8_t> bools = {{"on", 1}};
    bool found = true;
    EXPECT_EQ(pgmio_trait_lookup_dword(dwords, "crc", &found, false, 0), 0xCAFE0001u);
    EXPECT_TRUE(found);
    // The fourth argument makes a missing name acceptable: the default 7 comes back and the found
    // flag turns false. With that argument false, a missing name is an internal error and the
    // default is not used.
    EXPECT_EQ(pgmio_trait_lookup_dword(dwords, "CRC", &found, true, 7), 7u);  // names keep their case
    EXPECT_FALSE(found);
    // The found pointer may be null when the caller does not need the answer.
    EXPECT_EQ(pgmio_trait_lookup_int(ints, "offset", nullptr, false, 0), -5);
    EXPECT_EQ(pgmio_trait_lookup_bool(bools, "on", nullptr, false, 0), 1);
    expect_internal_error("Cannot locate name missing", "h/pgm_ddb_struct_auto_export",
                          [&] { pgmio_trait_lookup_dword(dwords, "missing", nullptr, false, 0); });
    // The length of the name is checked before the lookup, so even an optional name is refused
    // when it is empty. The longest accepted name has 255 characters; the 256 tried next is the
    // first length refused.
    expect_internal_error("name.size() > 0 && name.size() < 256", "h/pgm_ddb_struct_auto_export",
                          [&] { pgmio_trait_lookup_int(ints, "", nullptr, true, 0); });
    expect_internal_error("name.size() > 0 && name.size() < 256", "h/pgm_ddb_struct_auto_export",
                          [&] { pgmio_trait_lookup_int(ints, std::string(256, 'a'), nullptr, true, 0); });
}

}  // namespace
