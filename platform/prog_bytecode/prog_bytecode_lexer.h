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
};

// Limits on what a source may hold.
constexpr std::size_t MAX_SOURCE = std::size_t(256) << 20;
constexpr std::size_t MAX_LINE = std::size_t(1) << 20;

// Splits the source into tokens; throws CompileError. The word after a
// CRC at the start of a statement is one Raw token (its hexadecimal value).
std::vector<Token> tokenize(const std::string& source);

// Number of lines of the source (a last line without a line end counts).
std::uint32_t count_lines(const std::string& source);

}  // namespace jbc2
