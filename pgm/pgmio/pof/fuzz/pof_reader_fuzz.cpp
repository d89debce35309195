// The POF-family reader with its packet container. Input: one byte that
// picks the device (among those with programming records), one byte that
// picks the file kind, then the file. The terminator's check value is set
// to match (a file with a wrong one is refused before anything else runs).
#include "pgm_fuzz_support.h"
#include "pgm_packet_builder.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pof_fuzz_devices.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_side_files_export.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size < 2) return 0;
    const std::vector<PGM_FUZZ::POF_CHOICE>& choices = PGM_FUZZ::pof_choices();
    if (choices.empty()) return 0;
    const PGM_FUZZ::POF_CHOICE& choice = choices[(size_t(data[0]) << 8 | data[1]) % choices.size()];
    PGM_FUZZ::Bytes file(data + 2, data + size);
    PGM_FUZZ::fix_check_value(file);
    const std::string path = PGM_FUZZ::write_input(file.data(), file.size(), "input." + choice.kind);

    PGMIO_POFIO pofio(choice.device, choice.kind);
    PGMIO_BITFIELD* image = nullptr;
    PGMIO_SENSITIVITY_MAP* map = nullptr;
    PGMIO_PR_MASK* pr = nullptr;
    PGMIO_REGION_MASK* region = nullptr;
    const bool ok = pofio.read_pof(path, &image, &map, &pr, &region);
    if (!ok && (image || map || pr || region)) __builtin_trap();  // a refused file hands nothing out
    delete image;
    delete map;
    delete pr;
    delete region;
    return 0;
}
