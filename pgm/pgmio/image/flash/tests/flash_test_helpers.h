// Helpers shared by the flash mapping tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace FLASH_TEST {

// The CRC-16 of the option words (MODBUS: reflected 0x8005, start 0xFFFF).
inline std::uint16_t modbus_crc(const std::uint8_t* bytes, std::size_t n)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>(crc >> 1 ^ 0xA001) : crc >> 1;
    }
    return crc;
}

}  // namespace FLASH_TEST
