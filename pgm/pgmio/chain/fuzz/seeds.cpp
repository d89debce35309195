// Seeds of the chain-element targets: flash contents with option bits of
// each table format at a small option address.
#include "pgm_fuzz_support.h"

#include <cstdio>
#include <string>

namespace {

// Flash contents of n bytes: option address 16, check flags, then a table
// of the format with the given entries.
std::string flash_with_table(uint8_t format, const std::string& entries, uint8_t how)
{
    std::string flash(0x6000, '\0');
    flash[0] = 16;
    flash[4] = static_cast<char>(how);
    flash.replace(16, entries.size(), entries);
    flash[16 + 128] = static_cast<char>(format);
    return flash;
}

std::string le(uint32_t v, unsigned n)
{
    std::string out;
    for (unsigned i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    // Entry 0: 0 .. 2 units; entry 1 empty; the rest empty.
    std::string wide = le((0u << 1) | (2u << 17), 4);
    for (int i = 1; i < 8; ++i) wide += le(1, 4);
    std::string narrow = le(0, 2) + le(2u << 1, 2);
    for (int i = 2; i < 8; ++i) narrow += le(1, 2);
    PGM_FUZZ::write_seed(root, "option_bits_fuzz", "wide.bin", flash_with_table(3, wide, 4));
    PGM_FUZZ::write_seed(root, "option_bits_fuzz", "wide_nand.bin", flash_with_table(2, wide, 5));
    PGM_FUZZ::write_seed(root, "option_bits_fuzz", "narrow.bin", flash_with_table(0xFF, narrow, 0));
    return 0;
}
