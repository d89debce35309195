#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_bitfield_internal.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

// A programming record with a device bit count and an option list.
std::unique_ptr<PGMIO_PCF_FILE_INFO> make_record(uint32_t device_bits,
                                                 const std::vector<PGMIO_PCF_OPTIONS>& options = {})
{
    auto record = std::make_unique<PGMIO_PCF_FILE_INFO>();
    record->set_pcf_field_list(new std::vector<PGMIO_PCF_FIELD*>{new PGMIO_PCF_FIELD(
        0, 0, static_cast<uint16_t>(device_bits % 65536), static_cast<uint16_t>(device_bits / 65536), 0, 0, 0)});
    auto* list = new std::vector<PGMIO_PCF_OPTIONS*>();
    for (const PGMIO_PCF_OPTIONS& o : options) list->push_back(new PGMIO_PCF_OPTIONS(o));
    record->set_options_list(list);
    return record;
}

PGMIO_PCF_OPTIONS option(int code, uint32_t addr, uint16_t size, uint8_t mask = 0xFF)
{
    return PGMIO_PCF_OPTIONS(static_cast<PGMIO_PCF_OPTIONS_ENUM>(code), addr, size, false, mask, 0xFFFF);
}

PGMIO_FAMILY_RULE rule_of(uint32_t family, const PGMIO_PCF_FILE_INFO* record, uint32_t user_family = 0)
{
    PGMIO_FAMILY_RULE rule;
    rule.family = family;
    rule.user_family = user_family != 0 ? user_family : family;
    rule.record = record;
    return rule;
}

std::unique_ptr<PGMIO_BITFIELD> image_of(uint64_t n_bits, const std::vector<uint8_t>& bytes)
{
    auto image = std::make_unique<PGMIO_BITFIELD>("Test", n_bits);
    if (!bytes.empty() && image->get_base_address())
        std::memcpy(image->get_base_address(), bytes.data(), std::min<size_t>(bytes.size(), image->get_byte_size()));
    return image;
}

TEST(ImageChecksum, WindowsAndWholeSums)
{
    struct Row {
        uint64_t n_bits;
        std::vector<uint8_t> bytes;
        bool whole;
        uint32_t start, count, sum;
    };
    const std::vector<uint8_t> eight_ff(8, 0xFF);
    const Row rows[] = {
        {16, {0x01, 0x02}, true, 0, 0, 3},
        {16, {0x01, 0x02}, false, 0, 0, 2},           // a zero-length window at bit 0 leaves byte 0 out
        {12, {0xFF, 0xFF}, true, 0, 0, 0xFF + 0x0F},  // the last byte counts its valid bits only
        {64, eight_ff, false, 60, 4, 7 * 0xFF},       // byte 7 adds nothing
        {64, eight_ff, false, 4, 8, 0x0F + 0xF0 + 6 * 0xFF},
        {64, eight_ff, false, 2, 3, (0xFF & ~0x1C) + 7 * 0xFF},  // a window inside byte 0
        {64, eight_ff, true, 4, 8, 8 * 0xFF},
        {0, {}, false, 0, 0, 0},
    };
    for (const Row& r : rows) {
        auto image = image_of(r.n_bits, r.bytes);
        EXPECT_EQ(image->compute_checksum(nullptr, r.whole, r.start, r.count), r.sum)
            << r.n_bits << " bits, window " << r.start << "+" << r.count << (r.whole ? " whole" : "");
    }
}

TEST(ImageChecksum, CffSectionAlwaysCounts)
{
    PGMIO_BITFIELD image("Test", 16, false, 10, true);
    EXPECT_EQ(image.get_cff_base_address()[1], 0x03);
    std::memcpy(image.get_base_address(), "\x01\x02", 2);
    EXPECT_EQ(image.compute_checksum(nullptr, true, 0, 0), 3u + 0xFF + 0x03);
    EXPECT_EQ(image.compute_checksum(nullptr, false, 0, 16), 0u + 0xFF + 0x03);
}

TEST(ImageChecksum, WindowBeyondTheImageIsAnInternalError)
{
    auto image = image_of(16, {1, 2});
    PGM_TEST::InternalErrorTrap trap;
    EXPECT_THROW(image->compute_checksum(nullptr, false, 16, 8), PGM_TEST::InternalError);
}

