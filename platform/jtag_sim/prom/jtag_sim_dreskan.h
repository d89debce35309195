// The DRESKAN configuration PROM behind a simulated TAP (a device of family
// 69 whose device information gives its dreskan_* instruction codes), and
// the controller whose debug hub forwards the PROM's instructions for the
// enhanced (KRDE) PROMs.
//
// Registers by instruction (two status bits first where the PROM answers
// one: 10 ready, 01 busy):
//   IDCODE (0x059): 32 bits, the PROM's IDCODE (a PROM behind a controller
//     does not answer it on the controller's TAP, whose own IDCODE is the
//     controller's);
//   ISC: 2 bits, captures isc_capture; an update enters ISC mode; EXIT
//     leaves it;
//   address: 23 bits, the word address;
//   erase: 23 bits; in ISC mode the first update after loading the
//     instruction starts the erase of the block that begins at the address
//     shifted (behind a controller only after a rearm: 2 bits of value 1);
//     the block reads busy until ERASE_US have passed on the server's clock
//     and is erased then;
//   program: 16 bits, programs the word at the address (bits only cleared)
//     and moves on; an update that comes within PROGRAM_US of a word is the
//     cable's status poll, not a word;
//   read: 18 bits, the word at the address in bits 2-17; moves on;
//   silicon ID: 18 bits, bits 2-9 the high byte of the silicon ID at
//     address 0, the low byte at address 1;
//   configuration start: counted.
// Behind a controller, USER1 (11 bits) with bit 10 set forwards the
// instruction in bits 0-9, which USER0 then serves; USER1 without it reads
// the hub and node words four bits at a time under USER0.
// The array's words are kept in the state folder (the file given, written
// when the chain's last handle closes and when the model goes, whenever
// they changed since read or written); words past the array are not kept.
#pragma once

#include "jtag_sim.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct SIM_DRESKAN_DESCRIPTION {
    bool present = false;
    std::uint32_t isc = 0, exit = 0, address = 0, erase = 0, program = 0, read = 0, configure = 0, silicon_id = 0,
                  rearm = 0;
    std::uint32_t words = 0x80000, block_words = 0x10000;
    std::uint32_t block_count = 0;  // 0: words / block_words; the last block runs to the end
    std::uint16_t siid = 0;
    std::uint32_t controller_idcode = 0;  // not 0: the PROM sits behind a controller with this IDCODE
};

class SIM_DRESKAN : public PJI_SIM_DRESKAN {
public:
    static constexpr std::uint32_t IDCODE = 0x059, USER0 = 0x00C, USER1 = 0x00E;
    static constexpr std::uint32_t PROM_IDCODE = 0x0100A1BB;
    static constexpr std::uint32_t HUB_INFO = 0x0808DD0A, NODE_INFO = 0x0380DD00;

    // path: the state file ("" keeps the array in memory only).
    explicit SIM_DRESKAN(const SIM_DRESKAN_DESCRIPTION& d, std::string path = std::string());
    ~SIM_DRESKAN() override;
    SIM_DRESKAN(const SIM_DRESKAN&) = delete;
    SIM_DRESKAN& operator=(const SIM_DRESKAN&) = delete;
    // Writes the words to the state file when they changed; a failure is
    // posted as the state-file warning.
    void save();
    // The state file's image of the array; load_image takes one only when it
    // fits this PROM whole (false, with the reason, leaves the words as they
    // were).
    std::vector<std::uint8_t> save_image() const;
    bool load_image(const std::vector<std::uint8_t>& image, std::string* error);
    // The registers by instruction code, for the device's TAP.
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> registers();
    // Update-IR of its TAP (a forwarded instruction too); its state.
    void instruction_loaded(std::uint64_t code);
    void read_state(PJI_SIM_DEVICE_STATE& state) const;

private:
    class REG;
    std::uint32_t length(std::uint32_t code) const;
    std::uint64_t capture(std::uint32_t code);
    void update(std::uint32_t code, std::uint64_t bits);
    void settle();

    SIM_DRESKAN_DESCRIPTION m_d;
    std::string m_path;
    std::vector<std::uint8_t> m_saved;  // the image the state file holds
    std::uint32_t m_address = 0;
    bool m_erase_armed = false, m_rearmed = false, m_hub = false;
    std::uint32_t m_tunnel = 0;
    unsigned m_nibble = 0;
    bool m_erasing = false;
    std::uint32_t m_erase_block = 0;
    std::uint64_t m_erase_until = 0, m_word_at = 0;
    bool m_word_written = false;
};
