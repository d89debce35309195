// The SVF writer's TX7 members: WL selection, bulk erase, WL programming
// and read-back at a margin, the silicon-ID check and the security bit.
#include <algorithm>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_tx7_common.h"
#include "pgmio_svf_tx7_layout.h"

namespace {

const char* const SOURCE_SVF_TX7 = "pgm/pgmio/pgmio_svf";

// TX7 instruction codes.
enum : std::uint32_t {
    FLOOD = 18,
    WLSR_SELECT = 30,
    TM = 6,
    BE = 14,
    NTPW = 10,
    ADSR1 = 22,
    ADSR2 = 26,
    MCSC1 = 34,
    MCSC2 = 38,
    MARGIN_HIGH = 50,
    MARGIN_NORMAL = 58,
    MARGIN_LOW = 54
};

}  // namespace

// Gives null when the info, its tree or the tree's content is missing, so callers test one pointer
// instead of three conditions.
const PGMIO_PCF_FILE_INFO* pgmio_svf_first_record(const PGMIO_PCF_INFO* info)
{
    if (info == nullptr || info->get_tree() == nullptr || info->get_tree()->empty()) return nullptr;
    return info->get_tree()->front();
}

PGMIO_PCF_MAPPED_DATA* pgmio_svf_mapped_entry(const PGMIO_PCF_INFO* info)
{
    if (info == nullptr || info->get_mapped_tree() == nullptr) return nullptr;
    const auto& tree = *info->get_mapped_tree();
    // The index is compared with the tree size before use, so a device tree number past the end
    // yields null instead of reading outside the vector.
    return info->get_device_tree() < tree.size() ? tree[info->get_device_tree()] : nullptr;
}

const PGMIO_PCF_MAPPED_DATA* pgmio_svf_silicon_id_entry(const PGMIO_PCF_INFO* info, const PGMIO_PCF_FILE_INFO** record)
{
    const PGMIO_PCF_MAPPED_DATA* entry = pgmio_svf_mapped_entry(info);
    *record = pgmio_svf_first_record(info);
    // The record is stored before this test, so the caller's pointer is overwritten even when the
    // result is null; only a non-null return means that both can be used.
    if (entry != nullptr && *record != nullptr && entry->m_siid_records.size() >= 2) return entry;
    // The device's records carry no silicon-ID layout: the check cannot be
    // written for it.
    pgmio_post(pgmio_msg_svf_does_not_support(info != nullptr ? info->get_jtag_device_name() : ""));
    return nullptr;
}

const DIZ_IVOICE* pgmio_svf_device_at(const std::vector<PGM_CHAIN_ELEMENT*>* chain, std::uint32_t p)
{
    // Positions run opposite to the chain vector: with 4 elements, position 0 is index 3 and
    // position 3 is index 0. The range test has to come before the subtraction, which is unsigned
    // and would wrap for p equal to the size or larger.
    if (chain == nullptr || p >= chain->size() || (*chain)[chain->size() - 1 - p] == nullptr) return nullptr;
    return (*chain)[chain->size() - 1 - p]->get_device();
}

std::uint32_t pgmio_svf_n_labs(const PGMIO_PCF_INFO* info)
{
    const PGMIO_PCF_FILE_INFO* record = pgmio_svf_first_record(info);
    const PGMIO_DEVICE_CONSTANTS* constants = record != nullptr ? record->get_device_constants() : nullptr;
    // Zero stands for an unknown LAB count. The callers here pass the count, or half of it, on to
    // the bit-layout helpers without testing it themselves.
    return constants != nullptr ? constants->m_n_labs_in_device : 0;
}

// Shifts a word-line selection into the parts of the chain and records the word line in
// m_current_column. Programming and reading take no word-line argument but use that field, so this
// has to run before them.
bool PGMIO_SVF::svf_tx7_select_wl(std::int32_t wl)
{
    m_current_column = std::uint32_t(wl);
    load_ir(WLSR_SELECT, 5, nullptr, -1, false);
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    PGMIO_SVF_SCAN_STRINGS scan(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t length = get_element_operation_flag(p, wl, 0);
        // A length of 1 or less means the position takes no part in this operation; it keeps the
        // single zero bit set up by the constructor, which keeps the chain's scan aligned.
        if (length > 1) pgmio_tx7_wlsr(scan.take(p, length), length, std::uint32_t(wl));
    }
    // The instruction decides which data register the scan goes into, so WLSR_SELECT has to be
    // loaded before these bits and FLOOD only after them.
    load_dr(scan.lengths.data(), scan.tdi_pieces(), nullptr);
    load_ir(FLOOD, 5, nullptr, -1, false);
    return true;
}

