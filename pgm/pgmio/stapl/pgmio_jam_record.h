// The per-device bit strings of one DR record of the STAPL writer's data
// sections: one string per chain element, each one bit long until sized.
#pragma once

#include <cstdint>
#include <vector>

struct PGMIO_JAM_RECORD {
    explicit PGMIO_JAM_RECORD(std::uint32_t n) : lengths(n, 1), bits(n, std::vector<std::uint8_t>(1, 0)) {}
    // Sizes element p's string to length bits (and spare bytes beyond),
    // all ones or all zeros, and returns its bytes.
    std::uint8_t* take(std::uint32_t p, std::uint32_t length, bool ones = false, std::uint32_t spare = 0)
    {
        lengths[p] = length;
        bits[p].assign((length + 7) / 8 + spare, ones ? 0xFF : 0x00);
        return bits[p].data();
    }
    void set(std::uint32_t p, std::uint32_t i, bool on)
    {
        if (on) bits[p][i / 8] = std::uint8_t(bits[p][i / 8] | (1u << (i % 8)));
    }
    const std::uint8_t* const* pieces()
    {
        ptrs.clear();
        for (auto& b : bits) ptrs.push_back(b.data());
        return ptrs.data();
    }
    std::vector<std::uint32_t> lengths;
    std::vector<std::vector<std::uint8_t>> bits;
    std::vector<const std::uint8_t*> ptrs;
};
