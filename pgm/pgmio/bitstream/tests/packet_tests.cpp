// Packetized bitstreams: sizes and headers of the packet layout, flags by
// family and marks, restore(packetize(x)) = x plus the pad byte, refused sizes.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "bitstream_test_helpers.h"
#include "pgm_test_support.h"
#include "pgmio_f2p_export.h"

namespace {

using PGM_TEST::expect_internal_error;
using BITSTREAM_TEST::F2P_SOURCE;

using BITSTREAM_TEST::OwnedList;
// Checks how PGMIO_F2P splits bit vectors into packets and joins them again. The tests fill an
// OwnedList, call packetize_bitstream on it and decode the packed bytes with le16, so the headers
// are checked without help from the code under test. The list is changed in place, so results are
// read from the list again after a call. The second argument of packetize_bitstream turns on a
// stricter size rule, which the last test covers from both sides.
PGMIO_BIT_VECTOR* random_vector(std::mt19937& rng, uint32_t n_bytes)
{
    auto* v = new PGMIO_BIT_VECTOR(n_bytes * 8, PGMIO_CORE_FRAME);
    for (uint32_t i = 0; i < n_bytes; ++i) v->get_base_address()[i] = static_cast<uint8_t>(rng());
    return v;
}

// Reads a header field low byte first, so bytes 01 0D give 0x0D01.
uint32_t le16(const uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

TEST(Packetize, SizesHeadersAndRoundTrip)
{
    struct Case {
        uint32_t n_bytes;
        uint32_t packed_bytes;
        uint32_t last_length;
    };
    // Each packet adds a 4-byte header to at most 8192 data bytes, and an odd last length adds one
    // pad byte. For 20000 bytes that is three packets, 20000 + 12 = 20012, with 20000 - 16384 =
    // 3616 bytes in the last.
    const Case cases[] = {{8192, 8196, 8192}, {8193, 8193 + 8 + 1, 1}, {3, 8, 3}, {2, 6, 2}, {20000, 20012, 3616}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        OwnedList l;
        l.list.push_back(random_vector(rng, c.n_bytes));
        l.list.back()->set_padding(5);
        // The copy is taken before packetizing because the list entry no longer holds the plain
        // bytes afterwards.
        const std::vector<uint8_t> plain(l.list.back()->get_base_address(),
                                         l.list.back()->get_base_address() + c.n_bytes);
        PGMIO_F2P::packetize_bitstream(l.list, false);
        ASSERT_EQ(l.list.size(), 1u);
        const PGMIO_BIT_VECTOR* p = l.list.front();
        EXPECT_EQ(p->get_bit_size(), c.packed_bytes * 8) << c.n_bytes;
        EXPECT_EQ(p->get_type(), PGMIO_CORE_FRAME);
        EXPECT_EQ(p->get_padding(), 5u);
        const uint8_t* d = p->get_base_address();
        // Rounds up to the packet count: 8192 bytes give 1, 8193 give 2.
        const uint32_t k = (c.n_bytes + 8191) / 8192;
        for (uint32_t i = 0; i < k; ++i) {
            // Full packets lie 8196 bytes apart, header included; the flags come first and the
            // length follows at offset 2.
            EXPECT_EQ(le16(d + i * 8196), 0x0001u);
            EXPECT_EQ(le16(d + i * 8196 + 2), i + 1 < k ? 8192u : c.last_length);
        }
        // The length field leaves the pad out: 3 data bytes are stored with length 3, yet the
        // packet takes 8 bytes.
        if (c.last_length % 2) {
            EXPECT_EQ(d[c.packed_bytes - 1], 0xFF);
        }

        PGMIO_F2P::reverse_packetized_bitstream(l.list);
        ASSERT_EQ(l.list.size(), 1u);
        const PGMIO_BIT_VECTOR* r = l.list.front();
        std::vector<uint8_t> expected = plain;
        if (c.last_length % 2) expected.push_back(0xFF);
        EXPECT_EQ(std::vector<uint8_t>(r->get_base_address(), r->get_base_address() + r->get_bit_size() / 8), expected);
        EXPECT_EQ(r->get_bit_size() % 8, 0u);
        EXPECT_EQ(r->get_padding(), 5u);
    }
}

TEST(Packetize, FlagsFollowFamilyAndMarks)
{
    struct Case {
        bool advanced, compressed, encrypted, enc_cmp;
        uint32_t flags;
    };
    // For an advanced family 0x0400 is set, compression adds 0x0100 and encryption 0x0800, so all
    // three with the base 0x0001 give 0x0D01. Other families ignore those two marks and take
    // 0x0100 from the encrypted-compressed mark alone.
    const Case cases[] = {
        {true, true, true, false, 0x0D01},    {true, false, false, false, 0x0401}, {true, true, false, false, 0x0501},
        {false, false, false, false, 0x0001}, {false, false, false, true, 0x0101}, {false, true, true, false, 0x0001},
    };
    for (const Case& c : cases) {
        OwnedList l;
        auto* v = new PGMIO_BIT_VECTOR(64, PGMIO_GENERAL_BV_FRAME);
        v->set_advanced_family(c.advanced);
        v->set_compressed_only(c.compressed);
        v->set_dev_cfg_encrypted_only(c.encrypted);
        v->set_encrypted_compressed(c.enc_cmp);
        l.list.push_back(v);
        PGMIO_F2P::packetize_bitstream(l.list, false);
        EXPECT_EQ(le16(l.list.front()->get_base_address()), c.flags);
        EXPECT_EQ(l.list.front()->is_advanced_family(), c.advanced);
        EXPECT_EQ(l.list.front()->is_dev_cfg_encrypted_only(), c.encrypted);
    }
}

TEST(Packetize, KeepsListOrderAndRefusesBadSizes)
{
    std::mt19937 rng(3);
    OwnedList l;
    // All three sizes are multiples of 4096 bytes, which the strict mode demands, and they differ
    // so that a swapped order would show. The middle one needs two packets and so grows by 8
    // bytes.
    for (uint32_t n : {4096u, 12288u, 8192u}) l.list.push_back(random_vector(rng, n));
    PGMIO_F2P::packetize_bitstream(l.list, true);
    ASSERT_EQ(l.list.size(), 3u);
    EXPECT_EQ(l.list[0]->get_bit_size(), (4096u + 4) * 8);
    EXPECT_EQ(l.list[1]->get_bit_size(), (12288u + 8) * 8);
    EXPECT_EQ(l.list[2]->get_bit_size(), (8192u + 4) * 8);

    // Zero fails the first half of the condition, and 12 bits, not a whole number of bytes, fail
    // the second.
    for (uint32_t bits : {0u, 12u}) {
        OwnedList bad;
        bad.list.push_back(new PGMIO_BIT_VECTOR(bits, PGMIO_GENERAL_BV_FRAME));
        expect_internal_error("bv_bit_size > 0 && (bv_bit_size % 8) == 0", F2P_SOURCE,
                              [&] { PGMIO_F2P::packetize_bitstream(bad.list, false); });
    }
    // 8000 bits are whole bytes and would pass the check above, but they are no multiple of 32768.
    OwnedList lnst;
    lnst.list.push_back(new PGMIO_BIT_VECTOR(8 * 1000, PGMIO_GENERAL_BV_FRAME));
    expect_internal_error("(bv_bit_size % 32768) == 0", F2P_SOURCE,
                          [&] { PGMIO_F2P::packetize_bitstream(lnst.list, true); });
}

}  // namespace
