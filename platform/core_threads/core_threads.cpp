/*
 * Implements mutexes, library loading and program start on POSIX calls. Both loading functions
 * apply the same two checks before dlopen, first the path with its owners and permissions, then
 * the first bytes of the file. They leave the reason of a failure in a text kept per thread, which
 * a later success does not clear. Program start turns the first argument into a file to run,
 * spawns it and waits for it, and reports through the caller's error string instead.
 */
#include "core_threads.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

#include "core_general.h"

// Handed to posix_spawn so that the started program inherits this process's environment.
extern char** environ;

struct THR_MUTEX_REC {
    std::mutex mutex;
};

THR_MUTEX thr_mutex_create()
{
    return new THR_MUTEX_REC;
}
void thr_mutex_delete(THR_MUTEX mutex)
{
    // The mutex must be unlocked and no longer in use by any thread; a null pointer is harmless
    // here.
    delete mutex;
}
bool thr_mutex_try_lock(THR_MUTEX mutex)
{
    // The calling thread must not hold the mutex already, since std::mutex leaves that case
    // undefined.
    return mutex->mutex.try_lock();
}

void thr_msleep(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void thr_mutex_lock(THR_MUTEX mutex)
{
    mutex->mutex.lock();
}
void thr_mutex_unlock(THR_MUTEX mutex)
{
    mutex->mutex.unlock();
}

namespace {

// One text per thread, so failures in parallel threads do not overwrite each other; it means
// something only right after a failed call.
thread_local std::string g_drl_error;

// A file or folder that a user other than its owner may change: writable by
// group or others, or owned by someone other than us or root. A folder with
// the sticky bit (such as /tmp) only lets owners replace their own entries.
bool unsafe_entry(const struct stat& st, bool folder, std::string& why)
{
    // Ownership comes before the mode bits because an owner can grant himself write access at any
    // time. Root and the effective user are accepted.
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        why = "it is owned by another user";
        return true;
    }
    // Mode 0755 has neither write bit and passes; 0775 is refused for its group and 0757 for
    // others.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
    if (folder && (st.st_mode & S_ISVTX)) return false;
    why = (st.st_mode & S_IWOTH) ? "others may write it" : "its group may write it";
    return true;
}

// Checks the path and the folders above it; false with the reason set.
bool check_library_path(const std::string& path)
{
    if (path.empty() || path[0] != '/') {
        g_drl_error = "library path is not absolute: " + path;
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        g_drl_error = "cannot find library " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        g_drl_error = "not a file: " + path;
        return false;
    }
    std::string why;
    if (unsafe_entry(st, false, why)) {
        g_drl_error = "refused to load " + path + ": " + why;
        return false;
    }
    std::string folder = path;
    // Goes up one folder per turn: /opt/lib/a.so checks /opt/lib, then /opt, then /. The path is
    // known to be absolute, so a slash is always found, and a slash at position 0 becomes "/"
    // instead of an empty name, which ends the loop.
    while (true) {
        const size_t slash = folder.find_last_of('/');
        folder = slash == 0 ? "/" : folder.substr(0, slash);
        // When stat fails, unsafe_entry is not called and the reason stays empty; the message
        // below then says that the folder cannot be read.
        if (stat(folder.c_str(), &st) != 0 || unsafe_entry(st, true, why)) {
            g_drl_error = "refused to load " + path + ": folder " + folder + " is unsafe (" +
                          (why.empty() ? std::string("cannot read it") : why) + ")";
            return false;
        }
        if (folder == "/") return true;
    }
}

// Whether the file starts like a shared object of this machine (ELF mark).
bool looks_like_library(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[4] = {};
    const ssize_t n = read(fd, head, sizeof head);
    close(fd);
    // Files shorter than four bytes and read errors fail the length test. Only the ELF mark is
    // compared, so a library built for another processor passes here and is left to dlopen to
    // reject.
    return n == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

}  // namespace

int thr_drl_is_loadable(const std::string& path)
{
    if (!check_library_path(path)) return 0;
    if (!looks_like_library(path)) {
        g_drl_error = "not a library: " + path;
        return 0;
    }
    // Opening without binding confirms the loader accepts it; the handle is
    // kept (the library stays loaded until the process ends, as after a load).
    if (dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL) == nullptr) {
        const char* text = dlerror();
        g_drl_error = text ? text : "cannot load " + path;
        return 0;
    }
    return 1;
}

THR_DRL_HANDLE thr_drl_load(const std::string& path)
{
    if (!check_library_path(path)) return nullptr;
    if (!looks_like_library(path)) {
        g_drl_error = "not a library: " + path;
        return nullptr;
    }
    // RTLD_NOW resolves all functions at once, so a missing symbol fails here and not in the
    // middle of a later call; RTLD_LOCAL keeps the library's names from serving libraries loaded
    // afterwards.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        g_drl_error = text ? text : "cannot load " + path;
    }
    return handle;
}

THR_DRL_FUNCTION thr_drl_find_function(THR_DRL_HANDLE library, const std::string& name)
{
    if (library == nullptr) {
        g_drl_error = "no library";
        return nullptr;
    }
    // Drops any older loader message, so that the text fetched after dlsym belongs to this lookup.
    dlerror();
    void* address = dlsym(library, name.c_str());
    if (address == nullptr) {
        const char* text = dlerror();
        g_drl_error = text ? text : "no function " + name;
        return nullptr;
    }
    return reinterpret_cast<THR_DRL_FUNCTION>(address);
}

std::string thr_drl_get_error()
{
    return g_drl_error;
}

namespace {

bool is_executable_file(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program to start: a path as given; a bare name as the suite's helper
// programs are found (beside the running program, or in the build tree),
// else from the absolute folders of PATH.
std::string resolve_program(const std::string& name)
{
    // A name with a slash is taken as it stands and never searched for; an empty result means not
    // found.
    if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string();
    const std::string helper = gen_find_helper_program(name);
    if (!helper.empty()) return helper;
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::string list = path;
        size_t start = 0;
        // The last entry has no colon after it, so its end is set to the list's length and start
        // then passes it, which ends the loop.
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            const std::string folder = list.substr(start, end - start);
            // Empty and relative entries are left out, so the current folder is not searched:
            // "/usr/bin::tools" yields /usr/bin/ alone.
            if (!folder.empty() && folder[0] == '/') folders.push_back(folder + "/");
            start = end + 1;
        }
    }
    for (const std::string& folder : folders)
        if (!folder.empty() && is_executable_file(folder + name)) return folder + name;
    return {};
}

}  // namespace

int thr_run_program(const std::vector<std::string>& args, std::string* error, const std::string& stdout_path)
{
    if (args.empty() || args[0].empty()) {
        if (error) *error = "no program named";
        return -1;
    }
    const std::string program = resolve_program(args[0]);
    if (program.empty()) {
        if (error) *error = "program not found: " + args[0];
        return -1;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // The pointers refer to the caller's strings, which outlive the spawn. The program sees
    // args[0] as the caller wrote it, not the resolved path.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno, hence strerror(rc)
    // below.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (error) *error = "cannot start " + program + ": " + std::strerror(rc);
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait; giving up then would lose the exit code and leave the ended
    // child uncollected.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            if (error) *error = "cannot wait for " + program;
            return -1;
        }
    }
    // A program ended by a signal has no exit code. Real codes are 0 to 255, so -1 cannot be
    // mistaken for one.
    if (!WIFEXITED(status)) {
        if (error) *error = program + " did not exit normally";
        return -1;
    }
    return WEXITSTATUS(status);
}
