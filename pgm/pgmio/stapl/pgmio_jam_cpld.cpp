// The STAPL writer's word-line CPLD data: the TEV7000 and TEV7000AE
// sections, their per-column register strings (built by the same layout
// functions as the SVF scans), the silicon-ID and security data and the
// TX7AE ISP clamp vector.
#include <algorithm>
#include <ostream>

#include "core_settings.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_record.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_tx7_layout.h"

namespace {

const char* const SOURCE_JAM_CPLD = "pgm/pgmio/pgmio_jam";

std::uint32_t n_labs(const PGMIO_PCF_INFO* info)
{
    const PGMIO_PCF_FILE_INFO* record = pgmio_first_pcf_record(info);
    const PGMIO_DEVICE_CONSTANTS* constants = record != nullptr ? record->get_device_constants() : nullptr;
    return constants != nullptr ? constants->m_n_labs_in_device : 0;
}

void integer_array(std::ostream& out, const char* head, const std::vector<std::int64_t>& values, std::size_t group)
{
    out << head << values.size() << "] = ";
    for (std::size_t i = 0; i < values.size(); ++i)
        out << (i == 0 ? "" : (group != 0 && i % group == 0) ? ",\n" : ", ") << values[i];
    out << ";\n";
}

// A chain-wide bit string: device strings appended in writer order.
struct CHAIN_BITS {
    std::vector<std::uint8_t> bytes;
    std::uint32_t n_bits = 0;
    void append(const std::uint8_t* bits, std::uint32_t length)
    {
        for (std::uint32_t i = 0; i < length; ++i, ++n_bits) {
            if (n_bits % 8 == 0) bytes.push_back(0);
            if ((bits[i / 8] >> (i % 8)) & 1u) bytes.back() = std::uint8_t(bytes.back() | (1u << (n_bits % 8)));
        }
    }
    void append(PGMIO_JAM_RECORD& record)
    {
        for (std::uint32_t p = 0; p < record.lengths.size(); ++p) append(record.bits[p].data(), record.lengths[p]);
    }
};

// BOOLEAN name[n] in hexadecimal, bit n - 1 first.
void boolean_array(std::ostream& out, const std::string& name, const CHAIN_BITS& bits)
{
    static const char* const DIGITS = "0123456789ABCDEF";
    out << "BOOLEAN " << name << "[" << std::max<std::uint32_t>(bits.n_bits, 1) << "] = $";
    if (bits.n_bits == 0) out << '0';
    for (std::uint32_t d = (bits.n_bits + 3) / 4; d-- > 0;) {
        unsigned digit = 0;
        for (std::uint32_t b = 0; b < 4; ++b) {
            const std::uint32_t i = 4 * d + b;
            if (i < bits.n_bits && ((bits.bytes[i / 8] >> (i % 8)) & 1u)) digit |= 1u << b;
        }
        out << DIGITS[digit];
        if (d % 64 == 0 && d != 0) out << '\n';
    }
    out << ";\n";
}

bool die_folded(int die)
{
    return die == 555 || die == 562 || die == 567;
}
}  // namespace

