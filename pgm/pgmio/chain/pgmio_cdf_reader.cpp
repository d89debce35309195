// Reading chain description files, JCF and KCF files into new chain elements.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core_messages.h"
#include "jtag_link.h"
#include "pgmio_cdf_export.h"
#include "pgmio_cdf_internal.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "prog_devices.h"
#include "prog_famdb.h"

namespace {

const char* const SOURCE_CDF_READER = "pgm/pgmio/pgmio_cdf";

typedef std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> OWNED_CHAIN;

template <class M>
void post(M* raw)
{
    std::unique_ptr<M> msg(raw);
    if (msg) msg->post();
}

// Whether neither the device index nor the flash database knows the name.
bool unknown_device_name(const std::string& name)
{
    return DIZ_IVOICE_INDEX::lookup_device(name) == nullptr &&
           DIZ_IVOICE_INDEX::lookup_device(pgmio_upper(name)) == nullptr &&
           GFPDB_HELPER::get_flash_manager(name, true, false) == nullptr;
}

bool is_family(const DIZ_IVOICE* device, DEV_FAMILY_ENUM family)
{
    return device != nullptr && device->get_user_family_type() == family;
}

bool starts_with_nocase(const std::string& text, const char* prefix)
{
    return pgmio_lower(text).rfind(pgmio_lower(prefix), 0) == 0;
}

std::string mfr_code_text()
{
    char text[8];
    std::snprintf(text, sizeof text, "%02x", PGMIO_CDF::MFR_CODE);
    return text;
}

void hand_over(OWNED_CHAIN& owned, std::vector<PGM_CHAIN_ELEMENT*>& chain)
{
    for (auto& e : owned) chain.push_back(e.release());
    owned.clear();
}

// One device line of a chain description file, as read.
struct CDF_LINE {
    std::string action;
    std::string mfr;
    std::string name;
    std::string path;
    std::string file;
    bool mfrspec = false;
    int opmask = 0;
    std::vector<std::string> sec_devices;
    bool first_sec_quoted_empty = false;
    std::vector<int> child_masks;
    std::string ips, ekp, sfl, prpof, fuse;
    std::vector<std::string> pfl;
    int prpof_opmask = 0;
    int fuse_opmask = 0;
};

enum class LINE_RESULT { OK, SYNTAX, FAILED };

// Reads the items of one device line after "p". `tok` holds the token after
// the last item recognised.
LINE_RESULT read_cdf_line(PGMIO_CDF_IFILE& in, std::string& tok, const std::string& default_mfr, CDF_LINE& line)
{
    auto file_item = [&](const char* key, std::string& value) {
        if (tok != key) return;
        in.read_token(value);
        in.read_token(tok);
    };
    auto number_item = [&](int& value) {
        in.read_number(value);
        return !in.m_bad_number;
    };

    in.read_token(tok);
    if (tok != "actioncode") return LINE_RESULT::SYNTAX;
    in.read_token(line.action);
    in.read_token(tok);
    if (tok != "device") return LINE_RESULT::SYNTAX;
    in.read_token(tok);
    line.mfr = default_mfr;
    if (tok == "mfrcode") {
        in.read_token(line.mfr);
        in.read_token(tok);
    }
    if (line.mfr != mfr_code_text()) return LINE_RESULT::SYNTAX;
    if (tok != "partname") return LINE_RESULT::SYNTAX;
    in.read_token(line.name);
    if (line.name.empty() || in.refuse_long_name(line.name)) return LINE_RESULT::SYNTAX;
    in.read_token(tok);
    file_item("path", line.path);
    file_item("file", line.file);
    if (tok != "mfrspec") return LINE_RESULT::OK;

    line.mfrspec = true;
    in.read_token(tok);
    if (tok != "opmask" || !number_item(line.opmask)) return LINE_RESULT::SYNTAX;
    in.read_token(tok);
    if (tok == "sec_device") {
        std::string name;
        in.read_token(name);
        line.first_sec_quoted_empty = name.empty() && in.last_quoted();
        if (in.refuse_long_name(name)) return LINE_RESULT::SYNTAX;
        line.sec_devices.push_back(name);
        in.read_token(tok);
        while (starts_with_nocase(tok, "cfi")) {
            if (in.refuse_long_name(tok)) return LINE_RESULT::SYNTAX;
            line.sec_devices.push_back(tok);
            in.read_token(tok);
            // Bounded here, before the list grows further.
            if (line.sec_devices.size() > PGMIO_CDF::MAX_CHILD_ITEMS) return LINE_RESULT::SYNTAX;
        }
        // 16 flash devices fill the 256 child slots.
        if (line.sec_devices.size() > PGMIO_CDF::MAX_CHILD_ITEMS) return LINE_RESULT::SYNTAX;
    }
    if (tok == "child_opmask") {
        int count = 0;
        if (!number_item(count)) return LINE_RESULT::SYNTAX;
        // Mends a fixed room of 16 masks overrun by a larger count.
        if (count < 0 || static_cast<unsigned>(count) > PGMIO_CDF::MAX_CHILD_ITEMS) return LINE_RESULT::SYNTAX;
        for (int i = 0; i < count; ++i) {
            int mask = 0;
            if (!number_item(mask)) return LINE_RESULT::SYNTAX;
            line.child_masks.push_back(mask);
        }
        in.read_token(tok);
    }
    if (tok == "fullpath") {
        in.read_token(line.file);
        line.path.clear();
        in.read_token(tok);
    }
    file_item("ipspath", line.ips);
    file_item("ekppath", line.ekp);
    if (tok == "pflpath") {
        const size_t n = line.sec_devices.size();
        std::string f;
        in.read_token(f);
        line.pfl.push_back(f);
        for (size_t k = 1; n > 1 && k < n; ++k) {
            in.read_token(f);
            line.pfl.push_back(f);
        }
        in.read_token(tok);
    }
    file_item("sflpath", line.sfl);
    file_item("prpofpath", line.prpof);
    if (tok == "prpofopmask") {
        if (!number_item(line.prpof_opmask)) return LINE_RESULT::SYNTAX;
        in.read_token(tok);
    }
    if (tok == "bkypath" || tok == "fusepath") {
        in.read_token(line.fuse);
        in.read_token(tok);
    }
    if (tok == "bkyopmask" || tok == "fuseopmask") {
        if (!number_item(line.fuse_opmask)) return LINE_RESULT::SYNTAX;
        in.read_token(tok);
    }
    return LINE_RESULT::OK;
}

void post_missing(const FIO_PATH& missing, const FIO_PATH& cdf, bool partial)
{
    if (partial)
        post(pgmio_msg_partial_missing_file(missing.fullpath()));
    else
        post(pgmio_msg_missing_file(missing.fullpath(), "Chain Description File", cdf.fullpath()));
}

// A device line with a programming file: the named device must be the
// file's device. Lines that name flash devices behind the FPGA may carry the
// flash's data in a file of the FPGA (a JIC) and are not compared, but the
// element must still be a device of the JTAG chain.
bool device_matches_file(const CDF_LINE& line, const DIZ_IVOICE* named, const PGM_CHAIN_ELEMENT& element)
{
    const DIZ_IVOICE* from_file = element.get_device();
    if (from_file == nullptr) return true;
    const bool same = named != nullptr &&
                      (named == from_file || pgmio_lower(named->get_name()) == pgmio_lower(from_file->get_name()));
    // Mended: a flash's own file given as the FPGA's file made the element
    // the flash, which has no instruction register, and the outputs built
    // from it could not be played; such a line is refused by its cause.
    if ((!line.sec_devices.empty() || !line.sfl.empty()) && from_file->ir_length() == 0) {
        post(pgmio_msg_cdf_flash_file_as_device(named != nullptr ? named->get_name() : line.name, from_file->get_name(),
                                                element.get_path().fullpath()));
        return false;
    }
    if (!line.sec_devices.empty() || !line.sfl.empty()) return true;
    if (named == nullptr) {
        post(pgmio_msg_unsupported_device(pgmio_cdf_quoted(line.name)));
        return false;
    }
    if (same) return true;
    post(pgmio_msg_cdf_device_file_mismatch(named->get_name(), from_file->get_name(), element.get_path().fullpath()));
    return false;
}

// Builds the element of one device line. SYNTAX: the caller reports the
// line; FAILED: already reported.
LINE_RESULT build_cdf_element(const CDF_LINE& line, const FIO_PATH& cdf, bool partial, int& n_found, bool& has_asc,
                              std::unique_ptr<PGM_CHAIN_ELEMENT>& out)
{
    PGMIO_CDF_ELEMENT_OPS& ops = pgmio_cdf_element_ops();
    uint32_t mask = 0;
    if (line.mfrspec) {
        mask = static_cast<uint32_t>(line.opmask);
    } else if (line.action == "cfg" || line.action == "vfy" || line.action == "rd") {
        if (line.file.empty()) return LINE_RESULT::SYNTAX;
        mask = line.action == "cfg" ? 1u : line.action == "vfy" ? 2u : 8u;
    } else if (line.action != "uid" && line.action != "mid" && line.action != "ign" && line.action != "ext") {
        return LINE_RESULT::SYNTAX;
    }

    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    element->set_operation_mask(mask);
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(line.name);
    if (device != nullptr) {
        if (is_family(device, DEV_FAMILY_ASC)) {
            has_asc = true;
            if (!line.sec_devices.empty()) {
                post(pgmio_msg_unsupported_child_device());
                return LINE_RESULT::FAILED;
            }
        }
        element->set_position(n_found++);
    }

    if (!line.file.empty()) {
        element->set_path(FIO_PATH(line.path + line.file));
        if (!ops.create_chain_element(element.get(), true, &cdf, true, PGMIO_CONFIG_PS, partial, true, false))
            return LINE_RESULT::FAILED;
        // Mended: the device line's part name was not compared with the
        // device of its programming file, so a line naming another or an
        // unknown device silently took the file's device.
        if (!device_matches_file(line, device, *element)) return LINE_RESULT::FAILED;
    } else {
        if (device == nullptr) {
            post(pgmio_msg_unsupported_device(pgmio_cdf_quoted(line.name)));
            return LINE_RESULT::FAILED;
        }
        element->set_device(device);
        if (!ops.create_pcf_tree(element.get(), false)) return LINE_RESULT::FAILED;
    }

    if (!line.ips.empty()) element->set_ips_path(FIO_PATH(line.ips));
    // Mended: a key programming file that was missing or did not fit the
    // device failed the read without a message; it is named now.
    if (!line.ekp.empty() && !ops.set_ekp_path(element.get(), FIO_PATH(line.ekp))) {
        const FIO_PATH ekp(line.ekp);
        if (FIO_FILE_SYSTEM::exists(ekp))
            post(pgmio_msg_cant_load_child_file(ekp.fullpath()));
        else
            post_missing(ekp, cdf, partial);
        return LINE_RESULT::FAILED;
    }

    // Parallel flash devices.
    const size_t n = line.sec_devices.size();
    // Mended: one flash device of a name that no device or flash record
    // knows was dropped without a word (the run then said that no operation
    // was selected); it is refused by name, as one of several is.
    if (n == 1 && !line.sec_devices[0].empty() && (line.pfl.empty() || line.pfl[0].empty()) && line.sfl.empty() &&
        unknown_device_name(line.sec_devices[0])) {
        post(pgmio_msg_unsupported_device(pgmio_cdf_quoted(line.sec_devices[0])));
        return LINE_RESULT::FAILED;
    }
    auto pfl_data_without_name = [&](const FIO_PATH& f) {
        if (element->get_bitfield() == nullptr) return LINE_RESULT::SYNTAX;
        return ops.load_child_data(element.get(), f, false) ? LINE_RESULT::OK : LINE_RESULT::FAILED;
    };
    if (n <= 1) {
        if (!line.pfl.empty() && !line.pfl[0].empty()) {
            const FIO_PATH f(line.pfl[0]);
            if (FIO_FILE_SYSTEM::exists(f)) {
                LINE_RESULT r = LINE_RESULT::OK;
                if (n == 1 && !line.sec_devices[0].empty()) {
                    if (!ops.setup_cfi_child_device(element.get(), line.sec_devices[0], f, 0)) r = LINE_RESULT::FAILED;
                } else {
                    r = pfl_data_without_name(f);
                }
                if (r != LINE_RESULT::OK) return r;
            } else {
                post_missing(f, cdf, partial);
            }
        } else if (n == 1 && is_family(DIZ_IVOICE_INDEX::lookup_device(line.sec_devices[0]), DEV_FAMILY_ORVIX_CFI)) {
            if (!ops.setup_cfi_child_device(element.get(), line.sec_devices[0], true)) return LINE_RESULT::FAILED;
        }
    } else {
        if (!ops.setup_cfi_child_devices(element.get(), line.sec_devices)) return LINE_RESULT::FAILED;
        for (size_t i = 0; i < n; ++i) {
            if (i < line.pfl.size() && !line.pfl[i].empty()) {
                const FIO_PATH f(line.pfl[i]);
                if (!FIO_FILE_SYSTEM::exists(f)) {
                    post_missing(f, cdf, partial);
                    continue;
                }
                LINE_RESULT r = LINE_RESULT::OK;
                if (line.first_sec_quoted_empty) {
                    r = pfl_data_without_name(f);
                } else if (!ops.set_flash_index(element.get(), static_cast<unsigned>(i)) ||
                           !ops.setup_cfi_child_device(element.get(), line.sec_devices[i], f, static_cast<int>(i))) {
                    r = LINE_RESULT::FAILED;
                }
                if (r != LINE_RESULT::OK) return r;
            } else if (is_family(DIZ_IVOICE_INDEX::lookup_device(line.sec_devices[i]), DEV_FAMILY_ORVIX_CFI)) {
                if (!ops.setup_cfi_child_device(element.get(), line.sec_devices[i], i == 0)) return LINE_RESULT::FAILED;
            }
        }
    }

    // Serial flash.
    if (!line.sfl.empty()) {
        // Mended: a serial flash loader file without its flash's name, with
        // an unknown flash or for a device that takes none failed the read
        // without a message, and a missing one was said to be missing from a
        // conversion setup file; each is named now.
        const std::string name = n > 0 ? line.sec_devices[0] : std::string();
        if (name.empty()) return LINE_RESULT::SYNTAX;
        const FIO_PATH sfl(line.sfl);
        if (!FIO_FILE_SYSTEM::exists(sfl)) {
            post_missing(sfl, cdf, partial);
            return LINE_RESULT::FAILED;
        }
        if (!ops.setup_child_device(element.get(), name)) {
            if (unknown_device_name(name))
                post(pgmio_msg_unsupported_device(pgmio_cdf_quoted(name)));
            else
                post(pgmio_msg_cant_load_child_file(sfl.fullpath()));
            return LINE_RESULT::FAILED;
        }
        if (!ops.load_child_data(element.get(), sfl, true)) return LINE_RESULT::FAILED;
        element->set_has_sfl_child(true);
    } else if (n > 0 && is_family(DIZ_IVOICE_INDEX::lookup_device(line.sec_devices[0]), DEV_FAMILY_ASC)) {
        if (!ops.setup_child_device(element.get(), line.sec_devices[0])) return LINE_RESULT::FAILED;
        const FIO_PATH& own = element->get_path();
        const std::string ext = own.empty() ? std::string() : pgmio_lower(std::string(".").append(own.extension()));
        if (!own.empty() && ext != fio_get_extension_string(FIO_SOF_EXT) &&
            ext != fio_get_extension_string(FIO_RBF_EXT)) {
            if (!ops.load_child_data(element.get(), own, true)) return LINE_RESULT::FAILED;
        }
    }

    // Partial reconfiguration and fuses.
    if (!line.prpof.empty()) {
        element->set_prpof(FIO_PATH(line.prpof));
        element->set_prpof_operation_mask(static_cast<uint32_t>(line.prpof_opmask));
    }
    if (!line.fuse.empty()) {
        element->set_fuse_path(FIO_PATH(line.fuse), 0);
        element->set_fuse_operation_mask(static_cast<uint32_t>(line.fuse_opmask));
        if (element->get_path().empty()) {
            // Only a device with a secure device manager has a fuse helper
            // image; a fuse file for any other device is refused.
            const DIZ_IVOICE* d = element->get_device();
            if (d == nullptr || d->get_info() == nullptr || !d->get_info()->use_sdm) return LINE_RESULT::SYNTAX;
            if (!element->get_helper_path().fullpath().empty())
                pgmio_internal_error("element->get_helper_path().fullpath().empty()", SOURCE_CDF_READER, __LINE__);
            // The read goes on whatever the helper's result: its failure has
            // been posted, and the fuse file stays attached.
            ops.setup_fuse_helper_image(element.get());
        }
    }

    for (size_t i = 0; i < line.child_masks.size(); ++i)
        if (!ops.set_child_operation_mask(element.get(), static_cast<uint32_t>(line.child_masks[i]),
                                          static_cast<unsigned>(i)))
            return LINE_RESULT::FAILED;
    out = std::move(element);
    return LINE_RESULT::OK;
}

std::string too_many_devices()
{
    return "The file names more than " + std::to_string(PGMIO_CDF_IFILE::MAX_DEVICES) +
           " devices, the longest chain the JTAG server handles.";
}

// Refuses an entry whose device number, or the entries read before it, go
// past the longest chain; true when refused.
bool refuse_entry(PGMIO_CDF_IFILE& in, int number, size_t read_before)
{
    if (static_cast<uint32_t>(number) <= PGMIO_CDF_IFILE::MAX_DEVICES && read_before < PGMIO_CDF_IFILE::MAX_DEVICES)
        return false;
    in.refuse(too_many_devices());
    return true;
}

// The device number of a JCF or KCF entry token ("device_3" gives 3);
// 0 when the token holds none.
int entry_number(const std::string& token)
{
    const size_t at = token.find('_');
    if (at == std::string::npos || at + 1 >= token.size()) return 0;
    long v = 0;
    for (size_t i = at + 1; i < token.size(); ++i) {
        const char c = token[i];
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
        if (v > 1000000) return 0;
    }
    return static_cast<int>(v);
}

bool has_entry_keyword(const std::string& token)
{
    return token.find("device_") != std::string::npos;
}

// Puts the elements into chain order by their positions; false (posted) when
// a number is missing.
bool order_chain(OWNED_CHAIN& temp, std::vector<PGM_CHAIN_ELEMENT*>& chain)
{
    OWNED_CHAIN ordered;
    for (size_t i = 0; i < temp.size(); ++i) {
        auto it = std::find_if(temp.begin(), temp.end(), [&](const std::unique_ptr<PGM_CHAIN_ELEMENT>& e) {
            return e && e->get_position() == static_cast<int32_t>(i);
        });
        if (it == temp.end()) {
            post(pgmio_msg_incomplete_chain(static_cast<int>(i + 1)));
            return false;
        }
        ordered.push_back(std::move(*it));
    }
    hand_over(ordered, chain);
    return true;
}

void post_mpii(int line)
{
    post(pgmio_msg_mpii_syntax_error(line));
}

// Loads the programming file of a JCF or KCF entry into a new element.
std::unique_ptr<PGM_CHAIN_ELEMENT> element_from_file(const std::string& path, const FIO_PATH& chain_file)
{
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    element->set_path(FIO_PATH(path));
    if (!pgmio_cdf_element_ops().create_chain_element(element.get(), true, &chain_file, true, PGMIO_CONFIG_PS, false,
                                                      false, false))
        return nullptr;
    return element;
}

// A chain file that cannot be opened: reported, and the read fails.
bool refuse_unopened(const FIO_PATH& file)
{
    post(pgmio_msg_file_io_error(file.fullpath()));
    return false;
}

}  // namespace

