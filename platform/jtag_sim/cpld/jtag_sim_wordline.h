// The word-line CPLD behind a simulated TAP (a device whose information
// gives its wordline_* instruction codes and register sizes, the TX7AE
// family): its array is a list of word lines (WLs) of L x 80 + G bits.
//   address: the WL select register; its one set bit at position
//     wlsr - w - 1 selects WL w;
//   data/read (and the margin reads, and program): one WL image; an update
//     latches the image to program, a capture under a read reads the
//     selected WL (WL 1 reads the silicon-ID ROM where it has bits);
//   program: loading it programs the latched image into the selected WL
//     (its zero bits), once PROGRAM_US have passed on the server's clock;
//     an image latched while it is loaded (re)starts that pulse with the
//     new image, as loading it again restarts its pulse;
//   erase: loading it erases every WL once ERASE_US have passed.
// Entered with its clamp instruction the device holds its pins at the
// boundary-scan levels preloaded before (kept in `clamp`) until it leaves
// programming mode or is entered without clamp; every erase or program
// pulse that ends while they are held is counted in held_pulses.
// Word line 1 holds the device's silicon-ID values in its ROM cells: value a
// has its bit 7 - t in row word a / 2L (+ 40 for odd a) + 5t at LAB bit
// (a / 2) mod L (row order A: ((NOT (a XOR 2a)) AND 4) OR (a >> 2)); LAB
// bit j of row word k sits in the register by the row orders of the die
// (default, A or B; L LABs, L / 2 in each half, G GIA bits between them).
// The array is kept in the state folder (the file given, written when the
// chain's last handle closes and when the model goes).
// A read or program after a read or program moves on to the next WL unless
// another WL was selected in between. Anything that comes before an erase
// or a program pulse has had its time ends it without effect.
//
// The TX7 kind (tx7 set; the TX7S family) keeps each WL in the row form, 80
// words of L bits (bit j of word k at k x L + j; WLs from 89 use words 0-15):
//   WLSR: two set bits 107 - w and S - w - 1 select WL w below 128, one bit
//     S + 19 - w from 128 up (S: its length);
//   ADSR1/ADSR2 (80 x L / 2 bits each): the image of one half of the LABs;
//     the position of their first set bit names the read pass (p mod 5 =
//     4 - pass) of a WL of five passes;
//   MCSC1/MCSC2 (16 x L / 2 bits): capture 16 words of the half's LABs, word
//     passes x (15 - b) + pass at bit b of each LAB's 16 (WL 0 reads the
//     silicon-ID ROM where it has bits);
//   test mode, then the pulse instruction programs the zero ADSR bits into
//     the selected WL once PROGRAM_US have passed; test mode, bulk erase,
//     pulse erases every WL once ERASE_US have passed; leave ends test mode.
// LAB c of a half sits at 80 x col(c) (16 x col(c) in the MCSC); col(c) is
// c in half 1 and L / 2 - c - 1 in half 2, or for an interleaved die (row
// order 'C') ((c XOR NOT c >> 2 XOR half) AND 1) OR ((c AND 3) << 1).
#pragma once

#include "jtag_sim.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct SIM_WORDLINE_DESCRIPTION {
    bool present = false;
    std::uint32_t address = 0, erase = 0, program = 0, read = 0, read_low = 0, read_high = 0;
    std::uint32_t bits = 0, select_bits = 0;
    std::uint32_t labs = 0;               // L (the GIA bits are the rest of a WL)
    char row_order = 0;                   // 'A', 'B' or 0 (default)
    std::vector<std::uint32_t> silicon_id;  // the ROM's values, in value order
    std::vector<std::uint32_t> silicon_id_mask;  // the value bits with a ROM cell (absent: all eight)
    // The TX7 kind: its instructions (select_bits: the WLSR length).
    bool tx7 = false;
    std::uint32_t adsr[2] = {0, 0}, mcsc[2] = {0, 0}, test_mode = 0, bulk_erase = 0, pulse = 0, leave = 0;
    // Programming-mode entry, its clamp variant (the pins then hold the
    // levels preloaded into the boundary-scan register) and exit (0: none).
    std::uint32_t isp_enter = 0, isp_enter_clamp = 0, isp_exit = 0;
};

// The register position of LAB bit j of row word k (k < 80) of a WL of L
// LABs and G GIA bits in row order 'A', 'B' or default.
std::uint32_t sim_wordline_position(std::uint32_t k, std::uint32_t j, std::uint32_t labs, std::uint32_t gia,
                                    char order);

class SIM_WORDLINE_CPLD : public PJI_SIM_WORDLINE_CPLD {
public:
    // path: the state file ("" keeps the array in memory only).
    SIM_WORDLINE_CPLD(const SIM_WORDLINE_DESCRIPTION& d, std::string path);
    ~SIM_WORDLINE_CPLD() override;
    SIM_WORDLINE_CPLD(const SIM_WORDLINE_CPLD&) = delete;
    SIM_WORDLINE_CPLD& operator=(const SIM_WORDLINE_CPLD&) = delete;
    // Writes the array to the state file when it changed since it was read
    // or written; a failure is posted as the state-file warning.
    void save();
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> registers();
    void instruction_loaded(std::uint64_t code);
    void read_state(PJI_SIM_DEVICE_STATE& state) const { (void)state; }
    // The state file's image of the array; load_image takes one only when it
    // fits this device whole (false leaves the array as it was).
    std::vector<std::uint8_t> save_image() const;
    bool load_image(const std::vector<std::uint8_t>& image);
    void bsr_updated(const std::uint64_t* bits, std::uint32_t length);

private:
    class REG;
    enum KIND { SELECT, DATA, ADSR1, ADSR2, MCSC1, MCSC2 };
    std::uint32_t length_of(KIND kind) const;
    // The count of WLs the device can select (the TX7 kind: WLs up to S + 19).
    std::uint32_t word_lines() const;
    void capture(KIND kind, std::uint64_t* bits);
    void update(KIND kind, const std::uint64_t* bits);
    // The TX7 kind: the WL the WLSR selects (-1: none or several), the
    // register position of LAB c of a half, a pulse's start and effect.
    int tx7_selected() const;
    std::uint32_t tx7_col(std::uint32_t c, std::uint32_t half) const;
    void tx7_instruction(std::uint64_t code);
    void tx7_program();
    void tx7_capture(std::uint32_t half, std::uint64_t* bits);
    // Ends the pulse whose time has passed; one cut short ends without effect.
    void settle();
    bool program_pending() const;
    void advance();
    bool reading() const;

    SIM_WORDLINE_DESCRIPTION m_d;
    std::uint64_t m_ir = ~std::uint64_t{0};
    int m_w = -1;
    bool m_armed = false;
    std::vector<bool> m_latch;
    std::vector<bool> m_wlsr, m_adsr[2];  // the TX7 kind's registers
    bool m_test = false, m_bulk = false;
    enum { IDLE, ERASING, PROGRAMMING } m_pulse = IDLE;
    std::uint64_t m_until = 0;
    bool m_tentative = false;  // the pulse was started by a data update alone
    std::string m_path;
    std::vector<std::uint8_t> m_saved;  // the image the state file holds
    std::vector<bool> m_preload;        // the boundary-scan register's update latch
};
