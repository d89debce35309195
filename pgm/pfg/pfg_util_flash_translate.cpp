// Translation of a flash device of a setup into a conversion job: the
// configuration device, its internal-configuration options, and its
// partitions (walked from the last to the first) with their bitstreams, raw
// files and reserved ranges.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio_input.h"
#include "pfg_file_assistant.h"
#include "pfg_util_internal.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_hex_reader.h"
#include "pgmio_options_export.h"
#include "prog_famdb.h"

using namespace PFG_UT;

namespace {

// Number compared with the configuration device's family in convert_pfg_to_ccf_flash_devices. A
// match makes that method drop the partitions whose id starts with "UFM".
constexpr DEV_FAMILY_ENUM FAMILY_INTERNAL_FLASH = static_cast<DEV_FAMILY_ENUM>(72);
// Marks an address the setup leaves as "auto". It is an ordinary 32-bit value, so a partition that
// spells out 0xFFFFFFFF cannot be told from an open one.
constexpr uint32_t OPEN = 0xFFFFFFFFu;
// The key store a PUF or wrapped-key partition holds: header, PUF data,
// wrapped key and their copy.
constexpr uint32_t KEY_PARTITION_SIZE = 0x10000;

}  // namespace

// Fills the job in a fixed order: flash type, internal-configuration options, device lookup, then
// the partitions. Each partition goes to convert_pfg_to_ccf_assignments first, and to
// convert_pfg_to_ccf_reserved_partition only if no assignment names it. False means a step refused
// the setup; an id that matches no flash device returns true.
bool PFG_UTIL::convert_pfg_to_ccf_flash_devices(PGM_COMMON_XML_PFG_PFG* setup, PFG_CONVERSION_JOB* job,
                                                PGM_COMMON_XML_PFG_FLASH_DEVICE_ID* flash_device_id)
{
    // The lines below use these pointers without another test, so the checks rely on fail not
    // returning. The other methods here open the same way.
    if (setup == nullptr) fail("object", __LINE__);
    if (job == nullptr) fail("ccf", __LINE__);
    if (flash_device_id == nullptr) fail("flash_device_id", __LINE__);
    PGMIO_CCF* ccf = job->ccf();
    PGM_COMMON_XML_PFG_FLASH_DEVICE* flash = nullptr;
    // Only the first flash_devices group is searched, and the first device with the wanted id wins
    // if the id occurs twice.
    if (!setup->flash_devices.empty())
        for (PGM_COMMON_XML_PFG_FLASH_DEVICE* f : setup->flash_devices.front()->flash_device)
            if (f->id == flash_device_id->text) {
                flash = f;
                break;
            }
    // Nothing has been written to the job at this point, so an unmatched id leaves it as it was.
    if (flash == nullptr) return true;
    ccf->set_device(flash->type);
    // The bitstream builder and the writers read the configuration device
    // from the file options.
    job->file_options()->set_configuration_eprom(flash->type);

    // The file options hold the record the job refers to.
    DSET_KDV_DEV_OPTIONS_INFO* record = job->file_options()->get_internal_configuration_option();
    *record = DSET_KDV_DEV_OPTIONS_INFO();
    if (!PFG_FILE_ASSISTANT::get_internal_configuration_options(setup, *record, flash->id)) fail("success", __LINE__);
    ccf->set_internal_configuration_option(record);

    const std::vector<PFG_FILE_TYPE> types = PFG_FILE_ASSISTANT::get_output_file_types(setup);
    // Owns a device created below, while the plain pointer device only refers to it. It is
    // declared out here because device is still read after the block that creates it, when the
    // family is tested.
    std::unique_ptr<DIZ_IVOICE> custom;
    const DIZ_IVOICE* device = nullptr;
    // The first output type alone decides whether the flash database is asked. Every other type
    // goes straight to the device index.
    if (!types.empty() && (types.front() == PFG_FILE_TYPE_JIC || types.front() == PFG_FILE_TYPE_PERIPH_JIC)) {
        std::string dir;
        // The custom directory is set before the manager is requested, so that the request is made
        // with it in place.
        if (PFG_FILE_ASSISTANT::get_custom_db_dir(setup, dir) && !dir.empty()) GFPDB_MGR::set_db_custom_dir(dir);
        GFPDB_MGR* manager = GFPDB_HELPER::get_flash_manager(flash->type, true, false);
        // With no manager, or with a legacy flash, device stays null and the index lookup below
        // takes over. Once the database does know the part, failing to create its device is an
        // internal error and not a reason to fall back.
        if (manager != nullptr && !manager->is_legacy_flash(flash->type, true)) {
            custom.reset(DIZ_IVOICE_INDEX::create_new_cfg_device(flash->type, manager->get_device_family()));
            if (custom == nullptr) fail("device != NULL", __LINE__);
            device = custom.get();
        }
    }
    if (device == nullptr) device = DIZ_IVOICE_INDEX::lookup_device(flash->type);
    // Mended: a part known neither to the flash database nor to the device
    // index is a setup fault with a message.
    if (device == nullptr) {
        post(pfg_msg_settings_check_error(format("Unrecognized configuration device %s.", flash->type.c_str())));
        return false;
    }
    // Mended: a NAND flash ("NAND_8MB") was written as the CFI flash of its
    // size, without the NAND reserved block.
    bool nand = false;
    // The index is asked again even when the device came from the flash database, because this
    // call is the one that fills nand. For a part the index does not know, the null result keeps
    // the flag from being used.
    if (DIZ_IVOICE_INDEX::lookup_device(flash->type, &nand) != nullptr && nand) ccf->set_is_nrb_reg_used(true);
    if (!flash->mbr.empty()) fail("TODO: Not support mbr partition yet", __LINE__);
    if (flash->partition.empty()) fail("Missing flash partition", __LINE__);

    // This is a local vector of pointers, so erasing from it below leaves the partitions of the
    // setup untouched.
    std::vector<PGM_COMMON_XML_PFG_PARTITION*> partitions =
        PFG_FILE_ASSISTANT::get_partition_elements(setup, flash->id);
    if (device->get_family_type() == FAMILY_INTERNAL_FLASH)
        std::erase_if(partitions, [](const PGM_COMMON_XML_PFG_PARTITION* p) { return p->id.rfind("UFM", 0) == 0; });
    bool ok = true;
    // Both helpers append at the end of the job, so partitions P1, P2, P3 are handed over as P3,
    // P2, P1. The first failure ends the walk through the loop condition.
    for (auto it = partitions.rbegin(); it != partitions.rend() && ok; ++it) {
        bool found = false;
        ok = convert_pfg_to_ccf_assignments(setup, job, *it, found);
        if (ok && !found) ok = convert_pfg_to_ccf_reserved_partition(setup, job, *it);
    }
    return ok;
}

