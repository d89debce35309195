// Per-device programming records: one PGMIO_PCF_FILE_INFO per record of a
// device (array geometry, silicon ids and their algorithm parameters, option
// fields, packet tag lists, family constants), the archive root entry, the
// programming-record file reader, the container through which a device
// reaches its records and the programming-record tree of a chain element.
//
// Every record owns what it points at (unless a member says otherwise) and
// every copy is a deep copy, so a record and its copy never release the same
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "devdb_devices.h"
#include "persist_db.h"
#include "pgmio_option_enums.h"
#include "pgmio_pr_mask_data_sys.h"  // PGMIO_GIA_MASK

#include "pgmio_persistent_record.h"

class PGM_BIT_ARRAY;
class FIO_BIN_IFILE;
class DIZ_IVOICE;
class PGMIO_BITFIELD;

// Number of instruction slots of a device's JTAG instruction set (one per
// PGM_INSTR_NAME).
constexpr unsigned PGMIO_PCF_N_JTAG_INSTRUCTIONS = 67;

// Memory kinds of an embedded-RAM location.
enum PGMIO_MEMORY_TYPE_ENUM : int {
    PGMIO_PCF_MEMORY_NONE = 0,
    PGMIO_PCF_ERAM = 1,
    PGMIO_PCF_ERAM2 = 2,
    PGMIO_PCF_LUTRAM = 3
};

// ---------------------------------------------------------------------------
// Array geometry entries.
// ---------------------------------------------------------------------------

// One data field of a device's configuration array.
class PGMIO_PCF_FIELD {
public:
    PGMIO_PCF_FIELD() = default;
    PGMIO_PCF_FIELD(std::uint16_t start_col, std::uint16_t start_row, std::uint16_t n_cols, std::uint16_t n_rows,
                    std::uint32_t mask, std::uint16_t flags, std::uint32_t start_offset)
        : m_start_col(start_col),
          m_start_row(start_row),
          m_n_cols(n_cols),
          m_n_rows(n_rows),
          m_mask(mask),
          m_flags(flags),
          m_start_offset(start_offset)
    {}

    std::uint16_t get_start_col() const { return m_start_col; }
    std::uint16_t get_start_row() const { return m_start_row; }
    std::uint16_t get_n_cols() const { return m_n_cols; }
    std::uint16_t get_n_rows() const { return m_n_rows; }
    std::uint32_t get_mask() const { return m_mask; }
    std::uint16_t get_flags() const { return m_flags; }
    std::uint32_t get_start_offset() const { return m_start_offset; }

    // Reads one 20-byte entry at the file's position; false when the file
    // ends first (the entry is then left zero).
    bool get_fielddata(FIO_BIN_IFILE& file);
    // One tab-separated line: start column, start row, columns, rows, mask,
    // start offset.
    void print(std::ostream& os) const;

    bool operator==(const PGMIO_PCF_FIELD&) const = default;

    std::uint16_t m_start_col = 0;
    std::uint16_t m_start_row = 0;
    std::uint16_t m_n_cols = 0;
    std::uint16_t m_n_rows = 0;
    std::uint32_t m_mask = 0;
    std::uint16_t m_flags = 0;
    std::uint32_t m_start_offset = 0;

    PGMIO_PERSISTENT_RECORD();
};

// Bits that exist in the array but are never programmed.
class PGMIO_PCF_EXCEP {
public:
    PGMIO_PCF_EXCEP() = default;
    PGMIO_PCF_EXCEP(std::uint16_t col, std::uint16_t row, std::uint32_t mask, std::uint32_t array_addr)
        : m_col(col), m_row(row), m_mask(mask), m_array_addr(array_addr)
    {}

    std::uint16_t get_col() const { return m_col; }
    std::uint16_t get_row() const { return m_row; }
    std::uint32_t get_mask() const { return m_mask; }
    std::uint32_t get_array_addr() const { return m_array_addr; }

    // Reads one 12-byte entry at the file's position.
    bool get_excepdata(FIO_BIN_IFILE& file);
    void print(std::ostream& os) const;

    bool operator==(const PGMIO_PCF_EXCEP&) const = default;

    std::uint16_t m_col = 0;
    std::uint16_t m_row = 0;
    std::uint32_t m_mask = 0;
    std::uint32_t m_array_addr = 0;

    PGMIO_PERSISTENT_RECORD();
};

// One run of JEDEC fuse bits and where it lies in the array.
class PGMIO_PCF_JEDEC {
public:
    PGMIO_PCF_JEDEC() = default;
    PGMIO_PCF_JEDEC(std::uint16_t col, std::uint16_t row, std::uint16_t n_cols, std::uint16_t n_rows,
                    std::uint32_t mask, std::uint32_t flags)
        : m_col(col), m_row(row), m_n_cols(n_cols), m_n_rows(n_rows), m_mask(mask), m_flags(flags)
    {}

    std::uint16_t get_col() const { return m_col; }
    std::uint16_t get_row() const { return m_row; }
    std::uint16_t get_n_cols() const { return m_n_cols; }
    std::uint16_t get_n_rows() const { return m_n_rows; }
    std::uint32_t get_mask() const { return m_mask; }
    std::uint32_t get_flags() const { return m_flags; }

    void print(std::ostream& os) const;

    bool operator==(const PGMIO_PCF_JEDEC&) const = default;

    std::uint16_t m_col = 0;
    std::uint16_t m_row = 0;
    std::uint16_t m_n_cols = 0;
    std::uint16_t m_n_rows = 0;
    std::uint32_t m_mask = 0;
    std::uint32_t m_flags = 0;

    PGMIO_PERSISTENT_RECORD();
};

// ---------------------------------------------------------------------------
// Algorithm parameters, one block per silicon id.
// ---------------------------------------------------------------------------

// The 115 settings in stored order.
#define PGMIO_PCF_PARAMETER_SETTINGS(X)                                                                                \
    X(vcc)                                                                                                             \
    X(vpd)                                                                                                             \
    X(vpg)                                                                                                             \
    X(vcc_siid) X(vmarg_siid) X(vpd_siid) X(vpg_siid) X(vcc_examine) X(vmarg_examine) X(vpd_examine) X(vpg_examine)    \
        X(vcc_low_verify) X(vmarg_low_verify) X(vmarg_low_verify2) X(vpd_low_verify) X(vpg_low_verify) X(              \
            vcc_high_verify) X(vmarg_high_verify) X(vmarg_high_verify2) X(vpd_high_verify) X(vpg_high_verify)          \
            X(vcc_blank_check) X(vmarg_blank_check) X(vmarg_blank_check2) X(vpd_blank_check) X(vpg_blank_check) X(     \
                vcc_prog1_aim) X(vmarg_prog1_aim) X(vpd_prog1_aim) X(vpg_prog1_aim) X(vcc_prog1_challenge)             \
                X(vmarg_prog1_challenge) X(vpd_prog1_challenge) X(vpg_prog1_challenge) X(vcc_prog2_aim) X(             \
                    vmarg_prog2_aim) X(vpd_prog2_aim) X(vpg_prog2_aim) X(vcc_prog2_challenge) X(vmarg_prog2_challenge) \
                    X(vpd_prog2_challenge) X(vpg_prog2_challenge) X(vcc_prog3_aim) X(vmarg_prog3_aim) X(               \
                        vpd_prog3_aim) X(vpg_prog3_aim) X(vcc_prog3_challenge) X(vmarg_prog3_challenge)                \
                        X(vpd_prog3_challenge) X(vpg_prog3_challenge) X(vcc_reprog_aim) X(vmarg_reprog_aim) X(         \
                            vpd_reprog_aim) X(vpg_reprog_aim) X(vcc_reprog_challenge) X(vmarg_reprog_challenge)        \
                            X(vpd_reprog_challenge) X(vpg_reprog_challenge) X(vcc_last_chance) X(vmarg_last_chance) X( \
                                vpd_last_chance) X(vpg_last_chance) X(vcc_final_verify) X(vmarg_final_verify)          \
                                X(vmarg_final_verify2) X(vpd_final_verify) X(vpg_final_verify) X(                      \
                                    prog1_pulse_length) X(prog1_min_pulses) X(prog1_max_pulses) X(prog1_abort_on_fail) \
                                    X(prog1_overpulse_add) X(prog1_overpulse_mult) X(prog1_overpulse_fail) X(          \
                                        prog2_pulse_length) X(prog2_min_pulses) X(prog2_max_pulses)                    \
                                        X(prog2_abort_on_fail) X(prog2_overpulse_add) X(prog2_overpulse_mult) X(       \
                                            prog2_overpulse_fail) X(prog3_pulse_length) X(prog3_min_pulses)            \
                                            X(prog3_max_pulses) X(prog3_abort_on_fail) X(prog3_overpulse_add) X(       \
                                                prog3_overpulse_mult) X(prog3_overpulse_fail) X(reprog_pulse_length)   \
                                                X(reprog_min_pulses) X(reprog_max_pulses) X(reprog_abort_on_fail)      \
                                                    X(reprog_overpulse_add) X(reprog_overpulse_mult) X(                \
                                                        reprog_overpulse_fail) X(prog_passes) X(max_remedial_passes)   \
                                                        X(security_pulse_length) X(security_pulse_count)               \
                                                            X(security_type) X(vhh_walk_min) X(vhh_walk_max) X(        \
                                                                walkout_delay) X(lp3_ok) X(turbo_detect)               \
                                                                X(margin_mode_type) X(jedec_table) X(exception_table)  \
                                                                    X(device_technology) X(bulk_prog_pulse_length)     \
                                                                        X(bulk_prog_max_pulses)                        \
                                                                            X(bulk_prog_abort_on_fail)                 \
                                                                                X(bulk_erase_pulse_length)             \
                                                                                    X(bulk_erase_max_pulses)           \
                                                                                        X(bulk_erase_abort_on_fail)