// The silicon-ID read and the security step of a word-line section, names
// prefixed by prefix: <p>SID and <p>SIDM the expected bits and compare mask
// of the silicon-ID read (TX7: the ten MCSC records of WL 0 in the order of
// the section's reads; TX7AE: one data-register record of WL 1), <p>ROMM the
// silicon-ID ROM's cells in the same records (every bit of every silicon-ID
// word: they read the device's own bits, which a verify leaves out), <p>SEC the
// security WL (-1: no device is secured), <p>SECURE (chain order) whether a
// device is, and for TX7AE <p>SECDATA its security data-register record.
// A device with data but without silicon-ID records is refused.
bool PGMIO_JAM::write_word_line_checks(std::ostream& out, const char* prefix, bool tx7ae, bool user44_per_wl)
{
    const std::uint32_t n = std::uint32_t(m_pcf_info.size());
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const char* const siid_error = tx7ae ? "tx7ae_silicon_id" : "tx7_silicon_id";
    std::vector<std::vector<std::uint32_t>> expected(n), masks(n), rom(n);
    std::vector<std::int64_t> secure(n, 0);
    std::int64_t security_wl = -1;
    CHAIN_BITS security;
    PGMIO_JAM_RECORD security_record(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        if (get_element_operation_flag(p, -1, 0) <= 1) continue;
        const PGMIO_PCF_INFO* info = m_pcf_info[p];
        const PGMIO_PCF_FILE_INFO* record = pgmio_first_pcf_record(info);
        const auto* tree = info->get_mapped_tree();
        const PGMIO_PCF_MAPPED_DATA* entry =
            tree != nullptr && info->get_device_tree() < tree->size() ? (*tree)[info->get_device_tree()] : nullptr;
        if (record == nullptr || entry == nullptr || entry->m_siid_records.size() < 2) {
            // No silicon-ID layout: the check cannot be written.
            pgmio_post(pgmio_msg_device_has_no_jamsvf_support(info->get_jtag_device_name()));
            return false;
        }
        const DIZ_IVOICE* device = chain[n - 1 - p]->get_device();
        const std::uint32_t gia = get_element_operation_flag(p, -1, 2);
        const std::uint32_t labs = n_labs(info);
        PGMIO_WL_SIID_RULES rules;
        rules.tx7ae = tx7ae;
        rules.family = device != nullptr ? int(device->get_family_type()) : 0;
        rules.user44_per_wl = user44_per_wl && device != nullptr && int(device->get_user_family_type()) == 44;
        rules.folded = tx7ae ? device != nullptr && die_folded(int(device->get_die_type()))
                             : pgmio_tx7_interleaved(int(info->get_part_type()));
        expected[p].assign(tx7ae ? gia + 80 : 80, 0);
        PGMIO_CHECK(SOURCE_JAM_CPLD, pgmio_wl_siid_words(*entry, *record, labs, rules, expected[p], masks[p]), siid_error);
        // Every cell of the silicon-ID ROM, which reads the device's own bits.
        std::vector<std::uint32_t> unused(expected[p].size(), 0);
        rules.rom_cells = true;
        PGMIO_CHECK(SOURCE_JAM_CPLD, pgmio_wl_siid_words(*entry, *record, labs, rules, unused, rom[p]), siid_error);
        if (!asks_security(p)) continue;
        // Secured devices: one security WL for all of them.
        PGMIO_CHECK(SOURCE_JAM_CPLD,
                    !entry->m_security_records.empty() && (tx7ae || entry->m_security_records.size() == 1),
                    "security_eeprom");
        for (const PGMIO_PCF_WL_RECORD& r : entry->m_security_records)
            PGMIO_CHECK(SOURCE_JAM_CPLD,
                        (security_wl == -1 || security_wl == std::int64_t(r.m_wl)) && (!tx7ae || r.m_wl == 1),
                        "security_eeprom");
        security_wl = entry->m_security_records.front().m_wl;
        secure[n - 1 - p] = 1;
        if (tx7ae) {
            // The register image of the record's values over all ones.
            std::vector<std::uint32_t> words(gia + 80, 0xFFFFFFFFu);
            for (const PGMIO_PCF_WL_RECORD& r : entry->m_security_records) {
                PGMIO_CHECK(
                    SOURCE_JAM_CPLD,
                    std::uint64_t(r.m_first_word) + r.m_n_words <= words.size() && r.m_n_words <= r.m_words.size(),
                    "tx7ae_security_eeprom");
                std::copy(r.m_words.begin(), r.m_words.begin() + r.m_n_words, words.begin() + r.m_first_word);
            }
            const std::uint32_t length = get_element_operation_flag(p, -1, 6);
            PGMIO_CHECK(SOURCE_JAM_CPLD,
                        gia + 80 * labs == length &&
                            pgmio_tx7ae_register(security_record.take(p, length), gia, labs, words.data(),
                                                 std::uint32_t(words.size()),
                                                 device != nullptr ? int(device->get_die_type()) : 0, record),
                        "tx7ae_security_eeprom");
        } else {
            // The security data is all zeros; its count must fit the ADSR.
            const PGMIO_PCF_WL_RECORD& r = entry->m_security_records.front();
            const std::uint32_t length = get_element_operation_flag(p, -1, 1);
            std::vector<std::uint32_t> zeros(std::max<std::uint32_t>(r.m_n_words, 1), 0);
            std::vector<std::uint8_t> scratch((length + 7) / 8);
            PGMIO_CHECK(
                SOURCE_JAM_CPLD,
                pgmio_tx7_adsr(scratch.data(), length, labs / 2, zeros.data(), r.m_n_words, r.m_wl, 0, rules.folded),
                "security_eeprom");
        }
    }
    CHAIN_BITS sid, sidm, romm;
    const std::uint32_t passes = tx7ae ? 1 : 5;
    for (std::uint32_t pass = 0; pass < passes; ++pass)
        for (std::uint32_t half = 0; half < (tx7ae ? 1u : 2u); ++half) {
            PGMIO_JAM_RECORD e(n), m(n), r(n);
            for (std::uint32_t p = 0; p < n; ++p) {
                if (expected[p].empty()) continue;
                const std::uint32_t length = get_element_operation_flag(p, -1, 6);
                const PGMIO_PCF_INFO* info = m_pcf_info[p];
                const std::uint32_t labs = n_labs(info);
                bool ok;
                if (tx7ae) {
                    const DIZ_IVOICE* device = chain[n - 1 - p]->get_device();
                    const int die = device != nullptr ? int(device->get_die_type()) : 0;
                    const std::uint32_t gia = get_element_operation_flag(p, -1, 2);
                    const std::uint32_t count = std::uint32_t(expected[p].size());
                    ok = gia + 80 * labs == length &&
                         pgmio_tx7ae_register(e.take(p, length), gia, labs, expected[p].data(), count, die,
                                              pgmio_first_pcf_record(info)) &&
                         pgmio_tx7ae_register(m.take(p, length), gia, labs, masks[p].data(), count, die,
                                              pgmio_first_pcf_record(info)) &&
                         pgmio_tx7ae_register(r.take(p, length), gia, labs, rom[p].data(), count, die,
                                              pgmio_first_pcf_record(info));
                } else {
                    std::vector<std::uint8_t> scratch((length + 7) / 8);
                    ok = pgmio_tx7_mcsc(e.take(p, length), m.take(p, length), length, labs / 2, expected[p].data(),
                                        masks[p].data(), 80, 0, pass, half,
                                        pgmio_tx7_interleaved(int(info->get_part_type()))) &&
                         pgmio_tx7_mcsc(scratch.data(), r.take(p, length), length, labs / 2, expected[p].data(),
                                        rom[p].data(), 80, 0, pass, half,
                                        pgmio_tx7_interleaved(int(info->get_part_type())));
                }
                PGMIO_CHECK(SOURCE_JAM_CPLD, ok, siid_error);
            }
            sid.append(e);
            sidm.append(m);
            romm.append(r);
        }
    const std::string name(prefix);
    boolean_array(out, name + "SID", sid);
    boolean_array(out, name + "SIDM", sidm);
    boolean_array(out, name + "ROMM", romm);
    out << "INTEGER " << name << "SEC = " << security_wl << ";\n";
    integer_array(out, ("INTEGER " + name + "SECURE[").c_str(), secure, 0);
    if (tx7ae) {
        security.append(security_record);
        boolean_array(out, name + "SECDATA", security);
    }
    return true;
}

