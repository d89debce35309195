// The assembler scribe: after a design is assembled, writes every
// programming file its file options request (SRAM object file, mask files,
// the standard file set, configuration-device files).
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_conversion_writer_export.h"
#include "pgmio_conversion_writer_internal.h"
#include "pgmio_cpf_advanced_options_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_internal.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_side_files_export.h"
#include "pgmio_strict_preservation_export.h"
#include "pgmio_supported_file_export.h"
#include "prog_common.h"
#include "prog_devices.h"

namespace {

// Compared with the design device's user family type. The other three are compared with the family
// type of the configuration device instead, at the end of write_all_files, where each selects one
// hex variant.
constexpr int FAMILY_KELDRAVONN = 72;
constexpr int FAMILY_CONFIGURATION_PROM = 69;
constexpr int FAMILY_PARALLEL_FLASH = 40;
constexpr int FAMILY_SERIAL_FLASH = 10;
// Dual-image configuration modes, where no device POF is made.
bool is_dual_image_mode(int mode)
{
    // Both uses apply to FAMILY_KELDRAVONN devices: modes 7 and 19 skip the ICB data in the SRAM
    // object file as well as the device's programming object file.
    return mode == 19 || mode == 7;
}

// Reads one boolean of the device information through a member pointer. A null device or null
// information counts as false, so a caller that negates the result takes the "trait missing"
// branch for such a device.
bool device_trait(const DIZ_IVOICE* device, bool PGMDEV_DEVICE_INFO::*trait)
{
    return device != nullptr && device->get_info() != nullptr && device->get_info()->*trait;
}

// The device must not be null, as it is dereferenced before any test. The PCF name is lowered
// before the lookup, and the empty list is checked here because write_all_files calls front() on
// the result without a test of its own.
const PGMIO_PCF_FILE_INFO_LIST* records_of(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(PGMIO_POF_SOURCE, device->get_pcf_info() != nullptr, "device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
    PGMIO_CHECK(PGMIO_POF_SOURCE, list != nullptr && !list->empty(), "tree_list != NULL");
    return list;
}

// One mask file of the PR data; the static mask also gives the image its
// PR POF identity.
bool write_mask_file(PGMIO_POFIO& pofio, const FIO_PATH& base, PGMIO_BITFIELD* image, const std::string& device_name,
                     const PGMIO_SENSITIVITY_MAP* map, const PGMIO_PR_MASK* mask, bool compress, bool is_static,
                     std::vector<std::string>* receipt)
{
    FIO_PATH path(base);
    // The mask's name replaces the base name, so each mask gets its own file beside the other
    // outputs rather than overwriting one common file.
    path.base(mask->get_name());
    if (!pofio.write_pof(path, image, device_name, map, mask, nullptr, receipt, 0, false, compress, 0)) return false;
    // The identity is the CRC of the .msf file, so it can only be taken after write_pof has
    // succeeded. It is stored once: an image that already has a valid identity keeps it, and masks
    // written later with this image see the stored value.
    if (is_static && !image->get_prpof_id_valid()) {
        const FIO_PATH msf(path.fullpath() + ".msf");
        PGMIO_CHECK(PGMIO_POF_SOURCE, FIO_FILE_SYSTEM::exists(msf),
                    "FIO_FILE_SYSTEM::exists(static_msf_path.fullpath().c_str())");
        image->set_prpof_id(PGMIO_ASSEMBLER_SCRIBE::calculate_crc32_for_a_given_file(msf));
    }
    return true;
}

// The programming object file of an internal-configuration device: a
// one-page conversion job of the SRAM object file just written, for the
// device itself as its configuration device.
bool write_internal_configuration_pof(const FIO_PATH& output_base, const DIZ_IVOICE* device,
                                      PGMIO_FILE_OPTIONS* options)
{
    // The job has its own options, so the settings made here do not reach the caller's options.
    // What the job needs from the caller, the internal configuration option and compression for
    // modes 17 and 18, is carried over further down.
    PGMIO_FILE_OPTIONS job_options;
    job_options.set_configuration_eprom(device->get_name());
    job_options.set_create_pof_file(true);
    job_options.set_mode(PGMIO_CONFIG_SCHEME(PGMIO_CONFIG_INTERNAL));
    PGMIO_CPF_ADVANCED_OPTIONS advanced;
    PGMIO_CCF job(FIO_PATH(output_base).extension("pof"), device->get_name(), &job_options, 1, 1, false, 10.0, 1.0,
                  false, false);
    job.set_cpf_advanced_options(&advanced);
    job.set_compiler_flow(true);
    job.set_mem_map_file(false);
    job.set_width(1);
    job.set_n_pages(1);
    job.set_page(0);
    job.set_start_address(0, 0);
    // Start 0 and end 0xFFFFFFFF span the whole 32-bit address range, so these bounds do not
    // narrow the place of page 0.
    job.set_end_address(0xFFFFFFFFu, 0);
    job.set_page_table(0, 0);
    job.set_page_number(0, 0);
    job.set_page_user_name("page_0", 0);
    // The input is read from disk, not from the image in memory: the .sof file next to the output
    // must exist by now. This is why write_all_files writes the SRAM object file first and skips
    // this step if that failed.
    const FIO_PATH sof = FIO_PATH(output_base).extension("sof");
    if (!job.add_sof_file(&sof, 0, 0, 0)) return false;
    job.set_internal_configuration_option(options->get_internal_configuration_option());
    const int mode = int(options->get_mode());
    if (mode == 17 || mode == 18) job.set_compress_bitstream(0, 0, 0);
    return PGMIO_F2P::convert_sram_files(job);
}

// The configuration-device files of the image: one element in a one-page
// job, its bitstream built per data line, then the page written through the
// conversion output writer (twice for an SDM device's serial flash: the raw
// outputs first, then the programming object file).
bool write_configuration_device_pages(const FIO_PATH& output_base, const PGMIO_BITFIELD* image,
                                      const DIZ_IVOICE* device, const std::string& device_name,
                                      PGMIO_FILE_OPTIONS* options, const std::string& eprom, bool pof_at_setup,
                                      std::vector<std::string>* receipt)
{
    const PGMIO_CONFIG_SCHEME mode = options->get_mode();
    PGMIO_F2P builder(device, device_name);
    builder.set_pgm_mode(mode);
    PGMIO_CCF job(output_base, eprom, options, 1, 0, false, 10.0, 1.0, false, true);
    job.set_compiler_flow(true);
    job.set_width(1);
    job.set_n_pages(1);
    job.set_page(0);

    // The masking step changes the bitfield it is given, while the caller's image is const and is
    // still needed for the compression ratio. It therefore works on a copy.
    PGMIO_BITFIELD reversed(*image);
    pgmio_mask_meab_ram_columns(device, &reversed);
    auto owned = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    owned->set_path(FIO_PATH(output_base).extension("sof"));
    if (!PGM_CHAIN_ELEMENT::create_chain_element(owned.get(), device, &reversed, false)) return false;
    PGM_CHAIN_ELEMENT* element = owned.get();
    if (!job.add_chain_element(element, PGMIO_CCF::END, 0, PGMIO_CCF::CURRENT_PAGE)) return false;
    // Ownership passes to the job only after add_chain_element has succeeded. On the earlier
    // returns the unique_ptr still deletes the element; from here on the raw pointer is used and
    // must not be deleted in this function.
    owned.release();
    PGMIO_CHECK(PGMIO_POF_SOURCE, element->get_bv_list(0) == nullptr, "element->get_bv_list() == NULL");

    // Uses the request as it stood before continue_for_create_bitstream and the automatic-device
    // rule could switch the programming object file off. Testing the current option instead would
    // lose the update flags and compression for the remaining raw outputs.
    if (pof_at_setup) {
        job.set_base_remote_update(image->is_remote_update());
        job.set_base_local_update(image->is_local_update());
        job.set_page(0);
        job.set_page_number(0, 0);
        if (static_cast<bool>(options->get_option_value(PGMIO_PCF_OPT_USE_COMPRESSION)))
            job.set_compress_bitstream(0, 0, 0);
    }

    const bool usage = cfg_is_on("PGMIO_USING_CPF_ADVANCED_OPTIONS");
    std::vector<std::unique_ptr<PGMIO_BV_LIST>> lines;
    uint32_t ratio = 0;
    bool lines_ok = true;
    const std::vector<PGM_CHAIN_ELEMENT*> chain{element};
    // One pass per data line; the width was set to 1 above, so this runs once. The element's list
    // is initialised before create_bitstream, and the first failure ends the loop with lines_ok
    // false, which blocks every write below.
    for (uint32_t i = 0; i < job.get_width() && lines_ok; ++i) {
        auto list = std::make_unique<PGMIO_BV_LIST>();
        element->init_bv_list(0);
        if (!builder.create_bitstream(element, receipt, nullptr)) {
            lines_ok = false;
            break;
        }
        // The feed-line data is reached through a shared instance, not passed as an argument.
        // Scheme, advanced-options flag and page number are therefore set before the
        // concatenation, and its outcome is recorded right after.
        PGMIO_FEEDLINE_DATA& feed = PGMIO_FEEDLINE_DATA::get_instance();
        feed.set_config_scheme(mode);
        feed.set_advanced_options(usage);
        feed.set_page_number(0);
        lines_ok = PGMIO_F2P::create_concatenated_bitstream(&chain, *list, false, false, mode, &job, false, nullptr);
        feed.set_successful_conversion(lines_ok);
        if (lines_ok) {
            // For an SDM device the ratio stays 0 and is handed to the writer as such.
            if (!device_trait(device, &PGMDEV_DEVICE_INFO::use_sdm))
                ratio = PGMIO_F2P::calculate_compression_ratio(image, device_name, list.get(), element->get_path());
            if (mode == PGMIO_CONFIG_AP) builder.update_bitstream_count(element, *list, element, &job, false);
        }
        lines.push_back(std::move(list));
    }
    std::vector<PGMIO_BV_LIST*> line_lists;
    for (const auto& list : lines) line_lists.push_back(list.get());
    // The unique_ptrs free the lists but not the vectors they point to, so these are deleted by
    // hand. This must wait until the last page write, since both passes below read the same
    // vectors.
    const auto free_lines = [&] {
        for (const auto& list : lines)
            for (PGMIO_BIT_VECTOR* bv : *list) delete bv;
    };

    bool result = true;
    // Two passes are needed because the kinds to write are chosen through the shared options
    // object. The first pass has the programming object and PFL files off, and is skipped if no
    // raw kind is requested; the second has only the programming object file on.
    if (options->create_pof_file() && device_trait(device, &PGMDEV_DEVICE_INFO::use_sdm) &&
        (mode == PGMIO_CONFIG_AS || mode == PGMIO_CONFIG_AS4)) {
        // POF_ROAD::firmware_setup reads this flag to decide whether the job gets a firmware page
        // with boot information. It is set before either pass.
        job.set_is_cmf_reg_used(true);
        options->set_create_pof_file(false);
        options->set_create_pfl_file(false);
        if (lines_ok && (options->create_ttf_file() || options->create_rbf_file() || options->create_hex_file() ||
                         options->create_flhex_file() || options->create_dat_file()))
            result = pgmio_write_page_from_line_lists(line_lists, job, device, receipt, ratio);
        options->set_create_ttf_file(false);
        options->set_create_rbf_file(false);
        options->set_create_hex_file(false);
        options->set_create_flhex_file(false);
        options->set_create_dat_file(false);
        // The options stay changed after the return: raw kinds and PFL off, programming object
        // file on. The caller tests that last flag to decide whether to write the files derived
        // from it. A failed first pass suppresses the second.
        options->set_create_pof_file(true);
        if (lines_ok && result) result = pgmio_write_page_from_line_lists(line_lists, job, device, receipt, ratio);
    } else if (lines_ok) {
        result = pgmio_write_page_from_line_lists(line_lists, job, device, receipt, ratio);
    }
    free_lines();
    // A bitstream that could not be built wrote no file: not a success.
    return lines_ok && result;
}
}  // namespace

// Builds a logical page from deep copies of the lines and runs the conversion writer on it,
// without partial-reconfiguration pages. As the caller's vectors are not handed over, the same
// lines can be written again, as the SDM case does, and the caller still has to free them. Lists
// beyond the job's width are ignored.
bool pgmio_write_page_from_line_lists(const std::vector<PGMIO_BV_LIST*>& lines, PGMIO_CCF& ccf,
                                      const DIZ_IVOICE* /*device*/, std::vector<std::string>* receipt, uint32_t ratio)
{
    PGMIO_LOGICAL_PAGE page(ccf.get_width());
    for (uint32_t i = 0; i < ccf.get_width() && i < lines.size(); ++i) {
        PGMIO_BV_LIST copy;
        for (const PGMIO_BIT_VECTOR* source : *lines[i]) {
            auto* bv = new PGMIO_BIT_VECTOR(source->get_bit_size(), true, source->get_type());
            // Padding, type and block type are carried over along with the bytes, because later
            // steps choose by them: the programming-object road, for one, finds the firmware by
            // testing whether the last vector is a PGMIO_CMF_DESCRIPTOR. The order of the vectors
            // is kept for the same reason.
            bv->set_padding(source->get_padding());
            std::copy_n(source->get_base_address(), source->get_byte_size(), bv->get_base_address());
            bv->set_fbgen_block_type(source->get_fbgen_block_type());
            copy.push_back(bv);
        }
        page.set_bv_list(copy, i);
    }
    std::vector<PGMIO_LOGICAL_PAGE*> pages{&page};
    std::vector<PGMIO_LOGICAL_PAGE*> pr_pages;
    return pgmio_write_conversion_outputs(pages, pr_pages, ccf, receipt, ratio);
}

uint32_t PGMIO_ASSEMBLER_SCRIBE::calculate_crc32_for_a_given_file(const FIO_PATH& path)
{
    // A stream on a missing file would simply yield no bytes, and the result would be a
    // plausible-looking CRC of empty data. Existence is therefore checked first.
    PGMIO_CHECK(PGMIO_POF_SOURCE, FIO_FILE_SYSTEM::exists(path), "FIO_FILE_SYSTEM::exists(path.fullpath().c_str())");
    std::ifstream in(path.fullpath(), std::ios::binary);
    // The whole file is held in memory, read in binary mode so that no byte is translated before
    // it enters the CRC.
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const PGM_REFLECTED_CRC crc(0xC8DF352Fu);
    return crc.bytes(0x80000000u, data.data(), data.size());
}

// Switches off, in the caller's options, each of five requested kinds that the device and mode do
// not support, then tells whether anything is left to write. PFL and flhex requests are not
// checked here, so either one alone keeps the answer true.
bool PGMIO_ASSEMBLER_SCRIBE::continue_for_create_bitstream(const PGMIO_BITFIELD* /*image*/, PGMIO_FILE_OPTIONS* options,
                                                           const PGMIO_SUPPORTED_FILE* supported)
{
    PGMIO_CHECK(PGMIO_POF_SOURCE, options != nullptr && supported != nullptr, "file_options != NULL");
    if (!pgmio_check_output_kind(*supported, PGMIO_OUTPUT_POF, "pof")) options->set_create_pof_file(false);
    if (!pgmio_check_output_kind(*supported, PGMIO_OUTPUT_RBF, "rbf")) options->set_create_rbf_file(false);
    if (!pgmio_check_output_kind(*supported, PGMIO_OUTPUT_DAT, "dat")) options->set_create_dat_file(false);
    if (!pgmio_check_output_kind(*supported, PGMIO_OUTPUT_HEX, "hexout")) options->set_create_hex_file(false);
    if (!pgmio_check_output_kind(*supported, PGMIO_OUTPUT_TTF, "ttf")) options->set_create_ttf_file(false);
    return options->create_pof_file() || options->create_ttf_file() || options->create_rbf_file() ||
           options->create_pfl_file() || options->create_hex_file() || options->create_flhex_file() ||
           options->create_dat_file();
}

// Entry for a design that exists only as an SRAM object file: the file is read into a chain
// element, and a copy of its image goes to the other overload. No sensitivity map, PR data or
// preservation data is passed, so the outputs made from those are skipped. An unreadable file or
// one without an image ends the call with nothing written.
void PGMIO_ASSEMBLER_SCRIBE::write_all_files(const FIO_PATH& sof_path, const std::string& device_name,
                                             PGMIO_FILE_OPTIONS* options, std::vector<std::string>* receipt)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(device_name);
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    element->set_path(sof_path);
    if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, false, PGMIO_CONFIG_SCHEME(0), false,
                                                 false, false))
        return;
    if (element->get_bitfield() == nullptr) return;
    // The other overload modifies the image it gets (programming mode, compression flag, PR
    // identity), so it receives a copy and the element's own bitfield stays as read.
    PGMIO_BITFIELD copy(*element->get_bitfield());
    // Only devices with support_ba_flow take the user code from the element here. For the others
    // the second overload sets it from the device, so exactly one of the two places acts.
    if (options != nullptr && options->get_use_auto_usercode() &&
        device_trait(device, &PGMDEV_DEVICE_INFO::support_ba_flow))
        copy.set_auto_usercode(element->get_usercode());
    FIO_PATH base(sof_path);
    // The outputs derive their names by adding an extension to this base, so the one of the input
    // file is removed.
    base.extension("");
    write_all_files(base, &copy, device_name, options, nullptr, nullptr, nullptr, receipt);
}

