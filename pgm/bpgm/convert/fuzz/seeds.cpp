// Seeds of the convert program's targets.
#include "pgm_fuzz_support.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::write_seed(argv[1], "option_line_fuzz", "divisor.txt", "CLOCK_DIVISOR = 2.5\r\n");
    PGM_FUZZ::write_seed(argv[1], "option_line_fuzz", "ufm.txt", "power_on_scheme=2");
    PGM_FUZZ::write_seed(argv[1], "memory_update_fuzz", "map.amif",
                         "\x01-- map\nDEVICE = OLV74;\nDEPTH = 3;\nWIDTH = 4;\nCONTENT BEGIN\n0 : 1|2|3|4;\n"
                         "1 : 5|6|7|8;\n2 : 9|A|B|C;\nEND;\n");
    PGM_FUZZ::write_seed(argv[1], "memory_update_fuzz", "empty.sof",
                         std::string("\x00SOF\x00\x00\x00\x00\x00\x00\x00\x00\x00\x7a\x0f", 15));
    return 0;
}
