// Runs code against a file system that has no room left.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace PGM_TEST {

struct FullDiskRun {
    std::string text;               // what the body gave back
    std::vector<std::string> left;  // the names the body left in the folder
};

// Runs body in a child process in which the folder dir is a tiny file
// system already filled to the last byte, so that every write there fails
// with "No space left on device". body gets dir and gives back a text (the
// child's messages, results...), returned with the names left in dir once
// body ended. The file system is private to the child and goes with it.
// nullopt when the system lets no private mount be made (the caller skips).
std::optional<FullDiskRun> run_on_full_disk(const std::string& dir,
                                            const std::function<std::string(const std::string& dir)>& body);

}  // namespace PGM_TEST
