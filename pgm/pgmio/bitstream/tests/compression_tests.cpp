// Standard compression through the decompression-FIFO compressor: the list
// is rebuilt around one compressed vector, and the device's reading of that
// vector (an independent decoder here) gives the body data back.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "bitstream_test_support.h"
#include "bitstream_test_helpers.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_f2p_export.h"

namespace {

using Bits = std::vector<int>;

using BITSTREAM_TEST::OwnedList;
// Unpacks the first n bits, least significant bit of each byte first. There is no bounds check, so
// n must not exceed the vector's bit size; callers pass the size less the padding.
Bits compressed_bits(const PGMIO_BIT_VECTOR& v, uint64_t n)
{
    Bits b(n);
    for (uint64_t i = 0; i < n; ++i) b[i] = (v.get_base_address()[i / 8] >> (i % 8)) & 1;
    return b;
}

// The inverse of compressed_bits: bit i goes to bit i % 8 of byte i / 8. Only ones are written, so
// this relies on the vector being created with all bits clear. The caller takes over the raw
// pointer; the tests put it in an OwnedList.
PGMIO_BIT_VECTOR* vector_of(const Bits& bits, PGMIO_BIT_VECTOR_TYPE type)
{
    auto* v = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(bits.size()), false, type);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) v->get_base_address()[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return v;
}

// n is the length of the original data, which the caller has to know: the compressed stream is
// decoded until that many bits are due.
Bits decompress_bits(const Bits& c, size_t n)
{
    return BITSTREAM_TEST::fifo_decompress(c, n);
}

// Data with long zero runs and random nibbles between them.
Bits sparse_data(size_t n, unsigned seed)
{
    // The fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    Bits b(n, 0);
    // About one nibble in three gets random bits and the rest stay zero, which is what makes the
    // data compressible. The bound on k cuts the last nibble short when n is not a multiple of 4.
    for (size_t i = 0; i < n; i += 4)
        if (rng() % 3 == 0)
            for (size_t k = 0; k < 4 && i + k < n; ++k) b[i + k] = int(rng() & 1);
    return b;
}

class Compression : public ::testing::Test {
protected:
    void TearDown() override { PGM_TEST::reset_device_database(); }
};

}  // namespace

TEST_F(Compression, HeaderFramesStayInFrontOfOneCompressedVector)
{
    const DIZ_IVOICE* device = PGM_TEST::find_indexed_device("TMB52");
    ASSERT_NE(device, nullptr);
    const Bits body = sparse_data(8192, 7);
    OwnedList l;
    // The body is split over two core frames, so the round trip also shows that both are joined in
    // order into the one compressed vector.
    l.list = {new PGMIO_BIT_VECTOR(64, true, PGMIO_OPTION_FRAME), new PGMIO_BIT_VECTOR(64, true, PGMIO_OPTION_FRAME),
              vector_of(Bits(body.begin(), body.begin() + 4096), PGMIO_CORE_FRAME),
              vector_of(Bits(body.begin() + 4096, body.end()), PGMIO_CORE_FRAME)};
    bool not_compressed = false;
    ASSERT_TRUE(PGMIO_F2P::compress_bitstream(not_compressed, l.list, device, false, PGMIO_CONFIG_PS, false));
    EXPECT_FALSE(not_compressed);
    ASSERT_EQ(l.list.size(), 3u);
    EXPECT_EQ(l.list[0]->get_type(), PGMIO_OPTION_FRAME);
    EXPECT_EQ(l.list[1]->get_type(), PGMIO_OPTION_FRAME);
    EXPECT_TRUE(l.list[0]->is_dev_cfg_compressed_only());
    const PGMIO_BIT_VECTOR* c = l.list[2];
    // The bit size includes the fill at the end; only the bits before it are compressed data.
    const uint32_t n_out = c->get_bit_size() - c->get_padding();
    EXPECT_LT(n_out, 8192u);
    // Multiples of 80 bits leave 0 or 16 over a 32-bit word: 4080 bits, for example, would be
    // filled up to 4096 with a padding of 16.
    EXPECT_EQ(c->get_bit_size() % 32, 0u);  // the device's END_CMP_PADDING
    EXPECT_LT(c->get_padding(), 32u);
    // Family 6 aligns its groups to 80 bits.
    EXPECT_EQ(n_out % 80, 0u);
    EXPECT_TRUE(c->is_compressed_only() && c->is_encrypted_compressed());
    EXPECT_EQ(c->get_n_valid_last_cmp_bits(), 16u);
    EXPECT_EQ(c->get_fbgen_block_type(), 37u);
    EXPECT_EQ(decompress_bits(compressed_bits(*c, n_out), body.size()), body);
}

TEST_F(Compression, PostambleAdjustmentAndUncompressibleData)
{
    const DIZ_IVOICE* device = PGM_TEST::find_indexed_device("TMB52");
    ASSERT_NE(device, nullptr);
    const Bits body = sparse_data(1024, 11);
    for (int adjustment : {2, -2}) {
        // The adjustment counts bytes, so 2 and -2 move the end of the data by 16 bits.
        PGM_TEST::SettingOverride adjust("PGMIO_COMPRESSED_POSTAMBLE_BYTE_ADJUSTMENT", adjustment);
        // Word alignment asked by the caller.
        OwnedList l;
        l.list = {new PGMIO_BIT_VECTOR(64, PGMIO_OPTION_FRAME), vector_of(body, PGMIO_CORE_FRAME)};
        bool not_compressed = false;
        ASSERT_TRUE(PGMIO_F2P::compress_bitstream(not_compressed, l.list, device, true, PGMIO_CONFIG_PS, false));
        EXPECT_FALSE(not_compressed);
        const PGMIO_BIT_VECTOR* c = l.list.back();
        const uint32_t n_out = c->get_bit_size() - c->get_padding();
        EXPECT_EQ(n_out % 16, 0u) << adjustment;
        // With -2 the last 16 of the 1024 bits are dropped, leaving 1008; with 2, 16 ones are
        // appended, giving 1040.
        Bits expected(body.begin(), body.end() - (adjustment < 0 ? 16 : 0));
        if (adjustment > 0) expected.insert(expected.end(), 16, 1);
        EXPECT_EQ(decompress_bits(compressed_bits(*c, n_out), expected.size()), expected) << adjustment;
    }

    // All ones cannot be made smaller: the data stay as they were.
    OwnedList l;
    l.list = {new PGMIO_BIT_VECTOR(64, PGMIO_OPTION_FRAME), new PGMIO_BIT_VECTOR(1000, true, PGMIO_CORE_FRAME)};
    bool not_compressed = false;
    ASSERT_TRUE(PGMIO_F2P::compress_bitstream(not_compressed, l.list, device, false, PGMIO_CONFIG_PS, false));
    EXPECT_TRUE(not_compressed);
    const PGMIO_BIT_VECTOR* c = l.list.back();
    // The 1000 bits are still filled up to whole 32-bit words: 32 words make 1024 bits, 24 of them
    // padding.
    EXPECT_EQ(c->get_bit_size(), 1024u);
    EXPECT_EQ(c->get_padding(), 24u);
    EXPECT_FALSE(c->is_compressed_only());
    EXPECT_EQ(c->get_n_valid_last_cmp_bits(), 0u);
    EXPECT_EQ(compressed_bits(*c, 1000), Bits(1000, 1));
}
