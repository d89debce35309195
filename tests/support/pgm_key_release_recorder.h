// Records every key page released while alive: how many, and how many were
// not all zero at the moment before they were unmapped.
// Header-only: only tests that link progio include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pgmio_key_buffer.h"

namespace PGM_TEST {

class KeyReleaseRecorder {
public:
    KeyReleaseRecorder() { m_previous = pgmio_key_buffer_set_release_observer(&KeyReleaseRecorder::observe); }
    ~KeyReleaseRecorder() { pgmio_key_buffer_set_release_observer(m_previous); }
    KeyReleaseRecorder(const KeyReleaseRecorder&) = delete;
    KeyReleaseRecorder& operator=(const KeyReleaseRecorder&) = delete;

    static int released() { return s_released; }
    static int released_dirty() { return s_dirty; }
    static void reset() { s_released = s_dirty = 0; }

private:
    static void observe(const std::uint8_t* page, std::size_t n)
    {
        ++s_released;
        for (std::size_t i = 0; i < n; ++i) {
            if (page[i] != 0) {
                ++s_dirty;
                return;
            }
        }
    }
    PGMIO_KEY_RELEASE_OBSERVER m_previous = nullptr;
    static inline int s_released = 0;
    static inline int s_dirty = 0;
};

}  // namespace PGM_TEST
