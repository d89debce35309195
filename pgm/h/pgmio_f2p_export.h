// The bitstream builder (PGMIO_F2P) with its read-only view
// (PGMIO_F2P_DATA_ACCESS), typed bitstream sections (PGMIO_BIT_VECTOR), the
// advanced conversion options and the advanced dynamic compressor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pgmio_cpf_advanced_options_export.h"
#include "pgmio_option_enums.h"

class DIZ_IVOICE;
class FIO_PATH;
class PGM_CHAIN_ELEMENT;
class PGMIO_BITFIELD;
class PGMIO_CCF;
class PGMIO_FBGEN_PROXY;
class PGMIO_PCF_OPTIONS;
class PGMIO_K4_II_STAGE;
class PGMIO_K4_I_STAGE_ADDR;
enum DEV_FAMILY_ENUM : int;
class PGMIO_BREVAKO_CONSTANTS;
struct NPCF_DYN_DATA;             // option-bits description of the outside frame-bits generator
struct PGMALGO_TRACE_LOG_PACKET;  // one packet of an algorithm's trace log (prog_algorithms)

// Kind of a bitstream section (display names in PGMIO_BIT_VECTOR_TYPE_NAMES).
enum PGMIO_BIT_VECTOR_TYPE : int {
#define PGMIO_BIT_VECTOR_TYPE(name, value, text) name = value,
#include "pgmio_bit_vector_types.def"
#undef PGMIO_BIT_VECTOR_TYPE
    PGMIO_BIT_VECTOR_TYPE_COUNT
};

// The AES modes of the builder's in-process encryption (1..4).
enum PGMIO_AES_MODE : int { PGMIO_AES_MODE_1 = 1, PGMIO_AES_MODE_2 = 2, PGMIO_AES_MODE_3 = 3, PGMIO_AES_MODE_4 = 4 };

// The eleven security options of the key-file encryption tool (as the chain
// element holds them).
typedef std::array<uint32_t, 11> PGM_BKCRYPT_SECURITY_OPTS;

// Checksum kinds of PGMIO_F2P::calculate_crc.
enum PGMIO_CRC_TYPE : int { PGMIO_CRC_FRAME = 0, PGMIO_CRC_EDCRC = 1 };

// ---------------------------------------------------------------------------
// One typed bitstream section: bit i is bit (i mod 8) of byte i / 8.
// ---------------------------------------------------------------------------
// The bytes of a bit vector: its own, or a place in a block shared with
// other vectors (kept alive by each of them). A copy always owns its bytes.
class PGMIO_BIT_VECTOR_BYTES {
public:
    PGMIO_BIT_VECTOR_BYTES() = default;
    PGMIO_BIT_VECTOR_BYTES(size_t n, uint8_t value) : m_own(n, value) {}
    PGMIO_BIT_VECTOR_BYTES(std::shared_ptr<uint8_t[]> block, uint8_t* at, size_t n)
        : m_block(std::move(block)), m_view(at), m_view_size(n)
    {}
    PGMIO_BIT_VECTOR_BYTES(const PGMIO_BIT_VECTOR_BYTES& other) : m_own(other.data(), other.data() + other.size()) {}
    PGMIO_BIT_VECTOR_BYTES& operator=(const PGMIO_BIT_VECTOR_BYTES& other)
    {
        if (this != &other) assign(other.data(), other.data() + other.size());
        return *this;
    }
    PGMIO_BIT_VECTOR_BYTES(PGMIO_BIT_VECTOR_BYTES&& other) noexcept { swap(other); }
    PGMIO_BIT_VECTOR_BYTES& operator=(PGMIO_BIT_VECTOR_BYTES&& other) noexcept
    {
        PGMIO_BIT_VECTOR_BYTES gone;
        gone.swap(other);
        swap(gone);
        return *this;
    }
    ~PGMIO_BIT_VECTOR_BYTES() = default;

    uint8_t* data() { return m_view != nullptr ? m_view : m_own.data(); }
    const uint8_t* data() const { return m_view != nullptr ? m_view : m_own.data(); }
    size_t size() const { return m_view != nullptr ? m_view_size : m_own.size(); }
    void assign(size_t n, uint8_t value)
    {
        leave_block();
        m_own.assign(n, value);
    }
    void assign(const uint8_t* first, const uint8_t* last)
    {
        std::vector<uint8_t> bytes(first, last);  // the source may be this vector's own bytes
        leave_block();
        m_own.swap(bytes);
    }

private:
    void swap(PGMIO_BIT_VECTOR_BYTES& other) noexcept
    {
        m_own.swap(other.m_own);
        m_block.swap(other.m_block);
        std::swap(m_view, other.m_view);
        std::swap(m_view_size, other.m_view_size);
    }
    void leave_block()
    {
        m_block.reset();
        m_view = nullptr;
        m_view_size = 0;
    }
    std::vector<uint8_t> m_own;
    std::shared_ptr<uint8_t[]> m_block;
    uint8_t* m_view = nullptr;
    size_t m_view_size = 0;
};

class PGMIO_BIT_VECTOR {
public:
    // n_bits bits, all clear (the filled form with fill false).
    PGMIO_BIT_VECTOR(uint32_t n_bits, PGMIO_BIT_VECTOR_TYPE type) : PGMIO_BIT_VECTOR(n_bits, false, type) {}
    // n_bits bits, all set when fill is true, else all clear.
    PGMIO_BIT_VECTOR(uint32_t n_bits, bool fill, PGMIO_BIT_VECTOR_TYPE type);
    // n_bits (at most 32) bits of value.
    PGMIO_BIT_VECTOR(uint32_t n_bits, uint32_t value, PGMIO_BIT_VECTOR_TYPE type);
    PGMIO_BIT_VECTOR(uint32_t n_bits, int value, PGMIO_BIT_VECTOR_TYPE type)
        : PGMIO_BIT_VECTOR(n_bits, static_cast<uint32_t>(value), type)
    {}
    // n_bits bits from a text of '0' and '1' (character i is bit i).
    PGMIO_BIT_VECTOR(uint32_t n_bits, const std::string& binary_string, PGMIO_BIT_VECTOR_TYPE type);
    // n_bits bits at the place at of a block shared with other vectors (see
    // zeroed_block); the bits are the block's as they are.
    PGMIO_BIT_VECTOR(uint32_t n_bits, PGMIO_BIT_VECTOR_TYPE type, std::shared_ptr<uint8_t[]> block, uint8_t* at)
        : m_bit_size(n_bits), m_data(std::move(block), at, (uint64_t(n_bits) + 7) / 8), m_type(type)
    {}
    // A zeroed block of n_bytes for vectors that share it. Large blocks come
    // straight from the system, which hands them out zeroed, on huge-page
    // boundaries: the frames of a large image are neither cleared by the
    // program nor faulted in 4 KiB at a time.
    static std::shared_ptr<uint8_t[]> zeroed_block(size_t n_bytes);
    // A deep copy: contents, padding, type, counts and every flag (the copy
    // of a vector in a shared block owns its bytes).
    PGMIO_BIT_VECTOR(const PGMIO_BIT_VECTOR& other) = default;
    // Assignment is a real deep copy (it used to leave the target unchanged).
    PGMIO_BIT_VECTOR& operator=(const PGMIO_BIT_VECTOR& other) = default;
    PGMIO_BIT_VECTOR(PGMIO_BIT_VECTOR&&) noexcept = default;
    PGMIO_BIT_VECTOR& operator=(PGMIO_BIT_VECTOR&&) noexcept = default;
    ~PGMIO_BIT_VECTOR() = default;

