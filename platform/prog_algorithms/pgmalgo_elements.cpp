// Element data of the algorithm engine, parameters and the engine type names.
#include "prog_algorithms.h"

// Holds the data that the algorithm engine works on: chain elements, their fuse banks and flash
// partitions, and the parameters passed to procedures. A fuse bank is described by row words with
// one mask word, or by byte buffers that carry their own mask bits; the mask queries take the
// buffers when they are filled and the mask word otherwise. An element may start partial, known by
// name and IDCODE, and is completed by build(). Parameters belong to the engine object they are
// allocated on. Engine type names come from the .def list, and a type it does not name gives an
// empty string.
std::string PGMALGO_STRING::get_engine_type_name(PGMALGO_ENGINE_TYPE type)
{
    switch (type) {
#define PGMALGO_ENGINE(name, number, text) \
    case PGMALGO_ENGINE_##name:            \
        return text;
#include "pgmalgo_engine_types.def"
    }
    return std::string();
}

PGMALGO_FUSE_BANK_INFO::PGMALGO_FUSE_BANK_INFO(uint32_t bank, uint32_t start_row, uint32_t row_count,
                                               const uint32_t* data, uint32_t write_mask, uint32_t read_mask)
    : m_bank(bank),
      m_start_row(start_row),
      m_row_count(row_count),
      m_data(data),
      m_write_mask(write_mask),
      m_read_mask(read_mask)
{}

// The word pointer refers to the caller's buffer, which must outlive the bank, while the bit
// buffers are copies. Three rows take 12 bytes in each buffer. A missing mask becomes zeros, so it
// selects no fuse.
std::unique_ptr<PGMALGO_FUSE_BANK_INFO> PGMALGO_FUSE_BANK_INFO::from_rows(uint32_t bank, uint32_t start_row,
                                                                          uint32_t row_count, const uint8_t* data,
                                                                          const uint8_t* write_mask,
                                                                          const uint8_t* read_mask)
{
    auto info = std::make_unique<PGMALGO_FUSE_BANK_INFO>(bank, start_row, row_count,
                                                         reinterpret_cast<const uint32_t*>(data), 0, 0);
    const size_t bytes = size_t(row_count) * 4;
    auto copy = [bytes](const uint8_t* p) {
        return p ? std::vector<uint8_t>(p, p + bytes) : std::vector<uint8_t>(bytes, 0);
    };
    // Without data the buffers stay empty and the zero mask words count, so both masks report
    // empty.
    if (data != nullptr) info->set_bit_buffers(copy(data), copy(write_mask), copy(read_mask));
    return info;
}

uint64_t PGMALGO_FLASH_INFO_SDMMC::get_total_data_size() const
{
    uint64_t total = 0;
    for (const PGMALGO_SDMMC_PARTITION& p : m_partitions) total += p.size;
    return total;
}

PGMALGO_ELEMENT::PGMALGO_ELEMENT(int family, int device_id, const PGMALGO_JTAG_INFO& jtag, uint32_t index,
                                 uint32_t flags, const uint8_t* data)
    : m_family(family), m_device_id(device_id), m_jtag(jtag), m_index(index), m_flags(flags), m_data(data)
{}

PGMALGO_ELEMENT::PGMALGO_ELEMENT(uint32_t index, std::string device_name, uint32_t idcode, uint32_t ir_length)
    : m_jtag(ir_length), m_index(index), m_partial(true), m_dev_name(std::move(device_name)), m_idcode(idcode)
{
    m_jtag.add_idcode(idcode, 0xFFFFFFFF, false);
}

PGMALGO_ELEMENT::~PGMALGO_ELEMENT() = default;

// Replaces the JTAG description as a whole, including the IDCODE entry a partial element added.
// Index, name and m_idcode are kept.
void PGMALGO_ELEMENT::build(int family, int device_id, const PGMALGO_JTAG_INFO& jtag)
{
    m_family = family;
    m_device_id = device_id;
    m_jtag = jtag;
    m_partial = false;
}

