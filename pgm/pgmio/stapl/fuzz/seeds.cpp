// Seeds of the byte-code targets: compiled containers (plain and with
// compressed arrays) and their STAPL sources.
#include <cstdio>
#include <string>
#include <vector>

#include "pgm_fuzz_support.h"
#include "prog_bytecode.h"

// Compiles three small STAPL programs, each without and with compression, and stores the images as
// seeds for the two byte-code targets and the text as a seed for the compiler target. A missing
// seed folder ends the run with 2. A source that does not compile ends it with 1, and the seeds
// written before it stay.
int main(int argc, char** argv)
{
    std::string root;
    if (!PGM_FUZZ::seeds_root(argc, argv, root)) return 2;
    const std::string sources[] = {
        "NOTE \"DEVICE\" \"KX100\";\nNOTE \"USERCODE\" \"FFFFFFFF\";\nACTION PROGRAM = P, OPTIONAL Q;\n"
        "DATA D;\nINTEGER i = 3;\nINTEGER l[3] = 1, 2, 3;\nBOOLEAN b = 1;\nBOOLEAN A21[64] = $0123456789ABCDEF;\n"
        "BOOLEAN c[8];\nENDDATA;\nPROCEDURE P USES D;\nFOR i = 0 TO 2;\nPRINT \"i \", l[i];\nNEXT i;\n"
        "DRSCAN 64, A21[63..0];\nDRSCAN 8, $0, CAPTURE c[7..0];\nIRSCAN 10, $3FF;\nWAIT 10 USEC;\nEXIT 0;\nENDPROC;\n"
        "PROCEDURE Q;\nSTATE RESET IDLE;\nENDPROC;\n",
        "DATA D;\nBOOLEAN big[4096] = $" + std::string(1024, '0') +
            ";\nBOOLEAN ok;\nENDDATA;\nACTION A = P;\n"
            "PROCEDURE P USES D;\nDRSCAN 8, big[7..0], COMPARE $FF, $0F, ok;\nENDPROC;\n",
        // Nested IF statements, near which the nesting limit lies.
        "ACTION A = P;\nDATA D;\nINTEGER i;\nENDDATA;\nPROCEDURE P USES D;\n" +
            [] {
                std::string nested;
                // Each IF takes the next statement as its body, so the single assignment after the
                // loop sits sixteen levels deep.
                for (int level = 0; level < 16; ++level) nested += "IF i < " + std::to_string(level + 1) + " THEN\n";
                return nested;
            }() +
            "i = i + 1;\nENDPROC;\n",
    };
    int n = 0;
    for (const std::string& s : sources) {
        for (bool compress : {false, true}) {
            std::vector<std::uint8_t> image;
            std::string report;
            if (jbc2_compile_text(s, "seed.jam", compress, &image, &report) != 0) {
                std::fprintf(stderr, "seed does not compile: %s\n", report.c_str());
                return 1;
            }
            PGM_FUZZ::write_seed(root, "jbi_container_fuzz", "compiled" + std::to_string(n), image);
            // Both targets share one number per image, so n moves on only in this second call.
            PGM_FUZZ::write_seed(root, "jbc_loader_fuzz", "compiled" + std::to_string(n++) + ".jbc", image);
        }
        // By now n has passed both images: the sources are numbered 2, 4 and 6, the images 0 to 5.
        PGM_FUZZ::write_seed(root, "stapl_compiler_fuzz", "source" + std::to_string(n), s);
    }
    return 0;
}
