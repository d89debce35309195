// The TX7AE word-line CPLD algorithm: programming mode, word-line selection,
// the silicon ID and programming parameters the device holds, bulk erase,
// blank check, program, read-back, verify, examine, security and end.
#include "pgme_tx7ae_algorithm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "pgme_internal.h"
#include "pgme_siid_text.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_tx7ae_layout_export.h"

namespace {

const char* const k_tx7ae_source = "pgm/pgme/pgme_tx7ae_algorithm";

// Instruction slots of the algorithm.
enum : unsigned {
    // Each value is cast to PGM_INSTR_NAME and handed to load_ir. The instruction used for reading
    // is not in this list: it is taken from m_read_instruction, so that the same read loops serve
    // normal and margin reads.
    I_SAMPLE = 1,
    I_ENTER = 5,
    I_EXIT = 7,
    I_ADDRESS = 10,
    I_ERASE = 11,
    I_PROGRAM = 12,
    I_DATA = 15,
};

constexpr uint32_t k_lock_ms = 10000;

PGMIO_PCF_INFO* info_of(const PGM_CHAIN_ELEMENT* e)
{
    return e ? e->get_pcf_info() : nullptr;
}

// The selected record and its mapped data (std::out_of_range outside the lists).
PGMIO_PCF_FILE_INFO* record_of(const PGM_CHAIN_ELEMENT* e)
{
    // The record is the one get_device_tree selects. read_silicon_id moves that selection while it
    // searches, so every helper built on this function follows the candidate being tried and,
    // after a match, the matched record.
    PGMIO_PCF_INFO* info = info_of(e);
    PGME_CHECK(info && info->get_tree(), "programming records are loaded", k_tx7ae_source);
    return info->get_tree()->at(info->get_device_tree());
}

PGMIO_PCF_MAPPED_DATA& entry_of(const PGM_CHAIN_ELEMENT* e)
{
    PGMIO_PCF_INFO* info = info_of(e);
    PGME_CHECK(info && info->get_mapped_tree(), "mapped data is built", k_tx7ae_source);
    PGMIO_PCF_MAPPED_DATA* entry = info->get_mapped_tree()->at(info->get_device_tree());
    PGME_CHECK(entry != nullptr, "mapped data is built", k_tx7ae_source);
    return *entry;
}

const PGMIO_PCF_PARAMETERS* parameters_of(const PGM_CHAIN_ELEMENT* e)
{
    return record_of(e)->get_pcf_parameters();
}

// Size of one data-register scan of an active device: 80 bits for each lab plus the gia bits. With
// 8 labs and 20 gia bits that is 8 * 80 + 20 = 660 bits.
struct SHAPE {
    uint32_t labs = 0, gia = 0, wlsr = 0;
    uint32_t bits() const { return labs * 80 + gia; }
};

// A record without device constants gives zeros, and negative bit counts are taken as 0 before the
// conversion to unsigned. The register size can therefore be 0, which is why the callers resize
// their arrays to at least one bit.
SHAPE shape_of(const PGM_CHAIN_ELEMENT* e)
{
    SHAPE s;
    if (const PGMIO_DEVICE_CONSTANTS* k = record_of(e)->get_device_constants()) {
        s.labs = k->m_n_labs_in_device;
        s.gia = k->m_n_gia_bits > 0 ? uint32_t(k->m_n_gia_bits) : 0;
        s.wlsr = k->m_n_wlsr_bits > 0 ? uint32_t(k->m_n_wlsr_bits) : 0;
    }
    return s;
}

int die_of(const PGM_CHAIN_ELEMENT* e)
{
    return e->get_device() ? int(e->get_device()->get_die_type()) : 0;
}

// Tells which value leaves a cell untouched. Program, secure and end fill the unused part of a row
// with it; without parameters the answer is false and the fill is 0.
bool erased_ones(const PGM_CHAIN_ELEMENT* e)
{
    const PGMIO_PCF_PARAMETERS* p = parameters_of(e);
    return p && p->erases_to_ones();
}

// A word-line entry that carries expected words.
bool has_words(const PGMIO_PCF_MAPPED_COLUMN* column)
{
    return column != nullptr && column->m_rows > 0;
}

// Erase times are in whole milliseconds, while the program times below are in tenths of a
// millisecond: 340 means 34.0 ms. Both tables cover the full range of their codes, 3 bits here and
// the values 15 to 31 there, so the indexes need no check.
constexpr uint32_t k_terase_ms[8] = {10, 20, 30, 40, 60, 100, 200, 500};
constexpr uint32_t k_tprogram_high[17] = {340, 360, 380, 400, 440,  480,  520,  560, 600,
                                          660, 720, 800, 900, 1000, 1300, 1600, 2000};

}  // namespace

PGME_TX7AE_ALGORITHM::PGME_TX7AE_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain,
                                           PJI_CHAIN* chain_id)
    : PGME_JTAG_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "TX7AE",
                          "JTAG ISP multi-device TX7AE programming algorithm", "1.0", false)
{
    for (unsigned family : {43u, 44u, 41u}) set_family(family);
    set_active_device(PGME_ALL_DEVICES, 0xFFFFFFFFu);
}

unsigned PGME_TX7AE_ALGORITHM::step(PGME_STEP step, unsigned index, unsigned a, unsigned /*b*/, uint32_t* /*out*/)
{
    // The bool results become 1 or 0. ERASE and BULK_ERASE run the same bulk erase, and a step not
    // listed here posts a message and fails, so a new step must be added before it can be used.
    switch (step) {
        case PGME_STEP::INIT:
            return init(index);
        case PGME_STEP::READ_SILICON_ID:
            return read_silicon_id(index);
        case PGME_STEP::ERASE:
        case PGME_STEP::BULK_ERASE:
            return erase(index);
        case PGME_STEP::BLANK_CHECK:
            return blank_check(index);
        case PGME_STEP::PROGRAM:
            return program(index);
        case PGME_STEP::EXAM:
            return exam(index);
        case PGME_STEP::VERIFY:
            return verify(index);
        case PGME_STEP::MARGIN_VERIFY:
            return margin_verify(index);
        case PGME_STEP::SECURE:
            return secure(index);
        case PGME_STEP::END:
            return end(index);
        case PGME_STEP::SELECT:
            return set_active_device(index, a);
        case PGME_STEP::UNLOCK:
            return unlock(a != 0);
        case PGME_STEP::RELEASE_HARDWARE:
            return release_hardware();
        default:
            pgme_post(pgme_msg_processing_error("The TX7AE programming algorithm has no such step"));
            return 0;
    }
}

