// The SVF writer's generic vector steps: silicon ID, bulk erase, blank
// check, program and verify column loops, the I/O clamp and the done bits,
// each dispatched by the mode word to the device-family members.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_tx7_common.h"
#include "pgmio_svf_tx7_layout.h"

namespace {

// Sequences an SVF operation as silicon ID, then erase, blank check, program, verify, security bit
// and done bits as the operation asks, and picks the family's routine by m_operation_mask.
// Families worked by columns go through loops in which load_column points m_column_data,
// m_column_masks and m_column_counts into the mapped records; the routines behind member read
// those fields. Flags such as m_programming and m_blank_checking tell shared routines which step
// they serve, so they have to be set before the call and cleared after it. Steps return false to
// stop the sequence.
const char* const SOURCE_SVF_STEPS = "pgm/pgmio/pgmio_svf";

using M = PGMIO_SVF_MEMBER;

// The column item of a position's mapped record; null when it has none.
PGMIO_PCF_MAPPED_COLUMN* column_item(const PGMIO_PCF_INFO* info, std::uint32_t column)
{
    // Callers treat null as nothing to do at this position, so a missing record, a tree index out
    // of range and a column past the end all end up the same way.
    if (info == nullptr || info->get_mapped_tree() == nullptr) return nullptr;
    const auto& tree = *info->get_mapped_tree();
    if (info->get_device_tree() >= tree.size() || tree[info->get_device_tree()] == nullptr) return nullptr;
    const PGMIO_PCF_MAPPED_DATA& entry = *tree[info->get_device_tree()];
    if (column >= entry.m_array_columns.size()) return nullptr;
    return entry.m_array_columns[column];
}

// The security bit that verify and blank check leave out, by part type: the
// column, the word and the bit.
struct SECURITY_BIT {
    std::uint32_t column;
    std::uint32_t word;
    std::uint32_t bit;
};

// False for a part type without one.
bool security_bit(int part_type, SECURITY_BIT& out)
{
    // The bit is given as a mask, not as an index: part type 569 leaves out 0x2, bit 1 of word 3
    // in column 146.
    switch (part_type) {
        case 558:
        case 574:
            out = {151, 3, 0x200};
            return true;
        case 569:
            out = {146, 3, 0x2};
            return true;
        case 570:
            out = {138, 1, 0x8};
            return true;
        case 571:
            out = {151, 3, 0x40};
            return true;
        case 572:
        case 573:
            out = {151, 3, 0x100};
            return true;
        default:
            return false;
    }
}

// Clears the part's security bit in the verify mask (verify) or in the
// erased content (blank check).
void clear_security_bit(const PGMIO_PCF_INFO* info, const SECURITY_BIT& b, bool erased_content)
{
    // The mapped record itself is changed, so the bit stays cleared for later passes; clearing it
    // again changes nothing. A blank check has to clear program_mask because load_column then uses
    // it as both data and mask.
    PGMIO_PCF_MAPPED_COLUMN* item = column_item(info, b.column);
    if (item == nullptr || b.word >= item->m_rows) return;
    (erased_content ? item->program_mask() : item->used_mask())[b.word] &= ~b.bit;
}

// The done-bit entries of a KRD PROM's mapped record (column 0) leave word 1
// of the verify mask.
void clear_done_bits(const PGMIO_PCF_INFO* info)
{
    PGMIO_PCF_MAPPED_COLUMN* item = column_item(info, 0);
    if (item == nullptr) return;
    // column_item has returned an item, so the tree and its entry are known to exist and are used
    // here without further tests.
    const auto& tree = *info->get_mapped_tree();
    for (PGMIO_PCF_MAPPED_COLUMN* done : tree[info->get_device_tree()]->m_group_c) {
        PGMIO_CHECK(SOURCE_SVF_STEPS, done != nullptr && done->m_first == 0, "create_verify_vectors");
        // The bits to drop come from word 0 of the done entry but are cleared in word 1 of column
        // 0, so a column with fewer than two rows is passed over.
        if (item->m_rows < 2 || done->m_third == 0) continue;
        item->used_mask()[1] &= ~done->used_mask()[0];
    }
}

// The silicon-ID ROM cells of a TX7 device's WL 0 leave its read mask
// (verify) or its erased content (blank check): they read the device's own
// silicon ID, not the file's data (the STAPL file leaves them out the same
// way). The blank check leaves out every cell of the ROM.
void clear_silicon_id_cells(const PGMIO_PCF_INFO* info, const DIZ_IVOICE* device, bool erased_content)
{
    PGMIO_PCF_MAPPED_COLUMN* item = column_item(info, 0);
    const PGMIO_PCF_MAPPED_DATA* entry = pgmio_svf_mapped_entry(info);
    const PGMIO_PCF_FILE_INFO* record = pgmio_svf_first_record(info);
    // With fewer than two silicon-ID records there are no cells to work out, and the masks stay as
    // they are.
    if (item == nullptr || entry == nullptr || record == nullptr || entry->m_siid_records.size() < 2) return;
    PGMIO_WL_SIID_RULES rules;
    rules.family = device != nullptr ? int(device->get_family_type()) : 0;
    rules.folded = pgmio_tx7_interleaved(int(info->get_part_type()));
    rules.rom_cells = erased_content;
    // Only masks is used afterwards; each of its set bits marks a cell to leave out of the
    // comparison. The loop below stops at the shorter of the column and the mask list.
    std::vector<std::uint32_t> expected(80, 0), masks;
    if (!pgmio_wl_siid_words(*entry, *record, pgmio_svf_n_labs(info), rules, expected, masks)) return;
    std::uint32_t* cleared = erased_content ? item->program_mask() : item->used_mask();
    for (std::uint32_t w = 0; w < item->m_rows && w < masks.size(); ++w) cleared[w] &= ~masks[w];
}

}  // namespace

