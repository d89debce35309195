// The memory-initialisation file reader.
#include "core_mappedio.h"

#include "core_fileio_input.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// The file as a list of tokens: words, and the punctuation ":", ";", "=",
// "[", "]" and "..". Comments are dropped.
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
            // The search starts after the opening sign, so "%%" is an empty comment and a comment
            // may span lines. A "%" with no partner makes the whole text unreadable, which
            // read_text reports as an unterminated comment.
            const size_t end = text.find('%', i + 1);
            if (end == std::string::npos) return false;
            i = end + 1;
        } else if (c == ':' || c == ';' || c == '=' || c == '[' || c == ']') {
            tokens.emplace_back(1, c);
            ++i;
        } else if (c == '.' && i + 1 < n && text[i + 1] == '.') {
            tokens.emplace_back("..");
            i += 2;
        } else {
            // A word runs up to white space, punctuation, "%", ".." or "--". A single "." or "-"
            // stays inside it, so "1..2" gives three tokens but "1.5" gives one, which is refused
            // later. The branches above have ruled out every stop condition for the first
            // character, so at least one is taken and the outer loop moves on.
            const size_t start = i;
            while (i < n && !std::isspace(static_cast<unsigned char>(text[i])) &&
                   std::string(":;=[]%").find(text[i]) == std::string::npos &&
                   !(text[i] == '.' && i + 1 < n && text[i + 1] == '.') &&
                   !(text[i] == '-' && i + 1 < n && text[i + 1] == '-'))
                ++i;
            tokens.push_back(text.substr(start, i - start));
        }
    }
    return true;
}

// Lets keywords match in either case. The cast to unsigned char is needed because toupper is
// undefined for negative char values.
std::string upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Leaves radix untouched when the name is unknown.
bool radix_of(const std::string& name, uint32_t& radix)
{
    const std::string u = upper(name);
    if (u == "BIN")
        radix = MIO_RADIX_BIN;
    else if (u == "DEC")
        radix = MIO_RADIX_DEC;
    else if (u == "UNS")
        radix = MIO_RADIX_UNS;
    else if (u == "HEX")
        radix = MIO_RADIX_HEX;
    else if (u == "OCT")
        radix = MIO_RADIX_OCT;
    else
        return false;
    return true;
}

// A number in the radix; false when it does not read or exceeds 32 bits.
bool number_of(const std::string& text, uint32_t radix, uint64_t& value)
{
    // DEC and UNS both read in base 10. MIO_RADIX_NONE would too, but read_text replaces it before
    // it reads an address.
    const unsigned base = radix == MIO_RADIX_BIN ? 2 : radix == MIO_RADIX_OCT ? 8 : radix == MIO_RADIX_HEX ? 16 : 10;
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        // A character that is no hex digit becomes 99, above every base, so the one test below
        // refuses it as well as a digit too large for the radix, such as "8" in octal.
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : std::isxdigit(static_cast<unsigned char>(c))
                          ? std::toupper(static_cast<unsigned char>(c)) - 'A' + 10
                          : 99;
        if (d >= static_cast<int>(base)) return false;
        value = value * base + static_cast<unsigned>(d);
        // Testing after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit arithmetic cannot wrap however long the text is.
        if (value > 0xFFFFFFFFull) return false;
    }
    return true;
}

}  // namespace

// Shared exit of the refusals: it keeps the reason for get_error and empties the words, so a
// half-filled memory is not left behind. It returns false so that callers can return its result
// directly.
bool MIO_FILE::fail(const std::string& why)
{
    m_error = why;
    m_words.clear();
    if (!m_quiet) std::fprintf(stderr, "%s: %s\n", m_name.c_str(), why.c_str());
    return false;
}

bool MIO_FILE::read_file(uint32_t, uint32_t)
{
    if (!can_proceed_with_read()) return fail("no memory-initialisation file named");
    // Mended: a FIFO was opened and the read waited forever; only a regular
    // file is opened, anything else is refused with what it is.
    if (const std::string problem = fio_input_file_problem(m_name, MAX_FILE_BYTES); !problem.empty())
        return fail(problem);
    std::ifstream in(m_name, std::ios::binary);
    if (!in) return fail("cannot open the file");
    // The size comes from the opened stream and is checked before the text is loaded. A failed
    // tellg gives -1, which the test for a negative size refuses.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0);
    if (size < 0 || static_cast<uint64_t>(size) > MAX_FILE_BYTES) return fail("file too large");
    std::ostringstream text;
    text << in.rdbuf();
    return read_text(text.str());
}

