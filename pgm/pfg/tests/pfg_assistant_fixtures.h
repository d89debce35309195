// Setup trees for the PFG_FILE_ASSISTANT tests: read from hand-written text
// (checked by xmllint first), written back, and checked by xmllint.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pfg_file_assistant.h"
#include "pfg_test_trees.h"
#include "pgm_common_xml_pfg.h"
#include "pgm_test_support.h"

namespace PFG_TEST {

using ROOT = std::unique_ptr<PGM_COMMON_XML_PFG_PFG>;

// An empty setup as the generator makes one.
inline ROOT new_setup()
{
    ROOT root(new PGM_COMMON_XML_PFG_PFG(PGM_XML_ENUM_PFG));
    root->write_attribute_value("version", 1);
    return root;
}

// The setup of a hand-written text; the text must satisfy xmllint.
inline ROOT read_text(const std::string& text)
{
    PGM_TEST::TempDir dir;
    const std::string file = dir.write("fixture.pfg", "<?xml version=\"1.0\"?>\n" + text);
    EXPECT_TRUE(xmllint_accepts(file, shipped_schema_path())) << text;
    std::string error, warning, info;
    PGM_COMMON_XML_ELEMENT* read =
        PGM_COMMON_XML::parse_xml(PGM_COMMON_XML_FILE_PFG, file, shipped_schema_path(), true, error, warning, info);
    EXPECT_NE(nullptr, read) << error;
    auto* root = dynamic_cast<PGM_COMMON_XML_PFG_PFG*>(read);
    if (!root) delete read;
    return ROOT(root);
}

// Whether xmllint accepts the written tree.
inline bool valid(const PGM_COMMON_XML_PFG_PFG* root)
{
    PGM_TEST::TempDir dir;
    const std::string file = dir.write("written.pfg", write(root));
    return xmllint_accepts(file, shipped_schema_path());
}

inline std::string text_of(const PGM_COMMON_XML_PFG_PFG* root)
{
    return write(root);
}

}  // namespace PFG_TEST
