// core_fileio: file paths, file-system queries, the file-kind id tables and
// little-endian binary input/output files.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core_fileio_types.h"

// ---------------------------------------------------------------------------
// FIO_PATH: a file path. The text is kept as an absolute, lexically normalised
// path (relative texts are taken against the working directory at the time
// they are assigned). An empty path means "no file".
// ---------------------------------------------------------------------------
class FIO_PATH {
public:
    FIO_PATH() = default;
    FIO_PATH(const char* text);         // NOLINT: implicit on purpose
    FIO_PATH(const std::string& text);  // NOLINT: implicit on purpose
    FIO_PATH(const FIO_PATH&) = default;
    FIO_PATH(FIO_PATH&&) noexcept = default;
    FIO_PATH& operator=(const FIO_PATH&) = default;
    FIO_PATH& operator=(FIO_PATH&&) noexcept = default;
    FIO_PATH& operator=(const char* text);
    FIO_PATH& operator=(const std::string& text);
    ~FIO_PATH() = default;

    // The full path; empty when the path names no file.
    const std::string& fullpath() const { return m_full; }
    bool empty() const { return m_full.empty(); }

    // The directory part, ending with '/'; empty for an empty path.
    std::string full_directory() const;
    bool has_directory() const;

    // The last component (name with its extension); empty for a directory path.
    std::string filename() const;
    bool has_filename() const { return !filename().empty(); }
    // Replaces the last component (keeps the directory).
    FIO_PATH& filename(const std::string& name);

    // The extension without its dot ("" when none; a leading dot of a name
    // such as ".profile" does not start an extension).
    std::string extension() const;
    // Replaces (or adds) the extension; "" removes it. A leading dot in ext is
    // ignored. Nothing happens when the path has no file name.
    FIO_PATH& extension(const std::string& ext);
    // Two-part form: with a non-empty suffix the base name becomes
    // base + "_" + suffix before the new extension is set
    // ("out.rbf" with ("md5", "sign") gives "out_sign.md5").
    FIO_PATH& extension(const std::string& ext, const std::string& suffix);

    // The file name without its last extension.
    std::string base() const;
    // Replaces the base name, keeping directory and extension.
    FIO_PATH& base(const std::string& new_base);

    // Number of components below the root ("/a/b/c.sof" has 3) and one
    // component by index ("" when out of range).
    std::size_t levels() const;
    std::string operator[](std::size_t index) const;

    const char* c_str() const { return m_full.c_str(); }
    const std::string& str() const { return m_full; }
    operator const std::string&() const { return m_full; }   // NOLINT
    operator const char*() const { return m_full.c_str(); }  // NOLINT

    bool operator==(const FIO_PATH& other) const { return m_full == other.m_full; }
    bool operator!=(const FIO_PATH& other) const { return m_full != other.m_full; }
    bool operator==(const std::string& text) const;
    bool operator==(const char* text) const;
    bool operator<(const FIO_PATH& other) const { return m_full < other.m_full; }

private:
    void assign(const std::string& text);
    std::string m_full;
};

std::ostream& operator<<(std::ostream& os, const FIO_PATH& path);

// ---------------------------------------------------------------------------
// FIO_FILE_SYSTEM: file-system queries and operations (static members).
// ---------------------------------------------------------------------------
using FIO_STAT = struct stat;

class FIO_FILE_SYSTEM {
public:
    // Whether a file (or directory) of that name exists.
    static bool exists(const FIO_PATH& path);
    static bool exists(const std::string& path);
    static bool exists(const char* path);

    // The file's status; false (and *info untouched) when it cannot be read.
    static bool status(const FIO_PATH& path, FIO_STAT* info);
    static bool status(const std::string& path, FIO_STAT* info);
    static bool status(const char* path, FIO_STAT* info);

    static bool is_directory(const std::string& path);

    // Copies a regular file. With overwrite false an existing destination
    // is left alone and the copy fails. keep_time copies the modification
    // time too. The destination is written beside itself and then renamed,
    // so a failed copy leaves no partial file.
    static bool copy(const FIO_PATH& source, const FIO_PATH& destination, bool overwrite = true,
                     bool keep_time = false);

    // Removes a file; false when it could not be removed.
    static bool remove(const FIO_PATH& path);

    // Renames, replacing the destination.
    static bool rename(const FIO_PATH& from, const FIO_PATH& to);
};

// The UTF-8 byte-order mark some editors put at the start of a text file.
inline constexpr std::string_view FIO_UTF8_BOM = "\xEF\xBB\xBF";

