// The STAPL lexer.
#include <cctype>

#include "prog_bytecode_lexer.h"

namespace jbc2 {

namespace {

bool is_ident_start(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool is_ident_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool literal_char(char kind, char c)
{
    switch (kind) {
        case '$':
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        case '#':
            return c == '0' || c == '1';
        default:
            return is_ident_char(c) || c == '@';
    }
}

std::string to_upper(std::string s)
{
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::uint32_t count_lines(const std::string& source)
{
    std::uint32_t lines = 0;
    for (char c : source)
        if (c == '\n') ++lines;
    if (!source.empty() && source.back() != '\n') ++lines;
    return lines;
}

std::vector<Token> tokenize(const std::string& s)
{
    if (s.size() > MAX_SOURCE) throw CompileError{1, "source file too large"};
    std::vector<Token> out;
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto newline = [&](std::size_t at) {
        if (at - line_start > MAX_LINE) throw CompileError{line, "line too long"};
        ++line;
        line_start = at + 1;
    };
    auto statement_start = [&]() {
        return out.empty() || (out.back().kind == Tok::Punct && out.back().text == ";") ||
               (out.back().kind == Tok::Punct && out.back().text == ":");
    };
    while (i < n) {
        const char c = s[i];
        if (c == '\n') {
            newline(i);
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++i;
            continue;
        }
        if (c == '\'') {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        Token t;
        t.line = line;
        t.offset = i;
        if (is_ident_start(c)) {
            std::size_t j = i;
            while (j < n && is_ident_char(s[j])) ++j;
            // CHR$ is the one name with a dollar sign.
            if (j < n && s[j] == '$' && to_upper(s.substr(i, j - i)) == "CHR") ++j;
            t.kind = Tok::Ident;
            t.text = s.substr(i, j - i);
            if (t.text.size() > 256) throw CompileError{line, "name too long: " + t.text.substr(0, 32) + "..."};
            t.upper = to_upper(t.text);
            const bool crc = t.upper == "CRC" && statement_start();
            i = j;
            out.push_back(t);
            if (crc) {
                while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
                Token v;
                v.kind = Tok::Raw;
                v.line = line;
                v.offset = i;
                while (i < n && is_ident_char(s[i])) v.text += s[i++];
                out.push_back(v);
            }
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            std::size_t j = i;
            std::uint64_t v = 0;
            while (j < n && std::isdigit(static_cast<unsigned char>(s[j])) != 0) {
                v = v * 10 + std::uint64_t(s[j] - '0');
                if (v > 0xFFFFFFFFull) throw CompileError{line, "number too large"};
                ++j;
            }
            if (j < n && is_ident_start(s[j])) throw CompileError{line, "bad number: " + s.substr(i, j + 1 - i)};
            t.kind = Tok::Number;
            t.number = v;
            t.text = s.substr(i, j - i);
            i = j;
            out.push_back(t);
            continue;
        }
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < n && s[j] != '"' && s[j] != '\n') ++j;
            if (j >= n || s[j] != '"') throw CompileError{line, "unterminated string"};
            t.kind = Tok::String;
            t.text = s.substr(i + 1, j - i - 1);
            i = j + 1;
            out.push_back(t);
            continue;
        }
        if (c == '$' || c == '#' || c == '@') {
            // Digits may continue on the following lines.
            std::size_t j = i + 1;
            while (true) {
                while (j < n && literal_char(c, s[j])) t.text += s[j++];
                std::size_t k = j;
                while (k < n && std::isspace(static_cast<unsigned char>(s[k])) != 0) ++k;
                if (k == j || k >= n || !literal_char(c, s[k])) break;
                for (std::size_t m = j; m < k; ++m)
                    if (s[m] == '\n') newline(m);
                j = k;
            }
            if (t.text.empty()) throw CompileError{line, std::string("empty Boolean literal after '") + c + "'"};
            t.kind = Tok::BoolLit;
            t.literal = c;
            i = j;
            out.push_back(t);
            continue;
        }
        static const char* const TWO[] = {"..", "==", "!=", "<=", ">=", "<<", ">>", "&&", "||"};
        t.kind = Tok::Punct;
        for (const char* two : TWO)
            if (i + 1 < n && s[i] == two[0] && s[i + 1] == two[1]) t.text = two;
        if (t.text.empty()) {
            if (std::string("=;,:()[]+-*/%&|^~!<>").find(c) == std::string::npos)
                throw CompileError{
                    line, std::string("unexpected character '") +
                              (std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string("?")) +
                              "'"};
            t.text = std::string(1, c);
        }
        i += t.text.size();
        out.push_back(t);
    }
    if (n - line_start > MAX_LINE) throw CompileError{line, "line too long"};
    Token end;
    end.kind = Tok::End;
    end.line = line;
    end.offset = n;
    out.push_back(end);
    return out;
}

}  // namespace jbc2
