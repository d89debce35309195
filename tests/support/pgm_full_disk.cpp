/*
 * Forks a child that mounts a small tmpfs over a folder, fills it and runs the caller's function
 * there. The child sends its result through a pipe as one block: the text, a NUL, then the names
 * left in the folder. The parent reads to the end of the pipe, collects the exit status and splits
 * the block again. Exit code NO_NAMESPACE separates a system that cannot do this from a child that
 * failed.
 */
#include "pgm_full_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace PGM_TEST {
namespace {

// The child's exit code when no private file system can be made.
constexpr int NO_NAMESPACE = 3;
constexpr const char* FILLER = ".filler";

bool write_text(const std::string& path, const std::string& text)
{
    // There is no O_CREAT, as the targets are existing /proc files. The id maps must arrive in a
    // single write, so a short one counts as failure.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A mount namespace of this (single-threaded) process, in a user namespace
// of its own when the process may not make one directly.
bool private_mounts()
{
    // Read before unshare: in a new user namespace without a map, the ids show as the overflow id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        // An unprivileged process may write gid_map only after this. The result is not checked
        // here, because the gid_map write fails if it mattered.
        write_text("/proc/self/setgroups", "deny");
        // For user 1000 this writes "0 1000 1": id 0 inside is id 1000 outside, for a range of
        // one.
        if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    // Nothing mounted here reaches the parent's mounts.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Fills the file system of dir until a write fails for want of room.
bool fill(const std::string& dir)
{
    const int fd = ::open((dir + "/" + FILLER).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const char zeros[4096] = {};
    while (::write(fd, zeros, sizeof zeros) > 0) {}
    // Taken before close, which may change errno. Any other error means the folder is not known to
    // be full.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

// A pipe may take only part of the text, so the rest is sent in further writes. On an error the
// remainder is dropped.
void send_all(int fd, const std::string& text)
{
    const char* p = text.data();
    size_t n = text.size();
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        p += put;
        n -= static_cast<size_t>(put);
    }
}

}  // namespace

std::optional<FullDiskRun> run_on_full_disk(const std::string& dir,
                                            const std::function<std::string(const std::string& dir)>& body)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    // Output still buffered would be copied into the child and printed a second time by its own
    // flush.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The order matters: the mount must follow private_mounts() to stay out of the parent's
        // view, and fill() must follow the mount, or it would fill the real disk.
        if (!private_mounts() || ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0 || !fill(dir))
            ::_exit(NO_NAMESPACE);
        // The text, a NUL, then the names left, one a line.
        std::string reply = body(dir);
        // The parent splits at the first NUL, so the text itself must not contain one.
        reply += '\0';
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.path().filename() != FILLER) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) reply += name + "\n";
        send_all(pipe_fds[1], reply);
        std::fflush(nullptr);
        // No exit handlers of the parent's copy run here.
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // With the parent's write end closed, read returns 0 once the child is gone. Reading before
    // waitpid matters: a reply larger than the pipe's buffer would otherwise block the child for
    // ever.
    std::string reply;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        reply.append(chunk, static_cast<size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == NO_NAMESPACE) return std::nullopt;
        return FullDiskRun{"the child process ended abnormally (status " + std::to_string(status) + ")", {}};
    }
    FullDiskRun run;
    // "ok", NUL, "a\nb\n" gives text "ok" and left {"a", "b"}. Without a NUL, end is npos and the
    // whole reply becomes the text.
    const size_t end = reply.find('\0');
    run.text = reply.substr(0, end);
    if (end != std::string::npos) {
        size_t at = end + 1;
        for (size_t nl; (nl = reply.find('\n', at)) != std::string::npos; at = nl + 1)
            run.left.push_back(reply.substr(at, nl - at));
    }
    return run;
}

}  // namespace PGM_TEST
