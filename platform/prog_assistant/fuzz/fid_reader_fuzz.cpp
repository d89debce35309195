// The FID text reader: any input is read or refused, and what is read keeps
// the promises the fault-injection contents rely on.
#include <string>

#include "pgm_fuzz_support.h"
#include "prog_assistant.h"

// Parses the input with an assistant constructed for a device name meant to have no file, then
// traps when an accepted text breaks a promise. Accepted data must hold exactly one of type 1 and
// type 2; for type 2 the loop walks the whole grid from position to index to type record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    FIDQ_ASSISTANT fid("fuzz_no_such_device", nullptr, 0, false, 0);
    if (!fid.parse(std::string(reinterpret_cast<const char*>(data), size))) return 0;
    const NPCF_FID* f = fid.get_fid();
    if (f == nullptr || (f->type1 == nullptr) == (f->type2 == nullptr)) __builtin_trap();
    if (!f->type2) return 0;
    const uint32_t rows = fid.get_device_row_sector(), cols = fid.get_device_column_sector();
    if (rows == 0 || cols == 0 || rows > 255 || cols > 255) __builtin_trap();
    for (uint32_t c = 0; c < cols; ++c)
        for (uint32_t r = 0; r < rows; ++r) {
            uint32_t index = 0;
            if (!fid.convert_xy_to_sector_index(c, r, index)) continue;
            // The parser records position and type from the same sector line, so a found index
            // must have a type.
            const NPCF_FID_TYPE2_DATA* t = fid.convert_sector_index_to_sector(index);
            if (t == nullptr || t->frames.size() != t->frame_size || t->type_id > 15) __builtin_trap();
            for (const auto& frame : t->frames)
                if (frame.size() != t->bit_size_in_byte) __builtin_trap();
            (void)fid.check_fid_is_cram_bit(index, t->frame_size, 8 * t->bit_size_in_byte);
        }
    return 0;
}
