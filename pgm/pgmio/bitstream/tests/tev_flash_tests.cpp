// Internal flash images of flash-based devices: the copy families and the
// BREVAKO array mapping, checked against an independent model of the flash
// layout on a shipped BREVAKO device whose record gets small array constants.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitstream_test_helpers.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

using BITSTREAM_TEST::bit_at;
void set_bit(uint8_t* d, uint64_t i, unsigned v)
{
    if (v)
        d[i / 8] |= uint8_t(1u << (i % 8));
    else
        d[i / 8] &= uint8_t(~(1u << (i % 8)));
}

class MappingAccess : public PGMIO_F2P {
public:
    using PGMIO_F2P::get_cram_mapped_flash_addr;
};

// C = 4 columns, one long; short columns one word, long ones two; 8-bit
// words with two error-verify bits (five data bits per word).
PGMIO_BREVAKO_CONSTANTS small_array()
{
    PGMIO_BREVAKO_CONSTANTS brv;
    brv.m_n_cols = 4;
    brv.m_n_long_cols = 1;
    brv.m_n_rows = 10;
    brv.m_n_words_per_short_col = 1;
    brv.m_n_words_per_long_col = 2;
    brv.m_n_bits_per_shift = 8;
    brv.m_n_error_verify_bits = 2;
    brv.m_n_cff_bits = 3;
    brv.m_cff_bit_index = 2;
    return brv;
}

class TevFlash : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device = PGM_TEST::find_indexed_device("BRV36");
        ASSERT_NE(m_device, nullptr);
        ASSERT_EQ(int(m_device->get_user_family_type()), 68);
        m_record = m_device->get_pcf_info()->get_pcf_file_info(m_device->get_pcf())->front();
        const PGMIO_BREVAKO_CONSTANTS brv = small_array();
        m_record->set_brevako_constants(&brv);
        m_n_flash_bits = m_record->get_device_bit_count();
    }
    void TearDown() override { PGM_TEST::reset_device_database(); }

    void add_option(int code, uint32_t addr, uint16_t size, uint8_t mask)
    {
        m_record->get_options_list()->push_back(
            new PGMIO_PCF_OPTIONS(static_cast<PGMIO_PCF_OPTIONS_ENUM>(code), addr, size, false, mask, 0));
    }

    std::unique_ptr<PGMIO_BITFIELD> sof_image(uint32_t seed)
    {
        auto image = std::make_unique<PGMIO_BITFIELD>("BRV36", m_n_flash_bits, false, 3, false, 64);
        std::mt19937 rng(seed);
        for (uint64_t i = 0; i < image->get_byte_size(); ++i) image->get_base_address()[i] = uint8_t(rng());
        image->get_cff_base_address()[0] = 0x05;  // CFF bits 1, 0, 1
        for (uint32_t i = 0; i < 8; ++i) image->get_unvm_base_address()[i] = uint8_t(0xA0 + i);
        image->set_jtag_user_code(0x1234ABCD);
        image->set_crc_value(0xBEEF);
        image->set_pof_id(7);
        image->set_security(3);
        image->set_pfl_flag(true);
        std::string clamps = "A1,reset,1,0;B2,clk,Z,1";
        image->set_clamp_vector(&clamps);
        return image;
    }

    std::unique_ptr<PGMIO_BITFIELD> convert(const PGMIO_BITFIELD& in, bool auto_usercode)
    {
        PGMIO_BITFIELD* out = nullptr;
        PGMIO_F2P::create_tev_flash_data(&in, &out, m_device, auto_usercode);
        return std::unique_ptr<PGMIO_BITFIELD>(out);
    }

    const DIZ_IVOICE* m_device = nullptr;
    PGMIO_PCF_FILE_INFO* m_record = nullptr;
    uint32_t m_n_flash_bits = 0;
    PGM_TEST::InternalErrorTrap m_trap;
};

TEST_F(TevFlash, MappedAddressesOfTheSmallArray)
{
    const PGMIO_BREVAKO_CONSTANTS brv = small_array();
    EXPECT_EQ(MappingAccess::get_cram_mapped_flash_addr(0, 3, &brv), 3u);
    EXPECT_EQ(MappingAccess::get_cram_mapped_flash_addr(4, 2, &brv), 15u);
    EXPECT_EQ(MappingAccess::get_cram_mapped_flash_addr(0, 0, &brv), 27u);
    // Row 5 of the long column is the first data bit of its second word.
    EXPECT_EQ(MappingAccess::get_cram_mapped_flash_addr(5, 0, &brv), 35u);
}

