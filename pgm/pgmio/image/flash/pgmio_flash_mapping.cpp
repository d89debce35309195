// Flash pages (PGMIO_LOGICAL_ADDR_DATA) and the block model of a flash
// mapping (PGMIO_FLASH_MAPPING): data, byte order, merging, and the page
// accessors by block and by the all-blocks index space.
#include "pgmio_bitfield_export.h"

#include <algorithm>
#include <cstring>

#include "core_messages.h"
#include "pgmio_bitfield_internal.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_huge_pages.h"
#include "pgmio_support.h"

namespace {

const char* const PAGE_SOURCE = "pgm/pgmio/pgmio_bitfield";
const char* const MAPPING_SOURCE = "pgm/pgmio/pgmio_flash_mapping";

}  // namespace

// ---------------------------------------------------------------------------
// PGMIO_LOGICAL_ADDR_DATA
// ---------------------------------------------------------------------------
PGMIO_LOGICAL_ADDR_DATA::PGMIO_LOGICAL_ADDR_DATA(uint32_t start_address, uint32_t end_address, const uint8_t* data,
                                                 uint32_t bit_size, uint32_t n_bits_used, const std::string& name,
                                                 uint8_t flag_a, uint32_t offset, uint8_t locked, uint8_t flag_b,
                                                 uint8_t update_page)
    : m_size(bit_size),
      m_start_address(start_address),
      m_n_bits_used(n_bits_used),
      m_flag_a(flag_a),
      m_offset(offset),
      m_name(name),
      m_locked(locked),
      m_flag_b(flag_b),
      m_update_page(update_page),
      m_nand_reserved_size(0xFFFFFFFFu),
      m_nand_reserved_start(0xFFFFFFFFu),
      m_end_address(end_address)
{
    // The used bits may be fewer than the size but not more. The merge, the offset setter and the
    // used-bits setter all build on this bound.
    PGMIO_CHECK(PAGE_SOURCE, n_bits_used <= bit_size, "n_bits_used <= size");
    // A zero size leaves the page without a buffer. Otherwise the page allocates its own copy, so
    // the caller keeps ownership of `data`. With null `data` the buffer is filled with 0xFF, the
    // erased state of flash, so a page can be made before its contents are known.
    if (bit_size != 0) {
        const uint64_t n_bytes = pgmio_bytes_of(bit_size);
        m_data = new uint8_t[n_bytes];
        if (data != nullptr)
            std::memcpy(m_data, data, n_bytes);
        else
            std::memset(m_data, 0xFF, n_bytes);
    }
}

// Makes a deep copy, so that both pages can free their own buffer. A page that has a size but no
// buffer, as set_size_without_data leaves it, is copied in that same state, whereas the assignment
// operator checks that a sized source has data.
PGMIO_LOGICAL_ADDR_DATA::PGMIO_LOGICAL_ADDR_DATA(const PGMIO_LOGICAL_ADDR_DATA& other)
    : m_size(other.m_size),
      m_start_address(other.m_start_address),
      m_n_bits_used(other.m_n_bits_used),
      m_flag_a(other.m_flag_a),
      m_offset(other.m_offset),
      m_name(other.m_name),
      m_locked(other.m_locked),
      m_flag_b(other.m_flag_b),
      m_updated(other.m_updated),
      m_update_page(other.m_update_page),
      m_internal_endian(other.m_internal_endian),
      m_external_endian(other.m_external_endian),
      m_current_endian(other.m_current_endian),
      m_nand_reserved_size(other.m_nand_reserved_size),
      m_nand_reserved_start(other.m_nand_reserved_start),
      m_nand_flag(other.m_nand_flag),
      m_second_name(other.m_second_name),
      m_end_address(other.m_end_address),
      m_extra_bytes(other.m_extra_bytes),
      m_map_data_type(other.m_map_data_type)
{
    PGMIO_CHECK(PAGE_SOURCE, m_n_bits_used <= m_size, "m_n_bits_used <= m_size");
    if (other.m_data != nullptr) {
        PGMIO_CHECK(PAGE_SOURCE, m_size != 0, "data.get_data() != NULL");
        m_data = pgmio_copy_of(other.m_data, pgmio_bytes_of(m_size));
    }
}

