// brenmor_program: the cable selection, the chain check before an engage and
// the text form of an operation mask.
#include <cstdio>
#include <memory>

#include "bpgm_cmd.h"
#include "bpgm_msg.h"
#include "core_fileio.h"
#include "core_settings.h"
#include "jtag_link.h"
#include "pgme_programmer_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "prog_devices.h"

namespace {

// The letters of the operations, in the order they are written.
struct OPERATION_LETTER {
    uint32_t bit;
    char letter;
};
constexpr OPERATION_LETTER k_operation_letters[] = {
    {BPGM_OP_PROGRAM, 'P'}, {BPGM_OP_VERIFY, 'V'},  {BPGM_OP_BLANK_CHECK, 'B'},
    {BPGM_OP_SECURE, 'L'},  {BPGM_OP_EXAMINE, 'E'}, {BPGM_OP_ERASE, 'R'},
    {BPGM_OP_C, 'C'},       {BPGM_OP_I, 'I'},       {BPGM_OP_FUSE, 'F'},
};

// The block of the flash children whose operation masks stand for an
// element that asks for nothing itself.
constexpr PGM_POF_BLOCK k_child_block = 7;
// The device name of a byte-code file that names several devices, and the
// operations that the byte-code player runs.
constexpr const char* k_multiple_devices = "MULTIPLE";
constexpr uint32_t k_byte_code_operations =
    BPGM_OP_PROGRAM | BPGM_OP_VERIFY | BPGM_OP_BLANK_CHECK | BPGM_OP_CHECKSUM | BPGM_OP_ERASE;
// The operations that read their data from the element's file (program,
// verify, the checksums) or write what they read into it (examine).
constexpr uint32_t k_file_operations =
    BPGM_OP_PROGRAM | BPGM_OP_VERIFY | BPGM_OP_EXAMINE | BPGM_OP_CHECKSUM | BPGM_OP_C;

}  // namespace

void BPGM_FRAMEWORK::format_operation_mask(uint32_t mask, std::string& text)
{
    // One character at a time: assigning a literal here raised GCC's false
    // array-bounds warning in optimised builds.
    text.clear();
    for (const OPERATION_LETTER& op : k_operation_letters)
        if (mask & op.bit) text.push_back(op.letter);
    if (text.empty()) text.push_back('S');
}

int32_t BPGM_FRAMEWORK::target_device_index() const
{
    return m_explicit_index ? m_device_index : m_last_position + 1;
}

bool BPGM_FRAMEWORK::uses_custom_engine(const DIZ_IVOICE* device)
{
    return device != nullptr && device->get_info() != nullptr && device->get_info()->use_custom_engine;
}

bool BPGM_FRAMEWORK::has_security_manager(const DIZ_IVOICE* device)
{
    return device != nullptr && device->get_info() != nullptr && device->get_info()->use_sdm;
}

bool BPGM_FRAMEWORK::check_pr_file_kind(const std::string& ext, const DIZ_IVOICE* device)
{
    if (ext != FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_PMSF_EXT) || has_security_manager(device)) return true;
    bpgm_post(bpgm_msg_pr_file_ext_mismatch(ext));
    return false;
}

bool BPGM_FRAMEWORK::set_hardware()
{
    if (m_save_cdf || m_hardware_set) return true;

    // Without -c no cable is waited for: the run says that -c is missing.
    if (m_cable_name.empty()) {
        bpgm_post(bpgm_msg_no_cable_given(pji_attached_hardware_text()));
        bpgm_post(bpgm_msg_no_hardware());
        return false;
    }
    const int timeout = cfg_get_int_value("BPGM_FIND_HW_TIMEOUT_MS", 5000);
    bpgm_debug_print(2, "set_hardware: pji_find_hardware timeout set to %d ms", timeout);
    PJI_HARDWARE hardware{};
    const PJI_ERROR error =
        pji_find_hardware(m_cable_name.c_str(), &hardware, static_cast<uint32_t>(timeout < 0 ? 0 : timeout));
    if (error != PJI_NO_ERROR) {
        if (error == PJI_MULTIPLE_HARDWARE) {
            bpgm_post(bpgm_msg_multiple_hardware());
        } else {
            // Names what was asked for and what is there before the error.
            bpgm_post(bpgm_msg_no_such_cable(m_cable_name, pji_attached_hardware_text()));
            bpgm_post(bpgm_msg_no_hardware());
        }
        return false;
    }
    if (!m_programmer->set_hardware(hardware.persistent_id)) {
        bpgm_post(bpgm_msg_no_hardware());
        return false;
    }
    m_hardware_set = true;
    m_cable_handle = hardware.persistent_id;

    const char* missing = nullptr;
    if (m_mode == BPGM_MODE_AS && !(hardware.features & PJI_FEATURE_ACTIVE_SERIAL))
        missing = "AS (Active Serial)";
    else if (m_mode == BPGM_MODE_SD && !(hardware.features & PJI_FEATURE_IN_SOCKET))
        missing = "SD (In-Socket)";
    if (missing != nullptr) {
        m_hardware_set = false;
        bpgm_post(bpgm_msg_do_not_sup_asc(missing));
    }
    return m_hardware_set;
}

