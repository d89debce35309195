// Seeds of the help-file target: a small help file with comments, entries,
// a value list and an example.
#include "pgm_fuzz_support.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::init();
    PGM_FUZZ::write_seed(argv[1], "help_file_fuzz", "options.hlp",
                         "# comment\n[A_ID]\nSummary of A.\nBody of A.\nValues: X, Y Z\n\nExample:\n  prog -a X\n\n"
                         "[B_ID]\r\n\r\nSummary of B.\r\n[bad id]\r\n");
    return 0;
}
