// Generation of the output files of a checked setup: each output file takes
// one road by its type: the SRAM object file with an embedded bootloader,
// the compact certificate, the reference integrity manifest, the
// provisioning bitstream, or a conversion job handed to the conversion
// driver, the key programming file writer or the JTAG vector writers.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio_input.h"
#include "core_settings.h"
#include "devdb_strings.h"
#include "pfg_file_assistant.h"
#include "pfg_util_internal.h"
#include "pgmio_ccf_export.h"
#include "pgmio_cdf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cmd_ln_interface_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_options_export.h"
#include "pgmio_pr_interface_export.h"
#include "pgmio_prov_bitstream_builder_export.h"
#include "pgmio_security_export.h"
#include "pgmio_svf_export.h"
#include "prog_common.h"
#include "prog_devices.h"
#include "prog_scripting.h"

using namespace PFG_UT;

namespace {

// The setting that lets the certificate kinds marked gated below through.
constexpr const char CCERT_GATE_SETTING[] = "PFG_ENABLE_EXTRA_CCERT_TYPES";

// Each row holds keyword, type, subtype and the gated flag. The lookup table is built from these
// rows, and a row's name must exist with the PGM_XML_ENUM_ prefix. A type above 8 or a subtype
// above 25 would also need the range check in ccert_road widened.
#define PFG_CCERT_KINDS(X)                          \
    X(IID_PUF_WRAPPED_AES_KEY, 2, 4, false)         \
    X(ORVIX_PUF_WRAPPED_AES_KEY, 2, 5, true)        \
    X(BBRAM_AES_KEY, 2, 6, true)                    \
    X(BBRAM_WRAPPED_AES_KEY, 2, 7, false)           \
    X(BBRAM_IID_PUF_WRAPPED_AES_KEY, 2, 8, false)   \
    X(BBRAM_ORVIX_PUF_WRAPPED_AES_KEY, 2, 9, true)  \
    X(EFUSE_WRAPPED_AES_KEY, 2, 10, false)          \
    X(EFUSE_IID_PUF_WRAPPED_AES_KEY, 2, 11, true)   \
    X(EFUSE_ORVIX_PUF_WRAPPED_AES_KEY, 2, 12, true) \
    X(CANCEL_KEY_HASH, 5, 13, false)                \
    X(CANCEL_ORVIX_KEY, 5, 14, false)               \
    X(CANCEL_OWNER_KEY, 5, 15, false)               \
    X(PTS_COUNTER, 5, 16, false)                    \
    X(SVN_COUNTER_0, 5, 17, false)                  \
    X(SVN_COUNTER_1, 5, 18, false)                  \
    X(SVN_COUNTER_2, 5, 19, false)                  \
    X(SVN_COUNTER_3, 5, 20, false)                  \
    X(PR_PUBKEY_PROG_AUTH, 7, 24, false)            \
    X(DEVICE_PERMIT_KILL, 8, 25, false)

struct CCERT_KIND {
    PGM_COMMON_XML_ENUM keyword;
    uint32_t type;
    uint32_t subtype;
    // Read by get_compact_cert_subtype alone: a gated kind still reports its type, but its subtype
    // is 0 while the setting is off.
    bool gated;
};

// Searches the rows in order and returns null for a keyword that is not among them. The table is
// static, so the returned pointer stays valid after the call.
const CCERT_KIND* ccert_kind(PGM_COMMON_XML_ENUM keyword)
{
    static const CCERT_KIND kinds[] = {
#define PFG_CCERT_ROW(name, type, subtype, gated) {PGM_XML_ENUM_##name, type, subtype, gated},
        PFG_CCERT_KINDS(PFG_CCERT_ROW)
#undef PFG_CCERT_ROW
    };
    for (const CCERT_KIND& k : kinds)
        if (k.keyword == keyword) return &k;
    return nullptr;
}

// Roads that serve one output file (or one input) refuse other setups: a
// setup file can hold them.
bool exactly_one(size_t n, const char* what)
{
    // Zero is refused just like two or more, so callers can take front() afterwards without a test
    // of their own.
    if (n == 1) return true;
    post(pfg_msg_settings_check_error(format("This output file type needs exactly one %s", what)));
    return false;
}

// Files that carry key material are kept from other users: created under a
// mask that leaves other users out, and an earlier file of the name
// narrowed afterwards.
class OWNER_ONLY {
public:
    // With the mask 077 a file requested with mode 0666 is created as 0600. The mask belongs to
    // the process, so it applies to everything created until the destructor puts the old one back.
    OWNER_ONLY(bool on, FIO_PATH path) : m_on(on), m_path(std::move(path)), m_old(on ? ::umask(077) : 0) {}
    // A copy would run the destructor a second time and set the saved mask again at some later
    // moment, so copying is ruled out.
    OWNER_ONLY(const OWNER_ONLY&) = delete;
    OWNER_ONLY& operator=(const OWNER_ONLY&) = delete;
    ~OWNER_ONLY()
    {
        // When the guard is off, m_old is just 0 and not a saved mask; setting it would clear the
        // mask of the process.
        if (!m_on) return;
        ::umask(m_old);
        // The mask works only when a file is created, so one that existed before keeps its old
        // mode until this call. After a failed write there may be no file, hence the test.
        if (FIO_FILE_SYSTEM::exists(m_path)) ::chmod(m_path.fullpath().c_str(), S_IRUSR | S_IWUSR);
    }

private:
    bool m_on;
    FIO_PATH m_path;
    mode_t m_old;
};

// Turns the options of the certificate output into one PGM_COMPACT_CERT::INFO and lets the
// certificate writer create the file. The output path comes from the setup's only output file, and
// no conversion job is involved.
bool ccert_road(PGM_COMMON_XML_PFG_PFG* setup)
{
    const std::vector<FIO_PATH> outputs = PFG_FILE_ASSISTANT::get_output_file_path(setup);
    if (!exactly_one(outputs.size(), "output file")) return false;
    PGM_COMMON_XML_PFG_OUTPUT_FILE* output = PFG_FILE_ASSISTANT::get_output_file_element(setup, PFG_FILE_TYPE_CCERT);
    if (output == nullptr || output->ccert_options.empty()) {
        post(pfg_msg_settings_check_error("Missing ccert type"));
        return false;
    }
    const PGM_COMMON_XML_PFG_CCERT_OPTIONS* o = output->ccert_options.front();
    const uint32_t type = PFG_UTIL::get_compact_cert_type(o->ccert_type);
    const uint32_t subtype = PFG_UTIL::get_compact_cert_subtype(o->ccert_type);
    // The lower bounds catch the zeros of the two lookups. BBRAM_AES_KEY with the gate setting off
    // gives type 2 and subtype 0, so it is refused here just like an unknown keyword. The upper
    // bounds are the largest values in the table, 8 and 25.
    if (type < 1 || type > 8 || subtype < 1 || subtype > 25) {
        post(pfg_msg_settings_check_error("Invalid ccert type"));
        return false;
    }
    // The fields are filled whatever the kind is; this function does not choose among them by type
    // or subtype.
    PGM_COMPACT_CERT::INFO info;
    info.type = type;
    info.subtype = subtype;
    info.bek_file = o->bek_file;
    info.password = o->password;
    info.iv = o->iv;
    info.cancel_key = o->cancel_key;
    info.counter_value = static_cast<int32_t>(o->counter_value);
    info.signing_bky_file = o->signing_bky_file;
    info.signing_pem_file = o->signing_pem_file;
    info.owner_bky_file = o->owner_bky_file;
    info.id = o->id;
    info.pr_slot = o->pr_slot;
    return PGMIO_COMPACT_CERT_WRITER::create_compact_cert(outputs.front().fullpath(), &info, nullptr);
}

// Checks output count, family and inputs in that order, then passes all input paths together to
// the Python manager for a single manifest. Nothing is generated until every check has passed.
bool rim_road(PGM_COMMON_XML_PFG_PFG* setup)
{
    const std::vector<FIO_PATH> outputs = PFG_FILE_ASSISTANT::get_output_file_path(setup);
    if (!exactly_one(outputs.size(), "output file")) return false;
    const DEV_FAMILY_ENUM family = PFG_UTIL::get_family(setup);
    // A family that could not be determined is refused with the same message as one the manifest
    // type does not support.
    if (family == DEV_FAMILY_GENERIC || !PFG_DB::supports_supported_family(PFG_FILE_TYPE_RIM, family)) {
        post(pfg_msg_rim_unsupported_device(dstr_get_user_string(family)));
        return false;
    }
    PGM_COMMON_XML_PFG_OUTPUT_FILE* output = PFG_FILE_ASSISTANT::get_output_file_element(setup, PFG_FILE_TYPE_RIM);
    // This road is taken for an output of the manifest type, so failing to find that element is an
    // internal error and not a setup fault.
    if (output == nullptr) fail("output_file != nullptr", __LINE__);
    const std::vector<FIO_PATH> inputs = PFG_FILE_ASSISTANT::get_input_file_path(setup);
    if (inputs.empty()) {
        post(pfg_msg_settings_check_error("Missing input file setting."));
        return false;
    }
    std::vector<std::string> paths;
    for (const FIO_PATH& input : inputs) {
        // Mended: ";" separates the inputs in the manifest's input list, so a
        // path holding one is refused rather than split.
        if (input.fullpath().find(';') != std::string::npos) {
            post(pfg_msg_settings_check_error(
                format("Input file path '%s' must not contain ';'", input.fullpath().c_str())));
            return false;
        }
        paths.push_back(input.fullpath());
    }
    // Two family numbers have a word of their own. Any other family that passed the support check
    // goes on with an empty word.
    const std::string word = family == 28 ? "DUNMOR" : family == 48 ? "KORVATH10" : "";
    std::string error;
    if (PGM_PYTHON_MGR::generate_rim(paths, word, output->allow_device_state, outputs.front().fullpath(), &error))
        return true;
    post(pfg_msg_generic_error(outputs.front().fullpath(), error));
    return false;
}

// Feeds the provision options step by step into the builder and writes the bitstream only if every
// checked step succeeded.
bool provision_road(PGM_COMMON_XML_PFG_PFG* setup)
{
    const std::vector<FIO_PATH> outputs = PFG_FILE_ASSISTANT::get_output_file_path(setup);
    if (!exactly_one(outputs.size(), "output file")) return false;
    PGM_COMMON_XML_PFG_OUTPUT_FILE* output =
        PFG_FILE_ASSISTANT::get_output_file_element(setup, PFG_FILE_TYPE_NON_JTAG_PROVISION_RBF);
    if (output == nullptr || output->provision_options.empty()) {
        post(pfg_msg_settings_check_error("Missing provision options"));
        return false;
    }
    const PGM_COMMON_XML_PFG_PROVISION_OPTIONS* o = output->provision_options.front();
    PGMIO_PROVISION_BITSTREAM_BUILDER* builder = PGMIO_PROVISION_BITSTREAM_BUILDER::builder();
    // The builder is obtained and not created here, so it may still hold files or settings from an
    // earlier output; the reset clears them before the device is set.
    builder->reset();
    // Every step must succeed (the key storage too), and nothing is written
    // after a failed one.
    bool ok = builder->set_device(output->device);
    // A list such as "a.bky;b.bky" is split into two files. The certificate list is split the same
    // way, while the fuse file and the encryption key file are passed on as one path each.
    if (ok && !o->bky_file.empty()) ok = builder->add_bky_files(PGM_COMMON::split_string(o->bky_file, ';'));
    if (ok && !o->fuse_file.empty()) ok = builder->add_fuse_file(o->fuse_file);
    if (ok && !o->ccert_file.empty()) ok = builder->add_ccert_files(PGM_COMMON::split_string(o->ccert_file, ';'));
    if (ok && !o->bek_file.empty()) ok = builder->add_bek_file(o->bek_file, o->password);
    if (ok && !o->key_storage.empty()) ok = builder->set_security_key_storage(o->key_storage);
    // These settings are made even after a failed step. That has no effect on the output, since
    // the write is then skipped and the reset below clears the builder.
    builder->set_enable_service_root_key(o->service_root_key);
    builder->set_non_volatile_key(o->non_volatile_key);
    builder->set_efuse_write_disable(o->efuse_write_disable);
    if (!o->fw_source.empty()) builder->set_firmware_source(o->fw_source);
    ok = ok && builder->write_bitstream(outputs.front().fullpath());
    builder->reset();  // the key material is not kept beyond the output
    return ok;
}

// A chain element of a device that will carry a key, fuse or certificate
// file through the device's fuse helper image. Null (message posted) when
// it cannot be made.
std::unique_ptr<PGM_CHAIN_ELEMENT> helper_element(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_OUTPUT_FILE* output,
                                                  const std::vector<FIO_PATH>& inputs, int x)
{
    if (output->device.empty()) fail("device_name.size() > 0", __LINE__);
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(output->device);
    if (device == nullptr) fail("device", __LINE__);
    // The path element of the first input is needed for its password, which is handed to the
    // element below.
    PGM_COMMON_XML_PFG_PATH* path =
        PFG_FILE_ASSISTANT::get_path_element(setup, inputs.front().fullpath(), "Bitstream_1");
    if (path == nullptr) fail("path_element", __LINE__);
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    FIO_PATH helper;
    PGM_CHAIN_ELEMENT::get_helper_filename(device, &helper, false, nullptr, PGM_HELPER_TYPE_FUSE);
    if (helper.fullpath().empty()) fail("!helper_image_path.fullpath().empty()", __LINE__);
    if (!element->setup_helper_image(helper)) return nullptr;
    element->set_fuse_path(inputs.front(), 0);
    element->set_password_path(FIO_PATH(path->password));
    if (element->is_support_vab() && x == 245)
        for (unsigned i = 1; i < inputs.size() && i < 3; ++i) element->set_fuse_path(inputs[i], i);
    if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, true, PGMIO_CONFIG_SCHEME(0), false,
                                                 false, false))
        return nullptr;
    element->set_configure_volatile_security_key(true);
    return element;
}

