// brenmor_program: chain elements outside a chain description file (from the
// cable, from operation entries, from fuse requests), the signing check, the
// provisioning helper image, and the user-device commands.
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bpgm_cmd.h"
#include "bpgm_msg.h"
#include "core_fileio.h"
#include "core_fileio_input.h"
#include "core_messages_count.h"
#include "jtag_link.h"
#include "pgme_programmer_export.h"
#include "pgmio_bsdl_export.h"
#include "pgmio_cdf_export.h"
#include "pgmio_device_export.h"
#include "prog_famdb.h"

namespace {

// Family codes and the family variant of the devices that take HPS fuse
// requests.
constexpr int k_fuse_family_a = 50;
constexpr int k_fuse_family_b = 15;
constexpr uint16_t k_fuse_family_variant = 23;

}  // namespace

std::unique_ptr<DIZ_IVOICE> bpgm_make_flash_device(const std::string& name, int line)
{
    GFPDB_MGR* manager = GFPDB_HELPER::get_flash_manager(name, true, false);
    if (manager == nullptr || manager->is_legacy_flash(name, true)) return nullptr;
    std::unique_ptr<DIZ_IVOICE> device(DIZ_IVOICE_INDEX::create_new_cfg_device(name, manager->get_device_family()));
    bpgm_check(device != nullptr, "device != NULL", line);
    return device;
}

// ---- The chain read from the cable ---------------------------------------------

bool BPGM_FRAMEWORK::read_chain_from_cable()
{
    if (m_mode != BPGM_MODE_JTAG || !m_chain.empty()) return true;

    PJI_CHAIN* chain = m_programmer->get_chain_id();
    std::vector<PJI_DEVICE> devices;
    PJI_ERROR error = pji_lock_chain(chain, 3000);
    if (error == PJI_NO_ERROR) {
        const bool auto_adjust = PGME_PROGRAMMER::is_jtagclk_auto_adjust_enabled(chain);
        const uint32_t clock_before = auto_adjust ? PGME_PROGRAMMER::get_jtagclk(chain) : 0;
        error = pji_read_device_records(chain, devices, true);
        if (auto_adjust) {
            const uint32_t clock_after = PGME_PROGRAMMER::get_jtagclk(chain);
            if (clock_after != clock_before) {
                const std::string text = PGME_PROGRAMMER::convert_jtagclk_to_string(clock_after, true);
                if (!text.empty()) bpgm_post(bpgm_msg_hardware_frequency_auto_adjusted(text));
            }
        }
        pji_unlock_chain(chain);
    }
    if (error != PJI_NO_ERROR) {
        bpgm_post(bpgm_msg_jtag_server_error(static_cast<int>(error)));
        return false;
    }

    for (const PJI_DEVICE& record : devices) {
        const std::string name = record.device_name ? record.device_name : "";
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
        std::unique_ptr<DIZ_IVOICE> flash_device;
        if (device == nullptr) {
            flash_device = bpgm_make_flash_device(name, __LINE__);
            device = flash_device.get();
        }
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
        bpgm_check(element != nullptr, "element", __LINE__);
        element->set_operation_mask(0);
        if (device == nullptr) {
            const size_t slash = name.find('/', 1);
            if (slash != std::string::npos) device = DIZ_IVOICE_INDEX::lookup_device(name.substr(0, slash));
        }
        if (device == nullptr) device = DIZ_IVOICE_INDEX::lookup_device(static_cast<int>(record.device_id));
        if (device == nullptr) {
            bool made_up = false;
            // Mended: the made-up device had no instruction length, so a
            // byte-code program for the chain (a word-line CPLD's) shifted the
            // instructions one TAP short; it takes the length the server read.
            device = DIZ_IVOICE_INDEX::lookup_unknown_tap_device(static_cast<int>(record.device_id),
                                                                 record.instruction_length, made_up);
            if (device != nullptr && made_up) m_unknown_devices.push_back(device);
        }
        if (device == nullptr) continue;  // left out of the chain
        element->set_device(device);
        m_chain.push_back(element.release());
        // Mended: the configuration device made for a flash name lives as
        // long as the element that points to it (it was destroyed at once).
        if (flash_device) m_flash_devices.push_back(std::move(flash_device));
    }
    return true;
}

// ---- Elements of operation entries ------------------------------------------------

