// core_version: product name, version and legal texts of the tool set.
#pragma once

#include <string>

// The suite's product name ("Brenmor Vista").
std::string ver_get_pembry_product_name();
// The version number, "major.minor.patch".
std::string ver_get_version();
// "Version <major.minor.patch>"; with the edition: "... Standard Edition".
std::string ver_get_full_version(bool with_edition = true);
// The copyright notice of the suite.
std::string ver_get_copyright_string();
int ver_get_major_version();
int ver_get_minor_version();
