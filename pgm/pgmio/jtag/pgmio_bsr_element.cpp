// The chain element's boundary-scan register: built on demand from the pads
// and package pins of the device database or from the device's control data,
// and set from the clamp records of the element's programming image.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_messages.h"
#include "core_settings.h"
#include "devdb_devices.h"
#include "devdb_manager.h"
#include "devdb_strings.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "prog_ctrlfile.h"

namespace {

// Gives a chain element its boundary-scan register and fills it from clamp records. The register
// is built at the first request and kept in m_jtag_bsr, which later calls return as it stands. Its
// cells come from the database's current device when that matches, else from a part made current
// for the length of the call, else from the device's control data. Clamp records find their cells
// by pin name, so the names must be in place before a record can be applied.
const char* const SOURCE_BSR_ELEMENT = "pgm/pgmio/pgmio_bsr_element";

// User families whose registers run in reverse pad order and whose output
// enable is active low.
bool is_reversed_family(DEV_FAMILY_ENUM family)
{
    return family == DEV_FAMILY_TEVV || family == DEV_FAMILY_BREVAKO || family == DEV_FAMILY_KELDRAVONN;
}

// The database's BSR indexes are one-based for families with trait 128,
// except for three families that keep the old zero-based form.
bool uses_one_based_indexes(DEV_FAMILY_ENUM family)
{
    constexpr int ONE_BASED_TRAIT = 128;
    // The range is tested first, so the trait is looked up here only for families 1 to 72.
    return family >= 1 && family <= 72 && DEV_FAMILY_MANAGER::test_trait_of(family, ONE_BASED_TRAIT) &&
           family != DEV_FAMILY_PELO && family != static_cast<DEV_FAMILY_ENUM>(35) && family != DEV_FAMILY_MORVA;
}

// The part of the device's die in its package: first among the listed parts
// with boundary-scan data, then among all parts, then any part of the die.
DEV_PART_ENUM find_part(const DIZ_IVOICE& device)
{
    const std::string family = dstr_get_user_string(device.get_user_family_type());
    const std::string package = dstr_get_user_string(device.get_pkg_type());
    const std::string pins = std::to_string(device.get_n_pins());
    const DEV_DEVICE_ENUM die = device.get_die_type();
    std::vector<DEV_PART_ENUM> parts;
    // The third pass drops the trait test, so it can return a part marked as having no
    // boundary-scan data. DEV_PART_GENERIC comes back only when no pass finds a part of this die,
    // and get_jtag_bsr takes it as no register.
    for (int pass = 0; pass < 3; ++pass) {
        DEV_PART_MANAGER::filter_part_list(parts, family, "ANY", package, pins, "ANY", pass == 0, false, false);
        for (DEV_PART_ENUM part : parts) {
            if (DEV_PART_MANAGER::get_device_of(part) != die) continue;
            if (pass < 2 && DEV_PART_MANAGER::test_part_trait_of(part, DEV_PART_TRAIT_NO_BSR)) continue;
            return part;
        }
    }
    return DEV_PART_GENERIC;
}

// Makes a part the database's current device for as long as it lives.
class TEMPORARY_DEVICE {
public:
    explicit TEMPORARY_DEVICE(DEV_PART_ENUM part)
    {
        // This must come before create_device, which is the call the setting governs.
        DMGR_UTILITY::set_load_fdi_when_creating_device(false);
        m_active = true;
        if (!DMGR_UTILITY::create_device(part))
            pgmio_internal_error("DMGR_UTILITY::create_device(part_enum)", SOURCE_BSR_ELEMENT, __LINE__);
    }
    ~TEMPORARY_DEVICE()
    {
        if (!m_active) return;
        // Pointers taken from the temporary device must not be used after this call. The load
        // setting is left at true.
        DMGR_UTILITY::destroy_device();
        DMGR_UTILITY::set_load_fdi_when_creating_device(true);
    }
    TEMPORARY_DEVICE(const TEMPORARY_DEVICE&) = delete;
    TEMPORARY_DEVICE& operator=(const TEMPORARY_DEVICE&) = delete;

private:
    bool m_active = false;
};

// The pin debug report: lines to the file named by the setting
// "pgmio_pin_debug_file" when set, else to the local debug channel.
class PIN_DEBUG {
public:
    PIN_DEBUG() : m_on(cfg_is_on("pgmio_print_pin_info")) {}
    // The report is written here, so each return of get_jtag_bsr after the object is made still
    // delivers the lines gathered so far, including the one that explains a missing cell count.
    ~PIN_DEBUG() { flush(); }
    PIN_DEBUG(const PIN_DEBUG&) = delete;
    PIN_DEBUG& operator=(const PIN_DEBUG&) = delete;

