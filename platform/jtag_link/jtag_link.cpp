// jtag_link: the in-process JTAG server; so far its user-defined devices.
//
// The definitions live in the registry store, one subkey per definition
// below PJI_SERVER_REGISTRY_KEY\UserDevices, named "Device-" and an
// eight-digit hexadecimal sequence number so that the subkey order is the
// order of definition. Each holds "Name" (string), "Idcode", "Mask" and
// "IrLength" (numbers). Every call reads the store afresh, so several
// processes share one set of definitions.
#include "jtag_link.h"
#include "jtag_link_driver.h"

#include "core_general.h"
#include "sys_registry.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// The limit counts bytes without the terminator, and it applies to names given by callers as well
// as to names read back from the store.
constexpr std::size_t MAX_DEVICE_NAME = 255;
// An array, not a pointer, because parse_sequence takes the prefix length from its sizeof.
const char DEVICE_PREFIX[] = "Device-";

struct DEFINITION {
    std::uint32_t sequence;
    std::uint32_t idcode;
    // Set bits mark the IDCODE bits that a comparison ignores. With 0xF0000000 the top four bits
    // may differ.
    std::uint32_t mask;
    std::uint32_t ir_length;
    std::string name;
};

// Not recursive: a function that holds it must not call another that takes it, which is why
// pji_define_devices lets go before it calls pji_define_device.
std::mutex g_mutex;                  // one server call at a time
std::shared_ptr<REG_STORE> g_store;  // null: the user's store
// A set's nodes do not move when others are added, and nothing is erased here, so the c_str()
// pointers given to callers stay valid.
std::set<std::string> g_names;       // name texts handed out, never freed

std::string devices_key_path()
{
    return std::string(PJI_SERVER_REGISTRY_KEY) + "\\UserDevices";
}

// Reads g_store, so the caller must hold g_mutex. The returned pointer keeps the store alive after
// the mutex is released, and callers check it for null.
std::shared_ptr<REG_STORE> current_store()
{
    return g_store ? g_store : REG_STORE::user_store();
}

bool same_name(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && gen_stricmp(a, b) == 0;
}

// The IDCODEs are compared without the masked bits. With mask 0xF0000000 on both sides, 0x120F30DD
// and 0x220F30DD both reduce to 0x020F30DD and count as one definition if length and name agree
// too.
bool same_definition(const DEFINITION& d, const PJI_DEVICE& device)
{
    return d.mask == device.mask && (d.idcode & ~d.mask) == (device.device_id & ~device.mask) &&
           d.ir_length == device.instruction_length && same_name(d.name, device.device_name);
}

bool valid_definition(const PJI_DEVICE* device)
{
    if (device == nullptr || device->device_name == nullptr || device->instruction_length > 255) return false;
    // Stops after 256 bytes, so an overlong name is not read to its end. A result of 256 means too
    // long.
    std::size_t length = ::strnlen(device->device_name, MAX_DEVICE_NAME + 1);
    return length > 0 && length <= MAX_DEVICE_NAME;
}