// Replaces the contents of an existing page. Only the members assigned below are taken over: the
// updated mark, end address, NAND fields, second name, extra bytes and map data type of the target
// stay as they were. The copy constructor carries all of those across.
PGMIO_LOGICAL_ADDR_DATA& PGMIO_LOGICAL_ADDR_DATA::operator=(const PGMIO_LOGICAL_ADDR_DATA& other)
{
    if (this == &other) return *this;
    PGMIO_CHECK(PAGE_SOURCE, other.m_n_bits_used <= other.m_size, "m_n_bits_used <= m_size");
    PGMIO_CHECK(PAGE_SOURCE, other.m_size == 0 || other.m_data != nullptr, "data.get_data() != NULL");
    // Sizes are kept whole (64 bits), so that the buffer always matches m_size.
    uint8_t* data = pgmio_copy_of(other.m_data, pgmio_bytes_of(other.m_size));
    // The new buffer exists before the old one goes, so an allocation that throws leaves this page
    // unchanged.
    delete[] m_data;
    m_data = data;
    m_size = other.m_size;
    m_start_address = other.m_start_address;
    m_n_bits_used = other.m_n_bits_used;
    m_flag_a = other.m_flag_a;
    m_offset = other.m_offset;
    m_internal_endian = other.m_internal_endian;
    m_external_endian = other.m_external_endian;
    m_current_endian = other.m_current_endian;
    m_name = other.m_name;
    m_locked = other.m_locked;
    m_flag_b = other.m_flag_b;
    m_update_page = other.m_update_page;
    return *this;
}

PGMIO_LOGICAL_ADDR_DATA::~PGMIO_LOGICAL_ADDR_DATA()
{
    delete[] m_data;
    m_data = nullptr;
}

// Overwrites the front of the page and grows the buffer only when it is too small. A 64-bit page
// given 16 bits keeps its 8-byte buffer and its size of 64, with the first 2 bytes replaced. A
// 16-bit page given 64 bits gets a new buffer and size 64. The used-bit count and the offset are
// not touched in either case.
void PGMIO_LOGICAL_ADDR_DATA::set_data(uint64_t n_bits, const uint8_t* data)
{
    PGMIO_CHECK(PAGE_SOURCE, data != nullptr, "data != NULL");
    PGMIO_CHECK(PAGE_SOURCE, n_bits > 0, "size > 0");
    if (m_size < n_bits && m_data != nullptr) {
        delete[] m_data;
        // The null pointer sends control into the allocation below, and keeps the destructor from
        // freeing the old buffer twice should that allocation throw.
        m_data = nullptr;
    }
    if (m_data == nullptr) {
        m_data = new uint8_t[pgmio_bytes_of(n_bits)]();
        m_size = n_bits;
    }
    // A kept larger buffer holds the new bytes at its front.
    PGMIO_CHECK(PAGE_SOURCE, pgmio_bytes_of(n_bits) <= pgmio_bytes_of(m_size),
                "memcpy_s(m_data, (m_size +7)/8, data, (size +7)/8) == 0");
    std::memcpy(m_data, data, pgmio_bytes_of(n_bits));
    // Storing data this way also unlocks the page; init_data and take_data leave the lock as it
    // is.
    m_locked = 0;
}

// Gives the page a fresh buffer of zeros, not of 0xFF as the constructor does for missing data,
// and drops the old contents. The used-bit count can only shrink here, so a caller that wants the
// new size fully used must set it afterwards, as merge_pages does.
void PGMIO_LOGICAL_ADDR_DATA::init_data(uint64_t n_bits)
{
    PGMIO_CHECK(PAGE_SOURCE, n_bits > 0, "size > 0");
    uint8_t* data = new uint8_t[pgmio_bytes_of(n_bits)];
    pgmio_zero_fill(data, pgmio_bytes_of(n_bits));
    delete[] m_data;
    m_data = data;
    m_size = n_bits;
    // The used bits stay within the new size.
    m_n_bits_used = std::min(m_n_bits_used, m_size);
    // The window of used bits must end within the page. With offset 8 and 64 used bits, a new size
    // of 64 would put the end at 72, so the offset returns to 0.
    if (m_offset + m_n_bits_used > m_size) m_offset = 0;
}

