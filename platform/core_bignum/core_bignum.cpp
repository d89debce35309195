/*
 * Turns text such as a number with a unit into a long double held in seconds or hertz, and writes
 * it back in a chosen unit. The constructor trims blanks, lets number_length find where the number
 * ends, and matches what remains against s_units for scale and kind. get_value uses the same table
 * in reverse, and to_string_without_unit formats its result.
 */
#include "core_bignum.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace {

struct UNIT_INFO {
    const char* name;
    long double scale;  // multiples of the base unit (s or Hz)
    bool frequency;
};

// Indexed directly by BIG_TIME_UNIT, so the rows must keep the enum's order. Names stay lower case
// because equals_no_case lowers only the text it is given.
const UNIT_INFO s_units[BIG_TIME_UNIT_COUNT] = {
    {"as", 1e-18L, false}, {"fs", 1e-15L, false}, {"ps", 1e-12L, false}, {"ns", 1e-9L, false},
    {"us", 1e-6L, false},  {"ms", 1e-3L, false},  {"s", 1.0L, false},    {"hz", 1.0L, true},
    {"khz", 1e3L, true},   {"mhz", 1e6L, true},   {"ghz", 1e9L, true},   {"thz", 1e12L, true},
};

bool equals_no_case(std::string_view a, const char* b)
{
    std::string_view bv(b);
    if (a.size() != bv.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != bv[i]) return false;
    }
    return true;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Length of the unsigned decimal number at the start of text (digits with an
// optional fraction and exponent), 0 when there is none.
size_t number_length(std::string_view text)
{
    size_t i = 0, digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    // Accepts "5." and ".5", but a lone point holds no digits and is no number.
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        size_t exp_start = j;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        // The exponent counts only if a digit follows it. For "5e" the length stays 1, and the "e"
        // is left over to be looked up as a unit.
        if (j > exp_start) i = j;
    }
    return i;
}

}  // namespace

// Validity starts out false, so each early return leaves an invalid value of 0.
BIG_TIME::BIG_TIME(const std::string& text, bool is_frequency) : m_is_frequency(is_frequency), m_valid(false)
{
    std::string_view rest(text);
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);

    size_t len = number_length(rest);
    if (len == 0) return;
    double number = 0.0;
    auto res = std::from_chars(rest.data(), rest.data() + len, number);
    // A number outside the range of double, such as "1e999", is rejected here.
    if (res.ec != std::errc() || res.ptr != rest.data() + len || !std::isfinite(number)) return;
    rest.remove_prefix(len);
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);

    long double scale = 1.0L;
    if (!rest.empty()) {
        const UNIT_INFO* found = nullptr;
        for (const UNIT_INFO& u : s_units) {
            if (equals_no_case(rest, u.name)) {
                found = &u;
                break;
            }
        }
        if (!found) return;
        scale = found->scale;
        // A written unit overrides the caller's is_frequency: "25ns" is a time even when true was
        // passed.
        m_is_frequency = found->frequency;
    }
    m_value = static_cast<long double>(number) * scale;
    m_valid = std::isfinite(m_value);
    if (!m_valid) m_value = 0.0L;
}

long double BIG_TIME::get_value(int unit) const
{
    if (!m_valid || unit < 0 || unit >= BIG_TIME_UNIT_COUNT) return 0.0L;
    const UNIT_INFO& u = s_units[unit];
    long double base = m_value;
    // Kinds differ, so the base value is inverted before scaling: 4 MHz is 4e6 Hz, becomes 2.5e-7
    // s, and gives 250 in nanoseconds.
    if (u.frequency != m_is_frequency) {
        if (base == 0.0L) return 0.0L;
        base = 1.0L / base;
    }
    return base / u.scale;
}

std::string BIG_TIME::to_string_without_unit(int unit, int precision, bool trim_zeros) const
{
    if (!m_valid || unit < 0 || unit >= BIG_TIME_UNIT_COUNT) return "0";
    if (precision < 0) precision = 0;
    if (precision > 18) precision = 18;
    long double value = get_value(unit);
    // The first call only measures; the buffer then needs one extra byte for the terminator, which
    // resize drops.
    int n = std::snprintf(nullptr, 0, "%.*Lf", precision, value);
    if (n <= 0) return "0";
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%.*Lf", precision, value);
    out.resize(static_cast<size_t>(n));
    // Without a point the zeros are significant: "100" must not shrink to "1".
    if (trim_zeros && out.find('.') != std::string::npos) {
        while (!out.empty() && out.back() == '0') out.pop_back();
        if (!out.empty() && out.back() == '.') out.pop_back();
    }
    if (out == "-0") out.erase(0, 1);
    return out;
}
