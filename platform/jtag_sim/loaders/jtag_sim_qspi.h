// The quad-SPI flash loader node behind a simulated debug hub: it turns node
// instructions and data shifts into commands of one or more identical serial
// flashes (the device's flash and copies of it, all erased at the start).
//
// Node instructions (data register length):
//   1 (2)     select: 2 = every part for commands, the first part answers
//             reads; 1 = the second part only
//   2 (49)    load the command register: bits 0-7 the opcode, then the
//             argument, each most significant bit first
//   3/4/5/19/20 (49)  run the loaded command with no, 16, 32, 8 or 24
//             argument bits; reads (4, 19) answer from register bit 9 on,
//             most significant bit first
//   21 (49)   identification read: five bytes from register bit 9 on
//   8 (268)   first chunk of a page transfer, 24 (268) the following ones:
//             command bytes (bit 0 first = most significant opcode bit),
//             then the page data bytes as stored, 33 bytes a chunk, 256
//             bytes of each part interleaved; a program opcode (0x02, 0x12)
//             programs the page, a read opcode (0x03, 0x13) reads it: the
//             data come back under 24 one chunk later, one bit late, and
//             inside a compare group the shifted data are compared instead
//   9         start a compare group; 25 (1) its result (1 = all matched)
//   16        the loader status word in the instruction capture: bit 7
//             ready (from the ready_after + 1st read on), bits 1-5 the number
//             of parts, bit 6 recovery capable
//   250 (5)   raw pins, one flash clock a scan: bit 4 chip select (1 =
//             deselected, which ends a frame), bits 3-0 DQ0-DQ3; every
//             flash reads a frame on the data lines of its I/O protocol
//             (single, dual or quad: io=dual|quad starts them so), most
//             significant bits first; 0, 255 none
#pragma once

#include "jtag_sim_flash.h"
#include "jtag_sim_hub.h"

#include <cstdint>
#include <memory>
#include <vector>

class SIM_QSPI_NODE : public SIM_HUB_NODE {
public:
    explicit SIM_QSPI_NODE(const SIM_HUB_NODE_DESCRIPTION& d) : SIM_HUB_NODE(d) {}
    ~SIM_QSPI_NODE() override;
    void instruction_loaded(std::uint32_t instruction) override;
    std::uint32_t dr_length() const override;
    void capture(std::uint64_t* bits) override;
    void update(const std::uint64_t* bits) override;
    std::uint32_t instruction_capture() const override;
    void attach_flash(SIM_SERIAL_FLASH* flash) override;

private:
    // One command frame to the selected parts; the answer of the first.
    void frame(const std::vector<std::uint8_t>& out, std::uint32_t n_in, std::vector<std::uint8_t>* in);
    void frame_to(SIM_SERIAL_FLASH* flash, const std::vector<std::uint8_t>& out, std::uint32_t n_in,
                  std::vector<std::uint8_t>* in);
    void run_command(std::uint32_t argument_bits, std::uint32_t n_in, std::uint64_t* bits);
    void take_chunk(const std::uint64_t* bits);
    void raw_clock(std::uint32_t pins);
    std::uint32_t address_bytes() const;
    std::uint32_t page_bytes() const { return 256 * static_cast<std::uint32_t>(m_parts.size()); }

    std::vector<SIM_SERIAL_FLASH*> m_parts;
    std::vector<std::unique_ptr<SIM_SERIAL_FLASH>> m_copies;
    std::uint32_t m_select = 2;
    std::uint64_t m_command = 0;
    // The page transfer in progress: the bytes shifted in, what they asked
    // for and the data read for it.
    std::vector<std::uint8_t> m_stream, m_read;
    std::uint32_t m_chunk = 0;
    bool m_group = false, m_compare_ok = true;
    std::vector<std::uint8_t> m_raw;  // the raw-pin clocks of the frame in progress
    // The flashes' clock: a new command starts when the last one is over;
    // status polls move it on in growing steps.
    std::uint64_t m_now_us = 0, m_poll_step_us = 1000;
    mutable std::uint64_t m_status_reads = 0;
};
