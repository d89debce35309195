// Big numbers: time and frequency values read from text with a unit
// ("10 MHz", "100 kHz", "25ns") and written back in any unit.
#pragma once

#include <string>

// Units of a BIG_TIME, times first (smallest to largest), then frequencies.
enum BIG_TIME_UNIT {
    BIG_TIME_UNIT_AS = 0,
    BIG_TIME_UNIT_FS = 1,
    BIG_TIME_UNIT_PS = 2,
    BIG_TIME_UNIT_NS = 3,
    BIG_TIME_UNIT_US = 4,
    BIG_TIME_UNIT_MS = 5,
    BIG_TIME_UNIT_S = 6,
    BIG_TIME_UNIT_HZ = 7,
    BIG_TIME_UNIT_KHZ = 8,
    BIG_TIME_UNIT_MHZ = 9,
    BIG_TIME_UNIT_GHZ = 10,
    BIG_TIME_UNIT_THZ = 11,
    BIG_TIME_UNIT_COUNT = 12
};

// A time or a frequency. A frequency is a time's inverse: a value read as
// "100 MHz" and written in nanoseconds gives "10".
class BIG_TIME {
public:
    // Zero seconds.
    BIG_TIME() = default;

    // Reads "<number>[ ]<unit>": a decimal number without sign (with an
    // optional fraction and exponent) and an optional unit, compared without
    // case ("MHz", "mhz", "KHz", "ns", "s"). A number without a unit is a
    // frequency in Hz when is_frequency is true, else a time in seconds.
    // Text that does not parse gives an invalid value, which writes as 0.
    BIG_TIME(const std::string& text, bool is_frequency);

    bool is_valid() const { return m_valid; }
    // True when the value was given as a frequency.
    bool is_frequency() const { return m_is_frequency; }

    // The value in `unit` (a BIG_TIME_UNIT) with `precision` digits after
    // the point, without the unit. With trim_zeros, trailing zeros of the
    // fraction (and a bare point) are dropped. Converting between a time and
    // a frequency inverts the value; the inverse of 0 is written as 0.
    // An invalid value or unit gives "0".
    std::string to_string_without_unit(int unit, int precision, bool trim_zeros) const;

    // The value in `unit` as a number (0 for an invalid value or unit).
    long double get_value(int unit) const;

private:
    long double m_value = 0.0L;  // seconds, or Hz for a frequency
    bool m_is_frequency = false;
    bool m_valid = true;
};
