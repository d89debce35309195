// The chain element (PGM_CHAIN_ELEMENT): one device position in a JTAG chain
// with everything attached to it (device, operations, programming file and
// image, programming-record tree, masks, keys and IVs, child images behind a
// flash loader, bit-vector lists, signing and encryption settings, and values
// cached from the programming file).
//
// Ownership: the element owns and deletes what it loads: its images, its
// programming-record tree, sensitivity map, masks, partial-reconfiguration
// element, boundary-scan register, child slots, bit-vector lists, tables,
// bit-access list, clamp data, IVs and key buffers. Key buffers live in
// locked memory that is kept out of core dumps and zeroed before release.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_list.h"
#include "pgmio_option_enums.h"
#include "pgmio_security_export.h"

class PGMIO_BITFIELD;
class PGMIO_BIT_VECTOR;
class PGMIO_FBGEN_BIT_ACCESS;
class PGMIO_LOGICAL_ADDR_DATA;
class PGMIO_FLASH_MAPPING;
enum PGMIO_FLASH_MAP_DATA_TYPE : uint32_t;
class PGMIO_PCF_INFO;
class PGMIO_PR_MASK;
class PGMIO_REGION_MASK;
class PGMIO_SENSITIVITY_MAP;
class PGM_JTAG_BSR;
struct BITASM_SOF_DEVICE_INFO;
struct HPS_IOCSR_INFO;

// Key buffer selector.
enum PGM_AES_KEY_TYPE : int {
    PGM_AES_KEY_1 = 0,
    PGM_AES_KEY_2 = 1,
    PGM_AES_KEY_1_CONFIRM = 2,
    PGM_AES_KEY_2_CONFIRM = 3,
    PGM_AES_KEY_TYPE_COUNT = 4
};

// Security options handed to the key-file encryption tool.
enum PGM_BKCRYPT_SECURITY_OPT_ENUM : int {
    PGM_BKCRYPT_SECURITY_OPT_NO_PR = 0,
    PGM_BKCRYPT_SECURITY_OPT_NO_JTAG_KEY = 1,
    PGM_BKCRYPT_SECURITY_OPT_NO_JTAG_EXT = 2,
    PGM_BKCRYPT_SECURITY_OPT_EPOF_ONLY = 3,
    PGM_BKCRYPT_SECURITY_OPT_NO_CONFIG = 4,
    PGM_BKCRYPT_SECURITY_OPT_NO_JTAG = 5,
    PGM_BKCRYPT_SECURITY_OPT_NO_HPS_JTAG = 6,
    PGM_BKCRYPT_SECURITY_OPT_NO_OTP_KEY = 7,
    PGM_BKCRYPT_SECURITY_OPT_NO_BATTERY_KEY = 8,
    PGM_BKCRYPT_SECURITY_OPT_LOCK_BATTERY_KEY = 9,
    PGM_BKCRYPT_SECURITY_OPT_SECURE = 10,
    PGM_BKCRYPT_SECURITY_OPT_COUNT = 11
};
typedef std::array<uint32_t, PGM_BKCRYPT_SECURITY_OPT_COUNT> PGM_BKCRYPT_SECURITY_OPTS;

// External signing settings: signing enabled, sign later, the PEM private-key
// file and three further texts of the signing tool.
struct PGM_SIGNING_TOOL_SETTINGS {
    bool m_signing_enabled = true;
    bool m_sign_later = false;
    std::string m_pem_file;
    std::array<std::string, 3> m_other_texts;
};

// Helper-image kinds.
enum PGM_HELPER_TYPE_ENUM : int {
    PGM_HELPER_TYPE_FLASH_LOADER = 0,
    PGM_HELPER_TYPE_QSPI = 1,
    PGM_HELPER_TYPE_FUSE = 2,
    PGM_HELPER_TYPE_SDMMC = 3,
    PGM_HELPER_TYPE_PROVISION = 4,
    PGM_HELPER_TYPE_DEBUG = 5
};

// Programming mode of a chain.
enum PGM_PROGRAMMING_MODE : int {
    PGM_PROGRAMMING_MODE_PS = 0,
    PGM_PROGRAMMING_MODE_IN_SOCKET = 1,
    PGM_PROGRAMMING_MODE_JTAG = 2,
    PGM_PROGRAMMING_MODE_AS = 3
};

enum DIZ_IVOICE_SECURITY_KEY_STORAGE_ENUM : int {
    DIZ_IVOICE_SECURITY_KEY_STORAGE_NONE = 0,
    DIZ_IVOICE_SECURITY_KEY_STORAGE_VIRTUAL_EFUSES = 1,
    DIZ_IVOICE_SECURITY_KEY_STORAGE_REAL_EFUSES = 2,
    DIZ_IVOICE_SECURITY_KEY_STORAGE_BBRAM = 3
};

enum DIZ_IVOICE_PUF_TYPE_ENUM : int {
    DIZ_IVOICE_PUF_TYPE_NONE = 0,
    DIZ_IVOICE_PUF_TYPE_USER_IID = 1,
    DIZ_IVOICE_PUF_TYPE_USER_ORVIX = 2,
    DIZ_IVOICE_PUF_TYPE_UDS_IID = 3
};

enum DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_ENUM : int {
    DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_INVALID = 0,
    DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_BBRAM = 1,
    DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_EFUSE = 2,
    DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_OFF_CHIP = 3
};

enum DIZ_IVOICE_PUF_WRAP_SELECTION_ENUM : int {
    DIZ_IVOICE_PUF_WRAP_SELECTION_NONE = 0,
    DIZ_IVOICE_PUF_WRAP_SELECTION_PLAIN = 1,
    DIZ_IVOICE_PUF_WRAP_SELECTION_IID_PUF = 2,
    DIZ_IVOICE_PUF_WRAP_SELECTION_ORVIX_PUF = 3,
    DIZ_IVOICE_PUF_WRAP_SELECTION_MAX = 4
};

// One column range of ERAM or LUTRAM blocks (both inclusive).
struct ERAM_INFO {
    uint32_t m_first_column = 0;
    uint32_t m_last_column = 0;
};

// Blocks of the internal configuration flash of the flash-based family.
enum PGM_FLASH_BLOCK_TYPE : int {
    PGM_FLASH_BLOCK_INVALID = 0,
    PGM_FLASH_BLOCK_CFM2 = 3,
    PGM_FLASH_BLOCK_CFM1 = 4,
    PGM_FLASH_BLOCK_CFM0 = 5,
    PGM_FLASH_BLOCK_ICB = 8
};

// One child slot of a chain element: the child's file and operation mask.
class PGM_CHILD_CHAIN_ELEMENT {
public:
    PGM_CHILD_CHAIN_ELEMENT() = default;
    FIO_PATH& get_path() { return m_path; }
    const FIO_PATH& get_path() const { return m_path; }
    void set_path(const FIO_PATH& path) { m_path = path; }
    uint32_t get_operation_mask() const { return m_operation_mask; }
    void set_operation_mask(uint32_t mask) { m_operation_mask = mask; }

    FIO_PATH m_path;
    uint32_t m_operation_mask = 0;

private:
    // Slots are only addressed through their element.
    PGM_CHILD_CHAIN_ELEMENT(const PGM_CHILD_CHAIN_ELEMENT&) = delete;
    PGM_CHILD_CHAIN_ELEMENT& operator=(const PGM_CHILD_CHAIN_ELEMENT&) = delete;
};

