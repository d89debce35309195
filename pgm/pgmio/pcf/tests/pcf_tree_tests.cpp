// The programming-record tree of the vector writers: mapped columns, the
// JEDEC buffer, filling and reading back; and the vector-writer base.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_data_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

using PGM_TEST::InternalError;
using PGM_TEST::InternalErrorTrap;
using PGM_TEST::MessageCapture;

// Message ID that must have been reported whenever examining or filling a tree fails because a
// record reaches outside its array.
constexpr unsigned FAIL_TO_PARSE_FILE = 20399;

// Plain description of one programming record. The two defaults, an array that erases to zeros and
// a programmable device, apply unless a test overrides them. Brace-initialised shapes in the tests
// rely on the member order: fields, exceptions, JEDEC entries.
struct RECORD_SHAPE {
    std::vector<PGMIO_PCF_FIELD> fields;
    std::vector<PGMIO_PCF_EXCEP> exceptions;
    std::vector<PGMIO_PCF_JEDEC> jedecs;
    bool erases_to_ones = false;
    bool programmable = true;
};

// Allocates the vector and a separate heap copy of each item, keeping the order. It holds on to
// none of these pointers, so ownership goes to whoever receives the result.
template <typename T>
std::vector<T*>* owned_copy(const std::vector<T>& items)
{
    auto* list = new std::vector<T*>;
    for (const T& item : items) list->push_back(new T(item));
    return list;
}

// Builds a record whose stored counts come from the same vectors as its lists, so count and list
// cannot disagree. The counts are narrowed to 16 bits, which limits a shape to 65535 entries per
// list.
std::unique_ptr<PGMIO_PCF_FILE_INFO> make_record(const RECORD_SHAPE& shape)
{
    auto record = std::make_unique<PGMIO_PCF_FILE_INFO>();
    record->set_n_fields(std::uint16_t(shape.fields.size()));
    record->set_n_exceptions(std::uint16_t(shape.exceptions.size()));
    record->set_n_jedec_fields(std::uint16_t(shape.jedecs.size()));
    record->set_pcf_field_list(owned_copy(shape.fields));
    record->set_pcf_excep_list(owned_copy(shape.exceptions));
    record->set_pcf_jedec_list(owned_copy(shape.jedecs));
    record->set_n_sid_values(1);
    // Allocated as an array of one to match the silicon-ID count of 1 set just above. Flag 0x80 of
    // its first element is how a shape says that its array erases to ones.
    auto* parameters = new PGMIO_PCF_PARAMETERS[1];
    parameters[0].flags = shape.erases_to_ones ? 0x80u : 0u;
    record->set_parameters(parameters);
    PGMIO_DEVICE_CONSTANTS constants;
    constants.m_programmable = shape.programmable;
    record->set_device_constants(&constants);
    return record;
}

// A tree over records the fixture owns.
struct TREE {
    // Builds the records first and then a list of raw pointers in the same order, so record i
    // becomes entry i of the mapped tree. It does not examine anything: a test must call
    // examine_control_file() itself before there are mapped entries to look at.
    explicit TREE(std::vector<RECORD_SHAPE> shapes)
    {
        for (const RECORD_SHAPE& shape : shapes) records.push_back(make_record(shape));
        for (auto& record : records) list.push_back(record.get());
        info.set_tree(&list);
    }
    // Needs a mapped tree, so examine_control_file() must have succeeded before; at() then rejects
    // an index past the last record.
    PGMIO_PCF_MAPPED_DATA& entry(std::size_t i) { return *info.get_mapped_tree()->at(i); }
    // Takes an absolute row number and converts it to an index into the column's own storage,
    // which starts at m_first: with m_first 2, row 5 is data()[3]. The column is range-checked by
    // at(), the row is not, so it must lie within the column.
    std::uint32_t word(std::size_t i, std::uint32_t column, std::uint32_t row)
    {
        PGMIO_PCF_MAPPED_COLUMN* c = entry(i).m_array_columns.at(column);
        return c->data()[row - c->m_first];
    }

    // Declared ahead of list and info and therefore destroyed after them, so the raw pointers in
    // the list stay valid for as long as info exists. Keep this order when adding members.
    std::vector<std::unique_ptr<PGMIO_PCF_FILE_INFO>> records;
    PGMIO_PCF_FILE_INFO_LIST list;
    PGMIO_PCF_INFO info;
};