// ---- Small services ---------------------------------------------------------

PGM_CHAIN_ELEMENT* PGME_TX7AE_ALGORITHM::element_at(unsigned index) const
{
    // Positions count from 0, while the messages to the user show the position plus 1. The result
    // is null when no element has this position.
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain)
        if (e && unsigned(e->get_position()) == index) return e;
    return nullptr;
}

PJI_OPEN* PGME_TX7AE_ALGORITHM::handle(unsigned index) const
{
    // Turns a chain position into an open handle through m_tap_positions. Null means the position
    // is not in the map, nothing is open, or the entry lies beyond m_open_count; lock_handle
    // treats this as an error, unlock_handle as nothing to do.
    const auto it = m_tap_positions.find(int(index));
    if (it == m_tap_positions.end() || !m_open_ids || it->second >= m_open_count) return nullptr;
    return m_open_ids[it->second];
}

bool PGME_TX7AE_ALGORITHM::lock_handle(unsigned index)
{
    PJI_OPEN* h = handle(index);
    if (!h) {
        // Mended: a step on a device that is not open fails with a message instead of an internal error.
        pgme_post(pgme_msg_processing_error("The device is not open"));
        return false;
    }
    // Every step that locks here must give the lock back through unlock_handle on its failure
    // paths too. That is why the steps remember the result in a local flag and unlock only when it
    // is set.
    const PJI_ERROR error = pji_lock(h, k_lock_ms, 1);
    if (error != PJI_NO_ERROR) decode_pji_error(error);
    return error == PJI_NO_ERROR;
}

bool PGME_TX7AE_ALGORITHM::unlock_handle(unsigned index)
{
    PJI_OPEN* h = handle(index);
    // Without a handle there is nothing to unlock and the result is success, so a device that is
    // no longer open does not turn a good step into a failed one.
    const PJI_ERROR error = h ? pji_unlock(h) : PJI_NO_ERROR;
    if (error != PJI_NO_ERROR) decode_pji_error(error);
    return error == PJI_NO_ERROR;
}

bool PGME_TX7AE_ALGORITHM::delay(uint32_t microseconds)
{
    // The time is in microseconds: 1000 waits 1 ms. The wait runs on the first open handle, and
    // without one the result is false, which makes the calling step fail.
    PJI_OPEN* h = first_handle();
    return h && m_jtag_chain->jtag_delay(microseconds, h);
}

std::vector<int> PGME_TX7AE_ALGORITHM::instruction_list(const PGM_CHAIN_ELEMENT* element) const
{
    std::vector<int> codes;
    // Collects the instruction codes that are handed to lock, using at most the low 10 bits of
    // each. The value 1023 (ten ones, the JTAG bypass code of a 10-bit register) is left out, and
    // an empty code is mapped to 1023 so that it drops out in the same way.
    for (unsigned n = 0; element && n < PGM_INSTR_NAME_COUNT; ++n) {
        const PGM_BIT_ARRAY& code = element->instr(PGM_INSTR_NAME(n));
        const unsigned bits = std::min(10u, code.n_bits());
        const int value = bits ? int(code.get_data_in_dword(0, bits)) : 1023;
        if (value != 1023) codes.push_back(value);
    }
    return codes;
}

void PGME_TX7AE_ALGORITHM::size_read_arrays()
{
    // Sets how many bits read_scan takes from each device: the full register for an active one and
    // a single bit for the others, the length of the JTAG bypass register. It must run after
    // set_active_device, since a change of the active set changes the sizes.
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain)
        if (e) e->vdata().resize(active(e) ? std::max(1u, shape_of(e).bits()) : 1);
}

bool PGME_TX7AE_ALGORITHM::read_scan()
{
    std::vector<PGM_BIT_ARRAY*> arrays;
    // A null element still adds a null entry, so the index in the list stays equal to the place in
    // the chain.
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain) arrays.push_back(e ? &e->vdata() : nullptr);
    return m_open_ids && m_jtag_chain->read_dr(arrays, false, 1, m_open_ids.get(), 0);
}

bool PGME_TX7AE_ALGORITHM::shift_write_arrays()
{
    std::vector<const PGM_BIT_ARRAY*> arrays;
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
        // An inactive device gets one zero bit here, whatever an earlier step left in its write
        // array. The arrays of active devices must have been filled by pack_word_line before the
        // call.
        if (e && !active(e)) e->pdata().resize(1).init_array(false);
        arrays.push_back(e ? &e->pdata() : nullptr);
    }
    return m_open_ids && m_jtag_chain->load_dr(arrays, 1, m_open_ids.get(), 0);
}

unsigned PGME_TX7AE_ALGORITHM::max_word_lines() const
{
    // The loops run to the longest list of the active devices. A device with fewer lines has no
    // entry at the higher indexes, so each loop checks the size before it takes a line.
    size_t w = 0;
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain)
        if (e && active(e)) w = std::max(w, entry_of(e).m_array_columns.size());
    return unsigned(w);
}

void PGME_TX7AE_ALGORITHM::progress(unsigned done, unsigned total)
{
    // The programmer is told only when the whole percentage changes. The loops pass the index of
    // the line just handled, so 64 lines end at 63 * 100 / 64 = 98. A total of 0 counts as 100.
    const unsigned percent = total ? done * 100 / total : 100;
    if (percent != m_last_percent) set_percent_complete(percent);
    m_last_percent = percent;
}

const char* PGME_TX7AE_ALGORITHM::margin_word() const
{
    // The wording follows the read instruction in use: 14 reads at high margin, 13 at low margin,
    // and any other value adds nothing to the message.
    return m_read_instruction == 14 ? "high-margin " : m_read_instruction == 13 ? "low-margin " : "";
}

// ---- Row data ---------------------------------------------------------------

