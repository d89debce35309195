// The SVF writer's configuration PROMs: the KRD word-line PROMs (mode 16)
// and the flash-based DRESKAN devices (mode 32), addressed through their own
// instruction register (first controller) or tunnelled through the user
// instructions of the device in front of them (second controller).
#include <algorithm>
#include <cstdio>
#include <ostream>

#include "core_settings.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_dreskan.h"
#include "pgmio_svf_export.h"

namespace {

const char* const SOURCE = "pgm/pgmio/pgmio_svf";
constexpr std::uint32_t BYPASS = 0xFFFFFFFFu;
constexpr std::uint32_t USER1 = 0x00E;
constexpr std::uint32_t USER0 = 0x00C;
constexpr std::uint32_t HALF_WORDS = 2048;

// Per-position scan pieces: a length and the TDI, TDO and MASK bits.
struct PIECES {
    explicit PIECES(std::uint32_t n) : bits(n, 1), tdi(n), tdo(n), mask(n) {}
    void size(std::uint32_t p, std::uint32_t n_bits)
    {
        bits[p] = n_bits;
        tdi[p].assign((n_bits + 7) / 8, 0);
        tdo[p].assign((n_bits + 7) / 8, 0);
        mask[p].assign((n_bits + 7) / 8, 0);
    }
    static void set(std::vector<std::uint8_t>& v, std::uint32_t i, bool on)
    {
        if (on) v[i / 8] = std::uint8_t(v[i / 8] | (1u << (i % 8)));
    }
    // value's low n bits, LSB first, from bit `at`.
    static void put(std::vector<std::uint8_t>& v, std::uint32_t at, std::uint64_t value, std::uint32_t n)
    {
        for (std::uint32_t i = 0; i < n; ++i) set(v, at + i, ((value >> i) & 1u) != 0);
    }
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

// Erase-block table rows: erase time (ms), address step, block count; the
// addresses are in units of 4096.
struct BLOCK_ROW {
    std::uint32_t time_ms, step, count;
};
const BLOCK_ROW TABLE_A[] = {{5000, 2, 1}, {2500, 1, 2}, {9000, 12, 1}, {12000, 16, 7}};
const BLOCK_ROW TABLE_B[] = {{4000, 1, 8}, {5000, 8, 31}};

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
    return words != nullptr && t / 16 < count && ((words[t / 16] >> (t % 16)) & 1u) != 0;
}

// Bit b of half-word h (bits 0-15 of word h / 2 for even h, 16-31 for odd).
bool half_word_bit(const std::uint32_t* words, std::uint32_t count, std::uint32_t h, std::uint32_t b)
{
    return words != nullptr && h / 2 < count && ((words[h / 2] >> (16 * (h % 2) + b)) & 1u) != 0;
}

}  // namespace

std::vector<PGMIO_DRESKAN_BLOCK> pgmio_dreskan_erase_blocks(int die_type)
{
    const BLOCK_ROW* rows = TABLE_B;
    std::size_t n_rows = std::size(TABLE_B);
    std::uint32_t blocks = 0;
    switch (die_type) {
        case 980:
            if (cfg_is_on("SVF_KRW_USE_MDBEI")) {
                rows = TABLE_A;
                n_rows = std::size(TABLE_A);
                blocks = 7;
            } else {
                blocks = 15;
            }
            break;
        case 981:
            blocks = 23;
            break;
        case 982:
            blocks = 39;
            break;
        default:
            return {};
    }
    std::vector<PGMIO_DRESKAN_BLOCK> out;
    std::uint32_t at = 0;
    for (std::size_t r = 0; r < n_rows && out.size() < blocks; ++r) {
        if (r != 0) at += rows[r - 1].step;
        for (std::uint32_t k = 0; k < rows[r].count && out.size() < blocks; ++k) {
            if (k != 0) at += rows[r].step;
            out.push_back({at * 4096u, rows[r].time_ms});
        }
    }
    return out;
}

// ---- Shared helpers ---------------------------------------------------------

