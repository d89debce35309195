// Conversion of a sample SRAM object file to a raw binary file and to a
// programming object file of a configuration device, each beside copying
// the same number of bytes between files, in one run.
//
//   convert_bench [sof] [runs] [configuration device]
//
// sof defaults to the build's sample of the FPGA of realistic size
// (orb288.sof, a 256 Mbit image), the configuration device to KRDQ512; runs
// (default 3) conversions of each kind are timed against as many copies of a
// file of the written size. Each side runs alternately and the best of
// seven rounds counts, so that a busy machine slows both alike. It prints
// both times and their ratio per kind (the goal is 2 or less) and the peak
// memory over the image size (the goal is 3 or less; the process's own base
// is part of the peak, so small images read high).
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
#include "pgmio_device_export.h"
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

// One conversion job of the file to a raw binary file (eprom empty) or to a
// programming object file of the configuration device eprom.
bool convert(const std::string& sof, const std::string& out, const std::string& eprom, uint64_t* image_bytes)
{
    PGMIO_FILE_OPTIONS options;
    // A serial configuration flash takes its file in active serial mode.
    const DIZ_IVOICE* target = eprom.empty() ? nullptr : DIZ_IVOICE_INDEX::lookup_device(eprom);
    options.set_mode(target != nullptr && target->get_family_type() == DEV_FAMILY_ASC ? PGMIO_CONFIG_AS
                                                                                       : PGMIO_CONFIG_PS);
    if (eprom.empty()) {
        options.set_create_rbf_file(true);
    } else {
        options.set_configuration_eprom(eprom);
        options.set_create_pof_file(true);
    }
    PGMIO_CCF job{FIO_PATH(out), eprom.empty() ? "NONE" : eprom, &options, 1, 1, false, 10.0, 1.0, false, false};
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

// Times runs conversions against as many copies of a file of the written
// size; prints the times and their ratio.
bool time_kind(const char* kind, const std::string& sof, const std::string& eprom, const std::filesystem::path& dir,
               int runs, uint64_t* image_bytes)
{
    const std::string out = (dir / (std::string("out.") + kind)).string();
    const std::string source = (dir / (std::string("source.") + kind)).string();
    const std::string copy = (dir / (std::string("copy.") + kind)).string();
    if (!convert(sof, out, eprom, image_bytes)) {
        std::fprintf(stderr, "convert_bench: %s does not convert to %s\n", sof.c_str(), kind);
        return false;
    }
    const uint64_t written = std::filesystem::file_size(out);
    std::filesystem::copy_file(out, source, std::filesystem::copy_options::overwrite_existing);

    double best_convert = 1e30, best_copy = 1e30;
    for (int round = 0; round < 7; ++round) {
        best_convert = std::min(best_convert, seconds([&] {
                                    for (int i = 0; i < runs; ++i)
                                        if (!convert(sof, out, eprom, nullptr)) return false;
                                    return true;
                                }));
        best_copy = std::min(best_copy, seconds([&] {
                                 for (int i = 0; i < runs; ++i)
                                     if (!copy_file(source, copy)) return false;
                                 return true;
                             }));
    }
    std::printf("%s: %llu bytes written, %d runs: convert %.4f s  copy %.4f s  ratio %.2f\n", kind,
                static_cast<unsigned long long>(written), runs, best_convert, best_copy, best_convert / best_copy);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string sof = argc > 1 && argv[1][0] != 0 ? argv[1] : std::string(PGM_SAMPLE_DIR) + "/orb288.sof";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string eprom = argc > 3 && argv[3][0] != 0 ? argv[3] : "KRDQ512";
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("convert_bench_" + std::to_string(static_cast<long>(::getpid())));
    std::filesystem::create_directories(dir);

    uint64_t image_bytes = 0;
    std::printf("file %s\n", sof.c_str());
    const bool ok =
        time_kind("rbf", sof, "", dir, runs, &image_bytes) && time_kind("pof", sof, eprom, dir, runs, nullptr);
    std::filesystem::remove_all(dir);
    if (!ok) return 1;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak = double(usage.ru_maxrss) * 1024.0;
    std::printf("image %llu bytes; peak memory %.1f MiB (%.1f x the image)\n",
                static_cast<unsigned long long>(image_bytes), peak / (1 << 20),
                image_bytes ? peak / double(image_bytes) : 0.0);
    return 0;
}
