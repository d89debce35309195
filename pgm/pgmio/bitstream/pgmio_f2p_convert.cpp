// The conversion driver: a filled conversion job to its output files (a HEX
// file or raw data of one image, an HPS I/O file, or programming object
// files built page by page), and the driver's small file utilities.
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_conversion_writer_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_run_outputs.h"
#include "pgmio_support.h"
#include "prog_devices.h"

namespace {

// Turns a conversion job into output files and reports whether that worked. convert_sram_files
// picks one of four roads from the job's options; the page road builds logical pages into a Pages
// object, which owns them until the writers are done. The job object is shared state that the
// steps change as they go (width, user code, output name, file options), so their order matters.
// Two independent helpers at the end write a byte buffer to a file and load a file into a bit
// vector.
const char* const SOURCE_F2P_CONVERT = "pgm/pgmio/pgmio_f2p";

constexpr int FAM_KELDRAVONN = 72;
constexpr uint32_t MAIN_BLOCK = 2;
constexpr uint32_t HEX_BLOCK = 3;

template <class M>
void post(M* msg)
{
    // Takes ownership, so the message is freed after posting; a null message is skipped.
    std::unique_ptr<M> owned(msg);
    if (owned) owned->post();
}

void delete_pages(std::vector<PGMIO_LOGICAL_PAGE*>& pages)
{
    for (PGMIO_LOGICAL_PAGE* page : pages) delete page;
    // Clearing drops the dangling pointers, so a second call on the same list does nothing.
    pages.clear();
}

// The pages of the job (an empty first page for application-image update
// jobs), its PR pages and the CvP periphery and core pages, all owned here.
struct Pages {
    // Periphery and core grow in pairs. The lists own raw pointers, so a Pages object must be
    // passed by reference: a copy would delete the same pages twice.
    std::vector<PGMIO_LOGICAL_PAGE*> main, pr, periphery, core;
    ~Pages()
    {
        delete_pages(main);
        delete_pages(pr);
        delete_pages(periphery);
        delete_pages(core);
    }
};

// Builds every page of the job; false when a page fails.
bool build_pages(PGMIO_CCF& ccf, uint32_t first_page, bool split_core_file, bool& sdm_hps, Pages& pages)
{
    // Starts at 1 for application-image updates, where the caller has already put a placeholder at
    // index 0, so main[i] still matches page i. Pages built before a failure stay in the lists and
    // are freed by their owner.
    for (uint32_t page = first_page; page < ccf.get_n_pages(); ++page) {
        PGMIO_LOGICAL_PAGE *local = nullptr, *periphery = nullptr, *core = nullptr;
        if (!PGMIO_F2P::create_logical_page(ccf, page, false, split_core_file, sdm_hps, &local, &periphery, &core))
            return false;
        PGMIO_CHECK(SOURCE_F2P_CONVERT,
                    local != nullptr &&
                        ((periphery != nullptr && core != nullptr) || (periphery == nullptr && core == nullptr)),
                    "(local_page != NULL) && ((cvp_periph_page != NULL && cvp_core_page != NULL) || "
                    "(cvp_periph_page == NULL && cvp_core_page == NULL))");
        // Stored at once, so that a failure on a later page cannot leak this one.
        pages.main.push_back(local);
        if (periphery != nullptr) {
            pages.periphery.push_back(periphery);
            pages.core.push_back(core);
        }
    }
    for (uint32_t index = 0; index < ccf.get_n_pr_sof_pages(); ++index) {
        PGMIO_LOGICAL_PAGE *local = nullptr, *periphery = nullptr, *core = nullptr;
        // PR pages get a flag of their own, which keeps these calls from touching the caller's
        // sdm_hps; that value later chooses the periphery file's name.
        bool unused = false;
        if (!PGMIO_F2P::create_logical_page(ccf, index, true, false, unused, &local, &periphery, &core)) return false;
        PGMIO_CHECK(SOURCE_F2P_CONVERT, local != nullptr && periphery == nullptr && core == nullptr,
                    "(local_page != NULL) && ((cvp_periph_page == NULL && cvp_core_page == NULL))");
        pages.pr.push_back(local);
    }
    return true;
}

// Writes the CvP periphery and core files beside the output file: the
// periphery in the output's own format, the core as a raw binary file.
bool write_cvp_files(PGMIO_CCF& ccf, Pages& pages, bool sdm_hps)
{
    PGMIO_CHECK(SOURCE_F2P_CONVERT, pages.periphery.size() == 1, "cvp_periph_page_list.size() == 1");
    PGMIO_CHECK(SOURCE_F2P_CONVERT, pages.core.size() == 1, "cvp_core_page_list.size() == 1");
    const FIO_PATH output = ccf.get_output_file();
    const std::string base = output.full_directory() + output.base();
    // An output of top.pof gives top.periph.pof, or top.hps.pof when sdm_hps is set, plus
    // top.core.rbf.
    const std::string periphery_stem = base + (sdm_hps ? ".hps" : ".periph");
    // Mended: a failed core file left the periphery file (and its map and
    // raw programming data files) behind, beside no core file or a stale one
    // of an earlier run; a failed run now removes them.
    PGMIO_RUN_OUTPUTS periphery_files(periphery_stem);
    ccf.set_output_file(FIO_PATH(periphery_stem + "." + output.extension()));
    if (!pgmio_write_conversion_outputs(pages.periphery, pages.pr, ccf, nullptr, 0)) {
        msg_local_vdebug(PGMIO_MODULE, 2, "Fail in write_bitstream");
        return false;
    }
    ccf.set_output_file(FIO_PATH(base + ".core.rbf"));
    // The job is lent a pointer to a local options object for the core file, so its own pointer
    // has to go back before this function returns, whether or not the write succeeds. The mode is
    // carried over so that the core is written under the same scheme.
    PGMIO_FILE_OPTIONS* own = ccf.get_file_options();
    PGMIO_FILE_OPTIONS rbf_only;
    rbf_only.set_create_rbf_file(true);
    rbf_only.set_mode(own->get_mode());
    ccf.set_file_options(&rbf_only);
    // Puts the job back in the state that convert_sram_files demands at its start, before the
    // second write.
    ccf.set_is_cmf_reg_used(false);
    // PR pages go with the periphery file only; the core write gets an empty list.
    std::vector<PGMIO_LOGICAL_PAGE*> no_pr;
    const bool ok = pgmio_write_conversion_outputs(pages.core, no_pr, ccf, nullptr, 0);
    ccf.set_file_options(own);
    if (ok)
        periphery_files.keep();
    else
        msg_local_vdebug(PGMIO_MODULE, 2, "Fail in write_bitstream");
    return ok;
}

// The image of the first element of chain 0 of page 0 (posted when missing).
PGMIO_BITFIELD* first_image(PGMIO_CCF& ccf)
{
    // An empty chain and an element without an image are treated alike: one message and a null
    // result, which callers must test. The image still belongs to its element.
    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf.get_device_chain(0, 0);
    PGMIO_BITFIELD* image = chain.empty() ? nullptr : chain.front()->get_bitfield();
    if (image == nullptr) post(pgmio_msg_configuration_file_missing(1));
    return image;
}

FIO_PATH beside_output(const PGMIO_CCF& ccf, const std::string& name)
{
    return FIO_PATH(ccf.get_output_file().full_directory() + name);
}

bool write_raw(PGMIO_CCF& ccf)
{
    PGMIO_BITFIELD* image = first_image(ccf);
    if (image == nullptr) return false;
    const bool reverse = !ccf.get_rpd_little_endian();
    const uint8_t* data = image->get_base_address();
    const uint64_t bits = image->get_bit_size();
    const uint64_t n_bytes = (bits + 7) / 8;
    bool ok = true;

    const PGMIO_SEC_BITFIELD* flash = image->get_sec_bitfield();
    const PGMIO_FLASH_MAPPING* mapping = flash ? flash->get_flash_mapping() : nullptr;
    // The extra dumps need both a flash mapping and the setting; the plain output file at the end
    // is written in either case.
    if (mapping != nullptr && cfg_is_on("PGM_DUMP_RAW_RPD", false)) {
        // Start and end are inclusive byte offsets that widen to cover each page. Pages of 0x800
        // bytes at 0x1000 and 0x100 bytes at 0x2000 give 0x1000 to 0x20FF, with the gap between
        // them included.
        uint64_t start = UINT64_MAX, end = 0;
        bool any = false;
        auto cover = [&](uint32_t block) {
            for (uint32_t i = 0; i < mapping->get_n_pages(block); ++i) {
                const uint64_t page_start = mapping->get_page_start_address(block, i);
                const uint64_t page_bytes = (uint64_t(mapping->get_page_bit_size(block, i)) + 7) / 8;
                // An empty page has no last byte: the subtraction below would give an end before
                // its start, and would wrap around at address 0.
                if (page_bytes == 0) continue;
                start = std::min(start, page_start);
                end = std::max(end, page_start + page_bytes - 1);
                any = true;
            }
        };
        cover(MAIN_BLOCK);
        // HEX_BLOCK widens the range only when MAIN_BLOCK has pages; alone it produces no dump.
        if (mapping->get_n_pages(MAIN_BLOCK) > 0 && cfg_is_on("PGM_DUMP_RAW_RPD_INCLUDE_HEX", true)) cover(HEX_BLOCK);
        // The end must lie inside the image, as both dumps read from its buffer up to that byte.
        if (any && start <= end && end < n_bytes) {
            const std::string base = ccf.get_output_file().base();
            char name[512];
            std::snprintf(name, sizeof name, "%s_auto_raw_start_0_end_%08X.rpd", base.c_str(),
                          static_cast<uint32_t>(end));
            // The write stands before the && so that it runs even after an earlier failure, which
            // is still remembered.
            ok = pgmio_write_raw_data_file(beside_output(ccf, name), data, (end + 1) * 8, 0, 0, reverse) && ok;
            // With a start of 0 the second dump would cover the same range as the first. For
            // 0x1000 to 0x20FF the first holds 0x2100 bytes and the second 0x1100.
            if (start != 0) {
                std::snprintf(name, sizeof name, "%s_auto_raw_start_%08X_end_%08X.rpd", base.c_str(),
                              static_cast<uint32_t>(start), static_cast<uint32_t>(end));
                ok = pgmio_write_raw_data_file(beside_output(ccf, name), data + start, (end - start + 1) * 8, 0, 0,
                                               reverse) &&
                     ok;
            }
        }
    }
    return pgmio_write_raw_data_file(ccf.get_output_file(), data, bits, 0, 0, reverse) && ok;
}

bool all_pages_single_ru_device(PGMIO_CCF& ccf, uint32_t first_page)
{
    // One unsuitable page is enough for false. An empty page range would give true;
    // split_core_file rules that out by asking for two pages first.
    for (uint32_t page = first_page; page < ccf.get_n_pages(); ++page) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf.get_device_chain(0, page);
        if (chain.size() != 1) return false;
        const DIZ_IVOICE* device = chain.front()->get_device();
        const PGMDEV_DEVICE_INFO* info = device ? device->get_info() : nullptr;
        if (info == nullptr || !(info->support_ru_cvp || info->support_ru_hps)) return false;
    }
    return true;
}

