// brenmor_convert: the conversion drivers. Each builds one conversion job
// (or a chain), fills it from the command line, the option file or a setup
// file, and hands it to the programming library; it deletes what it made
// before it returns.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bcpg_cmd.h"
#include "bpgm_msg.h"
#include "core_messages_count.h"
#include "core_general.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_cdf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cpf_advanced_options_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_svf_export.h"
#include "pgmio_options_export.h"
#include "pgmio_pr_interface_export.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_strict_preservation_export.h"
#include "prog_bitassembler.h"
#include "prog_famdb.h"

namespace {

// One conversion job with its own file options. The pages of a job do not
// delete elements that carry key data (those stay with their creator): the
// driver, which created them through the job, takes them out and deletes
// them here.
class JOB {
public:
    explicit JOB(const FIO_PATH& output, PGMIO_FILE_OPTIONS* options = nullptr)
        : m_options(options ? nullptr : std::make_unique<PGMIO_FILE_OPTIONS>()),
          m_ccf(std::make_unique<PGMIO_CCF>(output, std::string(), options ? options : m_options.get(), 1, 0, false,
                                            10.0, 1.0, false, true))
    {}
    JOB(const JOB&) = delete;
    JOB& operator=(const JOB&) = delete;
    ~JOB()
    {
        for (unsigned page = 0; page < PGMIO_CCF::MAX_PAGES; ++page)
            for (unsigned chain = 0; chain < CCF_PAGE::MAX_CHAINS; ++chain)
                for (unsigned i = m_ccf->get_n_sof_files(chain, page); i-- > 0;) {
                    PGM_CHAIN_ELEMENT* element = m_ccf->get_element(i, chain, page);
                    if (element != nullptr && element->encrypt_bitstream() && m_ccf->del_sof_file(i, chain, page))
                        delete element;
                }
    }
    PGMIO_CCF& ccf() { return *m_ccf; }
    PGMIO_FILE_OPTIONS& options() { return *m_ccf->get_file_options(); }
    // Element 0 of chain 0 of page 0, or null.
    PGM_CHAIN_ELEMENT* first() { return m_ccf->get_element(0, 0, 0); }

private:
    std::unique_ptr<PGMIO_FILE_OPTIONS> m_options;
    std::unique_ptr<PGMIO_CCF> m_ccf;
};

bool family_in(int family, std::initializer_list<int> list)
{
    for (int f : list)
        if (f == family) return true;
    return false;
}

int user_family_of(const PGM_CHAIN_ELEMENT* element)
{
    const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
    return device ? static_cast<int>(device->get_user_family_type()) : -1;
}

// The job's checks before a conversion. Mended: a check that fails without
// a message of its own (a configuration device of no class the checks know)
// is named before 213050, whose text refers to the messages above it.
bool precheck_job(PGMIO_CCF& ccf, bool skip_mode_check = false)
{
    const unsigned errors = msg_posted_error_count();
    const PGMIO_SRAM_ERROR_CODE code = ccf.precheck_list(skip_mode_check);
    if (code == PGMIO_SRAM_NO_ERROR) return true;
    if (msg_posted_error_count() == errors) {
        if (code == PGMIO_SRAM_CFG_DEVICE_ERROR && !ccf.get_device().empty())
            bpgm_post(bpgm_msg_cfg_device_is_not_supp(ccf.get_device()));
        else
            bpgm_post(bpgm_msg_generic_error(ccf.get_output_file().fullpath(),
                                             "the conversion job was refused (check " + std::to_string(code) + ")"));
    }
    bpgm_post(bpgm_msg_precheck_failed());
    return false;
}

// Whether the job's checks found an output kind in its output file's
// extension (the kinds the conversion writes).
bool writes_an_output(const PGMIO_FILE_OPTIONS& o)
{
    return o.create_pof_file() || o.create_pfl_file() || o.create_rbf_file() || o.create_dat_file() ||
           o.create_ttf_file() || o.create_hex_file() || o.create_hexpof_file() || o.create_flhex_file() ||
           o.create_krds_bin_file() || o.create_hiof_file();
}

}  // namespace

// ---- Common tail and security steps ----------------------------------------

bool BCPG_FRAMEWORK::common_tail(PGMIO_CCF& ccf, bool key_file_step)
{
    if (m_use_default_mode) ccf.set_default_prog_mode();
    if (!precheck_job(ccf)) return false;
    if (!PGMIO_F2P::convert_sram_files(ccf)) {
        bpgm_post(bpgm_msg_can_not_generate(m_output_file.fullpath()));
        return false;
    }
    // Mended: a key programming file that was asked for and not written
    // fails the run (its result used to be ignored).
    if (key_file_step) return ccf.generate_key_prog_file(m_output_file);
    return true;
}

namespace {
enum DRIVER_KIND { HEXOUT_DRIVER, POF_JIC_DRIVER, RAW_DRIVER };
}

