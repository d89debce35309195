// Large buffers on huge pages where the system offers them on request.
#include "pgmio_huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

void pgmio_advise_huge_pages(void* data, size_t n_bytes)
{
    constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
    if (data == nullptr || n_bytes < 2 * HUGE_PAGE) return;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t last = (begin + n_bytes) & ~(HUGE_PAGE - 1);
    // Only a hint: a system that refuses it keeps its small pages.
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
