// The parallel (CFI) flash loader algorithm: programs, erases, blank-checks,
// examines and verifies the CFI flash devices on the pins of an FPGA that
// holds the loader image (node id 5 of its debug hub). Every flash bus
// cycle is a node instruction (0x20 + register code) and one node data
// scan: 17 the information register, 18 read, 20 address, 24 data.
//
// One instance serves one loader device (the engine builds one per target
// position). Loaders of version 5, 7 and later program through their FIFO
// state machine; long-erase flash (command-set code 0x0200) is programmed
// buffer by buffer through its block areas or through that state machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgme_phase.h"

class PGME_PFL_ALGORITHM : public PGME_JTAG_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    static constexpr uint32_t CMD_ORVIX = 1;  // CFI command set 0x0001 and its kin
    static constexpr uint32_t CMD_AMD = 2;    // unlock-cycle command set
    static constexpr uint32_t MOD_WORD = 1;
    static constexpr uint32_t MOD_BUFF = 2;

    struct REGION {
        uint32_t blocks = 0, size = 0;  // block count, bytes per block
    };
    // One flash device behind the loader.
    struct FLASH {
        std::string name = "unknown";
        uint32_t command_set = 0, mode = MOD_WORD, density = 0, width = 16;
        uint32_t typical_us = 0, maximum_us = 0, buffer = 0;
        bool check_status = false, dual_die = false, top_boot = false;
        bool long_erase = false, status_command = false, block_unlock = false;
        bool doubled = false;  // two 16-bit flashes side by side, seen as one 32-bit flash
        uint32_t id = 0, extended_id = 0;
        std::vector<REGION> regions;
    };

    PGME_PFL_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id,
                       uint32_t hardware_id, bool flag);
    ~PGME_PFL_ALGORITHM() override;

    // ---- The phase interface of engage.
    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return n_operations(mask, qspi, nand, index);
    }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;
    std::vector<unsigned> targets() override;

    // ---- The steps.
    bool init(unsigned index) override;
    using PGME_ALGORITHM::program;
    using PGME_ALGORITHM::verify;
    // Erase (program_pass false) or program: the engine's operation count
    // for op mask 0x81 or 1 on success, else 0.
    unsigned program(unsigned index, bool program_pass);
    // Blank-check (verify_pass false) or verify: the count for op mask 4 or 2, else 0.
    unsigned verify(unsigned index, bool verify_pass);
    bool exam(unsigned index) override;
    bool end(unsigned index) override;
    bool set_active_device(unsigned index, unsigned op_mask) override
    {
        return select_active_devices(-1, op_mask, index, false, false);
    }
    void reset_active_devices() override { select_active_devices(-1, 0xFFFFFFFFu, PGME_ALL_DEVICES, false, false); }

    // ---- Queries of the programmer.
    unsigned collect_target_devices(unsigned op_mask, bool flag_a, bool flag_b);
    std::string get_cfi_name(unsigned index);
    unsigned get_n_cfi_flash(unsigned index);
    // With the query flag set a missing loader is not an error.
    void set_query(bool on) { m_quiet = on; }
    // The size in bits of flash j that init found (0 until the loader runs).
    uint64_t found_size(unsigned flash) const { return flash < m_sizes.size() ? m_sizes[flash] : 0; }
    const FLASH* flash(unsigned j) const { return j < m_flash.size() ? &m_flash[j] : nullptr; }
    static uint32_t loader_version();
    uint32_t option_address() const { return m_option_address; }

    // ---- Device selection and the node protocol.
    bool select_active_devices(int64_t address, unsigned op_mask, unsigned index, bool next_flash, bool restart);
    bool select_flash(uint32_t flash);
    bool write_address(int64_t word_address, uint32_t code = 20);
    bool write_command(uint32_t word_address, uint32_t value);
    bool write_data(uint32_t value);
    // count bytes from the byte address into out, after the command (0: the
    // read-array command at the start address). With second, a 32-bit bus
    // is read as two 16-bit flashes: bits 17..32 of each word go there.
    bool read_with_command(std::vector<uint8_t>& out, uint64_t start, uint32_t count, uint32_t command,
                           uint32_t command_address, std::vector<uint8_t>* second = nullptr);
    // 0 when the block at the address table is erased, else a failure code.
    unsigned erase_block();
    bool read_loader_info(bool request, bool bit1, bool bit22);
    uint32_t read_flash_count();
    bool wait_flash_access();
    uint32_t address_width() const;
    // The end of the erase block that holds the byte address.
    uint64_t block_end(uint64_t address) const;
    bool size_check(unsigned index);

    struct SETTINGS;

