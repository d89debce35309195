// The generator setup's element classes, generated from
// pgm_common_xml_pfg.def, and their factories for the XML reader (file kind 4).
#include "pgm_common_xml_pfg.h"

#include <algorithm>
#include <cstdio>

#include "core_messages.h"

// The module the internal errors of these classes are reported under: the
// deliverable that compiles them.
#ifndef PGM_XML_PFG_MODULE
#define PGM_XML_PFG_MODULE "PFG_COMMON"
#endif

namespace {

const char* const SOURCE = "pgm/pfg/pgm_common_xml_pfg";

// Whether each class holds a text: 0 + 1 for every PFG_TEXT entry.
#define PFG_ELEMENT(cls) constexpr int PFG_HAS_TEXT_##cls = 0
#define PFG_CHILD(cls, list, child_cls, rule)
#define PFG_ATTR(cls, member, vtype, use, def, allowed)
#define PFG_TEXT(cls) +1
#define PFG_END(cls) ;
#include "pgm_common_xml_pfg.def"

using COUNT_RULE = std::vector<std::vector<uint32_t>>;
const COUNT_RULE PFG_RULE_ZERO_OR_ONE = {std::vector<uint32_t>{0}, std::vector<uint32_t>{1}};
const COUNT_RULE PFG_RULE_ANY = {std::vector<uint32_t>{0}, std::vector<uint32_t>{PGM_XML_COUNT_MANY}};
const COUNT_RULE PFG_RULE_ONE_OR_MORE = {std::vector<uint32_t>{PGM_XML_COUNT_MANY}};
const COUNT_RULE PFG_RULE_ZERO_TO_FOUR = {std::vector<uint32_t>{0}, std::vector<uint32_t>{1}, std::vector<uint32_t>{2},
                                          std::vector<uint32_t>{3}, std::vector<uint32_t>{4}};

// The address of the element's text member, null for an element without text.
template <class T>
void* text_member(T* element)
{
    if constexpr (requires { element->text; })
        return &element->text;
    else
        return nullptr;
}

[[noreturn]] void refuse(const PGM_COMMON_XML_ELEMENT* parent, const PGM_COMMON_XML_ELEMENT* child)
{
    char text[256];
    std::snprintf(text, sizeof text, "Element \"%s\" does not support child element \"%s\"",
                  pgm_common_xml_enum_name(parent->get_sub_class_type()).c_str(),
                  child ? pgm_common_xml_enum_name(child->get_sub_class_type()).c_str() : "");
    MSG_INTERNAL_ERROR::report(text, PGM_XML_PFG_MODULE, SOURCE, __LINE__);
}

// Sorts child into list (front or back), or takes it out of it.
template <class T>
void group(std::vector<T*>& list, PGM_COMMON_XML_ELEMENT* child, bool remove, bool at_back, const char* size_condition)
{
    T* typed = dynamic_cast<T*>(child);
    if (!typed)
        MSG_INTERNAL_ERROR::report("child is an object of its kind's class", PGM_XML_PFG_MODULE, SOURCE, __LINE__);
    if (!remove) {
        if (at_back)
            list.push_back(typed);
        else
            list.insert(list.begin(), typed);
        return;
    }
    if (list.empty()) MSG_INTERNAL_ERROR::report(size_condition, PGM_XML_PFG_MODULE, SOURCE, __LINE__);
    // Takes out the child passed, not whatever entry stands at one end: removal
    // by position left a dangling pointer in the list when a middle child went.
    const auto at = std::find(list.begin(), list.end(), typed);
    if (at == list.end()) MSG_INTERNAL_ERROR::report("the list holds the child", PGM_XML_PFG_MODULE, SOURCE, __LINE__);
    list.erase(at);
}

}  // namespace

