// The conversion output writer: programming-object road and raw road.
#include <algorithm>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core_settings.h"
#include "core_fileio.h"
#include "pgm_enum_name_tables.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_conversion_writer_export.h"
#include "pgmio_conversion_writer_internal.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_output_writers_export.h"
#include "pgmio_page_builder.h"
#include "pgmio_pof_internal.h"
#include "pgmio_sdm_firmware.h"
#include "pgmio_security_export.h"
#include "pgmio_side_files_export.h"
#include "prog_common.h"
#include "prog_devices.h"

namespace {

constexpr const char* SOURCE_CONVERSION_WRITER = PGMIO_POF_SOURCE;

// Takes ownership of the message: it is posted once and then freed, even if post() throws. A null
// message is skipped.
template <class M>
void post(M* msg)
{
    std::unique_ptr<M> owned(msg);
    if (owned) owned->post();
}

// The path a writer that replaces extensions without `ext` gives.
std::string path_with_extension(const FIO_PATH& path, const char* ext)
{
    FIO_PATH p = path;
    // The match is a case-sensitive substring test, so an extension that merely contains ext is
    // kept as it is. With ext "rbf", "rbf" stays and "bin" is replaced.
    if (p.extension().find(ext) == std::string::npos) p.extension(ext);
    return p.fullpath();
}

// Step 1: the output path of a PPB job takes its extension from the base.
void rewrite_ppb_output(FIO_PATH& output)
{
    const std::string base = output.base();
    const size_t dot = base.rfind('.');
    // A base without a dot leaves the path as it was. Otherwise the split is at the last dot:
    // "a.b.ppb" gives base "a.b" and extension "ppb".
    if (dot == std::string::npos) return;
    const std::string ext = base.substr(dot + 1);
    output.base(base.substr(0, dot));
    output.extension(ext);
}

// Kind text of one vector of the DAT file.
std::string dat_kind(const PGMIO_BIT_VECTOR* bv)
{
    std::string text;
    const uint32_t fbgen = bv->get_fbgen_block_type();
    // The bounds keep the index inside the name table. Block type 0 counts as no FBGEN block, so
    // only the vector type can then name the frame.
    if (fbgen >= 1 && fbgen <= 95) text = "FBGEN " + NPCF_BLOCK_NAMES[fbgen];
    const int type = bv->get_type();
    if (type >= 0 && type < 28) {
        // The FBGEN name comes first when there is one, with the vector type in brackets after it;
        // otherwise the type name stands alone.
        if (text.empty())
            text = PGMIO_BIT_VECTOR_TYPE_NAMES[type];
        else
            text += " (" + PGMIO_BIT_VECTOR_TYPE_NAMES[type] + ")";
    }
    if (text.empty()) text = "UNKNOWN FRAME (both PGMIO and FBGEN)";
    return text;
}

// Dumps the vectors as text, one headed block each. A failure at any stage clears w.result, posts
// the system error and still adds a line to the caller's list, worded as a failure.
void write_dat(PGMIO_CONVERSION_RUN& w, const PGMIO_BV_LIST& d)
{
    int per_line = cfg_get_int_value("PGMIO_DAT_BYTE_COUNT_PER_LINE", 2);
    // Only 1, 2, 4, 8 and 16 bytes per line are accepted; a setting such as 3 or 0 falls back to
    // 2.
    if (per_line != 1 && per_line != 2 && per_line != 4 && per_line != 8 && per_line != 16) per_line = 2;
    // Written beside the output and renamed, so a failure leaves no part.
    const std::string path = w.output.fullpath();
    std::string temp;
    const int fd = fio_create_temp_beside(path, temp);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (file == nullptr) {
        // errno is saved first because the close and discard below may overwrite it. Both a failed
        // temporary file and a failed fdopen arrive here, and only the second has a descriptor to
        // close.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
            fio_discard_temp(temp);
        }
        w.result = false;
        post(pgmio_msg_file_io_error(fio_output_error_text(path, error)));
        w.describe("Fail to generate ICD DAT File", path, true);
        return;
    }
    std::string previous;
    int index = 0;
    // The list holds the bitstream back to front, so walking it in reverse prints the blocks in
    // file order.
    for (auto it = d.rbegin(); it != d.rend(); ++it) {
        const PGMIO_BIT_VECTOR* bv = *it;
        const std::string kind = dat_kind(bv);
        // The index counts neighbours of the same kind and restarts whenever the kind changes:
        // kinds A, A, B, A get 0, 1, 0, 0. The first block gets 0 because dat_kind never returns
        // an empty text.
        index = (kind == previous) ? index + 1 : 0;
        previous = kind;
        const uint32_t n_bytes = bv->get_bit_size() / 8;
        char header[512];
        std::snprintf(header, sizeof header, "%s - Index %d - %u Bytes", kind.c_str(), index, n_bytes);
        PROG_COMMON::print_dat_file(file, header, bv->get_base_address(), n_bytes, static_cast<uint32_t>(per_line));
    }
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    int error = errno;
    // fclose stands first in the condition so that the file is closed even after a failed flush.
    // Its own error counts only if nothing failed earlier, which keeps the first cause for the
    // message.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) fio_discard_temp(temp);
    // The rename comes only after a clean flush and close, so buffered data that could not be
    // written never replaces an existing file at path.
    if (ok && !fio_commit_temp(temp, path)) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        w.result = false;
        post(pgmio_msg_file_io_error(fio_output_error_text(path, error)));
        w.describe("Fail to generate ICD DAT File", path, true);
        return;
    }
    w.describe("ICD DAT File", path, true);
}

