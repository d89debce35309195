// Contents of the shared texts, labels and key names, and progio's
// registration with the memory library.
#include "pgm_text_constants.h"

#include "core_memory.h"
#include "pgmio_chain_element_export.h"

const std::string OPEN_STR = "Open";
const std::string NC_STR = "NC";
const std::string NONE_STR = "NONE";
// The trailing space is one of the five characters.
const std::string FLAG_CHARS_STR = "@+-# ";
const std::string LOAD_MEMORY_FILE_STR = "Load memory file";
const std::string ENGINEERING_STR = "ENGINEERING";
const std::string CDF_FILE_KIND_STR = "Chain Description File";
const std::string COF_FILE_KIND_STR = "Conversion Setup File";
const std::string CFM_STR = "CFM";
const std::string UFM_STR = "UFM";
const std::string DO_NOT_CHANGE_NOTICE = "Do not change the content of this file";

// Each of these five constants is a text of 32 lowercase hex digits, not binary data.
const std::string HEADER_HEX_CONSTANT_A = "3f9a2c7e51d04b86a7e2915c0d3b64f8";
const std::string HEADER_HEX_CONSTANT_B = "8c41e6b207fa9d35c2b85e10f4a7d962";
const std::string HEADER_HEX_CONSTANT_C = "d5072b9ae4c1863f0b7d29e6a15c48f3";
const std::string HEADER_HEX_CONSTANT_D = "61be0f3c8a924d57e30c7fb1286da94e";
const std::string HEADER_HEX_CONSTANT_E = "a2e84d17c6053bf98e1f724a0cd63b59";

// The table object itself is constant-initialised and holds only the way to reach its rows; the
// strings are built when the lambda first runs. Static initialisers elsewhere can therefore use it
// whatever the load order. The return type must stay a reference to the array: plain auto would
// decay to a pointer and lose the element count.
constinit const PGM_NAME_TABLE<6> FLASH_FLOW_ACTION_NAMES([]() -> const auto& {
    static const std::string rows[6] = {
        "Write Register", "Read Register", "Write Data", "Read Data", "Erase", "Custom",
    };
    return rows;
});

// Row order is shared with FLASH_FLOW_STEP_DESCRIPTIONS, where index 3 is again the
// Verify/Blank-Check/Examine step. Change both together.
constinit const PGM_NAME_TABLE<5> FLASH_FLOW_STEP_NAMES([]() -> const auto& {
    static const std::string rows[5] = {
        "Initialization", "Program", "Erase", "Verify/Blank-Check/Examine", "Termination",
    };
    return rows;
});

constinit const PGM_NAME_TABLE<5> FLASH_FLOW_VENDOR_NAMES([]() -> const auto& {
    static const std::string rows[5] = {
        "Tamsell", "Lysmoor", "Oskaro", "Dravik", "Ivrane",
    };
    return rows;
});

// Five groups of labels lie end to end, each opening with "Name:": indices 0 to 4, 5 to 12, 13 to
// 20, 21 to 30 and 31 to 37, then two empty rows. The same text recurs in several groups, so a
// label can be identified only by its index, and adding one to a group moves all groups behind it.
constinit const PGM_NAME_TABLE<40> FLASH_FLOW_FIELD_LABELS([]() -> const auto& {
    static const std::string rows[40] = {
        "Name:",
        "Command:",
        "Data:",
        "Delay(us):",
        "Command-Data(bus width):",
        "Name:",
        "Command:",
        "Data length(byte):",
        "Expected data:",
        "Expected data mask:",
        "Attempt count:",
        "Delay(us):",
        "Command-Data(bus width):",
        "Name:",
        "Command:",
        "Address:",
        "Data:",
        "Page size(byte):",
        "Addressing mode(byte):",
        "Delay(us):",
        "Command-Address-Data(bus width):",
        "Name:",
        "Command:",
        "Address:",
        "Data length(byte):",
        "Expected data:",
        "Expected data mask:",
        "Addressing mode(byte):",
        "Dummy clock cycle:",
        "Delay(us):",
        "Command-Address-Data(bus width):",
        "Name:",
        "Command:",
        "Address:",
        "Erase size(byte):",
        "Addressing mode(byte):",
        "Delay(us):",
        "Command-Address(bus width):",
        "",
        "",
    };
    return rows;
});

