// The CRC routines and the byte bit reversal that the file writers, the
// programming engine and the simulated devices share (the reflected CRCs
// built on PGM_REFLECTED_CRC of prog_common.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "prog_common.h"

// A CRC-16 of polynomial 0x1021 taken most significant bit first (register
// shifted left; from 0 it is the CRC-16/XMODEM) over n bytes, continued from
// crc; no final XOR. With reverse_bits every byte enters with its bits in
// reverse order, as a serial flash holds an image byte. Table-driven;
// chained calls continue a CRC.
std::uint16_t pgm_crc16_ccitt(const std::uint8_t* bytes, std::size_t n, std::uint16_t crc = 0,
                              bool reverse_bits = false);

// The byte with its bits in reverse order (bit 0 becomes bit 7).
std::uint8_t pgm_reverse_byte(std::uint8_t byte);

// The reflected CRC of a polynomial, built once and kept for the rest of
// the run (its tables take some microseconds to build), for callers that
// take short runs often.
const PGM_REFLECTED_CRC& pgm_shared_reflected_crc(std::uint32_t reflected_poly);
