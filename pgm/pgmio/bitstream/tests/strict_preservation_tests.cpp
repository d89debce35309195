// Strict preservation: masks applied to the core, periphery and option
// register of an image, their size checks, and the input checks of partial
// SRAM object files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_options_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_strict_preservation_export.h"

namespace {

// Checks that PGMIO_STRICT_PRESERVATION_BITS cuts an image down to a region, and that it refuses
// unsuitable masks, devices and input files. The core and CFF masks come from a PGMIO_REGION_MASK
// passed with each call, while the option register mask comes from the preservation info attached
// to the device's file record. That info must therefore be attached before the object under test
// is constructed, which the fixture does in SetUp. This constant is the source name expected in
// the internal errors.
const char* const STRICT_SOURCE = "pgm/pgmio/pgmio_strict_preservation";

std::vector<uint8_t> copy_bytes(const uint8_t* p, size_t n)
{
    return std::vector<uint8_t>(p, p + n);
}

// Attaches m_info to the record of a device from the shared database, and detaches it again after
// each test.
class StrictPreservation : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device = PGM_TEST::find_indexed_device("VLP26");
        ASSERT_NE(m_device, nullptr);
        m_record = m_device->get_pcf_info()->get_pcf_file_info(m_device->get_pcf())->front();
        m_record->set_preservation_info(&m_info);
    }
    void TearDown() override
    {
        // The record belongs to the device data and not to the fixture, so it must not keep a
        // pointer to m_info once the fixture is destroyed.
        m_record->set_preservation_info(nullptr);
        PGM_TEST::reset_device_database();
    }

    // 8 image bytes, 12 CFF bits, 10 option-register bits, every bit set.
    static std::unique_ptr<PGMIO_BITFIELD> image()
    {
        return std::make_unique<PGMIO_BITFIELD>("VLP26", 64, true, 12, true, 0, false, 10, true);
    }

    const DIZ_IVOICE* m_device = nullptr;
    PGMIO_PCF_FILE_INFO* m_record = nullptr;
    // Two mask bytes for the 10-bit option register: 0x0F keeps bits 0 to 3 and 0x02 keeps bit 9.
    PGMIO_PRESERVATION_INFO m_info{2, std::vector<uint8_t>{0x0F, 0x02}.data()};
    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::InternalErrorTrap m_trap;
};

TEST_F(StrictPreservation, MasksKeepOnlyTheRegion)
{
    const PGMIO_STRICT_PRESERVATION_BITS bits(m_device);
    auto in = image();
    struct Case {
        PGMIO_MASK_BYTES cram, cff;
    };
    // A full mask, an empty one and an uneven one. The bytes of the last differ, so a mask applied
    // at the wrong byte or in reversed bit order would show.
    const Case cases[] = {
        {PGMIO_MASK_BYTES(8, 0xFF), PGMIO_MASK_BYTES(2, 0xFF)},
        {PGMIO_MASK_BYTES(8, 0x00), PGMIO_MASK_BYTES(2, 0x00)},
        {{0x01, 0x80, 0xF0, 0, 0, 0, 0, 0x3C}, {0xA5, 0x0F}},
    };
    for (const Case& c : cases) {
        const PGMIO_REGION_MASK mask("region", c.cram, c.cff);
        std::unique_ptr<PGMIO_BITFIELD> out(bits.create_masked_bitfield(in.get(), &mask));
        ASSERT_NE(out, nullptr);
        // Every set bit of the image survives exactly where the mask is set
        // (the CFF data holds 12 bits, the option register 10).
        EXPECT_EQ(copy_bytes(out->get_base_address(), 8), c.cram);
        // Only 12 - 8 = 4 bits of the second CFF byte exist, so a mask byte of 0xFF comes back as
        // 0x0F.
        EXPECT_EQ(copy_bytes(out->get_cff_base_address(), 2), (std::vector<uint8_t>{c.cff[0], uint8_t(c.cff[1] & 0x0F)}));
        // The same result is expected in every case, since the region mask has no part for the
        // option register.
        EXPECT_EQ(copy_bytes(out->get_option_reg_base_address(), 2), (std::vector<uint8_t>{0x0F, 0x02}));
    }
    // The image given is not changed.
    EXPECT_EQ(copy_bytes(in->get_base_address(), 8), std::vector<uint8_t>(8, 0xFF));
}

