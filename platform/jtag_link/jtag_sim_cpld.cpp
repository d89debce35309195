// The user flash of a simulated flash CPLD.
#include "jtag_sim_cpld.h"

#include <array>

namespace {

// Answers the JTAG scans of a flash CPLD's user flash and identification logic from a few state
// variables instead of a memory array. registers() gives out one register object for each of four
// instruction codes, and their scans arrive at register_length, register_capture and
// register_update with the kind. Address and vir scans set the state that later read and vdr
// captures use, so they have to come first. The two helpers convert between shift order and plain
// numbers.
std::uint64_t reversed(std::uint64_t value, unsigned bits)
{
    std::uint64_t out = 0;
    for (unsigned i = 0; i < bits; ++i)
        if ((value >> i) & 1u) out |= std::uint64_t{1} << (bits - 1 - i);
    return out;
}

std::uint64_t low_bits(const std::uint64_t* bits, unsigned n)
{
    // A shift by 64 is undefined, so a full word is returned without building a mask.
    return n >= 64 ? bits[0] : bits[0] & ((std::uint64_t{1} << n) - 1);
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> SIM_CPLD_USER_FLASH::registers()
{
    std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> out;
    const std::pair<std::uint32_t, KIND> codes[] = {
        {m_d.address, ADDRESS}, {m_d.read, READ}, {m_d.vir, VIR}, {m_d.vdr, VDR}};
    for (const auto& [code, kind] : codes)
        out.emplace_back(code, std::make_shared<SIM_MODEL_REGISTER<SIM_CPLD_USER_FLASH, KIND>>(*this, kind));
    return out;
}

void SIM_CPLD_USER_FLASH::instruction_loaded(std::uint64_t code)
{
    // Loading the code of the state already held changes nothing and adds no log line.
    if (code == m_d.enable && !m_enabled) {
        m_enabled = true;
        m_log.push_back("user flash enable");
    } else if (code == m_d.disable && m_enabled) {
        m_enabled = false;
        m_log.push_back("user flash disable");
    }
}

std::uint16_t SIM_CPLD_USER_FLASH::word(std::uint32_t address) const
{
    // The first test keeps the unsigned subtraction from wrapping. For "PEMBRY0000" the first word
    // is 0x4550, 'E' above 'P'.
    if (address < m_d.siid_address || address - m_d.siid_address >= 5) return 0xFFFF;
    const std::size_t at = 2 * std::size_t{address - m_d.siid_address};
    auto byte = [&](std::size_t i) -> std::uint16_t {
        return i < m_d.siid.size() ? static_cast<std::uint8_t>(m_d.siid[i]) : 0xFF;
    };
    return static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8);
}

std::uint32_t SIM_CPLD_USER_FLASH::register_length(KIND kind) const
{
    switch (kind) {
        case ADDRESS:
            return m_d.address_bits;
        case READ:
            return 16;
        case VIR:
            return 11;
        case VDR:
            // The length depends on the last vir value, so vir has to be updated before a vdr scan
            // starts.
            return m_vir == IDCODE_SELECT ? 32 : 4;
        default:
            return 1;
    }
}

void SIM_CPLD_USER_FLASH::register_capture(KIND kind, std::uint64_t* bits)
{
    if (kind == READ) {
        const std::uint16_t w = m_enabled ? word(m_address) : 0xFFFF;
        bits[0] = reversed(w, 16);
        if (m_enabled) {
            m_log.push_back("user flash read " + std::to_string(m_address));
            // The address wraps within address_bits: with 9 bits, 511 is followed by 0. While
            // access is disabled it stays where it is.
            m_address = static_cast<std::uint32_t>(
                low_bits(std::array<std::uint64_t, 1>{m_address + 1ull}.data(), m_d.address_bits));
        }
    } else if (kind == VDR) {
        if (!m_d.config_device) {
            bits[0] = 0;
        } else if (m_vir == IDCODE_SELECT) {
            bits[0] = m_d.config_idcode;
        } else if (m_vir == 0) {
            // version 1, one node, the maker, m_width 10; then node 112, the maker, version 0
            const std::uint64_t words =
                (std::uint64_t{1} << 27 | 1u << 19 | MAKER << 8 | 10) | (std::uint64_t{112} << 19 | MAKER << 8) << 32;
            // The low word is 0x08086E0A, so the first four scans give A, 0, E and 6; after 16
            // scans the sequence starts again.
            bits[0] = (words >> (4 * (m_nibble % 16))) & 0xF;
            ++m_nibble;
        } else {
            bits[0] = 0;
        }
    }
}

void SIM_CPLD_USER_FLASH::register_update(KIND kind, const std::uint64_t* bits)
{
    switch (kind) {
        case ADDRESS:
            // The register holds the address most significant bit first.
            m_address = static_cast<std::uint32_t>(reversed(low_bits(bits, m_d.address_bits), m_d.address_bits));
            m_log.push_back("user flash address " + std::to_string(m_address));
            break;
        case VIR:
            m_vir = static_cast<std::uint32_t>(low_bits(bits, 11));
            // Every vir update restarts the nibble sequence, even one that loads the same value.
            m_nibble = 0;
            break;
        default:
            break;
    }
}
