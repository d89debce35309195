// How much memory a piece of work takes, for the tests that bound what a
// reader takes on hostile input.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PGM_TEST_ASAN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(PGM_TEST_ASAN_ALLOCATOR)
#define PGM_TEST_ASAN_ALLOCATOR 1
#endif
#ifdef PGM_TEST_ASAN_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif

namespace PGM_TEST {

struct MEMORY_PROBE {
    long growth_kib = -1;  // the most the work held at once; -1 when the probe failed
    int result = -1;       // what the work returned (0 to 255)
};

namespace memory_probe_detail {
inline std::atomic<long long> live{0}, peak{0};
#ifdef PGM_TEST_ASAN_ALLOCATOR
inline void on_malloc(const volatile void*, std::size_t size)
{
    const long long now = live.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
}
inline void on_free(const volatile void* p)
{
    live.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(p))));
}
#endif
}  // namespace memory_probe_detail

// Runs the work in a child process (fork) and returns what it returned and
// the most memory it held at once, in KiB: under AddressSanitizer the peak
// of the bytes allocated and not yet freed (the allocator's own count, so
// freed memory waiting in its quarantine does not count), otherwise the
// child's peak resident size less the size the process had when it forked.
inline MEMORY_PROBE probe_memory(const std::function<int()>& work)
{
    MEMORY_PROBE probe;
    long size = 0, resident = 0;
    {
        std::ifstream statm("/proc/self/statm");
        statm >> size >> resident;
    }
    const long before = resident * (sysconf(_SC_PAGESIZE) / 1024);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return probe;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return probe;
    if (pid == 0) {
        ::close(pipe_fds[0]);
        long kib = 0;
#ifdef PGM_TEST_ASAN_ALLOCATOR
        __sanitizer_install_malloc_and_free_hooks(memory_probe_detail::on_malloc, memory_probe_detail::on_free);
        const int result = work();
        kib = static_cast<long>(memory_probe_detail::peak.load() / 1024);
#else
        const int result = work();
        kib = -1;
#endif
        if (::write(pipe_fds[1], &kib, sizeof kib) != static_cast<ssize_t>(sizeof kib)) _exit(255);
        _exit(result & 0xFF);
    }
    ::close(pipe_fds[1]);
    long kib = -1;
    const bool got = ::read(pipe_fds[0], &kib, sizeof kib) == static_cast<ssize_t>(sizeof kib);
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || !got) return probe;
    probe.result = WEXITSTATUS(status);
    probe.growth_kib = kib >= 0 ? kib : std::max(0L, static_cast<long>(usage.ru_maxrss) - before);
    return probe;
}

}  // namespace PGM_TEST
