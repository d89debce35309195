// Tokens of STAPL sources.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace jbc2 {

// A finding that stops the compilation: the line and the text.
struct CompileError {
    std::uint32_t line;
    std::string text;
};

enum class Tok { End, Ident, Number, String, BoolLit, Punct, Raw };

struct Token {
    Tok kind = Tok::End;
    std::string text;   // identifier (as written), punctuation, string body, literal digits
    std::string upper;  // identifier in upper case
    char literal = 0;   // '$', '#' or '@' for Boolean literals
    std::uint64_t number = 0;
    std::uint32_t line = 1;
    std::size_t offset = 0;  // first byte in the source
    int given = -1;          // an "@" literal without characters: the index of its stream given beside the source
};

// The value of a hexadecimal digit, -1 for any other character (ASCII, as
// the sources are, whatever the locale; a table, as a literal can be
// millions of digits).
inline int hex_digit_value(char c)
{
    static constexpr auto TABLE = [] {
        struct T {
            signed char v[256];
        } t{};
        for (int i = 0; i < 256; ++i)
            t.v[i] = static_cast<signed char>(i >= '0' && i <= '9'   ? i - '0'
                                              : i >= 'A' && i <= 'F' ? i - 'A' + 10
                                              : i >= 'a' && i <= 'f' ? i - 'a' + 10
                                                                     : -1);
        return t;
    }();
    return TABLE.v[static_cast<unsigned char>(c)];
}

// Limits on what a source may hold.
constexpr std::size_t MAX_SOURCE = std::size_t(256) << 20;
constexpr std::size_t MAX_LINE = std::size_t(1) << 20;
constexpr std::size_t MAX_NAME = 256;

// Splits the source into tokens one at a time, so that memory does not grow
// with the number of tokens. A line longer than MAX_LINE is refused as soon
// as the lexer reaches its limit, without reading the rest of it. The word
// after a CRC at the start of a statement is one Raw token (its hexadecimal
// value). Errors are thrown as CompileError.
class Lexer {
public:
    // given: the number of compressed streams given beside the source for
    // "@" literals without characters (in source order).
    explicit Lexer(const std::string& source, std::size_t given = 0);
    // The next token; an End token at the end of the source (and after it).
    Token next();

private:
    [[noreturn]] void too_long(std::uint32_t line) const;
    // Refuses the current line when position `at` lies beyond its limit.
    void check_line(std::size_t at) const
    {
        if (at - m_line_start > MAX_LINE) too_long(m_line);
    }
    // The first position past the current line's limit (or the end).
    std::size_t line_limit() const;
    void newline(std::size_t at);
    Token emit(Token t);

    const std::string& m_s;
    std::size_t m_i = 0;
    std::uint32_t m_line = 1;
    std::size_t m_line_start = 0;
    bool m_statement_start = true;  // no token yet, or the last one was ';' or ':'
    bool m_crc_value_next = false;  // the token after a statement's CRC is its value
    std::size_t m_given = 0;        // streams given beside the source
    std::size_t m_next_given = 0;   // the next of them
};

// Number of lines of the source (a last line without a line end counts).
std::uint32_t count_lines(const std::string& source);

}  // namespace jbc2