bool PGMIO_JAM::begin_word_line_section(std::uint32_t mode, std::ostream& out)
{
    m_svf_mode = mode;
    m_operation_mask = mode;
    m_current_column = std::uint32_t(-1);
    m_column_count = 0;
    for (std::uint32_t p = 0; p < m_pcf_info.size(); ++p) {
        if (get_element_operation_flag(p, -1, 0) <= 1) continue;
        const PGMIO_PCF_INFO* info = m_pcf_info[p];
        const auto* tree = info->get_mapped_tree();
        if (tree == nullptr || info->get_device_tree() >= tree->size()) continue;
        m_column_count = std::max(m_column_count, (*tree)[info->get_device_tree()]->m_column_count);
    }
    m_out = &out;
    return true;
}

bool PGMIO_JAM::write_mode_vectors(std::uint32_t mode, std::ostream& out)
{
    const std::uint32_t saved = m_operation_mask;
    begin_word_line_section(mode, out);
    const bool result = create_vectors();
    m_operation_mask = saved;
    return result;
}

// The TX7 section also describes the chain for the template's procedures,
// in chain order (device 0 nearest TDI): WL_WLSR, WL_ADSR and WL_MCSC give a
// device's register lengths (0: not of the TX7 class, 1: of the class but
// without data), WL_COLUMN the WLs that the A21/A22 records cover, in order,
// and WL_TAKES (record k, device i at k * devices + i) which devices take part.
bool PGMIO_JAM::jam2_generate_tx7_data(std::ostream& out)
{
    const std::uint32_t saved = m_operation_mask;
    begin_word_line_section(1, out);
    const bool written = create_vectors();
    const std::uint32_t n = std::uint32_t(m_pcf_info.size());
    std::vector<std::int64_t> lengths[3], columns, takes;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t p = n - 1 - i;
        // Mended: a KRD2 PROM (which has a WLSR count) got code 62, its status register, instead of BYPASS.
        const bool tx7 = pgmio_tx7_idles_in_62(*(*m_device_chain)[i]);
        const std::uint32_t kinds[3] = {0, 1, 6};
        for (int k = 0; k < 3; ++k) lengths[k].push_back(tx7 ? get_element_operation_flag(p, -1, kinds[k]) : 0);
    }
    WORDS data, masks;
    COUNTS rows, counts;
    for (std::uint32_t c = 0; c < m_column_count; ++c) {
        if (!load_column(c, data, masks, rows, counts)) continue;
        columns.push_back(c);
        for (std::uint32_t i = 0; i < n; ++i)
            takes.push_back(get_element_operation_flag(n - 1 - i, std::int32_t(c), 1) > 1);
    }
    m_current_column = std::uint32_t(-1);
    if (!written) {
        m_operation_mask = saved;
        return false;
    }
    if (columns.empty()) columns.push_back(-1), takes.assign(n, 0);
    const char* const heads[3] = {"INTEGER WL_WLSR[", "INTEGER WL_ADSR[", "INTEGER WL_MCSC["};
    for (int k = 0; k < 3; ++k) integer_array(out, heads[k], lengths[k], 0);
    out << "INTEGER WL_COLUMNS = " << (columns.front() < 0 ? 0 : columns.size()) << ";\n";
    integer_array(out, "INTEGER WL_COLUMN[", columns, 16);
    integer_array(out, "INTEGER WL_TAKES[", takes, n);
    const bool checks = write_word_line_checks(out, "WL_", false, false);
    m_operation_mask = saved;
    return checks;
}

