// Helpers shared by the flash mapping sources (not exported).
#pragma once

#include <cstdint>
#include <string>

#include "pgmio_pof_internal.h"
#include "pgmio_safe_format.h"

// printf-style formatting that never throws.
template <class... A>
std::string pgmio_format(const std::string& format, const A&... args)
{
    return PGMIO_SAFE_FORMAT::format(format, args...);
}

// "0x%08X" of a value.
std::string pgmio_format_hex8(uint64_t value);