// Constructors: the base with the kind and the text registration, then every
// attribute in table order, then the registry check with the defaults.
#define PFG_ELEMENT(cls)                                                                                        \
    PGM_COMMON_XML_PFG_##cls::PGM_COMMON_XML_PFG_##cls(PGM_COMMON_XML_ENUM sub_class_type)                      \
        : PGM_COMMON_XML_ELEMENT(                                                                               \
              PGM_XML_ENUM_##cls, sub_class_type, PFG_HAS_TEXT_##cls ? PGM_XML_TYPE_STRING : PGM_XML_TYPE_NONE, \
              PFG_HAS_TEXT_##cls ? PGM_XML_EXIST_REQUIRED : PGM_XML_EXIST_NONE, "", "", text_member(this))      \
    {
#define PFG_CHILD(cls, list, child_cls, rule)
#define PFG_ATTR(cls, member, vtype, use, def, allowed)                                                               \
    m_attributes.push_back(PGM_COMMON_XML_ATTRIBUTE(#member, PGM_XML_TYPE_##vtype, PGM_XML_EXIST_##use, def, allowed, \
                                                    &member, PGM_XML_PFG_MODULE));
#define PFG_TEXT(cls)
#define PFG_END(cls) \
    init_check();    \
    }
#include "pgm_common_xml_pfg.def"

// Destructors: the lists free their storage, the base disposes of the children.
#define PFG_ELEMENT(cls) PGM_COMMON_XML_PFG_##cls::~PGM_COMMON_XML_PFG_##cls() = default;
#define PFG_CHILD(cls, list, child_cls, rule)
#define PFG_ATTR(cls, member, vtype, use, def, allowed)
#define PFG_TEXT(cls)
#define PFG_END(cls)
#include "pgm_common_xml_pfg.def"

// check_child_count: each list's counts, then the base (the children).
#define PFG_ELEMENT(cls)                               \
    bool PGM_COMMON_XML_PFG_##cls::check_child_count() \
    {                                                  \
        bool ok = true;
#define PFG_CHILD(cls, list, child_cls, rule) \
    if (!check_count(PGM_XML_ENUM_##child_cls, PFG_RULE_##rule)) ok = false;
#define PFG_ATTR(cls, member, vtype, use, def, allowed)
#define PFG_TEXT(cls)
#define PFG_END(cls)                                          \
    return PGM_COMMON_XML_ELEMENT::check_child_count() && ok; \
    }
#include "pgm_common_xml_pfg.def"

// clear_child_groups: every list empty, the children stay attached.
#define PFG_ELEMENT(cls)                                \
    void PGM_COMMON_XML_PFG_##cls::clear_child_groups() \
    {
#define PFG_CHILD(cls, list, child_cls, rule) list.clear();
#define PFG_ATTR(cls, member, vtype, use, def, allowed)
#define PFG_TEXT(cls)
#define PFG_END(cls) }
#include "pgm_common_xml_pfg.def"

// group_child: the child's kind selects the list; any other kind is refused.
#define PFG_ELEMENT(cls)                                                                                 \
    void PGM_COMMON_XML_PFG_##cls::group_child(PGM_COMMON_XML_ELEMENT* child, bool remove, bool at_back) \
    {                                                                                                    \
        const PGM_COMMON_XML_ENUM kind = child ? child->get_type() : PGM_XML_ENUM__INVALID__;            \
        (void)kind;                                                                                      \
        (void)remove;                                                                                    \
        (void)at_back;
#define PFG_CHILD(cls, list, child_cls, rule)                        \
    if (kind == PGM_XML_ENUM_##child_cls) {                          \
        group(list, child, remove, at_back, #list ".size()");        \
        PGM_COMMON_XML_ELEMENT::group_child(child, remove, at_back); \
        return;                                                      \
    }
#define PFG_ATTR(cls, member, vtype, use, def, allowed)
#define PFG_TEXT(cls)
#define PFG_END(cls)     \
    refuse(this, child); \
    }
#include "pgm_common_xml_pfg.def"

PGM_COMMON_XML_ELEMENT* pgm_common_xml_pfg_create(PGM_COMMON_XML_ENUM type)
{
    switch (type) {
#define PFG_ELEMENT(cls)     \
    case PGM_XML_ENUM_##cls: \
        return new PGM_COMMON_XML_PFG_##cls(PGM_XML_ENUM_##cls);
#define PFG_CHILD(cls, list, child_cls, rule)
#define PFG_ATTR(cls, member, vtype, use, def, allowed)
#define PFG_TEXT(cls)
#define PFG_END(cls)
#include "pgm_common_xml_pfg.def"
        default:
            return nullptr;
    }
}

int pgm_common_xml_pfg_child_rank(PGM_COMMON_XML_ENUM parent_type, PGM_COMMON_XML_ENUM child_type)
{
    int rank = 0;
    switch (parent_type) {
#define PFG_ELEMENT(cls) case PGM_XML_ENUM_##cls:
#define PFG_CHILD(cls, list, child_cls, rule)                \
    if (child_type == PGM_XML_ENUM_##child_cls) return rank; \
    ++rank;
#define PFG_ATTR(cls, member, vtype, use, def, allowed)
#define PFG_TEXT(cls)
#define PFG_END(cls) return -1;
#include "pgm_common_xml_pfg.def"
        default:
            return -1;
    }
}

namespace {

// The reader builds setup trees (file kind 4) with these classes.
[[maybe_unused]] const bool g_registered = [] {
    PGM_COMMON_XML::register_file_kind(
        {PGM_COMMON_XML_FILE_PFG, PGM_XML_ENUM_PFG, &pgm_common_xml_pfg_create, &pgm_common_xml_pfg_child_rank});
    return true;
}();

}  // namespace
