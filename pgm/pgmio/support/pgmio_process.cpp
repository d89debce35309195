// Outside programs through posix_spawn, and private temporary folders.
#include "pgmio_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core_general.h"

extern char** environ;

namespace {

bool is_executable_file(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
           access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool pgmio_resolve_tool(const std::string& tool, std::string& full_path, std::string& error)
{
    full_path.clear();
    if (tool.empty()) {
        error = "no tool named";
        return false;
    }
    if (tool.find('/') != std::string::npos) {
        if (tool[0] != '/') {
            error = "tool path is not absolute: " + tool;
            return false;
        }
        if (!is_executable_file(tool)) {
            error = "tool is not an executable file: " + tool;
            return false;
        }
        full_path = tool;
        return true;
    }
    std::vector<std::string> folders;
    std::string own = gen_get_module_path(nullptr);
    if (!own.empty()) folders.push_back(own);
    if (const char* path = std::getenv("PATH")) {
        std::string list(path);
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string folder = list.substr(start, end - start);
            // Relative PATH entries would make the tool depend on the working folder.
            if (!folder.empty() && folder[0] == '/') folders.push_back(folder + "/");
            start = end + 1;
        }
    }
    for (const std::string& folder : folders) {
        std::string candidate = folder + tool;
        if (is_executable_file(candidate)) {
            full_path = candidate;
            return true;
        }
    }
    error = "tool not found: " + tool;
    return false;
}

int pgmio_run_process(const std::vector<std::string>& args, std::string* error, const std::string& stdout_path)
{
    std::string reason;
    std::string program;
    if (args.empty() || !pgmio_resolve_tool(args[0], program, reason)) {
        if (error) *error = args.empty() ? "no tool named" : reason;
        return -1;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (error) *error = "cannot start " + program + ": " + std::strerror(rc);
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            if (error) *error = "cannot wait for " + program;
            return -1;
        }
    }
    if (!WIFEXITED(status)) {
        if (error) *error = program + " did not exit normally";
        return -1;
    }
    return WEXITSTATUS(status);
}

PGMIO_PRIVATE_TEMP_DIR::PGMIO_PRIVATE_TEMP_DIR(const std::string& prefix)
{
    std::string pattern = gen_get_temp_path() + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder with mode 0700.
    if (mkdtemp(buffer.data()) != nullptr) m_path = buffer.data();
}

PGMIO_PRIVATE_TEMP_DIR::~PGMIO_PRIVATE_TEMP_DIR()
{
    if (m_path.empty()) return;
    if (DIR* dir = opendir(m_path.c_str())) {
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        for (const std::string& name : names) unlink((m_path + "/" + name).c_str());
    }
    rmdir(m_path.c_str());
}
