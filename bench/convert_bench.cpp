// Conversion of a sample SRAM object file to a raw binary file, beside
// copying the same number of bytes between files, in one run.
//
//   convert_bench [sof] [runs]
//
// sof defaults to the build's sample of the largest FPGA whose bitstream the
// builder makes (orb140.sof); runs (default 200) conversions of it are timed
// against as many copies of a file of the written size. Each side runs
// alternately and the best of seven rounds counts, so that a busy machine
// slows both alike. It prints both times, their ratio (the goal is 2 or
// less) and the peak memory over the image size (the goal is 3 or less;
// the process's own base is part of the peak, so small images read high).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_options_export.h"

namespace {

double seconds(const std::function<bool()>& run)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) {
        std::fprintf(stderr, "convert_bench: a run failed\n");
        std::exit(1);
    }
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    return dt.count();
}

// One conversion job of the file to a raw binary file.
bool convert(const std::string& sof, const std::string& rbf, uint64_t* image_bytes)
{
    PGMIO_FILE_OPTIONS options;
    options.set_mode(PGMIO_CONFIG_PS);
    options.set_create_rbf_file(true);
    PGMIO_CCF job{FIO_PATH(rbf), "NONE", &options, 1, 1, false, 10.0, 1.0, false, false};
    const FIO_PATH path(sof);
    if (!job.add_sof_file(&path, 0xFFFFFFFFu, 0, 0)) return false;
    if (image_bytes != nullptr)
        *image_bytes = (job.get_device_chain(0, 0).front()->get_bitfield()->get_bit_size() + 7) / 8;
    return PGMIO_F2P::convert_sram_files(job);
}

bool copy_file(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string sof = argc > 1 && argv[1][0] != 0 ? argv[1] : std::string(PGM_SAMPLE_DIR) + "/orb140.sof";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("convert_bench_" + std::to_string(static_cast<long>(::getpid())));
    std::filesystem::create_directories(dir);
    const std::string rbf = (dir / "out.rbf").string();
    const std::string copy = (dir / "copy.rbf").string();

    uint64_t image_bytes = 0;
    if (!convert(sof, rbf, &image_bytes)) {
        std::fprintf(stderr, "convert_bench: %s does not convert\n", sof.c_str());
        return 1;
    }
    const uint64_t written = std::filesystem::file_size(rbf);
    const std::string source = (dir / "source.rbf").string();
    std::filesystem::copy_file(rbf, source, std::filesystem::copy_options::overwrite_existing);

    double best_convert = 1e30, best_copy = 1e30;
    for (int round = 0; round < 7; ++round) {
        best_convert = std::min(best_convert, seconds([&] {
                                    for (int i = 0; i < runs; ++i)
                                        if (!convert(sof, rbf, nullptr)) return false;
                                    return true;
                                }));
        best_copy = std::min(best_copy, seconds([&] {
                                 for (int i = 0; i < runs; ++i)
                                     if (!copy_file(source, copy)) return false;
                                 return true;
                             }));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak = double(usage.ru_maxrss) * 1024.0;
    std::printf("file %s: image %llu bytes, raw binary %llu bytes, %d runs\n", sof.c_str(),
                static_cast<unsigned long long>(image_bytes), static_cast<unsigned long long>(written), runs);
    std::printf("convert %.4f s  copy %.4f s  ratio %.2f\n", best_convert, best_copy, best_convert / best_copy);
    std::printf("peak memory %.1f MiB (%.1f x the image)\n", peak / (1 << 20),
                image_bytes ? peak / double(image_bytes) : 0.0);
    std::filesystem::remove_all(dir);
    return 0;
}
