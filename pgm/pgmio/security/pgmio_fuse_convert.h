// The fuse model's conversions between a fuse parameter's text and its
// bits, and the bit access on bank arrays (bit k is bit k mod 8 of byte
// k / 8). Private to the security area; the fuse model and its tests use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "prog_assistant_fuse.h"

// The internal settings that decide how some fuses reach the programming
// algorithms (all off unless set).
namespace PGMIO_FUSE_SETTING {
// Security options programmed through the banks instead of the option word.
inline constexpr const char* SECURITY_OPTIONS = "pgmio_fuse_program_security_options";
// User fuses programmed through the banks instead of the user-fuse area.
inline constexpr const char* USER_FUSES = "pgmio_fuse_program_user_fuses";
// The user CRC field reported by get_fuse_crc_program.
inline constexpr const char* FUSE_CRC = "pgmio_fuse_program_user_crc";
// Read-only parameters with the write-control flag may be programmed.
inline constexpr const char* WRITE_CONTROL = "pgmio_fuse_write_control";
// Prefix of the settings that unlock one read-only parameter by name.
inline constexpr const char* UNLOCK_PREFIX = "pgmio_fuse_unlock_";
}  // namespace PGMIO_FUSE_SETTING

namespace PGMIO_FUSE_CONVERT {

using BYTES = std::vector<uint8_t>;

// ---- Bit access -----------------------------------------------------------
void set_bits(uint8_t* dst, uint32_t offset, uint32_t bit_size, const uint8_t* src);
void set_bits(uint8_t* dst, uint32_t offset, uint32_t bit_size, uint32_t value);
void set_bits(uint8_t* dst, uint32_t offset, uint32_t bit_size, bool value);
uint32_t get_dword(const uint8_t* src, uint32_t offset, uint32_t bit_size);
BYTES get_byte_array(const uint8_t* src, uint32_t offset, uint32_t bit_size);

// ---- Text to value: error is cleared, and set when the value is refused ----
uint32_t convert_hex_char_to_dword(char c);
bool is_hex_value(const std::string& value);
uint32_t convert_from_bool(const std::string& name, const std::string& value, std::string& error);
uint32_t convert_from_quad_bool(const std::string& name, const std::string& value, std::string& error);
uint32_t convert_from_kron_bool(const std::string& name, const std::string& value, uint32_t bit_size,
                                std::string& error);
uint32_t convert_from_hex(const std::string& name, const std::string& value, std::string& error);
BYTES convert_from_hex(const std::string& name, const std::string& value, uint32_t bit_size, std::string& error);
uint32_t convert_from_decimal(const std::string& name, const std::string& value, std::string& error);
uint32_t convert_from_startup_delay(const std::string& name, const std::string& value, std::string& error);
uint32_t convert_from_pubkey_size(const std::string& name, const std::string& value, uint32_t bit_size,
                                  std::string& error);
uint32_t convert_from_rma_counter(const std::string& name, const std::string& value, std::string& error);
BYTES convert_from_cancel_id(const std::string& name, const std::string& value, uint32_t bit_size, std::string& error);
BYTES convert_from_pts_counter(const std::string& name, const std::string& value, uint32_t bit_size,
                               std::string& error);
uint32_t convert_from_pts_counter_base(const std::string& name, const std::string& value, std::string& error);
BYTES convert_from_svn_counter(const std::string& name, const std::string& value, uint32_t bit_size,
                               std::string& error);
uint32_t get_cancel_id_col_index(uint32_t id, uint32_t row);

// ---- Value to text ----------------------------------------------------------
std::string convert_to_bool(uint32_t value);
std::string convert_to_quad_bool(uint32_t value);
std::string convert_to_kron_bool(uint32_t value, uint32_t bit_size);
std::string convert_to_hex(uint32_t value);
std::string convert_to_hex(const uint8_t* data, uint32_t bit_size);
std::string convert_to_decimal(uint32_t value);
std::string convert_to_startup_delay(uint32_t value);
std::string convert_to_pubkey_size(uint32_t value, uint32_t bit_size);
std::string convert_to_rma_counter(uint32_t value);
std::string convert_to_cancel_id(const uint8_t* data, uint32_t bit_size);
std::string convert_to_pts_counter(const uint8_t* data, uint32_t bit_size);
std::string convert_to_svn_counter(const uint8_t* data, uint32_t bit_size);

// ---- One database entry of a bank --------------------------------------------
// The text of a parameter into the bank's value, write-mask and read-mask
// bits; false with the error text when the value is refused (no bit changed).
bool transfer_param_pair_to_fuse_info(uint8_t* bv, uint8_t* write_mask, uint8_t* read_mask, uint32_t start_row,
                                      bool write_permission, const FUSE_INFO& info, const std::string& name,
                                      const std::string& value, std::string& error);
// The text of the bits of a field (row relative to the bank's start row).
void transfer_fuse_info_to_param_pair(const uint8_t* bv, uint32_t row, uint32_t column, uint32_t bit_size,
                                      PGM_COMMON_XML_ENUM type, std::string& text);

}  // namespace PGMIO_FUSE_CONVERT
