// The configuration flash of a simulated flash-based FPGA, behind its flash
// instructions (codes from the device information):
//   enter / exit: loading the instruction enters and leaves flash access;
//   address: a 23-bit register holding the word address, most significant
//            bit shifted in first;
//   read: a 32-bit register capturing the word at the address;
//   write: a 32-bit register programming the word at the address (programming
//          only clears bits);
//   erase: loading the instruction erases every word;
//   busy: a 1-bit register that reads 1 once the flash is idle (erase and
//         program finish within the waits the engine makes).
// Addresses from 0x80000 on are the read-only feature row, which reads 0
// (no feature restriction). Words that were never programmed read erased.
// Bit 2 of the IR capture shows that the flash is prepared: it holds the
// first preparation word at three locations or more and the second at one
// or more. With a state file, every change is kept in it at once.
#pragma once

#include "jtag_sim.h"
#include "jtag_sim_register.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct SIM_CFG_FLASH_DESCRIPTION {
    bool present = false;
    std::uint32_t enter = 0, exit = 0, address = 0, read = 0, write = 0, erase = 0, busy = 0;
    std::uint32_t enter_clamp = 0;         // enter with the I/O clamped (0: none)
    std::uint32_t word_a = 0, word_b = 0;  // the preparation words
};

class SIM_CONFIG_FLASH {
public:
    static constexpr std::uint32_t FEATURE_ROW = 0x80000;
    static constexpr std::size_t MAX_WORDS = 4096;  // programmed words a state file may hold

    // path: the state file ("" for none); its contents are loaded now.
    explicit SIM_CONFIG_FLASH(SIM_CFG_FLASH_DESCRIPTION d, std::string path = std::string());
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> registers();
    void instruction_loaded(std::uint64_t code);
    // The IR capture with the prepared bit (2) set or cleared.
    std::uint32_t ir_capture(std::uint32_t value) const;
    bool prepared() const;
    std::uint32_t word(std::uint32_t address) const;
    const std::vector<std::string>& log() const { return m_log; }

    // The programmed words in a state file (owner-only, through a temporary
    // file and a rename); a missing file leaves the flash erased, a file of
    // another shape is refused with the reason and changes nothing.
    bool load_image(const std::vector<std::uint8_t>& image, std::string* error);
    std::vector<std::uint8_t> save_image() const;

private:
    enum KIND { ADDRESS, READ, WRITE, BUSY };
    friend class SIM_MODEL_REGISTER<SIM_CONFIG_FLASH, KIND>;
    std::uint32_t register_length(KIND kind) const;
    void register_capture(KIND kind, std::uint64_t* bits);
    void register_update(KIND kind, const std::uint64_t* bits);
    void changed();

    SIM_CFG_FLASH_DESCRIPTION m_d;
    std::string m_path;
    bool m_in_flash = false;
    std::uint32_t m_address = 0;
    std::map<std::uint32_t, std::uint32_t> m_words;  // programmed words (not erased)
    std::vector<std::string> m_log;
};
