// The AES cipher on OpenSSL's EVP interface.
#include "progio_nvkeys.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core_crypto.h"
#include "core_settings.h"

namespace {

// Picks the cipher from mode and key length together; a null result stands for an unsupported
// pair, and the caller turns it into an error code.
const EVP_CIPHER* select_cipher(uint32_t mode, uint32_t n_key_bits)
{
    const int k = n_key_bits == 128 ? 0 : n_key_bits == 192 ? 1 : n_key_bits == 256 ? 2 : -1;
    if (k < 0) return nullptr;
    switch (mode) {
        case 5:
            return k == 0   ? CORE_CRYPTO(EVP_aes_128_cbc)()
                   : k == 1 ? CORE_CRYPTO(EVP_aes_192_cbc)()
                            : CORE_CRYPTO(EVP_aes_256_cbc)();
        case 7:
            return k == 0   ? CORE_CRYPTO(EVP_aes_128_ctr)()
                   : k == 1 ? CORE_CRYPTO(EVP_aes_192_ctr)()
                            : CORE_CRYPTO(EVP_aes_256_ctr)();
        case 8:
            return k == 0   ? CORE_CRYPTO(EVP_aes_128_ofb)()
                   : k == 1 ? CORE_CRYPTO(EVP_aes_192_ofb)()
                            : CORE_CRYPTO(EVP_aes_256_ofb)();
        case 23:
            return k == 0   ? CORE_CRYPTO(EVP_aes_128_cfb128)()
                   : k == 1 ? CORE_CRYPTO(EVP_aes_192_cfb128)()
                            : CORE_CRYPTO(EVP_aes_256_cfb128)();
        default:
            return nullptr;
    }
}

// Lets unique_ptr free the context on every way out of do_something, including a failed step.
struct CTX_FREE {
    void operator()(EVP_CIPHER_CTX* ctx) const { CORE_CRYPTO(EVP_CIPHER_CTX_free)(ctx); }
};

}  // namespace

PGM_AES::PGM_AES()
{
    // One cipher is probed to stand for AES as a whole; if it is absent, the setting is not read
    // and cannot raise the level.
    if (CORE_CRYPTO(EVP_aes_256_ctr)() == nullptr) {
        m_level = PGM_AES_NOT_SUPPORTED;
        return;
    }
    const int level = cfg_get_int_value("PGM_AES_SUPPORT_LEVEL", 0);
    // Values other than 1 and 2 count as full support. The level is fixed at construction, so a
    // later change of the setting reaches new objects only.
    m_level = (level == 1) ? PGM_AES_SUPPORTED_LIMITED : (level == 2) ? PGM_AES_NOT_SUPPORTED : PGM_AES_SUPPORTED;
}

uint32_t PGM_AES::output_bits(uint32_t mode, uint32_t n_in_bits)
{
    switch (mode) {
        case 5:
            // Rounds up to whole 128-bit blocks: 300 + 127 = 427, 427 / 128 = 3, so 384 bits.
            return static_cast<uint32_t>((uint64_t(n_in_bits) + 127) / 128 * 128);
        case 7:
        case 8:
        case 23:
            return n_in_bits;
        default:
            return 0;
    }
}

PGM_AES_ERROR_CODE PGM_AES::do_something(const uint8_t* in, uint8_t* out, uint32_t n_in_bits, uint32_t* n_out_bits,
                                         const uint8_t* key, uint32_t n_key_bits, const uint8_t* iv, uint32_t n_iv_bits,
                                         uint32_t mode) const
{
    if (m_level == PGM_AES_NOT_SUPPORTED) return PGM_AES_ERROR_NOT_AVAILABLE;
    // Tested before the buffers, so an unknown mode is reported as such even with null pointers.
    if (mode != 5 && mode != 7 && mode != 8 && mode != 23) return PGM_AES_ERROR_BAD_MODE;
    // The IV limit protects the copy below: 129 bits would be 17 bytes for a 16-byte block.
    if (in == nullptr || out == nullptr || n_out_bits == nullptr || key == nullptr || iv == nullptr || n_in_bits == 0 ||
        n_iv_bits == 0 || n_iv_bits > 128)
        return PGM_AES_ERROR_BAD_ARGUMENT;
    const EVP_CIPHER* cipher = select_cipher(mode, n_key_bits);
    // The mode is already known to be good, so a key length such as 100 ends here as a bad
    // argument.
    if (cipher == nullptr) return PGM_AES_ERROR_BAD_ARGUMENT;

    uint8_t iv_block[16] = {};
    // A short IV keeps zeros at its end: 100 bits copy 13 bytes and leave 3 zero.
    std::memcpy(iv_block, iv, (n_iv_bits + 7) / 8);
    const uint32_t n_out = output_bits(mode, n_in_bits);
    const size_t n_in_bytes = (size_t(n_in_bits) + 7) / 8;
    const size_t n_out_bytes = (size_t(n_out) + 7) / 8;
    // CBC takes whole blocks: the input goes through a zero-extended copy.
    std::vector<uint8_t> source(in, in + n_in_bytes);
    // For 300 bits in CBC the 38 input bytes grow to 48 with ten zero bytes; in the other modes
    // both sizes are equal and nothing is added.
    source.resize(n_out_bytes, 0);
    // Encryption goes to a separate buffer, so the caller's output stays untouched until every
    // step has succeeded.
    std::vector<uint8_t> result(n_out_bytes + 16, 0);

    std::unique_ptr<EVP_CIPHER_CTX, CTX_FREE> ctx(CORE_CRYPTO(EVP_CIPHER_CTX_new)());
    int n1 = 0, n2 = 0;
    // The chain stops at the first failure. Padding must be turned off before the update, or CBC
    // would append a whole extra block and the final length check would fail.
    const bool ok =
        ctx && CORE_CRYPTO(EVP_EncryptInit_ex)(ctx.get(), cipher, nullptr, key, iv_block) == 1 &&
        CORE_CRYPTO(EVP_CIPHER_CTX_set_padding)(ctx.get(), 0) == 1 &&
        CORE_CRYPTO(EVP_EncryptUpdate)(ctx.get(), result.data(), &n1, source.data(), int(source.size())) == 1 &&
        CORE_CRYPTO(EVP_EncryptFinal_ex)(ctx.get(), result.data() + n1, &n2) == 1 && size_t(n1 + n2) == n_out_bytes;
    // The local copies of IV and input are wiped before the result is tested, so the failure path
    // clears them too.
    CORE_CRYPTO(OPENSSL_cleanse)(iv_block, sizeof iv_block);
    CORE_CRYPTO(OPENSSL_cleanse)(source.data(), source.size());
    if (!ok) return PGM_AES_ERROR_CIPHER;
    std::memcpy(out, result.data(), n_out_bytes);
    *n_out_bits = n_out;
    return PGM_AES_SUCCESS;
}

bool pgm_aes_random_bytes(uint8_t* out, size_t n)
{
    // A request for no bytes succeeds even with a null pointer.
    if (n == 0) return true;
    // RAND_bytes takes its length as an int, so larger requests are refused before the cast.
    return out != nullptr && n <= size_t(INT32_MAX) && CORE_CRYPTO(RAND_bytes)(out, int(n)) == 1;
}
