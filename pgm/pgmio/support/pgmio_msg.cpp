// progio's message catalogue and the registration of its message ids.
#include "pgmio_msg.h"

#include <algorithm>
#include <iterator>

namespace {

// Entries in the order of the catalogue table below.
enum CAT_INDEX : size_t {
    CAT_OPGMIO_ADDRESS_ACROSS_DIE = 0,
    CAT_IPGMIO_ADV_SEU_DETECTION_COMPRESSED_DATA_SIZE = 1,
    CAT_IPGMIO_ADV_SEU_DETECTION_DATA_SIZE = 2,
    CAT_EPGMIO_ADV_SEU_DETECTION_LIMITED_SUPPORT = 3,
    CAT_IPGMIO_ADV_SEU_DETECTION_REGION_SENSITIVITY_PERCENT = 4,
    CAT_IPGMIO_ADV_SEU_DETECTION_SENSITIVITY_PERCENT = 5,
    CAT_IPGMIO_ADV_SEU_DETECTION_SENSITIVITY_PERCENT_TOTAL = 6,
    CAT_EPGMIO_ADV_SEU_DETECTION_SMH_LIMITED_SUPPORT = 7,
    CAT_EPGMIO_ASM_HPS_PARSE_ERROR = 8,
    CAT_OPGMIO_BAD_ADDR_SPECIFIED = 9,
    CAT_OPGMIO_BAD_NRB_ADDRESS = 10,
    CAT_OPGMIO_BAD_OPTION_ADDRESS = 11,
    CAT_WPGMIO_BAD_POF_WARNING = 12,
    CAT_IPGMIO_BITASM_INFO_MSG = 13,
    CAT_WPGMIO_BITASM_WARNING_MSG = 14,
    CAT_IPGMIO_BLK_FILE_CREATED = 15,
    CAT_OPGMIO_BOTH_REMOTE_LOCAL_FOUND = 16,
    CAT_EPGMIO_BSR_INIT_ERROR = 17,
    CAT_EPGMIO_CAN_NOT_HAVE_MULTIPLE_FILES = 18,
    CAT_EPGMIO_CANNOT_GENERATE_PMSF_WITH_STATIC_MSF = 19,
    CAT_EPGMIO_CANNOT_LOCATE_SFL_IMAGE = 20,
    CAT_OPGMIO_CANNT_GENERATE_DIFF_FILE = 21,
    CAT_OPGMIO_CANT_FIT = 22,
    CAT_WPGMIO_CANT_FIT_ASM = 23,
    CAT_EPGMIO_CANT_LOAD_CHILD_FILE = 24,
    CAT_WPGMIO_CANT_USE_CLKUSR_IN_PGMR = 25,
    CAT_IPGMIO_CB_EMULATOR_FILE_NAME = 26,
    CAT_WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE = 27,
    CAT_OPGMIO_CFG_DEVICE_DONT_SUP_RU = 28,
    CAT_OPGMIO_COF_PARSE_ERROR = 29,
    CAT_OPGMIO_COMPRESSION_FAILED = 30,
    CAT_IPGMIO_CONDONE_ERROR_CHECKS_DISABLED = 31,
    CAT_EPGMIO_CONFIGURATION_FILE_MISSING = 32,
    CAT_OPGMIO_CONFIGURATION_SCHEME_DO_NOT_SUPPORT_UPDATE = 33,
    CAT_OPGMIO_CONFIGURATION_SCHEME_MISSING_PAGE = 34,
    CAT_EPGMIO_CORRUPTED_FILE = 35,
    CAT_EPGMIO_CRC_ERROR = 36,
    CAT_YNPGMIO_CRC_MISMATCH = 37,
    CAT_EPGMIO_CRC_MISSING = 38,
    CAT_IPGMIO_CREATING_JAM_JBC_FILES = 39,
    CAT_EPGMIO_CVP_NOT_ENABLED = 40,
    CAT_EPGMIO_DATA_EXCEED_FLASH_SIZE = 41,
    CAT_IPGMIO_DATA_INTEGRITY_TAMPER_PROTECTION_ENABLED = 42,
    CAT_OPGMIO_DATA_OVERLAP = 43,
    CAT_WPGMIO_DEVICE_CANNOT_BE_FULLY_ADDRESSED = 44,
    CAT_EPGMIO_DEVICE_CANT_USE_ENCRYPTION_WITH_COMPRESSION = 45,
    CAT_WPGMIO_DEVICE_DATABASE_NOT_INSTALL = 46,
    CAT_WPGMIO_DEVICE_DOES_NOT_SUPPORT_DREXA_RU_MODE = 47,
    CAT_EPGMIO_DEVICE_DOES_NOT_SUPPORT_ENCRYPTION = 48,
    CAT_OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE = 49,
    CAT_EPGMIO_DEVICE_DOES_NOT_SUPPORT_SELECTED_MODE = 50,
    CAT_OPGMIO_DEVICE_DOES_NOT_SUPPORT_SPECIFIED_MODE = 51,
    CAT_EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT = 52,
    CAT_OPGMIO_DEVICE_MISMATCH = 53,
    CAT_WPGMIO_DISABLE_UNSUPPORTED_FEATURE = 54,
    CAT_OPGMIO_DISCONTINUED_DEVICE = 55,
    CAT_IPGMIO_DISPLAY_PR_BITSTREAM_FRAMESIZE = 56,
    CAT_IPGMIO_DISPLAY_PR_WRITE_COUNT = 57,
    CAT_IPGMIO_DISPLAY_PRPOF_ID = 58,
    CAT_WPGMIO_DUAL_IMAGES_CONTAINS_DIFF_JTAG_USER_CODE = 59,
    CAT_OPGMIO_DUPLICATE_DEVICE = 60,
    CAT_EPGMIO_DUPLICATE_FILE_TYPE = 61,
    CAT_OPGMIO_DUPLICATE_PAGE_NAME = 62,
    CAT_WPGMIO_DUPLICATE_UNIQUE_FUSE_CCERT = 63,
    CAT_WPGMIO_ED_CLK_DIV_UPDATED = 64,
    CAT_IPGMIO_EDCRC_DISABLED = 65,
    CAT_IPGMIO_EKP_FILE_CREATED = 66,
    CAT_WPGMIO_ENCRYPTED_POF_WARNING = 67,
    CAT_EPGMIO_ENCRYPTION_ENABLED_BUT_FINALIZATION_DISABLED = 68,
    CAT_EPGMIO_ENGINEERING_CERT_UNSUPPORTED_DEVICE = 69,
    CAT_EPGMIO_ERROR_BKY_IN_SOF_BUT_SIGNING_FEATURE_IS_OFF = 70,
    CAT_EPGMIO_ERROR_NO_SIGN_BECAUSE_NO_BKY_IN_SOF = 71,
    CAT_EPGMIO_EXCEED_MAX_NUMBER_OF_BKY_FILES = 72,
    CAT_OPGMIO_EXCEED_SUPPORTED_ADDRESS_RANGE = 73,
    CAT_EPGMIO_FABRIC_TAP_CERT_UNSUPPORTED_DEVICE = 74,
    CAT_EPGMIO_FAIL_TO_CREATE_FILE = 75,
    CAT_EPGMIO_FAIL_TO_EXTRACT_AES_KEY = 76,
    CAT_EPGMIO_FAIL_TO_GENERATE_ABIN_FILE = 77,
    CAT_OPGMIO_FAIL_TO_GENERATE_FIF_FILE = 78,
    CAT_EPGMIO_FAIL_TO_GENERATE_NON_JTAG_PROV_BITSTREAM = 79,
    CAT_EPGMIO_FAIL_TO_MERGE_PR_FILES = 80,
    CAT_EPGMIO_FAIL_TO_PARSE_FILE = 81,
    CAT_EPGMIO_FAIL_TO_SIGN_BITSTREAM = 82,
    CAT_EPGMIO_FAIL_TO_UPDATE_BITSTREAM = 83,
    CAT_EPGMIO_FAIL_TO_UPDATE_BITSTREAM_REASON = 84,
    CAT_WPGMIO_FAULT_INJECTION_INFO = 85,
    CAT_IPGMIO_FILE_CREATED = 86,
    CAT_EPGMIO_FILE_IO_ERROR = 87,
    CAT_EPGMIO_FINALIZE_ENCRYPTION_BUT_ENCRYPTION_DISABLED = 88,
    CAT_EPGMIO_FINALIZE_ENCRYPTION_LATER_BUT_ENCRYPTION_DISABLED = 89,
    CAT_WPGMIO_FORCE_DISABLE_CVP = 90,
    CAT_IPGMIO_FORCING_GEN_BITSTREAM = 91,
    CAT_IPGMIO_GENERATE_CB_EMULATOR_FILES = 92,
    CAT_IPGMIO_HELPER_RBF_FILE_CREATED = 93,
    CAT_OPGMIO_HEX_DATA_IN_MAIN_BLOCK = 94,
    CAT_WPGMIO_HEX_FILE_NOT_WORD_ALIGN = 95,
    CAT_EPGMIO_HPS_HIOF_GEN_ERROR = 96,
    CAT_WPGMIO_HPS_IOCSR_EARLY_IO_RELEASE_OPTION_NOT_SET = 97,
    CAT_WPGMIO_HPS_IOCSR_EARLY_IO_RELEASE_OPTION_SET = 98,
    CAT_EPGMIO_IEEE1532_NOT_SUPPORTED_YET = 99,
    CAT_OPGMIO_ILLEGAL_CONFIGURATION_SCHEME_DEVICE_CHAIN = 100,
    CAT_WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED = 101,
    CAT_WPGMIO_ILLEGAL_FREQ_SETTINGS = 102,
    CAT_OPGMIO_ILLEGAL_HLPR_DEVICE = 103,
    CAT_OPGMIO_ILLEGAL_OPTION_ADDRESS = 104,
    CAT_EPGMIO_ILLEGAL_PRPOF_ID = 105,
    CAT_EPGMIO_INCOMPATIBLE_FEATURE_ID = 106,
    CAT_EPGMIO_INCOMPATIBLE_SFL_IP = 107,
    CAT_WPGMIO_INCOMPLETE_BITSTREAM_GENERATION = 108,
    CAT_EPGMIO_INCOMPLETE_CHAIN = 109,
    CAT_OPGMIO_INCONSISTENT_ENCRYPTION_KEY = 110,
    CAT_OPGMIO_INCONSISTENT_INTERNAL_CONFIGURATION_DEVICES = 111,
    CAT_OPGMIO_INVALID_ABS_ADDR = 112,
    CAT_OPGMIO_INVALID_ADDR_SPECIFIED = 113,
    CAT_OPGMIO_INVALID_ASC_PROG_FILE = 114,
    CAT_EPGMIO_INVALID_ASM_MODE_FOR_DEVICE = 115,
    CAT_OPGMIO_INVALID_BIN_FILE = 116,
    CAT_EPGMIO_INVALID_BKY_FILE = 117,
    CAT_OPGMIO_INVALID_BLOCK_ADDR = 118,
    CAT_EPGMIO_INVALID_CANCELLATION_KEY = 119,
    CAT_OPGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD = 120,
    CAT_EPGMIO_INVALID_EKP_INPUT_FILE = 121,
    CAT_EPGMIO_INVALID_FILE = 122,
    CAT_EPGMIO_INVALID_FREQUENCY = 123,
    CAT_EPGMIO_INVALID_FUSE_COUNTER_VALUE = 124,
    CAT_OPGMIO_INVALID_HEX_FILE = 125,
    CAT_EPGMIO_INVALID_HIOF_COF = 126,
    CAT_EPGMIO_INVALID_IDENTIFIER_VALUE = 127,
    CAT_EPGMIO_INVALID_INPUT_FILE = 128,
    CAT_OPGMIO_INVALID_MODE_FOR_DEVICE = 129,
    CAT_OPGMIO_INVALID_MODE_FOR_FILE = 130,
    CAT_OPGMIO_INVALID_PAGE_NUMBER = 131,
    CAT_OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE = 132,
    CAT_OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE = 133,
    CAT_OPGMIO_INVALID_PAGE_NUMBER_FOR_TARGET_DEVICE = 134,
    CAT_OPGMIO_INVALID_PAGES = 135,
    CAT_EPGMIO_INVALID_PR_SLOT_VALUE = 136,
    CAT_EPGMIO_INVALID_RMA_COUNTER_VALUE = 137,
    CAT_OPGMIO_INVALID_SETTING_FOR_HEXPOF_FILE = 138,
    CAT_OPGMIO_INVALID_SETTING_FOR_KRDSBIN_FILE = 139,
    CAT_OPGMIO_INVALID_START_ADDR_SPECIFIED = 140,
    CAT_WPGMIO_INVALID_UFM_SOURCE = 141,
    CAT_EPGMIO_IPS_DEVICE_MISMATCH = 142,
    CAT_IPGMIO_ISP_SOURCE_IMAGE = 143,
    CAT_WPGMIO_ISW_UPDATE = 144,
    CAT_EPGMIO_JCF_DEVICE_MISMATCH = 145,
    CAT_EPGMIO_K10_RSU_UPGRADE_COMBINED_BS_ONLY_ACCEPT_ADDR_0 = 146,
    CAT_WPGMIO_KIII_SOF_ADVISORY = 147,
    CAT_EPGMIO_KRON6K_HAS_NO_JAM_SUPPORT = 148,
    CAT_OPGMIO_LOCAL_UPDATE_PAGE_SETTINGS = 149,
    CAT_OPGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES = 150,
    CAT_IPGMIO_MAP_FILE_INFO = 151,
    CAT_EPGMIO_MISMATCH_ON_DEVICE_NAME = 152,
    CAT_EPGMIO_MISMATCH_ON_INPUT_DATA_SIZE = 153,
    CAT_EPGMIO_MISMATCH_ON_INPUT_DEVICE_NAME = 154,
    CAT_OPGMIO_MISMATCH_ON_PROG_MODE = 155,
    CAT_WPGMIO_MISMATCH_ON_PROG_MODE_WARNING = 156,
    CAT_EPGMIO_MISSING_FILE = 157,
    CAT_EPGMIO_MISSING_INITIALIZATION_VECTOR = 158,
    CAT_EPGMIO_MISSING_INPUT_FILE = 159,
    CAT_EPGMIO_MISSING_KEY_STORAGE = 160,
    CAT_EPGMIO_MISSING_KEY_WRAPPING = 161,
    CAT_EPGMIO_MISSING_OUTPUT_FILE = 162,
    CAT_OPGMIO_MISSING_REMOTE_UPDATE_FILE = 163,
    CAT_EPGMIO_MIXED_FIXED_FREQUENCY = 164,
    CAT_EPGMIO_MPII_SYNTAX_ERROR = 165,
    CAT_EPGMIO_MSG_CPF_DOES_NOT_SUPPORT_DEVICE = 166,
    CAT_OPGMIO_MULTIPLE_HEX_FILES = 167,
    CAT_EPGMIO_NJP_BEK_PROGRAMMING_NOT_SUPPORTED = 168,
    CAT_OPGMIO_NO_FILE_NAME = 169,
    CAT_IPGMIO_NO_ISW_UPDATE = 170,
    CAT_OPGMIO_NO_OLD_POF_FILE = 171,
    CAT_EPGMIO_NO_PROGRAMMING_FILE = 172,
    CAT_OPGMIO_NO_SOF_FILE = 173,
    CAT_OPGMIO_NON_RMT_UPD_POF = 174,
    CAT_EPGMIO_NOT_1532_DEVICE = 175,
    CAT_OPGMIO_ONLY_SOF_FILE = 176,
    CAT_EPGMIO_OUT_OF_ORDER_PAGES = 177,
    CAT_OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED = 178,
    CAT_EPGMIO_PARTIAL_MISSING_FILE = 179,
    CAT_EPGMIO_PARTITION_CANT_FIT = 180,
    CAT_EPGMIO_PFL_MULTIPLE_FLASH_PROGRAMMING_NOT_SUPPORTED = 181,
    CAT_EPGMIO_PGMIO_ASM_DEVICE_MISMATCH = 182,
    CAT_WPGMIO_PGMIO_ASM_DEVICE_MISMATCH = 183,
    CAT_EPGMIO_PGMIO_BSR_DEV_PIN_MISSING = 184,
    CAT_EPGMIO_PGMIO_BSR_IPS_TAG_MISING = 185,
    CAT_EPGMIO_PGMIO_BSR_UNKNOWN_ERROR = 186,
    CAT_EPGMIO_PGMIO_BSR_UNKNOWN_PIN = 187,
    CAT_EPGMIO_PGMIO_BSR_VALUE_MISSING = 188,
    CAT_EPGMIO_PGMIO_BSR_VERION_MISSING = 189,
    CAT_OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP = 190,
    CAT_WPGMIO_PGMIO_FLIPPING_BIT = 191,
    CAT_WPGMIO_PGMIO_FLIPPING_K4_BIT = 192,
    CAT_OPGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR = 193,
    CAT_EPGMIO_PR_COMPRESSION_NOT_SUPPORTED = 194,
    CAT_EPGMIO_PR_COMPRESSION_NOT_SUPPORTED_WHEN_CVP_ENABLED = 195,
    CAT_EPGMIO_PR_MASK_UNFOUND = 196,
    CAT_EPGMIO_PR_REGION_OVERLAP_VERTICALLY_IN_SCRUB = 197,
    CAT_IPGMIO_PUF_ACTIVATION_ERROR_BIT_RATE = 198,
    CAT_OPGMIO_REMOTE_UPDATE_INVALID_PAGES = 199,
    CAT_IPGMIO_RPD_FILE_INFO = 200,
    CAT_OPGMIO_SFL_HLPR_DEVICE_MISSING = 201,
    CAT_EPGMIO_SIGN_LATER_BUT_NO_BKY_IN_SOF = 202,
    CAT_WPGMIO_SIGNATURE_TOO_MANY_SOF_ITEMS = 203,
    CAT_IPGMIO_SKIP_ENCRYPTION_FINALIZATION = 204,
    CAT_IPGMIO_SKIP_SIGNING = 205,
    CAT_EPGMIO_SOF_NO_ADV_SEU_DETECTION = 206,
    CAT_EPGMIO_SP_MISMATCH_ON_DEVICE_NAME = 207,
    CAT_IPGMIO_SPECIFY_SIGNED_CERTIFICATE_GENERATION_OPTIONS = 208,
    CAT_EPGMIO_SVF_CANTSUPPORT_SAMPLE = 209,
    CAT_EPGMIO_SVF_DOES_NOT_SUPPORT = 210,
    CAT_EPGMIO_SVF_NOT_SUPPORTED_FOR_SDM_DEVICE = 211,
    CAT_EPGMIO_SYNTAX_ERROR = 212,
    CAT_WPGMIO_TEV10_POR_SCHEME_SETTING_WARNING = 213,
    CAT_IPGMIO_UNKNOWN_TAG_ENCOUNTERED = 214,
    CAT_OPGMIO_UNRECOGNIZED_ADAPTER = 215,
    CAT_EPGMIO_UNRECOGNIZED_CONFIGURATION_DEVICE = 216,
    CAT_EPGMIO_UNSUPPORTED_CHILD_DEVICE = 217,
    CAT_EPGMIO_UNSUPPORTED_CONFIG_FILE = 218,
    CAT_EPGMIO_UNSUPPORTED_DEVICE = 219,
    CAT_EPGMIO_UNSUPPORTED_FILE_EXTENSION = 220,
    CAT_EPGMIO_UNSUPPORTED_HPS_BITSTREAM = 221,
    CAT_EPGMIO_UNSUPPORTED_HPS_IOCSR = 222,
    CAT_OPGMIO_UNSUPPORTED_MULTIPLE_SOF_PAGE = 223,
    CAT_WPGMIO_UPDATE_OPTION_BIT = 224,
    CAT_WPGMIO_USE_NEW_PATH = 225,
    CAT_IPGMIO_USING_INI_SPECIFIED_CRAM_CRC_VALUE = 226,
    CAT_IPGMIO_USING_INI_SPECIFIED_DEVICE_ID_VALUE = 227,
    CAT_IPGMIO_USING_INI_SPECIFIED_PLC_FINE_TUING = 228,
    CAT_IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING = 229,
    CAT_IPGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY = 230,
    CAT_WPGMIO_WARNING_SIGNED_WITH_DAP_ENABLED = 231,
    CAT_EPGMIO_XML_ERROR = 232,
    CAT_EPGMIO_XML_INIT_ERROR = 233,
    CAT_COUNT
};

constexpr PGMIO_MSG_INFO k_catalogue[] = {
    {14995, MSG_KIND::PROMPT, "OPGMIO_ADDRESS_ACROSS_DIE", "pgmio_msg_address_across_die",
     "%1!s! does not support burst read across different flash die./OPGMIO_ADDRESS_ACROSS_DIE",
     1, 0},
    {11681, MSG_KIND::INFO, "IPGMIO_ADV_SEU_DETECTION_COMPRESSED_DATA_SIZE", "pgmio_msg_adv_seu_detection_compressed_data_size",
     "Advanced SEU Detection data for the current design is compressed to %1!d! bytes./IPGMIO_ADV_SEU_DETECTION_COMPRESSED_DATA_SIZE",
     1, 0},
    {210109, MSG_KIND::INFO, "IPGMIO_ADV_SEU_DETECTION_DATA_SIZE", "pgmio_msg_adv_seu_detection_data_size",
     "Advanced SEU Detection data size is %1!d! bytes/IPGMIO_ADV_SEU_DETECTION_DATA_SIZE",
     1, 0},
    {18565, MSG_KIND::ERROR, "EPGMIO_ADV_SEU_DETECTION_LIMITED_SUPPORT", "pgmio_msg_adv_seu_detection_limited_support",
     "The SEU sensitivity map (.smh) file for the device cannot support more than %1!d! groupings for %2!d! ASD regions in the design. No SMH file will be generated for the design./EPGMIO_ADV_SEU_DETECTION_LIMITED_SUPPORT",
     2, 0},
    {11626, MSG_KIND::INFO, "IPGMIO_ADV_SEU_DETECTION_REGION_SENSITIVITY_PERCENT", "pgmio_msg_adv_seu_detection_region_sensitivity_percent",
     "%1!d!% of device bits are critical for ASD region %2!d!/IPGMIO_ADV_SEU_DETECTION_REGION_SENSITIVITY_PERCENT",
     2, 0},
    {210110, MSG_KIND::INFO, "IPGMIO_ADV_SEU_DETECTION_SENSITIVITY_PERCENT", "pgmio_msg_adv_seu_detection_sensitivity_percent",
     "Device has %1!d!% critical bits/IPGMIO_ADV_SEU_DETECTION_SENSITIVITY_PERCENT",
     1, 0},
    {11715, MSG_KIND::INFO, "IPGMIO_ADV_SEU_DETECTION_SENSITIVITY_PERCENT_TOTAL", "pgmio_msg_adv_seu_detection_sensitivity_percent_total",
     "%1!d!% of device bits are design critical bits, with some bits shared across the %2!d! ASD regions./IPGMIO_ADV_SEU_DETECTION_SENSITIVITY_PERCENT_TOTAL",
     2, 0},
    {18909, MSG_KIND::ERROR, "EPGMIO_ADV_SEU_DETECTION_SMH_LIMITED_SUPPORT", "pgmio_msg_adv_seu_detection_smh_limited_support",
     "The SEU sensitivity map (.smh) file for the device cannot support more than %1!d! ASD regions. No SMH file will be generated for the design./EPGMIO_ADV_SEU_DETECTION_SMH_LIMITED_SUPPORT",
     1, 0},
    {11712, MSG_KIND::ERROR, "EPGMIO_ASM_HPS_PARSE_ERROR", "pgmio_msg_asm_hps_parse_error",
     "Illegal value or string encountered while parsing ASM HPS string/EPGMIO_ASM_HPS_PARSE_ERROR",
     0, 0},
    {210070, MSG_KIND::PROMPT, "OPGMIO_BAD_ADDR_SPECIFIED", "pgmio_msg_bad_addr_specified",
     "Start and/or end address exceeds memory size/OPGMIO_BAD_ADDR_SPECIFIED",
     0, 0},
    {210121, MSG_KIND::PROMPT, "OPGMIO_BAD_NRB_ADDRESS", "pgmio_msg_bad_nrb_address",
     "NAND flash reserved block address specified (%1!s!) overlaps with the %4!s! data in page %2!s! (%3!s!) of the flash device/OPGMIO_BAD_NRB_ADDRESS",
     4, 0},
    {210092, MSG_KIND::PROMPT, "OPGMIO_BAD_OPTION_ADDRESS", "pgmio_msg_bad_option_address",
     "Option address specified (%1!s!) overlaps with the %4!s! data in page %2!s! (%3!s!) of the flash device/OPGMIO_BAD_OPTION_ADDRESS",
     4, 0},
    {16269, MSG_KIND::WARNING, "WPGMIO_BAD_POF_WARNING", "pgmio_msg_bad_pof_warning",
     "%1!s! is detected as bad POF/WPGMIO_BAD_POF_WARNING",
     1, 0},
    {19848, MSG_KIND::INFO, "IPGMIO_BITASM_INFO_MSG", "pgmio_msg_bitasm_info_msg",
     "%1!s!/IPGMIO_BITASM_INFO_MSG",
     1, 0},
    {19729, MSG_KIND::WARNING, "WPGMIO_BITASM_WARNING_MSG", "pgmio_msg_bitasm_warning_msg",
     "%1!s!/WPGMIO_BITASM_WARNING_MSG",
     1, 0},
    {17867, MSG_KIND::INFO, "IPGMIO_BLK_FILE_CREATED", "pgmio_msg_blk_file_created",
     "Created BLK file %1!s!/IPGMIO_BLK_FILE_CREATED",
     1, 0},
    {210052, MSG_KIND::PROMPT, "OPGMIO_BOTH_REMOTE_LOCAL_FOUND", "pgmio_msg_both_remote_local_found",
     "File cannot contain SRAM Object Files with both remote update and local update enabled/OPGMIO_BOTH_REMOTE_LOCAL_FOUND",
     0, 0},
    {210072, MSG_KIND::ERROR, "EPGMIO_BSR_INIT_ERROR", "pgmio_msg_bsr_init_error",
     "Can't initialize or parse file %1!s!/EPGMIO_BSR_INIT_ERROR",
     1, 0},
    {210043, MSG_KIND::ERROR, "EPGMIO_CAN_NOT_HAVE_MULTIPLE_FILES", "pgmio_msg_can_not_have_multiple_files",
     "Can't generate %1!s! file for more than one programming file/EPGMIO_CAN_NOT_HAVE_MULTIPLE_FILES",
     1, 0},
    {18604, MSG_KIND::ERROR, "EPGMIO_CANNOT_GENERATE_PMSF_WITH_STATIC_MSF", "pgmio_msg_cannot_generate_pmsf_with_static_msf",
     "A PR region's MSF is expected, but a static region's MSF (%1!s!) is given./EPGMIO_CANNOT_GENERATE_PMSF_WITH_STATIC_MSF",
     1, 0},
    {14550, MSG_KIND::ERROR, "EPGMIO_CANNOT_LOCATE_SFL_IMAGE", "pgmio_msg_cannot_locate_sfl_image",
     "Can not locate the SFL sof file: %1!s!/EPGMIO_CANNOT_LOCATE_SFL_IMAGE",
     1, 0},
    {210049, MSG_KIND::PROMPT, "OPGMIO_CANNT_GENERATE_DIFF_FILE", "pgmio_msg_cannt_generate_diff_file",
     "Programmer Object File is corrupted/OPGMIO_CANNT_GENERATE_DIFF_FILE",
     0, 0},
    {210021, MSG_KIND::PROMPT, "OPGMIO_CANT_FIT", "pgmio_msg_cant_fit",
     "Size of file(s) in %1!s! exceeds memory capacity/OPGMIO_CANT_FIT",
     1, 0},
    {210053, MSG_KIND::WARNING, "WPGMIO_CANT_FIT_ASM", "pgmio_msg_cant_fit_asm",
     "Size of device data exceeds memory capacity of configuration device/WPGMIO_CANT_FIT_ASM",
     0, 1},
    {210089, MSG_KIND::ERROR, "EPGMIO_CANT_LOAD_CHILD_FILE", "pgmio_msg_cant_load_child_file",
     "Can't attach File %1!s!/EPGMIO_CANT_LOAD_CHILD_FILE",
     1, 0},
    {210060, MSG_KIND::WARNING, "WPGMIO_CANT_USE_CLKUSR_IN_PGMR", "pgmio_msg_cant_use_clkusr_in_pgmr",
     "CLKUSR option turned off for programming/WPGMIO_CANT_USE_CLKUSR_IN_PGMR",
     0, 0},
    {210102, MSG_KIND::INFO, "IPGMIO_CB_EMULATOR_FILE_NAME", "pgmio_msg_cb_emulator_file_name",
     "Generating CB Emulator files: %1!s! and %2!s!/IPGMIO_CB_EMULATOR_FILE_NAME",
     2, 0},
    {210059, MSG_KIND::WARNING, "WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE", "pgmio_msg_cfg_dev_do_not_support_update",
     "Configuration device %1!s! does not support remote or local update/WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE",
     1, 0},
    {210048, MSG_KIND::PROMPT, "OPGMIO_CFG_DEVICE_DONT_SUP_RU", "pgmio_msg_cfg_device_dont_sup_ru",
     "Configuration device %1!s! does not support remote or local update/OPGMIO_CFG_DEVICE_DONT_SUP_RU",
     1, 0},
    {210061, MSG_KIND::PROMPT, "OPGMIO_COF_PARSE_ERROR", "pgmio_msg_cof_parse_error",
     "Illegal value or string encountered while parsing Conversion Setup File/OPGMIO_COF_PARSE_ERROR",
     0, 0},
    {210091, MSG_KIND::PROMPT, "OPGMIO_COMPRESSION_FAILED", "pgmio_msg_compression_failed",
     "Compressed data size is greater than the uncompressed data size. Turn off the compression for enhanced configuration device./OPGMIO_COMPRESSION_FAILED",
     0, 0},
    {210098, MSG_KIND::INFO, "IPGMIO_CONDONE_ERROR_CHECKS_DISABLED", "pgmio_msg_condone_error_checks_disabled",
     "Active Serial/Parallel mode CONF_DONE pin error check is disabled/IPGMIO_CONDONE_ERROR_CHECKS_DISABLED",
     0, 0},
    {210005, MSG_KIND::ERROR, "EPGMIO_CONFIGURATION_FILE_MISSING", "pgmio_msg_configuration_file_missing",
     "Device index %1!d! is not associated with a specified programming file/EPGMIO_CONFIGURATION_FILE_MISSING",
     1, 0},
    {16048, MSG_KIND::PROMPT, "OPGMIO_CONFIGURATION_SCHEME_DO_NOT_SUPPORT_UPDATE", "pgmio_msg_configuration_scheme_do_not_support_update",
     "The compiled configuration mode %1!s! does not support %2!s!/OPGMIO_CONFIGURATION_SCHEME_DO_NOT_SUPPORT_UPDATE",
     2, 0},
    {16049, MSG_KIND::PROMPT, "OPGMIO_CONFIGURATION_SCHEME_MISSING_PAGE", "pgmio_msg_configuration_scheme_missing_page",
     "The compiled configuration mode %1!s! must have %2!d! page(s) of data/OPGMIO_CONFIGURATION_SCHEME_MISSING_PAGE",
     2, 0},
    {19192, MSG_KIND::ERROR, "EPGMIO_CORRUPTED_FILE", "pgmio_msg_corrupted_file",
     "File %1!s! is %2!s! - %3!s!/EPGMIO_CORRUPTED_FILE",
     3, 0},
    {210026, MSG_KIND::ERROR, "EPGMIO_CRC_ERROR", "pgmio_msg_crc_error",
     "File %1!s! is corrupted/EPGMIO_CRC_ERROR",
     1, 0},
    {210003, MSG_KIND::YES_NO, "YNPGMIO_CRC_MISMATCH", "pgmio_msg_crc_mismatch",
     "JEDEC STAPL Format File, Jam STAPL Byte Code 2.0 File, SRAM Object File, or Programmer Object File contains cyclic redundancy check code %1!x! that does not match expected CRC code %2!x!. Do you want to ignore CRC code and add file to JTAG chain?/YNPGMIO_CRC_MISMATCH",
     2, 0},
    {210002, MSG_KIND::ERROR, "EPGMIO_CRC_MISSING", "pgmio_msg_crc_missing",
     "JEDEC STAPL Format File or Jam STAPL Byte Code 2.0 File must have cyclic redundancy check code/EPGMIO_CRC_MISSING",
     0, 0},
    {210117, MSG_KIND::INFO, "IPGMIO_CREATING_JAM_JBC_FILES", "pgmio_msg_creating_jam_jbc_files",
     "Created JAM or JBC file for the specified chain: %1!s!/IPGMIO_CREATING_JAM_JBC_FILES",
     1, 0},
    {210123, MSG_KIND::ERROR, "EPGMIO_CVP_NOT_ENABLED", "pgmio_msg_cvp_not_enabled",
     "SOF %1!s! for device %2!s! is not compiled for CvP./EPGMIO_CVP_NOT_ENABLED",
     2, 0},
    {21739, MSG_KIND::ERROR, "EPGMIO_DATA_EXCEED_FLASH_SIZE", "pgmio_msg_data_exceed_flash_size",
     "Size of device data exceeds the memory capacity of %1!s!, and %1!s! does not support cascaded device chain./EPGMIO_DATA_EXCEED_FLASH_SIZE",
     1, 0},
    {210119, MSG_KIND::INFO, "IPGMIO_DATA_INTEGRITY_TAMPER_PROTECTION_ENABLED", "pgmio_msg_data_integrity_tamper_protection_enabled",
     "EKP file %1!s! sets the tamper protection bit/IPGMIO_DATA_INTEGRITY_TAMPER_PROTECTION_ENABLED",
     1, 0},
    {210064, MSG_KIND::PROMPT, "OPGMIO_DATA_OVERLAP", "pgmio_msg_data_overlap",
     "The requested address range for page %1!s! (%2!s!) overlaps with the address range for page %3!s! (%4!s!)/OPGMIO_DATA_OVERLAP",
     4, 0},
    {210104, MSG_KIND::WARNING, "WPGMIO_DEVICE_CANNOT_BE_FULLY_ADDRESSED", "pgmio_msg_device_cannot_be_fully_addressed",
     "Size of configuration device exceeds addressing capacity of controller/WPGMIO_DEVICE_CANNOT_BE_FULLY_ADDRESSED",
     0, 0},
    {18151, MSG_KIND::ERROR, "EPGMIO_DEVICE_CANT_USE_ENCRYPTION_WITH_COMPRESSION", "pgmio_msg_device_cant_use_encryption_with_compression",
     "Device %1!s! does not support using bitstream encryption and bitstream compression features simultaneously./EPGMIO_DEVICE_CANT_USE_ENCRYPTION_WITH_COMPRESSION",
     1, 0},
    {210120, MSG_KIND::WARNING, "WPGMIO_DEVICE_DATABASE_NOT_INSTALL", "pgmio_msg_device_database_not_install",
     "%1!s! information is incomplete. The ISP clamp functionality will be disabled./WPGMIO_DEVICE_DATABASE_NOT_INSTALL",
     1, 0},
    {19203, MSG_KIND::WARNING, "WPGMIO_DEVICE_DOES_NOT_SUPPORT_DREXA_RU_MODE", "pgmio_msg_device_does_not_support_drexa_ru_mode",
     "'Configure device from CFM0 only' option has been turned on in Programming Object File, but the target device does not support this feature. The target device will ignore this option./WPGMIO_DEVICE_DOES_NOT_SUPPORT_DREXA_RU_MODE",
     0, 0},
    {18213, MSG_KIND::ERROR, "EPGMIO_DEVICE_DOES_NOT_SUPPORT_ENCRYPTION", "pgmio_msg_device_does_not_support_encryption",
     "Device %1!s! does not support using bitstream encryption during %2!s! mode. Disable the encryption feature to generate a bitstream./EPGMIO_DEVICE_DOES_NOT_SUPPORT_ENCRYPTION",
     2, 0},
    {210025, MSG_KIND::PROMPT, "OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE", "pgmio_msg_device_does_not_support_mode",
     "Device %1!s! does not support selected mode/OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE",
     1, 0},
    {22264, MSG_KIND::ERROR, "EPGMIO_DEVICE_DOES_NOT_SUPPORT_SELECTED_MODE", "pgmio_msg_device_does_not_support_selected_mode",
     "Device %1!s! does not support the selected mode (%2!s!)./EPGMIO_DEVICE_DOES_NOT_SUPPORT_SELECTED_MODE",
     2, 0},
    {16051, MSG_KIND::PROMPT, "OPGMIO_DEVICE_DOES_NOT_SUPPORT_SPECIFIED_MODE", "pgmio_msg_device_does_not_support_specified_mode",
     "Device %1!s! does not support %2!s! scheme/OPGMIO_DEVICE_DOES_NOT_SUPPORT_SPECIFIED_MODE",
     2, 0},
    {210066, MSG_KIND::ERROR, "EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT", "pgmio_msg_device_has_no_jamsvf_support",
     "JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector Format Files, and In System Configuration Files do not support %1!s! device/EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT",
     1, 0},
    {210014, MSG_KIND::PROMPT, "OPGMIO_DEVICE_MISMATCH", "pgmio_msg_device_mismatch",
     "Configuration device %2!s! cannot configure device %1!s!/OPGMIO_DEVICE_MISMATCH",
     2, 0},
    {11957, MSG_KIND::WARNING, "WPGMIO_DISABLE_UNSUPPORTED_FEATURE", "pgmio_msg_disable_unsupported_feature",
     "%1!s! is currently not supported on this device and will be disabled/WPGMIO_DISABLE_UNSUPPORTED_FEATURE",
     1, 1},
    {210125, MSG_KIND::PROMPT, "OPGMIO_DISCONTINUED_DEVICE", "pgmio_msg_discontinued_device",
     "Configuration device %1!s! has been discontinued./OPGMIO_DISCONTINUED_DEVICE",
     1, 0},
    {13212, MSG_KIND::INFO, "IPGMIO_DISPLAY_PR_BITSTREAM_FRAMESIZE", "pgmio_msg_display_pr_bitstream_framesize",
     "The PR bitstream framesize value is %1!d!/IPGMIO_DISPLAY_PR_BITSTREAM_FRAMESIZE",
     1, 0},
    {13211, MSG_KIND::INFO, "IPGMIO_DISPLAY_PR_WRITE_COUNT", "pgmio_msg_display_pr_write_count",
     "The pr_write_count parameter value is %1!d!/IPGMIO_DISPLAY_PR_WRITE_COUNT",
     1, 0},
    {14757, MSG_KIND::INFO, "IPGMIO_DISPLAY_PRPOF_ID", "pgmio_msg_display_prpof_id",
     "The PR bitstream ID is %1!s!/IPGMIO_DISPLAY_PRPOF_ID",
     1, 0},
    {18385, MSG_KIND::WARNING, "WPGMIO_DUAL_IMAGES_CONTAINS_DIFF_JTAG_USER_CODE", "pgmio_msg_dual_images_contains_diff_jtag_user_code",
     "Programming Object File contains dual images, with different JTAG user codes 0x%1!08X! and 0x%2!08X!. If you require a common JTAG user code for both images, change the JTAG user code in the General tab of the Device and Pin Options dialog box./WPGMIO_DUAL_IMAGES_CONTAINS_DIFF_JTAG_USER_CODE",
     2, 0},
    {210055, MSG_KIND::PROMPT, "OPGMIO_DUPLICATE_DEVICE", "pgmio_msg_duplicate_device",
     "Device name %1!s! already exists/OPGMIO_DUPLICATE_DEVICE",
     1, 0},
    {22095, MSG_KIND::ERROR, "EPGMIO_DUPLICATE_FILE_TYPE", "pgmio_msg_duplicate_file_type",
     "Found duplicate %1!s! file, %2!s! and %3!s!./EPGMIO_DUPLICATE_FILE_TYPE",
     3, 0},
    {16054, MSG_KIND::PROMPT, "OPGMIO_DUPLICATE_PAGE_NAME", "pgmio_msg_duplicate_page_name",
     "Found duplicate or invalid name for %1!s! with page_flags of %2!d!/OPGMIO_DUPLICATE_PAGE_NAME",
     2, 0},
    {22101, MSG_KIND::WARNING, "WPGMIO_DUPLICATE_UNIQUE_FUSE_CCERT", "pgmio_msg_duplicate_unique_fuse_ccert",
     "Ignore FUSE compact certificate file '%1!s!'. A FUSE compact certificate file subtype %2!s! with the same counter value already exists./WPGMIO_DUPLICATE_UNIQUE_FUSE_CCERT",
     2, 0},
    {18890, MSG_KIND::WARNING, "WPGMIO_ED_CLK_DIV_UPDATED", "pgmio_msg_ed_clk_div_updated",
     "The CRC error detection clock divisor has been changed to %2!d!, because the previous divisor %1!d! is not supported by the current device./WPGMIO_ED_CLK_DIV_UPDATED",
     2, 0},
    {17909, MSG_KIND::INFO, "IPGMIO_EDCRC_DISABLED", "pgmio_msg_edcrc_disabled",
     "Error detection has been disabled/IPGMIO_EDCRC_DISABLED",
     0, 0},
    {210118, MSG_KIND::INFO, "IPGMIO_EKP_FILE_CREATED", "pgmio_msg_ekp_file_created",
     "Created EKP file %1!s!/IPGMIO_EKP_FILE_CREATED",
     1, 0},
    {16259, MSG_KIND::WARNING, "WPGMIO_ENCRYPTED_POF_WARNING", "pgmio_msg_encrypted_pof_warning",
     "Encrypted Programmer Object File only option had been enabled. However you do not encrypt all pages bitstream/WPGMIO_ENCRYPTED_POF_WARNING",
     0, 0},
    {20585, MSG_KIND::ERROR, "EPGMIO_ENCRYPTION_ENABLED_BUT_FINALIZATION_DISABLED", "pgmio_msg_encryption_enabled_but_finalization_disabled",
     "The file %1!s! was compiled with the bitstream encryption feature enabled but the encryption finalization option is not enabled./EPGMIO_ENCRYPTION_ENABLED_BUT_FINALIZATION_DISABLED",
     1, 0},
    {21758, MSG_KIND::ERROR, "EPGMIO_ENGINEERING_CERT_UNSUPPORTED_DEVICE", "pgmio_msg_engineering_cert_unsupported_device",
     "Device %1!s! is not supported for engineering certificate generation./EPGMIO_ENGINEERING_CERT_UNSUPPORTED_DEVICE",
     1, 0},
    {20387, MSG_KIND::ERROR, "EPGMIO_ERROR_BKY_IN_SOF_BUT_SIGNING_FEATURE_IS_OFF", "pgmio_msg_error_bky_in_sof_but_signing_feature_is_off",
     "The specified file %1!s! contains root key information (.bky). However, the programming file is not signed because signing feature is disabled./EPGMIO_ERROR_BKY_IN_SOF_BUT_SIGNING_FEATURE_IS_OFF",
     1, 0},
    {20390, MSG_KIND::ERROR, "EPGMIO_ERROR_NO_SIGN_BECAUSE_NO_BKY_IN_SOF", "pgmio_msg_error_no_sign_because_no_bky_in_sof",
     "The signing feature is enabled. However, programming file is not signed because the specified file %1!s! does not contain root key information (.bky)/EPGMIO_ERROR_NO_SIGN_BECAUSE_NO_BKY_IN_SOF",
     1, 0},
    {22079, MSG_KIND::ERROR, "EPGMIO_EXCEED_MAX_NUMBER_OF_BKY_FILES", "pgmio_msg_exceed_max_number_of_bky_files",
     "Total numbers of public root key file (.bky) specified exceed the maximum of %1!d! allowed./EPGMIO_EXCEED_MAX_NUMBER_OF_BKY_FILES",
     1, 0},
    {14994, MSG_KIND::PROMPT, "OPGMIO_EXCEED_SUPPORTED_ADDRESS_RANGE", "pgmio_msg_exceed_supported_address_range",
     "%1!s! does not support address beyond %2!s!Mb/OPGMIO_EXCEED_SUPPORTED_ADDRESS_RANGE",
     2, 0},
    {22062, MSG_KIND::ERROR, "EPGMIO_FABRIC_TAP_CERT_UNSUPPORTED_DEVICE", "pgmio_msg_fabric_tap_cert_unsupported_device",
     "Device %1!s! is not supported for fabric tap enable certificate generation./EPGMIO_FABRIC_TAP_CERT_UNSUPPORTED_DEVICE",
     1, 0},
    {20398, MSG_KIND::ERROR, "EPGMIO_FAIL_TO_CREATE_FILE", "pgmio_msg_fail_to_create_file",
     "Failed to create %1!s! file %2!s!. %3!s!/EPGMIO_FAIL_TO_CREATE_FILE",
     3, 0},
    {21589, MSG_KIND::ERROR, "EPGMIO_FAIL_TO_EXTRACT_AES_KEY", "pgmio_msg_fail_to_extract_aes_key",
     "Cannot retrieve encryption key from %1!s!. Make sure the encryption key file (*.bek) is valid and you enter the correct passphrase./EPGMIO_FAIL_TO_EXTRACT_AES_KEY",
     1, 0},
    {17918, MSG_KIND::ERROR, "EPGMIO_FAIL_TO_GENERATE_ABIN_FILE", "pgmio_msg_fail_to_generate_abin_file",
     "Can't generate the encrypted Hard Processor System (HPS) data. Verify that you are using the correct HPS data file and commands./EPGMIO_FAIL_TO_GENERATE_ABIN_FILE",
     0, 0},
    {17949, MSG_KIND::PROMPT, "OPGMIO_FAIL_TO_GENERATE_FIF_FILE", "pgmio_msg_fail_to_generate_fif_file",
     "Can't create Fault Injection File. Verify that you are using the uncompressed Raw Binary File./OPGMIO_FAIL_TO_GENERATE_FIF_FILE",
     0, 0},
    {22134, MSG_KIND::ERROR, "EPGMIO_FAIL_TO_GENERATE_NON_JTAG_PROV_BITSTREAM", "pgmio_msg_fail_to_generate_non_jtag_prov_bitstream",
     "Cannot generate a non-JTAG provisioning bitstream. %1!s!/EPGMIO_FAIL_TO_GENERATE_NON_JTAG_PROV_BITSTREAM",
     1, 0},
    {12398, MSG_KIND::ERROR, "EPGMIO_FAIL_TO_MERGE_PR_FILES", "pgmio_msg_fail_to_merge_pr_files",
     "Failed to merge input %1!s! files/EPGMIO_FAIL_TO_MERGE_PR_FILES",
     1, 0},
    {20399, MSG_KIND::ERROR, "EPGMIO_FAIL_TO_PARSE_FILE", "pgmio_msg_fail_to_parse_file",
     "Failed to parse %1!s! file %2!s!. %3!s!/EPGMIO_FAIL_TO_PARSE_FILE",
     3, 0},
    {20343, MSG_KIND::ERROR, "EPGMIO_FAIL_TO_SIGN_BITSTREAM", "pgmio_msg_fail_to_sign_bitstream",
     "Failed to sign the bitstream. %1!s!/EPGMIO_FAIL_TO_SIGN_BITSTREAM",
     1, 0},
    {20352, MSG_KIND::ERROR, "EPGMIO_FAIL_TO_UPDATE_BITSTREAM", "pgmio_msg_fail_to_update_bitstream",
     "Failed to %1!s! the bitstream through python script %2!s!/EPGMIO_FAIL_TO_UPDATE_BITSTREAM",
     2, 0},
    {20355, MSG_KIND::ERROR, "EPGMIO_FAIL_TO_UPDATE_BITSTREAM_REASON", "pgmio_msg_fail_to_update_bitstream_reason",
     "%1!s!/EPGMIO_FAIL_TO_UPDATE_BITSTREAM_REASON",
     1, 0},
    {16387, MSG_KIND::WARNING, "WPGMIO_FAULT_INJECTION_INFO", "pgmio_msg_fault_injection_info",
     "Inject fault at SOF frame %1!d!, bit(s): %2!s!\n\t\tBS frame %3!d!, bit(s): %4!s!\n\t\tEDCRC frame %5!d!, bit(s): %6!s!/WPGMIO_FAULT_INJECTION_INFO",
     6, 0},
    {20397, MSG_KIND::INFO, "IPGMIO_FILE_CREATED", "pgmio_msg_file_created",
     "Created %1!s! file %2!s!/IPGMIO_FILE_CREATED",
     2, 0},
    {210006, MSG_KIND::ERROR, "EPGMIO_FILE_IO_ERROR", "pgmio_msg_file_io_error",
     "Can't save or open file %1!s!/EPGMIO_FILE_IO_ERROR",
     1, 0},
    {20539, MSG_KIND::ERROR, "EPGMIO_FINALIZE_ENCRYPTION_BUT_ENCRYPTION_DISABLED", "pgmio_msg_finalize_encryption_but_encryption_disabled",
     "Cannot finalize the encryption for the file %1!s! because it was compiled with the bitstream encryption option disabled./EPGMIO_FINALIZE_ENCRYPTION_BUT_ENCRYPTION_DISABLED",
     1, 0},
    {20594, MSG_KIND::ERROR, "EPGMIO_FINALIZE_ENCRYPTION_LATER_BUT_ENCRYPTION_DISABLED", "pgmio_msg_finalize_encryption_later_but_encryption_disabled",
     "Cannot skip bitstream encryption finalization for the file %1!s! because it was compiled with the bitstream encryption option disabled./EPGMIO_FINALIZE_ENCRYPTION_LATER_BUT_ENCRYPTION_DISABLED",
     1, 0},
    {20526, MSG_KIND::WARNING, "WPGMIO_FORCE_DISABLE_CVP", "pgmio_msg_force_disable_cvp",
     "SOF %1!s! for device %2!s! is compiled with HPS First configuration order option. The CvP feature will be disabled./WPGMIO_FORCE_DISABLE_CVP",
     2, 0},
    {210062, MSG_KIND::INFO, "IPGMIO_FORCING_GEN_BITSTREAM", "pgmio_msg_forcing_gen_bitstream",
     "Design compiled for %1!s! device, but brenmor.ini file specifies use of %2!s! bitstream/IPGMIO_FORCING_GEN_BITSTREAM",
     2, 0},
    {210101, MSG_KIND::INFO, "IPGMIO_GENERATE_CB_EMULATOR_FILES", "pgmio_msg_generate_cb_emulator_files",
     "The brenmor.ini file enables Control Block Emulator file generation/IPGMIO_GENERATE_CB_EMULATOR_FILES",
     0, 0},
    {20545, MSG_KIND::INFO, "IPGMIO_HELPER_RBF_FILE_CREATED", "pgmio_msg_helper_rbf_file_created",
     "Created %1!s! programming helper image RBF file %2!s!/IPGMIO_HELPER_RBF_FILE_CREATED",
     2, 0},
    {210058, MSG_KIND::PROMPT, "OPGMIO_HEX_DATA_IN_MAIN_BLOCK", "pgmio_msg_hex_data_in_main_block",
     "Programmer Object File cannot contain Hexadecimal (Orvix Format) File in Main Block Data item and SRAM Object File with either remote update enabled or local update enabled in SOF Data item/OPGMIO_HEX_DATA_IN_MAIN_BLOCK",
     0, 0},
    {210094, MSG_KIND::WARNING, "WPGMIO_HEX_FILE_NOT_WORD_ALIGN", "pgmio_msg_hex_file_not_word_align",
     "The HEX file %1!s! located in the Main Block is not aligned on a 16-bit boundary/WPGMIO_HEX_FILE_NOT_WORD_ALIGN",
     1, 0},
    {11714, MSG_KIND::ERROR, "EPGMIO_HPS_HIOF_GEN_ERROR", "pgmio_msg_hps_hiof_gen_error",
     "Can't generate HPS IOCSR file./EPGMIO_HPS_HIOF_GEN_ERROR",
     0, 0},
    {18879, MSG_KIND::WARNING, "WPGMIO_HPS_IOCSR_EARLY_IO_RELEASE_OPTION_NOT_SET", "pgmio_msg_hps_iocsr_early_io_release_option_not_set",
     "SOF %1!s! for device %2!s! is not compiled with Early I/O Release option set/WPGMIO_HPS_IOCSR_EARLY_IO_RELEASE_OPTION_NOT_SET",
     2, 0},
    {18880, MSG_KIND::WARNING, "WPGMIO_HPS_IOCSR_EARLY_IO_RELEASE_OPTION_SET", "pgmio_msg_hps_iocsr_early_io_release_option_set",
     "Generate combined bitstream. However SOF %1!s! for device %2!d! is compiled with Early I/O Release option set. Please use -hps option to generate split bitstream if desired/WPGMIO_HPS_IOCSR_EARLY_IO_RELEASE_OPTION_SET",
     2, 0},
    {210083, MSG_KIND::ERROR, "EPGMIO_IEEE1532_NOT_SUPPORTED_YET", "pgmio_msg_ieee1532_not_supported_yet",
     "This version of the Brenmor Vista software does not support ISC file generation for device %1!s!/EPGMIO_IEEE1532_NOT_SUPPORTED_YET",
     1, 0},
    {210124, MSG_KIND::PROMPT, "OPGMIO_ILLEGAL_CONFIGURATION_SCHEME_DEVICE_CHAIN", "pgmio_msg_illegal_configuration_scheme_device_chain",
     "%1!s! configuration mode does not support cascaded device chain/OPGMIO_ILLEGAL_CONFIGURATION_SCHEME_DEVICE_CHAIN",
     1, 0},
    {210056, MSG_KIND::WARNING, "WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED", "pgmio_msg_illegal_file_type_requested",
     "Device %1!s! does not support %2!s! file type/WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED",
     2, 0},
    {210054, MSG_KIND::WARNING, "WPGMIO_ILLEGAL_FREQ_SETTINGS", "pgmio_msg_illegal_freq_settings",
     "Clock frequency or clock divisor has illegal value/WPGMIO_ILLEGAL_FREQ_SETTINGS",
     0, 0},
    {210081, MSG_KIND::PROMPT, "OPGMIO_ILLEGAL_HLPR_DEVICE", "pgmio_msg_illegal_hlpr_device",
     "Device %1!s! does not support Serial Flash Loader scheme/OPGMIO_ILLEGAL_HLPR_DEVICE",
     1, 0},
    {210093, MSG_KIND::PROMPT, "OPGMIO_ILLEGAL_OPTION_ADDRESS", "pgmio_msg_illegal_option_address",
     "Illegal option address value specified./OPGMIO_ILLEGAL_OPTION_ADDRESS",
     0, 0},
    {19250, MSG_KIND::ERROR, "EPGMIO_ILLEGAL_PRPOF_ID", "pgmio_msg_illegal_prpof_id",
     "The PR bitstream ID is illegal./EPGMIO_ILLEGAL_PRPOF_ID",
     0, 0},
    {16353, MSG_KIND::ERROR, "EPGMIO_INCOMPATIBLE_FEATURE_ID", "pgmio_msg_incompatible_feature_id",
     "Expected the %1!s! device at index %2!d! to be of type %3!s!, but detected device of type %4!s! instead. Ensure that you are using the correct programming file./EPGMIO_INCOMPATIBLE_FEATURE_ID",
     4, 0},
    {210116, MSG_KIND::ERROR, "EPGMIO_INCOMPATIBLE_SFL_IP", "pgmio_msg_incompatible_sfl_ip",
     "Current version of the Serial FlashLoader does not support KRDS%1!d! configuration device/EPGMIO_INCOMPATIBLE_SFL_IP",
     1, 0},
    {23080, MSG_KIND::WARNING, "WPGMIO_INCOMPLETE_BITSTREAM_GENERATION", "pgmio_msg_incomplete_bitstream_generation",
     "Incomplete bitstream is used in the programming file generation. As a result, the generated programming file may not configure correctly on the device./WPGMIO_INCOMPLETE_BITSTREAM_GENERATION",
     0, 0},
    {210086, MSG_KIND::ERROR, "EPGMIO_INCOMPLETE_CHAIN", "pgmio_msg_incomplete_chain",
     "Device number %1!d! is missing in the JCF or KCF file/EPGMIO_INCOMPLETE_CHAIN",
     1, 0},
    {16258, MSG_KIND::PROMPT, "OPGMIO_INCONSISTENT_ENCRYPTION_KEY", "pgmio_msg_inconsistent_encryption_key",
     "The specified design security keys are not consistent among multiple pages bitstream/OPGMIO_INCONSISTENT_ENCRYPTION_KEY",
     0, 0},
    {16047, MSG_KIND::PROMPT, "OPGMIO_INCONSISTENT_INTERNAL_CONFIGURATION_DEVICES", "pgmio_msg_inconsistent_internal_configuration_devices",
     "Detected device %1!s! which is inconsistent with the added device %2!s!/OPGMIO_INCONSISTENT_INTERNAL_CONFIGURATION_DEVICES",
     2, 0},
    {210030, MSG_KIND::PROMPT, "OPGMIO_INVALID_ABS_ADDR", "pgmio_msg_invalid_abs_addr",
     "Hexadecimal (Orvix-Format) File data overlaps SRAM Object File data/OPGMIO_INVALID_ABS_ADDR",
     0, 0},
    {210067, MSG_KIND::PROMPT, "OPGMIO_INVALID_ADDR_SPECIFIED", "pgmio_msg_invalid_addr_specified",
     "Page start address %2!X! and size %4!d! do not match original page start address %1!X! and size %3!d!/OPGMIO_INVALID_ADDR_SPECIFIED",
     4, 0},
    {12947, MSG_KIND::PROMPT, "OPGMIO_INVALID_ASC_PROG_FILE", "pgmio_msg_invalid_asc_prog_file",
     "Active Serial programming file %1!s! is either outdated or a examined file/OPGMIO_INVALID_ASC_PROG_FILE",
     1, 0},
    {210027, MSG_KIND::ERROR, "EPGMIO_INVALID_ASM_MODE_FOR_DEVICE", "pgmio_msg_invalid_asm_mode_for_device",
     "Can't use configuration device %1!s! with selected programming mode/EPGMIO_INVALID_ASM_MODE_FOR_DEVICE",
     1, 0},
    {20042, MSG_KIND::PROMPT, "OPGMIO_INVALID_BIN_FILE", "pgmio_msg_invalid_bin_file",
     "File %1!s! is not a valid binary file/OPGMIO_INVALID_BIN_FILE",
     1, 0},
    {21941, MSG_KIND::ERROR, "EPGMIO_INVALID_BKY_FILE", "pgmio_msg_invalid_bky_file",
     "Invalid BKY input file '%1!s!'.%2!s!/EPGMIO_INVALID_BKY_FILE",
     2, 0},
    {210068, MSG_KIND::PROMPT, "OPGMIO_INVALID_BLOCK_ADDR", "pgmio_msg_invalid_block_addr",
     "Page start address %1!X! is not a valid block address for the %2!s! flash device/OPGMIO_INVALID_BLOCK_ADDR",
     2, 0},
    {21936, MSG_KIND::ERROR, "EPGMIO_INVALID_CANCELLATION_KEY", "pgmio_msg_invalid_cancellation_key",
     "Invalid explicit key cancellation value '%1!d!'. Specify a valid value between 0 and 31./EPGMIO_INVALID_CANCELLATION_KEY",
     1, 0},
    {210044, MSG_KIND::PROMPT, "OPGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD", "pgmio_msg_invalid_cfg_device_for_rmt_upd",
     "Configuration device %1!s! does not support remote or local update/OPGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD",
     1, 0},
    {16250, MSG_KIND::ERROR, "EPGMIO_INVALID_EKP_INPUT_FILE", "pgmio_msg_invalid_ekp_input_file",
     "Input file is incompatible with selected output file. %1!s! EKP file generation can only accept %2!s! as input/EPGMIO_INVALID_EKP_INPUT_FILE",
     2, 0},
    {210001, MSG_KIND::ERROR, "EPGMIO_INVALID_FILE", "pgmio_msg_invalid_file",
     "Can't open programming file %1!s! -- not valid %2!s! file/EPGMIO_INVALID_FILE",
     2, 0},
    {210016, MSG_KIND::ERROR, "EPGMIO_INVALID_FREQUENCY", "pgmio_msg_invalid_frequency",
     "TCK frequency of %1!s! is invalid.  Maximum TCK frequency for current JTAG chain is %2!s!./EPGMIO_INVALID_FREQUENCY",
     2, 0},
    {21937, MSG_KIND::ERROR, "EPGMIO_INVALID_FUSE_COUNTER_VALUE", "pgmio_msg_invalid_fuse_counter_value",
     "Invalid fuse counter value '%1!d!'.%2!s!/EPGMIO_INVALID_FUSE_COUNTER_VALUE",
     2, 0},
    {210103, MSG_KIND::PROMPT, "OPGMIO_INVALID_HEX_FILE", "pgmio_msg_invalid_hex_file",
     "File %1!s! is not a valid Hexadecimal (Orvix-Format) File/OPGMIO_INVALID_HEX_FILE",
     1, 0},
    {11875, MSG_KIND::ERROR, "EPGMIO_INVALID_HIOF_COF", "pgmio_msg_invalid_hiof_cof",
     "HPS IO File does not support multiple pages and cascaded device chain/EPGMIO_INVALID_HIOF_COF",
     0, 0},
    {22382, MSG_KIND::ERROR, "EPGMIO_INVALID_IDENTIFIER_VALUE", "pgmio_msg_invalid_identifier_value",
     "Invalid identifier value '%1!s!'.%2!s!/EPGMIO_INVALID_IDENTIFIER_VALUE",
     2, 0},
    {22100, MSG_KIND::ERROR, "EPGMIO_INVALID_INPUT_FILE", "pgmio_msg_invalid_input_file",
     "Invalid %1!s! input file '%2!s!'. %3!s!/EPGMIO_INVALID_INPUT_FILE",
     3, 0},
    {210023, MSG_KIND::PROMPT, "OPGMIO_INVALID_MODE_FOR_DEVICE", "pgmio_msg_invalid_mode_for_device",
     "Configuration device %1!s! cannot be used with selected programming mode/OPGMIO_INVALID_MODE_FOR_DEVICE",
     1, 0},
    {210024, MSG_KIND::PROMPT, "OPGMIO_INVALID_MODE_FOR_FILE", "pgmio_msg_invalid_mode_for_file",
     "%1!s! programming file type does not support selected programming mode/OPGMIO_INVALID_MODE_FOR_FILE",
     1, 0},
    {16053, MSG_KIND::PROMPT, "OPGMIO_INVALID_PAGE_NUMBER", "pgmio_msg_invalid_page_number",
     "Page %1!s! should have page_flags of %2!d! instead of %3!d!/OPGMIO_INVALID_PAGE_NUMBER",
     3, 0},
    {210011, MSG_KIND::PROMPT, "OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE", "pgmio_msg_invalid_page_number_for_device",
     "Configuration device %1!s! does not support multiple pages/OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE",
     1, 0},
    {210013, MSG_KIND::PROMPT, "OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE", "pgmio_msg_invalid_page_number_for_file",
     "Raw Binary Files and Tabular Text Files do not support multiple pages/OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE",
     0, 0},
    {210106, MSG_KIND::PROMPT, "OPGMIO_INVALID_PAGE_NUMBER_FOR_TARGET_DEVICE", "pgmio_msg_invalid_page_number_for_target_device",
     "Target device %1!s! does not support multiple pages/OPGMIO_INVALID_PAGE_NUMBER_FOR_TARGET_DEVICE",
     1, 0},
    {210022, MSG_KIND::PROMPT, "OPGMIO_INVALID_PAGES", "pgmio_msg_invalid_pages",
     "SOF Data items must have unique page numbers/OPGMIO_INVALID_PAGES",
     0, 0},
    {22446, MSG_KIND::ERROR, "EPGMIO_INVALID_PR_SLOT_VALUE", "pgmio_msg_invalid_pr_slot_value",
     "Invalid value for pr_slot command option. The value must be either 2 or 4./EPGMIO_INVALID_PR_SLOT_VALUE",
     0, 0},
    {21602, MSG_KIND::ERROR, "EPGMIO_INVALID_RMA_COUNTER_VALUE", "pgmio_msg_invalid_rma_counter_value",
     "Invalid RMA counter value '%1!d!'/EPGMIO_INVALID_RMA_COUNTER_VALUE",
     1, 0},
    {210037, MSG_KIND::PROMPT, "OPGMIO_INVALID_SETTING_FOR_HEXPOF_FILE", "pgmio_msg_invalid_setting_for_hexpof_file",
     "Can't create Hexadecimal (Orvix-Format) Output File for %1!s! -- invalid Programmer Object File/OPGMIO_INVALID_SETTING_FOR_HEXPOF_FILE",
     1, 0},
    {210065, MSG_KIND::PROMPT, "OPGMIO_INVALID_SETTING_FOR_KRDSBIN_FILE", "pgmio_msg_invalid_setting_for_krdsbin_file",
     "Can't create Raw Programming Data File -- Programmer Object File does not contain serial configuration device/OPGMIO_INVALID_SETTING_FOR_KRDSBIN_FILE",
     0, 0},
    {210090, MSG_KIND::PROMPT, "OPGMIO_INVALID_START_ADDR_SPECIFIED", "pgmio_msg_invalid_start_addr_specified",
     "Page start address %2!X! do not match original page start address %1!X!/OPGMIO_INVALID_START_ADDR_SPECIFIED",
     2, 0},
    {16066, MSG_KIND::WARNING, "WPGMIO_INVALID_UFM_SOURCE", "pgmio_msg_invalid_ufm_source",
     "%1!s! is invalid User Flash Memory (UFM) source. First page UFM will be chosen/WPGMIO_INVALID_UFM_SOURCE",
     1, 0},
    {210082, MSG_KIND::ERROR, "EPGMIO_IPS_DEVICE_MISMATCH", "pgmio_msg_ips_device_mismatch",
     "Device in I/O Pin State File %2!s! does not match device %1!s! in Programmer window/EPGMIO_IPS_DEVICE_MISMATCH",
     2, 0},
    {16298, MSG_KIND::INFO, "IPGMIO_ISP_SOURCE_IMAGE", "pgmio_msg_isp_source_image",
     "Programming file uses ISP settings from %1!s! image/IPGMIO_ISP_SOURCE_IMAGE",
     1, 0},
    {11713, MSG_KIND::WARNING, "WPGMIO_ISW_UPDATE", "pgmio_msg_isw_update",
     "The configuration of the Hard Processor Subsystem (HPS) within this design has changed.\nThe Preloader software that initializes the HPS requires an update.\nUsing %1!s!, run the Preloader Support Package Generator to update your Preloader software/WPGMIO_ISW_UPDATE",
     1, 0},
    {210088, MSG_KIND::ERROR, "EPGMIO_JCF_DEVICE_MISMATCH", "pgmio_msg_jcf_device_mismatch",
     "Device %1!s! specified in JCF file is already defined in the Brenmor Vista database. However, the %2!s! specified in the JCF file is different from the %3!s! specified in the Brenmor Vista database./EPGMIO_JCF_DEVICE_MISMATCH",
     3, 0},
    {21637, MSG_KIND::ERROR, "EPGMIO_K10_RSU_UPGRADE_COMBINED_BS_ONLY_ACCEPT_ADDR_0", "pgmio_msg_k10_rsu_upgrade_combined_bs_only_accept_addr_0",
     "The Remote Update application combined bitstream does not support start address. Please remove start_address option from command line./EPGMIO_K10_RSU_UPGRADE_COMBINED_BS_ONLY_ACCEPT_ADDR_0",
     0, 0},
    {210107, MSG_KIND::WARNING, "WPGMIO_KIII_SOF_ADVISORY", "pgmio_msg_kiii_sof_advisory",
     "Programming file %1!s! was produced by a version of the Brenmor Vista software that has a known issue for %2!s! devices./WPGMIO_KIII_SOF_ADVISORY",
     2, 0},
    {210004, MSG_KIND::ERROR, "EPGMIO_KRON6K_HAS_NO_JAM_SUPPORT", "pgmio_msg_kron6k_has_no_jam_support",
     "KRON 6000 devices can only be bypassed without any programming action performed on them/EPGMIO_KRON6K_HAS_NO_JAM_SUPPORT",
     0, 0},
    {210057, MSG_KIND::PROMPT, "OPGMIO_LOCAL_UPDATE_PAGE_SETTINGS", "pgmio_msg_local_update_page_settings",
     "Page settings for Programmer Object File for Local Update are illegal/OPGMIO_LOCAL_UPDATE_PAGE_SETTINGS",
     0, 0},
    {210069, MSG_KIND::PROMPT, "OPGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES", "pgmio_msg_local_update_should_have_two_pages",
     "Programmer Object File for Local Update must use both page 0 and page 1/OPGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES",
     0, 0},
    {210033, MSG_KIND::INFO, "IPGMIO_MAP_FILE_INFO", "pgmio_msg_map_file_info",
     "Memory Map File %1!s! contains memory usage information for file %2!s!/IPGMIO_MAP_FILE_INFO",
     2, 0},
    {11566, MSG_KIND::ERROR, "EPGMIO_MISMATCH_ON_DEVICE_NAME", "pgmio_msg_mismatch_on_device_name",
     "Found mismatched device name for MSF and SOF files. MSF: %1!s!, SOF: %2!s!/EPGMIO_MISMATCH_ON_DEVICE_NAME",
     2, 0},
    {12397, MSG_KIND::ERROR, "EPGMIO_MISMATCH_ON_INPUT_DATA_SIZE", "pgmio_msg_mismatch_on_input_data_size",
     "Found mismatched programming data size for input %1!s! files/EPGMIO_MISMATCH_ON_INPUT_DATA_SIZE",
     1, 0},
    {12396, MSG_KIND::ERROR, "EPGMIO_MISMATCH_ON_INPUT_DEVICE_NAME", "pgmio_msg_mismatch_on_input_device_name",
     "Found mismatched device name for input %1!s! files: %2!s! and %3!s!/EPGMIO_MISMATCH_ON_INPUT_DEVICE_NAME",
     3, 0},
    {19114, MSG_KIND::PROMPT, "OPGMIO_MISMATCH_ON_PROG_MODE", "pgmio_msg_mismatch_on_prog_mode",
     "Programming mode (%1!s!) in SOF file of device %2!s! is mismatched with selected programming mode (%3!s!)./OPGMIO_MISMATCH_ON_PROG_MODE",
     3, 0},
    {19185, MSG_KIND::WARNING, "WPGMIO_MISMATCH_ON_PROG_MODE_WARNING", "pgmio_msg_mismatch_on_prog_mode_warning",
     "Programming mode (%1!s!) in SOF file of device %2!s! is mismatched with selected programming mode (%3!s!)./WPGMIO_MISMATCH_ON_PROG_MODE_WARNING",
     3, 0},
    {210007, MSG_KIND::ERROR, "EPGMIO_MISSING_FILE", "pgmio_msg_missing_file",
     "Can't locate programming file %1!s! in %2!s! %3!s!/EPGMIO_MISSING_FILE",
     3, 0},
    {21590, MSG_KIND::ERROR, "EPGMIO_MISSING_INITIALIZATION_VECTOR", "pgmio_msg_missing_initialization_vector",
     "Missing initialization vector value or the specified value is illegal./EPGMIO_MISSING_INITIALIZATION_VECTOR",
     0, 0},
    {11564, MSG_KIND::ERROR, "EPGMIO_MISSING_INPUT_FILE", "pgmio_msg_missing_input_file",
     "No %1!s! input file specified./EPGMIO_MISSING_INPUT_FILE",
     1, 0},
    {21591, MSG_KIND::ERROR, "EPGMIO_MISSING_KEY_STORAGE", "pgmio_msg_missing_key_storage",
     "Missing key storage type or the specified type is illegal./EPGMIO_MISSING_KEY_STORAGE",
     0, 0},
    {21592, MSG_KIND::ERROR, "EPGMIO_MISSING_KEY_WRAPPING", "pgmio_msg_missing_key_wrapping",
     "Missing key wrapping type or the specified type is illegal./EPGMIO_MISSING_KEY_WRAPPING",
     0, 0},
    {11563, MSG_KIND::ERROR, "EPGMIO_MISSING_OUTPUT_FILE", "pgmio_msg_missing_output_file",
     "No %1!s! output file specified./EPGMIO_MISSING_OUTPUT_FILE",
     1, 0},
    {210045, MSG_KIND::PROMPT, "OPGMIO_MISSING_REMOTE_UPDATE_FILE", "pgmio_msg_missing_remote_update_file",
     "SRAM Object File does not have %1!s! turned on/OPGMIO_MISSING_REMOTE_UPDATE_FILE",
     1, 0},
    {210017, MSG_KIND::ERROR, "EPGMIO_MIXED_FIXED_FREQUENCY", "pgmio_msg_mixed_fixed_frequency",
     "Devices in JTAG chain require different fixed TCK frequencies./EPGMIO_MIXED_FIXED_FREQUENCY",
     0, 0},
    {210085, MSG_KIND::ERROR, "EPGMIO_MPII_SYNTAX_ERROR", "pgmio_msg_mpii_syntax_error",
     "Syntax error is found on line number %1!d! in JCF or KCF file/EPGMIO_MPII_SYNTAX_ERROR",
     1, 0},
    {20687, MSG_KIND::ERROR, "EPGMIO_MSG_CPF_DOES_NOT_SUPPORT_DEVICE", "pgmio_msg_msg_cpf_does_not_support_device",
     "Convert Programming Files does not support the target device %1!s!. Please use Programming File Generator to generate the programming file for the target device./EPGMIO_MSG_CPF_DOES_NOT_SUPPORT_DEVICE",
     1, 0},
    {210029, MSG_KIND::PROMPT, "OPGMIO_MULTIPLE_HEX_FILES", "pgmio_msg_multiple_hex_files",
     "Bottom Boot Data item and Main Block Data item can each contain only one Hexadecimal (Orvix-Format) File/OPGMIO_MULTIPLE_HEX_FILES",
     0, 0},
    {22460, MSG_KIND::ERROR, "EPGMIO_NJP_BEK_PROGRAMMING_NOT_SUPPORTED", "pgmio_msg_njp_bek_programming_not_supported",
     "Non-JTAG provisioning does not support encryption key file (.bek) programming. You can use a compact certificate (.ccert) to program the encryption key./EPGMIO_NJP_BEK_PROGRAMMING_NOT_SUPPORTED",
     0, 0},
    {210019, MSG_KIND::PROMPT, "OPGMIO_NO_FILE_NAME", "pgmio_msg_no_file_name",
     "Illegal output file name/OPGMIO_NO_FILE_NAME",
     0, 0},
    {11878, MSG_KIND::INFO, "IPGMIO_NO_ISW_UPDATE", "pgmio_msg_no_isw_update",
     "Hard Processor Subsystem configuration has not changed and a Preloader software update is not required/IPGMIO_NO_ISW_UPDATE",
     0, 0},
    {210046, MSG_KIND::PROMPT, "OPGMIO_NO_OLD_POF_FILE", "pgmio_msg_no_old_pof_file",
     "Assign a Programmer Object File to the POF Data item/OPGMIO_NO_OLD_POF_FILE",
     0, 0},
    {210000, MSG_KIND::ERROR, "EPGMIO_NO_PROGRAMMING_FILE", "pgmio_msg_no_programming_file",
     "No programming file specified for JEDEC STAPL Format File, Jam STAPL Byte Code 2.0 File, Serial Vector Format File, or In System Configuration File/EPGMIO_NO_PROGRAMMING_FILE",
     0, 0},
    {210020, MSG_KIND::PROMPT, "OPGMIO_NO_SOF_FILE", "pgmio_msg_no_sof_file",
     "SOF Data item missing input file/OPGMIO_NO_SOF_FILE",
     0, 0},
    {210047, MSG_KIND::PROMPT, "OPGMIO_NON_RMT_UPD_POF", "pgmio_msg_non_rmt_upd_pof",
     "Programmer Object File does not have %1!s! update turned on/OPGMIO_NON_RMT_UPD_POF",
     1, 0},
    {210036, MSG_KIND::ERROR, "EPGMIO_NOT_1532_DEVICE", "pgmio_msg_not_1532_device",
     "Device or configuration device %1!s! is not IEEE-1532 compliant/EPGMIO_NOT_1532_DEVICE",
     1, 0},
    {210028, MSG_KIND::PROMPT, "OPGMIO_ONLY_SOF_FILE", "pgmio_msg_only_sof_file",
     "Can't add file %1!s! to SOF Data/OPGMIO_ONLY_SOF_FILE",
     1, 0},
    {210012, MSG_KIND::ERROR, "EPGMIO_OUT_OF_ORDER_PAGES", "pgmio_msg_out_of_order_pages",
     "Examining CFI POF image version 1 or 2 with non-sequential pages is not supported./EPGMIO_OUT_OF_ORDER_PAGES",
     0, 0},
    {210050, MSG_KIND::PROMPT, "OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED", "pgmio_msg_output_file_format_not_supported",
     "Can't support remote update difference file with file extension %1!s!/OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED",
     1, 0},
    {210126, MSG_KIND::ERROR, "EPGMIO_PARTIAL_MISSING_FILE", "pgmio_msg_partial_missing_file",
     "Can't locate programming file %1!s!/EPGMIO_PARTIAL_MISSING_FILE",
     1, 0},
    {20311, MSG_KIND::ERROR, "EPGMIO_PARTITION_CANT_FIT", "pgmio_msg_partition_cant_fit",
     "Size of file(s) in partition %1!s! exceeds memory capacity. The file requires end at address %2!s!, however, the availble end address is %3!s!/EPGMIO_PARTITION_CANT_FIT",
     3, 0},
    {210112, MSG_KIND::ERROR, "EPGMIO_PFL_MULTIPLE_FLASH_PROGRAMMING_NOT_SUPPORTED", "pgmio_msg_pfl_multiple_flash_programming_not_supported",
     "PFL multiple flash programming is not supported in Jam, JBC or SVF files./EPGMIO_PFL_MULTIPLE_FLASH_PROGRAMMING_NOT_SUPPORTED",
     0, 0},
    {210018, MSG_KIND::ERROR, "EPGMIO_PGMIO_ASM_DEVICE_MISMATCH", "pgmio_msg_pgmio_asm_device_mismatch_error",
     "Configuration device %2!s! cannot configure device %1!s!/EPGMIO_PGMIO_ASM_DEVICE_MISMATCH",
     2, 0},
    {210105, MSG_KIND::WARNING, "WPGMIO_PGMIO_ASM_DEVICE_MISMATCH", "pgmio_msg_pgmio_asm_device_mismatch_warning",
     "Configuration device %2!s! cannot configure device %1!s!. POF file will not be generated./WPGMIO_PGMIO_ASM_DEVICE_MISMATCH",
     2, 0},
    {210074, MSG_KIND::ERROR, "EPGMIO_PGMIO_BSR_DEV_PIN_MISSING", "pgmio_msg_pgmio_bsr_dev_pin_missing",
     "Can't initialize or parse I/O Pin State File %1!s! -- At least one bsr_cell element in I/O Pin State File %1!s! is missing pin name/EPGMIO_PGMIO_BSR_DEV_PIN_MISSING",
     1, 0},
    {210076, MSG_KIND::ERROR, "EPGMIO_PGMIO_BSR_IPS_TAG_MISING", "pgmio_msg_pgmio_bsr_ips_tag_mising",
     "Can't recognize file %1!s! as a valid I/O Pin State File/EPGMIO_PGMIO_BSR_IPS_TAG_MISING",
     1, 0},
    {210078, MSG_KIND::ERROR, "EPGMIO_PGMIO_BSR_UNKNOWN_ERROR", "pgmio_msg_pgmio_bsr_unknown_error",
     "I/O Pin State File %1!s! contains unknown error/EPGMIO_PGMIO_BSR_UNKNOWN_ERROR",
     1, 0},
    {210077, MSG_KIND::ERROR, "EPGMIO_PGMIO_BSR_UNKNOWN_PIN", "pgmio_msg_pgmio_bsr_unknown_pin",
     "I/O Pin State File %1!s! contains one or more unknown pin names/EPGMIO_PGMIO_BSR_UNKNOWN_PIN",
     1, 0},
    {210075, MSG_KIND::ERROR, "EPGMIO_PGMIO_BSR_VALUE_MISSING", "pgmio_msg_pgmio_bsr_value_missing",
     "At least one bsr_cell element in I/O Pin State File %1!s! is missing a value/EPGMIO_PGMIO_BSR_VALUE_MISSING",
     1, 0},
    {210073, MSG_KIND::ERROR, "EPGMIO_PGMIO_BSR_VERION_MISSING", "pgmio_msg_pgmio_bsr_verion_missing",
     "I/O Pin State File %1!s! missing version number/EPGMIO_PGMIO_BSR_VERION_MISSING",
     1, 0},
    {210084, MSG_KIND::PROMPT, "OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP", "pgmio_msg_pgmio_cmp_enc_not_allowed_in_fpp",
     "Compression and encryption not supported in Fast Passive Parallel mode when using KRD16, KRD8, or KRD4 configuration devices and Korvath II devices/OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP",
     0, 0},
    {210113, MSG_KIND::WARNING, "WPGMIO_PGMIO_FLIPPING_BIT", "pgmio_msg_pgmio_flipping_bit",
     "Inserting error at bit %1!d! in frame %2!d!./WPGMIO_PGMIO_FLIPPING_BIT",
     2, 0},
    {210114, MSG_KIND::WARNING, "WPGMIO_PGMIO_FLIPPING_K4_BIT", "pgmio_msg_pgmio_flipping_k4_bit",
     "Inserting error at bit %1!d! in frame %2!d!.  This bit is in a redundancy frame and will not be detected by the CRC error detection block./WPGMIO_PGMIO_FLIPPING_K4_BIT",
     2, 0},
    {210071, MSG_KIND::PROMPT, "OPGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR", "pgmio_msg_pgmio_jtag_define_device_error",
     "Can't add user-defined device to JTAG server -- internal error code %1!d! occurred/OPGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR",
     1, 0},
    {12270, MSG_KIND::ERROR, "EPGMIO_PR_COMPRESSION_NOT_SUPPORTED", "pgmio_msg_pr_compression_not_supported",
     "Cannot generate a Partial Reconfiguration bitstream with the Compression option enabled./EPGMIO_PR_COMPRESSION_NOT_SUPPORTED",
     0, 0},
    {19174, MSG_KIND::ERROR, "EPGMIO_PR_COMPRESSION_NOT_SUPPORTED_WHEN_CVP_ENABLED", "pgmio_msg_pr_compression_not_supported_when_cvp_enabled",
     "Cannot generate a Partial Reconfiguration bitstream with the Compression and CvP options enabled./EPGMIO_PR_COMPRESSION_NOT_SUPPORTED_WHEN_CVP_ENABLED",
     0, 0},
    {20358, MSG_KIND::ERROR, "EPGMIO_PR_MASK_UNFOUND", "pgmio_msg_pr_mask_unfound",
     "Failed to generate PR bitstream./EPGMIO_PR_MASK_UNFOUND",
     0, 0},
    {11624, MSG_KIND::ERROR, "EPGMIO_PR_REGION_OVERLAP_VERTICALLY_IN_SCRUB", "pgmio_msg_pr_region_overlap_vertically_in_scrub",
     "Found Partial Reconfiguration regions vertically overlapped in SCRUB mode./EPGMIO_PR_REGION_OVERLAP_VERTICALLY_IN_SCRUB",
     0, 0},
    {21593, MSG_KIND::INFO, "IPGMIO_PUF_ACTIVATION_ERROR_BIT_RATE", "pgmio_msg_puf_activation_error_bit_rate",
     "PUF reliability diagnostic score is %1!d!/IPGMIO_PUF_ACTIVATION_ERROR_BIT_RATE",
     1, 0},
    {11080, MSG_KIND::PROMPT, "OPGMIO_REMOTE_UPDATE_INVALID_PAGES", "pgmio_msg_remote_update_invalid_pages",
     "Multiple remote update factory pages detected/OPGMIO_REMOTE_UPDATE_INVALID_PAGES",
     0, 0},
    {19494, MSG_KIND::INFO, "IPGMIO_RPD_FILE_INFO", "pgmio_msg_rpd_file_info",
     "Raw Programming Data File %1!s! contains configuration device programming data for file %2!s!/IPGMIO_RPD_FILE_INFO",
     2, 0},
    {210080, MSG_KIND::PROMPT, "OPGMIO_SFL_HLPR_DEVICE_MISSING", "pgmio_msg_sfl_hlpr_device_missing",
     "Serial Flash Loader device is missing/OPGMIO_SFL_HLPR_DEVICE_MISSING",
     0, 0},
    {20593, MSG_KIND::ERROR, "EPGMIO_SIGN_LATER_BUT_NO_BKY_IN_SOF", "pgmio_msg_sign_later_but_no_bky_in_sof",
     "The sign later option is enabled but the file %1!s! does not contain root key information (.bky)./EPGMIO_SIGN_LATER_BUT_NO_BKY_IN_SOF",
     1, 0},
    {12979, MSG_KIND::WARNING, "WPGMIO_SIGNATURE_TOO_MANY_SOF_ITEMS", "pgmio_msg_signature_too_many_sof_items",
     "Bitstream signature generation does not support multiple SOF data items. No authentication report will be generated for configuration device file %1!s!/WPGMIO_SIGNATURE_TOO_MANY_SOF_ITEMS",
     1, 0},
    {20595, MSG_KIND::INFO, "IPGMIO_SKIP_ENCRYPTION_FINALIZATION", "pgmio_msg_skip_encryption_finalization",
     "The generated bitstream for the file %1!s! will only be partially encrypted./IPGMIO_SKIP_ENCRYPTION_FINALIZATION",
     1, 0},
    {20596, MSG_KIND::INFO, "IPGMIO_SKIP_SIGNING", "pgmio_msg_skip_signing",
     "The generated bitstream for the file %1!s! will not be signed./IPGMIO_SKIP_SIGNING",
     1, 0},
    {210111, MSG_KIND::ERROR, "EPGMIO_SOF_NO_ADV_SEU_DETECTION", "pgmio_msg_sof_no_adv_seu_detection",
     "The SRAM Object File (.sof) you selected does not contain Advanced SEU Detection data./EPGMIO_SOF_NO_ADV_SEU_DETECTION",
     0, 0},
    {12833, MSG_KIND::ERROR, "EPGMIO_SP_MISMATCH_ON_DEVICE_NAME", "pgmio_msg_sp_mismatch_on_device_name",
     "Found mismatched device name for PSM and SOF files. MSF: %1!s!, SOF: %2!s!/EPGMIO_SP_MISMATCH_ON_DEVICE_NAME",
     2, 0},
    {21850, MSG_KIND::INFO, "IPGMIO_SPECIFY_SIGNED_CERTIFICATE_GENERATION_OPTIONS", "pgmio_msg_specify_signed_certificate_generation_options",
     "Specify bky_file and pem_file options to generate a signed certificate./IPGMIO_SPECIFY_SIGNED_CERTIFICATE_GENERATION_OPTIONS",
     0, 0},
    {210079, MSG_KIND::ERROR, "EPGMIO_SVF_CANTSUPPORT_SAMPLE", "pgmio_msg_svf_cantsupport_sample",
     "Serial Vector Format Files do not support Sample and Sustain clamp option/EPGMIO_SVF_CANTSUPPORT_SAMPLE",
     0, 0},
    {210015, MSG_KIND::ERROR, "EPGMIO_SVF_DOES_NOT_SUPPORT", "pgmio_msg_svf_does_not_support",
     "Can't create Serial Vector Format File for device %1!s!/EPGMIO_SVF_DOES_NOT_SUPPORT",
     1, 0},
    {20718, MSG_KIND::ERROR, "EPGMIO_SVF_NOT_SUPPORTED_FOR_SDM_DEVICE", "pgmio_msg_svf_not_supported_for_sdm_device",
     "Serial Vector Format file (.svf) generation for the target device %1!s! is not supported. Please use Jam STAPL file (.jam or .jbc) for the target device for long-term./EPGMIO_SVF_NOT_SUPPORTED_FOR_SDM_DEVICE",
     1, 0},
    {210008, MSG_KIND::ERROR, "EPGMIO_SYNTAX_ERROR", "pgmio_msg_syntax_error",
     "Line %1!d! of Chain Description File %2!s! contains syntax error/EPGMIO_SYNTAX_ERROR",
     2, 0},
    {18707, MSG_KIND::WARNING, "WPGMIO_TEV10_POR_SCHEME_SETTING_WARNING", "pgmio_msg_tev10_por_scheme_setting_warning",
     "The Power On Reset scheme value has been changed to \"Instant ON\", because the previous setting \"%1!s!\" is not supported by Tev 10 device./WPGMIO_TEV10_POR_SCHEME_SETTING_WARNING",
     1, 0},
    {210095, MSG_KIND::INFO, "IPGMIO_UNKNOWN_TAG_ENCOUNTERED", "pgmio_msg_unknown_tag_encountered",
     "Encountered unknown file construct (%1!s!) in file %2!s!/IPGMIO_UNKNOWN_TAG_ENCOUNTERED",
     2, 0},
    {210038, MSG_KIND::PROMPT, "OPGMIO_UNRECOGNIZED_ADAPTER", "pgmio_msg_unrecognized_adapter",
     "Adapter not recognized/OPGMIO_UNRECOGNIZED_ADAPTER",
     0, 0},
    {20643, MSG_KIND::ERROR, "EPGMIO_UNRECOGNIZED_CONFIGURATION_DEVICE", "pgmio_msg_unrecognized_configuration_device",
     "Unrecognized configuration device %1!s!. If this is a custom-defined configuration device, ensure that you have set the correct custom database directory./EPGMIO_UNRECOGNIZED_CONFIGURATION_DEVICE",
     1, 0},
    {210115, MSG_KIND::ERROR, "EPGMIO_UNSUPPORTED_CHILD_DEVICE", "pgmio_msg_unsupported_child_device",
     "Active Serial Programming mode does not support secondary device/EPGMIO_UNSUPPORTED_CHILD_DEVICE",
     0, 0},
    {210087, MSG_KIND::ERROR, "EPGMIO_UNSUPPORTED_CONFIG_FILE", "pgmio_msg_unsupported_config_file",
     "%1!s! is not a valid configuration file/EPGMIO_UNSUPPORTED_CONFIG_FILE",
     1, 0},
    {210009, MSG_KIND::ERROR, "EPGMIO_UNSUPPORTED_DEVICE", "pgmio_msg_unsupported_device",
     "Device %1!s! is not supported/EPGMIO_UNSUPPORTED_DEVICE",
     1, 0},
    {210010, MSG_KIND::ERROR, "EPGMIO_UNSUPPORTED_FILE_EXTENSION", "pgmio_msg_unsupported_file_extension",
     "Can't use programming file %1!s! because it contains an unsupported file extension/EPGMIO_UNSUPPORTED_FILE_EXTENSION",
     1, 0},
    {19921, MSG_KIND::ERROR, "EPGMIO_UNSUPPORTED_HPS_BITSTREAM", "pgmio_msg_unsupported_hps_bitstream",
     "Current design from device %1!s! does not support HPS bitstream - %2!s!/EPGMIO_UNSUPPORTED_HPS_BITSTREAM",
     2, 0},
    {11219, MSG_KIND::ERROR, "EPGMIO_UNSUPPORTED_HPS_IOCSR", "pgmio_msg_unsupported_hps_iocsr",
     "Device %1!s! does not support HPS IOCSR./EPGMIO_UNSUPPORTED_HPS_IOCSR",
     1, 0},
    {16046, MSG_KIND::PROMPT, "OPGMIO_UNSUPPORTED_MULTIPLE_SOF_PAGE", "pgmio_msg_unsupported_multiple_sof_page",
     "The compiled configuration mode %1!s! does not support multiple pages/OPGMIO_UNSUPPORTED_MULTIPLE_SOF_PAGE",
     1, 0},
    {16392, MSG_KIND::WARNING, "WPGMIO_UPDATE_OPTION_BIT", "pgmio_msg_update_option_bit",
     "Update %1!s! option bit to value: %2!s!/WPGMIO_UPDATE_OPTION_BIT",
     2, 0},
    {11655, MSG_KIND::WARNING, "WPGMIO_USE_NEW_PATH", "pgmio_msg_use_new_path",
     "Can't locate programming file %1!s! in %2!s!. Found and loaded programming file %3!s! from the current Chain Description File directory %4!s!/WPGMIO_USE_NEW_PATH",
     4, 0},
    {210099, MSG_KIND::INFO, "IPGMIO_USING_INI_SPECIFIED_CRAM_CRC_VALUE", "pgmio_msg_using_ini_specified_cram_crc_value",
     "The brenmor.ini file specifies the CRAM CRC value of 0x%1!X!, overriding the true CRAM CRC value of 0x%2!X!/IPGMIO_USING_INI_SPECIFIED_CRAM_CRC_VALUE",
     2, 0},
    {210100, MSG_KIND::INFO, "IPGMIO_USING_INI_SPECIFIED_DEVICE_ID_VALUE", "pgmio_msg_using_ini_specified_device_id_value",
     "The brenmor.ini file specifies a Device ID value of 0x%1!X!, overriding the true Device ID value of 0x%2!X!/IPGMIO_USING_INI_SPECIFIED_DEVICE_ID_VALUE",
     2, 0},
    {210097, MSG_KIND::INFO, "IPGMIO_USING_INI_SPECIFIED_PLC_FINE_TUING", "pgmio_msg_using_ini_specified_plc_fine_tuing",
     "The brenmor.ini file specifies a program length count adjustment of %1!d! bit(s).  The program length count for the current bitstream conversion is 0x%2!X! instead of 0x%3!X!/IPGMIO_USING_INI_SPECIFIED_PLC_FINE_TUING",
     3, 0},
    {210096, MSG_KIND::INFO, "IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING", "pgmio_msg_using_ini_specified_post_chain_padding",
     "The brenmor.ini file specifies the use of %1!d! pad byte(s) instead of %2!d! pad byte(s) for the current bitstream conversion/IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING",
     2, 0},
    {210063, MSG_KIND::INFO, "IPGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY", "pgmio_msg_using_ini_specified_tck_frequency",
     "brenmor.ini file specifies use of %1!s! instead of %2!s! for current JTAG chain/IPGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY",
     2, 0},
    {20557, MSG_KIND::WARNING, "WPGMIO_WARNING_SIGNED_WITH_DAP_ENABLED", "pgmio_msg_warning_signed_with_dap_enabled",
     "The SRAM Object File %1!s! is signed, and the HPS Debug Access Port (DAP) has been enabled. No integrity claim could be made with HPS DAP enabled. After usage, this generated bitstream should be properly disposed and preferably, its signing key should be cancelled to guarantee no open access for the silicon. The options to enable HPS DAP will have different behavior in future releases./WPGMIO_WARNING_SIGNED_WITH_DAP_ENABLED",
     1, 1},
    {210034, MSG_KIND::ERROR, "EPGMIO_XML_ERROR", "pgmio_msg_xml_error",
     "Error in file %1!s! at line %2!d! and column %3!d! -- %4!s!/EPGMIO_XML_ERROR",
     4, 0},
    {210035, MSG_KIND::ERROR, "EPGMIO_XML_INIT_ERROR", "pgmio_msg_xml_init_error",
     "Error occurred while initializing or parsing file : %1!s!/EPGMIO_XML_INIT_ERROR",
     1, 0},
};
static_assert(std::size(k_catalogue) == CAT_COUNT, "catalogue and index list differ");

// Registered ids: every error, warning and information message, and ids
// that other modules post under progio's name without a builder here.
constexpr unsigned k_registered_ids[] = {
    11219, 11563, 11564, 11566, 11624, 11626, 11655, 11681,
    11712, 11713, 11714, 11715, 11719, 11807, 11875, 11878,
    11957, 12270, 12396, 12397, 12398, 12833, 12979, 13211,
    13212, 14550, 14757, 16066, 16250, 16259, 16269, 16298,
    16353, 16387, 16392, 17867, 17909, 17918, 18151, 18213,
    18385, 18565, 18604, 18707, 18879, 18880, 18890, 18909,
    19174, 19185, 19192, 19203, 19250, 19494, 19729, 19848,
    19921, 20298, 20311, 20343, 20352, 20355, 20358, 20387,
    20390, 20397, 20398, 20399, 20526, 20539, 20545, 20557,
    20585, 20593, 20594, 20595, 20596, 20643, 20686, 20687,
    20718, 21589, 21590, 21591, 21592, 21593, 21602, 21637,
    21739, 21758, 21850, 21936, 21937, 21941, 22062, 22079,
    22095, 22100, 22101, 22134, 22264, 22382, 22446, 22460,
    23080, 210000, 210001, 210002, 210004, 210005, 210006, 210007,
    210008, 210009, 210010, 210012, 210015, 210016, 210017, 210018,
    210026, 210027, 210033, 210034, 210035, 210036, 210043, 210051,
    210053, 210054, 210056, 210059, 210060, 210062, 210063, 210066,
    210072, 210073, 210074, 210075, 210076, 210077, 210078, 210079,
    210082, 210083, 210085, 210086, 210087, 210088, 210089, 210094,
    210095, 210096, 210097, 210098, 210099, 210100, 210101, 210102,
    210104, 210105, 210107, 210108, 210109, 210110, 210111, 210112,
    210113, 210114, 210115, 210116, 210117, 210118, 210119, 210120,
    210122, 210123, 210126,
};
constexpr MSG_POST_TYPE k_registered_types[] = {
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_INFO,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO,
    MSG_POST_TYPE_WARNING, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_INFO,
    MSG_POST_TYPE_INFO, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO, MSG_POST_TYPE_WARNING,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_INFO,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_INFO,
    MSG_POST_TYPE_INFO, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_WARNING, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_WARNING,
    MSG_POST_TYPE_WARNING, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_WARNING,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_INFO,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_WARNING, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO, MSG_POST_TYPE_WARNING,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO,
    MSG_POST_TYPE_INFO, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_WARNING, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO,
    MSG_POST_TYPE_WARNING, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_WARNING,
    MSG_POST_TYPE_WARNING, MSG_POST_TYPE_INFO, MSG_POST_TYPE_INFO, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_WARNING,
    MSG_POST_TYPE_INFO, MSG_POST_TYPE_INFO, MSG_POST_TYPE_INFO, MSG_POST_TYPE_INFO,
    MSG_POST_TYPE_INFO, MSG_POST_TYPE_INFO, MSG_POST_TYPE_INFO, MSG_POST_TYPE_INFO,
    MSG_POST_TYPE_WARNING, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_INFO, MSG_POST_TYPE_INFO, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_WARNING, MSG_POST_TYPE_WARNING, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_INFO, MSG_POST_TYPE_INFO, MSG_POST_TYPE_INFO, MSG_POST_TYPE_WARNING,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
};
static_assert(std::size(k_registered_ids) == std::size(k_registered_types), "id and type lists differ");

// Lives from load time to process exit.
const MSG_ID_REGISTRAR s_registrar(k_registered_ids, k_registered_types, std::size(k_registered_ids));

// Errors and prompts: never suppressed.
template <class MSG, class... A>
MSG* build(const PGMIO_MSG_INFO& info, A... args)
{
    MSG* msg = new MSG(nullptr);
    msg->fill_args(info.format, args...);
    if (info.severity_level != 0) msg->set_severity_level(info.severity_level);
    msg->set_id(info.id);
    return msg;
}

// Warnings and information messages: a suppressed id yields the null message.
template <class MSG, class NULL_MSG, class... A>
MSG* build_suppressible(const PGMIO_MSG_INFO& info, A... args)
{
    if (MSG_INDEX::get_default_index()->is_suppressed(info.id)) return new NULL_MSG(nullptr);
    return build<MSG>(info, args...);
}

}  // namespace