// The TX7AE section: A98 (the ISP clamp vector) and A50 (one data-register
// record per WL), then for the template's procedures, in chain order,
// AE_WLSR and AE_MCSC (register lengths; 0 not of the class, 1 without
// data), AE_COLUMNS and AE_COLUMN (the WLs of the A50 records), AE_CLAMPS
// (clamp bits beyond one per element: 0 when no pin is clamped), AE_CLAMP
// (each device's clamp cells, cell offsets and instruction codes), AE_PERWL
// and AE_REV0 (the programming sequence switches of the SVF writer), AE_PULSE
// (programming pulse in ms) and the silicon-ID and security data.
bool PGMIO_JAM::jam2_generate_tx7ae_data(std::ostream& out)
{
    const std::uint32_t saved = m_operation_mask;
    begin_word_line_section(8, out);
    std::uint32_t n_bits = 0;
    bool result = write_clamp_vector(n_bits) && create_vectors();
    const std::uint32_t n = std::uint32_t(m_pcf_info.size());
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    if (result) {
        std::vector<std::int64_t> wlsr, mcsc, columns, clamp;
        bool any44 = false;
        std::uint32_t pulse = 20;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t p = n - 1 - i;
            const PGMIO_PCF_FILE_INFO* record = pgmio_first_pcf_record(m_pcf_info[p]);
            const bool member = record != nullptr && record->get_device_constants() != nullptr &&
                                (record->get_device_constants()->m_mode & 8u) != 0;
            wlsr.push_back(member ? get_element_operation_flag(p, -1, 0) : 0);
            mcsc.push_back(member ? get_element_operation_flag(p, -1, 6) : 0);
            const DIZ_IVOICE* device = chain[i]->get_device();
            if (device != nullptr && int(device->get_user_family_type()) == 44) any44 = true;
            // Only family 44 has bits in A98: a device of family 41 or 43
            // whose pins are to be held cannot have them held by this file,
            // so it is refused instead of programmed with its pins loose.
            const int family = device != nullptr ? int(device->get_user_family_type()) : 0;
            PGM_JTAG_BSR* bsr = wlsr.back() > 1 ? chain[i]->get_jtag_bsr() : nullptr;
            if ((family == 41 || family == 43) && bsr != nullptr && bsr->use_isp_clamp()) {
                pgmio_post(pgmio_msg_device_has_no_jamsvf_support(device->get_name()));
                result = false;
                break;
            }
            const int part = wlsr.back() > 1 ? int(m_pcf_info[p]->get_part_type()) : 0;
            if (part >= 552 && part <= 556) pulse = 40;
            // The cells A98 holds for it (those of a family-44 register that
            // clamps), its cell offsets and its preload, clamped-entry and exit codes.
            PGM_JTAG_BSR* held = family == 44 ? chain[i]->get_jtag_bsr() : nullptr;
            if (held == nullptr || !held->use_isp_clamp()) {
                clamp.insert(clamp.end(), 7, 0);
                continue;
            }
            auto code = [&](unsigned slot) {
                return std::int64_t(chain[i]->instr(PGM_INSTR_NAME(slot)).get_data_in_dword(0, 10));
            };
            clamp.insert(clamp.end(), {std::int64_t(held->n_bsr_cells()), std::int64_t(held->get_input_offset(0)),
                                       std::int64_t(held->get_oe_offset(0)), std::int64_t(held->get_output_offset(0)),
                                       code(1), code(6), code(7)});
        }
        if (!result) {
            m_operation_mask = saved;
            return false;
        }
        WORDS data, masks;
        COUNTS rows, counts;
        for (std::uint32_t c = 0; c < m_column_count; ++c)
            if (load_column(c, data, masks, rows, counts)) columns.push_back(c);
        // The per-WL sequence needs a family-44 device, which also turns the
        // REV0 sequence off.
        const bool per_wl = !cfg_is_on("SVF_USE_AI_FOR_TEV7000B") && any44;
        const bool rev0 = cfg_is_on("SVF_TX7AE_USE_REV0_PROG_ALG") && !per_wl;
        integer_array(out, "INTEGER AE_WLSR[", wlsr, 0);
        integer_array(out, "INTEGER AE_MCSC[", mcsc, 0);
        out << "INTEGER AE_COLUMNS = " << columns.size() << ";\n";
        if (columns.empty()) columns.push_back(-1);
        integer_array(out, "INTEGER AE_COLUMN[", columns, 16);
        integer_array(out, "INTEGER AE_CLAMP[", clamp, 7);
        out << "INTEGER AE_CLAMPS = " << (n_bits > n ? n_bits - n : 0) << ";\n"
            << "INTEGER AE_PERWL = " << per_wl << ";\n"
            << "INTEGER AE_REV0 = " << rev0 << ";\n"
            << "INTEGER AE_PULSE = " << pulse << ";\n";
        result = write_word_line_checks(out, "AE_", true, per_wl);
    }
    m_current_column = std::uint32_t(-1);
    m_operation_mask = saved;
    return result;
}

