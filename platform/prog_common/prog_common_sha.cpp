// Block digests (SHA-512, or SHA-384 for a 48-byte digest) through OpenSSL.
#include <openssl/evp.h>

#include <algorithm>

#include "core_crypto.h"
#include "prog_common.h"

bool PGM_COMMON::get_block_sha(const uint8_t* block, uint64_t length, uint8_t* digest, uint32_t digest_size)
{
    if ((block == nullptr && length > 0) || digest == nullptr || (digest_size < 64 && digest_size != 48)) return false;
    const unsigned int want = digest_size == 48 ? 48 : 64;
    EVP_MD_CTX* ctx = CORE_CRYPTO(EVP_MD_CTX_new)();
    if (ctx == nullptr) return false;
    unsigned int size = 0;
    bool ok = CORE_CRYPTO(EVP_DigestInit_ex)(ctx, want == 48 ? CORE_CRYPTO(EVP_sha384)() : CORE_CRYPTO(EVP_sha512)(),
                                             nullptr) == 1;
    // Fed in pieces: EVP takes a size_t, and huge blocks need no single call.
    for (uint64_t done = 0; ok && done < length;) {
        const uint64_t piece = std::min<uint64_t>(length - done, uint64_t(1) << 30);
        ok = CORE_CRYPTO(EVP_DigestUpdate)(ctx, block + done, size_t(piece)) == 1;
        done += piece;
    }
    ok = ok && CORE_CRYPTO(EVP_DigestFinal_ex)(ctx, digest, &size) == 1 && size == want;
    CORE_CRYPTO(EVP_MD_CTX_free)(ctx);
    return ok;
}