// Finds the assignment of one partition and picks the road for it: raw files, a bitstream page, or
// the boot information image. A true result with found left false tells the caller that no
// assignment names the partition, which is then treated as a reserved range.
bool PFG_UTIL::convert_pfg_to_ccf_assignments(PGM_COMMON_XML_PFG_PFG* setup, PFG_CONVERSION_JOB* job,
                                              PGM_COMMON_XML_PFG_PARTITION* partition, bool& found)
{
    if (setup == nullptr) fail("object", __LINE__);
    if (job == nullptr) fail("ccf", __LINE__);
    if (partition == nullptr) fail("partition", __LINE__);
    found = false;
    PGM_COMMON_XML_PFG_ASSIGNMENT* assignment = nullptr;
    // As with the flash devices, only the first group is searched and the first match counts.
    if (!setup->assignments.empty())
        for (PGM_COMMON_XML_PFG_ASSIGNMENT* a : setup->assignments.front()->assignment)
            if (a->partition_id == partition->id) {
                assignment = a;
                break;
            }
    if (assignment == nullptr) return true;
    found = true;
    // Bitstream ids take precedence: raw files are looked at only when the assignment has no
    // bitstream id. With neither, the run stops.
    if (assignment->bitstream_id.empty()) {
        if (assignment->raw_file_id.empty())
            fail("Missing input file for partition, no programming file will be generated.", __LINE__);
        return convert_pfg_to_ccf_raw_files(setup, job, assignment, partition);
    }
    const FIO_PATH input = PFG_FILE_ASSISTANT::get_input_file_path(setup, assignment);
    const DIZ_IVOICE* device = nullptr;
    std::string name, error;
    bool ok = precheck_input_file(input, &device, name, error, true);
    // A precheck that gives no device leaves the generic family: the page
    // question then has its generic answer.
    const DEV_FAMILY_ENUM family = device != nullptr ? device->get_family_type() : static_cast<DEV_FAMILY_ENUM>(73);
    if (partition_has_page(setup, partition->id, family))
        return convert_pfg_to_ccf_bitstreams(setup, job, assignment->bitstream_id.front(), partition, assignment->page,
                                             PFG_FILE_TYPE_NONE);
    // A BOOT_INFO partition that has no page adds no data here; the job only gets the path of the
    // image, and only after check_boot_info accepts it. Another partition without a page simply
    // returns the result of the precheck.
    if (ok && partition->id == "BOOT_INFO") {
        // The precheck may have left text in error, which must not turn up in the message for the
        // boot information check.
        error.clear();
        if (check_boot_info(input.fullpath(), error)) {
            job->ccf()->set_ru_boot_image_path(input);
        } else {
            post(pfg_msg_settings_check_error(error));
            ok = false;
        }
    }
    return ok;
}

