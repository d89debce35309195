// Helpers of the chain element's sources, shared with their tests.
#pragma once

#include <string>

// The device name a programming object file of an element is written with:
// the NAND form of a CFI flash name, ending in "b", when a NAND loader's
// flash image (not an SFL image) is written without clamp data; then any
// "CFI_" name with its last character replaced by "b".
std::string pgmio_pof_device_name(std::string name, bool write_clamp, bool secondary, bool npfl, bool sfl_image);
