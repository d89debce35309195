// core_general: validating conversions of text to numbers (kept apart from
// core_general.h, which almost every source reads).
#pragma once

#include <cstdint>
#include <string>

// The whole text must be 1 to 10 decimal digits (no blanks, sign or prefix)
// whose value fits 32 bits; false otherwise, value untouched.
bool gen_text_to_unsigned(const std::string& text, std::uint32_t& value);
