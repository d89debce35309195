// Register layouts of the word-line CPLDs, shared by the SVF and STAPL
// writers.
#include "pgmio_svf_tx7_layout.h"

#include <algorithm>
#include <cstring>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

// Maps word-line data to and from the bits of the CPLD scan registers. The TX7 program and compare
// builders clear their buffer, check that register length, columns and word count agree, then set
// bits through put, which never clears one and ignores an index past the end. Their column order
// comes from pgmio_tx7_col. TX7AE scans share tx7ae_walk, which the register builder and the
// unpacker run in opposite directions. Silicon-ID words are first built as ordinary data and mask
// words. A false result can leave a buffer partly filled.
void put(std::uint8_t* bits, std::uint32_t length, std::uint32_t index, bool value)
{
    if (index >= length || !value) return;
    bits[index / 8] = std::uint8_t(bits[index / 8] | (1u << (index % 8)));
}

void clear(std::uint8_t* bits, std::uint32_t length)
{
    std::memset(bits, 0, (length + 7) / 8);
}

bool die_in(int die, int a, int b, int c)
{
    return die == a || die == b || die == c;
}

}  // namespace

bool pgmio_tx7_idles_in_62(const PGM_CHAIN_ELEMENT& element)
{
    const DIZ_IVOICE* device = element.get_device();
    if (device == nullptr || !device->is_pembry_provided()) return false;
    const PGMIO_DEVICE_CONSTANTS* constants = pgmio_first_device_constants(element.get_pcf_info());
    // The mode has to be exactly 1; another value, or no record at all, gives false.
    return constants != nullptr && constants->m_mode == 1;
}

bool pgmio_tx7_interleaved(int part_type)
{
    return part_type == 558 || part_type == 574;
}

std::uint32_t pgmio_tx7_col(std::uint32_t c, std::uint32_t n, std::uint32_t half, bool interleaved)
{
    // Bit 0 is c's bit 0, its inverted bit 2 and half XORed; bits 1 and 2 are c's low two bits.
    // For half 0, c = 0..7 gives 1, 2, 5, 6, 0, 3, 4, 7. Higher bits of c and n play no part.
    if (interleaved) return ((c ^ (~c >> 2) ^ half) & 1u) | ((c & 3u) << 1);
    return half == 0 ? c : n - c - 1;
}

void pgmio_tx7_wlsr(std::uint8_t* bits, std::uint32_t length, std::uint32_t wl)
{
    clear(bits, length);
    // With length 256, WL 0 sets bits 107 and 255, WL 120 only bit 135, and WL 128 only bit 147.
    // Each guard keeps its unsigned subtraction from wrapping; a WL beyond the register leaves all
    // zeros.
    if (wl < 128) {
        if (wl <= 107) put(bits, length, 107 - wl, true);
        if (wl + 1 <= length) put(bits, length, length - wl - 1, true);
    } else if (wl <= length + 19) {
        put(bits, length, length + 19 - wl, true);
    }
}

bool pgmio_tx7_adsr(std::uint8_t* bits, std::uint32_t length, std::uint32_t n, const std::uint32_t* words,
                    std::uint32_t count, std::uint32_t wl, std::uint32_t half, bool interleaved)
{
    clear(bits, length);
    const bool high = wl >= 89;
    const std::uint32_t top = high ? 15 : 79, step = high ? 5 : 1, start = high ? 4 : 0;
    // With n = 8 and length 640, count must be 80 below WL 89 and 16 from there up. Both halves
    // share one 32-bit word, hence the limit on 2 * n.
    if (n == 0 || words == nullptr || count != length / (n * (high ? 5 : 1)) || count <= top || 2 * n > 32)
        return false;
    for (std::uint32_t c = 0; c < n; ++c) {
        const std::uint32_t group = 80 * pgmio_tx7_col(c, n, half, interleaved);
        for (std::uint32_t x = 0; x <= top; ++x) {
            // Words run downwards in a column: word 0 lands at offset 79 either way, the last word
            // at 0 below WL 89 and at 4 from there up.
            const std::uint32_t p = start + step * (top - x) + group;
            if (p >= length) return false;
            put(bits, length, p, (words[x] >> (half * n + c)) & 1u);
        }
    }
    return true;
}

std::uint32_t pgmio_tx7_read_passes(std::uint32_t wl)
{
    return wl < 89 ? 5 : 1;
}

