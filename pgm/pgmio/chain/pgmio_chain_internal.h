// Helpers of the chain element's sources, shared with their tests.
#pragma once

#include <string>

// The device name a programming object file of an element is written with:
// the NAND form of a CFI flash name, ending in "b", when a NAND loader's
// flash image (not an SFL image) is written without clamp data; then any
// "CFI_" name with its last character replaced by "b".
std::string pgmio_pof_device_name(std::string name, bool write_clamp, bool secondary, bool npfl, bool sfl_image);

#include <cstddef>
#include <cstdint>

#include "pgmio_device_export.h"

class PGMIO_BITFIELD;
class PGMIO_PCF_FILE_INFO;

// User families (DEV_FAMILY_ENUM codes) that the element's members compare.
inline constexpr int PGMIO_FAMILY_OLMENV = 8;
inline constexpr int PGMIO_FAMILY_VELDRIN10GX = 15;
inline constexpr int PGMIO_FAMILY_VELDRINV = 19;
inline constexpr int PGMIO_FAMILY_BRAMOLDEN = 50;
inline constexpr int PGMIO_FAMILY_SKELAN = 64;
inline constexpr int PGMIO_FAMILY_KELDRAVONN = 72;
inline constexpr int PGMIO_FAMILY_GENERIC = 73;

// The device's user family; 0 without a device.
inline int pgmio_user_family(const DIZ_IVOICE* device)
{
    return device ? static_cast<int>(device->get_user_family_type()) : 0;
}

// The user families whose bitstream list starts with a descriptor that JTAG
// configuration leaves out (17, 27, 67).
inline bool pgmio_has_leading_descriptor(const DIZ_IVOICE* device)
{
    const int family = pgmio_user_family(device);
    return family == 17 || family == 27 || family == 67;
}

// The families whose option register holds the option bits themselves.
bool pgmio_is_option_bit_family(int family);

// Record `index` of the device's (lower-cased) record list; null when the
// list is missing or shorter. The device must have a record container
// (internal error "m_device->get_pcf_info() != NULL").
const PGMIO_PCF_FILE_INFO* pgmio_device_record(const DIZ_IVOICE* device, size_t index);

// Bit `bit` of the image's option-register bytes; false, value untouched,
// past their end.
bool pgmio_option_reg_bit(const PGMIO_BITFIELD& image, uint32_t bit, bool& value);
