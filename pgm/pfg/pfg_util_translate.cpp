// Translation of an output file of a setup into a conversion job: the job
// with its defaults, the output path, the target (helper image, flash
// device or bitstream), the create-file flags of the output type and its
// secondary files, and the file options.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pfg_file_assistant.h"
#include "pfg_util_internal.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_options_export.h"
#include "pgmio_svf_export.h"

using namespace PFG_UT;

// Fills a job's option object and CCF from a setup's element tree, one output file at a time. A
// fresh job gets its scheme first, then the checked output path, one of three targets, the create
// flags, the attributes and options, and last the secondary files; a step that returns false ends
// the run. Faults in the user's values are posted, while broken preconditions go to fail(). All
// steps write into the same two objects, and the CCF holds a raw pointer to the options, so
// m_options must be declared before m_ccf in the class.
PFG_CONVERSION_JOB::PFG_CONVERSION_JOB()
    : m_options(std::make_unique<PGMIO_FILE_OPTIONS>()),
      m_ccf(std::make_unique<PGMIO_CCF>(FIO_PATH("dummy"), std::string(), m_options.get(), 1, 0, false, 10.0, 1.0,
                                        false, true))
{}

// Teardown runs in a fixed order: elements with key data, then the CCF, then the temporary files.
// The options go last, as a member, so the CCF never outlives the object it points to.
PFG_CONVERSION_JOB::~PFG_CONVERSION_JOB()
{
    // Elements carrying key data are not deleted by the job's pages.
    for (unsigned page = 0; page < PGMIO_CCF::N_PAGE_SLOTS; ++page)
        for (unsigned chain = 0; chain < CCF_PAGE::MAX_CHAINS; ++chain)
            for (unsigned i = m_ccf->get_n_sof_files(chain, page); i-- > 0;) {
                // The index runs down, so three files are visited as 2, 1, 0 and the entries still
                // to come lie below the one taken out. The pointer is fetched before the removal,
                // because afterwards the page can no longer supply it.
                PGM_CHAIN_ELEMENT* element = m_ccf->get_element(i, chain, page);
                // The delete depends on del_sof_file reporting success; an element the page did
                // not let go is left alone, since freeing it here would leave the page with a
                // dangling pointer.
                if (element != nullptr && element->encrypt_bitstream() && m_ccf->del_sof_file(i, chain, page))
                    delete element;
            }
    // Reset by hand rather than left to the member destructor, so that the CCF is gone before the
    // files below are removed.
    m_ccf.reset();
    for (const std::string& file : m_temporary_files) std::remove(file.c_str());
}

namespace {

// The type of an output or secondary file element.
PFG_FILE_TYPE type_of_value(PGM_COMMON_XML_ENUM value)
{
    return PFG_DB_UTIL::get_pfg_file_type_enum(value);
}

}  // namespace

// The caller's job is replaced before anything can go wrong in the conversion, so after a false
// return it holds a partly filled job. Success is told by the return value, not by a non-null job.
bool PFG_UTIL::convert_pfg_to_ccf(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file,
                                  uint32_t pass, std::unique_ptr<PFG_CONVERSION_JOB>& job)
{
    if (setup == nullptr) fail("object", __LINE__);
    if (output_file == nullptr) fail("output_file", __LINE__);
    job = std::make_unique<PFG_CONVERSION_JOB>();
    // This scheme stands when the setup has no settings element; otherwise the mode of the first
    // one decides.
    PGMIO_CONFIG_SCHEME scheme = PGMIO_CONFIG_LNST8;
    if (!setup->settings.empty()) scheme = PFG_FILE_ASSISTANT::map_enum_to_config_mode(setup->settings.front()->mode);
    job->ccf()->set_passive_prog_mode(scheme);
    return convert_pfg_to_ccf_output_file(setup, output_file, pass, job.get());
}

