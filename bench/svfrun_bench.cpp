// SVF runner parsing speed: the parse thread's work on a file with one long
// configuration scan (hex digits in lines of 255, as the converter writes
// them), beside a plain baseline that reads the same file line by line and
// turns its digits into bytes, in one run.
//
//   svfrun_bench [Mbit of scan]
//
// The file (default 64 Mbit of pseudo-random data) is written before
// anything is timed. Both sides run alternately and the best of three rounds
// counts, so that a busy machine slows both alike. It prints both rates in
// MB of file per second, their ratio, and the process's peak resident
// memory as a multiple of the file.
#include <sys/resource.h>
#include <unistd.h>

#include <QSemaphore>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgmtq_run_driver.h"
#include "pgmtq_svf_buffer.h"
#include "pgmtq_svf_parsing.h"

namespace {

double seconds(const std::function<bool()>& run)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) {
        std::fprintf(stderr, "svfrun_bench: a run failed\n");
        std::exit(1);
    }
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    return dt.count();
}

bool write_file(const std::string& path, std::uint32_t bits)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "! one configuration scan\nSIR 10 TDI (002);\nRUNTEST 1000 TCK;\nSDR " << bits << " TDI (\n";
    static const char digits[] = "0123456789ABCDEF";
    std::uint32_t x = 0x12345678;
    std::string line;
    for (std::uint64_t left = (bits + 3) / 4; left > 0;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(left, 255));
        line.clear();
        for (std::size_t i = 0; i < n; ++i) {
            x = x * 1664525u + 1013904223u;
            line += digits[x >> 28];
        }
        if (left == (bits + 3) / 4 && bits % 4 != 0) line[0] = '1';  // the first digit holds bits % 4 bits
        out << line << '\n';
        left -= n;
    }
    out << ");\nSIR 10 TDI (3FF);\n";
    return static_cast<bool>(out);
}

bool parse(const std::string& path)
{
    std::uint64_t size = 0;
    const std::uint32_t lines = PGMTQ_RUN_DRIVER::count_file_lines(FIO_PATH(path), &size);
    PGMTQ_SVF_BUFFER buffer(std::uint32_t(size + lines));
    PGMTQ_SVF_PARSING parser;
    parser.m_path = FIO_PATH(path);
    parser.m_assembly = &buffer;
    parser.m_semaphore = &buffer.semaphore();
    parser.m_line_count = lines;
    parser.m_assembly_size = std::uint32_t(size + lines);
    return parser.parse();
}

// The baseline: every line read, and its hex digits packed into bytes.
bool plain_read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(1 << 20);
    std::string line;
    unsigned half = 0, value = 0;
    while (std::getline(in, line)) {
        for (char c : line) {
            unsigned v;
            if (c >= '0' && c <= '9')
                v = unsigned(c - '0');
            else if (c >= 'A' && c <= 'F')
                v = unsigned(c - 'A' + 10);
            else
                continue;
            value = value << 4 | v;
            if (++half == 2) {
                bytes.push_back(std::uint8_t(value));
                half = value = 0;
            }
        }
    }
    return !bytes.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::uint32_t mbit = argc > 1 ? std::uint32_t(std::strtoul(argv[1], nullptr, 10)) : 64;
    if (mbit == 0 || mbit > 320) {
        std::fprintf(stderr, "usage: svfrun_bench [Mbit of scan, 1 to 320]\n");
        return 2;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("svfrun_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "scan.svf").string();
    if (!write_file(file, mbit * 1000000u)) {
        std::fprintf(stderr, "svfrun_bench: cannot write %s\n", file.c_str());
        return 1;
    }
    const double mb = double(std::filesystem::file_size(file)) / 1e6;
    double best_parse = 1e30, best_plain = 1e30;
    for (int round = 0; round < 3; ++round) {
        best_plain = std::min(best_plain, seconds([&] { return plain_read(file); }));
        best_parse = std::min(best_parse, seconds([&] { return parse(file); }));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::filesystem::remove_all(dir);
    std::printf("file: %.1f MB (%u Mbit scan)\n", mb, mbit);
    std::printf("plain read: %.1f MB/s\n", mb / best_plain);
    std::printf("SVF parse:  %.1f MB/s\n", mb / best_parse);
    std::printf("ratio (parse / plain time): %.2f\n", best_parse / best_plain);
    std::printf("peak memory: %.2f x the file\n", double(usage.ru_maxrss) * 1024.0 / 1e6 / mb);
    return 0;
}
