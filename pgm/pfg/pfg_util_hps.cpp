// Devices with a processor system or configured over PCI Express: the SRAM
// object file with an embedded bootloader, and the CvP and HPS I/O outputs
// of a translated conversion job.
#include <string>
#include <vector>

#include "pfg_file_assistant.h"
#include "pfg_util_internal.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "prog_bitassembler.h"

using namespace PFG_UT;

// The embedding itself is one call to BITASM_MGR. The steps before it establish that there is
// exactly one input, one output and a bootloader path, and each refusal posts its message here and
// returns false.
bool PFG_UTIL::embed_hps_boot_info(PGM_COMMON_XML_PFG_PFG* setup)
{
    if (setup == nullptr) fail("object", __LINE__);
    const std::vector<FIO_PATH> outputs = PFG_FILE_ASSISTANT::get_output_file_path(setup);
    const std::vector<PGM_COMMON_XML_PFG_PATH*> paths = PFG_FILE_ASSISTANT::get_path_elements(setup);
    // Mended: a setup file can hold several outputs or inputs here; that is
    // a settings fault with a message, not an internal error.
    if (outputs.size() != 1 || paths.size() != 1) {
        post(pfg_msg_settings_check_error(
            "An SRAM object file with an embedded bootloader needs exactly one input file and one output file"));
        return false;
    }
    const std::string output = outputs.front().fullpath();
    const PGM_COMMON_XML_PFG_PATH* path = paths.front();
    // Having nothing to embed counts as a failure, and the assembler is not called, so this call
    // produces no output file.
    if (path->hps_path.empty()) {
        post(pfg_msg_generic_error(output, "No supported option is specified, thus, no change on input file"));
        return false;
    }
    // The assembler reports by text: an empty string is success, anything else is the reason,
    // posted against the output path.
    const std::string error = BITASM_MGR::embedded_bootloader_into_sof(path->text, output, path->hps_path);
    if (!error.empty()) {
        post(pfg_msg_generic_error(output, error));
        return false;
    }
    return true;
}

// Looks at page 0 only, whose chain must hold exactly one device. An empty chain is refused with
// the same message as a longer one.
bool PFG_UTIL::convert_pfg_to_ccf_setup_cvp(PFG_CONVERSION_JOB* job)
{
    if (job == nullptr) fail("ccf", __LINE__);
    PGMIO_CCF* ccf = job->ccf();
    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf->get_device_chain(0, 0);
    if (chain.size() != 1) {
        post(pfg_msg_settings_check_error(
            "Fail to generate CVP programming files due to there are more than one devices in the chain"));
        return false;
    }
    // The flag is set and then read back, and the value read back decides, so a chain element that
    // does not take the flag ends in the error below.
    chain.front()->set_cvp_pcie_enabled_flag(true);
    const bool enabled = chain.front()->get_cvp_pcie_enabled_flag();
    // Stored before the test, so a refusal also leaves the job with CvP output switched off.
    ccf->set_create_cvp_file(enabled);
    if (enabled) return true;
    post(pfg_msg_settings_check_error(
        "Fail to generate CVP programming files due to the design does not have CVP enabled"));
    return false;
}

// Succeeds when at least one page has a single-device chain that supports the HPS I/O settings. A
// false result posts no error message.
bool PFG_UTIL::convert_pfg_to_ccf_setup_hps(PFG_CONVERSION_JOB* job)
{
    if (job == nullptr) fail("ccf", __LINE__);
    PGMIO_CCF* ccf = job->ccf();
    bool result = false;
    for (unsigned page = 0; page < ccf->get_n_pages(); ++page) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf->get_device_chain(0, page);
        if (chain.size() != 1) {
            pfg_debug_print(2, "MSG: HPS setting have been ignored due to there is more than one devices in the chain");
            // An unsuitable page is skipped, not fatal: with chains of 1, 2 and 1 devices, pages 0
            // and 2 are still examined.
            continue;
        }
        // Starts afresh for each page, so one page's answer cannot carry over to the next.
        bool hps_first = false;
        if (chain.front()->support_hps_iocsr(true, &hps_first, true)) {
            // The call names no page, so when several pages qualify each one sets the same
            // job-wide option again.
            ccf->set_create_hps_iocsr_file(hps_first);
            result = true;
        }
    }
    return result;
}
