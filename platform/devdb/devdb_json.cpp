#include "devdb_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr off_t MAX_DATA_FILE_BYTES = 64 * 1024 * 1024;

// The whole file in one buffer of its size (a small run reads several of
// these files; growing a stream's buffer and copying it out cost more than
// the parse). False when it cannot be read; too_large when above the limit.
bool read_whole_file(const std::string& path, std::string& text, bool& too_large)
{
    too_large = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        if (st.st_size > MAX_DATA_FILE_BYTES) {
            ::close(fd);
            too_large = true;
            return true;
        }
        text.reserve(static_cast<size_t>(st.st_size));
    }
    char block[8192];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (text.size() + static_cast<size_t>(n) > static_cast<size_t>(MAX_DATA_FILE_BYTES)) {
            ::close(fd);
            too_large = true;
            return true;
        }
        text.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace

DEVDB_JSON_STATUS devdb_read_json_object(const std::string& path, nlohmann::json& root)
{
    std::string text;
    bool too_large = false;
    if (!read_whole_file(path, text, too_large)) return DEVDB_JSON_STATUS::UNREADABLE;
    if (too_large) return DEVDB_JSON_STATUS::INVALID;
    nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return DEVDB_JSON_STATUS::INVALID;
    root = std::move(parsed);
    return DEVDB_JSON_STATUS::OK;
}

const char* devdb_json_status_text(DEVDB_JSON_STATUS status)
{
    switch (status) {
        case DEVDB_JSON_STATUS::OK:
            return "";
        case DEVDB_JSON_STATUS::UNREADABLE:
            return "the file cannot be read";
        case DEVDB_JSON_STATUS::INVALID:
            return "the file is not a valid JSON object";
    }
    return "";
}