// Fills the word-line select register with ones so that the erase acts on all word lines at once,
// applies the pulse, then shifts zeros to deselect them again.
bool PGMIO_SVF::svf_tx7_bulk_erase(std::uint32_t erase_pulse)
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    load_ir(FLOOD, 5, nullptr, -1, false);
    load_ir(WLSR_SELECT, 5, nullptr, -1, false);
    PGMIO_SVF_SCAN_STRINGS ones(n), zeros(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t length = get_element_operation_flag(p, -1, 0);
        if (length <= 1) continue;
        ones.take(p, length, true);
        zeros.take(p, length, false);
    }
    load_dr(ones.lengths.data(), ones.tdi_pieces(), nullptr);
    load_ir(TM, 5, nullptr, -1, false);
    load_ir(BE, 5, nullptr, -1, false);
    // The wait is the pulse times 1000, so 100 gives 100000. The product is 32-bit unsigned, which
    // limits erase_pulse to 4294967 before it wraps.
    load_ir(NTPW, erase_pulse * 1000, nullptr, -1, false);
    load_ir(FLOOD, 5, nullptr, -1, false);
    load_ir(WLSR_SELECT, 5, nullptr, -1, false);
    load_dr(zeros.lengths.data(), zeros.tdi_pieces(), nullptr);
    // After the zeros no word line is selected, and -1 records that; a new selection is needed
    // before programming or reading.
    m_current_column = std::uint32_t(-1);
    return true;
}

// Programs the selected word line in one pulse. The data is split over two registers, each holding
// one half of the LABs, and both must be loaded before the pulse starts.
bool PGMIO_SVF::svf_tx7_program_wl(const WORDS& data, const COUNTS& counts)
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    const std::uint32_t wl = m_current_column;
    for (std::uint32_t half = 0; half < 2; ++half) {
        // The strings are built afresh for each half, so no bits of the first half can remain in
        // the scan for the second.
        PGMIO_SVF_SCAN_STRINGS scan(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t length = get_element_operation_flag(p, std::int32_t(wl), 1);
            if (length <= 1) continue;
            const std::uint32_t labs = pgmio_svf_n_labs(m_pcf_info[p]);
            // The size tests come first, so data[p] and counts[p] are read only when the caller
            // supplied an entry for this position; a missing entry fails the check below.
            const bool ok = p < data.size() && p < counts.size() &&
                            pgmio_tx7_adsr(scan.take(p, length), length, labs / 2, data[p], counts[p], wl, half,
                                           pgmio_tx7_interleaved(int(m_pcf_info[p]->get_part_type())));
            PGMIO_CHECK(SOURCE_SVF_TX7, ok, "svf_tx7_program_wl");
        }
        load_ir(half == 0 ? ADSR1 : ADSR2, 5, nullptr, -1, false);
        load_dr(scan.lengths.data(), scan.tdi_pieces(), nullptr);
    }
    load_ir(TM, 5, nullptr, -1, false);
    load_ir(NTPW, m_program_pulse * 1000, nullptr, -1, false);
    load_ir(FLOOD, 5, nullptr, -1, false);
    return true;
}

