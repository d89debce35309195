// The programming-record classes: computed getters, checked setters and
// constructors, and deep copies.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pcfgen_text.h"
#include "pgm_test_support.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

using PGM_TEST::InternalError;
using PGM_TEST::InternalErrorTrap;

// A record from the text form (the tests own it).
std::unique_ptr<PGMIO_PCF_FILE_INFO> record_from_text(const std::string& body)
{
    // The parser hands back a list of records holding raw pointers, so whatever it returns must be
    // taken over or deleted by the caller.
    std::vector<PCFGEN_RECORD> records;
    std::string error;
    // The body is wrapped into a single record here, so callers pass only the statements. The
    // added newline before "end" lets a body go without its own last newline.
    const bool ok = PCFGEN_TEXT::parse("record\n" + body + "\nend\n", "test", records, error);
    EXPECT_TRUE(ok) << error;
    // A failed parse has already been noted as a test failure; the null result lets the caller
    // stop with ASSERT_TRUE before it uses the record.
    if (!ok) return nullptr;
    // Only the first record is returned. Further ones would exist if the body itself closed a
    // record and opened another, and they are deleted on the next line because nobody else holds
    // them.
    std::unique_ptr<PGMIO_PCF_FILE_INFO> info(records[0].info);
    for (std::size_t i = 1; i < records.size(); ++i) delete records[i].info;
    return info;
}

// Runs the action and returns the condition text of the internal error it raises, or an empty
// string when it raises none. An empty result therefore means "accepted" in the checks below.
// Exceptions of other types are not caught and reach the test framework.
std::string condition_of(const std::function<void()>& action)
{
    // Declared outside the try block so that the trap covers the whole action and is still in
    // place while the handler copies the condition.
    InternalErrorTrap trap;
    try {
        action();
    } catch (const InternalError& e) {
        return e.condition;
    }
    return "";
}

// The bit count is put together from the first field: columns are the low 16 bits and rows the
// high 16 bits. For 0x0010 columns and 0x0002 rows that is 2 * 65536 + 16 = 131088. In the 64-bit
// form, flags of 0x1000 move the value up by 32 bits, while 0x1001 leaves it in place.
TEST(PcfRecord, DeviceBitCountFromFirstField)
{
    struct CASE {
        std::uint16_t n_cols, n_rows, flags;
        std::uint32_t bits32;
        std::uint64_t bits64;
    } cases[] = {
        {0x0010, 0x0002, 0, 131088u, 131088u},
        {0x0010, 0x0002, 0x1000, 131088u, 131088ull << 32},
        {0x0000, 0x0001, 0x1001, 65536u, 65536u},
        // 2^31 bits stay 2^31 (no sign extension).
        {0x0000, 0x8000, 0, 0x80000000u, 0x80000000ull},
    };
    for (const CASE& c : cases) {
        PGMIO_PCF_FILE_INFO info;
        // The list and its field are handed to the record; the test deletes neither of them
        // afterwards.
        info.set_pcf_field_list(
            new std::vector<PGMIO_PCF_FIELD*>{new PGMIO_PCF_FIELD(3, 4, c.n_cols, c.n_rows, 0, c.flags, 0)});
        // The call without an argument gives the plain 32-bit value whatever the flags are, so
        // only the 64-bit expectation differs in the second case.
        EXPECT_EQ(info.get_device_bit_count(), c.bits32);
        EXPECT_EQ(info.get_device_bit_count(true), c.bits64);
    }
    // Without a field list there is nothing to compute from, and the getter must raise an internal
    // error instead of returning 0. Only the fact that it is raised is checked, not its wording.
    PGMIO_PCF_FILE_INFO empty;
    EXPECT_FALSE(condition_of([&] { empty.get_device_bit_count(); }).empty());
}

// Pins what callers get from a record nobody has filled: a null field list, a zero register size
// and an empty tag list, none of which raises an error.
TEST(PcfRecord, DefaultRecordAndAccessorsOfSimpleFields)
{
    PGMIO_PCF_FILE_INFO info;
    EXPECT_TRUE(info.get_enable_f2p());
    EXPECT_FALSE(info.compression_supported());
    EXPECT_EQ(info.get_data_fields(), nullptr);
    EXPECT_EQ(info.get_size_of_option_register(), 0u);
    // The value -100 stands for "no such position"; a lookup past the end of a filled table gives
    // the same result.
    EXPECT_EQ(info.get_data_position(1, 1), -100);
    EXPECT_TRUE(info.get_ptag_list("pof").empty());
    // The two masks are set in one call but kept apart; different values show that the getters are
    // not mixed up.
    info.set_prog_mode_mask(0x81, 0x4);
    EXPECT_EQ(info.get_prog_mode_mask(), 0x81u);
    EXPECT_EQ(info.get_virtual_prog_mode_mask(), 0x4u);
}