// Builds a device chain according to the extension type of the first input, then writes it as JAM,
// JBC or SVF according to t. The chain is read through PGMIO_CDF, made as a single element here or
// in helper_element, or taken from the job.
bool vector_road(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file, PFG_FILE_TYPE t,
                 PFG_CONVERSION_JOB* job)
{
    const std::vector<FIO_PATH> outputs = PFG_FILE_ASSISTANT::get_output_file_path(setup);
    if (!exactly_one(outputs.size(), "output file")) return false;
    const std::vector<FIO_PATH> inputs = PFG_FILE_ASSISTANT::get_input_file_path(setup);
    if (inputs.empty()) {
        post(pfg_msg_settings_check_error("Missing input file setting."));
        return false;
    }
    const FIO_PATH& out = outputs.front();
    const int x = fio_get_extension_type(inputs.front());
    // Elements made here are ours; the job's own stay with the job.
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    // Holds plain pointers, some of them into owned or into the job. The writers must therefore
    // finish before this function returns and owned is destroyed.
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    bool result = true;
    if (x == 83) {
        PGM_PROGRAMMING_MODE mode{};
        result = PGMIO_CDF::read(inputs.front(), mode, chain, nullptr, false);
        // The elements are taken over before the result is tested, so those of a read that failed
        // partway are freed as well.
        for (PGM_CHAIN_ELEMENT* e : chain) owned.emplace_back(e);
    } else if (x == 113) {
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
        element->set_path(inputs.front());
        if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, true, PGMIO_CONFIG_SCHEME(0), false,
                                                     false, false))
            return false;
        element->set_configure_volatile_security_key(true);
        // The plain pointer has to be stored before the move, because element is null afterwards.
        // The object itself does not move, so the pointer stays good.
        chain.push_back(element.get());
        owned.push_back(std::move(element));
    } else if (x == 245 || x == 246 || x == 247 || x == 253) {
        std::unique_ptr<PGM_CHAIN_ELEMENT> element = helper_element(setup, output_file, inputs, x);
        result = element != nullptr;
        if (result) {
            chain.push_back(element.get());
            owned.push_back(std::move(element));
        }
    } else {
        chain = job->ccf()->get_device_chain(0, 0);
        // The operation and blank check of the SVF options are put on the first element only, and
        // only for a chain taken from the job.
        if (t == PFG_FILE_TYPE_SVF && !chain.empty()) {
            const PGMIO_SVF_OPTIONS* svf = job->file_options()->get_svf_options();
            chain.front()->set_operation_mask(PGMIO_SVF::convert_svfe_op_to_pgm_op_mask(
                static_cast<SVFE_OPERATION>(svf->get_operation()), svf->get_blank_check()));
        }
    }
    // Leaving here keeps a failed step from being reported a second time as an empty chain.
    if (!result) return false;
    // Mended: an empty chain has nothing to write; said, never success.
    if (chain.empty()) {
        post(pfg_msg_can_not_generate(out.fullpath()));
        return false;
    }
    if (x == 246) post(pfg_msg_convert_bek_to_jam_jbc());
    // Vector files made from key files hold the key.
    const OWNER_ONLY guard(x == 113 || x == 246, out);
    if (t == PFG_FILE_TYPE_JAM || t == PFG_FILE_TYPE_JBC) {
        // A chain from the job or from a chain file has not had this flag set above, so it is set
        // here on the first element. The SVF branch does not do this.
        chain.front()->set_configure_volatile_security_key(true);
        PGMIO_CMD_LN_INTERFACE writer;
        if (!writer.create_output_file(&chain, out)) {
            post(pfg_msg_can_not_generate(out.fullpath()));
            result = false;
        }
    } else {
        const PGMIO_SVF_OPTIONS* o = job->file_options()->get_svf_options();
        auto writer =
            std::make_unique<PGMIO_SVF>(static_cast<SVFE_OPERATION>(o->get_operation()), o->get_blank_check(),
                                        static_cast<long>(o->get_tck_frequency()),
                                        static_cast<SVFE_PROG_VOLTAGE>(o->get_voltage()), o->get_second_flag());
        // The frequency is used twice: as a number in the constructor above and as text in this
        // call.
        if (!writer->create_output_file(&chain, PGMIO_SVF::convert_uint_to_frequency_string(o->get_tck_frequency()),
                                        out)) {
            post(pfg_msg_can_not_generate(out.fullpath()));
            result = false;
        }
    }
    return result;
}