// Adopts the caller's buffer without copying it. The page frees it with delete[] later, and it
// must hold at least n_bits rounded up to whole bytes, which cannot be checked here. Used bits and
// offset are brought within the new size as in init_data.
void PGMIO_LOGICAL_ADDR_DATA::take_data(std::unique_ptr<uint8_t[]> data, uint64_t n_bits)
{
    PGMIO_CHECK(PAGE_SOURCE, data != nullptr && n_bits > 0, "data != NULL && size > 0");
    delete[] m_data;
    m_data = data.release();
    m_size = n_bits;
    m_n_bits_used = std::min(m_n_bits_used, m_size);
    if (m_offset + m_n_bits_used > m_size) m_offset = 0;
}

// Records a size with no buffer behind it. Used bits and offset go to 0, since there is nothing to
// use yet; a later set_data allocates the buffer and replaces this size with its own.
void PGMIO_LOGICAL_ADDR_DATA::set_size_without_data(uint64_t n_bits)
{
    delete[] m_data;
    m_data = nullptr;
    m_size = n_bits;
    m_n_bits_used = 0;
    m_offset = 0;
}

// Keeps offset plus used bits within the page. When both values change, the order of the two
// setters matters: on a 64-bit page with offset 0 and 64 used bits, moving to offset 32 requires
// lowering the used bits to 32 first, because set_offset checks against the current count.
void PGMIO_LOGICAL_ADDR_DATA::set_n_bits_used(uint64_t n_bits_used)
{
    PGMIO_CHECK(PAGE_SOURCE, m_offset + n_bits_used <= m_size, "(m_offset + n_bits_used) <= m_size");
    m_n_bits_used = n_bits_used;
}

void PGMIO_LOGICAL_ADDR_DATA::set_offset(uint32_t offset)
{
    PGMIO_CHECK(PAGE_SOURCE, offset + m_n_bits_used <= m_size, "(offset + m_n_bits_used) <= m_size");
    m_offset = offset;
}

// Brings the bytes into another order by reversing them within words. In an order value, bit 0
// says that words are reversed and the remaining bits give the word length in bytes, so 5 means
// reversed 4-byte words and 0 means unreversed. Two codes select the page's stored internal or
// external order, and the plain code undoes whatever order is current. Returns false when the word
// length or the byte count does not allow the reversal.
bool PGMIO_LOGICAL_ADDR_DATA::change_endian(uint32_t code, uint32_t n_bytes, uint32_t offset, uint8_t* buffer)
{
    uint32_t target = code;
    if (code == PGMIO_INTERNAL_ENDIAN)
        target = m_internal_endian;
    else if (code == PGMIO_EXTERNAL_ENDIAN)
        target = m_external_endian;
    const bool plain = code == PGMIO_PLAIN_ENDIAN;
    const uint32_t effective = plain ? m_current_endian : target;
    if (!plain && target == m_current_endian) return true;

    // Going from 9 (8-byte words) to 5 (4-byte words) first undoes the 8-byte reversal through the
    // nested call, which sets the current order to 0, and then reverses by 4 below.
    bool result = true;
    // Between two reversed orders the way leads through plain order.
    if ((effective & 1u) != 0 && (m_current_endian & 1u) != 0) result = change_endian(0, n_bytes, offset, buffer);
    // The current order is read again because the nested call may have changed it. After a plain
    // request has been carried out there, both sides match and the function returns. If the nested
    // call failed, the current order is still reversed, so the test below also returns, passing on
    // the false result.
    const uint32_t wanted = plain ? m_current_endian : target;
    if ((wanted & 1u) == (m_current_endian & 1u)) return result;

    // The word length comes from whichever side is reversed: the target when reversing, the
    // current order when undoing. Reversing the same words twice restores them, so one loop serves
    // both directions.
    const uint32_t word = (effective & 1u) != 0 ? (effective & ~1u) : (m_current_endian & ~1u);
    if (word < 2) return false;  // no word size to reverse within
    PGMIO_CHECK(PAGE_SOURCE, m_size % 8 == 0, "(this->get_size() % 8 == 0)");
    uint64_t n_current_bytes = m_data ? pgmio_bytes_of(m_size) : 0;
    const bool whole_page = n_bytes == 0xFFFFFFFFu;
    // The value 0xFFFFFFFF asks for the whole page; any other count is a range that starts at
    // `offset`.
    uint64_t n = whole_page ? n_current_bytes : n_bytes;
    if (whole_page && n % word != 0 && buffer == nullptr) {
        // The page grows to whole words; the new bytes are erased flash.
        PGMIO_CHECK(PAGE_SOURCE, offset == 0, "offset == 0");
        // Ten bytes with 4-byte words become (10 / 4 + 1) * 4 = 12. This is reached only when
        // there is a remainder, so an exact fit does not gain a word. The used-bit count stays as
        // it was while the size grows.
        const uint64_t n_bytes_to_allocate = (n / word + 1) * word;
        uint8_t* grown = new uint8_t[n_bytes_to_allocate];
        std::memset(grown, 0xFF, n_bytes_to_allocate);
        if (m_data != nullptr) std::memcpy(grown, m_data, n_current_bytes);
        delete[] m_data;
        m_data = grown;
        m_size = n_bytes_to_allocate * 8;
        n = n_current_bytes = n_bytes_to_allocate;
    }
    // A given range or an outside buffer is not padded, so a count that does not fill whole words
    // is refused before any byte moves.
    if (n % word != 0) return false;
    PGMIO_CHECK(PAGE_SOURCE, offset + n <= n_current_bytes, "(offset + n_bytes) <= n_current_bytes");
    // An outside buffer is turned in place of the page's own data and is indexed with the same
    // offset, so it has to be laid out like the page.
    uint8_t* bytes = (buffer != nullptr ? buffer : m_data);
    if (bytes != nullptr) {
        for (uint64_t w = 0; w < n; w += word) std::reverse(bytes + offset + w, bytes + offset + w + word);
    }
    // The order is held for the page as a whole, and it is recorded even when there is no data to
    // turn.
    m_current_endian = target;
    return result;
}

