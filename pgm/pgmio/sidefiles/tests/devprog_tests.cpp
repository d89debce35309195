// The device-programming description: the sections read in their fixed
// order, the exact text dump, number truncation, spare rows, and a table of
// texts that are refused with the reader's error.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "pgmio_devprog_export.h"

namespace {

// The parser returns a raw pointer that the caller owns, so it is wrapped at once. The stream dies
// when this function returns, so the description must not depend on it afterwards. Parser
// exceptions pass through to the test.
std::unique_ptr<PGMIO_IPOF2_DEVPROG> parse(const std::string& text)
{
    std::istringstream in(text);
    return std::unique_ptr<PGMIO_IPOF2_DEVPROG>(pgmio_devprog_parse(in));
}

std::string dump(const PGMIO_IPOF2_DEVPROG& d)
{
    std::ostringstream out;
    out << d;
    return out.str();
}

TEST(DeviceProgrammingDescription, EmptyObject)
{
    // A root that is valid JSON but not an object reads as an empty description instead of being
    // refused. Empty text is different: RefusedTexts expects a parse error for it.
    for (const char* text : {"{}", " [1, 2] ", "\"text\"", "null"}) {
        SCOPED_TRACE(text);
        const auto d = parse(text);
        EXPECT_EQ(d->get_icd_device(), "");
        EXPECT_EQ(d->get_icd_version(), "");
        EXPECT_EQ(d->get_section_count(), 0);
        EXPECT_EQ(dump(*d), "{\n   icd_device : ,\n   icd_version : ,\n   sections : {\n      }\n}\n");
        // The index is checked, so even 0 throws when there are no sections.
        EXPECT_THROW(d->get_section(0), std::out_of_range);
    }
}

TEST(DeviceProgrammingDescription, SectionsInTheirOrderAndTheDump)
{
    // The input names IO_CSR, OPTION, CRAM and ERAM in that order, yet they come out as CRAM,
    // ERAM, OPTION and IO_CSR. The unknown member "extra" is skipped without an error.
    const auto d = parse(R"({"icd_device": "FSK66", "extra": [true, null], "icd_version": "2.1",
        "sections": {"IO_CSR": {"dimension": ["x", 8, 3.9], "order": [2, 0, -1]},
                     "OPTION": {"dimension": 128},
                     "CRAM": {"dimension": {"data": 32, "add": 1024},
                              "spare": [{"start": 7, "rows": 2}, {"start": 3, "rows": 1}, {"start": 7, "rows": 9}]},
                     "ERAM": {"dimension": {"data": 3.9, "add": 2}}}})");
    ASSERT_EQ(d->get_section_count(), 4);
    // On the description, get_section takes a position in the list; on the returned section, it
    // gives that section's own number. The two differ: positions 0 to 3 hold numbers 2, 4, 0 and
    // 3.
    const PGMIO_IPOF2_BITSDEF& cram = *d->get_section(0);
    EXPECT_EQ(cram.get_section(), 2);
    EXPECT_TRUE(cram.has_2D());
    // For a data_add section the bit count is the product: 32 x 1024 = 32768.
    EXPECT_EQ(cram.get_n_bits(), 32768u);
    EXPECT_EQ(d->get_section(1)->get_section(), 4);
    EXPECT_EQ(d->get_section(1)->get_n_data_bits(), 3u);
    EXPECT_EQ(d->get_section(2)->get_section(), 0);
    EXPECT_EQ(d->get_section(3)->get_section(), 3);
    // For a segment section the bit count is the sum of the sizes. The string "x" counts as 0 and
    // 3.9 as 3, so 0 + 8 + 3 = 11.
    EXPECT_EQ(d->get_section(3)->get_n_bits(), 11u);
    // Spare entries are listed by ascending start, and the first entry for a start wins: start 7
    // keeps rows 2 and the later rows 9 is dropped. The order value -1 wraps to 4294967295.
    EXPECT_EQ(dump(*d),
              "{\n"
              "   icd_device : FSK66,\n"
              "   icd_version : 2.1,\n"
              "   sections : {\n"
              "       CRAM :  { type : data_add, dimension : { data : 32, add : 1024}, spare : "
              "[{ start : 3, rows : 1 },{ start : 7, rows : 2 }] },\n"
              "       ERAM :  { type : data_add, dimension : { data : 3, add : 2}, spare : [] },\n"
              "       OPTION :  { type : offset, dimension : 128 },\n"
              "       IO_CSR :  { type : segment_offset, dimension : [0,8,3], \n"
              "order : [2,0,4294967295] }\n"
              "      }\n"
              "}\n");
}