    bool on() const { return m_on; }
    std::ostringstream& text() { return m_text; }

private:
    void flush()
    {
        if (!m_on) return;
        const std::string path = cfg_get_value("pgmio_pin_debug_file");
        if (!path.empty()) {
            const std::string text = m_text.str();
            FIO_BIN_OFILE out;
            // The steps stop at the first one that fails. The report is then discarded and an
            // error posted, with no fallback to the debug channel.
            if (!out.open(path) || !out.write(text.data(), text.size()) || !out.close()) {
                out.discard();
                MSG_E* msg = pgmio_msg_file_io_error(path);
                msg->post();
                delete msg;
            }
            return;
        }
        std::istringstream lines(m_text.str());
        std::string line;
        while (std::getline(lines, line)) msg_local_vdebug(PGMIO_MODULE, 1, "%s", line.c_str());
    }

    bool m_on;
    std::ostringstream m_text;
};

}  // namespace

// Returns null when the element has no device, the package or pin count is out of range, no part
// fits, or no source has the data, so callers must test the result. A null result is not
// remembered: the next call searches again. The element keeps ownership of the register it
// returns.
PGM_JTAG_BSR* PGM_CHAIN_ELEMENT::get_jtag_bsr()
{
    if (m_jtag_bsr != nullptr || m_device == nullptr) return m_jtag_bsr.get();

    const DEV_FAMILY_ENUM family = m_device->get_user_family_type();
    const DEV_PKG_ENUM package = m_device->get_pkg_type();
    const unsigned n_pins = m_device->get_n_pins();
    const DEV_DEVICE_ENUM die = m_device->get_die_type();
    const bool one_based = uses_one_based_indexes(family);

    if (package < 1 || package > 19 || n_pins == 0) return nullptr;
    const DEV_PART_ENUM part = find_part(*m_device);
    if (part == DEV_PART_GENERIC) return nullptr;

    constexpr int BSR_IN_DATABASE_TRAIT = 5;
    // Keeps a temporary device current until the method returns, because the pad and package data
    // read below belong to it.
    std::unique_ptr<TEMPORARY_DEVICE> temporary;
    const DMGR_DEVICE* db_device = DMGR_UTILITY::get_current_device();
    // The current device is reused only when die, package and pin count all agree, since another
    // package of the same die can connect its pads to different pins.
    if (!(db_device && db_device->get_device_enum() == die && db_device->get_package() == package &&
          db_device->get_n_pins() == n_pins)) {
        db_device = nullptr;
        if (!DEV_FAMILY_MANAGER::test_trait_of(family, BSR_IN_DATABASE_TRAIT)) return nullptr;
        if (DMGR_UTILITY::device_pgm_basic_info_exist(die)) {
            temporary = std::make_unique<TEMPORARY_DEVICE>(part);
            db_device = DMGR_UTILITY::get_current_device();
            if (db_device == nullptr) pgmio_internal_error("device", SOURCE_BSR_ELEMENT, __LINE__);
        } else {
            DIZ_IVO_JTAG_BSR layout;
            if (NPCF_DATA_SERVER::read_jtag_bsr(m_device->get_name(), layout) && !layout.entries.empty()) {
                const unsigned n_cells = static_cast<unsigned>(layout.entries.size());
                // Here the polarity comes from the control data, not from the family, and names
                // and editable flags are copied entry by entry in cell order.
                m_jtag_bsr = std::make_unique<PGM_JTAG_BSR>(n_cells, layout.polarity, 0, 1, 2);
                for (unsigned i = 0; i < n_cells; ++i) {
                    m_jtag_bsr->set_pin_name(i, layout.entries[i].pin_name.c_str());
                    m_jtag_bsr->set_is_editable(i, layout.entries[i].editable);
                }
            }
            // The flag keeps repeated calls from posting the warning again, although each of them
            // still tries to read the control data.
            if (m_jtag_bsr == nullptr && !m_bsr_incomplete_warned) {
                std::cout << "Device: " << m_device->get_name() << std::endl;
                MSG_W* msg = pgmio_msg_device_database_not_install(dstr_get_user_string(family));
                msg->post();
                delete msg;
                m_bsr_incomplete_warned = true;
            }
            return m_jtag_bsr.get();
        }
    }

    const DMGR_PAD_INFO* pad_info = db_device->get_pad_info();
    if (pad_info == nullptr) pgmio_internal_error("pad_info", SOURCE_BSR_ELEMENT, __LINE__);
    const DMGR_PKG_INFO* pkg_info = db_device->get_pkg_info();
    if (pkg_info == nullptr) pgmio_internal_error("pkg_info", SOURCE_BSR_ELEMENT, __LINE__);

    PIN_DEBUG debug;
    if (debug.on()) debug.text() << "This is the debug TEXT for pin information\n";
    int n_cells_value = 0;
    if (!pad_info->get_int_value(DMGR_PAD_INFO_INT_N_BSR_CELLS, n_cells_value) || n_cells_value < 0) {
        if (debug.on()) debug.text() << "Cant get the JTAG BSR count\n";
        return nullptr;
    }
    const unsigned n_cells = static_cast<unsigned>(n_cells_value);
    // The value 2 sets bit 1, which is the output enable offset passed to the constructor below.
    // make_bsr_vector then computes (2 >> 1) & 1 = 1 and treats output enable as active low; with
    // 0 it is active high.
    const unsigned char polarity = is_reversed_family(family) ? 2 : 0;
    const unsigned n_package_pins = pkg_info->get_n_pins();
    if (debug.on()) {
        debug.text() << "n_bsr_cells: " << n_cells << "\n"
                     << "mask: " << static_cast<unsigned>(polarity) << "\n"
                     << "Total pins: " << n_package_pins << "\n"
                     << (one_based ? "JTAG BSR Index is using new representation. "
                                   : "JTAG BSR Index is using old representation. ")
                     << "\n";
    }

    auto bsr = std::make_unique<PGM_JTAG_BSR>(n_cells, polarity, 0, 1, 2);
    for (unsigned pin = 0; pin < n_package_pins; ++pin) {
        const std::vector<int>& pads = pkg_info->get_pad_ids(pin);
        // A pin with no pad or with several has no single cell to name, so it is passed over.
        // Cells that no pin claims keep the constructor's name NC and stay not editable.
        if (pads.size() != 1) {
            if (debug.on()) debug.text() << "Pin " << pin << " is skipped because the list size is not 1 \n";
            continue;
        }
        const DMGR_PAD* pad = db_device->get_pad(pads[0]);
        if (pad == nullptr) pgmio_internal_error("pad", SOURCE_BSR_ELEMENT, __LINE__);
        const std::string pin_name = pkg_info->get_pin_string(DMGR_PIN_STRING_NAME, pin);
        if (debug.on()) debug.text() << "The name of pin " << pin << " is: " << pin_name;
        int bsr_index = 0;
        if (!pad->get_int_value(DMGR_PAD_INT_BSR_INDEX, bsr_index)) {
            if (debug.on()) debug.text() << " is not JTAG BSR compatible \n";
            continue;
        }
        // Unsigned arithmetic: an index below the base wraps and is caught by
        // the range check below.
        const unsigned adjusted = one_based ? static_cast<unsigned>(bsr_index) - 1u : static_cast<unsigned>(bsr_index);
        unsigned index = adjusted;
        // With 100 cells, adjusted 0 goes to cell 99 and adjusted 99 to cell 0. In a one-based
        // family a database index of 0 has already wrapped to the largest unsigned value and fails
        // the check below.
        if (is_reversed_family(family)) index = n_cells - 1u - adjusted;
        if (debug.on())
            debug.text() << " (JTAG BSR index: before is " << adjusted << " and after is " << index << ")\n";
        if (adjusted >= n_cells || index >= n_cells)
            pgmio_internal_error("jtag_bsr_index < n_bsr_cells", SOURCE_BSR_ELEMENT, __LINE__);
        bsr->set_pin_name(index, pin_name.c_str());
        bool not_editable = false;
        pad->get_bool_value(DMGR_PAD_BOOL_BSR_NOT_EDITABLE, not_editable);
        bsr->set_is_editable(index, !not_editable);
    }
    // The register becomes the element's only after the last pin is handled, so the null returns
    // above leave nothing half built behind.
    m_jtag_bsr = std::move(bsr);
    return m_jtag_bsr.get();
}

