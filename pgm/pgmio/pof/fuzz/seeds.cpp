// Seeds of the POF-family target: for every device a programming object
// file, and for every other kind one file of the first device with it: a
// packet file
// with the device's header texts, a configuration image of the device's bit
// count and an option register, written with the packet-file builder.
#include "pgmio_pof_fuzz_devices.h"
#include "pgmio_sdm_firmware.h"

#include <cstdio>
#include <cstring>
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
    // The SDM block target: a pointer block, a sub-partition table and a
    // descriptor with its main descriptor, from the block writers.
    PGM_FUZZ::Bytes cpb(PGMIO_CMF_POINTER_BLOCK_BYTES, 0xFF);
    pgmio_write_cmf_pointer_block(cpb.data(), cpb.size(), {0x100000, 0x2000000});
    PGM_FUZZ::write_seed(argv[1], "sdm_blocks_fuzz", "cpb", cpb);
    PGM_FUZZ::Bytes spt(PGMIO_SUB_PARTITION_BLOCK_BYTES, 0xFF);
    pgmio_write_sub_partition_block(spt.data(), spt.size(), {{"FACTORY_IMAGE", 0x100000, 0x1FFFFF, 3}});
    spt.resize(256);
    PGM_FUZZ::write_seed(argv[1], "sdm_blocks_fuzz", "spt", spt);
    PGM_FUZZ::Bytes cmf(64, 0);
    const uint32_t words[] = {0x62294895u, 0, 16, 0, 0x97566593u, 0, 24, 0};
    std::memcpy(cmf.data(), words, sizeof words);
    PGM_FUZZ::write_seed(argv[1], "sdm_blocks_fuzz", "cmf", cmf);
    return 0;
}