bool PGMIO_JAM::apl_tx7_program_wl(const WORDS& data, const COUNTS& counts)
{
    const std::uint32_t n = std::uint32_t(m_pcf_info.size());
    const std::uint32_t wl = m_current_column;
    for (std::uint32_t half = 0; half < 2; ++half) {
        PGMIO_JAM_RECORD record(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t length = get_element_operation_flag(p, std::int32_t(wl), 1);
            // Mended: a device without the register (a flash CPLD) gave an empty piece instead of its bypass bit.
            if (length <= 1) continue;
            const bool ok =
                p < data.size() && p < counts.size() &&
                pgmio_tx7_adsr(record.take(p, length), length, n_labs(m_pcf_info[p]) / 2, data[p], counts[p], wl, half,
                               pgmio_tx7_interleaved(int(m_pcf_info[p]->get_part_type())));
            PGMIO_CHECK(SOURCE_JAM_CPLD, ok, "svf_apl_tx7_program_wl");
        }
        if (!load_dr(record.lengths.data(), record.pieces())) return false;
    }
    return true;
}

bool PGMIO_JAM::apl_tx7_read_wl(const WORDS& expected, const WORDS& masks, const COUNTS& counts)
{
    const std::uint32_t n = std::uint32_t(m_pcf_info.size());
    const std::uint32_t wl = m_current_column;
    const std::uint32_t passes = pgmio_tx7_read_passes(wl);
    for (std::uint32_t pass = 0; pass < passes; ++pass) {
        for (std::uint32_t half = 0; half < 2; ++half) {
            PGMIO_JAM_RECORD record(n), mask(n);
            for (std::uint32_t p = 0; p < n; ++p) {
                const std::uint32_t length = get_element_operation_flag(p, std::int32_t(wl), 6);
                if (length <= 1) continue;  // its bypass bit, not compared
                record.take(p, length);
                mask.take(p, length);
                const bool ok =
                    p < expected.size() && p < counts.size() &&
                    pgmio_tx7_mcsc(record.bits[p].data(), mask.bits[p].data(), length, n_labs(m_pcf_info[p]) / 2,
                                   expected[p], p < masks.size() ? masks[p] : nullptr, counts[p], wl, pass, half,
                                   pgmio_tx7_interleaved(int(m_pcf_info[p]->get_part_type())));
                PGMIO_CHECK(SOURCE_JAM_CPLD, ok, "tx7_read_wl");
            }
            if (!read_dr(record.lengths.data(), record.pieces(), mask.pieces())) return false;
        }
    }
    return true;
}