// Routes a step to its family routine in a fixed order: the TX7 and TX7AE routines first, then
// m_seam if one is set, then sfl_member, then the KRD and Brevako routines. An installed seam thus
// takes over whatever the first switch did not return from. value carries a column, a pulse or a
// phase depending on the member, and flag separates programming from reading where a routine does
// both.
bool PGMIO_SVF::member(PGMIO_SVF_MEMBER which, std::int64_t value, bool flag)
{
    PGMIO_SVF_MEMBER_CALL call{which, value, flag, &m_column_data, &m_column_masks, &m_column_counts};
    // Copies the pointers, not the words, to get the pointer-to-const list that the read routines
    // take.
    const WORDS masks(m_column_masks.begin(), m_column_masks.end());
    switch (which) {
        case M::svf_tx7_select_wl:
            return svf_tx7_select_wl(std::int32_t(value));
        case M::svf_tx7_bulk_erase:
            return svf_tx7_bulk_erase(std::uint32_t(value));
        case M::svf_tx7_program_wl:
            return svf_tx7_program_wl(m_column_data, m_column_counts);
        case M::svf_tx7_read_wl:
            return svf_tx7_read_wl(m_column_data, masks, m_column_counts);
        case M::svf_tx7_create_silicon_id_vectors:
            return svf_tx7_create_silicon_id_vectors();
        case M::security_eeprom:
            return security_eeprom();
        case M::svf_tx7ae_select_wl:
            return svf_tx7ae_select_wl(std::int32_t(value), false);
        case M::svf_tx7ae_bulk_erase:
            return svf_tx7ae_bulk_erase(std::uint32_t(value));
        case M::svf_generate_tx7ae_data:
            return svf_generate_tx7ae_data(m_column_data, masks, m_column_counts, flag);
        case M::svf_tx7ae_create_silicon_id_vectors:
            return svf_tx7ae_create_silicon_id_vectors();
        case M::svf_tx7ae_security_eeprom:
            return svf_tx7ae_security_eeprom();
        case M::program_done_bits:
            // Done bits are shared by several modes: mode 8 is answered here, mode 16 further
            // down, and other modes fall through to the seam, sfl_member or the refusal at the
            // end.
            if (m_operation_mask == 8) return svf_tx7ae_program_done_bits();
            break;
        default:
            break;
    }
    if (m_seam != nullptr) return m_seam->call(*this, call);
    // An empty optional means that sfl_member does not handle this member, which differs from a
    // step that ran and returned false.
    if (const std::optional<bool> done = sfl_member(call)) return *done;
    switch (which) {
        case M::krd_select_wl:
            return krd_select_wl(std::int32_t(value));
        case M::krd_bulk_erase:
            return krd_bulk_erase(std::uint32_t(value));
        case M::krd_check_status:
            return krd_check_status();
        case M::krd_create_silicon_id_vectors:
            return krd_create_silicon_id_vectors();
        case M::generate_krd_data:
            return generate_krd_data(flag);
        case M::program_done_bits:
            if (m_operation_mask == 16) return configuration_prom_done_bits();
            break;
        case M::generate_brevako_data:
            return generate_brevako_data();
        case M::generate_brevako_pgm_done_data:
            return generate_brevako_pgm_done_data();
        case M::generate_brevako_siid:
            return generate_brevako_siid();
        case M::brevako_bulk_erase:
            return brevako_bulk_erase(std::uint32_t(value));
        case M::kron_and_keldravonn_phases:
            return phase_by_mode(std::uint32_t(value));
        default:
            break;
    }
    // A family whose algorithm is not part of this library yet: the driver
    // refuses its devices before a file is opened, so this is reached only
    // by a caller that runs the steps by hand.
    std::string device;
    if (m_device_chain != nullptr && !m_device_chain->empty() && m_device_chain->front()->get_device() != nullptr)
        device = m_device_chain->front()->get_device()->get_name();
    pgmio_post(pgmio_msg_svf_does_not_support(device));
    return false;
}

