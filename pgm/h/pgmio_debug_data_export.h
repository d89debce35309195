// The debug tag of an SRAM object file, fetched as text by callers outside
// the library without handling programming images.
#pragma once

#include <cstdint>
#include <string>

class FIO_PATH;

// Reads path (only SRAM object files: any other extension returns false and
// touches nothing) and sets *sld_data_size to the size of its debug tag and,
// when that is not 0, *sld_data_ptr to the tag's text (up to its first zero
// byte, at most that many characters). True when the file was read, also
// without a debug tag; on false both outputs keep what they held. Neither
// output may be null.
extern "C" bool pgmio_export_sld_data(const FIO_PATH& path, uint32_t* sld_data_size, std::string* sld_data_ptr);
