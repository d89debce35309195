// progtcl: the Tcl programming package's file-information parsers and the
// package manager that hands them out.
//
// A parser reports what one programming file holds as sections of (label,
// value) texts; get_file_info turns them into the report text: per section
// a rule of fifty '=', the title, the rule again, one "label: value" line
// per item and an empty line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core_fileio.h"
#include "core_messages.h"
#include "pgm_msg_catalogue.h"

struct Tcl_Interp;

constexpr const char PGMTCL_MODULE[] = "PGMTCL";

#define PGMTCL_MSG(kind, name, builder, id, level, params, text) PGM_MSG_CLASS(kind) * builder(PGM_MSG_PARAMS params);
#include "pgmtcl_msg.def"

// Hands a built message to the interpreter or, without one, posts it; the
// message is deleted either way.
void pgmtcl_report_message(MSG_POST* msg, Tcl_Interp* interp);

using PGMTCL_ITEM = std::pair<std::string, std::string>;
using PGMTCL_SECTION = std::pair<std::string, std::vector<PGMTCL_ITEM>>;
using PGMTCL_SECTIONS = std::vector<PGMTCL_SECTION>;

class PGMTCL_FILE_PARSER {
public:
    PGMTCL_FILE_PARSER(FIO_PATH path, Tcl_Interp* interp);
    PGMTCL_FILE_PARSER(const PGMTCL_FILE_PARSER&) = default;
    PGMTCL_FILE_PARSER& operator=(const PGMTCL_FILE_PARSER&) = default;
    virtual ~PGMTCL_FILE_PARSER();

    // The report of the file; false (text unchanged) when it cannot be read,
    // after the parser has reported why.
    virtual bool get_file_info(std::string& text);
    // After get_file_info: the "Error info" of the report's "Error" section
    // (the file could not be read whole or was not understood), or "" when
    // the report has none.
    const std::string& get_error_info() const { return m_error_info; }
    Tcl_Interp* get_tcl_interp() const { return m_interp; }

protected:
    // Appends the sections the file yields; false when it cannot be read.
    virtual bool parse(PGMTCL_SECTIONS& sections) = 0;
    const FIO_PATH& path() const { return m_path; }

    static std::string bool_to_string(bool value);
    static std::string dword_to_hex_string(uint32_t value);
    static std::string qword_to_hex_string(uint64_t value);
    static std::string int_to_string(int32_t value);
    static std::string uint_to_string(uint32_t value);  // "%d": read as signed

private:
    FIO_PATH m_path;
    Tcl_Interp* m_interp;
    std::string m_error_info;
};

// SRAM object files: the design and its options as the bitstream assembler
// reads them.
class PGMTCL_FILE_PARSER_SOF : public PGMTCL_FILE_PARSER {
public:
    using PGMTCL_FILE_PARSER::PGMTCL_FILE_PARSER;

protected:
    bool parse(PGMTCL_SECTIONS& sections) override;
};

// Partial-reconfiguration mask files: the region identities and security.
class PGMTCL_FILE_PARSER_PMSF : public PGMTCL_FILE_PARSER {
public:
    using PGMTCL_FILE_PARSER::PGMTCL_FILE_PARSER;

protected:
    bool parse(PGMTCL_SECTIONS& sections) override;
};

// Raw binary files of secure-device-manager devices, section by section.
class PGMTCL_FILE_PARSER_RBF : public PGMTCL_FILE_PARSER {
public:
    using PGMTCL_FILE_PARSER::PGMTCL_FILE_PARSER;

protected:
    bool parse(PGMTCL_SECTIONS& sections) override;

private:
    friend struct PGMTCL_RBF_STEPS;
    int32_t family = 0;                               // DEV_FAMILY_ENUM of the device
    std::map<std::string, uint32_t> section_offsets;  // section name -> file offset
};

// The package manager (one per process).
class PGMTCL_MGR {
public:
    static PGMTCL_MGR* get_manager();
    // A new parser for an existing .sof, .pmsf or .rbf file (the caller
    // deletes it); null for a missing file or another kind, reporting
    // nothing.
    PGMTCL_FILE_PARSER* get_file_parser(FIO_PATH path, Tcl_Interp* interp);
};
