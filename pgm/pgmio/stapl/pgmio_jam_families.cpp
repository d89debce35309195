// STAPL data of the configuration PROMs (sections "KRD", mode 16, and "KRW",
// DRESKAN pages with block headers, mode 32), the flash CPLD family
// (section "TEVII", mode 64), the SRAM FPGA configuration (section "KRON",
// mode 4, with the flash-based family's speed-mode images swapped in) and
// the flash-based family's blocks (sections "KELDRAVONN" and
// "KELDRAVONN_SPEED_MODE", mode 1024).
#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <ostream>

#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_brevako_siid.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_record.h"
#include "pgmio_jam_speed_mode.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_export.h"

namespace {

const char* const SOURCE_JAM_FAMILIES = "pgm/pgmio/pgmio_jam";
constexpr std::uint32_t HALF_WORDS = 2048;

// BOOLEAN <name>[n_bits] = $<hex>; of bits (least significant first); the
// bytes hold at least (n_bits + 7) / 8 bytes.
void hex_boolean_array(std::ostream& out, const char* name, std::vector<std::uint8_t>& bits, std::uint32_t n_bits)
{
    bits.resize((n_bits + 7) / 8, 0);
    out << "BOOLEAN " << name << "[" << n_bits << "] = $";
    for (std::uint32_t j = (n_bits + 3) / 4; j-- > 0;) out << "0123456789ABCDEF"[(bits[j / 2] >> (4 * (j % 2))) & 15u];
    out << ";\n";
}

bool word_bit(const std::uint32_t* words, std::uint32_t count, std::uint32_t t)
{
    return words != nullptr && t / 16 < count && ((words[t / 16] >> (t % 16)) & 1u) != 0;
}

bool half_word_bit(const std::uint32_t* words, std::uint32_t count, std::uint32_t h, std::uint32_t b)
{
    return words != nullptr && h / 2 < count && ((words[h / 2] >> (16 * (h % 2) + b)) & 1u) != 0;
}

std::string name_of(const PGM_CHAIN_ELEMENT& element)
{
    return element.get_device() != nullptr ? element.get_device()->get_name() : std::string();
}

// "<head><n>] = \n" and the values below it, groups of `group` separated by ",\n".
void integer_array_below(std::ostream& out, const char* head, const std::vector<std::int64_t>& values,
                         std::size_t group)
{
    out << head << values.size() << "] = \n";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out << ((group != 0 && i % group == 0) ? ",\n" : ", ");
        out << values[i];
    }
    out << ";\n";
}

// The flash-based family's internal flash blocks (second record of the
// device's records).
const PGMIO_INTERNAL_FLASH_CONSTANTS* internal_flash(const PGM_CHAIN_ELEMENT& element)
{
    const DIZ_IVOICE* device = element.get_device();
    PGMIO_CHECK(SOURCE_JAM_FAMILIES, device != nullptr && device->get_pcf_info() != nullptr,
                "device->get_pcf_info() != NULL");
    PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
    PGMIO_CHECK(SOURCE_JAM_FAMILIES, list != nullptr && list->size() > 1 && (*list)[1] != nullptr, "pcf != NULL");
    const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = (*list)[1]->get_internal_flash_constants();
    PGMIO_CHECK(SOURCE_JAM_FAMILIES, flash != nullptr, "flash_constant != NULL");
    return flash;
}

// The table the flash-based family's clamp procedures walk: KDV_CLAMP, six
// values per element in chain order (its clamp cells, 0 when it is not
// clamped; the input, output-enable and output offsets in a cell; the bits
// of the CONF_DONE and nSTATUS output enables in its cell vector, -1 when
// they lie outside it), and KDV_CAP, the boundary-scan bits that SAMPLE
// captures (three per clamp cell, one per other element). A clamped element
// is one whose clamp vector A173 holds: a flash-based device with a file and
// pins to hold.
void keldravonn_clamp_table(const std::vector<PGM_CHAIN_ELEMENT*>& chain, std::ostream& out)
{
    std::vector<std::int64_t> table;
    std::uint32_t bits = 0;
    for (PGM_CHAIN_ELEMENT* e : chain) {
        PGM_JTAG_BSR* bsr = !e->get_path().empty() && e->is_keldravonn(false) ? e->get_jtag_bsr() : nullptr;
        if (bsr == nullptr || !bsr->use_isp_clamp()) {
            table.insert(table.end(), 6, 0);
            ++bits;
            continue;
        }
        const std::uint32_t cells = bsr->n_bsr_cells();
        const DIZ_IVOICE* device = e->get_device();
        PGMIO_PCF_FILE_INFO_LIST* list =
            device->get_pcf_info() ? device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf())) : nullptr;
        const PGMIO_JTAG_CONSTANTS* jtag =
            list != nullptr && !list->empty() && (*list)[0] != nullptr ? (*list)[0]->get_jtag_constants() : nullptr;
        auto cell_bit = [&](std::uint32_t bit) { return bit + 1 < 3 * cells ? std::int64_t(bit) : -1; };
        table.insert(table.end(), {std::int64_t(cells), std::int64_t(bsr->get_input_offset(0)),
                                   std::int64_t(bsr->get_oe_offset(0)), std::int64_t(bsr->get_output_offset(0)),
                                   jtag ? cell_bit(jtag->m_condone_index) : -1,
                                   jtag ? cell_bit(jtag->m_nstatus_index) : -1});
        bits += 3 * cells;
    }
    integer_array_below(out, "INTEGER KDV_CLAMP[", table, 6);
    out << "BOOLEAN KDV_CAP[" << bits << "];\n";
}