// Runs the outputs in dependency order: SRAM object file, the device's own programming object
// file, sensitivity data, mask files, preservation masks, standard files, configuration-device
// files, HPS files. The variable result links them: once it is false, the later steps that test it
// are skipped. Nothing is returned to the caller. Both image and options are changed on the way,
// so neither can be assumed unchanged afterwards.
void PGMIO_ASSEMBLER_SCRIBE::write_all_files(const FIO_PATH& output_base, PGMIO_BITFIELD* image,
                                             const std::string& device_name, PGMIO_FILE_OPTIONS* options,
                                             PGMIO_SENSITIVITY_MAP* map, const PGMIO_PR_DATA* pr_data,
                                             const PGMIO_PRESERVATION_DATA* preservation,
                                             std::vector<std::string>* receipt)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(device_name);
    PGMIO_CHECK(PGMIO_POF_SOURCE, device != nullptr, "device != NULL");
    PGMIO_CHECK(PGMIO_POF_SOURCE, options != nullptr, "file_options != NULL");
    PGMIO_CHECK(PGMIO_POF_SOURCE, receipt != nullptr, "asm_receipt != NULL");
    const int family = int(device->get_user_family_type());
    const int mode = int(options->get_mode());

    // For regression-test paths more outputs are switched on in the caller's options. This has to
    // come before compress is computed, or the forced gz setting would not take effect on the
    // files below.
    if (pgmio_is_regtest_path(output_base)) {
        options->set_use_gz_compression(true);
        if (options->create_pld_pof_file()) {
            cfg_set_value("pgmio_gz_compress_jbc", "on");
            options->set_create_jbc_file(true);
        }
        if (options->create_sof_file()) options->set_create_rbf_file(true);
    }
    const bool compress = options->get_use_gz_compression() || cfg_is_on("pgmio_gz_compress_files");
    if (image == nullptr) return;

    const PGMIO_SENSITIVITY_MAP* used_map = nullptr;
    // A map without a definition still gets the device name, but used_map stays null, so the
    // writers are called as if there were no map.
    if (map != nullptr) {
        map->set_device_name(device_name);
        if (map->get_definition() != nullptr) used_map = map;
    }
    if (options->get_use_auto_usercode() && !device_trait(device, &PGMDEV_DEVICE_INFO::support_ba_flow))
        image->set_auto_usercode(device);
    if (options->get_on_chip_compression() && !device_trait(device, &PGMDEV_DEVICE_INFO::use_sdm))
        image->set_on_chip_cmp(true);
    // These image settings come before the first write_pof call so that every file written from
    // the image sees the same values.
    image->set_prog_mode(options->get_mode());

    bool result = true;
    // Kept apart from result to state the one condition for the next step: a failed SRAM object
    // file blocks the device's programming object file, while one that was not requested does not.
    bool sof_failed = false;
    if (options->create_sof_file()) {
        PGMIO_POFIO pofio(device, "sof");
        if (cfg_is_on("PGMIO_WRITE_PR_OPTIONS_BITS_FOR_SOF")) image->write_pr_options_bits_for_sof(device);
        if (family == FAMILY_KELDRAVONN && !is_dual_image_mode(mode))
            image->write_kdv_icb_data_for_sof(options->get_internal_configuration_option());
        result = pofio.write_pof(output_base, image, device_name, used_map, nullptr, nullptr, receipt, 0, false,
                                 compress, 0);
        sof_failed = !result;
    }
    if (!sof_failed && options->create_pld_pof_file()) {
        // In modes 7 and 19 this only leaves a debug message; result stays true and the remaining
        // outputs are still written.
        if (family == FAMILY_KELDRAVONN && is_dual_image_mode(mode)) {
            pgmio_debug_print(2, "Do not support KDV POF generation for dual images configuration mode.");
        } else if (family == FAMILY_KELDRAVONN) {
            result = write_internal_configuration_pof(output_base, device, options);
        } else {
            PGMIO_POFIO pofio(device, "pof");
            // create_tev_flash_data returns a separate bitfield through the pointer, and the
            // unique_ptr below frees it after writing. The image itself is not what goes into this
            // file.
            PGMIO_BITFIELD* flash = nullptr;
            PGMIO_F2P::create_tev_flash_data(image, &flash, device, options->get_use_auto_usercode());
            const std::unique_ptr<PGMIO_BITFIELD> owned(flash);
            result = pofio.write_pof(output_base, flash, device_name, nullptr, nullptr, nullptr, receipt, 0, false,
                                     compress, 0);
        }
    }
    const bool suppress_f2p = cfg_is_on("pgmio_suppress_f2p_after_compile");

    if (used_map != nullptr) {
        // The byte length is widened to 64 bits before it is multiplied by 8: 0x20000000 bytes
        // become 0x100000000 bits, which 32 bits could not hold. The outcome of the write is
        // dropped on purpose, so a failed .smh file does not stop the later outputs.
        PGMIO_SENSITIVITY_MAP_DATA* data = used_map->get_data();
        if (data != nullptr && used_map->get_definition()->create_asd_data(data, image)) {
            // The same file as every other .smh writer: addresses counting up.
            PGMIO_FILE_OPTIONS hex_options;
            hex_options.set_hex_address_count_up(true);
            (void)pgmio_write_hex_file(FIO_PATH(output_base).extension("smh"), data->m_output.data(),
                                       uint64_t(data->m_output_length) * 8, hex_options, false, true, false);
        }
    }

    if (pr_data != nullptr && result) {
        // Mask files are compressed by default, whatever the general setting. Only with
        // pgmio_pr_disable_compression on do they follow compress like the other files.
        const bool pr_compress = cfg_is_on("pgmio_pr_disable_compression") ? compress : true;
        PGMIO_POFIO pofio(device, "msf");
        image->set_pr_regions_vertical_overlap(pr_data->get_pr_regions_vertical_overlap());
        // The static mask goes first because writing it gives the image its PR identity; the
        // region masks and the further mask are then written with that identity in place.
        if (pr_data->get_static_mask() != nullptr)
            result = write_mask_file(pofio, output_base, image, device_name, used_map, pr_data->get_static_mask(),
                                     pr_compress, true, receipt);
        if (pr_data->has_region_masks())
            for (const PGMIO_PR_MASK* mask : pr_data->get_region_masks())
                if (result && mask != nullptr)
                    result = write_mask_file(pofio, output_base, image, device_name, used_map, mask, pr_compress, false,
                                             receipt);
        if (result && pr_data->get_further_mask() != nullptr)
            result = write_mask_file(pofio, output_base, image, device_name, used_map, pr_data->get_further_mask(),
                                     pr_compress, false, receipt);
        PGMIO_CHECK(PGMIO_POF_SOURCE, pr_data->get_revision_data() == nullptr, "Not ready for this yet");
    }

    if (preservation != nullptr && preservation->size() > 1) {
        const PGMIO_STRICT_PRESERVATION_BITS bits(device);
        PGMIO_POFIO pofio(device, "psm");
        // Entry 0 is skipped, and a list with just that entry writes nothing. Each other region
        // gets an image of its own, masked for it and freed after its file; a null region or a
        // region without a masked image is passed over without failing the run.
        for (std::size_t i = 1; i < preservation->size() && result; ++i) {
            const PGMIO_REGION_MASK* region = (*preservation)[i];
            if (region == nullptr) continue;
            const std::unique_ptr<PGMIO_BITFIELD> masked(bits.create_masked_bitfield(image, region));
            if (!masked) continue;
            FIO_PATH path(output_base);
            // The region's name becomes part of a file name, so it is first converted to a form
            // that can serve as one.
            path.base(pgmio_safe_file_component(region->get_name()));
            result = pofio.write_pof(path, masked.get(), device_name, nullptr, nullptr, region, receipt, 0, false,
                                     compress, 0);
        }
    }

    const PGMIO_PCF_FILE_INFO_LIST* records = records_of(device);
    bool cfg_outputs = true;
    // The first record alone decides for the device. If it disables the conversion, both the
    // standard files and the configuration-device files are left out, but result is untouched and
    // the HPS step can still run.
    if (!records->front()->get_enable_f2p()) {
        pgmio_debug_print(2, "F2P Automatically Disabled");
        cfg_outputs = false;
    } else if (!suppress_f2p && result) {
        const FIO_PATH none;
        // This family can need two sets of standard files: the plain one, and a second with the
        // suffix "_pof" if the device's programming object file was requested. The suffix keeps
        // the second set from overwriting the first. Other families get one set, with the request
        // passed as a flag.
        if (family == FAMILY_KELDRAVONN) {
            result = PGMIO_POFIO_UTIL_EXPORT::write_standard_files(output_base, *options, false, false, receipt, "",
                                                                   none, none);
            if (result && options->create_pld_pof_file())
                result = PGMIO_POFIO_UTIL_EXPORT::write_standard_files(output_base, *options, false, true, receipt,
                                                                       "_pof", none, none);
        } else {
            result = PGMIO_POFIO_UTIL_EXPORT::write_standard_files(
                output_base, *options, false, options->create_pld_pof_file(), receipt, "", none, none);
        }
    }

    // A request for the device's own programming object file excludes this part: the options then
    // describe an internal-flash or device file, not an external configuration device.
    if (cfg_outputs && !suppress_f2p && !options->create_pld_pof_file() && result &&
        !(device->get_fbgen_flow() && device_trait(device, &PGMDEV_DEVICE_INFO::skip_fbgen))) {
        const PGMIO_SUPPORTED_FILE supported(device, options);
        std::string eprom;
        options->get_configuration_eprom(eprom);
        eprom = pgmio_lower(eprom);
        bool automatic = false;
        // The name was lowered above, so any spelling of "auto" matches. The default for this
        // family and mode is written back to the options, because the conversion steps read the
        // device name from there, and compression is switched on with it.
        if (eprom == "auto") {
            pgmio_debug_print(2, "AUTO is selected");
            records->front()->get_default_cfg_dev(std::uint32_t(family), std::uint32_t(mode), eprom);
            PGMIO_CHECK(PGMIO_POF_SOURCE, !eprom.empty(), "buffer.size() > 0");
            options->set_configuration_eprom(eprom);
            options->set_use_compression(true);
            automatic = true;
        }
        // An unknown configuration device is an error only if a programming object file is wanted;
        // raw outputs go ahead with an unknown name.
        if (options->create_pof_file() && DIZ_IVOICE_INDEX::lookup_device(eprom) == nullptr) {
            pgmio_post(pgmio_msg_unsupported_device(eprom));
            result = false;
        } else {
            // Must be read before the next call, which can clear the flag for an unsupported kind.
            const bool pof_at_setup = options->create_pof_file();
            const bool any = continue_for_create_bitstream(image, options, &supported);
            static const int AUTO_NO_POF_FAMILIES[] = {7, 8, 9, 19, 54, 61, 65, 66};
            // Applies only to an automatically chosen device in mode 0, for example with family 8.
            // It comes after any was computed, so the page step still runs even if the programming
            // object file was the only kind left.
            if (automatic && mode == 0 &&
                std::find(std::begin(AUTO_NO_POF_FAMILIES), std::end(AUTO_NO_POF_FAMILIES), family) !=
                    std::end(AUTO_NO_POF_FAMILIES))
                options->set_create_pof_file(false);
            if (any)
                result = write_configuration_device_pages(output_base, image, device, device_name, options, eprom,
                                                          pof_at_setup, receipt);
            // The option is read again because the steps above may have cleared it, or, for SDM
            // devices, switched it back on. The family of the configuration device then picks at
            // most one hex variant: 69, 40 or 10.
            if (result && options->create_pof_file()) {
                const DIZ_IVOICE* eprom_device = DIZ_IVOICE_INDEX::lookup_device(eprom);
                PGMIO_CHECK(PGMIO_POF_SOURCE, eprom_device != nullptr, "eprom_device != NULL");
                const int eprom_family = int(eprom_device->get_family_type());
                options->set_create_dreskan_hex(eprom_family == FAMILY_CONFIGURATION_PROM);
                options->set_create_cfi_hex(eprom_family == FAMILY_PARALLEL_FLASH);
                options->set_create_asc_hex(eprom_family == FAMILY_SERIAL_FLASH);
                result = PGMIO_POFIO_UTIL_EXPORT::write_standard_files(output_base, *options, true, true, receipt, "",
                                                                       FIO_PATH(), FIO_PATH());
            }
        }
    }

    std::string hps_names;
    options->get_hps_file_names(hps_names);
    // Stands outside the configuration-device branch, so it depends only on file names being given
    // and on no earlier step having failed.
    if (result && !hps_names.empty()) PGMIO_F2P::create_hps_isw(output_base, hps_names, device);
}
