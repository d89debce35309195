// Register layouts of the word-line CPLDs (TX7 and TX7AE): where each data
// bit of a word line sits in the select, address/data and margin-compare
// registers. The SVF and the STAPL writers both build their scans here, so
// the two files cannot drift apart. Bit strings are LSB first; every
// function clears the whole string before it sets bits, and answers false
// when the register length does not match the data (the caller reports).
#pragma once

#include <cstdint>
#include <vector>

#include "pgmio_tx7ae_layout_export.h"

class PGM_CHAIN_ELEMENT;
class PGMIO_PCF_FILE_INFO;
class PGMIO_PCF_MAPPED_DATA;

// Whether a device that takes no part in a TX7 step holds instruction 62
// rather than BYPASS: a maker's own device whose first record serves the
// TX7 mode alone. Any other device (a PROM, a TX7AE) stays in BYPASS.
bool pgmio_tx7_idles_in_62(const PGM_CHAIN_ELEMENT& element);

// Part types whose LAB columns are interleaved.
bool pgmio_tx7_interleaved(int part_type);

// The register column of LAB pair column c (half 0: ADSR1 / MCSC1, half 1:
// ADSR2 / MCSC2).
std::uint32_t pgmio_tx7_col(std::uint32_t c, std::uint32_t n, std::uint32_t half, bool interleaved);

// The WLSR string selecting word line wl (length L).
void pgmio_tx7_wlsr(std::uint8_t* bits, std::uint32_t length, std::uint32_t wl);

// The ADSR program string of word line wl for one half: 80 words of 2n
// bits below WL 89, 16 words written at every fifth position (offset 4)
// from WL 89 up.
bool pgmio_tx7_adsr(std::uint8_t* bits, std::uint32_t length, std::uint32_t n, const std::uint32_t* words,
                    std::uint32_t count, std::uint32_t wl, std::uint32_t half, bool interleaved);

// Number of read passes of a word line (5 below WL 89, 1 from 89 up).
std::uint32_t pgmio_tx7_read_passes(std::uint32_t wl);

// The MCSC expected string (and, when masks are given, the mask string) of
// read pass r for one half.
bool pgmio_tx7_mcsc(std::uint8_t* expected, std::uint8_t* mask, std::uint32_t length, std::uint32_t n,
                    const std::uint32_t* data, const std::uint32_t* masks, std::uint32_t count, std::uint32_t wl,
                    std::uint32_t pass, std::uint32_t half, bool interleaved);

// Places silicon-ID word k (value v, compare mask g) of a device with
// n_labs LABs into the expected and mask words of a read (count words);
// false when a bit falls outside them.
bool pgmio_tx7_siid_place(std::uint32_t* expected, std::uint32_t* masks, std::uint32_t count, std::uint32_t k,
                          std::uint32_t v, std::uint32_t g, std::uint32_t n_labs, bool folded);

// Which silicon-ID rules apply to a device: TX7 (records at WL 0, record
// 0's masks for both, words 6, 7 and 9 special) or TX7AE (records at WL 1,
// each record's own masks, the family-41 and family-44 mask variants).
struct PGMIO_WL_SIID_RULES {
    bool tx7ae = false;
    int family = 0;
    bool user44_per_wl = false;  // a family-44 TX7AE device in the per-WL mode
    bool folded = false;         // column order of part types 558/574 or die types 555/562/567
    bool rom_cells = false;      // every bit of every silicon-ID word masked (the ROM's cells), values 0
};

// The expected and mask words of a device's silicon-ID read (as many words
// as expected holds) from its two silicon-ID records and its value words;
// false when a record names another WL or does not fit.
bool pgmio_wl_siid_words(const PGMIO_PCF_MAPPED_DATA& entry, const PGMIO_PCF_FILE_INFO& record, std::uint32_t n_labs,
                         const PGMIO_WL_SIID_RULES& rules, std::vector<std::uint32_t>& expected,
                         std::vector<std::uint32_t>& masks);