// Families that keep the user code in the image's last bits: the automatic
// user code is the checksum without the code bits, written there, and reads
// back as the user code.
TEST(UserCode, AutoUserCodeInTheLastBitsReadsBack)
{
    struct Row {
        uint32_t family, device_bits, image_bits, width;
    };
    const Row rows[] = {{41, 64, 64, 32}, {43, 64, 64, 32}, {44, 96, 128, 32}, {42, 32, 32, 16}, {45, 48, 64, 16}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.family);
        auto record = make_record(r.device_bits);
        const PGMIO_FAMILY_RULE rule = rule_of(r.family, record.get());
        std::vector<uint8_t> bytes(r.image_bits / 8);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x11 * (i + 1));
        auto image = image_of(r.image_bits, bytes);
        uint32_t expected = 0;
        for (uint32_t i = 0; i < (r.device_bits - r.width) / 8; ++i) expected += bytes[i];
        for (uint32_t i = r.device_bits / 8; i + 1 < bytes.size(); ++i) expected += bytes[i];
        if (r.device_bits != r.image_bits) expected += bytes.back();

        const uint32_t code = pgmio_rule_auto_usercode(*image, rule);
        EXPECT_EQ(code, expected);
        const uint8_t* data = image->get_base_address();
        for (uint32_t k = 0; k < r.width / 8; ++k)
            EXPECT_EQ(data[(r.device_bits - r.width) / 8 + k], static_cast<uint8_t>(code >> (8 * k)));
        // Bytes before the code keep their values.
        EXPECT_EQ(data[0], bytes[0]);
        if (r.image_bits == r.device_bits) {
            const uint32_t mask = r.width == 32 ? 0xFFFFFFFFu : 0xFFFFu;
            EXPECT_EQ(pgmio_rule_user_code(*image, rule), code & mask);
        }
        // The code bits are left out of the family checksum, so it does not change.
        EXPECT_EQ(pgmio_rule_checksum(*image, rule, false, false), expected);
    }
}

TEST(UserCode, FamilyFortyTwoWritesOnlyTwoBytes)
{
    auto record = make_record(32);
    auto image = image_of(32, {0x10, 0x20, 0xAA, 0xBB});
    const uint32_t code = pgmio_rule_auto_usercode(*image, rule_of(42, record.get()));
    EXPECT_EQ(code, 0x30u);
    const uint8_t* data = image->get_base_address();
    EXPECT_EQ(data[0], 0x10);
    EXPECT_EQ(data[1], 0x20);
    EXPECT_EQ(data[2], 0x30);
    EXPECT_EQ(data[3], 0x00);
}

TEST(UserCode, OtherFamiliesKeepTheImageAndUseTheWholeSum)
{
    auto record = make_record(16);
    auto image = image_of(16, {0x01, 0x02});
    EXPECT_EQ(pgmio_rule_auto_usercode(*image, rule_of(6, record.get())), 2u);  // byte 0 left out: see the window rule
    EXPECT_EQ(image->get_base_address()[0], 0x01);
    image->set_jtag_user_code(0xCAFE);
    EXPECT_EQ(pgmio_rule_user_code(*image, rule_of(6, record.get())), 0xCAFEu);
    EXPECT_EQ(pgmio_rule_user_code(*image, rule_of(73, nullptr)), 0xCAFEu);
}

// Flash CPLDs 47 and 68 name 32 user-code bits in their option list.
TEST(UserCode, BrevakoCodeBitsAreComplementedAndLeftOutOfTheSum)
{
    for (uint32_t family : {47u, 68u}) {
        SCOPED_TRACE(family);
        std::vector<PGMIO_PCF_OPTIONS> options;
        for (uint32_t j = 0; j < 32; ++j)
            options.push_back(option(67, 4 + j / 8, 1, static_cast<uint8_t>(1u << (j % 8))));
        options.push_back(option(9, 0, 8));
        auto record = make_record(96, options);
        const PGMIO_FAMILY_RULE rule = rule_of(family, record.get());

        auto ones = image_of(96, std::vector<uint8_t>(12, 0xFF));
        EXPECT_EQ(pgmio_rule_user_code(*ones, rule), 0u);
        EXPECT_EQ(pgmio_rule_checksum(*ones, rule, false, false), 8u * 0xFF);
        EXPECT_EQ(pgmio_rule_checksum(*ones, rule, true, false), 12u * 0xFF);

        auto some = image_of(96, {0, 0, 0, 0, 0x01, 0x00, 0x80, 0x00, 0, 0, 0, 0});
        EXPECT_EQ(pgmio_rule_user_code(*some, rule), ~((1u << 0) | (1u << 23)));
    }
    // Fewer than 32 code bits is a broken record.
    auto record = make_record(96, {option(67, 4, 1, 1)});
    auto image = image_of(96, std::vector<uint8_t>(12, 0));
    PGM_TEST::InternalErrorTrap trap;
    EXPECT_THROW(pgmio_rule_user_code(*image, rule_of(47, record.get())), PGM_TEST::InternalError);
    auto wide = make_record(96, {option(67, 4, 2, 1)});
    EXPECT_THROW(pgmio_rule_checksum(*image, rule_of(68, wide.get()), false, false), PGM_TEST::InternalError);
}