TEST_F(StrictPreservation, MaskSizesAndFamiliesAreChecked)
{
    const PGMIO_STRICT_PRESERVATION_BITS bits(m_device);
    auto in = image();
    // Each faulty mask is wrong in one part only, so the error can come from just the check named.
    // Here the core mask has 7 bytes for an image of 8.
    const PGMIO_REGION_MASK short_cram("r", PGMIO_MASK_BYTES(7, 0xFF), PGMIO_MASK_BYTES(2, 0xFF));
    PGM_TEST::expect_internal_error("cram_mask->size() == bitfield_masked->get_byte_size()", STRICT_SOURCE,
                                    [&] { delete bits.create_masked_bitfield(in.get(), &short_cram); });
    // Twelve CFF bits need (12 + 7) / 8 = 2 mask bytes, and this mask has 3.
    const PGMIO_REGION_MASK long_cff("r", PGMIO_MASK_BYTES(8, 0xFF), PGMIO_MASK_BYTES(3, 0xFF));
    PGM_TEST::expect_internal_error("cff_mask->size() == ((num_cff_bits + 7) /8)", STRICT_SOURCE,
                                    [&] { delete bits.create_masked_bitfield(in.get(), &long_cff); });
    PGMIO_PRESERVATION_INFO wide(24);
    m_record->set_preservation_info(&wide);
    // A new object is built after the info was exchanged. The region mask now fits in both parts,
    // which leaves the option register mask as the one that does not match the (10 + 7) / 8 = 2
    // bytes needed.
    const PGMIO_STRICT_PRESERVATION_BITS wide_bits(m_device);
    const PGMIO_REGION_MASK ok("r", PGMIO_MASK_BYTES(8, 0xFF), PGMIO_MASK_BYTES(2, 0xFF));
    PGM_TEST::expect_internal_error("option_reg_mask->size() == ((num_option_reg_bits + 7) /8)", STRICT_SOURCE,
                                    [&] { delete wide_bits.create_masked_bitfield(in.get(), &ok); });

    // With no info attached the constructor itself fails, before any image is involved.
    m_record->set_preservation_info(nullptr);
    PGM_TEST::expect_internal_error("m_pcf_preservation_info != NULL", STRICT_SOURCE,
                                    [&] { PGMIO_STRICT_PRESERVATION_BITS none(m_device); });
    const DIZ_IVOICE* other = PGM_TEST::find_indexed_device("ORB140");
    ASSERT_NE(other, nullptr);
    // Only the error type is checked here, not its text.
    EXPECT_THROW(PGMIO_STRICT_PRESERVATION_BITS unsupported(other), PGM_TEST::InternalError);
}

TEST_F(StrictPreservation, PartialSofInputChecks)
{
    PGM_TEST::TempDir dir;
    const std::string sof = std::string(PGM_SAMPLE_DIR) + "/orb140.sof";
    const std::string other_file = dir.write("mask.txt", "x");
    struct Case {
        std::string sof, psm;
        std::vector<std::string> missing;  // the inputs named, in order
    };
    // With both inputs empty, both are reported, PSM first, so the first missing input does not
    // end the checks.
    const Case cases[] = {
        {"", "", {"PSM", "SOF"}},
        {sof, "", {"PSM"}},
        {"", other_file, {"SOF"}},  // an existing PSM passes whatever its extension
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sof + " | " + c.psm);
        // The capture lasts for the whole test, so messages of the previous case would otherwise
        // be compared again.
        m_messages.clear();
        PGMIO_FILE_OPTIONS options;
        PGMIO_CCF job{FIO_PATH("out.pof"), "CFG1", &options, 1, 1, false, 0.0, 0.0, false, false};
        EXPECT_FALSE(PGMIO_STRICT_PRESERVATION_BITS::create_partial_sof(&job, FIO_PATH(c.sof), FIO_PATH(c.psm)));
        std::vector<std::string> texts;
        for (const auto& m : m_messages.messages()) texts.push_back(m.text);
        std::vector<std::string> expected;
        for (const std::string& what : c.missing) expected.push_back("No " + what + " input file specified.");
        // Comparing the whole list checks the order and also that no further message was posted.
        EXPECT_EQ(texts, expected);
    }
}

}  // namespace
