// The byte-code container accessors. Every header word, table entry and
// string is checked against the image length before it is used.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "pgmio_jbi_export.h"
#include "pgmio_packet_export.h"

namespace {

// Finds notes, actions, symbol data and the CRC inside a byte-code image held in memory. Each
// accessor wraps the bytes in an Image, learns the format from the first word, reads table offsets
// and counts from the header, then walks a table whose entries point into a string area. Array
// symbols are read from the data section, either word by word or through jbi_uncompress, which
// draws its bits from jbi_read_packed. Nothing is kept between calls: a caller walking notes or
// actions holds the cursor. Result 0 is success, 2 a damaged or short image, 4 a missing note, 5 a
// missing action or unusable symbol, 1 no memory, 9 a CRC mismatch.
constexpr std::uint32_t MAGIC_1 = 0x4A414D00;
constexpr std::uint32_t MAGIC_2 = 0x4A414D01;

// A bounds-checked view of one image.
class Image {
public:
    // Null data is given size 0, so format() returns 0 and the accessors leave before any byte is
    // touched.
    Image(const std::uint8_t* data, std::uint32_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}

    // The format (1 or 2) from the first word, 0 when it is neither or the
    // image is too short for the format's header.
    int format() const
    {
        std::uint32_t magic = 0;
        if (!be32(0, &magic)) return 0;
        // Once the header is known to fit, the fixed header offsets below 52 or 68 can be read in
        // either format.
        if (magic == MAGIC_1) return m_size >= 52 ? 1 : 0;
        if (magic == MAGIC_2) return m_size >= 68 ? 2 : 0;
        return 0;
    }
    // Format 2 has two more words after the magic, so later table offsets sit 8 bytes further on.
    // The counts at the end of the header move by twice that: the note count is at 44 in format 1
    // and at 60 in format 2.
    std::uint32_t shift() const { return format() == 2 ? 8 : 0; }

    bool be32(std::uint64_t at, std::uint32_t* v) const
    {
        // The offset is 64 bits wide, so a table offset plus an entry offset, both taken from the
        // image, cannot wrap round and pass this check.
        if (at + 4 > m_size) return false;
        const std::uint8_t* p = m_data + at;
        *v = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
        return true;
    }
    bool be16(std::uint64_t at, std::uint32_t* v) const
    {
        if (at + 2 > m_size) return false;
        *v = std::uint32_t(m_data[at]) << 8 | m_data[at + 1];
        return true;
    }
    // A NUL-terminated string that lies wholly inside the image.
    const char* string(std::uint64_t at) const
    {
        if (at >= m_size) return nullptr;
        // The search for the terminator stops at the end of the image, so later strlen and compare
        // calls on the result cannot run past it. The pointer returned lies in the image and is
        // valid only as long as the image is.
        const void* end = std::memchr(m_data + at, 0, std::size_t(m_size - at));
        return end != nullptr ? reinterpret_cast<const char*>(m_data + at) : nullptr;
    }
    // Written as a subtraction after the first test, so that a huge length cannot overflow a sum
    // and seem to fit.
    bool inside(std::uint64_t at, std::uint64_t length) const { return at <= m_size && length <= m_size - at; }
    const std::uint8_t* at(std::uint64_t offset) const { return m_data + offset; }
    std::uint32_t size() const { return m_size; }

private:
    const std::uint8_t* m_data;
    std::uint32_t m_size;
};

// Copies at most max_length bytes including the terminator; a longer text
// is cut and still terminated.
void copy_cut(char* destination, const char* source, int max_length)
{
    if (destination == nullptr || max_length <= 0) return;
    // One byte is kept for the terminator: with max_length 5, "ABCDEFG" becomes "ABCD".
    const std::size_t n = std::min<std::size_t>(std::strlen(source), std::size_t(max_length) - 1);
    std::memcpy(destination, source, n);
    destination[n] = '\0';
}

// The symbol record fields.
struct SymbolEntry {
    // For a scalar, value is the value itself; for an array it is an offset into the data section.
    // The size counts bits for a plain Boolean array, elements for an integer array and stream
    // bytes for a compressed one.
    std::uint32_t attributes = 0, name = 0, value = 0, size = 0;
};

bool read_symbol(const Image& image, int format, std::uint64_t at, SymbolEntry* s)
{
    if (at >= image.size()) return false;
    s->attributes = *image.at(at);
    // The name offset takes 2 bytes in format 1 and 4 in format 2, which makes the record 11 or 13
    // bytes long. The entry_size in jbi_get_data must agree with this.
    if (format == 1)
        return image.be16(at + 1, &s->name) && image.be32(at + 3, &s->value) && image.be32(at + 7, &s->size);
    return image.be32(at + 1, &s->name) && image.be32(at + 5, &s->value) && image.be32(at + 9, &s->size);
}

}  // namespace