bool PGMIO_JAM::apl_generate_tx7ae_data(const WORDS& data, const COUNTS& counts)
{
    const std::uint32_t n = std::uint32_t(m_pcf_info.size());
    const std::uint32_t wl = m_current_column;
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    PGMIO_JAM_RECORD record(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t gia = get_element_operation_flag(p, std::int32_t(wl), 2);
        const std::uint32_t length = get_element_operation_flag(p, std::int32_t(wl), 6);
        if (length <= 1) {
            // A device with loaded data but none at this column gives ones.
            const std::uint32_t full = get_element_operation_flag(p, -1, 6);
            // Mended: a device without the register (a flash CPLD) gave an empty piece instead of its bypass bit.
            if (full > 1) record.take(p, full, true);
            continue;
        }
        const std::uint32_t labs = n_labs(m_pcf_info[p]);
        PGMIO_CHECK(SOURCE_JAM_CPLD, gia + 80 * labs == length && p < data.size() && p < counts.size(),
                    "svf_apl_generate_tx7ae_data");
        const DIZ_IVOICE* device = chain[n - 1 - p]->get_device();
        const int die = device != nullptr ? int(device->get_die_type()) : 0;
        const bool ok = pgmio_tx7ae_register(record.take(p, length), gia, labs, data[p], counts[p], die,
                                             pgmio_first_pcf_record(m_pcf_info[p]));
        PGMIO_CHECK(SOURCE_JAM_CPLD, ok, "svf_apl_generate_tx7ae_data");
    }
    return load_dr(record.lengths.data(), record.pieces());
}