// HEX and raw binary files are added to the job one by one as the loop meets them. PUF and
// wrapped-key files are only collected in keys and become a single partition after the loop, once
// size and file kinds have been checked.
bool PFG_UTIL::convert_pfg_to_ccf_raw_files(PGM_COMMON_XML_PFG_PFG* setup, PFG_CONVERSION_JOB* job,
                                            PGM_COMMON_XML_PFG_ASSIGNMENT* assignment,
                                            PGM_COMMON_XML_PFG_PARTITION* partition)
{
    if (setup == nullptr) fail("object", __LINE__);
    if (job == nullptr) fail("ccf", __LINE__);
    if (assignment == nullptr) fail("assignment", __LINE__);
    if (partition == nullptr) fail("partition", __LINE__);
    PGMIO_CCF* ccf = job->ccf();
    CCF_PARTITION keys;
    keys.m_type = PGMIO_COF_KEY_PARTITION;
    const bool relative = partition->s_addr == "auto";
    const uint32_t start = relative ? 0 : convert_string_to_dword(partition->s_addr);
    // An "auto" start also opens the end, whatever end the setup gives: start "auto" with end
    // 0x1FFFF becomes 0 to 0xFFFFFFFF.
    const uint32_t end = (relative || partition->e_addr == "auto") ? OPEN : convert_string_to_dword(partition->e_addr);
    bool result = true;
    for (PGM_COMMON_XML_PFG_RAW_FILE_ID* id : assignment->raw_file_id) {
        PGM_COMMON_XML_PFG_RAW_FILE* raw = PFG_FILE_ASSISTANT::get_raw_file_element(setup, id->text);
        // An id without a raw file element is passed over and does not change the result.
        if (raw == nullptr) continue;
        std::string error;
        HEX_FILE record(FIO_PATH(raw->text), start, !raw->bitswap);
        record.m_name = partition->id;
        record.m_second_address = end;
        record.m_absolute = !relative;
        switch (raw->type) {
            case PGM_XML_ENUM_HEX: {
                uint32_t address = 0;
                // The call matters for its checks, as the address it finds goes only into the
                // debug line below. It posts its own message on failure, so error stays empty and
                // nothing is posted twice.
                if (!hex_get_start_address(id, raw->text, address)) {
                    result = false;
                    break;
                }
                // Mended: at a fixed partition start a HEX file kept its own addresses; its data now starts there.
                record.m_absolute = false;
                if (relative || partition->e_addr == "auto")
                    pfg_debug_print(2, "Read HEX '%s', start_address = 0x%08x, address_offset=0x%08x",
                                    raw->text.c_str(), address, start);
                result = ccf->add_hex_file(&record, PGMIO_CCF::END, start, end);
                if (!result) pfg_debug_print(2, "MSG: Fail to add hex file %s", raw->text.c_str());
                break;
            }
            case PGM_XML_ENUM_RBF: {
                // Mended: an empty raw binary file was refused as data that
                // does not fit the flash; it is named as empty.
                std::error_code failed;
                const FIO_PATH file(raw->text);
                // Only a regular file whose size can be read as 0 is refused here. A missing or
                // unreadable file goes on to add_rbf_file.
                if (std::filesystem::is_regular_file(file.fullpath(), failed) &&
                    std::filesystem::file_size(file.fullpath(), failed) == 0 && !failed) {
                    error = format("Raw file '%s' of flash partition %s is empty", file.fullpath().c_str(),
                                   partition->id.c_str());
                    result = false;
                    break;
                }
                result = ccf->add_rbf_file(&record, PGMIO_CCF::END, start, end);
                if (!result) pfg_debug_print(2, "MSG: Fail to add rbf file %s", raw->text.c_str());
                break;
            }
            case PGM_XML_ENUM_PUF:
            case PGM_XML_ENUM_WKEY:
                if (!check_file_exist(FIO_PATH(raw->text), error)) {
                    result = false;
                    break;
                }
                // An empty m_name means that no key file has been met yet, so the first one sets
                // up the partition and later ones just append their path. The test after the loop
                // relies on the same mark.
                if (keys.m_name.empty()) {
                    keys.m_name = partition->id;
                    keys.m_address_mode = PGMIO_PAGE_ADDRESS_AUTO;
                    keys.m_start_address = 0;
                    keys.m_end_address = OPEN;
                    keys.m_size = partition->size;
                }
                keys.m_files.push_back(FIO_PATH(raw->text));
                break;
            default:
                fail("Unrecogized raw file type", __LINE__);
        }
        // A break inside the switch leaves only the switch, so this test is what ends the loop
        // over the files. An empty error means the failure has posted its message already or has
        // none to give here.
        if (!result) {
            if (!error.empty()) post(pfg_msg_settings_check_error(error));
            break;
        }
    }
    if (result && !keys.m_name.empty()) {
        // Mended: a key partition of another size than the 64 KB key store,
        // or one without a PUF file, is a setup fault with a message (the
        // flash placement stopped on it with an internal error).
        if (keys.m_size != KEY_PARTITION_SIZE) {
            post(pfg_msg_settings_check_error(
                format("Flash partition %s holding PUF or wrapped-key files needs a size of %u bytes",
                       partition->id.c_str(), KEY_PARTITION_SIZE)));
            return false;
        }
        const bool has_puf = std::any_of(keys.m_files.begin(), keys.m_files.end(), [](const FIO_PATH& file) {
            // The test goes by the extension of the file name and not by the raw file type, so a
            // file declared as PUF under another extension does not count.
            return fio_get_extension_type(file) == FIO_PUF_EXT;
        });
        if (!has_puf) {
            post(pfg_msg_settings_check_error(
                format("Flash partition %s holding PUF or wrapped-key files needs a PUF file (.puf)",
                       partition->id.c_str())));
            return false;
        }
        result = ccf->add_partition(PGMIO_CCF::END, keys);
    }
    return result;
}