// ------------------------------------------------------------ free routines

std::uint32_t jbi_get_dword(const std::uint8_t* p)
{
    // Least significant byte first, the opposite of Image::be32: bytes 78 56 34 12 give
    // 0x12345678. Array data and compressed lengths use this order, header words do not.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void jbi_make_dword(std::uint8_t* p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(value >> (8 * i));
}

// Reads leading decimal digits only: "12a" gives 12, while "-5" and null give 0. A number over 32
// bits wraps, so "4294967297" gives 1.
std::uint32_t jbi_atol(const char* text)
{
    std::uint32_t v = 0;
    for (; text != nullptr && *text >= '0' && *text <= '9'; ++text) v = v * 10 + std::uint32_t(*text - '0');
    return v;
}

// The buffer must hold 12 bytes, enough for "-2147483648" and its terminator.
void jbi_ltoa(char* buffer, std::int32_t value)
{
    // The magnitude in unsigned arithmetic, so that the most negative value
    // keeps all its digits.
    std::uint32_t magnitude = value < 0 ? 0u - std::uint32_t(value) : std::uint32_t(value);
    char digits[12];
    int n = 0;
    // The digits come out lowest first and are copied back in reverse. The test is at the end of
    // the loop so that 0 still yields one digit.
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int k = 0;
    if (value < 0) buffer[k++] = '-';
    while (n > 0) buffer[k++] = digits[--n];
    buffer[k] = '\0';
}

// Changes ASCII letters only, so name matching does not depend on the locale.
char jbi_toupper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

int jbi_stricmp(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        // The casts fix the sign, so the order of bytes above 0x7F is the same whether plain char
        // is signed or not.
        const signed char x = static_cast<signed char>(jbi_toupper(*a));
        const signed char y = static_cast<signed char>(jbi_toupper(*b));
        if (x != y) return int(x) - int(y);
        if (x == 0) return 0;
    }
}

std::uint32_t jbi_strlen(const char* text)
{
    return std::uint32_t(std::strlen(text));
}

// Unlike the standard strncpy, the rest of the destination is not filled with zeros. When the
// source has n or more characters, no terminator is written.
void jbi_strncpy(char* destination, const char* source, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        destination[i] = source[i];
        if (source[i] == '\0') return;
    }
}

// ------------------------------------------------------------ accessors

int PGMIO_JBI_JTAG::jbi_get_note(const std::uint8_t* data, std::uint32_t size, std::uint32_t* cursor, char* key,
                                 char* value, int max_length)
{
    const Image image(data, size);
    if (size <= 52) return 2;
    const int format = image.format();
    if (format == 0) return 2;
    const std::uint32_t d = image.shift();
    std::uint32_t strings = 0, table = 0, count = 0;
    if (!image.be32(8 + d, &strings) || !image.be32(12 + d, &table) || !image.be32(44 + 2 * d, &count)) return 2;
    if (count == 0) return 4;
    // The whole table is checked at once; the 64-bit product keeps a large count from wrapping to
    // a small length.
    if (!image.inside(table, std::uint64_t(count) * 8)) return 2;
    auto entry = [&](std::uint32_t i, const char** k, const char** v) {
        std::uint32_t ko = 0, vo = 0;
        if (!image.be32(std::uint64_t(table) + 8ull * i, &ko) || !image.be32(std::uint64_t(table) + 8ull * i + 4, &vo))
            return false;
        *k = image.string(std::uint64_t(strings) + ko);
        *v = image.string(std::uint64_t(strings) + vo);
        return *k != nullptr && *v != nullptr;
    };
    const char* k = nullptr;
    const char* v = nullptr;
    // Without a cursor, key is the name to look up, and the first match wins over later
    // duplicates. With a cursor, key is an output buffer that receives the name of the note at
    // that index.
    if (cursor == nullptr) {
        if (key == nullptr) return 4;
        for (std::uint32_t i = 0; i < count; ++i) {
            // A damaged entry ahead of the wanted note ends the search with 2, even if the note
            // exists further on.
            if (!entry(i, &k, &v)) return 2;
            if (jbi_stricmp(k, key) == 0) {
                copy_cut(value, v, max_length);
                return 0;
            }
        }
        return 4;
    }
    if (*cursor >= count) return 4;
    if (!entry(*cursor, &k, &v)) return 2;
    copy_cut(key, k, max_length);
    copy_cut(value, v, max_length);
    // The cursor moves only after a good entry, so a caller can loop until the result is no longer
    // 0.
    ++*cursor;
    return 0;
}

