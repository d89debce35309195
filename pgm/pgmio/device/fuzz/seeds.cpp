// Seeds of the device-index targets: the shipped parts file, and user
// device files in the form the reader documents.
#include "pgm_fuzz_support.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    PGM_FUZZ::write_seed(root, "parts_file_fuzz", "pgm_parts.txt",
                         PGM_FUZZ::read_file(std::string(PGM_BUILT_DEVDB_DIR) + "/pgm_parts.txt"));
    PGM_FUZZ::write_seed(root, "user_devices_fuzz", "two.txt",
                         std::string("USERDEV1 10 1 1 0x0ABC10DD 0x0FFFFFFF\nUSERDEV2 8 0 2 0x01234567 0xFFFFFFFF "
                                     "0x01234568 0xFFFFFFFF\n"));
    PGM_FUZZ::write_seed(root, "user_devices_fuzz", "none.txt", std::string("BARE 4 1 0\n"));
    return 0;
}
