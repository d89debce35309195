// Formatting of report texts from printf-style formats that never throws.
// When the format and the arguments do not fit together, the result is a
// readable diagnostic text instead of the formatted text.
#pragma once

#include <fmt/format.h>
#include <fmt/printf.h>

#include <cstdint>
#include <string>

namespace PGMIO_SAFE_FORMAT {

// The formatting itself, compiled once (pgmio_safe_format.cpp): the templates
// below only pack their arguments, so that no source that formats
// instantiates fmt's printf engine again.
bool try_vformat(std::string& out, fmt::string_view format, fmt::printf_args args) noexcept;
std::string vreport(fmt::string_view format, size_t count, fmt::format_args args) noexcept;

// Formats with printf-style conversions. On failure stores "(unprintable)"
// as the text and returns false.
template <class... A>
bool try_format(std::string& out, const std::string& format, const A&... args) noexcept
{
    return try_vformat(out, format, fmt::make_printf_args(args...));
}

// The diagnostic text: the format, then each argument on its own line.
template <class... A>
std::string report(const std::string& format, size_t count, const A&... args) noexcept
{
    return vreport(format, count, fmt::make_format_args(args...));
}

// The entry point: the formatted text, or the diagnostic text.
template <class... A>
std::string format(const std::string& format_text, const A&... args) noexcept
{
    std::string out;
    if (try_format(out, format_text, args...)) return out;
    return report(format_text, sizeof...(A), args...);
}

}  // namespace PGMIO_SAFE_FORMAT

// The three argument kinds the library formats with: a string, a 16-bit and a
// 32-bit unsigned number.
std::string pgmio_safe_format(const std::string& format, const std::string& arg) noexcept;
std::string pgmio_safe_format(const std::string& format, uint16_t arg) noexcept;
std::string pgmio_safe_format(const std::string& format, uint32_t arg) noexcept;
