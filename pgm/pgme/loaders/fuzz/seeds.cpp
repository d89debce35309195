// Writes the seed corpus of the NAND loader's fuzz target: a bad-block table.
#include <string>

#include "pgm_fuzz_support.h"

int main(int argc, char** argv)
{
    std::string root;
    if (!PGM_FUZZ::seeds_root(argc, argv, root)) return 2;
    // A NAND bad-block table of two entries (limit 7), unsorted.
    PGM_FUZZ::write_seed(root, "npfl_table_fuzz", "two_entries",
                         std::string("\x07\xA1\x01\x00\x02\x00\x09\x00\x38\x00\x03\x00\x39\xFF\xFF", 15));
    return 0;
}
