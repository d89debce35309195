// Traits of a chain element read from its image: partial-reconfiguration and
// CvP core images (option-register fields), the CvP PCIe flag, and the
// integrity check of the ICB backups of the flash-based family.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core_messages.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_internal.h"
#include "pgmio_chain_services.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_bitassembler.h"
#include "prog_devices.h"

namespace {

// Answers yes/no questions about a loaded element from three sources: the image's option bits, the
// assembler's trait maps, and the flash pages of the image. The two option queries share one
// lookup that picks its route by device flow, and callers check for a device before entering it.
// The CvP setter stores what the CvP query allows. The backup check also writes to the element and
// its image, and load_programming_file runs it last, so a false result there rolls the load back.
const char* const SOURCE_CHAIN_IMAGE_TRAITS = "pgm/pgmio/pgmio_devices";

// Generator option numbers above this count as not set and are never fetched.
constexpr uint32_t FBGEN_OPTION_MAX = 450;
constexpr uint32_t ICB_RECORD_BYTES = 16;

// Whether a one-bit option field of the image is set: through the frame-bits
// generator's field for a device of that flow, else through the first
// record's option list. Missing records, lists or images give false.
bool option_flag(const PGM_CHAIN_ELEMENT& element, int option)
{
    const DIZ_IVOICE* device = element.get_device();
    const PGMIO_BITFIELD* image = element.get_bitfield();
    if (device->get_fbgen_flow()) {
        if (image == nullptr) return false;
        const uint32_t type = pgmio_chain_services().pcf_option_to_fbgen_option(PGMIO_PCF_OPTIONS_ENUM(option));
        if (type > FBGEN_OPTION_MAX) return false;
        // Starts at zero, so a fetch that writes nothing reads as a clear option.
        char byte = 0;
        uint32_t n_bits = 0;
        element.get_bitstream_fbgen_option_data(type, &byte, 1, &n_bits);
        return byte != 0;
    }
    if (device->get_pcf_info() == nullptr || image == nullptr) return false;
    const PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    if (list == nullptr || list->empty() || list->front() == nullptr) return false;
    const std::vector<PGMIO_PCF_OPTIONS*>* options = list->front()->get_options_list();
    if (options == nullptr) return false;
    for (const PGMIO_PCF_OPTIONS* entry : *options) {
        if (entry == nullptr || entry->m_option != PGMIO_PCF_OPTIONS_ENUM(option)) continue;
        // Only the first entry for the option decides. Sizes above 8 leave here, so the check
        // below sees 0 to 8 and expects exactly 1.
        if (entry->m_size > 8 || !pgmio_is_option_bit_family(pgmio_user_family(device))) return false;
        PGMIO_CHECK(SOURCE_CHAIN_IMAGE_TRAITS, entry->m_size == 1, "*n_bits == 1");
        bool value = false;
        // A position past the register's end gives false.
        return pgmio_option_reg_bit(*image, entry->m_position, value) && value;
    }
    return false;
}

bool sof_trait_bool(const BITASM_SOF_DEVICE_INFO* info, const std::string& name)
{
    if (info == nullptr) return false;
    // Design features are in the boolean map; older records kept them as integers.
    const auto feature = info->bool_traits.find(name);
    // A name in the boolean map wins even when its value is false; the integer map is consulted
    // only when the name is absent.
    if (feature != info->bool_traits.end()) return feature->second;
    const auto it = info->int_traits.find(name);
    return it != info->int_traits.end() && it->second != 0;
}

// Set the first time the HPS-first warning is posted; never cleared.
bool s_cvp_disable_warned = false;

}  // namespace

bool PGM_CHAIN_ELEMENT::is_pr_image() const
{
    // option_flag dereferences the device without testing it, so this guard must come first.
    if (m_device == nullptr) return false;
    return option_flag(*this, 131);
}

