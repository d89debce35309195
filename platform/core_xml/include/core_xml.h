// XML text helpers that need no XML library, and the loader of the XML
// reader module.
//
// Every reader that parses XML with the XML library (Xerces-C) lives in one
// shared object of its own, libpgm_xml (core_xml_sax.h and the readers'
// sax/ folders), which the libraries load on first use: a program that
// reads no XML then never loads that library and the many it drags in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The deepest nesting of elements an XML text may have before a reader is
// handed it.
inline constexpr std::size_t XML_MAX_DEPTH = 256;

// Whether the elements of an XML text nest at most max_depth deep, found by
// one pass over the text (comments, CDATA sections, processing
// instructions, declarations and quoted attribute values are skipped) before
// any parser runs. False with the line of the element too deep in *error.
bool xml_check_nesting(std::string_view text, std::size_t max_depth = XML_MAX_DEPTH, std::string* error = nullptr);

// Appends text to out escaped for XML: "&", "<" and ">" always; in an
// attribute value (double-quoted) also the quote and the line-end and tab
// characters, which the parser would otherwise normalise away.
void xml_escape(std::string_view text, bool attribute, std::string& out);

// The entry of the XML reader module named name (an extern "C" function of
// libpgm_xml), the module being loaded from this library's folder on the
// first call; null with the reason in *error (when given) when the module
// cannot be loaded or has no such entry. The caller casts it to the entry's
// type, which the reader's header declares.
void* xml_reader_entry(const char* name, std::string* error = nullptr);
