// The element classes of the generator setup tree, one per element kind of
// pgm_common_xml_pfg.def: PGM_COMMON_XML_PFG_<ELEMENT>, derived from the XML
// element base. Each holds one list per child kind (views: the base owns the
// children), one member per attribute in registration order, and the text
// member `text` when the element holds text. A child of a kind the class
// does not list, or the removal of a child its list does not hold, is an
// internal error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgm_common_xml.h"

#define PFG_MEMBER_BOOL bool
#define PFG_MEMBER_DWORD uint32_t
#define PFG_MEMBER_STRING std::string
#define PFG_MEMBER_ENUM PGM_COMMON_XML_ENUM

#define PFG_ELEMENT(cls) class PGM_COMMON_XML_PFG_##cls;
#define PFG_CHILD(cls, list, child, rule)
#define PFG_ATTR(cls, member, type, use, def, allowed)
#define PFG_TEXT(cls)
#define PFG_END(cls)
#include "pgm_common_xml_pfg.def"

#define PFG_ELEMENT(cls)                                                       \
    class PGM_COMMON_XML_PFG_##cls : public PGM_COMMON_XML_ELEMENT {           \
    public:                                                                    \
        explicit PGM_COMMON_XML_PFG_##cls(PGM_COMMON_XML_ENUM sub_class_type); \
        ~PGM_COMMON_XML_PFG_##cls() override;                                  \
        bool check_child_count() override;                                     \
        void clear_child_groups() override;                                    \
        void group_child(PGM_COMMON_XML_ELEMENT* child, bool remove, bool at_back) override;
#define PFG_CHILD(cls, list, child, rule) std::vector<PGM_COMMON_XML_PFG_##child*> list;
#define PFG_ATTR(cls, member, type, use, def, allowed) PFG_MEMBER_##type member;
#define PFG_TEXT(cls) std::string text;
#define PFG_END(cls) \
    }                \
    ;
#include "pgm_common_xml_pfg.def"

// The element object of a kind of the setup format (its sub-class kind the
// same), or null for a kind the format does not have.
PGM_COMMON_XML_ELEMENT* pgm_common_xml_pfg_create(PGM_COMMON_XML_ENUM type);

// Position of a child kind among the children of a parent kind in the
// setup format (the table's order), or -1 when the parent does not take it.
int pgm_common_xml_pfg_child_rank(PGM_COMMON_XML_ENUM parent_type, PGM_COMMON_XML_ENUM child_type);
