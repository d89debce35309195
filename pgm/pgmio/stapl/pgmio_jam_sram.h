// The SRAM configuration data of the STAPL writer: what the device table and
// the data share.
#pragma once

#include <cstdint>

class PGM_CHAIN_ELEMENT;

// The ones that follow an SRAM device's bitstream: its device information's
// count, or fallback when it gives none.
std::uint32_t pgmio_jam_sram_trailing_ones(const PGM_CHAIN_ELEMENT& element, std::uint32_t fallback);
