// The XML element layer of the programmer's setup files: the element base
// with its attribute registry and owned children, the writer, the reader
// that builds element trees through registered factories, and the schema
// check. Xerces-C does the reading, set up through core_xml (one
// initialisation per process, nothing loaded beside the input), in the XML
// reader module that is loaded on the first read or check.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pgm_common_xml_enum.h"

// Value type codes of an attribute (codes below PGM_XML_TYPE_INVALID are valid).
enum PGM_XML_TYPE : uint8_t {
    PGM_XML_TYPE_NONE = 0,
    PGM_XML_TYPE_BOOL = 1,
    PGM_XML_TYPE_DWORD = 4,
    PGM_XML_TYPE_STRING = 5,
    PGM_XML_TYPE_ENUM = 9,
    PGM_XML_TYPE_INVALID = 11,
};

// Existence codes of an attribute.
enum PGM_XML_EXIST : uint8_t {
    PGM_XML_EXIST_REQUIRED = 0,
    PGM_XML_EXIST_OPTIONAL = 1,
    PGM_XML_EXIST_NONE = 2,
    PGM_XML_EXIST_INVALID = 3,
};

// The XML file kinds that parse_xml builds trees for.
enum PGM_COMMON_XML_FILE_ENUM : uint32_t {
    PGM_COMMON_XML_FILE_INVALID = 0,
    PGM_COMMON_XML_FILE_PFG = 4,  // generator setup
};

// "One or more" in a list of permitted child counts (all bits set).
inline constexpr uint32_t PGM_XML_COUNT_MANY = 0xFFFFFFFFu;

// One registered attribute: its name, value text (empty until given), default
// text, allowed values ("|"-joined, enumerations only), type, existence and
// the member of the element object that holds the value. The constructor's
// checks are internal errors reported under module.
struct PGM_COMMON_XML_ATTRIBUTE {
    PGM_COMMON_XML_ATTRIBUTE(const std::string& name, uint8_t type, uint8_t exist, const std::string& default_value,
                             const std::string& allowed_values, void* ptr, const char* module = "PGM_COMMON");

    std::string name;
    std::string value;
    std::string default_value;
    std::string allowed_values;
    uint8_t type;
    uint8_t exist;
    void* ptr;
};

class PGM_COMMON_XML_ELEMENT {
public:
    // Records the kinds and registers the element text (type 0, existence 2
    // and a null member for an element without text).
    PGM_COMMON_XML_ELEMENT(PGM_COMMON_XML_ENUM type, PGM_COMMON_XML_ENUM sub_class_type, uint8_t text_type,
                           uint8_t text_exist, const std::string& text_default, const std::string& text_allowed,
                           void* text_ptr);
    // Disposes of every child.
    virtual ~PGM_COMMON_XML_ELEMENT();
    PGM_COMMON_XML_ELEMENT(const PGM_COMMON_XML_ELEMENT&) = delete;
    PGM_COMMON_XML_ELEMENT& operator=(const PGM_COMMON_XML_ELEMENT&) = delete;

    // Checks the children's counts of this element and, recursively, of every
    // child; false after a violation. The base part checks the children; a
    // derived class first calls check_count for each of its child kinds.
    virtual bool check_child_count();
    // Empties the per-kind child lists of a derived class.
    virtual void clear_child_groups();
    // Sorts a child that joins (remove false) or leaves the element into the
    // per-kind list of a derived class; the base part does nothing more.
    virtual void group_child(PGM_COMMON_XML_ELEMENT* child, bool remove, bool at_back);

    PGM_COMMON_XML_ENUM get_type() const { return m_type; }
    PGM_COMMON_XML_ENUM get_sub_class_type() const { return m_sub_class_type; }
    PGM_COMMON_XML_ELEMENT* get_parent() const { return m_parent; }
    // The element's XML name: its kind's spelled name in lower case.
    std::string get_name() const;

    // Takes ownership of child and inserts it before `before` (null: at the
    // end), then lets group_child sort it. The per-kind lists follow the
    // document order either way. Refused (false, the caller keeps the child):
    // a null child, one that already has a parent, an unknown `before`.
    bool add_child(PGM_COMMON_XML_ELEMENT* child, PGM_COMMON_XML_ELEMENT* before);
    // Detaches child (found by identity) and keeps the per-kind lists in
    // step; with dispose the child is deleted and null returned, else the
    // caller owns the returned child. Null when child is not a child here.
    PGM_COMMON_XML_ELEMENT* remove_child(PGM_COMMON_XML_ELEMENT* child, bool dispose);

    // Children of one kind in document order: direct children only, or with
    // children_only false every descendant (depth first, document order).
    std::vector<PGM_COMMON_XML_ELEMENT*> get_childs(PGM_COMMON_XML_ENUM type, bool children_only) const;
    // Every direct child in document order.
    std::vector<PGM_COMMON_XML_ELEMENT*> get_childs() const;
    size_t get_child_count(PGM_COMMON_XML_ENUM type, bool children_only) const;
    // The index-th of get_childs(type, children_only), or null.
    PGM_COMMON_XML_ELEMENT* get_element(PGM_COMMON_XML_ENUM type, size_t index, bool children_only) const;

