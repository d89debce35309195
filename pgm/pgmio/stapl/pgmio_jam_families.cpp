// STAPL data of the configuration PROMs (sections "KRD", mode 16, and "KRW",
// DRESKAN pages with block headers, mode 32), the flash CPLD family
// (section "TEVII", mode 64), the SRAM FPGA configuration (section "KRON",
// mode 4, with the flash-based family's speed-mode images swapped in) and
// the flash-based family's blocks (sections "KELDRAVONN" and
// "KELDRAVONN_SPEED_MODE", mode 1024).
#include <algorithm>
#include <memory>
#include <ostream>

#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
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

namespace {

const char* const SOURCE = "pgm/pgmio/pgmio_jam";
constexpr std::uint32_t HALF_WORDS = 2048;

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

const PGMIO_PCF_FILE_INFO* first_record(const PGMIO_PCF_INFO* info)
{
    if (info == nullptr || info->get_tree() == nullptr || info->get_tree()->empty()) return nullptr;
    return info->get_tree()->front();
}

// "<head><n>] = \n" and the values, groups of `group` separated by ",\n".
void integer_array(std::ostream& out, const char* head, const std::vector<std::int64_t>& values, std::size_t group)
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
    PGMIO_CHECK(SOURCE, device != nullptr && device->get_pcf_info() != nullptr, "device->get_pcf_info() != NULL");
    PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
    PGMIO_CHECK(SOURCE, list != nullptr && list->size() > 1 && (*list)[1] != nullptr, "pcf != NULL");
    const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = (*list)[1]->get_internal_flash_constants();
    PGMIO_CHECK(SOURCE, flash != nullptr, "flash_constant != NULL");
    return flash;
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
// bypass bit for the others), in writer order as the data records.
bool PGMIO_JAM::jam2_generate_krd_data(std::ostream& out)
{
    const std::uint32_t saved = m_operation_mask;
    begin_word_line_section(16, out);
    bool result = create_vectors();
    std::vector<std::int64_t> table;
    std::vector<std::uint8_t> addresses;
    std::uint32_t address_bits = 0;
    const std::uint32_t n = std::uint32_t(m_pcf_info.size());
    WORDS data, masks;
    COUNTS rows, counts;
    std::int64_t previous = -1;
    for (std::uint32_t c = 0; result && c < m_column_count; ++c) {
        if (!load_column(c, data, masks, rows, counts)) continue;
        std::uint32_t record = 0, address = 0;
        for (std::uint32_t p = 0; p < n; ++p) record += get_element_operation_flag(p, std::int32_t(c), 6);
        if (c != 0 && (previous == -1 || c != previous + 1)) {
            for (std::uint32_t p = 0; p < n; ++p) {
                const std::uint32_t length = std::max(get_element_operation_flag(p, std::int32_t(c), 0), 1u);
                addresses.resize((address_bits + length + 7) / 8, 0);
                for (std::uint32_t k = 0; length > 1 && k < std::min(length, 32u); ++k)
                    if ((c >> k) & 1u)
                        addresses[(address_bits + k) / 8] |= std::uint8_t(1u << ((address_bits + k) % 8));
                address_bits += length;
                address += length;
            }
        }
        table.insert(table.end(), {std::int64_t(c), std::int64_t(record), c == 0 ? -1 : std::int64_t(address)});
        previous = c;
    }
    // Per device in chain order: its data and status register lengths (1
    // for a device that takes no part).
    std::vector<std::int64_t> registers;
    const std::int32_t first = table.empty() ? -1 : std::int32_t(table[0]);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t p = n - 1 - i;
        registers.push_back(first < 0 ? 1 : std::max(get_element_operation_flag(p, first, 6), 1u));
        registers.push_back(std::max(get_element_operation_flag(p, -1, 9), 1u));
    }
    m_operation_mask = saved;
    if (!result) return false;
    if (m_isc) return true;  // the tables serve the STAPL procedures only
    integer_array(out, "INTEGER A102[", registers, 2);
    out << "INTEGER V55 = " << table.size() / 3 << ";\n";
    table.insert(table.end(), {0, 0, 0});  // never an empty array
    integer_array(out, "INTEGER A55[", table, 3);
    const std::uint32_t n_bits = std::max(address_bits, 1u);
    addresses.resize((n_bits + 7) / 8, 0);
    out << "BOOLEAN A58[" << n_bits << "] = $";
    for (std::uint32_t j = (n_bits + 3) / 4; j-- > 0;)
        out << "0123456789ABCDEF"[(addresses[j / 2] >> (4 * (j % 2))) & 15u];
    out << ";\n";
    return true;
}

bool PGMIO_JAM::jam2_generate_dreskan_data(std::ostream& out) { return write_mode_vectors(32, out); }

