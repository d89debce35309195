// Construction of the bitstream builder from the shipped device data.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bitstream_test_support.h"
#include "bitstream_test_helpers.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "prog_ctrlfile.h"

namespace {

using BITSTREAM_TEST::GeometryBuilder;
using PGM_TEST::expect_internal_error;
using BITSTREAM_TEST::F2P_SOURCE;

// Builds bitstream builders from named devices and compares the sizes, ids and option values they
// derive with known numbers. The geometry test needs no device and drives the serial padding sum
// directly, while the others look a device up, construct a PGMIO_F2P from it and read its getters.
// Settings and environment overrides live in inner scopes, so each ends before the next case
// builds its own builder. The fixture's message capture spans a whole test, and TearDown resets
// the device database so that what one test loads does not carry into the next.
class Builder : public ::testing::Test {
protected:
    void TearDown() override { PGM_TEST::reset_device_database(); }
    // A failed lookup is only recorded here and the null still goes back to the caller, so a test
    // that loops over names asserts on the result before building from it.
    const DIZ_IVOICE* device(const std::string& name)
    {
        const DIZ_IVOICE* d = PGM_TEST::find_indexed_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::InternalErrorTrap m_trap;
};

TEST(BuilderGeometry, SerialFramePadding)
{
    // The padding is CRC plus start plus phantom bits plus, when there are no phantom bits, the
    // filler up to a full word. For 1001 frame bits, 1001 + 24 = 1025 needs 7 more bits to reach
    // 1032, so the padding is 24 + 7 = 31.
    struct Row {
        uint32_t frame_bits, phantom, padding;
    };
    // Width 8, CRC 16, start 8, no filler.
    for (const Row r : {Row{1000, 0, 24}, Row{1001, 0, 31}, Row{1001, 12, 36}, Row{1000, 12, 36}}) {
        GeometryBuilder b(8, 0, {});
        b.set_serial(r.frame_bits, 16, 8, r.phantom);
        // With phantom bits no filler is added, so a total that is not a multiple of 8 must raise
        // the internal error. Both rows with 12 phantom bits end here: 1001 + 24 + 12 = 1037 and
        // 1000 + 24 + 12 = 1036.
        if (r.phantom != 0 && (r.frame_bits + 24 + r.phantom) % 8 != 0) {
            expect_internal_error("((m_frame_padding_bits + m_frame_bits) % m_cb_data_width) == 0", F2P_SOURCE,
                                  [&] { b.compute_serial_padding(); });
            continue;
        }
        b.compute_serial_padding();
        EXPECT_EQ(b.get_frame_padding_bits(), r.padding) << r.frame_bits << " " << r.phantom;
    }
}

TEST_F(Builder, EveryShippedFpgaHasConsistentGeometry)
{
    // Legacy devices take the record's geometry; the family's rules hold.
    for (const char* name : {"UNL36", "ORB140", "TMB52", "PEL18", "VLP26", "VLE34", "FWD62", "KVV86", "KVV293", "KRN58",
                             "KRB46", "OLV74"}) {
        const DIZ_IVOICE* d = device(name);
        ASSERT_NE(d, nullptr);
        const PGMIO_F2P b(d, name);
        const uint32_t w = b.get_cb_data_width();
        EXPECT_TRUE(w == 8 || w == 32) << name;
        // The control block takes whole words, so frame data and padding together must leave no
        // remainder at the device's own width.
        EXPECT_EQ((b.get_frame_bits() + b.get_frame_padding_bits()) % w, 0u) << name;
        EXPECT_EQ(b.get_num_device_postamble_bits() % w, 0u) << name;
        EXPECT_EQ((b.get_parallel_frame_size() + b.get_frame_parallel_end_padding_bits()) % w, 0u) << name;
        EXPECT_GT(b.get_num_header_bits(), 0u);
        // No flip setting is overridden in this test, so the list has to be empty.
        EXPECT_TRUE(b.get_flip_bits().empty());
    }
    // A byte-frame device: 8 lines of 5 words with a phantom word each.
    const PGMIO_F2P tmb(device("TMB52"), "TMB52");
    EXPECT_EQ(tmb.get_n_phantom_bits(), 8u);
    // CRC, start and phantom bits add up to 32, which leaves no room for filler.
    EXPECT_EQ(tmb.get_frame_padding_bits(), 16u + 8u + 8u);
    EXPECT_EQ(tmb.get_num_option_reg_bits(), 160u);
    EXPECT_EQ(tmb.get_device_id(), 4660u);  // its own software id
    // The device with the realistic configuration image.
    const PGMIO_F2P big(device("KVV293"), "KVV293");
    EXPECT_EQ(big.get_cb_data_width(), 32u);
    // The cast comes before the multiplication so that the product is formed in 64 bits and cannot
    // wrap. The bound is 268435456 configuration bits.
    EXPECT_GE(uint64_t(big.get_frame_bits()) * big.get_n_frames(), 256ull << 20);
    EXPECT_EQ(big.get_num_header_bits(), 32u * 32u);
    EXPECT_EQ(big.get_option_preamble(), 0x6A6A6A6Au);
    EXPECT_EQ(big.get_num_device_postamble_bits(), 19u * 32u);
    // The sum is 128 bits, four full 32-bit words. As the loop above found frame plus padding to
    // be whole words for this device, its frame bits alone are a multiple of 32 too.
    EXPECT_EQ(big.get_frame_padding_bits(), 16u + 32u + 16u + 64u);
}

TEST_F(Builder, GeneratorFlowDevicesReadTheFamilyControlData)
{
    const PGMIO_F2P hlw(device("HLW118"), "HLW118");
    ASSERT_NE(hlw.get_fbgen_option_bits(), nullptr);
    EXPECT_EQ(hlw.get_cb_data_width(), 8u);
    EXPECT_EQ(hlw.get_fbgen_option_bits_parallel_length(), 64u);
    // Blocks before and with the option bits: 8 + (4 + 1) + 64 words.
    EXPECT_EQ(hlw.get_fbgen_option_bits_end(), (8u + 5u + 64u) * 8u);
    EXPECT_EQ(hlw.get_num_jtag_user_code_bits(), 32u);
    // On the generator path the frame size stays 0, unlike the devices of the previous test, so
    // code that divides by it or loops over it must check the flow first.
    EXPECT_EQ(hlw.get_frame_bits(), 0u);

    // Copies own their own description.
    const PGMIO_F2P copy(hlw);
    ASSERT_NE(copy.get_fbgen_option_bits(), nullptr);
    // Different addresses with equal entry counts show that the copy is deep. A shared description
    // would tie the copy's lifetime to the builder it came from.
    EXPECT_NE(copy.get_fbgen_option_bits(), hlw.get_fbgen_option_bits());
    EXPECT_EQ(copy.get_fbgen_option_bits()->ob_datas.size(), hlw.get_fbgen_option_bits()->ob_datas.size());

    // The early sample with the active-serial hold-time issue takes the
    // generator flow of its family: 32-bit words, 16 words of option bits.
    const PGMIO_F2P olv(device("OLV74ES"), "OLV74ES");
    ASSERT_NE(olv.get_fbgen_option_bits(), nullptr);
    EXPECT_EQ(olv.get_cb_data_width(), 32u);
    EXPECT_EQ(olv.get_fbgen_option_bits_parallel_length(), 16u);
    // Here 29 words of 32 bits give 928. The option bits take 512 bits on both devices, 64 words
    // of 8 or 16 words of 32.
    EXPECT_EQ(olv.get_fbgen_option_bits_end(), (8u + 5u + 16u) * 32u);
    // The device without the ES suffix stays out of the generator flow, which is why it can stand
    // in the list of the geometry test.
    EXPECT_FALSE(device("OLV74")->get_fbgen_flow());

    // A family without an option-bits trait has no option-bits block.
    const PGMIO_F2P skl(device("SKL94"), "SKL94");
    // The result is null and not an empty description, so callers have to test the pointer before
    // using it.
    EXPECT_EQ(skl.get_fbgen_option_bits(), nullptr);
}

TEST_F(Builder, DataFaultsAreInternalErrors)
{
    // A word-line CPLD has no frame geometry (every shipped FPGA family is
    // one of the builder or takes the generator flow).
    expect_internal_error("f2p_constants != NULL", F2P_SOURCE, [&] { PGMIO_F2P b(device("TEV7A18"), "TEV7A18"); });
    // Without the family control data a generator-flow device cannot be built.
    PGM_TEST::TempDir dir;
    {
        // The override points the database at an empty folder. It sits in an inner scope so that
        // the variable is restored before the folder goes away.
        PGM_TEST::EnvOverride no_db("BRENMOR_DEVDB_DIR", dir.path());
        EXPECT_EQ(NPCF_DATA_SERVER::brenmor_get_npcf_info("holdwen"), nullptr);
    }
}

TEST_F(Builder, DeviceIdOverrideAndOptionDefaults)
{
    const DIZ_IVOICE* tmb = device("TMB52");
    {
        // 4660 is the device's own id, so the override changes nothing and must stay silent. This
        // case runs before the differing one because both look at the same capture, where a 210100
        // from the other case would show up.
        PGM_TEST::SettingOverride same("PGMIO_USE_DEVICE_ID", 4660);
        const PGMIO_F2P b(tmb, "TMB52");
        EXPECT_EQ(b.get_device_id(), 4660u);
        EXPECT_FALSE(m_messages.has_id(210100));
    }
    {
        PGM_TEST::SettingOverride other("PGMIO_USE_DEVICE_ID", 0x77);
        const PGMIO_F2P b(tmb, "TMB52");
        EXPECT_EQ(b.get_device_id(), 0x77u);
        EXPECT_TRUE(m_messages.has_id(210100));
    }
    // Built with no override in force, so the option values below are the device's defaults.
    const PGMIO_F2P b(tmb, "TMB52");
    EXPECT_EQ(b.get_pcf_option_value(tmb, PGMIO_PCF_OPTIONS_ENUM(48)), 1u);
    EXPECT_EQ(b.get_pcf_option_value(tmb, PGMIO_PCF_OPTIONS_ENUM(68)), 0x6Au);
    EXPECT_EQ(b.get_pcf_option_value(tmb, PGMIO_PCF_OPTIONS_ENUM(167)), 1u);
    EXPECT_EQ(b.get_pcf_option_value(tmb, PGMIO_PCF_OPTIONS_ENUM(118)), 0u);
    EXPECT_EQ(b.calculate_postamble(tmb), 19u);
}

TEST_F(Builder, FlipBitsFromTheSettings)
{
    const DIZ_IVOICE* tmb = device("TMB52");
    {
        // A space or a comma may stand between pairs. The x ends the parsing, so (7,8) is dropped
        // while the three pairs before it are kept.
        PGM_TEST::SettingOverride flips("PGMIO_F2P_FLIP_BITS", std::string("(1,2) (3,4),(5,6)x(7,8)"));
        const PGMIO_F2P b(tmb, "TMB52");
        const std::vector<std::pair<int32_t, int32_t>> want = {{1, 2}, {3, 4}, {5, 6}};
        EXPECT_EQ(b.get_flip_bits(), want);
    }
    {
        PGM_TEST::SettingOverride flips("PGMIO_F2P_FLIP_BITS", std::string("(1,2)"));
        PGM_TEST::SettingOverride seu("PGMIO_SIMULATE_SEU", std::string("on"));
        // The SEU setting wins over the explicit (1,2): the text becomes (-1,-1), and the builder
        // then replaces that pair by a real position inside the device.
        EXPECT_EQ(PGMIO_F2P::get_pgmio_f2p_flip_bits(), "(-1,-1)");
        const PGMIO_F2P b(tmb, "TMB52");
        ASSERT_EQ(b.get_flip_bits().size(), 1u);
        EXPECT_GE(b.get_flip_bits()[0].first, 0);
        EXPECT_LT(uint32_t(b.get_flip_bits()[0].first), b.get_n_frames());
        // First is a frame number and second a bit within the frame. The cast also catches a
        // negative value, since -1 becomes 4294967295 and fails the upper bound.
        EXPECT_LT(uint32_t(b.get_flip_bits()[0].second), b.get_frame_bits());
    }
}

}  // namespace
