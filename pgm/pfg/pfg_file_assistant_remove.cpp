// PFG_FILE_ASSISTANT::remove: one item (or a child of it) named by a command
// option taken out of a setup tree, and a container left without items
// dropped from the root.
#include "pfg_file_assistant.h"
#include "pfg_file_assistant_internal.h"

using namespace PFG_FA;

namespace {

// A null child is a no-op, so callers pass the result of find_by straight in, and an item that is
// not found leaves the tree as it was.
void remove_from(PGM_COMMON_XML_ELEMENT* parent, PGM_COMMON_XML_ELEMENT* child)
{
    if (child) parent->remove_child(child, true);
}

// The container rule: a container without items leaves the root.
template <class C, class T>
void drop_if_empty(PGM_COMMON_XML_PFG_PFG* setup, C* container, const std::vector<T*>& items)
{
    // Call this after the removal, with the container's own list: the list shrinks with
    // remove_child, so the test sees what is left. A null container is passed over.
    if (container && items.empty()) setup->remove_child(container, true);
}

}  // namespace

// The result is false when the parameters lack the key an item is found by, while a key that
// matches nothing still gives true. PFG_CMD_OPT_SETTINGS, which set accepts, has no case here and
// ends in fail.
bool PFG_FILE_ASSISTANT::remove(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_CMD_OPT_ENUM option,
                                const PFG_PARAM_LIST& params)
{
    if (!setup) fail("object", __LINE__);
    switch (option) {
        case PFG_CMD_OPT_RAW_FILE:
            return remove_raw_file(setup, params);
        case PFG_CMD_OPT_ASSIGNMENT:
            return remove_assignment(setup, params);
        case PFG_CMD_OPT_OUTPUT_FILE:
            return remove_output_file(setup, params);
        case PFG_CMD_OPT_FLASH_LOADER:
            return remove_flash_loader(setup, params);
        case PFG_CMD_OPT_FLASH_DEVICE:
            return remove_flash_device(setup, params);
        case PFG_CMD_OPT_BITSTREAM:
            return remove_bitstream(setup, params);
        default:
            fail("Unsupported option in psf remove function", __LINE__);
    }
}

// Only the first raw_files container is searched, and an absent container or id counts as already
// removed. With ids A and B stored, removing A keeps the container, and removing B after it drops
// the container too.
bool PFG_FILE_ASSISTANT::remove_raw_file(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params)
{
    PFG_PARAM_PAIR key;
    if (!option_key(params, PFG_CMD_PARAM_RAW_FILE_ID, "Remove raw file", "missing id in param list", key))
        return false;
    auto* container = first(setup->raw_files);
    if (!container) return true;
    remove_from(container, find_by(container->raw_file, &PGM_COMMON_XML_PFG_RAW_FILE::id, key.second));
    drop_if_empty(setup, container, container->raw_file);
    return true;
}

// The partition id alone selects the assignment, which goes as a whole with its raw file and
// bitstream ids; other parameters in the list are not looked at.
bool PFG_FILE_ASSISTANT::remove_assignment(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params)
{
    PFG_PARAM_PAIR key;
    if (!option_key(params, PFG_CMD_PARAM_ASSIGNMENT_PARTITION_ID, "Remove assignments", "missing partition id", key))
        return false;
    auto* container = first(setup->assignments);
    if (!container) return true;
    remove_from(container, find_by(container->assignment, &PGM_COMMON_XML_PFG_ASSIGNMENT::partition_id, key.second));
    drop_if_empty(setup, container, container->assignment);
    return true;
}

// A loader is matched by its text content, not by an id, and the text must equal the parameter
// exactly.
bool PFG_FILE_ASSISTANT::remove_flash_loader(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params)
{
    PFG_PARAM_PAIR key;
    if (!option_key(params, PFG_CMD_PARAM_FLASH_LOADER_FLASH_LOADER, "Remove flash loader", "missing id in param list",
                    key))
        return false;
    auto* container = first(setup->flash_devices);
    if (!container) return true;
    remove_from(container, find_by(container->flash_loader, &PGM_COMMON_XML_PFG_FLASH_LOADER::text, key.second));
    // The container holds loaders and devices alike, so drop_if_empty, which tests one list, is
    // not enough: removing the last loader must not take the remaining devices with it.
    if (container->flash_loader.empty() && container->flash_device.empty()) setup->remove_child(container, true);
    return true;
}

// The device id finds the device, and further ids narrow what is removed: a partition, an MBR, or
// a partition inside that MBR. A list can name a device partition and an MBR together, and both
// are then handled.
bool PFG_FILE_ASSISTANT::remove_flash_device(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params)
{
    PFG_PARAM_PAIR key;
    if (!option_key(params, PFG_CMD_PARAM_FLASH_DEVICE_ID, "Remove flash device", "missing id in param list", key))
        return false;
    auto* container = first(setup->flash_devices);
    if (!container) return true;
    if (auto* device = find_by(container->flash_device, &PGM_COMMON_XML_PFG_FLASH_DEVICE::id, key.second)) {
        PFG_PARAM_PAIR partition, mbr_key, mbr_partition;
        const bool has_partition = find_param_pair(params, PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, partition);
        const bool has_mbr = find_param_pair(params, PFG_CMD_PARAM_FLASH_DEVICE_MBR_ID, mbr_key);
        if (has_partition)
            remove_from(device, find_by(device->partition, &PGM_COMMON_XML_PFG_PARTITION::id, partition.second));
        if (has_mbr) {
            if (auto* mbr = find_by(device->mbr, &PGM_COMMON_XML_PFG_MBR::id, mbr_key.second)) {
                // An MBR partition id limits the removal to that partition and the MBR stays, even
                // when no such partition is found.
                if (find_param_pair(params, PFG_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_ID, mbr_partition))
                    remove_from(mbr, find_by(mbr->partition, &PGM_COMMON_XML_PFG_PARTITION::id, mbr_partition.second));
                else
                    device->remove_child(mbr, true);
            }
        }
        // Tests what was asked for, not what was found: a partition id that matches nothing must
        // not widen the request to the whole device.
        if (!has_partition && !has_mbr) container->remove_child(device, true);
    }
    if (container->flash_loader.empty() && container->flash_device.empty()) setup->remove_child(container, true);
    return true;
}

