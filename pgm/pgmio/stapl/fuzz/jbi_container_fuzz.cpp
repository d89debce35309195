// The byte-code container accessors over an untrusted image: every
// accessor, the note and action enumerations and the CRC check.
#include <cstdint>
#include <vector>

#include "pgm_fuzz_support.h"
#include "pgmio_jbi_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    // An exact-size copy, so that any read past the end is seen.
    const std::vector<std::uint8_t> image(data, data + size);
    const std::uint8_t* p = image.empty() ? nullptr : image.data();
    const std::uint32_t n = std::uint32_t(image.size());
    PGMIO_JBI_JTAG jtag;
    char key[64], value[64];
    for (const char* k : {"DEVICE", "USERCODE", "CHECKSUM", "KEY"})
        PGMIO_JBI_JTAG::jbi_get_note(p, n, nullptr, const_cast<char*>(k), value, sizeof value);
    std::uint32_t cursor = 0;
    for (int i = 0; i < 64 && PGMIO_JBI_JTAG::jbi_get_note(p, n, &cursor, key, value, sizeof value) == 0; ++i) {}
    cursor = 0;
    for (int i = 0; i < 64 && jtag.jbi_get_action(p, n, &cursor, key, sizeof key) == 0; ++i) {}
    jtag.jbi_get_action(p, n, nullptr, const_cast<char*>("PROGRAM"), 0);
    for (const char* name : {"A21", "A42", "key_data", "A12", "DO_PROGRAM", "$0", "$1"}) {
        std::uint32_t* values = nullptr;
        std::uint32_t bits = 0;
        int integer = 0;
        if (jtag.jbi_get_data(p, n, nullptr, 0, name, &integer, &bits, &values) == 0) delete[] values;
        jtag.jbi_get_data(p, n, "pointer", 0, name, &integer, &bits, &values);
    }
    std::uint16_t stored = 0, computed = 0;
    jtag.jbi_check_crc(p, n, &stored, &computed);
    // The stream expander on the raw bytes as well.
    std::vector<std::uint8_t> out(4096);
    PGMIO_JBI_JTAG::jbi_uncompress(p, n, out.data(), std::uint32_t(out.size()), int(size & 1));
    return 0;
}
