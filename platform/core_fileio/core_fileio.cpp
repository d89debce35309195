// Paths, file-system operations and binary files.
#include "core_fileio.h"
#include "core_fileio_input.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <istream>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <vector>

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// FIO_PATH
// ---------------------------------------------------------------------------

FIO_PATH::FIO_PATH(const char* text)
{
    assign(text ? std::string(text) : std::string());
}
FIO_PATH::FIO_PATH(const std::string& text)
{
    assign(text);
}

FIO_PATH& FIO_PATH::operator=(const char* text)
{
    assign(text ? std::string(text) : std::string());
    return *this;
}

FIO_PATH& FIO_PATH::operator=(const std::string& text)
{
    assign(text);
    return *this;
}

void FIO_PATH::assign(const std::string& text)
{
    if (text.empty()) {
        m_full.clear();
        return;
    }
    fs::path p(text);
    if (p.is_relative()) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        if (!ec) p = cwd / p;
    }
    std::string full = p.lexically_normal().string();
    // "/a/b/.." normalises to "/a/"; keep the root as "/".
    m_full = full.empty() ? text : full;
}

std::string FIO_PATH::full_directory() const
{
    if (m_full.empty()) return std::string();
    std::size_t slash = m_full.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return m_full.substr(0, slash + 1);
}

bool FIO_PATH::has_directory() const
{
    return !full_directory().empty();
}

std::string FIO_PATH::filename() const
{
    std::size_t slash = m_full.find_last_of('/');
    return slash == std::string::npos ? m_full : m_full.substr(slash + 1);
}

FIO_PATH& FIO_PATH::filename(const std::string& name)
{
    std::string dir = full_directory();
    assign(dir + name);
    return *this;
}

namespace {
// Position of the extension's dot in a file name, npos when none. A name's
// leading dot (".profile") and the names "." and ".." have no extension.
std::size_t extension_dot(const std::string& name)
{
    if (name == "." || name == "..") return std::string::npos;
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return std::string::npos;
    return dot;
}
}  // namespace

