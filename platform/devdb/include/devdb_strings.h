// Display ("user") and debug names of the device database's enumerations.
#pragma once

#include <string>

#include "devdb_devices.h"

// User-visible names; "" for unknown values.
std::string dstr_get_user_string(DEV_FAMILY_ENUM family);
std::string dstr_get_user_string(DEV_DEVICE_ENUM device);
std::string dstr_get_user_string(DEV_PKG_ENUM package);
std::string dstr_get_user_string(DEV_PART_ENUM part);

// Internal names (family "HOLDWEN", device "HLW118"); "" for unknown values.
std::string dstr_get_debug_string(DEV_FAMILY_ENUM family);
std::string dstr_get_debug_string(DEV_DEVICE_ENUM device);

// True when the text (any case) names a part; *part receives it.
bool dstr_exists_dev_part_enum_by_string(const std::string& name, DEV_PART_ENUM* part = nullptr);