// The first number of an entry is an exclusive upper bound. The lookup takes the first entry whose
// bound is greater than the index: 9 is below 10 and gives 0xA, whereas 10 is not and moves on to
// the entry with bound 20.
TEST(PcfRecord, GiaMaskSkipsEntriesNotAboveTheIndex)
{
    auto info = record_from_text(
        "device 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0\n"
        "gia_mask 10 0xA\ngia_mask 20 0xB\n");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->get_gia_mask(0), 0xAu);
    EXPECT_EQ(info->get_gia_mask(9), 0xAu);
    EXPECT_EQ(info->get_gia_mask(10), 0xBu);  // equal index: skipped
    // Index 20 is not below the last bound, so no entry is left and the lookup ends in an internal
    // error rather than a default mask.
    EXPECT_EQ(condition_of([&] { info->get_gia_mask(20); }), "invalid gia mask");
}

// The register size follows from the widths of the options, here 8 + 8 = 16 bits. Both the getter
// and the text parser insist on a multiple of 8.
TEST(PcfRecord, OptionRegisterSizeMustBeWholeBytes)
{
    auto info = record_from_text("option 1 0 8 0 0xFF 0\noption 2 8 8 0 0xFF 8\n");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->get_size_of_option_register(), 16u);
    // A register of 12 bits is refused.
    PGMIO_PCF_FILE_INFO odd;
    // Built through the setter so that the getter's own check is reached without passing the
    // parser. The widths 8 and 4 add up to 12 bits, which leaves a remainder of 4.
    odd.set_options_list(
        new std::vector<PGMIO_PCF_OPTIONS*>{new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPT_DATA_WIDTH, 0, 8, false, 0xFF, 0),
                                            new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPT_PROG_RES, 8, 4, false, 0xFF, 8)});
    EXPECT_EQ(condition_of([&] { odd.get_size_of_option_register(); }), "(size_of_option_register % 8) == 0");
    // The text form refuses it as well.
    std::vector<PCFGEN_RECORD> records;
    std::string error;
    // A single option of 12 bits is enough for the parser to refuse the record, and the message
    // has to name the size it found.
    EXPECT_FALSE(PCFGEN_TEXT::parse("record\noption 1 0 12 0 255 0\nend\n", "odd", records, error));
    EXPECT_NE(error.find("12 bits"), std::string::npos) << error;
}

// The values are stored row after row, and both indexes start at 1. With two values per row,
// position (2, 1) is the third value, 21; row 3 lies behind the table and gives -100.
TEST(PcfRecord, DataPositionTableCountsFromOne)
{
    auto info = record_from_text("data_position 2 11 12 21 22\n");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->get_data_position(1, 1), 11);
    EXPECT_EQ(info->get_data_position(1, 2), 12);
    EXPECT_EQ(info->get_data_position(2, 1), 21);
    EXPECT_EQ(info->get_data_position(2, 2), 22);
    EXPECT_EQ(info->get_data_position(3, 1), -100);
}

// Case is ignored on both sides: a list stored as "POF" is found as "pof", and one stored as "sof"
// is found as "Sof". The order of the tags is kept, and an unknown name gives an empty list, not
// an error.
TEST(PcfRecord, PacketTagListsAreFoundByLowerCaseName)
{
    auto info = record_from_text("ptag POF 1 2 17 8\nptag sof 5\n");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->get_ptag_list("POF"), (PGMIO_PTAG_LIST{1, 2, 17, 8}));
    EXPECT_EQ(info->get_ptag_list("pof"), (PGMIO_PTAG_LIST{1, 2, 17, 8}));
    EXPECT_EQ(info->get_ptag_list("Sof"), (PGMIO_PTAG_LIST{5}));
    EXPECT_TRUE(info->get_ptag_list("jic").empty());
}