void PGME_TX7AE_ALGORITHM::unpack_word_line(uint32_t* words, PGM_CHAIN_ELEMENT* element)
{
    const SHAPE s = shape_of(element);
    // The row is cleared first, so when the array is shorter than the register the caller gets
    // zeros instead of words left over from the previous line.
    std::fill(words, words + ROW_WORDS, 0u);
    if (element->vdata().n_bits() < s.bits()) return;
    pgmio_tx7ae_unpack(element->vdata().data(), s.gia, s.labs, words, ROW_WORDS, die_of(element),
                       element->get_pcf_info()->get_tree()->at(0));
}

void PGME_TX7AE_ALGORITHM::pack_word_line(const uint32_t* words, PGM_CHAIN_ELEMENT* element)
{
    const SHAPE s = shape_of(element);
    PGM_BIT_ARRAY& out = element->pdata();
    // Every bit is cleared before the row is laid out, so register positions that no row word
    // reaches go out as 0. The check stops a row that does not fit from being shifted into the
    // device.
    out.resize(std::max(1u, s.bits()));
    out.init_array(false);
    const bool ok = pgmio_tx7ae_register(out.data(), s.gia, s.labs, words, ROW_WORDS, die_of(element),
                                         element->get_pcf_info()->get_tree()->at(0));
    PGME_CHECK(ok, "word line fits the data register", k_tx7ae_source);
}

// Takes one 8-bit value out of the row last read into the element's array. The caller must have
// selected the word line and scanned it. Dies 555, 562 and 567 place the bits in a different
// column order, chosen by the last argument.
uint32_t PGME_TX7AE_ALGORITHM::extract_row_value(unsigned a, PGM_CHAIN_ELEMENT* element)
{
    std::vector<uint32_t> row(ROW_WORDS);
    unpack_word_line(row.data(), element);
    const int die = die_of(element);
    return pgme_tx7_row_value(row.data(), ROW_WORDS, a, shape_of(element).labs,
                              die == 555 || die == 562 || die == 567);
}

uint32_t pgme_tx7_row_value(const uint32_t* row, size_t n_words, unsigned a, uint32_t labs, bool alt_bits)
{
    // At least one lab is assumed, because the count is used as a divisor in the next two lines.
    labs = std::max(1u, labs);
    // The lowest bit of a picks the half of the row (words 0 to 39 or from 40 on), the rest picks
    // word and bit. With 8 labs, a = 8 gives w = 0 and b = 4, and a = 9 gives w = 40 with the same
    // b. In the alternative order both give b = 6.
    const uint32_t w = a / (2 * labs) + ((a & 1u) ? 40 : 0);
    const uint32_t b = alt_bits ? (((~(a ^ (2 * a))) & 4u) | (a >> 2)) % 32 : (a / 2) % labs % 32;
    uint32_t value = 0;
    // The eight bits lie five words apart, highest bit first: for w = 0 they come from words 0, 5,
    // 10 up to 35, and word 0 supplies 0x80. Words past the end of the row count as 0.
    for (uint32_t t = 0; t < 8; ++t)
        if (w + 5 * t < n_words && ((row[w + 5 * t] >> b) & 1u)) value |= 0x80u >> t;
    return value;
}

PGME_TX7_TIMES pgme_tx7_decode_codes(uint32_t a, uint32_t b)
{
    // Three codes are packed into two bytes. For a = 0x6F and b = 0x60 the program code is 15, the
    // erase code 3 and the voltage code 3, which gives 340 (34.0 ms), 40 ms and 12000 mV.
    const uint32_t tp_code = a & 0x1F, te_code = (a >> 5) & 7, vpp_code = (b >> 5) & 7;
    PGME_TX7_TIMES t;
    t.vpp = 11250 + 250 * vpp_code;
    t.terase = k_terase_ms[te_code];
    // Codes 0 to 14 are linear, 2.0 ms up to 30.0 ms; codes 15 to 31 take the table, starting at
    // 34.0 ms. Both codes at 0, as when nothing was read, give 2.0 ms, an erase time of 10 ms and
    // 11.25 V.
    t.tprogram = tp_code < 15 ? 20 * (tp_code + 1) : k_tprogram_high[tp_code - 15];
    pgme_debug_print(2, "Using %s tables", "MEDIT");
    pgme_debug_print(2, "Vpp = %u.%u%uv (%u)", t.vpp / 1000, t.vpp / 100 % 10, t.vpp / 10 % 10, vpp_code);
    pgme_debug_print(2, "Tprogram = %u.%ums (%u)", t.tprogram / 10, t.tprogram % 10, tp_code);
    pgme_debug_print(2, "Terase = %u.0ms (%u)", t.terase, te_code);
    return t;
}

bool PGME_TX7AE_ALGORITHM::match_silicon_id(const uint32_t* values, PGM_CHAIN_ELEMENT* element)
{
    const PGMIO_PCF_FILE_INFO* record = record_of(element);
    const PGMIO_PCF_MAPPED_DATA& entry = entry_of(element);
    const PGMIO_PCF_PARAMETERS* p = record->get_pcf_parameters();
    // The number of words in one silicon ID is the sum of rows times columns over the data fields
    // with flag 0x10. When it is 0 the loop below does not run and nothing matches.
    uint32_t n = 0;
    for (const PGMIO_PCF_FIELD* f :
         record->get_data_fields() ? *record->get_data_fields() : std::vector<PGMIO_PCF_FIELD*>{})
        if (f && (f->get_flags() & 0x10u)) n += uint32_t(f->get_n_rows()) * f->get_n_cols();
    // For these parameters the last word of the ID may differ and the candidate still matches; all
    // the other words must agree within their masks.
    const bool lenient = p && (p->flags & 0x10000u) && p->device_technology == 1;
    const uint16_t* expected = record->get_sid_values();
    const uint32_t available = uint32_t(record->get_n_sid_values()) * std::max<uint32_t>(1, record->get_sid_length());
    for (uint32_t q = 0; expected && n > 0 && q < record->get_n_sid_values(); ++q) {
        // Mended: an alternative beyond the stored values is not read past the end.
        if ((q + 1) * n > available) break;
        // The alternatives lie one after the other, n words each: with n = 9 the second starts at
        // word 9 and needs 18 stored words.
        const uint16_t* e = expected + q * n;
        std::string bytes;
        uint32_t i = 0;
        bool failed = false;
        for (const PGMIO_PCF_WL_RECORD& g : entry.m_siid_records) {
            for (uint32_t j = 0; j < g.m_n_words && !failed && i < n; ++j, ++i) {
                // The mask comes from the same record word. A word without one gets mask 0 and so
                // matches anything. The values must be in the order of these records, one for each
                // word, which is how read_silicon_id collects them.
                const uint32_t m = j < g.m_words.size() ? g.m_words[j] : 0;
                bytes.push_back(char((e[i] & m) & 0xFF));
                if ((values[i] & m) != (e[i] & m) && !(lenient && i == n - 1)) failed = true;
            }
            if (failed) break;
        }
        // Records that supply fewer than n words are no match either, so a partly compared ID is
        // not accepted.
        if (failed || i < n) continue;
        // The first eight bytes are shown as text, cut at the first zero byte, and the ninth
        // follows in hexadecimal; an ID of eight bytes or fewer shows 0 there.
        std::string text = bytes.substr(0, std::min<size_t>(8, bytes.size()));
        text = text.substr(0, text.find('\0'));
        char tail[16];
        std::snprintf(tail, sizeof tail, " (%X)", bytes.size() > 8 ? unsigned(uint8_t(bytes[8])) : 0u);
        // Mended: silicon-ID bytes that are not text were printed raw.
        if (auto* msg = pgme_msg_display_siid(element->get_position() + 1, pgme_siid_text(text) + tail)) pgme_post(msg);
        return true;
    }
    return false;
}

