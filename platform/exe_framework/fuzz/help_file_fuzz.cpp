// The help-file reader on arbitrary bytes: bounded entries, never a fault.
#include "exe_framework.h"
#include "pgm_fuzz_support.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const BEXE_HELP_FILE file = bexe_parse_help_text(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [id, entry] : file) {
        if (id.empty() || id.size() > 100 || entry.summary.size() > 1000) std::abort();
        if (entry.body.size() > size + 1) std::abort();
    }
    return 0;
}
