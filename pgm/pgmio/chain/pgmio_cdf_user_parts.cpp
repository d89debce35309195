// User parts files: the user-defined devices saved in chain description
// syntax, and read back by defining every part.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_testhooks.h"
#include "jtag_link.h"
#include "pgmio_cdf_export.h"
#include "pgmio_cdf_internal.h"
#include "pgmio_msg.h"
#include "pgmio_pof_internal.h"
#include "pgmio_support.h"

namespace {

std::string hex8(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The whole token as a 32-bit hexadecimal number.
bool parse_hex(const std::string& text, unsigned& out)
{
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    out = static_cast<unsigned>(std::stoul(text, nullptr, 16));
    return true;
}

// Undefines and removes the devices that one read created.
void undo(const std::vector<std::string>& created)
{
    for (const std::string& name : created) {
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
        if (device == nullptr) continue;
        const PGM_JTAG_INFO* info = device->jtag_info();
        for (unsigned i = 0; info != nullptr && i < info->n_idcodes(); ++i) {
            const PGM_IDCODE id = info->idcode(i);
            const PJI_DEVICE definition{id.idcode(), ~id.mask(), info->ir_length(), 0, device->get_name().c_str()};
            pji_undefine_device(&definition);
        }
        DIZ_IVOICE_INDEX::remove_user_device(device);
    }
}

}  // namespace

bool PGMIO_CDF::write_usr_parts(const FIO_PATH& file)
{
    DIZ_IVOICE_INDEX::get_user_device_list();
    const std::deque<const DIZ_IVOICE*> devices = DIZ_IVOICE_INDEX::get_device_list();

    std::string text = pgmio_cdf_header_text(tst_is_regtest_mode());
    for (const DIZ_IVOICE* device : devices) {
        if (device->is_pembry_provided()) continue;
        const std::string name = pgmio_upper(device->get_name());
        // Mended: a user device whose name is no plain token (a BSDL entity
        // "AB)C") was written, and importing the file then failed and undid
        // every part; the export is refused, naming the device.
        if (!pgmio_cdf_plain_name(name) || name.size() > PGMIO_CDF_IFILE::MAX_NAME_BYTES) {
            std::unique_ptr<MSG_E> msg(pgmio_msg_file_io_error(
                file.fullpath() + ": the name of user device \"" + pgmio_cdf_quoted(name) +
                "\" would not read back (only letters, digits, '-' and '_', at most " +
                std::to_string(PGMIO_CDF_IFILE::MAX_NAME_BYTES) + " characters)"));
            if (msg) msg->post();
            return false;
        }
        const PGM_JTAG_INFO* info = device->jtag_info();
        const unsigned n = info != nullptr ? info->n_idcodes() : 0;
        text += "\tP ActionCode(Ign)\n";
        text += "\t\tDevice PartName(" + name + ") ";
        text += "InstructionReg(" + std::to_string(info != nullptr ? info->ir_length() : 0) + ") ";
        text += "MfrSpec(n_idcodes(" + std::to_string(n) + ")";
        for (unsigned i = 0; i < n; ++i)
            text += "JTAGId(" + hex8(info->idcode(i).idcode()) + ")" + "mask(" + hex8(info->idcode(i).mask()) + ")";
        text += ");\n";
    }
    text += "\nChainEnd;\n\nPembryBegin;\n\tChainType(User_part_list);\nPembryEnd;\n";

    // Written beside the target and renamed into place.
    if (!pgmio_replace_file(file.fullpath(), text)) {
        const int error = errno;
        std::unique_ptr<MSG_E> msg(pgmio_msg_file_io_error(fio_output_error_text(file.fullpath(), error)));
        if (msg) msg->post();
        return false;
    }
    return true;
}

bool PGMIO_CDF::read_usr_parts(const FIO_PATH& file)
{
    PGMIO_CDF_IFILE in(file, PGMIO_CDF_KIND_USER_PARTS);
    // A file that cannot be opened is reported and read no further.
    if (!in.m_file_opened) {
        // Mended: the message named the file without why (a folder, a missing file).
        std::unique_ptr<MSG_E> msg(pgmio_msg_file_io_error(fio_input_error_text(file.fullpath())));
        if (msg) msg->post();
        return false;
    }

    std::vector<std::string> created;
    auto syntax = [&] {
        pgmio_cdf_post_syntax_error(in.m_line_count + 1, file);
        undo(created);
        return false;
    };

    std::string tok, default_mfr;
    if (!pgmio_cdf_read_header(in, tok, default_mfr)) return syntax();
    char mfr_text[8];
    std::snprintf(mfr_text, sizeof mfr_text, "%02x", PGMIO_CDF::MFR_CODE);

    size_t parts = 0;
    while (tok == "p") {
        if (++parts > PGMIO_CDF_IFILE::MAX_DEVICES) {
            in.refuse("The file names more than " + std::to_string(PGMIO_CDF_IFILE::MAX_DEVICES) + " parts.");
            return syntax();
        }
        if (in.read_token(tok), tok != "actioncode") return syntax();
        if (in.read_token(tok), tok != "ign") return syntax();
        if (in.read_token(tok), tok != "device") return syntax();
        in.read_token(tok);
        std::string mfr = default_mfr;
        if (tok == "mfrcode") {
            in.read_token(mfr);
            in.read_token(tok);
        }
        if (mfr != mfr_text || tok != "partname") return syntax();
        std::string name;
        in.read_token(name);
        if (name.empty() || in.refuse_long_name(name)) return syntax();
        in.read_token(tok);
        int ir_length = 0;
        if (tok == "instructionreg") {
            in.read_number(ir_length);
            if (in.m_bad_number) return syntax();
            in.read_token(tok);
        }
        std::vector<unsigned> idcodes, masks;
        if (tok == "mfrspec") {
            if (in.read_token(tok), tok != "n_idcodes") return syntax();
            int k = 0;
            in.read_number(k);
            // The count comes from the file: bounded before anything is sized by it.
            if (in.m_bad_number || k < 0 || static_cast<unsigned>(k) > MAX_USER_PART_IDCODES) return syntax();
            idcodes.assign(static_cast<size_t>(k), 0u);
            masks.assign(static_cast<size_t>(k), 0u);
            for (int i = 0; i < k; ++i) {
                std::string key, value;
                in.read_token(key).read_token(value);
                if (key != "jtagid") continue;
                if (!parse_hex(value, idcodes[static_cast<size_t>(i)])) return syntax();
                in.read_token(key).read_token(value);
                if (key == "mask" && !parse_hex(value, masks[static_cast<size_t>(i)])) return syntax();
            }
            in.read_token(tok);
        }
        // A name that is already a device stays as it is and is not this
        // read's to undo.
        const bool existed = DIZ_IVOICE_INDEX::lookup_device(name) != nullptr;
        if (!DIZ_IVOICE_INDEX::define_user_device(name, static_cast<unsigned>(ir_length) & 0xFFu,
                                                  static_cast<unsigned>(idcodes.size()), idcodes.data(), masks.data()))
            return syntax();
        if (!existed) created.push_back(pgmio_upper(name));
    }
    if (tok != "chainend") return syntax();
    if (in.read_token(tok), tok != "pembrybegin") return syntax();
    if (in.read_token(tok), tok != "chaintype") return syntax();
    if (in.read_token(tok), tok != "user_part_list") return syntax();
    if (in.read_token(tok), tok != "pembryend") return syntax();
    return true;
}
