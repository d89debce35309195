// The HEX reader on arbitrary text: every record of a file it accepts has
// as many bytes as its offsets say.
#include "pgm_fuzz_support.h"
#include "pgmio_hex_reader.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    PGMIO_HEX_READER reader;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool swap : {false, true}) {
        if (!reader.read_hex_text(text, swap, 1 << 20)) continue;
        for (const PGMIO_HEX_RECORD& record : reader.get_records())
            if (record.end_offset < record.start_offset ||
                record.data.size() != uint64_t{record.end_offset} - record.start_offset + 1)
                std::abort();
    }
    return 0;
}
