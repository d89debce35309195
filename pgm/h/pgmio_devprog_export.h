// The device-programming description: a device name and version and the
// bit areas of its programming data (option area, CRAM and ERAM arrays with
// spare rows, I/O and auxiliary register segments), read from JSON text.
//
// The JSON text (names are case-sensitive; other members are ignored):
//
//   {"icd_device": "<name>", "icd_version": "<text>",
//    "sections": {"OPTION":  {"dimension": <bits>},
//                 "CRAM":    {"dimension": {"data": <bits>, "add": <addresses>},
//                             "spare": [{"start": <address>, "rows": <count>}, ...]},
//                 "ERAM":    as CRAM,
//                 "IO_CSR":  {"dimension": [<segment bits>, ...], "order": [<segment>, ...]},
//                 "AUX_CSR": as IO_CSR}}
//
// Numbers are truncated toward zero and keep their low 32 bits. The
// sections are kept in the order CRAM, ERAM, OPTION, IO_CSR, AUX_CSR.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>

#include "pgmio_pof2_sys.h"

// The errors of the JSON reader: malformed text (scan and parse errors with
// their place), and a description that lacks a member or has one of
// another type.
namespace json {

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Reader {
public:
    // A place in the text: zero-based line, column and character offset.
    struct Location {
        unsigned m_nLine = 0;
        unsigned m_nLineOffset = 0;
        unsigned m_nDocOffset = 0;
    };
    class ScanException : public Exception {
    public:
        ScanException(const std::string& message, const Location& location) : Exception(message), m_locError(location)
        {}
        Location m_locError;
    };
    class ParseException : public Exception {
    public:
        ParseException(const std::string& message, const Location& begin, const Location& end)
            : Exception(message), m_locTokenBegin(begin), m_locTokenEnd(end)
        {}
        Location m_locTokenBegin;
        Location m_locTokenEnd;
    };
};

}  // namespace json

// A device-programming description; its sections stay the description's.
class PGMIO_IPOF2_DEVPROG {
public:
    virtual ~PGMIO_IPOF2_DEVPROG() = default;
    virtual const std::string& get_icd_device() const = 0;
    virtual const std::string& get_icd_version() const = 0;
    virtual int get_section_count() const = 0;
    // std::out_of_range for an index outside 0 .. count - 1.
    virtual PGMIO_IPOF2_BITSDEF* get_section(int index) const = 0;
};

// Section names by section number: "OPTION", "OPTION", "CRAM", "IO_CSR",
// "ERAM", "AUX_CSR", then "MAX_SECTION" as the end of the list.
extern const char* const PGMIO_DEVPROG_SECTION_NAMES[7];

// Reads one JSON description from the stream; a new description owned by
// the caller. Malformed text, trailing content, a missing member, a member
// of another type or an empty segment list throw a json:: exception (no
// description is made then).
PGMIO_IPOF2_DEVPROG* pgmio_devprog_parse(std::istream& in);

// The text dump of a description.
std::ostream& operator<<(std::ostream& out, const PGMIO_IPOF2_DEVPROG& description);
