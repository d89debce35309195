// The byte-code interpreter over an untrusted image: every action the image
// names (and a missing one), with an initialisation list, without a cable
// (every sequence fails at once) and with the stop flag set, so that every
// run ends within 100 instructions.
#include <cstdint>
#include <vector>

#include "pgm_fuzz_support.h"
#include "pgme_jbi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    // An exact-size copy, so that any read past the end is seen.
    const std::vector<std::uint8_t> image(data, data + size);
    static PGME_PROGRAMMER programmer;
    programmer.set_user_stop(true);
    PGME_JBI_PLAYER player(&programmer);
    const char* const list[] = {"DO_PROGRAM=1", "DO_VERIFY=0", "DO_BLANKCHECK=1", nullptr};
    for (const char* action : {"PROGRAM", "VERIFY", "A", "KEY_PROGRAM"}) {
        std::uint32_t position = 0;
        int exit_code = 0;
        const int status =
            pgme_jbi_interpret(player.state(), image.empty() ? nullptr : image.data(), std::uint32_t(image.size()),
                               action, list, &position, &exit_code, nullptr);
        if (status < 0 || status > 25) __builtin_trap();
    }
    return 0;
}
