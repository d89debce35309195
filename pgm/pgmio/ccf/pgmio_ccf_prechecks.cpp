// Conversion prechecks: the output kind from the output file name, the
// devices against the programming mode, the configuration device of
// programming object file outputs and the internal-configuration modes.
// Each failure posts its message and gives the class of the failure.
#include <cstring>
#include <set>

#include "core_fileio_types.h"
#include "core_settings.h"
#include "core_testhooks.h"
#include "prog_bitassembler.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_ccf_export.h"
#include "pgmio_ccf_internal.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_services.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_internal.h"
#include "pgmio_support.h"
#include "progio_nvkeys.h"
#include "prog_devices.h"
#include "prog_famdb.h"

namespace {

// Runs the checks that come before a conversion. precheck_list leads: it derives the output flags
// from the file extension, checks the images against the mode and then branches to the
// internal-configuration, configuration-device or plain file checks, all of which read those flags
// from the shared options object. precheck_cfg_device picks a device-specific check by die type.
// The update checks gather remote and local marks page by page, and precheck_update_flags turns
// them into the job's update members. An error code other than PGMIO_SRAM_NO_ERROR ends most loops
// early, so later steps can rely on the earlier ones.
const char* const SOURCE_CCF_PRECHECKS = "pgm/pgmio/pgmio_cof";

std::string ext_of(FIO_EXTENSION_TYPE type)
{
    return FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

const char* scheme_name(int scheme)
{
    return pgmio_config_scheme_name(static_cast<PGMIO_CONFIG_SCHEME>(scheme));
}

// Scheme 7 gives 0x80. A scheme outside 0 to 31 gives 0, which matches no mode mask and so counts
// as unsupported.
uint32_t scheme_bit(int scheme)
{
    return scheme >= 0 && scheme < 32 ? (1u << scheme) : 0;
}

// This helper and the next two accept a null element or one without a device, answering null, an
// empty name or family 0.
const PGMDEV_DEVICE_INFO* info_of(const PGM_CHAIN_ELEMENT* e)
{
    return e != nullptr && e->get_device() != nullptr ? e->get_device()->get_info() : nullptr;
}

std::string device_name_of(const PGM_CHAIN_ELEMENT* e)
{
    return e != nullptr && e->get_device() != nullptr ? e->get_device()->get_name() : std::string();
}

int user_family_of(const PGM_CHAIN_ELEMENT* e)
{
    return e != nullptr && e->get_device() != nullptr ? static_cast<int>(e->get_device()->get_user_family_type()) : 0;
}

// Unlike the helpers above, this one insists on a device with programming information; call it
// only after null elements have been sorted out.
const PGMIO_PCF_FILE_INFO* element_record(const PGM_CHAIN_ELEMENT* e)
{
    PGMIO_CHECK(SOURCE_CCF_PRECHECKS,
                e != nullptr && e->get_device() != nullptr && e->get_device()->get_pcf_info() != nullptr,
                "element->get_device()->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO* record = pgmio_ccf_first_record(e->get_device());
    PGMIO_CHECK(SOURCE_CCF_PRECHECKS, record != nullptr, "tree_list != NULL && tree_list->size() > 0");
    return record;
}

bool image_remote(const PGM_CHAIN_ELEMENT* e)
{
    return e != nullptr && e->get_bitfield() != nullptr && e->get_bitfield()->is_remote_update();
}

bool image_local(const PGM_CHAIN_ELEMENT* e)
{
    return e != nullptr && e->get_bitfield() != nullptr && e->get_bitfield()->is_local_update();
}

bool compresses(const PGM_CHAIN_ELEMENT* e)
{
    return e != nullptr && e->get_bitfield() != nullptr && e->compress_bitstream();
}

}  // namespace

// ---------------------------------------------------------------------------
// precheck_list
// ---------------------------------------------------------------------------
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_list(bool skip_mode_check)
{
    PGMIO_FILE_OPTIONS* opts = options();
    // An error left over from reading the setup file skips the output detection and is reported
    // further down with the general setup message.
    PGMIO_SRAM_ERROR_CODE r = m_parse_error ? PGMIO_SRAM_PARSE_ERROR : PGMIO_SRAM_NO_ERROR;
    // In the compiler flow the output flags are taken as the caller set them, with no look at the
    // file name.
    if (!m_parse_error && !m_compiler_flow) {
        // The flags are still set after this error, but it is returned before any device is
        // examined.
        if (m_output_file.filename().size() < 4) {
            pgmio_prompt(pgmio_msg_no_file_name());
            r = PGMIO_SRAM_FILE_NAME_ERROR;
        }
        // Comparison is on the lowercase form with its dot, so POF and pof both become .pof.
        std::string ext = pgmio_lower(std::string(".").append(m_output_file.extension()));
        // For this kind the inner extension picks the format: a base name of top.pof sets the PPB
        // flag and goes on as .pof.
        if (ext == ext_of(FIO_PPB_EXT)) {
            opts->set_create_ppb_file(true);
            const std::string base = m_output_file.base();
            const size_t dot = base.rfind('.');
            // A PPB output whose base name holds no '.' has no inner
            // extension: a setup error like an empty one.
            ext = dot == std::string::npos ? std::string() : base.substr(dot);
            if (ext.empty()) r = PGMIO_SRAM_PARSE_ERROR;
        }
        // Each flag is assigned and not just raised, so a kind left from an earlier run is cleared
        // when the name changes.
        opts->set_create_pof_file(ext == ext_of(FIO_POF_EXT));
        opts->set_create_rbf_file(ext == ext_of(FIO_RBF_EXT));
        opts->set_create_dat_file(ext == ext_of(FIO_DAT_EXT));
        opts->set_create_pfl_file(ext == ext_of(FIO_JIC_EXT));
        opts->set_create_flhex_file(ext == ext_of(FIO_FLHEX_EXT));
        const bool hex = ext == ext_of(FIO_HEXOUT_EXT);
        // One extension serves two outputs; m_pof_hex decides which of them is meant, so at most
        // one of the two flags is set.
        opts->set_create_hex_file(hex && !m_pof_hex);
        opts->set_create_hexpof_file(hex && m_pof_hex);
        opts->set_create_krds_bin_file(ext == ext_of(FIO_RPD_EXT));
        opts->set_create_ttf_file(ext == ext_of(FIO_TTF_EXT));
        opts->set_create_hiof_file(ext == ext_of(FIO_HIOF_EXT));
        opts->set_create_fif_file(m_create_fif_file);
    }
    const PGMIO_CONFIG_SCHEME mode = opts->get_mode();
    // These modes use a single chain. The width is cut before the loops below run over it.
    if (mode == PGMIO_CONFIG_PPA || mode == PGMIO_CONFIG_PPS || mode == PGMIO_CONFIG_FPP) set_width(1);

    if (r == PGMIO_SRAM_NO_ERROR && mode == PGMIO_CONFIG_AS4) {
        for (unsigned p = 0; p < m_n_pages && r == PGMIO_SRAM_NO_ERROR; ++p) {
            // This mode drives one device only, so a second element on chain 0 of a page is
            // refused.
            if (get_device_chain(0, p).size() > 1) {
                pgmio_prompt(pgmio_msg_illegal_configuration_scheme_device_chain("Active Serial x4"));
                r = PGMIO_SRAM_CASCADE_ERROR;
            }
        }
    }
    if (r == PGMIO_SRAM_NO_ERROR && opts->create_hiof_file()) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(0, 0);
        // This output describes exactly one device: one page with one element, and the device must
        // support it.
        if (m_n_pages != 1 || chain.size() != 1) {
            pgmio_post(pgmio_msg_invalid_hiof_cof());
            r = PGMIO_SRAM_HIOF_PAGES_ERROR;
        } else if (chain[0] == nullptr || !pgmio_chain_services().support_hps_iocsr(*chain[0])) {
            r = PGMIO_SRAM_HIOF_DEVICE_ERROR;
        }
    }
    // The setup-type errors share one closing message. The page error has already posted its own,
    // so it gives two; the device error relies on this one.
    if (r == PGMIO_SRAM_PARSE_ERROR || r == PGMIO_SRAM_HIOF_PAGES_ERROR || r == PGMIO_SRAM_HIOF_DEVICE_ERROR) {
        pgmio_prompt(pgmio_msg_cof_parse_error());
        return r;
    }
    if (r != PGMIO_SRAM_NO_ERROR) return r;
    // Mended: an element without an image is a missing input file, not an internal error further on.
    for (unsigned p = 0; p < m_n_pages; ++p)
        for (unsigned c = 0; c < m_width; ++c)
            for (const PGM_CHAIN_ELEMENT* e : get_device_chain(c, p))
                if (e == nullptr || e->get_bitfield() == nullptr) {
                    pgmio_prompt(pgmio_msg_no_sof_file());
                    return PGMIO_SRAM_MISSING_FILE;
                }
    // Callers may skip the comparison of devices with the mode, but not the test for missing
    // images above.
    if (!skip_mode_check) {
        r = precheck_pld_mode();
        if (r != PGMIO_SRAM_NO_ERROR) return r;
    }
    if (opts->create_pof_file() || opts->create_pfl_file()) {
        // The range test relies on the internal-configuration modes being consecutive enumerators,
        // from PGMIO_CONFIG_INTERNAL to PGMIO_CONFIG_DUAL_COMP_IMAGE. They take their device from
        // the image itself and need no separate configuration device.
        if (mode >= PGMIO_CONFIG_INTERNAL && mode <= PGMIO_CONFIG_DUAL_COMP_IMAGE)
            return precheck_internal_configuration_chain(false);
        return precheck_cfg_device();
    }
    return precheck_file_type();
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_file_type()
{
    PGMIO_FILE_OPTIONS* opts = options();
    const PGMIO_CONFIG_SCHEME mode = opts->get_mode();
    // These formats carry a single bit stream, which is why several pages or the modes with 2, 4
    // or 8 passive serial lines are refused below.
    if ((opts->create_ttf_file() || opts->create_hex_file() || opts->create_rbf_file() || opts->create_dat_file()) &&
        !m_compiler_flow) {
        PGMIO_SRAM_ERROR_CODE r = PGMIO_SRAM_NO_ERROR;
        if (m_n_pages > 1) {
            pgmio_prompt(pgmio_msg_invalid_page_number_for_file());
            r = PGMIO_SRAM_PAGE_COUNT_ERROR;
        } else if (mode == PGMIO_CONFIG_PS2 || mode == PGMIO_CONFIG_PS4 || mode == PGMIO_CONFIG_PS8) {
            pgmio_prompt(pgmio_msg_invalid_mode_for_file(m_output_file.extension()));
            r = PGMIO_SRAM_MODE_ERROR;
        }
        if (r == PGMIO_SRAM_NO_ERROR) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(0, 0);
            if (chain.empty()) {
                pgmio_prompt(pgmio_msg_no_sof_file());
                r = PGMIO_SRAM_MISSING_FILE;
            } else if (opts->create_fif_file() && (!opts->create_rbf_file() || is_bitstream_cmp_enabled(0, 0, 0))) {
                // This extra file is made only alongside a raw binary output whose first image is
                // not compressed.
                pgmio_prompt(pgmio_msg_fail_to_generate_fif_file());
                r = PGMIO_SRAM_FIF_ERROR;
            }
        }
        return r;
    }
    const bool hexpof = opts->create_hexpof_file() && !m_compiler_flow;
    // Flags can overlap, so the hexadecimal form takes precedence and only one of the two checks
    // runs.
    const bool krds = !hexpof && opts->create_krds_bin_file() && !m_compiler_flow;
    if (!hexpof && !krds) return PGMIO_SRAM_NO_ERROR;
    if (hexpof) m_pof_hex = true;
    const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(0, 0);
    // Anything but one element on the first chain is refused here without a message of its own.
    if (chain.size() != 1) return PGMIO_SRAM_MISSING_FILE;
    const DIZ_IVOICE* device = chain[0] != nullptr ? chain[0]->get_device() : nullptr;
    const int family = device != nullptr ? static_cast<int>(device->get_family_type()) : 0;
    if (hexpof) {
        if (m_n_pages <= 1 && m_width <= 1 &&
            (family == DEV_FAMILY_ASC || family == DEV_FAMILY_ORVIX_CFI || family == DEV_FAMILY_DRESKAN)) {
            // The family test above lets exactly one of these three become true and clears the
            // others.
            opts->set_create_asc_hex(family == DEV_FAMILY_ASC);
            opts->set_create_cfi_hex(family == DEV_FAMILY_ORVIX_CFI);
            opts->set_create_dreskan_hex(family == DEV_FAMILY_DRESKAN);
            return PGMIO_SRAM_NO_ERROR;
        }
        pgmio_prompt(pgmio_msg_invalid_setting_for_hexpof_file(device_name_of(chain[0])));
        return PGMIO_SRAM_PAGE_COUNT_ERROR;
    }
    // The raw programming data output is limited to a single page, a single chain and the
    // active-serial family.
    if (m_n_pages <= 1 && m_width <= 1 && family == DEV_FAMILY_ASC) return PGMIO_SRAM_NO_ERROR;
    pgmio_prompt(pgmio_msg_invalid_setting_for_krdsbin_file());
    return PGMIO_SRAM_PAGE_COUNT_ERROR;
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_pld_mode()
{
    PGMIO_FILE_OPTIONS* opts = options();
    PGMIO_SRAM_ERROR_CODE r = PGMIO_SRAM_NO_ERROR;
    const bool append = m_apnd_remote_update || m_apnd_local_update;
    for (unsigned p = 0; p < m_n_pages && r == PGMIO_SRAM_NO_ERROR; ++p) {
        // A fresh copy for each page, because the AP case below changes it for the devices that
        // follow.
        int m = opts->get_mode();
        for (unsigned c = 0; c < m_width && r == PGMIO_SRAM_NO_ERROR; ++c) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(c, p);
            for (size_t j = 0; j < chain.size() && r == PGMIO_SRAM_NO_ERROR; ++j) {
                PGM_CHAIN_ELEMENT* e = chain[j];
                if (e == nullptr) continue;
                if (!m_compiler_flow) {
                    const std::string raw = e->get_path().extension();
                    const std::string x = pgmio_lower(std::string(".").append(raw));
                    // SRAM object files are accepted in every case. A programming object file
                    // passes only when it is itself the source of the output or the old file being
                    // extended.
                    if (x != ext_of(FIO_SOF_EXT) &&
                        !(x == ext_of(FIO_POF_EXT) &&
                          (opts->create_hexpof_file() || opts->create_krds_bin_file() || append))) {
                        pgmio_prompt(pgmio_msg_only_sof_file(raw));
                        r = PGMIO_SRAM_MODE_ERROR;
                        break;
                    }
                }
                const PGMIO_PCF_FILE_INFO* record = element_record(e);
                // Only the first device of chain 0 is configured in AP mode; those behind it are
                // checked as FPP. The change lasts to the end of the page.
                if (m == PGMIO_CONFIG_AP && (j != 0 || c != 0)) m = PGMIO_CONFIG_FPP;
                // The mask is built in steps and the later ones win, so the order of the next
                // lines matters.
                uint32_t mask = scheme_bit(m);
                // 0x440 is bits 6 and 10, and a device passes with either of them.
                if (m == PGMIO_CONFIG_FPP || m == PGMIO_CONFIG_PP8) mask = 0x440;
                // With all bits set, any device that supports at least one mode passes.
                if (opts->create_hexpof_file()) mask = 0xFFFFFFFFu;
                const PGMDEV_DEVICE_INFO* info = info_of(e);
                const bool sdm = info != nullptr && info->use_sdm;
                // Replaces even the all-ones mask above: such a device must list mode 13 when the
                // job asks for plain active serial.
                if (sdm && m == PGMIO_CONFIG_AS) mask = 0x2000;
                // Support may come from either of the record's two masks. DAT and PPB outputs skip
                // the test altogether.
                if ((record->get_prog_mode_mask() & mask) == 0 && (record->get_virtual_prog_mode_mask() & mask) == 0 &&
                    !opts->create_dat_file() && !opts->create_ppb_file()) {
                    pgmio_prompt(pgmio_msg_device_does_not_support_specified_mode(device_name_of(e), scheme_name(m)));
                    r = PGMIO_SRAM_MODE_ERROR;
                    break;
                }
                // Mended: a device whose record lists fast passive parallel but whose family
                // has no FPP layout ended in the bitstream builder's internal error.
                if (m == PGMIO_CONFIG_FPP && !opts->create_hexpof_file() &&
                    !pgmio_f2p_has_fpp_layout(user_family_of(e))) {
                    pgmio_prompt(pgmio_msg_device_does_not_support_specified_mode(device_name_of(e), scheme_name(m)));
                    r = PGMIO_SRAM_MODE_ERROR;
                    break;
                }
                if (m == PGMIO_CONFIG_AP && j == 0 && c == 0) {
                    const int uf = user_family_of(e);
                    PGMIO_CHECK(SOURCE_CCF_PRECHECKS, uf == 14 || uf == 18 || uf == 16,
                                "(element->get_device()->get_user_family_type() == DEV_FAMILY_PELO) || "
                                "(element->get_device()->get_user_family_type() == DEV_FAMILY_VELDRINIVE) || "
                                "(element->get_device()->get_user_family_type() == DEV_FAMILY_VELDRIN10LP)");
                    const DIZ_IVOICE* eprom =
                        DIZ_IVOICE_INDEX::lookup_device(PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(m_device));
                    PGMIO_CHECK(SOURCE_CCF_PRECHECKS, eprom != nullptr, "eprom_device != NULL");
                    PGMIO_CHECK(SOURCE_CCF_PRECHECKS, eprom->get_pcf_info() != nullptr,
                                "eprom_device->get_pcf_info() != NULL");
                    const PGMIO_PCF_FILE_INFO* eprom_record = pgmio_ccf_first_record(eprom);
                    PGMIO_CHECK(SOURCE_CCF_PRECHECKS, eprom_record != nullptr, "tree_list != NULL");
                    // The bit count is rounded up to bytes and compared with 32 MiB. A larger
                    // flash only brings a message, as the conversion can still go ahead.
                    if ((eprom_record->get_device_bit_count(true) + 7) / 8 > 0x2000000ull)
                        pgmio_post(pgmio_msg_device_cannot_be_fully_addressed());
                }
                // These images carry the mode they were built for, and it must fit the mode of the
                // job.
                if (sdm) {
                    int g = 0;
                    // The assembler's own record comes first. If it exists but holds no such
                    // entry, g stays 0, and the image's mode is not consulted.
                    if (const BITASM_SOF_DEVICE_INFO* sof = e->get_bitasm_device_info()) {
                        const auto it = sof->int_traits.find("prog_mode");
                        if (it != sof->int_traits.end()) g = it->second;
                    } else if (e->get_bitfield() != nullptr) {
                        // Before the assembler has run, the image keeps the
                        // design's mode (mends a design refused as passive serial).
                        g = static_cast<int>(e->get_bitfield()->get_prog_mode());
                    }
                    // 0x2080 is bits 7 and 13, so an image built for either active-serial mode
                    // fits a job in the other.
                    const uint32_t mask2 = (m == PGMIO_CONFIG_AS || m == PGMIO_CONFIG_AS4) ? 0x2080u : mask;
                    if ((mask2 & scheme_bit(g)) == 0) {
                        // For plain bit stream outputs a mismatch is only a warning; for the rest
                        // it is an error.
                        if (opts->create_ttf_file() || opts->create_rbf_file() || opts->create_dat_file() ||
                            opts->create_hex_file()) {
                            pgmio_post(pgmio_msg_mismatch_on_prog_mode_warning(scheme_name(g), device_name_of(e),
                                                                               scheme_name(m)));
                        } else {
                            pgmio_prompt(
                                pgmio_msg_mismatch_on_prog_mode(scheme_name(g), device_name_of(e), scheme_name(m)));
                            r = PGMIO_SRAM_MODE_ERROR;
                            break;
                        }
                    }
                }
                if (e->encrypt_bitstream()) {
                    const int uf = user_family_of(e);
                    // These two families may encrypt but not together with compression. Others get
                    // their keys prepared here, except the kind that was handled just above.
                    if (uf == 50 || uf == 15) {
                        if (compresses(e)) {
                            pgmio_post(pgmio_msg_device_cant_use_encryption_with_compression(device_name_of(e)));
                            r = PGMIO_SRAM_ENCRYPT_COMPRESS_ERROR;
                        }
                    } else if (!sdm) {
                        e->initialize_iv();
                        uint8_t* key0 = e->get_key(PGM_AES_KEY_1);
                        uint8_t* key1 = e->get_key(PGM_AES_KEY_2);
                        bool complete = false;
                        if (key0 != nullptr) {
                            // The limited design-security level takes one key.
                            if (get_aes_support_level(false) == PGM_AES_SUPPORTED_LIMITED || e->get_n_keys() == 1) {
                                complete = true;
                            } else if (key1 != nullptr) {
                                // Key 1 joins key 0 behind key 0's own bytes
                                // in the 128-byte buffer (bounded by it).
                                const size_t n = e->get_n_key_bits() / 8;
                                // With 256-bit keys n is 32 and the second key fills bytes 32 to
                                // 63. Keys longer than 64 bytes would not fit twice, so they are
                                // not copied and the check fails.
                                if (2 * n <= 128) std::memcpy(key0 + n, key1, n);
                                complete = 2 * n <= 128;
                            }
                        }
                        // Gives the code without a message, and the loop conditions then stop all
                        // three loops.
                        if (!complete) r = PGMIO_SRAM_MODE_ERROR;
                    }
                }
            }
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// Configuration device
// ---------------------------------------------------------------------------
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_cfg_device()
{
    PGMIO_FILE_OPTIONS* opts = options();
    const int mode = opts->get_mode();
    if (m_compiler_flow) {
        const DIZ_IVOICE* eprom = DIZ_IVOICE_INDEX::lookup_device(PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(m_device));
        PGMIO_CHECK(SOURCE_CCF_PRECHECKS, eprom != nullptr, "eprom_device != NULL");
        const PGM_CHAIN_ELEMENT* first = get_element(0, 0, 0);
        const int uf = user_family_of(first);
        // For these two families in mode 0 the compiler flow replaces an active-serial device by
        // KRD2. Both the options and m_device change, because the lookups below go by m_device.
        if ((uf == 67 || uf == 17) && mode == 0 && eprom->get_family_type() == DEV_FAMILY_ASC) {
            opts->set_configuration_eprom("KRD2");
            m_device = "KRD2";
            pgmio_debug_print(2, "Configuration device changed to %s", m_device.c_str());
        }
    }
    if (opts->create_pfl_file() && GFPDB_HELPER::is_gfpdb_flash(m_device, mode, true, false)) {
        GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(mode, false);
        PGMIO_CHECK(SOURCE_CCF_PRECHECKS, mgr != nullptr, "mgr != NULL");
        // The temporary device is owned here and lives until precheck_asc_device has returned, so
        // that method must not keep the pointer.
        std::unique_ptr<DIZ_IVOICE> created(
            DIZ_IVOICE_INDEX::create_new_cfg_device(m_device, mgr->get_device_family()));
        PGMIO_CHECK(SOURCE_CCF_PRECHECKS, created != nullptr, "eprom_device != NULL");
        // Leaves before the mode mask is examined, since that test reads a programming record and
        // this device comes from the flash database.
        return precheck_asc_device(created.get(), mgr);
    }
    const DIZ_IVOICE* eprom = DIZ_IVOICE_INDEX::lookup_device(PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(m_device));
    if (eprom == nullptr) {
        // The active-serial and SDMMC modes get a message of their own for an unknown name; the
        // returned code is the same.
        if (mode == PGMIO_CONFIG_AS || mode == PGMIO_CONFIG_AS4 || mode == PGMIO_CONFIG_SDMMC4 ||
            mode == PGMIO_CONFIG_SDMMC8)
            pgmio_post(pgmio_msg_unrecognized_configuration_device(m_device));
        else
            pgmio_post(pgmio_msg_unsupported_device(m_device));
        return PGMIO_SRAM_CFG_DEVICE_ERROR;
    }
    const int die = static_cast<int>(eprom->get_die_type());
    bool allowed = true;
    if (die >= 980 && die <= 982) {
        const bool brv = DIZ_IVOICE_INDEX::is_brv_dreskan_device(eprom->get_name());
        // Two settings open these dies: one for the names the lookup class marks as brv, on by
        // default, and one for the rest, off by default. Die 983 reaches its check without this
        // gate.
        allowed =
            (cfg_is_on("PGM_ALLOW_KRDE_DEVICE", true) && brv) || (cfg_is_on("PGM_ALLOW_DRESKAN_DEVICE", false) && !brv);
    }
    PGMIO_CHECK(SOURCE_CCF_PRECHECKS, eprom->get_pcf_info() != nullptr, "eprom_device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO* record = pgmio_ccf_first_record(eprom);
    // A device without a record supports no mode, so it ends at the mode error below.
    uint32_t modes = record != nullptr ? record->get_prog_mode_mask() : 0;
    PGMIO_SRAM_ERROR_CODE r = PGMIO_SRAM_NO_ERROR;
    if (m_apnd_remote_update || m_apnd_local_update) {
        // When appending, page 0 must already hold the old programming object file. The error is
        // kept until after the discontinued test, which takes precedence.
        if (get_device_chain(0, 0).empty()) {
            pgmio_prompt(pgmio_msg_no_old_pof_file());
            r = PGMIO_SRAM_MISSING_POF;
        } else {
            PGMIO_CHECK(SOURCE_CCF_PRECHECKS, m_n_pages <= 2,
                        "remote or local update cann't have more than two sof_data items");
        }
    }
    // Reduces the device's modes to those the job asks for; either of bits 6 and 10 serves both
    // parallel modes.
    modes &= (mode == PGMIO_CONFIG_FPP || mode == PGMIO_CONFIG_PP8) ? 0x440u : scheme_bit(mode);
    // The test settings and regression mode let discontinued devices through so that they can
    // still be exercised.
    if (!allowed && !cfg_is_on("pgmio_regtest", false) && !cfg_is_on("pgmio_chiptest", false) &&
        !tst_is_regtest_mode()) {
        pgmio_prompt(pgmio_msg_discontinued_device(eprom->get_name()));
        return PGMIO_SRAM_CFG_DEVICE_ERROR;
    }
    if (r == PGMIO_SRAM_MISSING_POF) return r;
    if (modes == 0) {
        if (m_compiler_flow)
            pgmio_post(pgmio_msg_invalid_asm_mode_for_device(m_device));
        else
            pgmio_prompt(pgmio_msg_invalid_mode_for_device(m_device));
        return PGMIO_SRAM_MODE_ERROR;
    }
    // From here the die type picks the check. Die 98 lies between the two active-serial ranges and
    // is not part of them, so it ends as unsupported.
    if (die >= 320 && die <= 322) return precheck_krd2_device(eprom);
    if ((die >= 95 && die <= 97) || (die >= 99 && die <= 147)) return precheck_asc_device(eprom, nullptr);
    if (die >= 542 && die <= 551) return precheck_cfi_device(eprom);
    if (die >= 980 && die <= 983) return precheck_dreskan_device(eprom);
    pgmio_post(pgmio_msg_unsupported_device(m_device));  // Mended: this refusal gave no message (24107).
    return PGMIO_SRAM_CFG_DEVICE_ERROR;
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_krd2_device(const DIZ_IVOICE* device)
{
    // Either setting lifts the device restrictions below, but not the limits on pages and updates.
    const bool allow = cfg_is_on("KRD2_FOR_KRON6000", false) || cfg_is_on("ALLOW_KRD2_FOR_UNSUPPORTED_DEVICES", false);
    if (m_n_pages > 1 && !m_compiler_flow) {
        pgmio_prompt(pgmio_msg_invalid_page_number_for_device(m_device));
        return PGMIO_SRAM_PAGE_COUNT_ERROR;
    }
    if (m_apnd_remote_update || m_apnd_local_update) {
        pgmio_prompt(pgmio_msg_invalid_cfg_device_for_rmt_upd(m_device));
        return PGMIO_SRAM_CFG_DEVICE_ERROR;
    }
    const int die = static_cast<int>(device->get_die_type());
    PGMIO_SRAM_ERROR_CODE r = PGMIO_SRAM_NO_ERROR;
    for (unsigned p = 0; p < m_n_pages && r == PGMIO_SRAM_NO_ERROR; ++p) {
        for (unsigned c = 0; c < m_width && r == PGMIO_SRAM_NO_ERROR; ++c) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(c, p);
            // Every chain of every page needs a file here, not just the first one.
            if (chain.empty() && !m_compiler_flow) {
                pgmio_prompt(pgmio_msg_no_sof_file());
                r = PGMIO_SRAM_MISSING_FILE;
                break;
            }
            for (const PGM_CHAIN_ELEMENT* e : chain) {
                if (e == nullptr || e->get_device() == nullptr) continue;
                const PGMDEV_DEVICE_INFO* info = info_of(e);
                // Devices of family 35 need die 320 or 321; the others are refused by a flag in
                // their device information.
                const bool refused =
                    !allow && ((e->get_device()->get_family_type() == 35 && die != 320 && die != 321) ||
                               (info != nullptr && info->unsupported_by_krd2));
                if (refused) {
                    if (m_compiler_flow)
                        pgmio_post(pgmio_msg_pgmio_asm_device_mismatch_error(device_name_of(e), m_device));
                    else
                        pgmio_prompt(pgmio_msg_device_mismatch(device_name_of(e), m_device));
                    r = PGMIO_SRAM_DEVICE_MISMATCH;
                    break;
                }
                // One device that allows a partial frame turns the option on for the whole job.
                if (info != nullptr && info->allow_partial_frame) options()->allow_partial_frame(true);
                // The update image is still written; the user is only told that this device will
                // not support the update.
                if (!m_compiler_flow && (image_remote(e) || image_local(e)))
                    pgmio_post(pgmio_msg_cfg_dev_do_not_support_update(m_device));
            }
        }
    }
    return r;
}

// Copies the page addresses of the old programming object file into the job's pages of the same
// index. Bit i of skip_flags keeps page i of the job as it is, so a value of 2 spares page 1 and a
// value of 0 takes them all.
void PGMIO_CCF::take_old_page_addresses(uint32_t skip_flags)
{
    const PGM_CHAIN_ELEMENT* first = get_element(0, 0, 0);
    PGMIO_CHECK(
        SOURCE_CCF_PRECHECKS,
        first != nullptr && first->get_bitfield() != nullptr && first->get_bitfield()->get_sec_bitfield() != nullptr,
        "element->get_bitfield()->get_sec_bitfield() != NULL");
    const PGMIO_FLASH_MAPPING* old_map = first->get_bitfield()->get_sec_bitfield()->get_flash_mapping();
    PGMIO_CHECK(SOURCE_CCF_PRECHECKS, old_map != nullptr, "old_flash_map != NULL");
    const uint32_t n = old_map->get_n_pages(2);
    for (uint32_t i = 0; i < n && i < MAX_PAGES; ++i) {
        if ((skip_flags >> i) & 1u) continue;
        const uint32_t start = old_map->get_page_start_address(2, i);
        set_start_address(start, i);
        // The size is rounded up to whole bytes: a start of 0x1000 and 100 bits give 0x1000 + 13 =
        // 0x100D.
        set_end_address(start + (old_map->get_page_bit_size(2, i) + 7) / 8, i);
        set_addr_scheme(i, PGMIO_PAGE_ADDRESS_BLOCK);
    }
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_cfi_device(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(SOURCE_CCF_PRECHECKS, device->get_pcf_info() != nullptr, "eprom_device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO* record = pgmio_ccf_first_record(device);
    // The limit is 2 GiB, which keeps every byte address of the device within the 32 bits used for
    // page addresses.
    PGMIO_CHECK(SOURCE_CCF_PRECHECKS, record != nullptr && record->get_device_bit_count(true) <= 0x400000000ull,
                "tree_list->at(0)->get_device_bit_count(true) <= 0x400000000");
    const uint64_t last = (record->get_device_bit_count(true) + 7) / 8 - 1;
    options()->set_use_eprom_auto_usercode(false);
    const bool append = m_apnd_remote_update || m_apnd_local_update;
    PGMIO_SRAM_ERROR_CODE r = PGMIO_SRAM_NO_ERROR;
    // Gathers the flags of the pages seen so far. Pages with flags 1 and 3 share bit 0 and are
    // refused, unless the job extends an old file, where reuse of a page is expected.
    uint32_t u = 0;
    for (unsigned p = 0; p < m_n_pages; ++p) {
        const uint32_t flags = get_page_flags(p);
        if ((flags & u) != 0 && !append) {
            pgmio_prompt(pgmio_msg_invalid_pages());
            r = PGMIO_SRAM_PAGE_ERROR;
        }
        u |= flags;
        // Only chain 0 has to be filled; other chains may be empty.
        if (r == PGMIO_SRAM_NO_ERROR && get_device_chain(0, p).empty() && !m_compiler_flow) {
            pgmio_prompt(pgmio_msg_no_sof_file());
            r = PGMIO_SRAM_MISSING_FILE;
        }
        const uint32_t start = get_start_address(p);
        const uint32_t end = get_end_address(p);
        // 0xFFFFFFFF means that no address was set, so it is exempt. This loop does not stop at an
        // error, so one run can report several pages, and the last failure gives the code.
        if ((start != 0xFFFFFFFFu && start > last) || (end != 0xFFFFFFFFu && end > last)) {
            pgmio_prompt(pgmio_msg_bad_addr_specified());
            r = PGMIO_SRAM_PAGE_ERROR;
        }
        // A fixed start must fall on a block boundary of the flash, which is tested only while
        // nothing else is wrong.
        if (r == PGMIO_SRAM_NO_ERROR && start != 0xFFFFFFFFu &&
            !record->check_for_flash_boundry(DEV_FAMILY_ORVIX_CFI, start)) {
            pgmio_prompt(pgmio_msg_invalid_block_addr(start, m_device));
            r = PGMIO_SRAM_PAGE_ERROR;
        }
    }
    // Comes after the loop, so the tests above see the addresses the user gave and not those of
    // the old file.
    if (r == PGMIO_SRAM_NO_ERROR && m_apnd_remote_update) take_old_page_addresses(0);
    if (r == PGMIO_SRAM_NO_ERROR) {
        const uint64_t o = m_option_start_address;
        // The option area needs 1032 bytes below the last address. With last = 0xFFFF the highest
        // start allowed is 0xFBF7. The 64-bit type keeps the sum from wrapping.
        if (o >= last || last < o + 1032) {
            pgmio_prompt(pgmio_msg_illegal_option_address());
            r = PGMIO_SRAM_PAGE_ERROR;
        }
    }
    return r;
}

// Takes what the device checks gathered: whether a remote image was seen, and the page flags of
// all local images joined by OR. On success it marks the job as a base or complete update.
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_update_flags(bool remote, uint32_t local)
{
    if (remote && local != 0) {
        pgmio_prompt(pgmio_msg_both_remote_local_found());
        return PGMIO_SRAM_MISSING_FILE;
    }
    if (!remote) {
        // Valid local updates cover page 0 alone, which gives 1, or pages 0 and 1, which gives 3.
        // A local image on page 1 only gives 2 and is refused.
        if (local != 0 && local != 1 && local != 3) {
            pgmio_prompt(pgmio_msg_local_update_page_settings());
            return PGMIO_SRAM_PAGE_ERROR;
        }
        // Even a local update with page 0 alone needs a second page in the job, unless the setting
        // allows a job of one page.
        if ((local == 1 || local == 3) && m_n_pages < 2 &&
            !(cfg_is_on("pgm_allow_page0_only_local_file", false) && m_n_pages == 1)) {
            pgmio_prompt(pgmio_msg_local_update_should_have_two_pages());
            return PGMIO_SRAM_PAGE_ERROR;
        }
    }
    // A job that already extends an old file keeps its append member and is not marked as a new
    // base. The members are only raised here, never cleared.
    if (remote && !m_apnd_remote_update) m_base_remote_update = true;
    if (local == 1 && !m_apnd_local_update) m_base_local_update = true;
    if (local == 3 && !m_apnd_local_update) m_complete_local_update = true;
    return PGMIO_SRAM_NO_ERROR;
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_dreskan_device(const DIZ_IVOICE* device)
{
    const bool allow =
        cfg_is_on("ENH_CFG_FOR_KRON6000", false) || cfg_is_on("ALLOW_ENH_CFG_FOR_UNSUPPORTED_DEVICES", false);
    PGMIO_CHECK(SOURCE_CCF_PRECHECKS, device->get_pcf_info() != nullptr, "eprom_device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO* record = pgmio_ccf_first_record(device);
    PGMIO_CHECK(SOURCE_CCF_PRECHECKS, record != nullptr, "tree_list != NULL");
    const PGMIO_DRESKAN_CONSTANTS* constants = record->get_dreskan_constants(static_cast<int16_t>(0xFFFF));
    PGMIO_CHECK(SOURCE_CCF_PRECHECKS, constants != nullptr, "dreskan_constants != NULL");
    const uint32_t top = constants->m_top_address;
    PGMIO_SRAM_ERROR_CODE r = PGMIO_SRAM_NO_ERROR;
    // A bad clock setting makes r an error before the page loop, which then does not run.
    if (!check_file_options(device)) r = PGMIO_SRAM_CFG_DEVICE_ERROR;
    const int mode = options()->get_mode();
    bool remote = false;
    uint32_t local = 0;
    uint32_t u = 0;
    for (unsigned p = 0; p < m_n_pages && r == PGMIO_SRAM_NO_ERROR; ++p) {
        // Padding and count start again on each page, while remote, local and u build up over the
        // whole job.
        uint8_t padding = 0;
        unsigned count = 0;
        const uint32_t flags = get_page_flags(p);
        const uint32_t start = get_start_address(p);
        const uint32_t end = get_end_address(p);
        if ((start != 0xFFFFFFFFu && start > top) || (end != 0xFFFFFFFFu && end > top)) {
            pgmio_prompt(pgmio_msg_bad_addr_specified());
            r = PGMIO_SRAM_PAGE_ERROR;
        } else if ((flags & u) != 0) {
            if (!m_apnd_remote_update) {
                pgmio_prompt(pgmio_msg_invalid_pages());
                r = PGMIO_SRAM_PAGE_ERROR;
            } else if (const PGM_CHAIN_ELEMENT* first = get_element(0, 0, 0)) {
                // The complement marks only this page's flags as present: flags of 2 give 0xFD.
                // Being nonzero, it wins over the mask stored in the old image.
                unsigned char mask = static_cast<unsigned char>(~flags & 0xFF);
                if (first->get_bitfield() != nullptr && first->get_device() != nullptr)
                    get_ru_info(first->get_bitfield(), first->get_device(), options(), mask, true, nullptr, nullptr,
                                std::string());
            }
        }
        u |= flags;
        for (unsigned c = 0; c < m_width; ++c) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(c, p);
            // The first device of each chain decides for its data line, so chains 0 and 3 needing
            // padding give a mask of 0x09.
            if (!chain.empty() && info_of(chain[0]) != nullptr && info_of(chain[0])->need_dreskan_padding_mask)
                padding |= static_cast<uint8_t>(1u << c);
            for (size_t j = 0; j < chain.size(); ++j) {
                const PGM_CHAIN_ELEMENT* e = chain[j];
                if (e == nullptr) continue;
                // Counts over all chains, so a page is accepted as soon as one of them holds a
                // file.
                ++count;
                const PGMDEV_DEVICE_INFO* info = info_of(e);
                // The compiler flow words this as a warning, yet the returned code is the same
                // mismatch.
                if (!allow && info != nullptr && info->unsupported_by_dreskan) {
                    if (m_compiler_flow)
                        pgmio_post(pgmio_msg_pgmio_asm_device_mismatch_warning(device_name_of(e), m_device));
                    else
                        pgmio_prompt(pgmio_msg_device_mismatch(device_name_of(e), m_device));
                    r = PGMIO_SRAM_DEVICE_MISMATCH;
                }
                // A ratio above 1 means that compressed or encrypted data would need a different
                // clock ratio, so in FPP mode such images are refused.
                if (mode == PGMIO_CONFIG_FPP && info != nullptr && info->fpp_cmp_dclk_ratio > 1 &&
                    (compresses(e) || e->encrypt_bitstream())) {
                    pgmio_prompt(pgmio_msg_pgmio_cmp_enc_not_allowed_in_fpp());
                    r = PGMIO_SRAM_MODE_ERROR;
                }
                // Only the first device of a chain carries the update mark that counts.
                if (!m_compiler_flow && j == 0) {
                    if ((flags & 1u) != 0 && image_remote(e)) {
                        // Page 0 takes one remote image. A second one found with flag bit 0 set,
                        // on another chain for instance, is an error.
                        if (remote) {
                            pgmio_prompt(pgmio_msg_remote_update_invalid_pages());
                            r = PGMIO_SRAM_PAGE_ERROR;
                        }
                        remote = true;
                    }
                    if (image_local(e)) {
                        // One local image cannot stand for both pages, so the two must come as
                        // separate entries with flags 1 and 2, which join to 3.
                        if (flags == 3) {
                            pgmio_prompt(pgmio_msg_local_update_page_settings());
                            r = PGMIO_SRAM_PAGE_ERROR;
                        }
                        local |= flags;
                    }
                }
            }
        }
        // The boundary is tested on half the byte address. One other start is accepted for page 0:
        // the byte right behind the option register.
        if (r == PGMIO_SRAM_NO_ERROR && start != 0xFFFFFFFFu &&
            !record->check_for_flash_boundry(DEV_FAMILY_DRESKAN, start / 2)) {
            if ((flags & 1u) != 0 &&
                start == constants->m_option_bits_addr + record->get_size_of_option_register() / 8) {
                // A local update that uses that start gets the start address mode, since the place
                // is not a block boundary.
                if (local != 0) set_addr_scheme(p, PGMIO_PAGE_ADDRESS_START);
            } else {
                pgmio_prompt(pgmio_msg_invalid_block_addr(start, m_device));
                r = PGMIO_SRAM_PAGE_ERROR;
            }
        }
        set_padding_mask(padding, p);
        if (count == 0 && r == PGMIO_SRAM_NO_ERROR) {
            pgmio_prompt(pgmio_msg_no_sof_file());
            r = PGMIO_SRAM_MISSING_FILE;
        }
    }
    if (r == PGMIO_SRAM_NO_ERROR && !m_compiler_flow) {
        r = precheck_update_flags(remote, local);
        // The old file alone is not enough: an appended remote update must bring a remote image on
        // page 0.
        if (r == PGMIO_SRAM_NO_ERROR && m_apnd_remote_update && !remote) {
            pgmio_prompt(pgmio_msg_missing_remote_update_file("remote update"));
            r = PGMIO_SRAM_MISSING_FILE;
        }
        // An appended local update must end with both pages, so anything but 3 means that the
        // second image is missing.
        if (r == PGMIO_SRAM_NO_ERROR && m_apnd_local_update && local != 3) {
            pgmio_prompt(pgmio_msg_missing_remote_update_file("local update"));
            r = PGMIO_SRAM_MISSING_FILE;
        }
        const bool any_update = m_apnd_remote_update || m_base_remote_update || m_base_local_update ||
                                m_apnd_local_update || m_complete_local_update;
        // In a job with any kind of update, the top boot and main-block lists may hold one file
        // between them.
        if (get_n_top_boot_files() + get_n_main_block_files() > 1 && any_update) {
            pgmio_prompt(pgmio_msg_hex_data_in_main_block());
            r = PGMIO_SRAM_MISSING_FILE;
        }
    }
    return r;
}

// The manager is given only for a device made from the flash database, whose size is then read
// there and not from a programming record.
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_asc_device(const DIZ_IVOICE* device, GFPDB_MGR* flash_manager)
{
    PGMIO_CHECK(SOURCE_CCF_PRECHECKS, device != nullptr, "eprom_device != NULL");
    options()->set_use_eprom_auto_usercode(false);
    PGMIO_SRAM_ERROR_CODE r = PGMIO_SRAM_NO_ERROR;
    bool remote = false;
    uint32_t local = 0;
    // The largest minimum density found so far, in units of 2^20 bits, with the device that asked
    // for it kept for the message.
    uint32_t required = 0;
    std::string required_name;
    const bool multi_tev10 = cfg_is_on("pgm_allow_tev10_as_multi_device_configuration", false);
    // When a remote update is appended, page 0 is the old programming object file and not a device
    // image, so checking starts at page 1.
    for (unsigned p = m_apnd_remote_update ? 1 : 0; p < m_n_pages && r == PGMIO_SRAM_NO_ERROR; ++p) {
        const uint32_t flags = get_page_flags(p);
        for (unsigned c = 0; c < m_width && r == PGMIO_SRAM_NO_ERROR; ++c) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(c, p);
            if (chain.empty() || chain[0] == nullptr) {
                // Mended: a page without a file on its first data line is refused here, not by the flash writer.
                if (c == 0 && !m_compiler_flow) {
                    pgmio_prompt(pgmio_msg_no_sof_file());
                    r = PGMIO_SRAM_MISSING_FILE;
                }
                // Empty chains after the first are skipped, and in the compiler flow so is an
                // empty first one.
                continue;
            }
            const PGM_CHAIN_ELEMENT* e = chain[0];
            const PGMDEV_DEVICE_INFO* info = info_of(e);
            // Several pages make sense only for a device that can switch between them, which takes
            // remote or local update support.
            if (c == 0 && m_n_pages > 1 && !(info != nullptr && info->support_remote_local_update)) {
                pgmio_prompt(pgmio_msg_invalid_page_number_for_target_device(device_name_of(e)));
                r = PGMIO_SRAM_DEVICE_MISMATCH;
            }
            if (!e->supports_sfl()) {
                if (m_compiler_flow)
                    pgmio_post(pgmio_msg_pgmio_asm_device_mismatch_error(device_name_of(e), m_device));
                else
                    pgmio_prompt(pgmio_msg_device_mismatch(device_name_of(e), m_device));
                r = PGMIO_SRAM_DEVICE_MISMATCH;
            } else if (r == PGMIO_SRAM_NO_ERROR && info != nullptr && info->as_minimum_flash_density > required) {
                required = info->as_minimum_flash_density;
                required_name = device_name_of(e);
            }
            if (r == PGMIO_SRAM_NO_ERROR && chain.size() >= 2) {
                const bool first_tev10 = user_family_of(e) == 72;
                for (size_t j = 0; j < chain.size() && r == PGMIO_SRAM_NO_ERROR; ++j) {
                    // A device of user family 72 may not follow another in a chain, and may lead
                    // one only when the setting allows it.
                    const bool refused =
                        (j > 0 && user_family_of(chain[j]) == 72) || (j == 0 && first_tev10 && !multi_tev10);
                    if (refused) {
                        pgmio_prompt(pgmio_msg_device_does_not_support_specified_mode(
                            device_name_of(chain[j]), "Active Serial Multi-Device Configuration"));
                        r = PGMIO_SRAM_CASCADE_ERROR;
                    }
                }
            }
            if (r == PGMIO_SRAM_NO_ERROR && !m_compiler_flow) {
                for (size_t j = 0; j < chain.size(); ++j) {
                    const PGM_CHAIN_ELEMENT* x = chain[j];
                    const PGMDEV_DEVICE_INFO* xi = info_of(x);
                    // Tested for every device of the chain, whereas the update marks below come
                    // from the first alone.
                    if (!(xi != nullptr && xi->support_remote_local_update) && (image_remote(x) || image_local(x)))
                        pgmio_post(pgmio_msg_cfg_dev_do_not_support_update(device->get_name()));
                    if (j != 0) continue;
                    if ((flags & 1u) != 0 && image_remote(x)) {
                        if (remote) {
                            pgmio_prompt(pgmio_msg_remote_update_invalid_pages());
                            r = PGMIO_SRAM_PAGE_ERROR;
                        }
                        remote = true;
                    }
                    if (image_local(x)) {
                        if (flags == 3) {
                            pgmio_prompt(pgmio_msg_local_update_page_settings());
                            r = PGMIO_SRAM_PAGE_ERROR;
                        }
                        local |= flags;
                    }
                }
            }
        }
    }
    if (r == PGMIO_SRAM_NO_ERROR && options()->create_pfl_file()) {
        // This output programs the flash through a helper device, which has to be known and able
        // to reach active-serial flashes.
        const DIZ_IVOICE* helper = DIZ_IVOICE_INDEX::lookup_device(m_hlpr_device);
        if (helper == nullptr) {
            pgmio_prompt(pgmio_msg_sfl_hlpr_device_missing());
            r = PGMIO_SRAM_SFL_ERROR;
        } else {
            const PGMDEV_DEVICE_INFO* hi = helper->get_info();
            // Support is either built in or opened by the setting that the device information
            // names.
            const bool ok = hi != nullptr && (hi->support_asc ||
                                              (!hi->support_asc_ini.empty() && cfg_is_on(hi->support_asc_ini, false)));
            if (!ok) {
                pgmio_prompt(pgmio_msg_illegal_hlpr_device(helper->get_name()));
                r = PGMIO_SRAM_SFL_ERROR;
            }
        }
    }
    if (r == PGMIO_SRAM_NO_ERROR && m_apnd_remote_update) {
        // An appended job is the old file plus one new page, nothing else.
        PGMIO_CHECK(SOURCE_CCF_PRECHECKS, m_n_pages == 2, "m_n_pages == 2");
        // The flags of page 1 name the slots being replaced. With flags 2, slot 1 keeps the job's
        // address and the others take those of the old file.
        take_old_page_addresses(get_page_flags(1));
    }
    if (r == PGMIO_SRAM_NO_ERROR && !m_compiler_flow) {
        // Uses the marks gathered in the page loop, so it can run only after it.
        r = precheck_update_flags(remote, local);
        if (r != PGMIO_SRAM_NO_ERROR) return r;
    }
    const int mode = options()->get_mode();
    if (r == PGMIO_SRAM_NO_ERROR && (mode == PGMIO_CONFIG_AS || mode == PGMIO_CONFIG_AS4 ||
                                     mode == PGMIO_CONFIG_SDMMC4 || mode == PGMIO_CONFIG_SDMMC8)) {
        PGMIO_CHECK(SOURCE_CCF_PRECHECKS, m_width == 1, "m_width == 1");
        const unsigned n = get_cascaded_asc_count();
        uint64_t a = 0;
        if (flash_manager != nullptr) {
            // A database flash has no programming record name; one that has would mean the two
            // sources were mixed up.
            PGMIO_CHECK(SOURCE_CCF_PRECHECKS, device->get_pcf().empty(), "mgr == NULL");
            const GFPDB_FLASH* flash = flash_manager->get_flash(device->get_name());
            PGMIO_CHECK(SOURCE_CCF_PRECHECKS, flash != nullptr, "flash != NULL");
            // The database gives bytes, while the comparisons below use bits.
            a = flash->get_size() * 8;
        } else {
            const PGMIO_PCF_FILE_INFO* record = pgmio_ccf_first_record(device);
            PGMIO_CHECK(SOURCE_CCF_PRECHECKS, record != nullptr, "tree_list != NULL");
            a = record->get_device_bit_count(true);
        }
        // Above 0x8000000 bits, which is 16 MiB, a single flash needs page starts at multiples of
        // 256 bytes. A start of 0x10080 is refused and 0x10100 is accepted. A cascade is not held
        // to this.
        if (n <= 1 && a > 0x8000000ull) {
            for (unsigned p = 0; p < m_n_pages; ++p) {
                const uint32_t start = get_start_address(p);
                if ((start & 0xFF) != 0) {
                    pgmio_prompt(pgmio_msg_invalid_block_addr(start, device->get_name()));
                    r = PGMIO_SRAM_ASC_BLOCK_ERROR;
                    break;
                }
            }
        }
        // A required density of 64 means 67108864 bits. The cast comes before the shift, so large
        // densities do not overflow 32 bits.
        if (r == PGMIO_SRAM_NO_ERROR && required != 0 && a < static_cast<uint64_t>(required) << 20) {
            pgmio_prompt(pgmio_msg_device_mismatch(required_name, device->get_name()));
            r = PGMIO_SRAM_DEVICE_MISMATCH;
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// Internal configuration
// ---------------------------------------------------------------------------
PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_internal_configuration_chain(bool from_setup_file)
{
    set_width(1);
    // Page 0 sets the mode, name and key that page 1 is compared with.
    int first_mode = PGMIO_CONFIG_ILLEGAL;
    std::string first_name;
    const uint8_t* first_key = nullptr;
    unsigned encrypted = 0;
    PGMIO_SRAM_ERROR_CODE r = PGMIO_SRAM_NO_ERROR;
    const char* const dual_name = pgmio_config_scheme_name(PGMIO_CONFIG_DUAL_COMP_IMAGE);
    for (unsigned i = 0; i < m_n_pages && r == PGMIO_SRAM_NO_ERROR; ++i) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(0, i);
        if (chain.empty()) {
            pgmio_prompt(pgmio_msg_no_old_pof_file());
            r = PGMIO_SRAM_MISSING_POF;
            break;
        }
        // Internal configuration loads one device from its own flash, so there is no chain to pass
        // data along.
        if (chain.size() > 1) {
            pgmio_prompt(pgmio_msg_illegal_configuration_scheme_device_chain(scheme_name(options()->get_mode())));
            r = PGMIO_SRAM_CASCADE_ERROR;
            break;
        }
        PGM_CHAIN_ELEMENT* e = chain[0];
        PGMIO_CHECK(SOURCE_CCF_PRECHECKS, e != nullptr && e->get_bitfield() != nullptr,
                    "element != NULL && element->get_bitfield() != NULL");
        PGMIO_CHECK(SOURCE_CCF_PRECHECKS, e->get_device() != nullptr && e->get_device()->get_pcf_info() != nullptr,
                    "device != NULL && device->get_pcf_info() != NULL");
        const PGMIO_PCF_FILE_INFO* record = pgmio_ccf_first_record(e->get_device());
        PGMIO_CHECK(SOURCE_CCF_PRECHECKS, record != nullptr, "tree_list != NULL && tree_list->size() > 0");
        const int pm = e->get_bitfield()->get_prog_mode();
        const bool dual = e->get_bitfield()->is_remote_update();
        // The image's mode and its update mark must agree both ways: a dual image needs the mark,
        // and an image with the mark needs the dual mode.
        if (pm == PGMIO_CONFIG_DUAL_COMP_IMAGE && !dual) {
            pgmio_prompt(pgmio_msg_missing_remote_update_file("dual boot"));
            r = PGMIO_SRAM_MODE_ERROR;
            break;
        }
        if (pm != PGMIO_CONFIG_DUAL_COMP_IMAGE && dual) {
            pgmio_prompt(pgmio_msg_configuration_scheme_do_not_support_update(scheme_name(pm), "dual boot"));
            r = PGMIO_SRAM_MODE_ERROR;
            break;
        }
        const std::string name = device_name_of(e);
        if (i == 0) {
            first_name = name;
            first_mode = pm;
            const DIZ_IVOICE* d = e->get_device();
            const char* unsupported = nullptr;
            // The first test that fails names the unsupported mode. Internal configuration is
            // looked up in the virtual mask, the image's own mode in the regular one.
            if ((record->get_virtual_prog_mode_mask() & scheme_bit(PGMIO_CONFIG_INTERNAL)) == 0)
                unsupported = "Internal Configuration";
            else if (d->test_device_trait(static_cast<DEV_DEVICE_TRAIT_ENUM>(21)) &&
                     (pm == PGMIO_CONFIG_SINGLE_IMAGE_ERAM || pm == PGMIO_CONFIG_SINGLE_COMP_IMAGE_ERAM))
                unsupported = scheme_name(pm);
            else if (d->test_device_trait(static_cast<DEV_DEVICE_TRAIT_ENUM>(22)) && pm == PGMIO_CONFIG_DUAL_COMP_IMAGE)
                unsupported = dual_name;
            else if ((record->get_prog_mode_mask() & scheme_bit(pm)) == 0)
                unsupported = scheme_name(pm);
            if (unsupported != nullptr) {
                pgmio_prompt(pgmio_msg_device_does_not_support_specified_mode(first_name, unsupported));
                r = PGMIO_SRAM_MODE_ERROR;
            } else if (e->encrypt_bitstream()) {
                first_key = e->get_key(PGM_AES_KEY_1);
                PGMIO_CHECK(SOURCE_CCF_PRECHECKS, first_key != nullptr, "key_ptr != NULL");
                // Counted over both pages for the warning at the end of this method.
                ++encrypted;
            }
        } else if (i == 1) {
            // A second page is valid only when both images are dual images for the same device;
            // names are compared without regard to case.
            if (first_mode != PGMIO_CONFIG_DUAL_COMP_IMAGE) {
                pgmio_prompt(pgmio_msg_unsupported_multiple_sof_page(scheme_name(first_mode)));
                r = PGMIO_SRAM_MODE_ERROR;
            } else if (pm != PGMIO_CONFIG_DUAL_COMP_IMAGE) {
                pgmio_prompt(pgmio_msg_unsupported_multiple_sof_page(scheme_name(pm)));
                r = PGMIO_SRAM_MODE_ERROR;
            } else if (pgmio_lower(name) != pgmio_lower(first_name)) {
                pgmio_prompt(pgmio_msg_inconsistent_internal_configuration_devices(name, first_name));
                r = PGMIO_SRAM_MODE_ERROR;
            } else if ((record->get_prog_mode_mask() & scheme_bit(PGMIO_CONFIG_DUAL_COMP_IMAGE)) == 0) {
                pgmio_prompt(pgmio_msg_device_does_not_support_specified_mode(first_name, dual_name));
                r = PGMIO_SRAM_MODE_ERROR;
            } else if (e->encrypt_bitstream()) {
                const uint8_t* key = e->get_key(PGM_AES_KEY_1);
                PGMIO_CHECK(SOURCE_CCF_PRECHECKS, key != nullptr, "element->get_key() != NULL");
                // When both pages are encrypted, the first 16 bytes of their keys must match. With
                // only one encrypted page there is nothing to compare, and the count alone
                // differs.
                if (first_key != nullptr && std::memcmp(first_key, key, 16) != 0) {
                    pgmio_prompt(pgmio_msg_inconsistent_encryption_key());
                    r = PGMIO_SRAM_KEY_MISMATCH;
                }
                ++encrypted;
            }
        } else {
            // A third page is never valid, whatever the mode.
            pgmio_prompt(pgmio_msg_invalid_page_number_for_device(first_name));
            r = PGMIO_SRAM_PAGE_COUNT_ERROR;
        }
    }
    if (r == PGMIO_SRAM_NO_ERROR) {
        // The loop does not run for a job without pages, so this case is caught here, as is a dual
        // image that came with only one page.
        if (m_n_pages == 0) {
            pgmio_prompt(pgmio_msg_no_old_pof_file());
            r = PGMIO_SRAM_MISSING_POF;
        } else if (first_mode == PGMIO_CONFIG_DUAL_COMP_IMAGE && m_n_pages != 2) {
            pgmio_prompt(pgmio_msg_configuration_scheme_missing_page(dual_name, 2));
            r = PGMIO_SRAM_MISSING_FILE;
        }
    }
    if (r == PGMIO_SRAM_NO_ERROR) {
        // The package of the target device takes the place of a configuration device, so it must
        // exist under that name.
        const std::string package = PGMDEV_DEVICE_GRAMMAR_MGR::get_package_name(first_name, false);
        PGMIO_CHECK(SOURCE_CCF_PRECHECKS, DIZ_IVOICE_INDEX::lookup_device(package) != nullptr,
                    "DIZ_IVOICE_INDEX::lookup_device(package_name) != NULL");
        options()->set_configuration_eprom(package);
        // The specific image mode gives way to the general one. This stands after the checks, and
        // the warning below takes its mode from first_mode.
        options()->set_mode(PGMIO_CONFIG_INTERNAL);
        if (!from_setup_file) internal_configuration_epof_check(first_mode, encrypted);
    }
    return r;
}

PGMIO_SRAM_ERROR_CODE PGMIO_CCF::precheck_internal_configuration_page()
{
    PGMIO_SRAM_ERROR_CODE r = PGMIO_SRAM_NO_ERROR;
    // The user's name if there is one, otherwise the default: page 1 without a name becomes
    // Page_1.
    const auto page_name = [&](unsigned i) {
        const std::string user = get_page_user_name(i);
        return user.empty() ? "Page_" + std::to_string(i) : user;
    };
    for (unsigned i = 0; i < m_n_pages && r == PGMIO_SRAM_NO_ERROR; ++i) {
        const uint32_t flags = get_page_flags(i);
        // Each page must have exactly the bit of its own index: page 0 needs 1 and page 1 needs 2.
        // Joined flags such as 3 are refused.
        if (flags != (1u << i)) {
            pgmio_prompt(
                pgmio_msg_invalid_page_number(page_name(i), static_cast<int>(1u << i), static_cast<int>(flags)));
            r = PGMIO_SRAM_PAGE_ERROR;
        }
    }
    if (r == PGMIO_SRAM_NO_ERROR) {
        std::set<std::string> names;
        for (unsigned i = 0; i < m_n_pages && r == PGMIO_SRAM_NO_ERROR; ++i) {
            const std::string name = page_name(i);
            // Page 0 may not take Page_1 even in a job with a single page, as that is the default
            // name of the next one.
            if (names.count(name) != 0 || (i == 0 && name == "Page_1")) {
                pgmio_prompt(pgmio_msg_duplicate_page_name(name, static_cast<int>(1u << i)));
                r = PGMIO_SRAM_PAGE_ERROR;
            } else {
                names.insert(name);
            }
        }
    }
    // Only repairs the data source and posts messages, so it cannot turn the result into an error.
    if (r == PGMIO_SRAM_NO_ERROR) internal_configuration_ufm_check();
    return r;
}