void PGME_TX7AE_ALGORITHM::decode_programming_parameters(PGM_CHAIN_ELEMENT* element)
{
    // Only this element is read, so every other device in the chain is given one bit, whatever the
    // active set says.
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain)
        if (e) e->vdata().resize(e == element ? std::max(1u, shape_of(e).bits()) : 1);
    uint32_t a = 0, b = 0;
    const int family = element->get_device() ? int(element->get_device()->get_family_type()) : 0;
    const PGMIO_PCF_MAPPED_DATA& entry = entry_of(element);
    // Only families 43 and 44 supply the codes, as values 8 and 9 of the first silicon-ID word
    // line. For other families, or when the read fails, a and b stay 0 and the times of code 0 are
    // decoded.
    if ((family == 43 || family == 44) && !entry.m_siid_records.empty()) {
        // The codes are read under the read instruction, as the silicon-ID values are.
        if (select_word_line(int(entry.m_siid_records.front().m_wl)) &&
            load_ir(PGM_INSTR_NAME(m_read_instruction), 1, nullptr) && read_scan()) {
            a = extract_row_value(8, element);
            b = extract_row_value(9, element);
        }
    }
    const PGME_TX7_TIMES times = pgme_tx7_decode_codes(a, b);
    m_vpp = times.vpp;
    uint32_t terase = times.terase;
    uint32_t tprogram = times.tprogram;
    const PGMIO_PCF_PARAMETERS* p = parameters_of(element);
    // Without flag 0x40000 the decoded times are replaced by fixed ones: 100 tenths, which is 10.0
    // ms, for programming and 100 ms for erasing. The voltage still comes from the codes.
    if (!p || !(p->flags & 0x40000u)) {
        tprogram = 100;
        terase = 100;
        pgme_debug_print(2, "Using ISP Tprogram of 10.0ms");
        pgme_debug_print(2, "Using ISP Terase of 100.0ms");
    }
    if (tprogram < 10) {
        tprogram = 10;
        pgme_debug_print(2, "Forcing Tprogram to 1.0ms");
    }
    // From here on the program time is in whole milliseconds: 340 becomes 34. The division loses
    // nothing, as the decoded times are multiples of 10. Erase, program, secure and end depend on
    // these members, so read_silicon_id has to run before them.
    m_tprogram = tprogram / 10;
    m_terase = terase;
}

bool PGME_TX7AE_ALGORITHM::select_word_line(int w)
{
    if (m_current_word_line >= 2 && m_current_word_line == w - 1 && m_auto_increment) return delay(1000);
    if (load_ir(PGM_INSTR_NAME(I_ADDRESS), 1, nullptr)) {
        // Mended: the address goes out from its own array, so the word-line
        // data in the write array survives for a WL that repeats it.
        std::vector<const PGM_BIT_ARRAY*> arrays;
        for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
            arrays.push_back(e ? &e->edata() : nullptr);
            if (!e) continue;
            PGM_BIT_ARRAY& out = e->edata();
            const uint32_t length = active(e) ? std::min(320u, shape_of(e).wlsr) : 1;
            out.resize(std::max(1u, length)).init_array(false);
            if (active(e) && w >= 0 && uint32_t(w) < length) out[length - uint32_t(w) - 1] = true;
        }
        if (m_open_ids) m_jtag_chain->load_dr(arrays, 1, m_open_ids.get(), 0);
    }
    return delay(1000);
}

// ---- Fuse data comparison ---------------------------------------------------

unsigned PGME_TX7AE_ALGORITHM::count_differing_words(bool use_primary_mask, PGM_CHAIN_ELEMENT* element)
{
    const PGMIO_PCF_PARAMETERS* p = parameters_of(element);
    // For technology 1 a programmed bit is a 0, for the others it is a 1. The two flags further
    // down look for such a bit in the read-back and in the expected words.
    const bool tech1 = p && p->device_technology == 1;
    const std::vector<PGMIO_PCF_MAPPED_COLUMN*> lines = entry_of(element).m_array_columns;
    unsigned count = 0;
    bool read_side = false, expected_side = false;
    for (PGMIO_PCF_MAPPED_COLUMN* c : lines) {
        if (!has_words(c)) continue;
        const uint32_t* expected = c->data();
        const uint32_t* read = c->reserved();
        const uint32_t* mask = use_primary_mask ? c->used_mask() : c->program_mask();
        const uint32_t* secondary = c->program_mask();
        for (uint32_t i = 0; i < c->m_rows; ++i) {
            if ((expected[i] ^ read[i]) & mask[i]) ++count;
            // Once a programmed bit has been seen on either side the search is over, and only the
            // counting goes on.
            if (read_side || expected_side) continue;
            const uint32_t m = secondary[i];
            read_side = tech1 ? (read[i] & m) != m : (read[i] & m) != 0;
            expected_side = tech1 ? (expected[i] & m) != m : (expected[i] & m) != 0;
        }
    }
    // Two sides that are both erased within program_mask count as equal, even if bits outside that
    // mask made the count larger than 0.
    return read_side || expected_side ? count : 0;
}

