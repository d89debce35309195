// The capability tables of PFG_DB, built from their .def lists while the
// library loads, the accessors made from each table's field list, and the
// PFG_DB_UTIL questions over them.
#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "core_memory.h"
#include "core_messages.h"
#include "pfg_db.h"
#include "pgm_generator_families.h"
#include "pfg_msg.h"

namespace {

// Passed with __LINE__ when param_enabled_by_ini reports an internal error, so the message can be
// traced to this source.
const char* const SOURCE = "pgm/pfg/pfg_db_util";

const MEM_INITIALIZER s_memory(PFG_COMMON_MODULE);

// A list field from the numbers or enumerators of a .def row.
template <class T>
std::vector<T> list_of(std::initializer_list<long long> values)
{
    // The numbers arrive as long long so that one row type can hold lists of different
    // enumerations. The cast back to T has no range check, so a wrong number in a .def row becomes
    // a wrong enumerator without any message.
    std::vector<T> list;
    list.reserve(values.size());
    for (long long value : values) list.push_back(static_cast<T>(value));
    return list;
}
// A list column of a .def row is written in parentheses, so its commas do not split the macro's
// arguments. Putting PFG_BRACED in front of such a column turns the parentheses into a call of
// this macro: (A, B) becomes { A, B } and () becomes { }, an empty list. A list column written
// without parentheses would leave the word PFG_BRACED in the row and fail to compile.
#define PFG_BRACED(...) \
    {                   \
        __VA_ARGS__     \
    }

// The .def rows as constant data (texts as literals, lists as braced
// numbers), turned into the tables' rows by a loop: one constructor call per
// row instead of one per row written out, which made a function that took
// seconds to compile.
template <class T>
struct ROW_VALUE {
    using type = T;
};
// Texts stay pointers to literals in the constant rows. The std::string is made later by
// PFG_FROM_ROW_VALUE, so a text column must be a real literal and not null: building a std::string
// from a null pointer is undefined.
template <>
struct ROW_VALUE<std::string> {
    using type = const char*;
};
// Used only with the concrete types of the field lists, outside any template, which is why
// ROW_VALUE<T>::type needs no typename here.
#define PFG_ROW_TYPE_VALUE(T) ROW_VALUE<T>::type
#define PFG_ROW_TYPE_LIST(T) std::initializer_list<long long>
// The field lists call their macro argument with a kind, a type and a name, and the kind is pasted
// to choose the member's form. For example (VALUE, bool, enabled) declares ROW_VALUE<bool>::type
// enabled, while a LIST field of the same name would be declared as std::initializer_list<long
// long>.
#define PFG_ROW_MEMBER(kind, T, name) PFG_ROW_TYPE_##kind(T) name;
#define PFG_FROM_ROW_VALUE(T, field) T(field)
#define PFG_FROM_ROW_LIST(T, field) list_of<T>(field)
// Expands to one initializer with a trailing comma, so a whole field list can stand between
// braces. It reads from a variable that must be called row, which is the name of the parameter in
// the lambdas given to table_of.
#define PFG_FROM_ROW(kind, T, name) PFG_FROM_ROW_##kind(T, row.name),
// The .def rows give only the last part of the enumerator, and the common prefix is pasted on
// here.
#define PFG_XML(name) PGM_XML_ENUM_##name

// An aggregate, filled by position. Its members are the key followed by the fields in the order of
// the field list, so the braces written in build_output_file_types must follow the same order. Two
// neighbouring columns of the same type that are swapped would still compile and give wrong
// answers. The list members only refer to their numbers, so rows have to stay in static storage
// while they are read.
struct OUTPUT_FILE_TYPE_ROW {
    PFG_FILE_TYPE key;
    PFG_DB_OUTPUT_FILE_TYPE_FIELDS(PFG_ROW_MEMBER)
};
// Same layout rule as OUTPUT_FILE_TYPE_ROW: the key first, then the fields in the order of
// PFG_DB_CONFIG_MODE_FIELDS.
struct CONFIG_MODE_ROW {
    PGMIO_CONFIG_SCHEME key;
    PFG_DB_CONFIG_MODE_FIELDS(PFG_ROW_MEMBER)
};
// Same layout rule again. Many columns here are lists, which all have the same row type, so the
// compiler cannot notice two of them being exchanged.
struct CMD_PARAM_ROW {
    PGM_COMMON_XML_PFG_CMD_PARAM_ENUM key;
    PFG_DB_CMD_PARAM_FIELDS(PFG_ROW_MEMBER)
};

// A table from its constant rows, each made into the table's row by make.
// The map keeps the first row of a key (no key is declared twice).
template <class KEY, class ROW, std::size_t N, class MAKE>
auto table_of(const ROW (&rows)[N], MAKE make)
{
    // The value type is whatever make returns. The decltype does not run make, it only asks for
    // its type. ROW and N are deduced from the array, so callers name only KEY, and the resulting
    // map type has to match the PFG_DB member it initializes.
    std::map<KEY, decltype(make(rows[0]))> map;
    for (const ROW& row : rows) map.emplace(row.key, make(row));
    return map;
}

std::map<PFG_FILE_TYPE, PFG_DB_OUTPUT_FILE_TYPE_INFO> build_output_file_types()
{
    // The value column of the .def row is not used: the key is the enumerator pasted from name. A
    // new column has to be added in three places that agree in order, namely the field list, the
    // parameters of this macro and the braces below it.
    static const OUTPUT_FILE_TYPE_ROW rows[] = {
#define PFG_OUTPUT_FILE_TYPE(value, name, enabled, virtual_type, secondary, cmd_only, independent_of_mode,        \
                             default_checked_state, secondary_file_type, no_input_file, input_file_type,          \
                             config_device_family, supported_family, excluded_family, file_category, description, \
                             require_flash_loader, has_option, xml, fio_ext_enum, file_name_suffix,               \
                             child_file_name_suffix, tooltip)                                                     \
    {PFG_FILE_TYPE_##name,                                                                                        \
     enabled,                                                                                                     \
     virtual_type,                                                                                                \
     secondary,                                                                                                   \
     cmd_only,                                                                                                    \
     independent_of_mode,                                                                                         \
     default_checked_state,                                                                                       \
     PFG_BRACED secondary_file_type,                                                                              \
     no_input_file,                                                                                               \
     PFG_BRACED input_file_type,                                                                                  \
     PFG_BRACED config_device_family,                                                                             \
     PFG_BRACED supported_family,                                                                                 \
     PFG_BRACED excluded_family,                                                                                  \
     PFG_BRACED file_category,                                                                                    \
     description,                                                                                                 \
     require_flash_loader,                                                                                        \
     has_option,                                                                                                  \
     PFG_XML(xml),                                                                                                \
     fio_ext_enum,                                                                                                \
     file_name_suffix,                                                                                            \
     child_file_name_suffix,                                                                                      \
     tooltip},
#include "pfg_output_file_types.def"
    };
    // The same field list that declared the row's members now reads them back, so the conversion
    // follows a new field without an edit here.
    return table_of<PFG_FILE_TYPE>(rows, [](const OUTPUT_FILE_TYPE_ROW& row) {
        return PFG_DB_OUTPUT_FILE_TYPE_INFO{PFG_DB_OUTPUT_FILE_TYPE_FIELDS(PFG_FROM_ROW)};
    });
}

