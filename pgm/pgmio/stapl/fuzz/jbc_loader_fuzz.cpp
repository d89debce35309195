// The byte-code file loader: a .jbc file read into a programming image and
// checked, then asked for its device; an image is handed out only for a
// file that was read whole and passed its checks.
#include <cstdint>
#include <memory>
#include <string>

#include "pgm_fuzz_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_jbi_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string path = PGM_FUZZ::write_input(data, size, "input.jbc");
    PGMIO_JBI_DATA loader;
    PGMIO_BITFIELD* loaded = nullptr;
    std::int64_t file_time = 0;
    const bool ok = loader.load_jam_file(path, &file_time, &loaded);
    std::unique_ptr<PGMIO_BITFIELD> image(loaded);
    if (!ok) {
        if (image) __builtin_trap();  // a refused file hands out no image
        return 0;
    }
    std::string name;
    (void)loader.precheck_jam_file(&name);
    (void)loader.check_jam_file(path, image.get());
    const PGMIO_JBI_DATA copy(loader);
    (void)copy.precheck_jam_file(&name);
    return 0;
}