// A block of a flash mapping (0..6); any other value means all blocks.
typedef uint32_t PGM_POF_BLOCK;

class PGM_CHAIN_ELEMENT {
public:
    static constexpr unsigned MAX_CHILDREN = 256;
    static constexpr unsigned CHILDREN_PER_FLASH = 16;
    static constexpr unsigned MAX_BV_LIST_COUNT = 2;
    static constexpr unsigned N_FUSE_PATHS = 3;
    static constexpr unsigned KEY_BUFFER_BYTES = 128;
    static constexpr uint64_t INVALID_KEY_HANDLE = ~uint64_t(0);

    typedef std::deque<PGMIO_BIT_VECTOR*> BV_LIST;

    // A record with the defaults; device may be null. Opens no file and
    // posts no message.
    explicit PGM_CHAIN_ELEMENT(const DIZ_IVOICE* device);
    ~PGM_CHAIN_ELEMENT();

    // Loading a programming file into the element (its path is set; an
    // empty path loads nothing, or the blank helper image of a device with a
    // secure device manager that has a helper path). search_path, when not
    // null, is where the reader also looks for the file (the chain
    // description file that names it). The scheme is checked against the
    // device and kept as the bitstream mode. short_missing_message and
    // option_unused are the reader's options; precheck_flag goes to the raw
    // binary precheck. With pcf_tree the record tree is built after the
    // load. True when the element holds a usable file (or nothing was to be
    // loaded); false after a posted failure, and then the element is left
    // exactly as it was.
    static bool create_chain_element(PGM_CHAIN_ELEMENT* element, bool pcf_tree, const FIO_PATH* search_path,
                                     bool create_pgm_bitstream, PGMIO_CONFIG_SCHEME scheme, bool short_missing_message,
                                     bool option_unused, bool precheck_flag);
    // Adopts a copy of an image already in memory, for the device (neither
    // may be null); the caller keeps its image. The bool is not used.
    static bool create_chain_element(PGM_CHAIN_ELEMENT* element, const DIZ_IVOICE* device,
                                     const PGMIO_BITFIELD* bitfield, bool unused);
    // Builds a new programming-record tree for the element (device_only: from
    // the device's records, not the image); true when the records were found.
    bool create_pcf_tree(bool device_only);
    // Fills the secondary image of that index of the element's image (an
    // image must be loaded) from the bytes, with its own size and flash name.
    bool init_sec_bitfield(const uint8_t* data, uint32_t index);
    // The same with an explicit bit count; with two or more pages the main
    // block of the image's flash mapping is replaced by the pages (taken).
    bool init_sec_bitfield(const uint8_t* data, uint64_t n_bits, std::vector<PGMIO_LOGICAL_ADDR_DATA*>* pages,
                           uint32_t index);

    // Helper images (loader designs and secure-device-manager images of the
    // device database, "programmer/helper_sofs/" below its folder).
    // The full path of the helper image of a device and type; pfl selects
    // the parallel loader; *sfl_enabled (may be null) tells whether the
    // device may use a serial loader. Neither device nor path may be null.
    static void get_helper_filename(const DIZ_IVOICE* device, FIO_PATH* path, bool pfl, bool* sfl_enabled,
                                    PGM_HELPER_TYPE_ENUM type);
    // "QSPI", "FUSE", "SDMMC", "PROVISION", "DEBUG" for the types 1-5 (any
    // other type is an internal error).
    static std::string get_helper_type_name(PGM_HELPER_TYPE_ENUM type);
    // Attaches the helper image at path to an element without a programming
    // file (the same path twice loads it once). False after a posted
    // failure; the previous helper path is kept.
    bool setup_helper_image(const FIO_PATH& path);
    // Detaches the helper image (its image is deleted when one is loaded).
    void delete_helper_image();

    // Identity and operations.
    const DIZ_IVOICE* get_device() const { return m_device; }
    // Stores the device, takes its name as display name and drops the
    // boundary-scan register (rebuilt on demand). The device must not be null.
    void set_device(const DIZ_IVOICE* device);
    uint32_t get_operation_mask() const { return m_operation_mask; }
    void set_operation_mask(uint32_t mask) { m_operation_mask = mask; }
    uint32_t get_prpof_operation_mask() const { return m_prpof_operation_mask; }
    void set_prpof_operation_mask(uint32_t mask) { m_prpof_operation_mask = mask; }
    uint32_t get_fuse_operation_mask() const { return m_fuse_operation_mask; }
    void set_fuse_operation_mask(uint32_t mask) { m_fuse_operation_mask = mask; }
    int32_t get_position() const { return m_position; }
    void set_position(int32_t position) { m_position = position; }

    // Loaded data objects (each setter takes ownership).
    PGMIO_BITFIELD* get_bitfield() const { return m_bitfield.get(); }
    // Deletes the current image when it differs and stores the new one.
    void set_bitfield(PGMIO_BITFIELD* bitfield);
    PGMIO_BITFIELD* get_pre_merged_bitfield() const { return m_pre_merged_bitfield.get(); }
    void set_pre_merged_bitfield(PGMIO_BITFIELD* bitfield);
    PGMIO_PR_MASK* get_pr_mask() const { return m_pr_mask.get(); }
    void set_pr_mask(PGMIO_PR_MASK* mask);
    PGMIO_REGION_MASK* get_preservation_mask() const { return m_preservation_mask.get(); }
    void set_preservation_mask(PGMIO_REGION_MASK* mask);
    PGMIO_SENSITIVITY_MAP* get_sensitivity_map() const { return m_sensitivity_map.get(); }
    void set_sensitivity_map(PGMIO_SENSITIVITY_MAP* map);

    // File paths and the partial-reconfiguration element.
    const FIO_PATH& get_path() const { return m_path; }
    void set_path(const FIO_PATH& path) { m_path = path; }
    const FIO_PATH& get_helper_path() const { return m_helper_path; }
    void set_helper_path(const FIO_PATH& path) { m_helper_path = path; }
    const FIO_PATH& get_prpof() const { return m_prpof; }
    void set_prpof(const FIO_PATH& path) { m_prpof = path; }
    const FIO_PATH& get_smsf_path() const { return m_smsf_path; }
    void set_smsf_path(const FIO_PATH& path) { m_smsf_path = path; }
    const FIO_PATH& get_pr_base_sof_path() const { return m_pr_base_sof_path; }
    void set_pr_base_sof_path(const FIO_PATH& path) { m_pr_base_sof_path = path; }
    PGM_CHAIN_ELEMENT* get_pr_element() const { return m_pr_element.get(); }
    // Takes ownership of a non-null element, destroying the one held before
    // (handing in the element already held keeps it).
    void set_pr_element(PGM_CHAIN_ELEMENT* element);
    void delete_pr_element();
    const FIO_PATH& get_hps_path() const { return m_hps_path; }
    void set_hps_path(const FIO_PATH& path) { m_hps_path = path; }
    int64_t* get_filetime() { return &m_filetime; }

