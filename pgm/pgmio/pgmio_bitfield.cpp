// Programming images, configuration-flash images and flash mappings: the
// construction, copying and release of what they own.
#include "pgmio_bitfield_export.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core_messages.h"

namespace {

// Passed to every internal error reported here, together with the line number. SOURCE is the path
// without its extension.
const char* const MODULE = "PGMIO";
const char* const SOURCE = "pgm/pgmio/pgmio_bitfield";

// The condition's own text becomes the message, so rewording a condition changes what is reported.
// The do/while wrapper makes the macro a single statement that can be used with a semicolon after
// an if.
#define PGMIO_BF_ASSERT(cond)                                                      \
    do {                                                                           \
        if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, MODULE, SOURCE, __LINE__); \
    } while (0)

// Rounds up to whole bytes: 0 bits need 0 bytes, 1 to 8 need one, 33 need five.
uint64_t bytes_of(uint64_t n_bits) { return (n_bits + 7) / 8; }

// A new buffer of n_bytes bytes set to fill; null for 0 bytes.
uint8_t* new_bytes(uint64_t n_bytes, uint8_t fill)
{
    // Null stands for an empty buffer throughout, and delete[] accepts it, so the callers need no
    // special case for size 0.
    if (n_bytes == 0) return nullptr;
    uint8_t* data = new uint8_t[n_bytes];
    std::memset(data, fill, n_bytes);
    return data;
}

// A copy of n_bytes bytes of source; null when either is empty.
uint8_t* copy_bytes(const uint8_t* source, uint64_t n_bytes)
{
    // A null result is not an error but an empty copy. Otherwise the caller gets a buffer of its
    // own that it must release with delete[].
    if (source == nullptr || n_bytes == 0) return nullptr;
    uint8_t* data = new uint8_t[n_bytes];
    std::memcpy(data, source, n_bytes);
    return data;
}

}  // namespace

// ---------------------------------------------------------------------------
// PGMIO_LOGICAL_ADDR_DATA
// ---------------------------------------------------------------------------
PGMIO_LOGICAL_ADDR_DATA::PGMIO_LOGICAL_ADDR_DATA(const PGMIO_LOGICAL_ADDR_DATA& other)
    : m_n_bits_used(other.m_n_bits_used),
      m_size(other.m_size),
      m_start_address(other.m_start_address),
      m_end_address(other.m_end_address),
      m_name(other.m_name),
      m_second_name(other.m_second_name),
      m_nrb_start(other.m_nrb_start),
      m_nrb_size(other.m_nrb_size),
      m_nrb_flag(other.m_nrb_flag),
      m_flag(other.m_flag),
      m_data_type(other.m_data_type)
{
    // Checked before anything is allocated, so if the report leaves by an exception there is no
    // buffer to lose.
    PGMIO_BF_ASSERT(m_n_bits_used <= m_size);
    // Copies by m_size, not by the bits in use, so the bytes behind the used part are carried over
    // too.
    m_data = copy_bytes(other.m_data, bytes_of(m_size));
}

PGMIO_LOGICAL_ADDR_DATA::~PGMIO_LOGICAL_ADDR_DATA() { release(); }

// Leaves an empty object that can be filled again or released a second time. Names, addresses and
// flags are untouched.
void PGMIO_LOGICAL_ADDR_DATA::release()
{
    delete[] m_data;
    m_data = nullptr;
    m_size = 0;
    m_n_bits_used = 0;
}

// Makes a zeroed buffer and marks all of it as used: 10 bits give 2 bytes with both bit counts at
// 10. Unlike set_data() it treats a size of 0 as an internal error and does not touch m_flag.
void PGMIO_LOGICAL_ADDR_DATA::init_data(uint64_t n_bits)
{
    const uint64_t size = bytes_of(n_bits);
    // Comes before release(), so the old data are still in place when the error is reported.
    PGMIO_BF_ASSERT(size > 0);
    release();
    m_data = new_bytes(size, 0);
    m_size = n_bits;
    m_n_bits_used = n_bits;
}

// Replaces the contents with a copy of data. Null data or 0 bits simply leave the object empty,
// and m_flag is cleared either way. The old buffer is freed before the copy is made, so data must
// not point into it.
void PGMIO_LOGICAL_ADDR_DATA::set_data(uint64_t n_bits, const uint8_t* data)
{
    release();
    if (data != nullptr && n_bits > 0) {
        m_data = copy_bytes(data, bytes_of(n_bits));
        m_size = n_bits;
        m_n_bits_used = n_bits;
    }
    m_flag = 0;
}