    // Replaces the contents by the first (n_bits + 7) / 8 bytes of data.
    void reset_data(uint32_t n_bits, const uint8_t* data);

    uint32_t get_bit_size() const { return m_bit_size; }
    uint8_t* get_base_address() { return m_data.data(); }
    const uint8_t* get_base_address() const { return m_data.data(); }
    uint32_t get_byte_size() const { return static_cast<uint32_t>(m_data.size()); }

    uint32_t get_padding() const { return m_padding; }
    void set_padding(uint32_t padding) { m_padding = padding; }
    uint32_t get_n_valid_last_cmp_bits() const { return m_n_valid_last_cmp_bits; }
    void set_n_valid_last_cmp_bits(uint32_t n) { m_n_valid_last_cmp_bits = n; }
    uint32_t get_fbgen_block_type() const { return m_fbgen_block_type; }
    void set_fbgen_block_type(uint32_t type) { m_fbgen_block_type = type; }
    PGMIO_BIT_VECTOR_TYPE get_type() const { return m_type; }
    void set_type(PGMIO_BIT_VECTOR_TYPE type) { m_type = type; }

    bool is_advanced_family() const { return m_advanced_family; }
    void set_advanced_family(bool on) { m_advanced_family = on; }
    bool is_encrypted_compressed() const { return m_encrypted_compressed; }
    void set_encrypted_compressed(bool on) { m_encrypted_compressed = on; }
    bool is_dev_cfg_encrypted_compressed() const { return m_dev_cfg_encrypted_compressed; }
    void set_dev_cfg_encrypted_compressed(bool on) { m_dev_cfg_encrypted_compressed = on; }
    bool is_encrypted_only() const { return m_encrypted_only; }
    void set_encrypted_only(bool on) { m_encrypted_only = on; }
    bool is_dev_cfg_encrypted_only() const { return m_dev_cfg_encrypted_only; }
    void set_dev_cfg_encrypted_only(bool on) { m_dev_cfg_encrypted_only = on; }
    bool is_compressed_only() const { return m_compressed_only; }
    void set_compressed_only(bool on) { m_compressed_only = on; }
    bool is_dev_cfg_compressed_only() const { return m_dev_cfg_compressed_only; }
    void set_dev_cfg_compressed_only(bool on) { m_dev_cfg_compressed_only = on; }

    // Destination bit (dst_bit + i) = source bit (src_bit + i), complemented
    // when keep is false, for i < n_bits.
    static void bit_copy(const uint8_t* src, uint64_t src_bit, uint8_t* dst, uint64_t dst_bit, uint64_t n_bits,
                         bool keep = true);
    // As bit_copy, the source taken from its last bit down.
    static void reverse_bit_copy(const uint8_t* src, uint64_t src_bit, uint8_t* dst, uint64_t dst_bit, uint64_t n_bits,
                                 bool keep = true);
    // Destination bits OR-ed with the source bits (never cleared).
    static void bit_set(const uint8_t* src, uint64_t src_bit, uint8_t* dst, uint64_t dst_bit, uint64_t n_bits);

    // New general sections (the caller deletes them): the vectors' bits back
    // to back; their bytes in list order; their bytes from the last entry to
    // the first. With with_length, four little-endian bytes holding the
    // payload bit count come first. Byte stitching needs whole bytes.
    static PGMIO_BIT_VECTOR* bit_stitch(const std::deque<PGMIO_BIT_VECTOR*>& list);
    static PGMIO_BIT_VECTOR* byte_stitch(const std::deque<PGMIO_BIT_VECTOR*>& list, bool with_length);
    static PGMIO_BIT_VECTOR* reverse_byte_stitch(const std::deque<PGMIO_BIT_VECTOR*>& list, bool with_length);

private:
    uint32_t m_bit_size = 0;
    PGMIO_BIT_VECTOR_BYTES m_data;
    uint32_t m_padding = 0;
    PGMIO_BIT_VECTOR_TYPE m_type = PGMIO_OPTION_FRAME;
    uint32_t m_n_valid_last_cmp_bits = 0;
    uint32_t m_fbgen_block_type = 0;
    bool m_advanced_family = false;
    bool m_encrypted_compressed = false;
    bool m_dev_cfg_encrypted_compressed = false;
    bool m_encrypted_only = false;
    bool m_dev_cfg_encrypted_only = false;
    bool m_compressed_only = false;
    bool m_dev_cfg_compressed_only = false;
};

// A bitstream as a list of sections; who owns the sections depends on who
// built the list.
using PGMIO_BV_LIST = std::deque<PGMIO_BIT_VECTOR*>;

// The flash bytes one item of a conversion job covers (both 0xFFFFFFFF for
// a page of SRAM object files, whose place is decided later).
struct PGMIO_BLOCK_USAGE_TRACKER {
    uint32_t start_address = 0xFFFFFFFFu;
    uint32_t end_address = 0xFFFFFFFFu;
};

// ---------------------------------------------------------------------------
// One page of a configuration device in memory: one bit-vector list per
// data line, each in reverse bitstream order (the start of the data at the
// back). The page owns every vector of its lines.
// ---------------------------------------------------------------------------
class PGMIO_LOGICAL_PAGE {
public:
    // n_lines empty lines.
    explicit PGMIO_LOGICAL_PAGE(uint32_t n_lines) : m_lines(n_lines) {}
    PGMIO_LOGICAL_PAGE(const PGMIO_LOGICAL_PAGE&) = delete;
    PGMIO_LOGICAL_PAGE& operator=(const PGMIO_LOGICAL_PAGE&) = delete;
    // Deletes every vector of every line.
    ~PGMIO_LOGICAL_PAGE();

    uint32_t get_n_lines() const { return static_cast<uint32_t>(m_lines.size()); }
    // A copy of line i (the same vector pointers; the page keeps them). Line
    // i must exist (internal error otherwise).
    PGMIO_BV_LIST get_bv_list(uint32_t i) const;
    // Line i takes the pointers of the list; ownership moves to the page.
    // Vectors the line held before and the list does not hold are not
    // deleted: they belong to whoever took them out of the line.
    void set_bv_list(const PGMIO_BV_LIST& list, uint32_t i);

private:
    std::vector<PGMIO_BV_LIST> m_lines;
};

// ---------------------------------------------------------------------------
// The bitstream builder of one device: the frame geometry of its family, the
// CRC tables and the option-frame code.
// ---------------------------------------------------------------------------
class PGMIO_F2P {
public:
    // A builder for a device; name is the element's display name. The
    // geometry comes from the family's control data (frame-bits-generator
    // devices) or from the device's programming record and its family.
    PGMIO_F2P(const DIZ_IVOICE* device, const std::string& name);
    PGMIO_F2P(const PGMIO_F2P& other);
    PGMIO_F2P& operator=(const PGMIO_F2P& other);
    virtual ~PGMIO_F2P();
    // Whether the builder knows the device's family (the generator-flow
    // devices and the families of its geometry table).
    static bool can_build(const DIZ_IVOICE* device);

