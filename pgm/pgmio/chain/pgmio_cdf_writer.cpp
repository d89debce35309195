// Writing a chain as a chain description file, and the summary string of a
// chain description file.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_messages.h"
#include "core_settings.h"
#include "core_version.h"
#include "pgmio_cdf_export.h"
#include "pgmio_cdf_internal.h"
#include "pgmio_msg.h"
#include "pgmio_pof_internal.h"
#include "pgmio_support.h"

namespace {

// Turns a chain of elements into the text of a chain description file and puts it on disk in a
// single replacement of the target. The write walks the elements in order and lets element_text
// append each one to one growing string, stopping at the first element that cannot be expressed.
// The chain type comes last, taken from the mode, and only then is the disk touched. The summary
// function goes the other way: it reads a file into a temporary chain, flattens that to a string
// and deletes the elements. That string must go back to the matching free function.
const char* const SOURCE_CDF_WRITER = "pgm/pgmio/pgmio_cdf";

void post_io_error(const std::string& path, int error = 0)
{
    std::unique_ptr<MSG_E> msg(pgmio_msg_file_io_error(fio_output_error_text(path, error)));
    if (msg) msg->post();
}

// A path is written between double quotes with nothing escaped, so a path
// that holds one cannot be read back.
bool quotable(const FIO_PATH& path)
{
    return path.fullpath().find('"') == std::string::npos;
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

bool is_cfi_device(const std::string& name)
{
    // A name the device index does not know counts as not being a CFI flash.
    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
    return d != nullptr && d->get_user_family_type() == DEV_FAMILY_ORVIX_CFI;
}

bool is_serial_flash_name(const std::string& name)
{
    // compare stops at the end of a short name, so an empty or three-letter name gives false and
    // does not throw.
    return name.compare(0, 4, "KRDS") == 0 || name.compare(0, 4, "KRDQ") == 0;
}

// The text of one element (action line and device line), or false when the
// element cannot be written so that it reads back.
bool element_text(PGM_CHAIN_ELEMENT* e, PGM_PROGRAMMING_MODE mode, std::string& out, std::string& bad_path)
{
    const DIZ_IVOICE* device = e->get_device();
    // On a false return, out may already hold half an element, so the caller has to discard the
    // text. bad_path is filled only when a path was the reason.
    if (device == nullptr || !pgmio_cdf_plain_name(device->get_name())) return false;
    PGMIO_CDF_FLASH_INFO flash;
    if (!pgmio_cdf_element_ops().describe_flash(e, flash)) return false;

    const uint32_t mask = e->get_operation_mask();
    const bool program = (mask & 1u) != 0;
    const bool verify = (mask & 2u) != 0;
    auto path_ok = [&](const FIO_PATH& p) {
        if (quotable(p)) return true;
        bad_path = p.fullpath();
        return false;
    };

    // Bit 0 wins over bit 1: mask 3 gives Cfg, mask 2 gives Vfy and mask 0x40 alone gives Ign.
    // Nothing is lost by this, because OpMask below carries the whole mask.
    out += program ? "\tP ActionCode(Cfg)\n" : verify ? "\tP ActionCode(Vfy)\n" : "\tP ActionCode(Ign)\n";
    out += "\t\tDevice PartName(" + device->get_name() + ") ";
    if (program || verify) {
        if (!path_ok(e->get_path())) return false;
        out += "Path(" + quoted(e->get_path().full_directory()) + ") ";
        out += "File(" + quoted(e->get_path().filename()) + ") ";
    }
    // The parenthesis of MfrSpec stays open here. Every optional part below is appended inside it,
    // and the last append of the function closes it.
    out += "MfrSpec(OpMask(" + std::to_string(mask) + ")";

    const size_t n = flash.sec_devices.size();
    for (const std::string& name : flash.sec_devices)
        if (!name.empty() && !pgmio_cdf_plain_name(name)) return false;
    if (n > 1) {
        if (!flash.sec_devices[0].empty() && mode != PGM_PROGRAMMING_MODE_AS) {
            out += " SEC_Device(" + flash.sec_devices[0];
            for (size_t i = 1; i < n; ++i)
                if (!flash.sec_devices[i].empty()) out += " " + flash.sec_devices[i];
            out += ")";
        }
    } else {
        std::string name = n == 1 ? flash.sec_devices[0] : std::string();
        if (!name.empty() && mode != PGM_PROGRAMMING_MODE_AS) {
            // Only the three letters are swapped, so CFI_512Mb becomes QSPI_512Mb. After that the
            // NAND test can no longer match, which makes QSPI win when an element has both.
            if ((e->get_qpfl_ip_present() || e->has_qpfl_child()) && name.compare(0, 3, "CFI") == 0)
                name = "QSPI" + name.substr(3);
            if ((e->get_npfl_ip_present() || e->has_npfl_child()) && name.compare(0, 3, "CFI") == 0)
                name = "NAND" + name.substr(3);
            out += " SEC_Device(" + name + ")";
        }
    }
    if (!flash.children.empty()) {
        // The reader takes at most 16 child masks.
        if (flash.children.size() > PGMIO_CDF::MAX_CHILD_ITEMS) return false;
        // The count comes first and the masks follow in child order: three children with masks 1,
        // 3 and 0 give Child_OpMask(3 1 3 0).
        out += " Child_OpMask(";
        out += std::to_string(flash.children.size());
        for (const auto& child : flash.children) {
            out += ' ';
            out += std::to_string(child.operation_mask);
        }
        out += ")";
    }
    // An ignored element has no Path and File parts, so its file is kept here as one full path.
    if (!program && !verify && !e->get_path().empty()) {
        if (!path_ok(e->get_path())) return false;
        out += " FullPath(" + quoted(e->get_path().fullpath()) + ")";
    }
    // The path is written only while bit 0x40 is set; a path held with the bit clear does not
    // reach the file.
    if ((mask & 0x40u) != 0 && !e->get_ips_path().empty()) {
        if (!path_ok(e->get_ips_path())) return false;
        out += " IPSPath(" + quoted(e->get_ips_path().fullpath()) + ")";
    }
    if (program && !e->get_ekp_path().empty()) {
        if (!path_ok(e->get_ekp_path())) return false;
        out += " EKPPath(" + quoted(e->get_ekp_path().fullpath()) + ")";
    }
    if (flash.is_pfl || e->has_pfl_child()) {
        std::vector<FIO_PATH> cfi_files;
        // Child order is kept, since the entries are matched to the flash devices by position
        // below.
        for (const auto& child : flash.children)
            if (is_cfi_device(child.display_name)) cfi_files.push_back(child.file);
        if (n > 1) {
            // One loader file per flash device is needed to read it back.
            if (cfi_files.size() < n) return false;
            for (size_t i = 0; i < n; ++i) {
                if (!path_ok(cfi_files[i])) return false;
                // An empty path is still written, as a pair of quotes, so that later paths keep
                // their place. CFI children beyond the first n are not written.
                out += (i == 0 ? " PFLPath(" : " ") + quoted(cfi_files[i].fullpath());
            }
            out += ")";
        } else if (!cfi_files.empty() && !cfi_files[0].empty()) {
            if (!path_ok(cfi_files[0])) return false;
            out += " PFLPath(" + quoted(cfi_files[0].fullpath()) + ")";
        }
    }
    if (flash.is_sfl || e->has_sfl_child()) {
        for (const auto& child : flash.children) {
            if (!is_serial_flash_name(child.display_name)) continue;
            if (!child.file.empty()) {
                if (!path_ok(child.file)) return false;
                out += " SFLPath(" + quoted(child.file.fullpath()) + ")";
            }
            // Only the first serial flash child counts, even if it has no file.
            break;
        }
    }
    if (e->get_prpof().has_filename()) {
        if (!path_ok(e->get_prpof())) return false;
        out += " PRPOFPath(" + quoted(e->get_prpof().fullpath()) + ")";
        out += " PRPOFOpMask(" + std::to_string(e->get_prpof_operation_mask()) + ")";
    }
    if (e->get_fuse_path(0).has_filename()) {
        if (!path_ok(e->get_fuse_path(0))) return false;
        out += " FusePath(" + quoted(e->get_fuse_path(0).fullpath()) + ")";
        out += " FuseOpMask(" + std::to_string(e->get_fuse_operation_mask()) + ")";
    }
    out += ");\n";
    return true;
}

std::string header_text(bool regtest)
{
    std::string out;
    // Without this line the header does not change with the product version.
    if (!regtest) out += "/* " + ver_get_pembry_product_name() + " " + ver_get_full_version(true) + " */\n";
    char mfr[8];
    std::snprintf(mfr, sizeof mfr, "%02X", PGMIO_CDF::MFR_CODE);
    out += "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(";
    out += mfr;
    out += ");\n\n";
    return out;
}

}  // namespace

std::string pgmio_cdf_header_text(bool regtest)
{
    return header_text(regtest);
}

// Device names are written unquoted: they must read back as one token.
bool pgmio_cdf_plain_name(const std::string& name)
{
    if (name.empty()) return false;
    // The cast matters: isalnum is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

bool PGMIO_CDF::write(const FIO_PATH& file, PGM_PROGRAMMING_MODE mode, const std::vector<PGM_CHAIN_ELEMENT*>& chain)
{
    // Indexed directly by the mode, so the order must follow the enumeration; the range check
    // below has to come before that use.
    static const char* const mode_names[] = {"Download", "In-Socket", "JTAG", "asc"};
    if (mode < PGM_PROGRAMMING_MODE_PS || mode > PGM_PROGRAMMING_MODE_AS)
        pgmio_internal_error("Unsupported Chain type", SOURCE_CDF_WRITER, __LINE__);

    // Everything is checked and the text built before the file is touched.
    std::string text = header_text(cfg_is_on("pgmio_regtest"));
    for (PGM_CHAIN_ELEMENT* e : chain) {
        std::string bad_path;
        if (e == nullptr || !element_text(e, mode, text, bad_path)) {
            // When no path is to blame, as with a null element or a device name that is not plain,
            // the target file is named instead.
            post_io_error(bad_path.empty() ? file.fullpath() : bad_path);
            return false;
        }
    }
    text += "\nChainEnd;\n";
    text += "\nPembryBegin;\n\tChainType(";
    text += mode_names[mode];
    text += ");\nPembryEnd;\n";

    // Written beside the target and renamed into place: a failure leaves the
    // target as it was.
    if (!pgmio_replace_file(file.fullpath(), text)) {
        // Saved at once, because building and posting the message may change errno.
        const int error = errno;
        post_io_error(file.fullpath(), error);
        return false;
    }
    return true;
}

char* PGMIO_CDF::get_cdf_jtag_info_str(const FIO_PATH& file)
{
    PGM_PROGRAMMING_MODE mode = PGM_PROGRAMMING_MODE_JTAG;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    if (!read(file, mode, chain, nullptr, false)) return nullptr;
    std::string text;
    for (PGM_CHAIN_ELEMENT* e : chain) {
        // Each element becomes name, path and a fixed 10: device X with file /a/b.sof gives
        // "X,/a/b.sof,10;". An element without a device leaves the name empty.
        text += e->get_device() ? e->get_device()->get_name() : std::string();
        text += ",";
        text += e->get_path().fullpath();
        text += ",10;";
        delete e;
    }
    // The array starts zero-filled and the copy leaves its last byte alone, which ends the string.
    char* out = new char[text.size() + 1]();
    std::memcpy(out, text.data(), text.size());
    return out;
}

void PGMIO_CDF::free_cdf_jtag_info_str(char** str)
{
    // The caller's pointer is cleared after the delete, so a second call with the same variable
    // does nothing.
    if (str == nullptr || *str == nullptr) return;
    delete[] * str;
    *str = nullptr;
}