bool brevako_family(const PGM_CHAIN_ELEMENT& element)
{
    const int family = element.get_device() != nullptr ? int(element.get_device()->get_user_family_type()) : 0;
    return family == 68 || family == 47;
}

void boolean_array(std::ostream& out, const char* name, const std::vector<bool>& bits)
{
    const std::size_t n = std::max<std::size_t>(bits.size(), 1);
    out << "BOOLEAN " << name << "[" << n << "] = $";
    for (std::size_t j = (n + 3) / 4; j-- > 0;) {
        unsigned nibble = 0;
        for (unsigned b = 0; b < 4; ++b)
            if (4 * j + b < bits.size() && bits[4 * j + b]) nibble |= 1u << b;
        out << "0123456789ABCDEF"[nibble];
    }
    out << ";\n";
}

// The tables the flash CPLD procedures walk, after the TEVII data:
// T2_DEV, TEVII_STRIDE values per device in chain order (0 in ISP: a flash
// CPLD with a file; 1, 2 its A99 and A100 rows; 3 the UFM steps of the
// device; 4 address register length; 5 UFM start address; 6, 7 step and
// register bit of the program-done bit; 8, 9 of the security bit; 10 the
// security bit is to be programmed; 11 the silicon-ID address; 12 its ISP
// clamp bits, 0 without a clamp; 13 its bits of the I/O-sag scan, 0 none),
// T2_SIID_STEPS and T2_SIID (the expected silicon IDs, rows as in A99),
// T2_ERASES (address-and-erase pairs of the UFM sectors), T2_BG
// (background programming), T2_OK (0: a device the procedures cannot run),
// T2_CLAMP (the clamp scan, writer order; a sample-and-sustain cell as the
// SAMPLE scan shifts it: output off, input 1), T2_NSUST and T2_SUST (per
// sample-and-sustain cell its input, output-enable and output bits in
// T2_CLAMP and the output-enable's off level).
constexpr int TEVII_STRIDE = 14;

