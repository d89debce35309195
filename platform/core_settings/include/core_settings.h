// Settings: named ini variables and the numbered user settings.
//
// The ini file is "brenmor.ini". It is looked up, first match wins, as:
//   1. the file named by the environment variable BRENMOR_INI,
//   2. brenmor.ini in the working directory,
//   3. brenmor.ini in the user's configuration folder (cfg_get_user_config_dir).
// Lines are "name = value"; '#' or ';' start a comment; "[section]" headers are
// accepted and ignored. Names are compared without regard to case.
//
// The numbered user settings live in "user.ini" in the user's configuration
// folder, one "setting_<n> = value" line each.
#pragma once

#include <string>

// Named ini settings. A value set in memory overrides the file until the file
// is read again.
bool cfg_is_on(const std::string& name, bool default_value = false);
std::string cfg_get_value(const std::string& name);
std::string cfg_get_value(const std::string& name, const std::string& default_value);
int cfg_get_int_value(const std::string& name, int default_value = 0);
bool cfg_has_value(const std::string& name);
void cfg_set_value(const std::string& name, const std::string& value);
void cfg_set_int_value(const std::string& name, int value);
// Forgets a value set in memory or read from the file.
void cfg_remove_value(const std::string& name);

// Reads the ini file again (dropping values set in memory) / forgets it.
bool cfg_read_ini_file();
void cfg_close_ini_file();
// The path of the ini file in use ("" when none was found).
std::string cfg_get_ini_file_path_name();
// Parses ini text into the current settings (used by cfg_read_ini_file).
void cfg_load_ini_text(const std::string& text);

// Numbered user settings.
using CFG_USER_INI_ENUMS = int;
int cfg_get_user_ini_int_value(CFG_USER_INI_ENUMS setting, int default_value = 0);
bool cfg_user_ini_is_on(CFG_USER_INI_ENUMS setting, bool default_value = false);
void cfg_set_user_ini_int_value(CFG_USER_INI_ENUMS setting, int value);
bool cfg_write_user_ini_file();

// The user's configuration folder: $BRENMOR_CONFIG_DIR, else
// $XDG_CONFIG_HOME/brenmor, else $HOME/.config/brenmor. Not created here.
std::string cfg_get_user_config_dir();

// Parses a setting text as an integer: decimal, or hexadecimal with "0x".
// Returns false (and leaves value alone) when the text is no number.
bool cfg_parse_int(const std::string& text, int& value);
