// The bitstream builder (PGMIO_F2P) with its read-only view
// (PGMIO_F2P_DATA_ACCESS), typed bitstream sections (PGMIO_BIT_VECTOR), the
// advanced conversion options and the advanced dynamic compressor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_cpf_advanced_options_export.h"
#include "pgmio_option_enums.h"

class DIZ_IVOICE;
class PGM_CHAIN_ELEMENT;
class PGMIO_CCF;
struct NPCF_DYN_DATA;  // option data of the outside frame-bits generator

// Kind of a bitstream section (names in PGMIO_BIT_VECTOR_TYPE_NAMES).
enum PGMIO_BIT_VECTOR_TYPE : int {
    PGMIO_BIT_VECTOR_TYPE_OPTION_FRAME = 0,
    PGMIO_BIT_VECTOR_TYPE_CORE_FRAME = 3,
    PGMIO_BIT_VECTOR_TYPE_CORE_K4_FRAME = 4,
    PGMIO_BIT_VECTOR_TYPE_DPB_MAIN_DESCRIPTOR = 27,
    PGMIO_BIT_VECTOR_TYPE_COUNT = 28
};

// ---------------------------------------------------------------------------
// One typed bitstream section: a byte buffer of (bit size + 7) / 8 bytes.
// ---------------------------------------------------------------------------
class PGMIO_BIT_VECTOR {
public:
    // A zero-filled section of n_bits bits.
    PGMIO_BIT_VECTOR(uint32_t n_bits, PGMIO_BIT_VECTOR_TYPE type);
    // A deep copy (own buffer).
    PGMIO_BIT_VECTOR(const PGMIO_BIT_VECTOR& other);
    ~PGMIO_BIT_VECTOR();

    // Assigning one section to another leaves the target unchanged.
    PGMIO_BIT_VECTOR& operator=(const PGMIO_BIT_VECTOR&) { return *this; }

    uint32_t get_bit_size() const { return m_bit_size; }
    uint8_t* get_base_address() const { return m_data; }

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

private:
    uint32_t m_bit_size = 0;
    uint8_t* m_data = nullptr;  // owned
    uint32_t m_padding = 0;
    uint32_t m_n_valid_last_cmp_bits = 0;
    uint32_t m_fbgen_block_type = 0;
    PGMIO_BIT_VECTOR_TYPE m_type = PGMIO_BIT_VECTOR_TYPE_OPTION_FRAME;
    bool m_advanced_family = false;
    bool m_encrypted_compressed = false;
    bool m_dev_cfg_encrypted_compressed = false;
    bool m_encrypted_only = false;
    bool m_dev_cfg_encrypted_only = false;
    bool m_compressed_only = false;
    bool m_dev_cfg_compressed_only = false;
};

// ---------------------------------------------------------------------------
// The bitstream builder of one device.
// ---------------------------------------------------------------------------
class PGMIO_F2P {
public:
    // A builder for a device; name is the element's display name. Notes
    // whether a legacy-flow device is an engineering sample; the frame
    // geometry stays 0.
    PGMIO_F2P(const DIZ_IVOICE* device, const std::string& name);
    PGMIO_F2P(const PGMIO_F2P&) = default;
    PGMIO_F2P& operator=(const PGMIO_F2P&) = default;
    ~PGMIO_F2P() = default;

    void set_device_id(uint32_t id) { m_device_id = id; }
    void set_pgm_mode(PGMIO_CONFIG_SCHEME mode) { m_pgm_mode = mode; }
    void set_force_remote_update_bit(bool on) { m_force_remote_update_bit = on; }
    void set_create_pgm_bitstream(bool on) { m_create_pgm_bitstream = on; }
    void clear_process_redund() { m_process_redund = false; }
    void set_allow_11_redund() { m_allow_11_redund = true; }
    void clear_allow_11_redund() { m_allow_11_redund = false; }
    void set_allow_all_redund() { m_allow_all_redund = true; }
    void clear_allow_all_redund() { m_allow_all_redund = false; }

