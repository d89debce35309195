// The BSDL reader: the input read as a boundary-scan description file. The
// user-device store it may add to starts empty for every input.
#include "pgm_fuzz_support.h"
#include "pgmio_bsdl_export.h"

#include "core_fileio.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    std::filesystem::remove(PGM_FUZZ::temp_dir() + "/config/registry.txt");
    const std::string path = PGM_FUZZ::write_input(data, size, "input.bsd");
    PGMIO_BSDL reader;
    (void)reader.parsing_bsdl(FIO_PATH(path));
    return 0;
}
