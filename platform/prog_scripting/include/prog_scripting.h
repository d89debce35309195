// The script bridge of the programming tools, as the generator uses it: the
// reference integrity manifest. This version builds the manifest in process
// (no interpreter, no shell): a text of the tool set's own, one SHA-384
// digest per input file:
//
//   # reference integrity manifest
//   format: 1
//   family: <family word, may be empty>
//   allow_device_state: <decimal>
//   input: <96 lower-case hex digits of the SHA-384 digest> <file name>
//   ... one input line per input, in the order given
//
// The file is written through a temporary file beside it, renamed into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PGM_PYTHON_MGR {
public:
    // False, with the reason in *error (when given) and nothing written, when
    // there is no input, an input cannot be read or the file cannot be
    // written.
    static bool generate_rim(const std::vector<std::string>& inputs, const std::string& family,
                             uint32_t allow_device_state, const std::string& output, std::string* error = nullptr);
    // The SHA-384 digest of the bytes as 96 lower-case hex digits.
    static std::string sha384_hex(const uint8_t* data, size_t size);
};
