// The flash of a KLDC22 read back by examine: the input is the flash
// contents (the first 8 KiB, erased beyond the input), from which the ICB is
// rebuilt out of a backup copy and the flash map is made.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pgm_fuzz_support.h"
#include "pgme_keldravonn_algorithm.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    static const PGMIO_PCF_FILE_INFO* record = [] {
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("KLDC22");
        PGMIO_PCF_FILE_INFO_LIST* list = device ? device->get_pcf_info()->get_pcf_file_info("kldc22") : nullptr;
        return list && list->size() > 1 ? (*list)[1] : nullptr;
    }();
    if (record == nullptr || record->get_internal_flash_constants() == nullptr || record->get_options_list() == nullptr)
        __builtin_trap();
    PGME_KELDRAVONN_ALGORITHM::GEOMETRY start{}, bytes{};
    static constexpr uint32_t KEYS[7] = {6, 1, 2, 3, 4, 5, 8};
    uint64_t total = 0;
    for (unsigned b = 0; b < 7; ++b) {
        record->get_internal_flash_constants()->get_block_info(KEYS[b], bytes[b], start[b]);
        if (b < 6) total += bytes[b] /= 8;
    }
    std::vector<uint8_t> image(total, 0xFF);
    std::memcpy(image.data(), data, std::min<size_t>(size, image.size()));
    std::memset(image.data(), 0xFF, bytes[0]);  // the ICB block is not read
    const std::string text = PGME_KELDRAVONN_ALGORITHM::rebuild_exam_image(start, bytes, *record->get_options_list(),
                                                                           image.data(), image.size());
    if (text.rfind("bICB 00000000 00000400;mCFM0 ", 0) != 0 || text.find("tUFM 00000080 ") == std::string::npos)
        __builtin_trap();
    // Only the ICB bytes change.
    for (size_t i = bytes[0]; i < image.size(); ++i)
        if (image[i] != (i < size ? data[i] : 0xFF)) __builtin_trap();
    return 0;
}
