// Outside programs and private temporary folders of progio (not exported).
//
// Programs run from an argument vector through posix_spawn: no shell ever
// sees a path or a value, and each argument reaches the program as given.
#pragma once

#include <string>
#include <vector>

// The full path of a tool. A name with a '/' must be an absolute path; a
// bare name is looked up in the folder of the running program, then in the
// absolute folders of PATH. Either way the result must be a regular file the
// process may execute. False, with a reason in error, otherwise.
bool pgmio_resolve_tool(const std::string& tool, std::string& full_path, std::string& error);

// Runs args[0] (resolved by pgmio_resolve_tool) with the arguments args[1..]
// and waits for it. Its standard input is /dev/null; its standard output
// goes to stdout_path when that is given (created owner-only or
// truncated). Returns its exit status, or -1 (error set) when it could not
// be started or did not exit normally.
int pgmio_run_process(const std::vector<std::string>& args, std::string* error = nullptr,
                      const std::string& stdout_path = std::string());

// A folder only the owner can enter (mode 0700), made in the temporary
// folder; its files and the folder itself are removed on destruction.
class PGMIO_PRIVATE_TEMP_DIR {
public:
    explicit PGMIO_PRIVATE_TEMP_DIR(const std::string& prefix);
    PGMIO_PRIVATE_TEMP_DIR(const PGMIO_PRIVATE_TEMP_DIR&) = delete;
    PGMIO_PRIVATE_TEMP_DIR& operator=(const PGMIO_PRIVATE_TEMP_DIR&) = delete;
    ~PGMIO_PRIVATE_TEMP_DIR();

    bool ok() const { return !m_path.empty(); }
    // Without a trailing separator; empty when the folder could not be made.
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};