class PGMIO_PCF_PARAMETERS {
public:
    static constexpr std::size_t N_SETTINGS = 115;
    // Size of one block in a programming-record file (flags, settings and a
    // reserved word).
    static constexpr std::size_t FILE_BLOCK_SIZE = 4 + 2 * N_SETTINGS + 2;

    PGMIO_PCF_PARAMETERS() = default;

    // Setting i (0..114) in stored order; an index out of range is an
    // internal error.
    std::uint16_t get_setting(std::size_t index) const;
    void set_setting(std::size_t index, std::uint16_t value);
    // The name of setting i ("vcc"), or null out of range.
    static const char* setting_name(std::size_t index);
    // The index of a named setting, or N_SETTINGS when no setting has it.
    static std::size_t setting_index(const std::string& name);

    // Bit 7 of the flags or a device technology of 1: the array erases to
    // all ones.
    bool erases_to_ones() const { return (flags & 0x80u) != 0 || device_technology == 1; }

    bool operator==(const PGMIO_PCF_PARAMETERS&) const = default;

    std::uint32_t flags = 0;
#define PGMIO_PCF_PARAMETER_MEMBER(name) std::uint16_t name = 0;
    PGMIO_PCF_PARAMETER_SETTINGS(PGMIO_PCF_PARAMETER_MEMBER)
#undef PGMIO_PCF_PARAMETER_MEMBER

    PGMIO_PERSISTENT_RECORD();
};

// ---------------------------------------------------------------------------
// Option-register fields.
// ---------------------------------------------------------------------------
class PGMIO_PCF_OPTIONS {
public:
    PGMIO_PCF_OPTIONS() = default;
    // Default data: the shared constant zero block, one default bit.
    PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM option, std::uint32_t addr, std::uint16_t size, bool polarity,
                      std::uint8_t mask, std::uint16_t position);
    // Takes the default data over ((size + 7) / 8 bytes, allocated with
    // new[]); size default bits.
    PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM option, std::uint32_t addr, std::uint16_t size, bool polarity,
                      std::uint8_t* default_data, std::uint8_t mask, std::uint16_t position);
    PGMIO_PCF_OPTIONS(const PGMIO_PCF_OPTIONS& other);
    PGMIO_PCF_OPTIONS& operator=(const PGMIO_PCF_OPTIONS& other);
    ~PGMIO_PCF_OPTIONS();

    // Number of default-data bytes the field carries ((m_size + 7) / 8).
    std::size_t default_data_bytes() const { return (static_cast<std::size_t>(m_size) + 7) / 8; }
    // Whether the default data is the shared constant zero block.
    bool has_shared_default() const;

    bool equals(const PGMIO_PCF_OPTIONS& other) const;

    PGMIO_PCF_OPTIONS_ENUM m_option = PGMIO_PCF_OPT_NONE;
    std::uint32_t m_addr = 0;
    std::uint16_t m_size = 0;
    // Owned, or the shared constant zero block (read only).
    const std::uint8_t* m_default_data = nullptr;
    std::uint32_t m_n_default_data_bits = 1;
    std::uint8_t m_mask = 0xFF;
    std::uint16_t m_position = 0xFFFF;
    bool m_polarity = false;

    PGMIO_PERSISTENT_RECORD();
};

// ---------------------------------------------------------------------------
// Family constants records.
// ---------------------------------------------------------------------------

// Bitstream-builder constants.
class PGMIO_F2P_CONSTANTS {
public:
    PGMIO_F2P_CONSTANTS();
    PGMIO_F2P_CONSTANTS(std::uint32_t frame_bits, std::uint32_t device_id, std::uint32_t embedded_device_id,
                        std::uint32_t parallel_frame_size, const char* cfg, std::uint32_t n_frames,
                        std::uint32_t cram_size, std::uint32_t cb_data_width);
    PGMIO_F2P_CONSTANTS(std::uint32_t frame_bits, std::uint32_t device_id, std::uint32_t parallel_frame_size,
                        const char* cfg, std::uint32_t n_frames, std::uint32_t cram_size, std::uint32_t cb_data_width);
    PGMIO_F2P_CONSTANTS(const PGMIO_F2P_CONSTANTS& other);
    PGMIO_F2P_CONSTANTS& operator=(const PGMIO_F2P_CONSTANTS& other);
    ~PGMIO_F2P_CONSTANTS();

    std::uint32_t get_cb_data_width() const;
    std::uint32_t get_cram_size() const;
    std::uint32_t get_n_frames() const;
    void set_parallel_padding_data(std::uint32_t index, std::uint32_t value);
    void set_pluven_cff_data(std::uint32_t index, std::uint32_t value);

    bool equals(const PGMIO_F2P_CONSTANTS& other) const;

    std::uint32_t m_frame_bits = 0;
    std::uint32_t m_device_id = 0;
    std::uint32_t m_embedded_device_id = 0;
    std::uint32_t* m_parallel_padding_bits = nullptr;
    std::uint32_t* m_pluven_cff_bits = nullptr;
    std::uint32_t m_parallel_frame_size = 0;
    char m_default_cfg_dev[16] = {};
    std::uint32_t m_n_frames = 0;
    std::uint32_t m_cram_size = 0;
    std::uint32_t m_cb_data_width = 8;

    PGMIO_PERSISTENT_RECORD();
};

class PGMIO_SPARE_ROW_CONSTANTS {
public:
    PGMIO_SPARE_ROW_CONSTANTS() = default;
    PGMIO_SPARE_ROW_CONSTANTS(std::uint8_t count, const std::uint16_t* rows, std::uint16_t row_size);
    PGMIO_SPARE_ROW_CONSTANTS(const PGMIO_SPARE_ROW_CONSTANTS&) = default;
    PGMIO_SPARE_ROW_CONSTANTS& operator=(const PGMIO_SPARE_ROW_CONSTANTS&) = default;
    PGMIO_SPARE_ROW_CONSTANTS(PGMIO_SPARE_ROW_CONSTANTS&& other) noexcept;
    PGMIO_SPARE_ROW_CONSTANTS& operator=(PGMIO_SPARE_ROW_CONSTANTS&& other) noexcept;
    ~PGMIO_SPARE_ROW_CONSTANTS() = default;

    const std::vector<std::uint16_t>* get_spare_rows() const { return &m_spare_rows; }
    std::uint16_t get_spare_row_size() const { return m_spare_row_size; }

    bool operator==(const PGMIO_SPARE_ROW_CONSTANTS&) const = default;

    std::vector<std::uint16_t> m_spare_rows;
    std::uint16_t m_spare_row_size = 0;

    PGMIO_PERSISTENT_RECORD();
};

