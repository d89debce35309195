// The in-memory image of one programming file (PGMIO_BITFIELD), the
// configuration-flash images it carries (PGMIO_SEC_BITFIELD) and their flash
// mappings (PGMIO_FLASH_MAPPING with its pages PGMIO_LOGICAL_ADDR_DATA).
//
// Ownership: an image owns its data buffers, its secondary image and its
// flash-image list with every image in it; a flash image owns its data and
// its mapping; a mapping owns its pages. Byte pointers handed in through the
// ICB/EKP and IV setters are borrowed: the caller keeps them alive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_option_enums.h"

class PGMIO_PCF_FILE_INFO;

// ---------------------------------------------------------------------------
// One page of a flash mapping.
// ---------------------------------------------------------------------------
class PGMIO_LOGICAL_ADDR_DATA {
public:
    // No data, bit count 0, end address 0xFFFFFFFF, flag byte 1, data type 1.
    PGMIO_LOGICAL_ADDR_DATA() = default;
    PGMIO_LOGICAL_ADDR_DATA(const PGMIO_LOGICAL_ADDR_DATA& other);
    PGMIO_LOGICAL_ADDR_DATA& operator=(const PGMIO_LOGICAL_ADDR_DATA&) = delete;
    ~PGMIO_LOGICAL_ADDR_DATA();

    const std::string& get_name() const { return m_name; }
    void set_name(const std::string& name) { m_name = name; }
    const std::string& get_second_name() const { return m_second_name; }
    void set_second_name(const std::string& name) { m_second_name = name; }

    // A zero-filled buffer of (bits + 7) / 8 bytes; bits must not be 0.
    void init_data(uint64_t n_bits);
    // A copy of (bits + 7) / 8 bytes of data; clears the flag byte.
    void set_data(uint64_t n_bits, const uint8_t* data);

    uint64_t get_bit_size() const { return m_n_bits_used; }
    uint8_t* get_data() { return m_data; }
    const uint8_t* get_data() const { return m_data; }
    uint32_t get_start_address() const { return m_start_address; }
    void set_start_address(uint32_t address) { m_start_address = address; }
    uint32_t get_end_address() const { return m_end_address; }
    void set_end_address(uint32_t address) { m_end_address = address; }
    uint8_t get_flag() const { return m_flag; }
    void set_flag(uint8_t flag) { m_flag = flag; }
    int get_data_type() const { return m_data_type; }
    void set_data_type(int type) { m_data_type = type; }
    uint32_t get_nrb_start() const { return m_nrb_start; }
    void set_nrb_start(uint32_t value) { m_nrb_start = value; }
    uint32_t get_nrb_size() const { return m_nrb_size; }
    void set_nrb_size(uint32_t value) { m_nrb_size = value; }
    bool get_nrb_flag() const { return m_nrb_flag; }
    void set_nrb_flag(bool on) { m_nrb_flag = on; }

private:
    void release();

    uint64_t m_n_bits_used = 0;
    uint64_t m_size = 0;  // bits the buffer holds
    uint32_t m_start_address = 0;
    uint32_t m_end_address = 0xFFFFFFFFu;
    uint8_t* m_data = nullptr;
    std::string m_name;
    std::string m_second_name;
    uint32_t m_nrb_start = 0;
    uint32_t m_nrb_size = 0;
    bool m_nrb_flag = false;
    uint8_t m_flag = 1;
    int m_data_type = 1;
};

// ---------------------------------------------------------------------------
// The pages of one flash device, by block (0..6), and an option page.
// ---------------------------------------------------------------------------
class PGMIO_FLASH_MAPPING {
public:
    static constexpr unsigned N_BLOCKS = 7;

    PGMIO_FLASH_MAPPING() = default;
    // Keeps a pointer to the record (not owned).
    explicit PGMIO_FLASH_MAPPING(const PGMIO_PCF_FILE_INFO* record) : m_record(record) {}
    // Deep copy of every page and of the option page.
    PGMIO_FLASH_MAPPING(const PGMIO_FLASH_MAPPING& other);
    PGMIO_FLASH_MAPPING& operator=(const PGMIO_FLASH_MAPPING&) = delete;
    ~PGMIO_FLASH_MAPPING();