void PGME_TX7AE_ALGORITHM::patch_security_bits(bool patch_expected, PGM_CHAIN_ELEMENT* element)
{
    const PGMIO_PCF_FILE_INFO* record = record_of(element);
    const PGMIO_PCF_PARAMETERS* p = record->get_pcf_parameters();
    // Security bits are forced to 1 for technology 1 or flag 0x80 and to 0 otherwise. With the
    // same value on the read-back side, the state of these bits in the device does not decide the
    // comparison.
    const bool set = p && ((p->flags & 0x80u) || p->device_technology == 1);
    std::vector<PGMIO_PCF_MAPPED_COLUMN*>& lines = entry_of(element).m_array_columns;
    if (!record->get_data_fields()) return;
    for (const PGMIO_PCF_FIELD* f : *record->get_data_fields()) {
        // The flags must equal 1024 exactly; a field that carries this bit together with others is
        // left alone.
        if (!f || f->get_flags() != 1024) continue;
        for (uint32_t c = f->get_start_col(); c < uint32_t(f->get_start_col()) + f->get_n_cols(); ++c) {
            PGMIO_PCF_MAPPED_COLUMN* line = lines.at(c);
            if (!line) continue;
            uint32_t* words = patch_expected ? line->data() : line->reserved();
            for (uint32_t r = f->get_start_row(); r < uint32_t(f->get_start_row()) + f->get_n_rows(); ++r) {
                // Mended: rows outside the word line are skipped instead of written past its end.
                if (r < line->m_first || r - line->m_first >= line->m_rows) continue;
                // Field rows count from the start of the word line, the stored words from m_first:
                // with m_first = 10, row 12 is word 2. Only the bits of the field's mask change.
                uint32_t& word = words[r - line->m_first];
                word = set ? (word | f->get_mask()) : (word & ~f->get_mask());
            }
        }
    }
}

// ---- Steps ------------------------------------------------------------------

bool PGME_TX7AE_ALGORITHM::open_active(unsigned index)
{
    const PGM_CHAIN_ELEMENT* first = nullptr;
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain)
        if (e && active(e) && !first) first = e;
    (void)index;
    // The chain is opened with the instruction codes of the first active element, so
    // set_active_device must have been called before.
    const std::vector<int> codes = instruction_list(first);
    return lock(codes.data(), unsigned(codes.size()));
}

bool PGME_TX7AE_ALGORITHM::init(unsigned index)
{
    set_active_device(index, 0xFFFFFFFFu);
    bool ok = open_active(index);
    bool locked = false;
    if (ok) {
        // The device lock is held across the clamp scan and the entry into programming mode, and
        // released at the end whether or not these succeeded.
        locked = lock_handle(index);
        if (!locked) return false;
    }
    set_active_device(index, 0x40);
    // Only a device whose mask asks for the ISP clamp is active now: its
    // boundary-scan cells (after its I/O pin-state file) are sampled and
    // the clamp vector shifted in before programming mode is entered.
    bool clamp = false;
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
        if (!e) continue;
        unsigned bits = 1;
        if (active(e)) {
            clamp = true;
            if (!e->get_ips_path().empty() && !e->read_ips_file(e->get_ips_path())) ok = false;
            // With the clamp in use, three bits are read for each boundary-scan cell, so 100 cells
            // need 300 bits; otherwise three bits are enough. Inactive devices keep one bit.
            if (const PGM_JTAG_BSR* bsr = e->get_jtag_bsr()) bits = bsr->use_isp_clamp() ? 3 * bsr->n_bsr_cells() : 3;
        }
        e->vdata().resize(std::max(1u, bits));
    }
    if (clamp) {
        bool done = ok && load_ir(PGM_INSTR_NAME(I_SAMPLE), 1, nullptr);
        const bool read = done && read_scan();
        std::vector<const PGM_BIT_ARRAY*> arrays;
        for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
            const PGM_JTAG_BSR* bsr = e && active(e) ? e->get_jtag_bsr() : nullptr;
            // The sampled bits are turned into the clamp vector in the same array, which is then
            // shifted back. An array too short for all cells is passed on as it was read.
            if (bsr && e->vdata().n_bits() >= 3 * bsr->n_bsr_cells()) bsr->make_bsr_vector(e->vdata(), false);
            arrays.push_back(e ? &e->vdata() : nullptr);
        }
        done = read && m_jtag_chain->load_dr(arrays, 1, m_open_ids.get(), 0);
        ok = ok && done;
    }
    // Selects the device for all operations again; otherwise only a device that asks for the clamp
    // would receive the enter instruction.
    set_active_device(index, 0xFFFFFFFFu);
    if (ok) {
        ok = load_ir(PGM_INSTR_NAME(I_ENTER), 1, nullptr);
        if (ok && !delay(1000)) {
            pgme_post(pgme_msg_processing_error("Unable to delay"));
            ok = false;
        }
    }
    if (locked && !unlock_handle(index)) ok = false;
    // Zero means that no line is selected yet, so the first select_word_line shifts out a full
    // address and the read instruction is loaded again.
    m_current_word_line = 0;
    if (!ok) unlock(true);
    return ok;
}

