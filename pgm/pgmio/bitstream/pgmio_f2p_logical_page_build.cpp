// Logical pages: the page of one job page built chain by chain into data
// lines, with the page-wide dynamic compression or packetizing, the CvP and
// core split of remote-update designs, and the active parallel merge of
// three lines into one.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_settings.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"

namespace {

// Builds one page line by line. Each line's device chain is concatenated into a vector list, which
// may be split into periphery and core, then compressed or packetized, and at last handed to the
// page. The working lists own their vectors until a page takes them; they are then cleared without
// deleting, so the cleanup ending each pass frees only what was not handed over. In the active
// parallel scheme the finished lines are merged into one, after which the bitstream count is
// rewritten. Any failure ends the loop and discards all pages.
const char* const SOURCE_F2P_LOGICAL_PAGE_BUILD = "pgm/pgmio/pgmio_f2p";

// Takes ownership of the message and deletes it after posting; a null message is ignored.
template <class M>
void post(M* msg)
{
    std::unique_ptr<M> owned(msg);
    if (owned) owned->post();
}

// Empties the list as well, so calling it again on the same list does nothing.
void delete_all(PGMIO_BV_LIST& list)
{
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    list.clear();
}

// Null at any step gives null, so callers need a single test.
const PGMDEV_DEVICE_INFO* info_of(const PGM_CHAIN_ELEMENT* element)
{
    const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
    return device ? device->get_info() : nullptr;
}

// Writes the core vectors (a reverse-ordered list) to the file in bitstream
// order, deleting each vector.
bool write_core_file(PGMIO_BV_LIST& core, const std::string& name)
{
    FIO_BIN_OFILE out;
    bool ok = out.open(FIO_PATH(name));
    for (auto it = core.rbegin(); it != core.rend(); ++it) {
        // Sizes round up to whole bytes, so a 13-bit vector writes 2. After the first failure
        // nothing more is written, but the loop goes on so that each vector is still deleted.
        if (ok) ok = out.write((*it)->get_base_address(), ((*it)->get_bit_size() + 7) / 8);
        delete *it;
    }
    core.clear();
    ok = ok && out.close();
    // Reached when opening, writing or closing failed; the partial output is dropped rather than
    // left as a core file.
    if (!ok) {
        out.discard();
        post(pgmio_msg_file_io_error(fio_output_error_text(name, out.error())));
    }
    return ok;
}

// One file-name component from a page's user name: path separators and
// characters that do not belong in file names become '_'.
std::string file_name_component(const std::string& name)
{
    std::string out;
    for (char ch : name) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; the cast keeps them unchanged.
        const unsigned char c = static_cast<unsigned char>(ch);
        out += (c < 32 || ch == '/' || ch == '\\' || ch == ':' || ch == '*' || ch == '?' || ch == '"' || ch == '<' ||
                ch == '>' || ch == '|')
                   ? '_'
                   : ch;
    }
    // The loop lets dots through, so these two names, which mean directories, are replaced whole.
    // "a/b:c" has already become "a_b_c" by now, and an empty name stays empty.
    if (out == "." || out == "..") out = "_";
    return out;
}

}  // namespace

