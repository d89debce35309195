// Child flash devices of a chain element: flash-device state, counting and
// addressing children over several flash devices, the flash setups, flash
// names and the per-child slots.
#include <memory>
#include <string>
#include <vector>

#include "core_messages.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_flash_internal.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"
#include "prog_famdb.h"

namespace {

const char* const SOURCE_CHAIN_FLASH = "pgm/pgmio/pgmio_devices";

PGMIO_CHAIN_HELPER_IMAGES s_default_helpers;
// Null means that s_default_helpers is in use. The pointer is borrowed: nothing here deletes it,
// so whoever installs an object must keep it alive until another one, or null, is installed.
PGMIO_CHAIN_HELPER_IMAGES* s_helpers = nullptr;

bool is_family(const DIZ_IVOICE* device, int family)
{
    // A null device answers false, so a failed name lookup can be passed straight in, as
    // is_cfi_name does.
    return device != nullptr && static_cast<int>(device->get_user_family_type()) == family;
}

bool is_cfi_name(const std::string& name)
{
    return is_family(DIZ_IVOICE_INDEX::lookup_device(name), DEV_FAMILY_ORVIX_CFI);
}

uint32_t block_of(PGM_POF_BLOCK block)
{
    // Block numbers above PGMIO_PARTITION_BLOCK are turned into PGMIO_ALL_BLOCKS, so an
    // out-of-range block counts all pages instead of reaching the mapping unchanged.
    return block <= PGMIO_PARTITION_BLOCK ? block : PGMIO_ALL_BLOCKS;
}

// The first programming record of a flash device.
const PGMIO_PCF_FILE_INFO* flash_record(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(SOURCE_CHAIN_FLASH, device->get_pcf_info() != nullptr, "pcf_info");
    PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    PGMIO_CHECK(SOURCE_CHAIN_FLASH, list != nullptr && !list->empty(), "pcf_tree");
    PGMIO_CHECK(SOURCE_CHAIN_FLASH, (*list)[0] != nullptr, "pcf");
    return (*list)[0];
}

// The first programming record of the element's own device.
const PGMIO_PCF_FILE_INFO* element_record(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(SOURCE_CHAIN_FLASH, device != nullptr && device->get_pcf_info() != nullptr,
                "m_device->get_pcf_info() != NULL");
    PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    PGMIO_CHECK(SOURCE_CHAIN_FLASH, list != nullptr && !list->empty() && (*list)[0] != nullptr,
                "temp_tree_list != NULL");
    return (*list)[0];
}

// A missing image or mapping counts as zero pages, which lets the loops over the flash list add up
// the results without testing each entry.
uint32_t all_pages(const PGMIO_SEC_BITFIELD* image)
{
    const PGMIO_FLASH_MAPPING* map = image ? image->get_flash_mapping() : nullptr;
    return map ? map->get_n_pages(PGMIO_ALL_BLOCKS) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helper images
// ---------------------------------------------------------------------------
bool PGMIO_CHAIN_HELPER_IMAGES::helper_filename(const DIZ_IVOICE* device, FIO_PATH& path, bool pfl, bool* sfl_flag)
{
    // The result is true whatever the lookup found. Callers therefore need a second test:
    // setup_child_device looks at the sfl flag, attach_pfl_helper at whether the file exists.
    PGM_CHAIN_ELEMENT::get_helper_filename(device, &path, pfl, sfl_flag, PGM_HELPER_TYPE_FLASH_LOADER);
    return true;
}

PGMIO_CHAIN_HELPER_IMAGES& pgmio_chain_helper_images()
{
    return s_helpers ? *s_helpers : s_default_helpers;
}

// Returns the previous override, null if there was none, so that a caller can put it back later.
// Passing null restores the default object.
PGMIO_CHAIN_HELPER_IMAGES* pgmio_chain_set_helper_images(PGMIO_CHAIN_HELPER_IMAGES* images)
{
    PGMIO_CHAIN_HELPER_IMAGES* previous = s_helpers;
    s_helpers = images;
    return previous;
}

// Clears the option-address flag of the slots of one flash device, or of all slots when the
// element has a single one. With 16 slots per flash device, flash 2 clears slots 32 to 47 and
// leaves the others alone.
void pgmio_forget_option_addresses(PGM_CHAIN_ELEMENT& element, bool multiple, uint32_t flash)
{
    for (unsigned slot = 0; slot < PGM_CHAIN_ELEMENT::MAX_CHILDREN; ++slot)
        if (!multiple || slot / PGM_CHAIN_ELEMENT::CHILDREN_PER_FLASH == flash)
            element.set_has_child_option_address(slot, false);
}

// ---------------------------------------------------------------------------
// Flash-device state
// ---------------------------------------------------------------------------
void PGM_CHAIN_ELEMENT::add_one_flash_device()
{
    // Without a programming image the setters in this group do nothing and the getters return 0 or
    // false. A state set before the image exists is lost, so the setups attach an image first.
    if (m_bitfield) m_bitfield->add_one_flash_device();
}

uint32_t PGM_CHAIN_ELEMENT::get_number_of_flash_device() const
{
    return m_bitfield ? m_bitfield->get_number_of_flash_device() : 0;
}

void PGM_CHAIN_ELEMENT::set_number_of_flash_device(uint32_t n)
{
    if (m_bitfield) m_bitfield->set_number_of_flash(n);
}

bool PGM_CHAIN_ELEMENT::is_multiple_flash() const
{
    return m_bitfield && m_bitfield->is_multiple_flash();
}

void PGM_CHAIN_ELEMENT::set_multiple_flash_true()
{
    if (m_bitfield) m_bitfield->set_multiple_flash_true();
}

uint32_t PGM_CHAIN_ELEMENT::get_flash_index() const
{
    return m_bitfield ? m_bitfield->get_flash_index() : 0;
}

void PGM_CHAIN_ELEMENT::set_flash_index(uint32_t index)
{
    if (m_bitfield) m_bitfield->set_flash_index(index);
}

// ---------------------------------------------------------------------------
// Counting and addressing children
// ---------------------------------------------------------------------------
uint32_t PGM_CHAIN_ELEMENT::get_n_children(PGM_POF_BLOCK block) const
{
    // A single flash device is counted through the image's own mapping, several through the list.
    // Entries without an image or mapping add nothing, so the total is also the upper bound for a
    // valid child index.
    if (!m_bitfield) return 0;
    const uint32_t b = block_of(block);
    if (!m_bitfield->is_multiple_flash()) {
        const PGMIO_FLASH_MAPPING* map = m_bitfield->get_flash_mapping();
        return map ? map->get_n_pages(b) : 0;
    }
    uint32_t total = 0;
    for (uint32_t i = 0; i < m_bitfield->get_number_of_flash_device(); ++i) {
        const PGMIO_SEC_BITFIELD* image = pgmio_list_flash_image(*m_bitfield, i);
        const PGMIO_FLASH_MAPPING* map = image ? image->get_flash_mapping() : nullptr;
        if (map) total += map->get_n_pages(b);
    }
    return total;
}

// Answers 0 for an element that is not in multiple-flash mode, even if its one flash device has
// pages. Use get_n_children there.
uint32_t PGM_CHAIN_ELEMENT::get_n_children_in_one_flash(uint32_t flash) const
{
    if (!m_bitfield || !m_bitfield->is_multiple_flash()) return 0;
    return all_pages(pgmio_list_flash_image(*m_bitfield, flash));
}

// For flash 1 and up this is the sum of the pages of all earlier devices: with 2, 3 and 1 pages,
// flash 2 gives 2 + 3 = 5. An index past the device count stops at the total. Flash 0 follows a
// different rule, given below, so its result need not be 0.
uint32_t PGM_CHAIN_ELEMENT::get_n_page_before_flash_index(uint32_t flash) const
{
    PGMIO_CHECK(SOURCE_CHAIN_FLASH, m_bitfield != nullptr, "m_bitfield != NULL");
    if (flash > 0) {
        uint32_t before = 0;
        for (uint32_t i = 0; i < flash && i < m_bitfield->get_number_of_flash_device(); ++i)
            before += all_pages(pgmio_list_flash_image(*m_bitfield, i));
        return before;
    }
    // Flash device 0: the first page that is the CFI flash itself (pages of
    // the loader's own file may come before it).
    const PGMIO_SEC_BITFIELD* image = pgmio_list_flash_image(*m_bitfield, 0);
    if (image == nullptr) return 0;
    const PGMIO_FLASH_MAPPING* map = image->get_flash_mapping();
    PGMIO_CHECK(SOURCE_CHAIN_FLASH, map != nullptr, "flash_mapping != NULL");
    for (uint32_t i = 0; i < map->get_n_pages(PGMIO_MAIN); ++i)
        if (is_cfi_name(map->get_page_name(PGMIO_MAIN, i))) return i;
    return 0;
}

// Walks the devices and takes each one's page count off the child index until the rest fits. With
// 2 and 3 pages, child 4 becomes 4 - 2 = 2, which is below 3, so the answer is flash 1.
uint32_t PGM_CHAIN_ELEMENT::get_actual_flash_page_index(uint32_t child) const
{
    if (!m_bitfield || !m_bitfield->is_multiple_flash()) return 0;
    const uint32_t n_flash = m_bitfield->get_number_of_flash_device();
    for (uint32_t i = 0; i < n_flash; ++i) {
        const PGMIO_SEC_BITFIELD* image = pgmio_list_flash_image(*m_bitfield, i);
        if (image == nullptr) continue;
        const uint32_t n = all_pages(image);
        if (child < n) return i;
        child -= n;
    }
    // A child past the last page falls on the last flash device and is not reported as an error.
    // Callers have to compare the child with get_n_children beforehand.
    return n_flash == 0 ? 0 : n_flash - 1;
}

uint32_t PGM_CHAIN_ELEMENT::get_blocks_n_children(uint32_t block_mask) const
{
    // Bit b of the mask selects block b, so mask 5 adds the pages of blocks 0 and 2. Mask 0 and
    // masks above 126 select no blocks one by one; they count all blocks with a single call.
    if (block_mask < 1 || block_mask > 126) return get_n_children(PGMIO_ALL_BLOCKS);
    uint32_t total = 0;
    for (uint32_t b = 0; b <= PGMIO_PARTITION_BLOCK; ++b)
        if ((block_mask >> b) & 1u) total += get_n_children(b);
    return total;
}

// The slot of a child index; false when it has none (a child past the 16
// slots of its flash device, a flash device past the 16th, or past slot 255).
static bool slot_of_child(const PGM_CHAIN_ELEMENT& e, uint32_t child, unsigned& slot)
{
    // With a single flash device, child index and slot are the same number. With several, each
    // device owns a run of 16 slots: for devices of 2 and 3 pages, child 3 is page 1 of flash 1
    // and lands in slot 16 + 1 = 17.
    if (!e.is_multiple_flash()) {
        if (child >= PGM_CHAIN_ELEMENT::MAX_CHILDREN) return false;
        slot = child;
        return true;
    }
    const uint32_t flash = e.get_actual_flash_page_index(child);
    // Flash 0 must not go through get_n_page_before_flash_index, which returns the position of its
    // first CFI page. If a loader page came first, that would be 1, so child 0 would be refused
    // and child 1 would take slot 0.
    const uint32_t before = flash != 0 ? e.get_n_page_before_flash_index(flash) : 0;
    if (child < before) return false;
    return PGM_CHAIN_ELEMENT::child_slot_of(flash, child - before, slot);
}

// ---------------------------------------------------------------------------
// Child slots
// ---------------------------------------------------------------------------
uint32_t PGM_CHAIN_ELEMENT::get_child_operation_mask(uint32_t child) const
{
    // An invalid child, a missing mapping and an unassigned slot all give 0, so the caller cannot
    // tell these cases from a stored mask of 0. The range test has to come before slot_of_child,
    // which does not reject a child past the last page.
    if (!m_bitfield || m_bitfield->get_flash_mapping() == nullptr || m_children == nullptr) return 0;
    if (child >= MAX_CHILDREN || child >= get_n_children(PGMIO_ALL_BLOCKS)) return 0;
    unsigned slot = 0;
    return slot_of_child(*this, child, slot) ? m_children[slot]->get_operation_mask() : 0;
}

void PGM_CHAIN_ELEMENT::set_child_operation_mask(uint32_t mask, uint32_t child)
{
    if (!m_bitfield || m_bitfield->get_flash_mapping() == nullptr || m_children == nullptr) return;
    if (child >= MAX_CHILDREN || child >= get_n_children(PGMIO_ALL_BLOCKS)) return;
    unsigned slot = 0;
    if (slot_of_child(*this, child, slot)) m_children[slot]->set_operation_mask(mask);
}

// Unlike set_child_operation_mask, this one writes to the slot the caller names. The child index
// is used for the range test alone and is not translated, so the caller has to work out the
// matching slot.
void PGM_CHAIN_ELEMENT::set_last_child_operation_mask(uint32_t mask, uint32_t child, uint32_t slot)
{
    if (!m_bitfield || m_bitfield->get_last_flash_mapping_from_list() == nullptr || m_children == nullptr) return;
    if (child >= MAX_CHILDREN || child >= get_n_children(PGMIO_ALL_BLOCKS)) return;
    PGMIO_CHECK(SOURCE_CHAIN_FLASH, slot < MAX_CHILDREN, "slot < 256");
    m_children[slot]->set_operation_mask(mask);
}

void PGM_CHAIN_ELEMENT::get_child_filename(uint32_t child, FIO_PATH& path) const
{
    // On each early return, and when the child has no slot, path keeps the value it had. A caller
    // that must detect this should pass in an empty path.
    if (!m_bitfield || child >= get_n_children(PGMIO_ALL_BLOCKS)) return;
    if (m_bitfield->get_flash_mapping() == nullptr || m_children == nullptr) return;
    unsigned slot = 0;
    if (slot_of_child(*this, child, slot)) path = m_children[slot]->get_path();
}

void PGM_CHAIN_ELEMENT::set_child_filename(uint32_t child, FIO_PATH& path)
{
    if (!m_bitfield || m_children == nullptr || child >= MAX_CHILDREN) return;
    const PGMIO_FLASH_MAPPING* map = m_bitfield->get_flash_mapping();
    if (map == nullptr) return;
    const uint32_t limit =
        m_bitfield->is_multiple_flash() ? get_n_children(PGMIO_ALL_BLOCKS) : map->get_n_pages(PGMIO_ALL_BLOCKS);
    if (child >= limit) return;
    unsigned slot = 0;
    if (slot_of_child(*this, child, slot)) m_children[slot]->set_path(path);
}

// Puts the operation mask into the slot of child 0 (Algorithms: the first
// flash device that has a page).
static void set_first_child_mask(PGM_CHAIN_ELEMENT& e, uint32_t op_mask)
{
    // Needs the programming image and its mapping to be in place, because slot_of_child works from
    // the page counts. The setups therefore call it after attaching the flash image.
    if (e.get_bitfield() == nullptr || e.get_bitfield()->get_flash_mapping() == nullptr) return;
    if (e.get_n_children(PGMIO_ALL_BLOCKS) == 0) return;
    unsigned slot = 0;
    if (slot_of_child(e, 0, slot)) e.get_child_slot(slot)->set_operation_mask(op_mask);
}

// ---------------------------------------------------------------------------
// Flash-device names
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::set_sec_device_name(std::string name)
{
    name = pgmio_upper(std::move(name));
    if (DIZ_IVOICE_INDEX::lookup_device(name) == nullptr) return false;
    PGMIO_CHECK(SOURCE_CHAIN_FLASH, m_bitfield != nullptr, "m_bitfield != NULL");
    if (m_bitfield->is_multiple_flash()) {
        std::vector<PGMIO_SEC_BITFIELD*>* list = m_bitfield->get_sec_bitfield_list();
        // With no list there is nothing to name, yet the result is still true: the name itself is
        // known to the device list. An index past the end of the list gives false instead.
        if (list == nullptr) return true;
        // A flash index past the list names nothing (no range error).
        if (m_bitfield->get_flash_index() >= list->size()) return false;
        if (PGMIO_SEC_BITFIELD* image = (*list)[m_bitfield->get_flash_index()]) image->set_device_name(name);
        return true;
    }
    // A single flash device without an image gets an empty one of 0 bits, so that the name has
    // somewhere to be stored.
    if (m_bitfield->get_sec_bitfield() == nullptr) m_bitfield->set_sec_bitfield(new PGMIO_SEC_BITFIELD(0, false));
    m_bitfield->get_sec_bitfield()->set_device_name(name);
    return true;
}

// Names the newest entry of the list, whatever the flash index is; the flash argument is ignored.
// That lets the setup that repeats one name leave the flash index alone.
bool PGM_CHAIN_ELEMENT::set_last_sec_device_name(std::string name, uint32_t /*flash*/)
{
    name = pgmio_upper(std::move(name));
    if (DIZ_IVOICE_INDEX::lookup_device(name) == nullptr) return false;
    if (!m_bitfield) return false;
    std::vector<PGMIO_SEC_BITFIELD*>* list = m_bitfield->get_sec_bitfield_list();
    if (list == nullptr || list->empty() || list->back() == nullptr) return false;
    list->back()->set_device_name(name);
    return true;
}

// ---------------------------------------------------------------------------
// Setting up flash devices
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::setup_child_device(std::string* name, uint32_t op_mask, bool sfl)
{
    if (name == nullptr || name->empty()) return false;
    std::string flash_name = *name;
    // Owns the device created from the flash database until the function returns. A device found
    // by lookup_device is not owned here. Whether this pointer is set also decides later where the
    // flash size comes from.
    std::unique_ptr<DIZ_IVOICE> temp_device;  // a configuration device of the flash database
    const GFPDB_MGR* manager = nullptr;
    const DIZ_IVOICE* flash = nullptr;
    if (sfl) {
        manager = GFPDB_HELPER::get_flash_manager(flash_name, true, false);
        // Legacy flashes, and names for which no manager is found, fall through to the device list
        // below. The name is put in upper case on that path alone; the flash database is asked
        // with the spelling the caller gave.
        if (manager != nullptr && !manager->is_legacy_flash(flash_name, true)) {
            temp_device.reset(DIZ_IVOICE_INDEX::create_new_cfg_device(flash_name, manager->get_device_family()));
            PGMIO_CHECK(SOURCE_CHAIN_FLASH, temp_device != nullptr, "device != NULL");
            flash = temp_device.get();
        }
    }
    if (flash == nullptr) {
        flash_name = pgmio_upper(flash_name);
        flash = DIZ_IVOICE_INDEX::lookup_device(flash_name);
        if (flash == nullptr) return false;
    }

    m_helper_type = is_family(flash, DEV_FAMILY_SDMMC) ? PGM_HELPER_TYPE_SDMMC : PGM_HELPER_TYPE_QSPI;

    PGMIO_CHECK(SOURCE_CHAIN_FLASH, m_device != nullptr, "device != NULL");
    FIO_PATH helper_path;
    bool sfl_flag = false;
    // The serial setup cannot go on without a loader image: both a false result and a cleared sfl
    // flag end it here, before the element's programming image is touched.
    if (!pgmio_chain_helper_images().helper_filename(m_device, helper_path, false, &sfl_flag) || !sfl_flag)
        return false;
    PGMIO_BITFIELD* raw = nullptr;
    bool built = false;
    if (m_device->get_info() != nullptr && m_device->get_info()->use_sdm) {
        built = generate_sdm_helper_bitfield(m_device, helper_path, &raw);
    } else {
        const DIZ_IVOICE* found = nullptr;
        built = PGMIO_DEVICE_FILE_READER::read_file(helper_path, nullptr, &raw, &found, FIO_PATH());
    }
    // Taking ownership before the result is tested frees a helper image that was handed back along
    // with a failure, and covers the later early return as well.
    std::unique_ptr<PGMIO_BITFIELD> helper(raw);
    if (!built || helper == nullptr) return false;

    auto page = std::make_unique<PGMIO_LOGICAL_ADDR_DATA>();
    page->set_name(flash_name);
    std::unique_ptr<PGMIO_FLASH_MAPPING> mapping;
    uint64_t bits = 0;
    if (temp_device) {
        const GFPDB_FLASH* description = manager->get_flash(flash_name, true);
        PGMIO_CHECK(SOURCE_CHAIN_FLASH, description != nullptr, "flash != NULL");
        // The flash database size is multiplied by 8 to get bits, so a size of 16777216 gives
        // 134217728 bits. The device-list branch reads a bit count directly from the programming
        // record.
        bits = description->get_size() * 8;
        mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
    } else {
        const PGMIO_PCF_FILE_INFO* record = flash_record(flash);
        bits = record->get_device_bit_count(true);
        mapping = std::make_unique<PGMIO_FLASH_MAPPING>(record);
    }
    // Mended: a flash larger than a flash image may hold (the SD/MMC cards of
    // 8 GB and more) ended in an internal error; it is refused.
    if (bits > PGMIO_SEC_BITFIELD::MAX_BITS) {
        pgmio_post(pgmio_msg_device_cannot_be_fully_addressed());
        return false;
    }
    // The page records its size without a data buffer, so setting up a large flash does not
    // allocate its contents.
    page->set_size_without_data(bits);
    mapping->add_page(PGMIO_MAIN, page.release());

    auto* image = new PGMIO_SEC_BITFIELD(bits, false);
    image->set_device_name(flash_name);
    image->set_flash_mapping(mapping.release());
    image->set_sfl(true);
    // An element that already has both an image and a file path keeps its image and gets a new
    // flash image in it; the helper is then freed on return. Otherwise the helper itself becomes
    // the element's image, carrying the flash image, and its path is remembered.
    if (m_bitfield && !m_path.empty()) {
        pgmio_forget_option_addresses(*this, m_bitfield->is_multiple_flash(), m_bitfield->get_flash_index());
        m_bitfield->set_sec_bitfield(image);
    } else {
        helper->set_sec_bitfield(image);
        pgmio_forget_option_addresses(*this, false, 0);
        set_bitfield(helper.release());
        m_helper_path = helper_path;
    }
    // This must follow the attachment above, because the slot of child 0 is found through the new
    // mapping. Earlier, the mask would be dropped or be placed by the old page layout.
    set_first_child_mask(*this, op_mask);
    if (m_path.empty()) generate_bv_list(true);
    if (sfl) m_has_sfl_child = true;
    return true;
}

namespace {

// Steps shared by the parallel setups: the parallel loader's helper image
// (when one is known and can be read) and a programming image for the
// element. Returns whether the helper image was read.
bool attach_pfl_helper(PGM_CHAIN_ELEMENT& e, const DIZ_IVOICE* device, bool bits_64)
{
    // Afterwards the element has a programming image: the one it had, the helper, or a blank one
    // of the device's size. The result tells whether the helper was read, not whether it was used;
    // a helper that is not needed is freed on return.
    PGMIO_CHECK(SOURCE_CHAIN_FLASH, device != nullptr, "device != NULL");
    FIO_PATH path;
    bool read = false;
    std::unique_ptr<PGMIO_BITFIELD> helper;
    // The helper is optional here: a missing file is no error.
    if (pgmio_chain_helper_images().helper_filename(device, path, true, nullptr) && FIO_FILE_SYSTEM::exists(path)) {
        PGMIO_BITFIELD* raw = nullptr;
        const DIZ_IVOICE* found = nullptr;
        read = PGMIO_DEVICE_FILE_READER::read_file(path, nullptr, &raw, &found, FIO_PATH());
        helper.reset(raw);
        read = read && helper != nullptr;
    }
    // The helper is adopted only if the element has neither an image nor a file of its own. An
    // element with a path but no image gets the blank image in the next branch.
    if (read && e.get_bitfield() == nullptr && e.get_path().empty()) {
        e.set_bitfield(helper.release());
    } else if (e.get_bitfield() == nullptr) {
        const PGMIO_PCF_FILE_INFO* record = element_record(device);
        const uint64_t bits = bits_64 ? record->get_device_bit_count(true) : record->get_device_bit_count();
        e.set_bitfield(new PGMIO_BITFIELD("Programmer", bits));
    }
    PGMIO_CHECK(SOURCE_CHAIN_FLASH, e.get_bitfield() != nullptr, "m_bitfield");
    return read;
}

void set_single_name_flags(PGM_CHAIN_ELEMENT& e, const std::string& name)
{
    e.set_has_pfl_child(true);
    // The search is case-sensitive, so the name must already be in upper case. QSPI is tested
    // first and wins over NAND if a name holds both. These two cases leave the IP-present flags as
    // they are; the last case clears them.
    if (name.find("QSPI") != std::string::npos) {
        e.set_has_qpfl_child(true);
        e.set_has_npfl_child(false);
    } else if (name.find("NAND") != std::string::npos) {
        e.set_has_qpfl_child(false);
        e.set_has_npfl_child(true);
    } else {
        e.set_has_qpfl_child(false);
        e.set_has_npfl_child(false);
        e.set_qpfl_ip_present(false);
        e.set_npfl_ip_present(false);
    }
}

}  // namespace

bool PGM_CHAIN_ELEMENT::setup_cfi_child_device(std::string* name, uint32_t op_mask, bool add_page)
{
    // A null, empty or unknown name counts as nothing to do and returns true. A true result is
    // therefore no proof that a flash device was added.
    if (name == nullptr) return true;
    const std::string flash_name = pgmio_upper(*name);
    const DIZ_IVOICE* flash = flash_name.empty() ? nullptr : DIZ_IVOICE_INDEX::lookup_device(flash_name);
    if (flash == nullptr) return true;
    if (m_bitfield && m_bitfield->is_multiple_flash()) {
        // Mends the renaming of the flash device at the flash index (and a
        // stray single flash image) when a chain line names its flash devices
        // again after the list setup: one that exists is left as it is.
        for (uint32_t i = 0; i < m_bitfield->get_number_of_flash_device(); ++i) {
            const PGMIO_SEC_BITFIELD* image = pgmio_list_flash_image(*m_bitfield, i);
            if (image != nullptr && image->get_device_name() == flash_name) return true;
        }
    }

    const bool helper_read = attach_pfl_helper(*this, m_device, true);
    const uint64_t bits = flash_record(flash)->get_device_bit_count(true);

    bool created = false;
    // Without add_page the current flash image is replaced by a blank one. With it, an existing
    // image is kept and gains a page further down, while a missing one is created here. The
    // created flag keeps that last case from adding a second page for the same flash.
    if (!add_page || m_bitfield->get_sec_bitfield() == nullptr) {
        m_bitfield->init_blank_sec_bitfield(bits, flash_name);
        if (!m_bitfield->is_multiple_flash()) pgmio_forget_option_addresses(*this, false, 0);
        created = true;
    }
    PGMIO_SEC_BITFIELD* image = m_bitfield->get_sec_bitfield();
    PGMIO_CHECK(SOURCE_CHAIN_FLASH, image != nullptr, "sec_bitfield");
    image->set_pfl(true);
    set_first_child_mask(*this, op_mask);
    ++m_n_children;
    set_sec_device_name(flash_name);
    if (add_page && !created) {
        PGMIO_FLASH_MAPPING* map = image->get_flash_mapping();
        PGMIO_CHECK(SOURCE_CHAIN_FLASH, map != nullptr, "flash_mapping");
        auto* page = new PGMIO_LOGICAL_ADDR_DATA();
        page->init_data(bits);
        page->set_name(flash_name);
        map->add_page(PGMIO_MAIN, page);
    }
    // The list is generated only when the loader's helper image could be read; without one the
    // setup still succeeds.
    if (helper_read) generate_bv_list(true);
    set_single_name_flags(*this, flash_name);
    return true;
}

namespace {

// Refuses, before anything changes, a list setup that the 256 child slots
// cannot hold or that names a flash the device list does not know.
bool flash_list_acceptable(const std::vector<std::string>& names, uint32_t count)
{
    // 256 slots divided by 16 per flash device allow 16 devices, so a count of 17 is refused. The
    // count may exceed the number of names, since the setup that repeats one flash passes a single
    // name.
    if (count > PGM_CHAIN_ELEMENT::MAX_CHILDREN / PGM_CHAIN_ELEMENT::CHILDREN_PER_FLASH) {
        pgmio_chain_post(pgmio_msg_too_many_flash_children(names.empty() ? std::string() : names[0]));
        return false;
    }
    for (uint32_t i = 0; i < count && i < names.size(); ++i) {
        // Empty names pass this test on purpose of the callers: the list setup has refused them
        // already, and the repeated-name setup treats an empty name as no flash to add.
        if (!names[i].empty() && DIZ_IVOICE_INDEX::lookup_device(names[i]) == nullptr) {
            pgmio_chain_post(pgmio_msg_unsupported_device(names[i]));
            return false;
        }
    }
    return true;
}

// A new flash image of the device's size with a mapping holding one page
// named after it.
PGMIO_SEC_BITFIELD* new_flash_image(PGMIO_BITFIELD& image, const std::string& name)
{
    // The name must be one that lookup_device knows, because flash_record uses the device without
    // a null test. Both list setups make sure of this through flash_list_acceptable.
    const uint32_t bits = flash_record(DIZ_IVOICE_INDEX::lookup_device(name))->get_device_bit_count();
    auto flash = std::make_unique<PGMIO_SEC_BITFIELD>(bits, false);
    // Rounds up to whole bytes: 10 bits need (10 + 7) / 8 = 2. Widening to 64 bits first keeps the
    // added 7 from wrapping round when the bit count is close to the 32-bit limit.
    const std::vector<uint8_t> zeros((uint64_t(bits) + 7) / 8, 0);
    image.init_sec_bitfield_manual(bits, name, zeros.empty() ? nullptr : zeros.data(), flash.get());
    // Ownership passes to the caller; both callers put the image straight into the programming
    // image's flash list.
    return flash.release();
}

}  // namespace

bool PGM_CHAIN_ELEMENT::setup_cfi_child_devices(std::vector<std::string> names, uint32_t op_mask, uint32_t count)
{
    if (names.empty()) return true;
    // Surplus counts are cut to the names given. All names are then put in upper case and checked
    // before attach_pfl_helper runs, so a refused list leaves the element as it was.
    if (count > names.size()) count = static_cast<uint32_t>(names.size());
    for (uint32_t i = 0; i < count; ++i) names[i] = pgmio_upper(names[i]);
    for (uint32_t i = 0; i < count; ++i) {
        // A name the device list does not hold cannot be set up.
        if (names[i].empty()) {
            pgmio_chain_post(pgmio_msg_unsupported_device(names[i]));
            return false;
        }
    }
    if (!flash_list_acceptable(names, count)) return false;

    const bool helper_read = attach_pfl_helper(*this, m_device, false);
    // Multiple-flash mode has to be on before the loop, because it decides whether counting, slots
    // and naming go by the list. A list of one flash does not switch it on.
    if (count > 1) m_bitfield->set_multiple_flash_true();
    for (uint32_t i = 0; i < count; ++i) {
        PGMIO_SEC_BITFIELD* image = new_flash_image(*m_bitfield, names[i]);
        m_bitfield->add_sec_bitfield_list(image);
        // In multiple-flash mode set_sec_device_name names the list entry at the flash index, so
        // the index must move before that call. Otherwise an earlier device would be renamed.
        m_bitfield->set_flash_index(i);
        image->set_pfl(true);
        set_first_child_mask(*this, op_mask);
        ++m_n_children;
        set_sec_device_name(names[i]);
        if (helper_read) generate_bv_list(true);
        m_has_pfl_child = true;
    }
    // The loop leaves the index on the last device; going back to 0 makes later calls that rely on
    // it start from the first.
    m_bitfield->set_flash_index(0);
    return true;
}

bool PGM_CHAIN_ELEMENT::setup_cfi_child_devices(std::string* name, uint32_t op_mask, uint32_t count)
{
    const std::string flash_name = name ? pgmio_upper(*name) : std::string();
    if (!flash_list_acceptable(std::vector<std::string>{flash_name}, count)) return false;

    const bool helper_read = attach_pfl_helper(*this, m_device, false);
    if (count > 1) m_bitfield->set_multiple_flash_true();
    // With no name or a count of 0 no flash is added, but the element has its programming image by
    // now, and the call succeeds.
    if (flash_name.empty() || count == 0) return true;
    for (uint32_t k = 0; k < count; ++k) {
        m_bitfield->add_sec_bitfield_list(new_flash_image(*m_bitfield, flash_name));
        m_bitfield->get_last_sec_bitfield_list_element()->set_pfl(true);
        // Here k is used as a child index. Each new image holds one page, so on a list that began
        // empty child k is the page of flash k, and its slot is k times 16: k = 2 writes slot 32.
        if (k < MAX_CHILDREN && k < get_n_children(PGMIO_ALL_BLOCKS)) {
            unsigned slot = 0;
            if (slot_of_child(*this, k, slot)) m_children[slot]->set_operation_mask(op_mask);
        }
        ++m_n_children;
        set_last_sec_device_name(flash_name, k);
        if (helper_read) generate_bv_list(true);
        m_has_pfl_child = true;
        m_has_qpfl_child = false;
        m_has_npfl_child = false;
        m_qpfl_ip_present = false;
        m_npfl_ip_present = false;
    }
    return true;
}

bool PGM_CHAIN_ELEMENT::setup_cfi_child_device(std::string name, FIO_PATH& file)
{
    std::unique_ptr<PGMIO_BITFIELD> kept;
    // The setup below is called without add_page and so replaces the flash image with a blank one.
    // This copy, taken first, lets merge_flash_mapping work from the earlier state afterwards.
    if (m_bitfield) kept = std::make_unique<PGMIO_BITFIELD>(*m_bitfield, 0);
    name = pgmio_upper(std::move(name));
    setup_cfi_child_device(&name, 0, false);
    if (kept) {
        merge_flash_mapping(kept.get(), 0);
        kept.reset();
    }
    PGMIO_CHECK(SOURCE_CHAIN_FLASH, m_bitfield != nullptr, "bit_field!= NULL");
    // The state before the file is loaded is stored as the pre-merged image, which the overload
    // with a flash index takes as its starting point. It must be taken before load_child_data
    // changes the image.
    set_pre_merged_bitfield(new PGMIO_BITFIELD(*m_bitfield, 0));
    const PGMIO_BITFIELD held(*m_bitfield, 0);
    const bool loaded = load_child_data(file, false, 0);
    merge_flash_mapping(&held, 0);
    // Finds the child by its displayed name, compared in upper case, and records the file in its
    // slot. The search stops at the first match, so a later child of the same name keeps its own
    // path.
    for (uint32_t i = 0; i < get_n_children(PGMIO_ALL_BLOCKS); ++i) {
        if (pgmio_upper(get_child_user_display_name(i)) == name) {
            set_child_filename(i, file);
            break;
        }
    }
    return loaded;
}

bool PGM_CHAIN_ELEMENT::setup_cfi_child_device(std::string name, FIO_PATH& file, uint32_t flash)
{
    // The snapshot is taken once, if none exists yet. Calls for further flash devices then merge
    // against the same stored state and not against an image that an earlier call has already
    // loaded.
    if (m_pre_merged_bitfield == nullptr) {
        PGMIO_CHECK(SOURCE_CHAIN_FLASH, m_bitfield != nullptr, "bit_field!= NULL");
        set_pre_merged_bitfield(new PGMIO_BITFIELD(*m_bitfield, 0));
    }
    name = pgmio_upper(std::move(name));
    // A working copy is needed because the flash index is set on it below; doing that on the
    // stored snapshot would change the starting point of the next call.
    PGMIO_BITFIELD copy(*m_pre_merged_bitfield, 0);
    const bool loaded = load_child_data(file, false, flash);
    copy.set_flash_index(flash);
    merge_flash_mapping(&copy, flash);

    const PGMIO_SEC_BITFIELD* pre_sec = m_pre_merged_bitfield->get_sec_bitfield();
    // Flash 0 gets a second merge from the snapshot's own mapping, provided it has one. Image and
    // mapping are both copied for it, so the merge is not handed the snapshot itself.
    if (flash == 0 && pre_sec != nullptr && pre_sec->get_flash_mapping() != nullptr) {
        const PGMIO_BITFIELD image_copy(*m_pre_merged_bitfield, 0);
        const PGMIO_FLASH_MAPPING mapping_copy(*pre_sec->get_flash_mapping());
        merge_flash_mapping_cdf(&image_copy, &mapping_copy, 0);
    }

    // For flash 0 this is its first CFI page, so a loader page at index 0 makes k = 1; for later
    // devices it is their first page. If the name shown there differs, the path is not stored and
    // a debug message is written, but the result still reports the loading alone.
    const uint32_t k = get_n_page_before_flash_index(flash);
    const std::string shown = get_child_user_display_name(k);
    if (pgmio_upper(shown) == name) {
        set_child_filename(k, file);
    } else {
        msg_local_vdebug("PGMIO", 2, "Device name mismatch (%s, %s) for element child index %d flash_index %d",
                         name.c_str(), shown.c_str(), static_cast<int>(k), static_cast<int>(flash));
    }
    return loaded;
}