PGM_CHAIN_ELEMENT* BPGM_FRAMEWORK::add_operation_element(const std::string& device_name, const std::string& file,
                                                         uint32_t mask, int index)
{
    if (m_cdf_file) {
        bpgm_post(bpgm_msg_multiple_chains());
        return nullptr;
    }

    std::unique_ptr<DIZ_IVOICE> flash_device;
    std::unique_ptr<PGM_CHAIN_ELEMENT> element;
    if (!device_name.empty()) {
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(device_name);
        if (device == nullptr) {
            flash_device = bpgm_make_flash_device(device_name, __LINE__);
            device = flash_device.get();
        }
        if (device == nullptr) {
            bpgm_post(bpgm_msg_invalid_device(device_name));
            return nullptr;
        }
        element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
        bpgm_check(element != nullptr, "chain_element != NULL", __LINE__);
        const PGMIO_CONFIG_SCHEME scheme = element->get_bitstream_mode(static_cast<PGM_PROGRAMMING_MODE>(m_mode));
        const bool examine = (mask & BPGM_OP_EXAMINE) != 0;
        if (!examine && !file.empty()) {
            element->set_path(FIO_PATH(file));
            element->set_operation_mask(mask);
        }
        const unsigned errors_before = msg_posted_error_count();
        const bool found = PGME_PROGRAMMER::lookup_device(element.get(), scheme, true, true, true);
        const bool file_refused = msg_posted_error_count() != errors_before;
        if (examine && !file.empty()) element->set_path(FIO_PATH(file));
        element->set_operation_mask(mask);
        if (!found) {
            bpgm_post(bpgm_msg_invalid_device(device_name));
            // Mended: a file the reader refused (corrupted, not a programming
            // file) ended with 2, as a refused command line.
            if (file_refused) bpgm_note_run_failure();
            return nullptr;
        }
    } else {
        element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
        bpgm_check(element != nullptr, "chain_element != NULL", __LINE__);
        const PGMIO_CONFIG_SCHEME scheme = element->get_bitstream_mode(static_cast<PGM_PROGRAMMING_MODE>(m_mode));
        element->set_path(FIO_PATH(file));
        element->set_operation_mask(mask);
        // The lookup finds the device from the file, or reports why not.
        const unsigned errors_before = msg_posted_error_count();
        if (!PGME_PROGRAMMER::lookup_device(element.get(), scheme, true, true, true)) {
            // Mended: a file the reader refused (corrupted, not a programming
            // file) ended with 2, as a refused command line.
            if (msg_posted_error_count() != errors_before) bpgm_note_run_failure();
            return nullptr;
        }
    }

    element->set_use_config_io_instruction(m_halt_cc);
    element->set_back_ground_prog(m_bgp);
    element->set_initiate_config(m_init_cfg);

    size_t position = 0;
    if (index != BPGM_NO_INDEX) {
        if (!take_index(index, true)) return nullptr;
        position = static_cast<size_t>(index);
    } else {
        int32_t next = 0;
        if (!take_next_position(file, next)) return nullptr;
        if (m_mode != BPGM_MODE_JTAG || m_chain.empty()) {
            PGM_CHAIN_ELEMENT* placed = element.release();
            m_chain.push_back(placed);
            if (flash_device) m_flash_devices.push_back(std::move(flash_device));
            return placed;
        }
        if (!position_on_chain(next)) return nullptr;
        position = static_cast<size_t>(next);
    }

    if (!replace_chain_element(position, element, file)) return nullptr;
    // Mended: a configuration device made for a flash name lives as long as
    // the element that points to it (it was destroyed on return).
    if (flash_device) m_flash_devices.push_back(std::move(flash_device));
    return m_chain[position];
}