TEST(PcfRecord, DefaultConfigurationDeviceRules)
{
    // The f2p statement carries the device name KRD64, which is the record's own answer when
    // nothing else decides.
    auto info = record_from_text("f2p 32 0x1234 0 64 KRD64 10 320 8\n");
    ASSERT_TRUE(info);
    // The name comes from one of three sources: a fixed name for some combinations of family and
    // scheme, the database name passed in, or the record's KRD64 when that name is empty. Family
    // 14 shows the precedence: KRDB is passed in, yet the fixed KRD4 is returned.
    struct CASE {
        std::uint32_t family, scheme;
        const char* database;
        const char* expected;
    } cases[] = {
        {6, 0, "", "KRD16"},  {57, 7, "KRDX", "KRDX"}, {64, 7, "", "KRD64"},    {8, 13, "", "KRDQ256"},
        {19, 3, "", "KRD16"}, {61, 7, "KRDA", "KRDA"}, {14, 0, "KRDB", "KRD4"}, {67, 7, "", "KRD64"},
        {1, 0, "", "KRD64"},  {1, 0, "KRDC", "KRDC"},
    };
    for (const CASE& c : cases) {
        std::string name;
        info->get_default_cfg_dev(c.family, c.scheme, name, c.database);
        EXPECT_EQ(name, c.expected) << "family " << c.family << " scheme " << c.scheme;
    }
}

TEST(PcfRecord, ConfigurationPromBlocks)
{
    // Blocks at 0x100, 0x200, 0x400 (doubled: 0x200, 0x400, 0x800).
    auto info = record_from_text("dreskan 7 0x300 0xFFF 0x100 0x200 0x400\ndreskan 9 0x10 0x20 0x8\n");
    ASSERT_TRUE(info);
    // An id of -1 selects the first entry. Any other id must match exactly, and one that is absent
    // raises an internal error instead of falling back to the first.
    EXPECT_EQ(info->get_dreskan_constants(-1)->m_siid, 7);
    EXPECT_EQ(info->get_dreskan_constants(9)->m_siid, 9);
    EXPECT_EQ(condition_of([&] { info->get_dreskan_constants(3); }), "Invalid Silicon ID");

    // The search is for a block strictly above the given address, so an address that is itself a
    // block start (0x200) moves on to the next one (0x400). Past the last block the result is
    // simply the address plus one.
    EXPECT_EQ(info->get_next_physical_flash_block(0), 0x200u);
    EXPECT_EQ(info->get_next_physical_flash_block(0x200), 0x400u);
    EXPECT_EQ(info->get_next_physical_flash_block(0x800), 0x801u);  // above the last block

    // The first argument picks the rule. For 69 the address must be one of the doubled block
    // starts, so 0x200 passes and 0x300 fails. For 40 the address 0x4000 passes although the
    // record has no such block, and for 10 even address 0 is refused.
    EXPECT_TRUE(info->check_for_flash_boundry(69, 0x200));
    EXPECT_FALSE(info->check_for_flash_boundry(69, 0x300));
    EXPECT_TRUE(info->check_for_flash_boundry(40, 0x4000));
    EXPECT_FALSE(info->check_for_flash_boundry(40, 0x4001));
    EXPECT_FALSE(info->check_for_flash_boundry(10, 0));

    // o = 0x300, t = 0xFFF.
    struct CASE {
        bool flag;
        std::uint32_t start, top, expected;
    } cases[] = {
        // d = 0x1000 = 4096 bytes -> 32768 bits -> 32720 bits -> 4090 bytes.
        {true, 0, 0xFFFFFFFF, 4090},
        // Blocks doubled 0x200 <= 0x300, 0x400 > 0x300: add 0x200 -> 0x1200 = 4608 (a multiple of 10? 4600).
        {false, 0, 0xFFFFFFFF, 4600},
        // top below o: top + (t - start + 1) + 1 = 0x100 + 0x1000 + 1 = 4353 -> 4350.
        {true, 0, 0x100, 4350},
        // top above o: top - start + 1 = 0x500 - 0x100 + 1 = 1025 -> 1020.
        {true, 0x100, 0x500, 1020},
    };
    // Each result is rounded down to whole groups of 80 bits, which is 10 bytes. For 4353 bytes:
    // 34824 bits hold 435 full groups, 34800 bits, or 4350 bytes. A change to the rounding would
    // therefore show up in all four cases.
    for (const CASE& c : cases)
        EXPECT_EQ(info->get_local_upd_page1_top_addr(c.flag, c.start, c.top), c.expected)
            << c.flag << " " << c.start << " " << c.top;
}