// Numbers bits from the least significant end of each byte: i = 10 reads bit 2 of byte 1. The
// expected values in the tests below depend on this order.
bool jed_bit(const std::uint8_t* buffer, unsigned i)
{
    return (buffer[i / 8] >> (i % 8)) & 1u;
}

TEST(PcfTree, MappedEntryGeometryFromFieldsAndExceptions)
{
    // Field initialisers read as column, row, column count, row count, mask, flags. The first two
    // array fields overlap at column 1, row 2, which is what exercises merging; the three group
    // fields must leave the array's geometry alone.
    RECORD_SHAPE shape;
    shape.fields = {
        {1, 0, 1, 3, 0x000000F0, 8, 0},     // column 1, rows 0..2: used, not programmed
        {0, 2, 3, 4, 0x0000000F, 0, 0},     // columns 0..2, rows 2..5 (the last array field: 3 columns)
        {2, 5, 1, 1, 0x00000100, 1024, 0},  // fixed bits at column 2, row 5
        {0, 0, 2, 5, 0x0000FF00, 16, 0},    // group A
        {0, 0, 3, 2, 0x00FF0000, 32, 0},    // group B
        {0, 0, 1, 1, 0xFF000000, 2048, 0},  // group C
    };
    shape.exceptions = {{0, 3, 0x00000002, 0}};
    TREE t({shape});
    ASSERT_TRUE(t.info.examine_control_file());
    ASSERT_EQ(t.info.get_n_trees(), 1u);
    PGMIO_PCF_MAPPED_DATA& e = t.entry(0);
    EXPECT_TRUE(e.m_examined);
    EXPECT_EQ(e.m_column_count, 3u);
    // Columns times rows of the two array fields, 12 + 3 = 15. The single word of the fixed-bit
    // field and the words of the groups are not part of the total.
    EXPECT_EQ(e.m_array_word_total, 3u * 4u + 1u * 3u);
    EXPECT_EQ(e.m_group_a_width, 2u);
    EXPECT_EQ(e.m_group_b_width, 3u);
    EXPECT_EQ(e.m_group_c_width, 1u);
    EXPECT_EQ(e.m_group_a.size(), 2u);
    EXPECT_EQ(e.m_group_b.size(), 3u);
    // Group A keeps its data zero; B and C carry the mask in data and used.
    EXPECT_EQ(e.m_group_a[1]->data()[4], 0u);
    EXPECT_EQ(e.m_group_a[1]->used_mask()[4], 0x0000FF00u);
    // In a group column m_first holds the column's number: 2 here, although the field starts at
    // row 0. In an array column it is the first row instead.
    EXPECT_EQ(e.m_group_b[2]->m_first, 2u);
    EXPECT_EQ(e.m_group_b[2]->data()[1], 0x00FF0000u);
    // Column 1: rows 0..5 from two fields, 7 field rows.
    PGMIO_PCF_MAPPED_COLUMN* c1 = e.m_array_columns[1];
    EXPECT_EQ(c1->m_first, 0u);
    // One more than the last row, 5. The field rows add up to 3 + 4 = 7 because row 2 belongs to
    // both fields and is counted twice.
    EXPECT_EQ(c1->m_second, 6u);
    EXPECT_EQ(c1->m_third, 7u);
    // Row 1 is covered by the flag 8 field alone, so its bits are used but not programmed. Row 2
    // merges both masks, 0xF0 | 0x0F = 0xFF, and takes its program bits from the second field.
    EXPECT_EQ(c1->used_mask()[1], 0xF0u);
    EXPECT_EQ(c1->program_mask()[1], 0u);
    EXPECT_EQ(c1->used_mask()[2], 0xFFu);
    EXPECT_EQ(c1->program_mask()[2], 0x0Fu);  // the later field programs its bits
    // The exception stays used but is never programmed; fixed bits are not
    // used when the array erases to zeros.
    PGMIO_PCF_MAPPED_COLUMN* c0 = e.m_array_columns[0];
    // The column starts at row 2, so the exception's row 3 is index 1. Its mask 0x02 is taken out
    // of 0x0F in the program mask, leaving 0x0D.
    EXPECT_EQ(c0->m_first, 2u);
    EXPECT_EQ(c0->used_mask()[1], 0x0Fu);
    EXPECT_EQ(c0->program_mask()[1], 0x0Du);
    // Index 3 is row 5, where the fixed-bit field sits. Its bit 0x100 must not show up, so the
    // word holds just the 0x0F of the array field.
    EXPECT_EQ(e.m_array_columns[2]->used_mask()[3], 0x0Fu & ~0x100u);
    // No JEDEC entries: no buffer.
    EXPECT_EQ(t.info.get_jed_buf(), nullptr);
}