TEST(DeviceProgrammingDescription, NumbersKeepTheirLow32Bits)
{
    // The fraction is cut towards zero first, then the low 32 bits are taken. So -3.9 becomes -3
    // and then 0xFFFFFFFD, while 4294967297.5 becomes 4294967297 and then 1. As a double, 1e300 is
    // a multiple of 2^32, which leaves 0.
    const struct {
        const char* number;
        uint32_t bits;
    } cases[] = {{"3.9", 3},          {"-1", 0xFFFFFFFFu}, {"-3.9", 0xFFFFFFFDu}, {"4294967296", 0},
                 {"4294967297.5", 1}, {"1e300", 0},        {"2.5e1", 25},         {"0", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // An OPTION dimension is a plain number that get_n_bits returns directly, so the converted
        // value can be read without further arithmetic.
        const auto d = parse(std::string(R"({"sections": {"OPTION": {"dimension": )") + c.number + "}}}");
        ASSERT_EQ(d->get_section_count(), 1);
        EXPECT_EQ(d->get_section(0)->get_n_bits(), c.bits);
    }
}

TEST(DeviceProgrammingDescription, RefusedTexts)
{
    enum KIND { SCAN, PARSE, OTHER };
    // The two size limits are hit by the smallest excess: 65536 x 65536 and 4294967295 + 1 both
    // equal 2^32, one more than 32 bits can hold. A string as the OPTION dimension is a bad cast,
    // although a string inside a segment list is read as 0.
    const struct {
        const char* text;
        KIND kind;
        const char* message;
    } cases[] = {
        {R"({"sections": {"OPTION": {"dimension": "8"}}})", OTHER, "Bad cast"},
        {R"({"sections": {"OPTION": {}}})", OTHER, "Object member not found: dimension"},
        {R"({"sections": {"OPTION": 8}})", OTHER, "Bad cast"},
        {R"({"sections": {"CRAM": {"dimension": {"data": 1}}}})", OTHER, "Object member not found: add"},
        {R"({"sections": {"CRAM": {"dimension": [1, 2]}}})", OTHER, "Bad cast"},
        {R"({"sections": {"CRAM": {"dimension": {"data": 1, "add": 1}, "spare": {}}}})", OTHER, "Bad cast"},
        {R"({"sections": {"CRAM": {"dimension": {"data": 1, "add": 1}, "spare": [5]}}})", OTHER,
         "Object member not found: start"},
        {R"({"sections": {"CRAM": {"dimension": {"data": 65536, "add": 65536}}}})", OTHER,
         "CRAM: data x add exceeds 32 bits"},
        {R"({"sections": {"IO_CSR": {"dimension": [], "order": [1]}}})", OTHER, "IO_CSR: segment_sizes.size() > 0"},
        {R"({"sections": {"AUX_CSR": {"dimension": [1], "order": []}}})", OTHER, "AUX_CSR: segment_order.size() > 0"},
        {R"({"sections": {"AUX_CSR": {"dimension": [1]}}})", OTHER, "Object member not found: order"},
        {R"({"sections": {"IO_CSR": {"dimension": [4294967295, 1], "order": [0]}}})", OTHER,
         "IO_CSR: the segment sizes exceed 32 bits"},
        {"{} {}", PARSE, "Expected End of token stream; found {"},
        {"{\"a\": 1,}", PARSE, "Unexpected token: }; expected a member name"},
        {"{\"a\" 1}", PARSE, "Unexpected token: 1; expected ':'"},
        {"[1 2]", PARSE, "Unexpected token: 2; expected ',' or ']'"},
        {"", PARSE, "Unexpected end of token stream; expected a value"},
        {"{\"a\": 1, \"a\": 2}", PARSE, "Duplicate object member token: a"},
        {"{\"a\": 1-2}", PARSE, "Bad number: 1-2"},
        {"{\"a\": @}", SCAN, "Unexpected character in stream: @"},
        {"{\"a\": \"b", SCAN, "Unexpected end of stream in a string"},
        {"{\"a\": \"\\q\"}", SCAN, "Unrecognized escape sequence found in string: \\q"},
        {"{\"a\": tru}", SCAN, "Unexpected character in stream: t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        try {
            std::unique_ptr<PGMIO_IPOF2_DEVPROG> d(pgmio_devprog_parse(in));
            // Getting here means the text was accepted. The failure is recorded without leaving
            // the loop, so the remaining rows still run.
            ADD_FAILURE() << "read";
        } catch (const json::Reader::ScanException& e) {
            EXPECT_EQ(c.kind, SCAN);
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (const json::Reader::ParseException& e) {
            EXPECT_EQ(c.kind, PARSE);
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (const json::Exception& e) {
            // The scan and parse handlers must stay ahead of this general one, or it would take
            // their exceptions too and the kind check would fail. It is left with errors in the
            // content of well-formed JSON.
            EXPECT_EQ(c.kind, OTHER);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The place of a scan error: line 1, column 6 (zero-based).
    std::istringstream in("{\n  \"a\": #}");
    try {
        std::unique_ptr<PGMIO_IPOF2_DEVPROG> d(pgmio_devprog_parse(in));
        ADD_FAILURE() << "read";
    } catch (const json::Reader::ScanException& e) {
        EXPECT_EQ(e.m_locError.m_nLine, 1u);
        // Seven characters stand before the # on its line: two spaces, the quoted name, the colon
        // and a space.
        EXPECT_EQ(e.m_locError.m_nLineOffset, 7u);
        // The document offset also counts the opening brace and the newline of the first line: 2 +
        // 7 = 9.
        EXPECT_EQ(e.m_locError.m_nDocOffset, 9u);
    }
}

TEST(DeviceProgrammingDescription, EscapesInStrings)
{
    const auto d = parse(R"({"icd_device": "a\"b\\c\/d\u0041\u00e9\n", "icd_version": 5})");
    EXPECT_EQ(d->get_icd_device(), "a\"b\\c/dA\xC3\xA9\n");
    EXPECT_EQ(d->get_icd_version(), "");  // not a string
}

}  // namespace
