// PFG_FILE_ASSISTANT: the setup queries, the value converters and the
// enumeration mappings (tables of pfg_setup_value_maps.def).
#include "pfg_file_assistant.h"

#include <map>

#include "core_general.h"
#include "core_memory.h"
#include "pfg_file_assistant_internal.h"
#include "prog_bitassembler.h"
#include "prog_common.h"

using namespace PFG_FA;

namespace {

// The null check shared by the setup queries. The caller passes its own __LINE__, so the report
// points at the query and not at this helper. Returning the pointer lets a query check and use the
// setup in one expression, and that relies on fail not coming back.
PGM_COMMON_XML_PFG_PFG* need(PGM_COMMON_XML_PFG_PFG* setup, int line)
{
    if (!setup) fail("object", line);
    return setup;
}

// The first container of each kind (null when the root has none).
PGM_COMMON_XML_PFG_RAW_FILES* raw_files(PGM_COMMON_XML_PFG_PFG* s)
{
    return first(need(s, __LINE__)->raw_files);
}
PGM_COMMON_XML_PFG_ASSIGNMENTS* assignments(PGM_COMMON_XML_PFG_PFG* s)
{
    return first(need(s, __LINE__)->assignments);
}
PGM_COMMON_XML_PFG_BITSTREAMS* bitstreams(PGM_COMMON_XML_PFG_PFG* s)
{
    return first(need(s, __LINE__)->bitstreams);
}
PGM_COMMON_XML_PFG_FLASH_DEVICES* flash_devices(PGM_COMMON_XML_PFG_PFG* s)
{
    return first(need(s, __LINE__)->flash_devices);
}
PGM_COMMON_XML_PFG_OUTPUT_FILES* output_files(PGM_COMMON_XML_PFG_PFG* s)
{
    return first(need(s, __LINE__)->output_files);
}

template <class T>
std::vector<std::string> ids_of(const std::vector<T*>& list)
{
    std::vector<std::string> ids;
    // Keeps the order of the list and any repeated ids, so positions match those of the element
    // list it was made from.
    for (T* item : list) ids.push_back(item->id);
    return ids;
}

}  // namespace

// ---------------------------------------------------------------------------
// Containers and lookups
// ---------------------------------------------------------------------------
std::vector<PGM_COMMON_XML_PFG_RAW_FILE*> PFG_FILE_ASSISTANT::get_raw_file_elements(PGM_COMMON_XML_PFG_PFG* setup)
{
    // The answer is a new vector, so adding to it or erasing from it does not change the setup.
    // The pointers in it lead to the setup's own items, and changes made through them do. No
    // container and an empty container both give an empty list. The other element queries below
    // work the same way.
    auto* c = raw_files(setup);
    return c ? c->raw_file : std::vector<PGM_COMMON_XML_PFG_RAW_FILE*>{};
}

std::vector<PGM_COMMON_XML_PFG_ASSIGNMENT*> PFG_FILE_ASSISTANT::get_assignment_elements(PGM_COMMON_XML_PFG_PFG* setup)
{
    auto* c = assignments(setup);
    return c ? c->assignment : std::vector<PGM_COMMON_XML_PFG_ASSIGNMENT*>{};
}

std::vector<PGM_COMMON_XML_PFG_BITSTREAM*> PFG_FILE_ASSISTANT::get_bitstream_elements(PGM_COMMON_XML_PFG_PFG* setup)
{
    auto* c = bitstreams(setup);
    return c ? c->bitstream : std::vector<PGM_COMMON_XML_PFG_BITSTREAM*>{};
}

std::vector<PGM_COMMON_XML_PFG_FLASH_DEVICE*> PFG_FILE_ASSISTANT::get_flash_device_elements(
    PGM_COMMON_XML_PFG_PFG* setup)
{
    auto* c = flash_devices(setup);
    return c ? c->flash_device : std::vector<PGM_COMMON_XML_PFG_FLASH_DEVICE*>{};
}

std::vector<PGM_COMMON_XML_PFG_FLASH_LOADER*> PFG_FILE_ASSISTANT::get_flash_loader_elements(
    PGM_COMMON_XML_PFG_PFG* setup)
{
    // Flash loaders are kept in the same container as the flash devices, so both queries start
    // from flash_devices.
    auto* c = flash_devices(setup);
    return c ? c->flash_loader : std::vector<PGM_COMMON_XML_PFG_FLASH_LOADER*>{};
}

std::vector<PGM_COMMON_XML_PFG_OUTPUT_FILE*> PFG_FILE_ASSISTANT::get_output_file_elements(PGM_COMMON_XML_PFG_PFG* setup)
{
    auto* c = output_files(setup);
    return c ? c->output_file : std::vector<PGM_COMMON_XML_PFG_OUTPUT_FILE*>{};
}

PGM_COMMON_XML_PFG_RAW_FILE* PFG_FILE_ASSISTANT::get_raw_file_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                                      const std::string& id)
{
    // The caller has to be ready for null when no item has the id, as get_raw_file and
    // get_input_file_path are.
    return find_by(get_raw_file_elements(setup), &PGM_COMMON_XML_PFG_RAW_FILE::id, id);
}