bool BCPG_FRAMEWORK::security_steps(PGMIO_CCF& ccf, unsigned driver, bool result)
{
    PGM_CHAIN_ELEMENT* element = ccf.get_element(0, 0, 0);
    if (element == nullptr) return false;
    if (driver != POF_JIC_DRIVER && m_bitstream_compression) ccf.set_compress_bitstream(0, 0, 0);
    if (m_decompression_during_pr) ccf.set_decompression_pr_bitstream(0, 0, 0);
    if (m_decryption_during_pr && m_key_given) ccf.set_decryption_pr_bitstream(0, 0, 0);
    if (m_key_given) {
        if (!element->supports_ekp()) {
            bpgm_post(bpgm_msg_ekp_not_supported());
            result = false;
        } else {
            bool keys = apply_key_files(element, &ccf);
            element->set_configure_volatile_security_key(m_volatile_key);
            const PGM_BKCRYPT_SECURITY_OPT_ENUM slots[] = {
                PGM_BKCRYPT_SECURITY_OPT_NO_PR, PGM_BKCRYPT_SECURITY_OPT_NO_JTAG_KEY,
                PGM_BKCRYPT_SECURITY_OPT_NO_JTAG_EXT, PGM_BKCRYPT_SECURITY_OPT_NO_JTAG};
            for (unsigned i = 0; i < 4; ++i) element->set_bkcrypt_security_opt(slots[i], m_security_options[i]);
            if (m_create_ekp) {
                m_ekp_output_file = FIO_PATH(m_output_file.full_directory() + m_output_file.base() + ".ekp");
                element->set_generate_key_prog_file(true);
                element->set_kpf_path(m_ekp_output_file);
            }
            if (keys && element->is_cvp_pcie_image(true)) keys = check_cvp_security_clock(element);
            if (!keys) result = false;
        }
    }
    if ((m_decryption_during_pr || m_create_ekp) && !m_key_given) {
        bpgm_post(bpgm_msg_option_missing("--key or -k"));
        result = false;
    }
    if (m_generate_blk_file) {
        if (!m_key_given) {
            bpgm_post(bpgm_msg_option_missing("--key or -k"));
            result = false;
        } else if (element->supports_blk()) {
            element->set_gen_bkcrypt_lockto(true);
            element->set_gen_bkcrypt_blk_path(m_generate_blk_path);
        } else {
            bpgm_post(bpgm_msg_blk_not_supported());
            result = false;
        }
    }
    if (m_cvp) {
        if (driver == HEXOUT_DRIVER) {
            if (result) element->set_cvp_pcie_enabled_flag(true);
        } else if (driver == POF_JIC_DRIVER) {
            element->set_cvp_pcie_enabled_flag(true);
        } else if (!element->set_cvp_pcie_enabled_flag(true)) {
            bpgm_post(bpgm_msg_cvp_not_enabled());
            result = false;
        }
    }
    if (m_hps && driver != POF_JIC_DRIVER) {
        bool periph = false;
        if (element->support_hps_iocsr(true, &periph, true)) {
            result = periph;
            ccf.set_create_hps_iocsr_file(periph);
        } else {
            result = false;
        }
    }
    if (m_create_fif && driver == RAW_DRIVER) {
        if (m_output_type != BCPG_CMD_RBF_OUT || m_bitstream_compression) {
            bpgm_post(bpgm_msg_fif_does_not_support_compressed_rbf());
            return false;
        }
        ccf.get_file_options()->set_create_fif_file(true);
    }
    return result;
}

bool BCPG_FRAMEWORK::check_cvp_security_clock(PGM_CHAIN_ELEMENT* element)
{
    if (m_key_id1.empty() && m_key_id2.empty()) return true;
    if (element->get_ext_spi_clk()) {
        if (cfg_is_on("PGM_CVP_DS_ALLOW_EXT_SPI_CLK", false)) return true;
        bpgm_post(bpgm_msg_ext_spi_clk_not_supported_with_cvp_ds());
        return false;
    }
    if (element->get_fast_spi_clk() >= 3) {
        bpgm_post(bpgm_msg_spi_clk_restriction());
        return true;
    }
    if (element->get_configure_volatile_security_key()) {
        bpgm_post(bpgm_msg_fast_spi_clk_with_cvp_ds());
        return true;
    }
    bpgm_post(bpgm_msg_fast_spi_clk_not_supported_with_cvp_nvds());
    return false;
}

// ---- Jobs ---------------------------------------------------------------------

