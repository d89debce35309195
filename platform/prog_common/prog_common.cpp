// Device-database file access and number conversions of the programmer.
#include "prog_common.h"
#include "core_fileio_input.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include "core_general.h"
#include "core_general_data.h"
#include "core_settings.h"

// Builds paths to the programmer's data files, reads files whole into memory and converts between
// text, numbers and bytes. The functions keep no data between calls apart from one constant folder
// description. Arrays returned as raw pointers come from new[] and belong to the caller, who must
// release them with delete[]; a null pointer means failure. The list conversion rests on the
// single-number one, and extension matching on the string comparisons.
std::string PGM_COMMON::pgm_get_bin_pgm_parts(int, const std::string& file_name)
{
    return gen_get_device_db_fullpath() + "/" + file_name;
}

std::string PGM_COMMON::pgm_get_common_programmer()
{
    static const GEN_DATA_FOLDER lookup = {
        "BRENMOR_DATA_DIR", "common_programmer_path", "", "xsd", {{"data", "xsd/pfg.xsd"}}, "data"};
    std::string dir = gen_find_data_folder(lookup);
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

char* PGM_COMMON::read_pgm_parts(const std::string& path, size_t* count)
{
    // Cleared first, so a null return leaves a count of 0. An empty file differs: it gives a
    // buffer, also with count 0.
    if (count) *count = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;
    char* buffer = new char[bytes.size() + 1];
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    // The terminator lets the bytes be used as a C string; it is not part of the count.
    buffer[bytes.size()] = '\0';
    if (count) *count = bytes.size();
    return buffer;
}

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_blank(char c)
{
    // The cast is needed because isspace() is undefined for negative char values.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

unsigned long PGM_COMMON::convert_string_to_dword(const std::string& text, bool strict, bool* success)
{
    // Failure is the preset, so the early returns need not report it. They return 0, which is also
    // a valid number, so only success tells the two apart.
    if (success) *success = false;
    size_t i = 0;
    size_t end = text.size();
    while (i < end && is_blank(text[i])) ++i;
    while (end > i && is_blank(text[end - 1])) --end;
    unsigned base = 10;
    // At least one character must follow the prefix. A bare 0x is read as decimal: the digit 0,
    // then a stop at x, which fails when strict and gives 0 otherwise.
    if (end - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    unsigned long long value = 0;
    size_t digits = 0;
    for (; i < end; ++i, ++digits) {
        int v = hex_value(text[i]);
        // Ends at the first character that is no digit of the base. When not strict, 12kHz gives
        // 12.
        if (v < 0 || static_cast<unsigned>(v) >= base) break;
        value = value * base + static_cast<unsigned>(v);
        // Checked after every digit, so value never exceeds 32 bits before the next multiplication
        // and cannot overflow its 64 bits.
        if (value > 0xFFFFFFFFull) return 0;
    }
    if (digits == 0 || (strict && i != end)) return 0;
    if (success) *success = true;
    return static_cast<unsigned long>(value);
}

uint32_t* PGM_COMMON::convert_string_to_dword_array(const std::string& text, uint32_t* count, bool* success)
{
    if (count) *count = 0;
    if (success) *success = false;
    std::vector<uint32_t> words;
    for (size_t i = 0; i < text.size();) {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !is_blank(text[end])) ++end;
        bool ok = false;
        // Strict, so one malformed word fails the whole list. The array is allocated only after
        // the last word has passed, which leaves nothing to free on the way out.
        const unsigned long value = convert_string_to_dword(text.substr(i, end - i), true, &ok);
        if (!ok) return nullptr;
        words.push_back(static_cast<uint32_t>(value));
        i = end;
    }
    if (words.empty()) return nullptr;
    uint32_t* out = new uint32_t[words.size()];
    std::copy(words.begin(), words.end(), out);
    if (count) *count = static_cast<uint32_t>(words.size());
    if (success) *success = true;
    return out;
}

unsigned char* PGM_COMMON::convert_hex_string_to_byte_array(const std::string& text, unsigned max_bytes,
                                                            unsigned* byte_count, bool text_order, bool* success)
{
    if (byte_count) *byte_count = 0;
    if (success) *success = false;
    size_t start = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) start = 2;
    const size_t n_digits = text.size() - start;
    if (n_digits == 0) return nullptr;
    for (size_t i = start; i < text.size(); ++i)
        if (hex_value(text[i]) < 0) return nullptr;
    // An odd number of digits is allowed; the first digit then fills a byte alone.
    const size_t n_bytes = (n_digits + 1) / 2;
    if (n_bytes > max_bytes || n_bytes > UINT_MAX) return nullptr;
    unsigned char* bytes = new unsigned char[n_bytes];
    // Digit j counted from the end of the text is nibble j of the number.
    for (size_t b = 0; b < n_bytes; ++b) {
        // Pairs are taken from the end. 0x1234A gives 4A, 23, 01 in that order, stored so by
        // default and as 01 23 4A with text_order.
        const size_t low = text.size() - 1 - 2 * b;  // index of the low nibble
        unsigned v = static_cast<unsigned>(hex_value(text[low]));
        // False only for the lone first digit of an odd count; without the test the x of a prefix
        // or an index before the text would be read.
        if (low >= start + 1) v |= static_cast<unsigned>(hex_value(text[low - 1])) << 4;
        bytes[text_order ? n_bytes - 1 - b : b] = static_cast<unsigned char>(v);
    }
    if (byte_count) *byte_count = static_cast<unsigned>(n_bytes);
    if (success) *success = true;
    return bytes;
}

bool PGM_COMMON::compare_strings(const std::string& text, const std::vector<std::string>& list, bool case_sensitive)
{
    for (const std::string& item : list)
        if (compare_string(text, item, case_sensitive)) return true;
    return false;
}

bool PGM_COMMON::match_extension(const std::string& file_name, const std::vector<std::string>& extensions)
{
    // The extension of the last path component, from its last '.'; a name
    // that starts with its only '.' is an extension itself.
    const size_t slash = file_name.find_last_of("/\\");
    // Cut to the last component first, so a dot in a folder name such as lib.v2/readme does not
    // count as an extension.
    const std::string name = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    // The piece compared keeps its dot, so the list entries need one too: a.tar.gz matches .gz, in
    // either case.
    return compare_strings(name.substr(dot), extensions, false);
}

uint8_t* PGM_COMMON::pgm_open_input_bin_file(const std::string& path, uint64_t& size, uint64_t max_bytes)
{
    size = 0;
    if (!fio_check_input_file(path, max_bytes).empty()) return nullptr;  // a FIFO or device blocked here
    // Opened at its end, so that tellg() gives the length.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return nullptr;
    const std::streamoff length = in.tellg();
    // The opened stream is measured against the bound again before memory is taken. An empty file
    // is refused here, unlike in read_pgm_parts().
    if (length <= 0 || static_cast<uint64_t>(length) > max_bytes) return nullptr;
    in.seekg(0);
    // A failed allocation gives null instead of an exception, and the unique_ptr frees the buffer
    // if the read falls short.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
    if (!buffer || !in.read(reinterpret_cast<char*>(buffer.get()), length)) return nullptr;
    size = static_cast<uint64_t>(length);
    return buffer.release();
}

uint32_t PGM_COMMON::get_dword(const uint8_t* bytes)
{
    // Lowest byte first on any host: 12 34 56 78 gives 0x78563412. The caller must provide four
    // readable bytes.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void PGM_COMMON::put_dword(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool PGM_COMMON::get_dword(const uint8_t* bytes, uint64_t size, uint64_t offset, uint32_t& value)
{
    value = 0;
    // offset is compared with size first, so the subtraction cannot wrap. With size 10, offset 6
    // is the last that passes.
    if (bytes == nullptr || offset > size || size - offset < 4) return false;
    value = get_dword(bytes + offset);
    return true;
}

std::string PGM_COMMON::pgm_get_bin_directory()
{
    return gen_get_module_path(nullptr);
}

bool PGM_COMMON::compare_string(const std::string& a, const std::string& b, bool case_sensitive)
{
    // Equal lengths also keep b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    if (case_sensitive) return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string PGM_COMMON::convert_byte_array_to_hex_string(const uint8_t* bytes, uint32_t n_bytes, bool msb_first,
                                                         bool prefix)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text = prefix ? "0x" : "";
    if (bytes == nullptr) return text;
    for (uint32_t i = 0; i < n_bytes; ++i) {
        // With msb_first the bytes 34 12 become 1234, otherwise 3412. Each byte gives two digits,
        // so leading zeros stay.
        const uint8_t b = bytes[msb_first ? n_bytes - 1 - i : i];
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::vector<std::string> PGM_COMMON::split_string(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    // Empty text gives no pieces at all, while a lone separator gives two empty ones.
    if (text.empty()) return pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::size_t first = piece.find_first_not_of(" \t\r\n");
        const std::size_t last = piece.find_last_not_of(" \t\r\n");
        // Blanks around a piece are trimmed but empty pieces keep their place: with a comma, "a,
        // b,," gives a, b and two empty strings.
        pieces.push_back(first == std::string::npos ? std::string() : piece.substr(first, last - first + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}
