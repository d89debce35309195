// PFG_FILE_ASSISTANT: the static, stateless editing and query interface of a
// generator setup tree (root PGM_COMMON_XML_PFG_PFG). Queries find elements by
// id, list the items of a kind and derive file paths and types; set applies
// one command option (a kind and its (parameter, text) pairs) and remove takes
// an item out again; the converters and maps turn setup values into text and
// into progio's enumerations. Element results point into the tree, which owns
// them. Only the first container of each kind under the root counts; ids are
// compared exactly.
//
// Values travel as text: a boolean "1"/"0" (read as true only for "ON", "on"
// and "1"), numbers and XML enumeration values in decimal.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core_fileio.h"
#include "devdb_options.h"
#include "pfg_db.h"
#include "pgm_common_xml_pfg.h"
#include "pgmio_option_enums.h"
#include "pgmio_svf_export.h"

// One command parameter with its value text; a request, an answer and a
// command option's value list are vectors of them.
using PFG_PARAM_PAIR = std::pair<PGM_COMMON_XML_PFG_CMD_PARAM_ENUM, std::string>;
using PFG_PARAM_LIST = std::vector<PFG_PARAM_PAIR>;

class PFG_FILE_ASSISTANT {
public:
    PFG_FILE_ASSISTANT() = delete;

