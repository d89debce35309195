// Seeds of the key-file target: a root-key file, an encryption-key file and
// a raw image descriptor with a sub-device id; of the design and writeback
// readers: small containers naming a device the assembler serves.
#include "pgm_fuzz_support.h"
#include "prog_bitassembler.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::init();
    PGM_FUZZ::write_seed(argv[1], "key_files_fuzz", "root.bky", std::string("BKY1\x04\0\0\0\x01\x02\x03\x04", 12));
    const std::string bek = PGM_FUZZ::temp_dir() + "/seed.bek";
    const uint8_t salt[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    if (BITASM_MGR::write_bek_file(bek, "pass phrase", std::vector<uint8_t>(32, 0x5A), salt)) {
        PGM_FUZZ::write_seed(argv[1], "key_files_fuzz", "key.bek", PGM_FUZZ::read_file(bek));
    }
    PGM_FUZZ::write_seed(argv[1], "key_files_fuzz", "image.rbf",
                         std::string("SDMIMG\0\0\x04\0DEVXDMIN\x78\x56\x34\x12", 22));
    // A provisioning bitstream block: settings "S", one command in list A.
    PGM_FUZZ::write_seed(argv[1], "key_files_fuzz", "prov.dpb",
                         std::string("DPB1\x0D\0\0\0\x25\0\0\0\x01\0\0\0S\x01\0\0\0\x27\0\0\0\x04\0\0\0"
                                     "FuSe\0\0\0\0",
                                     37));
    const std::string sof = std::string("SOF\0\0\0\0\0\x02\0\0\0", 12) + std::string("\x02\0\x06\0\0\0SKL94\0", 12) +
                            std::string("\x08\0\x02\0\0\0\0\0", 8);
    PGM_FUZZ::write_seed(argv[1], "sof_reader_fuzz", "design.sof", sof);
    // Writeback files (kind byte first): a container naming its device and
    // programming mode, and the text form.
    const std::string wbf = std::string("WBF\0\0\0\0\0\x03\0\0\0", 12) + std::string("\x02\0\x07\0\0\0GLM196\0", 13) +
                            std::string("\x34\0\x04\0\0\0\x01\0\0\0", 10) + std::string("\x08\0\x02\0\0\0\0\0", 8);
    PGM_FUZZ::write_seed(argv[1], "writeback_fuzz", "design.wbf", std::string(1, '\0') + wbf);
    PGM_FUZZ::write_seed(argv[1], "writeback_fuzz", "design.wbftxt", "\x01# writeback\ndevice GLM196\n");
    return 0;
}
