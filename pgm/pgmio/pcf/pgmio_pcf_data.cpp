// The vector-writer base: bit copier, per-element register lengths and the
// configuration-PROM column check.
#include "pgmio_pcf_data_export.h"

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"

namespace {

// Configuration PROMs.
constexpr int FAMILY_CONFIGURATION_PROM = 69;

// The mapped entry of the element's device tree; null when there is none.
// Mended: a loaded element without mapped data (an SRAM FPGA, whose record
// claims the column modes too, beside a PROM or CPLD) takes no part in a
// column mode instead of stopping the writer with an internal error.
const PGMIO_PCF_MAPPED_DATA* device_entry(const PGMIO_PCF_INFO& info)
{
    // Null stands for a missing tree, an index past its end or an empty entry, so callers test one
    // result. The index is checked before use because it comes from the record, not from the tree.
    const auto* tree = info.get_mapped_tree();
    if (tree == nullptr) return nullptr;
    if (info.get_device_tree() >= tree->size()) return nullptr;
    return (*tree)[info.get_device_tree()];
}

}  // namespace

// Bits count from the low bit of each byte, and both positions are advanced by n for the next
// call. With destination_bit 6, source_bit 3 and n 13, two single bits reach the byte boundary,
// one whole byte is joined from two source bytes at shift 5, and three single bits finish.
std::uint32_t PGMIO_PCF_DATA::copy_bits(std::uint8_t* destination, std::uint32_t& destination_bit,
                                        const std::uint8_t* source, std::uint32_t& source_bit, std::uint32_t n)
{
    auto one_bit = [&] {
        const bool bit = (source[source_bit / 8] >> (source_bit % 8)) & 1u;
        const std::uint8_t mask = std::uint8_t(1u << (destination_bit % 8));
        // The bit is cleared as well as set, so the destination need not be zeroed first, and its
        // neighbours in the byte are preserved.
        destination[destination_bit / 8] = bit ? std::uint8_t(destination[destination_bit / 8] | mask)
                                               : std::uint8_t(destination[destination_bit / 8] & ~mask);
        ++destination_bit;
        ++source_bit;
    };
    std::uint32_t left = n;
    // Bit by bit up to a destination byte boundary, then whole destination
    // bytes (each from one or two source bytes), then the last bits.
    for (; left > 0 && destination_bit % 8 != 0; --left) one_bit();
    // Taken after the alignment loop, which moves source_bit too. It then holds for the whole
    // loop, since each round advances by 8 bits.
    const std::uint32_t shift = source_bit % 8;
    for (; left >= 8; left -= 8, destination_bit += 8, source_bit += 8) {
        const std::uint8_t* s = source + source_bit / 8;
        // With shift 0 the next source byte is not needed and may lie past the end of the buffer,
        // so s[1] is read only for unaligned sources.
        destination[destination_bit / 8] = shift == 0 ? s[0] : std::uint8_t((s[0] >> shift) | (s[1] << (8 - shift)));
    }
    for (; left > 0; --left) one_bit();
    return n;
}

// Gives the register length selected by kind for an element that takes part, and 1 for one that
// does not. Kinds without a case, such as 8, also give 1, so callers test for a result above 1.
std::uint32_t PGMIO_PCF_DATA::get_element_operation_flag(std::uint32_t element, std::int32_t column,
                                                         std::uint32_t kind) const
{
    if ((m_operation_mask & ELEMENT_OPERATIONS) == 0 || element >= m_pcf_info.size()) return 1;
    const PGMIO_PCF_INFO* info = m_pcf_info[element];
    if (info == nullptr) return 1;
    // Any set option flag turns the request into one without a column, which skips the column
    // checks below.
    for (bool flag : m_option_flags)
        if (flag) column = -1;
    const PGMIO_PCF_FILE_INFO_LIST* tree = info->get_tree();
    const PGMIO_DEVICE_CONSTANTS* constants =
        tree && !tree->empty() && tree->front() ? tree->front()->get_device_constants() : nullptr;
    if (!info->is_obj_loaded() || constants == nullptr || (m_operation_mask & constants->m_mode) == 0) return 1;
    const PGMIO_PCF_MAPPED_DATA* entry = device_entry(*info);
    if (entry == nullptr) return 1;
    if (column != -1) {
        // The cast also turns away negative columns other than -1, as they become very large. The
        // vector's own size is tested separately, because m_column_count alone does not guarantee
        // that the slot exists.
        if (std::uint32_t(column) >= entry->m_column_count) return 1;
        if (std::uint32_t(column) >= entry->m_array_columns.size() || entry->m_array_columns[column] == nullptr ||
            entry->m_array_columns[column]->m_rows == 0)
            return 1;
    }
    // Under this option only elements that ask for security take part.
    if (m_option_flags[1] && !asks_security(element)) return 1;
    std::int32_t length = 1;
    switch (kind) {
        case 0:
            length = constants->m_n_wlsr_bits;
            break;
        case 1:
            length = constants->m_n_adsr_bits;
            break;
        case 2:
            length = constants->m_n_gia_bits;
            break;
        case 3:
            length = constants->m_n_ghdsr_bits;
            break;
        case 4:
            length = constants->m_n_ghiodsr_bits;
            break;
        case 5:
            length = constants->m_n_pdsr_bits;
            break;
        case 6:
            length = constants->m_n_mcsc_bits;
            break;
        case 7:
            length = constants->m_n_msrwl_bits;
            break;
        case 9:
            length = constants->m_n_status_bits;
            break;
        default:
            length = 1;
            break;
    }
    return std::uint32_t(length);
}

