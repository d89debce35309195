// Enumeration-name tables: element i names enumeration value i. Built at load
// time, read-only afterwards, destroyed at exit (last element first).
#pragma once

#include <cstdint>
#include <string>

#include "pgm_common_xml_enum.h"

// One row of a name-code table; a table ends with a row whose name is empty.
struct PGM_NAME_CODE {
    std::string name;
    int32_t code;
};

extern const std::string NPCF_BLOCK_NAMES[96];
extern const std::string NPCF_OB_DATA_TYPE_NAMES[451];
extern const std::string BITSTREAM_FIELD_NAMES[36];
extern const std::string PGMIO_BIT_VECTOR_TYPE_NAMES[28];
extern const std::string DEVICE_DATA_ITEM_NAMES[54];
extern const std::string DEVICE_VARIANT_NAMES[73];
extern const std::string FAMILY_SECTION_NAMES[25];
extern const std::string CONFIG_ARRAY_NAMES[22];
extern const std::string FRAME_ACTION_NAMES[17];
extern const std::string DEVICE_PARAMETER_NAMES[89];
extern const std::string CFF_BLOCK_NAMES[9];
extern const std::string TILE_KIND_NAMES[19];
extern const std::string FLASH_ACCESS_NAMES[3];
extern const std::string FBGEN_FRAME_NAMES[3];
extern const std::string SOF_SETTING_VALUE_NAMES[21];
// The keyword names of the setup files: the name table of the shared XML
// enumeration, which lives in prog_common (one copy for every library).
inline const std::string (&SETUP_KEYWORD_NAMES)[482] = PGM_COMMON_XML_ENUM_NAMES;
extern const std::string INTERNAL_FLASH_SECTOR_NAMES[9];
extern const std::string CONFIG_BLOCK_OPTION_NAMES[43];
extern const std::string ROUTING_TILE_NAMES[76];
extern const std::string SECURITY_FEATURE_LABELS[26];
extern const std::string DEVICE_TRAIT_KEY_NAMES[86];
extern const PGM_NAME_CODE DEVICE_NAME_CODES[2];
extern const PGM_NAME_CODE NAMED_CONSTANT_CODES[13];
extern const PGM_NAME_CODE DEV_FAMILY_NAME_CODES[73];
extern const PGM_NAME_CODE GENERIC_NAME_CODES[2];
extern const std::string SPECIAL_DEVICE_NAMES[5];
