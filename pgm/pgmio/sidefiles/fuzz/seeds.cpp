// Seeds of the side-file targets: HPS I/O configuration files of one and of
// three segments written by the writer, HPS handoff file-names strings and
// id files, device-programming descriptions, a raw image of an
// assembler-flow device.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgm_fuzz_support.h"
#include "pgmio_hps_iocsr_export.h"
#include "core_general.h"
#include "persist_db.h"

// Writes starting inputs for the fuzz targets under the corpus root given as the one argument. The
// HPS I/O files go through the real writer and are read back as bytes, the text and raw-image
// seeds are built in place, and the sensitivity seed wraps a segment read from the device
// database. Each seed is written as soon as it is made, so a failure that returns 1 leaves the
// earlier ones in place.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::init();
    const std::uint32_t sizes[][3] = {{8, 0, 0}, {20, 33, 64}};
    for (std::size_t s = 0; s < 2; ++s) {
        std::vector<std::unique_ptr<HPS_IOCSR_INFO>> owned;
        std::vector<HPS_IOCSR_INFO*> list;
        for (std::uint32_t bits : sizes[s]) {
            // A zero marks an unused slot, so the first row makes one segment and the second makes
            // three.
            if (bits == 0) continue;
            auto info = std::make_unique<HPS_IOCSR_INFO>();
            info->index = std::uint32_t(owned.size());
            info->size = bits;
            // Rounds up to a multiple of four: 5 data bytes give (5 + 3) / 4 * 4 = 8. The reader
            // target traps on a record whose data bytes exceed this total.
            info->total_byte = (info->data_bytes() + 3) / 4 * 4;
            info->block = 1;
            info->data.reset(new std::uint8_t[info->data_bytes()]());
            // The raw pointer outlives the move below, because owned keeps the same object alive
            // until this pass ends.
            list.push_back(info.get());
            owned.push_back(std::move(info));
        }
        const std::string path = PGM_FUZZ::temp_dir() + "/seed.hiof";
        PGMIO_HPS_IOCSR_WRITER writer;
        if (!writer.write_file(FIO_PATH(path), "KV86", list,
                               pgmio_hps_iocsr_layout_word(4, 6, std::uint32_t(list.size()))))
            return 1;
        PGM_FUZZ::write_seed(argv[1], "hiof_reader_fuzz", "segments_" + std::to_string(list.size()),
                             PGM_FUZZ::read_file(path));
    }
    {
        // A raw image of the assembler-flow device SKL94 with every trait entry.
        std::string rbf("SDMIMG\0\0", 8);
        rbf += std::string("\x05\x00SKL94", 7);
        // The 8 header bytes, 7 name bytes and 6 entries of 8 bytes make 63, so the padding loop
        // adds one zero to reach 64.
        for (const char* tag : {"DMIN", "USRC", "CRC ", "PMOD", "DAPS", "SKCD"})
            rbf += std::string(tag) + std::string("\x01\x00\x00\x00", 4);
        while (rbf.size() % 4 != 0) rbf += '\0';
        PGM_FUZZ::write_seed(argv[1], "rbf_identify_fuzz", "skl94.rbf", rbf);
    }
    PGM_FUZZ::write_seed(argv[1], "hps_handoff_fuzz", "one.txt",
                         std::string("#hps_0@handoff/emif.pre.xml;handoff/hps.pre.h;"));
    PGM_FUZZ::write_seed(argv[1], "hps_handoff_fuzz", "two.txt", std::string("#a@x/1.pre.h;#b@y/2.pre.h;tail"));
    PGM_FUZZ::write_seed(argv[1], "hps_handoff_fuzz", "id.txt",
                         std::string("Do not change the content of this file\nMD5 : 0123456789abcdef0123456789abcdef\n"
                                     "CRC32 : 0xE0983C8E\n"));
    PGM_FUZZ::write_seed(argv[1], "devprog_fuzz", "all.json", std::string(R"({"icd_device": "FSK66", "icd_version": "1",
 "sections": {"OPTION": {"dimension": 128}, "CRAM": {"dimension": {"data": 32, "add": 1024},
 "spare": [{"start": 7, "rows": 2}]}, "ERAM": {"dimension": {"data": 8, "add": 16}},
 "IO_CSR": {"dimension": [8, 16], "order": [1, 0]}, "AUX_CSR": {"dimension": [4], "order": [0]}}})"));
    PGM_FUZZ::write_seed(argv[1], "devprog_fuzz", "escapes.json",
                         std::string("{\"icd_device\": \"a\\u00e9\\n\", \"x\": [1.5e3, -2, true, null]}"));
    // The shipped HLW118 sensitivity definition with a design mask.
    try {
        PDB_ARCHIVE archive;
        archive.open(gen_get_device_db_fullpath() + "/programmer/hlw118");
        const std::vector<std::uint8_t> payload = archive.read_segment(".seu", ".ddb");
        // Low byte first, the order in which the sensitivity target puts the length together
        // again.
        std::vector<std::uint8_t> seed = {std::uint8_t(payload.size()), std::uint8_t(payload.size() >> 8)};
        seed.insert(seed.end(), payload.begin(), payload.end());
        // Adds 1536 mask bytes, of which every 37th, starting with the first, has two bits set.
        for (int i = 0; i < 32 * 384 / 8; ++i) seed.push_back(i % 37 == 0 ? 0x11 : 0);
        // A longer payload would not fit the two-byte length, and the target would split it from
        // the mask at the wrong place.
        if (payload.size() < 0x10000) PGM_FUZZ::write_seed(argv[1], "sensitivity_fuzz", "hlw118", seed);
    } catch (const PDB_EXCEPTION&) {
        return 1;
    }
    return 0;
}
