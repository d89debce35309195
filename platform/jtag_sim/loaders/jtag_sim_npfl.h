// The NAND flash loader node behind a simulated debug hub and the raw NAND
// flash it drives (8- or 16-bit bus). Node instructions: 16 idle, 17 the
// 17-bit loader information word (reserved block start in 128 KB units in
// bits 0-13, bit 14 large-page command set, bit 15 16-bit bus, bit 16
// flash access granted), 18 data write, 19 data read, 20 command latch, 21
// address latch (one bus-word scan each; the four feature parameters are
// 8-bit scans), 22 the four bytes of the uniform-group header of the page
// being read (each byte: bits 7-4 say that groups 0-3 of 32 words are
// uniform, bits 3-0 that such a group holds all ones, else zeros; the same
// header holds for every 512-word part of the page), after which reads go
// on in the spare area.
//
// Parts (maker 0x9B), sizes in bus words: device 0x35, 8-bit, small-page
// command set, 512 + 16 a page, 32 pages a block, 64 blocks (8 Mbit);
// device 0xA1, 8-bit, large-page command set, 2048 + 64, 64 pages, 1024
// blocks (1 Gbit); device 0x46, 16-bit, small-page, 256 + 8, 32 pages, 64
// blocks (8 Mbit); device 0xB1, 16-bit, large-page, 1024 + 32, 64 pages,
// 1024 blocks (1 Gbit). Column addresses count bus words; pages keep a
// 16-bit word low byte first. The maker's bad-block mark is spare byte 5
// of an 8-bit small-page part, else the first spare word.
//
// Commands: 0xFF reset, 0x90 identification, 0x70 status (bit 7 not
// write-protected, bit 6 ready, bit 0 the last erase or program failed),
// 0x60/0xD0 block erase (3 address cycles small-page, 2 large-page),
// 0x80/0x10 page program (4 address cycles; programming only clears bits),
// 0x00/0x01/0x50 read pointers and read (small-page: the fourth address
// cycle starts the read) or 0x00 + 4 cycles + 0x30 (large-page); 0x00
// without address cycles returns to data output; 0xEF set features
// (address 0x90 and four parameter bytes).
//
// Chain-file options of "node npfl": nand=<device code>, rba=<128 KB
// units>, bad=<block> (marked bad by the maker: its mark in pages 0 and 1
// is zero, and erase and program fail),
// failing=<block> (erase and program fail), worn=<block>:<n> (erase and
// program of the block fail from its n-th erase on), wp (write-protected),
// nogrant, grant_after=<n> (the grant shows from the n+1-th read of the
// information word on), rewrite (a program's status sets bit 3, rewrite
// recommended).
// With state=<folder> on the cable line the pages are kept there
// (<key>_<position>_node<k>.nand).
// Tests reach the flash through jtag_sim_nand.h.
#pragma once

#include "jtag_sim_hub.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Takes one "node npfl" option word into the options; false when it is none.
bool sim_npfl_option(const std::string& word, SIM_NAND_OPTIONS& options);

class SIM_NPFL_NODE : public SIM_HUB_NODE {
public:
    struct PART {
        std::uint32_t device, main, spare, pages_per_block, blocks;  // sizes in bus words
        bool large;
        std::uint32_t width;  // 8 or 16
    };

    explicit SIM_NPFL_NODE(const SIM_HUB_NODE_DESCRIPTION& d);
    ~SIM_NPFL_NODE() override;
    std::uint32_t dr_length() const override
    {
        if (m_instruction == 17) return 17;
        if (m_instruction == 22 || (m_instruction == 18 && m_mode == FEATURES)) return 8;
        return m_part.width;
    }
    void capture(std::uint64_t* bits) override;
    void update(const std::uint64_t* bits) override;
    void instruction_loaded(std::uint32_t instruction) override;

    // The flash (jtag_sim_nand.h gives tests the node made last).
    const PART& part() const { return m_part; }
    std::uint32_t word_bytes() const { return m_part.width / 8; }
    std::uint32_t page_bytes() const { return (m_part.main + m_part.spare) * word_bytes(); }
    // Page `row` (block * pages per block + page), main and spare bytes.
    std::vector<std::uint8_t> page(std::uint32_t row) const;
    void set_page(std::uint32_t row, const std::vector<std::uint8_t>& bytes) { m_pages[row] = bytes, m_dirty = true; }
    const std::array<std::uint8_t, 4>& features() const { return m_features; }
    std::uint32_t erase_count(std::uint32_t block) const;
    // The pages live in <stem>.nand in the state folder.
    void keep_state(const std::string& stem) override;
    void save_state() override;
    // The state file's image of the pages; load_state_image takes one only
    // when it fits this flash whole (else false with the reason, the pages
    // left as they were).
    std::vector<std::uint8_t> state_image() const;
    bool load_state_image(const std::vector<std::uint8_t>& image, std::string* error);

private:
    enum MODE { NONE, IDENT, STATUS, READ, PROGRAM, ERASE, FEATURES };
    void command(std::uint8_t c);
    void address(std::uint8_t a);
    void start_read();
    bool failing(std::uint32_t block) const;
    bool wide() const { return m_part.width == 16; }
    std::uint32_t word(const std::vector<std::uint8_t>& bytes, std::uint32_t k) const;
    std::uint32_t output();
    std::array<std::uint8_t, 4> header() const;

    PART m_part{};
    SIM_NAND_OPTIONS m_o;
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_pages;  // erased pages are absent
    std::map<std::uint32_t, std::uint32_t> m_erases;
    MODE m_mode = NONE;
    std::vector<std::uint8_t> m_address, m_buffer;
    std::uint32_t m_pointer = 0, m_row = 0, m_column = 0, m_index = 0;
    bool m_fail = false, m_rewrite = false;
    std::uint32_t m_info_reads = 0;
    std::string m_state_path;
    bool m_dirty = false;
    std::array<std::uint8_t, 4> m_features{};
    std::array<std::uint8_t, 4> m_header{};
    std::uint32_t m_header_index = 0;
};
