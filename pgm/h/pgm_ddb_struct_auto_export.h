// Named values of device-database records: maps from a name to a value,
// read by name through one lookup per value width.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core_messages.h"
#include "pgmio_safe_format.h"

namespace PGM_DDB_LOOKUP {

inline constexpr const char* SOURCE = "h/pgm_ddb_struct_auto_export";

// The value stored under name (case-sensitive). found (may be null) tells
// whether there was one. A missing name gives the default when quiet and is
// an internal error otherwise; so is a name of length 0 or of 256 characters
// or more.
template <class T>
T lookup(const std::map<std::string, T>& map, const std::string& name, bool* found, bool quiet, T default_value)
{
    if (!(name.size() > 0 && name.size() < 256))
        MSG_INTERNAL_ERROR::report("name.size() > 0 && name.size() < 256", "PGMIO", SOURCE, __LINE__);
    if (found != nullptr) *found = false;
    const auto it = map.find(name);
    if (it != map.end()) {
        if (found != nullptr) *found = true;
        return it->second;
    }
    if (quiet) return default_value;
    const std::string text = pgmio_safe_format("Cannot locate name %s", name);
    MSG_INTERNAL_ERROR::report(text.c_str(), "PGMIO", SOURCE, __LINE__);
}

}  // namespace PGM_DDB_LOOKUP

// Booleans and small enumerations (one byte), 32-bit unsigned and signed values.
inline uint8_t pgmio_trait_lookup_bool(const std::map<std::string, uint8_t>& map, std::string name,
                                       bool* found = nullptr, bool quiet = false, uint8_t default_value = 0)
{
    return PGM_DDB_LOOKUP::lookup(map, name, found, quiet, default_value);
}

inline uint32_t pgmio_trait_lookup_dword(const std::map<std::string, uint32_t>& map, std::string name,
                                         bool* found = nullptr, bool quiet = false, uint32_t default_value = 0)
{
    return PGM_DDB_LOOKUP::lookup(map, name, found, quiet, default_value);
}

inline int32_t pgmio_trait_lookup_int(const std::map<std::string, int32_t>& map, std::string name,
                                      bool* found = nullptr, bool quiet = false, int32_t default_value = 0)
{
    return PGM_DDB_LOOKUP::lookup(map, name, found, quiet, default_value);
}

// Byte strings (e.g. a root key the SRAM object file carries).
inline std::vector<uint8_t> pgmio_trait_lookup_bytes(const std::map<std::string, std::vector<uint8_t>>& map,
                                                     std::string name, bool* found = nullptr, bool quiet = false,
                                                     std::vector<uint8_t> default_value = {})
{
    return PGM_DDB_LOOKUP::lookup(map, name, found, quiet, std::move(default_value));
}