class PGMIO_JTAG_CONSTANTS {
public:
    PGMIO_JTAG_CONSTANTS() = default;
    // Copies the 67 given codes; with a null table every slot is a 2-bit
    // array with both bits set.
    PGMIO_JTAG_CONSTANTS(std::uint32_t user_code_bytes, std::uint32_t dr_length, std::uint32_t condone_index,
                         PGM_BIT_ARRAY* const* instr_set, std::uint32_t nstatus_index);
    PGMIO_JTAG_CONSTANTS(const PGMIO_JTAG_CONSTANTS& other);
    PGMIO_JTAG_CONSTANTS& operator=(const PGMIO_JTAG_CONSTANTS& other);
    ~PGMIO_JTAG_CONSTANTS();

    // The code of slot i, or null without a table (an index of 67 or more
    // is an internal error).
    const PGM_BIT_ARRAY* get_instruction(unsigned slot) const;

    bool equals(const PGMIO_JTAG_CONSTANTS& other) const;

    std::uint32_t m_jtag_user_code_bytes = 0;
    std::uint32_t m_dr_length = 0;
    std::uint32_t m_condone_index = 0;
    std::uint32_t m_nstatus_index = 0;
    PGM_BIT_ARRAY** m_instr_set = nullptr;  // 67 owned arrays, or null

    PGMIO_PERSISTENT_RECORD();
};

class PGMIO_DEVICE_CONSTANTS {
public:
    PGMIO_DEVICE_CONSTANTS() = default;
    PGMIO_DEVICE_CONSTANTS(std::uint32_t mode, std::int32_t jam_device_type, bool sram_configurable);
    // Takes the mask list over (may be null).
    PGMIO_DEVICE_CONSTANTS(std::uint32_t mode, std::int32_t jam_device_type, bool sram_configurable, bool programmable,
                           std::uint32_t n_labs, std::uint32_t n_rows, std::int32_t n_gia_bits,
                           std::int32_t n_adsr_bits, std::int32_t n_pdsr_bits, std::int32_t n_mcsc_bits,
                           std::int32_t n_wlsr_bits, std::int32_t n_msrwl_bits, std::int32_t n_status_bits,
                           std::int32_t n_ghdsr_bits, std::int32_t n_ghiodsr_bits,
                           std::vector<PGMIO_GIA_MASK>* gia_mask_list);
    PGMIO_DEVICE_CONSTANTS(const PGMIO_DEVICE_CONSTANTS& other);
    PGMIO_DEVICE_CONSTANTS& operator=(const PGMIO_DEVICE_CONSTANTS& other);
    ~PGMIO_DEVICE_CONSTANTS();

    bool equals(const PGMIO_DEVICE_CONSTANTS& other) const;

    std::uint32_t m_mode = 0;
    std::int32_t m_jam_device_type = 0;
    bool m_sram_configurable = false;
    bool m_programmable = true;
    std::uint32_t m_n_labs_in_device = 0;
    std::uint32_t m_n_rows_in_device = 0;
    std::int32_t m_n_gia_bits = 0;
    std::int32_t m_n_adsr_bits = 0;
    std::int32_t m_n_pdsr_bits = 0;
    std::int32_t m_n_mcsc_bits = 0;
    std::int32_t m_n_wlsr_bits = 0;
    std::int32_t m_n_msrwl_bits = 0;
    std::int32_t m_n_status_bits = 0;
    std::int32_t m_n_ghdsr_bits = 0;
    std::int32_t m_n_ghiodsr_bits = 0;
    std::vector<PGMIO_GIA_MASK>* m_gia_mask_list = nullptr;

    PGMIO_PERSISTENT_RECORD();
};

// Where the user-code bits live in the array.
class PGMIO_USERCODE_INFO {
public:
    PGMIO_USERCODE_INFO() = default;
    PGMIO_USERCODE_INFO(std::uint8_t bit_index, std::uint8_t word_line, std::uint8_t gia, std::uint8_t gia_offset)
        : m_bit_index(bit_index), m_word_line(word_line), m_gia(gia), m_gia_offset(gia_offset)
    {}

    bool operator==(const PGMIO_USERCODE_INFO&) const = default;

    std::uint8_t m_bit_index = 0;
    std::uint8_t m_word_line = 0;
    std::uint8_t m_gia = 0;
    std::uint8_t m_gia_offset = 0;

    PGMIO_PERSISTENT_RECORD();
};

// Constants of one configuration PROM (by silicon id).
class PGMIO_DRESKAN_CONSTANTS {
public:
    PGMIO_DRESKAN_CONSTANTS() = default;
    // Takes the block address array over (n_blocks entries, new[]).
    PGMIO_DRESKAN_CONSTANTS(std::uint32_t option_bits_addr, std::uint32_t top_address, std::int16_t n_blocks,
                            std::uint32_t* block_address, std::uint16_t siid);
    PGMIO_DRESKAN_CONSTANTS(const PGMIO_DRESKAN_CONSTANTS& other);
    PGMIO_DRESKAN_CONSTANTS& operator=(const PGMIO_DRESKAN_CONSTANTS& other);
    ~PGMIO_DRESKAN_CONSTANTS();

    // Number of block addresses held (a negative count holds none).
    std::size_t block_count() const
    {
        return m_block_address && m_n_blocks > 0 ? static_cast<std::size_t>(m_n_blocks) : 0;
    }
    bool equals(const PGMIO_DRESKAN_CONSTANTS& other) const;

    std::uint32_t m_option_bits_addr = 0;
    std::uint32_t m_top_address = 0;
    std::int16_t m_n_blocks = 0;
    std::uint16_t m_siid = 0;
    std::uint32_t* m_block_address = nullptr;

    PGMIO_PERSISTENT_RECORD();
};

// Constants of one parallel (CFI) flash part.
class PGMIO_CFI_CONSTANTS {
public:
    PGMIO_CFI_CONSTANTS() = default;
    PGMIO_CFI_CONSTANTS(const std::uint32_t siid[2], const char* name);
    PGMIO_CFI_CONSTANTS(const std::uint32_t siid[2], const char* name, std::uint32_t word_typ_pgm_time_us,
                        std::uint32_t word_max_pgm_time_us, std::uint32_t buff_typ_pgm_time_us,
                        std::uint32_t buff_max_pgm_time_us, bool check_pgm_status, std::uint32_t buffer_size_byte,
                        bool top_boot_device, std::uint32_t nand_total_block, std::uint32_t nand_total_page_per_block,
                        std::uint32_t nand_bus_width, std::uint32_t nand_single_page_size_spare,
                        std::uint32_t nand_bad_block_info_location, bool nand_tamsell_compatible_command_set,
                        bool is_nand);

    bool equals(const PGMIO_CFI_CONSTANTS& other) const;

    std::uint32_t m_siid[2] = {0, 0};
    char m_device_name[64] = {};
    std::uint32_t m_word_typ_pgm_time_us = 0;
    std::uint32_t m_word_max_pgm_time_us = 0;
    std::uint32_t m_buff_typ_pgm_time_us = 0;
    std::uint32_t m_buff_max_pgm_time_us = 0;
    bool m_check_pgm_status = false;
    std::uint32_t m_buffer_size_byte = 0;
    bool m_top_boot_device = false;
    std::uint32_t m_nand_total_block = 0;
    std::uint32_t m_nand_total_page_per_block = 0;
    std::uint32_t m_nand_bus_width = 0;
    std::uint32_t m_nand_single_page_size_spare = 0;
    std::uint32_t m_nand_bad_block_info_location = 0;
    bool m_nand_tamsell_compatible_command_set = false;
    bool m_is_nand = false;

    PGMIO_PERSISTENT_RECORD();
};

