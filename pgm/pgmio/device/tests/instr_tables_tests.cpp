/*
 * Checks the JTAG instruction code tables: their shape, sample codes, the choice of table by
 * family and the slots with exceptions. A code is resolved in two steps: the family selects one of
 * six tables or none, then a rule per slot decides between the slot's own entry and entry 0, the
 * bypass code. The entries do not hold their bits themselves but point into one shared pool, so
 * the tests compare addresses as well as values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "pgm_jtag_instr_tables.h"

namespace {

// The position is the table number passed to pgm_instr_table_code, so A must stay at 0 and F at 5.
const PGM_INSTR_CODE_TABLE* const k_tables[6] = {&INSTR_CODE_TABLE_A, &INSTR_CODE_TABLE_B, &INSTR_CODE_TABLE_C,
                                                 &INSTR_CODE_TABLE_D, &INSTR_CODE_TABLE_E, &INSTR_CODE_TABLE_F};

unsigned code_of(const PGM_BIT_ARRAY& a)
{
    // Reads the whole array as one number, which fits because the codes have 10 bits.
    return a.get_data_in_dword(0, a.n_bits());
}

TEST(InstrTables, ShapeAndSharedPool)
{
    std::set<unsigned> distinct;
    for (unsigned t = 0; t < 6; ++t)
        for (unsigned s = 0; s < PGM_INSTR_TABLE_CODED_SLOTS; ++s) distinct.insert(pgm_instr_table_code(t, s));
    // Equal to the pool size checked below: with one word for each distinct code, the pool has no
    // room for duplicates or spare words.
    EXPECT_EQ(distinct.size(), 58u);

    size_t pool_size = 0;
    const unsigned char(*pool)[4] = pgm_instr_code_pool(&pool_size);
    ASSERT_EQ(pool_size, 58u);
    // Kept across all six tables, so a code that occurs in two tables must also point to the same
    // word.
    std::map<unsigned, const unsigned char*> word_of_code;
    for (unsigned t = 0; t < 6; ++t) {
        const PGM_INSTR_CODE_TABLE& table = *k_tables[t];
        // Entry 0 is the fallback for excepted slots, so it has to be bypass, ten one bits, in
        // every table.
        EXPECT_EQ(code_of(table[0]), 0x3FFu);
        for (unsigned s = 0; s < PGM_INSTR_TABLE_SLOTS; ++s) {
            // Slots past the coded ones are empty, with length 0 and no data, so the code and pool
            // checks must not reach them.
            if (s >= PGM_INSTR_TABLE_CODED_SLOTS) {
                EXPECT_EQ(table[s].n_bits(), 0u) << t << "/" << s;
                EXPECT_EQ(table[s].data(), nullptr);
                continue;
            }
            ASSERT_EQ(table[s].n_bits(), 10u) << t << "/" << s;
            EXPECT_EQ(code_of(table[s]), pgm_instr_table_code(t, s)) << t << "/" << s;
            // Every slot borrows a word of the pool; equal codes share one.
            const unsigned char* word = table[s].data();
            const auto* pool_bytes = reinterpret_cast<const unsigned char*>(pool);
            EXPECT_TRUE(word >= pool_bytes && word < pool_bytes + sizeof(*pool) * pool_size);
            // emplace keeps the word first seen for a code; when the code turns up again, it
            // returns that entry and the two addresses must agree.
            auto [it, added] = word_of_code.emplace(code_of(table[s]), word);
            EXPECT_EQ(it->second, word) << t << "/" << s;
        }
    }
}

TEST(InstrTables, GoldenCodes)
{
    struct CASE {
        const PGM_INSTR_CODE_TABLE* table;
        unsigned slot;
        unsigned code;
    };
    // The codes sit in their instruction's slot: SAMPLE at 1, no EXTEST code,
    // IDCODE at 3, configuration start at 12, the key status register at 33,
    // the PROMs' enter and leave at 5 and 7.
    const CASE cases[] = {
        {&INSTR_CODE_TABLE_A, 1, 0x005},  {&INSTR_CODE_TABLE_A, 2, 0x3FF},  {&INSTR_CODE_TABLE_A, 3, 0x006},
        {&INSTR_CODE_TABLE_A, 12, 0x002}, {&INSTR_CODE_TABLE_A, 22, 0x00D}, {&INSTR_CODE_TABLE_A, 28, 0x001},
        {&INSTR_CODE_TABLE_A, 30, 0x317}, {&INSTR_CODE_TABLE_A, 32, 0x1AD}, {&INSTR_CODE_TABLE_A, 33, 0x013},
        {&INSTR_CODE_TABLE_A, 36, 0x029}, {&INSTR_CODE_TABLE_A, 40, 0x281}, {&INSTR_CODE_TABLE_B, 1, 0x055},  {&INSTR_CODE_TABLE_B, 3, 0x059},
        {&INSTR_CODE_TABLE_B, 5, 0x332},  {&INSTR_CODE_TABLE_C, 5, 0x044},  {&INSTR_CODE_TABLE_C, 7, 0x04A},
        {&INSTR_CODE_TABLE_C, 15, 0x122}, {&INSTR_CODE_TABLE_D, 22, 0x00D}, {&INSTR_CODE_TABLE_E, 5, 0x2CC},
        {&INSTR_CODE_TABLE_E, 27, 0x0AA}, {&INSTR_CODE_TABLE_F, 15, 0x1A6}, {&INSTR_CODE_TABLE_F, 21, 0x03B},
    };
    for (const CASE& c : cases) EXPECT_EQ(code_of((*c.table)[c.slot]), c.code) << c.slot;
}

TEST(InstrTables, FamilyToTable)
{
    struct CASE {
        int family;
        const PGM_INSTR_CODE_TABLE* table;
    };
    // Many of the null cases sit right beside mapped families, such as 40 and 42 around 41, or 72
    // after 71. The numbers -1 and 1000 must give null too, not read outside a table.
    const CASE cases[] = {
        {1, &INSTR_CODE_TABLE_A},
        {11, &INSTR_CODE_TABLE_A},
        {14, &INSTR_CODE_TABLE_A},
        {27, &INSTR_CODE_TABLE_A},
        {33, &INSTR_CODE_TABLE_A},
        {54, &INSTR_CODE_TABLE_A},
        {64, &INSTR_CODE_TABLE_A},
        {71, &INSTR_CODE_TABLE_A},
        {41, &INSTR_CODE_TABLE_B},
        {43, &INSTR_CODE_TABLE_B},
        {44, &INSTR_CODE_TABLE_B},
        {25, &INSTR_CODE_TABLE_C},
        {26, &INSTR_CODE_TABLE_C},
        {10, &INSTR_CODE_TABLE_D},
        {47, &INSTR_CODE_TABLE_E},
        {68, &INSTR_CODE_TABLE_E},
        {69, &INSTR_CODE_TABLE_F},
        {0, nullptr},
        {12, nullptr},
        {15, nullptr},
        {40, nullptr},
        {42, nullptr},
        {48, nullptr},
        {55, nullptr},
        {62, nullptr},
        {72, nullptr},
        {73, nullptr},
        {-1, nullptr},
        {1000, nullptr},
    };
    for (const CASE& c : cases) EXPECT_EQ(pgm_instr_table_of_family(c.family), c.table) << c.family;
}

TEST(InstrTables, ExceptionSlots)
{
    // The families that keep their own entries in slots 30 to 35, 37 and 38; other families get
    // entry 0 there.
    const int exception_set[] = {6, 7, 8, 9, 19, 54, 59, 60, 61, 64, 65, 66};
    for (int family = -1; family <= 75; ++family) {
        const bool in_set =
            std::find(std::begin(exception_set), std::end(exception_set), family) != std::end(exception_set);
        for (unsigned slot = 0; slot < PGM_INSTR_TABLE_SLOTS; ++slot) {
            // A slot uses its own entry unless a rule below says otherwise. The rules cover
            // separate slots, so their order does not matter.
            bool expected = true;
            if ((slot >= 30 && slot <= 35) || slot == 37 || slot == 38) expected = in_set;
            if (slot == 36) expected = family == 54;
            if (slot == 41) expected = family == 64;
            // The rule also answers for families without a table: for 72, slot 1 uses its entry
            // and slot 30 does not.
            EXPECT_EQ(pgm_instr_slot_uses_entry(family, slot), expected) << family << "/" << slot;
        }
    }
    // The slot code follows the exception: entry 0 of the family's table.
    EXPECT_EQ(pgm_instr_slot_code(43, 30), &INSTR_CODE_TABLE_B[0]);
    // Addresses are compared, not codes, to prove which entry was chosen. Family 54 keeps entry 36
    // of table A, while family 1 uses the same table but gets entry 0.
    EXPECT_EQ(pgm_instr_slot_code(54, 36), &INSTR_CODE_TABLE_A[36]);
    EXPECT_EQ(pgm_instr_slot_code(1, 36), &INSTR_CODE_TABLE_A[0]);
    EXPECT_EQ(pgm_instr_slot_code(64, 41), &INSTR_CODE_TABLE_A[41]);
    EXPECT_EQ(pgm_instr_slot_code(10, 42), &INSTR_CODE_TABLE_D[42]);
    // Slot 1 has no exception, but family 12 has no table, so there is no code to return.
    EXPECT_EQ(pgm_instr_slot_code(12, 1), nullptr);
}

}  // namespace