// The code below uses the three pointers without a second check and so relies on fail() not
// returning. A false return leaves in the job whatever the earlier steps have already set.
bool PFG_UTIL::convert_pfg_to_ccf_output_file(PGM_COMMON_XML_PFG_PFG* setup,
                                              PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file, uint32_t pass,
                                              PFG_CONVERSION_JOB* job)
{
    if (setup == nullptr) fail("object", __LINE__);
    if (output_file == nullptr) fail("output_file", __LINE__);
    if (job == nullptr) fail("ccf", __LINE__);
    PGMIO_CCF* ccf = job->ccf();
    const PFG_FILE_TYPE t = type_of_value(output_file->type);
    const FIO_EXTENSION_TYPE ext = PFG_DB::get_fio_ext_enum(t);
    // An empty directory has to stop here, since dir.back() below is undefined on an empty string.
    if (output_file->directory.empty()) fail("Missing output file directory", __LINE__);
    if (output_file->name.empty()) fail("Missing output file name", __LINE__);
    // Mended: a name holding a directory separator would write outside the
    // output directory; it is refused.
    if (output_file->name.find('/') != std::string::npos) {
        post(pfg_msg_settings_check_error(
            format("Output file name '%s' must not contain a directory separator", output_file->name.c_str())));
        return false;
    }
    // Directory "out", name "top" and extension "rbf" or ".rbf" both give "out/top.rbf"; a
    // directory "out/" gets no second slash, and an empty extension adds no dot.
    std::string dir = output_file->directory;
    if (dir.back() != '/') dir += '/';
    const std::string extension = fio_get_extension_string(ext);
    std::string name = dir + output_file->name;
    if (!extension.empty() && extension.front() != '.') name += '.';
    name += extension;
    const FIO_PATH output(name);
    // The directory must exist already; nothing here creates it.
    if (!FIO_FILE_SYSTEM::exists(output.full_directory())) {
        post(pfg_msg_output_directory_does_not_exists(output.full_directory()));
        return false;
    }

    // Helper types are tested first, so for them a flash device or bitstream reference in the
    // output element has no effect.
    if (t == PFG_FILE_TYPE_HELPER_RBF || t == PFG_FILE_TYPE_HELPER_RBF_CMD) {
        if (!convert_pfg_to_ccf_helper_image(setup, job, t)) return false;
    } else if (!output_file->flash_device_id.empty()) {
        // The loader comes from the first flash device of the setup, while the device to convert
        // is named by the output's first flash_device_id.
        if (PFG_DB::get_require_flash_loader(t) && !setup->flash_devices.empty() &&
            !setup->flash_devices.front()->flash_loader.empty())
            ccf->set_hlpr_device(setup->flash_devices.front()->flash_loader.front()->text);
        if (!convert_pfg_to_ccf_flash_devices(setup, job, output_file->flash_device_id.front())) return false;
    } else {
        if (output_file->bitstream_id.empty())
            fail("Missing target object (bitstream or flash_device) in output file", __LINE__);
        // With two ids, pass 0 takes the first, pass 1 the second and pass 2 the first again,
        // because a pass beyond the list falls back to entry 0. The check above guarantees that
        // entry exists.
        PGM_COMMON_XML_PFG_BITSTREAM_ID* id =
            output_file->bitstream_id[pass < output_file->bitstream_id.size() ? pass : 0];
        if (!convert_pfg_to_ccf_bitstreams(setup, job, id, nullptr, 0, t)) return false;
    }

    const std::vector<FIO_PATH> inputs = PFG_FILE_ASSISTANT::get_input_file_path(setup);
    // Stays an empty path when the setup has no input; the steps below test for that before asking
    // for its extension.
    const FIO_PATH first_input = inputs.empty() ? FIO_PATH() : inputs.front();
    bool result = convert_pfg_to_ccf_output_file_type(t, output, first_input, job);
    ccf->set_output_file(output);
    if (result) result = convert_pfg_to_ccf_output_file_attributes(output_file, first_input, job);
    if (result) {
        // Mended: without a file_options element the element's own defaults
        // apply (a HEX file used to count down from address 0, wrapping to
        // the top of the address space, and an SVF file had no clock).
        PGM_COMMON_XML_PFG_FILE_OPTIONS defaults(PGM_XML_ENUM_FILE_OPTIONS);
        // This pointer does not own its element, and the defaults live on the stack until the end
        // of this block, so the job must take values from it and not keep the address.
        PGM_COMMON_XML_PFG_FILE_OPTIONS* file_options =
            output_file->file_options.empty() ? &defaults : output_file->file_options.front();
        result = convert_pfg_to_ccf_output_file_options_properties(file_options, t, job);
    }
    if (result) {
        for (PGM_COMMON_XML_PFG_SECONDARY_FILE* secondary : output_file->secondary_file) {
            const PFG_FILE_TYPE st = type_of_value(secondary->type);
            FIO_PATH side;
            if (secondary->name.find('/') != std::string::npos) {
                post(pfg_msg_settings_check_error(
                    format("Output file name '%s' must not contain a directory separator", secondary->name.c_str())));
                return false;
            }
            // A named secondary file starts from a copy of the output path and changes its base
            // name. Without a name the path stays empty, and the type step then sets the flag but
            // passes on no path.
            if (!secondary->name.empty()) {
                side = output;
                side.base(secondary->name);
            }
            bool ok = result && convert_pfg_to_ccf_output_file_type(st, side, FIO_PATH(), job);
            // A secondary file without options gets no defaults, unlike the output itself. Its
            // options go through the same job-wide setters, so the s_addr of a SEC_RPD entry takes
            // the place of a start address set for the output.
            if (!secondary->file_options.empty())
                ok = ok && convert_pfg_to_ccf_output_file_options_properties(secondary->file_options.front(), st, job);
            result = ok;
            if (!result) break;
        }
    }
    return result;
}