const PGMIO_MSG_INFO* pgmio_msg_catalogue(size_t* count)
{
    if (count) *count = std::size(k_catalogue);
    return k_catalogue;
}

const PGMIO_MSG_INFO* pgmio_msg_find(unsigned id)
{
    auto it = std::find_if(std::begin(k_catalogue), std::end(k_catalogue),
                           [id](const PGMIO_MSG_INFO& info) { return info.id == id; });
    return it == std::end(k_catalogue) ? nullptr : &*it;
}

const unsigned* pgmio_msg_registered_ids(const MSG_POST_TYPE** types, size_t* count)
{
    if (types) *types = k_registered_types;
    if (count) *count = std::size(k_registered_ids);
    return k_registered_ids;
}

MSG_O* pgmio_msg_address_across_die(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_ADDRESS_ACROSS_DIE], arg1.c_str());
}

MSG_I* pgmio_msg_adv_seu_detection_compressed_data_size(int arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_ADV_SEU_DETECTION_COMPRESSED_DATA_SIZE], arg1);
}

MSG_I* pgmio_msg_adv_seu_detection_data_size(int arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_ADV_SEU_DETECTION_DATA_SIZE], arg1);
}

MSG_E* pgmio_msg_adv_seu_detection_limited_support(int arg1, int arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_ADV_SEU_DETECTION_LIMITED_SUPPORT], arg1, arg2);
}