// Reads the selected word line back and compares it with data under masks. Each half is read in
// several passes, and each pass relies on the bit pattern preloaded into that half's ADSR
// beforehand. m_bit_patterns therefore needs at least as many entries as there are passes.
bool PGMIO_SVF::svf_tx7_read_wl(const WORDS& data, const WORDS& masks, const COUNTS& counts)
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    const std::uint32_t wl = m_current_column;
    // Phase 2 reads at the high margin, phase 1 at the normal one, and any other value at the low
    // one.
    const std::uint32_t margin = m_verify_phase == 2 ? MARGIN_HIGH : m_verify_phase == 1 ? MARGIN_NORMAL : MARGIN_LOW;
    const std::uint32_t passes = pgmio_tx7_read_passes(wl);
    // Preload pattern r into both ADSRs (or one of them).
    auto preload = [&](std::uint32_t pattern, int which) {
        PGMIO_SVF_SCAN_STRINGS scan(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t length = get_element_operation_flag(p, std::int32_t(wl), 1);
            if (length <= 1) continue;
            const std::vector<std::uint8_t>& source = m_bit_patterns[pattern];
            // The pattern must cover the whole register: a 10-byte pattern serves lengths up to 80
            // bits, and 81 fails here before the copy could run past its end.
            PGMIO_CHECK(SOURCE_SVF_TX7, length <= source.size() * 8, "svf_tx7_read_wl");
            std::uint8_t* bits = scan.take(p, length);
            std::uint32_t to = 0, from = 0;
            copy_bits(bits, to, source.data(), from, length);
        }
        for (int half = 0; half < 2; ++half) {
            // A which of -1 loads both registers; 0 or 1 loads just that half and leaves the
            // pattern in the other untouched.
            if (which != -1 && which != half) continue;
            load_ir(half == 0 ? ADSR1 : ADSR2, 5, nullptr, -1, false);
            load_dr(scan.lengths.data(), scan.tdi_pieces(), nullptr);
        }
    };
    // Both halves start from pattern 0. With 4 passes, the first half then moves ADSR1 through
    // patterns 1, 2 and 3, while ADSR2 still holds pattern 0 when the second half begins.
    preload(0, -1);
    for (std::uint32_t half = 0; half < 2; ++half) {
        for (std::uint32_t pass = 0; pass < passes; ++pass) {
            PGMIO_SVF_SCAN_STRINGS scan(n);
            for (std::uint32_t p = 0; p < n; ++p) {
                const std::uint32_t length = get_element_operation_flag(p, std::int32_t(wl), 6);
                if (length <= 1) continue;
                const std::uint32_t labs = pgmio_svf_n_labs(m_pcf_info[p]);
                // This is a separate statement because it sizes both the data and the mask buffer;
                // the pointers to them in the next call are valid only afterwards.
                scan.take(p, length);
                const bool ok = p < data.size() && p < counts.size() &&
                                pgmio_tx7_mcsc(scan.tdi[p].data(), scan.mask[p].data(), length, labs / 2, data[p],
                                               p < masks.size() ? masks[p] : nullptr, counts[p], wl, pass, half,
                                               pgmio_tx7_interleaved(int(m_pcf_info[p]->get_part_type())));
                PGMIO_CHECK(SOURCE_SVF_TX7, ok, "svf_tx7_read_wl");
            }
            const std::uint32_t mcsc = half == 0 ? MCSC1 : MCSC2;
            // The margin instruction goes in before the MCSC instruction that selects the register
            // to read, so the MCSC one is still current when the data scan starts.
            load_ir(margin, 15, nullptr, -1, false);
            load_ir(mcsc, 5, nullptr, -1, false);
            read_dr(scan.lengths.data(), scan.tdi_pieces(), scan.mask_pieces(), nullptr);
            // The second read repeats the same expected bits and mask at the high margin, before
            // the preload for the next pass changes the pattern.
            if (m_verify_high_as_well) {
                load_ir(MARGIN_HIGH, 15, nullptr, -1, false);
                load_ir(mcsc, 5, nullptr, -1, false);
                read_dr(scan.lengths.data(), scan.tdi_pieces(), scan.mask_pieces(), nullptr);
            }
            // Nothing is preloaded after the last pass, and only the current half's register is
            // changed.
            if (pass + 1 < passes) preload(pass + 1, int(half));
        }
    }
    return true;
}