// One embedded-RAM block location.
class PGMIO_ERAM_LOCATIONS {
public:
    PGMIO_ERAM_LOCATIONS() = default;
    PGMIO_ERAM_LOCATIONS(std::uint16_t start_column, std::uint16_t start_row, std::uint16_t row_step,
                         std::uint16_t n_row, std::uint16_t col_size, std::uint16_t row_size)
        : m_start_column(start_column),
          m_start_row(start_row),
          m_row_step(row_step),
          m_n_row(n_row),
          m_col_size(col_size),
          m_row_size(row_size),
          m_do_edcrc(true)
    {}
    PGMIO_ERAM_LOCATIONS(std::uint16_t start_column, std::uint16_t start_row, std::uint16_t row_step,
                         std::uint16_t n_row, std::uint16_t col_size, std::uint16_t row_size,
                         std::uint16_t add_cnt_rev_offset, std::uint16_t n_add_cnt_bits, std::uint16_t eram_offset,
                         std::uint16_t n_col, bool do_edcrc, PGMIO_MEMORY_TYPE_ENUM mem_type)
        : m_start_column(start_column),
          m_start_row(start_row),
          m_row_step(row_step),
          m_n_row(n_row),
          m_col_size(col_size),
          m_eram_offset(eram_offset),
          m_row_size(row_size),
          m_add_cnt_rev_offset(add_cnt_rev_offset),
          m_n_add_cnt_bits(n_add_cnt_bits),
          m_n_col(n_col),
          m_mem_type(mem_type),
          m_do_edcrc(do_edcrc)
    {}

    bool operator==(const PGMIO_ERAM_LOCATIONS&) const = default;

    std::uint16_t m_start_column = 0;
    std::uint16_t m_start_row = 0;
    std::uint16_t m_row_step = 0;
    std::uint16_t m_n_row = 0;
    std::uint16_t m_col_size = 0;
    std::uint16_t m_eram_offset = 0;
    std::uint16_t m_row_size = 0;
    std::uint16_t m_add_cnt_rev_offset = 0;
    std::uint16_t m_n_add_cnt_bits = 0;
    std::uint16_t m_n_col = 0;
    PGMIO_MEMORY_TYPE_ENUM m_mem_type = PGMIO_PCF_MEMORY_NONE;
    bool m_do_edcrc = false;

    PGMIO_PERSISTENT_RECORD();
};

// Serial configuration flash geometry.
class PGMIO_ASC_INFO {
public:
    PGMIO_ASC_INFO() = default;
    PGMIO_ASC_INFO(std::uint32_t asc_info, std::uint16_t page_size, std::uint16_t sector_size, std::uint8_t siid,
                   std::uint8_t protection)
        : m_asc_info(asc_info),
          m_page_size(page_size),
          m_sector_size(sector_size),
          m_siid(siid),
          m_protection(protection)
    {}

    bool operator==(const PGMIO_ASC_INFO&) const = default;

    std::uint32_t m_asc_info = 0;
    std::uint16_t m_page_size = 0;
    std::uint16_t m_sector_size = 0;
    std::uint8_t m_siid = 0;
    std::uint8_t m_protection = 0;

    PGMIO_PERSISTENT_RECORD();
};

class PGMIO_K4_I_STAGE_ADDR {
public:
    PGMIO_K4_I_STAGE_ADDR() = default;
    PGMIO_K4_I_STAGE_ADDR(std::uint16_t x, std::uint16_t y, std::uint8_t dist, bool dir_up)
        : m_x_cord(x), m_y_cord(y), m_dist(dist), m_dir_up(dir_up)
    {}

    bool operator==(const PGMIO_K4_I_STAGE_ADDR&) const = default;

    std::uint16_t m_x_cord = 0;
    std::uint16_t m_y_cord = 0;
    std::uint8_t m_dist = 0;
    bool m_dir_up = false;

    PGMIO_PERSISTENT_RECORD();
};

class PGMIO_K4_II_STAGE {
public:
    PGMIO_K4_II_STAGE() = default;
    // Takes the list over (may be null).
    PGMIO_K4_II_STAGE(std::uint16_t y, std::vector<PGMIO_K4_I_STAGE_ADDR*>* list)
        : m_y_cord(y), m_first_stage_mux_list(list)
    {}
    PGMIO_K4_II_STAGE(const PGMIO_K4_II_STAGE& other);
    PGMIO_K4_II_STAGE& operator=(const PGMIO_K4_II_STAGE& other);
    ~PGMIO_K4_II_STAGE();

    bool equals(const PGMIO_K4_II_STAGE& other) const;

    std::uint16_t m_y_cord = 0;
    std::vector<PGMIO_K4_I_STAGE_ADDR*>* m_first_stage_mux_list = nullptr;

    PGMIO_PERSISTENT_RECORD();
};

// Map from a row to its owned list of owned second-stage entries.
using PGMIO_K4_CRAM_MAP = std::map<std::uint16_t, std::vector<PGMIO_K4_II_STAGE*>*>;

// Redundancy (spare-row) routing.
class PGMIO_ARM_REDUNDANCY {
public:
    PGMIO_ARM_REDUNDANCY() = default;
    // Copies the map (entries and lists are copied, the caller keeps its own).
    explicit PGMIO_ARM_REDUNDANCY(const PGMIO_K4_CRAM_MAP* map);
    PGMIO_ARM_REDUNDANCY(const PGMIO_K4_CRAM_MAP* map, std::uint8_t n_spare_rows, const std::uint16_t* rows);
    PGMIO_ARM_REDUNDANCY(const PGMIO_ARM_REDUNDANCY& other);
    PGMIO_ARM_REDUNDANCY& operator=(const PGMIO_ARM_REDUNDANCY& other);
    ~PGMIO_ARM_REDUNDANCY();

    const PGMIO_K4_CRAM_MAP* get_cram_addr_map() const { return &m_k4_cram_map; }
    void set_cram_addr_map(const PGMIO_K4_CRAM_MAP* map);
    const std::uint16_t* get_spare_rows() const { return m_spare_rows; }
    std::uint8_t getn_spare_rows() const { return m_n_spare_rows; }
    void set_n_spare_rows(std::uint8_t n) { m_n_spare_rows = n; }
    void set_spare_row(std::uint8_t index, std::uint16_t value);

    PGMIO_K4_CRAM_MAP m_k4_cram_map;
    std::uint16_t m_spare_rows[4] = {0, 0, 0, 0};
    std::uint8_t m_n_spare_rows = 0;

private:
    void copy_map_from(const PGMIO_K4_CRAM_MAP& map);
    void clear_map();

    PGMIO_PERSISTENT_RECORD();
};

// Array constants of a flash-based CPLD family.
class PGMIO_BREVAKO_CONSTANTS {
public:
    PGMIO_BREVAKO_CONSTANTS() = default;
    PGMIO_BREVAKO_CONSTANTS(const PGMIO_BREVAKO_CONSTANTS& other);
    PGMIO_BREVAKO_CONSTANTS& operator=(const PGMIO_BREVAKO_CONSTANTS& other);
    ~PGMIO_BREVAKO_CONSTANTS();

    std::size_t siid_bytes() const { return (static_cast<std::size_t>(m_n_siid_bits) + 7) / 8; }
    bool equals(const PGMIO_BREVAKO_CONSTANTS& other) const;

    std::uint16_t m_n_cols = 0;
    std::uint16_t m_n_rows = 0;
    std::uint16_t m_n_long_cols = 0;
    std::uint8_t m_n_words_per_short_col = 0;
    std::uint8_t m_n_words_per_long_col = 0;
    std::uint8_t m_n_bits_per_shift = 0;
    std::uint8_t m_n_error_verify_bits = 0;
    std::uint16_t m_n_cff_bits = 0;
    std::uint32_t m_total_unvm_size = 0;
    std::uint32_t m_unvm_start_addr = 0;
    std::uint8_t m_cff_bit_index = 0;
    std::uint8_t m_addr_reg_length = 0;
    std::uint8_t m_program_done_index = 0;
    std::uint8_t m_security_index = 0;
    std::uint8_t m_test_security_index = 0;
    std::uint8_t m_n_siid = 0;
    std::uint16_t m_n_siid_bits = 0;
    std::uint8_t* m_siid = nullptr;       // siid_bytes() bytes
    std::uint8_t* m_siid_type = nullptr;  // m_n_siid bytes

    PGMIO_PERSISTENT_RECORD();
};

