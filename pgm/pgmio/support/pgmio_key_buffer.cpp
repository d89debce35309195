// Locked, non-dumpable key pages.
#include "pgmio_key_buffer.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace {

PGMIO_KEY_RELEASE_OBSERVER g_release_observer = nullptr;
bool g_fail_locks = false;

// Locking goes to the kernel directly: sanitizer runtimes replace mlock with
// a no-op, and a key page must be locked in every build.
int lock_pages(void* pages, size_t n_bytes)
{
    // Stands in for a refused lock, sending map_pages through its real cleanup path.
    if (g_fail_locks) return -1;
    return static_cast<int>(syscall(SYS_mlock, pages, n_bytes));
}
void unlock_pages(void* pages, size_t n_bytes)
{
    syscall(SYS_munlock, pages, n_bytes);
}

uint8_t* map_pages(size_t n_bytes)
{
    void* pages = mmap(nullptr, n_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return nullptr;
    // Key pages that could be swapped out or dumped are refused.
    if (lock_pages(pages, n_bytes) != 0 || madvise(pages, n_bytes, MADV_DONTDUMP) != 0) {
        // Needed when the lock succeeded but the dump exclusion failed; if the lock itself failed,
        // unlocking changes nothing.
        unlock_pages(pages, n_bytes);
        munmap(pages, n_bytes);
        return nullptr;
    }
    explicit_bzero(pages, n_bytes);
    return static_cast<uint8_t*>(pages);
}

void unmap_pages(uint8_t* pages, size_t n_bytes)
{
    // Wiped while still locked, so key bytes cannot reach swap. A plain memset before munmap could
    // be optimised away; explicit_bzero cannot.
    explicit_bzero(pages, n_bytes);
    if (g_release_observer != nullptr) g_release_observer(pages, n_bytes);
    unlock_pages(pages, n_bytes);
    munmap(pages, n_bytes);
}

}  // namespace

uint8_t* pgmio_key_buffer_create(uint64_t& handle)
{
    handle = PGMIO_KEY_HANDLE_INVALID;
    uint8_t* page = map_pages(PGMIO_KEY_PAGE_BYTES);
    // The handle is the page's address. Addresses are page-aligned, so it can never equal the
    // all-ones invalid value.
    if (page != nullptr) handle = reinterpret_cast<uintptr_t>(page);
    return page;
}

void pgmio_key_buffer_release(uint8_t*& buffer, uint64_t& handle)
{
    // Only the buffer pointer decides what is freed. It is nulled afterwards, so a second call
    // unmaps nothing.
    if (buffer != nullptr) unmap_pages(buffer, PGMIO_KEY_PAGE_BYTES);
    buffer = nullptr;
    handle = PGMIO_KEY_HANDLE_INVALID;
}

PGMIO_KEY_RELEASE_OBSERVER pgmio_key_buffer_set_release_observer(PGMIO_KEY_RELEASE_OBSERVER observer)
{
    PGMIO_KEY_RELEASE_OBSERVER previous = g_release_observer;
    g_release_observer = observer;
    return previous;
}

bool pgmio_key_buffer_fail_locks(bool on)
{
    return std::exchange(g_fail_locks, on);
}

PGMIO_KEY_BYTES::PGMIO_KEY_BYTES(PGMIO_KEY_BYTES&& other) noexcept
    : m_pages(std::exchange(other.m_pages, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0))
{}

PGMIO_KEY_BYTES& PGMIO_KEY_BYTES::operator=(PGMIO_KEY_BYTES&& other) noexcept
{
    // Without this check, moving an object onto itself would wipe its own key in release().
    if (this != &other) {
        release();
        m_pages = std::exchange(other.m_pages, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

bool PGMIO_KEY_BYTES::allocate(size_t n_bytes)
{
    release();
    // The old contents are already gone when a size is refused. The upper limit also keeps the
    // rounding below from overflowing.
    if (n_bytes == 0 || n_bytes > PGMIO_KEY_MAX_BYTES) return false;
    // Rounds up to whole pages: 1 and 4096 bytes map 4096, 4097 map 8192.
    const size_t mapped = (n_bytes + PGMIO_KEY_PAGE_BYTES - 1) / PGMIO_KEY_PAGE_BYTES * PGMIO_KEY_PAGE_BYTES;
    m_pages = map_pages(mapped);
    if (m_pages == nullptr) return false;
    m_size = n_bytes;
    m_mapped = mapped;
    return true;
}

bool PGMIO_KEY_BYTES::assign(const uint8_t* bytes, size_t n_bytes)
{
    // A null source returns before allocate and keeps the old key. The source must not lie in this
    // object's own pages, which allocate unmaps before the copy.
    if (bytes == nullptr || !allocate(n_bytes)) return false;
    memcpy(m_pages, bytes, n_bytes);
    return true;
}

void PGMIO_KEY_BYTES::release()
{
    // Uses the mapped size, not m_size, so whole pages are wiped and unmapped.
    if (m_pages != nullptr) unmap_pages(m_pages, m_mapped);
    m_pages = nullptr;
    m_size = m_mapped = 0;
}
