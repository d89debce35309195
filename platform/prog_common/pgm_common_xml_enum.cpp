// The name table of the shared XML enumeration.
#include "pgm_common_xml_enum.h"

// Turns values of the shared XML enumeration into names by expanding the .def list into strings,
// so a name's place in the list is its value.
static_assert(PGM_COMMON_XML_ENUM_COUNT == 482, "the shared XML enumeration has 482 values");

constinit const PGM_NAME_TABLE<PGM_COMMON_XML_ENUM_COUNT> PGM_COMMON_XML_ENUM_NAMES([]() -> const auto& {
    static const std::string names[PGM_COMMON_XML_ENUM_COUNT] = {
#define PGM_XML_ENUM_ITEM(name) #name,
#include "pgm_common_xml_enum.def"
#undef PGM_XML_ENUM_ITEM
    };
    return names;
});

const std::string& pgm_common_xml_enum_name(uint32_t value)
{
    // Static because a reference is returned; it answers values past the table.
    static const std::string none;
    return value < PGM_COMMON_XML_ENUM_COUNT ? PGM_COMMON_XML_ENUM_NAMES[value] : none;
}