    void set_device_id(uint32_t id) { m_device_id = id; }
    void set_pgm_mode(PGMIO_CONFIG_SCHEME mode) { m_pgm_mode = mode; }
    void set_force_remote_update_bit(bool on) { m_force_remote_update_bit = on; }
    void set_create_pgm_bitstream(bool on) { m_create_pgm_bitstream = on; }
    void clear_process_redund() { m_process_redund = false; }
    void set_allow_11_redund() { m_allow_11_redund = true; }
    void clear_allow_11_redund() { m_allow_11_redund = false; }
    void set_allow_all_redund() { m_allow_all_redund = true; }
    void clear_allow_all_redund() { m_allow_all_redund = false; }

    NPCF_DYN_DATA* get_fbgen_option_bits() const { return m_fbgen_option_bits.get(); }

    // Appends the source's pointers to the target (both then hold them).
    static void merge_bit_vector_list(PGMIO_BV_LIST* target, const PGMIO_BV_LIST* source);

    // The default value of an option from the device's first programming
    // record: the default bits of every record of that option, the first
    // record's in the lowest bits. Option 135 is 4 for an engineering-sample
    // device of the legacy flow.
    uint32_t get_pcf_option_value(const DIZ_IVOICE* device, PGMIO_PCF_OPTIONS_ENUM option) const;
    // Postamble length in control-block words: options 118, 117, 150 + 19.
    uint32_t calculate_postamble(const DIZ_IVOICE* device) const;
    // The frame bits to invert: "(frame,bit)" items from the settings.
    static std::string get_pgmio_f2p_flip_bits();
    const std::vector<std::pair<int32_t, int32_t>>& get_flip_bits() const { return m_flip_bits; }

