// Outside programs run with an argument vector.
#include "pgmio_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

int pgmio_run_program(const std::vector<std::string>& argv, const std::string& stdout_path, std::string* reason)
{
    auto fail = [reason](const std::string& why) {
        if (reason != nullptr) *reason = why;
        return -1;
    };
    if (argv.empty() || argv[0].empty()) return fail("no program to run");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail("cannot start " + argv[0] + ": " + std::strerror(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return fail("cannot wait for " + argv[0]);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return fail(argv[0] + " ended by signal " + std::to_string(WTERMSIG(status)));
}