    // Setters: false (and nothing changed) for an unknown name, an element
    // without text, or a value the attribute's type or allowed values refuse.
    bool write_string(const std::string& text);
    // The value as text in the attribute's text form ("true"/"false", "1"/"0",
    // decimal, spelled enumeration name, or any string).
    bool write_attribute_string(const std::string& name, const std::string& text);
    bool write_attribute_enum(const std::string& name, PGM_COMMON_XML_ENUM value);
    // A number, a boolean (0 or 1) or an enumeration value.
    bool write_attribute_value(const std::string& name, uint32_t value);
    // True while the attribute has no value text (neither read nor set); also
    // true for a name that is not registered.
    bool is_attribute_empty(const std::string& name) const;

    // The element text as registered, and its value text ("" until given).
    bool has_text() const { return m_text.type != PGM_XML_TYPE_NONE; }
    const std::string& get_text_value() const { return m_text.value; }
    const std::vector<PGM_COMMON_XML_ATTRIBUTE>& get_attributes() const { return m_attributes; }
    const PGM_COMMON_XML_ATTRIBUTE* find_attribute(const std::string& name) const;

    // Checks the number of children of one kind against the permitted counts
    // (each inner list holds one count; PGM_XML_COUNT_MANY stands for one or
    // more). False after a violation, which is added to the check report.
    bool check_count(PGM_COMMON_XML_ENUM type, const std::vector<std::vector<uint32_t>>& counts);
    // The count violations check_count has found on this element so far.
    const std::string& get_check_report() const { return m_check_report; }

protected:
    // Validates the registry (names unique, types, defaults and allowed
    // values consistent) and sets every member to its default.
    void init_check();

    std::vector<PGM_COMMON_XML_ATTRIBUTE> m_attributes;

private:
    struct TEXT_DEFINITION {
        uint8_t type;
        uint8_t exist;
        std::string default_value;
        std::string allowed_values;
        void* ptr;
        std::string value;
    };

    PGM_COMMON_XML_ATTRIBUTE* find(const std::string& name);

    PGM_COMMON_XML_ENUM m_type;
    PGM_COMMON_XML_ENUM m_sub_class_type;
    TEXT_DEFINITION m_text;
    PGM_COMMON_XML_ELEMENT* m_parent = nullptr;
    std::vector<std::unique_ptr<PGM_COMMON_XML_ELEMENT>> m_children;
    std::string m_check_report;
};

// What a library registers for one file kind so that parse_xml can build its
// trees and write_xml_element can order their children.
struct PGM_COMMON_XML_FILE_KIND {
    PGM_COMMON_XML_FILE_ENUM file_kind;
    PGM_COMMON_XML_ENUM root_type;
    // A new element object of that kind (null for a kind the format lacks).
    PGM_COMMON_XML_ELEMENT* (*create)(PGM_COMMON_XML_ENUM type);
    // Position of a child kind among its parent's children (the format's
    // order), or -1 when the parent does not take that kind.
    int (*child_rank)(PGM_COMMON_XML_ENUM parent_type, PGM_COMMON_XML_ENUM child_type);
};

class PGM_COMMON_XML {
public:
    // Registers (or replaces) the element factories of a file kind.
    static void register_file_kind(const PGM_COMMON_XML_FILE_KIND& kind);

    // Validates file_name against the schema file xsd_file, the only grammar
    // used (the file's own schema locations, DTDs and external entities are
    // ignored). Errors go to error, warnings to warning; true when both stay
    // empty.
    static bool check_xsd(const std::string& file_name, const std::string& xsd_file, std::string& error,
                          std::string& warning);

    // Reads file_name as a file of the given kind and returns the root of a
    // new element tree (the caller deletes it), or null with the reason in
    // error. With validate and a schema file the file is checked first.
    // A child its parent does not take, a child count outside its rule, an
    // unknown attribute or enumeration name or a malformed number fails the
    // read. Warnings and notes of the reader go to warning and info.
    static PGM_COMMON_XML_ELEMENT* parse_xml(PGM_COMMON_XML_FILE_ENUM kind, const std::string& file_name,
                                             const std::string& xsd_file, bool validate, std::string& error,
                                             std::string& warning, std::string& info);

    // The XML text of element and its subtree, appended to text: an XML
    // declaration first unless no_declaration, each level indented by two
    // blanks after indent, given attributes only (with write_defaults every
    // attribute, unset ones by their default), values escaped. With
    // single_line no line breaks or indentation are written. Children of a
    // registered format are written kind by kind in the format's order, each
    // kind in document order. False when a text holds a character XML cannot carry.
    static bool write_xml_element(const PGM_COMMON_XML_ELEMENT* element, std::string& text, const std::string& indent,
                                  bool no_declaration = false, bool write_defaults = false, bool single_line = false);
};

class PGM_COMMON_XML_UTIL {
public:
    // The enumeration value spelled text (ignoring case unless
    // case_sensitive); 0 ("_INVALID__") for an unknown name.
    static PGM_COMMON_XML_ENUM convert_string_to_enum(const std::string& text, bool case_sensitive);
};