// The first number of each cfi statement is the key; the second is not used for the search.
// Without an argument the first entry is returned.
TEST(PcfRecord, CfiConstantsBySiliconId)
{
    auto info = record_from_text(
        "cfi 0x89 0x18 FLASH_A 1 2 3 4 1 64 0 0 0 0 0 0 0 0\n"
        "cfi 0x01 0x7E FLASH_B 1 2 3 4 1 64 1 0 0 0 0 0 0 0\n");
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->get_cfi_constants()->m_device_name, "FLASH_A");
    EXPECT_STREQ(info->get_cfi_constants(0x01)->m_device_name, "FLASH_B");
    EXPECT_EQ(condition_of([&] { info->get_cfi_constants(0x20); }), "Invalid Silicon ID");
}

TEST(PcfRecord, InternalFlashBlockInfo)
{
    auto info =
        record_from_text("internal_flash 8 64 0x0\ninternal_flash 2 0x1000 0x100\ninternal_flash 8 128 0x2000\n");
    ASSERT_TRUE(info);
    // Both outputs start at 1 so that the next checks prove they are written even when the index
    // is not found.
    std::uint32_t size = 1, address = 1;
    // Index 5 has no entry. The caller can tell this from the size 0 and the address 0xFFFFFFFF,
    // as no error is raised.
    info->get_internal_flash_constants()->get_block_info(5, size, address);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(address, 0xFFFFFFFFu);
    info->get_internal_flash_constants()->get_block_info(8, size, address);  // the later entry wins
    EXPECT_EQ(size, 128u);
    EXPECT_EQ(address, 0x2000u);
    // The record already holds constants from the text, and a second set is refused. The object
    // lives on the stack, so the setter must raise its error before taking hold of the pointer.
    PGMIO_INTERNAL_FLASH_CONSTANTS second;
    EXPECT_EQ(condition_of([&] { info->set_internal_flash_constants(&second); }), "m_internal_flash_constant == NULL");
}

// Each limit is tried on the last accepted value and the first refused one where both exist, for
// example index 7 and 8 or a name of 14 and 15 characters. The expected text is the checked
// condition itself, so rewording a condition in the classes also changes this table.
TEST(PcfRecord, CheckedConstructorsAndSetters)
{
    struct CASE {
        const char* name;
        std::function<void()> action;
        const char* condition;  // "" = accepted
    } cases[] = {
        {"f2p index 7",
         [] {
             PGMIO_F2P_CONSTANTS c;
             c.set_parallel_padding_data(7, 1);
         },
         ""},
        {"f2p index 8",
         [] {
             PGMIO_F2P_CONSTANTS c;
             c.set_pluven_cff_data(8, 1);
         },
         "index < m_cb_data_width"},
        {"cfg name 14", [] { PGMIO_F2P_CONSTANTS c(1, 2, 3, "ABCDEFGHIJKLMN", 1, 1, 8); }, ""},
        {"cfg name 15", [] { PGMIO_F2P_CONSTANTS c(1, 2, 3, "ABCDEFGHIJKLMNO", 1, 1, 8); }, "gen_strlen(cfg) < 15"},
        {"zero frames",
         [] {
             // A default object has no frames yet, and the getter refuses to hand out a zero
             // count.
             PGMIO_F2P_CONSTANTS c;
             c.get_n_frames();
         },
         "m_n_frames != 0"},
        {"4 spare rows",
         [] {
             std::uint16_t r[4] = {1, 2, 3, 4};
             PGMIO_ARM_REDUNDANCY a(nullptr, 4, r);
         },
         ""},
        {"5 spare rows",
         [] {
             std::uint16_t r[5] = {};
             PGMIO_ARM_REDUNDANCY a(nullptr, 5, r);
         },
         "n_spare_rows <= 4"},
        {"spare row index = count",
         [] {
             // Indexes run from 0, so with two spare rows only 0 and 1 are valid and 2 is already
             // outside.
             std::uint16_t r[2] = {};
             PGMIO_ARM_REDUNDANCY a(nullptr, 2, r);
             a.set_spare_row(2, 1);
         },
         "index < m_n_spare_rows"},
        {"flash count 0", [] { PGMIO_INTERNAL_FLASH_CONSTANTS f(0, nullptr, nullptr, nullptr); }, "count > 0"},
        {"null asc",
         [] {
             PGMIO_PCF_FILE_INFO i;
             i.set_asc_info(nullptr);
         },
         "asc_info != NULL"},
        {"null f2p",
         [] {
             PGMIO_PCF_FILE_INFO i;
             i.set_f2p_constants(nullptr);
         },
         "f2p_constants != NULL"},
        {"eram count 0",
         [] {
             PGMIO_PCF_FILE_INFO i;
             PGMIO_ERAM_LOCATIONS l;
             // The check is on the record's own count, which is still 0 in a new record. The count
             // has to be known before the table is handed over.
             i.set_eram_locations(&l);
         },
         "m_n_eram_locations > 0"},
        {"lutram count 0",
         [] {
             PGMIO_PCF_FILE_INFO i;
             std::int32_t v = 0;
             i.set_lutram_map_offset(0, &v);
         },
         "m_n_lutram_map > 0"},
    };
    // The action runs inside the helper, and the case name in the message tells which row of the
    // table failed.
    for (const CASE& c : cases) EXPECT_EQ(condition_of(c.action), c.condition) << c.name;
}

