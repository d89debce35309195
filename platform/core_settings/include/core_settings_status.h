// core_settings: whether the settings files in use could be read.
#pragma once

#include <string>

// Why a settings file in use (the ini file, the user's numbered settings)
// could not be read: not a regular file, larger than any settings file
// needs, a read error; "" when they were read or do not exist. A program
// fails its run on it rather than run without its settings.
std::string cfg_settings_error();
