// Outside programs (through core_threads), and private temporary folders.
#include "pgmio_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core_fileio_input.h"
#include "core_general.h"
#include "core_threads.h"

namespace {

// stat follows symbolic links, so a link to an executable file passes. Folders often carry execute
// bits too, and S_ISREG keeps them out.
bool is_executable_file(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
           access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool pgmio_resolve_tool(const std::string& tool, std::string& full_path, std::string& error)
{
    // Cleared first, so full_path is non-empty only after a successful lookup.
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
    // The program's own folder comes first and so wins over PATH. It is joined to the tool name as
    // returned, while PATH entries get a '/' added.
    std::vector<std::string> folders;
    std::string own = gen_get_module_path(nullptr);
    if (!own.empty()) folders.push_back(own);
    if (const char* path = std::getenv("PATH")) {
        std::string list(path);
        size_t start = 0;
        // For "/a:b:/c" this keeps "/a", skips the relative "b" and keeps "/c". The last entry
        // sets end to the list size 7, so start becomes 8 and the loop stops.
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
    // The empty test must come first because args[0] does not exist in an empty vector.
    if (args.empty() || !pgmio_resolve_tool(args[0], program, reason)) {
        if (error) *error = args.empty() ? "no tool named" : reason;
        return -1;
    }
    std::vector<std::string> resolved(args);
    resolved[0] = program;
    return thr_run_program(resolved, error, stdout_path);
}

PGMIO_PRIVATE_TEMP_DIR::PGMIO_PRIVATE_TEMP_DIR(const std::string& prefix)
{
    std::string pattern = gen_get_temp_path() + "/" + prefix + "XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer ending in a
    // null byte. On failure m_path stays empty and ok() is false.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder with mode 0700.
    if (mkdtemp(buffer.data()) != nullptr) m_path = buffer.data();
    fio_track_temp_folder(m_path);  // removed by a stop signal too
}

PGMIO_PRIVATE_TEMP_DIR::~PGMIO_PRIVATE_TEMP_DIR()
{
    if (m_path.empty()) return;
    if (DIR* dir = opendir(m_path.c_str())) {
        // The names are collected before anything is deleted, because removing entries during a
        // readdir scan may change what the scan returns.
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        for (const std::string& name : names) unlink((m_path + "/" + name).c_str());
    }
    // rmdir removes only an empty folder, so it must follow the unlinks. The folder stays tracked
    // until that is done.
    rmdir(m_path.c_str());
    fio_forget_temp_folder(m_path);
}