bool BCPG_FRAMEWORK::convert_setup_file()
{
    PGMIO_FILE_OPTIONS options;
    PGMIO_CPF_ADVANCED_OPTIONS advanced;
    DSET_KDV_DEV_OPTIONS_INFO internal = DSET_KDV_DEV_OPTIONS_INFO();
    JOB job(FIO_PATH(), &options);
    PGMIO_CCF& ccf = job.ccf();
    ccf.set_cpf_advanced_options(&advanced);
    ccf.set_internal_configuration_option(&internal);
    if (!PGMIO_CCF::read_cof(m_input_file, &ccf, nullptr, true)) return false;
    advanced.commit();
    const uint32_t n_pages = ccf.get_n_pages();

    const bool single = ccf.get_n_sof_files(0, 0) == 1 && n_pages == 1;
    if (m_cvp && !ccf.get_create_cvp_file()) {
        bpgm_post(bpgm_msg_cvp_not_enabled_in_cof());
        return false;
    }
    if (ccf.get_create_cvp_file() && !single) {
        bpgm_post(bpgm_msg_multiple_sof_in_cof_for_cvp("CvP"));
        return false;
    }
    if (m_hps) {
        if (!single) {
            bpgm_post(bpgm_msg_multiple_sof_in_cof_for_cvp("HPS IOCSR"));
            return false;
        }
        bool periph = false;
        if (!job.first()->support_hps_iocsr(true, &periph, true) || !periph) return false;
        ccf.set_create_hps_iocsr_file(true);
    }
    if (ccf.get_aes_support_level(false) != 2) {
        for (unsigned page = 0; page < n_pages; ++page)
            for (unsigned chain = 0; chain < ccf.get_width(); ++chain)
                for (unsigned i = 0; i < ccf.get_n_sof_files(chain, page); ++i) {
                    PGM_CHAIN_ELEMENT* element = ccf.get_element(i, chain, page);
                    if (element == nullptr) continue;
                    const FIO_PATH* key1 = ccf.get_keyf1_path(i, chain, page);
                    const FIO_PATH* key2 = ccf.get_keyf2_path(i, chain, page);
                    m_key_file1 = key1 ? *key1 : FIO_PATH();
                    m_key_file2 = key2 ? *key2 : FIO_PATH();
                    m_key_id1 = ccf.get_key1_id(i, chain, page);
                    m_key_id2 = ccf.get_key2_id(i, chain, page);
                    m_both_keys_in_file1 = !m_key_file1.has_filename() || !m_key_file2.has_filename();
                    if (!m_key_file1.has_filename() || m_key_id1.empty()) continue;
                    if (!element->supports_ekp()) {
                        bpgm_post(bpgm_msg_ekp_not_supported());
                    } else if (apply_key_files(element, &ccf) && element->is_cvp_pcie_image(true)) {
                        check_cvp_security_clock(element);
                    }
                }
    }
    if (gen_stricmp(cfg_get_value("auto_usercode"), "forced") == 0) options.set_use_auto_usercode(true);
    if (!precheck_job(ccf)) return false;
    // Mended: a setup whose output file name ends in no output kind's
    // extension wrote nothing and reported success; it is refused as such a
    // name is on the command line.
    if (!writes_an_output(options)) {
        bpgm_post(bpgm_msg_opt_and_ext_mismatch(ccf.get_output_file().fullpath()));
        return false;
    }
    // Setups name their design's flash loader whatever the output; only a
    // flash-loader (.jic) output uses it.
    // Mended: a serial-flash .pof of such a setup ended in an internal error.
    if (!options.create_pfl_file()) ccf.set_hlpr_device("");
    if (!apply_options(&ccf)) return false;
    if (ccf.get_version() < 4) ccf.reverse_rankings();
    if (ccf.get_version() < 10) {
        const PGMIO_CONFIG_SCHEME mode = ccf.get_passive_prog_mode();
        const bool active_serial =
            mode == PGMIO_CONFIG_SCHEME(BCPG_MODE_ASX1) || mode == PGMIO_CONFIG_SCHEME(BCPG_MODE_ASX4);
        for (unsigned i = 0; i < ccf.get_n_hex_files(); ++i) ccf.get_hex_file(i).m_little_endian = !active_serial;
    }
    if (!PGMIO_F2P::convert_sram_files(ccf)) {
        // Mended: the message named the command line's output, which a
        // setup file leaves empty ("Can't generate programming file ").
        bpgm_post(bpgm_msg_can_not_generate(ccf.get_output_file().fullpath()));
        return false;
    }
    // Mended: a key programming file that was asked for and not written
    // fails the run (its result used to be ignored).
    if (!ccf.generate_key_prog_file(ccf.get_output_file())) return false;
    if (ccf.get_prompt_cascaded_asc_count() > 1)
        bpgm_prompt(bpgm_msg_cascaded_serial_flash_count(ccf.get_prompt_cascaded_asc_count()), nullptr);
    return true;
}