// Removes a UTF-8 byte-order mark from the start of text (a first line or a
// whole file); true when there was one.
inline bool fio_strip_utf8_bom(std::string& text)
{
    if (text.compare(0, FIO_UTF8_BOM.size(), FIO_UTF8_BOM) != 0) return false;
    text.erase(0, FIO_UTF8_BOM.size());
    return true;
}

// The path in the form the suite's file streams open; on this platform the
// plain absolute path ("" for an empty path).
std::string fio_get_unc_full_path(const FIO_PATH& path);
std::string fio_get_unc_full_path(const std::string& path);
std::string fio_get_unc_full_path(const char* path);

// Creates a new, empty file beside target (same directory) with a unique
// name, opened for writing, with the permission bits of the regular file it
// will replace, or mode 0666 minus the umask when there is none. Returns the
// open descriptor (temp_name set) or -1 (errno set). Used to write outputs
// that are renamed into place once complete. A target that is a folder is
// refused with EISDIR; a FIFO, a device or a socket (looked at, never
// opened) with EPERM, which fio_output_error_text words as "it is a FIFO,
// not a regular file".
int fio_create_temp_beside(const std::string& target, std::string& temp_name);
// Moves a finished temporary file onto target (replacing it); on failure the
// temporary file is removed and false returned, errno telling why (a target
// that has become a folder or a special file is refused as above).
bool fio_commit_temp(const std::string& temp_name, const std::string& target);
// Removes a temporary file that will not be committed; errno is kept.
void fio_discard_temp(const std::string& temp_name);
// The text an I/O error message gives for an output that could not be
// created, written, closed or renamed: the file, then the system's reason
// for error (an errno value), as in "x.svf: No space left on device", or
// what is there for a refused special file ("x.rbf: it is a FIFO, not a
// regular file"); the file alone when error is 0 (no reason known).
std::string fio_output_error_text(const std::string& path, int error);
// Removes every temporary file made by fio_create_temp_beside that was
// neither committed nor discarded; the process calls it when it ends on an
// internal error, so that a failed run leaves no partial output behind.
void fio_remove_pending_temps();
// Writes all n bytes to the descriptor, retrying interrupted and short
// writes; false on an error.
bool fio_write_all(int fd, const void* data, std::size_t n);

// ---------------------------------------------------------------------------
// File-kind ids (the tables live in core_fileio_types.cpp).
// ---------------------------------------------------------------------------
class FIO_EXTENSION_TYPE_INFO {
public:
    // The extension of a kind with its dot (".sof"); "" for an unknown id.
    static std::string get_extension_string(FIO_EXTENSION_TYPE type);
    // A short description of the kind ("SRAM Object File"); "" when unknown.
    static std::string get_description(FIO_EXTENSION_TYPE type);
    // The kind of an extension text, see fio_get_extension_type.
    static FIO_EXTENSION_TYPE get_extension_type(const std::string& text);
};

std::string fio_get_extension_string(FIO_EXTENSION_TYPE type);
// The kind of an extension: the text may be "sof", ".sof" or a file name or
// path ("dir/a.sof"); case is ignored; FIO_NO_EXT (0) when unknown.
FIO_EXTENSION_TYPE fio_get_extension_type(const std::string& text);
FIO_EXTENSION_TYPE fio_get_extension_type(const char* text);
FIO_EXTENSION_TYPE fio_get_extension_type(const FIO_PATH& path);

// File types (a table of its own, see FIO_FILE_TYPE_* in core_fileio_types.h).
std::string fio_get_default_extension_string(FIO_FILE_TYPE type);
std::string fio_get_file_type_description(FIO_FILE_TYPE type);
FIO_FILE_TYPE fio_get_file_type(const std::string& text);
FIO_FILE_TYPE fio_get_file_type(const char* text);
FIO_FILE_TYPE fio_get_file_type(const FIO_PATH& path);

// ---------------------------------------------------------------------------
// FIO_BIN_IFILE: binary input, little-endian numbers. Reads either a file it
// opens itself or a caller's std::istream (e.g. a decompressing stream).
// A read that cannot be satisfied completely fails (returns false, sets the
// fail state and leaves the value zero); nothing is read past the end.
// ---------------------------------------------------------------------------
class FIO_BIN_IFILE {
public:
    FIO_BIN_IFILE() = default;
    explicit FIO_BIN_IFILE(std::istream& in);
    explicit FIO_BIN_IFILE(const FIO_PATH& path);
    ~FIO_BIN_IFILE();
    FIO_BIN_IFILE(const FIO_BIN_IFILE&) = delete;
    FIO_BIN_IFILE& operator=(const FIO_BIN_IFILE&) = delete;

