// Memory for arrays as large as an image: mapped on huge-page boundaries so
// that its first touch faults once per huge page.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <unistd.h>

#include "pgmio_bitfield_export.h"
#include "pgmio_huge_pages.h"

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;

std::size_t mapped_bytes(std::size_t n_bytes)
{
    return (n_bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
}

}  // namespace

void pgmio_advise_huge_pages(void* data, std::size_t n_bytes)
{
    if (data == nullptr || n_bytes < 2 * HUGE_PAGE) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (begin + n_bytes) & ~(HUGE_PAGE - 1);
    // Only a hint: a system that refuses it keeps its small pages.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* pgmio_large_alloc(std::size_t n_bytes)
{
    if (n_bytes < PGMIO_LARGE_ALLOC_BYTES) return ::operator new(n_bytes);
    if (n_bytes > std::size_t(-1) - 2 * HUGE_PAGE) throw std::bad_alloc();
    // One huge page more than needed, then the unaligned head and the rest
    // of the tail given back: what stays starts on a huge-page boundary.
    const std::size_t size = mapped_bytes(n_bytes);
    void* base = ::mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    const auto first = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t start = (first + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (start > first) ::munmap(base, start - first);
    const std::size_t tail = first + size + HUGE_PAGE - (start + size);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(start + size), tail);
    pgmio_advise_huge_pages(reinterpret_cast<void*>(start), size);
    return reinterpret_cast<void*>(start);
}

void pgmio_large_free(void* p, std::size_t n_bytes) noexcept
{
    if (p == nullptr) return;
    if (n_bytes < PGMIO_LARGE_ALLOC_BYTES) {
        ::operator delete(p);
        return;
    }
    ::munmap(p, mapped_bytes(n_bytes));
}

void pgmio_zero_fill(uint8_t* data, std::size_t n_bytes)
{
    if (data == nullptr || n_bytes == 0) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + n_bytes) & ~(page - 1);
    if (n_bytes >= PGMIO_LARGE_ALLOC_BYTES && last > first &&
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0) {
        std::memset(data, 0, first - begin);
        std::memset(reinterpret_cast<void*>(last), 0, begin + n_bytes - last);
        return;
    }
    std::memset(data, 0, n_bytes);
}