    // Builds the element's bitstream into its bit-vector list 0 (lines, when
    // given, receive the layout builders' report lines; ccf may be null).
    // False, posted, when it cannot be built.
    bool create_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* lines, PGMIO_CCF* ccf);
    // The two programmer-bit overrides of the generator flow (decompression
    // flag, JTAG user code), appended to the proxy's bit access; ccf unused.
    void set_programmer_bits_in_fbgen(PGMIO_FBGEN_PROXY* proxy, PGM_CHAIN_ELEMENT* element, PGMIO_CCF* ccf) const;

    // The mask of a bit inside its byte.
    static uint8_t get_frame_bit_physical_mask(uint32_t bit) { return static_cast<uint8_t>(1u << (bit % 8)); }
    // The byte index of a bit of a frame word: word x (width / 8) + bit / 8.
    uint32_t get_frame_word_physical_index(uint32_t word, uint32_t bit) const
    {
        return word * (m_cb_data_width / 8) + bit / 8;
    }
    static uint32_t get_random_frame_filler_bits() { return 0; }

    // The start word of a frame (bitstream builder).
    uint32_t get_frame_start_word(uint32_t frame, bool flag) const;

    uint32_t get_cb_data_width() const { return m_cb_data_width; }
    uint32_t get_frame_bits() const { return m_frame_bits; }
    uint32_t get_n_frames() const { return m_n_frames; }
    uint32_t get_parallel_frame_size() const { return m_parallel_frame_size; }
    uint32_t get_device_id() const { return m_device_id; }
    uint32_t get_frame_padding_bits() const { return m_frame_padding_bits; }
    uint32_t get_frame_start_pad_words() const { return m_frame_start_pad_words; }
    uint32_t get_num_device_postamble_bits() const { return m_num_device_postamble_bits; }
    uint32_t get_num_edcrc_bits() const { return m_n_edcrc_bits; }
    uint32_t get_num_header_bits() const { return m_header_bits; }
    uint32_t get_num_jtag_user_code_bits() const { return m_jtag_user_code_bits; }
    uint32_t get_num_option_preamble_bits() const { return m_option_preamble_bits; }
    uint32_t get_num_option_reg_bits() const { return m_option_reg_bits; }
    uint32_t get_num_parallel_crc_bits() const { return m_parallel_crc_bits; }
    uint32_t get_num_serial_crc_bits() const { return m_n_serial_crc_bits; }
    uint32_t get_option_preamble() const { return m_option_preamble; }
    uint32_t get_option_data_bits() const { return m_option_data_bits; }
    uint32_t get_parallel_option_data_bits() const { return m_parallel_option_data_bits; }
    uint32_t get_frame_parallel_end_padding_bits() const { return m_frame_parallel_end_padding_bits; }
    uint32_t get_n_phantom_bits() const { return m_n_phantom_bits; }
    uint32_t get_fbgen_option_bits_parallel_length() const { return m_fbgen_option_bits_parallel_length; }
    uint32_t get_fbgen_option_bits_end() const { return m_fbgen_option_bits_end; }
    bool is_es_bitstream() const { return m_es_bitstream; }
    bool is_es_device() const { return m_es_device; }

    // ---- Frame layouts ------------------------------------------------------
    // Append the element's bitstream to its bit-vector list 0: the serial
    // layout (every scheme but fast passive parallel) and the FPP layout.
    // messages, when given, may receive the line "CRAM CRC = 0x%08X".
    bool create_serial_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* messages) const;
    bool create_fpp_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* messages) const;
    // Interleaves the first vector of each of eight line deques: byte j, bit
    // l = bit j of line l's vector. pad_sum receives the lines' pad counts.
    // The caller frees the line vectors and the new vector.
    PGMIO_BIT_VECTOR* convert_into_fpp_frame(std::deque<PGMIO_BIT_VECTOR*>* lines, uint32_t& pad_sum) const;
    // The early-sample device configured with a larger device's frames.
    void create_plv1es_adjusted_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* messages) const;
    void create_plv1es_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* messages) const;
    void make_plv1es_cff_frame(PGM_CHAIN_ELEMENT* element) const;

    // ---- Frame order -------------------------------------------------------
    void reverse_address_counter_frames(PGMIO_BV_LIST* list) const;
    void olmenv_reverse_address_counter_frames(PGMIO_BV_LIST* list) const;
    void remove_memory_frames(PGMIO_BV_LIST* list) const;
    // The frame number the flip list uses for a frame index, with the bits
    // of the flip list for it in out.
    uint32_t get_flipped_bits_list(uint32_t frame, DEV_FAMILY_ENUM family, std::list<uint32_t>& out) const;
    void flip_frame_bits(PGMIO_BIT_VECTOR* frame, std::list<uint32_t>& bits, uint32_t offset, uint32_t frame_number,
                         bool redundancy) const;
    uint32_t get_frame_start_pad_words(bool redundancy) const;
    // Sets bit 7 of some of 16 bytes so that the frame range's CRC-16 is 0.
    void hack_last_morva_frame_edcrc(uint8_t* data, uint32_t start_bit, uint32_t n_bits) const;

    // ---- CFF and CBI header frames ------------------------------------------
    void make_cff_frame(PGM_CHAIN_ELEMENT* element) const;
    void make_cbi_header_frame(const PGMIO_BITFIELD* image, uint8_t* data, unsigned long length,
                               bool ignore_id_check_default, bool ignore_condone) const;

    // ---- Redundancy frames ---------------------------------------------------
    std::vector<PGMIO_K4_II_STAGE*>* engage_k4_red(const std::map<uint16_t, std::vector<PGMIO_K4_II_STAGE*>*>* map,
                                                   uint32_t frame) const;
    void create_k4_red_frame(const PGMIO_BITFIELD* image, const std::vector<PGMIO_K4_II_STAGE*>* entries,
                             const PGMIO_BIT_VECTOR* frame, uint8_t* red_data) const;
    uint8_t k4_encoding(const PGMIO_BITFIELD* image, const std::vector<PGMIO_K4_I_STAGE_ADDR*>* list,
                        uint8_t dist) const;

    // ---- Partial reconfiguration ---------------------------------------------
    // Sets, in an image-shaped mask, every mode bit of the device's LUTRAM
    // blocks.
    void generate_mlab_mode_mask_for_pr(std::vector<uint8_t>* mask) const;

    // ---- CRCs ---------------------------------------------------------------
    uint16_t get_crc16_table_entry(uint8_t i) const { return m_crc16_table[i]; }
    uint8_t get_crc16_reverse_table_entry(uint8_t i) const { return m_crc16_reverse_table[i]; }
    // One step of the table CRC-16 (reflected 0xA001).
    uint16_t single_crc(uint16_t crc, uint8_t byte) const;
    // Reflected CRC-8 (x^8 + x^4 + 1) of n_bits bits from start_bit.
    uint8_t calculate_crc8(const uint8_t* data, uint32_t start_bit, uint32_t n_bits, uint8_t init) const;
    // The frame or error-detection CRC of the device's family.
    uint32_t calculate_crc(const uint8_t* data, uint32_t start_bit, uint32_t n_bits, PGMIO_CRC_TYPE type) const;
    // Column-wise CRC-32 (0xF4ACFB13 reflected, no final XOR) over the
    // parallel-frame-size words of a frame, data line by data line from the
    // highest; n_bits is not used.
    uint32_t calculate_crc32_reverse(const uint8_t* data, uint32_t start_bit, uint32_t n_bits, uint32_t init) const;
    // Bit-serial reflected CRC-32 (0xF4ACFB13) of n_bits bits from bit 0.
    static uint32_t calculate_hps_crc(const uint8_t* data, uint32_t n_bits, uint32_t init);
    // The error-detection CRC of one frame of the image.
    uint32_t calculate_edcrc(const PGMIO_BITFIELD* bitfield, const PGMIO_BIT_VECTOR* frame, uint32_t frame_index,
                             uint32_t start_bit, uint32_t n_bits) const;
    uint32_t calculate_edcrc_for_pr(const PGM_CHAIN_ELEMENT* element, const PGMIO_BIT_VECTOR* frame,
                                    uint32_t frame_index, uint32_t start_bit, uint32_t n_bits) const;
    uint32_t calculate_lutram_edcrc(const PGMIO_BITFIELD* bitfield, const PGMIO_BIT_VECTOR* frame, uint32_t start_bit,
                                    uint32_t n_bits, uint32_t location) const;
    // Accumulates the CRAM CRC (reflected CRC-32 0xEDB88320) of one
    // byte-wide frame into *crc.
    void calculate_plv_cram_crc(const uint8_t* data, uint32_t start_bit, uint16_t frame_index, uint32_t n_bits,
                                uint32_t* crc) const;

    // ---- Option frames ------------------------------------------------------
    void make_option_frame(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element, uint32_t count, bool krds_check_default,
                           bool force_condone_check_off, bool ignore_condone_checks, bool skip_divisor_check) const;
    static void copy_option_data(uint8_t* frame, uint32_t addr, uint8_t mask, uint32_t n_bits, uint32_t value,
                                 uint32_t cb_data_width);
    static void copy_option_data(uint8_t* frame, uint32_t addr, uint32_t n_bits, const uint8_t* data, uint8_t mask,
                                 uint32_t cb_data_width);
    static void copy_option_data(uint8_t* frame, uint32_t addr, uint8_t mask, uint32_t n_bits, const uint8_t* data,
                                 uint32_t first_data_bit, uint32_t cb_data_width);
    // The option's bits (a new buffer the caller deletes with delete[]), or
    // null when no record has the option.
    uint8_t* get_option_data(const PGMIO_BIT_VECTOR* frame, PGMIO_PCF_OPTIONS_ENUM option, uint32_t cb_data_width,
                             uint32_t& total_bits) const;
    uint32_t get_option_data(const PGMIO_BIT_VECTOR* frame, PGMIO_PCF_OPTIONS_ENUM option) const;
    bool modify_option_frame(PGMIO_BIT_VECTOR* frame, PGMIO_PCF_OPTIONS_ENUM option, const uint8_t* data,
                             uint32_t n_bytes, uint32_t* n_bits) const;
    bool check_is_asx4(const PGMIO_BIT_VECTOR* frame, uint32_t cb_data_width) const;
    uint8_t check_is_cvp(const PGMIO_BIT_VECTOR* frame, uint32_t cb_data_width) const;
    static bool is_on_chip_cmp_allow(const PGMIO_BITFIELD* image);

    // ---- Frame-bits-generator option frames --------------------------------
    bool modify_fbgen_option_frame(PGMIO_BIT_VECTOR* frame, uint32_t type, const uint8_t* data, uint32_t n_bytes,
                                   uint32_t* n_bits, uint8_t* raw = nullptr) const;
    uint8_t* get_fbgen_option_data(const PGMIO_BIT_VECTOR* frame, uint32_t type, uint32_t cb_data_width,
                                   uint32_t& total_bits) const;
    uint32_t get_fbgen_option_data(const PGMIO_BIT_VECTOR* frame, uint32_t type) const;
    void make_fbgen_option_frame(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element, uint32_t count,
                                 bool ignore_id_check) const;
    void make_fbgen_sof_option_frame(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element) const;
    void update_ed_clk_div_option(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element) const;

    // ---- Conversion driver -----------------------------------------------------
    // Writes the outputs of a filled job: a HEX file or raw data of one
    // image, an HPS I/O file, or programming object files page by page.
    static bool convert_sram_files(PGMIO_CCF& ccf);
    // Two-image KELDRAVONN jobs: the job takes page 0's JTAG user code; a
    // different code on a later page is warned about.
    static void check_kdv_jtag_user_code(PGMIO_CCF& ccf);
    // Writes size bytes to the file and says so (an error message when the
    // file cannot be written).
    static void create_output_file(const std::string& file_name, const uint8_t* data, uint32_t size);
    // The largest file a general vector can hold (its size counts bits in 32 bits).
    static constexpr uint64_t MAX_BV_FILE_BYTES = 0xFFFFFFFFull / 8;
    // The whole file as a new general vector; null when it cannot be read
    // (missing, not a regular file, larger than MAX_BV_FILE_BYTES).
    static PGMIO_BIT_VECTOR* create_bv_from_file(const std::string& file_name);

    // ---- Chain concatenation ---------------------------------------------------
    // The bitstreams of a chain (first device first) joined into out (which
    // must be empty), in reverse bitstream order: each element's bitstream is
    // rebuilt when needed, compressed and encrypted where asked, padded and
    // its counts patched. ccf may be null; with split_cvp the periphery goes
    // to out and the core to core_out. False (out emptied) on failure. With
    // shared (JTAG mode, no split), the elements' own vectors go into out
    // uncopied and are listed in shared: out does not own them.
    static bool create_concatenated_bitstream(const std::vector<PGM_CHAIN_ELEMENT*>* chain, PGMIO_BV_LIST& out,
                                              bool jtag_mode, bool create_pgm_bitstream, PGMIO_CONFIG_SCHEME scheme,
                                              PGMIO_CCF* ccf, bool split_cvp, PGMIO_BV_LIST* core_out,
                                              std::vector<const PGMIO_BIT_VECTOR*>* shared = nullptr);
    // The same as one new byte-stitched vector (null on failure, *status
    // false).
    static PGMIO_BIT_VECTOR* create_concatenated_bitstream(const std::vector<PGM_CHAIN_ELEMENT*>* chain, bool* status,
                                                           bool jtag_mode, bool create_pgm_bitstream,
                                                           PGMIO_CONFIG_SCHEME scheme, bool split_cvp,
                                                           PGMIO_BV_LIST* core_out);
    // One element; lead_bits all-ones bits come first.
    static PGMIO_BIT_VECTOR* create_concatenated_bitstream(PGM_CHAIN_ELEMENT* element, bool* status, bool jtag_mode,
                                                           bool create_pgm_bitstream, uint32_t lead_bits,
                                                           PGMIO_CONFIG_SCHEME scheme, bool split_cvp,
                                                           PGMIO_BV_LIST* core_out);
    // Plain bits of the image's bitstream over the compressed list's bits
    // (0 for an empty compressed list).
    // ---- Logical pages ---------------------------------------------------------
    // The logical page of job page `page`: its chains built into data lines
    // (with the page-wide dynamic compression or packets, the CvP and core
    // split of remote-update designs); false when an element fails.
    static bool create_logical_page(PGMIO_CCF& ccf, uint32_t page, bool pr_page, bool split_core_file, bool& sdm_hps,
                                    PGMIO_LOGICAL_PAGE** page_out, PGMIO_LOGICAL_PAGE** cvp_periph_page,
                                    PGMIO_LOGICAL_PAGE** cvp_core_page);
    // Merges the three data lines of an active parallel page into one.
    static void active_parallel_stitch(PGMIO_LOGICAL_PAGE*& page, const std::vector<PGM_CHAIN_ELEMENT*>* chain);

    static uint32_t calculate_compression_ratio(const PGMIO_BITFIELD* image, const std::string& device_name,
                                                const PGMIO_BV_LIST* compressed, const FIO_PATH& path);

    // ---- Page post-processing -------------------------------------------------
    // Joins a reverse-ordered list, compresses it with the advanced dynamic
    // compression and proves the result by expanding it again; the list then
    // holds the one compressed vector. False (the list emptied) when the
    // result could not be proven.
    static bool adv_dynamic_compress_bitstream(PGMIO_BV_LIST& list, bool four_byte_mode);
    // Replaces every vector of the list by its packetized form (packets of
    // at most 8192 bytes behind a flags and length header, one 0xFF pad byte
    // after an odd last payload); lnst: for the LNST schemes, whose sections
    // are multiples of 32768 bits.
    static void packetize_bitstream(PGMIO_BV_LIST& list, bool lnst);
    // Replaces every packetized vector by its plain form (a pad byte stays).
    static void reverse_packetized_bitstream(PGMIO_BV_LIST& list);
    // Two reverse-ordered data lines as one 16-bit-wide line appended to out:
    // the even line's bytes in the low byte of each word, the odd line's in
    // the high byte (0xFF past the shorter line); the first entry of each
    // line (its last 16 bits) goes into the last two words.
    static void word_wide_splice(const PGMIO_BV_LIST& even_line, const PGMIO_BV_LIST& odd_line, PGMIO_BV_LIST& out);
    // Pages of the job go into the file in packets: a programming object
    // file for a CFI flash, not active parallel, unless the setting
    // USE_RBF_FOR_PFL_POF_DATA_PAGE is on.
    static bool must_packetize(PGMIO_CCF& ccf);

    // ---- Active Serial hold-time workaround -----------------------------------
    // Devices flagged as_cb_hold_time_issue must not load CRAM data across a
    // 32 MiB boundary of the flash. Rewrites the pages of an Active Serial
    // job whose chains hold such devices; false when the job cannot be laid
    // out that way (posted where a message says why).
    static bool check_bmd5es2_setup(PGMIO_CCF& ccf, uint32_t first_page, bool cvp_requested, bool cvp_in_use);
    // The flash range of every ranked item of the job, in ranking order.
    static bool track_block_addr(PGMIO_CCF& ccf, std::vector<PGMIO_BLOCK_USAGE_TRACKER>& blocks);
    // Rewrites the element's bitstream for the flash address start_address:
    // near each boundary the write-last-frame block is repeated with skip
    // frames. With may_move the start may move to the next boundary (the
    // new start is returned). size: the bytes the bitstream takes.
    static bool manipulate_bmd5es2(PGM_CHAIN_ELEMENT* element, uint32_t& start_address, bool may_move, uint32_t& size,
                                   bool cvp);
    // The write-last-frame block of the last CRAM section (a new buffer the
    // caller deletes with delete[]), its length, the number of CRAM sections
    // and the bytes from the third-last CRAM section to the end.
    static uint8_t* extract_write_last_frame(PGMIO_BV_LIST* list, uint32_t& block_bytes, uint32_t& cram_count,
                                             uint32_t& tail_bytes, bool compressed);
    // A skip frame of skip_count words at destination (12 + 4 * skip_count
    // bytes; the words are written only for a compressed bitstream).
    static void create_bmd5es_skip_frame(uint8_t* destination, uint32_t skip_count, bool first, bool compressed,
                                         bool care, uint32_t care_count);
    // The nibble compression of these devices: its length in bytes and,
    // when produce is set, a new buffer (delete[]) holding it.
    static uint8_t* compress_bmd5es2(const uint8_t* source, uint32_t byte_count, uint32_t& length, bool produce,
                                     uint32_t expected_size);

    // ---- Firmware (CMF) sections -------------------------------------------
    // What update_cmf_main_image_pointers counts into the addresses.
    struct CMF_UPDATE_OPTIONS {
        bool include_cmf_size = false;  // firmware sizes count into the addresses
        bool include_puf_data = false;  // the PUF data partition lies before the images
        bool puf_data_copies = false;   // PUF pointers to the two copies of the PUF data
        bool rsu_upgrade = false;       // a remote-update upgrade image
        bool firmware_only = false;     // with rsu_upgrade: the main pass covers the whole list
        bool relative_address = false;  // main image pointers are written as 0
    };
    // Moves the last firmware section of source (searched from its end) to
    // the front of target (with move; without it the section is dropped from
    // source only). False, changing nothing, when source has none.
    static bool extract_cmf_section(PGMIO_BV_LIST& source, PGMIO_BV_LIST& target, bool move);
    // Builds the element's remote-update boot image into its list 0 (the
    // assembler's "ru" special bitstream, encrypted when the element asks for
    // it) and, with include_firmware on an assembler-flow device, puts the
    // official firmware section in front of it. False when the firmware, the
    // boot image or its encryption cannot be had.
    static bool create_cmf_ru_bitstream(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* ccf, bool include_firmware);
    // Adds offset to the pointers of a firmware section (main pointers
    // become 0 with zero_main_pointers). A section shorter than its pointer
    // block is left alone.
    static void offset_cmf_main_image_pointers(uint8_t* cmf_data, uint32_t n_bytes, uint64_t offset,
                                               bool zero_main_pointers);
    // The pointers of a flash image (a list in reverse flash order ending
    // with a firmware section) written into its firmware sections.
    static void update_cmf_main_image_pointers(PGMIO_CCF& ccf, PGMIO_BV_LIST& list, uint64_t offset,
                                               CMF_UPDATE_OPTIONS options);
    // The pointers of a remote-update upgrade image.
    static void update_upgrade_cmf_main_image_pointers(PGMIO_BV_LIST& list, uint64_t offset, bool include_factory_image,
                                                       bool include_app_image);

    // ---- Device information file --------------------------------------------
    // Writes "Device UID = <hex>" and "Device Identity = <hex>" lines from the
    // UID (type 11) and identity (type 10) packets of the list. False, with
    // EPGMIO_FAIL_TO_CREATE_FILE posted, for an empty list or a file that
    // cannot be written. The list must not be null.
    static bool create_device_information_file(const std::string& path,
                                               const std::vector<PGMALGO_TRACE_LOG_PACKET>* packets);

    // ---- HPS handoff files ----------------------------------------------------
    // Refreshes the handoff folder of every HPS entity that the file-names
    // string ("#entity@file;file;...#...") names, and tells whether the
    // preloader needs an update. False only for an empty string.
    static bool create_hps_isw(const FIO_PATH& design, const std::string& hps_file_names, const DIZ_IVOICE* device);
    // One entity (name, ISW files; the files are replaced by their copies).
    static bool create_individual_hps_isw(bool debug, const FIO_PATH& design, std::vector<std::string>& entity,
                                          bool& need_update, std::string& folder, bool hps_first);
    // The entities of the string; false (and none) when it cannot be parsed.
    static bool parse_asm_hps_string(bool debug, const std::string& text,
                                     std::vector<std::vector<std::string>>& entities);
    // The signature of the previous run; true when there is no usable one.
    static bool backup_hps_signature(bool debug, const std::string& folder, std::string& md5, std::string& crc);
    static bool check_hps_isw_exist(bool debug, const std::string& project, const std::string& folder,
                                    const std::string& isw_file, bool& need_update);
    static bool create_hps_dest_folder(bool debug, const std::string& root, const std::string& folder);
    // Empties a folder (symbolic links are removed, never followed).
    static bool clear_current_directory(bool debug, const std::string& folder);
    static bool create_hps_isw_file(bool debug, const std::string& project, const std::string& folder,
                                    std::string& isw_file);
    // Writes the HPS I/O configuration file of an SRAM object file.
    static bool create_hps_hiof(bool debug, const FIO_PATH& sof, const std::string& output);

    // ---- Internal flash image of flash-based devices --------------------------
    // The internal flash image (a new image the caller deletes, through
    // flash) of an SRAM object image: a copy for user families 41 to 45, the
    // BREVAKO array mapping for 47 and 68.
    static void create_tev_flash_data(const PGMIO_BITFIELD* bitfield, PGMIO_BITFIELD** flash, const DIZ_IVOICE* device,
                                      bool use_auto_usercode);
    // ---- Standard compression -----------------------------------------------
    // Replaces the configuration data of the list by one compressed vector
    // (leading header frames, and in the generator flow everything outside
    // the compression window, stay). not_compressed is set when the result
    // is as long as the input. False, list unchanged and a message posted,
    // when the compressor is not available.
    static bool compress_bitstream(bool& not_compressed, PGMIO_BV_LIST& list, const DIZ_IVOICE* device,
                                   bool align_to_word_default, PGMIO_CONFIG_SCHEME scheme, bool use_legacy_flow);

    // ---- Bitstream count -----------------------------------------------------
    // Rewrites the last option frame of the list (or the generator option
    // block) with the count of the data that follows it; data_element
    // describes the compressed data (usually element itself); ccf may be
    // null; iocsr marks a periphery-only image.
    void update_bitstream_count(PGM_CHAIN_ELEMENT* element, PGMIO_BV_LIST& list, PGM_CHAIN_ELEMENT* data_element,
                                PGMIO_CCF* ccf, bool iocsr) const;
    // The count before fine tuning; force_condone_off receives whether the
    // CONF_DONE checks must be forced off.
    uint32_t compute_bitstream_count(const PGMIO_BV_LIST& list, const PGM_CHAIN_ELEMENT* element,
                                     const PGM_CHAIN_ELEMENT* data_element, bool iocsr,
                                     bool& force_condone_off) const;

    // ---- CvP split -----------------------------------------------------------
    // Splits a list (reverse bitstream order) into new copies: the periphery
    // image (post-I/O padding, option and CFF frames) and the core image
    // (core data, then the pre-core padding or the IV segment). Both output
    // lists must be empty; the caller owns what they receive.
    static void extract_cvp_bitstream(PGMIO_CCF* ccf, PGM_CHAIN_ELEMENT* element, PGMIO_BV_LIST source,
                                      PGMIO_BV_LIST& cvp_periph_bitstream, PGMIO_BV_LIST& cvp_core_bitstream);

    // ---- Encryption (AES in process) ---------------------------------------
    // Replaces the part of the list that the device decrypts (from the first
    // generator CRAM block, or the core, K4 and postamble sections) by one
    // encrypted core section; the sections before it are kept as copies.
    // A cipher failure leaves the list empty (and posts nothing).
    static void encrypt(PGMIO_AES_MODE mode, const uint8_t* key, uint32_t n_key_bits, const uint8_t* iv,
                        uint32_t n_iv_bits, PGMIO_BV_LIST& list, bool fbgen_flow);
    // Encrypts a buffer into a new[] buffer *dst (the caller frees it);
    // false, *dst null, on failure.
    static bool encrypt(PGMIO_AES_MODE mode, const uint8_t* key, uint32_t n_key_bits, const uint8_t* iv,
                        uint32_t n_iv_bits, const uint8_t* src, uint32_t n_src_bits, uint8_t** dst,
                        uint32_t& n_dst_bits);
    // The element's IV, with the option bits of the IV option map woven in
    // when an option frame is given (then also stored as the element's
    // swizzled IV). Valid until the next IV request of this builder.
    uint8_t* get_iv(PGM_CHAIN_ELEMENT* element, const PGMIO_BIT_VECTOR* option_frame);
    // The element's imported swizzled IV.
    uint8_t* get_iv_for_pr(PGM_CHAIN_ELEMENT* element);

    // ---- External encryption and signing tools -----------------------------
    // Encrypts the element's bitstream with the key-file encryption tool
    // (always "bkcrypt") and puts the result into list; false, list
    // unchanged and a message posted, when a run fails.
    bool encrypt_with_external_tool(const std::string& tool, PGM_CHAIN_ELEMENT* element, PGMIO_BV_LIST& list,
                                    uint32_t value, PGMIO_CCF* ccf);
    // One run of the tool: input and output files, an optional lock-to file,
    // the key text (written to an owner-only key file that is removed
    // again), the battery and lock-to flags and the security options.
    static bool run_encryption_tool(const std::string& tool, const std::string& input, const std::string& output,
                                    const std::string& lockto, const std::string& key, bool battery, bool lockto_flag,
                                    const PGM_BKCRYPT_SECURITY_OPTS& options);
    static bool run_encryption_tool(const std::string& tool, const std::string& input, const std::string& output,
                                    const std::string& lockto, const std::string& key, bool battery,
                                    bool lockto_flag);
    // The argument vector of a run (argument 0 is the tool).
    static std::vector<std::string> encryption_tool_arguments(const std::string& tool, const std::string& input,
                                                              const std::string& output, const std::string& lockto,
                                                              const std::string& key_file,
                                                              const std::string& key_name, bool battery,
                                                              bool lockto_flag,
                                                              const PGM_BKCRYPT_SECURITY_OPTS& options);
    // Writes the key file "<dir>/KEY<unique>.key" (mode 0600) holding
    // "dou9 <key>"; false when it cannot be written.
    static bool gen_temp_key_file(const std::string& dir, const std::string& key, std::string& key_file,
                                  std::string& key_name);
    // Encrypts through the family encryption script.
    static bool encrypt_with_python_script(const std::string& script, PGM_CHAIN_ELEMENT* element,
                                           PGMIO_BV_LIST& list);
    // CRC-32 of a signing-key file's fuse information; 0 when it has none.
    static uint32_t calculate_bky_crc(const FIO_PATH& path);
    // Writes a certificate through the bit assembler; "Created" is posted
    // only when the file was written. True on success.
    static bool create_cert(const std::string& kind, const std::string& path, const uint8_t* data, uint32_t n_data,
                            uint32_t value, const uint8_t* data2, const std::vector<std::vector<uint8_t>>& buffers,
                            uint32_t count, const std::string& text, bool flag);

    // Chain-wide compression switches (set per chain by the chain builder).
    static bool m_adv_dynamic_cmp;
    static bool m_turn_off_nibble_cmp;