// On success the caller owns *page_out and, only when the line was split into pages, the periphery
// and core pages; otherwise those two are null. On failure all three are null. The call also
// changes ccf, such as its POF version and register flags.
bool PGMIO_F2P::create_logical_page(PGMIO_CCF& ccf, uint32_t page, bool pr_page, bool split_core_file, bool& sdm_hps,
                                    PGMIO_LOGICAL_PAGE** page_out, PGMIO_LOGICAL_PAGE** cvp_periph_page,
                                    PGMIO_LOGICAL_PAGE** cvp_core_page)
{
    PGMIO_CHECK(SOURCE_F2P_LOGICAL_PAGE_BUILD, page_out != nullptr, "page");
    PGMIO_CHECK(SOURCE_F2P_LOGICAL_PAGE_BUILD, cvp_periph_page != nullptr, "cvp_periph_page");
    PGMIO_CHECK(SOURCE_F2P_LOGICAL_PAGE_BUILD, cvp_core_page != nullptr, "cvp_core_page");
    *page_out = *cvp_periph_page = *cvp_core_page = nullptr;
    sdm_hps = false;
    // The usage-report sender is not in this build: nothing is recorded.
    const bool create_cvp_files = cfg_is_on("PGMIO_CREATE_CVP_FILES", false);
    const bool create_hps_iocsr = cfg_is_on("PGMIO_CREATE_HPS_IOCSR", false);
    const PGMIO_FILE_OPTIONS* options = ccf.get_file_options();
    PGMIO_CHECK(SOURCE_F2P_LOGICAL_PAGE_BUILD, options != nullptr, "ccf.get_file_options() != NULL");
    const PGMIO_CONFIG_SCHEME scheme = options->get_mode();
    const uint32_t n = pr_page ? 1 : ccf.get_width();
    *page_out = new PGMIO_LOGICAL_PAGE(ccf.get_width());

    bool result = true;
    bool other_chain_used = false;
    for (uint32_t i = 0; i < n && result; ++i) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain =
            pr_page ? ccf.get_pr_sof_device_chain(page) : ccf.get_device_chain(i, page);
        PGM_CHAIN_ELEMENT* first = chain.empty() ? nullptr : chain.front();
        // Remembers that a line other than 0 has devices, which later decides whether the active
        // parallel lines need merging.
        if (i != 0 && !chain.empty()) other_chain_used = true;
        const PGMDEV_DEVICE_INFO* first_info = info_of(first);
        if (!ccf.is_cmf_reg_used() && first_info != nullptr && first_info->use_sdm &&
            (scheme == PGMIO_CONFIG_AS || scheme == PGMIO_CONFIG_AS4))
            ccf.set_is_cmf_reg_used(true);

        // Cleared for each line before its bitstream is built, because m_adv_dynamic_cmp is tested
        // further down and must not carry over from the line before.
        m_adv_dynamic_cmp = false;
        m_turn_off_nibble_cmp = false;
        PGMIO_BV_LIST main;
        result = create_concatenated_bitstream(&chain, main, false, false, scheme, &ccf, false, nullptr);
        // Stays true for an empty chain; one element of another family is enough to make it false
        // for the whole line.
        bool all_advanced = true;
        for (const PGM_CHAIN_ELEMENT* e : chain) all_advanced = all_advanced && e->is_advanced_family();

        // A combined bitstream of a design compiled for early I/O release
        // (generator option 128) with the processor system first: a warning
        // per such element. Elements outside the generator flow have no
        // generator options.
        if (result && !pr_page && !ccf.get_create_hps_iocsr_file()) {
            for (size_t k = 0; k < chain.size(); ++k) {
                const PGM_CHAIN_ELEMENT* e = chain[k];
                if (e == nullptr || e->get_device() == nullptr || !e->get_device()->get_fbgen_flow()) continue;
                bool hps_first = false;
                if (!e->support_hps_iocsr(false, &hps_first, true) || !hps_first) continue;
                char value[4] = {};
                uint32_t n_bits = 0;
                if (!e->get_bitstream_fbgen_option_data(128, value, sizeof value, &n_bits)) continue;
                PGMIO_CHECK(SOURCE_F2P_LOGICAL_PAGE_BUILD, n_bits == 1, "n_bits == 1");
                if ((value[0] & 1) != 0)
                    pgmio_post(pgmio_msg_hps_iocsr_early_io_release_option_set(e->get_path().fullpath(), int(k + 1)));
            }
        }
        if (result && ccf.get_create_hps_iocsr_file() && chain.size() == 1 && i == 0 && !pr_page) {
            // The element's SDM-HPS image flag comes from the assembler's
            // device information, which this build's elements do not keep:
            // sdm_hps stays false.
            if (page != 0) {
                ccf.set_create_hps_iocsr_file(false);
            } else {
                bool hps_first = false;
                first->support_hps_iocsr(true, &hps_first, true);
                result = hps_first;
            }
        }

        PGMIO_BV_LIST periphery, core;
        bool split = false;
        if (result && first != nullptr && !pr_page &&
            (first->get_cvp_pcie_enabled_flag() || create_cvp_files || ccf.get_create_hps_iocsr_file() ||
             create_hps_iocsr || split_core_file)) {
            if ((page != 0 && !split_core_file) || chain.size() != 1 || i != 0) {
                post(pgmio_msg_cvp_not_enabled(first->get_path().str(),
                                               first->get_device() ? first->get_device()->get_name() : ""));
                result = false;
            } else {
                // Tells the two outcomes apart: split means separate periphery and core pages,
                // while split_core_file sends the core to a file and leaves the periphery as the
                // page itself.
                split = !split_core_file;
                if (first_info == nullptr || !first_info->support_ba_flow) {
                    PGMIO_BV_LIST copy;
                    // The extraction gets deep copies, because main is still needed for the full
                    // page and its vectors are freed separately.
                    for (PGMIO_BIT_VECTOR* v : main) copy.push_back(new PGMIO_BIT_VECTOR(*v));
                    extract_cvp_bitstream(&ccf, first, copy, periphery, core);
                    delete_all(copy);
                    // For an encrypted design that also decrypts partial reconfiguration data,
                    // with no external encryption, the IV is read from the first option frame of
                    // the periphery, and the search stops there.
                    if (first->encrypt_bitstream() && first->decrypt_pr_bitstream() &&
                        !first->get_external_encrption()) {
                        for (const PGMIO_BIT_VECTOR* v : periphery) {
                            if (v->get_type() != PGMIO_OPTION_FRAME) continue;
                            PGMIO_F2P builder(first->get_device(), first->get_user_display_name());
                            builder.get_iv(first, v);
                            break;
                        }
                    }
                } else {
                    PGMIO_CHECK(SOURCE_F2P_LOGICAL_PAGE_BUILD, first->get_bv_list(sdm_hps ? 0 : 1) != nullptr,
                                "first_element_in_chain->get_bv_list(sdm_hps ? 0 : 1) != NULL");
                    PGMIO_CHECK(SOURCE_F2P_LOGICAL_PAGE_BUILD, first->get_bv_list(sdm_hps ? 1 : 0) != nullptr,
                                "first_element_in_chain->get_bv_list(sdm_hps ? 1 : 0) != NULL");
                    if (first->encrypt_bitstream()) {
                        // The assembler's SOF options are not kept: the design
                        // reads as compiled without encryption.
                        post(pgmio_msg_finalize_encryption_but_encryption_disabled(first->get_path().str()));
                        result = false;
                    } else {
                        // With sdm_hps false, the element's list 1 supplies the periphery and list
                        // 0 the core. Both are copied, so the element keeps its own vectors.
                        first->copy_reverse_bv_list(&periphery, false, false, sdm_hps ? 0 : 1);
                        first->copy_reverse_bv_list(&core, false, false, sdm_hps ? 1 : 0);
                    }
                }
                if (result && split) {
                    *cvp_core_page = new PGMIO_LOGICAL_PAGE(1);
                    (*cvp_core_page)->set_bv_list(core, 0);
                    // The core page now holds these vectors; clearing without deleting keeps the
                    // cleanup from freeing them. Being handed over here, the core is neither
                    // compressed nor packetized below.
                    core.clear();
                }
            }
        }

        if (result && split_core_file && !pr_page) {
            delete_all(main);
            // From here on main is the periphery, so that is what gets compressed or packetized
            // and stored in the page. The full bitstream had to be freed first, since the swap
            // leaves its list in periphery.
            main.swap(periphery);
            const FIO_PATH output = ccf.get_output_file();
            const std::string user = file_name_component(ccf.get_page_user_name(page));
            // Output base "out", user name "app" and page 1 give "out_app_page1.core.rbf";
            // snprintf cuts anything longer than 1023 characters.
            char name[1024];
            // Mended: the page's user name is one file-name component, so the
            // core file stays in the output folder.
            if (sdm_hps)
                std::snprintf(name, sizeof name, "%s_%s.core.rbf", output.base().c_str(), user.c_str());
            else
                std::snprintf(name, sizeof name, "%s_%s_page%d.core.rbf", output.base().c_str(), user.c_str(),
                              static_cast<int>(page));
            result = write_core_file(core, output.full_directory() + name);
        }

        // Compression and packetizing exclude each other. Main and periphery are treated alike
        // because they end up in separate pages. Partial reconfiguration pages can be compressed
        // but are not packetized.
        if (m_adv_dynamic_cmp) {
            if (result) {
                ccf.set_pfl_cfi_pof_version(4);
                result = adv_dynamic_compress_bitstream(main, all_advanced);
                if (result && split) result = adv_dynamic_compress_bitstream(periphery, all_advanced);
            }
        } else if (result && !pr_page && must_packetize(ccf)) {
            const bool lnst =
                scheme == PGMIO_CONFIG_LNST8 || scheme == PGMIO_CONFIG_LNST16 || scheme == PGMIO_CONFIG_LNST32;
            // Mended: a device without the LNST scheme reached the LNST packetizer (an internal error); refused.
            for (size_t k = 0; lnst && result && k < chain.size(); ++k) {
                const DIZ_IVOICE* device = chain[k] != nullptr ? chain[k]->get_device() : nullptr;
                // A device without PCF information is passed over rather than refused.
                if (device == nullptr || device->get_pcf_info() == nullptr ||
                    device->is_config_scheme_supported(scheme))
                    continue;
                pgmio_prompt(pgmio_msg_device_does_not_support_specified_mode(device->get_name(),
                                                                              pgmio_config_scheme_name(scheme)));
                // Also ends the loop, whose condition tests result, so only the first unsupported
                // device is reported.
                result = false;
            }
            if (result && lnst) ccf.set_pfl_cfi_pof_version(5);
            if (result) packetize_bitstream(main, lnst);
            if (result && split) packetize_bitstream(periphery, lnst);
        }

        if (split && result && !pr_page) {
            *cvp_periph_page = new PGMIO_LOGICAL_PAGE(1);
            (*cvp_periph_page)->set_bv_list(periphery, 0);
            periphery.clear();
        }
        if (result) {
            (*page_out)->set_bv_list(main, i);
            main.clear();
        }
        // After success the lists handed to pages are empty, so this frees only leftovers; after a
        // failure it frees everything the line had built.
        delete_all(main);
        delete_all(periphery);
        delete_all(core);
    }

    if (result && scheme == PGMIO_CONFIG_AP && !pr_page) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf.get_device_chain(0, page);
        if (other_chain_used) active_parallel_stitch(*page_out, &chain);
        if (!chain.empty()) {
            PGM_CHAIN_ELEMENT* last = chain.back();
            PGMIO_F2P builder(last->get_device(), last->get_user_display_name());
            builder.set_force_remote_update_bit(ccf.is_apnd_remote_update() || ccf.is_base_remote_update());
            builder.set_pgm_mode(PGMIO_CONFIG_AP);
            // The page keeps its vectors; the count is rewritten in place.
            PGMIO_BV_LIST line = (*page_out)->get_bv_list(0);
            // The copied list shares its pointers with the page, so changes to the vectors reach
            // the page, while adding or removing entries would not.
            builder.update_bitstream_count(last, line, last, &ccf, false);
        }
    }
    if (!result) {
        // Deleting null is harmless, so it does not matter how far the build got.
        delete *page_out;
        delete *cvp_periph_page;
        delete *cvp_core_page;
        *page_out = *cvp_periph_page = *cvp_core_page = nullptr;
    }
    return result;
}