// Writes the low n_bits of `value` at bit position `index`; a page without a buffer ignores the
// call.
void PGMIO_LOGICAL_ADDR_DATA::write_bits(uint64_t index, uint32_t n_bits, uint32_t value)
{
    if (m_data == nullptr) return;
    PGMIO_CHECK(PAGE_SOURCE, index + n_bits <= m_size, "(index + n_bits) <= m_size");
    // The value is spread over a four-byte array, so more than 32 bits would read past its end.
    PGMIO_CHECK(PAGE_SOURCE, n_bits <= 32, "n_bits <= 32");
    // The lowest byte goes first whatever the host's byte order: 0x1234 becomes 34 12 00 00.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    pgmio_copy_bits(m_data, index, bytes, 0, n_bits);
}

// Joins the pages' bytes in list order into one new page, which the caller owns; the source pages
// are not changed. Addresses do not steer the layout, so gaps between pages are not filled. For
// example, 16 bits at 0x100 followed by 32 bits at 0x80 give a 48-bit page starting at 0x80, with
// the first page's bytes at 0 and the second's at 2.
PGMIO_LOGICAL_ADDR_DATA* PGMIO_LOGICAL_ADDR_DATA::merge_pages(const std::vector<PGMIO_LOGICAL_ADDR_DATA*>& pages,
                                                              const std::string& name, uint32_t end_address)
{
    uint64_t total = 0;
    uint32_t start = 0xFFFFFFFFu;
    for (const PGMIO_LOGICAL_ADDR_DATA* page : pages) {
        PGMIO_CHECK(PAGE_SOURCE, page != nullptr, "ptr != NULL");
        // A partly used page makes the merge give up with null, so callers must test the result.
        // The other conditions below are checks instead.
        if (page->get_qword_n_bits_used() != page->get_qword_size()) {
            msg_local_vdebug(PGMIO_MODULE, 2, "%s",
                             "(*iter)->get_qword_n_bits_used() == (*iter)->get_qword_size() does not hold");
            return nullptr;
        }
        PGMIO_CHECK(PAGE_SOURCE, page->get_offset() == 0, "(*iter)->get_offset() == 0");
        PGMIO_CHECK(PAGE_SOURCE, page->get_qword_size() % 8 == 0, "((*iter)->get_qword_size() % 8) == 0");
        PGMIO_CHECK(PAGE_SOURCE, page->get_qword_size() == 0 || page->get_data() != nullptr, "ptr != NULL");
        total += page->get_qword_size();
        start = std::min(start, page->get_start_address());
    }
    PGMIO_CHECK(PAGE_SOURCE, total > 0, "size > 0");
    auto* merged = new PGMIO_LOGICAL_ADDR_DATA();
    merged->init_data(total);
    // init_data can only lower the used-bit count, so it is set here to make the merged page fully
    // used.
    merged->m_n_bits_used = total;
    uint64_t at = 0;
    for (const PGMIO_LOGICAL_ADDR_DATA* page : pages) {
        const uint64_t n = page->get_qword_size() / 8;
        // An empty page may have a null buffer, which must not reach memcpy.
        if (n != 0) std::memcpy(merged->m_data + at, page->get_data(), n);
        at += n;
    }
    merged->m_start_address = start;
    merged->m_name = name;
    // Zero means that no end address was given and leaves the new page's own value.
    if (end_address != 0) merged->m_end_address = end_address;
    return merged;
}

