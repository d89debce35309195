// Single texts, labels and key names shared by the programming tools, and a
// few process-wide objects. Built at load time (the tables when first read),
// destroyed at exit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgm_lazy_table.h"

// One row of a name-pair table.
struct PGM_NAME_PAIR {
    std::string name;
    std::string alias;
};

// Single texts.
extern const std::string OPEN_STR;
extern const std::string NC_STR;
extern const std::string NONE_STR;
extern const std::string FLAG_CHARS_STR;
extern const std::string LOAD_MEMORY_FILE_STR;
extern const std::string ENGINEERING_STR;
extern const std::string CDF_FILE_KIND_STR;
extern const std::string COF_FILE_KIND_STR;
extern const std::string CFM_STR;
extern const std::string UFM_STR;
extern const std::string DO_NOT_CHANGE_NOTICE;
// Five texts of 32 lowercase hexadecimal digits.
extern const std::string HEADER_HEX_CONSTANT_A;
extern const std::string HEADER_HEX_CONSTANT_B;
extern const std::string HEADER_HEX_CONSTANT_C;
extern const std::string HEADER_HEX_CONSTANT_D;
extern const std::string HEADER_HEX_CONSTANT_E;

// Names and labels of the flash programming-flow templates.
extern const PGM_NAME_TABLE<6> FLASH_FLOW_ACTION_NAMES;
extern const PGM_NAME_TABLE<5> FLASH_FLOW_STEP_NAMES;
extern const PGM_NAME_TABLE<5> FLASH_FLOW_VENDOR_NAMES;
// Field labels, one group per action from Write Register to Erase; the last two are empty.
extern const PGM_NAME_TABLE<40> FLASH_FLOW_FIELD_LABELS;
// One description per step of FLASH_FLOW_STEP_NAMES (UTF-8).
extern const PGM_NAME_TABLE<5> FLASH_FLOW_STEP_DESCRIPTIONS;

// Feature names of the programmer command line.
extern const std::vector<std::string> DEBUG_FEATURE_NAMES;
extern const std::vector<std::string> RMA_FEATURE_NAMES;

// One row of a name-to-value table.
struct PGM_NAMED_VALUE {
    const char* name;
    int value;
};
// The key storages that --key_storage names (exact texts), with their
// DIZ_IVOICE_SECURITY_KEY_STORAGE_ENUM values.
extern const std::vector<PGM_NAMED_VALUE> KEY_STORAGE_NAMES;
// The PUF types that --puf_type names (upper case), with their
// DIZ_IVOICE_PUF_TYPE_ENUM values.
extern const std::vector<PGM_NAMED_VALUE> PUF_TYPE_NAMES;

// Procedure names of the unified JTAG engine and their STAPL names.
extern const PGM_LAZY_TABLE<PGM_NAME_PAIR, 26> UNI_API_JAM_NAMES;
// The STAPL name of the first row whose procedure name is DO_UNI_API_PREFIX
// followed by api_name; empty when no row matches.
std::string pgm_find_uni_api_jam_name(const std::string& api_name);

// Name prefixes of the unified JTAG engine.
extern const std::string DO_UNI_API_PREFIX;
extern const std::string DO_UNI_ACT_PREFIX;
extern const std::string BOOL_DO_UNI_ACT_PREFIX;
extern const std::string USE_UNI_API_PREFIX;
extern const std::string USE_UNI_API_DATA_PREFIX;
extern const std::string USE_UNI_COMMON_API_NAME;
extern const std::string USE_UNI_COMMON_API_DATA_NAME;
extern const std::string DO_UNI_ALGO_PREFIX;

// Alphabets of the STAPL template directives.
extern const std::string ALNUM_ALPHABET;  // A-Z, a-z, 0-9
extern const std::string ALPHA_ALPHABET;  // A-Z, a-z

// Keys and labels of the older conversion setup text file.
extern const std::string CCF_KEY_CONFIGURATION_DEVICE;
extern const std::string CCF_KEY_DATA_WIDTH;
extern const std::string CCF_KEY_FILE_TREE_COUNT;
extern const std::string CCF_KEY_ADDRESSING_MODE;
extern const std::string CCF_KEY_FILEPATH;
extern const std::string CCF_KEY_PAGE;
extern const std::string CCF_KEY_INPUT_TREE_ITEM;
extern const std::string CCF_KEY_TYPE;
extern const std::string CCF_KEY_HEXOUT_COUNT_DIRECTION;
extern const std::string CCF_KEY_HEXOUT_OPTIONS;
extern const std::string CCF_KEY_HEXOUT_START_ADDRESS;
extern const std::string CCF_KEY_INPUT;
extern const std::string CCF_KEY_MODE;
extern const std::string CCF_KEY_FILENAME;
extern const std::string CCF_KEY_OUTPUT;
extern const std::string CCF_KEY_COMPRESSION_MODE;
extern const std::string CCF_KEY_POF_KRD16_OPTIONS;
extern const std::string CCF_KEY_LOW_VOLTAGE;
extern const std::string CCF_KEY_POF_KRD1_OPTIONS;
extern const std::string CCF_KEY_CHECKSUM_USER_CODE;
extern const std::string CCF_KEY_DISABLE_CONF_DONE;
extern const std::string CCF_KEY_INCREMENT_JTAG_CODE;
extern const std::string CCF_KEY_POF_KRD2_OPTIONS;
extern const std::string CCF_KEY_JTAG_USER_CODE;
extern const std::string CCF_KEY_CLOCK_DIVISOR;
extern const std::string CCF_KEY_CLOCK_FREQUENCY;
extern const std::string CCF_KEY_USE_EXTERNAL_CLOCK;
extern const std::string CCF_KEY_USE_INTERNAL_CLOCK;
extern const std::string CCF_KEY_DEVICE;
extern const std::string CCF_KEY_LEVEL;
extern const std::string CCF_KEY_POF_KRD4_OPTIONS;
extern const std::string CCF_KEY_PROGRAMMING_FILE_TYPE;
// All of them, in the order above.
extern const std::string* const CCF_TEXT_KEYS[32];

// Key names of a flash-device description.
extern const PGM_NAME_TABLE<33> FLASH_DESCRIPTION_KEYS;

// An empty path, answered where a path is returned by reference and there is
// none to return.
extern const FIO_PATH EMPTY_PATH;

// Three sector maps, empty at load, that the fault-injection file code fills
// and reads for the sectors of a device (the only writable objects here).
extern std::map<uint32_t, std::vector<uint32_t>> FIF_SECTOR_MAPS[3];