TEST(PcfTree, JedecBufferStartsErasedByTheRecordsRule)
{
    // Walks the four combinations of erase state and programmability, because the buffer depends
    // on both while the array words follow the erase state alone.
    for (const bool ones : {false, true}) {
        for (const bool programmable : {false, true}) {
            RECORD_SHAPE shape;
            shape.fields = {{0, 0, 1, 20, 0x1, 0, 0}};
            shape.jedecs = {{0, 0, 1, 20, 0x1, 0}};
            shape.erases_to_ones = ones;
            shape.programmable = programmable;
            TREE t({shape});
            ASSERT_TRUE(t.info.examine_control_file());
            ASSERT_NE(t.info.get_jed_buf(), nullptr);
            EXPECT_EQ(t.info.get_jed_bits_size(), 20u);
            ASSERT_EQ(t.info.get_jed_buf_length(), 3u);
            // The buffer starts as ones only if the array erases to ones and the device is
            // programmable. The 20 bits take 3 bytes, and the fill covers whole bytes, including
            // the four spare bits of the last one.
            const std::uint8_t expected = ones && programmable ? 0xFF : 0x00;
            for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(t.info.get_jed_buf()[i], expected) << ones << programmable;
            // The array's data words start erased as well.
            EXPECT_EQ(t.word(0, 0, 7), ones ? 0xFFFFFFFFu : 0u);
        }
    }
}

TEST(PcfTree, OneOfSeveralRowsTakesItsValueMostSignificantFirst)
{
    RECORD_SHAPE shape;
    shape.fields = {{0, 0, 1, 4, 0x4, 0, 0}};
    // With flag 512 the row count packs two numbers: the high byte is the number of positions (3)
    // and the low byte the width of the value in bits (2). The map therefore takes 2 fuse bits but
    // spans 3 rows.
    shape.jedecs = {{0, 0, 0, 0x0302, 0x4, 512}};
    TREE t({shape});
    ASSERT_TRUE(t.info.examine_control_file());
    // Bit 0 is the most significant bit of the value, so a set bit 0 and a clear bit 1 give binary
    // 10. Filling then puts the mask into rows 0 and 1 and leaves it out of row 2, the position
    // named.
    const std::uint8_t value_two = 0x01;  // bits 1, 0: the value 2
    ASSERT_TRUE(t.info.init_prog_data(&value_two, 0, 2));
    EXPECT_EQ(t.word(0, 0, 0), 0x4u);
    EXPECT_EQ(t.word(0, 0, 1), 0x4u);
    EXPECT_EQ(t.word(0, 0, 2), 0u);
    EXPECT_EQ(t.word(0, 0, 3), 0u);  // beyond the three positions

    // Read back: the position that lacks the mask, 0 when none does, all
    // ones when a second one (after one other than position 0) does.
    struct CASE {
        std::vector<std::uint32_t> rows;
        unsigned expected;
    } cases[] = {{{4, 4, 0}, 2}, {{4, 4, 4}, 0}, {{0, 4, 4}, 0}, {{4, 0, 0}, 3}, {{0, 0, 4}, 1}};
    // Writes the rows straight into the column, bypassing the fill, so that patterns no fill would
    // produce can be read back. For {4, 0, 0} positions 1 and 2 both lack the mask, giving 3, all
    // ones in two bits; for {0, 0, 4} position 0 does not count as the first, so the result is 1.
    for (const CASE& c : cases) {
        for (std::uint32_t r = 0; r < 3; ++r) t.entry(0).m_array_columns[0]->data()[r] = c.rows[r];
        // Clearing first makes sure that the bits checked below were written by svf_update_tree()
        // and are not left from an earlier case.
        std::memset(t.info.get_jed_buf(), 0, t.info.get_jed_buf_length());
        ASSERT_TRUE(t.info.svf_update_tree(0));
        // Puts the value together again with bit 0 as its high bit, the same order the fill uses.
        const unsigned got =
            (jed_bit(t.info.get_jed_buf(), 0) ? 2u : 0u) | (jed_bit(t.info.get_jed_buf(), 1) ? 1u : 0u);
        EXPECT_EQ(got, c.expected) << c.rows[0] << c.rows[1] << c.rows[2];
    }

    // A value wider than 32 bits reads back with leading zeros.
    RECORD_SHAPE wide;
    wide.fields = {{0, 0, 1, 4, 0x4, 0, 0}};
    // The low byte 0x28 makes the value 40 bits wide, still over 3 positions. Bit i then weighs
    // 2^(39 - i), so position 2 must read back as bit 38 alone.
    wide.jedecs = {{0, 0, 0, 0x0328, 0x4, 512}};
    TREE w({wide});
    ASSERT_TRUE(w.info.examine_control_file());
    const std::uint32_t rows[] = {4, 4, 0};
    for (std::uint32_t r = 0; r < 3; ++r) w.entry(0).m_array_columns[0]->data()[r] = rows[r];
    std::memset(w.info.get_jed_buf(), 0, w.info.get_jed_buf_length());
    ASSERT_TRUE(w.info.svf_update_tree(0));
    for (unsigned i = 0; i < 40; ++i) EXPECT_EQ(jed_bit(w.info.get_jed_buf(), i), i == 38) << "bit " << i;
    // Filled from 2^32 + 2: no position has that number, every row keeps the mask.
    std::uint8_t fill[5] = {0x80, 0, 0, 0, 0x40};  // bit 7 (2^32) and bit 38 (2)
    ASSERT_TRUE(w.info.init_prog_data(fill, 0, 40));
    for (std::uint32_t r = 0; r < 3; ++r) EXPECT_EQ(w.word(0, 0, r), 0x4u) << "row " << r;
}