// Turns a partition without an assignment into a plain range of the job. Reserved BOOT_INFO and
// FACTORY_IMAGE partitions add nothing, and a reserved OPTIONS partition only records its start
// address, with "auto" read as 0.
bool PFG_UTIL::convert_pfg_to_ccf_reserved_partition(PGM_COMMON_XML_PFG_PFG* setup, PFG_CONVERSION_JOB* job,
                                                     PGM_COMMON_XML_PFG_PARTITION* partition)
{
    if (setup == nullptr) fail("object", __LINE__);
    if (job == nullptr) fail("ccf", __LINE__);
    if (partition == nullptr) fail("partition", __LINE__);
    PGMIO_CCF* ccf = job->ccf();
    // The three ids are special only on a partition marked reserved. An unmarked partition named
    // OPTIONS is entered as an ordinary range.
    if (partition->reserved) {
        if (partition->id == "BOOT_INFO" || partition->id == "FACTORY_IMAGE") return true;
        if (partition->id == "OPTIONS") {
            ccf->set_is_option_reg_used(true);
            ccf->set_option_start_address(partition->s_addr == "auto" ? 0 : convert_string_to_dword(partition->s_addr));
            return true;
        }
    }
    // The start decides first: "auto" keeps the automatic mode and the end is not even read. A
    // fixed start gives block mode with a fixed end, and start mode with an "auto" end.
    PGMIO_PAGE_ADDRESS_MODE mode = PGMIO_PAGE_ADDRESS_AUTO;
    uint32_t start = OPEN, end = OPEN;
    if (partition->s_addr != "auto") {
        start = convert_string_to_dword(partition->s_addr);
        if (partition->e_addr != "auto") {
            mode = PGMIO_PAGE_ADDRESS_BLOCK;
            end = convert_string_to_dword(partition->e_addr);
        } else {
            mode = PGMIO_PAGE_ADDRESS_START;
        }
    }
    uint32_t size = partition->size;
    if (size == 0) {
        if (start == OPEN || end == OPEN) return true;
        // The end address belongs to the range, hence the added 1: start 0x10000 and end 0x1FFFF
        // give 0x10000 bytes. Without both addresses no size can be worked out, and the partition
        // is left out.
        size = end - start + 1;
        // The unsigned sum also comes to 0 when the end lies one below the start, as with start
        // 0x200 and end 0x1FF; that adds no partition either.
        if (size == 0) return true;  // the whole 32-bit space: nothing a size can say
    }
    CCF_PARTITION plain;
    plain.m_name = partition->id;
    plain.m_type = PGMIO_COF_PARTITION;
    plain.m_address_mode = mode;
    // The open mark is replaced by 0 for the start but kept for the end, so the address mode has
    // to tell an automatic start from a real 0.
    plain.m_start_address = start == OPEN ? 0 : start;
    plain.m_end_address = end;
    plain.m_size = size;
    ccf->add_partition(PGMIO_CCF::END, plain);
    return true;
}

