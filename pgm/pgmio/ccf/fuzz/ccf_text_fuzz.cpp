// The older conversion setup text: the input read as a setup file without
// the XML header (a leading '[' keeps the reader on the text form).
#include <vector>

#include "pgm_fuzz_support.h"
#include "pgmio_ccf_export.h"
#include "pgmio_cpf_advanced_options_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    std::vector<uint8_t> text(1, '[');
    text.insert(text.end(), data, data + size);
    const std::string path = PGM_FUZZ::write_input(text.data(), text.size(), "input.ccf");
    PGMIO_FILE_OPTIONS options;
    PGMIO_CPF_ADVANCED_OPTIONS advanced;
    PGMIO_CCF job(FIO_PATH("out.pof"), "NONE", &options, 1, 0, false, 10.0, 1.0, false, false);
    job.set_cpf_advanced_options(&advanced);
    PGMIO_CCF::read_cof(FIO_PATH(path), &job, nullptr, false);
    return 0;
}