MSG_I* pgmio_msg_adv_seu_detection_region_sensitivity_percent(int arg1, int arg2)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_ADV_SEU_DETECTION_REGION_SENSITIVITY_PERCENT], arg1, arg2);
}

MSG_I* pgmio_msg_adv_seu_detection_sensitivity_percent(int arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_ADV_SEU_DETECTION_SENSITIVITY_PERCENT], arg1);
}

MSG_I* pgmio_msg_adv_seu_detection_sensitivity_percent_total(int arg1, int arg2)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_ADV_SEU_DETECTION_SENSITIVITY_PERCENT_TOTAL], arg1, arg2);
}

MSG_E* pgmio_msg_adv_seu_detection_smh_limited_support(int arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_ADV_SEU_DETECTION_SMH_LIMITED_SUPPORT], arg1);
}

MSG_E* pgmio_msg_asm_hps_parse_error()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_ASM_HPS_PARSE_ERROR]);
}

MSG_O* pgmio_msg_bad_addr_specified()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_BAD_ADDR_SPECIFIED]);
}

MSG_O* pgmio_msg_bad_nrb_address(const std::string& arg1, const std::string& arg2, const std::string& arg3, const std::string& arg4)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_BAD_NRB_ADDRESS], arg1.c_str(), arg2.c_str(), arg3.c_str(), arg4.c_str());
}

