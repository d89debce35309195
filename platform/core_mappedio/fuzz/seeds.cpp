// Seeds of the MIF reader target.
#include "pgm_fuzz_support.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    // A valid text, so that fuzzing starts from input that passes the header checks and reaches
    // both single addresses and a range.
    PGM_FUZZ::write_seed(argv[1], "mio_file_fuzz", "small.mif",
                         "WIDTH=8;\nDEPTH=4;\nADDRESS_RADIX=HEX;\nDATA_RADIX=HEX;\nCONTENT BEGIN\n0:12;\n[1..2]:FF;\n"
                         "3:0A;\nEND;\n");
    return 0;
}