bool PGME_TX7AE_ALGORITHM::read_silicon_id(unsigned index)
{
    PGM_CHAIN_ELEMENT* element = element_at(index);
    bool ok = element && lock_handle(index);
    const bool locked = ok;
    unsigned matched = 0;
    if (ok) {
        set_active_device(index, 0xFFFFFFFFu);
        size_read_arrays();
        PGMIO_PCF_INFO* info = info_of(element);
        // Mended: a device without programming records is not recognised (no null dereference).
        const bool records = info && info->get_tree() && info->get_mapped_tree();
        const uint32_t n_records = records ? uint32_t(info->get_tree()->size()) : 0;
        // Candidates are tried from the last record down to 0, until one matches or a scan fails.
        // With three records the order is 2, 1, 0.
        for (uint32_t q = n_records; ok && q-- > 0 && matched == 0;) {
            // The selection must move before the values are read, because entry_of and
            // match_silicon_id work on the selected record. On a match it stays there, and the
            // later steps use that record's data and parameters.
            info->set_device_tree(q);
            if (!info->get_mapped_tree() || q >= info->get_mapped_tree()->size()) continue;
            std::vector<uint32_t>& values = m_sid_read[element->get_position()];
            values.clear();
            for (const PGMIO_PCF_WL_RECORD& g : entry_of(element).m_siid_records) {
                for (uint32_t j = 0; ok && j < g.m_n_words; ++j) {
                    // The line is selected and scanned again for every word, even when several
                    // words lie on the same line.
                    ok = select_word_line(int(g.m_wl));
                    if (ok && m_current_word_line <= 2) ok = load_ir(PGM_INSTR_NAME(m_read_instruction), 1, nullptr);
                    ok = ok && read_scan();
                    const uint32_t mask = j < g.m_words.size() ? g.m_words[j] : 0;
                    if (ok) values.push_back(extract_row_value(g.m_first_word + j, element) & mask);
                }
            }
            if (ok && match_silicon_id(values.data(), element)) {
                decode_programming_parameters(element);
                ++matched;
            }
        }
        // After a failed search the first record is selected again, so the element is not left on
        // the last candidate tried.
        if (matched == 0 && records) info->set_device_tree(0);
    }
    if (matched == 0) pgme_post(pgme_msg_device_siid_error(int(index) + 1));
    // A failed unlock is treated like an ID that was not recognised: the step fails and the chain
    // is released.
    if (locked && !unlock_handle(index)) matched = 0;
    if (matched == 0) unlock(true);
    return matched == 1;
}

bool PGME_TX7AE_ALGORITHM::erase(unsigned index)
{
    const bool locked = lock_handle(index);
    bool ok = false;
    if (locked) {
        PGM_CHAIN_ELEMENT* element = element_at(index);
        const PGMIO_PCF_PARAMETERS* p = element ? parameters_of(element) : nullptr;
        uint32_t pulse = p && p->bulk_erase_pulse_length ? p->bulk_erase_pulse_length : 10;
        if (!(p && (p->flags & 0x80000u))) pulse |= 0x10000u;
        pgme_debug_print(2, "bulk_erase_params = %u", pulse);
        pgme_debug_print(2, "Standard Bulk Erase...");
        m_pulse_width = m_tprogram;
        set_active_device(index, 0x81);
        // The instruction starts the erase and the wait gives it its time: 100 ms becomes 100 *
        // 1000 microseconds. The device must not get another instruction before that time has
        // passed.
        ok = load_ir(PGM_INSTR_NAME(I_ERASE), 1, nullptr);
        delay(m_terase * 1000);
    }
    if (locked && !unlock_handle(index)) ok = false;
    return ok;
}

bool PGME_TX7AE_ALGORITHM::blank_check(unsigned index)
{
    m_last_percent = 0;
    set_percent_complete(0);
    const bool locked = lock_handle(index);
    pgme_post(pgme_msg_performing_blank_check_on_device(int(index) + 1));
    set_active_device(index, 0x4);
    size_read_arrays();
    bool ok = locked;
    const unsigned w_count = max_word_lines();
    std::vector<uint32_t> row(ROW_WORDS);
    for (unsigned a = 0; ok && a < w_count; ++a) {
        if (a >= 2) {
            ok = select_word_line(int(a));
            if (ok && m_current_word_line <= 2) ok = load_ir(PGM_INSTR_NAME(m_read_instruction), 1, nullptr);
            m_current_word_line = int(a);
            ok = ok && read_scan();
            for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
                if (!ok || !e || !active(e)) continue;
                PGMIO_PCF_MAPPED_COLUMN* line =
                    a < entry_of(e).m_array_columns.size() ? entry_of(e).m_array_columns[a] : nullptr;
                if (!has_words(line)) continue;
                unpack_word_line(row.data(), e);
                for (uint32_t i = 0; i < line->m_rows; ++i) {
                    const uint32_t r = line->m_first + i < ROW_WORDS ? row[line->m_first + i] : 0;
                    line->reserved()[i] = r;
                    const uint32_t m = line->program_mask()[i];
                    // Blank means that every bit of the program mask reads 1: mask 0x0F with a
                    // read value of 0x0D fails on bit 1. The value read is stored in the entry
                    // before the test.
                    if ((m & r) != m) {
                        pgme_post(pgme_msg_device_blank_check_error(e->get_position() + 1));
                        pgme_debug_print(2, "Blank-check failed at address %04X:%04X", a, i);
                        ok = false;
                        // The first bad word ends the check; with ok false, the remaining devices
                        // and lines are skipped too, so one error is posted.
                        break;
                    }
                }
            }
        }
        progress(a, w_count);
        if (stopped()) ok = false;
    }
    if (locked && !unlock_handle(index)) ok = false;
    if (!ok) unlock(true);
    return ok;
}

// Reads every word line of the active devices into the reserved words of their entries. The caller
// must have chosen the active devices and holds the lock, and it also does the unlocking and the
// cleanup after a failure.
bool PGME_TX7AE_ALGORITHM::read_back(unsigned index)
{
    pgme_debug_print(2, "initial verify for device %d", int(index) + 1);
    m_current_word_line = 0;
    m_pulse_width = 0;
    size_read_arrays();
    const unsigned w_count = max_word_lines();
    std::vector<uint32_t> row(ROW_WORDS);
    bool ok = true;
    // Word lines 0 and 1 (program-done and security bits) are not read back:
    // their entries take the expected words, so they never count as differing.
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain)
        for (unsigned i = 0; e && active(e) && i < 2 && i < entry_of(e).m_array_columns.size(); ++i)
            if (PGMIO_PCF_MAPPED_COLUMN* line = entry_of(e).m_array_columns[i])
                std::copy(line->data(), line->data() + line->m_rows, line->reserved());
    for (unsigned i = 2; ok && i < w_count; ++i) {
        ok = select_word_line(int(i));
        if (ok && m_current_word_line <= 2) ok = load_ir(PGM_INSTR_NAME(m_read_instruction), 1, nullptr);
        m_current_word_line = int(i);
        ok = ok && read_scan();
        for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
            if (!ok || !e || !active(e)) continue;
            PGMIO_PCF_MAPPED_COLUMN* line =
                i < entry_of(e).m_array_columns.size() ? entry_of(e).m_array_columns[i] : nullptr;
            if (!line) continue;
            unpack_word_line(row.data(), e);
            // Only the bits of the program mask are kept, and words beyond the row count as 0.
            // exam later takes these words over as data, so stray bits must not get in.
            for (uint32_t k = 0; k < line->m_rows; ++k)
                line->reserved()[k] =
                    (line->m_first + k < ROW_WORDS ? row[line->m_first + k] : 0) & line->program_mask()[k];
        }
        progress(i, w_count);
        if (stopped()) ok = false;
    }
    // This comes last because it overwrites bits of lines that have just been read; the patched
    // lines may include 0 and 1.
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain)
        if (ok && e && active(e)) patch_security_bits(false, e);
    return ok;
}