PGM_COMMON_XML_PFG_BITSTREAM* PFG_FILE_ASSISTANT::get_bitstream_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                                        const std::string& id)
{
    return find_by(get_bitstream_elements(setup), &PGM_COMMON_XML_PFG_BITSTREAM::id, id);
}

PGM_COMMON_XML_PFG_FLASH_DEVICE* PFG_FILE_ASSISTANT::get_flash_device_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                                              const std::string& id)
{
    return find_by(get_flash_device_elements(setup), &PGM_COMMON_XML_PFG_FLASH_DEVICE::id, id);
}

PGM_COMMON_XML_PFG_ASSIGNMENT* PFG_FILE_ASSISTANT::get_assignment_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                                          const std::string& partition_id)
{
    // An assignment is looked up by the partition it fills, as it is the link between a partition
    // and its input, either a bitstream or a raw file.
    return find_by(get_assignment_elements(setup), &PGM_COMMON_XML_PFG_ASSIGNMENT::partition_id, partition_id);
}

std::vector<std::string> PFG_FILE_ASSISTANT::get_raw_file_ids(PGM_COMMON_XML_PFG_PFG* setup)
{
    return ids_of(get_raw_file_elements(setup));
}

std::vector<std::string> PFG_FILE_ASSISTANT::get_bitstream_ids(PGM_COMMON_XML_PFG_PFG* setup)
{
    return ids_of(get_bitstream_elements(setup));
}

std::vector<std::string> PFG_FILE_ASSISTANT::get_flash_device_ids(PGM_COMMON_XML_PFG_PFG* setup)
{
    return ids_of(get_flash_device_elements(setup));
}

// ---------------------------------------------------------------------------
// Children of an item
// ---------------------------------------------------------------------------
std::vector<PGM_COMMON_XML_PFG_PATH*> PFG_FILE_ASSISTANT::get_path_elements(PGM_COMMON_XML_PFG_PFG* setup)
{
    // The paths of all bitstreams in one list, bitstream by bitstream. Which bitstream a path came
    // from is lost, so use the overload with an id when that matters.
    std::vector<PGM_COMMON_XML_PFG_PATH*> paths;
    for (auto* bitstream : get_bitstream_elements(setup))
        paths.insert(paths.end(), bitstream->path.begin(), bitstream->path.end());
    return paths;
}

std::vector<PGM_COMMON_XML_PFG_PATH*> PFG_FILE_ASSISTANT::get_path_elements(PGM_COMMON_XML_PFG_PFG* setup,
                                                                            const std::string& bitstream_id)
{
    auto* bitstream = get_bitstream_element(setup, bitstream_id);
    // An unknown id and a bitstream without paths both give an empty list.
    return bitstream ? bitstream->path : std::vector<PGM_COMMON_XML_PFG_PATH*>{};
}

PGM_COMMON_XML_PFG_PATH* PFG_FILE_ASSISTANT::get_path_element(PGM_COMMON_XML_PFG_PFG* setup, const std::string& path,
                                                              const std::string& bitstream_id)
{
    // Compares the path text exactly as stored. get_bitstream compares with same_full_path
    // instead, so the two can disagree when one file is written in two ways.
    return find_by(get_path_elements(setup, bitstream_id), &PGM_COMMON_XML_PFG_PATH::text, path);
}

std::vector<PGM_COMMON_XML_PFG_PARTITION*> PFG_FILE_ASSISTANT::get_partition_elements(
    PGM_COMMON_XML_PFG_PFG* setup, const std::string& flash_device_id)
{
    auto* device = get_flash_device_element(setup, flash_device_id);
    return device ? device->partition : std::vector<PGM_COMMON_XML_PFG_PARTITION*>{};
}

PGM_COMMON_XML_PFG_PARTITION* PFG_FILE_ASSISTANT::get_partition_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                                        const std::string& partition_id,
                                                                        const std::string& flash_device_id)
{
    // Searches only within the named flash device. The overload without a device id looks through
    // all of them.
    return find_by(get_partition_elements(setup, flash_device_id), &PGM_COMMON_XML_PFG_PARTITION::id, partition_id);
}

PGM_COMMON_XML_PFG_PARTITION* PFG_FILE_ASSISTANT::get_partition_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                                        const std::string& partition_id)
{
    PGM_COMMON_XML_PFG_PARTITION* answer = nullptr;
    // The loop runs on after a match, so when partitions on several flash devices share an id the
    // one on the last such device is returned. Stopping at the first match would change the answer
    // for those setups.
    for (auto* device : get_flash_device_elements(setup))
        if (auto* match = find_by(device->partition, &PGM_COMMON_XML_PFG_PARTITION::id, partition_id)) answer = match;
    return answer;
}

