/*
 * Keeps an ordered list of key and value pairs in memory and moves it to and from a text file of
 * key = value lines. The read method loads the file and hands its text to parse, which fills the
 * list only when every line is good. Lookups and changes then work on that list, and write turns
 * it back into the same line form. Dropping the list goes through clear, which overwrites the
 * values first; read, parse and the destructor all call it.
 */
#include "pgm_common_param_file.h"
#include "core_fileio_input.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "core_fileio.h"

namespace {

bool is_blank(char c)
{
    // A carriage return counts as blank, so trim also takes the CR off lines that end in CR LF.
    return c == ' ' || c == '\t' || c == '\r';
}

bool is_key_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

std::string trim(const std::string& text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && is_blank(text[start])) ++start;
    while (end > start && is_blank(text[end - 1])) --end;
    // Text of blanks only leaves start equal to end, which gives an empty string.
    return text.substr(start, end - start);
}

std::string line_error(size_t line, const std::string& what)
{
    return "Line " + std::to_string(line) + ": " + what + ".";
}

}  // namespace

namespace {

// The values may be secrets: they are overwritten before their memory is
// given back.
void wipe(std::vector<PGM_COMMON_PARAM_FILE_MANAGER::PAIR>& pairs)
{
    for (PGM_COMMON_PARAM_FILE_MANAGER::PAIR& pair : pairs) {
        // The volatile pointer keeps the compiler from dropping these stores as useless just
        // before the memory is freed.
        volatile char* p = pair.second.data();
        for (size_t i = 0; i < pair.second.size(); ++i) p[i] = 0;
    }
    pairs.clear();
}

// Wipes the pairs read so far when parsing stops on a bad line.
struct WIPE_ON_FAILURE {
    std::vector<PGM_COMMON_PARAM_FILE_MANAGER::PAIR>& pairs;
    // Runs on every return from parse. After success the vector has been moved into m_pairs, so
    // nothing is left here to wipe.
    ~WIPE_ON_FAILURE() { wipe(pairs); }
};

}  // namespace

void PGM_COMMON_PARAM_FILE_MANAGER::clear() { wipe(m_pairs); }

PGM_COMMON_PARAM_FILE_MANAGER::~PGM_COMMON_PARAM_FILE_MANAGER() { clear(); }

bool PGM_COMMON_PARAM_FILE_MANAGER::read(const std::string& path, std::string& error)
{
    // The old pairs go before anything can fail, so a failed read leaves an empty list and not the
    // settings of an earlier file.
    clear();
    // A FIFO or device is refused by name (its size is checked below).
    if (const std::string refused = fio_check_input_file(path, UINT64_MAX); !refused.empty()) {
        error = refused + ".";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "Cannot open the file: " + std::string(std::strerror(errno)) + ".";
        return false;
    }
    std::string text;
    char buffer[8192];
    // The last block is usually short: read then reports failure, but gcount still tells how many
    // bytes arrived, and they must be appended too.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        // Checked after each block, so a file that grows while it is read cannot fill the memory.
        if (text.size() > MAX_FILE_BYTES) {
            error = "The file is larger than " + std::to_string(MAX_FILE_BYTES) + " bytes.";
            return false;
        }
    }
    // The end of the file also ends the loop; only bad() tells a real read error from it.
    if (in.bad()) {
        error = "Cannot read the file.";
        return false;
    }
    const bool ok = parse(text, error);
    // The text holds the same values as the pairs, so it is overwritten whether parsing succeeded
    // or not.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    return ok;
}

