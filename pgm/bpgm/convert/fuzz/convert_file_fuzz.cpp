// brenmor_convert -c on a hostile input file, in process: the first byte
// picks the input's extension (low nibble) and the output kind (high
// nibble), the rest is the input. The output goes to the scratch folder and
// is removed after each run; a run never ends in an internal error.
#include "bcpg_cmd.h"
#include "pgm_fuzz_support.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size < 1) return 0;
    static const char* const inputs[] = {"in.sof", "in.pof", "in.jic", "in.pmsf", "in.rbf", "in.jbc", "in.wbf"};
    struct OUTPUT {
        const char* file;
        std::vector<std::string> options;
    };
    static const OUTPUT outputs[] = {
        {"out.rbf", {}},
        {"out.pof", {"-d", "KRD2P20"}},
        {"out.pof", {"-d", "KRDQ64", "-m", "ASx1"}},
        {"out.hexout", {}},
        {"out.ttf", {}},
        {"out.jic", {"-d", "KRDQ64", "-m", "ASx1", "-s", "TMB52"}},
    };
    const std::string folder = PGM_FUZZ::temp_dir() + "/convert";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    const std::string input = folder + "/" + inputs[(data[0] & 15) % (sizeof inputs / sizeof inputs[0])];
    {
        FILE* f = std::fopen(input.c_str(), "wb");
        if (f == nullptr) return 0;
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    const OUTPUT& output = outputs[(data[0] >> 4) % (sizeof outputs / sizeof outputs[0])];
    std::vector<std::string> words = {"brenmor_convert", "-c"};
    words.insert(words.end(), output.options.begin(), output.options.end());
    words.push_back(input);
    words.push_back(folder + "/" + output.file);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    BCPG_FRAMEWORK::reset_instance();
    const int rc = bcpg_main_callback(static_cast<int>(words.size()), argv.data());
    if (rc == 3) __builtin_trap();  // an internal error
    std::filesystem::remove_all(folder, ec);
    return 0;
}
