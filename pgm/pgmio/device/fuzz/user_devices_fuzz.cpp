// The user-defined device file (setting user_defined_device_file): read
// beside the shipped parts file into a new device index.
#include <cstdlib>
#include <fstream>
#include <string>

#include "core_settings.h"
#include "device_index_fuzz.h"
#include "pgm_fuzz_support.h"

namespace {

// Once per process, the shipped parts file cut to its first devices: the
// index rebuilt for every input then reads a few shipped lines besides the
// input instead of the whole device list, which this target does not test.
void use_short_parts_file()
{
    static bool done = false;
    if (done) return;
    done = true;
    const char* devdb = std::getenv("BRENMOR_DEVDB_DIR");
    std::ifstream in(std::string(devdb ? devdb : ".") + "/pgm_parts.txt");
    std::string kept, line;
    int devices = 0;
    while (devices < 8 && std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') ++devices;
        kept += line + "\n";
    }
    PGM_FUZZ::devdb_with("pgm_parts.txt", reinterpret_cast<const uint8_t*>(kept.data()), kept.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    use_short_parts_file();
    const std::string path = PGM_FUZZ::write_input(data, size, "user_devices.txt");
    cfg_set_value("user_defined_device_file", path);
    PGM_FUZZ::walk_device_index();
    return 0;
}
