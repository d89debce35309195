// The JTAG API wrapper over the JTAG server client.
#include "prog_jtagapi.h"

#include <algorithm>

#include "jtag_sim.h"

namespace {

// One limit for the locks on a chain, a device and a hub node.
constexpr std::uint32_t LOCK_TIMEOUT_MS = 10000;

}  // namespace

// ---------------------------------------------------------------------------

JAPI_MANUAL::JAPI_MANUAL(const std::string& user_name, PJI_CHAIN* chain) : m_user_name(user_name), m_chain(chain) {}

JAPI_MANUAL::~JAPI_MANUAL()
{
    close_chain();
}

// Locks the chain, reads its devices and marks the placeholders among them. The result is kept in
// m_taps, so get_chain_info works later without asking the server.
bool JAPI_MANUAL::open_chain(std::string* error)
{
    // An earlier result is dropped first, so that after a failure get_chain_info answers null and
    // not the old chain.
    close_chain();
    auto fail = [&](const char* what, PJI_ERROR e) {
        if (error) *error = std::string(what) + " (JTAG server error " + std::to_string(e) + ")";
        return false;
    };
    if (PJI_ERROR e = pji_lock_chain(m_chain, LOCK_TIMEOUT_MS); e != PJI_NO_ERROR)
        return fail("the chain cannot be locked", e);
    std::vector<PJI_DEVICE> devices;
    const PJI_ERROR e = pji_read_device_records(m_chain, devices, true);
    // Unlocked before the result is looked at, so a failed read does not leave the chain locked.
    pji_unlock_chain(m_chain);
    if (e != PJI_NO_ERROR) return fail("the chain cannot be read", e);
    // The server's cable knows which of its TAPs are placeholders; a cable
    // that tells none has none.
    std::vector<std::uint8_t> placeholders;
    // The two lists are read with the same index below, so a list of another length cannot be used
    // and every TAP then counts as a real one.
    if (pji_sim_get_placeholders(m_chain, &placeholders) != PJI_NO_ERROR || placeholders.size() != devices.size())
        placeholders.assign(devices.size(), 0);
    m_taps.clear();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        JAPI_CHAIN_INFO info;
        info.idcode = devices[i].device_id;
        info.ir_length = devices[i].instruction_length;
        info.dummy = placeholders[i] != 0 ? 1 : 0;
        if (info.dummy != 0) info.ir_length = 1;  // the server cannot tell a TAP without IDCODE
        m_taps.push_back(info);
    }
    m_open = true;
    return true;
}

// The counts are set to 0 before the check, so they are valid even when null is returned. For
// three TAPs with one placeholder, count is 3 and known is 2.
JAPI_CHAIN_INFO* JAPI_MANUAL::get_chain_info(std::uint32_t& count, std::uint32_t& known) const
{
    count = known = 0;
    if (!m_open) return nullptr;
    auto* out = new JAPI_CHAIN_INFO[m_taps.size() + 1];  // never a zero-length array
    for (std::size_t i = 0; i < m_taps.size(); ++i) {
        out[i] = m_taps[i];
        if (m_taps[i].dummy == 0) ++known;
    }
    count = static_cast<std::uint32_t>(m_taps.size());
    return out;
}

// Only local state is cleared. There is nothing to release at the server, since open_chain gives
// its lock back before it returns.
void JAPI_MANUAL::close_chain()
{
    m_open = false;
    m_taps.clear();
}

// ---------------------------------------------------------------------------

JAPI_ENGINE::JAPI_ENGINE(const std::string& user_name, PJI_CHAIN* chain, std::uint32_t positions,
                         std::uint32_t pack_style)
    : m_user_name(user_name), m_chain(chain), m_pack_style(pack_style), m_elements(positions)
{}

JAPI_ENGINE::~JAPI_ENGINE()
{
    // Errors from closing cannot be passed on from here; a caller who needs them closes the
    // devices itself beforehand.
    close_pji_devices(-1);
}