bool BCPG_FRAMEWORK::convert_to_pof_or_jic()
{
    JOB job(m_output_file);
    PGMIO_CCF& ccf = job.ccf();
    ccf.set_n_pages(1);
    ccf.set_user_code(0xFFFFFFFFu);
    ccf.set_prog_res(true);
    ccf.set_ext_clk(false);
    ccf.set_int_clk_freq("10.0 MHz");
    ccf.set_freq_div(1.0);
    const bool jic = m_output_type == BCPG_CMD_JIC_OUT;

    bool result = true;
    if (jic) {
        job.options().set_create_pfl_file(true);
        if (m_sfl_device_name.empty()) {
            bpgm_post(bpgm_msg_option_missing("sfl_device or -s"));
            result = false;
        }
    } else {
        job.options().set_create_pof_file(true);
        if (!m_sfl_device_name.empty()) {
            bpgm_post(bpgm_msg_invalid_option("sfl_device or -s"));
            // Mended: this and the -d/-s refusals below exited 1 (failed run), not 2 (refused command line).
            bpgm_note_command_line_failure();
            result = false;
        }
    }
    if (result) {
        result = ccf.add_sof_file(&m_input_file, 0, 0, 0);
        if (result) {
            ccf.set_page_number(0, 0);
            ccf.set_page_table(0, 0);
            ccf.set_page_user_name("Page_0", 0);
            result = apply_options(&ccf);
        }
    }
    bool internal_configuration = false;
    if (result && m_device_name.empty()) {
        if (!jic && user_family_of(job.first()) == 72) {
            m_configuration_mode = BCPG_MODE_INTERNAL;
            m_use_default_mode = false;
            ccf.set_passive_prog_mode(PGMIO_CONFIG_SCHEME(BCPG_MODE_INTERNAL));
            internal_configuration = true;
        } else {
            bpgm_post(bpgm_msg_option_missing("device or -d"));
            return false;
        }
    }

    if (!internal_configuration) {
        // A -d or -s value refused here is the command line's fault, unless an
        // earlier step failed (an input file that cannot be read fails the run).
        const bool failed_before = !result;
        const auto refuse_value = [failed_before] {
            if (!failed_before) bpgm_note_command_line_failure();
        };
        // Checked also after an earlier failure, so that every error shows;
        // without a device name there is nothing to check.
        std::unique_ptr<DIZ_IVOICE> created;
        const DIZ_IVOICE* device = nullptr;
        if (!m_device_name.empty()) {
            if (jic && GFPDB_HELPER::is_gfpdb_flash(m_device_name, DEV_FAMILY_ASC, true, false)) {
                created.reset(DIZ_IVOICE_INDEX::create_new_cfg_device(m_device_name, DEV_FAMILY_ASC));
                device = created.get();
            } else {
                device = DIZ_IVOICE_INDEX::lookup_device(m_device_name);
            }
            const int family = device ? static_cast<int>(device->get_family_type()) : -1;
            const int user_family = device ? static_cast<int>(device->get_user_family_type()) : -1;
            if (family == 40) {
                bpgm_post(bpgm_msg_cfg_device_is_not_supp(m_device_name));
                refuse_value();
                result = false;
            } else if (device != nullptr && (family_in(family, {10, 25, 26, 69}) || family_in(user_family, {68, 47}))) {
                ccf.set_device(m_device_name);
                // The bitstream builder and the output writers read the
                // configuration device from the file options.
                job.options().set_configuration_eprom(m_device_name);
                if (family == 10) {
                    if (m_configuration_mode != BCPG_MODE_ASX1 && m_configuration_mode != BCPG_MODE_ASX4) {
                        // A later -m left a scheme the serial configuration
                        // devices cannot use.
                        bpgm_post(bpgm_msg_cant_use_together("'--configuration_mode'", "'--device'"));
                        result = false;
                    }
                    // A missing -s was reported above.
                    if (jic && !m_sfl_device_name.empty()) {
                        const DIZ_IVOICE* loader = DIZ_IVOICE_INDEX::lookup_device(m_sfl_device_name);
                        const int lf = loader ? static_cast<int>(loader->get_user_family_type()) : -1;
                        if (loader != nullptr && (family_in(lf, {6, 7, 8, 9, 48, 50, 54, 57, 59, 60, 61, 72}) ||
                                                  (lf >= 14 && lf <= 19) || (lf >= 64 && lf <= 67))) {
                            ccf.set_hlpr_device(m_sfl_device_name);
                        } else {
                            bpgm_post(bpgm_msg_invalid_hlpr_device(m_sfl_device_name));
                            refuse_value();
                            result = false;
                        }
                    }
                } else if (jic) {
                    bpgm_post(bpgm_msg_invalid_sfl_cfg_device(m_device_name));
                    refuse_value();
                    result = false;
                }
            } else {
                if (jic)
                    bpgm_post(bpgm_msg_unrecognized_configuration_device(m_device_name));
                else
                    bpgm_post(bpgm_msg_invalid_cfg_device(m_device_name));
                refuse_value();
                result = false;
            }
            if (result) {
                ccf.set_passive_prog_mode(PGMIO_CONFIG_SCHEME(m_configuration_mode));
                if (!created && family_in(user_family, {68, 47})) {
                    // Flash-based devices: the programming object file is
                    // written directly from the device's flash image.
                    PGM_CHAIN_ELEMENT* element = job.first();
                    // Mended: the image of another device (an FPGA's SRAM
                    // object file with -d naming a flash CPLD) ended in an
                    // internal error of the flash-image builder.
                    if (element->get_device() != device) {
                        bpgm_post(bpgm_msg_diz_ivoice_and_file_mismatch(
                            m_device_name, element->get_device() ? element->get_device()->get_name() : ""));
                        return false;
                    }
                    PGMIO_BITFIELD* flash = nullptr;
                    PGMIO_F2P::create_tev_flash_data(element->get_bitfield(), &flash, device,
                                                     job.options().get_use_auto_usercode());
                    std::unique_ptr<PGMIO_BITFIELD> owned(flash);
                    return owned != nullptr && PGMIO_CCF::write_pof(m_output_file, owned.get(), device);
                }
            }
        }
        if (!result) return false;
    }

    ccf.set_internal_configuration_option(&m_internal_config);
    PGM_CHAIN_ELEMENT* element = job.first();
    const PGMIO_BITFIELD* image = element ? element->get_bitfield() : nullptr;
    if (image != nullptr && family_in(static_cast<int>(image->get_prog_mode()), {17, 18, 19}))
        ccf.set_compress_bitstream(0, 0, 0);
    result = security_steps(ccf, POF_JIC_DRIVER, true);
    if (!result || !common_tail(ccf, true)) return false;
    if (ccf.get_prompt_cascaded_asc_count() > 1)
        bpgm_prompt(bpgm_msg_cascaded_serial_flash_count(ccf.get_prompt_cascaded_asc_count()), nullptr);
    return true;
}

