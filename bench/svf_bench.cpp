// SVF throughput: the SVF file of a chain whose SRAM FPGA carries a large
// configuration bitstream, beside a plain buffered write of the same number
// of bytes, in one run.
//
//   svf_bench [MiB of bitstream] [sof]
//
// The bitstream (default 64 MiB of pseudo-random bytes) is put into the
// element's bit-vector list before anything is timed; the SVF side then
// times the whole writer run (the builder's bitstream pieces, the hex text
// written straight from them, the temporary file and its rename). Both sides
// write a new file (the previous round's output is removed before the clock
// starts), run alternately, and the best of three rounds counts, so that a
// busy machine slows both alike. It prints both rates in MB/s and their
// ratio; the goal is a ratio of 2 or less in an optimised build without
// sanitizers.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "core_fileio.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_svf_export.h"

int main(int argc, char** argv)
{
    const std::uint64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const std::string sof = argc > 2 && argv[2][0] != 0 ? argv[2] : std::string(PGM_SAMPLE_DIR) + "/orb140.sof";
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("ORB140");
    if (device == nullptr) {
        std::fprintf(stderr, "svf_bench: device ORB140 unknown\n");
        return 1;
    }
    PGM_CHAIN_ELEMENT element(device);
    element.set_path(FIO_PATH(sof));
    if (!PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false)) {
        std::fprintf(stderr, "svf_bench: %s does not load\n", sof.c_str());
        return 1;
    }
    // The prepared bitstream: one vector of mib MiB replaces the list.
    const std::uint64_t n_bits = mib * 8 * 1024 * 1024;
    if (n_bits > 0xF0000000ull) {
        std::fprintf(stderr, "svf_bench: at most 480 MiB\n");
        return 1;
    }
    element.clear_bv_list(0, true);
    element.init_bv_list(0);
    auto* bits = new PGMIO_BIT_VECTOR(std::uint32_t(n_bits), false, PGMIO_GENERAL_BV_FRAME);
    std::uint32_t seed = 12345;
    for (std::uint32_t i = 0; i < bits->get_byte_size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        bits->get_base_address()[i] = std::uint8_t(seed >> 24);
    }
    element.get_bv_list(0)->push_back(bits);

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("svf_bench_" + std::to_string(static_cast<long>(::getpid())));
    std::filesystem::create_directories(dir);
    const std::string svf = (dir / "chain.svf").string(), plain = (dir / "plain.bin").string();
    std::vector<PGM_CHAIN_ELEMENT*> chain = {&element};
    auto write_svf = [&] {
        PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
        return writer.create_output_file(&chain, "10 MHz", FIO_PATH(svf));
    };
    if (!write_svf()) {
        std::fprintf(stderr, "svf_bench: the SVF file is not written\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    const std::uint64_t written = std::filesystem::file_size(svf);
    double best_svf = 1e30, best_plain = 1e30;
    // Replacing an existing file of this size costs the file system about
    // the same whether it is renamed over or truncated (the old pages are
    // dropped and the new data is flushed early), and that cost is not the
    // writer's: it is left out of both sides alike.
    for (int round = 0; round < 3; ++round) {
        std::filesystem::remove(svf);
        best_svf = std::min(best_svf, BENCH::seconds("svf_bench", write_svf));
        std::filesystem::remove(plain);
        best_plain =
            std::min(best_plain, BENCH::seconds("svf_bench", [&] { return BENCH::plain_write(plain, written); }));
    }
    std::filesystem::remove_all(dir);
    const double mb = double(written) / 1e6;
    std::printf("bitstream %llu MiB, SVF file %llu bytes\n", static_cast<unsigned long long>(mib),
                static_cast<unsigned long long>(written));
    std::printf("SVF %.1f MB/s  plain %.1f MB/s  ratio %.2f (goal: 2 or less)\n", mb / best_svf, mb / best_plain,
                best_svf / best_plain);
    return 0;
}