void PGMIO_SVF::sir_codes(const std::vector<std::uint32_t>& codes, char* comment)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    std::vector<std::uint8_t> buffer((std::max(m_total_ir_length, 1u) + 7) / 8, 0xFF);
    std::uint32_t bit = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        const DIZ_IVOICE* device = chain[n - 1 - p]->get_device();
        const std::uint32_t length = device != nullptr ? device->ir_length() : 0;
        const std::uint32_t code = p < codes.size() ? codes[p] : BYPASS;
        for (std::uint32_t i = 0; i < length; ++i, ++bit) {
            const bool one = i < 32 ? ((code >> i) & 1u) != 0 : code == BYPASS;
            if (!one) buffer[bit / 8] = std::uint8_t(buffer[bit / 8] & ~(1u << (bit % 8)));
        }
    }
    PGMIO_CHECK(SOURCE, bit == m_total_ir_length, "ir_offset == UINT(ir_n_bits)");
    create_statement(SVFE_SIR, m_total_ir_length, buffer.data(), nullptr, nullptr, nullptr, comment);
}

bool PGMIO_SVF::on_dreskan_controller(std::uint32_t p) const
{
    const std::uint32_t n = std::uint32_t(m_dreskan_positions.size());
    const bool second = p < n && m_dreskan_positions[n - 1 - p];
    return second == m_dreskan_controller;
}

bool PGMIO_SVF::dreskan_ir(std::uint32_t code, std::uint32_t wait_us, bool any_wl, bool with_runtest)
{
    if (m_dreskan_controller) return load_dreskan_ir(code, wait_us, nullptr, any_wl, with_runtest);
    const bool saved = m_dreskan_erase;
    if (!with_runtest) m_dreskan_erase = true;  // the instruction loader's no-RUNTEST switch
    load_ir(code, wait_us, nullptr, -1, false);
    m_dreskan_erase = saved;
    return true;
}

// ---- KRD ------------------------------------------------------------------

bool PGMIO_SVF::krd_select_wl(std::int32_t wl)
{
    const std::int32_t previous = std::int32_t(m_current_column);
    m_current_column = std::uint32_t(wl);
    if (previous != -1 && wl == previous + 1) return true;
    if (wl == 0) {
        load_ir(266, 5, nullptr, -1, false);
        return true;
    }
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    PIECES s(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t length = get_element_operation_flag(p, wl, 0);
        if (length <= 1) continue;
        s.size(p, length);
        PIECES::put(s.tdi[p], 0, std::uint32_t(wl), std::min(length, 32u));
    }
    load_ir(270, 5, nullptr, -1, false);
    const auto tdi = s.ptr(s.tdi);
    load_dr(s.bits.data(), tdi.data(), nullptr);
    return true;
}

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
        PGMIO_CHECK(SOURCE,
                    entry != nullptr && record != nullptr && !entry->m_group_a.empty() &&
                        entry->m_group_a[0] != nullptr && entry->m_group_a[0]->m_first == 1656 &&
                        entry->m_group_a[0]->m_third == 4 && record->get_sid_length() == 4 &&
                        record->get_sid_values() != nullptr,
                    "krd_create_silicon_id_vectors");
        PGMIO_PCF_MAPPED_COLUMN* sid = entry->m_group_a[0];
        const std::uint32_t length = get_element_operation_flag(p, -1, 7);
        PGMIO_CHECK(SOURCE, length >= 32, "krd_create_silicon_id_vectors");
        s.size(p, length);
        const std::uint32_t k0 = sid->m_second;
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

// ---- DRESKAN --------------------------------------------------------------

bool PGMIO_SVF::load_dreskan_ir(std::uint32_t code, std::uint32_t wait_us, char* comment, bool any_wl,
                                bool with_runtest)
{
    PGMIO_CHECK(SOURCE, m_operation_mask == 32, "this->svf_mode == SVF_DRESKAN_MODE");
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    const std::int32_t column = any_wl ? -1 : std::int32_t(m_current_column);
    std::vector<std::uint32_t> user1(n, BYPASS), user0(n, BYPASS);
    PIECES s(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        const bool second = m_dreskan_positions[n - 1 - p];
        if (!second || get_element_operation_flag(p, column, 0) <= 1) continue;
        user1[p] = USER1;
        user0[p] = USER0;
        s.size(p, 11);
        PIECES::put(s.tdi[p], 0, (code & 0x3FFu) | 0x400u, 11);
    }
    sir_codes(user1, comment);
    const auto tdi = s.ptr(s.tdi);
    load_dr(s.bits.data(), tdi.data(), nullptr);
    if (with_runtest && !m_dreskan_erase) {
        const std::uint64_t wait = compute_qword_n_tcks(wait_us);
        const std::uint64_t minimum = m_min_ir_wait == -1 ? 0 : compute_qword_n_tcks(std::uint32_t(m_min_ir_wait));
        create_statement(SVFE_RUNTEST, "IDLE",
                         std::uint32_t(std::min<std::uint64_t>(std::max(wait, minimum) + 3, 0x7FFFFFFFu)), "IDLE",
                         nullptr);
    }
    sir_codes(user0, nullptr);
    m_last_instruction = code;
    return true;
}

