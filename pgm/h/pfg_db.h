// The generator's capability database: three static tables (output file
// types, configuration modes, command parameters), each an ordered map from
// its key to its record plus the list of its keys in declared order, filled
// while imggen_common loads and read-only afterwards. The rows come from
// pfg_output_file_types.def, pfg_config_modes.def and pfg_cmd_params.def; the
// records and their accessors from one field list per table below.
//
// Accessors, for every field f of a table with key K:
//   get_f(K)             a copy of the field; false, 0, "" or an empty list
//                        when the table has no row for the key;
//   is_f(K, value)       (single values) the table has the key and the field
//                        equals value (texts by length and bytes);
//   supports_f(K, value) (lists) the table has the key and the list holds value.
// The names are overloaded on the key type, so plain numbers must be cast.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core_fileio_types.h"
#include "devdb_devices.h"
#include "pgm_common_xml_enum.h"
#include "pgmio_option_enums.h"
#include "prog_common_ini.h"

// The generator's output file types; PFG_FILE_TYPE_NONE (32) is no type.
enum PFG_FILE_TYPE : uint32_t {
#define PFG_OUTPUT_FILE_TYPE(value, name, ...) PFG_FILE_TYPE_##name = value,
#include "pfg_output_file_types.def"
    PFG_FILE_TYPE_NONE = 32
};

// A group of output file types (0 to 14).
using PFG_FILE_CATEGORY = uint32_t;

// The command parameters: one per value a user can give the generator.
enum PGM_COMMON_XML_PFG_CMD_PARAM_ENUM : uint32_t {
#define PFG_CMD_PARAM(value, name, ...) PFG_CMD_PARAM_##name = value,
#define PFG_CMD_PARAM_EMPTY(value, name) PFG_CMD_PARAM_##name = value,
#include "pfg_cmd_params.def"
};

// The generator's command option kinds: which part of a setup one option
// edits (the pairs of its command parameters).
enum PGM_COMMON_XML_PFG_CMD_OPT_ENUM : uint32_t {
    PFG_CMD_OPT_INVALID = 0,
    PFG_CMD_OPT_RAW_FILE = 1,
    PFG_CMD_OPT_ASSIGNMENT = 2,
    PFG_CMD_OPT_SETTINGS = 3,
    PFG_CMD_OPT_OUTPUT_FILE = 4,
    PFG_CMD_OPT_FLASH_LOADER = 5,
    PFG_CMD_OPT_FLASH_DEVICE = 6,
    PFG_CMD_OPT_BITSTREAM = 7,
    PFG_CMD_OPT_MAX = 8
};

// Field lists: X(VALUE or LIST, type, name), in record order.
#define PFG_DB_OUTPUT_FILE_TYPE_FIELDS(X)          \
    X(VALUE, bool, enabled)                        \
    X(VALUE, bool, virtual_type)                   \
    X(VALUE, bool, secondary)                      \
    X(VALUE, bool, cmd_only)                       \
    X(VALUE, bool, independent_of_mode)            \
    X(VALUE, bool, default_checked_state)          \
    X(LIST, PFG_FILE_TYPE, secondary_file_type)    \
    X(VALUE, bool, no_input_file)                  \
    X(LIST, FIO_FILE_TYPE, input_file_type)        \
    X(LIST, DEV_FAMILY_ENUM, config_device_family) \
    X(LIST, DEV_FAMILY_ENUM, supported_family)     \
    X(LIST, DEV_FAMILY_ENUM, excluded_family)      \
    X(LIST, PFG_FILE_CATEGORY, file_category)      \
    X(VALUE, std::string, description)             \
    X(VALUE, bool, require_flash_loader)           \
    X(VALUE, bool, has_option)                     \
    X(VALUE, PGM_COMMON_XML_ENUM, xml_enum)        \
    X(VALUE, FIO_EXTENSION_TYPE, fio_ext_enum)     \
    X(VALUE, std::string, file_name_suffix)        \
    X(VALUE, std::string, child_file_name_suffix)  \
    X(VALUE, std::string, tooltip)

#define PFG_DB_CONFIG_MODE_FIELDS(X)               \
    X(VALUE, bool, enabled)                        \
    X(LIST, PFG_FILE_TYPE, output_file_type)       \
    X(LIST, DEV_FAMILY_ENUM, config_device_family) \
    X(VALUE, PGM_COMMON_XML_ENUM, xml_enum)

#define PFG_DB_CMD_PARAM_FIELDS(X)                              \
    X(VALUE, bool, enabled)                                     \
    X(VALUE, bool, hidden)                                      \
    X(LIST, PGM_COMMON_XML_PFG_CMD_PARAM_ENUM, dependent_param) \
    X(LIST, PGM_COMMON_XML_ENUM, dependent_param_enum_value)    \
    X(LIST, PGM_COMMON_XML_PFG_CMD_PARAM_ENUM, exclusive_param) \
    X(VALUE, std::string, option_name)                          \
    X(VALUE, std::string, description)                          \
    X(LIST, DEV_FAMILY_ENUM, supported_family)                  \
    X(LIST, DEV_FAMILY_ENUM, hidden_supported_family)           \
    X(LIST, DEV_FAMILY_ENUM, excluded_family)                   \
    X(LIST, FIO_FILE_TYPE, supported_input_file_type)           \
    X(LIST, PFG_FILE_TYPE, supported_output_file_type)          \
    X(VALUE, bool, enabled_by_ini)                              \
    X(VALUE, PGM_COMMON_INI_TYPE, ini_type)                     \
    X(VALUE, uint32_t, ini_key)

