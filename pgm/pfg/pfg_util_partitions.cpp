// Reserved flash partitions (the rule table), the family queries of the
// engine and its number reader.
#include <memory>
#include <string>
#include <vector>

#include "pfg_file_assistant.h"
#include "pfg_util_internal.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "prog_common.h"
#include "prog_devices.h"

namespace {

using namespace PFG_UT;

// Device 1045 is the generic device: no particular device, like 0.
constexpr int DEVICE_GENERIC = 1045;

// One row of the table: every field but the addresses.
PFG_UTIL_PARTITION_INFO row(const char* id, std::string s_addr, std::string e_addr, uint32_t size, uint32_t extra_space,
                            bool fixed_s, bool fixed_e, bool flag4, int32_t page, bool editable, bool has_page,
                            bool removable)
{
    PFG_UTIL_PARTITION_INFO p;
    p.id = id;
    p.s_addr = std::move(s_addr);
    p.e_addr = std::move(e_addr);
    p.size = size;
    p.extra_space = extra_space;
    // Every row built here is a reserved partition, so this is not a parameter.
    p.reserved = true;
    p.fixed_s_addr = fixed_s;
    p.fixed_e_addr = fixed_e;
    p.flag4 = flag4;
    p.page = page;
    p.editable = editable;
    p.has_page = has_page;
    p.removable = removable;
    return p;
}

// For partitions whose place is not given as a number. One flag covers both addresses, and there
// is no extra space.
PFG_UTIL_PARTITION_INFO auto_row(const char* id, uint32_t size, bool fixed, int32_t page, bool editable, bool has_page,
                                 bool removable)
{
    return row(id, "auto", "auto", size, 0, fixed, fixed, false, page, editable, has_page, removable);
}

// The active serial rows, from the device's (or its family's) record.
void add_active_serial_rows(std::vector<PFG_UTIL_PARTITION_INFO>& rows, DEV_FAMILY_ENUM family, DEV_DEVICE_ENUM device,
                            bool multi_image, bool puf_present, FIO_FILE_TYPE first_input_type)
{
    const PGMDEV_DEV_INFO_MANAGER manager(false, 0);
    std::unique_ptr<PGMDEV_DEVICE_INFO> record;
    // A particular device takes its own record. Both 0 and the generic device fall back to the
    // family's record, and without a real family either there are no rows at all.
    if (device != 0 && device != DEVICE_GENERIC) {
        record.reset(manager.get_db_by_device(device));
    } else {
        if (family == DEV_FAMILY_INVALID || family == DEV_FAMILY_GENERIC) return;
        record.reset(manager.get_db_by_family(family));
    }
    // No record is not an error here: the list stays empty, and the partition queries below then
    // answer true for every id.
    if (!record) return;
    // The configuration-firmware flag is a setting of the data file without
    // a member of its own.
    if (!record->is_on("support_cmf")) {
        // Without firmware support only these two families get a row, a BOOT_INFO at fixed
        // addresses; other families get none.
        if (record->family == 50 || record->family == 15)
            rows.push_back(
                row("BOOT_INFO", "0x00000000", "0x00000020", 0, 0, true, true, false, 0, false, false, false));
        return;
    }
    const uint32_t block = record->cmf_flash_block_size;
    // A zero block size would make 4 * block - 1 wrap round to 0xFFFFFFFF, so it stops the program
    // instead.
    if (block == 0) fail("cmf_flash_block_size > 0", __LINE__);
    // This is the last address, inclusive. With a block of 0x10000 a single image ends at 0x3FFFF,
    // four blocks; several images add another 0x10000 bytes and end at 0x4FFFF.
    const uint32_t end = multi_image ? 4 * block + 0xFFFF : 4 * block - 1;
    // BOOT_INFO can be edited only with several images whose first input is an RBF file; its
    // addresses stay fixed either way.
    rows.push_back(row("BOOT_INFO", "0x00000000", format("0x%08X", end), 0, 0, true, true, false, 0,
                       multi_image && first_input_type == FIO_FILE_TYPE_RBF, false, false));
    // Built once because both layouts below can include it, at different places in the order. It
    // is the only row in the table marked removable.
    const PFG_UTIL_PARTITION_INFO puf = auto_row("PUF", 0x10000, true, 0, true, false, true);
    // A single image needs no more than BOOT_INFO and an optional PUF, so the factory image and
    // the SPT and CPB rows belong to the multi-image layout only.
    if (!multi_image) {
        if (puf_present) rows.push_back(puf);
        return;
    }
    // Starts directly after BOOT_INFO: an end of 0x4FFFF gives 0x00050000. Only the start is a
    // number; the end stays "auto", with 0x40000 of extra space.
    rows.push_back(
        row("FACTORY_IMAGE", format("0x%08X", end + 1), "auto", 0, 0x40000, true, false, true, 0, true, true, false));
    if (puf_present) rows.push_back(puf);
    // Four rows of 0x8000 bytes each, 0x20000 together, which can be neither edited nor removed
    // and have no page.
    for (const char* id : {"SPT0", "SPT1", "CPB0", "CPB1"})
        rows.push_back(auto_row(id, 0x8000, true, 0, false, false, false));
}

// The reserved partition of that id (exact compare), or null.
const PFG_UTIL_PARTITION_INFO* find(const std::vector<PFG_UTIL_PARTITION_INFO>& rows, const std::string& id)
{
    // The pointer refers into the caller's list, so the list must outlive it; the queries below
    // keep theirs in a local variable for that reason.
    for (const PFG_UTIL_PARTITION_INFO& p : rows)
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace

// The scheme picks the set of rows. Family, device, image count, PUF and first input type matter
// only to the active serial schemes 7 and 13; the other sets are constant.
std::vector<PFG_UTIL_PARTITION_INFO> PFG_UTIL::get_reserved_partitions(PGMIO_CONFIG_SCHEME scheme,
                                                                       DEV_FAMILY_ENUM family, DEV_DEVICE_ENUM device,
                                                                       bool multi_image, bool puf_present,
                                                                       FIO_FILE_TYPE first_input_type)
{
    std::vector<PFG_UTIL_PARTITION_INFO> rows;
    switch (static_cast<int>(scheme)) {
        case 7:
        case 13:
            add_active_serial_rows(rows, family, device, multi_image, puf_present, first_input_type);
            break;
        case 0:
        case 10:
        case 11:
        case 12:
        case 20:
        case 21:
        case 22:
            // The only row in the table whose addresses are not marked as fixed.
            rows.push_back(auto_row("OPTIONS", 0, false, 0, true, false, false));
            break;
        case 15:
        case 16:
        case 17:
        case 18:
            rows.push_back(auto_row("UFM", 0, true, 0, true, false, false));
            rows.push_back(auto_row("CFM0", 0, true, 0, true, true, false));
            break;
        case 19:
            // Scheme 19 has two image partitions. CFM1 with page 1 is listed before CFM0 with page
            // 0, so position in the list must not be taken for the page number.
            rows.push_back(auto_row("UFM", 0, true, 0, true, false, false));
            rows.push_back(auto_row("CFM1", 0, true, 1, true, true, false));
            rows.push_back(auto_row("CFM0", 0, true, 0, true, true, false));
            break;
        // An unlisted scheme has no reserved partitions; it is not treated as an error.
        default:
            break;
    }
    return rows;
}

// Derives the arguments of the table lookup from the setup itself, so that callers holding a setup
// need not work out the image count, PUF presence or first input type.
std::vector<PFG_UTIL_PARTITION_INFO> PFG_UTIL::get_reserved_partitions(PGM_COMMON_XML_PFG_PFG* setup,
                                                                       DEV_FAMILY_ENUM family)
{
    if (setup == nullptr) fail("setup != NULL", __LINE__);
    PGMIO_CONFIG_SCHEME scheme = PGMIO_CONFIG_ILLEGAL;
    // Mended: a setup with neither settings nor bitstreams (a file holding
    // raw files only) has no scheme; it has no reserved partitions instead
    // of stopping the program.
    if (!PFG_FILE_ASSISTANT::get_config_mode(setup, scheme)) return {};
    const std::vector<PGM_COMMON_XML_PFG_BITSTREAM*> bitstreams = PFG_FILE_ASSISTANT::get_bitstream_elements(setup);
    const int f = static_cast<int>(family);
    // Several images count only for these three families. Two bitstreams with another family still
    // give the single-image layout.
    const bool multi_image = bitstreams.size() >= 2 && (f == 23 || f == 28 || f == 48);
    bool puf_present = false;
    const std::string puf_extension = fio_get_extension_string(FIO_PUF_EXT);
    // A PUF is recognised by the extension of the raw file's name, not by the type keyword of its
    // element.
    for (PGM_COMMON_XML_PFG_RAW_FILE* raw : PFG_FILE_ASSISTANT::get_raw_file_elements(setup)) {
        const std::string extension = FIO_PATH(raw->text).extension();
        if (!raw->text.empty() && PGM_COMMON::compare_string("." + extension, puf_extension)) puf_present = true;
    }
    FIO_FILE_TYPE type = FIO_FILE_TYPE_NONE;
    if (!bitstreams.empty()) {
        // The first bitstream must have a path by now, because its file type is read from it; a
        // setup without one stops the program here.
        if (bitstreams.front()->path.empty()) fail("!path_elements.empty()", __LINE__);
        type = fio_get_file_type(bitstreams.front()->path.front()->text);
    }
    // Device 0 means no particular device, so the active serial rows come from the family's
    // record.
    return get_reserved_partitions(scheme, family, static_cast<DEV_DEVICE_ENUM>(0), multi_image, puf_present, type);
}

// An id that is not reserved counts as having a page. With scheme 15, "UFM" gives false, "CFM0"
// gives true, and an id outside the table gives true.
bool PFG_UTIL::partition_has_page(const std::string& id, PGMIO_CONFIG_SCHEME scheme, DEV_FAMILY_ENUM family,
                                  DEV_DEVICE_ENUM device, bool multi_image, bool puf_present,
                                  FIO_FILE_TYPE first_input_type)
{
    const auto rows = get_reserved_partitions(scheme, family, device, multi_image, puf_present, first_input_type);
    const PFG_UTIL_PARTITION_INFO* p = find(rows, id);
    return p == nullptr || p->has_page;
}

bool PFG_UTIL::partition_has_page(PGM_COMMON_XML_PFG_PFG* setup, const std::string& id, DEV_FAMILY_ENUM family)
{
    const auto rows = get_reserved_partitions(setup, family);
    const PFG_UTIL_PARTITION_INFO* p = find(rows, id);
    return p == nullptr || p->has_page;
}

// Only a reserved row can forbid editing. The compare is exact, so an id in different letter case
// is treated as an ordinary, editable partition.
bool PFG_UTIL::partition_is_editable(const std::string& id, PGMIO_CONFIG_SCHEME scheme, DEV_FAMILY_ENUM family,
                                     DEV_DEVICE_ENUM device, bool multi_image, bool puf_present,
                                     FIO_FILE_TYPE first_input_type)
{
    const auto rows = get_reserved_partitions(scheme, family, device, multi_image, puf_present, first_input_type);
    const PFG_UTIL_PARTITION_INFO* p = find(rows, id);
    return p == nullptr || p->editable;
}

// Pass the same puf_present as for the list itself. Without a PUF row the id "PUF" is simply
// unknown, and the answer is true for that reason.
bool PFG_UTIL::partition_is_removable(const std::string& id, PGMIO_CONFIG_SCHEME scheme, DEV_FAMILY_ENUM family,
                                      DEV_DEVICE_ENUM device, bool multi_image, bool puf_present,
                                      FIO_FILE_TYPE first_input_type)
{
    const auto rows = get_reserved_partitions(scheme, family, device, multi_image, puf_present, first_input_type);
    const PFG_UTIL_PARTITION_INFO* p = find(rows, id);
    return p == nullptr || p->removable;
}

// The first input alone decides the family. No input, a failed precheck and a file without a
// device all give the generic family, and the error text is dropped, so a caller that needs the
// reason has to run the precheck itself.
DEV_FAMILY_ENUM PFG_UTIL::get_family(PGM_COMMON_XML_PFG_PFG* setup)
{
    if (setup == nullptr) fail("setup != NULL", __LINE__);
    const std::vector<FIO_PATH> inputs = PFG_FILE_ASSISTANT::get_input_file_path(setup);
    if (inputs.empty()) return DEV_FAMILY_GENERIC;
    const DIZ_IVOICE* device = nullptr;
    std::string name, error;
    if (!precheck_input_file(inputs.front(), &device, name, error, true)) return DEV_FAMILY_GENERIC;
    // A file the precheck accepts without a device (a key or raw file) has
    // no family of its own: the generic one, not an internal error.
    return device != nullptr ? device->get_family_type() : DEV_FAMILY_GENERIC;
}

// The family must be a real one even when a device is given. The masks are written only at the
// end, so callers should initialise them: a family without any device returns early and leaves
// them as they were.
void PFG_UTIL::get_family_pcf_info(DEV_FAMILY_ENUM family, DEV_DEVICE_ENUM device, uint32_t& prog_mode_mask,
                                   uint32_t& virtual_prog_mode_mask, uint32_t& pfg_file_mask)
{
    if (family == DEV_FAMILY_INVALID || family == DEV_FAMILY_GENERIC)
        fail("family != DEV_FAMILY_INVALID && family != DEV_FAMILY_GENERIC", __LINE__);
    const DIZ_IVOICE* device_ptr = nullptr;
    if (device != 0 && device != DEVICE_GENERIC) {
        // A device number that cannot be found is an internal error, whereas a family without
        // devices below is a normal case.
        device_ptr = DIZ_IVOICE_INDEX::lookup_device(device);
        if (device_ptr == nullptr) fail("device_ptr != NULL", __LINE__);
    } else {
        device_ptr = DIZ_IVOICE_INDEX::get_first_device_of_family(family);
        if (device_ptr == nullptr) return;
    }
    if (device_ptr->get_pcf_info() == nullptr) fail("device_ptr->get_pcf_info() != NULL", __LINE__);
    const PGMIO_PCF_FILE_INFO_LIST* tree_list = device_ptr->get_pcf_info()->get_pcf_file_info(device_ptr->get_pcf());
    if (tree_list == nullptr || tree_list->empty()) fail("tree_list", __LINE__);
    // Only the first record of the list is used. The test above ensures that the list exists and
    // is not empty before front() is called.
    const PGMIO_PCF_FILE_INFO& record = *tree_list->front();
    prog_mode_mask = record.get_prog_mode_mask();
    virtual_prog_mode_mask = record.get_virtual_prog_mode_mask();
    pfg_file_mask = record.get_pfg_file_mask();
    pfg_debug_print(2, "Get pcf = %s, prog_mode_mask = 0x%08x, virtual_prog_mode_mask = 0x%08x, pfg_file_mask = 0x%08x",
                    device_ptr->get_pcf().c_str(), prog_mode_mask, virtual_prog_mode_mask, pfg_file_mask);
}

// Mended: the number reader took the leading number of any text and threw
// on texts without one ("auto", "12abc" read as 12, "0X10000" as 0); it
// now reads the whole text or refuses it, and never throws.
bool PFG_UTIL::convert_string_to_dword(const std::string& text, uint32_t& value)
{
    bool ok = false;
    const unsigned long v = PGM_COMMON::convert_string_to_dword(text, true, &ok);
    // A refused text sets the value to 0 and does not leave the old one, so the result must be
    // used to tell a refusal from a real zero.
    value = ok ? static_cast<uint32_t>(v) : 0;
    return ok;
}

// For callers that accept 0 as the answer for unreadable text: "auto" and "0" both give 0 here.
// Use the two-argument form where the difference matters.
uint32_t PFG_UTIL::convert_string_to_dword(std::string text)
{
    uint32_t value = 0;
    convert_string_to_dword(text, value);
    return value;
}