// Runs once for the output, with its path and the first input, and again for the secondary files,
// with an empty input. The flags add up in the one job. The path matters to the map, SEC_RPD and
// helper cases; other types rely on the caller's set_output_file.
bool PFG_UTIL::convert_pfg_to_ccf_output_file_type(PFG_FILE_TYPE type, FIO_PATH side_path, FIO_PATH first_input,
                                                   PFG_CONVERSION_JOB* job)
{
    if (job == nullptr) fail("ccf", __LINE__);
    PGMIO_CCF* ccf = job->ccf();
    PGMIO_FILE_OPTIONS* options = job->file_options();
    switch (type) {
        case PFG_FILE_TYPE_RBF:
        case PFG_FILE_TYPE_PERIPH_RBF:
        case PFG_FILE_TYPE_PRRBF:
            options->set_create_rbf_file(true);
            break;
        case PFG_FILE_TYPE_HEXOUT:
            options->set_create_hex_file(true);
            break;
        case PFG_FILE_TYPE_TTF:
            options->set_create_ttf_file(true);
            break;
        case PFG_FILE_TYPE_JIC:
        case PFG_FILE_TYPE_PERIPH_JIC:
            options->set_create_pfl_file(true);
            break;
        case PFG_FILE_TYPE_POF:
        case PFG_FILE_TYPE_PERIPH_POF:
            options->set_create_pof_file(true);
            break;
        case PFG_FILE_TYPE_RPD:
        case PFG_FILE_TYPE_PERIPH_RPD: {
            // Without an input, which includes any secondary file, x is 0, matches neither value
            // and leads to the krds flag.
            const FIO_EXTENSION_TYPE x =
                first_input.empty() ? FIO_EXTENSION_TYPE(0) : fio_get_extension_type(first_input);
            if (x == 84 || x == 91)
                options->set_create_sof_rpd_file(true);
            else
                options->set_create_krds_bin_file(true);
            break;
        }
        case PFG_FILE_TYPE_MAP:
            ccf->set_mem_map_file(true);
            if (!side_path.empty()) ccf->set_mem_map_file_path(side_path);
            break;
        case PFG_FILE_TYPE_SEC_RPD:
            ccf->set_auto_create_rpd(true);
            if (!side_path.empty()) ccf->set_auto_create_rpd_path(side_path);
            break;
        case PFG_FILE_TYPE_JAM:
            options->set_create_jam_file(true);
            break;
        case PFG_FILE_TYPE_JBC:
            options->set_create_jbc_file(true);
            break;
        case PFG_FILE_TYPE_SVF:
            options->set_create_svf_file(true);
            break;
        // Needs no flag, but must keep its own case, or it would end in the fail() below.
        case PFG_FILE_TYPE_EKP:
            break;
        case PFG_FILE_TYPE_HELPER_RBF:
        case PFG_FILE_TYPE_HELPER_RBF_CMD:
            ccf->set_create_helper_rbf(true);
            if (!side_path.empty()) ccf->set_hlpr_file(side_path);
            break;
        // A new output type needs a case above before it can be converted, even if it sets
        // nothing.
        default:
            fail("Found unsupported output file type when convert to traditional PGMIO object", __LINE__);
    }
    return true;
}