namespace {

// The final digit of a clamp record: 1 for a locked (not editable) cell, 0
// for an editable one, optionally followed by ";" and more text.
bool parse_locked_digit(const std::string& text, bool& locked)
{
    // The part before the semicolon must be exactly one digit: "1;note" gives locked, while "01"
    // or "1 " fails and leaves the output argument as it was.
    const std::string digits = text.substr(0, text.find(';'));
    if (digits == "0") {
        locked = false;
        return true;
    }
    if (digits == "1") {
        locked = true;
        return true;
    }
    return false;
}

}  // namespace

bool pgmio_init_jtag_bsr(PGM_CHAIN_ELEMENT* element, const std::vector<std::string>& records)
{
    if (element == nullptr || element->get_bitfield() == nullptr)
        pgmio_internal_error("m_bitfield != NULL", SOURCE_BSR_ELEMENT, __LINE__);
    PGM_JTAG_BSR* bsr = element->get_jtag_bsr();
    // With no register to set, the records are not even checked and the call counts as a success.
    if (bsr == nullptr) return true;
    return pgmio_apply_clamp_records(*bsr, records);
}

// Records are applied one by one with no rollback. When a later one is refused, the default
// setting and the earlier records have already changed the register, so false does not mean it is
// untouched. An empty list succeeds and changes nothing.
bool pgmio_apply_clamp_records(PGM_JTAG_BSR& jtag_bsr, const std::vector<std::string>& records)
{
    PGM_JTAG_BSR* bsr = &jtag_bsr;
    if (records.empty()) return true;
    // The first record is the default setting: exactly one setting character.
    if (records[0].size() != 1 || !PGM_JTAG_BSR::is_valid_setting(records[0][0])) return false;
    // Besides the default there may be at most one record per cell. A pin named twice counts
    // twice, and its later record overwrites the earlier one.
    if (records.size() - 1 > bsr->n_bsr_cells()) return false;
    bsr->set_default_bsr_setting(records[0][0]);

    for (size_t r = 1; r < records.size(); ++r) {
        const std::string& record = records[r];
        const size_t first_comma = record.find(',');
        if (first_comma == std::string::npos) return false;
        const std::string pin_name = record.substr(0, first_comma);
        const unsigned index = bsr->get_bsr_index(pin_name.c_str());
        if (index == PGM_JTAG_BSR::ILLEGAL_INDEX) return false;

        // The rest is cut from its right end so that a user name may hold commas. For
        // "A1,my,pin,S,1" the pin is A1, the last comma yields the locked digit 1, the one before
        // it the setting S, and "my,pin" remains as the user name. Text after a semicolon must
        // therefore hold no comma.
        const std::string rest = record.substr(first_comma + 1);
        const size_t last_comma = rest.rfind(',');
        if (last_comma == std::string::npos) return false;
        bool locked = false;
        if (!parse_locked_digit(rest.substr(last_comma + 1), locked)) return false;
        const std::string head = rest.substr(0, last_comma);
        const size_t setting_comma = head.rfind(',');
        // The user name field may be empty but not absent: "A1,,S,0" passes, "A1,S,0" does not. An
        // empty setting is refused too.
        if (setting_comma == std::string::npos || setting_comma + 1 >= head.size()) return false;
        const char setting = head[setting_comma + 1];
        if (!PGM_JTAG_BSR::is_valid_setting(setting)) return false;

        // The setters run only after all fields have passed, so a refused record leaves its own
        // cell alone and set_bsr_setting never meets an invalid character here.
        bsr->set_is_editable(index, !locked);
        bsr->set_bsr_setting(index, setting);
        bsr->set_user_name(index, head.substr(0, setting_comma).c_str());
    }
    return true;
}
