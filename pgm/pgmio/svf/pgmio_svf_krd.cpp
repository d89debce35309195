// The SVF writer's KRD word-line configuration PROMs (mode 16). (The
// DRESKAN PROMs follow their records: pgmio_svf_dreskan_flow.cpp.)
#include <algorithm>
#include <cstdio>
#include <ostream>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_export.h"

namespace {

// Builds each KRD scan from per-position pieces: get_element_operation_flag gives the register
// length at a position, a length of 1 or less leaves it in bypass, and load_dr or read_dr takes
// the assembled pieces. The methods share m_current_column, the word line last selected, which
// lets krd_select_wl leave out an address for consecutive lines; krd_bulk_erase sets it to -1 to
// end such a run. generate_krd_data writes whatever row m_column_data and m_column_counts point
// at, and configuration_prom_done_bits lends it a modified row through the same fields.
const char* const SOURCE_SVF_KRD = "pgm/pgmio/pgmio_svf";

// Per-position scan pieces: a length and the TDI, TDO and MASK bits.
struct PIECES {
    // Every position starts as one bypass bit with empty buffers; size must be called for a
    // position before set or put touches its bits.
    explicit PIECES(std::uint32_t n) : bits(n, 1), tdi(n), tdo(n), mask(n) {}
    void size(std::uint32_t p, std::uint32_t n_bits)
    {
        bits[p] = n_bits;
        tdi[p].assign((n_bits + 7) / 8, 0);
        tdo[p].assign((n_bits + 7) / 8, 0);
        mask[p].assign((n_bits + 7) / 8, 0);
    }
    // Turns bits on but never off, so it relies on the zeroed buffers from size. The index is not
    // checked against the buffer.
    static void set(std::vector<std::uint8_t>& v, std::uint32_t i, bool on)
    {
        if (on) v[i / 8] = std::uint8_t(v[i / 8] | (1u << (i % 8)));
    }
    // value's low n bits, LSB first, from bit `at`.
    static void put(std::vector<std::uint8_t>& v, std::uint32_t at, std::uint64_t value, std::uint32_t n)
    {
        for (std::uint32_t i = 0; i < n; ++i) set(v, at + i, ((value >> i) & 1u) != 0);
    }
    // A position left in bypass gets one zero byte here, so that no pointer in the result is null.
    // The pointers lead into v and hold only while the PIECES object lives and its buffers are not
    // resized.
    std::vector<const std::uint8_t*> ptr(std::vector<std::vector<std::uint8_t>>& v)
    {
        std::vector<const std::uint8_t*> out(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i].empty()) v[i].assign(1, 0);
            out[i] = v[i].data();
        }
        return out;
    }
    std::vector<std::uint32_t> bits;
    std::vector<std::vector<std::uint8_t>> tdi, tdo, mask;
};

// The mapped entry of a position's selected record, or null.
PGMIO_PCF_MAPPED_DATA* mapped_entry(const PGMIO_PCF_INFO* info)
{
    if (info == nullptr || info->get_mapped_tree() == nullptr) return nullptr;
    const auto& tree = *info->get_mapped_tree();
    return info->get_device_tree() < tree.size() ? tree[info->get_device_tree()] : nullptr;
}

const PGMIO_PCF_FILE_INFO* selected_record(const PGMIO_PCF_INFO* info)
{
    if (info == nullptr || info->get_tree() == nullptr || info->get_device_tree() >= info->get_tree()->size())
        return nullptr;
    return (*info->get_tree())[info->get_device_tree()];
}

bool word_bit(const std::uint32_t* words, std::uint32_t count, std::uint32_t t)
{
    // Each 32-bit word carries 16 data bits in its low half: bit 37 is bit 5 of word 2. A null row
    // or an index past its end reads as 0.
    return words != nullptr && t / 16 < count && ((words[t / 16] >> (t % 16)) & 1u) != 0;
}

}  // namespace

// ---- KRD ------------------------------------------------------------------