std::map<PGMIO_CONFIG_SCHEME, PFG_DB_CONFIG_MODE_INFO> build_config_modes()
{
    // Here the .def gives the full scheme enumerator, so it is used as the key without pasting a
    // prefix, unlike the other two tables.
    static const CONFIG_MODE_ROW rows[] = {
#define PFG_CONFIG_MODE(scheme, enabled, output_file_type, config_device_family, xml) \
    {scheme, enabled, PFG_BRACED output_file_type, PFG_BRACED config_device_family, PFG_XML(xml)},
#include "pfg_config_modes.def"
    };
    return table_of<PGMIO_CONFIG_SCHEME>(rows, [](const CONFIG_MODE_ROW& row) {
        return PFG_DB_CONFIG_MODE_INFO{PFG_DB_CONFIG_MODE_FIELDS(PFG_FROM_ROW)};
    });
}

std::map<PGM_COMMON_XML_PFG_CMD_PARAM_ENUM, PFG_DB_CMD_PARAM_INFO> build_cmd_params()
{
    // As in the output file table, value is ignored and the key is pasted from name. This block
    // defines no expansion for PFG_CMD_PARAM_EMPTY, which the key list further down does define.
    static const CMD_PARAM_ROW rows[] = {
#define PFG_CMD_PARAM(value, name, enabled, hidden, dependent_param, dependent_param_enum_value, exclusive_param,  \
                      option_name, description, supported_family, hidden_supported_family, excluded_family,        \
                      supported_input_file_type, supported_output_file_type, enabled_by_ini, ini_type, ini_key)    \
    {PFG_CMD_PARAM_##name,                                                                                        \
     enabled,                                                                                                     \
     hidden,                                                                                                      \
     PFG_BRACED dependent_param,                                                                                  \
     PFG_BRACED dependent_param_enum_value,                                                                       \
     PFG_BRACED exclusive_param,                                                                                  \
     option_name,                                                                                                 \
     description,                                                                                                 \
     PFG_BRACED supported_family,                                                                                 \
     PFG_BRACED hidden_supported_family,                                                                          \
     PFG_BRACED excluded_family,                                                                                  \
     PFG_BRACED supported_input_file_type,                                                                        \
     PFG_BRACED supported_output_file_type,                                                                       \
     enabled_by_ini,                                                                                              \
     ini_type,                                                                                                    \
     ini_key},
#include "pfg_cmd_params.def"
    };
    return table_of<PGM_COMMON_XML_PFG_CMD_PARAM_ENUM>(rows, [](const CMD_PARAM_ROW& row) {
        return PFG_DB_CMD_PARAM_INFO{PFG_DB_CMD_PARAM_FIELDS(PFG_FROM_ROW)};
    });
}

