// PFG_FILE_ASSISTANT::set: one command option written into a setup tree, the
// element that its key names found or created on the way; and the renaming
// of a flash partition.
#include <memory>

#include "core_general.h"
#include "pfg_file_assistant.h"
#include "pfg_file_assistant_internal.h"

using namespace PFG_FA;

// ---------------------------------------------------------------------------
// The parameter rows and the value writer
// ---------------------------------------------------------------------------
namespace {

// Each row of pfg_param_attributes.def expands to one entry: PFG_PARAM_ATTR(G, N, a, F) becomes
// {PFG_CMD_PARAM_N, GROUP::G, "a", FORM::F}. The attribute token is turned into text as it stands,
// so it must be spelled exactly like the XML attribute.
const PARAM_ATTR k_rows[] = {
#define PFG_PARAM_ATTR(group, name, attribute, form) {PFG_CMD_PARAM_##name, GROUP::group, #attribute, FORM::form},
#include "pfg_param_attributes.def"
};

// A 32-bit decimal number: digits only, at most 4294967295.
bool is_dword_text(const std::string& text, uint32_t& value)
{
    // Ten digits is the length of 4294967295, and the largest ten-digit number, 9999999999, fits
    // in 64 bits, so the loop below cannot overflow. Leading zeros count towards the length:
    // "0000000007" gives 7, while the same text with one more zero is refused.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // Catches ten-digit numbers above the range, such as 4294967296; value is left untouched on
    // refusal.
    if (v > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// The result is always false, so a writer can report and give up in one return statement. The
// message object is owned here and freed after posting.
bool refuse(const PGM_COMMON_XML_ELEMENT* e, const char* attribute, const std::string& text)
{
    std::unique_ptr<MSG_E> msg(pfg_msg_settings_check_error("value \"" + text + "\" is not allowed for attribute \"" +
                                                            attribute + "\" of element \"" + e->get_name() + "\""));
    msg->post();
    return false;
}

}  // namespace

const PARAM_ATTR* PFG_FA::param_attr(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param)
{
    // The first row of a parameter wins, so a second row for the same parameter would never be
    // reached.
    for (const PARAM_ATTR& row : k_rows)
        if (row.param == param) return &row;
    return nullptr;
}

// Accepts -2147483648 to 4294967295 and stores a negative number in two's complement: "-1" has
// magnitude 1 and gives 0u - 1 = 4294967295, the same dword as the text "4294967295". A lone "-"
// leaves an empty rest and is refused, as is a leading plus sign.
bool PFG_FILE_ASSISTANT::convert_signed_string_to_dword(const std::string& text, uint32_t& value)
{
    if (text.empty() || text[0] != '-') return is_dword_text(text, value);
    uint32_t magnitude = 0;
    if (!is_dword_text(text.substr(1), magnitude) || magnitude > 0x80000000u) return false;
    value = 0u - magnitude;
    return true;
}

// A parameter without a row counts as no enumeration.
bool PFG_FILE_ASSISTANT::is_enum_param(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param)
{
    const PARAM_ATTR* row = param_attr(param);
    return row != nullptr && row->form == FORM::ENUM;
}

// Failures are split in two: a content or flag write that fails is an internal error and does not
// return, while for the other forms the refusal is posted as a message and the caller gets false.
bool PFG_FA::write_value(PGM_COMMON_XML_ELEMENT* e, const char* attribute, FORM form, const std::string& text)
{
    switch (form) {
        case FORM::CONTENT:
            // CONTENT writes the element's own text and ignores attribute; the "text" that callers
            // pass is only a label.
            if (!e->write_string(text)) fail("write_string", __LINE__);
            return true;
        case FORM::FLAG:
            if (!e->write_attribute_value(attribute, PFG_FILE_ASSISTANT::convert_string_to_bool(text) ? 1 : 0))
                fail("write_attribute_value", __LINE__);
            return true;
        case FORM::NUMBER: {
            // A text that is no number would be written as what gen_atoi makes of it.
            uint32_t value = 0;
            // The parse comes first and the write is skipped when it fails, so a bad text does not
            // reach the element; a number the attribute itself rejects ends in the same message.
            if (!is_dword_text(text, value) || !e->write_attribute_value(attribute, value))
                return refuse(e, attribute, text);
            return true;
        }
        case FORM::SIGNED: {
            // Mended: a counter of -1 (pre-authorisation), the text the option
            // step makes of it, was refused as no number.
            uint32_t value = 0;
            if (!PFG_FILE_ASSISTANT::convert_signed_string_to_dword(text, value) ||
                !e->write_attribute_value(attribute, value))
                return refuse(e, attribute, text);
            return true;
        }
        case FORM::ENUM:
            // An enumeration value outside the attribute's allowed values would end
            // the program in a map_enum_* internal error, or when the tree is saved.
            if (!e->write_attribute_enum(attribute, PFG_FILE_ASSISTANT::convert_string_to_xml_enum(text)))
                return refuse(e, attribute, text);
            return true;
        case FORM::TEXT:
            if (!e->write_attribute_string(attribute, text)) return refuse(e, attribute, text);
            return true;
    }
    return false;
}

// Pairs of other groups, and parameters without a row, are passed over silently, so one list can
// be handed to each element an option touches. When a parameter occurs twice, the later pair
// overwrites the earlier one unless it is refused.
bool PFG_FA::apply_group(PGM_COMMON_XML_ELEMENT* e, GROUP group, const PFG_PARAM_LIST& params)
{
    bool ok = true;
    for (const PFG_PARAM_PAIR& p : params) {
        const PARAM_ATTR* row = param_attr(p.first);
        if (row && row->group == group && !write_value(e, row->attribute, row->form, p.second)) ok = false;
    }
    return ok;
}

// ---------------------------------------------------------------------------
// set and its kinds
// ---------------------------------------------------------------------------
bool PFG_FILE_ASSISTANT::set(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_CMD_OPT_ENUM option,
                             const PFG_PARAM_LIST& params)
{
    if (!setup) fail("object", __LINE__);
    // There is no rollback: after a false result, elements and values written before or after the
    // refusal can remain in the tree.
    switch (option) {
        case PFG_CMD_OPT_RAW_FILE:
            return set_raw_file(setup, params);
        case PFG_CMD_OPT_ASSIGNMENT:
            return set_assignment(setup, params);
        case PFG_CMD_OPT_SETTINGS:
            return set_settings(setup, params);
        case PFG_CMD_OPT_OUTPUT_FILE:
            return set_output_file(setup, params);
        case PFG_CMD_OPT_FLASH_LOADER:
            return set_flash_loader(setup, params);
        case PFG_CMD_OPT_FLASH_DEVICE:
            return set_flash_device(setup, params);
        case PFG_CMD_OPT_BITSTREAM:
            return set_bitstream(setup, params);
        default:
            fail("Unsupported option in psf set function", __LINE__);
    }
}

// A new element has no id until the loop writes it from the key pair, through that parameter's
// row; no other line here sets it.
bool PFG_FILE_ASSISTANT::set_raw_file(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params)
{
    PFG_PARAM_PAIR key;
    if (!option_key(params, PFG_CMD_PARAM_RAW_FILE_ID, "Set raw file", "missing id in param list", key)) return false;
    auto* container = first_or_add(setup, setup->raw_files, PGM_XML_ENUM_RAW_FILES);
    auto* raw = find_by(container->raw_file, &PGM_COMMON_XML_PFG_RAW_FILE::id, key.second);
    if (!raw) raw = add_new<PGM_COMMON_XML_PFG_RAW_FILE>(container, PGM_XML_ENUM_RAW_FILE);
    bool ok = true;
    for (const PFG_PARAM_PAIR& p : params) {
        const PARAM_ATTR* row = param_attr(p.first);
        // Stricter than apply_group: a parameter that belongs to another group makes the result
        // false, but the loop goes on and writes the rest.
        if (!row || row->group != GROUP::RAW_FILE) {
            pfg_debug_print(2, "Set raw file - unrecogized param enum %d", static_cast<int>(p.first));
            ok = false;
        } else if (!write_value(raw, row->attribute, row->form, p.second)) {
            ok = false;
        }
    }
    return ok;
}

// The two early exits differ, so option_key does not fit here: an empty list gives false, while a
// list without a partition id is traced and gives true with the tree unchanged.
bool PFG_FILE_ASSISTANT::set_assignment(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params)
{
    if (params.empty()) {
        pfg_debug_print(2, "Set assignments - param list is empty");
        return false;
    }
    PFG_PARAM_PAIR key;
    if (!find_param_pair(params, PFG_CMD_PARAM_ASSIGNMENT_PARTITION_ID, key)) {
        pfg_debug_print(2, "Set assignments - missing partition id");
        return true;
    }
    auto* container = first_or_add(setup, setup->assignments, PGM_XML_ENUM_ASSIGNMENTS);
    auto* assignment = find_by(container->assignment, &PGM_COMMON_XML_PFG_ASSIGNMENT::partition_id, key.second);
    if (!assignment) {
        assignment = add_new<PGM_COMMON_XML_PFG_ASSIGNMENT>(container, PGM_XML_ENUM_ASSIGNMENT);
        // Written at once, so that a later call with this partition id finds the assignment
        // instead of adding another.
        write_value(assignment, "partition_id", FORM::TEXT, key.second);
    }
    bool ok = true;
    PFG_PARAM_PAIR pair;
    if (find_param_pair(params, PFG_CMD_PARAM_ASSIGNMENT_PAGE, pair) &&
        !write_value(assignment, "page", FORM::NUMBER, pair.second))
        ok = false;
    // The raw file id is the gate for its group: attributes of the RAW_FILE_ID group given without
    // it are ignored.
    if (find_param_pair(params, PFG_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID, pair)) {
        // An ordinary partition uses one raw_file_id, whose text each pair overwrites, so the last
        // one wins. Given ids a and b, a new assignment ends with b alone, while PUF ends with two
        // elements, a and b.
        if (key.second != "PUF") {
            auto* id = first_or_add(assignment, assignment->raw_file_id, PGM_XML_ENUM_RAW_FILE_ID);
            for (const PFG_PARAM_PAIR& p : params) {
                if (p.first == PFG_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID)
                    write_value(id, "text", FORM::CONTENT, p.second);
                else if (const PARAM_ATTR* row = param_attr(p.first);
                         row && row->group == GROUP::RAW_FILE_ID &&
                         !write_value(id, row->attribute, row->form, p.second))
                    ok = false;
            }
        } else {
            // The PUF partition takes every raw file given, in list order.
            while (!assignment->raw_file_id.empty()) assignment->remove_child(assignment->raw_file_id.front(), true);
            // The old ids are gone by now, so a repeated call replaces the set rather than growing
            // it, and each pair gets an element of its own.
            for (const PFG_PARAM_PAIR& p : params)
                if (p.first == PFG_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID)
                    write_value(add_new<PGM_COMMON_XML_PFG_RAW_FILE_ID>(assignment, PGM_XML_ENUM_RAW_FILE_ID), "text",
                                FORM::CONTENT, p.second);
        }
    }
    // Repeated bitstream ids overwrite the text of the same element, the last one staying.
    if (find_param_pair(params, PFG_CMD_PARAM_ASSIGNMENT_BITSTREAM_ID, pair)) {
        auto* id = first_or_add(assignment, assignment->bitstream_id, PGM_XML_ENUM_BITSTREAM_ID);
        for (const PFG_PARAM_PAIR& p : params) {
            if (p.first == PFG_CMD_PARAM_ASSIGNMENT_BITSTREAM_ID) write_value(id, "text", FORM::CONTENT, p.second);
        }
        if (!apply_group(id, GROUP::ASSIGNMENT_BITSTREAM_ID, params)) ok = false;
    }
    return ok;
}

// Settings have no key: the first settings element is the one written, created on demand. A
// parameter of another group gives false without stopping the others.
bool PFG_FILE_ASSISTANT::set_settings(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params)
{
    if (params.empty()) {
        pfg_debug_print(2, "Set settings - param list is empty");
        return false;
    }
    auto* settings = first_or_add(setup, setup->settings, PGM_XML_ENUM_SETTINGS);
    bool ok = true;
    for (const PFG_PARAM_PAIR& p : params) {
        const PARAM_ATTR* row = param_attr(p.first);
        if (!row || row->group != GROUP::SETTINGS) {
            pfg_debug_print(2, "Set settings - unrecognized param %d", static_cast<int>(p.first));
            ok = false;
        } else if (!write_value(settings, row->attribute, row->form, p.second)) {
            ok = false;
        }
    }
    return ok;
}

// Finds or creates the output file by type, then lets the helpers below each pick their own group
// out of the same parameter list. Only the type is required; the helpers for ids, secondary file
// and ccert options do nothing when their key parameter is absent.
bool PFG_FILE_ASSISTANT::set_output_file(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params)
{
    if (params.empty()) {
        pfg_debug_print(2, "Set output file - param list is empty");
        return false;
    }
    auto* container = first_or_add(setup, setup->output_files, PGM_XML_ENUM_OUTPUT_FILES);
    PFG_PARAM_PAIR key;
    if (!find_param_pair(params, PFG_CMD_PARAM_OUTPUT_FILE_TYPE, key)) {
        pfg_debug_print(2, "Set output file - missing id in param list");
        return false;
    }
    const PGM_COMMON_XML_ENUM xml_type = convert_string_to_xml_enum(key.second);
    const PFG_FILE_TYPE type = PFG_DB_UTIL::get_pfg_file_type_enum(xml_type);
    PGM_COMMON_XML_PFG_OUTPUT_FILE* output = get_output_file_element(setup, type);
    if (!output) {
        // A type that the file-type list does not allow makes no output file.
        auto made = std::make_unique<PGM_COMMON_XML_PFG_OUTPUT_FILE>(PGM_XML_ENUM_OUTPUT_FILE);
        // The type is written before the element joins the tree, so on refusal made frees it and
        // no output file without a type is left behind.
        if (!write_value(made.get(), "type", FORM::ENUM, key.second)) return false;
        // The plain pointer is taken before release() empties made.
        output = made.get();
        if (!container->add_child(made.release(), nullptr)) fail("add_child", __LINE__);
    }
    bool ok = set_output_file_contents(output, params);
    // Each helper is called before && ok, so it runs even after an earlier refusal; with the
    // operands swapped, a false ok would skip the remaining helpers.
    ok = set_output_file_file_options(output, params) && ok;
    ok = set_output_file_flash_device_id(output, params) && ok;
    ok = set_output_file_bitstream_id(output, params) && ok;
    ok = set_output_file_secondary_file_type(output, params) && ok;
    ok = set_output_file_ccert_options(output, params) && ok;
    // Provision options apply to this one type; for the others, parameters of that group are
    // ignored.
    if (type == PFG_FILE_TYPE_NON_JTAG_PROVISION_RBF) ok = set_output_file_provision_options(output, params) && ok;
    return ok;
}

namespace {

// The helpers take the base element type, so the cast checks what they were given: a null pointer
// and an element of another class both end in fail, and the result is never null.
PGM_COMMON_XML_PFG_OUTPUT_FILE* as_output(PGM_COMMON_XML_ELEMENT* e)
{
    auto* output = dynamic_cast<PGM_COMMON_XML_PFG_OUTPUT_FILE*>(e);
    if (!output) fail("output_file", __LINE__);
    return output;
}

}  // namespace

bool PFG_FILE_ASSISTANT::set_output_file_contents(PGM_COMMON_XML_ELEMENT* output_file, const PFG_PARAM_LIST& params)
{
    return apply_group(as_output(output_file), GROUP::OUTPUT_FILE, params);
}

// The file_options element is created even when the list holds no option for it.
bool PFG_FILE_ASSISTANT::set_output_file_file_options(PGM_COMMON_XML_ELEMENT* output_file, const PFG_PARAM_LIST& params)
{
    auto* output = as_output(output_file);
    auto* options = first_or_add(output, output->file_options, PGM_XML_ENUM_FILE_OPTIONS);
    // The group is written before the use_relative default below. An element left at use_relative
    // 1 by an earlier call goes back to 0 when a later call gives only a start address.
    const bool ok = apply_group(options, GROUP::FILE_OPTIONS, params);
    PFG_PARAM_PAIR pair;
    // A start address given without use_relative is absolute.
    if (find_param_pair(params, PFG_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_S_ADDR, pair) &&
        !find_param_pair(params, PFG_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE, pair))
        options->write_attribute_value("use_relative", 0);
    return ok;
}

// Ids add up: a new id appends an element, an id already there changes nothing, and a list without
// the id is no error.
bool PFG_FILE_ASSISTANT::set_output_file_flash_device_id(PGM_COMMON_XML_ELEMENT* output_file,
                                                         const PFG_PARAM_LIST& params)
{
    auto* output = as_output(output_file);
    PFG_PARAM_PAIR key;
    if (!find_param_pair(params, PFG_CMD_PARAM_OUTPUT_FILE_FLASH_DEVICE_ID, key)) return true;
    if (!get_flash_device_id_element(output, key.second))
        write_value(add_new<PGM_COMMON_XML_PFG_FLASH_DEVICE_ID>(output, PGM_XML_ENUM_FLASH_DEVICE_ID), "text",
                    FORM::CONTENT, key.second);
    return true;
}

// Repeating an id finds the element made before, so a call can change that element's attributes
// without adding a duplicate.
bool PFG_FILE_ASSISTANT::set_output_file_bitstream_id(PGM_COMMON_XML_ELEMENT* output_file, const PFG_PARAM_LIST& params)
{
    auto* output = as_output(output_file);
    PFG_PARAM_PAIR key;
    if (!find_param_pair(params, PFG_CMD_PARAM_OUTPUT_FILE_BITSTREAM_ID, key)) return true;
    PGM_COMMON_XML_PFG_BITSTREAM_ID* id = get_bitstream_id_element(output, key.second);
    if (!id) {
        id = add_new<PGM_COMMON_XML_PFG_BITSTREAM_ID>(output, PGM_XML_ENUM_BITSTREAM_ID);
        write_value(id, "text", FORM::CONTENT, key.second);
    }
    return apply_group(id, GROUP::OUTPUT_FILE_BITSTREAM_ID, params);
}

// A secondary file is known by its type within the output file, so a repeated type updates the
// existing element; without the type parameter the other secondary options are ignored.
bool PFG_FILE_ASSISTANT::set_output_file_secondary_file_type(PGM_COMMON_XML_ELEMENT* output_file,
                                                             const PFG_PARAM_LIST& params)
{
    auto* output = as_output(output_file);
    PFG_PARAM_PAIR key;
    if (!find_param_pair(params, PFG_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_TYPE, key)) return true;
    const PGM_COMMON_XML_ENUM type = convert_string_to_xml_enum(key.second);
    PGM_COMMON_XML_PFG_SECONDARY_FILE* secondary = nullptr;
    for (auto* s : output->secondary_file)
        if (s->type == type) {
            secondary = s;
            break;
        }
    if (!secondary) {
        auto made = std::make_unique<PGM_COMMON_XML_PFG_SECONDARY_FILE>(PGM_XML_ENUM_SECONDARY_FILE);
        if (!write_value(made.get(), "type", FORM::ENUM, key.second)) return false;
        secondary = made.get();
        if (!output->add_child(made.release(), nullptr)) fail("add_child", __LINE__);
    }
    // The secondary file and its file_options child have separate groups, so the options of the
    // main output do not mix with these.
    bool ok = apply_group(secondary, GROUP::SECONDARY_FILE, params);
    auto* options = first_or_add(secondary, secondary->file_options, PGM_XML_ENUM_FILE_OPTIONS);
    ok = apply_group(options, GROUP::SECONDARY_FILE_OPTIONS, params) && ok;
    return ok;
}

// The ccert type is the gate: without it no ccert_options element is made and the other options of
// the group are ignored.
bool PFG_FILE_ASSISTANT::set_output_file_ccert_options(PGM_COMMON_XML_ELEMENT* output_file,
                                                       const PFG_PARAM_LIST& params)
{
    auto* output = as_output(output_file);
    PFG_PARAM_PAIR key;
    if (!find_param_pair(params, PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_CCERT_TYPE, key)) return true;
    auto* options = first_or_add(output, output->ccert_options, PGM_XML_ENUM_CCERT_OPTIONS);
    bool ok = write_value(options, "ccert_type", FORM::ENUM, key.second);
    // The type was written above and is excluded here; the remaining options are written even when
    // the type was refused.
    for (const PFG_PARAM_PAIR& p : params) {
        const PARAM_ATTR* row = param_attr(p.first);
        if (row && row->group == GROUP::CCERT_OPTIONS &&
            p.first != PFG_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_CCERT_TYPE &&
            !write_value(options, row->attribute, row->form, p.second))
            ok = false;
    }
    return ok;
}

bool PFG_FILE_ASSISTANT::set_output_file_provision_options(PGM_COMMON_XML_ELEMENT* output_file,
                                                           const PFG_PARAM_LIST& params)
{
    auto* output = as_output(output_file);
    auto* options = first_or_add(output, output->provision_options, PGM_XML_ENUM_PROVISION_OPTIONS);
    return apply_group(options, GROUP::PROVISION_OPTIONS, params);
}

// A second call overwrites the text of the first loader instead of adding one, and
// remove_flash_loader later finds the loader by that text.
bool PFG_FILE_ASSISTANT::set_flash_loader(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params)
{
    PFG_PARAM_PAIR key;
    if (!option_key(params, PFG_CMD_PARAM_FLASH_LOADER_FLASH_LOADER, "Set flash loader", "missing flash loader param",
                    key))
        return false;
    auto* devices = first_or_add(setup, setup->flash_devices, PGM_XML_ENUM_FLASH_DEVICES);
    auto* loader = first_or_add(devices, devices->flash_loader, PGM_XML_ENUM_FLASH_LOADER);
    return write_value(loader, "text", FORM::CONTENT, key.second);
}

// Works from the outside in: device, then its partition, then an MBR and the partition inside it.
// Each level is found by id or created, and a refused value at one level does not stop the next.
bool PFG_FILE_ASSISTANT::set_flash_device(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params)
{
    PFG_PARAM_PAIR key;
    if (!option_key(params, PFG_CMD_PARAM_FLASH_DEVICE_ID, "Set flash device", "missing id in param list", key))
        return false;
    auto* devices = first_or_add(setup, setup->flash_devices, PGM_XML_ENUM_FLASH_DEVICES);
    auto* device = find_by(devices->flash_device, &PGM_COMMON_XML_PFG_FLASH_DEVICE::id, key.second);
    if (!device) device = add_new<PGM_COMMON_XML_PFG_FLASH_DEVICE>(devices, PGM_XML_ENUM_FLASH_DEVICE);
    // No separate line writes the id of a new device, partition or MBR: each gets it through the
    // row of its id parameter, so those rows must stay in the group applied to that element.
    bool ok = apply_group(device, GROUP::FLASH_DEVICE, params);

    PFG_PARAM_PAIR pair;
    if (find_param_pair(params, PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, pair)) {
        auto* partition = find_by(device->partition, &PGM_COMMON_XML_PFG_PARTITION::id, pair.second);
        if (!partition) partition = add_new<PGM_COMMON_XML_PFG_PARTITION>(device, PGM_XML_ENUM_PARTITION);
        ok = apply_group(partition, GROUP::PARTITION, params) && ok;
    }
    if (find_param_pair(params, PFG_CMD_PARAM_FLASH_DEVICE_MBR_ID, pair)) {
        auto* mbr = find_by(device->mbr, &PGM_COMMON_XML_PFG_MBR::id, pair.second);
        if (!mbr) mbr = add_new<PGM_COMMON_XML_PFG_MBR>(device, PGM_XML_ENUM_MBR);
        ok = apply_group(mbr, GROUP::MBR, params) && ok;
        // This lookup overwrites pair, so the MBR must be found or created before it. An MBR
        // partition id without an MBR id is ignored.
        if (find_param_pair(params, PFG_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_ID, pair)) {
            auto* partition = find_by(mbr->partition, &PGM_COMMON_XML_PFG_PARTITION::id, pair.second);
            if (!partition) partition = add_new<PGM_COMMON_XML_PFG_PARTITION>(mbr, PGM_XML_ENUM_PARTITION);
            // Same element class as a device partition, but fed from MBR_PARTITION, so one list
            // can carry both without mixing their values.
            ok = apply_group(partition, GROUP::MBR_PARTITION, params) && ok;
        }
    }
    return ok;
}

bool PFG_FILE_ASSISTANT::set_bitstream(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params)
{
    PFG_PARAM_PAIR key;
    if (!option_key(params, PFG_CMD_PARAM_BITSTREAM_ID, "Set bitstream", "missing id in param list", key)) return false;
    auto* container = first_or_add(setup, setup->bitstreams, PGM_XML_ENUM_BITSTREAMS);
    auto* bitstream = find_by(container->bitstream, &PGM_COMMON_XML_PFG_BITSTREAM::id, key.second);
    if (!bitstream) bitstream = add_new<PGM_COMMON_XML_PFG_BITSTREAM>(container, PGM_XML_ENUM_BITSTREAM);
    // With several id pairs the last one stays, which is also the one option_key looked up.
    for (const PFG_PARAM_PAIR& p : params)
        if (p.first == PFG_CMD_PARAM_BITSTREAM_ID) write_value(bitstream, "id", FORM::TEXT, p.second);

    PFG_PARAM_PAIR path_key;
    if (!find_param_pair(params, PFG_CMD_PARAM_BITSTREAM_PATH, path_key)) return true;
    PGM_COMMON_XML_PFG_PATH* path = nullptr;
    for (auto* p : bitstream->path)
        if (same_full_path(p->text, path_key.second)) {
            path = p;
            break;
        }
    if (!path) path = add_new<PGM_COMMON_XML_PFG_PATH>(bitstream, PGM_XML_ENUM_PATH);
    // Also rewrites a path that was found, so the stored text takes the spelling given last.
    write_value(path, "text", FORM::CONTENT, path_key.second);
    return apply_group(path, GROUP::PATH, params);
}

// Renames the partition element only: assignments that name the partition by its old id are not
// touched here, so a caller that wants them to follow must update them itself.
bool PFG_FILE_ASSISTANT::modify_partition_id(PGM_COMMON_XML_PFG_PFG* setup, const std::string& new_id,
                                             const std::string& partition_id, const std::string& flash_device_id)
{
    if (!setup) fail("object", __LINE__);
    auto* partition = get_partition_element(setup, partition_id, flash_device_id);
    if (!partition) {
        pfg_debug_print(2, "Modify partition id - partition not found");
        return false;
    }
    partition->write_attribute_string("id", new_id);
    return true;
}