    NPCF_DYN_DATA* get_fbgen_option_bits() const { return m_fbgen_option_bits; }

    // The default value of an option from the device's first programming
    // record: the default bits of every record of that option, the first
    // record's in the lowest bits. Option 135 is 4 for an engineering-sample
    // device of the legacy flow.
    uint32_t get_pcf_option_value(const DIZ_IVOICE* device, PGMIO_PCF_OPTIONS_ENUM option) const;

    // Builds the element's bitstream into its bit-vector list 0 (lines, when
    // given, receive the layout builders' report lines; ccf may be null).
    // False, posted, when it cannot be built.
    bool create_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* lines, PGMIO_CCF* ccf);

    // Configuration data width in bits (8 or 32).
    uint32_t get_config_data_width() const { return m_config_data_width; }

    // The mask of a bit inside its byte.
    static uint8_t get_frame_bit_physical_mask(uint32_t bit) { return static_cast<uint8_t>(1u << (bit % 8)); }
    // The byte index of a bit of a frame word: word x (width / 8) + bit / 8.
    uint32_t get_frame_word_physical_index(uint32_t word, uint32_t bit) const
    {
        return word * (m_config_data_width / 8) + bit / 8;
    }
    static uint32_t get_random_frame_filler_bits() { return 0; }

    // The start word of a frame (bitstream builder).
    uint32_t get_frame_start_word(uint32_t frame, bool flag) const;

    uint32_t get_frame_padding_bits() const { return m_frame_padding_bits; }
    uint32_t get_frame_start_pad_words() const { return m_frame_start_pad_words; }
    uint32_t get_num_device_postamble_bits() const { return m_num_device_postamble_bits; }
    uint32_t get_num_edcrc_bits() const { return m_num_edcrc_bits; }
    uint32_t get_num_header_bits() const { return m_num_header_bits; }
    uint32_t get_num_jtag_user_code_bits() const { return m_num_jtag_user_code_bits; }
    uint32_t get_num_option_preamble_bits() const { return m_num_option_preamble_bits; }
    uint32_t get_num_option_reg_bits() const { return m_num_option_reg_bits; }
    uint32_t get_num_parallel_crc_bits() const { return m_num_parallel_crc_bits; }
    uint32_t get_num_serial_crc_bits() const { return m_num_serial_crc_bits; }
    uint32_t get_option_preamble() const { return m_option_preamble; }

protected:
    // A builder bound to no device: data width 8, every count 0.
    PGMIO_F2P() = default;

    const DIZ_IVOICE* m_device = nullptr;
    std::string m_name;
    uint32_t m_device_id = 0;
    PGMIO_CONFIG_SCHEME m_pgm_mode = PGMIO_CONFIG_PS;
    bool m_force_remote_update_bit = false;
    bool m_create_pgm_bitstream = false;
    bool m_process_redund = true;
    bool m_allow_11_redund = false;
    bool m_allow_all_redund = false;
    bool m_es_device = false;                      // engineering-sample device of the legacy flow
    NPCF_DYN_DATA* m_fbgen_option_bits = nullptr;  // not owned here
    uint32_t m_config_data_width = 8;
    uint32_t m_frame_padding_bits = 0;
    uint32_t m_frame_start_pad_words = 0;
    uint32_t m_num_device_postamble_bits = 0;
    uint32_t m_num_edcrc_bits = 0;
    uint32_t m_num_header_bits = 0;
    uint32_t m_num_jtag_user_code_bits = 0;
    uint32_t m_num_option_preamble_bits = 0;
    uint32_t m_num_option_reg_bits = 0;
    uint32_t m_num_parallel_crc_bits = 0;
    uint32_t m_num_serial_crc_bits = 0;
    uint32_t m_option_preamble = 0;
};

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

// The advanced dynamic compressor.
class PGMIO_ADV_DYNAMIC_CMP {
public:
    uint8_t* get_output_data() const { return m_output_data; }

protected:
    uint8_t* m_output_data = nullptr;
};
