// The six JTAG instruction code tables (A to F) of the device kinds whose
// instruction codes are not described elsewhere, and the choice of table by
// a device's user family.
//
// Each table has one 10-bit code per instruction slot (PGM_INSTR_NAME order,
// slot 0 = BYPASS). The codes are kept as rows 0 to 39 without an EXTEST
// row: slots 0 and 1 hold rows 0 and 1, slot 2 (EXTEST) the BYPASS code and
// slot n from 3 on row n - 1, so IDCODE (3) reads row 2. Slots 0 to 40
// borrow one word of a shared read-only pool of code words; slots 41 to 66
// are empty (0-bit) arrays. The tables are built
// at load time and live until the process ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pgmio_jtag_info_export.h"

constexpr unsigned PGM_INSTR_TABLE_SLOTS = 67;        // one per PGM_INSTR_NAME
constexpr unsigned PGM_INSTR_TABLE_CODED_SLOTS = 41;  // slots 0..40 hold codes
constexpr unsigned PGM_INSTR_CODE_BITS = 10;

using PGM_INSTR_CODE_TABLE = std::array<PGM_BIT_ARRAY, PGM_INSTR_TABLE_SLOTS>;

extern const PGM_INSTR_CODE_TABLE INSTR_CODE_TABLE_A;
extern const PGM_INSTR_CODE_TABLE INSTR_CODE_TABLE_B;
extern const PGM_INSTR_CODE_TABLE INSTR_CODE_TABLE_C;
extern const PGM_INSTR_CODE_TABLE INSTR_CODE_TABLE_D;
extern const PGM_INSTR_CODE_TABLE INSTR_CODE_TABLE_E;
extern const PGM_INSTR_CODE_TABLE INSTR_CODE_TABLE_F;

// The code of slot s (below 41) of table t (0 = A ... 5 = F).
uint16_t pgm_instr_table_code(unsigned table, unsigned slot);

// The shared pool: one little-endian 32-bit word per distinct code.
const unsigned char (*pgm_instr_code_pool(size_t* count))[4];

// The table of a user-family code (DEV_FAMILY_ENUM value); null when the
// family selects none (every code outside 1 to 71 among them).
const PGM_INSTR_CODE_TABLE* pgm_instr_table_of_family(int user_family);

// True when slot s of a device of the user family points at entry s of its
// table; false when the family's exception sends it to entry 0 (BYPASS).
bool pgm_instr_slot_uses_entry(int user_family, unsigned slot);

// The array that slot s (below 67) of a device of the user family points at:
// entry s or entry 0 of the family's table; null when the family selects no
// table (the slot then keeps the description's own bypass code).
const PGM_BIT_ARRAY* pgm_instr_slot_code(int user_family, unsigned slot);
