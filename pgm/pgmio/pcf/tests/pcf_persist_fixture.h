// Records for the persistence tests: a record with every field filled, an
// empty one, an entry holding every persisted class, and a field-by-field
// comparison that also checks which pointers are set.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "persist_db.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"

namespace PCF_PERSIST_TEST {

// Puts the given pointers into a new vector on the heap. Nothing is copied or freed here: the list
// and its items pass to whichever object the result is stored in.
template <class T>
std::vector<T*>* list_of(std::initializer_list<T*> items)
{
    return new std::vector<T*>(items);
}

// Every field set, every sub-record present, values derived from seed.
inline PGMIO_PCF_FILE_INFO* make_full_record(std::uint16_t seed, PGMIO_PRESERVATION_INFO* preservation)
{
    // The counts are set by hand and must agree with the arrays filled below: two fields, 2 * 3 =
    // 6 silicon-ID words, two parameter blocks and four sequence words. The comparison functions
    // take their loop bounds from these counts, so a count that is too large would read past an
    // array.
    auto* r = new PGMIO_PCF_FILE_INFO();
    r->m_n_fields = 2;
    r->m_n_sid_values = 2;
    r->m_n_exceptions = 1;
    r->m_n_jedec_fields = 1;
    r->m_sid_length = 3;
    r->m_sequence_length = 4;
    r->m_flags = static_cast<std::uint16_t>(0x1200 + seed);
    r->m_data_fields = list_of<PGMIO_PCF_FIELD>({new PGMIO_PCF_FIELD(1, 2, 300, 400, 0x55, 6, 0x70000 + seed),
                                                 new PGMIO_PCF_FIELD(8, 9, 10, 11, 4096, 12, 13)});
    r->m_sid_values =
        new std::uint16_t[6]{static_cast<std::uint16_t>(0xA000 + seed), 0xA001, 0xA002, 0xB000, 0xB001, 0xB002};
    r->m_parameters = new PGMIO_PCF_PARAMETERS[2]();
    for (unsigned b = 0; b < 2; ++b) {
        // The top bit is set, so that a flag word narrowed or cut on its way through the archive
        // would be noticed.
        r->m_parameters[b].flags = 0x80000080u + b;
        // Gives each setting of a block its own value: with seed 2, setting 3 of block 1 is 2 +
        // 1000 + 3 = 1005. Two settings stored in swapped order would therefore not compare equal.
        for (std::size_t i = 0; i < PGMIO_PCF_PARAMETERS::N_SETTINGS; ++i)
            r->m_parameters[b].set_setting(i, static_cast<std::uint16_t>(seed + 1000 * b + i));
    }
    r->m_f2p_constants = new PGMIO_F2P_CONSTANTS(1234, 0x02B050DDu + seed, 0x77, 32, "CFGDEV128", 900, 0x123456, 4);
    // The two calls use separate ranges, 0x100 and 0x200, so that mixing up the two arrays shows.
    for (unsigned i = 0; i < 4; ++i) {
        r->m_f2p_constants->set_parallel_padding_data(i, 0x100 + i);
        r->m_f2p_constants->set_pluven_cff_data(i, 0x200 + i);
    }
    const std::uint16_t rows[3] = {17, 33, 65};
    r->m_spare_row_constants = new PGMIO_SPARE_ROW_CONSTANTS(3, rows, 96);
    r->m_jtag_constants = new PGMIO_JTAG_CONSTANTS(4, 32, 1180, nullptr, 1181);
    // The slot is emptied before it is given a new array, since the old one would otherwise be
    // leaked. Deleting a null slot does nothing.
    delete r->m_jtag_constants->m_instr_set[5];
    r->m_jtag_constants->m_instr_set[5] = new PGM_BIT_ARRAY(10, 0);
    r->m_jtag_constants->m_instr_set[5]->data()[0] = 0x06;
    delete r->m_jtag_constants->m_instr_set[7];
    r->m_jtag_constants->m_instr_set[7] = nullptr;  // a slot without a code
    // Negative numbers are mixed in to check that signed members keep their sign, and the mask
    // list has two entries to check its order.
    r->m_device_constants =
        new PGMIO_DEVICE_CONSTANTS(3, -2, true, false, 40, 8, 1, 2, 3, 4, 5, 6, 7, -8, 9,
                                   new std::vector<PGMIO_GIA_MASK>{PGMIO_GIA_MASK(4, 0xF0), PGMIO_GIA_MASK(8, 0x0F)});
    r->m_exception_list = list_of<PGMIO_PCF_EXCEP>({new PGMIO_PCF_EXCEP(3, 4, 0xFF00, 0x1234)});
    r->m_jedec_list = list_of<PGMIO_PCF_JEDEC>({new PGMIO_PCF_JEDEC(1, 2, 3, 4, 5, 0x80000000u)});
    r->m_sequence = new std::uint16_t[4]{9, 8, 7, static_cast<std::uint16_t>(seed)};
    // The two entries use both ways of giving the value: a plain number, and a byte array made
    // with new[].
    r->m_options_list =
        list_of<PGMIO_PCF_OPTIONS>({new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPT_DATA_WIDTH, 0x100, 12, true, 0x0F, 3),
                                    new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPT_PROG_RES, 0x200, 9, false,
                                                          new std::uint8_t[2]{0xAB, 0x01}, 0xFF, 0xFFFF)});
    // The size passed is the edge of a square table, so 2 stands for 2 * 2 = 4 values.
    // expect_same_record squares the stored size in the same way.
    const std::int32_t table[4] = {-1, 2, 3, -4};
    r->set_data_position_table(table, 2);
    r->m_size_of_shift_register = -7;
    // Covers a list with several numbers, an empty one and one with a single number. The maps are
    // compared as a whole, so a key whose list is empty must come back as well.
    r->m_pgmio_ptag_list_map = {{"pof", {1, 2, 3}}, {"sof", {}}, {"jam", {static_cast<std::uint16_t>(seed)}}};
    r->m_prog_mode_mask = 0x8000001Fu;
    r->m_virtual_prog_mode_mask = 0x40;
    r->m_pfg_file_mask = 0x1001;
    r->m_1532_compliant = true;
    r->m_enable_f2p = false;
    r->m_cmp_supported = true;
    r->m_usercode_list = list_of<PGMIO_USERCODE_INFO>({new PGMIO_USERCODE_INFO(1, 2, 3, 4)});
    // The first entry has a count that matches its three-element array, the second a count of -1
    // with no array.
    r->m_dreskan_constants = list_of<PGMIO_DRESKAN_CONSTANTS>(
        {new PGMIO_DRESKAN_CONSTANTS(0x1F0000, 0x1FFFFF, 3, new std::uint32_t[3]{0, 0x10000, 0x20000}, 0x17),
         new PGMIO_DRESKAN_CONSTANTS(1, 2, -1, nullptr, 3)});
    const std::uint32_t siid[2] = {0x89, 0x227E};
    r->m_cfi_constants = list_of<PGMIO_CFI_CONSTANTS>({new PGMIO_CFI_CONSTANTS(
        siid, "parallel flash 1G", 10, 20, 30, 40, true, 512, false, 1024, 64, 8, 2112, 5, true, false)});
    // The count is set ahead of set_eram_locations, which is given a pointer but no length.
    r->m_n_eram_locations = 2;
    const PGMIO_ERAM_LOCATIONS eram[2] = {
        PGMIO_ERAM_LOCATIONS(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, true, PGMIO_PCF_ERAM),
        PGMIO_ERAM_LOCATIONS(11, 12, 13, 14, 15, 16, 17, 18, 19, 20, false, PGMIO_PCF_LUTRAM)};
    r->set_eram_locations(eram);
    r->m_n_option_bits = 512;
    r->m_jtag_idcode = 0x020F10DDu;
    // The mask leaves out the top four bits, which hold the version in a JTAG IDCODE.
    r->m_jtag_idmask = 0x0FFFFFFFu;
    r->m_asc_info = new PGMIO_ASC_INFO((1u << 14) | (1u << 18), 256, 0x1000, 0x18, 0x1C);
    // The map covers three shapes: a stage with an address list, a stage whose list is null, and a
    // row (9) that has no stage list at all.
    PGMIO_K4_CRAM_MAP map;
    map[5] = list_of<PGMIO_K4_II_STAGE>(
        {new PGMIO_K4_II_STAGE(7, list_of<PGMIO_K4_I_STAGE_ADDR>({new PGMIO_K4_I_STAGE_ADDR(1, 2, 3, true)})),
         new PGMIO_K4_II_STAGE(8, nullptr)});
    map[9] = nullptr;
    const std::uint16_t spare[2] = {100, 200};
    r->m_redundancy_info = new PGMIO_ARM_REDUNDANCY(&map, 2, spare);
    // Frees the lists and stages built for the local map. This is correct as long as the
    // redundancy object made above holds copies of them and not these pointers.
    for (auto& [row, list] : map) {
        // Row 9 has a null list, which the inner loop must not dereference.
        if (!list) continue;
        for (PGMIO_K4_II_STAGE* stage : *list) delete stage;
        delete list;
    }
    // The counts and indexes run through distinct numbers from 21 to 33, so that two members
    // exchanged in the stored order would be caught.
    auto* brv = new PGMIO_BREVAKO_CONSTANTS();
    brv->m_n_cols = 21;
    brv->m_n_rows = 22;
    brv->m_n_long_cols = 23;
    brv->m_n_words_per_short_col = 24;
    brv->m_n_words_per_long_col = 25;
    brv->m_n_bits_per_shift = 26;
    brv->m_n_error_verify_bits = 27;
    brv->m_n_cff_bits = 28;
    brv->m_total_unvm_size = 0x2000;
    brv->m_unvm_start_addr = 0x3000;
    brv->m_cff_bit_index = 29;
    brv->m_addr_reg_length = 30;
    brv->m_program_done_index = 31;
    brv->m_security_index = 32;
    brv->m_test_security_index = 33;
    brv->m_n_siid = 2;
    brv->m_n_siid_bits = 12;
    // The 12 bits declared above need two bytes, 8 + 4, and 0x0F fills just four bits of the
    // second.
    brv->m_siid = new std::uint8_t[2]{0x12, 0x0F};
    brv->m_siid_type = new std::uint8_t[2]{1, 2};
    r->m_brv_constants = brv;
    // Three arrays of two elements go with the count 2, and each one is allocated separately with
    // new[].
    r->set_internal_flash_constants(new PGMIO_INTERNAL_FLASH_CONSTANTS(
        2, new std::uint32_t[2]{1, 2}, new std::uint32_t[2]{0x1000, 0x2000}, new std::uint32_t[2]{0, 0x1000}));
    const std::int32_t lutram[3] = {-3, 0, 7};
    r->set_lutram_map_offset(3, lutram);
    // Two segments come with four words, so two for each, and with one flag per segment. The
    // largest 32-bit value is among them to test the full range.
    const std::uint32_t iocsr[4] = {0, 100, 200, 0xFFFFFFFFu};
    const bool continuity[2] = {true, false};
    r->set_soc_iocsr_infos(2, iocsr, continuity);
    // The mask belongs to the caller and may be shared by several records, so it must outlive them
    // all.
    r->set_preservation_info(preservation);
    return r;
}