// ---------------------------------------------------------------------------
// PGMIO_FLASH_MAPPING
// ---------------------------------------------------------------------------
PGMIO_FLASH_MAPPING::PGMIO_FLASH_MAPPING(const PGMIO_FLASH_MAPPING& other) : m_record(other.m_record)
{
    // Copies every page, so that both mappings can delete their own. Null entries are kept as
    // null, because dropping them would shift the index of the pages behind them.
    for (unsigned b = 0; b < N_BLOCKS; ++b) {
        m_pages[b].reserve(other.m_pages[b].size());
        for (const PGMIO_LOGICAL_ADDR_DATA* page : other.m_pages[b]) {
            m_pages[b].push_back(page ? new PGMIO_LOGICAL_ADDR_DATA(*page) : nullptr);
        }
    }
    if (other.m_option_page) m_option_page = new PGMIO_LOGICAL_ADDR_DATA(*other.m_option_page);
}

// The mapping owns its pages and the option page; null entries are harmless to delete.
PGMIO_FLASH_MAPPING::~PGMIO_FLASH_MAPPING()
{
    for (auto& block : m_pages) {
        for (PGMIO_LOGICAL_ADDR_DATA* page : block) delete page;
        block.clear();
    }
    delete m_option_page;
    m_option_page = nullptr;
}

// Takes over the page. Its index within the block is the number of pages added there before it, so
// the order of calls decides what get_page() returns.
void PGMIO_FLASH_MAPPING::add_page(unsigned block, PGMIO_LOGICAL_ADDR_DATA* page)
{
    if (block >= N_BLOCKS) {
        // Must come before the report, since control may not return from it.
        delete page;  // the mapping took ownership; nothing may keep it
        MSG_INTERNAL_ERROR::report("Unsupported block type", MODULE, SOURCE, __LINE__);
    }
    m_pages[block].push_back(page);
}

// Null means a block or index out of range, or an entry that is itself null. A returned page still
// belongs to the mapping.
PGMIO_LOGICAL_ADDR_DATA* PGMIO_FLASH_MAPPING::get_page(unsigned block, unsigned i) const
{
    if (block >= N_BLOCKS || i >= m_pages[block].size()) return nullptr;
    return m_pages[block][i];
}

unsigned PGMIO_FLASH_MAPPING::get_block_n_pages(unsigned block) const
{
    return block < N_BLOCKS ? static_cast<unsigned>(m_pages[block].size()) : 0;
}

// Stores a copy, so the caller keeps its own page.
void PGMIO_FLASH_MAPPING::set_option_page(const PGMIO_LOGICAL_ADDR_DATA& page)
{
    // Passing the page already held changes nothing and keeps its address valid.
    if (&page == m_option_page) return;
    // The copy is made before the old page is deleted, so a failed allocation leaves the mapping
    // as it was.
    PGMIO_LOGICAL_ADDR_DATA* copy = new PGMIO_LOGICAL_ADDR_DATA(page);
    delete m_option_page;
    m_option_page = copy;
}

// ---------------------------------------------------------------------------
// PGMIO_SEC_BITFIELD
// ---------------------------------------------------------------------------
PGMIO_SEC_BITFIELD::PGMIO_SEC_BITFIELD(uint64_t n_bits, bool fill)
    : m_qword_bit_size(n_bits), m_data(new_bytes(bytes_of(n_bits), fill ? 0xFF : 0x00))
{
}

// Duplicates the data and the flash mapping, because each object deletes its own. The size member
// is used as a plain count of bits when the buffer length is worked out.
PGMIO_SEC_BITFIELD::PGMIO_SEC_BITFIELD(const PGMIO_SEC_BITFIELD& other)
    : m_qword_bit_size(other.m_qword_bit_size),
      m_data(copy_bytes(other.m_data, bytes_of(other.m_qword_bit_size))),
      m_flash_mapping(other.m_flash_mapping ? new PGMIO_FLASH_MAPPING(*other.m_flash_mapping) : nullptr),
      m_checksum(other.m_checksum),
      m_device_name(other.m_device_name),
      m_fl_ver(other.m_fl_ver),
      m_pfl(other.m_pfl),
      m_sfl(other.m_sfl)
{
}

PGMIO_SEC_BITFIELD::~PGMIO_SEC_BITFIELD()
{
    delete m_flash_mapping;
    m_flash_mapping = nullptr;
    delete[] m_data;
    m_data = nullptr;
}

// Takes ownership of the mapping and deletes the one held before; null is an internal error here.
// To remove a mapping, pass null to copy_flash_mapping().
void PGMIO_SEC_BITFIELD::set_flash_mapping(PGMIO_FLASH_MAPPING* mapping)
{
    if (mapping == nullptr) MSG_INTERNAL_ERROR::report("option != NULL", MODULE, SOURCE, __LINE__);
    // Without this, setting the same pointer again would delete the mapping and then store the
    // dead pointer.
    if (mapping == m_flash_mapping) return;
    delete m_flash_mapping;
    m_flash_mapping = mapping;
}