std::vector<PGM_COMMON_XML_PFG_MBR*> PFG_FILE_ASSISTANT::get_mbr_elements(PGM_COMMON_XML_PFG_PFG* setup,
                                                                          const std::string& flash_device_id)
{
    auto* device = get_flash_device_element(setup, flash_device_id);
    return device ? device->mbr : std::vector<PGM_COMMON_XML_PFG_MBR*>{};
}

std::vector<PGM_COMMON_XML_PFG_PARTITION*> PFG_FILE_ASSISTANT::get_mbr_partition_elements(PGM_COMMON_XML_PFG_PFG*,
                                                                                          const std::string&,
                                                                                          const std::string&)
{
    return {};
}

PGM_COMMON_XML_PFG_RAW_FILE_ID* PFG_FILE_ASSISTANT::get_raw_file_id_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                                            const std::string& partition_id)
{
    auto* assignment = get_assignment_element(setup, partition_id);
    // Only the first raw file of the assignment; get_raw_file_id_elements returns them all. Null
    // means either that the partition has no assignment or that its assignment has no raw file.
    return assignment ? first(assignment->raw_file_id) : nullptr;
}

std::vector<PGM_COMMON_XML_PFG_RAW_FILE_ID*> PFG_FILE_ASSISTANT::get_raw_file_id_elements(
    PGM_COMMON_XML_PFG_PFG* setup, const std::string& partition_id)
{
    auto* assignment = get_assignment_element(setup, partition_id);
    return assignment ? assignment->raw_file_id : std::vector<PGM_COMMON_XML_PFG_RAW_FILE_ID*>{};
}

PGM_COMMON_XML_PFG_BITSTREAM_ID* PFG_FILE_ASSISTANT::get_bitstream_id_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                                              const std::string& partition_id)
{
    auto* assignment = get_assignment_element(setup, partition_id);
    // Null when the partition has no assignment, and also when it is assigned a raw file and no
    // bitstream.
    return assignment ? first(assignment->bitstream_id) : nullptr;
}

PGM_COMMON_XML_PFG_BITSTREAM_ID* PFG_FILE_ASSISTANT::get_bitstream_id_element(
    PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file, const std::string& id)
{
    // The queries that start from an output file take no setup, so they check their own argument
    // and name it in the failure. A null output file is an error of the caller, while an id that
    // is not found is an ordinary answer.
    if (!output_file) fail("output_file", __LINE__);
    return find_by(output_file->bitstream_id, &PGM_COMMON_XML_PFG_BITSTREAM_ID::text, id);
}

PGM_COMMON_XML_PFG_FLASH_DEVICE_ID* PFG_FILE_ASSISTANT::get_flash_device_id_element(
    PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file, const std::string& id)
{
    if (!output_file) fail("output_file", __LINE__);
    return find_by(output_file->flash_device_id, &PGM_COMMON_XML_PFG_FLASH_DEVICE_ID::text, id);
}

PGM_COMMON_XML_PFG_FILE_OPTIONS* PFG_FILE_ASSISTANT::get_file_options_element(
    PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file)
{
    if (!output_file) fail("output_file", __LINE__);
    // Null when the output file has no options element, so callers must test before reading an
    // option.
    return first(output_file->file_options);
}

PGM_COMMON_XML_PFG_FILE_OPTIONS* PFG_FILE_ASSISTANT::get_file_options_element(
    PGM_COMMON_XML_PFG_SECONDARY_FILE* secondary_file)
{
    if (!secondary_file) fail("secondary_file", __LINE__);
    return first(secondary_file->file_options);
}

std::vector<PGM_COMMON_XML_PFG_SECONDARY_FILE*> PFG_FILE_ASSISTANT::get_secondary_file_elements(
    PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file)
{
    if (!output_file) fail("output_file", __LINE__);
    return output_file->secondary_file;
}

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------
PGM_COMMON_XML_PFG_OUTPUT_FILE* PFG_FILE_ASSISTANT::get_output_file_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                                            PFG_FILE_TYPE type)
{
    // The setup stores types as enumerators of its own format, so the wanted type is translated
    // once through the table and then compared. The first output file of the type is returned;
    // later ones of the same type can be reached only through get_output_file_elements.
    const PGM_COMMON_XML_ENUM wanted = PFG_DB::get_xml_enum(type);
    for (auto* output : get_output_file_elements(setup))
        if (output->type == wanted) return output;
    return nullptr;
}

std::vector<PFG_FILE_TYPE> PFG_FILE_ASSISTANT::get_output_file_types(PGM_COMMON_XML_PFG_PFG* setup)
{
    std::vector<PFG_FILE_TYPE> types;
    for (auto* output : get_output_file_elements(setup))
        types.push_back(PFG_DB_UTIL::get_pfg_file_type_enum(output->type));
    return types;
}

std::vector<PFG_FILE_TYPE> PFG_FILE_ASSISTANT::get_output_file_types(PGM_COMMON_XML_PFG_PFG* setup, bool config_device)
{
    std::vector<PFG_FILE_TYPE> types;
    // With config_device true this keeps the types that list at least one configuration device
    // family, with false those that list none. For a type with families empty() is false, which
    // differs from true and so passes in the first case only.
    for (PFG_FILE_TYPE type : get_output_file_types(setup))
        if (PFG_DB::get_config_device_family(type).empty() != config_device) types.push_back(type);
    return types;
}