    // Appends the page to a block (0..6) and takes ownership of it.
    void add_page(unsigned block, PGMIO_LOGICAL_ADDR_DATA* page);
    // Page i of a block (0..6); null when there is none.
    PGMIO_LOGICAL_ADDR_DATA* get_page(unsigned block, unsigned i) const;
    // Pages of one block (0..6); 0 for any other block value.
    unsigned get_block_n_pages(unsigned block) const;

    PGMIO_LOGICAL_ADDR_DATA* get_option_page() const { return m_option_page; }
    // Replaces the option page with a copy of the page.
    void set_option_page(const PGMIO_LOGICAL_ADDR_DATA& page);
    const PGMIO_PCF_FILE_INFO* get_pcf_file_info() const { return m_record; }

private:
    std::vector<PGMIO_LOGICAL_ADDR_DATA*> m_pages[N_BLOCKS];
    PGMIO_LOGICAL_ADDR_DATA* m_option_page = nullptr;
    const PGMIO_PCF_FILE_INFO* m_record = nullptr;
};

// ---------------------------------------------------------------------------
// A configuration-flash (secondary) image.
// ---------------------------------------------------------------------------
class PGMIO_SEC_BITFIELD {
public:
    // An image of n_bits bits, all ones when fill is true, else zero.
    PGMIO_SEC_BITFIELD(uint64_t n_bits, bool fill);
    // Copies the data and the flash mapping.
    PGMIO_SEC_BITFIELD(const PGMIO_SEC_BITFIELD& other);
    PGMIO_SEC_BITFIELD& operator=(const PGMIO_SEC_BITFIELD&) = delete;
    ~PGMIO_SEC_BITFIELD();

    uint64_t get_qword_bit_size() const { return m_qword_bit_size; }
    uint32_t get_bit_size() const { return static_cast<uint32_t>(m_qword_bit_size); }
    uint64_t get_byte_size() const { return (m_qword_bit_size + 7) / 8; }
    uint8_t* get_base_address() const { return m_data; }

    PGMIO_FLASH_MAPPING* get_flash_mapping() const { return m_flash_mapping; }
    // Releases the previous mapping and takes ownership of the new one,
    // which must not be null.
    void set_flash_mapping(PGMIO_FLASH_MAPPING* mapping);
    // Stores a deep copy of the mapping (null clears it).
    void copy_flash_mapping(const PGMIO_FLASH_MAPPING* mapping);

    uint32_t get_checksum() const { return m_checksum; }
    void set_checksum(uint32_t checksum) { m_checksum = checksum; }

    const std::string& get_device_name() const { return m_device_name; }
    void set_device_name(const std::string& name) { m_device_name = name; }
    bool is_pfl() const { return m_pfl; }
    void set_pfl(bool on) { m_pfl = on; }
    bool is_sfl() const { return m_sfl; }
    void set_sfl(bool on) { m_sfl = on; }
    uint8_t get_fl_ver() const { return m_fl_ver; }
    void set_fl_ver(uint8_t version) { m_fl_ver = version; }

private:
    uint64_t m_qword_bit_size = 0;
    uint8_t* m_data = nullptr;
    PGMIO_FLASH_MAPPING* m_flash_mapping = nullptr;
    uint32_t m_checksum = 0;
    std::string m_device_name;
    uint8_t m_fl_ver = 0;
    bool m_pfl = false;
    bool m_sfl = false;
};

// ---------------------------------------------------------------------------
// The in-memory image of one programming file.
// ---------------------------------------------------------------------------
class PGMIO_BITFIELD {
public:
    // A blank image named after the device: bit_size main bits (all ones when
    // fill is true, else zero) and cff_bit_size zero IOCSR bits.
    explicit PGMIO_BITFIELD(const std::string& device_name, uint32_t bit_size = 0, bool fill = false,
                            uint32_t cff_bit_size = 0);
    // A full copy; a new bit size of 0 keeps the source's size, another one
    // cuts or zero-extends the main data. The copy carries its own copies of
    // the secondary image and the flash-image list.
    PGMIO_BITFIELD(const PGMIO_BITFIELD& source, uint32_t new_bit_size = 0);
    virtual ~PGMIO_BITFIELD();

