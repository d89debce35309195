// The sensitivity readers: the input's first two bytes give the length of a
// stored definition (a ".seu" segment payload), the rest is a design's ASD
// region mask. A definition the loader would accept must make ASD data from
// any mask without a fault.
#include <cstdint>
#include <string>
#include <vector>

#include "pgm_fuzz_support.h"
#include "pgmio_sensitivity_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size < 2) return 0;
    const size_t n = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
    const std::vector<uint8_t> payload(data + 2, data + 2 + n);
    const std::vector<uint8_t> mask(data + 2 + n, data + size);
    PGMIO_SENSITIVITY_DEFINITION_PCF* def = nullptr;
    try {
        PDB_SEGMENT seg(payload, "fuzz");
        seg.name("ptr");
        seg.root(def);
    } catch (const PDB_EXCEPTION&) {
        return 0;
    }
    std::string reason;
    if (def != nullptr && pgmio_sensitivity_usable(*def, true, reason) &&
        uint64_t(def->get_sensitivity_scheme()->get_rows()) * def->get_sensitivity_scheme()->get_cols() <= (1u << 16)) {
        PGMIO_SENSITIVITY_MAP_DATA_PCF map_data(mask);
        if (def->create_asd_data(&map_data, uint32_t(0)) && map_data.m_output_length > map_data.m_output.size())
            __builtin_trap();
    }
    delete def;
    return 0;
}
