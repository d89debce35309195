// Programming images (PGMIO_BITFIELD) and configuration-flash images
// (PGMIO_SEC_BITFIELD): construction, copying, section buffers, the option
// register, secondary images and bit copies.
#include "pgmio_bitfield_export.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core_messages.h"
#include "pgmio_bitfield_internal.h"
#include "pgmio_device_export.h"
#include "pgmio_huge_pages.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_bitassembler.h"
#include "prog_famdb.h"

namespace {

// PGMIO_CHECK and pgmio_internal_error take this string as the source name of a failure; helpers
// shared with other sources, such as pgmio_first_pcf_record, take the name from their caller
// instead.
const char* const SOURCE_BITFIELD = "pgm/pgmio/pgmio_bitfield";

// Clears the bits of the last byte beyond a count of n_bits.
void clear_tail(uint8_t* data, uint64_t n_bytes, uint64_t n_bits)
{
    // A whole number of bytes must return here: the mask below would be (1 << 0) - 1 = 0 and would
    // wipe a full last byte. A count that reaches past the buffer is left alone as well.
    if (data == nullptr || n_bits % 8 == 0 || pgmio_bytes_of(n_bits) > n_bytes) return;
    // With 12 bits the mask is (1 << 4) - 1 = 0x0F, so the last byte keeps its low four bits.
    data[pgmio_bytes_of(n_bits) - 1] &= static_cast<uint8_t>((1u << (n_bits % 8)) - 1);
}

// Fresh unset storage of n_bytes, all ones or all zeros; the zeros of a
// large image leave its pages untouched until data are written into them.
void assign_blank(std::vector<uint8_t, PGMIO_UNSET_ALLOCATOR<uint8_t>>& data, std::size_t n_bytes, bool fill)
{
    if (fill) {
        data.assign(n_bytes, 0xFF);
        return;
    }
    // The allocator leaves new elements unset, so the zeros come from pgmio_zero_fill and not from
    // resize.
    data.resize(n_bytes);
    pgmio_zero_fill(data.data(), n_bytes);
}

// A new[] buffer of n_bytes filled with ones (tail cleared) or zeros; null for 0.
uint8_t* new_section(uint64_t n_bytes, bool fill, uint64_t n_bits)
{
    if (n_bytes == 0) return nullptr;
    uint8_t* data = new uint8_t[n_bytes];
    std::memset(data, fill ? 0xFF : 0x00, n_bytes);
    if (fill) clear_tail(data, n_bytes, n_bits);
    return data;
}

// The slot owns its buffer and frees it with delete[], so a buffer handed over must come from
// new[]. Passing the pointer already held is allowed and frees nothing, and passing null just
// empties the slot.
void replace(uint8_t*& slot, uint8_t* buffer)
{
    if (slot != buffer) delete[] slot;
    slot = buffer;
}

// The option register (bit size, value and shadow buffers, their byte count)
// made at least min_bits long, both buffers of at least four bytes: new
// zeroed ones where either is missing or short.
void reserve_option_reg(uint32_t min_bits, uint32_t& bit_size, uint8_t*& array, uint8_t*& shadow, uint64_t& n_bytes)
{
    // A register that grows loses its old value: both buffers are dropped here, which makes the
    // test below allocate new ones at the larger size. A register that is already long enough
    // keeps its size.
    if (bit_size < min_bits) {
        bit_size = min_bits;
        replace(array, nullptr);
        replace(shadow, nullptr);
    }
    // A handed-over buffer may be shorter than the value.
    if (array == nullptr || shadow == nullptr || n_bytes < 4) {
        // Both buffers go even if only one is missing, because they share a single byte count.
        replace(array, nullptr);
        replace(shadow, nullptr);
        // The set_option_reg overloads write bytes 0 to 3 without a check of their own, so a
        // 16-bit register also gets four bytes.
        n_bytes = std::max<uint64_t>(4, pgmio_bytes_of(bit_size));
        array = new uint8_t[n_bytes]();
        shadow = new uint8_t[n_bytes]();
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------
void pgmio_copy_bits(uint8_t* dest, uint64_t dest_bit, const uint8_t* source, uint64_t source_bit, uint64_t n_bits)
{
    // Bits are numbered from the least significant bit of byte 0, so bit 10 is bit 2 of byte 1.
    // Destination bits outside the range keep their values. The copy runs upwards, so within one
    // buffer an overlapping destination must not start above the source, or bits would be
    // overwritten before they are read.
    for (uint64_t i = 0; i < n_bits; ++i) {
        const uint64_t from = source_bit + i;
        const uint64_t to = dest_bit + i;
        const uint8_t mask = static_cast<uint8_t>(1u << (to % 8));
        if ((source[from / 8] >> (from % 8)) & 1u)
            dest[to / 8] |= mask;
        else
            dest[to / 8] &= static_cast<uint8_t>(~mask);
    }
}

// Each step of the way to the record is checked before the next one uses it. The source argument
// names the caller's file in the error, while the line reported is the one in this function. The
// record still belongs to the device's programming data, so callers must not delete it.
const PGMIO_PCF_FILE_INFO* pgmio_first_pcf_record(const DIZ_IVOICE* device, const char* source)
{
    // The checks in this function rely on pgmio_internal_error not returning, since the next
    // statement uses the pointer at once.
    if (device == nullptr) pgmio_internal_error("device != NULL", source, __LINE__);
    if (device->get_pcf_info() == nullptr) pgmio_internal_error("device->get_pcf_info()!= NULL", source, __LINE__);
    PGMIO_PCF_FILE_INFO_LIST* tree_list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    if (tree_list == nullptr) pgmio_internal_error("tree_list != NULL", source, __LINE__);
    const PGMIO_PCF_FILE_INFO* record = tree_list->at(0);
    if (record == nullptr) pgmio_internal_error("tree_list != NULL", source, __LINE__);
    return record;
}

// ---------------------------------------------------------------------------
// PGMIO_SEC_BITFIELD
// ---------------------------------------------------------------------------
PGMIO_SEC_BITFIELD::PGMIO_SEC_BITFIELD(uint64_t n_bits, bool fill)
{
    // The size is tested before anything is allocated. The limit of 0x400000000 bits is 2 GiB, so
    // bit counts need 64 bits throughout.
    PGMIO_CHECK(SOURCE_BITFIELD, n_bits <= MAX_BITS, "m_sec_bit_size <= 0x400000000");
    m_sec_bit_size = n_bits;
    // No clear_tail follows, unlike in the PGMIO_BITFIELD constructor. A filled image of 12 bits
    // therefore holds FF FF, while the checksum set below is 255 + 16 - 1 = 270, that is 0xFF +
    // 0x0F.
    assign_blank(m_data, pgmio_bytes_of(n_bits), fill);
    // The byte sum of the n_bits one bits (the high bits of a partial last
    // byte stay set in the data but do not count).
    if (fill) m_checksum = static_cast<uint32_t>((n_bits / 8) * 255 + (1u << (n_bits % 8)) - 1);
}

// The flash mapping is cloned and not shared, because each image deletes its own mapping in the
// destructor. A new member has to be added both here and in operator=, which lists the members one
// by one.
PGMIO_SEC_BITFIELD::PGMIO_SEC_BITFIELD(const PGMIO_SEC_BITFIELD& other)
    : m_data(other.m_data),
      m_sec_bit_size(other.m_sec_bit_size),
      m_device_name(other.m_device_name),
      m_flash_mapping(other.m_flash_mapping ? new PGMIO_FLASH_MAPPING(*other.m_flash_mapping) : nullptr),
      m_fl_ver(other.m_fl_ver),
      m_sfl(other.m_sfl),
      m_pfl(other.m_pfl),
      m_pfl_ip_version(other.m_pfl_ip_version),
      m_checksum(other.m_checksum),
      m_pfl_dual_cfi(other.m_pfl_dual_cfi),
      m_pfl_dual_cfi_lower_word(other.m_pfl_dual_cfi_lower_word),
      m_nand_pof_file(other.m_nand_pof_file),
      m_asc_mode_info(other.m_asc_mode_info)
{
    PGMIO_CHECK(SOURCE_BITFIELD, m_sec_bit_size <= MAX_BITS, "m_sec_bit_size <= 0x400000000");
    // An image with a size but no storage is refused; an empty image of 0 bits is valid and may
    // have no data.
    PGMIO_CHECK(SOURCE_BITFIELD, m_sec_bit_size == 0 || !m_data.empty(), "sec_bitfield.get_base_address() != NULL");
}

PGMIO_SEC_BITFIELD& PGMIO_SEC_BITFIELD::operator=(const PGMIO_SEC_BITFIELD& other)
{
    if (this == &other) return *this;
    // All copying that can fail happens in this local, before the target is touched. The swaps
    // then hand the old data and the old mapping to the local, whose destructor frees them at the
    // end of the function.
    PGMIO_SEC_BITFIELD copy(other);
    std::swap(m_data, copy.m_data);
    std::swap(m_flash_mapping, copy.m_flash_mapping);
    m_sec_bit_size = copy.m_sec_bit_size;
    m_device_name = copy.m_device_name;
    m_fl_ver = copy.m_fl_ver;
    m_sfl = copy.m_sfl;
    m_pfl = copy.m_pfl;
    m_pfl_ip_version = copy.m_pfl_ip_version;
    m_checksum = copy.m_checksum;
    m_pfl_dual_cfi = copy.m_pfl_dual_cfi;
    m_pfl_dual_cfi_lower_word = copy.m_pfl_dual_cfi_lower_word;
    m_nand_pof_file = copy.m_nand_pof_file;
    m_asc_mode_info = copy.m_asc_mode_info;
    return *this;
}

PGMIO_SEC_BITFIELD::~PGMIO_SEC_BITFIELD()
{
    delete m_flash_mapping;
    m_flash_mapping = nullptr;
}

// Takes over the mapping, which the destructor deletes; copy_flash_mapping is the choice when the
// caller wants to keep its own.
void PGMIO_SEC_BITFIELD::set_flash_mapping(PGMIO_FLASH_MAPPING* mapping)
{
    PGMIO_CHECK(SOURCE_BITFIELD, mapping != nullptr, "option != NULL");
    pgmio_replace_owned(m_flash_mapping, mapping);
}

void PGMIO_SEC_BITFIELD::copy_flash_mapping(const PGMIO_FLASH_MAPPING* mapping)
{
    PGMIO_CHECK(SOURCE_BITFIELD, mapping != nullptr, "option != NULL");
    // Copying the mapping already held would only replace it with its equal, and would leave the
    // caller's pointer dangling.
    if (mapping == m_flash_mapping) return;
    // The clone is made before the old mapping is deleted, so a failed copy leaves the image as it
    // was.
    auto* copy = new PGMIO_FLASH_MAPPING(*mapping);
    delete m_flash_mapping;
    m_flash_mapping = copy;
}

// Reads the version from the image data, at the byte 128 past the start of the option page: with
// the page at 0x2000 that is index 0x2080. A result of 0 means that there is no version to read.
uint16_t PGMIO_SEC_BITFIELD::get_pfl_ip_version() const
{
    // Tested before the mapping is required, so an image of size 0 gives 0 and not an internal
    // error.
    if (m_sec_bit_size == 0) return 0;
    PGMIO_CHECK(SOURCE_BITFIELD, m_flash_mapping != nullptr, "flash_map != NULL");
    if (m_flash_mapping->get_option_page() == nullptr) return 0;
    // The sum is made in 64 bits so that a high start address cannot wrap round to a low index and
    // pass the bounds test below.
    const uint64_t at = static_cast<uint64_t>(m_flash_mapping->get_option_page_start_address()) + 128;
    if (at >= m_data.size()) return 0;  // the option bits lie beyond the image
    // An erased byte, 0xFF, counts as version 1; other values are returned as they stand.
    return m_data[at] == 0xFF ? 1 : m_data[at];
}

// Packs m_fl_ver above a low byte that is 1 for m_pfl and 0 for m_sfl: version 3 with m_pfl gives
// 0x301. m_pfl is tested first and wins if both flags are set, and an image with neither flag is
// an internal error.
uint32_t PGMIO_SEC_BITFIELD::get_jic_scheme_tag_data() const
{
    if (m_pfl) return (static_cast<uint32_t>(m_fl_ver) << 8) | 1u;
    if (m_sfl) return static_cast<uint32_t>(m_fl_ver) << 8;
    pgmio_internal_error("flash loader type is not set", SOURCE_BITFIELD, __LINE__);
}

void PGMIO_SEC_BITFIELD::set_jic_scheme_tag_data(uint32_t value)
{
    // The cast keeps bits 8 to 15 alone, so 0x301 gives 3 and higher bits of the value are
    // dropped.
    m_fl_ver = static_cast<uint8_t>(value >> 8);
    switch (value & 0xFFu) {
        case 0:
            m_sfl = true;
            break;
        case 1:
            m_pfl = true;
            break;
        default:
            m_sfl = false;
            m_pfl = false;
            break;
    }
}

// ---------------------------------------------------------------------------
// PGMIO_BITFIELD: construction and copies
// ---------------------------------------------------------------------------
PGMIO_BITFIELD::PGMIO_BITFIELD(const std::string& creator, uint64_t bit_size, bool fill, uint32_t cff_bit_size,
                               bool cff_fill, uint32_t unvm_bit_size, bool unvm_fill, uint32_t option_reg_bit_size,
                               bool option_reg_fill)
    : m_bit_size(bit_size),
      m_cff_bit_size(cff_bit_size),
      m_unvm_bit_size(unvm_bit_size),
      m_creator(creator),
      m_option_reg_bit_size(option_reg_bit_size),
      m_sec_bitfield_list(new std::vector<PGMIO_SEC_BITFIELD*>())
{
    // The main array always gets its storage here; the other sections stay null when their bit
    // size is 0.
    assign_blank(m_data, pgmio_bytes_of(bit_size), fill);
    // Bits past bit_size in the last byte are kept at zero, so whole-byte reads of a filled image
    // do not pick up stray ones.
    if (fill && !m_data.empty()) clear_tail(m_data.data(), m_data.size(), bit_size);
    m_cff_n_bytes = pgmio_bytes_of(cff_bit_size);
    m_cff_data = new_section(m_cff_n_bytes, cff_fill, cff_bit_size);
    m_unvm_n_bytes = pgmio_bytes_of(unvm_bit_size);
    m_unvm_data = new_section(m_unvm_n_bytes, unvm_fill, unvm_bit_size);

    // A register of size 0 still gets buffers of 32 bits, but m_option_reg_bit_size stays 0, and
    // get_option_reg then answers from m_option_reg_value and not from the array.
    const uint64_t reg_bits = option_reg_bit_size != 0 ? option_reg_bit_size : 32;
    m_option_reg_n_bytes = std::max<uint64_t>(4, pgmio_bytes_of(reg_bits));
    m_option_reg_array = new_section(m_option_reg_n_bytes, option_reg_fill, reg_bits);
    // The shadow starts as zeros whatever option_reg_fill says.
    m_option_reg_shadow = new_section(m_option_reg_n_bytes, false, reg_bits);
    // Matches the filled or cleared array, so get_option_reg gives the same answer for a size of 0
    // as for a full 32-bit register.
    m_option_reg_value = option_reg_fill ? 0xFFFFFFFFu : 0;

    // The text buffer has one zeroed char for each byte of the main array and is made for this
    // creator name alone.
    if (creator == "JAM" && !m_data.empty()) m_jam_buffer = new char[m_data.size()]();
}

// The delegated constructor sets up the register buffers and the empty list; the main array is
// then sized without being written. The caller must fill every byte before anything reads it.
PGMIO_BITFIELD::PGMIO_BITFIELD(const std::string& creator, uint64_t bit_size, UNSET) : PGMIO_BITFIELD(creator)
{
    m_bit_size = bit_size;
    m_data.resize(pgmio_bytes_of(bit_size));
}

// A deep copy whose main array may change size: a new_bit_size of 0 keeps the source's size. The
// creator becomes "Programmer" whatever the source had. The assembler's reader handle and the JAM
// buffer are not carried over; the destructor releases the handle, so two images must not hold the
// same one.
PGMIO_BITFIELD::PGMIO_BITFIELD(const PGMIO_BITFIELD& other, uint64_t new_bit_size)
    : m_bit_size(new_bit_size != 0 ? new_bit_size : other.get_bit_size()),
      m_cff_bit_size(other.m_cff_bit_size),
      m_eram_bit_size(other.m_eram_bit_size),
      m_mcu_bit_size(other.m_mcu_bit_size),
      m_unvm_bit_size(other.m_unvm_bit_size),
      m_n_keys(other.m_n_keys),
      m_n_key_bits(other.m_n_key_bits),
      m_n_fuse_bits(other.m_n_fuse_bits),
      m_n_iv_bits(other.m_n_iv_bits),
      m_tck_freq(other.m_tck_freq),
      m_sld_tag(other.m_sld_tag),
      m_creator("Programmer"),
      m_icd_device_name(other.m_icd_device_name),
      m_icd_version(other.m_icd_version),
      m_debug_files(other.m_debug_files),
      m_prpof_id(other.m_prpof_id),
      m_prpof_id_data(other.m_prpof_id_data),
      m_jtag_user_code(other.m_jtag_user_code),
      m_option_reg_value(other.get_option_reg()),
      m_pof_id(other.m_pof_id),
      m_option_reg_bit_size(other.m_option_reg_bit_size),
      m_security(other.m_security),
      m_jam_device_type(other.m_jam_device_type),
      m_jam_checksum(other.m_jam_checksum),
      m_n_flash(other.m_n_flash),
      m_multiple_flash(other.m_multiple_flash),
      m_flash_index(other.m_flash_index),
      m_remote_update(other.m_remote_update),
      m_local_update(other.m_local_update),
      m_upd_page_data_only(other.m_upd_page_data_only),
      m_on_chip_cmp(other.m_on_chip_cmp),
      m_dcmp_during_pr(other.m_dcmp_during_pr),
      m_decrypt_during_pr(other.m_decrypt_during_pr),
      m_pfl_flag(other.m_pfl_flag),
      m_sfl_flag(other.m_sfl_flag),
      m_tainted_flag(other.m_tainted_flag),
      m_pr_regions_vertical_overlap(other.m_pr_regions_vertical_overlap),
      m_prpof_id_valid(other.m_prpof_id_valid),
      m_flash_mapping_text(other.m_flash_mapping_text)
{
    // The KDV EKP buffers come all together or not at all.
    if (other.m_kdv_ekp_icb_data != nullptr) {
        PGMIO_CHECK(SOURCE_BITFIELD,
                    other.m_kdv_ekp_backup_data != nullptr && other.m_kdv_ekp_backup_address != nullptr,
                    "bf.get_kdv_ekp_icb_data() == NULL && bf.get_kdv_ekp_backup_data() == NULL && "
                    "bf.get_kdv_ekp_backup_address() == NULL");
    } else {
        PGMIO_CHECK(SOURCE_BITFIELD,
                    other.m_kdv_ekp_backup_data == nullptr && other.m_kdv_ekp_backup_address == nullptr,
                    "bf.get_kdv_ekp_icb_data() == NULL && bf.get_kdv_ekp_backup_data() == NULL && "
                    "bf.get_kdv_ekp_backup_address() == NULL");
    }

    // A dropped array has no bytes left to copy, so this stops with an error where the code below
    // would produce an image of zeros.
    if (other.m_main_dropped) other.main_array_dropped();
    // Zeroing first gives a larger copy defined contents: going from 16 to 24 bits, bytes 0 and 1
    // come from the source and byte 2 is 0. A smaller copy takes just the leading bytes.
    m_data.assign(pgmio_bytes_of(m_bit_size), 0x00);
    std::copy_n(other.m_data.begin(), std::min(m_data.size(), other.m_data.size()), m_data.begin());

    m_cff_n_bytes = other.m_cff_n_bytes;
    m_cff_data = pgmio_copy_of(other.m_cff_data, m_cff_n_bytes);
    m_eram_data = pgmio_copy_of(other.m_eram_data, pgmio_bytes_of(m_eram_bit_size));
    m_mcu_data = pgmio_copy_of(other.m_mcu_data, pgmio_bytes_of(m_mcu_bit_size));
    m_unvm_n_bytes = other.m_unvm_n_bytes;
    m_unvm_data = pgmio_copy_of(other.m_unvm_data, m_unvm_n_bytes);
    // A register of size 0 needs no buffers in the copy. Its value was taken through
    // get_option_reg in the initializer list, and a later set_option_reg allocates buffers through
    // reserve_option_reg.
    if (other.m_option_reg_bit_size != 0) {
        m_option_reg_n_bytes = other.m_option_reg_n_bytes;
        m_option_reg_array = pgmio_copy_of(other.m_option_reg_array, m_option_reg_n_bytes);
        m_option_reg_shadow = pgmio_copy_of(other.m_option_reg_shadow, m_option_reg_n_bytes);
    }
    // The key, IV and fuse buffers carry no byte counts of their own. Their lengths follow from
    // the bit counts copied above, which must therefore match the buffers in the source.
    m_key_data = pgmio_copy_of(other.m_key_data, pgmio_bytes_of(m_n_key_bits));
    m_init_iv_data = pgmio_copy_of(other.m_init_iv_data, pgmio_bytes_of(m_n_iv_bits));
    m_swizzled_iv_data = pgmio_copy_of(other.m_swizzled_iv_data, pgmio_bytes_of(m_n_iv_bits));
    m_fuse_data = pgmio_copy_of(other.m_fuse_data, pgmio_bytes_of(m_n_fuse_bits));
    // Pointer and size are taken together or not at all, in keeping with set_icb_data, which
    // refuses one without the other.
    if (other.m_icb_data != nullptr && other.m_icb_data_bit_size != 0) {
        m_icb_data_bit_size = other.m_icb_data_bit_size;
        m_icb_data = pgmio_copy_of(other.m_icb_data, pgmio_bytes_of(m_icb_data_bit_size));
    }
    if (other.m_kdv_ekp_icb_data != nullptr) {
        // These three lengths are fixed and stored nowhere, so the buffers given to the
        // set_kdv_ekp functions must hold at least 128, 16 and 3 bytes.
        m_kdv_ekp_icb_data = pgmio_copy_of(other.m_kdv_ekp_icb_data, 128);
        m_kdv_ekp_backup_data = pgmio_copy_of(other.m_kdv_ekp_backup_data, 16);
        m_kdv_ekp_backup_address = pgmio_copy_of(other.m_kdv_ekp_backup_address, 3);
    }

    if (other.m_sec_bitfield != nullptr) m_sec_bitfield = new PGMIO_SEC_BITFIELD(*other.m_sec_bitfield);
    if (other.m_multiple_flash) {
        m_sec_bitfield_list = new std::vector<PGMIO_SEC_BITFIELD*>();
        if (other.m_sec_bitfield_list != nullptr) {
            // Entries added with push_sec_bitfield_into_list are not counted in m_n_flash, so the
            // list can be longer than the count. The smaller of the two bounds the copy.
            const size_t n = std::min<size_t>(other.m_n_flash, other.m_sec_bitfield_list->size());
            for (size_t i = 0; i < n; ++i) {
                const PGMIO_SEC_BITFIELD* image = (*other.m_sec_bitfield_list)[i];
                // An empty entry is copied as null and not skipped, because m_flash_index and the
                // index arguments refer to positions in the list.
                m_sec_bitfield_list->push_back(image ? new PGMIO_SEC_BITFIELD(*image) : nullptr);
            }
        }
    }
}

// Every section buffer is released with delete[], including those handed over through the setters,
// and the list is emptied of its images before it is deleted itself.
PGMIO_BITFIELD::~PGMIO_BITFIELD()
{
    delete m_sec_bitfield;
    if (m_sec_bitfield_list != nullptr) {
        for (PGMIO_SEC_BITFIELD* image : *m_sec_bitfield_list) delete image;
        delete m_sec_bitfield_list;
    }
    for (uint8_t* buffer : {m_cff_data, m_eram_data, m_mcu_data, m_unvm_data, m_key_data, m_fuse_data, m_init_iv_data,
                            m_swizzled_iv_data, m_option_reg_array, m_option_reg_shadow, m_kdv_ekp_icb_data,
                            m_kdv_ekp_backup_data, m_kdv_ekp_backup_address, m_icb_data})
        delete[] buffer;
    delete[] m_jam_buffer;
    // The image owns the bitstream assembler's reader handle.
    BITASM_MGR::delete_sof_reader_ptr(m_bitasm_sof_reader);
}

// Frees the storage of the main array and marks the image, so that a later copy fails through
// main_array_dropped.
void PGMIO_BITFIELD::drop_main_array()
{
    // On a second call the array is already empty, and m_dropped_n_bytes would be overwritten with
    // 0.
    if (m_main_dropped) return;
    m_dropped_n_bytes = m_data.size();
    // Swapping with an empty temporary gives the memory back at once; clear() would keep the
    // capacity.
    decltype(m_data)().swap(m_data);
    m_main_dropped = true;
}

// Reports the use of a main array that is gone. The copy constructor calls it before it would
// touch the data.
void PGMIO_BITFIELD::main_array_dropped() const
{
    pgmio_internal_error("main array read after it was dropped", SOURCE_BITFIELD, __LINE__);
}

// ---------------------------------------------------------------------------
// Sections
// ---------------------------------------------------------------------------
void PGMIO_BITFIELD::set_cff_base_address(uint8_t* buffer)
{
    // Takes over the buffer but no size: the byte count below comes from m_cff_bit_size, which
    // must already describe the new buffer. With null the byte count becomes 0.
    replace(m_cff_data, buffer);
    m_cff_n_bytes = buffer ? pgmio_bytes_of(m_cff_bit_size) : 0;
}

// Takes over the buffer together with its bit count. No byte count is stored, so the copy
// constructor derives the length from n_bits, and the buffer must be at least that long.
void PGMIO_BITFIELD::set_eram_data(uint32_t n_bits, uint8_t* buffer)
{
    replace(m_eram_data, buffer);
    m_eram_bit_size = n_bits;
}

void PGMIO_BITFIELD::set_mcu_data(uint32_t n_bits, uint8_t* buffer)
{
    replace(m_mcu_data, buffer);
    m_mcu_bit_size = n_bits;
}

// Takes over the buffer without a length. The copy constructor later reads as many bytes as
// m_n_key_bits calls for, so that count and the buffer have to agree.
void PGMIO_BITFIELD::set_key_data_base_address(uint8_t* buffer)
{
    replace(m_key_data, buffer);
}
void PGMIO_BITFIELD::set_fuse_data_base_address(uint8_t* buffer)
{
    replace(m_fuse_data, buffer);
}
// This and the two setters after it belong together: the copy constructor accepts an image with
// all three buffers or with none. Set or clear all three before the image is copied.
void PGMIO_BITFIELD::set_kdv_ekp_icb_data(uint8_t* data)
{
    replace(m_kdv_ekp_icb_data, data);
}
void PGMIO_BITFIELD::set_kdv_ekp_backup_data(uint8_t* data)
{
    replace(m_kdv_ekp_backup_data, data);
}
void PGMIO_BITFIELD::set_kdv_ekp_backup_address(uint8_t* data)
{
    replace(m_kdv_ekp_backup_address, data);
}

void PGMIO_BITFIELD::set_icb_data(uint32_t n_bits, uint8_t* data)
{
    // Checked before the replacement, so a refused call leaves the present buffer and size in
    // place.
    PGMIO_CHECK(SOURCE_BITFIELD, n_bits > 0 && data != nullptr, "bit_size > 0 && data != NULL");
    replace(m_icb_data, data);
    m_icb_data_bit_size = n_bits;
}

// Unlike the key and fuse setters, this one copies the source, and the caller keeps its own
// buffer. m_n_iv_bits must be set beforehand, as it decides how many bytes are read.
void PGMIO_BITFIELD::set_init_iv_data_base_address(const uint8_t* source)
{
    // Copying before the old buffer is freed lets the source be the buffer already held.
    uint8_t* copy = pgmio_copy_of(source, pgmio_bytes_of(m_n_iv_bits));
    // A null copy is accepted when there was nothing to copy, either because the source is null or
    // because the IV has no bits.
    PGMIO_CHECK(SOURCE_BITFIELD, copy != nullptr || source == nullptr || m_n_iv_bits == 0, "m_init_iv_data != NULL");
    replace(m_init_iv_data, copy);
}

void PGMIO_BITFIELD::set_swizzled_iv_data_base_address(const uint8_t* source)
{
    uint8_t* copy = pgmio_copy_of(source, pgmio_bytes_of(m_n_iv_bits));
    PGMIO_CHECK(SOURCE_BITFIELD, copy != nullptr || source == nullptr || m_n_iv_bits == 0,
                "m_swizzled_iv_data != NULL");
    replace(m_swizzled_iv_data, copy);
}

// Takes over the buffer and, unless no_mapping is set, also creates a secondary image of size 0
// that serves only to carry a mapping with the pages "CFM" and "UFM". Once a secondary image
// exists, a further call is refused.
void PGMIO_BITFIELD::set_unvm_base_address(uint8_t* buffer, bool no_mapping)
{
    if (m_sec_bitfield != nullptr) {
        // Ownership has passed even when the call fails, so the buffer is freed here. The
        // exception is the buffer the image already holds, which the destructor will free.
        if (buffer != m_unvm_data) delete[] buffer;  // taken over, but refused
        pgmio_internal_error("ufm data is copied twice", SOURCE_BITFIELD, __LINE__);
    }
    replace(m_unvm_data, buffer);
    m_unvm_n_bytes = buffer ? pgmio_bytes_of(m_unvm_bit_size) : 0;
    // Without a mapping m_sec_bitfield stays null, so the function can be called again to replace
    // the data.
    if (no_mapping) return;
    auto* mapping = new PGMIO_FLASH_MAPPING();
    for (const char* name : {"CFM", "UFM"}) {
        auto* page = new PGMIO_LOGICAL_ADDR_DATA();
        page->set_name(name);
        mapping->add_page(PGMIO_MAIN, page);
    }
    m_sec_bitfield = new PGMIO_SEC_BITFIELD(0, false);
    m_sec_bitfield->set_flash_mapping(mapping);
}

// Replaces the old tag in full; a zero length or a null pointer leaves it empty, which
// get_sld_tag_data reports as false.
void PGMIO_BITFIELD::set_sld_tag_data(uint32_t n_bytes, const char* data)
{
    m_sld_tag.clear();
    if (n_bytes != 0 && data != nullptr) m_sld_tag.assign(data, data + n_bytes);
}

void PGMIO_BITFIELD::set_debug_files_data(uint32_t n_bytes, const char* data)
{
    m_debug_files.clear();
    if (n_bytes != 0 && data != nullptr) m_debug_files.assign(data, data + n_bytes);
}

bool PGMIO_BITFIELD::get_sld_tag_data(uint32_t n_bytes, char* out) const
{
    PGMIO_CHECK(SOURCE_BITFIELD, out != nullptr, "ptr != NULL");
    // An empty tag gives false even when 0 bytes are asked for. Asking for fewer bytes than are
    // stored succeeds and copies the leading part, and out must have room for n_bytes.
    if (m_sld_tag.empty() || m_sld_tag.size() < n_bytes) return false;
    std::copy_n(m_sld_tag.begin(), n_bytes, out);
    return true;
}

bool PGMIO_BITFIELD::get_debug_files_data(uint32_t n_bytes, char* out) const
{
    PGMIO_CHECK(SOURCE_BITFIELD, out != nullptr, "ptr != NULL");
    if (m_debug_files.empty() || m_debug_files.size() < n_bytes) return false;
    std::copy_n(m_debug_files.begin(), n_bytes, out);
    return true;
}

// ---------------------------------------------------------------------------
// Option register
// ---------------------------------------------------------------------------
void PGMIO_BITFIELD::set_option_reg_base_address(uint8_t* buffer)
{
    // The array and its shadow share one byte count, so both buffers must be as long as
    // m_option_reg_bit_size demands. If that comes to less than four bytes, the next
    // set_option_reg replaces both.
    replace(m_option_reg_array, buffer);
    m_option_reg_n_bytes = pgmio_bytes_of(m_option_reg_bit_size);
}

void PGMIO_BITFIELD::set_option_reg_shadow_base_address(uint8_t* buffer)
{
    replace(m_option_reg_shadow, buffer);
    m_option_reg_n_bytes = pgmio_bytes_of(m_option_reg_bit_size);
}

// Puts together at most the first four bytes, lowest byte first: 78 56 34 12 reads as 0x12345678.
// Bytes that a shorter register lacks count as 0.
uint32_t PGMIO_BITFIELD::get_option_reg() const
{
    if (m_option_reg_bit_size == 0 || m_option_reg_array == nullptr) return m_option_reg_value;
    uint32_t value = 0;
    const uint64_t n = std::min<uint64_t>(4, m_option_reg_n_bytes);
    for (uint64_t i = 0; i < n; ++i) value |= static_cast<uint32_t>(m_option_reg_array[i]) << (8 * i);
    return value;
}

void PGMIO_BITFIELD::set_option_reg(uint32_t value)
{
    // After this call the size is at least 32 bits and the array exists, so get_option_reg reads
    // the array and m_option_reg_value need not be updated.
    reserve_option_reg(32, m_option_reg_bit_size, m_option_reg_array, m_option_reg_shadow, m_option_reg_n_bytes);
    for (int i = 0; i < 4; ++i) m_option_reg_array[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes the low half and sets bytes 2 and 3 to ones: after a call with 0x1234, get_option_reg
// returns 0xFFFF1234. The argument's type picks the overload, so a uint16_t variable lands here
// and not in the 32-bit version.
void PGMIO_BITFIELD::set_option_reg(uint16_t value)
{
    reserve_option_reg(16, m_option_reg_bit_size, m_option_reg_array, m_option_reg_shadow, m_option_reg_n_bytes);
    m_option_reg_array[0] = static_cast<uint8_t>(value);
    m_option_reg_array[1] = static_cast<uint8_t>(value >> 8);
    m_option_reg_array[2] = 0xFF;
    m_option_reg_array[3] = 0xFF;
}

// Copies the default bits of selected options from the device's first programming record into the
// option register. Families other than the four tested below are left unchanged, and so are
// register bits that no selected option covers.
void PGMIO_BITFIELD::write_pr_options_bits_for_sof(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(SOURCE_BITFIELD, device != nullptr, "device != NULL");
    const uint32_t user_family = static_cast<uint32_t>(device->get_user_family_type());
    if (user_family != 8 && user_family != 9 && user_family != 19 && user_family != 61) return;
    PGMIO_CHECK(SOURCE_BITFIELD, m_option_reg_array != nullptr, "m_option_reg_array != NULL");
    const PGMIO_PCF_FILE_INFO* record = pgmio_first_pcf_record(device, SOURCE_BITFIELD);
    const std::vector<PGMIO_PCF_OPTIONS*>* option_list = record->get_options_list();
    PGMIO_CHECK(SOURCE_BITFIELD, option_list != nullptr, "option_list != NULL");
    const uint64_t n_register_bits = m_option_reg_n_bytes * 8;
    for (const PGMIO_PCF_OPTIONS* option : *option_list) {
        if (option == nullptr) continue;
        const uint32_t code = static_cast<uint32_t>(option->m_option);
        if (!((code >= 133 && code <= 139) || (code >= 151 && code <= 155))) continue;
        // An option of size 0 has no bits to copy and may come without default data.
        PGMIO_CHECK(SOURCE_BITFIELD, option->m_size == 0 || option->m_default_data != nullptr,
                    "m_default_data != NULL");
        for (uint32_t i = 0; i < option->m_size; ++i) {
            // Bit i of the default data goes to m_position + i: for position 40 and i = 3 that is
            // bit 43, which is bit 3 of byte 5.
            const uint64_t bit = static_cast<uint64_t>(option->m_position) + i;
            // Checked for every bit before it is written. The bound comes from the allocated bytes
            // and not from m_option_reg_bit_size, so bits past the nominal size but inside the
            // buffer are accepted.
            PGMIO_CHECK(SOURCE_BITFIELD, bit < n_register_bits, "option bit inside the option register");
            uint8_t value = 0;
            read_single_bit_by_location(&value, option->m_default_data, i);
            write_single_bit_by_location(m_option_reg_array, &value, bit);
        }
    }
}

// ---------------------------------------------------------------------------
// Secondary images
// ---------------------------------------------------------------------------
PGMIO_SEC_BITFIELD* const* PGMIO_BITFIELD::current_sec_slot() const
{
    // With a single flash the slot is m_sec_bitfield and m_flash_index plays no part. With
    // several, it is the list entry at m_flash_index, and null is returned if that entry does not
    // exist.
    if (!m_multiple_flash) return &m_sec_bitfield;
    if (m_sec_bitfield_list == nullptr || m_flash_index >= m_sec_bitfield_list->size()) return nullptr;
    return &(*m_sec_bitfield_list)[m_flash_index];
}

// Looks up by the caller's index and not by m_flash_index. With a single flash the index is
// ignored; with several, an index past the end throws std::out_of_range, where current_sec_slot
// would return null.
const PGMIO_SEC_BITFIELD* PGMIO_BITFIELD::indexed_sec(uint32_t index) const
{
    if (!m_multiple_flash) return m_sec_bitfield;
    if (m_sec_bitfield_list == nullptr) return nullptr;
    return m_sec_bitfield_list->at(index);
}

PGMIO_SEC_BITFIELD* PGMIO_BITFIELD::get_current_sec_bitfield() const
{
    // Null can mean that there is no slot or that the slot is empty; callers see no difference.
    PGMIO_SEC_BITFIELD* const* slot = current_sec_slot();
    return slot ? *slot : nullptr;
}

// Takes over the image in every case, even when it cannot be stored, so the caller must not use or
// delete it after a failure.
void PGMIO_BITFIELD::set_sec_bitfield(PGMIO_SEC_BITFIELD* image)
{
    if (!m_multiple_flash) {
        pgmio_replace_owned(m_sec_bitfield, image);
        return;
    }
    if (m_sec_bitfield_list == nullptr || m_flash_index >= m_sec_bitfield_list->size()) {
        delete image;  // handed over, with no entry to keep it
        // A bad index into an existing list is an error for the caller, while having no list at
        // all just discards the image.
        if (m_sec_bitfield_list != nullptr) throw std::out_of_range("flash index outside the flash-image list");
        return;
    }
    PGMIO_SEC_BITFIELD*& slot = (*m_sec_bitfield_list)[m_flash_index];
    // Storing the image already in the slot must not delete it.
    if (slot != image) delete slot;
    slot = image;
}

uint8_t* PGMIO_BITFIELD::get_sec_base_address(uint32_t index) const
{
    const PGMIO_SEC_BITFIELD* image = indexed_sec(index);
    // The method is const but hands out a writable pointer, so changes made through it alter the
    // image.
    return image ? const_cast<PGMIO_SEC_BITFIELD*>(image)->get_base_address() : nullptr;
}

// The result has 32 bits, while an image may have up to 0x400000000. For images of 2^32 bits (512
// MiB) or more, get_qword_sec_bit_size is the one to use.
uint32_t PGMIO_BITFIELD::get_sec_bit_size(uint32_t index) const
{
    const PGMIO_SEC_BITFIELD* image = indexed_sec(index);
    return image ? image->get_bit_size() : 0;
}

uint64_t PGMIO_BITFIELD::get_qword_sec_bit_size(uint32_t index) const
{
    const PGMIO_SEC_BITFIELD* image = indexed_sec(index);
    return image ? image->get_qword_bit_size() : 0;
}

std::string PGMIO_BITFIELD::get_sec_device_name(uint32_t index) const
{
    const PGMIO_SEC_BITFIELD* image = indexed_sec(index);
    return image ? image->get_device_name() : std::string();
}

uint16_t PGMIO_BITFIELD::get_sec_pfl_ip_version(uint32_t index) const
{
    const PGMIO_SEC_BITFIELD* image = indexed_sec(index);
    return image ? image->get_pfl_ip_version() : 0;
}

// Adds up the data bytes on each call and does not use the stored m_checksum, so it reflects later
// writes to the data. The sum wraps modulo 2^32. A missing image is an error here, where the other
// indexed getters return 0, null or an empty string.
uint32_t PGMIO_BITFIELD::get_sec_checksum(uint32_t index) const
{
    const PGMIO_SEC_BITFIELD* image = indexed_sec(index);
    PGMIO_CHECK(SOURCE_BITFIELD, image != nullptr, "sec_bitfield != NULL");
    uint32_t sum = 0;
    const uint8_t* data = image->get_base_address();
    for (uint64_t i = 0; i < image->get_byte_size(); ++i) sum += data[i];
    return sum;
}

void PGMIO_BITFIELD::set_sec_device_name(const std::string& name)
{
    // Without a current image the name is dropped and nothing is reported.
    if (PGMIO_SEC_BITFIELD* image = get_current_sec_bitfield()) image->set_device_name(name);
}

PGMIO_FLASH_MAPPING* PGMIO_BITFIELD::get_flash_mapping() const
{
    const PGMIO_SEC_BITFIELD* image = get_current_sec_bitfield();
    return image ? image->get_flash_mapping() : nullptr;
}

// Takes over the mapping whether or not there is an image to hold it; after the call the caller
// must not delete it.
void PGMIO_BITFIELD::set_flash_mapping(PGMIO_FLASH_MAPPING* mapping)
{
    PGMIO_CHECK(SOURCE_BITFIELD, mapping != nullptr, "option != NULL");
    PGMIO_SEC_BITFIELD* image = get_current_sec_bitfield();
    if (image == nullptr) {
        delete mapping;  // handed over, with no image to keep it
        return;
    }
    image->set_flash_mapping(mapping);
}

// Reads m_sec_bitfield directly, whatever m_multiple_flash says, whereas get_flash_mapping follows
// the current slot.
PGMIO_FLASH_MAPPING* PGMIO_BITFIELD::get_flash_mapping_init() const
{
    return m_sec_bitfield ? m_sec_bitfield->get_flash_mapping() : nullptr;
}

PGMIO_FLASH_MAPPING* PGMIO_BITFIELD::get_last_flash_mapping_from_list() const
{
    if (m_sec_bitfield_list == nullptr || m_sec_bitfield_list->empty() || m_sec_bitfield_list->back() == nullptr)
        return nullptr;
    return m_sec_bitfield_list->back()->get_flash_mapping();
}

// Does not look at m_multiple_flash. A missing list and an index past the end both throw
// std::out_of_range, and the entry returned may itself be null.
PGMIO_SEC_BITFIELD* PGMIO_BITFIELD::get_sec_bitfield_list_element(uint32_t index) const
{
    if (m_sec_bitfield_list == nullptr) throw std::out_of_range("no flash-image list");
    return m_sec_bitfield_list->at(index);
}

PGMIO_SEC_BITFIELD* PGMIO_BITFIELD::get_last_sec_bitfield_list_element() const
{
    PGMIO_CHECK(SOURCE_BITFIELD, m_sec_bitfield_list != nullptr && !m_sec_bitfield_list->empty(),
                "!m_sec_bitfield_list->empty()");
    return m_sec_bitfield_list->back();
}

// Adds the image and counts it in m_n_flash, which the copy constructor uses as a limit;
// push_sec_bitfield_into_list leaves the count alone, so an image added that way can be missing
// from a copy.
void PGMIO_BITFIELD::add_sec_bitfield_list(PGMIO_SEC_BITFIELD* image)
{
    push_sec_bitfield_into_list(image);
    ++m_n_flash;
}

void PGMIO_BITFIELD::push_sec_bitfield_into_list(PGMIO_SEC_BITFIELD* image)
{
    if (m_sec_bitfield_list == nullptr) m_sec_bitfield_list = new std::vector<PGMIO_SEC_BITFIELD*>();
    m_sec_bitfield_list->push_back(image);
}

// The caller owns the image returned and has to delete it. m_n_flash is not changed. Null means an
// empty list or an empty last entry.
PGMIO_SEC_BITFIELD* PGMIO_BITFIELD::pop_sec_bitfield_from_list()
{
    if (m_sec_bitfield_list == nullptr || m_sec_bitfield_list->empty()) return nullptr;
    PGMIO_SEC_BITFIELD* image = m_sec_bitfield_list->back();
    m_sec_bitfield_list->pop_back();
    return image;
}

namespace {

// A mapping from the flash device's first programming record with one
// PGMIO_MAIN page of n_bits zero bits named after the flash.
PGMIO_FLASH_MAPPING* mapping_for(const std::string& flash_name, uint64_t n_bits, bool allow_gfpdb)
{
    PGMIO_FLASH_MAPPING* mapping = nullptr;
    // A flash known to GFPDB_HELPER gets a plain mapping with no device record. Other names, or
    // any name when allow_gfpdb is false, must be found by lookup_device and carry programming
    // data.
    if (allow_gfpdb && !flash_name.empty() && GFPDB_HELPER::is_gfpdb_flash(flash_name)) {
        mapping = new PGMIO_FLASH_MAPPING();
    } else {
        const DIZ_IVOICE* dev = DIZ_IVOICE_INDEX::lookup_device(flash_name);
        PGMIO_CHECK(SOURCE_BITFIELD, dev != nullptr, "dev != NULL");
        PGMIO_CHECK(SOURCE_BITFIELD, dev->get_pcf_info() != nullptr, "dev->get_pcf_info() != NULL");
        mapping = new PGMIO_FLASH_MAPPING(pgmio_first_pcf_record(dev, SOURCE_BITFIELD));
    }
    PGMIO_CHECK(SOURCE_BITFIELD, mapping != nullptr, "opt");
    auto* page = new PGMIO_LOGICAL_ADDR_DATA();
    mapping->add_page(PGMIO_MAIN, page);
    page->init_data(n_bits);
    page->set_name(flash_name);
    return mapping;
}

}  // namespace

bool PGMIO_BITFIELD::init_sec_bitfield(uint64_t n_bits, const std::string& flash_name, const uint8_t* data)
{
    // Null data is rejected before init_blank_sec_bitfield runs, since that call would already
    // have replaced the existing image.
    if (data == nullptr || !init_blank_sec_bitfield(n_bits, flash_name)) return false;
    // Fills the image just made in m_sec_bitfield; the flash-image list is not involved. The data
    // must hold all the bytes that n_bits takes up.
    std::memcpy(m_sec_bitfield->get_base_address(), data, pgmio_bytes_of(n_bits));
    return true;
}

bool PGMIO_BITFIELD::init_blank_sec_bitfield(uint64_t n_bits, const std::string& flash_name)
{
    if (n_bits == 0) return false;
    PGMIO_CHECK(SOURCE_BITFIELD, n_bits <= PGMIO_SEC_BITFIELD::MAX_BITS, "m_sec_bit_size <= 0x400000000");
    // Built before the old image is deleted, so an unknown flash name leaves the present image in
    // place.
    PGMIO_FLASH_MAPPING* mapping = mapping_for(flash_name, n_bits, true);
    delete m_sec_bitfield;
    m_sec_bitfield = new PGMIO_SEC_BITFIELD(n_bits, false);
    m_sec_bitfield->set_device_name(flash_name);
    m_sec_bitfield->set_flash_mapping(mapping);
    return true;
}

// Fills an image supplied by the caller and leaves this object's own images alone. Bytes of the
// target beyond those n_bits takes up keep their contents.
bool PGMIO_BITFIELD::init_sec_bitfield_manual(uint32_t n_bits, const std::string& flash_name, const uint8_t* data,
                                              PGMIO_SEC_BITFIELD* target)
{
    if (data == nullptr || n_bits == 0) return false;
    // The target must hold every byte that is copied into it.
    if (target == nullptr || target->get_byte_size() < pgmio_bytes_of(n_bits)) return false;
    // With false, the flash has to be a device that lookup_device knows. A failed lookup stops
    // here, before the target is changed.
    PGMIO_FLASH_MAPPING* mapping = mapping_for(flash_name, n_bits, false);
    std::memcpy(target->get_base_address(), data, pgmio_bytes_of(n_bits));
    target->set_device_name(flash_name);
    target->set_flash_mapping(mapping);
    return true;
}

// ---------------------------------------------------------------------------
// Bit copies
// ---------------------------------------------------------------------------
void PGMIO_BITFIELD::read_bitstream_by_location(uint8_t* dest, const uint8_t* source, uint64_t start_bit,
                                                uint64_t n_bits)
{
    PGMIO_CHECK(SOURCE_BITFIELD, dest != nullptr, "dest != NULL");
    PGMIO_CHECK(SOURCE_BITFIELD, source != nullptr, "source != NULL");
    // The bits are moved down to bit 0 of dest. If n_bits is not a multiple of 8, the remaining
    // high bits of the last byte in dest keep their old values, so clear dest first if it is read
    // as whole bytes.
    pgmio_copy_bits(dest, 0, source, start_bit, n_bits);
}

void PGMIO_BITFIELD::write_bitstream_by_location(uint8_t* dest, const uint8_t* source, uint64_t start_bit,
                                                 uint64_t n_bits)
{
    PGMIO_CHECK(SOURCE_BITFIELD, dest != nullptr, "dest != NULL");
    PGMIO_CHECK(SOURCE_BITFIELD, source != nullptr, "source != NULL");
    // The reverse of read_bitstream_by_location: source is read from its bit 0, and the neighbours
    // of the written range in dest are preserved.
    pgmio_copy_bits(dest, start_bit, source, 0, n_bits);
}

// Overwrites the whole byte at dest with 0 or 1, which is the form write_single_bit_by_location
// expects as its source.
void PGMIO_BITFIELD::read_single_bit_by_location(uint8_t* dest, const uint8_t* source, uint64_t bit)
{
    PGMIO_CHECK(SOURCE_BITFIELD, dest != nullptr, "dest != NULL");
    PGMIO_CHECK(SOURCE_BITFIELD, source != nullptr, "source != NULL");
    *dest = static_cast<uint8_t>((source[bit / 8] >> (bit % 8)) & 1u);
}

void PGMIO_BITFIELD::write_single_bit_by_location(uint8_t* dest, const uint8_t* source, uint64_t bit)
{
    PGMIO_CHECK(SOURCE_BITFIELD, dest != nullptr, "dest != NULL");
    PGMIO_CHECK(SOURCE_BITFIELD, source != nullptr, "source != NULL");
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    // Only bit 0 of the source byte counts: a value of 2 clears the bit. The other seven bits of
    // the destination byte are kept.
    if (*source & 1u)
        dest[bit / 8] |= mask;
    else
        dest[bit / 8] &= static_cast<uint8_t>(~mask);
}
