// Shared between the file-information parsers: trait lookups of the
// assembler's device information, option enumeration names, the names of
// the configuration schemes and the report parts that SRAM object and
// partial mask files have in common.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "core_memory.h"
#include "pgmtcl_export.h"
#include "prog_bitassembler_report.h"
#include "prog_options.h"

// printf into a new string.
using MEM_DETAIL::stl_raw_sprintf;

// The report's value converters, for the report parts outside the parser
// classes.
struct PGMTCL_CONV : PGMTCL_FILE_PARSER {
    using PGMTCL_FILE_PARSER::bool_to_string;
    using PGMTCL_FILE_PARSER::dword_to_hex_string;
    using PGMTCL_FILE_PARSER::int_to_string;
    using PGMTCL_FILE_PARSER::qword_to_hex_string;
    using PGMTCL_FILE_PARSER::uint_to_string;
};

// The declared name of an enumeration value; "" when it has none.
std::string pgmtcl_enum_name(const PB::ENUM_DESCRIPTOR* descriptor, int number);

// Names of the configuration schemes by programming mode (0 to 25).
std::string pgmtcl_configuration_scheme_name(uint32_t index);

// Traits of the device information. A name must be 1 to 255 characters
// long; a required trait that is missing is an internal error.
bool pgmtcl_get_bool_trait(const BITASM_SOF_DEVICE_INFO& info, const std::string& name);
int pgmtcl_get_int_trait(const BITASM_SOF_DEVICE_INFO& info, const std::string& name, bool* found, bool optional,
                         int default_value);
std::vector<uint8_t> pgmtcl_get_bytes_trait(const BITASM_SOF_DEVICE_INFO& info, const std::string& name, bool* found,
                                            bool optional);

// The region identities of a second option record as items ("POF%d region
// ID", "POF%d hash"); none unless the device enables them.
std::vector<PGMTCL_ITEM> pgmtcl_prpof_items(const PB::OPTIONS* options);

// The "Security" section of a design: authentication with the owner root
// key hash (the fuse words of the signing key in the trait
// "device_design_bky"), multi-authority and encryption. The SRAM object
// report writes the update ratio as "n:1" or "DISABLED", the partial mask
// report as a plain number. source names the caller in internal errors.
PGMTCL_SECTION pgmtcl_design_security_section(const BITASM_SOF_DEVICE_INFO& info, const PB::OPTIONS_DEVICE& device,
                                              bool ratio_form, const char* source);

// The opened design of an SRAM object or partial mask file; released on
// destruction.
struct PGMTCL_SOF_READER {
    void* reader = nullptr;
    BITASM_SOF_DEVICE_INFO info;
    explicit PGMTCL_SOF_READER(const std::string& full_path);
    ~PGMTCL_SOF_READER() { BITASM_MGR::delete_sof_reader_ptr(reader); }
    PGMTCL_SOF_READER(const PGMTCL_SOF_READER&) = delete;
    PGMTCL_SOF_READER& operator=(const PGMTCL_SOF_READER&) = delete;
    // What the open reader reports besides info (null without a reader).
    const BITASM_DESIGN_REPORT* report() const { return BITASM_REPORT::get_design_report(reader); }
    // True when the file exists, was read and its device is one the
    // assembler keeps; otherwise the reason is reported to interp.
    bool usable(const std::string& full_path, Tcl_Interp* interp) const;
};
