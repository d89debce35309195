// The persistence bindings of the record classes: round trips, the counts
// that other fields fix, damaged segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pcf_persist_fixture.h"
#include "pgm_test_support.h"

namespace {

using namespace PCF_PERSIST_TEST;

template <class T>
std::vector<std::uint8_t> write_root(T* object)
{
    PDB_SEGMENT seg;
    seg.name("ptr");
    seg.root(object);
    return seg.bytes();
}

template <class T>
T* read_root(const std::vector<std::uint8_t>& bytes)
{
    PDB_SEGMENT seg(bytes, "test");
    T* object = nullptr;
    seg.root(object);
    return object;
}

// Hand-made segment content in the database's encoding (little-endian
// values at their width; a pointer is a tag byte, 1 = new object, followed
// by the class id; every object starts with its class id).
struct BYTES {
    std::vector<std::uint8_t> b;
    BYTES& u8(std::uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    BYTES& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
    BYTES& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16)); }
    BYTES& object(std::uint32_t class_id) { return u8(1).u32(class_id).u32(class_id); }
};

// What a read of damaged content gives: the database's read error.
template <class T>
std::string read_error_of(const std::vector<std::uint8_t>& bytes)
{
    try {
        delete read_root<T>(bytes);
    } catch (const PDB_EXCEPTION& e) {
        EXPECT_EQ(e.get_errc(), PDB_CORRUPT_ERRC) << e.what();
        return e.what();
    }
    return "";
}

TEST(PcfBindings, RecordsRoundTripFieldByField)
{
    PGMIO_PRESERVATION_INFO preservation(20);
    preservation.m_option_reg_mask[1] = 0x5A;
    struct CASE {
        const char* name;
        std::unique_ptr<PGMIO_PCF_FILE_INFO> record;
    } cases[] = {
        {"full", std::unique_ptr<PGMIO_PCF_FILE_INFO>(make_full_record(3, &preservation))},
        {"empty", std::unique_ptr<PGMIO_PCF_FILE_INFO>(make_empty_record())},
        {"default", std::make_unique<PGMIO_PCF_FILE_INFO>()},
    };
    for (const CASE& c : cases) {
        std::unique_ptr<PGMIO_PCF_FILE_INFO> back(read_root<PGMIO_PCF_FILE_INFO>(write_root(c.record.get())));
        ASSERT_NE(back, nullptr) << c.name;
        expect_same_record(*back, *c.record, c.name);
        delete back->get_preservation_info();  // the records never own it
    }
}

TEST(PcfBindings, EmptyListsStayListsAndMissingObjectsStayMissing)
{
    std::unique_ptr<PGMIO_PCF_FILE_INFO> empty(make_empty_record());
    std::unique_ptr<PGMIO_PCF_FILE_INFO> back(read_root<PGMIO_PCF_FILE_INFO>(write_root(empty.get())));
    ASSERT_NE(back->m_data_fields, nullptr);
    EXPECT_TRUE(back->m_data_fields->empty());
    ASSERT_NE(back->m_options_list, nullptr);
    EXPECT_TRUE(back->m_options_list->empty());
    EXPECT_EQ(back->m_exception_list, nullptr);
    EXPECT_EQ(back->m_f2p_constants, nullptr);
    EXPECT_EQ(back->m_jtag_constants, nullptr);
    EXPECT_EQ(back->m_redundancy_info, nullptr);
    EXPECT_EQ(back->m_strict_preservation_info, nullptr);

    // A JTAG record without an instruction table, a slot without a code.
    PGMIO_JTAG_CONSTANTS no_table;
    std::unique_ptr<PGMIO_JTAG_CONSTANTS> jtag(read_root<PGMIO_JTAG_CONSTANTS>(write_root(&no_table)));
    EXPECT_EQ(jtag->m_instr_set, nullptr);
    std::unique_ptr<PGMIO_PCF_FILE_INFO> full(make_full_record(1, nullptr));
    std::unique_ptr<PGMIO_JTAG_CONSTANTS> table(read_root<PGMIO_JTAG_CONSTANTS>(write_root(full->m_jtag_constants)));
    ASSERT_NE(table->m_instr_set, nullptr);
    EXPECT_EQ(table->m_instr_set[7], nullptr);
    ASSERT_NE(table->m_instr_set[5], nullptr);
    EXPECT_EQ(table->m_instr_set[5]->n_bits(), 10u);
    EXPECT_EQ(table->m_instr_set[5]->data()[0], 0x06);
}