    // Assigning one image to another leaves the target unchanged.
    PGMIO_BITFIELD& operator=(const PGMIO_BITFIELD&) { return *this; }

    const std::string& get_device_name() const { return m_device_name; }

    // Main data.
    uint32_t get_bit_size() const { return m_bit_size; }
    uint64_t get_qword_bit_size() const { return m_bit_size; }
    uint8_t* get_base_address() const { return m_data; }

    // IOCSR (CFF) data.
    uint32_t get_cff_bit_size() const { return m_cff_bit_size; }
    void set_cff_bit_size(uint32_t n_bits) { m_cff_bit_size = n_bits; }
    uint8_t* get_cff_base_address() { return m_cff_data; }
    const uint8_t* get_cff_base_address() const { return m_cff_data; }

    uint32_t get_eram_bit_size() const { return m_eram_bit_size; }
    uint8_t* get_eram_base_address() { return m_eram_data; }
    const uint8_t* get_eram_base_address() const { return m_eram_data; }
    uint8_t* get_mcu_base_address() const { return m_mcu_data; }

    uint32_t get_n_keys() const { return m_n_keys; }
    void set_n_keys(uint32_t n) { m_n_keys = n; }
    uint32_t get_n_key_bits() const { return m_n_key_bits; }
    void set_n_key_bits(uint32_t n) { m_n_key_bits = n; }
    uint32_t get_n_fuse_bits() const { return m_n_fuse_bits; }
    void set_n_fuse_bits(uint32_t n) { m_n_fuse_bits = n; }
    uint32_t get_n_iv_bits() const { return m_n_iv_bits; }
    void set_n_iv_bits(uint32_t n) { m_n_iv_bits = n; }
    uint32_t get_tck_freq() const { return m_tck_freq; }

    uint32_t get_sld_tag_size() const { return static_cast<uint32_t>(m_sld_tag.size()); }
    const char* get_sld_tag_ptr() const { return m_sld_tag.data(); }

    const std::string& get_read_file_creator() const { return m_read_file_creator; }
    void set_read_file_creator(const std::string& text) { m_read_file_creator = text; }
    const std::string& get_comment() const { return m_comment; }
    void set_comment(const std::string& text) { m_comment = text; }

    const char* get_debug_files_ptr() const { return m_debug_files.data(); }
    uint32_t get_debug_files_size() const { return static_cast<uint32_t>(m_debug_files.size()); }

    uint32_t get_prpof_id() const { return m_prpof_id; }
    void set_prpof_id(uint32_t id) { m_prpof_id = id; }
    const std::vector<uint32_t>& get_prpof_id_data() const { return m_prpof_id_data; }
    void set_prpof_id_data(std::vector<uint32_t>&& data) { m_prpof_id_data = data; }

    PGMIO_CONFIG_SCHEME get_prog_mode() const { return m_prog_mode; }
    void set_prog_mode(PGMIO_CONFIG_SCHEME mode) { m_prog_mode = mode; }
    uint32_t get_unvm_available_bit_size() const { return m_unvm_available_bit_size; }
    void set_unvm_available_bit_size(uint32_t n) { m_unvm_available_bit_size = n; }
    uint32_t get_pof_id() const { return m_pof_id; }
    void set_pof_id(uint32_t id) { m_pof_id = id; }
    uint32_t get_option_reg_bit_size() const { return m_option_reg_bit_size; }
    uint16_t get_crc_value() const { return m_crc_value; }
    void set_crc_value(uint16_t crc) { m_crc_value = crc; }
    uint16_t get_security() const { return m_security; }
    void set_security(uint16_t security) { m_security = security; }

    std::vector<std::string>* get_clamp_vector() { return &m_clamp_vector; }
    const std::vector<std::string>* get_clamp_vector() const { return &m_clamp_vector; }