bool tevii_tables(const std::vector<PGM_CHAIN_ELEMENT*>& chain, const std::vector<PGMIO_PCF_INFO*>& infos,
                  std::ostream& out)
{
    const std::uint32_t n = std::uint32_t(chain.size());
    const bool es = cfg_is_on("TEVII_ALLOW_ES_SVF");
    bool background = cfg_is_on("tevii_background_programming"), es_device = false, ok = true;
    for (const PGM_CHAIN_ELEMENT* e : chain)
        if (brevako_family(*e) && !e->get_path().empty() && e->get_back_ground_prog()) background = true;
    const bool sag = !background && cfg_is_on("PGM_ENABLE_TEV2_IO_SAG_WORKAROUND", true);
    std::vector<std::int64_t> table(std::size_t(n) * TEVII_STRIDE, 0);
    std::vector<std::vector<bool>> siid(n), clamp(n);
    // Sample-and-sustain cells: device, then input, output-enable and output
    // bits within its vector and the off level of its output enable.
    std::vector<std::pair<std::uint32_t, std::array<std::int64_t, 4>>> sustain;
    std::uint32_t siid_bits = 0;
    bool any_rows = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        PGM_CHAIN_ELEMENT& e = *chain[i];
        const std::uint32_t p = n - 1 - i;
        std::int64_t* row = &table[std::size_t(i) * TEVII_STRIDE];
        const PGMIO_PCF_INFO* info = p < infos.size() && infos[p] != nullptr ? infos[p] : e.get_pcf_info();
        const PGMIO_PCF_FILE_INFO* record = pgmio_first_pcf_record(info);
        // The rows of A99 and A100, as the data generator counts them.
        if (brevako_family(e) && info != nullptr && info->is_obj_loaded() && record != nullptr &&
            record->get_size_of_shift_register() > 0) {
            const std::uint32_t shift = std::uint32_t(record->get_size_of_shift_register());
            row[1] = record->get_device_bit_count() / shift;
            row[2] = e.get_bitfield() != nullptr ? e.get_bitfield()->get_unvm_bit_size() / shift : 0;
            any_rows = true;
        }
        if (!brevako_family(e) || e.get_path().empty()) continue;
        row[0] = 1;
        const int die = int(e.get_device()->get_die_type());
        if (die == 972 || die == 974) es_device = true;
        PGM_JTAG_BSR* bsr = e.get_jtag_bsr();
        if (bsr != nullptr && bsr->use_isp_clamp() && !background) {
            // The SAMPLE scan's vector: a sample-and-sustain cell leaves its
            // output off so that the capture reads the pin; the procedures
            // then drive what it read, as the engine does.
            PGM_BIT_ARRAY vector(3 * bsr->n_bsr_cells(), 0);
            bsr->make_bsr_vector(vector, true);
            PGMIO_CHECK(SOURCE_JAM_FAMILIES, vector.n_bits() % 3 == 0, "(bit_vector.n_bits() % 3) == 0");
            for (unsigned b = 0; b < vector.n_bits(); ++b) clamp[p].push_back(std::as_const(vector)[b]);
            row[12] = vector.n_bits();
            const std::int64_t off = (bsr->get_polarity_mask() >> bsr->get_oe_offset(0)) & 1u;
            for (unsigned c = 0; c < bsr->n_bsr_cells(); ++c)
                if (bsr->get_bsr_setting(c) == 's' || bsr->get_bsr_setting(c) == 'S')
                    sustain.push_back({p, {3 * std::int64_t(c) + bsr->get_input_offset(c),
                                           3 * std::int64_t(c) + bsr->get_oe_offset(c),
                                           3 * std::int64_t(c) + bsr->get_output_offset(c), off}});
        }
        if (sag && bsr != nullptr && !bsr->use_isp_clamp()) row[13] = 3 * std::int64_t(bsr->n_bsr_cells());
        const PGMIO_BREVAKO_CONSTANTS* brv = record != nullptr ? record->get_brevako_constants() : nullptr;
        // A device without its flash constants or silicon-ID table, or with
        // another data register: the procedures refuse the file.
        const std::uint32_t a = brv != nullptr && brv->m_n_siid != 0 ? brv->m_n_siid_bits / brv->m_n_siid : 0;
        if (brv == nullptr || record->get_size_of_shift_register() != 16 || brv->m_siid == nullptr || a == 0 ||
            a % 16 != 0 || (brv->m_n_siid_bits % 80) != 0 || (siid_bits != 0 && siid_bits != a)) {
            ok = false;
            continue;
        }
        row[3] = brv->m_total_unvm_size / 16;
        row[4] = brv->m_addr_reg_length;
        row[5] = brv->m_unvm_start_addr;
        row[6] = brv->m_program_done_index >> 4;
        row[7] = 15 - (brv->m_program_done_index & 15);
        row[8] = brv->m_security_index >> 4;
        row[9] = 15 - (brv->m_security_index & 15);
        const PGMIO_BITFIELD* image = e.get_bitfield();
        row[10] = (e.get_operation_mask() & 0x10u) != 0 || (image != nullptr && image->get_security()) ? 1 : 0;
        row[11] = brv->m_total_unvm_size / 16 + brv->m_unvm_start_addr + 32;
        siid_bits = a;
        // The silicon ID as the SVF writer reads it: entry c of the table,
        // the last 8 bits of a TEVV device its software ID.
        const DIZ_IVOICE* device = e.get_device();
        const int family = int(device->get_user_family_type());
        const std::uint32_t c = pgmio_brevako_siid_entry(*brv, *device, a, es);
        if (c >= brv->m_n_siid) {
            ok = false;
            continue;
        }
        for (std::uint32_t b = 0; b < a; ++b) {
            const std::uint32_t at = a * c + b;
            bool bit = ((brv->m_siid[at / 8] >> (at % 8)) & 1u) != 0;
            if (family == 47 && b + 8 >= a) bit = ((device->get_swid(0) >> (at % 8)) & 1u) != 0;
            siid[p].push_back(bit);
        }
    }
    // The silicon-ID rows: per step, per device in writer order, its 16
    // bits (the step's bits in reverse order) or one bypass bit.
    std::vector<bool> rows, scan;
    for (std::uint32_t j = 0; j < siid_bits / 16; ++j)
        for (std::uint32_t p = 0; p < n; ++p) {
            if (siid[p].empty()) rows.push_back(false);
            for (std::uint32_t l = 0; !siid[p].empty() && l < 16; ++l) rows.push_back(siid[p][16 * (j + 1) - l - 1]);
        }
    std::vector<std::int64_t> start(n, 0), cells;
    for (std::uint32_t p = 0; p < n; ++p) {
        start[p] = std::int64_t(scan.size());
        if (clamp[p].empty()) scan.push_back(false);
        scan.insert(scan.end(), clamp[p].begin(), clamp[p].end());
    }
    for (const auto& [p, cell] : sustain)
        cells.insert(cells.end(), {start[p] + cell[0], start[p] + cell[1], start[p] + cell[2], cell[3]});
    if (!any_rows) out << "BOOLEAN A99[1] = $0;\nBOOLEAN A100[1] = $0;\n";  // no rows written: the procedures compile
    integer_array_below(out, "INTEGER T2_DEV[", table, TEVII_STRIDE);
    out << "INTEGER T2_SIID_STEPS = " << siid_bits / 16 << ";\n";
    boolean_array(out, "T2_SIID", rows);
    out << "INTEGER T2_ERASES = " << (es && es_device ? 10 : 1) << ";\n";
    out << "INTEGER T2_BG = " << (background ? 1 : 0) << ";\n";
    out << "INTEGER T2_OK = " << (ok ? 1 : 0) << ";\n";
    boolean_array(out, "T2_CLAMP", scan);
    out << "INTEGER T2_NSUST = " << sustain.size() << ";\n";
    cells.resize(std::max<std::size_t>(cells.size(), 4), 0);  // never an empty array
    integer_array_below(out, "INTEGER T2_SUST[", cells, 4);
    return true;
}

}  // namespace

std::optional<bool> PGMIO_JAM::jam2_generate_family_section(const std::string& type, std::ostream& out)
{
    static const char* const TYPES[] = {"KRD", "KRW", "TEVII", "KRON", "KELDRAVONN", "KELDRAVONN_SPEED_MODE"};
    if (std::find(std::begin(TYPES), std::end(TYPES), type) == std::end(TYPES)) return std::nullopt;
    // Without a chain there is no device to write data for.
    if (m_device_chain == nullptr) return refuse_generate(type);
    if (type == "KRD") return jam2_generate_krd_data(out);
    if (type == "KRW") return jam2_generate_dreskan_data(out);
    if (type == "TEVII") return jam2_generate_tevii_data(out);
    if (type == "KRON") return jam2_generate_kron_data(out);
    if (type == "KELDRAVONN") return jam2_generate_keldravonn_data(out);
    if (type == "KELDRAVONN_SPEED_MODE") return jam2_generate_kdv_speed_mode_data(out);
    return std::nullopt;
}

