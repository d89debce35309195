// Locked, non-dumpable key pages.
#include "pgmio_key_buffer.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

PGMIO_KEY_RELEASE_OBSERVER g_release_observer = nullptr;

// Locking goes to the kernel directly: sanitizer runtimes replace mlock with
// a no-op, and a key page must be locked in every build.
int lock_page(void* page)
{
    return static_cast<int>(syscall(SYS_mlock, page, PGMIO_KEY_PAGE_BYTES));
}
void unlock_page(void* page)
{
    syscall(SYS_munlock, page, PGMIO_KEY_PAGE_BYTES);
}

}  // namespace

uint8_t* pgmio_key_buffer_create(uint64_t& handle)
{
    handle = PGMIO_KEY_HANDLE_INVALID;
    void* page = mmap(nullptr, PGMIO_KEY_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return nullptr;
    // A key page that could be swapped out or dumped is refused.
    if (lock_page(page) != 0 || madvise(page, PGMIO_KEY_PAGE_BYTES, MADV_DONTDUMP) != 0) {
        unlock_page(page);
        munmap(page, PGMIO_KEY_PAGE_BYTES);
        return nullptr;
    }
    explicit_bzero(page, PGMIO_KEY_PAGE_BYTES);
    handle = reinterpret_cast<uintptr_t>(page);
    return static_cast<uint8_t*>(page);
}

void pgmio_key_buffer_release(uint8_t*& buffer, uint64_t& handle)
{
    if (buffer != nullptr) {
        explicit_bzero(buffer, PGMIO_KEY_PAGE_BYTES);
        if (g_release_observer != nullptr) g_release_observer(buffer, PGMIO_KEY_PAGE_BYTES);
        unlock_page(buffer);
        munmap(buffer, PGMIO_KEY_PAGE_BYTES);
    }
    buffer = nullptr;
    handle = PGMIO_KEY_HANDLE_INVALID;
}

PGMIO_KEY_RELEASE_OBSERVER pgmio_key_buffer_set_release_observer(PGMIO_KEY_RELEASE_OBSERVER observer)
{
    PGMIO_KEY_RELEASE_OBSERVER previous = g_release_observer;
    g_release_observer = observer;
    return previous;
}
