// Memory initialisation file reader: a small tokenizer and a parser that
// bounds every address and value by the declared WIDTH and DEPTH.
#include "pgmio_mif_reader.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr uint64_t MAX_FILE_BYTES = 256ull << 20;

// Splits the text into words and the punctuation ";", ":", "=", "[", "]",
// "..", dropping comments. False for an unterminated "%" comment.
bool tokenize(const std::string& text, std::vector<std::string>& tokens)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
            while (i < n && text[i] != '\n') ++i;
        } else if (c == '%') {
            const size_t end = text.find('%', i + 1);
            if (end == std::string::npos) return false;
            i = end + 1;
        } else if (c == ';' || c == ':' || c == '=' || c == '[' || c == ']') {
            tokens.emplace_back(1, c);
            ++i;
        } else if (c == '.' && i + 1 < n && text[i + 1] == '.') {
            tokens.emplace_back("..");
            i += 2;
        } else {
            size_t j = i;
            while (j < n && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != ';' && text[j] != ':' &&
                   text[j] != '=' && text[j] != '[' && text[j] != ']' && text[j] != '%' &&
                   !(text[j] == '.' && j + 1 < n && text[j + 1] == '.') &&
                   !(text[j] == '-' && j + 1 < n && text[j + 1] == '-'))
                ++j;
            tokens.push_back(text.substr(i, j - i));
            i = j;
        }
    }
    return true;
}

std::string upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The radix of a radix keyword; 0 when unknown.
unsigned radix_of(const std::string& word)
{
    const std::string w = upper(word);
    if (w == "HEX") return 16;
    if (w == "BIN") return 2;
    if (w == "OCT") return 8;
    if (w == "DEC" || w == "UNS") return 10;
    return 0;
}

// A number of at most 64 bits in the radix; false for a bad digit or overflow.
bool parse_number(const std::string& word, unsigned radix, uint64_t& value)
{
    if (word.empty()) return false;
    value = 0;
    for (char c : word) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        if (digit >= radix) return false;
        if (value > (UINT64_MAX - digit) / radix) return false;
        value = value * radix + digit;
    }
    return true;
}

}  // namespace

bool PGMIO_MIF_READER::can_read_mif_file(bool quiet)
{
    m_data.clear();
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        m_error = "cannot open " + m_path;
    } else {
        std::ostringstream text;
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(0);
        if (size < 0 || static_cast<uint64_t>(size) > MAX_FILE_BYTES) {
            m_error = "file too large: " + m_path;
        } else {
            text << in.rdbuf();
            if (read_mif_text(text.str())) return true;
        }
    }
    if (!quiet) std::fprintf(stderr, "%s\n", m_error.c_str());
    return false;
}

bool PGMIO_MIF_READER::read_mif_text(const std::string& text)
{
    m_data.clear();
    m_width = m_depth = 0;
    std::vector<std::string> t;
    auto fail = [&](const std::string& why) {
        m_error = why;
        m_data.clear();
        return false;
    };
    if (!tokenize(text, t)) return fail("unterminated comment");
    unsigned address_radix = 16, data_radix = 16;
    size_t i = 0;
    // Header: NAME = value ; up to CONTENT BEGIN.
    while (true) {
        if (i >= t.size()) return fail("missing CONTENT BEGIN");
        const std::string key = upper(t[i]);
        if (key == "CONTENT") {
            if (i + 1 >= t.size() || upper(t[i + 1]) != "BEGIN") return fail("missing BEGIN");
            i += 2;
            break;
        }
        if (i + 3 >= t.size() || t[i + 1] != "=" || t[i + 3] != ";") return fail("bad header entry " + t[i]);
        const std::string& value = t[i + 2];
        uint64_t number = 0;
        if (key == "WIDTH" || key == "DEPTH") {
            if (!parse_number(value, 10, number) || number == 0 || number > 0xFFFFFFFFull) return fail("bad " + key);
            (key == "WIDTH" ? m_width : m_depth) = static_cast<uint32_t>(number);
        } else if (key == "ADDRESS_RADIX" || key == "DATA_RADIX") {
            const unsigned r = radix_of(value);
            if (r == 0) return fail("bad " + key);
            (key == "ADDRESS_RADIX" ? address_radix : data_radix) = r;
        } else {
            return fail("unknown header entry " + t[i]);
        }
        i += 4;
    }
    if (m_width == 0 || m_depth == 0) return fail("missing WIDTH or DEPTH");
    if (m_width > 64) return fail("WIDTH above 64");
    if (uint64_t{m_width} * m_depth > MAX_BITS) return fail("memory too large");
    m_data.assign((uint64_t{m_width} * m_depth + 7) / 8, 0);
    auto store = [&](uint64_t address, uint64_t value) {
        const uint64_t first = address * m_width;
        for (uint32_t k = 0; k < m_width; ++k) {
            const uint64_t bit = first + k;
            if (value >> k & 1)
                m_data[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
            else
                m_data[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
        }
    };
    const uint64_t value_limit = m_width == 64 ? UINT64_MAX : (uint64_t{1} << m_width) - 1;
    // Entries up to END ;
    while (true) {
        if (i >= t.size()) return fail("missing END");
        if (upper(t[i]) == "END") {
            if (i + 1 < t.size() && t[i + 1] == ";") ++i;
            return true;
        }
        uint64_t first = 0, last = 0;
        if (t[i] == "[") {
            if (i + 4 >= t.size() || t[i + 2] != ".." || t[i + 4] != "]" ||
                !parse_number(t[i + 1], address_radix, first) || !parse_number(t[i + 3], address_radix, last) ||
                last < first)
                return fail("bad address range");
            i += 5;
        } else {
            if (!parse_number(t[i], address_radix, first)) return fail("bad address " + t[i]);
            last = first;
            ++i;
        }
        if (last >= m_depth) return fail("address beyond DEPTH");
        if (i >= t.size() || t[i] != ":") return fail("missing ':'");
        ++i;
        std::vector<uint64_t> values;
        while (i < t.size() && t[i] != ";") {
            uint64_t value = 0;
            if (!parse_number(t[i], data_radix, value) || value > value_limit) return fail("bad value " + t[i]);
            values.push_back(value);
            ++i;
        }
        if (i >= t.size() || values.empty()) return fail("missing value");
        ++i;
        if (first == last && values.size() > 1) {
            // Several values fill consecutive words.
            if (first + values.size() > m_depth) return fail("address beyond DEPTH");
            for (size_t k = 0; k < values.size(); ++k) store(first + k, values[k]);
        } else {
            // A range repeats its values in turn.
            for (uint64_t a = first; a <= last; ++a) store(a, values[(a - first) % values.size()]);
        }
    }
}
