// The whole-setup check: the driver, the firmware source, the output files
// (mode support, helper devices, input types and families they agree on, the
// single flash loader) and the per-output check of bitstream or flash device.
#include <string>
#include <vector>

#include "pfg_file_assistant.h"
#include "pfg_util_internal.h"
#include "pgm_common_xml_enum.h"
#include "pgmio_device_export.h"
#include "prog_common.h"
#include "prog_devices.h"

namespace {

using namespace PFG_UT;

// A firmware source below this size cannot be a firmware archive.
constexpr uint64_t MIN_FIRMWARE_BYTES = 4096;

// Linear search with ==, so it needs no ordering of the list; an empty list contains nothing.
template <class T>
bool contains(const std::vector<T>& list, T value)
{
    for (const T& item : list)
        if (item == value) return true;
    return false;
}

// Walks a and keeps what b also holds, so the result has the order of a and repeats an item as
// often as a does. With a = {X, Y, Z} and b = {Z, X} it gives {X, Z}. If either list is empty the
// result is empty, and a caller that reads an empty list as "no restriction" has to test for that
// first.
template <class T>
std::vector<T> intersect(const std::vector<T>& a, const std::vector<T>& b)
{
    std::vector<T> result;
    for (const T& item : a)
        if (contains(b, item)) result.push_back(item);
    return result;
}

// The setup stores the type as an XML enum, while the PFG_DB queries take a PFG_FILE_TYPE; lookups
// by type go through this conversion.
PFG_FILE_TYPE type_of(const PGM_COMMON_XML_PFG_OUTPUT_FILE* output)
{
    return PFG_DB_UTIL::get_pfg_file_type_enum(output->type);
}

// The helper-device rules of one output file; "" when they hold.
std::string helper_device_fault(PGM_COMMON_XML_PFG_PFG* setup, const PGM_COMMON_XML_PFG_OUTPUT_FILE* output,
                                PFG_FILE_TYPE type)
{
    bool needs_device = false;
    if (type == PFG_FILE_TYPE_HELPER_RBF || type == PFG_FILE_TYPE_HELPER_RBF_CMD) {
        // Both the invalid enum and 0 count as a subtype that was not given. This is tested before
        // the device, so a helper image lacking both options is reported for its subtype.
        if (output->subtype == PGM_XML_ENUM_INVALID || output->subtype == 0)
            return "Missing 'subtype' option or user have specified an invalid helper image type.";
        needs_device = true;
    } else if (type == PFG_FILE_TYPE_JAM || type == PFG_FILE_TYPE_JBC || type == PFG_FILE_TYPE_SVF) {
        // For these formats the first input path decides by its extension whether a helper device
        // is needed; further inputs are not looked at. The test for an empty list has to precede
        // front().
        const std::vector<FIO_PATH> inputs = PFG_FILE_ASSISTANT::get_input_file_path(setup);
        needs_device = !inputs.empty() && has_extension(inputs.front().fullpath(), {".bky", ".bek", ".fuse", ".ccert"});
    }
    if (!needs_device) return "";
    if (output->device.empty()) return "Missing 'helper_device' option or user have specified an invalid value.";
    // check_output_files refuses a non-empty name that lookup_device does not know before it calls
    // this function, so the null tests below are a second guard and not the place where unknown
    // names are reported.
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(output->device);
    // An empty family list for the type means that it sets no limit, so the family comparison is
    // skipped then.
    if (device != nullptr && !PFG_DB::get_supported_family(type).empty() &&
        !PFG_DB::supports_supported_family(type, device->get_family_type()))
        return format("Helper image is not supported on device '%s'.", output->device.c_str());
    // Mended: a helper image for a device without the device manager and the
    // helper-image mark ended in an internal error; it is refused here.
    const PGMDEV_DEVICE_INFO* info = device != nullptr ? device->get_info() : nullptr;
    // These demands apply to the two helper RBF types; JAM, JBC and SVF have passed with the
    // family test above. A device without an info record is refused like one that lacks the marks.
    if ((type == PFG_FILE_TYPE_HELPER_RBF || type == PFG_FILE_TYPE_HELPER_RBF_CMD) && device != nullptr &&
        (info == nullptr || !info->use_sdm || !info->is_on("support_helper_image")))
        return format("Helper image is not supported on device '%s'.", output->device.c_str());
    return "";
}

}  // namespace