bool PFG_UTIL::convert_pfg_to_ccf_output_file_attributes(PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file,
                                                         FIO_PATH first_input, PFG_CONVERSION_JOB* job)
{
    if (output_file == nullptr) fail("output_file", __LINE__);
    if (job == nullptr) fail("ccf", __LINE__);
    // The emptiness test must come before the extension lookup. A tweak of 0 counts as not given
    // and leaves the CCF as it was.
    if (type_of_value(output_file->type) == PFG_FILE_TYPE_RBF && !first_input.empty() &&
        fio_get_extension_type(first_input) == 84 && output_file->alias_key_tweak != 0)
        job->ccf()->set_alias_key_tweak(output_file->alias_key_tweak);
    return true;
}

// Types without a case here accept an options element and ignore it, still returning true.
bool PFG_UTIL::convert_pfg_to_ccf_output_file_options_properties(PGM_COMMON_XML_PFG_FILE_OPTIONS* file_options,
                                                                 PFG_FILE_TYPE type, PFG_CONVERSION_JOB* job)
{
    if (file_options == nullptr) fail("file_options", __LINE__);
    if (job == nullptr) fail("ccf", __LINE__);
    PGMIO_CCF* ccf = job->ccf();
    PGMIO_FILE_OPTIONS* options = job->file_options();
    switch (type) {
        case PFG_FILE_TYPE_HEXOUT:
            // Any direction other than up counts down.
            options->set_hex_address_count_up(file_options->direction == PGM_XML_ENUM_UP);
            options->set_hex_start_address(convert_string_to_dword(file_options->s_addr));
            break;
        case PFG_FILE_TYPE_RPD:
        case PFG_FILE_TYPE_SEC_RPD:
        case PFG_FILE_TYPE_PERIPH_RPD:
            // The sense is inverted: bitswap on means little endian off.
            ccf->set_rpd_little_endian(!file_options->bitswap);
            options->set_start_address(convert_string_to_dword(file_options->s_addr));
            options->set_relative_address(file_options->use_relative);
            break;
        case PFG_FILE_TYPE_SVF: {
            const unsigned long mask = PFG_FILE_ASSISTANT::map_enum_to_pgm_op_mask(file_options->operation);
            // Bit 2 without bit 1 gives 3, anything else 0. So mask 2 gives 3, masks 1 and 3 give
            // 0, and mask 6 gives 3 and also turns on the flag taken from bit 4 below.
            const int operation = ((mask & 2) != 0 && (mask & 1) == 0) ? 3 : 0;
            options->set_svf_options(
                operation, static_cast<int>(PFG_FILE_ASSISTANT::map_enum_to_svfe_voltage_type(file_options->voltage)),
                PGMIO_SVF::convert_frequency_string_to_uint(file_options->frequency), (mask & 4) != 0, false);
            break;
        }
        case PFG_FILE_TYPE_JIC:
            // Depends on the type alone; no value of the options element is read.
            ccf->set_ignore_krds_id_check(true);
            break;
        default:
            break;
    }
    return true;
}

