// Settings text (brenmor.ini): parsed into the current settings, then read
// back through every kind of query.
#include "core_settings.h"
#include "pgm_fuzz_support.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string text(reinterpret_cast<const char*>(data), size);
    cfg_close_ini_file();
    cfg_load_ini_text(text);
    // Every name the text may have set, as the queries see it.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::string name = line.substr(0, line.find('='));
        (void)cfg_get_value(name);
        (void)cfg_is_on(name);
        (void)cfg_get_int_value(name, 7);
        start = end + 1;
    }
    int value = 0;
    (void)cfg_parse_int(text, value);
    cfg_close_ini_file();
    return 0;
}
