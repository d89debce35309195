// The erase blocks of the DRESKAN configuration devices, shared by the SVF
// and STAPL writers.
#pragma once

#include <cstdint>
#include <vector>

struct PGMIO_DRESKAN_BLOCK {
    std::uint32_t address;  // bytes
    std::uint32_t time_ms;
};

// The erase blocks of a die type in address order; empty for a die type
// without a block table.
std::vector<PGMIO_DRESKAN_BLOCK> pgmio_dreskan_erase_blocks(int die_type);
