// Process-wide XML library set-up and safe SAX2 readers. They live in the
// XML reader module (libpgm_xml), with every reader that uses them: only
// that module links the XML library (see core_xml.h).
//
// The XML library (Xerces-C) is initialised once per process, on the first
// call to xml_initialize, and terminated when the process exits. Every reader
// made by xml_create_sax2_reader refuses to load anything beside the input:
// no external DTD, no external entity (such references expand to nothing and
// open no file or URL), no schema locations, and entity expansion is bounded.
// A document type definition that declares anything (an entity, element or
// attribute list) ends the parse with a SAXException: the library's own XML
// kinds never declare one. A caller that sets its own declaration handler on
// the reader gives this up.
#pragma once

#include <string>

#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/XMLString.hpp>

#include "core_xml.h"

// Initialises the XML library once per process. False when the library
// refused; *error (when given) then receives its message. Later calls return
// the first result at once.
bool xml_initialize(std::string* error = nullptr);

// A new SAX2 reader with the safe settings above; null when the library
// could not be initialised. The caller deletes it. The reader's entity
// resolver belongs to the library and outlives every reader. With a grammar
// pool the reader takes its grammars from there (the pool outlives it).
xercesc::SAX2XMLReader* xml_create_sax2_reader(xercesc::XMLGrammarPool* pool = nullptr);

// UTF-8 text of an XML string ("" for null).
std::string xml_to_utf8(const XMLCh* text);

// An XML string that owns its buffer, made from UTF-8 text.
class XML_STRING {
public:
    explicit XML_STRING(const std::string& utf8);
    ~XML_STRING();
    XML_STRING(const XML_STRING&) = delete;
    XML_STRING& operator=(const XML_STRING&) = delete;
    const XMLCh* get() const { return m_text; }
    operator const XMLCh*() const { return m_text; }  // NOLINT: implicit on purpose

private:
    XMLCh* m_text;
};