// Blocks of a device's internal configuration flash.
class PGMIO_INTERNAL_FLASH_CONSTANTS {
public:
    PGMIO_INTERNAL_FLASH_CONSTANTS() = default;
    // Takes the three arrays over (new[], count entries each).
    PGMIO_INTERNAL_FLASH_CONSTANTS(std::uint32_t count, std::uint32_t* enums, std::uint32_t* sizes,
                                   std::uint32_t* addrs);
    PGMIO_INTERNAL_FLASH_CONSTANTS(const PGMIO_INTERNAL_FLASH_CONSTANTS& other);
    PGMIO_INTERNAL_FLASH_CONSTANTS& operator=(const PGMIO_INTERNAL_FLASH_CONSTANTS& other);
    ~PGMIO_INTERNAL_FLASH_CONSTANTS();

    // Size and address of the last block of that kind; 0 and 0xFFFFFFFF when
    // none.
    void get_block_info(std::uint32_t block, std::uint32_t& size, std::uint32_t& address) const;
    bool equals(const PGMIO_INTERNAL_FLASH_CONSTANTS& other) const;

    std::uint32_t m_block_count = 0;
    std::uint32_t* m_block_enums = nullptr;
    std::uint32_t* m_block_sizes = nullptr;
    std::uint32_t* m_block_addresses = nullptr;

    PGMIO_PERSISTENT_RECORD();
};

// One entry of the processor-system I/O configuration segment table.
class PGMIO_SOC_IOCSR_INFO {
public:
    PGMIO_SOC_IOCSR_INFO() = default;
    PGMIO_SOC_IOCSR_INFO(std::uint32_t start, std::uint32_t end, bool continuity)
        : m_start_index(start), m_end_index(end), m_continuity(continuity)
    {}

    bool operator==(const PGMIO_SOC_IOCSR_INFO&) const = default;

    std::uint32_t m_start_index = 0;
    std::uint32_t m_end_index = 0;
    bool m_continuity = false;

    PGMIO_PERSISTENT_RECORD();
};

// Strict-preservation mask of the option register: a set bit is preserved.
class PGMIO_PRESERVATION_INFO {
public:
    PGMIO_PRESERVATION_INFO() = default;
    explicit PGMIO_PRESERVATION_INFO(std::uint32_t n_bits) : m_option_reg_mask((n_bits + 7u) / 8u, 0xFF) {}
    PGMIO_PRESERVATION_INFO(std::uint32_t n_bytes, const std::uint8_t* bytes)
        : m_option_reg_mask(bytes, bytes + (bytes ? n_bytes : 0))
    {}

    // Clears the bits of every option of the list whose kind is in the set.
    void register_not_preserved_options(const std::vector<PGMIO_PCF_OPTIONS*>* options_list,
                                        const std::set<PGMIO_PCF_OPTIONS_ENUM>& options);

    bool operator==(const PGMIO_PRESERVATION_INFO&) const = default;

    std::vector<std::uint8_t> m_option_reg_mask;

    PGMIO_PERSISTENT_RECORD();
};

// ---------------------------------------------------------------------------
// One programming record of a device.
// ---------------------------------------------------------------------------
using PGMIO_PTAG_LIST = std::deque<std::uint16_t>;
using PGMIO_PTAG_LIST_MAP = std::map<std::string, PGMIO_PTAG_LIST>;

class PGMIO_PCF_FILE_INFO {
public:
    PGMIO_PCF_FILE_INFO() = default;
    PGMIO_PCF_FILE_INFO(const PGMIO_PCF_FILE_INFO& other);
    PGMIO_PCF_FILE_INFO& operator=(const PGMIO_PCF_FILE_INFO& other);
    ~PGMIO_PCF_FILE_INFO();

    // Plain accessors.
    std::uint16_t get_n_fields() const { return m_n_fields; }
    std::uint16_t get_n_sid_values() const { return m_n_sid_values; }
    std::uint16_t get_n_exceptions() const { return m_n_exceptions; }
    std::uint16_t get_n_jedec_fields() const { return m_n_jedec_fields; }
    std::uint16_t get_sid_length() const { return m_sid_length; }
    std::uint16_t get_sequence_length() const { return m_sequence_length; }
    std::uint16_t get_flags() const { return m_flags; }
    std::vector<PGMIO_PCF_FIELD*>* get_data_fields() const { return m_data_fields; }
    std::uint16_t* get_sid_values() const { return m_sid_values; }
    PGMIO_PCF_PARAMETERS* get_pcf_parameters() const { return m_parameters; }
    PGMIO_F2P_CONSTANTS* get_f2p_constants() const { return m_f2p_constants; }
    PGMIO_SPARE_ROW_CONSTANTS* get_spare_row_constants() const { return m_spare_row_constants; }
    PGMIO_JTAG_CONSTANTS* get_jtag_constants() const { return m_jtag_constants; }
    PGMIO_DEVICE_CONSTANTS* get_device_constants() const { return m_device_constants; }
    std::vector<PGMIO_PCF_EXCEP*>* get_exception_list() const { return m_exception_list; }
    std::vector<PGMIO_PCF_JEDEC*>* get_jedec_list() const { return m_jedec_list; }
    std::uint16_t* get_sequence() const { return m_sequence; }
    std::vector<PGMIO_PCF_OPTIONS*>* get_options_list() const { return m_options_list; }
    std::int32_t get_size_of_shift_register() const { return m_size_of_shift_register; }
    std::int32_t get_data_position_table_size() const { return m_data_position_table_size; }
    const std::int32_t* get_data_position_table() const { return m_data_position_table; }
    const PGMIO_PTAG_LIST_MAP& get_ptag_list_map() const { return m_pgmio_ptag_list_map; }
    std::uint32_t get_prog_mode_mask() const { return m_prog_mode_mask; }
    std::uint32_t get_virtual_prog_mode_mask() const { return m_virtual_prog_mode_mask; }
    std::uint32_t get_pfg_file_mask() const { return m_pfg_file_mask; }
    bool is_1532_compliant() const { return m_1532_compliant; }
    bool get_enable_f2p() const { return m_enable_f2p; }
    bool compression_supported() const { return m_cmp_supported; }
    const std::vector<PGMIO_USERCODE_INFO*>* get_usercode_list() const { return m_usercode_list; }
    const std::vector<PGMIO_DRESKAN_CONSTANTS*>* get_dreskan_constants_list() const { return m_dreskan_constants; }
    const std::vector<PGMIO_CFI_CONSTANTS*>* get_cfi_constants_list() const { return m_cfi_constants; }
    PGMIO_ERAM_LOCATIONS* get_eram_locations() const { return m_eram_locations; }
    std::uint16_t get_n_eram_locations() const { return m_n_eram_locations; }
    std::uint32_t get_n_options_bits() const { return m_n_option_bits; }
    std::uint32_t get_jtag_idcode() const { return m_jtag_idcode; }
    std::uint32_t get_jtag_idmask() const { return m_jtag_idmask; }
    PGMIO_ASC_INFO* get_asc_info() const { return m_asc_info; }
    PGMIO_ARM_REDUNDANCY* get_redundancy_info() const { return m_redundancy_info; }
    PGMIO_BREVAKO_CONSTANTS* get_brevako_constants() const { return m_brv_constants; }
    PGMIO_INTERNAL_FLASH_CONSTANTS* get_internal_flash_constants() const { return m_internal_flash_constant; }
    std::uint16_t get_lutram_map_size() const { return m_n_lutram_map; }
    const std::int32_t* get_lutram_map_offset() const { return m_lutram_map_offset; }
    std::uint16_t get_soc_iocsr_segment_count() const { return m_n_soc_iocsr_segment_count; }
    const std::vector<PGMIO_SOC_IOCSR_INFO*>* get_soc_iocsr_start_index() const { return m_soc_iocsr_infos; }
    PGMIO_PRESERVATION_INFO* get_preservation_info() const { return m_strict_preservation_info; }