void PGMIO_F2P::active_parallel_stitch(PGMIO_LOGICAL_PAGE*& page, const std::vector<PGM_CHAIN_ELEMENT*>* /*chain*/)
{
    PGMIO_CHECK(SOURCE_F2P_LOGICAL_PAGE_BUILD, page != nullptr, "page != NULL");
    const PGMIO_BV_LIST master = page->get_bv_list(0);
    uint64_t master_bits = 0;
    for (const PGMIO_BIT_VECTOR* v : master) master_bits += v->get_bit_size();
    PGMIO_CHECK(SOURCE_F2P_LOGICAL_PAGE_BUILD, master_bits % 8 == 0, "conf_master_size % 8 == 0");
    // A page narrower than three lines has empty lines 1 and 2.
    const PGMIO_BV_LIST none;
    const PGMIO_BV_LIST line1 = page->get_n_lines() > 1 ? page->get_bv_list(1) : none;
    const PGMIO_BV_LIST line2 = page->get_n_lines() > 2 ? page->get_bv_list(2) : none;
    PGMIO_BV_LIST spliced;
    word_wide_splice(line1, line2, spliced);
    if ((master_bits / 8) % 2 != 0) spliced.push_back(new PGMIO_BIT_VECTOR(8, true, PGMIO_GENERAL_BV_FRAME));
    // Copies are needed because the old page holds the originals and is deleted below.
    for (const PGMIO_BIT_VECTOR* v : master) spliced.push_back(new PGMIO_BIT_VECTOR(*v));
    auto merged = std::make_unique<PGMIO_LOGICAL_PAGE>(1);
    merged->set_bv_list(spliced, 0);
    delete page;
    page = merged.release();
}