bool PGMIO_SVF::create_vectors()
{
    const std::uint32_t mode = m_operation_mask;
    // bulk_erase leaves this phase set when it fails, so it is cleared before a new sequence
    // starts.
    set_phase(PHASE_BULK_ERASE, false);
    m_verify_phase = 1;
    // The silicon ID is checked before any other step, so nothing is erased or programmed if its
    // vectors cannot be made.
    if (!create_silicon_id_vectors()) return false;
    // With the enhanced loader, 4-byte addressing is requested once here, ahead of both program
    // and verify.
    if (mode == 128 && m_sfl_enhanced_ip && !member(M::sfl_enable_4byte_addressing, 1)) return false;
    bool result = true;
    switch (m_operation) {
        case SVFE_OP_PROGRAM:
            result = create_program_vectors();
            break;
        case SVFE_OP_SILICON_ID:
            result = true;
            break;
        case SVFE_OP_VERIFY:
            banner("VERIFY");
            result = create_verify_vectors();
            break;
        default:
            pgmio_internal_error("create_vectors", SOURCE_SVF_STEPS, __LINE__);
    }
    m_verify_high_as_well = false;
    return result;
}

// Runs the steps in the order the device needs: erase, optional blank check, data, verify,
// security bit and, last, the done bits. The verify passes come before the done bits, so they
// still see the state the data alone has left.
bool PGMIO_SVF::create_program_vectors()
{
    const std::uint32_t mode = m_operation_mask;
    const bool single = mode != 8 && mode != 16;
    if (mode == 128 && !member(M::sfl_program_preparation)) return false;
    banner("BULK ERASE");
    if (!bulk_erase(m_erase_pulse)) return false;
    if (m_blank_check) {
        banner("BLANK CHECK");
        // The phase has to be set before the check is built: 1 for mode 16, 2 for the others.
        m_verify_phase = mode == 16 ? 1 : 2;
        bool ok = create_blank_check_vectors();
        if (ok && mode == 16) ok = member(M::krd_check_status);
        if (!ok) return false;
    }
    banner("PROGRAM");
    // The same loader and Brevako members serve programming, blank check and verify. This flag
    // selects programming, so it is raised only around the data step and is down again before
    // verify.
    m_programming = true;
    bool result = true;
    if (mode == 128) {
        result = member(m_sfl_enhanced_ip ? M::generate_sfl_enhanced_data : M::generate_sfl_data);
    } else if (mode == 64) {
        result = member(M::generate_brevako_data);
    } else {
        result = column_loop();
    }
    m_programming = false;
    if (mode == 16 && result) result = member(M::krd_check_status);
    // Programming has moved the current column, so it goes back to its start value before verify:
    // -1 for mode 1, 0 for the others.
    m_current_column = mode == 1 ? std::uint32_t(-1) : 0;

    if (result) {
        // Mode 8 verifies twice, as VERIFY LOW with phase 0 and VERIFY HIGH with phase 2. Mode 16
        // skips this first pass and verifies once below with phase 1, followed by a status check.
        // The remaining modes do one pass with phase 0 and m_verify_high_as_well set.
        if (mode != 16) {
            banner(std::string("VERIFY") + (single ? "" : " LOW"));
            m_verify_phase = 0;
            m_verify_high_as_well = single;
            result = create_verify_vectors();
            m_verify_high_as_well = false;
        }
        if (result && (mode == 8 || mode == 16)) {
            banner(std::string("VERIFY") + (mode == 8 ? " HIGH" : ""));
            m_verify_phase = mode == 8 ? 2 : 1;
            result = create_verify_vectors();
            if (result && mode == 16) result = member(M::krd_check_status);
        }
    }
    bool security = false;
    // One participating position that asks for security is enough to run the step for the chain.
    for (std::uint32_t p = 0; p < m_dr_lengths.size(); ++p)
        if (takes_part(p, std::uint32_t(-1)) && asks_security(p)) security = true;
    if (result && security) {
        banner("PROGRAMMING SECURITY BIT");
        set_phase(PHASE_SECURITY, true);
        result = member(mode == 8 ? M::svf_tx7ae_security_eeprom : M::security_eeprom);
        set_phase(PHASE_SECURITY, false);
    }
    const bool done = program_done();
    return result && done;
}

