// prog_algorithms: the algorithm library's trace log as the programming tools
// use it. An algorithm that traces its exchanges with a device collects
// packets (a type and the packet bytes: a 4-byte header, then the value); the
// trace-log manager finds a packet of a type in such a list.
#pragma once

#include <cstdint>
#include <vector>

// Packet types of a trace log.
enum PGMALGO_TRACE_LOG_PACKET_TYPE : uint32_t {
    PGMALGO_TRACE_LOG_DEVICE_IDENTITY = 10,
    PGMALGO_TRACE_LOG_DEVICE_UID = 11,
};

struct PGMALGO_TRACE_LOG_PACKET {
    uint32_t type = 0;
    std::vector<uint8_t> data;  // 4-byte header, then the value
};

using PGMALGO_TRACE_LOG_PACKET_LIST = std::vector<PGMALGO_TRACE_LOG_PACKET>;

class PGMALGO_TRACE_LOG_MGR {
public:
    // Keeps a copy of the list.
    void set_packet_list(const PGMALGO_TRACE_LOG_PACKET_LIST& list) { m_packets = list; }
    // The bytes of the first packet of the type and their count; null (and a
    // length of 0) when the list holds none. With remove the packet leaves
    // the manager's list afterwards (its bytes stay valid until the next
    // call).
    const uint8_t* get_packet(uint32_t type, uint32_t& length, bool remove);

private:
    PGMALGO_TRACE_LOG_PACKET_LIST m_packets;
    std::vector<uint8_t> m_removed;
};
