// Setup trees for the tests: elements filled with every attribute away from
// its default, or with just the required values, and the schema text made
// from the element table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pgm_common_xml_pfg.h"

namespace PFG_TEST {

// One row of the element table, as the tests see it.
struct CHILD_ROW {
    const char* list;
    PGM_COMMON_XML_ENUM kind;
    const char* rule;
};
struct ELEMENT_ROW {
    PGM_COMMON_XML_ENUM kind;
    std::vector<CHILD_ROW> children;
    bool text;
};
const std::vector<ELEMENT_ROW>& element_rows();

std::string lower(const std::string& text);
std::vector<std::string> split_allowed(const std::string& allowed);

// A new element of that kind (owned by the caller).
std::unique_ptr<PGM_COMMON_XML_ELEMENT> make(PGM_COMMON_XML_ENUM kind);
// Adds a new child of that kind to parent and returns it.
PGM_COMMON_XML_ELEMENT* add(PGM_COMMON_XML_ELEMENT* parent, PGM_COMMON_XML_ENUM kind);

// Sets the required attributes and the text of e to valid values.
void fill_required(PGM_COMMON_XML_ELEMENT* e);
// Sets every attribute and the text of e away from its default; strings
// hold "& < > \"" and non-ASCII letters. salt makes the strings distinct.
void fill_everything(PGM_COMMON_XML_ELEMENT* e, int salt);

// A tree with every one of the 23 element kinds, everything set.
std::unique_ptr<PGM_COMMON_XML_ELEMENT> full_tree();

// The schema text made from the element table.
std::string make_schema();

// The written XML text of a tree (with the declaration).
std::string write(const PGM_COMMON_XML_ELEMENT* root);

// The verdict of `xmllint --noout --schema xsd file`: true when valid.
bool xmllint_accepts(const std::string& file, const std::string& xsd);

// The schema shipped in the source tree.
std::string shipped_schema_path();

}  // namespace PFG_TEST