// Signing of the raw road's bitstream: E's signing settings, when it has
// any, run the signing program on D's bytes.
bool sign_raw_bitstream(PGMIO_CONVERSION_RUN& w, PGM_CHAIN_ELEMENT* e, PGMIO_BV_LIST& d)
{
    std::vector<std::string> settings;
    std::string key_file;
    bool remove_key = false;
    const std::string sof = w.ccf.get_sof_file(0, 0, 0).fullpath();
    if (!e->get_signing_settings(settings, key_file, sof, remove_key, false)) return false;
    bool ok = true;
    // No settings means the element is not to be signed, which counts as success and leaves the
    // bytes untouched.
    if (!settings.empty()) {
        pgmio_debug_print(2, "Sign single image when generating rbf/hex/ttf");
        // Signed in place: the vectors stay the page's. Mended: the page's
        // list (its back is the start) goes to the program in file order.
        PGMIO_BV_LIST file_order(d.rbegin(), d.rend());
        ok = pgmio_run_signing_command(file_order, settings, "sign");
    }
    // The key file goes whether signing succeeded or not, but only when get_signing_settings asked
    // for its removal.
    if (!key_file.empty() && remove_key) std::remove(key_file.c_str());
    return ok;
}

// Writes the raw outputs from page 0. The order matters: the RSU rewrite changes the bytes,
// signing covers the result, and the certificate and alias key tweak come after that. The files
// are then written one by one, and the first writer that fails ends the road, leaving the earlier
// files in place.
void raw_road(PGMIO_CONVERSION_RUN& w)
{
    PGMIO_FILE_OPTIONS& o = *w.options;
    if (w.precheck_failed) return;
    // When the caller collects output lines, a run marked did_not_fit does not stop the raw files:
    // the result is set back to true. Any other earlier failure ends the road at the next line.
    if (w.written != nullptr && w.did_not_fit) w.result = true;
    if (!w.result) return;
    if (w.pages.empty() || w.pages[0] == nullptr) return;
    // d is a separate list of pointers to the page's vectors. Appending to d leaves the page's
    // list alone, while changing a vector's bytes through d changes the page too.
    PGMIO_BV_LIST d = w.pages[0]->get_bv_list(0);
    const bool any_raw = o.create_ttf_file() || o.create_rbf_file() || o.create_hex_file() || o.create_flhex_file() ||
                         w.ccf.get_sof_rpd();
    if (!any_raw) {
        // The DAT file is made on this branch alone, so it shows the page's vectors before any
        // signing or certificate.
        if (o.create_dat_file()) write_dat(w, d);
        return;
    }

    PGM_CHAIN_ELEMENT* e = w.ccf.get_element(0, 0, 0);
    PGMIO_CHECK(SOURCE_CONVERSION_WRITER, e, "e");
    if (w.ccf.get_sof_rpd() && w.ccf.is_rsu_upgrade()) {
        // The page's own list is rewritten: the vectors it drops are deleted.
        PGMIO_BV_LIST line = w.pages[0]->get_bv_list(0);
        w.result = pgmio_create_rsu_upgrade_image(line, w.ccf, e, w.ccf.get_fw_source(0, 0, 0), w.mode);
        // The new list is handed back even when the rewrite failed, because the old one may still
        // point to deleted vectors. The result is tested only afterwards.
        w.pages[0]->set_bv_list(line, 0);
        d = line;
        if (!w.result) return;
    }
    if (!sign_raw_bitstream(w, e, d)) {
        w.result = false;
        return;
    }
    // The engineering loader and certificate follow the signed bitstream
    // (certificate first, as the list gives them back to front); this road
    // owns them until the files are written.
    std::deque<PGMIO_BIT_VECTOR*> cert_list;
    // d holds plain pointers to the certificate vectors, so this owner has to live until the last
    // writer that reads d has returned.
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> cert_owner;
    if (pgmio_add_engineering_cert(e, &cert_list)) {
        PGMIO_CHECK(SOURCE_CONVERSION_WRITER, cert_list.size() > 0, "eng_cert_bitstream.size() > 0");
        for (PGMIO_BIT_VECTOR* bv : cert_list) cert_owner.emplace_back(bv);
        if (cert_list.size() >= 2) d.push_back(cert_list[1]);
        d.push_back(cert_list[0]);
    }
    pgmio_apply_alias_key_tweak(d, w.ccf.get_alias_key_tweak());

    // A raw binary file alone (no CRC field, no other raw output) goes from
    // the vectors to the file, without a joined copy of the bitstream.
    if (w.mode != PGMIO_CONFIG_AP && o.create_rbf_file() && !o.create_fif_file() && !o.create_ttf_file() &&
        !o.create_hex_file() && !o.create_flhex_file() && !w.ccf.get_sof_rpd()) {
        // The FIF case is kept off this shortcut because the CRC it needs is calculated over the
        // joined bitstream.
        if (!pgmio_write_binary_file_of_list(w.output, d, o.get_use_gz_compression())) {
            w.result = false;
            return;
        }
        w.describe("Raw Binary File", path_with_extension(w.output, "rbf"), true);
        if (o.create_signature_file())
            pgmio_write_hash_signature_report(FIO_PATH(path_with_extension(w.output, "rbf")), &w.ccf, 0);
        return;
    }

    // b is the joined bitstream that the TTF, RBF and HEX writers share. AP mode fills it from the
    // built page data, the other modes from d.
    std::unique_ptr<PGMIO_BIT_VECTOR> b;
    if (w.mode != PGMIO_CONFIG_AP) {
        b.reset(PGMIO_BIT_VECTOR::reverse_byte_stitch(d, o.create_flhex_file()));
    } else {
        w.ccf.set_page(0);
        PGMIO_LOGICAL_ADDR_DATA* page = nullptr;
        if (!pgmio_build_page_data(w.pages[0], &page, w.ccf, false, 0) || page == nullptr) {
            w.result = false;
            return;
        }
        // The page data is owned from here on and freed at the end of this block; b keeps its own
        // copy of the bits. The endian change must come before that copy.
        std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> keep(page);
        page->change_endian(PGMIO_LOGICAL_ADDR_DATA::PGMIO_EXTERNAL_ENDIAN);
        b = std::make_unique<PGMIO_BIT_VECTOR>(page->get_n_bits_used(), true, PGMIO_GENERAL_BV_FRAME);
        PGMIO_BIT_VECTOR::bit_copy(page->get_data(), page->get_offset(), b->get_base_address(), 0,
                                   page->get_n_bits_used());
    }
    // FLHEX excludes the other raw outputs because reverse_byte_stitch is told about it and b is
    // joined for that one format only.
    PGMIO_CHECK(SOURCE_CONVERSION_WRITER,
                !o.create_flhex_file() || !(o.create_ttf_file() || o.create_rbf_file() || o.create_dat_file() ||
                                            o.create_hex_file() || w.ccf.get_sof_rpd()),
                "error while creating flhex file - Illegal option");

    // Stays 0 unless both an RBF and a FIF file are requested. The FIF writer at the end receives
    // the same value as the RBF file.
    uint32_t crc = 0;
    if (o.create_ttf_file()) {
        if (!pgmio_write_ttf_file(w.output, *b)) {
            w.result = false;
            return;
        }
        w.describe("Tabular Text File ; ", path_with_extension(w.output, "ttf"), false);
    }
    if (o.create_rbf_file()) {
        if (o.create_fif_file()) {
            crc = PROG_COMMON::lsb_calculate_crc32(b->get_base_address(), 0, b->get_bit_size(), 0, 0xC8DF352Fu, false,
                                                   true);
            pgmio_debug_print(2, "RBF crc32 = 0x%08X bit_size = %d", crc, static_cast<int>(b->get_bit_size()));
        }
        // The CRC field lies at bytes 16 to 19: a shorter bitstream cannot
        // carry it and is refused instead of stopping the process.
        if (crc != 0 && b->get_byte_size() < 16 + 4) {
            // The field needs 16 + 4 = 20 bytes: a bitstream of 19 bytes is refused, one of 20 is
            // accepted.
            post(pgmio_msg_file_io_error(path_with_extension(w.output, "rbf")));
            w.result = false;
            return;
        }
        if (!pgmio_write_binary_file_with_crc32(w.output, *b, o.get_use_gz_compression(), crc, 16)) {
            w.result = false;
            return;
        }
        w.describe("Raw Binary File", path_with_extension(w.output, "rbf"), true);
        // The report vouches for the raw binary file as written (its path may
        // differ from the output path by its extension); its result is not
        // the conversion's.
        if (o.create_signature_file())
            pgmio_write_hash_signature_report(FIO_PATH(path_with_extension(w.output, "rbf")), &w.ccf, 0);
    }
    if (o.create_hex_file() || o.create_flhex_file()) {
        // The HEX file keeps a HEX extension of the output; any other
        // becomes "hexout", so that it never replaces the raw binary file
        // written to the same output path.
        FIO_PATH hex = w.output;
        if (hex.extension().find("hex") == std::string::npos) hex.extension("hexout");
        if (!pgmio_write_bit_vector_hex_file(hex, *b, o)) {
            w.result = false;
            return;
        }
        w.describe("Hexadecimal (Orvix-format) File ; ", hex.fullpath(), false);
    }
    if (w.ccf.get_sof_rpd()) {
        PGMIO_CHECK(SOURCE_CONVERSION_WRITER, w.ccf.get_device_chain(0, 0).size() == 1, "chain.size() == 1");
        const PGMDEV_DEVICE_INFO* info = e->get_device() ? e->get_device()->get_info() : nullptr;
        // The RPD data are joined again from this list after the image pointers are updated. b was
        // joined before that, so the files already written do not carry these updates.
        PGMIO_BV_LIST list = d;
        // Mended: a raw binary input (one block, no firmware section for the pointers) hit an internal error.
        if (info != nullptr && info->is_on("support_rsu_upgrade") &&
            (list.empty() || list.back() == nullptr || list.back()->get_type() != PGMIO_CMF_DESCRIPTOR)) {
            // get_device() can be used without a test here, because info is non-null only when the
            // device is.
            post(pgmio_msg_invalid_input_file(
                "raw binary", e->get_path().fullpath(),
                "A Raw Programming Data File of " + e->get_device()->get_name() +
                    " needs the image pointers of its firmware, which only its SRAM Object File (.sof) gives; "
                    "convert the SRAM Object File instead."));
            w.result = false;
            return;
        }
        if (info != nullptr && info->is_on("support_rsu_upgrade")) {
            const bool app_image = !w.ccf.get_app_image_path().empty();
            // Three cases: an application image, alone or given by path, takes the upgrade update;
            // so does an RSU upgrade at start address 0; everything else takes the general update,
            // the only one given the start address. An RSU upgrade at 0x100000 without an
            // application image therefore lands in the last branch.
            if (w.ccf.is_app_image_only() || app_image) {
                PGMIO_F2P::update_upgrade_cmf_main_image_pointers(list, 0, !w.ccf.is_app_image_only(), app_image);
                // The file is still written.
                if (o.get_start_address() != 0 && app_image) {
                    post(pgmio_msg_k10_rsu_upgrade_combined_bs_only_accept_addr_0());
                    w.result = false;
                }
            } else if (o.get_start_address() == 0 && w.ccf.is_rsu_upgrade()) {
                PGMIO_F2P::update_upgrade_cmf_main_image_pointers(list, 0, !w.ccf.is_app_image_only(), true);
            } else {
                PGMIO_F2P::update_cmf_main_image_pointers(
                    w.ccf, list, o.get_start_address(),
                    {true, false, false, w.ccf.is_rsu_upgrade(), w.ccf.is_firmware_only(), o.get_relative_address()});
            }
        }
        std::unique_ptr<PGMIO_BIT_VECTOR> rpd(PGMIO_BIT_VECTOR::reverse_byte_stitch(list, false));
        // Mended: an image placed at a start address from which its data run
        // past the 32-bit address space was written all the same.
        if (uint64_t(o.get_start_address()) + rpd->get_byte_size() > 0x100000000ull) {
            // The sum is made in 64 bits so that it cannot wrap. From 0xFFFFFF00, 256 bytes end
            // exactly at the limit and pass, while 257 bytes are refused.
            pgmio_prompt(pgmio_msg_bad_addr_specified());
            PGMIO_HEX_RANGE_CONTEXT::explain(o.get_start_address(), rpd->get_byte_size(), true);
            w.result = false;
            return;
        }
        // The size is passed in bits and multiplied in 64 bits: 0x20000000 bytes are already
        // 0x100000000 bits, more than 32 bits can hold.
        if (!pgmio_write_raw_data_file(w.output, rpd->get_base_address(), rpd->get_byte_size() * 8ull, 0, 0,
                                       w.ccf.get_rpd_little_endian())) {
            w.result = false;
            return;
        }
    }
    if (o.create_fif_file()) {
        if (e->compress_bitstream()) {
            pgmio_debug_print(2, "FIF does not support compressed rbf");
            w.result = false;
            return;
        }
        FIO_PATH fif = w.output;
        w.result = PGMIO_FIF_INTERFACE::pgmio_fif_write(fif, d, &w.ccf, crc);
    }
}

}  // namespace

