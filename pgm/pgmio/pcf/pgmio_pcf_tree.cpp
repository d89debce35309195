// The programming-record tree of a chain element: the device's record list,
// named by its programming-data name, and for bit-programmed devices the
// mapped tree (the array as columns of words with used and program masks)
// and the JEDEC fuse buffer that the vector writers fill and read back.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core_fileio.h"
#include "core_messages.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"

namespace {

const char* const SOURCE_PCF_TREE = "pgm/pgmio/pgmio_pcf_info";

// Serial (10) and parallel (40) configuration flashes have no mapped tree.
constexpr int FAMILY_SERIAL_FLASH = 10;
constexpr int FAMILY_PARALLEL_FLASH = 40;

// Data-format version from which vertical and horizontal JEDEC entries
// repeat over their width.
constexpr std::int16_t REPEATING_FORMAT_VERSION = 4097;

using COLUMNS = PGMIO_PCF_MAPPED_DATA::COLUMNS;

bool is_array_program_flag(unsigned f)
{
    return f == 0 || f == 1 || f == 64 || f == 65 || f == 512 || f == 576;
}
bool is_array_keep_flag(unsigned f)
{
    return f == 8 || f == 9 || f == 520;
}
bool is_array_flag(unsigned f)
{
    return is_array_program_flag(f) || is_array_keep_flag(f);
}
bool is_group_a(unsigned f)
{
    return f == 16 || f == 17;
}
bool is_group_b(unsigned f)
{
    return f == 32 || f == 33 || f == 544;
}
bool is_group_c(unsigned f)
{
    return f == 2048 || f == 2049 || f == 2560;
}
constexpr unsigned FLAG_FIXED_BITS = 1024;
// JEDEC entry of packed words (see JEDEC_WALK::packed_words).
constexpr unsigned FLAG_PACKED_WORDS = 6;

bool programmable(const PGMIO_PCF_FILE_INFO* record)
{
    const PGMIO_DEVICE_CONSTANTS* constants = record ? record->get_device_constants() : nullptr;
    return constants != nullptr && constants->m_programmable;
}

// The erased-ones rule of a record: its array erases to all ones.
bool erases_to_ones(const PGMIO_PCF_FILE_INFO* record)
{
    const PGMIO_PCF_PARAMETERS* parameters = record ? record->get_pcf_parameters() : nullptr;
    return parameters != nullptr && record->get_n_sid_values() > 0 && parameters[0].erases_to_ones();
}

template <typename T>
const std::vector<T*>& list_or_empty(const std::vector<T*>* list)
{
    static const std::vector<T*> empty;
    return list ? *list : empty;
}

// ---------------------------------------------------------------------------
// Building one mapped entry
// ---------------------------------------------------------------------------

// A group column: every data and used-mask word holds the field's mask
// (group A keeps its data zero).
PGMIO_PCF_MAPPED_COLUMN* group_column(const PGMIO_PCF_FIELD& field, std::uint32_t column, bool fill_data)
{
    auto* built = new PGMIO_PCF_MAPPED_COLUMN(column, field.m_start_row, field.m_n_rows, field.m_n_rows);
    for (std::uint32_t w = 0; w < field.m_n_rows; ++w) {
        if (fill_data) built->data()[w] = field.m_mask;
        built->used_mask()[w] = field.m_mask;
    }
    return built;
}

// A device programmed word line by word line (it has a word-line select
// register).
bool word_line_device(const PGMIO_PCF_FILE_INFO* record)
{
    const PGMIO_DEVICE_CONSTANTS* constants = record ? record->get_device_constants() : nullptr;
    return constants != nullptr && constants->m_n_wlsr_bits > 0;
}

// The silicon-ID and security records of a word-line device: each silicon-ID
// field (group A) and each security field (group B) of one column names a
// word line (its start column), the first word (its start row) and the word
// count (its rows); every word of the record holds the field's mask (the
// silicon-ID compare mask, the security value).
void add_word_line_records(PGMIO_PCF_MAPPED_DATA& entry)
{
    entry.m_siid_records.clear();
    entry.m_security_records.clear();
    if (!word_line_device(entry.m_record)) return;
    for (const PGMIO_PCF_FIELD* field : list_or_empty(entry.m_record->get_data_fields())) {
        const bool siid = is_group_a(field->m_flags);
        if ((!siid && !is_group_b(field->m_flags)) || field->m_n_cols != 1) continue;
        PGMIO_PCF_WL_RECORD record;
        record.m_wl = field->m_start_col;
        record.m_first_word = field->m_start_row;
        record.m_n_words = field->m_n_rows;
        record.m_words.assign(field->m_n_rows, field->m_mask);
        (siid ? entry.m_siid_records : entry.m_security_records).push_back(std::move(record));
    }
}

// Builds the entry of one record; false when a field or exception lies
// outside the columns it builds (a record that does not fit its array).
bool build_entry(PGMIO_PCF_MAPPED_DATA& entry)
{
    const PGMIO_PCF_FILE_INFO* record = entry.m_record;
    const auto& fields = list_or_empty(record->get_data_fields());
    const bool e = erases_to_ones(record);
    entry.m_examined = true;

    for (const PGMIO_PCF_FIELD* field : fields) {
        if (field == nullptr) return false;
        const unsigned f = field->m_flags;
        if (is_array_flag(f)) {
            const std::uint32_t end = std::uint32_t(field->m_start_col) + field->m_n_cols;
            if (end != 0) entry.m_column_count = end;
        } else if (is_group_a(f)) {
            entry.m_group_a_width += field->m_n_cols;
        } else if (is_group_b(f)) {
            entry.m_group_b_width += field->m_n_cols;
        } else if (is_group_c(f)) {
            entry.m_group_c_width += field->m_n_cols;
        }
    }

    entry.m_array_columns.assign(entry.m_column_count, nullptr);
    for (std::uint32_t c = 0; c < entry.m_column_count; ++c) {
        std::uint32_t first = 0xFFFFFFFFu;
        std::uint32_t last = 0;
        std::uint32_t field_rows = 0;
        bool covered = false;
        for (const PGMIO_PCF_FIELD* field : fields) {
            if (!is_array_flag(field->m_flags)) continue;
            if (c < field->m_start_col || c >= std::uint32_t(field->m_start_col) + field->m_n_cols) continue;
            covered = true;
            first = std::min<std::uint32_t>(first, field->m_start_row);
            last = std::max<std::uint32_t>(last, std::uint32_t(field->m_start_row) + field->m_n_rows);
            field_rows += field->m_n_rows;
        }
        if (!covered) continue;
        auto* column = new PGMIO_PCF_MAPPED_COLUMN(first, last - first, field_rows, last - first);
        if (e) std::fill(column->data(), column->data() + column->m_rows, 0xFFFFFFFFu);
        entry.m_array_columns[c] = column;
    }

    auto add_group = [&](bool (*in_group)(unsigned), COLUMNS& group, bool fill_data) {
        for (const PGMIO_PCF_FIELD* field : fields) {
            if (!in_group(field->m_flags)) continue;
            for (std::uint32_t i = 0; i < field->m_n_cols; ++i)
                group.push_back(group_column(*field, std::uint32_t(field->m_start_col) + i, fill_data));
        }
    };
    add_group(is_group_b, entry.m_group_b, true);
    add_group(is_group_a, entry.m_group_a, false);
    add_group(is_group_c, entry.m_group_c, true);
    add_word_line_records(entry);

    // The word of column c at row r of the array, or null outside it.
    auto word_at = [&](std::uint32_t c, std::uint32_t r, std::uint32_t** used, std::uint32_t** program) {
        if (c >= entry.m_array_columns.size() || entry.m_array_columns[c] == nullptr) return false;
        PGMIO_PCF_MAPPED_COLUMN* column = entry.m_array_columns[c];
        if (r < column->m_first || r - column->m_first >= column->m_rows) return false;
        *used = column->used_mask() + (r - column->m_first);
        *program = column->program_mask() + (r - column->m_first);
        return true;
    };

    for (const PGMIO_PCF_FIELD* field : fields) {
        const unsigned f = field->m_flags;
        if (!is_array_flag(f) && f != FLAG_FIXED_BITS) continue;
        if (is_array_flag(f)) entry.m_array_word_total += std::uint32_t(field->m_n_rows) * field->m_n_cols;
        for (std::uint32_t i = 0; i < field->m_n_cols; ++i) {
            for (std::uint32_t j = 0; j < field->m_n_rows; ++j) {
                std::uint32_t* used = nullptr;
                std::uint32_t* program = nullptr;
                // Fixed bits outside the array columns have no column to mark.
                if (!word_at(std::uint32_t(field->m_start_col) + i, std::uint32_t(field->m_start_row) + j, &used,
                             &program))
                    return false;
                if (is_array_program_flag(f)) {
                    *used |= field->m_mask;
                    *program |= field->m_mask;
                } else if (is_array_keep_flag(f)) {
                    *used |= field->m_mask;
                    *program &= ~field->m_mask;
                } else {
                    if (e)
                        *used |= field->m_mask;
                    else
                        *used &= ~field->m_mask;
                    *program &= ~field->m_mask;
                }
            }
        }
    }
    for (const PGMIO_PCF_EXCEP* exception : list_or_empty(record->get_exception_list())) {
        std::uint32_t* used = nullptr;
        std::uint32_t* program = nullptr;
        if (exception == nullptr || !word_at(exception->m_col, exception->m_row, &used, &program)) return false;
        *used |= exception->m_mask;
        *program &= ~exception->m_mask;
    }
    return true;
}

// Finalises an entry: the data words take the masks, fixed bits their
// erased value.
void finalise(PGMIO_PCF_MAPPED_DATA& entry)
{
    const bool e = erases_to_ones(entry.m_record);
    for (PGMIO_PCF_MAPPED_COLUMN* column : entry.m_array_columns) {
        if (column == nullptr) continue;
        for (std::uint32_t w = 0; w < column->m_rows; ++w) {
            std::uint32_t& data = column->data()[w];
            const std::uint32_t used = column->used_mask()[w];
            const std::uint32_t program = column->program_mask()[w];
            data = e ? (data & used & program) : ((used ^ program) | (used & data));
        }
    }
    for (const PGMIO_PCF_FIELD* field : list_or_empty(entry.m_record->get_data_fields())) {
        if (field->m_flags != FLAG_FIXED_BITS) continue;
        for (std::uint32_t i = 0; i < field->m_n_cols; ++i) {
            const std::uint32_t c = std::uint32_t(field->m_start_col) + i;
            if (c >= entry.m_array_columns.size() || entry.m_array_columns[c] == nullptr) continue;
            PGMIO_PCF_MAPPED_COLUMN* column = entry.m_array_columns[c];
            for (std::uint32_t j = 0; j < field->m_n_rows; ++j) {
                const std::uint32_t r = std::uint32_t(field->m_start_row) + j;
                if (r < column->m_first || r - column->m_first >= column->m_rows) continue;
                std::uint32_t& data = column->data()[r - column->m_first];
                data = e ? (data | field->m_mask) : (data & ~field->m_mask);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The JEDEC walk: fill the columns from the buffer, or read them back
// ---------------------------------------------------------------------------
class JEDEC_WALK {
public:
    JEDEC_WALK(PGMIO_PCF_MAPPED_DATA& entry, std::uint8_t* jed, std::uint32_t jed_bits, std::int16_t version,
               bool read_back)
        : m_entry(entry), m_jed(jed), m_jed_bits(jed_bits), m_version(version), m_read_back(read_back)
    {}

    // False when an entry addresses a bit, row or column outside the buffer
    // or the array.
    bool run()
    {
        for (const PGMIO_PCF_JEDEC* jedec : list_or_empty(m_entry.m_record->get_jedec_list())) {
            if (jedec == nullptr) return false;
            apply(*jedec);
            if (!m_ok) return false;
        }
        return true;
    }

private:
    // Word of column c at a row (row - the column's first row) or, for the
    // device maps, at a word index of its own.
    std::uint32_t* word(std::int64_t c, std::int64_t row, bool by_index)
    {
        if (c < 0 || c >= std::int64_t(m_entry.m_array_columns.size()) || m_entry.m_array_columns[c] == nullptr)
            return fail();
        PGMIO_PCF_MAPPED_COLUMN* column = m_entry.m_array_columns[c];
        const std::int64_t w = by_index ? row : row - std::int64_t(column->m_first);
        if (w < 0 || w >= std::int64_t(column->m_rows)) return fail();
        return column->data() + w;
    }
    std::uint32_t* fail()
    {
        m_ok = false;
        return nullptr;
    }
    bool bit_at(std::uint64_t position)
    {
        if (position >= m_jed_bits) {
            m_ok = false;
            return false;
        }
        return (m_jed[position / 8] >> (position % 8)) & 1u;
    }
    void put_bit(std::uint64_t position, bool value)
    {
        if (position >= m_jed_bits) {
            m_ok = false;
            return;
        }
        const std::uint8_t bit = std::uint8_t(1u << (position % 8));
        m_jed[position / 8] =
            value ? std::uint8_t(m_jed[position / 8] | bit) : std::uint8_t(m_jed[position / 8] & ~bit);
    }

    // One bit between the buffer and the mask bits of a word.
    void transfer(std::uint32_t* w, std::uint32_t mask, bool vertical)
    {
        if (!m_ok || w == nullptr) return;
        if (m_read_back) {
            put_bit(m_p, (*w & mask) != 0 || (vertical && mask == 0));
        } else {
            const bool b = bit_at(m_p);
            if (!m_ok) return;
            *w = b ? (*w | mask) : (*w & ~mask);
        }
        ++m_p;
    }
    // One bit between the buffer and bit `bit` of a word (device maps).
    void transfer_bit(std::uint32_t* w, unsigned bit) { transfer(w, 1u << bit, false); }

    // One-of-several: b bits give the position (of `count`) whose word lacks m.
    void one_of_several(std::int64_t c, std::int64_t r, std::uint32_t mask, unsigned b, unsigned count, int dc, int dr)
    {
        // Values of more than 32 bits (mends shifts past the word and values cut to their low 32 bits).
        if (m_read_back) {
            std::uint32_t value = 0;
            bool all_ones = false;
            for (unsigned j = 0; j < count && m_ok; ++j) {
                std::uint32_t* w = word(c + dc * std::int64_t(j), r + dr * std::int64_t(j), false);
                if (w == nullptr || (*w & mask) != 0) continue;
                if (value == 0)
                    value = j;
                else
                    all_ones = true;
            }
            for (unsigned i = 0; i < b && m_ok; ++i) {
                const unsigned shift = b - 1 - i;
                put_bit(m_p + i, all_ones || (shift < 32 && ((value >> shift) & 1u)));
            }
        } else {
            std::uint32_t value = 0;
            bool beyond = false;  // a value no position number can equal
            for (unsigned i = 0; i < b && m_ok; ++i) {
                beyond = beyond || (value >> 31) != 0;
                value = (value << 1) | (bit_at(m_p + i) ? 1u : 0u);
            }
            for (unsigned j = 0; j < count && m_ok; ++j) {
                std::uint32_t* w = word(c + dc * std::int64_t(j), r + dr * std::int64_t(j), false);
                if (w) *w = !beyond && j == value ? (*w & ~mask) : (*w | mask);
            }
        }
        m_p += b;
    }

    void apply(const PGMIO_PCF_JEDEC& j)
    {
        const std::uint32_t m = j.m_mask;
        const std::int64_t c = j.m_col;
        const std::int64_t r = j.m_row;
        const unsigned nc = j.m_n_cols;
        const unsigned nr = j.m_n_rows;
        const bool repeat = m_version >= REPEATING_FORMAT_VERSION;
        switch (j.m_flags) {
            case 0:
            case 64:
            case 1: {
                const int dir = j.m_flags == 1 ? -1 : 1;
                for (unsigned i = 0; i < (repeat ? std::max(1u, nc) : 1u) && m_ok; ++i)
                    for (unsigned k = 0; k < nr && m_ok; ++k)
                        transfer(word(c + i, r + dir * std::int64_t(k), false), m, true);
                return;
            }
            case 2:
            case 3: {
                const int dir = j.m_flags == 3 ? -1 : 1;
                for (unsigned i = 0; i < (repeat ? std::max(1u, nr) : 1u) && m_ok; ++i)
                    for (unsigned k = 0; k < nc && m_ok; ++k)
                        transfer(word(c + dir * std::int64_t(k), r + i, false), m, false);
                return;
            }
            case 512:
            case 576:
                one_of_several(c, r, m, nr & 0xFFu, nr >> 8, 0, 1);
                return;
            case 513:
                one_of_several(c, r, m, nr & 0xFFu, nr >> 8, 0, -1);
                return;
            case 514:
                one_of_several(c, r, m, nc & 0xFFu, nc >> 8, 1, 0);
                return;
            case 515:
                one_of_several(c, r, m, nc & 0xFFu, nc >> 8, -1, 0);
                return;
            case 4:
                device_map(j);
                return;
            case FLAG_PACKED_WORDS:
                packed_words(c, r, m, nr);
                return;
            default:
                pgmio_internal_error("Invalid flag in PCF", SOURCE_PCF_TREE, __LINE__);
        }
    }

    // Packed words: n words from row r of column c on (each column's rows to
    // its end, then the next column from its first row), in each word the
    // mask's bits from the lowest up. The buffer is then the array word by
    // word, as a word-line device shifts it.
    void packed_words(std::int64_t c, std::int64_t r, std::uint32_t mask, unsigned n)
    {
        std::int64_t row = r;
        for (unsigned k = 0; k < n && m_ok; ++k) {
            std::uint32_t* w = word(c, row, false);
            if (w == nullptr) return;
            for (unsigned bit = 0; bit < 32 && m_ok; ++bit)
                if ((mask >> bit) & 1u) transfer_bit(w, bit);
            const PGMIO_PCF_MAPPED_COLUMN* column = m_entry.m_array_columns[c];
            if (++row >= std::int64_t(column->m_first) + column->m_rows) {
                ++c;
                if (c < std::int64_t(m_entry.m_array_columns.size()) && m_entry.m_array_columns[c] != nullptr)
                    row = m_entry.m_array_columns[c]->m_first;
            }
        }
    }

    // The device-specific maps of kind 4.
    void device_map(const PGMIO_PCF_JEDEC& j)
    {
        const std::uint32_t m = j.m_mask;
        const std::uint32_t c = j.m_col;
        const std::uint32_t r = j.m_row;
        const unsigned nc = j.m_n_cols;
        const unsigned nr = j.m_n_rows;
        const std::uint32_t part = m_entry.m_part_type;
        if (c == 89 && nc == 13) {
            for (unsigned k = 0; k < 13 && m_ok; ++k) transfer(word(89 + k, r, true), m, false);
            return;
        }
        if ((part == 320 || part == 321) && m_entry.m_tree_index == 1) {
            // This map is filled only; its bits are not read back. Skipped
            // entries still hold their bits in the buffer.
            if (m_read_back || (c == 1656 && nr == 4)) {
                m_p += nr;
                return;
            }
            if (c == 0 && nr == 32) {
                for (unsigned k = 0; k < 64 && m_ok; ++k) {
                    std::uint32_t* w = word(c, std::int64_t(r) + k / 16, true);
                    if (w == nullptr) return;
                    if (k < 25)
                        transfer_bit(w, k % 16);
                    else
                        *w |= 1u << (k % 16);
                }
                m_p += 32 - 25;
                if (std::uint32_t* w = word(c, std::int64_t(r) + 1, true)) *w &= ~((1u << 10) | (1u << 12));
                return;
            }
            const std::int64_t positions = (64 - std::int64_t(r)) * 16;
            for (std::int64_t k = 0; k < positions && m_ok; ++k) {
                std::uint32_t* w = word(c, std::int64_t(r) + k / 16, true);
                if (w == nullptr) return;
                if (k < nr)
                    transfer_bit(w, unsigned(k % 16));
                else
                    *w |= 1u << (k % 16);
            }
            return;
        }
        if (c > 127 && nr <= 5 && part != 569) pgmio_internal_error("map_7000", SOURCE_PCF_TREE, __LINE__);
        if (c <= 128 || nr > 24) {
            if (nr == 32768) {
                if (m_read_back) {
                    m_p += nr;
                    return;
                }
                for (unsigned k = 0; k < nr && m_ok; ++k) transfer_bit(word(c, std::int64_t(r) + k / 32, true), k % 32);
            } else if (nr == 512 || nr == 1024) {
                for (unsigned k = 0; k < nr && m_ok; ++k) transfer_bit(word(c, std::int64_t(r) + k / 16, true), k % 16);
            } else if (nr == 4096) {
                if (!m_read_back) {
                    m_p += nr;
                    return;
                }
                for (unsigned k = 0; k < nr && m_ok; ++k) transfer_bit(word(c, std::int64_t(r) + k / 8, true), k % 8);
            } else {
                pgmio_internal_error("non JTAG devices are not supported", SOURCE_PCF_TREE, __LINE__);
            }
            return;
        }
        unsigned g = 0;
        switch (part) {
            case 558:
            case 574:
                g = 24;
                break;
            case 569:
                g = 4;
                break;
            case 570:
                g = 8;
                break;
            case 571:
                g = 13;
                break;
            case 572:
                g = 15;
                break;
            case 573:
                g = 18;
                break;
            default:
                pgmio_internal_error("non JTAG devices are not supported", SOURCE_PCF_TREE, __LINE__);
        }
        if (nc != g) pgmio_internal_error("map_7000", SOURCE_PCF_TREE, __LINE__);
        const std::uint32_t l = (c - 129) / (g + 1);
        for (unsigned k = 0; k < nc && m_ok; ++k) {
            const std::int64_t column = (l & 2u) ? std::int64_t(c) + k : std::int64_t(c) + g - 1 - k;
            transfer(word(column, r, false), m, false);
        }
    }

    PGMIO_PCF_MAPPED_DATA& m_entry;
    std::uint8_t* m_jed;
    std::uint64_t m_jed_bits;
    std::int16_t m_version;
    bool m_read_back;
    bool m_ok = true;
    std::uint64_t m_p = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Tree of a device
// ---------------------------------------------------------------------------
bool PGMIO_PCF_INFO::generate_tree(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(SOURCE_PCF_TREE, device != nullptr, "device != NULL");
    const std::string name = pgmio_lower(device->get_pcf());
    FIO_PATH path(m_pcf_path);
    path.filename(name);
    m_pcf_path = path;
    PGMIO_CHECK(SOURCE_PCF_TREE, device->get_pcf_info() != nullptr, "device->get_pcf_info() != NULL");
    if (!PGM_PCF_CONTAINER::is_pcf_file_info_exists(name)) {
        pgmio_post(pgmio_msg_unsupported_device(device->get_name()));
        return false;
    }
    PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(name);
    if (list == nullptr || list->empty()) {
        pgmio_post(pgmio_msg_unsupported_device(device->get_name()));
        return false;
    }
    m_tree = list;
    const int family = int(device->get_family_type());
    if (family == FAMILY_SERIAL_FLASH || family == FAMILY_PARALLEL_FLASH) return true;
    if (!programmable(list->front())) return true;
    return examine_control_file();
}

bool PGMIO_PCF_INFO::generate_tree(const PGMIO_BITFIELD* image, const DIZ_IVOICE* device, const std::string& /*name*/)
{
    if (!generate_tree(device)) return false;
    if (m_mapped_tree == nullptr || image == nullptr) return true;
    const std::uint64_t n_bits = image->get_qword_bit_size();
    if (n_bits > 0xFFFFFFFFu) return false;
    if (!init_prog_data(image->get_base_address(), 0, std::uint32_t(n_bits))) return false;
    return svf_update_tree(0);
}

bool PGMIO_PCF_INFO::examine_control_file()
{
    if (m_tree == nullptr) return false;
    auto tree = std::make_unique<std::vector<PGMIO_PCF_MAPPED_DATA*>>();
    auto release_tree = [&tree]() {
        for (PGMIO_PCF_MAPPED_DATA* entry : *tree) delete entry;
        tree->clear();
    };
    try {
        for (PGMIO_PCF_FILE_INFO* record : *m_tree) {
            auto entry = std::make_unique<PGMIO_PCF_MAPPED_DATA>(record);
            entry->m_tree_index = std::uint32_t(tree->size());
            entry->m_part_type = std::uint32_t(m_part_type);
            // Mends unchecked device data: a field or exception outside the
            // array fails the build instead of writing past a column.
            if (record == nullptr || !build_entry(*entry)) {
                release_tree();
                pgmio_post(pgmio_msg_fail_to_parse_file("programming record", m_pcf_path.fullpath(),
                                                        "A field lies outside the device array."));
                return false;
            }
            tree->push_back(entry.release());
        }
    } catch (const std::bad_alloc&) {
        release_tree();
        return false;
    }
    const std::uint32_t n = std::uint32_t(tree->size());
    set_mapped_tree(tree.release(), n);

    set_jed_buf(nullptr, 0);
    const PGMIO_PCF_FILE_INFO* first = m_tree->empty() ? nullptr : m_tree->front();
    std::uint64_t bits = 0;
    if (first)
        for (const PGMIO_PCF_JEDEC* jedec : list_or_empty(first->get_jedec_list()))
            if (jedec)
                bits += jedec->m_flags == FLAG_PACKED_WORDS
                            ? std::uint64_t(jedec->m_n_rows) * unsigned(std::popcount(jedec->m_mask))
                            : jedec->m_n_rows;
    if (bits == 0) return true;
    if (bits >= 0xFFFFFFF0u) return false;
    const std::uint32_t length = std::uint32_t(bits / 8 + 1);
    auto* buffer = new (std::nothrow) std::uint8_t[length];
    if (buffer == nullptr) return false;
    std::memset(buffer, programmable(first) && erases_to_ones(first) ? 0xFF : 0x00, length);
    set_jed_buf(buffer, std::uint32_t(bits));
    return true;
}

bool PGMIO_PCF_INFO::init_prog_data(const std::uint8_t* data, std::uint32_t start_bit, std::uint32_t n_bits)
{
    if (m_mapped_tree == nullptr || m_mapped_tree->empty()) return false;
    // Mended: a record without a JEDEC map (a flash CPLD's) has no fuse bits
    // to take; its programming file failed to load without a message.
    if (n_bits > 0 && m_jed_buf != nullptr) {
        std::uint64_t n_bytes = (std::uint64_t(n_bits) - 1) / 8 + 1;
        if (data == nullptr || start_bit / 8 >= m_jed_buf_length) return false;
        // Mends an unbounded copy: only what fits the JEDEC buffer is taken
        // (an image can hold more than the fuse bits).
        n_bytes = std::min<std::uint64_t>(n_bytes, m_jed_buf_length - start_bit / 8);
        std::memcpy(m_jed_buf + start_bit / 8, data, n_bytes);
    }
    PGMIO_PCF_MAPPED_DATA& entry = *m_mapped_tree->front();
    entry.m_part_type = std::uint32_t(m_part_type);
    if (m_jed_buf == nullptr) return true;
    if (!JEDEC_WALK(entry, m_jed_buf, m_jed_bits_size, m_data_format_version, false).run()) {
        pgmio_post(pgmio_msg_fail_to_parse_file("programming record", m_pcf_path.fullpath(),
                                                "The JEDEC map lies outside the device array."));
        return false;
    }
    return true;
}

bool PGMIO_PCF_INFO::svf_update_tree(std::uint32_t index)
{
    if (m_mapped_tree == nullptr || index >= m_mapped_tree->size() || m_tree == nullptr || m_tree->empty())
        return false;
    if (!programmable(m_tree->front())) return true;
    PGMIO_PCF_MAPPED_DATA& source = *(*m_mapped_tree)[index];
    finalise(source);
    if (m_jed_buf == nullptr) return true;
    bool ok = JEDEC_WALK(source, m_jed_buf, m_jed_bits_size, m_data_format_version, true).run();
    for (std::uint32_t i = 0; ok && i < m_mapped_tree->size(); ++i) {
        if (i == index) continue;
        PGMIO_PCF_MAPPED_DATA& entry = *(*m_mapped_tree)[i];
        entry.m_part_type = std::uint32_t(m_part_type);
        entry.m_tree_index = i;
        ok = JEDEC_WALK(entry, m_jed_buf, m_jed_bits_size, m_data_format_version, false).run();
        if (ok) finalise(entry);
    }
    if (!ok)
        pgmio_post(pgmio_msg_fail_to_parse_file("programming record", m_pcf_path.fullpath(),
                                                "The JEDEC map lies outside the device array."));
    return ok;
}

bool PGMIO_PCF_INFO::read_file_header(FIO_BIN_IFILE& file)
{
    char name[6];
    std::uint16_t version = 0;
    if (!file.read(name, sizeof name) || !file.read_u16(version)) return false;
    m_data_format_version = std::int16_t(version);
    return true;
}
