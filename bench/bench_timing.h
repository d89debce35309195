// What the writer benchmarks share: a timed run that must succeed, and the
// baseline every writer is compared with, a buffered write of as many bytes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace BENCH {

// Seconds the run takes; a failed run ends the benchmark (named by program).
inline double seconds(const char* program, const std::function<bool()>& run)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) {
        std::fprintf(stderr, "%s: a run failed\n", program);
        std::exit(1);
    }
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    return dt.count();
}

// Writes n_bytes to path through a 64 KiB buffer.
inline bool plain_write(const std::string& path, std::uint64_t n_bytes)
{
    std::vector<char> block(1 << 16, 'A');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t left = n_bytes; left > 0 && out;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(left, block.size()));
        out.write(block.data(), std::streamsize(n));
        left -= n;
    }
    out.close();
    return static_cast<bool>(out);
}

}  // namespace BENCH
