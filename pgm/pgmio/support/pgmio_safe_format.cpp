/*
 * Formats text without letting an exception reach the caller. The pgmio_safe_format overloads each
 * pass one argument to PGMIO_SAFE_FORMAT::format, try_vformat does printf-style formatting, and
 * vreport lists the arguments beside the format string.
 */
#include "pgmio_safe_format.h"

namespace PGMIO_SAFE_FORMAT {

bool try_vformat(std::string& out, fmt::string_view format, fmt::printf_args args) noexcept
{
    try {
        out = fmt::vsprintf(format, args);
        return true;
    } catch (...) {
        // Storing the fallback may allocate and throw as well, and an exception leaving a noexcept
        // function would end the program.
        try {
            out = "(unprintable)";
        } catch (...) {}
        return false;
    }
}

std::string vreport(fmt::string_view format, size_t count, fmt::format_args args) noexcept
{
    std::string out;
    try {
        out = fmt::format("ERROR: args not compatible with format string\nformat: {}\n", format);
        for (size_t i = 0; i < count; ++i) {
            out += fmt::format("arg[{}]: ", i);
            // Doubled braces are literal, so i = 1 gives "{1}" and a line break, which selects
            // that argument alone.
            const std::string per_arg = fmt::format("{{{}}}\n", i);
            try {
                out += fmt::vformat(per_arg, args);
            } catch (...) {
                out += "(unprintable)\n";
            }
        }
    } catch (...) {}
    return out;
}

}  // namespace PGMIO_SAFE_FORMAT

std::string pgmio_safe_format(const std::string& format, const std::string& arg) noexcept
{
    return PGMIO_SAFE_FORMAT::format(format, arg);
}

std::string pgmio_safe_format(const std::string& format, uint16_t arg) noexcept
{
    return PGMIO_SAFE_FORMAT::format(format, arg);
}

std::string pgmio_safe_format(const std::string& format, uint32_t arg) noexcept
{
    return PGMIO_SAFE_FORMAT::format(format, arg);
}
