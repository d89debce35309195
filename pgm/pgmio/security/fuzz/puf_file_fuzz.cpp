// PUF data: the input is a PUF activation data or wrapped-key file as a user
// gives it to the programmer, and also a data block as a device returns it
// when its PUF is activated (written to a PUF file, which must read back).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "pgm_fuzz_support.h"
#include "pgmio_puf_file_export.h"
#include "pgmio_security_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size > (1u << 14)) return 0;
    const std::string path = PGM_FUZZ::write_input(data, size, "input.puf");
    std::vector<uint8_t> bytes;
    std::string reason;
    const bool activation = pgmio_read_puf_file(path, PGMIO_PUF_FILE_KIND::ACTIVATION, bytes, reason);
    if (activation != (size == PGMIO_PUF_ACTIVATION_BYTES)) __builtin_trap();
    if (activation && (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), data))) __builtin_trap();
    const bool key = pgmio_read_puf_file(path, PGMIO_PUF_FILE_KIND::WRAPPED_KEY, bytes, reason);
    if (key != (size > 0 && size % 4 == 0 && size <= PGMIO_PUF_WRAPPED_KEY_MAX_BYTES)) __builtin_trap();
    if (!key && reason.empty()) __builtin_trap();  // a refusal says why

    // Data a device gives back is written as is when it is a file of the kind.
    const std::string kept = PGM_FUZZ::temp_dir() + "/kept.wkey";
    std::remove(kept.c_str());
    if (pgmio_write_puf_file(kept, PGMIO_PUF_FILE_KIND::WRAPPED_KEY, data, size) != key) __builtin_trap();
    if (key && (!pgmio_read_puf_file(kept, PGMIO_PUF_FILE_KIND::WRAPPED_KEY, bytes, reason) ||
                !std::equal(bytes.begin(), bytes.end(), data)))
        __builtin_trap();

    if (size == 0) return 0;
    const std::string out = PGM_FUZZ::temp_dir() + "/device.puf";
    std::remove(out.c_str());
    if (!PGMIO_COMPACT_CERT_WRITER::create_puf(out, data, uint32_t(size), (size & 1) != 0)) return 0;
    if (!pgmio_read_puf_file(out, PGMIO_PUF_FILE_KIND::ACTIVATION, bytes, reason)) __builtin_trap();
    if (!std::equal(bytes.begin(), bytes.end(), data)) __builtin_trap();
    return 0;
}