bool PGMIO_SVF::unlock_or_setup_dreskan(bool unlock, char* comment)
{
    load_dreskan_ir(unlock ? 68 : 69, unlock ? 5 : 1, comment, true, false);
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    PIECES s(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        if (!m_dreskan_positions[n - 1 - p] || get_element_operation_flag(p, -1, 0) <= 1) continue;
        s.size(p, 2);
        PIECES::put(s.tdi[p], 0, unlock ? 2 : 1, 2);
    }
    const auto tdi = s.ptr(s.tdi);
    load_dr(s.bits.data(), tdi.data(), nullptr);
    return true;
}

bool PGMIO_SVF::unlock_dreskan_for_program(bool done_bit, char* comment)
{
    char text[] = "Unlock Dreskan for programming";
    create_statement(SVFE_COMMENT, text);
    unlock_or_setup_dreskan(true, comment);
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    auto sector = [&](std::uint32_t address) {
        load_dreskan_ir(402, 1, nullptr, true, false);
        PIECES s(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            if (!m_dreskan_positions[n - 1 - p] || get_element_operation_flag(p, -1, 0) <= 1) continue;
            s.size(p, 23);
            PIECES::put(s.tdi[p], 0, address, 23);
        }
        const auto tdi = s.ptr(s.tdi);
        load_dr(s.bits.data(), tdi.data(), nullptr);
    };
    if (done_bit) {
        sector(0x8000);
        return true;
    }
    sector(0);
    std::uint32_t address = 0x1000;
    for (; address <= 0x8000; address += 0x1000) sector(address);
    PGMIO_CHECK(SOURCE, address - 0x1000 == 32768, "addr == 32768");
    for (address = 0x10000; address <= 0xF8000; address += 0x8000) sector(address);
    PGMIO_CHECK(SOURCE, address == (1u << 20), "addr == (1 << 20)");
    return true;
}

bool PGMIO_SVF::dreskan_check_status()
{
    const std::uint32_t saved = m_current_column;
    m_current_column = std::uint32_t(-1);
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    PIECES s(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t length = get_element_operation_flag(p, -1, 9);
        if (length <= 1 || !on_dreskan_controller(p)) continue;
        s.size(p, length);
        PIECES::put(s.tdo[p], 0, 2, 2);
        PIECES::put(s.mask[p], 0, 3, 2);
    }
    dreskan_ir(62, 20, false, true);
    const auto tdo = s.ptr(s.tdo), mask = s.ptr(s.mask);
    read_dr(s.bits.data(), tdo.data(), mask.data(), nullptr);
    m_current_column = saved;
    return true;
}