MSG_O* pgmio_msg_bad_option_address(const std::string& arg1, const std::string& arg2, const std::string& arg3, const std::string& arg4)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_BAD_OPTION_ADDRESS], arg1.c_str(), arg2.c_str(), arg3.c_str(), arg4.c_str());
}

MSG_W* pgmio_msg_bad_pof_warning(const std::string& arg1)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_BAD_POF_WARNING], arg1.c_str());
}

MSG_I* pgmio_msg_bitasm_info_msg(const std::string& arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_BITASM_INFO_MSG], arg1.c_str());
}

MSG_W* pgmio_msg_bitasm_warning_msg(const std::string& arg1)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_BITASM_WARNING_MSG], arg1.c_str());
}

MSG_I* pgmio_msg_blk_file_created(const std::string& arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_BLK_FILE_CREATED], arg1.c_str());
}

MSG_O* pgmio_msg_both_remote_local_found()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_BOTH_REMOTE_LOCAL_FOUND]);
}

MSG_E* pgmio_msg_bsr_init_error(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_BSR_INIT_ERROR], arg1.c_str());
}

MSG_E* pgmio_msg_can_not_have_multiple_files(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_CAN_NOT_HAVE_MULTIPLE_FILES], arg1.c_str());
}

MSG_E* pgmio_msg_cannot_generate_pmsf_with_static_msf(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_CANNOT_GENERATE_PMSF_WITH_STATIC_MSF], arg1.c_str());
}