bool BPGM_FRAMEWORK::replace_chain_element(size_t position, std::unique_ptr<PGM_CHAIN_ELEMENT>& element,
                                           const std::string& file)
{
    PGM_CHAIN_ELEMENT* old = m_chain[position];
    const DIZ_IVOICE* device = element->get_device();
    if (device != nullptr && device->get_name() == "bitstream") {
        if (!m_force) {
            bpgm_post(bpgm_msg_user_authorization_illegal_bitstream());
            return false;
        }
        element->set_device(old->get_device());
    }
    // Mended: a file for another device than the one detected at the position
    // is refused as such; it was let through and then reported as an illegal
    // programming option.
    const DIZ_IVOICE* detected = old->get_device();
    const DIZ_IVOICE* wanted = element->get_device();
    const bool made_up =
        std::find(m_unknown_devices.begin(), m_unknown_devices.end(), detected) != m_unknown_devices.end();
    // A serial configuration device is reached through the loader of the
    // device at the position, so its files are not compared.
    if (m_mode == BPGM_MODE_JTAG && detected != nullptr && wanted != nullptr && wanted != detected && !made_up &&
        wanted->get_family_type() != DEV_FAMILY_ASC && !share_idcode(detected, wanted)) {
        bpgm_post(bpgm_msg_diz_ivoice_and_detected_mismatch(wanted->get_name(), detected->get_name()));
        return false;
    }
    if (!check_element_signing(element.get(), file)) return false;
    delete old;
    m_chain[position] = element.release();
    return true;
}

bool BPGM_FRAMEWORK::take_index(int index, bool jtag_only)
{
    if (index < 0) {
        bpgm_post(bpgm_msg_invalid_device_index(index + 1));
        return false;
    }
    // Mended: outside JTAG mode (no chain read from the cable) an index was
    // refused as beyond the "physical JTAG chain"; it is refused as JTAG-only.
    if (jtag_only && m_mode != BPGM_MODE_JTAG) {
        m_explicit_index = true;
        bpgm_post(bpgm_msg_diz_ivo_index_not_allowed(index + 1));
        return false;
    }
    if (!position_on_chain(index)) return false;
    m_explicit_index = true;
    if (m_chain[static_cast<size_t>(index)]->get_operation_mask() != 0) {
        bpgm_post(bpgm_msg_duplicate_index(index + 1));
        return false;
    }
    return true;
}

bool BPGM_FRAMEWORK::take_next_position(const std::string& file, int32_t& position)
{
    if (m_explicit_index) {
        bpgm_post(bpgm_msg_inconsistent_device_index(file));
        return false;
    }
    position = m_last_position++;
    return true;
}

bool BPGM_FRAMEWORK::position_on_chain(int32_t position)
{
    if (static_cast<int64_t>(position) < static_cast<int64_t>(m_chain.size())) return true;
    bpgm_post(bpgm_msg_chain_is_smaller(position + 1));
    return false;
}

PGM_CHAIN_ELEMENT* BPGM_FRAMEWORK::add_fuse_element(const std::string& device_name, const std::string& file,
                                                    uint32_t mask, int index)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(device_name);
    if (device == nullptr ||
        (device->get_family_type() != k_fuse_family_a && device->get_family_type() != k_fuse_family_b) ||
        device->get_family_variant() != k_fuse_family_variant) {
        bpgm_post(bpgm_msg_invalid_device(device_name));
        return nullptr;
    }
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    bpgm_check(element != nullptr, "chain_element != NULL", __LINE__);
    element->set_device(device);
    element->set_operation_mask(mask);

    int32_t position = index;
    if (index != BPGM_NO_INDEX) {
        if (!take_index(index, false)) return nullptr;
    } else {
        // The element is never appended: the chain read from the cable must
        // already hold the position.
        if (!take_next_position(file, position) || !position_on_chain(position)) return nullptr;
    }
    delete m_chain[static_cast<size_t>(position)];
    m_chain[static_cast<size_t>(position)] = element.release();
    return m_chain[static_cast<size_t>(position)];
}

bool BPGM_FRAMEWORK::check_element_signing(PGM_CHAIN_ELEMENT* element, const std::string& file_name)
{
    std::vector<std::string> settings;
    std::string key_file;
    bool key_file_is_temporary = false;
    const bool result = element->get_signing_settings(settings, key_file, file_name, key_file_is_temporary, true);
    // The program signs nothing: a temporary root-key file is not kept.
    if (key_file_is_temporary && !key_file.empty()) unlink(key_file.c_str());
    // Mended: a file that asks for signing is refused with a message (it
    // ended the process as an internal error).
    if (!result || !settings.empty()) {
        bpgm_post(bpgm_msg_fail_to_add_sof_contains_bky(file_name));
        return false;
    }
    return true;
}

// ---- Provisioning helper image ------------------------------------------------------