    // JTAG work arrays, programming records, names, boundary scan.
    PGM_BIT_ARRAY& pdata() { return m_pdata; }
    PGM_BIT_ARRAY& vdata() { return m_vdata; }
    PGM_BIT_ARRAY& edata() { return m_edata; }
    PGM_BIT_ARRAY& mask() { return m_mask; }
    PGMIO_PCF_INFO* get_pcf_info() const { return m_pcf_info.get(); }
    // Deletes the current tree and takes ownership of the given one.
    void set_pcf_info(PGMIO_PCF_INFO* info);
    std::string get_user_display_name() const { return m_user_display_name; }
    void set_user_display_name(std::string name) { m_user_display_name = std::move(name); }
    // Child display names are always derived; this stores nothing.
    void set_child_user_display_name(const std::string& /*name*/) {}
    const std::string& get_device_full_name() const { return m_device_full_name; }
    void set_device_full_name(const std::string& name) { m_device_full_name = name; }
    // The register, built on first use (boundary-scan support).
    PGM_JTAG_BSR* get_jtag_bsr();
    void clear_jtag_bsr();
    // Applies the ISP clamp records of the programming image to the
    // register (built first); true without change when the device has no
    // register, false at the first record that cannot be applied and when
    // the element has no image.
    bool init_jtag_bsr();
    // Writes the register as an I/O pin state file; the register must exist
    // (internal error). False, posted, when the file cannot be written.
    bool write_ips_file(const FIO_PATH& path);
    // Applies an I/O pin state file to the register; true without reading
    // when the device has no register. The element must have a device.
    bool read_ips_file(const FIO_PATH& path);
    const FIO_PATH& get_ips_path() const { return m_ips_path; }
    void set_ips_path(const FIO_PATH& path) { m_ips_path = path; }
    const FIO_PATH& get_ekp_path() const { return m_ekp_path; }
    // Validates and attaches (or, with an empty path, removes) an EKP file.
    bool set_ekp_path(const FIO_PATH& path);
    // Fuse path i (0..2); an empty path for any other index.
    const FIO_PATH& get_fuse_path(unsigned index) const;
    // Stores path i (0..2); any other index changes nothing.
    void set_fuse_path(const FIO_PATH& path, unsigned index);
    const FIO_PATH* get_bek_path() const { return &m_bek_path; }
    void set_bek_path(const FIO_PATH& path) { m_bek_path = path; }
    const FIO_PATH* get_bky_path() const { return &m_bky_path; }
    void set_bky_path(const FIO_PATH& path) { m_bky_path = path; }
    const FIO_PATH& get_password_path() const { return m_password_path; }
    void set_password_path(const FIO_PATH& path) { m_password_path = path; }

    // Child slots. A slot index past 255 has no slot (null).
    PGM_CHILD_CHAIN_ELEMENT* get_child_slot(unsigned slot) const
    {
        return slot < MAX_CHILDREN ? m_children[slot].get() : nullptr;
    }
    // The slot of child `local` of flash device `flash` (16 slots each).
    // False, slot untouched, when local is 16 or more or the slot lies past
    // 255.
    static bool child_slot_of(unsigned flash, unsigned local, unsigned& slot);

    // Keys and IVs.
    uint32_t get_n_key_bits() const { return m_n_key_bits; }
    void set_n_key_bits(uint32_t n) { m_n_key_bits = n; }
    uint32_t get_n_keys() const { return m_n_keys; }
    void set_n_keys(uint32_t n) { m_n_keys = n; }
    // Creates (or re-creates, cleared) the key buffer of a type and sets the
    // key and IV lengths from the device family. False when no locked
    // buffer could be had.
    bool init_key(PGM_AES_KEY_TYPE type);
    // Zeroes and releases the key buffer of a type (nothing when absent).
    void delete_key(PGM_AES_KEY_TYPE type);
    // The 128-byte key buffer of a type; null when there is none.
    uint8_t* get_key(PGM_AES_KEY_TYPE type) const;
    uint8_t* get_iv() const { return m_iv; }
    uint8_t* get_swizzled_iv() const { return m_swizzled_iv; }
    // Copies IV length / 8 bytes of the argument into a new swizzled IV.
    void set_swizzled_iv(const uint8_t* iv);
    uint32_t get_n_iv_bits() const { return m_n_iv_bits; }
    const FIO_PATH* get_gen_bkcrypt_blk_path() const { return &m_gen_bkcrypt_blk_path; }
    void set_gen_bkcrypt_blk_path(const FIO_PATH& path) { m_gen_bkcrypt_blk_path = path; }
    FIO_PATH get_bkcrypt_blk_path() const { return m_bkcrypt_blk_path; }
    void set_bkcrypt_blk_path(const FIO_PATH& path) { m_bkcrypt_blk_path = path; }
    const FIO_PATH* get_kpf_path() const { return &m_kpf_path; }
    void set_kpf_path(const FIO_PATH& path) { m_kpf_path = path; }
    const FIO_PATH* get_keyf1_path() const { return &m_keyf1_path; }
    void set_keyf1_path(const FIO_PATH& path) { m_keyf1_path = path; }
    const FIO_PATH* get_keyf2_path() const { return &m_keyf2_path; }
    void set_keyf2_path(const FIO_PATH& path) { m_keyf2_path = path; }
    const std::string& get_key1_id() const { return m_key1_id; }
    void set_key1_id(const std::string& id) { m_key1_id = id; }
    const std::string& get_key2_id() const { return m_key2_id; }
    void set_key2_id(const std::string& id) { m_key2_id = id; }

    // Bit-vector lists (index 0 or 1).
    BV_LIST* get_bv_list(unsigned index) const;
    // Stores a list as list 0 and takes ownership of it. The previous list 0
    // is neither cleared nor deleted: the caller that replaces it has taken
    // it over (through get_bv_list) beforehand.
    void set_bv_list(BV_LIST* list);
    // Deletes every vector of the list and empties it; with delete_list also
    // deletes the list itself. A missing list is left alone.
    void clear_bv_list(unsigned index, bool delete_list);
    // Clears and deletes the list when it exists, then makes a new empty one.
    void init_bv_list(unsigned index);
    // Append copies of the vectors of list source_index (which must exist)
    // to destination, each marked with the element's advanced-family value.
    // skip_first leaves out the source's first vector for the user families
    // that carry a leading descriptor (17, 27, 67). copy_bv_list copies in
    // order and, with drop_last, then deletes the destination's last vector;
    // copy_reverse_bv_list copies last first and, with drop_first, then
    // deletes the destination's first vector. Dropping from an empty
    // destination does nothing.
    void copy_bv_list(BV_LIST* destination, bool drop_last, bool skip_first, unsigned source_index) const;
    void copy_reverse_bv_list(BV_LIST* destination, bool drop_first, bool skip_first, unsigned source_index) const;
    // Builds list 0 from the image through the bitstream builder; true
    // without building when there is no image, the image holds byte code,
    // or the device's bitstream is not built by this library.
    bool generate_bv_list(bool create_pgm_bitstream);
    // The configuration bitstream of a JTAG configuration (list 0): built
    // from the image when the load left the list empty (loading builds it
    // only for parts of the part list). True when the list holds data then;
    // false with a message posted (the builder's, or the missing data of the
    // device) otherwise.
    bool load_configuration_bitstream();
    // Kept for callers; prints nothing.
    void dump_bv_list(unsigned /*index*/) const {}
    // Appends a new zero-filled page (name, start address, bit count) to the
    // page vector, which takes ownership; the vector must not be null.
    static void add_logical_addr_data_to_list(std::vector<PGMIO_LOGICAL_ADDR_DATA*>* list, const std::string& name,
                                              uint64_t start_address, uint64_t n_bits);
    uint32_t get_bv_list_crc_value() const { return m_bv_list_crc_value; }
    void set_bv_list_crc_value(uint32_t crc) { m_bv_list_crc_value = crc; }
    PGMIO_CONFIG_SCHEME get_bitstream_mode() const { return m_bitstream_mode; }
    PGMIO_CONFIG_SCHEME get_bitstream_mode(PGM_PROGRAMMING_MODE /*mode*/) const { return PGMIO_CONFIG_PS; }
    void set_bitstream_mode(PGMIO_CONFIG_SCHEME mode) { m_bitstream_mode = mode; }