std::vector<FIO_PATH> PFG_FILE_ASSISTANT::get_output_file_path(PGM_COMMON_XML_PFG_PFG* setup)
{
    std::vector<FIO_PATH> paths;
    for (auto* output : get_output_file_elements(setup)) {
        // The directory is a folder: with a closing separator its last part
        // stays when the file name is set.
        std::string directory = output->directory;
        // An output named top in directory out is thus built from out/ and not from out. An empty
        // directory is left empty: adding a separator to it would move the file to the root of the
        // file system.
        if (!directory.empty() && directory.back() != '/') directory += '/';
        FIO_PATH path(directory);
        // The extension is reached in steps: the setup's enumerator gives the file type, its table
        // row gives the extension enumerator, and that gives the text added to the name.
        const PFG_FILE_TYPE type = PFG_DB_UTIL::get_pfg_file_type_enum(output->type);
        path.filename(output->name + fio_get_extension_string(PFG_DB::get_fio_ext_enum(type)));
        paths.push_back(path);
    }
    return paths;
}

// ---------------------------------------------------------------------------
// Inputs, settings and options
// ---------------------------------------------------------------------------
bool PFG_FILE_ASSISTANT::get_input_file_exists(PGM_COMMON_XML_PFG_PFG* setup)
{
    // Asks only whether the setup lists an input. It does not look whether the files are on disk.
    return !get_raw_file_elements(setup).empty() || !get_bitstream_elements(setup).empty();
}

std::vector<FIO_PATH> PFG_FILE_ASSISTANT::get_input_file_path(PGM_COMMON_XML_PFG_PFG* setup)
{
    std::vector<FIO_PATH> paths;
    // Only the paths of bitstreams are listed; raw files are not part of this answer. A file used
    // by two bitstreams appears twice.
    for (auto* path : get_path_elements(setup)) paths.emplace_back(path->text);
    return paths;
}

FIO_PATH PFG_FILE_ASSISTANT::get_input_file_path(PGM_COMMON_XML_PFG_PFG* setup,
                                                 PGM_COMMON_XML_PFG_ASSIGNMENT* assignment)
{
    need(setup, __LINE__);
    if (!assignment) fail("assignment", __LINE__);
    // A bitstream takes precedence. Once the assignment names one, the raw file is not considered,
    // even when the bitstream cannot be found and the answer is an empty path. Only the first id
    // and the first path are used.
    if (!assignment->bitstream_id.empty()) {
        if (!bitstreams(setup)) return FIO_PATH();
        auto* bitstream = get_bitstream_element(setup, assignment->bitstream_id.front()->text);
        // A bitstream without a path names no file (its path list is not read past its end).
        if (!bitstream || bitstream->path.empty()) return FIO_PATH();
        return FIO_PATH(bitstream->path.front()->text);
    }
    // A raw file carries its path as its own text, whereas a bitstream has path elements below it.
    if (!assignment->raw_file_id.empty()) {
        if (auto* raw = get_raw_file_element(setup, assignment->raw_file_id.front()->text)) return FIO_PATH(raw->text);
    }
    return FIO_PATH();
}

PGM_COMMON_XML_ENUM PFG_FILE_ASSISTANT::get_input_file_type(PGM_COMMON_XML_PFG_PFG* setup, const std::string& id)
{
    // An id used by both a bitstream and a raw file is reported as a bitstream.
    // PGM_XML_ENUM__INVALID__ means that neither has it.
    if (get_bitstream_element(setup, id)) return PGM_XML_ENUM_BITSTREAM;
    if (get_raw_file_element(setup, id)) return PGM_XML_ENUM_RAW_FILE;
    return PGM_XML_ENUM__INVALID__;
}

std::vector<std::string> PFG_FILE_ASSISTANT::get_partition_ids(PGM_COMMON_XML_PFG_PFG* setup,
                                                               const std::string& bitstream_id,
                                                               const std::string& raw_file_id)
{
    std::vector<std::string> ids;
    for (auto* assignment : get_assignment_elements(setup)) {
        // The two ids are separate conditions, and an assignment needs to meet only one of them.
        // An empty id matches nothing, so passing two empty ids gives an empty list. Only the
        // first bitstream and the first raw file of an assignment are compared. The emptiness
        // tests must come before front(), which may not be called on an empty list.
        if (!bitstream_id.empty() && !assignment->bitstream_id.empty() &&
            assignment->bitstream_id.front()->text == bitstream_id)
            ids.push_back(assignment->partition_id);
        if (!raw_file_id.empty() && !assignment->raw_file_id.empty() &&
            assignment->raw_file_id.front()->text == raw_file_id)
            ids.push_back(assignment->partition_id);
    }
    return ids;
}

