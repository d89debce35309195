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
