// The STAPL compiler over untrusted source text; what it accepts is read
// back through the container accessors.
#include <cstdint>
#include <string>
#include <vector>

#include "pgm_fuzz_support.h"
#include "pgmio_jbi_export.h"
#include "prog_bytecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::uint8_t> image;
    std::string report;
    const int rc = jbc2_compile_text(text, "fuzz.jam", (size & 1) != 0, &image, &report);
    if (rc != 0) {
        // A failed compile gives a report and no image.
        if (!image.empty() || report.rfind("error,", 0) != 0) __builtin_trap();
        return 0;
    }
    PGMIO_JBI_JTAG jtag;
    if (jtag.jbi_check_crc(image.data(), std::uint32_t(image.size()), nullptr, nullptr) != 0) __builtin_trap();
    return 0;
}
