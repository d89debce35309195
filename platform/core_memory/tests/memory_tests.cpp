/*
 * Checks that tags are registered for as long as their objects live, that formatting copes with
 * long results, and that case changes touch ASCII letters only.
 */
#include "core_memory.h"

#include <gtest/gtest.h>

TEST(MemInitializer, RegistersTagWhileAlive)
{
    EXPECT_FALSE(mem_is_module_registered("MEMTEST"));
    {
        // Two objects share the tag, so both entries must go before the last check holds.
        MEM_INITIALIZER a("MEMTEST");
        MEM_INITIALIZER b("MEMTEST");
        EXPECT_EQ(a.get_module_tag(), "MEMTEST");
        EXPECT_TRUE(mem_is_module_registered("MEMTEST"));
    }
    EXPECT_FALSE(mem_is_module_registered("MEMTEST"));
}

TEST(MemSprintf, FormatsAnyLength)
{
    EXPECT_EQ(MEM_DETAIL::stl_raw_sprintf("%d", -42), "-42");
    EXPECT_EQ(MEM_DETAIL::stl_raw_sprintf("%20s: 0x%08X", "Checksum", 0xBEEFu), "            Checksum: 0x0000BEEF");
    std::string big(5000, 'q');
    EXPECT_EQ(MEM_DETAIL::stl_raw_sprintf("<%s>", big.c_str()), "<" + big + ">");
    std::string out = "old";
    EXPECT_EQ(&MEM_DETAIL::stl_raw_sprintf(out, "%u-%s", 7u, "x"), &out);
    EXPECT_EQ(out, "7-x");
}

TEST(MemCase, AsciiOnlyInPlaceAndCopy)
{
    std::string s = "ab_Z9\xE9";
    stl_toupper(s);
    EXPECT_EQ(s, "AB_Z9\xE9");
    // A temporary binds only to the const overload, so this tests the copying form.
    EXPECT_EQ(stl_tolower(std::string("MiXeD")), "mixed");
    const std::string c = "pcf";
    EXPECT_EQ(stl_toupper(c), "PCF");
    EXPECT_EQ(c, "pcf");
}
