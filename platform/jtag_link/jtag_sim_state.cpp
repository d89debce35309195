// Files of the simulated devices' non-volatile contents.
#include "jtag_sim_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "core_fileio.h"

// Loads and stores one device's image as a whole file: the reader tells a file that does not exist
// yet from one that fails to open, and the writer fills a temporary file beside the target and
// renames it over the old one, so a failed write leaves the earlier image in place.
bool pji_sim_read_state_file(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& image,
                             bool* found, std::string* error)
{
    image.clear();
    *found = false;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (errno == ENOENT) return true;  // nothing stored yet
        if (error) *error = path + ": the file cannot be read";
        return false;
    }
    *found = true;
    char buffer[65536];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        image.insert(image.end(), buffer, buffer + file.gcount());
        if (image.size() > limit) break;
    }
    return true;
}

bool pji_sim_write_state_file(const std::string& path, const std::vector<std::uint8_t>& image, const std::string& what,
                              std::string* error)
{
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && fio_write_all(fd, image.data(), image.size());
    if (fd >= 0) {
        // The calls stand before "&& ok" so that fsync and close run even after a failed write;
        // the descriptor is then closed either way, and the bytes are flushed before the rename
        // replaces the old file.
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
    }
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        if (fd >= 0) std::remove(temp.c_str());
        if (error) *error = path + ": " + what + " cannot be written (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}