protected:
    // The flash bit of configuration bit (row, col) of a BREVAKO array.
    static uint32_t get_cram_mapped_flash_addr(uint32_t row, uint32_t col, const PGMIO_BREVAKO_CONSTANTS* brv);
    // The error-verify bits of every flash word.
    static void init_brv_error_verify_bits(uint32_t n_flash_bits, const PGMIO_BREVAKO_CONSTANTS* brv, uint8_t* flash);
    // Writes cb_output_N_B_D.dat, cb_summary_N_B_D.dat and
    // cb_location_N_B_D.dat of the element's list 0 into the current folder
    // (N the element's position + 1, B the base name of its programming
    // file, D its device); nothing when one of them cannot be created.
    void generate_cb_emulator_files(PGM_CHAIN_ELEMENT* element);
    // Fills n_bits bits of data with random bits (all 0 under the
    // regression switches PGMIO_REGTEST and PGMIO_FIXED_F2P_RAND_DATA).
    static void gen_random_data(uint8_t* data, uint32_t n_bits);

    // A builder bound to no device (tests and benchmarks set the geometry):
    // data width 8, every count 0, CRC tables filled.
    PGMIO_F2P();

    void compute_crc_tables();
    void construct_fbgen();
    void construct_legacy();
    void set_family_geometry(uint32_t family);
    // Bits added to a serial frame (CRC, start bits, filler and phantom or
    // alignment bits) so that a frame fills whole control-block words.
    void compute_serial_padding();
    void device_id_override(const char* setting);
    void fill_flip_bits();
    // The option list of the device's first programming record (internal
    // error when missing).
    const std::vector<PGMIO_PCF_OPTIONS*>& device_option_list() const;
    // Writes the frame CRC (option 74) over frame bits [skip, crc_addr).
    void write_option_frame_crc(PGMIO_BIT_VECTOR* frame, uint32_t skip_bits, uint32_t crc_addr, uint32_t crc_size,
                                uint8_t crc_mask) const;
    void write_fbgen_frame_crc(uint8_t* base) const;
    bool fbgen_write(uint8_t* base, uint32_t type, const uint8_t* data, uint32_t n_bytes, uint32_t* n_bits) const;

    std::string m_name;
    const DIZ_IVOICE* m_device = nullptr;
    uint32_t m_frame_bits = 0;
    uint32_t m_n_frames = 0;
    uint32_t m_frame_padding_bits = 0;
    uint32_t m_header_bits = 0;
    uint32_t m_option_preamble_bits = 0;
    uint32_t m_option_reg_bits = 0;
    uint32_t m_option_data_bits = 0;
    uint32_t m_option_field_a_bits = 0;
    uint32_t m_option_field_b_bits = 0;
    uint32_t m_jtag_user_code_bits = 0;
    uint32_t m_num_device_postamble_bits = 0;
    uint32_t m_option_preamble = 0;
    uint32_t m_device_id = 0;
    uint32_t m_embedded_device_id = 0;
    uint32_t m_cb_data_width = 8;
    std::vector<uint32_t> m_parallel_padding_bits;  // one per data line
    std::vector<uint32_t> m_pluven_cff_bits;        // one per data line
    uint32_t m_parallel_frame_size = 0;
    uint32_t m_parallel_option_data_bits = 0;
    uint32_t m_frame_parallel_end_padding_bits = 0;
    uint32_t m_n_serial_start_bits = 0;
    uint32_t m_n_parallel_start_bits = 0;
    uint32_t m_n_serial_crc_bits = 0;
    uint32_t m_parallel_crc_bits = 0;
    uint32_t m_n_random_frame_filler_bits = 0;
    uint32_t m_n_phantom_bits = 0;
    uint32_t m_n_edcrc_bits = 0;
    uint32_t m_n_edcrc_words = 0;
    uint32_t m_lutram_mode_row_offset = 0;
    uint32_t m_count_column_offset = 0;
    uint32_t m_cbi_header_a = 0, m_cbi_header_b = 0, m_cbi_header_c = 0;
    uint32_t m_cbi_header_d = 0, m_cbi_header_e = 0, m_cbi_header_f = 0;
    uint32_t m_frame_start_word_before_first = 0;
    uint32_t m_frame_start_word_first = 0;
    uint32_t m_frame_start_word_last = 0;
    uint32_t m_frame_start_word_middle = 0;
    uint32_t m_frame_start_pad_words = 0;
    uint32_t m_k4_frame_start_word_first = 255;
    uint32_t m_k4_frame_start_word_last = 255;
    uint32_t m_k4_frame_start_word_middle = 255;
    uint32_t m_k4_frame_start_pad_words = 0;
    bool m_force_remote_update_bit = false;
    bool m_create_pgm_bitstream = false;
    bool m_es_bitstream = false;
    bool m_process_redund = true;
    bool m_allow_11_redund = false;
    bool m_allow_all_redund = false;
    PGMIO_CONFIG_SCHEME m_pgm_mode = PGMIO_CONFIG_PS;
    uint16_t m_crc16_table[256] = {};
    uint8_t m_crc16_reverse_table[256] = {};
    std::vector<std::pair<int32_t, int32_t>> m_flip_bits;  // (frame, bit)
    bool m_es_device = false;
    bool m_fbgen_flow = false;
    std::unique_ptr<NPCF_DYN_DATA> m_fbgen_option_bits;
    uint32_t m_fbgen_option_bits_parallel_length = 0;
    uint32_t m_fbgen_option_bits_end = 0;
    std::unique_ptr<uint8_t[]> m_iv;  // the last IV handed out
    uint32_t m_n_iv_bytes = 0;
};

