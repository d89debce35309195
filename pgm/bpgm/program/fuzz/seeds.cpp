// Seeds of the programmer's targets.
#include "pgm_fuzz_support.h"

#include <cstdio>

// Writes the starting inputs of both fuzz targets under the corpus root given as its only
// argument.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    // The key's 64 hex digits make 8 words of 32 bits, the longest key the target accepts.
    PGM_FUZZ::write_seed(argv[1], "hps_fuse_file_fuzz", "fuses.hpsfs",
                         "device=BRM73\nauthen_en=1\ncsel=15\nuaf_lockout=2\nkak_key=0x"
                         "0123456789ABCDEFFEDCBA98765432100011223344556677DEADBEEFCAFEF00D\n");
    // No newline at the end: the target would turn it into an extra empty word.
    PGM_FUZZ::write_seed(argv[1], "program_command_line_fuzz", "ufp.txt", "-u\n-d\n2\n-P\n--base-address=0x10");
    PGM_FUZZ::write_seed(argv[1], "program_command_line_fuzz", "jtag.txt",
                         "-c\nUSB-Fennick\n-m\njtag\n-o\np;a.sof@1\n--width\n24\n--erase=1-0");
    return 0;
}
