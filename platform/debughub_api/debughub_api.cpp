// The debug hubs of a JTAG chain over the JTAG server client.
#include "debughub_api.h"

#include "jtag_link.h"

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t USER0 = 0x00C;  // node data register
constexpr std::uint32_t USER1 = 0x00E;  // virtual instruction register
// 16,777,216 bits, or 2 MiB of data, in one scan of sld_node_access_dr.
constexpr std::uint32_t MAX_DR_BITS = 1u << 24;
constexpr const char* APPLICATION = "Debug Hub";

// An open hub. It owns the device handle open, which sld_hub_close gives back. m_width is the
// number of instruction bits a node gets in the USER1 register, and address_width is the number of
// address bits above them. The node at index i of nodes has address i + 1.
struct HUB {
    PJI_OPEN* open = nullptr;
    std::uint32_t m_width = 0;
    std::uint32_t address_width = 0;
    std::vector<SLD_NODE_INFO> nodes;
};

// An open node handle. hub is the key into STATE::hubs, not a pointer, so a closed hub is found
// missing instead of being used. locked says whether this handle is one of those that keep the
// device locked.
struct NODE {
    std::uint32_t hub = 0;
    std::uint32_t address = 0;  // 1-based
    bool locked = false;
};

// pointers holds the c_str() of each entry of names, so names must not change once pointers is
// filled.
struct DEVICE_LIST {
    std::string hardware;
    std::vector<std::string> names;
    std::vector<const char*> pointers;
};

// The mutex guards all the other members. The name lists are deques because push_back on a deque
// leaves the existing elements where they are; a vector would move them and break the pointers
// already handed out. Hubs and nodes draw their handles from the same counter, so a hub's handle
// is not taken for a node's.
struct STATE {
    std::mutex mutex;
    std::deque<std::string> hardware_names;  // handed out, never freed
    std::deque<DEVICE_LIST> device_lists;    // handed out, never freed
    std::map<std::uint32_t, HUB> hubs;
    std::map<std::uint32_t, NODE> nodes;
    std::uint32_t next_handle = 1;
};

// Built on the first call, which the language makes safe between threads.
STATE& state()
{
    static STATE s;
    return s;
}

// What a refusal of the JTAG server means here.
SLD_ERROR from_pji(PJI_ERROR e)
{
    switch (e) {
        case PJI_NO_ERROR:
            return SLD_NO_ERROR;
        case PJI_UNKNOWN_HARDWARE:
            return SLD_UNKNOWN_HARDWARE;
        case PJI_DEVICE_IN_USE:
        case PJI_CHAIN_LOCKED_BY_OTHER:
        case PJI_CHAIN_BUSY:
        case PJI_CHAIN_NOT_READY:  // another application holds the hub's instructions
            return SLD_IN_USE;
        // Refusals without a meaning of their own here are all reported as a JTAG error.
        default:
            return SLD_JTAG_ERROR;
    }
}

// An empty name, a failed search and a missing name all give SLD_UNKNOWN_HARDWARE. *chain is
// written only on success.
SLD_ERROR find_chain(const char* hardware_name, PJI_CHAIN** chain)
{
    if (hardware_name == nullptr || *hardware_name == '\0') return SLD_UNKNOWN_HARDWARE;
    PJI_HARDWARE hw{};
    if (pji_find_hardware(hardware_name, &hw, 0) != PJI_NO_ERROR) return SLD_UNKNOWN_HARDWARE;
    *chain = hw.chain;
    return SLD_NO_ERROR;
}

// Asks twice: the first call has no buffer and is made for the count, so PJI_TOO_MANY_DEVICES is
// expected there and is no failure. The second call fills the vector sized by that count. An empty
// chain is a success with no devices.
SLD_ERROR read_chain(PJI_CHAIN* chain, std::vector<PJI_DEVICE>& devices)
{
    std::uint32_t count = 0;
    PJI_ERROR e = pji_read_device_chain(chain, &count, nullptr, true);
    if (e != PJI_NO_ERROR && e != PJI_TOO_MANY_DEVICES) return from_pji(e);
    devices.assign(count, PJI_DEVICE{});
    if (count == 0) return SLD_NO_ERROR;
    return from_pji(pji_read_device_chain(chain, &count, devices.data(), true));
}

// Lowest byte first, the last byte padded with zero bits. The value 0x1AB in 10 bits gives the two
// bytes AB 01.
std::vector<std::uint8_t> bytes_of(std::uint64_t value, std::uint32_t bits)
{
    std::vector<std::uint8_t> out((bits + 7) / 8, 0);
    for (std::size_t i = 0; i < out.size() && i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

// The reverse of bytes_of for the first four bytes; further bytes are ignored.
std::uint32_t word_of(const std::vector<std::uint8_t>& bytes)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) v |= std::uint32_t{bytes[i]} << (8 * i);
    return v;
}

