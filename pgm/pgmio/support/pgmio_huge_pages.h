// Large buffers on huge pages where the system offers them on request.
#pragma once

#include <cstddef>

// Asks the system to back the whole 2 MiB pages inside [data, data + n_bytes)
// with huge pages: the first touch of a buffer of many MiB then takes a fault
// per 2 MiB instead of one per 4 KiB. Call it before the buffer is written;
// buffers under 4 MiB and systems without the request are left as they are.
void pgmio_advise_huge_pages(void* data, size_t n_bytes);
