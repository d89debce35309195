// The STAPL writer's word-line CPLD data: the TEV7000 and TEV7000AE
// sections, their per-column register strings (built by the same layout
// functions as the SVF scans) and the TX7AE ISP clamp vector.
#include <algorithm>
#include <ostream>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_record.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_tx7_layout.h"

namespace {

const char* const SOURCE = "pgm/pgmio/pgmio_jam";

const PGMIO_PCF_FILE_INFO* first_record(const PGMIO_PCF_INFO* info)
{
    if (info == nullptr || info->get_tree() == nullptr || info->get_tree()->empty()) return nullptr;
    return info->get_tree()->front();
}

std::uint32_t n_labs(const PGMIO_PCF_INFO* info)
{
    const PGMIO_PCF_FILE_INFO* record = first_record(info);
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
}  // namespace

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
        const PGMIO_PCF_FILE_INFO* record = first_record(m_pcf_info[p]);
        const bool tx7 = record != nullptr && record->get_device_constants() != nullptr &&
                         record->get_device_constants()->m_n_wlsr_bits > 0;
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
    m_operation_mask = saved;
    if (!written) return false;
    if (columns.empty()) columns.push_back(-1), takes.assign(n, 0);
    const char* const heads[3] = {"INTEGER WL_WLSR[", "INTEGER WL_ADSR[", "INTEGER WL_MCSC["};
    for (int k = 0; k < 3; ++k) integer_array(out, heads[k], lengths[k], 0);
    out << "INTEGER WL_COLUMNS = " << (columns.front() < 0 ? 0 : columns.size()) << ";\n";
    integer_array(out, "INTEGER WL_COLUMN[", columns, 16);
    integer_array(out, "INTEGER WL_TAKES[", takes, n);
    return true;
}

bool PGMIO_JAM::jam2_generate_tx7ae_data(std::ostream& out)
{
    const std::uint32_t saved = m_operation_mask;
    begin_word_line_section(8, out);
    std::vector<std::uint8_t> clamp;
    std::uint32_t n_bits = 0;
    bool result = create_clamp_vector(clamp, n_bits);
    if (result) {
        m_operation = 8;
        apl_free_buffer();
        m_apl_buffer = std::move(clamp);
        m_apl_buffer_index = n_bits;
        apl_write_buffer();
        apl_free_buffer();
        result = create_vectors();
    }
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
            if (length <= 1) {
                record.take(p, length);
                continue;
            }
            const bool ok =
                p < data.size() && p < counts.size() &&
                pgmio_tx7_adsr(record.take(p, length), length, n_labs(m_pcf_info[p]) / 2, data[p], counts[p], wl, half,
                               pgmio_tx7_interleaved(int(m_pcf_info[p]->get_part_type())));
            PGMIO_CHECK(SOURCE, ok, "svf_apl_tx7_program_wl");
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
                record.take(p, length);
                mask.take(p, length);
                if (length <= 1) continue;
                const bool ok =
                    p < expected.size() && p < counts.size() &&
                    pgmio_tx7_mcsc(record.bits[p].data(), mask.bits[p].data(), length, n_labs(m_pcf_info[p]) / 2,
                                   expected[p], p < masks.size() ? masks[p] : nullptr, counts[p], wl, pass, half,
                                   pgmio_tx7_interleaved(int(m_pcf_info[p]->get_part_type())));
                PGMIO_CHECK(SOURCE, ok, "tx7_read_wl");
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
            record.take(p, full > 1 ? full : length, full > 1);
            continue;
        }
        const std::uint32_t labs = n_labs(m_pcf_info[p]);
        PGMIO_CHECK(SOURCE, gia + 80 * labs == length && p < data.size() && p < counts.size(),
                    "svf_apl_generate_tx7ae_data");
        const DIZ_IVOICE* device = chain[n - 1 - p]->get_device();
        const int die = device != nullptr ? int(device->get_die_type()) : 0;
        const bool ok = pgmio_tx7ae_register(record.take(p, length), gia, labs, data[p], counts[p], die,
                                             first_record(m_pcf_info[p]));
        PGMIO_CHECK(SOURCE, ok, "svf_apl_generate_tx7ae_data");
    }
    return load_dr(record.lengths.data(), record.pieces());
}