namespace {

// Whether -a was on the command line, for the range message below.
bool s_start_address_given = false;

// After the writer refuses HEX data that run out of the 32-bit address
// space, names the options that placed them, as given on the command line.
void explain_hex_range(uint32_t start, uint64_t bytes, bool ascending)
{
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", unsigned(start));
    // Mended: a start address left at its default was blamed on "-a", never given.
    std::string where = s_start_address_given ? "option -a/--start_address on the command line: counting "
                                              : "the default start address: counting ";
    where += ascending ? "up" : "down (-u/--count_dir down)";
    where += ", the " + std::to_string(bytes) + " bytes of data from it run ";
    where += ascending ? "past address 0xFFFFFFFF" : "below address 0";
    bpgm_post(bpgm_msg_invalid_hex_addr(address, where));
}

}  // namespace

bool BCPG_FRAMEWORK::convert_to_hexout()
{
    s_start_address_given = m_start_address_given;
    const PGMIO_HEX_RANGE_CONTEXT context(explain_hex_range);
    JOB job(m_output_file);
    PGMIO_CCF& ccf = job.ccf();
    ccf.set_n_pages(1);
    ccf.set_width(1);
    // Mended: a failed option file fails the run (it used to be ignored).
    if (!apply_options(&ccf)) return false;
    if (m_input_type == BCPG_CMD_POF_IN_FILE_TYPE) {
        job.options().set_create_hexpof_file(true);
        ccf.set_pof_hex(true);
    } else {
        job.options().set_create_hex_file(true);
        ccf.set_passive_prog_mode(PGMIO_CONFIG_SCHEME(m_configuration_mode));
    }
    job.options().set_hex_address_count_up(m_count_up);
    job.options().set_hex_start_address(m_start_address);
    if (!ccf.add_sof_file(&m_input_file, 0, 0, 0)) return false;
    if (!security_steps(ccf, HEXOUT_DRIVER, true)) return false;
    return common_tail(ccf, true);
}

bool BCPG_FRAMEWORK::convert_to_raw_file()
{
    JOB job(m_output_file);
    PGMIO_CCF& ccf = job.ccf();
    ccf.set_n_pages(1);
    ccf.set_width(1);
    if (!apply_options(&ccf)) return false;
    PGMIO_FILE_OPTIONS& options = job.options();
    switch (m_output_type) {
        case BCPG_CMD_TTF_OUT:
            options.set_create_ttf_file(true);
            break;
        case BCPG_CMD_RPD_OUT:
            options.set_create_krds_bin_file(true);
            m_use_default_mode = false;
            break;
        case BCPG_CMD_DAT_OUT:
            options.set_create_dat_file(true);
            break;
        default:
            options.set_create_rbf_file(true);
            break;
    }
    ccf.set_passive_prog_mode(
        PGMIO_CONFIG_SCHEME(m_output_type == BCPG_CMD_RPD_OUT ? BCPG_MODE_ASX1 : m_configuration_mode));
    if (m_input_type == BCPG_CMD_PSM_IN_FILE_TYPE) {
        options.set_create_ppb_file(true);
        options.set_create_signature_file(true);
    }
    if (!ccf.add_sof_file(&m_input_file, 0, 0, 0)) return false;
    if (!security_steps(ccf, RAW_DRIVER, true)) return false;
    return common_tail(ccf, true);
}