// One scan of the hub's user data register under a user instruction.
SLD_ERROR user_scan(PJI_OPEN* open, std::uint32_t instruction, std::uint32_t length, const std::uint8_t* write,
                    std::uint8_t* read)
{
    // The instruction has to be loaded first, since it selects the data register that the next
    // scan goes through.
    if (PJI_ERROR e = pji_access_ir(open, instruction, nullptr, 0); e != PJI_NO_ERROR) return from_pji(e);
    // A null write or read pointer gives that direction a length of zero, while the scan still has
    // its full length.
    return from_pji(pji_access_dr(open, length, 0, 0, write ? length : 0, write, 0, read ? length : 0, read));
}

// The smallest width that can hold n itself, and at least 1: 0 gives 1, 3 gives 2, 4 gives 3. It
// is used with the node count because addresses run from 1 up to and including that count. The
// 64-bit shift keeps the test valid for the largest n.
std::uint32_t bit_length(std::uint32_t n)
{
    std::uint32_t width = 1;
    while ((std::uint64_t{1} << width) <= n) ++width;
    return width;
}

// The next identification word: eight 4-bit reads, lowest bits first.
SLD_ERROR read_word(PJI_OPEN* open, std::uint32_t& word)
{
    word = 0;
    // Each read goes four bits higher than the last: reads of 0xE and then 0x6 make 0x6E. The
    // reads follow one another through the hub's words, so none may be skipped or repeated.
    for (unsigned k = 0; k < 8; ++k) {
        std::uint8_t nibble = 0;
        if (SLD_ERROR e = user_scan(open, USER0, 4, nullptr, &nibble); e != SLD_NO_ERROR) return e;
        word |= std::uint32_t{nibble & 0xFu} << (4 * k);
    }
    return SLD_NO_ERROR;
}

// Reads the hub's identification word and its nodes'. SLD_NO_HUB when the
// device answers none.
SLD_ERROR read_hub(PJI_OPEN* open, HUB& hub)
{
    const std::vector<std::uint8_t> zeros(4, 0);
    std::uint32_t info = 0;
    // Zeros in the instruction register carry address 0, which belongs to no node because nodes
    // start at 1. The reads under USER0 that follow then deliver the hub's own words.
    if (SLD_ERROR e = user_scan(open, USER1, 32, zeros.data(), nullptr); e != SLD_NO_ERROR) return e;
    if (SLD_ERROR e = read_word(open, info); e != SLD_NO_ERROR) return e;
    // The word holds the instruction width in bits 0 to 7, the manufacturer in bits 8 to 18 and
    // the node count in bits 19 to 26. 0x00186E05 gives width 5, manufacturer 0x6E and 3 nodes.
    const std::uint32_t manufacturer = (info >> 8) & 0x7FF;
    const std::uint32_t count = (info >> 19) & 0xFF;
    const std::uint32_t m_width = info & 0xFF;
    // A device without a hub shifts back what went in (or all ones).
    if (info == 0 || info == 0xFFFFFFFF || manufacturer == 0 || m_width == 0 || m_width > 24) return SLD_NO_HUB;
    hub.m_width = m_width;
    // Three nodes need 2 address bits. The count is at most 255, so the address takes at most 8
    // bits and, with an instruction width of up to 24, a USER1 scan is no longer than 32 bits.
    hub.address_width = bit_length(count);
    hub.nodes.clear();
    // The node words come right after the hub's word, and their order gives the nodes their
    // addresses.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t w = 0;
        if (SLD_ERROR e = read_word(open, w); e != SLD_NO_ERROR) return e;
        SLD_NODE_INFO n;
        // Split at the same bit positions as the hub's word, with the top five bits as the
        // version. 0x0C006E00 gives version 1, node id 128, manufacturer 0x6E and instance 0.
        n.version = w >> 27;
        n.node_id = (w >> 19) & 0xFF;
        n.manufacturer_id = (w >> 8) & 0x7FF;
        n.instance = w & 0xFF;
        hub.nodes.push_back(n);
    }
    return SLD_NO_ERROR;
}