// Debug lines of the programming-object-file driver: the format with one
// unsigned (and one string) argument, at level 2 of the debug channel.
void pgmio_debug_print_u_s(const char* format, uint32_t value, const std::string& text);
void pgmio_debug_print_u(const char* format, uint32_t value);

// The option type of the frame-bits generator for an option id of the
// programming records; 451 (none) when the option has no such type.
uint32_t pgmio_pcf_option_to_fbgen_option(PGMIO_PCF_OPTIONS_ENUM option);

// A read-only view of one builder.
class PGMIO_F2P_DATA_ACCESS {
public:
    explicit PGMIO_F2P_DATA_ACCESS(const PGMIO_F2P* f2p) : m_f2p(f2p) {}

    uint32_t get_frame_padding_bits() const { return m_f2p->get_frame_padding_bits(); }
    uint32_t get_frame_start_pad_words() const { return m_f2p->get_frame_start_pad_words(); }
    uint32_t get_num_device_postamble_bits() const { return m_f2p->get_num_device_postamble_bits(); }
    uint32_t get_num_edcrc_bits() const { return m_f2p->get_num_edcrc_bits(); }
    uint32_t get_num_header_bits() const { return m_f2p->get_num_header_bits(); }
    uint32_t get_num_jtag_user_code_bits() const { return m_f2p->get_num_jtag_user_code_bits(); }
    uint32_t get_num_option_preamble_bits() const { return m_f2p->get_num_option_preamble_bits(); }
    uint32_t get_num_option_reg_bits() const { return m_f2p->get_num_option_reg_bits(); }
    uint32_t get_num_parallel_crc_bits() const { return m_f2p->get_num_parallel_crc_bits(); }
    uint32_t get_num_serial_crc_bits() const { return m_f2p->get_num_serial_crc_bits(); }
    uint32_t get_option_preamble() const { return m_f2p->get_option_preamble(); }
    uint32_t get_frame_start_word(uint32_t frame, bool flag) const { return m_f2p->get_frame_start_word(frame, flag); }

private:
    const PGMIO_F2P* m_f2p;
};