    // Secondary image and flash-image list.
    PGMIO_SEC_BITFIELD* get_sec_bitfield() const { return m_sec_bitfield; }
    std::vector<PGMIO_SEC_BITFIELD*>* get_sec_bitfield_list() const { return m_sec_bitfield_list; }
    // List entry i; throws std::out_of_range when there is no such entry.
    PGMIO_SEC_BITFIELD* get_sec_bitfield_list_element(uint32_t index) const;
    // The last list entry; the list must exist and hold one.
    PGMIO_SEC_BITFIELD* get_last_sec_bitfield_list_element() const;
    // Without the multiple-flash flag: replaces the secondary image. With
    // it: replaces list entry [flash index] (std::out_of_range when the index
    // lies outside the list; nothing without a list). Takes ownership.
    void set_sec_bitfield(PGMIO_SEC_BITFIELD* image);
    // Appends the image (taking ownership) and adds 1 to the flash count.
    void add_sec_bitfield_list(PGMIO_SEC_BITFIELD* image);

    uint32_t get_n_flash() const { return m_n_flash; }
    uint32_t get_number_of_flash_device() const { return m_n_flash; }
    void set_number_of_flash(uint32_t n) { m_n_flash = n; }
    void add_flash() { ++m_n_flash; }
    void add_one_flash_device() { ++m_n_flash; }
    bool is_multiple_flash() const { return m_multiple_flash; }
    void set_multiple_flash_true() { m_multiple_flash = true; }
    uint32_t get_flash_index() const { return m_flash_index; }
    void set_flash_index(uint32_t index) { m_flash_index = index; }

    int32_t get_first_sfl_instance_version() const { return m_first_sfl_instance_version; }
    void set_first_sfl_instance_version(int32_t version) { m_first_sfl_instance_version = version; }
    bool is_tevii_automotive() const { return m_tevii_automotive; }
    void set_tevii_automotive_true() { m_tevii_automotive = true; }

    const uint8_t* get_kdv_ekp_icb_data() const { return m_kdv_ekp_icb_data; }
    void set_kdv_ekp_icb_data(uint8_t* data) { m_kdv_ekp_icb_data = data; }
    const uint8_t* get_kdv_ekp_backup_data() const { return m_kdv_ekp_backup_data; }
    void set_kdv_ekp_backup_data(uint8_t* data) { m_kdv_ekp_backup_data = data; }
    const uint8_t* get_kdv_ekp_backup_address() const { return m_kdv_ekp_backup_address; }
    void set_kdv_ekp_backup_address(uint8_t* data) { m_kdv_ekp_backup_address = data; }
    uint8_t* get_icb_data() const { return m_icb_data; }
    uint32_t get_icb_data_bit_size() const { return m_icb_data_bit_size; }

    void* get_bitasm_sof_reader_ptr() const { return m_bitasm_sof_reader; }
    void set_bitasm_sof_reader_ptr(void* reader) { m_bitasm_sof_reader = reader; }

    // Imported IVs (borrowed buffers, null when none).
    uint8_t* get_init_iv_data_base_address() const { return m_init_iv_data; }
    void set_init_iv_data_base_address(uint8_t* data) { m_init_iv_data = data; }
    uint8_t* get_swizzled_iv_data_base_address() const { return m_swizzled_iv_data; }
    void set_swizzled_iv_data_base_address(uint8_t* data) { m_swizzled_iv_data = data; }

    std::string get_core_list() const { return m_core_list; }
    void set_core_list(std::string text) { m_core_list = std::move(text); }
    std::string get_flash_mapping_text() const { return m_flash_mapping_text; }
    void set_flash_mapping_text(std::string text) { m_flash_mapping_text = std::move(text); }

    // Flags, one bit each.
    bool get_checksum_action() const { return m_checksum_action; }
    void set_checksum_action(bool on) { m_checksum_action = on; }
    bool is_remote_update() const { return m_remote_update; }
    void set_remote_update(bool on) { m_remote_update = on; }
    bool is_local_update() const { return m_local_update; }
    void set_local_update(bool on) { m_local_update = on; }
    bool is_upd_page_data_only() const { return m_upd_page_data_only; }
    void set_upd_page_data_only(bool on) { m_upd_page_data_only = on; }
    bool is_on_chip_cmp() const { return m_on_chip_cmp; }
    void set_on_chip_cmp(bool on) { m_on_chip_cmp = on; }
    bool is_dcmp_during_pr() const { return m_dcmp_during_pr; }
    void set_dcmp_during_pr(bool on) { m_dcmp_during_pr = on; }
    bool is_decrypt_during_pr() const { return m_decrypt_during_pr; }
    void set_decrypt_during_pr(bool on) { m_decrypt_during_pr = on; }
    bool get_pfl_flag() const { return m_pfl_flag; }
    void set_pfl_flag(bool on) { m_pfl_flag = on; }
    bool get_sfl_flag() const { return m_sfl_flag; }
    void set_sfl_flag(bool on) { m_sfl_flag = on; }
    bool get_qpfl_flag() const { return m_qpfl_flag; }
    void set_qpfl_flag(bool on) { m_qpfl_flag = on; }
    bool get_tainted_flag() const { return m_tainted_flag; }
    void set_tainted_flag(bool on) { m_tainted_flag = on; }
    bool get_pr_regions_vertical_overlap() const { return m_pr_regions_vertical_overlap; }
    void set_pr_regions_vertical_overlap(bool on) { m_pr_regions_vertical_overlap = on; }
    bool get_prpof_id_valid() const { return m_prpof_id_valid; }
    void set_prpof_id_valid(bool on) { m_prpof_id_valid = on; }

private:
    void release_sec_images();