// Nothing set but two empty lists (which must stay lists).
inline PGMIO_PCF_FILE_INFO* make_empty_record()
{
    auto* r = new PGMIO_PCF_FILE_INFO();
    r->m_data_fields = new std::vector<PGMIO_PCF_FIELD*>();
    r->m_options_list = new std::vector<PGMIO_PCF_OPTIONS*>();
    return r;
}

// Every persisted class: a full record, an empty one and a second full one
// that shares the first one's preservation mask.
inline PGMIO_PCF_ENTRY* make_every_class_entry(PGMIO_PRESERVATION_INFO* preservation)
{
    auto* entry = new PGMIO_PCF_ENTRY();
    // The seeds 1 and 2 make the full records differ, so records read back in the wrong order are
    // noticed. The empty one between them checks that missing parts of one record do not disturb
    // the next.
    entry->insert_pcf_file_info(new PGMIO_PCF_FILE_INFO_LIST{make_full_record(1, preservation), make_empty_record(),
                                                             make_full_record(2, preservation)});
    return entry;
}

// The preservation masks the records of a list point at (not owned by them).
inline std::set<PGMIO_PRESERVATION_INFO*> preservation_infos(const PGMIO_PCF_FILE_INFO_LIST* list)
{
    // A set keeps each address once. Two records that share a mask give one element, while a
    // reader that made a separate copy for each would give two. The golden test relies on this for
    // its count and for deleting each mask exactly once.
    std::set<PGMIO_PRESERVATION_INFO*> found;
    if (!list) return found;
    for (const PGMIO_PCF_FILE_INFO* info : *list)
        if (info && info->get_preservation_info()) found.insert(info->get_preservation_info());
    return found;
}