    // Flags, first byte.
    bool get_initiate_config() const { return m_initiate_config; }
    void set_initiate_config(bool on) { m_initiate_config = on; }
    bool get_back_ground_prog() const { return m_back_ground_prog; }
    void set_back_ground_prog(bool on) { m_back_ground_prog = on; }
    bool get_hps_data_encryption() const { return m_hps_data_encryption; }
    void set_hps_data_encryption(bool on) { m_hps_data_encryption = on; }
    bool get_add_header_to_hps_data() const { return m_add_header_to_hps_data; }
    void set_add_header_to_hps_data(bool on) { m_add_header_to_hps_data = on; }
    bool get_bkcrypt_lockto() const { return m_bkcrypt_lockto; }
    void set_bkcrypt_lockto(bool on) { m_bkcrypt_lockto = on; }
    bool get_gen_bkcrypt_lockto() const { return m_gen_bkcrypt_lockto; }
    void set_gen_bkcrypt_lockto(bool on) { m_gen_bkcrypt_lockto = on; }
    bool generate_key_prog_file() const { return m_generate_key_prog_file; }
    void set_generate_key_prog_file(bool on) { m_generate_key_prog_file = on; }
    bool use_config_io() const { return m_use_config_io; }
    void set_use_config_io_instruction(bool on) { m_use_config_io = on; }

    // Flags, second byte.
    bool is_es_device() const { return m_es_device; }
    void set_es_device(bool on) { m_es_device = on; }
    bool is_es_pof() const { return m_es_pof; }
    void set_es_pof(bool on) { m_es_pof = on; }
    bool allow_confdone_ignore() const { return m_allow_confdone_ignore; }
    void set_allow_confdone_ignore(bool on) { m_allow_confdone_ignore = on; }
    bool get_sfl_ip_present() const { return m_sfl_ip_present; }
    void set_sfl_ip_present(bool on) { m_sfl_ip_present = on; }
    bool has_sfl_child() const { return m_has_sfl_child; }
    void set_has_sfl_child(bool on) { m_has_sfl_child = on; }
    bool get_pfl_ip_present() const { return m_pfl_ip_present; }
    void set_pfl_ip_present(bool on) { m_pfl_ip_present = on; }
    bool get_qpfl_ip_present() const { return m_qpfl_ip_present; }
    void set_qpfl_ip_present(bool on) { m_qpfl_ip_present = on; }
    bool get_npfl_ip_present() const { return m_npfl_ip_present; }
    void set_npfl_ip_present(bool on) { m_npfl_ip_present = on; }

    // Flags, third byte.
    bool get_pr_ip_present() const { return m_pr_ip_present; }
    void set_pr_ip_present(bool on) { m_pr_ip_present = on; }
    bool get_pfl_use_crc_check() const { return m_pfl_use_crc_check; }
    void set_pfl_use_crc_check(bool on) { m_pfl_use_crc_check = on; }
    bool has_pfl_child() const { return m_has_pfl_child; }
    void set_has_pfl_child(bool on) { m_has_pfl_child = on; }
    bool has_qpfl_child() const { return m_has_qpfl_child; }
    void set_has_qpfl_child(bool on) { m_has_qpfl_child = on; }
    bool has_npfl_child() const { return m_has_npfl_child; }
    void set_has_npfl_child(bool on) { m_has_npfl_child = on; }
    bool has_ufp_child() const { return m_has_ufp_child; }
    void set_has_ufp_child(bool on) { m_has_ufp_child = on; }

    // UFP numbers, fourth flag byte, children, option addresses.
    int32_t get_ufp_instance_id() const { return m_ufp_instance_id; }
    void set_ufp_instance_id(int32_t id) { m_ufp_instance_id = id; }
    uint32_t get_ufp_base_address() const { return m_ufp_base_address; }
    void set_ufp_base_address(uint32_t address) { m_ufp_base_address = address; }
    uint32_t get_ufp_csr_base_address() const { return m_ufp_csr_base_address; }
    void set_ufp_csr_base_address(uint32_t address) { m_ufp_csr_base_address = address; }
    bool get_configure_volatile_security_key() const { return m_configure_volatile_security_key; }
    void set_configure_volatile_security_key(bool on) { m_configure_volatile_security_key = on; }
    bool get_cvp_pcie_enabled_flag() const { return m_cvp_pcie_enabled; }
    // Sets the flag only for an argument of true on a CvP image; returns it.
    bool set_cvp_pcie_enabled_flag(bool on);
    bool get_use_unified_engine() const { return m_use_unified_engine; }
    void set_use_unified_engine(bool on) { m_use_unified_engine = on; }
    bool get_seu_recovery_enabled_flag() const { return m_seu_recovery_enabled; }
    void set_seu_recovery_enabled_flag(bool on) { m_seu_recovery_enabled = on; }
    bool get_use_gfpdb() const { return m_use_gfpdb; }
    void set_use_gfpdb(bool on) { m_use_gfpdb = on; }
    void set_n_children(uint32_t n) { m_n_children = n; }
    // Option address of a child (0 past slot 255).
    uint32_t get_option_address(unsigned child) const { return child < MAX_CHILDREN ? m_option_addresses[child] : 0; }
    void set_option_address(unsigned child, uint32_t address)
    {
        if (child < MAX_CHILDREN) m_option_addresses[child] = address;
    }
    bool has_child_option_address(unsigned child) const { return child < MAX_CHILDREN && m_has_option_address[child]; }
    void set_has_child_option_address(unsigned child, bool on)
    {
        if (child < MAX_CHILDREN) m_has_option_address[child] = on;
    }
    void set_pgme_max_nrb_addr(uint32_t address) { m_pgme_max_nrb_addr = address; }
    void set_pgme_nrb_start_addr(uint32_t address) { m_pgme_nrb_start_addr = address; }
    void set_pgme_nrb_end_addr(uint32_t address) { m_pgme_nrb_end_addr = address; }

