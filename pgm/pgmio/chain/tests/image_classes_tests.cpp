/*
 * Pins down the behaviour of small data classes behind programming images, bit vectors, usage
 * reports, conversion jobs, side files and fuses. Much of it concerns what copying means, because
 * the classes differ: some duplicate their buffers, some share them, and some deliberately carry
 * nothing across. Every test builds its own objects, so tests can run in any order, but within a
 * test later expectations depend on the state left by earlier calls.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_options_export.h"
#include "pgmio_security_export.h"
#include "pgmio_side_files_export.h"

namespace {

// A builder with a chosen configuration data width.
class WidthBuilder : public PGMIO_F2P {
public:
    // Writes the inherited members directly, so position arithmetic can be tested for a chosen
    // width without setting up a device.
    explicit WidthBuilder(uint32_t width, uint32_t header_bits = 0)
    {
        m_cb_data_width = width;
        m_header_bits = header_bits;
    }
};

TEST(BitstreamBuilder, FramePhysicalPositions)
{
    // The mask selects a bit inside its byte, so only the position modulo 8 matters: 13 % 8 = 5,
    // and 1 << 5 = 0x20.
    EXPECT_EQ(PGMIO_F2P::get_frame_bit_physical_mask(13), 0x20);
    EXPECT_EQ(PGMIO_F2P::get_frame_bit_physical_mask(0), 0x01);
    EXPECT_EQ(PGMIO_F2P::get_frame_bit_physical_mask(7), 0x80);
    EXPECT_EQ(PGMIO_F2P::get_random_frame_filler_bits(), 0u);

    struct Row {
        uint32_t width, word, bit, index;
    };
    // The expected index is word * (width / 8) + bit / 8. For width 32, word 2, bit 17 that is 2 *
    // 4 + 2 = 10; with width 8 the same word and bit give 2 * 1 + 2 = 4. In the second case the
    // bit number exceeds the width and still carries into later bytes.
    const Row rows[] = {{32, 2, 17, 10}, {8, 2, 17, 4}, {32, 0, 0, 0}, {8, 5, 7, 5}, {32, 1, 31, 7}};
    for (const Row& r : rows) {
        WidthBuilder builder(r.width);
        EXPECT_EQ(builder.get_frame_word_physical_index(r.word, r.bit), r.index)
            << "width " << r.width << " word " << r.word << " bit " << r.bit;
    }

    // A builder made for no device uses 8-bit data.
    WidthBuilder plain(8);
    EXPECT_EQ(plain.get_cb_data_width(), 8u);
    EXPECT_EQ(plain.get_frame_word_physical_index(2, 17), 4u);

    WidthBuilder with_header(32, 96);
    // The view reads from the builder it is given by pointer, so the 96 header bits set there must
    // show through it.
    PGMIO_F2P_DATA_ACCESS view(&with_header);
    EXPECT_EQ(view.get_num_header_bits(), 96u);
}

TEST(ProgrammingImage, FlashCountsAndListAccess)
{
    PGMIO_BITFIELD image("DEV", 16);
    // Both add calls raise one shared counter and both getters read it, so mixing the two names
    // still gives 2.
    image.add_flash();
    image.add_one_flash_device();
    EXPECT_EQ(image.get_n_flash(), 2u);
    EXPECT_EQ(image.get_number_of_flash_device(), 2u);
    image.set_number_of_flash(7);
    EXPECT_EQ(image.get_n_flash(), 7u);

    // The counter says 7 here but the list is empty. Access is checked against the list, not
    // against the counter.
    EXPECT_THROW(image.get_sec_bitfield_list_element(0), std::out_of_range);
    // Back to zero, so that the two list additions below account for the whole count of 2.
    image.set_number_of_flash(0);
    image.add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(8, false));
    image.add_sec_bitfield_list(new PGMIO_SEC_BITFIELD(16, true));
    EXPECT_EQ(image.get_n_flash(), 2u);
    EXPECT_EQ(image.get_sec_bitfield_list_element(1)->get_qword_bit_size(), 16u);
    // The second constructor argument selects a fill of ones. Byte 1 is the last byte of the 16
    // bits, so the fill reaches the end.
    EXPECT_EQ(image.get_last_sec_bitfield_list_element()->get_base_address()[1], 0xFF);
    EXPECT_THROW(image.get_sec_bitfield_list_element(2), std::out_of_range);

    // With several flash devices, set_sec_bitfield replaces entry [flash index].
    image.set_multiple_flash_true();
    image.set_flash_index(0);
    image.set_sec_bitfield(new PGMIO_SEC_BITFIELD(24, false));
    // Entry 0 had 8 bits and now has 24, while the separate single pointer stays null because the
    // call went to the list.
    EXPECT_EQ(image.get_sec_bitfield_list_element(0)->get_qword_bit_size(), 24u);
    EXPECT_EQ(image.get_sec_bitfield(), nullptr);

    PGMIO_BITFIELD empty("E");
    PGM_TEST::InternalErrorTrap trap;
    // An empty list is reported differently by the two accessors: the indexed one throws
    // std::out_of_range, this one raises an internal error.
    EXPECT_THROW(empty.get_last_sec_bitfield_list_element(), PGM_TEST::InternalError);
}

TEST(ProgrammingImage, AssignmentLeavesTheTargetAndCopiesAreDeep)
{
    PGMIO_BITFIELD source("SRC", 24, true);
    source.set_pof_id(5);
    source.set_comment("hello");
    source.set_prpof_id_data({1, 2, 3});
    source.set_sec_bitfield(new PGMIO_SEC_BITFIELD(8, true));
    source.get_sec_bitfield()->set_device_name("FLASH");

    PGMIO_BITFIELD target("TGT", 8);
    // Assignment carries over none of the properties checked below, unlike the copy constructor
    // used further down. Code that needs a duplicate must construct it.
    target = source;
    EXPECT_EQ(target.get_device_name(), "TGT");
    EXPECT_EQ(target.get_bit_size(), 8u);
    EXPECT_EQ(target.get_pof_id(), 1u);  // the target keeps its own default
    EXPECT_EQ(target.get_sec_bitfield(), nullptr);

    PGMIO_BITFIELD same(source);
    EXPECT_EQ(same.get_bit_size(), 24u);
    // The 24 bits fill three bytes, so index 2 is the last one and shows that the whole buffer was
    // copied.
    EXPECT_EQ(same.get_base_address()[2], 0xFF);
    EXPECT_EQ(same.get_comment(), "Untitled");  // a resizing copy never takes the comment
    EXPECT_EQ(same.get_prpof_id_data().size(), 3u);
    ASSERT_NE(same.get_sec_bitfield(), nullptr);
    // Different pointers with the same device name prove a deep copy; a shared pointer would tie
    // the two images to one object.
    EXPECT_NE(same.get_sec_bitfield(), source.get_sec_bitfield());
    EXPECT_EQ(same.get_sec_bitfield()->get_device_name(), "FLASH");

    // 40 bits take five bytes: 0 to 2 come from the source and the added tail is zero, although
    // the source was created with a fill of ones.
    PGMIO_BITFIELD longer(source, 40);  // zero-extended
    EXPECT_EQ(longer.get_bit_size(), 40u);
    EXPECT_EQ(longer.get_base_address()[2], 0xFF);
    EXPECT_EQ(longer.get_base_address()[4], 0x00);
}

TEST(BitVector, AssignmentAndCopiesAreDeep)
{
    PGMIO_BIT_VECTOR a(16, PGMIO_CORE_FRAME);
    a.get_base_address()[1] = 0x42;
    a.set_padding(3);
    // Starts with a different size and type, so the assignment has to change both. Its single byte
    // also means that reading byte 1 below is valid only once the buffer has grown.
    PGMIO_BIT_VECTOR b(8, PGMIO_OPTION_FRAME);
    // Assignment is a real copy with its own buffer.
    b = a;
    EXPECT_EQ(b.get_bit_size(), 16u);
    EXPECT_EQ(b.get_padding(), 3u);
    EXPECT_EQ(b.get_type(), PGMIO_CORE_FRAME);
    EXPECT_NE(b.get_base_address(), a.get_base_address());
    EXPECT_EQ(b.get_base_address()[1], 0x42);

    PGMIO_BIT_VECTOR c(a);
    EXPECT_EQ(c.get_type(), PGMIO_CORE_FRAME);
    EXPECT_EQ(c.get_padding(), 3u);
    EXPECT_NE(c.get_base_address(), a.get_base_address());
    EXPECT_EQ(c.get_base_address()[1], 0x42);
}

TEST(UsageReportData, CopiesDoNothingAndCountsFollowTheQueue)
{
    PGMIO_FEEDLINE_DATA data;
    data.set_page_number(3);
    data.set_successful_conversion(true);
    // The booleans become bits in argument order, starting at bit 0. The first and fourth are
    // true, giving 0x01 | 0x08 = 0x09.
    data.get_device_data_list()->push_back(
        new PGMIO_FEEDLINE_DATA::DEVICE_DATA("DEV", true, false, false, true, false, false, false, false));
    // A null name is accepted and replaced by the text "None", so readers of m_name get a string.
    data.get_device_data_list()->push_back(
        new PGMIO_FEEDLINE_DATA::DEVICE_DATA(nullptr, false, false, false, false, false, false, false, false));
    EXPECT_EQ(data.get_n_devices(), 2u);
    EXPECT_EQ(data.get_device_data_list()->front()->m_flags, 0x09);
    EXPECT_STREQ(data.get_device_data_list()->back()->m_name, "None");

    PGMIO_FEEDLINE_DATA other;
    // Neither assignment nor copy construction transfers anything: the page number, success flag
    // and device list keep their defaults.
    other = data;
    EXPECT_EQ(other.get_page_number(), 0u);
    EXPECT_FALSE(other.get_successful_conversion());
    EXPECT_EQ(other.get_n_devices(), 0u);
    PGMIO_FEEDLINE_DATA copy(data);
    EXPECT_EQ(copy.get_n_devices(), 0u);

    // The cast forces in a number the setter does not accept. It is stored as
    // PGMIO_CONFIG_ILLEGAL, not as the raw value.
    data.set_config_scheme(static_cast<PGMIO_CONFIG_SCHEME>(26));
    EXPECT_EQ(data.get_config_scheme(), PGMIO_CONFIG_ILLEGAL);
    data.set_config_scheme(PGMIO_CONFIG_SDMMC8);
    EXPECT_EQ(data.get_config_scheme(), PGMIO_CONFIG_SDMMC8);
    // Long names are cut silently: of 40 characters the first 31 remain.
    data.set_cfg_device_name(std::string(40, 'X').c_str());
    EXPECT_EQ(std::string(data.get_cfg_device_name()), std::string(31, 'X'));
    data.set_cfg_device_name("");
    EXPECT_STREQ(data.get_cfg_device_name(), "None");
}

TEST(ConversionJob, FileOptionFlagsForwardToTheOptionsObject)
{
    PGMIO_FILE_OPTIONS options;
    // The job keeps the pointer to the options and takes no snapshot. A flag changed on either
    // side is seen on the other, so the options must outlive the job's use of them.
    PGMIO_CCF job(FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
    EXPECT_FALSE(job.get_krds_bin());
    options.set_create_krds_bin_file(true);
    EXPECT_TRUE(job.get_krds_bin());
    job.set_sof_rpd(true);
    EXPECT_TRUE(options.create_sof_rpd_file());
    job.set_rsu_upgrade(true);
    EXPECT_TRUE(options.is_rsu_upgrade());

    EXPECT_EQ(job.get_nrb_addr(), 0xFFFFFFFFu);
    job.set_diff_path(FIO_PATH("a.txt"));
    EXPECT_EQ(job.get_diff_path().fullpath(), FIO_PATH("a.txt").fullpath());

    // Construction without options succeeds; the internal error comes only when a forwarded flag
    // is read.
    PGMIO_CCF no_options(FIO_PATH(), "", nullptr, 1, 1, false, 0.0, 0.0, false, false);
    PGM_TEST::InternalErrorTrap trap;
    EXPECT_THROW(no_options.get_krds_bin(), PGM_TEST::InternalError);
}

TEST(ConversionJob, DefaultListItems)
{
    PGMIO_LIST<CCF_PARTITION> partitions;
    // Reading an index the list does not hold yields a default-constructed item instead of
    // failing, so callers cannot use this call to detect a missing entry.
    EXPECT_EQ(partitions.get_item(0).m_type, 10u);
    EXPECT_TRUE(partitions.get_item(0).m_name.empty());
    const PGMIO_LIST<HEX_FILE> hex;
    // The const overload behaves the same way, here with index 5 on an empty list.
    EXPECT_TRUE(hex.get_item(5).m_absolute);
    EXPECT_FALSE(hex.get_item(5).m_little_endian);
}

TEST(SideFiles, SensitivityMapCopiesShareTheData)
{
    PGMIO_SENSITIVITY_MAP map(std::vector<uint8_t>{7});
    PGMIO_SENSITIVITY_MAP copy(map);
    EXPECT_EQ(copy.get_data()->copy_region_mask(0), std::vector<uint8_t>{7});
    // Equal pointers mean both maps refer to one data object, so a change to that data would be
    // visible through either map.
    EXPECT_EQ(copy.get_data(), map.get_data());
    PGMIO_SENSITIVITY_BLOCK block;
    block.m_end_col = 9;
    // The getter returns a reference, so assigning to its result changes the block itself.
    block.get_name() = "B";
    EXPECT_EQ(block.get_end_col(), 9u);
    EXPECT_EQ(block.get_name(), "B");
}

TEST(Fuses, RecordsKeepTheirValues)
{
    PGMIO_FUSE_INFO info(1, 2, 3);
    // Combines the three values as decimal digits, 1 * 100 + 2 * 10 + 3 = 123, so swapped fields
    // would give another number.
    EXPECT_EQ(info.get_bank() * 100 + info.get_start_row() * 10 + info.get_row_count(), 123u);
    uint8_t bv[4] = {};
    PGMIO_FUSE_BANK_INFO bank(4, 5, 1, bv, nullptr, nullptr);
    PGMIO_FUSE_BANK_INFO copy = bank;
    // The record stores the caller's pointer without copying the array, and so does its copy. The
    // array must outlive both.
    EXPECT_EQ(copy.get_bv(), bv);
    EXPECT_EQ(copy.get_bank(), 4u);

    PGMIO_FUSE fuse;
    EXPECT_EQ(fuse.get_fuse_file(), "");
    EXPECT_EQ(fuse.get_fuse_bank_count(), 0u);
    // Initialising with a null device is allowed and leaves the device null.
    fuse.init(nullptr);
    EXPECT_EQ(fuse.get_device(), nullptr);
}

}  // namespace
