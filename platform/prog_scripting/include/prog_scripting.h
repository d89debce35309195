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
    // Compact-certificate signing. A signed certificate is the unsigned
    // one (its header unchanged) followed by a key-chain block:
    //
    //   0  u32 0x314E4843 ("CHN1")   4  u32 block size (multiple of 8)
    //   8  u32 root hash length r    12 u32 public key length p
    //   16 u32 signature length s    20 u32 0
    //   24 root hash, public key (DER), signature (DER), zero padding
    //
    // The root hash is the fuse information of the signing root-key file
    // (".bky"): the SHA-384 digest of the public key. The signature is
    // SHA-384 with the private key of the PEM file over every byte before
    // it, the signature length word read as 0. Signing refuses a PEM key whose public key is not the one the
    // root-key file names. Returns a new[] buffer (size in out_size) or null
    // with the reason in *error. Nothing of the key is logged or kept.
    static uint8_t* sign_compact_ccert(uint32_t& out_size, const uint8_t* data, uint32_t size,
                                       const std::string& bky_file, const std::string& pem_file,
                                       std::string* error = nullptr);
    // Checks the key chain of a signed certificate: the block lies wholly
    // inside, the root hash is the digest of the public key and the
    // signature holds. The script names the device kind's signing tool
    // ("dunmor_sign.py" or "korvath10_sign.py"); another name is refused.
    static bool verify_compact_cert_keychain(const std::string& script, const uint8_t* data, uint32_t size,
                                             std::string* error = nullptr);

    static uint8_t* modify_bitstream(const uint8_t* data, uint64_t size, uint64_t& out_size, const std::string& script,
                                     const std::string& function, const std::vector<std::string>& args,
                                     std::vector<std::string>* output = nullptr);
};