bool PGME_TX7AE_ALGORITHM::verify_compare(unsigned /*index*/)
{
    bool ok = true;
    // Compares the words the last read_back stored, so it must follow one. All active devices are
    // looked at, and each one that differs gets its own message.
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
        if (!e || !active(e) || count_differing_words(true, e) == 0) continue;
        pgme_post(pgme_msg_device_verify_error(e->get_position() + 1));
        ok = false;
    }
    return ok;
}

bool PGME_TX7AE_ALGORITHM::program(unsigned index)
{
    m_last_percent = 0;
    set_percent_complete(0);
    const bool locked = lock_handle(index);
    pgme_post(pgme_msg_performing_program_on_device(int(index) + 1));
    // Only devices whose mask includes programming stay active; the others take one zero bit in
    // each scan.
    set_active_device(index, 0x1);
    m_pulse_width = m_tprogram;
    const unsigned w_count = max_word_lines();
    // Loaded once, before the first data scan. For the following lines the data is shifted while
    // the program instruction of the line before is still in the register.
    bool ok = load_ir(PGM_INSTR_NAME(I_DATA), 1, nullptr);
    std::vector<uint32_t> row(ROW_WORDS);
    for (unsigned i = 2; ok && i < w_count; ++i) {
        for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
            if (!e) continue;
            if (!active(e)) {
                e->pdata().resize(1).init_array(false);
                continue;
            }
            const PGMIO_PCF_PARAMETERS* p = parameters_of(e);
            // One active device with this flag turns the shortcut of select_word_line off for the
            // whole run, since all devices in the chain step together. It is turned on again after
            // the loop.
            if (p && (p->flags & 0x100000u)) m_auto_increment = false;
            PGMIO_PCF_MAPPED_COLUMN* line =
                i < entry_of(e).m_array_columns.size() ? entry_of(e).m_array_columns[i] : nullptr;
            if (!has_words(line)) continue;
            m_current_word_line = int(i);
            // Words outside the entry keep their erased value, so nothing else is programmed.
            std::fill(row.begin(), row.end(), erased_ones(e) ? 0xFFFFFFFFu : 0u);
            for (uint32_t k = 0; k < line->m_rows && line->m_first + k < ROW_WORDS; ++k)
                row[line->m_first + k] = line->data()[k];
            pack_word_line(row.data(), e);
        }
        // The order matters: the data is in the register and the line is selected before the
        // program instruction starts the pulse, and the delay holds it for m_pulse_width
        // milliseconds.
        ok = shift_write_arrays() && select_word_line(int(i)) && load_ir(PGM_INSTR_NAME(I_PROGRAM), 1, nullptr) &&
             delay(m_pulse_width * 1000);
        progress(i, w_count);
        if (stopped()) ok = false;
    }
    m_auto_increment = true;
    // The step counts as successful only after the device has been read back and compared, so a
    // pulse that did not take is found here.
    if (ok) ok = read_back(index) && verify_compare(index);
    if (locked && !unlock_handle(index)) ok = false;
    if (!ok) unlock(true);
    m_programmed = ok;
    return ok;
}

bool PGME_TX7AE_ALGORITHM::exam(unsigned index)
{
    m_last_percent = 0;
    set_percent_complete(0);
    const bool locked = lock_handle(index);
    set_active_device(index, 0x8);
    pgme_post(pgme_msg_performing_examine_on_device(int(index) + 1));
    bool ok = read_back(index);
    PGM_CHAIN_ELEMENT* e = element_at(index);
    if (ok) {
        PGME_CHECK(e && active(e), "not a active device", k_tx7ae_source);
        for (PGMIO_PCF_MAPPED_COLUMN* line : entry_of(e).m_array_columns)
            if (has_words(line)) std::copy(line->reserved(), line->reserved() + line->m_rows, line->data());
        PGMIO_PCF_INFO* info = info_of(e);
        ok = info->svf_update_tree(info->get_device_tree());
        if (ok) {
            const uint32_t bits = info->get_jed_bits_size();
            // Mended: the image has the record's bit count when the JEDEC image
            // is shorter; the examined file was refused by its writer.
            auto* image = new PGMIO_BITFIELD(
                "Programmer", std::max<uint64_t>(bits, record_of(e)->get_device_bit_count(true)));
            if (image->get_base_address() && info->get_jed_buf())
                std::memcpy(image->get_base_address(), info->get_jed_buf(), (bits + 7) / 8);
            e->set_bitfield(image);
        }
    }
    if (locked && !unlock_handle(index)) ok = false;
    if (!ok) unlock(true);
    return ok;
}

bool PGME_TX7AE_ALGORITHM::program_done_words(PGM_CHAIN_ELEMENT* element, std::vector<uint32_t>& data,
                                              std::vector<uint32_t>& mask)
{
    // Both lists have ROW_WORDS entries even when the result is false; end() relies on that, as it
    // packs the data before it looks at the result.
    data.assign(ROW_WORDS, 0);
    mask.assign(ROW_WORDS, 0);
    const PGMIO_PCF_FILE_INFO* record = record_of(element);
    if (record->get_data_fields())
        for (const PGMIO_PCF_FIELD* f : *record->get_data_fields())
            if (f && (f->get_flags() & 0x800u)) {
                // The records' program-done fields have no word-line form in this data model.
                pgme_post(
                    pgme_msg_processing_error("The program-done bits of this device cannot be written or checked"));
                return false;
            }
    return true;
}

