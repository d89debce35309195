// Seeds of the FID reader target: the shipped sector data and type-1 data.
#include <cstdio>
#include <string>

#include "pgm_fuzz_support.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const char* const texts[] = {
        "fid 3\ngrid 2 3\nsector_type 1 LAB 4 12 2\nframe ff0f\nframe 3c00\nframe ff0f\nframe 0108\n"
        "sector_type 5 IO 2 16 2\nframe 0000\nframe ffff\nsector 0 0 0 1\nsector 1 1 3 5\n",
        "# frame-based\nfid 1\ntype1 10 320 12 384 8 256\n",
    };
    int i = 0;
    for (const char* t : texts) PGM_FUZZ::write_seed(root, "fid_reader_fuzz", "seed" + std::to_string(i++) + ".fid", t);
    return 0;
}
