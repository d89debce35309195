// PUF data input files and the owner-only writer of secret files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core_fileio.h"
#include "pgmio_msg.h"
#include "pgmio_puf_file_export.h"
#include "pgmio_secret_file.h"
#include "pgmio_support.h"
#include "prog_common.h"

// Reads and writes PUF activation data and wrapped keys, with one check deciding for both
// directions what good data is. Output goes to a temporary file beside the target, whose mode is
// narrowed to the owner before the first byte goes in. It is committed onto the target only when
// writing and closing both succeed; the close runs even after a failed write, so the descriptor is
// not leaked.
bool pgmio_write_secret_file(const std::string& path, const uint8_t* data, uint64_t size)
{
    std::string temp;
    const int fd = fio_create_temp_beside(path, temp);
    if (fd < 0) return false;
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && fio_write_all(fd, data, size_t(size));
    written = ::close(fd) == 0 && written;
    if (!written) {
        fio_discard_temp(temp);
        return false;
    }
    return fio_commit_temp(temp, path);
}

// An empty result means the data is good. A wrapped key of 4096 bytes passes, 4098 fails as broken
// words and 4100 as too long.
std::string pgmio_check_puf_data(PGMIO_PUF_FILE_KIND kind, const uint8_t* data, uint64_t size)
{
    if (data == nullptr || size == 0) return "The file is empty.";
    if (kind == PGMIO_PUF_FILE_KIND::ACTIVATION)
        return size == PGMIO_PUF_ACTIVATION_BYTES ? std::string() : "PUF activation data must be exactly 1608 bytes.";
    if (size % 4 != 0 || size > PGMIO_PUF_WRAPPED_KEY_MAX_BYTES)
        return "A wrapped key must be whole 32-bit words, at most 4096 bytes.";
    return std::string();
}

bool pgmio_read_puf_file(const std::string& path, PGMIO_PUF_FILE_KIND kind, std::vector<uint8_t>& bytes,
                         std::string& reason)
{
    // Cleared first, so a refused file leaves the caller with no bytes from an earlier read.
    bytes.clear();
    uint64_t size = 0;
    // One byte more than any good file, so that an oversized file is told.
    std::unique_ptr<uint8_t[]> data(
        PGM_COMMON::pgm_open_input_bin_file(path, size, uint64_t{PGMIO_PUF_WRAPPED_KEY_MAX_BYTES} + 1));
    if (!data) {
        reason = "The file cannot be read, is empty or is too large.";
        return false;
    }
    reason = pgmio_check_puf_data(kind, data.get(), size);
    if (!reason.empty()) return false;
    bytes.assign(data.get(), data.get() + size);
    return true;
}

bool pgmio_write_puf_file(const std::string& path, PGMIO_PUF_FILE_KIND kind, const uint8_t* data, uint64_t size)
{
    const char* type = kind == PGMIO_PUF_FILE_KIND::ACTIVATION ? "PUF" : "WKEY";
    const char* none = kind == PGMIO_PUF_FILE_KIND::ACTIVATION ? "No PUF data was found." : "No wrapped key was found.";
    // With nothing to write, the wording for missing data replaces the check's "The file is
    // empty.", which would speak of a file that does not exist yet.
    std::string reason = data == nullptr || size == 0 ? none : pgmio_check_puf_data(kind, data, size);
    int error = 0;
    if (reason.empty() && !pgmio_write_secret_file(path, data, size)) {
        // Taken at once, before later calls can change errno; it stays 0 when the data itself was
        // refused.
        error = errno;
        reason = "The file cannot be written.";
    }
    if (!reason.empty()) {
        pgmio_post(pgmio_msg_fail_to_create_file(type, fio_output_error_text(path, error), reason));
        return false;
    }
    pgmio_post(pgmio_msg_file_created(type, path));
    return true;
}
