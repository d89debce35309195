// HPS fuse settings: any sequence of lines leaves settings that the fuse run
// can use (boot fuses only in named fields, a key of 4, 6 or 8 words, a
// lockout of 0 to 3), and a settings file of any content reads without a
// crash.
#include "bpgm_cmd.h"
#include "pgm_fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string text(reinterpret_cast<const char*>(data), size);
    BPGM_HPS_FUSE_SETTINGS settings;
    std::string device;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!parse_hps_fuse_line(line, device, settings)) break;
    if ((settings.boot_fuse_word & 0xF800F000u) != 0 || settings.uaf_lockout > 3) std::abort();
    if (settings.word_count != 0 && settings.word_count != 4 && settings.word_count != 6 && settings.word_count != 8)
        std::abort();
    if (settings.key_bytes.size() != size_t{settings.word_count} * 8) std::abort();

    char path[] = "/tmp/hps_fuse_fuzz.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (written) {
        BPGM_HPS_FUSE_SETTINGS read;
        std::string name;
        read_hps_fuse_file(path, name, read);
    }
    unlink(path);
    return 0;
}
