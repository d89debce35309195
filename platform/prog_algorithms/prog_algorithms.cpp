/*
 * Looks up a trace-log packet by type and hands out its bytes, in place or removed from the list.
 */
#include "prog_algorithms.h"

#include <utility>

const uint8_t* PGMALGO_TRACE_LOG_MGR::get_packet(uint32_t type, uint32_t& length, bool remove)
{
    length = 0;
    for (auto it = m_packets.begin(); it != m_packets.end(); ++it) {
        if (it->type != type) continue;
        length = static_cast<uint32_t>(it->data.size());
        if (!remove) return it->data.empty() ? reinterpret_cast<const uint8_t*>("") : it->data.data();
        // Moved to a member so the bytes outlive the erase; the next removal replaces them.
        m_removed = std::move(it->data);
        m_packets.erase(it);
        return m_removed.empty() ? reinterpret_cast<const uint8_t*>("") : m_removed.data();
    }
    return nullptr;
}
