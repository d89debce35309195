// The MIF reader on arbitrary text: a file it accepts has one word text per
// memory word, each no longer than the reader's bound.
#include "core_mappedio.h"
#include "pgm_fuzz_support.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    MIO_FILE file(true);
    if (!file.read_text(std::string(reinterpret_cast<const char*>(data), size))) return 0;
    if (file.get_data_words().size() != file.get_number_of_words() ||
        file.get_number_of_words() > MIO_FILE::MAX_DEPTH || file.get_word_size() > MIO_FILE::MAX_WIDTH)
        std::abort();
    for (const std::string& w : file.get_data_words())
        if (w.empty() || w.size() > file.get_word_size() + 1u) std::abort();
    return 0;
}
