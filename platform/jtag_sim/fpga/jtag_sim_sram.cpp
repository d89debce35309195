// The SRAM FPGA of a simulated chain.
#include "jtag_sim_sram.h"

#include "jtag_bits.h"
#include "jtag_sim.h"
#include "jtag_sim_as_stream.h"
#include "jtag_sim_flash.h"
#include "jtag_sim_frames.h"

#include <algorithm>

namespace {

// The configuration data kept for the tests: 256 MiB of bits at most; a
// longer load is still counted.
constexpr std::uint64_t KEPT_BITS = std::uint64_t(1) << 31;

// The position of the first 0 among n bits of w from bit s (n when none).
std::uint64_t first_zero(const std::uint64_t* w, std::uint64_t s, std::uint64_t n)
{
    for (std::uint64_t i = 0; i < n;) {
        const unsigned take = unsigned(std::min<std::uint64_t>(64, n - i));
        const std::uint64_t zeros = ~pji_bits::get_bits(w, s + i, take) & pji_bits::low_mask(take);
        if (zeros != 0) return i + std::uint64_t(__builtin_ctzll(zeros));
        i += take;
    }
    return n;
}

}  // namespace

bool sim_sram_stream_encrypted(const std::function<std::uint8_t(std::uint64_t)>& byte, std::uint64_t size)
{
    std::uint64_t a = 0;
    while (a < size && byte(a) == 0xFF) ++a;
    // The option frame's preamble 0x6A 0xFF and its encryption bit (0x20 of
    // byte 6), each byte bit-reversed in the flash.
    if (a + 6 >= size || byte(a) != 0x56 || byte(a + 1) != 0xFF) return false;
    return (byte(a + 6) & 0x04) == 0;
}

void SIM_SRAM_FPGA::instruction_loaded(std::uint64_t code)
{
    // Loading the configuration-start instruction clears the device and
    // begins a new count; the after-configuration, CONFIG_IO, guarded and
    // wake-up instructions leave the configuration as it is.
    if (code == SIM_SRAM_RECONFIG_INSTRUCTION && m_flash != nullptr) {
        bool image = false;
        std::string walked;
        if (m_d.as_hold_time) {
            const SIM_AS_STREAM stream =
                sim_walk_as_stream([this](std::uint64_t a) { return m_flash->peek(a); }, m_flash->size());
            image = stream.complete;
            walked = std::to_string(stream.frames) + " CRAM frames, " + std::to_string(stream.repeats) +
                     " repeated write-last-frame blocks, " + std::to_string(stream.skips) + " skip frames" +
                     (stream.complete ? std::string() : " (" + stream.why + ")") + ": ";
        } else {
            for (std::uint64_t a = 0; a < 16 && !image; ++a) image = m_flash->peek(a) != 0xFF;
        }
        // Mends an encrypted stream configuring a device that holds no key to decrypt it.
        if (image && m_keys != nullptr && !m_keys->holds.volatile_key && !m_keys->holds.fuse_key &&
            sim_sram_stream_encrypted([this](std::uint64_t a) { return m_flash->peek(a); }, m_flash->size())) {
            image = false;
            walked += "encrypted, no key held: ";
        }
        m_configuring = false;
        m_conf_done = image && !m_d.conf_done_low;
        // The frames the flash brings are not modelled: the kept ones are gone.
        if (m_frames) m_frames->clear();
        m_frames_stale = false;
        m_log.push_back("reload from flash: " + walked + "CONF_DONE " + (m_conf_done ? "high" : "low"));
        return;
    }
    if (code == m_d.config_instruction) {
        m_configuring = true;
        m_conf_done = false;
        m_count = 0;
        m_data_count = m_scan_data = 0;
        m_data_started = m_scan_data_started = false;
        m_data.clear();
        if (m_frames) m_frames->clear();
        m_frames_stale = false;
    } else {
        m_configuring = false;
    }
}

bool SIM_SRAM_FPGA::counts_bits(std::uint64_t code) const
{
    return m_configuring && code == m_d.config_instruction;
}

