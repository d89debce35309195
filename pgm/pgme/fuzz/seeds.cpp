// Writes the seed corpus of the engine's fuzz targets: for the interpreter,
// assembled images of both versions and compiled STAPL programs, plain and
// with compressed arrays; for cable discovery, two replies; a NAND
// bad-block table; the flash of an examined KLDC22.
#include <cstdio>
#include <string>
#include <vector>

#include "pgm_fuzz_support.h"
#include "pgm_jbc_assembler.h"
#include "prog_bytecode.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::init();
    const std::string root = argv[1];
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
    const std::string reply = "PEMBRY\nPRODUCT=Cable A\nHOSTNAME=bench1\nIPADDRESS=10.0.0.7\nPORT=1309\n";
    std::string input;
    input += static_cast<char>(reply.size() & 0xFF);
    input += static_cast<char>(reply.size() >> 8);
    input += reply;
    input += input;
    PGM_FUZZ::write_seed(root, "efn_reply_fuzz", "two_replies", input);
    // A NAND bad-block table of two entries (limit 7), unsorted.
    PGM_FUZZ::write_seed(root, "npfl_table_fuzz", "two_entries",
                         std::string("\x07\xA1\x01\x00\x02\x00\x09\x00\x38\x00\x03\x00\x39\xFF\xFF", 15));
    // A KLDC22 flash with an ICB backup copy at the start of CFM0 (backup
    // bits 1, 8, 10: dual image), and one without.
    {
        std::vector<std::uint8_t> flash(0x2000, 0xFF);
        std::uint8_t* copy = flash.data() + 0x1080;
        const std::uint8_t bits[8] = {0x02, 0x05, 0, 0, 0, 0, 0, 0};
        for (int k = 0; k < 8; ++k) copy[2 * k + 1] = bits[k];
        for (int k = 0; k < 6; ++k) copy[2 * k] = std::uint8_t("PGMICB"[k]);
        unsigned crc = 0xFFFF;
        for (int i = 0; i < 16; ++i) {
            if (i == 12 || i == 14) continue;
            crc ^= copy[i];
            for (int b = 0; b < 8; ++b) crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        }
        copy[12] = std::uint8_t(crc), copy[14] = std::uint8_t(crc >> 8);
        PGM_FUZZ::write_seed(root, "kdv_exam_image_fuzz", "backup_in_cfm0", flash);
        PGM_FUZZ::write_seed(root, "kdv_exam_image_fuzz", "erased", std::vector<std::uint8_t>(0x2000, 0xFF));
    }
    return 0;
}