MSG_E* pgmio_msg_cannot_locate_sfl_image(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_CANNOT_LOCATE_SFL_IMAGE], arg1.c_str());
}

MSG_O* pgmio_msg_cannt_generate_diff_file()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_CANNT_GENERATE_DIFF_FILE]);
}

MSG_O* pgmio_msg_cant_fit(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_CANT_FIT], arg1.c_str());
}

MSG_W* pgmio_msg_cant_fit_asm()
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_CANT_FIT_ASM]);
}

MSG_E* pgmio_msg_cant_load_child_file(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_CANT_LOAD_CHILD_FILE], arg1.c_str());
}

MSG_W* pgmio_msg_cant_use_clkusr_in_pgmr()
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_CANT_USE_CLKUSR_IN_PGMR]);
}

MSG_I* pgmio_msg_cb_emulator_file_name(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_CB_EMULATOR_FILE_NAME], arg1.c_str(), arg2.c_str());
}

MSG_W* pgmio_msg_cfg_dev_do_not_support_update(const std::string& arg1)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE], arg1.c_str());
}

MSG_O* pgmio_msg_cfg_device_dont_sup_ru(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_CFG_DEVICE_DONT_SUP_RU], arg1.c_str());
}

MSG_O* pgmio_msg_cof_parse_error()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_COF_PARSE_ERROR]);
}