TEST(PcfBindings, SixSiliconIdWordsAndTwoParameterBlocksAreHandedOver)
{
    std::unique_ptr<PGMIO_PCF_FILE_INFO> record(make_full_record(5, nullptr));
    ASSERT_EQ(record->m_n_sid_values, 2);
    ASSERT_EQ(record->m_sid_length, 3);
    const std::vector<std::uint8_t> with = write_root(record.get());

    std::unique_ptr<PGMIO_PCF_FILE_INFO> back(read_root<PGMIO_PCF_FILE_INFO>(with));
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(back->m_sid_values[i], record->m_sid_values[i]) << i;
    for (unsigned i = 0; i < 2; ++i) EXPECT_EQ(back->m_parameters[i], record->m_parameters[i]) << i;

    // Without the two arrays the record is shorter by exactly six u16 words
    // and two parameter objects (class id, u32 flags, 115 u16 settings).
    PGMIO_PCF_FILE_INFO copy(*record);
    delete[] copy.m_sid_values;
    copy.m_sid_values = nullptr;
    delete[] copy.m_parameters;
    copy.m_parameters = nullptr;
    const std::vector<std::uint8_t> without = write_root(&copy);
    EXPECT_EQ(with.size() - without.size(), 6u * 2u + 2u * (4u + 4u + 115u * 2u));
}

TEST(PcfBindings, SharedPreservationMaskComesBackShared)
{
    PGMIO_PRESERVATION_INFO preservation(16);
    std::unique_ptr<PGMIO_PCF_ENTRY> entry(make_every_class_entry(&preservation));
    std::unique_ptr<PGMIO_PCF_ENTRY> back(read_root<PGMIO_PCF_ENTRY>(write_root(entry.get())));
    const auto masks = preservation_infos(back->m_file_info);
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(back->m_file_info->at(0)->get_preservation_info(), back->m_file_info->at(2)->get_preservation_info());
    EXPECT_EQ(back->m_file_info->at(1)->get_preservation_info(), nullptr);
    expect_same_list_of_records(back->m_file_info, entry->m_file_info, "entry");
    for (PGMIO_PRESERVATION_INFO* mask : masks) delete mask;
}

// The second of two equal objects turned into a reference to the first (as
// a writer that stored one object twice would have made it): every pointer
// that owns its object refuses it, and the read leaves nothing allocated.
std::vector<std::uint8_t> second_copy_as_reference(const std::vector<std::uint8_t>& bytes,
                                                   const std::vector<std::uint8_t>& copy, std::uint32_t index)
{
    auto first = std::search(bytes.begin(), bytes.end(), copy.begin(), copy.end());
    EXPECT_NE(first, bytes.end());
    auto second = std::search(first + 1, bytes.end(), copy.begin(), copy.end());
    EXPECT_NE(second, bytes.end());
    if (second == bytes.end()) return bytes;
    std::vector<std::uint8_t> out(bytes.begin(), second);
    const std::vector<std::uint8_t> reference = BYTES().u8(2).u32(index).b;
    out.insert(out.end(), reference.begin(), reference.end());
    out.insert(out.end(), second + static_cast<std::ptrdiff_t>(copy.size()), bytes.end());
    return out;
}

TEST(PcfBindings, AnObjectStoredOnceAndReferredToAgainIsAReadError)
{
    // Two instruction slots of one JTAG record (the record is object 0, the
    // code of slot 5 object 1).
    std::unique_ptr<PGMIO_PCF_FILE_INFO> full(make_full_record(1, nullptr));
    PGMIO_JTAG_CONSTANTS* jtag = full->m_jtag_constants;
    delete jtag->m_instr_set[6];
    jtag->m_instr_set[6] = new PGM_BIT_ARRAY(*jtag->m_instr_set[5]);
    const auto jtag_bytes = second_copy_as_reference(write_root(jtag), write_root(jtag->m_instr_set[5]), 1);
    EXPECT_NE(read_error_of<PGMIO_JTAG_CONSTANTS>(jtag_bytes).find("owning pointer"), std::string::npos);

    // One data field listed twice in a record (the record is object 0, its
    // first field object 1).
    std::unique_ptr<PGMIO_PCF_FILE_INFO> fields(make_empty_record());
    fields->m_data_fields->push_back(new PGMIO_PCF_FIELD(1, 2, 3, 4, 5, 6, 7));
    fields->m_data_fields->push_back(new PGMIO_PCF_FIELD(1, 2, 3, 4, 5, 6, 7));
    const auto field_bytes =
        second_copy_as_reference(write_root(fields.get()), write_root((*fields->m_data_fields)[0]), 1);
    EXPECT_NE(read_error_of<PGMIO_PCF_FILE_INFO>(field_bytes).find("owning pointer"), std::string::npos);

    // One record listed twice in an entry (the entry is object 0, its first
    // record object 1).
    PGMIO_PCF_ENTRY entry;
    entry.insert_pcf_file_info(
        new PGMIO_PCF_FILE_INFO_LIST{make_full_record(3, nullptr), make_full_record(3, nullptr)});
    const auto entry_bytes = second_copy_as_reference(write_root(&entry), write_root((*entry.m_file_info)[0]), 1);
    EXPECT_NE(read_error_of<PGMIO_PCF_ENTRY>(entry_bytes).find("owning pointer"), std::string::npos);
}