bool BPGM_FRAMEWORK::configure_provision_helper(PGM_HELPER_TYPE_ENUM type)
{
    PGM_CHAIN_ELEMENT* element = element_at_index(target_device_index());
    if (element == nullptr) return false;
    if (!uses_custom_engine(element->get_device())) return false;

    if (!setup_element_helper(element, type)) return false;
    element->set_operation_mask(BPGM_OP_PROGRAM);
    if (!check_chain_operations()) return false;
    // Mended: the helper's own success was shown before the step it serves
    // (provisioning) could fail; it is held and shown only after that step.
    return engage_chain(true);
}

PGM_CHAIN_ELEMENT* BPGM_FRAMEWORK::element_at_index(int32_t index)
{
    if (index < 1) {
        bpgm_post(bpgm_msg_invalid_device_index(index));
        return nullptr;
    }
    if (static_cast<size_t>(index) > m_chain.size()) {
        bpgm_post(bpgm_msg_chain_is_smaller(index));
        return nullptr;
    }
    PGM_CHAIN_ELEMENT* element = m_chain[static_cast<size_t>(index - 1)];
    bpgm_check(element != nullptr, "element", __LINE__);
    return element;
}

bool BPGM_FRAMEWORK::setup_element_helper(PGM_CHAIN_ELEMENT* element, PGM_HELPER_TYPE_ENUM type)
{
    element->set_helper_type(type);
    FIO_PATH helper_path;
    PGM_CHAIN_ELEMENT::get_helper_filename(element->get_device(), &helper_path, false, nullptr, type);
    // Mended: a device without a helper image, or an image that does not
    // load, is reported (it ended the process as an internal error).
    if (helper_path.fullpath().empty() || !FIO_FILE_SYSTEM::exists(helper_path) ||
        !element->setup_helper_image(helper_path)) {
        bpgm_post(bpgm_msg_file_io_error(helper_path.fullpath().empty() ? element->get_device()->get_name()
                                                                        : helper_path.fullpath()));
        return false;
    }
    return true;
}

// ---- User devices ---------------------------------------------------------------------

bool BPGM_FRAMEWORK::import_bsdl()
{
    auto bsdl = std::make_unique<PGMIO_BSDL>();
    if (!FIO_FILE_SYSTEM::exists(m_user_file)) {
        bpgm_post(bpgm_msg_file_does_not_exist(m_user_file.fullpath()));
        return false;
    }
    // Mended: a file that defined no device passed silently with exit code 0.
    std::string reason;
    switch (bsdl->parsing_bsdl(m_user_file)) {
        case PGMIO_BSDL::RESULT_DEFINED:
            break;
        case PGMIO_BSDL::RESULT_NAME_TAKEN:
            // A user device of that name is already defined (an earlier import).
            if (PGMIO_BSDL::pgmio_is_pembry_device_name(bsdl->get_device_name()))
                reason = "Device " + bsdl->get_device_name() + " is a device of the device list.";
            break;
        case PGMIO_BSDL::RESULT_BAD_IR_LENGTH:
            reason = "The instruction length " + std::to_string(static_cast<int32_t>(bsdl->get_IR_length())) +
                     " is outside 2 to 255.";
            break;
        case PGMIO_BSDL::RESULT_INCOMPLETE_FILE:
            // Mended: a folder or FIFO named as the BSDL file was said to hold no ENTITY line.
            reason = fio_check_input_file(m_user_file.fullpath(), UINT64_MAX);
            if (reason.empty()) reason = "The file holds no ENTITY line or no INSTRUCTION_LENGTH attribute.";
            break;
        default:
            reason = "The JTAG server refused the device (error " + std::to_string(bsdl->get_pji_error()) + ").";
            break;
    }
    if (reason.empty()) return true;
    bpgm_post(bpgm_msg_fail_to_parse_file("BSDL", m_user_file.fullpath(), reason));
    return false;
}

bool BPGM_FRAMEWORK::exchange_user_devices()
{
    if (!m_import_bud) {
        FIO_PATH file = m_user_file;
        file.extension(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_BUD_EXT));
        if (PGMIO_CDF::write_usr_parts(file)) return true;
        bpgm_post(bpgm_msg_import_export_bud_fail("export"));
        return false;
    }
    if (!FIO_FILE_SYSTEM::exists(m_user_file)) {
        bpgm_post(bpgm_msg_file_does_not_exist(m_user_file.fullpath()));
        return false;
    }
    if (PGMIO_CDF::read_usr_parts(m_user_file)) return true;
    bpgm_post(bpgm_msg_import_export_bud_fail("import"));
    return false;
}
