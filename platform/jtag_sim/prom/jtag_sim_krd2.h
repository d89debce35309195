// The KRD2 configuration device behind a simulated TAP (a device of family
// 26 whose device information gives its krd2_* instruction codes).
//
// The array: 1656 word lines of 16 words of 64 bits (26496 words), erased
// to all ones; programming clears bits only. Registers by instruction:
//   address: 24 bits, a word-line number (least significant bit first);
//            the read and program pointers move to its first word;
//   setup:   the reset address, a 1-bit register; loading it points the
//            array at word 0;
//   first:   load data, 64 bits, the first word of a program sequence;
//   program: loading it programs the word that "first" held at word 0,
//            every later 64-bit update programs the next word;
//   read:    64 bits (at the normal, low and high margin alike), the word
//            at the pointer; the pointer moves on after each read (silicon
//            "A9800": only inside its 128-word block, so every block needs
//            its address again);
//   status:  3 bits, bit 2 busy, bit 1 a scripted failure, bit 0 a write
//            that came while the device was busy;
//   silicon ID: 32 bits, three characters and the revision (0x00 "A9800",
//            0x01 "A9801");
//   erase:   loading it starts the bulk erase;
//   configure: loading it starts the configuration of the served FPGA
//            (counted).
// Erase and program take effect only once their time has passed on the
// server's clock (idle clocks included); until then the status reads busy,
// and a write or erase that comes too early is lost and marks the status.
// Every operation needs programming mode (enter, until leave).
// The array is kept in the state folder (the file given, written when the
// chain's last handle closes and when the model goes, whenever it changed
// since read or written).
#pragma once

#include "jtag_sim.h"
#include "jtag_sim_register.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct SIM_KRD2_DESCRIPTION {
    bool present = false;
    std::uint32_t enter = 0, leave = 0, first = 0, setup = 0, address = 0, erase = 0, program = 0, read = 0,
                  status = 0, silicon_id = 0, configure = 0;
    std::uint32_t read_low = 0, read_high = 0;  // 0: the device has no margin reads
    std::string siid = "A9801";  // three characters and the revision in two hexadecimal digits
};

class SIM_KRD2 : public PJI_SIM_KRD2 {
public:
    // path: the state file ("" keeps the array in memory only).
    explicit SIM_KRD2(const SIM_KRD2_DESCRIPTION& d, std::string path = std::string());
    ~SIM_KRD2() override;
    SIM_KRD2(const SIM_KRD2&) = delete;
    SIM_KRD2& operator=(const SIM_KRD2&) = delete;
    // Writes the array to the state file when it changed; a failure is
    // posted as the state-file warning.
    void save();
    // The state file's image of the array; load_image takes one only when it
    // is whole (false, with the reason, leaves the array as it was).
    std::vector<std::uint8_t> save_image() const;
    bool load_image(const std::vector<std::uint8_t>& image, std::string* error);
    // The registers by instruction code, for the device's TAP.
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> registers();
    // Update-IR of its TAP; what it holds, added to the TAP's state.
    void instruction_loaded(std::uint64_t code);
    void read_state(PJI_SIM_DEVICE_STATE& state) const;
    // The silicon ID of a text such as "A9800" (0: not of that form).
    static std::uint32_t silicon_id_of(const std::string& text);

private:
    enum KIND { ADDRESS, SETUP, FIRST, PROGRAM, READ, STATUS, SILICON_ID };
    friend class SIM_MODEL_REGISTER<SIM_KRD2, KIND>;
    std::uint32_t register_length(KIND kind) const;
    void register_capture(KIND kind, std::uint64_t* bits);
    void register_update(KIND kind, const std::uint64_t* bits);
    // Ends the erase or the word program whose time has passed.
    void settle();
    // A write (erase or program) may start now; one that comes while busy is lost.
    bool may_start();

    SIM_KRD2_DESCRIPTION m_d;
    std::string m_path;
    std::vector<std::uint8_t> m_saved;  // the image the state file holds
    bool m_isp = false;
    std::uint32_t m_address = 0;  // the read address
    std::uint32_t m_next = 0;     // the next word to program
    std::uint64_t m_first = 0;    // the word that "first" holds
    bool m_first_loaded = false;
    unsigned m_lost_seen = 0;  // lost writes the status has shown
    std::uint64_t m_until = 0;    // the running erase or program ends then
    enum { IDLE, ERASING, PROGRAMMING } m_busy = IDLE;
    std::uint32_t m_pending_at = 0;  // the word being programmed
    std::uint64_t m_pending = 0;
};
