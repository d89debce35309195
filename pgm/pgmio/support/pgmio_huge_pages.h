// Large buffers on huge pages where the system offers them on request.
#pragma once

#include <cstddef>
#include <cstdint>

// Asks the system to back the whole 2 MiB pages inside [data, data + n_bytes)
// with huge pages: the first touch of a buffer of many MiB then takes a fault
// per 2 MiB instead of one per 4 KiB. Call it before the buffer is written;
// buffers under 4 MiB and systems without the request are left as they are.
void pgmio_advise_huge_pages(void* data, size_t n_bytes);
// Sets n_bytes of fresh memory (heap or pgmio_large_alloc) to zero. From
// several MiB on, the whole pages inside are handed back to the system
// instead of written (that memory is private and anonymous, and reads as
// zero once discarded), so that a blank buffer never written costs no page.
void pgmio_zero_fill(uint8_t* data, size_t n_bytes);