// Takes the mode from the first settings element. A missing element, an empty attribute and the
// value 0 all lead to the default scheme, so callers get a usable scheme without testing for an
// absent one.
PGMIO_CONFIG_SCHEME PFG_UT::setup_scheme(PGM_COMMON_XML_PFG_PFG* setup)
{
    PGM_COMMON_XML_PFG_SETTINGS* settings = first(setup->settings);
    if (settings != nullptr && !settings->is_attribute_empty("mode") && settings->mode != 0)
        return PFG_FILE_ASSISTANT::map_enum_to_config_mode(settings->mode);
    return PGMIO_CONFIG_LNST8;
}

// A strict intersection: an empty argument gives an empty result, not the other list.
// check_output_files therefore skips types without input types and starts from the first non-empty
// list instead of merging into an empty one.
std::vector<FIO_FILE_TYPE> PFG_UTIL::check_and_merge_input_file_type(std::vector<FIO_FILE_TYPE> a,
                                                                     std::vector<FIO_FILE_TYPE> b)
{
    return intersect(a, b);
}

// Unlike the merge of input types, an empty argument here stands for no restriction and yields the
// other list whole. {A, B} with {} gives {A, B}, {A, B} with {B} gives {B}, and {A} with {B} gives
// an empty list.
std::vector<DEV_FAMILY_ENUM> PFG_UTIL::check_and_merge_config_device_family(std::vector<DEV_FAMILY_ENUM> a,
                                                                            std::vector<DEV_FAMILY_ENUM> b)
{
    if (!a.empty() && !b.empty()) return intersect(a, b);
    return a.empty() ? b : a;
}

// Runs the stages from cheap to costly and stops at the first that fails: an output file exists,
// an input file exists, the firmware source, then the output files. Both can_ flags start as
// false, so a failure in the first two stages leaves them so; later the last stage that ran
// decides them. settings_fault is not initialised here, so the caller has to set it before the
// call.
bool PFG_UTIL::check(PGM_COMMON_XML_PFG_PFG* setup, bool& can_save, bool& can_generate, std::string& error,
                     bool& settings_fault, bool quiet)
{
    if (setup == nullptr) fail("setup != NULL", __LINE__);
    can_save = false;
    can_generate = false;
    const PGMIO_CONFIG_SCHEME scheme = setup_scheme(setup);
    bool ok = false;
    if (PFG_FILE_ASSISTANT::get_output_file_elements(setup).empty()) {
        error = "Missing output file setting. Please select the output file type in Output Files tab.";
        settings_fault = true;
    } else if (!PFG_FILE_ASSISTANT::get_input_file_exists(setup)) {
        error = "Missing input file setting. Please add the input file(s) into Input Files tab.";
        settings_fault = true;
    } else {
        ok = check_input_files(setup, can_save, can_generate, error, settings_fault) &&
             check_output_files(setup, scheme, can_save, can_generate, error, settings_fault);
    }
    // check_input_files posts its own messages and does not write error, so the test for an empty
    // text keeps a blank message from following them.
    if (!ok && !error.empty() && !quiet) post(pfg_msg_settings_check_error(error));
    return ok;
}

// Examines the firmware source of the first path in the first bitstream element. Problems are
// posted directly, which is why error and settings_fault are unnamed and stay as the caller passed
// them.
bool PFG_UTIL::check_input_files(PGM_COMMON_XML_PFG_PFG* setup, bool& can_save, bool& can_generate,
                                 std::string& /*error*/, bool& /*settings_fault*/)
{
    if (setup == nullptr) fail("setup != NULL", __LINE__);
    // The lambda lets the rules return early while both flags are still set in one place below it.
    const bool ok = [&] {
        PGM_COMMON_XML_PFG_BITSTREAM* bitstream = first(PFG_FILE_ASSISTANT::get_bitstream_elements(setup));
        // A setup without a bitstream, without a path or without a firmware source has nothing to
        // check and passes. The order matters, since front() needs a non-empty path list.
        if (bitstream == nullptr || bitstream->path.empty() || bitstream->path.front()->fw_source.empty()) return true;
        const FIO_PATH source(bitstream->path.front()->fw_source);
        if (!FIO_FILE_SYSTEM::exists(source)) {
            post(pfg_msg_file_missing(source.fullpath()));
            return false;
        }
        // The extension is tested first, so a file that is not a zip is refused without being
        // read. A file whose content comes back empty has size 0 and falls under the minimum as
        // well.
        if (fio_get_extension_type(source) != FIO_ZIP_EXT ||
            read_whole_file(source.fullpath(), uint64_t{1} << 30).size() < MIN_FIRMWARE_BYTES) {
            post(pfg_msg_invalid_file(source.fullpath()));
            return false;
        }
        return true;
    }();
    can_save = can_generate = ok;
    return ok;
}