bool split_core_file(PGMIO_CCF& ccf, uint32_t first_page, PGMIO_CONFIG_SCHEME scheme, bool create_cvp_files,
                     bool create_hps_iocsr)
{
    if (ccf.get_n_pages() < 2 || ccf.get_width() != 1) return false;
    if (scheme != PGMIO_CONFIG_AS && scheme != PGMIO_CONFIG_AS4) return false;
    // Has to come before the loop below, which uses the front element, its device and its info
    // without testing them.
    if (!all_pages_single_ru_device(ccf, first_page)) return false;
    // A single page that asks for the split is enough. The request may come from the element or
    // the job, or from the matching setting, but it counts only if the device supports that kind.
    for (uint32_t page = first_page; page < ccf.get_n_pages(); ++page) {
        const PGM_CHAIN_ELEMENT* element = ccf.get_device_chain(0, page).front();
        const PGMDEV_DEVICE_INFO* info = element->get_device()->get_info();
        if (info->support_ru_cvp && (element->get_cvp_pcie_enabled_flag() || create_cvp_files)) return true;
        if (info->support_ru_hps && (ccf.get_create_hps_iocsr_file() || create_hps_iocsr)) return true;
    }
    return false;
}

}  // namespace

bool PGMIO_F2P::convert_sram_files(PGMIO_CCF& ccf)
{
    PGMIO_CHECK(SOURCE_F2P_CONVERT, !ccf.is_cmf_reg_used(), "!ccf_list.is_cmf_reg_used()");
    const bool advanced_options = cfg_is_on("PGMIO_USING_CPF_ADVANCED_OPTIONS", false);
    const bool create_cvp_files = cfg_is_on("PGMIO_CREATE_CVP_FILES", false);
    const bool create_hps_iocsr = cfg_is_on("PGMIO_CREATE_HPS_IOCSR", false);
    PGMIO_FILE_OPTIONS* options = ccf.get_file_options();
    PGMIO_CHECK(SOURCE_F2P_CONVERT, options != nullptr, "ccf_list.get_file_options() != NULL");
    const PGMIO_CONFIG_SCHEME scheme = options->get_mode();
    // These members outlive the call, so they are reset here to keep one job's values out of the
    // next.
    m_adv_dynamic_cmp = false;
    m_turn_off_nibble_cmp = false;
    ccf.set_pfl_cfi_pof_version(3);
    // The three switches above were already read and keep their values; settings queried later,
    // such as those in write_raw, are looked up after this reload.
    if (!advanced_options) {
        cfg_close_ini_file();
        cfg_read_ini_file();
    }

    bool result = true;
    // The order sets the priority: HEX wins over raw, raw over the I/O file, and page building is
    // what remains when none is asked for.
    if (ccf.get_pof_hex()) {
        // Mended: the HEX road reports the writer's result (it used to report
        // success after a failed write).
        PGMIO_BITFIELD* image = first_image(ccf);
        result = image != nullptr && pgmio_write_hex_file(ccf.get_output_file(), image->get_base_address(),
                                                          image->get_bit_size(), *options, false, true, false);
    } else if (options->create_krds_bin_file()) {
        // Mended: as the HEX road, the raw road reports its writers' results.
        result = write_raw(ccf);
    } else if (options->create_hiof_file()) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf.get_device_chain(0, 0);
        if (chain.empty() || chain.front()->get_bitfield() == nullptr) {
            post(pgmio_msg_configuration_file_missing(1));
            return false;
        }
        // The element writes the file itself, so it must be given the output name first.
        chain.front()->set_hps_iocsr_file(ccf.get_output_file().str());
        if (!chain.front()->write_hps_iocsr_file()) return false;
    } else {
        const bool application_update = ccf.is_apnd_remote_update() || ccf.is_apnd_local_update();
        const uint32_t first_page = application_update ? 1 : 0;
        const bool split = split_core_file(ccf, first_page, scheme, create_cvp_files, create_hps_iocsr);
        // Runs before any page is built; a refusal skips both building and writing.
        result = check_bmd5es2_setup(ccf, first_page, create_cvp_files, split);
        Pages pages;
        // Stands in for page 0, which build_pages skips in this case.
        if (application_update) pages.main.push_back(new PGMIO_LOGICAL_PAGE(ccf.get_width()));
        bool sdm_hps = false;
        if (result) result = build_pages(ccf, first_page, split, sdm_hps, pages);
        // Must follow page building, which still needs the job's original width. It also lets the
        // user code check below run, since that returns early for other widths.
        if (scheme == PGMIO_CONFIG_AP) ccf.set_width(1);
        check_kdv_jtag_user_code(ccf);
        // Without periphery pages the main pages are written, by a separate writer for updates.
        // With them, write_cvp_files uses the periphery, core and PR pages and leaves the main
        // ones unwritten.
        if (result && pages.periphery.empty()) {
            if (application_update) {
                result = write_rmt_upd_pof(pages.main, ccf);
                if (!result) msg_local_vdebug(PGMIO_MODULE, 2, "Fail in write_rmt_upd_pof");
            } else {
                result = pgmio_write_conversion_outputs(pages.main, pages.pr, ccf, nullptr, 0);
                if (!result) msg_local_vdebug(PGMIO_MODULE, 2, "Fail in write_bitstream");
            }
        } else if (result) {
            result = write_cvp_files(ccf, pages, sdm_hps);
        }
    }

    // Attempted only after the main output succeeded, and its result then becomes the result of
    // the whole conversion.
    if (result && ccf.get_create_helper_rbf()) {
        const int kind = scheme == PGMIO_CONFIG_AS4                                         ? 1
                         : (scheme == PGMIO_CONFIG_SDMMC4 || scheme == PGMIO_CONFIG_SDMMC8) ? 3
                                                                                            : 0;
        result = pgmio_create_helper_image(ccf, kind);
    }
    return result;
}

