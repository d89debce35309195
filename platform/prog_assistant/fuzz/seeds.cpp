// Seeds of the FID reader target (the shipped sector data and type-1 data),
// of the sensitivity map target (a small map of each format) and of the
// fuse database target (the shipped database and a small one).
#include <cstdio>
#include <string>

#include "pgm_fuzz_support.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const char* const texts[] = {
        ("fid 3\ngrid 2 3\nsector_type 1 LAB 4 12 2\nframe ff0f\nframe 3c00\nframe ff0f\nframe 0108\n"
         "sector_type 5 IO 2 16 2\nframe 0000\nframe ffff\nsector 0 0 0 1\nsector 1 1 3 5\n"),
        "# frame-based\nfid 1\ntype1 10 320 12 384 8 256\n",
        "fid 1\ntype1 3 16 4 16 3 16\nimg_frame 1 -\nedcrc_frame 0 2\ncram 2 0180\nbs_bit 0 -\nimg_bit 3 9\n",
    };
    int i = 0;
    for (const char* t : texts) PGM_FUZZ::write_seed(root, "fid_reader_fuzz", "seed" + std::to_string(i++) + ".fid", t);
    // Sensitivity maps: header, two frames (map 0 at data offset 0 and 1),
    // one offset map of four entries, two data bytes and, for 0x12 and
    // 0x16, the tag map of a one-bit tag.
    auto le = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    const std::string map = std::string("\0\0\x01\0\x02\0\x03\0", 8);
    PGM_FUZZ::write_seed(root, "smh_reader_fuzz", "v0.asd",
                         "ASD" + std::string(1, '\0') + le(20) + le(28) + le(36) + le(8) + le(0) + le(0x100) + map +
                             std::string("\x05\x0a\0\0", 4));
    PGM_FUZZ::write_seed(root, "smh_reader_fuzz", "v12.asd",
                         "ASD\x12" + le(32) + le(40) + le(48) + le(8) + le(1) + le(52) + le(0x1234) + le(0) +
                             le(0x100) + map + std::string("\x05\x0a\0\0", 4) + std::string("\x03\0\0\0", 4));
    PGM_FUZZ::write_seed(root, "smh_reader_fuzz", "v16.asd",
                         "ASD\x16" + le(32) + le(44) + le(52) + le(8) + le(1) + le(56) + le(0) +
                             std::string(12, '\0') + map + std::string("\x05\x0a\0\0", 4) +
                             std::string("\x01\0\0\0", 4));
    const PGM_FUZZ::Bytes shipped = PGM_FUZZ::read_file(std::string(PGM_SOURCE_DATA_DIR) + "/devdb/fuse_db.json");
    if (shipped.empty()) return 1;
    PGM_FUZZ::write_seed(root, "fuse_db_fuzz", "shipped.json", shipped);
    PGM_FUZZ::write_seed(root, "fuse_db_fuzz", "small.json",
                         std::string(R"({"families": [{"family": "skelan", "banks": [{"bank": 0, "start_row": 0, )"
                                     R"("row_count": 1, "fuses": [{"name": "a", "row": 0, "column": 0, )"
                                     R"("bit_size": 32, "type": "HEX"}]}]}]})"));
    return 0;
}
