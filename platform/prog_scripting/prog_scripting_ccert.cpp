// Compact-certificate signing and key-chain checks (see prog_scripting.h),
// in process through OpenSSL.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core_crypto.h"
#include "prog_bitassembler.h"
#include "prog_scripting.h"

namespace {

// First word of a compact certificate. The second word holds the size of the unsigned part, which
// signing leaves unchanged and the check uses to find the key chain.
constexpr uint32_t CERT_MAGIC = 0x25D04E7F;
constexpr uint32_t CHAIN_MAGIC = 0x314E4843;  // "CHN1"
// Six 32-bit words, 6 * 4 = 24 bytes. Signing and checking both count from here to the root hash,
// so the two must change together.
constexpr uint32_t CHAIN_HEAD = 24;
constexpr uint32_t MAX_PART = 4096;  // bound on each of root hash, key and signature

// Lowest byte first, read bytewise, so p needs no alignment and the host's byte order does not
// matter. The caller makes sure that 4 bytes are there.
uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The constant false lets the check report and return in one statement. Signing returns a pointer,
// so it uses the call for the message alone.
bool fail(std::string* error, const char* text)
{
    if (error != nullptr) *error = text;
    return false;
}

struct PKEY_FREE {
    void operator()(EVP_PKEY* k) const { CORE_CRYPTO(EVP_PKEY_free)(k); }
};
struct MDCTX_FREE {
    void operator()(EVP_MD_CTX* c) const { CORE_CRYPTO(EVP_MD_CTX_free)(c); }
};
using PKEY = std::unique_ptr<EVP_PKEY, PKEY_FREE>;
using MDCTX = std::unique_ptr<EVP_MD_CTX, MDCTX_FREE>;

// No pass-phrase prompt on the terminal: an encrypted key file is refused.
int no_passphrase(char*, int, int, void*)
{
    // A negative length makes the PEM reader give up. With a null callback OpenSSL would fall back
    // to its own prompt.
    return -1;
}

// An empty result means failure. Both callers compare it with a root hash already known not to be
// empty, so a failed digest can never pass as a match.
std::vector<uint8_t> sha384(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> digest(48);
    unsigned int n = 0;
    if (CORE_CRYPTO(EVP_Digest)(data, size, digest.data(), &n, CORE_CRYPTO(EVP_sha384)(), nullptr) != 1 || n != 48)
        digest.clear();
    return digest;
}

std::vector<uint8_t> public_der(EVP_PKEY* key)
{
    const int n = CORE_CRYPTO(i2d_PUBKEY)(key, nullptr);
    if (n <= 0) return {};
    std::vector<uint8_t> der(static_cast<size_t>(n));
    // The encoder moves the pointer it is given past the bytes written, so it gets a copy and der
    // keeps its start.
    uint8_t* p = der.data();
    if (CORE_CRYPTO(i2d_PUBKEY)(key, &p) != n) return {};
    return der;
}

}  // namespace

// Checks certificate, root key and signing key in that order, then lays out the chain block and
// signs it last, because the signature covers the block's own header.
uint8_t* PGM_PYTHON_MGR::sign_compact_ccert(uint32_t& out_size, const uint8_t* data, uint32_t size,
                                            const std::string& bky_file, const std::string& pem_file,
                                            std::string* error)
{
    out_size = 0;
    // The null and size tests come first so that get32 stays inside the data. The size word must
    // equal the full size, which also turns away a signed certificate: its word still gives the
    // shorter unsigned size.
    if (data == nullptr || size < 16 || size % 8 != 0 || get32(data) != CERT_MAGIC || get32(data + 4) != size) {
        fail(error, "The certificate to sign is not an unsigned compact certificate.");
        return nullptr;
    }
    std::vector<uint8_t> root;
    BITASM_MGR::get_bky_fuse_info(bky_file, root);
    if (root.empty() || root.size() > MAX_PART) {
        fail(error, "The root key file holds no public key hash.");
        return nullptr;
    }
    PKEY key;
    // A file that cannot be opened leaves key null and ends in the same refusal as one that cannot
    // be parsed.
    if (BIO* bio = CORE_CRYPTO(BIO_new_file)(pem_file.c_str(), "r")) {
        key.reset(CORE_CRYPTO(PEM_read_bio_PrivateKey)(bio, nullptr, no_passphrase, nullptr));
        CORE_CRYPTO(BIO_free)(bio);
    }
    if (!key) {
        fail(error, "The signing key file holds no readable private key.");
        return nullptr;
    }
    const std::vector<uint8_t> der = public_der(key.get());
    if (der.empty() || der.size() > MAX_PART || sha384(der.data(), der.size()) != root) {
        fail(error, "The signing key does not belong to the root key file.");
        return nullptr;
    }
    std::vector<uint8_t> out(data, data + size);
    // The resize fills the chain header with zeros. The signature length word relies on this, as
    // it must be 0 while the bytes are signed.
    out.resize(size + CHAIN_HEAD);
    out.insert(out.end(), root.begin(), root.end());
    out.insert(out.end(), der.begin(), der.end());
    MDCTX ctx(CORE_CRYPTO(EVP_MD_CTX_new)());
    size_t sig_size = 0;
    // With a null buffer EVP_DigestSign signs nothing and only gives the largest size a signature
    // may have. The same context then does the real signing below.
    if (!ctx ||
        CORE_CRYPTO(EVP_DigestSignInit)(ctx.get(), nullptr, CORE_CRYPTO(EVP_sha384)(), nullptr, key.get()) != 1 ||
        CORE_CRYPTO(EVP_DigestSign)(ctx.get(), nullptr, &sig_size, nullptr, 0) != 1 || sig_size == 0 ||
        sig_size > MAX_PART) {
        fail(error, "The signing key cannot sign.");
        return nullptr;
    }
    // The block size comes from the signature's upper bound; the signature
    // length word stays 0 in the signed bytes and is set afterwards.
    const uint32_t block = (CHAIN_HEAD + uint32_t(root.size() + der.size() + sig_size) + 7) / 8 * 8;
    // As an example, a 48-byte hash, a 120-byte key and a bound of 102 make 24 + 48 + 120 + 102 =
    // 294, rounded up to a block of 296. These words must be in place before signing, since a
    // later change would break the signature.
    put32(out.data() + size, CHAIN_MAGIC);
    put32(out.data() + size + 4, block);
    put32(out.data() + size + 8, uint32_t(root.size()));
    put32(out.data() + size + 12, uint32_t(der.size()));
    std::vector<uint8_t> sig(sig_size);
    // sig_size now drops to the real length, which for a DER signature can be less than the bound
    // and differ from run to run.
    if (CORE_CRYPTO(EVP_DigestSign)(ctx.get(), sig.data(), &sig_size, out.data(), out.size()) != 1) {
        fail(error, "The signing key cannot sign.");
        return nullptr;
    }
    put32(out.data() + size + 16, uint32_t(sig_size));
    out.insert(out.end(), sig.begin(), sig.begin() + long(sig_size));
    // The zeros fill both the rounding and the bytes a shorter signature left free, so the size
    // matches the block word already signed.
    out.resize(size + block, 0);
    out_size = uint32_t(out.size());
    uint8_t* result = new uint8_t[out.size()];
    std::memcpy(result, out.data(), out.size());
    return result;
}

