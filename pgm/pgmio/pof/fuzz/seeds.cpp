// Seeds of the POF-family target: for every device a programming object
// file, and for every other kind one file of the first device with it: a
// packet file
// with the device's header texts, a configuration image of the device's bit
// count and an option register, written with the packet-file builder.
#include "core_zlib.h"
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
        // The dispatcher's seed: the name byte (the kind's extension, check value set) and the file.
        static const char* const kinds[] = {"sof", "pof", "jic", "msf", "pmsf", "psm"};
        for (uint8_t k = 0; k < 6; ++k)
            if (c.kind == kinds[k]) {
                PGM_FUZZ::Bytes named{static_cast<uint8_t>(0x80 | k)};
                named.insert(named.end(), file.begin(), file.end());
                PGM_FUZZ::write_seed(argv[1], "device_file_reader_fuzz", c.device->get_name() + "." + c.kind, named);
            }
    }
    // A raw binary file and a byte-code file that is not one, for the dispatcher.
    PGM_FUZZ::write_seed(argv[1], "device_file_reader_fuzz", "raw.rbf", PGM_FUZZ::Bytes{10, 0xFF, 0xFF, 0x62, 0x29, 0x48, 0x95});
    PGM_FUZZ::write_seed(argv[1], "device_file_reader_fuzz", "text.jbc", std::string("\x08JBC not byte code"));
    {
        // A key programming file: compressed text that is not byte code.
        const std::string text = "JBC not byte code";
        PGM_FUZZ::Bytes packed, ekp{0x18};
        if (zlib_compress_vector(PGM_FUZZ::Bytes(text.begin(), text.end()), packed) == 0) {
            ekp.insert(ekp.end(), packed.begin(), packed.end());
            PGM_FUZZ::write_seed(argv[1], "device_file_reader_fuzz", "text.ekp", ekp);
        }
    }
    // The tagged-file target: an SRAM object, a mask and a partial mask file
    // for each reading listener (first byte).
    {
        const PGM_TEST::Bytes opt(4, 0x11);
        PGM_TEST::Bytes data_head{0, 0, 0, 0, 0, 0, 64, 0, 0, 0, 1, 0};
        PGM_TEST::Bytes cram = data_head;
        cram.insert(cram.end(), 8, 0xA5);
        PGM_TEST::Bytes mask{3, 0, 'p', 'r', 0, 64, 0, 0, 0, 0, 0};
        mask.insert(mask.end(), 8, 0x0F);
        const PGM_TEST::Bytes user{0, 0, 0, 0, 32, 0, 32, 0, 0, 0, 1, 0, 1, 2, 3, 4};
        auto sof = [&](const std::string& kind, bool image, bool masks) {
            PGM_TEST::PacketFileBuilder b(kind);
            b.text(1, "Seed writer 1.0").text(2, "SEED").text(43, "").packet(47, {1, 0, 0, 1, 0, 0}).text(3, "(a)");
            if (image) {
                PGM_TEST::Bytes o0{0};
                o0.insert(o0.end(), opt.begin(), opt.end());
                PGM_TEST::Bytes o1 = o0;
                o1[0] = 1;
                b.packet(44, o0).packet(44, o1).packet(19, user).packet(17, cram).packet(21, data_head);
                b.packet(41, data_head).packet(42, data_head);
            }
            if (masks) b.packet(32, mask).packet(48, mask).packet(33, mask);
            b.u32(51, 7).packet(63, {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}).terminator();
            return b.bytes();
        };
        const std::pair<const char*, PGM_TEST::Bytes> files[] = {
            {"sof", sof("SOF", true, false)}, {"msf", sof("MSF", false, true)}, {"pmsf", sof("PMSF", true, true)}};
        for (uint8_t which = 0; which < 6; ++which)
            for (const auto& [name, bytes] : files) {
                PGM_FUZZ::Bytes input{which};
                input.insert(input.end(), bytes.begin(), bytes.end());
                PGM_FUZZ::write_seed(argv[1], "pof2_reader_fuzz", std::to_string(which) + "." + name, input);
            }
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