// The caller keeps its mapping and the image gets a deep copy; null removes the current one. As
// with the option page, the copy exists before the old mapping is deleted.
void PGMIO_SEC_BITFIELD::copy_flash_mapping(const PGMIO_FLASH_MAPPING* mapping)
{
    if (mapping == m_flash_mapping) return;
    PGMIO_FLASH_MAPPING* copy = mapping ? new PGMIO_FLASH_MAPPING(*mapping) : nullptr;
    delete m_flash_mapping;
    m_flash_mapping = copy;
}

// ---------------------------------------------------------------------------
// PGMIO_BITFIELD
// ---------------------------------------------------------------------------
PGMIO_BITFIELD::PGMIO_BITFIELD(const std::string& device_name, uint32_t bit_size, bool fill, uint32_t cff_bit_size)
    : m_device_name(device_name),
      m_bit_size(bit_size),
      m_data(new_bytes(bytes_of(bit_size), fill ? 0xFF : 0x00)),
      m_cff_bit_size(cff_bit_size),
      m_cff_n_bytes(static_cast<uint32_t>(bytes_of(cff_bit_size))),
      m_cff_data(new_bytes(bytes_of(cff_bit_size), 0x00))
{
}

// Copies an image, optionally with a different size for its main data; 0 keeps the source's size.
// The second and third buffers, m_cff_data and m_eram_data, keep their own sizes whatever
// new_bit_size is.
PGMIO_BITFIELD::PGMIO_BITFIELD(const PGMIO_BITFIELD& s, uint32_t new_bit_size)
    : m_device_name(s.m_device_name),
      m_bit_size(new_bit_size == 0 ? s.m_bit_size : new_bit_size),
      m_cff_bit_size(s.m_cff_bit_size),
      m_cff_n_bytes(s.m_cff_n_bytes),
      m_cff_data(copy_bytes(s.m_cff_data, s.m_cff_n_bytes)),
      m_eram_bit_size(s.m_eram_bit_size),
      m_eram_data(copy_bytes(s.m_eram_data, bytes_of(s.m_eram_bit_size))),
      m_mcu_data(s.m_mcu_data),
      m_n_keys(s.m_n_keys),
      m_n_key_bits(s.m_n_key_bits),
      m_n_fuse_bits(s.m_n_fuse_bits),
      m_n_iv_bits(s.m_n_iv_bits),
      m_tck_freq(s.m_tck_freq),
      m_sld_tag(s.m_sld_tag),
      m_read_file_creator(s.m_read_file_creator),
      m_comment(s.m_comment),
      m_debug_files(s.m_debug_files),
      m_prpof_id(s.m_prpof_id),
      m_prpof_id_data(s.m_prpof_id_data),
      m_prog_mode(s.m_prog_mode),
      m_unvm_available_bit_size(s.m_unvm_available_bit_size),
      m_pof_id(s.m_pof_id),
      m_option_reg_bit_size(s.m_option_reg_bit_size),
      m_crc_value(s.m_crc_value),
      m_security(s.m_security),
      m_clamp_vector(s.m_clamp_vector),
      m_n_flash(s.m_n_flash),
      m_multiple_flash(s.m_multiple_flash),
      m_flash_index(s.m_flash_index),
      m_first_sfl_instance_version(s.m_first_sfl_instance_version),
      m_tevii_automotive(s.m_tevii_automotive),
      m_kdv_ekp_icb_data(s.m_kdv_ekp_icb_data),
      m_kdv_ekp_backup_data(s.m_kdv_ekp_backup_data),
      m_kdv_ekp_backup_address(s.m_kdv_ekp_backup_address),
      m_icb_data(s.m_icb_data),
      m_icb_data_bit_size(s.m_icb_data_bit_size),
      m_bitasm_sof_reader(s.m_bitasm_sof_reader),
      m_init_iv_data(s.m_init_iv_data),
      m_swizzled_iv_data(s.m_swizzled_iv_data),
      m_core_list(s.m_core_list),
      m_flash_mapping_text(s.m_flash_mapping_text),
      m_checksum_action(s.m_checksum_action),
      m_remote_update(s.m_remote_update),
      m_local_update(s.m_local_update),
      m_upd_page_data_only(s.m_upd_page_data_only),
      m_on_chip_cmp(s.m_on_chip_cmp),
      m_dcmp_during_pr(s.m_dcmp_during_pr),
      m_decrypt_during_pr(s.m_decrypt_during_pr),
      m_pfl_flag(s.m_pfl_flag),
      m_sfl_flag(s.m_sfl_flag),
      m_qpfl_flag(s.m_qpfl_flag),
      m_tainted_flag(s.m_tainted_flag),
      m_pr_regions_vertical_overlap(s.m_pr_regions_vertical_overlap),
      m_prpof_id_valid(s.m_prpof_id_valid)
{
    // Main data: the source's bytes up to the new size, zeros beyond.
    const uint64_t n_bytes = bytes_of(m_bit_size);
    // Zeroed first so that growth is defined: going from 24 to 40 bits copies 3 bytes and leaves 2
    // at zero. Shrinking to 12 bits copies 2 whole bytes, so the four bits past the end come along
    // as well.
    m_data = new_bytes(n_bytes, 0x00);
    if (m_data != nullptr && s.m_data != nullptr) {
        std::memcpy(m_data, s.m_data, std::min<uint64_t>(n_bytes, bytes_of(s.m_bit_size)));
    }
    // The flash images need copies of their own, since sharing the pointers would make both
    // destructors delete them. Null list entries are kept, so the copied m_flash_index still
    // selects the matching slot.
    if (s.m_sec_bitfield) m_sec_bitfield = new PGMIO_SEC_BITFIELD(*s.m_sec_bitfield);
    if (s.m_sec_bitfield_list) {
        m_sec_bitfield_list = new std::vector<PGMIO_SEC_BITFIELD*>();
        m_sec_bitfield_list->reserve(s.m_sec_bitfield_list->size());
        for (const PGMIO_SEC_BITFIELD* image : *s.m_sec_bitfield_list) {
            m_sec_bitfield_list->push_back(image ? new PGMIO_SEC_BITFIELD(*image) : nullptr);
        }
    }
}

