// Option-file lines: the split gives a keyword without separators and a
// value without surrounding blanks, and applying any line to a job never
// crashes.
#include "bcpg_cmd.h"
#include "pgm_fuzz_support.h"
#include "pgmio_ccf_export.h"
#include "pgmio_options_export.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::string keyword, value;
    if (BCPG_FRAMEWORK::split_option_line(line, keyword, value) && !keyword.empty()) {
        if (keyword.find_first_of(" \t=") != std::string::npos || value.empty()) std::abort();
        if (value.find_first_of(" \t\r\n") == 0 || std::string(" \t\r\n").find(value.back()) != std::string::npos)
            std::abort();
    }
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF ccf(FIO_PATH("out.rbf"), std::string(), &options, 1, 1, false, 10.0, 1.0, false, true);
    BCPG_FRAMEWORK framework;
    framework.apply_option(&ccf, line);
    return 0;
}