bool MIO_FILE::read_text(const std::string& text)
{
    // Results of an earlier read are cleared first, so one object can read several texts.
    m_width = m_depth = 0;
    m_address_radix = m_data_radix = MIO_RADIX_NONE;
    m_words.clear();
    std::vector<std::string> t;
    if (!tokenize(text, t)) return fail("unterminated comment");
    size_t i = 0;
    // Looks ahead without bounds checks at the call sites: past the end it gives an empty text,
    // which equals no keyword or punctuation and which number_of refuses.
    auto at = [&](size_t k) -> const std::string& {
        static const std::string none;
        return k < t.size() ? t[k] : none;
    };
    // The header: NAME = value ; until CONTENT.
    while (i < t.size() && upper(t[i]) != "CONTENT") {
        const std::string key = upper(at(i));
        // A statement is exactly four tokens (key, "=", value, ";"), which is why the index moves
        // on by four below. A repeated statement replaces the earlier value.
        if (at(i + 1) != "=" || at(i + 3) != ";") return fail("header statement expected: " + key);
        const std::string value = at(i + 2);
        uint64_t number = 0;
        if (key == "WIDTH" || key == "DEPTH") {
            // WIDTH and DEPTH are decimal whatever radixes the header names.
            if (!number_of(value, MIO_RADIX_DEC, number) || number == 0) return fail("bad " + key);
            if (key == "WIDTH") {
                if (number > MAX_WIDTH) return fail("WIDTH too large");
                m_width = static_cast<uint32_t>(number);
            } else {
                if (number > MAX_DEPTH) return fail("DEPTH too large");
                m_depth = static_cast<uint32_t>(number);
            }
        } else if (key == "ADDRESS_RADIX" || key == "DATA_RADIX") {
            if (!radix_of(value, key == "DATA_RADIX" ? m_data_radix : m_address_radix)) return fail("bad " + key);
        } else {
            return fail("unknown header statement " + key);
        }
        i += 4;
    }
    if (m_width == 0 || m_depth == 0) return fail("WIDTH and DEPTH are required");
    // The product needs 64 bits: the two separate limits alone would allow 2^12 * 2^22 = 2^34. At
    // WIDTH 4096 the deepest memory accepted is 16384 words.
    if (uint64_t{m_width} * m_depth > MAX_BITS) return fail("memory too large");
    if (m_address_radix == MIO_RADIX_NONE) m_address_radix = MIO_RADIX_HEX;
    if (m_data_radix == MIO_RADIX_NONE) m_data_radix = MIO_RADIX_HEX;
    if (upper(at(i)) != "CONTENT" || upper(at(i + 1)) != "BEGIN") return fail("CONTENT BEGIN expected");
    i += 2;
    // Allocated only after the bounds above have passed.
    m_words.assign(m_depth, "0");
    for (;;) {
        if (i >= t.size()) return fail("END expected");
        // "END" cannot be mistaken for an address, since "N" is no digit in any radix.
        if (upper(t[i]) == "END") {
            if (at(i + 1) != ";" || i + 2 != t.size()) return fail("text after END");
            return true;
        }
        // Address or [first..last].
        uint64_t first = 0, last = 0;
        if (t[i] == "[") {
            if (!number_of(at(i + 1), m_address_radix, first) || at(i + 2) != ".." ||
                !number_of(at(i + 3), m_address_radix, last) || at(i + 4) != "]" || last < first)
                return fail("bad address range");
            i += 5;
        } else {
            if (!number_of(t[i], m_address_radix, first)) return fail("bad address " + t[i]);
            last = first;
            ++i;
        }
        if (at(i) != ":") return fail("':' expected");
        ++i;
        std::vector<std::string> values;
        while (i < t.size() && t[i] != ";") {
            const std::string& v = t[i];
            // Words are kept as text and not converted. Because letters pass, a missing ";" lets
            // "END" be taken as data, and the read then fails for want of an END.
            for (char c : v)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return fail("bad data word " + v);
            // A word has at most as many digits as a binary word of the width.
            if (v.size() > m_width + 1u) return fail("data word too long");
            values.push_back(v);
            ++i;
        }
        if (i >= t.size() || values.empty()) return fail("data and ';' expected");
        ++i;
        // A range must end inside the memory, however many words it lists. For a run the word
        // count decides: with DEPTH 6, "5 : 1 2" reaches 5 + 2 - 1 = 6 and is refused. The
        // subtraction cannot wrap because values is not empty here.
        if (last >= m_depth || (first == last && first + values.size() - 1 >= m_depth))
            return fail("address beyond DEPTH");
        // Content lines are applied in file order, so a later line overwrites an earlier one at
        // the same address.
        if (first == last) {
            // Several words fill consecutive addresses.
            for (size_t k = 0; k < values.size(); ++k) m_words[first + k] = values[k];
        } else {
            // A range repeats its words in turn.
            for (uint64_t a = first; a <= last; ++a) m_words[a] = values[(a - first) % values.size()];
        }
    }
}