// Every map kind: fill from random fuse bits, clear the buffer, read back.
TEST(PcfTree, FillThenReadBackRoundTripsPerMapKind)
{
    // The jedec initialisers read as start column, start row, column count, row count, mask,
    // flags. The flag selects the direction or kind of the map, and for flag 4 the start column
    // matters as well.
    struct CASE {
        const char* name;
        PGMIO_PCF_JEDEC jedec;
        std::uint32_t part_type;
        std::vector<unsigned> fixed;  // one-of-several: its value bits are fixed to 1
    } cases[] = {
        {"down", {3, 4, 0, 20, 0x00000010, 0}, 0, {}},
        {"down (64)", {3, 4, 0, 20, 0x00010000, 64}, 0, {}},
        {"up", {5, 40, 0, 30, 0x00000001, 1}, 0, {}},
        {"along", {2, 9, 40, 40, 0x80000000, 2}, 0, {}},
        {"back", {60, 9, 40, 40, 0x00000100, 3}, 0, {}},
        {"one of rows", {7, 10, 0, 0x0503, 0x2, 512}, 0, {}},
        {"one of rows up", {7, 30, 0, 0x0403, 0x2, 513}, 0, {}},
        {"one of columns", {10, 3, 0x0603, 3, 0x2, 514}, 0, {}},
        {"one of columns back", {30, 3, 0x0402, 2, 0x2, 515}, 0, {}},
        {"column 89", {89, 12, 13, 13, 0x00000040, 4}, 0, {}},
        {"16-bit units", {20, 8, 0, 512, 0x1, 4}, 0, {}},
        {"16-bit units (1024)", {21, 0, 0, 1024, 0x1, 4}, 0, {}},
        {"block map", {129, 5, 4, 4, 0x00000008, 4}, 569, {}},
        {"block map reversed", {139, 5, 4, 4, 0x00000008, 4}, 569, {}},
    };
    // A fixed seed makes the sequence repeatable, so a failing case fails again with the same
    // bits. Adding or reordering cases changes the data of those that follow.
    std::mt19937 random(26);
    for (const CASE& c : cases) {
        RECORD_SHAPE shape;
        // One field with the full mask over 160 columns and 64 rows, large enough to hold the maps
        // in the table, whose start columns go up to 139.
        shape.fields = {{0, 0, 160, 64, 0xFFFFFFFF, 0, 0}};
        shape.jedecs = {c.jedec};
        TREE t({shape});
        t.info.set_part_type(DEV_DEVICE_ENUM(c.part_type));
        ASSERT_TRUE(t.info.examine_control_file()) << c.name;
        const std::uint32_t n_bits = t.info.get_jed_bits_size();
        std::vector<std::uint8_t> bits(t.info.get_jed_buf_length());
        for (auto& b : bits) b = std::uint8_t(random());
        // A one-of-several map can give back only a value that names one of its positions. With
        // another value each row would keep the mask and 0 would be read back, so the random bits
        // are replaced by a valid value here.
        if (c.jedec.m_flags >= 512 && c.jedec.m_flags <= 515) {
            // A value that names one of the positions.
            const unsigned width = (c.jedec.m_flags <= 513 ? c.jedec.m_n_rows : c.jedec.m_n_cols) & 0xFF;
            const unsigned count = (c.jedec.m_flags <= 513 ? c.jedec.m_n_rows : c.jedec.m_n_cols) >> 8;
            // Gives 1 to count - 1. For 0x0503, five positions and three bits, that is 1 to 4.
            const unsigned value = 1 + random() % (count - 1);
            for (unsigned i = 0; i < width; ++i) {
                // Puts the most significant bit of the value first: value 4 in three bits sets bit
                // 0 and clears bits 1 and 2. The other random bits of the byte are kept.
                const bool b = (value >> (width - 1 - i)) & 1u;
                bits[i / 8] = std::uint8_t(b ? bits[i / 8] | (1u << (i % 8)) : bits[i / 8] & ~(1u << (i % 8)));
            }
        }
        ASSERT_TRUE(t.info.init_prog_data(bits.data(), 0, n_bits)) << c.name;
        std::memset(t.info.get_jed_buf(), 0, t.info.get_jed_buf_length());
        ASSERT_TRUE(t.info.svf_update_tree(0)) << c.name;
        // Only the bits the map covers are compared.
        const unsigned covered = c.jedec.m_flags == 2 || c.jedec.m_flags == 3 ? c.jedec.m_n_cols
                                 : c.jedec.m_flags == 4 && (c.jedec.m_col == 89 || c.jedec.m_col > 128)
                                     ? c.jedec.m_n_cols
                                 : c.jedec.m_flags >= 514 ? (c.jedec.m_n_cols & 0xFF)
                                 : c.jedec.m_flags >= 512 ? (c.jedec.m_n_rows & 0xFF)
                                                          : c.jedec.m_n_rows;
        for (unsigned i = 0; i < covered; ++i)
            EXPECT_EQ(jed_bit(t.info.get_jed_buf(), i), jed_bit(bits.data(), i)) << c.name << " bit " << i;
    }
}

