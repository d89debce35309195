// Rates of the bitstream builder's CRC routines over one buffer (64 MiB by
// default), beside zlib's crc32 over the same buffer in the same run.
//
//   crc_bench [MiB]
//
// Each routine runs alternately with zlib's crc32, several times; the best
// time of each counts, so that a busy machine slows both alike. The ratio is
// the routine's rate over zlib's; every routine aims at 0.5 or more (long runs
// fold with carry-less multiplication where the processor has it; the
// PGM_CRC_TABLES_ONLY environment variable times the table road alone).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "pgmio_f2p_export.h"
#include "prog_common.h"

namespace {

// A builder with a chosen control-block geometry and no device.
class BENCH_BUILDER : public PGMIO_F2P {
public:
    BENCH_BUILDER(uint32_t width, uint32_t parallel_frame_size, std::vector<uint32_t> padding)
    {
        m_cb_data_width = width;
        m_parallel_frame_size = parallel_frame_size;
        m_parallel_padding_bits = std::move(padding);
    }
};

double seconds(const std::function<uint32_t()>& run, uint32_t& result)
{
    const auto t0 = std::chrono::steady_clock::now();
    result = run();
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    return dt.count();
}

// Best times of a and b, run alternately.
std::pair<double, double> best_pair(const std::function<uint32_t()>& a, const std::function<uint32_t()>& b,
                                    uint32_t& result_a, uint32_t& result_b)
{
    double best_a = 1e30, best_b = 1e30;
    for (int i = 0; i < 7; ++i) {
        best_a = std::min(best_a, seconds(a, result_a));
        best_b = std::min(best_b, seconds(b, result_b));
    }
    return {best_a, best_b};
}

}  // namespace

int main(int argc, char** argv)
{
    const unsigned long mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    if (mib == 0 || mib > 480) {
        std::fprintf(stderr, "usage: crc_bench [MiB, 1 to 480]\n");
        return 2;
    }
    if (std::getenv("PGM_CRC_TABLES_ONLY") != nullptr) PGM_REFLECTED_CRC::set_folding(false);
    const size_t n_bytes = size_t(mib) << 20;
    const uint32_t n_bits = static_cast<uint32_t>(n_bytes * 8);
    std::vector<uint8_t> data(n_bytes);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x);
    }

    const auto zlib = [&] { return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size()))); };
    std::printf("buffer: %lu MiB\n", mib);

    BENCH_BUILDER byte_frames(8, 0, std::vector<uint32_t>(8, 0));
    BENCH_BUILDER phantom_frames(8, 0, {1, 0, 2, 0, 0, 1, 0, 0});
    BENCH_BUILDER word_frames(32, n_bits / 32, {});
    const uint8_t* d = data.data();

    struct ROUTINE {
        const char* name;
        std::function<uint32_t()> run;
    };
    const std::vector<ROUTINE> routines = {
        {"frame CRC-16 (calculate_crc16)",
         [&] { return uint32_t(PROG_COMMON::calculate_crc16(d, 0, n_bits, 0xFFFF, 0xA001)); }},
        {"frame CRC-16, odd start bit",
         [&] { return uint32_t(PROG_COMMON::calculate_crc16(d, 3, n_bits - 8, 0xFFFF, 0xA001)); }},
        {"CRC-8 (calculate_crc8)", [&] { return uint32_t(byte_frames.calculate_crc8(d, 0, n_bits, 0xFF)); }},
        {"HPS CRC-32 (calculate_hps_crc)", [&] { return PGMIO_F2P::calculate_hps_crc(d, n_bits, 0); }},
        {"column-wise CRC-32 (calculate_crc32_reverse)",
         [&] { return word_frames.calculate_crc32_reverse(d, 0, n_bits, 0x80000000u); }},
        {"CRAM CRC-32 (calculate_plv_cram_crc)",
         [&] {
             uint32_t crc = 0xFFFFFFFF;
             byte_frames.calculate_plv_cram_crc(d, 0, 0, n_bits, &crc);
             return crc;
         }},
        {"CRAM CRC-32, phantom words",
         [&] {
             uint32_t crc = 0xFFFFFFFF;
             phantom_frames.calculate_plv_cram_crc(d, 0, 0, n_bits - 64, &crc);
             return crc;
         }},
    };
    int below = 0;
    for (const ROUTINE& r : routines) {
        uint32_t crc = 0, zlib_crc = 0;
        const auto [s, zlib_s] = best_pair(r.run, zlib, crc, zlib_crc);
        const double rate = double(n_bytes) / s / 1e6;
        const double ratio = rate / (double(n_bytes) / zlib_s / 1e6);
        if (ratio < 0.5) ++below;
        std::printf("%-44s %10.1f MB/s  ratio %.2f%s  (crc 0x%08X)\n", r.name, rate, ratio,
                    ratio < 0.5 ? "  below half of zlib" : "", crc);
    }
    return below == 0 ? 0 : 1;
}
