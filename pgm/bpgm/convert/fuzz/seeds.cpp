// Seeds of the convert program's targets.
#include "pgm_fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <string>

// Writes starting inputs for the convert targets under the corpus root, its only argument. Small
// inputs are spelled out here in the layout their target reads, with a leading selector byte where
// it takes one. Sample programming files come from PGM_SAMPLE_DIR and are stored twice, once for
// each of two targets. Exit code 2 means a wrong argument count; 1 means a missing or empty
// sample, and seeds already written stay.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::write_seed(argv[1], "option_line_fuzz", "divisor.txt", "CLOCK_DIVISOR = 2.5\r\n");
    PGM_FUZZ::write_seed(argv[1], "option_line_fuzz", "ufm.txt", "power_on_scheme=2");
    PGM_FUZZ::write_seed(argv[1], "memory_update_fuzz", "map.amif",
                         "\x01-- map\nDEVICE = OLV74;\nDEPTH = 3;\nWIDTH = 4;\nCONTENT BEGIN\n0 : 1|2|3|4;\n"
                         "1 : 5|6|7|8;\n2 : 9|A|B|C;\nEND;\n");
    // The length is given because the first byte is zero and would otherwise end the string at
    // once.
    PGM_FUZZ::write_seed(argv[1], "memory_update_fuzz", "empty.sof",
                         std::string("\x00SOF\x00\x00\x00\x00\x00\x00\x00\x00\x00\x7a\x0f", 15));
    // Whole key and option files.
    PGM_FUZZ::write_seed(argv[1], "convert_key_file_fuzz", "keys.key",
                         std::string(1, '\x30') + "# keys\nkeyone 0123456789ABCDEF0123456789ABCDEF\n"
                                                   "key2 FEDCBA9876543210FEDCBA9876543210\n");
    PGM_FUZZ::write_seed(argv[1], "convert_option_file_fuzz", "options.txt",
                         "CLOCK_DIVISOR = 2.5\r\npower_on_scheme=2\n\nbitstream_compression=on\n");
    // The sample tool's programming files: the kind byte (input extension,
    // output kind) then the file.
    const struct {
        const char* file;
        uint8_t convert;  // input extension (low nibble), output kind (high nibble)
        uint8_t info;     // input extension
    } samples[] = {{"mrv14.sof", 0x00, 0}, {"tmb52.sof", 0x50, 0}, {"fsk66.sof", 0x30, 0},
                   {"orb140.pof", 0x11, 1}, {"krd1p24.pof", 0x01, 1}, {"skl94.sof", 0x00, 0}};
    for (const auto& s : samples) {
        const PGM_FUZZ::Bytes file = PGM_FUZZ::read_file(std::string(PGM_SAMPLE_DIR) + "/" + s.file);
        if (file.empty()) {
            std::fprintf(stderr, "seeds: no sample file %s\n", s.file);
            return 1;
        }
        // For tmb52.sof, 0x50 has low nibble 0, which picks in.sof, and high nibble 5, which picks
        // out.jic.
        PGM_FUZZ::Bytes input{s.convert};
        input.insert(input.end(), file.begin(), file.end());
        PGM_FUZZ::write_seed(argv[1], "convert_file_fuzz", s.file, input);
        // The info target uses this byte as an index into its own name list, so only byte 0
        // changes.
        input[0] = s.info;
        PGM_FUZZ::write_seed(argv[1], "convert_info_fuzz", s.file, input);
    }
    return 0;
}