// Points the column fields at one column's words for each position. A position that takes no part
// or has no such column keeps null pointers and a count of 0, which the loops read as no data. The
// pointers refer to the mapped records and own nothing, and they are replaced by the next call.
void PGMIO_SVF::load_column(std::uint32_t column, std::uint32_t kind, int words)
{
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    m_column_data.assign(n, nullptr);
    m_column_masks.assign(n, nullptr);
    m_column_numbers.assign(n, 0);
    m_column_counts.assign(n, 0);
    for (std::uint32_t p = 0; p < n; ++p) {
        // A flag of 0 or 1 means that the position has no data for this column.
        if (get_element_operation_flag(p, std::int32_t(column), kind) <= 1) continue;
        PGMIO_PCF_MAPPED_COLUMN* item = column_item(m_pcf_info[p], column);
        if (item == nullptr) continue;
        m_column_counts[p] = item->m_rows;
        m_column_numbers[p] = 0;
        if (words == 0) {
            m_column_data[p] = item->data();
            m_column_masks[p] = item->used_mask();
        } else {
            // The blank check: the erased content is both data and mask.
            m_column_data[p] = item->program_mask();
            m_column_masks[p] = item->program_mask();
        }
    }
}

bool PGMIO_SVF::column_loop()
{
    const std::uint32_t mode = m_operation_mask;
    bool result = true;
    for (std::uint32_t c = 0; result && c < m_column_count; ++c) {
        load_column(c, mode == 4 ? 8 : 0, 0);
        const bool any = std::any_of(m_column_data.begin(), m_column_data.end(), [](auto* d) { return d != nullptr; });
        // A column that no position has data for gets no address and no program vectors.
        if (!any) continue;
        // Column 0 in mode 16 needs no select step here; the current column is set directly
        // instead.
        if (c == 0 && mode == 16)
            m_current_column = 0;
        else if (!set_column_address(std::int32_t(c)))
            return false;
        std::vector<const std::uint32_t*> data(m_column_data.begin(), m_column_data.end());
        result = program_bytes_on_column(data, m_column_counts);
    }
    return result;
}

