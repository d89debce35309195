// Helpers of the STAPL writer's flash-loader data (private).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"

namespace pgmio_jam_loader {

// Packs bits into bytes for the loader arrays, bit n going to position n % 8 of byte n / 8, and
// finds a chain element's flash device, that device's first file record and whether the element's
// object is loaded. Pushing 1, 0, 1 into an empty BITS gives the byte 0x05.
struct BITS {
    std::vector<std::uint8_t> bytes;
    std::uint64_t n = 0;
    explicit BITS(std::uint64_t reserve_bits = 0) { bytes.reserve((reserve_bits + 7) / 8); }
    void push(bool bit)
    {
        if (n % 8 == 0) bytes.push_back(0);
        if (bit) bytes.back() = static_cast<std::uint8_t>(bytes.back() | (1u << (n % 8)));
        ++n;
    }
    // value's bits most significant first.
    void push_msb(std::uint64_t value, unsigned bits)
    {
        // The bit count must not exceed 64. The value 5 in 4 bits goes in as 0, 1, 0, 1 and is
        // stored as 0x0A from a byte boundary.
        for (unsigned k = bits; k-- > 0;) push(((value >> k) & 1u) != 0);
    }
    // A byte as stored: least significant bit first.
    void push_byte(std::uint8_t b)
    {
        // On a byte boundary appending the whole byte gives the same bits as the loop below.
        if (n % 8 == 0) {
            bytes.push_back(b);
            n += 8;
            return;
        }
        for (unsigned k = 0; k < 8; ++k) push(((b >> k) & 1u) != 0);
    }
};

// With n of 0 the result is true.
inline bool all_ones(const std::uint8_t* data, std::uint64_t n)
{
    return std::all_of(data, data + n, [](std::uint8_t b) { return b == 0xFF; });
}

inline const DIZ_IVOICE* sfl_flash(const PGM_CHAIN_ELEMENT& e)
{
    return e.get_sec_device(0);
}

inline const PGMIO_PCF_FILE_INFO* first_record(const DIZ_IVOICE* flash)
{
    if (flash == nullptr || flash->get_pcf_info() == nullptr) return nullptr;
    const PGMIO_PCF_FILE_INFO_LIST* list = flash->get_pcf_info()->get_pcf_file_info(pgmio_lower(flash->get_pcf()));
    return list != nullptr && !list->empty() ? list->front() : nullptr;
}

inline bool loaded(const PGM_CHAIN_ELEMENT& e)
{
    return e.get_pcf_info() != nullptr && e.get_pcf_info()->is_obj_loaded();
}

}  // namespace pgmio_jam_loader