PGMIO_BITFIELD::~PGMIO_BITFIELD()
{
    release_sec_images();
    delete[] m_data;
    m_data = nullptr;
    delete[] m_cff_data;
    m_cff_data = nullptr;
    delete[] m_eram_data;
    m_eram_data = nullptr;
}

// Deletes the single image, the images in the list and the list itself. The pointers are reset, so
// calling it again does nothing.
void PGMIO_BITFIELD::release_sec_images()
{
    delete m_sec_bitfield;
    m_sec_bitfield = nullptr;
    if (m_sec_bitfield_list) {
        for (PGMIO_SEC_BITFIELD* image : *m_sec_bitfield_list) delete image;
        delete m_sec_bitfield_list;
        m_sec_bitfield_list = nullptr;
    }
}

// A missing list and an index past its end both end in std::out_of_range, so callers can handle
// them alike. The image stays owned by this object, and the result can be null if a null entry was
// stored.
PGMIO_SEC_BITFIELD* PGMIO_BITFIELD::get_sec_bitfield_list_element(uint32_t index) const
{
    if (m_sec_bitfield_list == nullptr) throw std::out_of_range("no flash-image list");
    return m_sec_bitfield_list->at(index);
}

// Here a missing or empty list is an internal error, not an exception meant for the caller to
// handle.
PGMIO_SEC_BITFIELD* PGMIO_BITFIELD::get_last_sec_bitfield_list_element() const
{
    PGMIO_BF_ASSERT(m_sec_bitfield_list != NULL && !m_sec_bitfield_list->empty());
    return m_sec_bitfield_list->back();
}

// Takes ownership of image. Without m_multiple_flash it replaces the single image; otherwise it
// replaces the list entry at m_flash_index, which must already exist. The list is not extended
// here, so add_sec_bitfield_list() has to come first.
void PGMIO_BITFIELD::set_sec_bitfield(PGMIO_SEC_BITFIELD* image)
{
    if (!m_multiple_flash) {
        // Setting the image already held must not delete it.
        if (image != m_sec_bitfield) delete m_sec_bitfield;
        m_sec_bitfield = image;
        return;
    }
    if (m_sec_bitfield_list == nullptr) {
        delete image;  // ownership was handed over; nowhere to keep it
        return;
    }
    // A reference to the list's entry, so the assignment below changes the list itself. at()
    // throws if m_flash_index is past the end.
    PGMIO_SEC_BITFIELD*& slot = m_sec_bitfield_list->at(m_flash_index);
    if (slot != image) delete slot;
    slot = image;
}

// Takes ownership and appends, making the list on first use. It raises m_n_flash but leaves
// m_flash_index and m_multiple_flash alone, so adding an image does not select it.
void PGMIO_BITFIELD::add_sec_bitfield_list(PGMIO_SEC_BITFIELD* image)
{
    if (m_sec_bitfield_list == nullptr) m_sec_bitfield_list = new std::vector<PGMIO_SEC_BITFIELD*>();
    m_sec_bitfield_list->push_back(image);
    ++m_n_flash;
}
