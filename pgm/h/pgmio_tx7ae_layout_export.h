// The TX7AE data register of one word line (G + 80N bits, LSB first) and
// the row form it carries: 80 LAB words followed by the GIA words. The
// vector writers and the engine's TX7AE algorithm share this one layout.
#pragma once

#include <cstdint>

class PGMIO_PCF_FILE_INFO;

// Packs the row form (count words, at least 80 and enough for the GIA bits)
// into bits; die types 555/562/567 and 556/563/568 order the LAB groups
// differently. The record gives the GIA masks. False when the shape does
// not fit.
bool pgmio_tx7ae_register(std::uint8_t* bits, std::uint32_t gia_bits, std::uint32_t n_labs, const std::uint32_t* words,
                          std::uint32_t count, int die_type, const PGMIO_PCF_FILE_INFO* record);

// The inverse: sets or clears the LAB bits of words 0..79 and, per GIA bit,
// every bit of its mask in its GIA word; other bits keep their value.
bool pgmio_tx7ae_unpack(const std::uint8_t* bits, std::uint32_t gia_bits, std::uint32_t n_labs, std::uint32_t* words,
                        std::uint32_t count, int die_type, const PGMIO_PCF_FILE_INFO* record);
