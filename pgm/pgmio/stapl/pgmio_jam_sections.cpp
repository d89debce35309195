// The sections of every STAPL file: NOTES (comment block and NOTE
// statements), GLOBAL (chain-wide variables with their values) and TEMP
// (scratch arrays sized for the chain).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_settings.h"
#include "core_version.h"
#include "devdb_devices.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_speed_mode.h"
#include "pgmio_jam_sram.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_name_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"

namespace {

// Writes three sections as text, each by going over m_device_chain, which must be set first. The
// notes describe the chain in comment lines and NOTE statements, the global part declares
// chain-wide numbers and per-device tables with their values, and the temp part declares scratch
// arrays whose sizes are summed from what the devices need. Records come from device_record for
// the device itself and from flash_record for the flash behind it; both can return null, which the
// tables turn into 0. Only the global part refuses a chain: it posts a message and returns false
// before it has written anything.
const char* const SOURCE_JAM_SECTIONS = "pgm/pgmio/pgmio_jam";
// A device of this name gets the single entry 0 in A61, as an unknown one does.
const char* const DUMMY_PART = "PGM_DUMMY_PART";

constexpr int FAMILY_FLASH_BASED = 72;
constexpr DEV_DEVICE_ENUM DIE_TWO_IDCODES_BY_PART = DEV_DEVICE_ENUM(985);
constexpr int PART_TRAIT_SECOND_IDCODE = 14;
constexpr std::uint32_t FLASH_WIDTH_KEY = 8;

// True if the name belongs to at least one of the families; an empty list gives false.
bool name_family(const std::string& name, std::initializer_list<int> families)
{
    for (int f : families)
        if (PGM_NAME_INFO::IS_FAMILY(name, DEV_FAMILY_ENUM(f))) return true;
    return false;
}

// Eight upper-case hex digits with leading zeros, so 0x1A2B becomes 00001A2B.
std::string hex8(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Text for a STAPL string or comment line, which ends at a double quote or
// a line end: those (and other control characters) of a file name are
// written as ' and ?.
std::string stapl_text(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        if (c == '"') c = '\'';
        // The cast keeps bytes from 0x80 up, as in UTF-8 names, from being negative where char is
        // signed and so being taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

// Mends notes of a file whose name holds a double quote, which ended the
// string early and left a file that does not compile.
void note(std::ostream& out, const std::string& key, const std::string& value)
{
    // The value is filtered but the key is not, so keys must be plain text without quotes.
    out << "NOTE \"" << key << "\" \"" << stapl_text(value) << "\";\n";
}

// The IDCODE that the notes and A61 show for a device.
std::uint32_t single_idcode(const PGM_CHAIN_ELEMENT& element)
{
    const DIZ_IVOICE* device = element.get_device();
    const PGM_JTAG_INFO* jtag = device != nullptr ? device->jtag_info() : nullptr;
    // Without a device or JTAG data the code is 0, which the notes show as 00000000.
    if (jtag == nullptr) return 0;
    bool second = false;
    const int die = int(device->get_die_type());
    // For these two die types the setting decides, and only the exact value 1 selects the second
    // code.
    if (die == 919 || die == 920) {
        second = cfg_get_int_value("PGMIO_SET_WGX2_DEVICE_ID", 0) == 1;
    } else if (device->get_die_type() == DIE_TWO_IDCODES_BY_PART) {
        // Here the user's display name decides. A name that resolves to no particular part keeps
        // the first code.
        const DEV_PART_ENUM part = DEV_PART_MANAGER::get_part_enum_by_string(element.get_user_display_name());
        second = part != DEV_PART_GENERIC && DEV_PART_MANAGER::test_part_trait_of(part, PART_TRAIT_SECOND_IDCODE);
    }
    return jtag->idcode(second ? 1 : 0).idcode();
}

// The name from the programming file's information wins over the device's own name. With neither
// the result is empty.
std::string device_name(const PGM_CHAIN_ELEMENT& element)
{
    const PGMIO_PCF_INFO* info = element.get_pcf_info();
    if (info != nullptr && !info->get_jtag_device_name().empty()) return info->get_jtag_device_name();
    return element.get_device() != nullptr ? element.get_device()->get_name() : std::string();
}

bool file_loaded(const PGM_CHAIN_ELEMENT& element)
{
    return element.get_pcf_info() != nullptr && element.get_pcf_info()->is_obj_loaded();
}

// True for an element that is a serial flash loader itself or has a child of that kind; such
// elements take their register data from flash_record.
bool has_sfl_image(const PGM_CHAIN_ELEMENT& element)
{
    return element.is_sfl() || element.has_sfl_jic_child();
}

// The second record of a flash-based device, its flash width (64 or 128)
// and the descriptor base of its family variant (0: none).
const PGMIO_PCF_FILE_INFO* second_record(const DIZ_IVOICE& device)
{
    if (device.get_pcf_info() == nullptr) return nullptr;
    const PGMIO_PCF_FILE_INFO_LIST* list = device.get_pcf_info()->get_pcf_file_info(pgmio_lower(device.get_pcf()));
    return list != nullptr && list->size() >= 2 ? (*list)[1] : nullptr;
}

std::uint32_t flash_width(const PGMIO_PCF_FILE_INFO& record)
{
    // The width stays 0 when the record has no flash constants, and jam2_generate_global_data
    // refuses the device on that value.
    std::uint32_t width = 0, address = 0;
    if (record.get_internal_flash_constants() != nullptr)
        record.get_internal_flash_constants()->get_block_info(FLASH_WIDTH_KEY, width, address);
    return width;
}

// Six variants share three bases, two variants each. The result 0 means an unknown variant and
// leads to a refusal before the A186 table is built.
std::uint32_t flash_base(const DIZ_IVOICE& device)
{
    switch (device.get_family_variant()) {
        case 31:
        case 34:
            return 120;
        case 32:
        case 35:
            return 124;
        case 33:
        case 36:
            return 126;
        default:
            return 0;
    }
}

}  // namespace

// Looks up the first record of the element's secondary device 0 under its lower-cased file name.
// Callers must expect null, since the device, its information, the list and its entries can each
// be absent.
const PGMIO_PCF_FILE_INFO* PGMIO_JAM::flash_record(const PGM_CHAIN_ELEMENT& element)
{
    const DIZ_IVOICE* flash = element.get_sec_device(0);
    if (flash == nullptr || flash->get_pcf_info() == nullptr) return nullptr;
    const PGMIO_PCF_FILE_INFO_LIST* list = flash->get_pcf_info()->get_pcf_file_info(pgmio_lower(flash->get_pcf()));
    return list != nullptr && !list->empty() ? list->front() : nullptr;
}

// Returns the record that describes the device on the chain: the second one for an element where
// is_keldravonn(false) holds, otherwise the first. An index past the chain or past the record list
// gives null instead of an invalid read.
const PGMIO_PCF_FILE_INFO* PGMIO_JAM::device_record(std::uint32_t chain_index) const
{
    if (m_device_chain == nullptr || chain_index >= m_device_chain->size()) return nullptr;
    const PGM_CHAIN_ELEMENT* element = (*m_device_chain)[chain_index];
    const PGMIO_PCF_INFO* info = element != nullptr ? element->get_pcf_info() : nullptr;
    if (info == nullptr || !info->is_pcf_available() || info->get_tree() == nullptr) return nullptr;
    const std::size_t index = element->is_keldravonn(false) ? 1 : 0;
    return index < info->get_tree()->size() ? (*info->get_tree())[index] : nullptr;
}

// The flags argument decides which optional notes and variable names appear. Per-device lists are
// collected in one pass and written afterwards, because some notes are left out when no device has
// a value.
void PGMIO_JAM::jam2_generate_notes(std::uint32_t flags, std::ostream& out)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const bool regtest = cfg_is_on("pgmio_regtest");
    const bool chiptest = cfg_is_on("pgmio_chiptest");
    const bool difference = m_remote_update || m_local_update;
    out << "\n";
    // With pgmio_regtest on, the device comments, CREATOR and DATE are left out, so the notes
    // carry no file time or current date. pgmio_chiptest keeps the device comments but drops
    // CREATOR, DATE and CHECKSUM.
    if (!regtest) {
        for (std::size_t i = 0; i < chain.size(); ++i) {
            const PGM_CHAIN_ELEMENT& element = *chain[i];
            // The leading apostrophe makes this a STAPL comment line; devices are numbered from 1.
            out << "'Device #" << i + 1 << ": " << device_name(element);
            if (!difference) {
                struct stat status {};
                const PGMIO_PCF_INFO* info = element.get_pcf_info();
                const std::string file = info != nullptr ? info->get_pof_filename().fullpath() : std::string();
                // stat comes last because it needs a name, and it also fills in the time used
                // below. A file that was loaded but can no longer be read is reported like a
                // missing one.
                if (!file_loaded(element) || file.empty() || ::stat(file.c_str(), &status) != 0) {
                    out << " - no programming file";
                } else {
                    std::tm local{};
                    const std::time_t when = status.st_mtime;
                    localtime_r(&when, &local);
                    char text[64];
                    // The format carries its own line end, so an empty line follows a device that
                    // has a file.
                    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &local);
                    out << " - " << stapl_text(file) << " " << text;
                }
            }
            out << "\n";
        }
    }
    out << "\n";
    if (!regtest && !chiptest) {
        note(out, "CREATOR", "BRENMOR VISTA JAM COMPOSER " + ver_get_version());
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char date[32];
        std::snprintf(date, sizeof date, "%04u/%02u/%02u", unsigned(local.tm_year + 1900), unsigned(local.tm_mon + 1),
                      unsigned(local.tm_mday));
        note(out, "DATE", date);
    }
    // Growable strings: no fixed-size line buffer for long chains.
    std::string devices, files, targets, idcodes, usercodes, checksums;
    bool any_usercode = false, any_checksum = false, frequency_control = false;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const PGM_CHAIN_ELEMENT& element = *chain[i];
        // Each list gets its separator from the device's position, so entries stay lined up with
        // DEVICE, and a missing value is written as a dash.
        const char* separator = i == 0 ? "" : ", ";
        std::string name = device_name(element);
        if (PGM_NAME_INFO::IS_FAMILY_ANY_ES(name, DEV_FAMILY_ENUM(68))) name = PGM_NAME_INFO::remove_es_syntax(name);
        devices += separator + name;
        const DIZ_IVOICE* device = element.get_device();
        // One matching device is enough to ask for frequency control for the whole chain.
        if (element.is_ekp(false) && device != nullptr && int(device->get_user_family_type()) != 50 &&
            int(device->get_user_family_type()) != 15)
            frequency_control = true;
        if (!file_loaded(element)) {
            files += std::string(separator) + "-";
        } else {
            files += std::string(separator) + (difference ? "Difference between " : "") + element.get_path().filename();
            // TARGET lists only devices with a loaded file, so its separator depends on the text
            // so far and not on i. With files for devices 1 and 3 of three, TARGET is "1, 3" while
            // FILE still has a dash in second place.
            if (!targets.empty()) targets += ", ";
            targets += std::to_string(i + 1);
        }
        idcodes += separator;
        idcodes += hex8(single_idcode(element));
        const PGMIO_PCF_INFO* info = element.get_pcf_info();
        const std::uint32_t usercode =
            element.get_bitfield() != nullptr ? element.get_bitfield()->get_jtag_user_code() : 0;
        // A user code of 0 counts as none, and so does a code without a programming file name.
        if (info != nullptr && !info->get_pof_filename().empty() && usercode != 0) {
            usercodes += separator;
            usercodes += hex8(usercode);
            any_usercode = true;
        } else {
            usercodes += std::string(separator) + "-";
        }
        // Likewise 0 stands for no checksum. The bitfield is tested first, so get_checksum is
        // called only for elements that have one.
        const std::uint32_t checksum = element.get_bitfield() != nullptr ? element.get_checksum(true) : 0;
        if (checksum != 0) {
            checksums += separator;
            checksums += hex8(checksum);
            any_checksum = true;
        } else {
            checksums += std::string(separator) + "-";
        }
    }
    // The old file's name is added once, after the last device, and not per device.
    if (difference) files += " and " + m_old_base_file;
    note(out, "DEVICE", devices);
    if (flags & JAM_FLAG_EKP) {
        const bool efp = (flags & JAM_FLAG_EFP) != 0;
        // The limits lie one percent either side of the nominal value: 9900 to 10100 around 10000,
        // and 99000 to 101000 around 100000.
        note(out, "NOM_FREQUENCY", efp ? "10000" : "100000");
        note(out, "MAX_FREQUENCY", efp ? "10100" : "101000");
        note(out, "MIN_FREQUENCY", efp ? "9900" : "99000");
    }
    note(out, "NEED_FREQUENCY_CONTROL", frequency_control ? "1" : "0");
    note(out, "FILE", files);
    note(out, "TARGET", targets);
    note(out, "IDCODE", idcodes);
    // The note is left out altogether when each entry would be a dash.
    if (any_usercode) note(out, "USERCODE", usercodes);
    if (!chiptest && any_checksum) note(out, "CHECKSUM", checksums);
    note(out, "SAVE_DATA", "DEVICE_DATA");
    // The saved variables must be named as they are declared elsewhere in the file. The flags add
    // the names that belong to the device kinds in the chain, and the others are listed in each
    // case.
    std::string saved = "V0, A12, A13";
    if (flags & JAM_FLAG_TEV7000) saved += ", A21, A22";
    if (flags & JAM_FLAG_TEV9000) saved += ", A23, A24";
    saved += ", A25";
    if (flags & JAM_FLAG_KRON) saved += ", A42, A93";
    saved += ", A43, A92, A94, A95";
    if (flags & JAM_FLAG_TEV7000AE) saved += ", A50";
    if (flags & JAM_FLAG_KRD) saved += ", A53";
    if (flags & JAM_FLAG_KRW) saved += ", A62, A63";
    if (flags & JAM_FLAG_TEVII) saved += ", A99, A100";
    if (flags & JAM_FLAG_SFL) saved += ", A103, A104";
    if (flags & JAM_FLAG_PFL) saved += ", A112";
    saved += ", A105";
    if (flags & JAM_FLAG_EFP) saved += ", A108";
    if (flags & (JAM_FLAG_EKP | JAM_FLAG_EKC)) saved += ", A110";
    saved += ", A109, A111";
    note(out, "SAVE_DATA_VARIABLES", saved);
    if (flags & JAM_FLAG_EKP) note(out, "KEY_SECURE", (flags & JAM_FLAG_EKS) ? "ENABLED" : "DISABLED");
}