// ---------------------------------------------------------------------------
// PGMIO_FLASH_MAPPING
// ---------------------------------------------------------------------------
PGMIO_FLASH_MAPPING::PGMIO_FLASH_MAPPING(const PGMIO_PCF_FILE_INFO* pcf) : m_pcf(pcf)
{
    // The pointer is kept but not freed by the destructor, and copies of the mapping share it, so
    // the object must outlive them all.
    PGMIO_CHECK(MAPPING_SOURCE, pcf != nullptr, "pcf != NULL");
}

// Copies the option page and the four lists named below page by page, so the two mappings share no
// page from them. The raw binary, PR SOF and partition lists, the scratch lists and the address
// arrays are not copied.
PGMIO_FLASH_MAPPING::PGMIO_FLASH_MAPPING(const PGMIO_FLASH_MAPPING& other)
    : m_pcf(other.m_pcf), m_data_checksum(other.m_data_checksum), m_flash_options_value(other.m_flash_options_value)
{
    if (other.m_option_page) m_option_page = new PGMIO_LOGICAL_ADDR_DATA(*other.m_option_page);
    const std::pair<PGMIO_LOGICAL_ADDR_DATA_LIST*, const PGMIO_LOGICAL_ADDR_DATA_LIST*> lists[] = {
        {&m_bottom_boot, &other.m_bottom_boot},
        {&m_top_boot, &other.m_top_boot},
        {&m_hex, &other.m_hex},
        {&m_main, &other.m_main}};
    // Null entries are copied as null, so that an index means the same page in both mappings.
    for (const auto& [mine, theirs] : lists) {
        for (const PGMIO_LOGICAL_ADDR_DATA* page : *theirs)
            mine->push_back(page ? new PGMIO_LOGICAL_ADDR_DATA(*page) : nullptr);
    }
}

// Frees the pages of the five lists named below and the option page. Pages in the PR SOF and
// partition lists are not deleted here, and the scratch lists only repeat pointers held elsewhere.
// finish_map_report runs once those five lists are empty and the option page is null.
PGMIO_FLASH_MAPPING::~PGMIO_FLASH_MAPPING()
{
    // Mended: the raw binary files' pages, made by load_rbf_file_page, leaked unless reset_updated_pages ran.
    for (PGMIO_LOGICAL_ADDR_DATA_LIST* list : {&m_main, &m_bottom_boot, &m_top_boot, &m_hex, &m_rbf}) {
        while (!list->empty()) {
            delete list->back();
            list->pop_back();
        }
    }
    delete m_option_page;
    m_option_page = nullptr;
    finish_map_report();
    delete[] m_start_address;
    delete[] m_end_address;
}

PGMIO_LOGICAL_ADDR_DATA_LIST& PGMIO_FLASH_MAPPING::block_list(uint32_t block)
{
    // The const overload holds the one switch from block to list. Casting the const away is valid
    // because this overload runs on a non-const object.
    return const_cast<PGMIO_LOGICAL_ADDR_DATA_LIST&>(static_cast<const PGMIO_FLASH_MAPPING*>(this)->block_list(block));
}

const PGMIO_LOGICAL_ADDR_DATA_LIST& PGMIO_FLASH_MAPPING::block_list(uint32_t block) const
{
    switch (block) {
        case PGMIO_BOTTOM_BOOT:
            return m_bottom_boot;
        case PGMIO_TOP_BOOT:
            return m_top_boot;
        case PGMIO_MAIN:
            return m_main;
        case PGMIO_HEX_BLOCK:
            return m_hex;
        case PGMIO_RBF_BLOCK:
            return m_rbf;
        case PGMIO_PR_SOF_BLOCK:
            return m_pr_sof;
        case PGMIO_PARTITION_BLOCK:
            return m_partition;
        default:
            // No return follows, so this call has to leave the function by itself. Callers that
            // accept the all-blocks value test for it before they come here.
            pgmio_internal_error("Unsupported block type", MAPPING_SOURCE, __LINE__);
    }
}

