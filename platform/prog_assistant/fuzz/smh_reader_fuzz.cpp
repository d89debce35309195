// The sensitivity map reader on arbitrary ASD bytes: a map is loaded or
// refused with a code, and every bit query of a loaded map stays inside it.
#include <string>
#include <vector>

#include "pgm_fuzz_support.h"
#include "prog_assistant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    FIDQ_ASSISTANT fid("fuzz_no_such_device", nullptr, 0, false, 0);
    if (!fid.parse("fid 1\ntype1 4 64 4 64 4 64\nsmh_frame 3 -\n")) __builtin_trap();
    const std::vector<uint8_t> bytes(data, data + size);
    const int result = fid.set_smh_data(bytes, size > 40 ? data[40] : 0);
    if ((result == FIDQ_ASSISTANT::SMH_LOADED) != fid.is_valid_smh()) __builtin_trap();
    if (!fid.is_valid_smh()) return 0;
    for (uint32_t frame = 0; frame < 6; ++frame)
        for (uint32_t bit = 0; bit < 80; ++bit) {
            bool no_place = false, no_region = false;
            const uint32_t regions = fid.get_smh_region(0, frame, bit, no_place, no_region);
            if (regions > 0xFFFF || (regions != 0 && (no_place || no_region))) __builtin_trap();
        }
    return 0;
}