bool PGMIO_SVF::verify_column_loop(bool blank_check)
{
    const std::uint32_t mode = m_operation_mask;
    bool result = true;
    // Marks the selects as made for reading. It has to be lowered on every way out, which is why a
    // failed select leaves by break and not by return.
    m_reading_columns = true;
    for (std::uint32_t c = 0; result && c < m_column_count; ++c) {
        load_column(c, 0, blank_check ? 1 : 0);
        const bool any = std::any_of(m_column_data.begin(), m_column_data.end(), [](auto* d) { return d != nullptr; });
        if (!any) continue;
        switch (mode) {
            case 1:
                result = member(M::svf_tx7_select_wl, c);
                break;
            case 8:
                result = member(M::svf_tx7ae_select_wl, c);
                break;
            case 16:
                result = member(M::krd_select_wl, c);
                break;
            default:
                pgmio_internal_error("illegal mode", SOURCE_SVF_STEPS, __LINE__);
        }
        if (!result) break;
        std::vector<const std::uint32_t*> data(m_column_data.begin(), m_column_data.end());
        std::vector<const std::uint32_t*> masks(m_column_masks.begin(), m_column_masks.end());
        result = read_bytes_on_column(data, masks, m_column_numbers, m_column_counts);
    }
    m_reading_columns = false;
    // Puts the column back to its start value, as after programming, so that a following pass does
    // not begin at the last column read.
    m_current_column = mode == 1 ? std::uint32_t(-1) : 0;
    return result;
}

bool PGMIO_SVF::create_verify_vectors()
{
    const std::uint32_t mode = m_operation_mask;
    if (mode == 128) return member(m_sfl_enhanced_ip ? M::generate_sfl_enhanced_data : M::generate_sfl_data);
    if (mode == 64) return member(M::generate_brevako_data);
    // Before reading, the cells that cannot match the file are taken out of the verify masks. An
    // unsupported part type is refused in this loop, before any column read is written.
    if (mode == 1 || mode == 16) {
        for (std::uint32_t p = 0; p < m_dr_lengths.size(); ++p) {
            if (!takes_part(p, std::uint32_t(-1)) || m_pcf_info[p] == nullptr) continue;
            const PGMIO_PCF_INFO* info = m_pcf_info[p];
            const int type = int(info->get_part_type());
            SECURITY_BIT bit;
            if (security_bit(type, bit)) {
                clear_security_bit(info, bit, false);
                // Mended: WL 0's silicon-ID cells were compared with the
                // file's data, so every read of a programmed TX7 device failed.
                if (mode == 1) clear_silicon_id_cells(info, pgmio_svf_device_at(m_device_chain, p), false);
            } else if (type == 322) {
                // Mended: a verify file leaves the done bit out (it is
                // programmed after the data, so a programmed PROM has it
                // cleared); it was compared with the data's value.
                if (m_operation == SVFE_OP_VERIFY) clear_done_bits(info);
            } else {
                // Mended: a shipped device of an unknown part type is refused, not an internal error.
                pgmio_post(pgmio_msg_svf_does_not_support(info->get_jtag_device_name()));
                return false;
            }
        }
    }
    return verify_column_loop(false);
}