// Adjacent literals join into one string, so only the commas separate rows; dropping one would
// merge two descriptions and leave the last row empty without a compile error. The opening quote
// bytes must stay in a literal of their own: a hex escape takes in every hex digit that follows,
// and the E of "Erase" or "End" would become part of \x9c.
constinit const PGM_NAME_TABLE<5> FLASH_FLOW_STEP_DESCRIPTIONS([]() -> const auto& {
    static const std::string rows[5] = {
        "The Programmer engine performs the Initialization operation at the beginning of the Program, Erase, Verify, "
        "Blank-Check, or Examine operation during .jic file programming.",
        "The Programmer engine performs the Program operation when the Program option is enabled in the Programmer "
        "tool "
        "for .jic file programming.",
        "The Programmer engine performs the Erase operation when the Erase option is enabled in the Programmer tool "
        "for "
        ".jic file programming. The Programmer engine uses all erase actions specified between \xe2\x80\x9c"
        "Erase data\xe2\x80\x9d"
        " and \xe2\x80\x9c"
        "End of data?\xe2\x80\x9d"
        " to decide the optimal way of erasing the data.",
        "The Programmer engine performs the Verify/Blank-Check/Examine operation when the Verify/Blank-Check/Examine "
        "option is enabled in the Programmer tool for .jic file programming.",
        "The Programmer engine performs the Termination operation at the end of the Program, Erase, Verify, "
        "Blank-Check, "
        "or Examine operation during .jic file programming.",
    };
    return rows;
});

// A plain vector, filled during load-time initialisation, so unlike the lazy tables above it may
// still be empty when a static initialiser in another source file reads it.
const std::vector<std::string> DEBUG_FEATURE_NAMES = {"HPS_DEBUG", "FPGA_DEBUG", "FABRIC_TAP_ENABLE"};

const std::vector<std::string> RMA_FEATURE_NAMES = {"RMA_ENABLE", "RMA_CANCEL_ALL_DEVICES"};

// Pairs each display text with its enumerator; the value comes from the row itself, so the order
// of rows does not have to follow the enumeration.
const std::vector<PGM_NAMED_VALUE> KEY_STORAGE_NAMES = {
    {"BBRAM", DIZ_IVOICE_SECURITY_KEY_STORAGE_BBRAM},
    {"Virtual eFuses", DIZ_IVOICE_SECURITY_KEY_STORAGE_VIRTUAL_EFUSES},
    {"Real eFuses", DIZ_IVOICE_SECURITY_KEY_STORAGE_REAL_EFUSES},
};

const std::vector<PGM_NAMED_VALUE> PUF_TYPE_NAMES = {
    {"USER_IID", DIZ_IVOICE_PUF_TYPE_USER_IID},
    {"USER_ORVIX", DIZ_IVOICE_PUF_TYPE_USER_ORVIX},
    {"UDS_IID", DIZ_IVOICE_PUF_TYPE_UDS_IID},
};

// The last row is an end marker without the DO_UNI_API_ prefix. The rows are not in strict
// alphabetical order, as SEND_PACKET comes before SEND_K10_PROGRAM_DATA, so a binary search would
// not work on them.
constinit const PGM_LAZY_TABLE<PGM_NAME_PAIR, 26> UNI_API_JAM_NAMES([]() -> const auto& {
    static const PGM_NAME_PAIR rows[26] = {
        {"DO_UNI_API_ACCESS_DR", "J64"},
        {"DO_UNI_API_ACCESS_IR", "J55"},
        {"DO_UNI_API_CHECK_FLASH_DEV_ID", "J165"},
        {"DO_UNI_API_COPY_FLASH_DATA_TO_CACHE", "J37"},
        {"DO_UNI_API_GET_ACTIVE_FLASH_INDEX", "J144"},
        {"DO_UNI_API_GET_FLASH_BYPASS_DATA", "J38"},
        {"DO_UNI_API_GET_FLASH_DATA", "J153"},
        {"DO_UNI_API_GET_FLASH_MAIN_SHA_DATA", "J39"},
        {"DO_UNI_API_GET_FLASH_MAIN_SHA_EMPTY_DATA", "J41"},
        {"DO_UNI_API_GET_FLASH_PARTITION_SIZE", "J44"},
        {"DO_UNI_API_GET_FLASH_PARTITION_S_ADDR", "J43"},
        {"DO_UNI_API_GET_FLASH_SHA", "J148"},
        {"DO_UNI_API_GET_FLASH_SUB_SHA_DATA", "J40"},
        {"DO_UNI_API_GET_FLASH_SUB_SHA_EMPTY_DATA", "J42"},
        {"DO_UNI_API_GET_FUSE_BANK_INFO", "J178"},
        {"DO_UNI_API_GET_FUSE_DATA_OFFSET", "J191"},
        {"DO_UNI_API_GET_FUSE_ROW_INFO", "J187"},
        {"DO_UNI_API_INIT_DR_BUFFER", "J56"},
        {"DO_UNI_API_SCAN_COMMAND", "J81"},
        {"DO_UNI_API_SCAN_PROGRESS_CHAIN", "J117"},
        {"DO_UNI_API_SCAN_RESPONSE", "J89"},
        {"DO_UNI_API_SDM2MM_READ", "J136"},
        {"DO_UNI_API_SDM2MM_WRITE", "J132"},
        {"DO_UNI_API_SEND_PACKET", "J80"},
        {"DO_UNI_API_SEND_K10_PROGRAM_DATA", "J119"},
        {"UNKNOWN", "UNKNOWN"},
    };
    return rows;
});