bool pgmio_tx7_mcsc(std::uint8_t* expected, std::uint8_t* mask, std::uint32_t length, std::uint32_t n,
                    const std::uint32_t* data, const std::uint32_t* masks, std::uint32_t count, std::uint32_t wl,
                    std::uint32_t pass, std::uint32_t half, bool interleaved)
{
    clear(expected, length);
    if (mask != nullptr) clear(mask, length);
    const std::uint32_t passes = pgmio_tx7_read_passes(wl);
    // With n = 8 and length 128 this asks for 80 words below WL 89 and 16 from there up. The last
    // term keeps the highest word read, at b = 0, inside data.
    if (n == 0 || data == nullptr || std::uint64_t(length) * 5 != std::uint64_t(count) * (wl < 89 ? 1 : 5) * n ||
        2 * n > 32 || pass >= passes || passes * 15 + pass >= count)
        return false;
    for (std::uint32_t c = 0; c < n; ++c) {
        const std::uint32_t group = 16 * pgmio_tx7_col(c, n, half, interleaved);
        for (std::uint32_t b = 0; b < 16; ++b) {
            const std::uint32_t p = b + group;
            if (p >= length) return false;
            // The passes interleave: below WL 89, pass 2 reads words 77, 72 and so on down to 2.
            const std::uint32_t word = passes * (15 - b) + pass;
            const std::uint32_t bit = half * n + c;
            put(expected, length, p, (data[word] >> bit) & 1u);
            if (mask != nullptr && masks != nullptr) put(mask, length, p, (masks[word] >> bit) & 1u);
        }
    }
    return true;
}

bool pgmio_tx7_siid_place(std::uint32_t* expected, std::uint32_t* masks, std::uint32_t count, std::uint32_t k,
                          std::uint32_t v, std::uint32_t g, std::uint32_t n_labs, bool folded)
{
    if (n_labs == 0) return false;
    const std::uint32_t h = k % (2 * n_labs), q = k / (2 * n_labs);
    // Unfolded with 8 LABs, k = 19 gives h = 3, q = 1 and l = 1, and its bits 0 to 7 go to words
    // 76 down to 41 in steps of five. Folded, k = 0 gives l = 4 and k = 2 gives l = 0.
    const std::uint32_t l = folded ? ((~k ^ (2 * k)) & 4u) | (k / 4) : h / 2;
    if (l >= 32) return false;
    for (std::uint32_t b = 0; b < 8; ++b) {
        const std::uint32_t word = 5 * (8 * (h % 2) + 7 - b) + q;
        if (word >= count) return false;
        // Bits are only ORed in, so the caller has to zero both arrays first.
        if ((v >> b) & 1u) expected[word] |= 1u << l;
        if ((g >> b) & 1u) masks[word] |= 1u << l;
    }
    return true;
}

bool pgmio_wl_siid_words(const PGMIO_PCF_MAPPED_DATA& entry, const PGMIO_PCF_FILE_INFO& record, std::uint32_t n_labs,
                         const PGMIO_WL_SIID_RULES& rules, std::vector<std::uint32_t>& expected,
                         std::vector<std::uint32_t>& masks)
{
    const std::uint32_t count = std::uint32_t(expected.size());
    masks.resize(count);
    std::fill(expected.begin(), expected.end(), 0u);
    std::fill(masks.begin(), masks.end(), 0u);
    if (entry.m_siid_records.size() < 2 || n_labs == 0 || record.get_sid_values() == nullptr) return false;
    const std::uint16_t* values = record.get_sid_values();
    const std::uint32_t n_values = std::uint32_t(record.get_n_sid_values()) * record.get_sid_length();
    const PGMIO_PCF_WL_RECORD& first = entry.m_siid_records[0];
    // Runs on across both records: the second record's values follow the first's in the array.
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < 2; ++i) {
        const PGMIO_PCF_WL_RECORD& r = entry.m_siid_records[i];
        const PGMIO_PCF_WL_RECORD& mask_record = rules.tx7ae ? r : first;
        if (r.m_wl != (rules.tx7ae ? 1u : 0u) || next >= n_values) return false;
        for (std::uint32_t k = r.m_first_word; k < r.m_first_word + r.m_n_words; ++k) {
            // Masks are indexed by offset within the record, whereas the special cases below test
            // the absolute word number k.
            if (next >= n_values || k - r.m_first_word >= mask_record.m_words.size()) return false;
            std::uint32_t v = values[next++];
            std::uint32_t g = mask_record.m_words[k - r.m_first_word];
            if (rules.rom_cells) {
                v = 0;
                g = 0xFF;
            } else if (!rules.tx7ae) {
                if (i == 0 && (k == 6 || k == 7)) v = g = 0;
                if (i == 1 && k == 9) {
                    g = 0x18;
                    // The low five bits become 10000, so mask 0x18 demands a 1 in bit 4 and a 0 in
                    // bit 3.
                    v = (v & 0xFFE0u) | 0x10u;
                }
            } else {
                if (rules.family == 41 && i == 1 && k == 9) g = 30;
                if (rules.family == 41 && i == 0 && k == 7) g = 254;
                // Comes after the family 41 rules, so it wins for word 9: bits 1, 3 and 4 must
                // read 0.
                if (rules.user44_per_wl && i == 1 && k == 9) {
                    v = 0;
                    g = 26;
                }
            }
            if (!pgmio_tx7_siid_place(expected.data(), masks.data(), count, k, v, g, n_labs, rules.folded))
                return false;
        }
    }
    return true;
}

