// The generator's key-file reader: the first byte picks the key length, the
// rest is the file. A file that is read must write and read back to the same
// map (names that start with '#' excepted: their written lines are comments;
// so are lengths below 4 bits, whose values are empty and so not written).
#include <cstdlib>
#include <map>
#include <string>

#include "pfg_key_file_assistant.h"
#include "pgm_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size == 0) return 0;
    const uint32_t key_bits = static_cast<uint32_t>(data[0] % 5) * 64;
    const std::string path = PGM_FUZZ::write_input(data + 1, size - 1, "input.key");
    std::map<std::string, std::string> map;
    const bool read = PFG_KEY_FILE_ASSISTANT::parse_key_file(path, key_bits, map);
    (void)PFG_KEY_FILE_ASSISTANT::get_key_from_key_file(path, "k", key_bits);
    if (!read || key_bits < 4) return 0;
    for (const auto& [name, value] : map) {
        if (!name.empty() && name[0] == '#') return 0;
        if (value.size() != key_bits / 4 && !name.empty()) std::abort();
    }
    const std::string again = PGM_FUZZ::temp_dir() + "/again.key";
    if (!PFG_KEY_FILE_ASSISTANT::write_key_file(again, map)) std::abort();
    std::map<std::string, std::string> back;
    if (!PFG_KEY_FILE_ASSISTANT::parse_key_file(again, key_bits, back) && !map.empty()) std::abort();
    if (!map.empty() && back != map) std::abort();
    return 0;
}
