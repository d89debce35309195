// Common programmer utilities: device-database file access and number and
// text conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class PGM_COMMON {
public:
    // Full path of a file of the device database folder
    // (gen_get_device_db_fullpath). The flag selects nothing yet and is kept
    // for callers that pass it.
    static std::string pgm_get_bin_pgm_parts(int flag, const std::string& file_name);

    // The programmer's common data folder, which holds the schemas
    // (xsd/pfg.xsd), with a trailing '/'. Looked up like the device
    // database: $BRENMOR_DATA_DIR, the setting "common_programmer_path",
    // ../share/brenmor beside the running program when it holds xsd/, else
    // the nearest data/ folder holding xsd/pfg.xsd in the program's folder or
    // a folder above it (the source tree's).
    static std::string pgm_get_common_programmer();

    // The whole content of the parts file as a new buffer (release it with
    // delete[]) with one terminating NUL that *count does not include; null
    // when the file cannot be read (*count is then 0).
    static char* read_pgm_parts(const std::string& path, size_t* count);

    // A 32-bit number: decimal, or hexadecimal after "0x"/"0X"; leading and
    // trailing blanks are allowed. A text that is no number, or that does not
    // fit in 32 bits, gives 0 and *success false. With strict clear, a number
    // followed by other text counts (the number is returned, *success true);
    // with strict set the whole text must be the number.
    static unsigned long convert_string_to_dword(const std::string& text, bool strict = false, bool* success = nullptr);

    // The bytes of a hexadecimal text (an optional "0x" prefix, then digits;
    // an odd digit count is read as if a 0 stood in front). The text is read
    // as one number: byte 0 holds its two last digits (least significant
    // byte first), unless text_order is set, in which case byte 0 holds the
    // first two digits. At most max_bytes bytes (0xFFFFFFFF: no limit).
    // Returns a new buffer (release it with delete[]) and its length in
    // *byte_count, or null for an empty text, a bad digit or too many bytes.
    static unsigned char* convert_hex_string_to_byte_array(const std::string& text, unsigned max_bytes,
                                                           unsigned* byte_count, bool text_order = false,
                                                           bool* success = nullptr);

    // Text comparison; without case_sensitive, upper and lower case are equal.
    static bool compare_string(const std::string& a, const std::string& b, bool case_sensitive = false);

    // Hexadecimal text of n_bytes bytes: with msb_first the last byte comes
    // first (the bytes read as one little-endian number), else buffer order;
    // with prefix the text starts with "0x". Upper-case digits.
    static std::string convert_byte_array_to_hex_string(const uint8_t* bytes, uint32_t n_bytes, bool msb_first,
                                                        bool prefix);

    // A reflected CRC-16 over n_bits bits of bytes, from bit start_bit on
    // (bit i is bit i % 8 of byte i / 8, least significant bit first), with
    // the given initial value and reflected polynomial (0xA001 for the
    // CRC-16 of 0x8005); no final inversion. Chained calls continue a CRC.
    static uint16_t calculate_crc16(const uint8_t* bytes, uint32_t start_bit, uint32_t n_bits, uint16_t initial,
                                    uint16_t polynomial);
};

// Both names are in use for the same class.
using PROG_COMMON = PGM_COMMON;