// The advanced dynamic compressor: a byte-oriented run-length code (zero,
// 0xFF and value runs, sets of repeated values, nibble-packed and literal
// blocks) that the configuration hardware expands on the fly. One object
// serves one compression or decompression at a time; each call replaces the
// previous output. The input belongs to the caller.
class PGMIO_ADV_DYNAMIC_CMP {
public:
    PGMIO_ADV_DYNAMIC_CMP(const uint8_t* input, uint32_t size, bool four_byte_mode);
    // Copies own their output (a copy never shares the other's buffer).
    PGMIO_ADV_DYNAMIC_CMP(const PGMIO_ADV_DYNAMIC_CMP&) = default;
    PGMIO_ADV_DYNAMIC_CMP& operator=(const PGMIO_ADV_DYNAMIC_CMP&) = default;
    virtual ~PGMIO_ADV_DYNAMIC_CMP() = default;

    // Releases the output.
    void reset_all();
    // Compresses the input into a new output; false without input.
    bool compress_data();
    // Decompresses the input (a compressed stream) into a new output; false
    // for a stream that is too short, has a wrong header (while the check is
    // on), is truncated, breaks the four-byte layout or expands beyond 4 GiB.
    bool decompress_data();

    uint8_t* get_output_data() { return m_output.empty() ? nullptr : m_output.data(); }
    const uint8_t* get_output_data() const { return m_output.empty() ? nullptr : m_output.data(); }
    uint32_t get_output_data_size() const { return static_cast<uint32_t>(m_output.size()); }
    void set_input_data_and_size(const uint8_t* input, uint32_t size)
    {
        m_input = input;
        m_input_size = size;
    }
    void set_check_dcmp_header(bool on) { m_check_dcmp_header = on; }