    // ---- containers and lookups by id (first container, first match)
    static std::vector<PGM_COMMON_XML_PFG_RAW_FILE*> get_raw_file_elements(PGM_COMMON_XML_PFG_PFG* setup);
    static std::vector<PGM_COMMON_XML_PFG_ASSIGNMENT*> get_assignment_elements(PGM_COMMON_XML_PFG_PFG* setup);
    static std::vector<PGM_COMMON_XML_PFG_BITSTREAM*> get_bitstream_elements(PGM_COMMON_XML_PFG_PFG* setup);
    static std::vector<PGM_COMMON_XML_PFG_FLASH_DEVICE*> get_flash_device_elements(PGM_COMMON_XML_PFG_PFG* setup);
    static std::vector<PGM_COMMON_XML_PFG_FLASH_LOADER*> get_flash_loader_elements(PGM_COMMON_XML_PFG_PFG* setup);
    static std::vector<PGM_COMMON_XML_PFG_OUTPUT_FILE*> get_output_file_elements(PGM_COMMON_XML_PFG_PFG* setup);
    static PGM_COMMON_XML_PFG_RAW_FILE* get_raw_file_element(PGM_COMMON_XML_PFG_PFG* setup, const std::string& id);
    static PGM_COMMON_XML_PFG_BITSTREAM* get_bitstream_element(PGM_COMMON_XML_PFG_PFG* setup, const std::string& id);
    static PGM_COMMON_XML_PFG_FLASH_DEVICE* get_flash_device_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                                     const std::string& id);
    static PGM_COMMON_XML_PFG_ASSIGNMENT* get_assignment_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                                 const std::string& partition_id);
    static std::vector<std::string> get_raw_file_ids(PGM_COMMON_XML_PFG_PFG* setup);
    static std::vector<std::string> get_bitstream_ids(PGM_COMMON_XML_PFG_PFG* setup);
    static std::vector<std::string> get_flash_device_ids(PGM_COMMON_XML_PFG_PFG* setup);

    // ---- children of an item
    static std::vector<PGM_COMMON_XML_PFG_PATH*> get_path_elements(PGM_COMMON_XML_PFG_PFG* setup);
    static std::vector<PGM_COMMON_XML_PFG_PATH*> get_path_elements(PGM_COMMON_XML_PFG_PFG* setup,
                                                                   const std::string& bitstream_id);
    // The path of that bitstream whose text equals path exactly.
    static PGM_COMMON_XML_PFG_PATH* get_path_element(PGM_COMMON_XML_PFG_PFG* setup, const std::string& path,
                                                     const std::string& bitstream_id);
    static std::vector<PGM_COMMON_XML_PFG_PARTITION*> get_partition_elements(PGM_COMMON_XML_PFG_PFG* setup,
                                                                             const std::string& flash_device_id);
    static PGM_COMMON_XML_PFG_PARTITION* get_partition_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                               const std::string& partition_id,
                                                               const std::string& flash_device_id);
    // Over all flash devices: the match on the last device that has one.
    static PGM_COMMON_XML_PFG_PARTITION* get_partition_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                               const std::string& partition_id);
    static std::vector<PGM_COMMON_XML_PFG_MBR*> get_mbr_elements(PGM_COMMON_XML_PFG_PFG* setup,
                                                                 const std::string& flash_device_id);
    // Always empty (kept for callers of the exported interface).
    static std::vector<PGM_COMMON_XML_PFG_PARTITION*> get_mbr_partition_elements(PGM_COMMON_XML_PFG_PFG* setup,
                                                                                 const std::string& flash_device_id,
                                                                                 const std::string& mbr_id);
    static PGM_COMMON_XML_PFG_RAW_FILE_ID* get_raw_file_id_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                                   const std::string& partition_id);
    static std::vector<PGM_COMMON_XML_PFG_RAW_FILE_ID*> get_raw_file_id_elements(PGM_COMMON_XML_PFG_PFG* setup,
                                                                                 const std::string& partition_id);
    static PGM_COMMON_XML_PFG_BITSTREAM_ID* get_bitstream_id_element(PGM_COMMON_XML_PFG_PFG* setup,
                                                                     const std::string& partition_id);
    static PGM_COMMON_XML_PFG_BITSTREAM_ID* get_bitstream_id_element(PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file,
                                                                     const std::string& id);
    static PGM_COMMON_XML_PFG_FLASH_DEVICE_ID* get_flash_device_id_element(PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file,
                                                                           const std::string& id);
    static PGM_COMMON_XML_PFG_FILE_OPTIONS* get_file_options_element(PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file);
    static PGM_COMMON_XML_PFG_FILE_OPTIONS* get_file_options_element(PGM_COMMON_XML_PFG_SECONDARY_FILE* secondary_file);
    static std::vector<PGM_COMMON_XML_PFG_SECONDARY_FILE*> get_secondary_file_elements(
        PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file);

    // ---- output files
    static PGM_COMMON_XML_PFG_OUTPUT_FILE* get_output_file_element(PGM_COMMON_XML_PFG_PFG* setup, PFG_FILE_TYPE type);
    static std::vector<PFG_FILE_TYPE> get_output_file_types(PGM_COMMON_XML_PFG_PFG* setup);
    // With config_device true the types with configuration-device families,
    // else the others; both keep the order of the unfiltered list.
    static std::vector<PFG_FILE_TYPE> get_output_file_types(PGM_COMMON_XML_PFG_PFG* setup, bool config_device);
    static std::vector<FIO_PATH> get_output_file_path(PGM_COMMON_XML_PFG_PFG* setup);

    // ---- inputs, settings and options
    static bool get_input_file_exists(PGM_COMMON_XML_PFG_PFG* setup);
    static std::vector<FIO_PATH> get_input_file_path(PGM_COMMON_XML_PFG_PFG* setup);
    static FIO_PATH get_input_file_path(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_ASSIGNMENT* assignment);
    // BITSTREAM, RAW_FILE or _INVALID__ (0).
    static PGM_COMMON_XML_ENUM get_input_file_type(PGM_COMMON_XML_PFG_PFG* setup, const std::string& id);
    static std::vector<std::string> get_partition_ids(PGM_COMMON_XML_PFG_PFG* setup, const std::string& bitstream_id,
                                                      const std::string& raw_file_id);
    // The setup's configuration scheme: from its settings, else derived from
    // the first SRAM object file of the first bitstream (recorded as a new
    // settings element when the scheme has a mode of the setup format).
    static bool get_config_mode(PGM_COMMON_XML_PFG_PFG* setup, PGMIO_CONFIG_SCHEME& scheme);
    static bool get_custom_db_dir(PGM_COMMON_XML_PFG_PFG* setup, std::string& dir);
    static bool get_internal_configuration_options(PGM_COMMON_XML_PFG_PFG* setup, DSET_KDV_DEV_OPTIONS_INFO& options,
                                                   const std::string& flash_device_id);

    // ---- reading options back, debugging
    static PFG_PARAM_LIST get(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_CMD_OPT_ENUM option,
                              const PFG_PARAM_LIST& request);
    static void dump(PGM_COMMON_XML_PFG_PFG* setup);

    // ---- editing
    // Applies one command option; false after a trace (empty list, missing
    // key, unknown parameter) or a posted error (a value its attribute
    // refuses), with whatever was written before left in place.
    static bool set(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_CMD_OPT_ENUM option,
                    const PFG_PARAM_LIST& params);
    // Whether set writes the parameter as an enumerated attribute: set then
    // takes the decimal number of a PGM_COMMON_XML_ENUM value (a command
    // option gives its name, which the caller converts).
    static bool is_enum_param(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param);
    static bool modify_partition_id(PGM_COMMON_XML_PFG_PFG* setup, const std::string& new_id,
                                    const std::string& partition_id, const std::string& flash_device_id);
    // Removes the item (or child of it) that the pairs name, then drops a
    // container left without items.
    static bool remove(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_CMD_OPT_ENUM option,
                       const PFG_PARAM_LIST& params);

    // ---- value conversions
    static std::string convert_bool_to_string(bool value);
    static std::string convert_dword_to_string(unsigned long value);
    static std::string convert_xml_enum_to_string(PGM_COMMON_XML_ENUM value);
    static bool convert_string_to_bool(const std::string& text);
    static unsigned long convert_string_to_dword(const std::string& text);
    // A decimal text as convert_dword_to_string writes it: digits up to
    // 4294967295, or "-" and digits down to -2147483648, which give the
    // 32-bit two's complement (-1 is 0xFFFFFFFF); false for any other text.
    static bool convert_signed_string_to_dword(const std::string& text, uint32_t& value);
    static PGM_COMMON_XML_ENUM convert_string_to_xml_enum(const std::string& text);

    // ---- enumeration mappings (a value outside a table is an internal error)
    static PGMIO_CONFIG_SCHEME map_enum_to_config_mode(PGM_COMMON_XML_ENUM mode);
    // "LNSTX8" for a scheme without a mode of its own.
    static std::string map_enum_to_mode(PGMIO_CONFIG_SCHEME scheme);
    static unsigned long map_enum_to_pgm_op_mask(PGM_COMMON_XML_ENUM operation);
    static unsigned long map_enum_to_security_level(PGM_COMMON_XML_ENUM level);
    static SVFE_PROG_VOLTAGE map_enum_to_svfe_voltage_type(PGM_COMMON_XML_ENUM voltage);
    static PFG_FILE_TYPE map_ext_to_pfg_file_type(FIO_EXTENSION_TYPE extension, bool secondary);

