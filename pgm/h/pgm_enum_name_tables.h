// Enumeration-name tables: element i names enumeration value i. Each is built
// when first read, read-only afterwards, destroyed at exit (last element first).
#pragma once

#include <cstdint>
#include <string>

#include "pgm_common_xml_enum.h"
#include "pgm_lazy_table.h"

// One row of a name-code table; a table ends with a row whose name is empty.
struct PGM_NAME_CODE {
    std::string name;
    int32_t code;
};

extern const PGM_NAME_TABLE<96> NPCF_BLOCK_NAMES;
extern const PGM_NAME_TABLE<451> NPCF_OB_DATA_TYPE_NAMES;
extern const PGM_NAME_TABLE<36> BITSTREAM_FIELD_NAMES;
extern const PGM_NAME_TABLE<28> PGMIO_BIT_VECTOR_TYPE_NAMES;
extern const PGM_NAME_TABLE<54> DEVICE_DATA_ITEM_NAMES;
extern const PGM_NAME_TABLE<73> DEVICE_VARIANT_NAMES;
extern const PGM_NAME_TABLE<25> FAMILY_SECTION_NAMES;
extern const PGM_NAME_TABLE<22> CONFIG_ARRAY_NAMES;
extern const PGM_NAME_TABLE<17> FRAME_ACTION_NAMES;
extern const PGM_NAME_TABLE<89> DEVICE_PARAMETER_NAMES;
extern const PGM_NAME_TABLE<9> CFF_BLOCK_NAMES;
extern const PGM_NAME_TABLE<19> TILE_KIND_NAMES;
extern const PGM_NAME_TABLE<3> FLASH_ACCESS_NAMES;
extern const PGM_NAME_TABLE<3> FBGEN_FRAME_NAMES;
extern const PGM_NAME_TABLE<21> SOF_SETTING_VALUE_NAMES;
// The keyword names of the setup files: the name table of the shared XML
// enumeration, which lives in prog_common (one copy for every library).
inline constexpr const PGM_NAME_TABLE<482>& SETUP_KEYWORD_NAMES = PGM_COMMON_XML_ENUM_NAMES;
extern const PGM_NAME_TABLE<9> INTERNAL_FLASH_SECTOR_NAMES;
extern const PGM_NAME_TABLE<43> CONFIG_BLOCK_OPTION_NAMES;
extern const PGM_NAME_TABLE<76> ROUTING_TILE_NAMES;
extern const PGM_NAME_TABLE<26> SECURITY_FEATURE_LABELS;
extern const PGM_NAME_TABLE<86> DEVICE_TRAIT_KEY_NAMES;
extern const PGM_LAZY_TABLE<PGM_NAME_CODE, 2> DEVICE_NAME_CODES;
extern const PGM_LAZY_TABLE<PGM_NAME_CODE, 13> NAMED_CONSTANT_CODES;
extern const PGM_LAZY_TABLE<PGM_NAME_CODE, 73> DEV_FAMILY_NAME_CODES;
extern const PGM_LAZY_TABLE<PGM_NAME_CODE, 2> GENERIC_NAME_CODES;
extern const PGM_NAME_TABLE<5> SPECIAL_DEVICE_NAMES;
