// Writes the seed corpus of the byte-code interpreter's fuzz target:
// assembled images of both versions and compiled STAPL programs, plain and
// with compressed arrays.
#include <cstdio>
#include <string>
#include <vector>

#include "pgm_fuzz_support.h"
#include "pgm_jbc_assembler.h"
#include "prog_bytecode.h"

int main(int argc, char** argv)
{
    std::string root;
    if (!PGM_FUZZ::seeds_root(argc, argv, root)) return 2;
    for (int version : {1, 2})
        PGM_FUZZ::write_seed(root, "jbi_interpret_fuzz", "assembled" + std::to_string(version),
                             PGM_JBC::sample_program(version));
    const std::string source = PGM_JBC::sample_stapl();
    int n = 0;
    for (bool compress : {false, true}) {
        std::vector<std::uint8_t> image;
        std::string report;
        if (jbc2_compile_text(source, "seed.jam", compress, &image, &report) != 0) {
            std::fprintf(stderr, "seed does not compile: %s\n", report.c_str());
            return 1;
        }
        PGM_FUZZ::write_seed(root, "jbi_interpret_fuzz", "compiled" + std::to_string(n++), image);
    }
    return 0;
}