bool PGMIO_CDF::read(const FIO_PATH& file, PGM_PROGRAMMING_MODE& mode, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                     PGM_UPDATE_DEVICE_CALLBACK callback, bool partial)
{
    const std::string ext = pgmio_lower(std::string(".").append(file.extension()));
    if (ext == fio_get_extension_string(FIO_JCF_EXT)) return read_jcf_file(file, mode, chain, callback);
    if (ext == fio_get_extension_string(FIO_CDF_EXT)) return read_cdf_file(file, mode, chain, partial);
    if (ext == fio_get_extension_string(FIO_KCF_EXT)) return read_kcf_file(file, mode, chain);
    post(pgmio_msg_unsupported_config_file(file.fullpath()));
    return false;
}

bool PGMIO_CDF::read_cdf_file(const FIO_PATH& file, PGM_PROGRAMMING_MODE& mode, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                              bool partial)
{
    if (!chain.empty()) pgmio_internal_error("chain.size() == 0", SOURCE_CDF_READER, __LINE__);
    mode = PGM_PROGRAMMING_MODE_JTAG;
    DIZ_IVOICE_INDEX::get_user_device_list();
    PGMIO_CDF_IFILE in(file, PGMIO_CDF_KIND_CDF);
    if (!in.m_file_opened) return refuse_unopened(file);

    OWNED_CHAIN owned;
    auto syntax = [&] {
        pgmio_cdf_post_syntax_error(in.m_line_count + 1, file);
        return false;
    };

    std::string tok, default_mfr;
    if (!pgmio_cdf_read_header(in, tok, default_mfr)) return syntax();

    int n_found = 0;
    bool has_asc = false;
    while (tok == "p") {
        if (owned.size() >= PGMIO_CDF_IFILE::MAX_DEVICES) {
            in.refuse(too_many_devices());
            return syntax();
        }
        CDF_LINE line;
        if (read_cdf_line(in, tok, default_mfr, line) != LINE_RESULT::OK) return syntax();
        std::unique_ptr<PGM_CHAIN_ELEMENT> element;
        const LINE_RESULT r = build_cdf_element(line, file, partial, n_found, has_asc, element);
        if (r == LINE_RESULT::SYNTAX) return syntax();
        if (r == LINE_RESULT::FAILED) return false;
        owned.push_back(std::move(element));
    }

    if (tok != "chainend") return syntax();
    if (in.read_token(tok), tok != "pembrybegin") {
        // What follows is not read, unless reading it stopped at a bound.
        if (in.refused()) return syntax();
        hand_over(owned, chain);
        return true;
    }
    if (in.read_token(tok), tok != "chaintype") return syntax();
    in.read_token(tok);
    if (tok == "download")
        mode = PGM_PROGRAMMING_MODE_PS;
    else if (tok == "in-socket")
        mode = PGM_PROGRAMMING_MODE_IN_SOCKET;
    else if (tok == "jtag" && !has_asc)
        mode = PGM_PROGRAMMING_MODE_JTAG;
    else if (tok == "asc" && has_asc && owned.size() == 1)
        mode = PGM_PROGRAMMING_MODE_AS;
    else
        return syntax();
    if (in.read_token(tok), tok != "pembryend") return syntax();
    hand_over(owned, chain);
    return true;
}