// Checks the whole chain first and writes afterwards, so a refused chain leaves nothing in the
// stream. The tables are then written in a fixed sequence, most of them through per_device.
bool PGMIO_JAM::jam2_generate_global_data(std::ostream& out)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::size_t n = chain.size();
    // Null for a device without a record or constants; callers turn that into 0.
    auto constants = [&](std::uint32_t i) -> const PGMIO_DEVICE_CONSTANTS* {
        const PGMIO_PCF_FILE_INFO* record = device_record(i);
        return record != nullptr ? record->get_device_constants() : nullptr;
    };
    // Mended: the status register's length and bits come from the device's
    // first record; a flash-based device's flash record (its device record)
    // has none, so its configuration step refused every play.
    auto jtag_constants = [&](std::uint32_t i) -> const PGMIO_JTAG_CONSTANTS* {
        const PGM_CHAIN_ELEMENT* element = i < n ? chain[i] : nullptr;
        const PGMIO_PCF_INFO* info = element != nullptr ? element->get_pcf_info() : nullptr;
        if (info == nullptr || !info->is_pcf_available() || info->get_tree() == nullptr || info->get_tree()->empty())
            return nullptr;
        const PGMIO_PCF_FILE_INFO* record = info->get_tree()->front();
        return record != nullptr ? record->get_jtag_constants() : nullptr;
    };
    // The configuration's status register (A59 bits) and its CONF_DONE bit (A60).
    auto status_length = [&](std::uint32_t i, const PGM_CHAIN_ELEMENT& e) -> std::uint64_t {
        const DIZ_IVOICE* d = e.get_device();
        const int family = d != nullptr ? int(d->get_family_type()) : 0;
        PGM_JTAG_BSR* bsr = const_cast<PGM_CHAIN_ELEMENT&>(e).get_jtag_bsr();
        // With a usable boundary-scan register the length is 3 bits per cell, so 100 cells give
        // 300. The listed families, devices of the fbgen flow and elements without such a register
        // take the DR length of their first record, or 0 when there is none.
        if (bsr != nullptr && family != 54 && family != 61 && family != 9 && family != 57 && d != nullptr &&
            !d->get_fbgen_flow())
            return 3ull * bsr->n_bsr_cells();
        const PGMIO_JTAG_CONSTANTS* j = jtag_constants(i);
        return j != nullptr ? j->m_dr_length : 0;
    };
    auto done_index = [&](std::uint32_t i, const PGM_CHAIN_ELEMENT&) -> std::uint64_t {
        const PGMIO_JTAG_CONSTANTS* j = jtag_constants(i);
        return j != nullptr ? j->m_condone_index : 0;
    };
    // A device whose records are needed but missing refuses the run (no read
    // past the end of its record list).
    for (std::size_t i = 0; i < n; ++i) {
        const PGMIO_PCF_INFO* info = chain[i]->get_pcf_info();
        // Only a device whose file information is available but lacks the expected record counts
        // as missing. One without any information passes and gets zeros in the tables.
        bool missing = info != nullptr && info->is_pcf_available() && device_record(std::uint32_t(i)) == nullptr;
        // The flash descriptor of a flash-based device needs its second
        // record, with a known flash width and family variant.
        const DIZ_IVOICE* d = chain[i]->get_device();
        if (d != nullptr && int(d->get_user_family_type()) == FAMILY_FLASH_BASED) {
            const PGMIO_PCF_FILE_INFO* second = second_record(*d);
            // A missing second record gives width 0, which fails the width test on the next line,
            // so one condition covers both cases.
            const std::uint32_t width = second != nullptr ? flash_width(*second) : 0;
            missing = missing || (width != 64 && width != 128) || flash_base(*d) == 0;
        }
        // Mended: an SRAM device with configuration data but no status register to check its CONF_DONE
        // bit was written into a file whose configuration step refuses at play time (exit 0 here).
        const bool configures = chain[i]->get_bitfield() != nullptr && chain[i]->get_bitstream_size(true, 0) >= 2;
        if (configures && (d == nullptr || int(d->get_user_family_type()) != FAMILY_FLASH_BASED)) {
            const std::uint64_t length = status_length(std::uint32_t(i), *chain[i]);
            // The CONF_DONE index must lie inside the register. Without register data both values
            // are 0, and 0 >= 0 refuses the device too.
            missing = missing || length > 16384 || done_index(std::uint32_t(i), *chain[i]) >= length;
        }
        if (missing) {
            pgmio_post(pgmio_msg_device_has_no_jamsvf_support(device_name(*chain[i])));
            return false;
        }
    }
    out << "INTEGER V0 = " << n << ";\n";
    // V1 is the index of the last device. The test for an empty chain keeps the unsigned
    // subtraction from wrapping round.
    out << "INTEGER V1 = " << (n == 0 ? 0 : n - 1) << ";\n";
    out << "BOOLEAN V185 = " << (m_remote_update ? 1 : 0) << ";\n";
    out << "BOOLEAN V193 = " << ((m_local_update || m_update_page_only) ? 1 : 0) << ";\n";

    // The size in the declaration and the number of values are not compared here, so the caller
    // has to pass matching ones.
    auto array = [&](const char* name, std::size_t size, const std::vector<std::uint64_t>& values) {
        out << "INTEGER " << name << "[" << size << "] =";
        for (std::size_t i = 0; i < values.size(); ++i) out << (i == 0 ? " " : ", ") << values[i];
        out << ";\n";
    };
    // Calls value once per device in chain order, so entry i of such a table belongs to chain
    // position i.
    auto per_device = [&](const char* name, auto value) {
        std::vector<std::uint64_t> values;
        for (std::size_t i = 0; i < n; ++i) values.push_back(value(std::uint32_t(i), *chain[i]));
        array(name, n, values);
    };

    per_device("A12", [&](std::uint32_t i, const PGM_CHAIN_ELEMENT&) -> std::uint64_t {
        const PGMIO_DEVICE_CONSTANTS* c = constants(i);
        return c != nullptr ? std::uint32_t(c->m_jam_device_type) : 0;
    });
    // The counterpart of A12 for the flash behind the device; elements without a serial flash
    // image get 0.
    per_device("A105", [&](std::uint32_t, const PGM_CHAIN_ELEMENT& e) -> std::uint64_t {
        if (!has_sfl_image(e)) return 0;
        const PGMIO_PCF_FILE_INFO* record = flash_record(e);
        return record != nullptr && record->get_device_constants() != nullptr
                   ? std::uint32_t(record->get_device_constants()->m_jam_device_type)
                   : 0;
    });
    // A59 and A60 use the same two functions as the check above, so what was checked is what gets
    // written.
    per_device("A59", status_length);
    per_device("A60", done_index);
    bool flash_based = false;
    for (std::size_t i = 0; i < n; ++i) {
        const DIZ_IVOICE* d = chain[i]->get_device();
        if (device_record(std::uint32_t(i)) != nullptr && d != nullptr &&
            int(d->get_user_family_type()) == FAMILY_FLASH_BASED)
            flash_based = true;
    }
    // A136 is declared only when the chain has a flash-based device with a record. Its values then
    // cover the whole chain, with 0 where a device has no JTAG constants.
    if (flash_based) {
        per_device("A136", [&](std::uint32_t i, const PGM_CHAIN_ELEMENT&) -> std::uint64_t {
            const PGMIO_JTAG_CONSTANTS* j = jtag_constants(i);
            return j != nullptr ? j->m_nstatus_index : 0;
        });
    }

    // A61: per device its IDCODEs and their count, or 0.
    {
        // A61 has no fixed stride: each device adds its codes followed by their count, or a lone
        // 0. An unknown device followed by one with a single code gives 0, code, 1, so the array
        // size is known only once the loop is done.
        std::vector<std::uint64_t> values;
        for (std::size_t i = 0; i < n; ++i) {
            const DIZ_IVOICE* d = chain[i]->get_device();
            if (d == nullptr || !d->is_pembry_provided() || d->get_name() == DUMMY_PART) {
                values.push_back(0);
                continue;
            }
            const PGM_JTAG_INFO* jtag = d->jtag_info();
            // Devices of this flow list every code they have, while the others list the one that
            // single_idcode picks.
            if (d->get_fbgen_flow()) {
                PGMIO_CHECK(SOURCE_JAM_SECTIONS, jtag != nullptr && jtag->n_idcodes() > 0,
                            "current_device->jtag_info()->n_idcodes() > 0");
                for (unsigned k = 0; k < jtag->n_idcodes(); ++k) values.push_back(jtag->idcode(k).idcode());
                values.push_back(jtag->n_idcodes());
            } else {
                values.push_back(single_idcode(*chain[i]));
                // Mended: a configuration PROM behind its controller shows the
                // controller's IDCODE on the chain (the programmer takes either),
                // so the check failed every such chain.
                const PGMDEV_DEVICE_INFO* info = d->get_info();
                const long long controller = info != nullptr ? info->get_int_value("dreskan_controller_idcode") : 0;
                // The controller's code is added only if it is positive, fits 32 bits and differs
                // from the one just stored. The comparison needs that code to be the last value
                // still, so the count is pushed afterwards.
                if (controller > 0 && controller <= 0xFFFFFFFFLL && std::uint64_t(controller) != values.back()) {
                    values.push_back(std::uint64_t(controller));
                    values.push_back(2);
                } else {
                    values.push_back(1);
                }
            }
        }
        array("A61", values.size(), values);
    }
    per_device("A189", [](std::uint32_t, const PGM_CHAIN_ELEMENT&) -> std::uint64_t { return 0; });

    per_device("A13", [&](std::uint32_t i, const PGM_CHAIN_ELEMENT& e) -> std::uint64_t {
        // A13 is a set of flags: the record's mode gives the base value, and the steps below add
        // properties of the device and its file.
        std::uint32_t bits = 0;
        const DIZ_IVOICE* d = e.get_device();
        const std::string name = device_name(e);
        const PGMIO_DEVICE_CONSTANTS* c = constants(i);
        if (c != nullptr) {
            const int die = d != nullptr ? int(d->get_die_type()) : 0;
            // The mode is matched as a whole value and not bit by bit, so one outside the list
            // leaves the base at 0.
            switch (c->m_mode) {
                case 1:
                    bits = 0x1;
                    break;
                case 2:
                    bits = 0x2;
                    break;
                case 4:
                    bits = 0x20;
                    break;
                case 8:
                    bits = 0x100;
                    break;
                case 16:
                    bits = 0x200;
                    break;
                case 32:
                    bits = 0x800;
                    break;
                case 64:
                    // The three die types get 0x1000 on top of the 0x4000 that the mode gives.
                    bits = (die == 971 || die == 973 || die == 587) ? 0x5000 : 0x4000;
                    break;
                case 128:
                    bits = 0x8000;
                    break;
                case 1024:
                    bits = 0x20000;
                    break;
                case 2048:
                    bits = 0x40000;
                    break;
                default:
                    bits = 0;
                    break;
            }
        }
        const bool flash_family = d != nullptr && int(d->get_user_family_type()) == FAMILY_FLASH_BASED;
        bool unused = false;
        const bool ekp_flash = e.is_ekp_keldravonn(&unused);
        const bool sram_flash = e.is_sram_keldravonn(&unused);
        // This assigns and does not add, so it replaces the base from the mode. It must stay ahead
        // of the steps below, whose bits it would wipe out.
        if (!flash_family && ekp_flash) bits = 0x40000;
        // The same bit as mode 128, so a device with a serial flash image carries it whatever its
        // own mode.
        if (has_sfl_image(e)) bits |= 0x8000;
        if (e.is_pfl()) bits |= 0x400;
        // The bit 0x4 marks a device that is worked on: it has a loaded file, is the one being
        // examined, or takes part in a blank check. jam2_generate_temp_data repeats this condition
        // to size its arrays, so the two must change together.
        if (file_loaded(e) || (m_exam_only && i == m_exam_device_index) ||
            (m_blank_check_only && e.get_operation_mask() == 4))
            bits |= 0x4;
        PGM_JTAG_BSR* bsr = const_cast<PGM_CHAIN_ELEMENT&>(e).get_jtag_bsr();
        if (bsr != nullptr && bsr->use_isp_clamp()) bits |= 0x2000;
        const PGMIO_PCF_INFO* info = e.get_pcf_info();
        if ((info != nullptr && info->is_obj_security()) || e.is_ekp(false) || ekp_flash) bits |= 0x10;
        if (name_family(name, {46, 64, 61})) bits |= 0x40;
        // Family 64 is in this list and in the one above, so such a device gets both bits, 0xC0.
        if (name_family(name, {67, 17, 14, 64, 6, 59, 60, 66, 65}) || sram_flash) bits |= 0x80;
        if (d != nullptr && int(d->get_user_family_type()) == 56) bits |= 0x10000;
        // Mended: a flash-based device without a speed-mode image was marked
        // as configured through one, and the file refused the whole chain.
        std::string speed_image;
        const bool speed_file = pgmio_jam_speed_mode_image(m_speed_mode, e, speed_image);
        if (sram_flash || speed_file) bits |= 0x80000;
        // This is the bit that mode 4 sets, so a device configured through a speed-mode image is
        // marked like one of that mode.
        if (speed_file) bits |= 0x20;
        return bits;
    });
    per_device("A147", [&](std::uint32_t, const PGM_CHAIN_ELEMENT& e) -> std::uint64_t {
        const std::string name = device_name(e);
        std::uint32_t bits = 0;
        if (name_family(name, {61})) bits |= 0x1;
        if (e.olmenves_special_treat(3)) bits |= 0x2;
        if (name_family(name, {6, 59, 60})) bits |= 0x4;
        // Family 61 gets this bit only with a file path that is not an ES file. Together with 0x1
        // and 0x40 such a device has at least 0x49.
        if (name_family(name, {9, 8, 19}) || (name_family(name, {61}) && !e.get_path().empty() && !e.is_es_pof()))
            bits |= 0x8;
        if (DIZ_IVOICE_INDEX::is_brv_dreskan_device(name)) bits |= 0x10;
        if (name_family(name, {50, 15})) bits |= 0x20;
        if (name_family(name, {61, 9, 8, 19})) bits |= 0x40;
        if (name_family(name, {48, 28, 23})) bits |= 0x80;
        return bits;
    });
    per_device("A25", [](std::uint32_t, const PGM_CHAIN_ELEMENT& e) -> std::uint64_t {
        return e.get_device() != nullptr ? e.get_device()->ir_length() : 0;
    });

    // m_svf_mode is 4 while the A43 sizes are worked out and 256 afterwards, whatever it was
    // before. A table moved across either line would be computed under another mode.
    m_svf_mode = 4;
    per_device("A43", [&](std::uint32_t, const PGM_CHAIN_ELEMENT& e) -> std::uint64_t {
        // The size of the element's own data is the starting value, and a speed-mode image
        // replaces it below.
        std::uint64_t size = e.get_bitfield() != nullptr ? sram_configuration_bits(e) : 0;
        std::string speed_image;
        if (pgmio_jam_speed_mode_image(m_speed_mode, e, speed_image)) {
            // The same stand-in as the configuration data's, so that the
            // table and the data agree.
            const std::unique_ptr<PGM_CHAIN_ELEMENT> speed = pgmio_jam_speed_mode_element(e, speed_image);
            size = speed != nullptr ? speed->get_bitstream_size(true, 0) : 0;
        }
        if (size < 2) return 0;
        const bool old_kron = PGM_NAME_INFO::IS_ANY_KRON10K(device_name(e));
        // The entry counts more than the data itself: trailing ones, 32 bits and, except for the
        // old Kron parts, 144 more. 1000 data bits without trailing ones give 1176, or 1032 for an
        // old Kron part.
        return size + pgmio_jam_sram_trailing_ones(e, m_min_dr_length) + 32 + (old_kron ? 0 : 144);
    });
    m_svf_mode = 256;

    per_device("A109", [](std::uint32_t, const PGM_CHAIN_ELEMENT& e) -> std::uint64_t {
        if (!e.is_ekp(false) || e.get_bitfield() == nullptr) return 0;
        const std::uint32_t bits = e.get_bitfield()->get_n_fuse_bits();
        // A count of 0 or 1 is written as 0, so a reader of the table sees either no data or at
        // least 2 bits. A111 treats the key bits in the same way.
        return bits < 2 ? 0 : bits;
    });
    per_device("A111", [](std::uint32_t, const PGM_CHAIN_ELEMENT& e) -> std::uint64_t {
        if (!e.is_ekp(false) || e.get_bitfield() == nullptr) return 0;
        const std::uint32_t bits = e.get_bitfield()->get_n_key_bits();
        return bits < 2 ? 0 : bits;
    });
    per_device("A125", [](std::uint32_t, const PGM_CHAIN_ELEMENT& e) -> std::uint64_t {
        if (!e.is_ekp(false) || e.get_bitfield() == nullptr || e.get_device() == nullptr ||
            e.get_device()->get_info() == nullptr)
            return 0;
        return std::uint32_t(e.get_device()->get_info()->ekp_alg_family);
    });
    per_device("A186", [&](std::uint32_t, const PGM_CHAIN_ELEMENT& e) -> std::uint64_t {
        const DIZ_IVOICE* d = e.get_device();
        if (d == nullptr || int(d->get_user_family_type()) != FAMILY_FLASH_BASED) return 0;
        // These conditions repeat what the check at the top already required of a flash-based
        // device, so they hold for a chain that got this far.
        PGMIO_CHECK(SOURCE_JAM_SECTIONS, d->get_pcf_info() != nullptr, "device->get_pcf_info() != NULL");
        const PGMIO_PCF_FILE_INFO* pcf = second_record(*d);
        PGMIO_CHECK(SOURCE_JAM_SECTIONS, pcf != nullptr, "pcf != NULL");
        const std::uint32_t width = flash_width(*pcf);
        PGMIO_CHECK(SOURCE_JAM_SECTIONS, width == 64 || width == 128, "flash_width == 64 || flash_width == 128");
        const std::uint32_t base = flash_base(*d);
        PGMIO_CHECK(SOURCE_JAM_SECTIONS, base != 0, "fid != 0");
        // A width of 128 adds 0x200 to the base. Variant 32 gives 124 for a 64-bit flash and 636
        // for a 128-bit one.
        return base + (width == 128 ? 0x200 : 0);
    });
    return true;
}

