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
//
// The bitstream bridge (modify_bitstream) runs a script as a program of its
// own, from an argument vector (never through a shell).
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

    // Rewrites a bitstream through a script: the bytes go to an input file
    // in a private temporary folder (mode 0700), the script runs with the
    // arguments function, args..., the input path and the output path, and
    // the output file is read back. The script is a bare name (looked up in
    // the running program's folder, then in the absolute folders of PATH)
    // or an absolute path. Returns the output bytes as a new[] buffer (the
    // caller deletes it; its size in out_size), or null when the script
    // cannot be found or started, exits with another code than 0 or writes
    // no output. The script's standard output lines, and the reason of a
    // failure to start it, go to *output when given. All files are removed.
    static uint8_t* modify_bitstream(const uint8_t* data, uint64_t size, uint64_t& out_size, const std::string& script,
                                     const std::string& function, const std::vector<std::string>& args,
                                     std::vector<std::string>* output = nullptr);
};