bool BCPG_FRAMEWORK::generate_ppb()
{
    s_start_address_given = m_start_address_given;
    const PGMIO_HEX_RANGE_CONTEXT context(explain_hex_range);
    JOB job(m_output_file);
    PGMIO_CCF& ccf = job.ccf();
    ccf.set_n_pages(1);
    ccf.set_width(1);
    // Mended: a failed option file fails the run (it used to be ignored).
    if (!apply_options(&ccf)) return false;
    PGMIO_FILE_OPTIONS& options = job.options();
    options.set_create_ppb_file(true);
    options.set_create_signature_file(true);
    switch (m_output_type) {
        case BCPG_CMD_TTF_OUT:
            options.set_create_ttf_file(true);
            break;
        case BCPG_CMD_DAT_OUT:
            options.set_create_dat_file(true);
            break;
        case BCPG_CMD_HEXOUT_OUT:
            options.set_create_hex_file(true);
            options.set_hex_address_count_up(m_count_up);
            options.set_hex_start_address(m_start_address);
            break;
        default:
            options.set_create_rbf_file(true);
            break;
    }
    ccf.set_passive_prog_mode(PGMIO_CONFIG_SCHEME(m_configuration_mode));
    if (!PGMIO_STRICT_PRESERVATION_BITS::create_partial_sof(&ccf, m_input_file, m_psm_file)) return false;
    if (m_bitstream_compression) ccf.set_compress_bitstream(0, 0, 0);
    return common_tail(ccf, false);
}

// ---- Chains, keys and direct writers -------------------------------------------

namespace {

// One element made from the input file; null (the reader's messages
// posted) when the file cannot be used.
std::unique_ptr<PGM_CHAIN_ELEMENT> element_from_file(const FIO_PATH& input)
{
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    element->set_path(input);
    if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, true, PGMIO_CONFIG_PS, false, false,
                                                 false))
        return nullptr;
    return element;
}

// The vector writers have no partial-reconfiguration steps: a chain
// description entry asking for one is refused by name.
// Mended: such an entry was written without its PR step (base design only).
bool refuse_pr_entries(const std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& output)
{
    for (size_t i = 0; i < chain.size(); ++i) {
        const PGM_CHAIN_ELEMENT* element = chain[i];
        if (!element->get_prpof().has_filename() || element->get_prpof_operation_mask() == 0) continue;
        const std::string device = element->get_device() != nullptr ? element->get_device()->get_name() : "";
        bpgm_post(bpgm_msg_generic_error(output.fullpath(), "chain description entry " + std::to_string(i + 1) + " (" +
                                                                device + ") asks for partial reconfiguration with " +
                                                                element->get_prpof().fullpath() +
                                                                ", which JAM, JBC, ISC and SVF files cannot carry"));
        return false;
    }
    return true;
}

// The chain of a vector-file driver for the output file, owned by `owned`:
// the elements of a chain description, or one element made from the input
// file that `prepare` finishes (false stops the driver).
bool read_input_chain(int input_type, const FIO_PATH& input, const FIO_PATH& output,
                      std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>>& owned, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                      const std::function<bool(PGM_CHAIN_ELEMENT&)>& prepare)
{
    if (input_type == BCPG_CMD_CDF_IN_FILE_TYPE) {
        PGM_PROGRAMMING_MODE mode{};
        const bool read = PGMIO_CDF::read(input, mode, chain, nullptr, false);
        for (PGM_CHAIN_ELEMENT* element : chain) owned.emplace_back(element);
        return read && refuse_pr_entries(chain, output);
    }
    std::unique_ptr<PGM_CHAIN_ELEMENT> element = element_from_file(input);
    if (!element || !prepare(*element)) return false;
    chain.push_back(element.get());
    owned.push_back(std::move(element));
    return true;
}

}  // namespace

bool BCPG_FRAMEWORK::convert_to_chain_file()
{
    JOB job(m_output_file);
    // Mended: a failed option file fails the run (it used to be ignored).
    if (!apply_options(&job.ccf())) return false;
    // The driver owns every element of the chain.
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    if (!read_input_chain(m_input_type, m_input_file, m_output_file, owned, chain, [&](PGM_CHAIN_ELEMENT& element) {
            if (m_cvp && !element.set_cvp_pcie_enabled_flag(true)) {
                bpgm_post(bpgm_msg_cvp_not_enabled());
                return false;
            }
            element.set_configure_volatile_security_key(m_volatile_key);
            if (m_background_programming) element.set_back_ground_prog(true);
            return true;
        }))
        return false;
    // STAPL text, byte code and IEEE 1532 all come from the STAPL writer,
    // which takes the form from the output's extension.
    PGMIO_JAM writer;
    if (!writer.create_output_file(&chain, m_output_file, false)) {
        bpgm_post(bpgm_msg_can_not_generate(m_output_file.fullpath()));
        return false;
    }
    return true;
}

