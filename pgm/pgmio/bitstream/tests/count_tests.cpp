// Bitstream counts written into the option frame.
#include <gtest/gtest.h>

#include <memory>

#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_ctrlfile.h"

namespace {

// Tests call load() first, then fill m_list, then run the builder; load() leaves the list empty.
class BitstreamCount : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The element was built on a device of the database, so it goes before the database is
        // reset.
        m_element.reset();
        PGM_TEST::reset_device_database();
    }
    void load(const std::string& name)
    {
        m_device = PGM_TEST::find_indexed_device(name);
        ASSERT_NE(m_device, nullptr);
        m_element = std::make_unique<PGM_CHAIN_ELEMENT>(m_device);
        m_element->set_user_display_name(name);
        // The 1024 bits do not enter the expected counts, which follow from the sizes of the
        // vectors in m_list.
        m_element->set_bitfield(new PGMIO_BITFIELD(name, 1024));
        m_builder = std::make_unique<PGMIO_F2P>(m_device, name);
    }
    // A generator-flow list of 1,000,000 bits: the option block and data.
    void generator_list()
    {
        // 64 * 8 + 16 makes 528 bits, so the data vector below gets 999472 and the list totals
        // 1,000,000. The false argument starts the bits at zero, which the encryption test relies
        // on.
        auto* block = new PGMIO_BIT_VECTOR(64 * 8 + 16, false, PGMIO_OPTION_FRAME);
        block->set_fbgen_block_type(33);
        auto* data = new PGMIO_BIT_VECTOR(1000000 - block->get_bit_size(), false, PGMIO_CORE_FRAME);
        data->set_fbgen_block_type(37);
        // The option block must come first: the tests read the count back from list.front().
        m_list.list = {block, data};
    }

    // Deletes the vectors its list points to. Assigning a new list frees nothing, so a test fills
    // it once, and a copy would delete the vectors twice.
    struct OwnedList {
        PGMIO_BV_LIST list;
        ~OwnedList()
        {
            for (PGMIO_BIT_VECTOR* bv : list) delete bv;
        }
    };
    const DIZ_IVOICE* m_device = nullptr;
    std::unique_ptr<PGM_CHAIN_ELEMENT> m_element;
    std::unique_ptr<PGMIO_F2P> m_builder;
    OwnedList m_list;
};

// The option frame of a generator-flow device exists only when the
// generator takes both programmer bits (the decompression flag and the JTAG
// user code of the record's width): a family whose control data lacked the
// user-code field built no frame and ended in the count's internal error.
TEST(BitstreamCountData, GeneratorFamiliesTakeTheProgrammerBits)
{
    // Counts the devices that reach the assertions, so that the test cannot pass by skipping the
    // whole device list.
    int checked = 0;
    for (const DIZ_IVOICE* device : DIZ_IVOICE_INDEX::get_device_list()) {
        if (device == nullptr || !device->get_fbgen_flow() || device->get_pcf_info() == nullptr) continue;
        const PGMIO_PCF_FILE_INFO_LIST* records = device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
        if (records == nullptr || records->empty()) continue;
        SCOPED_TRACE(device->get_name());
        const PGMIO_JTAG_CONSTANTS* jtag = records->front()->get_jtag_constants();
        // A record without JTAG constants asks for 0 bits, which makes the user-code check below
        // hold trivially.
        const unsigned user_code_bits = jtag != nullptr ? 8 * jtag->m_jtag_user_code_bytes : 0;
        std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::brenmor_get_npcf_info(device->get_family_pcf()));
        ASSERT_NE(info, nullptr);
        unsigned decompression = 0, user_code = 0;
        bool has_option_block = false;
        for (const NPCF_BLOCK& block : info->blocks)
            for (const NPCF_DYN_DATA& dyn : block.dyn_list) {
                if (block.type != 33 || dyn.type != 10) continue;
                has_option_block = true;
                // Counts are summed because a field may be spread over several entries; only the
                // total has to reach the required width.
                for (const NPCF_OB_DATA& field : dyn.ob_datas) {
                    if (field.type == NPCF_MANAGER::find_type_enum(NPCF_ENUM_TYPE_OB_DATA, "DECOMPRESSION"))
                        decompression += field.count;
                    if (field.type == NPCF_MANAGER::find_type_enum(NPCF_ENUM_TYPE_OB_DATA, "JTAG_ID"))
                        user_code += field.count;
                }
            }
        if (!has_option_block) continue;
        ++checked;
        EXPECT_GE(decompression, 1u);
        // The requirement is capped at 32 bits: a 4-byte code needs 32, and a longer one would
        // still need only 32.
        EXPECT_GE(user_code, std::min(user_code_bits, 32u));
    }
    EXPECT_GT(checked, 0);
}

}  // namespace

TEST_F(BitstreamCount, GeneratorFlowActiveSerialX4AndFineTuning)
{
    load("HLW118");
    generator_list();
    m_builder->set_pgm_mode(PGMIO_CONFIG_AS4);
    m_builder->update_bitstream_count(m_element.get(), m_list.list, m_element.get(), nullptr, false);
    // Four bits go out per count in this mode: 1,000,000 / 4 = 250000.
    EXPECT_EQ(m_builder->get_fbgen_option_data(m_list.list.front(), 51), 250000u);

    PGM_TEST::SettingOverride knob("PGMIO_PLC_FINE_TUNING_KNOB", -8);
    // Created after the first update, so the first captured message belongs to the tuned run.
    PGM_TEST::MessageCapture capture;
    m_builder->update_bitstream_count(m_element.get(), m_list.list, m_element.get(), nullptr, false);
    // The second update overwrites the field in the same frame: 250000 is 0x3D090, and the knob's
    // -8 makes it 249992, or 0x3D088, the two values the message quotes.
    EXPECT_EQ(m_builder->get_fbgen_option_data(m_list.list.front(), 51), 250000u - 8u);
    ASSERT_TRUE(capture.has_id(210097)) << capture.dump();
    EXPECT_NE(capture.messages().front().text.find("0x3D088 instead of 0x3D090"), std::string::npos) << capture.dump();
}

TEST_F(BitstreamCount, ExternallyEncryptedElementKeepsItsFrame)
{
    load("HLW118");
    generator_list();
    m_element->set_bek_path(FIO_PATH("/k/design.bek"));
    m_element->set_external_encryption(true);
    m_builder->update_bitstream_count(m_element.get(), m_list.list, m_element.get(), nullptr, false);
    // The field still holds the zero it was created with, so the update wrote no count for this
    // element.
    EXPECT_EQ(m_builder->get_fbgen_option_data(m_list.list.front(), 51), 0u);
}

TEST_F(BitstreamCount, ActiveParallelCountOfASingleDevice)
{
    load("PEL18");
    // The count expected below is that of a control block whose data width is not 32, so this
    // precondition is checked before it.
    ASSERT_NE(m_builder->get_cb_data_width(), 32u);
    // One bit more than 16 * 1000 shows the rounding: 16001 / 16 drops the remainder and gives
    // 1000.
    m_list.list = {new PGMIO_BIT_VECTOR(16001, false, PGMIO_CORE_FRAME)};
    m_builder->set_pgm_mode(PGMIO_CONFIG_AP);
    // Passed by reference and set to true beforehand, so that the final check proves the call
    // itself cleared it.
    bool force = true;
    EXPECT_EQ(m_builder->compute_bitstream_count(m_list.list, m_element.get(), m_element.get(), false, force), 1000u);
    EXPECT_FALSE(force);
}