// The engine owns the parameter and the caller borrows the pointer. Later allocations leave it
// valid, because growing m_params moves the unique_ptrs and not the parameters.
PGMALGO_PARAM* PGMALGO_PARAM::alloc_dword(PGMALGO* engine, uint32_t value, bool, const std::string& name)
{
    if (engine == nullptr) return nullptr;
    engine->m_params.push_back(std::unique_ptr<PGMALGO_PARAM>(new PGMALGO_PARAM(false, value, name)));
    return engine->m_params.back().get();
}

PGMALGO_PARAM* PGMALGO_PARAM::alloc_bool(PGMALGO* engine, bool value, bool, const std::string& name)
{
    if (engine == nullptr) return nullptr;
    engine->m_params.push_back(std::unique_ptr<PGMALGO_PARAM>(new PGMALGO_PARAM(true, value ? 1 : 0, name)));
    return engine->m_params.back().get();
}

void PGMALGO_PARAM::set_dword(size_t i, uint32_t value)
{
    if (i >= m_words.size()) m_words.resize(i + 1, 0);
    m_words[i] = value;
}

// Partitions lie end to end in the data. With sizes 0x100 and 0x200, partition 1 starts at 0x100
// and needs 0x300 bytes of data; a partition that does not fit whole gives null.
const uint8_t* PGMALGO_FLASH_INFO_SDMMC::get_partition_bv(uint32_t q) const
{
    if (get_data() == nullptr || q >= m_partitions.size()) return nullptr;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < q; ++i) offset += m_partitions[i].size;
    return offset + m_partitions[q].size <= get_data_size() ? get_data() + offset : nullptr;
}

// Short buffers are padded with zeros and long ones cut to four bytes a row, so rows_empty() can
// index each row of the bank without checking the buffer's size.
void PGMALGO_FUSE_BANK_INFO::set_bit_buffers(std::vector<uint8_t> data, std::vector<uint8_t> write_mask,
                                             std::vector<uint8_t> read_mask)
{
    const size_t bytes = size_t(m_row_count) * 4;
    data.resize(bytes);
    write_mask.resize(bytes);
    read_mask.resize(bytes);
    m_data_bv = std::move(data);
    m_write_bv = std::move(write_mask);
    m_read_bv = std::move(read_mask);
}

namespace {

// Whether rows [first, first + count) of a bank are all zero in a mask (a
// bit buffer, or the bank's one mask word for every row).
bool rows_empty(const std::vector<uint8_t>& bv, uint32_t word, uint64_t first, uint64_t count, uint32_t rows)
{
    if (bv.empty()) return word == 0 || count == 0 || first >= rows;
    for (uint64_t r = first; r < first + count && r < rows; ++r)
        for (uint64_t b = r * 4; b < r * 4 + 4; ++b)
            if (bv[b] != 0) return false;
    return true;
}

}  // namespace

bool PGMALGO_FUSE_BANK_INFO::is_write_mask_empty() const
{
    return rows_empty(m_write_bv, m_write_mask, 0, m_row_count, m_row_count);
}

bool PGMALGO_FUSE_BANK_INFO::is_read_mask_empty() const
{
    return rows_empty(m_read_bv, m_read_mask, 0, m_row_count, m_row_count);
}

bool PGMALGO_FUSE_BANK_INFO::is_fuse_write_mask_empty(size_t i) const
{
    if (i >= m_values.size() || m_values[i].size() < 3) return true;
    // The row becomes relative to the bank: start row 16 and fuse row 18 give 2. A row before the
    // bank maps to the row count, past the end, instead of wrapping around in the unsigned
    // subtraction.
    const uint64_t first = m_values[i][1] >= m_start_row ? m_values[i][1] - m_start_row : m_row_count;
    return rows_empty(m_write_bv, m_write_mask, first, m_values[i][2], m_row_count);
}

bool PGMALGO_FUSE_BANK_INFO::is_fuse_read_mask_empty(size_t i) const
{
    if (i >= m_values.size() || m_values[i].size() < 3) return true;
    const uint64_t first = m_values[i][1] >= m_start_row ? m_values[i][1] - m_start_row : m_row_count;
    return rows_empty(m_read_bv, m_read_mask, first, m_values[i][2], m_row_count);
}