TEST(PcfBindings, CountsThatOtherFieldsFixAreChecked)
{
    const std::uint32_t jtag_id = 0x7BA8880E;
    auto jtag = [&](std::uint32_t count) {
        BYTES b;
        b.object(jtag_id).u32(4).u32(32).u32(1).u32(2).u32(count);
        for (std::uint32_t i = 0; i < count; ++i) b.u8(0);  // null slots
        return b.b;
    };
    struct CASE {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool good;
    } cases[] = {
        {"67 instruction slots", jtag(67), true},
        {"no instruction table", jtag(0), true},
        {"5 instruction slots", jtag(5), false},
        {"68 instruction slots", jtag(68), false},
    };
    for (const CASE& c : cases) {
        if (c.good) {
            std::unique_ptr<PGMIO_JTAG_CONSTANTS> back;
            EXPECT_NO_THROW(back.reset(read_root<PGMIO_JTAG_CONSTANTS>(c.bytes))) << c.name;
        } else {
            EXPECT_NE(read_error_of<PGMIO_JTAG_CONSTANTS>(c.bytes).find("n == cn"), std::string::npos) << c.name;
        }
    }

    // The padding arrays hold m_cb_data_width words, stored after them.
    PGMIO_F2P_CONSTANTS f2p(1, 2, 3, 4, "CFG", 5, 6, 4);
    std::vector<std::uint8_t> bytes = write_root(&f2p);
    std::unique_ptr<PGMIO_F2P_CONSTANTS> good(read_root<PGMIO_F2P_CONSTANTS>(bytes));
    EXPECT_TRUE(good->equals(f2p));
    bytes[bytes.size() - 4] = 3;  // m_cb_data_width is the last field
    EXPECT_NE(read_error_of<PGMIO_F2P_CONSTANTS>(bytes).find("n == cn"), std::string::npos);
}

TEST(PcfBindings, CountsAreCappedByTheBytesThatRemain)
{
    // An internal-flash record announcing a billion blocks in a few bytes.
    BYTES flash;
    flash.object(0x03F03ADD).u32(0x3FFFFFF0).u32(0x3FFFFFF0).u32(1).u32(2);
    EXPECT_FALSE(read_error_of<PGMIO_INTERNAL_FLASH_CONSTANTS>(flash.b).empty());

    // A record whose data-field list claims more entries than remain.
    std::unique_ptr<PGMIO_PCF_FILE_INFO> record(make_empty_record());
    std::vector<std::uint8_t> bytes = write_root(record.get());
    // Tag, class id, class id, seven u16 counts, then the list's tag and count.
    const std::size_t count_at = 1 + 4 + 4 + 7 * 2 + 1;
    ASSERT_EQ(bytes[count_at], 0u);
    bytes[count_at + 3] = 0x20;
    EXPECT_FALSE(read_error_of<PGMIO_PCF_FILE_INFO>(bytes).empty());
}

TEST(PcfBindings, DuplicateMapKeysAreReadErrors)
{
    auto redundancy = [](std::uint16_t first, std::uint16_t second) {
        BYTES b;
        b.object(0x446D92AF).u32(2).u16(first).u8(0).u16(second).u8(0);
        for (int i = 0; i < 8; ++i) b.u8(0);  // m_spare_rows
        b.u8(0);                              // m_n_spare_rows
        return b.b;
    };
    std::unique_ptr<PGMIO_ARM_REDUNDANCY> good(read_root<PGMIO_ARM_REDUNDANCY>(redundancy(5, 6)));
    EXPECT_EQ(good->m_k4_cram_map.size(), 2u);
    EXPECT_NE(read_error_of<PGMIO_ARM_REDUNDANCY>(redundancy(5, 5)).find("duplicate map key"), std::string::npos);
}

TEST(PcfBindings, AnyTruncationIsAReadErrorThatLeavesNothingBehind)
{
    PGMIO_PRESERVATION_INFO preservation(16);
    std::unique_ptr<PGMIO_PCF_ENTRY> entry(make_every_class_entry(&preservation));
    const std::vector<std::uint8_t> bytes = write_root(entry.get());
    // Every cut must fail cleanly (the sanitizers see any leak or double
    // release of the undone objects).
    for (std::size_t cut = 0; cut < bytes.size(); cut += 3) {
        const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(read_error_of<PGMIO_PCF_ENTRY>(part).empty()) << "cut at " << cut;
    }
}

}  // namespace
