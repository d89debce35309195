// The DRESKAN configuration PROMs as the SVF and STAPL writers address them.
#pragma once

#include <cstdint>
#include <vector>

class PGM_CHAIN_ELEMENT;

// A DRESKAN PROM as its programming record and image give it, for the SVF
// and STAPL writers: the same command set, silicon ID and erase blocks that
// the programmer's algorithm and the device use.
struct PGMIO_DRESKAN_PROM {
    // Instruction slots of the command set, in the order of `codes`.
    enum SLOT { ISC, EXIT, ADDRESS, ERASE, PROGRAM, READ, CONFIGURE, SILICON_ID, REARM, N_SLOTS };
    static constexpr std::uint32_t CHUNK_WORDS = 2048, OPTION_WORD = 0x8000, DONE_BIT = 0x2000;
    bool behind = false;  // behind a controller whose hub forwards the instructions (KRDE)
    std::uint32_t codes[N_SLOTS] = {};
    std::uint16_t siid = 0, siid_compared = 0;  // the bits every entry of the record agrees on
    std::vector<std::uint32_t> blocks;          // first word address of every erase block
    std::uint32_t words = 0;
    const std::uint8_t* image = nullptr;
    std::uint64_t image_bytes = 0;

    std::uint16_t word(std::uint32_t address) const;
    // Some word in [from, to) is not erased.
    bool has_data(std::uint32_t from, std::uint32_t to) const;
};

// The PROM facts of a family-69 element; false when its record or image
// lacks what the vectors need.
bool pgmio_dreskan_prom(const PGM_CHAIN_ELEMENT& element, PGMIO_DRESKAN_PROM& prom);
// The element's file or operation asks for the security bit. No DRESKAN
// record has a security word line for the writers' security step, so such
// a file is refused by name.
bool pgmio_dreskan_asks_security(const PGM_CHAIN_ELEMENT& element);