bool PGMIO_CDF::read_kcf_file(const FIO_PATH& file, PGM_PROGRAMMING_MODE& mode, std::vector<PGM_CHAIN_ELEMENT*>& chain)
{
    if (!chain.empty()) pgmio_internal_error("chain.size() == 0", SOURCE_CDF_READER, __LINE__);
    mode = PGM_PROGRAMMING_MODE_PS;
    PGMIO_CDF_IFILE in(file, PGMIO_CDF_KIND_KCF);
    // Agrees with the chain description file: a file that cannot be opened
    // is reported and fails (not an empty chain).
    if (!in.m_file_opened) return refuse_unopened(file);

    OWNED_CHAIN temp;
    std::string tok;
    if (in.read_token(tok), pgmio_upper(tok) != "KCF002") return post_mpii(in.m_line_count), false;
    if (in.read_token(tok), pgmio_upper(tok) != "KRON_CHAIN") return post_mpii(in.m_line_count), false;
    in.read_token(tok);
    while (!tok.empty()) {
        const int number = has_entry_keyword(tok) ? entry_number(tok) : 0;
        if (number <= 0) return post_mpii(in.m_line_count), false;
        if (refuse_entry(in, number, temp.size())) return post_mpii(in.m_line_count), false;
        std::string ignored, path;
        in.read_token(ignored);
        in.read_token(path);
        if (has_entry_keyword(path)) return post_mpii(in.m_line_count - 1), false;
        if (path.size() <= 5) return post_mpii(in.m_line_count), false;
        std::unique_ptr<PGM_CHAIN_ELEMENT> element = element_from_file(path, file);
        if (!element) return false;
        element->set_position(number - 1);
        temp.push_back(std::move(element));
        in.read_token(tok);
    }
    // The end of the entries is the end of the file, not a bound.
    if (in.refused()) return post_mpii(in.m_line_count), false;
    if (!order_chain(temp, chain)) return false;
    return true;
}

