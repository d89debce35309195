// Symbols that name pin and I/O properties (ADC pin properties and LVDS
// package properties), registered with the symbol library at load time.
//
// Element 0 is the namespace "Properties", elements 1-12 its property
// symbols; then, per property in the same order, a namespace named like the
// property followed by that namespace's member symbols.
#pragma once

#include <array>

#include "core_symbols.h"

constexpr int PIN_PROPERTY_SYMBOL_COUNT = 49;

extern const std::array<BSYM, PIN_PROPERTY_SYMBOL_COUNT> PIN_PROPERTY_SYMBOLS;
