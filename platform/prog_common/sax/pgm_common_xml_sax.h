// The entries of the XML reader module (libpgm_xml) behind
// PGM_COMMON_XML::check_xsd and parse_xml, found by name through
// xml_reader_entry (core_xml.h).
#pragma once

#include <cstdint>
#include <string>

#include "pgm_common_xml.h"

// "pgm_common_xml_check_xsd": PGM_COMMON_XML::check_xsd once the module is loaded.
using PGM_COMMON_XML_CHECK_XSD = bool (*)(const std::string& file_name, const std::string& xsd_file, std::string& error,
                                          std::string& warning);
// "pgm_common_xml_parse": the parse of PGM_COMMON_XML::parse_xml (after its
// lookup of the kind and its schema check).
using PGM_COMMON_XML_PARSE = PGM_COMMON_XML_ELEMENT* (*)(const PGM_COMMON_XML_FILE_KIND& kind,
                                                         const std::string& file_name, std::string& error,
                                                         std::string& warning);

// Whether text is a valid value of an attribute of the type and allowed
// values; false with what it is instead in *why (for the reader's reports).
bool pgm_common_xml_check_value(uint8_t type, const std::string& allowed, const std::string& text, std::string* why);