namespace {

// Whether the scheme has a mode of the setup format.
bool has_mode_text(PGMIO_CONFIG_SCHEME scheme)
{
    // The case labels come from the same PFG_MODE_MAP rows that map_enum_to_mode uses, so a scheme
    // passes here exactly when that function has a row for it. Two rows with the same scheme would
    // be a repeated case label and would not compile.
    switch (scheme) {
#define PFG_MODE_MAP(xml, mode_scheme) case mode_scheme:
#include "pfg_setup_value_maps.def"
        return true;
        default:
            return false;
    }
}

}  // namespace

// Answers from the settings element when there is one, otherwise from the first path of the first
// bitstream. In the second case the result may be written into the setup, so this query can change
// its argument, and a later call then takes the short way without reading the file. False means
// that there was nothing to decide from, and scheme is left untouched.
bool PFG_FILE_ASSISTANT::get_config_mode(PGM_COMMON_XML_PFG_PFG* setup, PGMIO_CONFIG_SCHEME& scheme)
{
    // A null setup is refused like in every other query.
    need(setup, __LINE__);
    if (auto* settings = first(setup->settings)) {
        // A settings element always decides, whatever the bitstream says. An invalid mode gives
        // PGMIO_CONFIG_ILLEGAL and still returns true, so a caller that must have a usable scheme
        // has to check the value as well.
        scheme = map_enum_to_config_mode(settings->mode);
        return true;
    }
    auto* container = first(setup->bitstreams);
    if (!container) return false;
    auto* bitstream = first(container->bitstream);
    // A bitstream without a path has no file to derive the mode from (its
    // path list is not read past its end).
    if (!bitstream || bitstream->path.empty()) return false;
    const std::string& file = bitstream->path.front()->text;

    // The answer for an input that is not a .sof file, which is not opened at all.
    PGMIO_CONFIG_SCHEME found = PGMIO_CONFIG_LNST8;
    if (PROG_COMMON::match_extension(file, {".sof"})) {
        BITASM_SOF_DEVICE_INFO info;
        std::vector<BITASM_DATA> data;
        std::vector<BITASM_MSG> messages;
        // The reader is made only for the device information it leaves in info. The data and
        // message lists are required arguments whose contents are not used afterwards.
        void* reader =
            BITASM_MGR::get_sof_reader_ptr(file, "", info, false, false, false, data, data, messages, nullptr);
        // The reader belongs to this function and is given back to the manager that made it.
        // Nothing after this line uses it, as the traits are in info.
        if (reader) BITASM_MGR::delete_sof_reader_ptr(reader);
        // find is used so that a missing trait can be told apart. Without prog_mode the scheme is
        // the enumerator with value 0, not the PGMIO_CONFIG_LNST8 set above, which holds only for
        // other file types.
        const auto trait = info.int_traits.find("prog_mode");
        found = static_cast<PGMIO_CONFIG_SCHEME>(trait == info.int_traits.end() ? 0 : trait->second);
    }
    scheme = found;
    // A scheme without a mode of the setup format is answered as it is and
    // not recorded: a settings element saying LNSTX8 would change the answer
    // of the next call.
    if (!has_mode_text(found)) return true;
    // Reached only for a scheme that has a text, so the fallback text of map_enum_to_mode is never
    // stored. From here on the settings element answers, and replacing the bitstream later does
    // not change the recorded mode.
    auto* settings = add_new<PGM_COMMON_XML_PFG_SETTINGS>(setup, PGM_XML_ENUM_SETTINGS);
    settings->write_attribute_string("mode", map_enum_to_mode(found));
    return true;
}

bool PFG_FILE_ASSISTANT::get_custom_db_dir(PGM_COMMON_XML_PFG_PFG* setup, std::string& dir)
{
    // A null setup is refused like in every other query.
    auto* settings = first(need(setup, __LINE__)->settings);
    // Without a settings element dir keeps the value the caller gave it. With one, the result is
    // true even if the stored directory is empty, so true does not mean that a directory was set.
    if (!settings) return false;
    dir = settings->custom_db_dir;
    return true;
}