// Only marks the position. The device is opened later by open_pji_devices, which refuses a single
// position that was not set up and passes over such positions when opening all.
bool JAPI_ENGINE::setup_element(std::uint32_t position, std::uint32_t family, std::uint32_t claim_type)
{
    if (position >= m_elements.size() || claim_type != 0) return false;
    m_elements[position].set_up = true;
    m_elements[position].family = family;
    return true;
}

PJI_ERROR JAPI_ENGINE::open_one(std::uint32_t position)
{
    ELEMENT& e = m_elements[position];
    // Opening an open position is a success, so a call for all positions can follow calls for
    // single ones.
    if (e.open != nullptr) return PJI_NO_ERROR;
    PJI_OPEN* open = nullptr;
    if (PJI_ERROR err = pji_open_device(m_chain, position, &open, nullptr, 0, m_user_name.c_str()); err != PJI_NO_ERROR)
        return err;
    if (PJI_ERROR err = pji_lock(open, LOCK_TIMEOUT_MS, m_pack_style); err != PJI_NO_ERROR) {
        // The handle is stored only once it is locked. A device that cannot be locked is closed at
        // once, since nothing would remember its handle.
        pji_close_device(open);
        return err;
    }
    e.open = open;
    return PJI_NO_ERROR;
}

PJI_ERROR JAPI_ENGINE::close_one(std::uint32_t position)
{
    ELEMENT& e = m_elements[position];
    if (e.open == nullptr) return PJI_NO_ERROR;
    pji_unlock(e.open);
    const PJI_ERROR err = pji_close_device(e.open);
    // The handle is forgotten even when closing reports an error, so it is not closed a second
    // time by a later call or the destructor.
    e.open = nullptr;
    return err;
}

PJI_ERROR JAPI_ENGINE::open_pji_devices(std::int32_t position)
{
    if (position >= 0) {
        if (static_cast<std::uint32_t>(position) >= m_elements.size() || !m_elements[position].set_up)
            return PJI_INVALID_PARAMETER;
        return open_one(static_cast<std::uint32_t>(position));
    }
    for (std::uint32_t i = 0; i < m_elements.size(); ++i) {
        if (!m_elements[i].set_up) continue;
        if (PJI_ERROR err = open_one(i); err != PJI_NO_ERROR) {
            // This also closes positions that were already open before this call.
            close_pji_devices(-1);  // all or none
            return err;
        }
    }
    return PJI_NO_ERROR;
}

PJI_ERROR JAPI_ENGINE::close_pji_devices(std::int32_t position)
{
    if (position >= 0) {
        if (static_cast<std::uint32_t>(position) >= m_elements.size()) return PJI_INVALID_PARAMETER;
        return close_one(static_cast<std::uint32_t>(position));
    }
    // The loop goes on after an error so that each device gets its chance to close; the first
    // error is the one answered.
    PJI_ERROR first = PJI_NO_ERROR;
    for (std::uint32_t i = 0; i < m_elements.size(); ++i)
        if (PJI_ERROR err = close_one(i); err != PJI_NO_ERROR && first == PJI_NO_ERROR) first = err;
    return first;
}

bool JAPI_ENGINE::is_possible_active(std::uint32_t position) const
{
    return position < m_elements.size() && m_elements[position].set_up && m_elements[position].open != nullptr;
}

PJI_OPEN* JAPI_ENGINE::get_open(std::uint32_t position) const
{
    return position < m_elements.size() ? m_elements[position].open : nullptr;
}

// Devices stay open and a kept error stays for the next flush. With has_dr cleared, the element
// data getters answer null until set_dr_access is called again.
void JAPI_ENGINE::reset()
{
    for (ELEMENT& e : m_elements) {
        e.has_ir = e.has_dr = false;
        e.write_ptr = nullptr;
        e.read_ptr = nullptr;
    }
}