bool BCPG_FRAMEWORK::convert_to_svf()
{
    JOB job(m_output_file);
    // Mended: a failed option file fails the run (it used to be ignored).
    if (!apply_options(&job.ccf())) return false;
    if (!m_svf_program && !m_svf_verify) {
        bpgm_post(bpgm_msg_pgm_option_missing());
        return false;
    }
    if (!(m_iocsr && m_input_type == BCPG_CMD_SOF_IN_FILE_TYPE && m_svf_program)) m_iocsr = false;
    bool result = true;
    SVFE_PROG_VOLTAGE voltage = SVFE_PROG_VOLTAGE_3_3V;
    if (m_voltage == 3.3)
        voltage = SVFE_PROG_VOLTAGE_3_3V;
    else if (m_voltage == 1.8)
        voltage = SVFE_PROG_VOLTAGE_1_8V;
    else if (m_voltage == 5.0)
        voltage = SVFE_PROG_VOLTAGE_5_0V;
    else if (m_voltage == 1.5)
        voltage = SVFE_PROG_VOLTAGE_1_5V;
    else if (m_voltage == 2.5)
        voltage = SVFE_PROG_VOLTAGE_2_5V;
    else if (!m_iocsr) {
        // Mended: without -g the voltage was called illegal though none was given.
        if (m_voltage == 0.0)
            bpgm_post(bpgm_msg_option_missing("-g/--voltage"));
        else
            bpgm_post(bpgm_msg_invalid_voltage());
        result = false;
    }
    if (m_frequency.empty()) {
        if (!m_iocsr) {
            bpgm_post(bpgm_msg_missing_tck());
            return false;
        }
        m_frequency = "10Mhz";
    }
    if (!result) return false;

    const SVFE_OPERATION operation = m_svf_program ? SVFE_OP_PROGRAM : SVFE_OP_VERIFY;
    // The driver owns every element of the chain.
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    if (!read_input_chain(m_input_type, m_input_file, m_output_file, owned, chain, [&](PGM_CHAIN_ELEMENT& element) {
            if (m_input_type == BCPG_CMD_EKP_IN_FILE_TYPE) element.set_configure_volatile_security_key(m_volatile_key);
            if (m_background_programming) element.set_back_ground_prog(true);
            element.set_operation_mask(PGMIO_SVF::convert_svfe_op_to_pgm_op_mask(operation, m_svf_blank_check));
            return true;
        }))
        return false;
    auto writer = std::make_unique<PGMIO_SVF>(operation, m_svf_blank_check, 10000, voltage, m_iocsr);
    if (!writer->create_output_file(&chain, m_frequency, m_output_file)) {
        bpgm_post(bpgm_msg_can_not_generate(m_output_file.fullpath()));
        return false;
    }
    return true;
}

bool BCPG_FRAMEWORK::generate_key_programming_file()
{
    JOB job(m_output_file);
    PGMIO_CCF& ccf = job.ccf();
    ccf.set_n_pages(1);
    ccf.set_width(1);
    // Mended: a failed option file fails the run (it used to be ignored).
    if (!apply_options(&ccf)) return false;
    if (!ccf.add_sof_file(&m_input_file, 0, 0, 0)) return false;
    PGM_CHAIN_ELEMENT* element = job.first();
    if (!element->supports_ekp()) {
        bpgm_post(bpgm_msg_ekp_not_supported());
        return false;
    }
    const uint32_t wanted = user_family_of(element) == 72 ? BCPG_CMD_POF_IN_FILE_TYPE : BCPG_CMD_SOF_IN_FILE_TYPE;
    if (m_input_type != wanted) {
        bpgm_post(bpgm_msg_invalid_input(m_input_file.fullpath()));
        return false;
    }
    element->set_generate_key_prog_file(true);
    element->set_kpf_path(m_output_file);
    const bool keys = apply_key_files(element, &ccf);
    element->set_configure_volatile_security_key(m_volatile_key);
    if (!keys) return false;
    // Mended: the mode check takes SRAM object files only, so the programming
    // object file that a flash-based device's key program needs was refused
    // (210028); that job skips it, as the file does not configure the device.
    if (!precheck_job(ccf, wanted == BCPG_CMD_POF_IN_FILE_TYPE)) return false;
    // Devices of the flash-based family build the program from the input
    // programming object file.
    if (!ccf.generate_key_prog_file(m_input_file)) {
        bpgm_post(bpgm_msg_can_not_generate(m_output_file.fullpath()));
        return false;
    }
    return true;
}

