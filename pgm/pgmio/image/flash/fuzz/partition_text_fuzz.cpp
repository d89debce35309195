// The FLASH_OPTIONS partition text. Input: the device name on the first
// line, then the text; parsed into an empty flash mapping, bounded as the
// POF-family reader bounds it by the flash data of a file (here 16 MiB).
#include "pgm_fuzz_support.h"
#include "pgmio_bitfield_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t eol = input.find('\n');
    const std::string device = eol == std::string::npos ? std::string() : input.substr(0, eol);
    const std::string text = eol == std::string::npos ? input : input.substr(eol + 1);
    PGMIO_FLASH_MAPPING mapping;
    constexpr uint64_t flash_data_bits = uint64_t(16) << 23;
    if (mapping.parse_partition_tag_string(text, device, 1, flash_data_bits)) {
        // Written back as for an internal flash and a plain one (a CFI flash
        // needs the option page that the POF-family reader adds).
        std::string again;
        PGMIO_FLASH_MAPPING::format_partition_tag_string(mapping, again, 72);
        PGMIO_FLASH_MAPPING::format_partition_tag_string(mapping, again, 0);
    }
    return 0;
}