// Works at three depths: the id alone removes the bitstream, a path as well removes that path, and
// an HPS path on top clears one attribute of it.
bool PFG_FILE_ASSISTANT::remove_bitstream(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params)
{
    PFG_PARAM_PAIR key;
    if (!option_key(params, PFG_CMD_PARAM_BITSTREAM_ID, "Remove bitstream", "missing id in param list", key))
        return false;
    auto* container = first(setup->bitstreams);
    if (!container) return true;
    if (auto* bitstream = find_by(container->bitstream, &PGM_COMMON_XML_PFG_BITSTREAM::id, key.second)) {
        PFG_PARAM_PAIR path_key;
        if (!find_param_pair(params, PFG_CMD_PARAM_BITSTREAM_PATH, path_key)) {
            container->remove_child(bitstream, true);
        } else {
            PGM_COMMON_XML_PFG_PATH* path = nullptr;
            // Both sides are made absolute, so a relative and an absolute spelling of one file
            // match.
            for (auto* p : bitstream->path)
                if (same_full_path(p->text, path_key.second)) {
                    path = p;
                    break;
                }
            PFG_PARAM_PAIR hps;
            // Once an HPS path is given the path element itself is kept; when the stored hps_path
            // is another file, nothing changes.
            if (path && find_param_pair(params, PFG_CMD_PARAM_BITSTREAM_PATH_HPS_PATH, hps)) {
                if (same_full_path(path->hps_path, hps.second)) path->write_attribute_string("hps_path", "");
            } else if (path) {
                bitstream->remove_child(path, true);
            }
        }
    }
    // A bitstream whose last path was removed still counts as an item, so it keeps the container
    // alive.
    drop_if_empty(setup, container, container->bitstream);
    return true;
}

// No single key is required. With an output type the removal stays within that output file;
// without one, a flash device id or bitstream id is taken out of the output files in general, and
// a list with none of the three gives false.
bool PFG_FILE_ASSISTANT::remove_output_file(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params)
{
    if (params.empty()) {
        pfg_debug_print(2, "Remove output file - param list is empty");
        return false;
    }
    auto* container = first(setup->output_files);
    if (!container) return true;
    bool result = true;
    PFG_PARAM_PAIR type_key, secondary, flash_id, bitstream_id;
    const bool has_secondary = find_param_pair(params, PFG_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_TYPE, secondary);
    const bool has_flash_id = find_param_pair(params, PFG_CMD_PARAM_OUTPUT_FILE_FLASH_DEVICE_ID, flash_id);
    const bool has_bitstream_id = find_param_pair(params, PFG_CMD_PARAM_OUTPUT_FILE_BITSTREAM_ID, bitstream_id);
    if (find_param_pair(params, PFG_CMD_PARAM_OUTPUT_FILE_TYPE, type_key)) {
        const PFG_FILE_TYPE type = PFG_DB_UTIL::get_pfg_file_type_enum(convert_string_to_xml_enum(type_key.second));
        if (auto* output = get_output_file_element(setup, type)) {
            if (has_secondary) {
                const PGM_COMMON_XML_ENUM wanted = convert_string_to_xml_enum(secondary.second);
                for (auto* s : output->secondary_file)
                    if (s->type == wanted) {
                        // Removing changes the list being walked, so the loop must stop right
                        // after it.
                        output->remove_child(s, true);
                        break;
                    }
            }
            if (has_flash_id) remove_from(output, get_flash_device_id_element(output, flash_id.second));
            if (has_bitstream_id) remove_from(output, get_bitstream_id_element(output, bitstream_id.second));
            if (!has_secondary && !has_flash_id && !has_bitstream_id) container->remove_child(output, true);
        }
    } else if (has_flash_id) {
        // Without a type the flash device id comes first: a bitstream id given along with it is
        // left alone by this call.
        remove_output_file_flash_device_id(setup, flash_id.second);
    } else if (has_bitstream_id) {
        remove_output_file_bitstream_id(setup, bitstream_id.second);
    } else {
        pfg_debug_print(2, "Remove output file - missing id in param list");
        result = false;
    }
    drop_if_empty(setup, container, container->output_file);
    return result;
}

// Outputs without the id are skipped through the null check in remove_from, and an output that
// loses its last id stays.
bool PFG_FILE_ASSISTANT::remove_output_file_flash_device_id(PGM_COMMON_XML_PFG_PFG* setup, const std::string& id)
{
    for (auto* output : get_output_file_elements(setup)) remove_from(output, get_flash_device_id_element(output, id));
    return true;
}

bool PFG_FILE_ASSISTANT::remove_output_file_bitstream_id(PGM_COMMON_XML_PFG_PFG* setup, const std::string& id)
{
    for (auto* output : get_output_file_elements(setup)) remove_from(output, get_bitstream_id_element(output, id));
    return true;
}