// Compares the objects and not their addresses, and calls eq when both pointers are set. A failed
// ASSERT returns from this helper alone, so the caller carries on and must not assume that the
// pointers match.
template <class T, class EQ>
void expect_same_ptr(const T* got, const T* want, EQ eq, const std::string& where)
{
    ASSERT_EQ(got == nullptr, want == nullptr) << where;
    if (got) {
        EXPECT_TRUE(eq(*got, *want)) << where;
    }
}

// The sizes must agree before the lists are indexed together. Each pair goes through
// expect_same_ptr, so a null element is allowed where the other list has one too.
template <class T, class EQ>
void expect_same_list(const std::vector<T*>* got, const std::vector<T*>* want, EQ eq, const std::string& where)
{
    ASSERT_EQ(got == nullptr, want == nullptr) << where;
    if (!got) return;
    ASSERT_EQ(got->size(), want->size()) << where;
    for (std::size_t i = 0; i < got->size(); ++i)
        expect_same_ptr((*got)[i], (*want)[i], eq, where + "[" + std::to_string(i) + "]");
}

// The length n comes from the expected record, and got must have at least that many elements.
// Callers therefore compare the stored counts first, although a mismatch there does not stop them.
template <class T>
void expect_same_array(const T* got, const T* want, std::size_t n, const std::string& where)
{
    if (n == 0) return;  // an empty array may come back missing
    ASSERT_EQ(got == nullptr, want == nullptr) << where;
    if (!got) return;
    for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(got[i] == want[i]) << where << "[" << i << "]";
}

