// The HPS handoff readers: the input as the assembler's file-names string,
// and as the id file of an entity folder.
#include <filesystem>
#include <string>
#include <vector>

#include "pgm_fuzz_support.h"
#include "pgmio_f2p_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::vector<std::string>> entities;
    if (PGMIO_F2P::parse_asm_hps_string(false, text, entities)) {
        for (const auto& entity : entities)
            if (entity.size() < 2) __builtin_trap();  // every parsed entity has a name and a file
    }
    const std::string folder = PGM_FUZZ::temp_dir() + "/entity/";
    std::filesystem::create_directories(folder);
    (void)PGM_FUZZ::write_input(data, size, "entity/id");
    std::string md5;
    std::string crc;
    if (!PGMIO_F2P::backup_hps_signature(false, folder, md5, crc) && (md5.size() > 127 || crc.size() > 127))
        __builtin_trap();
    return 0;
}
