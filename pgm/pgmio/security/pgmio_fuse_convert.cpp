// Fuse parameter values: text forms per kind of parameter, and the
// transfers between a parameter's text and the bits of its bank.
#include "pgmio_fuse_convert.h"

#include <algorithm>
#include <cstdio>

#include "core_general_convert.h"
#include "core_settings.h"
#include "pgmio_support.h"

namespace PGMIO_FUSE_CONVERT {

namespace {

constexpr const char* k_fuse_convert_source = "pgm/pgmio/pgmio_fuse";

// Folds only the ASCII letters A to Z, so the result does not depend on the locale and other bytes
// pass through unchanged.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Trims blanks at both ends and keeps inner ones. Only the space character counts, so tabs stay.
// Text made of spaces alone gives an empty string, which the early return handles before substr
// could be called with npos.
std::string strip_spaces(const std::string& text)
{
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return std::string();
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

// The rule completes the sentence "The value must ", so callers pass a phrase that starts with a
// verb and ends with its own full stop, such as "be 0 to 6.".
std::string invalid(const std::string& name, const std::string& shown, const std::string& rule)
{
    return "Invalid " + name + " value \"" + shown + "\". The value must " + rule;
}

const char* const k_blown_rule = "be either \"Blown\" or \"Not blown\".";

// 1 for "blown", 0 for "not blown", -1 otherwise (compared lower-cased).
int blown_state(const std::string& value)
{
    const std::string v = lower(value);
    if (v == "blown") return 1;
    if (v == "not blown") return 0;
    return -1;
}

// A range test on enumerator order: the kinds declared from USER_CRC to FW_COSIGN, both included,
// are handled as quad bools. A kind inserted between them in the enum joins the group without any
// change here.
bool is_security_option(PGM_COMMON_XML_ENUM type)
{
    return type >= PGM_XML_ENUM_USER_CRC && type <= PGM_XML_ENUM_FW_COSIGN;
}

std::string hex_word(uint32_t value)
{
    // The longest result is "0x" plus eight digits and the terminator, 11 characters, so 16 is
    // enough. There is no zero padding: 10 gives "0xA".
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Device data that fits none of a kind's forms (a partly blown field read
// back from a device) is written as its bits, not as an internal error.
std::string raw_bits(uint32_t value)
{
    return hex_word(value);
}

// A counter: "0x" form when it looks hexadecimal, else decimal, at most max.
uint32_t counter_value(const std::string& name, const std::string& value, uint32_t max, const std::string& rule,
                       std::string& error)
{
    // Both parsers clear error on entry, so a non-empty error afterwards comes from this call and
    // not from an earlier one. Callers such as convert_from_pts_counter depend on this because
    // they do not clear it themselves.
    const uint32_t n =
        is_hex_value(value) ? convert_from_hex(name, value, error) : convert_from_decimal(name, value, error);
    // The limit is inclusive. A parse failure and an excessive number both end in the caller's
    // range rule, which replaces the parser's own message.
    if (!error.empty() || n > max) {
        error = invalid(name, value, rule);
        return 0;
    }
    return n;
}

}  // namespace

// ---- Bit access ---------------------------------------------------------------

void set_bits(uint8_t* dst, uint32_t offset, uint32_t bit_size, const uint8_t* src)
{
    PGMIO_CHECK(k_fuse_convert_source, dst && src && bit_size > 0, "dst_bv && src_bv && bit_size > 0");
    for (uint32_t i = 0; i < bit_size; ++i) {
        const uint32_t k = offset + i;
        const bool bit = (src[i / 8] >> (i % 8)) & 1;
        dst[k / 8] = static_cast<uint8_t>(bit ? dst[k / 8] | (1u << (k % 8)) : dst[k / 8] & ~(1u << (k % 8)));
    }
}

// Writes the low bits of a word, lowest bit first at offset. The type of the last argument selects
// the overload: a uint32_t is spread bit by bit, while a bool fills the whole range with one
// state.
void set_bits(uint8_t* dst, uint32_t offset, uint32_t bit_size, uint32_t value)
{
    PGMIO_CHECK(k_fuse_convert_source, dst && bit_size > 0, "dst_bv && bit_size > 0");
    for (uint32_t i = 0; i < bit_size; ++i) {
        const uint32_t k = offset + i;
        const bool bit = (value >> (i % 32)) & 1;
        dst[k / 8] = static_cast<uint8_t>(bit ? dst[k / 8] | (1u << (k % 8)) : dst[k / 8] & ~(1u << (k % 8)));
    }
}

// Fills the range with a single state, which is how the masks are written. A true passed as a word
// instead would set only the first bit of the range.
void set_bits(uint8_t* dst, uint32_t offset, uint32_t bit_size, bool value)
{
    PGMIO_CHECK(k_fuse_convert_source, dst && bit_size > 0, "dst_bv && bit_size > 0");
    for (uint32_t i = 0; i < bit_size; ++i) {
        const uint32_t k = offset + i;
        dst[k / 8] = static_cast<uint8_t>(value ? dst[k / 8] | (1u << (k % 8)) : dst[k / 8] & ~(1u << (k % 8)));
    }
}

// Inverse of the word form of set_bits: the bit at offset becomes bit 0 of the result. The field
// may cross byte and row borders, but must be 1 to 32 bits wide to fit the return value.
uint32_t get_dword(const uint8_t* src, uint32_t offset, uint32_t bit_size)
{
    PGMIO_CHECK(k_fuse_convert_source, src && bit_size > 0 && bit_size <= 32, "bv_dst");
    uint32_t value = 0;
    for (uint32_t i = 0; i < bit_size; ++i) {
        const uint32_t k = offset + i;
        if ((src[k / 8] >> (k % 8)) & 1) value |= 1u << i;
    }
    return value;
}

BYTES get_byte_array(const uint8_t* src, uint32_t offset, uint32_t bit_size)
{
    PGMIO_CHECK(k_fuse_convert_source, src && bit_size > 0, "bv_dst");
    // The size is rounded up to whole bytes and starts as zeros, so padding bits above the field
    // are always 0. A 10-bit field gives 2 bytes with the upper 6 bits clear. The counter and
    // hexadecimal texts rely on that padding.
    BYTES out((bit_size + 7) / 8, 0);
    for (uint32_t i = 0; i < bit_size; ++i) {
        const uint32_t k = offset + i;
        if ((src[k / 8] >> (k % 8)) & 1) out[i / 8] = static_cast<uint8_t>(out[i / 8] | (1u << (i % 8)));
    }
    return out;
}

// ---- Text to value ----------------------------------------------------------------

uint32_t convert_hex_char_to_dword(char c)
{
    if (c >= '0' && c <= '9') return uint32_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint32_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return uint32_t(c - 'A' + 10);
    // Marks a character that is no hexadecimal digit. Real digits are 0 to 15, so callers must
    // test for this value before using the result.
    return 0xFFFFFFFF;
}

bool is_hex_value(const std::string& value)
{
    const std::string v = strip_spaces(lower(value));
    // At least one digit must follow the prefix, so "0x" alone is not hexadecimal. Plain "10" is
    // not either, which lets counter_value read it as decimal.
    if (v.size() < 3 || v.compare(0, 2, "0x") != 0) return false;
    for (size_t i = 2; i < v.size(); ++i)
        if (convert_hex_char_to_dword(v[i]) == 0xFFFFFFFF) return false;
    return true;
}

uint32_t convert_from_bool(const std::string& name, const std::string& value, std::string& error)
{
    error.clear();
    // The comparison ignores case but not spacing, so extra blanks make the text invalid. On error
    // the result is 0, the same as for "Not blown", so callers have to look at error and not at
    // the value.
    const int state = blown_state(value);
    if (state < 0) error = invalid(name, lower(value), k_blown_rule);
    return state == 1 ? 1 : 0;
}

uint32_t convert_from_quad_bool(const std::string& name, const std::string& value, std::string& error)
{
    error.clear();
    const int state = blown_state(value);
    if (state < 0) error = invalid(name, lower(value), k_blown_rule);
    // Blown sets all four bits of the field. convert_to_quad_bool expects exactly this pattern and
    // shows a partly blown field such as 0x7 as its bits.
    return state == 1 ? 0xF : 0;
}

uint32_t convert_from_kron_bool(const std::string& name, const std::string& value, uint32_t bit_size,
                                std::string& error)
{
    PGMIO_CHECK(k_fuse_convert_source, bit_size > 0);
    error.clear();
    const int state = blown_state(value);
    if (state < 0) {
        error = invalid(name, lower(value), "be be \"Blown\" or \"Not blown\".");
        return 0;
    }
    if (state == 0) return 0;
    // Sets every bit of the field: a width of 3 gives (1 << 3) - 1 = 7. Width 32 is treated apart
    // because shifting a 32-bit value by 32 is undefined.
    return bit_size >= 32 ? 0xFFFFFFFF : (1u << bit_size) - 1;
}

uint32_t convert_from_hex(const std::string& name, const std::string& value, std::string& error)
{
    error.clear();
    const size_t x = value.find_first_of("xX");
    // The prefix is optional: "0x1F" and "1F" both leave "1F" to be parsed.
    const std::string rest = x == std::string::npos ? value : value.substr(x + 1);
    uint32_t n = 0;
    // Eight digits fill the 32-bit result, so a longer text is refused instead of losing its
    // leading digits in the shifts below.
    bool ok = !rest.empty() && rest.size() <= 8;
    for (size_t i = 0; ok && i < rest.size(); ++i) {
        const uint32_t d = convert_hex_char_to_dword(rest[i]);
        ok = d != 0xFFFFFFFF;
        n = (n << 4) | (d & 0xF);
    }
    if (!ok) {
        error = invalid(name, value, "be in hexadecimal numbers.");
        return 0;
    }
    return n;
}

// Wide form, with the lowest byte first: "0x123" gives the bytes 0x23, 0x01. The unnamed width
// only selects this overload. The result is sized by the number of digits, so the caller has to
// fit it to the field.
BYTES convert_from_hex(const std::string& name, const std::string& value, uint32_t, std::string& error)
{
    error.clear();
    const size_t x = value.find_first_of("xX");
    const std::string rest = x == std::string::npos ? value : value.substr(x + 1);
    BYTES out((rest.size() + 1) / 2, 0);
    bool ok = !rest.empty();
    for (size_t i = 0; ok && i < rest.size(); ++i) {
        // Digit i counted from the last one: low half of byte i / 2 when even.
        const uint32_t d = convert_hex_char_to_dword(rest[rest.size() - 1 - i]);
        ok = d != 0xFFFFFFFF;
        out[i / 2] = static_cast<uint8_t>(out[i / 2] | ((d & 0xF) << (4 * (i % 2))));
    }
    if (!ok) {
        error = invalid(name, value, "be in hexadecimal numbers.");
        return BYTES();
    }
    return out;
}

uint32_t convert_from_decimal(const std::string& name, const std::string& value, std::string& error)
{
    error.clear();
    uint32_t n = 0;
    if (!gen_text_to_unsigned(value, n)) {
        error = invalid(name, value, "be in decimal numbers.");
        return 0;
    }
    return n;
}

// The codes are the indexes of k_texts in convert_to_startup_delay, and both must change together.
// Code 0, an unblown field, means 10ms and not "None", which is code 2.
uint32_t convert_from_startup_delay(const std::string& name, const std::string& value, std::string& error)
{
    error.clear();
    const std::string v = lower(value);
    if (v == "10ms") return 0;
    if (v == "4ms") return 1;
    if (v == "none") return 2;
    if (v == "100ms") return 3;
    error = invalid(name, v, "be \"None\", \"4ms\", \"10ms\" or \"100ms\".");
    return 0;
}

uint32_t convert_from_pubkey_size(const std::string& name, const std::string& value, uint32_t bit_size,
                                  std::string& error)
{
    error.clear();
    const std::string v = lower(value);
    if (v == "none") return 0;
    // A 4-bit field holds only the upper half of the 8-bit pattern 0xF0, so 384 is stored there as
    // 0x0F. In a wider field 0x0F means 256, which is why a 4-bit field refuses "256" and gets its
    // own message.
    if (v == "384") return bit_size == 4 ? 0x0F : 0xF0;
    if (v == "256" && bit_size != 4) return 0x0F;
    error = invalid(name, v, v == "256" ? "be either \"None\" or \"384\"." : "be \"None\", \"256\" or \"384\".");
    return 0;
}

uint32_t convert_from_rma_counter(const std::string& name, const std::string& value, std::string& error)
{
    // Each count has its own nibble and does not include the lower ones: "3" gives 0x000F0000 with
    // the nibbles for 1 and 2 clear. Entry 0 leaves everything unblown.
    static const uint32_t k_words[] = {0, 0x00000F00, 0x0000F000, 0x000F0000, 0x00F00000, 0x0F000000, 0xF0000000};
    error.clear();
    if (value.size() == 1 && value[0] >= '0' && value[0] <= '6') return k_words[value[0] - '0'];
    error = invalid(name, value, "be 0 to 6.");
    return 0;
}

uint32_t get_cancel_id_col_index(uint32_t id, uint32_t row)
{
    static const uint32_t k_shift[] = {0, 4, 6, 8};
    // Rows 4 to 7 of a 256-bit field repeat the shifts of rows 0 to 3.
    PGMIO_CHECK(k_fuse_convert_source, row < 8, "Row index out of range");
    // Each row holds the id at a different column, wrapped within 32 bits. Id 30 lands in columns
    // 30, 2, 4 and 6 of rows 0 to 3. Writing and reading both go through this function, so the two
    // directions agree.
    return (id + k_shift[row % 4]) % 32;
}

// Turns a list such as "0, 5,31" into one bit per id in every 32-bit row. Blanks around items are
// allowed. One bad item rejects the whole list, and a repeated id just sets the same bits again.
BYTES convert_from_cancel_id(const std::string& name, const std::string& value, uint32_t bit_size, std::string& error)
{
    PGMIO_CHECK(k_fuse_convert_source, bit_size == (32 * 4) || bit_size == (32 * 8));
    error.clear();
    BYTES out(bit_size / 8, 0);
    const size_t first = value.find_first_not_of(' ');
    // Blank text, or text whose first character after the blanks is '#', means no ids are
    // cancelled and gives an all-zero field without an error.
    if (first == std::string::npos || value[first] == '#') return out;
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t comma; (comma = value.find(',', start)) != std::string::npos; start = comma + 1)
        items.push_back(value.substr(start, comma - start));
    // Text after the last comma is the final item. A trailing comma leaves nothing here and is
    // accepted, while an empty item in the middle, as in "1,,2", is kept and refused below.
    if (start < value.size()) items.push_back(value.substr(start));
    std::vector<uint32_t> ids;
    for (const std::string& raw : items) {
        const std::string item = strip_spaces(raw);
        // Mends ids written with leading zeros ("007") refused as out of range.
        bool ok = !item.empty();
        uint32_t id = 0;
        for (char c : item) {
            ok = ok && c >= '0' && c <= '9';
            // Capping at 32 keeps a long run of digits from overflowing and wrapping back into the
            // valid range: "100" goes 1, 10, 32 and is refused. 32 therefore stands for every
            // value out of range.
            if (ok) id = std::min<uint32_t>(id * 10 + uint32_t(c - '0'), 32);
        }
        if (!ok) id = 32;
        if (id > 31) {
            error = invalid(name, value, "be 0 to 31.");
            return BYTES();
        }
        ids.push_back(id);
    }
    for (uint32_t id : ids) {
        for (uint32_t row = 0; row < bit_size / 32; ++row) {
            const uint32_t c = get_cancel_id_col_index(id, row);
            // Rows are four bytes each with the low byte first, so column 10 of row 1 is bit 2 of
            // byte 5.
            out[4 * row + c / 8] = static_cast<uint8_t>(out[4 * row + c / 8] | (1u << (c % 8)));
        }
    }
    return out;
}

// Only checks the text. The number itself is not turned into bits: the result is an all-zero
// field, and the transfer clears both masks for this kind. The limit 495 is the largest count that
// convert_to_pts_counter can show, 240 bits plus a base of 255.
BYTES convert_from_pts_counter(const std::string& name, const std::string& value, uint32_t bit_size, std::string& error)
{
    PGMIO_CHECK(k_fuse_convert_source, bit_size > 0);
    counter_value(name, value, 495, "be 0 to 495.", error);
    if (!error.empty()) return BYTES();
    return BYTES(bit_size / 8, 0);
}

uint32_t convert_from_pts_counter_base(const std::string& name, const std::string& value, std::string& error)
{
    return counter_value(name, value, 255, "be 0 to 255.", error);
}

BYTES convert_from_svn_counter(const std::string& name, const std::string& value, uint32_t bit_size, std::string& error)
{
    PGMIO_CHECK(k_fuse_convert_source, bit_size > 0);
    // The limit equals the width because the count read back is a bit position: a 64-bit field can
    // show 0 to 64. As with the PTS counter, the number is checked and zeros are returned.
    counter_value(name, value, bit_size, "be 0 to " + std::to_string(bit_size) + ".", error);
    if (!error.empty()) return BYTES();
    return BYTES(bit_size / 8, 0);
}

// ---- Value to text ----------------------------------------------------------------

std::string convert_to_bool(uint32_t value)
{
    if (value == 1) return "Blown";
    if (value == 0) return "Not blown";
    return raw_bits(value);
}

std::string convert_to_quad_bool(uint32_t value)
{
    if (value == 0xF) return "Blown";
    if (value == 0) return "Not blown";
    return raw_bits(value);
}

std::string convert_to_kron_bool(uint32_t value, uint32_t bit_size)
{
    PGMIO_CHECK(k_fuse_convert_source, bit_size > 0);
    // Must be the same pattern that convert_from_kron_bool produces for this width, or a blown
    // field would no longer read back as "Blown".
    const uint32_t all = bit_size >= 32 ? 0xFFFFFFFF : (1u << bit_size) - 1;
    if (value == all) return "Blown";
    if (value == 0) return "Not blown";
    return raw_bits(value);
}

std::string convert_to_hex(uint32_t value)
{
    return hex_word(value);
}

std::string convert_to_hex(const uint8_t* data, uint32_t bit_size)
{
    PGMIO_CHECK(k_fuse_convert_source, data && bit_size > 0);
    static const char k_digits[] = "0123456789ABCDEF";
    // Rounded up to whole digits, so 10 bits give three. Unlike the word form, leading zeros are
    // kept and the text length depends only on the width.
    const uint32_t digits = (bit_size + 3) / 4;
    std::string text = "0x";
    // Goes from the highest digit down. Digit i is the low half of byte i / 2 when i is even and
    // the high half when odd, matching the layout built by the wide convert_from_hex.
    for (uint32_t i = digits; i-- > 0;) text += k_digits[(data[i / 2] >> (4 * (i % 2))) & 0xF];
    return text;
}

std::string convert_to_decimal(uint32_t value)
{
    // Unsigned: a 32-bit field above 0x7FFFFFFF reads back from its text.
    return std::to_string(value);
}

std::string convert_to_startup_delay(uint32_t value)
{
    static const char* const k_texts[] = {"10ms", "4ms", "None", "100ms"};
    return value < 4 ? k_texts[value] : raw_bits(value);
}

std::string convert_to_pubkey_size(uint32_t value, uint32_t bit_size)
{
    // Moves a 4-bit field to the upper half so that both widths share the tests below: 0xF becomes
    // 0xF0 and shows as "384", as convert_from_pubkey_size wrote it.
    const uint32_t v = bit_size == 4 ? (value & 0xF) << 4 : value;
    if (v == 0) return "None";
    if (v == 0x0F) return "256";
    if (v == 0xF0) return "384";
    return raw_bits(value);
}

// The highest threshold reached decides, so the tests must run from the top down and lower nibbles
// are ignored. Counts 2, 4 and 6 need just one bit of their nibble, while 1, 3 and 5 compare with
// the full one: 0x00300000 shows as "4", but 0x00030000 shows as "2".
std::string convert_to_rma_counter(uint32_t v)
{
    if (v >= 0x10000000) return "6";
    if (v >= 0x0F000000) return "5";
    if (v >= 0x00100000) return "4";
    if (v >= 0x000F0000) return "3";
    if (v >= 0x00001000) return "2";
    if (v >= 0x00000F00) return "1";
    return "0";
}

std::string convert_to_cancel_id(const uint8_t* data, uint32_t bit_size)
{
    PGMIO_CHECK(k_fuse_convert_source, data, "data");
    PGMIO_CHECK(k_fuse_convert_source, bit_size == (32 * 4) || bit_size == (32 * 8));
    std::string text;
    for (uint32_t id = 0; id < 32; ++id) {
        bool all = true;
        // An id is listed only when its bit is set in all rows, so a partly blown id is left out.
        // Row 0 has shift 0, so the bits of other ids can never add up to an id that was not
        // written.
        for (uint32_t row = 0; all && row < bit_size / 32; ++row) {
            const uint32_t c = get_cancel_id_col_index(id, row);
            all = (data[4 * row + c / 8] >> (c % 8)) & 1;
        }
        if (!all) continue;
        if (!text.empty()) text += ',';
        text += std::to_string(id);
    }
    // Ids come out in ascending order, separated by commas. With none set the text is empty, which
    // convert_from_cancel_id reads back as an all-zero field.
    return text;
}

namespace {

// One more than the index of the highest set bit below bits; 0 when none.
uint32_t highest_bit_count(const uint8_t* data, uint32_t bits)
{
    // The index is unsigned, so the test and decrement are joined: k-- > 0 still visits bit 0 and
    // then stops without wrapping.
    for (uint32_t k = bits; k-- > 0;)
        if ((data[k / 8] >> (k % 8)) & 1) return k + 1;
    return 0;
}

}  // namespace

std::string convert_to_pts_counter(const uint8_t* data, uint32_t bit_size)
{
    PGMIO_CHECK(k_fuse_convert_source, data && bit_size == 248);
    // Bytes 0 to 29 are the 240 counter bits and byte 30 is the base added to them. With base 10
    // and bit 4 as the highest set bit, the count is 10 + 5 = 15. Clear bits below the highest one
    // do not lower it.
    return std::to_string(uint32_t(data[30]) + highest_bit_count(data, 240));
}

std::string convert_to_svn_counter(const uint8_t* data, uint32_t bit_size)
{
    PGMIO_CHECK(k_fuse_convert_source, data && bit_size > 0);
    // Scans up to the end of the last byte, so any padding bits in data must be zero, as
    // get_byte_array leaves them.
    return std::to_string(highest_bit_count(data, ((bit_size + 7) / 8) * 8));
}

// ---- Transfers ----------------------------------------------------------------------

bool transfer_param_pair_to_fuse_info(uint8_t* bv, uint8_t* write_mask, uint8_t* read_mask, uint32_t start_row,
                                      bool write_permission, const FUSE_INFO& info, const std::string& name,
                                      const std::string& value, std::string& error)
{
    PGMIO_CHECK(k_fuse_convert_source, bv && info.bit_size > 0, "bv && fuse_db_info->bit_size > 0");
    PGMIO_CHECK(k_fuse_convert_source, write_mask && read_mask && info.row >= start_row, "write_mask && read_mask");
    // The buffers begin at start_row, so the position is relative to it: row 5, column 8 with
    // start_row 3 is bit 72, the first bit of byte 9.
    const uint32_t p = 32 * (info.row - start_row) + info.column;
    const uint32_t w = info.bit_size;
    // A read-only field is marked for writing only with write_permission. Some kinds replace this
    // choice further down, so those lines have to stay after it.
    bool write = info.read_only ? write_permission : true;
    bool read = true;
    error.clear();
    const PGM_COMMON_XML_ENUM type = info.type;
    const std::string invalid_type =
        "Detected invalid type when transferring to param pair fuse info for '" + name + "'";
    // Where the field allows it, text in "0x" form is taken as raw bits whatever the kind. It is
    // tested first in both chains, so "0xF" reaches a quad bool field without being compared with
    // "Blown".
    const bool hex_input = info.hex_input && is_hex_value(value);

    if (w > 32) {
        BYTES data;
        if (hex_input) {
            data = convert_from_hex(name, value, w, error);
        } else if (type == PGM_XML_ENUM_HEX || type == PGM_XML_ENUM_USER_FUSES) {
            data = convert_from_hex(name, value, w, error);
        } else if (type == PGM_XML_ENUM_CANCEL_ID) {
            data = convert_from_cancel_id(name, value, w, error);
        } else if (type == PGM_XML_ENUM_PTS_COUNTER) {
            data = convert_from_pts_counter(name, value, w, error);
            // The counter bits are zeros here and do not represent the number given, so both masks
            // are cleared to keep them from being taken as data.
            write = read = false;
        } else if (type == PGM_XML_ENUM_SVN_COUNTER) {
            data = convert_from_svn_counter(name, value, w, error);
            write = read = false;
        } else {
            pgmio_internal_error(invalid_type, k_fuse_convert_source, __LINE__);
        }
        if (!error.empty()) return false;
        // The setting alone decides for user fuses and replaces the choice made from read_only and
        // write_permission.
        if (type == PGM_XML_ENUM_USER_FUSES) write = cfg_is_on(PGMIO_FUSE_SETTING::USER_FUSES);
        PGMIO_CHECK(k_fuse_convert_source, !data.empty(), "data");
        // A hexadecimal value shorter than the field leaves the bits above
        // its digits zero; digits beyond the field are dropped.
        data.resize((w + 7) / 8, 0);
        set_bits(bv, p, w, data.data());
        set_bits(write_mask, p, w, write);
        set_bits(read_mask, p, w, read);
        return true;
    }

    uint32_t word = 0;
    if (hex_input) {
        word = convert_from_hex(name, value, error);
    } else if (type == PGM_XML_ENUM_BOOL) {
        word = convert_from_bool(name, value, error);
    } else if (type == PGM_XML_ENUM_HEX) {
        word = convert_from_hex(name, value, error);
    } else if (type == PGM_XML_ENUM_DECIMAL) {
        word = convert_from_decimal(name, value, error);
    } else if (type == PGM_XML_ENUM_STARTUP_DELAY) {
        word = convert_from_startup_delay(name, value, error);
    } else if (type == PGM_XML_ENUM_PUBKEY_SIZE) {
        word = convert_from_pubkey_size(name, value, w, error);
    } else if (type == PGM_XML_ENUM_QUAD_BOOL || is_security_option(type)) {
        word = convert_from_quad_bool(name, value, error);
    } else if (type == PGM_XML_ENUM_RMA_COUNTER) {
        word = convert_from_rma_counter(name, value, error);
    } else if (type == PGM_XML_ENUM_FLEX_BOOL) {
        word = convert_from_kron_bool(name, value, w, error);
    } else if (type == PGM_XML_ENUM_PTS_COUNTER_BASE) {
        word = convert_from_pts_counter_base(name, value, error);
        write = read = false;
    } else {
        pgmio_internal_error(invalid_type, k_fuse_convert_source, __LINE__);
    }
    if (!error.empty()) return false;
    // The CRC is never marked for writing, even with write_permission, but its read mask bits stay
    // set. The range test below starts just after USER_CRC so that the setting cannot turn its
    // writing back on.
    if (type == PGM_XML_ENUM_USER_CRC) write = false;
    if (type > PGM_XML_ENUM_USER_CRC && type <= PGM_XML_ENUM_FW_COSIGN)
        write = cfg_is_on(PGMIO_FUSE_SETTING::SECURITY_OPTIONS);
    set_bits(bv, p, w, word);
    set_bits(write_mask, p, w, write);
    set_bits(read_mask, p, w, read);
    return true;
}

void transfer_fuse_info_to_param_pair(const uint8_t* bv, uint32_t row, uint32_t column, uint32_t bit_size,
                                      PGM_COMMON_XML_ENUM type, std::string& text)
{
    PGMIO_CHECK(k_fuse_convert_source, bv && bit_size > 0);
    // Here row already counts from the start of bv, unlike the opposite transfer, which subtracts
    // start_row itself.
    const uint32_t p = 32 * row + column;
    const uint32_t w = bit_size;
    if (w <= 32) {
        const uint32_t v = get_dword(bv, p, w);
        if (type == PGM_XML_ENUM_BOOL) {
            text = convert_to_bool(v);
        } else if (type == PGM_XML_ENUM_HEX) {
            text = convert_to_hex(v);
        } else if (type == PGM_XML_ENUM_DECIMAL || type == PGM_XML_ENUM_PTS_COUNTER_BASE) {
            // The PTS base has no text form of its own, and its decimal text is accepted again by
            // convert_from_pts_counter_base.
            text = convert_to_decimal(v);
        } else if (type == PGM_XML_ENUM_STARTUP_DELAY) {
            text = convert_to_startup_delay(v);
        } else if (type == PGM_XML_ENUM_PUBKEY_SIZE) {
            text = convert_to_pubkey_size(v, w);
        } else if (type == PGM_XML_ENUM_QUAD_BOOL || is_security_option(type)) {
            text = convert_to_quad_bool(v);
        } else if (type == PGM_XML_ENUM_RMA_COUNTER) {
            text = convert_to_rma_counter(v);
        } else if (type == PGM_XML_ENUM_FLEX_BOOL) {
            text = convert_to_kron_bool(v, w);
        } else {
            pgmio_internal_error("Detected invalid type (1) when transferring fuse info to param pair",
                                 k_fuse_convert_source, __LINE__);
        }
        return;
    }
    if (type == PGM_XML_ENUM_PTS_COUNTER) {
        // Reads 8 bits beyond the field because the base follows the counter bits directly.
        // convert_to_pts_counter requires 248 bits in total, so the field itself must be 240 wide
        // and bv must also hold the byte after it.
        const BYTES data = get_byte_array(bv, p, w + 8);
        text = convert_to_pts_counter(data.data(), w + 8);
    } else if (type == PGM_XML_ENUM_HEX || type == PGM_XML_ENUM_USER_FUSES) {
        // The temporary array lives until the end of the full statement, so the pointer stays
        // valid during the call. It must not be stored for later use.
        text = convert_to_hex(get_byte_array(bv, p, w).data(), w);
    } else if (type == PGM_XML_ENUM_CANCEL_ID) {
        text = convert_to_cancel_id(get_byte_array(bv, p, w).data(), w);
    } else if (type == PGM_XML_ENUM_SVN_COUNTER) {
        text = convert_to_svn_counter(get_byte_array(bv, p, w).data(), w);
    } else {
        pgmio_internal_error("Detected invalid type (2) when transferring fuse info to param pair",
                             k_fuse_convert_source, __LINE__);
    }
}

}  // namespace PGMIO_FUSE_CONVERT
