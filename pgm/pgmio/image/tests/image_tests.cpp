/*
 * Exercises the in-memory programming image and its secondary flash images through their public
 * calls: how storage is filled, what a copy keeps or resets, and how secondary images are reached
 * in single-flash and multiple-flash mode. The tests build images directly, hand parts over
 * through setters and compare raw bytes, least significant bit first. Copies are compared by
 * pointer as well as by content, so sharing a buffer instead of cloning it shows up. Where an
 * internal error is expected through EXPECT_THROW, an InternalErrorTrap is in scope first. The
 * last tests build secondary images by flash name and therefore need the device database directory
 * set beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

// A null pointer gives an empty vector, so a missing buffer fails the comparison instead of
// crashing the test. The length n is not checked, so it must lie within the real buffer.
std::vector<uint8_t> bytes_of(const uint8_t* data, uint64_t n)
{
    return data ? std::vector<uint8_t>(data, data + n) : std::vector<uint8_t>();
}

TEST(ProgrammingImage, ConstructionFillsAndClearsTheTail)
{
    struct Row {
        uint64_t bits;
        bool fill;
        std::vector<uint8_t> bytes;
    };
    // Sizes are in bits. 13 filled bits take two bytes, 0xFF and then 0x1F for the remaining five;
    // the three bits past the end are zero even with fill on. Zero bits give no bytes at all.
    const Row rows[] = {{13, true, {0xFF, 0x1F}}, {13, false, {0x00, 0x00}}, {16, true, {0xFF, 0xFF}}, {0, true, {}}};
    for (const Row& r : rows) {
        PGMIO_BITFIELD image("Test", r.bits, r.fill);
        EXPECT_EQ(bytes_of(image.get_base_address(), image.get_byte_size()), r.bytes) << r.bits;
    }
    // The numbers are size and fill pairs for the main array, the CFF section, the UNVM section
    // and the option register. Ten filled bits read back as 0xFF, 0x03 and three as 0x07.
    PGMIO_BITFIELD sections("Test", 8, false, 10, true, 3, true, 0, true);
    EXPECT_EQ(bytes_of(sections.get_cff_base_address(), 2), (std::vector<uint8_t>{0xFF, 0x03}));
    EXPECT_EQ(bytes_of(sections.get_unvm_base_address(), 1), (std::vector<uint8_t>{0x07}));
    // No option register bits, filled: a four-byte register of ones.
    EXPECT_EQ(sections.get_option_reg(), 0xFFFFFFFFu);
    EXPECT_EQ(bytes_of(sections.get_option_reg_base_address(), 4), (std::vector<uint8_t>(4, 0xFF)));
    // The fill flag reaches the option register but not its shadow, which starts at zero.
    EXPECT_EQ(bytes_of(sections.get_option_reg_shadow_base_address(), 4), (std::vector<uint8_t>(4, 0x00)));

    PGMIO_BITFIELD plain("Test", 8);
    EXPECT_EQ(plain.get_cff_base_address(), nullptr);
    EXPECT_EQ(plain.get_comment(), "Untitled");
    EXPECT_EQ(plain.get_icd_device_name(), "Unspecified");
    EXPECT_EQ(plain.get_pof_id(), 1u);
    EXPECT_EQ(plain.get_prog_mode(), PGMIO_CONFIG_ILLEGAL);
    EXPECT_EQ(plain.get_option_reg(), 0u);
    // The list exists but is empty here, whereas ResizingCopy expects a null list in a copy of a
    // single-flash image.
    ASSERT_NE(plain.get_sec_bitfield_list(), nullptr);
    EXPECT_TRUE(plain.get_sec_bitfield_list()->empty());
}

TEST(ProgrammingImage, JamBufferOnlyForTheJamCreator)
{
    // 20 bits round up to three bytes, and the buffer starts at zero although the main array is
    // filled with ones.
    PGMIO_BITFIELD jam("JAM", 20, true);
    ASSERT_NE(jam.get_jam_buffer(), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(jam.get_jam_buffer()[i], 0);
    // The creator is matched exactly: a different case or a longer name gives no buffer.
    EXPECT_EQ(PGMIO_BITFIELD("jam", 20).get_jam_buffer(), nullptr);
    EXPECT_EQ(PGMIO_BITFIELD("JAMS", 20).get_jam_buffer(), nullptr);
}

TEST(ProgrammingImage, OptionRegisterValues)
{
    PGMIO_BITFIELD image("Test", 8, false, 0, false, 0, false, 8, true);
    // A 32-bit value grows the 8-bit register to 32 bits. The lowest byte is stored first, and the
    // shadow is not touched.
    image.set_option_reg(uint32_t{0x12345678});
    EXPECT_EQ(image.get_option_reg_bit_size(), 32u);
    EXPECT_EQ(bytes_of(image.get_option_reg_base_address(), 4), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(bytes_of(image.get_option_reg_shadow_base_address(), 4), (std::vector<uint8_t>(4, 0)));
    EXPECT_EQ(image.get_option_reg(), 0x12345678u);

    PGMIO_BITFIELD small("Test", 8, false, 0, false, 0, false, 4, false);
    // The type of the argument sets the new size, so a uint16_t turns the 4-bit register into 16
    // bits. Four bytes are still readable, and the two that the value does not cover are 0xFF.
    small.set_option_reg(uint16_t{0xBEEF});
    EXPECT_EQ(small.get_option_reg_bit_size(), 16u);
    EXPECT_EQ(bytes_of(small.get_option_reg_base_address(), 4), (std::vector<uint8_t>{0xEF, 0xBE, 0xFF, 0xFF}));

    // A longer register keeps its length and its later bytes.
    PGMIO_BITFIELD wide("Test", 8, false, 0, false, 0, false, 48, true);
    wide.set_option_reg(uint32_t{1});
    EXPECT_EQ(wide.get_option_reg_bit_size(), 48u);
    EXPECT_EQ(bytes_of(wide.get_option_reg_base_address(), 6), (std::vector<uint8_t>{1, 0, 0, 0, 0xFF, 0xFF}));
}

TEST(ProgrammingImage, ResizingCopy)
{
    // The source gets values that differ from the defaults, so that each field shows whether the
    // copy carried it over or reset it.
    PGMIO_BITFIELD source("Maker", 24, true, 12, true);
    source.set_comment("mine");
    source.set_read_file_creator("reader");
    source.set_icd_device_name("ICD");
    source.set_prog_mode(PGMIO_CONFIG_AS);
    source.set_qpfl_flag(true);
    source.set_checksum_action(true);
    source.set_pfl_flag(true);
    source.set_tainted_flag(true);
    source.set_jtag_user_code(0xABCD);
    source.set_option_reg(uint32_t{0x01020304});
    source.set_n_iv_bits(12);
    // The 12 bits announced above round up to these two bytes; the pointer itself carries no
    // length.
    const uint8_t iv[2] = {0x11, 0x22};
    source.set_init_iv_data_base_address(iv);
    source.set_sld_tag_data(3, "abc");
    // The four comma-separated fields make one clamp entry. The size is asserted on the source so
    // that the empty vector in the copies proves a reset and not a failed parse.
    std::string clamp = "pin,name,1,0";
    source.set_clamp_vector(&clamp);
    ASSERT_EQ(source.get_clamp_vector()->size(), 1u);
    source.set_sec_bitfield(new PGMIO_SEC_BITFIELD(16, true));

    struct Row {
        uint64_t new_bits;
        std::vector<uint8_t> bytes;
    };
    // A new size of 0 keeps the 24 bits of the source, 8 cuts the array to one byte, and 40
    // appends two zero bytes even though the source was filled with ones.
    const Row rows[] = {{0, {0xFF, 0xFF, 0xFF}}, {8, {0xFF}}, {40, {0xFF, 0xFF, 0xFF, 0x00, 0x00}}};
    for (const Row& r : rows) {
        PGMIO_BITFIELD copy(source, r.new_bits);
        SCOPED_TRACE(r.new_bits);
        EXPECT_EQ(bytes_of(copy.get_base_address(), copy.get_byte_size()), r.bytes);
        // The copy gets a creator of its own, and the comment, file creator, programming mode,
        // QPFL flag and checksum action fall back to defaults. The device name, PFL and tainted
        // flags, user code and option register are carried over.
        EXPECT_EQ(copy.get_creator(), "Programmer");
        EXPECT_EQ(copy.get_comment(), "Untitled");
        EXPECT_EQ(copy.get_read_file_creator(), "");
        EXPECT_EQ(copy.get_icd_device_name(), "ICD");
        EXPECT_EQ(copy.get_prog_mode(), PGMIO_CONFIG_ILLEGAL);
        EXPECT_FALSE(copy.get_qpfl_flag());
        EXPECT_FALSE(copy.get_checksum_action());
        EXPECT_TRUE(copy.get_pfl_flag());
        EXPECT_TRUE(copy.get_tainted_flag());
        EXPECT_EQ(copy.get_jtag_user_code(), 0xABCDu);
        EXPECT_EQ(copy.get_option_reg(), 0x01020304u);
        EXPECT_NE(copy.get_cff_base_address(), source.get_cff_base_address());
        // Only the main array is resized. The 12 CFF bits arrive whole as 0xFF, 0x0F in a separate
        // buffer, whatever new_bits is.
        EXPECT_EQ(bytes_of(copy.get_cff_base_address(), 2), (std::vector<uint8_t>{0xFF, 0x0F}));
        EXPECT_EQ(bytes_of(copy.get_init_iv_data_base_address(), 2), (std::vector<uint8_t>{0x11, 0x22}));
        EXPECT_EQ(copy.get_sld_tag_size(), 3u);
        EXPECT_TRUE(copy.get_clamp_vector()->empty());
        ASSERT_NE(copy.get_sec_bitfield(), nullptr);
        EXPECT_NE(copy.get_sec_bitfield(), source.get_sec_bitfield());
        EXPECT_EQ(copy.get_sec_bitfield_list(), nullptr);
    }
}

TEST(ProgrammingImage, CopyOfMultipleFlashImageCopiesTheCountedEntries)
{
    PGMIO_BITFIELD source("Maker", 8);
    source.set_multiple_flash_true();
    // Adding raises the flash count together with the list, while the push below lengthens only
    // the list. The source thus holds three entries with a count of two, and the copy follows the
    // count, so index 2 is out of range there.
    source.add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(8, true));
    source.add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(16, false));
    source.push_sec_bitfield_into_list(new PGMIO_SEC_BITFIELD(24, false));  // not counted
    PGMIO_BITFIELD copy(source);
    ASSERT_NE(copy.get_sec_bitfield_list(), nullptr);
    ASSERT_EQ(copy.get_sec_bitfield_list()->size(), 2u);
    EXPECT_EQ(copy.get_sec_bit_size(1), 16u);
    EXPECT_NE(copy.get_sec_bitfield_list_element(0), source.get_sec_bitfield_list_element(0));
    EXPECT_THROW(copy.get_sec_bit_size(2), std::out_of_range);

    // Popping hands the last entry back to the caller, who must delete it. The count stays at 2,
    // because the pushed entry was never part of it.
    PGMIO_SEC_BITFIELD* popped = source.pop_sec_bitfield_from_list();
    EXPECT_EQ(popped->get_qword_bit_size(), 24u);
    delete popped;
    EXPECT_EQ(source.get_n_flash(), 2u);
}

TEST(ProgrammingImage, KdvEkpBuffersMustComeTogether)
{
    PGMIO_BITFIELD full("Maker", 8);
    // The three buffers are handed over as heap arrays that the test does not free. The copy must
    // hold arrays of its own, or both images would release the same memory.
    full.set_kdv_ekp_icb_data(new uint8_t[128]());
    full.set_kdv_ekp_backup_data(new uint8_t[16]());
    full.set_kdv_ekp_backup_address(new uint8_t[3]{1, 2, 3});
    PGMIO_BITFIELD copy(full);
    ASSERT_NE(copy.get_kdv_ekp_backup_address(), nullptr);
    EXPECT_NE(copy.get_kdv_ekp_backup_address(), full.get_kdv_ekp_backup_address());
    EXPECT_EQ(copy.get_kdv_ekp_backup_address()[2], 3);

    // With just one of the three buffers present, the copy constructor raises an internal error
    // instead of producing a half-filled set.
    PGMIO_BITFIELD partial("Maker", 8);
    partial.set_kdv_ekp_backup_data(new uint8_t[16]());
    PGM_TEST::InternalErrorTrap trap;
    // The braces matter: as a statement, PGMIO_BITFIELD(partial) would declare a new variable
    // called partial, and no copy would be made.
    EXPECT_THROW(PGMIO_BITFIELD{partial}, PGM_TEST::InternalError);
}

TEST(ProgrammingImage, DroppedMainArrayKeepsItsSizesAndRefusesReads)
{
    PGMIO_BITFIELD image("Maker", 20, true, 12, true);
    // Dropping removes the data but not the description: 20 bits and three bytes are still
    // reported, and the CFF section stays readable.
    image.drop_main_array();
    EXPECT_TRUE(image.is_main_array_dropped());
    EXPECT_EQ(image.get_qword_bit_size(), 20u);
    EXPECT_EQ(image.get_byte_size(), 3u);
    EXPECT_NE(image.get_cff_base_address(), nullptr);
    // The const reference makes sure that the read goes through a const accessor.
    const PGMIO_BITFIELD& view = image;
    PGM_TEST::expect_internal_error("main array read after it was dropped", "pgm/pgmio/pgmio_bitfield",
                                    [&] { (void)view.get_base_address(); });
    PGM_TEST::expect_internal_error("main array read after it was dropped", "pgm/pgmio/pgmio_bitfield",
                                    [&] { PGMIO_BITFIELD copy(image); });
}

TEST(ProgrammingImage, SecondaryImageAccessByMode)
{
    PGMIO_BITFIELD single("Maker", 8);
    // Without a secondary image the queries answer zero, null or an empty string for the index
    // given; they do not throw.
    EXPECT_EQ(single.get_sec_bit_size(5), 0u);
    EXPECT_EQ(single.get_sec_base_address(0), nullptr);
    EXPECT_EQ(single.get_sec_device_name(0), "");
    single.set_sec_bitfield(new PGMIO_SEC_BITFIELD(13, true));
    single.set_sec_device_name("FLASH");
    EXPECT_EQ(single.get_sec_bit_size(99), 13u);  // any index in single-flash mode
    EXPECT_EQ(single.get_sec_device_name(7), "FLASH");
    // The two checksums differ on the same 13 bits. This one sums both stored bytes as 0xFF,
    // giving 510, while get_checksum counts only the bits in use: 255 + 31 = 286. The tail of a
    // filled secondary image is therefore not cleared in storage, unlike that of the main image.
    EXPECT_EQ(single.get_sec_checksum(3), 2u * 0xFF);  // every byte of the data
    EXPECT_EQ(single.get_sec_bitfield()->get_checksum(), 286u);

    PGMIO_BITFIELD multi("Maker", 8);
    multi.set_multiple_flash_true();
    multi.add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(8, false));
    multi.add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(16, false));
    EXPECT_EQ(multi.get_sec_bit_size(1), 16u);
    EXPECT_THROW(multi.get_sec_bit_size(2), std::out_of_range);
    // The flash index selects the entry that receives the mapping. Index 1 is also the last entry,
    // which is why the last mapping from the list is the same object.
    multi.set_flash_index(1);
    multi.set_flash_mapping(new PGMIO_FLASH_MAPPING());
    EXPECT_EQ(multi.get_flash_mapping(), multi.get_sec_bitfield_list_element(1)->get_flash_mapping());
    EXPECT_EQ(multi.get_last_flash_mapping_from_list(), multi.get_flash_mapping());
    EXPECT_EQ(multi.get_flash_mapping_init(), nullptr);
    EXPECT_EQ(multi.get_current_sec_bitfield(), multi.get_sec_bitfield_list_element(1));
    EXPECT_EQ(multi.get_sec_bitfield(), nullptr);
    // Index 5 lies past the two entries; it is accepted, and the current image becomes null.
    multi.set_flash_index(5);
    EXPECT_EQ(multi.get_current_sec_bitfield(), nullptr);
    multi.set_flash_mapping(new PGMIO_FLASH_MAPPING());  // no current image: released, not kept
}

TEST(ProgrammingImage, UserFlashSectionBuildsItsSecondaryImageOnce)
{
    PGMIO_BITFIELD image("Maker", 8);
    image.set_unvm_bit_size(16);
    // Setting the address builds the secondary image, so the section size is set first. The new
    // image has zero bits of its own and serves to carry a mapping with the pages CFM and UFM, in
    // that order.
    image.set_unvm_base_address(new uint8_t[2]{1, 2});
    ASSERT_NE(image.get_sec_bitfield(), nullptr);
    EXPECT_EQ(image.get_sec_bitfield()->get_qword_bit_size(), 0u);
    PGMIO_FLASH_MAPPING* mapping = image.get_flash_mapping();
    ASSERT_NE(mapping, nullptr);
    ASSERT_EQ(mapping->get_n_pages(PGMIO_MAIN), 2u);
    EXPECT_EQ(mapping->get_page_name(PGMIO_MAIN, 0), "CFM");
    EXPECT_EQ(mapping->get_page_name(PGMIO_MAIN, 1), "UFM");

    PGMIO_BITFIELD no_mapping("Maker", 8);
    // Passing true as the second argument stores the section without building a secondary image.
    no_mapping.set_unvm_base_address(new uint8_t[1](), true);
    EXPECT_EQ(no_mapping.get_sec_bitfield(), nullptr);

    PGM_TEST::InternalErrorTrap trap;
    // The secondary image built by the first call is still there, so a second call is an internal
    // error and does not replace it.
    EXPECT_THROW(image.set_unvm_base_address(new uint8_t[2]()), PGM_TEST::InternalError);
}

TEST(ProgrammingImage, BlobsAndBitCopies)
{
    PGMIO_BITFIELD image("Maker", 8);
    char out[4] = {};
    EXPECT_FALSE(image.get_sld_tag_data(1, out));
    image.set_sld_tag_data(3, "xyz");
    // Asking for fewer bytes than are stored succeeds and copies the leading ones, so two of "xyz"
    // give "xy". Asking for four of three is refused.
    EXPECT_TRUE(image.get_sld_tag_data(2, out));
    EXPECT_EQ(std::string(out, 2), "xy");
    EXPECT_FALSE(image.get_sld_tag_data(4, out));
    image.set_debug_files_data(2, "dd");
    EXPECT_TRUE(image.get_debug_files_data(2, out));
    // Size zero with a null pointer empties the stored data.
    image.set_debug_files_data(0, nullptr);
    EXPECT_EQ(image.get_debug_files_size(), 0u);

    // 5 bits at bit 6: bits 6, 7 of byte 0 and 0..2 of byte 1, nothing else.
    uint8_t dest[3] = {0x00, 0xF8, 0x55};
    const uint8_t source[1] = {0x1F};
    // Byte 0 goes from 0x00 to 0xC0 and byte 1 from 0xF8 to 0xFF. The 0x55 after them would reveal
    // a write that runs too far.
    PGMIO_BITFIELD::write_bitstream_by_location(dest, source, 6, 5);
    EXPECT_EQ(dest[0], 0xC0);
    EXPECT_EQ(dest[1], 0xFF);
    EXPECT_EQ(dest[2], 0x55);
    // The five bits land at bit 0 of the target. The preset 0xE0 shows that the upper three bits
    // are left alone: 0xE0 | 0x1F is 0xFF.
    uint8_t back[1] = {0xE0};
    PGMIO_BITFIELD::read_bitstream_by_location(back, dest, 6, 5);
    EXPECT_EQ(back[0], 0xFF);
    // Starting from 9 shows that the whole byte is overwritten with 0 or 1, not just its lowest
    // bit.
    uint8_t bit = 9;
    PGMIO_BITFIELD::read_single_bit_by_location(&bit, dest, 5);
    EXPECT_EQ(bit, 0);
    const uint8_t one = 1;
    // Bit 17 is bit 1 of byte 2, so 0x55 becomes 0x57.
    PGMIO_BITFIELD::write_single_bit_by_location(dest, &one, 17);
    EXPECT_EQ(dest[2], 0x57);

    PGM_TEST::InternalErrorTrap trap;
    EXPECT_THROW(PGMIO_BITFIELD::write_bitstream_by_location(nullptr, source, 0, 1), PGM_TEST::InternalError);
    EXPECT_THROW(image.get_sld_tag_data(1, nullptr), PGM_TEST::InternalError);
}

TEST(FlashImage, ConstructionChecksumAndSchemeTag)
{
    struct Row {
        uint64_t bits;
        bool fill;
        uint32_t checksum;
    };
    // The checksum is the sum of the bytes, with a partial last byte counted only up to the image
    // size: 13 ones give 255 + 31 = 286.
    for (const Row& r : {Row{13, true, 286}, Row{16, false, 0}, Row{24, true, 3 * 255}, Row{0, true, 0}}) {
        PGMIO_SEC_BITFIELD image(r.bits, r.fill);
        EXPECT_EQ(image.get_checksum(), r.checksum) << r.bits;
    }
    PGMIO_SEC_BITFIELD image(8, false);
    EXPECT_TRUE(image.get_pfl_dual_cfi_lower_word());
    // The high byte of the tag is the version and the low byte the scheme: 0x0301 means version 3
    // and PFL.
    image.set_jic_scheme_tag_data(0x0301);
    EXPECT_EQ(image.get_fl_ver(), 3);
    EXPECT_TRUE(image.is_pfl());
    EXPECT_EQ(image.get_jic_scheme_tag_data(), 0x0301u);
    // Low byte 7 matches neither scheme. The setter accepts it, but the tag can then no longer be
    // rebuilt, so the getter raises an internal error until a known scheme is set again.
    image.set_jic_scheme_tag_data(0x0507);
    EXPECT_FALSE(image.is_pfl());
    EXPECT_FALSE(image.is_sfl());
    PGM_TEST::InternalErrorTrap trap;
    EXPECT_THROW(image.get_jic_scheme_tag_data(), PGM_TEST::InternalError);
    image.set_jic_scheme_tag_data(0x0200);
    EXPECT_EQ(image.get_jic_scheme_tag_data(), 0x0200u);
    EXPECT_THROW(image.set_flash_mapping(nullptr), PGM_TEST::InternalError);
}

TEST(FlashImage, PflIpVersionFromTheOptionPage)
{
    struct Row {
        uint8_t byte;
        uint16_t version;
    };
    // The version byte sits 128 bytes after the start of the option page, here at byte 384 of a
    // 512-byte image. A value of 0xFF is reported as version 1, and 5 is reported as it stands.
    for (const Row& r : {Row{0xFF, 1}, Row{0x05, 5}}) {
        PGMIO_SEC_BITFIELD image(8 * 512, false);
        auto* mapping = new PGMIO_FLASH_MAPPING();
        const uint8_t option_bits[1] = {0};
        mapping->set_option_page_data(256, option_bits, 8, "OPTION");
        image.set_flash_mapping(mapping);
        image.get_base_address()[256 + 128] = r.byte;
        EXPECT_EQ(image.get_pfl_ip_version(), r.version);
    }
    // A mapping without an option page gives version 0, and so does an empty image. An image that
    // has data but no mapping is an internal error.
    PGMIO_SEC_BITFIELD no_option(64, false);
    no_option.set_flash_mapping(new PGMIO_FLASH_MAPPING());
    EXPECT_EQ(no_option.get_pfl_ip_version(), 0u);
    EXPECT_EQ(PGMIO_SEC_BITFIELD(0, false).get_pfl_ip_version(), 0u);
    PGM_TEST::InternalErrorTrap trap;
    EXPECT_THROW(PGMIO_SEC_BITFIELD(8, false).get_pfl_ip_version(), PGM_TEST::InternalError);
    EXPECT_THROW(PGMIO_SEC_BITFIELD(PGMIO_SEC_BITFIELD::MAX_BITS + 1, false), PGM_TEST::InternalError);
}

TEST(FlashImage, CopiesNeverShareTheMapping)
{
    PGMIO_SEC_BITFIELD a(16, true);
    a.set_device_name("A");
    a.set_flash_mapping(new PGMIO_FLASH_MAPPING());
    a.get_flash_mapping()->add_page(PGMIO_MAIN, new PGMIO_LOGICAL_ADDR_DATA(0, 0xFFFFFFFF, nullptr, 8, 8, "P"));
    PGMIO_SEC_BITFIELD b(a);
    EXPECT_NE(b.get_flash_mapping(), a.get_flash_mapping());
    EXPECT_EQ(b.get_flash_mapping()->get_page_name(PGMIO_MAIN, 0), "P");
    PGMIO_SEC_BITFIELD c(8, false);
    c = a;
    // Self-assignment must not release the mapping or data before copying them; the checks below
    // would then read freed memory.
    c = c;
    EXPECT_NE(c.get_flash_mapping(), a.get_flash_mapping());
    EXPECT_EQ(c.get_device_name(), "A");
    EXPECT_EQ(c.get_byte_size(), 2u);
    // copy_flash_mapping clones its argument, whereas set_flash_mapping takes over the pointer it
    // is given.
    c.copy_flash_mapping(b.get_flash_mapping());
    EXPECT_NE(c.get_flash_mapping(), b.get_flash_mapping());
}

// Secondary images from data, with the flash device of the shipped database.
class FlashImageFromData : public ::testing::Test {
protected:
    // As a member, the override is in force before the test body runs, and googletest builds a new
    // fixture object for each test.
    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR};
};

TEST_F(FlashImageFromData, FamilyDatabaseFlashGetsADefaultMapping)
{
    PGMIO_BITFIELD image("Maker", 8);
    const uint8_t data[2] = {0xAB, 0x01};
    // Null data and a size of zero are both refused with false, not with an internal error.
    EXPECT_FALSE(image.init_sec_bitfield(12, "QSPI1GB", nullptr));
    EXPECT_FALSE(image.init_sec_bitfield(0, "QSPI1GB", data));
    ASSERT_TRUE(image.init_sec_bitfield(12, "QSPI1GB", data));
    PGMIO_SEC_BITFIELD* sec = image.get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(bytes_of(sec->get_base_address(), 2), (std::vector<uint8_t>{0xAB, 0x01}));
    EXPECT_EQ(sec->get_device_name(), "QSPI1GB");
    PGMIO_FLASH_MAPPING* mapping = sec->get_flash_mapping();
    ASSERT_NE(mapping, nullptr);
    // This flash has no programming record, so the mapping gets a single page named after the
    // device. The page spans the 12 bits asked for, not the 16 bits of the two bytes.
    EXPECT_EQ(mapping->get_pcf_file_info(), nullptr);
    ASSERT_EQ(mapping->get_n_pages(PGMIO_MAIN), 1u);
    EXPECT_EQ(mapping->get_page_name(PGMIO_MAIN, 0), "QSPI1GB");
    EXPECT_EQ(mapping->get_qword_page_bit_size(PGMIO_MAIN, 0), 12u);
}

// A blank image is zero whether its storage comes from the heap or, from
// several MiB on, straight from the system; a blank secondary image replaces
// the one before it and carries its name and mapping (whose page is zero
// too) like one from data.
TEST_F(FlashImageFromData, BlankImagesAreZeroAtEverySize)
{
    // The second size comes to PGMIO_LARGE_ALLOC_BYTES + 1 bytes, just over the limit, and both
    // sizes end in a partial byte.
    for (const uint64_t bits : {uint64_t{13}, uint64_t{8} * PGMIO_LARGE_ALLOC_BYTES + 5}) {
        SCOPED_TRACE(bits);
        PGMIO_BITFIELD main("Maker", bits, false);
        const uint8_t* m = main.get_base_address();
        EXPECT_TRUE(std::all_of(m, m + main.get_byte_size(), [](uint8_t b) { return b == 0; }));

        PGMIO_BITFIELD image("Maker", 8);
        // The image before it holds nonzero bytes, so reused storage that was not cleared would
        // show up.
        const uint8_t data[2] = {0xAB, 0xCD};
        ASSERT_TRUE(image.init_sec_bitfield(16, "QSPI1GB", data));
        ASSERT_TRUE(image.init_blank_sec_bitfield(bits, "QSPI1GB"));
        const PGMIO_SEC_BITFIELD* sec = image.get_sec_bitfield();
        ASSERT_NE(sec, nullptr);
        ASSERT_EQ(sec->get_byte_size(), (bits + 7) / 8);
        const uint8_t* s = sec->get_base_address();
        EXPECT_TRUE(std::all_of(s, s + sec->get_byte_size(), [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(sec->get_device_name(), "QSPI1GB");
        ASSERT_NE(sec->get_flash_mapping(), nullptr);
        EXPECT_EQ(sec->get_flash_mapping()->get_qword_page_bit_size(PGMIO_MAIN, 0), bits);
        const PGMIO_LOGICAL_ADDR_DATA* page = sec->get_flash_mapping()->get_page(PGMIO_MAIN, 0);
        ASSERT_NE(page, nullptr);
        const uint8_t* p = page->get_data();
        ASSERT_EQ(page->get_byte_size(), (bits + 7) / 8);
        EXPECT_TRUE(std::all_of(p, p + page->get_byte_size(), [](uint8_t b) { return b == 0; }));
    }
    PGMIO_BITFIELD image("Maker", 8);
    EXPECT_FALSE(image.init_blank_sec_bitfield(0, "QSPI1GB"));
}

TEST_F(FlashImageFromData, ManualFormRefusesATooSmallTarget)
{
    PGMIO_BITFIELD image("Maker", 8);
    const uint8_t data[4] = {1, 2, 3, 4};
    PGMIO_SEC_BITFIELD small(16, false);
    // The 32 bits do not fit the 16-bit target. The refusal comes before anything is written, so
    // its name and bytes are unchanged.
    EXPECT_FALSE(image.init_sec_bitfield_manual(32, "KRDQ16", data, &small));
    EXPECT_EQ(small.get_device_name(), "");
    EXPECT_EQ(small.get_base_address()[0], 0);
    EXPECT_FALSE(image.init_sec_bitfield_manual(32, "KRDQ16", data, nullptr));
    EXPECT_FALSE(image.init_sec_bitfield_manual(0, "KRDQ16", data, &small));
}

TEST_F(FlashImageFromData, DeviceListFlashGetsTheMappingOfItsFirstRecord)
{
    // The index is deleted once the fixture has set the database directory and before the first
    // lookup, so that entries loaded earlier are not reused.
    DIZ_IVOICE_INDEX::delete_index();
    const DIZ_IVOICE* krdq = DIZ_IVOICE_INDEX::lookup_device(std::string("KRDQ16"));
    ASSERT_NE(krdq, nullptr);
    PGMIO_PCF_FILE_INFO_LIST* records = krdq->get_pcf_info()->get_pcf_file_info("krdq16");
    ASSERT_TRUE(records && !records->empty());

    PGMIO_BITFIELD image("Maker", 8);
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_TRUE(image.init_sec_bitfield(32, "KRDQ16", data));
    PGMIO_FLASH_MAPPING* mapping = image.get_sec_bitfield()->get_flash_mapping();
    ASSERT_NE(mapping, nullptr);
    // The pointers are compared: the mapping refers to the record in the device list itself, so
    // that record has to outlive the mapping.
    EXPECT_EQ(mapping->get_pcf_file_info(), records->front());
    EXPECT_EQ(mapping->get_page_name(PGMIO_MAIN, 0), "KRDQ16");

    PGMIO_SEC_BITFIELD target(32, false);
    // The manual form fills the image passed by the caller and gives it the same mapping as the
    // automatic form.
    ASSERT_TRUE(image.init_sec_bitfield_manual(32, "KRDQ16", data, &target));
    EXPECT_EQ(bytes_of(target.get_base_address(), 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    ASSERT_NE(target.get_flash_mapping(), nullptr);
    EXPECT_EQ(target.get_flash_mapping()->get_pcf_file_info(), records->front());
}

}  // namespace
