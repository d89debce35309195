// The SRAM FPGA of a simulated chain.
#include "jtag_sim_sram.h"

#include "jtag_bits.h"

void SIM_SRAM_FPGA::instruction_loaded(std::uint64_t code)
{
    // Loading the configuration-start instruction clears the device and
    // begins a new count; the after-configuration, CONFIG_IO, guarded and
    // wake-up instructions leave the configuration as it is.
    if (code == m_d.config_instruction) {
        m_configuring = true;
        m_conf_done = false;
        m_count = 0;
    } else {
        m_configuring = false;
    }
}

bool SIM_SRAM_FPGA::counts_bits(std::uint64_t code) const
{
    return m_configuring && code == m_d.config_instruction;
}

void SIM_SRAM_FPGA::count_updated(std::uint64_t padding)
{
    // The bits of the other devices of the chain passed through as well;
    // only the scan's own bits reach the configuration logic.
    m_count += m_scan_bits > padding ? m_scan_bits - padding : 0;
    m_scan_bits = 0;
    m_conf_done = count_complete(m_count);
}

bool SIM_SRAM_FPGA::count_complete(std::uint64_t count) const
{
    if (m_d.conf_done_low) return false;
    return m_d.bits == 0 ? count != 0 : count == m_d.bits;
}

void SIM_SRAM_FPGA::bsr_captured(std::uint64_t* bits, std::uint32_t length)
{
    if (m_d.condone_cell < length) pji_bits::set_bit(bits, m_d.condone_cell, m_conf_done);
}

void SIM_SRAM_FPGA::ps_loaded(std::uint64_t bits)
{
    m_configuring = false;
    m_count = bits;
    m_conf_done = !m_d.conf_done_low && bits != 0 && (ps_bits() == 0 || bits == ps_bits());
}
