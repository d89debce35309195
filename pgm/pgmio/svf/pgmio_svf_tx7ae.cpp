// The SVF writer's TX7AE members: bulk erase, WL selection, the data
// register scans of programming and verification, the silicon-ID check and
// the security bits.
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

// Writes the TX7AE steps as instruction and data scans. svf_tx7ae_select_wl stores the WL in
// m_current_column and notes in m_tx7ae_select_scanned whether a select scan went out;
// svf_generate_tx7ae_data reads both, so it has to follow a select. That method lays each device's
// words out as a register image, then either compares it in a read scan or loads it and gives the
// program pulse. The silicon-ID check and the security step prepare their own words and go through
// the same pair. The silicon-ID step can also clear m_tx7ae_per_wl and m_tx7ae_rev0, which changes
// the scans of later programming.
const char* const SOURCE_SVF_TX7AE = "pgm/pgmio/pgmio_svf";

enum : std::uint32_t { WL_SELECT = 14, ERASE = 10, PROGRAM = 18 };

std::uint32_t margin_instruction(int phase)
{
    // Programming without m_tx7ae_rev0 loads this code too, to shift its data in before the
    // program instruction.
    return phase == 2 ? 26 : phase == 1 ? 22 : 30;
}

// The silicon-ID words (expected and mask, G + 80) of a TX7AE device; with
// rom_cells every bit of every silicon-ID word is masked (the ROM's cells).
bool tx7ae_silicon_id_layout(const PGMIO_PCF_INFO* info, const DIZ_IVOICE* device, std::uint32_t gia, bool per_wl,
                             bool rom_cells, std::vector<std::uint32_t>& expected, std::vector<std::uint32_t>& masks)
{
    const PGMIO_PCF_FILE_INFO* record = nullptr;
    const PGMIO_PCF_MAPPED_DATA* entry = pgmio_svf_silicon_id_entry(info, &record);
    if (entry == nullptr) return false;
    const int die = device != nullptr ? int(device->get_die_type()) : 0;
    PGMIO_WL_SIID_RULES rules;
    rules.tx7ae = true;
    rules.family = device != nullptr ? int(device->get_family_type()) : 0;
    rules.user44_per_wl = device != nullptr && int(device->get_user_family_type()) == 44 && per_wl;
    rules.folded = die == 555 || die == 562 || die == 567;
    rules.rom_cells = rom_cells;
    // pgmio_wl_siid_words takes its word count from this size and resizes masks to match.
    expected.assign(gia + 80, 0);
    PGMIO_CHECK(SOURCE_SVF_TX7AE, pgmio_wl_siid_words(*entry, *record, pgmio_svf_n_labs(info), rules, expected, masks),
                "svf_tx7ae_create_silicon_id_vectors");
    return true;
}

}  // namespace

bool PGMIO_SVF::svf_tx7ae_bulk_erase(std::uint32_t erase_pulse)
{
    load_ir(ERASE, erase_pulse * 1000, nullptr, -1, false);
    // Column 0 makes the next select send its scan, because the shortcut in svf_tx7ae_select_wl
    // needs a previous WL above 1.
    m_current_column = 0;
    return true;
}

bool PGMIO_SVF::svf_tx7ae_select_wl(std::int32_t wl, bool full)
{
    const std::int32_t previous = std::int32_t(m_current_column);
    m_current_column = std::uint32_t(wl);
    m_tx7ae_select_scanned = false;
    // WL 3 after WL 2 goes without a scan; WL 2 after WL 1, a jump or a repeat does not. The
    // shortcut relies on the data scan having moved the device on to the next WL.
    if (!full && previous > 1 && wl == previous + 1) return true;
    m_tx7ae_select_scanned = true;
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    PGMIO_SVF_SCAN_STRINGS scan(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t length = get_element_operation_flag(p, wl, 0);
        if (length <= 1) continue;
        std::uint8_t* bits = scan.take(p, length);
        const std::uint32_t at = length - std::uint32_t(wl) - 1;
        // WL 0 is the last bit: with length 100, WL 3 sets bit 96. For a WL past the end, at has
        // wrapped and this test keeps it from being used.
        if (std::uint32_t(wl) < length) bits[at / 8] = std::uint8_t(bits[at / 8] | (1u << (at % 8)));
    }
    load_ir(WL_SELECT, 5, nullptr, -1, false);
    load_dr(scan.lengths.data(), scan.tdi_pieces(), nullptr);
    return true;
}