TEST(PcfTree, UpdateRefillsTheOtherEntriesFromTheSource)
{
    // Both entries share one shape: the map takes 8 bits from column 1, rows 0 to 7, mask 0x2. The
    // field's other bit, 0x1, is outside the map.
    RECORD_SHAPE shape;
    shape.fields = {{0, 0, 2, 8, 0x3, 0, 0}};
    shape.jedecs = {{1, 0, 0, 8, 0x2, 0}};
    TREE t({shape, shape});
    ASSERT_TRUE(t.info.examine_control_file());
    // Changes entry 1 only. Updating from it must turn row 5 into fuse bit 5, hence 0x20 in the
    // buffer, and then write that bit into entry 0 while row 4 there stays clear.
    t.entry(1).m_array_columns[1]->data()[5] = 0x2;
    ASSERT_TRUE(t.info.svf_update_tree(1));
    EXPECT_EQ(t.info.get_jed_buf()[0], 0x20);
    EXPECT_EQ(t.word(0, 1, 5), 0x2u);
    EXPECT_EQ(t.word(0, 1, 4), 0x0u);
    EXPECT_EQ(t.entry(0).m_tree_index, 0u);
    // Two records give indexes 0 and 1; an index equal to the count is refused with false.
    EXPECT_FALSE(t.info.svf_update_tree(2));
}

