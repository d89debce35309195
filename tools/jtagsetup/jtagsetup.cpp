/*
 * Lists the cables of the JTAG server, or the devices on one cable's chain, as text on the two
 * streams it is given. jtagsetup_run picks the listing from the arguments; the listing writes its
 * rows to out and its errors to err, and its result becomes the exit code. Device lists are
 * fetched in two calls, the first for the count and the second for the entries. A device whose
 * IDCODE matches a shared definition is printed under the shared name.
 */
#include "jtagsetup.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "jtag_link.h"

namespace {

const char* const USAGE =
    "Usage: jtagsetup --listhardware\n"
    "       jtagsetup --cable \"<cable name [port]>\"\n";

std::string cable_text(PJI_CHAIN* chain)
{
    char buffer[512] = {};
    // A name that cannot be printed becomes "?", so its row still appears.
    if (pji_print_hardware_name(chain, buffer, sizeof buffer) != PJI_NO_ERROR) return "?";
    return buffer;
}

int list_hardware(std::ostream& out, std::ostream& err)
{
    uint32_t n = 0;
    // Cable numbers start at 1 and the first unknown one ends the list; the bound keeps the index
    // below the persistent ids. Another error returns 1, but rows already written stay in out.
    for (uint32_t index = 1; index < PJI_FIRST_PERSISTENT_ID; ++index) {
        PJI_HARDWARE hardware{};
        const PJI_ERROR rc = pji_find_hardware(index, &hardware, 0);
        if (rc == PJI_UNKNOWN_HARDWARE) break;
        if (rc != PJI_NO_ERROR) {
            err << "Error: the JTAG server failed (" << rc << "): " << pji_get_error_info() << "\n";
            return 1;
        }
        out << index << ") " << cable_text(hardware.chain) << "\n";
        ++n;
    }
    // Mended: no usable cable is a failure of the listing (it printed the
    // line and exited 0, so a caller could not tell).
    if (n == 0) {
        err << "Error: no JTAG hardware available\n";
        return 1;
    }
    return 0;
}

// The name the server's local set-up gives a shared IDCODE ("A/B",
// "P(X|Y)/Q"), as the chain debugger's chain test shows it; empty when none.
std::string shared_idcode_name(uint32_t idcode)
{
    uint32_t count = 0;
    // Without a buffer, PJI_TOO_MANY_DEVICES is the expected answer and brings the count.
    if (pji_get_local_brenmor_devices(&count, nullptr) != PJI_TOO_MANY_DEVICES || count == 0) return std::string();
    std::vector<PJI_DEVICE> defined(count);
    if (pji_get_local_brenmor_devices(&count, defined.data()) != PJI_NO_ERROR) return std::string();
    defined.resize(std::min<size_t>(count, defined.size()));
    for (const PJI_DEVICE& d : defined) {
        const std::string n = d.device_name ? d.device_name : "";
        // Bits set in the mask are ignored: with mask 0xF0000000, IDCODE 0x168101BB matches a
        // definition of 0x068101BB. The first match wins.
        if (n.find_first_of("/|") != std::string::npos && ((d.device_id ^ idcode) & ~d.mask) == 0) return n;
    }
    return std::string();
}

int list_chain(const std::string& name, std::ostream& out, std::ostream& err)
{
    PJI_HARDWARE hardware{};
    PJI_ERROR rc = pji_find_hardware(name.c_str(), &hardware, 0);
    if (rc == PJI_MULTIPLE_HARDWARE) {
        err << "Error: more than one cable matches \"" << name << "\"; add its port\n";
        return 1;
    }
    if (rc != PJI_NO_ERROR) {
        err << "Error: no cable \"" << name << "\"\n";
        return 1;
    }
    out << "1) " << cable_text(hardware.chain) << "\n";
    uint32_t count = 0;
    rc = pji_read_device_chain(hardware.chain, &count, nullptr, true);
    std::vector<PJI_DEVICE> devices;
    if (rc == PJI_TOO_MANY_DEVICES) {
        devices.resize(count);
        rc = pji_read_device_chain(hardware.chain, &count, devices.data(), true);
    }
    if (rc != PJI_NO_ERROR) {
        err << "Error: cannot read the chain (" << rc << "): " << pji_get_error_info() << "\n";
        return 1;
    }
    // Drops entries left over when the second read reports fewer devices than the first.
    devices.resize(count);
    if (devices.empty()) out << "  No devices in the chain\n";
    for (const PJI_DEVICE& device : devices) {
        char id[16];
        std::snprintf(id, sizeof id, "%08X", device.device_id);
        // Mended: a device of a shared IDCODE is named as the chain test
        // names it (the shared name), not as the first device of that IDCODE.
        std::string device_name = device.device_name && *device.device_name ? device.device_name : "Unknown";
        // A device with IDCODE 0 is never matched against the definitions; it shows dashes and its
        // own name or "Unknown".
        if (device.device_id != 0)
            if (const std::string shared = shared_idcode_name(device.device_id); !shared.empty()) device_name = shared;
        out << "  " << (device.device_id ? id : "--------") << "   " << device_name << "\n";
    }
    return 0;
}

}  // namespace

int jtagsetup_run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.size() == 1 && args[0] == "--listhardware") return list_hardware(out, err);
    if (args.size() == 2 && args[0] == "--cable") return list_chain(args[1], out, err);
    // Cuts off the 8 characters of "--cable=", so "--cable=USB-Fennick" looks up "USB-Fennick".
    if (args.size() == 1 && args[0].rfind("--cable=", 0) == 0) return list_chain(args[0].substr(8), out, err);
    err << USAGE;
    return 2;
}
