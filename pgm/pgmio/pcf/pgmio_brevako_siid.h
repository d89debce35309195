// The silicon-ID entry of a flash CPLD (BREVAKO records) that the SVF and
// STAPL writers check.
#pragma once

#include <cstdint>

class DIZ_IVOICE;
class PGMIO_BREVAKO_CONSTANTS;

// The entry (of entry_bits bits) the device holds: the one with its own
// silicon ID from its information (ufm_silicon_id), among the entries of its
// kind as the programmer reads them (family 68: type 0; family 47: type 1
// whose byte 9 is the low byte of its software id); without one, entry 0,
// the last for family 47, and 1 for dies 967 and 970. Dies 972 and 974 with
// es (engineering silicon asked for) always take entry 1. The result may lie
// past the table (the caller refuses).
std::uint32_t pgmio_brevako_siid_entry(const PGMIO_BREVAKO_CONSTANTS& brv, const DIZ_IVOICE& device,
                                       std::uint32_t entry_bits, bool es);