bool PGMIO_SVF::krd_select_wl(std::int32_t wl)
{
    // The new word line is recorded before anything is sent, so the old one must be saved first
    // for the comparison.
    const std::int32_t previous = std::int32_t(m_current_column);
    m_current_column = std::uint32_t(wl);
    if (previous != -1 && wl == previous + 1) {
        // Mended: a read of the older KRD2 silicon stays inside its block of
        // 128 words, and a word line that starts a block was read without
        // its address, so a verify of that silicon failed.
        if (m_reading_columns && krd2_read_block_starts(wl)) {
            krd_load_address(wl);
            // Loading the address replaced the current instruction, so the read instruction has to
            // be loaded again.
            load_ir(krd_read_instruction(), 20, nullptr, -1, false);
        }
        return true;
    }
    if (wl == 0) {
        load_ir(266, 5, nullptr, -1, false);
        return true;
    }
    krd_load_address(wl);
    return true;
}

// The read instruction at the verify margin.
std::uint32_t PGMIO_SVF::krd_read_instruction() const
{
    return m_verify_phase == 2 ? 414 : m_verify_phase == 1 ? 290 : 410;
}

// The word-line address w in every device taking part at w.
void PGMIO_SVF::krd_load_address(std::int32_t wl)
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    PIECES s(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t length = get_element_operation_flag(p, wl, 0);
        if (length <= 1) continue;
        s.size(p, length);
        // The address goes in LSB first and is limited to 32 bits; a longer register keeps zeros
        // above it.
        PIECES::put(s.tdi[p], 0, std::uint32_t(wl), std::min(length, 32u));
    }
    load_ir(270, 5, nullptr, -1, false);
    const auto tdi = s.ptr(s.tdi);
    load_dr(s.bits.data(), tdi.data(), nullptr);
}

// Compares every status bit with 0, as the expected bits are left zero and the mask is all ones.
// The return value is always true: a bad status shows when the SVF is played, not here.
bool PGMIO_SVF::krd_check_status()
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    PIECES s(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t length = get_element_operation_flag(p, -1, 9);
        if (length <= 1) continue;
        s.size(p, length);
        for (std::uint32_t i = 0; i < length; ++i) PIECES::set(s.mask[p], i, true);
    }
    load_ir(62, 20, nullptr, -1, false);
    const auto tdo = s.ptr(s.tdo), mask = s.ptr(s.mask);
    read_dr(s.bits.data(), tdo.data(), mask.data(), nullptr);
    return true;
}

bool PGMIO_SVF::krd_bulk_erase(std::uint32_t erase_pulse_ms)
{
    load_ir(402, erase_pulse_ms * 1000u, nullptr, -1, false);
    krd_check_status();
    m_current_column = std::uint32_t(-1);
    return true;
}

bool PGMIO_SVF::generate_krd_data(bool /*program*/)
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    const std::int32_t wl = std::int32_t(m_current_column);
    // A row is sent as 16 slices of length bits. With a length of 512, pass 3 starts at bit 1536,
    // which is bit 0 of word 96.
    for (std::uint32_t pass = 0; pass < 16; ++pass) {
        PIECES s(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t length = get_element_operation_flag(p, wl, 6);
            if (length <= 1) continue;
            s.size(p, length);
            const std::uint32_t* words = p < m_column_data.size() ? m_column_data[p] : nullptr;
            const std::uint32_t count = p < m_column_counts.size() ? m_column_counts[p] : 0;
            for (std::uint32_t k = 0; k < length; ++k)
                PIECES::set(s.tdi[p], k, word_bit(words, count, k + pass * length));
        }
        if (wl == 0 && pass == 0) load_ir(6, 5, nullptr, -1, false);
        const auto tdi = s.ptr(s.tdi);
        load_dr(s.bits.data(), tdi.data(), nullptr);
        if (wl == 0 && pass == 0) {
            krd_select_wl(0);
            load_ir(406, m_program_pulse, nullptr, -1, false);
            // The done bits lie in the first slice, so the remaining 15 are not sent in that
            // phase.
            if (get_phase(PHASE_DONE_BIT)) break;
        } else {
            runtest("IDLE", m_program_pulse, "IDLE", nullptr);
        }
    }
    return true;
}

