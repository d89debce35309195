// core_general: string and number helpers, time, random numbers, temporary
// files and the suite's well-known folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core_memory.h"  // stl_toupper, stl_tolower, MEM_DETAIL::stl_raw_sprintf

// ---------------------------------------------------------------------------
// Numbers from text
// ---------------------------------------------------------------------------
// Leading blanks, an optional sign, then decimal digits or "0x"/"0X" and hex
// digits; reading stops at the first other character. No digits gives 0.
// The value is kept modulo 2^32, so "4294967295" read into a u32 is exact.
int gen_atoi(const char* text);
int gen_atoi(const std::string& text);
// Decimal integer, independent of the locale (no hex prefix), as gen_atoi.
int gen_local_atoi(const char* text);
int gen_local_atoi(const std::string& text);
// Decimal floating-point number with '.' as the decimal point whatever the
// locale; leading blanks and a sign allowed; no number gives 0.0.
double gen_local_atof(const char* text);
double gen_local_atof(const std::string& text);

// The text of value in the given radix (2..36), upper-case letters for
// digits above 9, '-' for negative values in radix 10 only (other radixes
// show the two's-complement bits of the 64-bit value). No leading zeros.
std::string gen_itoa(long long value, int radix = 10);
// Writes the same text into buffer (size bytes with its NUL); returns buffer,
// or an empty text when it does not fit.
char* gen_itoa(long long value, char* buffer, std::size_t size, int radix);
template <std::size_t N>
char* gen_itoa(long long value, char (&buffer)[N], int radix)
{
    return gen_itoa(value, buffer, N, radix);
}

// ---------------------------------------------------------------------------
// C strings (a null pointer counts as the empty text)
// ---------------------------------------------------------------------------
int gen_strcmp(const char* a, const char* b);
int gen_strcmp(const std::string& a, const std::string& b);
// Comparison that ignores the case of ASCII letters.
int gen_stricmp(const char* a, const char* b);
int gen_stricmp(const std::string& a, const std::string& b);
std::size_t gen_strlen(const char* text);

// ASCII case change in place; returns its argument.
char* gen_ascii_toupper(char* text);
char* gen_ascii_tolower(char* text);
std::string& gen_ascii_toupper(std::string& text);
std::string& gen_ascii_tolower(std::string& text);

// Removes blanks, tabs, CR and LF from both ends. The reference forms trim
// in place and return the argument; the const form returns a trimmed copy.
std::string& gen_remove_leading_and_trailing_white_spaces(std::string& text);
std::string gen_remove_leading_and_trailing_white_spaces(const std::string& text);
char* gen_remove_leading_and_trailing_white_spaces(char* text);

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------
// Local date and time as "Wed Jun 30 21:49:08 1993".
std::string gen_get_current_date_and_time();
// Seconds since 1970-01-01 UTC.
std::int64_t gen_get_current_time_seconds();
// A monotonic high-resolution tick count (nanoseconds).
std::uint64_t gen_get_hires_ticks();

// ---------------------------------------------------------------------------
// GEN_RAND: a small deterministic pseudo-random generator (32-bit state).
// The same seed always gives the same sequence.
// ---------------------------------------------------------------------------
class GEN_RAND {
public:
    explicit GEN_RAND(std::uint32_t seed = 1) : m_state(seed) {}
    void set_seed(std::uint32_t seed) { m_state = seed; }
    void set_state(std::uint32_t state) { m_state = state; }
    std::uint32_t get_state() const { return m_state; }
    // The next 32-bit value.
    std::uint32_t get_rand();

private:
    std::uint32_t m_state;
};

// ---------------------------------------------------------------------------
// Temporary files
// ---------------------------------------------------------------------------
// The folder for temporary files ($TMPDIR when it is a folder, else /tmp),
// without a trailing separator.
std::string gen_get_temp_path();
// Creates a new empty file (mode 0600) named prefix + a unique part in dir
// (gen_get_temp_path() when dir is empty) and returns its full path; "" on
// failure. Callers that give the name another extension remove this
// placeholder when done.
std::string gen_create_temp_file(const std::string& dir, const std::string& prefix);
// As gen_create_temp_file, and also creates (mode 0600, never reusing an
// existing file) the name with the extension ext (".jam" or "jam") and
// returns that one. The placeholder without extension stays reserved.
std::string gen_create_temp_file_with_extension(const std::string& dir, const std::string& prefix,
                                                const std::string& ext);

// True when both files can be read and hold the same bytes.
bool gen_cmp_file(const std::string& file1, const std::string& file2);

// ---------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------
// The full path of the module (shared library or program) that holds
// address; of the running program when address is null.
std::string gen_get_module_fullpath(const void* address = nullptr);
// The folder of that module, ending with '/'.
std::string gen_get_module_path(const void* address = nullptr);
// The project folder: $BRENMOR_PROJECT_DIR when set, else the working
// folder; no trailing separator.
std::string gen_get_project_dir_path();
// The device database folder, no trailing separator, the first of:
// $BRENMOR_DEVDB_DIR; the ini setting "device_db_path"; <folder of the
// running program>/../share/brenmor/devdb when it exists; the nearest
// devdb/ holding the parts file in the program's folder or a folder above it
// (the build tree's); the nearest data/devdb/ likewise (the source tree's).
// Nothing of the build machine is compiled in: all is found from the program.
std::string gen_get_device_db_fullpath();
// A helper program of the suite by its bare name: the one beside the running
// program, else the build tree's bin/<name> nearest above the
// program's folder (found as the build tree's device database is). Only a
// regular executable file that no one but its owner (this user or root) may
// change is taken. Empty when there is none.
std::string gen_find_helper_program(const std::string& name);

// ---------------------------------------------------------------------------
// Legal notice
// ---------------------------------------------------------------------------
// The lines of the suite's legal banner.
extern const char* const GEN_LEGAL_BANNER_ARRAY[];
extern const int GEN_LEGAL_BANNER_ARRAY_SIZE;
// The banner as text: each line as prefix + " " + line + "\n" (prefix + "\n"
// for an empty line), e.g. with the prefix "!" for SVF comments.
std::string gen_get_legal_text(const std::string& prefix);

// Whether the process shows a user interface (false unless set).
bool gen_get_is_ui_process();
void gen_set_is_ui_process(bool is_ui);
