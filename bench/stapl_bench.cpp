// STAPL and byte-code writers: the files of a sample SRAM object file's
// chain, each beside a plain buffered write of the same number of bytes, in
// one run.
//
//   stapl_bench [sof]
//
// sof defaults to the build's sample of the FPGA of realistic size
// (orb288.sof, a 256 Mbit image). The chain element is loaded once; the
// first file of each kind (which also builds the element's bitstream) is not
// timed. Then each side writes a new file (the previous round's output
// removed before the clock starts), alternately, and the best of three
// rounds counts, so that a busy machine slows both alike. It prints both
// times and their ratio per kind (the goal is 8 or less in an optimised
// build without sanitizers).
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
#include "pgmio_jam_export.h"

int main(int argc, char** argv)
{
    const std::string sof = argc > 1 && argv[1][0] != 0 ? argv[1] : std::string(PGM_SAMPLE_DIR) + "/orb288.sof";
    PGM_CHAIN_ELEMENT element(nullptr);
    element.set_path(FIO_PATH(sof));
    if (!PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, false, PGMIO_CONFIG_SCHEME(0), false, false,
                                                 false)) {
        std::fprintf(stderr, "stapl_bench: %s does not load\n", sof.c_str());
        return 1;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("stapl_bench_" + std::to_string(static_cast<long>(::getpid())));
    std::filesystem::create_directories(dir);
    std::vector<PGM_CHAIN_ELEMENT*> chain = {&element};
    std::printf("file %s\n", sof.c_str());
    int status = 0;
    for (const char* kind : {"jam", "jbc"}) {
        const std::string file = (dir / (std::string("chain.") + kind)).string();
        const std::string plain = (dir / "plain.bin").string();
        auto write = [&] {
            PGMIO_JAM writer;
            return writer.create_output_file(&chain, FIO_PATH(file), false);
        };
        if (!write()) {
            std::fprintf(stderr, "stapl_bench: the %s file is not written\n", kind);
            status = 1;
            break;
        }
        const std::uint64_t written = std::filesystem::file_size(file);
        double best_file = 1e30, best_plain = 1e30;
        for (int round = 0; round < 3; ++round) {
            std::filesystem::remove(file);
            best_file = std::min(best_file, BENCH::seconds("stapl_bench", write));
            std::filesystem::remove(plain);
            best_plain =
                std::min(best_plain, BENCH::seconds("stapl_bench", [&] { return BENCH::plain_write(plain, written); }));
        }
        std::printf("%s: %llu bytes, writer %.3f s  plain %.3f s  ratio %.2f (goal: 8 or less)\n", kind,
                    static_cast<unsigned long long>(written), best_file, best_plain, best_file / best_plain);
    }
    std::filesystem::remove_all(dir);
    return status;
}