TEST(PcfRecord, PreservationMask)
{
    // The mask starts with all bits set and is rounded up to whole bytes: 9 bits need 2 bytes,
    // both 0xFF.
    EXPECT_EQ(PGMIO_PRESERVATION_INFO(9).m_option_reg_mask, (std::vector<std::uint8_t>{0xFF, 0xFF}));
    EXPECT_TRUE(PGMIO_PRESERVATION_INFO(0u).m_option_reg_mask.empty());

    PGMIO_PRESERVATION_INFO mask(16);
    // The third argument is the width of an option and the last one its first bit in the register.
    std::vector<PGMIO_PCF_OPTIONS*> options{new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPT_DATA_WIDTH, 0, 3, false, 0xFF, 2),
                                            new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPT_PROG_RES, 0, 4, false, 0xFF, 7)};
    mask.register_not_preserved_options(&options, {PGMIO_PCF_OPT_DATA_WIDTH});
    // Three bits from bit 2 on are cleared, bits 2 to 4: 0xFF without 0x1C is 0xE3. The other
    // option is in the list but not among the named types, so its bits stay set.
    EXPECT_EQ(mask.m_option_reg_mask, (std::vector<std::uint8_t>{0xE3, 0xFF}));
    mask.register_not_preserved_options(&options, {PGMIO_PCF_OPT_PROG_RES});
    // The calls add up, as the mask is not reset in between. Four bits from bit 7 on cross the
    // byte border: bit 7 of the first byte (0xE3 becomes 0x63) and bits 0 to 2 of the second (0xFF
    // becomes 0xF8).
    EXPECT_EQ(mask.m_option_reg_mask, (std::vector<std::uint8_t>{0x63, 0xF8}));
    // The mask only reads the options, so they remain with the test and are deleted here.
    for (auto* o : options) delete o;
    EXPECT_EQ(condition_of([&] { mask.register_not_preserved_options(nullptr, {}); }), "options_list != NULL");
}

// With no instruction table, each index still yields a bit array of two set bits, read back as 3.
// Callers can therefore rely on a non-null code.
TEST(PcfRecord, JtagConstantsWithoutTableHoldTwoBitOnes)
{
    PGMIO_JTAG_CONSTANTS constants(4, 32, 5, nullptr, 6);
    for (unsigned i = 0; i < PGMIO_PCF_N_JTAG_INSTRUCTIONS; ++i) {
        const PGM_BIT_ARRAY* code = constants.get_instruction(i);
        ASSERT_NE(code, nullptr);
        EXPECT_EQ(code->n_bits(), 2u);
        EXPECT_EQ(code->get_data_in_dword(0, 2), 3u);
    }
}