// Declares arrays without values, large enough for the longest use among the devices of the chain.
// Sizes come from the register lengths in the records, so a new mode needs its own sum here and a
// place in the maxima below.
bool PGMIO_JAM::jam2_generate_temp_data(std::ostream& out)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    // Both are needed: the largest instruction register sizes the arrays for one device, and the
    // sum sizes A32, which spans the chain.
    std::uint32_t ir_max = 0, ir_sum = 0;
    for (const PGM_CHAIN_ELEMENT* e : chain) {
        const std::uint32_t ir = e->get_device() != nullptr ? e->get_device()->ir_length() : 0;
        ir_max = std::max(ir_max, ir);
        ir_sum += ir;
    }
    auto declare = [&out](const char* type, int number, std::uint64_t size) {
        out << type << " A" << number << "[" << size << "];\n";
    };
    // These five integer arrays have one element per device.
    for (int number : {17, 48, 52, 113, 153}) declare("INTEGER", number, n);
    declare("BOOLEAN", 18, ir_max + 11);
    declare("BOOLEAN", 32, ir_sum + 50);
    declare("BOOLEAN", 33, ir_max);
    declare("BOOLEAN", 39, ir_max);

    // One sum per mode and register, each standing for the length of a scan through the whole
    // chain while the devices of that mode are addressed.
    std::uint64_t adsr1 = 0, mcsc1 = 0, wlsr1 = 0, adsr2 = 0, mcsc2 = 0, wlsr2 = 0, adsr8 = 0, mcsc8 = 0, wlsr8 = 0;
    std::uint64_t adsr16 = 0, mcsc16 = 0, adsr32 = 0, mcsc32 = 0, wlsr32 = 0, wlsr64 = 0, mc64 = 0;
    std::uint64_t m128 = 0, w128 = 0, k = 0, dr_max = 0;
    bool any128 = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const PGM_CHAIN_ELEMENT& e = *chain[i];
        const bool sfl = has_sfl_image(e);
        // For an element with a serial flash image the counts come from the flash's record and not
        // from the device in front of it.
        const PGMIO_PCF_FILE_INFO* record = sfl ? flash_record(e) : device_record(i);
        const PGMIO_DEVICE_CONSTANTS* c = record != nullptr ? record->get_device_constants() : nullptr;
        // A device without records or without register counts in them
        // counts as inactive (there is nothing to add for it).
        const bool active = c != nullptr && (file_loaded(e) || (m_exam_only && i == m_exam_device_index) ||
                                             (m_blank_check_only && e.get_operation_mask() == 4));
        const std::uint32_t mode = c != nullptr ? c->m_mode : 0;
        auto add = [&](std::uint64_t& sum, std::uint32_t m, std::int32_t value) {
            // A device of another mode, or an inactive one, adds 1, the length of its JTAG bypass
            // register. In a chain of three with one active mode 1 device of 10 bits the sum is 1
            // + 10 + 1 = 12. A negative count adds 0.
            sum += (active && mode == m) ? std::uint64_t(std::max(value, 0)) : 1;
        };
        const std::int32_t adsr = c != nullptr ? c->m_n_adsr_bits : 0;
        const std::int32_t mcsc = c != nullptr ? c->m_n_mcsc_bits : 0;
        const std::int32_t wlsr = c != nullptr ? c->m_n_wlsr_bits : 0;
        add(adsr1, 1, adsr), add(mcsc1, 1, mcsc), add(wlsr1, 1, wlsr);
        add(adsr2, 2, adsr), add(mcsc2, 2, mcsc), add(wlsr2, 2, wlsr);
        add(adsr8, 8, adsr), add(mcsc8, 8, mcsc), add(wlsr8, 8, wlsr);
        add(adsr16, 16, adsr), add(mcsc16, 16, mcsc);
        add(adsr32, 32, adsr), add(mcsc32, 32, mcsc), add(wlsr32, 32, wlsr);
        add(wlsr64, 64, wlsr);
        // Mode 64 needs five times the chain length, so a bypassed device adds 5 here instead of
        // 1.
        mc64 += (active && mode == 64) ? 5ull * std::uint64_t(std::max(mcsc, 0)) : 5;
        // k has no share for bypassed devices; it grows only with active devices of modes 16 and
        // 32 and enters x31 three times over.
        if (active && mode == 16) k += 9;
        if (active && mode == 32) k += 59;
        if (active && mode == 128) {
            // Only active mode 128 devices add here; the bits of the chain are added after the
            // loop.
            m128 += 31 + std::uint64_t(std::max(mcsc, 0));
            w128 += std::uint64_t(std::max(wlsr, 0));
            any128 = true;
        }
        if (active && (mode == 4 || sfl)) {
            // c may belong to the flash at this point, so the record of the device on the chain is
            // fetched again for its DR length.
            const PGMIO_PCF_FILE_INFO* first = device_record(i);
            if (first != nullptr && first->get_jtag_constants() != nullptr)
                dr_max = std::max<std::uint64_t>(dr_max, first->get_jtag_constants()->m_dr_length);
        }
    }
    // One bit per device is added, and only if the mode occurs, so a chain without it leaves both
    // sums at 0 and out of the maxima. One such device of 100 bits in a chain of three gives 131 +
    // 3 = 134.
    if (any128) {
        m128 += n;
        w128 += n;
    }
    // The longest data scan over the modes, which is the size of A28.
    const std::uint64_t x28 = std::max({wlsr1, wlsr2, wlsr8, wlsr32, wlsr64, w128});
    // A31 and A57 must hold several scans in a row for some modes, 50 for mode 2 and 10 for mode
    // 1. The first entry keeps at least n + 31 bits when the devices need less.
    const std::uint64_t x31 =
        std::max({std::uint64_t(n) + 31, 50 * mcsc2, 10 * mcsc1, mcsc8, mcsc16, mcsc32, mc64, m128, 3 * k});
    // x28 and x31 are both among the candidates, so A29, A45 and A30 are never shorter than A28 or
    // A31.
    const std::uint64_t x29 = std::max({x28, adsr1, adsr8, adsr16, adsr32, mc64, m128, dr_max, x31});
    // Room for five address scans of mode 1, and in A27 the same for mode 2.
    declare("BOOLEAN", 26, 5 * adsr1);
    declare("BOOLEAN", 27, 5 * adsr2);
    declare("BOOLEAN", 28, x28);
    declare("BOOLEAN", 31, x31);
    declare("BOOLEAN", 57, x31);
    // A29 is also the all-zero source of the algorithm engine's 512-bit
    // flash-buffer slices (and its device-select copies).
    declare("BOOLEAN", 29, std::max<std::uint64_t>(x29, 512));
    // A45 has its own lower limit of 80, while A30 below takes the computed size as it is.
    declare("BOOLEAN", 45, std::max<std::uint64_t>(x29, 80));
    declare("BOOLEAN", 30, x29);
    return true;
}
