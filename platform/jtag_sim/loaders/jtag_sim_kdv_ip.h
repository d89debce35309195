// The helper IP of a simulated flash-based FPGA: debug-hub node 24 of the
// helper image, which erases, blank-checks, programs and verifies the
// device's internal flash in chunks of 2^depth 32-bit words, one chunk per
// memory, count memories working while more chunks arrive.
//
// Node instructions: 10 prepare; 4 info (32 bits: count in bits 0..7, depth
// exponent in bits 8..15); 5 start (4 bits: erase 1, blank-check 2,
// program 4, verify 8); 1 word address of the next chunk (23 bits); 2 the
// chunk (32 x 2^depth bits with program or verify, else 1 bit); 3 status
// (3 bits per memory, 4 = failed, then the finished-chunk count in
// 20 - depth bits); 6 wait: the IP finishes the chunks it holds.
//
// Scripted faults (chain file): fail_status=<k> makes the k-th status read
// show memory 0 failed; fail_block=<word address>:<n> makes the first n
// operations that reach that word fail (memory status 4 until the next
// start); over_report makes the finished count one more than the truth.
#pragma once

#include "jtag_sim_hub.h"

#include <cstdint>
#include <deque>
#include <vector>

class SIM_CONFIG_FLASH;

inline constexpr std::uint32_t SIM_KDV_IP_NODE_TYPE = 24;

class SIM_KDV_IP : public SIM_HUB_NODE {
public:
    explicit SIM_KDV_IP(const SIM_HUB_NODE_DESCRIPTION& d) : SIM_HUB_NODE(d) {}
    void attach_config_flash(SIM_CONFIG_FLASH* flash) { m_flash = flash; }
    void instruction_loaded(std::uint32_t instruction) override;
    std::uint32_t dr_length() const override;
    void capture(std::uint64_t* bits) override;
    void update(const std::uint64_t* bits) override;

    // What the IP saw: operations started, waits (instruction 6) and chunks received.
    std::uint32_t starts() const { return m_starts; }
    std::uint32_t waits() const { return m_waits; }
    std::uint32_t chunks() const { return m_received; }
    // The most chunks held at once.
    std::uint32_t most_held() const { return m_most_held; }

private:
    struct CHUNK {
        std::uint32_t address = 0;
        std::vector<std::uint32_t> words;
    };
    std::uint32_t chunk_words() const { return 1u << m_d.kdv.depth; }
    bool data_chunks() const { return (m_code & 0xCu) != 0; }
    void finish(const CHUNK& chunk);

    SIM_CONFIG_FLASH* m_flash = nullptr;
    std::uint32_t m_code = 0;
    std::uint32_t m_address = 0;
    std::deque<CHUNK> m_held;
    std::uint32_t m_finished = 0;
    bool m_failed = false;
    std::uint32_t m_status_reads = 0;
    std::uint32_t m_fail_block_left = 0;
    bool m_fail_block_set = false;
    std::uint32_t m_starts = 0, m_waits = 0, m_received = 0, m_most_held = 0;
};