// Every word's error-verify bits, the inverted configuration bits at the
// modelled addresses, the inverted CFF bits and the untouched fill, against
// a model that places the bits word by word from the column layout.
TEST_F(TevFlash, BrevakoImageMatchesTheModel)
{
    auto in = sof_image(11);
    auto out = convert(*in, false);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->get_qword_bit_size(), m_n_flash_bits);
    const uint8_t* flash = out->get_base_address();

    std::vector<uint8_t> model((m_n_flash_bits + 7) / 8, 0xFF);
    for (uint32_t w = 0; w < m_n_flash_bits / 8; ++w) {
        set_bit(model.data(), w * 8 + 0, w % 2 == 1);
        set_bit(model.data(), w * 8 + 1, w % 2 == 0);
    }
    // Column start words: column 3 -> word 0, column 2 -> 1, column 1 -> 2,
    // column 0 (long) -> 3 and 4.
    const uint32_t start[4] = {3, 2, 1, 0};
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t rows = c == 0 ? 10 : 5;
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t word = c == 3 ? 0 : start[c] + r / 5;
            set_bit(model.data(), word * 8 + 3 + r % 5, bit_at(in->get_base_address(), r * 4 + c) ^ 1u);
        }
    }
    // CFF: F = 2 * 1 + 2 * 2 = 6; bit k at (6 - k) * 8 + 2.
    for (uint32_t k = 0; k < 3; ++k) set_bit(model.data(), (6 - k) * 8 + 2, bit_at(in->get_cff_base_address(), k) ^ 1u);
    // User code: option 67 entries, one bit each at bit 0 of bytes 992 and up.
    for (uint32_t i = 0; i < 32; ++i) set_bit(model.data(), (992 + i) * 8, ((~0x1234ABCDu) >> i) & 1u);

    for (uint64_t b = 0; b < m_n_flash_bits; ++b) ASSERT_EQ(bit_at(flash, b), bit_at(model.data(), b)) << "bit " << b;

    EXPECT_EQ(out->get_jtag_user_code(), 0x1234ABCDu);
    EXPECT_EQ(out->get_crc_value(), 0xBEEF);
    EXPECT_EQ(out->get_pof_id(), 7u);
    EXPECT_EQ(out->get_security(), 3);
    EXPECT_TRUE(out->get_pfl_flag());
    EXPECT_EQ(*out->get_clamp_vector(), *in->get_clamp_vector());
    ASSERT_EQ(out->get_unvm_bit_size(), 64u);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(out->get_unvm_base_address()[i], 0xA0 + i);
}

TEST_F(TevFlash, ZeroBitWhereTheOption85SizesReachNine)
{
    struct Case {
        std::vector<uint16_t> sizes;
        int zeroed;  // index of the entry written with 0, -1 for none
    };
    const Case cases[] = {{{8, 1, 4}, 1}, {{4, 4, 4}, -1}, {{9}, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sizes));
        TearDown();
        SetUp();
        // Entry i is a linear field at flash bit 4002 + 16 i (the unused bit
        // behind the error-verify bits of a word, left all ones otherwise).
        for (size_t i = 0; i < c.sizes.size(); ++i) add_option(85, uint32_t(4002 + 16 * i), c.sizes[i], 0xFF);
        if (c.sizes == std::vector<uint16_t>{9}) {
            // The sum is 9 on an entry of another size: a bad record.
            auto in = sof_image(1);
            EXPECT_THROW(convert(*in, false), PGM_TEST::InternalError);
            continue;
        }
        auto in = sof_image(2);
        auto out = convert(*in, false);
        for (size_t i = 0; i < c.sizes.size(); ++i)
            EXPECT_EQ(bit_at(out->get_base_address(), 4002 + 16 * i), int(i) == c.zeroed ? 0u : 1u) << i;
    }
}

TEST_F(TevFlash, AutoUsercodeIsTheFlashChecksum)
{
    auto in = sof_image(5);
    auto out = convert(*in, true);
    // The code is the checksum of the image before the code field was filled:
    // refill the field with ones and ask again.
    PGMIO_BITFIELD before(*out, m_n_flash_bits);
    for (uint32_t i = 0; i < 32; ++i) set_bit(before.get_base_address(), (992 + i) * 8, 1);
    const uint32_t code = out->get_jtag_user_code();
    EXPECT_EQ(code, before.get_checksum(m_device, false, false));
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(bit_at(out->get_base_address(), (992 + i) * 8), ((~code) >> i) & 1u);
}

TEST(TevFlashCopy, CopyFamiliesKeepTheImageAndClearTheUserCode)
{
    PGM_TEST::InternalErrorTrap trap;
    const DIZ_IVOICE* device = PGM_TEST::find_indexed_device("TEV3A36");
    ASSERT_NE(device, nullptr);
    const uint32_t n_bits =
        device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front()->get_device_bit_count();
    PGMIO_BITFIELD in("TEV3A36", n_bits);
    for (uint64_t i = 0; i < in.get_byte_size(); ++i) in.get_base_address()[i] = uint8_t(i * 7 + 1);
    in.set_jtag_user_code(0xFFFF0000);
    PGMIO_BITFIELD* raw = nullptr;
    PGMIO_F2P::create_tev_flash_data(&in, &raw, device, false);
    std::unique_ptr<PGMIO_BITFIELD> out(raw);
    ASSERT_EQ(out->get_byte_size(), in.get_byte_size());
    EXPECT_EQ(0, std::memcmp(out->get_base_address(), in.get_base_address(), in.get_byte_size()));
    EXPECT_EQ(out->get_jtag_user_code(), 0u);
    EXPECT_EQ(out->get_creator(), "Programmer");

    // A family outside both methods.
    const DIZ_IVOICE* other = nullptr;
    for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list()) {
        const int family = int(d->get_user_family_type());
        if (d->get_pcf_info() != nullptr && !d->get_pcf().empty() && (family < 41 || family > 47) && family != 68) {
            other = d;
            break;
        }
    }
    ASSERT_NE(other, nullptr);
    PGM_TEST::expect_internal_error("Unrecognized family", "pgm/pgmio/pgmio_f2p",
                                    [&] { PGMIO_F2P::create_tev_flash_data(&in, &raw, other, false); });
    PGM_TEST::reset_device_database();
}

}  // namespace
