// Translation of a setup's bitstreams into pages of a conversion job, and of
// the per-file properties (compression, encryption, keys, security options,
// signing, remote update, application images) onto its chain elements.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pfg_file_assistant.h"
#include "pfg_key_file_assistant.h"
#include "pfg_util_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_options_export.h"
#include "pgmio_pr_interface_export.h"
#include "prog_bitassembler.h"
#include "prog_devices.h"

using namespace PFG_UT;

namespace {

// Groups the output types that get special treatment further down: for them both factory flags are
// set when a file is added, and compression is left off even when a path asks for it.
bool is_vector_type(PFG_FILE_TYPE t)
{
    return t == PFG_FILE_TYPE_JAM || t == PFG_FILE_TYPE_JBC || t == PFG_FILE_TYPE_SVF;
}

// The address plan of a partition (mode, start, end).
struct ADDRESS_PLAN {
    // The defaults describe a partition without fixed addresses: automatic placement over the full
    // 32-bit range, 0 to 0xFFFFFFFF.
    PGMIO_PAGE_ADDRESS_MODE mode = PGMIO_PAGE_ADDRESS_AUTO;
    uint32_t start = 0;
    uint32_t end = 0xFFFFFFFFu;
};

// The start address decides first: without a partition, or with a start of "auto", the defaults
// are returned and the end address is not looked at. A start that converts to 0x20000 with an end
// of "auto" gives START mode with the end still 0xFFFFFFFF; an end that converts to 0x3FFFF gives
// BLOCK mode with both bounds.
ADDRESS_PLAN plan_of(const PGM_COMMON_XML_PFG_PARTITION* partition)
{
    ADDRESS_PLAN plan;
    if (partition == nullptr || partition->s_addr == "auto") return plan;
    plan.start = PFG_UTIL::convert_string_to_dword(partition->s_addr);
    if (partition->e_addr != "auto") {
        plan.mode = PGMIO_PAGE_ADDRESS_BLOCK;
        plan.end = PFG_UTIL::convert_string_to_dword(partition->e_addr);
    } else {
        plan.mode = PGMIO_PAGE_ADDRESS_START;
    }
    return plan;
}

// The path must not be null. Its PEM name is taken as it stands, empty included; the caller has
// already checked that a non-empty one exists.
PGM_SIGNING_TOOL_SETTINGS signing_settings(const PGM_COMMON_XML_PFG_PATH* path)
{
    PGM_SIGNING_TOOL_SETTINGS s;
    s.m_signing_enabled = true;
    s.m_sign_later = false;
    s.m_pem_file = path->signing_pem_file;
    return s;
}

// The counterpart of signing_settings for a file to be signed afterwards: the two flags are
// swapped and no PEM file is named.
PGM_SIGNING_TOOL_SETTINGS sign_later_settings()
{
    PGM_SIGNING_TOOL_SETTINGS s;
    s.m_signing_enabled = false;
    s.m_sign_later = true;
    return s;
}

// Embeds the bootloader into a copy of the file, named with "_hps_auto"
// after its base name. The copy is made only for the job: it never replaces
// an existing file, is readable by its owner only and goes with the job.
bool embed_into_copy(PFG_CONVERSION_JOB* job, const PGM_COMMON_XML_PFG_PATH* path, FIO_PATH& file, std::string& error)
{
    FIO_PATH copy(path->text);
    copy.base(copy.base() + "_hps_auto");
    pfg_debug_print(2, "Add hps bootlooder %s to %s, then write to %s", path->hps_path.c_str(), path->text.c_str(),
                    copy.fullpath().c_str());
    // Mended: an existing file of that name (the input or the user's) is
    // never overwritten.
    if (FIO_FILE_SYSTEM::exists(copy)) {
        error = format("Cannot add the HPS bootloader: file '%s' already exists", copy.fullpath().c_str());
        return false;
    }
    // The mask applies to the whole process, so it is changed just around the one call that
    // creates the copy and restored before either return. With 077 a file created with mode 0666
    // comes out as 0600, so there is no moment at which others can open it.
    const mode_t old_mask = ::umask(077);  // the copy is readable by its owner only
    error = BITASM_MGR::embedded_bootloader_into_sof(path->text, copy.fullpath(), path->hps_path);
    ::umask(old_mask);
    // A failed embedding may leave a partial copy. It is removed here because the job does not
    // know of it yet and so could not clean it up.
    if (!error.empty()) {
        if (FIO_FILE_SYSTEM::exists(copy)) std::remove(copy.fullpath().c_str());
        return false;
    }
    ::chmod(copy.fullpath().c_str(), S_IRUSR | S_IWUSR);
    // Registered after success, so from here on the job owns the copy. The caller's path is then
    // switched to it, which makes the copy, not the original input, the file that is added to the
    // page.
    job->add_temporary_file(copy.fullpath());
    file = copy;
    return true;
}

}  // namespace

