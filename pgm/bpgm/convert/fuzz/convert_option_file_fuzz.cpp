// brenmor_convert's option files (-o FILE) as whole files: every line applied
// to a conversion job, the file refused at its first bad line.
#include "bcpg_cmd.h"
#include "pgm_fuzz_support.h"
#include "pgmio_ccf_export.h"
#include "pgmio_options_export.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string path = PGM_FUZZ::write_input(data, size, "options.txt");
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF ccf(FIO_PATH("out.rbf"), std::string(), &options, 1, 1, false, 10.0, 1.0, false, true);
    BCPG_FRAMEWORK framework;
    framework.m_option_file = FIO_PATH(path);
    (void)framework.apply_options(&ccf);
    return 0;
}