bool BPGM_FRAMEWORK::check_chain_operations()
{
    if ((m_mode == BPGM_MODE_SD || m_mode == BPGM_MODE_AS) && m_chain.size() > 1) {
        bpgm_post(bpgm_msg_multi_device_chain());
        return false;
    }

    const auto mode = static_cast<PGM_PROGRAMMING_MODE>(m_mode);
    uint32_t requested = 0;
    int counter = 0;
    for (PGM_CHAIN_ELEMENT* element : m_chain) {
        bool ok = true;
        if (element->get_operation_mask() == BPGM_OP_FUSE) element->set_operation_mask(0);
        const uint32_t mask = element->get_operation_mask();
        if (mask != 0 && m_mode == BPGM_MODE_PS) {
            bpgm_post(bpgm_msg_ps_has_opmask(counter + 1));
            ok = false;
        }
        if (mask != 0) {
            requested |= mask;
        } else {
            const uint32_t n = element->get_n_children(k_child_block);
            for (uint32_t child = 0; child < n; ++child) requested |= element->get_child_operation_mask(child);
        }
        // Mended: a chain description asking a flash behind a loader to be
        // examined together with other operations (Child_OpMask(1 11)) was
        // only examined while the run reported success; it is refused as the
        // same letters are on the command line.
        for (uint32_t child = 0; ok && child < element->get_n_children(k_child_block); ++child) {
            const uint32_t child_mask = element->get_child_operation_mask(child);
            const uint32_t others = BPGM_OP_PROGRAM | BPGM_OP_VERIFY | BPGM_OP_BLANK_CHECK | BPGM_OP_SECURE | BPGM_OP_ERASE;
            if ((child_mask & BPGM_OP_EXAMINE) == 0 || (child_mask & others) == 0) continue;
            std::string letters;
            format_operation_mask(child_mask, letters);
            bpgm_post(bpgm_msg_invalid_pgm_operation(letters));
            ok = false;
        }

        uint32_t legal = 0;
        if (ok) {
            const DIZ_IVOICE* device = element->get_device();
            const std::string extension = element->get_path().extension();
            if (device == nullptr || !PGME_PROGRAMMER::device_is_legal(mode, device, &legal, extension, true,
                                                                       element->is_sram_keldravonn(nullptr))) {
                bpgm_post(bpgm_msg_diz_ivoice_is_not_supp(device ? device->get_name() : std::string()));
                ok = false;
            }
            // Mended: a byte-code file for a whole chain (its device "MULTIPLE")
            // carries its own scans for every device, so it takes the byte-code
            // player's operations; it was refused with "option P is illegal".
            const PGMIO_BITFIELD* image = element->get_bitfield();
            if (ok && device->get_name() == k_multiple_devices && image != nullptr &&
                image->get_jam_buffer() != nullptr)
                legal = k_byte_code_operations;
        }
        if (ok) {
            if ((mask & ~legal) != 0 && mask != 0x800) {
                if (element->is_sfl()) {
                    requested |= element->get_child_operation_mask(0);
                } else {
                    std::string letters;
                    format_operation_mask(mask, letters);
                    bpgm_post(bpgm_msg_invalid_pgm_operation(letters));
                    ok = false;
                }
            } else {
                if (element->is_sfl()) requested |= element->get_child_operation_mask(0);
                if (!element->get_fuse_path(0).fullpath().empty()) requested |= element->get_fuse_operation_mask();
            }
        }
        const bool has_path = element->get_path().has_filename();
        // Mended: an element that asks for an operation needing a file but
        // has none (a chain description entry without File) ran on the
        // blank image made from the device alone, erasing the device; it is
        // refused here. An element working on its helper image is exempt.
        const bool needs_file = m_mode == BPGM_MODE_PS ||
                                ((mask & k_file_operations) != 0 && element->get_helper_path().fullpath().empty());
        if (ok && needs_file && !has_path) {
            bpgm_post(bpgm_msg_incomplete_ps_chain(counter + 1));
            ok = false;
        }
        if (ok && has_path) {
            const uint32_t checksum = element->get_checksum(true);
            if (checksum != 0) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%08X", checksum);
                bpgm_post(bpgm_msg_file_checksum(element->get_path().fullpath(), hex, element->get_user_display_name(),
                                                 counter + 1));
            }
            if (element->is_device_provision_bitstream()) {
                bpgm_post(bpgm_msg_non_jtag_provision_not_allowed(element->get_path().fullpath()));
                ok = false;
            }
        }
        // Mended: a chain description's .pmsf PR file skipped --pr's device check (it ended in a PR_DONE time-out).
        if (ok && element->get_prpof().has_filename() && element->get_prpof_operation_mask() != 0)
            ok = check_pr_file_kind(bpgm_lower_extension(element->get_prpof().fullpath()), element->get_device());
        if (ok && element->get_prpof().has_filename()) m_pr_given = true;
        if (!ok) return false;
        ++counter;
    }

    if (requested == 0 && m_mode != BPGM_MODE_PS && !m_pr_given) {
        bpgm_post(bpgm_msg_no_pgm_operation());
        return false;
    }
    return true;
}
