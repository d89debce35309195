// String, number, time, random, temporary-file and folder helpers.
#include "core_general.h"
#include "core_general_convert.h"
#include "core_general_data.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core_fileio_input.h"
#include "core_settings.h"

namespace fs = std::filesystem;

namespace {

// Testing a fixed set of characters keeps the answer independent of the locale, and a negative
// char simply matches none of them.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Anything that is no digit, the closing NUL included, gives 99. That is above every radix, so the
// single test "digit_value < radix" both accepts digits and ends a scan.
int digit_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Shared reader of gen_atoi / gen_local_atoi; the value wraps modulo 2^32.
int read_integer(const char* text, bool allow_hex)
{
    if (!text) return 0;
    while (is_blank(*text)) ++text;
    bool negative = false;
    // The sign is stepped over in either case, but only '-' sets the flag. A second sign is no
    // digit, so "+-5" reads as 0.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    unsigned radix = 10;
    // The prefix counts only when a hex digit follows it, so "0x" alone is read as the decimal 0
    // and stops at the 'x'. The tests short-circuit, which keeps text[1] and text[2] from being
    // read beyond the NUL.
    if (allow_hex && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && digit_value(text[2]) < 16) {
        radix = 16;
        text += 2;
    }
    // Unsigned arithmetic makes overflow wrap instead of being undefined: "4294967295" ends as
    // 0xFFFFFFFF, which the final cast returns as -1.
    std::uint32_t value = 0;
    for (; digit_value(*text) < static_cast<int>(radix); ++text)
        value = value * radix + static_cast<std::uint32_t>(digit_value(*text));
    // Negating while still unsigned covers the whole range: 17 becomes 0xFFFFFFEF, which reads as
    // -17, and 2147483648 needs no special case.
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

// The loop stops at one character so that the root "/" survives; "/a//" becomes "/a" and an empty
// text stays empty.
std::string without_trailing_separator(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

int gen_atoi(const char* text)
{
    return read_integer(text, true);
}
int gen_atoi(const std::string& text)
{
    return read_integer(text.c_str(), true);
}
int gen_local_atoi(const char* text)
{
    return read_integer(text, false);
}
int gen_local_atoi(const std::string& text)
{
    return read_integer(text.c_str(), false);
}

// std::from_chars ignores the locale, but it takes neither leading blanks nor a '+', so both are
// consumed by hand before it is called.
double gen_local_atof(const char* text)
{
    if (!text) return 0.0;
    while (is_blank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    double value = 0.0;
    const char* end = text + std::strlen(text);
    auto result = std::from_chars(text, end, value, std::chars_format::general);
    // Only text without a leading number is rejected here. Characters after the number are no
    // error: "66.7MHz" gives 66.7.
    if (result.ec == std::errc::invalid_argument) return 0.0;
    return negative ? -value : value;
}

double gen_local_atof(const std::string& text)
{
    return gen_local_atof(text.c_str());
}

std::string gen_itoa(long long value, int radix)
{
    // Radix 0 would divide by zero, radix 1 would never bring u down to 0, and one above 36 would
    // index past the digit table.
    if (radix < 2 || radix > 36) return std::string();
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    bool negative = radix == 10 && value < 0;
    // Subtracting from 0 in unsigned arithmetic gives the right magnitude even for the smallest
    // long long, whose negation does not fit the signed type. With other radixes the bits pass
    // unchanged, so -1 in radix 16 gives sixteen F digits.
    unsigned long long u =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    std::string out;
    // The body runs once even for 0, which gives "0" and not an empty text. Digits come out lowest
    // first and are put in front: 5 in radix 2 yields 1, 0, 1.
    do {
        out.insert(out.begin(), digits[u % static_cast<unsigned>(radix)]);
        u /= static_cast<unsigned>(radix);
    } while (u != 0);
    if (negative) out.insert(out.begin(), '-');
    return out;
}

char* gen_itoa(long long value, char* buffer, std::size_t size, int radix)
{
    if (!buffer || size == 0) return buffer;
    std::string text = gen_itoa(value, radix);
    // The NUL needs a byte too, so "123456" takes 7. A text that does not fit is dropped whole,
    // since a shortened number would look like a valid one.
    if (text.size() + 1 > size) text.clear();
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

int gen_strcmp(const char* a, const char* b)
{
    return std::strcmp(a ? a : "", b ? b : "");
}
int gen_strcmp(const std::string& a, const std::string& b)
{
    return a.compare(b);
}

int gen_stricmp(const char* a, const char* b)
{
    a = a ? a : "";
    b = b ? b : "";
    for (;; ++a, ++b) {
        // Going through unsigned char makes bytes above 0x7F sort after ASCII, whether or not
        // plain char is signed.
        int ca = static_cast<unsigned char>(*a);
        int cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        // Once the two characters are equal, testing one of them for NUL is enough to know that
        // both texts ended. When one text is a prefix of the other, the longer compares greater:
        // "abcd" against "ABC" returns 'd' - 0 = 100.
        if (ca != cb || ca == 0) return ca - cb;
    }
}

int gen_stricmp(const std::string& a, const std::string& b)
{
    return gen_stricmp(a.c_str(), b.c_str());
}

std::size_t gen_strlen(const char* text)
{
    return text ? std::strlen(text) : 0;
}

char* gen_ascii_toupper(char* text)
{
    // The loop condition also covers a null text, which is then returned as it came.
    for (char* p = text; p && *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return text;
}

char* gen_ascii_tolower(char* text)
{
    for (char* p = text; p && *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return text;
}

std::string& gen_ascii_toupper(std::string& text)
{
    return stl_toupper(text);
}
std::string& gen_ascii_tolower(std::string& text)
{
    return stl_tolower(text);
}

std::string& gen_remove_leading_and_trailing_white_spaces(std::string& text)
{
    std::size_t first = 0;
    while (first < text.size() && is_blank(text[first])) ++first;
    // The lower bound "last > first" makes a text of blanks end with last equal to first, giving
    // an empty result, and keeps last - 1 from going below zero.
    std::size_t last = text.size();
    while (last > first && is_blank(text[last - 1])) --last;
    text = text.substr(first, last - first);
    return text;
}

std::string gen_remove_leading_and_trailing_white_spaces(const std::string& text)
{
    std::string copy = text;
    // The copy is a non-const lvalue, so this call resolves to the in-place overload above and not
    // to this function again.
    return gen_remove_leading_and_trailing_white_spaces(copy);
}

char* gen_remove_leading_and_trailing_white_spaces(char* text)
{
    if (!text) return text;
    std::size_t len = std::strlen(text);
    std::size_t first = 0;
    while (first < len && is_blank(text[first])) ++first;
    while (len > first && is_blank(text[len - 1])) --len;
    // Source and target overlap, which rules out memcpy. The NUL is not moved along and has to be
    // written afterwards: for "  a b \r\n", first is 2 and len ends at 5, so 3 bytes move and the
    // NUL goes to index 3.
    std::memmove(text, text + first, len - first);
    text[len - first] = '\0';
    return text;
}

std::string gen_get_current_date_and_time()
{
    std::time_t now = std::time(nullptr);
    char buffer[64] = {};
    struct tm local;
    // %e pads a one-digit day with a blank, so the day field keeps its width. A failed conversion,
    // or a result that does not fit, gives an empty text.
    if (!localtime_r(&now, &local) || std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y", &local) == 0)
        return std::string();
    return buffer;
}

std::int64_t gen_get_current_time_seconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::uint64_t gen_get_hires_ticks()
{
    // The steady clock never runs backwards, but its starting point is unspecified: only
    // differences between two ticks mean anything, not a single value as a time of day.
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// The multiplier is 1 modulo 4 and the increment is odd, so the state runs through all 2^32 values
// before it repeats, whatever the seed, 0 included. New constants must keep both properties.
std::uint32_t GEN_RAND::get_rand()
{
    // Linear congruential step, then a bit mixer so that the low bits are
    // as good as the high ones.
    m_state = m_state * 1664525u + 1013904223u;
    // The mixing works on a copy: m_state keeps the unmixed value, so get_state and set_state can
    // save and resume a sequence. Each shift-and-xor and each odd multiplier can be undone, so
    // different states never give the same output.
    std::uint32_t x = m_state;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// ---------------------------------------------------------------------------
// Temporary files
// ---------------------------------------------------------------------------

std::string gen_get_temp_path()
{
    const char* env = std::getenv("TMPDIR");
    std::string dir = (env && *env) ? env : "";
    struct stat info;
    // An unset, empty or missing TMPDIR, or one that is no folder, falls back to /tmp. The mode in
    // info is looked at only after stat has succeeded.
    if (dir.empty() || ::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) dir = "/tmp";
    return without_trailing_separator(dir);
}

namespace {

// A prefix may not lead out of the folder.
std::string safe_prefix(const std::string& prefix)
{
    // "../X" becomes ".._X", a plain file name. An embedded NUL is replaced as well because it
    // would cut the path short where it is used as a C string.
    std::string out = prefix;
    for (char& c : out)
        if (c == '/' || c == '\0') c = '_';
    return out;
}

std::string temp_folder(const std::string& dir)
{
    return dir.empty() ? gen_get_temp_path() : without_trailing_separator(dir);
}

}  // namespace

std::string gen_create_temp_file(const std::string& dir, const std::string& prefix)
{
    // The same string is returned as the file's name below, so the call that takes it is relied on
    // to put the unique part in place of the X characters.
    std::string pattern = temp_folder(dir) + "/" + safe_prefix(prefix) + "XXXXXX";
    // Mended: a run stopped by a signal or ended by an internal error left
    // its temporary files in the temporary folder; they go with it now
    // (made and tracked in one step, so that a stop never falls between).
    const int fd = fio_make_tracked_temp(pattern);
    if (fd < 0) return std::string();
    ::close(fd);
    return pattern;
}

std::string gen_create_temp_file_with_extension(const std::string& dir, const std::string& prefix,
                                                const std::string& ext)
{
    // "jam" and ".jam" both become ".jam", while an empty extension stays empty and gets no dot.
    std::string dotted = ext.empty() || ext[0] == '.' ? ext : "." + ext;
    // With a separator in the extension the result would lie in another folder; this is refused
    // before any file has been created.
    if (dotted.find('/') != std::string::npos) return std::string();
    // The placeholder's name is new, but that name plus the extension may already be taken. Such a
    // clash gives up the placeholder and draws another one, at most 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string placeholder = gen_create_temp_file(dir, prefix);
        if (placeholder.empty()) return std::string();
        if (dotted.empty()) return placeholder;
        std::string name = placeholder + dotted;
        const int fd = fio_create_tracked_file(name);
        if (fd >= 0) {
            ::close(fd);
            // The placeholder is left on disk on purpose: while it exists, its name cannot be
            // handed out again.
            return name;
        }
        ::unlink(placeholder.c_str());
        // The removed placeholder also has to leave the tracking, or a later clean-up would still
        // act on a name that no longer belongs to this run.
        fio_forget_partial_output(placeholder);
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

bool gen_cmp_file(const std::string& file1, const std::string& file2)
{
    std::ifstream a(file1, std::ios::binary);
    std::ifstream b(file2, std::ios::binary);
    if (!a || !b) return false;
    char ba[8192];
    char bb[8192];
    for (;;) {
        a.read(ba, sizeof ba);
        b.read(bb, sizeof bb);
        std::streamsize na = a.gcount();
        std::streamsize nb = b.gcount();
        // The counts are compared first, so memcmp only ever covers bytes that were read into both
        // buffers.
        if (na != nb || std::memcmp(ba, bb, static_cast<std::size_t>(na)) != 0) return false;
        // A short block means the end of the file or a read error, and eof() tells the two apart.
        // When the size is an exact multiple of 8192, one more round reads 0 bytes and ends here.
        if (na < static_cast<std::streamsize>(sizeof ba)) return a.eof() && b.eof();
    }
}

// ---------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------

std::string gen_get_module_fullpath(const void* address)
{
    if (address) {
        Dl_info info;
        // The loader may report a relative name, which would depend on the working folder, so only
        // an absolute one is taken. Otherwise the answer is the running program, even for an
        // address inside a library.
        if (::dladdr(address, &info) != 0 && info.dli_fname && info.dli_fname[0] == '/')
            return fs::path(info.dli_fname).lexically_normal().string();
    }
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string gen_get_module_path(const void* address)
{
    std::string full = gen_get_module_fullpath(address);
    // An empty full path has no slash and gives an empty result, which the folder searches below
    // test for.
    std::size_t slash = full.find_last_of('/');
    return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
}

std::string gen_get_project_dir_path()
{
    const char* env = std::getenv("BRENMOR_PROJECT_DIR");
    if (env && *env) return without_trailing_separator(fs::path(env).lexically_normal().string());
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? std::string(".") : cwd.string();
}

namespace {

// The first folder, from start up to the root, whose entry relative passes
// the test; empty when there is none.
template <class TEST>
fs::path find_upwards(const fs::path& start, const fs::path& relative, TEST test)
{
    // The root is its own parent, so without the break at root_path() the loop would never end;
    // the break comes after the test, so the root is searched too. A relative start runs out into
    // an empty path instead.
    for (fs::path folder = start; !folder.empty(); folder = folder.parent_path()) {
        if (test(folder / relative)) return (folder / relative).lexically_normal();
        if (folder == folder.root_path()) break;
    }
    return {};
}

// A program file that only its owner (this user or root) may change.
bool is_trusted_program(const fs::path& path)
{
    struct stat st {};
    // stat follows links, so the mode and owner judged are those of the target. access and getuid
    // both go by the real user id. Mode 0700 passes for the user's own file, while 0770 fails on
    // the group's write bit.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (st.st_uid == 0 || st.st_uid == ::getuid());
}

}  // namespace

std::string gen_find_data_folder(const GEN_DATA_FOLDER& lookup)
{
    if (lookup.variable != nullptr) {
        const char* env = std::getenv(lookup.variable);
        // An override is taken as it stands, without looking whether the folder exists; a mistyped
        // one is therefore returned and not passed over.
        if (env && *env) return without_trailing_separator(env);
    }
    if (lookup.setting != nullptr) {
        const std::string setting = cfg_get_value(lookup.setting);
        if (!setting.empty()) return without_trailing_separator(setting);
    }
    const std::string module_dir = gen_get_module_path(nullptr);
    if (module_dir.empty()) return lookup.fallback;
    const fs::path program_dir = fs::path(without_trailing_separator(module_dir)).lexically_normal();
    // For a program in /x/bin this gives /x/share/brenmor once the ".." is resolved by
    // normalising, which works on the text alone.
    fs::path installed = program_dir / ".." / "share" / "brenmor";
    if (!lookup.installed.empty()) installed /= lookup.installed;
    installed = installed.lexically_normal();
    std::error_code ec;
    // The forms with an error code turn an unreadable folder into "not there" instead of throwing.
    if (lookup.installed_marker.empty() ? fs::is_directory(installed, ec)
                                        : fs::exists(installed / lookup.installed_marker, ec))
        return without_trailing_separator(installed.string());
    // The order of the list outranks nearness: the first pair is searched all the way up to the
    // root before the second is tried. A nearer folder without its file does not end the search.
    for (const auto& [relative, file] : lookup.nearby) {
        const fs::path found = find_upwards(program_dir, relative, [&file = file](const fs::path& folder) {
            std::error_code e;
            return fs::is_regular_file(folder / file, e);
        });
        if (!found.empty()) return without_trailing_separator(found.string());
    }
    // This path failed the check above, so callers must be ready for a folder that does not exist.
    return without_trailing_separator(installed.string());
}

std::string gen_find_helper_program(const std::string& name)
{
    // Only a bare name is looked up; "bin/x" or ".." would lead out of the folders searched.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::string();
    const std::string module_dir = gen_get_module_path(nullptr);
    if (module_dir.empty()) return std::string();
    const fs::path program_dir = fs::path(without_trailing_separator(module_dir)).lexically_normal();
    if (is_trusted_program(program_dir / name)) return (program_dir / name).string();
    // The build tree keeps the programs and their helpers in bin/: found
    // upwards from the program's folder (a test program's), as the build
    // tree's device database is.
    const fs::path built = find_upwards(program_dir, fs::path("bin") / name, is_trusted_program);
    return built.string();
}

std::string gen_get_device_db_fullpath()
{
    // The installed database beside the program, then a build tree's devdb,
    // then a source tree's data/devdb above it.
    static const GEN_DATA_FOLDER lookup = {"BRENMOR_DEVDB_DIR",
                                           "device_db_path",
                                           "devdb",
                                           "",
                                           {{"devdb", "pgm_parts.txt"}, {"data/devdb", "pgm_parts.txt"}},
                                           "devdb"};
    // The table is built once, but the search runs anew on each call, so a changed variable or
    // setting takes effect at once. Its marker is empty, so an installed devdb folder wins even
    // without a parts file in it.
    return gen_find_data_folder(lookup);
}

namespace {
// Being atomic, the flag can be set in one thread and read in another without a data race.
std::atomic<bool> g_is_ui_process{false};
}

bool gen_get_is_ui_process()
{
    return g_is_ui_process.load();
}
void gen_set_is_ui_process(bool is_ui)
{
    g_is_ui_process.store(is_ui);
}

// ---------------------------------------------------------------------------
// Legal notice
// ---------------------------------------------------------------------------

const char* const GEN_LEGAL_BANNER_ARRAY[] = {
    "Copyright (C) Brenmor. All rights reserved.",
    "Your use of Brenmor design tools, logic functions and other software and",
    "tools, and any output files from any of the foregoing (including device",
    "programming or simulation files), and any associated documentation or",
    "information, is expressly subject to the terms and conditions of the",
    "Brenmor software license agreement that accompanies them.",
};
// The header declares the array without a size, so other sources depend on this count. It has to
// stay below the array's definition, where the size is known.
const int GEN_LEGAL_BANNER_ARRAY_SIZE =
    static_cast<int>(sizeof GEN_LEGAL_BANNER_ARRAY / sizeof GEN_LEGAL_BANNER_ARRAY[0]);

std::string gen_get_legal_text(const std::string& prefix)
{
    std::string text;
    for (int i = 0; i < GEN_LEGAL_BANNER_ARRAY_SIZE; ++i) {
        const char* line = GEN_LEGAL_BANNER_ARRAY[i];
        text += prefix;
        // An empty banner line gets the bare prefix, with no blank left at its end.
        if (*line) text += std::string(" ") + line;
        text += "\n";
    }
    return text;
}

bool gen_text_to_unsigned(const std::string& text, std::uint32_t& value)
{
    // Ten digits are the length of 4294967295, and even 9999999999 fits v without overflow.
    // Leading zeros count, so "00000000012" is refused for its eleven characters.
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + std::uint64_t(c - '0');
    }
    // The range is checked before the assignment, which keeps the caller's value untouched on
    // failure, as for "4294967296".
    if (v > 0xFFFFFFFFull) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}
