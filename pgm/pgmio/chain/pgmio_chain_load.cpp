// Loading a programming file into a chain element, its programming-record
// tree, its secondary (flash) images, and the helper images that an element
// without a programming file of its own is given.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_general.h"
#include "core_messages.h"
#include "core_settings.h"
#include "devdb_devices.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_chain_internal.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_msg.h"
#include "pgmio_name_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_side_files_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"

namespace {

const char* const SOURCE_CHAIN_LOAD = "pgm/pgmio/pgmio_devices";

// The device name of the blank image of a helper the frame-bits generator
// makes.
const char* const HELPER_IMAGE_NAME = "Programmer helper image";

// User ini settings of the serial flash loader: a switch that forces the
// enhanced loader image, and a number whose bit 0x100 does the same.
constexpr CFG_USER_INI_ENUMS USER_INI_FORCE_ENHANCED_SFL = 79;
constexpr CFG_USER_INI_ENUMS USER_INI_SFL_OPTIONS = 93;
constexpr int SFL_OPTION_ENHANCED = 0x100;

constexpr int FAMILY_PARTIAL_MASK_MODE_CHECK = 48;
constexpr int k_loader_flash_family = 40;  // parallel, NAND and quad-SPI flashes behind a loader
constexpr int PART_TRAIT_ENGINEERING_SAMPLE = 14;
constexpr int PART_TRAIT_DISPLAY_PART_NAME = 17;
constexpr DEV_FAMILY_TRAIT_ENUM FAMILY_TRAIT_NO_RECORD_TREE = DEV_FAMILY_TRAIT_ENUM(229);
// Schemes 6 and 10 (fast passive parallel, passive parallel x8) test both bits.
constexpr uint32_t PARALLEL_X8_MODE_BITS = 0x440;

template <class M>
void post(M* msg)
{
    std::unique_ptr<M> owned(msg);
    if (owned) owned->post();
}

bool uses_sdm(const DIZ_IVOICE* device)
{
    return device != nullptr && device->get_info() != nullptr && device->get_info()->use_sdm;
}

// The lower-cased extension of a path with its dot ("" without one).
std::string dotted_extension(const FIO_PATH& path)
{
    const std::string ext = path.extension();
    return ext.empty() ? std::string() : pgmio_lower(std::string(".").append(ext));
}

bool is_kind(const std::string& dotted, FIO_EXTENSION_TYPE type)
{
    return !dotted.empty() && dotted == FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

std::string lower_hex(const char* format, unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return pgmio_lower(text);
}

// Whether the device accepts the scheme by its first record's mode mask.
bool mode_supported(uint32_t mask, PGMIO_CONFIG_SCHEME scheme)
{
    if (mask == 0 || scheme == PGMIO_CONFIG_PS || scheme == PGMIO_CONFIG_INTERNAL) return true;
    const uint32_t tested = (scheme == PGMIO_CONFIG_FPP || scheme == PGMIO_CONFIG_PP8)
                                ? PARALLEL_X8_MODE_BITS
                                : (scheme >= 0 && scheme < 32 ? (1u << scheme) : 0u);
    return (mask & tested) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helper images
// ---------------------------------------------------------------------------
void PGM_CHAIN_ELEMENT::get_helper_filename(const DIZ_IVOICE* device, FIO_PATH* path, bool pfl, bool* sfl_enabled,
                                            PGM_HELPER_TYPE_ENUM type)
{
    if (device == nullptr) pgmio_internal_error("device != NULL", SOURCE_CHAIN_LOAD, __LINE__);
    if (path == nullptr) pgmio_internal_error("path != NULL", SOURCE_CHAIN_LOAD, __LINE__);
    if (sfl_enabled != nullptr) *sfl_enabled = false;

    std::string base;
    switch (type) {
        case PGM_HELPER_TYPE_FUSE:
            base = cfg_is_on("PGMIO_USE_PRODUCTION_CMF_FOR_SDM_FUSE") ? "sdm_only" : "sdm_provision";
            break;
        case PGM_HELPER_TYPE_SDMMC:
            base = "sdm_sdmmc_generic";
            break;
        case PGM_HELPER_TYPE_PROVISION:
            base = cfg_is_on("PGMIO_USE_PRODUCTION_CMF_FOR_SDM_PROVISION") ? "sdm_only" : "sdm_provision";
            break;
        case PGM_HELPER_TYPE_DEBUG:
            base = "sdm_only";
            break;
        default: {
            bool grammar = false;
            if (pfl) {
                base = "pfl_";
            } else {
                bool enabled = false;
                grammar = is_pofid_jtagid_based_sfl_grammar(device, enabled);
                if (sfl_enabled != nullptr) *sfl_enabled = enabled;
                if (uses_sdm(device)) {
                    base = "sdm_krdq_";
                } else if (cfg_user_ini_is_on(USER_INI_FORCE_ENHANCED_SFL) || grammar ||
                           (cfg_get_user_ini_int_value(USER_INI_SFL_OPTIONS) & SFL_OPTION_ENHANCED) != 0) {
                    base = "sfl_enhanced_";
                } else {
                    base = "sfl_";
                }
            }
            if (grammar && uses_sdm(device)) {
                base += "generic";
            } else if (grammar) {
                const PGM_JTAG_INFO* jtag = device->jtag_info();
                const unsigned idcode = jtag != nullptr ? jtag->idcode(0).idcode() : 0u;
                base += lower_hex("%02X", device->get_pof_id()) + "_" + lower_hex("%08X", idcode);
            } else {
                base += pgmio_lower(PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(device->get_name()));
            }
            break;
        }
    }
    if (type >= PGM_HELPER_TYPE_FUSE && type <= PGM_HELPER_TYPE_DEBUG && !uses_sdm(device))
        pgmio_internal_error("device->get_info()->use_sdm", SOURCE_CHAIN_LOAD, __LINE__);
    *path = FIO_PATH(gen_get_device_db_fullpath() + "/programmer/helper_sofs/" + base +
                     FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_SOF_EXT));
}

std::string PGM_CHAIN_ELEMENT::get_helper_type_name(PGM_HELPER_TYPE_ENUM type)
{
    switch (type) {
        case PGM_HELPER_TYPE_QSPI:
            return "QSPI";
        case PGM_HELPER_TYPE_FUSE:
            return "FUSE";
        case PGM_HELPER_TYPE_SDMMC:
            return "SDMMC";
        case PGM_HELPER_TYPE_PROVISION:
            return "PROVISION";
        case PGM_HELPER_TYPE_DEBUG:
            return "DEBUG";
        default:
            pgmio_internal_error("Unsupported supported helper type", SOURCE_CHAIN_LOAD, __LINE__);
    }
}

bool PGM_CHAIN_ELEMENT::setup_helper_image(const FIO_PATH& path)
{
    if (!m_path.fullpath().empty()) pgmio_internal_error("m_path.fullpath().empty()", SOURCE_CHAIN_LOAD, __LINE__);
    const bool same = !m_helper_path.empty() && m_helper_path.fullpath() == path.fullpath();
    if (same && m_bitfield != nullptr) return true;
    if (!same) {
        if (!m_helper_path.empty() && m_bitfield != nullptr) m_bitfield.reset();
        if (m_bitfield != nullptr) pgmio_internal_error("m_bitfield == NULL", SOURCE_CHAIN_LOAD, __LINE__);
    }
    PGMIO_BITFIELD* raw = nullptr;
    const DIZ_IVOICE* reported = nullptr;
    int64_t file_time = 0;
    if (!PGMIO_DEVICE_FILE_READER::read_file(path, &file_time, &raw, &reported, path)) return false;
    // Stored directly: a helper image has no user code of the user's design
    // and no clamp settings.
    m_bitfield.reset(raw);
    m_helper_path = path;
    return generate_bv_list(true);
}

void PGM_CHAIN_ELEMENT::delete_helper_image()
{
    if (!m_helper_path.empty() && m_bitfield != nullptr) m_bitfield.reset();
    m_helper_path = FIO_PATH();
}

bool PGM_CHAIN_ELEMENT::generate_sdm_helper_bitfield(const DIZ_IVOICE* device, const FIO_PATH& path,
                                                     PGMIO_BITFIELD** bitfield)
{
    if (device == nullptr) pgmio_internal_error("device != NULL", SOURCE_CHAIN_LOAD, __LINE__);
    if (bitfield != nullptr) *bitfield = nullptr;
    // A temporary element on the helper design; the assembler builds it.
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    element->set_helper_path(path);
    bool result = false;
    {
        PGMIO_FBGEN_PROXY proxy(element.get());
        result = proxy.generate_bitstream();
    }
    if (!result) return false;
    // The blank image is the caller's: it outlives the temporary element.
    auto* image = new PGMIO_BITFIELD("Programmer helper image");
    element->set_bitfield(image);
    result = element->generate_bv_list(true);
    element->m_bitfield.release();
    if (bitfield != nullptr)
        *bitfield = image;
    else
        delete image;  // no out pointer: nothing keeps it
    return result;
}

// ---------------------------------------------------------------------------
// Loading a programming file
// ---------------------------------------------------------------------------
namespace {

// What a load may change in an element, kept so that a failed load can put
// the element back exactly as it was.
struct LOAD_UNDO {
    const DIZ_IVOICE* device = nullptr;
    std::string user_display_name;
    std::string device_full_name;
    FIO_PATH path;
    FIO_PATH helper_path;
    bool auto_search_file = false;
    int64_t filetime = 0;
    bool es_pof = false;
    bool flags[6] = {};
    PGMIO_CONFIG_SCHEME bitstream_mode = PGMIO_CONFIG_ILLEGAL;
};

}  // namespace

bool PGM_CHAIN_ELEMENT::create_chain_element(PGM_CHAIN_ELEMENT* element, bool pcf_tree, const FIO_PATH* search_path,
                                             bool create_pgm_bitstream, PGMIO_CONFIG_SCHEME scheme,
                                             bool short_missing_message, bool /*option_unused*/, bool precheck_flag)
{
    if (element == nullptr) pgmio_internal_error("element != nullptr", SOURCE_CHAIN_LOAD, __LINE__);
    return element->load_programming_file(pcf_tree, search_path, create_pgm_bitstream, scheme, short_missing_message,
                                          precheck_flag);
}

bool PGM_CHAIN_ELEMENT::load_programming_file(bool pcf_tree, const FIO_PATH* search_path, bool create_pgm_bitstream,
                                              PGMIO_CONFIG_SCHEME scheme, bool short_missing_message,
                                              bool precheck_flag)
{
    const FIO_PATH referrer = search_path != nullptr ? *search_path : FIO_PATH();
    const std::string ext = dotted_extension(m_path);

    // Nothing to load: an SDM device with a helper gets the blank helper
    // image of the frame-bits generator.
    if (m_path.empty()) {
        if (m_device == nullptr) pgmio_internal_error("m_device != NULL", SOURCE_CHAIN_LOAD, __LINE__);
        bool result = true;
        if (uses_sdm(m_device) && !m_helper_path.empty()) {
            set_bitfield(new PGMIO_BITFIELD(HELPER_IMAGE_NAME));
            result = generate_bv_list(create_pgm_bitstream);
        }
        // Mended: a device named without a file (an examine) gets the records
        // of its device; without them its algorithm stopped on a missing tree.
        if (result && pcf_tree) result = create_pcf_tree(false);
        return result;
    }

    // Raw binary files of SDM devices are identified by the bitstream
    // assembler, which fills the element from the file.
    if (is_kind(ext, FIO_RBF_EXT)) {
        const DIZ_IVOICE* rbf_device = nullptr;
        std::string rbf_name;
        if (PGMIO_POFIO_UTIL_EXPORT::precheck_rbf(m_path, &rbf_device, &rbf_name, precheck_flag ? 1u : 0u)) {
            bool result = pgmio_identify_rbf_device(this);
            if (result && pcf_tree) result = create_pcf_tree(false);
            return result;
        }
    }

    // Whether the file is a serial flash loader's indirect configuration
    // file, judged before the new image replaces the current one.
    const bool sfl_file = is_sfl();

    // Everything the load may change, so that a failure restores it.
    LOAD_UNDO undo;
    undo.device = m_device;
    undo.user_display_name = m_user_display_name;
    undo.device_full_name = m_device_full_name;
    undo.path = m_path;
    undo.helper_path = m_helper_path;
    undo.auto_search_file = m_auto_search_file;
    undo.filetime = m_filetime;
    undo.es_pof = m_es_pof;
    undo.flags[0] = m_has_npfl_child;
    undo.flags[1] = m_has_pfl_child;
    undo.flags[2] = m_has_qpfl_child;
    undo.flags[3] = m_pfl_ip_present;
    undo.flags[4] = m_qpfl_ip_present;
    undo.flags[5] = m_npfl_ip_present;
    undo.bitstream_mode = m_bitstream_mode;
    std::unique_ptr<PGMIO_BITFIELD> old_bitfield(m_bitfield.release());
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> old_map(m_sensitivity_map.release());
    std::unique_ptr<PGMIO_PR_MASK> old_pr_mask(m_pr_mask.release());
    std::unique_ptr<PGMIO_REGION_MASK> old_region(m_preservation_mask.release());
    std::unique_ptr<PGMIO_PCF_INFO> old_tree(m_pcf_info.release());
    std::unique_ptr<PGM_JTAG_BSR> old_bsr(m_jtag_bsr.release());
    BV_LIST* old_list = m_bv_lists[0];
    m_bv_lists[0] = nullptr;
    auto restore = [&]() {
        m_device = undo.device;
        m_user_display_name = undo.user_display_name;
        m_device_full_name = undo.device_full_name;
        m_path = undo.path;
        m_helper_path = undo.helper_path;
        m_auto_search_file = undo.auto_search_file;
        m_filetime = undo.filetime;
        m_es_pof = undo.es_pof;
        m_has_npfl_child = undo.flags[0];
        m_has_pfl_child = undo.flags[1];
        m_has_qpfl_child = undo.flags[2];
        m_pfl_ip_present = undo.flags[3];
        m_qpfl_ip_present = undo.flags[4];
        m_npfl_ip_present = undo.flags[5];
        m_bitstream_mode = undo.bitstream_mode;
        m_bitfield = std::move(old_bitfield);
        m_sensitivity_map = std::move(old_map);
        m_pr_mask = std::move(old_pr_mask);
        m_preservation_mask = std::move(old_region);
        m_pcf_info = std::move(old_tree);
        m_jtag_bsr = std::move(old_bsr);
        clear_bv_list(0, true);
        m_bv_lists[0] = old_list;
        return false;
    };

    PGMIO_BITFIELD* raw_image = nullptr;
    const DIZ_IVOICE* device = nullptr;
    std::string part_name;
    PGMIO_SENSITIVITY_MAP* raw_map = nullptr;
    PGMIO_PR_MASK* raw_pr_mask = nullptr;
    PGMIO_REGION_MASK* raw_region = nullptr;
    FIO_PATH found;
    const std::string smsf = m_smsf_path.empty() ? std::string() : m_smsf_path.fullpath();
    const bool read = PGMIO_DEVICE_FILE_READER::read_file(m_path, &m_filetime, &raw_image, &device, referrer,
                                                          &part_name, &raw_map, false, &raw_pr_mask,
                                                          short_missing_message, &raw_region, &found, false, smsf);
    std::unique_ptr<PGMIO_BITFIELD> image(raw_image);
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> map(raw_map);
    std::unique_ptr<PGMIO_PR_MASK> pr_mask(raw_pr_mask);
    std::unique_ptr<PGMIO_REGION_MASK> region(raw_region);
    if (!read) return restore();
    // Mended: a byte-code file whose DEVICE note names no known device (or
    // several) is refused with a message instead of an internal error.
    if (image != nullptr && device == nullptr) {
        post(pgmio_msg_unsupported_device(part_name.empty() ? m_path.fullpath() : part_name));
        return restore();
    }
    if (image == nullptr) pgmio_internal_error("pgmio_bitfield != nullptr", SOURCE_CHAIN_LOAD, __LINE__);

    // Device checks of maker-provided devices. Mended: the raw-bitstream placeholder "bitstream" has no
    // records to check; loading it opened the missing "none.pcf" and failed every raw road (HPS data,
    // the programmer's forced raw bitstream) before its own checks.
    if (device->is_pembry_provided() && device->get_name() != "bitstream") {
        PGM_PCF_CONTAINER* container = device->get_pcf_info();
        if (container == nullptr)
            pgmio_internal_error("diz_ivoice->get_pcf_info() != nullptr", SOURCE_CHAIN_LOAD, __LINE__);
        const PGMIO_PCF_FILE_INFO* first_record = pgmio_device_record(device, 0);
        if (first_record == nullptr) {
            post(pgmio_msg_unsupported_device(device->get_name()));
            return restore();
        }
        const PGMIO_PCF_FILE_INFO& first = *first_record;
        const uint32_t modes = first.get_prog_mode_mask();
        bool failed = false;
        if (!mode_supported(modes, scheme)) {
            std::unique_ptr<MSG_O> prompt(pgmio_msg_device_does_not_support_mode(device->get_name()));
            if (prompt) prompt->prompt();
            failed = true;
        }
        const std::string name = pgmio_lower(m_path.filename());
        const std::string pmsf = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_PMSF_EXT);
        const bool is_pmsf =
            name.size() >= pmsf.size() && name.compare(name.size() - pmsf.size(), pmsf.size(), pmsf) == 0;
        const int image_mode = int(image->get_prog_mode());
        if (int(device->get_family_type()) == FAMILY_PARTIAL_MASK_MODE_CHECK && !is_pmsf &&
            device->get_pcf() == "fkt7" && !(image_mode >= 0 && image_mode < 32 && (modes & (1u << image_mode)) != 0)) {
            post(pgmio_msg_device_does_not_support_selected_mode(device->get_name(),
                                                                 pgmio_config_scheme_name(image->get_prog_mode())));
            failed = true;
        }
        // Mended: the file of a flash behind a flash loader (parallel, NAND,
        // quad-SPI) holds flash data only, which its records' disabled
        // conversion does not concern; it was refused, so `-i` could not read
        // the files that the converter and the programmer's examine write.
        if (!first.get_enable_f2p() && int(device->get_family_type()) != k_loader_flash_family) {
            msg_local_vdebug("PGMIO", 2, "F2P Automatically Disabled");
            post(pgmio_msg_unsupported_device(device->get_name()));
            return restore();
        }
        if (failed) return restore();
    }

    // A JTAG indirect configuration file for a serial flash loader: the
    // factory loader image takes the file's flash image.
    if (sfl_file) {
        if (image->get_sec_bitfield() == nullptr)
            pgmio_internal_error("pgmio_bitfield->get_sec_bitfield() != nullptr", SOURCE_CHAIN_LOAD, __LINE__);
        FIO_PATH helper;
        get_helper_filename(device, &helper, false, nullptr, PGM_HELPER_TYPE_FLASH_LOADER);
        if (!FIO_FILE_SYSTEM::exists(helper.fullpath())) {
            post(pgmio_msg_cannot_locate_sfl_image(helper.fullpath()));
            return restore();
        }
        PGMIO_BITFIELD* raw_helper = nullptr;
        bool built = false;
        if (uses_sdm(device)) {
            built = generate_sdm_helper_bitfield(device, helper, &raw_helper);
        } else {
            const DIZ_IVOICE* helper_device = nullptr;
            int64_t helper_time = 0;
            built = PGMIO_DEVICE_FILE_READER::read_file(helper, &helper_time, &raw_helper, &helper_device, FIO_PATH());
        }
        std::unique_ptr<PGMIO_BITFIELD> helper_image(raw_helper);
        if (!built || helper_image == nullptr) return restore();
        // Mended: an SDM helper image is blank by design (its bitstream comes
        // from the assembler), so its size is not compared with the file's.
        if (!uses_sdm(device) && helper_image->get_qword_bit_size() != image->get_qword_bit_size()) {
            // A factory image of another size is a damaged database file, not
            // a broken invariant: refuse it with a message.
            post(pgmio_msg_fail_to_parse_file("SRAM Object", helper.fullpath(),
                                              "Factory default SFL image is corrupted"));
            return restore();
        }
        if (image->get_sec_base_address(0) == nullptr)
            pgmio_internal_error("pgmio_bitfield->get_sec_base_address() != nullptr", SOURCE_CHAIN_LOAD, __LINE__);
        helper_image->set_sec_bitfield(new PGMIO_SEC_BITFIELD(*image->get_sec_bitfield()));
        helper_image->set_read_file_creator(image->get_read_file_creator());
        helper_image->set_comment(image->get_comment());
        // Mended: the file's own CRC went with the discarded image, so the
        // file information showed the loader image's CRC.
        helper_image->set_crc_value(image->get_crc_value());
        helper_image->set_sfl_flag(true);
        image = std::move(helper_image);
        m_helper_path = helper;
    }

    if (!found.empty()) {
        m_path = found;
        m_auto_search_file = true;
    }
    set_device(device);

    // Display names of two migration pairs.
    if (part_name == "KR2KGX60CF484I4" && device->get_name() == "KR1OGX60CF484") m_user_display_name = "KR2KGX60CF484";
    if (part_name.size() >= 13 && part_name.compare(0, 13, "KR4KGX290NF45") == 0 &&
        device->get_name() == "KR4KGX530NF45")
        m_user_display_name = "KR4KGX290NF45";

    // A flash mapping read without its flash's record gets the device's.
    if (image->get_sec_bitfield() != nullptr && image->get_sec_bitfield()->get_flash_mapping() != nullptr &&
        image->get_sec_bitfield()->get_flash_mapping()->get_pcf_file_info() == nullptr &&
        device->get_pcf_info() != nullptr) {
        if (const PGMIO_PCF_FILE_INFO* first = pgmio_device_record(device, 0))
            image->get_sec_bitfield()->get_flash_mapping()->set_pcf_file_info(first);
    }

    if (part_name.find("NAND") != std::string::npos) {
        m_has_npfl_child = true;
        m_has_pfl_child = false;
        m_has_qpfl_child = false;
        m_pfl_ip_present = false;
        m_qpfl_ip_present = false;
        m_npfl_ip_present = false;
    }

    set_bitfield(image.release());
    m_sensitivity_map = std::move(map);
    m_pr_mask = std::move(pr_mask);
    m_preservation_mask = std::move(region);
    m_bitstream_mode = scheme;

    bool result = true;
    const DEV_PART_ENUM part = DEV_PART_MANAGER::get_part_enum_by_string(part_name);
    if (part == DEV_PART_GENERIC || part == DEV_PART_INVALID) {
        if (!PGM_NAME_INFO::IS_ANY_ES(part_name)) m_es_pof = false;
    } else {
        const bool es = DEV_PART_MANAGER::test_part_trait_of(part, PART_TRAIT_ENGINEERING_SAMPLE);
        if (es || DEV_PART_MANAGER::test_part_trait_of(part, PART_TRAIT_DISPLAY_PART_NAME))
            m_user_display_name = part_name;
        m_es_pof = es;
        m_device_full_name = part_name;
        const bool pof_without_lists =
            device->get_info() != nullptr && device->get_info()->skip_pof_bitstream_conversion;
        if (!is_kind(ext, FIO_MSF_EXT) && !(pof_without_lists && is_kind(ext, FIO_POF_EXT)))
            result = generate_bv_list(create_pgm_bitstream);
    }

    if (result && pcf_tree) {
        if (!is_kind(ext, FIO_JAM_EXT) && !is_kind(ext, FIO_JBC_EXT) && !is_kind(ext, FIO_RBF_EXT) &&
            !is_kind(ext, FIO_BKY_EXT)) {
            result = create_pcf_tree(false);
            // The image's user code, recomputed from its data by family.
            if (result && m_device != nullptr && m_bitfield->get_jam_buffer() == nullptr)
                m_bitfield->get_jtag_user_code(m_device);
        }
    }
    // A flash-based image loads only when its ICB backups are sound (no
    // setting lets a file that fails the check through).
    if (result && is_keldravonn(true)) {
        result = check_kdv_integrity(false);
        // Mended: the refusal was only the warning "... is detected as bad POF", so the run that
        // needed the file failed without naming the cause.
        if (!result)
            post(pgmio_msg_corrupted_file(m_path.fullpath(), "corrupted",
                                          "its backup records of the configuration bits (ICB) are missing or "
                                          "damaged"));
    }
    if (!result) return restore();
    if (old_list != nullptr) {
        for (PGMIO_BIT_VECTOR* vector : *old_list) delete vector;
        delete old_list;
    }
    return true;
}

bool PGM_CHAIN_ELEMENT::create_chain_element(PGM_CHAIN_ELEMENT* element, const DIZ_IVOICE* device,
                                             const PGMIO_BITFIELD* bitfield, bool /*unused*/)
{
    if (element == nullptr) pgmio_internal_error("element != nullptr", SOURCE_CHAIN_LOAD, __LINE__);
    if (device == nullptr) pgmio_internal_error("device != NULL", SOURCE_CHAIN_LOAD, __LINE__);
    if (bitfield == nullptr) pgmio_internal_error("bitfield != NULL", SOURCE_CHAIN_LOAD, __LINE__);
    element->set_device(device);
    auto copy = std::make_unique<PGMIO_BITFIELD>(*bitfield, 0);
    if (!element->bitstream_compression_allowed()) copy->set_on_chip_cmp(false);
    element->set_bitfield(copy.release());
    element->set_bitstream_mode(PGMIO_CONFIG_ILLEGAL);
    return true;
}

// ---------------------------------------------------------------------------
// Programming-record tree and secondary images
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::create_pcf_tree(bool device_only)
{
    if (m_device == nullptr) pgmio_internal_error("m_device != NULL", SOURCE_CHAIN_LOAD, __LINE__);
    auto tree = std::make_unique<PGMIO_PCF_INFO>();
    FIO_PATH tree_path = m_path;
    const bool sfl = is_sfl();
    if (sfl) get_helper_filename(m_device, &tree_path, false, nullptr, PGM_HELPER_TYPE_FLASH_LOADER);
    tree->set_pof_filename(tree_path);
    if (!m_path.empty()) {
        tree->set_obj_loaded(true);
        if (m_bitfield != nullptr) tree->set_obj_security(m_bitfield->get_security());
    }
    tree->set_jtag_device_name(m_device->is_pembry_provided()
                                   ? PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(m_device->get_name(), false, false)
                                   : m_device->get_name());
    tree->set_part_type(m_device->get_die_type());
    tree->pcf_available(false);

    bool result = true;
    if (pgmio_lower(m_device->get_pcf()) != "none" && !m_device->test_family_trait(FAMILY_TRAIT_NO_RECORD_TREE)) {
        if (m_path.empty() || device_only || m_bitfield == nullptr) {
            if (m_device->is_pembry_provided()) {
                result = tree->generate_tree(m_device);
                tree->pcf_available(result);
            }
        } else {
            result = tree->generate_tree(m_bitfield.get(), m_device, m_user_display_name);
            tree->pcf_available(result);
        }
    }
    if (sfl) tree->set_pof_filename(m_path);
    m_pcf_info = std::move(tree);
    get_jtag_bsr();
    return result;
}

bool PGM_CHAIN_ELEMENT::init_sec_bitfield(const uint8_t* data, uint32_t index)
{
    if (m_bitfield == nullptr) pgmio_internal_error("m_bitfield != NULL", SOURCE_CHAIN_LOAD, __LINE__);
    return m_bitfield->init_sec_bitfield(m_bitfield->get_qword_sec_bit_size(index),
                                         m_bitfield->get_sec_device_name(index), data);
}

bool PGM_CHAIN_ELEMENT::init_sec_bitfield(const uint8_t* data, uint64_t n_bits,
                                          std::vector<PGMIO_LOGICAL_ADDR_DATA*>* pages, uint32_t index)
{
    if (m_bitfield == nullptr) pgmio_internal_error("m_bitfield != NULL", SOURCE_CHAIN_LOAD, __LINE__);
    const bool ok = m_bitfield->init_sec_bitfield(n_bits, m_bitfield->get_sec_device_name(index), data);
    if (ok && pages != nullptr && pages->size() >= 2) {
        PGMIO_FLASH_MAPPING* mapping = m_bitfield->get_flash_mapping();
        if (mapping == nullptr) pgmio_internal_error("mapping != NULL", SOURCE_CHAIN_LOAD, __LINE__);
        for (uint32_t i = mapping->get_n_pages(PGMIO_MAIN); i > 0; --i) {
            PGMIO_LOGICAL_ADDR_DATA* page = (*mapping->get_pages(PGMIO_MAIN))[i - 1];
            mapping->remove_page(PGMIO_MAIN, i - 1);
            delete page;
        }
        for (PGMIO_LOGICAL_ADDR_DATA* page : *pages) mapping->add_page(PGMIO_MAIN, page);
    }
    return ok;
}