std::string FIO_PATH::extension() const
{
    std::string name = filename();
    std::size_t dot = extension_dot(name);
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string FIO_PATH::base() const
{
    std::string name = filename();
    std::size_t dot = extension_dot(name);
    return dot == std::string::npos ? name : name.substr(0, dot);
}

FIO_PATH& FIO_PATH::extension(const std::string& ext)
{
    std::string name = filename();
    if (name.empty()) return *this;
    std::string stem = base();
    std::string clean = (!ext.empty() && ext[0] == '.') ? ext.substr(1) : ext;
    m_full = full_directory() + stem + (clean.empty() ? "" : "." + clean);
    return *this;
}

FIO_PATH& FIO_PATH::extension(const std::string& ext, const std::string& suffix)
{
    if (filename().empty()) return *this;
    if (!suffix.empty()) base(base() + "_" + suffix);
    return extension(ext);
}

FIO_PATH& FIO_PATH::base(const std::string& new_base)
{
    if (filename().empty()) return *this;
    std::string ext = extension();
    std::string name = new_base + (ext.empty() ? "" : "." + ext);
    return filename(name);
}

std::size_t FIO_PATH::levels() const
{
    std::size_t count = 0;
    for (const fs::path& part : fs::path(m_full).relative_path())
        if (!part.empty()) ++count;
    return count;
}

std::string FIO_PATH::operator[](std::size_t index) const
{
    std::size_t i = 0;
    for (const fs::path& part : fs::path(m_full).relative_path()) {
        if (part.empty()) continue;
        if (i++ == index) return part.string();
    }
    return std::string();
}

bool FIO_PATH::operator==(const std::string& text) const
{
    return *this == FIO_PATH(text);
}
bool FIO_PATH::operator==(const char* text) const
{
    return *this == FIO_PATH(text);
}

std::ostream& operator<<(std::ostream& os, const FIO_PATH& path)
{
    return os << path.fullpath();
}

// ---------------------------------------------------------------------------
// FIO_FILE_SYSTEM
// ---------------------------------------------------------------------------

bool FIO_FILE_SYSTEM::exists(const char* path)
{
    if (!path || !*path) return false;
    struct stat info;
    return ::stat(path, &info) == 0;
}
bool FIO_FILE_SYSTEM::exists(const std::string& path)
{
    return exists(path.c_str());
}
bool FIO_FILE_SYSTEM::exists(const FIO_PATH& path)
{
    return exists(path.c_str());
}

bool FIO_FILE_SYSTEM::status(const char* path, FIO_STAT* info)
{
    if (!path || !*path || !info) return false;
    struct stat tmp;
    if (::stat(path, &tmp) != 0) return false;
    *info = tmp;
    return true;
}
bool FIO_FILE_SYSTEM::status(const std::string& path, FIO_STAT* info)
{
    return status(path.c_str(), info);
}
bool FIO_FILE_SYSTEM::status(const FIO_PATH& path, FIO_STAT* info)
{
    return status(path.c_str(), info);
}

bool FIO_FILE_SYSTEM::is_directory(const std::string& path)
{
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FIO_FILE_SYSTEM::copy(const FIO_PATH& source, const FIO_PATH& destination, bool overwrite, bool keep_time)
{
    if (source.empty() || destination.empty() || source == destination) return false;
    struct stat src_info;
    if (::stat(source.c_str(), &src_info) != 0 || !S_ISREG(src_info.st_mode)) return false;
    if (!overwrite && exists(destination)) return false;

    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    std::string temp;
    int out = fio_create_temp_beside(destination.fullpath(), temp);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (got == 0) break;
        if (!fio_write_all(out, buffer, static_cast<std::size_t>(got))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    if (ok && keep_time) {
        struct timespec times[2] = {src_info.st_atim, src_info.st_mtim};
        ok = ::futimens(out, times) == 0;
    }
    if (::close(out) != 0) ok = false;
    if (!ok) {
        fio_discard_temp(temp);
        return false;
    }
    return fio_commit_temp(temp, destination.fullpath());
}

bool FIO_FILE_SYSTEM::remove(const FIO_PATH& path)
{
    return !path.empty() && ::remove(path.c_str()) == 0;
}

bool FIO_FILE_SYSTEM::rename(const FIO_PATH& from, const FIO_PATH& to)
{
    return !from.empty() && !to.empty() && ::rename(from.c_str(), to.c_str()) == 0;
}

std::string fio_get_unc_full_path(const FIO_PATH& path)
{
    return path.fullpath();
}
std::string fio_get_unc_full_path(const std::string& path)
{
    return FIO_PATH(path).fullpath();
}
std::string fio_get_unc_full_path(const char* path)
{
    return FIO_PATH(path).fullpath();
}

namespace {

// The problem of a file that stat describes, as " is ..." after its name;
// "" when it is a regular file within max_bytes.
std::string file_kind_problem(const struct stat& info, std::uint64_t max_bytes)
{
    const char* kind = nullptr;
    if (S_ISDIR(info.st_mode))
        kind = "a folder";
    else if (S_ISFIFO(info.st_mode))
        kind = "a FIFO";
    else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        kind = "a device";
    else if (S_ISSOCK(info.st_mode))
        kind = "a socket";
    else if (!S_ISREG(info.st_mode))
        kind = "a special file";
    if (kind) return std::string(" is ") + kind + ", not a regular file";
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > max_bytes)
        return " is " + std::to_string(size) + " bytes, more than the " + std::to_string(max_bytes) +
               " this kind of file can need";
    return "";
}

// Why an output may not be written over the file at target (the end of its
// links, from fio_output_target): 0 when nothing is there, or a regular file
// or a link that is not followed (it is replaced); EISDIR for a folder;
// k_special_output for a FIFO, a device or a socket, which a rename would
// replace by a regular file. info tells what is there (st_mode 0: nothing).
constexpr int k_special_output = EPERM;
int output_target_error(const std::string& target, struct stat& info)
{
    if (::lstat(target.c_str(), &info) != 0) info.st_mode = 0;
    if (info.st_mode == 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return 0;
    return S_ISDIR(info.st_mode) ? EISDIR : k_special_output;
}

// The file that writing an output at path replaces: path itself, or, when
// path is a symbolic link owned by the user (or root), the file its chain of
// links ends at (which need not exist yet); empty for a loop of links. Links
// of other users are not followed.
std::string fio_output_target(const std::string& path)
{
    std::string current = path;
    // A chain of links longer than the system's own limit is a loop.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        // A link someone else made (in a shared folder) is not written
        // through: the output replaces the link as a plain rename does.
        if (info.st_uid != ::geteuid() && info.st_uid != 0) return current;
        std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return current;
        const std::filesystem::path target(std::string(buffer.data(), static_cast<std::size_t>(n)));
        current = target.is_absolute() ? target.string()
                                        : (std::filesystem::path(current).parent_path() / target).string();
    }
    return "";
}

// The reason an output at path failed with error, for a message naming it:
// what is there when a FIFO, a device or a socket was refused ("it is a
// FIFO, not a regular file"), otherwise the system's reason.
std::string output_failure_reason(const std::string& path, int error)
{
    struct stat info;
    if (error == k_special_output) {
        const std::string target = fio_output_target(path);
        if (!target.empty() && output_target_error(target, info) == k_special_output)
            return "it" + file_kind_problem(info, UINT64_MAX);
    }
    return std::strerror(error);
}

}  // namespace

namespace {

// The temporary files made beside outputs and not yet committed or discarded.
struct PENDING_TEMPS {
    std::mutex lock;
    std::set<std::string> names;
    std::set<std::string> folders;  // removed with their contents

    // Removes every name and folder; the caller holds the lock.
    void remove_all()
    {
        for (const std::string& name : names) ::unlink(name.c_str());
        names.clear();
        for (const std::string& folder : folders) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        folders.clear();
    }
};

PENDING_TEMPS& pending_temps()
{
    static PENDING_TEMPS* pending = new PENDING_TEMPS;  // never destroyed: used until the process ends
    return *pending;
}

void forget_temp(const std::string& name)
{
    PENDING_TEMPS& p = pending_temps();
    std::lock_guard<std::mutex> guard(p.lock);
    p.names.erase(name);
}

// Creates a new file (never an existing one) and lists it for removal in one
// step, under the list's lock: a stop that holds the lock keeps the file from
// being made, so it never finds the file made but not listed.
int create_listed(const std::string& name, mode_t mode)
{
    PENDING_TEMPS& p = pending_temps();
    std::lock_guard<std::mutex> guard(p.lock);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) p.names.insert(name);
    return fd;
}

std::atomic<void (*)(const char*)> g_stop_point{nullptr};

void at_stop_point(const char* moment)
{
    if (void (*point)(const char*) = g_stop_point.load()) point(moment);
}

}  // namespace

void fio_set_stop_point_for_tests(void (*point)(const char* moment))
{
    g_stop_point = point;
}

void fio_discard_temp(const std::string& temp_name)
{
    // The caller names the failure that made it discard the file.
    const int error = errno;
    ::unlink(temp_name.c_str());
    forget_temp(temp_name);
    errno = error;
}

std::string fio_output_error_text(const std::string& path, int error)
{
    return error != 0 ? path + ": " + output_failure_reason(path, error) : path;
}

void fio_remove_pending_temps()
{
    PENDING_TEMPS& p = pending_temps();
    // A report from inside a holder of the lock must not wait for it.
    std::unique_lock<std::mutex> guard(p.lock, std::try_to_lock);
    if (!guard.owns_lock()) return;
    p.remove_all();
}

bool fio_write_whole_file(const std::string& path, const void* data, std::size_t size, std::string* error,
                          bool owner_only)
{
    std::string temp;
    const int fd = fio_create_temp_beside(path, temp);
    const auto fail = [&](int code) {
        if (error) *error = "'" + fio_quote_excerpt(path, 1024) + "': " + output_failure_reason(path, code);
        errno = code;
        return false;
    };
    if (fd < 0) return fail(errno);
    bool ok = (!owner_only || ::fchmod(fd, S_IRUSR | S_IWUSR) == 0) && fio_write_all(fd, data, size) &&
              ::fsync(fd) == 0;
    const int code = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        fio_discard_temp(temp);
        return fail(code != 0 ? code : EIO);
    }
    if (!fio_commit_temp(temp, path)) return fail(errno);
    return true;
}

