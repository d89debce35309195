// Files of the simulated devices' non-volatile contents in the state folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads a state file of at most limit bytes (a longer one is read up to
// limit + 1 bytes, for the caller to refuse). A missing file gives an empty
// image, *found false and true; a file that cannot be read false with the
// reason.
bool pji_sim_read_state_file(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& image,
                             bool* found, std::string* error);
// Writes a state file owner-only, through a temporary file and a rename;
// what names the contents in the reason of a failure ("the flash state").
bool pji_sim_write_state_file(const std::string& path, const std::vector<std::uint8_t>& image, const std::string& what,
                              std::string* error);