void SIM_SRAM_FPGA::bits_shifted(const std::uint64_t* in, std::uint64_t bits, std::uint64_t padding)
{
    // The bits of the other devices enter first; the rest are this
    // device's, appended after the bits of earlier scans.
    const std::uint64_t first = std::max(m_scan_bits, padding);
    // The device's own bits of this piece: leading ones before the first 0
    // of the configuration are padding.
    if (first < m_scan_bits + bits) {
        const std::uint64_t own = m_scan_bits + bits - first;
        std::uint64_t skip = 0;
        if (!m_scan_data_started) {
            skip = first_zero(in, first - m_scan_bits, own);
            m_scan_data_started = skip < own;
        }
        m_scan_data += own - skip;
    }
    const std::uint64_t end = std::min(m_scan_bits + bits, padding + (KEPT_BITS - std::min(KEPT_BITS, m_count)));
    if (first < end) {
        const std::uint64_t at = m_count + (first - padding);
        const std::uint64_t n = end - first;
        if (m_data.size() < pji_bits::n_words(at + n)) m_data.resize(pji_bits::n_words(at + n), 0);
        pji_bits::copy_bits(m_data.data(), at, in, first - m_scan_bits, n);
    }
    m_scan_bits += bits;
}

void SIM_SRAM_FPGA::count_updated(std::uint64_t padding)
{
    // The bits of the other devices of the chain passed through as well;
    // only the scan's own bits reach the configuration logic.
    m_count += m_scan_bits > padding ? m_scan_bits - padding : 0;
    m_data_count += m_scan_data;
    m_data_started = m_scan_data_started;
    m_scan_bits = 0;
    m_scan_data = 0;
    m_conf_done = count_complete();
    m_frames_stale = m_frames != nullptr && m_conf_done && m_count <= KEPT_BITS;
}

void SIM_SRAM_FPGA::set_frames(SIM_FRAME_MEMORY* frames)
{
    m_frames = frames;
    if (!frames) return;
    // Decoded when wanted: a configuration of many scans is decoded once.
    frames->set_refresh([this] {
        if (!m_frames_stale) return;
        m_frames_stale = false;
        std::string why;
        if (m_frames->decode(m_data.data(), std::min<std::uint64_t>(m_count, 64 * m_data.size()), &why))
            m_log.push_back("frames: " + std::to_string(m_frames->frame_count()) + " configured");
        else
            m_log.push_back("frames: none configured (" + why + ")");
    });
}

bool SIM_SRAM_FPGA::count_complete() const
{
    if (m_d.conf_done_low) return false;
    if (m_d.bits != 0) return m_count == m_d.bits;
    if (m_d.config_bits != 0) {
        const std::uint64_t least = m_d.config_bits + SIM_SRAM_STARTUP_BITS;
        return m_data_count >= least && m_data_count <= least + SIM_SRAM_EXTRA_BITS;
    }
    return m_count != 0;
}

void SIM_SRAM_FPGA::bsr_captured(std::uint64_t* bits, std::uint32_t length)
{
    if (m_d.condone_cell < length) pji_bits::set_bit(bits, m_d.condone_cell, m_conf_done);
}

void SIM_SRAM_FPGA::read_state(PJI_SIM_DEVICE_STATE& state) const
{
    state.conf_done = m_conf_done;
    state.configuration_bits = m_count;
    // A passive-serial load is counted without data.
    const std::size_t words = std::min<std::size_t>(m_data.size(), pji_bits::n_words(std::min(m_count, KEPT_BITS)));
    state.configuration_data.assign(m_data.begin(), m_data.begin() + long(words));
    // Bits of a scan that never reached Update-DR are not configuration.
    const unsigned tail = unsigned(std::min(m_count, KEPT_BITS) % 64);
    if (tail != 0 && words == pji_bits::n_words(std::min(m_count, KEPT_BITS)) && words != 0)
        state.configuration_data.back() &= (std::uint64_t(1) << tail) - 1;
}

void SIM_SRAM_FPGA::ps_loaded(std::uint64_t bits)
{
    m_data.clear();
    // A passive-serial load keeps no data: the frames it brings are not known.
    if (m_frames) m_frames->clear();
    m_frames_stale = false;
    m_configuring = false;
    m_count = bits;
    m_conf_done = !m_d.conf_done_low && bits != 0 && (ps_bits() == 0 || bits == ps_bits());
}