bool PGMIO_SVF::svf_tx7_create_silicon_id_vectors()
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    std::vector<std::vector<std::uint32_t>> expected(n), masks(n);
    WORDS data_p(n), mask_p(n);
    COUNTS counts(n, 1);
    for (std::uint32_t p = 0; p < n; ++p) {
        const bool part = get_element_operation_flag(p, -1, 0) > 1;
        expected[p].assign(part ? 80 : 1, 0);
        masks[p].assign(part ? 80 : 1, 0);
        counts[p] = part ? 80 : 1;
        // The pointers are taken before the words are filled in below, so the fill has to write
        // into these buffers without reallocating them.
        data_p[p] = expected[p].data();
        mask_p[p] = masks[p].data();
        if (!part) continue;
        const PGMIO_PCF_INFO* info = m_pcf_info[p];
        const PGMIO_PCF_FILE_INFO* record = nullptr;
        const PGMIO_PCF_MAPPED_DATA* entry = pgmio_svf_silicon_id_entry(info, &record);
        // The helper has already posted the message, and leaving here means that no scan of this
        // check has been written yet.
        if (entry == nullptr) return false;
        PGMIO_CHECK(SOURCE_SVF_TX7, entry->m_item_kind == 2, "svf_tx7_create_silicon_id_vectors");
        PGMIO_WL_SIID_RULES rules;
        // Folding follows the same part-type test as programming and read-back, so the expected
        // words match the bit order that the read uses.
        rules.folded = pgmio_tx7_interleaved(int(info->get_part_type()));
        PGMIO_CHECK(SOURCE_SVF_TX7,
                    pgmio_wl_siid_words(*entry, *record, pgmio_svf_n_labs(info), rules, expected[p], masks[p]),
                    "svf_tx7_create_silicon_id_vectors");
    }
    svf_tx7_select_wl(0);
    m_current_column = 0;
    const bool result = svf_tx7_read_wl(data_p, mask_p, counts);
    m_current_column = std::uint32_t(-1);
    return result;
}

// Chooses the word-line selection by the operation mask, which must equal exactly 1, 8 or 16;
// combined bits such as 17 end in the internal error.
bool PGMIO_SVF::select_wl_by_mode(std::int32_t wl)
{
    switch (m_operation_mask) {
        case 1:
            return svf_tx7_select_wl(wl);
        case 8:
            return svf_tx7ae_select_wl(wl, true);
        case 16:
            return member(PGMIO_SVF_MEMBER::krd_select_wl, wl);
        default:
            pgmio_internal_error("illegal mode", SOURCE_SVF_TX7, __LINE__);
    }
}

// Programs the word line chosen beforehand through select_wl_by_mode. Masks 1 and 16 have a
// programming path here; other values end in the internal error.
bool PGMIO_SVF::program_wl_by_mode(const WORDS& data, const COUNTS& counts)
{
    switch (m_operation_mask) {
        case 1:
            return svf_tx7_program_wl(data, counts);
        case 16: {
            // The configuration devices' program member reads the column
            // of the writer.
            m_column_data.assign(data.begin(), data.end());
            // Data and counts are both stored before the member runs. The data entries are
            // pointers, so the caller's word buffers must stay alive during the call.
            m_column_counts = counts;
            return member(PGMIO_SVF_MEMBER::generate_krd_data, 0, true);
        }
        default:
            pgmio_internal_error("illegal mode", SOURCE_SVF_TX7, __LINE__);
    }
}

// Programs all-zero words on the word line of the security record, with one selection and one
// programming step for the whole chain.
bool PGMIO_SVF::security_eeprom()
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    std::vector<std::vector<std::uint32_t>> zeros(n);
    WORDS data(n, nullptr);
    COUNTS counts(n, 0);
    // The type is 64 bits wide so that -1, meaning none found yet, stays distinct from any
    // unsigned 32-bit word line.
    std::int64_t wl = -1;
    for (std::uint32_t p = 0; p < n; ++p) {
        if (get_element_operation_flag(p, -1, 0) <= 1) continue;
        const PGMIO_PCF_MAPPED_DATA* entry = pgmio_svf_mapped_entry(m_pcf_info[p]);
        PGMIO_CHECK(SOURCE_SVF_TX7, entry != nullptr && entry->m_security_records.size() == 1, "security_eeprom");
        const PGMIO_PCF_WL_RECORD& record = entry->m_security_records.front();
        PGMIO_CHECK(SOURCE_SVF_TX7, wl == -1 || wl == std::int64_t(record.m_wl), "security_eeprom");
        wl = record.m_wl;
        // At least one word is allocated so that data[p] points to real storage even for a record
        // of zero words; the count passed on stays zero.
        zeros[p].assign(std::max<std::uint32_t>(record.m_n_words, 1), 0);
        data[p] = zeros[p].data();
        counts[p] = record.m_n_words;
    }
    // With no participating position there is nothing to program, and that counts as success.
    if (wl == -1) return true;
    if (!select_wl_by_mode(std::int32_t(wl))) return false;
    return program_wl_by_mode(data, counts);
}
