// The numbered and internal settings, read as named switches of brenmor.ini.
#include "prog_common_ini.h"

#include "core_settings.h"

// Turns a setting's kind and number into its ini name by expanding the .def list into a chain of
// comparisons, first match winning. Both switch readers start from this lookup and take an empty
// name as unlisted.
std::string PROG_COMMON_INI::get_ini_name(PGM_COMMON_INI_TYPE kind, uint32_t key)
{
#define PGM_INI_BOOLEAN(number, name, ini_name) \
    if (kind == PGM_COMMON_INI_BOOLEAN && key == (number)) return ini_name;
#define PGM_INI_INTERNAL(ini_kind, ini_key, name, ini_name) \
    if (kind == (ini_kind) && key == (ini_key)) return ini_name;
#include "prog_common_ini.def"
    return std::string();
}

bool PROG_COMMON_INI::get_boolean(PGM_COMMON_INI_BOOLEAN_ENUM setting, bool default_value)
{
    const std::string name = get_ini_name(PGM_COMMON_INI_BOOLEAN, setting);
    return name.empty() ? default_value : cfg_is_on(name, default_value);
}

bool PROG_COMMON_INI::is_internal_on(PGM_COMMON_INI_TYPE kind, uint32_t key)
{
    // Boolean settings give false here even when listed and switched on.
    if (kind != PGM_COMMON_INI_INTERNAL_1 && kind != PGM_COMMON_INI_INTERNAL_2) return false;
    const std::string name = get_ini_name(kind, key);
    // An unlisted key is off, without asking the settings.
    return !name.empty() && cfg_is_on(name, false);
}