    // Partial-reconfiguration counters and values cached from the file.
    uint32_t get_pr_read_count() const { return m_pr_read_count; }
    // Each stores a count that is not 0; 0 is ignored.
    void set_pr_read_count(uint32_t count)
    {
        if (count != 0) m_pr_read_count = count;
    }
    void set_pr_write_count(uint32_t count)
    {
        if (count != 0) m_pr_write_count = count;
    }
    // Computed on first use and cached (0 = not known, computed again):
    // the load count is the bit size / 32 of the first core frame of list 0
    // (0 without an advanced-family device or without list 0); the write
    // count the sum of the device's partial-reconfiguration write options
    // (0 without an advanced-family device or for the generator flow).
    uint32_t get_pr_load_count();
    uint32_t get_pr_write_count();
    uint32_t get_cram_non_k4_frame_size() const { return m_cram_non_k4_frame_size; }
    // A size of 0 is ignored.
    void set_cram_non_k4_frame_size(uint32_t size)
    {
        if (size != 0) m_cram_non_k4_frame_size = size;
    }
    bool get_cram_pr_fail_to_write_last_frame() const { return m_cram_pr_fail_to_write_last_frame; }
    void set_cram_pr_fail_to_write_last_frame(bool on) { m_cram_pr_fail_to_write_last_frame = on; }
    int32_t get_smh_type() const { return m_smh_type; }
    void set_smh_type(int32_t type) { m_smh_type = type; }
    ERAM_INFO* get_eram_info(uint32_t& count);
    ERAM_INFO* get_lutram_info(uint32_t& count);
    bool get_k4_info(uint32_t frame);
    uint32_t get_edcrc_div();
    uint32_t get_edcrc_delay();
    uint32_t get_minimum_emr_interval();
    bool internal_scrubbing_enable();
    // Stores the processor-system IOCSR path when the device supports such
    // files, else the empty path.
    void set_hps_iocsr_file(const std::string& name);
    const FIO_PATH& get_hps_iocsr_file() const { return m_hps_iocsr_file; }
    // Whether the device supports processor-system I/O configuration files;
    // *periph_image (when given) tells the periphery-bitstream form. With
    // report the reason for a refusal is posted (and, with
    // need_periph_image, a device that has only the segment form).
    bool support_hps_iocsr(bool report, bool* periph_image, bool need_periph_image) const;
    // Writes the IOCSR path's file in the form support_hps_iocsr chooses.
    bool write_hps_iocsr_file();
    // Reads an HPS I/O configuration file: with all three pointers null it
    // prints its listing, else it appends the segments to *list.
    static bool read_hps_iocsr_file(const FIO_PATH& path, std::vector<HPS_IOCSR_INFO*>** list, std::string* name,
                                    unsigned long* value);
    // The IOCSR bits of the image: their count, and a new[] buffer of them in
    // reverse order (null without bit-vector list 0, image or bits).
    unsigned get_iocsr_size() const;
    unsigned char* get_flipped_iocsr_data() const;