bool PGM_CHAIN_ELEMENT::is_cvp_pcie_image(bool check_hps) const
{
    if (m_device == nullptr) return false;
    const PGMDEV_DEVICE_INFO* info = m_device->get_info();
    // Devices outside this flow are judged by the image's option alone; check_hps has no effect on
    // them.
    if (info == nullptr || !info->support_ba_flow) return option_flag(*this, 106);

    bool capable = sof_trait_bool(m_bitasm_device_info.get(), "cvp_capable");
    const bool sof_valid = m_bitasm_device_info != nullptr && m_bitasm_device_info->error_condition.empty() &&
                           m_bitasm_device_info->basic_info.support_bitasm;
    // The HPS test can only withdraw the capability, and only when the assembler's record is free
    // of errors.
    if (capable && check_hps && sof_valid && pgmio_chain_services().support_hps_iocsr(*this)) {
        capable = false;
        // The flag is shared by all elements, so one warning is posted per process, while the
        // result is false each time.
        if (!s_cvp_disable_warned) {
            s_cvp_disable_warned = true;
            std::unique_ptr<MSG_W> msg(pgmio_msg_force_disable_cvp(m_path.fullpath(), m_device->get_name()));
            if (msg) msg->post();
        }
    }
    return capable;
}

bool PGM_CHAIN_ELEMENT::set_cvp_pcie_enabled_flag(bool on)
{
    // Switching off skips the query; switching on may post the HPS warning and still store false,
    // so callers should use the returned value.
    m_cvp_pcie_enabled = on && is_cvp_pcie_image(true);
    return m_cvp_pcie_enabled;
}

// With default_value true every path returns true, and only m_good_keldravonn tells the outcome.
// It is cleared first, so early returns leave it false.
bool PGM_CHAIN_ELEMENT::check_kdv_integrity(bool default_value)
{
    m_good_keldravonn = false;
    if (!is_keldravonn(true) || m_bitfield == nullptr || m_bitfield->get_base_address() == nullptr)
        return default_value;
    std::vector<PGMIO_CHILD_PAGE> pages;
    if (!pgmio_chain_services().get_child_pages(*this, pages)) return default_value;

    const uint8_t* data = m_bitfield->get_base_address();
    const uint64_t n_bytes = m_bitfield->get_byte_size();
    // A record must lie inside the image (a start address from the file is
    // outside input).
    auto record_at = [&](uint64_t start) { return start + ICB_RECORD_BYTES <= n_bytes ? data + start : nullptr; };
    uint32_t n_backups = 0;
    uint32_t n_valid = 0;
    uint64_t last_main = 0;
    for (const PGMIO_CHILD_PAGE& page : pages) {
        if (page.data_type != 2 && page.data_type != 4) continue;
        ++n_backups;
        const uint8_t* record = record_at(page.start_address);
        bool valid = record != nullptr && check_icb_backup_integrity(record);
        // A type 4 record must equal, byte for byte, the latest valid type 2 record before it, so
        // page order matters.
        if (valid && page.data_type == 4) {
            const uint8_t* main = record_at(last_main);
            valid = main != nullptr && memcmp(record, main, ICB_RECORD_BYTES) == 0;
        }
        // A failed record stays counted in n_backups, which makes the totals differ below.
        if (!valid) continue;
        ++n_valid;
        if (page.data_type == 2) last_main = page.start_address;
    }
    // One type 2 and one type 4 page, both valid, give 2 == 2 and pass; one damaged gives 2
    // against 1 and ends in the warning, as do no backups or three.
    if ((n_backups == 1 || n_backups == 2) && n_backups == n_valid) {
        bool dual = false;
        PGMIO_CONFIG_SCHEME scheme = PGMIO_CONFIG_SCHEME(25);
        const PGM_FLASH_BLOCK_TYPE block = get_icb_backup_block(nullptr, &dual, &scheme);
        if (block == PGM_FLASH_BLOCK_CFM2 || block == PGM_FLASH_BLOCK_CFM1 || block == PGM_FLASH_BLOCK_CFM0) {
            m_good_keldravonn = true;
            m_bitfield->set_remote_update(dual);
            m_bitfield->set_prog_mode(scheme);
        }
        // Sound records in another block change nothing in the image and return the default
        // without a warning.
        return m_good_keldravonn || default_value;
    }
    std::unique_ptr<MSG_W> msg(pgmio_msg_bad_pof_warning(m_path.fullpath()));
    if (msg) msg->post();
    return default_value;
}