TEST(PcfRecord, ChainElementTreeFlags)
{
    PGMIO_PCF_INFO tree;
    EXPECT_FALSE(tree.is_obj_security());
    tree.set_obj_security(0x8000);
    EXPECT_TRUE(tree.is_obj_security());
    // The 20 bits take up three bytes, the last one only half used. The tree takes the buffer
    // over.
    tree.set_jed_buf(new std::uint8_t[3]{1, 2, 3}, 20);
    PGMIO_PCF_INFO copy(tree);
    EXPECT_NE(copy.get_jed_buf(), tree.get_jed_buf());  // own buffer: no double release
    // Checks the partly used last byte: a copy that rounded 20 bits down to two bytes would lose
    // it.
    EXPECT_EQ(copy.get_jed_buf()[2], 3);
    EXPECT_TRUE(copy.is_obj_security());
}

// A record with every owned part filled.
const char* const FULL_RECORD =
    "flags 3\nfield_bits 0x20010 0xFF 0 0\nfield 1 2 3 4 5 6 7\nexception 1 2 3 4\njedec 1 2 8 0xF 1\n"
    "sid 0x10 0x20\nparam flags=0x80 vcc=50 bulk_erase_abort_on_fail=9\nsid 0x11 0x21\nsequence 1 2 3\n"
    "ptag pof 1 2\noption 1 0 8 1 0xFF 0 0xA5\noption 2 8 8 0 0xFF 8\nprog_mode 0x81 0x2\npfg_file_mask 7\n"
    "ieee1532 1\nenable_f2p 0\ncompression 1\noption_bits 16\nidcode 0x020B31BB 0x0FFFFFFF\n"
    "shift_register 12\ndata_position 1 5\njtag 4 32 10 11 10\ninstr 3 0x006\n"
    "f2p 32 0x1234 0 64 KRD64 10 320 8\nf2p_padding 1 0x55\nf2p_cff 2 0x66\nspare_rows 16 1 2\n"
    "device 1 2 1 1 3 4 5 6 7 8 9 10 11 12 13\ngia_mask 10 0xA\nusercode 1 2 3 4\n"
    "dreskan 7 0x300 0xFFF 0x100 0x200\ncfi 0x89 0x18 FLASH 1 2 3 4 1 64 0 1 2 3 4 5 1 1\n"
    "eram 1 2 3 4 5 6 7 8 9 10 3 1\nasc 0x4000 256 64 0x13 1\ninternal_flash 8 64 0\nlutram -1 2\n"
    "iocsr 0 0xFFFFFFFF 0\n";

// Covers the copy constructor and the assignment operator. A new owned member has to be handled in
// both and in the comparison, and belongs in the full record text above.
TEST(PcfRecord, CopiesAreDeepAndEqual)
{
    auto original = record_from_text(FULL_RECORD);
    ASSERT_TRUE(original);
    // The preservation info is held by pointer only. It is declared before the copies and so
    // outlives them.
    PGMIO_PRESERVATION_INFO preservation(16);
    original->set_preservation_info(&preservation);
    std::uint16_t rows[2] = {5, 6};
    // The redundancy object is allocated for the record, unlike the preservation info on the
    // stack.
    original->set_redundancy_info(new PGMIO_ARM_REDUNDANCY(nullptr, 2, rows));

    auto copy = std::make_unique<PGMIO_PCF_FILE_INFO>(*original);
    EXPECT_TRUE(copy->equals(*original));
    EXPECT_NE(copy->get_data_fields(), original->get_data_fields());
    EXPECT_NE(copy->get_jtag_constants(), original->get_jtag_constants());
    EXPECT_EQ(copy->get_preservation_info(), &preservation);  // not owned: shared

    // Assigned from the copy, not from the original, so an error made by the copy constructor
    // would be passed on and seen in the checks below.
    PGMIO_PCF_FILE_INFO assigned;
    assigned = *copy;
    original.reset();  // the copies must not depend on the original's memory
    EXPECT_TRUE(assigned.equals(*copy));
    EXPECT_EQ(assigned.get_jtag_constants()->get_instruction(3)->get_data_in_dword(0, 10), 0x006u);
    // Instruction 4 is not given in the text, so it holds ones over the full width of 10 bits,
    // 0x3FF.
    EXPECT_EQ(assigned.get_jtag_constants()->get_instruction(4)->get_data_in_dword(0, 10), 0x3FFu);
    EXPECT_EQ(assigned.get_options_list()->at(0)->m_default_data[0], 0xA5);
    EXPECT_EQ(assigned.get_f2p_constants()->m_pluven_cff_bits[2], 0x66u);
    EXPECT_EQ(assigned.get_lutram_map_offset()[0], -1);
    EXPECT_EQ(assigned.get_soc_iocsr_segment_count(), 1);
    // The text sets flags=0x80 for the first silicon id only; the second has no such parameter,
    // and the two must stay apart in the copy.
    EXPECT_TRUE(assigned.get_pcf_parameters()[0].erases_to_ones());
    EXPECT_FALSE(assigned.get_pcf_parameters()[1].erases_to_ones());

    // A change to the copy shows it is compared field by field.
    assigned.get_data_fields()->at(1)->m_mask = 99;
    EXPECT_FALSE(assigned.equals(*copy));
}