// Runs f(state, node, hub) under the state's lock for an open node.
template <class F>
SLD_ERROR on_node(std::uint32_t handle, F f)
{
    // The lock is held for the whole of f, JTAG calls included, so the instruction and data scans
    // of one call are not mixed with those of another thread's node call. The mutex is not
    // recursive: f must not call a function of this file that takes it again. A slow f keeps every
    // other caller waiting.
    STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto n = s.nodes.find(handle);
    if (n == s.nodes.end()) return SLD_INVALID_HANDLE;
    // A node handle is good only as long as its hub is open.
    auto h = s.hubs.find(n->second.hub);
    if (h == s.hubs.end()) return SLD_INVALID_HANDLE;
    return f(s, n->second, h->second);
}

// The caller must hold the state's lock. except is the handle that asks, so its own lock does not
// count.
bool hub_locked_by_other_node(const STATE& s, std::uint32_t hub, std::uint32_t except)
{
    for (const auto& [handle, n] : s.nodes)
        if (handle != except && n.hub == hub && n.locked) return true;
    return false;
}

}  // namespace

const char* sld_error_text(int code)
{
    switch (code) {
// The definition file is a list of SLD_ERROR(name, value, text) rows, and this macro turns each
// row into a case of the switch. It is undefined straight after, because SLD_ERROR is also the
// name of the return type used below.
#define SLD_ERROR(name, value, text) \
    case value:                      \
        return text;
#include "debughub_api_errors.def"
#undef SLD_ERROR
        default:
            return "unknown answer";
    }
}

SLD_ERROR sld_get_hardware_name(std::uint32_t hardware_id, const char** hardware_name)
{
    if (hardware_name == nullptr) return SLD_INVALID_PARAMETER;
    // The server is asked before the lock is taken, so a slow answer does not hold up other
    // threads.
    PJI_HARDWARE hw{};
    if (pji_find_hardware(hardware_id, &hw, 0) != PJI_NO_ERROR) return SLD_UNKNOWN_HARDWARE;
    char text[512] = {};
    if (pji_print_hardware_name(hw.chain, text, sizeof text) != PJI_NO_ERROR) return SLD_UNKNOWN_HARDWARE;
    STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A name handed out before is returned again with the same pointer, so repeated calls do not
    // make the list grow.
    for (const std::string& name : s.hardware_names)
        if (name == text) {
            *hardware_name = name.c_str();
            return SLD_NO_ERROR;
        }
    s.hardware_names.emplace_back(text);
    *hardware_name = s.hardware_names.back().c_str();
    return SLD_NO_ERROR;
}

SLD_ERROR sld_refresh_device(const char* hardware_name)
{
    PJI_CHAIN* chain = nullptr;
    if (SLD_ERROR e = find_chain(hardware_name, &chain); e != SLD_NO_ERROR) return e;
    std::vector<PJI_DEVICE> devices;
    // The devices read are dropped; the caller learns only whether the chain could be read.
    return read_chain(chain, devices);
}

SLD_ERROR sld_get_device(const char* hardware_name, std::uint32_t* count, const char* const** devices)
{
    if (count == nullptr || devices == nullptr) return SLD_INVALID_PARAMETER;
    PJI_CHAIN* chain = nullptr;
    if (SLD_ERROR e = find_chain(hardware_name, &chain); e != SLD_NO_ERROR) return e;
    std::vector<PJI_DEVICE> read;
    if (SLD_ERROR e = read_chain(chain, read); e != SLD_NO_ERROR) return e;
    DEVICE_LIST list;
    list.hardware = hardware_name;
    // Positions are written from 1, as in "@1: NAME", and sld_hub_open reads the number back from
    // this form. A device with no name, or an empty one, is shown as "unknown".
    for (std::size_t i = 0; i < read.size(); ++i)
        list.names.push_back("@" + std::to_string(i + 1) + ": " +
                             (read[i].device_name && *read[i].device_name ? read[i].device_name : "unknown"));
    STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The same list as the last one handed out for this hardware is that one again.
    DEVICE_LIST* same = nullptr;
    // The loop runs to the end on purpose: the last match is the newest list for this hardware.
    for (DEVICE_LIST& l : s.device_lists)
        if (l.hardware == list.hardware) same = &l;
    if (same == nullptr || same->names != list.names) {
        // A changed chain gets a new list and the old one stays, so arrays that callers still hold
        // remain valid. The pointers are taken from the stored list, whose names no longer change.
        s.device_lists.push_back(std::move(list));
        same = &s.device_lists.back();
        for (const std::string& name : same->names) same->pointers.push_back(name.c_str());
    }
    *count = static_cast<std::uint32_t>(same->names.size());
    *devices = same->pointers.data();
    return SLD_NO_ERROR;
}

