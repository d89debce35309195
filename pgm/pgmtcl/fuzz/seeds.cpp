// Seeds of the file-information targets: a small SRAM object and partial
// mask container with option records, and a raw binary file of a firmware
// and an I/O section.
#include <cstdio>
#include <string>

#include "pgm_fuzz_support.h"

namespace {

// Builds small seed inputs in memory and writes each one under the directory of the fuzz target it
// serves, below the corpus root given as the only argument. Fields are poked at fixed byte offsets
// into strings already sized for them, so an offset plus four bytes must stay within the string.
// Words are stored lowest byte first whatever the host's order, so 0x1000 becomes 00 10 00 00.
void put(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::init();
    // Packets: creator, device name, the two option records, terminator.
    const std::string options = "device.sdm.power_management.vid_mode=1\ndevice.sdm.pinmux+\n"
                                "device.sdm.pinmux.usage=QSPI\nsectors+\nsectors.oskel_type=q7300\n";
    const std::string second = "device.enable_pr_pof_id=true\nprpof_id+\nprpof_id.hash=0a0b\n";
    // A packet is a 2-byte tag, a 4-byte payload length and the payload, both numbers lowest byte
    // first. A 4-byte payload therefore makes a 10-byte packet.
    auto packet = [](uint16_t tag, const std::string& payload) {
        std::string p(6, '\0');
        p[0] = char(tag & 0xFF);
        p[1] = char(tag >> 8);
        for (int i = 0; i < 4; ++i) p[2 + i] = char((payload.size() >> (8 * i)) & 0xFF);
        return p + payload;
    };
    for (const char* kind : {"SOF", "PMSF"}) {
        // The kind is padded with NULs to 6 bytes; explicit lengths keep the embedded NULs that a
        // plain literal would end at.
        std::string c = std::string(kind) + std::string(6 - std::string(kind).size(), '\0') +
                        std::string("\0\0\x05\0\0\0", 6);
        c += packet(1, std::string("gen\0", 4)) + packet(2, std::string("SKL94\0", 6)) + packet(60, options) +
             packet(61, second) + packet(8, std::string(2, '\0'));
        PGM_FUZZ::write_seed(argv[1], kind == std::string("SOF") ? "sof_info_fuzz" : "pmsf_info_fuzz",
                             std::string("design.") + kind, c);
    }
    std::string rbf(4 * 4096, '\0');
    put(rbf, 0, 0x62294895);
    put(rbf, 1024, 0x97566593);
    put(rbf, 1032, 8192);
    rbf.replace(1036, 3, "CMF");
    rbf.replace(256, 17, std::string("SDMIMG\0\0\x05\0FSK66", 15) + "US");
    put(rbf, 0x1F00, 1);
    put(rbf, 4096 + 64, 256);
    put(rbf, 4096 + 68, 1);
    put(rbf, 4096 + 256, 1);
    put(rbf, 8192, 0x97566593);
    put(rbf, 8192 + 8, 8192);
    rbf.replace(8192 + 12, 2, "IO");
    put(rbf, 8192 + 168, 1024);
    put(rbf, 8192 + 172, 1100);
    put(rbf, 8192 + 176, 1200 | 1u << 16);
    put(rbf, 8192 + 1200, 8 | 2u << 24);
    PGM_FUZZ::write_seed(argv[1], "rbf_info_fuzz", "design.rbf", rbf);
    // Remote-update blocks: a pointer block of three slots, a partition
    // table of two entries.
    std::string cpb(4096, '\xFF');
    // The 0xFF fill leaves the second slot, bytes 40 to 47, erased, so the pointer block parser
    // skips it and keeps two pointers of three.
    put(cpb, 0, 0x57789609);
    put(cpb, 16, 32);
    put(cpb, 20, 3);
    put(cpb, 32, 0x1000), put(cpb, 36, 0), put(cpb, 48, 0x2000), put(cpb, 52, 0);
    PGM_FUZZ::write_seed(argv[1], "rsu_reader_fuzz", "cpb.bin", cpb);
    std::string spt(4096, '\0');
    put(spt, 0, 0x57713427);
    put(spt, 8, 2);
    // Entries are 32 bytes each from byte 32, and the zero fill ends their names.
    spt.replace(32, 4, "BOOT");
    spt.replace(64, 2, "P1");
    put(spt, 64 + 16, 0x100000);
    PGM_FUZZ::write_seed(argv[1], "rsu_reader_fuzz", "spt.bin", spt);
    return 0;
}
