// Security-key programming programs (private): the key material of one
// element as text, the STAPL program that programs or configures the key,
// its CRC statement, and the SVF forms of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One row of the key-programming family table.
struct PGMIO_KEY_PROG_FAMILY {
    uint32_t code = 0;
    const char* nom_frequency = nullptr;  // null: no frequency notes
    const char* max_frequency = nullptr;
    const char* min_frequency = nullptr;
    bool key_secure_note = false;
    bool non_volatile = false;  // PROGRAM_KEY (NV)
    bool is_volatile = false;   // CONFIGURE_KEY (VOL)
    uint32_t status_bits = 0;   // 0: no status scan
};

// The row of a family code (an all-false row for codes outside the table).
PGMIO_KEY_PROG_FAMILY pgmio_key_prog_family(uint32_t code);
// Codes 15 and 50: the key is declared and the IDCODE checked, nothing else.
bool pgmio_key_prog_key_only(uint32_t code);

// What the program of one element is made from.
struct PGMIO_KEY_PROG_MATERIAL {
    uint32_t family_code = 0;               // key-programming family code
    uint32_t user_family = 0;               // the device's user family code
    bool es_pof = false;                    // an engineering-sample programming file
    std::string device_name;                // programming name of the device
    uint32_t n_key_bits = 0;                // n
    std::string key;                        // K
    std::string checksum;                   // S
    uint32_t n_iv_bits = 0;                 // m
    std::string init_iv;                    // I (empty: no IV strings)
    std::string swizzled_iv;                // W
    uint32_t n_fuse_bits = 0;               // f
    std::string fuse;                       // F
    std::vector<std::string> icb_words;     // 32 words of 8 digits (code 72)
    std::vector<std::string> backup_words;  // 4 words of 8 digits (code 72)
    std::string backup_address;             // 6 digits (code 72)
    std::string idcode_value;
    std::string idcode_mask;
};

// Key strings: n div 4 upper-case digits, digit d from bits n-1-4d (value 8)
// down to n-4-4d (value 1).
std::string pgmio_key_hex_string(const uint8_t* bytes, uint32_t n_bits);
// The sum of 2^(b mod 8) over the set bits b that the key string covers, as
// "%08X".
std::string pgmio_key_checksum(const uint8_t* bytes, uint32_t n_bits);
// n div 8 bytes with bit n-1-i of the copy = bit i of the key.
std::vector<uint8_t> pgmio_key_reversed(const uint8_t* bytes, uint32_t n_bits);
// f div 4 digits of a fuse vector with only fuse_index set; digit d takes
// bits 4d (value 8) to 4d+3 (value 1).
std::string pgmio_key_fuse_string(uint32_t n_fuse_bits, uint32_t fuse_index);
// "%08X" of the IDCODE value, "0%07X" of its mask without the top four bits.
std::string pgmio_key_idcode_value(uint32_t value);
std::string pgmio_key_idcode_mask(uint32_t mask);

// Whether the non-volatile key-secure verification is skipped.
bool pgmio_key_secure_check_skipped(const PGMIO_KEY_PROG_MATERIAL& m);

// The STAPL program (each line ended by "\n"), without its CRC statement.
// With creator_notes the version, creator and copyright notes come first.
std::string pgmio_key_stapl_program(const PGMIO_KEY_PROG_MATERIAL& m, bool key_secure, bool creator_notes);
// The CRC statement of a STAPL text: every line followed by one LF, whatever
// line end it has, then "CRC %04X;" of the complemented CRC.
std::string pgmio_key_stapl_crc_statement(const std::string& text);

// The SVF files of an element: the program file (NV codes), the flash
// program file (code 72) and the configure file (VOL codes).
std::string pgmio_key_svf_program(const PGMIO_KEY_PROG_MATERIAL& m, bool key_secure);
std::string pgmio_key_svf_flash_program(const PGMIO_KEY_PROG_MATERIAL& m);
std::string pgmio_key_svf_configure(const PGMIO_KEY_PROG_MATERIAL& m, bool key_secure);