// Resolves an index that runs over main, bottom boot and top boot, then the option page. With two
// main pages, one bottom boot page and no top boot page, 0 and 1 are main, 2 is bottom boot, 3 is
// the option page and 4 gives null.
const PGMIO_LOGICAL_ADDR_DATA* PGMIO_FLASH_MAPPING::all_blocks_page(uint32_t index) const
{
    uint64_t i = index;
    for (const PGMIO_LOGICAL_ADDR_DATA_LIST* list : {&m_main, &m_bottom_boot, &m_top_boot}) {
        if (i < list->size()) return (*list)[i];
        // The subtraction cannot wrap, since it is reached only when i is at least the list's
        // size.
        i -= list->size();
    }
    return i == 0 ? m_option_page : nullptr;
}

// Stores the pointer itself, not a copy. For the lists that the destructor frees, the page must
// come from new and must not be in the mapping twice.
void PGMIO_FLASH_MAPPING::add_page(uint32_t block, PGMIO_LOGICAL_ADDR_DATA* page)
{
    block_list(block).push_back(page);
}

void PGMIO_FLASH_MAPPING::remove_page(uint32_t block, uint32_t index)
{
    PGMIO_LOGICAL_ADDR_DATA_LIST& list = block_list(block);
    PGMIO_CHECK(MAPPING_SOURCE, list.size() > index, "ptr->size() > index");
    // Only the entry goes; the page is not deleted, so whoever removes it must still hold the
    // pointer. Later pages move down by one index.
    list.erase(list.begin() + index);
}

// Assigns into the page object already in the list, so pointers to that page stay valid, while
// pointers to its old data do not. Members that the page assignment leaves alone keep their
// present values.
void PGMIO_FLASH_MAPPING::set_page(uint32_t block, uint32_t index, const PGMIO_LOGICAL_ADDR_DATA& page)
{
    PGMIO_LOGICAL_ADDR_DATA_LIST& list = block_list(block);
    PGMIO_CHECK(MAPPING_SOURCE, list.size() > index, "ptr->size() > index");
    PGMIO_CHECK(MAPPING_SOURCE, list[index] != nullptr, "ptr->size() > index");
    *list[index] = page;
}

// Returns the block's own list or, for hex, raw binary and partition blocks with a real index, a
// one-entry list holding just that page. Other blocks ignore the index. Values beyond the
// partition block give null, as no single list covers all blocks.
PGMIO_LOGICAL_ADDR_DATA_LIST* PGMIO_FLASH_MAPPING::get_pages(uint32_t block, uint32_t index)
{
    if (block > PGMIO_PARTITION_BLOCK) return nullptr;
    PGMIO_LOGICAL_ADDR_DATA_LIST& list = block_list(block);
    PGMIO_LOGICAL_ADDR_DATA_LIST* scratch = nullptr;
    if (block == PGMIO_HEX_BLOCK)
        scratch = &m_hex_scratch;
    else if (block == PGMIO_RBF_BLOCK)
        scratch = &m_rbf_scratch;
    else if (block == PGMIO_PARTITION_BLOCK)
        scratch = &m_partition_scratch;
    if (scratch == nullptr || index == 0xFFFFFFFFu) return &list;
    PGMIO_CHECK(MAPPING_SOURCE, index < list.size(), "index < ptr->size()");
    // The scratch list belongs to the mapping and is overwritten by the next such call for the
    // same block, so callers should not keep it. Its page is still owned through the real list.
    scratch->assign(1, list[index]);
    return scratch;
}

PGMIO_LOGICAL_ADDR_DATA* PGMIO_FLASH_MAPPING::get_page(uint32_t block, uint32_t index) const
{
    // Block values above the partition block select the all-blocks index space.
    if (block > PGMIO_PARTITION_BLOCK) return const_cast<PGMIO_LOGICAL_ADDR_DATA*>(all_blocks_page(index));
    const PGMIO_LOGICAL_ADDR_DATA_LIST& list = block_list(block);
    return index < list.size() ? list[index] : nullptr;
}