namespace {

// Visits every (register bit, word, bit mask) pair of the TX7AE layout; the
// GIA pairs carry the GIA bit's whole mask. False when the shape does not fit.
template <class VISIT>
bool tx7ae_walk(std::uint32_t gia_bits, std::uint32_t n_labs, std::uint32_t count, int die_type,
                const PGMIO_PCF_FILE_INFO* record, VISIT visit)
{
    const std::uint32_t n = n_labs / 2;
    if (n == 0 || count < 80 || n_labs > 32) return false;
    const bool wide = die_in(die_type, 556, 563, 568), folded = die_in(die_type, 555, 562, 567);
    auto f = [](std::uint32_t c) { return (((c & 3u) % 3u) != 0 ? 8u : 0u) | (c >> 1); };
    for (std::uint32_t c = 0; c < n; ++c) {
        // For c = 0..3, f gives 0, 8, 9, 1. With n = 8 the wide order therefore fails at c = 1:
        // first is 8 and second wraps, and the next test refuses both.
        const std::uint32_t second = wide ? n - f(c) - 1 : folded ? ((~c & 4u) | (c & 3u)) : n - c - 1;
        const std::uint32_t first = wide ? f(c) : folded ? ((~c & 4u) | (c & 3u)) : c;
        if (second >= n || first >= n) return false;
        for (std::uint32_t j = 0; j < 80; ++j) {
            visit(80 * second + 79 - j, j, 1u << (n + c));
            // The register holds the columns of word bits n and up, then the GIA bits, then the
            // columns of word bits 0 to n - 1.
            visit(80 * n + gia_bits + 80 * first + 79 - j, j, 1u << c);
        }
    }
    if (gia_bits == 0) return true;
    if (record == nullptr) return false;
    std::uint32_t k = 0, last_mask = 0;
    for (std::uint32_t j = 0; j < gia_bits; ++j) {
        const std::uint32_t gia_mask = record->get_gia_mask(j);
        // Each run of equal masks starts again at word 80: masks A, A, B, B use words 80, 81, 80,
        // 81.
        if (j != 0 && gia_mask != last_mask) k = 0;
        last_mask = gia_mask;
        if (80 + k >= count) return false;
        visit(80 * n + gia_bits - 1 - j, 80 + k, gia_mask);
        ++k;
    }
    return true;
}

}  // namespace

bool pgmio_tx7ae_register(std::uint8_t* bits, std::uint32_t gia_bits, std::uint32_t n_labs, const std::uint32_t* words,
                          std::uint32_t count, int die_type, const PGMIO_PCF_FILE_INFO* record)
{
    const std::uint32_t length = gia_bits + 80 * n_labs;
    clear(bits, length);
    if (words == nullptr) return false;
    return tx7ae_walk(
        gia_bits, n_labs, count, die_type, record,
        [&](std::uint32_t at, std::uint32_t w, std::uint32_t m) { put(bits, length, at, (words[w] & m) != 0); });
}

bool pgmio_tx7ae_unpack(const std::uint8_t* bits, std::uint32_t gia_bits, std::uint32_t n_labs, std::uint32_t* words,
                        std::uint32_t count, int die_type, const PGMIO_PCF_FILE_INFO* record)
{
    if (bits == nullptr || words == nullptr) return false;
    return tx7ae_walk(gia_bits, n_labs, count, die_type, record,
                      [&](std::uint32_t at, std::uint32_t w, std::uint32_t m) {
                          const bool set = (bits[at / 8] >> (at % 8)) & 1u;
                          // Word bits outside the layout keep their old value, so the caller has
                          // to initialise words.
                          words[w] = set ? (words[w] | m) : (words[w] & ~m);
                      });
}