// Walks the bitstream's paths in order and picks a road by extension type. Here page_number is the
// number given by the setup, while the local page is the index inside the job; the two may differ.
// The first path that fails ends the walk with false, and pages added before it stay in the job.
bool PFG_UTIL::convert_pfg_to_ccf_bitstreams(PGM_COMMON_XML_PFG_PFG* setup, PFG_CONVERSION_JOB* job,
                                             PGM_COMMON_XML_PFG_BITSTREAM_ID* bitstream_id,
                                             PGM_COMMON_XML_PFG_PARTITION* partition, uint32_t page_number,
                                             PFG_FILE_TYPE type)
{
    if (setup == nullptr) fail("object", __LINE__);
    if (job == nullptr) fail("ccf", __LINE__);
    if (bitstream_id == nullptr) fail("bitstream_id", __LINE__);
    PGMIO_CCF* ccf = job->ccf();
    PGM_COMMON_XML_PFG_BITSTREAM* bitstream = PFG_FILE_ASSISTANT::get_bitstream_element(setup, bitstream_id->text);
    // An id that matches no bitstream of the setup counts as nothing to do, not as a failure.
    if (bitstream == nullptr) return true;
    const ADDRESS_PLAN plan = plan_of(partition);
    ccf->set_width(1);

    bool result = true;
    // Does two jobs: zero means the bitstream has no page yet, and the value before each increment
    // is the file's element index. In a job that already has one page, a bitstream of two such
    // files raises the count to 2 once and places them as elements 0 and 1 of page 1.
    unsigned n_files = 0;  // SOF, POF, RBF and JIC paths so far
    unsigned n_pmsf = 0;   // PMSF paths read for a PR bitstream
    for (PGM_COMMON_XML_PFG_PATH* path : bitstream->path) {
        std::string error;
        const int x = fio_get_extension_type(FIO_PATH(path->text));
        if (x == 84 || x == 85 || x == 91 || x == 108) {
            // Mended: a bitstream past the job's last page joined the page before it (as a cascaded device).
            if (n_files == 0 && !ccf->set_n_pages(ccf->get_n_pages() + 1)) {
                post(pfg_msg_settings_check_error(
                    format("Bitstream %s cannot be placed: a flash image holds at most %u pages of SRAM object files",
                           bitstream->id.c_str(), PGMIO_CCF::MAX_PAGES)));
                return false;
            }
            // The count was raised for the bitstream's first file alone, so later files compute
            // the same last index and join that page.
            const unsigned page = ccf->get_n_pages() - 1;
            const unsigned e = n_files++;
            FIO_PATH file(path->text);
            if (!path->hps_path.empty()) result = embed_into_copy(job, path, file, error);
            if (result) {
                PGMIO_CCF_ADD_FILE_OPTIONS options;
                options.m_factory_flag1 = options.m_factory_flag2 = is_vector_type(type);
                // A firmware source that is named but not found is no error here: its message is
                // dropped and the file is added without one.
                std::string ignored;
                const bool fw = !path->fw_source.empty() && check_file_exist(FIO_PATH(path->fw_source), ignored);
                if (fw) options.m_fw_source = FIO_PATH(path->fw_source);
                if (type == PFG_FILE_TYPE_RBF) {
                    // The boot flag belongs to the RBF output element of the setup, not to the
                    // input path; without such an element it is false.
                    PGM_COMMON_XML_PFG_OUTPUT_FILE* rbf =
                        PFG_FILE_ASSISTANT::get_output_file_element(setup, PFG_FILE_TYPE_RBF);
                    options.m_rsu_boot = rbf != nullptr && rbf->rsu_boot;
                }
                const bool ok = ccf->add_sof_file(&file, e, 0, page, &options);
                if (ok && fw) ccf->set_fw_source(path->fw_source, e, 0, page);
                pfg_debug_print(
                    2, ok ? "Successfully add page %d sof/pof/jic file %s" : "Fail to add page %d sof/pof/jic file %s",
                    static_cast<int>(page), file.fullpath().c_str());
                // The order matters: the properties are looked up on the device chain by element
                // and page, so the file must have been added first. The && chain also keeps them
                // from being applied when adding or numbering failed.
                result = ok && ccf->set_page_number(page_number, page) &&
                         convert_pfg_to_ccf_bitstream_properties(setup, job, path, type, e, page);
                // Name, addresses and extra space belong to the page, so a second file of the same
                // bitstream just sets the same values again.
                if (partition != nullptr) {
                    ccf->set_page_user_name(partition->id, page);
                    ccf->set_addr_scheme(page, plan.mode);
                    ccf->set_start_address(plan.start, page);
                    ccf->set_end_address(plan.end, page);
                    ccf->set_requested_extra_space(partition->extra_space, page);
                    ccf->set_page_table(page_number, page);
                }
            }
        } else if (x == 83 || x == 113 || x == 245 || x == 246 || x == 247 || x == 253) {
            // Such paths open no page and do not advance n_files; a bitstream made up of them
            // alone returns true and leaves the page count as it was.
            continue;  // read by the JTAG vector road
        } else if (x == 94) {
            // With a partition the file goes into the flash image at the planned address and is
            // not counted in n_pmsf, so a partition may hold several.
            if (partition != nullptr) {
                const FIO_PATH file(path->text);
                result = ccf->add_pr_sof_file(&file, PGMIO_CCF::END, plan.mode, plan.start, plan.end, partition->id);
                if (!result) pfg_debug_print(2, "Fail to add pmsf file %s for flash partition", path->text.c_str());
            } else if (n_pmsf++ != 0) {
                // The PR bitstream is made of one PMSF: a second one would replace the first.
                error = format("Only one partial-reconfiguration mask file can be converted at a time: '%s'",
                               path->text.c_str());
                result = false;
            } else {
                // A PMSF for a PR bitstream: element 0 of a one-page job.
                ccf->set_n_pages(1);
                FIO_PATH file(path->text);
                // Compression is handed over directly because this road does not go through
                // convert_pfg_to_ccf_bitstream_properties.
                result =
                    PGMIO_PR_INTERFACE::read_pmsf_file(ccf, file, path->compression, false, false, nullptr, nullptr);
                if (!result)
                    pfg_debug_print(2, "Fail to read pmsf file %s for bitstream generation", path->text.c_str());
            }
        } else {
            // Mended: an input extension the translation does not know is a
            // setup fault with a message, not an internal error.
            error = format("Unrecognized bitstream file extension of '%s'", path->text.c_str());
            result = false;
        }
        // An empty error means there is nothing to post from here: the properties method posts its
        // own message, and a file that could not be added or read has left a debug line.
        if (!result) {
            if (!error.empty()) post(pfg_msg_settings_check_error(error));
            break;
        }
    }
    return result;
}