bool PGMIO_SVF::create_blank_check_vectors()
{
    // Uses the verify paths with m_blank_checking raised: the loader members then expect erased
    // flash, and the column loop compares against program_mask. Modes 8 and 16 go straight to the
    // loop, while mode 1 first drops its security bit and silicon-ID cells.
    const std::uint32_t mode = m_operation_mask;
    m_blank_checking = true;
    bool result = true;
    if (mode == 128) {
        result = member(m_sfl_enhanced_ip ? M::generate_sfl_enhanced_data : M::generate_sfl_data);
    } else if (mode == 64) {
        result = member(M::generate_brevako_data);
    } else {
        if (mode == 1) {
            for (std::uint32_t p = 0; p < m_dr_lengths.size(); ++p) {
                if (!takes_part(p, std::uint32_t(-1)) || m_pcf_info[p] == nullptr) continue;
                const PGMIO_PCF_INFO* info = m_pcf_info[p];
                SECURITY_BIT bit;
                if (!security_bit(int(info->get_part_type()), bit)) {
                    // Mended: a shipped device of an unknown part type is refused, not an internal error.
                    pgmio_post(pgmio_msg_svf_does_not_support(info->get_jtag_device_name()));
                    // The early return has to lower the flag itself, or a later verify would be
                    // built as a blank check.
                    m_blank_checking = false;
                    return false;
                }
                clear_security_bit(info, bit, true);
                // Mended: the blank check failed on every blank TX7 device (WL 0's silicon-ID ROM compared as erased).
                clear_silicon_id_cells(info, pgmio_svf_device_at(m_device_chain, p), true);
            }
        }
        result = verify_column_loop(true);
    }
    m_blank_checking = false;
    return result;
}

bool PGMIO_SVF::read_bytes_on_column(const std::vector<const std::uint32_t*>& data,
                                     const std::vector<const std::uint32_t*>& masks,
                                     const std::vector<std::uint32_t>& columns,
                                     const std::vector<std::uint32_t>& counts)
{
    // Each start word has to be 0, as load_column sets it; the code below always counts from the
    // top of the column.
    for (std::uint32_t c : columns) PGMIO_CHECK(SOURCE_SVF_STEPS, c == 0, "read_bytes_on_column");
    const std::uint32_t mode = m_operation_mask;
    switch (mode) {
        // The TX7 and TX7AE routines take the words from the fields that load_column filled, so
        // the arguments are not passed on.
        case 1:
            return member(M::svf_tx7_read_wl);
        case 8:
            return member(M::svf_generate_tx7ae_data, 0, false);
        case 16:
            break;
        default:
            pgmio_internal_error("illegal mode", SOURCE_SVF_STEPS, __LINE__);
    }
    // The generic read of the configuration devices: sixteen passes of the
    // data register, sixteen bits of each 32-bit word per pass.
    const std::uint32_t n = std::uint32_t(m_dr_lengths.size());
    // The read instruction is loaded only ahead of column 0, not for each column.
    if (m_current_column == 0) load_ir(krd_read_instruction(), 20, nullptr, -1, false);
    // If no position has a mask, the passes only load the register and compare nothing.
    const bool with_masks = !masks.empty() && std::any_of(masks.begin(), masks.end(), [](auto* m) { return m; });
    std::vector<std::uint32_t> lengths(n);
    std::vector<std::vector<std::uint8_t>> tdi(n), expected(n);
    std::vector<const std::uint8_t*> tdi_p(n), expected_p(n);
    for (std::uint32_t pass = 0; pass < 16; ++pass) {
        for (std::uint32_t p = 0; p < n; ++p) {
            // Mended: a device without the register (a flash CPLD) gave no bit instead of its bypass bit.
            const std::uint32_t length = std::max(get_element_operation_flag(p, std::int32_t(m_current_column), 6), 1u);
            lengths[p] = length;
            tdi[p].assign((length + 7) / 8, 0);
            expected[p].assign((length + 7) / 8, 0);
            if (length >= 2) {
                for (std::uint32_t k = 0; k < length; ++k) {
                    // Numbers the bits through the whole column, taking only the low 16 bits of
                    // each word. With a register of 100 bits, pass 3 and k = 5 give m = 305, which
                    // is word 19, bit 1. Bits past the column's count stay 0.
                    const std::uint32_t m = k + pass * length;
                    const std::uint32_t word = m / 16;
                    if (p < data.size() && data[p] != nullptr && word < counts[p] && ((data[p][word] >> (m % 16)) & 1u))
                        tdi[p][k / 8] |= std::uint8_t(1u << (k % 8));
                    if (with_masks && p < masks.size() && masks[p] != nullptr && word < counts[p] &&
                        ((masks[p][word] >> (m % 16)) & 1u))
                        expected[p][k / 8] |= std::uint8_t(1u << (k % 8));
                }
            }
            tdi_p[p] = tdi[p].data();
            expected_p[p] = expected[p].data();
        }
        if (with_masks)
            read_dr(lengths.data(), tdi_p.data(), expected_p.data(), nullptr);
        else
            load_dr(lengths.data(), tdi_p.data(), nullptr);
    }
    return true;
}