private:
    PGM_CHAIN_ELEMENT* element(unsigned k) const { return (*m_device_chain)[k]; }
    unsigned n_elements() const { return static_cast<unsigned>(m_device_chain->size()); }
    bool active(unsigned k) const { return k < m_n_entries && m_op_mask[k].get(PGME_ALG_OP_MASK::ACTIVE); }
    bool has_loader_data(unsigned k) const;
    static bool other_loader(const PGM_CHAIN_ELEMENT* e);
    // The children of block 7 that belong to the current flash: [first, first + n).
    void flash_children(unsigned k, uint32_t& first, uint32_t& n) const;
    int first_active() const;
    FLASH& current() { return m_flash[m_flash_index < m_flash.size() ? m_flash_index : 0]; }
    const FLASH& current() const { return m_flash[m_flash_index < m_flash.size() ? m_flash_index : 0]; }
    uint32_t read_array_command() const { return current().command_set == CMD_ORVIX ? 0xFF : 0xF0; }
    bool stopped() const { return m_programmer && m_programmer->get_user_stop(); }
    void post_hub_error(int code) const;
    bool discover(unsigned index);
    bool load_code(uint32_t code);
    bool load_instruction(uint32_t instruction, uint32_t code);
    bool scan(uint32_t n, uint64_t value, std::vector<uint8_t>* capture = nullptr);
    // The same scan capturing into (n + 7) / 8 bytes at capture (or none).
    bool scan_into(uint32_t n, uint64_t value, uint8_t* capture);
    bool node_lock();
    // 1 identified, 0 not, -1 a hub failure.
    int query_pass(unsigned k, bool& answered, bool& matched);
    bool match_database(unsigned k, uint32_t interface_code);
    // Status poll A, or with area set poll B of the block-area path.
    unsigned poll_a(uint32_t timeout_us, bool erase, bool post, bool area = false);
    unsigned poll_c(uint32_t timeout_us, bool erase, bool post);
    // The operation named in a failure message: with the time waited when
    // the flash never showed ready.
    static std::string timeout_text(bool erase, bool ready, uint64_t waited_us);
    unsigned walk(unsigned index, bool program_pass, bool area = false);
    bool program_area(uint32_t chunk, uint64_t address, const uint8_t* image);
    // The loader's FIFO state machine: the general variant or the one for
    // long-erase flash (command set 1 cycles, buffer command 0xE9).
    unsigned fifo_program(unsigned index, bool long_erase_variant);
    bool clocks(uint64_t n);
    bool delay_clocks(uint64_t us);
    bool program_block(uint64_t address, uint32_t bytes, uint32_t block_length, const uint8_t* image);
    uint64_t next_child_start(uint64_t address, uint64_t length, unsigned op_mask) const;
    void progress(uint64_t done, uint64_t total);
    bool mark_cfi_children(PGM_CHAIN_ELEMENT* e);
    // end: the flash handed back to the device, node and hub closed; with
    // may_configure the configuration that the chain asks for is started.
    bool finish(bool may_configure);
    bool read_block_crc(uint32_t word_address, uint16_t& crc);
    bool check_locations(unsigned index);
    bool verify_location(unsigned k, unsigned op, bool crc);

    uint32_t m_hardware_id;
    bool m_quiet = false;
    bool m_found = false;
    bool m_granted = false;
    bool m_fast = false;
    bool m_count_bit31 = false;
    bool m_compare_in_loader = false;
    uint32_t m_node = 0, m_hub = 0;
    bool m_node_open = false, m_hub_open = false;
    uint32_t m_pfl_ip_size = 0;
    uint32_t m_option_address = 0;
    uint32_t m_flash_count = 0;
    uint32_t m_flash_index = 0;
    uint32_t m_code = 255;  // the node instruction last loaded
    uint32_t m_extra_clocks = 0;
    uint32_t m_cable_mhz = 8;
    int64_t m_address_table = 0;
    int m_target = -1;  // the loader device's position
    std::vector<uint64_t> m_sizes;
    std::vector<uint32_t> m_pages;  // m_active_flash_location
    std::vector<FLASH> m_flash;
    std::vector<unsigned> m_targets;
    std::vector<uint8_t> m_raw;  // the query image of the current pass (576 bytes)
    std::vector<uint8_t> m_raw2;  // ... of the second flash of a doubled pass
};