// Applies one path's properties to element a of page b, which must already be in the chain. Checks
// that fail record their message in error, and it is posted once at the end. After a failure the
// later checks are passed over, but the plain settings near the end are still made.
bool PFG_UTIL::convert_pfg_to_ccf_bitstream_properties(PGM_COMMON_XML_PFG_PFG* setup, PFG_CONVERSION_JOB* job,
                                                       PGM_COMMON_XML_PFG_PATH* path, PFG_FILE_TYPE type, uint32_t a,
                                                       uint32_t b)
{
    if (setup == nullptr) fail("object", __LINE__);
    if (path == nullptr) fail("path_element", __LINE__);
    if (job == nullptr) fail("ccf", __LINE__);
    PGMIO_CCF* ccf = job->ccf();
    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf->get_device_chain(0, b);
    // Mended: the element these properties belong to is element a (the
    // chain's first element only when a is 0): the keys of a second file of
    // a page used to land on the first, and a page of several files of one
    // device family was an internal error.
    if (a >= chain.size()) fail("chain.size() > element", __LINE__);
    PGM_CHAIN_ELEMENT* first = chain[a];
    bool result = true;
    std::string error;

    const PGMIO_BITFIELD* image = first->get_bitfield();
    const PGMIO_CONFIG_SCHEME mode = image != nullptr ? image->get_prog_mode() : PGMIO_CONFIG_SCHEME(25);
    // Mended: a JTAG file carries the uncompressed bitstream; compression asked for it was an internal error.
    if ((path->compression || mode == 17 || mode == 18 || mode == 19) && !is_vector_type(type))
        ccf->set_compress_bitstream(a, 0, b);
    if (path->decompression_during_pr) ccf->set_decompression_pr_bitstream(a, 0, b);
    if (path->decryption_during_pr) ccf->set_decryption_pr_bitstream(a, 0, b);

    // Raised together with result = false when a key, PEM or BEK file is missing, so that the
    // remaining security steps are not applied on top of the failure.
    bool skip_to_end = false;
    if (path->encryption) {
        const DIZ_IVOICE* device = first->get_device();
        const PGMDEV_DEVICE_INFO* info = device != nullptr ? device->get_info() : nullptr;
        // The key length follows the requested storage and falls back to the other kind when the
        // device lists 0 for it: with 0 non-volatile and 256 volatile bits, a non-volatile request
        // gets 256. Without device information it stays 0, and the key file lookup below then
        // yields no characters.
        uint32_t n = 0;
        if (info != nullptr) {
            n = path->non_volatile_key ? info->aes_n_nv_key_bits : info->aes_n_v_key_bits;
            if (n == 0) n = path->non_volatile_key ? info->aes_n_v_key_bits : info->aes_n_nv_key_bits;
        }
        first->set_n_keys(1);
        first->set_n_key_bits(n);
        ccf->set_volatile_encryption(path->non_volatile_key, a, 0, b);
        if (!path->ekp_file.empty()) {
            ccf->set_gen_kpf(true, a, 0, b);
            ccf->set_kpf_path(FIO_PATH(path->ekp_file), a, 0, b);
            first->set_generate_key_prog_file(true);
            first->set_kpf_path(FIO_PATH(path->ekp_file));
        }
        // The same path is given both as the file to generate and as the file to use.
        if (!path->blk_file.empty()) {
            ccf->set_gen_bkcrypt_lockto(true, a, 0, b);
            ccf->set_gen_bkcrypt_lockto_path(FIO_PATH(path->blk_file), a, 0, b);
            ccf->set_use_bkcrypt_lockto(true, FIO_PATH(path->blk_file), a, 0, b);
        }
        if (!path->key_file1.empty()) {
            if (check_file_exist(FIO_PATH(path->key_file1), error))
                ccf->set_keyf1_path(FIO_PATH(path->key_file1), a, 0, b);
            else
                result = false, skip_to_end = true;
        }
        if (!skip_to_end && !path->key_file2.empty()) {
            if (check_file_exist(FIO_PATH(path->key_file2), error))
                ccf->set_keyf2_path(FIO_PATH(path->key_file2), a, 0, b);
            else
                result = false, skip_to_end = true;
        }
        if (!skip_to_end) {
            // Lets both keys share one loop, with the setter as a member pointer. The strings are
            // references into the path, so the table must not outlive it.
            struct KEY {
                const std::string& id;
                const std::string& file;
                void (PGMIO_CCF::*set_id)(const std::string&, unsigned, unsigned, unsigned);
                PGM_AES_KEY_TYPE kind;
            };
            const KEY keys[] = {{path->key1, path->key_file1, &PGMIO_CCF::set_key1_id, PGM_AES_KEY_TYPE(0)},
                                {path->key2, path->key_file2, &PGMIO_CCF::set_key2_id, PGM_AES_KEY_TYPE(1)}};
            for (const KEY& k : keys) {
                if (k.id.empty()) continue;
                (ccf->*k.set_id)(k.id, a, 0, b);
                // The bit count fixes how many hex digits are read: 256 bits take the first 64
                // characters of the value, and a shorter value makes the whole file fail to parse.
                // An unreadable file or an absent name comes back as empty text.
                std::string text = PFG_KEY_FILE_ASSISTANT::get_key_from_key_file(k.file, k.id, n);
                // Key positions count from 1, so text[0] goes to position 1 and, for a 256-bit
                // key, text[63] to position 64.
                for (size_t i = 0; i < text.size(); ++i)
                    first->set_key_char(k.kind, static_cast<uint32_t>(i + 1), text[i]);
                // Key text is wiped before its memory is given back.
                std::fill(text.begin(), text.end(), '\0');
                text.clear();
            }
            // Indexed by the numeric value of PGM_BKCRYPT_SECURITY_OPT_ENUM, so the order here
            // must follow that enum. A new option needs its entry at the matching place: with too
            // few entries the array still compiles and the tail is zero-filled.
            const PGM_COMMON_XML_ENUM levels[PGM_BKCRYPT_SECURITY_OPT_COUNT] = {
                path->security_opt_no_pr,          path->security_opt_no_jtag_key,
                path->security_opt_no_jtag_ext,    path->security_opt_epof_only,
                path->security_opt_no_config,      path->security_opt_no_jtag,
                path->security_opt_no_hps_jtag,    path->security_opt_no_otp_key,
                path->security_opt_no_battery_key, path->security_opt_lock_battery_key,
                path->security_opt_secure};
            for (int i = 0; i < PGM_BKCRYPT_SECURITY_OPT_COUNT; ++i)
                ccf->set_bkcrypt_security_opt(
                    PGM_BKCRYPT_SECURITY_OPT_ENUM(i),
                    static_cast<uint32_t>(PFG_FILE_ASSISTANT::map_enum_to_security_level(levels[i])), a, 0, b);
        }
    }
    // Every value other than OFF asks for signing. An empty PEM name passes without a check, while
    // a named file that is missing ends the security steps.
    if (!skip_to_end && result && path->signing != PGM_XML_ENUM_OFF) {
        if (!path->signing_pem_file.empty() && !check_file_exist(FIO_PATH(path->signing_pem_file), error)) {
            result = false;
            skip_to_end = true;
        } else {
            ccf->set_signing_tool(signing_settings(path), a, 0, b);
            first->set_bky_path(FIO_PATH(path->bky_file));
        }
    }
    if (!skip_to_end && path->sign_later) ccf->set_signing_tool(sign_later_settings(), a, 0, b);
    // Stands outside the encryption block, so a BEK file is checked and set even when encryption
    // is not requested for the path.
    if (!skip_to_end && !path->bek_file.empty()) {
        if (check_file_exist(FIO_PATH(path->bek_file), error)) {
            ccf->set_bek_path(FIO_PATH(path->bek_file), a, 0, b);
        } else {
            result = false;
            skip_to_end = true;
        }
    }
    if (!skip_to_end && path->finalize_encryption_later) ccf->set_finalize_encryption_later(true, a, 0, b);

    job->file_options()->set_rsu_upgrade(path->rsu_upgrade);
    // Boot information is demanded for RPD output alone, and the test looks at the setup's first
    // input, not at the path being handled. Existence is checked before the content, so a missing
    // file is reported as missing.
    if (result && path->rsu_upgrade && type == PFG_FILE_TYPE_RPD) {
        const std::vector<FIO_PATH> inputs = PFG_FILE_ASSISTANT::get_input_file_path(setup);
        if (!inputs.empty() && fio_get_extension_type(inputs.front()) == 91) {
            if (path->rsu_boot_info.empty()) {
                error = "Missing RSU boot info";
                result = false;
            } else if (check_file_exist(FIO_PATH(path->rsu_boot_info), error) &&
                       check_boot_info(path->rsu_boot_info, error)) {
                ccf->set_ru_boot_image_path(FIO_PATH(path->rsu_boot_info));
            } else {
                result = false;
            }
        }
    }
    ccf->set_password_path(FIO_PATH(path->password), a, 0, b);
    pfg_debug_print(2, "Varlo workaround: app_image=%s, app_image_hps_path=%s, app_image_only=%d",
                    path->app_image.c_str(), path->app_image_hps_path.c_str(), path->app_image_only ? 1 : 0);
    // Mended: app_image_only without an application image stopped the run with an internal error.
    if (result && path->app_image_only && path->app_image.empty()) {
        error = "app_image_only needs the application image to include (app_image)";
        result = false;
    }
    // Testing result first keeps an earlier message in error from being overwritten by a later
    // check.
    if (result && !path->app_image.empty()) {
        if (check_file_exist(FIO_PATH(path->app_image), error))
            ccf->set_app_image_path(FIO_PATH(path->app_image));
        else
            result = false;
    }
    if (result && !path->app_image_hps_path.empty()) {
        if (check_file_exist(FIO_PATH(path->app_image_hps_path), error))
            ccf->set_app_image_hps_path(FIO_PATH(path->app_image_hps_path));
        else
            result = false;
    }
    // These settings take no element or page, so they are made for the job as a whole and a later
    // file's values follow an earlier one's.
    ccf->set_app_image_only(path->app_image_only);
    ccf->set_rsu_version(path->rsu_version);
    ccf->set_firmware_only(path->firmware_only);
    if (!result && !error.empty()) post(pfg_msg_settings_check_error(error));
    return result;
}
