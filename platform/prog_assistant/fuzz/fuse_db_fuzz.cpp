// The family fuse database fuse_db.json: read in place of the shipped one,
// then every bank and parameter of two families looked up.
#include "pgm_fuzz_support.h"
#include "prog_assistant_fuse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    PGM_FUZZ::write_input(data, size, "fuse_db.json");
    FUSE_DB_ASSISTANT::reset();
    for (const char* family : {"skelan", "glimsen"}) {
        FUSE_DB_ASSISTANT db(family, PGM_FUZZ::temp_dir());
        const std::vector<FUSE_BANK_INFO>* banks = db.get_fuse_bank_info_vec();
        if (banks == nullptr) continue;
        for (const FUSE_BANK_INFO& bank : *banks) {
            const std::vector<FUSE_INFO>* fuses = db.get_fuse_info_vec(bank.bank);
            if (fuses == nullptr) __builtin_trap();
            for (const FUSE_INFO& f : bank.fuses) {
                // Every parameter lies inside its bank.
                if (f.row < bank.start_row ||
                    32ull * (f.row - bank.start_row) + f.column + f.bit_size > 32ull * bank.row_count)
                    __builtin_trap();
                uint32_t id = 0;
                if (db.get_fuse_info(f.param_name, id).bit_size == 0) __builtin_trap();
            }
        }
    }
    FUSE_DB_ASSISTANT::reset();
    return 0;
}