bool PGMIO_SVF::dreskan_bulk_erase(std::uint32_t erase_pulse_ms)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    const bool second = m_dreskan_controller;
    if (!second && !cfg_is_on("SVF_KRW_FULL_CHIP_ERASE", true)) {
        load_ir(402, erase_pulse_ms * 1000u, nullptr, -1, false);
        dreskan_check_status();
        m_current_column = std::uint32_t(-1);
        return true;
    }
    // Mended: the below-0x2000 mark lives in the writer's own per-position
    // state; the device record's security request is left as the caller set
    // it, so a later security step still programs the security bit.
    m_dreskan_low_block.assign(n, false);
    std::vector<std::vector<PGMIO_DRESKAN_BLOCK>> tables(n);
    std::vector<bool> part(n, false);
    for (std::uint32_t p = 0; p < n; ++p) {
        if (!on_dreskan_controller(p) || get_element_operation_flag(p, -1, 0) <= 1) continue;
        const DIZ_IVOICE* device = chain[n - 1 - p]->get_device();
        tables[p] = pgmio_dreskan_erase_blocks(device != nullptr ? int(device->get_die_type()) : 0);
        // Mended: a shipped device whose die has no erase-block table stopped
        // the process with an internal error; the run is refused instead.
        if (tables[p].empty()) {
            pgmio_post(pgmio_msg_device_has_no_jamsvf_support(device != nullptr ? device->get_name() : ""));
            return false;
        }
        part[p] = true;
    }
    for (std::uint32_t b = 0;; ++b) {
        std::uint32_t longest = 0;
        bool any = false;
        std::vector<std::uint32_t> codes(n, BYPASS), user0(n, BYPASS);
        PIECES addresses(n), commands(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            if (!part[p] || b >= tables[p].size()) continue;
            any = true;
            longest = std::max(longest, tables[p][b].time_ms);
            addresses.size(p, 23);
            PIECES::put(addresses.tdi[p], 0, tables[p][b].address, 23);
            m_dreskan_low_block[p] = tables[p][b].address < 0x2000;
            if (second) {
                codes[p] = USER1;
                user0[p] = USER0;
                commands.size(p, 11);
                PIECES::put(commands.tdi[p], 0, 402u | 0x400u, 11);
            } else {
                codes[p] = 402;
            }
        }
        if (!any) break;
        const auto address_tdi = addresses.ptr(addresses.tdi);
        const auto command_tdi = commands.ptr(commands.tdi);
        if (second) {
            unlock_or_setup_dreskan(true, nullptr);
            sir_codes(codes, nullptr);
            load_dr(commands.bits.data(), command_tdi.data(), nullptr);
            sir_codes(user0, nullptr);
            load_dr(addresses.bits.data(), address_tdi.data(), nullptr);
            unlock_or_setup_dreskan(false, nullptr);
            sir_codes(codes, nullptr);
            load_dr(commands.bits.data(), command_tdi.data(), nullptr);
            sir_codes(user0, nullptr);
        } else {
            sir_codes(codes, nullptr);
        }
        load_dr(addresses.bits.data(), address_tdi.data(), nullptr);
        runtest("IDLE", longest * 1000u, "IDLE", nullptr);
        if (second) {
            load_dreskan_ir(74, 1000, nullptr, true);
            continue;
        }
        load_ir(74, 1000, nullptr, -1, false);
        dreskan_ir(68, 5, true, false);
        PIECES status(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            if (!part[p]) continue;
            status.size(p, 2);
            PIECES::put(status.tdi[p], 0, 1, 2);
            PIECES::put(status.tdo[p], 0, 2, 2);
            PIECES::put(status.mask[p], 0, m_dreskan_low_block[p] ? 0 : 3, 2);
            m_dreskan_low_block[p] = false;
        }
        const auto tdi = status.ptr(status.tdi), tdo = status.ptr(status.tdo), mask = status.ptr(status.mask);
        swap_dr(status.bits.data(), tdi.data(), tdo.data(), mask.data(), nullptr);
    }
    if (second) load_dreskan_ir(68, 5, nullptr, true);
    dreskan_check_status();
    if (second) load_dreskan_ir(74, 1000, nullptr, true);
    m_current_column = std::uint32_t(-1);
    return true;
}

bool PGMIO_SVF::dreskan_select_wl(std::int32_t wl)
{
    const std::int32_t previous = std::int32_t(m_current_column);
    m_current_column = std::uint32_t(wl);
    if (previous != -1 && wl == previous + 1) return true;
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    std::uint32_t address = get_phase(PHASE_SILICON_ID) ? std::uint32_t(wl) : std::uint32_t(wl) * 2048u;
    if (m_programming || get_phase(PHASE_DONE_BIT)) address -= 1;
    PIECES s(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t length = get_element_operation_flag(p, wl, 0);
        if (length <= 1 || !on_dreskan_controller(p)) continue;
        s.size(p, length);
        PIECES::put(s.tdi[p], 0, address, std::min(length, 32u));
    }
    dreskan_ir(270, 5, false, false);
    const auto tdi = s.ptr(s.tdi);
    load_dr(s.bits.data(), tdi.data(), nullptr);
    runtest("IDLE", 5, "IDLE", nullptr);
    return true;
}

