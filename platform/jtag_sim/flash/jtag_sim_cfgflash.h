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
// The flash algorithm's further instructions (codes from the device
// information, 0: none): program (32-bit words), sector erase (address
// (block << 20) + 0x7FFFF erases flash block 1..5; any other address the
// 2,048-byte page holding it), low- and high-margin reads, and real-time ISP
// entry and exit (BGP: the running design stays). The erase instruction is
// the DSM clear (everything); the busy register is the DSM status, 1 unless
// dsm_fails. Reads, writes and programs move the address to the next word.
// Erases take effect after 350,000 us and word programs after 320 us on the
// server's clock; a wait cut short leaves the flash as it was (logged).
// Leaving programming mode (exit) reconfigures the device from its flash:
// it runs a design only when the program-done word and the ICB-success word
// after it (flash width / 8 bytes on) hold the done pattern; any entry but
// the real-time one stops the running design. A JTAG configuration (the
// SRAM configuration instruction) loads a design into SRAM: the helper
// image, whose IP the debug hub shows while it runs (helper_running).
// Addresses from 0x80000 on are the read-only feature row: the factory ID
// (fid=) at 0x80005 and 0x80009, 0 elsewhere. Words that were never
// programmed read erased.
// Bit 2 of the IR capture shows that the flash is prepared: it holds the
// first preparation word at three locations or more and the second at one
// or more, or it holds a complete image (the done words above). With a
// state file, the contents are kept in it when the device leaves
// programming mode and when the chain goes (not at every word).
#pragma once

#include "jtag_sim.h"
#include "jtag_sim_register.h"

#include <array>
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
    std::uint32_t program = 0, sector_erase = 0, read_low = 0, read_high = 0, bgp_enable = 0, bgp_disable = 0;
    std::uint32_t config_instruction = 0;  // the SRAM configuration start
    std::uint32_t width = 64;              // flash width in bits
    std::uint32_t done_address = 0;        // byte address of the program-done word
    // Byte start and size of flash blocks 1..5 (index 0 unused; size 0: none).
    std::array<std::pair<std::uint32_t, std::uint32_t>, 6> blocks{};
    std::uint32_t factory_id = 0;  // fid=
    bool dsm_fails = false;        // dsm_fail: the DSM status reads 0 (JTAG secure mode)
};

// The family's program-done pattern (as the flash holds it).
inline constexpr std::uint32_t SIM_CFG_FLASH_DONE_WORD = 0x6C48A50Fu;

class SIM_CONFIG_FLASH : public PJI_SIM_INTERNAL_FLASH {
public:
    static constexpr std::uint32_t FEATURE_ROW = 0x80000;
    static constexpr std::size_t MAX_WORDS = 1u << 18;  // programmed words a state file may hold
    static constexpr std::uint64_t ERASE_US = 350000, PROGRAM_US = 320;

    // path: the state file ("" for none); its contents are loaded now.
    explicit SIM_CONFIG_FLASH(SIM_CFG_FLASH_DESCRIPTION d, std::string path = std::string());
    ~SIM_CONFIG_FLASH() override;
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> registers();
    void instruction_loaded(std::uint64_t code);
    // The IR capture with the prepared bit (2) set or cleared.
    std::uint32_t ir_capture(std::uint32_t value) const;
    bool prepared() const;
    std::uint32_t word(std::uint32_t address) const override;
    const std::vector<std::string>& log() const { return m_log; }
    const SIM_CFG_FLASH_DESCRIPTION& description() const { return m_d; }
    // What the helper IP and tests change directly (word addresses).
    void set_word(std::uint32_t address, std::uint32_t value) override;
    std::map<std::uint32_t, std::uint32_t> programmed_words() const override { return m_words; }
    bool runs_flash_design() const override { return m_design == DESIGN::FLASH; }
    // Notes what a model working on the flash did (the device log).
    void note(std::string line)
    {
        if (m_log.size() < 8192) m_log.push_back(std::move(line));
    }
    void program_word(std::uint32_t address, std::uint32_t value);  // clears bits only
    void erase_words(std::uint32_t address, std::uint32_t count);
    void set_dsm_fails(bool fails) override { m_d.dsm_fails = fails; }
    // The design the device runs: none, the SRAM design loaded over JTAG,
    // or the design of its flash.
    enum class DESIGN { NONE, SRAM, FLASH };
    DESIGN design() const { return m_design; }
    bool in_programming_mode() const override { return m_in_flash; }
    void set_factory_id(std::uint32_t id) override { m_d.factory_id = id; }
    void set_read_flip(std::uint32_t bits) override { m_read_flip = bits; }
    unsigned clears() const override { return m_clears; }
    unsigned sector_erases() const override { return m_sector_erases; }
    // The SRAM design is the helper image and it runs (conf_done: the
    // SRAM configuration ended with CONF_DONE high).
    bool helper_running(bool conf_done) const { return conf_done && m_design == DESIGN::SRAM; }
    // Saves the state file when something changed.
    void save();

    // The programmed words in a state file (owner-only, through a temporary
    // file and a rename); a missing file leaves the flash erased, a file of
    // another shape is refused with the reason and changes nothing.
    bool load_image(const std::vector<std::uint8_t>& image, std::string* error);
    std::vector<std::uint8_t> save_image() const;

private:
    enum KIND { ADDRESS, READ, WRITE, BUSY, PROGRAM };
    friend class SIM_MODEL_REGISTER<SIM_CONFIG_FLASH, KIND>;
    std::uint32_t register_length(KIND kind) const;
    void register_capture(KIND kind, std::uint64_t* bits);
    void register_update(KIND kind, const std::uint64_t* bits);
    void changed() { m_dirty = true; }
    // Applies or drops the erase or word program under way, by the time
    // waited since it started.
    void settle();
    bool done_words() const;

    struct PENDING {
        bool active = false;
        std::uint64_t start_us = 0, need_us = 0;
        std::uint32_t from = 0, count = 0;  // an erase: words from..from+count-1 (count 0: everything)
        bool erase = false;
        std::uint32_t value = 0;  // a word program at from
    };
    PENDING m_pending;
    bool m_dirty = false;
    std::uint32_t m_read_flip = 0;
    unsigned m_clears = 0, m_sector_erases = 0;
    DESIGN m_design = DESIGN::NONE;

    SIM_CFG_FLASH_DESCRIPTION m_d;
    std::string m_path;
    bool m_in_flash = false;
    std::uint32_t m_address = 0;
    std::map<std::uint32_t, std::uint32_t> m_words;  // programmed words (not erased)
    std::vector<std::string> m_log;
};