// Device data that address past their own array fail the build with a
// message instead of writing outside a column.
TEST(PcfTree, RecordsOutsideTheirArrayFailTheBuild)
{
    // Bad exceptions are found while the tree is examined, bad JEDEC maps not until data is filled
    // in, and fails_examine says which call must fail. "down past the rows" starts at row 2 and
    // takes 3 rows, so it reaches row 4 of an array with rows 0 to 3; "along past the columns"
    // reaches column 2 of two.
    struct CASE {
        const char* name;
        RECORD_SHAPE shape;
        bool fails_examine;
    } cases[] = {
        {"exception past the rows", {{{0, 0, 1, 4, 0x1, 0, 0}}, {{0, 4, 0x1, 0}}, {}}, true},
        {"exception in no column", {{{0, 0, 1, 4, 0x1, 0, 0}}, {{7, 0, 0x1, 0}}, {}}, true},
        {"down past the rows", {{{0, 0, 1, 4, 0x1, 0, 0}}, {}, {{0, 2, 0, 3, 0x1, 0}}}, false},
        {"up above row 0", {{{0, 0, 1, 4, 0x1, 0, 0}}, {}, {{0, 0, 0, 8, 0x1, 1}}}, false},
        {"along past the columns", {{{0, 0, 2, 4, 0x1, 0, 0}}, {}, {{1, 0, 2, 2, 0x1, 2}}}, false},
        {"units past the words", {{{0, 0, 1, 4, 0x1, 0, 0}}, {}, {{0, 0, 0, 512, 0x1, 4}}}, false},
    };
    for (CASE& c : cases) {
        TREE t({c.shape});
        MessageCapture capture;
        if (c.fails_examine) {
            EXPECT_FALSE(t.info.examine_control_file()) << c.name;
            // A failed examination must leave no partly built tree behind.
            EXPECT_EQ(t.info.get_mapped_tree(), nullptr) << c.name;
        } else {
            ASSERT_TRUE(t.info.examine_control_file()) << c.name;
            // Sized from the buffer that examining made, so the source is long enough and the
            // failure can come only from the map's addresses.
            std::vector<std::uint8_t> bits(t.info.get_jed_buf_length(), 0xA5);
            EXPECT_FALSE(t.info.init_prog_data(bits.data(), 0, t.info.get_jed_bits_size())) << c.name;
        }
        EXPECT_TRUE(capture.has_id(FAIL_TO_PARSE_FILE)) << c.name << capture.dump();
    }
}

TEST(PcfTree, InvalidMapKindIsAnInternalError)
{
    RECORD_SHAPE shape;
    shape.fields = {{0, 0, 1, 4, 0x1, 0, 0}};
    // Flag 7 is not a known kind of map. Examining accepts it, and the error appears when
    // init_prog_data() comes to use the map.
    shape.jedecs = {{0, 0, 0, 4, 0x1, 7}};
    TREE t({shape});
    ASSERT_TRUE(t.info.examine_control_file());
    InternalErrorTrap trap;
    const std::uint8_t data = 0;
    try {
        t.info.init_prog_data(&data, 0, 4);
        // Reached only if the call returns normally; the expected way out is the exception caught
        // below.
        FAIL() << "no internal error";
    } catch (const InternalError& error) {
        EXPECT_EQ(error.condition, "Invalid flag in PCF");
        EXPECT_EQ(error.file, "pgm/pgmio/pgmio_pcf_info");
    }
}

TEST(PcfTree, FlashDevicesGetARecordListButNoMappedTree)
{
    for (const char* name : {"KRDQ16"}) {
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
        ASSERT_NE(device, nullptr) << name;
        ASSERT_EQ(int(device->get_family_type()), 10);
        PGMIO_PCF_INFO info;
        // Uses the overload without an image. It succeeds and sets the record list, yet there is
        // nothing mapped, so callers must test get_mapped_tree() for null even after success.
        EXPECT_TRUE(info.generate_tree(device));
        EXPECT_NE(info.get_tree(), nullptr);
        EXPECT_EQ(info.get_mapped_tree(), nullptr);
        // The record file is named after the device in lower case.
        EXPECT_EQ(info.get_pcf_path().filename(), "krdq16");
    }
}

// The shipped bit-programmed devices: the image's fuse bits go into the
// mapped tree and come back unchanged.
TEST(PcfTree, ShippedDevicesRoundTripTheirImage)
{
    for (const char* name : {"TEV3A36", "TEV7A18", "TEV7AE48", "TEV7B72", "TEV7S88", "TEV9X330"}) {
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
        ASSERT_NE(device, nullptr) << name;
        PGMIO_BITFIELD image("test", 24);
        const std::uint8_t bits[3] = {0xA7, 0x3C, 0x5E};
        std::memcpy(image.get_base_address(), bits, 3);
        PGMIO_PCF_INFO info;
        // Set before the tree is built, since the way fuse bits map to columns can depend on the
        // part type, as in the block-map cases above.
        info.set_part_type(device->get_die_type());
        MessageCapture capture;
        ASSERT_TRUE(info.generate_tree(&image, device, "")) << name << capture.dump();
        ASSERT_NE(info.get_mapped_tree(), nullptr) << name;
        // The map has to cover the whole 24-bit image, otherwise comparing three bytes below would
        // not be a full round trip.
        ASSERT_EQ(info.get_jed_bits_size(), 24u) << name;
        EXPECT_EQ(std::memcmp(info.get_jed_buf(), bits, 3), 0) << name;
    }
}