int PGMIO_JBI_JTAG::jbi_get_action(const std::uint8_t* data, std::uint32_t size, std::uint32_t* cursor, char* name,
                                   int max_length) const
{
    const Image image(data, size);
    if (size <= 56) return 2;
    const int format = image.format();
    if (format == 0) return 2;
    // Format 1 has no action table, so every action is reported missing.
    if (format == 1) return 5;
    std::uint32_t table = 0, strings = 0, count = 0;
    if (!image.be32(4, &table) || !image.be32(12, &strings) || !image.be32(48, &count)) return 2;
    if (count == 0) return 5;
    if (!image.inside(table, std::uint64_t(count) * 12)) return 2;
    // An action entry is 12 bytes long, and its first word is the offset of its name.
    auto name_of = [&](std::uint32_t i) -> const char* {
        std::uint32_t offset = 0;
        if (!image.be32(std::uint64_t(table) + 12ull * i, &offset)) return nullptr;
        return image.string(std::uint64_t(strings) + offset);
    };
    // As with notes, a null cursor means a lookup by name. It only tells whether the action
    // exists, so max_length is not used.
    if (cursor == nullptr) {
        if (name == nullptr) return 5;
        for (std::uint32_t i = 0; i < count; ++i) {
            const char* n = name_of(i);
            if (n == nullptr) return 2;
            if (jbi_stricmp(n, name) == 0) return 0;
        }
        return 5;
    }
    if (*cursor >= count) return 5;
    const char* n = name_of(*cursor);
    if (n == nullptr) return 2;
    copy_cut(name, n, max_length);
    ++*cursor;
    return 0;
}