// Mended: an output that was one of the inputs under another name (a link to
// it) replaced that input; it is refused before anything is written.
bool output_is_no_input(PGM_COMMON_XML_PFG_PFG* setup, const FIO_PATH& output)
{
    // The result is the name of the input that the output path leads to, or empty if there is
    // none.
    const std::string input = input_named_by(setup, output.fullpath());
    if (input.empty()) return true;
    post(pfg_msg_settings_check_error("Output file " + output.fullpath() + " is the input file " + input +
                                      " -- choose another output file name"));
    return false;
}

// One pass of the conversion-job road.
bool conversion_road(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file, PFG_FILE_TYPE t,
                     uint32_t pass)
{
    std::unique_ptr<PFG_CONVERSION_JOB> job;
    if (!PFG_UTIL::convert_pfg_to_ccf(setup, output_file, pass, job)) return false;
    PGMIO_CCF* ccf = job->ccf();
    // The output path is known only once the job has been built, and the writers come after this
    // line, so the check has to sit between the two.
    if (!output_is_no_input(setup, ccf->get_output_file())) return false;
    // The PR bitstream of the job's PMSF (its messages are the interface's own).
    if (t == PFG_FILE_TYPE_PRRBF) return PGMIO_PR_INTERFACE::process_pr_commands(ccf);
    if (output_file->cvp && !PFG_UTIL::convert_pfg_to_ccf_setup_cvp(job.get())) return false;
    if (output_file->hps && !PFG_UTIL::convert_pfg_to_ccf_setup_hps(job.get())) return false;
    switch (t) {
        case PFG_FILE_TYPE_RBF:
        case PFG_FILE_TYPE_HEXOUT:
        case PFG_FILE_TYPE_TTF:
        case PFG_FILE_TYPE_JIC:
        case PFG_FILE_TYPE_POF:
        case PFG_FILE_TYPE_RPD:
        case PFG_FILE_TYPE_PERIPH_RBF:
        case PFG_FILE_TYPE_PERIPH_JIC:
        case PFG_FILE_TYPE_PERIPH_POF:
        case PFG_FILE_TYPE_PERIPH_RPD:
        case PFG_FILE_TYPE_HELPER_RBF:
        case PFG_FILE_TYPE_HELPER_RBF_CMD: {
            // A key programming file is attempted only after the conversion has succeeded. Here
            // generate_key_prog_file is given the output path, while the key-file type below gives
            // it the input path.
            if (!PGMIO_F2P::convert_sram_files(*ccf)) return false;
            const FIO_PATH output = ccf->get_output_file();
            return ccf->generate_key_prog_file(output);
        }
        case PFG_FILE_TYPE_EKP: {
            const std::vector<FIO_PATH> inputs = PFG_FILE_ASSISTANT::get_input_file_path(setup);
            if (!exactly_one(inputs.size(), "input file")) return false;
            // Mended: a bitstream asking for no key programming file wrote nothing and the run succeeded.
            bool asked = false;
            // Looks through the elements of every chain on every page; one that asks for a key
            // file is enough. Once asked is true the remaining elements are no longer queried, and
            // null entries are skipped.
            for (unsigned page = 0; page < ccf->get_n_pages(); ++page)
                for (unsigned chain = 0; chain < ccf->get_width(); ++chain)
                    for (const PGM_CHAIN_ELEMENT* e : ccf->get_device_chain(chain, page))
                        asked = asked || (e != nullptr && e->generate_key_prog_file());
            if (!asked) {
                post(pfg_msg_generic_error(ccf->get_output_file().fullpath(),
                                           "its bitstream names no key programming file to write (ekp_file)"));
                return false;
            }
            return ccf->generate_key_prog_file(inputs.front());
        }
        case PFG_FILE_TYPE_JAM:
        case PFG_FILE_TYPE_JBC:
        case PFG_FILE_TYPE_SVF:
            return vector_road(setup, output_file, t, job.get());
        // Object file, certificate, manifest and provisioning outputs are handled in
        // generate_output_file and PR bitstreams above, so they do not get here. No return
        // follows, which relies on the report not coming back.
        default:
            MSG_INTERNAL_ERROR::report(format("Unrecognized output file type %d", static_cast<int>(t)).c_str(),
                                       PFG_COMMON_MODULE, SOURCE, __LINE__);
    }
}

}  // namespace

