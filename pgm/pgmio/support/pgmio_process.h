// Running an outside program with an argument vector (never through a
// shell, so no argument can change what runs).
#pragma once

#include <string>
#include <vector>

// Runs argv[0] (looked up in PATH when it holds no '/') with the arguments
// argv[1..] and waits for it. Its standard output goes to stdout_path (when
// not empty; the file is created or truncated), its standard input is
// /dev/null. Returns the exit code, or -1 when the program cannot be
// started or ends by a signal (reason receives why).
int pgmio_run_program(const std::vector<std::string>& argv, const std::string& stdout_path, std::string* reason);
