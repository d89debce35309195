// Internals of the byte-code compiler: the compressed-array codec, the
// 6-bit text form of "@" literals and the container writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jbc2 {

// Window of the compressed streams of format-2 containers.
constexpr std::uint32_t COMPRESS_WINDOW = 8191;

// Compresses bytes into the array stream (32-bit length, then literal and
// copy tokens, least significant bit first). Empty when the input is empty,
// or when the stream would reach limit bytes (it is then of no use).
std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& in, std::size_t limit = SIZE_MAX);

// Expands a stream; false when it is malformed (back reference of 0 or
// before the start, stream ending early) or expands to more than max_out.
bool uncompress(const std::uint8_t* data, std::size_t size, std::size_t max_out, std::vector<std::uint8_t>* out);
// The number of bytes the stream expands to, checked as uncompress checks
// it, without writing them; false where uncompress fails.
bool uncompressed_size(const std::uint8_t* data, std::size_t size, std::size_t max_out, std::size_t* length);

// The bytes of the 6-bit text of an "@" literal ("0"-"9", "A"-"Z", "a"-"z",
// "_", "@"); false on another character.
bool decode_6bit(const std::string& text, std::vector<std::uint8_t>* out);

// Attribute bits of symbol records.
constexpr std::uint8_t ATTR_HAS_DATA = 0x04;
constexpr std::uint8_t ATTR_COMPRESSED = 0x02;
constexpr std::uint8_t ATTR_ARRAY = 0x08;
constexpr std::uint8_t ATTR_INTEGER = 0x10;

struct Symbol {
    std::string name;
    std::uint8_t attributes = 0;
    std::uint32_t value = 0;  // scalar value, or offset of the data in the data section
    std::uint32_t size = 0;   // bits, elements, or the compressed stream's length
};

struct ProcedureRecord {
    std::string name;
    std::uint32_t next = 0;
    std::uint8_t attribute = 0;  // 0 required, 1 optional, 2 recommended
    std::uint32_t code_offset = 0;
};

struct ActionRecord {
    std::string name;
    std::string description;
    std::uint32_t first_procedure = 0;
};

struct Container {
    std::vector<std::pair<std::string, std::string>> notes;
    std::vector<ActionRecord> actions;
    std::vector<ProcedureRecord> procedures;
    std::vector<Symbol> symbols;
    // The data section in pieces laid end to end: a large stream given to
    // the compiler is kept as it came, never copied.
    std::vector<std::vector<std::uint8_t>> data;
    std::size_t data_size = 0;
    std::vector<std::uint8_t> code;
    // Texts of PRINT and EXPORT: their offsets are given out before the
    // image is laid out, relative to the start of these texts.
    std::vector<std::uint8_t> texts;
};

// Lays out the container: header, string table (symbol, action and
// procedure names after the print texts), note strings, note table, action
// table, procedure table, symbol table, data section, code, CRC. The code
// refers to texts by their offset inside `texts`, which lead the string
// table.
std::vector<std::uint8_t> write_container(const Container& c);
// The same bytes handed to sink in order, a piece at a time (the data
// section's pieces as they are).
void write_container(const Container& c, const std::function<void(const std::uint8_t*, std::size_t)>& sink);

}  // namespace jbc2
