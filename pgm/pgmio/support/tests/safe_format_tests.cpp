/*
 * Checks the printf-style formatter on both of its ways out: the finished text when format and
 * arguments fit, and otherwise a report that quotes the format and lists the arguments one per
 * line. The last test also calls the class behind it directly, with a type whose formatter throws.
 */
#include "pgmio_safe_format.h"

#include <gtest/gtest.h>

namespace {

struct Unprintable {};

}  // namespace

template <>
struct fmt::formatter<Unprintable> {
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    template <class Ctx>
    auto format(const Unprintable&, Ctx&) const -> decltype(std::declval<Ctx>().out())
    {
        // Thrown while printing, not while parsing, so the format itself is accepted first.
        throw fmt::format_error("cannot print");
    }
};

TEST(SafeFormat, FormatsWhenFormatAndArgumentsFit)
{
    EXPECT_EQ(pgmio_safe_format("%s", std::string("TEV7000AE")), "TEV7000AE");
    EXPECT_EQ(pgmio_safe_format("id 0x%08X", uint32_t{0x2B}), "id 0x0000002B");
    EXPECT_EQ(pgmio_safe_format("%u words", uint16_t{65535}), "65535 words");
}

TEST(SafeFormat, ReportsAFormatThatDoesNotFitItsArgument)
{
    std::string out = pgmio_safe_format("%s and %s", std::string("only one"));
    EXPECT_EQ(out,
              "ERROR: args not compatible with format string\n"
              "format: %s and %s\n"
              "arg[0]: only one\n");

    std::string num = pgmio_safe_format("%d %d %d", uint32_t{7});
    EXPECT_EQ(num,
              "ERROR: args not compatible with format string\n"
              "format: %d %d %d\n"
              "arg[0]: 7\n");
}

TEST(SafeFormat, AnArgumentThatCannotBeWrittenAloneEndsItsLineUnprintable)
{
    std::string text;
    EXPECT_FALSE(PGMIO_SAFE_FORMAT::try_format(text, "%s %s", std::string("a")));
    EXPECT_EQ(text, "(unprintable)");

    // The count 2 is passed ahead of the arguments. The throwing argument must not cost the report
    // its other lines.
    std::string out = PGMIO_SAFE_FORMAT::report("%s %s", 2, std::string("a"), Unprintable{});
    EXPECT_EQ(out,
              "ERROR: args not compatible with format string\n"
              "format: %s %s\n"
              "arg[0]: a\n"
              "arg[1]: (unprintable)\n");
}