    static constexpr uint32_t NIBBLE_PACKET_BYTE_SIZE = 16;
    static constexpr uint32_t NIBBLE_PACKET_NIBBLE_SIZE = 32;
    static constexpr uint32_t MULTIPLE_VARIABLE_SIZE = 64;
    static constexpr uint32_t MAX_RECORD_SIZE = 4096;

protected:
    // Record kinds (bits 6-4 of a record header).
    enum KIND : uint8_t {
        KIND_ZERO = 0,
        KIND_ZERO_LAST_VARIABLE = 1,
        KIND_VALUE = 2,
        KIND_MULTIPLE_VARIABLE = 3,
        KIND_NIBBLE = 4,
        KIND_LITERAL = 5,
        KIND_ZERO_LAST_TWO_VARIABLE = 6,
        KIND_FF = 7
    };

    // Leading zero bytes from start, at most length.
    uint32_t calculate_zero_from_starting_point(uint32_t start, uint32_t length) const;
    // At least 4 bytes whose zero nibbles number at least 60 percent of them.
    bool check_nibble_compression(uint32_t start, uint32_t length);
    // Step of a run: joins the open set of repeated values (true, the set's
    // record rewritten), or closes it and may open a new one (false).
    bool can_do_multiple_variable(uint32_t length, uint8_t value);
    void set_multiple_variable(uint32_t length, uint8_t value);
    // A run of length bytes of value.
    void on_output_compress_data(uint32_t length, uint8_t value);
    // Literal data from start; returns the bytes consumed.
    uint32_t on_output_uncompress_data(uint32_t start, uint32_t length);
    void on_output_confirm_uncompress_data(uint32_t start, uint32_t length);
    void on_output_compress_nibble_data(uint32_t start, uint32_t length);
    void on_output_compress_variable_data();
    void process_nibble_data(uint32_t start, uint32_t length);
    // Input bytes taken by a nibble block of n output bytes at pos (false
    // when it runs past the end of the input).
    bool get_nibble_size(uint32_t pos, uint32_t n, uint32_t& consumed) const;
    // Decodes one nibble packet of b bytes at pos into out; the input bytes
    // taken are added to pos.
    void get_nibble_data(uint32_t& pos, uint32_t b, uint8_t* out) const;
    static uint32_t get_nibble_header(const uint8_t* header, uint32_t b);
    void reset_nibble_count() { m_zero_nibble_count = 0; }

    static uint32_t get_size(uint8_t header, uint8_t second, bool is_long);
    static void get_multi_size(uint8_t header, uint8_t second, bool is_long, uint32_t& repeat, uint32_t& n_values,
                               uint32_t& total);
    static uint32_t get_nibble_expand_size(uint32_t header);
    static uint32_t convert_nibble_size_to_data_size(uint32_t nibble_size);
    void count_zero_nibble(uint8_t byte);
    void clear_multiple_variable() { m_multiple_variable_active = false; }
    static bool check_key(uint8_t header, KIND kind) { return ((header >> 4) & 7u) == kind; }
    static bool check_set(uint32_t value, uint32_t bit) { return ((value >> bit) & 1u) != 0; }
    static bool check_dword_set(uint32_t value, uint32_t bit) { return bit < 32 && check_set(value, bit); }

private:
    void put_header(KIND kind, uint32_t n);
    void put_run_records(KIND kind, uint32_t length, uint8_t value);
    void put_zero_run(uint32_t length);
    void end_pending_zero_run() { m_pending_zero_run = false; }

    const uint8_t* m_input = nullptr;
    uint32_t m_input_size = 0;
    std::vector<uint8_t> m_output;  // the output, owned
    bool m_four_byte_mode = false;
    bool m_check_dcmp_header = true;
    uint32_t m_zero_nibble_count = 0;
    bool m_pending_zero_run = false;
    uint32_t m_pending_zero_run_pos = 0;
    uint32_t m_n_runs = 0;
    uint32_t m_n_literal_bytes = 0;
    bool m_multiple_variable_active = false;
    uint32_t m_multiple_variable_pos = 0;
    uint8_t m_multiple_variable[MULTIPLE_VARIABLE_SIZE] = {};
    uint32_t m_multiple_variable_size = 0;
    uint32_t m_multiple_variable_length = 0;
    uint32_t m_ff_threshold = 2;
    uint32_t m_zero_threshold = 3;
    uint32_t m_value_threshold = 3;
};