    // Clocks, frame-bits-generator access, encryption options.
    bool get_auto_search_file() const { return m_auto_search_file; }
    void set_auto_search_file(bool on) { m_auto_search_file = on; }
    bool get_ext_spi_clk() const { return m_ext_spi_clk; }
    void set_ext_spi_clk(bool on) { m_ext_spi_clk = on; }
    uint32_t get_fast_spi_clk() const { return m_fast_spi_clk; }
    void set_fast_spi_clk(uint32_t clk) { m_fast_spi_clk = clk; }
    bool is_good_keldravonn() const { return m_good_keldravonn; }
    PGMIO_FBGEN_BIT_ACCESS* bit_access() const { return m_bit_access.get(); }
    void set_bit_access(PGMIO_FBGEN_BIT_ACCESS* access);
    bool get_skip_eram_if_necessary() const { return m_skip_eram_if_necessary; }
    void set_skip_eram_if_necessary(bool on) { m_skip_eram_if_necessary = on; }
    bool get_external_encrption() const { return m_external_encryption; }
    void set_external_encryption(bool on) { m_external_encryption = on; }
    PGM_BKCRYPT_SECURITY_OPTS get_bkcrypt_security_opts() const { return m_bkcrypt_security_opts; }
    // Option i; 0 for an index above 10.
    uint32_t get_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_ENUM index) const
    {
        return (index >= 0 && index < PGM_BKCRYPT_SECURITY_OPT_COUNT) ? m_bkcrypt_security_opts[index] : 0;
    }
    // Stores option i; an index above 10 is an internal error.
    void set_bkcrypt_security_opt(PGM_BKCRYPT_SECURITY_OPT_ENUM index, uint32_t value);
    PGM_SIGNING_TOOL_SETTINGS get_signing_tool() const { return m_signing_tool; }
    void set_signing_tool(PGM_SIGNING_TOOL_SETTINGS settings) { m_signing_tool = std::move(settings); }
    bool get_prevent_bitstream_recreation() const { return m_prevent_bitstream_recreation; }
    void set_prevent_bitstream_recreation(bool on) { m_prevent_bitstream_recreation = on; }
    uint8_t* get_isp_clamp_bsr_data() const { return m_isp_clamp_bsr_data; }
    // Stores a copy of the n_bytes bytes (reusing the buffer held when it
    // has that size); the caller keeps its buffer. Null data or a size of 0
    // is an internal error.
    void set_isp_clamp_bsr_data(const uint8_t* data, uint32_t n_bytes);
    uint32_t get_isp_clamp_bsr_n_bytes() const { return m_isp_clamp_bsr_n_bytes; }

    // Information from the SRAM object file and about the device.
    BITASM_SOF_DEVICE_INFO* get_bitasm_device_info() const { return m_bitasm_device_info.get(); }
    // The element's device information, made empty when it has none yet.
    BITASM_SOF_DEVICE_INFO* make_bitasm_device_info();
    std::string get_fw_source() const { return m_fw_source; }
    void set_fw_source(std::string source) { m_fw_source = std::move(source); }
    uint16_t get_file_crc();
    const std::string& get_file_creator();
    const std::string& get_file_comment();
    std::string get_uid() const { return m_uid; }
    void set_uid(std::string uid) { m_uid = std::move(uid); }
    PGMIO_FUSE* get_fuse_info() { return &m_fuse_info; }
    DIZ_IVOICE_SECURITY_KEY_STORAGE_ENUM get_device_security_key_storage() const
    {
        return m_device_security_key_storage;
    }
    void set_device_security_key_storage(DIZ_IVOICE_SECURITY_KEY_STORAGE_ENUM storage)
    {
        m_device_security_key_storage = storage;
    }
    PGM_HELPER_TYPE_ENUM get_helper_type() const { return m_helper_type; }
    void set_helper_type(PGM_HELPER_TYPE_ENUM type) { m_helper_type = type; }
    bool get_rsu_boot() const { return m_rsu_boot; }
    void set_rsu_boot(bool on) { m_rsu_boot = on; }
    bool get_finalize_encryption_later() const { return m_finalize_encryption_later; }
    void set_finalize_encryption_later(bool on) { m_finalize_encryption_later = on; }
    bool get_puf_exam_from_flash() const { return m_puf_exam_from_flash; }
    void set_puf_exam_from_flash(bool on) { m_puf_exam_from_flash = on; }
    DIZ_IVOICE_PUF_TYPE_ENUM get_device_puf_type() const { return m_device_puf_type; }
    void set_device_puf_type(DIZ_IVOICE_PUF_TYPE_ENUM type) { m_device_puf_type = type; }
    PGM_COMPACT_CERT::INFO* get_compact_cert_info() { return &m_compact_cert_info; }
    void set_compact_cert_info(PGM_COMPACT_CERT::INFO info) { m_compact_cert_info = info; }
    bool is_read_device_info() const { return m_read_device_info; }
    void set_read_device_info(bool on) { m_read_device_info = on; }
    bool is_program_pr_pubkey() const { return m_program_pr_pubkey; }
    void set_program_pr_pubkey(bool on) { m_program_pr_pubkey = on; }

    // Image flags seen through the element; an image must be loaded.
    bool compress_bitstream() const;
    bool decompress_pr_bitstream() const;
    bool decrypt_pr_bitstream() const;
    void set_compress_bitstream(bool on);
    void set_decompress_pr_bitstream(bool on);
    void set_decrypt_pr_bitstream(bool on);
    // Key buffer 0 or 1 is set, or a .bek key file is named.
    bool encrypt_bitstream() const;

    // Writes the image as a programming object file (an indirect
    // configuration file for an image with a serial-flash-loader secondary
    // image) to path, or to the element's own path when path is empty; with
    // secondary, for the first flash device. With write_clamp the image's
    // ISP clamp entries are first rebuilt from the boundary-scan register.
    // An image must be loaded. False, posted, when writing fails.
    bool write_pof(bool write_clamp, const FIO_PATH& path, bool secondary);

    // Flash devices behind a loader (the parts used by the file output).
    // The device of flash image `flash` (several flash devices) or of the
    // single secondary image; null without an image or when the name is not
    // in the device list.
    const DIZ_IVOICE* get_sec_device(uint32_t flash) const;
    // "CFI_512MB" -> "NAND_512MB"; a name without "CFI_" is returned as is.
    static std::string convert_cfi_name_to_nand(std::string name);
    // "CFI_512MB" -> "QSPI_512Mb", "CFI_1GB" -> "QSPI_1Gb".
    static std::string convert_cfi_name_to_qspi(std::string name);

    // Child flash devices behind a flash loader (pgmio_chain_flash.cpp).
    // Without a programming image the state queries answer 0 / false and
    // the setters do nothing. A child index counts the pages of all flash
    // devices in list order; with several flash devices flash device f
    // owns the child slots 16*f .. 16*f + 15.
    void add_one_flash_device();
    uint32_t get_number_of_flash_device() const;
    void set_number_of_flash_device(uint32_t n);
    bool is_multiple_flash() const;
    void set_multiple_flash_true();
    uint32_t get_flash_index() const;
    void set_flash_index(uint32_t index);
    // The number of child images set up (one per flash device).
    uint32_t get_n_child_images() const { return m_n_children; }
    uint32_t get_n_children(PGM_POF_BLOCK block) const;
    uint32_t get_n_children_in_one_flash(uint32_t flash) const;
    uint32_t get_n_page_before_flash_index(uint32_t flash) const;
    uint32_t get_actual_flash_page_index(uint32_t child) const;
    uint32_t get_blocks_n_children(uint32_t block_mask) const;
    // One serial (or SD/MMC) flash device behind a serial loader.
    bool setup_child_device(std::string* name, uint32_t op_mask, bool sfl);
    // One CFI, quad-SPI or NAND flash device behind a parallel loader.
    bool setup_cfi_child_device(std::string* name, uint32_t op_mask, bool add_page);
    // The same, then the data of its child from a file; false when the
    // file cannot be attached (posted).
    bool setup_cfi_child_device(std::string name, FIO_PATH& file);
    // The data of flash device `flash` of a multiple-flash element.
    bool setup_cfi_child_device(std::string name, FIO_PATH& file, uint32_t flash);
    // `count` flash devices, one per name / all of one name. More than 16
    // flash devices, or a name the device list does not hold, are refused
    // (posted, false) before anything changes.
    bool setup_cfi_child_devices(std::vector<std::string> names, uint32_t op_mask, uint32_t count);
    bool setup_cfi_child_devices(std::string* name, uint32_t op_mask, uint32_t count);
    bool set_sec_device_name(std::string name);
    bool set_last_sec_device_name(std::string name, uint32_t flash);
    uint32_t get_child_operation_mask(uint32_t child) const;
    void set_child_operation_mask(uint32_t mask, uint32_t child);
    void set_last_child_operation_mask(uint32_t mask, uint32_t child, uint32_t slot);
    void get_child_filename(uint32_t child, FIO_PATH& path) const;
    void set_child_filename(uint32_t child, FIO_PATH& path);

    // Flash pages and mappings of the children (pgmio_chain_flash_pages.cpp).
    // Rebuilds the flash mapping from the option bits read back into flash
    // image 0; a table that does not fit the flash is refused (posted).
    void merge_cfi_bitfield();
    // 0 recorded, 1 the option bits do not fit or describe no pages, 2 they
    // overlap the NAND reserved block.
    uint32_t set_child_option_address(int32_t slot, uint32_t address, bool check, uint32_t flash);
    void merge_flash_mapping(const PGMIO_BITFIELD* other, uint32_t flash);
    void merge_flash_mapping_cdf(const PGMIO_BITFIELD* other, const PGMIO_FLASH_MAPPING* mapping, uint32_t flash);
    bool load_child_data(FIO_PATH& file, bool keep_flash_image, uint32_t flash);
    int32_t find_cfi_device_page();
    uint32_t get_child_bitstream_size(uint32_t child, PGM_POF_BLOCK block) const;
    uint64_t get_child_qword_bitstream_size(uint32_t child, PGM_POF_BLOCK block) const;
    uint32_t get_child_start_addr(uint32_t child, PGM_POF_BLOCK block) const;
    PGMIO_FLASH_MAP_DATA_TYPE get_child_flash_map_type(uint32_t child, PGM_POF_BLOCK block) const;
    bool is_child_locked(uint32_t child) const;
    uint32_t get_blocks_child_bitstream_size(uint32_t child, uint32_t block_mask) const;
    uint32_t get_blocks_child_start_addr(uint32_t child, uint32_t block_mask) const;
    std::string get_child_user_display_name(uint32_t child) const;
    uint32_t get_child_checksum(uint32_t child, bool option_area, bool per_flash) const;
    uint32_t get_checksum(bool option_area) const;
    bool has_pfl_pof_child() const;
    bool has_sfl_jic_child() const;

    // Device-family traits.
    // File kinds by the programming file's extension (any case).
    bool is_rbf() const;
    // A JIC file; with an image, its secondary image must be an SFL image.
    bool is_sfl() const;
    void set_sfl(bool on);
    // The current secondary image targets a parallel flash loader.
    bool is_pfl() const;
    // The image's PFL flag (with a device).
    bool supports_pfl() const;
    // The device supports a serial flash loader (its information's flag, or
    // the ini switch it names, default off).
    bool supports_sfl() const;
    // Whether the device's SFL helper names use its POF id and JTAG id;
    // sfl_enabled tells whether an SFL may be used. device must not be null.
    static bool is_pofid_jtagid_based_sfl_grammar(const DIZ_IVOICE* device, bool& sfl_enabled);
    // An EKP file; without include_keldravonn not for the flash-based family.
    bool is_ekp(bool include_keldravonn) const;
    // Flash-based family (KELDRAVONN) tests; the out flag (may be null) is
    // set to true when the device is of that family.
    bool is_ekp_keldravonn(bool* is_keldravonn) const;
    bool is_sram_keldravonn(bool* is_keldravonn) const;
    // An element of the flash-based family holding a device image (with
    // file_check: a programming object file).
    bool is_keldravonn(bool file_check) const;
    // Whether the 4-byte feature id fits the device variant of the
    // flash-based family (true for other devices and an all-zero id); with
    // report a mismatch is posted.
    bool check_kdv_fid(const uint8_t* feature_id, bool report) const;
    // A raw binary file whose list 0 holds a provisioning descriptor.
    bool is_device_provision_bitstream() const;
    // The device's first programming record allows compression.
    bool bitstream_compression_allowed() const;
    bool has_pr_regions_vertically_overlapped() const;
    bool is_advanced_family() const;
    bool supports_ekp() const;
    // The device supports the key tool's .blk files.
    bool supports_blk() const;
    // Special treatments of the engineering-sample dies of the fifth
    // generation (kinds 0..4) and of the OLMENV / VELDRINV families (kind 1),
    // steered by ini switches.
    bool olmenves_special_treat(uint32_t kind) const;
    bool ov_vv_special_treat(uint32_t kind) const;
    // The device's code of an instruction; the clamp variant of instruction
    // 5 when the register clamps and the operation mask asks for it.
    const PGM_BIT_ARRAY& instr(PGM_INSTR_NAME name) const;
    // The option-register field 131 (partial reconfiguration) is set.
    bool is_pr_image() const;
    // A CvP core image (option field 106); with check_hps not for an SRAM
    // object file compiled for HPS-first configuration.
    bool is_cvp_pcie_image(bool check_hps) const;
    // Whether the ICB backups of a flash-based-family image are consistent;
    // stores the answer (is_good_keldravonn) and returns it OR default_value.
    bool check_kdv_integrity(bool default_value);

    // Programming-file information.
    // The JTAG user code (0 without a file); the stored one, not recomputed.
    uint32_t get_usercode() const;
    // Recomputes the image's user code from its data (with a file).
    void get_usercode_from_pof();
    uint32_t get_sfl_image_checksum(bool option_area) const;
    // Checksum of the key file in fuse path 0 (".bky" only; else 0).
    uint32_t get_fuse_checksum() const;
    // One option-register field into buffer (bit i to bit i%8 of byte i/8).
    // False when it cannot be read; a buffer too small leaves the needed bit
    // count in n_bits.
    bool get_bitstream_option_data(PGMIO_PCF_OPTIONS_ENUM option, char* buffer, uint32_t n_bytes,
                                   uint32_t* n_bits) const;
    // The same for an option type of the frame-bits generator's option bits.
    bool get_bitstream_fbgen_option_data(uint32_t option, char* buffer, uint32_t n_bytes, uint32_t* n_bits) const;
    // Writes an option of the generator's option bits into the option frame
    // of list 0; written receives the number of bits written.
    bool modify_option_bit(uint32_t option, uint8_t* value, uint32_t n_bytes, uint32_t& written);
    // Bits of bit-vector list index (0 or 1).
    uint32_t get_bitstream_size(bool skip_first, uint8_t index) const;
    // The serial configuration device behind the element (the device of its
    // first flash device, or the cascaded device its child names), or null.
    const DIZ_IVOICE* get_asc_dev_info(uint32_t& cascaded_count) const;
    uint32_t get_asc_mode_info() const;
    // The NAND reserved block of the flash mapping (of flash image `index`
    // when there are several); false when none is in use.
    bool get_nrb_info(uint32_t& start, uint32_t& size, uint32_t index) const;
    // The block holding the ICB backup of a flash-based-family image.
    PGM_FLASH_BLOCK_TYPE get_icb_backup_block(uint32_t* address, bool* dual_image, PGMIO_CONFIG_SCHEME* scheme) const;
    // A 16-byte ICB backup record with its letters and CRC-16.
    static bool check_icb_backup_integrity(const uint8_t* data);
    // The speed-mode helper image of a device; true when the file exists.
    static bool get_pof_speedmode_image(const DIZ_IVOICE* device, std::string& path);

    // Security settings.
    // Stores hexadecimal digit `index` (1-based, most significant first).
    bool set_key_char(PGM_AES_KEY_TYPE type, uint32_t index, char character);
    void set_key_for_pr(const uint8_t* key, PGM_AES_KEY_TYPE type);
    // The key as hexadecimal text (types 0 and 1 only).
    bool get_key_string(PGM_AES_KEY_TYPE type, std::string& text, bool msb_first) const;
    bool check_confirm_key(PGM_AES_KEY_TYPE type) const;
    // Builds a new IV (zero when nothing is encrypted).
    void initialize_iv();
    bool import_iv() const;
    void set_imported_iv_data(const uint8_t* init_iv, const uint8_t* swizzled_iv, uint32_t n_iv_bits);
    uint8_t* get_imported_init_iv() const;
    uint8_t* get_imported_swizzled_iv() const;
    static DIZ_IVOICE_SECURITY_KEY_STORAGE_ENUM convert_device_security_key_storage_str_to_enum(
        const std::string& text);
    void set_device_security_key_storage(const std::string& text)
    {
        m_device_security_key_storage = convert_device_security_key_storage_str_to_enum(text);
    }
    static DIZ_IVOICE_PUF_TYPE_ENUM convert_puf_type_to_enum(const std::string& text);
    static bool get_puf_storage_wrap_enums(PGM_COMPACT_CERT::SUBTYPE subtype,
                                           DIZ_IVOICE_PUF_WRAPPED_KEY_STORAGE_ENUM& storage,
                                           DIZ_IVOICE_PUF_WRAP_SELECTION_ENUM& wrap);
    // Prepares external signing: command receives the program and its
    // arguments, one per entry (run without a shell).
    bool get_signing_settings(std::vector<std::string>& command, std::string& key_file, const std::string& file_name,
                              bool& key_file_is_temporary, bool quiet) const;
    void set_security(uint16_t security);
    bool is_jtag_disabled() const;
    bool is_support_sdos() const;
    bool is_support_vab() const;

