// The information report of partial-reconfiguration mask files: the region
// identities and the security of the design, from the assembler's reader.
#include "pgmtcl_parser_internal.h"

namespace {

// Reports a mask file as optional "Error" and "General" sections followed by "Security".
// PGMTCL_SOF_READER loads the file, and usable() must succeed before its report is read.
constexpr const char SOURCE[] = "pgm/pgmtcl/pgmtcl_file_parser_pmsf";

}  // namespace

bool PGMTCL_FILE_PARSER_PMSF::parse(PGMTCL_SECTIONS& sections)
{
    const std::string& full = path().fullpath();
    PGMTCL_SOF_READER r(full);
    if (!r.usable(full, get_tcl_interp())) return false;
    const PB::OPTIONS* second = r.report()->second_options.get();
    const BITASM_SOF_DEVICE_INFO* info = &r.info;
    if (second == nullptr || !second->has_device()) {
        pgmtcl_report_message(pgmtcl_msg_corrupted_file(full, "corrupted", "Device information is not found"),
                              get_tcl_interp());
        return false;
    }
    // An error found by the reader is added to the report but does not stop it: the sections below
    // still follow.
    if (!info->error_detail.empty())
        sections.push_back({"Error",
                            {{"Error info", stl_raw_sprintf("The PMSF file is %s.", info->error_condition.c_str())},
                             {"Error detail", info->error_detail}}});
    std::vector<PGMTCL_ITEM> general = pgmtcl_prpof_items(second);
    if (!general.empty()) sections.push_back({"General", std::move(general)});
    // The false argument prints the update ratio as a plain number, without ":1" or "DISABLED".
    sections.push_back(pgmtcl_design_security_section(*info, second->device(), false, SOURCE));
    return true;
}
