// The bad-block table page that the NAND flash loader reads from the flash:
// byte 0 is the entry limit, the rest the page.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pgme_npfl_algorithm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint32_t limit = data[0];
    std::vector<uint32_t> bad, replacement;
    bool flagged = false;
    if (PGME_NPFL_ALGORITHM::parse_bad_block_table(data + 1, size - 1, limit, &flagged, &bad, &replacement)) {
        if (bad.size() > limit || bad.size() != replacement.size() || 4 + 4 * bad.size() > size - 1) __builtin_trap();
        PGME_NPFL_ALGORITHM::sort_bad_block_table(bad, replacement);
        for (size_t i = 1; i < bad.size(); ++i)
            if (bad[i - 1] > bad[i]) __builtin_trap();
    }
    return 0;
}
