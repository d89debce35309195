// The TCK frequency text parser over untrusted text (command lines, setup
// files, settings): an accepted text prints back to a text that parses to
// the same frequency within the printed tenth.
#include <cstdint>
#include <string>

#include "pgm_fuzz_support.h"
#include "pgmio_svf_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::uint32_t hz = PGMIO_SVF::convert_frequency_string_to_uint(text);
    if (hz == 0) return 0;
    const std::string printed = PGMIO_SVF::convert_uint_to_frequency_string(long(hz));
    // Below 1 kHz the text begins with "0", which the parser refuses.
    if (printed[0] == '0') return 0;
    const std::uint32_t again = PGMIO_SVF::convert_frequency_string_to_uint(printed);
    // The printed form cuts below a tenth of its unit.
    const std::uint32_t unit = hz >= 1000000 ? 100000 : 100;
    if (again > hz || hz - again >= unit) __builtin_trap();
    return 0;
}