bool PGMIO_SVF::svf_generate_tx7ae_data(const WORDS& data, const WORDS& masks, const COUNTS& counts, bool programming,
                                        bool silicon_id)
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    const std::uint32_t wl = m_current_column;
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    // Copied at entry, because the select that follows the data scan below sets the member again.
    const bool selected = m_tx7ae_select_scanned;
    // Mended: above WL 2 a WL reached by a select scan gets its instruction too (its scan went to the select register).
    if (wl < 3 || (programming && m_tx7ae_per_wl) || selected) {
        // Every TX7AE device with programming data takes part, whatever
        // its data at this WL.
        m_current_column = std::uint32_t(-1);
        // With rev0 the data is shifted in under the program instruction itself; otherwise it goes
        // in under a margin instruction and the program instruction follows later.
        if (programming && m_tx7ae_rev0) {
            m_ir_without_wait = true;
            load_ir(PROGRAM, 0, nullptr, -1, false);
            m_ir_without_wait = false;
        } else {
            load_ir(margin_instruction(m_verify_phase), 5, nullptr, -1, false);
        }
        // The next svf_tx7ae_select_wl compares its WL with this member, so the real value has to
        // be back.
        m_current_column = wl;
    }
    PGMIO_SVF_SCAN_STRINGS scan(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t gia = get_element_operation_flag(p, std::int32_t(wl), 2);
        const std::uint32_t length = get_element_operation_flag(p, std::int32_t(wl), 6);
        if (length <= 1) {
            // A device with loaded data but none at this WL shifts ones.
            const std::uint32_t full = get_element_operation_flag(p, -1, 6);
            if (full > 1) scan.take(p, full, true);
            continue;
        }
        const std::uint32_t labs = pgmio_svf_n_labs(m_pcf_info[p]);
        PGMIO_CHECK(SOURCE_SVF_TX7AE, gia + 80 * labs == length && p < data.size() && p < counts.size(),
                    "svf_generate_tx7ae_data");
        // Scan positions run against the chain order: with three devices, position 0 is chain[2].
        const PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
        const int die = element.get_device() != nullptr ? int(element.get_device()->get_die_type()) : 0;
        const PGMIO_PCF_FILE_INFO* record = pgmio_svf_first_record(m_pcf_info[p]);
        bool ok = pgmio_tx7ae_register(scan.take(p, length), gia, labs, data[p], counts[p], die, record);
        // The mask takes the same layout as the data, so the compare bits line up. A verify with
        // no mask words for this position fails, since pgmio_tx7ae_register refuses null words.
        if (ok && !programming)
            ok = pgmio_tx7ae_register(scan.mask[p].data(), gia, labs, p < masks.size() ? masks[p] : nullptr, counts[p],
                                      die, record);
        // The silicon-ID check is exempt: it reads these very cells and would otherwise compare
        // none of them.
        if (ok && !programming && !silicon_id && wl == 1) {
            // Mended: WL 1's silicon-ID cells hold the device's own ID, not the file's data; the verify leaves them
            // out, every bit of every silicon-ID word (not only the bits the ID check compares).
            std::vector<std::uint32_t> id, id_mask;
            ok = tx7ae_silicon_id_layout(m_pcf_info[p], element.get_device(), gia, m_tx7ae_per_wl, true, id, id_mask);
            std::vector<std::uint8_t> id_bits((length + 7) / 8);
            // The ID mask is in data words, so it goes through the register layout before it can
            // be taken out of the scan mask.
            ok = ok && pgmio_tx7ae_register(id_bits.data(), gia, labs, id_mask.data(), std::uint32_t(id_mask.size()),
                                            die, record);
            for (std::uint32_t i = 0; ok && i < id_bits.size(); ++i)
                scan.mask[p][i] = std::uint8_t(scan.mask[p][i] & ~id_bits[i]);
        }
        PGMIO_CHECK(SOURCE_SVF_TX7AE, ok, "svf_generate_tx7ae_data");
    }
    if (!programming) {
        read_dr(scan.lengths.data(), scan.tdi_pieces(), scan.mask_pieces(), nullptr);
        return true;
    }
    load_dr(scan.lengths.data(), scan.tdi_pieces(), nullptr);
    // Rev0 outside the per-WL mode skips this: its program instruction was loaded ahead of the
    // data, so only the pulse is left.
    if (!m_tx7ae_rev0 || m_tx7ae_per_wl) {
        // The data scan under a read instruction moves the device on: the WL is selected again.
        if (wl <= 2 || m_tx7ae_per_wl || selected) {
            svf_tx7ae_select_wl(std::int32_t(wl), true);
            if (m_tx7ae_per_wl) runtest("IDLE", 1000, "IDLE", nullptr);
        }
        // Mended: above WL 2 the pulse wrote nothing without the program instruction after the data.
        m_ir_without_wait = true;
        load_ir(PROGRAM, 0, nullptr, -1, false);
        m_ir_without_wait = false;
    }
    runtest("IDLE", m_program_pulse * 1000, "IDLE", nullptr);
    return true;
}