#define PFG_DB_FIELD_TYPE_VALUE(T) T
#define PFG_DB_FIELD_TYPE_LIST(T) std::vector<T>
#define PFG_DB_FIELD_MEMBER(kind, T, name) PFG_DB_FIELD_TYPE_##kind(T) name;

// One row of the output-file-type table.
struct PFG_DB_OUTPUT_FILE_TYPE_INFO {
    PFG_DB_OUTPUT_FILE_TYPE_FIELDS(PFG_DB_FIELD_MEMBER)
};

// One row of the configuration-mode table.
struct PFG_DB_CONFIG_MODE_INFO {
    PFG_DB_CONFIG_MODE_FIELDS(PFG_DB_FIELD_MEMBER)
};

// One row of the command-parameter table. ini_type 9 (PGM_COMMON_INI_NONE)
// and ini_key 0 when no setting gates the parameter.
struct PFG_DB_CMD_PARAM_INFO {
    PFG_DB_CMD_PARAM_FIELDS(PFG_DB_FIELD_MEMBER)
};

#define PFG_DB_DECLARE_VALUE(K, T, name) \
    static T get_##name(K key);          \
    static bool is_##name(K key, T value);
#define PFG_DB_DECLARE_LIST(K, T, name)      \
    static std::vector<T> get_##name(K key); \
    static bool supports_##name(K key, T value);
#define PFG_DB_DECLARE_OUTPUT_FILE_TYPE(kind, T, name) PFG_DB_DECLARE_##kind(PFG_FILE_TYPE, T, name)
#define PFG_DB_DECLARE_CONFIG_MODE(kind, T, name) PFG_DB_DECLARE_##kind(PGMIO_CONFIG_SCHEME, T, name)
#define PFG_DB_DECLARE_CMD_PARAM(kind, T, name) PFG_DB_DECLARE_##kind(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM, T, name)

class PFG_DB {
public:
    PFG_DB() = delete;

    PFG_DB_OUTPUT_FILE_TYPE_FIELDS(PFG_DB_DECLARE_OUTPUT_FILE_TYPE)
    PFG_DB_CONFIG_MODE_FIELDS(PFG_DB_DECLARE_CONFIG_MODE)
    PFG_DB_CMD_PARAM_FIELDS(PFG_DB_DECLARE_CMD_PARAM)

    // The keys of each table in declared order.
    static std::vector<PFG_FILE_TYPE> get_all_output_file_type_keys();
    static std::vector<PGMIO_CONFIG_SCHEME> get_all_config_mode_keys();
    static std::vector<PGM_COMMON_XML_PFG_CMD_PARAM_ENUM> get_all_cmd_param_type_keys();

private:
    static const std::map<PFG_FILE_TYPE, PFG_DB_OUTPUT_FILE_TYPE_INFO> output_file_type_map;
    static const std::vector<PFG_FILE_TYPE> output_file_type_keys;
    static const std::map<PGMIO_CONFIG_SCHEME, PFG_DB_CONFIG_MODE_INFO> config_mode_map;
    static const std::vector<PGMIO_CONFIG_SCHEME> config_mode_keys;
    static const std::map<PGM_COMMON_XML_PFG_CMD_PARAM_ENUM, PFG_DB_CMD_PARAM_INFO> cmd_param_map;
    static const std::vector<PGM_COMMON_XML_PFG_CMD_PARAM_ENUM> cmd_param_keys;
};

#undef PFG_DB_DECLARE_VALUE
#undef PFG_DB_DECLARE_LIST
#undef PFG_DB_DECLARE_OUTPUT_FILE_TYPE
#undef PFG_DB_DECLARE_CONFIG_MODE
#undef PFG_DB_DECLARE_CMD_PARAM

// Questions that combine the answers of the tables.
namespace PFG_DB_UTIL {

// The configuration-device families common to the types, ascending; a type
// without families does not restrict the result.
std::vector<DEV_FAMILY_ENUM> get_common_config_device_families(const std::vector<PFG_FILE_TYPE>& types);
// The categories / input file types that every given type has, ascending.
std::vector<PFG_FILE_CATEGORY> get_common_file_categories(const std::vector<PFG_FILE_TYPE>& types);
std::vector<FIO_FILE_TYPE> get_common_input_file_types(const std::vector<PFG_FILE_TYPE>& types);
// Every secondary type that some given type lists, each once.
std::vector<PFG_FILE_TYPE> get_common_secondary_file_types(const std::vector<PFG_FILE_TYPE>& types);
// The enabled configuration modes in declared order.
std::vector<PGMIO_CONFIG_SCHEME> get_enabled_config_modes();
// The output type of an extension id / XML value: the last match in declared
// order, PFG_FILE_TYPE_NONE when none matches.
PFG_FILE_TYPE get_pfg_file_type_enum(FIO_EXTENSION_TYPE extension);
PFG_FILE_TYPE get_pfg_file_type_enum(PGM_COMMON_XML_ENUM xml_value);
// The given types, in order, that no given type lists as its secondary type.
std::vector<PFG_FILE_TYPE> get_primary_file_types(const std::vector<PFG_FILE_TYPE>& types);
// Whether some output type lists the type as its secondary type.
bool has_parent(PFG_FILE_TYPE type);
// Configuration-device families (10, 25, 26, 40, 69).
bool is_configuration_family(DEV_FAMILY_ENUM family);
// Device families the generator serves (10, 16, 23, 28, 47, 48, 72).
bool is_supported_family(DEV_FAMILY_ENUM family);
bool is_supported_file_category(PFG_FILE_TYPE type, PFG_FILE_CATEGORY category);
// Whether a command parameter's ini gate lets it through: always for an
// ungated parameter; else the plain boolean or internal setting it names.
bool param_enabled_by_ini(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param);

}  // namespace PFG_DB_UTIL
