// The simulated programming unit of an in-socket cable.
#include "jtag_sim_socket.h"

#include <cstdio>

// The result says whether the name was answered here; a read that fails for a known name still
// returns true, with the error in e.
bool SIM_SOCKET_UNIT::get(const std::string& name, std::uint32_t& value, PJI_ERROR& e)
{
    if (name.size() != 1) return false;
    m_log.push_back(name + "?");
    e = PJI_NO_ERROR;
    if (m_prom && m_prom->get(name[0], value, e)) return true;
    if (name == "b") {
        value = m_d.adapter_id;
    } else if (name == "c") {
        // value is filled in all the same: it is 1, the failing verdict, until a test has run.
        if (!m_tested) e = PJI_NOT_RESPONDING;  // no test started
        value = m_verdict;
    } else if (name == "d") {
        // Each read takes the next word; after the last one, reads fail until start_test rewinds
        // m_next.
        if (!m_tested || m_next >= m_words.size()) {
            e = PJI_NOT_RESPONDING;
            value = 0;
        } else {
            value = m_words[m_next++];
        }
    } else {
        return false;
    }
    return true;
}

bool SIM_SOCKET_UNIT::set(const std::string& name, const std::vector<std::uint8_t>& value, bool number, PJI_ERROR& e)
{
    if (name.size() != 1) return false;
    std::string text = name + "=";
    if (number) {
        std::uint32_t v = 0;
        // Lowest byte first, and at most four bytes count: 10 27 is logged as 0x2710.
        for (std::size_t k = 0; k < value.size() && k < 4; ++k) v |= std::uint32_t{value[k]} << (8 * k);
        text += "0x";
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", v);
        text += hex;
    } else {
        text += "[";
        for (std::uint8_t b : value) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", b);
            text += hex;
        }
        text += "]";
    }
    m_log.push_back(text);
    // Setting the levels does not claim the name: unless the PROM takes it, the call still returns
    // false and the cable keeps the parameter.
    if (name == "u" && number) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < value.size() && k < 4; ++k) v |= std::uint32_t{value[k]} << (8 * k);
        m_levels.set(v);
    }
    if (m_prom && m_prom->set(name[0], value, e)) return true;
    if (name != "g") return false;
    e = PJI_NO_ERROR;
    // n as 4 bytes, then n words; at most 128 words (2048 channels).
    if (number || value.size() < 4) {
        e = PJI_INVALID_PARAMETER;
        return true;
    }
    const std::uint32_t n = value[0] | value[1] << 8 | value[2] << 16 | std::uint32_t{value[3]} << 24;
    // Two mask words make 8 bytes in all. A malformed request is answered with an error and leaves
    // the results of the previous test in place.
    if (n == 0 || n > 128 || value.size() != 4 + 2 * std::size_t{n}) {
        e = PJI_INVALID_PARAMETER;
        return true;
    }
    std::vector<std::uint16_t> mask(n);
    for (std::uint32_t i = 0; i < n; ++i)
        mask[i] = static_cast<std::uint16_t>(value[4 + 2 * i] | value[5 + 2 * i] << 8);
    start_test(mask);
    return true;
}

void SIM_SOCKET_UNIT::start_test(const std::vector<std::uint16_t>& mask)
{
    m_tested = true;
    m_next = 0;
    // The requested mask is what a well-seated device answers; the states below alter it. The
    // verdict starts as failed, and only ONE and BROKEN can clear it.
    m_words = mask;
    m_verdict = 1;
    switch (m_d.state) {
        case SIM_SOCKET_STATE::EMPTY:
            m_words.assign(mask.size(), 0);
            break;
        case SIM_SOCKET_STATE::ONE:
            m_verdict = 0;
            break;
        case SIM_SOCKET_STATE::TWO:
            // Both presence channels of the second word answer.
            if (m_words.size() > 1) m_words[1] |= 0x3;
            break;
        case SIM_SOCKET_STATE::BACKWARDS:
            // Turned round, the device's pins meet the mirrored channels.
            for (std::uint16_t& w : m_words) {
                // Each word is mirrored by itself: 0x0001 becomes 0x8000.
                std::uint16_t r = 0;
                for (unsigned b = 0; b < 16; ++b)
                    if ((w >> b) & 1) r |= static_cast<std::uint16_t>(1u << (15 - b));
                w = r;
            }
            // Words that read the same both ways, such as 0x8001, would match the request, so
            // zeros are answered instead.
            if (m_words == mask) m_words.assign(mask.size(), 0);
            break;
        case SIM_SOCKET_STATE::BROKEN:
            // Channel 37 is bit 5 of word 2; a channel beyond the mask changes nothing.
            if (m_d.broken_channel / 16 < m_words.size())
                m_words[m_d.broken_channel / 16] &= static_cast<std::uint16_t>(~(1u << (m_d.broken_channel % 16)));
            if (m_words == mask) m_verdict = 0;  // the broken pin is not one the test asks for
            break;
    }
}