    // Plain setters.
    void set_n_fields(std::uint16_t v) { m_n_fields = v; }
    void set_n_sid_values(std::uint16_t v) { m_n_sid_values = v; }
    void set_n_exceptions(std::uint16_t v) { m_n_exceptions = v; }
    void set_n_jedec_fields(std::uint16_t v) { m_n_jedec_fields = v; }
    void set_sid_length(std::uint16_t v) { m_sid_length = v; }
    void set_sequence_length(std::uint16_t v) { m_sequence_length = v; }
    void set_flags(std::uint16_t v) { m_flags = v; }
    void set_n_eram_locations(std::uint16_t v) { m_n_eram_locations = v; }
    void set_n_options_bits(std::uint32_t v) { m_n_option_bits = v; }
    void set_jtag_idcode(std::uint32_t v) { m_jtag_idcode = v; }
    void set_jtag_idmask(std::uint32_t v) { m_jtag_idmask = v; }
    void set_pfg_file_mask(std::uint32_t v) { m_pfg_file_mask = v; }
    void set_1532_compliant(bool v) { m_1532_compliant = v; }
    void set_enable_f2p(bool v) { m_enable_f2p = v; }
    void set_compression_support(bool v) { m_cmp_supported = v; }
    void set_size_of_shift_register(std::int32_t v) { m_size_of_shift_register = v; }
    void set_prog_mode_mask(std::uint32_t mask, std::uint32_t virtual_mask)
    {
        m_prog_mode_mask = mask;
        m_virtual_prog_mode_mask = virtual_mask;
    }

    // Take the pointer over; a previous value is not released (whoever
    // replaces it keeps it).
    void set_pcf_field_list(std::vector<PGMIO_PCF_FIELD*>* list);
    void set_pcf_excep_list(std::vector<PGMIO_PCF_EXCEP*>* list);
    void set_pcf_jedec_list(std::vector<PGMIO_PCF_JEDEC*>* list);
    void set_options_list(std::vector<PGMIO_PCF_OPTIONS*>* list);
    // m_n_sid_values blocks (new[]).
    void set_parameters(PGMIO_PCF_PARAMETERS* parameters);
    void set_sid_values(std::uint16_t* values);
    void set_sequence(std::uint16_t* sequence);
    void set_redundancy_info(PGMIO_ARM_REDUNDANCY* info);
    // Not owned: the record never releases the preservation mask.
    void set_preservation_info(PGMIO_PRESERVATION_INFO* info) { m_strict_preservation_info = info; }
    // Takes the pointer over; only while none is set.
    void set_internal_flash_constants(PGMIO_INTERNAL_FLASH_CONSTANTS* constants);
    void set_ptag_list(PGMIO_PTAG_LIST_MAP map) { m_pgmio_ptag_list_map = std::move(map); }

    // Store a deep copy (the argument stays the caller's); null is an
    // internal error.
    void set_asc_info(const PGMIO_ASC_INFO* asc_info);
    void set_cfi_constants(const std::vector<PGMIO_CFI_CONSTANTS*>* cfi_constants_list);
    void set_device_constants(const PGMIO_DEVICE_CONSTANTS* device_constants);
    void set_f2p_constants(const PGMIO_F2P_CONSTANTS* f2p_constants);
    void set_jtag_constants(const PGMIO_JTAG_CONSTANTS* jtag_constants);
    void set_spare_row_constants(const PGMIO_SPARE_ROW_CONSTANTS* spare_row_constants);
    void set_brevako_constants(const PGMIO_BREVAKO_CONSTANTS* brv_data);
    void set_usercode_list(const std::vector<PGMIO_USERCODE_INFO*>* usercode);
    void set_dreskan_constants(const std::vector<PGMIO_DRESKAN_CONSTANTS*>* dreskan_constants_list);
    // Copies m_n_eram_locations entries (set the count first).
    void set_eram_locations(const PGMIO_ERAM_LOCATIONS* locations);
    // Copies n x n values.
    void set_data_position_table(const std::int32_t* values, std::int32_t n);
    void set_lutram_map_offset(std::uint16_t count, const std::int32_t* values);
    // count entries from consecutive (start, end) pairs and the flags.
    void set_soc_iocsr_infos(std::uint16_t size, const std::uint32_t* info, const bool* continuity);

    // Computed getters.
    std::uint32_t get_device_bit_count() const;
    std::uint64_t get_device_bit_count(bool) const;
    std::uint32_t get_gia_mask(std::uint32_t index) const;
    std::uint32_t get_size_of_option_register() const;
    std::int32_t get_data_position(std::int32_t i, std::int32_t j) const;
    const PGMIO_DRESKAN_CONSTANTS* get_dreskan_constants(std::int16_t siid = -1) const;
    const PGMIO_CFI_CONSTANTS* get_cfi_constants(std::uint32_t siid = 0xFFFFFFFFu) const;
    bool check_for_flash_boundry(std::uint32_t family, std::uint32_t address) const;
    std::uint32_t get_next_physical_flash_block(std::uint32_t address) const;
    std::uint32_t get_local_upd_page1_top_addr(bool flag, std::uint32_t start, std::uint32_t top) const;
    // The configuration device of a family and scheme (see the rules in the
    // source); database_name is what the device-information database gives
    // for the family ("" when it gives nothing).
    void get_default_cfg_dev(std::uint32_t family, std::uint32_t scheme, std::string& name,
                             const std::string& database_name = "") const;
    PGMIO_PTAG_LIST get_ptag_list(const std::string& name) const;

    // Field-by-field comparison (owned sub-records compared by value; the
    // unowned preservation mask by value too).
    bool equals(const PGMIO_PCF_FILE_INFO& other) const;

    // Fields in persisted order.
    std::uint16_t m_n_fields = 0;
    std::uint16_t m_n_sid_values = 0;
    std::uint16_t m_n_exceptions = 0;
    std::uint16_t m_n_jedec_fields = 0;
    std::uint16_t m_sid_length = 0;
    std::uint16_t m_sequence_length = 0;
    std::uint16_t m_flags = 0;
    std::vector<PGMIO_PCF_FIELD*>* m_data_fields = nullptr;
    std::uint16_t* m_sid_values = nullptr;
    PGMIO_PCF_PARAMETERS* m_parameters = nullptr;
    PGMIO_F2P_CONSTANTS* m_f2p_constants = nullptr;
    PGMIO_SPARE_ROW_CONSTANTS* m_spare_row_constants = nullptr;
    PGMIO_JTAG_CONSTANTS* m_jtag_constants = nullptr;
    PGMIO_DEVICE_CONSTANTS* m_device_constants = nullptr;
    std::vector<PGMIO_PCF_EXCEP*>* m_exception_list = nullptr;
    std::vector<PGMIO_PCF_JEDEC*>* m_jedec_list = nullptr;
    std::uint16_t* m_sequence = nullptr;
    std::vector<PGMIO_PCF_OPTIONS*>* m_options_list = nullptr;
    std::int32_t m_data_position_table_size = 0;
    std::int32_t m_size_of_shift_register = 0;
    std::int32_t* m_data_position_table = nullptr;
    PGMIO_PTAG_LIST_MAP m_pgmio_ptag_list_map;
    std::uint32_t m_prog_mode_mask = 0;
    std::uint32_t m_virtual_prog_mode_mask = 0;
    std::uint32_t m_pfg_file_mask = 0;
    bool m_1532_compliant = false;
    bool m_enable_f2p = true;
    bool m_cmp_supported = false;
    std::vector<PGMIO_USERCODE_INFO*>* m_usercode_list = nullptr;
    std::vector<PGMIO_DRESKAN_CONSTANTS*>* m_dreskan_constants = nullptr;
    std::vector<PGMIO_CFI_CONSTANTS*>* m_cfi_constants = nullptr;
    PGMIO_ERAM_LOCATIONS* m_eram_locations = nullptr;
    std::uint16_t m_n_eram_locations = 0;
    std::uint32_t m_n_option_bits = 0;
    std::uint32_t m_jtag_idcode = 0;
    std::uint32_t m_jtag_idmask = 0;
    PGMIO_ASC_INFO* m_asc_info = nullptr;
    PGMIO_ARM_REDUNDANCY* m_redundancy_info = nullptr;
    PGMIO_BREVAKO_CONSTANTS* m_brv_constants = nullptr;
    PGMIO_INTERNAL_FLASH_CONSTANTS* m_internal_flash_constant = nullptr;
    std::uint16_t m_n_lutram_map = 0;
    std::int32_t* m_lutram_map_offset = nullptr;
    std::uint16_t m_n_soc_iocsr_segment_count = 0;
    std::vector<PGMIO_SOC_IOCSR_INFO*>* m_soc_iocsr_infos = nullptr;
    PGMIO_PRESERVATION_INFO* m_strict_preservation_info = nullptr;  // not owned

private:
    void release();
    void copy_from(const PGMIO_PCF_FILE_INFO& other);

