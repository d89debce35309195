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
//   erase: loading it erases every WL once ERASE_US have passed.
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

private:
    class REG;
    void capture(bool address, std::uint64_t* bits);
    void update(bool address, const std::uint64_t* bits);
    // Ends the pulse whose time has passed; one cut short ends without effect.
    void settle();
    void advance();
    bool reading() const;

    SIM_WORDLINE_DESCRIPTION m_d;
    std::uint64_t m_ir = ~std::uint64_t{0};
    int m_w = -1;
    bool m_armed = false;
    std::vector<bool> m_latch;
    enum { IDLE, ERASING, PROGRAMMING } m_pulse = IDLE;
    std::uint64_t m_until = 0;
    std::string m_path;
    std::vector<std::uint8_t> m_saved;  // the image the state file holds
};
