/*
 * Checks how BIG_TIME parses a frequency or time text and prints it in a chosen unit, with tables
 * of texts for good and bad input and one unflagged number.
 */
#include <gtest/gtest.h>

#include "core_bignum.h"

namespace {

struct FREQ_CASE {
    const char* text;
    int unit;
    int precision;
    // True drops trailing zeros and a bare point, so "10.00" becomes "10"; false keeps exactly
    // precision decimals.
    bool trim;
    const char* expected;
};

TEST(BigTime, FrequencyTextsInUnits)
{
    const FREQ_CASE cases[] = {
        {"10 MHz", BIG_TIME_UNIT_MHZ, 2, true, "10"},         {"10 MHz", BIG_TIME_UNIT_MHZ, 2, false, "10.00"},
        {"66.7 MHz", BIG_TIME_UNIT_MHZ, 2, true, "66.7"},     {"25MHz", BIG_TIME_UNIT_MHZ, 2, true, "25"},
        {"100 kHz", BIG_TIME_UNIT_MHZ, 2, true, "0.1"},       {"100 KHZ", BIG_TIME_UNIT_KHZ, 2, true, "100"},
        {"12.345 MHz", BIG_TIME_UNIT_MHZ, 2, false, "12.35"}, {"1.5e3 kHz", BIG_TIME_UNIT_MHZ, 2, true, "1.5"},
        {"2 GHz", BIG_TIME_UNIT_MHZ, 0, true, "2000"},        {"0 MHz", BIG_TIME_UNIT_MHZ, 2, true, "0"},
        {"5000000", BIG_TIME_UNIT_MHZ, 2, true, "5"},  // bare number: Hz
        {"100 MHz", BIG_TIME_UNIT_NS, 2, true, "10"},  // period
        {"10 ns", BIG_TIME_UNIT_MHZ, 2, true, "100"},  // time as frequency
    };
    // The checks don't stop the loop, so each failing row is reported with its text.
    for (const FREQ_CASE& c : cases) {
        BIG_TIME t(c.text, true);
        EXPECT_TRUE(t.is_valid()) << c.text;
        EXPECT_EQ(t.to_string_without_unit(c.unit, c.precision, c.trim), c.expected) << c.text;
    }
}

TEST(BigTime, BadTextIsInvalidAndWritesZero)
{
    // strtod alone would accept "nan", "inf" and the "1." of "1..2", so passing needs stricter
    // parsing.
    for (const char* text : {"", "MHz", "abc", "-5 MHz", "10 MHzz", "10 furlongs", "nan", "inf MHz", "1..2 MHz"}) {
        BIG_TIME t(text, true);
        EXPECT_FALSE(t.is_valid()) << text;
        EXPECT_EQ(t.to_string_without_unit(BIG_TIME_UNIT_MHZ, 2, true), "0") << text;
    }
}

TEST(BigTime, BareNumberWithoutFrequencyFlagIsSeconds)
{
    BIG_TIME t("0.5", false);
    EXPECT_FALSE(t.is_frequency());
    EXPECT_EQ(t.to_string_without_unit(BIG_TIME_UNIT_MS, 0, true), "500");
    // The reciprocal: 1 / 0.5 s = 2 Hz, with one decimal kept.
    EXPECT_EQ(t.to_string_without_unit(BIG_TIME_UNIT_HZ, 1, false), "2.0");
    // The same value converted above, so this "0" comes from the unit code 99.
    EXPECT_EQ(t.to_string_without_unit(99, 2, true), "0");
}

}  // namespace