TEST(UserCode, BrevakoUnvmChecksumSumsTheUserFlash)
{
    PGMIO_BITFIELD image("Test", 16, false, 0, false, 12, true);
    auto record = make_record(16, {});
    EXPECT_EQ(pgmio_rule_checksum(image, rule_of(68, record.get()), false, true), 0xFFu + 0x0F);
}

// Configuration PROMs keep the user code in an option window (code 10).
TEST(UserCode, PromWindowsByFamily)
{
    auto record = make_record(64, {option(9, 0, 8), option(10, 16, 16), option(10, 8, 8)});
    std::vector<PGMIO_DRESKAN_CONSTANTS*> dreskan{new PGMIO_DRESKAN_CONSTANTS(2, 0, 0, nullptr, 0)};
    record->set_dreskan_constants(&dreskan);
    delete dreskan[0];
    std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    auto image = image_of(64, bytes);

    // Family 25/26: P = 16 + 8 = 24, the last entry's size 8: byte 3.
    EXPECT_EQ(pgmio_rule_user_code(*image, rule_of(25, record.get())), 0x04u);
    EXPECT_EQ(pgmio_rule_user_code(*image, rule_of(26, record.get())), 0x04u);
    // Family 69 starts at the option bits (word 2 = bit 16): bit 40, byte 5.
    EXPECT_EQ(pgmio_rule_user_code(*image, rule_of(69, record.get())), 0x06u);

    const uint32_t all = 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8;
    // Family 25 sums everything; 26 leaves out the last code-10 window (bit 8, 8 bits).
    EXPECT_EQ(pgmio_rule_checksum(*image, rule_of(25, record.get()), false, false), all);
    EXPECT_EQ(pgmio_rule_checksum(*image, rule_of(26, record.get()), false, false), all - 0x02);
    EXPECT_EQ(pgmio_rule_checksum(*image, rule_of(26, record.get()), true, false), all);
    EXPECT_EQ(pgmio_rule_checksum(*image, rule_of(69, record.get()), false, false), all - 0x04);

    auto without = make_record(64, {option(9, 0, 8)});
    EXPECT_EQ(pgmio_rule_checksum(*image, rule_of(26, without.get()), false, false), 0u);
    EXPECT_EQ(pgmio_rule_user_code(*image, rule_of(25, without.get())), 0u);
}

// A record with one embedded-RAM location: 2 rows of a 40-bit image with
// frame bits 2 (row length 20), a 5-bit column segment at column 3.
std::unique_ptr<PGMIO_PCF_FILE_INFO> meab_record(uint16_t col_size)
{
    auto record = make_record(40);
    PGMIO_F2P_CONSTANTS f2p;
    f2p.m_frame_bits = 2;
    record->set_f2p_constants(&f2p);
    record->set_n_eram_locations(1);
    const PGMIO_ERAM_LOCATIONS location(3, 0, 1, 2, col_size, 1);
    record->set_eram_locations(&location);
    return record;
}