// ---- KRD and DRESKAN --------------------------------------------------------

// After the data, the tables the file's procedures walk: A102 two values per
// device in chain order (data and status register lengths), V55 written columns,
// A55 three values per column (the column, its record length in A53, and
// -1 for the reset address of column 0, 0 when the column follows the one
// before, else the length of its address record in A58), and A58 the
// address records (each device's address register holding the column, one
// bypass bit for the others), in writer order as the data records. A56 gives
// per column the length of its read reload record in K_RELOADS (0: none): the
// address again before the reads of a column that follows the one before
// but starts a read block of a KRD2 (krd2_read_block_starts).
bool PGMIO_JAM::jam2_generate_krd_data(std::ostream& out)
{
    const std::uint32_t saved = m_operation_mask;
    begin_word_line_section(16, out);
    bool result = create_vectors();
    std::vector<std::int64_t> table, reload_lengths;
    std::vector<std::uint8_t> addresses, reloads;
    std::uint32_t address_bits = 0, reload_bits = 0;
    const std::uint32_t n = std::uint32_t(m_pcf_info.size());
    // The address record of column c appended to bits (at bit `at`); its length.
    auto address_record = [&](std::uint32_t c, std::vector<std::uint8_t>& bits, std::uint32_t& at) {
        std::uint32_t total = 0;
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t length = std::max(get_element_operation_flag(p, std::int32_t(c), 0), 1u);
            bits.resize((at + length + 7) / 8, 0);
            for (std::uint32_t k = 0; length > 1 && k < std::min(length, 32u); ++k)
                if ((c >> k) & 1u) bits[(at + k) / 8] |= std::uint8_t(1u << ((at + k) % 8));
            at += length;
            total += length;
        }
        return total;
    };
    WORDS data, masks;
    COUNTS rows, counts;
    std::int64_t previous = -1;
    for (std::uint32_t c = 0; result && c < m_column_count; ++c) {
        if (!load_column(c, data, masks, rows, counts)) continue;
        std::uint32_t record = 0, address = 0, reload = 0;
        // Mended: a device without the register (a flash CPLD) counted no bit here instead of its bypass bit.
        for (std::uint32_t p = 0; p < n; ++p) record += std::max(get_element_operation_flag(p, std::int32_t(c), 6), 1u);
        const bool follows = c != 0 && previous != -1 && c == previous + 1;
        if (c != 0 && !follows) address = address_record(c, addresses, address_bits);
        // Mended: a read of the older KRD2 silicon stays inside its block of
        // 128 words, and a column that starts a block was read without its
        // address, so a verify of that silicon failed.
        if (follows && krd2_read_block_starts(std::int32_t(c))) reload = address_record(c, reloads, reload_bits);
        table.insert(table.end(), {std::int64_t(c), std::int64_t(record), c == 0 ? -1 : std::int64_t(address)});
        reload_lengths.push_back(reload);
        previous = c;
    }
    // Per device in chain order: its data and status register lengths (1
    // for a device that takes no part).
    std::vector<std::int64_t> registers;
    const std::int32_t first = table.empty() ? -1 : std::int32_t(table[0]);
    // A103: the done bits within the first column's first record (none when
    // that is not column 0), which the program action clears after its
    // verify; data bit t is bit t % 16 of word t / 16.
    PGMIO_JAM_RECORD done(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t length = first < 0 ? 1 : std::max(get_element_operation_flag(p, first, 6), 1u);
        done.take(p, length);
        const std::uint32_t mask = first == 0 && length > 1 ? prom_done_mask(p) : 0;
        for (std::uint32_t k = 16; k < std::min(length, 32u); ++k) done.set(p, k, ((mask >> (k - 16)) & 1u) != 0);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t p = n - 1 - i;
        registers.push_back(first < 0 ? 1 : std::max(get_element_operation_flag(p, first, 6), 1u));
        registers.push_back(std::max(get_element_operation_flag(p, -1, 9), 1u));
    }
    m_operation_mask = saved;
    if (!result) return false;
    if (m_isc) return true;  // the tables serve the STAPL procedures only
    integer_array_below(out, "INTEGER A102[", registers, 2);
    out << "INTEGER V55 = " << table.size() / 3 << ";\n";
    table.insert(table.end(), {0, 0, 0});  // never an empty array
    integer_array_below(out, "INTEGER A55[", table, 3);
    const std::uint32_t n_bits = std::max(address_bits, 1u);
    addresses.resize((n_bits + 7) / 8, 0);
    hex_boolean_array(out, "A58", addresses, n_bits);
    reload_lengths.push_back(0);  // never an empty array
    integer_array_below(out, "INTEGER A56[", reload_lengths, 16);
    // Mended: named A106, the name of the flash CPLD's clamp vector, a chain with both did not compile.
    hex_boolean_array(out, "K_RELOADS", reloads, std::max(reload_bits, 1u));
    std::vector<std::uint8_t> done_bits;
    std::uint32_t done_length = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        done_bits.resize((done_length + done.lengths[p] + 7) / 8, 0);
        std::uint32_t from = 0;
        copy_bits(done_bits.data(), done_length, done.bits[p].data(), from, done.lengths[p]);
    }
    hex_boolean_array(out, "A103", done_bits, done_length);
    return true;
}

