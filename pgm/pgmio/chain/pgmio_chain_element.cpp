// The chain element record: construction with its defaults, the plain
// setters that transfer ownership, the key buffers and the destruction of
// everything the element owns.
#include "pgmio_chain_element_export.h"

#include <string.h>

#include "core_messages.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_ips_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_key_buffer.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_side_files_export.h"
#include "pgmio_support.h"
#include "prog_bitassembler.h"

namespace {

const char* const SOURCE_CHAIN_ELEMENT = "pgm/pgmio/pgmio_chain_element";

// Zeroes and frees an IV-like buffer of n_bytes bytes.
void wipe_and_free(uint8_t*& buffer, uint32_t n_bytes)
{
    if (buffer != nullptr && n_bytes > 0) explicit_bzero(buffer, n_bytes);
    delete[] buffer;
    buffer = nullptr;
}

// Key and IV sizes by the device's user family.
struct KEY_SIZES {
    uint32_t key_bits;
    uint32_t iv_bits;
    uint32_t n_keys;
};

KEY_SIZES key_sizes_for(const DIZ_IVOICE* device, bool hps_data_encryption)
{
    const int family = device ? static_cast<int>(device->get_user_family_type()) : 0;
    switch (family) {
        case 7:
        case 54:
        case 64:
        case 65:
        case 66:
            return {256, 64, 2};
        case 8:
        case 9:
        case 15:
        case 19:
        case 50:
        case 61:
            return {256, 128, 1};
        default:
            break;
    }
    if (hps_data_encryption) return {256, 128, 1};
    if (family == 72) return {128, 64, 1};
    return {128, 64, 2};
}

bool valid_key_type(int type)
{
    return type >= 0 && type < PGM_AES_KEY_TYPE_COUNT;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------
PGM_CHAIN_ELEMENT::PGM_CHAIN_ELEMENT(const DIZ_IVOICE* device) : m_device(device)
{
    // Owned members only: an allocation that fails frees what came before.
    m_pcf_info = std::make_unique<PGMIO_PCF_INFO>();
    if (device != nullptr) m_user_display_name = device->get_name();
    m_children = std::make_unique<std::unique_ptr<PGM_CHILD_CHAIN_ELEMENT>[]>(MAX_CHILDREN);
    for (unsigned i = 0; i < MAX_CHILDREN; ++i) {
        m_children[i] = std::make_unique<PGM_CHILD_CHAIN_ELEMENT>();
        m_option_addresses[i] = 0;
        m_has_option_address[i] = false;
    }
    m_fuse_info.init(device);
    for (FIO_PATH& path : m_fuse_paths) path = FIO_PATH();
}

BITASM_SOF_DEVICE_INFO* PGM_CHAIN_ELEMENT::make_bitasm_device_info()
{
    if (!m_bitasm_device_info) m_bitasm_device_info = std::make_unique<BITASM_SOF_DEVICE_INFO>();
    return m_bitasm_device_info.get();
}

PGM_CHAIN_ELEMENT::~PGM_CHAIN_ELEMENT()
{
    // 1. Loaded data objects and the partial-reconfiguration element.
    m_bitfield.reset();
    m_pcf_info.reset();
    m_sensitivity_map.reset();
    m_pr_mask.reset();
    m_preservation_mask.reset();
    m_pr_element.reset();

    // 2. Boundary-scan register.
    clear_jtag_bsr();

    // 3. Child slots, then the slot array.
    if (m_children != nullptr) {
        for (unsigned i = 0; i < MAX_CHILDREN; ++i) m_children[i].reset();
        m_children.reset();
    }

    // 4. IVs.
    wipe_and_free(m_iv, m_n_iv_bits / 8);
    wipe_and_free(m_swizzled_iv, m_n_iv_bits / 8);

    // 5. Bit-vector lists with their vectors.
    clear_bv_list(0, true);
    clear_bv_list(1, true);

    // 6. Pre-merged image.
    m_pre_merged_bitfield.reset();

    // 7. Tables cached from the image.
    delete[] m_eram_info;
    m_eram_info = nullptr;
    delete[] m_lutram_info;
    m_lutram_info = nullptr;
    delete[] m_k4_info;
    m_k4_info = nullptr;

    // 8. CRAM map.
    if (m_k4_cram_map != nullptr) {
        if (!(m_n_cram_map > 0)) pgmio_internal_error("m_n_cram_map > 0", SOURCE_CHAIN_ELEMENT, __LINE__);
        for (uint32_t i = 0; i < m_n_cram_map; ++i) delete m_k4_cram_map[i];
        delete[] m_k4_cram_map;
        m_k4_cram_map = nullptr;
    }

    // 9. Bit-access list and ISP clamp data.
    m_bit_access.reset();
    delete[] m_isp_clamp_bsr_data;
    m_isp_clamp_bsr_data = nullptr;

    // 10. Key buffers, each zeroed before release.
    for (int type = 0; type < PGM_AES_KEY_TYPE_COUNT; ++type) release_key_buffer(type);

    // 11. The member objects go with the element.
}

// ---------------------------------------------------------------------------
// Setters that transfer ownership
// ---------------------------------------------------------------------------
void PGM_CHAIN_ELEMENT::set_device(const DIZ_IVOICE* device)
{
    if (device == nullptr) pgmio_internal_error("device != NULL", SOURCE_CHAIN_ELEMENT, __LINE__);
    m_device = device;
    m_user_display_name = device->get_name();
    clear_jtag_bsr();
}

void PGM_CHAIN_ELEMENT::set_bitfield(PGMIO_BITFIELD* bitfield)
{
    pgmio_replace_owned(m_bitfield, bitfield);
    if (m_bitfield == nullptr) return;
    // The user code is cached in the image; an element without a device
    // (not yet looked up) has no family to compute it by.
    if (m_bitfield->get_jam_buffer() == nullptr && m_device != nullptr) m_bitfield->get_jtag_user_code(m_device);
    if (!m_bitfield->get_clamp_vector()->empty()) init_jtag_bsr();
}

void PGM_CHAIN_ELEMENT::set_pre_merged_bitfield(PGMIO_BITFIELD* bitfield)
{
    pgmio_replace_owned(m_pre_merged_bitfield, bitfield);
}

void PGM_CHAIN_ELEMENT::set_pr_mask(PGMIO_PR_MASK* mask)
{
    pgmio_replace_owned(m_pr_mask, mask);
}

void PGM_CHAIN_ELEMENT::set_preservation_mask(PGMIO_REGION_MASK* mask)
{
    pgmio_replace_owned(m_preservation_mask, mask);
}

void PGM_CHAIN_ELEMENT::set_sensitivity_map(PGMIO_SENSITIVITY_MAP* map)
{
    pgmio_replace_owned(m_sensitivity_map, map);
}

void PGM_CHAIN_ELEMENT::set_pr_element(PGM_CHAIN_ELEMENT* element)
{
    if (element == nullptr) pgmio_internal_error("element", SOURCE_CHAIN_ELEMENT, __LINE__);
    if (element == this) pgmio_internal_error("element != this", SOURCE_CHAIN_ELEMENT, __LINE__);
    pgmio_replace_owned(m_pr_element, element);
}

void PGM_CHAIN_ELEMENT::delete_pr_element()
{
    m_pr_element.reset();
}

void PGM_CHAIN_ELEMENT::set_pcf_info(PGMIO_PCF_INFO* info)
{
    pgmio_replace_owned(m_pcf_info, info);
}

void PGM_CHAIN_ELEMENT::clear_jtag_bsr()
{
    m_jtag_bsr.reset();
}

void PGM_CHAIN_ELEMENT::set_bit_access(PGMIO_FBGEN_BIT_ACCESS* access)
{
    pgmio_replace_owned(m_bit_access, access);
}

void PGM_CHAIN_ELEMENT::set_isp_clamp_bsr_data(const uint8_t* data, uint32_t n_bytes)
{
    if (!(data && n_bytes > 0)) pgmio_internal_error("data && size > 0", "pgm/pgmio/pgmio_devices", __LINE__);
    if (m_isp_clamp_bsr_data != nullptr && m_isp_clamp_bsr_n_bytes == n_bytes) {
        memmove(m_isp_clamp_bsr_data, data, n_bytes);  // the data may be this very buffer
        return;
    }
    auto* copy = new uint8_t[n_bytes]();
    // The element's own buffer holds only its own size.
    uint32_t n_copy = n_bytes;
    if (data == m_isp_clamp_bsr_data && m_isp_clamp_bsr_n_bytes < n_copy) n_copy = m_isp_clamp_bsr_n_bytes;
    memcpy(copy, data, n_copy);
    delete[] m_isp_clamp_bsr_data;
    m_isp_clamp_bsr_data = copy;
    m_isp_clamp_bsr_n_bytes = n_bytes;
}

bool PGM_CHAIN_ELEMENT::init_jtag_bsr()
{
    if (m_bitfield == nullptr) return false;
    return pgmio_init_jtag_bsr(this, *m_bitfield->get_clamp_vector());
}

bool PGM_CHAIN_ELEMENT::write_ips_file(const FIO_PATH& path)
{
    return pgmio_write_ips_file(m_jtag_bsr.get(), m_device ? m_device->get_name() : std::string(), path);
}

bool PGM_CHAIN_ELEMENT::read_ips_file(const FIO_PATH& path)
{
    return pgmio_read_ips_file(this, path);
}

// ---------------------------------------------------------------------------
// Paths and children
// ---------------------------------------------------------------------------
const FIO_PATH& PGM_CHAIN_ELEMENT::get_fuse_path(unsigned index) const
{
    static const FIO_PATH empty;
    return index < N_FUSE_PATHS ? m_fuse_paths[index] : empty;
}

void PGM_CHAIN_ELEMENT::set_fuse_path(const FIO_PATH& path, unsigned index)
{
    if (index < N_FUSE_PATHS) m_fuse_paths[index] = path;
}

bool PGM_CHAIN_ELEMENT::child_slot_of(unsigned flash, unsigned local, unsigned& slot)
{
    if (local >= CHILDREN_PER_FLASH || flash >= MAX_CHILDREN / CHILDREN_PER_FLASH) return false;
    slot = flash * CHILDREN_PER_FLASH + local;
    return true;
}

// ---------------------------------------------------------------------------
// Bit-vector lists
// ---------------------------------------------------------------------------
PGM_CHAIN_ELEMENT::BV_LIST* PGM_CHAIN_ELEMENT::get_bv_list(unsigned index) const
{
    if (!(index < MAX_BV_LIST_COUNT)) {
        pgmio_internal_error("index < MAX_BV_LIST_COUNT", "pgm/h/pgmio_chain_element_export", __LINE__);
    }
    return m_bv_lists[index];
}

void PGM_CHAIN_ELEMENT::set_bv_list(BV_LIST* list)
{
    // The element owns list 0, so a second list may only come once the first
    // is cleared and deleted (mends the silent loss of the held list).
    PGMIO_CHECK(SOURCE_CHAIN_ELEMENT, m_bv_lists[0] == nullptr || m_bv_lists[0] == list, "m_bv_lists[0] == NULL");
    m_bv_lists[0] = list;
}

void PGM_CHAIN_ELEMENT::clear_bv_list(unsigned index, bool delete_list)
{
    if (!(index < MAX_BV_LIST_COUNT)) pgmio_internal_error("index < MAX_BV_LIST_COUNT", SOURCE_CHAIN_ELEMENT, __LINE__);
    BV_LIST*& list = m_bv_lists[index];
    if (list == nullptr) return;
    while (!list->empty()) {
        delete list->front();
        list->pop_front();
    }
    if (delete_list) {
        delete list;
        list = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Security options, IVs and key buffers
// ---------------------------------------------------------------------------
void PGM_CHAIN_ELEMENT::set_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_ENUM index, uint32_t value)
{
    if (index < 0 || index >= PGM_BKCRYPT_SECURITY_OPT_COUNT) {
        pgmio_internal_error("Unrecognized bkcrypt security option", SOURCE_CHAIN_ELEMENT, __LINE__);
    }
    m_bkcrypt_security_opts[index] = value;
}

void PGM_CHAIN_ELEMENT::set_swizzled_iv(const uint8_t* iv)
{
    const uint32_t n_bytes = m_n_iv_bits / 8;
    wipe_and_free(m_swizzled_iv, n_bytes);
    if (n_bytes == 0) return;
    m_swizzled_iv = new uint8_t[n_bytes]();
    if (iv != nullptr) memcpy(m_swizzled_iv, iv, n_bytes);
}

bool PGM_CHAIN_ELEMENT::init_key(PGM_AES_KEY_TYPE type)
{
    if (!valid_key_type(type)) pgmio_internal_error("bad key type value", SOURCE_CHAIN_ELEMENT, __LINE__);
    // The IV length decides the IV buffer sizes; wipe the IVs with their
    // old length before it changes.
    const KEY_SIZES sizes = key_sizes_for(m_device, m_hps_data_encryption);
    if (sizes.iv_bits != m_n_iv_bits) {
        wipe_and_free(m_iv, m_n_iv_bits / 8);
        wipe_and_free(m_swizzled_iv, m_n_iv_bits / 8);
    }
    m_n_key_bits = sizes.key_bits;
    m_n_iv_bits = sizes.iv_bits;
    m_n_keys = sizes.n_keys;

    if (m_key_handles[type] != INVALID_KEY_HANDLE) delete_key(type);
    uint8_t* buffer = pgmio_key_buffer_create(m_key_handles[type]);
    if (buffer == nullptr) return false;
    m_keys[type] = buffer;  // the page comes zero-filled, which covers the cleared bytes
    return true;
}

void PGM_CHAIN_ELEMENT::delete_key(PGM_AES_KEY_TYPE type)
{
    if (!valid_key_type(type)) pgmio_internal_error("bad key type value", SOURCE_CHAIN_ELEMENT, __LINE__);
    release_key_buffer(type);
}

uint8_t* PGM_CHAIN_ELEMENT::get_key(PGM_AES_KEY_TYPE type) const
{
    if (!valid_key_type(type)) pgmio_internal_error("bad key type value", SOURCE_CHAIN_ELEMENT, __LINE__);
    return m_keys[type];
}

void PGM_CHAIN_ELEMENT::release_key_buffer(int type)
{
    if (m_key_handles[type] != INVALID_KEY_HANDLE && m_keys[type] == nullptr)
        pgmio_internal_error("bad handle", SOURCE_CHAIN_ELEMENT, __LINE__);
    pgmio_key_buffer_release(m_keys[type], m_key_handles[type]);
}
