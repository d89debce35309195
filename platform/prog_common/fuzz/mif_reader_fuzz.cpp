// The memory initialisation reader on arbitrary text: an accepted file has
// exactly the bytes that its WIDTH and DEPTH describe.
#include "pgm_fuzz_support.h"
#include "pgmio_mif_reader.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    PGMIO_MIF_READER reader;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (reader.read_mif_text(text) && (reader.get_bit_size() > PGMIO_MIF_READER::MAX_BITS ||
                                       reader.get_data().size() != (reader.get_bit_size() + 7) / 8))
        std::abort();
    return 0;
}