// The DRESKAN section: a STAPL file's procedures follow the PROMs' records
// (pgmio_jam_dreskan.cpp); an IEEE 1532 file carries the column data only.
bool PGMIO_JAM::jam2_generate_dreskan_data(std::ostream& out)
{
    if (!m_isc) return jam2_generate_dreskan_prom_data(out);
    const std::uint32_t saved = m_operation_mask;
    begin_word_line_section(32, out);
    const bool result = create_vectors();
    m_current_column = std::uint32_t(-1);
    m_operation_mask = saved;
    return result;
}

bool PGMIO_JAM::generate_krd_data(const WORDS& data, const COUNTS& counts)
{
    const std::uint32_t n = std::uint32_t(m_pcf_info.size());
    const std::int32_t column = std::int32_t(m_current_column);
    for (std::uint32_t pass = 0; pass < 16; ++pass) {
        PGMIO_JAM_RECORD record(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t length =
                std::max(get_element_operation_flag(p, column, 6), 1u);  // at least its bypass bit
            record.take(p, length, false, 1);
            if (length < 2) continue;
            const std::uint32_t* words = p < data.size() ? data[p] : nullptr;
            const std::uint32_t count = p < counts.size() ? counts[p] : 0;
            for (std::uint32_t k = 0; k < length; ++k) record.set(p, k, word_bit(words, count, k + pass * length));
        }
        if (!load_dr(record.lengths.data(), record.pieces())) return false;
    }
    return true;
}

void PGMIO_JAM::reset_dreskan_blocks()
{
    m_dreskan_last_page = -1;
    m_dreskan_header_at = 0;
    m_dreskan_block_bits = 0;
    m_dreskan_total_bits = 0;
}

bool PGMIO_JAM::generate_dreskan_data(const WORDS& data, const COUNTS& counts)
{
    const std::uint32_t n = std::uint32_t(m_pcf_info.size());
    const std::uint32_t column = m_current_column;
    const bool verify = m_operation == 3;
    std::vector<std::uint32_t> used(n, 0);
    bool blank = true;
    for (std::uint32_t p = 0; p < n; ++p) {
        const std::uint32_t length = get_element_operation_flag(p, std::int32_t(column), 6);
        if (length < 2) continue;
        // Half-words carry 16 bits: a longer register reads no further.
        used[p] = std::min(length, 16u);
        const std::uint32_t* words = p < data.size() ? data[p] : nullptr;
        const std::uint32_t count = p < counts.size() ? counts[p] : 0;
        for (std::uint32_t h = 0; blank && h < HALF_WORDS; ++h)
            for (std::uint32_t b = 0; blank && b < used[p]; ++b)
                if (!half_word_bit(words, count, h, b)) blank = false;
    }
    const bool update_page =
        std::uint64_t(column) * 4096 == get_page1_addr() && (m_local_update || m_update_page_only);
    if (blank && !update_page) return true;

    auto reserve = [this](std::uint64_t bits) {
        while (m_apl_buffer.size() < (std::uint64_t(m_apl_buffer_index) + bits + 7) / 8)
            if (!apl_alloc_buffer(1048576)) {
                pgmio_post(pgmio_msg_not_enough_memory_for_data());
                return false;
            }
        return true;
    };
    if (check_dreskan_page(m_dreskan_last_page)) {
        if (!reserve(64)) return false;
        m_dreskan_header_at = m_apl_buffer_index;
        m_dreskan_block_bits = 0;
        set_bits(column << 11, m_apl_buffer_index, 32);
        set_bits(0, m_apl_buffer_index + 32, 32);
        m_apl_buffer_index += 64;
    }
    const std::uint32_t start = m_apl_buffer_index;
    for (std::uint32_t h = 0; h < HALF_WORDS; ++h) {
        PGMIO_JAM_RECORD record(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            if (used[p] == 0) continue;
            const std::uint32_t lead = verify ? 2 : 0;
            record.take(p, used[p] + lead, false, 1);
            if (verify) record.set(p, 1, true);  // verify records start 0, 1
            const std::uint32_t* words = p < data.size() ? data[p] : nullptr;
            const std::uint32_t count = p < counts.size() ? counts[p] : 0;
            for (std::uint32_t b = 0; b < used[p]; ++b) record.set(p, lead + b, half_word_bit(words, count, h, b));
        }
        if (!load_dr(record.lengths.data(), record.pieces())) return false;
    }
    const std::uint32_t page_bits = m_apl_buffer_index - start;
    m_dreskan_block_bits += page_bits;
    m_dreskan_total_bits += page_bits;
    set_bits(m_dreskan_block_bits, m_dreskan_header_at + 32, 32);
    set_bits(m_dreskan_total_bits, 0, 32);
    m_dreskan_last_page = std::int32_t(column);
    return true;
}

// ---- TEV II -----------------------------------------------------------------

bool PGMIO_JAM::jam2_generate_tevii_data(std::ostream& out)
{
    m_svf_mode = 64;
    m_out = &out;
    std::uint32_t n_bits = 0;
    if (!write_clamp_vector(n_bits) || !create_vectors()) return false;
    return m_isc || tevii_tables(*m_device_chain, m_pcf_info, out);  // the tables serve the STAPL procedures only
}

