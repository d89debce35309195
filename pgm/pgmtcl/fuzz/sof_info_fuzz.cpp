// The sof file-information report on arbitrary bytes.
#include "pgmtcl_info_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return pgmtcl_fuzz_file_info(data, size, "design.sof");
}