// Positions run opposite to the chain: of three elements, position 0 takes chain[2] and position 2
// takes chain[0]. Both vectors get the same length and order, so one index serves both.
void PGMIO_PCF_DATA::take_elements(const std::vector<PGM_CHAIN_ELEMENT*>& chain)
{
    const std::size_t n = chain.size();
    m_pcf_info.assign(n, nullptr);
    m_secure_requested.assign(n, false);
    for (std::size_t p = 0; p < n; ++p) {
        const PGM_CHAIN_ELEMENT* element = chain[n - 1 - p];
        // A null element keeps its place with the null record and false set above; dropping it
        // would shift all later positions.
        if (element == nullptr) continue;
        m_pcf_info[p] = element->get_pcf_info();
        m_secure_requested[p] = (element->get_operation_mask() & 0x10u) != 0;
    }
}

bool PGMIO_PCF_DATA::asks_security(std::uint32_t element) const
{
    if (element >= m_pcf_info.size() || m_pcf_info[element] == nullptr) return false;
    // The image's own request is enough in any mode. The entry's request counts only when the mask
    // is exactly 1 or 8, so a combination such as 9 does not qualify.
    if (m_pcf_info[element]->is_obj_security()) return true;
    // Mended: the word-line CPLD writers secured a device only when its image
    // asked for it, so an entry's secure operation wrote nothing.
    return (m_operation_mask == 1 || m_operation_mask == 8) && element < m_secure_requested.size() &&
           m_secure_requested[element];
}

// Columns count from 0, so the check applies only when column is the last one before
// m_current_column. With column 511 and m_current_column 512, the result is true only if a loaded
// configuration PROM has exactly 512 columns; in other cases there is nothing to check and it is
// true.
bool PGMIO_PCF_DATA::check_dreskan_page(std::int32_t column) const
{
    if (column == -1 || m_current_column != std::uint32_t(column) + 1) return true;
    for (const PGMIO_PCF_INFO* info : m_pcf_info) {
        if (info == nullptr) continue;
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(info->get_jtag_device_name());
        if (device == nullptr || int(device->get_family_type()) != FAMILY_CONFIGURATION_PROM || !info->is_obj_loaded())
            continue;
        const PGMIO_PCF_MAPPED_DATA* entry = device_entry(*info);
        if (entry != nullptr && entry->m_column_count == m_current_column) return true;
    }
    return false;
}

std::uint32_t PGMIO_PCF_DATA::prom_done_mask(std::uint32_t element) const
{
    if (element >= m_pcf_info.size() || m_pcf_info[element] == nullptr) return 0;
    const PGMIO_PCF_MAPPED_DATA* entry = device_entry(*m_pcf_info[element]);
    if (entry == nullptr) return 0;
    std::uint32_t mask = 0;
    // Only columns with m_first 0, a nonzero m_third and at least one row add their first mask
    // word; the tests come before used_mask() is indexed. Several matches are ORed together, and
    // the low 16 bits are returned.
    for (PGMIO_PCF_MAPPED_COLUMN* done : entry->m_group_c)
        if (done != nullptr && done->m_first == 0 && done->m_third >= 1 && done->m_rows >= 1)
            mask |= done->used_mask()[0];
    return mask & 0xFFFFu;
}

bool PGMIO_PCF_DATA::krd2_read_block_starts(std::int32_t column) const
{
    constexpr std::int32_t BLOCK_COLUMNS = 8;  // 128 words of 64 bits, 16 to a word line
    constexpr int KRD2_PART_TYPE = 322;
    // Column 0 and negative values, including -1, never start a block here; 8, 16 and 24 can.
    if (column <= 0 || column % BLOCK_COLUMNS != 0) return false;
    // One matching element is enough. The flag call with kind 0 gives 1 for elements that sit out,
    // for example when the column is past their data or has no rows, so only a longer register
    // counts.
    for (std::uint32_t p = 0; p < m_pcf_info.size(); ++p)
        if (m_pcf_info[p] != nullptr && int(m_pcf_info[p]->get_part_type()) == KRD2_PART_TYPE &&
            get_element_operation_flag(p, column, 0) > 1)
            return true;
    return false;
}