bool PGMIO_CDF::read_user_device_from_jcf(PGMIO_CDF_IFILE& in, unsigned long& ir_length, unsigned long& second,
                                          unsigned long& idcode, unsigned int& line)
{
    std::string tok;
    in.read_token(tok);
    line = static_cast<unsigned>(in.m_line_count);
    if (has_entry_keyword(tok)) return false;
    // Only digits make a number.
    if (tok.empty() || tok.find_first_not_of("0123456789") != std::string::npos || tok.size() > 9) return false;
    ir_length = std::stoul(tok);
    in.read_token(tok);
    line = static_cast<unsigned>(in.m_line_count);
    if (has_entry_keyword(tok)) return false;
    if (tok.empty() || tok.find_first_not_of("0123456789") != std::string::npos || tok.size() > 9) return false;
    second = std::stoul(tok);
    in.read_token(tok);
    line = static_cast<unsigned>(in.m_line_count);
    if (has_entry_keyword(tok)) return false;
    unsigned int id = 0;
    char rest = 0;
    if (std::sscanf(tok.c_str(), "%x%c", &id, &rest) != 1) return false;
    idcode = id;
    // Mended: an instruction length of 0 or above 255 (kept as its low 8
    // bits: 999 became 231) was defined as a user device in the JTAG
    // server's store; the definition is refused as a syntax error.
    return ir_length >= 1 && ir_length <= 255;
}