// Takes the name without its prefix and compares whole strings, case included: "SEND_PACKET"
// becomes "DO_UNI_API_SEND_PACKET" and gives "J80". Passing a name that already has the prefix
// finds nothing. DO_UNI_API_PREFIX is an ordinary string built at load time, so the function is
// for use after static initialisation.
std::string pgm_find_uni_api_jam_name(const std::string& api_name)
{
    const std::string wanted = DO_UNI_API_PREFIX + api_name;
    for (const PGM_NAME_PAIR& row : UNI_API_JAM_NAMES)
        if (row.name == wanted) return row.alias;
    // An empty result is an unambiguous "not found", because each row has a non-empty alias. An
    // empty name also ends here, as the bare prefix equals no row.
    return std::string();
}

// The names ending in PREFIX keep their final underscore, so the rest of a name is appended
// directly.
const std::string DO_UNI_API_PREFIX = "DO_UNI_API_";
const std::string DO_UNI_ACT_PREFIX = "DO_UNI_ACT_";
const std::string BOOL_DO_UNI_ACT_PREFIX = "BOOL_DO_UNI_ACT_";
const std::string USE_UNI_API_PREFIX = "USE_UNI_API_";
// This text itself begins with USE_UNI_API_PREFIX, so code that sorts names by prefix has to test
// for this longer one first.
const std::string USE_UNI_API_DATA_PREFIX = "USE_UNI_API_DATA_";
// This and the next are complete names without a trailing underscore. The first is also the
// beginning of the second, so compare them whole.
const std::string USE_UNI_COMMON_API_NAME = "USE_UNI_COMMON_API";
const std::string USE_UNI_COMMON_API_DATA_NAME = "USE_UNI_COMMON_API_DATA";
const std::string DO_UNI_ALGO_PREFIX = "DO_UNI_ALGO_";

// The letters come first and in the same order as in ALPHA_ALPHABET, so indices 0 to 51 mean the
// same character in both and 52 to 61 are the digits.
const std::string ALNUM_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string ALPHA_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The capitals in these keys are not uniform: "type", "level" and "checksum user code" start in
// lower case, and "Hexout Options" has a second capital. String comparison is case-sensitive, so
// keep each spelling exactly.
const std::string CCF_KEY_CONFIGURATION_DEVICE = "Configuration device";
const std::string CCF_KEY_DATA_WIDTH = "Data width";
const std::string CCF_KEY_FILE_TREE_COUNT = "File tree count";
const std::string CCF_KEY_ADDRESSING_MODE = "Addressing mode";
const std::string CCF_KEY_FILEPATH = "Filepath";
const std::string CCF_KEY_PAGE = "Page";
const std::string CCF_KEY_INPUT_TREE_ITEM = "Input tree item";
const std::string CCF_KEY_TYPE = "type";
const std::string CCF_KEY_HEXOUT_COUNT_DIRECTION = "Hexout count direction";
const std::string CCF_KEY_HEXOUT_OPTIONS = "Hexout Options";
const std::string CCF_KEY_HEXOUT_START_ADDRESS = "Hexout start address";
const std::string CCF_KEY_INPUT = "Input";
const std::string CCF_KEY_MODE = "Mode";
const std::string CCF_KEY_FILENAME = "Filename";
const std::string CCF_KEY_OUTPUT = "Output";
const std::string CCF_KEY_COMPRESSION_MODE = "Compression mode";
const std::string CCF_KEY_POF_KRD16_OPTIONS = "POF KRD16 Options";
const std::string CCF_KEY_LOW_VOLTAGE = "Low voltage";
const std::string CCF_KEY_POF_KRD1_OPTIONS = "POF KRD1 Options";
const std::string CCF_KEY_CHECKSUM_USER_CODE = "checksum user code";
const std::string CCF_KEY_DISABLE_CONF_DONE = "Disable CONF_DONE";
const std::string CCF_KEY_INCREMENT_JTAG_CODE = "Increment JTAG code";
const std::string CCF_KEY_POF_KRD2_OPTIONS = "POF KRD2 Options";
const std::string CCF_KEY_JTAG_USER_CODE = "JTAG user code";
const std::string CCF_KEY_CLOCK_DIVISOR = "Clock divisor";
const std::string CCF_KEY_CLOCK_FREQUENCY = "Clock frequency";
const std::string CCF_KEY_USE_EXTERNAL_CLOCK = "Use external clock";
const std::string CCF_KEY_USE_INTERNAL_CLOCK = "Use internal clock";
const std::string CCF_KEY_DEVICE = "Device";
const std::string CCF_KEY_LEVEL = "level";
const std::string CCF_KEY_POF_KRD4_OPTIONS = "POF KRD4 Options";
const std::string CCF_KEY_PROGRAMMING_FILE_TYPE = "Programming file type";

