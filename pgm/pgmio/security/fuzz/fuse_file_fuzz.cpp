// The fuse parameter file reader: the input is a fuse file as a user gives
// it, read into the fuse model of a device-manager FPGA with and without the
// checking flag, then written back and read again.
#include <cstdio>

#include "pgm_fuzz_support.h"
#include "pgmio_device_export.h"
#include "pgmio_security_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size > (1u << 16)) return 0;
    static const DIZ_IVOICE* devices[] = {DIZ_IVOICE_INDEX::lookup_device("SKL94"),
                                          DIZ_IVOICE_INDEX::lookup_device("GLM196")};
    const std::string path = PGM_FUZZ::write_input(data, size, "input.fuse");
    const std::string out = PGM_FUZZ::temp_dir() + "/output.fuse";
    for (const DIZ_IVOICE* device : devices) {
        if (device == nullptr) __builtin_trap();  // the shipped database lists both
        PGMIO_FUSE fuse;
        fuse.init(device);
        uint32_t c[6];
        for (bool check : {false, true}) {
            if (!fuse.read_fuse_file(path, check)) continue;
            fuse.get_fuse_vab_counters(c[0], c[1], c[2], c[3], c[4], c[5]);
            fuse.get_fuse_security_options();
            fuse.get_fuse_crc_program();
            // What was read writes out, and the written file reads again.
            if (fuse.write_fuse_file(out) && !fuse.read_fuse_file(out, true)) __builtin_trap();
        }
        std::remove(out.c_str());
    }
    return 0;
}