// Reads the whole file and returns the lowest address its records start at. It posts a message for
// an unreadable, malformed or empty file and then leaves start_address at 0.
bool PFG_UTIL::hex_get_start_address(PGM_COMMON_XML_PFG_RAW_FILE_ID* raw_file_id, std::string path,
                                     uint32_t& start_address)
{
    if (raw_file_id == nullptr) fail("raw_file_id", __LINE__);
    if (path.empty()) fail("path.length() > 0", __LINE__);
    start_address = 0;
    PGMIO_HEX_READER reader;
    reader.set_file(path);
    if (!reader.read_hex_file(false, false)) {
        // Mended: an unreadable or malformed HEX file failed the run without naming the file or the cause.
        const std::string problem = fio_input_file_problem(path, UINT64_MAX);
        post(pfg_msg_settings_check_error(
            problem.empty() ? format("HEX file '%s' is not a valid Hexadecimal (Orvix-Format) File", path.c_str())
                            : format("Cannot read HEX file '%s': %s", path.c_str(), problem.c_str())));
        return false;
    }
    // Mended: a HEX file without data is a setup fault with a message, not
    // an internal error.
    if (reader.get_records().empty()) {
        post(pfg_msg_settings_check_error(format("HEX file '%s' holds no data", path.c_str())));
        return false;
    }
    // Records need not be in order: starts of 0x200 and 0x100 give 0x100. Beginning at the largest
    // 32-bit value keeps the minimum within 32 bits, so the cast below loses nothing.
    uint64_t lowest = 0xFFFFFFFFu;
    for (const PGMIO_HEX_RECORD& r : reader.get_records()) lowest = std::min(lowest, r.absolute_start());
    start_address = static_cast<uint32_t>(lowest);
    return true;
}
