// brenmor_convert -i: the file-information report of any input file. The
// first byte picks the file's extension, the rest is the file; the program
// runs in process with its report on a discarded standard output.
#include "bcpg_cmd.h"
#include "pgm_fuzz_support.h"

#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size < 1) return 0;
    static const char* const names[] = {"in.sof", "in.pof", "in.jic", "in.rbf", "in.jbc",  "in.pmsf",
                                        "in.msf", "in.psm", "in.wbf", "in.hiof", "in.sof.gz", "in.bin"};
    const std::string path =
        PGM_FUZZ::write_input(data + 1, size - 1, names[data[0] % (sizeof names / sizeof names[0])]);
    std::vector<std::string> words = {"brenmor_convert", "-i", path};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    BCPG_FRAMEWORK::reset_instance();
    const int rc = bcpg_main_callback(static_cast<int>(words.size()), argv.data());
    if (rc == 3) __builtin_trap();  // an internal error
    return 0;
}
