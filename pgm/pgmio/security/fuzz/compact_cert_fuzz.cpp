// The compact-certificate field readers and the key-chain check: the input
// is certificate bytes as a user's certificate file holds them.
#include "pgm_fuzz_support.h"
#include "pgmio_security_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size > (1u << 16)) return 0;
    const uint32_t n = static_cast<uint32_t>(size);
    const PGM_COMPACT_CERT::TYPE type = PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(data, n);
    const PGM_COMPACT_CERT::SUBTYPE subtype = PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(data, n);
    if (subtype > 25) __builtin_trap();  // every decoded subtype is one of the table
    (void)type;
    // The key-chain check takes whole 8-byte words, as its callers ensure.
    if (n > 0 && n % 8 == 0) PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(nullptr, data, n);
    return 0;
}