void fio_track_partial_output(const std::string& path)
{
    if (path.empty()) return;
    PENDING_TEMPS& p = pending_temps();
    std::lock_guard<std::mutex> guard(p.lock);
    p.names.insert(path);
}

void fio_forget_partial_output(const std::string& path)
{
    forget_temp(path);
}

void fio_remove_pending_temps_for_exit()
{
    PENDING_TEMPS& p = pending_temps();
    p.lock.lock();  // kept: the process ends
    p.remove_all();
}

void fio_track_temp_folder(const std::string& path)
{
    if (path.empty()) return;
    PENDING_TEMPS& p = pending_temps();
    std::lock_guard<std::mutex> guard(p.lock);
    p.folders.insert(path);
}

int fio_create_tracked_file(const std::string& path)
{
    return create_listed(path, 0600);
}

int fio_make_tracked_temp(std::string& pattern, int suffix_length)
{
    // Made under the list's lock: a stop that holds it keeps the file from being made.
    PENDING_TEMPS& p = pending_temps();
    std::lock_guard<std::mutex> guard(p.lock);
    const int fd = ::mkstemps(pattern.data(), suffix_length);
    if (fd >= 0) p.names.insert(pattern);
    return fd;
}

bool fio_make_tracked_temp_folder(std::string& pattern)
{
    PENDING_TEMPS& p = pending_temps();
    std::lock_guard<std::mutex> guard(p.lock);
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    p.folders.insert(pattern);
    return true;
}