    bool open(const FIO_PATH& path);
    void close();
    bool is_open() const { return m_file != nullptr || m_stream != nullptr; }

    bool good() const { return is_open() && !m_fail; }
    bool fail() const { return m_fail; }
    bool eof() const;
    explicit operator bool() const { return good(); }
    void clear() { m_fail = false; }

    // Reads exactly n bytes; false (fail state set) when fewer are left.
    bool read(void* buffer, std::size_t n);
    // Reads up to n bytes, returns the count read (no fail state for short).
    std::size_t read_some(void* buffer, std::size_t n);

    bool read_u8(std::uint8_t& v);
    bool read_u16(std::uint16_t& v);
    bool read_u32(std::uint32_t& v);
    bool read_u64(std::uint64_t& v);
    bool read_s32(std::int32_t& v);

    FIO_BIN_IFILE& operator>>(std::uint8_t& v);
    FIO_BIN_IFILE& operator>>(std::int8_t& v);
    FIO_BIN_IFILE& operator>>(char& v);
    FIO_BIN_IFILE& operator>>(std::uint16_t& v);
    FIO_BIN_IFILE& operator>>(std::int16_t& v);
    FIO_BIN_IFILE& operator>>(std::uint32_t& v);
    FIO_BIN_IFILE& operator>>(std::int32_t& v);
    FIO_BIN_IFILE& operator>>(std::uint64_t& v);
    FIO_BIN_IFILE& operator>>(std::int64_t& v);

    bool seek(std::uint64_t position);
    std::uint64_t tell() const;
    // Total size in bytes (0 when the source cannot tell).
    std::uint64_t size() const;

private:
    template <class T>
    bool read_le(T& v);
    std::FILE* m_file = nullptr;
    std::istream* m_stream = nullptr;
    bool m_fail = false;
};

// ---------------------------------------------------------------------------
// FIO_BIN_OFILE: binary output, little-endian numbers. Writes either a file
// it opens itself or a caller's std::ostream. An opened file is written to a
// temporary file beside the target and renamed onto it by close() (and by
// the destructor) only when every write succeeded; discard() drops it.
// ---------------------------------------------------------------------------
class FIO_BIN_OFILE {
public:
    FIO_BIN_OFILE() = default;
    explicit FIO_BIN_OFILE(std::ostream& out);
    explicit FIO_BIN_OFILE(const FIO_PATH& path);
    ~FIO_BIN_OFILE();
    FIO_BIN_OFILE(const FIO_BIN_OFILE&) = delete;
    FIO_BIN_OFILE& operator=(const FIO_BIN_OFILE&) = delete;

    bool open(const FIO_PATH& path);
    // Finishes the output; for an opened file true when it is in place.
    bool close();
    // Drops an opened file's output (the target is left as it was).
    void discard();
    bool is_open() const { return m_file != nullptr || m_stream != nullptr; }

    bool good() const { return is_open() && !m_fail; }
    bool fail() const { return m_fail; }
    explicit operator bool() const { return good(); }
    // The system's reason (an errno value) of the first failure of the last
    // open of a file, a write or the close; 0 when none or none known.
    int error() const { return m_errno; }

    bool write(const void* buffer, std::size_t n);
    bool write_u8(std::uint8_t v);
    bool write_u16(std::uint16_t v);
    bool write_u32(std::uint32_t v);
    bool write_u64(std::uint64_t v);
    bool write_s32(std::int32_t v);

    FIO_BIN_OFILE& operator<<(std::uint8_t v);
    FIO_BIN_OFILE& operator<<(std::int8_t v);
    FIO_BIN_OFILE& operator<<(char v);
    FIO_BIN_OFILE& operator<<(std::uint16_t v);
    FIO_BIN_OFILE& operator<<(std::int16_t v);
    FIO_BIN_OFILE& operator<<(std::uint32_t v);
    FIO_BIN_OFILE& operator<<(std::int32_t v);
    FIO_BIN_OFILE& operator<<(std::uint64_t v);
    FIO_BIN_OFILE& operator<<(std::int64_t v);
    FIO_BIN_OFILE& operator<<(unsigned long long v);
    FIO_BIN_OFILE& operator<<(long long v);

    bool seek(std::uint64_t position);
    std::uint64_t tell() const;

private:
    template <class T>
    bool write_le(T v);
    // Keeps errno as the reason when ok is false (and none is kept yet).
    bool keep_errno(bool ok);
    std::FILE* m_file = nullptr;
    std::ostream* m_stream = nullptr;
    std::string m_target;
    std::string m_temp;
    bool m_fail = false;
    int m_errno = 0;
};