    std::string m_device_name;
    uint32_t m_bit_size = 0;
    uint8_t* m_data = nullptr;  // owned, (m_bit_size + 7) / 8 bytes
    uint32_t m_cff_bit_size = 0;
    uint32_t m_cff_n_bytes = 0;
    uint8_t* m_cff_data = nullptr;  // owned, m_cff_n_bytes bytes
    uint32_t m_eram_bit_size = 0;
    uint8_t* m_eram_data = nullptr;  // owned, (m_eram_bit_size + 7) / 8 bytes
    uint8_t* m_mcu_data = nullptr;   // borrowed
    uint32_t m_n_keys = 0;
    uint32_t m_n_key_bits = 0;
    uint32_t m_n_fuse_bits = 0;
    uint32_t m_n_iv_bits = 0;
    uint32_t m_tck_freq = 0;
    std::vector<char> m_sld_tag;
    std::string m_read_file_creator;
    std::string m_comment;
    std::vector<char> m_debug_files;
    uint32_t m_prpof_id = 0;
    std::vector<uint32_t> m_prpof_id_data;
    PGMIO_CONFIG_SCHEME m_prog_mode = PGMIO_CONFIG_PS;
    uint32_t m_unvm_available_bit_size = 0;
    uint32_t m_pof_id = 0;
    uint32_t m_option_reg_bit_size = 0;
    uint16_t m_crc_value = 0;
    uint16_t m_security = 0;
    std::vector<std::string> m_clamp_vector;
    PGMIO_SEC_BITFIELD* m_sec_bitfield = nullptr;                      // owned
    std::vector<PGMIO_SEC_BITFIELD*>* m_sec_bitfield_list = nullptr;  // owned, with its entries
    uint32_t m_n_flash = 0;
    bool m_multiple_flash = false;
    uint32_t m_flash_index = 0;
    int32_t m_first_sfl_instance_version = 0;
    bool m_tevii_automotive = false;
    uint8_t* m_kdv_ekp_icb_data = nullptr;        // borrowed
    uint8_t* m_kdv_ekp_backup_data = nullptr;     // borrowed
    uint8_t* m_kdv_ekp_backup_address = nullptr;  // borrowed
    uint8_t* m_icb_data = nullptr;                // borrowed
    uint32_t m_icb_data_bit_size = 0;
    void* m_bitasm_sof_reader = nullptr;  // borrowed
    uint8_t* m_init_iv_data = nullptr;      // borrowed
    uint8_t* m_swizzled_iv_data = nullptr;  // borrowed
    std::string m_core_list;
    std::string m_flash_mapping_text;

    bool m_checksum_action : 1 = false;
    bool m_remote_update : 1 = false;
    bool m_local_update : 1 = false;
    bool m_upd_page_data_only : 1 = false;
    bool m_on_chip_cmp : 1 = false;
    bool m_dcmp_during_pr : 1 = false;
    bool m_decrypt_during_pr : 1 = false;
    bool m_pfl_flag : 1 = false;
    bool m_sfl_flag : 1 = false;
    bool m_qpfl_flag : 1 = false;
    bool m_tainted_flag : 1 = false;
    bool m_pr_regions_vertical_overlap : 1 = false;
    bool m_prpof_id_valid : 1 = false;
};