bool BCPG_FRAMEWORK::encrypt_hps_data()
{
    PGMIO_FILE_OPTIONS options;
    options.set_create_rbf_file(true);
    JOB job(m_output_file, &options);
    job.ccf().set_n_pages(1);
    job.ccf().set_width(1);
    if (!apply_options(&job.ccf())) return false;
    if (!job.ccf().add_sof_file(&m_input_file, 0, 0, 0)) return false;
    PGM_CHAIN_ELEMENT* element = job.first();
    if (element == nullptr) return false;
    element->set_add_header_to_hps_data(m_input_type == BCPG_CMD_BIN_IN_FILE_TYPE);
    element->set_hps_data_encryption(true);
    element->set_bkcrypt_lockto(m_use_blk_file);
    element->set_bkcrypt_blk_path(m_blk_file);
    const bool keys = apply_key_files(element, &job.ccf());
    element->set_configure_volatile_security_key(m_volatile_key);
    const PGM_BKCRYPT_SECURITY_OPT_ENUM slots[] = {PGM_BKCRYPT_SECURITY_OPT_NO_PR, PGM_BKCRYPT_SECURITY_OPT_NO_JTAG_KEY,
                                                   PGM_BKCRYPT_SECURITY_OPT_NO_JTAG_EXT,
                                                   PGM_BKCRYPT_SECURITY_OPT_NO_JTAG};
    for (unsigned i = 0; i < 4; ++i) element->set_bkcrypt_security_opt(slots[i], m_security_options[i]);
    const bool encrypted = PGMIO_PR_INTERFACE::process_hps_data_encryption(&job.ccf(), m_input_file);
    return encrypted && keys;
}

bool BCPG_FRAMEWORK::convert_pmsf_to_pr_file()
{
    PGMIO_FILE_OPTIONS options;
    if (m_output_type == BCPG_CMD_DAT_OUT)
        options.set_create_dat_file(true);
    else
        options.set_create_rbf_file(true);
    if (stl_tolower(cfg_get_value("pgmio_write_pr_text_file")) == "ttf") options.set_create_ttf_file(true);
    JOB job(m_output_file, &options);
    job.ccf().set_n_pages(1);
    job.ccf().set_width(1);
    if (!apply_options(&job.ccf())) return false;
    bpgm_debug_print(2, "Reading pmsf file %s for PR", m_input_file.fullpath().c_str());
    if (!PGMIO_PR_INTERFACE::read_pmsf_file(&job.ccf(), m_input_file, m_bitstream_compression,
                                            m_enhanced_bitstream_compression, false, m_smsf ? &m_msf_file : nullptr,
                                            m_pr_base ? &m_pr_base_file : nullptr))
        return false;
    if (m_use_ekp_file && !apply_ekp_file_for_pr(&job.ccf())) return false;
    bpgm_debug_print(2, "Generating PR commands and writing output files");
    return PGMIO_PR_INTERFACE::process_pr_commands(&job.ccf());
}

bool BCPG_FRAMEWORK::embed_into_sof()
{
    const bool bootloader = !m_bootloader_file.empty();
    if (bootloader) {
        const std::string error = BITASM_MGR::embedded_bootloader_into_sof(m_input_file.fullpath(),
                                                                           m_output_file.fullpath(), m_bootloader_file);
        if (!error.empty()) {
            bpgm_post(bpgm_msg_generic_error(m_output_file.fullpath(), error));
            return false;
        }
    }
    if (!m_convert) return true;
    if (m_fw_sources.size() > 1) {
        bpgm_post(bpgm_msg_generic_error(m_output_file.fullpath(),
                                         "To embed RBF into SOF, only one firmware source can be specified"));
        return false;
    }
    if (m_fw_sources.size() == 1 && m_fw_sources.begin()->first != 0 && m_fw_sources.begin()->first != -1) {
        bpgm_post(bpgm_msg_generic_error(
            m_output_file.fullpath(),
            "To embed RBF into SOF, firmware source can only specified for device index 0 or -1"));
        return false;
    }
    const std::string firmware_source = m_fw_sources.empty() ? std::string() : m_fw_sources.begin()->second;
    const int threads = cfg_get_int_value("BITASM_THREAD_COUNT", 0);
    const bool unswizzle = cfg_is_on("BITASM_UNSWIZZLE_DATA", false);
    const bool swizzle = cfg_is_on("BITASM_SWIZZLE_DATA", true);
    const std::string source = bootloader ? m_output_file.fullpath() : m_input_file.fullpath();
    std::vector<BITASM_MSG> messages;
    const bool ok =
        BITASM_MGR::embedded_rbf_into_sof(source, m_output_file.fullpath(), firmware_source, swizzle, unswizzle,
                                          static_cast<uint32_t>(threads < 0 ? 0 : threads), messages);
    for (const BITASM_MSG& m : messages) {
        if (m.is_warning)
            bpgm_post(bpgm_msg_bitasm_warning_msg(m.text));
        else
            bpgm_post(bpgm_msg_bitasm_info_msg(m.text));
    }
    // A refused embedding also says which file was not made, not only the
    // assembler's own reports.
    if (!ok) bpgm_post(bpgm_msg_can_not_generate(m_output_file.fullpath()));
    return ok;
}

bool BCPG_FRAMEWORK::write_sensitivity_map()
{
    JOB job(m_output_file);
    job.ccf().set_n_pages(1);
    job.ccf().set_width(1);
    return job.ccf().add_sof_file(&m_input_file, 0, 0, 0) && job.ccf().write_smh();
}
