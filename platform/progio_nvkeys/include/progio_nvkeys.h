// progio_nvkeys: the AES cipher of the design-security tools, on OpenSSL.
//
// Mode codes (fixed here once; callers pass them through unchanged):
//   5  AES-CBC: input zero-extended to whole 16-byte blocks, no padding
//      block; output bits = input bits rounded up to a multiple of 128.
//   7  AES-CTR: the IV is the initial 128-bit counter block; output bits =
//      input bits.
//   8  AES-OFB: output bits = input bits.
//   23 AES-CFB (128-bit feedback): output bits = input bits.
// Keys of 128, 192 or 256 bits select AES-128, -192 or -256. The IV is
// ceil(IV bits / 8) bytes, zero-extended to 16 bytes (at most 128 bits).
// Partial last bytes: bits past the input bit count are encrypted as the
// zero bits of the input buffer's last byte.
//
// Key and IV bytes are never logged, and the cipher context is freed (and
// cleared by OpenSSL) before do_something returns.
#pragma once

#include <cstddef>
#include <cstdint>

enum PGM_AES_ERROR_CODE : int {
    PGM_AES_SUCCESS = 0,
    PGM_AES_ERROR_BAD_ARGUMENT = 1,   // a null buffer, no bits, a bad key or IV length
    PGM_AES_ERROR_BAD_MODE = 2,       // a mode code outside 5, 7, 8, 23
    PGM_AES_ERROR_NOT_AVAILABLE = 3,  // the installation has no AES (support level 2)
    PGM_AES_ERROR_CIPHER = 4          // the cipher library failed
};

// Design-security support levels: 0 and 1 are distinctions of the key
// programming tools, 2 means design security is not available.
enum PGM_AES_TYPE_SUPPORTED : int { PGM_AES_SUPPORTED = 0, PGM_AES_SUPPORTED_LIMITED = 1, PGM_AES_NOT_SUPPORTED = 2 };

class PGM_AES {
public:
    // The level is 2 when the cipher library offers no AES; otherwise the
    // setting PGM_AES_SUPPORT_LEVEL (0, 1 or 2; default 0).
    PGM_AES();
    PGM_AES(const PGM_AES&) = delete;
    PGM_AES& operator=(const PGM_AES&) = delete;
    ~PGM_AES() = default;

    PGM_AES_TYPE_SUPPORTED get_support_level() const { return m_level; }

    // Encrypts n_in_bits bits of in into out (which must hold the output
    // bits of the mode, see above). *n_out_bits receives the output bit
    // count. Nothing is written to out on failure.
    PGM_AES_ERROR_CODE do_something(const uint8_t* in, uint8_t* out, uint32_t n_in_bits, uint32_t* n_out_bits,
                                    const uint8_t* key, uint32_t n_key_bits, const uint8_t* iv, uint32_t n_iv_bits,
                                    uint32_t mode) const;

    // The output bit count of a mode for n_in_bits input bits (0 for an
    // unknown mode).
    static uint32_t output_bits(uint32_t mode, uint32_t n_in_bits);

private:
    PGM_AES_TYPE_SUPPORTED m_level = PGM_AES_SUPPORTED;
};

// Fills n bytes from the cryptographic random source; false when it fails.
bool pgm_aes_random_bytes(uint8_t* out, size_t n);