void fio_forget_temp_folder(const std::string& path)
{
    PENDING_TEMPS& p = pending_temps();
    std::lock_guard<std::mutex> guard(p.lock);
    p.folders.erase(path);
}

int fio_create_temp_beside(const std::string& link_or_target, std::string& temp_name)
{
    // The temporary file lies beside the file that is finally replaced, so
    // that the rename stays within one folder (and one file system).
    const std::string target = fio_output_target(link_or_target);
    if (target.empty()) {
        errno = link_or_target.empty() ? ENOENT : ELOOP;
        return -1;
    }
    // Mended: a FIFO or a device at the output's name (or its links' end) was
    // replaced by a regular file; it is refused untouched, never opened.
    struct stat existing;
    if (const int refused = output_target_error(target, existing); refused != 0) {
        errno = refused;
        return -1;
    }
    const bool replaces_file = S_ISREG(existing.st_mode);
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target + ".tmp";
        for (int i = 0; i < 8; ++i) name += alphabet[rng() % (sizeof alphabet - 1)];
        // Mended: a stop taken between the open and the listing left the file behind.
        const int fd = create_listed(name, 0666);
        if (fd >= 0) {
            // Mended: a replaced output lost its permission bits; it keeps
            // them (not set-id ones). A writer of secrets narrows them after.
            if (replaces_file) ::fchmod(fd, existing.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
            temp_name = name;
            at_stop_point("created");
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

std::string fio_check_input_file(const std::string& path, std::uint64_t max_bytes)
{
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return "";
    const std::string problem = file_kind_problem(info, max_bytes);
    return problem.empty() ? problem : "'" + fio_quote_excerpt(path, 1024) + "'" + problem;
}

std::string fio_input_file_problem(const std::string& path, std::uint64_t max_bytes)
{
    struct stat info;
    if (path.empty()) return std::strerror(ENOENT);
    if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
    if (std::string problem = file_kind_problem(info, max_bytes); !problem.empty()) return "it" + problem;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return "";
}

std::string fio_input_error_text(const std::string& path, std::uint64_t max_bytes)
{
    const std::string problem = fio_input_file_problem(path, max_bytes);
    const std::string name = fio_quote_excerpt(path, 1024);
    return problem.empty() ? name : name + ": " + problem;
}

bool fio_open_input(std::ifstream& in, const std::string& path, std::uint64_t max_bytes, std::string* reason,
                    std::ios::openmode mode)
{
    std::string refused = fio_check_input_file(path, max_bytes);
    if (refused.empty()) {
        in.open(path, mode | std::ios::in);
        if (in.is_open()) return true;
        refused = "'" + fio_quote_excerpt(path, 1024) + "': " + std::strerror(errno);
    }
    if (reason) *reason = refused;
    return false;
}

bool fio_same_file(const std::string& a, const std::string& b)
{
    struct stat first;
    struct stat second;
    if (a.empty() || b.empty() || ::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string fio_quote_excerpt(const std::string& text, std::size_t max_bytes, bool keep_line_breaks)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    const std::size_t n = std::min(text.size(), max_bytes);
    out.reserve(n + 3);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool line_break = c == '\n' || c == '\t' || c == '\r';
        if ((c < 0x20 && !(keep_line_breaks && line_break)) || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (n < text.size()) out += "...";
    return out;
}

bool fio_write_all(int fd, const void* data, std::size_t n)
{
    const char* bytes = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t put = ::write(fd, bytes, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool fio_commit_temp(const std::string& temp_name, const std::string& link_or_target)
{
    // Mended: an output path that is a symbolic link was replaced by a
    // regular file; the link's target is written instead and the link kept.
    const std::string target = fio_output_target(link_or_target);
    at_stop_point("committing");
    // Mended: a stop taken between the unlisting and the rename left the temporary file.
    // Renamed (or removed) and unlisted under the lock: nothing is renamed after a stop.
    PENDING_TEMPS& p = pending_temps();
    std::lock_guard<std::mutex> guard(p.lock);
    p.names.erase(temp_name);
    // Mended: the rename replaced a FIFO or a device; looked at again for one put there since.
    struct stat existing;
    int error = output_target_error(target, existing);
    if (error == 0 && ::rename(temp_name.c_str(), target.c_str()) == 0) return true;
    if (error == 0) error = errno;
    ::unlink(temp_name.c_str());
    errno = error;
    return false;
}

// ---------------------------------------------------------------------------
// FIO_BIN_IFILE
// ---------------------------------------------------------------------------

FIO_BIN_IFILE::FIO_BIN_IFILE(std::istream& in) : m_stream(&in) {}

FIO_BIN_IFILE::FIO_BIN_IFILE(const FIO_PATH& path)
{
    open(path);
}

FIO_BIN_IFILE::~FIO_BIN_IFILE()
{
    close();
}

bool FIO_BIN_IFILE::open(const FIO_PATH& path)
{
    close();
    m_fail = false;
    // Only a regular file: a FIFO or a device would block or never end.
    FIO_STAT info;
    if (path.empty() || (FIO_FILE_SYSTEM::status(path, &info) && !S_ISREG(info.st_mode))) {
        m_fail = true;
        return false;
    }
    m_file = std::fopen(path.c_str(), "rb");
    m_fail = m_file == nullptr;
    return !m_fail;
}

void FIO_BIN_IFILE::close()
{
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    m_stream = nullptr;
}

bool FIO_BIN_IFILE::eof() const
{
    if (m_file) return std::feof(m_file) != 0 || tell() >= size();
    if (m_stream) return m_stream->eof() || m_stream->peek() == std::char_traits<char>::eof();
    return true;
}

std::size_t FIO_BIN_IFILE::read_some(void* buffer, std::size_t n)
{
    if (n == 0 || !buffer) return 0;
    if (m_file) return std::fread(buffer, 1, n, m_file);
    if (m_stream) {
        m_stream->read(static_cast<char*>(buffer), static_cast<std::streamsize>(n));
        std::size_t got = static_cast<std::size_t>(m_stream->gcount());
        if (got < n) m_stream->clear(m_stream->rdstate() & ~std::ios::failbit);
        return got;
    }
    return 0;
}

bool FIO_BIN_IFILE::read(void* buffer, std::size_t n)
{
    if (m_fail || !is_open() || (n > 0 && !buffer)) {
        m_fail = true;
        return false;
    }
    if (read_some(buffer, n) != n) {
        m_fail = true;
        return false;
    }
    return true;
}

template <class T>
bool FIO_BIN_IFILE::read_le(T& v)
{
    v = 0;
    unsigned char bytes[sizeof(T)];
    if (!read(bytes, sizeof(T))) return false;
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) u = static_cast<U>(u | (static_cast<U>(bytes[i]) << (8 * i)));
    v = static_cast<T>(u);
    return true;
}

bool FIO_BIN_IFILE::read_u8(std::uint8_t& v)
{
    return read_le(v);
}
bool FIO_BIN_IFILE::read_u16(std::uint16_t& v)
{
    return read_le(v);
}
bool FIO_BIN_IFILE::read_u32(std::uint32_t& v)
{
    return read_le(v);
}
bool FIO_BIN_IFILE::read_u64(std::uint64_t& v)
{
    return read_le(v);
}
bool FIO_BIN_IFILE::read_s32(std::int32_t& v)
{
    return read_le(v);
}

FIO_BIN_IFILE& FIO_BIN_IFILE::operator>>(std::uint8_t& v)
{
    read_le(v);
    return *this;
}
FIO_BIN_IFILE& FIO_BIN_IFILE::operator>>(std::int8_t& v)
{
    read_le(v);
    return *this;
}
FIO_BIN_IFILE& FIO_BIN_IFILE::operator>>(char& v)
{
    read_le(v);
    return *this;
}
FIO_BIN_IFILE& FIO_BIN_IFILE::operator>>(std::uint16_t& v)
{
    read_le(v);
    return *this;
}
FIO_BIN_IFILE& FIO_BIN_IFILE::operator>>(std::int16_t& v)
{
    read_le(v);
    return *this;
}
FIO_BIN_IFILE& FIO_BIN_IFILE::operator>>(std::uint32_t& v)
{
    read_le(v);
    return *this;
}
FIO_BIN_IFILE& FIO_BIN_IFILE::operator>>(std::int32_t& v)
{
    read_le(v);
    return *this;
}
FIO_BIN_IFILE& FIO_BIN_IFILE::operator>>(std::uint64_t& v)
{
    read_le(v);
    return *this;
}
FIO_BIN_IFILE& FIO_BIN_IFILE::operator>>(std::int64_t& v)
{
    read_le(v);
    return *this;
}

namespace {
// Position of a stdio file or a stream, 0 when it cannot be told.
std::uint64_t position_of(std::FILE* file)
{
    off_t pos = ::ftello(file);
    return pos < 0 ? 0 : static_cast<std::uint64_t>(pos);
}

std::uint64_t position_of(std::streampos pos)
{
    return pos < 0 ? 0 : static_cast<std::uint64_t>(static_cast<std::streamoff>(pos));
}
}  // namespace

bool FIO_BIN_IFILE::seek(std::uint64_t position)
{
    bool ok = false;
    if (m_file) {
        ok = position <= size() && ::fseeko(m_file, static_cast<off_t>(position), SEEK_SET) == 0;
    } else if (m_stream) {
        m_stream->clear(m_stream->rdstate() & ~std::ios::eofbit);
        m_stream->seekg(static_cast<std::streamoff>(position));
        ok = !m_stream->fail();
    }
    if (!ok) m_fail = true;
    return ok;
}

std::uint64_t FIO_BIN_IFILE::tell() const
{
    if (m_file) return position_of(m_file);
    if (m_stream) return position_of(m_stream->tellg());
    return 0;
}

std::uint64_t FIO_BIN_IFILE::size() const
{
    if (m_file) {
        struct stat info;
        if (::fstat(::fileno(m_file), &info) != 0 || info.st_size < 0) return 0;
        return static_cast<std::uint64_t>(info.st_size);
    }
    if (m_stream) {
        // Ask the stream without disturbing its state: a stream that cannot
        // seek to its end (a decompressing one) reports 0.
        std::ios::iostate state = m_stream->rdstate();
        m_stream->clear();
        std::streampos here = m_stream->tellg();
        std::streampos end = -1;
        if (here >= 0) {
            m_stream->seekg(0, std::ios::end);
            end = m_stream->fail() ? std::streampos(-1) : m_stream->tellg();
            m_stream->clear();
            m_stream->seekg(here);
        }
        m_stream->clear(state);
        return position_of(end);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// FIO_BIN_OFILE
// ---------------------------------------------------------------------------

FIO_BIN_OFILE::FIO_BIN_OFILE(std::ostream& out) : m_stream(&out) {}

FIO_BIN_OFILE::FIO_BIN_OFILE(const FIO_PATH& path)
{
    open(path);
}

FIO_BIN_OFILE::~FIO_BIN_OFILE()
{
    close();
}

bool FIO_BIN_OFILE::open(const FIO_PATH& path)
{
    close();
    m_fail = false;
    m_errno = 0;
    if (path.empty() || FIO_FILE_SYSTEM::is_directory(path.fullpath())) {
        m_errno = path.empty() ? ENOENT : EISDIR;
        m_fail = true;
        return false;
    }
    std::string temp;
    int fd = fio_create_temp_beside(path.fullpath(), temp);
    if (fd < 0) {
        m_errno = errno;
        m_fail = true;
        return false;
    }
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        m_errno = errno;
        ::close(fd);
        fio_discard_temp(temp);
        m_fail = true;
        return false;
    }
    m_target = path.fullpath();
    m_temp = temp;
    return true;
}

bool FIO_BIN_OFILE::close()
{
    bool ok = !m_fail;
    if (m_file) {
        if (std::fflush(m_file) != 0 || std::ferror(m_file)) ok = keep_errno(false);
        if (std::fclose(m_file) != 0) ok = keep_errno(false);
        m_file = nullptr;
        if (ok)
            ok = keep_errno(fio_commit_temp(m_temp, m_target));
        else
            fio_discard_temp(m_temp);
        m_temp.clear();
        m_target.clear();
        if (!ok) m_fail = true;
        return ok;
    }
    if (m_stream) {
        m_stream->flush();
        ok = ok && !m_stream->fail();
        m_stream = nullptr;
        return ok;
    }
    return false;
}

bool FIO_BIN_OFILE::keep_errno(bool ok)
{
    if (!ok && m_errno == 0) m_errno = errno;
    return ok;
}

void FIO_BIN_OFILE::discard()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
        fio_discard_temp(m_temp);
        m_temp.clear();
        m_target.clear();
    }
    m_stream = nullptr;
}

bool FIO_BIN_OFILE::write(const void* buffer, std::size_t n)
{
    if (m_fail || !is_open() || (n > 0 && !buffer)) {
        m_fail = true;
        return false;
    }
    if (n == 0) return true;
    if (m_file) {
        m_fail = !keep_errno(std::fwrite(buffer, 1, n, m_file) == n);
    } else {
        m_stream->write(static_cast<const char*>(buffer), static_cast<std::streamsize>(n));
        if (m_stream->fail()) m_fail = true;
    }
    return !m_fail;
}

template <class T>
bool FIO_BIN_OFILE::write_le(T v)
{
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(v);
    unsigned char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>((u >> (8 * i)) & 0xFF);
    return write(bytes, sizeof(T));
}

bool FIO_BIN_OFILE::write_u8(std::uint8_t v)
{
    return write_le(v);
}
bool FIO_BIN_OFILE::write_u16(std::uint16_t v)
{
    return write_le(v);
}
bool FIO_BIN_OFILE::write_u32(std::uint32_t v)
{
    return write_le(v);
}
bool FIO_BIN_OFILE::write_u64(std::uint64_t v)
{
    return write_le(v);
}
bool FIO_BIN_OFILE::write_s32(std::int32_t v)
{
    return write_le(v);
}

FIO_BIN_OFILE& FIO_BIN_OFILE::operator<<(std::uint8_t v)
{
    write_le(v);
    return *this;
}
FIO_BIN_OFILE& FIO_BIN_OFILE::operator<<(std::int8_t v)
{
    write_le(v);
    return *this;
}
FIO_BIN_OFILE& FIO_BIN_OFILE::operator<<(char v)
{
    write_le(v);
    return *this;
}
FIO_BIN_OFILE& FIO_BIN_OFILE::operator<<(std::uint16_t v)
{
    write_le(v);
    return *this;
}
FIO_BIN_OFILE& FIO_BIN_OFILE::operator<<(std::int16_t v)
{
    write_le(v);
    return *this;
}
FIO_BIN_OFILE& FIO_BIN_OFILE::operator<<(std::uint32_t v)
{
    write_le(v);
    return *this;
}
FIO_BIN_OFILE& FIO_BIN_OFILE::operator<<(std::int32_t v)
{
    write_le(v);
    return *this;
}
FIO_BIN_OFILE& FIO_BIN_OFILE::operator<<(std::uint64_t v)
{
    write_le(v);
    return *this;
}
FIO_BIN_OFILE& FIO_BIN_OFILE::operator<<(std::int64_t v)
{
    write_le(v);
    return *this;
}
FIO_BIN_OFILE& FIO_BIN_OFILE::operator<<(unsigned long long v)
{
    write_le(v);
    return *this;
}
FIO_BIN_OFILE& FIO_BIN_OFILE::operator<<(long long v)
{
    write_le(v);
    return *this;
}

bool FIO_BIN_OFILE::seek(std::uint64_t position)
{
    bool ok = false;
    if (m_file) {
        ok = ::fseeko(m_file, static_cast<off_t>(position), SEEK_SET) == 0;
    } else if (m_stream) {
        m_stream->seekp(static_cast<std::streamoff>(position));
        ok = !m_stream->fail();
    }
    if (!ok) m_fail = true;
    return ok;
}

std::uint64_t FIO_BIN_OFILE::tell() const
{
    if (m_file) return position_of(m_file);
    if (m_stream) return position_of(m_stream->tellp());
    return 0;
}
