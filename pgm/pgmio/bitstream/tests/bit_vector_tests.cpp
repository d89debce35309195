// Bitstream sections: constructors, bit copies against a bit-list model,
// stitching and list merging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "bitstream_test_helpers.h"
#include "pgm_test_support.h"
#include "pgmio_f2p_export.h"

namespace {

using PGM_TEST::expect_internal_error;
using BITSTREAM_TEST::F2P_SOURCE;

using Bits = std::vector<int>;

// Lists bits in storage order: bit i is bit i % 8 of byte i / 8, lowest first. The byte 0x0D read
// for five bits gives 1, 0, 1, 1, 0.
Bits bits_of(const uint8_t* data, uint64_t n)
{
    Bits out;
    for (uint64_t i = 0; i < n; ++i) out.push_back((data[i / 8] >> (i % 8)) & 1);
    return out;
}

// Stops at the bit size, so unused high bits of the last byte never take part in a comparison.
Bits bits_of(const PGMIO_BIT_VECTOR& v)
{
    return bits_of(v.get_base_address(), v.get_bit_size());
}

// The generator is passed by reference, so successive calls continue one sequence and do not
// repeat the same bytes.
std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Owns the vectors of a list.
using BITSTREAM_TEST::OwnedList;
TEST(BitVector, Constructors)
{
    PGMIO_BIT_VECTOR value(4, 0x1F, PGMIO_CORE_FRAME);
    EXPECT_EQ(value.get_bit_size(), 4u);
    EXPECT_EQ(value.get_base_address()[0], 0x0F);  // only four bits kept
    EXPECT_EQ(value.get_type(), PGMIO_CORE_FRAME);

    // Uses the full width of 32 bits, the most this constructor takes; the 33-bit case below must
    // raise an internal error.
    PGMIO_BIT_VECTOR word(32, 0x80000001u, PGMIO_GENERAL_BV_FRAME);
    EXPECT_EQ(bits_of(word)[0], 1);
    EXPECT_EQ(bits_of(word)[31], 1);
    EXPECT_EQ(bits_of(word)[30], 0);

    PGMIO_BIT_VECTOR text(5, std::string("10110"), PGMIO_POSTAMBLE);
    EXPECT_EQ(text.get_base_address()[0], 0x0D);  // character i is bit i

    PGMIO_BIT_VECTOR ones(12, true, PGMIO_PADDING_FRAME);
    ASSERT_EQ(ones.get_byte_size(), 2u);
    // Twelve bits take two bytes, and the fill covers both completely, including the four bits
    // past the end.
    EXPECT_EQ(ones.get_base_address()[0], 0xFF);
    EXPECT_EQ(ones.get_base_address()[1], 0xFF);
    PGMIO_BIT_VECTOR zeros(9, false, PGMIO_PADDING_FRAME);
    EXPECT_EQ(zeros.get_base_address()[1], 0x00);
    EXPECT_EQ(zeros.get_padding(), 0u);
    EXPECT_FALSE(zeros.is_encrypted_only());

    expect_internal_error("m_bit_size <= 32", F2P_SOURCE, [] { PGMIO_BIT_VECTOR bad(33, 1, PGMIO_CORE_FRAME); });
    expect_internal_error("ch == '0'", F2P_SOURCE, [] { PGMIO_BIT_VECTOR bad(3, std::string("1x0"), PGMIO_CORE_FRAME); });
    expect_internal_error("binary_string.length() == m_bit_size", F2P_SOURCE,
                          [] { PGMIO_BIT_VECTOR bad(4, std::string("101"), PGMIO_CORE_FRAME); });
}

TEST(BitVector, CopyKeepsEveryMarkAndResetReplacesContents)
{
    // The marks below get distinctive values before the copy, so one that the copy constructor
    // dropped would show up.
    PGMIO_BIT_VECTOR a(20, 0xABCDE, PGMIO_CFF_FRAME);
    a.set_padding(7);
    a.set_n_valid_last_cmp_bits(3);
    a.set_fbgen_block_type(33);
    a.set_advanced_family(true);
    a.set_dev_cfg_compressed_only(true);
    PGMIO_BIT_VECTOR b(a);
    EXPECT_EQ(bits_of(b), bits_of(a));
    EXPECT_EQ(b.get_padding(), 7u);
    EXPECT_EQ(b.get_n_valid_last_cmp_bits(), 3u);
    EXPECT_EQ(b.get_fbgen_block_type(), 33u);
    EXPECT_TRUE(b.is_advanced_family());
    EXPECT_TRUE(b.is_dev_cfg_compressed_only());
    // This mark was never set on the source. It has to stay apart from the similar one checked
    // just above.
    EXPECT_FALSE(b.is_compressed_only());

    const uint8_t data[] = {0x12, 0x34, 0x56};
    b.reset_data(17, data);
    EXPECT_EQ(b.get_bit_size(), 17u);
    EXPECT_EQ(b.get_byte_size(), 3u);
    // Seventeen bits round up to three bytes, and the third is taken whole although just its
    // lowest bit counts.
    EXPECT_EQ(b.get_base_address()[2], 0x56);
    EXPECT_EQ(a.get_bit_size(), 20u);  // the source is its own
}

// Vectors in a shared block: they see the block's bytes, and a copy, an
// assignment or a reset gives a vector bytes of its own, so that writing it
// leaves the block alone. The block outlives the vector that made it; small
// and large blocks (mapped on huge-page boundaries) come zeroed.
TEST(BitVector, SharedBlockVectors)
{
    for (size_t n_bytes : {size_t(64), size_t(5) << 20}) {
        SCOPED_TRACE(n_bytes);
        std::shared_ptr<uint8_t[]> block = PGMIO_BIT_VECTOR::zeroed_block(n_bytes);
        const uint8_t* raw = block.get();
        // The 2 MiB alignment is required of the 5 MiB block alone; the 64-byte block has no such
        // promise.
        if (n_bytes > 64) EXPECT_EQ(reinterpret_cast<uintptr_t>(raw) % (uintptr_t(2) << 20), 0u);
        EXPECT_EQ(std::count(raw, raw + n_bytes, 0), static_cast<std::ptrdiff_t>(n_bytes));
        auto first = std::make_unique<PGMIO_BIT_VECTOR>(12, PGMIO_CORE_FRAME, block, block.get());
        // The two vectors sit at opposite ends of the block, so writing the last one leaves the
        // first bytes zero, which the final check relies on.
        PGMIO_BIT_VECTOR last(16, PGMIO_CORE_FRAME, block, block.get() + n_bytes - 2);
        // Drops the test's own handle. From here the vectors keep the block alive, and raw stays
        // valid just as long as one of them still refers to it.
        block.reset();
        ASSERT_EQ(first->get_byte_size(), 2u);
        EXPECT_EQ(first->get_base_address(), raw);
        last.get_base_address()[1] = 0xA5;

        PGMIO_BIT_VECTOR copy(last);
        EXPECT_NE(copy.get_base_address(), last.get_base_address());
        EXPECT_EQ(bits_of(copy), bits_of(last));
        copy.get_base_address()[1] = 0x11;
        EXPECT_EQ(last.get_base_address()[1], 0xA5);

        // Starts with a single byte of its own, so the assignment must also change the size before
        // byte 1 can be read.
        PGMIO_BIT_VECTOR assigned(8, true, PGMIO_PADDING_FRAME);
        assigned = last;
        EXPECT_NE(assigned.get_base_address(), last.get_base_address());
        EXPECT_EQ(assigned.get_base_address()[1], 0xA5);

        // A move hands over the place in the block, unlike the copies above, so the address stays
        // the same after the old vector is destroyed.
        PGMIO_BIT_VECTOR moved(std::move(*first));
        first.reset();
        EXPECT_EQ(moved.get_base_address(), raw);  // the block lives on in the moved vector

        const uint8_t data[] = {0x77};
        moved.reset_data(8, data);
        EXPECT_NE(moved.get_base_address(), raw);
        EXPECT_EQ(moved.get_byte_size(), 1u);
        // Reading raw is still valid because last holds the block. The zero shows that 0x77 went
        // into new storage and not into the shared bytes.
        EXPECT_EQ(raw[0], 0x00);
    }
}

TEST(BitVector, BitOperationsMatchABitListModel)
{
    std::mt19937 rng(29);
    for (int round = 0; round < 300; ++round) {
        const uint64_t n_src = 1 + rng() % 200;
        const uint64_t n_dst = 1 + rng() % 200;
        // One byte more than needed is allocated, so the comparison can also catch writes just
        // past the nominal end.
        const auto src = random_bytes(rng, (n_src + 7) / 8 + 1);
        auto dst = random_bytes(rng, (n_dst + 7) / 8 + 1);
        const uint64_t src_bit = rng() % n_src;
        const uint64_t dst_bit = rng() % n_dst;
        // The start bits lie inside their buffers, so the minimum is at least 1 and n runs from 0
        // up to the largest length that fits both. Empty copies are therefore tested too.
        const uint64_t n = rng() % (std::min(n_src - src_bit, n_dst - dst_bit) + 1);
        const Bits s = bits_of(src.data(), src.size() * 8);
        const Bits before = bits_of(dst.data(), dst.size() * 8);
        const int kind = static_cast<int>(rng() % 5);
        // The model starts from the old destination, so bits outside the copied range are expected
        // to stay as they were.
        Bits expected = before;
        for (uint64_t i = 0; i < n; ++i) {
            switch (kind) {
                case 0:
                    expected[dst_bit + i] = s[src_bit + i];
                    break;
                case 1:
                    expected[dst_bit + i] = 1 - s[src_bit + i];
                    break;
                case 2:
                    // Reversal happens within the range: for n = 4 the destination receives source
                    // bits 3, 2, 1, 0 counted from src_bit.
                    expected[dst_bit + i] = s[src_bit + n - 1 - i];
                    break;
                case 3:
                    expected[dst_bit + i] = 1 - s[src_bit + n - 1 - i];
                    break;
                default:
                    expected[dst_bit + i] = before[dst_bit + i] | s[src_bit + i];
                    break;
            }
        }
        // The final flag is true for a plain copy and false for a complementing one, so kinds 0
        // and 2 pass true, 1 and 3 false.
        if (kind <= 1)
            PGMIO_BIT_VECTOR::bit_copy(src.data(), src_bit, dst.data(), dst_bit, n, kind == 0);
        else if (kind <= 3)
            PGMIO_BIT_VECTOR::reverse_bit_copy(src.data(), src_bit, dst.data(), dst_bit, n, kind == 2);
        else
            PGMIO_BIT_VECTOR::bit_set(src.data(), src_bit, dst.data(), dst_bit, n);
        ASSERT_EQ(bits_of(dst.data(), dst.size() * 8), expected)
            << "kind " << kind << " src_bit " << src_bit << " dst_bit " << dst_bit << " n " << n;
    }

    // A complementing copy also clears bits whose source bit is set.
    const uint8_t one = 0xFF;
    uint8_t target = 0xFF;
    PGMIO_BIT_VECTOR::bit_copy(&one, 0, &target, 2, 3, false);
    // Bits 2 to 4 are cleared: 0xFF without 0x1C is 0xE3.
    EXPECT_EQ(target, 0xE3);
    // bit_set never clears.
    const uint8_t zero = 0x00;
    PGMIO_BIT_VECTOR::bit_set(&zero, 0, &target, 0, 8);
    EXPECT_EQ(target, 0xE3);
}

TEST(BitVector, Stitching)
{
    {
        OwnedList empty;
        std::unique_ptr<PGMIO_BIT_VECTOR> none(PGMIO_BIT_VECTOR::bit_stitch(empty.list));
        EXPECT_EQ(none->get_bit_size(), 0u);
        std::unique_ptr<PGMIO_BIT_VECTOR> counted(PGMIO_BIT_VECTOR::byte_stitch(empty.list, true));
        ASSERT_EQ(counted->get_bit_size(), 32u);
        // With the count requested, even an empty list yields a 32-bit prefix, here zero.
        EXPECT_EQ(bits_of(*counted), Bits(32, 0));
    }
    {
        OwnedList l;
        l.list.push_back(new PGMIO_BIT_VECTOR(3, 0x5, PGMIO_CORE_FRAME));
        l.list.push_back(new PGMIO_BIT_VECTOR(5, 0x1B, PGMIO_CORE_FRAME));
        std::unique_ptr<PGMIO_BIT_VECTOR> s(PGMIO_BIT_VECTOR::bit_stitch(l.list));
        EXPECT_EQ(s->get_bit_size(), 8u);
        // 0x5 fills bits 0 to 2 and 0x1B is shifted up by three to 0xD8; together they give 0xDD.
        EXPECT_EQ(s->get_base_address()[0], 0xDD);  // low three bits from the first
        EXPECT_EQ(s->get_type(), PGMIO_GENERAL_BV_FRAME);
    }
    {
        // Random lists against the model: the bits back to back.
        std::mt19937 rng(7);
        OwnedList l;
        Bits expected;
        for (int i = 0; i < 20; ++i) {
            // Lengths run from 0 to 69, so empty vectors and joins in the middle of a byte both
            // occur.
            const uint32_t n = rng() % 70;
            auto* v = new PGMIO_BIT_VECTOR(n, false, PGMIO_CORE_FRAME);
            // Whole bytes are filled, including bits past the vector's end. The model leaves those
            // out, so stitching must not let them leak into the next vector's bits.
            for (uint32_t b = 0; b < v->get_byte_size(); ++b) v->get_base_address()[b] = static_cast<uint8_t>(rng());
            const Bits vb = bits_of(*v);
            expected.insert(expected.end(), vb.begin(), vb.end());
            l.list.push_back(v);
        }
        std::unique_ptr<PGMIO_BIT_VECTOR> s(PGMIO_BIT_VECTOR::bit_stitch(l.list));
        EXPECT_EQ(bits_of(*s), expected);
    }
    {
        OwnedList l;
        l.list.push_back(new PGMIO_BIT_VECTOR(16, 0xA1A2, PGMIO_CORE_FRAME));
        l.list.push_back(new PGMIO_BIT_VECTOR(8, 0xB1, PGMIO_OPTION_FRAME));
        std::unique_ptr<PGMIO_BIT_VECTOR> fwd(PGMIO_BIT_VECTOR::byte_stitch(l.list, true));
        // The prefix counts bits, 16 + 8 = 24, lowest byte first. The value 0xA1A2 is likewise
        // stored as 0xA2, 0xA1.
        const std::vector<uint8_t> want_fwd = {24, 0, 0, 0, 0xA2, 0xA1, 0xB1};
        EXPECT_EQ(std::vector<uint8_t>(fwd->get_base_address(), fwd->get_base_address() + fwd->get_byte_size()),
                  want_fwd);
        std::unique_ptr<PGMIO_BIT_VECTOR> rev(PGMIO_BIT_VECTOR::reverse_byte_stitch(l.list, false));
        // The order of the vectors is reversed, not the bytes inside each: 0xB1 comes first, then
        // 0xA2, 0xA1 unchanged.
        const std::vector<uint8_t> want_rev = {0xB1, 0xA2, 0xA1};
        EXPECT_EQ(std::vector<uint8_t>(rev->get_base_address(), rev->get_base_address() + rev->get_byte_size()),
                  want_rev);
        // The inputs are untouched.
        EXPECT_EQ(l.list[0]->get_base_address()[0], 0xA2);

        // Adds 12 bits, for a total of 36, so the list no longer forms whole bytes and byte
        // stitching must raise an error.
        l.list.push_back(new PGMIO_BIT_VECTOR(12, false, PGMIO_CORE_FRAME));
        expect_internal_error("buffer_bit_size % 8 == 0", F2P_SOURCE,
                              [&] { delete PGMIO_BIT_VECTOR::byte_stitch(l.list, false); });
    }
}

TEST(BitVector, MergeSharesThePointers)
{
    OwnedList owner;
    owner.list.push_back(new PGMIO_BIT_VECTOR(8, 1, PGMIO_CORE_FRAME));
    owner.list.push_back(new PGMIO_BIT_VECTOR(8, 2, PGMIO_CORE_FRAME));
    // A plain list that does not own its entries; owner stays responsible for the vectors, which
    // is why the merge must share pointers and leave the source list intact.
    PGMIO_BV_LIST target;
    PGMIO_F2P::merge_bit_vector_list(&target, &owner.list);
    ASSERT_EQ(target.size(), 2u);
    EXPECT_EQ(target[0], owner.list[0]);
    EXPECT_EQ(target[1], owner.list[1]);
    EXPECT_EQ(owner.list.size(), 2u);
    // A list merged into itself doubles.
    PGMIO_F2P::merge_bit_vector_list(&target, &target);
    // The merge must append just the two entries present at the start, although the source grows
    // as it goes. The four entries still refer to two vectors, so deleting through this list would
    // free each twice.
    ASSERT_EQ(target.size(), 4u);
    EXPECT_EQ(target[3], owner.list[1]);
}

}  // namespace
