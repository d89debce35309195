// The cryptographic library, loaded on first use.
#include "core_crypto.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "Error: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

void* core_crypto_function(const char* name)
{
    // Found by its versioned name, as the loader finds a linked library.
    static void* const library = [] {
        void* handle = dlopen(CORE_CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            fail(std::string("the cryptographic library " CORE_CRYPTO_LIBRARY " cannot be loaded: ") +
                 (why ? why : "unknown reason"));
        }
        return handle;
    }();
    dlerror();
    void* function = dlsym(library, name);
    if (function == nullptr)
        fail(std::string("the cryptographic library " CORE_CRYPTO_LIBRARY " has no function ") + name);
    return function;
}
