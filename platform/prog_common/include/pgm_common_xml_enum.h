// The shared XML enumeration PGM_COMMON_XML_ENUM and its name table, both
// made from pgm_common_xml_enum.def.
#pragma once

#include <cstdint>
#include <string>

#include "pgm_lazy_table.h"

enum PGM_COMMON_XML_ENUM : uint32_t {
#define PGM_XML_ENUM_ITEM(name) PGM_XML_ENUM_##name,
#include "pgm_common_xml_enum.def"
#undef PGM_XML_ENUM_ITEM
};

// Number of entries, "_INVALID__" (0) to "_MAX__" (481).
inline constexpr uint32_t PGM_COMMON_XML_ENUM_COUNT = PGM_XML_ENUM__MAX__ + 1;

// Element i spells value i; built when first read.
extern const PGM_NAME_TABLE<PGM_COMMON_XML_ENUM_COUNT> PGM_COMMON_XML_ENUM_NAMES;

// The spelled name of a value, "" outside the enumeration.
const std::string& pgm_common_xml_enum_name(uint32_t value);
