// The programming-common settings service: plain boolean settings by number
// and the internal settings of two further kinds, each an on/off switch of
// brenmor.ini named in prog_common_ini.def (default off).
#pragma once

#include <cstdint>
#include <string>

// Kind of a setting: 0 a plain boolean setting, 1 and 2 internal settings,
// 9 no setting.
enum PGM_COMMON_INI_TYPE : uint32_t {
    PGM_COMMON_INI_BOOLEAN = 0,
    PGM_COMMON_INI_INTERNAL_1 = 1,
    PGM_COMMON_INI_INTERNAL_2 = 2,
    PGM_COMMON_INI_NONE = 9
};

// Numbers of the plain boolean settings.
enum PGM_COMMON_INI_BOOLEAN_ENUM : uint32_t {
#define PGM_INI_BOOLEAN(number, name, ini_name) PGM_INI_BOOLEAN_##name = number,
#include "prog_common_ini.def"
};

// Keys of the internal settings (within their kind).
enum PGM_COMMON_INI_INTERNAL_ENUM : uint32_t {
#define PGM_INI_INTERNAL(kind, key, name, ini_name) PGM_INI_INTERNAL_##name = key,
#include "prog_common_ini.def"
};

class PROG_COMMON_INI {
public:
    // The plain boolean setting of that number; default_value when it is not
    // set or the number names no setting.
    static bool get_boolean(PGM_COMMON_INI_BOOLEAN_ENUM setting, bool default_value = false);
    // Whether the internal setting of that kind and key is on; false for a
    // kind and key that name no setting.
    static bool is_internal_on(PGM_COMMON_INI_TYPE kind, uint32_t key);
    // The ini name of a setting of any kind, "" when there is none.
    static std::string get_ini_name(PGM_COMMON_INI_TYPE kind, uint32_t key);
};

// Both names are in use for the same class.
using PGM_COMMON_INI = PROG_COMMON_INI;