uint32_t PGMIO_FLASH_MAPPING::get_n_pages(uint32_t block) const
{
    // Counts null entries too, since the count bounds the index.
    if (block <= PGMIO_PARTITION_BLOCK) return static_cast<uint32_t>(block_list(block).size());
    // The option page comes last in the index space, so counting it adds one index at the end.
    // get_page still finds it at that index when it is not counted.
    uint64_t n = m_main.size() + m_bottom_boot.size() + m_top_boot.size();
    // The option bits count as a page on a parallel flash once they carry data.
    if (m_pcf != nullptr && m_pcf->get_cfi_constants_list() != nullptr && !m_pcf->get_cfi_constants_list()->empty() &&
        m_option_page != nullptr && !m_option_page->is_page_locked())
        ++n;
    return static_cast<uint32_t>(n);
}

uint32_t PGMIO_FLASH_MAPPING::get_page_bit_size(uint32_t block, uint32_t index) const
{
    // The cast keeps the low 32 bits: a page of 512 MiB has 2^32 bits and would read as 0. Use
    // get_qword_page_bit_size where pages can be that large.
    return static_cast<uint32_t>(get_qword_page_bit_size(block, index));
}

uint64_t PGMIO_FLASH_MAPPING::get_qword_page_bit_size(uint32_t block, uint32_t index) const
{
    const PGMIO_LOGICAL_ADDR_DATA* page = get_page(block, index);
    return page ? page->get_qword_size() : 0;
}

uint32_t PGMIO_FLASH_MAPPING::get_page_start_address(uint32_t block, uint32_t index) const
{
    const PGMIO_LOGICAL_ADDR_DATA* page = get_page(block, index);
    // A missing page and a page at address 0 both give 0; get_page tells them apart.
    return page ? page->get_start_address() : 0;
}

std::string PGMIO_FLASH_MAPPING::get_page_name(uint32_t block, uint32_t index) const
{
    const PGMIO_LOGICAL_ADDR_DATA* page = get_page(block, index);
    return page ? page->get_name() : std::string();
}

PGMIO_FLASH_MAP_DATA_TYPE PGMIO_FLASH_MAPPING::get_page_flash_map_type(uint32_t block, uint32_t index) const
{
    const PGMIO_LOGICAL_ADDR_DATA* page = get_page(block, index);
    return page ? page->get_flash_map_type() : PGMIO_FLASH_MAP_DATA;
}

bool PGMIO_FLASH_MAPPING::is_page_locked(uint32_t block, uint32_t index) const
{
    const PGMIO_LOGICAL_ADDR_DATA* page = nullptr;
    if (block <= PGMIO_PARTITION_BLOCK) {
        page = get_page(block, index);
    } else {
        // The lock walk takes bottom boot before main.
        uint64_t i = index;
        // The same index can therefore mean another page than in get_page: with two main pages and
        // one bottom boot page, index 0 is the bottom boot page here but the first main page
        // there.
        for (const PGMIO_LOGICAL_ADDR_DATA_LIST* list : {&m_bottom_boot, &m_main, &m_top_boot}) {
            if (i < list->size()) {
                page = (*list)[i];
                break;
            }
            i -= list->size();
        }
        if (page == nullptr && i == 0) page = m_option_page;
    }
    // A missing page counts as locked.
    return page ? page->is_page_locked() : true;
}

// Takes a real block only, because block_list raises an internal error for the all-blocks value.
// The setters below share this limit, and they silently ignore a missing page.
bool PGMIO_FLASH_MAPPING::is_page_updated(uint32_t block, uint32_t index) const
{
    const PGMIO_LOGICAL_ADDR_DATA_LIST& list = block_list(block);
    return index < list.size() && list[index] != nullptr && list[index]->is_page_updated();
}

void PGMIO_FLASH_MAPPING::set_page_start_address(uint32_t block, uint32_t index, uint32_t address, bool updated)
{
    const PGMIO_LOGICAL_ADDR_DATA_LIST& list = block_list(block);
    if (index >= list.size() || list[index] == nullptr) return;
    list[index]->set_start_address(address);
    // The mark decides whether reset_updated_pages later puts this address back to 0.
    list[index]->set_page_updated(updated);
}