void PGMIO_F2P::check_kdv_jtag_user_code(PGMIO_CCF& ccf)
{
    // Only jobs of width 1 whose first element is of family 72 are looked at; others leave the
    // user code as it was.
    if (ccf.get_n_pages() == 0 || ccf.get_width() != 1) return;
    const std::vector<PGM_CHAIN_ELEMENT*> first_chain = ccf.get_device_chain(0, 0);
    if (first_chain.empty() || first_chain.front()->get_device() == nullptr ||
        static_cast<int>(first_chain.front()->get_device()->get_family_type()) != FAM_KELDRAVONN)
        return;
    uint32_t first_code = 0;
    for (uint32_t page = 0; page < ccf.get_n_pages(); ++page) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf.get_device_chain(0, page);
        if (chain.empty() || chain.front()->get_bitfield() == nullptr) continue;
        const uint32_t code = chain.front()->get_bitfield()->get_jtag_user_code();
        // Page 0 sets the reference and the job's user code, and later pages are compared with it,
        // not with each other. Codes 0x11, 0x11, 0x22 give one message, for 0x11 and 0x22. A
        // mismatch is reported but does not fail the conversion.
        if (page == 0) {
            first_code = code;
            ccf.set_user_code(code);
        } else if (code != first_code) {
            post(pgmio_msg_dual_images_contains_diff_jtag_user_code(first_code, code));
        }
    }
}