int PGMIO_JBI_JTAG::jbi_get_data(const std::uint8_t* data, std::uint32_t size, const char* pointer_mode,
                                 int /*unused_length*/, const char* name, int* is_integer, std::uint32_t* out_size,
                                 std::uint32_t** values) const
{
    const Image image(data, size);
    if (size <= 52) return 2;
    const int format = image.format();
    if (format == 0 || name == nullptr) return format == 0 ? 2 : 5;
    const std::uint32_t d = image.shift();
    std::uint32_t strings = 0, note_strings = 0, table = 0, data_section = 0, count = 0;
    if (!image.be32(4 + d, &strings) || !image.be32(8 + d, &note_strings) || !image.be32(16 + d, &table) ||
        !image.be32(20 + d, &data_section) || !image.be32(48 + 2 * d, &count))
        return 2;
    const std::uint32_t entry_size = format == 1 ? 11 : 13;
    if (!image.inside(table, std::uint64_t(count) * entry_size)) return 2;
    // The symbol names end where the note strings begin. Entries whose name lies beyond that are
    // skipped rather than treated as damage, and if the two areas are in the wrong order no symbol
    // is found.
    const std::uint64_t name_area = note_strings > strings ? note_strings - strings : 0;
    SymbolEntry s;
    bool found = false;
    for (std::uint32_t i = 0; i < count && !found; ++i) {
        if (!read_symbol(image, format, std::uint64_t(table) + std::uint64_t(i) * entry_size, &s)) return 2;
        if (s.name >= name_area) continue;
        const char* n = image.string(std::uint64_t(strings) + s.name);
        if (n == nullptr) return 2;
        // The loop stops on a match before s is read again, so s still holds the matching record
        // afterwards.
        found = jbi_stricmp(n, name) == 0;
    }
    if (!found) return 5;
    if (is_integer != nullptr) *is_integer = (s.attributes & 0x10) != 0 ? 1 : 0;
    const std::uint64_t position = std::uint64_t(data_section) + s.value;
    const bool array = (s.attributes & 0x08) != 0;
    // In this mode the caller gets a pointer into the image itself, with no expansion or byte
    // reordering, and must not delete it. In the other mode *values is a new[] array that the
    // caller owns, as Reader::symbol does.
    if (pointer_mode != nullptr) {
        if (position >= size) return 2;
        if (out_size != nullptr) *out_size = s.size;
        if (values != nullptr)
            *values = reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(image.at(position)));
        return 0;
    }
    try {
        if (!array) {
            if (out_size != nullptr) *out_size = s.size;
            if (values != nullptr) {
                *values = new std::uint32_t[1];
                (*values)[0] = s.value;
            }
            return 0;
        }
        const std::uint32_t kind = s.attributes & 0x1C;
        // This test must come before the plain kinds: a compressed array also has kind 0x0C, and
        // its stream would be returned as if it were bits.
        if ((s.attributes & 0x1E) == 0x0E) {
            // Compressed Boolean array: the stream, its first 4 bytes the
            // expanded length (least significant first).
            if (!image.inside(position, s.size) || s.size < 4) return 2;
            const std::uint32_t length = jbi_get_dword(image.at(position));
            // A stream of n bytes cannot expand beyond 255 bytes for every
            // 10 bits: a larger length is a damaged stream, not an allocation.
            if (std::uint64_t(length) > std::uint64_t(s.size) * 8 / 10 * 255 + 3) return 5;
            // Rounded up to whole words: 5 expanded bytes need 2 words, and the unused bytes stay
            // zero.
            const std::uint32_t words = (length + 3) / 4;
            if (values != nullptr && std::endian::native == std::endian::little) {
                // The words' bytes in memory are the expanded bytes in order:
                // expanded in place, no second copy of a configuration array.
                std::unique_ptr<std::uint32_t[]> words_out(new std::uint32_t[std::max<std::uint32_t>(words, 1)]());
                if (jbi_uncompress(image.at(position), s.size, reinterpret_cast<std::uint8_t*>(words_out.get()), length,
                                   format - 1) != length)
                    return 5;
                *values = words_out.release();
            } else {
                // Also taken when values is null: the stream is still expanded, so a damaged one
                // is reported even to a caller that asks only for the size.
                std::vector<std::uint8_t> expanded(length);
                if (jbi_uncompress(image.at(position), s.size, expanded.data(), length, format - 1) != length) return 5;
                if (values != nullptr) {
                    *values = new std::uint32_t[std::max<std::uint32_t>(words, 1)]();
                    // Byte i goes to word i/4, lowest byte first: byte 5 lands in bits 8 to 15 of
                    // word 1.
                    for (std::uint32_t i = 0; i < length; ++i)
                        (*values)[i / 4] |= std::uint32_t(expanded[i]) << (8 * (i % 4));
                }
            }
            // The size is given in bits of the expanded array, not in the stream bytes of the
            // record, so callers treat it like a plain Boolean array.
            if (out_size != nullptr) *out_size = 8 * length;
            return 0;
        }
        if (kind == 0x0C || kind == 0x08) {
            // A size of 33 bits takes 2 words, or 8 bytes, of the data section.
            const std::uint64_t words = (std::uint64_t(s.size) + 31) / 32;
            if (!image.inside(position, words * 4)) return 2;
            // At least one word is allocated even for size 0, because Reader::symbol copies one
            // word or more.
            if (values != nullptr) {
                *values = new std::uint32_t[std::max<std::uint64_t>(words, 1)]();
                for (std::uint64_t w = 0; w < words; ++w) {
                    // The two kinds of Boolean array differ only in byte order: 0x0C has the least
                    // significant byte first, 0x08 the most significant.
                    if (kind == 0x0C)
                        (*values)[w] = jbi_get_dword(image.at(position + 4 * w));
                    else
                        image.be32(position + 4 * w, &(*values)[w]);
                }
            }
            if (out_size != nullptr) *out_size = s.size;
            return 0;
        }
        if (kind == 0x1C) {
            if (!image.inside(position, std::uint64_t(s.size) * 4)) return 2;
            if (values != nullptr) {
                *values = new std::uint32_t[std::max<std::uint32_t>(s.size, 1)]();
                for (std::uint32_t i = 0; i < s.size; ++i) image.be32(position + 4ull * i, &(*values)[i]);
            }
            if (out_size != nullptr) *out_size = s.size;
            return 0;
        }
        return 5;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

// Answers 5 for any input and leaves the cursor and buffers as they were.
int PGMIO_JBI_JTAG::jbi_get_procedure(const std::uint8_t*, std::uint32_t, std::uint32_t*, char*, char*, int) const
{
    return 5;
}

int PGMIO_JBI_JTAG::jbi_check_crc(const std::uint8_t* data, std::uint32_t size, std::uint16_t* stored,
                                  std::uint16_t* computed) const
{
    const Image image(data, size);
    if (size <= 52) return 2;
    if (image.format() == 0) return 2;
    std::uint32_t offset = 0, value = 0;
    if (!image.be32(32 + image.shift(), &offset)) return 2;
    // The two CRC bytes must lie inside the image.
    if (!image.be16(offset, &value)) return 2;
    const std::uint16_t crc = pgmio_crc16_check_value(data, offset);
    // Both values are handed out on a mismatch as well, since check_jam_file shows them when it
    // asks whether to go on. After a result of 2 neither has been written.
    if (stored != nullptr) *stored = std::uint16_t(value);
    if (computed != nullptr) *computed = crc;
    return crc == value ? 0 : 9;
}

// Reads n bits starting at the reader's position, and resets the reader when data is null. Running
// out of input gives 0xFFFF, which can be told from a real value only while n is below 16; the
// reader may have moved on by then.
std::uint32_t PGMIO_JBI_JTAG::jbi_read_packed(PGMIO_JBI_BIT_READER* reader, const std::uint8_t* data,
                                              std::uint32_t size, int n)
{
    if (data == nullptr) {
        *reader = PGMIO_JBI_BIT_READER();
        return 0xFFFF;
    }
    // The bits left in the current byte at a time, least significant first.
    if (reader->bits_left == 0 || reader->bits_left > 8) return 0xFFFF;
    std::uint32_t result = 0;
    for (int done = 0; done < n;) {
        if (reader->byte_index >= size) return 0xFFFF;
        // A value may span several bytes, each adding higher bits. With 7 bits left and n = 13,
        // the first pass takes 7 bits and the second puts 6 bits above them.
        const std::uint32_t take = std::min<std::uint32_t>(std::uint32_t(n - done), reader->bits_left);
        const std::uint32_t bits = (std::uint32_t(data[reader->byte_index]) >> (8 - reader->bits_left)) & ((1u << take) - 1u);
        result |= bits << done;
        done += int(take);
        reader->bits_left -= take;
        if (reader->bits_left == 0) {
            ++reader->byte_index;
            reader->bits_left = 8;
        }
    }
    return result;
}

std::uint32_t PGMIO_JBI_JTAG::jbi_bits_required(std::uint16_t value)
{
    // Zero still needs one bit, so that an offset field is never empty. Otherwise the result is
    // the position of the highest set bit: 5 gives 3.
    if (value == 0) return 1;
    std::uint32_t n = 0;
    while (n < 16 && (value >> n) != 0) ++n;
    return n;
}

std::uint32_t PGMIO_JBI_JTAG::jbi_uncompress(const std::uint8_t* in, std::uint32_t in_length, std::uint8_t* out,
                                             std::uint32_t capacity, int version)
{
    PGMIO_JBI_BIT_READER reader;
    if (out != nullptr && capacity > 0) std::memset(out, 0, capacity);
    if (in == nullptr) return 0xFFFFFFFF;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        if (reader.byte_index >= in_length) return 0;
        length |= jbi_read_packed(&reader, in, in_length, 8) << (8 * i);
    }
    if (length > capacity) return 0xFFFFFFFF;
    // The window caps the width of an offset: 8192 needs 14 bits, 8191 only 13. The caller passes
    // format - 1, and the wrong version would put the bit reader out of step once i reaches 8192.
    const std::uint32_t window = version == 0 ? 8192 : 8191;
    std::uint32_t i = 0;
    // A stream that ends before its length stops the expansion: the
    // result is then short and the caller rejects it.
    while (i < length) {
        if (reader.byte_index >= in_length) return i;
        const std::uint32_t flag = jbi_read_packed(&reader, in, in_length, 1);
        if (flag == 0) {
            // A flag of 0 is followed by up to three literal bytes, fewer when the length is
            // reached first.
            for (int k = 0; k < 3 && i < length; ++k) {
                if (reader.byte_index >= in_length) return i;
                out[i++] = std::uint8_t(jbi_read_packed(&reader, in, in_length, 8));
            }
        } else {
            // The offset field grows with the output: 1 bit at i = 0, 3 bits at i = 5. It must be
            // computed from i before the copy changes it.
            const std::uint32_t width = jbi_bits_required(std::uint16_t(std::min(i, window)));
            if (reader.byte_index >= in_length) return i;
            const std::uint32_t offset = jbi_read_packed(&reader, in, in_length, int(width));
            if (reader.byte_index >= in_length) return i;
            const std::uint32_t count = jbi_read_packed(&reader, in, in_length, 8);
            // A back reference of 0 or before the first byte stops.
            if (offset == 0 || offset > i || offset == 0xFFFF || count == 0xFFFF) return i;
            // Copied byte by byte in ascending order because source and target may overlap: after
            // "AB", offset 2 and count 4 give "ABABAB". A memcpy would break such repeats.
            for (std::uint32_t k = 0; k < count && i < length; ++k, ++i) out[i] = out[i - offset];
        }
    }
    return length;
}
