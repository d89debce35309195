// Files of the simulated devices' non-volatile contents.
#include "jtag_sim_state.h"
#include "core_fileio_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <unistd.h>

#include "core_fileio.h"
#include "core_messages.h"
#include "core_settings.h"

#include <sys/stat.h>

bool pji_sim_read_state_file(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& image,
                             bool* found, std::string* error)
{
    image.clear();
    *found = false;
    // Mended: a FIFO or device as a state file blocked or was read without end.
    if (const std::string refused = fio_check_input_file(path, limit + 1); !refused.empty()) {
        if (error) *error = refused;
        return false;
    }
    auto refuse = [&](int reason) {
        if (error) *error = fio_quote_excerpt(path, 1024) + ": the file cannot be read (" + std::strerror(reason) + ")";
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? true : refuse(errno);  // a missing file: nothing stored yet
    *found = true;
    // Read into storage of the file's size (a device's flash can be a
    // gigabyte); a file that grows meanwhile is read up to one byte past
    // the limit, so that the caller still sees it as too large.
    struct stat info {};
    const std::uint64_t size = ::fstat(fd, &info) == 0 && info.st_size > 0 ? std::uint64_t(info.st_size) : 0;
    image.resize(static_cast<std::size_t>(std::min(size, limit + 1)));
    std::size_t have = 0;
    bool ok = true;
    for (;;) {
        if (have == image.size()) {
            if (image.size() > limit) break;
            image.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, image.size() + 65536)));
        }
        const ssize_t n = ::read(fd, image.data() + have, image.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    const int read_errno = errno;
    ::close(fd);
    image.resize(have);
    return ok || refuse(read_errno);
}

bool pji_sim_write_state_file(const std::string& path, const std::vector<std::uint8_t>& image, const std::string& what,
                              std::string* error)
{
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && fio_write_all(fd, image.data(), image.size());
    if (fd >= 0) {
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

void pji_sim_load_state(const std::string& path, std::uint64_t limit,
                        const std::function<bool(const std::vector<std::uint8_t>&, std::string*)>& take,
                        const std::string& erased, std::vector<std::uint8_t>& saved)
{
    if (path.empty()) return;
    std::vector<std::uint8_t> image;
    bool found = false;
    std::string error;
    if (!pji_sim_read_state_file(path, limit, image, &found, &error)) {
        pji_sim_report_state(error + erased);
    } else if (found && !take(image, &error)) {
        pji_sim_report_state(path + ": " + error + erased);
    } else if (found) {
        saved = std::move(image);
    }
}

void pji_sim_save_state(const std::string& path, std::vector<std::uint8_t> image, const std::string& what,
                        std::vector<std::uint8_t>& saved)
{
    if (path.empty() || image == saved) return;
    std::string error;
    if (!pji_sim_write_state_file(path, image, what, &error)) {
        pji_sim_report_state(error);
        return;
    }
    saved = std::move(image);
}

namespace {

constexpr unsigned WPJI_SIM_STATE_FILE = 310302;
const unsigned k_ids[] = {WPJI_SIM_STATE_FILE};
const MSG_POST_TYPE k_types[] = {MSG_POST_TYPE_WARNING};
const MSG_ID_REGISTRAR k_registrar(k_ids, k_types, 1);

// Makes the folder and the folders above it that do not exist yet, each
// readable by its owner only.
void make_owner_folders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
}

}  // namespace

std::string pji_sim_state_dir(const std::string& dir)
{
    std::string path = dir;
    if (path.empty()) {
        const std::string config = cfg_get_user_config_dir();
        if (config.empty()) return std::string();
        // Mended: a configuration folder whose parent did not exist yet left
        // the simulated devices without their state folder.
        make_owner_folders(config);
        path = config + "/jtag_sim_state";
    }
    // Mended: a folder that could not be made was reported without the
    // system's reason, and a file in its place passed as the folder (each
    // state file then failed on its own).
    if (::mkdir(path.c_str(), 0700) != 0) {
        const int error = errno;
        struct stat info {};
        if (error != EEXIST || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            // Mended: every device of a chain asks for the folder, so one bad
            // folder gave the same warning once per device; it is given once.
            static std::mutex reported_lock;
            static std::set<std::string> reported;
            const std::lock_guard<std::mutex> lock(reported_lock);
            if (reported.insert(path).second)
                pji_sim_report_state(path + ": the state folder cannot be made (" +
                                     std::strerror(error == EEXIST ? ENOTDIR : error) + ")");
            return std::string();
        }
    }
    return path;
}

void pji_sim_report_state(const std::string& text)
{
    MSG_W msg;
    msg.fill_args("Simulated device state: %1!s!/WPJI_SIM_STATE_FILE", text);
    msg.set_id(WPJI_SIM_STATE_FILE);
    msg.post();
}