bool PGM_COMMON_PARAM_FILE_MANAGER::parse(const std::string& text, std::string& error)
{
    clear();
    error.clear();
    // Pairs gather in a local list, so m_pairs stays empty if a later line turns out bad.
    std::vector<PAIR> pairs;
    WIPE_ON_FAILURE guard{pairs};
    size_t pos = 0;
    size_t line_no = 0;
    // Skip a UTF-8 byte-order mark.
    if (text.compare(0, FIO_UTF8_BOM.size(), FIO_UTF8_BOM) == 0) pos = FIO_UTF8_BOM.size();
    while (pos < text.size()) {
        ++line_no;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        // Measured before trimming, so blanks at the ends and a CR count towards the limit.
        if (end - pos > MAX_LINE_LENGTH) {
            error = line_error(line_no, "the line is longer than " + std::to_string(MAX_LINE_LENGTH) + " characters");
            return false;
        }
        const std::string line = trim(text.substr(pos, end - pos));
        // Moved on before any continue below, or a skipped line would be read for ever. After a
        // last line without a newline, pos is one past the size and the loop ends.
        pos = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.find('\0') != std::string::npos) {
            error = line_error(line_no, "the line holds a NUL character");
            return false;
        }
        // The first equals sign splits the line, so a value may hold more of them: a = b=c gives
        // the key a and the value b=c.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            error = line_error(line_no, "expected key = value");
            return false;
        }
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (key.empty()) {
            error = line_error(line_no, "the key is missing");
            return false;
        }
        for (char c : key) {
            if (!is_key_char(c)) {
                error = line_error(line_no, "the key holds a character that keys cannot hold");
                return false;
            }
        }
        if (!value.empty() && value.front() == '"') {
            // A lone quote is both first and last character, hence the size check.
            if (value.size() < 2 || value.back() != '"') {
                error = line_error(line_no, "the quoted value has no closing quote");
                return false;
            }
            // Blanks inside the quotes survive, and there are no escapes: inner quotes stay as
            // they are. A quoted value of 5 characters keeps the middle 3.
            value = value.substr(1, value.size() - 2);
        }
        for (const PAIR& pair : pairs) {
            if (pair.first == key) {
                error = line_error(line_no, "the key is given a second time");
                return false;
            }
        }
        if (pairs.size() >= MAX_PAIRS) {
            error = line_error(line_no, "more than " + std::to_string(MAX_PAIRS) + " settings");
            return false;
        }
        pairs.emplace_back(key, std::move(value));
    }
    m_pairs = std::move(pairs);
    return true;
}

const std::string* PGM_COMMON_PARAM_FILE_MANAGER::find(const std::string& key) const
{
    for (const PAIR& pair : m_pairs)
        if (pair.first == key) return &pair.second;
    return nullptr;
}

void PGM_COMMON_PARAM_FILE_MANAGER::set_value(const std::string& key, const std::string& value, bool replace)
{
    // An existing key keeps its place in the list, and without replace its value too. The key is
    // not checked here; write does that.
    for (PAIR& pair : m_pairs) {
        if (pair.first != key) continue;
        if (replace) pair.second = value;
        return;
    }
    m_pairs.emplace_back(key, value);
}

bool PGM_COMMON_PARAM_FILE_MANAGER::write(const std::string& path, std::string& error) const
{
    error.clear();
    std::string text;
    // All pairs are checked and the text is complete before a file is created, so a bad pair
    // leaves the disk untouched.
    for (const PAIR& pair : m_pairs) {
        if (pair.first.empty()) {
            error = "A key is empty.";
            return false;
        }
        for (char c : pair.first) {
            if (!is_key_char(c)) {
                error = "The key '" + pair.first + "' holds a character that keys cannot hold.";
                return false;
            }
        }
        // The length 3 is given because the string would otherwise end at the NUL and not search
        // for it.
        if (pair.second.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
            error = "The value of '" + pair.first + "' holds a line break or a NUL character.";
            return false;
        }
        // Quotes protect what parse would strip: blanks at the ends and a leading quote. The test
        // for an empty value comes first because front and back need a character.
        const bool quote = pair.second.empty() || is_blank(pair.second.front()) || is_blank(pair.second.back()) ||
                           pair.second.front() == '"';
        text += pair.first + " = " + (quote ? "\"" + pair.second + "\"" : pair.second) + "\n";
    }
    // Written beside the target and renamed over it, so a failed write never
    // leaves a half-written file in its place.
    std::string temp = path + ".tmpXXXXXX";
    // Removed by a stop signal or an internal error too.
    const int fd = fio_make_tracked_temp(temp);
    if (fd < 0) {
        error = "Cannot create the file: " + std::string(std::strerror(errno)) + ".";
        return false;
    }
    const bool written = fio_write_all(fd, text.data(), text.size());
    // Closed even after a failed write, and its result counts because some errors show up only on
    // close. The rename runs only when both succeeded.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "Cannot write the file: " + std::string(std::strerror(errno)) + ".";
        std::remove(temp.c_str());
        fio_forget_partial_output(temp);
        return false;
    }
    // The temporary name is gone after the rename, so it no longer needs tracking for removal.
    fio_forget_partial_output(temp);
    return true;
}