bool PGME_TX7AE_ALGORITHM::verify(unsigned index)
{
    m_last_percent = 0;
    set_percent_complete(0);
    const bool locked = lock_handle(index);
    set_active_device(index, 0x2);
    pgme_post(pgme_msg_performing_verify_on_device(margin_word(), int(index) + 1));
    bool ok = read_back(index) && verify_compare(index);
    if (ok) {
        size_read_arrays();
        ok = select_word_line(0) && load_ir(PGM_INSTR_NAME(m_read_instruction), 1, nullptr) && read_scan();
        m_current_word_line = 0;
        std::vector<uint32_t> data, mask, row(ROW_WORDS);
        for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
            if (!ok || !e || !active(e)) continue;
            ok = program_done_words(e, data, mask);
            unpack_word_line(row.data(), e);
            for (unsigned i = 0; ok && i < ROW_WORDS; ++i)
                if ((row[i] ^ data[i]) & mask[i]) {
                    pgme_post(pgme_msg_device_verify_error(e->get_position() + 1));
                    ok = false;
                }
        }
    }
    if (locked && !unlock_handle(index)) ok = false;
    if (!ok) unlock(true);
    return ok;
}

// Does not choose devices itself: it compares those an earlier step left active, with the read
// instruction in use deciding which margin is tested.
bool PGME_TX7AE_ALGORITHM::margin_verify(unsigned index)
{
    pgme_post(pgme_msg_performing_verify(margin_word()));
    if (!lock_handle(index)) return false;
    bool ok = read_back(index) && verify_compare(index);
    if (!unlock_handle(index)) ok = false;
    if (!ok) unlock(true);
    return ok;
}

bool PGME_TX7AE_ALGORITHM::secure(unsigned index)
{
    set_active_device(index, 0x10);
    pgme_debug_print(2, "secure for device %d", int(index) + 1);
    const bool locked = lock_handle(index);
    m_pulse_width = m_tprogram;
    bool ok = load_ir(PGM_INSTR_NAME(I_DATA), 1, nullptr);
    std::vector<uint32_t> row(ROW_WORDS);
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
        if (!ok || !e) continue;
        if (!active(e)) {
            e->pdata().resize(1).init_array(false);
            continue;
        }
        // Words outside the security entries keep their erased value, so only the security bits are programmed.
        std::fill(row.begin(), row.end(), erased_ones(e) ? 0xFFFFFFFFu : 0u);
        uint32_t total = 0;
        for (const PGMIO_PCF_WL_RECORD& r : entry_of(e).m_security_records) {
            total += r.m_n_words;
            PGME_CHECK(r.m_wl == 1 && total <= ROW_WORDS && uint64_t(r.m_first_word) + r.m_n_words <= ROW_WORDS &&
                           r.m_n_words <= r.m_words.size(),
                       "wrong security word line", k_tx7ae_source);
            std::copy(r.m_words.begin(), r.m_words.begin() + r.m_n_words, row.begin() + r.m_first_word);
        }
        pack_word_line(row.data(), e);
    }
    ok = ok && shift_write_arrays();
    ok = ok && select_word_line(1);
    m_current_word_line = 1;
    ok = ok && load_ir(PGM_INSTR_NAME(I_PROGRAM), 1, nullptr) && delay(m_pulse_width * 1000);
    if (locked && !unlock_handle(index)) ok = false;
    if (!ok) unlock(true);
    return ok;
}

bool PGME_TX7AE_ALGORITHM::end(unsigned index)
{
    set_active_device(index, 0xFFFFFFFFu);
    bool result = true;
    bool locked = false;
    const bool keep_open = m_programmer && (m_programmer->get_pji_feautures() & 0x400) != 0;
    // When the programmer reports feature bit 0x400 the chain is taken as still open and is used
    // as it is; otherwise it is opened again for the exit sequence.
    if (!keep_open) result = open_active(index);
    if (result) {
        PJI_OPEN* h = first_handle();
        const PJI_ERROR error = h ? pji_lock(h, k_lock_ms, 1) : PJI_NO_ERROR;
        if (!h || error != PJI_NO_ERROR) {
            if (error != PJI_NO_ERROR) decode_pji_error(error);
            // Without a lock no exit instruction is sent: the step waits 1 ms, releases the chain
            // and fails.
            set_active_device(index, 0xFFFFFFFFu);
            delay(1000);
            unlock(true);
            return false;
        }
        locked = true;
        if (m_programmed) {
            result = load_ir(PGM_INSTR_NAME(I_DATA), 1, nullptr);
            std::vector<uint32_t> data, mask;
            for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
                if (!result || !e) continue;
                if (!active(e)) {
                    e->pdata().resize(1).init_array(false);
                    continue;
                }
                result = program_done_words(e, data, mask);
                // No program-done entries: every word keeps its erased value (nothing is programmed).
                std::fill(data.begin(), data.end(), erased_ones(e) ? 0xFFFFFFFFu : 0u);
                pack_word_line(data.data(), e);
            }
            m_pulse_width = m_tprogram;
            result = result && shift_write_arrays();
            result = result && select_word_line(0) && load_ir(PGM_INSTR_NAME(I_PROGRAM), 1, nullptr) &&
                     delay(m_pulse_width * 1000);
        }
    }
    set_active_device(index, 0xFFFFFFFFu);
    // The exit instruction is sent only if everything before it worked, but the wait and the
    // unlocking below run in both cases.
    if (result) result = load_ir(PGM_INSTR_NAME(I_EXIT), 1, nullptr);
    delay(1000);
    if (locked) {
        const PJI_ERROR error = first_handle() ? pji_unlock(first_handle()) : PJI_NO_ERROR;
        if (error != PJI_NO_ERROR) {
            decode_pji_error(error);
            result = false;
        }
    }
    // unlock stands on the left so that it runs even when the result is already false; with the
    // operands swapped, a failed step would leave the chain held.
    return unlock(true) && result;
}