SLD_ERROR sld_hub_open(const char* hardware_name, const char* device, std::uint32_t* hub)
{
    if (hub == nullptr || device == nullptr || device[0] != '@') return SLD_INVALID_PARAMETER;
    char* end = nullptr;
    // Reads the decimal number after the "@" and leaves end at the first character behind it. "@2:
    // NAME" gives 2 with end at the colon, and a plain "@2" is accepted too.
    const unsigned long number = std::strtoul(device + 1, &end, 10);
    if (end == device + 1 || number == 0 || number > 0xFFFF || (*end != ':' && *end != '\0'))
        return SLD_INVALID_PARAMETER;
    PJI_CHAIN* chain = nullptr;
    if (SLD_ERROR e = find_chain(hardware_name, &chain); e != SLD_NO_ERROR) return e;
    std::vector<PJI_DEVICE> devices;
    if (SLD_ERROR e = read_chain(chain, devices); e != SLD_NO_ERROR) return e;
    // Callers count devices from 1, the chain from 0.
    const auto position = static_cast<std::uint32_t>(number - 1);
    if (position >= devices.size()) return SLD_INVALID_PARAMETER;
    // Too short an instruction register for the user instructions: no hub.
    if (devices[position].instruction_length < 4) return SLD_NO_HUB;

    HUB h;
    // Both user instructions are claimed together when the device is opened, as every later hub
    // access uses one or the other.
    const PJI_CLAIM claims[] = {{0, USER0}, {0, USER1}};
    if (PJI_ERROR e = pji_open_device(chain, position, &h.open, claims, 2, APPLICATION); e != PJI_NO_ERROR)
        return from_pji(e);
    // The device is not in the state yet, so nothing else would close it when the hub cannot be
    // read.
    if (SLD_ERROR e = read_hub(h.open, h); e != SLD_NO_ERROR) {
        pji_close_device(h.open);
        return e;
    }
    STATE& s = state();
    // Taken only now: until the hub is stored no other thread can know the new device handle, so
    // the scans above need no lock.
    std::lock_guard<std::mutex> lock(s.mutex);
    *hub = s.next_handle++;
    s.hubs[*hub] = std::move(h);
    return SLD_NO_ERROR;
}

SLD_ERROR sld_hub_get_number_of_nodes(std::uint32_t hub, std::uint32_t* count)
{
    if (count == nullptr) return SLD_INVALID_PARAMETER;
    STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto h = s.hubs.find(hub);
    if (h == s.hubs.end()) return SLD_INVALID_HANDLE;
    *count = static_cast<std::uint32_t>(h->second.nodes.size());
    return SLD_NO_ERROR;
}

SLD_ERROR sld_hub_get_node_info(std::uint32_t hub, std::uint32_t node_index, SLD_NODE_INFO* info)
{
    if (info == nullptr) return SLD_INVALID_PARAMETER;
    STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto h = s.hubs.find(hub);
    if (h == s.hubs.end()) return SLD_INVALID_HANDLE;
    // The index counts from 0, while the address the node answers to is one higher.
    if (node_index >= h->second.nodes.size()) return SLD_NODE_NOT_FOUND;
    *info = h->second.nodes[node_index];
    return SLD_NO_ERROR;
}

SLD_ERROR sld_hub_close(std::uint32_t hub)
{
    STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto h = s.hubs.find(hub);
    if (h == s.hubs.end()) return SLD_INVALID_HANDLE;
    // The hub's nodes go with it, so their handles answer SLD_INVALID_HANDLE from here on. erase
    // returns the next position, which keeps the loop valid.
    for (auto n = s.nodes.begin(); n != s.nodes.end();) n = n->second.hub == hub ? s.nodes.erase(n) : std::next(n);
    // Closing the device releases its lock and its claims.
    const PJI_ERROR e = pji_close_device(h->second.open);
    // The hub is forgotten even when closing reported an error, so the call cannot be repeated
    // with the same handle.
    s.hubs.erase(h);
    return from_pji(e);
}

SLD_ERROR sld_node_open(std::uint32_t hub, std::uint32_t node_index, std::uint32_t* node)
{
    if (node == nullptr) return SLD_INVALID_PARAMETER;
    STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto h = s.hubs.find(hub);
    if (h == s.hubs.end()) return SLD_INVALID_HANDLE;
    if (node_index >= h->second.nodes.size()) return SLD_NODE_NOT_FOUND;
    *node = s.next_handle++;
    // No scan is needed, as the hub's words were read when it was opened. Opening the same index
    // twice gives two handles, each with its own locked flag.
    s.nodes[*node] = NODE{hub, node_index + 1, false};
    return SLD_NO_ERROR;
}

