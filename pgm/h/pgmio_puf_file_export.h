// PUF data input files: the activation data that a device returned when its
// PUF was activated (".puf": exactly the activation block) and a wrapped key
// (".wkey": whole 32-bit words).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class PGMIO_PUF_FILE_KIND { ACTIVATION, WRAPPED_KEY };

inline constexpr uint32_t PGMIO_PUF_ACTIVATION_BYTES = 1608;
inline constexpr uint32_t PGMIO_PUF_WRAPPED_KEY_MAX_BYTES = 4096;

// An empty text when the bytes are a file of the kind, else the reason.
std::string pgmio_check_puf_data(PGMIO_PUF_FILE_KIND kind, const uint8_t* data, uint64_t size);
// Reads and checks a PUF data file; false with the reason (bytes empty).
bool pgmio_read_puf_file(const std::string& path, PGMIO_PUF_FILE_KIND kind, std::vector<uint8_t>& bytes,
                         std::string& reason);
// Writes PUF data that a device gave back (activation data read from its
// configuration flash, a wrapped key) as is to an owner-only file through a
// temporary file and a rename. Posts the file-created message, or on data
// that is no file of the kind or a file that cannot be written the
// failure with its reason, and then gives false.
bool pgmio_write_puf_file(const std::string& path, PGMIO_PUF_FILE_KIND kind, const uint8_t* data, uint64_t size);