// The word-line devices' silicon-ID and security records come from their
// one-column silicon-ID (flag 16) and security (flag 32) fields: WL = start
// column, first word = start row, word count = rows, every word the mask.
// Other devices get none.
TEST(PcfTree, WordLineRecordsFromTheirFields)
{
    using RECORDS = std::vector<std::vector<std::uint32_t>>;  // wl, first, count, word 0
    // Each inner list describes one record as four numbers. A column count of 0 marks a device
    // without such records, for which the geometry checks are skipped.
    struct CASE {
        const char* device;
        RECORDS siid, security;
        std::uint32_t columns;
    };
    const CASE cases[] = {
        {"TEV7S88", {{0, 0, 8, 0xFF}, {0, 8, 2, 0xFF}}, {{151, 0, 16, 0xF}}, 132},
        {"TEV7A18", {{0, 0, 8, 0xFF}, {0, 8, 2, 0xFF}}, {{138, 0, 16, 0xF}}, 132},
        {"TEV7B72", {{1, 0, 8, 0xFF}, {1, 8, 2, 0xFF}}, {{1, 80, 2, 0}}, 12},
        {"TEV3A36", {{1, 0, 8, 0xFF}, {1, 8, 2, 0xFF}}, {{1, 80, 2, 0}}, 12},
        {"TEVV620", {}, {}, 0},
    };
    for (const CASE& c : cases) {
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(c.device);
        ASSERT_NE(device, nullptr) << c.device;
        PGMIO_BITFIELD image("test", 24);
        PGMIO_PCF_INFO info;
        info.set_part_type(device->get_die_type());
        MessageCapture capture;
        ASSERT_TRUE(info.generate_tree(&image, device, "")) << c.device << capture.dump();
        const PGMIO_PCF_MAPPED_DATA& entry = *(*info.get_mapped_tree())[info.get_device_tree()];
        // Reduces records to plain numbers so that whole lists can be compared at once. The fourth
        // number is the last word of the record, or 0 if it has none. EXPECT is used inside
        // because an ASSERT cannot return from a function that yields a value.
        auto flat = [](const std::vector<PGMIO_PCF_WL_RECORD>& records) {
            RECORDS out;
            for (const PGMIO_PCF_WL_RECORD& r : records) {
                EXPECT_EQ(r.m_words.size(), r.m_n_words);
                out.push_back({r.m_wl, r.m_first_word, r.m_n_words, r.m_words.empty() ? 0u : r.m_words.back()});
            }
            return out;
        };
        EXPECT_EQ(flat(entry.m_siid_records), c.siid) << c.device;
        EXPECT_EQ(flat(entry.m_security_records), c.security) << c.device;
        if (c.columns == 0) continue;
        // 80-word WLs below 89 (88 with the GIA words), 16 words from 89 up.
        ASSERT_EQ(entry.m_column_count, c.columns) << c.device;
        // Picks the first word line, the last of a 12-column array (11), both sides of the change
        // in length (88 and 89) and the last of 132 columns. Lines beyond the device's own count
        // are skipped.
        for (std::uint32_t w : {0u, 11u, 88u, 89u, 131u}) {
            if (w >= c.columns) continue;
            ASSERT_NE(entry.m_array_columns[w], nullptr) << c.device << " WL " << w;
            EXPECT_EQ(entry.m_array_columns[w]->m_rows, c.columns == 12 ? 88u : w < 89 ? 80u : 16u) << c.device;
        }
        const PGMIO_PCF_FILE_INFO* record = info.get_tree()->front();
        // The product must equal the 8 + 2 words of the two silicon-ID records expected above.
        EXPECT_EQ(std::uint32_t(record->get_n_sid_values()) * record->get_sid_length(), 10u) << c.device;
    }
}

// ---------------------------------------------------------------------------
// Vector-writer base
// ---------------------------------------------------------------------------
class WRITER : public PGMIO_PCF_DATA {
public:
    // Writes directly to the inherited list, as the other setters do to their members. The
    // position in this list is the element index that get_element_operation_flag() takes first.
    void add(PGMIO_PCF_INFO* info) { m_pcf_info.push_back(info); }
    void set_mask(std::uint32_t mask) { m_operation_mask = mask; }
    void set_column(std::uint32_t column) { m_current_column = column; }
    void set_option(unsigned i, bool on) { m_option_flags[i] = on; }
};