bool PFG_FILE_ASSISTANT::get_internal_configuration_options(PGM_COMMON_XML_PFG_PFG* setup,
                                                            DSET_KDV_DEV_OPTIONS_INFO& options,
                                                            const std::string& flash_device_id)
{
    // On false options is untouched. On true only the fields assigned below are written, and
    // anything else in options keeps the caller's value, so the caller should start from an
    // initialized object.
    auto* d = get_flash_device_element(setup, flash_device_id);
    if (!d) return false;
    options.por = d->power_on_scheme;
    options.io_pullup = d->enable_user_ios_weak_pullup;
    // A single setting of the flash device drives both pull-up options.
    options.spi_io_pullup = d->enable_user_ios_weak_pullup;
    options.config_from_cfm0_only = !d->config_from_cfm0_only;
    options.isp_source = d->isp_source;
    options.secured_jtag = d->enable_jtag_security;
    options.verify_protect = d->enable_verify_protect;
    options.epof = d->enable_encrypted_pof_only;
    // The watchdog is switched on by the presence of a value, not by its size: the text 0 enables
    // it with a value of 0, while an empty text turns it off. The fallback address below follows
    // the same rule, so address 0 can be asked for.
    options.watchdog_enable = !d->watchdog_value.empty();
    options.watchdog_value = d->watchdog_value.empty() ? 0 : static_cast<uint32_t>(gen_atoi(d->watchdog_value));
    options.spi = d->enable_spi_mode;
    options.fallback_enable = !d->fallback_address.empty();
    options.fallback_address = d->fallback_address.empty() ? 0 : static_cast<uint32_t>(gen_atoi(d->fallback_address));
    options.use_ssmclk = d->force_ssmclk_to_use_ismclk;
    // Naming a file overrides the stored source, so the source and the path given on the next line
    // cannot contradict each other.
    options.ufm_source = d->ufm_source_file.empty() ? d->ufm_source : DSET_KDV_DEV_OPTIONS_INFO::UFM_FILE;
    options.ufm_filepath = d->ufm_source_file;
    options.enable_test = d->enable_test;
    options.disable_test = d->disable_test;
    return true;
}

// ---------------------------------------------------------------------------
// Reading options back
// ---------------------------------------------------------------------------
bool PFG_FILE_ASSISTANT::find_param_pair(const PFG_PARAM_LIST& list, PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param,
                                         PFG_PARAM_PAIR& pair)
{
    return last_pair(list, param, pair);
}

void PFG_FILE_ASSISTANT::find_param_pair_list(const PFG_PARAM_LIST& list, PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param,
                                              PFG_PARAM_LIST& pairs)
{
    // Collects every pair of the parameter in list order, where find_param_pair delivers a single
    // one. The output is cleared before the list is read, so it must not be the same object as
    // list.
    pairs.clear();
    for (const PFG_PARAM_PAIR& p : list)
        if (p.first == param) pairs.push_back(p);
}

PFG_PARAM_LIST PFG_FILE_ASSISTANT::get(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_CMD_OPT_ENUM option,
                                       const PFG_PARAM_LIST& request)
{
    need(setup, __LINE__);
    // Only raw files and bitstreams can be read back by parameters. Any other option is treated as
    // an error of the caller and not as an empty answer.
    if (option == PFG_CMD_OPT_RAW_FILE) return get_raw_file(setup, request);
    if (option == PFG_CMD_OPT_BITSTREAM) return get_bitstream(setup, request);
    fail("Unsupported option in psf get function", __LINE__);
}

PFG_PARAM_LIST PFG_FILE_ASSISTANT::get_raw_file(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& request)
{
    need(setup, __LINE__);
    PFG_PARAM_PAIR key;
    // The request works as a question list: the id pair selects the raw file, and of the other
    // pairs only the parameter counts, their values being ignored. An empty answer means that the
    // id was missing or unknown.
    if (!find_param_pair(request, PFG_CMD_PARAM_RAW_FILE_ID, key)) return {};
    auto* raw = get_raw_file_element(setup, key.second);
    if (!raw) return {};
    // The id comes first in the answer, wherever it stood in the request. The other parameters
    // follow in request order, and one asked for twice is answered twice.
    PFG_PARAM_LIST answer{key};
    for (const PFG_PARAM_PAIR& p : request) {
        switch (p.first) {
            case PFG_CMD_PARAM_RAW_FILE_RAW_FILE:
                answer.emplace_back(p.first, raw->text);
                break;
            case PFG_CMD_PARAM_RAW_FILE_BITSWAP:
                answer.emplace_back(p.first, convert_bool_to_string(raw->bitswap));
                break;
            case PFG_CMD_PARAM_RAW_FILE_TYPE:
                answer.emplace_back(p.first, convert_xml_enum_to_string(raw->type));
                break;
            // Already placed at the front of the answer, so it is passed over here. Without this
            // case it would fall into the default and fail.
            case PFG_CMD_PARAM_RAW_FILE_ID:
                break;
            default:
                // A parameter that does not belong to a raw file is a failure. This is noticed
                // only after the raw file was found, so the same request with an unknown id
                // returns an empty list.
                fail("pair_local.first == PFG_CMD_PARAM_RAW_FILE_ID", __LINE__);
        }
    }
    return answer;
}

