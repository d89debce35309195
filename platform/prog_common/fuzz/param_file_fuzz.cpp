// The parameter-file reader on arbitrary text: an accepted file keeps its
// bounds, and its pairs written back out read again to the same pairs.
#include "pgm_common_param_file.h"
#include "pgm_fuzz_support.h"

#include <cctype>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    PGM_COMMON_PARAM_FILE_MANAGER reader;
    std::string error;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!reader.parse(text, error)) {
        if (error.rfind("Line ", 0) != 0 || reader.size() != 0) std::abort();
        return 0;
    }
    if (reader.size() > PGM_COMMON_PARAM_FILE_MANAGER::MAX_PAIRS) std::abort();
    std::string again;
    for (const auto& [key, value] : reader.get_pairs()) {
        // Quotes only where the value needs them (as its file had them).
        const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
        const bool quote = !value.empty() && (value.front() == '"' || blank(value.front()) || blank(value.back()));
        again += quote ? key + "=\"" + value + "\"\n" : key + "=" + value + "\n";
    }
    PGM_COMMON_PARAM_FILE_MANAGER second;
    if (!second.parse(again, error) || second.get_pairs() != reader.get_pairs()) std::abort();
    return 0;
}
