// The programmer's command line: words separated by newlines go through the
// soft-processor rewrite and the option handlers; the rewrite keeps the
// number of words, and nothing crashes.
#include "bpgm_cmd.h"
#include "core_settings.h"
#include "pgm_fuzz_support.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    // A named cable is never found on the empty simulated server: do not
    // wait the default five seconds for it on every input.
    cfg_set_int_value("BPGM_FIND_HW_TIMEOUT_MS", 0);
    std::vector<std::string> words = {"brenmor_program"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < 64; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            words.push_back(word);
            word.clear();
        } else if (c != '\0') {
            word += c;
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    char** rewritten = bpgm_rewrite_ufp_argv(argc, argv.data());
    if (rewritten != nullptr && rewritten[argc] != nullptr) std::abort();
    BPGM_FRAMEWORK::reset_instance();
    const BEXE_OPTION_DEFINITION* const tables[] = {bexe_get_common_options(), bpgm_option_table, nullptr};
    bexe_standard_main(BPGM_FRAMEWORK::instance(), tables, argc, rewritten ? rewritten : argv.data());
    bpgm_free_rewritten_argv(argc, rewritten);
    return 0;
}
