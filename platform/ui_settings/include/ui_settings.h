// ui_settings: the settings of the suite's windows, kept in the user's
// registry store (sys_registry) under CFGQ_REGISTRY_KEY, one numbered
// sub-key per window area.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char CFGQ_REGISTRY_KEY[] = "Software\\Pembry Corporation\\Brenmor\\Settings";
// The programming tools' sub-key.
inline constexpr unsigned CFGQ_PROGRAMMER_SUBKEY = 30;
// The last hardware (persistent id) chosen in the programmer window and in
// the chain debugger.
inline constexpr const char CFGQ_PGMWQ_PJI_PID[] = "pgmwq_pji_pid";
inline constexpr const char CFGQ_PGMTQ_PJI_PID[] = "pgmtq_pji_pid";
// The chain debugger's options (0 or 1): given their first values; pad TDI
// with its most significant bit; flush the SVF vector cache on every read.
inline constexpr const char CFGQ_PGMTQ_DEFINED_VALUE_STR[] = "pgmtq_defined_value";
inline constexpr const char CFGQ_PGMTQ_AUTO_SIGNED_STR[] = "pgmtq_auto_signed";
inline constexpr const char CFGQ_PGMTQ_FLASH_VECTOR_CACHE_STR[] = "pgmtq_flash_vector_cache";

// The key path of a sub-key: CFGQ_REGISTRY_KEY "\<n>".
std::string cfgq_subkey_path(unsigned subkey);
// An unsigned value of a sub-key; 0 when missing, not a number or the
// store cannot be read.
std::uint32_t cfgq_read_ulong(unsigned subkey, const std::string& name);
// Writes the value; false when the store cannot be written.
bool cfgq_write_ulong(unsigned subkey, const std::string& name, std::uint32_t value);