TEST(MeabColumns, SegmentsAreReversedAndTheReversalIsItsOwnInverse)
{
    auto record = meab_record(5);
    const PGMIO_FAMILY_RULE rule = rule_of(14, record.get());
    const std::vector<uint8_t> bytes = {0x48, 0x00, 0x00, 0x06, 0x00};  // bits 3, 6; 25, 26
    auto image = image_of(40, bytes);
    pgmio_rule_mask_meab_ram_columns(rule, *image);
    EXPECT_TRUE(image->get_tainted_flag());
    // Segment 0: bits 3..7, 3<->7 swapped, 5 stays; bit 6 <-> 4.
    EXPECT_EQ(image->get_base_address()[0], 0x90);
    // Segment 1: bits 23..27: 25 stays, 26 <-> 24.
    EXPECT_EQ(image->get_base_address()[3], 0x03);
    EXPECT_EQ(image->get_base_address()[2], 0x00);

    // The checksum of a tainted image is taken in file order.
    const uint32_t file_order_sum = 0x48 + 0x06;
    EXPECT_EQ(pgmio_rule_compute_checksum(*image, &rule, true, 0, 0), file_order_sum);
    EXPECT_TRUE(image->get_tainted_flag());
    EXPECT_EQ(image->get_base_address()[0], 0x90);

    pgmio_rule_mask_meab_ram_columns(rule, *image);
    EXPECT_FALSE(image->get_tainted_flag());
    EXPECT_EQ(std::vector<uint8_t>(image->get_base_address(), image->get_base_address() + 5), bytes);

    // Other families are left alone.
    pgmio_rule_mask_meab_ram_columns(rule_of(2, record.get()), *image);
    EXPECT_FALSE(image->get_tainted_flag());
}

TEST(MeabColumns, ImagesThatCannotTakeTheReversalAreToldApart)
{
    auto fits = [](uint16_t col_size, uint16_t n_row, uint64_t n_bits) {
        auto record = meab_record(col_size);
        PGMIO_ERAM_LOCATIONS* location = record->get_eram_locations();
        location->m_n_row = n_row;
        auto image = image_of(n_bits, std::vector<uint8_t>(pgmio_bytes_of(n_bits), 0));
        return pgmio_rule_meab_ram_columns_fit(rule_of(57, record.get()), *image);
    };
    // 2 rows of 20 bits: segments at bits 3..7 and 23..27.
    EXPECT_TRUE(fits(5, 2, 40));
    EXPECT_TRUE(fits(17, 2, 40));   // the last segment ends on the last bit
    EXPECT_FALSE(fits(18, 2, 40));  // one bit past the array
    EXPECT_FALSE(fits(5, 3, 40));   // a third row of a 2-row image
    EXPECT_FALSE(fits(5, 2, 39));   // not a whole number of rows
    EXPECT_FALSE(fits(5, 2, 0));
    EXPECT_TRUE(fits(5, 2, 80));  // rows of 40 bits
    EXPECT_TRUE(fits(1, 9, 40));  // a one-bit segment swaps nothing

    // Other families, and devices without ERAM locations, never reverse.
    auto image = image_of(8, std::vector<uint8_t>(1, 0));
    auto record = meab_record(5);
    EXPECT_TRUE(pgmio_rule_meab_ram_columns_fit(rule_of(2, record.get()), *image));
    auto plain = make_record(40);
    PGMIO_F2P_CONSTANTS f2p;
    f2p.m_frame_bits = 2;
    plain->set_f2p_constants(&f2p);
    EXPECT_TRUE(pgmio_rule_meab_ram_columns_fit(rule_of(14, plain.get()), *image));
}

TEST(MeabColumns, DeviceWithoutEramLocationsIsLeftAlone)
{
    PGM_TEST::InternalErrorTrap trap;
    auto plain = make_record(40);
    PGMIO_F2P_CONSTANTS f2p;
    f2p.m_frame_bits = 2;
    plain->set_f2p_constants(&f2p);
    const std::vector<uint8_t> bytes = {0x48, 0x00, 0x00, 0x06, 0x00};
    auto image = image_of(40, bytes);
    for (uint32_t family : {14u, 16u, 18u}) pgmio_rule_mask_meab_ram_columns(rule_of(family, plain.get()), *image);
    EXPECT_FALSE(image->get_tainted_flag());
    EXPECT_EQ(std::vector<uint8_t>(image->get_base_address(), image->get_base_address() + 5), bytes);
}