// Adds one line to the caller's list of outputs, or does nothing when the caller passed no list. A
// ratio of 0 is left out. With ratio 40, "Raw Binary File" becomes "Raw Binary File , Compression
// Ratio = 40 ; " followed by the path.
void PGMIO_CONVERSION_RUN::describe(const std::string& kind, const std::string& path, bool with_ratio)
{
    if (written == nullptr) return;
    std::string line = kind;
    if (with_ratio && ratio != 0) line += " , Compression Ratio = " + std::to_string(ratio);
    // Some kinds already end in the separator, and it must not appear twice. The length test comes
    // first because size() - 3 would wrap on a shorter text.
    if (line.size() < 3 || line.compare(line.size() - 3, 3, " ; ") != 0) line += " ; ";
    written->push_back(line + path);
}

// Replaces every byte outside ASCII letters, digits, '-', '_' and '.' with '_', so the length
// stays the same: "My Design/v1.2" gives "My_Design_v1.2". Different names can give the same
// result, as "a b" and "a/b" do.
std::string pgmio_safe_file_component(const std::string& name)
{
    std::string safe = name;
    for (char& c : safe) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) c = '_';
    }
    // A leading dot is replaced as well, so ".." becomes "_." and cannot name the parent
    // directory. An empty name stays empty.
    if (!safe.empty() && safe[0] == '.') safe[0] = '_';
    return safe;
}

