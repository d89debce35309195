// Helpers of the fuzz targets: a quiet, contained process (messages dropped,
// internal errors abort so that the fuzzer reports them with a stack, the
// device database and the configuration folder set), inputs handed to
// readers that take a path, and seed writing for the seeds programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PGM_FUZZ {

using Bytes = std::vector<uint8_t>;

// Sets the process up once; every target calls it first on each input.
// The device database is the build tree's (BRENMOR_DEVDB_DIR when set), the
// configuration folder a private temporary one.
void init();

// The private temporary folder of this process (made by init).
const std::string& temp_dir();

// Writes the input to <temp_dir>/<name> and returns the path.
std::string write_input(const uint8_t* data, size_t size, const std::string& name);

// A device database folder of the build tree's files in which the file
// `name` is the input; BRENMOR_DEVDB_DIR names it from now on. Returns the
// input's path.
std::string devdb_with(const std::string& name, const uint8_t* data, size_t size);

// Seeds programs: the corpus root their one argument names, after init;
// false (the usage printed) when the command line is not that.
bool seeds_root(int argc, char** argv, std::string& root);
// Seeds programs: writes one seed file <root>/<target>/<name>.
void write_seed(const std::string& root, const std::string& target, const std::string& name, const Bytes& bytes);
void write_seed(const std::string& root, const std::string& target, const std::string& name, const std::string& text);
// Every regular file of a folder whose name ends with suffix (sorted).
std::vector<std::string> files_in(const std::string& folder, const std::string& suffix);
Bytes read_file(const std::string& path);

}  // namespace PGM_FUZZ