// The arguments are unnamed because the family routines read m_column_data and m_column_counts.
// load_column therefore has to run first, and passing other words here has no effect.
bool PGMIO_SVF::program_bytes_on_column(const std::vector<const std::uint32_t*>& /*data*/,
                                        const std::vector<std::uint32_t>& /*counts*/)
{
    switch (m_operation_mask) {
        case 1:
            return member(M::svf_tx7_program_wl);
        case 8:
            return member(M::svf_generate_tx7ae_data, 0, true);
        case 16:
            member(M::generate_krd_data, 0, true);
            return true;
        default:
            pgmio_internal_error("illegal mode", SOURCE_SVF_STEPS, __LINE__);
    }
}

bool PGMIO_SVF::set_column_address(std::int32_t column)
{
    switch (m_operation_mask) {
        case 1:
            return member(M::svf_tx7_select_wl, column);
        case 8:
            return member(M::svf_tx7ae_select_wl, column);
        case 16:
            return member(M::krd_select_wl, column);
        default:
            pgmio_internal_error("illegal mode", SOURCE_SVF_STEPS, __LINE__);
    }
}

bool PGMIO_SVF::bulk_erase(std::uint32_t erase_pulse)
{
    set_phase(PHASE_BULK_ERASE, true);
    bool result = false;
    switch (m_operation_mask) {
        case 1:
            result = member(M::svf_tx7_bulk_erase, erase_pulse);
            break;
        case 8:
            result = member(M::svf_tx7ae_bulk_erase, erase_pulse);
            break;
        case 16:
            result = member(M::krd_bulk_erase, erase_pulse);
            break;
        case 64:
            result = member(M::brevako_bulk_erase, erase_pulse);
            break;
        case 128:
            result = member(m_sfl_enhanced_ip ? M::sfl_enhanced_bulk_erase : M::sfl_bulk_erase, erase_pulse);
            break;
        default:
            pgmio_internal_error("illegal mode", SOURCE_SVF_STEPS, __LINE__);
    }
    // On failure the phase is left set; create_vectors clears it at its next start.
    if (result) set_phase(PHASE_BULK_ERASE, false);
    return result;
}

bool PGMIO_SVF::create_silicon_id_vectors()
{
    set_phase(PHASE_SILICON_ID, true);
    const std::uint32_t mode = m_operation_mask;
    bool result = true;
    // The loader's version check comes before the silicon ID, and if it fails no ID vectors are
    // written. The phase is still closed below.
    if (mode == 128 && !member(M::sfl_checking_ip_version)) result = false;
    if (result) {
        banner("CHECKING SILICON ID");
        switch (mode) {
            case 1:
                result = member(M::svf_tx7_create_silicon_id_vectors);
                break;
            case 8:
                result = member(M::svf_tx7ae_create_silicon_id_vectors);
                break;
            case 16:
                result = member(M::krd_create_silicon_id_vectors);
                break;
            case 64:
                result = member(M::generate_brevako_siid);
                break;
            case 128:
                result = member(m_sfl_enhanced_ip ? M::generate_sfl_enhanced_siid : M::generate_sfl_siid);
                break;
            default:
                pgmio_internal_error("svf_create_silicon_id_vectors", SOURCE_SVF_STEPS, __LINE__);
        }
    }
    set_phase(PHASE_SILICON_ID, false);
    return result;
}

