// Seeds of the bitstream targets: compressed streams of each record kind in
// both modes, made by the compressor itself, and signing-key files.
#include <cstdio>
#include <string>

#include "pgm_fuzz_support.h"
#include "pgmio_f2p_export.h"

namespace {

// Writes hand-made seed inputs below the corpus root named on the command line. stream() puts a
// mode byte in front of the compressor's output, the layout the decompressor target reads: bit 0
// selects four-byte mode, and bit 1 stays clear so that the stream header is checked. main()
// passes two plain inputs through it in both modes and adds two key files built by hand.
PGM_FUZZ::Bytes stream(const PGM_FUZZ::Bytes& plain, bool four)
{
    PGMIO_ADV_DYNAMIC_CMP codec(plain.data(), static_cast<uint32_t>(plain.size()), four);
    PGM_FUZZ::Bytes out = {static_cast<uint8_t>(four ? 1 : 0)};
    if (codec.compress_data())
        out.insert(out.end(), codec.get_output_data(), codec.get_output_data() + codec.get_output_data_size());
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
    PGM_FUZZ::Bytes mixed;
    // Neighbouring runs of equal length but different value are the shape that the byte mode can
    // gather into one set record.
    for (int i = 0; i < 6; ++i) mixed.insert(mixed.end(), 3, static_cast<uint8_t>(0x10 + i));  // repeated values
    mixed.insert(mixed.end(), 40, 0x00);
    mixed.push_back(0x77);
    mixed.insert(mixed.end(), 9, 0x00);                                                       // zero run, odd byte
    mixed.insert(mixed.end(), 300, 0xFF);                                                     // 0xFF run
    for (int i = 0; i < 48; ++i) mixed.push_back(static_cast<uint8_t>(i % 3 ? 0x03 : 0x40));  // nibble data
    for (int i = 0; i < 40; ++i) mixed.push_back(static_cast<uint8_t>(i * 37 + 11));          // literal data
    for (bool four : {false, true}) {
        const std::string mode = four ? "four" : "byte";
        PGM_FUZZ::write_seed(root, "adv_dynamic_cmp_fuzz", "mixed_" + mode + ".bin", stream(mixed, four));
        PGM_FUZZ::write_seed(root, "adv_dynamic_cmp_fuzz", "zeros_" + mode + ".bin",
                             stream(PGM_FUZZ::Bytes(5000, 0), four));
    }
    // The zero bytes come from a counted string because a literal would end at its first zero
    // byte.
    std::string bky = std::string("BKY1") + char(4) + std::string(3, '\0') + "\x01\x02\x03\x04";
    PGM_FUZZ::write_seed(root, "bky_file_fuzz", "key.bky", bky);
    PGM_FUZZ::write_seed(root, "bky_file_fuzz", "short.bky", std::string("BKY1\xff\xff"));
    return 0;
}
