// The conversion setup reader (XML form): the input read as a setup file
// into a fresh job.
#include "pgm_fuzz_support.h"
#include "pgmio_ccf_export.h"
#include "pgmio_cpf_advanced_options_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string path = PGM_FUZZ::write_input(data, size, "input.cof");
    PGMIO_FILE_OPTIONS options;
    PGMIO_CPF_ADVANCED_OPTIONS advanced;
    PGMIO_CCF job(FIO_PATH("out.pof"), "NONE", &options, 1, 0, false, 10.0, 1.0, false, false);
    job.set_cpf_advanced_options(&advanced);
    bool nand = false;
    PGMIO_CCF::read_cof(FIO_PATH(path), &job, &nand, true);
    return 0;
}
