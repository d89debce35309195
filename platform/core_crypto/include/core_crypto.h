// The cryptographic library (OpenSSL's libcrypto), loaded on first use: a
// program that never hashes, encrypts or signs never loads it (its loading
// and relocation cost more than all the rest of a small program's start).
//
// A caller includes the library's headers for its types and declarations
// and calls a function through CORE_CRYPTO, e.g.
//     CORE_CRYPTO(EVP_Digest)(data, size, md, &md_size, CORE_CRYPTO(EVP_sha256)(), nullptr)
// Each call site looks its function up once.
#pragma once

// The address of the library's function name, the library being loaded on
// the first call. A library or function that cannot be found ends the
// program with a message naming the cause (the package depends on the
// library, so only a broken installation gets there).
void* core_crypto_function(const char* name);

// The library's function name, with its own type.
#define CORE_CRYPTO(name)                                                                              \
    ([]() -> decltype(&::name) {                                                                       \
        static const auto function = reinterpret_cast<decltype(&::name)>(core_crypto_function(#name)); \
        return function;                                                                               \
    }())
