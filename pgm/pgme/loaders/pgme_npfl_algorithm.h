// The NAND flash loader algorithm: erases, programs, blank-checks, examines
// and verifies raw NAND flash behind a loader design in an FPGA (node id 12
// of its debug hub). The host drives the NAND bus cycle by cycle through the
// node: command latch, address latch, data write and data read, one bus word
// a scan. A reserved block area (its start given by the loader) receives no
// image data; a bad-block table kept in it maps each bad block to its
// replacement from that area. Small-page parts can carry a host ECC of three
// bytes per 128-byte chunk in the spare area.
//
// On a 16-bit bus every scan carries one 16-bit word; the image holds
// each bus word as two bytes, low byte first, and page geometry is counted
// in bus words while image addresses and sizes stay in bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgme_phase.h"

class PGME_NPFL_ALGORITHM : public PGME_JTAG_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    static constexpr uint32_t ANY_ADDRESS = 0xFFFFFFFFu;

    PGME_NPFL_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id,
                        uint32_t hardware_id);
    ~PGME_NPFL_ALGORITHM();

    // ---- The phase interface of engage.
    unsigned count(unsigned mask, bool qspi, bool nand, unsigned index) override
    {
        return n_operations(mask, qspi, nand, index);
    }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;
    std::vector<unsigned> targets() override;

    // ---- The steps.
    unsigned collect_target_devices(unsigned op_mask, bool with_children);
    bool init(unsigned position) override;
    bool erase_nand(unsigned position, bool program_follows);
    bool program(unsigned position) override;
    bool blank_check(unsigned position) override { return verify_blank_check_exam(position, false, false); }
    bool verify(unsigned position) override { return verify_blank_check_exam(position, true, false); }
    bool exam(unsigned position) override { return verify_blank_check_exam(position, false, true); }
    bool verify_blank_check_exam(unsigned position, bool verify, bool examine);
    bool end(unsigned position) override;
    bool set_active_device(unsigned index, unsigned op_mask) override
    {
        return set_active_device(ANY_ADDRESS, op_mask, index, false, true);
    }
    bool set_active_device(uint32_t address, unsigned op_mask, unsigned position, bool next_flash, bool restart);

    // ---- Node and bus cycles.
    bool select_instruction(unsigned instruction);
    bool wait_for_flash_access(uint32_t& word, bool wait);
    bool write_command(uint8_t code);
    bool write_address(uint8_t value);
    bool write_address_cycles(unsigned count);
    bool read_data_cycle(uint32_t& word);
    bool read_data_cycles(unsigned count, uint32_t& value);
    // n bus words into 2n bytes on a 16-bit bus: low byte first (page data;
    // a lock answer other than 0 and 60 goes on) ...
    bool read_words_to_devices(unsigned n, uint8_t* out) { return read_bus_words(n, out, false, false); }
    // ... or high byte first (the bad-block table; such a lock answer fails).
    bool read_words(unsigned n, uint8_t* out) { return read_bus_words(n, out, true, true); }
    bool read_page_with_header(unsigned n, uint8_t* out, bool second_half);
    bool identify_nand();

    // ---- NAND operations.
    void set_page_address(uint32_t block, uint32_t page, uint32_t column);
    void set_erase_address(uint32_t block);
    bool read_nand_status(uint32_t& status, bool check_rewrite);
    // Waits for the ready bit after a read command (the fail bit is the last write's).
    bool read_status_wait(uint32_t& status);
    bool erase_block(uint32_t block);
    bool start_page_read(bool second_half, bool spare, bool command_only);
    bool is_good_block(uint32_t block);
    bool find_bad_block_table();
    bool write_bad_block_table(bool header_flag);
    // A bad-block table page (n bytes): true, with its entries and header
    // flag, when it holds a table of at most limit entries.
    // Whether a table read from the flash can be right: every bad block in
    // the data area below the block count, every replacement in the reserved
    // area but not the table's block, no block twice.
    static bool table_is_sound(const std::vector<uint32_t>& bad, const std::vector<uint32_t>& replacement,
                               uint32_t table_block, uint32_t blocks, uint32_t first_reserved, uint32_t last_reserved);
    static bool parse_bad_block_table(const uint8_t* page, size_t n, uint32_t limit, bool* flagged,
                                      std::vector<uint32_t>* bad, std::vector<uint32_t>* replacement);
    static void sort_bad_block_table(std::vector<uint32_t>& bad, std::vector<uint32_t>& replacement);
    static void compute_ecc(const uint8_t* chunk, uint8_t ecc[3]);
    // Corrects a single-bit error in the 128 bytes; false when uncorrectable.
    bool correct_ecc(const uint8_t stored[3], const uint8_t computed[3], uint8_t* chunk);
    // The spare bytes of a page (16 a 512-byte page) with the ECC of its data.
    std::vector<uint8_t> ecc_spare(const uint8_t* main) const;

    // ---- State read by tests and the engine.
    // The flash density in bits that init found (0 until a part is identified).
    uint32_t found_size() const { return static_cast<uint32_t>(m_density); }
    uint32_t page_main() const { return m_page_main; }
    uint32_t single_page_size() const { return m_nand_single_page_size; }
    uint32_t bus_width() const { return m_bus_width; }
    // Image bytes of a page's main area and of a block.
    uint32_t page_bytes() const { return m_page_main * word_bytes(); }
    uint32_t block_bytes() const { return page_bytes() * m_pages_per_block; }
    uint32_t rba_start() const { return m_rba_start; }
    uint32_t rba_end() const { return m_rba_end; }
    uint32_t first_rba_block() const { return m_first_rba; }
    uint32_t last_rba_block() const { return m_last_rba; }
    bool small_page() const { return m_small_page; }
    bool ecc_enabled() const { return m_ecc; }
    uint32_t table_location() const { return m_table_block; }
    const std::vector<uint32_t>& bad_blocks() const { return m_bad; }
    const std::vector<uint32_t>& replacements() const { return m_replacement; }
    const uint32_t* address_bytes() const { return m_address; }