MSG_O* pgmio_msg_compression_failed()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_COMPRESSION_FAILED]);
}

MSG_I* pgmio_msg_condone_error_checks_disabled()
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_CONDONE_ERROR_CHECKS_DISABLED]);
}

MSG_E* pgmio_msg_configuration_file_missing(int arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_CONFIGURATION_FILE_MISSING], arg1);
}

MSG_O* pgmio_msg_configuration_scheme_do_not_support_update(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_CONFIGURATION_SCHEME_DO_NOT_SUPPORT_UPDATE], arg1.c_str(), arg2.c_str());
}

MSG_O* pgmio_msg_configuration_scheme_missing_page(const std::string& arg1, int arg2)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_CONFIGURATION_SCHEME_MISSING_PAGE], arg1.c_str(), arg2);
}

MSG_E* pgmio_msg_corrupted_file(const std::string& arg1, const std::string& arg2, const std::string& arg3)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_CORRUPTED_FILE], arg1.c_str(), arg2.c_str(), arg3.c_str());
}

MSG_E* pgmio_msg_crc_error(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_CRC_ERROR], arg1.c_str());
}

MSG_YN* pgmio_msg_crc_mismatch(uint32_t arg1, uint32_t arg2)
{
    return build<MSG_YN>(k_catalogue[CAT_YNPGMIO_CRC_MISMATCH], arg1, arg2);
}