bool PGMIO_SVF::svf_tx7ae_create_silicon_id_vectors()
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    bool any_44 = false;
    for (const PGM_CHAIN_ELEMENT* element : chain)
        if (element->get_device() != nullptr && int(element->get_device()->get_user_family_type()) == 44) any_44 = true;
    // The change outlasts this call: later data scans read the same member.
    if (!any_44) m_tx7ae_per_wl = false;
    std::vector<std::vector<std::uint32_t>> expected(n), masks(n);
    WORDS data_p(n), mask_p(n);
    COUNTS counts(n, 1);
    for (std::uint32_t p = 0; p < n; ++p) {
        // A device that takes no part keeps one zero word, so each position has a valid pointer
        // and count.
        expected[p].assign(1, 0);
        masks[p].assign(1, 0);
        if (get_element_operation_flag(p, -1, 0) > 1) {
            if (!tx7ae_silicon_id_words(p, expected[p], masks[p])) return false;
            const DIZ_IVOICE* device = chain[n - 1 - p]->get_device();
            // One such device switches the whole chain to loading the program instruction after
            // the data.
            if (device != nullptr && int(device->get_user_family_type()) == 44 && m_tx7ae_per_wl) m_tx7ae_rev0 = false;
        }
        counts[p] = std::uint32_t(expected[p].size());
        // Points into the vector's storage, so it is taken after the words are filled, and the
        // vectors must not be resized before the scan is generated.
        data_p[p] = expected[p].data();
        mask_p[p] = masks[p].data();
    }
    // Forced, so that WL 1 is selected whatever came before; the data step then takes its WL from
    // m_current_column.
    svf_tx7ae_select_wl(1, true);
    return svf_generate_tx7ae_data(data_p, mask_p, counts, false, true);
}

bool PGMIO_SVF::tx7ae_silicon_id_words(std::uint32_t p, std::vector<std::uint32_t>& expected,
                                       std::vector<std::uint32_t>& masks)
{
    // With rom_cells false the masks follow the record rules, so only the bits meant for
    // comparison are checked.
    return tx7ae_silicon_id_layout(m_pcf_info[p], pgmio_svf_device_at(m_device_chain, p),
                                   get_element_operation_flag(p, -1, 2), m_tx7ae_per_wl, false, expected, masks);
}

bool PGMIO_SVF::svf_tx7ae_security_eeprom()
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    std::vector<std::vector<std::uint32_t>> words(n);
    WORDS data(n);
    COUNTS counts(n, 1);
    std::int64_t wl = -1;
    for (std::uint32_t p = 0; p < n; ++p) {
        const bool secured = get_element_operation_flag(p, -1, 0) > 1;
        const std::uint32_t gia = secured ? get_element_operation_flag(p, -1, 2) : 0;
        counts[p] = secured ? gia + 80 : 1;
        // Words that no security record covers stay all ones.
        words[p].assign(counts[p], secured ? 0xFFFFFFFFu : 0u);
        data[p] = words[p].data();
        if (!secured) continue;
        const PGMIO_PCF_MAPPED_DATA* entry = pgmio_svf_mapped_entry(m_pcf_info[p]);
        PGMIO_CHECK(SOURCE_SVF_TX7AE, entry != nullptr, "svf_tx7ae_security_eeprom");
        for (const PGMIO_PCF_WL_RECORD& r : entry->m_security_records) {
            // The sum is taken in 64 bits so that a large first word cannot wrap past the limit;
            // the last condition keeps the copy inside r.m_words.
            PGMIO_CHECK(SOURCE_SVF_TX7AE,
                        r.m_wl == 1 && std::uint64_t(r.m_first_word) + r.m_n_words <= counts[p] &&
                            r.m_n_words <= r.m_words.size(),
                        "svf_tx7ae_security_eeprom");
            std::copy(r.m_words.begin(), r.m_words.begin() + r.m_n_words, words[p].begin() + r.m_first_word);
            wl = r.m_wl;
        }
    }
    // One copied record makes this WL 1; without any, WL 0 is selected.
    svf_tx7ae_select_wl(std::int32_t(wl == -1 ? 0 : wl), true);
    // The data also fills the mask argument, which programming does not read.
    return svf_generate_tx7ae_data(data, data, counts, true);
}

bool PGMIO_SVF::svf_tx7ae_program_done_bits()
{
    // Done bits come from data fields flagged 0x800; the mapped data of
    // this library carries no done-bit entries, so a device whose records
    // have such fields is refused rather than left unprogrammed.
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    for (std::uint32_t p = 0; p < n; ++p) {
        if (get_element_operation_flag(p, -1, 0) <= 1) continue;
        const PGMIO_PCF_FILE_INFO* record = pgmio_svf_first_record(m_pcf_info[p]);
        if (record == nullptr || record->get_data_fields() == nullptr) continue;
        // The first flagged field returns false at once, leaving later positions unchecked. No
        // scan is written in either case.
        for (const PGMIO_PCF_FIELD* field : *record->get_data_fields())
            if (field != nullptr && (field->get_flags() & 0x800u) != 0) {
                pgmio_post(pgmio_msg_svf_does_not_support(m_pcf_info[p]->get_jtag_device_name()));
                return false;
            }
    }
    return true;
}
