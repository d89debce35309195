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

// While one lives on a thread, the serial flash images built there from SRAM
// object pages alone take each page's data and drop it from the page at once,
// and only then write the erased bytes around it, so that a page as large as
// the design and the whole flash image never live together. Its owner sets
// it only where nothing reads the pages' data after the image is built.
class PGMIO_DROP_PLACED_PAGE_DATA {
public:
    PGMIO_DROP_PLACED_PAGE_DATA();
    ~PGMIO_DROP_PLACED_PAGE_DATA();
    PGMIO_DROP_PLACED_PAGE_DATA(const PGMIO_DROP_PLACED_PAGE_DATA&) = delete;
    PGMIO_DROP_PLACED_PAGE_DATA& operator=(const PGMIO_DROP_PLACED_PAGE_DATA&) = delete;
    static bool active();

private:
    bool m_was_active;
};