MSG_E* pgmio_msg_crc_missing()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_CRC_MISSING]);
}

MSG_I* pgmio_msg_creating_jam_jbc_files(const std::string& arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_CREATING_JAM_JBC_FILES], arg1.c_str());
}

MSG_E* pgmio_msg_cvp_not_enabled(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_CVP_NOT_ENABLED], arg1.c_str(), arg2.c_str());
}

MSG_E* pgmio_msg_data_exceed_flash_size(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_DATA_EXCEED_FLASH_SIZE], arg1.c_str());
}

MSG_I* pgmio_msg_data_integrity_tamper_protection_enabled(const std::string& arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_DATA_INTEGRITY_TAMPER_PROTECTION_ENABLED], arg1.c_str());
}

MSG_O* pgmio_msg_data_overlap(const std::string& arg1, const std::string& arg2, const std::string& arg3, const std::string& arg4)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_DATA_OVERLAP], arg1.c_str(), arg2.c_str(), arg3.c_str(), arg4.c_str());
}

MSG_W* pgmio_msg_device_cannot_be_fully_addressed()
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_DEVICE_CANNOT_BE_FULLY_ADDRESSED]);
}

MSG_E* pgmio_msg_device_cant_use_encryption_with_compression(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_DEVICE_CANT_USE_ENCRYPTION_WITH_COMPRESSION], arg1.c_str());
}

MSG_W* pgmio_msg_device_database_not_install(const std::string& arg1)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_DEVICE_DATABASE_NOT_INSTALL], arg1.c_str());
}

MSG_W* pgmio_msg_device_does_not_support_drexa_ru_mode()
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_DEVICE_DOES_NOT_SUPPORT_DREXA_RU_MODE]);
}

MSG_E* pgmio_msg_device_does_not_support_encryption(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_DEVICE_DOES_NOT_SUPPORT_ENCRYPTION], arg1.c_str(), arg2.c_str());
}

MSG_O* pgmio_msg_device_does_not_support_mode(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_DEVICE_DOES_NOT_SUPPORT_MODE], arg1.c_str());
}

MSG_E* pgmio_msg_device_does_not_support_selected_mode(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_DEVICE_DOES_NOT_SUPPORT_SELECTED_MODE], arg1.c_str(), arg2.c_str());
}

MSG_O* pgmio_msg_device_does_not_support_specified_mode(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_DEVICE_DOES_NOT_SUPPORT_SPECIFIED_MODE], arg1.c_str(), arg2.c_str());
}

MSG_E* pgmio_msg_device_has_no_jamsvf_support(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT], arg1.c_str());
}

MSG_O* pgmio_msg_device_mismatch(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_DEVICE_MISMATCH], arg1.c_str(), arg2.c_str());
}

MSG_W* pgmio_msg_disable_unsupported_feature(const std::string& arg1)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_DISABLE_UNSUPPORTED_FEATURE], arg1.c_str());
}

MSG_O* pgmio_msg_discontinued_device(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_DISCONTINUED_DEVICE], arg1.c_str());
}

MSG_I* pgmio_msg_display_pr_bitstream_framesize(int arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_DISPLAY_PR_BITSTREAM_FRAMESIZE], arg1);
}

MSG_I* pgmio_msg_display_pr_write_count(int arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_DISPLAY_PR_WRITE_COUNT], arg1);
}

MSG_I* pgmio_msg_display_prpof_id(const std::string& arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_DISPLAY_PRPOF_ID], arg1.c_str());
}

MSG_W* pgmio_msg_dual_images_contains_diff_jtag_user_code(uint32_t arg1, uint32_t arg2)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_DUAL_IMAGES_CONTAINS_DIFF_JTAG_USER_CODE], arg1, arg2);
}

MSG_O* pgmio_msg_duplicate_device(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_DUPLICATE_DEVICE], arg1.c_str());
}

MSG_E* pgmio_msg_duplicate_file_type(const std::string& arg1, const std::string& arg2, const std::string& arg3)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_DUPLICATE_FILE_TYPE], arg1.c_str(), arg2.c_str(), arg3.c_str());
}

MSG_O* pgmio_msg_duplicate_page_name(const std::string& arg1, int arg2)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_DUPLICATE_PAGE_NAME], arg1.c_str(), arg2);
}

MSG_W* pgmio_msg_duplicate_unique_fuse_ccert(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_DUPLICATE_UNIQUE_FUSE_CCERT], arg1.c_str(), arg2.c_str());
}

MSG_W* pgmio_msg_ed_clk_div_updated(int arg1, int arg2)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_ED_CLK_DIV_UPDATED], arg1, arg2);
}

MSG_I* pgmio_msg_edcrc_disabled()
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_EDCRC_DISABLED]);
}

MSG_I* pgmio_msg_ekp_file_created(const std::string& arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_EKP_FILE_CREATED], arg1.c_str());
}

MSG_W* pgmio_msg_encrypted_pof_warning()
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_ENCRYPTED_POF_WARNING]);
}

MSG_E* pgmio_msg_encryption_enabled_but_finalization_disabled(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_ENCRYPTION_ENABLED_BUT_FINALIZATION_DISABLED], arg1.c_str());
}

MSG_E* pgmio_msg_engineering_cert_unsupported_device(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_ENGINEERING_CERT_UNSUPPORTED_DEVICE], arg1.c_str());
}

MSG_E* pgmio_msg_error_bky_in_sof_but_signing_feature_is_off(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_ERROR_BKY_IN_SOF_BUT_SIGNING_FEATURE_IS_OFF], arg1.c_str());
}

MSG_E* pgmio_msg_error_no_sign_because_no_bky_in_sof(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_ERROR_NO_SIGN_BECAUSE_NO_BKY_IN_SOF], arg1.c_str());
}

MSG_E* pgmio_msg_exceed_max_number_of_bky_files(int arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_EXCEED_MAX_NUMBER_OF_BKY_FILES], arg1);
}

MSG_O* pgmio_msg_exceed_supported_address_range(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_EXCEED_SUPPORTED_ADDRESS_RANGE], arg1.c_str(), arg2.c_str());
}

MSG_E* pgmio_msg_fabric_tap_cert_unsupported_device(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_FABRIC_TAP_CERT_UNSUPPORTED_DEVICE], arg1.c_str());
}

MSG_E* pgmio_msg_fail_to_create_file(const std::string& arg1, const std::string& arg2, const std::string& arg3)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_FAIL_TO_CREATE_FILE], arg1.c_str(), arg2.c_str(), arg3.c_str());
}

MSG_E* pgmio_msg_fail_to_extract_aes_key(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_FAIL_TO_EXTRACT_AES_KEY], arg1.c_str());
}

MSG_E* pgmio_msg_fail_to_generate_abin_file()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_FAIL_TO_GENERATE_ABIN_FILE]);
}

MSG_O* pgmio_msg_fail_to_generate_fif_file()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_FAIL_TO_GENERATE_FIF_FILE]);
}

MSG_E* pgmio_msg_fail_to_generate_non_jtag_prov_bitstream(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_FAIL_TO_GENERATE_NON_JTAG_PROV_BITSTREAM], arg1.c_str());
}

MSG_E* pgmio_msg_fail_to_merge_pr_files(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_FAIL_TO_MERGE_PR_FILES], arg1.c_str());
}

MSG_E* pgmio_msg_fail_to_parse_file(const std::string& arg1, const std::string& arg2, const std::string& arg3)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_FAIL_TO_PARSE_FILE], arg1.c_str(), arg2.c_str(), arg3.c_str());
}

MSG_E* pgmio_msg_fail_to_sign_bitstream(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_FAIL_TO_SIGN_BITSTREAM], arg1.c_str());
}

MSG_E* pgmio_msg_fail_to_update_bitstream(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_FAIL_TO_UPDATE_BITSTREAM], arg1.c_str(), arg2.c_str());
}

MSG_E* pgmio_msg_fail_to_update_bitstream_reason(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_FAIL_TO_UPDATE_BITSTREAM_REASON], arg1.c_str());
}

MSG_W* pgmio_msg_fault_injection_info(int arg1, const std::string& arg2, int arg3, const std::string& arg4, int arg5, const std::string& arg6)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_FAULT_INJECTION_INFO], arg1, arg2.c_str(), arg3, arg4.c_str(), arg5, arg6.c_str());
}

MSG_I* pgmio_msg_file_created(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_FILE_CREATED], arg1.c_str(), arg2.c_str());
}

MSG_E* pgmio_msg_file_io_error(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_FILE_IO_ERROR], arg1.c_str());
}

MSG_E* pgmio_msg_finalize_encryption_but_encryption_disabled(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_FINALIZE_ENCRYPTION_BUT_ENCRYPTION_DISABLED], arg1.c_str());
}

MSG_E* pgmio_msg_finalize_encryption_later_but_encryption_disabled(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_FINALIZE_ENCRYPTION_LATER_BUT_ENCRYPTION_DISABLED], arg1.c_str());
}

MSG_W* pgmio_msg_force_disable_cvp(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_FORCE_DISABLE_CVP], arg1.c_str(), arg2.c_str());
}

MSG_I* pgmio_msg_forcing_gen_bitstream(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_FORCING_GEN_BITSTREAM], arg1.c_str(), arg2.c_str());
}

MSG_I* pgmio_msg_generate_cb_emulator_files()
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_GENERATE_CB_EMULATOR_FILES]);
}

MSG_I* pgmio_msg_helper_rbf_file_created(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_HELPER_RBF_FILE_CREATED], arg1.c_str(), arg2.c_str());
}

MSG_O* pgmio_msg_hex_data_in_main_block()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_HEX_DATA_IN_MAIN_BLOCK]);
}

MSG_W* pgmio_msg_hex_file_not_word_align(const std::string& arg1)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_HEX_FILE_NOT_WORD_ALIGN], arg1.c_str());
}

MSG_E* pgmio_msg_hps_hiof_gen_error()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_HPS_HIOF_GEN_ERROR]);
}

MSG_W* pgmio_msg_hps_iocsr_early_io_release_option_not_set(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_HPS_IOCSR_EARLY_IO_RELEASE_OPTION_NOT_SET], arg1.c_str(), arg2.c_str());
}

MSG_W* pgmio_msg_hps_iocsr_early_io_release_option_set(const std::string& arg1, int arg2)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_HPS_IOCSR_EARLY_IO_RELEASE_OPTION_SET], arg1.c_str(), arg2);
}

MSG_E* pgmio_msg_ieee1532_not_supported_yet(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_IEEE1532_NOT_SUPPORTED_YET], arg1.c_str());
}

MSG_O* pgmio_msg_illegal_configuration_scheme_device_chain(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_ILLEGAL_CONFIGURATION_SCHEME_DEVICE_CHAIN], arg1.c_str());
}

MSG_W* pgmio_msg_illegal_file_type_requested(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_ILLEGAL_FILE_TYPE_REQUESTED], arg1.c_str(), arg2.c_str());
}

MSG_W* pgmio_msg_illegal_freq_settings()
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_ILLEGAL_FREQ_SETTINGS]);
}

MSG_O* pgmio_msg_illegal_hlpr_device(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_ILLEGAL_HLPR_DEVICE], arg1.c_str());
}

MSG_O* pgmio_msg_illegal_option_address()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_ILLEGAL_OPTION_ADDRESS]);
}

MSG_E* pgmio_msg_illegal_prpof_id()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_ILLEGAL_PRPOF_ID]);
}

MSG_E* pgmio_msg_incompatible_feature_id(const std::string& arg1, int arg2, const std::string& arg3, const std::string& arg4)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INCOMPATIBLE_FEATURE_ID], arg1.c_str(), arg2, arg3.c_str(), arg4.c_str());
}

MSG_E* pgmio_msg_incompatible_sfl_ip(int arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INCOMPATIBLE_SFL_IP], arg1);
}

MSG_W* pgmio_msg_incomplete_bitstream_generation()
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_INCOMPLETE_BITSTREAM_GENERATION]);
}

MSG_E* pgmio_msg_incomplete_chain(int arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INCOMPLETE_CHAIN], arg1);
}

MSG_O* pgmio_msg_inconsistent_encryption_key()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INCONSISTENT_ENCRYPTION_KEY]);
}

MSG_O* pgmio_msg_inconsistent_internal_configuration_devices(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INCONSISTENT_INTERNAL_CONFIGURATION_DEVICES], arg1.c_str(), arg2.c_str());
}

MSG_O* pgmio_msg_invalid_abs_addr()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_ABS_ADDR]);
}

MSG_O* pgmio_msg_invalid_addr_specified(uint32_t arg1, uint32_t arg2, int arg3, int arg4)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_ADDR_SPECIFIED], arg1, arg2, arg3, arg4);
}

MSG_O* pgmio_msg_invalid_asc_prog_file(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_ASC_PROG_FILE], arg1.c_str());
}

MSG_E* pgmio_msg_invalid_asm_mode_for_device(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INVALID_ASM_MODE_FOR_DEVICE], arg1.c_str());
}

MSG_O* pgmio_msg_invalid_bin_file(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_BIN_FILE], arg1.c_str());
}

MSG_E* pgmio_msg_invalid_bky_file(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INVALID_BKY_FILE], arg1.c_str(), arg2.c_str());
}

MSG_O* pgmio_msg_invalid_block_addr(uint32_t arg1, const std::string& arg2)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_BLOCK_ADDR], arg1, arg2.c_str());
}

MSG_E* pgmio_msg_invalid_cancellation_key(int arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INVALID_CANCELLATION_KEY], arg1);
}

MSG_O* pgmio_msg_invalid_cfg_device_for_rmt_upd(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD], arg1.c_str());
}

MSG_E* pgmio_msg_invalid_ekp_input_file(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INVALID_EKP_INPUT_FILE], arg1.c_str(), arg2.c_str());
}

