// The memory-contents update on an arbitrary address-mapping file and an
// arbitrary SRAM object file (the first byte of the input picks which):
// the readers refuse or accept without reading out of bounds.
#include "bcpg_cmd.h"
#include "pgm_fuzz_support.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size == 0) return 0;
    static const std::string mif = [] {
        const char text[] = "WIDTH=4;\nDEPTH=3;\nDATA_RADIX=HEX;\nCONTENT BEGIN\n0:A;\n1:3;\n2:F;\nEND;\n";
        return PGM_FUZZ::write_input(reinterpret_cast<const uint8_t*>(text), sizeof text - 1, "update.mif");
    }();
    BCPG_MEMORY_UPDATE job;
    job.m_mif_path = FIO_PATH(mif);
    if (!job.read_mif()) return 0;
    if (data[0] & 1) {
        job.m_amif_path = FIO_PATH(PGM_FUZZ::write_input(data + 1, size - 1, "input.amif"));
        job.read_amif();
    } else {
        job.m_input_sof_path = FIO_PATH(PGM_FUZZ::write_input(data + 1, size - 1, "input.sof"));
        job.read_sof();
    }
    return 0;
}