// Works in two passes. The first checks the outputs one by one and narrows input_types and
// families to what they agree on; the second checks the targets against those lists. The passes
// cannot be joined, because the lists are final only after the last output has been merged.
bool PFG_UTIL::check_output_files(PGM_COMMON_XML_PFG_PFG* setup, PGMIO_CONFIG_SCHEME scheme, bool& can_save,
                                  bool& can_generate, std::string& error, bool& settings_fault)
{
    if (setup == nullptr) fail("setup != NULL", __LINE__);
    const std::vector<PGM_COMMON_XML_PFG_OUTPUT_FILE*> outputs = PFG_FILE_ASSISTANT::get_output_file_elements(setup);
    std::vector<FIO_FILE_TYPE> input_types;
    std::vector<DEV_FAMILY_ENUM> families;
    bool needs_loader = false;
    bool ok = true;
    for (PGM_COMMON_XML_PFG_OUTPUT_FILE* output : outputs) {
        const PFG_FILE_TYPE type = type_of(output);
        if (!PFG_DB::get_independent_of_mode(type) && !PFG_DB::supports_output_file_type(scheme, type)) {
            error = format("Configuration mode '%s' does not support output file type '%s'",
                           pgmio_config_scheme_name(scheme),
                           fio_get_extension_string(PFG_DB::get_fio_ext_enum(type)).c_str());
            ok = false;
            break;
        }
        // Noted here and checked once after the loop, however many outputs need the loader.
        if (PFG_DB::get_require_flash_loader(type)) needs_loader = true;
        if (!output->device.empty() && DIZ_IVOICE_INDEX::lookup_device(output->device) == nullptr) {
            error = format("Helper device '%s' is not supported.", output->device.c_str());
            ok = false;
            break;
        }
        // The assignment also clears error when the rules hold, so the text tells by itself
        // whether a fault was found.
        error = helper_device_fault(setup, output, type);
        if (!error.empty()) {
            ok = false;
            break;
        }
        // Mended: a secondary file of a type the output does not list (say
        // RPD instead of SEC_RPD beside a POF) was taken as a second primary
        // output and replaced the main file, which was never written.
        for (PGM_COMMON_XML_PFG_SECONDARY_FILE* secondary : output->secondary_file) {
            const PFG_FILE_TYPE side = PFG_DB_UTIL::get_pfg_file_type_enum(secondary->type);
            if (!PFG_DB::supports_secondary_file_type(type, side)) {
                error = format("Secondary file type '%s' is not supported by output file type '%s'.",
                               pgm_common_xml_enum_name(secondary->type).c_str(),
                               pgm_common_xml_enum_name(output->type).c_str());
                ok = false;
                break;
            }
        }
        // The break above leaves just the loop over the secondary files; this one ends the loop
        // over the outputs.
        if (!ok) break;
        const std::vector<FIO_FILE_TYPE> types = PFG_DB::get_input_file_type(type);
        if (!types.empty()) {
            // An empty merge is refused at once, so an empty input_types at this point can only
            // mean that no output has contributed yet. With {A, B}, then {B}, then {A}, the list
            // goes from {A, B} to {B} to empty, and the third output is reported as the conflict.
            input_types = input_types.empty() ? types : check_and_merge_input_file_type(input_types, types);
            if (input_types.empty()) {
                error = "Output file conflict due to input file type not match";
                ok = false;
                break;
            }
        }
        families = check_and_merge_config_device_family(families, PFG_DB::get_config_device_family(type));
    }
    if (ok && needs_loader) ok = check_flash_loader(setup, error, settings_fault);
    // Testing ok in the condition skips the loop after an earlier fault and stops it at the first
    // output that fails, so error keeps the text of that first fault.
    for (size_t i = 0; ok && i < outputs.size(); ++i)
        ok = check_output_file_and_target(setup, outputs[i], input_types, families, error, settings_fault);
    can_save = can_generate = ok;
    return ok;
}

