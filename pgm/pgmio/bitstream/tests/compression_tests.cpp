// Standard compression around a model of the FIFO compressor.
#include <gtest/gtest.h>

#include <memory>

#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_f2p_export.h"

namespace {

struct OwnedList {
    PGMIO_BV_LIST list;
    ~OwnedList()
    {
        for (PGMIO_BIT_VECTOR* bv : list) delete bv;
    }
};

// A model compressor: keeps the first out_bits bits of the input and
// records the alignment it was asked for.
struct ModelCompressor {
    uint32_t out_bits = 1000;
    uint32_t alignment = 0, in_bits = 0;
    bool align = true;
    PGMIO_FIFO_COMPRESSOR hook()
    {
        return [this](const uint8_t* data, uint32_t n_bits, uint32_t, uint32_t a, bool al, bool, uint32_t& n_out,
                      uint32_t& n_valid) {
            alignment = a;
            align = al;
            in_bits = n_bits;
            n_out = out_bits;
            n_valid = 5;
            std::vector<uint8_t> out((out_bits + 7) / 8, 0);
            PGMIO_BIT_VECTOR::bit_copy(data, 0, out.data(), 0, std::min(out_bits, n_bits));
            return out;
        };
    }
};

class Compression : public ::testing::Test {
protected:
    void TearDown() override
    {
        pgmio_set_fifo_compressor(nullptr);
        PGM_TEST::reset_device_database();
    }
};

}  // namespace

TEST_F(Compression, HeaderFramesStayInFrontOfOneCompressedVector)
{
    const DIZ_IVOICE* device = PGM_TEST::find_indexed_device("TMB52");
    ASSERT_NE(device, nullptr);
    OwnedList l;
    l.list = {new PGMIO_BIT_VECTOR(64, true, PGMIO_OPTION_FRAME), new PGMIO_BIT_VECTOR(64, true, PGMIO_OPTION_FRAME),
              new PGMIO_BIT_VECTOR(4096, true, PGMIO_CORE_FRAME), new PGMIO_BIT_VECTOR(4096, false, PGMIO_CORE_FRAME)};
    bool not_compressed = false;
    // No compressor in this build: refused, list unchanged.
    PGM_TEST::MessageCapture capture;
    EXPECT_FALSE(PGMIO_F2P::compress_bitstream(not_compressed, l.list, device, false, PGMIO_CONFIG_PS, false));
    EXPECT_EQ(l.list.size(), 4u);
    EXPECT_EQ(capture.count(MSG_KIND::ERROR), 1u);

    ModelCompressor model;
    pgmio_set_fifo_compressor(model.hook());
    ASSERT_TRUE(PGMIO_F2P::compress_bitstream(not_compressed, l.list, device, false, PGMIO_CONFIG_PS, false));
    EXPECT_FALSE(not_compressed);
    ASSERT_EQ(l.list.size(), 3u);
    EXPECT_EQ(l.list[0]->get_type(), PGMIO_OPTION_FRAME);
    EXPECT_EQ(l.list[1]->get_type(), PGMIO_OPTION_FRAME);
    EXPECT_TRUE(l.list[0]->is_dev_cfg_compressed_only());
    const PGMIO_BIT_VECTOR* c = l.list[2];
    EXPECT_EQ(model.in_bits, 8192u);
    EXPECT_EQ(c->get_bit_size(), 1024u);  // 1000 bits to a multiple of 32
    EXPECT_EQ(c->get_padding(), 24u);
    EXPECT_TRUE(c->is_compressed_only() && c->is_encrypted_compressed());
    EXPECT_EQ(c->get_n_valid_last_cmp_bits(), 5u);
    EXPECT_EQ(c->get_fbgen_block_type(), 37u);
    // Family 6 aligns its groups to 80 bits, without alignment.
    EXPECT_EQ(model.alignment, 80u);
    EXPECT_FALSE(model.align);
}

TEST_F(Compression, PostambleAdjustmentAndUncompressibleData)
{
    const DIZ_IVOICE* device = PGM_TEST::find_indexed_device("TMB52");
    ASSERT_NE(device, nullptr);
    ModelCompressor model;
    pgmio_set_fifo_compressor(model.hook());
    for (const auto& [adjustment, bits] : {std::pair{2, 1024u + 16u}, std::pair{-2, 1024u - 16u}}) {
        PGM_TEST::SettingOverride adjust("PGMIO_COMPRESSED_POSTAMBLE_BYTE_ADJUSTMENT", adjustment);
        OwnedList l;
        l.list = {new PGMIO_BIT_VECTOR(64, PGMIO_OPTION_FRAME), new PGMIO_BIT_VECTOR(1024, PGMIO_CORE_FRAME)};
        bool not_compressed = false;
        model.out_bits = bits;
        ASSERT_TRUE(PGMIO_F2P::compress_bitstream(not_compressed, l.list, device, true, PGMIO_CONFIG_PS, false));
        EXPECT_EQ(model.in_bits, bits) << adjustment;
        EXPECT_EQ(model.alignment, 16u);  // word alignment asked by the caller
        // The model gives back as many bits as it got: not compressed.
        EXPECT_TRUE(not_compressed);
        EXPECT_FALSE(l.list.back()->is_compressed_only());
        EXPECT_EQ(l.list.back()->get_n_valid_last_cmp_bits(), 0u);
    }
}
