/*
 * Checks that the version text, the separate numbers and the longer texts agree.
 */
#include "core_version.h"

#include <gtest/gtest.h>

TEST(Version, TextsFitTogether)
{
    EXPECT_EQ(ver_get_pembry_product_name(), "Brenmor Vista");
    std::string v = ver_get_version();
    // The substring starts at the second dot, so for "1.2.3" it adds ".3" to "1.2".
    EXPECT_EQ(v, std::to_string(ver_get_major_version()) + "." + std::to_string(ver_get_minor_version()) +
                     v.substr(v.find('.', v.find('.') + 1)));
    EXPECT_EQ(ver_get_full_version(false), "Version " + v);
    EXPECT_EQ(ver_get_full_version(true).rfind("Version " + v + " ", 0), 0u);
    EXPECT_NE(ver_get_copyright_string().find("Copyright"), std::string::npos);
}
