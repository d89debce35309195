// The DAT file block printer.
#include <cstdio>

#include "prog_common.h"

// Dumps bytes as uppercase hex text under a one-line header.
void PGM_COMMON::print_dat_file(std::FILE* file, const std::string& header, const uint8_t* bytes, uint64_t n_bytes,
                                uint32_t bytes_per_line)
{
    if (file == nullptr) return;
    if (bytes_per_line == 0) bytes_per_line = 2;
    std::fprintf(file, "// %s\n", header.c_str());
    for (uint64_t i = 0; i < n_bytes; ++i) {
        std::fprintf(file, "%02X", bytes[i]);
        // Five bytes at two per line break after bytes 2, 4 and 5, so a short last line is ended
        // too.
        std::fputc(((i + 1) % bytes_per_line == 0 || i + 1 == n_bytes) ? '\n' : ' ', file);
    }
}
