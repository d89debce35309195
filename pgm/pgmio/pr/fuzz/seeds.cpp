// Seeds of the PR interface target: the well-formed KVV86 MSF, PMSF and SOF
// behind each operation byte.
#include "pgmio_pr_fuzz_files.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::init();
    if (!PGM_FUZZ::write_pr_files(PGM_FUZZ::temp_dir())) {
        std::fprintf(stderr, "%s: the KVV86 files cannot be written\n", argv[0]);
        return 1;
    }
    static const char* const kinds[] = {"msf", "pmsf", "msf", "msf", "sof", "sof"};
    for (uint8_t op = 0; op < 6; ++op) {
        const PGM_FUZZ::Bytes file = PGM_FUZZ::read_file(PGM_FUZZ::temp_dir() + "/good." + kinds[op]);
        PGM_FUZZ::Bytes input{op};
        input.insert(input.end(), file.begin(), file.end());
        PGM_FUZZ::write_seed(argv[1], "pr_interface_fuzz", std::string("op") + char('0' + op) + "." + kinds[op], input);
    }
    return 0;
}