bool PGMIO_JAM::generate_tevii_data()
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    std::ostream& out = *m_out;
    // The compatibility switch of the engine's element model is not kept
    // here: its value is off.
    std::vector<std::int64_t> kinds(n, 0), revisions(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        const DIZ_IVOICE* device = chain[i]->get_device();
        const int family = device != nullptr ? int(device->get_user_family_type()) : 0;
        const int die = device != nullptr ? int(device->get_die_type()) : 0;
        if (family == 68) kinds[i] = (die == 967 || die == 970) ? 2 : 1;
        if (family == 47) {
            kinds[i] = 3;
            const std::int64_t revision = std::int32_t(device->get_swid(0));
            PGMIO_CHECK(SOURCE_JAM_FAMILIES, revision >= 0, "tevv_rev >= 0");
            revisions[i] = revision << 8;
        }
    }
    integer_array_below(out, "INTEGER A143[", kinds, 0);
    integer_array_below(out, "INTEGER A144[", revisions, 0);

    std::vector<std::uint32_t> cfm_rows(n, 0), ufm_rows(n, 0);
    std::uint64_t cfm_bits = 0, ufm_bits = 0;
    bool any = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t p = n - 1 - i;
        PGMIO_CHECK(SOURCE_JAM_FAMILIES, p < m_pcf_info.size() && m_pcf_info[p] != nullptr,
                    "this->tree_info_pp[n_files - i - 1] != NULL");
        const DIZ_IVOICE* device = chain[i]->get_device();
        const int family = device != nullptr ? int(device->get_user_family_type()) : 0;
        if ((family != 68 && family != 47) || !m_pcf_info[p]->is_obj_loaded()) continue;
        const PGMIO_PCF_FILE_INFO* record = pgmio_first_pcf_record(m_pcf_info[p]);
        const std::int32_t shift = record != nullptr ? record->get_size_of_shift_register() : 0;
        PGMIO_CHECK(SOURCE_JAM_FAMILIES, shift > 0, "shift_reg_size > 0");
        const std::uint32_t flash = record->get_device_bit_count();
        PGMIO_CHECK(SOURCE_JAM_FAMILIES, flash % std::uint32_t(shift) == 0, "(flash_size % shift_reg_size) == 0");
        const PGMIO_BITFIELD* image = chain[i]->get_bitfield();
        const std::uint32_t unvm = image != nullptr ? image->get_unvm_bit_size() : 0;
        PGMIO_CHECK(SOURCE_JAM_FAMILIES, unvm % std::uint32_t(shift) == 0, "(unvm_size % shift_reg_size) == 0");
        cfm_rows[p] = flash / std::uint32_t(shift);
        ufm_rows[p] = unvm / std::uint32_t(shift);
        cfm_bits += flash;
        ufm_bits += unvm;
        any = true;
    }
    if (!any) return true;
    const std::uint32_t max_cfm = *std::max_element(cfm_rows.begin(), cfm_rows.end());
    const std::uint32_t max_ufm = *std::max_element(ufm_rows.begin(), ufm_rows.end());
    m_operation = 6;
    if (!generate_tevii_scan_data(cfm_bits + std::uint64_t(n) * max_cfm, max_cfm, cfm_rows)) return false;
    m_operation = 7;
    return generate_tevii_scan_data(ufm_bits + std::uint64_t(n) * max_ufm, max_ufm, ufm_rows);
}

bool PGMIO_JAM::generate_tevii_scan_data(std::uint64_t total_bits, std::uint32_t n_rows, const COUNTS& rows)
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(rows.size());
    if (total_bits > 0xFFFFFFFFull) {
        pgmio_post(pgmio_msg_not_enough_memory_for_data());
        return false;
    }
    m_apl_buffer.assign((total_bits + 7) / 8, 0);
    m_apl_buffer_index = 0;
    for (std::uint32_t r = 0; r < n_rows; ++r) {
        if (std::none_of(rows.begin(), rows.end(), [r](std::uint32_t c) { return c > r; })) break;
        for (std::uint32_t p = 0; p < n; ++p) {
            if (rows[p] <= r) {
                PGMIO_CHECK(SOURCE_JAM_FAMILIES, m_apl_buffer_index + 1 <= total_bits,
                            "TEVII allocated buffer is no big enough");
                ++m_apl_buffer_index;
                continue;
            }
            const PGMIO_BITFIELD* image = chain[n - 1 - p]->get_bitfield();
            const std::uint8_t* base = image == nullptr         ? nullptr
                                       : m_operation == 7 ? image->get_unvm_base_address()
                                                                : image->get_base_address();
            PGMIO_CHECK(SOURCE_JAM_FAMILIES, base != nullptr, "base_ptr != NULL");
            // Mended: a row beyond the image's own bytes is refused instead
            // of read past the image.
            const std::uint64_t size = m_operation == 7 ? image->get_unvm_bit_size() / 8 : image->get_bit_size() / 8;
            if (2ull * r + 2 > size) {
                const PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
                pgmio_post(pgmio_msg_corrupted_file(element.get_path().fullpath(), "too short",
                                                    "device " + name_of(element) + " needs more flash rows"));
                return false;
            }
            PGMIO_CHECK(SOURCE_JAM_FAMILIES, m_apl_buffer_index + 16ull <= total_bits,
                        "TEVII allocated buffer is no big enough");
            const std::uint32_t word = base[2 * r] | (std::uint32_t(base[2 * r + 1]) << 8);
            for (int b = 15; b >= 0; --b, ++m_apl_buffer_index)
                if ((word >> b) & 1u)
                    m_apl_buffer[m_apl_buffer_index / 8] |= std::uint8_t(1u << (m_apl_buffer_index % 8));
        }
    }
    if (!m_isc) {
        apl_write_buffer();
        apl_free_buffer();
    }
    return true;
}

// ---- SRAM configuration -----------------------------------------------------