bool PGMIO_CDF::add_user_device(std::string name, unsigned long ir_length, unsigned long idcode)
{
    const unsigned id = static_cast<unsigned>(idcode);
    const unsigned mask = 0xFFFFFFFFu;
    return DIZ_IVOICE_INDEX::define_user_device(pgmio_upper(std::move(name)), static_cast<unsigned>(ir_length & 0xFF),
                                                1, &id, &mask);
}

bool PGMIO_CDF::read_jcf_file(const FIO_PATH& file, PGM_PROGRAMMING_MODE& mode, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                              PGM_UPDATE_DEVICE_CALLBACK callback)
{
    if (!chain.empty()) pgmio_internal_error("chain.size() == 0", SOURCE_CDF_READER, __LINE__);
    mode = PGM_PROGRAMMING_MODE_JTAG;
    DIZ_IVOICE_INDEX::get_user_device_list();
    PGMIO_CDF_IFILE in(file, PGMIO_CDF_KIND_JCF);
    if (!in.m_file_opened) return refuse_unopened(file);

    OWNED_CHAIN temp;
    std::string tok;
    if (in.read_token(tok), pgmio_upper(tok) != "JCF002") return post_mpii(in.m_line_count), false;
    if (in.read_token(tok), pgmio_upper(tok) != "JTAG_CHAIN") return post_mpii(in.m_line_count), false;
    in.read_token(tok);
    while (!tok.empty()) {
        const int number = has_entry_keyword(tok) ? entry_number(tok) : 0;
        if (number <= 0) return post_mpii(in.m_line_count), false;
        if (refuse_entry(in, number, temp.size())) return post_mpii(in.m_line_count), false;
        std::string name;
        in.read_token(name);
        if (name.empty() || in.refuse_long_name(name)) return post_mpii(in.m_line_count), false;
        if (name.rfind("device_", 0) == 0) return post_mpii(in.m_line_count - 1), false;

        std::string file_token;
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
        unsigned long ir = 0, second = 0, idcode = 0;
        unsigned line = 0;
        if (device == nullptr) {
            if (!read_user_device_from_jcf(in, ir, second, idcode, line))
                return post_mpii(static_cast<int>(line)), false;
            in.read_token(tok);
            if (!add_user_device(name, ir, idcode)) return false;
        } else if (device->is_pembry_provided()) {
            in.read_token(tok);
            if (!has_entry_keyword(tok)) {
                file_token = tok;
                in.read_token(tok);
            }
        } else {
            if (!read_user_device_from_jcf(in, ir, second, idcode, line))
                return post_mpii(static_cast<int>(line)), false;
            const PGM_JTAG_INFO* info = device->jtag_info();
            const unsigned id = static_cast<unsigned>(idcode);
            const bool same_id = info != nullptr && info->compare_idcode(id);
            const unsigned known_ir = info != nullptr ? info->ir_length() : 0;
            if (!same_id || known_ir != (ir & 0xFF)) {
                char file_text[64], db_text[64];
                if (!same_id) {
                    std::snprintf(file_text, sizeof file_text, "JTAG ID 0x%08X", id);
                    std::snprintf(db_text, sizeof db_text, "JTAG ID 0x%08X",
                                  info != nullptr ? info->idcode(0).idcode() : 0u);
                } else {
                    std::snprintf(file_text, sizeof file_text, "instruction length %u", static_cast<unsigned>(ir));
                    std::snprintf(db_text, sizeof db_text, "instruction length %u", known_ir);
                }
                const std::string s_name(pgmio_cdf_quoted(name)), s_file(file_text), s_db(db_text);
                if (callback == nullptr) {
                    post(pgmio_msg_jcf_device_mismatch(s_name, s_file, s_db));
                    return false;
                }
                const PGM_UPDATE_DEVICE_CODE answer = callback(&s_name, &s_file, &s_db);
                if (answer == PGM_UPDATE_DEVICE_REJECT) return false;
                if (answer == PGM_UPDATE_DEVICE_REDEFINE) {
                    bool undefined = true;
                    for (unsigned i = 0; info != nullptr && i < info->n_idcodes(); ++i) {
                        const PGM_IDCODE old = info->idcode(i);
                        const PJI_DEVICE definition{old.idcode(), ~old.mask(), known_ir, 0, device->get_name().c_str()};
                        if (pji_undefine_device(&definition) != PJI_NO_ERROR) {
                            undefined = false;
                            break;
                        }
                    }
                    if (undefined) {
                        DIZ_IVOICE_INDEX::remove_user_device(device);
                        if (!add_user_device(name, ir, idcode)) return false;
                    }
                }
            }
            in.read_token(tok);
        }

        std::unique_ptr<PGM_CHAIN_ELEMENT> element;
        if (!file_token.empty()) {
            element = element_from_file(file_token, file);
            if (!element) return false;
        } else {
            const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
            if (d == nullptr) {
                post(pgmio_msg_unsupported_device(pgmio_cdf_quoted(name)));
                return false;
            }
            element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
            element->set_device(d);
            if (!pgmio_cdf_element_ops().create_pcf_tree(element.get(), false)) return false;
        }
        element->set_position(number - 1);
        temp.push_back(std::move(element));
    }
    // The end of the entries is the end of the file, not a bound.
    if (in.refused()) return post_mpii(in.m_line_count), false;
    return order_chain(temp, chain);
}
