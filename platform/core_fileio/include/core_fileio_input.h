// core_fileio: checks of the files a program reads and of the texts it
// quotes from them; the partial outputs a stopped run removes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

// Why an input file may not be read as it is named; "" when it may. The
// file is looked at without opening it (opening a FIFO blocks, a device
// feeds a reader without end): it must be a regular file of at most
// max_bytes bytes. A file that cannot be looked at (missing, no permission)
// gives "" too, so that the reader's own open reports it. The reason names
// the file and reads, e.g., "'x.opt' is a FIFO, not a regular file" or
// "'x.sof' is 2147483648 bytes, more than the 1073741824 this kind of file
// can need".
std::string fio_check_input_file(const std::string& path, std::uint64_t max_bytes);
// Why an input file cannot be read, without its name, for a message that
// names it already: "it is a folder, not a regular file" (a FIFO, a
// device...), "it is N bytes, more than the M this kind of file can need",
// or the system's reason when it cannot be opened ("No such file or
// directory"); "" when it can be read. Nothing blocks (a FIFO is never
// opened).
std::string fio_input_file_problem(const std::string& path, std::uint64_t max_bytes);
// The file's bounded excerpt and its problem ("x.sof: it is a folder, not
// a regular file"), for a message that names a file it cannot read; the
// excerpt alone when fio_input_file_problem finds nothing wrong.
std::string fio_input_error_text(const std::string& path, std::uint64_t max_bytes = UINT64_MAX);
// Opens in on path when fio_check_input_file lets it be read; otherwise in
// stays closed and *reason (when given) tells why. True when it is open.
bool fio_open_input(std::ifstream& in, const std::string& path, std::uint64_t max_bytes, std::string* reason = nullptr,
                    std::ios::openmode mode = std::ios::binary);

// Whether two paths name one file (the same device and inode, after every
// symbolic link); false when either cannot be looked at.
bool fio_same_file(const std::string& a, const std::string& b);
// A bounded, printable excerpt of a text that came from outside, for a
// message: at most max_bytes bytes of the text; control characters (an
// escape sequence would reach the terminal) are written as \xNN, line
// breaks and tabs too unless keep_line_breaks; a cut text ends with "...".
// Bytes above 0x7F (UTF-8 names) are kept.
std::string fio_quote_excerpt(const std::string& text, std::size_t max_bytes = 4096, bool keep_line_breaks = false);

// Writes a whole output file through a temporary file beside it, renamed
// onto path once every byte is on disk; on failure nothing is left, errno
// tells why and *error (when given) names the file and the system's reason.
// An owner_only file (one that holds a secret) is readable by its owner
// alone, whatever the file it replaces allowed.
bool fio_write_whole_file(const std::string& path, const void* data, std::size_t size, std::string* error = nullptr,
                          bool owner_only = false);

// Outputs written in place (not through fio_create_temp_beside) while they
// are incomplete: a run that is stopped removes them with the temporary
// files. Forget an output once it is complete.
void fio_track_partial_output(const std::string& path);
void fio_forget_partial_output(const std::string& path);
// Temporary folders a program makes for its own work (under /tmp): a run
// that is stopped or fails removes them with everything in them, as it
// removes the temporary files. Forget a folder once it is removed. (A
// temporary file of its own is tracked as a partial output.)
void fio_track_temp_folder(const std::string& path);
void fio_forget_temp_folder(const std::string& path);
// Make a file from a mkstemps pattern (suffix_length characters after its
// XXXXXX), or a folder from a mkdtemp pattern, and track it in one step, so
// that a stop never finds it made but not tracked. The file's descriptor (or
// -1), the folder's success; errno holds the reason of a failure.
int fio_make_tracked_temp(std::string& pattern, int suffix_length = 0);
// The same for a new file of that exact name (owner-only; never an existing file).
int fio_create_tracked_file(const std::string& path);
bool fio_make_tracked_temp_folder(std::string& pattern);
// Removes every pending temporary file and tracked partial output for a
// process that ends now (on a stop signal): waits for a writer that holds
// the list, then keeps it, so that no new temporary file is made before the
// process ends.
void fio_remove_pending_temps_for_exit();
// For tests: a function called where a stop may come while a temporary file
// is on its way (the list of pending files free): the first such moment after
// fio_create_temp_beside made the file ("created") and the last one before
// fio_commit_temp renames it ("committing"). Null (the default) calls nothing.
void fio_set_stop_point_for_tests(void (*point)(const char* moment));
