// The tagged second-generation file readers. Input: one byte that picks the
// reading listener (SRAM object, mask, partial mask, metadata, the dumper or
// a copy into the writer), then the file. The terminator's check value is set
// to match, so that the packets themselves are explored.
#include "pgm_fuzz_support.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_pof_fuzz_devices.h"

#include "core_fileio.h"

#include <memory>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size < 1) return 0;
    const int which = data[0] % 6;
    PGM_FUZZ::Bytes file(data + 1, data + size);
    PGM_FUZZ::fix_check_value(file);
    const std::string path = PGM_FUZZ::write_input(file.data(), file.size(), "input.sof");
    const FIO_PATH input(path);

    std::unique_ptr<PGMIO_IPOF2_IO> io(pgmio_pof2_get_factory()->create_io());
    std::unique_ptr<PGMIO_IPOF2_METADATA> meta(io->create_metadata());
    std::unique_ptr<PGMIO_IPOF2_DATA> image(io->create_data());
    std::unique_ptr<PGMIO_IPOF2_MASK> mask(io->create_mask_data());
    bool ok = false;
    switch (which) {
        case 0:
            ok = io->read_sof(input, *meta, *image, nullptr);
            break;
        case 1:
            ok = io->read_mask(input, *meta, *mask);
            if (ok) mask->finish(false);
            break;
        case 2:
            ok = io->read_pmsf(input, *meta, *image, *mask, nullptr);
            if (ok) mask->finish(false);
            break;
        case 3:
            ok = io->read_metadata(input, *meta);
            break;
        case 4: {
            std::ostringstream out;
            std::unique_ptr<PGMIO_IPOF2_LISTENER> dumper(io->get_parser().create_dumper(out, 0));
            ok = io->get_parser().parse(input, *dumper, nullptr);
            break;
        }
        default: {
            std::unique_ptr<PGMIO_IPOF2_LISTENER> writer(
                io->get_parser().create_writer(FIO_PATH(PGM_FUZZ::temp_dir() + "/copy.sof"), false));
            if (writer) ok = io->get_parser().parse(input, *writer, nullptr);
            break;
        }
    }
    // An accepted SRAM object file always carries its finished image.
    if (ok && (which == 0 || which == 2) && image->get_bitfield() == nullptr) __builtin_trap();
    return 0;
}