PFG_PARAM_LIST PFG_FILE_ASSISTANT::get_bitstream(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& request)
{
    need(setup, __LINE__);
    PFG_PARAM_PAIR key;
    // The length of the answer tells how far the search came: empty when the bitstream is missing
    // or unknown, the id alone when no path was asked for or the bitstream does not have it, and
    // the id, the path and the attributes when both were found.
    if (!find_param_pair(request, PFG_CMD_PARAM_BITSTREAM_ID, key)) return {};
    auto* bitstream = get_bitstream_element(setup, key.second);
    if (!bitstream) return {};
    PFG_PARAM_LIST answer{key};
    PFG_PARAM_PAIR wanted;
    if (!find_param_pair(request, PFG_CMD_PARAM_BITSTREAM_PATH, wanted)) return answer;
    PGM_COMMON_XML_PFG_PATH* path = nullptr;
    for (auto* p : bitstream->path)
        if (same_full_path(p->text, wanted.second)) {
            path = p;
            break;
        }
    if (!path) return answer;
    // The path is returned as the caller wrote it, not as the setup stores it.
    answer.push_back(wanted);
    for (const PFG_PARAM_PAIR& p : request) {
        if (p.first == PFG_CMD_PARAM_BITSTREAM_ID || p.first == PFG_CMD_PARAM_BITSTREAM_PATH) continue;
        // From here the parameter table drives the reading: a row names the attribute that holds
        // the value and the form it is stored in. Only parameters of the PATH group belong to a
        // path element.
        const PARAM_ATTR* row = param_attr(p.first);
        if (!row || row->group != GROUP::PATH)
            fail("pair_local.first == PFG_CMD_PARAM_BITSTREAM_ID || pair_local.first == PFG_CMD_PARAM_BITSTREAM_PATH",
                 __LINE__);
        const PGM_COMMON_XML_ATTRIBUTE* a = path->find_attribute(row->attribute);
        if (!a) fail("path attribute", __LINE__);
        std::string value;
        // The attribute gives an untyped pointer to the member, and form is the only thing that
        // says what it points to. A table row whose form does not fit the member would make these
        // casts read the wrong type, so change a member and its row together.
        switch (row->form) {
            case FORM::FLAG:
                value = convert_bool_to_string(*static_cast<const bool*>(a->ptr));
                break;
            case FORM::ENUM:
                value = convert_xml_enum_to_string(*static_cast<const PGM_COMMON_XML_ENUM*>(a->ptr));
                break;
            case FORM::NUMBER:
            case FORM::SIGNED:
                // Signed and unsigned numbers share one conversion because convert_dword_to_string
                // prints the 32 bits as a signed value.
                value = convert_dword_to_string(*static_cast<const uint32_t*>(a->ptr));
                break;
            // Every form not handled above is read as a std::string, so a new form for another
            // kind of member needs its own case.
            default:
                value = *static_cast<const std::string*>(a->ptr);
                // This path is handed out in full, so the reader of the answer does not depend on
                // the directory the setup was written for. Other texts are returned as stored.
                if (p.first == PFG_CMD_PARAM_BITSTREAM_PATH_HPS_PATH) value = FIO_PATH(value).fullpath();
                break;
        }
        answer.emplace_back(p.first, value);
    }
    return answer;
}

void PFG_FILE_ASSISTANT::dump(PGM_COMMON_XML_PFG_PFG* setup)
{
    need(setup, __LINE__);
    // The count is cast to int because the messages print it with %d, and an argument of another
    // size would not fit the format.
    auto count = [&](PGM_COMMON_XML_ENUM kind) { return static_cast<int>(setup->get_child_count(kind, true)); };
    pfg_debug_print(2, "PFG element count");
    pfg_debug_print(2, "\tsettings        = %d", count(PGM_XML_ENUM_SETTINGS));
    pfg_debug_print(2, "\traw_files       = %d", count(PGM_XML_ENUM_RAW_FILES));
    pfg_debug_print(2, "\tassignments     = %d", count(PGM_XML_ENUM_ASSIGNMENTS));
    pfg_debug_print(2, "\tbitstreams      = %d", count(PGM_XML_ENUM_BITSTREAMS));
    pfg_debug_print(2, "\tflash_devices   = %d", count(PGM_XML_ENUM_FLASH_DEVICES));
    // Looks inside the first container only, like the queries above, and prints these lines only
    // when there is one.
    if (auto* devices = first(setup->flash_devices)) {
        pfg_debug_print(2, "\t\tflash_loader    = %d", static_cast<int>(devices->flash_loader.size()));
        pfg_debug_print(2, "\t\tflash_device    = %d", static_cast<int>(devices->flash_device.size()));
    }
    pfg_debug_print(2, "\toutput_files    = %d", count(PGM_XML_ENUM_OUTPUT_FILES));
}

// ---------------------------------------------------------------------------
// Value conversions
// ---------------------------------------------------------------------------
std::string PFG_FILE_ASSISTANT::convert_bool_to_string(bool value)
{
    return value ? "1" : "0";
}

std::string PFG_FILE_ASSISTANT::convert_dword_to_string(unsigned long value)
{
    // The value goes through int, so large numbers come out negative: 4294967295 is written as -1.
    // Only 32 bits are kept, so where unsigned long is wider 4294967296 becomes 0.
    return MEM_DETAIL::stl_raw_sprintf("%d", static_cast<int>(value));
}

std::string PFG_FILE_ASSISTANT::convert_xml_enum_to_string(PGM_COMMON_XML_ENUM value)
{
    // An enumerator is written as its number and not its name. The text therefore makes sense only
    // to code with the same numbering, which convert_string_to_xml_enum expects.
    return convert_dword_to_string(value);
}

