// Device names of the chain debugger: multiple names, shared-IDCODE names,
// made-up names for unknown IDCODEs, and the silicon-ID identification of
// devices that share one IDCODE.
#include <QString>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core_general.h"
#include "core_messages.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmtq_manager.h"
#include "pgmtq_msg.h"

namespace {

// Works in two stages around one PJI_DEVICE list. The first stage matches raw IDCODEs against the
// device index and builds the list, registering a user device for each IDCODE that finds no name
// there. The second turns the list into display names: names with several parts are cut down and
// end in "/..", and then, if the chain can be opened, some devices are read over JTAG to replace
// that short form with one exact name. The device index is shared state, so a name registered in
// the first stage can be looked up later.
constexpr const char CHAINDBG_SOURCE[] = "pgm/pgmtq/pgmtq";
constexpr const char CHAINDBG_MANAGER_SOURCE[] = "pgm/pgmtq/pgmtq_manager";

// Gives no prefix and no leading zeros, so 0x00A1 becomes "A1". Eight digits and the terminator
// fit the buffer.
std::string hex_upper(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// Names of the records that devices_from_idcodes hands out stay valid for
// the whole process, as the server's names do.
const char* keep_name(const std::string& name)
{
    // A set never moves its strings when it grows, and nothing is erased, so earlier pointers
    // hold. A vector could move short strings and break them. A repeated name returns the pointer
    // already stored.
    static std::set<std::string> names;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    return names.insert(name).first->c_str();
}

}  // namespace

bool pgmtq_is_device_name_multiple(const std::string& name)
{
    return name.find('/') != std::string::npos || name.find('|') != std::string::npos;
}

// The name must hold a '/' or a '|', and whichever comes first decides the cut. "A/B" gives "A".
// "AB(C|D)" loses its first parenthesis to become "ABC|D", then gives "ABC"; anything from a '.'
// on is dropped as well.
std::string pgmtq_reduce_device_name(const std::string& name)
{
    const std::size_t die_symbol = name.find('|');
    const std::size_t family_symbol = name.find('/');
    MSG_ASSERT((die_symbol != std::string::npos) || (family_symbol != std::string::npos), PGMTQ_MODULE,
               CHAINDBG_SOURCE);
    if (family_symbol != std::string::npos && (die_symbol == std::string::npos || family_symbol < die_symbol))
        return name.substr(0, family_symbol);
    std::string reduced = name;
    if (std::size_t paren = reduced.find('('); paren != std::string::npos) reduced.erase(paren, 1);
    reduced = reduced.substr(0, reduced.find('|'));
    if (std::size_t dot = reduced.find('.'); dot != std::string::npos) reduced = reduced.substr(0, dot);
    return reduced;
}

// Writes to name only on a match, and the first matching record wins.
bool pgmtq_check_shared_jtag_id_device_name(std::uint32_t idcode, std::string* name)
{
    std::uint32_t count = 0;
    // The first call passes no room, so "too many devices" is the expected answer and count then
    // holds the size to allocate. Any other result means there is nothing to compare.
    if (pji_get_local_brenmor_devices(&count, nullptr) != PJI_TOO_MANY_DEVICES || count == 0) return false;
    std::vector<PJI_DEVICE> devices(count);
    std::uint32_t i = count;
    MSG_ASSERT(pji_get_local_brenmor_devices(&i, devices.data()) == PJI_NO_ERROR, PGMTQ_MODULE, CHAINDBG_SOURCE);
    for (std::uint32_t k = 0; k < i; ++k) {
        const PJI_DEVICE& d = devices[k];
        const std::string n = d.device_name ? d.device_name : "";
        // Bits set in mask are ignored. With device_id 0x12, idcode 0x32 and mask 0x20, the XOR is
        // 0x20, the mask clears it, and the record matches.
        if (pgmtq_is_device_name_multiple(n) && ((d.device_id ^ idcode) & ~d.mask) == 0) {
            *name = n;
            return true;
        }
    }
    return false;
}

// The caller owns the returned array and must release it with delete[]; the name strings belong to
// keep_name and must not be freed. Entries keep the order of idcodes.
PJI_DEVICE* pgmtq_devices_from_idcodes(DWORD count, const std::uint32_t* idcodes)
{
    // The parentheses zero the records, so a position that matches nothing keeps
    // instruction_length 0, which name_devices tests for.
    PJI_DEVICE* list = new PJI_DEVICE[count]();
    std::vector<bool> matched(count, false);
    std::vector<std::string> names(count);
    DWORD unmatched = count;
    for (const DIZ_IVOICE* device : DIZ_IVOICE_INDEX::get_device_list()) {
        if (unmatched == 0) break;
        const int family = static_cast<int>(device->get_family_type());
        // Family 73 is accepted even when hidden; other devices must be visible and have package
        // type 20.
        if (!(family == 73 || (!device->is_hidden() && static_cast<int>(device->get_pkg_type()) == 20))) continue;
        const PGM_JTAG_INFO* jtag = device->jtag_info();
        if (jtag == nullptr) continue;
        for (unsigned j = 0; j < jtag->n_idcodes(); ++j) {
            const PGM_IDCODE id = jtag->idcode(j);
            for (DWORD k = 0; k < count; ++k) {
                // The first device in index order claims a position. The loop goes on after a
                // match, so equal IDCODEs at several positions are all filled by the same device.
                if (matched[k] || !id.matches(idcodes[k])) continue;
                names[k] = family == 73 ? device->get_name() : device->get_pcf();
                list[k].instruction_length = jtag->ir_length();
                matched[k] = true;
                --unmatched;
            }
        }
    }
    for (DWORD i = 0; i < count; ++i) {
        list[i].device_name = keep_name(names[i]);
        if (!names[i].empty() && DIZ_IVOICE_INDEX::lookup_device(names[i]) != nullptr) {
            list[i].device_id = idcodes[i];
            list[i].mask = 0xFFFFFFFFu;
            continue;
        }
        if (names[i].find("UNKNOWN_") != std::string::npos) continue;
        // An IDCODE of 0 gives "UNKNOWN_NO_JTAG_ID", and 0x1234 gives "UNKNOWN_1234".
        const std::string name =
            idcodes[i] == 0 ? std::string("UNKNOWN_NO_JTAG_ID") : "UNKNOWN_" + hex_upper(idcodes[i]);
        list[i].device_id = idcodes[i];
        // A name registered before, by an earlier call or by an equal IDCODE in this list, is
        // reused rather than added twice.
        if (DIZ_IVOICE_INDEX::lookup_device(name) == nullptr) {
            auto* info = new PGM_JTAG_INFO(list[i].instruction_length, idcodes[i], 0xFFFFFFFFu, 0, 0, 0);
            // The info object is freed here only when the index refuses it.
            if (!DIZ_IVOICE_INDEX::add_user_device(name, info)) delete info;
        }
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
        MSG_ASSERT(device != NULL, PGMTQ_MODULE, CHAINDBG_MANAGER_SOURCE);
        list[i].device_name = keep_name(device->get_name());
        list[i].mask = 0xDEADBEEFu;
    }
    return list;
}

// names must have room for count entries. The first pass fills every entry without touching the
// hardware, so any later failure leaves a usable name behind.
void PGMTQ_MANAGER::name_devices(DWORD count, const PJI_DEVICE* device_list, QString* names, bool skip_identification)
{
    bool identify = !skip_identification;
    for (DWORD j = 0; j < count; ++j) {
        const PJI_DEVICE& d = device_list[j];
        std::string name = d.device_name ? d.device_name : "";
        std::string shared;
        if (pgmtq_is_device_name_multiple(name)) {
            name = pgmtq_reduce_device_name(name) + "/..";
        } else if (pgmtq_check_shared_jtag_id_device_name(d.device_id, &shared)) {
            MSG_ASSERT(pgmtq_is_device_name_multiple(shared), PGMTQ_MODULE, CHAINDBG_MANAGER_SOURCE);
            name = pgmtq_reduce_device_name(shared) + "/..";
        }
        names[j] = QString::fromStdString(name);
        // One device without an instruction length or IDCODE turns identification off for the
        // whole chain, since the register shifts below work with the complete device list.
        if (d.instruction_length == 0 || d.device_id == 0) identify = false;
    }
    if (!identify) return;
    if (open_chain(0) != PJI_NO_ERROR) {
        close_chain();
        return;
    }
    for (DWORD j = 0; j < count; ++j) {
        const PJI_DEVICE& d = device_list[j];
        std::string name = d.device_name ? d.device_name : "";
        // The lookup needs the bare reduced name, without the "/.." used for display.
        if (pgmtq_is_device_name_multiple(name)) name = pgmtq_reduce_device_name(name);
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
        if (device == nullptr) continue;
        const int user_family = static_cast<int>(device->get_user_family_type());
        if (user_family != 68 && user_family != 47) continue;
        // The element belongs to this loop round, so every way out after this point has to delete
        // it.
        auto* element = new PGM_CHAIN_ELEMENT(device);
        MSG_ASSERT(element != NULL, PGMTQ_MODULE, CHAINDBG_MANAGER_SOURCE);
        if (!PGM_CHAIN_ELEMENT::create_chain_element(element, true, nullptr, false, static_cast<PGMIO_CONFIG_SCHEME>(0),
                                                     false, false, false)) {
            delete element;
            continue;
        }
        // Mends a silicon-ID read that never ran: an element filled without a file
        // holds no records, so the flash constants come from the device's own.
        if (element->get_pcf_info() == nullptr || element->get_pcf_info()->get_tree() == nullptr ||
            element->get_pcf_info()->get_tree()->empty())
            element->create_pcf_tree(true);
        const PGMIO_PCF_INFO* info = element->get_pcf_info();
        const PGMIO_PCF_FILE_INFO* record = info != nullptr && info->get_tree() != nullptr && !info->get_tree()->empty()
                                                ? info->get_tree()->front()
                                                : nullptr;
        const PGMIO_BREVAKO_CONSTANTS* brv = record != nullptr ? record->get_brevako_constants() : nullptr;
        // The address is built in a 32-bit word, so a register length outside 1 to 32 cannot be
        // handled and the device keeps its first name.
        if (brv == nullptr || brv->m_addr_reg_length == 0 || brv->m_addr_reg_length > 32) {
            delete element;
            continue;
        }
        const std::uint32_t size = brv->m_total_unvm_size;
        MSG_ASSERT((size % 16) == 0, PGMTQ_MODULE, CHAINDBG_MANAGER_SOURCE);
        // With a size of 1600 and a start address of 0, this is 100 + 0 + 32 = 132.
        const std::uint32_t a = size / 16 + brv->m_unvm_start_addr + 32;
        const unsigned bits = brv->m_addr_reg_length;
        std::uint32_t address = 0;
        // Reverses the address within the register length. For 8 bits, 132 (10000100) becomes 33
        // (00100001).
        for (unsigned b = 0; b < bits; ++b)
            if ((a >> b) & 1u) address |= 1u << (bits - 1 - b);
        const auto instruction = [&](unsigned which) {
            return element->instr(static_cast<PGM_INSTR_NAME>(which)).get_data_in_dword(0, 10);
        };
        std::uint32_t words[5] = {};
        // The order matters: each shift is followed by idle clocks, and the address goes in after
        // instruction 10 and before instruction 15, which precedes the data reads. The && chain
        // stops at the first failure.
        bool ok = shift_device_register(instruction(25), 10, true, device_list, count, j) &&
                  pji_run_test_idle(m_open, 16) == PJI_NO_ERROR &&
                  shift_device_register(instruction(10), 10, true, device_list, count, j) &&
                  pji_run_test_idle(m_open, 16) == PJI_NO_ERROR &&
                  shift_device_register(address, static_cast<int>(bits), false, device_list, count, j) &&
                  pji_run_test_idle(m_open, 1) == PJI_NO_ERROR &&
                  shift_device_register(instruction(15), 10, true, device_list, count, j) &&
                  pji_run_test_idle(m_open, 16) == PJI_NO_ERROR;
        // Reads five 16-bit words in a row with no new address shifted in between, and one failed
        // read drops the whole result.
        for (int w = 0; ok && w < 5; ++w)
            ok =
                read_device_dr(0, &words[w], 16, device_list, count, j) && pji_run_test_idle(m_open, 1) == PJI_NO_ERROR;
        if (ok) {
            // Ten bytes are filled; the eleventh stays zero.
            char siid[11] = {};
            for (int w = 0; w < 5; ++w) {
                std::uint32_t r = 0;
                // Each word arrives with its bits reversed, and the low byte is the earlier
                // character. 0x0AA2 turns into 0x4550, which gives 'P' (0x50) and then 'E' (0x45).
                for (int b = 0; b < 16; ++b)
                    if ((words[w] >> b) & 1u) r |= 1u << (15 - b);
                siid[2 * w] = static_cast<char>(r & 0xFF);
                siid[2 * w + 1] = static_cast<char>((r >> 8) & 0xFF);
            }
            if (gen_stricmp(std::string(siid, 6), "PEMBRY") == 0) {
                std::vector<std::string> candidates;
                for (const DIZ_IVOICE* c : DIZ_IVOICE_INDEX::get_device_list()) {
                    if (c->is_hidden() || static_cast<int>(c->get_family_type()) == 73 ||
                        static_cast<int>(c->get_pkg_type()) != 20 || c->jtag_info() == nullptr ||
                        !c->jtag_info()->compare_idcode(d.device_id))
                        continue;
                    // The index can yield the same name more than once; duplicates would make a
                    // single choice look like several.
                    if (std::find(candidates.begin(), candidates.end(), c->get_name()) == candidates.end())
                        candidates.push_back(c->get_name());
                }
                // With fewer than two candidates there is nothing to tell apart, so the first-pass
                // name stays.
                if (candidates.size() >= 2) {
                    for (const std::string& candidate : candidates) {
                        const DIZ_IVOICE* c = DIZ_IVOICE_INDEX::lookup_device(candidate);
                        MSG_ASSERT(c != NULL, PGMTQ_MODULE, CHAINDBG_MANAGER_SOURCE);
                        const int uf = static_cast<int>(c->get_user_family_type());
                        const int die = static_cast<int>(c->get_die_type());
                        bool fits = false;
                        // Bytes 6 to 8 pick the rule, and for "10" byte 9 must equal the low byte
                        // of the candidate's swid. The cast to uint8_t keeps a value such as 0x90
                        // from turning negative where char is signed. An unknown kind ends the
                        // search, because the ID is the same for every candidate.
                        if (siid[6] == '0' && siid[7] == '4' && siid[8] == '\0')
                            fits = uf == 68 && die != 967 && die != 970;
                        else if (siid[6] == '0' && siid[7] == '7' && siid[8] == '\0')
                            fits = uf == 68 && (die == 967 || die == 970);
                        else if (siid[6] == '1' && siid[7] == '0' && siid[8] == '\0')
                            fits = uf == 47 && (c->get_swid(0) & 0xFF) == static_cast<std::uint8_t>(siid[9]);
                        else
                            break;  // a silicon ID of no known kind
                        // The first fitting candidate wins and replaces the "/.." form with its
                        // full name.
                        if (fits) {
                            names[j] = QString::fromStdString(candidate);
                            break;
                        }
                    }
                }
            }
        }
        delete element;
    }
    close_chain();
}