    PGMIO_PERSISTENT_RECORD();
};

using PGMIO_PCF_FILE_INFO_LIST = std::vector<PGMIO_PCF_FILE_INFO*>;

// Deletes every record of the list and the list.
void pgmio_delete_pcf_file_info_list(PGMIO_PCF_FILE_INFO_LIST* list);

// ---------------------------------------------------------------------------
// Root object of a device's record archive: the device's records.
// ---------------------------------------------------------------------------
class PGMIO_PCF_ENTRY {
public:
    PGMIO_PCF_ENTRY() = default;
    PGMIO_PCF_ENTRY(const PGMIO_PCF_ENTRY&) = delete;
    PGMIO_PCF_ENTRY& operator=(const PGMIO_PCF_ENTRY&) = delete;
    ~PGMIO_PCF_ENTRY();

    // The records; none is the internal error "No PCF Info Found for <name>".
    PGMIO_PCF_FILE_INFO_LIST* get_pcf_file_info(const std::string& name) const;
    // Takes the list over (a previous list is released).
    bool insert_pcf_file_info(PGMIO_PCF_FILE_INFO_LIST* list);
    bool has_records() const { return m_file_info != nullptr; }

    PGMIO_PCF_FILE_INFO_LIST* m_file_info = nullptr;

    PGMIO_PERSISTENT_RECORD();
};

// ---------------------------------------------------------------------------
// Reader of programming-record files and finder of a device's records.
// Threads: each thread has its own open archive and read/write mode, so a
// lookup or a write sequence (begin_write, init_pcf or insert_pcf_file_info,
// end_write) on one thread never sees another's. Two threads writing the same
// archive each replace the whole file; the last one wins.
// ---------------------------------------------------------------------------
class PGMIO_PCF_DATA_SERVER {
public:
    // Sizes of the file's parts.
    static constexpr std::uint32_t FILE_HEADER_SIZE = 8;
    static constexpr std::uint32_t RECORD_HEADER_SIZE = 48;
    static constexpr std::uint32_t FIELD_ENTRY_SIZE = 20;
    static constexpr std::uint32_t EXCEPTION_ENTRY_SIZE = 12;
    static constexpr std::uint32_t JEDEC_ENTRY_SIZE = 16;
    static constexpr std::int16_t FILE_VERSION = 16;

    // Reads the 8-byte file header: true for the name "pcf" (any case) with
    // version 16. Another name puts the file back at offset 0.
    static bool ge_fread_header(FIO_BIN_IFILE& file);
    // Parses the records after the header. Returns a new list of new records,
    // or null (nothing left allocated) when the file is malformed or its last
    // record has an unknown format kind; a malformed file is reported with
    // EPGMIO_CORRUPTED_FILE naming file_name.
    static PGMIO_PCF_FILE_INFO_LIST* examine_control_file(FIO_BIN_IFILE& file,
                                                          const std::string& file_name = std::string());

    // Section readers: seek to offset and read count entries into the record.
    // False when the file ends first (nothing stored then).
    static bool read_field(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count, PGMIO_PCF_FILE_INFO* info);
    static bool read_parameters(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count,
                                PGMIO_PCF_FILE_INFO* info);
    static bool read_exception_list(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count,
                                    PGMIO_PCF_FILE_INFO* info);
    static bool read_jedec(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count, PGMIO_PCF_FILE_INFO* info);
    static bool read_sequence(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count,
                              PGMIO_PCF_FILE_INFO* info);
    static bool read_sid(FIO_BIN_IFILE& file, std::uint32_t offset, std::uint32_t count, PGMIO_PCF_FILE_INFO* info);

    // Whether a programming-data name may be used in a path: not empty, no
    // path separators, no "..", no NUL.
    static bool is_valid_pcf_name(const std::string& name);
    // Folder of the programming-record files ("<device database>/programmer").
    static std::string get_programmer_dir();

    // The device's records, loaded into *entry (which is replaced): from the
    // device's record archive "<programmer>/<name>_pcf.ddb" when there is
    // one, else from its programming-record file "<programmer>/<name>.pcf".
    // The name is lower-cased first. A damaged archive is reported and the
    // file is read instead. No records at all is reported (an error message)
    // and gives null with *entry null. With close set the archive is closed
    // afterwards, else it stays open until end_read or the next lookup.
    static PGMIO_PCF_FILE_INFO_LIST* get_pcf_file_info(const std::string& name, PGMIO_PCF_ENTRY** entry,
                                                       bool close = true);
    // Whether the archive or the programming-record file of the name exists.
    static bool is_pcf_file_info_exists(const std::string& name);
    // Reads the records of a programming-record file: under_db takes name as
    // a programming-data name in the programmer folder, else as a path.
    // *records receives the new list (or null). False for a missing file, a
    // refused name or an invalid header.
    static bool read_from_file(const std::string& name, bool under_db, PGMIO_PCF_FILE_INFO_LIST** records);
    // Write mode only: reads a programming-record file and stores its
    // records as the entry of the device's archive in the programmer folder
    // (named after the file's base name). True when the header was valid.
    static bool read_from_file(const std::string& name, bool write, bool under_db);

    // Archive side. init_pcf opens the archive of the name and reads its
    // entry into *entry (replaced): true when the caller has an entry to use
    // (read from the archive, or a new empty one in write mode); false in
    // read mode when the archive is missing or cannot be read (a damaged one
    // is reported), *entry then being a new empty entry. A refused name
    // gives false and a null *entry.
    static bool init_pcf(const std::string& name, PGMIO_PCF_ENTRY** entry);
    // init_pcf, then the entry takes the list over (write mode); true when
    // the entry could be made.
    static bool insert_pcf_file_info(const std::string& name, PGMIO_PCF_FILE_INFO_LIST* list, PGMIO_PCF_ENTRY** entry);
    // Closes and deletes the open archive.
    static void end_read();
    // Writes entry as the root of the open archive, then closes and deletes
    // the archive. False (reported) when nothing could be written.
    static bool end_write(PGMIO_PCF_ENTRY* entry);
    static void begin_read() { s_read_only = true; }
    static void begin_write() { s_read_only = false; }
    static bool is_read_only() { return s_read_only; }
    // The archive path of a name, without the ".ddb" extension.
    static std::string get_archive_path(const std::string& name);

    static thread_local PDB_ARCHIVE* s_pcf_db;  // the thread's open archive, or null
    static thread_local bool s_read_only;       // the thread's mode (read, the default)

    static bool is_init() { return false; }
    static void read_pcf() {}
    static void write_pcf() {}
};

// ---------------------------------------------------------------------------
// A device's programming records, loaded on first use.
// ---------------------------------------------------------------------------
class PGM_PCF_CONTAINER {
public:
    PGM_PCF_CONTAINER() = default;
    PGM_PCF_CONTAINER(const PGM_PCF_CONTAINER&) = delete;
    PGM_PCF_CONTAINER& operator=(const PGM_PCF_CONTAINER&) = delete;
    ~PGM_PCF_CONTAINER();

    // The records of the programming-data name, loaded once (record archive
    // first, then the programming-record file) and kept. Null, after the
    // server's error message, when the device's records cannot be found or
    // read. Safe from several threads: loads are serialised, and loaded
    // records are not changed afterwards.
    PGMIO_PCF_FILE_INFO_LIST* get_pcf_file_info(const std::string& name);
    static bool is_pcf_file_info_exists(const std::string& name);

private:
    PGMIO_PCF_ENTRY* m_pcf_entry = nullptr;
};

// ---------------------------------------------------------------------------
// Programming-record tree of a chain element.
// ---------------------------------------------------------------------------

// One column of a mapped record: three values and four parallel word arrays
// of `rows` words (data, reserved, used mask, program mask).
class PGMIO_PCF_MAPPED_COLUMN {
public:
    PGMIO_PCF_MAPPED_COLUMN(std::uint32_t first, std::uint32_t second, std::uint32_t third, std::uint32_t rows)
        : m_first(first), m_second(second), m_third(third), m_rows(rows), m_words(4 * static_cast<std::size_t>(rows), 0)
    {}
    std::uint32_t* data() { return m_words.data(); }
    std::uint32_t* reserved() { return m_words.data() + m_rows; }
    std::uint32_t* used_mask() { return m_words.data() + 2 * static_cast<std::size_t>(m_rows); }
    std::uint32_t* program_mask() { return m_words.data() + 3 * static_cast<std::size_t>(m_rows); }

