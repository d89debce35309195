/*
 * Checks that interned symbols keep their identity, their names and their null behaviour. The
 * symbol table belongs to the whole process and drops nothing, so each test works in "symtest_"
 * namespaces of its own, apart from the "red" namespace made to clash with a symbol.
 */
#include "core_symbols.h"

#include <gtest/gtest.h>

#include <string>

TEST(CoreSymbols, NamesAreInternedPerNamespace)
{
    BSYM ns = BSYM::use_namespace("symtest_colours");
    ASSERT_FALSE(ns.is_null());
    EXPECT_TRUE(ns.is_namespace());
    EXPECT_EQ(ns, BSYM::use_namespace("symtest_colours"));
    EXPECT_STREQ("symtest_colours", ns.cname());

    BSYM red = BSYM::use(ns, "red");
    EXPECT_EQ(red, BSYM::use(ns, "red"));
    EXPECT_NE(red, BSYM::use(ns, "green"));
    EXPECT_STREQ("red", red.cname());
    EXPECT_EQ(ns, red.get_namespace());
    EXPECT_FALSE(red.is_namespace());

    // The same text in another namespace is another symbol, and a namespace
    // named like a symbol is not that symbol.
    BSYM other = BSYM::use_namespace("symtest_fruit");
    BSYM red_fruit = BSYM::use(other, "red");
    EXPECT_NE(red, red_fruit);
    EXPECT_STREQ("red", red_fruit.cname());
    EXPECT_NE(red, BSYM::use_namespace("red"));
}

TEST(CoreSymbols, NamesStayValidAfterManyMoreSymbols)
{
    BSYM ns = BSYM::use_namespace("symtest_many");
    // The pointer is taken before the table grows. If the 5000 entries added next moved the stored
    // names, it would dangle and the comparison below would read freed memory.
    const char* first = BSYM::use(ns, "first").cname();
    for (int i = 0; i < 5000; ++i) BSYM::use(ns, ("name" + std::to_string(i)).c_str());
    EXPECT_STREQ("first", first);
    EXPECT_STREQ("name4999", BSYM::use(ns, "name4999").cname());
}

TEST(CoreSymbols, BadInputGivesTheNullSymbol)
{
    BSYM none;
    EXPECT_TRUE(none.is_null());
    EXPECT_STREQ("", none.cname());
    EXPECT_TRUE(BSYM::use_namespace(nullptr).is_null());
    EXPECT_TRUE(BSYM::use(BSYM::use_namespace("symtest_bad"), nullptr).is_null());
    // The null symbol has handle 0, which is refused as a namespace, so nothing is interned.
    EXPECT_TRUE(BSYM::use(none, "x").is_null());
    // A plain symbol is no namespace.
    BSYM plain = BSYM::use(BSYM::use_namespace("symtest_bad"), "plain");
    EXPECT_TRUE(BSYM::use(plain, "x").is_null());
    EXPECT_TRUE(plain.get_namespace().is_namespace());
}
