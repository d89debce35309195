// The STAPL lexer.
#include <algorithm>
#include <cctype>
#include <utility>

#include "prog_bytecode_lexer.h"

namespace jbc2 {

namespace {

// ASCII letters and digits, whatever the locale.
bool is_ident_start(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_ident_char(char c)
{
    return is_ident_start(c) || (c >= '0' && c <= '9');
}

// The kind is the character that opened the literal. The default branch is the one "@" takes; the
// underscore comes in through is_ident_char.
bool literal_char(char kind, char c)
{
    switch (kind) {
        case '$':
            return hex_digit_value(c) >= 0;
        case '#':
            return c == '0' || c == '1';
        default:
            return is_ident_char(c) || c == '@';
    }
}

std::string to_upper(std::string s)
{
    // The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::uint32_t count_lines(const std::string& source)
{
    std::uint32_t lines = 0;
    for (char c : source)
        if (c == '\n') ++lines;
    // So "a\nb" counts 2 lines, "a\n" counts 1 and an empty source 0.
    if (!source.empty() && source.back() != '\n') ++lines;
    return lines;
}

Lexer::Lexer(const std::string& source, std::size_t given) : m_s(source), m_given(given)
{
    if (source.size() > MAX_SOURCE) throw CompileError{1, "source file too large"};
}

void Lexer::too_long(std::uint32_t line) const
{
    throw CompileError{line, "line too long (more than " + std::to_string(MAX_LINE) + " characters)"};
}

// The limit lies one past the last allowed position, so a scan that stops there makes check_line
// throw, as MAX_LINE + 1 > MAX_LINE. A line of exactly MAX_LINE characters passes.
std::size_t Lexer::line_limit() const
{
    return std::min(m_s.size(), m_line_start + MAX_LINE + 1);
}

void Lexer::newline(std::size_t at)
{
    // Checked before the line number moves on, so that the error names the line that ends here.
    check_line(at);
    ++m_line;
    m_line_start = at + 1;
}

Token Lexer::emit(Token t)
{
    m_statement_start = t.kind == Tok::Punct && (t.text == ";" || t.text == ":");
    return t;
}

Token Lexer::next()
{
    const std::string& s = m_s;
    const std::size_t n = s.size();
    // The value is read as raw text because a value such as 906E would be refused as a bad number.
    // Only blanks and tabs are skipped: with a line end straight after CRC the token is empty.
    if (m_crc_value_next) {
        m_crc_value_next = false;
        while (m_i < n && (s[m_i] == ' ' || s[m_i] == '\t')) ++m_i;
        check_line(m_i);
        Token v;
        v.kind = Tok::Raw;
        v.line = m_line;
        v.offset = m_i;
        const std::size_t limit = line_limit();
        std::size_t j = m_i;
        while (j < limit && is_ident_char(s[j])) ++j;
        check_line(j);
        v.text = s.substr(m_i, j - m_i);
        m_i = j;
        return emit(v);
    }
    while (m_i < n) {
        const std::size_t i = m_i;
        const char c = s[i];
        if (c == '\n') {
            newline(i);
            ++m_i;
            continue;
        }
        check_line(i);
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++m_i;
            continue;
        }
        if (c == '\'') {
            const std::size_t limit = line_limit();
            while (m_i < limit && s[m_i] != '\n') ++m_i;
            // The line end itself is left for the next round, which counts it.
            check_line(m_i);
            continue;
        }
        const std::size_t limit = line_limit();
        Token t;
        t.line = m_line;
        t.offset = i;
        if (is_ident_start(c)) {
            std::size_t j = i;
            while (j < limit && is_ident_char(s[j])) ++j;
            check_line(j);
            if (j - i > MAX_NAME) throw CompileError{m_line, "name too long: " + s.substr(i, 32) + "..."};
            // CHR$ is the one name with a dollar sign.
            if (j < n && s[j] == '$' && to_upper(s.substr(i, j - i)) == "CHR") ++j;
            t.kind = Tok::Ident;
            t.text = s.substr(i, j - i);
            t.upper = to_upper(t.text);
            // Must be read before emit, which overwrites m_statement_start for the token now being
            // returned. A variable named crc inside an expression therefore does not start a CRC
            // value.
            m_crc_value_next = t.upper == "CRC" && m_statement_start;
            m_i = j;
            return emit(std::move(t));
        }
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            std::size_t j = i;
            std::uint64_t v = 0;
            while (j < n && std::isdigit(static_cast<unsigned char>(s[j])) != 0) {
                v = v * 10 + std::uint64_t(s[j] - '0');
                // Tested after each digit: v is at most 32 bits before the multiplication, so the
                // 64-bit sum cannot wrap. 4294967295 is accepted, 4294967296 is not.
                if (v > 0xFFFFFFFFull) throw CompileError{m_line, "number too large"};
                ++j;
            }
            // 12ab is refused as "bad number: 12a" rather than split into a number and a name.
            if (j < n && is_ident_start(s[j])) throw CompileError{m_line, "bad number: " + s.substr(i, j + 1 - i)};
            t.kind = Tok::Number;
            t.number = v;
            t.text = s.substr(i, j - i);
            m_i = j;
            return emit(std::move(t));
        }
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < limit && s[j] != '"' && s[j] != '\n') ++j;
            check_line(j);
            if (j >= n || s[j] != '"') throw CompileError{m_line, "unterminated string"};
            t.kind = Tok::String;
            t.text = s.substr(i + 1, j - i - 1);
            m_i = j + 1;
            return emit(std::move(t));
        }
        if (c == '$' || c == '#' || c == '@') {
            // Digits may continue on the following lines. Their count is
            // taken first: a literal of megabytes is not grown step by step.
            std::size_t total = 0;
            // This pass only counts, without touching the lexer's state: "$AB", a line end and "
            // CD" give 2 + 2 = 4 digits.
            for (std::size_t p = i + 1;;) {
                const std::size_t from = p;
                while (p < n && literal_char(c, s[p])) ++p;
                total += p - from;
                std::size_t q = p;
                while (q < n && std::isspace(static_cast<unsigned char>(s[q])) != 0) ++q;
                if (q == p || q >= n || !literal_char(c, s[q])) break;
                p = q;
            }
            t.text.reserve(total);
            std::size_t j = i + 1;
            while (true) {
                const std::size_t end = line_limit();
                const std::size_t from = j;
                while (j < end && literal_char(c, s[j])) ++j;
                check_line(j);
                t.text.append(s, from, j - from);
                // Look past blanks and line ends for more digits, without
                // taking the lines until digits follow.
                std::size_t k = j;
                std::uint32_t lines = 0;
                // The position of the line being looked at is kept in locals, since the blanks may
                // turn out not to belong to the literal.
                std::size_t start = m_line_start;
                while (k < n && std::isspace(static_cast<unsigned char>(s[k])) != 0) {
                    if (s[k] == '\n') {
                        ++lines;
                        start = k + 1;
                    } else if (k - start > MAX_LINE) {
                        too_long(m_line + lines);
                    }
                    ++k;
                }
                if (k == j || k >= n || !literal_char(c, s[k])) break;
                // Digits follow, so the line ends passed over are now taken for real, keeping
                // m_line and the line check right for the next run.
                for (std::size_t m = j; m < k; ++m)
                    if (s[m] == '\n') newline(m);
                j = k;
            }
            // An empty "@" or "$" takes the next stream index in source order; an empty "#" never
            // does and is an error.
            if (t.text.empty() && (c == '@' || c == '$') && m_next_given < m_given)
                t.given = int(m_next_given++);
            else if (t.text.empty())
                throw CompileError{m_line, std::string("empty Boolean literal after '") + c + "'"};
            t.kind = Tok::BoolLit;
            t.literal = c;
            // Blanks after the last digit are not consumed, so the main loop still counts their
            // line ends.
            m_i = j;
            return emit(std::move(t));
        }
        // Pairs are tried first, so that "<=" is not split into "<" and "=". A single "." is no
        // token and falls through to the error.
        static const char* const TWO[] = {"..", "==", "!=", "<=", ">=", "<<", ">>", "&&", "||"};
        t.kind = Tok::Punct;
        for (const char* two : TWO)
            if (i + 1 < n && s[i] == two[0] && s[i + 1] == two[1]) t.text = two;
        if (t.text.empty()) {
            if (std::string("=;,:()[]+-*/%&|^~!<>").find(c) == std::string::npos)
                throw CompileError{
                    m_line, std::string("unexpected character '") +
                                (std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string("?")) +
                                "'"};
            t.text = std::string(1, c);
        }
        m_i += t.text.size();
        return emit(std::move(t));
    }
    // A last line without a line end never reaches newline, so its length is checked here. m_i
    // stays at the end, and a further call returns End again.
    check_line(n);
    Token end;
    end.kind = Tok::End;
    end.line = m_line;
    end.offset = n;
    return end;
}

}  // namespace jbc2
