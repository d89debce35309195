// Test helpers around the JTAG server's user-device registry. Header-only:
// only the tests that link progio (and with it jtag_link) include it.
#pragma once

#include "jtag_link.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace PGM_TEST {

// One device definition as the server lists it.
struct SERVER_DEF {
    uint32_t idcode, mask, ir;
    std::string name;
    bool operator==(const SERVER_DEF&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const SERVER_DEF& d)
{
    return os << d.name << " " << std::hex << d.idcode << "/" << d.mask << std::dec << " ir " << d.ir;
}

// The devices defined in the server, through the "buffer needed" protocol.
inline std::vector<SERVER_DEF> server_devices()
{
    uint32_t count = 0;
    std::vector<PJI_DEVICE> buffer;
    if (pji_get_defined_devices(&count, nullptr) == PJI_TOO_MANY_DEVICES) {
        buffer.resize(count);
        EXPECT_EQ(pji_get_defined_devices(&count, buffer.data()), PJI_NO_ERROR);
    }
    std::vector<SERVER_DEF> out;
    for (uint32_t i = 0; i < count && i < buffer.size(); ++i)
        out.push_back({buffer[i].device_id, buffer[i].mask, buffer[i].instruction_length, buffer[i].device_name});
    return out;
}

}  // namespace PGM_TEST