bool PGMIO_JAM::generate_krd_data(const WORDS& data, const COUNTS& counts)
{
    const std::uint32_t n = std::uint32_t(m_pcf_info.size());
    const std::int32_t column = std::int32_t(m_current_column);
    for (std::uint32_t pass = 0; pass < 16; ++pass) {
        PGMIO_JAM_RECORD record(n);
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t length = get_element_operation_flag(p, column, 6);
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
    std::vector<std::uint8_t> clamp;
    std::uint32_t n_bits = 0;
    if (!create_clamp_vector(clamp, n_bits)) return false;
    m_operation = 8;
    apl_free_buffer();
    m_apl_buffer = std::move(clamp);
    m_apl_buffer_index = n_bits;
    apl_write_buffer();
    apl_free_buffer();
    return create_vectors();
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
            PGMIO_CHECK(SOURCE, revision >= 0, "tevv_rev >= 0");
            revisions[i] = revision << 8;
        }
    }
    integer_array(out, "INTEGER A143[", kinds, 0);
    integer_array(out, "INTEGER A144[", revisions, 0);

    std::vector<std::uint32_t> cfm_rows(n, 0), ufm_rows(n, 0);
    std::uint64_t cfm_bits = 0, ufm_bits = 0;
    bool any = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t p = n - 1 - i;
        PGMIO_CHECK(SOURCE, p < m_pcf_info.size() && m_pcf_info[p] != nullptr,
                    "this->tree_info_pp[n_files - i - 1] != NULL");
        const DIZ_IVOICE* device = chain[i]->get_device();
        const int family = device != nullptr ? int(device->get_user_family_type()) : 0;
        if ((family != 68 && family != 47) || !m_pcf_info[p]->is_obj_loaded()) continue;
        const PGMIO_PCF_FILE_INFO* record = first_record(m_pcf_info[p]);
        const std::int32_t shift = record != nullptr ? record->get_size_of_shift_register() : 0;
        PGMIO_CHECK(SOURCE, shift > 0, "shift_reg_size > 0");
        const std::uint32_t flash = record->get_device_bit_count();
        PGMIO_CHECK(SOURCE, flash % std::uint32_t(shift) == 0, "(flash_size % shift_reg_size) == 0");
        const PGMIO_BITFIELD* image = chain[i]->get_bitfield();
        const std::uint32_t unvm = image != nullptr ? image->get_unvm_bit_size() : 0;
        PGMIO_CHECK(SOURCE, unvm % std::uint32_t(shift) == 0, "(unvm_size % shift_reg_size) == 0");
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
                PGMIO_CHECK(SOURCE, m_apl_buffer_index + 1 <= total_bits, "TEVII allocated buffer is no big enough");
                ++m_apl_buffer_index;
                continue;
            }
            const PGMIO_BITFIELD* image = chain[n - 1 - p]->get_bitfield();
            const std::uint8_t* base = image == nullptr         ? nullptr
                                       : m_operation == 7 ? image->get_unvm_base_address()
                                                                : image->get_base_address();
            PGMIO_CHECK(SOURCE, base != nullptr, "base_ptr != NULL");
            // Mended: a row beyond the image's own bytes is refused instead
            // of read past the image.
            const std::uint64_t size = m_operation == 7 ? image->get_unvm_bit_size() / 8 : image->get_bit_size() / 8;
            if (2ull * r + 2 > size) {
                const PGM_CHAIN_ELEMENT& element = *chain[n - 1 - p];
                pgmio_post(pgmio_msg_corrupted_file(element.get_path().fullpath(), "too short",
                                                    "device " + name_of(element) + " needs more flash rows"));
                return false;
            }
            PGMIO_CHECK(SOURCE, m_apl_buffer_index + 16ull <= total_bits, "TEVII allocated buffer is no big enough");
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
        if (!m_speed_mode || !element.is_keldravonn(true) ||
            !PGM_CHAIN_ELEMENT::get_pof_speedmode_image(element.get_device(), path))
            continue;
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
    std::vector<std::uint8_t> clamp;
    std::uint32_t n_bits = 0;
    if (!create_clamp_vector(clamp, n_bits)) return false;
    std::uint32_t cells = 0;
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain)
        if (!e->get_path().empty() && e->is_keldravonn(false) && e->get_jtag_bsr() != nullptr &&
            e->get_jtag_bsr()->use_isp_clamp())
            cells += e->get_jtag_bsr()->n_bsr_cells();
    m_operation = 8;
    apl_free_buffer();
    m_apl_buffer = std::move(clamp);
    m_apl_buffer_index = n_bits;
    apl_write_buffer();
    apl_free_buffer();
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
    std::vector<std::int64_t> blocks, offsets(n, 0), sizes(n, 0);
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
        PGMIO_CHECK(SOURCE, backup != PGM_FLASH_BLOCK_INVALID, "block != PGM_FLASH_BLOCK_INVALID");
        // Mended: only the backup block's address is used, so a backup block
        // that is not whole chunks no longer stops the process.
        block(std::uint32_t(backup), size, address);
        blocks.push_back(std::int64_t(address) * 8);
        block(8, size, address);
        PGMIO_CHECK(SOURCE, size == 64 || size == 128, "data_size == 64 || data_size == 128");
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
    PGMIO_CHECK(SOURCE, offset != 0 && offset % 32 == 0,
                "this->svf_apl_buffer_index != 0 && (this->svf_apl_buffer_index % 32) == 0");
    integer_array(out, "INTEGER A169[", blocks, 21);
    integer_array(out, "INTEGER A170[", offsets, 0);
    integer_array(out, "INTEGER A171[", sizes, 0);
    out << "BOOLEAN V424 = " << (good ? "1" : "0") << ";\n";
    if (offset > 0xFFFFFFFFull) {
        pgmio_post(pgmio_msg_not_enough_memory_for_data());
        return false;
    }
    m_apl_buffer.clear();
    for (const PGM_CHAIN_ELEMENT* element : chain) {
        if (!takes_part(*element)) continue;
        const PGMIO_BITFIELD& image = *element->get_bitfield();
        const std::uint8_t* data = image.get_base_address();
        PGMIO_CHECK(SOURCE, data != nullptr, "src_data != NULL");
        m_apl_buffer.insert(m_apl_buffer.end(), data, data + image.get_bit_size() / 8);
    }
    m_apl_buffer_index = std::uint32_t(m_apl_buffer.size() * 8);
    if (!m_isc) {
        apl_write_buffer();
        apl_free_buffer();
    }
    return true;
}
