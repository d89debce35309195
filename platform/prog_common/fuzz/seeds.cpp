// Seeds of the HEX reader target: small files in each record form.
#include "pgm_fuzz_support.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::write_seed(argv[1], "hex_reader_fuzz", "linear.hex",
                         ":020000040001F9\n:0400100001020304E2\n:00000001FF\n");
    PGM_FUZZ::write_seed(argv[1], "hex_reader_fuzz", "segment.hex",
                         ":020000021000EC\n:02000000AABB99\n:02000200CCDD53\n:00000001FF\n");
    return 0;
}
