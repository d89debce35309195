#include "pgmio_safe_format.h"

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