// Works from the outside in: sizes first, then the key, its digest and the signature, so that no
// offset is used before it has been checked. The script name only decides admission; both names
// get the same checks.
bool PGM_PYTHON_MGR::verify_compact_cert_keychain(const std::string& script, const uint8_t* data, uint32_t size,
                                                  std::string* error)
{
    if (script != "dunmor_sign.py" && script != "korvath10_sign.py") return fail(error, "Unknown signing tool.");
    if (data == nullptr || size < 16 || get32(data) != CERT_MAGIC) return fail(error, "Not a compact certificate.");
    const uint32_t cert = get32(data + 4);
    if (cert < 16 || cert % 8 != 0 || cert > size || size - cert < CHAIN_HEAD)
        return fail(error, "The certificate is not signed.");
    const uint8_t* head = data + cert;
    // Reading these words is within bounds because at least CHAIN_HEAD bytes were found to follow
    // the certificate.
    const uint32_t block = get32(head + 4), r = get32(head + 8), p = get32(head + 12), s = get32(head + 16);
    if (get32(head) != CHAIN_MAGIC || block != size - cert || r == 0 || p == 0 || s == 0 || r > MAX_PART ||
        p > MAX_PART || s > MAX_PART || CHAIN_HEAD + uint64_t(r) + p + s > block)
        return fail(error, "The certificate's key chain is malformed.");
    const uint8_t* root = head + CHAIN_HEAD;
    const uint8_t* der = root + r;
    const uint8_t* sig = der + p;
    // The parser moves cursor past what it consumed. Requiring it to stop at der + p refuses a key
    // with extra bytes behind it.
    const uint8_t* cursor = der;
    PKEY key(CORE_CRYPTO(d2i_PUBKEY)(nullptr, &cursor, long(p)));
    if (!key || cursor != der + p) return fail(error, "The certificate's public key is malformed.");
    // The digest is 48 bytes long, so a root hash of another length fails here as well.
    if (sha384(der, p) != std::vector<uint8_t>(root, root + r))
        return fail(error, "The certificate's public key is not the one of its root key.");
    // The signed bytes are everything before the signature, with the
    // signature length word as 0.
    std::vector<uint8_t> signed_bytes(data, sig);
    // Offset 16 in the chain header is the word that signing fills in last. The zero goes into a
    // copy, leaving the caller's data untouched.
    put32(signed_bytes.data() + cert + 16, 0);
    MDCTX ctx(CORE_CRYPTO(EVP_MD_CTX_new)());
    if (!ctx ||
        CORE_CRYPTO(EVP_DigestVerifyInit)(ctx.get(), nullptr, CORE_CRYPTO(EVP_sha384)(), nullptr, key.get()) != 1 ||
        CORE_CRYPTO(EVP_DigestVerify)(ctx.get(), sig, s, signed_bytes.data(), signed_bytes.size()) != 1)
        return fail(error, "The certificate's signature does not hold.");
    return true;
}
