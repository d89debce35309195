// The ICB (initial configuration bits) of the flash-based family with
// internal configuration: the encoder of the ICB block and its backup word,
// the 16-byte ICB record that heads every configuration image, and the
// settings text of the memory map report (not exported).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devdb_options.h"
#include "pgmio_option_enums.h"

class PGMIO_PCF_OPTIONS;

inline constexpr uint32_t PGMIO_MAX_ICB_BITS = 1024;
inline constexpr uint32_t PGMIO_ICB_RECORD_BYTES = 16;
// The device's fixed enable pattern of the pattern-valued ICB fields.
inline constexpr uint32_t PGMIO_ICB_ENABLE_PATTERN = 0x5AC3A53Cu;

// Settings of the internal-configuration options: active-serial (SPI)
// configuration, the internal switch that allows key placement and the two
// test options (off by default), and secured JTAG.
bool pgmio_tev10_active_serial_enabled();
bool pgmio_tev10_internal_settings();
bool pgmio_tev10_jtag_security_enabled();

// Encodes the options into the 1024 ICB bits, written word-reversed into
// icb_block (128 bytes), and into the backup word (8 bytes, least
// significant byte first; the caller initialises it). key: 16 bytes or null.
void pgmio_encode_icb(const std::vector<PGMIO_PCF_OPTIONS*>* option_list, const DSET_KDV_DEV_OPTIONS_INFO* options,
                      PGMIO_CONFIG_SCHEME mode, const uint8_t* key, bool no_cfm1, uint8_t* icb_block, uint8_t* backup);
// The 16-byte record carrying the backup word and its CRC-16.
void pgmio_build_icb_record(const uint8_t* backup, uint8_t* record);
// The "Tev 10 Setting" text of the map report.
std::string pgmio_icb_settings_report(const std::vector<PGMIO_PCF_OPTIONS*>* option_list,
                                      const DSET_KDV_DEV_OPTIONS_INFO* options);

// The user flash (UFM) data file of an internal-configuration job: the path
// with an extension the readers know (HEX or memory initialisation; any
// other becomes the memory-data default), whether the file can be read, and
// its data as a buffer of n_bits bits (all ones where the file gives
// nothing; empty when it cannot be read).
std::string pgmio_ufm_file_path(const std::string& path);
bool pgmio_can_read_ufm_file(const std::string& path);
std::vector<uint8_t> pgmio_read_ufm_file(const std::string& path, uint64_t n_bits);