bool pgmio_jam_speed_mode_image(bool speed_mode, const PGM_CHAIN_ELEMENT& element, std::string& path)
{
    return speed_mode && element.is_keldravonn(true) && element.get_device() != nullptr &&
           PGM_CHAIN_ELEMENT::get_pof_speedmode_image(element.get_device(), path);
}

std::unique_ptr<PGM_CHAIN_ELEMENT> pgmio_jam_speed_mode_element(const PGM_CHAIN_ELEMENT& element,
                                                                const std::string& path)
{
    auto speed = std::make_unique<PGM_CHAIN_ELEMENT>(element.get_device());
    speed->set_path(FIO_PATH(path));
    speed->set_operation_mask(element.get_operation_mask());
    speed->set_position(element.get_position());
    if (!PGM_CHAIN_ELEMENT::create_chain_element(speed.get(), true, nullptr, true, PGMIO_CONFIG_PS, false, false,
                                                 false))
        return nullptr;
    // Mended: loading the image builds no bitstream list for this family,
    // which left the stand-in's size, and so its configuration data, empty.
    if (speed->get_bitstream_size(true, 0) == 0) {
        bool built = false;
        std::unique_ptr<PGMIO_BIT_VECTOR> bits(PGMIO_F2P::create_concatenated_bitstream(
            speed.get(), &built, true, true, 0, PGMIO_CONFIG_SCHEME(0), false, nullptr));
        if (!built || bits == nullptr) return nullptr;
        if (speed->get_bitstream_size(true, 0) == 0) {
            if (speed->get_bv_list(0) == nullptr) speed->init_bv_list(0);
            speed->get_bv_list(0)->push_back(bits.release());
        }
    }
    return speed;
}

bool PGMIO_JAM::jam2_generate_kron_data(std::ostream& out)
{
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::vector<PGM_CHAIN_ELEMENT*> saved = chain;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> swapped;
    // The caller's elements go back on every path, also after a failure.
    struct RESTORE {
        std::vector<PGM_CHAIN_ELEMENT*>& chain;
        const std::vector<PGM_CHAIN_ELEMENT*>& saved;
        ~RESTORE() { chain = saved; }
    } restore{chain, saved};
    bool ok = true;
    for (std::size_t i = 0; ok && i < chain.size(); ++i) {
        PGM_CHAIN_ELEMENT& element = *chain[i];
        std::string path;
        if (!pgmio_jam_speed_mode_image(m_speed_mode, element, path)) continue;
        std::unique_ptr<PGM_CHAIN_ELEMENT> temporary = pgmio_jam_speed_mode_element(element, path);
        ok = temporary != nullptr;
        if (!ok) break;
        chain[i] = temporary.get();
        swapped.push_back(std::move(temporary));
    }
    m_svf_mode = 4;
    m_out = &out;
    return ok && create_vectors();
}

// ---- Flash-based family -----------------------------------------------------

bool PGMIO_JAM::jam2_generate_keldravonn_data(std::ostream& out)
{
    m_svf_mode = 1024;
    m_out = &out;
    std::uint32_t n_bits = 0;
    if (!write_clamp_vector(n_bits)) return false;
    std::uint32_t cells = 0;
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain)
        if (!e->get_path().empty() && e->is_keldravonn(false) && e->get_jtag_bsr() != nullptr &&
            e->get_jtag_bsr()->use_isp_clamp())
            cells += e->get_jtag_bsr()->n_bsr_cells();
    const std::uint32_t delay =
        cfg_user_ini_is_on(86) ? std::uint32_t(std::max(0, cfg_get_user_ini_int_value(87, 0))) : 20000u;
    if (msg_local_debug_enabled(2))
        msg_local_vdebug(PGMIO_MODULE, 2, "KDV ISP Clamp enter user mode delay %d us in JAM", int(delay));
    out << "BOOLEAN V420[" << cells + n_bits << "];\n"
        << "INTEGER V434 = " << cells + n_bits << ";\n"
        << "INTEGER V433 = " << delay << ";\n";
    return create_vectors();
}

bool PGMIO_JAM::jam2_generate_kdv_speed_mode_data(std::ostream& out)
{
    m_svf_mode = 1024;
    m_out = &out;
    const std::size_t n = m_device_chain->size();
    for (const char* array : {"INTEGER A197[", "INTEGER A198[", "INTEGER A193[", "INTEGER A199[", "INTEGER A200[",
                              "INTEGER A201[", "INTEGER A202[", "INTEGER A203[", "INTEGER A204[", "INTEGER A205[",
                              "BOOLEAN A215["})
        out << array << n << "];\n";
    return create_vectors();
}

std::uint32_t PGMIO_JAM::keldravonn_check_block_type(const PGM_CHAIN_ELEMENT& element, std::uint32_t address,
                                                      std::uint32_t length)
{
    if (length == 0) return 0;
    const std::uint32_t children = element.get_n_children(7);
    for (std::uint32_t c = 0; c < children; ++c) {
        const std::uint32_t type = std::uint32_t(element.get_child_flash_map_type(c, 7));
        if (type != 2 && type != 4 && type != 8) continue;
        const std::uint64_t start = element.get_child_start_addr(c, 7);
        const std::uint64_t end = start + element.get_child_bitstream_size(c, 7) / 8;
        if (start <= address && std::uint64_t(address) + length <= end) return type == 8 ? 3 : type == 4 ? 2 : 1;
    }
    return 0;
}

