// Checks of an output file that programs a configuration flash: the
// partitions of every flash device (addresses, the PUF partition, the limit
// on non-JTAG provisioning bitstreams), the flash device itself and the
// assignments (inputs, several SRAM object files, pages).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pfg_file_assistant.h"
#include "pfg_util_internal.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "prog_devices.h"
#include "prog_famdb.h"

namespace {

using namespace PFG_UT;

// Exact comparison: "auto" in lower case is the one spelling that counts, and other text goes on
// to be read as a number.
bool is_auto(const std::string& text)
{
    return text == "auto";
}

// An address of a partition; a text that is no number is a settings fault
// with its own message.
bool read_address(PGM_COMMON_XML_PFG_PARTITION* partition, const std::string& text, const char* which, uint32_t& value,
                  std::string& error)
{
    if (PFG_UTIL::convert_string_to_dword(text, value)) return true;
    error = format(
        "Invalid %s address '%s' of flash partition %s. Use a decimal number or a hexadecimal number "
        "after 0x.",
        which, text.c_str(), partition->id.c_str());
    return false;
}

// The PUF rule of one partition. Mended: a raw_file_id of the PUF partition
// that names no raw file was passed over silently; it is now refused with
// its own message (a settings fault, flagged through unknown_id).
bool puf_partition_holds(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_PARTITION* partition, std::string& error,
                         bool& unknown_id)
{
    unknown_id = false;
    // The rule is bound to the exact id "PUF"; partitions with another id pass without a look at
    // their raw files.
    if (partition->id != "PUF") return true;
    for (PGM_COMMON_XML_PFG_RAW_FILE_ID* id : PFG_FILE_ASSISTANT::get_raw_file_id_elements(setup, partition->id)) {
        PGM_COMMON_XML_PFG_RAW_FILE* raw = PFG_FILE_ASSISTANT::get_raw_file_element(setup, id->text);
        if (raw == nullptr) {
            error = format("Missing raw file setting for raw_file_id %s", id->text.c_str());
            unknown_id = true;
            return false;
        }
        // One raw file of type PUF is enough, and ids after it are not looked up. An unknown id
        // listed before it still refuses the partition.
        if (raw->type == PGM_XML_ENUM_PUF) return true;
    }
    // Reached when the partition has no raw file id or none of its raw files is a PUF. unknown_id
    // is false here, which lets check_partitions tell this case from an id that names nothing.
    error = format("Missing puf file for partition %s", partition->id.c_str());
    return false;
}

// Whether the input of an assignment is a non-JTAG provisioning bitstream.
bool is_provision_bitstream(const FIO_PATH& input)
{
    // Cheap tests first: the chain element, which takes the input's path, is built just for a
    // non-empty path to an RBF file.
    if (input.empty() || fio_get_file_type(input) != FIO_FILE_TYPE_RBF) return false;
    PGM_CHAIN_ELEMENT element(nullptr);
    element.set_path(input);
    // An input from which no chain element can be created counts as not being a provisioning
    // bitstream; no error is reported from here.
    if (!PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
        return false;
    return element.is_device_provision_bitstream();
}

bool is_sof(const FIO_PATH& path)
{
    return has_extension(path.fullpath(), {".sof"});
}

}  // namespace

// Gives the PUF rule to callers that need no distinction between its two faults: unknown_id is
// dropped and the message in error is what remains.
bool PFG_UTIL::check_partition_assignment(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_PARTITION* partition,
                                          std::string& error)
{
    if (setup == nullptr || partition == nullptr) fail("setup != NULL && partition != NULL", __LINE__);
    bool unknown_id = false;
    return puf_partition_holds(setup, partition, error, unknown_id);
}

// Mended: only the end points of a new range were tested against a closed
// range, so a range that contains an accepted one passed; the test is now a
// true interval test. An "auto" end is not known here: such a range is
// tested from its start, and whether its data fits is the generation's.
bool PFG_UTIL::check_partition_address(uint32_t start, uint32_t end,
                                       std::vector<PGM_COMMON_XML_PFG_PARTITION*> accepted, std::string& error,
                                       bool& /*settings_fault*/)
{
    // The ranges are closed, and an end of 0 stands for an open end, which is what
    // check_partitions passes for "auto". The first conflict ends the search, so the message names
    // the earliest accepted partition that clashes.
    for (PGM_COMMON_XML_PFG_PARTITION* partition : accepted) {
        // Converts the text again without a failure result; check_partitions has already read this
        // address successfully before it accepted the partition.
        const uint32_t ps = convert_string_to_dword(partition->s_addr);
        if (!is_auto(partition->e_addr)) {
            const uint32_t pe = convert_string_to_dword(partition->e_addr);
            // A new range 1000-1fff (hex) against an accepted 1200-12ff conflicts, as 1000 <= 12ff
            // and 1fff >= 1200, though neither end point of the new range lies inside the old one.
            // Since the ends are inclusive, a new range from 1300 does not conflict, while one
            // from 12ff does. With an open end, the start alone has to lie within the accepted
            // range.
            const bool conflict = end != 0 ? (start <= pe && end >= ps) : (ps <= start && start <= pe);
            if (conflict) {
                error = format("Flash partition address range [%08x-%08x] conflicts with range [%08x-%08x]", start, end,
                               ps, pe);
                return false;
            }
        } else {
            // The accepted range has just a start to compare with. Against 1000-auto (hex), a new
            // range 0-1fff conflicts because it covers 1000, and 2000-2fff passes. Two open ranges
            // conflict when their starts are equal.
            const bool conflict = end != 0 ? (start <= ps && ps <= end) : ps == start;
            if (conflict) {
                error = format("Flash partition address range [%08x-%08x] conflicts with range [%08x-auto]", start, end,
                               ps);
                return false;
            }
        }
    }
    return true;
}

// Goes through the partitions of all flash devices: the PUF rule first, then the addresses, then
// the overlap with the partitions accepted so far. After the partitions of a device have passed,
// the provisioning rule is applied to that device as a whole.
bool PFG_UTIL::check_partitions(PGM_COMMON_XML_PFG_PFG* setup, std::string& error, bool& settings_fault)
{
    if (setup == nullptr) fail("setup != NULL", __LINE__);
    if (setup->flash_devices.empty()) {
        error = "Missing flash partition";
        return false;
    }
    std::vector<PGM_COMMON_XML_PFG_PARTITION*> accepted;
    for (PGM_COMMON_XML_PFG_FLASH_DEVICE* device : PFG_FILE_ASSISTANT::get_flash_device_elements(setup)) {
        // MBR partitions are not supported by these checks; a setup that has
        // them is refused rather than checked in part.
        if (!device->mbr.empty()) {
            error = format("Flash device %s has MBR partitions, which are not supported.", device->id.c_str());
            settings_fault = true;
            return false;
        }
        for (PGM_COMMON_XML_PFG_PARTITION* partition : device->partition) {
            bool unknown_id = false;
            if (!puf_partition_holds(setup, partition, error, unknown_id)) {
                // An id without a raw file is a fault of the settings; a PUF file that is merely
                // missing is not flagged as one.
                settings_fault = unknown_id;
                return false;
            }
            // Without a start there is no range to compare, so the partition is left out of
            // accepted. Its PUF rule has been checked above, which is why this line must not move
            // up. It also ensures that entries in accepted have a numeric start.
            if (is_auto(partition->s_addr)) continue;
            // end keeps its 0 when the end address is "auto", and check_partition_address reads
            // that 0 as an open end.
            uint32_t start = 0, end = 0;
            if (!read_address(partition, partition->s_addr, "start", start, error) ||
                (!is_auto(partition->e_addr) && !read_address(partition, partition->e_addr, "end", end, error))) {
                settings_fault = true;
                return false;
            }
            // Mended: an end below its start was taken as a range; it is refused.
            if (!is_auto(partition->e_addr) && end < start) {
                error = format("Flash partition %s ends at %s, before its start address %s.", partition->id.c_str(),
                               partition->e_addr.c_str(), partition->s_addr.c_str());
                settings_fault = true;
                return false;
            }
            // Compared before it is added, otherwise the partition would conflict with itself.
            if (!check_partition_address(start, end, accepted, error, settings_fault)) return false;
            accepted.push_back(partition);
        }
        if (!check_dpb_partitions(setup, device->partition, error, settings_fault)) return false;
    }
    return true;
}

// Counts the partitions of one device that are not reserved and those among them that hold a
// non-JTAG provisioning bitstream. One or two such bitstreams are accepted if another partition is
// present and the first partition counted holds one. With P for provisioning and A for an
// application, the orders P A and P P A pass, while A P, P P and P P P A are refused.
bool PFG_UTIL::check_dpb_partitions(PGM_COMMON_XML_PFG_PFG* setup,
                                    const std::vector<PGM_COMMON_XML_PFG_PARTITION*>& partitions, std::string& error,
                                    bool& /*settings_fault*/)
{
    if (setup == nullptr) fail("setup != NULL", __LINE__);
    unsigned visited = 0, provisioning = 0;
    bool first_is_provisioning = false;
    for (PGM_COMMON_XML_PFG_PARTITION* partition : partitions) {
        if (partition->reserved) continue;
        // Raised before the assignment is looked up, so a partition without an assignment takes
        // its place in the order too. visited is 1 for the first partition that is not reserved,
        // which the test below relies on.
        ++visited;
        PGM_COMMON_XML_PFG_ASSIGNMENT* assignment = PFG_FILE_ASSISTANT::get_assignment_element(setup, partition->id);
        if (assignment == nullptr) continue;
        if (is_provision_bitstream(PFG_FILE_ASSISTANT::get_input_file_path(setup, assignment))) {
            ++provisioning;
            if (visited == 1) first_is_provisioning = true;
        }
    }
    if (provisioning >= 3) {
        error = "Exceed the maximum numbers of 2 allowed non-JTAG provisioning bitstream inserted.";
        return false;
    }
    // Has to come before the comparison with visited: a device with nothing but reserved
    // partitions has both counts at 0 and would otherwise be told that an application image is
    // missing.
    if (provisioning == 0) return true;
    if (provisioning == visited) {
        error = "Application image is required when non-JTAG provisioning bitstream is included.";
        return false;
    }
    if (first_is_provisioning) return true;
    error = "non-JTAG provisioning bitstream should be the first application image.";
    return false;
}

// Resolves the flash device to a part, tests the part against the agreed families and the
// configuration mode, then checks the assignments of the setup and finally the partitions of this
// device. The first fault ends the check.
bool PFG_UTIL::check_flash_devices(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_FLASH_DEVICE_ID* flash_device_id,
                                   std::vector<FIO_FILE_TYPE> input_types, std::vector<DEV_FAMILY_ENUM> families,
                                   std::string& error, bool& settings_fault)
{
    if (setup == nullptr || flash_device_id == nullptr) fail("setup != NULL && flash_device_id != NULL", __LINE__);
    PGM_COMMON_XML_PFG_FLASH_DEVICE* device =
        PFG_FILE_ASSISTANT::get_flash_device_element(setup, flash_device_id->text);
    if (device == nullptr) {
        error = format("Unknown configuration device ID %s.", flash_device_id->text.c_str());
        settings_fault = true;
        return false;
    }
    if (device->type.empty()) {
        error = "Missing configuration device setting.";
        return false;
    }
    const std::vector<PFG_FILE_TYPE> types = PFG_FILE_ASSISTANT::get_output_file_types(setup);
    // The first output type of the setup decides whether the flash managers, and with them a
    // custom database, are consulted.
    const bool jic =
        !types.empty() && (types.front() == PFG_FILE_TYPE_JIC || types.front() == PFG_FILE_TYPE_PERIPH_JIC);
    // custom owns a part created below, while one found by lookup_device is not deleted here. It
    // is declared at this level because part may point to it until the mode test is done; in the
    // inner block the part would be destroyed too early.
    std::unique_ptr<DIZ_IVOICE> custom;
    const DIZ_IVOICE* part = nullptr;
    if (jic) {
        std::string dir;
        // The custom directory is set before the manager is requested, so that the request is made
        // with that directory in place.
        if (PFG_FILE_ASSISTANT::get_custom_db_dir(setup, dir) && !dir.empty()) GFPDB_MGR::set_db_custom_dir(dir);
        GFPDB_MGR* manager = GFPDB_HELPER::get_flash_manager(device->type, true, false);
        // Without a manager, or for a legacy flash, part stays null and the ordinary lookup below
        // takes over. The same happens if no device could be created.
        if (manager != nullptr && !manager->is_legacy_flash(device->type, true)) {
            custom.reset(DIZ_IVOICE_INDEX::create_new_cfg_device(device->type, manager->get_device_family()));
            part = custom.get();
        }
    }
    if (part == nullptr) {
        part = DIZ_IVOICE_INDEX::lookup_device(device->type);
        if (part == nullptr) {
            error = format("Unrecognized configuration device %s.%s", device->type.c_str(),
                           jic ? " If this is a custom-defined configuration device, ensure that you have set the "
                                 "correct custom database directory."
                               : "");
            settings_fault = true;
            return false;
        }
    }
    // An empty families list sets no limit here; otherwise the family of the part has to be one
    // that the output files agreed on.
    if (!families.empty() && std::find(families.begin(), families.end(), part->get_family_type()) == families.end()) {
        error = format("Unrecognized configuration device %s.", device->type.c_str());
        settings_fault = true;
        return false;
    }
    // Mended: a device the mode does not serve (by family; internal: by its own record) was an internal error.
    const PGMIO_CONFIG_SCHEME scheme = setup_scheme(setup);
    // A scheme without a family list accepts any family. For the internal scheme the part must
    // also have a PCF record and support the scheme by itself, and the null test has to precede
    // that query.
    const bool served = (PFG_DB::get_config_device_family(scheme).empty() ||
                         PFG_DB::supports_config_device_family(scheme, part->get_family_type())) &&
                        (scheme != PGMIO_CONFIG_INTERNAL ||
                         (part->get_pcf_info() != nullptr && part->is_config_scheme_supported(scheme)));
    if (!served) {
        error = format("Configuration mode '%s' does not support configuration device '%s'",
                       pgmio_config_scheme_name(scheme), device->type.c_str());
        settings_fault = true;
        return false;
    }
    // Both checks look at the assignments of the whole setup, not just at those of this device.
    if (!check_assignment_bitstream_settings(setup, error, settings_fault) ||
        !check_assignment_page_settings(setup, error, settings_fault))
        return false;
    // check_partitions refuses MBR partitions as well; this test makes the rule hold when the
    // method is called without it.
    if (!device->mbr.empty()) {
        error = format("Flash device %s has MBR partitions, which are not supported.", device->id.c_str());
        settings_fault = true;
        return false;
    }
    if (device->partition.empty()) {
        error =
            "Missing flash partition. Please add the partition and assign the input to the partition in "
            "Configuration Device tab.";
        settings_fault = true;
        return false;
    }
    bool any_assignment = false;
    for (PGM_COMMON_XML_PFG_PARTITION* partition : device->partition) {
        // A UFM partition is neither checked nor counted as assigned, so a device with no other
        // partition ends in the error below the loop.
        if (partition->id == "UFM") continue;
        bool has_assignment = false;
        if (!check_assignment(setup, partition, input_types, has_assignment, error, settings_fault)) return false;
        // One assigned partition is enough for the device; partitions without an assignment are
        // accepted beside it.
        any_assignment = any_assignment || has_assignment;
    }
    if (!any_assignment) {
        error =
            "There is no assignment for any flash partition. Please add the partition or assign the input file to "
            "the partition in Configuration Device tab.";
        settings_fault = true;
        return false;
    }
    return true;
}

bool PFG_UTIL::check_flash_devices(PGM_COMMON_XML_PFG_PFG* /*setup*/, std::vector<DEV_FAMILY_ENUM> /*families*/,
                                   std::string& /*error*/, bool& /*settings_fault*/)
{
    return true;
}

// Returns true with has_assignment false when the partition has nothing assigned, so the caller
// must read both results. If an assignment carries a bitstream id and a raw file id, the bitstream
// is the one checked, and of several ids the first is used.
bool PFG_UTIL::check_assignment(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_PARTITION* partition,
                                const std::vector<FIO_FILE_TYPE>& input_types, bool& has_assignment, std::string& error,
                                bool& settings_fault)
{
    if (setup == nullptr || partition == nullptr) fail("setup != NULL && partition != NULL", __LINE__);
    has_assignment = false;
    if (setup->assignments.empty()) return true;
    PGM_COMMON_XML_PFG_ASSIGNMENT* assignment = PFG_FILE_ASSISTANT::get_assignment_element(setup, partition->id);
    if (assignment == nullptr) return true;
    bool ok = false;
    if (!assignment->bitstream_id.empty()) {
        ok = check_bitstream(setup, assignment->bitstream_id.front(), input_types, error, settings_fault);
    } else if (!assignment->raw_file_id.empty()) {
        // check_raw_file takes no settings_fault, so a refused raw file leaves that flag as it
        // was.
        ok = check_raw_file(setup, assignment->raw_file_id.front(), input_types, error);
    } else {
        error = format("Missing input setting for partition %s", partition->id.c_str());
        return false;
    }
    // Set even if the input was refused; check_flash_devices returns on the false result before it
    // uses the flag.
    has_assignment = true;
    return ok;
}

// Refuses several SOF files when four things hold together: the mode is AS or AS4, the device of
// the first SOF supports remote update, that device is known, and the setup has no FACTORY_IMAGE
// partition. When one of these does not hold, the method passes.
bool PFG_UTIL::check_assignment_bitstream_settings(PGM_COMMON_XML_PFG_PFG* setup, std::string& error,
                                                   bool& settings_fault)
{
    if (setup == nullptr) fail("setup != NULL", __LINE__);
    unsigned sof_count = 0;
    FIO_PATH first_sof;
    for (PGM_COMMON_XML_PFG_ASSIGNMENT* assignment : PFG_FILE_ASSISTANT::get_assignment_elements(setup)) {
        const FIO_PATH input = PFG_FILE_ASSISTANT::get_input_file_path(setup, assignment);
        if (!is_sof(input)) continue;
        // The post-increment makes the comparison true for the first SOF alone, whose path is kept
        // to identify the device later.
        if (sof_count++ == 0) first_sof = input;
    }
    // One SOF file cannot break the rule, so the input is not opened for a precheck in that case.
    if (sof_count < 2) return true;
    const DIZ_IVOICE* device = nullptr;
    std::string name;
    if (!precheck_input_file(first_sof, &device, name, error, true)) return false;
    PGMIO_CONFIG_SCHEME scheme = PGMIO_CONFIG_ILLEGAL;
    // Without a mode in the setup there is nothing to judge by, so the rule is not applied.
    if (!PFG_FILE_ASSISTANT::get_config_mode(setup, scheme)) return true;
    if (scheme != PGMIO_CONFIG_AS && scheme != PGMIO_CONFIG_AS4) return true;
    const PGMDEV_DEVICE_INFO* info = device != nullptr ? device->get_info() : nullptr;
    if (info == nullptr || !info->support_remote_local_update) return true;
    // The presence of this partition marks a setup laid out for remote update, where several SOF
    // files are expected.
    if (PFG_FILE_ASSISTANT::get_partition_element(setup, "FACTORY_IMAGE") != nullptr) return true;
    error =
        "Multiple SOF files been assigned to the flash device. However, the flash device does not have remote "
        "update feature enabled. Make sure there is only one SOF file been assigned to device flash partition. If "
        "you want to create the programming file for remote update, make sure there are multiple SOF files being "
        "added into Input Files tab, then you remove the existing flash device and add the new flash device again "
        "in Configuration Device tab.";
    settings_fault = true;
    return false;
}

// Collects the pages of the bitstream assignments in one loop and judges them as a set afterwards:
// the pages have to run from 0 without a gap, a factory image needs a second page beside it, and a
// factory image from an RBF needs boot information.
bool PFG_UTIL::check_assignment_page_settings(PGM_COMMON_XML_PFG_PFG* setup, std::string& error, bool& settings_fault)
{
    if (setup == nullptr) fail("setup != NULL", __LINE__);
    if (setup->assignments.empty()) return true;
    std::vector<uint32_t> pages;
    bool factory_image = false, boot_info = false, factory_rbf = false;
    bool ok = true;
    for (PGM_COMMON_XML_PFG_ASSIGNMENT* assignment : PFG_FILE_ASSISTANT::get_assignment_elements(setup)) {
        const FIO_PATH input = PFG_FILE_ASSISTANT::get_input_file_path(setup, assignment);
        const bool rbf = has_extension(input.fullpath(), {".rbf"});
        // Noted before the skip below, because an RBF for BOOT_INFO counts even if the assignment
        // names it by something other than a bitstream id.
        if (assignment->partition_id == "BOOT_INFO" && rbf) boot_info = true;
        if (input.empty() || assignment->bitstream_id.empty()) continue;
        const DIZ_IVOICE* device = nullptr;
        std::string name;
        if (!precheck_input_file(input, &device, name, error, true)) {
            ok = false;
            break;
        }
        // The value 0 stands in for the family when the precheck passed without giving a device.
        const DEV_FAMILY_ENUM family = device != nullptr ? device->get_family_type() : static_cast<DEV_FAMILY_ENUM>(0);
        // Inputs in partitions without a page, and inputs that are neither RBF nor SOF, do not
        // take part in the page rules.
        if (!partition_has_page(setup, assignment->partition_id, family) || !(rbf || is_sof(input))) continue;
        if (assignment->partition_id == "FACTORY_IMAGE") {
            factory_image = true;
            if (assignment->page != 0) {
                error = format(
                    "FACTORY_IMAGE have been assigned to page %u. However, FACTORY_IMAGE must always be "
                    "assigned to page 0.",
                    assignment->page);
                ok = false;
                break;
            }
            if (rbf) factory_rbf = true;
        } else if (std::find(pages.begin(), pages.end(), assignment->page) != pages.end()) {
            error = format(
                "There are more than one SOF files have been assigned to page %u. One page can only has one "
                "SOF file.",
                assignment->page);
            ok = false;
            break;
        }
        pages.push_back(assignment->page);
    }
    // Decided after the loop, since the BOOT_INFO assignment may come later in the setup than the
    // factory image.
    if (factory_rbf && !boot_info) {
        error = "Missing boot info";
        ok = false;
    }
    if (!ok) {
        settings_fault = true;
        return false;
    }
    // No paged input means no page rule to apply; it also keeps front() below from an empty list.
    if (pages.empty()) return true;
    // A factory image alone has nothing to update to, so at least one further page is required.
    if (factory_image && pages.size() == 1) {
        error = "RSU is enabled (FACTORY_IMAGE exists), but there is only one page. Expects to have multiple images.";
        return false;
    }
    // Assignments may come in any order; sorting lets the test below compare neighbours. Pages 2,
    // 0, 1 become 0, 1, 2 and pass.
    std::sort(pages.begin(), pages.end());
    if (pages.front() != 0) {
        error = "Missing page 0. Page 0 must be presented.";
        settings_fault = true;
        return false;
    }
    // With pages 0, 1, 3 the test fails at i = 2, as 3 is not 1 + 1, and the message names page 2,
    // the first one missing. Starting at 1 leaves a single page 0 with no neighbour to compare, so
    // it passes.
    for (size_t i = 1; i < pages.size(); ++i)
        if (pages[i] != pages[i - 1] + 1) {
            error = format("Missing page %u when adding SOF file. The page must be presented in sequence: 0,1,2...",
                           pages[i - 1] + 1);
            settings_fault = true;
            return false;
        }
    return true;
}
