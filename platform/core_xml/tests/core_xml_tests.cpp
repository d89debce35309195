/*
 * Checks the XML reader set-up, the nesting check and the lookup of reader entries. The parser
 * tests hand a text to parse_text, which runs it through a fresh reader from
 * xml_create_sax2_reader with a COLLECTOR as handler and returns what reached it as a RESULT.
 * Refusals are seen in two ways: the error count rises, and elements, attributes or text that must
 * not get through are absent. The nesting and entry tests need no reader and look at the returned
 * value and the error text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>

#include "core_xml_sax.h"
#include "pgm_test_support.h"

namespace {

// Elements are listed as "name;" and attributes as "name=value;", in document order, so one string
// comparison checks them all. errors counts reported errors and exceptions alike.
struct RESULT {
    std::string elements, attributes;
    size_t text_length = 0;
    int errors = 0;
};

// Collects the elements, attributes, text length and errors of a parse.
class COLLECTOR : public xercesc::DefaultHandler {
public:
    // The qualified name is used because the reader runs with namespace processing off.
    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                      const xercesc::Attributes& attrs) override
    {
        RESULT& r = result;
        auto& elements = r.elements;
        auto& attributes = r.attributes;
        elements += xml_to_utf8(qname) + ";";
        for (XMLSize_t i = 0; i < attrs.getLength(); ++i)
            attributes += xml_to_utf8(attrs.getQName(i)) + "=" + xml_to_utf8(attrs.getValue(i)) + ";";
    }
    // Adds up, since a parser may deliver one run of text in several pieces. The length counts
    // UTF-16 units, not bytes.
    void characters(const XMLCh* const, const XMLSize_t length) override { result.text_length += length; }
    void error(const xercesc::SAXParseException&) override { ++result.errors; }
    // Counting here replaces the default handler's behaviour, which is to throw on a fatal error.
    void fatalError(const xercesc::SAXParseException&) override { ++result.errors; }

    RESULT result;
};

// The collector is declared before the reader, so it is destroyed after it and the reader's
// handler pointers stay valid. The system id is the base against which relative names in the text
// are resolved.
RESULT parse_text(const std::string& text, const std::string& system_id)
{
    COLLECTOR c;
    std::unique_ptr<xercesc::SAX2XMLReader> reader(xml_create_sax2_reader());
    EXPECT_NE(reader, nullptr);
    if (!reader) return c.result;
    reader->setContentHandler(&c);
    reader->setErrorHandler(&c);
    const XML_STRING id(system_id);
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), id.get());
    try {
        reader->parse(source);
    } catch (...) {
        // The declaration guard's SAXException arrives here, so a refused declaration counts as an
        // error even though no error callback ran.
        ++c.result.errors;
    }
    return c.result;
}

TEST(CoreXml, InitialisesOnceAndTranscodes)
{
    std::string error;
    EXPECT_TRUE(xml_initialize(&error));
    EXPECT_TRUE(xml_initialize());
    EXPECT_EQ(error, "");
    const XML_STRING text("p\xC3\xA4ss & <x>");
    EXPECT_EQ(xml_to_utf8(text), "p\xC3\xA4ss & <x>");
    EXPECT_EQ(xml_to_utf8(nullptr), "");
}

// The files named by the documents really exist in the temporary folder, so a reader that did load
// them would show it in the results.
TEST(CoreXml, NothingOutsideTheInputIsLoaded)
{
    PGM_TEST::TempDir dir;
    const std::string dtd = dir.write("defaults.dtd", "<!ATTLIST r from_dtd CDATA \"yes\">");
    const std::string secret = dir.write("secret.txt", "SECRET");
    const std::string base = dir.file("doc.xml");

    // An external DTD would add a defaulted attribute.
    RESULT external_dtd = parse_text("<!DOCTYPE r SYSTEM \"defaults.dtd\"><r a=\"1\"/>", base);
    // Had the DTD been read, "from_dtd=yes;" would follow.
    EXPECT_EQ(external_dtd.attributes, "a=1;");
    EXPECT_EQ(external_dtd.errors, 0);

    // External entities are refused, by relative or absolute name: nothing
    // of the file reaches the handler.
    RESULT entities = parse_text(
        "<!DOCTYPE r [<!ENTITY s SYSTEM \"secret.txt\"><!ENTITY t SYSTEM \"file://" + secret + "\">]><r>&s;&t;</r>",
        base);
    EXPECT_EQ(entities.text_length, 0u);
    // The first ENTITY declaration already ends the parse, through externalEntityDecl of the
    // guard, before the root element starts.
    EXPECT_GT(entities.errors, 0);

    // A document type without declarations is still read.
    RESULT bare = parse_text("<!DOCTYPE r [<!-- nothing declared -->]><r>four</r>", base);
    EXPECT_EQ(bare.text_length, 4u);
    EXPECT_EQ(bare.errors, 0);
}

// Covers an entity used in text, an entity used in an attribute value, a defaulted attribute and
// an element declaration. The subset stands before the root element, so a refusal there means
// startElement is not reached and the element list stays empty.
TEST(CoreXml, DeclarationsOfAnInternalSubsetAreRefused)
{
    const char* const docs[] = {
        "<!DOCTYPE r [<!ENTITY n \"four\">]><r>&n;</r>",
        "<!DOCTYPE r [<!ENTITY n \"four\">]><r a=\"&n;\"/>",
        "<!DOCTYPE r [<!ATTLIST r injected CDATA \"yes\">]><r/>",
        "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>",
    };
    for (const char* doc : docs) {
        RESULT r = parse_text(doc, "internal.xml");
        EXPECT_GT(r.errors, 0) << doc;
        EXPECT_EQ(r.elements, "") << doc;
        EXPECT_EQ(r.text_length, 0u) << doc;
    }
}

TEST(CoreXml, EntityExpansionIsBounded)
{
    std::string doc = "<!DOCTYPE r [<!ENTITY a0 \"xxxxxxxxxx\">";
    // Each entity holds ten references to the one before it: a0 is 10 characters, a1 100, and a7
    // would be 100,000,000.
    for (int i = 1; i <= 7; ++i) {
        doc += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) doc += "&a" + std::to_string(i - 1) + ";";
        doc += "\">";
    }
    doc += "]><r>&a7;</r>";
    RESULT c = parse_text(doc, "bomb.xml");
    EXPECT_GT(c.errors, 0);
    EXPECT_LT(c.text_length, 1000000u);

    // Nested within the expansion-count limit, into one attribute: refused
    // before anything expands.
    std::string wide = "<!DOCTYPE r [<!ENTITY b0 \"" + std::string(8000, 'x') + "\">";
    // b0 is 8,000 characters and each level multiplies by ten, so b3 is 8,000,000 and the
    // attribute with its ten references would hold 80,000,000.
    for (int i = 1; i <= 3; ++i) {
        wide += "<!ENTITY b" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) wide += "&b" + std::to_string(i - 1) + ";";
        wide += "\">";
    }
    wide += "]><r a=\"&b3;&b3;&b3;&b3;&b3;&b3;&b3;&b3;&b3;&b3;\"/>";
    RESULT w = parse_text(wide, "wide.xml");
    EXPECT_GT(w.errors, 0);
    EXPECT_EQ(w.attributes, "");
}

}  // namespace

// Nesting is bounded before a parser runs: what is skipped (comments, CDATA,
// quoted values, empty elements) does not count, the line of the element too
// deep is named.
TEST(CoreXml, NestingDepthIsCheckedBeforeParsing)
{
    // Each level carries a "<b>" inside a quoted value, and the innermost one holds a comment, a
    // CDATA section and an empty element. Counting any of them would push the text with exactly
    // XML_MAX_DEPTH levels over the limit.
    const auto nested = [](std::size_t levels) {
        std::string text = "<?xml version=\"1.0\"?>\n";
        for (std::size_t i = 0; i < levels; ++i) text += "<a x=\"<b>\">";
        text += "<!-- <c> --><![CDATA[<d>]]><e/>";
        for (std::size_t i = 0; i < levels; ++i) text += "</a>";
        return text;
    };
    std::string error;
    EXPECT_TRUE(xml_check_nesting(nested(XML_MAX_DEPTH), XML_MAX_DEPTH, &error)) << error;
    EXPECT_FALSE(xml_check_nesting(nested(XML_MAX_DEPTH + 1), XML_MAX_DEPTH, &error));
    EXPECT_EQ(error, "line 2: the elements nest more than 256 deep");
    EXPECT_FALSE(xml_check_nesting(nested(200000)));  // one pass, no recursion
    // Closing tags lower the depth again: the second <b> is a sibling of the first, so the depth
    // stays at 2.
    EXPECT_TRUE(xml_check_nesting("<a>\n<b>\n</b><b></b>\n</a>", 2));
    EXPECT_FALSE(xml_check_nesting("<a>\n<b>\n<c>", 2, &error));
    EXPECT_EQ(error, "line 3: the elements nest more than 2 deep");
}

// The readers' entries are found by name in the XML reader module (the test
// links the module, which is the same file the loader opens).
TEST(CoreXml, ReaderEntriesAreFoundByName)
{
    std::string error;
    for (const char* name : {"pgm_common_xml_check_xsd", "pgm_common_xml_parse", "pgmio_xml_read_ips_file",
                             "pgmio_xml_read_cof"})
        EXPECT_NE(xml_reader_entry(name, &error), nullptr) << name << ": " << error;
    // An unknown name gives null, and the reason has to contain the name asked for.
    EXPECT_EQ(xml_reader_entry("pgm_no_such_reader", &error), nullptr);
    EXPECT_NE(error.find("pgm_no_such_reader"), std::string::npos) << error;
}