// Field by field: values, presence of every owned object and list, and the
// contents of each.
inline void expect_same_record(const PGMIO_PCF_FILE_INFO& got, const PGMIO_PCF_FILE_INFO& want,
                               const std::string& where)
{
    // Some classes are compared with operator== and others with an equals method. These two
    // generic lambdas let the helpers below serve both kinds.
    auto eq = [](const auto& a, const auto& b) { return a == b; };
    auto equals = [](const auto& a, const auto& b) { return a.equals(b); };
// The macro adds the member's name to the message, so a failure shows which field differs. EXPECT
// lets the remaining fields be checked as well.
#define PCF_SAME(member) EXPECT_EQ(got.member, want.member) << where << " " #member
    PCF_SAME(m_n_fields);
    PCF_SAME(m_n_sid_values);
    PCF_SAME(m_n_exceptions);
    PCF_SAME(m_n_jedec_fields);
    PCF_SAME(m_sid_length);
    PCF_SAME(m_sequence_length);
    PCF_SAME(m_flags);
    PCF_SAME(m_data_position_table_size);
    PCF_SAME(m_size_of_shift_register);
    PCF_SAME(m_pgmio_ptag_list_map);
    PCF_SAME(m_prog_mode_mask);
    PCF_SAME(m_virtual_prog_mode_mask);
    PCF_SAME(m_pfg_file_mask);
    PCF_SAME(m_1532_compliant);
    PCF_SAME(m_enable_f2p);
    PCF_SAME(m_cmp_supported);
    PCF_SAME(m_n_eram_locations);
    PCF_SAME(m_n_option_bits);
    PCF_SAME(m_jtag_idcode);
    PCF_SAME(m_jtag_idmask);
    PCF_SAME(m_n_lutram_map);
    PCF_SAME(m_n_soc_iocsr_segment_count);
#undef PCF_SAME
    expect_same_list(got.m_data_fields, want.m_data_fields, eq, where + " m_data_fields");
    // The words form one flat array, so its length is the number of IDs times the ID length, 2 * 3
    // = 6 for a full record. The cast comes first so that the multiplication is done in size_t.
    expect_same_array(got.m_sid_values, want.m_sid_values,
                      static_cast<std::size_t>(want.m_n_sid_values) * want.m_sid_length, where + " m_sid_values");
    expect_same_array(got.m_parameters, want.m_parameters, want.m_n_sid_values, where + " m_parameters");
    expect_same_ptr(got.m_f2p_constants, want.m_f2p_constants, equals, where + " m_f2p_constants");
    expect_same_ptr(got.m_spare_row_constants, want.m_spare_row_constants, eq, where + " m_spare_row_constants");
    expect_same_ptr(got.m_jtag_constants, want.m_jtag_constants, equals, where + " m_jtag_constants");
    expect_same_ptr(got.m_device_constants, want.m_device_constants, equals, where + " m_device_constants");
    // Both pointers are tested again because a mismatch found by expect_same_ptr does not leave
    // this function. The check tells a missing mask list from one that is present.
    if (got.m_device_constants && want.m_device_constants) {
        EXPECT_EQ(got.m_device_constants->m_gia_mask_list == nullptr,
                  want.m_device_constants->m_gia_mask_list == nullptr)
            << where;
    }
    expect_same_list(got.m_exception_list, want.m_exception_list, eq, where + " m_exception_list");
    expect_same_list(got.m_jedec_list, want.m_jedec_list, eq, where + " m_jedec_list");
    expect_same_array(got.m_sequence, want.m_sequence, want.m_sequence_length, where + " m_sequence");
    expect_same_list(got.m_options_list, want.m_options_list, equals, where + " m_options_list");
    // A size of zero or less means no table. Without the test, a negative value would turn into a
    // huge size_t.
    const std::size_t n =
        want.m_data_position_table_size > 0 ? static_cast<std::size_t>(want.m_data_position_table_size) : 0;
    expect_same_array(got.m_data_position_table, want.m_data_position_table, n * n, where + " m_data_position_table");
    expect_same_list(got.m_usercode_list, want.m_usercode_list, eq, where + " m_usercode_list");
    expect_same_list(got.m_dreskan_constants, want.m_dreskan_constants, equals, where + " m_dreskan_constants");
    expect_same_list(got.m_cfi_constants, want.m_cfi_constants, equals, where + " m_cfi_constants");
    expect_same_array(got.m_eram_locations, want.m_eram_locations, want.m_n_eram_locations,
                      where + " m_eram_locations");
    expect_same_ptr(got.m_asc_info, want.m_asc_info, eq, where + " m_asc_info");
    // This ASSERT leaves expect_same_record itself, so the dereferences below are reached with
    // both pointers set or both null.
    ASSERT_EQ(got.m_redundancy_info == nullptr, want.m_redundancy_info == nullptr) << where;
    if (got.m_redundancy_info) {
        const PGMIO_ARM_REDUNDANCY& a = *got.m_redundancy_info;
        const PGMIO_ARM_REDUNDANCY& b = *want.m_redundancy_info;
        EXPECT_EQ(a.m_n_spare_rows, b.m_n_spare_rows) << where;
        // Goes over all four slots and not just the number in use, so the unused ones must match
        // too.
        for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(a.m_spare_rows[i], b.m_spare_rows[i]) << where;
        // With equal sizes, finding every expected row in the other map is enough to show that
        // both have the same rows.
        ASSERT_EQ(a.m_k4_cram_map.size(), b.m_k4_cram_map.size()) << where;
        for (const auto& [row, list] : b.m_k4_cram_map) {
            // Stops before at(), which would throw for a row that is missing.
            ASSERT_TRUE(a.m_k4_cram_map.count(row)) << where << " row " << row;
            // A row without a stage list passes when it is null on both sides, as with row 9 of a
            // full record.
            expect_same_list(a.m_k4_cram_map.at(row), list, equals, where + " cram row " + std::to_string(row));
        }
    }
    expect_same_ptr(got.m_brv_constants, want.m_brv_constants, equals, where + " m_brv_constants");
    expect_same_ptr(got.m_internal_flash_constant, want.m_internal_flash_constant, equals,
                    where + " m_internal_flash_constant");
    expect_same_array(got.m_lutram_map_offset, want.m_lutram_map_offset, want.m_n_lutram_map,
                      where + " m_lutram_map_offset");
    expect_same_list(got.m_soc_iocsr_infos, want.m_soc_iocsr_infos, eq, where + " m_soc_iocsr_infos");
    // Compares the contents, since a mask read from an archive has another address. Whether two
    // records still share one mask is seen from preservation_infos.
    expect_same_ptr(got.m_strict_preservation_info, want.m_strict_preservation_info, eq,
                    where + " m_strict_preservation_info");
    // Runs the record's own equals as well, so that it is tested against the field-by-field result
    // above.
    EXPECT_TRUE(got.equals(want)) << where;
}

// Checks the lists pairwise in order, so a changed order counts as a difference. The lists
// themselves may not be null, and neither may their elements, which are dereferenced without a
// test.
inline void expect_same_list_of_records(const PGMIO_PCF_FILE_INFO_LIST* got, const PGMIO_PCF_FILE_INFO_LIST* want,
                                        const std::string& where)
{
    ASSERT_NE(got, nullptr) << where;
    ASSERT_NE(want, nullptr) << where;
    ASSERT_EQ(got->size(), want->size()) << where;
    for (std::size_t i = 0; i < got->size(); ++i)
        expect_same_record(*got->at(i), *want->at(i), where + " record " + std::to_string(i));
}

}  // namespace PCF_PERSIST_TEST
