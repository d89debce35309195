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

// The key path of a sub-key: CFGQ_REGISTRY_KEY "\<n>".
std::string cfgq_subkey_path(unsigned subkey);
// An unsigned value of a sub-key; 0 when missing, not a number or the
// store cannot be read.
std::uint32_t cfgq_read_ulong(unsigned subkey, const std::string& name);
// Writes the value; false when the store cannot be written.
bool cfgq_write_ulong(unsigned subkey, const std::string& name, std::uint32_t value);
