// A one-time-programmable serial PROM (the KRD1 kind) in the socket of the
// programming unit, driven through one-letter cable parameters:
//   "F" = 0            start of a session: the answer queue is emptied
//   "m" = address, i   queue silicon-ID word i (the address is not decoded)
//   "H" = pulse        pulse value of the next phase (0 for reads)
//   "G" = group        the group of the next read (kept for the log only)
//   "n" = address, count, count mask words: queue the words at address +
//                      j, each masked (a word past the array is an error)
//   "e" ?              the next queued word (none queued: not responding)
//   "I" = groups       start programming: the write pointer goes to word 0
//   "o" = count, pulses, count words: program the next group at the write
//                      pointer (bits only go 1 -> 0; only while the unit
//                      drives VCC and VPG, else nothing changes) and
//                      advance it; the group succeeds when every word then
//                      reads as asked and a non-zero pulse and pulse count
//                      were given
//   "K" = 255          the next group has no data (succeeds, no words)
//   "J" = group        select a group's result; "f" ? reads it (1 = good)
// Words are 16 bits wide; the array is erased to all ones. Values are
// little-endian 32-bit words.
#pragma once

#include "jtag_link.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// The supply levels the programming unit drives into the socket, as the
// "u" parameter sets them (level << 8 | supply: 0 VPD, 1 VPG, 2 VMARG,
// 3 VCC; the unit of the level is the caller's).
struct SIM_SOCKET_LEVELS {
    std::uint32_t vpd = 0, vpg = 0, vmarg = 0, vcc = 0;
    // Records a "u" value.
    void set(std::uint32_t value);
};

struct SIM_SOCKET_PROM_DESCRIPTION {
    bool present = false;
    std::uint32_t words = 4096;
    std::string id = "KRD1-P24";  // the eight characters of the silicon ID
    std::uint32_t revision = 3;   // its ninth word
};

class SIM_SOCKET_PROM {
public:
    // levels: the unit's supplies (programming needs VCC and VPG on); path:
    // the state file its words are kept in ("": they live as long as the chain).
    SIM_SOCKET_PROM(const SIM_SOCKET_PROM_DESCRIPTION& d, const SIM_SOCKET_LEVELS& levels, std::string path = {});
    ~SIM_SOCKET_PROM();
    SIM_SOCKET_PROM(const SIM_SOCKET_PROM&) = delete;
    SIM_SOCKET_PROM& operator=(const SIM_SOCKET_PROM&) = delete;
    // Writes the words to the state file when they changed.
    void save();
    // The state file's image of the words; load_image takes one only of the
    // PROM's own size (else false with the reason).
    std::vector<std::uint8_t> save_image() const;
    bool load_image(const std::vector<std::uint8_t>& image, std::string* error);
    // False when the name is not one of the PROM's.
    bool get(char name, std::uint32_t& value, PJI_ERROR& e);
    bool set(char name, const std::vector<std::uint8_t>& value, PJI_ERROR& e);
    std::vector<std::uint32_t>& words() { return m_words; }

private:
    bool program(const std::vector<std::uint32_t>& v);

    std::vector<std::uint32_t> m_words;
    std::vector<std::uint32_t> m_siid;
    std::deque<std::uint32_t> m_out;
    std::vector<std::uint8_t> m_results;
    std::uint32_t m_pulse = 0, m_pointer = 0, m_next_group = 0, m_selected = 0;
    const SIM_SOCKET_LEVELS& m_levels;
    std::string m_path;
    std::vector<std::uint8_t> m_saved;  // the image last read or written
};
