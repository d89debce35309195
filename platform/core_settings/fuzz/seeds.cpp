// Seeds of the settings target: ini texts of every form the reader knows.
#include "pgm_fuzz_support.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const char* const texts[] = {
        "# comment\nmsg_suppress_ids = 1, 2 3\n; other comment\nBRENMOR_DEBUG=2\n",
        "device_db_path = /tmp/devdb\nregtest_mode = on\nbtl_profiler = yes\n",
        "[section]\nname = value with spaces   \nnumber = -0x1F\nempty =\n",
        "a=1\r\nb = true\r\nc= 0\r\nNAME = \"quoted\"\r\n",
    };
    int i = 0;
    // The counter goes up once per text, so the four texts become seed0.ini to seed3.ini. Add new
    // texts at the end: one put in the middle would shift the file names of those after it.
    for (const char* t : texts)
        PGM_FUZZ::write_seed(root, "settings_fuzz", "seed" + std::to_string(i++) + ".ini", std::string(t));
    return 0;
}
