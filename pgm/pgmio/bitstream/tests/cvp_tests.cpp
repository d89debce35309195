// The CvP split of an element's list into periphery and core images.
#include <gtest/gtest.h>

#include <memory>

#include "bitstream_test_helpers.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"

namespace {

using BITSTREAM_TEST::OwnedList;
// Checks how PGMIO_F2P::extract_cvp_bitstream divides one source list into a periphery list and a
// core list. The fixture builds a TMB52 element and four source vectors, and its overrides fix the
// padding lengths that the size checks rely on. The first test looks at types, order and copying
// in the clear split. The second gives the element a key and an IV, then takes the last core
// vector apart byte by byte.
class CvpSplit : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device = PGM_TEST::find_indexed_device("TMB52");
        ASSERT_NE(m_device, nullptr);
        m_element = std::make_unique<PGM_CHAIN_ELEMENT>(m_device);
        m_element->set_user_display_name("TMB52");
        m_element->set_bitfield(new PGMIO_BITFIELD("TMB52", 1024));
        // Reverse order: core frame 2, core frame 1, CFF frame, option frame.
        m_source.list = {new PGMIO_BIT_VECTOR(32, 2u, PGMIO_CORE_FRAME), new PGMIO_BIT_VECTOR(32, 1u, PGMIO_CORE_FRAME),
                         new PGMIO_BIT_VECTOR(32, 3u, PGMIO_CFF_FRAME), new PGMIO_BIT_VECTOR(512, PGMIO_OPTION_FRAME)};
    }
    void TearDown() override
    {
        // The element was built on m_device, so it goes before the database that handed out the
        // device is reset.
        m_element.reset();
        PGM_TEST::reset_device_database();
    }

    const DIZ_IVOICE* m_device = nullptr;
    std::unique_ptr<PGM_CHAIN_ELEMENT> m_element;
    OwnedList m_source, m_periph, m_core;
    PGM_TEST::SettingOverride m_no_count{"UPDATE_OB_DATA_POF_LENGTH", std::string("off")};
    // Counted in 32-bit words: 3 gives the 96-bit padding at the front of the periphery list.
    PGM_TEST::SettingOverride m_post{"CVP_POST_IOCSR_IOCSR_PADDING_CBWS", 3};
    // 2 gives the 64-bit padding at the back of the core list.
    PGM_TEST::SettingOverride m_pre{"CVP_PRE_CORE_IOCSR_PADDING_CBWS", 2};
};

}  // namespace

TEST_F(CvpSplit, FramesGoToThePeripheryAndCoreDataToTheCore)
{
    PGMIO_F2P::extract_cvp_bitstream(nullptr, m_element.get(), m_source.list, m_periph.list, m_core.list);
    ASSERT_EQ(m_periph.list.size(), 3u);
    EXPECT_EQ(m_periph.list[0]->get_type(), PGMIO_PADDING_FRAME);
    EXPECT_EQ(m_periph.list[0]->get_bit_size(), 3u * 32u);
    EXPECT_EQ(m_periph.list[0]->get_base_address()[0], 0xFF);
    EXPECT_EQ(m_periph.list[1]->get_type(), PGMIO_CFF_FRAME);
    EXPECT_EQ(m_periph.list[2]->get_type(), PGMIO_OPTION_FRAME);
    ASSERT_EQ(m_core.list.size(), 3u);
    EXPECT_EQ(m_core.list[0]->get_base_address()[0], 2);
    EXPECT_EQ(m_core.list[1]->get_base_address()[0], 1);
    EXPECT_EQ(m_core.list[2]->get_type(), PGMIO_PADDING_FRAME);
    EXPECT_EQ(m_core.list[2]->get_bit_size(), 2u * 32u);
    // New copies: the source vectors are not handed out.
    for (PGMIO_BIT_VECTOR* bv : m_core.list)
        for (PGMIO_BIT_VECTOR* s : m_source.list) EXPECT_NE(bv, s);
}

TEST_F(CvpSplit, InProcessEncryptionPutsTheIvSegmentFirst)
{
    PGM_TEST::SettingOverride pre("CVP_PRE_CORE_IOCSR_PADDING_CBWS", 0);
    PGM_TEST::SettingOverride regtest("PGMIO_REGTEST", std::string("on"));
    // Together with PGMIO_REGTEST this turns random filler into zeros, so the random word can be
    // compared.
    PGM_TEST::SettingOverride fixed("PGMIO_FIXED_F2P_RAND_DATA", std::string("on"));
    std::vector<uint8_t> key(32, 0x42);
    m_element->set_key_for_pr(key.data(), PGM_AES_KEY_1);
    m_element->initialize_iv();
    // n_iv is used as a byte count: 128 reported bits would give 8 bytes in two halves of 4.
    const uint32_t n_iv = m_element->get_n_iv_bits() / 16, half = n_iv / 2;
    ASSERT_GT(n_iv, 0u);
    const uint8_t* iv = m_element->get_iv();
    PGMIO_F2P::extract_cvp_bitstream(nullptr, m_element.get(), m_source.list, m_periph.list, m_core.list);
    ASSERT_EQ(m_core.list.size(), 3u);
    // The lists run in reverse order, so the segment that goes out first is the last entry.
    const PGMIO_BIT_VECTOR* segment = m_core.list.back();
    ASSERT_EQ(segment->get_bit_size(), 12u * 32u);
    const uint8_t* d = segment->get_base_address();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d[i], 0) << i;  // one random word
    for (uint32_t i = 0; i < half; ++i) {
        EXPECT_EQ(d[4 + i], iv[half + i]);  // second half first
        EXPECT_EQ(d[4 + half + i], iv[i]);
    }
    const uint8_t* after = d + 4 + n_iv;
    EXPECT_EQ(after[0], 0);
    EXPECT_EQ(after[1], 0);
    PGMIO_F2P builder(m_device, "TMB52");
    // The CRC covers the IV bytes and the two zero bytes after them, but not the random word, and
    // is stored low byte first.
    const uint32_t crc = builder.calculate_crc(d + 4, 0, (n_iv + 2) * 8, PGMIO_CRC_FRAME);
    EXPECT_EQ(after[2], uint8_t(crc));
    EXPECT_EQ(after[3], uint8_t(crc >> 8));
    for (int i = 4; i < 36; ++i) EXPECT_EQ(after[i], 0) << i;
    // With 8 IV bytes, 4 + 8 + 36 already fills the 48 bytes and this loop has nothing left to
    // check.
    for (const uint8_t* p = after + 36; p < d + 48; ++p) EXPECT_EQ(*p, 0xFF);

    // Encryption by the outside tool: a plain pre-core padding instead.
    OwnedList periph, core;
    m_element->set_external_encryption(true);
    PGMIO_F2P::extract_cvp_bitstream(nullptr, m_element.get(), m_source.list, periph.list, core.list);
    // The pre-core setting is still 0 here, so the padding vector is present but has no bits.
    EXPECT_EQ(core.list.back()->get_bit_size(), 0u);
    EXPECT_EQ(core.list.back()->get_type(), PGMIO_PADDING_FRAME);
}