void JAPI_ENGINE::set_instruction(std::uint32_t, std::uint32_t code, std::uint32_t position)
{
    // There is no return value for the caller, so the error is kept and comes out of the next
    // flush.
    if (!is_possible_active(position)) return keep(PJI_INVALID_PARAMETER);
    m_elements[position].has_ir = true;
    m_elements[position].ir = code;
}

void JAPI_ENGINE::set_dr_access(std::uint32_t length, std::uint32_t write_length, std::uint32_t read_length,
                                std::uint32_t position, std::uint32_t flags)
{
    // Write and read lengths may not exceed the register length, because both buffers are sized
    // from it.
    if (!is_possible_active(position) || flags != 0 || write_length > length || read_length > length)
        return keep(PJI_INVALID_PARAMETER);
    ELEMENT& e = m_elements[position];
    e.has_dr = true;
    e.dr_length = length;
    e.write_length = write_length;
    e.read_length = read_length;
    // Bits are rounded up to bytes, plus one spare: 10 bits take 2 + 1 = 3 bytes. The spare byte
    // means that length 0 still has a buffer. Pointers obtained earlier from the element data
    // getters must be fetched again after this.
    e.write.assign((length + 7) / 8 + 1, 0);
    e.read.assign((length + 7) / 8 + 1, 0);
    // A new access falls back to the internal buffers, so the caller's pointers have to be set
    // after set_dr_access.
    e.write_ptr = nullptr;
    e.read_ptr = nullptr;
}

std::uint8_t* JAPI_ENGINE::get_element_write_dr_data(std::uint32_t position)
{
    return position < m_elements.size() && m_elements[position].has_dr ? m_elements[position].write.data() : nullptr;
}

std::uint8_t* JAPI_ENGINE::get_element_read_dr_data(std::uint32_t position)
{
    return position < m_elements.size() && m_elements[position].has_dr ? m_elements[position].read.data() : nullptr;
}

// The length only tells zero from non-zero; the bits written come from set_dr_access. The buffer
// is not copied here and must stay alive until the send_dr calls that use it are done.
void JAPI_ENGINE::set_dr_write_access_ptr(std::uint32_t length, const std::uint8_t* buffer, std::uint32_t position)
{
    if (position < m_elements.size()) m_elements[position].write_ptr = length ? buffer : nullptr;
}

// send_dr fills the buffer with the read length rounded up to whole bytes, so it needs that much
// room whatever length is given here.
void JAPI_ENGINE::set_dr_read_access_ptr(std::uint32_t length, std::uint8_t* buffer, std::uint32_t position)
{
    if (position < m_elements.size()) m_elements[position].read_ptr = length ? buffer : nullptr;
}

// For requests such as a delay or flush, which take a handle but are not meant for a particular
// position.
PJI_OPEN* JAPI_ENGINE::first_open() const
{
    for (const ELEMENT& e : m_elements)
        if (e.open) return e.open;
    return nullptr;
}

// Scans all positions that have an instruction in one call. The instructions stay set, so another
// send repeats them until they are changed or reset() is called.
void JAPI_ENGINE::send_instruction(std::uint32_t, bool)
{
    std::vector<PJI_OPEN*> opens;
    std::vector<std::uint32_t> codes;
    for (const ELEMENT& e : m_elements)
        if (e.has_ir && e.open) opens.push_back(e.open), codes.push_back(e.ir);
    if (!opens.empty()) keep(pji_access_ir_multiple(std::uint32_t(opens.size()), opens.data(), codes.data(), nullptr));
}