// The row of a key, or null.
template <class MAP, class KEY>
const typename MAP::mapped_type* row_of(const MAP& map, KEY key)
{
    // find is used because operator[] would insert and cannot be called on a const map. The
    // pointer stays good as long as the map lives, since the tables are const and never change
    // after they are built.
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// This table and the members after it are initialized in the order they are defined in this
// source. Initializers of static objects in other sources have no fixed order against them and
// must not count on the tables being filled.
const std::map<PFG_FILE_TYPE, PFG_DB_OUTPUT_FILE_TYPE_INFO> PFG_DB::output_file_type_map = build_output_file_types();
// A second reading of the same list, keeping only the key of each row. The vector holds the keys
// in .def order, while the map is ordered by enumerator value. The order matters:
// get_pfg_file_type_enum answers with the last matching key, so moving rows in the .def can change
// its result.
const std::vector<PFG_FILE_TYPE> PFG_DB::output_file_type_keys = {
#define PFG_OUTPUT_FILE_TYPE(value, name, ...) PFG_FILE_TYPE_##name,
#include "pfg_output_file_types.def"
};

const std::map<PGMIO_CONFIG_SCHEME, PFG_DB_CONFIG_MODE_INFO> PFG_DB::config_mode_map = build_config_modes();
// In .def order, which is also the order of the answer of get_enabled_config_modes.
const std::vector<PGMIO_CONFIG_SCHEME> PFG_DB::config_mode_keys = {
#define PFG_CONFIG_MODE(scheme, ...) scheme,
#include "pfg_config_modes.def"
};

const std::map<PGM_COMMON_XML_PFG_CMD_PARAM_ENUM, PFG_DB_CMD_PARAM_INFO> PFG_DB::cmd_param_map = build_cmd_params();
// Includes the parameters declared with PFG_CMD_PARAM_EMPTY, so a key from this list should not be
// taken as proof of a row in cmd_param_map. The accessors cope with a key that has no row.
const std::vector<PGM_COMMON_XML_PFG_CMD_PARAM_ENUM> PFG_DB::cmd_param_keys = {
#define PFG_CMD_PARAM(value, name, ...) PFG_CMD_PARAM_##name,
#define PFG_CMD_PARAM_EMPTY(value, name) PFG_CMD_PARAM_##name,
#include "pfg_cmd_params.def"
};

// The accessors, from the field lists.
#define PFG_DB_DEFINE_VALUE(K, table, T, name) \
    T PFG_DB::get_##name(K key)                \
    {                                          \
        const auto* row = row_of(table, key);  \
        return row ? row->name : T{};          \
    }                                          \
    bool PFG_DB::is_##name(K key, T value)     \
    {                                          \
        const auto* row = row_of(table, key);  \
        return row && row->name == value;      \
    }
// The list form of the accessors. get_ returns a copy, and an empty list can mean either a row
// with nothing in it or no row at all. supports_ searches the row in place, without the copy, and
// is false for a key without a row. The value form above differs in one point: for a missing row
// get_ gives T{}, but is_ gives false whatever the value, so with no row get_enabled is false and
// is_enabled(key, false) is false too.
#define PFG_DB_DEFINE_LIST(K, table, T, name)                                                  \
    std::vector<T> PFG_DB::get_##name(K key)                                                   \
    {                                                                                          \
        const auto* row = row_of(table, key);                                                  \
        return row ? row->name : std::vector<T>();                                             \
    }                                                                                          \
    bool PFG_DB::supports_##name(K key, T value)                                               \
    {                                                                                          \
        const auto* row = row_of(table, key);                                                  \
        return row && std::find(row->name.begin(), row->name.end(), value) != row->name.end(); \
    }
// Ties the table and its key type to the kind chosen by the field list. The tables share field
// names such as enabled, and the accessors of the same name are overloads told apart by the key
// type.
#define PFG_DB_DEFINE_OUTPUT_FILE_TYPE(kind, T, name) PFG_DB_DEFINE_##kind(PFG_FILE_TYPE, output_file_type_map, T, name)
#define PFG_DB_DEFINE_CONFIG_MODE(kind, T, name) PFG_DB_DEFINE_##kind(PGMIO_CONFIG_SCHEME, config_mode_map, T, name)
#define PFG_DB_DEFINE_CMD_PARAM(kind, T, name) \
    PFG_DB_DEFINE_##kind(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM, cmd_param_map, T, name)

// These expansions write out the accessor pair of every field. PFG_DB must declare the same names
// and types, or the definitions do not compile.
PFG_DB_OUTPUT_FILE_TYPE_FIELDS(PFG_DB_DEFINE_OUTPUT_FILE_TYPE)
PFG_DB_CONFIG_MODE_FIELDS(PFG_DB_DEFINE_CONFIG_MODE)
PFG_DB_CMD_PARAM_FIELDS(PFG_DB_DEFINE_CMD_PARAM)

std::vector<PFG_FILE_TYPE> PFG_DB::get_all_output_file_type_keys()
{
    // Returns the keys of disabled rows too; a caller that wants only enabled ones has to ask
    // get_enabled for each.
    return output_file_type_keys;
}

std::vector<PGMIO_CONFIG_SCHEME> PFG_DB::get_all_config_mode_keys()
{
    return config_mode_keys;
}

std::vector<PGM_COMMON_XML_PFG_CMD_PARAM_ENUM> PFG_DB::get_all_cmd_param_type_keys()
{
    // A copy in .def order, with the parameters that have only a PFG_CMD_PARAM_EMPTY entry among
    // them.
    return cmd_param_keys;
}

namespace {

template <class T>
std::vector<T> sorted(std::vector<T> list)
{
    // Takes the list by value and sorts that copy, so the table's own order is not disturbed.
    // intersection needs its inputs in this order.
    std::sort(list.begin(), list.end());
    return list;
}

template <class T>
std::vector<T> intersection(const std::vector<T>& a, const std::vector<T>& b)
{
    std::vector<T> both;
    // set_intersection demands that both ranges are sorted the same way; with unsorted input it
    // can miss common values. The result is sorted as well, so it can be fed straight into the
    // next round. For example {1, 3, 5} and {3, 4, 5} give {3, 5}.
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    return both;
}

}  // namespace

std::vector<DEV_FAMILY_ENUM> PFG_DB_UTIL::get_common_config_device_families(const std::vector<PFG_FILE_TYPE>& types)
{
    std::vector<DEV_FAMILY_ENUM> common;
    // Tells "nothing taken yet" from "nothing in common". Testing common.empty() instead would
    // start afresh after an empty intersection: with {1}, {2}, {2} it would answer {2}, where the
    // right answer is an empty list.
    bool first = true;
    for (PFG_FILE_TYPE type : types) {
        std::vector<DEV_FAMILY_ENUM> families = sorted(PFG_DB::get_config_device_family(type));
        // A type that lists no configuration device sets no limit, so it is passed over instead of
        // emptying the result. With the lists {1, 2}, {} and {2, 3} the answer is {2}. The file
        // category and input type queries below do not make this exception.
        if (families.empty()) continue;
        common = first ? std::move(families) : intersection(common, families);
        first = false;
    }
    return common;
}

std::vector<PFG_FILE_CATEGORY> PFG_DB_UTIL::get_common_file_categories(const std::vector<PFG_FILE_TYPE>& types)
{
    // front() may not be called on an empty vector, so no types means no categories.
    if (types.empty()) return {};
    std::vector<PFG_FILE_CATEGORY> common = sorted(PFG_DB::get_file_category(types.front()));
    // The first type is intersected with itself, which changes nothing and saves a special case. A
    // type with no categories, or with no row, makes the whole answer empty.
    for (PFG_FILE_TYPE type : types) common = intersection(common, sorted(PFG_DB::get_file_category(type)));
    return common;
}

std::vector<FIO_FILE_TYPE> PFG_DB_UTIL::get_common_input_file_types(const std::vector<PFG_FILE_TYPE>& types)
{
    if (types.empty()) return {};
    std::vector<FIO_FILE_TYPE> common = sorted(PFG_DB::get_input_file_type(types.front()));
    // Works like get_common_file_categories: a single type without input file types leaves nothing
    // in common.
    for (PFG_FILE_TYPE type : types) common = intersection(common, sorted(PFG_DB::get_input_file_type(type)));
    return common;
}

std::vector<PFG_FILE_TYPE> PFG_DB_UTIL::get_common_secondary_file_types(const std::vector<PFG_FILE_TYPE>& types)
{
    // Despite the word common in the name, this collects the union: a secondary type is taken when
    // at least one of the given types lists it. Each appears once, in order of first appearance,
    // so lists {X, Y} and {Y, Z} give {X, Y, Z}. get_primary_file_types depends on it being a
    // union.
    std::vector<PFG_FILE_TYPE> all;
    for (PFG_FILE_TYPE type : types)
        for (PFG_FILE_TYPE secondary : PFG_DB::get_secondary_file_type(type))
            if (std::find(all.begin(), all.end(), secondary) == all.end()) all.push_back(secondary);
    return all;
}

std::vector<PGMIO_CONFIG_SCHEME> PFG_DB_UTIL::get_enabled_config_modes()
{
    std::vector<PGMIO_CONFIG_SCHEME> enabled;
    for (PGMIO_CONFIG_SCHEME mode : PFG_DB::get_all_config_mode_keys())
        if (PFG_DB::get_enabled(mode)) enabled.push_back(mode);
    return enabled;
}

PFG_FILE_TYPE PFG_DB_UTIL::get_pfg_file_type_enum(FIO_EXTENSION_TYPE extension)
{
    // The loop does not stop at a match, so when several types share an extension the last one in
    // .def order is returned. Leaving the loop early would change the answer for such extensions.
    // PFG_FILE_TYPE_NONE means that no type has it.
    PFG_FILE_TYPE found = PFG_FILE_TYPE_NONE;
    for (PFG_FILE_TYPE type : PFG_DB::get_all_output_file_type_keys())
        if (PFG_DB::is_fio_ext_enum(type, extension)) found = type;
    return found;
}

PFG_FILE_TYPE PFG_DB_UTIL::get_pfg_file_type_enum(PGM_COMMON_XML_ENUM xml_value)
{
    // Same search by the setup format's enumerator, again with the last match winning and
    // PFG_FILE_TYPE_NONE when there is none.
    PFG_FILE_TYPE found = PFG_FILE_TYPE_NONE;
    for (PFG_FILE_TYPE type : PFG_DB::get_all_output_file_type_keys())
        if (PFG_DB::is_xml_enum(type, xml_value)) found = type;
    return found;
}

std::vector<PFG_FILE_TYPE> PFG_DB_UTIL::get_primary_file_types(const std::vector<PFG_FILE_TYPE>& types)
{
    // A type is primary when no type in the given list has it as a secondary. With {A, B}, where A
    // lists B, the answer is {A}; with {B} alone the answer is {B}, because its parent is not in
    // the list. Order and repeats of the input are kept.
    const std::vector<PFG_FILE_TYPE> secondary = get_common_secondary_file_types(types);
    std::vector<PFG_FILE_TYPE> primary;
    for (PFG_FILE_TYPE type : types)
        if (std::find(secondary.begin(), secondary.end(), type) == secondary.end()) primary.push_back(type);
    return primary;
}

bool PFG_DB_UTIL::has_parent(PFG_FILE_TYPE type)
{
    const std::vector<PFG_FILE_TYPE> keys = PFG_DB::get_all_output_file_type_keys();
    // Looks for a parent in the whole table, disabled types included, whereas
    // get_primary_file_types considers only the types it was given.
    return std::any_of(keys.begin(), keys.end(),
                       [type](PFG_FILE_TYPE parent) { return PFG_DB::supports_secondary_file_type(parent, type); });
}

bool PFG_DB_UTIL::is_configuration_family(DEV_FAMILY_ENUM family)
{
    // The answer comes from the generator families, not from the config_device_family lists of the
    // tables, so the numeric value of the enumerator is what counts.
    return pgm_generator_takes_configuration_family(static_cast<long long>(family));
}

bool PFG_DB_UTIL::is_supported_family(DEV_FAMILY_ENUM family)
{
    return pgm_generator_takes_family(static_cast<long long>(family));
}

bool PFG_DB_UTIL::is_supported_file_category(PFG_FILE_TYPE type, PFG_FILE_CATEGORY category)
{
    // False also for a type that has no row.
    return PFG_DB::supports_file_category(type, category);
}

bool PFG_DB_UTIL::param_enabled_by_ini(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param)
{
    // A parameter that is not tied to an ini setting is always enabled. One without a row gets
    // false from get_enabled_by_ini and so counts as enabled too.
    if (!PFG_DB::get_enabled_by_ini(param)) return true;
    // The key is stored as a plain number whose meaning depends on the ini type: a member of
    // PGM_COMMON_INI_BOOLEAN_ENUM for the boolean type, a number passed on together with its kind
    // for the two internal types. ini_type and ini_key in a .def row must therefore be changed
    // together.
    const uint32_t key = PFG_DB::get_ini_key(param);
    const PGM_COMMON_INI_TYPE kind = PFG_DB::get_ini_type(param);
    switch (kind) {
        case PGM_COMMON_INI_BOOLEAN:
            return PROG_COMMON_INI::get_boolean(static_cast<PGM_COMMON_INI_BOOLEAN_ENUM>(key), false);
        case PGM_COMMON_INI_INTERNAL_1:
        case PGM_COMMON_INI_INTERNAL_2:
            return PROG_COMMON_INI::is_internal_on(kind, key);
        default:
            break;
    }
    MSG_INTERNAL_ERROR::report("Found unsupported ini type", PFG_COMMON_MODULE, SOURCE, __LINE__);
}