// "Device-0000002A" -> 42; false for any other name.
bool parse_sequence(const std::string& name, std::uint32_t& sequence)
{
    // sizeof counts the terminating zero, hence the - 1. The prefix is 7 characters and a whole
    // entry name 15.
    const std::size_t prefix = sizeof DEVICE_PREFIX - 1;
    if (name.size() != prefix + 8 || name.compare(0, prefix, DEVICE_PREFIX) != 0) return false;
    std::uint32_t value = 0;
    for (std::size_t i = prefix; i < name.size(); ++i) {
        char c = name[i];
        // Only upper-case digits count, the form entry_name writes, so a parsed number gives back
        // exactly the same subkey name.
        int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        // Eight hexadecimal digits fill 32 bits at most, so the value cannot overflow.
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    sequence = value;
    return true;
}

// Reads every definition, in order. Entries that are not whole definitions
// (another program's keys, an entry cut short) are passed over.
PJI_ERROR read_definitions(const std::shared_ptr<REG_STORE>& store, std::vector<DEFINITION>& list)
{
    list.clear();
    if (!store) return PJI_STATE_UNAVAILABLE;
    REG_KEY key;
    REG_STATUS status = REG_KEY::open(store, devices_key_path(), REG_ACCESS_READ, key);
    // Before the first definition is stored the key does not exist. That is an empty list, not an
    // error.
    if (status == REG_STATUS::NOT_FOUND) return PJI_NO_ERROR;
    if (status != REG_STATUS::OK) return PJI_STATE_UNAVAILABLE;
    for (std::size_t index = 0;; ++index) {
        std::string sub;
        status = key.enum_subkey(index, sub);
        if (status == REG_STATUS::NO_MORE_ITEMS) break;
        if (status != REG_STATUS::OK) return PJI_STATE_UNAVAILABLE;
        DEFINITION d{};
        if (!parse_sequence(sub, d.sequence)) continue;
        REG_KEY entry;
        // An entry that cannot be opened, such as one another process has just deleted, is skipped
        // and does not fail the whole list.
        if (key.open_subkey(sub, REG_ACCESS_READ, entry) != REG_STATUS::OK) continue;
        auto name = entry.get_string("Name");
        auto idcode = entry.get_dword("Idcode");
        auto mask = entry.get_dword("Mask");
        auto ir = entry.get_dword("IrLength");
        // A missing value or one outside the limits of valid_definition drops the entry, so the
        // list holds only definitions a caller could have made.
        if (!name || !idcode || !mask || !ir || name->empty() || name->size() > MAX_DEVICE_NAME || *ir > 255) continue;
        d.name = std::move(*name);
        d.idcode = *idcode;
        d.mask = *mask;
        d.ir_length = *ir;
        list.push_back(std::move(d));
    }
    return PJI_NO_ERROR;
}

// Highest sequence number in use among the entries (whole or not).
PJI_ERROR last_sequence(const REG_KEY& key, std::uint32_t& last)
{
    last = 0;
    for (std::size_t index = 0;; ++index) {
        std::string sub;
        REG_STATUS status = key.enum_subkey(index, sub);
        if (status == REG_STATUS::NO_MORE_ITEMS) return PJI_NO_ERROR;
        if (status != REG_STATUS::OK) return PJI_STATE_UNAVAILABLE;
        std::uint32_t sequence = 0;
        // Counts entries that read_definitions passes over as well, so a new entry cannot land on
        // the name of a damaged one. A freed highest number is used again: after 1, 2, 3 and the
        // removal of 3, the next is 3.
        if (parse_sequence(sub, sequence) && sequence > last) last = sequence;
    }
}

// The stored definition that matches device, if any. Called under g_mutex.
PJI_ERROR find_definition(const std::shared_ptr<REG_STORE>& store, const PJI_DEVICE& device,
                          std::optional<DEFINITION>& found)
{
    found.reset();
    std::vector<DEFINITION> list;
    if (PJI_ERROR e = read_definitions(store, list); e != PJI_NO_ERROR) return e;
    // The earliest match in store order wins. Moving it out is fine because list is local and the
    // loop ends there.
    for (DEFINITION& d : list)
        if (same_definition(d, device)) {
            found = std::move(d);
            break;
        }
    return PJI_NO_ERROR;
}

std::string entry_name(std::uint32_t sequence)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%08X", DEVICE_PREFIX, sequence);
    return text;
}

}  // namespace

PJI_ERROR pji_define_device(PJI_CHAIN* chain, std::uint32_t tap_position, const PJI_DEVICE* device)
{
    // Passed on before g_mutex is taken. The server calls pji_get_defined_devices while it holds
    // its own mutex, so the order is server mutex first, then g_mutex; the reverse could deadlock.
    if (chain != nullptr) return pji_server_define_at_position(chain, tap_position, device);
    if (!valid_definition(device)) return PJI_INVALID_PARAMETER;

    std::lock_guard<std::mutex> guard(g_mutex);
    std::shared_ptr<REG_STORE> store = current_store();
    std::optional<DEFINITION> found;
    if (PJI_ERROR e = find_definition(store, *device, found); e != PJI_NO_ERROR) return e;
    // Defining the same device twice succeeds without a write, and the stored spelling of the name
    // stays.
    if (found) return PJI_NO_ERROR;  // already defined

    REG_KEY key;
    if (REG_KEY::create(store, devices_key_path(), REG_ACCESS_READ | REG_ACCESS_WRITE, key) != REG_STATUS::OK)
        return PJI_STATE_UNAVAILABLE;
    std::uint32_t last = 0;
    if (PJI_ERROR e = last_sequence(key, last); e != PJI_NO_ERROR) return e;
    // One more would wrap to 0 and break the order of definition.
    if (last == 0xFFFFFFFFu) return PJI_STATE_UNAVAILABLE;
    std::string sub = entry_name(last + 1);
    REG_KEY entry;
    // The && chain stops at the first write that fails, and the cleanup below then removes the
    // entry.
    bool ok = key.create_subkey(sub, REG_ACCESS_WRITE, entry) == REG_STATUS::OK &&
              entry.set_string("Name", device->device_name) == REG_STATUS::OK &&
              entry.set_dword("Idcode", device->device_id) == REG_STATUS::OK &&
              entry.set_dword("Mask", device->mask) == REG_STATUS::OK &&
              entry.set_dword("IrLength", device->instruction_length) == REG_STATUS::OK;
    if (!ok) {
        key.delete_subkey(sub);  // leave no partial entry behind
        return PJI_STATE_UNAVAILABLE;
    }
    return PJI_NO_ERROR;
}