TEST(MeabColumns, BrokenGeometryIsAnInternalError)
{
    PGM_TEST::InternalErrorTrap trap;
    auto record = meab_record(5);
    auto odd = image_of(39, std::vector<uint8_t>(5, 0));
    // The check names its own source.
    try {
        pgmio_rule_mask_meab_ram_columns(rule_of(16, record.get()), *odd);
        ADD_FAILURE() << "no internal error";
    } catch (const PGM_TEST::InternalError& e) {
        EXPECT_EQ(e.condition, "n_cram_bits % n_frame_bits == 0");
        EXPECT_EQ(e.file, "pgm/pgmio/pgmio_checksum");
    }
    auto far_row = meab_record(5);
    far_row->get_eram_locations()->m_start_row = 0xFFFF;
    auto image40 = image_of(40, std::vector<uint8_t>(5, 0));
    EXPECT_THROW(pgmio_rule_mask_meab_ram_columns(rule_of(64, far_row.get()), *image40), PGM_TEST::InternalError);
    auto too_wide = meab_record(30);
    auto image = image_of(40, std::vector<uint8_t>(5, 0));
    EXPECT_THROW(pgmio_rule_mask_meab_ram_columns(rule_of(18, too_wide.get()), *image), PGM_TEST::InternalError);
    auto no_f2p = make_record(40);
    EXPECT_THROW(pgmio_rule_mask_meab_ram_columns(rule_of(57, no_f2p.get()), *image), PGM_TEST::InternalError);
}

// Devices of the shipped database.
class ShippedDevices : public ::testing::Test {
protected:
    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR};
};

TEST_F(ShippedDevices, FlashOfTheFamilyDatabaseIsSummedWhole)
{
    // A configuration device made up for a flash that only the family flash
    // database knows needs no programming records.
    std::unique_ptr<DIZ_IVOICE> flash(DIZ_IVOICE_INDEX::create_new_cfg_device("QSPI1GB", DEV_FAMILY_ENUM(10)));
    ASSERT_NE(flash, nullptr);
    auto image = image_of(16, {0x01, 0x02});
    EXPECT_EQ(image->get_checksum(flash.get(), false, false), 3u);
}

TEST_F(ShippedDevices, DevicesOfTheBitstreamAssemblerAreRefused)
{
    const DIZ_IVOICE* sdm = DIZ_IVOICE_INDEX::lookup_device("SKL94");
    ASSERT_NE(sdm, nullptr);
    PGMIO_BITFIELD image("Test", 16);
    PGM_TEST::InternalErrorTrap trap;
    EXPECT_THROW(image.get_checksum(sdm, true, false), PGM_TEST::InternalError);
    EXPECT_THROW(image.set_auto_usercode(static_cast<const DIZ_IVOICE*>(nullptr)), PGM_TEST::InternalError);
}

// The family rules on records of shipped devices.
TEST_F(ShippedDevices, UserCodeInTheLastBitsOfFlashCplds)
{
    DIZ_IVOICE_INDEX::delete_index();
    PGM_TEST::MessageCapture messages;
    const DIZ_IVOICE* tev41 = DIZ_IVOICE_INDEX::lookup_device("TEV3A36");  // family 41, 512 device bits
    const DIZ_IVOICE* tev42 = DIZ_IVOICE_INDEX::lookup_device("TEV7A18");  // family 42, 512 device bits
    ASSERT_TRUE(tev41 && tev42);

    // Family 41: the sum of bytes 0-59 goes into bytes 60-63.
    std::vector<uint8_t> bytes(64, 0);
    for (unsigned i = 0; i < 60; ++i) bytes[i] = static_cast<uint8_t>(i + 1);  // sum 1830 = 0x726
    auto image = image_of(512, bytes);
    image->set_auto_usercode(tev41);
    EXPECT_EQ(image->get_jtag_user_code(), 0x726u);
    EXPECT_EQ(std::vector<uint8_t>(image->get_base_address() + 60, image->get_base_address() + 64),
              (std::vector<uint8_t>{0x26, 0x07, 0x00, 0x00}));
    image->set_jtag_user_code(0);
    EXPECT_EQ(image->get_jtag_user_code(tev41), 0x726u);
    EXPECT_EQ(image->get_checksum(tev41, false, false), 0x726u);               // the code is left out
    EXPECT_EQ(image->get_checksum(tev41, true, false), 0x726u + 0x26 + 0x07);  // the whole image

    // Family 42: only the last two bytes take the sum; the code keeps all 32 bits.
    auto image42 = image_of(512, std::vector<uint8_t>(62, 0xFF));  // sum 15810 = 0x3DC2
    image42->set_auto_usercode(tev42);
    EXPECT_EQ(image42->get_jtag_user_code(), 0x3DC2u);
    EXPECT_EQ(image42->get_base_address()[62], 0xC2);
    EXPECT_EQ(image42->get_base_address()[63], 0x3D);
    EXPECT_EQ(image42->get_jtag_user_code(tev42), 0x3DC2u);
    EXPECT_EQ(messages.count(MSG_KIND::ERROR), 0u) << messages.dump();
}

