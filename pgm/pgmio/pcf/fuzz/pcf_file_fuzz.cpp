// The programming-record file reader (.pcf): the input read as a file.
#include "pgm_fuzz_support.h"
#include "pgmio_pcf_info_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string path = PGM_FUZZ::write_input(data, size, "input.pcf");
    PGMIO_PCF_FILE_INFO_LIST* records = nullptr;
    const bool ok = PGMIO_PCF_DATA_SERVER::read_from_file(path, false, &records);
    if (!ok && records) __builtin_trap();
    pgmio_delete_pcf_file_info_list(records);
    return 0;
}