// Tries every definition even after one fails, and returns the first error. Definitions that
// succeeded before or after it stay stored.
PJI_ERROR pji_define_devices(const PJI_DEVICE* devices, std::size_t count)
{
    // Tested before the pointer, so a null array with count 0 is accepted.
    if (count == 0) return PJI_NO_ERROR;
    if (devices == nullptr) return PJI_INVALID_PARAMETER;
    std::shared_ptr<REG_STORE> store;
    {
        // Held just long enough to copy the pointer, since pji_define_device takes g_mutex again
        // for each device.
        std::lock_guard<std::mutex> guard(g_mutex);
        store = current_store();
    }
    if (!store) return PJI_STATE_UNAVAILABLE;
    PJI_ERROR first = PJI_NO_ERROR;
    // The lambda answers OK even when a definition failed. That error travels in first, so written
    // tells only of the batch itself.
    const REG_STATUS written = store->write_batch([&] {
        for (std::size_t i = 0; i < count; ++i) {
            const PJI_ERROR e = pji_define_device(nullptr, 0, &devices[i]);
            if (first == PJI_NO_ERROR) first = e;
        }
        return REG_STATUS::OK;
    });
    if (written != REG_STATUS::OK) return PJI_STATE_UNAVAILABLE;
    return first;
}

// The copied pointer keeps the store alive if another thread replaces it meanwhile. Without a
// store the path is empty.
std::string pji_server_store_path()
{
    std::shared_ptr<REG_STORE> store;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        store = current_store();
    }
    return store ? store->file_path() : std::string();
}

// Finds the entry by the rules of same_definition, so masked IDCODE bits need not agree. One call
// removes one entry, the earliest that matches.
PJI_ERROR pji_undefine_device(const PJI_DEVICE* device)
{
    if (!valid_definition(device)) return PJI_INVALID_PARAMETER;

    std::lock_guard<std::mutex> guard(g_mutex);
    std::shared_ptr<REG_STORE> store = current_store();
    std::optional<DEFINITION> found;
    if (PJI_ERROR e = find_definition(store, *device, found); e != PJI_NO_ERROR) return e;
    if (!found) return PJI_DEVICE_NOT_DEFINED;
    REG_KEY key;
    // The subkey name is built again from the sequence number, which parse_sequence accepts in one
    // spelling only.
    if (REG_KEY::open(store, devices_key_path(), REG_ACCESS_WRITE, key) != REG_STATUS::OK ||
        key.delete_subkey(entry_name(found->sequence)) != REG_STATUS::OK)
        return PJI_STATE_UNAVAILABLE;
    return PJI_NO_ERROR;
}

// Called with null devices, it reports the needed count as PJI_TOO_MANY_DEVICES, and a second call
// fetches the list. With nothing defined, null devices succeed with count 0.
PJI_ERROR pji_get_defined_devices(std::uint32_t* count, PJI_DEVICE* devices)
{
    if (count == nullptr) return PJI_INVALID_PARAMETER;

    std::lock_guard<std::mutex> guard(g_mutex);
    std::vector<DEFINITION> list;
    if (PJI_ERROR e = read_definitions(current_store(), list); e != PJI_NO_ERROR) return e;
    if (list.size() > 0xFFFFFFFFu) return PJI_STATE_UNAVAILABLE;
    const auto n = static_cast<std::uint32_t>(list.size());
    // With three definitions and room for two, *count becomes 3 and no element of devices is
    // written.
    if (n > 0 && (devices == nullptr || *count < n)) {
        *count = n;
        return PJI_TOO_MANY_DEVICES;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const DEFINITION& d = list[i];
        devices[i].device_id = d.idcode;
        devices[i].mask = d.mask;
        devices[i].instruction_length = d.ir_length;
        devices[i].features = 0;
        // The text must outlive list, so the pointer comes from g_names. Equal names share one
        // pointer.
        devices[i].device_name = g_names.insert(d.name).first->c_str();
    }
    *count = n;
    return PJI_NO_ERROR;
}

PJI_ERROR pji_get_local_brenmor_devices(std::uint32_t* count, PJI_DEVICE* devices)
{
    return pji_get_defined_devices(count, devices);
}

// Null switches back to the user's store. A call that already copied the old pointer finishes on
// the old store.
void pji_server_set_store(std::shared_ptr<REG_STORE> store)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_store = std::move(store);
}

std::string pji_attached_hardware_text()
{
    std::string text;
    PJI_HARDWARE hw{};
    // Numbers below PJI_FIRST_PERSISTENT_ID are places in the server's list, counted from 1
    // without gaps, so the first one not found ends the walk.
    for (std::uint32_t index = 1; index < PJI_FIRST_PERSISTENT_ID; ++index) {
        // Timeout 0: a missing cable ends the loop at once instead of being waited for.
        if (pji_find_hardware(index, &hw, 0) != PJI_NO_ERROR) break;
        char name[256] = {};
        // The cable may have gone between the two calls; it is then left out of the text.
        if (pji_print_hardware_name(hw.chain, name, sizeof name) != PJI_NO_ERROR) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text.empty() ? "none" : text;
}
