// Seeds of the partition-text target: texts of every entry kind, for flash
// and internal-flash devices.
#include "pgm_fuzz_support.h"

#include <cstdio>

// Writes the seed files for the partition-text target into the corpus root given as the one
// argument; any other argument count ends with code 2. A seed is a device name, a newline and the
// partition text, and the last one has an empty name.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const char* const seeds[] = {
        "CFI_64MB\nmPAGE_0 00000000 00800000;tAPP 00100000 00000800;",
        "KRDQ64\nmPage_0 00010000 00800000;mPage_1 00200000 00000040;tTOP 00300000 00000020;tuser.hex 00400000 00000018;",
        "KLDF12\nbICB 00000000 00001000;mCFM0 00000000 00000100;mCFM1 00000100 00000100;tU 00000200 00000080;",
        "CFI_1GB\nmNAND_1Gb 00000000 00000010;oOPTION 00020000 00000400;nNRB 00800000 00020000;",
        "\nmA 00000000 00000008;mB 00000008 00000008",
    };
    int i = 0;
    for (const char* s : seeds)
        PGM_FUZZ::write_seed(argv[1], "partition_text_fuzz", "seed" + std::to_string(i++) + ".txt", std::string(s));
    return 0;
}