bool PGMIO_SVF::generate_dreskan_data(bool program)
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    const std::int32_t wl = std::int32_t(m_current_column);
    std::vector<std::uint32_t> lengths(n, 0);
    bool all_ones = true;
    for (std::uint32_t p = 0; p < n; ++p) {
        if (!on_dreskan_controller(p)) continue;
        const std::uint32_t length = get_element_operation_flag(p, wl, 6);
        if (length <= 1) continue;
        lengths[p] = std::min(length, 16u);
        const std::uint32_t* words = p < m_column_data.size() ? m_column_data[p] : nullptr;
        const std::uint32_t count = p < m_column_counts.size() ? m_column_counts[p] : 0;
        for (std::uint32_t h = 0; all_ones && h < HALF_WORDS; ++h)
            for (std::uint32_t b = 0; all_ones && b < lengths[p]; ++b)
                if (!half_word_bit(words, count, h, b)) all_ones = false;
    }
    // Mended: a word line left out is not counted as written, so the next one
    // gets its explicit address instead of landing on the skipped one.
    if (!m_blank_checking && all_ones) return true;
    const bool done_bit = get_phase(PHASE_DONE_BIT);
    const bool explicit_address = check_dreskan_page(m_dreskan_last_wl);
    if (explicit_address) {
        if (!program) {
            dreskan_select_wl(wl);
            dreskan_ir(422, 1000, false, true);
        } else {
            dreskan_ir(422, 1000, false, true);
            PIECES ones(n);
            for (std::uint32_t p = 0; p < n; ++p) {
                if (lengths[p] == 0) continue;
                ones.size(p, lengths[p] + 2);
                for (std::uint32_t i = 0; i < lengths[p] + 2; ++i) PIECES::set(ones.tdi[p], i, true);
            }
            const auto tdi = ones.ptr(ones.tdi);
            load_dr(ones.bits.data(), tdi.data(), nullptr);
            m_current_column = std::uint32_t(-1);
            dreskan_select_wl(wl);
        }
    }
    for (std::uint32_t h = 0; h < HALF_WORDS; ++h) {
        PIECES s(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            if (lengths[p] == 0) continue;
            const std::uint32_t* words = p < m_column_data.size() ? m_column_data[p] : nullptr;
            const std::uint32_t* masks = p < m_column_masks.size() ? m_column_masks[p] : nullptr;
            const std::uint32_t count = p < m_column_counts.size() ? m_column_counts[p] : 0;
            if (program) {
                s.size(p, lengths[p]);
                for (std::uint32_t b = 0; b < lengths[p]; ++b)
                    PIECES::set(s.tdi[p], b, half_word_bit(words, count, h, b));
            } else {
                s.size(p, lengths[p] + 2);
                PIECES::put(s.tdo[p], 0, 2, 2);
                PIECES::put(s.mask[p], 0, 3, 2);
                for (std::uint32_t b = 0; b < lengths[p]; ++b) {
                    PIECES::set(s.tdo[p], b + 2, half_word_bit(words, count, h, b));
                    PIECES::set(s.mask[p], b + 2, half_word_bit(masks, count, h, b));
                }
            }
        }
        if (program) {
            if (h == 0 && explicit_address) dreskan_ir(406, m_program_pulse, false, true);
            const auto tdi = s.ptr(s.tdi);
            load_dr(s.bits.data(), tdi.data(), nullptr);
            runtest("IDLE", m_program_pulse, "IDLE", nullptr);
            if (done_bit) break;
        } else {
            const auto tdo = s.ptr(s.tdo), mask = s.ptr(s.mask);
            read_dr(s.bits.data(), tdo.data(), mask.data(), nullptr);
        }
    }
    m_dreskan_last_wl = wl;
    return true;
}