private:
    static PFG_PARAM_LIST get_raw_file(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& request);
    static PFG_PARAM_LIST get_bitstream(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& request);
    static bool find_param_pair(const PFG_PARAM_LIST& list, PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param,
                                PFG_PARAM_PAIR& pair);
    static void find_param_pair_list(const PFG_PARAM_LIST& list, PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param,
                                     PFG_PARAM_LIST& pairs);

    static bool set_raw_file(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params);
    static bool set_assignment(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params);
    static bool set_settings(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params);
    static bool set_output_file(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params);
    static bool set_flash_loader(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params);
    static bool set_flash_device(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params);
    static bool set_bitstream(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params);
    // The output file's sub-functions; false when a value was refused.
    static bool set_output_file_contents(PGM_COMMON_XML_ELEMENT* output_file, const PFG_PARAM_LIST& params);
    static bool set_output_file_file_options(PGM_COMMON_XML_ELEMENT* output_file, const PFG_PARAM_LIST& params);
    static bool set_output_file_flash_device_id(PGM_COMMON_XML_ELEMENT* output_file, const PFG_PARAM_LIST& params);
    static bool set_output_file_bitstream_id(PGM_COMMON_XML_ELEMENT* output_file, const PFG_PARAM_LIST& params);
    static bool set_output_file_secondary_file_type(PGM_COMMON_XML_ELEMENT* output_file, const PFG_PARAM_LIST& params);
    static bool set_output_file_ccert_options(PGM_COMMON_XML_ELEMENT* output_file, const PFG_PARAM_LIST& params);
    static bool set_output_file_provision_options(PGM_COMMON_XML_ELEMENT* output_file, const PFG_PARAM_LIST& params);

    static bool remove_raw_file(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params);
    static bool remove_assignment(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params);
    static bool remove_output_file(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params);
    static bool remove_flash_loader(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params);
    static bool remove_flash_device(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params);
    static bool remove_bitstream(PGM_COMMON_XML_PFG_PFG* setup, const PFG_PARAM_LIST& params);
    static bool remove_output_file_flash_device_id(PGM_COMMON_XML_PFG_PFG* setup, const std::string& id);
    static bool remove_output_file_bitstream_id(PGM_COMMON_XML_PFG_PFG* setup, const std::string& id);
};
