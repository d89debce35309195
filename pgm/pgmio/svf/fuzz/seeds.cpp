// Seeds of the frequency-text target.
#include <cstdio>
#include <string>

#include "pgm_fuzz_support.h"

// Writes one seed per text below the corpus root; the counter names them text0 to text6.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::init();
    // Refused texts are included: "10..5MHz" has a second point, and 4295 MHz is just above
    // 4294967295 Hz.
    const char* const texts[] = {"10Mhz", " 10.05 MHz\t", "1.25 KHz", "100Hz", ".5MHz", "10..5MHz", "4295 MHz"};
    int n = 0;
    for (const char* text : texts)
        PGM_FUZZ::write_seed(std::string(argv[1]), "svf_frequency_fuzz", "text" + std::to_string(n++),
                             std::string(text));
    return 0;
}
