// Conversion job: the auxiliary input files (boot-block, main-block, HEX and
// raw binary files) and the flash partitions.
#include "pgmio_ccf_export.h"

#include "pgmio_support.h"

namespace {

// Puts auxiliary files and partitions into the job's lists and notes each addition in m_rankings
// as a pair of kind and position. The public add methods only choose a list and a kind;
// add_boot_file and add_data_file do the work, and they write offsets into the list's copy, not
// the caller's object. A failed add leaves m_rankings as it was.
const char* const SOURCE_CCF_INPUTS = "pgm/pgmio/pgmio_cof";

}  // namespace

bool PGMIO_CCF::add_boot_file(HEX_LIST_INDEX index, uint32_t kind, const HEX_FILE* file, unsigned position,
                              uint32_t offset)
{
    if (file == nullptr) return false;
    HEX_FILE_LIST& files = list(index);
    if (!files.add_item(*file, position)) return false;
    // END appends without naming an index: the copy keeps its own offset.
    if (position < files.n_items()) files[position].m_offset = offset;
    // The position is recorded as it was passed, so an appended file is ranked under END and not
    // under its index.
    m_rankings.push_back({kind, position});
    return true;
}

bool PGMIO_CCF::add_data_file(HEX_LIST_INDEX index, uint32_t kind, const HEX_FILE* file, unsigned position,
                              uint32_t offset, uint32_t second_address)
{
    if (file == nullptr) return false;
    HEX_FILE_LIST& files = list(index);
    // Resolved before the add, because the offsets below need a real index. With two files in the
    // list END becomes 2, which is where the new copy lands.
    if (position == END) position = files.n_items();
    if (!files.add_item(*file, position)) return false;
    files[position].m_offset = offset;
    files[position].m_second_address = second_address;
    m_rankings.push_back({kind, position});
    return true;
}

bool PGMIO_CCF::add_top_boot_file(const HEX_FILE* file, unsigned position, uint32_t offset)
{
    return add_boot_file(TOP_BOOT, PGMIO_COF_BOOT_BLOCK, file, position, offset);
}

bool PGMIO_CCF::add_main_block_file(const HEX_FILE* file, unsigned position, uint32_t offset)
{
    // Main-block files share their ranking kind with top boot files; only the list differs.
    return add_boot_file(MAIN_BLOCK, PGMIO_COF_BOOT_BLOCK, file, position, offset);
}

bool PGMIO_CCF::add_bottom_boot_file(const HEX_FILE* file, unsigned position, uint32_t offset)
{
    return add_boot_file(BOTTOM_BOOT, PGMIO_COF_BOTTOM_BOOT, file, position, offset);
}

bool PGMIO_CCF::add_hex_file(const HEX_FILE* file, unsigned position, uint32_t offset, uint32_t second_address)
{
    return add_data_file(HEX_DATA, PGMIO_COF_HEX_DATA, file, position, offset, second_address);
}

bool PGMIO_CCF::add_rbf_file(const HEX_FILE* file, unsigned position, uint32_t offset, uint32_t second_address)
{
    return add_data_file(RBF_DATA, PGMIO_COF_RBF_DATA, file, position, offset, second_address);
}

bool PGMIO_CCF::add_partition(unsigned position, const CCF_PARTITION& partition)
{
    PGMIO_CHECK(SOURCE_CCF_INPUTS, !partition.m_name.empty(), "!partition.m_name.empty()");
    PGMIO_CHECK(SOURCE_CCF_INPUTS, partition.m_size > 0, "partition.m_size > 0");
    if (!m_partitions.add_item(partition, position)) return false;
    // After an append the new partition is the last one: with three in the list its index is 2.
    const uint32_t index = position == END ? m_partitions.n_items() - 1 : position;
    // A partition is ranked under its own type, the same value get_partitions filters by.
    m_rankings.push_back({partition.m_type, index});
    return true;
}

// Returns a copy, so changing it does not alter the job. END is not accepted as a position here.
CCF_PARTITION PGMIO_CCF::get_partition(unsigned position) const
{
    PGMIO_CHECK(SOURCE_CCF_INPUTS, position != END && position < m_partitions.n_items(),
                "pos != (UINT) -1 && pos < UINT(m_partitions.size())");
    return m_partitions[position];
}

PGMIO_PAGE_ADDRESS_MODE PGMIO_CCF::get_partition_addr_scheme(unsigned position) const
{
    PGMIO_CHECK(SOURCE_CCF_INPUTS, position != END && position < m_partitions.n_items(),
                "pos != (UINT) -1 && pos < UINT(m_partitions.size())");
    return m_partitions[position].m_address_mode;
}

// The caller owns the new list, which holds copies in the job's order and is empty when no
// partition has the type.
std::unique_ptr<PGMIO_LIST<CCF_PARTITION>> PGMIO_CCF::get_partitions(uint32_t type) const
{
    auto result = std::make_unique<PGMIO_LIST<CCF_PARTITION>>();
    for (const CCF_PARTITION& partition : m_partitions) {
        if (partition.m_type == type) result->push_back(partition);
    }
    return result;
}
