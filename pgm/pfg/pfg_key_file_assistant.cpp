// The generator's key text files: reading them into a name-to-value map,
// looking one name up, and writing a map back.
#include "pfg_key_file_assistant.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "core_fileio.h"
#include "core_templates.h"

namespace {

// Key files are a few lines long; a larger input (also once decompressed) is
// refused rather than read into memory whole.
constexpr size_t MAX_KEY_FILE_BYTES = 1u << 20;

bool is_separator(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

bool PFG_KEY_FILE_ASSISTANT::parse_key_file_line(const std::string& line, uint32_t key_bits, std::string& name,
                                                 std::string& value)
{
    name.clear();
    value.clear();
    if (line.empty() || line[0] == '#') return true;
    size_t i = 0;
    while (i < line.size() && is_separator(line[i])) ++i;
    // A line of only blanks and tabs carries nothing, like an empty line.
    if (i == line.size()) return true;
    const size_t name_start = i;
    while (i < line.size() && !is_separator(line[i])) ++i;
    name = line.substr(name_start, i - name_start);
    while (i < line.size() && is_separator(line[i])) ++i;
    if (i == line.size()) return false;
    const size_t token_start = i;
    while (i < line.size() && !is_separator(line[i])) ++i;
    const size_t token_length = i - token_start;
    const size_t digits = key_bits / 4;
    if (token_length < digits) return false;
    for (size_t k = 0; k < digits; ++k) {
        const char c = line[token_start + k];
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            value.clear();
            return false;
        }
        value += c;
    }
    return true;
}

bool PFG_KEY_FILE_ASSISTANT::parse_key_file(const std::string& path, uint32_t key_bits,
                                            std::map<std::string, std::string>& map)
{
    map.clear();
    if (!FIO_FILE_SYSTEM::exists(path) || FIO_FILE_SYSTEM::is_directory(path)) return false;
    BTL_ZIFSTREAM in(path, BTL_IOS_IN);
    if (!in.is_open()) return false;
    // The whole (decompressed) text, bounded.
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() > MAX_KEY_FILE_BYTES) return false;
    }
    if (in.has_error() || text.empty()) return false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Line ends are read as text: CR LF ends a line like LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string name, value;
        if (!parse_key_file_line(line, key_bits, name, value)) return false;
        map.emplace(std::move(name), std::move(value));
        start = end + 1;
    }
    return true;
}

std::string PFG_KEY_FILE_ASSISTANT::get_key_from_key_file(const std::string& path, const std::string& name,
                                                          uint32_t key_bits)
{
    std::map<std::string, std::string> map;
    if (!parse_key_file(path, key_bits, map)) return std::string();
    const auto at = map.find(name);
    return at == map.end() ? std::string() : at->second;
}

bool PFG_KEY_FILE_ASSISTANT::write_key_file(const std::string& path, const std::map<std::string, std::string>& map)
{
    const std::string target = FIO_PATH(path).fullpath();
    std::string temp;
    const int fd = fio_create_temp_beside(target, temp);
    if (fd < 0) return false;
    // Owner-only before the first key byte is written; the file keeps that
    // mode when it is renamed into place.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    for (auto it = map.begin(); ok && it != map.end(); ++it) {
        const std::string line = it->first + '\t' + it->second + '\n';
        ok = fio_write_all(fd, line.data(), line.size());
    }
    if (ok) ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    return fio_commit_temp(temp, target);
}
