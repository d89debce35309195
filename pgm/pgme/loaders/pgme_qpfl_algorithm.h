// The quad-SPI flash loader algorithm: programs, erases, blank-checks,
// examines and verifies quad-SPI NOR flash (one part, or identical parts
// side by side seen as one wide flash) behind the loader node (id 11) of an
// FPGA's debug hub, one chain position at a time. Flash commands travel as
// node instructions and shifts of the node's 49-bit command register; pages
// go in 268-bit chunks of 33 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pgme_phase.h"

// One row of the quad-SPI part table.
struct PGME_QPFL_PART {
    const char* maker;
    const char* name;
    int32_t vendor_mask;  // -1: always eligible; else bits of the setting PGM_PFL_QSPI_MFC
    uint32_t manufacturer_id, device_id, extended_id;
    uint32_t density;      // bits per part
    uint32_t sector_size;  // bytes
    uint32_t page_program_us;
    uint32_t program_opcode, die_count;
    bool flag_status, bulk_opcode_c7;
    uint32_t bulk_erase_s, sector_erase_s, sector_erase_opcode;
    uint32_t addessing_bit, read_opcode, read_status_size, status_value, status_protect_mask;
    uint32_t write_status_size, status_write_value;
    bool needs_quad_enable, alt_quad_enable;
    uint32_t read_cfg_opcode, read_cfg_size, quad_enable_mask, alt_write_size, alt_write_value;
};

// The table: its rows, then one row of zeros.
const PGME_QPFL_PART* pgme_qpfl_part_table(size_t* n_rows);
// The first eligible row of an identification (null when none).
const PGME_QPFL_PART* pgme_qpfl_find_part(uint32_t manufacturer, uint32_t device, uint32_t extended, int vendor_bits);
// The low count bits of value reversed (count 8, 16, 24 or 32).
uint32_t pgme_qpfl_reverse_bits(uint32_t value, unsigned count);

class PGME_QPFL_ALGORITHM : public PGME_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    static constexpr uint32_t DEFAULT_STATE = 0xFFFFFFFFu;
    static constexpr uint32_t PAGE_SIZE = 256;  // bytes of one part in a page step

    struct CHILD {
        uint32_t op_mask = 0, start = 0, end = 0;
        bool front = false, middle = false, tail = false;
        uint32_t front_start = 0, front_end = 0, middle_start = 0, middle_end = 0, tail_start = 0, tail_end = 0;
    };
    struct DEVICE_INFO {
        uint8_t device_count = 0;
        uint8_t protocol_mode = 1;  // 1 standard, 2 dual, 4 quad
        uint8_t recovery = 0;       // the loader can recover dual/quad parts
        uint32_t shift_count = 0, last_bytes = 0;
        std::vector<CHILD> children;
        bool partial_erase = false;
    };

    PGME_QPFL_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id);
    ~PGME_QPFL_ALGORITHM();

    // ---- The phase interface of engage.
    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return n_operations(mask, qspi, nand, index);
    }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;

    // ---- The steps of one chain position.
    bool init(unsigned index) override;
    bool read_silicon_id(unsigned index) override { return silicon_id(index) == 1; }
    // 1 identified and the file fits; 0 the file is larger than the flash; -1 nothing identified.
    int silicon_id(unsigned index);
    bool erase(unsigned index) override;
    bool program(unsigned index) override;
    bool blank_check(unsigned index) override;
    bool exam(unsigned index) override;
    bool verify(unsigned index) override;
    bool end(unsigned index) override;
    bool set_active_device(unsigned index, unsigned op_mask) override
    {
        return set_active_device_at(DEFAULT_STATE, index, op_mask, 0);
    }
    // Whether the position needs the operation at the image address (or
    // anywhere: DEFAULT_STATE) over length bytes (0: a page, or a sector for erase).
    bool set_active_device_at(uint32_t address, unsigned index, unsigned op_mask, uint32_t length);
    bool verify_blank_check_exam(unsigned index, unsigned op);
    // The quad-SPI part name behind the chain position ("" when none).
    std::string get_device_name(unsigned tap_position);

    // ---- Command layer.
    static uint64_t make_command_word(uint8_t opcode, uint32_t argument, unsigned bits);
    static uint64_t put_command_bytes(uint8_t* buffer, uint8_t opcode, uint32_t address, unsigned address_bits);
    bool select_flash(unsigned value);
    bool write_enable();
    bool write_register(uint8_t opcode, unsigned count, uint32_t value);
    bool read_register(uint8_t opcode, unsigned bits, uint32_t* value);
    bool check_status_register(bool* needs_rewrite);
    bool unprotect();
    bool erase_sector(uint32_t address);
    bool send_multi_io_command(uint8_t opcode, unsigned count, uint32_t value, unsigned width);
    bool load_idle_instruction();
    bool wait_until_ready(unsigned timeout_s, bool with_progress);

    // ---- State read by tests.
    const PGME_QPFL_PART* flash() const { return m_flash; }
    const DEVICE_INFO& device_info() const { return m_info; }
    bool bulk_erase() const { return m_bulk_erase; }
    uint32_t manufacturer_id_read() const { return m_manufacturer; }
    uint32_t device_id_read() const { return m_device; }

private:
    PGM_CHAIN_ELEMENT* element(unsigned index) const { return (*m_device_chain)[index]; }
    unsigned n_elements() const { return static_cast<unsigned>(m_device_chain->size()); }
    uint32_t image_bytes(unsigned index) const;
    bool stopped() const { return m_programmer && m_programmer->get_user_stop(); }
    void progress(uint64_t done, uint64_t total, unsigned& last);
    int get_total_active(bool no_flash_check);
    void check_device_active(unsigned index);
    bool open_node(unsigned index, bool lock);
    void close_node();
    bool ir(uint32_t instruction, uint32_t* capture = nullptr);
    bool dr(uint32_t bits, const uint8_t* out, uint8_t* in);
    bool command(uint8_t opcode, uint32_t argument, unsigned bits, uint32_t run, uint8_t* capture = nullptr);
    bool power_down(bool release);
    bool wait_for_loader(unsigned index);
    bool read_on_chip_result();
    bool check_protection(bool* is_protected);
    bool quad_enable_set(bool* set);
    bool prepare_flash();
    bool configure_nv_registers(bool after_identification);
    bool read_flash_id(unsigned select, bool compare);
    std::string identify_flash(unsigned index);
    void reset_flash_info();
    void build_child_mask_info(unsigned index, bool whole_device);
    bool set_operation_bits(unsigned index, unsigned op_mask, uint32_t child_mask);
    // The flag status after an erase or a program: false on a failed exchange or an error bit.
    bool read_flag_status(bool erasing);
    bool program_page(unsigned index, uint32_t address);
    bool read_page(unsigned index, uint32_t address, unsigned op, uint8_t* exam);

    bool m_identified = false;
    uint32_t m_manufacturer = 0, m_device = 0, m_extended = 0;
    bool m_bulk_erase = false;
    bool m_on_chip = true;
    // What the last compare found: the first image address that differs
    // (host compare), or a group of pages the loader's compare failed.
    uint64_t m_difference = UINT64_MAX;
    bool m_on_chip_differs = false;
    DEVICE_INFO m_info;
    bool m_node_open = false;
    int32_t m_hub = -1;
    uint32_t m_node = 0;
    const PGME_QPFL_PART* m_flash = nullptr;
    unsigned m_last_percent = 0;
    bool m_first_poll_ready = false;
};