bool PGMIO_JAM::generate_keldravonn_data()
{
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    std::ostream& out = *m_out;
    m_operation = 0;
    auto takes_part = [](const PGM_CHAIN_ELEMENT& e) {
        return e.is_keldravonn(false) && e.get_pcf_info() != nullptr && e.get_pcf_info()->is_obj_loaded() &&
               e.get_bitfield() != nullptr;
    };
    std::vector<std::int64_t> blocks, offsets(n, 0), sizes(n, 0), features(3 * n, 0);
    std::uint64_t offset = 0;
    bool good = true;
    for (std::uint32_t i = 0; i < n; ++i) {
        const PGM_CHAIN_ELEMENT& element = *chain[i];
        if (!takes_part(element)) {
            blocks.insert(blocks.end(), 21, 0);
            continue;
        }
        const std::uint32_t image_bits = element.get_bitfield()->get_bit_size();
        // Sound form: an image that the 32-bit data words or the 16384-bit
        // block chunks cannot hold refuses the run with a message.
        if (image_bits == 0 || image_bits % 32 != 0) {
            pgmio_post(pgmio_msg_svf_image_not_word_aligned(name_of(element)));
            return false;
        }
        const PGMIO_INTERNAL_FLASH_CONSTANTS& flash = *internal_flash(element);
        auto block = [&](std::uint32_t code, std::uint32_t& size, std::uint32_t& address) {
            flash.get_block_info(code, size, address);
            if (address == 0xFFFFFFFFu) address = 0;
        };
        // Blocks are shifted in 16384-bit chunks, the last one of a block
        // short when the block is not whole chunks (as the SVF writer
        // splits them); only 32-bit words are required.
        std::uint32_t size = 0, address = 0;
        std::uint64_t total = 0;
        bool aligned = true;
        for (std::uint32_t code = 1; code <= 6; ++code) {
            block(code, size, address);
            aligned = aligned && size % 32 == 0;
            total += size;
        }
        if (!aligned) {
            pgmio_post(pgmio_msg_svf_image_not_word_aligned(name_of(element)));
            return false;
        }
        if (total != image_bits) {
            pgmio_post(pgmio_msg_corrupted_file(element.get_path().fullpath(), "not usable",
                                                "the internal flash blocks of device " + name_of(element) +
                                                    " do not hold its data"));
            return false;
        }
        std::uint32_t backup_address = 0;
        bool dual = false;
        PGMIO_CONFIG_SCHEME scheme{};
        const PGM_FLASH_BLOCK_TYPE backup = element.get_icb_backup_block(&backup_address, &dual, &scheme);
        PGMIO_CHECK(SOURCE_JAM_FAMILIES, backup != PGM_FLASH_BLOCK_INVALID, "block != PGM_FLASH_BLOCK_INVALID");
        // Mended: only the backup block's address is used, so a backup block
        // that is not whole chunks no longer stops the process.
        block(std::uint32_t(backup), size, address);
        blocks.push_back(std::int64_t(address) * 8);
        block(8, size, address);
        PGMIO_CHECK(SOURCE_JAM_FAMILIES, size == 64 || size == 128, "data_size == 64 || data_size == 128");
        // The feature word that the template's procedures check: word
        // address, value and mask (32-bit integers of the file).
        std::uint32_t feature[3] = {0, 0, 0};
        PGMIO_SVF::kdv_feature_word(*element.get_device(), size, feature[0], feature[1], feature[2]);
        features[3 * i] = feature[0] / 4;
        features[3 * i + 1] = std::int32_t(feature[1]);
        features[3 * i + 2] = std::int32_t(feature[2]);
        blocks.push_back(size);
        blocks.push_back(std::int64_t(address) * 8);
        for (std::uint32_t code : {5u, 4u, 3u, 2u, 1u, 6u}) {
            block(code, size, address);
            blocks.push_back(code == 6 || size < 8 ? 0 : keldravonn_check_block_type(element, address, size / 8));
            blocks.push_back(size);
            blocks.push_back(std::int64_t(address) * 8);
        }
        offsets[i] = std::int64_t(offset);
        sizes[i] = image_bits;
        offset += image_bits;
        if (!element.is_good_keldravonn()) good = false;
    }
    PGMIO_CHECK(SOURCE_JAM_FAMILIES, offset != 0 && offset % 32 == 0,
                "this->svf_apl_buffer_index != 0 && (this->svf_apl_buffer_index % 32) == 0");
    integer_array_below(out, "INTEGER A169[", blocks, 21);
    integer_array_below(out, "INTEGER A170[", offsets, 0);
    integer_array_below(out, "INTEGER A171[", sizes, 0);
    out << "BOOLEAN V424 = " << (good ? "1" : "0") << ";\n";
    integer_array_below(out, "INTEGER KDV_FID[", features, 3);
    if (!m_isc) keldravonn_clamp_table(chain, out);
    if (offset > 0xFFFFFFFFull) {
        pgmio_post(pgmio_msg_not_enough_memory_for_data());
        return false;
    }
    m_apl_buffer.clear();
    for (const PGM_CHAIN_ELEMENT* element : chain) {
        if (!takes_part(*element)) continue;
        const PGMIO_BITFIELD& image = *element->get_bitfield();
        const std::uint8_t* data = image.get_base_address();
        PGMIO_CHECK(SOURCE_JAM_FAMILIES, data != nullptr, "src_data != NULL");
        m_apl_buffer.insert(m_apl_buffer.end(), data, data + image.get_bit_size() / 8);
    }
    m_apl_buffer_index = std::uint32_t(m_apl_buffer.size() * 8);
    if (!m_isc) {
        apl_write_buffer();
        apl_free_buffer();
    }
    return true;
}