void JAPI_ENGINE::send_dr(std::uint32_t)
{
    // The lists run in parallel: index i means the same device in each of them, so a position must
    // be added to all or to none.
    std::vector<PJI_OPEN*> opens;
    std::vector<std::uint32_t> lengths, zero, writes, reads;
    std::vector<const std::uint8_t*> in;
    std::vector<std::uint8_t*> out;
    // The pointers stay valid because m_elements keeps the size given in the constructor.
    std::vector<ELEMENT*> used;
    for (ELEMENT& e : m_elements) {
        if (!e.has_dr || !e.open) continue;
        used.push_back(&e);
        opens.push_back(e.open);
        lengths.push_back(e.dr_length);
        zero.push_back(0);
        writes.push_back(e.write_length);
        reads.push_back(e.read_length);
        // The caller's buffer takes precedence over the internal one.
        in.push_back(e.write_ptr ? e.write_ptr : e.write.data());
        out.push_back(e.read.data());
    }
    if (opens.empty()) return;
    const std::uint32_t n = std::uint32_t(opens.size());
    keep(pji_access_dr_multiple(n, 0, opens.data(), lengths.data(), zero.data(), writes.data(), in.data(), zero.data(),
                                reads.data(), out.data()));
    // The scan reads into the internal buffer, and whoever gave a pointer gets a copy: a read
    // length of 10 bits copies (10 + 7) / 8 = 2 bytes. The internal buffer thus holds the data in
    // either case.
    for (ELEMENT* e : used)
        if (e->read_ptr) std::copy(e->read.begin(), e->read.begin() + (e->read_length + 7) / 8, e->read_ptr);
}

void JAPI_ENGINE::delay(std::uint32_t microseconds)
{
    if (PJI_OPEN* open = first_open()) keep(pji_delay(open, microseconds));
}

PJI_ERROR JAPI_ENGINE::flush()
{
    // The kept error is taken and cleared first, so the next sequence starts without it. If there
    // was one, the server is not flushed and the earlier error is answered.
    PJI_ERROR error = m_error;
    m_error = PJI_NO_ERROR;
    if (PJI_OPEN* open = first_open(); open && error == PJI_NO_ERROR) error = pji_flush(open);
    return error;
}

// ---------------------------------------------------------------------------

std::string JAPI::get_hardware_name_string(PJI_CHAIN* chain, PJI_ERROR* error, bool with_port)
{
    PJI_ERROR dummy = PJI_NO_ERROR;
    PJI_ERROR& e = error ? *error : dummy;
    // Set in advance as the answer for a null chain and for a search that ends without a match;
    // success overwrites it.
    e = PJI_UNKNOWN_HARDWARE;
    if (chain == nullptr) return {};
    if (with_port) {
        char buffer[1024] = {};
        e = pji_print_hardware_name(chain, buffer, sizeof buffer);
        return e == PJI_NO_ERROR ? std::string(buffer) : std::string();
    }
    // The cable's own name: the attached cable whose chain this is.
    for (std::uint32_t index = 1; index < PJI_FIRST_PERSISTENT_ID; ++index) {
        PJI_HARDWARE hw{};
        // The first index without a cable ends the search, which then leaves the unknown hardware
        // error in place.
        if (pji_find_hardware(index, &hw, 0) != PJI_NO_ERROR) break;
        if (hw.chain == chain && hw.hw_name != nullptr) {
            e = PJI_NO_ERROR;
            return hw.hw_name;
        }
    }
    return {};
}

char* JAPI::get_hardware_name(PJI_CHAIN* chain, PJI_ERROR* error, bool with_port)
{
    // A local error is used because the outcome must be known here even when the caller passes
    // null for error.
    PJI_ERROR e = PJI_NO_ERROR;
    const std::string name = get_hardware_name_string(chain, &e, with_port);
    if (error) *error = e;
    if (e != PJI_NO_ERROR) return nullptr;
    char* copy = new char[name.size() + 1];
    std::copy(name.begin(), name.end(), copy);
    copy[name.size()] = '\0';
    return copy;
}

