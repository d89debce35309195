// The JTAG instruction code tables A to F and the choice of table by user
// family, with the per-family exceptions of slots 29 to 40.
#include "pgm_jtag_instr_tables.h"

#include <utility>

namespace {

// Codes of rows 0 to 39, columns A to F (see row_of_name).
constexpr size_t k_rows = PGM_INSTR_TABLE_CODED_SLOTS - 1;
// Columns 0 to 5 serve tables A to F. 0x3FF is the code of row 0, BYPASS, and also stands in many
// other cells, so a lookup there reads the same as BYPASS. PGM_INSTR_TABLE_CODED_SLOTS fixes the
// number of rows: with fewer rows written than that, the remaining ones would silently hold code
// 0. A row's position sets its name through row_of_name, so inserting one in the middle renumbers
// those after it.
constexpr uint16_t k_codes[k_rows][6] = {
    {0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 0
    {0x005, 0x055, 0x055, 0x3FF, 0x005, 0x055},  // 1
    {0x006, 0x059, 0x059, 0x3FF, 0x006, 0x059},  // 2
    {0x007, 0x007, 0x079, 0x3FF, 0x007, 0x079},  // 3
    {0x3FF, 0x332, 0x044, 0x3FF, 0x2CC, 0x044},  // 4
    {0x3FF, 0x0CE, 0x3FF, 0x3FF, 0x233, 0x3FF},  // 5
    {0x3FF, 0x006, 0x04A, 0x3FF, 0x201, 0x04A},  // 6
    {0x3FF, 0x3FF, 0x006, 0x3FF, 0x3FF, 0x006},  // 7
    {0x3FF, 0x3FF, 0x10A, 0x3FF, 0x3FF, 0x10A},  // 8
    {0x3FF, 0x00E, 0x10E, 0x3FF, 0x203, 0x10E},  // 9
    {0x3FF, 0x00A, 0x192, 0x3FF, 0x2F2, 0x192},  // 10
    {0x002, 0x012, 0x196, 0x3FF, 0x2F4, 0x196},  // 11
    {0x3FF, 0x01E, 0x19A, 0x3FF, 0x207, 0x19A},  // 12
    {0x3FF, 0x01A, 0x19E, 0x3FF, 0x206, 0x19E},  // 13
    {0x3FF, 0x016, 0x122, 0x3FF, 0x205, 0x1A6},  // 14
    {0x004, 0x3FF, 0x03E, 0x3FF, 0x3FF, 0x03E},  // 15
    {0x3FF, 0x3FF, 0x042, 0x3FF, 0x3FF, 0x042},  // 16
    {0x3FF, 0x3FF, 0x061, 0x3FF, 0x3FF, 0x061},  // 17
    {0x003, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 18
    {0x00A, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 19
    {0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x03B},  // 20
    {0x00D, 0x3FF, 0x3FF, 0x00D, 0x3FF, 0x3FF},  // 21
    {0x00C, 0x3FF, 0x3FF, 0x00C, 0x00C, 0x3FF},  // 22
    {0x00E, 0x3FF, 0x3FF, 0x00E, 0x00E, 0x3FF},  // 23
    {0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x199, 0x3FF},  // 24
    {0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x166, 0x3FF},  // 25
    {0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x0AA, 0x3FF},  // 26
    {0x001, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 27
    {0x010, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 28
    {0x317, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 29
    {0x310, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 30
    {0x1AD, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 31
    {0x013, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 32
    {0x0E5, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 33
    {0x0E6, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 34
    {0x029, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 35
    {0x029, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 36
    {0x2B0, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 37
    {0x2D0, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 38
    {0x281, 0x3FF, 0x3FF, 0x3FF, 0x3FF, 0x3FF},  // 39
};

// Walks the cells row by row as one flat index, i / 6 being the row and i % 6 the column, and
// counts a cell only if no earlier cell has the same code. Cell 7, for example, is row 1, column
// B, 0x055; cell 8 repeats it and is not counted. It runs at compile time because its result sizes
// the pool.
constexpr size_t count_distinct_codes()
{
    size_t n = 0;
    for (size_t i = 0; i < k_rows * 6; ++i) {
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j) seen = k_codes[j / 6][j % 6] == k_codes[i / 6][i % 6];
        if (!seen) ++n;
    }
    return n;
}

constexpr size_t k_pool_size = count_distinct_codes();
// A new or changed code that alters the number of distinct values stops the build here until the
// count is updated.
static_assert(k_pool_size == 58, "the six tables hold 58 distinct codes");

// Entry i of both arrays belongs to the same code: codes is searched, and the matching row of
// words is what a bit array points at.
struct CODE_POOL {
    uint16_t codes[k_pool_size];
    unsigned char words[k_pool_size][4];  // little-endian 32-bit words
};

// Fills the pool in the same cell order as count_distinct_codes, so it ends with n equal to
// k_pool_size and never writes past the arrays. The first entries are 0x3FF, 0x005 and 0x055.
constexpr CODE_POOL make_pool()
{
    CODE_POOL pool{};
    size_t n = 0;
    for (size_t i = 0; i < k_rows * 6; ++i) {
        const uint16_t code = k_codes[i / 6][i % 6];
        bool seen = false;
        for (size_t j = 0; j < n && !seen; ++j) seen = pool.codes[j] == code;
        if (seen) continue;
        pool.codes[n] = code;
        // 0x332 becomes the bytes 32 03 00 00; the upper two stay zero from the value
        // initialisation of pool.
        pool.words[n][0] = static_cast<unsigned char>(code & 0xFF);
        pool.words[n][1] = static_cast<unsigned char>(code >> 8);
        ++n;
    }
    return pool;
}

constexpr CODE_POOL k_pool = make_pool();

// The words the tables borrow: a copy of the pool in writable storage, since
// a borrowing bit array holds a plain pointer; nothing writes or frees them.
constinit CODE_POOL g_borrowed_words = k_pool;

// Returns the address inside g_borrowed_words, not a copy, so slots with equal codes share the
// same four bytes. Changing one word would change each slot, in any table, that uses the code.
unsigned char* pool_word(uint16_t code)
{
    for (size_t i = 0; i < k_pool_size; ++i)
        if (g_borrowed_words.codes[i] == code) return g_borrowed_words.words[i];
    return nullptr;  // not reached: every code of k_codes is in the pool
}

// The rows hold no EXTEST code: rows 0 and 1 are names 0 (BYPASS) and 1
// (SAMPLE), row r from 2 on is name r + 1 (row 2 IDCODE, name 3). EXTEST
// (name 2) has no code here and reads BYPASS.
constexpr size_t row_of_name(size_t name)
{
    return name <= 1 ? name : name == 2 ? 0 : name - 1;
}

// Slots past the coded ones get a default-constructed bit array, while a coded slot borrows its
// word from the pool. Slot 5 of table 1 maps to row 4, column B, and so to 0x332.
PGM_BIT_ARRAY make_slot(unsigned table, size_t slot)
{
    if (slot >= PGM_INSTR_TABLE_CODED_SLOTS) return PGM_BIT_ARRAY();
    return PGM_BIT_ARRAY(PGM_INSTR_CODE_BITS, pool_word(k_codes[row_of_name(slot)][table]));
}

// Expands the index sequence into one make_slot call per slot, so the initialiser list follows
// PGM_INSTR_TABLE_SLOTS without being written out.
template <size_t... I>
PGM_INSTR_CODE_TABLE make_table(unsigned table, std::index_sequence<I...>)
{
    return PGM_INSTR_CODE_TABLE{{make_slot(table, I)...}};
}

PGM_INSTR_CODE_TABLE make_table(unsigned table)
{
    return make_table(table, std::make_index_sequence<PGM_INSTR_TABLE_SLOTS>());
}

// Families whose names 30-35, 37 and 38 keep their table entries: bit
// (family - 6) of this mask, families 6 to 66.
constexpr uint64_t k_exception_families = (1ull << 0) | (1ull << 1) | (1ull << 2) | (1ull << 3) | (1ull << 13) |
                                          (1ull << 48) | (1ull << 53) | (1ull << 54) | (1ull << 55) | (1ull << 58) |
                                          (1ull << 59) | (1ull << 60);

// The range test must come before the shift: it keeps the shift between 0 and 60, where a family
// below 6 would make it negative and a large one would exceed the 64 bits. The mask selects
// families 6 to 9, 19, 54, 59 to 61 and 64 to 66; family 19, for example, tests bit 13.
bool in_exception_set(int family)
{
    return family >= 6 && family <= 66 && ((k_exception_families >> (family - 6)) & 1u) != 0;
}

constexpr int FAMILY_HOLDWEN = 54;
constexpr int FAMILY_SKELAN = 64;

}  // namespace

// The six tables are built during load-time initialisation from g_borrowed_words, which is
// constinit and therefore already filled. The argument is the column of k_codes and must match the
// letter. Static initialisers in other source files should not rely on the contents, as the order
// between files is not fixed.
const PGM_INSTR_CODE_TABLE INSTR_CODE_TABLE_A = make_table(0);
const PGM_INSTR_CODE_TABLE INSTR_CODE_TABLE_B = make_table(1);
const PGM_INSTR_CODE_TABLE INSTR_CODE_TABLE_C = make_table(2);
const PGM_INSTR_CODE_TABLE INSTR_CODE_TABLE_D = make_table(3);
const PGM_INSTR_CODE_TABLE INSTR_CODE_TABLE_E = make_table(4);
const PGM_INSTR_CODE_TABLE INSTR_CODE_TABLE_F = make_table(5);

uint16_t pgm_instr_table_code(unsigned table, unsigned slot)
{
    // Zero marks an index out of range and cannot be confused with a result, since no cell of
    // k_codes is 0. The family exceptions are not applied here.
    if (table >= 6 || slot >= PGM_INSTR_TABLE_CODED_SLOTS) return 0;
    return k_codes[row_of_name(slot)][table];
}

// Hands out the very bytes that the tables borrow, so an address taken from a slot can be compared
// with this range. The count is optional, and the storage lasts for the whole program.
const unsigned char (*pgm_instr_code_pool(size_t* count))[4]
{
    if (count) *count = k_pool_size;
    return g_borrowed_words.words;
}

// Families without a case get null, which pgm_instr_slot_code passes on to its caller.
const PGM_INSTR_CODE_TABLE* pgm_instr_table_of_family(int user_family)
{
    switch (user_family) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 11:
        case 14:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
        case 27:
        case 31:
        case 32:
        case 33:
        case 34:
        case 54:
        case 57:
        case 59:
        case 60:
        case 61:
        case 64:
        case 65:
        case 66:
        case 67:
        case 71:
            return &INSTR_CODE_TABLE_A;
        case 41:
        case 43:
        case 44:
            return &INSTR_CODE_TABLE_B;
        case 25:
        case 26:
            return &INSTR_CODE_TABLE_C;
        case 10:
            return &INSTR_CODE_TABLE_D;
        case 47:
        case 68:
            return &INSTR_CODE_TABLE_E;
        case 69:
            return &INSTR_CODE_TABLE_F;
        default:
            return nullptr;
    }
}

// Decides by slot and family alone, without checking that the family has a table or that the slot
// exists; pgm_instr_slot_code does both first.
bool pgm_instr_slot_uses_entry(int user_family, unsigned slot)
{
    switch (slot) {
        case 30:
        case 31:
        case 32:
        case 33:
        case 34:
        case 35:
        case 37:
        case 38:
            return in_exception_set(user_family);
        case 36:
            return user_family == FAMILY_HOLDWEN;
        case 41:
            return user_family == FAMILY_SKELAN;
        default:
            return true;
    }
}

// A slot whose entry the family may not use falls back to slot 0, BYPASS, instead of failing. For
// slot 30, family 6 gets 0x317 from row 29, while family 1 shares table A but gets 0x3FF. Null
// means an unknown family or a slot beyond the table. The result points into the shared table and
// must not be freed.
const PGM_BIT_ARRAY* pgm_instr_slot_code(int user_family, unsigned slot)
{
    const PGM_INSTR_CODE_TABLE* table = pgm_instr_table_of_family(user_family);
    if (!table || slot >= PGM_INSTR_TABLE_SLOTS) return nullptr;
    return &(*table)[pgm_instr_slot_uses_entry(user_family, slot) ? slot : 0];
}