// A leading zero does not mean octal: "010" is 10, and "08" is valid. The prefix may be written 0x
// or 0X. A value of -1 is accepted for a 16-bit number and becomes 0xFFFF.
TEST(PcfRecord, TextFormNumbersAreDecimalUnlessHexadecimal)
{
    auto info = record_from_text("field 0 0 010 08 0x10 0 0\nfield 0 0 0X1f -1 0 0 0");
    ASSERT_TRUE(info);
    const PGMIO_PCF_FIELD& first = *(*info->get_data_fields())[0];
    EXPECT_EQ(first.m_n_cols, 10u);
    EXPECT_EQ(first.m_n_rows, 8u);
    EXPECT_EQ(first.m_mask, 16u);
    const PGMIO_PCF_FIELD& second = *(*info->get_data_fields())[1];
    EXPECT_EQ(second.m_n_cols, 31u);
    EXPECT_EQ(second.m_n_rows, 0xFFFFu);
}

TEST(PcfRecord, TextFormRejectsBadInput)
{
    // Several rows depend on earlier statements. In the jtag rows the last number is the code
    // width: 10 bits allow codes up to 0x3FF, so 0x400 is refused. A second jtag statement is
    // refused as well; with width 2 it would no longer fit the 10-bit code already given.
    struct CASE {
        const char* text;
        // Only a part of the message, enough to tell that the record was refused for the intended
        // reason.
        const char* expected;
    } cases[] = {
        {"record\nfield 1 2\nend\n", "takes 7 values"},
        {"record\nfield 1 2 3 4 5 6 0x10000000000\nend\n", "out of range"},
        {"record\nparam vcc=1\nend\n", "before the first"},
        {"record\nsid 1\nparam nonsense=1\nend\n", "unknown parameter"},
        {"record\nsid 1\nsid 1 2\nend\n", "same number of words"},
        {"record\ninstr 1 1\nend\n", "before \"jtag\""},
        {"record\njtag 4 32 1 2 10\ninstr 67 1\nend\n", "0 to 66"},
        {"record\njtag 4 32 1 2 10\ninstr 1 0x400\nend\n", "out of range"},
        {"record\nfrobnicate\nend\n", "unknown statement"},
        {"record\noption 1 0 8 2 0xFF 0 0x12\nend\n", "\"2\" is out of range"},
        {"record\ndreskan 0x10000 1 2 3\nend\n", "\"0x10000\" is out of range"},
        {"record\nbrevako 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\nbrevako_siid 0 ABCDEFGH 1 256\nend\n",
         "\"256\" is out of range"},
        {"record\njtag 4 32 1 2 10\ninstr 1 0x3FF\njtag 4 32 1 2 2\nend\n", "\"jtag\" given twice"},
        {"record\ndevice 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0\ngia_mask 1 2\ndevice 0 0 0 1 0 0 0 0 0 0 0 0 0 0 0\nend\n",
         "\"device\" given twice"},
        {"record\nf2p 32 1 0 64 - 640 20480 4\nf2p_padding 3 1\nf2p 32 1 0 64 - 640 20480 4\nend\n",
         "\"f2p\" given twice"},
        {"record\nflags 1\n", "without \"end\""},
        {"flags 1\n", "outside a record"},
        {"# nothing\n", "no record"},
    };
    for (const CASE& c : cases) {
        std::vector<PCFGEN_RECORD> records;
        std::string error;
        EXPECT_FALSE(PCFGEN_TEXT::parse(c.text, "bad.txt", records, error)) << c.text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << " -> " << error;
        // Even when the error comes after a record has been started, nothing is left in the list,
        // so the caller has no records to release.
        EXPECT_TRUE(records.empty());
    }
}

}  // namespace
