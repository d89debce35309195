// Seeds of the generator program's fuzz target: option files as users write
// them.
#include <cstdio>
#include <string>

#include "pgm_fuzz_support.h"

// Writes each sample option text as a numbered seed under the corpus root, the sole argument; any
// other argument count returns 2.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    // The samples vary the syntax: blanks around '=', no '=', a doubled '=', a blank line, CRLF
    // ends and a repeated key.
    const std::string texts[] = {
        "mode=ASX4\ndevice=KRDQ64\nflash_loader=FSK66\n",
        "bitswap=ON\n  \ncvp = on\nhps OFF\n",
        "counter=0x10\nccert_type==SIGNED\nrsu_boot=1\nhps_path=a.hex\n",
        "mode=PS\r\nmode=FPP\r\n",
    };
    // Numbers follow array order, seed0.txt to seed3.txt, so inserting a text earlier renames the
    // later seeds.
    int i = 0;
    for (const std::string& t : texts)
        PGM_FUZZ::write_seed(root, "pfg_cmd_options_fuzz", "seed" + std::to_string(i++) + ".txt", t);
    return 0;
}