TEST(PcfData, CopyBitsMovesBothPositions)
{
    // Source bits 6, 7 and 8 are ones and straddle the two bytes; destination bits 0 to 2 are the
    // clear ones in 0xF8. Copying three bits therefore gives 0xFF and moves the positions from 0
    // to 3 and from 6 to 9.
    const std::uint8_t source[2] = {0xC0, 0x01};
    std::uint8_t destination[1] = {0xF8};
    std::uint32_t d = 0;
    std::uint32_t s = 6;
    EXPECT_EQ(PGMIO_PCF_DATA::copy_bits(destination, d, source, s, 3), 3u);
    EXPECT_EQ(destination[0], 0xFF);
    EXPECT_EQ(d, 3u);
    EXPECT_EQ(s, 9u);
    // A count of zero copies nothing, returns 0 and leaves the positions where they were.
    EXPECT_EQ(PGMIO_PCF_DATA::copy_bits(destination, d, source, s, 0), 0u);
    EXPECT_EQ(d, 3u);
}

TEST(PcfData, ElementOperationFlag)
{
    RECORD_SHAPE shape;
    shape.fields = {{0, 0, 4, 2, 0x1, 0, 0}};
    TREE t({shape});
    PGMIO_DEVICE_CONSTANTS constants;
    // Mode 0x3 allows operation 0x1 but not 0x8. The lengths 17 and 5 differ from each other and
    // from 1, the result when the operation does not apply, so the returned number shows which
    // rule was taken.
    constants.m_mode = 0x3;
    constants.m_n_wlsr_bits = 17;
    constants.m_n_status_bits = 5;
    t.records[0]->set_device_constants(&constants);
    ASSERT_TRUE(t.info.examine_control_file());
    t.info.set_obj_loaded(true);
    WRITER w;
    w.add(&t.info);
    EXPECT_EQ(w.get_operation_mask(), 16u);
    EXPECT_EQ(w.get_element_operation_flag(0, 0, 0), 1u);  // 16 has no bit of 0x3B
    w.set_mask(0x1);
    EXPECT_EQ(w.get_element_operation_flag(0, 0, 0), 17u);
    EXPECT_EQ(w.get_element_operation_flag(0, -1, 9), 5u);
    EXPECT_EQ(w.get_element_operation_flag(0, 0, 8), 1u);
    EXPECT_EQ(w.get_element_operation_flag(1, 0, 0), 1u);  // index = element count
    EXPECT_EQ(w.get_element_operation_flag(0, 4, 0), 1u);  // past the columns
    // The option has no effect by itself: past the last column the result stays 1 until the
    // object's security is set as well.
    w.set_option(1, true);                                 // secured devices only
    EXPECT_EQ(w.get_element_operation_flag(0, 4, 0), 1u);
    t.info.set_obj_security(1);
    EXPECT_EQ(w.get_element_operation_flag(0, 4, 0), 17u);  // an option: every column
    w.set_mask(0x8);
    EXPECT_EQ(w.get_element_operation_flag(0, 0, 0), 1u);  // not an operation of the device
    EXPECT_TRUE(w.check_dreskan_page(-1));
    // With column 3 current, 5 passes and 2, which lies before it, does not. The check before this
    // one shows that -1 passes too.
    w.set_column(3);
    EXPECT_TRUE(w.check_dreskan_page(5));
    EXPECT_FALSE(w.check_dreskan_page(2));
}



// A flash CPLD's records have no JEDEC map: the tree over a programming
// image builds (its file loads), and the records carry the family's
// silicon-ID table.
TEST(PcfTree, RecordsWithoutJedecMapTakeAnImage)
{
    // Created first so that messages from the lookup onwards are captured and can be printed if
    // the build fails.
    MessageCapture capture;
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("BRV36");
    ASSERT_NE(device, nullptr);
    const PGMIO_PCF_FILE_INFO* record = device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front();
    const PGMIO_BREVAKO_CONSTANTS* brv = record->get_brevako_constants();
    ASSERT_NE(brv, nullptr);
    ASSERT_EQ(brv->m_n_siid, 5u);  // production, engineering, and the three of one shared IDCODE
    // The length is passed explicitly, so ten characters are read whether or not a terminator
    // follows them in the table.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(brv->m_siid), 10), "PEMBRY0036");
    // The image takes its size from the record's own bit count instead of a fixed number, so the
    // two agree.
    PGMIO_BITFIELD image("Sampler", record->get_device_bit_count(true), false, 0, false, 8192, true);
    PGMIO_PCF_INFO tree;
    EXPECT_TRUE(tree.generate_tree(&image, device, "BRV36")) << capture.dump();
}

}  // namespace
