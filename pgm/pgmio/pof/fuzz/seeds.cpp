// Seeds of the POF-family target: for every device a programming object
// file, and for every other kind one file of the first device with it: a
// packet file
// with the device's header texts, a configuration image of the device's bit
// count and an option register, written with the packet-file builder.
#include "pgmio_pof_fuzz_devices.h"

#include <cstdio>
#include <set>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::init();
    const auto& choices = PGM_FUZZ::pof_choices();
    std::set<std::string> kinds_seen;
    for (size_t i = 0; i < choices.size(); ++i) {
        const PGM_FUZZ::POF_CHOICE& c = choices[i];
        if (!kinds_seen.insert(c.kind).second && c.kind != "pof") continue;
        std::string kind = c.kind;
        for (char& ch : kind) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        PGM_TEST::PacketFileBuilder b(kind);
        b.text(1, "Seed writer 1.0").text(2, c.device->get_name()).text(3, "seed");
        uint32_t bits =
            c.record->get_data_fields() && !c.record->get_data_fields()->empty() ? c.record->get_device_bit_count() : 0;
        if (bits > (1u << 20)) bits = 1u << 20;  // keep seeds small; the reader refuses a short image
        b.data(17, bits, PGM_TEST::Bytes((bits + 7) / 8, 0x5A));
        b.packet(18, PGM_TEST::Bytes((c.record->get_n_options_bits() + 7) / 8, 0xFF));
        b.data(19, 32, PGM_TEST::le32(0x12345678), 1, 0, 32);
        b.terminator();
        PGM_FUZZ::Bytes input{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        const PGM_FUZZ::Bytes file = b.bytes();
        input.insert(input.end(), file.begin(), file.end());
        PGM_FUZZ::write_seed(argv[1], "pof_reader_fuzz", c.device->get_name() + "." + c.kind, input);
    }
    return 0;
}