PJI_ERROR JAPI::open_pji_device(PJI_CHAIN* chain, std::uint32_t position, PJI_OPEN** open, const PJI_CLAIM* claims,
                                std::uint32_t claim_count, const std::string& application_name, bool lock_chain,
                                bool lock_device)
{
    if (open == nullptr) return PJI_INVALID_PARAMETER;
    *open = nullptr;
    if (lock_chain)
        if (PJI_ERROR e = pji_lock_chain(chain, LOCK_TIMEOUT_MS); e != PJI_NO_ERROR) return e;
    PJI_OPEN* handle = nullptr;
    PJI_ERROR e = pji_open_device(chain, position, &handle, claims, claim_count, application_name.c_str());
    // The chain lock covers only the open. It is released before the result is checked, so no path
    // leaves it held.
    if (lock_chain) pji_unlock_chain(chain);
    if (e == PJI_NO_ERROR && lock_device) {
        e = pji_lock(handle, LOCK_TIMEOUT_MS, 1);
        // The caller gets no handle on failure, so the device must be closed here.
        if (e != PJI_NO_ERROR) pji_close_device(handle);
    }
    if (e == PJI_NO_ERROR) *open = handle;
    return e;
}

int JAPI::open_sld_node(PJI_CHAIN* chain, std::int32_t* hub, std::uint32_t* node, std::uint32_t position,
                        std::uint32_t chain_length, std::uint32_t node_id, bool refresh, bool lock, SLD_NODE_INFO* info,
                        std::uint32_t* node_index)
{
    constexpr std::uint32_t MAKER = 110;
    if (hub == nullptr || node == nullptr) return SLD_INVALID_PARAMETER;
    *hub = -1;
    *node = 0;
    // Positions count from 0, so position must be less than chain_length.
    if (chain == nullptr || position >= chain_length || position >= 0xFFFF) return SLD_INVALID_PARAMETER;
    char text[512] = {};
    if (pji_print_hardware_name(chain, text, sizeof text) != PJI_NO_ERROR) return SLD_UNKNOWN_HARDWARE;
    if (refresh)
        if (SLD_ERROR e = sld_refresh_device(text); e != SLD_NO_ERROR) return e;
    // The hub library is given the device as a number counted from 1: position 0 becomes "@1".
    const std::string device = "@" + std::to_string(position + 1);
    std::uint32_t hub_handle = 0;
    if (SLD_ERROR e = sld_hub_open(text, device.c_str(), &hub_handle); e != SLD_NO_ERROR) return e;
    std::uint32_t count = 0;
    SLD_ERROR e = sld_hub_get_number_of_nodes(hub_handle, &count);
    // The node count stands for "not found", as valid indexes end at count - 1. It also lets the
    // loop stop at the first match, and a hub without nodes ends as not found.
    std::uint32_t found = count;
    SLD_NODE_INFO found_info;
    for (std::uint32_t i = 0; e == SLD_NO_ERROR && i < count && found == count; ++i) {
        SLD_NODE_INFO n;
        e = sld_hub_get_node_info(hub_handle, i, &n);
        if (e == SLD_NO_ERROR && n.node_id == node_id && n.manufacturer_id == MAKER) found = i, found_info = n;
    }
    if (e == SLD_NO_ERROR && found == count) e = SLD_NODE_NOT_FOUND;
    std::uint32_t node_handle = 0;
    // From here each step runs only if the ones before succeeded, so one check at the end handles
    // every failure and closes the hub in one place.
    if (e == SLD_NO_ERROR) e = sld_node_open(hub_handle, found, &node_handle);
    if (e == SLD_NO_ERROR && lock) e = sld_node_lock_manual(node_handle, LOCK_TIMEOUT_MS);
    if (e != SLD_NO_ERROR) {
        sld_hub_close(hub_handle);  // closes the node too
        return e;
    }
    *hub = static_cast<std::int32_t>(hub_handle);
    *node = node_handle;
    // The optional results are written only on success; on failure the caller's info and
    // node_index keep their previous contents.
    if (info) *info = found_info;
    if (node_index) *node_index = found;
    return SLD_NO_ERROR;
}