bool pgmio_write_conversion_outputs(std::vector<PGMIO_LOGICAL_PAGE*>& pages, std::vector<PGMIO_LOGICAL_PAGE*>& pr_pages,
                                    PGMIO_CCF& ccf, std::vector<std::string>* written, uint32_t ratio)
{
    PGMIO_CONVERSION_RUN w(pages, pr_pages, ccf, written, ratio);
    w.options = ccf.get_file_options();
    PGMIO_CHECK(SOURCE_CONVERSION_WRITER, w.options != nullptr, "file_options");
    w.mode = w.options->get_mode();
    w.output = ccf.get_output_file();
    if (w.options->create_ppb_file()) rewrite_ppb_output(w.output);

    // The programming-object road runs first because raw_road reads the result and the flags held
    // in w before it decides whether to write.
    if (w.options->create_pof_file() || w.options->create_pfl_file()) pgmio_conversion_pof_road(w);
    raw_road(w);
    if (w.incomplete) post(pgmio_msg_incomplete_bitstream_generation());
    return w.result;
}

// Wraps loose vectors in a temporary page and runs the normal conversion on it. The vectors are
// copied because that conversion may sign or rewrite them in place, so the caller's bytes stay
// unchanged. The list must not hold null entries.
bool pgmio_write_pages_from_bit_vectors(const PGMIO_BV_LIST& list, PGMIO_CCF& ccf, std::vector<std::string>* written,
                                        uint32_t ratio)
{
    const uint32_t width = std::max<uint32_t>(ccf.get_width(), 1);
    auto page = std::make_unique<PGMIO_LOGICAL_PAGE>(width);
    PGMIO_BV_LIST copies;
    for (const PGMIO_BIT_VECTOR* bv : list) {
        // The copy gets the general frame type whatever the source had, so the CMF descriptor test
        // in raw_road does not recognise it.
        auto* copy = new PGMIO_BIT_VECTOR(bv->get_bit_size(), true, PGMIO_GENERAL_BV_FRAME);
        copy->set_padding(bv->get_padding());
        // An empty vector is skipped, since its base address may be null and memcpy needs valid
        // pointers even for zero bytes.
        if (copy->get_byte_size() > 0)
            std::memcpy(copy->get_base_address(), bv->get_base_address(), copy->get_byte_size());
        copies.push_back(copy);
    }
    // The width was raised to at least 1 above; with 0, this subtraction would wrap to a huge
    // index.
    page->set_bv_list(copies, width - 1);
    // The vector only borrows the page, which the unique_ptr keeps alive until the conversion has
    // returned.
    std::vector<PGMIO_LOGICAL_PAGE*> pages = {page.get()};
    std::vector<PGMIO_LOGICAL_PAGE*> pr_pages;
    return pgmio_write_conversion_outputs(pages, pr_pages, ccf, written, ratio);
}