private:
    // Elements are handled through pointers only.
    PGM_CHAIN_ELEMENT(const PGM_CHAIN_ELEMENT&) = delete;
    PGM_CHAIN_ELEMENT& operator=(const PGM_CHAIN_ELEMENT&) = delete;

    // Zeroes and releases one key buffer with its mapping.
    void release_key_buffer(int type);
    // The image of a secure-device-manager helper, made by the frame-bits
    // generator; the image handed out is the caller's.
    static bool generate_sdm_helper_bitfield(const DIZ_IVOICE* device, const FIO_PATH& path, PGMIO_BITFIELD** bitfield);
    // The file form of create_chain_element on an element known not null.
    bool load_programming_file(bool pcf_tree, const FIO_PATH* search_path, bool create_pgm_bitstream,
                               PGMIO_CONFIG_SCHEME scheme, bool short_missing_message, bool precheck_flag);
    void create_flash_map_from_bitfield();

    // Group 1: identity and operations.
    const DIZ_IVOICE* m_device = nullptr;
    uint32_t m_operation_mask = 0;
    uint32_t m_prpof_operation_mask = 0;
    uint32_t m_fuse_operation_mask = 0;
    int32_t m_position = 0;

    // Group 2: loaded data objects (owned).
    std::unique_ptr<PGMIO_BITFIELD> m_bitfield;
    std::unique_ptr<PGMIO_BITFIELD> m_pre_merged_bitfield;
    std::unique_ptr<PGMIO_PR_MASK> m_pr_mask;
    std::unique_ptr<PGMIO_REGION_MASK> m_preservation_mask;
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> m_sensitivity_map;

    // Group 3: file paths and the partial-reconfiguration element.
    FIO_PATH m_path;
    FIO_PATH m_helper_path;
    FIO_PATH m_prpof;
    FIO_PATH m_smsf_path;
    FIO_PATH m_pr_base_sof_path;
    std::unique_ptr<PGM_CHAIN_ELEMENT> m_pr_element;
    FIO_PATH m_hps_path;
    int64_t m_filetime = 0;

    // Group 4: JTAG work arrays, records, names, boundary scan.
    PGM_BIT_ARRAY m_pdata;
    PGM_BIT_ARRAY m_vdata;
    PGM_BIT_ARRAY m_edata;
    PGM_BIT_ARRAY m_mask;
    std::unique_ptr<PGMIO_PCF_INFO> m_pcf_info;
    std::string m_user_display_name;
    std::string m_device_full_name;
    std::unique_ptr<PGM_JTAG_BSR> m_jtag_bsr;  // built on demand
    FIO_PATH m_ips_path;
    FIO_PATH m_ekp_path;
    FIO_PATH m_fuse_paths[N_FUSE_PATHS];
    FIO_PATH m_bek_path;
    FIO_PATH m_bky_path;
    FIO_PATH m_password_path;

    // Group 5: child slots (all 256 exist from construction on).
    std::unique_ptr<std::unique_ptr<PGM_CHILD_CHAIN_ELEMENT>[]> m_children;

    // Group 6: keys and IVs.
    uint32_t m_n_key_bits = 0;
    uint32_t m_n_keys = 0;
    uint8_t* m_keys[PGM_AES_KEY_TYPE_COUNT] = {};  // locked key pages
    uint8_t* m_iv = nullptr;                       // owned
    uint8_t* m_swizzled_iv = nullptr;              // owned
    uint32_t m_n_iv_bits = 0;
    FIO_PATH m_gen_bkcrypt_blk_path;
    FIO_PATH m_bkcrypt_blk_path;
    FIO_PATH m_kpf_path;
    FIO_PATH m_keyf1_path;
    FIO_PATH m_keyf2_path;
    std::string m_key1_id;
    std::string m_key2_id;

    // Group 7: bit-vector lists and configuration scheme.
    BV_LIST* m_bv_lists[MAX_BV_LIST_COUNT] = {};  // owned with their vectors
    uint32_t m_bv_list_crc_value = 0xFFFFFFFFu;
    PGMIO_CONFIG_SCHEME m_bitstream_mode = PGMIO_CONFIG_ILLEGAL;

    // Groups 8-10: flags.
    bool m_initiate_config : 1 = false;
    bool m_back_ground_prog : 1 = false;
    bool m_hps_data_encryption : 1 = false;
    bool m_add_header_to_hps_data : 1 = false;
    bool m_bkcrypt_lockto : 1 = false;
    bool m_gen_bkcrypt_lockto : 1 = false;
    bool m_generate_key_prog_file : 1 = false;
    bool m_use_config_io : 1 = false;
    bool m_es_device : 1 = false;
    bool m_es_pof : 1 = true;
    bool m_allow_confdone_ignore : 1 = true;
    bool m_sfl_ip_present : 1 = false;
    bool m_has_sfl_child : 1 = false;
    bool m_pfl_ip_present : 1 = false;
    bool m_qpfl_ip_present : 1 = false;
    bool m_npfl_ip_present : 1 = false;
    bool m_pr_ip_present : 1 = false;
    bool m_pfl_use_crc_check : 1 = false;
    bool m_has_pfl_child : 1 = false;
    bool m_has_qpfl_child : 1 = false;
    bool m_has_npfl_child : 1 = false;
    bool m_has_ufp_child : 1 = false;

    // Group 11: UFP numbers, fourth flag byte, children, addresses.
    int32_t m_ufp_instance_id = 0;
    uint32_t m_ufp_base_address = 0;
    uint32_t m_ufp_csr_base_address = 0;
    bool m_configure_volatile_security_key : 1 = true;
    bool m_bsr_incomplete_warned : 1 = false;
    bool m_cvp_pcie_enabled : 1 = false;
    bool m_use_unified_engine : 1 = false;
    bool m_seu_recovery_enabled : 1 = false;
    bool m_use_gfpdb : 1 = false;
    uint32_t m_n_children = 0;
    uint32_t m_option_addresses[MAX_CHILDREN] = {};
    bool m_has_option_address[MAX_CHILDREN] = {};
    uint32_t m_pgme_max_nrb_addr = 0xFFFFFFFFu;
    uint32_t m_pgme_nrb_start_addr = 0xFFFFFFFFu;
    uint32_t m_pgme_nrb_end_addr = 0xFFFFFFFFu;
    uint64_t m_key_handles[PGM_AES_KEY_TYPE_COUNT] = {INVALID_KEY_HANDLE, INVALID_KEY_HANDLE, INVALID_KEY_HANDLE,
                                                      INVALID_KEY_HANDLE};

    // Group 12: partial-reconfiguration counters and cached values.
    uint32_t m_pr_load_count = 0;
    uint32_t m_pr_write_count = 0;
    uint32_t m_pr_read_count = 0;
    uint32_t m_cram_non_k4_frame_size = 0;
    uint32_t m_eram_size = 0;
    uint32_t m_lutram_size = 0;
    bool m_cram_pr_fail_to_write_last_frame = false;
    int32_t m_smh_type = -1;
    ERAM_INFO* m_eram_info = nullptr;    // owned array
    ERAM_INFO* m_lutram_info = nullptr;  // owned array
    uint32_t m_n_k4_info = 0xFFFFFFFFu;
    uint32_t* m_k4_info = nullptr;  // owned array
    uint32_t m_edcrc_div = 0;
    uint32_t m_edcrc_delay = 0xFFFFFFFFu;
    uint32_t m_minimum_emr_interval = 0;
    std::vector<uint32_t>** m_k4_cram_map = nullptr;  // owned array of owned entries
    uint32_t m_n_cram_map = 0;
    bool m_internal_scrubbing = false;
    bool m_internal_scrubbing_determined = false;
    FIO_PATH m_hps_iocsr_file;

    // Group 13: clocks, generator access, encryption options.
    bool m_auto_search_file = false;
    bool m_ext_spi_clk = false;
    uint32_t m_fast_spi_clk = 0;
    bool m_good_keldravonn = false;
    std::unique_ptr<PGMIO_FBGEN_BIT_ACCESS> m_bit_access;
    bool m_skip_eram_if_necessary = true;
    bool m_external_encryption = false;
    PGM_BKCRYPT_SECURITY_OPTS m_bkcrypt_security_opts = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    PGM_SIGNING_TOOL_SETTINGS m_signing_tool;
    bool m_prevent_bitstream_recreation = false;
    uint8_t* m_isp_clamp_bsr_data = nullptr;  // owned
    uint32_t m_isp_clamp_bsr_n_bytes = 0;

    // Group 14: SRAM object file and device information.
    std::unique_ptr<BITASM_SOF_DEVICE_INFO> m_bitasm_device_info;
    std::string m_fw_source;
    bool m_file_header_read = false;
    uint16_t m_file_crc = 0;
    std::string m_file_creator;
    std::string m_file_comment;
    std::string m_uid;
    PGMIO_FUSE m_fuse_info;
    DIZ_IVOICE_SECURITY_KEY_STORAGE_ENUM m_device_security_key_storage = DIZ_IVOICE_SECURITY_KEY_STORAGE_NONE;
    PGM_HELPER_TYPE_ENUM m_helper_type = PGM_HELPER_TYPE_FLASH_LOADER;
    bool m_rsu_boot = false;
    bool m_finalize_encryption_later = false;
    bool m_puf_exam_from_flash = false;
    DIZ_IVOICE_PUF_TYPE_ENUM m_device_puf_type = DIZ_IVOICE_PUF_TYPE_NONE;
    PGM_COMPACT_CERT::INFO m_compact_cert_info;
    bool m_read_device_info = false;
    bool m_program_pr_pubkey = false;
};