// Returns 0 for a keyword outside the table, a value no row uses, so callers can treat it as
// invalid. The gate setting is not consulted here.
uint32_t PFG_UTIL::get_compact_cert_type(PGM_COMMON_XML_ENUM kind)
{
    const CCERT_KIND* k = ccert_kind(kind);
    return k != nullptr ? k->type : 0;
}

uint32_t PFG_UTIL::get_compact_cert_subtype(PGM_COMMON_XML_ENUM kind)
{
    const CCERT_KIND* k = ccert_kind(kind);
    // The setting counts as off when it is not given, and it is looked up on each call for a gated
    // kind. CANCEL_KEY_HASH, which is not gated, gives 13 in any case.
    if (k == nullptr || (k->gated && !cfg_is_on(CCERT_GATE_SETTING, false))) return 0;
    return k->subtype;
}

// Works through the output files in setup order and stops at the first failure; later ones are not
// attempted, and this method does not remove files already written. A setup without output files
// returns true.
bool PFG_UTIL::generate(PGM_COMMON_XML_PFG_PFG* setup)
{
    if (setup == nullptr) fail("object", __LINE__);
    bool result = true;
    for (PGM_COMMON_XML_PFG_OUTPUT_FILE* output : PFG_FILE_ASSISTANT::get_output_file_elements(setup)) {
        result = generate_output_file(setup, output);
        if (!result) break;
    }
    return result;
}