// Drives the pins of clamped devices to their boundary-scan settings by loading one vector per
// position. Positions run from the end of the chain, so position p is chain[n - 1 - p], while the
// saved masks keep the chain's own order.
bool PGMIO_SVF::create_clamp_vector()
{
    const std::uint32_t mode = m_operation_mask;
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    std::vector<std::uint32_t> saved(n);
    for (std::uint32_t i = 0; i < n; ++i) saved[i] = chain[i]->get_operation_mask();
    auto clamp_family = [mode](int family) {
        if (mode == 8) return family == 41 || family == 43 || family == 44;
        if (mode == 64) return family == 47 || family == 68;
        if (mode == 1024) return family == 72;
        return false;
    };
    std::vector<PGM_JTAG_BSR*> bsr(n, nullptr);
    bool any = false;
    for (std::uint32_t p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
        const DIZ_IVOICE* device = element.get_device();
        if (device == nullptr || !clamp_family(int(device->get_user_family_type()))) continue;
        PGM_JTAG_BSR* r = element.get_jtag_bsr();
        if (r != nullptr && r->use_isp_clamp()) {
            bsr[p] = r;
            any = true;
        }
    }
    // Without a clamped device the step succeeds and writes nothing, before any mask or clamp
    // field has been changed.
    if (!any) return true;
    bool result = true;
    m_clamp_pieces.assign(n, {});
    m_clamp_bits.assign(n, 1);
    for (std::uint32_t p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
        if (bsr[p] == nullptr) {
            m_clamp_pieces[p].assign(1, 0);
            // In modes 64 and 1024 a device without a clamp is deselected for the load below and
            // keeps a single 0 bit as its piece. The masks are put back before the return.
            if ((mode == 64 || mode == 1024) && element.get_operation_mask() != 0) element.set_operation_mask(0);
            continue;
        }
        for (unsigned c = 0; c < bsr[p]->n_bsr_cells(); ++c) {
            const char setting = bsr[p]->get_bsr_setting(c);
            // A sample setting cannot be written. The break leaves only this device's cells, so
            // other devices are still examined and reported, but the failed result keeps the clamp
            // from being loaded.
            if (setting == 's' || setting == 'S') {
                pgmio_post(pgmio_msg_svf_cantsupport_sample());
                result = false;
                break;
            }
        }
        // Mended: the vector holds its cells (it was empty, an internal error on the first cell).
        PGM_BIT_ARRAY vector(3 * bsr[p]->n_bsr_cells(), 0);
        bsr[p]->make_bsr_vector(vector, false);
        PGMIO_CHECK(SOURCE_SVF_STEPS, vector.n_bits() % 3 == 0, "(bit_vector.n_bits() % 3) == 0");
        // Three bits per cell: 100 cells give 300 bits, kept in 38 bytes.
        m_clamp_bits[p] = vector.n_bits();
        m_clamp_pieces[p].assign(vector.data(), vector.data() + (vector.n_bits() + 7) / 8);
    }
    if (result) {
        load_ir(mode == 8 ? 85 : 5, 5, nullptr, -1, true);
        std::vector<const std::uint8_t*> pieces(n);
        for (std::uint32_t p = 0; p < n; ++p) pieces[p] = m_clamp_pieces[p].data();
        load_dr(m_clamp_bits.data(), pieces.data(), nullptr);
    }
    for (std::uint32_t i = 0; i < n; ++i) chain[i]->set_operation_mask(saved[i]);
    // In mode 1024 the pieces and their lengths stay in the object after the return; in the other
    // modes they are dropped here.
    if (mode != 1024) {
        m_clamp_pieces.clear();
        m_clamp_bits.clear();
    }
    return result;
}

// Mode 64 finishes through its own member without the done-bit phase. Modes 8, 16 and 32 run
// program_done_bits inside that phase, and the phase is closed whether or not it succeeds. The
// other modes have no done step and report success.
bool PGMIO_SVF::program_done()
{
    const std::uint32_t mode = m_operation_mask;
    if (mode == 64) return member(M::generate_brevako_pgm_done_data);
    if (mode != 8 && mode != 16 && mode != 32) return true;
    set_phase(PHASE_DONE_BIT, true);
    const bool result = member(M::program_done_bits);
    set_phase(PHASE_DONE_BIT, false);
    return result;
}
