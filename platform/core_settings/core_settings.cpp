/*
 * Holds the process's settings in memory: named values from an ini file and numbered user values
 * from user.ini. Each half is read on first use and then served from a map, with one mutex
 * guarding both. Public functions take the lock and call the load helpers, which expect it to be
 * held. Changes to named values stay in memory, while user values reach the disk when
 * cfg_write_user_ini_file() is called.
 */
#include "core_settings.h"
#include "core_settings_status.h"

#include "core_fileio.h"
#include "core_fileio_input.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace {

// Goes through unsigned char because std::tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Includes "\r", so lines from files with CRLF endings leave no stray character in a value.
std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Parses "name = value" lines into the map (keys lower-cased when fold_case).
void parse_ini(const std::string& text, std::map<std::string, std::string>& out, bool fold_case)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        // Section headers are skipped like comments, so sections do not separate keys: the same
        // name under two headers is one setting.
        if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
        // Splits at the first '=', so "a = b=c" gives key "a" and value "b=c".
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        // Quotes come off after trimming, which lets a quoted value keep its outer spaces. The
        // size check leaves a lone quote character alone.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (key.empty()) continue;
        // A later line with the same key replaces the earlier one.
        out[fold_case ? lower(key) : key] = value;
    }
}

// A settings file holds a few hundred short lines: 1 MiB is far more than
// every setting needs (a 200 MB value took 1.2 GB of memory).
constexpr std::uint64_t MAX_SETTINGS_FILE_BYTES = std::uint64_t{1} << 20;

// Reads a settings file; false with the cause in *error (empty when the
// file simply cannot be opened, e.g. does not exist).
bool read_file(const std::string& path, std::string& text, std::string* error = nullptr)
{
    // Checked before opening, so a refused file is never read into memory.
    if (const std::string refused = fio_check_input_file(path, MAX_SETTINGS_FILE_BYTES); !refused.empty()) {
        if (error) *error = refused;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A missing file is normal and leaves *error empty; other open failures are described.
        if (error && errno != ENOENT) *error = "'" + fio_quote_excerpt(path, 1024) + "': " + std::strerror(errno);
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        if (error) *error = "'" + fio_quote_excerpt(path, 1024) + "': " + std::strerror(errno);
        return false;
    }
    // Assigned only after a complete read, so on failure the caller's text is unchanged.
    text = ss.str();
    return true;
}

// State shared by all functions here. Hold lock while touching the other members.
struct SETTINGS {
    std::mutex lock;
    // Cleared by cfg_close_ini_file(), which makes the next access read the file again.
    bool loaded = false;
    std::string ini_path;
    std::string load_error;  // why a settings file could not be read
    std::map<std::string, std::string> values;  // keys lower-cased
    bool user_loaded = false;
    // Keyed by setting number; the text is converted on each lookup, not at load.
    std::map<int, std::string> user_values;
};

// A function-local static is built on first call, so settings can be used from static initializers
// in other sources.
SETTINGS& settings()
{
    static SETTINGS s;
    return s;
}

// The first match wins: BRENMOR_INI, then the working directory, then the user directory. The
// environment path is taken without checking that the file exists, so there is no fallback from
// it. The working directory's file is made absolute so that a later change of directory does not
// matter.
std::string find_ini_file()
{
    if (const char* env = std::getenv("BRENMOR_INI"); env && *env) return env;
    std::error_code ec;
    if (std::filesystem::is_regular_file("brenmor.ini", ec))
        return std::filesystem::absolute("brenmor.ini", ec).string();
    std::string user = cfg_get_user_config_dir();
    if (!user.empty()) {
        std::string p = user + "/brenmor.ini";
        if (std::filesystem::is_regular_file(p, ec)) return p;
    }
    return "";
}

// Caller holds the lock.
void load_locked(SETTINGS& s)
{
    // Also drops values set at run time, so a reload returns to what the file says.
    s.values.clear();
    s.load_error.clear();
    s.ini_path = find_ini_file();
    std::string text;
    if (!s.ini_path.empty() && read_file(s.ini_path, text, &s.load_error)) parse_ini(text, s.values, true);
    // Set even if no file was found or reading failed, so lookups do not search the disk again
    // each time.
    s.loaded = true;
}

void ensure_loaded(SETTINGS& s)
{
    if (!s.loaded) load_locked(s);
}

std::string user_ini_path()
{
    std::string dir = cfg_get_user_config_dir();
    return dir.empty() ? "" : dir + "/user.ini";
}

// Caller holds the lock. The flag is set before reading, so a missing or unreadable file is tried
// once.
void ensure_user_loaded(SETTINGS& s)
{
    if (s.user_loaded) return;
    s.user_loaded = true;
    std::string text;
    std::string path = user_ini_path();
    std::string error;
    if (path.empty() || !read_file(path, text, &error)) {
        // Keeps an earlier error from the main ini file instead of overwriting it.
        if (!error.empty() && s.load_error.empty()) s.load_error = error;
        return;
    }
    std::map<std::string, std::string> raw;
    parse_ini(text, raw, true);
    for (const auto& [key, value] : raw) {
        const std::string prefix = "setting_";
        if (key.compare(0, prefix.size(), prefix) != 0) continue;
        int n = 0;
        // "setting_12 = on" is stored under 12; a key whose rest is not a number is ignored.
        if (cfg_parse_int(key.substr(prefix.size()), n)) s.user_values[n] = value;
    }
}

// An on/off word as a flag; default_value for any other text.
bool flag_value(const std::string& v, bool default_value)
{
    std::string l = lower(trim(v));
    if (l == "on" || l == "1" || l == "true" || l == "yes") return true;
    if (l == "off" || l == "0" || l == "false" || l == "no") return false;
    return default_value;
}

}  // namespace