bool PGMIO_SVF::krd_create_silicon_id_vectors()
{
    load_ir(66, 5, nullptr, -1, false);
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    PIECES s(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        if (get_element_operation_flag(p, -1, 0) <= 1) continue;
        const PGMIO_PCF_MAPPED_DATA* entry = mapped_entry(m_pcf_info[p]);
        const PGMIO_PCF_FILE_INFO* record = selected_record(m_pcf_info[p]);
        PGMIO_CHECK(SOURCE_SVF_KRD,
                    entry != nullptr && record != nullptr && !entry->m_group_a.empty() &&
                        entry->m_group_a[0] != nullptr && entry->m_group_a[0]->m_first == 1656 &&
                        entry->m_group_a[0]->m_third == 4 && record->get_sid_length() == 4 &&
                        record->get_sid_values() != nullptr,
                    "krd_create_silicon_id_vectors");
        PGMIO_PCF_MAPPED_COLUMN* sid = entry->m_group_a[0];
        const std::uint32_t length = get_element_operation_flag(p, -1, 7);
        // The ID words below are placed as high as bit 31, so a shorter register could not hold
        // them.
        PGMIO_CHECK(SOURCE_SVF_KRD, length >= 32, "krd_create_silicon_id_vectors");
        s.size(p, length);
        const std::uint32_t k0 = sid->m_second;
        // j is the word's place in the register and j - k0 its index in the record. Word 0 goes to
        // bits 24 to 31, word 1 to 16 to 23 and word 2 to 8 to 15. With k0 = 1, record values 0
        // and 1 are compared as words 1 and 2.
        for (std::uint32_t j = k0; j < k0 + 4; ++j) {
            if (j >= 3) continue;  // word 3 is not compared
            const std::uint32_t value = record->get_sid_values()[j - k0];
            const std::uint32_t mask = sid->used_mask()[j - k0];
            for (std::uint32_t b = 0; b < 8; ++b) {
                const std::uint32_t at = 24 - 8 * j + b;
                PIECES::set(s.tdo[p], at, ((value >> b) & 1u) != 0);
                PIECES::set(s.mask[p], at, ((mask >> b) & 1u) != 0);
            }
        }
    }
    const auto tdo = s.ptr(s.tdo), mask = s.ptr(s.mask);
    read_dr(s.bits.data(), tdo.data(), mask.data(), nullptr);
    return true;
}

// ---- Done bits ------------------------------------------------------------

bool PGMIO_SVF::configuration_prom_done_bits()
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    std::vector<std::vector<std::uint32_t>> arrays(n);
    bool any = false;
    std::uint32_t column = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        if (get_element_operation_flag(p, -1, 0) <= 1) continue;
        const PGMIO_PCF_FILE_INFO* record = selected_record(m_pcf_info[p]);
        PGMIO_PCF_MAPPED_DATA* entry = mapped_entry(m_pcf_info[p]);
        if (record == nullptr || entry == nullptr || record->get_data_fields() == nullptr) continue;
        const auto& fields = *record->get_data_fields();
        if (std::none_of(fields.begin(), fields.end(), [](auto* f) { return f != nullptr && f->m_flags == 0x800; }))
            continue;
        for (PGMIO_PCF_MAPPED_COLUMN* done : entry->m_group_c) {
            PGMIO_CHECK(SOURCE_SVF_KRD, done != nullptr && done->m_first == 0, "program done");
            column = done->m_first;
            PGMIO_CHECK(SOURCE_SVF_KRD,
                        column < entry->m_array_columns.size() && entry->m_array_columns[column] != nullptr &&
                            done->m_third >= 1,
                        "program done");
            PGMIO_PCF_MAPPED_COLUMN* data = entry->m_array_columns[column];
            PGMIO_CHECK(SOURCE_SVF_KRD, data->m_rows > 1, "program done");
            // Works on a copy, so the mapped row keeps its own done bits. Word 1 holds data bits
            // 16 to 31; a mask of 0x4 there clears bit 18.
            arrays[p].assign(data->data(), data->data() + data->m_rows);
            arrays[p][1] &= ~done->used_mask()[0];
            any = true;
        }
    }
    // Without a done bit to program nothing is written, and this counts as success.
    if (!any) return true;
    banner("PROGRAMMING DONE BIT");
    m_current_column = column;
    m_column_data.assign(n, nullptr);
    m_column_masks.assign(n, nullptr);
    m_column_counts.assign(n, 0);
    for (std::uint32_t p = 0; p < n; ++p) {
        if (arrays[p].empty()) continue;
        m_column_data[p] = arrays[p].data();
        m_column_counts[p] = std::uint32_t(arrays[p].size());
    }
    generate_krd_data(true);
    const bool result = krd_check_status();
    // The pointers lead into the local arrays, so they must be cleared before the method returns.
    m_column_data.assign(n, nullptr);
    m_column_counts.assign(n, 0);
    return result;
}