void PGMIO_F2P::create_output_file(const std::string& file_name, const uint8_t* data, uint32_t size)
{
    PGMIO_CHECK(SOURCE_F2P_CONVERT, data != nullptr, "data");
    PGMIO_CHECK(SOURCE_F2P_CONVERT, size > 0, "data_size > 0");
    // Closing is part of the success test, because buffered data may fail to reach the disk only
    // then. The function returns nothing, so a caller learns of a failure only through the posted
    // message.
    FIO_BIN_OFILE out;
    // Mended: a file that cannot be written is an error message, not an
    // internal error; nothing is left half written.
    if (!out.open(FIO_PATH(file_name)) || !out.write(data, size) || !out.close()) {
        out.discard();
        post(pgmio_msg_file_io_error(fio_output_error_text(file_name, out.error())));
        return;
    }
    std::string extension = FIO_PATH(file_name).extension();
    // Upper case is only for the message, so rbf is shown as RBF. The unsigned char parameter
    // matters: toupper is undefined for negative char values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    post(pgmio_msg_file_created(extension, file_name));
}

PGMIO_BIT_VECTOR* PGMIO_F2P::create_bv_from_file(const std::string& file_name)
{
    // Mended: a missing file gives no vector instead of an internal error;
    // a FIFO (which blocked the open) or a folder gives none either.
    std::ifstream in;
    if (!fio_open_input(in, file_name, PGMIO_F2P::MAX_BV_FILE_BYTES)) return nullptr;
    in.seekg(0, std::ios::end);
    // Gives -1 when the position cannot be read, which the size test below turns into a null
    // result.
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // The vector counts bits in 32 bits.
    if (size < 0 || uint64_t(size) * 8 > 0xFFFFFFFFull) return nullptr;
    // The size test makes this product fit: at most 536870911 bytes, or 4294967288 bits. An empty
    // file gives a vector of zero bits, not null.
    auto vector = std::make_unique<PGMIO_BIT_VECTOR>(static_cast<uint32_t>(size) * 8, PGMIO_GENERAL_BV_FRAME);
    // A short read also gives null, and the unique_ptr frees the partly filled vector. On success
    // the caller takes ownership.
    if (size > 0 && !in.read(reinterpret_cast<char*>(vector->get_base_address()), size)) return nullptr;
    return vector.release();
}
