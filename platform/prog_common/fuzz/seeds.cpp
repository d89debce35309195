// Seeds of the HEX and memory initialisation reader targets.
#include "pgm_fuzz_support.h"

#include <cstdio>

// Writes small well-formed inputs below the corpus root given as the sole argument, each under the
// name of the fuzz target that reads it.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::write_seed(argv[1], "hex_reader_fuzz", "linear.hex",
                         ":020000040001F9\n:0400100001020304E2\n:00000001FF\n");
    // Segment 0x1000 means base 0x10000; the records at offsets 0 and 2 hold two bytes each, so
    // their addresses are consecutive.
    PGM_FUZZ::write_seed(argv[1], "hex_reader_fuzz", "segment.hex",
                         ":020000021000EC\n:02000000AABB99\n:02000200CCDD53\n:00000001FF\n");
    PGM_FUZZ::write_seed(argv[1], "param_file_fuzz", "bkp_options.txt",
                         "# key provisioning\nbkp_cfg_id = 1\nbkp_ip = 10.0.0.1\nbkp_port = 50051\n"
                         "bkp_tls_prog_key_pass = \" pass phrase \"\n; end\n");
    // CRLF line ends and no blanks around '=', unlike the seed above.
    PGM_FUZZ::write_seed(argv[1], "param_file_fuzz", "fuse.txt", "kak_key=0x0123456789ABCDEF\r\nUAF_LOCKOUT=1\r\n");
    // The range repeats its values: addresses 1 to 3 get FF, 00, FF; the last entry fills 4 to 6.
    PGM_FUZZ::write_seed(argv[1], "mif_reader_fuzz", "ranges.mif",
                         "-- words\nWIDTH=8;\nDEPTH=16;\nADDRESS_RADIX=HEX;\nDATA_RADIX=HEX;\n"
                         "CONTENT BEGIN\n0 : 5A;\n[1..3] : FF 00;\n4 : 01 02 03;\nEND;\n");
    return 0;
}
