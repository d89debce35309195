// A simulated flash CPLD: its configuration flash (CFM), its user flash
// (UFM, two sectors) and the silicon-ID row, and the identification logic
// of its configuration-device variant.
//
// Instruction codes come from the device information (ufm_* and cpld_*):
//   enter / enter_clamp / background (ufm enable): programming mode; leave /
//            background_leave (ufm disable) ends it; override is only noted;
//   address: an address_bits register holding the word address, most
//            significant bit shifted in first;
//   read, read_low, read_high: a 16-bit register that captures the word at
//            the address (bit 15 first) at the standard, low and high
//            margin, and moves to the next word; marginal bits read
//            inverted at the low and high margins;
//   program: a 16-bit register; each update clears the zero bits of the
//            word (bit 15 first) into the word at the address and moves on;
//   erase:   loading it erases the sector of the address: the CFM below
//            ufm_start, UFM sector 0 up to ufm_start + (ufm_words + 1) / 2,
//            UFM sector 1 above.
// Flash work needs programming mode. A word program takes effect PROGRAM_US
// after its update on the server's clock; one that the next update cuts
// short is lost. An erase pulse lasts while the erase instruction stays
// loaded; pulses shorter than PULSE_US count for nothing, and a sector is
// erased once its pulses add up to ERASE_US (a UFM sector of engineering
// silicon, a die made so with byte 9 of its silicon ID 0, also needs
// ES_PULSES pulses).
// The silicon-ID row (ten bytes, two to a word, the first in the low byte)
// sits at ufm_start + ufm_words + 32 and is not erased. The done, security
// and test-security bits lie in the first four CFM words; a programmed
// security bit makes every other word read 0.
// The flash words (with the done and security bits) are kept in the state
// folder (the file given, written when the chain's last handle closes and
// when the model goes, whenever they changed since read or written).
//
// Identification (vir / vdr): with 0 in the 11-bit vir register, each 4-bit
// vdr scan reads the next nibble (lowest first) of the hub word (for the
// configuration-device variant: the logic's word, m_width 10, manufacturer,
// one node, version 1, then its node's word, node 112, manufacturer,
// version 0). With 1113 in vir (node 1, node instruction 89), vdr is 32 bits
// and captures the configuration-device IDCODE.
#pragma once

#include "jtag_sim.h"
#include "jtag_sim_register.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct SIM_UFM_DESCRIPTION {
    bool present = false;
    std::uint32_t enable = 0, address = 0, read = 0, disable = 0, vir = 0, vdr = 0;
    // Programming-mode and flash instructions (0: the device has none).
    std::uint32_t enter = 0, enter_clamp = 0, leave = 0, erase = 0, program = 0, read_low = 0, read_high = 0,
                  override_code = 0;
    std::uint32_t address_bits = 0;  // 1..32
    std::uint32_t siid_address = 0;
    std::uint32_t ufm_start = 0, ufm_words = 0;  // 0 words: from siid_address
    std::uint32_t done_index = 0, security_index = 1, test_security_index = 2;
    // The first ten characters count; the rest read 0xFF (the records' ufm_silicon_id unless the chain line gives one).
    std::string siid = "PEMBRY0000";
    bool engineering_die = false;     // the die is also made as engineering silicon (byte 9 of its silicon ID 0)
    bool config_device = false;       // the configuration-device identification logic
    std::uint32_t config_idcode = 0x0100A0DD;
};

class SIM_CPLD_USER_FLASH : public PJI_SIM_FLASH_CPLD {
public:
    static constexpr std::uint32_t MAKER = 110;
    static constexpr std::uint32_t IDCODE_SELECT = 1113;  // node 1, node instruction 89

    // path: the state file ("" keeps the flash in memory only).
    explicit SIM_CPLD_USER_FLASH(SIM_UFM_DESCRIPTION d, std::string path = std::string());
    ~SIM_CPLD_USER_FLASH() override;
    SIM_CPLD_USER_FLASH(const SIM_CPLD_USER_FLASH&) = delete;
    SIM_CPLD_USER_FLASH& operator=(const SIM_CPLD_USER_FLASH&) = delete;
    // Writes the flash words to the state file when they changed; a failure
    // is posted as the state-file warning.
    void save();
    // The state file's image of the flash words; load_image takes one only
    // when it fits this device whole (false, with the reason, leaves the
    // words as they were).
    std::vector<std::uint8_t> save_image() const;
    bool load_image(const std::vector<std::uint8_t>& image, std::string* error);
    // The largest state file of this device.
    std::uint64_t image_limit() const;
    // The registers by instruction code, for the device's TAP.
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> registers();
    // An instruction was loaded into the device.
    void instruction_loaded(std::uint64_t code);
    const std::vector<std::string>& log() const { return m_log; }

private:
    enum KIND { ADDRESS, READ, READ_LOW, READ_HIGH, PROGRAM, VIR, VDR };
    friend class SIM_MODEL_REGISTER<SIM_CPLD_USER_FLASH, KIND>;
    std::uint32_t register_length(KIND kind) const;
    void register_capture(KIND kind, std::uint64_t* bits);
    void register_update(KIND kind, const std::uint64_t* bits);
    // Ends the word program whose time has passed.
    void settle();
    // The erase pulse running under the erase instruction ends now.
    void end_pulse();
    // 0 CFM, 1 and 2 the UFM sectors.
    unsigned sector_of(std::uint32_t address) const;
    void note(std::string line);

    SIM_UFM_DESCRIPTION m_d;
    std::string m_path;
    std::vector<std::uint8_t> m_saved;  // the image the state file holds
    bool m_enabled = false;  // entered through the user-flash enable
    std::uint32_t m_address = 0;
    std::uint32_t m_vir = 0;
    unsigned m_nibble = 0;  // the next identification nibble
    std::vector<std::string> m_log;
    bool m_pending = false;  // a word program running
    std::uint32_t m_pending_at = 0;
    std::uint16_t m_pending_word = 0;
    std::uint64_t m_pending_since = 0;
    bool m_erasing = false;  // the erase instruction is loaded
    unsigned m_erase_sector = 0;
    std::uint64_t m_erase_since = 0;
    std::uint64_t m_erase_time[3] = {0, 0, 0};  // pulse time so far per sector
    unsigned m_erase_pulses[3] = {0, 0, 0};
};
