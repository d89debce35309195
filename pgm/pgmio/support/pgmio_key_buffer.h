// Storage for key material: one page of anonymous memory per buffer, locked
// in RAM (never swapped) and excluded from core dumps, zeroed before it is
// released. Nothing here writes key bytes to messages, logs or debug output.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of one mapping; the key buffer is its first 128 bytes.
constexpr size_t PGMIO_KEY_PAGE_BYTES = 4096;
// The handle value that means "no buffer".
constexpr uint64_t PGMIO_KEY_HANDLE_INVALID = ~uint64_t(0);

// Maps, locks and zero-fills one page. Returns the page and sets the handle;
// on any failure returns null and leaves the handle invalid.
uint8_t* pgmio_key_buffer_create(uint64_t& handle);

// Zeroes the whole page, unlocks and unmaps it; sets the buffer to null and
// the handle to invalid. A null buffer with an invalid handle does nothing.
void pgmio_key_buffer_release(uint8_t*& buffer, uint64_t& handle);

// Test hook: when set, called with the page and its size after it has been
// zeroed and before it is unmapped. Returns the previous observer.
typedef void (*PGMIO_KEY_RELEASE_OBSERVER)(const uint8_t* page, size_t n_bytes);
PGMIO_KEY_RELEASE_OBSERVER pgmio_key_buffer_set_release_observer(PGMIO_KEY_RELEASE_OBSERVER observer);