    std::uint32_t m_first;
    std::uint32_t m_second;
    std::uint32_t m_third;
    std::uint32_t m_rows;
    std::vector<std::uint32_t> m_words;
};

// A record of a word-line device's mapped data that names a word line:
// silicon-ID records (first word, word count, compare-mask words) and
// security records (first word, word count, values).
struct PGMIO_PCF_WL_RECORD {
    std::uint32_t m_wl = 0;
    std::uint32_t m_first_word = 0;
    std::uint32_t m_n_words = 0;
    std::vector<std::uint32_t> m_words;
};

// The mapped form of one record (built by the tree).
class PGMIO_PCF_MAPPED_DATA {
public:
    PGMIO_PCF_MAPPED_DATA() = default;
    explicit PGMIO_PCF_MAPPED_DATA(PGMIO_PCF_FILE_INFO* record) : m_record(record) {}
    PGMIO_PCF_MAPPED_DATA(const PGMIO_PCF_MAPPED_DATA& other);
    PGMIO_PCF_MAPPED_DATA& operator=(const PGMIO_PCF_MAPPED_DATA& other);
    ~PGMIO_PCF_MAPPED_DATA();

    using COLUMNS = std::vector<PGMIO_PCF_MAPPED_COLUMN*>;

    PGMIO_PCF_FILE_INFO* m_record = nullptr;  // not owned
    bool m_examined = false;
    std::uint32_t m_tree_index = 0;
    std::uint32_t m_part_type = 0;
    COLUMNS m_group_a;
    std::uint32_t m_group_a_width = 0;
    COLUMNS m_group_b;
    std::uint32_t m_group_b_width = 0;
    COLUMNS m_group_c;
    std::uint32_t m_group_c_width = 0;
    COLUMNS m_array_columns;
    std::uint32_t m_column_count = 0;
    std::uint32_t m_array_word_total = 0;
    // Word-line devices: kind of the entry's item (2: carries the records
    // below), silicon-ID and security records.
    std::uint32_t m_item_kind = 2;
    std::vector<PGMIO_PCF_WL_RECORD> m_siid_records;
    std::vector<PGMIO_PCF_WL_RECORD> m_security_records;

private:
    void clear();
    void copy_from(const PGMIO_PCF_MAPPED_DATA& other);
};

class PGMIO_PCF_INFO {
public:
    PGMIO_PCF_INFO() = default;
    // Copies share the record list (the device's container owns it) and get
    // their own copies of the mapped tree and the JEDEC buffer.
    PGMIO_PCF_INFO(const PGMIO_PCF_INFO& other);
    PGMIO_PCF_INFO& operator=(const PGMIO_PCF_INFO& other);
    ~PGMIO_PCF_INFO();

    PGMIO_PCF_FILE_INFO_LIST* get_tree() const { return m_tree; }
    void set_tree(PGMIO_PCF_FILE_INFO_LIST* tree) { m_tree = tree; }
    std::vector<PGMIO_PCF_MAPPED_DATA*>* get_mapped_tree() const { return m_mapped_tree; }
    std::uint8_t* get_jed_buf() const { return m_jed_buf; }
    std::uint32_t get_jed_bits_size() const { return m_jed_bits_size; }
    std::uint32_t get_jed_buf_length() const { return m_jed_buf_length; }
    std::uint32_t get_n_trees() const { return m_n_trees; }
    DEV_DEVICE_ENUM get_part_type() const { return m_part_type; }
    void set_part_type(DEV_DEVICE_ENUM part_type) { m_part_type = part_type; }
    std::uint32_t get_device_tree() const { return m_device_tree; }
    void set_device_tree(std::uint32_t index) { m_device_tree = index; }
    std::string get_jtag_device_name() const { return m_jtag_device_name; }
    void set_jtag_device_name(std::string name) { m_jtag_device_name = std::move(name); }
    FIO_PATH get_pof_filename() const { return m_pof_filename; }
    void set_pof_filename(FIO_PATH path) { m_pof_filename = std::move(path); }
    FIO_PATH get_pcf_path() const { return m_pcf_path; }
    void set_pcf_path(FIO_PATH path) { m_pcf_path = std::move(path); }
    bool is_pcf_available() const { return m_pcf_available; }
    void pcf_available(bool available) { m_pcf_available = available; }
    bool is_obj_security() const { return m_obj_security != 0; }
    std::uint16_t get_obj_security() const { return m_obj_security; }
    void set_obj_security(std::uint16_t security) { m_obj_security = security; }
    bool is_obj_loaded() const { return m_obj_loaded; }
    void set_obj_loaded(bool loaded) { m_obj_loaded = loaded; }
    std::int16_t get_data_format_version() const { return m_data_format_version; }

    // Builds the tree of a device: the record list of its container, named by
    // its programming-data name. False, after EPGMIO_UNSUPPORTED_DEVICE, when
    // the device's records are missing. Devices whose first record marks
    // them programmable also get the mapped tree of the vector writers. The
    // image form also loads the image's data into that tree; its name
    // argument is not used.
    bool generate_tree(const DIZ_IVOICE* device);
    bool generate_tree(const PGMIO_BITFIELD* image, const DIZ_IVOICE* device, const std::string& name);

    // Builds the mapped tree (one entry per record of the tree) and the JEDEC
    // buffer. False, after a message naming the record path, when a record
    // addresses rows or columns outside its own array.
    bool examine_control_file();
    bool load_control_file() { return examine_control_file(); }
    // Copies n_bits of programming data (as far as the buffer reaches) into
    // the JEDEC buffer at start_bit / 8 and fills the first mapped entry from
    // it. False without a buffer to copy into or when the record does not fit
    // its array.
    bool init_prog_data(const std::uint8_t* data, std::uint32_t start_bit, std::uint32_t n_bits);
    // Makes mapped entry `index` the source: finalises it, reads it back into
    // the JEDEC buffer and refills every other entry from there. False for an
    // index without an entry or a record that does not fit its array.
    bool svf_update_tree(std::uint32_t index);
    // Reads 6 name bytes and the 16-bit data-format version.
    bool read_file_header(FIO_BIN_IFILE& file);
    // The JEDEC walk with a data-format version (4097 and later repeat the
    // vertical and horizontal entries over their width).
    void set_data_format_version(std::int16_t version) { m_data_format_version = version; }

    // Replaces the mapped tree (taken over) and the JEDEC buffer (taken over,
    // bits / 8 + 1 bytes); the builders of the tree use them.
    void set_mapped_tree(std::vector<PGMIO_PCF_MAPPED_DATA*>* tree, std::uint32_t n_trees);
    void set_jed_buf(std::uint8_t* buffer, std::uint32_t n_bits);

private:
    void release();
    void copy_from(const PGMIO_PCF_INFO& other);

    FIO_PATH m_pof_filename;
    FIO_PATH m_pcf_path;
    PGMIO_PCF_FILE_INFO_LIST* m_tree = nullptr;                    // not owned
    std::vector<PGMIO_PCF_MAPPED_DATA*>* m_mapped_tree = nullptr;  // owned
    std::uint8_t* m_jed_buf = nullptr;                             // owned
    std::uint32_t m_jed_bits_size = 0;
    std::uint32_t m_jed_buf_length = 0;
    std::uint32_t m_n_trees = 0;
    std::int16_t m_data_format_version = 0;
    DEV_DEVICE_ENUM m_part_type = DEV_DEVICE_INVALID;
    std::uint32_t m_device_tree = 0;
    std::string m_jtag_device_name;
    bool m_pcf_available = false;
    std::uint16_t m_obj_security = 0;
    bool m_obj_loaded = false;
};

// The first record of a device's record tree (none when it has no records).
const PGMIO_PCF_FILE_INFO* pgmio_first_pcf_record(const PGMIO_PCF_INFO* info);

// The device constants of the first record of a device's record tree (none
// when the device has no records): the SVF and STAPL writers' view of the
// family's scan lengths.
const PGMIO_DEVICE_CONSTANTS* pgmio_first_device_constants(const PGMIO_PCF_INFO* info);
