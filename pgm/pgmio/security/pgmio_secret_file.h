// Files that hold secrets (PUF data, keys): written owner-only to a
// temporary file beside the target and renamed onto it.
#pragma once

#include <cstdint>
#include <string>

// False (nothing left behind, errno telling why) when the file cannot be
// written.
bool pgmio_write_secret_file(const std::string& path, const uint8_t* data, uint64_t size);