SLD_ERROR sld_node_lock_manual(std::uint32_t node, std::uint32_t timeout_ms)
{
    return on_node(node, [&](STATE&, NODE& n, HUB& h) {
        // The same handle cannot take the lock twice.
        if (n.locked) return SLD_ALREADY_LOCKED;
        if (SLD_ERROR e = from_pji(pji_lock(h.open, timeout_ms, 0)); e != SLD_NO_ERROR) return e;
        n.locked = true;
        return SLD_NO_ERROR;
    });
}

SLD_ERROR sld_node_unlock(std::uint32_t node)
{
    return on_node(node, [&](STATE& s, NODE& n, HUB& h) {
        // Unlocking a node that holds no lock is a success, so callers may unlock without asking
        // first.
        if (!n.locked) return SLD_NO_ERROR;
        // Cleared before the device is unlocked, so the node counts as unlocked even when that
        // call fails.
        n.locked = false;
        // The device stays locked while another node of the hub holds it.
        if (hub_locked_by_other_node(s, n.hub, node)) return SLD_NO_ERROR;
        return from_pji(pji_unlock(h.open));
    });
}

SLD_ERROR sld_node_close(std::uint32_t node)
{
    return on_node(node, [&](STATE& s, NODE& n, HUB& h) {
        PJI_ERROR e = PJI_NO_ERROR;
        // The device is unlocked only when this node is the last of its hub to hold the lock.
        if (n.locked && !hub_locked_by_other_node(s, n.hub, node)) e = pji_unlock(h.open);
        // n refers to the erased entry and must not be used after this.
        s.nodes.erase(node);
        return from_pji(e);
    });
}

SLD_ERROR sld_node_access_ir(std::uint32_t node, std::uint32_t instruction, std::uint32_t* capture, std::uint32_t flags)
{
    if (flags != 0) return SLD_INVALID_PARAMETER;
    return on_node(node, [&](STATE&, NODE& n, HUB& h) {
        // The instruction must fit into its field, or its upper bits would change the address
        // above it. The width is tested first because a shift of 32 or more is undefined for this
        // type.
        if (h.m_width < 32 && (instruction >> h.m_width) != 0) return SLD_INVALID_PARAMETER;
        // The address stands above the instruction. With m_width 5, 2 address bits, address 2 and
        // instruction 3, the value is 2 << 5 | 3 = 0x43, sent in 7 bits.
        const std::uint32_t length = h.m_width + h.address_width;
        const std::uint64_t value = std::uint64_t{n.address} << h.m_width | instruction;
        const std::vector<std::uint8_t> out = bytes_of(value, length);
        std::vector<std::uint8_t> in(out.size(), 0);
        // The user instruction is loaded every time: another handle of the
        // device may have loaded another since.
        if (SLD_ERROR e = user_scan(h.open, USER1, length, out.data(), in.data()); e != SLD_NO_ERROR) return e;
        // Keeps the low m_width bits, 0x1F for a width of 5, so the address bits that were shifted
        // out with them are not handed over.
        if (capture) *capture = word_of(in) & static_cast<std::uint32_t>((std::uint64_t{1} << h.m_width) - 1);
        return SLD_NO_ERROR;
    });
}

SLD_ERROR sld_node_access_dr(std::uint32_t node, std::uint32_t length, const std::uint8_t* write, std::uint8_t* read,
                             std::uint32_t flags)
{
    // A scan of no bits is refused, as is one longer than MAX_DR_BITS.
    if (flags != 0 || length == 0 || length > MAX_DR_BITS) return SLD_INVALID_PARAMETER;
    // The node's address is not sent here. The data register reached is the one chosen by the last
    // USER1 scan, so sld_node_access_ir for this node has to come first, with no call for another
    // node of the hub in between.
    return on_node(node, [&](STATE&, NODE&, HUB& h) { return user_scan(h.open, USER0, length, write, read); });
}

SLD_ERROR sld_node_rti(std::uint32_t node, std::uint32_t clocks)
{
    // The node serves to find its hub: the clocks run on the whole device. The delay and the flush
    // below work the same way.
    return on_node(node, [&](STATE&, NODE&, HUB& h) { return from_pji(pji_run_test_idle(h.open, clocks)); });
}

SLD_ERROR sld_node_delay(std::uint32_t node, std::uint32_t microseconds)
{
    return on_node(node, [&](STATE&, NODE&, HUB& h) { return from_pji(pji_delay(h.open, microseconds)); });
}

SLD_ERROR sld_node_flush(std::uint32_t node)
{
    return on_node(node, [&](STATE&, NODE&, HUB& h) { return from_pji(pji_flush(h.open)); });
}
