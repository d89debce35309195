// The algorithm database on arbitrary text: every key it accepts is found
// again by its own prefix and mask.
#include "pgm_fuzz_support.h"
#include "pgmalgo_test.h"
#include "prog_algorithms.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    pgmalgo_test_set_database_text(std::string(reinterpret_cast<const char*>(data), size) + "\n");
    std::map<std::string, PGMALGO_ENGINE_TYPE> keys;
    PGMALGO::gen_operation_keys(0xFFFFFFFF, "", PGMALGO_ENGINE_CONFIG, keys);
    for (const auto& [key, type] : keys) {
        const PGMALGO_DB_INFO info = PGMALGO::get_algo_db_info(key);
        if (!info.found || info.mask == 0) std::abort();
    }
    pgmalgo_test_set_database_text("");
    return 0;
}