bool PFG_FILE_ASSISTANT::convert_string_to_bool(const std::string& text)
{
    // Only these exact spellings are true. On, true and the empty text all count as false, with no
    // message.
    return text == "ON" || text == "on" || text == "1";
}

unsigned long PFG_FILE_ASSISTANT::convert_string_to_dword(const std::string& text)
{
    // The cast to uint32_t comes before the widening to unsigned long, so a parsed -1 becomes
    // 4294967295 even where unsigned long has 64 bits. This undoes the signed text of
    // convert_dword_to_string.
    return static_cast<uint32_t>(gen_atoi(text));
}

PGM_COMMON_XML_ENUM PFG_FILE_ASSISTANT::convert_string_to_xml_enum(const std::string& text)
{
    // The number is not checked against the enumeration. A number that stands for no known
    // enumerator is noticed only later, for example when a mapping below reaches its default.
    return static_cast<PGM_COMMON_XML_ENUM>(convert_string_to_dword(text));
}

// ---------------------------------------------------------------------------
// Enumeration mappings
// ---------------------------------------------------------------------------
PGMIO_CONFIG_SCHEME PFG_FILE_ASSISTANT::map_enum_to_config_mode(PGM_COMMON_XML_ENUM mode)
{
    switch (mode) {
        case PGM_XML_ENUM__INVALID__:
            // An invalid mode has a scheme of its own and is passed on to the caller, whereas a
            // valid enumerator without a row in the map fails.
            return PGMIO_CONFIG_ILLEGAL;
#define PFG_MODE_MAP(xml, scheme) \
    case PGM_XML_ENUM_##xml:      \
        return scheme;
#include "pfg_setup_value_maps.def"
        default:
            fail("Fail to map xml enum to config mode", __LINE__);
    }
}

std::string PFG_FILE_ASSISTANT::map_enum_to_mode(PGMIO_CONFIG_SCHEME scheme)
{
    switch (scheme) {
// The operator # makes the text from the row's own name, so PGM_XML_ENUM_ is not part of it. The
// same row gives the enumerator in map_enum_to_config_mode, which keeps the two directions in
// step.
#define PFG_MODE_MAP(xml, mode_scheme) \
    case mode_scheme:                  \
        return #xml;
#include "pfg_setup_value_maps.def"
        default:
            // A scheme without a row gets this text and not a failure. Since the text does not
            // tell which scheme was meant, get_config_mode asks has_mode_text before it stores
            // anything.
            return "LNSTX8";
    }
}

unsigned long PFG_FILE_ASSISTANT::map_enum_to_pgm_op_mask(PGM_COMMON_XML_ENUM operation)
{
    switch (operation) {
// Each row becomes one case, so a new operation is added in the .def alone. An operation without a
// row fails, as no mask could stand for it without being taken for a real one.
#define PFG_OPERATION_MAP(xml, mask) \
    case PGM_XML_ENUM_##xml:         \
        return mask;
#include "pfg_setup_value_maps.def"
        default:
            fail("Fail to map xml enum to pgm operation mask", __LINE__);
    }
}

unsigned long PFG_FILE_ASSISTANT::map_enum_to_security_level(PGM_COMMON_XML_ENUM level)
{
    switch (level) {
// The level is looked up row by row and not computed from the enumerator, so the order of the
// enumerators does not matter.
#define PFG_SECURITY_MAP(xml, value) \
    case PGM_XML_ENUM_##xml:         \
        return value;
#include "pfg_setup_value_maps.def"
        default:
            fail("Fail to map xml enum to security level", __LINE__);
    }
}

SVFE_PROG_VOLTAGE PFG_FILE_ASSISTANT::map_enum_to_svfe_voltage_type(PGM_COMMON_XML_ENUM voltage)
{
    switch (voltage) {
#define PFG_VOLTAGE_MAP(xml, value) \
    case PGM_XML_ENUM_##xml:        \
        return value;
#include "pfg_setup_value_maps.def"
        default:
            // No voltage is assumed for an unknown enumerator; the call fails instead of choosing
            // a default.
            fail("Fail to map xml enum to svfe voltage type", __LINE__);
    }
}

PFG_FILE_TYPE PFG_FILE_ASSISTANT::map_ext_to_pfg_file_type(FIO_EXTENSION_TYPE extension, bool secondary)
{
    switch (extension) {
// One extension can stand for two file types, depending on whether the file is an output of its
// own or accompanies another. The flag chooses the column of the row.
// PFG_DB_UTIL::get_pfg_file_type_enum has no such flag and answers from the output file table.
#define PFG_EXT_MAP(ext, type, secondary_type) \
    case ext:                                  \
        return secondary ? secondary_type : type;
#include "pfg_setup_value_maps.def"
        default:
            // Unlike the mappings above, an unknown extension is an ordinary answer here, and the
            // caller has to test for PFG_FILE_TYPE_NONE.
            return PFG_FILE_TYPE_NONE;
    }
}
