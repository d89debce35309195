// Writes the seed corpus of the internal-flash examine's fuzz target: the
// flash of an examined KLDC22.
#include <cstdint>
#include <string>
#include <vector>

#include "pgm_fuzz_support.h"

int main(int argc, char** argv)
{
    std::string root;
    if (!PGM_FUZZ::seeds_root(argc, argv, root)) return 2;
    // A KLDC22 flash with an ICB backup copy at the start of CFM0 (backup
    // bits 1, 8, 10: dual image), and one without.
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
    return 0;
}