// Accepts exactly one known loader in the first flash_devices element. The order of the tests
// matters: the lookup by front() is reached with one entry in the list.
bool PFG_UTIL::check_flash_loader(PGM_COMMON_XML_PFG_PFG* setup, std::string& error, bool& settings_fault)
{
    if (setup == nullptr) fail("setup != NULL", __LINE__);
    error.clear();
    PGM_COMMON_XML_PFG_FLASH_DEVICES* devices = first(setup->flash_devices);
    if (devices == nullptr) {
        error = "Missing configuration device setting. Please add the device into Configuration Device tab.";
    } else if (devices->flash_loader.empty()) {
        error = "Missing flash loader. Please assign the flash loader in Configuration Device tab.";
    } else if (devices->flash_loader.size() > 1) {
        error = "Found multiple flash loaders, however only allow one.";
    } else if (DIZ_IVOICE_INDEX::lookup_device(devices->flash_loader.front()->text) == nullptr) {
        error = format("Unrecognized flash loader %s", devices->flash_loader.front()->text.c_str());
    }
    // Written on success too, so this call replaces whatever settings_fault held before.
    settings_fault = !error.empty();
    return error.empty();
}

// Checks one output by its own settings first, then by the source it names. input_types and
// families must be the lists merged over all outputs, as check_output_files passes them.
bool PFG_UTIL::check_output_file_and_target(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_OUTPUT_FILE* output,
                                            std::vector<FIO_FILE_TYPE> input_types,
                                            std::vector<DEV_FAMILY_ENUM> families, std::string& error,
                                            bool& settings_fault)
{
    if (setup == nullptr || output == nullptr) fail("setup != NULL && output_file != NULL", __LINE__);
    const PFG_FILE_TYPE type = type_of(output);
    if (output->directory.empty()) {
        error = "Missing output file directory";
        return false;
    }
    if (output->name.empty()) {
        error = "Missing output file name";
        return false;
    }
    // Mended: a start address of the setup file that is no number (or does
    // not fit 32 bits) was taken as 0; it is refused, naming the attribute.
    const PGM_COMMON_XML_PFG_FILE_OPTIONS* options = PFG_FILE_ASSISTANT::get_file_options_element(output);
    // Receives the converted number for the validity test; the value itself is not used further
    // on.
    uint32_t start = 0;
    if (options != nullptr && !options->s_addr.empty() && options->s_addr != "auto" &&
        !convert_string_to_dword(options->s_addr, start)) {
        error = format(
            "Attribute \"s_addr\" of the file_options of output file %s in the setup file does not support value "
            "\"%s\": an address is a decimal number, or a hexadecimal one after \"0x\", of at most 32 bits",
            output->name.c_str(), options->s_addr.c_str());
        settings_fault = true;
        return false;
    }
    // A type without input ends here, after its directory, name and start address have been
    // checked.
    if (PFG_DB::get_no_input_file(type)) return true;
    const bool has_flash = !output->flash_device_id.empty();
    const bool has_bitstream = !output->bitstream_id.empty();
    if (has_flash && has_bitstream) {
        error =
            "Conflict input setting in output element, both flash_device_id and bitstream_id are set in output "
            "element";
        return false;
    }
    if (!has_flash && !has_bitstream) {
        error = "Missing input setting in output element";
        return false;
    }
    // Taken from the type of this output, not from the merged families, which may have been filled
    // by another output.
    const bool flash_output = !PFG_DB::get_config_device_family(type).empty();
    if (has_bitstream) {
        if (flash_output) {
            error =
                "Conflict input setting in output element, bitstream_id is set, however the output file is flash "
                "programming file.";
            return false;
        }
        return check_bitstream(setup, output->bitstream_id.front(), input_types, error, settings_fault);
    }
    if (!flash_output) {
        error =
            "Conflict input setting in output element, flash_device_id is set, however the output file is not "
            "flash programming file.";
        return false;
    }
    // Mended: output files whose configuration-device families share none
    // left the flash device without any family to match; that is a settings
    // fault of the output files, not a device every family refuses.
    if (families.empty()) {
        error = "Output file conflict due to configuration device family not match";
        settings_fault = true;
        return false;
    }
    // The partitions of all flash devices are checked before the one device this output names, so
    // the device check can build on addresses that have been read and compared.
    return check_partitions(setup, error, settings_fault) &&
           check_flash_devices(setup, output->flash_device_id.front(), input_types, families, error, settings_fault);
}
