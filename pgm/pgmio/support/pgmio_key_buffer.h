// Storage for key material: anonymous memory locked in RAM (never swapped)
// and excluded from core dumps, zeroed before it is released. Nothing here
// writes key bytes to messages, logs or debug output.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of one page; a chain element's key buffer is the first 128 bytes
// of one page.
constexpr size_t PGMIO_KEY_PAGE_BYTES = 4096;
// The handle value that means "no buffer".
constexpr uint64_t PGMIO_KEY_HANDLE_INVALID = ~uint64_t(0);
// The largest sized buffer (a certificate or key file is far smaller).
constexpr size_t PGMIO_KEY_MAX_BYTES = size_t{1} << 20;

// Maps, locks and zero-fills one page. Returns the page and sets the handle;
// on any failure returns null and leaves the handle invalid.
uint8_t* pgmio_key_buffer_create(uint64_t& handle);

// Zeroes the whole page, unlocks and unmaps it; sets the buffer to null and
// the handle to invalid. A null buffer with an invalid handle does nothing.
void pgmio_key_buffer_release(uint8_t*& buffer, uint64_t& handle);

// Test hook: when set, called with the pages and their size after they have
// been zeroed and before they are unmapped. Returns the previous observer.
typedef void (*PGMIO_KEY_RELEASE_OBSERVER)(const uint8_t* page, size_t n_bytes);
PGMIO_KEY_RELEASE_OBSERVER pgmio_key_buffer_set_release_observer(PGMIO_KEY_RELEASE_OBSERVER observer);

// Test hook: when on, locking fails (as it does where the process may not
// lock memory). Returns the previous state.
bool pgmio_key_buffer_fail_locks(bool on);

// A key buffer of n bytes held in whole locked pages (at least one), zeroed
// and released with the object. Moves, never copies.
class PGMIO_KEY_BYTES {
public:
    PGMIO_KEY_BYTES() = default;
    ~PGMIO_KEY_BYTES() { release(); }
    PGMIO_KEY_BYTES(PGMIO_KEY_BYTES&& other) noexcept;
    PGMIO_KEY_BYTES& operator=(PGMIO_KEY_BYTES&& other) noexcept;
    PGMIO_KEY_BYTES(const PGMIO_KEY_BYTES&) = delete;
    PGMIO_KEY_BYTES& operator=(const PGMIO_KEY_BYTES&) = delete;

    // Drops what is held, then maps, locks and zeroes pages for n bytes
    // (1 to PGMIO_KEY_MAX_BYTES). False, nothing held, when they cannot be
    // had or locked.
    bool allocate(size_t n_bytes);
    // allocate, then copies n bytes in.
    bool assign(const uint8_t* bytes, size_t n_bytes);
    // Zeroes, unlocks and unmaps the pages.
    void release();

    uint8_t* data() { return m_pages; }
    const uint8_t* data() const { return m_pages; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

private:
    uint8_t* m_pages = nullptr;
    size_t m_size = 0;
    size_t m_mapped = 0;
};