void PGMIO_FLASH_MAPPING::set_page_end_address(uint32_t block, uint32_t index, uint32_t address)
{
    const PGMIO_LOGICAL_ADDR_DATA_LIST& list = block_list(block);
    if (index < list.size() && list[index] != nullptr) list[index]->set_end_address(address);
}

void PGMIO_FLASH_MAPPING::set_page_name(uint32_t block, uint32_t index, const std::string& name)
{
    const PGMIO_LOGICAL_ADDR_DATA_LIST& list = block_list(block);
    if (index < list.size() && list[index] != nullptr) list[index]->set_name(name);
}

// The first page with the name wins. The pointer leads into the page's own buffer, so it ends with
// the page or with a replacement of its data. Null means either that no page matched or that the
// matching page has no data.
uint8_t* PGMIO_FLASH_MAPPING::get_page_data_by_name(uint32_t block, const std::string& name) const
{
    for (PGMIO_LOGICAL_ADDR_DATA* page : block_list(block))
        if (page != nullptr && page->get_name() == name) return page->get_data();
    return nullptr;
}

// Deletes the hex and raw binary pages outright. In the remaining blocks the pages stay, and those
// marked as updated go back to start address 0 with the mark cleared.
void PGMIO_FLASH_MAPPING::reset_updated_pages()
{
    for (PGMIO_LOGICAL_ADDR_DATA_LIST* list : {&m_hex, &m_rbf}) {
        for (PGMIO_LOGICAL_ADDR_DATA* page : *list) delete page;
        list->clear();
    }
    // The scratch lists may still point at pages deleted just above.
    m_hex_scratch.clear();
    m_rbf_scratch.clear();
    // This relies on the block values being contiguous, since block_list raises an error for a
    // value it does not know.
    for (uint32_t b = PGMIO_BOTTOM_BOOT; b <= PGMIO_PARTITION_BLOCK; ++b) {
        for (PGMIO_LOGICAL_ADDR_DATA* page : block_list(b)) {
            if (page != nullptr && page->is_page_updated()) {
                page->set_start_address(0);
                page->set_page_updated(false);
            }
        }
    }
}

void PGMIO_FLASH_MAPPING::set_option_page(const PGMIO_LOGICAL_ADDR_DATA& page)
{
    if (&page == m_option_page) return;
    // Copy construction takes over every field, NAND data and second name included, which
    // assigning to the old page would not. The old page is deleted only after the copy succeeded.
    auto* copy = new PGMIO_LOGICAL_ADDR_DATA(page);
    delete m_option_page;
    m_option_page = copy;
}

void PGMIO_FLASH_MAPPING::set_option_page_data(uint32_t start_address, const uint8_t* data, uint32_t bit_size,
                                               const std::string& name)
{
    // An existing option page only has its data replaced: the address and name passed in are
    // ignored and the used-bit count stays. The data must then be non-null and non-empty, as
    // set_data checks.
    if (m_option_page != nullptr) {
        m_option_page->set_data(bit_size, data);
        return;
    }
    // A new page starts unlocked with all its bits used, and null data gives a page filled with
    // 0xFF.
    m_option_page =
        new PGMIO_LOGICAL_ADDR_DATA(start_address, 0xFFFFFFFFu, data, bit_size, bit_size, name, 0, 0, 0, 0, 0);
}

uint32_t PGMIO_FLASH_MAPPING::get_option_page_start_address() const
{
    return m_option_page ? m_option_page->get_start_address() : 0;
}

// The return value is the option page's NAND flag, and it is false when there is no option page. A
// page whose reserved area was not set yields 0xFFFFFFFF for both start and size, as its
// constructor left them, so test the result before using the numbers.
bool PGMIO_FLASH_MAPPING::get_nrb_info(uint32_t& start, uint32_t& size) const
{
    if (m_option_page == nullptr) {
        start = 0xFFFFFFFFu;
        size = 0;
        return false;
    }
    start = m_option_page->get_nand_reserved_start();
    size = m_option_page->get_nand_reserved_size();
    return m_option_page->get_nand_flag();
}

// Has no effect before an option page exists, so create the page first; the same holds for
// set_nand_block_name.
void PGMIO_FLASH_MAPPING::set_option_page_start_address(uint32_t address)
{
    if (m_option_page) m_option_page->set_start_address(address);
}

void PGMIO_FLASH_MAPPING::set_nand_block_name(const std::string& name)
{
    if (m_option_page) m_option_page->set_second_name(name);
}