MSG_E* pgmio_msg_invalid_file(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INVALID_FILE], arg1.c_str(), arg2.c_str());
}

MSG_E* pgmio_msg_invalid_frequency(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INVALID_FREQUENCY], arg1.c_str(), arg2.c_str());
}

MSG_E* pgmio_msg_invalid_fuse_counter_value(int arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INVALID_FUSE_COUNTER_VALUE], arg1, arg2.c_str());
}

MSG_O* pgmio_msg_invalid_hex_file(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_HEX_FILE], arg1.c_str());
}

MSG_E* pgmio_msg_invalid_hiof_cof()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INVALID_HIOF_COF]);
}

MSG_E* pgmio_msg_invalid_identifier_value(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INVALID_IDENTIFIER_VALUE], arg1.c_str(), arg2.c_str());
}

MSG_E* pgmio_msg_invalid_input_file(const std::string& arg1, const std::string& arg2, const std::string& arg3)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INVALID_INPUT_FILE], arg1.c_str(), arg2.c_str(), arg3.c_str());
}

MSG_O* pgmio_msg_invalid_mode_for_device(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_MODE_FOR_DEVICE], arg1.c_str());
}

MSG_O* pgmio_msg_invalid_mode_for_file(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_MODE_FOR_FILE], arg1.c_str());
}

MSG_O* pgmio_msg_invalid_page_number(const std::string& arg1, int arg2, int arg3)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_PAGE_NUMBER], arg1.c_str(), arg2, arg3);
}

MSG_O* pgmio_msg_invalid_page_number_for_device(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE], arg1.c_str());
}

MSG_O* pgmio_msg_invalid_page_number_for_file()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_PAGE_NUMBER_FOR_FILE]);
}

MSG_O* pgmio_msg_invalid_page_number_for_target_device(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_PAGE_NUMBER_FOR_TARGET_DEVICE], arg1.c_str());
}

MSG_O* pgmio_msg_invalid_pages()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_PAGES]);
}

MSG_E* pgmio_msg_invalid_pr_slot_value()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INVALID_PR_SLOT_VALUE]);
}

MSG_E* pgmio_msg_invalid_rma_counter_value(int arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_INVALID_RMA_COUNTER_VALUE], arg1);
}

MSG_O* pgmio_msg_invalid_setting_for_hexpof_file(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_SETTING_FOR_HEXPOF_FILE], arg1.c_str());
}

MSG_O* pgmio_msg_invalid_setting_for_krdsbin_file()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_SETTING_FOR_KRDSBIN_FILE]);
}

MSG_O* pgmio_msg_invalid_start_addr_specified(uint32_t arg1, uint32_t arg2)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_INVALID_START_ADDR_SPECIFIED], arg1, arg2);
}

MSG_W* pgmio_msg_invalid_ufm_source(const std::string& arg1)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_INVALID_UFM_SOURCE], arg1.c_str());
}

MSG_E* pgmio_msg_ips_device_mismatch(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_IPS_DEVICE_MISMATCH], arg1.c_str(), arg2.c_str());
}

MSG_I* pgmio_msg_isp_source_image(const std::string& arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_ISP_SOURCE_IMAGE], arg1.c_str());
}

MSG_W* pgmio_msg_isw_update(const std::string& arg1)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_ISW_UPDATE], arg1.c_str());
}

MSG_E* pgmio_msg_jcf_device_mismatch(const std::string& arg1, const std::string& arg2, const std::string& arg3)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_JCF_DEVICE_MISMATCH], arg1.c_str(), arg2.c_str(), arg3.c_str());
}

MSG_E* pgmio_msg_k10_rsu_upgrade_combined_bs_only_accept_addr_0()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_K10_RSU_UPGRADE_COMBINED_BS_ONLY_ACCEPT_ADDR_0]);
}

MSG_W* pgmio_msg_kiii_sof_advisory(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_KIII_SOF_ADVISORY], arg1.c_str(), arg2.c_str());
}

MSG_E* pgmio_msg_kron6k_has_no_jam_support()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_KRON6K_HAS_NO_JAM_SUPPORT]);
}

MSG_O* pgmio_msg_local_update_page_settings()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_LOCAL_UPDATE_PAGE_SETTINGS]);
}

MSG_O* pgmio_msg_local_update_should_have_two_pages()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES]);
}

MSG_I* pgmio_msg_map_file_info(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_MAP_FILE_INFO], arg1.c_str(), arg2.c_str());
}

MSG_E* pgmio_msg_mismatch_on_device_name(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_MISMATCH_ON_DEVICE_NAME], arg1.c_str(), arg2.c_str());
}

MSG_E* pgmio_msg_mismatch_on_input_data_size(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_MISMATCH_ON_INPUT_DATA_SIZE], arg1.c_str());
}

MSG_E* pgmio_msg_mismatch_on_input_device_name(const std::string& arg1, const std::string& arg2, const std::string& arg3)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_MISMATCH_ON_INPUT_DEVICE_NAME], arg1.c_str(), arg2.c_str(), arg3.c_str());
}

MSG_O* pgmio_msg_mismatch_on_prog_mode(const std::string& arg1, const std::string& arg2, const std::string& arg3)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_MISMATCH_ON_PROG_MODE], arg1.c_str(), arg2.c_str(), arg3.c_str());
}

MSG_W* pgmio_msg_mismatch_on_prog_mode_warning(const std::string& arg1, const std::string& arg2, const std::string& arg3)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_MISMATCH_ON_PROG_MODE_WARNING], arg1.c_str(), arg2.c_str(), arg3.c_str());
}

MSG_E* pgmio_msg_missing_file(const std::string& arg1, const std::string& arg2, const std::string& arg3)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_MISSING_FILE], arg1.c_str(), arg2.c_str(), arg3.c_str());
}

MSG_E* pgmio_msg_missing_initialization_vector()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_MISSING_INITIALIZATION_VECTOR]);
}

MSG_E* pgmio_msg_missing_input_file(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_MISSING_INPUT_FILE], arg1.c_str());
}

MSG_E* pgmio_msg_missing_key_storage()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_MISSING_KEY_STORAGE]);
}

MSG_E* pgmio_msg_missing_key_wrapping()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_MISSING_KEY_WRAPPING]);
}

MSG_E* pgmio_msg_missing_output_file(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_MISSING_OUTPUT_FILE], arg1.c_str());
}

MSG_O* pgmio_msg_missing_remote_update_file(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_MISSING_REMOTE_UPDATE_FILE], arg1.c_str());
}

MSG_E* pgmio_msg_mixed_fixed_frequency()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_MIXED_FIXED_FREQUENCY]);
}

MSG_E* pgmio_msg_mpii_syntax_error(int arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_MPII_SYNTAX_ERROR], arg1);
}

MSG_E* pgmio_msg_msg_cpf_does_not_support_device(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_MSG_CPF_DOES_NOT_SUPPORT_DEVICE], arg1.c_str());
}

MSG_O* pgmio_msg_multiple_hex_files()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_MULTIPLE_HEX_FILES]);
}

MSG_E* pgmio_msg_njp_bek_programming_not_supported()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_NJP_BEK_PROGRAMMING_NOT_SUPPORTED]);
}

MSG_O* pgmio_msg_no_file_name()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_NO_FILE_NAME]);
}

MSG_I* pgmio_msg_no_isw_update()
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_NO_ISW_UPDATE]);
}

MSG_O* pgmio_msg_no_old_pof_file()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_NO_OLD_POF_FILE]);
}

MSG_E* pgmio_msg_no_programming_file()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_NO_PROGRAMMING_FILE]);
}

MSG_O* pgmio_msg_no_sof_file()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_NO_SOF_FILE]);
}

MSG_O* pgmio_msg_non_rmt_upd_pof(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_NON_RMT_UPD_POF], arg1.c_str());
}

MSG_E* pgmio_msg_not_1532_device(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_NOT_1532_DEVICE], arg1.c_str());
}

MSG_O* pgmio_msg_only_sof_file(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_ONLY_SOF_FILE], arg1.c_str());
}

MSG_E* pgmio_msg_out_of_order_pages()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_OUT_OF_ORDER_PAGES]);
}

MSG_O* pgmio_msg_output_file_format_not_supported(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED], arg1.c_str());
}

MSG_E* pgmio_msg_partial_missing_file(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_PARTIAL_MISSING_FILE], arg1.c_str());
}

MSG_E* pgmio_msg_partition_cant_fit(const std::string& arg1, const std::string& arg2, const std::string& arg3)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_PARTITION_CANT_FIT], arg1.c_str(), arg2.c_str(), arg3.c_str());
}

MSG_E* pgmio_msg_pfl_multiple_flash_programming_not_supported()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_PFL_MULTIPLE_FLASH_PROGRAMMING_NOT_SUPPORTED]);
}

MSG_E* pgmio_msg_pgmio_asm_device_mismatch_error(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_PGMIO_ASM_DEVICE_MISMATCH], arg1.c_str(), arg2.c_str());
}

MSG_W* pgmio_msg_pgmio_asm_device_mismatch_warning(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_PGMIO_ASM_DEVICE_MISMATCH], arg1.c_str(), arg2.c_str());
}

MSG_E* pgmio_msg_pgmio_bsr_dev_pin_missing(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_PGMIO_BSR_DEV_PIN_MISSING], arg1.c_str());
}

MSG_E* pgmio_msg_pgmio_bsr_ips_tag_mising(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_PGMIO_BSR_IPS_TAG_MISING], arg1.c_str());
}

MSG_E* pgmio_msg_pgmio_bsr_unknown_error(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_PGMIO_BSR_UNKNOWN_ERROR], arg1.c_str());
}

MSG_E* pgmio_msg_pgmio_bsr_unknown_pin(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_PGMIO_BSR_UNKNOWN_PIN], arg1.c_str());
}

MSG_E* pgmio_msg_pgmio_bsr_value_missing(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_PGMIO_BSR_VALUE_MISSING], arg1.c_str());
}

MSG_E* pgmio_msg_pgmio_bsr_verion_missing(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_PGMIO_BSR_VERION_MISSING], arg1.c_str());
}

MSG_O* pgmio_msg_pgmio_cmp_enc_not_allowed_in_fpp()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP]);
}

MSG_W* pgmio_msg_pgmio_flipping_bit(int arg1, int arg2)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_PGMIO_FLIPPING_BIT], arg1, arg2);
}

MSG_W* pgmio_msg_pgmio_flipping_k4_bit(int arg1, int arg2)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_PGMIO_FLIPPING_K4_BIT], arg1, arg2);
}

MSG_O* pgmio_msg_pgmio_jtag_define_device_error(int arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR], arg1);
}

MSG_E* pgmio_msg_pr_compression_not_supported()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_PR_COMPRESSION_NOT_SUPPORTED]);
}

MSG_E* pgmio_msg_pr_compression_not_supported_when_cvp_enabled()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_PR_COMPRESSION_NOT_SUPPORTED_WHEN_CVP_ENABLED]);
}

MSG_E* pgmio_msg_pr_mask_unfound()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_PR_MASK_UNFOUND]);
}

MSG_E* pgmio_msg_pr_region_overlap_vertically_in_scrub()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_PR_REGION_OVERLAP_VERTICALLY_IN_SCRUB]);
}

MSG_I* pgmio_msg_puf_activation_error_bit_rate(int arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_PUF_ACTIVATION_ERROR_BIT_RATE], arg1);
}

MSG_O* pgmio_msg_remote_update_invalid_pages()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_REMOTE_UPDATE_INVALID_PAGES]);
}

MSG_I* pgmio_msg_rpd_file_info(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_RPD_FILE_INFO], arg1.c_str(), arg2.c_str());
}

MSG_O* pgmio_msg_sfl_hlpr_device_missing()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_SFL_HLPR_DEVICE_MISSING]);
}

MSG_E* pgmio_msg_sign_later_but_no_bky_in_sof(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_SIGN_LATER_BUT_NO_BKY_IN_SOF], arg1.c_str());
}

MSG_W* pgmio_msg_signature_too_many_sof_items(const std::string& arg1)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_SIGNATURE_TOO_MANY_SOF_ITEMS], arg1.c_str());
}

MSG_I* pgmio_msg_skip_encryption_finalization(const std::string& arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_SKIP_ENCRYPTION_FINALIZATION], arg1.c_str());
}

MSG_I* pgmio_msg_skip_signing(const std::string& arg1)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_SKIP_SIGNING], arg1.c_str());
}

MSG_E* pgmio_msg_sof_no_adv_seu_detection()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_SOF_NO_ADV_SEU_DETECTION]);
}

MSG_E* pgmio_msg_sp_mismatch_on_device_name(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_SP_MISMATCH_ON_DEVICE_NAME], arg1.c_str(), arg2.c_str());
}

MSG_I* pgmio_msg_specify_signed_certificate_generation_options()
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_SPECIFY_SIGNED_CERTIFICATE_GENERATION_OPTIONS]);
}

MSG_E* pgmio_msg_svf_cantsupport_sample()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_SVF_CANTSUPPORT_SAMPLE]);
}

MSG_E* pgmio_msg_svf_does_not_support(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_SVF_DOES_NOT_SUPPORT], arg1.c_str());
}

MSG_E* pgmio_msg_svf_not_supported_for_sdm_device(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_SVF_NOT_SUPPORTED_FOR_SDM_DEVICE], arg1.c_str());
}

MSG_E* pgmio_msg_syntax_error(int arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_SYNTAX_ERROR], arg1, arg2.c_str());
}

MSG_W* pgmio_msg_tev10_por_scheme_setting_warning(const std::string& arg1)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_TEV10_POR_SCHEME_SETTING_WARNING], arg1.c_str());
}

MSG_I* pgmio_msg_unknown_tag_encountered(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_UNKNOWN_TAG_ENCOUNTERED], arg1.c_str(), arg2.c_str());
}

MSG_O* pgmio_msg_unrecognized_adapter()
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_UNRECOGNIZED_ADAPTER]);
}

MSG_E* pgmio_msg_unrecognized_configuration_device(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_UNRECOGNIZED_CONFIGURATION_DEVICE], arg1.c_str());
}

MSG_E* pgmio_msg_unsupported_child_device()
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_UNSUPPORTED_CHILD_DEVICE]);
}

MSG_E* pgmio_msg_unsupported_config_file(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_UNSUPPORTED_CONFIG_FILE], arg1.c_str());
}

MSG_E* pgmio_msg_unsupported_device(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_UNSUPPORTED_DEVICE], arg1.c_str());
}

MSG_E* pgmio_msg_unsupported_file_extension(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_UNSUPPORTED_FILE_EXTENSION], arg1.c_str());
}

MSG_E* pgmio_msg_unsupported_hps_bitstream(const std::string& arg1, const std::string& arg2)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_UNSUPPORTED_HPS_BITSTREAM], arg1.c_str(), arg2.c_str());
}

MSG_E* pgmio_msg_unsupported_hps_iocsr(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_UNSUPPORTED_HPS_IOCSR], arg1.c_str());
}

MSG_O* pgmio_msg_unsupported_multiple_sof_page(const std::string& arg1)
{
    return build<MSG_O>(k_catalogue[CAT_OPGMIO_UNSUPPORTED_MULTIPLE_SOF_PAGE], arg1.c_str());
}

MSG_W* pgmio_msg_update_option_bit(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_UPDATE_OPTION_BIT], arg1.c_str(), arg2.c_str());
}

MSG_W* pgmio_msg_use_new_path(const std::string& arg1, const std::string& arg2, const std::string& arg3, const std::string& arg4)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_USE_NEW_PATH], arg1.c_str(), arg2.c_str(), arg3.c_str(), arg4.c_str());
}

MSG_I* pgmio_msg_using_ini_specified_cram_crc_value(uint32_t arg1, uint32_t arg2)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_USING_INI_SPECIFIED_CRAM_CRC_VALUE], arg1, arg2);
}

MSG_I* pgmio_msg_using_ini_specified_device_id_value(uint32_t arg1, uint32_t arg2)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_USING_INI_SPECIFIED_DEVICE_ID_VALUE], arg1, arg2);
}

MSG_I* pgmio_msg_using_ini_specified_plc_fine_tuing(int arg1, uint32_t arg2, uint32_t arg3)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_USING_INI_SPECIFIED_PLC_FINE_TUING], arg1, arg2, arg3);
}

MSG_I* pgmio_msg_using_ini_specified_post_chain_padding(int arg1, int arg2)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING], arg1, arg2);
}

MSG_I* pgmio_msg_using_ini_specified_tck_frequency(const std::string& arg1, const std::string& arg2)
{
    return build_suppressible<MSG_I, MSG_I_NULL>(k_catalogue[CAT_IPGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY], arg1.c_str(), arg2.c_str());
}

MSG_W* pgmio_msg_warning_signed_with_dap_enabled(const std::string& arg1)
{
    return build_suppressible<MSG_W, MSG_W_NULL>(k_catalogue[CAT_WPGMIO_WARNING_SIGNED_WITH_DAP_ENABLED], arg1.c_str());
}

MSG_E* pgmio_msg_xml_error(const std::string& arg1, int arg2, int arg3, const std::string& arg4)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_XML_ERROR], arg1.c_str(), arg2, arg3, arg4.c_str());
}

MSG_E* pgmio_msg_xml_init_error(const std::string& arg1)
{
    return build<MSG_E>(k_catalogue[CAT_EPGMIO_XML_INIT_ERROR], arg1.c_str());
}