// Lists the keys above in the order of their definitions, by address, so the texts exist only
// once. The addresses are fixed from the start, but the strings behind them are built at load
// time. A new key needs an entry here and a larger size; a size raised without an entry would
// leave a null pointer at the end.
const std::string* const CCF_TEXT_KEYS[32] = {
    &CCF_KEY_CONFIGURATION_DEVICE,
    &CCF_KEY_DATA_WIDTH,
    &CCF_KEY_FILE_TREE_COUNT,
    &CCF_KEY_ADDRESSING_MODE,
    &CCF_KEY_FILEPATH,
    &CCF_KEY_PAGE,
    &CCF_KEY_INPUT_TREE_ITEM,
    &CCF_KEY_TYPE,
    &CCF_KEY_HEXOUT_COUNT_DIRECTION,
    &CCF_KEY_HEXOUT_OPTIONS,
    &CCF_KEY_HEXOUT_START_ADDRESS,
    &CCF_KEY_INPUT,
    &CCF_KEY_MODE,
    &CCF_KEY_FILENAME,
    &CCF_KEY_OUTPUT,
    &CCF_KEY_COMPRESSION_MODE,
    &CCF_KEY_POF_KRD16_OPTIONS,
    &CCF_KEY_LOW_VOLTAGE,
    &CCF_KEY_POF_KRD1_OPTIONS,
    &CCF_KEY_CHECKSUM_USER_CODE,
    &CCF_KEY_DISABLE_CONF_DONE,
    &CCF_KEY_INCREMENT_JTAG_CODE,
    &CCF_KEY_POF_KRD2_OPTIONS,
    &CCF_KEY_JTAG_USER_CODE,
    &CCF_KEY_CLOCK_DIVISOR,
    &CCF_KEY_CLOCK_FREQUENCY,
    &CCF_KEY_USE_EXTERNAL_CLOCK,
    &CCF_KEY_USE_INTERNAL_CLOCK,
    &CCF_KEY_DEVICE,
    &CCF_KEY_LEVEL,
    &CCF_KEY_POF_KRD4_OPTIONS,
    &CCF_KEY_PROGRAMMING_FILE_TYPE,
};

// The names stand four to a line, so an index is four times the line plus the column:
// "device_sector_byte" is 5 * 4 + 0 = 20. The size is written out, so removing a name without
// lowering it would leave an empty string at the end.
constinit const PGM_NAME_TABLE<33> FLASH_DESCRIPTION_KEYS([]() -> const auto& {
    static const std::string rows[33] = {
        "manufacturer_name",  "device_name",         "silicon_id",        "memory_id",
        "memory_id_index",    "memory_type",         "memory_type_index", "mfc_id",
        "mfc_id_index",       "pembry_id",           "default_dev",       "ini",
        "extended_mode",      "tamsell_flow",        "oskaro_flow",       "startup_protected",
        "aai_mode",           "flag_status",         "die_count",         "device_bit_size",
        "device_sector_byte", "half_size",           "byte4_addressing",  "bulk_erase_time",
        "sec_erase_time",     "program_utime",       "protection_mask",   "protection_value",
        "unprotect_value",    "protection_division", "bottom_value",      "sdm_support",
        "asc_voltage",
    };
    return rows;
});

const FIO_PATH EMPTY_PATH;

// Three maps that start empty and, unlike the tables around them, can be written. Subscripting a
// map with an absent key inserts an empty vector, so a pure lookup should use find.
std::map<uint32_t, std::vector<uint32_t>> FIF_SECTOR_MAPS[3];

namespace {
// progio's memory module, registered from load time to exit.
const MEM_INITIALIZER s_memory_module("PGMIO");
}  // namespace