// Runs one pass for each bitstream id of the output file and picks the road by file type. Unlike
// generate, it carries on after a failed pass, so the remaining bitstreams are still tried
// although the result is already false.
bool PFG_UTIL::generate_output_file(PGM_COMMON_XML_PFG_PFG* setup, PGM_COMMON_XML_PFG_OUTPUT_FILE* output_file)
{
    if (setup == nullptr) fail("object", __LINE__);
    if (output_file == nullptr) fail("output_file", __LINE__);
    // Three bitstream ids give passes 0, 1 and 2. An output without any id, as a certificate may
    // be, still needs one pass, hence the lower limit of 1.
    const uint32_t passes = std::max<uint32_t>(1, static_cast<uint32_t>(output_file->bitstream_id.size()));
    const PFG_FILE_TYPE t = PFG_DB_UTIL::get_pfg_file_type_enum(output_file->type);
    bool result = true;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        bool ok = false;
        switch (t) {
            case PFG_FILE_TYPE_SOF:
                ok = embed_hps_boot_info(setup);
                break;
            case PFG_FILE_TYPE_CCERT:
                ok = ccert_road(setup);
                break;
            case PFG_FILE_TYPE_RIM:
                ok = rim_road(setup);
                break;
            case PFG_FILE_TYPE_NON_JTAG_PROVISION_RBF:
                ok = provision_road(setup);
                break;
            // Only this road is told the pass number, which convert_pfg_to_ccf uses in building
            // the job. Types with no road of their own land here too, and conversion_road reports
            // those it does not know.
            default:
                ok = conversion_road(setup, output_file, t, pass);
                break;
        }
        // Mended: the output file succeeds only when every pass does (it
        // used to take the last pass's result alone).
        result = result && ok;
    }
    return result;
}
