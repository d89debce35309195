// The user flash of a simulated flash CPLD, and the identification logic of
// its configuration-device variant.
//
// User flash (instruction codes from the device information):
//   enable / disable: loading the instruction enters and leaves user-flash
//            access;
//   address: an address_bits register holding the word address, most
//            significant bit shifted in first;
//   read: a 16-bit register that captures the word at the address, most
//         significant bit first, and moves to the next word.
// The silicon-ID text (ten characters, two to a word, the first in the low
// byte) sits at siid_address; every other word reads erased (0xFFFF).
//
// Identification (vir / vdr): with 0 in the 11-bit vir register, each 4-bit
// vdr scan reads the next nibble (lowest first) of two words: the logic's
// word (m_width 10, manufacturer, one node, version 1) and its node's word
// (node 112, manufacturer, version 0). With 1113 in vir (node 1, node
// instruction 89), vdr is 32 bits and captures the configuration-device
// IDCODE. A device without that logic reads zeros.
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
    std::uint32_t address_bits = 0;  // 1..32
    std::uint32_t siid_address = 0;
    std::string siid = "PEMBRY0000";  // the first ten characters count; the rest read 0xFF
    bool config_device = false;       // the configuration-device identification logic
    std::uint32_t config_idcode = 0x0100A0DD;
};

class SIM_CPLD_USER_FLASH {
public:
    static constexpr std::uint32_t MAKER = 110;
    static constexpr std::uint32_t IDCODE_SELECT = 1113;  // node 1, node instruction 89

    explicit SIM_CPLD_USER_FLASH(SIM_UFM_DESCRIPTION d) : m_d(std::move(d)) {}
    // The registers by instruction code, for the device's TAP.
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> registers();
    // An instruction was loaded into the device.
    void instruction_loaded(std::uint64_t code);
    // The word of the user flash at an address.
    std::uint16_t word(std::uint32_t address) const;
    const std::vector<std::string>& log() const { return m_log; }

private:
    enum KIND { ADDRESS, READ, VIR, VDR };
    friend class SIM_MODEL_REGISTER<SIM_CPLD_USER_FLASH, KIND>;
    std::uint32_t register_length(KIND kind) const;
    void register_capture(KIND kind, std::uint64_t* bits);
    void register_update(KIND kind, const std::uint64_t* bits);

    SIM_UFM_DESCRIPTION m_d;
    bool m_enabled = false;
    std::uint32_t m_address = 0;
    std::uint32_t m_vir = 0;
    unsigned m_nibble = 0;  // the next identification nibble
    std::vector<std::string> m_log;
};