bool PGMIO_SVF::dreskan_create_silicon_id_vectors()
{
    // Compare masks of the identifier word, by part type and pass.
    static const std::uint32_t MASKS[12] = {255, 255, 31, 119, 198, 255, 131, 119, 198, 255, 135, 119};
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    const bool second = m_dreskan_controller;
    for (std::uint32_t pass = 0; pass < 2; ++pass) {
        m_current_column = std::uint32_t(-1);
        dreskan_select_wl(std::int32_t(pass));
        dreskan_ir(59, 5, false, true);
        PIECES s(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            if (!on_dreskan_controller(p)) continue;
            const std::uint32_t length = get_element_operation_flag(p, -1, 6);
            if (length <= 1) continue;
            s.size(p, length + 2);
            if (second) {
                const std::uint32_t expected = pass == 0 ? 0x082 : 0x2EE;
                PIECES::put(s.tdo[p], 0, expected, std::min(10u, length + 2));
                PIECES::put(s.mask[p], 0, 0x3FF, std::min(10u, length + 2));
                continue;
            }
            const PGMIO_PCF_MAPPED_DATA* entry = mapped_entry(m_pcf_info[p]);
            const PGMIO_PCF_FILE_INFO* record = selected_record(m_pcf_info[p]);
            PGMIO_CHECK(SOURCE,
                        entry != nullptr && record != nullptr && !entry->m_group_a.empty() &&
                            entry->m_group_a[0] != nullptr && entry->m_group_a[0]->m_first == 0 &&
                            entry->m_group_a[0]->m_third == 4 && record->get_sid_length() == 4 &&
                            record->get_sid_values() != nullptr && length + 2 >= 10,
                        "create_silicon_id_vectors");
            const int part = int(m_pcf_info[p]->get_part_type());
            const std::uint32_t row = part == 982 ? 2 : part == 981 ? 1 : 0;
            const std::uint32_t word = pass == 0 ? 1 : 0;
            const std::uint32_t value = record->get_sid_values()[word];
            const std::uint32_t mask = MASKS[4 * row + 2 * pass] & entry->m_group_a[0]->used_mask()[word];
            PIECES::put(s.tdo[p], 0, 2, 2);
            PIECES::put(s.mask[p], 0, 3, 2);
            PIECES::put(s.tdo[p], 2, value & 0xFFu, 8);
            PIECES::put(s.mask[p], 2, mask & 0xFFu, 8);
        }
        const auto tdo = s.ptr(s.tdo), mask = s.ptr(s.mask);
        read_dr(s.bits.data(), tdo.data(), mask.data(), nullptr);
    }
    if (second) load_dreskan_ir(74, 1000, nullptr, true);
    return true;
}

// ---- Done bits ------------------------------------------------------------

bool PGMIO_SVF::configuration_prom_done_bits()
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    const bool dreskan_mode = m_operation_mask == 32;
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
        const DIZ_IVOICE* device = chain[n - 1 - p]->get_device();
        const bool dreskan = device != nullptr && int(device->get_user_family_type()) == 69;
        for (PGMIO_PCF_MAPPED_COLUMN* done : entry->m_group_c) {
            PGMIO_CHECK(SOURCE, done != nullptr && done->m_first == (dreskan ? 16u : 0u), "program done");
            column = done->m_first;
            PGMIO_CHECK(SOURCE,
                        column < entry->m_array_columns.size() && entry->m_array_columns[column] != nullptr &&
                            done->m_third >= 1,
                        "program done");
            PGMIO_PCF_MAPPED_COLUMN* data = entry->m_array_columns[column];
            const std::uint32_t word = dreskan ? 0 : 1;
            PGMIO_CHECK(SOURCE, word < data->m_rows, "program done");
            arrays[p].assign(data->data(), data->data() + data->m_rows);
            arrays[p][word] &= ~done->used_mask()[0];
            any = true;
        }
    }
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
    bool result = true;
    if (!dreskan_mode) {
        generate_krd_data(true);
        return krd_check_status();
    }
    if (m_got_dreskan) {
        title_line("DRESKAN 0");
        m_dreskan_controller = false;
        m_current_column = column;
        result = generate_dreskan_data(true) && dreskan_check_status();
    }
    if (result && m_got_brevako_dreskan) {
        unlock_dreskan_for_program(true, nullptr);
        title_line("DRESKAN 1");
        m_dreskan_controller = true;
        m_current_column = column;
        result = generate_dreskan_data(true) && dreskan_check_status();
    }
    m_column_data.assign(n, nullptr);
    m_column_counts.assign(n, 0);
    return result;
}
