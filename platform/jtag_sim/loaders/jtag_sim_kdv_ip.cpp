// The helper IP of a simulated flash-based FPGA.
#include "jtag_sim_kdv_ip.h"

#include "jtag_bits.h"
#include "jtag_sim_cfgflash.h"

#include <algorithm>
#include <string>

namespace {

// Plays the flash helper as a queue between node instructions. A start stores the operation bits
// and clears the queue, an address and then a chunk add one entry, and the wait instruction drains
// the queue through finish(), which does the flash work. Nothing runs in between, so status reads
// report queued chunks as busy until a wait is loaded. The start must come before the chunks,
// because its code decides how long a chunk's register is.
constexpr std::uint32_t k_field = 20;
enum : std::uint32_t { ERASE = 1, BLANK = 2, PROGRAM = 4, VERIFY = 8 };

}  // namespace

void SIM_KDV_IP::instruction_loaded(std::uint32_t instruction)
{
    SIM_HUB_NODE::instruction_loaded(instruction);
    if (instruction != 6) return;
    ++m_waits;
    if (m_flash) m_flash->note("ip wait holding " + std::to_string(m_held.size()));
    // The work happens on loading the instruction, without a data shift. finish() takes a
    // reference to the front chunk, so the pop has to follow it.
    while (!m_held.empty()) {
        finish(m_held.front());
        m_held.pop_front();
    }
}

std::uint32_t SIM_KDV_IP::dr_length() const
{
    switch (m_instruction) {
        case 4:
            return 32;
        case 5:
            return 4;
        case 1:
            return 23;
        case 2:
            return data_chunks() ? 32 * chunk_words() : 1;
        case 3:
            // With depth 4 and count 2 this is 16 + 6 = 22 bits.
            return (k_field - m_d.kdv.depth) + 3 * m_d.kdv.count;
        default:
            return 1;
    }
}

void SIM_KDV_IP::capture(std::uint64_t* bits)
{
    const std::uint32_t length = dr_length();
    std::fill(bits, bits + pji_bits::n_words(length), 0);
    if (m_instruction == 4) {
        bits[0] = (m_d.kdv.count & 0xFF) | (m_d.kdv.depth & 0xFF) << 8;
    } else if (m_instruction == 3) {
        ++m_status_reads;
        // The read counter is not reset by a start, so fail_status counts reads across operations,
        // and just that one read shows the fault.
        const bool scripted = m_d.kdv.fail_status != 0 && m_status_reads == m_d.kdv.fail_status;
        for (std::uint32_t m = 0; m < m_d.kdv.count; ++m) {
            const std::uint32_t s = (m_failed && m == 0) || (scripted && m == 0) ? 4u : m < m_held.size() ? 1u : 0u;
            pji_bits::put_bits(bits, 3 * m, s, 3);
        }
        const std::uint32_t done = m_finished + (m_d.kdv.over_report ? 1u : 0u);
        pji_bits::put_bits(bits, 3 * m_d.kdv.count, done, k_field - m_d.kdv.depth);
    }
}

void SIM_KDV_IP::update(const std::uint64_t* bits)
{
    if (m_instruction == 5) {
        m_code = static_cast<std::uint32_t>(bits[0] & 0xF);
        m_held.clear();
        m_finished = 0;
        m_failed = false;
        m_fail_block_set = false;
        ++m_starts;
        if (m_flash)
            m_flash->note("ip start e" + std::to_string(m_code & 1) + " b" + std::to_string((m_code >> 1) & 1) + " p" +
                          std::to_string((m_code >> 2) & 1) + " v" + std::to_string((m_code >> 3) & 1));
    } else if (m_instruction == 1) {
        m_address = static_cast<std::uint32_t>(bits[0] & 0x7FFFFF);
    } else if (m_instruction == 2) {
        CHUNK chunk;
        chunk.address = m_address;
        // Erase and blank-check alone carry no data, so words stays empty. finish() indexes words
        // only for program or verify, and a start empties the queue, so a chunk is never finished
        // under another code.
        if (data_chunks())
            for (std::uint32_t w = 0; w < chunk_words(); ++w)
                chunk.words.push_back(static_cast<std::uint32_t>(pji_bits::get_bits(bits, 32 * w, 32)));
        ++m_received;
        // A memory is free for it only when fewer than count chunks are held;
        // a chunk sent to a busy IP is lost.
        if (m_held.size() < m_d.kdv.count)
            m_held.push_back(std::move(chunk));
        else if (m_flash)
            m_flash->note("ip chunk lost at " + std::to_string(m_address));
        m_most_held = std::max(m_most_held, static_cast<std::uint32_t>(m_held.size()));
    }
}

void SIM_KDV_IP::finish(const CHUNK& chunk)
{
    const std::uint32_t n = chunk_words();
    bool good = m_flash != nullptr;
    const SIM_KDV_IP_OPTIONS& o = m_d.kdv;
    // The unsigned difference tests both ends of the range: with n = 16 and fail_block 100, a
    // chunk at 96 gives 4 and matches, while one at 112 wraps to a huge value and does not.
    if (good && o.fail_times != 0 && o.fail_block - chunk.address < n && !m_fail_block_set) {
        m_fail_block_set = true;  // one failure per operation
        if (m_fail_block_left < o.fail_times) {
            ++m_fail_block_left;
            good = false;
        }
    }
    if (good && (m_code & ERASE)) m_flash->erase_words(chunk.address, n);
    for (std::uint32_t w = 0; good && w < n; ++w) {
        const std::uint32_t a = chunk.address + w;
        if ((m_code & BLANK) && m_flash->word(a) != 0xFFFFFFFFu) good = false;
        if (m_code & PROGRAM) m_flash->program_word(a, chunk.words[w]);
        if ((m_code & VERIFY) && m_flash->word(a) != chunk.words[w]) good = false;
    }
    if (!good) m_failed = true;
    // Failed chunks count as finished too; the failure shows only in memory 0's status.
    ++m_finished;
}