// Families 47 and 68: the user code is gathered from one-bit option entries
// (option 67) and comes out inverted.
TEST_F(ShippedDevices, UserCodeFromOptionBitsIsInverted)
{
    DIZ_IVOICE_INDEX::delete_index();
    PGM_TEST::MessageCapture messages;
    struct CASE {
        const char* device;
        uint32_t bits;
        uint32_t first_code_byte;
    };
    for (const CASE& c : {CASE{"TEVV620", 8192, 992}, CASE{"BRV36", 8192, 992}}) {
        SCOPED_TRACE(c.device);
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(c.device);
        ASSERT_NE(device, nullptr);
        std::vector<uint8_t> bytes(c.bits / 8, 0);
        bytes[c.first_code_byte] = 0x01;       // code bit 0 set
        bytes[c.first_code_byte + 5] = 0x03;   // code bit 5 set (only bit 0 of the byte counts)
        bytes[c.first_code_byte + 31] = 0xFE;  // bit 0 clear: code bit 31 not set
        auto image = image_of(c.bits, bytes);
        EXPECT_EQ(image->get_jtag_user_code(device), ~uint32_t{0x21});
    }
    EXPECT_EQ(messages.count(MSG_KIND::ERROR), 0u) << messages.dump();
}

TEST_F(ShippedDevices, ConfigurationPromRules)
{
    DIZ_IVOICE_INDEX::delete_index();
    PGM_TEST::MessageCapture messages;
    // Family 25: every byte counts, whatever the whole flag says; no code window.
    const DIZ_IVOICE* krd1 = DIZ_IVOICE_INDEX::lookup_device("KRD1P24");
    ASSERT_NE(krd1, nullptr);
    auto small = image_of(65536, {0x01, 0x02});
    EXPECT_EQ(small->get_checksum(krd1, false, false), 3u);
    EXPECT_EQ(small->get_jtag_user_code(krd1), 0u);

    // Family 69: the code window is option 10 (bit 32, 32 bits) past the
    // option bits of the first DRESKAN entry (silicon id 0xD6, option bits
    // at 0x2000 x 8 = bit 65536): bytes 8196 to 8199.
    const DIZ_IVOICE* krde = DIZ_IVOICE_INDEX::lookup_device("KRDE64");
    ASSERT_NE(krde, nullptr);
    PGMIO_BITFIELD image("Test", 67108864);
    uint8_t* data = image.get_base_address();
    data[0] = 0x01;
    data[8196] = 0x78;
    data[8197] = 0x56;
    data[8198] = 0x34;
    data[8199] = 0x12;
    EXPECT_EQ(image.get_jtag_user_code(krde), 0x12345678u);
    EXPECT_EQ(image.get_checksum(krde, false, false), 1u);
    EXPECT_EQ(image.get_checksum(krde, true, false), 1u + 0x78 + 0x56 + 0x34 + 0x12);

    // Family 26 (KRD2): its window holds no user code; the whole image sums
    // (a record without the window summed nothing: a data checksum of 0).
    for (const char* name : {"KRD2P20", "KRD2"}) {
        SCOPED_TRACE(name);
        const DIZ_IVOICE* krd2 = DIZ_IVOICE_INDEX::lookup_device(name);
        ASSERT_NE(krd2, nullptr);
        auto some = image_of(65536, {0x01, 0x02, 0x00, 0x00, 0x80});
        EXPECT_EQ(some->get_checksum(krd2, true, false), 0x83u);
        EXPECT_EQ(some->get_jtag_user_code(krd2), 0u);
    }
    EXPECT_EQ(messages.count(MSG_KIND::ERROR), 0u) << messages.dump();
}

}  // namespace
