// Seeds of the SVF parser target: statements of every command, data over
// several lines, and the refusals.
#include "pgm_fuzz_support.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    // Each entry becomes one seed file. Some split a hex value across a line break, use lower-case
    // commands, repeat SDR 16 without data or then change the length to 8 without data.
    const char* const texts[] = {
        "! a comment\nFREQUENCY 1.00E+07 HZ;\nTRST ABSENT;\nENDDR IDLE;\nENDIR IRPAUSE;\nSTATE IDLE;\n"
        "SIR 10 TDI (002);\nRUNTEST IDLE 10000 TCK ENDSTATE IDLE;\nSDR 32 TDI (00000000) TDO (80000000) MASK "
        "(80000000);\n",
        "HIR 10 TDI (3FF);\nHDR 1 TDI (1);\nTIR 0;\nTDR 2 TDI (3) SMASK (3);\nSIR 10 TDI (3FF);\nSDR 64 TDI "
        "(01234567\n89ABCDEF) TDO (0) MASK (FFFF0000);\nSDR 64;\n",
        "RUNTEST 100 TCK 1E-3 SEC MAXIMUM 1.5 SEC;\nRUNTEST DRPAUSE 10 SCK ENDSTATE IRPAUSE;\nRUNTEST 1E-3 SEC;\n"
        "STATE RESET IDLE DRSELECT DRCAPTURE DRSHIFT DREXIT1 DRPAUSE;\n",
        "PIOMAP (IN A OUT B INOUT C);\nPIO (HLZ);\nPIO (UDX);\nSDR 4096 TDI (0);\nsdr 8 tdi (a5); // tail\n",
        "FREQUENCY .5E6 HZ;\n",
        "SDR 16 TDI (0001);\nSDR 16;\nSDR 8;\n",
    };
    int i = 0;
    // The files are named seed0.svf onward in array order, so inserting an entry in the middle
    // renames the seeds after it.
    for (const char* t : texts)
        PGM_FUZZ::write_seed(root, "svf_parser_fuzz", "seed" + std::to_string(i++) + ".svf", std::string(t));
    return 0;
}