private:
    struct CHILD {
        uint32_t index, start, size;
        bool nand;
    };
    PGM_CHAIN_ELEMENT* first_active() const;
    int nand_child(PGM_CHAIN_ELEMENT* e) const;
    std::vector<CHILD> work_children(PGM_CHAIN_ELEMENT* e, unsigned op) const;
    bool in_rba(uint32_t block) const { return block >= m_first_rba && block <= m_last_rba; }
    int table_entry(uint32_t block) const;
    bool stopped() const { return m_programmer && m_programmer->get_user_stop(); }
    void progress(uint64_t done, uint64_t total);
    bool find_replacement_block(uint32_t bad, uint32_t& replacement);
    bool program_block(uint32_t block, uint32_t first_page, uint32_t column, const uint8_t* image, const CHILD& c,
                       uint64_t done);
    bool program_page(uint32_t block, uint32_t page, uint32_t column, const uint8_t* data, uint32_t n);
    bool merge_new_entries();
    // False, after naming the first address, when the image holds data for
    // the reserved block area (other than the converter's marker at its start).
    bool image_spares_reserved_area(PGM_CHAIN_ELEMENT* e, const std::vector<CHILD>& children, const uint8_t* image);
    void forget_table();
    bool read_page(uint32_t block, uint32_t page, uint32_t column, bool header, std::vector<uint8_t>& out);
    bool refuse(const std::string& what);
    bool read_bus_words(unsigned n, uint8_t* out, bool strict, bool high_first);
    uint32_t word_bytes() const { return m_bus_width / 8; }
    // The first bus word of bytes that a page read gave (low byte first).
    uint32_t first_word(const std::vector<uint8_t>& d) const
    {
        return word_bytes() == 2 ? uint32_t(d[1]) << 8 | d[0] : uint32_t(d[0]) << 8 | d[1];
    }

    uint32_t m_hardware_id;
    bool m_loader_found = false;
    uint32_t m_flash_index = 0;
    uint32_t m_address[4] = {0, 0, 0, 0};
    uint64_t m_density = 0;
    std::string m_found_flash;  // the flash-list name of that density ("CFI_8MB")
    uint32_t m_total_blocks = 0, m_pages_per_block = 0, m_bus_width = 8, m_bbm_location = 0;
    uint32_t m_page_main = 0, m_spare = 0, m_nand_single_page_size = 0;
    uint32_t m_table_block = 0;
    std::vector<uint32_t> m_bad, m_replacement;          // the table
    std::vector<uint32_t> m_new_bad, m_new_replacement;  // entries of this step
    uint32_t m_rba_start = 0, m_rba_end = 0, m_first_rba = 0, m_last_rba = 0;
    bool m_table_write_pending = false, m_header_flag = false, m_small_page = false;
    std::vector<unsigned> m_targets;
    uint32_t m_node = 0, m_hub = 0;
    bool m_hub_open = false, m_node_open = false;
    int m_instruction = -1;
    unsigned m_last_percent = 0xFFFFFFFFu;
    // Settings of the last init.
    bool m_ecc = false, m_full_chip_erase = false, m_header_read = false, m_extended_debug = false;
    uint32_t m_read_delay = 25, m_version = 0;
};