// Loads both files first, so an error shows up even if no setting was looked up before. Empty
// means no error was recorded.
std::string cfg_settings_error()
{
    SETTINGS& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    ensure_loaded(s);
    ensure_user_loaded(s);
    return s.load_error;
}

// Base 0 accepts decimal, 0x hex and leading-zero octal: "010" is 8. Trailing text such as "12x"
// fails, and on failure value is left unchanged.
bool cfg_parse_int(const std::string& text, int& value)
{
    std::string t = trim(text);
    if (t.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would
    // reject good input.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 0);
    if (errno != 0 || end == t.c_str() || *end != '\0') return false;
    // Accept anything that fits in 32 bits, signed or unsigned.
    if (v < INT_MIN || v > static_cast<long long>(UINT_MAX)) return false;
    // Values above INT_MAX keep their 32-bit pattern: "0xFFFFFFFF" becomes -1.
    value = v < 0 ? static_cast<int>(v) : static_cast<int>(static_cast<unsigned int>(v));
    return true;
}

// An environment variable that is set but empty counts as unset. Callers must handle the empty
// result, which means no directory is known.
std::string cfg_get_user_config_dir()
{
    if (const char* env = std::getenv("BRENMOR_CONFIG_DIR"); env && *env) return env;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/brenmor";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/brenmor";
    return "";
}

// Tells a setting present with an empty value from a missing one, which cfg_get_value(name)
// cannot.
bool cfg_has_value(const std::string& name)
{
    SETTINGS& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    ensure_loaded(s);
    return s.values.count(lower(name)) != 0;
}

std::string cfg_get_value(const std::string& name, const std::string& default_value)
{
    SETTINGS& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    ensure_loaded(s);
    auto it = s.values.find(lower(name));
    return it == s.values.end() ? default_value : it->second;
}

std::string cfg_get_value(const std::string& name)
{
    return cfg_get_value(name, std::string());
}

// The default covers both a missing setting and a word that flag_value() does not recognize.
bool cfg_is_on(const std::string& name, bool default_value)
{
    SETTINGS& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    ensure_loaded(s);
    auto it = s.values.find(lower(name));
    return it == s.values.end() ? default_value : flag_value(it->second, default_value);
}

int cfg_get_int_value(const std::string& name, int default_value)
{
    // Takes no lock here because cfg_get_value() does and the mutex is not recursive. A missing
    // setting comes back empty, which fails to parse and gives the default.
    std::string v = cfg_get_value(name);
    int out = default_value;
    if (!cfg_parse_int(v, out)) return default_value;
    return out;
}

void cfg_set_value(const std::string& name, const std::string& value)
{
    SETTINGS& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    // Loading must come first: a load after the assignment would clear the map and lose the new
    // value.
    ensure_loaded(s);
    s.values[lower(name)] = value;
}

void cfg_set_int_value(const std::string& name, int value)
{
    cfg_set_value(name, std::to_string(value));
}

void cfg_remove_value(const std::string& name)
{
    SETTINGS& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    ensure_loaded(s);
    s.values.erase(lower(name));
}

// Forces a fresh read. True means a file path was chosen, not that it could be read;
// cfg_settings_error() reports that.
bool cfg_read_ini_file()
{
    SETTINGS& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    load_locked(s);
    return !s.ini_path.empty();
}

void cfg_close_ini_file()
{
    SETTINGS& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    s.values.clear();
    s.ini_path.clear();
    s.loaded = false;
}

std::string cfg_get_ini_file_path_name()
{
    SETTINGS& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    ensure_loaded(s);
    return s.ini_path;
}

// Merges over the current values: keys in the text replace existing ones and the others stay.
void cfg_load_ini_text(const std::string& text)
{
    SETTINGS& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    ensure_loaded(s);
    parse_ini(text, s.values, true);
}

int cfg_get_user_ini_int_value(CFG_USER_INI_ENUMS setting, int default_value)
{
    SETTINGS& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    ensure_user_loaded(s);
    auto it = s.user_values.find(setting);
    int out = default_value;
    if (it == s.user_values.end() || !cfg_parse_int(it->second, out)) return default_value;
    return out;
}

bool cfg_user_ini_is_on(CFG_USER_INI_ENUMS setting, bool default_value)
{
    SETTINGS& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    ensure_user_loaded(s);
    auto it = s.user_values.find(setting);
    return it == s.user_values.end() ? default_value : flag_value(it->second, default_value);
}

void cfg_set_user_ini_int_value(CFG_USER_INI_ENUMS setting, int value)
{
    SETTINGS& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    ensure_user_loaded(s);
    s.user_values[setting] = std::to_string(value);
}

// Replaces the whole file from user_values, so only setting_<n> entries are carried over.
bool cfg_write_user_ini_file()
{
    SETTINGS& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    ensure_user_loaded(s);
    std::string path = user_ini_path();
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::string text;
    // Writes the form that parse_ini() and ensure_user_loaded() read back, such as "setting_3 =
    // 1", in ascending order of number.
    for (const auto& [n, v] : s.user_values) text += "setting_" + std::to_string(n) + " = " + v + "\n";
    // Write beside the target and rename, so a failed write keeps the old file.
    std::string tmp;
    int fd = fio_create_temp_beside(path, tmp);
    if (fd < 0) return false;
    bool ok = fio_write_all(fd, text.data(), text.size());
    // Closing can report a delayed write error, so it counts as a failure before the old file is
    // replaced.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    return fio_commit_temp(tmp, path);
}