// Builds a single chain element for the device, hands it to page 0 and then applies the bitstream
// properties. Until the page accepts it, the element belongs to the unique_ptr, so a failure on
// the way frees it.
bool PFG_UTIL::convert_pfg_to_ccf_helper_image(PGM_COMMON_XML_PFG_PFG* setup, PFG_CONVERSION_JOB* job,
                                               PFG_FILE_TYPE type)
{
    if (setup == nullptr) fail("object", __LINE__);
    if (job == nullptr) fail("ccf", __LINE__);
    PGMIO_CCF* ccf = job->ccf();
    // Device and subtype are read from the first output file of the setup, whichever output the
    // caller is converting.
    PGM_COMMON_XML_PFG_OUTPUT_FILE* output = first(PFG_FILE_ASSISTANT::get_output_file_elements(setup));
    if (output == nullptr) fail("output_file", __LINE__);
    ccf->set_hlpr_device(output->device);
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(output->device);
    if (device == nullptr) fail("device", __LINE__);
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    // helper_type selects the helper file name and element_type is stored in the element. They
    // differ for QSPI alone, with 0 and 1, so they cannot be merged into one variable.
    PGM_HELPER_TYPE_ENUM helper_type{}, element_type{};
    switch (output->subtype) {
        case PGM_XML_ENUM_QSPI:
            helper_type = PGM_HELPER_TYPE_ENUM(0);
            element_type = PGM_HELPER_TYPE_ENUM(1);
            break;
        case PGM_XML_ENUM_SDMMC:
            helper_type = element_type = PGM_HELPER_TYPE_ENUM(3);
            break;
        case PGM_XML_ENUM_FUSE:
            helper_type = element_type = PGM_HELPER_TYPE_ENUM(2);
            break;
        case PGM_XML_ENUM_PROVISION:
            helper_type = element_type = PGM_HELPER_TYPE_ENUM(4);
            break;
        case PGM_XML_ENUM_DEBUG:
            helper_type = element_type = PGM_HELPER_TYPE_ENUM(5);
            break;
        default:
            fail("Unsupported subtype", __LINE__);
    }
    FIO_PATH helper;
    PGM_CHAIN_ELEMENT::get_helper_filename(device, &helper, false, nullptr, helper_type);
    element->set_helper_type(element_type);
    // The lookup's answer is judged by the path it filled in; an empty one means no helper image
    // was found.
    if (helper.fullpath().empty()) fail("helper_image_path.fullpath().size() > 0", __LINE__);
    element->set_helper_path(helper);
    PGM_COMMON_XML_PFG_PATH* first_path = nullptr;
    const std::vector<PGM_COMMON_XML_PFG_BITSTREAM*> bitstreams = PFG_FILE_ASSISTANT::get_bitstream_elements(setup);
    // Stays null when there is no bitstream or the first one has no path; both uses below allow
    // for that.
    if (!bitstreams.empty() && !bitstreams.front()->path.empty()) first_path = bitstreams.front()->path.front();
    if (first_path != nullptr) element->set_fw_source(first_path->fw_source);
    const bool created = PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, false,
                                                                 PGMIO_CONFIG_SCHEME(0), false, false, false);
    // Page 0 is made current first, because the add below targets CURRENT_PAGE.
    ccf->set_page(0);
    if (created && ccf->add_chain_element(element.get(), PGMIO_CCF::END, 0, PGMIO_CCF::CURRENT_PAGE)) {
        // Ownership is given up only after the add succeeded; releasing earlier would leak the
        // element on failure, and not releasing would free it twice.
        element.release();  // the page owns it now
        ccf->set_n_pages(1);
        // Mended: a setup without a bitstream path has nothing more to set
        // (the properties of a null path used to be an internal error).
        if (first_path == nullptr) return true;
        // This call gets the job and not the element, so the element must already be on its page.
        return convert_pfg_to_ccf_bitstream_properties(setup, job, first_path, type, 0, 0);
    }
    ccf->set_n_pages(1);
    return false;
}
